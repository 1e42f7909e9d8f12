// The vector-unit kernels against their scalar references: the covariance rank
// update at the filter's state sizes and the batched patch correlation.
#include "bexMathVIO.h"
#include "vrBEX_dotProduct.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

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

void BM_RankUpdateVector(benchmark::State& state) {
    RankProblem p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const int result = bexMath::BlockWiseRankUpdateUpper2_bex(p.P.data(), p.U.data(), p.n, p.n, p.n, 0, p.n,
                                                                  kRank, kRank, 0, 0.0f);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
}

void BM_RankUpdateReference(benchmark::State& state) {
    RankProblem p(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const int result = bexMath::BlockWiseRankUpdateUpper2_bex_gold(p.P.data(), p.U.data(), p.n, p.n, p.n, 0, p.n,
                                                                       kRank, kRank, 0, 0.0f);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_RankUpdateVector)->Arg(148)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RankUpdateReference)->Arg(148)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PatchCorrelation1000(benchmark::State& state) {
    constexpr uint32_t kItems = 1000;
    const int stride = 640, height = 480;
    std::vector<uint8_t> image(static_cast<size_t>(stride) * height);
    std::vector<int32_t> positions(2 * kItems);
    std::vector<uint8_t> patches(64 * kItems);
    std::vector<uint32_t> results(static_cast<size_t>(kPatchResultRecord) * kItems);
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (uint8_t& v : image) v = static_cast<uint8_t>(next());
    for (uint8_t& v : patches) v = static_cast<uint8_t>(next());
    for (uint32_t k = 0; k < kItems; ++k) {
        positions[2 * k] = 4 + static_cast<int32_t>(next() % (stride - 19));
        positions[2 * k + 1] = 4 + static_cast<int32_t>(next() % (height - 18));
    }
    for (auto _ : state) {
        const int result = dotProduct_8x8_11x12_Nu8(image.data(), stride, height, positions.data(), patches.data(),
                                                    results.data(), kItems);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kItems);
}

BENCHMARK(BM_PatchCorrelation1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
