/*
 * Runs one worker thread that sleeps until map commands are queued, applies them, then lets the
 * map manager report changes to the registered observers. The command manager and the map manager
 * are built with the object, but the thread only runs after init(). Shutting down asks the thread
 * to leave, wakes it, waits for it and then releases the managers. Observers are kept under their
 * own mutex, because they can be added or removed while the thread is reporting.
 */
#include "SLAM/Mapper/Mapper.h"

#include "SLAM/MapVoter.h"

#include "AR/Common/Logger.h"

namespace SLAM {
namespace Mapper {

Mapper::Mapper(MapperKPILogger* logger, Config_Vesko& configuration, KPI* statistics)
    : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT),
      settings(&configuration.Mapper),
      config(configuration),
      kpiLogger(logger),
      kpi(statistics),
      commandManager(new MapCommandManager(this, logger, configuration.Mapper)),
      mapManager(new MapManager(this, logger, statistics, configuration)),
      shuttingDown(false),
      threadStarted(false) {}

Mapper::~Mapper() {
    // Set before stop(), so that a thread which only now reaches work() returns at once instead of
    // entering the loop.
    shuttingDown = true;
    stop();
    // stop() has waited for a started thread by here, so work() no longer uses either manager
    // while they are taken down.
    mapManager->shutDown();
    mapManager.reset();
    commandManager.reset();
}

bool Mapper::init() {
    if (!mapManager->init()) {
        AR_LOG_ERROR("Mapper::init(): Failed to initialize MapManager");
        return false;
    }
    setName("Mapper_SyncTasks");
    if (start()) {
        threadStarted = true;
    } else {
        AR_LOG_ERROR("Mapper::Mapper(): Not starting Mapper thread, because thread is already running - this should "
                     "never happen");
    }
    return true;
}

void Mapper::stop() {
    leave();
    // The thread may be asleep in waitForMapCommand(), so the request to leave is followed by a
    // wake-up; without it the wait below might not end.
    commandManager->signalQueue();
    if (!threadStarted) return;
    waitUntilStopped();
    threadStarted = false;
}

bool Mapper::shallExitASAP() const { return exitASAP(); }

bool Mapper::isMapCommandExecuterWaiting() const { return commandManager->isWaitingForMapCommand(); }

void Mapper::work() {
    const int priority = getPriorityValue() + 1;
    // The sum is checked while still signed, since a negative value cast to unsigned would become
    // a huge priority.
    if (priority >= 0) setPriorityValue(static_cast<unsigned>(priority));
    AR_LOG_DEBUG("Mapper::work() started.  priority: %d", priority);
    if (shuttingDown) {
        AR_LOG_INFO("Mapper::work(): Not starting to execute, because Mapper is shutting down.");
        commandManager->signalMapperStopped();
        return;
    }
    AR::Common::Vector<MapId> mapIds;
    while (!exitASAP()) {
        AR_LOG_INFO("Mapper::execute(): Waiting for map command...");
        commandManager->waitForMapCommand(this);
        AR_LOG_INFO("Mapper::execute(): Got map command!");
        // stop() wakes the queue without adding a command, so a wake-up need not mean work. Each
        // way out of a cycle signals idle first, or a scheduler waiting for that cycle would stay
        // blocked.
        if (exitASAP()) {
            commandManager->signalMapperIdle();
            break;
        }
        commandManager->executeMapCommands();
        if (exitASAP()) {
            commandManager->signalMapperIdle();
            break;
        }
        if (!settings->enabled) {
            commandManager->signalMapperIdle();
            continue;
        }
        mapManager->getMapIds(mapIds);
        if (mapIds.empty()) {
            commandManager->signalMapperIdle();
            continue;
        }
        checkForMapChanges();
        commandManager->signalMapperIdle();
    }
    // Schedulers in synchronous mode no longer wait for a cycle.
    commandManager->signalMapperStopped();
}

void Mapper::checkForMapChanges() {
    observerMutex.lock();
    if (!mapObservers.empty()) {
        // Taken inside observerMutex; code needing both locks must keep this order to avoid a
        // deadlock. Holding observerMutex throughout keeps the list unchanged during the pass, and
        // removeMapObserver() waits until it ends.
        sourceMapMutex.lock();
        mapManager->checkForMapChanges(mapObservers);
        sourceMapMutex.unlock();
    }
    observerMutex.unlock();
}

void Mapper::updateMapVoter(const MapId& mapId) {
    if (!mapManager->isSourceMapActive(mapId)) return;
    SourceMap* sourceMap = mapManager->getSourceMap(mapId);
    if (!sourceMap || !sourceMap->getMapVoter()) return;
    // A map seen for the first time is always refreshed.
    AR::Common::Map<MapId, unsigned int>::iterator entry = voterRevisions.find(mapId);
    if (entry == voterRevisions.end()) entry = voterRevisions.insert(std::make_pair(mapId, 0xFFFFFFFFu));
    // A new entry holds 0xFFFFFFFF, so a map at revision 5 passes here, stores 5 and updates its
    // voter; a second call at revision 5 returns.
    if (entry->second == sourceMap->getMapRevision()) return;
    entry->second = sourceMap->getMapRevision();
    sourceMap->getMapVoter()->update(sourceMap);
}

void Mapper::addMapObserver(IMapObserver& observer) {
    observerMutex.lock();
    mapObservers.push_back(&observer);
    observerMutex.unlock();
}

void Mapper::removeMapObserver(IMapObserver& observer) {
    observerMutex.lock();
    for (uint32_t i = 0; i < mapObservers.size(); ++i) {
        if (mapObservers[i] != &observer) continue;
        // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
        // One entry goes per call, so an observer added twice stays registered once.
        mapObservers[i] = mapObservers[mapObservers.size() - 1];
        mapObservers.pop_back();
        break;
    }
    observerMutex.unlock();
}

}  // namespace Mapper
}  // namespace SLAM
