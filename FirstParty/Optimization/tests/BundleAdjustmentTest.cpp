// A small bundle adjustment with noise-free observations: poses and points
// converge to the truth with every linear solver; the serial and multithreaded
// sparse solvers agree bit for bit, the dense one to rounding; the analytic
// projection set gives the same normal equations on one thread and on two.
#include "AR/Math/Optimization/LMSolver.h"
#include "AR/Math/Optimization/TukeyWeight.h"

#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace AR::Math;
using namespace AR::Math::Optimization;

namespace {

// Pinhole projection of a world point by a world-to-camera pose.
struct ProjectionCost {
    float u, v;
    template <class T>
    void operator()(Vector<T, 2>& r, const SE3<T>& pose, const Vector<T, 3>& point) const {
        // Moves the world point into the camera frame; the residual is then q.x/q.z and q.y/q.z
        // minus the observation, in normalised image units with no focal length. The division
        // needs a non-zero depth, which the scene's point range provides.
        const Vector<T, 3> q = pose * point;
        r.getItem(0) = q.getItem(0) / q.getItem(2) - u;
        r.getItem(1) = q.getItem(1) / q.getItem(2) - v;
    }
};

// The same projection with its Jacobians written out: translation columns are
// the identity, rotation columns -[q]x (left perturbation), the point R.
struct AnalyticProjectionCost {
    float u, v;
    // values and jacobians follow the argument order used in addAnalytic: the pose is entry 0, the
    // point entry 1. Jacobians are written row by row, 2 x 6 for the pose and 2 x 3 for the point,
    // and a null entry is skipped. The residual is written in either case.
    void evaluate(float* r, void** values, float** jacobians) const {
        const SE3<float>& pose = *static_cast<const SE3<float>*>(values[0]);
        const Vector<float, 3>& point = *static_cast<const Vector<float, 3>*>(values[1]);
        const Vector<float, 3> q = pose * point;
        const float X = q.getItem(0), Y = q.getItem(1), Z = q.getItem(2);
        r[0] = X / Z - u;
        r[1] = Y / Z - v;
        // Derivative of (X/Z, Y/Z) with respect to q; both Jacobians below are this matrix times
        // dq/dvariable. For q = (1, 2, 4) the rows are (0.25, 0, -0.0625) and (0, 0.25, -0.125).
        const float d[2][3] = {{1 / Z, 0, -X / (Z * Z)}, {0, 1 / Z, -Y / (Z * Z)}};
        if (jacobians[0]) {
            // A small left rotation w moves q by w x q = -[q]x w, so this matrix is dq/dw. Its
            // columns go after the three translation columns because the tangent step of a pose
            // lists translation first.
            const float skew[3][3] = {{0, Z, -Y}, {-Z, 0, X}, {Y, -X, 0}};
            for (int i = 0; i < 2; ++i) {
                for (int c = 0; c < 3; ++c) {
                    jacobians[0][i * 6 + c] = d[i][c];
                    float s = 0;
                    for (int k = 0; k < 3; ++k) s += d[i][k] * skew[k][c];
                    jacobians[0][i * 6 + 3 + c] = s;
                }
            }
        }
        // q = R p + t, so dq/dp is the rotation matrix alone.
        if (jacobians[1]) {
            for (int i = 0; i < 2; ++i) {
                for (int c = 0; c < 3; ++c) {
                    float s = 0;
                    for (int k = 0; k < 3; ++k) s += d[i][k] * pose.rotation().getItem(k, c);
                    jacobians[1][i * 3 + c] = s;
                }
            }
        }
    }
};

// Ground truth beside the perturbed estimates that a solve overwrites. observations, analytic and
// pairs run in parallel: entry i of each describes the same measurement. The system works on the
// elements of poses and points in place, so these vectors must not be resized while a system
// refers to them.
struct Scene {
    std::vector<SE3<float>> truePoses, poses;
    std::vector<Vector<float, 3>> truePoints, points;
    std::vector<ProjectionCost> observations;
    std::vector<AnalyticProjectionCost> analytic;
    std::vector<std::pair<int, int>> pairs;  // (pose, point) of every observation

