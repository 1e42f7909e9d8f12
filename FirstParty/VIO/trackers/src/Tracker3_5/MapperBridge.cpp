/*
 * Connects the tracker to a mapping side behind IVIOMapping through two exchange blocks:
 * mapperData brings map points in, vio2slam carries tracking results out. populateSliceFeatures
 * takes a newly published map over into the feature manager's slice features, unless points
 * spawned by the tracker are still missing from it. After tracking, postTrackSimplified stores the
 * tracked points, decides on a keyframe, spawns features and hands the frame and its IMU samples
 * over, directly or through a worker thread. When a loop closure has moved the map, getDeltaPose
 * compares the stored points with their new places. init has to succeed before any of this.
 */
#include "VIO/trackers/MapperBridge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "AR/Common/FlatMap.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PoolOfWorkerPool.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/Vector.h"
#include "VIO/featuremanagers/FeatureManager.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/trackers/MapperBridgePostTrackHandler.h"
#include "VIO/trackers/MapperClientSteps.h"
#include "VIO/features/Results.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

const uint32_t kWorkers = 4;
const char* const kRebuildFailure =
    "something went wrong if it reached here - mapperSliceFeat.init() failure is already checked at "
    "VIOMapping::populateSliceFeatures()";
// Serves both as the denominator of the coverage and as the number of tracked features from which
// a busy mapper may hold a keyframe back.
const uint32_t kNumCells = MapperBridge::GRID_WIDTH * MapperBridge::GRID_HEIGHT;

// Shared by every bridge of the process.
int32_t postTrackFrameNumber = -1;
bool csvHeaderLogged = false;

// Handing the refiner this list empties its correspondences.
const AR::Common::Vector<IDnPos> kNoPoints;

// Tracked in frameId's camera in this frame.
bool trackedIn(const FeatureBase& feature, const FrameId& frameId) {
    // The sign is tested before the cast: a negative index would turn into a huge unsigned one.
    const int32_t camera = frameId.getCamIdx();
    if (camera < 0 || uint32_t(camera) >= feature.getTracks().size()) return false;
    return feature.getTracks()[uint32_t(camera)].getTrackStatus(frameId);
}

void clearIfUsed(AR::Common::FlatSet<int>& ids) {
    if (!ids.empty()) ids.clear();
}

// Holds a mutex, when there is one, until unlock or the end of the scope.
class OptionalLock {
public:
    // A null mutex turns the whole object into a no-op, so callers without a second thread need no
    // separate path.
    explicit OptionalLock(AR::Common::Mutex* mutex) : mutex(mutex) {
        if (mutex) mutex->lock();
    }
    ~OptionalLock() { unlock(); }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;
    // Forgetting the mutex makes a second call harmless: the destructor calls this again after an
    // early unlock.
    void unlock() {
        if (mutex) mutex->unlock();
        mutex = nullptr;
    }

private:
    AR::Common::Mutex* mutex;
};

}  // namespace

MapperBridge::MapperBridge(IVIOMapping* mapping) : mVIOMapping(mapping) {
    AR_ASSERT(mVIOMapping);
    mFrameIds.resize(mFrameIds.capacity());
    std::memset(mMapBackedGrid, 0, sizeof(mMapBackedGrid));
    std::memset(mOtherGrid, 0, sizeof(mOtherGrid));
    std::memset(mEmptyCells, 0, sizeof(mEmptyCells));
}

MapperBridge::~MapperBridge() {
    // The thread stops first: the mapping side may still be working on the
    // published block inside its postTrack.
    mPostTrackHandler.reset();
    // The blocks belong to the mapping side's allocator, so they go back through it and are not
    // deleted here.
    if (mVIOMapping) {
        if (mapperData) mVIOMapping->freeMapPointDataMemory(mapperData);
        if (vio2slam) mVIOMapping->freeFeatureDataMemory(vio2slam);
    }
    mapperData = nullptr;
    vio2slam = nullptr;
}

