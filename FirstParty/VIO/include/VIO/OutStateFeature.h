// A feature tracked outside the filter state over the sliding window.
#ifndef VIO_OUTSTATEFEATURE_H
#define VIO_OUTSTATEFEATURE_H

#include "AR/Common/SmallVector.h"
#include "VIO/FeatureBase.h"
#include "VIO/SensorFusionTypes.h"

namespace VIO {

class OutStateFeature : public FeatureBase {
public:
    void applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float weight,
                             const SE3Pose& pose) override;
};

// The out-of-state features a tracker hands on, by pointer.
typedef AR::Common::SmallVector<OutStateFeature*, MAX_FEATURES_TO_TRACK> OutStateFeaturePtrVector;

}  // namespace VIO

#endif
