// The slice-map tracker's update slots: the IMU path, and per frame the
// pyramids, the prediction, the bootstrap, the slice features (map hand-over,
// re-alignment, prediction, selection, tracking), the IRLS pose as the one
// visual filter update, the hand-over to the mapper bridge and the scores.
#include <cmath>
#include <mutex>

#include "AR/Common/ArrayView.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Rotation.h"
#include "VIO/filter/IRLSPoseRefiner.h"
#include "VIO/filter/PoseMeasurement.h"
#include "VIO/trackers/Tracker3_5Core.h"
#include "VIO/trackers/TrackerCoreSteps.h"
#include "VIO/common/VIOUtil.h"
#include "kal.h"

namespace VIO {

namespace {

float elapsedMs(AR::Common::Timing& timing) { return timing.getDurationMilliseconds(true); }

// Frames lost before the old map must be found again, at 20 frames a second:
// half a second where the loss had dark frames (the first lit frame shows
// whether the old map is there); two seconds in the light, in which a dim
// room's views mostly found the old map again once they showed more, and after
// which the filter's velocity drifts on to start a new map at the wrong scale.
const int kDarkFramesForNewMap = 10;
const int kLitFramesForNewMap = 40;

}  // namespace

bool Tracker3_5Core::imuUpdate_int(const AR::Common::SensorMeasurement<float>& gyro,
                                   const AR::Common::SensorMeasurement<float>& accel, HRpose& pose) {
    mSensorProcessor.storeSensorData(&mParameters, mEkfManager, gyro, accel);
    if (mMapperBridge) {
        std::lock_guard<AR::Common::Mutex> lock(mBridgeImuMutex);
        mMapperBridge->addIMUMeasurements(gyro, accel);
    }
    if (!mHighRatePose) return false;
    return mHighRatePose->hrpImuUpdate(gyro, accel, pose);
}

bool Tracker3_5Core::cameraUpdate_int(const ImgPtrVector& images, TrackingStatus& status) {
    mKPI.clearStats();
    // A first repeat of every camera (a camera filled up to the frame rate
    // with its last image) shows nothing new: the IMU carries the filter over
    // the frame, and neither the slice features nor the mapper see it. A
    // second repeat in a row is a stuck stream and gets the dark stand-in.
    bool nothingNew = false;
    setupPyramids(freshImages(images, mRepeatedImages, mStillRig, mSensorProcessor, mParameters, mEkfManager,
                              mResetState, mFilterBootstrapped, mFrameTime, mStateManager.getState(), mCameras,
                              mFilterBootstrapped ? &nothingNew : nullptr));
    const FrameTime lastImage = mFrameTime;
    if (!predict(mPyramids, nothingNew)) {
        // Samples are missing over a gap before the frame: the filter cannot be
        // carried to it, and the pose it holds is no longer the device's.
        if (mSensorProcessor.imuGap()) restartAtImuGap(status);
        return true;
    }
    if (nothingNew) {
        carryLastUpdate(mResults, mFrameTime, lastImage, mStateManager.getState().getNavStates(), status,
                        mParameters.Autocal.estimateGravity);
        return true;
    }
    return update(mPyramids, status);
}

void Tracker3_5Core::restartAtImuGap(TrackingStatus& status) {
    AR_LOG_ERROR("Tracking lost at a gap in the IMU samples: the filter restarts");
    mResetState.resetTriggered = true;
    ++mResetState.numResets;
    reset(false);
    // The filter restarts from rest while the device moves: its pull onto
    // the motion after the bootstrap is no jump for the high-rate pose to hide.
    mFramesToTakeAtOnce = kFramesHighRatePoseTakenAtOnce;
    // The restarted filter is not in the old map's frame (this tracker does
    // not relocalise), and tracking the old map's points from its stale pose
    // would tear both.
    startNewMap();
    reportNoPose(mPyramids, true, status);
}

void Tracker3_5Core::reportNoPose(const ImgPyramids& pyramids, bool tooFewFeatures, TrackingStatus& status) {
    TrackingStatus& ts = mResults.trackingStatus;
    ts.pose_quality = 0.0f;
    fillInputQualities(ts, mSensorProcessor, mParameters);
    ts.failStatus.bits = trackingErrorBits(0.0f, tooFewFeatures, mParameters, pyramids, false);
    status = ts;
}

void Tracker3_5Core::startNewMap() {
    clearMapScore();
    mResults.shouldResetMap = true;
    mFramesMapLost = 0;
    mLostInTheDark = false;
    if (mMapperBridge) {
        std::lock_guard<AR::Common::Mutex> lock(mBridgeImuMutex);
        mMapperBridge->resetIMUPreintegrator();
    }
}

void Tracker3_5Core::clearMapScore() {
    // The map score of the old map says nothing of the new one: it starts
    // from nothing, as at construction, until the new map starts. At 0 the
    // bridge also drops the old map's features.
    mResetState.scores.mapFeatTrackLevel = 0.0f;
    mResetState.scores.scoreMapFeatTrack = 0.0f;
}

void Tracker3_5Core::setupPyramids(const ImgPtrVector& images) {
    mStageTiming.beginSection(true);
    AR_LOG_VERBOSE("Tracker3_5Core::updateWithNewFrame(): calling mPyramids.setImages()");
    mPyramids.setImages(images, mTasks, false);
    mKPI.getStats().pyramidBuilding = elapsedMs(mStageTiming);
}

bool Tracker3_5Core::predict(const ImgPyramids& pyramids, bool nothingNew) {
    if (!mInitialised) {
        AR_LOG_ERROR("predict() called without initializing Tracker3_5Core");
        return false;
    }
    mEkfManager.startFrame();
    const int64_t t = int64_t(pyramids.getTimestamp().getAsNanoSeconds());
    startFrameClock(mFrameTime, mParameters, mKeypointDetector, mSensorProcessor, t, nothingNew);
    mPredictTiming.beginSection(true);
    const bool ok =
        mSensorProcessor.predict(mKPI.getStats(), &mParameters, mEkfManager, mResetState, mFilterBootstrapped, t);
    updateSensorFusionResults(true);
    mKPI.getStats().sensorPropagate = elapsedMs(mPredictTiming);
    return ok;
}

bool Tracker3_5Core::update(const ImgPyramids& pyramids, TrackingStatus& status) {
    int checksum = 0;
    if (!validateInput(pyramids, checksum)) return false;
    SFLogStats localStats;
    const unsigned long long startCycles = KAL_perf_get_pcycles();
    mEkfManager.setFrameTimestamp(mFrameTime.mFrameTime);
    mUpdateTiming.beginSection(true);
    if (!updatePrepare(pyramids)) {
        // A filter that has not started says what keeps it from starting (the
        // dark, glare), if anything; a restarted one that it still tracks
        // nothing, as at its restart.
        if (mInitialised) reportNoPose(pyramids, mResetState.numResets > 0, status);
        return true;
    }
    const bool lit = lightErrorBits(imageMean(pyramids), mParameters) == 0;
    mBackFromLoss = lit && mFramesMapLost >= kDarkFramesForNewMap;
    updateSliceFeatures(pyramids);
    updateFinish(pyramids, localStats, status);
    if (mFilterBootstrapped) updateHRP();
    if (mFramesToTakeAtOnce > 0) --mFramesToTakeAtOnce;
    validateOutput(pyramids, checksum, startCycles);
    KPI::Stats& stats = mKPI.getStats();
    stats.vioTotalTime = mUpdateTiming.getDurationMilliseconds(true) + stats.sensorPropagate + stats.pyramidBuilding;
    mKPI.updateStatVectors();
    logResultsToJSON();
    return true;
}

void Tracker3_5Core::logResultsToJSON() {
    if (!mJSONFile) return;
    // The filter's own camera pose, and only the full resets.
    DebugHelper::ResultRecord record(mResults, mStateManager.getState(), mKPI, mResetState, mHighRatePose.get(),
                                     mResults.cameraPose, mResetState.numResets);
    if (mParameters.Tracker3_5.logIRLSPoseToJSON) record.irlsCameraPose = &mResults.irlsCameraPose;
    mDebugHelper.writeResultRecord(mJSONFile, mParameters.Logging, record, mJSONRecordCount == 0);
    ++mJSONRecordCount;
}

bool Tracker3_5Core::updatePrepare(const ImgPyramids& pyramids) {
    if (!mInitialised) {
        AR_LOG_ERROR("SFCore: update() called without initializing Tracker3_5Core");
        return false;
    }
    if (!mFilterBootstrapped && !bootstrapFilter(pyramids)) {
        if (mMapperBridge) {
            std::lock_guard<AR::Common::Mutex> lock(mBridgeImuMutex);
            mMapperBridge->resetIMUPreintegrator();
        }
        KPI::Stats& stats = mKPI.getStats();
        stats.updateTotal = mUpdateTiming.getDurationMilliseconds(true) + stats.sensorPropagate;
        return false;
    }
    return true;
}

bool Tracker3_5Core::validateInput(const ImgPyramids& pyramids, int& checksum) {
    return validateFrameInput(pyramids, mCameras, mParameters, mFrameTime.mFrameIdx, mStateManager.getState(),
                              checksum);
}

void Tracker3_5Core::validateOutput(const ImgPyramids& pyramids, int checksum, unsigned long long startCycles) {
    if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
        LOG_STRING(AR::Common::String("Update complete ") + toARString(static_cast<long long>(mFrameTime.mFrameTime)) +
                       " position " + vecToString(getCameraPose().translation()),
                   AR::Common::Logger::LEVEL_INFO);
    }
    FrameOutputCheck check;
    check.updateTotalMs = mKPI.getStats().updateTotal;
    check.updateElapsedMs = mUpdateTiming.getDurationMilliseconds(true);
    check.frameIdx = mFrameTime.mFrameIdx;
    check.checksum = checksum;
    check.startCycles = startCycles;
    validateFrameOutput(check, pyramids, mParameters, mStateManager.getState(), mEkfManager);
}

