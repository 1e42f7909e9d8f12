/*
 * Forwards measurement, status and clipped flag to the shared FeatureBase routine, ignoring float
 * and pose.
 */
#include "VIO/InStateFeature.h"

namespace VIO {

void InStateFeature::applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float,
                                         const SE3Pose&) {
    FeatureBase::applyNewMeasurementInternal(measurement, status, clipped);
}

}  // namespace VIO
