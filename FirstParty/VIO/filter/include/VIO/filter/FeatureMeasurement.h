// The filter measurement of features whose 3-D position is fixed in the world
// (map features and slice features): for one camera and one frame, two rows
// per tracked feature in normalised image coordinates, with Jacobians against
// the body pose, the camera extrinsics and the camera-to-IMU time offset. The
// positions themselves are not in the state and are not corrected.
#ifndef VIO_FEATUREMEASUREMENT_H
#define VIO_FEATUREMEASUREMENT_H

#include <cstdint>

#include "AR/Common/SmallVector.h"
#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/filter/IMeasurement.h"
#include "VIO/common/State.h"

namespace VIO {

class FeatureMeasurement : public IMeasurement {
public:
    // Two rows per feature keep the dimension within the largest state size.
    static const uint32_t MAX_FEATURES = 74;

    // Row-major blocks of one feature's two rows.
    struct MeasFeatureInfo {
        float orientation[6];    // against the body orientation error (state 3-5)
        float position[6];       // against the body position error (state 9-11)
        float ombc[6];           // against the camera-to-body rotation, when estimated
        float tbc[6];            // against the camera-to-body translation, when estimated
        float delta[2];          // against the camera-to-IMU time offset
        float covariance[4];     // of the feature's current measurement in this camera
    };
    static_assert(sizeof(MeasFeatureInfo) == 30 * sizeof(float), "30 floats per feature");

    FeatureMeasurement();
    ~FeatureMeasurement() override;

    unsigned dimension() const override { return 2u * info.size(); }
    void computePHt(MxnxSlice& PHt, const State& state) const override;
    void computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const override;
    void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                            const SensorFusionParameters& parameters) const override;
    const Vn& getInnovation() const override { return innovation; }
    void addToMeasurement(Measurement& measurement, const State& state) const override;

    // Measures the first MAX_FEATURES features tracked in the camera this
    // frame; gyro is the latest gyroscope sample.
    void setup(const FeatureBasePtrVector& features, const State& state, const FullCamera& camera, const V3& gyro,
               const SensorFusionParameters* parameters);
    // No image of this camera this frame: nothing measured.
    void noMeasReset();

    const AR::Common::SmallVector<MeasFeatureInfo, MAX_FEATURES>& getInfo() const { return info; }

private:
    // The state blocks a feature's rows touch, in the order they are applied.
    struct Block {
        int column;
        int width;
        size_t offset;  // into MeasFeatureInfo, in floats
    };
    uint32_t blocksOf(const State& state, Block* blocks) const;

    AR::Common::SmallVector<MeasFeatureInfo, MAX_FEATURES> info;
    Vn innovation;
    const SensorFusionParameters* params;
};

}  // namespace VIO

#endif