bool Tracker3_5Core::bootstrapFilter(const ImgPyramids& pyramids) {
    if (mFilterBootstrapped) return true;
    // No decision (the first frame, which only takes the reference) refuses
    // too: the image must have been seen still.
    if (mParameters.Reset.imageMotionCheck &&
        mImageMotionChecker.isMoving(pyramids) != ImageMotionChecker::NOT_MOVING) {
        AR_LOG_ERROR("Tracker3_5Core::bootstrapFilter): cannot initialize filter while moving");
        return false;
    }
    if (mParameters.Reset.quasiStatCheck && !mHighRatePose->isQuasiStat()) {
        AR_LOG_ERROR("Tracker3_5Core::bootstrapFilter): cannot initialize filter while rotating");
        return false;
    }
    // Started on a dark image the filter would carry the IMU alone, its
    // uncertainty growing, until light came: the first map's updates then
    // broke its covariance. It starts on the first image with light.
    if (lightErrorBits(imageMean(pyramids), mParameters) != 0) {
        AR_LOG_ERROR("Tracker3_5Core::bootstrapFilter): cannot initialize filter on a dark or glaring image");
        return false;
    }
    mEkfManager.init(mFrameTime.mFrameTime, mResetState, mSensorProcessor.getAccelForGravity());
    const State::NavigationStates& nav = mStateManager.getState().getNavStates();
    mResetState.reset(nav.Gravity, mFrameTime.mFrameTime);
    // A restart's new map is not the mapper's yet: the old map's features,
    // tracked from the restarted pose, would pull the filter off the motion.
    if (mResults.shouldResetMap) clearMapScore();
    mResetState.bootstrapGravity = nav.Gravity;
    mImageMotionChecker.reset();
    mFilterBootstrapped = true;
    return true;
}

