// Test helpers of the sliding-window selection and measurement: a filter (the
// EKF manager on a state manager) with known clone poses and body-camera extrinsics, a one- or two-camera rig,
// true projections of world points, and out-of-state features whose
// trajectories hold those projections.
#ifndef VIO_TESTS_SLIDINGWINDOWSCENE_H
#define VIO_TESTS_SLIDINGWINDOWSCENE_H

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "AR/Math/SO3.h"
#include "FilterTestSupport.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/features/FeatWeightsOS.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/features/Observation.h"
#include "VIO/features/OutStateFeature.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"
#include "VIO/filter/StateManager.h"

namespace SWTest {

using VIO::M2x2;
using VIO::M3x3;
using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

inline M3x3 rot(float x, float y, float z) { return M3x3(AR::Math::SO3<float>::exp(V3(x, y, z))); }

inline M2x2 missingCov() {
    const float inf = std::numeric_limits<float>::infinity();
    return M2x2(inf, 0.0f, 0.0f, inf);
}

struct SceneOptions {
    int clones = 5;
    int cameras = 1;
    bool allCalibration = false;
    // Identity rotations everywhere and clones on a line along x: the
    // projection is then linear in (alpha, beta, rho).
    bool straight = false;
    float spacing = 0.08f;
    int inStateFeatures = 0;
};

class Scene {
public:
    explicit Scene(const SceneOptions& o = SceneOptions()) : options(o) {
        params.Autocal.setAll(o.allCalibration);
        manager = FilterTest::makeStateManager(params);
        // The filter's manager sets the state up anew: before the clones.
        ekf.reset(new VIO::EkfManager(*manager));
        ekf->setParameters(&params, nullptr);
        manager->resetStateAndCovariance(SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
        FilterTest::addClonesAndFeatures(*manager, o.clones, o.inStateFeatures);
        VIO::State& s = state();
        VIO::State::NavigationStates& nav = s.getNavStates();
        nav.Ombc = o.straight ? rot(0.0f, 0.0f, 0.0f) : rot(0.03f, -0.02f, 0.05f);
        nav.Tbc = o.straight ? V3(0.0f, 0.0f, 0.0f) : V3(0.02f, -0.01f, 0.03f);
        nav.Vsb = V3(0.3f, -0.1f, 0.05f);
        for (int i = 0; i < o.clones; ++i) {
            VIO::SlidingWindowItem& item = s.getSlidingWindowItem(i);
            const float t = float(i);
            item.Rsb = o.straight ? rot(0.0f, 0.0f, 0.0f) : rot(0.01f * t, -0.015f * t, 0.02f * t);
            item.Tsb = o.straight ? V3(o.spacing * t, 0.0f, 0.0f)
                                  : V3(o.spacing * t, 0.3f * o.spacing * t, -0.2f * o.spacing * t);
            item.timeStamp = 1000000 + 33000 * i;
        }
        nav.Rsb = s.getSlidingWindowItem(o.clones - 1).Rsb;
        nav.Tsb = s.getSlidingWindowItem(o.clones - 1).Tsb;

        cameras.push_back(VIO::FullCamera::makeEmptyInitCameraForTesting());
        if (o.cameras > 1) {
            const SE3Pose L(o.straight ? rot(0.0f, 0.0f, 0.0f) : rot(0.01f, 0.02f, -0.01f), V3(-0.1f, 0.0f, 0.0f));
            cameras.push_back(VIO::FullCamera(cameras[0].getIntrinsics(), L, 1));
        }
    }

    VIO::State& state() { return const_cast<VIO::State&>(manager->getState()); }
    VIO::CameraView view() { return VIO::CameraView(cameras.data(), uint32_t(cameras.size())); }

    // World to camera c at clone i, from the state's clone pose.
    SE3Pose worldToCamera(int i, int c) {
        const VIO::State& s = state();
        const VIO::SlidingWindowItem& item = s.getSlidingWindowItem(i);
        const SE3Pose bodyToWorld(item.Rsb, item.Tsb);
        const SE3Pose camToBody(s.getNavStates().Ombc, s.getNavStates().Tbc);
        return cameras[size_t(c)].getCamReferenceToLocal() * (bodyToWorld * camToBody).inverse();
    }
    V3 inCamera(const V3& X, int i, int c) { return worldToCamera(i, c) * X; }
    // The point at depth d in the reference camera at clone i, off-centre by (x, y) per unit depth.
    V3 pointAtDepth(int i, float x, float y, float d) { return worldToCamera(i, 0).inverse() * V3(x * d, y * d, d); }
    V2 project(const V3& X, int i, int c) {
        const V3 p = inCamera(X, i, c);
        return V2(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2));
    }
    // (alpha, beta, rho) of X in the reference camera at clone i.
    V3 inverseDepthAt(const V3& X, int i) {
        const V3 p = inCamera(X, i, 0);
        return V3(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2), 1.0f / p.getItem(2));
    }

