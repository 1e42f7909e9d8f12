/*
 * Stores a map's keyframes, hands out their unique ids and counts what was added and removed. A
 * keyframe enters in two steps, insertion with counting and then flagging with queueing, and its
 * id waits in newKeyframeIds until finalizeKeyframes runs. Ids come from a counter guarded by
 * idMutex; that mutex does not cover the keyframes, the stats or the queues. The observation
 * methods change the keyframe's record alone, so the caller has to change the map point's record
 * as well.
 */
#include "SLAM/map/SourceKeyframeSet.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace SLAM {

namespace {

int keyframeUid(const KeyframeId& id) { return static_cast<int>(id.uniqueId.get()); }

// Ids run from 0 to one below this value, so it doubles as the upper bound of the counter.
const uint32_t kInvalidKeyframeUid = KeyframeId::INVALID_UNIQUEID.get();

}  // namespace

SourceKeyframeSet::SourceKeyframeSet(SourceMap* owner) : uniqueIdCtr(0), map(owner), activeKeyframeGroupId(0) {
    // Removals must not allocate.
    removedKeyframePoses.reserve(REMOVED_POSES_RESERVED);
}

void SourceKeyframeSet::clear() {
    keyframes.clear();
    stats.clear();
    removedKeyframePoses.clear();
    idMutex.lock();
    // Ids start over, so an id kept from before the clear may later name a different keyframe.
    uniqueIdCtr = 0;
    idMutex.unlock();
    activeKeyframeGroupId = 0;
}