void Tracker3_5Core::updateSliceFeatures(const ImgPyramids& pyramids) {
    mStageTiming.beginSection(true);
    KPI::Stats& stats = mKPI.getStats();
    if (mFilterBootstrapped) {
        if (mMapperBridge) {
            mMapperBridge->mapFeatScoreZero = mResetState.scores.scoreMapFeatTrack == 0.0f;
            if (mMapperBridge->populateSliceFeatures(pyramids, stats)) {
                mSubStageTiming.beginSection(true);
                realignVIOPose();
                stats.realignVIO = elapsedMs(mSubStageTiming);
            }
            mSubStageTiming.beginSection(true);
            for (uint32_t i = 0; i < pyramids.numImgPyramids(); ++i) {
                if (!pyramids.isAvailable(int(i))) continue;
                if (i != 0 && !mParameters.Tracker3_5.trackMapFeaturesInRightCamera) continue;
                mFeatureManager.predictFeatureLocations(getCameraPose(), pyramids.getImgPyramid(int(i)).getFrameId(),
                                                        stats);
            }
            stats.predictMapFeatureLocations = elapsedMs(mSubStageTiming);
            const float dt = float(mFrameTime.mFrameDeltaTime) / 1e9f;
            mSubStageTiming.beginSection(true);
            mFeatureManager.selectMapFeaturesToTrack(mParameters.Tracker3_5.maxMapFeaturesToTrack, pyramids, mTasks);
            stats.selectMapFeatures = elapsedMs(mSubStageTiming);
            const SE3Pose cameraPose = getCameraPose();
            mSubStageTiming.beginSection(true);
            mFeatureManager.trackWithMapFeatures(cameraPose, pyramids, dt, stats);
            stats.trackMapFeatures = elapsedMs(mSubStageTiming);
            mNumMapFeaturesTried = float(stats.mapTriedTrackL);
        }
        updateEkfFromSliceFeaturesOnlyAllCameras(pyramids);
        // The high-rate pose drifted on the IMU alone while the map was lost:
        // it takes the filter's pose at once until the map has been tracked
        // for a while again.
        if (mBackFromLoss) mFramesToTakeAtOnce = kFramesHighRatePoseTakenAtOnce;
        mBackFromLoss = false;
    }
    if (!mEkfManager.mLastUpdateOk) {
        mEkfManager.mLastUpdateOk = true;
        mResetState.isCovariancePD = false;
    }
    updateHRP();
    stats.updateSliceFeatures = elapsedMs(mStageTiming);
}

