// The local bundle adjustment side by side with Ceres on the same problems:
// the map-optimiser scene (MapOptimizerScene.h) prepared by the bundle-
// adjustment builder, then solved by our serial sparse Levenberg-Marquardt
// and by Ceres from the same start values, with the same terms and the same
// poses and points held constant.
//
// Ours: single precision, analytic Jacobians, Tukey weight with its cut-off
// from the residuals, inner loops on, at most 10 factorisations, the local
// task's thresholds. Ceres: double precision, automatic derivatives of the
// same projection with the pose as angle-axis and translation, SPARSE_SCHUR
// with the points eliminated first, TukeyLoss(0.1) (every residual of the
// perturbed scene is an inlier for both), at most 10 iterations, the given
// number of threads. Counters: iterations (factorisations for ours) and the
// solve time per iteration.
#include "../MapOptimizerFixture.h"

#include "SLAM/Mapper/MapOptimizer/BA.h"

#include "AR/Common/Logger.h"
#include "AR/Math/Optimization/SparseLinearSolver.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace MapOptimizerTest;
namespace MO = SLAM::Mapper::MapOptimizer;
namespace Opt = AR::Math::Optimization;

constexpr int kMaxIterations = 10;

using MapOptimizerBench::Fixture;
using MapOptimizerBench::fixture;

// Both benchmarks come through here in every pass. The fixture is shared by reference, so it is
// restored before the slice is taken; otherwise a pass could start from values an earlier solve
// had left behind.
void prepare(Fixture& f, MO::BA& ba) {
    f.restore();
    SLAM::SourceMapSlice slice = f.scene.sliceOfAll();
    ba.automaticDifferentiation = false;
    ba.maxKeyframes = 16;
    ba.semiConstantNumObs = 5;
    ba.semiConstantRatio = 0.6f;
    ba.prepare(slice, keyframeUid(0), false, "", nullptr);
}

void BM_LocalBA_Ours(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)), int(state.range(1)));
    double iterations = 0, seconds = 0;
    for (auto _ : state) {
        // Building the problem is kept off the benchmark clock, and each pass gets a fresh ba
        // because the solve works directly on ba.system. The local variable seconds covers the
        // solve call alone, whereas the reported time also includes the destructors of solver and
        // ba, which run at the end of the body.
        state.PauseTiming();
        MO::BA ba;
        prepare(f, ba);
        Opt::LMSolver<float, Opt::SparseLinearSolver> solver;
        solver.verbose = false;
        solver.initialRegularization = 1.0f;
        solver.innerLoop = true;
        solver.maxIterations = kMaxIterations;
        solver.minDeltaInf = 1e-5f;
        solver.minRelError = 1e-5f;
        solver.minDeltaError = 1e-5f;
        solver.reestimateEveryIteration = false;
        solver.relativeDeltaError = true;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const Opt::Solver<float>::Result result = solver.solve(ba.system);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        iterations += double(result.inversions);
    }
    state.counters["iterations"] = iterations / double(state.iterations());
    // A mean over all passes: three passes of 8 inversions each that take 0.12 s together give 1e3
    // * 0.12 / 24 = 5 ms. The test avoids dividing by zero when nothing was counted.
    state.counters["ms_per_iteration"] = iterations > 0 ? 1e3 * seconds / iterations : 0;
}

// The pose block holds the angle-axis in 0 to 2 and the translation in 3 to 5, applied in that
// order. No camera matrix enters, so u and v must be normalised image coordinates. A point that
// lands at (0.2, 0.1, 2) with u = 0.09 and v = 0.05 gives the residual (0.01, 0).
struct Reprojection {
    double u, v;
    template <typename T>
    bool operator()(const T* pose, const T* point, T* residual) const {
        T q[3];
        ceres::AngleAxisRotatePoint(pose, point, q);
        q[0] += pose[3];
        q[1] += pose[4];
        q[2] += pose[5];
        residual[0] = q[0] / q[2] - T(u);
        residual[1] = q[1] / q[2] - T(v);
        return true;
    }
};

