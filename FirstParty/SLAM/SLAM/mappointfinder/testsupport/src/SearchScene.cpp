/*
 * Builds a synthetic scene whose true geometry is known: a textured plane is rendered through
 * pinhole cameras, the images become keyframes of a source map, and map points get observations
 * computed by projection instead of by matching. The parts depend on each other in order:
 * keyframes name a camera of the map by index, and points are observed in existing keyframes.
 * copyMap() then carries the source map over to the tracker-side copy, the only place
 * trackerPoint() looks, so it has to run after the points are added.
 */
#include "SearchScene.h"

#include "VIO/testscene/TexturedPlane.h"

#include "SLAM/config/ConfigDefault.h"
#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Common/LogFilterNode.h"
#include "AR/Common/Logger.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Math/SO3.h"

#include <cmath>
#include <cstring>

namespace SlamSearchTest {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

// Used for the rendered plane as well as by planePoint(), which keeps images and computed geometry
// in agreement.
const float SearchScene::PLANE_Z = 2.0f;

// The centre is halved in integers: a width of 641 puts the principal point at 320, not 320.5.
SLAM::Camera pinholeCamera(int width, int height, float f) {
    SLAM::Camera camera;
    camera.set(SLAM::Camera::Vec2(float(width), float(height)), SLAM::Camera::Vec2(f, f),
               SLAM::Camera::Vec2(float(width / 2), float(height / 2)), SLAM::Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0),
               false);
    return camera;
}

// Turns about x first, then y, then z. R and centre form the camera-to-world pose, hence the
// inverse: with zero angles and centre (0.1, 0, 0), the world point (0.1, 0, 2) lands at (0, 0, 2)
// in the camera.
SLAM::Pose poseAt(const Vec3F& centre, float ax, float ay, float az) {
    const AR::Math::Matrix33F Rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
    const AR::Math::Matrix33F Ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
    const AR::Math::Matrix33F Rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
    const AR::Math::Matrix33F R = Rz * Ry * Rx;
    return SLAM::Pose(R, centre).inverse();
}

SearchScene::SearchScene(const SLAM::Camera& cam, float texelSize, SLAM::SourceMap* external)
    : camera(cam),
      map(external),
      plane(new VIOTest::TexturedPlane(Vec3F(0.0f, 0.0f, PLANE_Z), Vec3F(1, 0, 0), Vec3F(0, 1, 0), texelSize, 11u,
                                       1024)),
      ownsMap(external == nullptr) {
    // The defaults' start-up notes stay out of the test's output.
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    const int level = logger.getLevel();
    logger.setLevel(AR::Common::Logger::LEVEL_ERROR);
    // Must precede create(), which takes the filled configuration.
    SLAM::ConfigDefault().set(config);
    logger.setLevel(level);
    if (ownsMap) map = SLAM::SourceMap::create(config, nullptr);
    // In a map without cameras this one gets index 0, the index the short addKeyframe() passes.
    map->getCameras().push_back(camera);
}

SearchScene::~SearchScene() {
    // An external map stays with its owner, along with everything the scene added to it.
    if (ownsMap) SLAM::SourceMap::destroy(map);
}

void SearchScene::render(const SLAM::Pose& pose, AR::CV::Image8& image) const { render(camera, pose, image); }

void SearchScene::render(const SLAM::Camera& through, const SLAM::Pose& pose, AR::CV::Image8& image) const {
    plane->render(through, pose, image, AR::Common::TimeStamp());
}

void SearchScene::renderPyramid(const SLAM::Pose& pose, uint32_t levels, SLAM::ImagePyramid& pyramid,
                                AR::CV::Image8& image) const {
    renderPyramid(camera, pose, levels, pyramid, image);
}

void SearchScene::renderPyramid(const SLAM::Camera& through, const SLAM::Pose& pose, uint32_t levels,
                                SLAM::ImagePyramid& pyramid, AR::CV::Image8& image) const {
    render(through, pose, image);
    pyramid.setNumLevels(levels);
    // Set before the image is handed over, so that the levels do not refer to the caller's pixels:
    // makeKeyframe() passes a local image that is gone when the keyframe is used.
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
}

SLAM::SourceKeyframe* SearchScene::addKeyframe(uint16_t uid, const SLAM::Pose& pose, uint32_t levels) {
    return addKeyframe(uid, pose, levels, 0, true);
}

// The camera index must already exist in the map. The returned pointer is not owning; the keyframe
// set holds the reference that keeps the keyframe alive.
SLAM::SourceKeyframe* SearchScene::addKeyframe(uint16_t uid, const SLAM::Pose& pose, uint32_t levels,
                                               uint32_t cameraIndex, bool primary) {
    const SLAM::Camera& through = map->getCamera(int(cameraIndex));
    SLAM::SourceKeyframe::Ptr keyframe = makeKeyframe(uid, pose, through, through, cameraIndex, levels, primary);
    map->getKeyframeSet().addKeyframe(keyframe);
    return keyframe.get();
}

// The image is drawn through the scene's camera but the keyframe records rigCamera, so both need
// the same intrinsics for projections to match the image.
SLAM::SourceKeyframe::Ptr SearchScene::makeKeyframe(uint16_t uid, const SLAM::Pose& pose,
                                                    const SLAM::Camera& rigCamera, uint32_t levels) const {
    return makeKeyframe(uid, pose, camera, rigCamera, 0, levels, true);
}

