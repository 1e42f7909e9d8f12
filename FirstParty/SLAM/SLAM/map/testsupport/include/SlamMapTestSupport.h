// Small fixtures of the map-core tests: keyframes placed in the world and grey
// or depth images made on the spot.
#ifndef SLAM_TESTS_SLAMMAPTESTSUPPORT_H
#define SLAM_TESTS_SLAMMAPTESTSUPPORT_H

#include "SLAM/common/Camera.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"

#include "AR/Common/Image.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <cstring>

namespace SlamMapTest {

inline const SLAM::Camera& camera() {
    static const SLAM::Camera rigCamera;
    return rigCamera;
}

inline SLAM::KeyframeId keyframeUid(uint16_t uid) { return SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)); }
inline SLAM::MapPointId pointUid(uint32_t uid) { return SLAM::MapPointId(SLAM::MapPointId::UniqueId(uid)); }

// The world-to-camera pose of a camera at `centre` whose axes are the columns
// of `cameraToWorld`.
inline SLAM::Pose poseOfCamera(const AR::Math::Vec3F& centre, const AR::Math::Matrix33F& cameraToWorld) {
    return SLAM::Pose(cameraToWorld, centre).inverse();
}

// A camera at `centre` looking along `forward` (its z axis), with `up` roughly
// along -y of the image.
inline SLAM::Pose cameraLookingAt(const AR::Math::Vec3F& centre, const AR::Math::Vec3F& target) {
    AR::Math::Vec3F z = target - centre;
    z = z / AR::Math::length(z);
    AR::Math::Vec3F helper(0.0f, 1.0f, 0.0f);
    if (std::abs(AR::Math::dot(helper, z)) > 0.9f) helper = AR::Math::Vec3F(1.0f, 0.0f, 0.0f);
    AR::Math::Vec3F x = AR::Math::cross(helper, z);
    x = x / AR::Math::length(x);
    const AR::Math::Vec3F y = AR::Math::cross(z, x);
    const AR::Math::Matrix33F R(x.getItem(0), y.getItem(0), z.getItem(0), x.getItem(1), y.getItem(1), z.getItem(1),
                                x.getItem(2), y.getItem(2), z.getItem(2));
    return poseOfCamera(centre, R);
}

inline SLAM::SourceKeyframe::Ptr makeKeyframe(uint16_t uid, const SLAM::Pose& worldToCamera = SLAM::Pose()) {
    SLAM::ImagePyramid pyramid;
    AR::Common::ImageConstPtrVector none;
    return SLAM::SourceKeyframe::create(pyramid, none, camera(), 0, worldToCamera, SLAM::IMUPreintegrator::Ptr(),
                                        keyframeUid(uid));
}

// The normalised image-plane position of a world point seen by the keyframe.
inline AR::Math::Vec2F project(const SLAM::SourceKeyframe& keyframe, const AR::Math::Vec3F& world) {
    const AR::Math::Vec3F c = keyframe.getPose() * world;
    return AR::Math::Vec2F(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2));
}

// A pyramid of the given level count (halved, not blurred) over a copy of image.
inline void pyramidOf(const AR::CV::Image8& image, uint32_t levels, SLAM::ImagePyramid& pyramid) {
    pyramid.setNumLevels(levels);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
}

// An 8-bit image whose pixel (x, y) is x + 3 y + seed.
inline AR::Common::SmartPtr<AR::Common::Image> greyImage(int width, int height, int seed) {
    AR::Common::SmartPtr<AR::Common::Image> image(AR::Common::Image::create(
        AR::Common::Image::Size(width, height), AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image->getPixels()[y * image->getStride() + x] = uint8_t(x + 3 * y + seed);
    }
    return image;
}

// A 16-bit image holding `value` in every pixel.
inline AR::Common::SmartPtr<AR::Common::Image> ushortImage(int width, int height, uint16_t value,
                                                           AR::Common::PIXEL_FORMAT format) {
    AR::Common::SmartPtr<AR::Common::Image> image(
        AR::Common::Image::create(AR::Common::Image::Size(width, height), format, AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::memcpy(image->getPixels() + y * image->getStride() + 2 * x, &value, sizeof(value));
        }
    }
    return image;
}

}  // namespace SlamMapTest

#endif
