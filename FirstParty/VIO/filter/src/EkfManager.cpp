/*
 * Runs the filter's cycle around the EKF: it starts or restarts the state, carries it forward over
 * IMU steps and passes measurements to the update. The state manager, the EKF, the process noise
 * and the sliding window work on one shared State, so a change made through one is seen by the
 * others. integrateStateAndCovariance moves the state on each step of positive length but may
 * defer the covariance, keeping poses meanwhile, until it is due or forced. At rest, pseudo
 * measurements held as members are set up from the current state and handed out as pointers.
 * setParameters has to run before the work that depends on the parameters.
 */
#include "VIO/filter/EkfManager.h"

#include <cmath>
#include <cstring>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/filter/ResetState.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

// Keeps a reference to the state manager and a pointer to its state, so the manager must outlive
// this object. mParams stays null until setParameters.
EkfManager::EkfManager(StateManager& stateManager)
    : mRequest1DVelocityUpdate(false),
      mLastUpdateOk(true),
      mGyro(AR::Math::ZeroVector()),
      mAccel(AR::Math::ZeroVector()),
      mSkippedCovProps(0),
      mCovPropDt(0.0f),
      mLastStepDt(0.0f),
      mParams(nullptr),
      mStateManager(stateManager),
      mState(&stateManager.getState()),
      mEKF(stateManager),
      mSlidingWindowManager(stateManager),
      mProcessNoise(stateManager),
      mPhi(AR::Math::IdentityMatrix(MAX_NAV_STATE_SIZE)),
      mLastCovPropRsb(AR::Math::IdentityMatrix(3)),
      mFrameStartPosition(AR::Math::ZeroVector()),
      mMaxSquaredSpeed(0.0f) {
    std::memset(&mQ, 0, sizeof(mQ));
}

EkfManager::~EkfManager() { mDebugZeroVelUpdates.print(); }

// The pointer is stored, not the contents, so the parameters must live as long as they are used
// here. The EKF gets the same pointer, which keeps both on the same settings.
void EkfManager::setParameters(const SensorFusionParameters* params, const FullStereoCameraCalibration* calibration) {
    mParams = params;
    mStateManager.setParameters(params, calibration);
    mEKF.setParameters(params);
}