    // All random numbers come from one generator seeded here, so equal arguments rebuild the same
    // scene; the tests use this to give different solvers identical starting values.
    Scene(int numPoses, int numPoints, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int k = 0; k < numPoses; ++k) {
            // The first component spreads the cameras sideways, -0.4, -0.1, 0.2 and 0.5 for four
            // poses, which gives the points parallax. The other components stay small, so the
            // cameras keep facing the points.
            const Vector<float, 6> twist(0.3f * k - 0.4f, 0.1f * unit(rng), 0.1f * unit(rng), 0.05f * unit(rng),
                                         0.05f * unit(rng), 0.05f * unit(rng));
            truePoses.push_back(SE3<float>::exp(twist));
            const Vector<float, 6> noise(0.02f * unit(rng), 0.02f * unit(rng), 0.02f * unit(rng), 0.01f * unit(rng),
                                         0.01f * unit(rng), 0.01f * unit(rng));
            // Poses 0 and 1 start exactly at the truth because they are later held constant: an
            // error in them could never be corrected, and the other variables would settle around
            // it.
            poses.push_back(k < 2 ? truePoses.back() : SE3<float>::exp(noise) * truePoses.back());
        }
        for (int j = 0; j < numPoints; ++j) {
            // Depths lie between 4 and 6 in world coordinates, well in front of every camera.
            truePoints.push_back(Vector<float, 3>(unit(rng), unit(rng), 5.0f + unit(rng)));
            points.push_back(truePoints.back() +
                             Vector<float, 3>(0.03f * unit(rng), 0.03f * unit(rng), 0.03f * unit(rng)));
        }
        // Every pose observes every point. Four poses and 24 points give 96 observations, or 192
        // residuals, against 2 * 6 + 24 * 3 = 84 unknowns once two poses are constant.
        for (int k = 0; k < numPoses; ++k) {
            for (int j = 0; j < numPoints; ++j) {
                const Vector<float, 3> q = truePoses[k] * truePoints[j];
                const float u = q.getItem(0) / q.getItem(2), v = q.getItem(1) / q.getItem(2);
                observations.push_back({u, v});
                analytic.push_back({u, v});
                pairs.push_back({k, j});
            }
        }
    }

    // The first two poses are held constant: they fix the gauge and the scale.
    void addAD(System<float>& system, TukeyWeight<float>& weight) {
        // One weight object serves all observations, so a single cut-off is estimated from their
        // common median.
        for (size_t i = 0; i < observations.size(); ++i) {
            system.addAD<2>(observations[i], poses[pairs[i].first], points[pairs[i].second], &weight);
        }
        system.setConstant(poses[0]);
        system.setConstant(poses[1]);
    }
    void addAnalytic(System<float>& system, TukeyWeight<float>& weight) {
        for (size_t i = 0; i < analytic.size(); ++i) {
            system.add<2>(analytic[i], poses[pairs[i].first], points[pairs[i].second], &weight);
        }
        system.setConstant(poses[0]);
        system.setConstant(poses[1]);
    }

    // Largest absolute difference of a single coordinate, not a Euclidean distance.
    double maxPointError() const {
        double e = 0;
        for (size_t j = 0; j < points.size(); ++j) {
            for (int i = 0; i < 3; ++i) e = std::max(e, double(std::fabs(points[j].getItem(i) - truePoints[j].getItem(i))));
        }
        return e;
    }
    double maxPoseError() const {
        double e = 0;
        for (size_t k = 0; k < poses.size(); ++k) {
            for (int i = 0; i < 3; ++i) {
                e = std::max(e, double(std::fabs(poses[k].translation().getItem(i) - truePoses[k].translation().getItem(i))));
                for (int c = 0; c < 3; ++c) {
                    e = std::max(e, double(std::fabs(poses[k].rotation().getItem(i, c) -
                                                     truePoses[k].rotation().getItem(i, c))));
                }
            }
        }
        return e;
    }
};

// Compares bytes rather than values, so even 0 and -0 count as different. The loops run over the
// sizes of a; b must hold at least as many poses and points.
bool sameState(const Scene& a, const Scene& b) {
    for (size_t k = 0; k < a.poses.size(); ++k) {
        if (std::memcmp(&a.poses[k], &b.poses[k], sizeof(SE3<float>)) != 0) return false;
    }
    for (size_t j = 0; j < a.points.size(); ++j) {
        if (std::memcmp(&a.points[j], &b.points[j], sizeof(Vector<float, 3>)) != 0) return false;
    }
    return true;
}

// Solves the scene in place with the chosen linear solver. A maxIterations of 1 lets a test
// examine a single step before differences can build up over iterations.
template <template <class, class> class LINEAR>
typename Solver<float>::Result solveScene(Scene& scene, bool analytic, size_t maxIterations = 50,
                                          Vector<float, -1>* step = nullptr) {
    // Declared before the system, which receives its address, so that it is destroyed after it.
    TukeyWeight<float> weight;
    System<float> system;
    if (analytic) {
        scene.addAnalytic(system, weight);
    } else {
        scene.addAD(system, weight);
    }
    LMSolver<float, LINEAR> solver;
    solver.verbose = false;
    solver.maxIterations = maxIterations;
    const typename Solver<float>::Result res = solver.solve(system);
    // The solver is local, so its step vector has to be copied out before returning.
    if (step) *step = solver.x;
    return res;
}

}  // namespace

