// A feature whose parameters are part of the filter state (three entries each,
// after the clones): its tracks through the common feature part and the index
// of the pose clone it is anchored to.
#ifndef VIO_INSTATEFEATURE_H
#define VIO_INSTATEFEATURE_H

#include <cstdint>

#include "AR/Common/Vector.h"
#include "VIO/FeatureBase.h"

namespace VIO {

class InStateFeature : public FeatureBase {
public:
    InStateFeature() : mAnchorIdx(-1), mMapped(false) {}

    void clear() override {
        FeatureBase::clear();
        mAnchorIdx = -1;
        mMapped = false;
    }
    void applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float weight,
                             const SE3Pose& pose) override;

    // Set when the feature lies on a map feature, so the map already holds it.
    bool mapped() const { return mMapped; }
    void setMapped(bool mapped) { mMapped = mapped; }

    // The anchor clone in the sliding window (0 the oldest); -1 when none.
    int32_t mAnchorIdx;

private:
    bool mMapped;
};

// In the order of the feature blocks of the state.
typedef AR::Common::Vector<InStateFeature> InStateFeatureVector;

}  // namespace VIO

#endif
