/*
 * Keeps tracking statistics per map point, judges points by them, picks the stored observation
 * that best suits a new camera pose, and decides whether a filter feature qualifies as a new map
 * point. updateMappointStats feeds the counters that shallMakeOutlier and newMapPointTrackability
 * read, all through one lookup keyed by the point's unique id. getBestObservation leaves those
 * counters alone, but it fills two member lists as scratch space, so calls on one manager must not
 * overlap.
 */
#include "VIOMap/MapPointManager.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"

namespace VIOMap {

namespace {

// Depth of a map-frame point in a camera given by its map-to-camera pose.
float depthIn(const SLAM::Pose& mapToCamera, const AR::Math::Vec3F& point) {
    const AR::Math::Matrix<float, 3, 3>& R = mapToCamera.rotation();
    return R.getItem(2, 0) * point.getItem(0) + R.getItem(2, 1) * point.getItem(1) +
           R.getItem(2, 2) * point.getItem(2) + mapToCamera.translation().getItem(2);
}

// The two points must differ, as a zero vector has no direction to normalize.
AR::Math::Vec3F unitFromTo(const AR::Math::Vec3F& from, const AR::Math::Vec3F& to) {
    AR::Math::Vec3F d = to - from;
    AR::Math::normalize(d);
    return d;
}

}  // namespace

MapPointManager::MapPointManager() {}

// Creates the record on first sight, so even a mere query leaves an entry behind, with zero
// counters and the point's creation frame index. The point must not be null.
MapPointManager::MapPointStatistic& MapPointManager::getMapPointStatistic(const SLAM::MapPoint* mapPoint) {
    const uint32_t id = mapPoint->getUniqueId().get();
    StatisticMap::iterator it = statistics.find(id);
    if (it != statistics.end()) return it->second;
    const MapPointStatistic fresh = {0, 0, mapPoint->getCreationFrameIndex(), 0, 0, 0};
    return statistics.insert(StatisticMap::value_type(id, fresh)).first->second;
}

void MapPointManager::updateMappointStats(const SLAM::MapPoint* mapPoint, const AR::Math::Vec3F& position,
                                          const AR::Math::Vec2F& measurement, const VIO::Results& results, int,
                                          const SLAM::Camera& camera, int frameIndex, bool tracked, bool tested,
                                          uint32_t step) {
    if (!mapPoint) {
        AR_LOG_ERROR("updateMappointStats called with a NULL map point!");
        AR_ASSERT(0);
        return;
    }
    MapPointStatistic& stat = getMapPointStatistic(mapPoint);
    // Steps are counted even for points that were not tested in this frame; the remaining counters
    // move only for tested ones.
    stat.numSteps += step;
    if (!tested) return;
    if (!tracked) {
        ++stat.numNotTracked;
        return;
    }
    const AR::Math::Vec3F inCamera = results.cameraPose * position;
    // Dividing by depth gives coordinates on the plane at depth 1, so the measurement has to be in
    // those units too, not in pixels.
    const float px = inCamera.getItem(0) / inCamera.getItem(2);
    const float py = inCamera.getItem(1) / inCamera.getItem(2);
    const float ex = measurement.getItem(0) - px;
    const float ey = measurement.getItem(1) - py;
    const float errorSquared = ex * ex + ey * ey;
    // Converts the pixel limit to the same units: at a focal length of 500 pixels the inverse is
    // 0.002, so each pixel allows 0.002. The first component serves both axes.
    const float limit = INLIER_PIXELS * camera.invFocalLength.getItem(0);
    // A NaN error fails the comparison: an outlier.
    if (limit * limit > errorSquared) {
        ++stat.numInliers;
    } else {
        ++stat.numOutliers;
    }
    // Rises together with one of the two counters above, so numTracked equals numInliers plus
    // numOutliers.
    ++stat.numTracked;
    stat.lastFrameIndex = uint32_t(frameIndex);
}

bool MapPointManager::shallMakeOutlier(const SLAM::MapPoint* mapPoint) {
    const MapPointStatistic& stat = getMapPointStatistic(mapPoint);
    if (stat.numInliers + stat.numOutliers < MIN_TESTS_FOR_OUTLIER) return false;
    // Outliers must exceed twice the inliers: with 5 inliers, 10 outliers still pass and 11 do
    // not.
    return stat.numOutliers > 2 * stat.numInliers;
}

bool MapPointManager::newMapPointTrackability(const SLAM::MapPoint* mapPoint) {
    const MapPointStatistic& stat = getMapPointStatistic(mapPoint);
    // The question is answered only while the step count equals this value exactly; before and
    // after it the result is false.
    if (stat.numSteps != TRACKABILITY_STEP) return false;
    // A quarter of the tests, rounded down: 10 tests give 2. Below 4 tests the limit is 0, which
    // any number of misses meets.
    const uint32_t limit = uint32_t(float(stat.numTracked + stat.numNotTracked) * 0.25f);
    if (stat.numNotTracked >= limit) return true;
    return mapPoint->getNumObservations() <= 1;
}

// Among observations seen from a similar direction, the one with the closest depth wins; without
// any, the smallest viewing angle decides. The result points into the map point's own
// observations. status is written only when nullptr is returned, so it means nothing after a
// success.
const SLAM::MapPoint::Observation* MapPointManager::getBestObservation(const SLAM::MapPoint& mapPoint,
                                                                       const SLAM::Map& map, const VIO::SE3Pose& pose,
                                                                       int level,
                                                                       SLAM::ObservedMapPoint::STATUS& status,
                                                                       const AR::Math::Vec2F& imageSize) {
    const AR::Math::Vec3F& X = mapPoint.getPosition();
    const float z = depthIn(pose, X);
    if (z <= 0.0f) {
        status = SLAM::ObservedMapPoint::STATUS_BEHIND_CAMERA;
        return nullptr;
    }
    // The camera centre in map coordinates: solving R * X + t = 0 for X gives -R^T * t.
    const AR::Math::Vec3F centre = -(pose.rotation().T() * pose.translation());
    // Not zero: the point lies in front of the camera.
    const AR::Math::Vec3F toCamera = unitFromTo(X, centre);

    tmpObservations.clear();
    depthRatios.clear();
    const uint32_t numObservations = mapPoint.getNumObservations();
    if (numObservations == 0) {
        status = SLAM::ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION;
        return nullptr;
    }

    // The border scales with the level: level 2 makes it four times as wide, level -1 halves it.
    // Two branches are needed because shifting by a negative count is undefined.
    const float border = float(level >= 0 ? BORDER_PIXELS << level : BORDER_PIXELS >> -level);
    const float width = imageSize.getItem(0);
    const float height = imageSize.getItem(1);
    uint32_t visible = 0;
    const SLAM::MapPoint::Observation* best = nullptr;
    float bestCos = -1.0f;
    const SLAM::MapPoint::Observation* observations = mapPoint.getObservations();
    for (uint32_t i = 0; i < numObservations; ++i) {
        const SLAM::MapPoint::Observation& o = observations[i];
        const SLAM::Keyframe* keyframe = map.getKeyframe(o.keyframeId);
        if (!keyframe || !keyframe->cameraImage || keyframe->cameraImage->size() == 0) continue;
        const float x = o.posPix.getItem(0);
        const float y = o.posPix.getItem(1);
        // Both ends are inclusive: a border of 8 in a width of 640 accepts x from 8 to 632.
        // Written as a negated test, it also rejects NaN coordinates.
        if (!(border <= x && x <= width - border && border <= y && y <= height - border)) continue;
        // Counted before the depth test, so a point that lies behind all its otherwise usable
        // keyframes is reported as a view angle problem, not as having no usable observation.
        ++visible;
        const float zk = depthIn(keyframe->pose, X);
        if (zk <= 0.0f) continue;
        const AR::Math::Vec3F toKeyframe = unitFromTo(X, keyframe->inversePose.translation());
        const float cosine = AR::Math::dot(toCamera, toKeyframe);
        float ratio = zk / z;
        // Folds the ratio to 1 or more, so nearer and farther count alike: depths 2 and 8 against
        // 4 both give 2. Both depths are positive here.
        if (!(ratio > 1.0f)) ratio = 1.0f / ratio;
        if (cosine > COS_SIMILAR_VIEW) {
            tmpObservations.push_back(&o);
            depthRatios.push_back(ratio);
        }
        if (cosine > bestCos) {
            best = &o;
            bestCos = cosine;
        }
    }
    if (visible == 0) {
        status = SLAM::ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION;
        return nullptr;
    }
    // A negative cosine means that even the best view is more than 90 degrees away from the new
    // one.
    if (!best || bestCos < 0.0f) {
        status = SLAM::ObservedMapPoint::STATUS_VIEW_ANGLE_TOO_LARGE;
        return nullptr;
    }
    if (tmpObservations.empty()) return best;
    AR_ASSERT(tmpObservations.size() == depthRatios.size());
    uint32_t chosen = 0;
    for (uint32_t i = 1; i < tmpObservations.size() && i < depthRatios.size(); ++i) {
        // Strictly less keeps the earliest observation among equal ratios.
        if (depthRatios[i] < depthRatios[chosen]) chosen = i;
    }
    return tmpObservations[chosen];
}

// The first two modes write position even when the answer is false; the ranked mode writes it only
// on success, and from gnPos3D instead of pos3D.
bool MapPointManager::checkIfNewMapPoint(const VIO::VIOOutStateFeatureData& feature,
                                         const NEW_MAP_POINT_CHECK_MODE& mode, AR::Math::Vec3F& position) {
    switch (mode) {
        case NEW_MAP_POINT_CHECK_WINDOW_MEASUREMENTS:
            position = feature.pos3D;
            return feature.numWindowMeasurements > 1;
        case NEW_MAP_POINT_CHECK_SLIDING_WINDOW_UPDATE:
            position = feature.pos3D;
            return feature.readyForSWUpdate || feature.usedInSWUpdate;
        case NEW_MAP_POINT_CHECK_RANKED:
            if (feature.rankedForSWUpdate) position = feature.gnPos3D;
            return feature.rankedForSWUpdate;
    }
    return false;
}

}  // namespace VIOMap
