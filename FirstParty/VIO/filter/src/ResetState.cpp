/*
 * Keeps running quality scores between 0 and 1 for the filter and decides from them when it has to
 * reset or relocalize. Feature counts are smoothed into averages and failure counters become
 * ratios; a score of exactly 0 trips the decision. The update methods have to run before
 * checkAndUpdate and checkIfRelocateAndUpdate, which read the stored scores and share the
 * resetTriggered latch until clearScores drops it. Navigation states that pass the quality test
 * are saved along the way, and their gyro bias becomes the reference for the rotation gathered in
 * resetRsb.
 */
#include "VIO/filter/ResetState.h"

#include <cmath>
#include <limits>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace VIO {

namespace {

// As depthUncLimit it cannot be exceeded, so the first depth deviation after a clear does not
// count as growth; as minDepthStd it makes updateDepthUncertScore return without effect.
const SFType kInfinity = std::numeric_limits<SFType>::infinity();

// Broken pointers are reported by the callers; the defaults keep the scores defined.
const SensorFusionParameters::PoseQuality_& poseQualityOrDefault(const SensorFusionParameters::PoseQuality_* p) {
    // Static because a reference to it is returned and must outlive the call.
    static const SensorFusionParameters::PoseQuality_ defaults;
    return p ? *p : defaults;
}

const SensorFusionParameters::ResetParams& resetOrDefault(const SensorFusionParameters::ResetParams* p) {
    static const SensorFusionParameters::ResetParams defaults;
    return p ? *p : defaults;
}

// clamp(q, 0, 1) where a NaN quotient counts as 1.
SFType clampScore(SFType q) {
    // NaN arises when the configured minimum and the average are both 0: (0 - 0) / 0. A positive
    // average over a minimum of 0 gives infinity, which clamps to 1 as well, so a minimum of 0
    // keeps the tracking score from causing a reset.
    if (std::isnan(q)) return 1.0f;
    return q < 0.0f ? 0.0f : (q > 1.0f ? 1.0f : q);
}

double seconds(const State& state) { return double(state.getFrameTimestamp()) * 1e-9; }

}  // namespace

void ResetState::Scores::clear(const SensorFusionParameters::PoseQuality_* params) {
    AR_ASSERT(params);
    const SensorFusionParameters::PoseQuality_& p = poseQualityOrDefault(params);
    scoreIsCovariancePD = 1.0f;
    scoreFeatTrack = 1.0f;
    scoreDepthVarMin = 1.0f;
    scoreGNSucceed = 1.0f;
    scoreMapFeatTrack = 1.0f;
    const int M = p.minNumISFeatTrack;
    // The starting average decides how soon lost tracking shows. With M = 10, instant recovery
    // starts at 20, worth a score of (20 - 10) / 10 = 1, while the other case starts at 11, worth
    // 0.1, just above the 0 that triggers a reset.
    avTracked = p.instantRecovery ? SFType(2 * M) : SFType(M + 1);
    avMapTracked = avTracked;
}

void ResetState::Scores::resetMapFeatScore(const SensorFusionParameters::PoseQuality_* params) {
    AR_ASSERT(params);
    // Sets the smoothed level alone; scoreMapFeatTrack follows at the next
    // scoreMapFeatTrackFromLevel. A level of 2.0 maps to a score of 1 and 1.3 to 0.3.
    mapFeatTrackLevel = poseQualityOrDefault(params).instantRecovery ? 2.0f : 1.3f;
}

void ResetState::Scores::scoreMapFeatTrackFromLevel() { scoreMapFeatTrack = clampScore(mapFeatTrackLevel - 1.0f); }

// Falls evenly from 1 at n = 0 to 1 / (lim + 1) at n = lim, so a count within its limit still
// scores above 0. With lim = 4, counts 0, 2 and 4 give 1, 0.6 and 0.2. The callers set 0
// themselves once n is above lim.
SFType ResetState::Scores::ratio(int n, int lim) {
    const int a = lim + 1;
    const int b = n;
    AR_ASSERT(a > 0 && b >= 0 && a >= b);
    return SFType(lim + 1 - n) / SFType(lim + 1);
}

