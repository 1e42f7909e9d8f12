// The vector-unit kernels against their scalar references: the covariance rank
// update at the filter's state sizes and the batched patch correlation. Beside the
// host's own forms run the model of the vector unit's rank update and the plain
// correlation loop, the forms the host ran before.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "TesselPelundi/bexMathVIO.h"
#include "TesselPelundi/hostforms/bexMathVIOModel.h"
#include "TesselPelundi/vrBEX_dotProduct.h"
#include "TesselPelundi/hostforms/vrBEX_dotProductForms.h"

namespace {

constexpr int kRank = 50;

struct RankProblem {
    explicit RankProblem(int n) : n(n), P(static_cast<size_t>(n) * n), U(static_cast<size_t>(n) * kRank) {
        uint32_t state = 1;
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        };
        for (float& v : P) v = next();
        for (float& v : U) v = next();
    }
    int n;
    std::vector<float> P;
    std::vector<float> U;
};

using RankUpdate = int (*)(float*, const float*, int, int, int, int, int, int, int, int, float);

void BM_RankUpdate(benchmark::State& state, RankUpdate entry) {
    RankProblem p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const int result = entry(p.P.data(), p.U.data(), p.n, p.n, p.n, 0, p.n, kRank, kRank, 0, 0.0f);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
}

// The host's single-precision form, the extended-float model of the vector unit
// and the float reference (4 jobs).
BENCHMARK_CAPTURE(BM_RankUpdate, host, &bexMath::BlockWiseRankUpdateUpper2_bex)
    ->Arg(148)
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RankUpdate, model, &bexMath::BlockWiseRankUpdateUpper2_bexModel)
    ->Arg(148)
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RankUpdate, reference, &bexMath::BlockWiseRankUpdateUpper2_bex_gold)
    ->Arg(148)
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Items spread over a 640 x 480 image, every window inside.
struct PatchBatch {
    explicit PatchBatch(uint32_t items)
        : items(items),
          image(static_cast<size_t>(kStride) * kHeight),
          positions(2 * items),
          patches(64 * static_cast<size_t>(items)),
          results(static_cast<size_t>(kPatchResultRecord) * items) {
        uint32_t seed = 7;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        for (uint8_t& v : image) v = static_cast<uint8_t>(next());
        for (uint8_t& v : patches) v = static_cast<uint8_t>(next());
        for (uint32_t k = 0; k < items; ++k) {
            positions[2 * k] = 4 + static_cast<int32_t>(next() % (kStride - 19));
            positions[2 * k + 1] = 4 + static_cast<int32_t>(next() % (kHeight - 18));
        }
    }
    static constexpr int kStride = 640;
    static constexpr int kHeight = 480;
    uint32_t items;
    std::vector<uint8_t> image;
    std::vector<int32_t> positions;
    std::vector<uint8_t> patches;
    std::vector<uint32_t> results;
};

// The whole entry: checks, vector-unit bookkeeping, the jobs and the caller.
void BM_PatchCorrelation(benchmark::State& state) {
    PatchBatch b(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        const int result = dotProduct_8x8_11x12_Nu8(b.image.data(), PatchBatch::kStride, PatchBatch::kHeight,
                                                    b.positions.data(), b.patches.data(), b.results.data(), b.items);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * b.items);
}

using PatchKernel = void (*)(const uint8_t*, const uint8_t*, int, const int32_t*, uint32_t*, uint32_t);

// A kernel form alone on the calling thread.
void BM_PatchCorrelationKernel(benchmark::State& state, PatchKernel kernel) {
    PatchBatch b(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        kernel(b.patches.data(), b.image.data(), PatchBatch::kStride, b.positions.data(), b.results.data(), b.items);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * b.items);
}

BENCHMARK(BM_PatchCorrelation)->Arg(4)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
// The entry's choice (AVX2 where the processor has it) and the plain loop.
BENCHMARK_CAPTURE(BM_PatchCorrelationKernel, chosen, &dot_8x8patch_11x12_batch_bex_64B)
    ->Arg(4)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PatchCorrelationKernel, plain, &dot8x8Patch11x12Plain)
    ->Arg(4)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
