// Synthetic scenes with known corners for the corner detector tests.
#ifndef AR_CV_TESTS_CORNERTESTIMAGES_H
#define AR_CV_TESTS_CORNERTESTIMAGES_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImagePyramid.h"

#include <cstdlib>
#include <vector>

namespace CornerTest {

struct Corner {
    int x;
    int y;
};

// Bright squares of side `side` on a dark background, one per `spacing` pixels,
// starting at (offset, offset), with a small deterministic texture so that no
// region is perfectly flat. The square corners are the true corners.
struct SquaresScene {
    AR::CV::Image8 image;
    std::vector<Corner> corners;

    SquaresScene(int w, int h, int side = 16, int spacing = 40, int offset = 12, unsigned char bright = 210,
                 unsigned char dark = 40) {
        image.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) image.at(x, y) = (unsigned char)(dark + ((x * 7 + y * 13) % 5));
        for (int sy = offset; sy + side <= h - offset; sy += spacing)
            for (int sx = offset; sx + side <= w - offset; sx += spacing) {
                for (int y = sy; y < sy + side; ++y)
                    for (int x = sx; x < sx + side; ++x) image.at(x, y) = (unsigned char)(bright - ((x + y) % 3));
                corners.push_back({sx, sy});
                corners.push_back({sx + side - 1, sy});
                corners.push_back({sx, sy + side - 1});
                corners.push_back({sx + side - 1, sy + side - 1});
            }
    }

    // Distance (Chebyshev) of (x, y) to the nearest true corner.
    int distanceToCorner(int x, int y) const {
        int best = 1 << 30;
        for (const Corner& c : corners) {
            const int d = std::max(std::abs(c.x - x), std::abs(c.y - y));
            if (d < best) best = d;
        }
        return best;
    }
};

inline void makePyramid(const AR::CV::Image8& image, uint32_t levels, AR::CV::ImagePyramid<unsigned char, 8>& out) {
    out.setNumLevels(levels);
    out.setCopyInput(true);
    out.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
}

}  // namespace CornerTest

#endif
