/*
 * Keeps a bounded list of map points as features, projects them into a frame's cameras and picks
 * those the tracker should try. takeOverMapPoints fills the list, predictFeatureLocations stores a
 * pixel and a visibility flag per feature for one camera, and the two select methods read these
 * predictions, so prediction has to run before selection. Selection leaves out ids the filter
 * already works on and thins the rest to a limit, using one Selector per camera when management is
 * enabled. The result stays in mSelected, from which the tracked counts and the measurements are
 * built. mSelected and mCandidates hold raw pointers into mSliceFeatures, so they are emptied
 * whenever that list is replaced.
 */
#include "VIO/featuremanagers/SliceFeatureManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PoolOfWorkerPool.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/featuremanagers/FeatureTrackCount.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

namespace {

// Nearer than this a point is behind or on the camera.
const float kMinDepth = 0.01f;
// Marks a pyramid that takes no part in this frame. It must be tested before the value is used as
// a camera index.
const uint32_t kNone = 0xFFFFFFFFu;

bool predictedInView(const FeatureBase& f, uint32_t camera) {
    return camera < f.getTracks().size() && f.getTracks()[camera].isInView();
}

// Does not check the camera index. Callers first make sure that the feature has a track for this
// camera, through predictedInView or the track count.
const V2& predictedPixel(const FeatureBase& f, uint32_t camera) {
    return f.getTracks()[camera].getCurrentPredictedLocationPix();
}

// The camera of pyramid k when it is processed this frame: slice features are
// tracked with the in-state features, so in the cameras that track those.
uint32_t cameraOfTask(const ImgPyramids& frames, const TaskPerCameraVector& tasks, uint32_t k) {
    // Pyramid k and camera index are different numberings: pyramid 0 may hold the image of camera
    // 1. Tracks, selectors and calibrations go by camera, tasks and candidate lists by pyramid.
    if (k >= tasks.size() || !frames.isAvailable(int(k)) || !tasks[k].trackInState) return kNone;
    const int c = frames.getImgPyramid(int(k)).getCameraIdx();
    return c < 0 ? kNone : uint32_t(c);
}

}  // namespace

// The pointers stay null until init, and the methods that depend on them test for that and return
// early or fall back to a default.
SliceFeatureManager::SliceFeatureManager()
    : mParams(nullptr), mStateManager(nullptr), mCameras(nullptr), mFrameTime(AR::Common::UNINIT_TIMESTAMP),
      mNumWorkers(4) {}

SliceFeatureManager::~SliceFeatureManager() {
    for (uint32_t i = 0; i < mSliceFeatures.size(); ++i)
        AR_LOG_INFO("map feature,%d,,tried,%zu,tracked,%zu", mSliceFeatures[i].getId(),
                    size_t(mSliceFeatures[i].mNumSelected), size_t(mSliceFeatures[i].mNumSuccessfulMeasurements));
    AR_LOG_INFO("number of map features: %zu", size_t(mSliceFeatures.size()));
}

// Missing parameters and a negative setting both give 0, so callers can cast the result to
// unsigned without wrapping.
int SliceFeatureManager::maxSliceFeatures() const {
    return mParams ? std::max(mParams->SliceMappingCfg.maxMapFeatures, 0) : 0;
}

// Stores the three pointers without copying what they point to, so parameters, calibration and
// state manager must outlive their use here.
void SliceFeatureManager::init(const SensorFusionParameters* params, const FullStereoCameraCalibration* cameras,
                               const StateManager* stateManager) {
    mParams = params;
    mCameras = cameras;
    mStateManager = stateManager;
    const uint32_t numCameras = cameras ? cameras->size() : 0;
    mMeasurements.clear();
    mMeasurements.resize(numCameras);
    mSelectors.clear();
    // Selectors stop at MAX_CAMERAS while mMeasurements has an entry for every camera. A camera
    // index valid for one may therefore be out of range for the other, which is why selection
    // checks against mSelectors.size().
    mSelectors.resize(std::min(numCameras, MAX_CAMERAS));
    if (numCameras > MAX_CAMERAS) AR::Common::logError("new_size<=MAX_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    for (uint32_t c = 0; c < mSelectors.size(); ++c) {
        const FullCamera& camera = (*cameras)[c];
        AR_ASSERT(camera.isInitialized());
        const AR::CV::SafeCamera<float>::Vec2& size = camera.getIntrinsics().imageSize;
        mSelectors[c].init(int(size.getItem(0)), int(size.getItem(1)));
    }
    // Comes after mParams is set, because reset reserves room for the configured maximum.
    reset();
}

