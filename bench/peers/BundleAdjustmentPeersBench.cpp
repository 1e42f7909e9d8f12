// The Levenberg-Marquardt bundle adjustment side by side with Ceres, one thread,
// on the same scene (BundleAdjustmentScene.h: P poses, N points each seen by 5
// consecutive poses, the first two poses constant) from the same start values.
//
// Ours: LMSolver over the sparse LDL in single precision, at most 10
// factorisations, Tukey weight with its cut-off from the residuals. Ceres:
// double precision, automatic derivatives of the same projection with the pose as
// angle-axis and translation, SPARSE_SCHUR with the points eliminated first, at
// most 10 iterations, TukeyLoss(0.1) (every residual of the scene is an inlier
// for both). Counters: the iterations each ran (factorisations for ours) and
// the solve time per iteration.
#include "AR/Math/Optimization/LMSolver.h"

#include "../BundleAdjustmentScene.h"

#include <benchmark/benchmark.h>
#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace AR::Math::Optimization;

constexpr int kMaxIterations = 10;

void BM_BundleAdjustment_Ours(benchmark::State& state) {
    const int numPoses = int(state.range(0));
    const int numPoints = int(state.range(1));
    double iterations = 0, seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<bench::BundleAdjustmentScene> scene(new bench::BundleAdjustmentScene(numPoses, numPoints));
        LMSolver<float, SparseLinearSolver> solver;
        solver.verbose = false;
        solver.maxIterations = kMaxIterations;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const Solver<float>::Result result = solver.solve(scene->system);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        iterations += double(result.inversions);
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["iterations"] = iterations / double(state.iterations());
    state.counters["ms_per_iteration"] = iterations > 0 ? 1e3 * seconds / iterations : 0;
}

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

void BM_BundleAdjustment_Ceres(benchmark::State& state) {
    const int numPoses = int(state.range(0));
    const int numPoints = int(state.range(1));
    double iterations = 0, seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::unique_ptr<bench::BundleAdjustmentScene> scene(
            new bench::BundleAdjustmentScene(numPoses, numPoints));
        std::vector<double> poses(6 * size_t(numPoses)), points(3 * size_t(numPoints));
        for (int k = 0; k < numPoses; ++k) {
            const auto& pose = scene->poses[size_t(k)];
            double R[9];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) R[3 * i + j] = double(pose.rotation().getItem(i, j));
            ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(static_cast<const double*>(R)),
                                             &poses[6 * size_t(k)]);
            for (int i = 0; i < 3; ++i) poses[6 * size_t(k) + 3 + size_t(i)] = double(pose.translation().getItem(i));
        }
        for (int j = 0; j < numPoints; ++j)
            for (int i = 0; i < 3; ++i) points[3 * size_t(j) + size_t(i)] = double(scene->points[size_t(j)].getItem(i));
        ceres::Problem problem;
        ceres::ParameterBlockOrdering* ordering = new ceres::ParameterBlockOrdering;
        for (size_t c = 0; c < scene->costs.size(); ++c) {
            const auto& cost = scene->costs[c];
            const auto& seen = scene->observations[c];
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<Reprojection, 2, 6, 3>(
                                         new Reprojection{double(cost.u), double(cost.v)}),
                                     new ceres::TukeyLoss(0.1), &poses[6 * size_t(seen.first)],
                                     &points[3 * size_t(seen.second)]);
        }
        problem.SetParameterBlockConstant(&poses[0]);
        problem.SetParameterBlockConstant(&poses[6]);
        for (int j = 0; j < numPoints; ++j) ordering->AddElementToGroup(&points[3 * size_t(j)], 0);
        // The last pose of the scene is seen by no point: Ceres does not know it.
        for (int k = 0; k < numPoses; ++k)
            if (problem.HasParameterBlock(&poses[6 * size_t(k)])) ordering->AddElementToGroup(&poses[6 * size_t(k)], 1);
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::SPARSE_SCHUR;
        options.linear_solver_ordering.reset(ordering);
        options.max_num_iterations = kMaxIterations;
        options.num_threads = 1;
        options.logging_type = ceres::SILENT;
        ceres::Solver::Summary summary;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        ceres::Solve(options, &problem, &summary);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        if (!summary.IsSolutionUsable()) {
            state.SkipWithError(summary.message.c_str());
            break;
        }
        iterations += double(summary.num_successful_steps + summary.num_unsuccessful_steps);
        state.ResumeTiming();
    }
    state.counters["iterations"] = iterations / double(state.iterations());
    state.counters["ms_per_iteration"] = iterations > 0 ? 1e3 * seconds / iterations : 0;
}

void Sizes(benchmark::internal::Benchmark* b) { b->Args({20, 2000})->Args({100, 10000})->Args({500, 20000}); }

BENCHMARK(BM_BundleAdjustment_Ours)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BundleAdjustment_Ceres)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
