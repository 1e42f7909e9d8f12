// The default tracker's filter updates from its in-state features: one joint
// update per camera, the depth-uncertainty feed of the pose-quality state and
// the in-state budget of the promotion step.
#include <algorithm>
#include <cmath>
#include <limits>

#include "AR/Common/ArrayView.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/trackers/SensorFusionCore.h"

namespace VIO {

namespace {

// The map points' pixel variance while a relocated pose is tested: the
// default of "SFConfig.SliceMapping.fixedPixelErrorVar".
const float kRelocatedMapPixelErrorVar = SensorFusionParameters::SliceMappingConfig().fixedPixelErrorVar;
// And once that pull after a loop closing is over: a closed map holds the
// filter through the laps after it better than the shipped weight (50000)
// lets it, and not yet so hard that its own errors pull the motion.
const float kClosedMapPixelErrorVar = 10000.0f;

void printCamMeasurements(const Vec2FVector& measurements) {
    for (uint32_t i = 0; i < measurements.size(); ++i) {
        AR_LOG_VERBOSE("Cam measurement %zu: (%f,%f)", size_t(i), double(measurements[i].getItem(0)),
                       double(measurements[i].getItem(1)));
    }
}

}  // namespace

void SensorFusionCore::DebugUpdateStatus::updateStats(bool skippedUpdate, STATSTATE stationary) {
    if (skippedUpdate) {
        ++skipped;
        return;
    }
    ++updates;
    if (stationary == STATSTATE::NEAR_STATIONARY || stationary == STATSTATE::EXACTLY_STATIONARY) ++zeroVelocityFrames;
}

void SensorFusionCore::updateEkfFromInstateFeaturesAllCameras(const ImgPyramids& frames) {
    if (!mStateVectorInitialized)
        AR::Common::logError("mStateVectorInitialized", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_FULL);
    const int n = mStateManager.getState().getSize();
    for (int i = 1; i < n; ++i) {
        for (int j = 0; j < i; ++j) P[size_t(i)][j] = P[size_t(j)][i];
    }
    mInStateFeatureManager.featureParametrizationSanityCheck();
    for (uint32_t c = 0; c < mCameras.size(); ++c) {
        if (c > 0 && !frames.isAvailable(int(c))) continue;
        updateEkfFromInstateFeaturesOneCamera_logged(FrameId(frames.getTimestamp(), int32_t(c)));
    }
}

void SensorFusionCore::updateEkfFromInstateFeaturesOneCamera_logged(const FrameId& frameId) {
    // A member stopwatch: a local one would allocate its record on every frame.
    mInStateUpdateTiming.beginSection(true);
    updateEkfFromInstateFeaturesOneCamera(frameId);
    const float ms = mInStateUpdateTiming.getDurationMilliseconds(true);
    if (frameId.getCamIdx() == 0) mKPI.getStats().updateEKFLeftFeatIS = ms;
    if (frameId.getCamIdx() == 1) mKPI.getStats().updateEKFRightFeatIS = ms;
}

void SensorFusionCore::updateEkfFromInstateFeaturesOneCamera(const FrameId& frameId) {
    const int c = frameId.getCamIdx();
    if (mParameters.Logging.level > 3) {
        Vec2FVector measurements;
        for (const InStateFeature& f : mInStateFeatures) {
            if (int(measurements.size()) >= mParameters.Features.maxInStateMeasure) break;
            if (uint32_t(c) >= f.getTracks().size()) continue;
            const FeatureBase::TrackInOneCamera& track = f.getTracks()[uint32_t(c)];
            if (!track.getTrackStatus(FrameId())) continue;
            const PointWithCov& m = track.getCurrentMeasurement();
            if (!(frameId.getTimestamp() == AR::Common::UNINIT_TIMESTAMP || m.frameId == frameId))
                AR::Common::logError("mCurrentMeasurement.frameId == frameId", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            measurements.push_back(m.cam);
        }
        mDebugHelper.logCAM(measurements, mInStateFeatures, frameId);
        if (mStateVectorInitialized || !measurements.empty())
            mDebugHelper.logPIX(measurements, mInStateFeatures, frameId);
        if (mParameters.Logging.level > 4) printCamMeasurements(measurements);
    }
    InStateFeatureMeasurement& m = mInStateFeatureManager.setupMeasurementForCamera(frameId);
    if (m.dimension() == 0 && c != 0) {
        AR_LOG_INFO("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: No measurements in Cam %d", c);
        return;
    }
    PseudoMeasurementList list;
    if (m.dimension() != 0) list.push_back(&m);
    if (c == 0) mEkfManager.appendPseudoMeasurements(mPropHighRatePose->stationaryState(), list);
    AR_LOG_INFO("SensorFusionCore::updateEkfFromInstateFeaturesOneCamera: ISF measurements size = %zu",
                size_t(list.size()));
    mEkfManager.newMeasurementsUpdate(
        AR::Common::ArrayView<IMeasurement*>(list.empty() ? nullptr : &list[0], list.size()));
    mInStateFeatureManager.updateFromLastMesurement(c);

    // Map features are fixed in the world: their update runs on its own, after
    // the in-state features took over theirs.
    if (!mVIOMapper || mVIOMapper->getFeatures().empty()) return;
    IMeasurement* mapperMeas = mVIOMapper->setupMeasurement(c, mEkfManager.mGyro);
    if (!mapperMeas || mapperMeas->dimension() == 0) return;
    AR_ASSERT(mapperMeas->dimension() <= MAX_STATE_SIZE);
    // While a relocated pose is tested the filter has just restarted: none of
    // its measurements is in the map yet, and the map alone holds it to the
    // relocated pose, so its points weigh as the key's default has them; so
    // too for a while after a loop closing moved the map, to pull the filter
    // onto it, and more than configured from then on.
    float& variance = mParameters.SliceMappingCfg.fixedPixelErrorVar;
    const float configured = variance;
    if (mVIOState == VIOSTATE_TESTING_RELOCATED_POSE || mFrameTime.mFrameTime < mClosedMapPullEndNs)
        variance = std::min(configured, kRelocatedMapPixelErrorVar);
    else if (mClosedMapPullEndNs > 0)
        variance = std::min(configured, kClosedMapPixelErrorVar);
    mEkfManager.newMeasurementsUpdate(AR::Common::ArrayView<IMeasurement*>(&mapperMeas, 1));
    variance = configured;
}

void SensorFusionCore::detectOutliersAndResetTrackStatus(const ImgPyramids& frames,
                                                         InStateFeatureVector& inStateFeatures,
                                                         const FeatureBasePtrVector& mapFeatures) {
    if (!mParameters.StereoCfg.enableStereoTrackOutlierRejection || frames.numValidImgPyramids() < 2) return;
    if (!(frames.isAvailable(0) && frames.isAvailable(1))) {
        AR::Common::logError("frames.isAvailable(DEFAULT_CAM_IDX) && frames.isAvailable(DEFAULT_RIGHT_CAM_IDX)",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const FrameId leftId = frames.getImgPyramid(0).getFrameId();
    const FrameId rightId = frames.getImgPyramid(1).getFrameId();
    const bool bothTracked = mTasks.size() >= 2 && mTasks[0].trackInState && mTasks[1].trackInState;
    if (!bothTracked) return;
    int excludedInState = 0;
    for (InStateFeature& f : inStateFeatures) excludedInState += rejectStereoOutlier(f, leftId, rightId, "IS") ? 1 : 0;
    int excludedMap = 0;
    for (FeatureBase* f : mapFeatures) excludedMap += f && rejectStereoOutlier(*f, leftId, rightId, "map") ? 1 : 0;
    const KPI::Stats& stats = mKPI.getStats();
    if (!(stats.isFeaturesMatching == mInStateFeatureManager.countTracked(frames) + excludedInState))
        AR::Common::logError(
            "mKPI.getStats().numInStateFeaturesMatching == mInStateFeatureManager.countTracked(frames) + "
            "numExcludedISfeat",
            __FILE__, __PRETTY_FUNCTION__, __LINE__);
    if (mVIOMapper && !(stats.mapFeaturesMatching >= mVIOMapper->countTracked(frames) + excludedMap))
        AR::Common::logError("mKPI.getStats().Map.trackedAll >= mVIOMapper->countTracked(frames) + numExcludedMapfeat",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

void SensorFusionCore::updateInStateFeatureDepthPoints(const FrameId& frameId) {
    float d = std::numeric_limits<float>::infinity();
    if (mStateVectorInitialized) {
        const uint32_t c = uint32_t(frameId.getCamIdx());
        for (const InStateFeature& f : mInStateFeatures) {
            if (c >= f.getTracks().size()) continue;
            const FeatureBase::TrackInOneCamera& track = f.getTracks()[c];
            if (!track.getTrackStatus(frameId)) continue;
            const DepthEst& e = track.getDepthEstimate();
            if (!(e.frameId == frameId) || !e.depthEstValid()) continue;
            if (e.depthStd < d) d = e.depthStd;
        }
    }
    if (frameId.getCamIdx() == 0 && mResetState.updateDepthUncertScore(d)) mEkfManager.mRequest1DVelocityUpdate = true;
}

bool SensorFusionCore::rejectStereoOutlier(FeatureBase& f, const FrameId& leftId, const FrameId& rightId,
                                           const char* kind) {
    FeatureBase::TrackInStereoCameras& tracks = f.getTracks();
    if (tracks.size() < 2 || !tracks[0].getTrackStatus(leftId) || !tracks[1].getTrackStatus(rightId)) return false;
    const float limit = mParameters.StereoCfg.maxStereoFeatureTrackError;
    const std::pair<float, float> e = mStereo.getStereoCorrespondenceErrorPair(f, mCameras);
    if (!(std::fabs(e.first) >= limit || std::fabs(e.second) >= limit)) return false;
    tracks[0].markOutlier();
    tracks[1].markOutlier();
    AR_LOG_VERBOSE("%s feat %d is marked untracked - error, %.2f, %.2f", kind, f.getId(), double(e.first),
                   double(e.second));
    return true;
}

int SensorFusionCore::budgetMaxNumNewFeat() const {
    int free = 0;
    for (const InStateFeature& f : mInStateFeatures) {
        const FeatureBase::TrackInStereoCameras& tracks = f.getTracks();
        if (tracks.numCamerasInView() == 0) {
            ++free;
        } else if (mParameters.Features.noRemIfOutOfView && tracks.numCamerasClipped() > 0) {
            ++free;
        }
    }
    const int budget = mParameters.Features.maxInStateMeasure + free - int(mInStateFeatures.size());
    // A free feature not yet removed (kept out of view) still holds its place
    // in the state: the state takes no more than it has room for.
    const int room = MAX_INSTATE_FEAT - mStateManager.getState().numFeatures();
    return std::max(std::min(budget, room), 0);
}

}  // namespace VIO
