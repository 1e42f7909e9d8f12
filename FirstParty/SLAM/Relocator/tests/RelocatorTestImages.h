// Small fixtures of the relocator tests: textured grey images made from a seed.
#ifndef RELOCATOR_TESTS_RELOCATORTESTIMAGES_H
#define RELOCATOR_TESTS_RELOCATORTESTIMAGES_H

#include "AR/CV/Image/Image.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace RelocatorTest {

// Overlapping rectangles and discs of random grey on a random level, with a
// little noise: strong gradients in every direction almost everywhere.
inline void texturedImage(AR::CV::Image8& image, int width, int height, unsigned seed, int shapes = 0) {
    image.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16, true);
    std::mt19937 rng(seed);
    const int background = int(rng() % 256);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at(x, y) = uint8_t(background);
    if (shapes == 0) shapes = width * height / 300;
    for (int s = 0; s < shapes; ++s) {
        const int cx = int(rng() % unsigned(width)), cy = int(rng() % unsigned(height));
        const int r = 3 + int(rng() % 14);
        const uint8_t grey = uint8_t(rng() % 256);
        const bool disc = rng() % 2 == 0;
        for (int y = std::max(0, cy - r); y < std::min(height, cy + r); ++y)
            for (int x = std::max(0, cx - r); x < std::min(width, cx + r); ++x)
                if (!disc || (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) image.at(x, y) = grey;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = int(image.at(x, y)) + int(rng() % 7) - 3;
            image.at(x, y) = uint8_t(std::min(255, std::max(0, v)));
        }
}

// A fine pattern with strong gradients at every pixel, for tests that need
// every point described.
inline void patternImage(AR::CV::Image8& image, int width, int height) {
    image.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at(x, y) = uint8_t((x * 37 + y * 101 + ((x * y) % 17) * 9) & 0xFF);
}

}  // namespace RelocatorTest

#endif