// The scores begin at 0 and both parameter pointers at null; init supplies the parameters and,
// through reset(), the starting scores that the checks rely on.
ResetState::ResetState()
    : resetRsb(AR::Math::IdentityMatrix(3)),
      resetRsbValid(false),
      resetRsbTime(0),
      resetRsbGaps(0),
      initPosition(AR::Math::ZeroVector()),
      initRotation(AR::Math::IdentityMatrix(3)),
      resetGyroBias(AR::Math::ZeroVector()),
      numKeyframesGNFailed(0),
      isCovariancePD(true),
      numFramesDepthUncIncreasing(0),
      depthUncLimit(kInfinity),
      navStateSaved(false),
      bootstrapGravity(AR::Math::ZeroVector()),
      percGoodFeatures(0.0f),
      resetGravity(AR::Math::ZeroVector()),
      imuRangeExceeded(false),
      resetTriggered(false),
      numResets(0),
      numSmallMapResets(0),
      numRelocations(0),
      resetReferenceSet(false),
      scores{0, 0, 0, 0, 0, 0, 0, 0},
      tooFewFeaturesTracked(false),
      resetParams(nullptr),
      poseQualityParams(nullptr),
      numInStateTracked(0),
      numOtherTracked(0),
      numTracked(0) {
    savedNavState.Rsb = AR::Math::IdentityMatrix(3);
}

void ResetState::init(const SensorFusionParameters* params) {
    // The pointers refer into the caller's object, which has to stay alive while they are in use.
    // They are set before reset() because clearScores reads them.
    resetParams = params ? &params->Reset : nullptr;
    poseQualityParams = params ? &params->PoseQuality : nullptr;
    reset();
}

void ResetState::clearScores() {
    imuRangeExceeded = false;
    resetTriggered = false;
    isCovariancePD = true;
    percGoodFeatures = 0.0f;
    numFramesDepthUncIncreasing = 0;
    depthUncLimit = kInfinity;
    // Without instant recovery the counter starts two below its limit. With numKeyframesNoGN = 5
    // it starts at 3, which scores 3 / 6 = 0.5, and three more failures bring it to 6, above the
    // limit.
    numKeyframesGNFailed = poseQualityOrDefault(poseQualityParams).instantRecovery
                               ? 0
                               : resetOrDefault(resetParams).numKeyframesNoGN - 2;
    scores.clear(poseQualityParams);
}

void ResetState::reset() {
    // The bias and gravity reference survives only if a state was saved since the last reset;
    // otherwise the next set() takes a new one. Two resets with no save between them therefore
    // drop the reference.
    if (!navStateSaved) resetReferenceSet = false;
    navStateSaved = false;
    clearScores();
}

// Unlike reset(), leaves navStateSaved and resetReferenceSet as they are.
void ResetState::resetPoseScore() { clearScores(); }

void ResetState::reset(const V3& gravity, int64_t time) {
    reset();
    // A rotation already being gathered is kept, so repeated resets go on from the first start
    // time and gravity instead of losing the motion since then.
    if (resetRsbValid) return;
    resetRsb = AR::Math::IdentityMatrix(3);
    resetRsbTime = time;
    resetGravity = gravity;
    resetRsbValid = true;
}

void ResetState::resetMapFeatScore() { scores.resetMapFeatScore(poseQualityParams); }

// Overwrites the pose alone. navStateSaved is not set, so reset() does not take this for a saved
// state.
void ResetState::setPose(const V3& Tsb, const M3x3& Rsb) {
    savedNavState.Tsb = Tsb;
    savedNavState.Rsb = Rsb;
}

void ResetState::set(const State::NavigationStates& nav, const NavCovDiagonalView& navDiagonal) {
    savedNavState = nav;
    navCovDiag.resize(navDiagonal.size());
    for (size_t i = 0; i < navDiagonal.size(); ++i) navCovDiag.getItem(i) = navDiagonal.getItem(i);
    // Until the first reset is counted, each save refreshes the reference. After that it stays
    // fixed until reset() clears resetReferenceSet, although savedNavState keeps following new
    // saves.
    if (!resetReferenceSet || numResets == 0) {
        resetGyroBias = nav.wBias;
        resetGravity = nav.Gravity;
        resetReferenceSet = true;
    }
    navStateSaved = true;
}

