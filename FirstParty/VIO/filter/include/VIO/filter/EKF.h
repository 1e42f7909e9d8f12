// The error-state extended Kalman filter. The state and its covariance live in
// the StateManager's State; the EKF owns the work matrices of the measurement
// update so that no update allocates once the largest batch has been seen.
//
// integrateCovariance propagates P with the sparse 40 x 40 transition of the
// navigation block and the process noise; updateStateAndCovariance stacks a
// batch of measurements into one Kalman update (Cholesky factor of S, a row
// solve on a lent four-worker pool, a rank update of P's upper triangle), then
// repairs small negative diagonal entries of P within configured limits.
#ifndef VIO_EKF_H
#define VIO_EKF_H

#include <cstdint>

#include "AR/Common/ArrayView.h"
#include "AR/Common/Vector.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/filter/LLT.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class IMeasurement;
class Measurement;
class SensorFusionParameters;
class StateManager;

class EKF {
public:
    // Counters of innovation- and state-covariance repairs.
    struct PosDefLogging {
        int numUpdates = 0;
        int numSolveFailures = 0;
        int numInnovationCorrections = 0;
        int numStateCorrections = 0;
        float minDiagonal = 0.0f;
        int minDiagonalIndex = -1;

        void printStats() const;
    };

    explicit EKF(StateManager& stateManager);
    // Prints the repair statistics one last time.
    ~EKF();
    EKF(const EKF&) = delete;
    EKF& operator=(const EKF&) = delete;

    // A null pointer keeps the previous parameters.
    void setParameters(const SensorFusionParameters* params);

    void integrateState(SFType dt, const V3& accel, const V3& gyro);
    // P <- Phi*P*Phi^T + Q on the navigation block (rows of the rest: Phi*P);
    // only the non-zero blocks of Phi and the diagonal and the two 3x3 noise
    // blocks (rotation, velocity) of Q are read.
    void integrateCovariance(const NavTransitionMatrix& Phi, const Mnxn& Q);

    // True when the batch was applied (or empty) and P is acceptable.
    bool updateStateAndCovariance(const AR::Common::ArrayView<IMeasurement*>& measurements);
    // Loads the work matrices and the innovation from a stacked measurement;
    // updateStateAndCovarianceInternal then applies it.
    void updateStateAndCovariance(const Measurement& measurement);

    size_t processMeasurements(const AR::Common::ArrayView<IMeasurement*>& measurements);
    bool updateStateAndCovarianceInternal();
    // Solved innovation and the gain-factor rows L^-1*(P*H^T)^T, on four workers.
    void solveLowerMT(size_t m);
    void updateDelta(size_t m);
    // The rank update of P and its symmetrisation; the kernel's result.
    int updateStateCov(size_t m);
    void dampCovarianceAtLowSpeed(size_t m);

    bool enforcePosDefStateCov();
    bool fixNonPosDefStateCov(SFType minDiag, int index);
    void logMatrices();

    const PosDefLogging& getPosDefLogging() const { return mPosDefLogging; }
    int getConsecutiveRegularizations() const { return mConsecutiveRegularizations; }
    const ErrorStateVector& getDelta() const { return mDelta; }
    const Vn& getInnovation() const { return mInnovation; }
    const Mnxn& getPHt() const { return mPHt; }
    const Mnxn& getHPHt() const { return mHPHt; }
    const Mnxn& getR() const { return mR; }
    const Mnxn& getGainFactor() const { return mGainFactor; }
    const AR::Common::Vector<unsigned>& getMeasurementOffsets() const { return mMeasOffsets; }

    // P[i][j] -= sum_k X[i][k]*X[j][k] for i <= j < n, k < m: the update's
    // fallback when the vector kernel declines.
    static void subtractRankUpdatePlain(Mnxn& P, const Mnxn& X, size_t n, size_t m);

    // The statistics cadence counter is process-wide; tests start it afresh.
    static void resetStatisticsCounterForTesting();

private:
    StateManager& mStateManager;
    const SensorFusionParameters* mParams;
    LLT<SFType, -1> mLLT;
    DebugHelper mDebugHelper;
    Vn mInnovation;
    Mnxn mPHt;
    Mnxn mHPHt;
    Mnxn mGainFactor;
    ErrorStateVector mDelta;
    Vn mSolvedInnovation;
    Mnxn mR;
    SFType mColScratch[MAX_NAV_STATE_SIZE][3];
    SFType mRowScratch[3][MAX_STATE_SIZE];
    Vn mWorkerScratch[4];
    AR::Common::Vector<unsigned> mMeasDims;
    AR::Common::Vector<unsigned> mMeasOffsets;
    int mConsecutiveRegularizations;
    PosDefLogging mPosDefLogging;
};

}  // namespace VIO

#endif
