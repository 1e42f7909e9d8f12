// A source map built by the test itself: keyframes placed in the world, map
// points and observations recorded on both sides as the mapper records them.
#ifndef SLAM_TESTS_SOURCEMAPTESTSUPPORT_H
#define SLAM_TESTS_SOURCEMAPTESTSUPPORT_H

#include "SlamMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Math/Vector.h"

#include <cstdint>

namespace SlamMapTest {

// A 640 x 480 pinhole camera without distortion.
inline SLAM::Camera pinholeCamera() {
    SLAM::Camera camera;
    camera.set(SLAM::Camera::Vec2(640.0f, 480.0f), SLAM::Camera::Vec2(500.0f, 500.0f),
               SLAM::Camera::Vec2(320.0f, 240.0f), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    return camera;
}

// The built-in defaults, without their start-up notes in the test's output.
inline void defaultConfig(SLAM::Config_Vesko& config) {
    VkTest::LogCapture quiet;
    SLAM::ConfigDefault().set(config);
}

// Builds content into a source map that someone else owns.
class SourceMapEditor {
public:
    explicit SourceMapEditor(SLAM::SourceMap* sourceMap) : map(sourceMap) {}

    // A stored keyframe; primaries carry the primary-camera flag.
    SLAM::SourceKeyframe* addKeyframe(uint16_t uid, const SLAM::Pose& worldToCamera = SLAM::Pose(),
                                      bool primary = true, uint32_t cameraIndex = 0) {
        SLAM::ImagePyramid pyramid;
        AR::Common::ImageConstPtrVector none;
        SLAM::SourceKeyframe::Ptr keyframe =
            SLAM::SourceKeyframe::create(pyramid, none, map->getCamera(static_cast<int>(cameraIndex)), cameraIndex,
                                         worldToCamera, SLAM::IMUPreintegrator::Ptr(), keyframeUid(uid));
        if (primary) keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
        map->getKeyframeSet().addKeyframe(keyframe);
        return keyframe.get();
    }

    // A keyframe at `centre` looking along +z.
    SLAM::SourceKeyframe* addKeyframeAt(uint16_t uid, const AR::Math::Vec3F& centre, bool primary = true) {
        return addKeyframe(uid, poseOfCamera(centre, AR::Math::IdentityMatrix(3)), primary);
    }

    SLAM::SourceMapPoint* addPoint(const AR::Math::Vec3F& position, int creationFrameIndex = 0) {
        SLAM::SourceMapPoint::Ptr point = map->getMapPointSet().createMapPoint(creationFrameIndex, -1, false, true);
        point->setPosition(position);
        map->getMapPointSet().addMapPoint(point);
        return point.get();
    }

    // Recorded in the point, then in the keyframe, with the same inlier flag.
    SLAM::ObservationId observe(SLAM::SourceMapPoint* point, SLAM::SourceKeyframe* keyframe, bool inlier = true,
                                const AR::Math::Vec2F& posPix = AR::Math::Vec2F(1.0f, 2.0f)) {
        const SLAM::ObservationId obs = point->addObservation(keyframe, posPix, AR::Math::Vec2F(0.25f, -0.5f), 0.2f);
        keyframe->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), obs, true));
        if (!inlier) map->makeObservationOutlier(point->getId(), obs, keyframe->getId());
        return obs;
    }

    // A stereo group: the secondaries recorded under the primary.
    void group(SLAM::SourceKeyframe* primary, SLAM::SourceKeyframe* secondary) {
        SLAM::KeyframeIdStereoVector secondaries;
        secondaries.push_back(secondary->getId());
        map->addStereoKeyframeGroup(primary->getId(), secondaries);
    }

    SLAM::SourceMap* map;
};

// A source map of the test's own on the built-in configuration, with two
// pinhole cameras.
class SourceMapFixture : public SourceMapEditor {
public:
    SourceMapFixture() : SourceMapEditor(nullptr) {
        defaultConfig(config);
        map = SLAM::SourceMap::create(config, nullptr);
        map->getCameras().push_back(pinholeCamera());
        map->getCameras().push_back(pinholeCamera());
    }
    ~SourceMapFixture() { SLAM::SourceMap::destroy(map); }
    SourceMapFixture(const SourceMapFixture&) = delete;
    SourceMapFixture& operator=(const SourceMapFixture&) = delete;

    SLAM::Config_Vesko config;
};

}  // namespace SlamMapTest

#endif
