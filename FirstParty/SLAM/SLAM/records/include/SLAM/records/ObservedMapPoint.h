// One map point found (or searched for) in a camera image: what a tracker hands
// the mapper for each point it matched. 40 bytes, laid out as the record/replay
// files store it.
#ifndef SLAM_OBSERVEDMAPPOINT_H
#define SLAM_OBSERVEDMAPPOINT_H

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>

namespace SLAM {

struct ObservedMapPoint {
    // The result of a map-point search; only STATUS_FOUND means located.
    enum STATUS : uint8_t {
        STATUS_OUTSIDE_IMAGE = 0,
        STATUS_NO_REFERENCE_PATCH = 1,
        STATUS_VIEW_ANGLE_TOO_LARGE = 2,
        STATUS_WARP_FAILED = 3,
        STATUS_LOW_SCORE = 4,
        STATUS_FOUND = 6,
        STATUS_BEHIND_CAMERA = 7,
        STATUS_NO_USABLE_OBSERVATION = 8,
        STATUS_EPIPOLAR_REJECTED = 11,
        STATUS_NO_OBSERVATION = 12,
    };

    ObservedMapPoint()
        : mapPointId(0),
          posPix(0.0f, 0.0f),
          posCam(0.0f, 0.0f),
          status(STATUS_NO_OBSERVATION),
          score(0.0f),
          position(0.0f, 0.0f, 0.0f) {}

    uint32_t mapPointId;
    AR::Math::Vec2F posPix;    // full-resolution pixels
    AR::Math::Vec2F posCam;    // undistorted normalised image plane
    uint8_t status;            // STATUS
    float score;               // match score
    AR::Math::Vec3F position;  // not all zero: a new world position from the tracker
};

static_assert(sizeof(ObservedMapPoint) == 40, "ObservedMapPoint is a 40-byte record");
static_assert(offsetof(ObservedMapPoint, posPix) == 4, "posPix at byte 4");
static_assert(offsetof(ObservedMapPoint, posCam) == 12, "posCam at byte 12");
static_assert(offsetof(ObservedMapPoint, status) == 20, "status at byte 20");
static_assert(offsetof(ObservedMapPoint, score) == 24, "score at byte 24");
static_assert(offsetof(ObservedMapPoint, position) == 28, "position at byte 28");

typedef AR::Common::Vector<ObservedMapPoint> ObservedMapPointVector;

}  // namespace SLAM

#endif
