/*
 * Projects a list of 3D map features into the cameras, picks a limited number of them, tracks
 * those and has new ones spawned. After init(), a frame runs through predictFeatureLocations() for
 * a camera, selectMapFeaturesToTrack() and trackWithMapFeatures(). Selection relies on the
 * predicted pixels, and tracking works on the selection left in mSelected. The selected and
 * candidate lists hold pointers into mSliceFeatures, so they must be rebuilt by a new selection
 * once that vector has been cleared or has grown.
 */
#include "VIO/featuremanagers/FeatureManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "AR/Common/ArrayView.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/NumpyDumpImpl.h"
#include "AR/Common/PoolOfWorkerPool.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

const int kWorkers = 4;
// Lower depth bound for a projection; it also keeps the division by depth away from zero.
const float kMinVisibleDepth = 0.01f;
const char* const kDumpFileName = "InstateMapFeat.npy";
const char* kDumpColumns[] = {"time", "IsSlice", "Id", "Predictedloc", "Measuredloc"};
// Marks "no pixel" both for features without a projection and for missing measurements in the
// dump.
const V2 kNoPixel(-1.0f, -1.0f);

// The types follow the order of kDumpColumns: time, slice flag, id, predicted pixel, measured
// pixel. A change to one needs the same change in the other.
typedef AR::Common::NumpyDumpImpl<int64_t, int32_t, int32_t, V2, V2> MapFeatureDump;

// One dump per process. It is made at the first feature manager's start-up
// rather than at load, so the file lands in the folder the process works in
// by then and not wherever it was started.
MapFeatureDump& mapFeatureDump() {
    // The length 5 must match the number of names in kDumpColumns.
    static MapFeatureDump dump(AR::Common::ArrayView<const char*>(kDumpColumns, 5), kDumpFileName);
    return dump;
}

// Logs and returns, so the caller has to bring the value back into range itself.
void reportAssertion(const char* condition, const char* function, int line) {
    AR::Common::logError(condition, __FILE__, function, line);
}

}  // namespace

FeatureManager::FeatureManager()
    : mParams(nullptr),
      mStateManager(nullptr),
      mCameras(nullptr),
      mKeypointDetector(nullptr),
      mNextFeatureId(0),
      mSelectedIds(256),
      mFirstMFUniqueID(0) {}

FeatureManager::~FeatureManager() {
    // Covers the features still in the list at destruction; those dropped earlier by reset() are
    // not logged here.
    for (const SliceFeature& f : mSliceFeatures)
        AR_LOG_INFO("map feature,%d,,tried,%zu,tracked,%zu", f.getId(), size_t(f.mNumSelected),
                    size_t(f.mNumSuccessfulMeasurements));
    AR_LOG_INFO("number of map features: %zu", size_t(mSliceFeatures.size()));
}

void FeatureManager::init(const SensorFusionParameters* params, const FullStereoCameraCalibration* cameras,
                          StateManager* stateManager, KeypointDetector* detector) {
    // The first call creates the dump object, so its creation is tied to this point and not to the
    // first dumped frame.
    mapFeatureDump();
    // The parameters and the calibration are read through these pointers on later frames, so both
    // must outlive the use of this manager.
    mParams = params;
    mCameras = cameras;
    mStateManager = stateManager;
    mKeypointDetector = detector;
    mNextFeatureId = 0;

    uint32_t numCameras = cameras->size();
    // Later code handles at most two cameras, so a larger rig is reported and cut to the first
    // two.
    if (numCameras > 2) {
        reportAssertion("new_size<=MAX_SIZE", __PRETTY_FUNCTION__, __LINE__);
        numCameras = 2;
    }
    mSelectors.resize(numCameras);
    for (uint32_t c = 0; c < numCameras; ++c) {
        const IntrinsicCamera& intrinsics = (*cameras)[c].getIntrinsics();
        mSelectors[c].init(int(intrinsics.imageSize.getItem(0)), int(intrinsics.imageSize.getItem(1)));
    }

    mTracker.reset(new FeatureTracker(*cameras));
    mTracker->setup(params);
    mTracker->trackerName = AR::Common::String("IS");
    mStereo.init(params);
    // Comes after mParams is set, because reset() takes the size to reserve from it.
    reset();
}

void FeatureManager::reset() {
    mSliceFeatures.clear();
    const int maxMapFeatures = mParams ? mParams->SliceMappingCfg.maxMapFeatures : 0;
    // Reserving the configured maximum up front lets the list grow to that size without moving its
    // elements, which other lists point to. A zero or negative maximum, or absent parameters,
    // reserves nothing.
    if (maxMapFeatures > 0 && uint32_t(maxMapFeatures) > mSliceFeatures.capacity())
        mSliceFeatures.reserve(uint32_t(maxMapFeatures));
}

