// Test and benchmark support of the loop-closing geometry: observations that
// only the map graph reads, a pose comparison, and a ring of keyframes whose
// odometry drifts by a constant bias at every step, with the loop's true
// relative pose.
#ifndef SLAM_LOOPCLOSING_TESTSUPPORT_SCENE_H
#define SLAM_LOOPCLOSING_TESTSUPPORT_SCENE_H

#include "MapOptimizerScene.h"

#include "SLAM/Mapper/LoopClosing/Point.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace LoopClosingTest {

using MapOptimizerTest::Scene;
using MapOptimizerTest::vec;

// An observation with no geometry behind it: the map graph counts shared
// observations only.
inline void observeShared(SLAM::SourceMapPoint* p, SLAM::SourceKeyframe* kf) {
    const SLAM::ObservationId obs = p->addObservation(kf, AR::Math::Vec2F(1.0f, 1.0f), AR::Math::Vec2F(0.0f, 0.0f), 0.2f);
    kf->addObservation(SLAM::SourceKeyframe::Observation(p->getId(), obs, true));
}

// n points seen by every listed keyframe, placed where no camera centre is.
inline void share(Scene& scene, int n, const std::vector<SLAM::SourceKeyframe*>& kfs) {
    for (int i = 0; i < n; ++i) {
        SLAM::SourceMapPoint* p = scene.addPoint(vec(0.0f, 3.0f, 0.0f));
        for (SLAM::SourceKeyframe* kf : kfs) observeShared(p, kf);
    }
}

// The largest difference of two poses' twelve numbers.
inline double poseDistance(const SLAM::Pose& a, const SLAM::Pose& b) {
    double d = 0.0;
    for (int r = 0; r < 3; ++r) {
        d = std::max(d, std::fabs(double(a.translation().getItem(r) - b.translation().getItem(r))));
        for (int c = 0; c < 3; ++c)
            d = std::max(d, std::fabs(double(a.rotation().getItem(r, c) - b.rotation().getItem(r, c))));
    }
    return d;
}

// n cameras on a circle of radius 5 looking outwards; each relative motion is
// multiplied by `bias`, so the stored poses drift away from the truth.
// Neighbours share 20 points, second neighbours 5.
struct DriftedRing {
    DriftedRing(int n, const SLAM::Pose& bias) {
        const float step = 2.0f * float(M_PI) / float(n);
        for (int i = 0; i < n; ++i) {
            const float a = step * float(i);
            truth.push_back(MapOptimizerTest::poseOfCamera(vec(5.0f * std::sin(a), 0.0f, 5.0f * std::cos(a)),
                                                           AR::Math::SO3<float>::exp(vec(0.0f, a, 0.0f))));
        }
        drifted.push_back(truth[0]);
        for (int i = 1; i < n; ++i) drifted.push_back(bias * truth[i] * truth[i - 1].inverse() * drifted[i - 1]);
        for (int i = 0; i < n; ++i) kf.push_back(scene.addKeyframe(uint16_t(i), drifted[i]));
        for (int i = 0; i + 1 < n; ++i) share(scene, 20, {kf[i], kf[i + 1]});
        for (int i = 0; i + 2 < n; ++i) share(scene, 5, {kf[i], kf[i + 2]});
        loop = truth[n - 1] * truth[0].inverse();
    }
    void restore() {
        for (size_t i = 0; i < kf.size(); ++i) kf[i]->setPose(drifted[i]);
    }

    Scene scene;
    std::vector<SLAM::SourceKeyframe*> kf;
    std::vector<SLAM::Pose> truth;
    std::vector<SLAM::Pose> drifted;
    // truth[n - 1] * truth[0]^-1: the loop edge from the last keyframe to the first.
    SLAM::Pose loop;
};

// n map points uniform in the cube (-0.99, 0.99)^3, ids 0 .. n - 1.
inline std::vector<SLAM::Mapper::Point> pointCloud(size_t n, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.99f, 0.99f);
    std::vector<SLAM::Mapper::Point> points(n);
    for (size_t i = 0; i < n; ++i) points[i] = SLAM::Mapper::Point{AR::Math::Vec3F(u(rng), u(rng), u(rng)), uint32_t(i)};
    return points;
}

}  // namespace LoopClosingTest

#endif