// Returns true when learnt biases and calibration were carried over and false when the state was
// built from the parameters alone. The pose actually used is written back to resetState as
// initPosition and initRotation.
bool EkfManager::init(int64_t t, ResetState& resetState, const V3& gravityAlign) {
    const double seconds = double(t) * 1e-9;
    const State::NavigationStates& saved = resetState.savedNavState;
    AR_LOG(AR::Common::Logger::LEVEL_DEBUG,
           "INIT/RESET count %d t=%f hasGoodResetState=%d Abias %.3f %.3f %.3f WBias %.3f %.3f %.3f Tsb %.3f %.3f "
           "%.3f",
           resetState.numResets, seconds, resetState.navStateSaved ? 1 : 0, double(saved.aBias.getItem(0)),
           double(saved.aBias.getItem(1)), double(saved.aBias.getItem(2)), double(saved.wBias.getItem(0)),
           double(saved.wBias.getItem(1)), double(saved.wBias.getItem(2)), double(saved.Tsb.getItem(0)),
           double(saved.Tsb.getItem(1)), double(saved.Tsb.getItem(2)));

    AR_ASSERT(mParams);
    const bool poseOnly = mParams && mParams->Reset.resetWithPoseOnly;
    bool learnt = false;
    if (resetState.navStateSaved && poseOnly) {
        // The filter keeps the biases and calibration it has learnt.
        learnt = true;
        mStateManager.init(saved.Tsb, resetState.resetRsb);
        resetState.initPosition = saved.Tsb;
        resetState.initRotation = resetState.resetRsb;
    } else {
        SE3Pose pose;
        if (resetState.navStateSaved) {
            // The saved matrix may have drifted from a pure rotation through rounding, so it is
            // made orthonormal again. Without a saved state the default pose is used.
            pose = SE3Pose(AR::Math::reorthonormalised(saved.Rsb), saved.Tsb);
        }
        mStateManager.resetStateAndCovariance(pose, V3(0.0f, 0.0f, 0.0f), gravityAlign, false);
        // The saved state's biases and calibration were learnt while tracking
        // well; rebuilt from the parameters a MEMS gyroscope's bias (degrees
        // per second) would be learnt again while the device moves, and the
        // restarted track meanwhile shrinks by percents at full quality. They
        // stay the last saved ones also after a restart with no save since
        // (a save needs the device nearly still), which clears navStateSaved:
        // only the saved pose is then out of date.
        const uint32_t navSize = uint32_t(mState->getOffsets().navStateSize());
        // The saved variances must cover the whole navigation state. A shorter vector, such as an
        // empty one, leaves the freshly reset state in place.
        learnt = resetState.navCovDiag.size() >= navSize;
        if (learnt) {
            State::NavigationStates start = saved;
            // Without a current save the position comes from the reset just done, while the biases
            // and calibration still come from the older save.
            if (!resetState.navStateSaved) start.Tsb = mState->getNavStates().Tsb;
            // Copied before init rewrites the navigation state it is read from.
            const M3x3 Rsb = mState->getNavStates().Rsb;
            mStateManager.init(start, resetState.navCovDiag, Rsb);
        }
        resetState.initPosition = mState->getNavStates().Tsb;
        resetState.initRotation = mState->getNavStates().Rsb;
    }
    const V3& gravityInState = mState->getNavStates().Gravity;
    // Catches a gravity vector that is missing or far too short for m/s^2.
    AR_ASSERT(AR::Math::norm(gravityInState) > 9);
    mDebugHelper.logRESET(resetState, t);
    return learnt;
}

// Restarts the filter at a pose found by relocation. With a saved state its gravity, the other
// saved values and their variances are used again; otherwise the bootstrap gravity and the reset
// values have to do.
void EkfManager::initFromRelocatedPose(int64_t t, const V3& T, const M3x3& R, ResetState& resetState) {
    const SE3Pose pose(AR::Math::reorthonormalised(R), T);
    if (!resetState.navStateSaved) {
        mStateManager.resetStateAndCovariance(pose, V3(0.0f, 0.0f, 0.0f), resetState.bootstrapGravity, true);
    } else {
        mStateManager.resetStateAndCovariance(pose, V3(0.0f, 0.0f, 0.0f), resetState.savedNavState.Gravity, true);
        resetState.setPose(T, R);
        mStateManager.init(resetState.savedNavState, resetState.navCovDiag, R);
        // The relocated pose is in the frame the saved state was in, where
        // gravity was known as well as the saved variance says. With the
        // initial uncertainty instead, the filter would take the relocated
        // pose's tilt error for a turn of gravity and tilt its frame with it.
        restoreGravityVariance(resetState.navCovDiag);
    }
    mDebugHelper.logRELOCATE(mState->getNavStates(), t);
}

// Writes the three diagonal entries and leaves the covariances with other states as they are. Does
// nothing when gravity is not estimated, as it then has no place in the state.
void EkfManager::restoreGravityVariance(const Vn& variances) {
    if (!mParams || !mParams->Autocal.estimateGravity) return;
    const int first = EKFOffsets::checkAndReturn(mState->getOffsets().idxGravity);
    // A vector from a smaller state may end too early: with first at 15, at least 18 entries are
    // needed.
    if (!(uint32_t(first + 3) <= variances.size())) return;
    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_NONE);
    for (int k = first; k < first + 3; ++k) P[size_t(k)][k] = variances.getItem(size_t(k));
}

void EkfManager::setInitialCamMeasurements(const Vec2FVector& points, const DepthEstimateVector& depths,
                                           const Vec2FVector& otherPoints, const M2x2Vector& covariances) {
    mStateManager.setInitialCamMeasurements(points, depths, otherPoints, covariances);
}

