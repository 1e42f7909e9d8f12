// Fixtures of the bridge's tests and benchmarks: the rig's pinhole cameras,
// keyframes with textured image pyramids, map points seen by them at known
// pixels, map copies of source maps, and a bridge configuration tree.
#ifndef VIOMAPPING_TESTSUPPORT_BRIDGESCENE_H
#define VIOMAPPING_TESTSUPPORT_BRIDGESCENE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "AR/CV/Image/Image.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "SLAM/common/Camera.h"
#include "SLAM/map/IMUPreintegrator.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/trackermap/Keyframe.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessor.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/features/IVIOMapping.h"
#include "VIO/features/SLAMMapperData.h"

namespace BridgeTest {

constexpr float kWidth = 640.0f;
constexpr float kHeight = 480.0f;
constexpr float kFocal = 500.0f;
constexpr float kCx = 320.0f;
constexpr float kCy = 240.0f;

// The bridge counts a frame's sightings only while the map's lock is free at
// once. A synchronous mapper has run its start-up and its tasks before a
// command's scheduling returns, so no mapper thread holds that lock after a
// test's edit of the map.
constexpr const char* kSynchronousMapper = "<Vesko><SLAM><Mapper synchronousMode=\"true\"/></SLAM></Vesko>";

inline VIO::IntrinsicCamera pinhole(float width = kWidth, float height = kHeight) {
    VIO::IntrinsicCamera camera;
    camera.set(VIO::IntrinsicCamera::Vec2(width, height), VIO::IntrinsicCamera::Vec2(kFocal, kFocal),
               VIO::IntrinsicCamera::Vec2(kCx, kCy), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

// Camera i sits i * 0.1 m along x from the reference camera.
inline VIO::FullCamera rigCamera(int index) {
    const AR::Math::SE3<float> referenceToLocal(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)),
                                                AR::Math::Vec3F(-0.1f * float(index), 0.0f, 0.0f));
    return VIO::FullCamera(pinhole(), referenceToLocal, index);
}

inline VIO::FullStereoCameraCalibration rig(int numCameras) {
    VIO::FullStereoCameraCalibration cameras;
    for (int i = 0; i < numCameras; ++i) cameras.push_back(rigCamera(i));
    return cameras;
}

// Pixel (x, y) of level 0 is (7 x + 13 y + seed) mod 256.
inline void texturedImage(int width, int height, int seed, AR::CV::Image8& image) {
    image.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
    const int pitch = image.bufferSize().getItem(0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.pixels()[y * pitch + x] = uint8_t((7 * x + 13 * y + seed) & 255);
    }
}

// A map-copy keyframe of its own at the pose (world to camera) whose camera
// image is the textured image of the size with the given levels.
inline SLAM::Keyframe keyframeWithImage(int width, int height, uint32_t levels,
                                        const SLAM::Pose& worldToCamera = SLAM::Pose()) {
    AR::CV::Image8 image;
    texturedImage(width, height, 0, image);
    SLAM::ImagePyramid pyramid;
    pyramid.setNumLevels(levels);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    SLAM::Keyframe keyframe;
    keyframe.cameraImage = AR::CV::ImageStack::create(pyramid);
    keyframe.pose = worldToCamera;
    keyframe.inversePose = worldToCamera.inverse();
    return keyframe;
}

// A primary keyframe whose camera image has the given levels (each halving
// the one above), stored in the map.
inline SLAM::SourceKeyframe* addImageKeyframe(SLAM::SourceMap* map, uint16_t uid, const SLAM::Pose& worldToCamera,
                                              uint32_t levels = 3, int seed = 0, uint64_t imageTime = 1000) {
    AR::CV::Image8 image;
    texturedImage(int(kWidth), int(kHeight), seed, image);
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(imageTime));
    SLAM::ImagePyramid pyramid;
    pyramid.setNumLevels(levels);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    AR::Common::ImageConstPtrVector none;
    SLAM::SourceKeyframe::Ptr keyframe =
        SLAM::SourceKeyframe::create(pyramid, none, map->getCamera(0), 0, worldToCamera, SLAM::IMUPreintegrator::Ptr(),
                                     SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)));
    keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
    map->getKeyframeSet().addKeyframe(keyframe);
    return keyframe.get();
}

inline SLAM::SourceMapPoint* addPoint(SLAM::SourceMap* map, const AR::Math::Vec3F& position,
                                      int creationFrameIndex = 0) {
    SLAM::SourceMapPoint::Ptr point = map->getMapPointSet().createMapPoint(creationFrameIndex, -1, false, true);
    point->setPosition(position);
    map->getMapPointSet().addMapPoint(point);
    return point.get();
}

// Recorded in the point and in the keyframe at the pixel; the normalised
// position is that of the pinhole camera.
inline SLAM::ObservationId observeAt(SLAM::SourceMapPoint* point, SLAM::SourceKeyframe* keyframe,
                                     const AR::Math::Vec2F& pixel) {
    const AR::Math::Vec2F normalised((pixel.getItem(0) - kCx) / kFocal, (pixel.getItem(1) - kCy) / kFocal);
    const SLAM::ObservationId id = point->addObservation(keyframe, pixel, normalised, 0.5f);
    keyframe->addObservation(SLAM::SourceKeyframe::Observation(point->getId(), id, true));
    return id;
}