// The pointer lists are cleared before the features they point into. mWorkingIds needs no clearing
// here, since each selection that reads it rebuilds it first.
void SliceFeatureManager::reset() {
    mSelected.clear();
    for (uint32_t c = 0; c < mCandidates.size(); ++c) mCandidates[c].clear();
    mSliceFeatures.clear();
    mSliceFeatures.reserve(uint32_t(maxSliceFeatures()));
    mIds.clear();
    mFrameTime = AR::Common::UNINIT_TIMESTAMP;
}

void SliceFeatureManager::setupIds() {
    mIds.clear();
    for (uint32_t i = 0; i < mSliceFeatures.size(); ++i) mIds.insert(mSliceFeatures[i].getId());
}

// Replaces the whole list with the published block and returns how many points were kept. When
// nothing is published the list ends up empty rather than keeping the old points.
uint32_t SliceFeatureManager::takeOverMapPoints(const SLAMMapperData& data) {
    mSelected.clear();
    for (uint32_t c = 0; c < mCandidates.size(); ++c) mCandidates[c].clear();
    mSliceFeatures.clear();
    const uint32_t numCameras = mCameras ? mCameras->size() : 1;
    if (data.mapPointsDataOffset != SLAMMapperData::NONE_PUBLISHED) {
        // A block that claims more than its half, or a half beyond the list,
        // is cut to what the list holds.
        const uint32_t first = uint32_t(data.mapPointsDataOffset);
        // The smallest of claimed size, half size and configured maximum wins. With first = 500, a
        // claim of 700, a half of 500 and a maximum of 300, end is 800.
        const uint32_t end =
            first + std::min(data.mapPointsDataSize, std::min(SLAMMapperData::MAP_POINT_HALF,
                                                              uint32_t(maxSliceFeatures())));
        for (uint32_t i = first; i < end && i < data.mapPointsData.size(); ++i) {
            SliceFeature f;
            // A point whose init fails is dropped and not replaced by a later one, since the limit
            // counts points read, not points kept.
            if (f.init(numCameras, data.mapPointsData[i])) mSliceFeatures.push_back(f);
        }
    }
    setupIds();
    return mSliceFeatures.size();
}

