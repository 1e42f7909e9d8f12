// The SLAM benchmarks' scene: a camera moving along a corridor of points.
// Keyframe k stands at x = 0.2 k looking along +z; every map point is seen by
// the 5 keyframes around the one that made it, so neighbours share many points.
#ifndef BENCH_SLAMCORRIDORSCENE_H
#define BENCH_SLAMCORRIDORSCENE_H

#include "SLAM/common/Camera.h"
#include "SLAM/map/SourceMap.h"

#include <cstdint>
#include <random>
#include <vector>

namespace bench {

// 640 x 480, focal length 500, no distortion.
inline SLAM::Camera pinholeCamera() {
    SLAM::Camera camera;
    camera.set(SLAM::Camera::Vec2(640.0f, 480.0f), SLAM::Camera::Vec2(500.0f, 500.0f),
               SLAM::Camera::Vec2(320.0f, 240.0f), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    return camera;
}

// A primary keyframe at x = 0.2 uid on the map's first camera.
inline SLAM::SourceKeyframe* addCorridorKeyframe(SLAM::SourceMap& map, uint16_t uid) {
    SLAM::ImagePyramid pyramid;
    AR::Common::ImageConstPtrVector none;
    const SLAM::Pose cameraToWorld(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)),
                                   AR::Math::Vec3F(0.2f * uid, 0, 0));
    SLAM::SourceKeyframe::Ptr keyframe =
        SLAM::SourceKeyframe::create(pyramid, none, map.getCamera(0), 0, cameraToWorld.inverse(),
                                     SLAM::IMUPreintegrator::Ptr(), SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)));
    keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
    map.getKeyframeSet().addKeyframe(keyframe);
    return keyframe.get();
}

// Fills the map (with a camera, without keyframes) with numKeyframes keyframes
// and pointsPerKeyframe points made at each, in keyframe order.
inline void fillCorridor(SLAM::SourceMap& map, int numKeyframes, int pointsPerKeyframe,
                         std::vector<SLAM::SourceKeyframe*>& keyframes, std::vector<SLAM::SourceMapPoint*>& points) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int k = 0; k < numKeyframes; ++k) keyframes.push_back(addCorridorKeyframe(map, uint16_t(k)));
    for (int k = 0; k < numKeyframes; ++k) {
        for (int i = 0; i < pointsPerKeyframe; ++i) {
            SLAM::SourceMapPoint::Ptr point = map.getMapPointSet().createMapPoint(k, -1, false, true);
            point->setPosition(
                AR::Math::Vec3F(0.2f * k + unit(random) - 0.5f, unit(random) - 0.5f, 3 + 2 * unit(random)));
            map.getMapPointSet().addMapPoint(point);
            for (int j = k - 2; j <= k + 2; ++j) {
                if (j < 0 || j >= numKeyframes) continue;
                const SLAM::ObservationId obs = point->addObservation(
                    keyframes[size_t(j)], AR::Math::Vec2F(640 * unit(random), 480 * unit(random)),
                    AR::Math::Vec2F(unit(random), unit(random)), 0.25f);
                keyframes[size_t(j)]->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), obs, true));
            }
            points.push_back(point.get());
        }
    }
}

}  // namespace bench

#endif
