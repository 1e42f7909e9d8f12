// A feature whose parameters are part of the filter state (three entries each,
// after the clones: two normalised coordinates in its anchor camera and the
// inverse or logarithmic depth): its tracks through the common feature part,
// the pose clone it is anchored to and its in-state bookkeeping.
#ifndef VIO_INSTATEFEATURE_H
#define VIO_INSTATEFEATURE_H

#include <cstdint>

#include "AR/Common/Vector.h"
#include "VIO/features/FeatureBase.h"

namespace VIO {

class OutStateFeature;

class InStateFeature : public FeatureBase {
public:
    InStateFeature() { clear(); }

    void clear() override;
    // notSearched: the tracker did not search for the feature this frame;
    // deltaFrameTime: seconds since the previous frame.
    void applyNewMeasurement(const PointWithCov& measurement, bool status, bool notSearched, float deltaFrameTime,
                             const SE3Pose& pose) override;

    // The common part's own forms stay in reach.
    using FeatureBase::init;
    // From a first measurement (the bootstrap); false when no observation could be cut.
    bool init(const PointWithCov& meas, const ImgPyramids& frames, const SE3Pose& pose, const SE3Pose& poseInverse,
              int anchorIdx, int id, bool inverseDepth, unsigned int keypointScore, float maxAge);
    // From an out-of-state feature, with the measurement of its best camera.
    bool init(const OutStateFeature& osFeat, const ImgPyramids& frames, const SE3Pose& pose, const SE3Pose& poseInverse,
              int anchorIdx, bool inverseDepth, float maxAge);

    // Set when the feature lies on a map feature, so the map already holds it.
    bool mapped() const { return mMapped; }
    void setMapped(bool mapped) { mMapped = mapped; }

    // The anchor clone in the sliding window (0 the oldest); -1 when the fixed
    // reference pose is the anchor.
    int32_t mAnchorIdx;
    // Weight of the last filter update (1 full weight, larger down-weighted).
    float mRobustWeight;
    // Seconds since the feature was last measured.
    double mTimeSinceMeasured;
    // Third state entry: true the inverse depth (1/m), false ln(depth in m).
    bool mInverseDepth;
    // The feature leaves the state once mTimeSinceMeasured reaches this (s).
    float mMaxAge;
    // Consecutive frames in which the tracker did not search for it.
    int32_t mFramesNotSeen;
    // Taken over from the out-of-state feature it was promoted from.
    bool mInBinaryMask;

private:
    bool mMapped;
};

// In the order of the feature blocks of the state.
typedef AR::Common::Vector<InStateFeature> InStateFeatureVector;

}  // namespace VIO

#endif