SLAM::SourceKeyframe::Ptr SearchScene::makeKeyframe(uint16_t uid, const SLAM::Pose& pose,
                                                    const SLAM::Camera& through, const SLAM::Camera& rigCamera,
                                                    uint32_t cameraIndex, uint32_t levels, bool primary) const {
    SLAM::ImagePyramid pyramid;
    AR::CV::Image8 image;
    renderPyramid(through, pose, levels, pyramid, image);
    AR::Common::ImageConstPtrVector none;
    SLAM::SourceKeyframe::Ptr keyframe =
        SLAM::SourceKeyframe::create(pyramid, none, rigCamera, cameraIndex, pose, SLAM::IMUPreintegrator::Ptr(),
                                     SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)));
    if (primary) keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
    return keyframe;
}

AR::Common::SmartPtr<AR::Common::Image> SearchScene::renderDepth(const SLAM::Pose& pose, int width,
                                                                 AR::Common::PIXEL_FORMAT format) const {
    const int height = width * 3 / 4;
    // The width alone sets the scale for both axes, so the rows span the camera's full height only
    // if its image is 4:3. For a 640 x 480 camera and width 160, s is 0.25 and depth pixel 0 maps
    // to 0.5 / 0.25 - 0.5 = 1.5, the middle of camera pixels 0 to 3.
    const float s = float(width) / camera.imageSize.getItem(0);
    AR::Common::SmartPtr<AR::Common::Image> depth(
        AR::Common::Image::create(AR::Math::Vec2I(width, height), format, AR::Common::MEMORY_ALIGNMENT_16));
    const bool millimetres = format == AR::Common::PIXEL_FORMAT_DEPTH_USHORT;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = depth->getPixels() + y * depth->getStride();
        for (int x = 0; x < width; ++x) {
            // The centre of depth pixel (x, y) in the camera's pixels.
            const Vec2F pixel((float(x) + 0.5f) / s - 0.5f, (float(y) + 0.5f) / s - 0.5f);
            // Depth along the optical axis, not the length of the ray: an unturned camera at the
            // origin gets 2 m at every pixel.
            const float z = (pose * planePoint(pose, pixel)).getItem(2);
            if (millimetres) {
                // Adding a half before truncation rounds: 1.9996 m gives 2000. Depths must be
                // positive and below about 65.5 m to fit 16 bits.
                const uint16_t mm = uint16_t(z * 1000.0f + 0.5f);
                std::memcpy(row + 2 * x, &mm, sizeof(mm));
            } else {
                std::memcpy(row + 4 * x, &z, sizeof(z));
            }
        }
    }
    return depth;
}

// Casts the pixel's ray from the camera centre C to the plane; the ray must head towards it. With
// f = 500, principal point (320, 240) and the camera unturned at the origin, pixel (420, 240)
// gives the ray (0.2, 0, 1), scaled by 2 to (0.4, 0, 2).
Vec3F SearchScene::planePoint(const SLAM::Pose& pose, const Vec2F& pixel) const {
    const Vec3F ray((pixel.getItem(0) - camera.principalPoint.getItem(0)) / camera.focalLength.getItem(0),
                    (pixel.getItem(1) - camera.principalPoint.getItem(1)) / camera.focalLength.getItem(1), 1.0f);
    const Vec3F C = -(pose.rotation().T() * pose.translation());
    const Vec3F d = pose.rotation().T() * ray;
    return C + d * ((PLANE_Z - C.getItem(2)) / d.getItem(2));
}

Vec2F SearchScene::project(const SLAM::Pose& pose, const Vec3F& P) const { return project(camera, pose, P); }

// Reverses planePoint() for the same camera: (0.4, 0, 2) gives 500 * 0.4 / 2 + 320 = 420. P must
// lie in front of the camera, and the pixel is not clipped to the image.
Vec2F SearchScene::project(const SLAM::Camera& through, const SLAM::Pose& pose, const Vec3F& P) {
    const Vec3F X = pose * P;
    return Vec2F(through.focalLength.getItem(0) * X.getItem(0) / X.getItem(2) + through.principalPoint.getItem(0),
                 through.focalLength.getItem(1) * X.getItem(1) / X.getItem(2) + through.principalPoint.getItem(1));
}

// Links both ways: the keyframe's entry needs the id that the point's entry returns. The
// normalised position and inverse depth come from the point's true position, so a shifted pixel
// leaves them unchanged.
void SearchScene::observe(SLAM::SourceMapPoint* point, SLAM::SourceKeyframe* keyframe, const Vec2F& pixel) {
    const Vec3F X = keyframe->getPose() * point->getPosition();
    const Vec2F normalised(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2));
    const SLAM::ObservationId id = point->addObservation(keyframe, pixel, normalised, 1.0f / X.getItem(2));
    keyframe->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), id, true));
}

SLAM::SourceMapPoint* SearchScene::addPoint(const Vec3F& P, const Vec3F& normal,
                                            const std::vector<SLAM::SourceKeyframe*>& keyframes) {
    SLAM::SourceMapPoint::Ptr point = map->getMapPointSet().createMapPoint(0, -1, false, true);
    // Set before the observations, since observe() derives their inverse depths from it.
    point->setPosition(P);
    map->getMapPointSet().addMapPoint(point);
    for (SLAM::SourceKeyframe* keyframe : keyframes)
        observe(point.get(), keyframe, project(*keyframe->getIntrinsicCamera(), keyframe->getPose(), P));
    point->setPatchNormal(normal);
    point->setNormalStatus(SLAM::SourceMapPoint::SETTLED_NORMAL);
    return point.get();
}

void SearchScene::copyMap() {
    SLAM::MapCopier copier(config, nullptr);
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    const int level = logger.getLevel();
    logger.setLevel(AR::Common::Logger::LEVEL_ERROR);
    copier.copyAll(*map, copy, "SearchScene");
    logger.setLevel(level);
}

const SLAM::MapPoint* SearchScene::trackerPoint(const SLAM::SourceMapPoint* point) const {
    return copy.getMapPoint(point->getId().uniqueId);
}

}  // namespace SlamSearchTest
