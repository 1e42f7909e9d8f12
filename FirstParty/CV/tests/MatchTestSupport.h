// Test images for the matchers: a smooth, non-periodic texture (a sum of
// Gaussian blobs at pseudo-random places) that can be sampled at any shift, and
// templates cut from images.
#ifndef AR_CV_TESTS_MATCHTESTSUPPORT_H
#define AR_CV_TESTS_MATCHTESTSUPPORT_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Match/PatchMatch8x8.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace MatchTest {

struct Blob {
    double x;
    double y;
    double amplitude;
};

class Texture {
public:
    Texture(int width, int height, uint32_t seed) {
        uint32_t state = seed;
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            return static_cast<double>(state >> 8) / 16777216.0;
        };
        const int count = (width + 8) * (height + 8) / 9;
        for (int i = 0; i < count; ++i) {
            blobs.push_back(Blob{next() * (width + 8) - 4, next() * (height + 8) - 4, (next() - 0.5) * 140.0});
        }
    }

    double at(double x, double y) const {
        double v = 128.0;
        for (const Blob& b : blobs) {
            const double dx = x - b.x, dy = y - b.y;
            const double d2 = dx * dx + dy * dy;
            if (d2 < 64.0) v += b.amplitude * std::exp(-d2 / (2.0 * 1.6 * 1.6));
        }
        return v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v);
    }

    // Pixel (x, y) of the image holds the texture at (x - shiftX, y - shiftY): the
    // content moves by (shiftX, shiftY).
    void render(AR::CV::Image8& image, int width, int height, double shiftX = 0.0, double shiftY = 0.0) const {
        image.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                image.at(x, y) = static_cast<unsigned char>(std::lround(at(x - shiftX, y - shiftY)));
            }
        }
    }

    std::vector<Blob> blobs;
};

inline void fillImage(AR::CV::Image8& image, int width, int height, unsigned char value) {
    image.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at(x, y) = value;
}

// The 8x8 block whose pixel (4, 4) is (x, y).
inline AR::CV::PatchMatch8x8::Patch cutPatch(const AR::CV::Image8& image, int x, int y) {
    AR::CV::PatchMatch8x8::Patch patch;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) patch[unsigned(8 * r + c)] = image.at(x - 4 + c, y - 4 + r);
    return patch;
}

// Zero-mean NCC of a template with the block at (x, y), in double.
inline double referenceNCC(const unsigned char* tmpl, const AR::CV::Image8& image, int x, int y) {
    double st = 0, si = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            st += tmpl[8 * r + c];
            si += image.at(x - 4 + c, y - 4 + r);
        }
    st /= 64.0;
    si /= 64.0;
    double n = 0, dt = 0, di = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const double a = tmpl[8 * r + c] - st;
            const double b = image.at(x - 4 + c, y - 4 + r) - si;
            n += a * b;
            dt += a * a;
            di += b * b;
        }
    return n / std::sqrt(dt * di);
}

}  // namespace MatchTest

#endif