TEST(BundleAdjustmentTest, NoiseFreeDataConvergesToTheTruth) {
    Scene scene(4, 24, 1u);
    const Solver<float>::Result res = solveScene<SparseLinearSolverMT>(scene, false);
    // Shows that the start was really perturbed; otherwise the checks below could pass without any
    // optimisation.
    EXPECT_GT(res.initialError, 1e-3f);
    EXPECT_LT(res.error, 1e-8f);
    EXPECT_LT(scene.maxPointError(), 1e-4);
    EXPECT_LT(scene.maxPoseError(), 1e-4);
}

TEST(BundleAdjustmentTest, SerialAndMultithreadedSparseSolversAgreeBitForBit) {
    Scene serial(4, 24, 2u), parallel(4, 24, 2u);
    Vector<float, -1> serialStep, parallelStep;
    solveScene<SparseLinearSolver>(serial, false, 1, &serialStep);
    solveScene<SparseLinearSolverMT>(parallel, false, 1, &parallelStep);
    ASSERT_EQ(serialStep.size(), parallelStep.size());
    // An empty step would let the loop below pass without comparing anything.
    ASSERT_GT(serialStep.size(), 0u);
    for (size_t i = 0; i < serialStep.size(); ++i) ASSERT_EQ(serialStep.getItem(i), parallelStep.getItem(i)) << i;
    EXPECT_TRUE(sameState(serial, parallel));

    // Fresh scenes, since the solves above have already changed the first pair.
    Scene serialFull(4, 24, 3u), parallelFull(4, 24, 3u);
    const Solver<float>::Result a = solveScene<SparseLinearSolver>(serialFull, false);
    const Solver<float>::Result b = solveScene<SparseLinearSolverMT>(parallelFull, false);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.inversions, b.inversions);
    EXPECT_TRUE(sameState(serialFull, parallelFull));
}

TEST(BundleAdjustmentTest, DenseSolverGivesTheSameStepToRounding) {
    Scene sparse(3, 12, 4u), dense(3, 12, 4u);
    Vector<float, -1> sparseStep, denseStep;
    solveScene<SparseLinearSolver>(sparse, false, 1, &sparseStep);
    solveScene<DenseLinearSolver>(dense, false, 1, &denseStep);
    ASSERT_EQ(sparseStep.size(), denseStep.size());
    float largest = 0;
    for (size_t i = 0; i < sparseStep.size(); ++i) largest = std::max(largest, std::fabs(sparseStep.getItem(i)));
    // The tolerance below scales with the largest step component, so a vanishing step would make
    // the comparison meaningless. A largest component of 0.03 allows a difference of 6e-6.
    ASSERT_GT(largest, 1e-3f);
    for (size_t i = 0; i < sparseStep.size(); ++i) {
        EXPECT_NEAR(sparseStep.getItem(i), denseStep.getItem(i), 2e-4f * largest) << i;
    }
    Scene denseFull(3, 12, 5u);
    const Solver<float>::Result res = solveScene<DenseLinearSolver>(denseFull, false);
    EXPECT_LT(res.error, 1e-8f);
    EXPECT_LT(denseFull.maxPointError(), 1e-4);
}

TEST(BundleAdjustmentTest, AnalyticProjectionsOnTwoThreadsMatchOneThreadBitForBit) {
    Scene serial(4, 24, 6u), parallel(4, 24, 6u), automatic(4, 24, 6u);
    const Solver<float>::Result a = solveScene<SparseLinearSolver>(serial, true);
    const Solver<float>::Result b = solveScene<SparseLinearSolverMT>(parallel, true);
    EXPECT_EQ(a.error, b.error);
    EXPECT_TRUE(sameState(serial, parallel));
    EXPECT_LT(b.error, 1e-8f);
    EXPECT_LT(parallel.maxPointError(), 1e-4);
    EXPECT_LT(parallel.maxPoseError(), 1e-4);
    // The automatic derivatives reach the same solution.
    solveScene<SparseLinearSolver>(automatic, false);
    // Compared with a tolerance, not bit for bit, because the two ways of forming derivatives
    // round differently.
    for (size_t j = 0; j < automatic.points.size(); ++j) {
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(automatic.points[j].getItem(i), parallel.points[j].getItem(i), 1e-4);
    }
}