// The caller must hold idMutex, because the counter is read here without locking. The counter is
// wider than the 16-bit ids and can therefore rest at the invalid value instead of wrapping to 0.
bool SourceKeyframeSet::idsExhausted() const {
    if (uniqueIdCtr < kInvalidKeyframeUid) return false;
    AR_LOG_ERROR("Out of unique keyframe ids: counter is at %d", static_cast<int>(uniqueIdCtr));
    AR::Common::logError("false && \"Out of unique keyframe ids\"", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return true;
}

// Returns the counter's value and then advances it: at 7 the caller gets id 7 and the counter
// moves to 8. Callers must be ready for INVALID_UNIQUEID.
KeyframeId::UniqueId SourceKeyframeSet::getUniqueId() {
    idMutex.lock();
    // Past the last id the counter stays put: no keyframe may get the invalid
    // id or one that wrapped onto a living keyframe's.
    if (idsExhausted()) {
        idMutex.unlock();
        return KeyframeId::INVALID_UNIQUEID;
    }
    const KeyframeId::UniqueId id(static_cast<uint16_t>(uniqueIdCtr));
    ++uniqueIdCtr;
    idMutex.unlock();
    return id;
}

// n is the next id to be handed out. It must lie above the ids of the stored keyframes, or a later
// keyframe gets one already in use.
void SourceKeyframeSet::resetUniqueIdCtr(unsigned int n) {
    idMutex.lock();
    uniqueIdCtr = n;
    idMutex.unlock();
}

// Builds a keyframe with the next free id but does not insert it. The depth and colour images, the
// passed id and the last flag are ignored. The result is null when the ids have run out or
// creation fails.
SourceKeyframe::Ptr SourceKeyframeSet::createKeyframe(const ImagePyramid& pyramid,
                                                      const AR::Common::ImageConstPtrVector& images,
                                                      const AR::Common::Image*, const AR::Common::Image*,
                                                      const Camera& camera, size_t cameraIndex, const Pose& pose,
                                                      const KeyframeId::UniqueId&,
                                                      const AR::Common::TimeStamp& time, bool) {
    SourceKeyframe::Ptr keyframe;
    // The lock spans the test, the creation and the increment, so that no other thread takes the
    // same id in between.
    idMutex.lock();
    if (!idsExhausted()) {
        const KeyframeId id(KeyframeId::UniqueId(static_cast<uint16_t>(uniqueIdCtr)));
        keyframe = SourceKeyframe::create(pyramid, images, camera, cameraIndex, pose, IMUPreintegrator::Ptr(), id);
        if (keyframe) keyframe->setCreationTimeStamp(time);
        ++uniqueIdCtr;
    }
    idMutex.unlock();
    return keyframe;
}

SourceKeyframe::Ptr SourceKeyframeSet::createAndStoreKeyframe(const ImagePyramid& pyramid,
                                                              const AR::Common::ImageConstPtrVector& images,
                                                              const AR::Common::Image* depth,
                                                              const AR::Common::Image* color, const Camera& camera,
                                                              size_t cameraIndex, const Pose& pose,
                                                              const KeyframeId::UniqueId& uniqueId,
                                                              const AR::Common::TimeStamp& time, bool finalizeNow) {
    if (uniqueId == KeyframeId::INVALID_UNIQUEID) {
        AR_LOG_ERROR("SourceKeyframeSet::createAndStoreKeyframe(): the invalid keyframe id %d names no keyframe",
                     static_cast<int>(uniqueId.get()));
        return SourceKeyframe::Ptr();
    }
    SourceKeyframe::Ptr keyframe =
        SourceKeyframe::create(pyramid, images, camera, cameraIndex, pose, IMUPreintegrator::Ptr(), KeyframeId(uniqueId));
    if (!keyframe) return keyframe;
    keyframe->setDepthImage(depth);
    keyframe->setColorImage(color);
    if (finalizeNow) keyframe->finalize(depth != nullptr, color != nullptr);
    keyframe->setCreationTimeStamp(time);
    idMutex.lock();
    // Lifts the counter past the stored id so that it is not issued again. With the counter at 5,
    // storing id 12 moves it to 13, while storing id 3 leaves it at 5. The sum is done in 32 bits
    // and cannot wrap to 0.
    if (uniqueId.get() >= uniqueIdCtr) uniqueIdCtr = uint32_t(uniqueId.get()) + 1;
    idMutex.unlock();
    if (addKeyframeStart(keyframe)) addKeyframeFinish(*keyframe);
    return keyframe;
}

bool SourceKeyframeSet::addKeyframe(SourceKeyframe::Ptr keyframe) {
    const bool added = addKeyframeStart(keyframe);
    if (added) addKeyframeFinish(*keyframe);
    return added;
}

// First half of adding. A keyframe the container refuses changes no counter and no list. An
// accepted one counts as online, which keeps numCurrent equal to numOnline plus numOffline.
bool SourceKeyframeSet::addKeyframeStart(SourceKeyframe::Ptr keyframe) {
    if (!keyframes.insert(keyframe)) {
        AR_LOG_ERROR("SourceKeyframeSet::addKeyframe(): failed to add keyframe %d",
                     keyframe ? keyframeUid(keyframe->getId()) : -1);
        return false;
    }
    ++stats.numCurrent;
    ++stats.numAdded;
    ++stats.numOnline;
    mIMUPreintegrators.push_back(keyframe->getIMUPreintegrator());
    AR_ASSERT(keyframe->getIMUPreintegrator() == mIMUPreintegrators.back());
    return true;
}

// Second half of adding, to be called after addKeyframeStart succeeded: numCurrent must already
// include this keyframe, so that 1 means it is alone in the set. That can happen again after
// removals have emptied the set.
bool SourceKeyframeSet::addKeyframeFinish(SourceKeyframe& keyframe) {
    if (stats.numCurrent == 1) keyframe.addFlags(SourceKeyframe::FLAG_FIRST_KEYFRAME);
    newKeyframeIds.push_back(keyframe.getId());
    return true;
}

bool SourceKeyframeSet::removeKeyframe(const KeyframeId& id) {
    // This shared pointer keeps the keyframe alive after the set drops it, since isOffline() is
    // still asked below.
    const SourceKeyframe::Ptr keyframe = keyframes[id];
    if (!keyframe) {
        AR_LOG_ERROR("SourceKeyframeSet::removeKeyframe(): No keyframe with id %d", keyframeUid(id));
        return false;
    }
    KeyframePose removed;
    removed.uniqueId = keyframe->getId().uniqueId;
    removed.pose = keyframe->getInversePose();
    removedKeyframePoses.push_back(removed);
    AR_LOG_INFO("Removed keyframe %d (slot %d) and %zu map-point observations", keyframeUid(keyframe->getId()),
                static_cast<int>(keyframe->getId().slot.get()), static_cast<size_t>(keyframe->getNumObservations()));
    if (keyframes.remove(keyframe->getId())) {
        ++stats.numRemoved;
        if (keyframe->isOffline()) {
            --stats.numOffline;
        } else {
            --stats.numOnline;
        }
        --stats.numCurrent;
    }
    return true;
}

// Null for an id the set does not hold. The raw pointer carries no ownership and may dangle once
// the keyframe is removed.
SourceKeyframe* SourceKeyframeSet::getKeyframe(const KeyframeId& id) { return keyframes[id].get(); }

const SourceKeyframe* SourceKeyframeSet::getKeyframe(const KeyframeId& id) const { return keyframes[id].get(); }

bool SourceKeyframeSet::removeObservation(const MapPointId& point, const ObservationId&, const KeyframeId& keyframe) {
    SourceKeyframe* found = getKeyframe(keyframe);
    if (!found) {
        AR_LOG_ERROR("SourceKeyframeSet::removeObservation(): No keyframe with id %d", keyframeUid(keyframe));
        return false;
    }
    return found->removeObservation(point);
}

bool SourceKeyframeSet::makeObservationInlier(const MapPointId& point, const ObservationId& observation,
                                              const KeyframeId& keyframe) {
    SourceKeyframe* found = getKeyframe(keyframe);
    if (!found) {
        AR_LOG_ERROR("SourceKeyframeSet::makeObservationInlier(): No keyframe with id %d", keyframeUid(keyframe));
        return false;
    }
    return found->setObservationInlier(point, observation, true);
}

bool SourceKeyframeSet::makeObservationOutlier(const MapPointId& point, const ObservationId& observation,
                                               const KeyframeId& keyframe) {
    SourceKeyframe* found = getKeyframe(keyframe);
    if (!found) {
        AR_LOG_ERROR("SourceKeyframeSet::makeObservationOutlier(): No keyframe with id %d", keyframeUid(keyframe));
        return false;
    }
    return found->setObservationInlier(point, observation, false);
}

// Puts T in front of the stored inverse poses: the new rotation is TR * R, the new translation TR
// * t plus T's own. If TR turns x onto y, T shifts by (0, 0, 2) and t is (1, 0, 0), the result is
// (0, 1, 2).
void SourceKeyframeSet::transform(const Pose& T) {
    const AR::Math::Matrix33F& TR = T.rotation();
    for (SourceKeyframeVectorWithUniqueId::iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const Pose& old = (*it)->getInversePose();
        // The plain product: the rotation is not re-orthonormalised here.
        const AR::Math::Matrix33F rotation = TR * static_cast<const AR::Math::Matrix33F&>(old.rotation());
        const AR::Math::Vec3F translation = TR * old.translation() + T.translation();
        (*it)->setInversePose(Pose(rotation, translation));
    }
}

// Goes on after a bad entry, so that one run logs the others too.
bool SourceKeyframeSet::checkIntegrity() const {
    bool result = true;
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const SourceKeyframe::Ptr& keyframe = *it;
        if (!keyframe) {
            AR_LOG_INFO("Keyframes iterator returned NULL");
            AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            result = false;
            continue;
        }
        if (!keyframe->getId().isUniqueIdValid()) {
            AR_LOG_ERROR("Keyframe %d in slot %d has an invalid ID", keyframeUid(keyframe->getId()),
                         static_cast<int>(keyframe->getId().slot.get()));
            AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            result = false;
        }
    }
    if (keyframes.size() != (unsigned int)stats.numCurrent) {
        AR::Common::logError("keyframes.size() == (unsigned int)stats.numCurrent", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        return false;
    }
    return result;
}

// Recounts from the stored keyframes. numAdded restarts at the present size: 5 keyframes, 2 of
// them offline, give 5 added, 5 current and 3 online.
void SourceKeyframeSet::rebuildStats() {
    stats.clear();
    stats.numAdded = keyframes.size();
    stats.numCurrent = keyframes.size();
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        if ((*it)->isOffline()) {
            ++stats.numOffline;
        } else {
            ++stats.numOnline;
        }
    }
}

