// The patch-matching scene of the benchmarks: 320 x 240 smoothed value noise, a
// copy moved by one pixel right and down, and 64 templates (8 x 8 patches of the
// first image) on a grid.
#ifndef BENCH_PATCH_SCENE_H
#define BENCH_PATCH_SCENE_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/Match/NCC.h"
#include "AR/CV/Match/PatchMatch8x8.h"

#include <cstdint>
#include <vector>

namespace bench {

using AR::CV::Image8;
using AR::CV::NCCPatch8x8;
using AR::CV::PatchMatch8x8;
using AR::CV::PixelPos;
using AR::Math::Vec2I;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kTemplates = 64;

// Smoothed value noise, and a copy moved by one pixel right and down.
struct PatchScene {
    PatchScene() {
        std::vector<int> noise(size_t(kWidth) * kHeight);
        uint32_t state = 12345u;
        for (int& v : noise) {
            state = state * 1664525u + 1013904223u;
            v = int(state >> 24);
        }
        // Two 5 x 5 box blurs give blobs of a few pixels.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<int> out(noise.size(), 0);
            for (int y = 2; y < kHeight - 2; ++y)
                for (int x = 2; x < kWidth - 2; ++x) {
                    int s = 0;
                    for (int j = -2; j <= 2; ++j)
                        for (int i = -2; i <= 2; ++i) s += noise[size_t(y + j) * kWidth + size_t(x + i)];
                    out[size_t(y) * kWidth + size_t(x)] = s / 25;
                }
            noise.swap(out);
        }
        image.allocPixels(PixelPos(kWidth, kHeight), AR::Common::MEMORY_ALIGNMENT_16);
        moved.allocPixels(PixelPos(kWidth, kHeight), AR::Common::MEMORY_ALIGNMENT_16);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Stretch the blurred noise (about 100..155) over the grey range.
                int v = (noise[size_t(y) * kWidth + size_t(x)] - 128) * 4 + 128;
                v = v < 0 ? 0 : (v > 255 ? 255 : v);
                image.at(x, y) = static_cast<unsigned char>(v);
            }
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) moved.at(x, y) = image.at(x > 0 ? x - 1 : 0, y > 0 ? y - 1 : 0);
        for (int i = 0; i < kTemplates; ++i) {
            const Vec2I p(24 + (i % 8) * 36, 24 + (i / 8) * 26);
            positions.push_back(p);
            PatchMatch8x8::Patch patch;
            NCCPatch8x8 nccPatch;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    patch[unsigned(8 * r + c)] = image.at(p.getItem(0) - 4 + c, p.getItem(1) - 4 + r);
                    nccPatch.pixels[8 * r + c] = patch[unsigned(8 * r + c)];
                }
            nccPatch.flags = 0;
            patches.push_back(patch);
            nccPatches.push_back(nccPatch);
        }
    }

    Image8 image;
    Image8 moved;
    std::vector<Vec2I> positions;
    std::vector<PatchMatch8x8::Patch> patches;
    std::vector<NCCPatch8x8> nccPatches;
};

inline const PatchScene& scene() {
    static const PatchScene s;
    return s;
}

}  // namespace bench

#endif
