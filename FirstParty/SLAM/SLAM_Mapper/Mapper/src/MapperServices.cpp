// What other threads call on the mapper: tracker clients, exclusive source-map
// access, map observers, keyframe requests, save and load, sizes, the setters
// of the bridge, and the incremental load of keyframes.
#include "SLAM/Mapper/Mapper/Mapper.h"

#include "SLAM/Mapper/KeyframeRemoverSyncTask/KeyframeRemoverSyncTask.h"
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"
#include "SLAM/Mapper/CommandBase/MapCommandSyncWait.h"

#include "SLAM/map/MapInfo.h"
#include "SLAM/mapfiles/SourceMapIO.h"
#include "SLAM/map/SourceMapSlice.h"

#include "MapIdText.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace SLAM {
namespace Mapper {

namespace {

// Compares uniqueId alone, so it serves keyframe ids and map point ids alike. The scan is linear,
// which makes a loop that calls it for each element quadratic in the length of the list.
template <class ID>
bool containsId(const AR::Common::Vector<ID>& ids, const ID& id) {
    for (uint32_t i = 0; i < ids.size(); ++i) {
        if (ids[i].uniqueId == id.uniqueId) return true;
    }
    return false;
}

bool containsInt(const AR::Common::Vector<int>& values, int value) {
    for (uint32_t i = 0; i < values.size(); ++i) {
        if (values[i] == value) return true;
    }
    return false;
}

}  // namespace

// A client that is already listed is not added again, so it gets each frame once and a single
// unregisterTrackerClient() call removes it.
void Mapper::registerTrackerClient(TrackerClient* client) {
    for (uint32_t i = 0; i < trackerClients.size(); ++i) {
        if (trackerClients[i] == client) return;
    }
    trackerClients.push_back(client);
}

void Mapper::unregisterTrackerClient(TrackerClient* client) {
    for (uint32_t i = 0; i < trackerClients.size(); ++i) {
        if (trackerClients[i] != client) continue;
        trackerClients.erase(trackerClients.begin() + i);
        return;
    }
}

// False means that the mapper is shutting down and no client saw the frame. True says nothing
// about how the clients took it, and is also returned when no client is registered.
bool Mapper::onCameraframe(const MapId& mapId, const InputFrame& frame, const AR::Math::SE3<float>& pose,
                           TRACKING_STATE state) {
    if (shuttingDown) {
        AR_LOG_WARNING("Mapper::onCameraframe(): Mapper is in shut-down - discarding frame");
        return false;
    }
    // The clients run one after the other on the caller's thread, in the order in which they
    // registered, so a slow client delays those behind it and the caller.
    for (uint32_t i = 0; i < trackerClients.size(); ++i) trackerClients[i]->onCameraFrame(mapId, frame, pose, state);
    return true;
}

// The accessor is called before this method returns, on the caller's thread. False means it was
// not called at all, so a caller that waits for a result from its accessor must check the return
// value.
bool Mapper::requestExclusiveSourceMapAccess(const MapId& mapId, ExclusiveSourceMapAccessor* accessor) {
    if (!accessor) {
        AR_LOG_ERROR("Mapper::requestExclusiveSourceMapAccess(): exclusiveSourceMapAccessor is nullptr");
        return false;
    }
    if (shuttingDown) {
        AR_LOG_VERBOSE("Mapper::requestExclusiveSourceMapAccess(): Mapper is in shut-down - discarding request");
        return false;
    }
    // Taken before the lookup, so that the map found is still the one handed over under the same
    // lock. The mutex is released by hand, so a new early return below needs its own unlock.
    sourceMapMutex.lock();
    SourceMap* sourceMap = mapManager->getSourceMap(mapId);
    if (!sourceMap) {
        AR_LOG_ERROR("Mapper::requestExclusiveSourceMapAccess(): Map with id '%s' does not exist", mapIdText(mapId));
        sourceMapMutex.unlock();
        return false;
    }
    // The mutex stays held during the callback. An addTransformation() on another thread waits
    // until the accessor returns, so accessors should be brief.
    accessor->onExclusiveSourceMapAccess(sourceMap, this);
    AR_LOG_VERBOSE("Mapper::requestExclusiveSourceMapAccess with id %s done", mapIdText(mapId));
    sourceMapMutex.unlock();
    return true;
}

// Reads nothing but the id from the map, and refreshes the voter before the copy is made. The map
// must not be null.
void Mapper::updateMapCopy(const SourceMap* sourceMap) {
    const MapId& mapId = sourceMap->getMapId();
    updateMapVoter(mapId);
    mapManager->updateMapCopy(mapId);
}

// Stores the address and does not look for duplicates: the observer must live until it is removed,
// and one added twice needs two removals.
void Mapper::addMapObserver(IMapObserver& observer) {
    observerMutex.lock();
    mapObservers.push_back(&observer);
    observerMutex.unlock();
}

void Mapper::removeMapObserver(IMapObserver& observer) {
    observerMutex.lock();
    for (uint32_t i = 0; i < mapObservers.size(); ++i) {
        if (mapObservers[i] != &observer) continue;
        // The last entry takes the place of the removed one, so the order of the observers can
        // change. With A, B, C, removing A leaves C, B.
        mapObservers[i] = mapObservers[mapObservers.size() - 1];
        mapObservers.pop_back();
        break;
    }
    observerMutex.unlock();
}

KeyframeId Mapper::executeKeyframeCreatorCommands(
    const InputFrameImages& images,
    const AR::Common::SmallVector<KeyframeCreatorCommand_MapInitializer, 2>& initializerCommands,
    const AR::Common::SmallVector<KeyframeCreatorCommand_Selector, 2>& selectorCommands) {
    const KeyframeId initial = keyframeCreator->executeCommand(images, initializerCommands);
    // The selectors get their turn just when no initializer gave a valid keyframe, so one call
    // yields one keyframe id at most. When neither gives one, the selectors' result is returned.
    if (initial.uniqueId != KeyframeId::INVALID_UNIQUEID) return initial;
    return keyframeCreator->executeCommand(images, selectorCommands);
}

bool Mapper::saveMap(AR::Common::SmartPtr<ISourceMapIO> io, const MapId& mapId, const AR::Common::Path& path,
                     bool flag) {
    return mapManager->saveMap(io, mapId, path, flag);
}

bool Mapper::loadMap(AR::Common::SmartPtr<ISourceMapIO> io, SourceMap* sourceMap, const AR::Common::Path& path,
                     bool flag, const Camera& camera, const AR::Common::String& name) {
    return mapManager->loadMap(io, sourceMap, path, camera, name, flag);
}

// Loads into the first map the manager lists, with a reader built from the mapper's own
// configuration. At least one map must exist beforehand, as none is created here.
bool Mapper::loadMap(const AR::Common::Path& path, bool flag, const Camera& camera, const AR::Common::String& name) {
    AR::Common::Vector<MapId> mapIds;
    mapManager->getMapIds(mapIds);
    if (mapIds.empty()) {
        AR_LOG_ERROR("No mapIds for loading!");
        return false;
    }
    SourceMap* sourceMap = mapManager->getSourceMap(mapIds[0]);
    const ISourceMapIO::Ptr reader(new SourceMapIO(config));
    return mapManager->loadMap(reader, sourceMap, path, camera, name, flag);
}

// Fills the list with the ids of all maps, not just the first; callers then take entry 0. An empty
// list is logged as an error, which the two size queries below turn into a count of 0.
bool Mapper::getFirstMapId(AR::Common::Vector<MapId>& mapIds) {
    mapManager->getMapIds(mapIds);
    if (!mapIds.empty()) return true;
    AR_LOG_ERROR("No map available!");
    return false;
}

int Mapper::getSourceMapSize() {
    AR::Common::Vector<MapId> mapIds;
    if (!getFirstMapId(mapIds)) return 0;
    MapSize size;
    mapManager->getSourceMapSize(mapIds[0], size);
    return static_cast<int>(size.numKeyframes);
}

int Mapper::getIMUMeasurementsCount() {
    AR::Common::Vector<MapId> mapIds;
    if (!getFirstMapId(mapIds)) return 0;
    // A map destroyed since it was listed counts nothing.
    const SourceMap* sourceMap = mapManager->getSourceMap(mapIds[0]);
    return sourceMap ? static_cast<int>(sourceMap->getKeyframeSet().getIMUMeasurementsCount()) : 0;
}

void Mapper::setLogger(Logger* logger) {
    keyframeCreator->setLogger(logger);
    SynchronousTask* remover = syncTasks[SYNC_TASK_KEYFRAME_REMOVER].get();
    // The remover's slot may be empty, and a remover that already has this logger is left alone.
    if (remover && remover->getLogger() != logger) remover->setLogger(logger);
}

// Blocks until the queued command has finished. True therefore means that the command is over, not
// that the cameras were set, since its result is not looked at. It must not be called on the
// mapper thread, which would then wait for a command it has to run itself.
bool Mapper::setCameras(const MapId& mapId, const AR::Common::ArrayView<Camera>& cameras) {
    // A map without a camera would leave readers of its first camera reading
    // past the list.
    if (cameras.size() == 0) {
        AR::Common::logError("cameras.size()>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    if (!threadStarted) {
        AR_LOG_ERROR("Mapper::setCameras(): Mapper thread is not running - not setting cameras");
        return false;
    }
    // Held here as well as by the command, so that the subscriber is still there for the wait
    // after the command is gone.
    const AR::Common::SmartPtr<MapCommandSyncWait> subscriber(new MapCommandSyncWait());
    commandTools->setMapCamera(cameras, mapId, subscriber.get());
    // Also returns once the mapper thread stopped: the queue then drops the
    // command with a finish notice.
    subscriber->wait();
    return true;
}

void Mapper::addTransformation(const MapId& mapId, const AR::Math::SE3<float>& transform) {
    sourceMapMutex.lock();
    SourceMap* sourceMap = mapManager->getSourceMap(mapId);
    if (sourceMap) sourceMap->addCameraTransformation(transform);
    sourceMapMutex.unlock();
}

// Without a loop closer the detector is dropped, not kept for later, so this has to be called once
// the loop closer exists.
void Mapper::setLoopDetector(const AR::Common::SmartPtr<Relocator::ILoopDetector>& detector) {
    if (LoopCloser* loopCloser = findLoopCloser()) loopCloser->setLoopDetector(detector);
}

void Mapper::setRelocatorFeatureDatabase(AR::Common::SmartPtr<Relocator::IFeatureDatabase> database) {
    if (relocatorSyncTask) relocatorSyncTask->setFeatureDatabase(database);
}

// Works in two halves: loaded keyframes that are no longer needed lose their camera image, then
// those still waiting are announced to the relocator with their map points. True means that at
// least one waiting keyframe was found in the map, even if there is no relocator task to tell.
bool Mapper::incrementallyLoadReleaseKeyframe(const MapId& mapId) {
    if (!mapManager->isSourceMapActive(mapId)) return false;
    SourceMap* sourceMap = mapManager->getSourceMap(mapId);
    if (!sourceMap || sourceMap->getLoadedKeyframeIds().empty()) return false;
    // A reference to the map's own list, so clearing it at the end is what marks the keyframes as
    // announced.
    AR::Common::Vector<int>& unannounced = sourceMap->getLoadedKeyframeIds();
    SourceKeyframeSet& keyframes = sourceMap->getKeyframeSet();

    SourceMapSlice slice;
    mapManager->getMostActiveKeyframes(mapId, slice);
    const uint32_t numLoaded = sourceMap->getLoadedKeyframeCount();
    for (uint32_t k = 0; k < numLoaded; ++k) {
        const KeyframeId id(static_cast<KeyframeId::UniqueId>(k));
        // Loaded keyframes are taken to have the ids 0 to numLoaded - 1. With 6 loaded, 4 and 5 in
        // the active slice and 3 unannounced, the images of 0, 1 and 2 are cleared. The keyframes
        // themselves stay in the map.
        if (containsId(slice.getKeyframeIds(), id) || containsInt(unannounced, static_cast<int>(k))) continue;
        SourceKeyframe* keyframe = keyframes.getKeyframe(KeyframeId(static_cast<KeyframeId::UniqueId>(k)));
        if (keyframe) keyframe->clearCameraImage();
    }

    KeyframeIdVector keyframeIds;
    MapPointIdVector mapPointIds;
    for (uint32_t i = 0; i < unannounced.size(); ++i) {
        SourceKeyframe* keyframe = keyframes.getKeyframe(KeyframeId(static_cast<KeyframeId::UniqueId>(unannounced[i])));
        if (!keyframe) continue;
        keyframeIds.push_back(keyframe->getId());
        const SourceKeyframe::ObservationVector& observations = keyframe->getObservations();
        for (uint32_t o = 0; o < observations.size(); ++o) {
            if (!observations[o].isInlier) continue;
            const MapPointId& pointId = observations[o].mapPointId;
            if (!sourceMap->getMapPointSet().getMapPoint(pointId)) continue;
            // A point seen by several of the new keyframes is listed once. Outlier observations
            // and points that have left the map were skipped above.
            if (!containsId(mapPointIds, pointId)) mapPointIds.push_back(pointId);
        }
    }
    // Cleared before the empty check, so that ids whose keyframe is gone are dropped too and do
    // not come up again in the next call.
    unannounced.clear();
    if (keyframeIds.empty()) return false;
    if (relocatorSyncTask) relocatorSyncTask->listen(keyframeIds, mapPointIds);
    return true;
}

}  // namespace Mapper
}  // namespace SLAM