void FeatureManager::setupIds() {
    // Rebuilt from nothing, so ids of features that have left the list disappear from the set.
    mSliceFeatureIds.clear();
    for (const SliceFeature& f : mSliceFeatures) mSliceFeatureIds.insert(f.getId());
}

// Transforms each feature's 3D position into the camera of frameId, divides by depth, applies the
// lens distortion and scales to pixels. With fx = 500 and cx = 320, a distorted x of 0.1 lands at
// pixel 370. Workers share the list through an atomic counter. It has to run separately for each
// camera that selection will use.
void FeatureManager::predictFeatureLocations(const SE3Pose& cameraPose, const FrameId& frameId, KPI::Stats& stats) {
    mPredictTiming.beginSection(true);
    const FullCamera& camera = (*mCameras)[uint32_t(frameId.getCamIdx())];
    const SE3Pose T = camera.getWorldInCamLocal(cameraPose);
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const float fx = intrinsics.focalLength.getItem(0);
    const float fy = intrinsics.focalLength.getItem(1);
    const float cx = intrinsics.principalPoint.getItem(0);
    const float cy = intrinsics.principalPoint.getItem(1);
    const float width = intrinsics.imageSize.getItem(0);
    const float height = intrinsics.imageSize.getItem(1);
    const float maxDistance = mParams->SliceMappingCfg.Management.maxDistance;
    const uint32_t count = mSliceFeatures.size();

    std::atomic<uint32_t> next(0);
    std::atomic<int> inView(0);
    const auto job = [&](int) {
        for (;;) {
            // fetch_add hands out each index once, so a feature is written by a single worker and
            // needs no lock. With count = 5 the indices 0 to 4 are processed, and a worker that
            // draws 5 or more stops. Relaxed order is enough because the counter carries no other
            // data.
            const uint32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            SliceFeature& f = mSliceFeatures[i];
            if (!f.has3Dlocation()) reportAssertion("has3Dlocation()", __PRETTY_FUNCTION__, __LINE__);
            const V3 p = T.rotation() * f.get3Dlocation() + T.translation();
            const float z = p.getItem(2);
            V2 pixel = kNoPixel;
            bool visible = false;
            V2 distorted;
            // The depth test comes first, so the division is evaluated only for depths above the
            // lower bound. If depth or distortion fails, the pixel stays (-1, -1). A point that
            // projects outside the image keeps its computed pixel but is not visible.
            if (z < maxDistance && z > kMinVisibleDepth &&
                intrinsics.tryDistort(V2(p.getItem(0) / z, p.getItem(1) / z), distorted)) {
                pixel = V2(fx * distorted.getItem(0) + cx, fy * distorted.getItem(1) + cy);
                const float px = pixel.getItem(0), py = pixel.getItem(1);
                visible = px >= 0.0f && px < width && py >= 0.0f && py < height;
            }
            // Runs for hidden features too, so they also receive this frame's prediction and
            // visibility.
            f.prepareTrackingNewFrame(frameId, pixel, visible);
            if (visible) {
                f.setDepthEstimate(DepthEst(z, std::numeric_limits<float>::infinity(), DepthEst::PREDICTED, frameId));
                inView.fetch_add(1, std::memory_order_relaxed);
            }
        }
    };
    if (count > 0) {
        // The job captures locals by reference and the count is read right after, so this relies
        // on realDispatch() returning only when the workers have finished.
        AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        pool->realDispatch(job, 1, kWorkers);
    }
    // The count is assigned while the time below is added up: after calls for two cameras the
    // stats hold the second camera's count and the sum of both times.
    stats.mapFeaturesInFrustrum = inView.load();
    mPredictTiming.endSection();
    stats.predictMapFeatureLocations += mPredictTiming.getDurationMilliseconds(false);
}

void FeatureManager::countTried(const FeatureBasePtrVector& features) {
    // The cast is unchecked, so the list may hold nothing but SliceFeature objects.
    for (FeatureBase* f : features) ++static_cast<SliceFeature*>(f)->mNumSelected;
}

// Adds one to the selection count of the given features and does nothing else.
// selectMapFeaturesToTrack() counts its own result already, so passing that result here would
// count it twice.
void FeatureManager::checkSelectedForTracking(const FeatureBasePtrVector& features) { countTried(features); }

