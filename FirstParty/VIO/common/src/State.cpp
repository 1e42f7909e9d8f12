/*
 * Maintains the filter's state vector bookkeeping: which optional calibration variables are
 * estimated and at what index, the current navigation values, a window of past poses, a list of
 * 3-D features, and the covariance. Everything hangs on one running size, which starts as the
 * navigation part and grows by 6 per window item and 3 per feature. State::init must run before
 * items are added, since it lays out the indices and sets that starting size. Adding or deleting
 * an item changes its list and the size but leaves the covariance entries as they are.
 */
#include "VIO/common/State.h"

#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Rotation.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/VIOUtil.h"

namespace VIO {

// ---- EKFOffsets ----

void EKFOffsets::setupStateIndicesFromConfig(const SensorFusionParameters& params) {
    // The call order below fixes the layout. With gravity and Kg enabled but delta disabled,
    // gravity sits at MIN_STATE_SIZE, delta gets -1, Kg starts at MIN_STATE_SIZE + 3 and navSize
    // ends at MIN_STATE_SIZE + 6. Resetting navSize first lets the setup be repeated.
    const SensorFusionParameters::AutoCalParams& a = params.Autocal;
    navSize = MIN_STATE_SIZE;
    addVariable(a.estimateGravity, idxGravity, 3);
    addVariable(a.estimateDelta, idxDelta, 1);
    addVariable(a.estimateKg, idxKg, 3);
    addVariable(a.estimateKa, idxKa, 3);
    addVariable(a.estimateNg, idxNg, 3);
    addVariable(a.estimateNa, idxNa, 3);
    addVariable(a.estimateOmbg, idxOmbg, 3);
    addVariable(a.estimateOmbc, idxOmbc, 3);
    addVariable(a.estimateTbc, idxTbc, 3);
}

void EKFOffsets::addVariable(bool enabled, int32_t& index, int count) {
    if (!enabled) {
        // -1 marks a variable that is not estimated and takes no room in the state, so test for it
        // before using the index.
        index = -1;
        return;
    }
    index = navSize;
    navSize += count;
    AR_ASSERT(navSize > MIN_STATE_SIZE && navSize <= MAX_STATE_SIZE);
}

int EKFOffsets::navStateSize() const {
    AR_ASSERT(navSize>=MIN_STATE_SIZE);
    return navSize;
}

int EKFOffsets::checkAndReturn(int index) {
    // The -1 of a disabled variable fails the lower bound, so only indices of estimated variables
    // pass.
    AR_ASSERT(index>=MIN_STATE_SIZE && index <= MAX_NAV_STATE_SIZE);
    return index;
}

// ---- NavigationStates ----

State::NavigationStates::NavigationStates()
    : wBias(AR::Math::ZeroVector()),
      Rsb(AR::Math::IdentityMatrix(3)),
      aBias(AR::Math::ZeroVector()),
      Tsb(AR::Math::ZeroVector()),
      Vsb(AR::Math::ZeroVector()),
      Gravity(AR::Math::ZeroVector()),
      delta(0.0f),
      Kg(AR::Math::ZeroVector()),
      Ka(AR::Math::ZeroVector()),
      Ng(AR::Math::ZeroVector()),
      Na(AR::Math::ZeroVector()),
      Ombg(AR::Math::IdentityMatrix(3)),
      Ombc(AR::Math::IdentityMatrix(3)),
      Tbc(AR::Math::ZeroVector()),
      // Set for real by init; the identity keeps an uninitialised state harmless.
      TaInv(AR::Math::IdentityMatrix(3)),
      TgInv(AR::Math::IdentityMatrix(3)) {}

void State::NavigationStates::init(const SensorFusionParameters& params) {
    // Only the two inverses come from the parameters; all other fields keep their current values.
    TaInv = invertCalibration(params.Stateinit.ka, params.Stateinit.na);
    TgInv = invertCalibration(params.Stateinit.kg, params.Stateinit.ng);
}

// Closed-form inverse of the upper triangular matrix with rows (a, o0, o1), (0, b, o2), (0, 0, c).
// Scales are offsets from one, so zero input gives the identity and a scale of -1 would divide by
// zero. For scale (1, 0, 0) and nonOrthogonality (0.5, 0, 0), a is 2 and the first row becomes
// 0.5, -0.25, 0.
M3x3 State::NavigationStates::invertCalibration(const V3& scale, const V3& nonOrthogonality) {
    const SFType a = 1.0f + scale.getItem(0);
    const SFType b = 1.0f + scale.getItem(1);
    const SFType c = 1.0f + scale.getItem(2);
    const SFType o0 = nonOrthogonality.getItem(0);
    const SFType o1 = nonOrthogonality.getItem(1);
    const SFType o2 = nonOrthogonality.getItem(2);
    return M3x3(1.0f / a, -o0 / (a * b), (o0 * o2 - o1 * b) / (a * b * c),  //
                0.0f, 1.0f / b, -o2 / (b * c),                              //
                0.0f, 0.0f, 1.0f / c);
}

void State::NavigationStates::validate() const {
    AR_ASSERT(AR::Math::isGoodVector(Tsb));
    AR_ASSERT(AR::Math::isGoodVector(Gravity));
    // A non-finite rotation fails the comparison too.
    if (AR::Math::orthonormalityDrift(Rsb) < 0.0001f) return;
    // Reached only when Rsb has drifted from orthonormal. The log level decides whether the values
    // are printed; the assert below fires either way.
    if (AR::Common::Logger::getInstance().getLevel() > 0) {
        AR::Common::String text("Tsb = ");
        text.append(vecToString(Tsb));
        text.append(" Vsb = ");
        text.append(vecToString(Vsb));
        text.append("\nRsb = ");
        text.append(matToString(Rsb));
        LOG_STRING(text, AR::Common::Logger::LEVEL_ERROR);
    }
    AR_ASSERT(0);
}

// ---- State ----

State::State() : size(0), frameTimestamp(0) {}

void State::init(const SensorFusionParameters& params) {
    // Offsets go first because the size set below is read from them.
    offsets.setupStateIndicesFromConfig(params);
    nav.init(params);
    // Clones and features live in fixed-capacity storage: nothing to reserve.
    size = offsets.navStateSize();
}

void State::initSize(int n) {
    if (!(n >= 0 && n <= MAX_STATE_SIZE)) {
        AR::Common::logError("n >= 0 && n <= MAX_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    size = n;
}

void State::setErrorCovarMatrix(const Vn& v) {
    // Element 0 is addressed only if it exists. An empty vector passes null with n = 0, which
    // skips the loops and sets the size to 0.
    setErrorCovarMatrix(v.size() > 0 ? &v.getItem(0) : nullptr, int(v.size()));
}

// Takes v as the diagonal: {4, 9} sets size to 2 and the top-left block to rows (4, 0) and (0, 9).
// Entries beyond n keep their old values.
void State::setErrorCovarMatrix(const SFType* v, int n) {
    if (!(n >= 0 && n <= MAX_STATE_SIZE)) {
        AR::Common::logError("n >= 0 && n <= MAX_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    size = n;
    for (int r = 0; r < n; ++r) {
        SFType* row = covariance[size_t(r)];
        for (int c = 0; c < n; ++c) row[c] = 0.0f;
        row[r] = v[r];
    }
}

// Tests each limit without returning early, so one call logs every limit that would be exceeded.
// It changes nothing, which lets callers refuse before touching a list.
bool State::canGrow(int clones, int newFeatures) const {
    bool ok = true;
    if (!(numSlidingWindowItems() + clones <= MAX_SLIDING_WINDOW_LENGTH)) {
        AR::Common::logError("numSlidingWindowItems() + clones <= MAX_SLIDING_WINDOW_LENGTH", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
        ok = false;
    }
    if (!(numFeatures() + newFeatures <= MAX_INSTATE_FEAT)) {
        AR::Common::logError("numFeatures() + newFeatures <= MAX_INSTATE_FEAT", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        ok = false;
    }
    if (!(size + 6 * clones + 3 * newFeatures <= MAX_STATE_SIZE)) {
        AR::Common::logError("size + 6 * clones + 3 * newFeatures <= MAX_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        ok = false;
    }
    return ok;
}

void State::addFeature(const V3& f) {
    if (!canGrow(0, 1)) return;
    AR_ASSERT(AR::Math::isGoodVector(f));
    features.push_back(f);
    size += 3;
}

void State::deleteFeature(int i) {
    if (!(i >= 0 && i < numFeatures())) {
        AR::Common::logError("i >= 0 && i < numFeatures()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // Shifts later features down one place to keep their order, so every index above i drops by
    // one.
    for (int k = i + 1; k < numFeatures(); ++k) features[uint32_t(k - 1)] = features[uint32_t(k)];
    features.resize(features.size() - 1);
    size -= 3;
}

void State::addSlidingWindowItem() {
    if (!canGrow(1, 0)) return;
    SlidingWindowItem item;
    // Snapshots the current pose and timestamp, so both must be up to date before this call.
    item.Tsb = nav.Tsb;
    item.Rsb = nav.Rsb;
    item.timeStamp = frameTimestamp;
    slidingWindow.push_back(item);
    size += 6;
}

void State::deleteOldestSlidingWindowItem() {
    if (!(numSlidingWindowItems() > 0)) {
        AR::Common::logError("numSlidingWindowItems() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // New items are appended, so index 0 is the oldest; copying upwards from 1 overwrites it and
    // keeps time order.
    for (int k = 1; k < numSlidingWindowItems(); ++k) slidingWindow[uint32_t(k - 1)] = slidingWindow[uint32_t(k)];
    slidingWindow.resize(slidingWindow.size() - 1);
    size -= 6;
}

void State::getBodyPoseAndCov(SE3Pose& pose, AR::Math::Matrix<SFType, 6, 6>& cov6x6, SFType& scalar) const {
    // Works on a copy, so re-orthonormalising the returned rotation leaves the stored one
    // unchanged.
    M3x3 R = nav.Rsb;
    AR::Math::enforceRotation(R);
    pose = SE3Pose(R, nav.Tsb);
    scalar = nav.delta;
    // Picks two separate 3-element blocks out of the full covariance and packs them together,
    // cross terms included: output (0, 3) comes from covariance[3][9].
    static const int kIndices[6] = {3, 4, 5, 9, 10, 11};
    for (size_t r = 0; r < 6; ++r) {
        for (size_t c = 0; c < 6; ++c) cov6x6.getItem(r, c) = covariance[size_t(kIndices[r])][kIndices[c]];
    }
}

void State::assertCovIsSymmetric(SymmetryRequired requirement) const { (void)requirement; }

}  // namespace VIO