// Returns false at the first step that fails. The order matters: the mapping side starts before
// its blocks are taken, and the old post-track thread is gone before those blocks are exchanged,
// as it may still be using them.
bool MapperBridge::init(const SensorFusionParameters* params, const FullStereoCameraCalibration* cameras,
                        FeatureManager* featureManager, const AR::Common::ConfigNode* config) {
    AR_ASSERT(params && cameras && featureManager);
    if (!params || !cameras || !featureManager || !mVIOMapping) return false;
    mParams = params;
    mCameras = cameras;
    mFeatureManager = featureManager;

    // A mapping side that does not start maps nothing: the tracker must not
    // run as if it did.
    if (!mVIOMapping->init(mappingInitInput(*params, config), *cameras)) return false;

    // A second init gives the previous blocks back first.
    mPostTrackHandler.reset();
    if (!takeExchangeRecords(*mVIOMapping, mapperData, vio2slam, "MapperBridge::init() mapperData allocation failed",
                             "MapperBridge::init() mapPointsData allocation failed")) {
        return false;
    }
    const uint32_t numCameras = cameras->size();
    // One record per camera. postTrackSimplified turns away a frame whose image count differs from
    // this size.
    vio2slam->resize(numCameras);
    mCameraIds.resize(numCameras);
    mFrameIds.resize(numCameras);
    for (uint32_t i = 0; i < mFrameIds.size(); ++i) mFrameIds[i] = FrameId();

    // With synchronousPostTrack set there is no handler, and postTrackSimplified calls the mapping
    // side on the caller's thread.
    if (!params->SliceMappingCfg.synchronousPostTrack) {
        mPostTrackHandler.reset(new PostTrackHandler(mVIOMapping));
        mPostTrackHandler->start();
    }
    // The fixed IRLS pixel variance.
    mRefiner.init(params->Tracker3_5.factor0, *cameras);
    return true;
}

// Resets only the feature manager; the exchange blocks, the IMU buffer and the keyframe counter
// keep their state.
void MapperBridge::reset() {
    if (mFeatureManager) mFeatureManager->reset();
}

// Returns true when the map's loop closure revision has changed and the tracker is not waiting to
// take a map over. The features then hold the places that getDeltaPose compares with the stored
// ones.
bool MapperBridge::populateSliceFeatures(const ImgPyramids& pyramids, KPI::Stats& stats) {
    AR_ASSERT(mapperData);
    if (!mapperData || !mFeatureManager) return false;
    mTiming.beginSection(true);

    // The offset of the published points also identifies the publication: a value other than the
    // last one seen means new data. It is remembered even if the take-over is then put off, so a
    // block that was put off is not tried again; the next publication is.
    const int32_t start = mapperData->mapPointsDataOffset;
    bool newData = false;
    if (start != SLAMMapperData::NONE_PUBLISHED && start != mLastMapDataIndex) {
        newData = true;
        mLastMapDataIndex = start;
    }

    AR_LOG_INFO("populateSliceFeatures:: mapFeatScoreZero = %d", mapFeatScoreZero ? 1 : 0);
    AR_LOG_INFO("populateSliceFeatures:: firstMFUniqueID = %d, max even ID from SLAM = %d",
                mFeatureManager->getFirstMFUniqueID(), mapperData->maxEvenMapPointId);

    AR::Common::Vector<SliceFeature>& features = mFeatureManager->getSliceFeatures();
    // Clearing wins over new data. A block published in the same frame has already been marked as
    // seen above, so the features stay empty of map points until another offset appears.
    if (mapFeatScoreZero) {
        features.clear();
        mFeatureManager->setupIds();
        mSliceFeaturesCleared = true;
    } else if (newData && mFeatureManager->getFirstMFUniqueID() > mapperData->maxEvenMapPointId) {
        // The published map does not yet reach the points the tracker spawned, and taking it over
        // now would lose them. With a first id of 120, a map whose highest even id is 100 waits,
        // and one that reaches 120 is taken.
        mTakeOverWaiting = true;
    } else if (newData) {
        mTakeOverWaiting = false;
        // With -1 the test above no longer holds back a map whose highest even id is zero or more,
        // until new points are spawned.
        mFeatureManager->setFirstMFUniqueID(-1);
        mSliceFeaturesCleared = false;
        AR_LOG_INFO("populateSliceFeatures:: firstMFUniqueID reset to = %d", mFeatureManager->getFirstMFUniqueID());

        const uint32_t n = publishedMapPointCount(*mapperData);
        // An empty publication is valid: the features shrink to none and the rebuild gets a null
        // source with a count of zero.
        features.resize(n);
        rebuildSliceFeatures(features, n ? &mapperData->mapPointsData[uint32_t(start)] : nullptr, n,
                             pyramids.numImgPyramids(), kWorkers, kRebuildFailure);
        mFeatureManager->setupIds();
    }

    const int32_t revision = mapperData->loopClosureRevision;
    AR_LOG_INFO("populateSliceFeatures:: old map LC revision = %d, new map LC revision = %d",
                mPreviousLoopClosureRevision, revision);
    // Realigning against features that still hold the old map's places would
    // find no change, and the corrected places, taken over later, would then
    // move the tracker's map under it.
    const bool realigned = !mTakeOverWaiting && revision != mPreviousLoopClosureRevision;
    // While waiting, the old revision is kept so that the change is reported later. If the
    // revision goes from 3 to 4 during the wait, these calls return false, and the call that takes
    // the map over still sees 4 against 3 and returns true.
    if (!mTakeOverWaiting) mPreviousLoopClosureRevision = revision;
    mTiming.endSection();
    stats.populateSliceFeatures = mTiming.getDurationMilliseconds(false);
    return realigned;
}

