/*
 * Connects the tracker to a mapper behind IVIOMapping. Before tracking, preTrack() takes up newly
 * published map points as slice features and predicts where they appear; getFeaturesToTrack() then
 * selects among them. After tracking, postTrack() decides on a keyframe, packs the results per
 * camera and hands them over, through a handler thread if there is one and directly if not. init()
 * must succeed first, as it allocates the two exchange records. IMU samples arrive separately and
 * are collected under mIMUMutex until a processed frame takes them along.
 */
#include "VIO/trackers/SLAMMapper.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/trackers/MapperClientSteps.h"
#include "VIO/features/Results.h"
#include "VIO/trackers/SLAMMapperPostTrackHandler.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

// Frames handed over by the default tracker's clients of the process.
std::atomic<uint32_t> gPostTrackFrameCount(0);

// The slice features are rebuilt on this many workers, the caller one of them.
constexpr uint32_t kRebuildWorkers = 4;
constexpr float kDegreesPerRadian = 57.29578f;
// A keyframe needs to be at least this far, relative to the scene depth.
constexpr float kMinRelativeDistance = 0.01f;

const char* const kRebuildFailure =
    "something went wront if it reached here - mapperSliceFeat.init() failure is already checked at "
    "VIOMapping::populateSliceFeatures()";

// The camera set of a camera out of range.
const AR::Common::FlatSet<int> kNoIds;

