/*
 * Ties keyframes and map points together and keeps their cross references in step. An observation
 * is recorded twice, in the map point and in the keyframe that saw it, so the methods that remove
 * or reclassify one touch both sides, and checkIntegrity compares them. Two tables link stereo
 * keyframes, from primary to secondaries and back, and the group removal methods use them to take
 * a whole group out. The class also holds the revision counters, the scale factors, the anchors
 * and a trajectory record whose entries outlast their keyframes.
 */
#include "SLAM/map/SourceMap.h"

#include "SLAM/map/MapVoter.h"
#include "SLAM/map/OrientationHistogram.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace SLAM {

namespace {

size_t uid(const KeyframeId& id) { return static_cast<size_t>(id.uniqueId.get()); }
size_t uid(const MapPointId& id) { return static_cast<size_t>(id.uniqueId.get()); }
size_t uid(const ObservationId& id) { return static_cast<size_t>(id.uniqueId.get()); }

// Function and line come from the caller, because the macros expanded in here would name this
// helper instead of the failing check.
void reportFalse(const char* function, int line) { AR::Common::logError("false", __FILE__, function, line); }

}  // namespace

TrajectoryKeyframe::TrajectoryKeyframe()
    : keyframeId(KeyframeId::INVALID_UNIQUEID.get()), cameraId(0), isActive(false), isKeyframe(false) {}

TrajectoryKeyframe::TrajectoryKeyframe(uint16_t id, const Pose& p, unsigned int cameraId_, bool keyframe)
    : keyframeId(id), pose(p), cameraId(static_cast<uint16_t>(cameraId_)), isActive(true), isKeyframe(keyframe) {
    // Checks the value as passed, not the stored 16-bit copy: 65537 would be stored as 1 and look
    // like a small index.
    AR_ASSERT(cameraId_ < MAX_NUM_CAMERAS);
}

// The caller owns the map and gives it back through destroy(). Without an id a fresh one is
// generated. The generation starts at 1 and clear() raises it.
SourceMap* SourceMap::create(Config_Vesko& config, const AR::Common::RuntimeUniqueStringId* id) {
    SourceMap* map = new SourceMap(config);
    if (id) {
        map->mapId.id = *id;
    } else {
        map->mapId.id.generate(AR::Common::String());
    }
    map->mapId.generation = 1;
    AR_LOG_INFO("SourceMap::create(): New map at %p with id %s", static_cast<void*>(map),
                map->mapId.isValid() ? map->mapId.id.getId().c_str() : "INVALID");
    return map;
}

void SourceMap::destroy(SourceMap* map) { delete map; }

// Several members receive this while the map is still being built, so their constructors must not
// use other parts of the map through it. Members are initialised in the order the class declares
// them, whatever the order here.
SourceMap::SourceMap(Config_Vesko& configuration)
    : keyframes(this),
      points(this, configuration),
      mapRevision(0),
      gbaRevision(0),
      loopCloserRevision(0),
      revisionTimeStamp(AR::Common::TimeStamp::current()),
      mapScaleFactor(1.0f),
      userDefinedScaleFactor(1.0f),
      mapVoter(new MapVoter()),
      mapGraph(this, configuration),
      loopCloserMapGraph(this, configuration),
      config(configuration),
      loadedKeyframeCount(0),
      structureChangeCounter(0) {}

SourceMap::~SourceMap() {
    AR_LOG_INFO("SourceMap::~SourceMap()");
    // Has to run before the voter is deleted, because clear() calls into it. Anchors are not
    // touched by clear() and are dropped separately below.
    clear();
    delete mapVoter;
    mapVoter = nullptr;
    anchors.clear();
}

void SourceMap::clear() {
    AR_LOG_INFO("SourceMap::clear()");
    keyframes.clear();
    points.clear();
    mapRevision = 0;
    gbaRevision = 0;
    loopCloserRevision = 0;
    revisionTimeStamp = AR::Common::TimeStamp::current();
    mapScaleFactor = 1.0f;
    stereoKeyframeGroups.clear();
    primaryOfSecondary.clear();
    if (mapVoter) mapVoter->clear();
    mapGraph.clear();
    // The id stays and the generation moves on, from 1 to 2 at the first clear of a new map, so a
    // copy of mapId taken earlier can be told from the present one.
    ++mapId.generation;
}

