/*
 * Passes the measurement and both flags on to FeatureBase unchanged; float and pose go unused.
 */
#include "VIO/OutStateFeature.h"

namespace VIO {

void OutStateFeature::applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float,
                                          const SE3Pose&) {
    FeatureBase::applyNewMeasurementInternal(measurement, status, clipped);
}

}  // namespace VIO
