// The sparse block LDL^T against block count and fill: banded block matrices of
// 6 x 6 blocks whose band width sets the fill of L. `compute` factorises with a
// damping value, `solve` applies the factors to one right-hand side.
#include "AR/Math/Optimization/CompressedLDL.h"
#include "AR/Math/Optimization/TableKernel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>

namespace {

using namespace AR::Math::Optimization;

// n blocks of dimension 6; block (r, c) is stored when c - r <= band.
struct BandedMatrix {
    BandedMatrix(unsigned n, unsigned band) {
        for (unsigned i = 0; i < n; ++i) dims.push_back(6);
        for (unsigned c = 0; c < n; ++c) {
            for (unsigned r = c > band ? c - band : 0; r <= c; ++r) nz.push_back(Coordinate(r, c));
        }
        A.init(dims, nz);
        // Diagonally dominant, so every damping value factorises.
        for (unsigned c = 0; c < n; ++c) {
            for (unsigned e = A.p[c]; e < A.p[c + 1]; ++e) {
                const unsigned r = A.ind[e];
                for (unsigned i = 0; i < 6; ++i) {
                    for (unsigned j = 0; j < 6; ++j) {
                        float v = 0.01f * std::sin(float(r * 31 + c * 17 + i * 7 + j));
                        if (r == c) v = (i == j) ? 10.0f : 0.01f * std::sin(float(r + std::min(i, j) * 7 + std::max(i, j)));
                        A.x[e][i * 6 + j] = v;
                    }
                }
            }
        }
        ldl.setup(A);
    }
    AR::Common::Vector<unsigned> dims;
    AR::Common::Vector<Coordinate> nz;
    CompressedBlockMatrix<float> A;
    CompressedLDL<float, TableKernel<float>> ldl;
};

void BM_SparseLDLCompute(benchmark::State& state) {
    BandedMatrix m(unsigned(state.range(0)), unsigned(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(m.ldl.compute(m.A, 1e-3f));
    state.counters["blocks_A"] = double(m.A.ind.size());
    state.counters["blocks_L"] = double(m.ldl.m.ind.size());
}

void BM_SparseLDLSolve(benchmark::State& state) {
    BandedMatrix m(unsigned(state.range(0)), unsigned(state.range(1)));
    m.ldl.compute(m.A, 1e-3f);
    AR::Math::Vector<float, -1> b, x;
    b.resize(size_t(state.range(0)) * 6);
    x.resize(b.size());
    for (size_t i = 0; i < b.size(); ++i) b.getItem(i) = float(i % 5) - 2.0f;
    for (auto _ : state) {
        m.ldl.solve(x, b);
        benchmark::ClobberMemory();
    }
    state.counters["blocks_L"] = double(m.ldl.m.ind.size());
}

void LDLArguments(benchmark::internal::Benchmark* b) {
    for (int n : {100, 400, 1600}) {
        for (int band : {1, 4, 16}) b->Args({n, band});
    }
}

BENCHMARK(BM_SparseLDLCompute)->Apply(LDLArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SparseLDLSolve)->Apply(LDLArguments)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
