/*
 * Extends a FeatureBase with a unit vector from the point towards its first camera and with
 * tracking counters. The vector is computed once, on construction from an existing feature, which
 * must already have a 3D location. Later measurements change only the base part and numTracked.
 */
#include "VIO/features/MapFeature.h"

#include <cmath>

#include "AR/Common/LogError.h"

namespace VIO {

MapFeature::MapFeature() : viewingDirection(0.0f, 0.0f, 0.0f) {
    ids[0] = ids[1] = ids[2] = -1;
    clear();
}

MapFeature::MapFeature(const FeatureBase* feature) : FeatureBase(*feature), viewingDirection(0.0f, 0.0f, 0.0f) {
    ids[0] = ids[1] = ids[2] = -1;
    trackScore = 1.0f;
    numTries = 0;
    numTracked = 0;
    AR_ASSERT(has3Dlocation());
    // The camera centre of the observation the feature was started from.
    const V3 centre = observations.empty() ? V3(0.0f, 0.0f, 0.0f) : observations[0].inversePose.translation();
    const V3 d = centre - get3Dlocation();
    const float length = std::sqrt(AR::Math::dot(d, d));
    AR_ASSERT(length>0);
    // A camera centre at the origin and a point at (0, 0, 2) give (0, 0, -1). At zero length the
    // vector stays zero, which avoids dividing by zero.
    if (length > 0.0f) viewingDirection = d * (1.0f / length);
}

void MapFeature::clear() {
    FeatureBase::clear();
    numTracked = 0;
    trackScore = 1.0f;
    numTries = 0;
}

void MapFeature::applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float,
                                     const SE3Pose&) {
    applyNewMeasurementInternal(measurement, status, clipped);
    if (status) ++numTracked;
}

}  // namespace VIO