// Collects the visible features of each participating camera, sorts them by bundle adjustment
// count and merges them without duplicates. If the merged list fits maxFeatures it is used whole.
// Otherwise it is either cut off or, with management enabled, replaced by a choice made through
// the per-camera selectors. On each path that yields features, countTried() runs exactly once.
void FeatureManager::selectMapFeaturesToTrack(int maxFeatures, const ImgPyramids& pyramids,
                                              const AR::Common::Vector<TaskPerCamera>& tasks) {
    mSelected.clear();
    uint32_t numPyramids = pyramids.numImgPyramids();
    if (numPyramids > 2) {
        reportAssertion("new_size<=MAX_SIZE", __PRETTY_FUNCTION__, __LINE__);
        numPyramids = 2;
    }
    mCandidates.resize(numPyramids);
    if (mSliceFeatures.size() == 0) return;
    // Room for every slice feature, taken the size of the features' own block
    // (reserved at reset): a list that follows a growing map one feature at a
    // time would take a new block each frame.
    const uint32_t room = std::max(mSliceFeatures.size(), mSliceFeatures.capacity());
    if (mSelected.capacity() < mSliceFeatures.size()) mSelected.reserve(room);
    for (FeatureBasePtrVector& list : mCandidates) {
        if (list.capacity() < mSliceFeatures.size()) list.reserve(room);
    }
    mSelectedIds.clear();

    // A camera takes part when its task asks for tracking in it.
    const auto selects = [&](uint32_t c) { return c < tasks.size() && tasks[c].trackInState != 0; };

    for (uint32_t c = 0; c < numPyramids; ++c) {
        FeatureBasePtrVector& list = mCandidates[c];
        // Cleared even for a camera that takes no part, because the final merge reads the lists of
        // both cameras and would otherwise meet pointers from an earlier frame.
        list.clear();
        if (!selects(c)) continue;
        const IntrinsicCamera& intrinsics = (*mCameras)[c].getIntrinsics();
        const float width = intrinsics.imageSize.getItem(0);
        const float height = intrinsics.imageSize.getItem(1);
        const float margin = float(CANDIDATE_MARGIN);
        for (SliceFeature& f : mSliceFeatures) {
            const FeatureBase::TrackInOneCamera& track = f.getTracks()[c];
            if (!track.isInView()) continue;
            const V2& p = track.getCurrentPredictedLocationPix();
            const float px = p.getItem(0), py = p.getItem(1);
            // The margin is inclusive at the low side and exclusive at the high side: with a
            // margin of 10 and width 640, px from 10 to just under 630 passes.
            if (px >= margin && px < width - margin && py >= margin && py < height - margin) list.push_back(&f);
        }
        // Well-observed map points first; the tracker's own (-1) come last.
        // Equal counts keep the features' order (their places in the one
        // feature list), as a stable sort would, without its scratch.
        std::sort(list.begin(), list.end(), [](FeatureBase* a, FeatureBase* b) {
            // Counts of 7, -1 and 3 sort to 7, 3, -1.
            const int32_t na = static_cast<SliceFeature*>(a)->mNumBundleAdjustedObservations;
            const int32_t nb = static_cast<SliceFeature*>(b)->mNumBundleAdjustedObservations;
            return na != nb ? na > nb : std::less<FeatureBase*>()(a, b);
        });
    }

    // insert() reports true only for a new id, so a feature seen by both cameras is taken once, at
    // its place in camera 0's list. Features seen by camera 1 alone follow after all of camera
    // 0's.
    for (uint32_t c = 0; c < numPyramids; ++c) {
        if (!selects(c)) continue;
        for (FeatureBase* f : mCandidates[c])
            if (mSelectedIds.insert(f->getId()).second) mSelected.push_back(f);
    }

    // The clamp to zero keeps a negative limit from turning into a huge unsigned number.
    if (mSelected.size() <= uint32_t(std::max(maxFeatures, 0))) {
        countTried(mSelected);
        return;
    }
    if (!mParams->SliceMappingCfg.Management.enabled) {
        // Cuts from the end, so features seen by camera 1 alone go first: with a limit of 100 and
        // 120 candidates in camera 0, none of them remain.
        mSelected.resize(uint32_t(std::max(maxFeatures, 0)));
        countTried(mSelected);
        return;
    }

    float binTime = 0.0f, selectTime = 0.0f;
    for (Selector& s : mSelectors) s.reset();
    for (uint32_t c = 0; c < numPyramids && c < mSelectors.size(); ++c) {
        FeatureBasePtrVector& list = mCandidates[c];
        if (!selects(c) || list.size() == 0) continue;
        mTiming.beginSection(true);
        Selector& selector = mSelectors[c];
        for (FeatureBase* f : list) selector.addSample(f, f->getTracks()[c].getCurrentPredictedLocationPix(), false);
        mTiming.endSection();
        binTime += mTiming.getDurationMilliseconds(false);
        mTiming.beginSection(true);
        // The samples' own list is passed in, and the merge below takes what select() leaves
        // there.
        selector.select(maxFeatures, list);
        mTiming.endSection();
        selectTime += mTiming.getDurationMilliseconds(false);
    }

    mTiming.beginSection(true);
    // Overwrites the merged list built above with the selectors' choice.
    selectFeaturesFromCandidates(mCandidates, maxFeatures, mSelected);
    mTiming.endSection();
    AR_LOG_VERBOSE("select slice features timing,%.4f,%.4f,%.4f, selected, %zu ,%d, %zu", double(binTime),
                   double(selectTime), double(mTiming.getDurationMilliseconds(false)), size_t(mSelected.size()),
                   maxFeatures, size_t(mSliceFeatures.size()));
    countTried(mSelected);
}