// A point at the depth along the ray of the pixel of a keyframe at the origin
// looking along +z, observed there.
inline SLAM::SourceMapPoint* addPointAtPixel(SLAM::SourceMap* map, SLAM::SourceKeyframe* keyframe,
                                             const AR::Math::Vec2F& pixel, float depth) {
    const AR::Math::Vec3F X(depth * (pixel.getItem(0) - kCx) / kFocal, depth * (pixel.getItem(1) - kCy) / kFocal,
                            depth);
    SLAM::SourceMapPoint* point = addPoint(map, keyframe->getInversePose() * X);
    observeAt(point, keyframe, pixel);
    return point;
}

// n points on a grid of pixels inside the image's 20-pixel margin, seen by
// the keyframe at the depth.
inline void addPointGrid(SLAM::SourceMap* map, SLAM::SourceKeyframe* keyframe, uint32_t n, float depth = 2.0f) {
    const uint32_t columns = 60;
    for (uint32_t i = 0; i < n; ++i) {
        const float u = 20.0f + 10.0f * float(i % columns) + 0.25f * float((i / columns) % 4);
        const float v = 20.0f + 10.0f * float((i / columns) % 44);
        addPointAtPixel(map, keyframe, AR::Math::Vec2F(u, v), depth + 0.001f * float(i / (columns * 44)));
    }
}

// Runs the edit on the bridge's mapper with the source map locked, then
// publishes a fresh map copy of it.
class SourceMapEdit : public SLAM::Mapper::ExclusiveSourceMapAccessor {
public:
    explicit SourceMapEdit(std::function<void(SLAM::SourceMap*)> edit) : body(std::move(edit)) {}
    void onExclusiveSourceMapAccess(SLAM::SourceMap* sourceMap,
                                    SLAM::Mapper::ExclusiveSourceMapAccessCopyMaker* copyMaker) override {
        body(sourceMap);
        sourceMap->incMapRev("test", false);
        copyMaker->updateMapCopy(sourceMap);
    }

private:
    std::function<void(SLAM::SourceMap*)> body;
};

inline bool editSourceMap(SLAM::Mapper::Mapper& mapper, const SLAM::MapId& mapId,
                          std::function<void(SLAM::SourceMap*)> edit) {
    SourceMapEdit accessor(std::move(edit));
    return mapper.requestExclusiveSourceMapAccess(mapId, &accessor);
}

// editSourceMap, then the edited map copied whole into copy.
inline bool editAndCopy(SLAM::Mapper::Mapper& mapper, const SLAM::MapId& mapId,
                        std::function<void(SLAM::SourceMap*)> edit, SLAM::MapCopier& copier, SLAM::Map& copy) {
    return editSourceMap(mapper, mapId, std::move(edit)) &&
           editSourceMap(mapper, mapId, [&](SLAM::SourceMap* source) { copier.copyAll(*source, copy, "test"); });
}

// A bridge configuration tree: the cameras come from the test; body holds
// the "SFConfig", "Vesko", "Test" and "Dump" elements.
inline std::unique_ptr<AR::Common::ConfigNode> configTree(const std::string& body) {
    std::unique_ptr<AR::Common::ConfigNode> node(new AR::Common::ConfigNode());
    const std::string xml = "<VIO>" + body + "</VIO>";
    if (!node->setFromXMLString(xml.c_str())) node.reset();
    return node;
}

// Initialises the mapping side with the tree of body (kept in tree, which
// must outlive it) and the cameras; pixel-noise variance 2.
inline bool initMapping(VIO::IVIOMapping& mapping, const std::string& body,
                        const VIO::FullStereoCameraCalibration& cameras,
                        std::unique_ptr<AR::Common::ConfigNode>& tree) {
    tree = configTree(body);
    if (!tree) return false;
    VIO::IVIOMapping::Attr_Init_In in;
    in.pixelNoiseVariance = 2.0f;
    in.numPyramidLevels = 3;
    in.config = tree.get();
    return mapping.init(in, cameras);
}

// The tracker's condition query with its record (presets as the tracker makes
// them, the keyframe distance at -1 to show whether it was written).
inline VIO::IVIOMapping::Attr_GetMapperCondition_Out queryCondition(
    VIO::IVIOMapping& mapping, VIO::SLAMMapperData* record,
    const AR::Math::SE3<float>& cameraToMap = AR::Math::SE3<float>(), bool shouldResetMap = false) {
    VIO::IVIOMapping::Attr_GetMapperCondition_In in;
    in.pose = cameraToMap;
    in.shouldResetMap = shouldResetMap;
    VIO::IVIOMapping::Attr_GetMapperCondition_Out out;
    out.keyframeDistance = -1.0f;
    out.mapperData = record;
    mapping.getMapperCondition(in, out);
    return out;
}

// initMapping, then the tracker's record, made known to the mapping side by a
// first query; null when either fails.
inline VIO::SLAMMapperData* startWithRecord(VIO::IVIOMapping& mapping, const std::string& body,
                                            const VIO::FullStereoCameraCalibration& cameras,
                                            std::unique_ptr<AR::Common::ConfigNode>& tree) {
    if (!initMapping(mapping, body, cameras, tree)) return nullptr;
    VIO::SLAMMapperData* record = mapping.allocMapperDataMemory();
    if (record) queryCondition(mapping, record);
    return record;
}

}  // namespace BridgeTest

#endif
