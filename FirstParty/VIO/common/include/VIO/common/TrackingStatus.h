// The per-frame status a tracker fills for the library's boundary: qualities,
// failure bits and the pose.
#ifndef VIO_TRACKINGSTATUS_H
#define VIO_TRACKINGSTATUS_H

#include "AR/Math/SE3.h"

#include <cstdint>

namespace VIO {

// Bits 0 to 4 are the tracker's five failure flags.
struct TrackFailStatus {
    uint32_t bits = 0;
};

struct TrackingStatus {
    float pose_quality = 0.0f;
    float sensor_quality = 0.0f;
    float camera_quality = 0.0f;
    TrackFailStatus failStatus;
    AR::Math::SE3<float> pose;  // identity when made
};

}  // namespace VIO

#endif