// Takes the lists in turn, rank by rank, so both cameras contribute their front entries first. For
// lists [A, B, C] and [B, D] with a limit of 3, rank 0 gives A and B, rank 1 skips B and adds D,
// and the result is A, B, D.
void FeatureManager::selectFeaturesFromCandidates(const CandidateLists& lists, int maxFeatures,
                                                  FeatureBasePtrVector& out) {
    uint32_t total = 0;
    for (const FeatureBasePtrVector& l : lists) total += l.size();
    // The total counts shared features twice, so n can be out of reach. With the lists above and a
    // limit of 10, n is 5 but there are four distinct features; the check for a rank without
    // entries then ends the loop.
    const uint32_t n = std::min(total, uint32_t(std::max(maxFeatures, 0)));
    out.clear();
    out.reserve(n);
    // A feature picked in both cameras is taken once; the lists still run to
    // their ends before the selection stops.
    for (uint32_t k = 0; out.size() < n; ++k) {
        bool any = false;
        for (const FeatureBasePtrVector& l : lists) {
            if (k >= l.size() || out.size() >= n) continue;
            any = true;
            FeatureBase* f = l[k];
            if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
        }
        if (!any) break;
    }
}

bool FeatureManager::dumpWindowOpen(const FrameId& frameId) const {
    if (!mParams->Tracker3_5.dumpMapFeatures) return false;
    const int64_t t = int64_t(frameId.getTimestamp().getAsNanoSeconds());
    // Both ends are inclusive and are compared as nanoseconds.
    return t >= mParams->Tracker3_5.dumpStartTime && t <= mParams->Tracker3_5.dumpEndTime;
}

// Looks at features tracked in both cameras and compares the two stereo errors with the limit in
// absolute value. One error is enough to drop the track in both cameras: with a limit of 2, the
// pair (0.5, -2.0) is rejected because reaching the limit counts.
void FeatureManager::rejectStereoOutliers() {
    const float limit = float(mParams->Tracker3_5.maxStereoMapFeatureError);
    for (FeatureBase* f : mSelected) {
        FeatureBase::TrackInStereoCameras& tracks = f->getTracks();
        if (tracks.size() < 2) continue;
        if (!tracks[0].getTrackStatus(FrameId()) || !tracks[1].getTrackStatus(FrameId())) continue;
        const std::pair<float, float> e = mStereo.getStereoCorrespondenceErrorPair(*f, *mCameras);
        if (std::fabs(e.first) >= limit || std::fabs(e.second) >= limit) {
            for (uint32_t c = 0; c < 2; ++c) {
                tracks[c].setTrackStatus(false);
                tracks[c].setOutlier(true);
            }
            AR_LOG_VERBOSE("IS feat %d is marked untracked - error, %.2f, %.2f", f->getId(), double(e.first),
                           double(e.second));
        }
    }
}