// The parts of a filter feature both record kinds carry, for camera c of frame F.
template <class DATA>
void fillFilterFeature(DATA& d, const FeatureBase& f, uint32_t c, const FrameId& F) {
    d.id = f.getId();
    d.has3D = f.has3Dlocation();
    d.numCamerasInView = f.getTracks().numCamerasInView();
    // The id and the view count are set by now; for a camera this feature has no track for, the
    // rest of the record stays as the caller initialised it.
    if (c >= f.getTracks().size()) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const FeatureBase::TrackInOneCamera& track = f.getTracks()[c];
    const bool tracked = track.getTrackStatus(F);
    // The camera is stored counting from 1, so that 0 can mean not tracked: camera 0 gives 1 and
    // camera 1 gives 2.
    d.trackedInCamera = tracked ? int32_t(c) + 1 : 0;
    if (tracked) {
        const PointWithCov& m = track.getCurrentMeasurement();
        d.measuredUndistorted = m.cam;
        d.measuredPix = m.pix;
    }
    if (d.has3D) {
        d.pos3D = f.get3Dlocation();
        if (!AR::Math::isGoodVector(d.pos3D)) {
            AR::Common::logError("AR::Math::isGoodVector(f.pos3D)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
    }
    const DepthEst& depth = track.getDepthEstimate();
    // A depth estimate left over from an earlier frame must not pass for a current one, hence the
    // comparison of frame ids. A valid depth of 4 is handed over as 0.25.
    if (depth.frameId == F && depth.depthEstValid()) d.inverseDepth = 1.0f / depth.depth;
    d.predictedPix = track.getCurrentPredictedLocationPix();
}

}  // namespace

SLAMMapper::MapInfo::MapInfo() {}

// The starting values mark that nothing has been seen yet: any real offset differs from
// NONE_PUBLISHED, so the first publication is taken up, and a revision of -1 keeps that first
// publication from counting as a loop closure.
SLAMMapper::SLAMMapper(IVIOMapping* mapping)
    : mVIOMapping(mapping),
      mParams(nullptr),
      mCalibration(nullptr),
      mFramesSinceKeyframe(0),
      vio2slam(nullptr),
      mapperData(nullptr),
      mIMUReset(false),
      mSourceMapInitialized(false),
      mLastMapPointsOffset(SLAMMapperData::NONE_PUBLISHED),
      mLoopClosureRevision(-1),
      mLoopClosed(false),
      mHeaderLogged(false) {
    if (!mVIOMapping) AR::Common::logError("mVIOMapping", __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

SLAMMapper::~SLAMMapper() {
    // The thread goes first: a running post-track still works on the records.
    mPostTrackHandler.reset();
    if (mVIOMapping) {
        mVIOMapping->freeMapPointDataMemory(mapperData);
        mVIOMapping->freeFeatureDataMemory(vio2slam);
    }
    mapperData = nullptr;
    vio2slam = nullptr;
}

// Checks the limits first, then starts the mapping, takes the exchange records and last creates
// the handler. The mapper keeps the addresses of params and cameras, so both must outlive it. A
// false return means that the mapper is not ready for frames.
bool SLAMMapper::init(const SensorFusionParameters& params, const FullStereoCameraCalibration& cameras,
                      StateManager& stateManager, const AR::Common::ConfigNode& sfConfig) {
    if (!mVIOMapping) return false;
    // The hand-over records have fixed room: more out-of-state features, or a
    // map-feature budget above the tracked list's room (the budget is all of
    // it while the state holds no feature), would be cut off at every frame
    // and never reach the mapper.
    typedef decltype(FeatureDataVIOtoSLAM::outFeatures) OutList;
    typedef decltype(FeatureDataVIOtoSLAM::trackedFeatures) TrackedList;
    // A setting equal to the room is accepted; only a larger one is refused.
    if (params.Features.maxOutState > int(OutList::MAX_SIZE)) {
        AR_LOG_ERROR("SLAMMapper::init() Features.maxOutState %d is above the %u out-of-state features the mapper "
                     "is handed",
                     params.Features.maxOutState, unsigned(OutList::MAX_SIZE));
        return false;
    }
    if (params.MappingCfg.maxFeaturesToTrack > int(TrackedList::MAX_SIZE)) {
        AR_LOG_ERROR("SLAMMapper::init() Mapping.maxFeaturesToTrack %d is above the %u tracked map features the "
                     "mapper is handed",
                     params.MappingCfg.maxFeaturesToTrack, unsigned(TrackedList::MAX_SIZE));
        return false;
    }
    mParams = &params;
    mCalibration = &cameras;
    mSliceFeatureManager.init(&params, &cameras, &stateManager);

    // Without its mapper the bridge would turn every frame away.
    if (!mVIOMapping->init(mappingInitInput(params, &sfConfig), cameras)) return false;

    // A second init gives the previous records back first.
    mPostTrackHandler.reset();
    if (!takeExchangeRecords(*mVIOMapping, mapperData, vio2slam, "SLAMMapper::init() mapperData allocation failed",
                             "SLAMMapper::init() mapPointsData allocation failed")) {
        return false;
    }
    const uint32_t numCameras = cameras.size();
    // One record and one id set per calibrated camera. postTrack() turns away a frame whose number
    // of pyramids differs from this.
    vio2slam->resize(numCameras);
    mapInfo.mapFeatsTrackedPerImage.resize(numCameras);
    mapInfo.lastTrackedFrameIds.resize(numCameras);

    if (!params.SliceMappingCfg.synchronousPostTrack) {
        std::unique_ptr<PostTrackHandler> handler(new PostTrackHandler(mVIOMapping));
        // Without its thread a handler would hold the camera thread for ever:
        // the frames are then handed over directly.
        if (handler->start()) {
            mPostTrackHandler = std::move(handler);
        } else {
            AR_LOG_ERROR("SLAMMapper::init() the post-track thread could not be started; post-track is synchronous");
        }
    }
    return true;
}

void SLAMMapper::reset() {
    mSliceFeatureManager.reset();
    mFeatures.clear();
    // A restart may take up another map: its first half closed no loop.
    mLoopClosureRevision = -1;
    mLoopClosed = false;
}

// Reading clears the flag, so a loop closure is reported once, and several closures between two
// calls are reported as one.
bool SLAMMapper::takeLoopClosed() {
    const bool closed = mLoopClosed;
    mLoopClosed = false;
    return closed;
}

void SLAMMapper::preTrack(const ImgPyramids& pyramids, const SE3Pose& cameraPose, KPI::Stats& stats) {
    populateSliceFeatures(pyramids, cameraPose, stats);
}

// Runs in two parts: a new publication first replaces the slice features, then the features, new
// or old, are predicted into the current images. Returns the time taken in milliseconds, which
// also goes into the stats, or 0 if there is no mapper record.
float SLAMMapper::populateSliceFeatures(const ImgPyramids& pyramids, const SE3Pose& predictedPose, KPI::Stats& stats) {
    if (!mapperData) {
        AR::Common::logError("mapperData", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0.0f;
    }
    mTiming.beginSection(true);
    const int32_t offset = mapperData->mapPointsDataOffset;
    // A publication is recognised by its offset. While the offset stays the same, the features
    // built from it are kept and only the prediction below runs.
    if (offset != SLAMMapperData::NONE_PUBLISHED && offset != mLastMapPointsOffset) {
        const int32_t revision = mapperData->loopClosureRevision;
        // The first revision seen is just the baseline. Going from -1 to 3 reports nothing, while
        // a later publication with revision 4 raises the flag.
        if (mLoopClosureRevision >= 0 && revision > mLoopClosureRevision) mLoopClosed = true;
        mLoopClosureRevision = revision;
        const uint32_t size = publishedMapPointCount(*mapperData);
        SliceFeatureVector& features = mSliceFeatureManager.getSliceFeatures();
        // Resizing may move the features in memory, and the ids change with the points. That is
        // why setupIds() and the pointer list in mFeatures are redone after the rebuild and not
        // before.
        features.resize(size);
        mLastMapPointsOffset = offset;
        rebuildSliceFeatures(features, size ? &mapperData->mapPointsData[uint32_t(offset)] : nullptr, size,
                             pyramids.numImgPyramids(), kRebuildWorkers, kRebuildFailure);
        mSliceFeatureManager.setupIds();
        mFeatures.clear();
        for (uint32_t i = 0; i < features.size(); ++i) mFeatures.push_back(&features[i]);
    }
    const SensorFusionParameters* p = mParams;
    // Camera 0 is predicted whenever it has an image. The other cameras need one of the two stereo
    // settings as well; otherwise they are reset like a camera without an image.
    const bool rightCamera = p && (p->SliceMappingCfg.enableStereoUpdates || p->StereoCfg.useStereoOutstateTrack);
    for (uint32_t c = 0; c < pyramids.numImgPyramids(); ++c) {
        if (pyramids.isAvailable(int(c)) && (c == 0 || rightCamera)) {
            mSliceFeatureManager.predictFeatureLocations(predictedPose, pyramids.getImgPyramid(int(c)).getFrameId(),
                                                         stats);
        } else {
            mSliceFeatureManager.noMeasReset(int(c));
        }
    }
    const float ms = mTiming.getDurationMilliseconds(true);
    stats.populateSliceFeatures = ms;
    return ms;
}

FeatureBasePtrVector& SLAMMapper::getFeaturesToTrack(const InStateFeatureVector& inState,
                                                     const OutStateFeaturePtrVector& outState, int budget,
                                                     const ImgPyramids& pyramids,
                                                     const AR::Common::Vector<TaskPerCamera>& tasks,
                                                     KPI::Stats& stats) {
    // The stereo selection needs a second camera task that tracks in-state features as well as the
    // setting; if either is missing, the older selection is used.
    const bool stereo =
        tasks.size() > 1 && tasks[1].trackInState && mParams && mParams->SliceMappingCfg.enableStereoUpdates;
    if (stereo) return mSliceFeatureManager.selectFeaturesToTrack(inState, outState, budget, pyramids, tasks, stats);
    return mSliceFeatureManager.selectFeaturesToTrackOld(inState, outState, budget, pyramids, tasks, stats);
}

// Samples are stored in pairs, gyro before accelerometer, so each call that stores adds two
// entries and the first entry is the oldest gyro sample. The time limit is measured from that
// entry to the new accelerometer sample.
void SLAMMapper::addIMUMeasurements(const SensorMeasurement& gyro, const SensorMeasurement& accel) {
    mIMUMutex.lock();
    const bool tooLong = !mIMUMeasurements.empty() && mParams &&
                         double(accel.timestamp - mIMUMeasurements[0].timestamp) >
                             double(mParams->SliceMappingCfg.inertial.maxIntegratedTime);
    // The lock is released here because resetIMUPreintegrator() takes the same mutex itself.
    mIMUMutex.unlock();
    if (tooLong) resetIMUPreintegrator();
    mIMUMutex.lock();
    // After a reset, samples are dropped, including the pair that exceeded the limit, until
    // postTrack() lowers the flag.
    if (!mIMUReset) {
        mIMUMeasurements.push_back(gyro);
        mIMUMeasurements.push_back(accel);
    }
    mIMUMutex.unlock();
}

void SLAMMapper::resetIMUPreintegrator() {
    mIMUMutex.lock();
    mIMUReset = true;
    mIMUMeasurements.clear();
    mIMUMutex.unlock();
}

bool SLAMMapper::isIMUReset() const {
    mIMUMutex.lock();
    const bool reset = mIMUReset;
    mIMUMutex.unlock();
    return reset;
}

uint32_t SLAMMapper::getNumIMUMeasurements() const {
    mIMUMutex.lock();
    const uint32_t n = mIMUMeasurements.size();
    mIMUMutex.unlock();
    return n;
}

// Goes through its tests from the cheapest and most decisive to the geometric one, and returns at
// the first that settles the matter. Whether the frame is processed at all is the mapper's choice
// and is passed on unchanged in every result. The distance ratio is 0 unless the geometric test
// was reached.
SLAMMapper::KeyframeDecision SLAMMapper::selectKeyframe(const Results& results,
                                                        const InStateFeatureVector& inStateFeatures) {
    AR_LOG_INFO("SLAMMapper::selectKeyframe shouldResetMap %d", results.shouldResetMap ? 1 : 0);
    const IVIOMapping::Attr_GetMapperCondition_Out out = queryMapperCondition(*mVIOMapping, results, mapperData);
    mSourceMapInitialized = out.sourceMapInitialized;

    // The large map test makes every frame a keyframe once the source map is initialised, without
    // asking whether the mapper is idle. Before that, it lifts only the rule that the filter must
    // have chosen the frame as a keyframe.
    const bool largeMapTest = mParams && mParams->SliceMappingCfg.enableLargeMapCreationTest;
    if (out.sourceMapInitialized && largeMapTest) {
        AR_LOG_INFO("SLAMMapper::selectKeyframe() - selected due to LargeMapCreationTest");
        return KeyframeDecision{true, out.processFrame, 0.0f};
    }
    if (!results.newKeyframe && !largeMapTest) {
        AR_LOG_INFO("SLAMMapper::selectKeyframe() - SLAM keyframes are subset of VIO keyframes");
        return KeyframeDecision{false, out.processFrame, 0.0f};
    }
    if (!out.mapperIdle) {
        AR_LOG_INFO("SLAMMapper::selectKeyframe() - mapper is busy");
        return KeyframeDecision{false, out.processFrame, 0.0f};
    }
    // Until mapping has started there is no earlier keyframe to measure from, so neither distance,
    // angle nor frame delay is tested.
    if (!out.mappingStarted) {
        AR_LOG_INFO("SLAMMapper::selectKeyframe() - map is not initialized");
        return KeyframeDecision{true, out.processFrame, 0.0f};
    }

    // The mean depth of the filter's tracked points in the frame's camera.
    const AR::Math::Matrix<float, 3, 3>& R = results.cameraPose.rotation();
    const float tz = results.cameraPose.translation().getItem(2);
    float depthSum = 0.0f;
    uint32_t depthCount = 0;
    for (uint32_t i = 0; i < inStateFeatures.size(); ++i) {
        const InStateFeature& f = inStateFeatures[i];
        if (f.getTracks().numCamerasTracked() < 1 || !f.has3Dlocation()) continue;
        const V3& X = f.get3Dlocation();
        // The third row of the rotation and the z translation give the point's depth along the
        // camera axis, which means cameraPose is used here as the transform from world to camera.
        depthSum +=
            R.getItem(2, 0) * X.getItem(0) + R.getItem(2, 1) * X.getItem(1) + R.getItem(2, 2) * X.getItem(2) + tz;
        ++depthCount;
    }
    const float depth = depthCount > 0 ? depthSum / float(depthCount) : 0.0f;

    float fieldOfView = 0.0f;
    if (!mCalibration || mCalibration->size() == 0) {
        AR::Common::logError("block!=0 && index<numItems", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    } else if (!(*mCalibration)[0].isInitialized()) {
        AR::Common::logError("isInitialized()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    } else {
        const IntrinsicCamera& camera = (*mCalibration)[0].getIntrinsics();
        // The full horizontal angle of view, from half the image width over the focal length. A
        // width of 640 with a focal length of 320 gives 2 * 45 = 90 degrees.
        fieldOfView =
            2.0f * std::atan2(camera.imageSize.getItem(0), 2.0f * camera.focalLength.getItem(0)) * kDegreesPerRadian;
    }
    // Movement is judged against the depth of the scene: a distance of 0.2 counts as 0.05 at depth
    // 4 but as 0.2 at depth 1. Without a positive mean depth the ratio is 0 and the next test
    // refuses the keyframe.
    const float relDist = depth > 0.0f ? out.keyframeDistance / depth : 0.0f;
    const float angle = out.keyframeAngle * 180.0f / float(M_PI);
    // The turn is taken as a share of the field of view, so 9 degrees in a 90 degree view is 0.1.
    const float relAng = angle / fieldOfView;
    const float D = mParams ? mParams->SliceMappingCfg.minKeyframeDistance : 0.1f;
    const float A = mParams ? mParams->SliceMappingCfg.minKeyframeAngle : 0.05f;
    // Turning on the spot never makes a keyframe: a ratio of 0.005 is refused here whatever the
    // angle. The second condition ends early when both values are below half their thresholds, so
    // neither could have passed below.
    if (relDist < kMinRelativeDistance || (relDist < D / 2.0f && relAng < A / 2.0f)) {
        return KeyframeDecision{false, out.processFrame, relDist};
    }
    const uint32_t delay = mParams ? mParams->SliceMappingCfg.framesDelayBeforeMapperChecks : 0u;
    const bool byDistance = relDist >= D;
    const bool byAngle = relAng >= A;
    // Either threshold is enough once the delay is over. postTrack() counts the current frame
    // before asking, so with a delay of 3 the two frames after a keyframe are refused and the
    // third can be accepted.
    const bool isKeyframe = (byDistance || byAngle) && mFramesSinceKeyframe >= delay;
    AR_LOG_INFO("SLAMMapper::selectKeyframe() - add %d, rel distance criteria %d, rel angle criteria %d",
                isKeyframe ? 1 : 0, byDistance ? 1 : 0, byAngle ? 1 : 0);
    AR_LOG_INFO(
        "SLAMMapper::selectKeyframe() - add %d, avg scene depth, %.4f, dist %4f, ang %.4f, [relative dist "
        "%.4f, relative ang %.4f]",
        isKeyframe ? 1 : 0, double(depth), double(out.keyframeDistance), double(angle), double(relDist),
        double(relAng));
    return KeyframeDecision{isKeyframe, out.processFrame, relDist};
}

// The order matters: the records are emptied, the keyframe decision is made, the records are
// filled and handed over, and the selected features are cleared last because makeTrackingResults()
// still reads them. The early returns clear them too, so no selection is carried into the next
// frame.
void SLAMMapper::postTrack(const ImgPyramids& pyramids, Results& results, const InStateFeatureVector& inState,
                           const OutStateFeaturePtrVector& outState, const MapPointIdVector& relocationIds,
                           const MapPointVector& relocationPoints) {
    if (!vio2slam) {
        AR_LOG_DEBUG("SLAMMapper::postTrack() - vio2slam is null");
        mSliceFeatureManager.clearSelectedFeatures();
        return;
    }
    if (pyramids.numImgPyramids() != vio2slam->size()) {
        AR_LOG_WARNING(
            "SLAMMapper::postTrack() - Number of images in pyramid does not match size of vio2slam (num "
            "images pyramid=%zu, vio2slam.size()=%zu",
            size_t(pyramids.numImgPyramids()), size_t(vio2slam->size()));
        AR::Common::logError("pyramids.numImgPyramids() == vio2slam.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        mSliceFeatureManager.clearSelectedFeatures();
        return;
    }
    // The counter is shared by all mappers of the process, and frames turned away above do not
    // advance it.
    const uint32_t frameCount = ++gPostTrackFrameCount;
    const float frameToFrame = mTiming.getDurationMilliseconds(true);
    // Emptied even if the mapper declines the frame, so the records never hold the features of an
    // earlier one.
    for (uint32_t c = 0; c < vio2slam->size(); ++c) (*vio2slam)[c].clear();

    ++mFramesSinceKeyframe;
    mTiming.beginSection(true);
    KeyframeDecision decision = selectKeyframe(results, inState);
    const float selectMs = mTiming.getDurationMilliseconds(true);
    if (results.vioState == TRACKING_STATE_TESTING_RELOCATED_POSE) {
        AR_LOG_INFO("force to not add keyframe while testing relocated pose");
        // The frame counter is not reset here, so frames spent on testing a pose still count
        // towards the delay before the next keyframe.
        decision.isKeyframe = false;
    } else if (decision.isKeyframe) {
        mFramesSinceKeyframe = 0;
    }
    mIMUMutex.lock();
    mIMUReset = false;
    mIMUMutex.unlock();

    float trackingResultsMs = 0.0f;
    float handOverMs = 0.0f;
    // If the mapper declines the frame, its IMU samples stay in the list and wait for a later
    // frame.
    if (decision.processFrame) {
        mTiming.beginSection(true);
        makeTrackingResults(inState, outState, relocationIds, relocationPoints, pyramids);
        trackingResultsMs = mTiming.getDurationMilliseconds(true);

        mFrameIds.clear();
        for (uint32_t c = 0; c < pyramids.numImgPyramids(); ++c) {
            if (pyramids.isAvailable(int(c))) mFrameIds.push_back(pyramids.getImgPyramid(int(c)).getFrameId());
        }
        // The samples and the flag as they are now; the IMU thread goes on
        // collecting into the emptied list while the frame is handed over.
        mIMUMutex.lock();
        const bool imuReset = mIMUReset;
        mIMUHandOver = mIMUMeasurements;
        mIMUMeasurements.clear();
        mIMUMutex.unlock();

        const ImgPyramids noPyramids;
        // The record holds pointers to arguments, members and a local, and mIMUHandOver is cleared
        // right after the call. Whoever receives it must have taken what it needs by the time
        // process() or postTrack() returns.
        IVIOMapping::Attr_PostTrack_In in;
        in.mapFeaturesRebuilt = false;
        in.isKeyframe = decision.isKeyframe;
        in.keyframeDistanceRatio = decision.keyframeDistanceRatio;
        in.results = &results;
        in.featureData = vio2slam;
        in.imuReset = imuReset;
        in.imuMeasurements = &mIMUHandOver;
        in.frameIds = &mFrameIds;
        // Images go along only with a keyframe. Other frames pass an empty set and not null, so
        // the pointer can always be followed.
        in.pyramids = decision.isKeyframe ? &pyramids : &noPyramids;
        in.frameCount = frameCount;
        mTiming.beginSection(true);
        if (mPostTrackHandler) {
            mPostTrackHandler->process(in);
        } else {
            mVIOMapping->postTrack(in);
        }
        handOverMs = mTiming.getDurationMilliseconds(true);
        mIMUHandOver.clear();
    } else if (results.shouldResetMap) {
        AR_LOG_DEBUG("shouldResetMap is true, but not handled in VIOMapping");
    }

    if (!mHeaderLogged) {
        mHeaderLogged = true;
        AR_LOG_INFO("### SLAMMapper::postTrack,frame,tSelectKeyframe,makeTrackingResults,postTrack,dropPT,f2f");
    }
    AR_LOG_INFO("### SLAMMapper::postTrack,%d,%.4f,%.4f,%.4f,%d,%.4f", int(frameCount), double(selectMs),
                double(trackingResultsMs), double(handOverMs), decision.processFrame ? 0 : 1, double(frameToFrame));
    for (uint32_t c = 0; c < pyramids.numImgPyramids(); ++c) {
        if (!pyramids.isAvailable(int(c))) continue;
        const FrameId frameId = pyramids.getImgPyramid(int(c)).getFrameId();
        AR_LOG_INFO("Camera %zu, Number of map features tracked %d (%zu including IS and OOS)", size_t(c),
                    countTracked(frameId), size_t(getTrackedMapPointIdsPerImage(frameId).size()));
    }
    mSliceFeatureManager.clearSelectedFeatures();
}

// Fills one record per camera and, alongside, the sets of map point ids tracked in each camera and
// in the whole frame. Returns the size of the latter, so a point tracked by both cameras counts
// once: ids 5 and 7 in one camera and 7 and 9 in the other give 3.
int SLAMMapper::makeTrackingResults(const InStateFeatureVector& inState, const OutStateFeaturePtrVector& outState,
                                    const MapPointIdVector& relocationIds, const MapPointVector& relocationPoints,
                                    const ImgPyramids& pyramids) {
    if (!vio2slam) {
        AR::Common::logError("vio2slam", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0;
    }
    mapInfo.mapFeatsTracked.clear();
    const uint32_t numCameras = pyramids.numImgPyramids();
    if (numCameras > mapInfo.mapFeatsTrackedPerImage.size()) {
        AR_LOG_WARNING("numMapFeatsTrackedPerImage size %zu, but it was expected to be >= %zu",
                       size_t(mapInfo.mapFeatsTrackedPerImage.size()), size_t(numCameras));
        mapInfo.mapFeatsTrackedPerImage.resize(numCameras);
        mapInfo.lastTrackedFrameIds.resize(numCameras);
    }
    const AR::Common::FlatSet<int>& sliceIds = mSliceFeatureManager.getIds();
    const FeatureBasePtrVector& selected = mSliceFeatureManager.getSelectedFeatures();
    int firstWithImage = -1;
    for (uint32_t c = 0; c < numCameras && c < vio2slam->size() && c < mapInfo.mapFeatsTrackedPerImage.size(); ++c) {
        FeatureDataVIOtoSLAM& record = (*vio2slam)[c];
        if (!(record.inFeatures.capacity() >= inState.size())) {
            AR::Common::logError("_vio2slam.inFeatures.MAX_SIZE >= inStateFeatures.size()", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
        }
        if (!(record.outFeatures.capacity() >= outState.size())) {
            AR::Common::logError("_vio2slam.outFeatures.MAX_SIZE >= outStateFeatures.size()", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
        }
        record.clear();
        // The lists keep the first features that fit.
        const uint32_t numIn = std::min(inState.size(), record.inFeatures.capacity());
        const uint32_t numOut = std::min(outState.size(), record.outFeatures.capacity());
        record.inFeatures.resize(numIn);
        record.outFeatures.resize(numOut);
        AR::Common::FlatSet<int>& cameraIds = mapInfo.mapFeatsTrackedPerImage[c];
        cameraIds.clear();
        if (!pyramids.isAvailable(int(c))) {
            // A camera without an image keeps an empty id set under an uninitialised timestamp, so
            // the set cannot be mistaken for that of a real frame.
            mapInfo.lastTrackedFrameIds[c] = FrameId(AR::Common::UNINIT_TIMESTAMP, int32_t(c));
            continue;
        }
        if (firstWithImage < 0) firstWithImage = int(c);
        const FrameId F = pyramids.getImgPyramid(int(c)).getFrameId();
        mapInfo.lastTrackedFrameIds[c] = F;
        // In-state and out-of-state features can be map points too. One counts as such when it is
        // tracked here, has a 3D location and its id is among the slice features.
        const auto noteMapFeature = [&](const VIO::FeatureBase& f, int32_t trackedInCamera) {
            if (trackedInCamera == 0 || !f.has3Dlocation()) return;
            if (sliceIds.find(f.getId()) == sliceIds.end()) return;
            cameraIds.insert(f.getId());
            mapInfo.mapFeatsTracked.insert(f.getId());
        };
        for (uint32_t i = 0; i < numIn; ++i) {
            const InStateFeature& f = inState[i];
            VIOInStateFeatureData& d = record.inFeatures[i];
            // The slot is reset first because fillFilterFeature() sets some fields only under
            // conditions, and an old value could otherwise remain.
            d = VIOInStateFeatureData();
            fillFilterFeature(d, f, c, F);
            d.stateFlag = f.mInBinaryMask;
            noteMapFeature(f, d.trackedInCamera);
        }
        for (uint32_t i = 0; i < numOut; ++i) {
            const OutStateFeature& f = *outState[i];
            VIOOutStateFeatureData& d = record.outFeatures[i];
            d = VIOOutStateFeatureData();
            fillFilterFeature(d, f, c, F);
            d.numWindowMeasurements = f.mTrajectoryLength;
            d.readyForSWUpdate = f.mTriangulationReady;
            d.usedInSWUpdate = f.mNumSlidingWindowUpdates > 0;
            d.rankedForSWUpdate = f.mHasGNDepth;
            d.excludeFromMapping = f.mMapDuplicate != 0;
            if (f.hasGN3Dlocation()) d.gnPos3D = f.mSpatial3DlocationfromGN;
            noteMapFeature(f, d.trackedInCamera);
        }
        if (!(selected.size() <= mSliceFeatureManager.getSliceFeatures().size())) {
            AR::Common::logError(
                "mSliceFeatureManager.getSelectedFeatures().size() <= mSliceFeatureManager.getFeatures().size()",
                __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        for (uint32_t i = 0; i < selected.size(); ++i) {
            // The cast is unchecked, so the manager's selection must consist of slice features
            // only.
            const SliceFeature& f = *static_cast<const SliceFeature*>(selected[i]);
            if (!AR::Math::isGoodVector(f.get3Dlocation())) {
                AR::Common::logError("AR::Math::isGoodVector(sliceFeature.get3Dlocation())", __FILE__,
                                     __PRETTY_FUNCTION__, __LINE__);
            }
            // The observations are summed over the whole selection, before the test below leaves
            // out features with no selection count.
            if (f.mNumBundleAdjustedObservations > 0) {
                record.sumMapPointObservations += uint32_t(f.mNumBundleAdjustedObservations);
            }
            if (f.mNumSelected == 0) continue;
            // Each remaining feature goes into exactly one list: tracked with its measurement, or
            // failed with just its id. A full list is logged and the feature left out, in which
            // case its id does not enter the sets either.
            const bool tracked = c < f.getTracks().size() && f.getTracks()[c].getTrackStatus(F);
            if (tracked) {
                if (record.trackedFeatures.size() >= record.trackedFeatures.capacity()) {
                    AR::Common::logError("trackedFeatures.size() < trackedFeatures.capacity()", __FILE__,
                                         __PRETTY_FUNCTION__, __LINE__);
                    continue;
                }
                const PointWithCov& m = f.getTracks()[c].getCurrentMeasurement();
                VIOTrackedFeatureData d;
                d.id = f.getId();
                d.trackedInCamera = int32_t(c) + 1;
                d.measuredPix = m.pix;
                d.measuredUndistorted = m.cam;
                d.pos3D = f.get3Dlocation();
                record.trackedFeatures.push_back(d);
                cameraIds.insert(d.id);
                mapInfo.mapFeatsTracked.insert(d.id);
            } else {
                if (record.failedFeatures.size() >= record.failedFeatures.capacity()) {
                    AR::Common::logError("failedFeatures.size() < failedFeatures.capacity()", __FILE__,
                                         __PRETTY_FUNCTION__, __LINE__);
                    continue;
                }
                VIOFailedFeatureData d;
                d.id = f.getId();
                record.failedFeatures.push_back(d);
            }
        }
    }
    // Only the first camera with an image carries the relocated points.
    if (firstWithImage >= 0) {
        FeatureDataVIOtoSLAM& record = (*vio2slam)[uint32_t(firstWithImage)];
        AR::Common::FlatSet<int>& cameraIds = mapInfo.mapFeatsTrackedPerImage[uint32_t(firstWithImage)];
        // The two lists belong together by index, so the shorter one sets the limit, and
        // MAX_RELOCATED_POINTS caps it further. Their ids are added as tracked without a test
        // against the slice features.
        const uint32_t n = std::min(relocationIds.size(), relocationPoints.size());
        for (uint32_t k = 0; k < n && k < MAX_RELOCATED_POINTS; ++k) {
            VIORelocatedFeatureData d;
            d.id = relocationIds[k];
            d.pos3D = relocationPoints[k];
            if (!AR::Math::isGoodVector(d.pos3D)) {
                AR::Common::logError("AR::Math::isGoodVector(f.pos3D)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            }
            record.relocatedFeatures.push_back(d);
            cameraIds.insert(d.id);
            mapInfo.mapFeatsTracked.insert(d.id);
        }
    }
    return int(mapInfo.mapFeatsTracked.size());
}

IMeasurement* SLAMMapper::setupMeasurement(int camera, const V3& gyro) {
    if (getFeatures().empty()) return nullptr;
    return mSliceFeatureManager.setupMeasurementForCamera(camera, gyro);
}

int SLAMMapper::relocate(const ImgPyramids&, SE3Pose&) {
    AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return 0;
}

// Returns the ids noted by the last makeTrackingResults() for the frame's camera. The reference
// stays tied to this mapper, and the set behind it is rewritten with the next processed frame.
const AR::Common::FlatSet<int>& SLAMMapper::getTrackedMapPointIdsPerImage(const FrameId& frameId) const {
    if (frameId.getTimestamp() == AR::Common::UNINIT_TIMESTAMP) {
        AR::Common::logError("frameId.getTimestamp() != AR::Common::UNINIT_TIMESTAMP", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    }
    const int camIdx = frameId.getCamIdx();
    if (!(camIdx >= 0 && camIdx < int(mapInfo.mapFeatsTrackedPerImage.size()))) {
        AR::Common::logError("camIdx < int(mapInfo.mapFeatsTrackedPerImage.size())", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        // A shared empty set stands in, so the caller gets a valid reference even for a camera out
        // of range.
        return kNoIds;
    }
    // A frame other than the last one processed is only logged; the camera's current set is
    // returned all the same.
    if (!(uint32_t(camIdx) < mapInfo.lastTrackedFrameIds.size() &&
          frameId == mapInfo.lastTrackedFrameIds[uint32_t(camIdx)])) {
        AR::Common::logError("frameId == mapInfo.lastTrackedFrameIds[camIdx]", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    return mapInfo.mapFeatsTrackedPerImage[uint32_t(camIdx)];
}

TrackerInterface::AnchorList SLAMMapper::getAnchorData() const {
    if (!mapperData) {
        AR::Common::logError("mapperData", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return TrackerInterface::AnchorList();
    }
    // The anchors are copied out of the shared record, so the list does not depend on what the
    // mapper publishes later.
    return toAnchorList(publishedAnchors(*mapperData));
}

bool SLAMMapper::getPointCloud(PointCloud& cloud, const M3x3& gravityAlign) const {
    // The cloud comes from the mapping itself and not from the slice features held here.
    return mVIOMapping->updatePointCloud(cloud, gravityAlign);
}

}  // namespace VIO
