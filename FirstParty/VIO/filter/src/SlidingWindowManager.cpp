/*
 * Grows and shrinks the filter's window of past IMU poses and keeps the covariance matrix in step
 * with the state. The matrix holds the navigation block first, then six entries per clone
 * (position, then rotation), then three per feature. Appending opens a gap between clones and
 * features and fills it from the current pose's terms; dropping the oldest clone closes the gap
 * right behind the navigation block. Both read the old sizes before they change the state. The
 * displacement query compares the current pose with the newest clone.
 */
#include "VIO/filter/SlidingWindowManager.h"

#include <cstring>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

namespace {

// Element (i, j) read from the upper triangle.
SFType upper(const Mnxn& P, size_t i, size_t j) { return i <= j ? P[i][j] : P[j][i]; }

}  // namespace

void SlidingWindowManager::appendIMUState(const V3& gyro) {
    const State& before = mStateManager.getState();
    const int delta = before.getOffsets().idxDelta;
    const size_t clones = size_t(before.numSlidingWindowItems());
    appendIMUState();
    const State& state = mStateManager.getState();
    // A negative index means there is no offset entry in the covariance, and an unchanged count
    // means the append was refused; in both cases there is nothing to adjust.
    if (delta < 0 || size_t(state.numSlidingWindowItems()) != clones + 1) return;
    // Position error += velocity * offset error; rotation error (right, body
    // frame) += body rate * offset error: x_clone = x_pose + a * d.
    const AR::Math::Vec3D w = mStateManager.computeAngularVelocity(gyro);
    const V3& v = state.getNavStates().Vsb;
    const SFType a[6] = {v.getItem(0),        v.getItem(1),        v.getItem(2),
                         SFType(w.getItem(0)), SFType(w.getItem(1)), SFType(w.getItem(2))};
    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_FULL);
    const size_t n = size_t(state.getSize());
    const size_t p = size_t(state.getOffsets().navStateSize()) + 6 * clones;
    const size_t d = size_t(EKFOffsets::checkAndReturn(delta));
    // The clone's block before the other entries change: the pose's covariance
    // with the offset and the offset's variance.
    SFType withOffset[6];
    // Saved first because the loop below rewrites P[d][p + k] when c reaches d, while the clone's
    // own block needs the old values.
    for (size_t k = 0; k < 6; ++k) withOffset[k] = P[d][p + k];
    const SFType offsetVariance = P[d][d];
    for (size_t c = 0; c < n; ++c) {
        if (c >= p && c < p + 6) continue;
        for (size_t k = 0; k < 6; ++k) {
            P[p + k][c] += a[k] * P[d][c];
            P[c][p + k] = P[p + k][c];
        }
    }
    // Expands the covariance of x + a * d. With both a values 2, both covariances 0.01 and
    // variance 0.001, an entry grows by 0.02 + 0.02 + 0.004 = 0.044.
    for (size_t i = 0; i < 6; ++i) {
        for (size_t j = 0; j < 6; ++j)
            P[p + i][p + j] += a[i] * withOffset[j] + withOffset[i] * a[j] + a[i] * a[j] * offsetVariance;
    }
}

void SlidingWindowManager::appendIMUState() {
    const State& state = mStateManager.getState();
    if (!state.canGrow(1, 0)) return;
    const size_t n = size_t(state.getOffsets().navStateSize());
    const size_t W = size_t(state.numSlidingWindowItems());
    const size_t F3 = 3 * size_t(state.numFeatures());
    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_FULL);
    // Index where the new clone goes: with n = 15 and two clones, p = 27 and the features move
    // from 27 to 33.
    const size_t p = n + 6 * W;

    mStateManager.addSlidingWindowItem();
    const int feat0OffsetNew = int(p) + 6;
    AR_ASSERT(feat0OffsetNew >= 0);

    // The feature block moves down and right by one clone.
    for (size_t r = p + F3; r-- > p;) std::memcpy(&P[r + 6][p + 6], &P[r][p], F3 * sizeof(SFType));
    // Clone-feature terms: those of the pose it copies.
    for (size_t k = 0; k < 3; ++k) {
        // Reads the feature columns at their old place, so it must run before the next loop shifts
        // them.
        for (size_t j = 0; j < F3; ++j) {
            P[p + k][p + 6 + j] = P[9 + k][p + j];
            P[p + 3 + k][p + 6 + j] = P[3 + k][p + j];
        }
    }
    for (size_t r = 0; r < p; ++r) {
        // The ranges overlap once there are more than two features, hence memmove. The shift comes
        // before the fill because columns p to p + 5 still hold feature terms.
        std::memmove(&P[r][p + 6], &P[r][p], F3 * sizeof(SFType));
        for (size_t k = 0; k < 3; ++k) {
            P[r][p + k] = upper(P, r, 9 + k);
            P[r][p + 3 + k] = upper(P, r, 3 + k);
        }
    }
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) {
            P[p + i][p + j] = upper(P, 9 + i, 9 + j);
            P[p + i][p + 3 + j] = upper(P, 3 + j, 9 + i);
            P[p + 3 + i][p + 3 + j] = upper(P, 3 + i, 3 + j);
        }
    }
    // The steps above maintain the upper triangle; this copies it over the lower one.
    for (size_t i = 0; i < size_t(MAX_STATE_SIZE); ++i) {
        for (size_t j = i + 1; j < size_t(MAX_STATE_SIZE); ++j) P[j][i] = P[i][j];
    }
}

void SlidingWindowManager::deleteIMUState() {
    const State& state = mStateManager.getState();
    if (!(state.numSlidingWindowItems() > 0)) {
        AR::Common::logError("numSlidingWindowItems() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const size_t n = size_t(state.getOffsets().navStateSize());
    const size_t W = size_t(state.numSlidingWindowItems());
    // Entries behind the oldest clone: three clones and ten features give 12 + 30 = 42.
    const size_t m = 6 * (W - 1) + 3 * size_t(state.numFeatures());
    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_FULL);

    mStateManager.deleteOldestSlidingWindowItem();
    const size_t curIdx = n, nextIdx = n + 6;
    AR_ASSERT(curIdx < nextIdx);

    for (size_t r = 0; r < n; ++r) std::memmove(&P[r][curIdx], &P[r][nextIdx], m * sizeof(SFType));
    // Ascending order reads row nextIdx + t before a later pass overwrites it.
    for (size_t t = 0; t < m; ++t) std::memmove(&P[curIdx + t][curIdx], &P[nextIdx + t][nextIdx], m * sizeof(SFType));
}

void SlidingWindowManager::computeDisplacementFromLastKeyframe(SFType& translation, SFType& rotationDeg) const {
    const State& state = mStateManager.getState();
    // Both outputs keep the caller's values when there is no clone.
    if (state.numSlidingWindowItems() == 0) {
        AR_LOG_WARNING("Sliding Window is empty, not able to compute displacement!");
        return;
    }
    const SlidingWindowItem& clone = state.getSlidingWindowItem(state.numSlidingWindowItems() - 1);
    const State::NavigationStates& s = state.getNavStates();
    translation = AR::Math::norm(s.Tsb - clone.Tsb);
    M3x3 R = clone.Rsb.T() * s.Rsb;
    // Rounding can leave the product slightly off a rotation, so it is corrected before the
    // logarithm is taken.
    AR::Math::enforceRotation(R);
    const SFType angle = AR::Math::norm(SO3Pose::ln(R));
    rotationDeg = SFType(double(angle) * 57.29577951308232);
}

}  // namespace VIO
