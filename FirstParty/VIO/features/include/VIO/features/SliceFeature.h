// A feature taken from the map slice near the current pose, tracked like any
// other feature. It adds the direction from which the map saw the point, the
// point's number of bundle-adjusted observations (the selection priority) and
// two counters.
#ifndef VIO_SLICEFEATURE_H
#define VIO_SLICEFEATURE_H

#include <cstdint>

#include "VIO/features/FeatureBase.h"
#include "VIO/features/SLAMMapPointData.h"

namespace VIO {

class SliceFeature : public FeatureBase {
public:
    SliceFeature();
    // The base part of other; the view direction from its observation and location.
    explicit SliceFeature(const FeatureBase* other);

    void clear() override;
    bool init(uint32_t numCameras, const SLAMMapPointData& mapPoint);
    // From a new detection; false when no observation could be cut.
    bool init(const PointWithCov& measurement, const V3& pos3D, const ImgPyramids& pyramids, const SE3Pose& pose,
              const SE3Pose& inversePose, int id, unsigned int score, int numBundleAdjustedObservations);
    void applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float weight,
                             const SE3Pose& pose) override;

    int32_t mNumSelected;  // the managers increment it
    int32_t mNumSuccessfulMeasurements;
    V3 mViewDirection;
    int32_t mNumBundleAdjustedObservations;

private:
    // Unit vector from the 3-D location to the stored observation's camera centre.
    void computeViewDirection();
};

}  // namespace VIO

#endif
