/*
 * Runs the background map tasks, either on a thread of its own or inline on the mapper's thread. A
 * pass takes the current map id, gets exclusive access to fill a summary of the map, then
 * repeatedly runs the task that ranks highest on that summary until no priority is above zero. The
 * access callback shares its state with the pass: it refreshes the summary and, when a flag asks
 * for it, renews the tracker's map copy. A refused access ends the pass and, on the thread, the
 * thread too.
 */
#include "SLAM/Mapper/Mapper/AsynchronousMapperTaskManager.h"

#include "SLAM/Mapper/LoopCloser/LoopCloser.h"
#include "SLAM/Mapper/MapPointObservationFinder/MapPointObservationFinder.h"
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifier.h"
#include "SLAM/Mapper/OutlierDetector/OutlierDetector.h"
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalEstimator.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <cmath>
#include <limits>

namespace SLAM {
namespace Mapper {

namespace {

double secondsSinceStartup() { return AR::Common::TimeStamp::current().getAsSecondsSinceAppStartup(); }

double millisecondsSince(const AR::Common::TimeStamp& stamp) {
    return AR::Common::TimeStamp::current().getAsMilliseconds() - stamp.getAsMilliseconds();
}

// A priority that is not a number ranks below every other, so that sorting
// stays well defined and such a task never runs.
float rankOf(float priority) { return std::isnan(priority) ? -std::numeric_limits<float>::infinity() : priority; }

}  // namespace

// The scheduler stays null in synchronous mode. The manager owns the tasks it creates here.
AsynchronousMapperTaskManager::AsynchronousMapperTaskManager(ExclusiveSourceMapAccessProvider* accessProvider,
                                                             IMapCommandScheduler* commandScheduler,
                                                             Config_Vesko& config, KPI* statistics)
    : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT),
      settings(&config.Mapper.AsynchronousMapperTaskManager),
      access(accessProvider),
      scheduler(config.Mapper.synchronousMode ? nullptr : commandScheduler),
      kpi(statistics),
      wakeUpSignal(false),
      lastCopyTime(AR::Common::UNINIT_TIMESTAMP),
      revisionAtLastCopy(0),
      copyRequested(false) {
    setName("Mapper_AsyncTasks");
    tasks.reserve(5);
    tasks.push_back(new PatchNormalEstimator(config));
    tasks.push_back(new MapPointObservationFinder(config, statistics));
    tasks.push_back(new OutlierDetector(config));
    tasks.push_back(new MapPointsDensifier(config));
    tasks.push_back(new LoopCloser(config));
    taskPriorities.reserve(tasks.size());
}

AsynchronousMapperTaskManager::~AsynchronousMapperTaskManager() {
    // Normally gone with shutDown.
    for (uint32_t i = 0; i < tasks.size(); ++i) delete tasks[i];
    tasks.clear();
}

// Takes ownership: the task is deleted with the others in shutDown or the destructor.
void AsynchronousMapperTaskManager::addTask(AsynchronousMapperTask* task) {
    // The thread's first look at the list may run at the same time.
    mapIdMutex.lock();
    tasks.push_back(task);
    taskPriorities.reserve(tasks.size());
    mapIdMutex.unlock();
}

void AsynchronousMapperTaskManager::work() {
    const int priority = getPriorityValue() + 4;
    if (priority >= 0) setPriorityValue(static_cast<unsigned>(priority));
    AR_LOG_DEBUG("AsyncTask thread started.  priority: %d", priority);
    mapIdMutex.lock();
    // An empty list ends the thread for good; a task added after this look does not bring it back.
    const bool noTasks = tasks.empty();
    mapIdMutex.unlock();
    if (noTasks || exitASAP()) return;
    while (!exitASAP()) workOnce(true);
}

void AsynchronousMapperTaskManager::workOnce(bool wait) {
    if (wait) {
        waitTiming.beginSection(true);
        // A setting of 0 or less becomes 1, since a negative number cast to unsigned would be a
        // huge wait.
        wakeUpSignal.wait(static_cast<unsigned>(settings->sleepMilliseconds > 0 ? settings->sleepMilliseconds : 1));
        AR_LOG_INFO("AsynchronousMapperTaskManager::work [%.3f] Woke up after %.2fms", secondsSinceStartup(),
                    static_cast<double>(waitTiming.getDurationMilliseconds(true)));
        if (exitASAP()) return;
    }
    mapIdMutex.lock();
    // One copy of the id serves the whole pass, so a setMapId in the meantime counts from the next
    // pass.
    const MapId mapId = currentMapId;
    mapIdMutex.unlock();
    if (!mapId.isValid()) return;

    // A map that is gone (the mapper started a new one) or a mapper shutting
    // down refuses access: the pass ends at the first refusal, and the thread
    // leaves.
    if (!access.requestExclusiveSourceMapAccess(mapId, this)) {
        if (wait) leave();
        return;
    }
    // The callback has already run on this thread, so the summary is fresh. No copy is made here;
    // this revision is the baseline for the check after the tasks.
    revisionAtLastCopy = mapSummary.mapRevision;
    lastCopyTime = AR::Common::TimeStamp::current();
    const size_t numTasksExecuted = executeTasks(mapId, wait);
    if (access.refused) return;
    // If the pass began at revision 40 and tasks moved it to 43, a copy is due. If a copy during
    // the pass already caught 43, the baseline is 43 too and none is made.
    if (mapSummary.mapRevision != revisionAtLastCopy) {
        if (numTasksExecuted == 0) {
            AR::Common::logError("numTasksExecuted!=0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        copyRequested = true;
        access.requestExclusiveSourceMapAccess(mapId, this);
    }
}

void AsynchronousMapperTaskManager::updateTaskPriorities() {
    taskPriorities.clear();
    for (uint32_t i = 0; i < tasks.size(); ++i) {
        if (!tasks[i]->isEnabled()) continue;
        TaskPriority entry;
        entry.priority = tasks[i]->estimatePriority(mapSummary);
        entry.task = tasks[i];
        // Insertion keeps the ranking highest first without allocating.
        uint32_t at = taskPriorities.size();
        taskPriorities.push_back(entry);
        // With 5 and 2 ranked and 3 arriving, 2 moves back one place and 3 lands between them. The
        // strict comparison keeps tasks of equal priority in list order.
        while (at > 0 && rankOf(taskPriorities[at - 1].priority) < rankOf(entry.priority)) {
            taskPriorities[at] = taskPriorities[at - 1];
            --at;
        }
        taskPriorities[at] = entry;
    }
}

size_t AsynchronousMapperTaskManager::executeTasks(const MapId& mapId, bool threaded) {
    taskTiming.beginSection(true);
    access.refused = false;
    updateTaskPriorities();
    size_t runs = 0;
    while (!taskPriorities.empty()) {
        const TaskPriority top = taskPriorities[0];
        // Written as a negation so that a priority that is not a number also ends the loop.
        if (!(top.priority > 0.0f) || exitASAP()) break;
        if (threaded) {
            // The task's last run tells how stale the copy would get during this one.
            const double sinceCopy = millisecondsSince(lastCopyTime) + top.task->getStats().overall * 1000.0;
            // With a limit of 500, a copy 300 ms old and a last run of 0.25 s give 550, so the
            // copy is renewed before the task starts. Inline passes copy only at the end.
            if (sinceCopy > static_cast<double>(settings->copyMapAfterMilliseconds)) {
                copyRequested = true;
                access.requestExclusiveSourceMapAccess(mapId, this);
            }
        }
        if (!access.refused) {
            top.task->execute(mapId, &access, kpi);
            // In synchronous mode scheduling would wait for the end of the very mapper cycle this
            // pass runs in, hence the null scheduler.
            if (top.task->needsMapperWakeUp() && scheduler) {
                scheduler->scheduleEmptyMapCommand(top.task->getTaskName(), mapId);
            }
            // Carries the task's changes into the next ranking and the final revision check
            // without another access.
            mapSummary = top.task->getMapSummary();
            ++runs;
        }
        if (access.refused) {
            if (threaded) leave();
            break;
        }
        updateTaskPriorities();
    }
    AR_LOG_INFO("AsynchronousMapperTaskManager::executeTasks(): Ran %zu tasks executions in %.2fms", runs,
                static_cast<double>(taskTiming.getDurationMilliseconds(true)));
    return runs;
}

void AsynchronousMapperTaskManager::wakeUp() {
    AR_LOG_INFO("AsynchronousMapperTaskManager::wakeUp(): Sending wakeup signal");
    wakeUpSignal.signal();
}

void AsynchronousMapperTaskManager::setMapId(const MapId& mapId) {
    mapIdMutex.lock();
    currentMapId = mapId;
    mapIdMutex.unlock();
}

void AsynchronousMapperTaskManager::executeSynchronous() {
    AR_LOG_INFO("AsynchronousMapperTaskManager::executeSynchronous(): START");
    workOnce(false);
    AR_LOG_INFO("AsynchronousMapperTaskManager::executeSynchronous(): DONE");
}

void AsynchronousMapperTaskManager::setSliceListener(SourceMapSliceListener* listener) {
    for (uint32_t i = 0; i < tasks.size(); ++i) tasks[i]->setSliceListener(listener);
}

void AsynchronousMapperTaskManager::onExclusiveSourceMapAccess(SourceMap* sourceMap,
                                                               ExclusiveSourceMapAccessCopyMaker* copyMaker) {
    // Refreshed on every access, whether or not a copy is wanted.
    mapSummary.update(sourceMap);
    if (!copyRequested) return;
    AR_LOG_INFO("AsynchronousMapperTaskManager::onExclusiveSourceMapAccess(): Making map copy (%d ms since last "
                "copy, current rev: %d, prev rev: %d)",
                static_cast<int>(millisecondsSince(lastCopyTime)), static_cast<int>(sourceMap->getMapRevision()),
                static_cast<int>(revisionAtLastCopy));
    copyMaker->updateMapCopy(sourceMap);
    AR_LOG_INFO("AsynchronousMapperTaskManager::onExclusiveSourceMapAccess(): DONE");
    // Moving the baseline along with the copy prevents a second copy of the same revision.
    revisionAtLastCopy = sourceMap->getMapRevision();
    lastCopyTime = AR::Common::TimeStamp::current();
    copyRequested = false;
}

// The order matters: tasks are told to exit and the thread to leave before the wake-up, so that a
// sleeping thread sees the request at once. Tasks are deleted only after the thread has stopped
// using them, and the emptied list leaves the destructor nothing to delete.
void AsynchronousMapperTaskManager::shutDown() {
    AR_LOG_INFO("AsynchronousMapperTaskManager::shutDown(): START");
    for (uint32_t i = 0; i < tasks.size(); ++i) tasks[i]->setExit();
    leave();
    wakeUp();
    waitUntilStopped();
    for (uint32_t i = 0; i < tasks.size(); ++i) delete tasks[i];
    tasks.clear();
    taskPriorities.clear();
    AR_LOG_INFO("AsynchronousMapperTaskManager::shutDown(): DONE");
}

}  // namespace Mapper
}  // namespace SLAM
