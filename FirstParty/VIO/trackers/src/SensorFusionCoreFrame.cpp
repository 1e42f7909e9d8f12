// The frame pipeline of the default tracker, its tracking-state machine and
// its results: output pose, qualities and error bits.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Rotation.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VIO/filter/SlidingWindowManager.h"
#include "VIO/trackers/TrackerCoreSteps.h"
#include "VIO/common/VIOUtil.h"
#include "kal.h"

namespace VIO {

namespace {

// Process-wide counters: frames seen, slow updates.
std::atomic<int> gFrameCounter(0);

// The stationary test asks the gyroscope once the filter has been this far
// (m) from where it bootstrapped.
const float kDistanceBeforeGyroscopeTest = 0.1f;

float elapsedMs(AR::Common::Timing& timing) { return timing.getDurationMilliseconds(true); }

// After a loop closing moved the map: how long its points weigh as the key's
// default has them (ns), which pulls the filter onto it. Longer, the map's
// own errors pull the frame-to-frame motion as well.
const int64_t kClosedMapPullNs = 2000000000LL;

}  // namespace

void SensorFusionCore::followLoopClosing() {
    if (mVIOMapper && mVIOMapper->takeLoopClosed()) mClosedMapPullEndNs = mFrameTime.mFrameTime + kClosedMapPullNs;
}

bool SensorFusionCore::isTracking(bool flag) const {
    return !flag && (mVIOState == VIOSTATE_UNINITIALIZED || mVIOState == VIOSTATE_TRACKING ||
                     mVIOState == VIOSTATE_TESTING_RELOCATED_POSE);
}

bool SensorFusionCore::cameraUpdate_int(const ImgPtrVector& images, TrackingStatus& status) {
    mKPI.clearStats();
    // A first repeat of every camera (a camera filled up to the frame rate
    // with its last image) shows nothing new: the IMU carries the pose over
    // the frame and the features wait for the next image. A second repeat in
    // a row is a stuck stream and gets the dark stand-in.
    bool nothingNew = false;
    setupPyramids(freshImages(images, mRepeatedImages, mStillRig, mSensorProcessor, mParameters, mEkfManager,
                              mResetState, mStateVectorInitialized, mFrameTime, mStateManager.getState(), mCameras,
                              isTracking(false) ? &nothingNew : nullptr));
    bool stationary = false;
    const FrameTime lastImage = mFrameTime;
    if (!predict(stationary, nothingNew)) {
        // Samples are missing over a gap before the frame: the filter cannot be
        // carried to it, and the pose it holds is no longer the device's.
        if (mSensorProcessor.imuGap()) return loseTrackAtImuGap(status);
        return true;
    }
    if (nothingNew) {
        // predict() has put the predicted pose into the results.
        carryLastUpdate(mResults, mFrameTime, lastImage, mStateManager.getState().getNavStates(), status);
        return true;
    }
    return update(stationary, status);
}

bool SensorFusionCore::loseTrackAtImuGap(TrackingStatus& status) {
    if (mRelocator && mRelocator->getNumKeyframes() > mParameters.Reset.maxKeyframesForSmallMap) {
        AR_LOG_ERROR("Tracking lost at a gap in the IMU samples: relocalising against the map");
        // The gyroscope missed the gap: it cannot tell the relocated orientation.
        startRelocating(false);
        // The relocator gets this frame.
        return update(false, status);
    }
    AR_LOG_ERROR("Tracking lost at a gap in the IMU samples: the filter restarts");
    if (mRelocator) {
        // A small map starts anew with the filter.
        mResults.shouldResetMap = true;
        ++mResetState.numSmallMapResets;
    }
    mResetState.resetTriggered = true;
    ++mResetState.numResets;
    reset(false);
    mLost = true;
    reportLost(status);
    return true;
}

void SensorFusionCore::reportLost(TrackingStatus& status, bool tooFewFeatures) {
    TrackingStatus& ts = mResults.trackingStatus;
    ts.pose_quality = 0.0f;
    fillInputQualities(ts, mSensorProcessor, mParameters);
    // Nothing is tracked: the score tested is 0.
    uint32_t bits = trackingErrorBits(0.0f, tooFewFeatures, mParameters, mPyramids, isRelocating());
    if (mStereo.getStereoCalibFailDetection().calibrationStatus() == StereoCalibFailDetection::CALIBRATION_BAD)
        bits |= STEREO_CAMERA_CALIBRATION_ERROR;
    ts.failStatus.bits = bits;
    status = ts;
}

bool SensorFusionCore::isRelocating() const {
    return mVIOState == VIOSTATE_ACTIVATE_RELOCATOR || mVIOState == VIOSTATE_RELOCATED ||
           mVIOState == VIOSTATE_TESTING_RELOCATED_POSE;
}

void SensorFusionCore::setupPyramids(const ImgPtrVector& images) {
    mSectionTiming.beginSection(true);
    AR_LOG_VERBOSE("SensorFusionCore::updateWithNewFrame(): calling mPyramids.setImages()");
    if (!mKveProcessor) {
        mPyramids.setImages(images, mTasks, false);
    } else {
        mKveProcessor->waitForZbfcConverter();
        // A frame without a camera's image empties its level 0; the views come
        // back before the next image is copied in, or it would land in a buffer
        // the accelerator never reads.
        for (uint32_t c = 0; c < mPyramids.numImgPyramids(); ++c) {
            const ImgPyramid& pyramid = *mPyramids.getImgPyramidPtr(int(c));
            if (pyramid.numLevels() > 0 && !pyramid.level(0).pixels()) {
                setupPyramidsForKVE();
                break;
            }
        }
        mPyramids.setImages(images, mTasks, true);
        const ImgPyramid& left = *mPyramids.getImgPyramidPtr(0);
        for (uint32_t l = 0; l < 3 && l < left.numLevels(); ++l) {
            const AR::CV::Image8& level = left.level(l);
            AR_LOG_VERBOSE("Left image PL%u - W(%d) H(%d) BW(%d) BH(%d) S(%d)", unsigned(l), int(level.size().getItem(0)),
                           int(level.size().getItem(1)), int(level.bufferSize().getItem(0)),
                           int(level.bufferSize().getItem(1)), int(level.getStride()));
        }
        AR_LOG_VERBOSE("calling runZbfcConverter()");
        // The client reports its own failure; the frame goes on with the software levels.
        mKveProcessor->runZbfcConverter();
    }
    mPyramidTimeMs = elapsedMs(mSectionTiming);
    mKPI.getStats().pyramidBuilding = mPyramidTimeMs;
}

void SensorFusionCore::setupPyramidsForKVE() {
    uint32_t numPyramids = 0;
    for (const TaskPerCamera& task : mTasks) numPyramids += task.numLevels > 0 ? 1 : 0;
    mPyramids.setup(int(numPyramids));
    const uint32_t octaves = uint32_t(std::max(mParameters.KveConfig.ScalerParams.octaves, 0));
    for (const TaskPerCamera& task : mTasks) {
        const int imageIdx = task.cameraIdx;
        if (!(mPyramids.numImgPyramids() >= size_t(imageIdx + 1))) {
            AR::Common::logError("mPyramids.numImgPyramids() >= size_t(imageIdx + 1)", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
            continue;
        }
        ImgPyramid& pyramid = *mPyramids.getImgPyramidPtr(imageIdx);
        pyramid.setNumLevels(uint32_t(std::min(std::max(task.numLevels, 0), 8)));
        pyramid.setScale(0.5f);
        pyramid.setBorrowedLevels(true);
        for (uint32_t l = 0; l < octaves && l < pyramid.numLevels(); ++l) {
            AR::CV::Image8& view = pyramid.level(l);
            view = mKveProcessor->getPyramidImg(size_t(imageIdx), l);
            const AR::CV::Image8 source = mKveProcessor->getPyramidImg(size_t(imageIdx), l);
            if (!(view.pixels() == source.pixels()))
                AR::Common::logError("mPyramids[imageIdx]->level(l).pixels() == kveImg.pixels()", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
            if (!(view.size() == source.size()))
                AR::Common::logError("mPyramids[imageIdx]->level(l).size() == kveImg.size()", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
            if (!(view.bufferSize() == source.bufferSize()))
                AR::Common::logError("mPyramids[imageIdx]->level(l).bufferSize() == kveImg.bufferSize()", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
        }
    }
}

bool SensorFusionCore::predict(bool& stationary, bool nothingNew) {
    ++gFrameCounter;
    stationary = false;
    if (!mInitialized) {
        AR_LOG_ERROR("predict() called without initializing SensorFusionCore");
        return false;
    }
    mEkfManager.startFrame();
    const int64_t t = int64_t(mPyramids.getTimestamp().getAsNanoSeconds());
    startFrameClock(mFrameTime, mParameters, mKeypointDetector, mSensorProcessor, t, nothingNew);

    mPredictionTiming.beginSection(true);
    // A frame with nothing new is not tested for rest: it is only propagated.
    if (!nothingNew) {
        stationary = testForStationary(mPyramids);
        mHeldLastFrame = stationary;
    }
    if (isTracking(false) && !stationary) {
        const bool predicted = mSensorProcessor.predict(mKPI.getStats(), &mParameters, mEkfManager, mResetState,
                                                        mStateVectorInitialized, t);
        updateSensorFusionResults(true);
        mPredictionTimeMs = elapsedMs(mPredictionTiming);
        mKPI.getStats().cameraPredict = mPredictionTimeMs;
        return predicted;
    }
    mHeldGyro.count = 0;
    if (isTracking(false)) {
        // A held frame is still propagated: the update at rest then tells the
        // filter what the IMU measured while nothing moved (its biases and the
        // gravity direction), so that it resumes from a state that fits them.
        mSensorProcessor.predict(mKPI.getStats(), &mParameters, mEkfManager, mResetState, mStateVectorInitialized, t,
                                 &mHeldGyro);
        mPredictionTimeMs = elapsedMs(mPredictionTiming);
        return !mSensorProcessor.imuGap();
    }
    mSensorProcessor.cleanupSensorData(mParameters, mEkfManager, mResetState, mStateVectorInitialized, t);
    mSensorProcessor.reset();
    mPredictionTimeMs = elapsedMs(mPredictionTiming);
    return true;
}

bool SensorFusionCore::update(bool stationary, TrackingStatus& status) {
    if (mVIOState != VIOSTATE_TRACKING) {
        AR_LOG_DEBUG("Tracking state %d pq %f waitTime %d stationary %d", mVIOState,
                     double(mResetState.poseSubScoreProduct()), mRelocWaitFrames, int(stationary));
    }
    const unsigned long long startCycles = KAL_perf_get_pcycles();
    mUpdateTiming.beginSection(true);
    int checksum = 0;
    if (!validateInput(checksum)) return false;
    const int64_t t = mFrameTime.mFrameTime;
    mLogStats.clear();
    mEkfManager.setFrameTimestamp(t);

    if (isTracking(false) && !stationary) {
        mResults.clearRelocation();
        if (!mInitialized) {
            AR_LOG_ERROR("SFCore: update() called without initializing SensorFusionCore");
            return true;
        }
        if (!mStateVectorInitialized) {
            bootstrapFilter();
            if (mVIOMapper) mVIOMapper->resetIMUPreintegrator();
            mKPI.getStats().updateTotal = elapsedMs(mUpdateTiming) + mPredictionTimeMs;
            // Until it tracks again a tracker that lost its pose says so; one
            // that has not started yet says what keeps it from starting (the
            // dark, glare, too few features), if anything.
            if (mLost)
                reportLost(status);
            else if (!mStateVectorInitialized)
                reportLost(status, mBootstrapTooFewFeatures);
            return true;
        }
        mLost = false;
        int numTracked = 0;
        updateInstateFeatures(numTracked);
        mNewKeyframe = checkForNewKeyframe();
        mResults.newKeyframe = mNewKeyframe;
        mDetectKeypoints = checkForCornerDetection();
        updateOutOfStateFeatures(numTracked);
        updateDebugData(true);
        updateFinish(false, status);
        if (mStateVectorInitialized) updateHRP();
    } else if (stationary) {
        // Without this update a bias the configuration does not know, and the
        // gravity direction the first frames left uncertain, swing the pose
        // when updates resume. The velocity is then clamped again.
        if (mHeldGyro.count > 0) {
            mEkfManager.updateAtRest(mHeldGyro.mean, mHeldGyro.varianceOfMean);
            mStateManager.setZeroVelocity();
        }
        mHeldGyro.count = 0;
        const V3& v = mStateManager.getState().getNavStates().Vsb;
        if (!(AR::Math::dot(v, v) == 0.0f)) {
            AR::Common::logError("AR::Math::squaredNorm(getNavState().Vsb) == 0", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        }
        updateFinish(true, status);
        updateDebugData(false);
        if (mStateVectorInitialized) updateHRP();
    } else {
        if (mVIOState == VIOSTATE_ACTIVATE_RELOCATOR) {
            const int r = updateRelocator();
            if (r == IVIORelocator::SUCCESS) {
                mInStateFeatures.clear();
                mOutStateFeatureManager.reset();
                if (mVIOMapper) mVIOMapper->reset();
                mVIOState = VIOSTATE_RELOCATED;
                AR_LOG_DEBUG("updateRelocator returned SUCCESS");
            } else if (r == IVIORelocator::FAILED || r == IVIORelocator::AGAIN) {
                AR_LOG_DEBUG("updateRelocator returned FAILED/AGAIN");
            }
        }
        updateDebugData(false);
        if (mVIOState == VIOSTATE_RELOCATED) {
            updateFinish(false, status);
            if (mStateVectorInitialized) updateHRP();
        } else {
            mKPI.getStats().updateTotal = elapsedMs(mUpdateTiming) + mPredictionTimeMs;
            flagTrackingErrors();
            mResults.outputTimestamp = t;
            if (mStateVectorInitialized) updateHRP();
            // No pose while relocating: the caller hears so, and why.
            reportLost(status);
        }
    }
    flagTrackingErrors();
    validateOutput(checksum, startCycles);
    mKPI.getStats().vioTotalTime = elapsedMs(mUpdateTiming) + mPredictionTimeMs + mPyramidTimeMs;
    mKPI.updateStatVectors();
    logResultsToJSON(stationary);
    return true;
}

bool SensorFusionCore::checkForNewKeyframe() {
    if (!mStateVectorInitialized) {
        AR_LOG_ERROR("checkForNewKeyframe return false because !mStateVectorInitialized");
        return false;
    }
    const int numPoses = mStateManager.getState().numSlidingWindowItems();
    if (numPoses <= 0) {
        AR_LOG_VERBOSE("checkForNewKeyframe return true because mEkfManager.getNumSlidingWindowPoses()=%d <= 0",
                       numPoses);
        return true;
    }
    SFType T = 0.0f;
    SFType R = 0.0f;
    SlidingWindowManager(mStateManager).computeDisplacementFromLastKeyframe(T, R);
    const int N = mStateManager.getState().numFeatures();
    AR_LOG_VERBOSE("checkForNewKeyframe: T=%f, R=%f, Nfeat=%d", double(T), double(R), N);
    const bool motionLarge = double(T) >= mParameters.Keyframeselection.minTranslation ||
                             double(R) >= mParameters.Keyframeselection.minRotation;
    const bool tooFew = N < mParameters.Features.minInState;
    const bool lastFrameWasKeyframe = mLastKeyframeFrameNumber + 1 == mFrameTime.mFrameIdx;
    const bool add = tooFew ? !(lastFrameWasKeyframe && !mParameters.Features.consecutiveFramesVIOKFs)
                            : (motionLarge && !lastFrameWasKeyframe);
    AR_LOG_VERBOSE("addBecauseTooFewFeatures=%d, addBecauseMotionLarge=%d, lastFrameWasKeyframe=%d, addNewKeyframe=%d",
                   int(tooFew), int(motionLarge), int(lastFrameWasKeyframe), int(add));
    return add;
}

bool SensorFusionCore::checkForCornerDetection() const {
    if (int(mOutStateFeatures.size()) >= mParameters.Features.maxOutState) return false;
    switch (mParameters.Keypointdetector.frequencyOption) {
        case 0:
            return true;
        case 1:
            return mNewKeyframe;
        case 2:
            return mStateManager.getState().numFeatures() < mParameters.Features.minInState ? true : !mNewKeyframe;
        default:
            return false;
    }
}

bool SensorFusionCore::testForStationary(const ImgPyramids& frames) {
    if (!mStateVectorInitialized || mResetState.resetTriggered ||
        !mParameters.Pseudomeasurements.stopUpdatesWhenStationary)
        return false;
    const double t = double(mFrameTime.mFrameTime) * 1e-9;
    if (mStateManager.getState().numFeatures() < mParameters.Features.minInState) {
        AR_LOG_INFO("%fs: testForStationary returned 0 because too few features", t);
        return false;
    }
    // The patch test needs the patches an exactly stationary previous frame
    // cut, so the first such frame is still updated.
    if (mPropHighRatePose->stationaryState() != STATSTATE::EXACTLY_STATIONARY) {
        AR_LOG_INFO("%fs: testForStationary returned 0 because not exactly stationary last frame", t);
        return false;
    }
    STATSTATE verdict = mDetectZeroVelocity.testForStationaryByDirectPatchMatch(frames);
    if ((verdict == STATSTATE::NEAR_STATIONARY || verdict == STATSTATE::EXACTLY_STATIONARY) &&
        gyroscopeTurnedWhileStill()) {
        verdict = STATSTATE::MOVING;
    }
    updateStatState(verdict);
    const bool exact = mPropHighRatePose->stationaryState() == STATSTATE::EXACTLY_STATIONARY;
    AR_LOG_INFO("%fs: testForStationary returned %d from pre-track", t, int(exact));
    if (!exact) return false;
    // The skipped update leaves the velocity to this clamp, whatever the
    // zero-velocity update setting.
    mStateManager.setZeroVelocity();
    return true;
}

bool SensorFusionCore::gyroscopeTurnedWhileStill() {
    // A hold that goes on is not questioned, nor the rest a filter starts in
    // with the configuration's biases: that rest is where it learns them.
    if (mHeldLastFrame || !(mBootstrappedWithLearntBiases || mMovedSinceBootstrap)) return false;
    const SensorProcessor::SampleMean g = mSensorProcessor.storedGyroMean(
        &mParameters, mEkfManager, mResetState, mStateVectorInitialized, mFrameTime.mFrameTime);
    double turnRate = 0.0;
    if (!(gyroscopeTurnDistance(mStateManager.getState(), g, turnRate) > kGyroscopeTurnGate)) return false;
    // A slow turn moves the image by a fraction of a pixel a frame; held, the
    // update at rest would take the turn for the bias.
    const V3& bias = mStateManager.getState().getNavStates().wBias;
    AR_LOG_INFO("%fs: the image is still but the gyroscope turned (mean %f %f %f, bias %f %f %f): moving",
                double(mFrameTime.mFrameTime) * 1e-9, double(g.mean.getItem(0)), double(g.mean.getItem(1)),
                double(g.mean.getItem(2)), double(bias.getItem(0)), double(bias.getItem(1)), double(bias.getItem(2)));
    return true;
}

void SensorFusionCore::testForStationaryByDirectPatchMatch(const ImgPyramids& frames) {
    updateStatState(mDetectZeroVelocity.testForStationaryByDirectPatchMatch(frames));
}

void SensorFusionCore::detectZeroVelocityFromFeatures(const ImgPyramids& frames, bool useOutState, bool setupPatches) {
    updateStatState(mDetectZeroVelocity.detectFromFeatureTracksAndSetupStationaryDetection(
        frames, mInStateFeatures, mOutStateFeatures, mVIOMapper ? &mVIOMapper->getFeatures() : nullptr, useOutState,
        setupPatches));
}

bool SensorFusionCore::updateInstateFeatures(int& numTracked) {
    numTracked = 0;
    KPI::Stats& stats = mKPI.getStats();
    if (mStateVectorInitialized) {
        mSectionTiming.beginSection(true);
        if (mStateManager.getState().numSlidingWindowItems() >= mParameters.Delaylineupdate.delayLineSize) {
            mInStateFeatureManager.reanchorOldFeatures();
            const int n = mInStateFeatureManager.robustFeatureParameterization();
            if (n > 0) AR_LOG_INFO("updateInstateFeatures reanchor: %d features reparametrized following reanchor", n);
            if (mEkfManager.deleteIMUState(mInStateFeatures))
                AR_LOG_INFO("DELIMU: %lld 0", static_cast<long long>(mFrameTime.mFrameTime));
        }
        stats.reanchoring = elapsedMs(mSectionTiming);

        mInStateFeatureManager.predictFeatureLocations(mPyramids, mResetState, stats, mEkfManager.mGyro);
        mRemovedInStateFeatures.clear();
        const State::NavigationStates& nav = mStateManager.getState().getNavStates();
        nav.validate();
        const SE3Pose cameraPose = getCameraPoseFromPsb(nav.Rsb, nav.Tsb);
        mInStateFeatureManager.removeOldFeatures(mResetState, cameraPose, mRemovedInStateFeatures);
        if (mVIOMapper) {
            mVIOMapper->preTrack(mPyramids, cameraPose, stats);
            mVIOMapper->addFeatures(mRemovedInStateFeatures, stats);
            followLoopClosing();
        }
        if (mParameters.Logging.level > 3)
            mDebugHelper.logFeatInState(mInStateFeatures, mStateManager.getState().numFeatures(), mFrameTime.mFrameTime);
        // The tracking hands this to each feature as the time since the previous
        // frame (its age grows by it on a failed search): the frame interval.
        const float t = float(double(mFrameTime.mFrameDeltaTime) * 1e-9);
        if (mVIOMapper) {
            const int budget = mParameters.MappingCfg.maxFeaturesToTrack - mStateManager.getState().numFeatures();
            const FeatureBasePtrVector& offered = mVIOMapper->getFeaturesToTrack(
                mInStateFeatures, mOutStateFeatures, budget, mPyramids, mTasks, stats);
            numTracked = mInStateFeatureManager.trackWithMapFeatures(offered, cameraPose, mPyramids, mTasks, t, stats);
            mNumMapFeaturesOffered = int32_t(offered.size());
            detectOutliersAndResetTrackStatus(mPyramids, mInStateFeatures, offered);
            stats.mapFeatures = int32_t(mVIOMapper->getFeatures().size());
        } else {
            numTracked = mInStateFeatureManager.trackFeatures(cameraPose, mPyramids, mTasks, t, stats);
            if (!(numTracked <= mParameters.MappingCfg.maxFeaturesToTrack))
                AR::Common::logError("numCurrentFrameTrackedFeatures <= mParameters.MappingCfg.maxFeaturesToTrack",
                                     __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        mFeaturesTracked = numTracked > 0;
        const STATSTATE s = mDetectZeroVelocity.detectFromFeatureTracksAndSetupStationaryDetection(
            mPyramids, mInStateFeatures, mOutStateFeatures, mVIOMapper ? &mVIOMapper->getFeatures() : nullptr, false,
            false);
        updateStatState(s);
        stats.isFeatures = mStateManager.getState().numFeatures();
    }
    updateEkfFromInstateFeaturesAllCameras(mPyramids);
    if (!mEkfManager.mLastUpdateOk) {
        mResetState.isCovariancePD = false;
        mEkfManager.mLastUpdateOk = true;
    }
    mSectionTiming.beginSection(true);
    mInStateFeatureManager.robustFeatureParameterization();
    updateHRP();
    stats.updateFeaturesIS += elapsedMs(mSectionTiming);
    return true;
}

void SensorFusionCore::updateStatState(STATSTATE s) {
    const STATSTATE r = mPropHighRatePose->updateStationaryState(s);
    // Keeping still forgives a tracking score that fell, but only a frame
    // that tracked something (or was held for its unchanged image) shows that
    // the camera still sees: with black frames the IMU alone calls a slow walk
    // still, and the pose drifts at full quality.
    if ((r == STATSTATE::NEAR_STATIONARY || r == STATSTATE::EXACTLY_STATIONARY) && mFeaturesTracked)
        mResetState.setStationary();
    if (r == STATSTATE::EXACTLY_STATIONARY && mParameters.Pseudomeasurements.useZeroVelocityUpdate)
        mStateManager.setZeroVelocity();
}

int SensorFusionCore::updateRelocator() {
    SE3Pose pose;
    mRelocationIds.clear();
    mRelocationPoints.clear();
    float inlierRatio = 0.0f;
    const bool async = mParameters.Relocator.asynchronousMode;
    // The relocaliser takes this frame when no request of ours is open; its
    // answer comes with a later frame on its own thread, or when held back
    // (minWaitDelayBeforeRelocatorReturns).
    if (!mRelocRequestOpen) {
        mRelocRequestGyroValid = mResetState.resetRsbValid;
        mRelocRequestGyroRsb = mResetState.resetRsb;
        mRelocRequestGyroGaps = mResetState.resetRsbGaps;
    }
    const IVIORelocator::Result r =
        async ? mRelocator->relocateAsync(mPyramids, inlierRatio, pose, mRelocationIds, mRelocationPoints)
              : mRelocator->relocate(mPyramids, inlierRatio, pose, mRelocationIds, mRelocationPoints);
    const bool answersAskingFrame = mRelocRequestOpen;
    mRelocRequestOpen = r == IVIORelocator::AGAIN;
    mResults.inlierRatio = inlierRatio;
    mResults.numInliers = int32_t(mRelocationIds.size());
    if (r != IVIORelocator::SUCCESS) {
        mResults.numInliers = 0;
        mResults.relocatedPoseValid = false;
        mResults.relocatedCameraPose = SE3Pose();
        mResults.relocatedBodyPose = SE3Pose();
        return r;
    }
    if (!(mResults.numInliers > mParameters.Relocator.minNumofInliers &&
          mResults.inlierRatio > mParameters.Relocator.minInlierRatio))
        return IVIORelocator::FAILED;
    // The relocaliser's pose takes map points into the camera; the filter
    // restarts from the body's pose in the map: the camera's pose in the map
    // composed with body-to-camera, the saved state's camera-to-body inverted.
    const State::NavigationStates& saved = mResetState.savedNavState;
    const SE3Pose cameraToBody(saved.Ombc, saved.Tbc);
    SE3Pose body = pose.inverse() * cameraToBody.inverse();
    if (answersAskingFrame) {
        // The filter restarts at this frame, so the answer is carried on from
        // the frame it belongs to; else it is off by the motion in between.
        body = carriedFromRequest(body);
        pose = (body * cameraToBody).inverse();
    }
    // A pose from a wrong sample of the map's points can still fit them
    // (a flat wall seen swung about a point on it looks much the same) and
    // pass the trackability test, and the filter then tracks on from it at
    // full quality. The gyroscope knows better: it is refused and a later
    // frame relocalises.
    if (!fitsCarriedOrientation(M3x3(body.rotation()))) return IVIORelocator::FAILED;
    mResults.relocatedCameraPose = pose;
    mResults.relocatedBodyPose = body;
    mResults.relocatedPoseValid = true;
    return IVIORelocator::SUCCESS;
}

SE3Pose SensorFusionCore::carriedFromRequest(const SE3Pose& body) const {
    // Only the turn is known: the filter has no velocity while it relocates,
    // so the position stays the asking frame's and the relocated-pose test
    // tracks it in.
    if (!mRelocRequestGyroValid || !mResetState.resetRsbValid || mResetState.resetRsbGaps != mRelocRequestGyroGaps)
        return body;
    M3x3 R = M3x3(body.rotation()) * mRelocRequestGyroRsb.T() * mResetState.resetRsb;
    AR::Math::enforceRotation(R);
    return SE3Pose(R, body.translation());
}

bool SensorFusionCore::fitsCarriedOrientation(const M3x3& Rsb) const {
    // A gap in the gyroscope's samples since the loss: it knows nothing.
    if (!mLossOrientationValid || mResetState.resetRsbGaps != mLossGyroGaps) return true;
    // Relocalisations that tracked on right were within 4.4 degrees of the
    // carried orientation (24 inliers at 320 x 240; 0.2 to 1.6 with more),
    // wrong ones that passed the trackability test 8 to 11 degrees off (and
    // were tracked on 11 to 12 off). The filter has learnt the gyroscope's
    // bias by the loss; 0.5 degrees a second for its error in it is four
    // times the whole bias of the sequence maker's plain gyroscope (0.12; its
    // real rig's 4.9 is learnt), so that a long loss is not refused on a guess.
    const float kDegrees = 6.0f;
    const float kDegreesPerSecond = 0.5f;
    const float seconds = float(double(mFrameTime.mFrameTime - mLossTime) * 1e-9);
    const M3x3 carried = mLossRsb * mLossGyroRsb.T() * mResetState.resetRsb;
    V3 axis;
    float angle = 0.0f;
    AR::Math::matrix2AxisAngle(M3x3(Rsb.T() * carried), axis, angle);
    const float degrees = angle * 180.0f / float(M_PI);
    // The integral takes off the bias of the reset reference, which may be
    // older than the filter's: the two apart turn it by at most their
    // difference a second (a real rig's gyroscope has degrees a second).
    const float biasDegreesPerSecond =
        AR::Math::norm(V3(mResetState.resetGyroBias - mLossGyroBias)) * 180.0f / float(M_PI);
    const float bound = kDegrees + (kDegreesPerSecond + biasDegreesPerSecond) * std::max(seconds, 0.0f);
    if (degrees <= bound) return true;
    AR_LOG_DEBUG(
        "Relocated pose refused: %.1f degrees from the orientation the gyroscope carried over %.1f s "
        "(at most %.1f)",
        double(degrees), double(seconds), double(bound));
    return false;
}

int SensorFusionCore::getNumTrackedMapPoints() {
    const int relocationIds = int(mRelocationIds.size());
    if (!mRelocator) return (mVIOMapper ? mVIOMapper->countTracked(mPyramids) : 0) + relocationIds;
    IVIORelocator::MapPointFlags& ids = mTrackedMapPointFlags;
    ids.clear();
    for (uint32_t c = 0; c < mPyramids.numImgPyramids(); ++c) {
        if (!mPyramids.isAvailable(int(c))) continue;
        const FrameId frameId = mPyramids.getImgPyramid(int(c)).getFrameId();
        auto collect = [&ids, &frameId](const FeatureBase& f) {
            // A stationary frame tracks nothing: the tracks still hold an
            // earlier frame's measurement.
            if (f.getTracks().size() > uint32_t(frameId.getCamIdx()) &&
                f.getTracks()[uint32_t(frameId.getCamIdx())].isTrackedIn(frameId))
                ids.insert(std::make_pair(unsigned(f.getId()), false));
        };
        for (uint32_t i = 0; i < mInStateFeatures.size(); ++i) collect(mInStateFeatures[i]);
        for (uint32_t i = 0; i < mOutStateFeatures.size(); ++i) collect(*mOutStateFeatures[i]);
    }
    mRelocator->markMapPoints(ids);
    int inMap = 0;
    for (const auto& entry : ids) inMap += entry.second ? 1 : 0;
    const int fromMapper = mVIOMapper ? mVIOMapper->countTracked(mPyramids) : 0;
    AR_LOG_INFO("# tracked map points: %d + %d + %d = %d", relocationIds, fromMapper, inMap,
                relocationIds + fromMapper + inMap);
    return relocationIds + fromMapper + inMap;
}

void SensorFusionCore::updateFinish(bool stationary, TrackingStatus& status) {
    const int64_t t = mFrameTime.mFrameTime;
    if (mFramesToTakeAtOnce > 0) --mFramesToTakeAtOnce;
    mSectionTiming.beginSection(true);
    if (!stationary) {
        for (uint32_t c = 0; c < mPyramids.numImgPyramids(); ++c) {
            if (!mPyramids.isAvailable(int(c)) || (c != 0 && !mParameters.StereoCfg.useStereoUpdate)) continue;
            updateInStateFeatureDepthPoints(mPyramids.getImgPyramid(int(c)).getFrameId());
        }
    }
    updateSensorFusionResults(false);
    mResults.frameTimestamp = t;
    const int numMap = getNumTrackedMapPoints();
    if (mVIOMapper && !stationary) {
        AR_LOG_INFO("SensorFusionCore::updateFinish::postTrack shouldResetMap %d", int(mResults.shouldResetMap));
        mResults.vioState = mVIOState;
        mKPI.getStats().allTrackedMapPoints = numMap;
        // Counted before the hand-over: the slice mapper's post-track ends the
        // frame's selection of map features, which the counts are taken from.
        mResults.imageTimestamps.clear();
        mResults.trackedMapFeaturesPerImage.clear();
        for (uint32_t c = 0; c < mPyramids.numImgPyramids(); ++c) {
            const bool present = mPyramids.isAvailable(int(c));
            const FrameId frameId = present ? mPyramids.getImgPyramid(int(c)).getFrameId() : FrameId();
            mResults.imageTimestamps.push_back(present ? int64_t(frameId.getTimestamp().getAsNanoSeconds()) : -1);
            mResults.trackedMapFeaturesPerImage.push_back(present ? mVIOMapper->countTracked(frameId) : 0);
        }
        mVIOMapper->postTrack(mPyramids, mResults, mInStateFeatures, mOutStateFeatures, mRelocationIds,
                              mRelocationPoints);
        mResults.shouldResetMap = false;
        mKPI.getStats().timePostTrack = elapsedMs(mSectionTiming);
    }

    if (!mMovedSinceBootstrap && mStateVectorInitialized) {
        const V3 d = mStateManager.getState().getNavStates().Tsb - mBootstrapPosition;
        mMovedSinceBootstrap = AR::Math::dot(d, d) > kDistanceBeforeGyroscopeTest * kDistanceBeforeGyroscopeTest;
    }

    addMotionTotals(mResults);

    mRelocationIds.clear();
    mRelocationPoints.clear();
    mOutStateFeatureManager.pruneFeatures(&mFrameLog, static_cast<long long>(t));
    setupFeatureInfo(t, false);
    mKPI.getStats().updateTotal = elapsedMs(mUpdateTiming) + mPredictionTimeMs;

    if (stationary) {
        mPropHighRatePose->stationaryState();
        ++mDebugUpdateStatus.skipped;
    } else {
        const STATSTATE s = mDetectZeroVelocity.detectFromFeatureTracksAndSetupStationaryDetection(
            mPyramids, mInStateFeatures, mOutStateFeatures, mVIOMapper ? &mVIOMapper->getFeatures() : nullptr, true,
            mParameters.Pseudomeasurements.stopUpdatesWhenStationary);
        updateStatState(s);
        ++mDebugUpdateStatus.updates;
        const STATSTATE now = mPropHighRatePose->stationaryState();
        if (now == STATSTATE::NEAR_STATIONARY || now == STATSTATE::EXACTLY_STATIONARY)
            ++mDebugUpdateStatus.zeroVelocityFrames;
    }

    updateQualities(numMap);
    if (mVIOMapper) mResults.anchors = mVIOMapper->getAnchorData();

    mLogStats.numInStateFeatures = mStateManager.getState().numFeatures();
    mLogStats.numTrackedImagePoints = mKPI.getStats().trackedImagePoints;
    mLogStats.numImuMeasurements = mKPI.getStats().imuMeasurements;
    mLogStats.frameIdx = mFrameTime.mFrameIdx;
    if (mStateVectorInitialized) {
        mFrameLog.fillFrameStats(mLogStats, mParameters, mStateManager.getState(),
                                 mStateManager.getState().getCovariance().diagonal(), mKPI.getStats().updateTotal,
                                 mResetState.numResets, mFrameTime);
        mFrameLog.logCurrentFrameStats(mLogStats, false, mParameters.Logging.level);
    }
    if (mParameters.Logging.logSensorsKPI > 0 && mFrameTime.mFrameIdx % mParameters.Logging.logSensorsKPI == 0)
        mKPI.writeStats();

    runStateMachine(numMap);

    flagTrackingErrors();
    mWarmstartMotionChecker.notifyPose(mStateManager.getState().getNavStates(), mParameters.Warmstart.motionRequirements);
    status = mResults.trackingStatus;
}

void SensorFusionCore::restartFilterBookkeeping() {
    mSensorProcessor.reset();
    mLastKeyframeFrameNumber = 0;
    mStateManager.clearState();
    mInStateFeatureManager.reset();
    mStateVectorInitialized = false;
    mFrameLog.reset();
}

void SensorFusionCore::startRelocating(bool imuCarries) {
    // The relocating states keep the quality as it is, and it must say lost:
    // a loss at an IMU gap comes with the pose's last quality, not with 0.
    mResults.trackingStatus.pose_quality = 0.0f;
    mLossOrientationValid = imuCarries;
    mLossRsb = mStateManager.getState().getNavStates().Rsb;
    mLossGyroRsb = mResetState.resetRsb;
    mLossTime = mFrameTime.mFrameTime;
    mLossGyroGaps = mResetState.resetRsbGaps;
    mLossGyroBias = mStateManager.getState().getNavStates().wBias;
    mVIOState = VIOSTATE_ACTIVATE_RELOCATOR;
    restartFilterBookkeeping();
    mRelocWaitFrames = 0;
    mRelocTestedFrames = 0;
    mRelocTrackability = 0.0f;
    mLost = true;
    mKPI.getStats().triggeredRelocalization = 1;
    ++mResetState.numRelocations;
    AR_LOG_DEBUG("Start relocating.  Number of relocalizations = %d", mResetState.numRelocations);
}

void SensorFusionCore::runStateMachine(int numMapPoints) {
    if (!mRelocator) {
        const bool ok = mResetState.checkAndUpdate(&mParameters, mStateManager.getState(), mStateVectorInitialized);
        // The key's switch holds for the reset as for the start: a walking head
        // never looks still, and a reset that waits for it never comes.
        if (!ok && (!mParameters.Reset.quasiStatCheck || mPropHighRatePose->isQuasiStat())) {
            reset(false);
            mLost = true;
        }
        return;
    }
    switch (mVIOState) {
        case VIOSTATE_UNINITIALIZED:
            AR_LOG_ERROR("Entered updateFinish without initializing state");
            break;
        case VIOSTATE_TRACKING: {
            const bool ok =
                mResetState.checkIfRelocateAndUpdate(&mParameters, mStateManager.getState(), mStateVectorInitialized);
            if (ok) break;
            if (mRelocator->getNumKeyframes() > mParameters.Reset.maxKeyframesForSmallMap) {
                // A filter whose covariance broke may hold a wrong
                // orientation: then the gyroscope has nothing to carry.
                startRelocating(mStateVectorInitialized && mResetState.resetRsbValid && mResetState.isCovariancePD);
            } else {
                mResults.shouldResetMap = true;
                mKPI.getStats().triggeredMapReset = 1;
                mResetState.resetPoseScore();
                ++mResetState.numSmallMapResets;
                if (mStateManager.getState().numFeatures() <= mParameters.PoseQuality.minNumISFeatTrack) {
                    reset(false);
                    mLost = true;
                }
                AR_LOG_DEBUG("Number of map resets = %d", mResetState.numSmallMapResets);
            }
            break;
        }
        case VIOSTATE_ACTIVATE_RELOCATOR:
            AR_LOG_INFO("VIOState = VIOSTATE_ACTIVATE_RELOCATOR");
            break;
        case VIOSTATE_RELOCATED: {
            restartFilterBookkeeping();
            mEkfManager.initFromRelocatedPose(mFrameTime.mFrameTime, mResults.relocatedBodyPose.translation(),
                                              M3x3(mResults.relocatedBodyPose.rotation()), mResetState);
            mStateVectorInitialized = true;
            mPropHighRatePose->resetState();
            mFramesToTakeAtOnce = kFramesHighRatePoseTakenAtOnce;
            mVIOState = VIOSTATE_TESTING_RELOCATED_POSE;
            AR_LOG_INFO("VIOState = VIOSTATE_TESTING_RELOCATED_POSE");
            break;
        }
        case VIOSTATE_TESTING_RELOCATED_POSE: {
            mKPI.getStats().testingRelocatedPose = 1;
            const int N = mParameters.Relocator.numFramesAccTrackScore;
            if ((mRelocTestedFrames > 0 || numMapPoints > 0 ||
                 mRelocWaitFrames > mParameters.Relocator.maxDelayToReceiveReloSlice) &&
                mRelocTestedFrames < N) {
                ++mRelocTestedFrames;
                if (mNumMapFeaturesOffered > 0) mRelocTrackability += float(numMapPoints) / float(mNumMapFeaturesOffered);
            } else {
                if (mRelocTestedFrames == N) {
                    const bool success = !(mParameters.Relocator.trackabilityScoreThresh * float(N) > mRelocTrackability);
                    if (success) {
                        AR_LOG_DEBUG("Relocate succeeded");
                        mVIOState = VIOSTATE_TRACKING;
                        mKPI.getStats().isSuccessfullyRelocated = 1;
                        const bool instantRecovery = mParameters.PoseQuality.instantRecovery;
                        mParameters.PoseQuality.instantRecovery = true;
                        mResetState.resetPoseScore();
                        mParameters.PoseQuality.instantRecovery = instantRecovery;
                    } else {
                        AR_LOG_DEBUG("Relocate failed");
                        restartFilterBookkeeping();
                        mVIOState = VIOSTATE_ACTIVATE_RELOCATOR;
                    }
                    mRelocWaitFrames = 0;
                    mRelocTestedFrames = 0;
                    mRelocTrackability = 0.0f;
                }
                if (mRelocTestedFrames != N) ++mRelocWaitFrames;
            }
            break;
        }
        default:
            AR_LOG_ERROR("SensorFusionCore::updateFinish: VIOState not matching valid states");
            break;
    }
    AR_LOG_INFO("numFramesTestedRelocatedPose = %d, relocatedPoseTrackabilityScore = %f", mRelocTestedFrames,
                double(mRelocTrackability));
}

SE3Pose SensorFusionCore::getCameraPoseFromPsb(const M3x3& Rsb, const V3& Tsb) const {
    return cameraPoseFromBodyPose(mStateManager.getState().getNavStates(), Rsb, Tsb);
}

void SensorFusionCore::updateSensorFusionResults(bool predictOnly) {
    const State& state = mStateManager.getState();
    const uint8_t valid = mInitialized && mStateVectorInitialized ? 1 : 0;
    AR_LOG_INFO("Set isvalid flag %d && %d = %d", int(mInitialized), int(mStateVectorInitialized), int(valid));
    mResults.valid = valid;
    mResults.tracking = 1;
    AR_LOG_INFO("Set tracking flag %d", int(mResults.tracking));
    fillResultsFromState(mResults, state, predictOnly);
    const State::NavigationStates& nav = state.getNavStates();
    mResults.cameraPose = getCameraPoseFromPsb(nav.Rsb, nav.Tsb);
    selectOutputPose(nav);
    if (predictOnly) return;
    if (mVIOState == VIOSTATE_RELOCATED) {
        M3x3 R = M3x3(mResults.relocatedCameraPose.rotation());
        AR::Math::enforceRotation(R);
        static_cast<M3x3&>(mResults.cameraPose.rotation()) = R;
        mResults.cameraPose.translation() = mResults.relocatedCameraPose.translation();
    }
}

void SensorFusionCore::selectOutputPose(const State::NavigationStates& nav) {
    VIO::selectOutputPose(mResults, nav, mParameters, mPropHighRatePose.get(), mFrameTime.mFrameTime);
}

void SensorFusionCore::updateQualities(int numMapPoints) {
    TrackingStatus& ts = mResults.trackingStatus;
    const FeatureBasePtrVector noFeatures;
    const FeatureBasePtrVector& mapFeatures = mVIOMapper ? mVIOMapper->getFeatures() : noFeatures;
    if (mRelocator) {
        if (mVIOState == VIOSTATE_TRACKING) {
            const bool forReset = mRelocator->getNumKeyframes() <= mParameters.Reset.maxKeyframesForSmallMap;
            const float q = mResetState.updatePoseScore(mInStateFeatures, mapFeatures, mStateVectorInitialized);
            const float m = mResetState.updateMapFeatScore(mVIOMapper && mVIOMapper->isSourceMapInitialized(),
                                                           numMapPoints, forReset, mStateVectorInitialized);
            ts.pose_quality = q * m;
        } else {
            // Kept as it is while relocating; it is 0 then.
            AR_ASSERT(mResults.trackingStatus.pose_quality == 0.f);
        }
    } else {
        ts.pose_quality = mResetState.updatePoseScore(mInStateFeatures, mapFeatures, mStateVectorInitialized);
    }
    // A reset that waits for the device to keep still has judged the pose
    // already: its scores may climb again, the pose is not to be trusted.
    if (mResetState.resetTriggered) ts.pose_quality = 0.0f;
    fillStatusQualities(ts, mSensorProcessor, mParameters, mStateManager.getState().getNavStates());
    if (mParameters.Logging.level > 1) mDebugHelper.logInputQuality(mResults, mFrameTime.mFrameTime);
}

void SensorFusionCore::flagTrackingErrors() {
    // A pending reset scores the pose as lost.
    const float q = mResetState.resetTriggered ? 0.0f : mResetState.poseSubScoreProduct();
    uint32_t bits =
        trackingErrorBits(q, mResetState.tooFewFeaturesTracked, mParameters, mPyramids, isRelocating());
    if (mStereo.getStereoCalibFailDetection().calibrationStatus() == StereoCalibFailDetection::CALIBRATION_BAD)
        bits |= STEREO_CAMERA_CALIBRATION_ERROR;
    mResults.trackingStatus.failStatus.bits = bits;
}

void SensorFusionCore::updateHRP() {
    addFilterPoseToHRP(*mPropHighRatePose, mStateManager.getState().getNavStates(), mFrameTime.mFrameTime,
                       mFramesToTakeAtOnce > 0);
}

bool SensorFusionCore::validateInput(int& checksum) {
    return validateFrameInput(mPyramids, mCameras, mParameters, mFrameTime.mFrameIdx, mStateManager.getState(),
                              checksum);
}

void SensorFusionCore::validateOutput(int checksum, unsigned long long startCycles) {
    if (AR::Common::Logger::getInstance().getLevel() > 3) {
        const SE3Pose camera = mResults.cameraPose;
        LOG_STRING(AR::Common::String("Update complete ") + toARString(static_cast<long long>(mFrameTime.mFrameTime)) +
                       " position " + vecToString(camera.translation()),
                   AR::Common::Logger::LEVEL_INFO);
    }
    FrameOutputCheck check;
    check.updateTotalMs = mKPI.getStats().updateTotal;
    check.updateElapsedMs = elapsedMs(mUpdateTiming);
    check.frameIdx = mFrameTime.mFrameIdx;
    check.checksum = checksum;
    check.startCycles = startCycles;
    validateFrameOutput(check, mPyramids, mParameters, mStateManager.getState(), mEkfManager);
}

}  // namespace VIO
