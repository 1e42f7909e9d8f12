// The map optimisation between keyframes: the local bundle adjustment's
// prepare and solve against slice size, with the multithreaded sparse solver
// (linearisation on two threads), with that solver's switch off, and with the
// serial sparse solver; the balance of the analytic set's four lists; and the
// DWO problem at its defaults. The scene (MapOptimizerScene.h) is a synthetic
// map seen exactly, then perturbed; every repetition starts from the same
// perturbed map.
#include "MapOptimizerFixture.h"

#include "SLAM/Mapper/MapOptimizer/BA.h"
#include "SLAM/Mapper/MapOptimizer/DWO.h"
#include "SLAM/Mapper/MapOptimizer/Utils.h"

#include "AR/Common/Logger.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"
#include "AR/Math/Optimization/VariableDimSort.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace MapOptimizerTest;
namespace MO = SLAM::Mapper::MapOptimizer;
namespace Opt = AR::Math::Optimization;

// BM_LocalBA finds the analytic set with a dynamic_cast to this type, so every template argument,
// the weight included, has to match the set that BA puts into its system. On a mismatch the cast
// gives null and the LL, HH, HL and LH counters are just absent from the output, with no error.
typedef Opt::Constraint2<float, 2, MO::DerivedCosts::Projection, AR::Math::SE3<float>, AR::Math::Vector<float, 3>,
                         Opt::TukeyWeight<float>>
    AnalyticSet;

using MapOptimizerBench::Fixture;
using MapOptimizerBench::fixture;

// The local task's settings with its configuration defaults (no time limit).
void localSettings(MO::BA& ba) {
    ba.discardSemiConstantMapPoints = true;
    ba.semiConstantNumObs = 5;
    ba.semiConstantRatio = 0.6f;
    ba.maxKeyframes = 16;
    ba.automaticDifferentiation = false;
    ba.useStereoObservations = false;
    ba.multithreading = true;
    ba.solver.initialRegularization = 1.0f;
    ba.solver.innerLoop = true;
    ba.solver.maxIterations = 10;
    ba.solver.minDeltaInf = 1e-5f;
    ba.solver.minRelError = 1e-5f;
    ba.solver.minDeltaError = 1e-5f;
    ba.solver.reestimateEveryIteration = false;
    ba.solver.relativeDeltaError = true;
    // Zero switches the limit off, so the work in a repetition is bounded by the iteration count
    // and the thresholds above, not by how fast the machine is.
    ba.solver.timeOut = 0.0f;
    ba.solver.verbose = false;
}

// The values are the third benchmark argument, cast back in BM_LocalBA. LocalSizes counts from 0
// to 2, so a new kind needs a wider loop there too.
enum SolverKind { MULTITHREADED = 0, MT_SWITCH_OFF = 1, SERIAL = 2 };