// The outcome is also kept in mLastUpdateOk, so it can be consulted after the call.
bool EkfManager::newMeasurementsUpdate(const AR::Common::ArrayView<IMeasurement*>& measurements) {
    const bool ok = mEKF.updateStateAndCovariance(measurements);
    mLastUpdateOk = ok;
    return ok;
}

// Drops the oldest slot of the window, to which no feature may be anchored. All anchors are
// checked before anything changes, so false means that nothing was modified. The vector must hold
// at least numFeatures entries.
bool EkfManager::deleteIMUState(InStateFeatureVector& features) {
    const int numFeatures = mState->numFeatures();
    for (int i = 0; i < numFeatures; ++i) {
        if (features[uint32_t(i)].mAnchorIdx == 0) return false;
    }
    mSlidingWindowManager.deleteIMUState();
    for (int i = 0; i < numFeatures; ++i) {
        InStateFeature& f = features[uint32_t(i)];
        // The window lost its index 0, so anchors 1 and 3 become 0 and 2. Zero was ruled out
        // above, so the guard just keeps negative values unshifted.
        if (f.mAnchorIdx > 0) --f.mAnchorIdx;
    }
    return true;
}

// Binary search for the pose whose time stamp is nearest to half. The stamps must ascend and the
// history must not be empty. With stamps 1, 2, 3 and half 1.5 the distances of the first two tie,
// and the later pose, index 1, is returned.
int EkfManager::midIntervalPoseIndex(const AR::Common::Vector<HRpose>& history, float half) {
    int low = 0;
    int high = int(history.size()) - 1;
    AR_ASSERT(high >= 0);
    while (low < high) {
        const int mid = (low + high) / 2;
        AR_ASSERT(mid < high);
        const double here = std::fabs(history[uint32_t(mid)].timeStamp - double(half));
        const double next = std::fabs(history[uint32_t(mid + 1)].timeStamp - double(half));
        if (here >= next) {
            low = mid + 1;
        } else {
            // mid may itself be the nearest, so it stays in the range.
            high = mid;
        }
    }
    return low;
}

// The covariance is propagated before the state takes this step, over all the time gathered since
// the last propagation. With force the propagation happens now, whatever the skip settings say.
void EkfManager::integrateStateAndCovariance(int numClones, SFType dt, const M3x3& gyroNoise, const M3x3& accelNoise,
                                             bool force) {
    // A frame that falls on an IMU sample ends with a zero-length forced step;
    // the covariance deferred since the last propagation must still catch up.
    const bool catchUp = force && dt == 0.0f && mCovPropDt > 0.0f;
    if (dt <= 0.0f && !catchUp) return;
    AR_ASSERT(dt < 1);
    AR_ASSERT(mParams);
    if (!mParams) return;
    const SensorFusionParameters::PropagationParams& prop = mParams->Propagation;
    mCovPropDt += dt;
    // By count, a setting of 2 skips two calls and propagates on the third, over all three steps.
    // By time, the gathered interval itself decides.
    const bool due = prop.doSkipOnTime ? mCovPropDt >= prop.minCovPropDT : mSkippedCovProps >= prop.numCovPropToSkip;
    // With useUpdatedProp the covariance waits for a forced step, even when it is due.
    if (!force && (!due || prop.useUpdatedProp)) {
        ++mSkippedCovProps;
    } else {
        M3x3 Rsb = mState->getNavStates().Rsb;
        // One attitude stands for the whole interval, so the one nearest its middle is taken. With
        // fewer than two stored poses the current attitude is used.
        if (mPoseHistory.size() >= 2) {
            const int index = midIntervalPoseIndex(mPoseHistory, mCovPropDt / 2.0f);
            Rsb = mPoseHistory[uint32_t(index)].Rsb;
        }
        AR_ASSERT(AR::Math::isRotationMatrix(Rsb));
        mLastCovPropRsb = Rsb;
        if (prop.useUpdatedProp) {
            mProcessNoise.createProcessNoiseMatrix_new(mCovPropDt, Rsb, numClones, gyroNoise, accelNoise, mQ);
        } else {
            // The noise is scaled by the IMU step length, never zero.
            const SFType stepDt = dt > 0.0f ? dt : mLastStepDt;
            mProcessNoise.createProcessNoiseMatrix(mCovPropDt, stepDt, Rsb, numClones, gyroNoise, accelNoise, mQ);
        }
        // Built over the same interval and attitude as mQ, so that both describe the same stretch
        // of motion.
        mStateManager.computeStateTransitionMatrix(mCovPropDt, Rsb, mAccel, mGyro, mPhi);
        mEKF.integrateCovariance(mPhi, mQ);
        // Time, skip count and pose history all start from the last propagation and must be reset
        // together; a pose left behind would carry a stamp from the old interval.
        mCovPropDt = 0.0f;
        mSkippedCovProps = 0;
        mPoseHistory.clear();
    }
    // A catch-up call ends here, as no time passes for the state.
    if (dt <= 0.0f) return;
    mEKF.integrateState(dt, mAccel, mGyro);
    mLastStepDt = dt;
    if (!force) {
        const State::NavigationStates& s = mState->getNavStates();
        HRpose pose;
        // Stamped with the time since the last covariance propagation, as midIntervalPoseIndex
        // expects. It is 0 if the covariance was propagated in this very call.
        pose.timeStamp = double(mCovPropDt);
        pose.Rsb = s.Rsb;
        pose.Tsb = s.Tsb;
        pose.Vsb = s.Vsb;
        mPoseHistory.push_back(pose);
    }
}