int ResetState::minTracked() const { return poseQualityOrDefault(poseQualityParams).minNumISFeatTrack; }

// Exponential average with weight 1 / N. The cap at twice the minimum stops rich scenes from
// building up credit that would delay a reset. With M = 10, N = 10 and an average of 20, frames
// without tracks give 18, 16.2, 14.6 and so on; the seventh reaches 9.6, below M, for a score of
// 0.
void ResetState::updateAverage(SFType& average, int x, int N) const {
    const int cap = 2 * minTracked();
    const SFType w = 1.0f / SFType(N);
    average = average * (1.0f - w) + w * SFType(x < cap ? x : cap);
}

namespace {

int countTracked(const InStateFeatureVector& features) {
    int n = 0;
    // A feature counts once, however many cameras track it.
    for (uint32_t i = 0; i < features.size(); ++i) n += features[i].getTracks().numCamerasTracked() > 0 ? 1 : 0;
    return n;
}

int countTracked(const FeatureBasePtrVector& features) {
    int n = 0;
    for (uint32_t i = 0; i < features.size(); ++i) n += features[i]->getTracks().numCamerasTracked() > 0 ? 1 : 0;
    return n;
}

}  // namespace

void ResetState::updateFeatTrackPoseScore(const InStateFeatureVector& inState, const FeatureBasePtrVector& others) {
    updateFeatTrackPoseScoreFromCounts(countTracked(inState), countTracked(others));
}

SFType ResetState::updatePoseScore(const InStateFeatureVector& inState, const FeatureBasePtrVector& others,
                                   bool active) {
    // The 0 is a return value only: stored scores and averages stay as they were, so
    // checkAndUpdate does not react to an inactive call.
    if (!active) {
        AR_ASSERT(poseQualityParams);
        AR_ASSERT(resetParams);
        return 0.0f;
    }
    return updatePoseScoreFromCounts(countTracked(inState), countTracked(others), true);
}

void ResetState::updateFeatTrackPoseScoreFromCounts(int inStateTracked, int otherTracked) {
    const SensorFusionParameters::ResetParams& rp = resetOrDefault(resetParams);
    numInStateTracked = inStateTracked;
    numOtherTracked = otherTracked;
    numTracked = inStateTracked + otherTracked;
    int N = rp.numFramesZeroMeas;
    // The flag is raised during IMU integration and lasts until a feature is tracked again. While
    // it holds, another N sets how fast the average decays.
    if (numTracked > 0) {
        imuRangeExceeded = false;
    } else if (imuRangeExceeded) {
        N = rp.numFramesZeroMeasIMUrange;
    }
    const int M = minTracked();
    updateAverage(scores.avTracked, numTracked, N);
    scores.scoreFeatTrack = clampScore((scores.avTracked - SFType(M)) / SFType(M));
    // Uses this frame's raw count, so it can be true while the smoothed score is still above 0.
    tooFewFeaturesTracked = M > numTracked;
    // The score is not raised again here when isCovariancePD turns true; that takes a clear().
    if (!isCovariancePD) {
        scores.scoreIsCovariancePD = 0.0f;
        AR_LOG_ERROR("Reset because either the state or innovation covariance isn't positive definite");
    }
    if (scores.scoreFeatTrack == 0.0f) {
        if (imuRangeExceeded) {
            AR_LOG_ERROR("Reset because IMU measurements exceeded range and filter lost track of all points");
        } else {
            AR_LOG_ERROR("Reset because too few in-state features tracked: average %f", double(scores.avTracked));
        }
    }
}

