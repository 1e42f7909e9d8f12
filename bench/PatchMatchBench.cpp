// 8x8 patch matching: NCC find-all one template at a time and in batches on the
// compute workers, over the search shapes that feature tracking uses, and the
// windowed NCC search for radii 1 to 5.
#include "AR/CV/Match/NCC.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterBox.h"
#include "AR/CV/Raster/RasterCircle.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace AR::CV;
using AR::Math::Vec2F;
using AR::Math::Vec2I;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kTemplates = 64;

// Smoothed value noise, and a copy moved by one pixel right and down.
struct Scene {
    Scene() {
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

const Scene& scene() {
    static const Scene s;
    return s;
}

// 0: legacy circle 3, 1: circle 3, 2: circle 5 (the whole 12x11 grid), 3: box 9 x 9.
std::unique_ptr<RasterShape> makeShape(int kind) {
    switch (kind) {
        case 0:
            return std::unique_ptr<RasterShape>(new RasterCircleLegacy(3));
        case 1:
            return std::unique_ptr<RasterShape>(new RasterCircle(3));
        case 2:
            return std::unique_ptr<RasterShape>(new RasterCircle(5));
        default:
            return std::unique_ptr<RasterShape>(new RasterBox(9, 9));
    }
}

PatchMatch8x8::CONFIG trackingConfig() {
    PatchMatch8x8::CONFIG c;
    c.method = PatchMatch8x8::METHOD_NCC;
    c.minScoreSubPixel = -128.0f;
    c.maxMeanRatio = -1.0f;
    c.maxDeviationRatio = -1.0f;
    c.minDeviation = 5;
    c.min12x11Pixels = 0;
    c.noiseSigma = 70.0f;
    c.flags = 0;
    return c;
}

void BM_FindAllSingle(benchmark::State& state) {
    const Scene& s = scene();
    const std::unique_ptr<RasterShape> shape = makeShape(int(state.range(0)));
    PatchMatch8x8 matcher;
    const PatchMatch8x8::CONFIG config = trackingConfig();
    for (auto _ : state) {
        for (int i = 0; i < kTemplates; ++i) {
            benchmark::DoNotOptimize(matcher.findAll(s.moved, s.patches[size_t(i)], s.positions[size_t(i)], *shape,
                                                     config, 60.0f));
        }
    }
    state.SetItemsProcessed(state.iterations() * kTemplates);
}
BENCHMARK(BM_FindAllSingle)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FindAllBatched(benchmark::State& state) {
    const Scene& s = scene();
    const std::unique_ptr<RasterShape> shape = makeShape(int(state.range(0)));
    std::vector<RasterShapePtr> shapes(kTemplates, nullptr);
    shapes[0] = shape.get();
    std::vector<PatchMatch8x8::MatchSmallVector> out(kTemplates);
    PatchMatch8x8 matcher;
    const PatchMatch8x8::CONFIG config = trackingConfig();
    for (auto _ : state) {
        for (auto& o : out) o.clear();
        benchmark::DoNotOptimize(matcher.findAllBatched(s.moved, s.patches.data(), s.positions.data(),
                                                        shapes.data(), config, kTemplates, 60.0f, out.data()));
    }
    state.SetItemsProcessed(state.iterations() * kTemplates);
}
// The batch needs areas of at most 12 x 11: the box of 9 x 9 fits as well.
BENCHMARK(BM_FindAllBatched)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NCCSearch(benchmark::State& state) {
    const Scene& s = scene();
    const int radius = int(state.range(0));
    NCC ncc;
    Vec2F out;
    for (auto _ : state) {
        for (int i = 0; i < kTemplates; ++i) {
            benchmark::DoNotOptimize(ncc.find(s.nccPatches[size_t(i)], s.moved, s.positions[size_t(i)], radius, out,
                                              true, true, 1500));
        }
    }
    state.SetItemsProcessed(state.iterations() * kTemplates);
}
BENCHMARK(BM_NCCSearch)->DenseRange(1, 5)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
