// The mapper's construction, teardown, thread and synchronous pass; the
// services other threads call are in MapperServices.cpp.
#include "SLAM/Mapper/Mapper/Mapper.h"

#include "SLAM/Mapper/BundleAdjusterSyncTask/DWOSyncTask.h"
#include "SLAM/Mapper/ICPBundleAdjusterSyncTask/ICPBundleAdjusterSyncTask.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"
#include "SLAM/Mapper/KeyframeRemoverSyncTask/KeyframeRemoverSyncTask.h"
#include "SLAM/Mapper/BundleAdjusterSyncTask/LocalBASyncTask.h"
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"
#include "SLAM/Mapper/MapOptimizer/BA.h"
#include "SLAM/Mapper/MapOptimizer/DWO.h"

#include "SLAM/map/MapVoter.h"
#include "SLAM/mapfiles/SourceMapIO.h"
#include "SLAM/mappointfinder/Tool.h"

#include "MapIdText.h"

#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"

#include <cstring>

namespace SLAM {
namespace Mapper {

namespace {

// Meant for time stamps, not for differences: around 5000 s a float advances in steps of about
// 0.0005 s. Durations in the events come from the stopwatch instead.
float secondsSinceStartup() {
    return static_cast<float>(AR::Common::TimeStamp::current().getAsSecondsSinceAppStartup());
}

}  // namespace

// The mapper thread is not started here but at the end of init(), when the synchronous tasks
// exist. The task manager receives the raw pointer of the command manager, so commandManager has
// to be declared before asyncTaskManager in the class.
Mapper::Mapper(MapperKPILogger* logger, Config_Vesko& configuration, KPI* statistics)
    : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT),
      cpuAffinity(-1),
      settings(&configuration.Mapper),
      config(configuration),
      kpiLogger(logger),
      kpi(statistics),
      commandTools(new MapCommandTools(this, configuration)),
      commandManager(new MapCommandManager(this, logger, configuration.Mapper)),
      asyncTaskManager(new AsynchronousMapperTaskManager(this, commandManager.get(), configuration, statistics)),
      mapManager(new MapManager(this, logger, statistics, configuration)),
      keyframeCreator(new KeyframeCreator(this, configuration, statistics)),
      shuttingDown(false),
      threadStarted(false) {
    // In synchronous mode work() drives the asynchronous tasks itself through
    // executeSynchronous().
    if (!settings->synchronousMode) asyncTaskManager->start();
}

// The order matters. shuttingDown is set first so that a thread just entering work() returns at
// once; stop() then waits for the thread, after which no pass uses the members released below. The
// task manager goes before the command manager, whose raw pointer it was given.
Mapper::~Mapper() {
    shuttingDown = true;
    stop();
    asyncTaskManager->shutDown();
    keyframeCreator->shutDown();
    trackerClients.clear();
    kpi = nullptr;
    mapManager->shutDown();
    mapManager.reset();
    asyncTaskManager.reset();
    commandManager.reset();
    commandTools.reset();
    keyframeCreator = KeyframeCreator::Ptr();
    relocatorSyncTask.reset();
    for (int i = NUM_SYNC_TASKS - 1; i >= 0; --i) syncTasks[i].reset();
}

// Returns false when the map manager fails, before any task or thread exists. The tasks are
// installed without a lock, which is possible because the thread that reads them starts last.
bool Mapper::init() {
    if (!mapManager->init()) {
        AR_LOG_ERROR("Mapper::init(): Failed to initialize MapManager");
        return false;
    }
    LocalBASyncTask* localBA = new LocalBASyncTask(config, MapOptimizerSyncTask::TYPE_LOCAL, false);
    localBA->setOptimizer(new MapOptimizer::BA());
    syncTasks[SYNC_TASK_LOCAL_BA].reset(localBA);
    syncTasks[SYNC_TASK_ICP_BA].reset(new ICPBundleAdjusterSyncTask(config));
    syncTasks[SYNC_TASK_KEYFRAME_REMOVER].reset(new KeyframeRemoverSyncTask(config));
    DWOSyncTask* dwo = new DWOSyncTask(config, MapOptimizerSyncTask::TYPE_DWO, true);
    dwo->setOptimizer(new MapOptimizer::DWO());
    syncTasks[SYNC_TASK_DWO].reset(dwo);
    if (settings->SynchronousTasks.RelocatorSyncTask.enabled) {
        relocatorSyncTask.reset(new RelocatorSyncTask(config));
        // Needs the tasks created above, as the relocator is handed to each of them as slice
        // listener.
        applySliceListener();
    }
    setName("Mapper_SyncTasks");
    if (start()) {
        // Remembered so that stop() does not wait for a thread that never ran.
        threadStarted = true;
    } else {
        AR_LOG_ERROR("Mapper::Mapper(): Not starting Mapper thread, because thread is already running - this should "
                     "never happen");
    }
    return true;
}

void Mapper::applySliceListener() {
    SourceMapSliceListener* listener = relocatorSyncTask.get();
    for (int i = 0; i < NUM_SYNC_TASKS; ++i) {
        if (syncTasks[i]) syncTasks[i]->setSliceListener(listener);
    }
    asyncTaskManager->setSliceListener(listener);
}

// A running pass holds the same mutex, so the exchange waits until the pass is over and the old
// task is not destroyed in the middle of its work. A null task empties the slot, which
// runSynchronousTask() then skips. slot is used as an index without a check and must be below
// NUM_SYNC_TASKS.
void Mapper::setSynchronousTask(SYNC_TASK slot, std::unique_ptr<SynchronousTask> task) {
    sourceMapMutex.lock();
    if (task) task->setSliceListener(relocatorSyncTask.get());
    syncTasks[slot] = std::move(task);
    sourceMapMutex.unlock();
}

void Mapper::setRelocatorSyncTask(std::unique_ptr<RelocatorSyncTask> task) {
    sourceMapMutex.lock();
    // Destroys the previous relocator while the synchronous tasks still point to it. The lock
    // keeps a pass from starting until they have the new pointer, or null if task was empty.
    relocatorSyncTask = std::move(task);
    SourceMapSliceListener* listener = relocatorSyncTask.get();
    for (int i = 0; i < NUM_SYNC_TASKS; ++i) {
        if (syncTasks[i]) syncTasks[i]->setSliceListener(listener);
    }
    sourceMapMutex.unlock();
}

// leave() has to come before signalQueue(), because the woken thread goes back to sleep if it
// finds neither a command nor the exit request. A second call, such as the destructor's after an
// explicit stop, returns before the wait.
void Mapper::stop() {
    leave();
    commandManager->signalQueue();
    if (!threadStarted) return;
    waitUntilStopped();
    threadStarted = false;
}

bool Mapper::shallExitASAP() const { return exitASAP(); }

bool Mapper::isMapCommandExecuterWaiting() const { return commandManager->isWaitingForMapCommand(); }

// One cycle waits for a command, applies all that are queued, runs the synchronous pass on the
// first map, gives the asynchronous tasks their turn and reports changes. Each way out of a cycle
// signals idle; a path that did not would leave a synchronous scheduler waiting.
void Mapper::work() {
    const int priority = getPriorityValue() + 1;
    // A negative sum is not applied, since the cast to unsigned would turn -4 into a huge value.
    if (priority >= 0) setPriorityValue(static_cast<unsigned>(priority));
    AR_LOG_DEBUG("Mapper::work() started.  priority: %d", priority);
    if (shuttingDown) {
        AR_LOG_INFO("Mapper::work(): Not starting to execute, because Mapper is shutting down.");
        // Commands queued before the thread got here are dropped with a callback, and waiting
        // schedulers are released.
        commandManager->signalMapperStopped();
        return;
    }
    AR::Common::Vector<MapId> mapIds;
    while (!exitASAP()) {
        AR_LOG_INFO("Mapper::execute(): Waiting for map command...");
        commandManager->waitForMapCommand(this);
        AR_LOG_INFO("Mapper::execute(): Got map command!");
        // Commands still queued at this point are not executed; signalMapperStopped() after the
        // loop drops them with result 0.
        if (exitASAP()) {
            commandManager->signalMapperIdle();
            break;
        }
        checkCPUAffinity();
        commandManager->executeMapCommands();
        if (exitASAP()) {
            commandManager->signalMapperIdle();
            break;
        }
        // A disabled mapper still applies commands and leaves out the rest of the cycle.
        if (!settings->enabled) {
            commandManager->signalMapperIdle();
            continue;
        }
        mapManager->getMapIds(mapIds);
        if (mapIds.empty()) {
            commandManager->signalMapperIdle();
            continue;
        }
        // The first id in the list is the map the tasks work on. Further maps merely get their
        // keyframes finalised in checkKeyframes().
        asyncTaskManager->setMapId(mapIds[0]);
        checkCPUAffinity();
        executeSynchronousTasks(mapIds);
        // Woken after the pass: the keyframes it finalised have reached the
        // relocator by then, so the loop check finds them in its feature set.
        // Woken before, its first read-out would often win the map lock.
        if (settings->synchronousMode) {
            asyncTaskManager->executeSynchronous();
        } else {
            asyncTaskManager->wakeUp();
        }
        // Done before idle is signalled, so in synchronous mode observers are told before the
        // scheduler's wait ends.
        reportMapChanges();
        commandManager->signalMapperIdle();
    }
    // Schedulers in synchronous mode and callers waiting for a command no
    // longer wait for a cycle.
    commandManager->signalMapperStopped();
}

// Takes observerMutex before sourceMapMutex. Code that already holds the source map mutex must not
// go on to lock observerMutex, or the two could deadlock.
void Mapper::reportMapChanges() {
    observerMutex.lock();
    if (!mapObservers.empty()) {
        sourceMapMutex.lock();
        mapManager->checkForMapChanges(mapObservers);
        sourceMapMutex.unlock();
    }
    observerMutex.unlock();
}

// Expects the source map mutex to be held. The voter is brought up to date first, so a task sees
// the revision its predecessor left behind; the map copy is refreshed afterwards.
void Mapper::runSynchronousTask(SynchronousTask* task, const MapId& mapId) {
    if (!task || !task->isEnabled()) return;
    updateMapVoter(mapId);
    executeSynchronousTask(*task, mapId);
    mapManager->updateMapCopy(mapId);
}

void Mapper::runRelocatorSyncTask(const MapId& mapId) {
    if (relocatorSyncTask && relocatorSyncTask->isEnabled()) executeSynchronousTask(*relocatorSyncTask, mapId);
}

// Runs the pass under one lock of the source map mutex. With new keyframes, loop closing comes
// first, so the optimisers start from the closed map, and the relocator comes last, after the
// tasks that change the map. Without new keyframes it does at most one smaller job: a pending
// loop, or loading further keyframe data.
void Mapper::executeSynchronousTasks(const AR::Common::Vector<MapId>& mapIds) {
    if (mapIds.empty()) return;
    const MapId& mapId = mapIds[0];
    sourceMapMutex.lock();
    bool newKeyframes = false;
    bool keyframesRemoved = false;
    checkKeyframes(mapIds, newKeyframes, keyframesRemoved);
    if (newKeyframes) {
        // Every exit check leaves the pass as a whole.
        do {
            if (exitASAP()) break;
            if (settings->AsynchronousMapperTaskManager.LoopCloser.enabled) checkLoopClosing();
            if (exitASAP()) break;
            runSynchronousTask(syncTasks[SYNC_TASK_LOCAL_BA].get(), mapId);
            runSynchronousTask(syncTasks[SYNC_TASK_ICP_BA].get(), mapId);
            if (exitASAP()) break;
            runSynchronousTask(syncTasks[SYNC_TASK_KEYFRAME_REMOVER].get(), mapId);
            if (exitASAP()) break;
            runSynchronousTask(syncTasks[SYNC_TASK_DWO].get(), mapId);
            if (exitASAP()) break;
            runRelocatorSyncTask(mapId);
        } while (false);
    } else {
        // No task that would refresh the voter runs in this branch.
        if (keyframesRemoved) updateMapVoter(mapId);
        if (settings->AsynchronousMapperTaskManager.LoopCloser.enabled && isLoopPending()) {
            // The loop closer woke the mapper for its loop: back at a place the
            // tracker often needs no new keyframe for a long while, and the
            // loop would wait for one with the gap still open. The relocator
            // then learns the corrected map as after any pass.
            checkLoopClosing();
            if (!exitASAP()) runRelocatorSyncTask(mapId);
        } else if (!keyframesRemoved && config.Mapper.ICPFeatureExtractor.extraCount > 0 &&
                   incrementallyLoadReleaseKeyframe(mapId)) {
            // Reached when nothing was added or removed, no loop is pending and the load returned
            // true.
            runRelocatorSyncTask(mapId);
        }
    }
    sourceMapMutex.unlock();
}

// Returns null if the task manager has no loop closer. The pointer belongs to the task manager and
// must not be deleted.
LoopCloser* Mapper::findLoopCloser() const {
    const AsynchronousMapperTaskManager::TaskVector& tasks = asyncTaskManager->getTasks();
    for (uint32_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i]->isOfType(LoopCloser::getClassType())) return static_cast<LoopCloser*>(tasks[i]);
    }
    return nullptr;
}