SFType ResetState::updatePoseScoreFromCounts(int inStateTracked, int otherTracked, bool active) {
    AR_ASSERT(poseQualityParams);
    AR_ASSERT(resetParams);
    if (!active) return 0.0f;
    const SensorFusionParameters::ResetParams& rp = resetOrDefault(resetParams);
    updateFeatTrackPoseScoreFromCounts(inStateTracked, otherTracked);
    // The counter comes from updateDepthUncertScore, which has to run first if this frame's depth
    // is to count.
    if (numFramesDepthUncIncreasing > rp.numFramesDepthUncReset) {
        scores.scoreDepthVarMin = 0.0f;
        AR_LOG_ERROR("Reset because of insufficient constraint in translation in direction of camera axis (minimum "
                     "depth std. > %f and increasing %fx over %d frames)",
                     double(rp.depthUncThreshErrStd), double(rp.depthUncThreshFactor), rp.numFramesDepthUncReset);
    } else {
        scores.scoreDepthVarMin = Scores::ratio(numFramesDepthUncIncreasing, rp.numFramesDepthUncReset);
    }
    if (numKeyframesGNFailed > rp.numKeyframesNoGN) {
        scores.scoreGNSucceed = 0.0f;
        AR_LOG_ERROR("Reset because GN failed over %d keyframes", numKeyframesGNFailed);
    } else {
        scores.scoreGNSucceed = Scores::ratio(numKeyframesGNFailed, rp.numKeyframesNoGN);
    }
    AR_LOG_INFO("Pose scores GN= %f depths= %f tracking= %f PD= %f", double(scores.scoreGNSucceed),
                double(scores.scoreDepthVarMin), double(scores.scoreFeatTrack), double(scores.scoreIsCovariancePD));
    return poseSubScoreProduct();
}

void ResetState::updateMapFeatTrackPoseScore(bool isSourceMapInitialized, bool forReset, int mapTracked) {
    AR_LOG_INFO("ResetState::updateMapFeatTrackPoseScore: isSourceMapInitialized = %d", int(isSourceMapInitialized));
    // Without a source map the average does not decay and the score keeps its last value, which is
    // 1 after a clear.
    if (!isSourceMapInitialized) return;
    const SensorFusionParameters::ResetParams& rp = resetOrDefault(resetParams);
    const int N = forReset ? rp.numFramesZeroMapMeasForReset : rp.numFramesZeroMapMeasForRelocator;
    // The reference is the in-state minimum, as for the tracked-feature average.
    const int M = minTracked();
    updateAverage(scores.avMapTracked, mapTracked, N);
    scores.scoreMapFeatTrack = clampScore((scores.avMapTracked - SFType(M)) / SFType(M));
    if (scores.scoreMapFeatTrack == 0.0f) {
        AR_LOG_ERROR("Relocalization because too few map features tracked: average %f", double(scores.avMapTracked));
    }
}

SFType ResetState::updateMapFeatScore(bool isSourceMapInitialized, int mapTracked, bool forReset, bool active) {
    if (!active) return 0.0f;
    updateMapFeatTrackPoseScore(isSourceMapInitialized, forReset, mapTracked);
    return scores.scoreMapFeatTrack;
}

void ResetState::updateMapFeatTrackPoseScore3x(bool isSourceMapInitialized, bool forReset, int mapTracked,
                                               int numTried) {
    AR_LOG_INFO("ResetState::updateMapFeatTrackPoseScore3x: isSourceMapInitialized = %d",
                int(isSourceMapInitialized));
    if (!isSourceMapInitialized) return;
    const SensorFusionParameters::ResetParams& rp = resetOrDefault(resetParams);
    const SensorFusionParameters::PoseQuality_& pq = poseQualityOrDefault(poseQualityParams);
    const int N = forReset ? rp.numFramesZeroMapMeasForReset : rp.numFramesZeroMapMeasForRelocator;
    // With minFracMapFeatTrack = 0.25 and 100 tried features, above the threshold, the yardstick
    // is 25: 50 tracked give a relative level of 2, and 25 give 1, the level that scores 0.
    const SFType denominator =
        numTried > pq.threshMapFeatTried ? pq.minFracMapFeatTrack * SFType(numTried) : SFType(pq.minNumMapFeatTrack);
    const SFType relative = SFType(mapTracked) / denominator;
    const SFType w = 1.0f / SFType(N);
    // Smoothed like updateAverage, with the relative level capped at 2. With N = 10, a level of
    // 1.3 falls without tracks to 1.17, 1.05 and 0.95, so the score is 0 at the third frame; a
    // level of 2 takes seven.
    scores.mapFeatTrackLevel = (1.0f - w) * scores.mapFeatTrackLevel + w * (relative < 2.0f ? relative : 2.0f);
    scores.scoreMapFeatTrackFromLevel();
    if (scores.scoreMapFeatTrack == 0.0f) {
        AR_LOG_ERROR("map feat track score has become zero. relative level = %f", double(relative));
    }
}