    // An out-of-state feature of the world point X: rows 0 .. rows - 1 measured
    // at clones firstClone .. firstClone + rows - 1 in every camera (exact
    // projections plus noise[r] on x), tracked now, its delay line full.
    VIO::OutStateFeature* makeFeature(const V3& X, int firstClone, int rows, float sigma = 0.01f,
                                      const std::vector<float>& noise = std::vector<float>()) {
        std::unique_ptr<VIO::OutStateFeature> f(new VIO::OutStateFeature());
        VIO::PointWithCov m(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0));
        m.cam = project(X, firstClone, 0);
        m.pix = V2(50.0f, 50.0f);
        m.cov = M2x2(sigma * sigma, 0.0f, 0.0f, sigma * sigma);
        f->FeatureBase::init(m, X, nextId, 100u, uint32_t(cameras.size()), VIO::Observation(), SE3Pose(), SE3Pose());
        nextId += 2;
        f->mMeasTrajectory.resize(uint32_t(cameras.size()));
        f->mMeasCovTrajectory.resize(uint32_t(cameras.size()));
        for (uint32_t c = 0; c < cameras.size(); ++c) {
            for (uint32_t r = 0; r < VIO::OutStateFeature::MAX_TRAJECTORY_LENGTH; ++r) {
                f->mMeasCovTrajectory[c][r] = missingCov();
            }
            for (int r = 0; r < rows; ++r) {
                const V2 z = project(X, firstClone + r, int(c));
                const float n = size_t(r) < noise.size() ? noise[size_t(r)] : 0.0f;
                f->mMeasTrajectory[c].getItem(uint32_t(r), 0) = z.getItem(0) + n;
                f->mMeasTrajectory[c].getItem(uint32_t(r), 1) = z.getItem(1) - 0.5f * n;
                f->mMeasCovTrajectory[c][uint32_t(r)] = M2x2(sigma * sigma, 0.0f, 0.0f, sigma * sigma);
            }
        }
        f->mTrajectoryLength = uint32_t(rows);
        f->mDelayLineFull = true;
        f->mTriangulationReady = true;
        f->mDepthVariance = 0.04f;
        return f.release();
    }

    SceneOptions options;
    VIO::SensorFusionParameters params;
    std::unique_ptr<VIO::StateManager> manager;
    std::unique_ptr<VIO::EkfManager> ekf;
    std::vector<VIO::FullCamera> cameras;
    int nextId = 2;
};

// A manager on the scene's state; owns the features handed to add().
class ManagerOnScene {
public:
    explicit ManagerOnScene(Scene& scene) : scene(scene), manager(new VIO::OutStateFeatureManager(*scene.manager)) {
        manager->mParameters = &scene.params;
    }
    ~ManagerOnScene() {
        for (VIO::OutStateFeature* f : manager->mOutStateFeatures) delete f;
        manager->mOutStateFeatures.clear();
    }
    VIO::OutStateFeature* add(VIO::OutStateFeature* f) {
        manager->mOutStateFeatures.push_back(f);
        return f;
    }

    Scene& scene;
    std::unique_ptr<VIO::OutStateFeatureManager> manager;
};

}  // namespace SWTest

#endif
