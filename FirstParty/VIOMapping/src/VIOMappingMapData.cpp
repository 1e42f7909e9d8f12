// The map data the bridge hands the tracker (map points as slice features,
// anchors, the mapper's condition, the point cloud) and the statistics and
// JSON result log of each post-track.
#include "VIOMap/VIOMapping.h"

#include "SLAM/Mapper/CommandBase/MapCommandSyncWait.h"
#include "SLAM/Mapper/MapCommands/MapCommandTools.h"

#include "SLAM/trackermap/KeyframeDistance.h"
#include "SLAM/Mapper/MapCommands/PointCloudData.h"

#include "AR/Common/JsonWriter.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/VectorFunctions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace VIOMap {

namespace {

// Map points and anchors each travel through a two-half list. The post-track fills the half at the
// current offset and then stores its count. The condition call copies offset and count into the
// record, flips the offset between 0 and this constant, and sets the count back to 0. A count of 0
// therefore means the half at the current offset is free to fill, while the tracker reads the
// other one.
constexpr uint32_t MAP_POINT_HALF = VIO::SLAMMapperData::MAP_POINT_HALF;
constexpr uint32_t ANCHOR_HALF = VIO::SLAMMapperData::ANCHOR_HALF;
// Levels 0, 1 and 2 of a keyframe observation are cut out.
constexpr uint32_t OBSERVATION_LEVELS = 3;
// A patch centre at most this far from a level's left or top edge, or this
// close to its right or bottom edge, is not cut out.
constexpr int PATCH_LOW_LIMIT = 3;
// With a width of 640, x = 635 is still cut out and x = 636 is not; at the low end, 4 is the first
// coordinate accepted.
constexpr int PATCH_HIGH_MARGIN = 4;
// The patch pixels outside the image.
constexpr unsigned char PATCH_FILL = 128;
// The patches are copied as plain bytes.
static_assert(std::is_trivially_copyable<VIO::ObservationPatch>::value, "a patch is plain bytes");
// The synchronous task after which the anchors are logged.
constexpr const char* LOCAL_BUNDLE_ADJUSTMENT_TASK = "BundleAdjusterSyncTask_Local";

// The last global-bundle-adjustment revision logged, shared by every bridge.
std::atomic<uint32_t> gLastGbaRevision(0xFFFFFFFFu);

// The axis-angle magnitude, robust near 0 and pi.
float rotationAngle(const AR::Math::Matrix<float, 3, 3>& R) {
    // The trace gives the cosine, and the antisymmetric part below gives the sine times the axis.
    // Near 0 and pi the cosine is flat, so acos would lose small angles: at 0.001 rad the cosine
    // is 0.9999995, only a few float steps from 1. Within 45 degrees of either end the angle is
    // taken from the sine instead.
    const float c = 0.5f * (R.getItem(0, 0) + R.getItem(1, 1) + R.getItem(2, 2) - 1.0f);
    const float ax = 0.5f * (R.getItem(2, 1) - R.getItem(1, 2));
    const float ay = 0.5f * (R.getItem(0, 2) - R.getItem(2, 0));
    const float az = 0.5f * (R.getItem(1, 0) - R.getItem(0, 1));
    // Rounding can push the length just above 1, for which asin would return NaN.
    const float s = std::min(1.0f, std::sqrt(ax * ax + ay * ay + az * az));
    if (c > 0.7071068f) return std::asin(s);
    if (c < -0.7071068f) return 3.14159265358979f - std::asin(s);
    return std::acos(std::max(-1.0f, std::min(1.0f, c)));
}

}  // namespace

// Whoever gets a non-null map has to give it back to the map manager under the same client id. A
// null result has already been logged here, so callers just return. The running test comes first
// because the lines after it dereference both the mapper and the source map.
const SLAM::Map* VIOMapping::checkOutMap(MapClientId client) {
    if (!isRunning()) {
        logNoMap();
        return nullptr;
    }
    unsigned int revision = 0;
    const SLAM::Map* map = mapper->getMapManager()->getLatestMap(currentSourceMap->getMapId(), client, revision,
                                                                 AR::Common::TimeStamp());
    if (!map) logNoMap();
    return map;
}

const SLAM::Map* VIOMapping::getSLAMMap() { return checkOutMap(clientId); }

void VIOMapping::logNoMap() {
    // Leaving early spares the size query and the string lookup when the line would not be
    // printed.
    if (AR::Common::Logger::getInstance().getLevel() < AR::Common::Logger::LEVEL_ERROR) return;
    // This is also reached when the bridge is not running, so either pointer may be null; fixed
    // placeholders are then printed rather than anything read through them.
    if (!mapper || !currentSourceMap) {
        AR_LOG_ERROR("map is null: sourcemap %p, id %s, keyframes %d, mappoints %d", static_cast<void*>(nullptr),
                     "null", 0, 0);
        return;
    }
    SLAM::MapSize size;
    mapper->getMapManager()->getSourceMapSize(currentSourceMap->getMapId(), size);
    AR_LOG_ERROR("map is null: sourcemap %p, id %s, keyframes %d, mappoints %d", static_cast<void*>(currentSourceMap),
                 currentSourceMap->getMapId().id.getId().c_str(), int(size.numKeyframes), int(size.numMapPoints));
}