AR::Common::ArrayView<const AnchorPoint> MapperBridge::getAnchorData() const {
    AR_ASSERT(mapperData);
    if (!mapperData) return AR::Common::ArrayView<const AnchorPoint>();
    return publishedAnchors(*mapperData);
}

// Appends samples as pairs, gyroscope first, so entry 0 is the oldest gyroscope sample and the
// span is measured from it. This method takes no lock: if it runs on another thread than
// postTrackSimplified, its caller must hold the mutex passed there as imuLock.
void MapperBridge::addIMUMeasurements(const AR::Common::SensorMeasurement<float>& gyro,
                                      const AR::Common::SensorMeasurement<float>& accel) {
    if (!mIMUMeasurements.empty()) {
        const double span = double(accel.timestamp - mIMUMeasurements[0].timestamp);
        const double limit = mParams ? double(mParams->SliceMappingCfg.inertial.maxIntegratedTime) : 2e9;
        // Nobody has collected the samples for too long. The buffer is emptied instead of trimmed,
        // because an integration needs an unbroken run, and the mark drops this pair and those
        // after it until postTrackSimplified lowers it.
        if (span > limit) {
            mIMUMeasurements.clear();
            mIMUReset = true;
        }
    }
    if (mIMUReset) return;
    mIMUMeasurements.push_back(gyro);
    mIMUMeasurements.push_back(accel);
}

void MapperBridge::resetIMUPreintegrator() {
    mIMUReset = true;
    mIMUMeasurements.clear();
}