// Finalises the queued keyframes and drops them from the queue; ids that getKeyframe cannot
// resolve stay for the next call. A queue of 4, 5, 6 in which 5 is unknown ends up holding just 5.
void SourceKeyframeSet::finalizeKeyframes(bool keepDepth, bool keepColor) {
    pendingKeyframeIds.clear();
    for (uint32_t i = 0; i < newKeyframeIds.size(); ++i) {
        SourceKeyframe* keyframe = getKeyframe(newKeyframeIds[i]);
        if (keyframe) {
            keyframe->finalize(keepDepth, keepColor);
        } else {
            pendingKeyframeIds.push_back(newKeyframeIds[i]);
        }
    }
    newKeyframeIds.swap(pendingKeyframeIds);
    pendingKeyframeIds.clear();
}

void SourceKeyframeSet::updateKeyframeCoverageStats(unsigned int a, unsigned int b, unsigned int c,
                                                    KeyframeId::UniqueId id) {
    stats.coverage[0] = b;
    stats.coverage[1] = a;
    stats.coverage[2] = c;
    stats.coverageKeyframeId = id;
}

void SourceKeyframeSet::addNewKeyframeGroup() {
    if (keyframes.size() > 0) ++activeKeyframeGroupId;
}

int SourceKeyframeSet::getLastKeyframeGroupId() const {
    int maxId = -1;
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        if ((*it)->getKeyframeGroupId() > maxId) maxId = (*it)->getKeyframeGroupId();
    }
    if (maxId < 0) {
        AR_ASSERT(maxId >= 0);
        return -1;
    }
    return maxId;
}

// A negative group asks for a new one after the highest in use: with groups 0 and 2 present the
// result is 3, and the -1 of an empty set gives 0.
void SourceKeyframeSet::setActiveKeyframeGroupId(int group) {
    activeKeyframeGroupId = group >= 0 ? group : getLastKeyframeGroupId() + 1;
}

// Sums over the list that addKeyframeStart fills. removeKeyframe takes nothing out of that list,
// so the samples of removed keyframes still count.
uint32_t SourceKeyframeSet::getIMUMeasurementsCount() const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < mIMUPreintegrators.size(); ++i) {
        if (mIMUPreintegrators[i]) count += mIMUPreintegrators[i]->getIntegratedSampleCount();
    }
    return count;
}

}  // namespace SLAM
