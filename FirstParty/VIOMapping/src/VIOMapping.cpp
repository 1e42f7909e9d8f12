/*
 * Runs the mapper for the tracker and keeps what links the two: the current map, two map clients,
 * the count of queued anchors and the optional map and JSON files. init reads the configuration,
 * has it adjusted, builds the mapper, creates a map and opens the log; startNewMap replaces the
 * map, and reset takes the mapper down, after which init is needed again. currentMapMutex guards
 * the pointer to the current map and the source-map mutex guards its content. addAnchor, which
 * holds both, takes currentMapMutex first, an order that other code must keep to avoid a deadlock.
 */
#include "VIOMap/VIOMapping.h"

#include "SLAM/Mapper/MapCommands/MapCommandAddAnchor.h"
#include "SLAM/Mapper/MapCommands/MapCommandTools.h"

#include "SLAM/common/Camera.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/ConfigFromXML.h"
#include "SLAM/map/SourceAnchor.h"

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/Path.h"
#include "AR/Common/SmallVector.h"
#include "VIO/common/SensorFusionParameters.h"
#include "arFile.h"

#include <memory>
#include <utility>

namespace VIOMap {

using AR::Common::ParseResult;
using AR::Common::ConfigKeyTable::readOne;

const char* const VIOMapping::CLIENT_NAME = "Tracker";
const char* const VIOMapping::CONDITION_CLIENT_NAME = "TrackerCondition";

namespace {

// The length of ".json", dropped from the configured name without comparing.
constexpr AR::Common::String::size_type JSON_EXTENSION_LENGTH = 5;

}  // namespace

VIOMapping::VIOMappingTemporaries::~VIOMappingTemporaries() {
    IDsinVIO.clear();
    observationCache.clear();
}

VIOMapping::VIOMapping() : VIOMapping("VIOMapping") {}

// There is no mapper until init, so the client ids start invalid and the current map null. The
// name is kept as a pointer and must outlive the bridge, as a string literal does.
VIOMapping::VIOMapping(const char* name)
    : bridgeName(name),
      configVesko(),
      clientId(SLAM::Mapper::MapManager::CLIENT_INVALID),
      conditionClientId(SLAM::Mapper::MapManager::CLIENT_INVALID),
      currentSourceMap(nullptr),
      conditionMapInitialized(false),
      updateMapInitialized(false),
      pixelNoiseVariance(0.0f),
      mappingStarted(false),
      lastSourceMapPointCount(0),
      lastKeyframeCounter(0),
      saveMapEnabled(false),
      jsonLogFile(nullptr),
      logToJSON(false),
      jsonHeaderWritten(false),
      conditionReturnMapTime(0.0f),
      anchorCommands(new AnchorCommandCounter()),
      mapPointsOffset(0),
      numMapPointsPending(0),
      populatedLoopClosureRevision(0),
      anchorsOffset(0),
      numAnchorsPending(0),
      lastMapRevision(0),
      slicePopulated(false),
      largeMapFrameCounter(0),
      previousVelocity(0.0f, 0.0f, 0.0f),
      slotKeysRecord(nullptr) {}

// The map is saved here, while the mapper that holds it still exists: the members are destroyed
// after this body. After a reset there is no current map and nothing is saved.
VIOMapping::~VIOMapping() {
    if (saveMapEnabled && mapIO && currentSourceMap) saveMap(saveMapPath, saveMapPrefix);
    closeJsonLog();
}

// Loads the cameras into the member list and passes that same list on. The other init recognises
// it by its address and does not clear it.
bool VIOMapping::init(const Attr_Init_In& in) {
    if (!in.config) {
        AR_LOG_ERROR("No configuration to load the camera calibration from");
        return false;
    }
    fullCameras.clear();
    if (!VIO::FullStereoCameraCalibration::loadCamCalibration(fullCameras, *in.config)) return false;
    return init(in, fullCameras);
}

bool VIOMapping::init(const Attr_Init_In& in, const VIO::FullStereoCameraCalibration& cams) {
    if (cams.size() == 0) AR::Common::logError("cams.size() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    pixelNoiseVariance = in.pixelNoiseVariance;
    if (!in.config) {
        AR_LOG_ERROR("VIOMapping::init(): no configuration");
        return false;
    }
    const AR::Common::ConfigNode& node = *in.config;
    if (!readConfiguration(node)) return false;

    SLAM::Config_Vesko::MapperSettings& mapperSettings = configVesko.Mapper;
    // These tracker settings go over what readConfiguration has set for the mapper. A missing key
    // keeps the earlier value, while one that cannot be parsed fails the init.
    if (node.ifExistsGetDescendentAttribute(VIO::SensorFusionParameters::Keys::RELOCATOR_ENABLED,
                                            mapperSettings.SynchronousTasks.RelocatorSyncTask.enabled) ==
            ParseResult::ParseError ||
        node.ifExistsGetDescendentAttribute(
            VIO::SensorFusionParameters::Keys::MAX_INTEGRATED_TIME,
            mapperSettings.SynchronousTasks.BundleAdjusterSyncTask.Inertial.extraLimit) == ParseResult::ParseError ||
        node.ifExistsGetDescendentAttribute(VIO::SensorFusionParameters::Keys::VAR_ACCEL_NOISE,
                                            mapperSettings.ProcessNoise.varAccelNoise) == ParseResult::ParseError ||
        node.ifExistsGetDescendentAttribute(VIO::SensorFusionParameters::Keys::VAR_GYRO_NOISE,
                                            mapperSettings.ProcessNoise.varGyroNoise) == ParseResult::ParseError) {
        return false;
    }
    configVesko.isVIOMapping = true;
    // Comes after the reading, so that its values win, and before the cameras are chosen and the
    // mapper is built, since both steps use configVesko.
    adjustConfiguration();
    // A stereo keyframe takes one camera's results and one camera, the
    // mapper's stereo mode hands it both: the two together make no keyframe.
    if (configVesko.Stereo.enabled && mapperSettings.Stereo.enabled) {
        AR_LOG_ERROR(
            "VIOMapping::init(): Vesko.SLAM.Stereo.enabled and Vesko.SLAM.Mapper.Stereo.enabled together make no "
            "keyframe: a stereo keyframe takes one camera");
    }

    // The one-argument init hands the bridge's own cameras in: they stay.
    if (&cams != &fullCameras) {
        fullCameras.clear();
        for (uint32_t i = 0; i < cams.size(); ++i) {
            fullCameras.push_back(cams[i]);
            // Without the mapper's stereo mode one camera is enough: of two cameras given, camera
            // 0 alone stays, as in the branch below.
            if (!mapperSettings.Stereo.enabled) break;
        }
    } else if (!mapperSettings.Stereo.enabled && fullCameras.size() > 1) {
        fullCameras.resize(1);
    }

    // A bridge that cannot check out map copies has nothing to do: it keeps
    // no mapper running.
    if (!initMapper()) {
        AR_LOG_ERROR("VIOMapping::init(): the mapper could not register its map clients");
        deinitMapper();
        return false;
    }
    temporaries.observationCache.init(configVesko.ObservationCacheCfg.numObsCacheBlocks);
    // Handed over after initMapper, which makes the mapper, and before createMap, which opens a
    // map in this database.
    if (relocatorFeatureDatabase) mapper->setRelocatorFeatureDatabase(relocatorFeatureDatabase);
    // A bridge that does not need a map to start goes on without one; startNewMap can create it
    // later.
    if (!createMap() && needsMapToStart()) return false;

    if (readOne(node, VIO::SensorFusionParameters::Keys::LOG_TO_JSON, logToJSON) == ParseResult::ParseError) {
        return false;
    }
    if (!logToJSON) return true;
    AR::Common::String name;
    if (readOne(node, VIO::SensorFusionParameters::Keys::JSON_FILENAME, name) == ParseResult::ParseError) {
        return false;
    }
    // The name "run.json" is cut to "run" and becomes "runMapper.json". A name of fewer than five
    // characters is kept whole, so "run" gives the same file.
    if (name.length() >= JSON_EXTENSION_LENGTH) name = name.substr(0, name.length() - JSON_EXTENSION_LENGTH);
    name.append("Mapper.json");
    // Closes the log of an earlier init, whose handle would be lost otherwise. If the new file
    // cannot be opened, that is logged and the init still succeeds.
    closeJsonLog();
    const ARFilePath path = {name.c_str(), nullptr};
    jsonLogFile = arFileOpen(&path, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE);
    if (!jsonLogFile) AR_LOG_ERROR("Open VIOMapping json log file: [%s] failed", name.c_str());
    return true;
}

// Defaults come first, so a key missing from the node keeps one. mapIO is created here when saving
// is enabled, and whether it exists is what saveMap and the dump methods go by.
bool VIOMapping::readConfiguration(const AR::Common::ConfigNode& node) {
    SLAM::ConfigDefault().set(configVesko);
    SLAM::ConfigFromXML fromXML;
    fromXML.setExternalConfigNode(&node);
    if (!fromXML.set(configVesko)) return false;
    frameDumpWriter.init(node);
    if (readOne(node, "Test.SaveMap.enabled", saveMapEnabled) == ParseResult::ParseError) {
        return false;
    }
    if (!saveMapEnabled) return true;
    mapIO = new SLAM::SourceMapBinaryIO();
    if (readOne(node, "Test.SaveMap.path", saveMapPath) == ParseResult::ParseError ||
        readOne(node, "Test.SaveMap.prefix", saveMapPrefix) == ParseResult::ParseError) {
        return false;
    }
    return true;
}

VIOMapping::MapClientId VIOMapping::registerMapClient(const char* name) {
    return mapper->getMapManager()->registerMapClient(AR::Common::String(name));
}

// The mapper gets a plain pointer to the KPI logger, so the logger is made first and outlives the
// mapper in deinitMapper. Both clients must be registered for success; init takes the mapper down
// otherwise.
bool VIOMapping::initMapper() {
    kpiLogger = new SLAM::Mapper::MapperKPILogger(configVesko);
    mapper = new SLAM::Mapper::Mapper(kpiLogger.get(), configVesko, &kpi);
    mapper->init();
    clientId = registerMapClient(CLIENT_NAME);
    conditionClientId = registerMapClient(CONDITION_CLIENT_NAME);
    return clientId != SLAM::Mapper::MapManager::CLIENT_INVALID &&
           conditionClientId != SLAM::Mapper::MapManager::CLIENT_INVALID;
}

// Does not destroy an existing map: startNewMap does that before it calls this. If the map manager
// gives no map, the result is false and the current map is null.
bool VIOMapping::createMap() {
    if (!mapper) return false;
    // Each new map's loop closer tests against the same relocaliser. Handed
    // over before the first map exists, so before the loop closer runs at all.
    if (loopDetector) mapper->setLoopDetector(loopDetector);
    SLAM::SourceMap* map = mapper->getMapManager()->createSourceMap(nullptr);
    // The pointer and the two flags change under one lock, so a reader that holds it cannot pair
    // the new map with the flags of the old one.
    currentMapMutex.lock();
    currentSourceMap = map;
    conditionMapInitialized = false;
    updateMapInitialized = false;
    currentMapMutex.unlock();
    if (!map) return false;
    const SLAM::MapId& mapId = map->getMapId();
    if (mapId.isValid()) mapper->getMapCommandTools().activateMap(mapId, nullptr);
    if (fullCameras.size() > 1 && configVesko.Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled) {
        AR::Common::logError("!configVesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    }
    if (fullCameras.size() == 0) AR::Common::logError("fullCameras.size() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    AR::Common::SmallVector<SLAM::Camera, 2> cameras;
    for (uint32_t i = 0; i < fullCameras.size(); ++i) {
        const VIO::FullCamera& fullCamera = fullCameras[i];
        AR_ASSERT(fullCamera.isInitialized());
        // A third camera is reported by the list and left out.
        cameras.push_back(SLAM::Camera(fullCamera.getIntrinsics()));
    }
    mapper->setCameras(mapId, AR::Common::ArrayView<SLAM::Camera>(cameras.begin(), cameras.size()));
    mapper->setLogger(nullptr);
    // Added in the same order as the cameras above, so that an index means the same camera in both
    // lists.
    for (uint32_t i = 0; i < fullCameras.size(); ++i) {
        mapper->addTransformation(mapId, fullCameras[i].getCamReferenceToLocal());
    }
    if (mapper->getKeyframeCreator()) mapper->getKeyframeCreator()->setCamera(cameras);
    if (relocatorFeatureDatabase) relocatorFeatureDatabase->createMap(mapId.id.getId());
    // Revision, pose and cached observations left from the old map would be taken for those of the
    // new one.
    lastMapRevision = 0;
    slicePopulated = false;
    lastSlicePose = AR::Math::SE3<float>();
    temporaries.observationCache.clear();
    // Ids may repeat in a new map: no slot holds its patches any more.
    slotKeysRecord = nullptr;
    return true;
}

// The old map is put out of reach, then destroyed, then replaced. mappingStarted falls first, even
// without a mapper. The removal list and the sightings stem from the old map, so they are cleared
// even if no new map could be made.
bool VIOMapping::startNewMap() {
    AR_LOG_DEBUG("%s::startNewMap()", bridgeName);
    mappingStarted.store(false, std::memory_order_release);
    if (!mapper) return false;
    // The condition path must not reach the map the command destroys.
    currentMapMutex.lock();
    SLAM::SourceMap* old = currentSourceMap;
    currentSourceMap = nullptr;
    currentMapMutex.unlock();
    if (old && old->getMapId().isValid()) mapper->getMapCommandTools().destroyMap(old->getMapId(), nullptr);
    const bool created = createMap();
    mapPointRemovalList.clear();
    sightings.clear();
    return created;
}

void VIOMapping::setRelocatorFeatureDatabase(AR::Common::SmartPtr<Relocator::IFeatureDatabase> db) {
    relocatorFeatureDatabase = db;
}

// createMap passes the detector to the mapper, so one set while a map is running takes effect with
// the next map.
void VIOMapping::setLoopDetector(const AR::Common::SmartPtr<Relocator::ILoopDetector>& detector) {
    loopDetector = detector;
}

bool VIOMapping::isRunning() const { return mapper && currentSourceMap; }

// Returns the id without waiting for the anchor, which enters the map when the command runs. The
// invalid id means that there is no mapper, no valid map or no room.
uint32_t VIOMapping::addAnchor(const AR::Math::SE3<float>& pose) {
    if (!mapper) return SLAM::SourceAnchor::InvalidId.get();
    currentMapMutex.lock();
    if (!currentSourceMap || !currentSourceMap->getMapId().isValid()) {
        currentMapMutex.unlock();
        return SLAM::SourceAnchor::InvalidId.get();
    }
    // Copied under the lock, because the current map may be replaced once the lock is released;
    // the command carries this id instead of a pointer.
    const SLAM::MapId mapId = currentSourceMap->getMapId();
    // The anchors still queued count: the map's half of the exchange record
    // holds no more than MAX_ANCHORS.
    mapper->getSourceMapMutex().lock();
    // Counting and reserving happen under the same locks, so two callers cannot both take the last
    // place. With 6 anchors stored and 2 queued the count is 8, and there is room if MAX_ANCHORS
    // is at least 9.
    const uint32_t count = currentSourceMap->getAnchors().size() + uint32_t(anchorCommands->queued.load());
    const bool room = count < MAX_ANCHORS;
    if (room) anchorCommands->queued.fetch_add(1);
    mapper->getSourceMapMutex().unlock();
    currentMapMutex.unlock();
    if (!room) return SLAM::SourceAnchor::InvalidId.get();

    const SLAM::AnchorId id = SLAM::SourceAnchor::createUniqueId();
    std::unique_ptr<SLAM::Mapper::MapCommand> command(new SLAM::Mapper::MapCommandAddAnchor(id, pose));
    command->setMapId(mapId);
    command->setSubscriber(anchorCommands.get());
    // Not under the source-map mutex: a synchronous mapper runs the command
    // before the scheduler returns.
    mapper->getMapCommandScheduler()->scheduleMapCommand("addAnchor", std::move(command));
    return id.get();
}

// The lock is held through the call, so startNewMap cannot take the map away between the test and
// the request.
void VIOMapping::removeAnchor(unsigned int anchorId) const {
    if (!mapper) return;
    currentMapMutex.lock();
    if (currentSourceMap && currentSourceMap->getMapId().isValid()) {
        mapper->getMapCommandTools().removeAnchor(currentSourceMap->getMapId(), SLAM::AnchorId(anchorId));
    }
    currentMapMutex.unlock();
}

// Without a mapper the answer is false, so false does not prove that commands are running.
bool VIOMapping::isMapperIdle() const { return mapper && mapper->isMapCommandExecuterWaiting(); }

// Asking uses the answer up: with 5 remembered and 7 counted in the map, the first call stores 7
// and gives true, and the next gives false. The two keyframes are reported as one change.
bool VIOMapping::isNewKeyframeAdded(const SLAM::Map& map) {
    const int32_t counter = int32_t(map.getKeyframeSetStats().numAdded);
    if (counter <= lastKeyframeCounter) return false;
    lastKeyframeCounter = counter;
    return true;
}

// With saving switched off there is nothing to do, which counts as success; a missing map counts
// as failure. Path "out" and prefix "a" give "out/a.binmap".
bool VIOMapping::saveMap(const AR::Common::String& path, const AR::Common::String& prefix) {
    if (!mapIO) return true;
    if (!isRunning()) {
        AR_LOG_ERROR("VIOMapping::saveMap(): no map to save");
        return false;
    }
    const AR::Common::String file = path + "/" + prefix + ".binmap";
    // Locked for the whole write, so that the mapper cannot change the map halfway through the
    // file.
    mapper->getSourceMapMutex().lock();
    const bool saved = mapIO->saveMap(AR::Common::Path(file), *currentSourceMap, true);
    mapper->getSourceMapMutex().unlock();
    if (!saved) AR_LOG_ERROR("VIOMapping::saveMap(): saving the map to [%s] failed", file.c_str());
    return saved;
}

// Zero means that saving is switched off or no map is running. The size is that of the map at the
// time of the lock.
uint32_t VIOMapping::computeDebugMapDumpSize(bool flag) {
    if (!mapIO || !isRunning()) return 0;
    mapper->getSourceMapMutex().lock();
    const uint32_t size = mapIO->computeMapDumpSize(currentSourceMap, flag);
    mapper->getSourceMapMutex().unlock();
    return size;
}

uint32_t VIOMapping::writeDebugMapDump(AR::Common::ArrayView<unsigned char>& buffer, bool flag) {
    if (!mapIO || !isRunning()) return 0;
    mapper->getSourceMapMutex().lock();
    const uint32_t written = mapIO->writeMapDump(currentSourceMap, buffer, flag);
    mapper->getSourceMapMutex().unlock();
    return written;
}

uint32_t VIOMapping::computeAnchorsDumpSize() {
    if (!mapIO || !isRunning()) return 0;
    mapper->getSourceMapMutex().lock();
    const uint32_t size = mapIO->computeAnchorsDumpSize(currentSourceMap);
    mapper->getSourceMapMutex().unlock();
    return size;
}

// Like the map dump, this needs mapIO and a running map and gives 0 without them.
uint32_t VIOMapping::writeAnchorsDump(AR::Common::ArrayView<unsigned char>& buffer) {
    if (!mapIO || !isRunning()) return 0;
    mapper->getSourceMapMutex().lock();
    const uint32_t written = mapIO->writeAnchorsDump(currentSourceMap, buffer);
    mapper->getSourceMapMutex().unlock();
    return written;
}

// The feature database and the loop detector are dropped too, so they have to be set again before
// the next init.
void VIOMapping::reset() {
    AR_LOG_INFO("%s::reset()", bridgeName);
    deinitMapper();
}

// The pointer is cleared under the lock before the mapper goes, so a thread that takes the lock
// later finds null and not a destroyed map. The KPI logger is shut down last because the mapper
// was given a pointer to it. A repeated call finds these members empty already.
void VIOMapping::deinitMapper() {
    // The map belongs to the mapper's map manager: it goes with it.
    currentMapMutex.lock();
    currentSourceMap = nullptr;
    currentMapMutex.unlock();
    clientId = SLAM::Mapper::MapManager::CLIENT_INVALID;
    conditionClientId = SLAM::Mapper::MapManager::CLIENT_INVALID;
    mapper.reset();
    relocatorFeatureDatabase.reset();
    loopDetector.reset();
    if (kpiLogger) {
        kpiLogger->shutDown();
        kpiLogger.reset();
    }
}

// Clearing the handle makes a second call do nothing, so init and the destructor can both call
// this without knowing whether a log is open.
void VIOMapping::closeJsonLog() {
    if (!jsonLogFile) return;
    std::fclose(jsonLogFile);
    jsonLogFile = nullptr;
}

}  // namespace VIOMap
