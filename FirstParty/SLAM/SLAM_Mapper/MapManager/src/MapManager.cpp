// The map manager's records, clients, getters, cameras, save and load. The copy
// pool is in MapManagerCopies.cpp, the change checks in MapManagerChanges.cpp.
#include "SLAM/Mapper/MapManager/MapManager.h"

#include "MapIdText.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <algorithm>

namespace SLAM {
namespace Mapper {

namespace {

// Copies the two numbers into the mutex, so a later change to the configuration does not reach a
// mutex that is already set up.
void setThresholds(AR::Common::LoggingMutex& mutex, const Config_Vesko& config) {
    mutex.reportingThreshold = config.Mapper.MapManager.mutexLoggingThreshold;
    mutex.warningThreshold = config.Mapper.MapManager.mutexWarningThreshold;
}

// The name of a map id as the lookup compares it.
bool sameName(const AR::Common::String& a, const AR::Common::String& b) {
    // An empty name matches nothing, not even another empty name, so an id without a name finds no
    // record.
    return a.length() > 0 && a.length() == b.length() && a == b;
}

}  // namespace

// Builds the source map together with its whole copy pool, so every pool slot has a Map to point
// at from the start. The record owns both until its destructor runs.
MapManager::SourceMapMeta::SourceMapMeta(Config_Vesko& config, const AR::Common::RuntimeUniqueStringId* id)
    : copiedGeneration(0), copiedNumKeyframes(0), sourceMap(SourceMap::create(config, id)), active(false) {
    for (uint32_t i = 0; i < MAP_POOL_SIZE; ++i) mapPool[i].map.reset(new Map());
    setThresholds(mapPoolMutex, config);
    setThresholds(mapPointRemovalMutex, config);
    setThresholds(mapPointSightingsMutex, config);
    // The 0 from the initialiser list only stands in until the map exists; from here on the field
    // holds the generation the map was created with.
    copiedGeneration = sourceMap->getMapId().generation;
}

MapManager::SourceMapMeta::~SourceMapMeta() {
    // The id is copied out first because the log line below still needs its name after the map is
    // gone.
    const MapId lastId = sourceMap->getMapId();
    SourceMap::destroy(sourceMap);
    sourceMap = nullptr;
    for (uint32_t i = 0; i < MAP_POOL_SIZE; ++i) mapPool[i].map.reset();
    AR_LOG_INFO("SourceMapMeta::~SourceMapMeta(): Map with id '%s' (generation %d) has been destroyed",
                mapIdText(lastId), mapIdGeneration(lastId));
}

// Reads the slot states without locking, so the caller has to hold mapPoolMutex. Otherwise a copy
// could change hands between this answer and what is done with it.
bool MapManager::SourceMapMeta::hasCheckedOutCopy() const {
    for (uint32_t i = 0; i < MAP_POOL_SIZE; ++i) {
        if (mapPool[i].status == MAP_CHECKED_OUT) return true;
    }
    return false;
}

// settings points into the configuration passed in, so that object must outlive the manager.
MapManager::MapManager(Mapper* owner, MapperKPILogger* logger, KPI* statistics, Config_Vesko& configuration)
    : settings(&configuration.Mapper.MapManager),
      config(configuration),
      kpiLogger(logger),
      mapCopier(new MapCopier(configuration, statistics)),
      mapper(owner),
      nextClientId(1),
      kpi(statistics),
      revisionExport(configuration) {
    setThresholds(sourceMapMetaMutex, configuration);
}

// The copier goes first, while the records still exist. Both lists are then swapped into locals,
// so the maps themselves are destroyed at the end of the function, after the mutex has been
// released. Retired records go too, whether or not their copies came back, so clients must be done
// with their copies by now.
MapManager::~MapManager() {
    mapCopier.reset();
    sourceMapMetaMutex.lock("MapManager::shutdown");
    RecordVector dropped;
    dropped.swap(records);
    RecordVector droppedRetired;
    droppedRetired.swap(retiredRecords);
    sourceMapMetaMutex.unlock();
}

bool MapManager::init() { return true; }

// Empties the list of known maps but moves each record with a checked-out copy to the retired
// list. The local vector is declared before the lock and dies after the unlock, so records that
// nobody else holds are destroyed outside the mutex.
void MapManager::shutDown() {
    RecordVector dropped;
    sourceMapMetaMutex.lock("MapManager::shutdown");
    dropped.swap(records);
    for (uint32_t i = 0; i < dropped.size(); ++i) retireIfCheckedOut(dropped[i]);
    sourceMapMetaMutex.unlock();
}

// Compares names only and ignores the generation: an id "a" of generation 1 also finds the map "a"
// when that is at generation 3. If two records share a name, the earlier one in the list wins.
// Takes no lock, so the caller holds sourceMapMetaMutex.
MapManager::SourceMapMeta* MapManager::findRecord(const MapId& id) const {
    const AR::Common::String& name = id.id.getId();
    for (uint32_t i = 0; i < records.size(); ++i) {
        if (sameName(records[i]->sourceMap->getMapId().id.getId(), name)) return records[i].get();
    }
    return nullptr;
}

// The returned pointer shares ownership of the record. The caller can go on using it after the
// unlock even if the map is taken off the list meanwhile; it is null for an unknown id.
MapManager::SourceMapMetaPtr MapManager::lockedFind(const MapId& id, const char* caller) {
    sourceMapMetaMutex.lock(caller);
    SourceMapMetaPtr record(findRecord(id));
    sourceMapMetaMutex.unlock();
    return record;
}

// Searches by the address of the copy, not by id, since a retired record can no longer be found by
// name through findRecord. Null means that the copy belongs to no retired record.
MapManager::SourceMapMeta* MapManager::findRetired(const Map* map) const {
    for (uint32_t i = 0; i < retiredRecords.size(); ++i) {
        for (uint32_t e = 0; e < MAP_POOL_SIZE; ++e) {
            if (retiredRecords[i]->mapPool[e].map.get() == map) return retiredRecords[i].get();
        }
    }
    return nullptr;
}

// Called with sourceMapMetaMutex held, which guards retiredRecords. Taking mapPoolMutex second is
// the order used wherever both are needed; the reverse order in one place could deadlock.
void MapManager::retireIfCheckedOut(const SourceMapMetaPtr& record) {
    record->mapPoolMutex.lock("MapManager::destroySourceMap(mapPoolMutex):");
    // A client reads its copy without locks until it returns it: the map the
    // copy points into stays until then.
    if (record->hasCheckedOutCopy()) retiredRecords.push_back(record);
    record->mapPoolMutex.unlock();
}

// Lets go of a retired record once its last copy is back. With two copies out, the first return
// still finds one checked out and keeps the record; the second erases it. A record that was never
// retired is simply not found. The caller must pass a pointer of its own, not a reference to the
// list's element, because the record's mutex is still unlocked after the erase.
void MapManager::dropRetiredWhenReturned(const SourceMapMetaPtr& record) {
    sourceMapMetaMutex.lock("MapManager::returnMap(sourceMapMetaMutex):");
    record->mapPoolMutex.lock("MapManager::returnMap(mapPoolMutex):");
    if (!record->hasCheckedOutCopy()) {
        for (uint32_t i = 0; i < retiredRecords.size(); ++i) {
            if (retiredRecords[i] == record) {
                retiredRecords.erase(retiredRecords.begin() + i);
                break;
            }
        }
    }
    record->mapPoolMutex.unlock();
    sourceMapMetaMutex.unlock();
}

// The record owns the map; the raw pointer returned is only good for as long as that record lives.
// The record joins the list before updateMapCopy is given its id.
SourceMap* MapManager::createSourceMap(const AR::Common::RuntimeUniqueStringId* id) {
    SourceMapMetaPtr record(new SourceMapMeta(config, id));
    SourceMap* sourceMap = record->sourceMap;
    sourceMapMetaMutex.lock("MapManager::createSourceMap():");
    records.push_back(record);
    sourceMapMetaMutex.unlock();
    updateMapCopy(sourceMap->getMapId());
    return sourceMap;
}

// Empties the available pool copies, the source map and the lists of pending removals and
// sightings in one go under sourceMapMetaMutex, so a lookup that takes this mutex sees the map
// either before or after the clearing. The inner mutexes are taken one at a time, each released
// before the next.
bool MapManager::clearSourceMap(const MapId& id) {
    sourceMapMetaMutex.lock("MapManager::clearSourceMap(sourceMapMetaMutex):");
    SourceMapMetaPtr record(findRecord(id));
    if (!record) {
        sourceMapMetaMutex.unlock();
        AR_LOG_ERROR("MapManager::clearSourceMap(): Unknown map with id '%s' (generation %d)", mapIdText(id),
                     mapIdGeneration(id));
        return false;
    }
    record->mapPoolMutex.lock("MapManager::clearSourceMap(mapPoolMutex):");
    // Checked-out copies are emptied when they come back.
    for (uint32_t i = 0; i < MAP_POOL_SIZE; ++i) {
        if (record->mapPool[i].status == MAP_AVAILABLE) record->mapPool[i].map->clear();
    }
    record->mapPoolMutex.unlock();
    record->sourceMap->clear();
    record->mapPointRemovalMutex.lock("MapManager::clearSourceMap(mapPointRemovalMutex):");
    record->removalList.clear();
    record->mapPointRemovalMutex.unlock();
    record->mapPointSightingsMutex.lock("MapManager::clearSourceMap(mapPointSightingsMutex):");
    record->mapPointSightings.clear();
    record->recentlyTrackedMapPoints.clear();
    record->mapPointSightingsMutex.unlock();
    // Read after the clearing and still under the lock, so the refresh below gets the id as the
    // map now has it.
    const MapId clearedId = record->sourceMap->getMapId();
    sourceMapMetaMutex.unlock();
    updateMapCopy(clearedId);
    return true;
}

// The flag is set under the lock. After the unlock the raw pointer is only tested for null and
// never followed, as the record may be gone by then.
bool MapManager::activateSourceMap(const MapId& id) {
    sourceMapMetaMutex.lock("MapManager::activateSourceMap():");
    SourceMapMeta* record = findRecord(id);
    if (record) record->active = true;
    sourceMapMetaMutex.unlock();
    if (!record) {
        AR_LOG_ERROR("MapManager::activateSourceMap(): Unknown map with id '%s' (generation %d)", mapIdText(id),
                     mapIdGeneration(id));
        return false;
    }
    AR_LOG_INFO("MapManager::activateSourceMap(): Map with id '%s' (generation %d) has been activated", mapIdText(id),
                mapIdGeneration(id));
    return true;
}

// Goes by the map's id, so the flag is set on the record of that name, and a map that is not on
// the list is refused as unknown.
bool MapManager::activateSourceMap(SourceMap* sourceMap) {
    if (!sourceMap) {
        AR_LOG_ERROR("MapManager::activateSourceMap(): 'sourceMap' parameter is nullptr");
        return false;
    }
    return activateSourceMap(sourceMap->getMapId());
}

bool MapManager::deactivateSourceMap(const MapId& id) {
    sourceMapMetaMutex.lock("MapManager::deactivateSourceMap():");
    SourceMapMeta* record = findRecord(id);
    if (record) record->active = false;
    sourceMapMetaMutex.unlock();
    if (!record) {
        AR_LOG_ERROR("MapManager::deactivateSourceMap(): Unknown map with id '%s' (generation %d)", mapIdText(id),
                     mapIdGeneration(id));
        return false;
    }
    AR_LOG_INFO("MapManager::deactivateSourceMap(): Map with id '%s' (generation %d) has been deactivated",
                mapIdText(id), mapIdGeneration(id));
    return true;
}

// Takes the map off the list, which need not destroy it at once. The record lives on while a
// client has a copy checked out or another caller holds a pointer from lockedFind. If neither is
// so, it dies when the local pointer goes at the return, after the mutex is released and after the
// log line below.
bool MapManager::destroySourceMap(const MapId& id) {
    sourceMapMetaMutex.lock("MapManager::destroySourceMap():");
    SourceMapMetaPtr record(findRecord(id));
    if (record) {
        // Runs from the back so that an erase moves only entries already visited. With three
        // records and the match at index 1, it checks 2, erases 1, then checks 0.
        for (uint32_t i = records.size(); i > 0; --i) {
            if (records[i - 1] == record) records.erase(records.begin() + (i - 1));
        }
        retireIfCheckedOut(record);
    }
    sourceMapMetaMutex.unlock();
    if (!record) {
        AR_LOG_ERROR("MapManager::destroySourceMap(): Unknown map with id '%s' (generation %d)", mapIdText(id),
                     mapIdGeneration(id));
        return false;
    }
    AR_LOG_INFO("MapManager::destroySourceMap(): Map with id '%s' (generation %d) has been removed from list of "
                "known maps",
                mapIdText(id), mapIdGeneration(id));
    return true;
}

// False means either inactive or unknown; the two cannot be told apart here.
bool MapManager::isSourceMapActive(const MapId& id) {
    sourceMapMetaMutex.lock("MapManager::isSourceMapActive():");
    const SourceMapMeta* record = findRecord(id);
    const bool active = record && record->active;
    sourceMapMetaMutex.unlock();
    return active;
}

// Whatever the vector held before is dropped. The ids are a snapshot in list order, and a map may
// be destroyed right after the unlock.
void MapManager::getMapIds(AR::Common::Vector<MapId>& ids) {
    ids.clear();
    sourceMapMetaMutex.lock("MapManager::getMapIds():");
    for (uint32_t i = 0; i < records.size(); ++i) ids.push_back(records[i]->sourceMap->getMapId());
    sourceMapMetaMutex.unlock();
}

// The lock covers the lookup only. The raw pointer does not keep the record alive, so it must not
// be used once the map has been destroyed.
const SourceMap* MapManager::getSourceMap(const MapId& id) const {
    sourceMapMetaMutex.lock("MapManager::getSourceMap():");
    const SourceMapMeta* record = findRecord(id);
    const SourceMap* sourceMap = record ? record->sourceMap : nullptr;
    sourceMapMetaMutex.unlock();
    return sourceMap;
}

// Casting const away is sound because this overload runs on a manager that is not const, and the
// record holds its map as non-const.
SourceMap* MapManager::getSourceMap(const MapId& id) {
    return const_cast<SourceMap*>(static_cast<const MapManager*>(this)->getSourceMap(id));
}

// Does the bare lookup, so the caller must hold sourceMapMetaMutex for the call and for as long as
// it uses the pointer.
MapManager::SourceMapMeta* MapManager::getSourceMapDetails(const MapId& id) { return findRecord(id); }

// For an unknown id the result is false and size keeps its old values, so check the result before
// reading it. The stats, info and camera getters below behave the same way.
bool MapManager::getSourceMapSize(const MapId& id, MapSize& size) {
    sourceMapMetaMutex.lock("MapManager::getSourceMapSize():");
    const SourceMapMeta* record = findRecord(id);
    if (record) {
        size.numKeyframes = record->sourceMap->getKeyframeSet().size();
        size.numMapPoints = record->sourceMap->getMapPointSet().size();
    }
    sourceMapMetaMutex.unlock();
    return record != nullptr;
}

bool MapManager::getSourceMapKeyframeStats(const MapId& id, KeyframeStats& stats) {
    sourceMapMetaMutex.lock("MapManager::getSourceMapKeyframeStats():");
    const SourceMapMeta* record = findRecord(id);
    if (record) stats = record->sourceMap->getKeyframeSet().getStats();
    sourceMapMetaMutex.unlock();
    return record != nullptr;
}

// All values are read under one lock hold, so the map cannot be cleared or destroyed through the
// manager halfway through the filling.
bool MapManager::getSourceMapInfo(const MapId& id, MapInfo& info) {
    sourceMapMetaMutex.lock("MapManager::getSourceMapInfo():");
    const SourceMapMeta* record = findRecord(id);
    if (record) {
        const SourceMap& map = *record->sourceMap;
        info.id = map.getMapId().id.getId();
        info.generation = map.getMapId().generation;
        info.mapRevision = map.getMapRevision();
        info.gbaRevision = map.getGbaRevision();
        info.loopClosureCount = map.getLoopCloserRevision();
        info.revisionTimeStamp = map.getRevisionTimeStamp();
        info.scale = map.getMapScaleFactor();
    }
    sourceMapMetaMutex.unlock();
    return record != nullptr;
}

bool MapManager::isSourceMapInitialized(const MapId& id, unsigned int mode) {
    sourceMapMetaMutex.lock("MapManager::isSourceMapInitialized():");
    const SourceMapMeta* record = findRecord(id);
    const bool initialized = record && record->sourceMap->isInitialized(mode);
    sourceMapMetaMutex.unlock();
    return initialized;
}

// Reads the map after the mutex is released; the shared pointer keeps the record alive until then.
KeyframeId::UniqueId MapManager::getKeyframeUniqueId(const MapId& id) {
    const SourceMapMetaPtr record = lockedFind(id, "MapManager::getKeyframeUniqueId():");
    if (!record) return KeyframeId::INVALID_UNIQUEID;
    return record->sourceMap->getKeyframeSet().getUniqueId();
}

// An unknown map gives the number of the invalid unique id, so callers compare against that value
// rather than a separate group constant.
int MapManager::getActiveKeyframeGroupId(const MapId& id) {
    const SourceMapMetaPtr record = lockedFind(id, "MapManager::getActiveKeyframeGroupId():");
    if (!record) return KeyframeId::INVALID_UNIQUEID.get();
    return record->sourceMap->getKeyframeSet().getActiveKeyframeGroupId();
}

// An empty view leaves the cameras as they are, but the map revision is still raised. An unknown
// id is ignored without a message.
void MapManager::setCameras(const MapId& id, const AR::Common::ArrayView<Camera>& cameras) {
    sourceMapMetaMutex.lock("MapManager::setCamera():");
    SourceMapMetaPtr record(findRecord(id));
    if (record && record->sourceMap) {
        // A longer view is reported by the small vector and cut to its size.
        if (!cameras.empty()) record->sourceMap->getCameras().assign(cameras.begin(), cameras.end());
        record->sourceMap->incMapRev("setCameras", false);
    }
    sourceMapMetaMutex.unlock();
}

bool MapManager::getCamera(const MapId& id, Camera& camera, int cameraIdx) {
    sourceMapMetaMutex.lock("MapManager::getCamera():");
    const SourceMapMeta* record = findRecord(id);
    if (record) {
        AR_ASSERT(cameraIdx < static_cast<int>(SourceMap::MAX_NUM_CAMERAS));
        // An index beyond the cameras is reported by the small vector.
        camera = record->sourceMap->getCameras()[static_cast<uint32_t>(cameraIdx)];
    }
    sourceMapMetaMutex.unlock();
    return record != nullptr;
}

// The binary search relies on clientNames being sorted by id, which registerMapClient keeps up.
const MapManager::ClientName* MapManager::findClient(MapClientId id) const {
    const ClientName* position =
        std::lower_bound(clientNames.begin(), clientNames.end(), id,
                         [](const ClientName& entry, MapClientId key) { return entry.first < key; });
    return (position != clientNames.end() && position->first == id) ? position : nullptr;
}

// Each client gets one bit of its own as its id: 1, 2, 4, 8 and so on, so several ids can be
// combined in one mask. The mutex covers both the choice of the id and the insertion, so two
// threads cannot be given the same one.
MapManager::MapClientId MapManager::registerMapClient(const AR::Common::String& name) {
    clientMutex.lock();
    if (nextClientId == 0) {
        clientMutex.unlock();
        AR_LOG_ERROR("MapManager::registerMapClient(): Out of unique map client ids");
        return CLIENT_INVALID;
    }
    const MapClientId id = nextClientId;
    // Inserting at the lower bound keeps the list sorted for findClient. As the ids only grow,
    // that place is normally the end.
    ClientName* position =
        std::lower_bound(clientNames.begin(), clientNames.end(), id,
                         [](const ClientName& entry, MapClientId key) { return entry.first < key; });
    if (position != clientNames.end() && position->first == id) {
        position->second = name;
    } else {
        clientNames.insert(position, ClientName(id, name));
    }
    // After the 32nd client the id runs out to 0: no further client fits.
    nextClientId = nextClientId << 1;
    clientMutex.unlock();
    AR_LOG_INFO("MapManager::registerMapClient(): Registered new map client named %s with ID %d", name.c_str(),
                static_cast<int>(id));
    return id;
}

// Returns fixed texts for the invalid id and for ids never registered, so a log line gets
// something to print instead of null.
const char* MapManager::getClientName(MapClientId id) const {
    if (id == CLIENT_INVALID) return "INVALID";
    const ClientName* client = findClient(id);
    return client ? client->second.c_str() : "UNKNOWN CLIENT";
}

// The shared record keeps the map alive while the file is written, without holding
// sourceMapMetaMutex, so other lookups need not wait for the disk. An unknown id gives false
// without a log line.
bool MapManager::saveMap(ISourceMapIO::Ptr io, const MapId& id, const AR::Common::Path& path,
                         bool writeReferenceMap) {
    if (!io) {
        AR_LOG_ERROR("MapManager::saveMap(): Cannot save without a valid saver instance");
        return false;
    }
    const SourceMapMetaPtr record = lockedFind(id, "MapManager::saveMap():");
    if (!record || !record->sourceMap) return false;
    return io->saveMap(path, *record->sourceMap, true, writeReferenceMap);
}

// Without keepContent the file is read twice: once into the scratch map as a trial, then into the
// emptied real map. With keepContent it is loaded straight on top of what the map holds, and no
// copy is refreshed here.
bool MapManager::loadMap(ISourceMapIO::Ptr io, SourceMap* map, const AR::Common::Path& path, const Camera& camera,
                         const AR::Common::String& name, bool keepContent) {
    if (!io) {
        AR_LOG_ERROR("MapManager::loadMap(): Cannot load without a valid loader instance");
        return false;
    }
    if (!map) {
        AR_LOG_ERROR("MapManager::loadMap(): Cannot load without a valid map");
        return false;
    }
    if (!keepContent) {
        // Loaded as into an emptied map, but into a scratch map first: the map is
        // emptied only for a file that loads, and a refused one leaves it as it was.
        Config_Vesko scratchConfig = map->getConfig();
        // Declared after its own configuration copy, so it is destroyed before it. The cameras are
        // copied over next so that the trial load starts with the same ones as the real map.
        SourceMap scratch(scratchConfig);
        scratch.getCameras() = map->getCameras();
        if (!io->loadMap(path, name, camera, &scratch)) {
            updateMapCopy(map->getMapId());
            return false;
        }
        map->clear();
    }
    // This is the load that counts: its result is returned, also when the trial load before it
    // succeeded.
    const bool loaded = io->loadMap(path, name, camera, map);
    if (loaded && settings->shouldIncreaseKeyframeGroupAfterLoadingMap) {
        SourceKeyframeSet& keyframes = map->getKeyframeSet();
        // Keyframes added after the load go into a group of their own, apart from the loaded ones.
        // If the last loaded group is 4, the active one becomes 5.
        keyframes.setActiveKeyframeGroupId(keyframes.getLastKeyframeGroupId() + 1);
        AR_LOG_INFO("MapManager::loadMap(): Increasing keyframe group to %d", keyframes.getActiveKeyframeGroupId());
    }
    // Done whether or not the load succeeded, since the map was emptied above and the earlier copy
    // no longer matches it.
    if (!keepContent) updateMapCopy(map->getMapId());
    return loaded;
}

}  // namespace Mapper
}  // namespace SLAM