// Hands back a map checked out under clientId. With lists, the manager also receives the removals,
// the sightings and, if a pose is given, its inverse. Both lists are emptied in either case, so a
// return without lists drops what was collected. A null map leaves the lists as they are.
void VIOMapping::returnMap(const SLAM::Map*& map, const AR::Math::SE3<float>* pose, bool withLists) {
    if (!map || !mapper) return;
    stopwatch.beginSection(true);
    SLAM::Mapper::MapManager* manager = mapper->getMapManager();
    if (withLists) {
        // Kept in a local so that the pointer passed below stays valid for the whole call; without
        // a pose the manager gets null, not this default value.
        const SLAM::Pose inverse = pose ? pose->inverse() : SLAM::Pose();
        manager->returnMap(clientId, map, &mapPointRemovalList, &sightings, pose ? &inverse : nullptr, true);
    } else {
        manager->returnMap(clientId, map, nullptr, nullptr, nullptr, false);
    }
    mapPointRemovalList.clear();
    sightings.clear();
    kpi.postTrackReturnMapTime = stopwatch.getDurationMilliseconds(true);
}

// Decides whether a post-track refills the map points and the anchors. Points are refilled on a
// new revision, a large enough pose change, or if none were ever populated. Anchors depend on the
// revision alone. Each also needs its own half to be free, so one can be refilled while the other
// waits.
void VIOMapping::procPopulateMapperData(const Attr_PostTrack_In& in, const SLAM::Map& map) {
    if (!in.results) {
        AR::Common::logError("in.results", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const AR::Math::SE3<float>& pose = in.results->cameraPose;
    const uint32_t revision = map.getMapRevision();
    // The comparison is with the pose of the last population, not of the last frame, so slow
    // motion adds up until it crosses the threshold.
    const bool poseChanged = isPoseChanged(pose);
    if (revision == lastMapRevision && slicePopulated && !poseChanged) {
        AR_LOG_INFO("populateSliceFeatures skipped");
        lastMapRevision = revision;
        return;
    }
    // Pairs with the release store in retrieveMapperData, which is where the record's address
    // comes from; until that has run once this is null.
    VIO::SLAMMapperData* record = temporaries.mapperData.load(std::memory_order_acquire);
    if (!record) {
        // The tracker asks for the condition before its first post-track.
        AR::Common::logError("mapperData != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        lastMapRevision = revision;
        return;
    }
    // A half the tracker has not collected yet is left alone.
    if (numMapPointsPending.load(std::memory_order_acquire) == 0) {
        AR_LOG_INFO("populateSliceFeatures - map revision, %d, pose change, %d", revision != lastMapRevision ? 1 : 0,
                    poseChanged ? 1 : 0);
        // Stays false until a record exists and a half was free, so the skip above cannot apply
        // before the first population.
        slicePopulated = true;
        populateSliceFeatures(map, pose, *record);
        lastSlicePose = pose;
    }
    // Must be tested before lastMapRevision is updated at the end, or a new revision would never
    // be noticed here.
    if (revision != lastMapRevision && numAnchorsPending.load(std::memory_order_acquire) == 0) {
        // Written once: the tracker reads the list while it is published.
        if (record->anchorData.size() != VIO::SLAMMapperData::ANCHOR_CAPACITY) {
            record->anchorData.resize(VIO::SLAMMapperData::ANCHOR_CAPACITY);
        }
        const SLAM::Map::AnchorVector& anchors = map.getAnchors();
        // No more than a half holds.
        const uint32_t n = std::min(anchors.size(), ANCHOR_HALF);
        for (uint32_t i = 0; i < n; ++i) {
            VIO::AnchorPoint& slot = record->anchorData[anchorsOffset + i];
            slot.id = anchors[i].uniqueId;
            slot.revision = anchors[i].mapRevision;
            slot.pose = anchors[i].pose;
        }
        // The release makes the slots written above visible to the thread that reads this count.
        // With no anchors the count stays 0, which reads as nothing pending, and the record keeps
        // the list it had.
        numAnchorsPending.store(n, std::memory_order_release);
    }
    lastMapRevision = revision;
}

// Fills the free half with up to MAP_POINT_HALF points. Each candidate needs a best observation,
// its keyframe, a known camera, at least one patch and a usable covariance. A candidate that fails
// is passed over without advancing count, so accepted points lie side by side and the next
// candidate overwrites the same slot.
void VIOMapping::populateSliceFeatures(const SLAM::Map& map, const AR::Math::SE3<float>& pose,
                                       VIO::SLAMMapperData& record) {
    stopwatch.beginSection(true);
    // Written once: the tracker reads the list while a half is published.
    if (record.mapPointsData.size() != VIO::SLAMMapperData::MAP_POINT_CAPACITY) {
        record.mapPointsData.resize(VIO::SLAMMapperData::MAP_POINT_CAPACITY);
    }
    rejectedMapPointIds.clear();
    // Kept beside the half until it is collected, so the record gets the loop closure revision of
    // the map these points came from, not of a later one.
    populatedLoopClosureRevision = int32_t(map.getLoopCloserRevision());
    beginPopulation(map);
    // Gathered only under the flag that also makes writeJsonDataLine print them.
    if (configVesko.Debug.extraFlag) {
        sliceKfIds.clear();
        for (const SLAM::Keyframe& keyframe : map.getKeyframes()) sliceKfIds.push_back(keyframe.uniqueId.get());
    }
    ObservationCache& cache = temporaries.observationCache;
    cache.initCacheStats();
    // The keys describe what the slots of one particular record hold. For another record they
    // would wrongly claim that patches are already in place, so they are all reset.
    if (slotKeysRecord != &record) {
        slotKeys.assign_fast(VIO::SLAMMapperData::MAP_POINT_CAPACITY, ObservationCache::ObsCacheStruct::Key());
        slotKeysRecord = &record;
    }

    AR::Math::Vec2F imageSize(0.0f, 0.0f);
    // The first camera's size serves for every point; with no cameras it stays zero.
    if (fullCameras.size() > 0) imageSize = fullCameras[0].getIntrinsics().imageSize;
    uint32_t count = 0;
    const SLAM::Map::MapPointVector& mapPoints = map.getMapPoints();
    // The limit is on accepted points, not on points looked at, so rejected ones cost no room in
    // the half.
    for (uint32_t p = 0; p < mapPoints.size() && count < MAP_POINT_HALF; ++p) {
        const SLAM::MapPoint& mapPoint = mapPoints[p];
        const uint32_t id = mapPoint.getUniqueId().get();
        // The densifier's points are left to the mapper, whose loop test
        // matches them: taken up as slice features they raise the tracker's
        // error.
        if (mapPoint.getCreationSource() == SLAM::SourceMapPoint::DENSIFIED) {
            rejectedMapPointIds.push_back(int(id));
            continue;
        }
        SLAM::ObservedMapPoint::STATUS status = SLAM::ObservedMapPoint::STATUS_NO_OBSERVATION;
        const SLAM::MapPoint::Observation* best =
            mapPointManager.getBestObservation(mapPoint, map, pose, 0, status, imageSize);
        if (!best) {
            rejectedMapPointIds.push_back(int(id));
            continue;
        }
        const SLAM::Keyframe* keyFrame = map.getKeyframe(best->keyframeId);
        if (!keyFrame) {
            rejectedMapPointIds.push_back(int(id));
            continue;
        }
        // Not a rejection yet: fillObservation can still serve the point from the cache, and
        // otherwise finds no levels and returns false.
        if (!keyFrame->cameraImage) {
            AR::Common::logError("keyFrame->getCameraImage()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        // Guards the indexing of fullCameras further down.
        if (keyFrame->cameraIndex >= fullCameras.size()) {
            AR::Common::logError("keyFrame->cameraIndex < fullCameras.size()", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
            rejectedMapPointIds.push_back(int(id));
            continue;
        }
        const uint32_t slotIndex = mapPointsOffset + count;
        VIO::SLAMMapPointData& slot = record.mapPointsData[slotIndex];
        // A slot that a population two hand-overs ago filled from the same
        // cached observation keeps its patches: the cache would copy the
        // same bytes again.
        ObservationCache::ObsCacheStruct::Key key;
        key.mapPointId = id;
        // Narrowed to 16 bits exactly as in fillObservation, so that this key and the cache lookup
        // name the same observation.
        key.observationId = uint16_t(best->observationId.get());
        const bool holdsPatches = cache.isEnabled() && slot.id == id && slotKeys[slotIndex] == key;
        // The key is withdrawn before the slot is overwritten and set again only once the point is
        // accepted. If the point is dropped in between, the slot may hold the new patches under
        // the old id, and the empty key keeps a later population from taking them for the old
        // ones.
        if (!holdsPatches) slotKeys[slotIndex] = ObservationCache::ObsCacheStruct::Key();
        // No level cut out: the slot goes to the next point.
        if (!fillObservation(slot.observation, *keyFrame, *best, id, holdsPatches)) continue;

        const VIO::IntrinsicCamera& camera = fullCameras[keyFrame->cameraIndex].getIntrinsics();
        const float fx = camera.focalLength.getItem(0);
        const float fy = camera.focalLength.getItem(1);
        const AR::Math::Vec2F& pixel = best->posPix;
        // The pixel is moved to the principal point and divided by the focal length, though the
        // lens distortion is still in it. With a principal point of 320 and a focal length of 400,
        // pixel 520 becomes 0.5.
        const AR::Math::Vec2F distorted((pixel.getItem(0) - camera.principalPoint.getItem(0)) *
                                            camera.invFocalLength.getItem(0),
                                        (pixel.getItem(1) - camera.principalPoint.getItem(1)) *
                                            camera.invFocalLength.getItem(1));
        const float s = pixelNoiseVariance;
        // A variance in squared pixels turns into normalised units when divided by the squared
        // focal length: with a variance of 1 and a focal length of 400 it is 1 / 160000 = 6.25e-6.
        // The axes are taken as independent; the undistortion that follows may couple them.
        const AR::Math::Matrix22F pixelCovariance(s / (fx * fx), 0.0f, 0.0f, s / (fy * fy));
        AR::Math::Matrix22F covariance;
        if (!camera.tryUndistortFeatMeasCov(pixelCovariance, distorted, best->posCam, covariance)) {
            // The observation lies outside the camera's usable field (a wide
            // lens's rim): the point is left out, as the camera refuses it.
            AR_LOG_VERBOSE("%s::populateSliceFeatures() - tryUndistortFeatMeasCov failed map pt %d - pix_ %.2f %2.f",
                         bridgeName, int(id), double(pixel.getItem(0)), double(pixel.getItem(1)));
            rejectedMapPointIds.push_back(int(id));
            continue;
        }

        slot.id = id;
        slot.measurement.cam = best->posCam;
        slot.measurement.pix = pixel;
        slot.measurement.frameId = VIO::FrameId(AR::Common::TimeStamp(), 0);
        slot.measurement.cov = covariance;
        slot.pos3D = mapPoint.getPosition();
        if (!AR::Math::isGoodVector(slot.pos3D)) {
            AR::Common::logError("AR::Math::isGoodVector(mapPt.pos3D)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        // Points from the map point towards the keyframe's camera centre, which is the translation
        // of its inverse pose, and is then scaled to unit length.
        AR::Math::Vec3F toKeyframe = keyFrame->inversePose.translation() - slot.pos3D;
        AR::Math::normalize(toKeyframe);
        slot.viewDirection = toKeyframe;
        // The image may be missing when the patches came from the cache; the frame id then carries
        // the uninitialised timestamp.
        const AR::Common::TimeStamp imageTime = keyFrame->cameraImage && keyFrame->cameraImage->size() > 0
                                                    ? (*keyFrame->cameraImage)[0].getDataTimestamp()
                                                    : AR::Common::UNINIT_TIMESTAMP;
        slot.keyframeFrameId = VIO::FrameId(imageTime, int32_t(keyFrame->cameraIndex));
        // The tracker warps the patches with the intrinsics of the camera the
        // observation names.
        slot.observation.frameId = slot.keyframeFrameId;
        slot.numBundleAdjustedObservations = mapPoint.getNumBundleAdjustedObservations();
        // Recorded only now that no later step can drop the point, which lets the next population
        // of this half skip the copy.
        if (cache.isEnabled()) slotKeys[slotIndex] = key;
        mapPointHandedOver(id);
        ++count;
    }

    cache.dumpCacheStats();
    kpi.numObsCacheHits = int32_t(cache.getHits());
    kpi.numObsCacheMisses = int32_t(cache.getMisses());
    kpi.obsCacheSize = int32_t(cache.getNumEntries());
    // The half is complete before the tracker can see its count.
    numMapPointsPending.store(count, std::memory_order_release);
    kpi.populateSliceFeaturesTime = stopwatch.getDurationMilliseconds(true);

    // The scan for the newest keyframe serves the log line alone, so it is skipped when that level
    // is off.
    const int lineLevel = populationLineLevel(count);
    if (AR::Common::Logger::getInstance().getLevel() >= lineLevel) {
        uint32_t latestKeyframeId = SLAM::KeyframeId::INVALID_UNIQUEID.get();
        for (const SLAM::Keyframe& keyframe : map.getKeyframes()) {
            const uint32_t uid = keyframe.uniqueId.get();
            // The invalid id stands for none found yet and is tested separately, so that its
            // numeric value does not take part in the comparison. Without keyframes it is what
            // gets logged.
            if (latestKeyframeId == SLAM::KeyframeId::INVALID_UNIQUEID.get() || uid > latestKeyframeId) {
                latestKeyframeId = uid;
            }
        }
        AR_LOG(lineLevel,
               "Populated new SliceFeature set from map: rev %u gba %u latest KF id %u #kfs %d #slicefeatures %zu",
               map.getMapRevision(), map.getGbaRevision(), latestKeyframeId, int(map.getNumSourceKeyframes()),
               size_t(count));
    }
}

int VIOMapping::populationLineLevel(uint32_t count) const {
    // An empty set is worth a DEBUG line, a full one only an INFO line.
    return count == 0 ? AR::Common::Logger::LEVEL_DEBUG : AR::Common::Logger::LEVEL_INFO;
}

// For callers whose observation is not known to hold the cached patches: passing false makes a
// cache hit always copy them. False is returned when no level could be cut out.
bool VIOMapping::extractObservation(VIO::Observation& observation, const SLAM::Keyframe& keyframe,
                                    const SLAM::MapPoint::Observation& mapPointObservation, uint32_t mapPointId) {
    return fillObservation(observation, keyframe, mapPointObservation, mapPointId, false);
}

// Takes the patches from the cache or cuts them from the keyframe's image, then sets the poses. On
// a false return the location and the patch list have been changed but the poses have not, so the
// observation must not be used. holdsCachedPatches may be true only if this observation was filled
// from the same cache key.
bool VIOMapping::fillObservation(VIO::Observation& observation, const SLAM::Keyframe& keyframe,
                                 const SLAM::MapPoint::Observation& mapPointObservation, uint32_t mapPointId,
                                 bool holdsCachedPatches) {
    observation.location = mapPointObservation.posPix;
    ObservationCache& cache = temporaries.observationCache;
    const uint16_t observationId = uint16_t(mapPointObservation.observationId.get());
    if (cache.isEnabled()) {
        const ObservationCache::ObsCacheStruct* hit = cache.findObsInCache(mapPointId, observationId);
        if (hit) {
            const uint32_t levels = hit->patches.size();
            // Even when the caller vouches for the patches, a differing level count forces the
            // copy.
            if (!holdsCachedPatches || observation.patches.size() != levels) {
                // One block copy of the levels in use.
                observation.patches.resize(levels);
                if (levels > 0) {
                    std::memcpy(observation.patches.begin(), hit->patches.begin(),
                                levels * sizeof(VIO::ObservationPatch));
                }
            }
            // An entry without levels is a remembered failure: the point lies too near the border,
            // or had no image, and the image is not tried again.
            if (levels == 0) return false;
            observation.pose = keyframe.pose;
            observation.inversePose = keyframe.inversePose;
            return true;
        }
    }
    // The observation may be a reused slot, so patches of an earlier point have to go before
    // levels are appended.
    observation.patches.clear();
    const float u = mapPointObservation.posPix.getItem(0);
    const float v = mapPointObservation.posPix.getItem(1);
    const uint32_t levels = keyframe.cameraImage ? keyframe.cameraImage->size() : 0;
    for (uint32_t level = 0; level < OBSERVATION_LEVELS; ++level) {
        if (level >= levels) {
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            break;
        }
        // Each level halves the one before, so the scale is 1, 2 and 4. A point at u = 100 is cut
        // at x = 100, 50 and 25.
        const float scale = float(1u << level);
        const int ix = int(u / scale);
        const int iy = int(v / scale);
        const AR::CV::ImageStack::Level& image = (*keyframe.cameraImage)[level];
        const int width = image.size().getItem(0);
        const int height = image.size().getItem(1);
        // At v = 14 the rows are 14, 7 and 3, so level 2 fails and two patches remain. Stopping at
        // the first failure keeps a patch's index equal to its level, with no gaps.
        if (ix <= PATCH_LOW_LIMIT || iy <= PATCH_LOW_LIMIT || ix >= width - PATCH_HIGH_MARGIN ||
            iy >= height - PATCH_HIGH_MARGIN) {
            break;
        }
        observation.patches.resize(level + 1);
        observation.patches[level].extractFromImage(image, ix, iy, PATCH_FILL);
    }
    // Stored even when empty, so that the failure is found next time as well. The poses are not
    // set yet at this point, which is why a hit takes them from the keyframe.
    if (cache.isEnabled()) cache.storeInObsCache(mapPointId, observationId, observation);
    if (observation.patches.size() == 0) return false;
    observation.pose = keyframe.pose;
    observation.inversePose = keyframe.inversePose;
    return true;
}

// The collecting side of the hand-over: remembers the tracker's record for the post-track and
// announces in it whatever half is ready. If nothing is pending, the record's offsets and sizes
// stay as they were, so the tracker keeps its previous set.
void VIOMapping::retrieveMapperData(Attr_GetMapperCondition_Out& out) {
    if (out.mapperData != temporaries.mapperData.load(std::memory_order_relaxed)) {
        temporaries.mapperData.store(out.mapperData, std::memory_order_release);
    }
    VIO::SLAMMapperData* record = out.mapperData;
    if (!record) return;
    // Pairs with the release store at the end of populateSliceFeatures; once a non-zero count is
    // seen, the slots, the offset and the loop closure revision belonging to it are readable.
    const uint32_t points = numMapPointsPending.load(std::memory_order_acquire);
    if (points != 0) {
        record->mapPointsDataOffset = int32_t(mapPointsOffset);
        record->mapPointsDataSize = points;
        record->loopClosureRevision = populatedLoopClosureRevision;
        publishMapPoints(*record);
        AR_LOG_INFO("### mapPointsData offset %d, size %zu ", int(mapPointsOffset), size_t(points));
        // The flip has to come before the count is cleared. As soon as the post-track sees 0 it
        // starts writing at this offset, and with the old value it would write into the half just
        // given to the tracker.
        mapPointsOffset = mapPointsOffset == 0 ? MAP_POINT_HALF : 0;
        numMapPointsPending.store(0, std::memory_order_release);
    }
    const uint32_t anchors = numAnchorsPending.load(std::memory_order_acquire);
    if (anchors != 0) {
        record->anchorDataOffset = int32_t(anchorsOffset);
        record->anchorDataSize = anchors;
        AR_LOG_INFO("### anchorData offset %d, size %zu ", int(anchorsOffset), size_t(anchors));
        anchorsOffset = anchorsOffset == 0 ? ANCHOR_HALF : 0;
        numAnchorsPending.store(0, std::memory_order_release);
    }
}

// The hand-over comes first because it needs neither mapper nor map. On the early returns the
// other output fields are left untouched. currentMapMutex is held from the source map test until
// the copy is returned, so every exit after the lock has to release it.
void VIOMapping::getMapperCondition(const Attr_GetMapperCondition_In& in, Attr_GetMapperCondition_Out& out) {
    retrieveMapperData(out);
    if (!mapper) return;
    currentMapMutex.lock();
    if (!currentSourceMap) {
        currentMapMutex.unlock();
        return;
    }
    // The condition path's own client: it gets a copy while the post-track
    // holds one.
    const SLAM::Map* map = checkOutMap(conditionClientId);
    if (!map) {
        currentMapMutex.unlock();
        return;
    }
    SLAM::Mapper::MapManager* manager = mapper->getMapManager();
    // The mapper's threads change the source map under the mapper's lock, and
    // a synchronous pass holds it through its bundle adjustment: the map is
    // asked only when the lock is free at once, else the last answer for this
    // map stands.
    if (in.shouldResetMap) {
        // A requested reset overrides the remembered answer without asking the mapper, so the map
        // is reported as not initialised in this call.
        conditionMapInitialized = false;
    } else if (mapper->getSourceMapMutex().tryLock()) {
        conditionMapInitialized = manager->isSourceMapInitialized(currentSourceMap->getMapId(), 1);
        mapper->getSourceMapMutex().unlock();
    }
    out.sourceMapInitialized = conditionMapInitialized;
    out.mapperIdle = mapper->isMapCommandExecuterWaiting();
    const SLAM::KeyframeDistance distance =
        keyframeSelectorHelper.getKeyframeDistance(in.pose, map, SLAM::KEYFRAME_DISTANCE_ALL);
    out.keyframeDistance = distance.distance;
    out.keyframeAngle = distance.angle;
    out.mappingStarted = mappingStarted.load(std::memory_order_acquire);
    AR_LOG_INFO("###debug_slice_feature1 (1-SLAM) mapPointsData %zu",
                size_t(out.mapperData ? out.mapperData->mapPointsDataSize : 0));
    // The post-track's lists and stopwatch are its own: the copy goes back bare.
    conditionStopwatch.beginSection(true);
    // Goes back under the id it was checked out with, before the mutex is released.
    manager->returnMap(conditionClientId, map, nullptr, nullptr, nullptr, false);
    conditionReturnMapTime = conditionStopwatch.getDurationMilliseconds(true);
    currentMapMutex.unlock();
}

// Measures the motion since the last population. The two thresholds treat 0 differently: a
// translation threshold of 0 makes every call count as changed, since a length is at least 0,
// whereas a rotation threshold of 0 turns the rotation test off.
bool VIOMapping::isPoseChanged(const AR::Math::SE3<float>& pose) const {
    const AR::Math::SE3<float> relative = pose * lastSlicePose.inverse();
    if (AR::Math::length(relative.translation()) >= configVesko.PopulateSliceFeaturesThresh.translation) return true;
    const float rotationThreshold = configVesko.PopulateSliceFeaturesThresh.rotation;
    return rotationThreshold != 0.0f && rotationAngle(relative.rotation()) >= rotationThreshold;
}

// Fetches the source map's points through a mapper command, waits for it, and writes them rotated
// into the caller's buffer. False means there was no mapper or no map and the cloud is untouched;
// true can still come with a count of 0.
bool VIOMapping::updatePointCloud(VIO::PointCloud& cloud, const AR::Math::Matrix<float, 3, 3>& rotation) {
    if (!mapper) return false;
    currentMapMutex.lock();
    const bool hasMap = currentSourceMap != nullptr;
    // Only the id is copied under the lock, so the wait below does not block others that need
    // currentMapMutex.
    const SLAM::MapId mapId = hasMap ? currentSourceMap->getMapId() : SLAM::MapId();
    currentMapMutex.unlock();
    if (!hasMap) return false;

    AR::Common::SmartPtr<SLAM::Mapper::MapCommandSyncWait> waiter(new SLAM::Mapper::MapCommandSyncWait());
    SLAM::PointCloudData output;
    mapper->getMapCommandTools().getPointCloud(mapId, &output, waiter.get());
    // The command fills the local output through a pointer, so it may be neither read nor go out
    // of scope before this returns.
    waiter->wait();

    cloud.revision = int32_t(output.revision);
    // A null buffer or a capacity that is not positive counts as no room. With room for 1000 and
    // 2500 points available, the first 1000 are written and the rest left out.
    const uint32_t capacity = cloud.points && cloud.capacity > 0 ? uint32_t(cloud.capacity) : 0u;
    const uint32_t count = std::min(capacity, output.points.size());
    cloud.count = int32_t(count);
    VIO::MapPoint* points = cloud.points;
    const SLAM::PointCloudData::Point* source = output.points.begin();
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    // Each index writes only its own element and the source is only read, so the workers need no
    // lock.
    pool->dispatch(
        [&](uint32_t i) {
            const SLAM::PointCloudData::Point& p = source[i];
            const AR::Math::Vec3F rotated = rotation * AR::Math::Vec3F(p.x, p.y, p.z);
            points[i].translation[0] = rotated.getItem(0);
            points[i].translation[1] = rotated.getItem(1);
            points[i].translation[2] = rotated.getItem(2);
            points[i].id = p.id;
        },
        count, 1);
    return true;
}

// Has to run before returnMap, which empties the removal list counted here. Before mapping has
// started nothing is recorded and pending events are dropped.
void VIOMapping::logMapperStats(const Attr_PostTrack_In& in, const SLAM::Map& map) {
    const bool started = mappingStarted.load(std::memory_order_acquire);
    if (started) {
        kpi.numKeyframesInMapSlice = int32_t(map.getKeyframes().size());
        kpi.numMapPointsInMapSlice = int32_t(map.getMapPoints().size());
        kpi.numKeyframesInSourceMap = int32_t(map.getNumSourceKeyframes());
        const int32_t sourcePoints = int32_t(map.getNumSourceMapPoints());
        kpi.numMapPointsInSourceMap = sourcePoints;
        // Only growth is recorded: going from 500 to 530 points gives 30. A fall to 480 writes
        // nothing here but becomes the new baseline, so a later 490 counts as 10.
        if (sourcePoints > lastSourceMapPointCount) kpi.numMapPointsAddedToMap = sourcePoints - lastSourceMapPointCount;
        lastSourceMapPointCount = sourcePoints;
        kpi.numMapPointRemovals = int32_t(mapPointRemovalList.size());
        kpi.writeStats();
        logMapRevisions(map);
    }
    if (started && logToJSON) {
        if (in.frameIds) {
            // One group of lines is written for each frame of this post-track. logResultsToJSON
            // hands over the events itself, hence the return before the call below.
            for (const VIO::FrameId& frameId : *in.frameIds) logResultsToJSON(int64_t(frameId.getTimestamp().getAsNanoSeconds()));
        }
        return;
    }
    // Events of frames that are not logged are dropped.
    kpi.handOverEvents();
}

void VIOMapping::logMapRevisions(const SLAM::Map& map) {
    const uint32_t gba = map.getGbaRevision();
    // Swapping and comparing in one atomic step lets a single caller log a given change, even when
    // several bridges get here at once.
    if (gLastGbaRevision.exchange(gba) != gba) {
        AR_LOG_DEBUG("SLAM # gba rev %u, rev %u, keyframes %d, # map points %d", gba, map.getMapRevision(),
                     int(map.getNumSourceKeyframes()), int(map.getNumSourceMapPoints()));
    }
}

// Writes one JSON object per line. The lists of names are written once, ahead of the first data,
// so that later lines can carry bare values. A timestamp of -1 or a missing file writes nothing
// and leaves the events where they are.
void VIOMapping::logResultsToJSON(int64_t timestamp) {
    if (timestamp == -1 || !jsonLogFile) return;
    // Must precede the counts below, which are taken from the lists it prepares.
    kpi.handOverEvents();
    kpi.updateStatVectors();
    const uint32_t numMapCopyEvents = kpi.getMapCopyEventsToLog().size();
    const uint32_t numSyncEvents = kpi.getSyncEventsToLog().size();
    const uint32_t numAsyncEvents = kpi.getAsyncEventsToLog().size();
    // Enough lines for the longest event list, and at least one so that the frame's values appear
    // without events. With 2 map copies, 3 synchronous and 0 asynchronous events there are 3
    // lines, the last carrying only a synchronous event.
    const uint32_t n = std::max(std::max(numMapCopyEvents, numSyncEvents), std::max(numAsyncEvents, 1u));
    FILE* f = jsonLogFile;
    const long long t = timestamp;
    if (!jsonHeaderWritten) {
        jsonHeaderWritten = true;
        kpi.serializell(f, "{", "t", t);
        kpi.serializeStringVector(f, ",", "TimingKPIsVIOMappingnames", kpi.getTimingKPIsNames());
        kpi.serializeStringVector(f, ",", "CountingKPIsVIOMappingnames", kpi.getCountingKPIsNames());
        kpi.serializeStringVector(f, ",", "TimingKPIMapCopyEventsnames", kpi.getTimingMapCopyEventsNames());
        kpi.serializeStringVector(f, ",", "TimingKPISyncEventsnames", kpi.getTimingSyncEventsNames());
        kpi.serializeStringVector(f, ",", "CountingKPISyncEventsnames", kpi.getCountingSyncEventsNames());
        kpi.serializeStringVector(f, ",", "TimingKPIAsyncEventsnames", kpi.getTimingAsyncEventsNames());
        kpi.serializeStringVector(f, ",", "CountingKPIAsyncEventsnames", kpi.getCountingAsyncEventsNames());
        kpi.serializeString(f, "}\n");
        kpi.serializeFlush(f);
    }
    for (uint32_t i = 0; i < n; ++i) {
        writeJsonDataLine(timestamp, i);
        // The line count may exceed this list, so the index is checked before use. The anchors
        // line follows directly after the data line of the bundle adjustment it belongs to.
        if (i < numSyncEvents) {
            const char* task = kpi.getSyncEventsToLog()[i].taskName;
            if (task && std::strcmp(task, LOCAL_BUNDLE_ADJUSTMENT_TASK) == 0) writeJsonAnchorsLine(timestamp);
        }
    }
    kpi.serializeFlush(f);
}

// The timestamp and the frame's values are repeated on every line; only the events change with the
// index. Each field brings its own leading comma, so one that writes nothing leaves the object
// well formed.
void VIOMapping::writeJsonDataLine(int64_t timestamp, uint32_t index) {
    FILE* f = jsonLogFile;
    const long long t = timestamp;
    kpi.serializell(f, "{", "t", t);
    kpi.serializeFloatVector(f, ",", "TimingKPIsVIOMapping", kpi.getTimingKPIs());
    kpi.serializeIntVector(f, ",", "CountingKPIsVIOMapping", kpi.getCountingKPIs());
    // Each writer writes nothing for an index beyond its list.
    kpi.serializeTimingMapCopyEvents(f, ",", "TimingKPIMapCopyEvents", index);
    kpi.serializeTimingSyncEvents(f, ",", "TimingKPISyncEvents", index);
    kpi.serializeCountingSyncEvents(f, ",", "CountingKPISyncEvents", index);
    kpi.serializeTimingAsyncEvents(f, ",", "TimingKPIAsyncEvents", index);
    kpi.serializeCountingAsyncEvents(f, ",", "CountingKPIAsyncEvents", index);
    if (configVesko.Debug.extraFlag) kpi.serializeIntVector(f, ",", "SliceKfIds", sliceKfIds);
    kpi.serializeString(f, "}\n");
}

void VIOMapping::writeJsonAnchorsLine(int64_t timestamp) {
    FILE* f = jsonLogFile;
    const long long t = timestamp;
    // A copy, so that the file is written without the mapper's lock.
    jsonAnchors.clear();
    // When the bridge is not running the line is still written, with an empty anchor list.
    if (isRunning()) {
        mapper->getSourceMapMutex().lock();
        for (const SLAM::SourceAnchor::Ptr& anchor : currentSourceMap->getAnchors()) {
            // Empty pointers in the source map's list are skipped, so the array can be shorter
            // than that list.
            if (anchor) jsonAnchors.push_back(SLAM::AnchorPoint(*anchor));
        }
        mapper->getSourceMapMutex().unlock();
    }
    kpi.serializell(f, "{", "t", t);
    kpi.serializeFloatVector(f, ",", "TimingKPIsVIOMapping", kpi.getTimingKPIs());
    kpi.serializeIntVector(f, ",", "CountingKPIsVIOMapping", kpi.getCountingKPIs());
    AR::Common::JsonWriter(f).key(",", "Anchors");
    kpi.serializeString(f, "[");
    for (uint32_t i = 0; i < jsonAnchors.size(); ++i) {
        if (i > 0) kpi.serializeString(f, ",");
        const SLAM::Pose& pose = jsonAnchors[i].pose;
        // The logged pose is the inverse of the stored one: the transpose undoes the rotation, and
        // the translation becomes the negated, rotated original. Without rotation, (1, 2, 3) is
        // logged as (-1, -2, -3).
        const AR::Math::Matrix<float, 3, 3> Rt = pose.rotation().T();
        const long long id = jsonAnchors[i].uniqueId;
        kpi.serializeString(f, "{");
        kpi.serializell(f, "", "id", id);
        kpi.serializeV3(f, ",", "Tsa", -(Rt * pose.translation()));
        kpi.serializeM3x3(f, ",", "Rsa", Rt);
        kpi.serializeString(f, "}");
    }
    kpi.serializeString(f, "]}\n");
}

}  // namespace VIOMap
