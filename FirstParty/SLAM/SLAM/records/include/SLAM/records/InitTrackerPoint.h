// A point tracked from the first frame of a map initialisation to the current
// one, as the initialiser hands it to the keyframe creator. 136 bytes, laid out
// as the frame dumps store it.
#ifndef SLAM_INITTRACKERPOINT_H
#define SLAM_INITTRACKERPOINT_H

#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>

namespace SLAM {

struct InitTrackerPoint {
    InitTrackerPoint()
        : posPix(0.0f, 0.0f),
          posCam(0.0f, 0.0f),
          firstPosPix(0.0f, 0.0f),
          firstPosCam(0.0f, 0.0f),
          extra(0.0f, 0.0f),
          position(0.0f, 0.0f, 0.0f),
          matrix(AR::Math::ZeroMatrix()),
          flag(0),
          normal(0.0f, 0.0f, 0.0f),
          valid(false),
          code(0),
          score(0.0f),
          pointId(0),
          values(0.0f, 0.0f, 0.0f, 0.0f) {}

    AR::Math::Vec2F posPix;       // current frame, pixels
    AR::Math::Vec2F posCam;       // current frame, normalised
    AR::Math::Vec2F firstPosPix;  // first frame, pixels
    AR::Math::Vec2F firstPosCam;  // first frame, normalised
    AR::Math::Vec2F extra;
    AR::Math::Vec3F position;  // world
    AR::Math::Matrix33F matrix;
    uint8_t flag;
    AR::Math::Vec3F normal;
    bool valid;
    uint32_t code;
    float score;
    uint32_t pointId;
    AR::Math::Vec4F values;
};

static_assert(sizeof(InitTrackerPoint) == 136, "InitTrackerPoint is a 136-byte record");
static_assert(offsetof(InitTrackerPoint, position) == 40, "position at byte 40");
static_assert(offsetof(InitTrackerPoint, flag) == 88, "flag at byte 88");
static_assert(offsetof(InitTrackerPoint, valid) == 104, "valid at byte 104");
static_assert(offsetof(InitTrackerPoint, pointId) == 116, "pointId at byte 116");
static_assert(offsetof(InitTrackerPoint, values) == 120, "values at byte 120");

typedef AR::Common::Vector<InitTrackerPoint> InitTrackerPointVector;

}  // namespace SLAM

#endif