bool Tracker3_5Core::oldMapNotFound(const KPI::Stats& stats) const {
    // The map score's own measure: below it the relative level falls.
    const SensorFusionParameters::PoseQuality_& q = mParameters.PoseQuality;
    if (stats.mapTriedTrackL > q.threshMapFeatTried)
        return float(stats.mapTrackedL) < q.minFracMapFeatTrack * float(stats.mapTriedTrackL);
    return stats.mapTrackedL < q.minNumMapFeatTrack;
}

bool Tracker3_5Core::realignVIOPose() {
    const SE3Pose delta = mMapperBridge ? mMapperBridge->getDeltaPose() : SE3Pose();
    if (shouldRealignToMap(delta)) {
        AR_LOG_DEBUG("realignVIOPose:: realignment triggered");
        mStateManager.realignPose(delta);
    } else {
        AR_LOG_DEBUG("realignVIOPose:: realignment not triggered");
    }
    return true;
}

void Tracker3_5Core::updateEkfFromSliceFeaturesOnlyAllCameras(const ImgPyramids& pyramids) {
    mSubStageTiming.beginSection(true);
    KPI::Stats& stats = mKPI.getStats();
    mStateManager.getState().assertCovIsSymmetric(SYMMETRY_FULL);
    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_NONE);
    const int n = mStateManager.getState().getSize();
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) P[size_t(i)][j] = P[size_t(j)][i];

    const State& state = mStateManager.getState();
    const State::NavigationStates& nav = state.getNavStates();
    M3x3 Q = nav.Ombc;
    AR::Math::enforceRotation(Q);
    SE3Pose Tcb;
    static_cast<M3x3&>(Tcb.rotation()) = Q.T();
    Tcb.translation() = -(Q.T() * nav.Tbc);

    SE3Pose Tsb;
    AR::Math::Matrix<SFType, 6, 6> cov;
    SFType scalar = 0.0f;
    state.getBodyPoseAndCov(Tsb, cov, scalar);
    PoseRefinerInput input;
    input.T1 = Tsb;
    input.T2 = Tcb;
    input.covariance = cov;
    PoseRefinerOutput output;
    output.inlierCounts = AR::Math::Vector<int, 2>(0, 0);
    output.covariance = AR::Math::Matrix<float, 6, 6>(AR::Math::ZeroMatrix());
    bool refined = mMapperBridge && mMapperBridge->computeIRLSPose(input, pyramids, output);
    stats.irls = elapsedMs(mSubStageTiming);
    mSubStageTiming.beginSection(true);
    // After a stretch without the map (dark, glaring, or lit and showing too
    // little, as a dim room) the filter has drifted on the IMU alone; where
    // the old map is not found from there, a pose from it would be a wrong
    // one. This tracker does not relocalise: it starts a new map from where
    // the filter stands, and the frame gives no pose.
    const bool oldMapDue = mBackFromLoss && (mLostInTheDark || mFramesMapLost >= kLitFramesForNewMap);
    const bool newMap = oldMapDue && oldMapNotFound(stats);
    if (newMap) {
        AR_LOG_ERROR(
            "Map not found after %d frames without it (%d of %d map features tracked, %d inliers): a new map "
            "starts",
            mFramesMapLost, stats.mapTrackedL, stats.mapTriedTrackL, output.inlierCounts.getItem(0));
        startNewMap();
        refined = false;
    }

    // A pose whose covariance could not be had carries no usable weight: it
    // would go in with the tiny noise floor alone.
    if (refined && output.inlierCounts.getItem(0) + output.inlierCounts.getItem(1) > 0) {
        PoseMeasurement::Covariance R = output.covariance;
        for (size_t i = 0; i < 6; ++i) R.getItem(i, i) += mParameters.Tracker3_5.poseMeasurementNoiseVar;
        mPoseMeasurement.setPose(output.pose, R);
        mPoseMeasurement.setupBodyPoseMeasurement(mStateManager.getState());
        IMeasurement* list[1] = {&mPoseMeasurement};
        mEkfManager.newMeasurementsUpdate(AR::Common::ArrayView<IMeasurement*>(list, 1));
    }
    stats.ekfPoseUpdate = elapsedMs(mSubStageTiming);

    const SE3Pose irlsCameraPose = newMap ? getCameraPose() : Tcb * output.pose.inverse();
    mResults.irlsCameraPose = irlsCameraPose;
    if (mMapperBridge) mMapperBridge->lastCameraPose = irlsCameraPose;
    stats.inliersUsedForUpdateL = newMap ? 0 : output.inlierCounts.getItem(0);
    stats.inliersUsedForUpdateR = newMap ? 0 : output.inlierCounts.getItem(1);
}

