/*
 * Starts a feature from a single measurement or from an OutStateFeature, and tracks how long it
 * has gone without being measured. Both ways of starting end in the first init, which leaves the
 * geometry and image work to FeatureBase. After that, applyNewMeasurement takes in search results,
 * updating the base part before its own counters.
 */
#include "VIO/features/InStateFeature.h"

#include "AR/Common/LogError.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/OutStateFeature.h"

namespace VIO {

void InStateFeature::clear() {
    FeatureBase::clear();
    mAnchorIdx = -1;
    mRobustWeight = 0.0f;
    // Negative until init puts it at zero, so a cleared feature differs from one measured just
    // now.
    mTimeSinceMeasured = -1.0;
    mInverseDepth = false;
    mMaxAge = 0.5f;
    mFramesNotSeen = 0;
    mInBinaryMask = false;
    mMapped = false;
}

bool InStateFeature::init(const PointWithCov& meas, const ImgPyramids& frames, const SE3Pose& pose,
                          const SE3Pose& poseInverse, int anchorIdx, int id, bool inverseDepth,
                          unsigned int keypointScore, float maxAge) {
    mAnchorIdx = anchorIdx;
    mInverseDepth = inverseDepth;
    mMaxAge = maxAge;
    mRobustWeight = 0.0f;
    mTimeSinceMeasured = 0.0;
    mInBinaryMask = false;
    // The base gets a zero vector as 3D location. The overload below ends here too, so the 3D
    // estimate of an OutStateFeature is not carried over.
    return FeatureBase::init(meas, V3(0.0f, 0.0f, 0.0f), id, keypointScore, frames, pose, poseInverse);
}

bool InStateFeature::init(const OutStateFeature& osFeat, const ImgPyramids& frames, const SE3Pose& pose,
                          const SE3Pose& poseInverse, int anchorIdx, bool inverseDepth, float maxAge) {
    if (!(osFeat.getTracks().numCamerasTracked() > 0))
        AR::Common::logError("osFeat.numCamerasTracked() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    int measCamIdx = osFeat.getBestMeasurementCameraIndex(frames);
    if (measCamIdx == -1) {
        AR::Common::logError("measCamIdx != UNINIT_CAM_IDX", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // Without this fallback the cast below would turn -1 into 4294967295 as a subscript.
        measCamIdx = 0;
    }
    const PointWithCov& meas = osFeat.getTracks()[uint32_t(measCamIdx)].getCurrentMeasurement();
    return init(meas, frames, pose, poseInverse, anchorIdx, osFeat.getId(), inverseDepth, osFeat.getScore(), maxAge);
}

void InStateFeature::applyNewMeasurement(const PointWithCov& measurement, bool status, bool notSearched,
                                         float deltaFrameTime, const SE3Pose&) {
    if (!(status || deltaFrameTime >= 0))
        AR::Common::logError("status || deltaFrameTime>=0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    FeatureBase::applyNewMeasurementInternal(measurement, status, notSearched);
    // An unsearched frame raises the counter but adds no time. After two such frames and one
    // failed search of 0.03 s, mFramesNotSeen is 0 again and mTimeSinceMeasured has grown by 0.03.
    if (notSearched) {
        ++mFramesNotSeen;
        return;
    }
    if (status) {
        mTimeSinceMeasured = 0.0;
    } else {
        mTimeSinceMeasured += double(deltaFrameTime);
    }
    mFramesNotSeen = 0;
}

}  // namespace VIO
