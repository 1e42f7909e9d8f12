// The default tracker's filter bootstrap: the filter restarted at a still
// frame, the first in-state features entered with their depth priors, and the
// bookkeeping of the out-of-state step that does not depend on the features
// themselves (promotion and batch counts, the Gauss-Newton failure counter).
#include <algorithm>
#include <atomic>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VIO/trackers/TrackerCoreSteps.h"
#include "VIO/filter/SlidingWindowManager.h"

namespace VIO {

namespace {

// Bootstrap attempts since the last success, for the whole process.
std::atomic<int> gBootstrapAttempts(0);

}  // namespace

float medianDepth(AR::Common::Vector<float>& depths) {
    const uint32_t n = depths.size();
    if (n <= 1) return 1.0f;
    float* first = &depths[0];
    float* mid = first + n / 2;
    std::nth_element(first, mid, first + n);
    if (n % 2 == 1) return *mid;
    const float upper = *mid;
    const float lower = *std::max_element(first, mid);
    return 0.5f * (lower + upper);
}

void augmentationCounts(const SensorFusionParameters& params, int numSelected, int numRanked, int budget,
                        int& numAppend, int& numBatch) {
    const SensorFusionParameters::DelaylineupdateParams& d = params.Delaylineupdate;
    if (d.enabled) {
        numBatch = std::min(numSelected, numRanked);
        numAppend = std::min(numBatch, budget);
        if (d.useMaxBatchUpdates) numBatch = std::min(numBatch, int(d.maxBatchUpdates));
    } else {
        numAppend = std::min(budget, numRanked);
        numBatch = 0;
    }
}

void updateGNFailureCounter(ResetState& resetState, int numRanked, int numInState, int numGNRefinements) {
    if (numRanked > 0 || numInState > 0) {
        if (resetState.numKeyframesGNFailed > 0) --resetState.numKeyframesGNFailed;
    } else if (numGNRefinements > 0) {
        ++resetState.numKeyframesGNFailed;
    }
}

bool SensorFusionCore::bootstrapFilter() {
    if (mStateVectorInitialized) return true;
    const int attempts = ++gBootstrapAttempts;
    mBootstrapTooFewFeatures = false;
    // No decision (the first frame, which only takes the reference) refuses
    // too: the image must have been seen still.
    if (mParameters.Reset.imageMotionCheck &&
        mImageMotionChecker.isMoving(mPyramids) != ImageMotionChecker::NOT_MOVING) {
        AR_LOG_ERROR("SensorFusionCore::bootstrapFilter): cannot initialize filter while moving");
        return false;
    }
    if (mParameters.Reset.quasiStatCheck && !mPropHighRatePose->isQuasiStat()) {
        AR_LOG_DEBUG("SensorFusionCore::bootstrapFilter: cannot initialize filter while moving");
        return false;
    }
    mBootstrappedWithLearntBiases =
        mEkfManager.init(mFrameTime.mFrameTime, mResetState, mSensorProcessor.getAccelForGravity());
    if (!bootstrapInitialFeatures()) return false;
    const State::NavigationStates& nav = mStateManager.getState().getNavStates();
    mResetState.reset(nav.Gravity, mFrameTime.mFrameTime);
    mResetState.bootstrapGravity = nav.Gravity;
    mImageMotionChecker.reset();
    mBootstrapPosition = nav.Tsb;
    mMovedSinceBootstrap = false;
    // A restart may come while the device moves: the filter's pull onto the
    // motion is no jump for the high-rate pose to hide.
    if (mResetState.numResets > 0) mFramesToTakeAtOnce = kFramesHighRatePoseTakenAtOnce;
    mStateVectorInitialized = true;
    mVIOState = VIOSTATE_TRACKING;
    AR_LOG_DEBUG("Bootstrap succeeded after %d attempts", attempts);
    gBootstrapAttempts = 0;
    return false;
}

bool SensorFusionCore::bootstrapInitialFeatures() {
    if (!mOutStateFeatures.empty())
        AR::Common::logError("mOutStateFeatureManager.getFeatures().size() == 0", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    mLastKeyframeFrameNumber = mFrameTime.mFrameIdx;
    AR_ASSERT(mPyramids.isAvailable(0));
    if (!mPyramids.isAvailable(0)) return false;
    const ImgPyramid8UWithIdx& left = mPyramids.getImgPyramid(0);
    mKeypointDetector.bootStrap(left);
    const Vec2FVector& keypoints = mKeypointDetector.getKeypoints();
    const UIntVector& scores = mKeypointDetector.getScores();
    mInStateFeatureManager.reset();
    mBootstrapTooFewFeatures = int(keypoints.size()) < mParameters.Stateinit.minNumInitFeat;
    if (mBootstrapTooFewFeatures) return false;
    if (mParameters.Keypointdetector.minTrackabilityScore == -1)
        AR::Common::logError("mParameters.KeypointDetector.minTrackabilityScore != -1", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);

    const int maxFeatures = mParameters.Features.maxInState + mParameters.Features.maxOutState;
    KeypointDetector::KeypointVec& selected = mKeypointDetector.getSelectedKeypoints();
    selected.clear();
    mKeypointDetector.selectSortedKeypoints(&mParameters, scores, keypoints, selected, left);
    if (int(selected.size()) > 2 * maxFeatures) selected.resize(uint32_t(2 * maxFeatures));
    Stereo::StereoFeatureMatchVector& matches = mStereoMatches;
    matches.clear();
    mKeypointDetector.setupFeaturesToMatch(0, selected, &mParameters, matches);

    bool stereoRan = false;
    for (uint32_t c = 1; c < mPyramids.numImgPyramids() && !stereoRan; ++c) {
        if (!mPyramids.isAvailable(int(c))) continue;
        mStereo.matchStereoKeypointsNew(left, mPyramids.getImgPyramid(int(c)), mCameras, nullptr, matches);
        if (mParameters.Logging.validateOnline) mStereo.printInitMatchInfo(matches);
        mStereo.resortFeatures(maxFeatures, 0, matches);
        stereoRan = true;
    }
    bootstrap_addNewInstateFeatures(mCameras[0], left, mPyramids, matches);
    const float depthPrior =
        stereoRan && mParameters.EKF1D.useMedianDepth ? bootstrapDepthPrior(mPyramids) : 1.0f;

    const State::NavigationStates& nav = mStateManager.getState().getNavStates();
    const SE3Pose cameraPose = getCameraPoseFromPsb(nav.Rsb, nav.Tsb);
    mKeypointDetector.spawnNewFeatureTracksNew(&mParameters, mCameras, depthPrior, matches, mOutStateFeatures,
                                               mOutStateFeatureManager.mFeaturePool, mNextFeatureId, mPyramids,
                                               cameraPose, mKPI.getStats());
    SlidingWindowManager(mStateManager).appendIMUState(mEkfManager.mGyro);
    if (mParameters.Logging.level > 1)
        mDebugHelper.logSlidingWindow(mStateManager.getState(), mFrameTime.mFrameTime);
    const unsigned numCameras = mParameters.gn.useStereo ? unsigned(mCameras.size()) : 1u;
    for (OutStateFeature* f : mOutStateFeatures) {
        f->prepareForSlidingWindow(unsigned(mParameters.EKF1D.minNumMeasForTriangulation),
                                   unsigned(mParameters.Delaylineupdate.delayLineSize), numCameras);
        if (f->mDelayLineFull)
            AR::Common::logError("!outStateFeatures[k]->isReadyForSWUpdate()", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        if (!(f->getTracks().numCamerasTracked() > 0))
            AR::Common::logError("outStateFeatures[k]->numCamerasTracked()>0", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
    }
    return true;
}

void SensorFusionCore::bootstrap_addNewInstateFeatures(const FullCamera& camera, const ImgPyramid8UWithIdx& pyramid,
                                                       const ImgPyramids& pyramids,
                                                       Stereo::StereoFeatureMatchVector& matches) {
    const int maxInState = mParameters.Features.maxInState;
    AR_LOG_VERBOSE("Bootstrap: Adding up-to %d new instate features from %d detected keypoints", maxInState,
                   int(matches.size()));
    const State::NavigationStates& nav = mStateManager.getState().getNavStates();
    const SE3Pose worldInCam = camera.getWorldInCamLocal(getCameraPoseFromPsb(nav.Rsb, nav.Tsb));
    const SE3Pose camInWorld = worldInCam.inverse();
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const SensorFusionParameters::MeasurementnoiseParams& noise = mParameters.Measurementnoise;
    const FrameId frameId = pyramid.getFrameId();
    int tried = 0;
    for (uint32_t k = 0; k < matches.size() && int(mInStateFeatures.size()) < maxInState; ++k) {
        ++tried;
        const Stereo::StereoFeatureMatch& match = matches[k];
        PointWithCov meas(frameId);
        const M2x2 cov = mKeypointDetector.newFeatureMeasCov(&mParameters, pyramid, camera, match.keypoint);
        if (!getMeasurementWithCov(match.keypoint, cov, intrinsics, noise.useUndistortFeatMeasCov, frameId, meas))
            continue;
        mNextFeatureId += 2;
        InStateFeature feature;
        if (!feature.init(meas, pyramids, worldInCam, camInWorld, -1, mNextFeatureId, false, match.score,
                          mParameters.Features.maxAgeBootstrap)) {
            AR_LOG_INFO(
                "Bootstrap: Add instate feature failed (too close to edge). Attempt %d "
                "coordsToMatch[k]=%f,%f featureVector[k]=%f,%f",
                tried, double(match.keypoint.getItem(0)), double(match.keypoint.getItem(1)),
                double(meas.cam.getItem(0)), double(meas.cam.getItem(1)));
            continue;
        }
        AR_ASSERT(feature.getTracks().numCamerasTracked() > 0);
        if (match.foundMatch()) feature.setDepthEstimate(match.getDepthEst());
        AR_LOG_INFO("Bootstrap: Add feature %d coordToMatch=%f,%f featureVector[k]=%f,%f", feature.getId(),
                    double(match.keypoint.getItem(0)), double(match.keypoint.getItem(1)), double(meas.cam.getItem(0)),
                    double(meas.cam.getItem(1)));
        mInStateFeatures.push_back(feature);
    }
    removeFromFront(tried, matches);
    setupInstateFeatInEKF(pyramid);
    mKPI.getStats().stateFeaturesAdded = int32_t(mInStateFeatures.size());
    mKPI.getStats().stateFeaturesBeforeAddition = 0;
}

float SensorFusionCore::bootstrapDepthPrior(const ImgPyramids& pyramids) {
    AR::Common::Vector<float> depths;
    if (!pyramids.isAvailable(0)) return 1.0f;
    const FrameId frameId = pyramids.getImgPyramid(0).getFrameId();
    for (const InStateFeature& f : mInStateFeatures) {
        const FeatureBase::TrackInOneCamera& track = f.getTracks()[0];
        const DepthEst& e = track.getDepthEstimate();
        if (!track.getTrackStatus(frameId) || !(e.frameId == frameId) || e.depthSource < DepthEst::SET_FROM_STEREO)
            continue;
        if (!e.depthEstValid()) AR::Common::logError("depthEstValid()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        depths.push_back(e.depth);
    }
    const float d = medianDepth(depths);
    AR_LOG_INFO("Init depths from stereo: Size %d Median %f", int(depths.size()), double(d));
    return d;
}

void SensorFusionCore::setupInstateFeatInEKF(const ImgPyramid8UWithIdx& pyramid) {
    const FrameId frameId = pyramid.getFrameId();
    const uint32_t cam = uint32_t(frameId.getCamIdx());
    Vec2FVector points;
    M2x2Vector covariances;
    DepthEstimateVector depthMap;
    int withDepth = 0;
    for (const InStateFeature& f : mInStateFeatures) {
        const FeatureBase::TrackInOneCamera& track = f.getTracks()[cam];
        const PointWithCov& meas = track.getCurrentMeasurement();
        points.push_back(meas.cam);
        covariances.push_back(meas.cov);
        const DepthEst& depth = track.getDepthEstimate();
        if (meas.frameId == frameId && depth.frameId == frameId && depth.depthEstValid()) {
            if (!(depth.depthSource == DepthEst::SET_FROM_STEREO))
                AR::Common::logError("depthMap[i].depthSource == DepthEst::SET_FROM_STEREO", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
            depthMap.push_back(depth);
            ++withDepth;
        } else {
            depthMap.push_back(DepthEst(-1.0f, -1.0f, DepthEst::UNINIT, frameId));
        }
    }
    if (mParameters.Logging.level > 1) {
        mDebugHelper.logCAM(points, mInStateFeatures, frameId);
        mDebugHelper.logPIX(points, mInStateFeatures, frameId);
    }
    AR_LOG_INFO("%d bootstrap instate features have stereo depth", withDepth);
    mEkfManager.setInitialCamMeasurements(points, depthMap, Vec2FVector(), covariances);
    const int n = mInStateFeatureManager.robustFeatureParameterization();
    AR_LOG_INFO("setupInstateFeatInEKF: added %d features, %d features reparametrized", int(points.size()), n);
}

}  // namespace VIO