// Tested before checkLoopClosing() in cycles without new keyframes, so that these don't produce a
// loop closer event when there is no loop.
bool Mapper::isLoopPending() const {
    LoopCloser* loopCloser = findLoopCloser();
    return loopCloser && loopCloser->isEnabled() && loopCloser->isLoopDetected();
}

// Finalises the keyframes of all active maps, but compares counters for the first map alone. If
// that map is inactive or missing, both flags stay false.
void Mapper::checkKeyframes(const AR::Common::Vector<MapId>& mapIds, bool& newKeyframes, bool& keyframesRemoved) {
    newKeyframes = false;
    keyframesRemoved = false;
    for (uint32_t i = 0; i < mapIds.size(); ++i) {
        if (!mapManager->isSourceMapActive(mapIds[i])) continue;
        SourceMap* map = mapManager->getSourceMap(mapIds[i]);
        if (!map) continue;
        SourceKeyframeSet& keyframes = map->getKeyframeSet();
        keyframes.finalizeKeyframes(settings->KeyframeCreator.storeDepth, settings->KeyframeCreator.storeColor);
        if (i != 0) continue;
        // A map seen for the first time starts from zero counters, so its
        // keyframes count as new.
        MapStatus& status = mapStates[mapIds[i].id.getId()];
        // Running totals are compared, not sizes. With 10 additions remembered and 12 now,
        // newKeyframes is true and 12 is stored, so the next cycle without an insertion reports
        // false. One keyframe added and one removed sets both flags although the number of
        // keyframes is unchanged.
        const SourceKeyframeSet::Stats& stats = keyframes.getStats();
        newKeyframes = stats.numAdded != status.numKeyframesAdded;
        keyframesRemoved = stats.numRemoved != status.numKeyframesRemoved;
        status.numKeyframesAdded = stats.numAdded;
        status.numKeyframesRemoved = stats.numRemoved;
    }
}

