// Block products of the optimisation library's kernels: through the dispatch
// table of TableKernel (which hands sizes above 10 to the general loops), the
// run-time-sized general product, and the size-specialised template called
// directly. Shapes R x S times S x C, out -= product.
#include "AR/Math/Optimization/Kernel.h"
#include "AR/Math/Optimization/TableKernel.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace {

using namespace AR::Math::Optimization;

struct Operands {
    Operands(size_t R, size_t S, size_t C) : a(R * S), b(S * C), out(R * C, 0.0f) {
        for (size_t i = 0; i < a.size(); ++i) a[i] = 0.001f * float(i % 17);
        for (size_t i = 0; i < b.size(); ++i) b[i] = 0.002f * float(i % 13);
    }
    std::vector<float> a, b, out;
};

template <size_t R, size_t S, size_t C>
void BM_TableDispatch(benchmark::State& state) {
    Operands o(R, S, C);
    for (auto _ : state) {
        TableKernel<float>::accumulateNegMultiply(R, S, C, o.out.data(), o.a.data(), o.b.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * R * S * C);
}

template <size_t R, size_t S, size_t C>
void BM_GenericProduct(benchmark::State& state) {
    Operands o(R, S, C);
    for (auto _ : state) {
        gemm<float, 0, Minus>(R, S, C, o.a.data(), o.b.data(), o.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * R * S * C);
}

template <size_t R, size_t S, size_t C>
void BM_FixedTemplate(benchmark::State& state) {
    Operands o(R, S, C);
    for (auto _ : state) {
        gemm<float, 0, Minus, R, S, C>(o.a.data(), o.b.data(), o.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * R * S * C);
}

BENCHMARK_TEMPLATE(BM_TableDispatch, 6, 6, 6);
BENCHMARK_TEMPLATE(BM_GenericProduct, 6, 6, 6);
BENCHMARK_TEMPLATE(BM_FixedTemplate, 6, 6, 6);
BENCHMARK_TEMPLATE(BM_TableDispatch, 6, 3, 6);
BENCHMARK_TEMPLATE(BM_GenericProduct, 6, 3, 6);
BENCHMARK_TEMPLATE(BM_FixedTemplate, 6, 3, 6);
BENCHMARK_TEMPLATE(BM_TableDispatch, 19, 6, 6);
BENCHMARK_TEMPLATE(BM_GenericProduct, 19, 6, 6);
BENCHMARK_TEMPLATE(BM_FixedTemplate, 19, 6, 6);

}  // namespace

BENCHMARK_MAIN();
