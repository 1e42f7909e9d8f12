// Out-of-state features over the sliding window, per frame: the ranking of 100
// candidates with a Gauss-Newton depth for every one of them (one and two
// cameras, 8 clones), and one sliding-window update of a stereo feature seen at
// the 7 older clones in both cameras (14 observations, 28 rows) on a full
// 148-entry state (every calibration block, 8 clones, 20 in-state features).
// Heap allocations after a warm-up call are counted per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "AR/Math/SO3.h"
#include "AllocationCount.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/common/KPI.h"
#include "VIO/features/Observation.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/SlidingWindowManager.h"
#include "VIO/filter/StateManager.h"

namespace {

using VIO::M2x2;
using VIO::M3x3;
using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

// Index kClones - 1 is used as the newest clone. addFeature writes one trajectory row per clone,
// so this must not exceed OutStateFeature::MAX_TRAJECTORY_LENGTH.
const int kClones = 8;

// Takes a rotation vector in radians through the exponential map: rot(0.03, -0.02, 0.05) turns by
// the vector's length, about 0.062 rad or 3.5 degrees.
M3x3 rot(float x, float y, float z) { return M3x3(AR::Math::SO3<float>::exp(V3(x, y, z))); }

// A filter with 8 clones along a gentle path and a one- or two-camera rig.
struct Scene {
    // The order matters: the reset comes before the clones and features are appended, and poses
    // and covariance are written last, once the state has its final size, so that they replace
    // whatever the appends put there.
    Scene(int numCameras, bool fullState) {
        params.Autocal.setAll(fullState);
        params.Features.maxInStateMeasure = 100;
        manager.reset(new VIO::StateManager());
        ekf.reset(new VIO::EkfManager(*manager));
        ekf->setParameters(&params, nullptr);
        manager->resetStateAndCovariance(SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
        VIO::SlidingWindowManager window(*manager);
        for (int i = 0; i < kClones; ++i) window.appendIMUState();
        for (int j = 0; fullState && j < VIO::MAX_INSTATE_FEAT; ++j) {
            manager->appendNewFeature(V3(0.1f * float(j), -0.05f, 2.0f), 0.2f, M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
        }
        VIO::State& s = state();
        s.getNavStates().Ombc = rot(0.03f, -0.02f, 0.05f);
        s.getNavStates().Tbc = V3(0.02f, -0.01f, 0.03f);
        for (int i = 0; i < kClones; ++i) {
            const float t = float(i);
            // Spreads the clones so that a feature has parallax for its depth: clone 0 stays at
            // the origin, clone 7 sits at (0.35, 0.105, -0.07).
            s.getSlidingWindowItem(i).Rsb = rot(0.01f * t, -0.015f * t, 0.02f * t);
            s.getSlidingWindowItem(i).Tsb = V3(0.05f * t, 0.015f * t, -0.01f * t);
        }
        VIO::Mnxn& P = s.getCovariance();
        for (int i = 0; i < s.getSize(); ++i) {
            // Equal small correlations keep the matrix positive definite: it is 9.9e-5 times the
            // identity plus 1e-6 times a matrix of ones, so for 148 entries the eigenvalues are
            // 9.9e-5 and 2.47e-4.
            for (int j = 0; j < s.getSize(); ++j) P[size_t(i)][j] = i == j ? 1e-4f : 1e-6f;
        }
        cameras.push_back(VIO::FullCamera::makeEmptyInitCameraForTesting());
        if (numCameras > 1) {
            cameras.push_back(VIO::FullCamera(cameras[0].getIntrinsics(),
                                              SE3Pose(rot(0.01f, 0.02f, -0.01f), V3(-0.1f, 0.0f, 0.0f)), 1));
        }
        featureManager.reset(new VIO::OutStateFeatureManager(*manager));
        featureManager->mParameters = &params;
    }
    // The scene owns the features that addFeature allocates. The list is cleared after the deletes
    // because the feature manager is destroyed later and must not be left with dangling pointers.
    ~Scene() {
        for (VIO::OutStateFeature* f : featureManager->mOutStateFeatures) delete f;
        featureManager->mOutStateFeatures.clear();
    }

    // Gives write access to the manager's own state, not to a copy, so references taken earlier
    // see each change made through it.
    VIO::State& state() { return const_cast<VIO::State&>(manager->getState()); }
    // The view points into the vector's storage; cameras must not grow while a view is in use.
    VIO::CameraView view() { return VIO::CameraView(cameras.data(), uint32_t(cameras.size())); }

    // Chains clone pose and body-to-camera pose, moves X into camera c and divides by depth. The
    // result is in normalised image coordinates, not pixels, and X must not have zero depth in
    // that camera.
    V2 project(const V3& X, int i, int c) {
        const VIO::State& s = state();
        const VIO::SlidingWindowItem& item = s.getSlidingWindowItem(i);
        const SE3Pose camToWorld = SE3Pose(item.Rsb, item.Tsb) * SE3Pose(s.getNavStates().Ombc, s.getNavStates().Tbc);
        const V3 p = cameras[size_t(c)].getCamReferenceToLocal() * (camToWorld.inverse() * X);
        return V2(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2));
    }

    // A feature seen at every clone in every camera, with a little noise.
    void addFeature(const V3& X, int id) {
        VIO::OutStateFeature* f = new VIO::OutStateFeature();
        VIO::PointWithCov m(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0));
        m.cam = project(X, 0, 0);
        m.pix = V2(50.0f, 50.0f);
        m.cov = M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
        // The qualified call runs the base class's init even if OutStateFeature declares its own;
        // the trajectory fields are then filled by hand below.
        f->FeatureBase::init(m, X, id, 100u, uint32_t(cameras.size()), VIO::Observation(), SE3Pose(), SE3Pose());
        f->mMeasTrajectory.resize(uint32_t(cameras.size()));
        f->mMeasCovTrajectory.resize(uint32_t(cameras.size()));
        const float inf = std::numeric_limits<float>::infinity();
        // Each row starts with infinite variance, meaning no information, and the loop over the
        // clones then gives the first kClones rows a finite one. Rows beyond the window stay
        // without weight.
        for (uint32_t c = 0; c < cameras.size(); ++c) {
            for (uint32_t r = 0; r < VIO::OutStateFeature::MAX_TRAJECTORY_LENGTH; ++r) {
                f->mMeasCovTrajectory[c][r] = M2x2(inf, 0.0f, 0.0f, inf);
            }
            for (int r = 0; r < kClones; ++r) {
                const V2 z = project(X, r, int(c));
                // Repeatable noise in steps of 0.001 from -0.002 to 0.002, well inside the 0.01
                // standard deviation of the covariance. For id 2, clone 0 gets 0 and clone 1 gets
                // (7 + 2) % 5 - 2 = 2, so 0.002. A negative id would leave this range.
                const float n = 0.001f * float((r * 7 + id) % 5 - 2);
                f->mMeasTrajectory[c].getItem(uint32_t(r), 0) = z.getItem(0) + n;
                f->mMeasTrajectory[c].getItem(uint32_t(r), 1) = z.getItem(1) - n;
                f->mMeasCovTrajectory[c][uint32_t(r)] = M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
            }
        }
        f->mTrajectoryLength = kClones;
        f->mDelayLineFull = true;
        f->mDepthVariance = 0.04f;
        featureManager->mOutStateFeatures.push_back(f);
    }

