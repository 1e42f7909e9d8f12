// The default tracker's warm-start save decision: the motion seen since the
// last reset, the speed and the pose quality decide whether the calibration
// estimates are handed to the host.
#include <algorithm>
#include <cmath>
#include <limits>

#include "AR/Common/Logger.h"
#include "VIO/common/InvRodrigues.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VIO/common/WarmStartParameters.h"

namespace VIO {

namespace {

bool debugLevel() { return AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_DEBUG; }

float smallestRange(const float* lo, const float* hi) {
    float r = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) r = std::min(r, hi[k] - lo[k]);
    return r;
}

}  // namespace

// The bounds start inverted, so the first moving pose sets both ends: min(inf, x) and max(-inf, x)
// are both x. Starting from zero instead would pull the origin into every range.
void SensorFusionCore::WarmstartMotionChecker::reset() {
    const float inf = std::numeric_limits<float>::infinity();
    for (int k = 0; k < 3; ++k) {
        minRotVec[k] = inf;
        maxRotVec[k] = -inf;
        minTsb[k] = inf;
        maxTsb[k] = -inf;
    }
    maxSpeedSq = 0.0f;
    numMovingFrames = 0;
    numStationaryFrames = 0;
}

float SensorFusionCore::WarmstartMotionChecker::rotationRange() const { return smallestRange(minRotVec, maxRotVec); }

float SensorFusionCore::WarmstartMotionChecker::translationRange() const { return smallestRange(minTsb, maxTsb); }

// Sorts a pose into stationary or moving by its squared speed; a speed exactly at the threshold
// counts as moving. Stationary poses raise only their own counter, so drift while the device rests
// does not widen the ranges.
void SensorFusionCore::WarmstartMotionChecker::notifyPose(const State::NavigationStates& nav,
                                                          const MotionRequirements& requirements) {
    const float speedSq = AR::Math::dot(nav.Vsb, nav.Vsb);
    if (requirements.stationarySpeedSqThresh > speedSq) {
        ++numStationaryFrames;
        return;
    }
    maxSpeedSq = std::max(maxSpeedSq, speedSq);
    ++numMovingFrames;
    const V3 r = invRodrigues(nav.Rsb);
    // Each component of the rotation vector and of the position has its own bounds. They measure
    // extent, not path length: going over the same ground again adds nothing.
    for (size_t k = 0; k < 3; ++k) {
        minRotVec[k] = std::min(minRotVec[k], r.getItem(k));
        maxRotVec[k] = std::max(maxRotVec[k], r.getItem(k));
        minTsb[k] = std::min(minTsb[k], nav.Tsb.getItem(k));
        maxTsb[k] = std::max(maxTsb[k], nav.Tsb.getItem(k));
    }
    if (requirements.logWarmstartMotionCheck && debugLevel()) {
        AR_LOG_DEBUG("WarmstartMotionChecker moving %d times, static %d times, max speed %f, minTSB %f, min rotation %f",
                     numMovingFrames, numStationaryFrames, double(std::sqrt(maxSpeedSq)), double(translationRange()),
                     double(rotationRange()));
    }
}

