/*
 * Holds a feature with a known 3D location, the direction it was seen from and counters for
 * selection, successful measurements and bundle-adjusted observations. It can start from a stored
 * map point, which brings its own direction and observation, or from a fresh measurement or
 * another feature, where the direction is computed from the first observation. Measurements then
 * go to the base part and raise the success counter.
 */
#include "VIO/features/SliceFeature.h"

#include "AR/Common/LogError.h"
#include "AR/Math/VectorFunctions.h"

namespace VIO {

SliceFeature::SliceFeature()
    : mNumSelected(0), mNumSuccessfulMeasurements(0), mViewDirection(AR::Math::ZeroVector()),
      mNumBundleAdjustedObservations(0) {
    clear();
}

SliceFeature::SliceFeature(const FeatureBase* other)
    : FeatureBase(*other), mNumSelected(0), mNumSuccessfulMeasurements(0), mViewDirection(AR::Math::ZeroVector()),
      // Not carried by the base part; managers sort by it, so it starts at none.
      mNumBundleAdjustedObservations(0) {
    computeViewDirection();
}

void SliceFeature::clear() {
    FeatureBase::clear();
    mNumSelected = 0;
    mNumSuccessfulMeasurements = 0;
}

bool SliceFeature::init(uint32_t numCameras, const SLAMMapPointData& mapPoint) {
    // The map point's observation is used as it is, with no pyramid to cut patches from, and the
    // score starts at 0. If the base refuses, the fields below stay untouched.
    if (!FeatureBase::init(mapPoint.measurement, mapPoint.pos3D, int(mapPoint.id), 0, numCameras,
                           mapPoint.observation, mapPoint.observation.pose, mapPoint.observation.inversePose))
        return false;
    mNumSelected = 0;
    mViewDirection = mapPoint.viewDirection;
    mNumBundleAdjustedObservations = int32_t(mapPoint.numBundleAdjustedObservations);
    mNumSuccessfulMeasurements = 0;
    return true;
}

bool SliceFeature::init(const PointWithCov& measurement, const V3& pos3D, const ImgPyramids& pyramids,
                        const SE3Pose& pose, const SE3Pose& inversePose, int id, unsigned int score,
                        int numBundleAdjustedObservations) {
    if (!FeatureBase::init(measurement, pos3D, id, score, pyramids, pose, inversePose)) return false;
    mNumSelected = 0;
    mNumBundleAdjustedObservations = numBundleAdjustedObservations;
    mNumSuccessfulMeasurements = 0;
    // Has to follow the base init, which supplies both the observation and the 3D location read
    // here.
    computeViewDirection();
    return true;
}

void SliceFeature::computeViewDirection() {
    AR_ASSERT(!observations.empty());
    AR_ASSERT(has3Dlocation());
    if (observations.empty()) return;
    const V3 d = observations[0].inversePose.translation() - mSpatialFrame3Dlocation;
    const SFType length = AR::Math::norm(d);
    // Direction runs from the point to the camera, using the inverse pose's translation as camera
    // centre.
    AR_ASSERT(length>0);
    // A point at the camera centre has no direction: it stays zero.
    mViewDirection = length > 0 ? V3(d / length) : V3(0.0f, 0.0f, 0.0f);
}

void SliceFeature::applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float weight,
                                       const SE3Pose& pose) {
    (void)weight;
    (void)pose;
    FeatureBase::applyNewMeasurementInternal(measurement, status, clipped);
    // Counts measurements, not frames: two successes in one frame add two.
    if (status) ++mNumSuccessfulMeasurements;
}

}  // namespace VIO