// Negative arguments are refused before anything is cleared, so a false result leaves the map as
// it was. The two counts are checked but reserve nothing. The revision and scale are set after
// clear(), which would otherwise reset them.
bool SourceMap::clearAndPrepare(int revision, int numMapPoints, int numKeyframes, float scale) {
    if (revision < 0 || numMapPoints < 0 || numKeyframes < 0) return false;
    clear();
    mapRevision = static_cast<uint32_t>(revision);
    gbaRevision = 0;
    loopCloserRevision = 0;
    bundleAdjustmentInfo = BundleAdjustmentInfo();
    revisionTimeStamp = AR::Common::TimeStamp::current();
    mapScaleFactor = userDefinedScaleFactor * scale;
    return true;
}

// A call raises the map revision, a global adjustment also the gba revision, and one whose caller
// is exactly "LoopCloser" the third counter too. Map, gba and loop closer revisions of 5, 2, 1
// become 6, 3, 2 in that last case, and 6, 2, 1 when globalBA is false. Changing the string at the
// call site would silently stop the third count.
void SourceMap::incMapRev(const char* caller, bool globalBA) {
    revisionTimeStamp = AR::Common::TimeStamp::current();
    ++mapRevision;
    if (globalBA) {
        ++gbaRevision;
        if (caller && std::strcmp(caller, "LoopCloser") == 0) ++loopCloserRevision;
    }
    AR_LOG_INFO("SourceMap::incMapRev(%s): rev is now at %d, gba-rev is %sat %d", caller ? caller : "",
                static_cast<int>(mapRevision), globalBA ? "" : "still ", static_cast<int>(gbaRevision));
}

void SourceMap::updateMapInfoFromBundleAdjustment(unsigned int count, float first, float second) {
    bundleAdjustmentInfo.count = count;
    bundleAdjustmentInfo.first = first;
    bundleAdjustmentInfo.second = second;
}

void SourceMap::setMapScaleFactor(float s) { mapScaleFactor = userDefinedScaleFactor * s; }

