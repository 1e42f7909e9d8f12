/*
 * Keeps a list of map features, predicts where they fall in a camera image, picks those to track
 * and drops the ones that track badly, lie too far away or face away. init() comes first, since
 * most of the work is skipped without the parameters. For one camera, predictFeatureLocations()
 * stores a pixel and an in-view flag in the feature's track, selectFeaturesToTrack() reads them to
 * fill mSelected, and setupMeasurementForCamera() passes that list on. The tries counted during
 * selection feed the score that manageMap() refreshes and addFeatures() prunes by. mSelected
 * points into mMapFeatures, so a selection has to be made anew after features were added or
 * removed.
 */
#include "VIO/featuremanagers/MapFeatureManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "AR/CV/CameraFrustum.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PoolOfWorkerPool.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/featuremanagers/DebugImageWriter.h"
#include "VIO/featuremanagers/FeatureTrackCount.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

namespace {

const float kNearDistance = 0.1f;
const int kJpegQuality = 90;

float pixelDistance(const V2& a, const V2& b) {
    const float dx = a.getItem(0) - b.getItem(0), dy = a.getItem(1) - b.getItem(1);
    return std::sqrt(dx * dx + dy * dy);
}

// Compacts the map in place, keeping the order of the features that stay.
template <class PRED>
int removeIf(MapFeatureVector& features, PRED remove) {
    // The write index never passes the read index, so a copy cannot overwrite a feature that is
    // still to be tested. With A B C D and B removed, C moves to slot 1, D to slot 2, the size
    // becomes 3 and 1 is returned.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < features.size(); ++i) {
        // The predicate runs exactly once per feature and in map order. removeBadFeatures()
        // depends on that, because its second predicate counts down as it removes.
        if (remove(features[i])) continue;
        if (kept != i) features[kept] = features[i];
        ++kept;
    }
    const int removed = int(features.size() - kept);
    features.resize(kept);
    return removed;
}

}  // namespace

MapFeatureManager::MapFeatureManager()
    : mParams(nullptr), mStateManager(nullptr), mCameras(nullptr), mNumWorkers(4) {}

MapFeatureManager::~MapFeatureManager() {
    for (uint32_t i = 0; i < mMapFeatures.size(); ++i)
        AR_LOG_INFO("map feature,%d,,tried,%zu,tracked,%zu", mMapFeatures[i].getId(), size_t(mMapFeatures[i].numTries),
                    size_t(mMapFeatures[i].numTracked));
    AR_LOG_INFO("number of map features: %zu", size_t(mMapFeatures.size()));
}

size_t MapFeatureManager::maxMapFeatures() const {
    // A negative setting counts as zero; cast directly to size_t it would turn into a huge
    // capacity. The result is also zero before init().
    return mParams ? size_t(std::max(mParams->MappingCfg.maxMapFeatures, 0)) : 0;
}

void MapFeatureManager::init(const SensorFusionParameters* params, const FullStereoCameraCalibration* cameras,
                             const StateManager* stateManager) {
    // The three pointers are kept, not the objects behind them, so those must outlive their use
    // here.
    mParams = params;
    mCameras = cameras;
    mStateManager = stateManager;
    AR_ASSERT(params != nullptr);
    AR_ASSERT(mCameras != nullptr);
    const StateManager* ref = stateManager;
    AR_ASSERT(ref != nullptr);
    mMeasurements.clear();
    // One measurement per camera, which lets noMeasReset() and setupMeasurementForCamera() index
    // the list by camera number.
    if (mCameras) mMeasurements.resize(mCameras->size());
    mScores.reserve(uint32_t(maxMapFeatures()));
    if (mParams) reset();
}

void MapFeatureManager::reset() {
    // The selection goes first because its pointers refer to the features cleared next.
    mSelected.clear();
    mMapFeatures.clear();
    mMapFeatures.reserve(uint32_t(maxMapFeatures()));
}

