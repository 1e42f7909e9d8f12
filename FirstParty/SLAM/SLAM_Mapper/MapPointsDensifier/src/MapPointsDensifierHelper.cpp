/*
 * Builds plain per-keyframe records from a slice of the map and works out from them how much two
 * keyframes overlap, how far a keyframe's points lie and where new keypoints are. extractMapInfos
 * has to run first: it stores pixels per keyframe and positions for the whole slice under the same
 * point ids, and the measures join the two. Rebuilding the records invalidates the pointers handed
 * out before. Keypoint detection projects the known points into the image and hands them to the
 * detector along with it.
 */
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifierHelper.h"

#include "DensifierGeometry.h"

#include "SLAM/common/PixelGeometry.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"

#include <algorithm>
#include <cmath>

namespace SLAM {
namespace Mapper {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

namespace {

constexpr uint32_t RESERVED_KEYFRAME_INFOS = 64;
// An unset point carries this value in all three coordinates. It is compared with ==, which works
// because the value is stored and read unchanged.
constexpr float EMPTY_COORDINATE = -1e6f;

// The axis-aligned box of pixels, empty until the first one.
struct Box {
    // The inverted start lets the first pixel set both ends.
    float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
    void add(const Vec2F& p) {
        minX = std::min(minX, p.getItem(0));
        maxX = std::max(maxX, p.getItem(0));
        minY = std::min(minY, p.getItem(1));
        maxY = std::max(maxY, p.getItem(1));
    }
    // Of no use for an empty box, whose inverted ends multiply to a large positive number; a
    // single pixel gives 0.
    float area() const { return (maxX - minX) * (maxY - minY); }
};

}  // namespace

MapPointsDensifierHelper::KeyframeInfo::KeyframeInfo() : averageDepth(0.0f), cameraIndex(0) {}

MapPointsDensifierHelper::PointData::PointData() : position(EMPTY_COORDINATE, EMPTY_COORDINATE, EMPTY_COORDINATE) {}

bool MapPointsDensifierHelper::PointData::isEmpty() const {
    return position.getItem(0) == EMPTY_COORDINATE && position.getItem(1) == EMPTY_COORDINATE &&
           position.getItem(2) == EMPTY_COORDINATE;
}

MapPointsDensifierHelper::MapPointsDensifierHelper(Config_Vesko& configuration)
    : keypointDetector(new KeypointDetector(configuration)), config(configuration), searchPolygon(nullptr, 0) {
    keyframeInfos.reserve(RESERVED_KEYFRAME_INFOS);
}

MapPointsDensifierHelper::~MapPointsDensifierHelper() = default;

void MapPointsDensifierHelper::extractMapInfos(const SourceMap* map, const KeyframeIdVector& ids) {
    mapPointPositions.clear();
    // Going through size 0 gives default records, so an id without a keyframe leaves an empty
    // record instead of an old one.
    keyframeInfos.resize(0);
    keyframeInfos.resize(ids.size());
    const SourceKeyframeSet& keyframes = map->getKeyframeSet();
    const SourceMapPointSet& points = map->getMapPointSet();
    for (uint32_t i = 0; i < ids.size(); ++i) {
        KeyframeInfo& info = keyframeInfos[i];
        const KeyframeId id = ids[i];
        const SourceKeyframe* keyframe = keyframes.getKeyframe(id);
        // The ids come from a slice of this map under the same access.
        if (!keyframe) continue;
        info.id = id;
        const KeyframeIdStereoVector group = map->getStereoPairKeyframeIds(id);
        info.stereoPairIds.clear();
        for (const KeyframeId& partner : group) info.stereoPairIds.push_back(partner);
        // Camera to world, while getPose below is world to camera.
        info.pose = keyframe->getInversePose();
        info.image = keyframe->getCameraImage();
        info.cameraIndex = keyframe->getCameraIndex();
        info.observations.clear();
        const Pose& worldToCamera = keyframe->getPose();
        // The depth needs just the third row: dot(row, position) + tz. With no rotation and tz =
        // 2, a point at z = 3 has depth 5.
        const Vec3F depthRow(worldToCamera.rotation().getItem(2, 0), worldToCamera.rotation().getItem(2, 1),
                             worldToCamera.rotation().getItem(2, 2));
        double depthSum = 0.0;
        uint32_t depthCount = 0;
        for (const SourceKeyframe::Observation& record : keyframe->getObservations()) {
            if (!record.isInlier) continue;
            const SourceMapPoint* point = points.getMapPoint(record.mapPointId);
            if (!point) continue;
            // The depth counts even if the observation is missing below; pixel and position are
            // then left out.
            depthSum += double(AR::Math::dot(depthRow, point->getPosition()) + worldToCamera.translation().getItem(2));
            ++depthCount;
            const SourceMapPoint::Observation* observation = point->getObservation(record.observationId);
            if (!observation) {
                AR_LOG_WARNING("Null observation coming from a map point");
                continue;
            }
            // The same id keys both maps, so calculateCoverage can match points between keyframes
            // and calcAvgDistance can look up their positions. A point seen by several keyframes
            // has one position entry.
            const uint32_t uid = point->getId().uniqueId.get();
            info.observations[uid] = observation->posPix;
            mapPointPositions[uid] = point->getPosition();
        }
        info.averageDepth = depthCount > 0 ? float(depthSum / double(depthCount)) : 0.0f;
    }
}

// Slot and unique id must both match. Null means the slice has no such keyframe.
const MapPointsDensifierHelper::KeyframeInfo* MapPointsDensifierHelper::findKeyframeInfo(const KeyframeId& id) const {
    for (const KeyframeInfo& info : keyframeInfos) {
        if (info.id.slot == id.slot && info.id.uniqueId == id.uniqueId) return &info;
    }
    return nullptr;
}

// Rates the overlap from the boxes around the shared points: a large box in a raises the value, a
// large one in b lowers it at half weight. With boxes of 1/2 and 1/4 of the area it is 0.5 + 0.5 *
// 0.75 = 0.875. Both are divided by the same area, which must not be 0. Without a shared point the
// result is 0.
float MapPointsDensifierHelper::calculateCoverage(const KeyframeId& a, const KeyframeId& b, float area) const {
    const KeyframeInfo* first = findKeyframeInfo(a);
    const KeyframeInfo* second = findKeyframeInfo(b);
    if (!first || !second) return 0.0f;
    Box boxA, boxB;
    bool shared = false;
    for (const auto& entry : first->observations) {
        const auto other = second->observations.find(entry.first);
        if (other == second->observations.end()) continue;
        boxA.add(entry.second);
        boxB.add(other->second);
        shared = true;
    }
    if (!shared) return 0.0f;
    return boxA.area() / area + 0.5f * (1.0f - boxB.area() / area);
}

// Mean straight-line distance from the camera centre to the observed points, unlike averageDepth,
// which is measured along the viewing axis. The ranking reads the 0 of a keyframe without points
// as having no scale.
float MapPointsDensifierHelper::calcAvgDistance(const KeyframeId& id) const {
    const KeyframeInfo* info = findKeyframeInfo(id);
    if (!info) return 0.0f;
    const Vec3F& centre = DensifierGeometry::centreOf(*info);
    double sum = 0.0;
    uint32_t count = 0;
    for (const auto& entry : info->observations) {
        const auto position = mapPointPositions.find(entry.first);
        if (position == mapPointPositions.end()) continue;
        sum += double(AR::Math::length(Vec3F(position->second - centre)));
        ++count;
    }
    return count > 0 ? float(sum / double(count)) : 0.0f;
}

void MapPointsDensifierHelper::detectKeypoints(const KeyframeInfo* info, const Camera& camera,
                                               KeypointVector& keypoints) {
    // The densifier's thresholds go to its own detector only: other detectors
    // read the same configuration record, on other threads.
    const Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::MapPointsDensifierSettings::
        FastHarrisSettings& fast = config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris;
    Config_Vesko::KeypointDetectorSettings settings = config.KeypointDetector;
    settings.Dynamic.lowSigma = fast.lowSigma;
    settings.Dynamic.lowBarrier = fast.lowBarrier;
    settings.Dynamic.medSigma = fast.medSigma;
    settings.Dynamic.medBarrier = fast.medBarrier;
    settings.Dynamic.highSigma = fast.highSigma;
    settings.Dynamic.highBarrier = fast.highBarrier;
    keypointDetector->useSettings(settings);

    const Pose worldToCamera = DensifierGeometry::worldToCamera(*info);
    const float width = camera.imageSize.getItem(0);
    const float height = camera.imageSize.getItem(1);
    // Projects the points of the whole slice, not just those this keyframe observes, so places
    // mapped from other keyframes are masked too.
    projectedPoints.clear();
    projectedPoints.reserve(mapPointPositions.size());
    for (const auto& entry : mapPointPositions) {
        // No test of the side: a point behind the camera masks like any other.
        const Vec2F p = cameraToPixel(camera, worldToCamera * entry.second);
        if (p.getItem(0) >= MASK_BORDER && p.getItem(0) <= width - MASK_BORDER && p.getItem(1) >= MASK_BORDER &&
            p.getItem(1) <= height - MASK_BORDER)
            projectedPoints.push_back(p);
    }
    // Cleared before the image test, so a keyframe without an image gives an empty list rather
    // than the previous one.
    keypoints.clear();
    if (!info->image || info->image->size() == 0) return;
    info->image->cloneRef(pyramid);
    const KeypointVector none;
    KeypointDetectorStats stats;
    keypointDetector->detectAgainstMap(pyramid, worldToCamera, nullptr, camera, none, projectedPoints, stats);
    const AR::CV::FASTHarris::KeypointCoordVector& found = keypointDetector->getKeypoints();
    keypoints.reserve(found.size());
    for (const Vec2F& p : found) keypoints.push_back(p);
}

}  // namespace Mapper
}  // namespace SLAM