void FeatureManager::trackWithMapFeatures(const SE3Pose& cameraPose, const ImgPyramids& pyramids, float dt,
                                          KPI::Stats& stats) {
    // With an empty selection the stats keep their former values.
    if (mSelected.size() == 0) return;
    FeatureBasePtrSmallVector trackingList;
    for (FeatureBase* f : mSelected) {
        // The tracker's list has a fixed capacity, so the surplus is reported and left out of the
        // tracking call.
        if (trackingList.size() >= MAX_TRACKED) {
            reportAssertion("current_size<MAX_SIZE", __PRETTY_FUNCTION__, __LINE__);
            break;
        }
        trackingList.push_back(f);
    }

    const FrameId frameId(pyramids.getTimestamp(), 0);
    const bool dump = dumpWindowOpen(frameId);
    if (dump) {
        // Copied before track() runs, so the dump shows the prediction the tracker started from.
        // Entry i belongs to mSelected[i], which must stay unchanged until the rows are written.
        mDumpPredicted.clear();
        for (FeatureBase* f : mSelected) {
            const FeatureBase::TrackInOneCamera& t = f->getTracks()[0];
            mDumpPredicted.push_back(t.isInView() ? t.getCurrentPredictedLocationPix() : kNoPixel);
        }
    }

    mTracker->track(trackingList, pyramids, cameraPose, dt);

    const uint32_t numCameras =
        mParams->Tracker3_5.trackMapFeaturesInRightCamera ? std::min(pyramids.numImgPyramids(), 2u) : 1u;
    // Comes before the counting below, so rejected features are not reported as tracked.
    if (numCameras >= 2) rejectStereoOutliers();

    for (uint32_t c = 0; c < numCameras; ++c) {
        int tracked = 0;
        for (FeatureBase* f : mSelected)
            if (c < f->getTracks().size() && f->getTracks()[c].getTrackStatus(FrameId())) ++tracked;
        const int tried = int(mSelected.size());
        if (c == 0) {
            stats.mapTriedTrackL = tried;
            stats.mapTrackedL = tracked;
        } else {
            stats.mapTriedTrackR = tried;
            stats.mapTrackedR = tracked;
        }
    }

    if (dump) {
        MapFeatureDump& out = mapFeatureDump();
        for (uint32_t i = 0; i < mSelected.size(); ++i) {
            const FeatureBase::TrackInOneCamera& t = mSelected[i]->getTracks()[0];
            // An untracked feature is written with (-1, -1) as its measured pixel.
            const V2 measured = t.getTrackStatus(FrameId()) ? t.getCurrentMeasurement().pix : kNoPixel;
            out.dump(int64_t(frameId.getTimestamp().getAsNanoSeconds()), 1, mSelected[i]->getId(), mDumpPredicted[i],
                     measured);
        }
    }
}

// Lets the detector append features to mSliceFeatures and then decides whether the frame should
// become a keyframe. Appending can move the vector's storage, so earlier pointers into it must not
// be used afterwards. The number added is the growth of the list across the detector call.
bool FeatureManager::addNewSliceFeatures(const SE3Pose& cameraPose, const ImgPyramids& pyramids, KPI::Stats& stats) {
    const size_t previousCount = mSliceFeatures.size();
    const int previousId = mNextFeatureId;
    mKeypointDetector->detectKeypointsAndSpawnNewSliceFeatures(mParams, *mCameras, mStereo, cameraPose, mSliceFeatures,
                                                               mNextFeatureId, pyramids, stats);
    const int added = int(mSliceFeatures.size() - previousCount);
    stats.osFeatAdded = added;
    stats.osFeatAddedWithStereo = added;
    stats.stateFeaturesAdded = added;
    // Stays as it was when the detector used up no id.
    if (mNextFeatureId > previousId) mFirstMFUniqueID = previousId + 2;
    AR_LOG_INFO(
        "addNewSliceFeatures:: num new features added = %d, new size of slice = %zu, previous size of "
        "slice = %zu",
        added, size_t(mSliceFeatures.size()), previousCount);
    AR_LOG_INFO("addNewSliceFeatures:: firstMFUniqueID is now = %d", mFirstMFUniqueID);
    AR_LOG_INFO("addNewSliceFeatures:: IDs that got added are %d, to %d", previousId, mNextFeatureId);

    // Counts features with the marker -1, the tracker's own, that are tracked in camera 0. Map
    // points with a real observation count are left out.
    int ownTracked = 0;
    for (const SliceFeature& f : mSliceFeatures)
        if (f.mNumBundleAdjustedObservations == -1 && f.getTracks().size() > 0 &&
            f.getTracks()[0].getTrackStatus(FrameId()))
            ++ownTracked;
    // The mapper bridge weighs it against "Map Tracked L".
    stats.osFeatTracked = ownTracked;
    // Reaching the minimum is enough: with a minimum of 20, a count of 20 gives a keyframe and 19
    // does not.
    const bool keyframe = ownTracked >= mParams->Tracker3_5.minNewTrackedForKeyframe;
    AR_LOG_INFO("addNewSliceFeatures:: adding keyframe or not %d", keyframe ? 1 : 0);
    return keyframe;
}

}  // namespace VIO
