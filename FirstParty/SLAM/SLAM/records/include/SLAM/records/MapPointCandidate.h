// A possible new map point: its observation in the new keyframe and, when it
// has one, in one other keyframe, with what the new point takes over. 116
// bytes, laid out as the record/replay files store it.
#ifndef SLAM_MAPPOINTCANDIDATE_H
#define SLAM_MAPPOINTCANDIDATE_H

#include "SLAM/common/MapIdentifiers.h"

#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>

namespace SLAM {

struct MapPointCandidate {
    MapPointCandidate()
        : otherPosPix(0.0f, 0.0f),
          otherPosCam(0.0f, 0.0f),
          posPix(0.0f, 0.0f),
          posCam(0.0f, 0.0f),
          position(0.0f, 0.0f, 0.0f),
          normal(0.0f, 0.0f, 0.0f),
          matrix(AR::Math::ZeroMatrix()),
          flag(0),
          otherInvDepth(0.0f),
          invDepth(0.0f),
          otherKeyframeId(KeyframeId::INVALID_UNIQUEID),
          positionKnown(false),
          requestedId(-1),
          code(2) {}

    AR::Math::Vec2F otherPosPix;
    AR::Math::Vec2F otherPosCam;
    AR::Math::Vec2F posPix;
    AR::Math::Vec2F posCam;
    AR::Math::Vec3F position;
    AR::Math::Vec3F normal;  // all zero: none
    AR::Math::Matrix33F matrix;
    uint8_t flag;
    float otherInvDepth;
    float invDepth;
    KeyframeId::UniqueId otherKeyframeId;  // invalid: seen by the new keyframe only
    bool positionKnown;
    int32_t requestedId;  // -1: a new id
    uint8_t code;
};

static_assert(sizeof(MapPointCandidate) == 116, "MapPointCandidate is a 116-byte record");
static_assert(offsetof(MapPointCandidate, position) == 32, "position at byte 32");
static_assert(offsetof(MapPointCandidate, matrix) == 56, "matrix at byte 56");
static_assert(offsetof(MapPointCandidate, flag) == 92, "flag at byte 92");
static_assert(offsetof(MapPointCandidate, otherInvDepth) == 96, "otherInvDepth at byte 96");
static_assert(offsetof(MapPointCandidate, otherKeyframeId) == 104, "otherKeyframeId at byte 104");
static_assert(offsetof(MapPointCandidate, positionKnown) == 106, "positionKnown at byte 106");
static_assert(offsetof(MapPointCandidate, requestedId) == 108, "requestedId at byte 108");
static_assert(offsetof(MapPointCandidate, code) == 112, "code at byte 112");

typedef AR::Common::Vector<MapPointCandidate> MapPointCandidateVector;

}  // namespace SLAM

#endif