void MapFeatureManager::addFeatures(const InStateFeatureVector& inStateFeatures, KPI::Stats& stats) {
    // Pruning is told how many features are coming, so room is made before they are appended. With
    // management disabled nothing is pruned and the new features are simply added.
    removeBadFeatures(inStateFeatures.size(), stats);
    for (uint32_t i = 0; i < inStateFeatures.size(); ++i) mMapFeatures.push_back(MapFeature(&inStateFeatures[i]));
}

// Works in two passes: first the features with a poor score after enough tries, then, if the map
// would still exceed its maximum, as many low-scoring ones as needed to make room.
void MapFeatureManager::removeBadFeatures(size_t numToAdd, KPI::Stats& stats) {
    if (!mParams || !mParams->MappingCfg.Management.enabled || mMapFeatures.empty()) return;
    const SensorFusionParameters::ManagementParams& m = mParams->MappingCfg.Management;
    const int removed1 = removeIf(mMapFeatures, [&m](const MapFeature& f) {
        // The comparison is strict, while updateMapFeatureScores() already scores a feature at
        // exactly the minimum number of tries. Such a feature has a score but needs one more try
        // before this pass can remove it.
        return f.trackScore < m.minFeatureTrackScore && int64_t(f.numTries) > int64_t(m.minNumTrialForTrackScore);
    });
    // Signed arithmetic lets the result go negative when there is room. With 48 features left, a
    // maximum of 50 and 10 to add, the excess is 8; with 5 to add it would be 3.
    const int64_t excess = int64_t(mMapFeatures.size()) - int64_t(maxMapFeatures()) + int64_t(numToAdd);
    float threshold = m.minFeatureTrackScore;
    int removed2 = 0;
    if (excess > 0) {
        // The scores are copied because nth_element reorders its input, and the map itself must
        // keep its order.
        mScratch.clear();
        for (uint32_t i = 0; i < mMapFeatures.size(); ++i) mScratch.push_back(mMapFeatures[i].trackScore);
        // More to add than the whole map: every feature goes.
        const size_t rank = std::min(size_t(excess), size_t(mScratch.size()) - 1);
        std::nth_element(mScratch.begin(), mScratch.begin() + rank, mScratch.end());
        threshold = mScratch[uint32_t(rank)];
        int64_t toRemove = excess;
        // Several features can share the threshold score, so the countdown stops the removal at
        // the excess. With scores 0.2, 0.2, 0.2, 0.9 and an excess of 2, the threshold is 0.2,
        // three features match and the first two in map order go.
        removed2 = removeIf(mMapFeatures, [&toRemove, threshold](const MapFeature& f) {
            if (toRemove <= 0 || !(f.trackScore <= threshold)) return false;
            --toRemove;
            return true;
        });
    }
    const int total = removed1 + removed2;
    stats.mapFeaturesRemovedBad = total;
    if (total > 0)
        AR_LOG_INFO(
            "MapFeatureManager::removeBadFeatures() - removed %d features, asked, %zu, threshold score, %.4f, num map "
            "features, %zu",
            total, numToAdd, double(threshold), size_t(mMapFeatures.size()));
}

void MapFeatureManager::manageMap(const SE3Pose& pose, KPI::Stats& stats) {
    if (!mParams || !mParams->MappingCfg.Management.enabled || mMapFeatures.empty()) return;
    // Neither removal below looks at the scores; they are refreshed here so that the next
    // addFeatures() prunes by current values.
    updateMapFeatureScores();
    removeDistantFeatures(pose, stats);
    removeBackfacingFeatures(pose, stats);
}

void MapFeatureManager::updateMapFeatureScores() {
    if (!mParams) return;
    const int64_t minTries = mParams->MappingCfg.Management.minNumTrialForTrackScore;
    for (uint32_t i = 0; i < mMapFeatures.size(); ++i) {
        MapFeature& f = mMapFeatures[i];
        // The score is the share of tries that ended in tracking: 3 tracked out of 12 tries gives
        // 0.25. Below the minimum number of tries the feature keeps the score it had.
        if (int64_t(f.numTries) >= minTries) f.trackScore = float(f.numTracked) / float(f.numTries);
    }
}