void Tracker3_5Core::updateFinish(const ImgPyramids& pyramids, SFLogStats& logStats, TrackingStatus& status) {
    mFinishTiming.beginSection(true);
    KPI::Stats& stats = mKPI.getStats();
    updateSensorFusionResults(false);
    mResults.frameTimestamp = int64_t(pyramids.getImgPyramid(0).getFrameId().getTimestamp().getAsNanoSeconds());
    if (mMapperBridge) {
        AR_LOG_INFO("Tracker3_5Core::updateFinishSimplified::postTrack shouldResetMap %d", int(mResults.shouldResetMap));
        mSubStageTiming.beginSection(true);
        mResults.newKeyframe = true;
        // The bridge takes the IMU lock only around its IMU buffer's hand-over.
        mMapperBridge->postTrackSimplified(pyramids, mResults, getCameraPose(), stats, &mBridgeImuMutex);
        if (mMapperBridge->keyframeAdded) {
            mResetState.resetMapFeatScore();
            // The first keyframe of a new map, spawned into the slice the
            // score of 0 emptied, reaches the mapper before the mapper holds
            // the map, so no score follows on this frame. Left at 0, the next
            // frame dropped the points just handed over and the map's second
            // keyframe seeded a cloud of its own from a pose nothing had
            // corrected: after a black-out the new map came out up to 5 % too
            // large. The score takes the reset level.
            if (mMapperBridge->handedOver && mMapperBridge->mapFeatScoreZero && !mMapperBridge->sourceMapInitialized)
                mResetState.scores.scoreMapFeatTrackFromLevel();
        }
        // Nothing tried is no evidence of bad tracking.
        mResetState.percGoodFeatures =
            stats.mapTriedTrackL > 0 ? float(stats.mapTrackedL) / float(stats.mapTriedTrackL) : 0.0f;
        mResults.imageTimestamps.clear();
        mResults.trackedMapFeaturesPerImage.clear();
        // A request for a new map stands until a frame carrying it got through.
        if (mMapperBridge->handedOver) mResults.shouldResetMap = false;
        stats.timePostTrack += elapsedMs(mSubStageTiming);
    }

    addMotionTotals(mResults);

    stats.logging = elapsedMs(mFinishTiming);
    stats.updateTotal = mUpdateTiming.getDurationMilliseconds(true) + stats.sensorPropagate;

    // Without a relocator there is no map of keyframes to relocate in: small.
    const bool smallMap =
        !mRelocator || mRelocator->getNumKeyframes() <= mParameters.Reset.maxKeyframesForSmallMap;
    TrackingStatus& ts = mResults.trackingStatus;
    const bool mapExists = mMapperBridge && mMapperBridge->sourceMapInitialized;
    ts.pose_quality = mResetState.updatePoseScore3x(mapExists, stats.mapTrackedL, int(mNumMapFeaturesTried),
                                                    smallMap, mFilterBootstrapped);
    // Until the mapper has a map the filter has had no visual measurement:
    // its pose is the IMU's alone.
    if (!mapExists) ts.pose_quality = 0.0f;
    // The score follows the tracked count over hundreds of frames: a tracker
    // down to a handful of map features kept a good score for seconds while
    // its pose drifted on the IMU by a metre. Too few features for a pose is
    // a lost pose at once.
    if (stats.mapTrackedL < mParameters.PoseQuality.minNumMapFeatTrack) ts.pose_quality = 0.0f;
    stats.mapFeatScoreRelativeLevel = int32_t(mResetState.scores.mapFeatTrackLevel * 1000.0f);
    stats.mapFeatScoreZero = mResetState.scores.scoreMapFeatTrack == 0.0f;
    mResetState.checkIfRelocateAndUpdate(&mParameters, mStateManager.getState(), mFilterBootstrapped);

    // The front end reports the frame from this status, as for the default
    // tracker; its pose in the frame of the high-rate pose, which this filter
    // (not estimating gravity) gives without the gravity alignment: aligned,
    // the two were a quarter turn apart.
    fillStatusQualities(ts, mSensorProcessor, mParameters, mStateManager.getState().getNavStates(),
                        mParameters.Autocal.estimateGravity);
    // A dark or glaring image, or one in which none of the map features tried
    // could be found (nothing to see), is a camera input that gives no pose;
    // the light bits say so whatever the pose score.
    const uint32_t lightBits = lightErrorBits(imageMean(pyramids), mParameters);
    const bool featureless = stats.mapTriedTrackL > 0 && stats.mapTrackedL == 0;
    // Waiting for the map score to reach zero, the filter drifted on the IMU
    // alone for six seconds after a dim stretch, and a new map started from
    // its drifted velocity at the wrong scale: lost is lost, whatever the
    // light.
    const bool mapLost = mFilterBootstrapped && stats.mapTrackedL < mParameters.PoseQuality.minNumMapFeatTrack &&
                         (lightBits != 0 || mapExists);
    mFramesMapLost = mapLost ? mFramesMapLost + 1 : 0;
    mLostInTheDark = mapLost && (mLostInTheDark || lightBits != 0);
    if (lightBits != 0 || featureless) ts.camera_quality = 0.0f;
    ts.failStatus.bits = lightBits | trackingErrorBits(ts.pose_quality,
                                                       stats.mapTrackedL < mParameters.PoseQuality.minNumMapFeatTrack,
                                                       mParameters, pyramids, false);
    status = ts;
    if (mParameters.Logging.level > 1) mDebugHelper.logInputQuality(mResults, mFrameTime.mFrameTime);

    logStats.numImuMeasurements = stats.imuMeasurements;
    logStats.frameIdx = mFrameTime.mFrameIdx;
    if (mFilterBootstrapped) {
        mLogger.fillFrameStats(logStats, mParameters, mStateManager.getState(),
                               mStateManager.getState().getCovariance().diagonal(), stats.updateTotal,
                               mResetState.numResets, mFrameTime);
        mLogger.logCurrentFrameStats(logStats, false, mParameters.Logging.level);
    }
    if (mParameters.Logging.logSensorsKPI > 0 && mFrameTime.mFrameIdx % mParameters.Logging.logSensorsKPI == 0)
        mKPI.writeStats();
}

