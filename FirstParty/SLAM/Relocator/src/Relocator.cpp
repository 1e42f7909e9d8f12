// The relocaliser's lifetime, its maps (targets of the feature set), the
// hand-over and processing of the mapper's update packages, and the loop test.
#include "Relocator/Relocator.h"

#include "Relocator/ConfigDefault.h"

#include "SLAM/map/SourceMap.h"

#include "AR/CV/Image/ImageStack.h"
#include "AR/Common/ArrayView.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>
#include <cstddef>

namespace Relocator {

namespace {

// The name getTargetName gives when there is no target.
const char* const kNoTargetName = "SLAMMap";
// Levels of the image stack built from a cached keyframe image.
constexpr uint32_t kKeyframeImageLevels = 4;
// Marks a free entry of newObsKeyframes. processNewObservations() fills that table from the front,
// so the first entry with this id ends the used part.
constexpr uint16_t kNoKeyframe = 0xFFFF;

// Holds a mutex for the rest of the scope.
class Held {
public:
    // Taking the lock here and giving it back in the destructor covers early returns too. Two of
    // these in one scope are released in reverse order of their declaration. Copying is deleted
    // because a copy would unlock the same mutex a second time.
    explicit Held(AR::Common::Mutex& nMutex) : mutex(nMutex) { mutex.lock(); }
    ~Held() { mutex.unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    AR::Common::Mutex& mutex;
};

// The comparison is strict: levelAbove(3) holds from level 4 upwards.
bool levelAbove(int level) { return AR::Common::Logger::getInstance().getLevel() > level; }

// The function name and line come from the caller, so the report points at the place that found no
// feature set and not at this helper.
void reportNoFeatureSet(const char* function, int line) {
    AR::Common::logError("mFeatureSet != NULL", __FILE__, function, line);
}

// The map's id text and number do not count. A package that carries nothing else is empty to
// update(), which then skips the processing and leaves the target as it is.
bool isEmpty(const IFeatureDatabase::UpdatePackage& p) {
    return p.keyframesNew.empty() && p.keyframesUpdated.empty() && p.keyframesRemoved.empty() &&
           p.pointsNew.empty() && p.pointsUpdated.empty() && p.pointsOutlier.empty() && p.observationsNew.empty() &&
           p.observationsUpdated.empty();
}

// Copies the elements of one list to the end of another after a single reserve. The two must be
// different lists: from.size() is read again on each pass, so a list appended to itself would keep
// growing ahead of the index.
template <class LIST>
void appendTo(LIST& to, const LIST& from) {
    if (from.empty()) return;
    to.reserve(to.size() + from.size());
    for (uint32_t i = 0; i < from.size(); ++i) to.push_back(from[i]);
}

// The lists go, the map's id text and number stay.
void clearListsOnly(IFeatureDatabase::UpdatePackage& package, uint16_t mapIdNumber) {
    // Copied before clear(), so that the id text can be put back whatever clear() wipes.
    AR::Common::String mapId = package.mapId;
    package.clear();
    package.mapId = mapId;
    package.mapIdNumber = mapIdNumber;
}

}  // namespace

// The feature set stays null until init() builds it, which is why the methods below test for it
// first.
Relocator::Relocator()
    : newObsKeyframes(),
      loopDetector(new LoopDetector()),
      comparedFeatures(0),
      imageManager(new KeyframeImageManager()),
      processingPackage(new UpdatePackage()),
      incomingPackage(new UpdatePackage()),
      lastSwapMilliseconds(0.0f),
      lastProcessingMilliseconds(0.0f),
      inlierRatio(0.0f) {
    ConfigDefault().set(configuration);
    // The table gets its full size once. processNewObservations() works within it and does not
    // grow it.
    newObsKeyframes.resize(MAX_NEW_OBS_KEYFRAMES);
    initRelocalisationState();
}

// The result of init() is not passed on here. A caller that must know whether the tree was loaded
// uses the default constructor and calls init() itself.
Relocator::Relocator(const Config_Vesko& config) : Relocator() { init(config); }

Relocator::~Relocator() {
    imageManager.reset();
    loopDetector.reset();
    if (featureSet) {
        // A caller still inside finishes first; the lock goes with the set.
        featureSet->getLock().lock();
        // The mutex is a part of the feature set, and a mutex must not be destroyed while it is
        // held, so it is released before the reset.
        featureSet->getLock().unlock();
        featureSet.reset();
    }
}

// Replaces the feature set, so targets made before a second call are gone afterwards. The result
// is that of loadTree(). The new set is kept even when that fails, so a non-null featureSet does
// not prove that the tree was loaded.
bool Relocator::init(const Config_Vesko& config) {
    configuration = config;
    // The detector keeps referring to the record it is built from: our copy,
    // so the caller's record may go before the relocaliser.
    featureSet.reset(new FeatureSet(configuration));
    return featureSet->loadTree();
}

// ---- maps ----

void Relocator::createMap(const AR::Common::String& mapId) {
    if (!featureSet) {
        reportNoFeatureSet(__PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // The default identifier stands for the one map this overload manages. An existing target
    // under it is removed first, whatever its map id was.
    const TargetIdentifier single;
    bool exists = false;
    {
        // The lock is held just for the look-up and released before removeMap(). That call takes
        // the queue lock and then this one, so keeping this one would reverse the lock order that
        // dropMap() and update() share.
        Held held(featureSet->getLock());
        exists = featureSet->getTarget(single) != nullptr;
    }
    if (exists) removeMap(single);
    Held held(featureSet->getLock());
    createMap(single, mapId);
    // Ties the map's id text to the target. The update packages name their map by this text, and
    // update() looks the target up with it.
    featureSet->linkMapIdTotarget(single, mapId);
    featureSet->activateTarget(single);
}

// Takes no lock itself; the overload above calls it with the feature-set lock held. The same
// message and false cover three cases: no feature set, an identifier already in use, and a refusal
// by addTarget(). The new target is not activated here.
bool Relocator::createMap(const TargetIdentifier& identifier, const AR::Common::String& name) {
    if (!featureSet || featureSet->getTarget(identifier) || !featureSet->addTarget(identifier, name)) {
        AR_LOG_ERROR("Relocator::createMap() : can't create a new map with ID [%d,%d] - already exists",
                     int(identifier.dataSet), int(identifier.target));
        return false;
    }
    return true;
}

bool Relocator::removeMap(const TargetIdentifier& identifier) { return dropMap(identifier, true); }

// The target itself stays but is left deactivated, so activateMap() has to follow before it takes
// part again.
bool Relocator::resetMap(const TargetIdentifier& identifier) { return dropMap(identifier, false); }

bool Relocator::dropMap(const TargetIdentifier& identifier, bool remove) {
    if (!featureSet) {
        reportNoFeatureSet(__PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // The queue lock comes before the feature-set lock, as in update() and dropStaleIncoming().
    // Another order in one of them could let two threads wait for each other for good.
    Held queue(queueLock);
    Held set(featureSet->getLock());
    // Whatever is queued goes, without a look at which map it was meant for. Otherwise the next
    // update() could apply old data to a target that was just emptied or made anew.
    incomingPackage->clear();
    if (featureSet->isTargetActive(identifier)) featureSet->deactivateTarget(identifier);
    return remove ? featureSet->removeTarget(identifier) : featureSet->resetTarget(identifier);
}

// False means either that there is no feature set yet or that the set refused. The two methods
// below answer false without a feature set as well.
bool Relocator::activateMap(const TargetIdentifier& identifier) {
    if (!featureSet) return false;
    Held held(featureSet->getLock());
    return featureSet->activateTarget(identifier);
}

bool Relocator::deactivateMap(const TargetIdentifier& identifier) {
    if (!featureSet) return false;
    Held held(featureSet->getLock());
    return featureSet->deactivateTarget(identifier);
}

bool Relocator::isMapActive(const TargetIdentifier& identifier) {
    if (!featureSet) return false;
    Held held(featureSet->getLock());
    return featureSet->isTargetActive(identifier);
}

AR::Common::String Relocator::getTargetName(const TargetIdentifier& identifier) {
    if (!featureSet) return AR::Common::String(kNoTargetName);
    Held held(featureSet->getLock());
    const Target* target = featureSet->getTarget(identifier);
    // The returned string is built before the lock is released, so the caller does not depend on
    // the target staying alive.
    return target ? target->name : AR::Common::String(kNoTargetName);
}

// Takes no lock, unlike isMapActive(), so the caller has to keep the targets from changing during
// the walk. The output is emptied first, which leaves it empty when there is no feature set.
void Relocator::getActiveTargetsID(TargetIdentifierVector& out) const {
    out.clear();
    if (!featureSet) return;
    for (const Target::Ptr& target : featureSet->getTargets())
        if (target->active) out.push_back(target->identifier);
}

uint32_t Relocator::getMaxSourcePointIdForTarget(const TargetIdentifier& identifier) const {
    // The cast selects the const overload of getTarget(), as the pointer itself gives non-const
    // access even in this const method. A result of 0 also stands for an unknown target or no
    // feature set.
    const Target* target = featureSet ? static_cast<const FeatureSet&>(*featureSet).getTarget(identifier) : nullptr;
    return target ? target->points.getMaxPointId() : 0;
}

bool Relocator::loadMap(FeatureSetReader*, const AR::Common::Path&, const AR::Common::String&,
                        const TargetIdentifier&) {
    return false;
}

// Fills the target anew from the mapper's map, keyframe by keyframe. The feature-set lock is held
// from the checks to the end, so the processing in update() and the loop tests wait for the whole
// rebuild.
bool Relocator::rebuildFeatureSet(const TargetIdentifier& identifier, const SLAM::SourceMap* map) {
    if (!featureSet) {
        reportNoFeatureSet(__PRETTY_FUNCTION__, __LINE__);
        AR_LOG_ERROR("Relocator::rebuildFeatureSet() : mFeatureSet is null");
        return false;
    }
    Held held(featureSet->getLock());
    if (!map) {
        AR_LOG_ERROR("Relocator::rebuildFeatureSet() : can't rebuild the FeatureSet without a map");
        return false;
    }
    Target* target = featureSet->getTarget(identifier);
    if (!target) {
        AR_LOG_ERROR("Relocator::rebuildFeatureSet() : can't rebuild the FeatureSet, the targte does not exist");
        return false;
    }
    // A stopwatch of its own: the update timer belongs to the mapper's thread.
    AR::Common::Timing stopwatch;
    stopwatch.beginSection(true);
    // Remembered because the target is deactivated for the rebuild and gets its earlier state back
    // afterwards. An inactive target stays inactive.
    const bool wasActive = target->active != 0;
    if (wasActive) {
        AR_LOG_WARNING("Relocator::rebuildFeatureSet() : target [%d,%d] was active - deactivating",
                       int(identifier.dataSet), int(identifier.target));
        featureSet->deactivateTarget(identifier);
    }
    if (!target->keyframes.empty()) featureSet->resetTarget(identifier);
    const SLAM::SourceKeyframeSet& keyframes = map->getKeyframeSet();
    const SLAM::SourceMapPointVectorWithUniqueId& mapPoints = map->getMapPointSet().getMapPoints();
    for (SLAM::SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.getKeyframes().begin();
         it != keyframes.getKeyframes().end(); ++it) {
        const SLAM::SourceKeyframe& keyframe = **it;
        AR_LOG_INFO("Relocator::rebuildFeatureSet(): Processing keyframe slot %d of %zu",
                    int(keyframe.getId().slot.get()) + 1, size_t(keyframes.size()));
        featureSet->addFromKeyframe(identifier, keyframe, mapPoints, configuration.Features.extractLevel2Features);
    }
    if (wasActive) featureSet->activateTarget(identifier);
    AR_LOG_INFO("Relocator::rebuildNFT4FeaturesFromMap(): finished in %.1f ms",
                double(stopwatch.getDurationMilliseconds(true)));
    // The centroid is the reference point that the centre voting in RelocatorHelper projects into
    // the keyframes, so it must match the new points. The lock is still held, so no other holder
    // of it meets the rebuilt target with the old centroid.
    target->centroid = map->getMapPointSet().getStats().getMapPointInliersCentroid();
    return true;
}

// Keyframe messages may come without an image. processNewKeyframes() then asks for one by
// timestamp, so the image has to be inserted before the package that names its keyframe is
// processed.
void Relocator::insertKeyframeImage(const AR::CV::Image<unsigned char>& image) { imageManager->insertImage(image); }

// ---- update packages ----

void Relocator::update(const UpdatePackage& package) {
    // Locked by hand because the lock must be released before the call of update() at the end,
    // which takes it again. A new early return in between has to unlock too.
    queueLock.lock();
    if (package.mapId.empty()) {
        queueLock.unlock();
        return;
    }
    UpdatePackage& incoming = *incomingPackage;
    if (incoming.mapId.empty()) {
        incoming.mapId = package.mapId;
        incoming.mapIdNumber = package.mapIdNumber;
        // The look-up and the number under the feature-set lock as well:
        // createMap makes and removes targets on other threads.
        Target* target = nullptr;
        if (featureSet) {
            Held held(featureSet->getLock());
            target = featureSet->getTarget(package.mapId);
            // The number is stored signed, so the comparisons elsewhere cast it back: 40000 is
            // kept as -25536 and reads as 40000 again after the cast to uint16_t.
            if (target) target->mapIdNumber = static_cast<int16_t>(package.mapIdNumber);
        }
        // A package for an unknown target is dropped here, with none of its lists queued.
        if (!target) {
            AR_LOG_ERROR("Relocator::update() : Target could not be found");
            queueLock.unlock();
            return;
        }
    } else if (incoming.mapId != package.mapId) {
        AR_LOG_ERROR(
            "Relocator::update(): Got data for a new map, but multi-map support is currently not properly implemented");
        // The queue holds the data of one map at a time, so what was waiting for the other map is
        // discarded and the new one takes its place.
        incoming.clear();
        incoming.mapId = package.mapId;
        incoming.mapIdNumber = package.mapIdNumber;
    }
    // Applies when data of the same map is still queued under another number. With number 3 queued
    // and 4 arriving, the lists of 3 are dropped, the number becomes 4, and the lists of this
    // package are then appended.
    if (package.mapIdNumber != incoming.mapIdNumber) clearListsOnly(incoming, package.mapIdNumber);
    appendTo(incoming.pointsNew, package.pointsNew);
    appendTo(incoming.pointsUpdated, package.pointsUpdated);
    appendTo(incoming.pointsOutlier, package.pointsOutlier);
    appendTo(incoming.observationsNew, package.observationsNew);
    appendTo(incoming.observationsUpdated, package.observationsUpdated);
    appendTo(incoming.keyframesNew, package.keyframesNew);
    appendTo(incoming.keyframesUpdated, package.keyframesUpdated);
    appendTo(incoming.keyframesRemoved, package.keyframesRemoved);
    queueLock.unlock();
    update();
}

void Relocator::update() {
    timer.beginSection(true);
    // Cleared before the swap, so that the package handed over to collect new data starts out
    // empty. The queue lock then covers no more than a pointer swap, and the mapper's data can be
    // queued while the long processing runs. processingPackage itself has no lock, so two threads
    // must not run this method at once.
    processingPackage->clear();
    queueLock.lock();
    std::swap(processingPackage, incomingPackage);
    queueLock.unlock();
    lastSwapMilliseconds = timer.getDurationMilliseconds(true);
    timer.beginSection(true);

    UpdatePackage& package = *processingPackage;
    if (!isEmpty(package)) {
        if (!featureSet) {
            reportNoFeatureSet(__PRETTY_FUNCTION__, __LINE__);
            AR_LOG_ERROR("Relocator::update() : mFeatureSet is null");
            return;
        }
        bool wasReset = false;
        AR::Common::String resetMapId;
        {
            Held held(featureSet->getLock());
            Target* target = featureSet->getTarget(package.mapId);
            // The package is not put back into the queue: the next call clears it before swapping.
            if (!target) {
                AR_LOG_ERROR("Relocator::update() : Target could not be found");
                return;
            }
            if (levelAbove(3))
                AR_LOG_INFO("Relocator::update() : Number of features in unversal kMeans datastructure %zu",
                            size_t(target->getNumFeatures()));
            // A new number of the map (it was cleared): the target starts over.
            if (static_cast<uint16_t>(target->mapIdNumber) != package.mapIdNumber) {
                // A copy, so that the calls below do not depend on a field of the target they are
                // changing.
                const TargetIdentifier identifier = target->identifier;
                if (target->active) featureSet->deactivateTarget(identifier);
                // The target pointer stays in use after this call, so the reset has to empty the
                // object in place and not replace it.
                featureSet->resetTarget(identifier);
                target->mapIdNumber = static_cast<int16_t>(package.mapIdNumber);
                // Activated whatever the state was before, unlike rebuildFeatureSet(), which
                // restores the earlier state.
                featureSet->activateTarget(identifier);
                wasReset = true;
            }
            // The order matters. New keyframes go in before the updates, so an update in the same
            // package finds its keyframe. Points and keyframes come before the observations that
            // refer to both by id.
            processNewKeyframes(package.keyframesNew, *target);
            processUpdatedKeyframes(package.keyframesUpdated, *target);
            processRemovedKeyframes(package.keyframesRemoved, *target);
            processNewPoints(package.pointsNew, *target);
            processUpdatedPoints(package.pointsUpdated, *target);
            processOutlierPoints(package.pointsOutlier, *target);
            processNewObservations(package.observationsNew, *target);
            processUpdatedObservations(package.observationsUpdated, *target);
            if (levelAbove(2))
                AR_LOG_DEBUG("Relocator::update(): Keyframes: %zu added, %zu updated, %zu removed | Points: %zu "
                             "added, %zu updated, %zu removed | Observations: %zu added, %zu removed",
                             size_t(package.keyframesNew.size()), size_t(package.keyframesUpdated.size()),
                             size_t(package.keyframesRemoved.size()), size_t(package.pointsNew.size()),
                             size_t(package.pointsUpdated.size()), size_t(package.pointsOutlier.size()),
                             size_t(package.observationsNew.size()), size_t(package.observationsUpdated.size()));
            // Saved before the package is cleared, as dropStaleIncoming() needs the id once the
            // lock is released.
            if (wasReset) resetMapId = package.mapId;
            package.clear();
        }
        // Only now, the feature-set lock released: the queue lock is never
        // waited for while it is held.
        if (wasReset) dropStaleIncoming(resetMapId);
    }
    lastProcessingMilliseconds = timer.getDurationMilliseconds(true);
    if ((lastSwapMilliseconds >= 0.01f || lastProcessingMilliseconds >= 0.01f) && levelAbove(3))
        AR_LOG_INFO("Relocator::update(): Finished with %.2fms swapping and %.2fms processing",
                    double(lastSwapMilliseconds), double(lastProcessingMilliseconds));
}

// Must be called with neither lock held, as it takes both. The target's number is read afresh,
// since it may have changed after the processing released the lock.
void Relocator::dropStaleIncoming(const AR::Common::String& mapId) {
    Held queue(queueLock);
    Held set(featureSet->getLock());
    // What was queued for the reset map under another number than the one it
    // now holds is stale; packages of the new number stay.
    const Target* target = featureSet->getTarget(mapId);
    UpdatePackage& incoming = *incomingPackage;
    if (target && incoming.mapId == mapId && incoming.mapIdNumber != static_cast<uint16_t>(target->mapIdNumber))
        incoming.clear();
}

void Relocator::processNewKeyframes(MsgKeyframeNewVector& keyframes, Target& target) {
    // Sorts the package's own list, hence the non-const parameter. Keyframes are added in order of
    // time, and those with equal timestamps keep their order of arrival.
    std::stable_sort(keyframes.begin(), keyframes.end(),
                     [](const MsgKeyframeNew& a, const MsgKeyframeNew& b) { return a.timestamp < b.timestamp; });
    for (uint32_t i = 0; i < keyframes.size(); ++i) {
        const MsgKeyframeNew& message = keyframes[i];
        if (target.getKeyframe(message.keyframeId)) {
            if (levelAbove(1))
                AR_LOG_WARNING("Relocator::processNewKeyframes() : keyframe %d already exists for target '%s'",
                               int(message.keyframeId), target.name.c_str());
            continue;
        }
        // The message's own image comes first, then the cached one with the same timestamp.
        // Without either the keyframe is not added, and later updates for its id are skipped.
        CameraImagePtr stack = message.image;
        if (!stack) {
            Image8Ptr image = imageManager->getKeyframeImage(message.timestamp);
            if (image) stack = AR::CV::ImageStack::createWithOwnership(*image, kKeyframeImageLevels);
            if (!stack) {
                if (levelAbove(1))
                    AR_LOG_WARNING("Relocator::processNewKeyframes() : couldn't get the image of keyframe %d for "
                                   "target '%s'",
                                   int(message.keyframeId), target.name.c_str());
                continue;
            }
        }
        target.addKeyframe(message.keyframeId, message.pose, camera, stack);
    }
}

void Relocator::processUpdatedKeyframes(const MsgKeyframeUpdateVector& keyframes, Target& target) {
    for (uint32_t i = 0; i < keyframes.size(); ++i) {
        const MsgKeyframeUpdate& message = keyframes[i];
        Keyframe* keyframe = target.getKeyframe(message.keyframeId);
        if (!keyframe) continue;
        keyframe->pose = message.pose;
        // A message without an image changes the pose alone and keeps the present image.
        if (message.image && message.image.get() != keyframe->image.get()) keyframe->image = message.image;
    }
}

void Relocator::processRemovedKeyframes(const MsgKeyframeRemoveVector& keyframes, Target& target) {
    for (uint32_t i = 0; i < keyframes.size(); ++i) featureSet->releaseKeyframe(&target, keyframes[i].keyframeId);
}

// New and updated points both go through setPos() by id, so neither method checks whether the
// point was known before.
void Relocator::processNewPoints(const MsgPointNewVector& points, Target& target) {
    for (uint32_t i = 0; i < points.size(); ++i) target.points.setPos(points[i].pointId, points[i].position);
}

void Relocator::processUpdatedPoints(const MsgPointUpdateVector& points, Target& target) {
    for (uint32_t i = 0; i < points.size(); ++i) target.points.setPos(points[i].pointId, points[i].position);
}

void Relocator::processOutlierPoints(const MsgPointOutlierVector& points, Target& target) {
    for (uint32_t i = 0; i < points.size(); ++i) target.points.markOutlier(points[i].pointId);
}

// Groups the observations by keyframe, so that addToKeyframe() runs once per keyframe with all its
// observations in one contiguous list. Observations for keyframes 7, 7, 9, 7 give entry 0 with
// three for 7 and entry 1 with one for 9, and the result is 2, the number of keyframes served.
uint32_t Relocator::processNewObservations(const MsgObsNewVector& observations, Target& target) {
    // Frees the entries of the last run. Used entries lie without gaps at the front, so the first
    // free one ends the work.
    for (uint32_t slot = 0; slot < newObsKeyframes.size() && newObsKeyframes[slot].keyframeId != kNoKeyframe;
         ++slot) {
        newObsKeyframes[slot].keyframeId = kNoKeyframe;
        newObsKeyframes[slot].observations.resize(0);
    }
    for (uint32_t i = 0; i < observations.size(); ++i) {
        const MsgObsNew& message = observations[i];
        // The all-ones id names no keyframe; grouped, it would look like a
        // free entry and end the table early.
        if (message.keyframeId == kNoKeyframe) continue;
        uint32_t slot = 0;
        while (slot < newObsKeyframes.size() && newObsKeyframes[slot].keyframeId != message.keyframeId &&
               newObsKeyframes[slot].keyframeId != kNoKeyframe)
            ++slot;
        // Beyond the table's keyframes: reported and left out.
        if (!(slot < newObsKeyframes.size())) {
            AR::Common::logError("slot<newObsKeyframes.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            // Goes on instead of stopping, because later observations may belong to keyframes that
            // already have an entry.
            continue;
        }
        NewObsKeyframe& entry = newObsKeyframes[slot];
        entry.keyframeId = message.keyframeId;
        entry.observations.push_back(message);
    }
    uint32_t served = 0;
    for (; served < newObsKeyframes.size() && newObsKeyframes[served].keyframeId != kNoKeyframe; ++served) {
        const NewObsKeyframe& entry = newObsKeyframes[served];
        // Taking the address of element 0 is valid because an entry gets its id and its first
        // observation together, so a used entry is not empty. The view points into the table,
        // which must stay unchanged during the call.
        featureSet->addToKeyframe(&target, entry.keyframeId,
                                  MsgObsNewArrayView(&entry.observations[0], entry.observations.size()),
                                  configuration.Features.extractLevel2Features);
    }
    return served;
}

void Relocator::processUpdatedObservations(const MsgObsUpdateVector& observations, Target& target) {
    for (uint32_t i = 0; i < observations.size(); ++i) {
        const MsgObsUpdate& message = observations[i];
        Keyframe* keyframe = target.getKeyframe(message.keyframeId);
        // Just the lowest bit of the message's value counts as the flag. Observations of unknown
        // keyframes are skipped.
        if (keyframe) keyframe->setFeatureInlier(message.pointId, static_cast<uint8_t>(message.inlier & 1));
    }
}

// ---- loop tests ----

void Relocator::testKeyframe(const AR::Common::String& mapName, unsigned short keyframeId,
                             const AR::Common::FlatSet<unsigned short>& ignored, Report& out) {
    // The report still gets the keyframe id and a status, so the caller can read it without
    // knowing that no test was run.
    if (!featureSet) {
        reportNoFeatureSet(__PRETTY_FUNCTION__, __LINE__);
        out.keyframeId = keyframeId;
        out.status = Report::NO_TARGET;
        return;
    }
    // Held for the whole test, because the detector reads the targets that update() changes under
    // the same lock.
    Held held(featureSet->getLock());
    loopDetector->testKeyframe(mapName, keyframeId, ignored, *featureSet, camera, out);
}

void Relocator::setDbgNumpyDump(bool enabled) { loopDetector->setDbgNumpyDump(enabled); }

bool Relocator::getDbgNumpyDump() const { return loopDetector->getDbgNumpyDump(); }

}  // namespace Relocator