SFType ResetState::updatePoseScore3x(bool isSourceMapInitialized, int mapTracked, int numTried, bool forReset,
                                     bool active) {
    if (!active) return 0.0f;
    updateMapFeatTrackPoseScore3x(isSourceMapInitialized, forReset, mapTracked, numTried);
    return scores.scoreMapFeatTrack * scores.scoreIsCovariancePD;
}

bool ResetState::updateDepthUncertScore(SFType minDepthStd) {
    // An infinite deviation neither continues nor ends a run of growth, as counter and limit stay
    // untouched.
    if (minDepthStd == kInfinity) return false;
    const SensorFusionParameters::ResetParams& rp = resetOrDefault(resetParams);
    // Counts consecutive frames whose deviation outgrows the previous one by the factor and is
    // large in itself. With a factor of 1.1 and a threshold of 0.5, deviations 1.0, 1.2 and 1.3
    // give counts 0, 1 and 0: 1.2 exceeds 1.1, but 1.3 does not exceed 1.32.
    if (minDepthStd > depthUncLimit && minDepthStd > rp.depthUncThreshErrStd) {
        ++numFramesDepthUncIncreasing;
    } else {
        numFramesDepthUncIncreasing = 0;
        depthUncLimit = kInfinity;
    }
    depthUncLimit = rp.depthUncThreshFactor * minDepthStd;
    // The counter keeps rising after this, and updatePoseScoreFromCounts zeroes the depth score
    // once it passes numFramesDepthUncReset.
    if (rp.enabled && rp.useZero1DvelUpdate && numFramesDepthUncIncreasing > rp.numFrames1DvelUpdate) {
        AR_LOG_INFO("Zero 1D velocity update triggered by insufficient constraint in translation in direction of "
                    "camera axis");
        return true;
    }
    return false;
}

// Clears the failure history and lifts the average to its cap, so the next tracking score starts
// near 1. The stored scores and a pending resetTriggered are left alone.
void ResetState::setStationary() {
    imuRangeExceeded = false;
    numFramesDepthUncIncreasing = 0;
    numKeyframesGNFailed = 0;
    depthUncLimit = kInfinity;
    scores.avTracked = SFType(2 * minTracked());
}