void Tracker3_5Core::updateHRP() {
    if (mHighRatePose)
        addFilterPoseToHRP(*mHighRatePose, mStateManager.getState().getNavStates(), mFrameTime.mFrameTime,
                           mFramesToTakeAtOnce > 0);
}

void Tracker3_5Core::updateSensorFusionResults(bool isPrediction) {
    const uint8_t valid = mInitialised && mFilterBootstrapped ? 1 : 0;
    AR_LOG_INFO("Set isvalid flag %d && %d = %d", int(mInitialised), int(mFilterBootstrapped), int(valid));
    mResults.valid = valid;
    mResults.tracking = 1;
    AR_LOG_INFO("Set tracking flag %d", int(mResults.tracking));
    const State& state = mStateManager.getState();
    fillResultsFromState(mResults, state, isPrediction);
    const State::NavigationStates& nav = state.getNavStates();
    mResults.cameraPose = getCameraPoseFromPsb(nav.Rsb, nav.Tsb);
    selectOutputPose(nav);
    const AR::Math::Vec3D w = mStateManager.computeAngularVelocity(mEkfManager.mGyro);
    mResults.angularVelocity = V3(float(w.getItem(0)), float(w.getItem(1)), float(w.getItem(2)));
}

void Tracker3_5Core::selectOutputPose(const State::NavigationStates& nav) {
    VIO::selectOutputPose(mResults, nav, mParameters, mHighRatePose.get(), mFrameTime.mFrameTime);
}

SE3Pose Tracker3_5Core::getCameraPoseFromPsb(const M3x3& Rsb, const V3& Tsb) const {
    return cameraPoseFromBodyPose(mStateManager.getState().getNavStates(), Rsb, Tsb);
}

SE3Pose Tracker3_5Core::getCameraPose() const {
    const State::NavigationStates& nav = mStateManager.getState().getNavStates();
    nav.validate();
    return getCameraPoseFromPsb(nav.Rsb, nav.Tsb);
}

void Tracker3_5Core::updateStatState(STATSTATE s) {
    const STATSTATE r = mHighRatePose->updateStationaryState(s);
    if (r == STATSTATE::NEAR_STATIONARY || r == STATSTATE::EXACTLY_STATIONARY) mResetState.setStationary();
    if (r == STATSTATE::EXACTLY_STATIONARY && mParameters.Pseudomeasurements.useZeroVelocityUpdate)
        mStateManager.setZeroVelocity();
}

}  // namespace VIO