void MapFeatureManager::removeDistantFeatures(const SE3Pose& pose, KPI::Stats& stats) {
    if (!mParams) return;
    const float maxDistance = mParams->MappingCfg.Management.maxDistance;
    // Comparing squared lengths spares a square root per feature. A feature at exactly the maximum
    // distance stays.
    const float maxSq = maxDistance * maxDistance;
    const V3& position = pose.translation();
    const int removed = removeIf(mMapFeatures, [&position, maxSq](const MapFeature& f) {
        const V3 d = f.get3Dlocation() - position;
        return AR::Math::dot(d, d) > maxSq;
    });
    stats.mapFeaturesRemovedFar = removed;
    if (removed > 0)
        AR_LOG_INFO("MapFeatureManager::removeDistantFeatures() - removed %d features, num map features, %zu", removed,
                    size_t(mMapFeatures.size()));
}

void MapFeatureManager::removeBackfacingFeatures(const SE3Pose& pose, KPI::Stats& stats) {
    const V3& position = pose.translation();
    const int removed = removeIf(mMapFeatures, [&position](const MapFeature& f) {
        // The vector runs from the viewpoint to the feature. A positive dot product means that the
        // stored viewing direction points the same way, less than 90 degrees off, and the feature
        // goes. For a feature straight ahead at (0, 0, 2), a direction of (0, 0, 1) removes it and
        // (0, 0, -1) keeps it.
        const V3 d = f.get3Dlocation() - position;
        const float length = std::sqrt(AR::Math::dot(d, d));
        AR_ASSERT(length>0);
        // A feature at the viewpoint itself has no direction, and the division below would yield
        // values that are not numbers. It is kept.
        if (!(length > 0.0f)) return false;
        return AR::Math::dot(d * (1.0f / length), f.viewingDirection) > 0.0f;
    });
    stats.mapFeaturesRemovedBackFace = removed;
    if (removed > 0)
        AR_LOG_INFO("MapFeatureManager::removeBackfacingFeatures() - removed %d features, num map features, %zu",
                    removed, size_t(mMapFeatures.size()));
}

