// Small 8-bit test images with a row pitch that may exceed the width.
#ifndef VISILIB_TESTS_SYNTHETIC_IMAGE_H
#define VISILIB_TESTS_SYNTHETIC_IMAGE_H

#include <cstdint>
#include <random>
#include <vector>

struct TestImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> pixels;

    TestImage(int w, int h, int s, uint8_t fill = 0)
        : width(w), height(h), stride(s), pixels(static_cast<size_t>(s) * h, fill) {}

    uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * stride + x]; }
    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * stride + x]; }
    uint8_t* data() { return pixels.data(); }
    const uint8_t* data() const { return pixels.data(); }

    // Uniform random pixels in [lo, hi]; padding columns get their own values too.
    void randomize(unsigned seed, int lo = 0, int hi = 255) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> dist(lo, hi);
        for (uint8_t& p : pixels) p = static_cast<uint8_t>(dist(rng));
    }

    void fillRect(int x0, int y0, int x1, int y1, uint8_t value) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) at(x, y) = value;
    }
};

#endif