void ResetState::save(const State& state, SFType q, bool relocation) {
    const int navSize = state.getOffsets().navStateSize();
    // A navigation part that is too small is logged and the save goes on; a negative size is
    // turned into an empty diagonal.
    if (!(navSize >= MIN_STATE_SIZE)) {
        AR::Common::logError("navSize>=MIN_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    set(state.getNavStates(), state.getCovariance().diagonal(size_t(navSize > 0 ? navSize : 0)));
    const State::NavigationStates& nav = state.getNavStates();
// Shared by both messages, so the argument order has to match the placeholders of both format
// strings.
#define VIO_SAVE_LINE_ARGS                                                                                        \
    seconds(state), double(q), double(scores.avTracked), double(percGoodFeatures), double(nav.aBias.getItem(0)), \
        double(nav.aBias.getItem(1)), double(nav.aBias.getItem(2)), double(nav.wBias.getItem(0)),                \
        double(nav.wBias.getItem(1)), double(nav.wBias.getItem(2)), double(nav.Tsb.getItem(0)),                  \
        double(nav.Tsb.getItem(1)), double(nav.Tsb.getItem(2))
    if (relocation) {
        AR_LOG_INFO("RELOCALIZATION-SAVE-NAV-STATE t=%f posequality=%f avTracked=%f percGoodFeatures=%f Abias %f %f "
                    "%f WBias %f %f %f Tsb %f %f %f",
                    VIO_SAVE_LINE_ARGS);
    } else {
        AR_LOG_INFO("RESET-SAVE-NAV-STATE t=%f posequality=%f avTracked=%f percGoodFeatures=%f Abias %f %f %f WBias "
                    "%f %f %f Tsb %f %f %f",
                    VIO_SAVE_LINE_ARGS);
    }
#undef VIO_SAVE_LINE_ARGS
}

void ResetState::saveIfGood(const State& state, SFType q, bool relocation) {
    const SensorFusionParameters::ResetParams& rp = resetOrDefault(resetParams);
    const SFType maxSpeed = rp.maxSpeedToSaveNavState;
    const V3& v = state.getNavStates().Vsb;
    const SFType speedSq = AR::Math::dot(v, v);
    // clearScores puts percGoodFeatures at 0, so nothing is saved after it until that value is set
    // above one half again. The speeds are compared as squares: a limit of 2 allows a speed of
    // 1.5, since 4 > 2.25.
    if (q > rp.minPoseQualityToSaveNavState && maxSpeed * maxSpeed > speedSq && percGoodFeatures > 0.5f)
        save(state, q, relocation);
}

// False means a reset is pending and is returned again on later calls until clearScores drops the
// latch, so one failure adds one to numResets. Null parameters or a filter that is not running
// give true.
bool ResetState::checkAndUpdate(const SensorFusionParameters* params, const State& state, bool running) {
    if (!params || !running) return true;
    if (params->Reset.enabled && !resetTriggered) {
        // The exact comparison works because clampScore and the limit branches yield a true 0, not
        // a small remainder.
        resetTriggered = poseSubScoreProduct() == 0.0f;
        if (resetTriggered) {
            ++numResets;
            const State::NavigationStates& nav = state.getNavStates();
            AR_LOG_DEBUG("RESET-START %d t=%f Abias %f %f %f WBias %f %f %f Tsb %f %f %f", numResets, seconds(state),
                         double(nav.aBias.getItem(0)), double(nav.aBias.getItem(1)), double(nav.aBias.getItem(2)),
                         double(nav.wBias.getItem(0)), double(nav.wBias.getItem(1)), double(nav.wBias.getItem(2)),
                         double(nav.Tsb.getItem(0)), double(nav.Tsb.getItem(1)), double(nav.Tsb.getItem(2)));
        }
    }
    // Also runs when a reset was just triggered; the quality is then 0 and passes only a negative
    // minimum.
    saveIfGood(state, poseSubScoreProduct(), false);
    return !resetTriggered;
}

// Differs from checkAndUpdate in that the map score joins the product, Reset.enabled is not
// consulted and numResets does not change. The latch is shared, so a trigger in one check makes
// the other return false too while the filter runs.
bool ResetState::checkIfRelocateAndUpdate(const SensorFusionParameters* params, const State& state, bool running) {
    AR_LOG_INFO("ResetState::checkIfRelocateAndUpdate: scoreDepthVarMin = %f, scoreGNSucceed = %f, scoreFeatTrack = "
                "%f, scoreMapFeatTrack = %f",
                double(scores.scoreDepthVarMin), double(scores.scoreGNSucceed), double(scores.scoreFeatTrack),
                double(scores.scoreMapFeatTrack));
    if (!params || !running) return true;
    if (!resetTriggered) {
        resetTriggered = poseSubScoreProduct() * scores.scoreMapFeatTrack == 0.0f;
        if (resetTriggered) {
            const State::NavigationStates& nav = state.getNavStates();
            AR_LOG_INFO("MAPRESET/RELOCALIZATION t=%f Abias %f %f %f WBias %f %f %f Tsb %f %f %f", seconds(state),
                        double(nav.aBias.getItem(0)), double(nav.aBias.getItem(1)), double(nav.aBias.getItem(2)),
                        double(nav.wBias.getItem(0)), double(nav.wBias.getItem(1)), double(nav.wBias.getItem(2)),
                        double(nav.Tsb.getItem(0)), double(nav.Tsb.getItem(1)), double(nav.Tsb.getItem(2)));
        }
    }
    // The map score is left out of this quality, so poor map tracking alone does not prevent a
    // save.
    saveIfGood(state, poseSubScoreProduct(), true);
    return !resetTriggered;
}

}  // namespace VIO
