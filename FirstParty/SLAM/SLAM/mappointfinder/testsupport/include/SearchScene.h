// Test support: map points on a textured plane seen by keyframes of a source
// map, and new views to search them in. The plane is z = 2 m in the world with
// 8 mm texels; cameras look along +z from near the origin. The keyframes hold
// four-level pyramids of their rendered images; the tracker-side copy of the
// map is made by the map copier. Shared by the map-point finder's tests and
// benchmarks.
#ifndef SLAM_TESTS_SUPPORT_SEARCHSCENE_H
#define SLAM_TESTS_SUPPORT_SEARCHSCENE_H

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/CV/Image/Image.h"
#include "AR/Common/Image.h"
#include "AR/Common/PixelFormat.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace VIOTest {
class TexturedPlane;
}

namespace SlamSearchTest {

// A pinhole camera (no distortion) of the given size with focal length f and
// the principal point at the image centre.
SLAM::Camera pinholeCamera(int width, int height, float f);

// The world-to-camera pose of a camera at centre turned by the rotation
// (camera to world) of the small angles (radians) about x, y and z.
SLAM::Pose poseAt(const AR::Math::Vec3F& centre, float ax, float ay, float az);

class SearchScene {
public:
    // texelSize: of the plane's texture in metres (its finest detail is 4 texels).
    // With an external map (made with another configuration, without cameras,
    // kept by its owner) the scene builds into that map.
    explicit SearchScene(const SLAM::Camera& camera, float texelSize = 0.008f, SLAM::SourceMap* external = nullptr);
    ~SearchScene();
    SearchScene(const SearchScene&) = delete;
    SearchScene& operator=(const SearchScene&) = delete;

    static const float PLANE_Z;

    // The camera's image of the plane at the world-to-camera pose.
    void render(const SLAM::Pose& pose, AR::CV::Image8& image) const;
    // The same through another camera.
    void render(const SLAM::Camera& through, const SLAM::Pose& pose, AR::CV::Image8& image) const;
    // The same as a pyramid of the given level count (halved, not blurred); the
    // levels are images of the pyramid.
    void renderPyramid(const SLAM::Pose& pose, uint32_t levels, SLAM::ImagePyramid& pyramid,
                       AR::CV::Image8& image) const;
    void renderPyramid(const SLAM::Camera& through, const SLAM::Pose& pose, uint32_t levels,
                       SLAM::ImagePyramid& pyramid, AR::CV::Image8& image) const;

    // A primary keyframe of the source map at the pose with a pyramid of the
    // given level count.
    SLAM::SourceKeyframe* addKeyframe(uint16_t uid, const SLAM::Pose& pose, uint32_t levels = 4);
    // The same seen through the map's camera of that index (a camera the test
    // added), and without the primary-camera flag for a stereo group's secondary.
    SLAM::SourceKeyframe* addKeyframe(uint16_t uid, const SLAM::Pose& pose, uint32_t levels, uint32_t cameraIndex,
                                      bool primary);
    // The same keyframe for another map, not added to it: rigCamera is that
    // map's camera, which outlives the keyframe.
    SLAM::SourceKeyframe::Ptr makeKeyframe(uint16_t uid, const SLAM::Pose& pose, const SLAM::Camera& rigCamera,
                                           uint32_t levels = 4) const;
    // The plane's camera-frame depth at the pixel centres of a width x 3/4 width
    // image (the camera scaled to it), as FORMAT_DEPTH_FLOAT metres or
    // FORMAT_DEPTH_USHORT millimetres (rounded).
    AR::Common::SmartPtr<AR::Common::Image> renderDepth(const SLAM::Pose& pose, int width,
                                                        AR::Common::PIXEL_FORMAT format) const;
    // The plane point seen through pixel of the camera at pose.
    AR::Math::Vec3F planePoint(const SLAM::Pose& pose, const AR::Math::Vec2F& pixel) const;
    // A map point at P with the given normal (settled), observed by each keyframe at
    // its true pinhole projection through the keyframe's own camera.
    SLAM::SourceMapPoint* addPoint(const AR::Math::Vec3F& P, const AR::Math::Vec3F& normal,
                                   const std::vector<SLAM::SourceKeyframe*>& keyframes);
    // An observation at a given pixel (need not be the projection).
    void observe(SLAM::SourceMapPoint* point, SLAM::SourceKeyframe* keyframe, const AR::Math::Vec2F& pixel);
    // The pinhole pixel of P at pose.
    AR::Math::Vec2F project(const SLAM::Pose& pose, const AR::Math::Vec3F& P) const;
    static AR::Math::Vec2F project(const SLAM::Camera& through, const SLAM::Pose& pose, const AR::Math::Vec3F& P);

    // Refreshes the tracker-side copy of the whole map.
    void copyMap();
    const SLAM::MapPoint* trackerPoint(const SLAM::SourceMapPoint* point) const;

    SLAM::Config_Vesko config;
    SLAM::Camera camera;
    SLAM::SourceMap* map;
    SLAM::Map copy;

private:
    SLAM::SourceKeyframe::Ptr makeKeyframe(uint16_t uid, const SLAM::Pose& pose, const SLAM::Camera& through,
                                           const SLAM::Camera& rigCamera, uint32_t cameraIndex, uint32_t levels,
                                           bool primary) const;
    std::unique_ptr<VIOTest::TexturedPlane> plane;
    bool ownsMap;
};

}  // namespace SlamSearchTest

#endif