void Mapper::executeSynchronousTask(SynchronousTask& task, const MapId& mapId) {
    if (!mapManager->isSourceMapActive(mapId)) {
        AR_LOG_WARNING("Mapper::executeSynchronousTask(): Map '%s' is inactive, skipping SynchronousTask %s",
                       mapIdText(mapId), task.getName());
        return;
    }
    // The stopwatch is shared with checkLoopClosing(). Neither method calls the other, so their
    // sections don't overlap.
    stopwatch.beginSection(true);
    SourceMap* sourceMap = mapManager->getSourceMap(mapId);
    if (!sourceMap) {
        AR_LOG_ERROR("Mapper::executeSynchronousTask(): Failed to retrieve map '%s', cannot execute SynchronousTask %s",
                     mapIdText(mapId), task.getName());
        return;
    }
    // The event lives in the task, so its counters would otherwise carry over from the previous
    // pass.
    task.getEvent().countingKPIs.kpiReset();
    task.execute(sourceMap);
    // Read before the optional export, so writing the map does not count as task time.
    const float milliseconds = stopwatch.getDurationMilliseconds(true);
    const char* const name = task.getName();
    const Config_Mapper::SourceMapIOExportSettings& exportSettings = settings->SourceMapIOExport;
    // Matches the tasks' names literally: renaming a task without changing these strings would
    // silently end its export.
    if ((exportSettings.baLocal && std::strcmp(name, "BundleAdjusterSyncTask_Local") == 0) ||
        (exportSettings.kfRemoval && std::strcmp(name, "KeyframeRemoverSyncTask") == 0)) {
        const ISourceMapIO::Ptr writer(new SourceMapIO(config));
        mapManager->saveMap(writer, mapId, exportSettings.ExportPath, false);
    }
    AR_LOG_INFO("Mapper::executeSynchronousTask(): Executed %s in %.2fms", name, static_cast<double>(milliseconds));
    if (kpi) {
        SyncEvent event = task.getEvent();
        event.taskName = name;
        event.timestamp = secondsSinceStartup();
        event.tOverall = milliseconds;
        kpi->addSyncEvent(event);
    }
}

