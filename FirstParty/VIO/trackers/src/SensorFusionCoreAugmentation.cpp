// The default tracker's out-of-state step: the features tracked over the
// sliding window, checked against the second camera, spawned afresh, and on
// keyframes ranked, promoted into the filter state or used for batch updates.
#include <atomic>
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/features/FeatureDebugLogger.h"
#include "VIO/trackers/SensorFusionCore.h"
#include "VIO/filter/SlidingWindowManager.h"

namespace VIO {

namespace {

// Calls of the out-of-state step in this process, for the log.
std::atomic<int> gOutStateUpdateCalls(0);

float elapsedMs(AR::Common::Timing& timing) { return float(timing.getDurationMilliseconds(true)); }

}  // namespace

// Runs once the frame's pyramids are there. Tracking, stereo checks, spawning and stereo matching
// happen on each frame with a left image; the window, the ranking and the filter updates follow
// only on keyframes. The order matters, as each step works on the feature list the one before it
// left.
void SensorFusionCore::updateOutOfStateFeatures(int numTracked) {
    const State::NavigationStates& nav = mStateManager.getState().getNavStates();
    nav.validate();
    const SE3Pose cameraPose = getCameraPoseFromPsb(nav.Rsb, nav.Tsb);
    // Without a left image the whole step is skipped, the keyframe part included.
    if (!mPyramids.isAvailable(0)) return;
    KPI::Stats& stats = mKPI.getStats();
    const ImgPyramid8UWithIdx& left = mPyramids.getImgPyramid(0);
    const FrameId leftId = left.getFrameId();

    mOutStateFeatureManager.trackFeatures(cameraPose, mPyramids, mCameras, mTasks, stats);

    // The stereo check compares a feature's tracks in both images, so it runs only if both
    // cameras' tasks track out-of-state features.
    const bool bothTrackOutState = mTasks.size() >= 2 && mTasks[0].trackOutState && mTasks[1].trackOutState;
    if (mParameters.StereoCfg.enableStereoTrackOutlierRejection && mPyramids.isAvailable(1) && bothTrackOutState) {
        const FrameId rightId = mPyramids.getImgPyramid(1).getFrameId();
        for (OutStateFeature* f : mOutStateFeatures) rejectStereoOutlier(*f, leftId, rightId, "OOS");
    }

    const int call = ++gOutStateUpdateCalls;
    AR_LOG_VERBOSE("SensorFusionCore::updateOutOfStateFeatures %d - frame cam %d ts %.4f, # outStateFeatures %zu, ",
                   call, 0, double(mFrameTime.mFrameTime) * 1e-6, size_t(mOutStateFeatures.size()));
    if (mParameters.Logging.level > 1) mDebugHelper.logOutStatePIX(mOutStateFeatures, leftId);
    // Counted before new features are spawned, so the figure covers only those carried over from
    // earlier frames.
    stats.totalOSFeatures = int32_t(mOutStateFeatures.size());

    // Spawning comes before the stereo block below, so new features can be matched in the right
    // image in the same frame. The detector is also given the in-state and map features.
    if (mDetectKeypoints) {
        static const FeatureBasePtrVector kNoMapFeatures;
        mKeypointDetector.detectKeypointsAndSpawnNewOutStateFeatures(
            &mParameters, mCameras, mTasks, mStereo, cameraPose, mInStateFeatures,
            mVIOMapper ? mVIOMapper->getFeatures() : kNoMapFeatures, mOutStateFeatures,
            mOutStateFeatureManager.mFeaturePool, mNextFeatureId, mPyramids, stats);
    }

    if (mParameters.StereoCfg.useStereoVIO && mParameters.StereoCfg.useStereoOutstateUpdate && mCameras.size() >= 2) {
        const bool rightPresent = mPyramids.isAvailable(1);
        // With no right image, an id is made from the left timestamp and camera index 1, so the
        // prediction still runs; only the matching is left out.
        const FrameId rightId = rightPresent ? mPyramids.getImgPyramid(1).getFrameId() : FrameId(leftId.getTimestamp(), 1);
        mOutStateFeatureManager.predictFeatures(cameraPose, mCameras[1], rightId);
        if (rightPresent) {
            mStereoMatches.clear();
            for (OutStateFeature* f : mOutStateFeatures) {
                const FeatureBase::TrackInStereoCameras& tracks = f->getTracks();
                // A match starts from the left image, so a feature needs a track there in this
                // very frame, and must also be marked as in view of the second camera.
                if (tracks.size() < 2 || !tracks[0].getTrackStatus(leftId) || !tracks[1].isInView()) continue;
                mStereoMatches.push_back(Stereo::StereoFeatureMatch(f, mParameters.StereoCfg, leftId));
            }
            stats.oosTriedStereoMatchL = mStereo.matchStereoKeypointsNew(left, mPyramids.getImgPyramid(1), mCameras,
                                                                        &cameraPose, mStereoMatches);
            int found = 0;
            for (const Stereo::StereoFeatureMatch& m : mStereoMatches) found += m.foundMatch() ? 1 : 0;
            stats.osFeatStereoMatched = found;
            // Reports tried and found matches as a pair: 40 candidates with 30 matches are passed
            // as 40 and 30. This is also called when there were no candidates, so the first number
            // can be zero.
            mStereo.getStereoCalibFailDetection().notifyMatchRate(
                int(mStereoMatches.size()), found, mResetState.poseSubScoreProduct(), mPyramids, cameraPose,
                StereoCalibFailDetection::EVENT_OUT_OF_STATE_STEREO, &mCameras);
        }
    }

    // Everything below changes the sliding window or the filter and is done for keyframes only.
    if (!mNewKeyframe) return;

    mLastKeyframeFrameNumber = mFrameTime.mFrameIdx;
    mSectionTiming.beginSection(true);
    if (!mOutStateFeatures.empty()) {
        // The current IMU state joins the window before the features are prepared and ranked
        // against it. With no out-of-state features, no state is appended for this keyframe.
        SlidingWindowManager(mStateManager).appendIMUState(mEkfManager.mGyro);
        if (mParameters.Logging.level > 1)
            mDebugHelper.logSlidingWindow(mStateManager.getState(), mFrameTime.mFrameTime);
        const unsigned numCameras = mParameters.gn.useStereo ? unsigned(mCameras.size()) : 1u;
        for (OutStateFeature* f : mOutStateFeatures) {
            // Features that no camera tracks are not prepared, but they stay in the list.
            if (f->getTracks().numCamerasTracked() == 0) continue;
            f->prepareForSlidingWindow(unsigned(mParameters.EKF1D.minNumMeasForTriangulation),
                                       unsigned(mParameters.Delaylineupdate.delayLineSize), numCameras);
        }
    }
    stats.cleanup += elapsedMs(mSectionTiming);

    // At most two cameras take part in the ranking: three cameras with stereo on give a view of
    // two, and with stereo off the view holds just the first.
    const CameraView cameras(&mCameras[0], mParameters.gn.useStereo ? std::min(uint32_t(mCameras.size()), 2u) : 1u);
    const int numRanked = mOutStateFeatureManager.rankOutStateFeatures(numTracked, mFrameTime.mFrameTime, stats,
                                                                       cameras, budgetMaxNumNewFeat());
    updateGNFailureCounter(mResetState, numRanked, int(mInStateFeatures.size()),
                           mOutStateFeatureManager.mNumGNRefinements);
    featureAugmentationAndBatchUpdate(numRanked);
    mLogStats.numSWUpdateMeas = stats.swUpdateMeas;
    if (mParameters.Logging.level == 3) mDebugHelper.logSWDisplacement(mStateManager.getState(), mFrameTime.mFrameTime);
}

// Walks the ranked selection once and uses it in two ways: the first numAppend entries may enter
// the filter state and the first numBatch are used for a sliding window update. The ranges both
// start at 0, so an entry can get both.
void SensorFusionCore::featureAugmentationAndBatchUpdate(int numRanked) {
    const State::NavigationStates& nav = mStateManager.getState().getNavStates();
    nav.validate();
    const SE3Pose cameraPose = getCameraPoseFromPsb(nav.Rsb, nav.Tsb);
    const int budget = budgetMaxNumNewFeat();
    KPI::Stats& stats = mKPI.getStats();
    const SensorFusionParameters::DelaylineupdateParams& d = mParameters.Delaylineupdate;
    const int numSelected =
        std::min(mOutStateFeatureManager.mNumCompComplex, mOutStateFeatureManager.mNumPossible1DEKF);
    int numAppend = 0;
    int numBatch = 0;
    augmentationCounts(mParameters, numSelected, numRanked, budget, numAppend, numBatch);
    const uint32_t numCameras = mParameters.gn.useStereo ? uint32_t(mCameras.size()) : 1u;
    const CameraView cameras(&mCameras[0], numCameras);
    // Covers the longer of the two ranges, cut to the list size. With numAppend 3, numBatch 5 and
    // a list of 4, n is 4: entries 0 to 2 are up for both uses and entry 3 for the batch update
    // only.
    const int n = std::min(std::max(numAppend, numBatch), int(mOutStateFeatureManager.mSelectedFeatures.size()));
    for (int i = 0; i < n; ++i) {
        const FeatWeightsOS& w = mOutStateFeatureManager.mSelectedFeatures[uint32_t(i)];
        // Entries refer to features by position in mOutStateFeatures, so that list must not be
        // reordered between ranking and this loop. A skipped entry still uses up its place; no
        // later one moves up.
        if (w.index < 0 || uint32_t(w.index) >= mOutStateFeatures.size()) continue;
        OutStateFeature& f = *mOutStateFeatures[uint32_t(w.index)];
        // The reciprocal of the third coordinate, so 4 gives 0.25. That coordinate must not be
        // zero.
        const SFType alpha = SFType(1) / w.TaucNf.getItem(2);
        // Stays -1 unless the feature is appended below, which tells the batch update that it has
        // no place in the filter state.
        int k = -1;
        // A feature that is no longer tracked cannot join the state, but can still serve the batch
        // update.
        if (i < numAppend && w.isTracked) {
            mSectionTiming.beginSection(true);
            SFType depthStd;
            if (d.useEKF1DStdDev) {
                const SFType rho = f.mTriangulationFilter.getLatestInverseDepthValue();
                // Turns the spread of an inverse depth into that of a depth: as depth is 1/rho, a
                // small error in rho is scaled by 1/rho². With variance 0.0004 and rho 0.5, the
                // deviation 0.02 becomes 0.02 / 0.25 = 0.08, before the configured factor.
                depthStd = d.EKF1DStdDevFactor * std::sqrt(f.mTriangulationFilter.getStateVariance()) / (rho * rho);
            } else {
                // Entries that also go through the batch update start from alpha squared, for
                // example 0.0625 for alpha 0.25; the others take the value stored with their
                // ranking.
                depthStd = i < numBatch ? alpha * alpha : w.depthStd;
            }
            const int cam = f.getBestMeasurementCameraIndex(mPyramids);
            // A negative index means no best camera was found, and the first one is used. The pose
            // and the reference transform passed on below must belong to this same camera.
            const FullCamera& camera = mCameras[uint32_t(cam < 0 ? 0 : cam)];
            const SE3Pose worldInCam = camera.getWorldInCamLocal(cameraPose);
            k = mInStateFeatureManager.appendFeature(f, mPyramids, w, depthStd, worldInCam, worldInCam.inverse(),
                                                     camera.getCamReferenceToLocal());
            // A negative result means the feature was not taken in: it is neither counted nor
            // marked as added, but the batch update below still runs for it.
            if (k >= 0) {
                ++stats.stateFeaturesAdded;
                f.mAddedToState = true;
                if (mParameters.Logging.level > 1 && !d.enabled)
                    mDebugHelper.logBatchMeas(mCameras[0], f, w.TaucNf, depthStd, k, w.numConstraints,
                                              w.beginMeasIndex, mFrameTime.mFrameTime);
                FeatureDebugLogger::logNewInstate(mInStateFeatures[uint32_t(k)]);
            }
            stats.featAddition += elapsedMs(mSectionTiming);
        }
        if (i < numBatch) {
            mSectionTiming.beginSection(true);
            // Comes after the append because it needs k, the feature's index in the state.
            mOutStateFeatureManager.slidingWindowUpdate(mEkfManager, w, k, alpha, cameras);
            stats.swUpdate += elapsedMs(mSectionTiming);
        }
    }
    stats.swUpdateMeas = numBatch;
    // Done once after the loop, so it sees the in-state features after all appends and updates.
    mInStateFeatureManager.featureParametrizationSanityCheck();
}

}  // namespace VIO