// ---- stationary pseudo measurements ----

bool EkfManager::wantZeroVelocityUpdate(STATSTATE stat) {
    const SFType q = AR::Math::sqrLength(mState->getNavStates().Vsb);
    // Keeps the peak over the calls since the last accepted update, so asking this question
    // changes state. appendPseudoMeasurements sets it back to zero.
    if (q > mMaxSquaredSpeed) mMaxSquaredSpeed = q;
    switch (stat) {
        case STATSTATE::NEAR_STATIONARY: {
            const float limit = mParams->Pseudomeasurements.maxSpeedForNearZeroVelocity;
            // Compares squares to spare the root: with a limit of 0.1, a peak speed of 0.2 gives
            // 0.04 > 0.01 and asks for an update. The peak decides, not the present speed.
            if (mMaxSquaredSpeed > limit * limit) return true;
            ++mDebugZeroVelUpdates.lowSpeedSkips;
            return false;
        }
        case STATSTATE::EXACTLY_STATIONARY:
            // At a full standstill any remaining velocity is worth removing; a velocity of exactly
            // zero needs nothing.
            return q > 0.0f;
        default:
            return false;
    }
}

// Not a pure query: wantZeroVelocityUpdate may raise the speed peak and the skip counter.
bool EkfManager::needZeroVelocityUpdate(STATSTATE stat) {
    AR_ASSERT(mParams);
    if (!mParams || !mParams->Pseudomeasurements.useZeroVelocityUpdate) return false;
    return wantZeroVelocityUpdate(stat);
}

