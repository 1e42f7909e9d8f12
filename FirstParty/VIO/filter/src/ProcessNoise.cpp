/*
 * Builds the process noise matrix Q for one propagation step. fillDiagonal first collects the
 * independent noise of each state entry, then fillQ writes it to the diagonal and adds the IMU
 * noise as full 3x3 blocks for rotation (from index 3) and velocity (from index 12). The two
 * public variants differ only in how they scale with time.
 */
#include "VIO/filter/ProcessNoise.h"

#include "AR/Common/LogError.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

ProcessNoise::ProcessNoise(const StateManager& stateManager) : mStateManager(stateManager) {
    mNoiseDiagonal = AR::Math::ZeroVector();
}

void ProcessNoise::fillDiagonal(SFType scale, int numClones) {
    const SensorFusionParameters* params = mStateManager.getParameters();
    AR_ASSERT(params);
    const State& state = mStateManager.getState();
    const int n = state.getSize();
    // Entries that are not set below stay at zero. That includes rotation and velocity, which
    // fillQ covers, and position, which gets no noise of its own.
    for (int i = 0; i < n; ++i) mNoiseDiagonal.getItem(size_t(i)) = 0.0f;
    if (!params) return;
    const SensorFusionParameters::ProcessnoiseParams& q = params->Processnoise;
    const SensorFusionParameters::AutoCalParams& cal = params->Autocal;
    const EKFOffsets& o = state.getOffsets();
    // Stops at n, so a range that reaches past the current state is cut off.
    auto set = [this, n, scale](int first, int count, SFType variance) {
        for (int i = first; i < first + count && i < n; ++i) mNoiseDiagonal.getItem(size_t(i)) = variance * scale;
    };
    set(0, 3, q.wBias);
    set(6, 3, q.aBias);
    if (cal.estimateGravity) set(EKFOffsets::checkAndReturn(o.idxGravity), 3, q.gamma);
    if (cal.estimateDelta) set(EKFOffsets::checkAndReturn(o.idxDelta), 1, q.delta);
    if (cal.estimateKg) set(EKFOffsets::checkAndReturn(o.idxKg), 3, q.Kg);
    if (cal.estimateKa) set(EKFOffsets::checkAndReturn(o.idxKa), 3, q.Ka);
    if (cal.estimateNg) set(EKFOffsets::checkAndReturn(o.idxNg), 3, q.Ng);
    if (cal.estimateNa) set(EKFOffsets::checkAndReturn(o.idxNa), 3, q.Na);
    if (cal.estimateOmbg) set(EKFOffsets::checkAndReturn(o.idxOmbg), 3, q.Ombg);
    if (cal.estimateOmbc) set(EKFOffsets::checkAndReturn(o.idxOmbc), 3, q.Ombc);
    if (cal.estimateTbc) set(EKFOffsets::checkAndReturn(o.idxTbc), 3, q.Tbc);
    // Each clone takes six entries, position before rotation. With N = 15, clone 1 covers 21 to 23
    // and 24 to 26, and two clones in the state put the first feature at 27.
    const int N = o.navStateSize();
    for (int k = 0; k < numClones; ++k) {
        set(N + 6 * k, 3, q.augTsb);
        set(N + 6 * k + 3, 3, q.augOmsb);
    }
    // Features follow all clones held in the state.
    const int featureBase = N + 6 * state.numSlidingWindowItems();
    for (int j = 0; j < state.numFeatures(); ++j) set(featureBase + 3 * j, 3, q.featPos);
}

void ProcessNoise::fillQ(SFType diagonalFactor, SFType blockScale, const M3x3& R, const M3x3& sigmaG,
                         const M3x3& sigmaA, Mnxn& Q) const {
    const State& state = mStateManager.getState();
    const State::NavigationStates& s = state.getNavStates();
    const size_t n = size_t(state.getSize());
    // The blocks are accumulated with += below, so their off-diagonal terms from the previous call
    // must go first. Entries of Q outside these blocks and the diagonal are left untouched.
    for (size_t base : {size_t(3), size_t(12)}) {
        for (size_t a = 0; a < 3; ++a) {
            for (size_t b = 0; b < 3; ++b) Q[base + a][base + b] = 0.0f;
        }
    }
    for (size_t i = 0; i < n; ++i) Q[i][i] = mNoiseDiagonal.getItem(i) * diagonalFactor;
    // A covariance S passes through a linear map M as M * S * M^T. M carries gyro noise through
    // the gyro calibration, V carries accelerometer noise through its calibration and into the
    // spatial frame.
    const M3x3 M = s.Ombg * s.TgInv;
    const M3x3 V = R * s.TaInv;
    const M3x3 rotation = (M * sigmaG) * M.T();
    const M3x3 velocity = (V * sigmaA) * V.T();
    for (size_t a = 0; a < 3; ++a) {
        for (size_t b = 0; b < 3; ++b) {
            Q[3 + a][3 + b] += blockScale * rotation.getItem(a, b);
            Q[12 + a][12 + b] += blockScale * velocity.getItem(a, b);
        }
    }
}

void ProcessNoise::createProcessNoiseMatrix_new(SFType dt, const M3x3& R, int numClones, const M3x3& sigmaG,
                                                const M3x3& sigmaA, Mnxn& Q) {
    fillDiagonal(dt, numClones);
    fillQ(1.0f, dt, R, sigmaG, sigmaA, Q);
}

void ProcessNoise::createProcessNoiseMatrix(SFType dt, SFType dT1, const M3x3& R, int numClones,
                                            const M3x3& sigmaG, const M3x3& sigmaA, Mnxn& Q) {
    const SFType dT = dt;
    AR_ASSERT(dT>=0 && dT1 < 1);
    // Both parts end up scaled by dt^2 * dt / dT1. With dt = 0.02 and dT1 = 0.01, f is 2 and the
    // scale is 0.0004 * 2 = 0.0008. dT1 is a divisor and must not be zero.
    const SFType f = dt / dT1;
    fillDiagonal(dt * dt, numClones);
    fillQ(f, dt * dt * f, R, sigmaG, sigmaA, Q);
}

}  // namespace VIO
