// Repair of negative diagonal entries of the state covariance after an update,
// the repair counters and the optional state and correction logs.
#include <atomic>
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/filter/EKF.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

namespace {

// Paces the periodic statistics; shared by every EKF of the process.
std::atomic<int> g_statisticsCalls{0};

// An empty total gives 0 instead of a division by zero; 3 of 200 gives 1.5.
float percentOf(int count, int total) { return total > 0 ? float(count) * 100.0f / float(total) : 0.0f; }

}  // namespace

void EKF::resetStatisticsCounterForTesting() { g_statisticsCalls.store(0); }

// Scans the whole diagonal, logs each negative entry and hands the most negative one to
// fixNonPosDefStateCov. The result becomes that of the measurement update, so false means a
// negative variance was found and left in place.
bool EKF::enforcePosDefStateCov() {
    const State& state = mStateManager.getState();
    const int n = state.getSize();
    const Mnxn& P = state.getCovariance();
    SFType minimum = 0.0f;
    int index = -1;
    for (int i = 0; i < n; ++i) {
        const SFType d = P[size_t(i)][i];
        if (d < 0.0f) {
            AR_LOG_INFO("ERR: Covariance became negative in diag %d = %.9f", i, double(d));
            // The strict comparison keeps the first of equal minima: a diagonal of 0.2, -0.001,
            // -0.003 ends with minimum -0.003 and index 2.
            if (d < minimum) {
                minimum = d;
                index = i;
            }
        }
    }
    bool ok = true;
    if (minimum < 0.0f) {
        ok = fixNonPosDefStateCov(minimum, index);
    } else {
        // A scan without negative entries ends the run that maxConsecutiveRegularizations limits.
        mConsecutiveRegularizations = 0;
    }
    // Comes after the repair, so the logs show the covariance the filter goes on with.
    logMatrices();
    return ok;
}

void EKF::logMatrices() {
    if (!mParams) return;
    const State& state = mStateManager.getState();
    if (mParams->Logging.level >= 4) {
        mDebugHelper.logStateAndCovarianceDiag(state, state.getFrameTimestamp(), false);
        const int navSize = state.getOffsets().navSize;
        AR_ASSERT(navSize>=MIN_STATE_SIZE);
        mDebugHelper.logCorrection(mDelta, size_t(navSize > 0 ? navSize : 0), state.getFrameTimestamp(), false, 0);
    }
    if (mParams->Logging.validateOnline) {
        // fetch_add returns the count before the increment, so the statistics come out on the 2nd,
        // 302nd and 602nd call. With several filters, whichever makes that call prints its own
        // figures.
        if (g_statisticsCalls.fetch_add(1) % 300 == 1) mPosDefLogging.printStats();
    }
}

// The lowest diagonal value is recorded before the checks, so it counts even when the repair is
// then refused. A refusal leaves the covariance as it was.
bool EKF::fixNonPosDefStateCov(SFType minDiag, int index) {
    if (minDiag < mPosDefLogging.minDiagonal) {
        mPosDefLogging.minDiagonal = minDiag;
        mPosDefLogging.minDiagonalIndex = index;
    }
    AR_ASSERT(mParams);
    if (!mParams) return false;
    const SensorFusionParameters::EKFParams& ekf = mParams->EKF;
    if (!ekf.correctStateCovariance) {
        AR_LOG_ERROR("Not fixing covariance with minStateDiagonal %f because correctStateCovariance is off",
                     double(minDiag));
        return false;
    }
    // The limit is a magnitude: with 0.01, a minimum of -0.02 is refused and -0.005 is repaired.
    if (minDiag < -ekf.stateRegularizationLimit) {
        AR_LOG_ERROR("Not fixing covariance with minStateDiagonal %f because this exceeds stateRegularizationLimit=%f",
                     double(minDiag), double(ekf.stateRegularizationLimit));
        return false;
    }
    // The count rises only with a repair, so after a clean scan a limit of 3 lets four repairs in
    // a row pass and refuses the fifth. Refusals go on until a scan finds no negative entry.
    if (mConsecutiveRegularizations > ekf.maxConsecutiveRegularizations) {
        AR_LOG_ERROR(
            "Not fixing covariance with minStateDiagonal %f because this is the %d consecutive time the diagonal has "
            "gone negative",
            double(minDiag), mConsecutiveRegularizations);
        return false;
    }
    // Lifts the worst entry to about regularizationFactor: with -0.002 and 0.001 the factor is
    // 0.003 and the entry ends near 0.001. The whole diagonal gets the same amount, which raises
    // all eigenvalues equally and leaves the off-diagonal terms alone.
    const SFType factor = std::fabs(minDiag) + ekf.regularizationFactor;
    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_FULL);
    const int n = mStateManager.getState().getSize();
    for (int i = 0; i < n; ++i) P[size_t(i)][i] += factor;
    AR_LOG_ERROR("State Covariance fixing with regularization factor = %f. minStateDiagonal %f at (%d, %d)",
                 double(factor), double(minDiag), index, index);
    ++mPosDefLogging.numStateCorrections;
    ++mConsecutiveRegularizations;
    return true;
}

void EKF::PosDefLogging::printStats() const {
    if (numUpdates == 0) return;
    AR_LOG_DEBUG("Solve innovation covariance failed %d/%d (%.2f percent) times", numSolveFailures, numUpdates,
                 double(percentOf(numSolveFailures, numUpdates)));
    if (numSolveFailures > 0) {
        AR_LOG_DEBUG("Correct innovation covariance failed %d/%d (%.2f percent) times", numInnovationCorrections,
                     numSolveFailures, double(percentOf(numInnovationCorrections, numSolveFailures)));
    }
    const int reachedUpdate = numUpdates - numInnovationCorrections;
    AR_LOG_DEBUG("State covariance corrected %d/%d (%.2f percent) times", numStateCorrections, reachedUpdate,
                 double(percentOf(numStateCorrections, reachedUpdate)));
    if (minDiagonalIndex >= 0) {
        AR_LOG_DEBUG("Min state covariance diagonal %f at (%d, %d)", double(minDiagonal), minDiagonalIndex,
                     minDiagonalIndex);
    }
}

}  // namespace VIO
