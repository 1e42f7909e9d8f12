// One map point offered to the tracker as a slice feature.
#ifndef VIO_SLAMMAPPOINTDATA_H
#define VIO_SLAMMAPPOINTDATA_H

#include <cstdint>

#include "VIO/common/FrameId.h"
#include "VIO/features/Observation.h"
#include "VIO/features/PointWithCov.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

struct SLAMMapPointData {
    SLAMMapPointData()
        : id(0xFFFFFFFFu), pos3D(AR::Math::ZeroVector()), viewDirection(AR::Math::ZeroVector()),
          numBundleAdjustedObservations(0) {}

    uint32_t id;  // all bits set in an empty slot
    // The best keyframe observation: normalised and pixel position, frame, covariance.
    PointWithCov measurement;
    V3 pos3D;  // map frame
    // Unit vector from the point to the centre of the observing keyframe.
    V3 viewDirection;
    Observation observation;
    FrameId keyframeFrameId;
    uint32_t numBundleAdjustedObservations;
};

}  // namespace VIO

#endif
