// A full 6-D pose observed by another estimator, as an EKF measurement: the
// translation (components 0-2) and the rotation as a rotation vector (3-5),
// with a 6 x 6 covariance in that order. Compared either with the body pose of
// the state or with the camera pose predicted through the body-camera
// extrinsics. The Jacobian is held as at most four dense 6 x 3 column blocks
// (orientation, position, and the extrinsic rotation and translation while
// they are estimated), and P*H^T and H*P*H^T are formed from those only.
#ifndef VIO_POSEMEASUREMENT_H
#define VIO_POSEMEASUREMENT_H

#include "AR/Math/Matrix.h"
#include "VIO/filter/IMeasurement.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class PoseMeasurement : public IMeasurement {
public:
    typedef AR::Math::Matrix<float, 6, 3> Block;
    typedef AR::Math::Matrix<float, 6, 6> Covariance;

    // Six zero innovations and the identity as the measured pose.
    PoseMeasurement();

    // The covariance is ordered translation first, then rotation.
    void setPose(const SE3Pose& pose, const Covariance& cov);
    void setupBodyPoseMeasurement(const State& state);
    void setupCamPoseMeasurement(const State& state);

    unsigned dimension() const override { return 6; }
    void computePHt(MxnxSlice& PHt, const State& state) const override;
    void computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const override;
    // The covariance given to setPose; HPHt and the parameters are not used.
    void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                            const SensorFusionParameters& params) const override;
    const Vn& getInnovation() const override { return mInnovation; }
    void addToMeasurement(Measurement& measurement, const State& state) const override;

    const Block& getOrientationBlock() const { return mOrientationBlock; }
    const Block& getPositionBlock() const { return mPositionBlock; }
    const Block& getCamRotationBlock() const { return mCamRotationBlock; }
    const Block& getCamTranslationBlock() const { return mCamTranslationBlock; }
    const SE3Pose& getMeasuredPose() const { return mMeasuredPose; }

private:
    // The used column blocks with their first error-state column.
    int usedBlocks(const State& state, const Block* blocks[4], int columns[4]) const;
    void logResidual() const;

    Block mOrientationBlock;
    Block mPositionBlock;
    Block mCamRotationBlock;
    Block mCamTranslationBlock;
    Vn mInnovation;
    SE3Pose mMeasuredPose;
    Covariance mCovariance;
};

}  // namespace VIO

#endif