// Appends one entry to the record for each slice feature tracked in this camera's frame and
// returns the number of distinct ids. The record is not cleared here; postTrackSimplified does
// that first, otherwise entries and the observation sum would pile up. The id set is cleared by
// the camera argument but filled by the frame id's camera, so the two must agree.
int MapperBridge::makeTrackingResultsSimplified(int camera, const FrameId& frameId, FeatureDataVIOtoSLAM& record) {
    if (camera >= 0 && uint32_t(camera) < mCameraIds.size()) clearIfUsed(mCameraIds[uint32_t(camera)]);
    clearIfUsed(mFrameIdsSeen);
    if (!mFeatureManager) return 0;
    if (!(mFeatureManager->getSelected().size() <= mFeatureManager->getSliceFeatures().size()))
        AR::Common::logError("mFeatureManager->getSelected().size() <= mFeatureManager->getFeatures().size()", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    const AR::Common::Vector<SliceFeature>& features = mFeatureManager->getSliceFeatures();
    if (features.empty()) return 0;

    const int32_t k = frameId.getCamIdx();
    for (const SliceFeature& feature : features) {
        if (!trackedIn(feature, frameId)) continue;
        if (!feature.has3Dlocation()) AR::Common::logError("has3Dlocation()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        if (!AR::Math::isGoodVector(feature.get3Dlocation()))
            AR::Common::logError("AR::Math::isGoodVector(sliceFeature.get3Dlocation())", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        // The record has a fixed capacity. Once it is full the remaining features are left out of
        // this frame, while those already written stay valid.
        if (record.sliceFeatures.size() >= record.sliceFeatures.capacity()) {
            AR::Common::logError("current_size+growing_size<=MAX_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            break;
        }
        const FeatureBase::TrackInOneCamera& track = feature.getTracks()[uint32_t(k)];
        const PointWithCov& measurement = track.getCurrentMeasurement();
        const DepthEst& depth = track.getDepthEstimate();

        VIOSliceFeatureData data;
        data.id = feature.getId();
        data.has3D = true;
        // Cameras are numbered from one here: camera 0 is written as 1.
        data.trackedInCamera = k + 1;
        data.numCamerasInView = feature.getTracks().numCamerasInView();
        data.mapPointObservations = feature.mNumBundleAdjustedObservations;
        data.predictedPix.set(0.0f, 0.0f);  // the mapping side does not read it from this tracker
        data.measuredPix = measurement.pix;
        data.measuredUndistorted = measurement.cam;
        data.pos3D = feature.get3Dlocation();
        // The record carries the inverse depth; +infinity means none for this frame.
        data.inverseDepth = depth.frameId == frameId && depth.depthEstValid() ? 1.0f / depth.depth
                                                                              : std::numeric_limits<float>::infinity();
        record.sliceFeatures.push_back(data);

        if (uint32_t(k) < mCameraIds.size()) mCameraIds[uint32_t(k)].insert(data.id);
        mFrameIdsSeen.insert(data.id);
        // Features without observations are skipped, which also keeps a negative count from
        // wrapping to a huge value in the unsigned sum.
        if (feature.mNumBundleAdjustedObservations > 0)
            record.sumMapPointObservations += uint32_t(feature.mNumBundleAdjustedObservations);
    }
    return int(mFrameIdsSeen.size());
}

// Counts the features tracked in one camera per grid cell, then marks the cells with too few of
// them. If the camera or the feature manager is missing, the grids stay zero and every cell counts
// as empty.
void MapperBridge::computeImageCoverage(const FrameId& frameId, size_t camera) {
    std::memset(mMapBackedGrid, 0, sizeof(mMapBackedGrid));
    std::memset(mOtherGrid, 0, sizeof(mOtherGrid));
    mNumCountedFeatures = 0;
    if (mCameras && camera < mCameras->size() && mFeatureManager) {
        const IntrinsicCamera& intrinsics = (*mCameras)[uint32_t(camera)].getIntrinsics();
        // Cells per pixel. If the grid were 8 columns wide, a 640 pixel image would give 0.0125,
        // and a feature at x = 100 would land at 1.25, in column 1.
        const float columnScale = float(GRID_WIDTH) / intrinsics.imageSize.getItem(0);
        const float rowScale = float(GRID_HEIGHT) / intrinsics.imageSize.getItem(1);
        for (const SliceFeature& feature : mFeatureManager->getSliceFeatures()) {
            if (!trackedIn(feature, frameId) || camera >= feature.getTracks().size()) continue;
            const V2& pix = feature.getTracks()[uint32_t(camera)].getCurrentMeasurement().pix;
            const int column = int(pix.getItem(0) * columnScale);
            const int row = int(pix.getItem(1) * rowScale);
            // Counted before the bounds check, so mNumCountedFeatures also includes features
            // outside the grid. A pixel at x equal to the image width gives column GRID_WIDTH and
            // is one of those.
            ++mNumCountedFeatures;
            if (!(column >= 0 && row >= 0 && column < GRID_WIDTH && row < GRID_HEIGHT)) {
                AR::Common::logError(
                    "gridPos(0) >= 0 && gridPos(1) >= 0 && gridPos(0) < GRID_WIDTH && gridPos(1) < GRID_HEIGHT",
                    __FILE__, __PRETTY_FUNCTION__, __LINE__);
                continue;
            }
            if (feature.mNumBundleAdjustedObservations >= 1)
                ++mMapBackedGrid[column][row];
            else
                ++mOtherGrid[column][row];
        }
    }

    std::memset(mEmptyCells, 0, sizeof(mEmptyCells));
    mNumEmptyCells = 0;
    for (int column = 0; column < GRID_WIDTH; ++column) {
        for (int row = 0; row < GRID_HEIGHT; ++row) {
            // Border cells need 4 features and inner cells 6, map-backed and other ones taken
            // together. Five features therefore fill a border cell but leave an inner one empty.
            const bool outer = row == 0 || row == GRID_HEIGHT - 1 || column == 0 || column == GRID_WIDTH - 1;
            const uint32_t threshold = outer ? 4 : 6;
            if (mMapBackedGrid[column][row] + mOtherGrid[column][row] < threshold) {
                mEmptyCells[column][row] = true;
                ++mNumEmptyCells;
            }
        }
    }
}

// Decides on two things separately: whether this frame should become a keyframe, and whether the
// mapper wants the frame at all (handOver). Each early return passes handOver on unchanged, so
// refusing a keyframe does not stop the hand-over.
MapperBridge::KeyframeDecision MapperBridge::selectKeyframe(const Results& results, const FrameId& frameId) {
    AR_LOG_INFO("MapperBridge::selectKeyframe shouldResetMap %d", results.shouldResetMap ? 1 : 0);

    const IVIOMapping::Attr_GetMapperCondition_Out out = queryMapperCondition(*mVIOMapping, results, mapperData);
    sourceMapInitialized = out.sourceMapInitialized;
    const bool handOver = out.processFrame;
    const bool largeMapTest = mParams && mParams->SliceMappingCfg.enableLargeMapCreationTest;

    if (out.sourceMapInitialized && largeMapTest) return KeyframeDecision{true, handOver, 0.0f};
    if (!results.newKeyframe && !largeMapTest) {
        AR_LOG_INFO("MapperBridge::selectKeyframe() - SLAM keyframes are subset of VIO keyframes");
        return KeyframeDecision{false, handOver, 0.0f};
    }
    bool coverageComputed = false;
    if (!out.mapperIdle) {
        // A busy mapper holds a keyframe back only while the tracker still
        // tracks about one feature per coverage cell. On a loaded host the
        // mapper is still at the map-copy requests of earlier frames in most
        // frames; holding every keyframe back then left the tracker without
        // new points for seconds, down to a single tracked one, and its pose
        // drifted on the IMU.
        computeImageCoverage(frameId, 0);
        coverageComputed = true;
        if (mNumCountedFeatures >= kNumCells) {
            AR_LOG_INFO("MapperBridge::selectKeyframe() - mapper is busy");
            return KeyframeDecision{false, handOver, 0.0f};
        }
    }
    // Without a started map there is no keyframe to measure distance or angle from, so the tests
    // below are skipped.
    if (!out.mappingStarted) {
        AR_LOG_INFO("MapperBridge::selectKeyframe() - map is not initialized");
        return KeyframeDecision{true, handOver, 0.0f};
    }

    // The mean depth of the tracked features along the camera's z axis. It stays zero when none is
    // tracked, and the relative distance is then zero too.
    float sceneDepth = 0.0f;
    if (mFeatureManager) {
        double sum = 0.0;
        uint32_t n = 0;
        for (const SliceFeature& feature : mFeatureManager->getSliceFeatures()) {
            if (feature.getTracks().numCamerasTracked() < 1 || !feature.has3Dlocation()) continue;
            sum += double((results.cameraPose * feature.get3Dlocation()).getItem(2));
            ++n;
        }
        if (n) sceneDepth = float(sum / double(n));
    }

    // A busy mapper has already had the grid computed for this frame; only the other path still
    // needs it.
    if (!coverageComputed) computeImageCoverage(frameId, 0);
    // The share of cells with enough features: if 12 of 48 cells were empty, the coverage would be
    // 0.75.
    const float coverage = 1.0f - float(mNumEmptyCells) / float(kNumCells);
    float fieldOfView = 0.0f;
    if (mCameras && mCameras->size() > 0) {
        const IntrinsicCamera& intrinsics = (*mCameras)[0].getIntrinsics();
        // The horizontal field of view of the first camera, 2 * atan(width / (2 * focal length)):
        // 640 pixels at a focal length of 320 give 90 degrees.
        fieldOfView = 2.0f * std::atan2(intrinsics.imageSize.getItem(0), 2.0f * intrinsics.focalLength.getItem(0));
    }
    // Distance is judged against scene depth, because the same step changes a near view more than
    // a far one: 0.1 at a depth of 2 gives 0.05.
    const float relativeDistance = sceneDepth > 0.0f ? out.keyframeDistance / sceneDepth : 0.0f;
    const float angleDegrees = out.keyframeAngle * 180.0f / 3.1415f;
    // The turn as a share of the field of view: 9 degrees out of 90 give 0.1.
    const float relativeAngle = angleDegrees / (fieldOfView * 57.29578f);
    const float minDistance = mParams ? mParams->Tracker3_5.value1 : 0.02f;
    const float minAngle = mParams ? mParams->Tracker3_5.value2 : 0.025f;

    // A well covered image or a small move needs no keyframe, unless mapFeatScoreZero asks for
    // one. Below a relative distance of 0.02 no rotation helps; from there up to minDistance a
    // large enough turn does. With minDistance 0.05 and minAngle 0.025, a distance of 0.03 with an
    // angle of 0.1 goes on to the spacing test.
    if (coverage >= 0.65f || relativeDistance < 0.02f || (relativeDistance < minDistance && relativeAngle < minAngle))
        return KeyframeDecision{mapFeatScoreZero, handOver, relativeDistance};

    // Clamping at zero keeps a negative setting from wrapping into a spacing that is never
    // reached. The counter already includes the current frame, as postTrackSimplified raises it
    // before calling.
    const uint32_t minFrames = mParams ? uint32_t(std::max(0, mParams->Tracker3_5.count1)) : 2;
    const bool add = mFramesSinceKeyframe >= minFrames;
    AR_LOG_INFO(
        "MapperBridge::selectKeyframe() - add %d, avg scene depth, %.4f, dist %4f, ang %.4f, [relative dist %.4f, "
        "relative ang %.4f], num tracked map points %zu, coverage %.4f",
        add ? 1 : 0, double(sceneDepth), double(out.keyframeDistance), double(angleDegrees), double(relativeDistance),
        double(relativeAngle), size_t(mNumCountedFeatures), double(coverage));
    return KeyframeDecision{add, handOver, relativeDistance};
}

// Copies the tracked points by value, so their places survive when the slice features are rebuilt
// from a new map; getDeltaPose needs them as the old side of its comparison.
void MapperBridge::storeTrackedPoints(const FrameId& frameId) {
    mTrackedPoints.clear();
    if (!mFeatureManager) return;
    const int32_t k = frameId.getCamIdx();
    for (const FeatureBase* feature : mFeatureManager->getSelected()) {
        if (!feature || !trackedIn(*feature, frameId)) continue;
        AR_ASSERT(feature->has3Dlocation());
        IDnPos point;
        point.id = feature->getId();
        point.position = feature->get3Dlocation();
        point.measurement = feature->getTracks()[uint32_t(k)].getCurrentMeasurement().cam;
        mTrackedPoints.push_back(point);
    }
}

// The per-frame hand-over. The order carries meaning: the tracked points are stored before
// spawning changes the features, the keyframe is settled before the records are filled so that
// they include new points tracked in this frame, and the IMU lock is taken only for the last part.
void MapperBridge::postTrackSimplified(const ImgPyramids& pyramids, const Results& results, const SE3Pose& cameraPose,
                                       KPI::Stats& stats, AR::Common::Mutex* imuLock) {
    if (!vio2slam || !mFeatureManager) return;
    const uint32_t numImages = pyramids.numImgPyramids();
    // Checked before any counter or record is touched, so a rejected frame leaves the bridge as it
    // was.
    if (vio2slam->size() != numImages) {
        AR_LOG_DEBUG(
            "Number of images in pyramid does not match size of vio2slam (num images pyramid=%zu, "
            "vio2slam.size()=%zu",
            size_t(numImages), size_t(vio2slam->size()));
        AR::Common::logError("0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }

    ++postTrackFrameNumber;
    const FrameId firstFrameId =
        numImages && pyramids.getImgPyramidPtr(0).get() ? pyramids.getImgPyramid(0).getFrameId() : FrameId();
    storeTrackedPoints(firstFrameId);
    for (uint32_t i = 0; i < vio2slam->size(); ++i) (*vio2slam)[i].clear();

    mTiming.beginSection(true);
    ++mFramesSinceKeyframe;
    const KeyframeDecision decision = selectKeyframe(results, firstFrameId);
    bool keyframe = decision.newKeyframe;
    // Kept because addNewSliceFeatures may move this id; it is put back below if the mapper does
    // not receive the frame as a keyframe.
    const int firstIdBeforeSpawning = mFeatureManager->getFirstMFUniqueID();
    if (keyframe) {
        keyframe = mFeatureManager->addNewSliceFeatures(cameraPose, pyramids, stats);
        // The decision stands only if osFeatTracked is at least a fifth of mapTrackedL: with 100
        // of the latter, 20 are enough and 19 are not.
        keyframe = keyframe && double(stats.osFeatTracked) >= 0.2 * double(stats.mapTrackedL);
    }
    keyframeAdded = keyframe;
    // A keyframe turned down after spawning leaves the counter running, so the minimum spacing
    // does not start again and the next frame can be tried.
    if (keyframeAdded) mFramesSinceKeyframe = 0;
    mTiming.endSection();
    const float selectTime = mTiming.getDurationMilliseconds(false);

    AR::Common::SmallVector<int, 2> resultCounts;
    resultCounts.resize(std::min<uint32_t>(numImages, 2));
    for (uint32_t i = 0; i < resultCounts.size(); ++i) resultCounts[i] = 0;
    // From here to the end of the hand-over the IMU buffer and its mark are read and emptied.
    OptionalLock imuGuard(imuLock);
    mIMUReset = false;
    mFrameIds.clear();

    float makeTime = 0.0f;
    float postTrackTime = 0.0f;
    handedOver = false;
    if (decision.handOver) {
        mTiming.beginSection(true);
        for (uint32_t i = 0; i < numImages; ++i) {
            // Unavailable images are skipped, so mFrameIds can be shorter than the number of
            // cameras and its position is not a camera index.
            if (!pyramids.isAvailable(int(i))) continue;
            const FrameId frameId = pyramids.getImgPyramid(int(i)).getFrameId();
            const int count = makeTrackingResultsSimplified(int(i), frameId, (*vio2slam)[i]);
            if (i < resultCounts.size()) resultCounts[i] = count;
            mFrameIds.push_back(frameId);
        }
        mTiming.endSection();
        makeTime = mTiming.getDurationMilliseconds(false);

        mTiming.beginSection(true);
        // Static so that its address stays valid if the post-track thread reads the input after
        // this method has returned.
        static const ImgPyramids noPyramids;
        IVIOMapping::Attr_PostTrack_In in;
        in.mapFeaturesRebuilt = mSliceFeaturesCleared;
        in.isKeyframe = keyframeAdded;
        in.keyframeDistanceRatio = decision.relativeDistance;
        in.results = &results;
        in.featureData = vio2slam;
        in.imuReset = mIMUReset;
        in.imuMeasurements = &mIMUMeasurements;
        in.frameIds = &mFrameIds;
        in.pyramids = keyframeAdded ? &pyramids : &noPyramids;
        in.frameCount = uint32_t(postTrackFrameNumber);
        // The handler can turn a frame down, which is why its answer is kept; the direct call
        // always counts as handed over.
        if (mPostTrackHandler) {
            handedOver = mPostTrackHandler->process(in);
        } else {
            mVIOMapping->postTrack(in);
            handedOver = true;
        }
        // A frame the busy thread dropped keeps its samples for the next hand-over.
        if (handedOver) mIMUMeasurements.clear();
        mTiming.endSection();
        postTrackTime = mTiming.getDurationMilliseconds(false);
    } else if (results.shouldResetMap) {
        AR_LOG_DEBUG("shouldResetMap is true, but not handled in VIOMapping");
    }
    // The points spawned on a frame that the mapper does not get as a keyframe
    // never reach the map: a take-over that waited for them would wait for
    // the next keyframe (seconds, and for good when each frame between spawns
    // a few points again), the tracker's map meanwhile missing every
    // correction and loop closure of the mapper. The take-over waits for the
    // points of the last keyframe handed over instead.
    if (!(keyframeAdded && handedOver)) mFeatureManager->setFirstMFUniqueID(firstIdBeforeSpawning);
    // Released before the logging below, so the thread that adds IMU samples does not wait for it.
    imuGuard.unlock();

    if (!csvHeaderLogged) {
        csvHeaderLogged = true;
        AR_LOG_INFO("### MapperBridge::postTrack,frame,tSelectKeyframe,makeTrackingResults,postTrack,dropPT,f2f");
    }
    // The last column is 1 both for a frame the handler dropped and for one the mapper did not ask
    // for; in the second case the two hand-over times are also zero.
    AR_LOG_INFO("### MapperBridge::postTrack,%d,%.4f,%.4f,%.4f,%d", postTrackFrameNumber, double(selectTime),
                double(makeTime), double(postTrackTime), handedOver ? 0 : 1);
}

// Solves the camera pose from the selected features of all images, then counts inliers and derives
// the covariance. It fails if the pose or the covariance cannot be computed; in the latter case
// the output already holds a pose.
bool MapperBridge::computeIRLSPose(const PoseRefinerInput& input, const ImgPyramids& pyramids,
                                   PoseRefinerOutput& output) {
    if (!mFeatureManager || !mCameras || mCameras->size() == 0) return false;
    // The per-camera calls below add to what the refiner holds, so the correspondences of an
    // earlier solve have to go first.
    mRefiner.computeCorrespondences(kNoPoints);
    const AR::Common::TimeStamp stamp = pyramids.getTimestamp();
    for (uint32_t i = 0; i < pyramids.numImgPyramids(); ++i)
        mRefiner.computeCorrespondences(mFeatureManager->getSelected(), FrameId(stamp, int32_t(i)));

    // Turns the pixel limit into normalized image units through the first camera's focal length: 8
    // pixels at a focal length of 400 give 0.02, and the squared threshold is 0.0004.
    const float limit =
        (mParams ? mParams->Tracker3_5.value0 : 8.0f) / (*mCameras)[0].getIntrinsics().focalLength.getItem(0);
    const float threshold = limit * limit;
    if (!mRefiner.computeIRLSPose(input, output.pose)) return false;

    const SE3Pose P = input.T2 * output.pose.inverse();
    output.inlierCounts = AR::Math::Vector<int, 2>(0, 0);
    mRefiner.computeInlierSet(P, threshold, output.inlierCounts);
    return mRefiner.computePoseMeasurementCov(input, output);
}

// Finds how far a new map has moved the tracker's world by solving the previous frame twice, once
// with the new and once with the old places of the same points. It relies on the points stored by
// storeTrackedPoints and on lastCameraPose, and returns a default pose if either solve fails.
SE3Pose MapperBridge::getDeltaPose() {
    SE3Pose delta;
    AR::Common::FlatMap<int, V3> newPositions;
    if (mFeatureManager) {
        for (const SliceFeature& feature : mFeatureManager->getSliceFeatures())
            if (feature.has3Dlocation()) newPositions[feature.getId()] = feature.get3Dlocation();
    }
    mOldLocations.clear();
    mNewLocations.clear();
    for (const IDnPos& point : mTrackedPoints) {
        AR::Common::FlatMap<int, V3>::iterator found = newPositions.find(point.id);
        // Points that the new map no longer has are left out of both lists, so the two solves use
        // the same ids and measurements and differ only in the positions.
        if (found == newPositions.end()) continue;
        mOldLocations.push_back(point);
        IDnPos moved = point;
        moved.position = found->second;
        mNewLocations.push_back(moved);
    }

    // Both solves start from the same pose, so the starting point does not favour either side.
    SE3Pose newPose = lastCameraPose;
    SE3Pose oldPose = lastCameraPose;
    AR_LOG_INFO("Run IRLS on previous frame with %zu correspondences to figure out delta pose",
                size_t(mOldLocations.size()));
    mRefiner.computeCorrespondences(mNewLocations);
    const bool newOk = mRefiner.computeIRLSPoseCam(newPose);
    if (newOk) AR_LOG_INFO("Successfully calculated pose of previous frame with common points' new location");
    mRefiner.computeCorrespondences(mOldLocations);
    const bool oldOk = mRefiner.computeIRLSPoseCam(oldPose);
    if (oldOk) AR_LOG_INFO("Successfully calculated pose of previous frame with common points' old location");

    // One pose alone says nothing about the move between the maps, so both are required.
    if (!newOk || !oldOk) {
        AR_LOG_DEBUG("VIO realignment was not successful due to insufficient number of correspondences");
        return delta;
    }
    // Takes old world coordinates into the camera and from there into the new world. If the map
    // moved by +1 along an axis, newPose has to subtract 1 more than oldPose, and delta adds 1; an
    // unchanged map gives about identity.
    delta = newPose.inverse() * oldPose;
    return delta;
}

// These two values are shared by all bridges of the process and outlive each of them, so creating
// a new bridge does not restart the frame numbers.
void MapperBridge::resetProcessStateForTesting() {
    postTrackFrameNumber = -1;
    csvHeaderLogged = false;
}

}  // namespace VIO
