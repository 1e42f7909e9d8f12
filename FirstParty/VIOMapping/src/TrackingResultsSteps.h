// The pieces of the tracking results that the bridges share: look-ups in a
// map copy, the depth of a point and the records handed to the mapper.
#ifndef VIOMAP_TRACKINGRESULTSSTEPS_H
#define VIOMAP_TRACKINGRESULTSSTEPS_H

#include <cstddef>
#include <cstdint>

#include "AR/Common/FlatSet.h"
#include "AR/Common/LogError.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/records/KeyframeCreatorCommand_MapInitializer.h"
#include "SLAM/trackermap/MapPoint.h"
#include "SLAM/records/MapPointCandidate.h"
#include "SLAM/records/ObservedMapPoint.h"
#include "SLAM/common/Pose.h"

namespace VIOMap {
namespace TrackingResultsSteps {

// A depth at or below this is not in front of the camera.
constexpr float MIN_VISIBLE_DEPTH = 0.01f;
// The tracked-camera value of a feature seen in at most two cameras.
constexpr int32_t MAX_TRACKED_CAMERA = 2;

// The list has an entry i; reported otherwise.
template <class LIST>
inline bool hasEntry(const LIST& list, size_t i, const char* file, const char* function, int line) {
    if (i < list.size()) return true;
    AR::Common::logError("index<current_size", file, function, line);
    return false;
}

inline bool contains(const AR::Common::FlatSet<int>& ids, int id) { return ids.find(id) != ids.end(); }

inline float depthIn(const SLAM::Pose& mapToCamera, const AR::Math::Vec3F& point) {
    const AR::Math::Matrix<float, 3, 3>& R = mapToCamera.rotation();
    return R.getItem(2, 0) * point.getItem(0) + R.getItem(2, 1) * point.getItem(1) +
           R.getItem(2, 2) * point.getItem(2) + mapToCamera.translation().getItem(2);
}

inline const SLAM::MapPoint* mapPointOf(const SLAM::Map& map, int32_t featureId) {
    return map.getMapPoint(SLAM::MapPointId::UniqueId(uint32_t(featureId)));
}

inline SLAM::ObservedMapPoint observed(uint32_t id, const AR::Math::Vec2F& pixel, const AR::Math::Vec2F& undistorted,
                                const AR::Math::Vec3F& position) {
    SLAM::ObservedMapPoint point;
    point.mapPointId = id;
    point.posPix = pixel;
    point.posCam = undistorted;
    point.status = SLAM::ObservedMapPoint::STATUS_FOUND;
    point.score = 0.0f;
    point.position = position;
    return point;
}

// A feature of the filter offered as a new map point under the feature's id;
// every field the tracker does not know is zero.
inline SLAM::MapPointCandidate candidate(int32_t featureId, const AR::Math::Vec2F& pixel, const AR::Math::Vec2F& undistorted,
                                  const AR::Math::Vec3F& position, float inverseDepth, bool inState) {
    SLAM::MapPointCandidate c;
    c.otherKeyframeId = SLAM::KeyframeId::INVALID_UNIQUEID;
    c.positionKnown = true;
    c.posPix = pixel;
    c.posCam = undistorted;
    c.position = position;
    c.invDepth = inverseDepth;
    c.requestedId = featureId;
    c.code = inState ? 1 : 0;
    return c;
}

// A 3-D point of the tracker and its undistorted observation, under the
// feature's id, for the map initialiser.
inline SLAM::ModelCorrespondence correspondence(const AR::Math::Vec3F& position, const AR::Math::Vec2F& undistorted,
                                                int32_t featureId) {
    SLAM::ModelCorrespondence c;
    c.object = position;
    c.observation = undistorted;
    c.metadata = featureId;
    return c;
}

}  // namespace TrackingResultsSteps

}  // namespace VIOMap

#endif