void MapFeatureManager::predictFeatureLocations(const SE3Pose& pose, const FrameId& frameId, KPI::Stats& stats) {
    mTiming.beginSection(true);
    const int camIdx = frameId.getCamIdx();
    if (!mParams || !mCameras || camIdx < 0 || uint32_t(camIdx) >= mCameras->size()) {
        AR_ASSERT(mCameras != nullptr && camIdx >= 0 && uint32_t(camIdx) < mCameras->size());
        // The early return has to close the timing section opened at the top.
        mTiming.endSection();
        return;
    }
    const FullCamera& camera = (*mCameras)[uint32_t(camIdx)];
    const SE3Pose worldInCam = camera.getWorldInCamLocal(pose);
    // The frustum is tested with feature locations in the world frame, so it needs the camera's
    // pose in that frame, the inverse of the transform used for the depth.
    const SE3Pose camInWorld = worldInCam.inverse();
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    AR::CV::CameraFrustum<float> frustum;
    frustum.set(intrinsics, camInWorld, kNearDistance, mParams->MappingCfg.Management.maxDistance, false);
    const float width = intrinsics.imageSize.getItem(0), height = intrinsics.imageSize.getItem(1);
    const M3x3 R(worldInCam.rotation());
    const V3& t = worldInCam.translation();
    const M3x3 Rref(pose.rotation());
    const V3& tref = pose.translation();
    const uint32_t count = mMapFeatures.size();
    const V2 outside(-1.0f, -1.0f);

    // The shared counter hands each index to one worker, so no two workers write the same feature.
    // Relaxed order is enough, since the counter carries no other data between threads.
    std::atomic<uint32_t> next(0);
    std::atomic<int> inFrustum(0);
    // The job captures locals by reference, so they must stay alive until the workers have
    // finished.
    const auto job = [&](int) {
        for (;;) {
            const uint32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            MapFeature& f = mMapFeatures[i];
            // A feature made on a smaller rig has no track in this camera.
            if (uint32_t(camIdx) >= f.getTracks().size()) continue;
            if (!f.has3Dlocation()) AR::Common::logError("has3Dlocation()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            const V3& p = f.get3Dlocation();
            if (!frustum.isInside(p)) {
                // A feature outside the frustum is still prepared for this frame. Without that its
                // track would keep the in-view flag of an earlier frame and the selection could
                // pick it.
                f.prepareTrackingNewFrame(frameId, outside, false);
                continue;
            }
            // Counted before the projection, so the statistic can be higher than the number of
            // features in view.
            inFrustum.fetch_add(1, std::memory_order_relaxed);
            // This is the point in the frame of the camera itself; its z becomes the depth
            // estimate. The projection below starts from another frame, hence the two transforms.
            const V3 c = R * p + t;
            V2 pixel;
            // The projection takes the point in the reference camera's frame.
            const bool projected = camera.projectCameraToDevicePix(Rref * p + tref, true, pixel);
            const float u = pixel.getItem(0), v = pixel.getItem(1);
            // The upper bounds are exclusive: in an image 640 wide, u = 639.9 is in view and u =
            // 640 is not.
            const bool inView = projected && u >= 0.0f && u < width && v >= 0.0f && v < height;
            f.prepareTrackingNewFrame(frameId, pixel, inView);
            if (inView)
                f.getTracks()[uint32_t(camIdx)].setDepthEstimate(
                    DepthEst(c.getItem(2), std::numeric_limits<float>::infinity(), DepthEst::PREDICTED, frameId));
        }
    };
    if (count > 0) {
        AR::Common::WorkerPoolPool::Scoped workers = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        workers->realDispatch(job, AR::Common::WorkerPoolMultithreadMode(1), mNumWorkers);
    }
    stats.mapFeaturesInFrustrum = inFrustum.load();
    stats.predictMapFeatureLocations = mTiming.getDurationMilliseconds(true);
    mTiming.endSection();
}

// Returns a reference to mSelected, which the next call overwrites. Candidates are the features in
// view of the camera of pyramid 0; if there are more than the limit, they are thinned out to
// spread over the image.
FeatureBasePtrVector& MapFeatureManager::selectFeaturesToTrack(const InStateFeatureVector& inStateFeatures,
                                                               const OutStateFeaturePtrVector&, int maxToSelect,
                                                               const ImgPyramids& frames) {
    mSelected.clear();
    if (!frames.isAvailable(0) || !mParams) return mSelected;
    const ImgPyramid8UWithIdx& pyramid = frames.getImgPyramid(0);
    const int c = pyramid.getCameraIdx();
    if (c < 0) return mSelected;
    const uint32_t cam = uint32_t(c);
    DebugImageWriter writer(mParams->MappingCfg.writeDebugImages, pyramid, mParams->MappingCfg.debugImageFilenameFormat);
    if (writer.isEnabled())
        for (uint32_t i = 0; i < inStateFeatures.size(); ++i) {
            const V2& p = inStateFeatures[i].getTracks()[cam].getCurrentPredictedLocationPix();
            writer.drawFeatureMarker(p.getItem(0), p.getItem(1), DebugImageWriter::kInStateColour);
        }

    for (uint32_t i = 0; i < mMapFeatures.size(); ++i)
        if (cam < mMapFeatures[i].getTracks().size() && mMapFeatures[i].getTracks()[cam].isInView())
            mSelected.push_back(&mMapFeatures[i]);

    // A negative limit means that nothing is selected.
    const uint32_t limit = uint32_t(std::max(maxToSelect, 0));
    if (mSelected.size() > limit) {
        if (mParams->MappingCfg.Management.enabled) {
            mScores.clear();
            for (uint32_t i = 0; i < mSelected.size(); ++i) {
                const V2& p = mSelected[i]->getTracks()[cam].getCurrentPredictedLocationPix();
                // The summed distance to the in-state features stays the same while the selection
                // grows, so it is computed once per candidate.
                float base = 0.0f;
                for (uint32_t k = 0; k < inStateFeatures.size(); ++k)
                    base += pixelDistance(p, inStateFeatures[k].getTracks()[cam].getCurrentPredictedLocationPix());
                mScores.push_back(std::make_pair(base, static_cast<MapFeature*>(mSelected[i])));
            }
            mSelected.clear();
            // Greedy choice: each round takes the candidate with the largest summed distance to
            // the in-state features and to those already picked. With one in-state feature at (0,
            // 0) and candidates at (10, 0), (100, 0) and (0, 90), the first pick is (100, 0). Then
            // (10, 0) scores 10 + 90 = 100 and (0, 90) about 90 + 134.5, so (0, 90) follows.
            while (mSelected.size() < limit && !mScores.empty()) {
                float best = 0.0f;
                int bestIdx = -1;
                for (uint32_t i = 0; i < mScores.size(); ++i) {
                    const V2& p = mScores[i].second->getTracks()[cam].getCurrentPredictedLocationPix();
                    float score = mScores[i].first;
                    for (uint32_t k = 0; k < mSelected.size(); ++k)
                        score += pixelDistance(p, mSelected[k]->getTracks()[cam].getCurrentPredictedLocationPix());
                    if (score > best) {
                        best = score;
                        bestIdx = int(i);
                    }
                }
                if (bestIdx < 0) break;
                mSelected.push_back(mScores[uint32_t(bestIdx)].second);
                // The last entry fills the gap, which avoids shifting the rest. The order of
                // mScores does not have to be kept.
                mScores[uint32_t(bestIdx)] = mScores.back();
                mScores.pop_back();
            }
            if (writer.isEnabled()) {
                FeatureBasePtrVector rest;
                // Whatever is left in mScores was in view but not picked.
                for (uint32_t i = 0; i < mScores.size(); ++i) rest.push_back(mScores[i].second);
                writer.drawMapFeatures(c, rest, false);
            }
        } else {
            // Without management the first candidates in map order are kept.
            mSelected.resize(limit);
        }
    }
    writer.drawMapFeatures(c, mSelected, true);
    if (writer.isEnabled()) writer.write(kJpegQuality);
    // Counted after the thinning, so a feature that was in view but left out does not lose score.
    // The cast holds because mSelected was filled from mMapFeatures.
    for (uint32_t i = 0; i < mSelected.size(); ++i) ++static_cast<MapFeature*>(mSelected[i])->numTries;
    return mSelected;
}

void MapFeatureManager::checkSelectedForTracking(const FeatureBasePtrVector&, const FrameId&) {}

void MapFeatureManager::noMeasReset(int camera) {
    if (camera >= 0 && uint32_t(camera) < mMeasurements.size()) mMeasurements[uint32_t(camera)].noMeasReset();
}

int MapFeatureManager::countTracked(const FrameId& frameId) const {
    int n = 0;
    for (uint32_t i = 0; i < mMapFeatures.size(); ++i) n += isTrackedIn(mMapFeatures[i], frameId) ? 1 : 0;
    return n;
}

int MapFeatureManager::countTracked(const ImgPyramids& frames) const {
    AR_ASSERT(frames.numImgPyramids() > 0);
    int n = 0;
    // A feature counts once, however many cameras track it.
    for (uint32_t i = 0; i < mMapFeatures.size(); ++i) n += isTrackedInAnyCamera(mMapFeatures[i], frames) ? 1 : 0;
    return n;
}

// Gives null for an unknown camera or before init(). Otherwise the result points into
// mMeasurements and stays owned by the manager. It uses the current mSelected, so the selection
// for this camera has to come first.
FeatureMeasurement* MapFeatureManager::setupMeasurementForCamera(int camera, const V3& gyro) {
    if (camera < 0 || uint32_t(camera) >= mMeasurements.size() || !mCameras || !mStateManager) return nullptr;
    FeatureMeasurement& m = mMeasurements[uint32_t(camera)];
    m.setup(mSelected, mStateManager->getState(), (*mCameras)[uint32_t(camera)], gyro, mParams);
    return &m;
}

}  // namespace VIO
