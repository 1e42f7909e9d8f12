// Levenberg-Marquardt on a synthetic bundle adjustment: P rigid-transform poses
// along a line, N 3-D points each seen by a window of 5 consecutive poses,
// reprojection costs with a Tukey weight, the first two poses held constant.
// The start is the truth perturbed. Reported per solve: the total time and the
// time of each phase (set-up, linearisation with assembly into the normal
// matrix, factorisation, solve with update, evaluation).
//
// The number of participants of the multithreaded factorisation is set with the
// environment variable VK_BENCH_PARTICIPANTS (2 to 4: the caller plus 1 to 3
// spin workers; default 4). BM_Factorize compares the serial factorisation with
// the multithreaded one on the same assembled normal matrix.
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/TukeyWeight.h"

#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "zorb_sync.h"

#include "BundleAdjustmentScene.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace AR::Math;
using namespace AR::Math::Optimization;

float sum(const AR::Common::Vector<float>& v) {
    float s = 0.0f;
    for (float x : v) s += x;
    return s;
}

template <template <class, class> class LINEAR>
void BM_BundleAdjustment(benchmark::State& state) {
    const int numPoses = int(state.range(0));
    const int numPoints = int(state.range(1));
    double setup = 0, linearize = 0, factorize = 0, solve = 0, evaluate = 0, iterations = 0, error = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<bench::BundleAdjustmentScene> scene(new bench::BundleAdjustmentScene(numPoses, numPoints));
        LMSolver<float, LINEAR> solver;
        solver.verbose = false;
        solver.maxIterations = 10;
        state.ResumeTiming();
        const typename Solver<float>::Result res = solver.solve(scene->system);
        state.PauseTiming();
        setup += solver.setupTime + solver.stateInitTime + solver.structureTime;
        linearize += sum(solver.linearizeDurations);
        factorize += sum(solver.factorizeDurations);
        solve += sum(solver.solveDurations);
        evaluate += sum(solver.evaluateDurations);
        iterations += double(res.inversions);
        error += res.error;
        scene.reset();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["setup_ms"] = 1e3 * setup / n;
    state.counters["linearize_ms"] = 1e3 * linearize / n;
    state.counters["factorize_ms"] = 1e3 * factorize / n;
    state.counters["solve_ms"] = 1e3 * solve / n;
    state.counters["evaluate_ms"] = 1e3 * evaluate / n;
    state.counters["factorizations"] = iterations / n;
    state.counters["final_error"] = error / n;
}

void SparseSizes(benchmark::internal::Benchmark* b) {
    b->Args({50, 1000})->Args({200, 5000})->Args({500, 20000});
}

BENCHMARK_TEMPLATE(BM_BundleAdjustment, SparseLinearSolver)->Apply(SparseSizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_BundleAdjustment, SparseLinearSolverMT)->Apply(SparseSizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_BundleAdjustment, DenseLinearSolver)->Args({10, 100})->Args({20, 300})->Unit(benchmark::kMillisecond)->Iterations(1);

// One factorisation of an assembled bundle-adjustment normal matrix: arg 2 = 0
// serial, 1 multithreaded.
void BM_Factorize(benchmark::State& state) {
    bench::BundleAdjustmentScene scene(int(state.range(0)), int(state.range(1)));
    LMSolver<float, SparseLinearSolverMT> solver;
    solver.verbose = false;
    solver.maxIterations = 1;
    solver.writeBack = false;
    solver.solve(scene.system);
    CompressedLDLMT<float, TableKernel<float>>& ldl = solver.linearSolver.ldl;
    const bool parallel = state.range(2) != 0;
    for (auto _ : state) {
        const bool ok = parallel ? ldl.compute(solver.linearSolver.A, 1e-4f)
                                 : ldl.CompressedLDL<float, TableKernel<float>>::compute(solver.linearSolver.A, 1e-4f);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["blocks_L"] = double(ldl.m.ind.size());
}
BENCHMARK(BM_Factorize)
    ->Args({200, 5000, 0})
    ->Args({200, 5000, 1})
    ->Args({500, 20000, 0})
    ->Args({500, 20000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The pool threads are made on first use: the count must be set before.
    if (const char* participants = std::getenv("VK_BENCH_PARTICIPANTS")) {
        const int n = std::atoi(participants);
        if (n >= 2 && n <= 4) zorb_host_set_hw_threads(n - 1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