void BM_LocalBA(benchmark::State& state) {
    const int keyframes = int(state.range(0));
    const int points = int(state.range(1));
    const SolverKind kind = SolverKind(state.range(2));
    // The fixture is kept per size, so the three solver kinds of one size run on the same scene
    // object. What one run moves has to be put back by restore() before the next.
    Fixture& f = fixture(keyframes, points);
    MO::BA ba;
    localSettings(ba);
    // SERIAL clears the switch as well, but then ba only prepares the system and the solver
    // declared next does the solving.
    ba.multithreading = kind == MULTITHREADED;
    // These values repeat what localSettings gives ba.solver. Change both together, or the kinds
    // no longer stop under the same conditions and their times can't be compared.
    Opt::LMSolver<float, Opt::SparseLinearSolver> serial;
    serial.initialRegularization = 1.0f;
    serial.innerLoop = true;
    serial.maxIterations = 10;
    serial.minDeltaInf = 1e-5f;
    serial.minRelError = 1e-5f;
    serial.minDeltaError = 1e-5f;
    serial.reestimateEveryIteration = false;
    serial.relativeDeltaError = true;
    serial.verbose = false;
    double prepareSeconds = 0, solveSeconds = 0, iterations = 0, linearizeSeconds = 0, linearizations = 0;
    double factorizeSeconds = 0, innerSeconds = 0, evaluateSeconds = 0;
    // The solvers list their durations as float seconds, one entry per step. Adding them up in
    // double keeps many short entries from being rounded away.
    auto sum = [](const AR::Common::Vector<float>& list) {
        double total = 0;
        for (float s : list) total += s;
        return total;
    };
    for (auto _ : state) {
        state.PauseTiming();
        // The previous solve moved the keyframes and points, so without this the next repetition
        // would start near the solution and need fewer iterations. It runs with the timer paused,
        // as does the making of the slice.
        f.restore();
        SLAM::SourceMapSlice slice = f.scene.sliceOfAll();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        ba.prepare(slice, keyframeUid(0), false, "", nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        Opt::Solver<float>::Result result;
        if (kind == SERIAL) {
            // The serial solver works on the system that ba.prepare() has just filled, so it gets
            // the same problem as the other two kinds.
            result = serial.solve(ba.system);
            linearizeSeconds += sum(serial.linearizeDurations);
            linearizations += double(serial.linearizeDurations.size());
            factorizeSeconds += sum(serial.factorizeDurations);
            innerSeconds += sum(serial.innerDurations);
            evaluateSeconds += sum(serial.evaluateDurations);
        } else {
            result = ba.solve();
            linearizeSeconds += sum(ba.solver.linearizeDurations);
            linearizations += double(ba.solver.linearizeDurations.size());
            factorizeSeconds += sum(ba.solver.factorizeDurations);
            innerSeconds += sum(ba.solver.innerDurations);
            evaluateSeconds += sum(ba.solver.evaluateDurations);
        }
        // This call lies between t1 and t2, so solve_ms includes writing the keyframes back. The
        // linearize, factorize, inner and evaluate parts therefore need not add up to it.
        MO::Utils::updateKeyframes(slice);
        const auto t2 = std::chrono::steady_clock::now();
        prepareSeconds += std::chrono::duration<double>(t1 - t0).count();
        solveSeconds += std::chrono::duration<double>(t2 - t1).count();
        // An iteration here is one inversion reported by the solver, and the per-iteration counter
        // below divides by that number.
        iterations += double(result.inversions);
    }
    const double n = double(state.iterations());
    state.counters["terms"] = double(ba.numActiveMeasurements);
    state.counters["prepare_ms"] = 1e3 * prepareSeconds / n;
    state.counters["solve_ms"] = 1e3 * solveSeconds / n;
    state.counters["iterations"] = iterations / n;
    // Both numbers are totals over all repetitions, so n cancels out. With 0.3 s and 30 inversions
    // in 3 repetitions, solve_ms is 100, iterations is 10 and this is 10 ms. The test avoids
    // dividing by zero when no inversion was made.
    state.counters["ms_per_iteration"] = iterations > 0 ? 1e3 * solveSeconds / iterations : 0;
    state.counters["ms_per_linearize"] = linearizations > 0 ? 1e3 * linearizeSeconds / linearizations : 0;
    // Where a solve's time goes, per solve.
    state.counters["linearize_ms"] = 1e3 * linearizeSeconds / n;
    state.counters["factorize_ms"] = 1e3 * factorizeSeconds / n;
    state.counters["inner_ms"] = 1e3 * innerSeconds / n;
    state.counters["evaluate_ms"] = 1e3 * evaluateSeconds / n;
    // The four lists of the analytic set after the last setup.
    for (auto it = ba.system.constraintSets.begin(); it != ba.system.constraintSets.end(); ++it) {
        // Sets of other constraint types give null and are skipped. The counters are assigned, not
        // added, so if several sets matched, the last one would be shown.
        const AnalyticSet* set = dynamic_cast<const AnalyticSet*>(it->second);
        if (!set) continue;
        state.counters["LL"] = double(set->lowLow.size());
        state.counters["HH"] = double(set->highHigh.size());
        state.counters["HL"] = double(set->highLow.size());
        state.counters["LH"] = double(set->lowHigh.size());
    }
}

// Registers 3 x 3 x 3 = 27 runs. The order keyframes, points, kind has to agree with the
// state.range() indices read in BM_LocalBA.
void LocalSizes(benchmark::internal::Benchmark* b) {
    for (int kind = 0; kind < 3; ++kind) {
        for (int keyframes : {4, 8, 16}) {
            for (int points : {500, 2000, 5000}) b->Args({keyframes, points, kind});
        }
    }
}

// DWO at its defaults: 3 inner keyframes, slices of 13, links of 100 shared points.
void BM_DWO(benchmark::State& state) {
    const int keyframes = int(state.range(0));
    const int points = int(state.range(1));
    Fixture& f = fixture(keyframes, points);
    MO::DWO dwo;
    dwo.solver.verbose = false;
    dwo.solver.maxIterations = 10;
    dwo.solver.minDeltaInf = 1e-5f;
    dwo.solver.minRelError = 1e-5f;
    dwo.solver.minDeltaError = 1e-5f;
    dwo.solver.reestimateOnTrial = true;
    dwo.solver.innerLoop = true;
    dwo.solver.initialRegularization = 1.0f;
    double prepareSeconds = 0, solveSeconds = 0, iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.restore();
        SLAM::SourceMapSlice slice;
        slice.reset(f.scene.map);
        // Newest first, as the slice maker lists them.
        for (size_t i = f.scene.keyframes.size(); i-- > 0;) slice.addKeyframe(f.scene.keyframes[i]->getId());
        // The points of the three inner (newest) keyframes.
        const size_t n = f.scene.keyframes.size();
        // Needs at least three keyframes, since n - 3 is unsigned; with 16 it looks at indices 13,
        // 14 and 15. The break adds a point once even when several inner keyframes see it.
        for (SLAM::SourceMapPoint* p : f.scene.points) {
            for (size_t i = n - 3; i < n; ++i) {
                if (p->getObservationForKeyframe(f.scene.keyframes[i]->getId())) {
                    slice.addMapPoint(p->getId());
                    break;
                }
            }
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        dwo.prepare(slice);
        const auto t1 = std::chrono::steady_clock::now();
        const Opt::Solver<float>::Result result = dwo.solve();
        MO::Utils::updateKeyframes(slice);
        const auto t2 = std::chrono::steady_clock::now();
        prepareSeconds += std::chrono::duration<double>(t1 - t0).count();
        solveSeconds += std::chrono::duration<double>(t2 - t1).count();
        iterations += double(result.inversions);
    }
    const double n = double(state.iterations());
    state.counters["terms"] = double(dwo.numMeasurements);
    state.counters["pairs"] = double(dwo.numPairs);
    state.counters["prepare_ms"] = 1e3 * prepareSeconds / n;
    state.counters["solve_ms"] = 1e3 * solveSeconds / n;
    state.counters["iterations"] = iterations / n;
}

// The count is fixed at 3, so the library doesn't repeat the large sizes until its own minimum
// time is reached.
BENCHMARK(BM_LocalBA)->Apply(LocalSizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DWO)->Args({16, 2000})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