// Adds to whatever the list already holds and returns its total length. The entries point to
// members of this object, so the next setup of the same measurement overwrites them.
int EkfManager::appendPseudoMeasurements(STATSTATE stat, PseudoMeasurementList& list) {
    ++mDebugZeroVelUpdates.frames;
    AR_ASSERT(mParams);
    if (!mParams) return int(list.size());
    const SensorFusionParameters& p = *mParams;
    const State& state = *mState;
    if (p.Pseudomeasurements.useZeroVelocityUpdate && wantZeroVelocityUpdate(stat)) {
        mMaxSquaredSpeed = 0.0f;
        // A velocity of exactly zero has no direction to constrain.
        if (AR::Math::sqrLength(state.getNavStates().Vsb) > 0.0f) {
            mZeroVelocityMeas.setup(state, p.Measurementnoise.varZeroVelocityNoise);
            list.push_back(&mZeroVelocityMeas);
        }
        // Independent of the velocity check above: when the peak was high but the velocity is now
        // exactly zero, the position measurement goes in alone.
        if (p.Pseudomeasurements.useZeroPositionUpdate) {
            mZeroPositionMeas.setup(mFrameStartPosition, state, p.Measurementnoise.varZeroPositionNoise);
            list.push_back(&mZeroPositionMeas);
        }
        ++mDebugZeroVelUpdates.zeroVelocityUpdates;
    }
    if (p.Reset.useZero1DvelUpdate && mRequest1DVelocityUpdate) {
        mZeroVelocity1DMeas.setup(state, p.Measurementnoise.varZeroVelocity1Dnoise);
        list.push_back(&mZeroVelocity1DMeas);
        // A request is good for one measurement. It stays pending while useZero1DvelUpdate is off.
        mRequest1DVelocityUpdate = false;
    }
    if (p.Pseudomeasurements.useGravityUpdate) {
        // A gravity of zero (a reset that left none) has no direction either.
        if (AR::Math::sqrLength(state.getNavStates().Gravity) > 0.0f) {
            mGravityLengthMeas.gravityNorm = p.Pseudomeasurements.gravityNorm;
            mGravityLengthMeas.setup(state, p.Measurementnoise.varGravityNoise);
            list.push_back(&mGravityLengthMeas);
        } else {
            AR::Common::logError("AR::Math::squaredNorm(state.getNavStates().Gravity)>0", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        }
    }
    return int(list.size());
}

// Corrects the filter from a rest period with one gyroscope bias measurement per axis plus an
// unchanged position. The outcome goes through newMeasurementsUpdate, so it also sets
// mLastUpdateOk.
bool EkfManager::updateAtRest(const V3& meanGyro, const V3& varianceOfMean) {
    AR_ASSERT(mParams);
    if (!mParams) return false;
    const State& state = *mState;
    // Lives for this call only; the pointers in it refer to members.
    IMeasurement* list[4];
    for (int a = 0; a < 3; ++a) {
        mGyroBiasMeas[a].setup(state, a, meanGyro.getItem(size_t(a)), varianceOfMean.getItem(size_t(a)));
        list[a] = &mGyroBiasMeas[a];
    }
    // No motion since the frame's start. The speed measurement of a zero-velocity
    // update is left out: with its tight noise it pulls the gravity direction
    // (unobservable at rest against the accelerometer bias) by a degree.
    mZeroPositionMeas.setup(mFrameStartPosition, state, mParams->Measurementnoise.varZeroPositionNoise);
    list[3] = &mZeroPositionMeas;
    const V3& b = state.getNavStates().wBias;
    AR_LOG_INFO("stationary: update at rest, mean gyro %f %f %f, gyro bias %f %f %f", double(meanGyro.getItem(0)),
                double(meanGyro.getItem(1)), double(meanGyro.getItem(2)), double(b.getItem(0)), double(b.getItem(1)),
                double(b.getItem(2)));
    return newMeasurementsUpdate(AR::Common::ArrayView<IMeasurement*>(list, 4));
}

void EkfManager::DebugZeroVelUpdates::print() const {
    // Without a counted frame there is nothing to report, and the percentages would divide by
    // zero.
    if (frames == 0) return;
    const float f = float(frames);
    AR_LOG(AR::Common::Logger::LEVEL_DEBUG, "Zero velocity updates used %d/%d frames (%.2f percent)",
           zeroVelocityUpdates, frames, double(float(zeroVelocityUpdates) * 100.0f / f));
    AR_LOG(AR::Common::Logger::LEVEL_DEBUG, "%d/%d updates skipped (%.2f percent)", updatesSkipped, frames,
           double(float(updatesSkipped) * 100.0f / f));
    AR_LOG(AR::Common::Logger::LEVEL_DEBUG, "%d/%d low-speed ZV updates skipped (%.2f percent)", lowSpeedSkips, frames,
           double(float(lowSpeedSkips) * 100.0f / f));
}

}  // namespace VIO
