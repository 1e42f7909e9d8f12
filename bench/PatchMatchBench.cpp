// 8x8 patch matching: NCC find-all one template at a time and in batches on the
// compute workers, over the search shapes that feature tracking uses, and the
// windowed NCC search for radii 1 to 5.
#include "AR/CV/Match/NCC.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterBox.h"
#include "AR/CV/Raster/RasterCircle.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"

#include "PatchScene.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace AR::CV;
using AR::Math::Vec2F;
using AR::Math::Vec2I;

namespace {

using bench::kTemplates;
using bench::scene;

// 0: legacy circle 3, 1: circle 3, 2: circle 5 (the whole 12x11 grid), 3: box 9 x 9.
std::unique_ptr<RasterShape> makeShape(int kind) {
    // Kinds 0 to 2 have their own case; 3, the last value the benchmarks pass, falls to the
    // default, as would an out-of-range number.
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

// Both find-all benchmarks take their settings from here, so for the same shape their timings
// differ by the way templates are handed over and not by thresholds.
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

// The scene, shape and matcher are made before the timed loop, so the first call's image
// generation is not measured. One iteration is 64 separate searches, and DoNotOptimize keeps the
// compiler from dropping a result nobody reads.
void BM_FindAllSingle(benchmark::State& state) {
    const bench::PatchScene& s = scene();
    const std::unique_ptr<RasterShape> shape = makeShape(int(state.range(0)));
    PatchMatch8x8 matcher;
    const PatchMatch8x8::CONFIG config = trackingConfig();
    for (auto _ : state) {
        for (int i = 0; i < kTemplates; ++i) {
            benchmark::DoNotOptimize(matcher.findAll(s.moved, s.patches[size_t(i)], s.positions[size_t(i)], *shape,
                                                     config, 60.0f));
        }
    }
    // Items are templates: 10 iterations count as 640, which makes the rate directly comparable
    // with the batched run.
    state.SetItemsProcessed(state.iterations() * kTemplates);
}
BENCHMARK(BM_FindAllSingle)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FindAllBatched(benchmark::State& state) {
    const bench::PatchScene& s = scene();
    const std::unique_ptr<RasterShape> shape = makeShape(int(state.range(0)));
    // These are borrowed pointers: `shape` keeps ownership and must outlive the loop. Only entry 0
    // is set, the other 63 stay null.
    std::vector<RasterShapePtr> shapes(kTemplates, nullptr);
    shapes[0] = shape.get();
    std::vector<PatchMatch8x8::MatchSmallVector> out(kTemplates);
    PatchMatch8x8 matcher;
    const PatchMatch8x8::CONFIG config = trackingConfig();
    for (auto _ : state) {
        // Every iteration starts with empty match lists; the clearing is inside the timed loop and
        // so part of the measured time.
        for (auto& o : out) o.clear();
        benchmark::DoNotOptimize(matcher.findAllBatched(s.moved, s.patches.data(), s.positions.data(),
                                                        shapes.data(), config, kTemplates, 60.0f, out.data()));
    }
    state.SetItemsProcessed(state.iterations() * kTemplates);
}
// The batch needs areas of at most 12 x 11: the box of 9 x 9 fits as well.
BENCHMARK(BM_FindAllBatched)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The search starts at the template's old position while the content has moved by (1, 1): the
// patch cut at (24, 24) now lies at (25, 25), one pixel off on each axis. Centres reach (276,
// 206), so even radius 5 plus the half patch of 4 stays inside 320 x 240.
void BM_NCCSearch(benchmark::State& state) {
    const bench::PatchScene& s = scene();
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
