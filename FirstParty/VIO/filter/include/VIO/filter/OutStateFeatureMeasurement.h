// One out-of-state feature's observations inside the sliding window as one
// stacked EKF measurement. The feature is parameterised in the reference camera
// of an anchor clone by (alpha, beta, rho); each observation is predicted by
// carrying that point through the anchor's pose into the world and back into
// the observing camera at the clone of its frame. The residual is observed
// minus predicted, two rows per observation. The Jacobian is never formed
// densely: each observation keeps its 2 x 3 blocks (and the 2 x 1 time-offset
// block), and P*H^T and H*P*H^T are built block by block from the covariance.
// The noise is inflated when the innovation's chi-square exceeds a bound.
//
// One object lives in the out-of-state feature manager and is set up again for
// every feature; its read operations may run on several threads at once.
#ifndef VIO_OUTSTATEFEATUREMEASUREMENT_H
#define VIO_OUTSTATEFEATUREMEASUREMENT_H

#include "AR/Common/ArrayView.h"
#include "AR/Common/Vector.h"
#include "AR/Math/LDL.h"
#include "AR/Math/Matrix.h"
#include "VIO/features/FeatWeightsOS.h"
#include "VIO/rig/FullCamera.h"
#include "VIO/filter/IMeasurement.h"
#include "VIO/common/PerSize.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

// The 97 % chi-square quantile of 2 x numDOFs degrees of freedom, for 1 to 20
// observations.
SFType getResidualUpperBound(int numDOFs);

class OutStateFeatureMeasurement : public IMeasurement {
public:
    typedef AR::Math::Matrix<SFType, 2, 3> Block23;
    typedef AR::Math::Matrix<SFType, -1, -1> DynMatrix;

    // One observation; rows are the x and y residual rows.
    struct MeasInfo {
        // The clone of the frame the observation was measured in.
        int augStateIndex = 0;
        Block23 hCloneRotation;
        Block23 hClonePosition;
        Block23 hOmbc;
        Block23 hTbc;
        Block23 hAnchorRotation;
        Block23 hAnchorPosition;
        Block23 hFeature;
    };

    OutStateFeatureMeasurement();

    // Residuals, Jacobian blocks and noise of one feature. validPositions: per
    // camera the row offsets of the observations (the anchor's own excluded);
    // row offset k was measured at clone k + indexStart, the anchor at clone
    // anchor. inverseDepth: the third parameter is rho, else log depth.
    // featureOffset: the feature's first state index, -1 when it is not in the
    // state. covariances: per camera one per observation and, last, the anchor
    // observation's. The clones stand for the poses at their frames' exposure
    // and carry the time offset's correlation from their cloning, so no block
    // reaches the time offset directly. False, and nothing to update with, when a predicted point lies 0.01 or
    // less in front of its camera or the clones named are not in the window.
    bool setup(const ValidMeasurementIndexVector& validPositions, const V3& TaucNf, bool inverseDepth, int anchor,
               int indexStart, int featureOffset, const FullSWObservationsVec& observations,
               const FeatMeasCovarPerCamera& covariances, const State& state,
               const AR::Common::ArrayView<FullCamera>& cameras, const SensorFusionParameters* params);

    unsigned dimension() const override { return unsigned(_innovation.size()); }
    void computePHt(MxnxSlice& PHt, const State& state) const override;
    void computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const override;
    void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                            const SensorFusionParameters& params) const override;
    const Vn& getInnovation() const override { return _innovation; }
    void addToMeasurement(Measurement& measurement, const State& state) const override;

    // The feature p (in the anchor's reference camera) in the camera whose
    // reference-to-local transform is refToLocal, at the clone (Rsb_i, Tsb_i).
    static V3 computeTcifRTCorrected(const V3& p, const M3x3& Rbc, const V3& Tbc, const V3& Tcb, const M3x3& Rsb_i,
                                     const V3& Tsb_i, const M3x3& Rsc_A, const V3& Tsc_A, const SE3Pose& refToLocal);

    const AR::Common::Vector<MeasInfo>& getMeasInfo() const { return _measInfo; }
    const DynMatrix& getMeasNoiseCov() const { return _sized->measNoiseCov; }
    int getFeatureOffset() const { return _featureOffset; }
    int getAnchorIndex() const { return _stateAugIndex_anchor; }
    const NumConstraintsVector& getNumConstraints() const { return numConstraints; }

private:
    // Error-state column of every block of a record, -1 for an unused one, in
    // the accumulation order: clone position, clone rotation, Ombc, Tbc, anchor
    // position, anchor rotation, feature.
    struct Columns {
        int block[7];
        const Block23* value[7];
    };
    Columns columnsOf(const MeasInfo& info, const State& state) const;
    // Runs record(k) for every record on a borrowed worker pool, the caller
    // working too; each index is claimed once from a shared counter.
    template <class RECORD>
    void forEachRecord(const RECORD& record) const;

    AR::Common::Vector<MeasInfo> _measInfo;
    Vn _innovation;
    int _featureOffset;
    int _stateAugIndex_anchor;
    // Clone of row offset 0.
    int _indexStart;
    // The matrices of a dimension: the noise, R + H*P*H^T during the robust
    // step and its factorisation, and the feature Jacobian times its covariance
    // (D x 3: a single observation has fewer than three rows' worth of columns).
    struct Sized {
        DynMatrix measNoiseCov;
        DynMatrix workMatrix;
        DynMatrix featureTimesCf;
        AR::Math::LDL<SFType, -1> innovationCovLDL;
    };
    PerSize<Sized> _bySize;
    // The current dimension's (dimension 0 before the first setup).
    Sized* _sized;
    NumConstraintsVector numConstraints;
    const SensorFusionParameters* params;
};

}  // namespace VIO

#endif