void BM_LocalBA_Ceres(benchmark::State& state) {
    Fixture& f = fixture(int(state.range(0)), int(state.range(1)));
    const int threads = int(state.range(2));
    double iterations = 0, seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MO::BA ba;
        prepare(f, ba);
        // The maps turn an object's address into the offset of its first value in the flat
        // vectors. emplace succeeds only at the first sighting, so an object seen in many
        // measurements is stored once: the second new keyframe starts at 6, the third new point
        // also at 6.
        std::map<const void*, size_t> poseIndex, pointIndex;
        std::vector<double> poses, points;
        for (const MO::Base::ActiveMeasurement& m : ba.activeMeasurements) {
            if (poseIndex.emplace(m.keyframe, poses.size()).second) {
                const SLAM::Pose& pose = m.keyframe->getPose();
                double R[9];
                // R is filled row by row to agree with RowMajorAdapter3x3 below; a column-wise
                // fill would hand Ceres the transpose, which is the inverse rotation.
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) R[3 * i + j] = double(pose.rotation().getItem(i, j));
                double aa[3];
                ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(static_cast<const double*>(R)), aa);
                for (int i = 0; i < 3; ++i) poses.push_back(aa[i]);
                for (int i = 0; i < 3; ++i) poses.push_back(double(pose.translation().getItem(i)));
            }
            if (pointIndex.emplace(m.mapPoint, points.size()).second) {
                for (int i = 0; i < 3; ++i) points.push_back(double(m.mapPoint->getPosition().getItem(i)));
            }
        }
        ceres::Problem problem;
        ceres::ParameterBlockOrdering* ordering = new ceres::ParameterBlockOrdering;
        // A second pass is needed because Ceres keeps raw pointers into poses and points. Both
        // vectors must have reached their final size first, as a later push_back could reallocate
        // them and leave the pointers dangling.
        for (const MO::Base::ActiveMeasurement& m : ba.activeMeasurements) {
            double* pose = &poses[poseIndex[m.keyframe]];
            double* point = &points[pointIndex[m.mapPoint]];
            // The sizes 2, 6 and 3 must match what Reprojection writes and reads. The problem owns
            // the cost and loss objects by default, so nothing here deletes them.
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Reprojection, 2, 6, 3>(new Reprojection{
                                         double(m.observation->posCam.getItem(0)),
                                         double(m.observation->posCam.getItem(1))}),
                                     new ceres::TukeyLoss(0.1), pose, point);
        }
        // A block must be known to the problem before it can be set constant. That holds here,
        // since each map entry came from a measurement that has just added a residual block.
        for (const auto& entry : poseIndex) {
            const SLAM::SourceKeyframe* kf = static_cast<const SLAM::SourceKeyframe*>(entry.first);
            if (ba.system.isConstant(kf->getPose())) problem.SetParameterBlockConstant(&poses[entry.second]);
            ordering->AddElementToGroup(&poses[entry.second], 1);
        }
        for (const auto& entry : pointIndex) {
            const SLAM::SourceMapPoint* p = static_cast<const SLAM::SourceMapPoint*>(entry.first);
            if (ba.system.isConstant(p->getPosition())) problem.SetParameterBlockConstant(&points[entry.second]);
            // No residual involves two points, so the points form an independent set and can be
            // eliminated in group 0, leaving a reduced system in the poses alone.
            ordering->AddElementToGroup(&points[entry.second], 0);
        }
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::SPARSE_SCHUR;
        // The options take ownership of ordering here.
        options.linear_solver_ordering.reset(ordering);
        options.max_num_iterations = kMaxIterations;
        options.num_threads = threads;
        options.logging_type = ceres::SILENT;
        ceres::Solver::Summary summary;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        ceres::Solve(options, &problem, &summary);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // SkipWithError does not leave the loop by itself, hence the break.
        if (!summary.IsSolutionUsable()) {
            state.SkipWithError(summary.message.c_str());
            break;
        }
        // Rejected steps are counted too, because their trial has also been paid for.
        iterations += double(summary.num_successful_steps + summary.num_unsuccessful_steps);
    }
    state.counters["iterations"] = iterations / double(state.iterations());
    state.counters["ms_per_iteration"] = iterations > 0 ? 1e3 * seconds / iterations : 0;
}

// The arguments arrive as range(0) and range(1) and select the fixture. CeresSizes repeats the
// same six pairs for each thread count, passed as range(2), so each row here has two Ceres
// counterparts.
void OurSizes(benchmark::internal::Benchmark* b) {
    for (int keyframes : {4, 8, 16}) b->Args({keyframes, 500})->Args({keyframes, 5000});
}
void CeresSizes(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 4}) {
        for (int keyframes : {4, 8, 16}) b->Args({keyframes, 500, threads})->Args({keyframes, 5000, threads});
    }
}

// The pass count is fixed because the library would otherwise choose it from the measured time,
// repeating the unmeasured set-up just as often.
BENCHMARK(BM_LocalBA_Ours)->Apply(OurSizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LocalBA_Ceres)->Apply(CeresSizes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