// The checks run from counters to ranges and the first one that fails decides, so the log names a
// single reason even when several requirements are missed.
bool SensorFusionCore::WarmstartMotionChecker::isSufficientMotion(const MotionRequirements& requirements) const {
    const bool log = requirements.logWarmstartMotionCheck && debugLevel();
    const int total = numMovingFrames + numStationaryFrames;
    // With no frames yet this reads 0 >= 0 and refuses. At a limit of 0.5, 10 stationary frames
    // out of 20 are refused and 9 out of 20 pass.
    if (float(numStationaryFrames) >= requirements.maxPropStationaryFrames * float(total)) {
        if (log)
            AR_LOG_DEBUG("Insufficient motion to save warmstart because %d/%d frames are stationary",
                         numStationaryFrames, total);
        return false;
    }
    if (numMovingFrames < requirements.minNumFramesOfMovement) {
        if (log)
            AR_LOG_DEBUG("Too few frames of motion to save warmstart (%d < %d)", numMovingFrames,
                         requirements.minNumFramesOfMovement);
        return false;
    }
    // Squares are compared so that the root is taken only for the log.
    if (requirements.minMaxSpeed * requirements.minMaxSpeed > maxSpeedSq) {
        if (log)
            AR_LOG_DEBUG("Maximum speed too low to save warmstart (%f < %f)", double(std::sqrt(maxSpeedSq)),
                         double(requirements.minMaxSpeed));
        return false;
    }
    // The smallest range over the axes has to reach the minimum, so turning about a single axis is
    // not enough however far it goes; the translation check below works the same way.
    const float rotation = rotationRange();
    if (requirements.minRotation > rotation) {
        if (log)
            AR_LOG_DEBUG("Rotation insufficient to save warmstart in at least 1 axis (%f rads < %f rads)",
                         double(rotation), double(requirements.minRotation));
        return false;
    }
    const float translation = translationRange();
    if (requirements.minTranslation > translation) {
        if (log)
            AR_LOG_DEBUG("Translation insufficient to save warmstart in at least 1 axis (%fm < %fm)",
                         double(translation), double(requirements.minTranslation));
        return false;
    }
    return true;
}

SensorFusionCore::WarmstartMotionCheckStats::~WarmstartMotionCheckStats() {
    if (!debugLevel()) return;
    AR_LOG_DEBUG("Warmstart ok to save %d times, low pose score %d times, insufficient motion %d times, too fast %d "
                 "times",
                 numOkToSave, numLowPoseScore, numInsufficientMotion, numTooFast);
}

// Evaluates all conditions before combining them, so that the log and the counters show each one.
// The counters count calls, not frames, and one refused call can raise several of them. A call
// refused only because mInitialized is false raises none, and with saveWarmstart off nothing is
// counted.
bool SensorFusionCore::canSaveWarmstart() const {
    const SensorFusionParameters::WarmStart& w = mParameters.Warmstart;
    if (!w.saveWarmstart) return false;
    const V3& v = mStateManager.getState().getNavStates().Vsb;
    const bool notTooFast = w.speedThresh * w.speedThresh > AR::Math::dot(v, v);
    const bool poseScoreOk = mResetState.poseSubScoreProduct() > w.poseScoreThresh;
    const bool sufficientMotion = w.checkMotion ? mWarmstartMotionChecker.isSufficientMotion(w.motionRequirements) : true;
    const bool result = mInitialized && poseScoreOk && notTooFast && sufficientMotion;
    if (w.motionRequirements.logWarmstartMotionCheck && debugLevel()) {
        AR_LOG_DEBUG("CanSaveWarmstart=%d Init=%d poseScoreOk=%d notTooFast=%d sufficientMotion=%d", int(result),
                     int(mInitialized), int(poseScoreOk), int(notTooFast), int(sufficientMotion));
    }
    WarmstartMotionCheckStats& stats = mWarmstartMotionCheckStats;
    if (result) ++stats.numOkToSave;
    if (!poseScoreOk) ++stats.numLowPoseScore;
    if (!notTooFast) ++stats.numTooFast;
    if (!sufficientMotion) ++stats.numInsufficientMotion;
    return result;
}

// The save decision comes before the null check, so a call with a null out still enters the
// statistics. False can also come from updateParams, after the decision was positive.
bool SensorFusionCore::getWarmstartParamsFromTracker(WarmStartParams* out) const {
    if (!canSaveWarmstart()) {
        AR_LOG_INFO("SensorFusionCoreImpl: !canSaveWarmstart ");
        return false;
    }
    if (!out) return false;
    WarmStartParameters holder(out);
    const State& state = mStateManager.getState();
    const Mnxn& P = state.getCovariance();
    // Only the variances are handed on, not the correlations. The loop covers all MAX_STATE_SIZE
    // entries, whatever part of the state is in use.
    SFTypeVector diagonal;
    diagonal.resize(MAX_STATE_SIZE);
    for (size_t k = 0; k < size_t(MAX_STATE_SIZE); ++k) diagonal.getItem(k) = P[k][k];
    return holder.updateParams(mParameters, state, diagonal, false);
}

}  // namespace VIO