// Handles the one camera named by frameId, so a frame with several cameras needs one call for
// each. Features are shared out among workers, and each gets a pixel and visibility for that
// camera.
void SliceFeatureManager::predictFeatureLocations(const SE3Pose& pose, const FrameId& frameId, KPI::Stats& stats) {
    mStepTiming.beginSection(true);
    const int camIdx = frameId.getCamIdx();
    if (!mParams || !mCameras || camIdx < 0 || uint32_t(camIdx) >= mCameras->size()) {
        AR_ASSERT(mCameras != nullptr && camIdx >= 0 && uint32_t(camIdx) < mCameras->size());
        mStepTiming.endSection();
        return;
    }
    const uint32_t cam = uint32_t(camIdx);
    // isFromNewKeyframe measures keyframe age against this time, so selection depends on the
    // latest prediction call.
    mFrameTime = frameId.getTimestamp();
    const FullCamera& camera = (*mCameras)[cam];
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const SE3Pose worldInCam = camera.getWorldInCamLocal(pose);
    const M3x3 R(worldInCam.rotation());
    const V3& t = worldInCam.translation();
    const float width = intrinsics.imageSize.getItem(0), height = intrinsics.imageSize.getItem(1);
    const float fx = intrinsics.focalLength.getItem(0), fy = intrinsics.focalLength.getItem(1);
    const float cx = intrinsics.principalPoint.getItem(0), cy = intrinsics.principalPoint.getItem(1);
    const float maxDistance = mParams->SliceMappingCfg.Management.maxDistance;
    const uint32_t count = mSliceFeatures.size();
    const V2 outside(-1.0f, -1.0f);

    // The shared counter hands each index to exactly one worker, so no two workers write the same
    // feature and no lock is needed. Relaxed order is enough for that, as only the uniqueness of
    // the number matters. With 10 features, a worker that draws 10 or more stops.
    std::atomic<uint32_t> next(0);
    std::atomic<int> inView(0);
    const auto job = [&](int) {
        for (;;) {
            const uint32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            SliceFeature& f = mSliceFeatures[i];
            if (cam >= f.getTracks().size()) continue;
            if (!f.has3Dlocation()) AR::Common::logError("has3Dlocation()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            const V3 c = R * f.get3Dlocation() + t;
            const float z = c.getItem(2);
            AR::CV::SafeCamera<float>::Vec2 distorted;
            // The depth tests come first and short-circuit, so the divisions by z run only for
            // points farther than kMinDepth. A NaN depth fails the comparisons and counts as not
            // ahead.
            const bool ahead = z < maxDistance && z > kMinDepth &&
                               intrinsics.tryDistort(AR::CV::SafeCamera<float>::Vec2(c.getItem(0) / z, c.getItem(1) / z),
                                                     distorted);
            if (!ahead) {
                // A feature that cannot be projected is still handed the new frame, with a pixel
                // off the image and visible set to false, instead of being skipped.
                f.prepareTrackingNewFrame(frameId, outside, false);
                continue;
            }
            // The distorted point is in normalised coordinates and becomes a pixel here: with fx
            // 500 and cx 320, x = 0.1 lands at 370. The upper image bounds are exclusive, so u =
            // 640 is outside a 640 pixel wide image.
            const V2 pixel(fx * distorted.getItem(0) + cx, fy * distorted.getItem(1) + cy);
            const float u = pixel.getItem(0), v = pixel.getItem(1);
            const bool visible = u >= 0.0f && u < width && v >= 0.0f && v < height;
            f.prepareTrackingNewFrame(frameId, pixel, visible);
            if (!visible) continue;
            f.getTracks()[cam].setDepthEstimate(
                DepthEst(z, std::numeric_limits<float>::infinity(), DepthEst::PREDICTED, frameId));
            inView.fetch_add(1, std::memory_order_relaxed);
        }
    };
    if (count > 0) {
        AR::Common::WorkerPoolPool::Scoped workers = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        // The job refers to locals of this method and inView is read straight afterwards, so this
        // relies on the dispatch returning only once the workers are done.
        workers->realDispatch(job, AR::Common::WorkerPoolMultithreadMode(1), mNumWorkers);
    }
    // The count is overwritten by each call, whereas the time below adds up over calls with the
    // same stats.
    stats.mapFeaturesInFrustrum = inView.load();
    stats.predictMapFeatureLocations += mStepTiming.getDurationMilliseconds(true);
    mStepTiming.endSection();
}

// Appends to out without clearing it. mWorkingIds must have been filled by fillKnownIds
// beforehand, otherwise features the filter already holds would be offered again.
void SliceFeatureManager::collectCandidates(uint32_t camera, FeatureBasePtrVector& out) const {
    if (!mCameras || camera >= mCameras->size()) return;
    const AR::CV::SafeCamera<float>::Vec2& size = (*mCameras)[camera].getIntrinsics().imageSize;
    const float right = size.getItem(0) - float(BORDER), bottom = size.getItem(1) - float(BORDER);
    for (uint32_t i = 0; i < mSliceFeatures.size(); ++i) {
        const SliceFeature& f = mSliceFeatures[i];
        if (!predictedInView(f, camera)) continue;
        const V2& p = predictedPixel(f, camera);
        const float x = p.getItem(0), y = p.getItem(1);
        // Stricter than the visibility flag: a pixel may be in the image yet too close to its
        // edge. Writing the test as a negated range also turns away NaN coordinates.
        if (!(x >= float(BORDER) && x < right && y >= float(BORDER) && y < bottom)) continue;
        if (mWorkingIds.find(f.getId()) != mWorkingIds.end()) continue;
        if (isFromNewKeyframe(f)) continue;
        out.push_back(const_cast<SliceFeature*>(&f));
    }
}

// Only the first observation's time counts. Without observations or before any prediction, the
// feature is treated as not new and stays eligible.
bool SliceFeatureManager::isFromNewKeyframe(const FeatureBase& f) const {
    if (f.getObservations().empty() || mFrameTime == AR::Common::UNINIT_TIMESTAMP) return false;
    // A keyframe without an image time (all bits set), or one of a map made
    // on another clock that lies ahead, is not new.
    const uint64_t made = f.getObservations()[0].frameId.getTimestamp().getAsNanoSeconds();
    const uint64_t now = mFrameTime.getAsNanoSeconds();
    // The times are unsigned, so the order is tested before subtracting. For a stamp with all bits
    // set the difference would wrap to now + 1, which looks recent while the clock is still near
    // zero. An age of exactly MIN_KEYFRAME_AGE_NS is old enough.
    return made <= now && now - made < MIN_KEYFRAME_AGE_NS;
}

void SliceFeatureManager::fillKnownIds(const InStateFeatureVector& inStateFeatures,
                                       const OutStateFeaturePtrVector& outStateFeatures) {
    mWorkingIds.clear();
    for (uint32_t i = 0; i < inStateFeatures.size(); ++i) mWorkingIds.insert(inStateFeatures[i].getId());
    for (uint32_t i = 0; i < outStateFeatures.size(); ++i)
        if (outStateFeatures[i]) mWorkingIds.insert(outStateFeatures[i]->getId());
}

// Closes the section that the select methods open on mSelectTiming, so every return after that
// opening has to go through here. It runs once mSelected is final, or features that were cut would
// be counted as tried.
void SliceFeatureManager::countTries(KPI::Stats& stats) {
    checkSelectedForTracking(mSelected);
    stats.selectMapFeatures = mSelectTiming.getDurationMilliseconds(true);
    mSelectTiming.endSection();
}

// Returns a reference to mSelected, which the next selection, takeover or reset changes. If the
// distinct candidates fit the limit they are all taken; otherwise the list is either cut short or
// thinned by the selectors.
FeatureBasePtrVector& SliceFeatureManager::selectFeaturesToTrack(const InStateFeatureVector& inStateFeatures,
                                                                 const OutStateFeaturePtrVector& outStateFeatures,
                                                                 int limit, const ImgPyramids& frames,
                                                                 const TaskPerCameraVector& tasks, KPI::Stats& stats) {
    mSelected.clear();
    if (mSliceFeatures.empty() || !mParams) return mSelected;
    mSelectTiming.beginSection(true);
    const uint32_t numPyramids = std::min(frames.numImgPyramids(), MAX_CAMERAS);
    mCandidates.resize(numPyramids);
    fillKnownIds(inStateFeatures, outStateFeatures);
    uint32_t cameras[MAX_CAMERAS] = {kNone, kNone};
    for (uint32_t k = 0; k < numPyramids; ++k) {
        mCandidates[k].clear();
        cameras[k] = cameraOfTask(frames, tasks, k);
        if (cameras[k] != kNone) collectCandidates(cameras[k], mCandidates[k]);
    }
    // insert reports whether the id is new, so a point seen by two cameras is taken once, from the
    // earlier pyramid. Afterwards mWorkingIds also holds the ids of all candidates, which the
    // sampling loop below uses.
    for (uint32_t k = 0; k < numPyramids; ++k)
        for (uint32_t i = 0; i < mCandidates[k].size(); ++i)
            if (mWorkingIds.insert(mCandidates[k][i]->getId()).second) mSelected.push_back(mCandidates[k][i]);

    const uint32_t maxCount = uint32_t(std::max(limit, 0));
    if (mSelected.size() <= maxCount) {
        countTries(stats);
        return mSelected;
    }
    if (!mParams->SliceMappingCfg.Management.enabled) {
        // The cut favours earlier pyramids. With 30 candidates from pyramid 0, 20 new ones from
        // pyramid 1 and a limit of 40, all 30 and the first 10 of the others remain.
        mSelected.resize(maxCount);
        countTries(stats);
        return mSelected;
    }

    float addMs = 0.0f, selectMs = 0.0f;
    mStepTiming.beginSection(true);
    for (uint32_t k = 0; k < mSelectors.size(); ++k) mSelectors[k].reset();
    for (uint32_t k = 0; k < numPyramids; ++k) {
        const uint32_t cam = cameras[k];
        if (cam == kNone || cam >= mSelectors.size()) continue;
        Selector& selector = mSelectors[cam];
        // Features of the filter state enter without a pointer: they occupy their place in the
        // image but offer nothing to select.
        for (uint32_t i = 0; i < inStateFeatures.size(); ++i)
            if (predictedInView(inStateFeatures[i], cam))
                selector.addSample(nullptr, predictedPixel(inStateFeatures[i], cam), true);
        // What an earlier camera offers already fills this camera's bins.
        for (uint32_t j = 0; j < k; ++j) {
            if (cameras[j] == kNone) continue;
            for (uint32_t i = 0; i < mCandidates[j].size(); ++i) {
                const FeatureBase* f = mCandidates[j][i];
                if (cam < f->getTracks().size()) selector.addSample(nullptr, predictedPixel(*f, cam), true);
            }
        }
        for (uint32_t i = 0; i < mCandidates[k].size(); ++i) {
            FeatureBase* f = mCandidates[k][i];
            AR::Common::FlatSet<int>::const_iterator it = mWorkingIds.find(f->getId());
            if (it == mWorkingIds.end()) continue;
            // Erasing the id makes the first camera to reach a point its sole provider. If id 7 is
            // in pyramids 0 and 1, pyramid 0 finds and erases it, and pyramid 1 no longer finds it
            // and skips it. The later merge relies on this, as it does not look for duplicates.
            mWorkingIds.erase(it);
            selector.addSample(f, predictedPixel(*f, cam), false);
        }
    }
    addMs = mStepTiming.getDurationMilliseconds(true);
    mStepTiming.beginSection(true);
    // A separate loop is needed because select writes into mCandidates, while the sampling loop
    // above still reads the raw candidates of earlier pyramids. Each camera may use the full
    // limit; the merge enforces the total.
    for (uint32_t k = 0; k < numPyramids; ++k) {
        const uint32_t cam = cameras[k];
        if (cam == kNone || cam >= mSelectors.size()) continue;
        mSelectors[cam].select(limit, mCandidates[k]);
    }
    selectMs = mStepTiming.getDurationMilliseconds(true);
    mStepTiming.beginSection(true);
    for (uint32_t k = 0; k < numPyramids; ++k)
        if (cameras[k] == kNone) mCandidates[k].clear();
    selectFeaturesFromCandidates(mCandidates, limit, mSelected);
    const float mergeMs = mStepTiming.getDurationMilliseconds(true);
    mStepTiming.endSection();
    countTries(stats);
    AR_LOG_VERBOSE("select slice features timing,%.4f,%.4f,%.4f, selected, %zu ,%d, %zu", double(addMs),
                   double(selectMs), double(mergeMs), size_t(mSelected.size()), limit, size_t(mSliceFeatures.size()));
    return mSelected;
}

// Variant that looks at pyramid 0 alone and ignores the tasks, so trackInState has no influence
// here.
FeatureBasePtrVector& SliceFeatureManager::selectFeaturesToTrackOld(const InStateFeatureVector& inStateFeatures,
                                                                    const OutStateFeaturePtrVector& outStateFeatures,
                                                                    int limit, const ImgPyramids& frames,
                                                                    const TaskPerCameraVector&, KPI::Stats& stats) {
    mSelected.clear();
    if (mSliceFeatures.empty() || !mParams) return mSelected;
    mSelectTiming.beginSection(true);
    if (!frames.isAvailable(0)) AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const int c = frames.isAvailable(0) ? frames.getImgPyramid(0).getCameraIdx() : -1;
    if (c < 0) {
        // Nothing was selected, but the timing section is open and must still be closed.
        countTries(stats);
        return mSelected;
    }
    const uint32_t cam = uint32_t(c);
    fillKnownIds(inStateFeatures, outStateFeatures);
    // The member's list keeps its capacity from frame to frame: no allocation per frame.
    if (mCandidates.empty()) mCandidates.resize(1);
    FeatureBasePtrVector& candidates = mCandidates[0];
    candidates.clear();
    collectCandidates(cam, candidates);
    for (uint32_t i = 0; i < candidates.size(); ++i)
        if (mWorkingIds.insert(candidates[i]->getId()).second) mSelected.push_back(candidates[i]);

    const uint32_t maxCount = uint32_t(std::max(limit, 0));
    if (mSelected.size() > maxCount) {
        // A camera without a selector takes the plain cut below, just as when management is
        // disabled.
        if (mParams->SliceMappingCfg.Management.enabled && cam < mSelectors.size()) {
            mStepTiming.beginSection(true);
            Selector& selector = mSelectors[cam];
            selector.reset();
            for (uint32_t i = 0; i < inStateFeatures.size(); ++i)
                if (predictedInView(inStateFeatures[i], cam))
                    selector.addSample(nullptr, predictedPixel(inStateFeatures[i], cam), true);
            for (uint32_t i = 0; i < mSelected.size(); ++i)
                selector.addSample(mSelected[i], predictedPixel(*mSelected[i], cam), false);
            const float addMs = mStepTiming.getDurationMilliseconds(true);
            mStepTiming.beginSection(true);
            selector.select(limit, mSelected);
            const float selectMs = mStepTiming.getDurationMilliseconds(true);
            mStepTiming.endSection();
            AR_LOG_VERBOSE("select slice features old timing,%.4f,%.4f, selected, %zu ,%d, %zu", double(addMs),
                           double(selectMs), size_t(mSelected.size()), limit, size_t(mSliceFeatures.size()));
        } else {
            mSelected.resize(maxCount);
        }
    }
    countTries(stats);
    return mSelected;
}

// Merges the lists in turn so that no camera uses up the limit alone. With lists of 3 and 1 and a
// limit of 3, the result is the first of each, then the second of the first list.
void SliceFeatureManager::selectFeaturesFromCandidates(
    const AR::Common::SmallVector<FeatureBasePtrVector, MAX_CAMERAS>& candidates, int limit,
    FeatureBasePtrVector& out) {
    uint32_t total = 0;
    for (uint32_t k = 0; k < candidates.size(); ++k) total += candidates[k].size();
    // Capping by the total guarantees that the loop below ends. With no lists at all n is 0, so
    // the modulo by candidates.size() is never reached.
    const uint32_t n = std::min(total, uint32_t(std::max(limit, 0)));
    out.clear();
    out.reserve(n);
    uint32_t next[MAX_CAMERAS] = {0, 0};
    for (uint32_t k = 0; out.size() < n; k = (k + 1) % candidates.size())
        if (next[k] < candidates[k].size()) out.push_back(candidates[k][next[k]++]);
}

// Despite its name it tests nothing: it raises the try counter of each entry. The cast holds
// because the select methods put only elements of mSliceFeatures into mSelected.
void SliceFeatureManager::checkSelectedForTracking(const FeatureBasePtrVector& selected) {
    for (uint32_t i = 0; i < selected.size(); ++i) ++static_cast<SliceFeature*>(selected[i])->mNumSelected;
}

void SliceFeatureManager::noMeasReset(int camera) {
    if (camera >= 0 && uint32_t(camera) < mMeasurements.size()) mMeasurements[uint32_t(camera)].noMeasReset();
}

int SliceFeatureManager::countTracked(const FrameId& frameId) const {
    int n = 0;
    for (uint32_t i = 0; i < mSelected.size(); ++i) n += isTrackedIn(*mSelected[i], frameId) ? 1 : 0;
    return n;
}

// A feature tracked in several cameras counts once, so the result never exceeds the number
// selected.
int SliceFeatureManager::countTracked(const ImgPyramids& frames) const {
    AR_ASSERT(frames.numImgPyramids() > 0);
    int n = 0;
    for (uint32_t i = 0; i < mSelected.size(); ++i) n += isTrackedInAnyCamera(*mSelected[i], frames) ? 1 : 0;
    return n;
}

// Returns null for an unknown camera or before init has supplied cameras and state manager.
// Otherwise the pointer refers to an entry of mMeasurements: the manager keeps ownership, and a
// later init invalidates it. Each camera's measurement is set up from the same mSelected list, so
// selection has to come first.
FeatureMeasurement* SliceFeatureManager::setupMeasurementForCamera(int camera, const V3& gyro) {
    if (camera < 0 || uint32_t(camera) >= mMeasurements.size() || !mCameras || !mStateManager) return nullptr;
    FeatureMeasurement& m = mMeasurements[uint32_t(camera)];
    m.setup(mSelected, mStateManager->getState(), (*mCameras)[uint32_t(camera)], gyro, mParams);
    return &m;
}

}  // namespace VIO