// Refreshes the voter only if the revision moved. A new entry holds 0xFFFFFFFF, so a map at
// revision 5 is updated and 5 is remembered; a second call at 5 returns early, and one at 6
// updates again.
void Mapper::updateMapVoter(const MapId& mapId) {
    if (!mapManager->isSourceMapActive(mapId)) return;
    SourceMap* sourceMap = mapManager->getSourceMap(mapId);
    if (!sourceMap || !sourceMap->getMapVoter()) return;
    // Keyed by the whole id: every new map starts at generation 1. A map seen
    // for the first time is always refreshed.
    AR::Common::Map<MapId, unsigned int>::iterator entry = voterRevisions.find(mapId);
    if (entry == voterRevisions.end()) entry = voterRevisions.insert(std::make_pair(mapId, 0xFFFFFFFFu));
    if (entry->second == sourceMap->getMapRevision()) return;
    entry->second = sourceMap->getMapRevision();
    sourceMap->getMapVoter()->update(sourceMap);
}

// Runs on the mapper thread with the source map mutex held. The event is sent even when no loop
// was found, with its counters just reset.
void Mapper::checkLoopClosing() {
    stopwatch.beginSection(true);
    SyncEvent event;
    event.taskName = "LoopCloser";
    event.countingKPIs.kpiReset();
    event.timestamp = secondsSinceStartup();
    LoopCloser* loopCloser = findLoopCloser();
    if (loopCloser && loopCloser->isEnabled() && loopCloser->isLoopDetected()) {
        event.countingKPIs.LoopCloser_loopDetected = 1;
        const MapId loopMapId = loopCloser->getLoopMapId();
        SourceMap* sourceMap = mapManager->getSourceMap(loopMapId);
        if (!sourceMap) {
            // The map of the loop is gone. If the detection stayed set, isLoopPending() would
            // report it again in the following cycles.
            loopCloser->clearLoopDetected();
        } else {
            loopCloser->closeLoop(sourceMap);
            if (loopCloser->hasSucceeded()) {
                // The tracker made these at poses from before the closing.
                AR::Common::Vector<uint16_t> late;
                // Commands leave the queue on this same thread, so a keyframe is either already in
                // the map, and was there for the closing, or is still listed here.
                commandManager->getQueuedKeyframeIds(loopMapId, late);
                loopCloser->awaitLateKeyframes(loopMapId, late);
            }
            mapManager->updateMapCopy(loopMapId);
            const bool succeeded = loopCloser->hasSucceeded();
            event.countingKPIs.LoopCloser_LCsucceeded = succeeded ? 1 : 0;
            // Written as 0 for a failed closing, 1 for a map connector and 2 for a loop closer.
            event.countingKPIs.LoopCloser_IsMapConnectorOrLoopCloser =
                !succeeded ? 0 : (loopCloser->isMapConnector() ? 1 : 2);
        }
    }
    event.tOverall = stopwatch.getDurationMilliseconds(true);
    if (kpi) kpi->addSyncEvent(event);
}

// Second half of what checkLoopClosing() begins. If keyframes 41 and 42 were queued while a loop
// was closed, their ids were noted then; once their command has executed, applyMapCommand() calls
// this and both ids are passed to the loop closer. map is null if the command left no map.
void Mapper::correctLateKeyframes(MapCommand& command, SourceMap* map) {
    if (!map || !command.isOfType(MapCommandAddKeyframeBase::getClassType())) return;
    LoopCloser* loopCloser = findLoopCloser();
    if (!loopCloser || !loopCloser->hasLateKeyframes()) return;
    for (const SourceKeyframe::Ptr& keyframe : static_cast<MapCommandAddKeyframeBase&>(command).getNewKeyframes())
        if (keyframe) loopCloser->correctLateKeyframe(map, keyframe->getId().uniqueId.get());
}

// Called in work() before the commands and again before the tasks, so a changed cpuAffinity takes
// effect at the next of these points. Comparing first avoids setting a value that is already in
// force.
void Mapper::checkCPUAffinity() {
    if (!settings->enforceCpuAffinity) return;
    if (Tool::getCPUAffinity() != cpuAffinity) Tool::setCPUAffinity(cpuAffinity);
}

}  // namespace Mapper
}  // namespace SLAM
