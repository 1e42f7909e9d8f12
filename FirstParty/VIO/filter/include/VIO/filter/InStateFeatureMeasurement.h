// The filter measurement of the in-state features seen by one camera in one
// frame: two rows per measured feature (measured minus predicted normalised
// point). predict projects every feature from its anchor into the camera and
// keeps the Jacobian as small dense 2x3 blocks against the state blocks the
// prediction depends on (body pose, extrinsics, anchor clone, the feature's own
// entries, time offset), so P*H^T and H*P*H^T touch only those rows of P. The
// noise of each feature is inflated robustly from its Mahalanobis distance.
#ifndef VIO_INSTATEFEATUREMEASUREMENT_H
#define VIO_INSTATEFEATUREMEASUREMENT_H

#include <cstdint>

#include "AR/Common/Vector.h"
#include "VIO/common/FrameId.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/filter/IMeasurement.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

class SensorFusionParameters;
class State;

// Depth variances below this are raised to it.
constexpr float MIN_DEPTH_VARIANCE = 1.0000001e-6f;

// Raises a variance below MIN_DEPTH_VARIANCE to it, with an INFO line.
void clampDepthVar(float& variance);

// The variance of the depth row of a projected point: g holds the 3 x 3
// derivatives of the point in the measuring camera against the feature's
// entries, the anchor position and rotation (used only when stateAugOffset >= 0)
// and the body position and orientation; TfColOffset and stateAugOffset are the
// first columns of the feature and of the anchor clone.
float computeFeatUncertaintyVar(const State& state, int TfColOffset, int stateAugOffset, const M3x3& dFeat,
                                const M3x3& dAnchorPos, const M3x3& dAnchorRot, const M3x3& dBodyPos,
                                const M3x3& dBodyRot);

class InStateFeatureMeasurement : public IMeasurement {
public:
    // The prediction and Jacobian of one feature in this camera; plain data.
    struct MeasFeatureInfo {
        int32_t featIdx;
        int32_t anchorIdx;
        float Hrot[2][3];
        float Hpos[2][3];
        float Hombc[2][3];
        float Htbc[2][3];
        float HanchorPos[2][3];
        float HanchorRot[2][3];
        float Hfeat[2][3];
        float Hdelta[2];
        float predicted[2];
        float depthStd;
        float measCov[2][2];
        bool isMeasured;
        float robustWeight;
        int32_t row;
    };

    InStateFeatureMeasurement();
    ~InStateFeatureMeasurement() override {}

    unsigned dimension() const override { return unsigned(mInnovation.size()); }
    void computePHt(MxnxSlice& PHt, const State& state) const override;
    void computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const override;
    void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                            const SensorFusionParameters& params) const override;
    const Vn& getInnovation() const override { return mInnovation; }
    void addToMeasurement(Measurement& measurement, const State& state) const override;

    // Predicts every feature into camera (reference pose: the anchor of
    // features without an anchor clone) and prepares its track for the frame.
    void predict(InStateFeatureVector& features, const State& state, const FrameId& frameId, const FullCamera& camera,
                 const M3x3& refRotation, const V3& refPosition, const V3& gyro, const SensorFusionParameters* params);
    // The innovation of the features tracked in frameId.
    void setMeasurements(const InStateFeatureVector& features, const FrameId& frameId);
    void removeFeatures(const InstateFeatBoolVector& featureSave);
    void setRobustWeights(InStateFeatureVector& features) const;
    void noMeasReset();

    const AR::Common::Vector<MeasFeatureInfo>& getEntries() const { return measurements; }
    AR::Common::Vector<MeasFeatureInfo>& getEntries() { return measurements; }
    const AR::Common::Vector<float>& getSquaredDistances() const { return mSquaredDistances; }
    // For the benchmarks: the number of jobs of computePHt (default 4).
    void setNumWorkersForTesting(uint32_t workers) { mNumWorkers = workers; }

private:
    // Fills mConsensusDistances (empty with too few measured features).
    void computeConsensusDistances() const;
    // The consensus distance beyond which a feature is rejected.
    float consensusOutlierLimit() const;
    // The PHt columns of one entry.
    void computePHtOfEntry(MxnxSlice& PHt, const State& state, const MeasFeatureInfo& e) const;

    // Mutable: the robust weights are working storage of the const update calls.
    mutable AR::Common::Vector<MeasFeatureInfo> measurements;
    Vn mInnovation;
    const SensorFusionParameters* mParameters;
    mutable AR::Common::Vector<float> mSquaredDistances;
    mutable AR::Common::Vector<float> mSortedDistances;
    // Per measured feature, its innovation's distance from the median one in
    // its own measurement noise.
    mutable AR::Common::Vector<float> mConsensusDistances;
    uint32_t mNumWorkers;
};

}  // namespace VIO

#endif