    // 100 points in front of the newest clone's camera, depths 1.5 to 4.5.
    void addHundred() {
        const VIO::State& s = state();
        const VIO::SlidingWindowItem& newest = s.getSlidingWindowItem(kClones - 1);
        const SE3Pose camToWorld =
            SE3Pose(newest.Rsb, newest.Tsb) * SE3Pose(s.getNavStates().Ombc, s.getNavStates().Tbc);
        for (int k = 0; k < 100; ++k) {
            const float d = 1.5f + 0.03f * float(k);
            // Ten columns by ten rows of viewing directions, scaled by depth; k / 10 is meant as
            // integer division. For k = 37, d is 2.61 and the slopes are 0.10 and -0.06, giving
            // (0.261, -0.157, 2.61).
            const V3 p(d * (0.04f * float(k % 10) - 0.18f), d * (0.04f * float(k / 10) - 0.18f), d);
            addFeature(camToWorld * p, 2 + 2 * k);
        }
    }

    // Declared first so that it is destroyed last: the feature manager holds a pointer to it. The
    // state manager likewise precedes the two objects built on it.
    VIO::SensorFusionParameters params;
    std::unique_ptr<VIO::StateManager> manager;
    std::unique_ptr<VIO::EkfManager> ekf;
    std::vector<VIO::FullCamera> cameras;
    std::unique_ptr<VIO::OutStateFeatureManager> featureManager;
};

// Argument: cameras.
void BM_RankWithGaussNewton(benchmark::State& state) {
    Scene scene(int(state.range(0)), false);
    scene.addHundred();
    VIO::KPI::Stats stats;
    int selected = scene.featureManager->rankOutStateFeatures(0, 1, stats, scene.view(), 20);
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        selected = scene.featureManager->rankOutStateFeatures(0, 1, stats, scene.view(), 20);
        benchmark::DoNotOptimize(selected);
    }
    bench::reportAllocations(state, before);
    state.counters["refined"] = double(scene.featureManager->mNumGNRefinements);
    state.counters["selected"] = double(selected);
    // An inverted rate: elapsed time divided by 100 candidates times the iterations, so the time
    // for one candidate.
    state.counters["per candidate us"] = benchmark::Counter(100.0 * double(state.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RankWithGaussNewton)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_SlidingWindowUpdate(benchmark::State& state) {
    Scene scene(2, true);
    const VIO::State& s = scene.state();
    const VIO::SlidingWindowItem& newest = s.getSlidingWindowItem(kClones - 1);
    const SE3Pose camToWorld = SE3Pose(newest.Rsb, newest.Tsb) * SE3Pose(s.getNavStates().Ombc, s.getNavStates().Tbc);
    scene.addFeature(camToWorld * V3(0.2f, -0.1f, 2.5f), 2);
    VIO::KPI::Stats stats;
    // Ranking also fills mSelectedFeatures, so anything but one selected feature has to stop here,
    // before element 0 is read.
    if (scene.featureManager->rankOutStateFeatures(0, 1, stats, scene.view(), 20) != 1) {
        state.SkipWithError("the feature was not selected");
        return;
    }
    const VIO::FeatWeightsOS& selected = scene.featureManager->mSelectedFeatures[0];
    // Taken before the first update, since each update changes the state and would otherwise hand
    // the next iteration a different problem.
    const std::unique_ptr<VIO::State> saved(new VIO::State(s));
    scene.featureManager->slidingWindowUpdate(*scene.ekf, selected, -1, 2.5f, scene.view());
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        state.PauseTiming();
        // Assigns into the existing object, so s and the managers keep referring to the same
        // state. The feature's update count is reset with it, which makes each iteration start
        // alike.
        scene.state() = *saved;
        scene.featureManager->mOutStateFeatures[0]->mNumSlidingWindowUpdates = 0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            scene.featureManager->slidingWindowUpdate(*scene.ekf, selected, -1, 2.5f, scene.view()));
    }
    bench::reportAllocations(state, before);
    state.counters["state"] = double(s.getSize());
    state.counters["rows"] = double(scene.featureManager->mMeasurement.dimension());
}
BENCHMARK(BM_SlidingWindowUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
