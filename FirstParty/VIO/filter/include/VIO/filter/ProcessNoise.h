// The process-noise matrix Q of one covariance propagation, in its two forms:
// createProcessNoiseMatrix_new scales every term linearly with the interval
// ("SFConfig.Propagation.useUpdatedProp"), createProcessNoiseMatrix with its
// square and the ratio to the last IMU step. Both fill only what the
// propagation reads: the diagonal for the current state size and the rotation
// and velocity 3x3 blocks. The EKF manager owns one and keeps Q itself.
#ifndef VIO_PROCESSNOISE_H
#define VIO_PROCESSNOISE_H

#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class StateManager;

class ProcessNoise {
public:
    // The parameters are those the state manager was given.
    explicit ProcessNoise(const StateManager& stateManager);

    // dt: the accumulated interval (s); R: the mid-interval Rsb; numClones:
    // clones to give the clone noise; sigmaG, sigmaA: the gyroscope and
    // accelerometer noise covariances of the current IMU step.
    void createProcessNoiseMatrix_new(SFType dt, const M3x3& R, int numClones, const M3x3& sigmaG,
                                      const M3x3& sigmaA, Mnxn& Q);
    // dT1: the length of the last IMU step.
    void createProcessNoiseMatrix(SFType dt, SFType dT1, const M3x3& R, int numClones, const M3x3& sigmaG,
                                  const M3x3& sigmaA, Mnxn& Q);

    const ErrorStateVector& getNoiseDiagonal() const { return mNoiseDiagonal; }

private:
    // The first n entries of the diagonal: each variance times scale.
    void fillDiagonal(SFType scale, int numClones);
    // Q's diagonal (times factor) and the two blocks scaled by blockScale.
    void fillQ(SFType diagonalFactor, SFType blockScale, const M3x3& R, const M3x3& sigmaG, const M3x3& sigmaA,
               Mnxn& Q) const;

    const StateManager& mStateManager;
    ErrorStateVector mNoiseDiagonal;
};

}  // namespace VIO

#endif