void SourceMap::setUserDefinedScaleFactor(float val) {
    if (!(val > 0.0f) || !(userDefinedScaleFactor > 0.0f)) {
        AR::Common::logError("userDefinedScaleFactor>0.f && val>0.f", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // Swaps the old user factor for the new one and keeps the map's own part. With a user factor
    // of 2 and an own scale of 1.5 the product is 3; setting 4 gives 3 * 4 / 2 = 6, which is 4 *
    // 1.5. An unchanged value is skipped, which avoids needless rounding.
    if (val != userDefinedScaleFactor) {
        mapScaleFactor = mapScaleFactor * val / userDefinedScaleFactor;
        userDefinedScaleFactor = val;
    }
}

// mode is a bit mask and one satisfied bit is enough: 1 asks for points and keyframes, 2 for ICP
// features in the first keyframe, 3 accepts either, and 0 gives false. The size test in the second
// case protects the dereference of begin().
bool SourceMap::isInitialized(unsigned int mode) const {
    if ((mode & 1u) && points.size() > 0 && keyframes.size() > 0) return true;
    if ((mode & 2u) && keyframes.size() > 0) {
        const SourceKeyframe::Ptr& first = *keyframes.getKeyframes().begin();
        if (first->getICPFeatures()) return true;
    }
    return false;
}

// Points and keyframes must move by the same T, or the poses no longer fit the points they
// observe. The histogram transpositions depend on the rotation alone, so they are computed once
// and shared by the points.
void SourceMap::transform(const Pose& T) {
    std::array<int, OrientationHistogram::NUM_BINS> transpositions;
    OrientationHistogram::calculateTranspositions(T.rotation(), transpositions);
    const SourceMapPointVectorWithUniqueId& all = points.getMapPoints();
    for (SourceMapPointVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it) {
        (*it)->transform(T, transpositions);
    }
    keyframes.transform(T);
}

bool SourceMap::checkIntegrity() const {
    // These checks come first because the loop below dereferences the keyframe pointers untested;
    // a null entry has already ended the check here.
    if (!keyframes.checkIntegrity()) return false;
    if (!points.checkIntegrity()) return false;
    // Every finding below is a map the readers must not trust: any of them
    // makes the result false.
    bool result = true;
    const SourceKeyframeVectorWithUniqueId& all = keyframes.getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it) {
        const SourceKeyframe& keyframe = **it;
        const int keyframeUid = static_cast<int>(keyframe.getId().uniqueId.get());
        uint32_t numInliers = 0;
        const SourceKeyframe::ObservationVector& observations = keyframe.getObservations();
        for (uint32_t i = 0; i < observations.size(); ++i) {
            const SourceKeyframe::Observation& o = observations[i];
            const SourceMapPoint* point = points.getMapPoint(o.mapPointId);
            if (!point) {
                AR_LOG_ERROR("Keyframe %d refers to non-existing map point with id %d", keyframeUid,
                             static_cast<int>(o.mapPointId.uniqueId.get()));
                result = false;
                continue;
            }
            const SourceMapPoint::Observation* obs = point->getObservation(o.observationId);
            if (!obs) {
                AR_LOG_ERROR("Keyframe %d refers to non-existing observation %d in map point with id %d", keyframeUid,
                             static_cast<int>(o.observationId.uniqueId.get()),
                             static_cast<int>(o.mapPointId.uniqueId.get()));
                result = false;
                continue;
            }
            if (obs->inlier != o.isInlier) {
                AR_LOG_ERROR("Keyframe %d has observation %d as %s, but map point %d has it as %s", keyframeUid,
                             static_cast<int>(o.observationId.uniqueId.get()), o.isInlier ? "inlier" : "outlier",
                             static_cast<int>(o.mapPointId.uniqueId.get()), obs->inlier ? "inlier" : "outlier");
                reportFalse(__PRETTY_FUNCTION__, __LINE__);
                result = false;
            }
            // Counts by the map point's flag and compares the total with the keyframe's own
            // counter. An observation whose point is missing was skipped above, so a counter of 3
            // with one such inlier shows up a second time as 2 != 3.
            if (obs->inlier) ++numInliers;
        }
        if (numInliers != keyframe.getNumInlierObservations()) {
            AR_LOG_ERROR("Keyframe %zu has wrong number of inlier observations (%zu != %zu)",
                         static_cast<size_t>(keyframeUid), static_cast<size_t>(numInliers),
                         static_cast<size_t>(keyframe.getNumInlierObservations()));
            reportFalse(__PRETTY_FUNCTION__, __LINE__);
            result = false;
        }
    }
    if (!result) return false;
    AR_LOG_VERBOSE("SourceMap::checkIntegrity() OK");
    return true;
}

const Camera& SourceMap::getCamera(const int cameraIdx) const {
    // Compared as signed values, so that -1 is caught here and does not become 4294967295 in the
    // cast below.
    if (cameraIdx < 0 || cameraIdx >= static_cast<int>(MAX_NUM_CAMERAS)) {
        AR::Common::logError("cameraIdx < MAX_NUM_CAMERAS", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // No rig has such a camera: callers get one that sees nothing.
        static const Camera none;
        return none;
    }
    return cameras[static_cast<uint32_t>(cameraIdx)];
}

namespace {

// Compares exactly, without tolerance. A new Camera field that affects projection has to be added
// here, or keepCamera would treat two different cameras as one.
bool isSameCamera(const Camera& a, const Camera& b) {
    return a.imageSize == b.imageSize && a.focalLength == b.focalLength && a.principalPoint == b.principalPoint &&
           a.distortion == b.distortion && a.distortionMode == b.distortionMode;
}

}  // namespace

// Returns a reference that does not depend on the argument's lifetime, reusing an equal camera
// where there is one. The kept copies sit behind unique_ptr so that their addresses stay put when
// the vector grows; references handed out earlier rely on that.
const Camera& SourceMap::keepCamera(const Camera& camera) {
    for (uint32_t i = 0; i < cameras.size(); ++i) {
        if (isSameCamera(cameras[i], camera)) return cameras[i];
    }
    for (const std::unique_ptr<Camera>& kept : keptCameras) {
        if (isSameCamera(*kept, camera)) return *kept;
    }
    keptCameras.push_back(std::unique_ptr<Camera>(new Camera(camera)));
    return *keptCameras.back();
}

// The keyframes are told first, because the point's own observation list says which ones to visit
// and is gone once the point is removed. A keyframe that cannot be found is logged and the removal
// goes on.
bool SourceMap::removeMapPoint(const MapPointId& id) {
    const SourceMapPoint* point = points.getMapPoint(id);
    if (!point) return false;
    const SourceMapPoint::ObservationContainer& observations = point->getObservations();
    for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin(); it != observations.end();
         ++it) {
        keyframes.removeObservation(point->getId(), (*it)->getId(), (*it)->getKeyframeId());
    }
    return points.removeMapPoint(id);
}

bool SourceMap::makeMapPointOutlier(const MapPointId& id) {
    const SourceMapPoint* point = points.getMapPoint(id);
    if (!point) {
        AR_LOG_ERROR("SourceMap::makeMapPointOutlier(): Cannot find map point %zu", uid(id));
        reportFalse(__PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const SourceMapPoint::ObservationContainer& observations = point->getObservations();
    for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin(); it != observations.end();
         ++it) {
        // Reads the flags on the point side, so the loop has to run before the point itself is
        // changed. Observations that are already outliers need no update.
        if ((*it)->inlier) keyframes.makeObservationOutlier(point->getId(), (*it)->getId(), (*it)->getKeyframeId());
    }
    return points.makeMapPointOutlier(id);
}

// Detaches the keyframe from its map points and then drops it from the set. The stereo tables are
// not updated here; for a keyframe that belongs to a group use removeKeyframeGroup. A missing map
// point is reported but does not stop the removal.
bool SourceMap::removeKeyframe(const KeyframeId& id) {
    const SourceKeyframe* keyframe = keyframes.getKeyframe(id);
    if (!keyframe) {
        AR_LOG_ERROR("SourceMap::removeKeyframe(): Cannot find keyframe %zu", uid(id));
        reportFalse(__PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    const SourceKeyframe::ObservationVector& observations = keyframe->getObservations();
    for (uint32_t i = 0; i < observations.size(); ++i) {
        const SourceKeyframe::Observation& o = observations[i];
        SourceMapPoint* point = points.getMapPoint(o.mapPointId);
        if (point) {
            point->removeObservation(o.observationId);
        } else {
            AR_LOG_ERROR("SourceMap::removeKeyframe(): Cannot find map point %zu referenced by observation %zu in "
                         "keyframe %zu",
                         uid(o.mapPointId), uid(o.observationId), uid(keyframe->getId()));
            reportFalse(__PRETTY_FUNCTION__, __LINE__);
        }
    }
    return keyframes.removeKeyframe(id);
}

// False also for an id that is not in the map.
bool SourceMap::isPrimaryCamera(const KeyframeId& id) const {
    const SourceKeyframe* keyframe = keyframes.getKeyframe(id);
    return keyframe && keyframe->isPrimaryCamera();
}

// Looks up without inserting, so asking about an unknown id leaves the table unchanged. The result
// points into the table and must not be kept past the erase of that entry.
const KeyframeId* SourceMap::findPrimaryOfSecondary(uint16_t secondaryUniqueId) const {
    const PrimaryOfSecondaryTable::const_iterator found = primaryOfSecondary.find(secondaryUniqueId);
    return found != primaryOfSecondary.end() ? &found->second : nullptr;
}

const KeyframeIdStereoVector* SourceMap::findStereoKeyframeGroup(uint16_t primaryUniqueId) const {
    const StereoKeyframeGroupTable::const_iterator found = stereoKeyframeGroups.find(primaryUniqueId);
    return found != stereoKeyframeGroups.end() ? &found->second : nullptr;
}

void SourceMap::removeSecondaryKeyframes(const SourceKeyframe& primaryKeyframe) {
    if (!isPrimaryCamera(primaryKeyframe.getId())) {
        AR::Common::logError("isPrimaryCamera(primaryKeyframe.getId())", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const KeyframeIdStereoVector* group = findStereoKeyframeGroup(primaryKeyframe.getId().uniqueId.get());
    if (!group || group->empty()) return;
    // The group entry stays while its secondaries go: iterate over a copy.
    const KeyframeIdStereoVector secondaries = *group;
    for (uint32_t i = 0; i < secondaries.size(); ++i) {
        // The result is ignored on purpose of the loop: if one secondary is already gone, the rest
        // and the back references are still cleaned up.
        removeKeyframe(secondaries[i]);
        primaryOfSecondary.erase(secondaries[i].uniqueId.get());
    }
}

bool SourceMap::removePrimaryKeyframe(const KeyframeId& id) {
    const SourceKeyframe* keyframe = keyframes.getKeyframe(id);
    if (!keyframe) {
        AR_LOG_ERROR("SourceMap::removeKeyframe(): Cannot find keyframe %zu", uid(id));
        reportFalse(__PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    if (!(keyframe->getId() == id)) {
        AR::Common::logError("keyframe->getId() == id", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (!keyframe->isPrimaryCamera()) {
        reportFalse(__PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // The keyframe may leave the set below: its id is kept here.
    const KeyframeId primaryId = keyframe->getId();
    // The order matters: the group entry lists the secondaries, so they go before it is erased,
    // and the primary goes last. For primary 10 with 11 and 12, keyframes 11 and 12 leave first,
    // then the entry for 10, then keyframe 10.
    removeSecondaryKeyframes(*keyframe);
    stereoKeyframeGroups.erase(primaryId.uniqueId.get());
    return removeKeyframe(primaryId);
}

// Takes any member of a group. A secondary is first resolved to its primary, so passing 11 from a
// group led by 10 removes 10 and its other secondaries as well.
bool SourceMap::removeKeyframeGroup(const KeyframeId& id) {
    const SourceKeyframe* keyframe = keyframes.getKeyframe(id);
    if (!keyframe) {
        AR_LOG_ERROR("SourceMap::removeKeyframe(): Cannot find keyframe %zu", uid(id));
        reportFalse(__PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    KeyframeId primaryKeyframeId = id;
    if (!keyframe->isPrimaryCamera()) {
        // A secondary without a recorded primary names no group; nothing is
        // added to the table for it.
        const KeyframeId* recorded = findPrimaryOfSecondary(id.uniqueId.get());
        primaryKeyframeId = recorded ? *recorded : KeyframeId();
    }
    if (!primaryKeyframeId.isUniqueIdValid()) {
        AR::Common::logError("primaryKeyframeId.isUniqueIdValid()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (!isPrimaryCamera(primaryKeyframeId)) {
        AR::Common::logError("isPrimaryCamera(primaryKeyframeId)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // A valid id that is not a primary goes on to removePrimaryKeyframe, which refuses it and
        // returns false.
        if (!primaryKeyframeId.isUniqueIdValid()) return false;
    }
    return removePrimaryKeyframe(primaryKeyframeId);
}

// An observation that already is an inlier counts as success. The point side changes first; if
// that fails, the keyframe is left alone and the two records still agree.
bool SourceMap::makeObservationInlier(const MapPointId& pointId, const ObservationId& observationId,
                                      const KeyframeId& keyframeId) {
    const SourceMapPoint* point = points.getMapPoint(pointId);
    if (!point) return false;
    const SourceMapPoint::Observation* obs = point->getObservation(observationId);
    if (!obs) return false;
    if (!(obs->getKeyframeId() == keyframeId)) {
        AR::Common::logError("obs->getKeyframeId()==kfId", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (obs->inlier) return true;
    if (!points.makeObservationInlier(pointId, observationId)) return false;
    return keyframes.makeObservationInlier(pointId, observationId, keyframeId);
}

// Mirror image of makeObservationInlier, with the same order of updates, but a missing point or
// observation is also logged.
bool SourceMap::makeObservationOutlier(const MapPointId& pointId, const ObservationId& observationId,
                                       const KeyframeId& keyframeId) {
    const SourceMapPoint* point = points.getMapPoint(pointId);
    if (!point) {
        AR_LOG_ERROR("SourceMap::makeObservationOutlier(): Cannot find a MapPoint with Id %d",
                     static_cast<int>(pointId.uniqueId.get()));
        return false;
    }
    const SourceMapPoint::Observation* obs = point->getObservation(observationId);
    if (!obs) {
        AR_LOG_ERROR("SourceMap::makeObservationOutlier(): MapPoint %d does not have an observation with Id %d",
                     static_cast<int>(pointId.uniqueId.get()), static_cast<int>(observationId.uniqueId.get()));
        return false;
    }
    if (!(obs->getKeyframeId() == keyframeId)) {
        AR::Common::logError("obs->getKeyframeId()==kfId", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    if (!obs->inlier) return true;
    if (!points.makeObservationOutlier(pointId, observationId)) return false;
    return keyframes.makeObservationOutlier(pointId, observationId, keyframeId);
}

// Fills both directions. Primary 10 with secondaries 11 and 12 gives 11 -> 10 and 12 -> 10 in one
// table and 10 -> {11, 12} in the other. The primary is not part of its own list, so code that
// wants the full group must add it.
void SourceMap::addStereoKeyframeGroup(const KeyframeId& primary, const KeyframeIdStereoVector& secondaries) {
    if (!primary.isUniqueIdValid()) {
        AR::Common::logError("primaryKeyframe.isUniqueIdValid()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    for (uint32_t i = 0; i < secondaries.size(); ++i) {
        primaryOfSecondary.insert(PrimaryOfSecondaryTable::value_type(secondaries[i].uniqueId.get(), primary));
    }
    stereoKeyframeGroups.insert(StereoKeyframeGroupTable::value_type(primary.uniqueId.get(), secondaries));
}

// A keyframe without a recorded primary is returned itself, which covers primaries and ungrouped
// keyframes. A recorded primary is expected to be still in the set.
SourceKeyframe* SourceMap::getKeyframeForPrimaryCamera(SourceKeyframe& keyframe) {
    const KeyframeId* primary = findPrimaryOfSecondary(keyframe.getId().uniqueId.get());
    if (!primary) return &keyframe;
    SourceKeyframe* primaryKeyframePtr = keyframes.getKeyframe(*primary);
    AR_ASSERT(primaryKeyframePtr);
    return primaryKeyframePtr;
}

// Gives the same answer for any member of a group, secondaries first and the primary last: with 10
// leading 11, both ids yield {11, 10}. A primary without a group yields itself, and a non-primary
// id without a record yields an empty result.
KeyframeIdStereoVector SourceMap::getStereoPairKeyframeIds(KeyframeId id) const {
    KeyframeIdStereoVector result;
    KeyframeId primary = id;
    if (!isPrimaryCamera(id)) {
        const KeyframeId* recorded = findPrimaryOfSecondary(id.uniqueId.get());
        if (!recorded) return result;
        primary = *recorded;
    }
    const KeyframeIdStereoVector* group = findStereoKeyframeGroup(primary.uniqueId.get());
    if (group) result = *group;
    // A group of two secondaries leaves no room: reported, the secondaries stay.
    result.push_back(primary);
    return result;
}

bool SourceMap::addAnchor(const SourceAnchor::Ptr& anchor) {
    anchors.push_back(anchor);
    return true;
}

bool SourceMap::removeAnchor(AnchorId id) {
    for (AnchorVector::iterator it = anchors.begin(); it != anchors.end(); ++it) {
        if ((*it)->getId() == id) {
            anchors.erase(it);
            // Returning at once matters, since the erase invalidates the iterator.
            return true;
        }
    }
    return false;
}

void SourceMap::updateAnchors() {
    for (uint32_t i = 0; i < anchors.size(); ++i) anchors[i]->update(*this);
}

void SourceMap::reanchorAnchors() {
    for (uint32_t i = 0; i < anchors.size(); ++i) {
        // The call stands outside the assertion so that reanchoring still happens where AR_ASSERT
        // expands to nothing.
        const bool reanchoringSucceded = anchors[i]->reanchor(*this);
        AR_ASSERT(reanchoringSucceded);
    }
}

// Works in two passes: the first refreshes or adds entries for the keyframes in the map, the
// second marks entries without a keyframe as inactive. Those stay in the record with their last
// pose.
void SourceMap::updateTrajectoryRecord() {
    const SourceKeyframeVectorWithUniqueId& all = keyframes.getKeyframes();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = all.begin(); it != all.end(); ++it) {
        const SourceKeyframe& keyframe = **it;
        const uint16_t keyframeUid = keyframe.getId().uniqueId.get();
        Trajectory::iterator entry = trajectory.find(keyframeUid);
        if (entry != trajectory.end()) {
            entry->second.pose = keyframe.getInversePose();
            entry->second.isKeyframe = true;
            entry->second.isActive = true;
        } else {
            trajectory.insert(Trajectory::value_type(
                keyframeUid, TrajectoryKeyframe(keyframeUid, keyframe.getInversePose(), keyframe.getCameraIndex(), true)));
        }
    }
    for (Trajectory::iterator entry = trajectory.begin(); entry != trajectory.end(); ++entry) {
        if (!entry->second.isActive) continue;
        // Candidates go through this test too. A candidate 7 that became a keyframe was marked as
        // one in the first pass; otherwise it turns inactive here and keeps isKeyframe false.
        if (!keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(entry->first)))) entry->second.isActive = false;
    }
}

// Records a pose for a frame that is not yet a keyframe. An existing entry wins, so a repeated
// call does not overwrite its pose or its keyframe flag.
void SourceMap::addTrajectoryKeyframeCandidate(KeyframeId keyframeId, const Pose& pose, unsigned int cameraId) {
    const uint16_t keyframeUid = keyframeId.uniqueId.get();
    if (trajectory.find(keyframeUid) != trajectory.end()) {
        // The constructor makes this check for new entries; on this path it does not run, so the
        // check is repeated.
        AR_ASSERT(cameraId < MAX_NUM_CAMERAS);
        return;
    }
    trajectory.insert(Trajectory::value_type(keyframeUid, TrajectoryKeyframe(keyframeUid, pose, cameraId, false)));
}

}  // namespace SLAM
