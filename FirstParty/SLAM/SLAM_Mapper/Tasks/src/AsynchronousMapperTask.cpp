/*
 * Drives one task run as read-out, processing and write-back. execute() sets the step and asks the
 * provider for access; the provider calls back onExclusiveSourceMapAccess() on the same thread,
 * which picks the matching hook by that step. The read-out map id decides whether the run goes on
 * after the first access. The shared stopwatch is started in execute() and read in the callback,
 * so the waits for access are timed apart from the work. Results end up in the stats, the map
 * summary, a log line and, for a run that reached write-back, an optional KPI event.
 */
#include "SLAM/Mapper/Tasks/AsynchronousMapperTask.h"

#include "SLAM/Mapper/MapManager/MapManager.h"

#include "AR/Common/Logger.h"
#include "AR/Common/Time.h"
#include "AR/Common/TimeStamp.h"

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(AsynchronousMapperTask, AR::Common::BaseType)

AR::Common::Timing AsynchronousMapperTask::chrono;
AR::Common::Timing AsynchronousMapperTask::chronoOverall;

namespace {

double secondsSinceStartup() { return AR::Common::Time::getTime() - AR::Common::Time::getStartupTime(); }

float milliseconds(double seconds) { return static_cast<float>(seconds * 1000.0); }

}  // namespace

void AsynchronousMapperTask::STATS::reset() {
    readWait = 0.0;
    read = 0.0;
    process = 0.0;
    writeWait = 0.0;
    write = 0.0;
    overall = 0.0;
    revisionBefore = 0;
    revisionAfter = 0;
    waitCounter = 0;
}

AsynchronousMapperTask::MapSummary::MapSummary()
    : numKeyframesAdded(0), numKeyframes(0), numMapPoints(0), mapRevision(0), gbaRevision(0) {}

void AsynchronousMapperTask::MapSummary::update(const SourceMap* sourceMap) {
    mapId = sourceMap->getMapId();
    numKeyframesAdded = sourceMap->getKeyframeSet().getStats().numAdded;
    numKeyframes = sourceMap->getKeyframeSet().size();
    numMapPoints = sourceMap->getMapPointSet().size();
    mapRevision = sourceMap->getMapRevision();
    gbaRevision = sourceMap->getGbaRevision();
    // An empty map has no newest keyframe to look up, so the id is left invalid.
    latestKeyframe = numKeyframes == 0 ? KeyframeId() : MapManager::newestKeyframe(*sourceMap);
}

AsynchronousMapperTask::AsynchronousMapperTask()
    : executeStep(STEP_FINISHED), exitFlag(false), sliceListener(nullptr) {
    resetCountingKPI();
}

AsynchronousMapperTask::~AsynchronousMapperTask() {}

bool AsynchronousMapperTask::needsMapperWakeUp() const { return false; }

// Leaves the read-out map id invalid, so a task that does not override this ends its run after the
// first access.
void AsynchronousMapperTask::executeReadOut(SourceMap*) {}

void AsynchronousMapperTask::executeProcessing() {}

void AsynchronousMapperTask::executeWriteBack(SourceMap*) {}

// With -1 a counter that the run never set can be told from one that counted 0.
void AsynchronousMapperTask::resetCountingKPI() {
    event.patchNormal_numMappointsProcessed = -1;
    event.patchNormal_numMapPointsUpdated = -1;
    event.outlierDetector_numPointsProcessed = -1;
    event.outlierDetector_numOutlierPoints = -1;
    event.outlierDetector_numOutlierObservations = -1;
    event.mappointDensifier_numMappointsCandidate = -1;
    event.mappointDensifier_numMappointsAdded = -1;
    event.mappointObservFinder_numObservationAdded = -1;
    event.loopDetector_result = -1;
    event.loopDetector_candidateKfId = -1;
    event.loopDetector_inliers = -1;
    event.loopDetector_numCandidates = -1;
    event.loopDetector_numOfComponents = -1;
}

// Both requests return only after the callback is done, so their effects can be read straight
// afterwards. A run that ends after the read-out is logged but adds no KPI event.
void AsynchronousMapperTask::execute(const MapId& mapId, ExclusiveSourceMapAccessProvider* provider, KPI* kpi) {
    const char* const name = getTaskName();
    AR_LOG_VERBOSE("%s START", name);
    stats.reset();
    resetCountingKPI();
    // Clears the id of the previous run; otherwise a refused or early-left read-out would go on to
    // process stale data.
    readOutMapId = MapId();
    chronoOverall.beginSection(true);
    chrono.beginSection(true);
    executeStep = STEP_READ_OUT;
    provider->requestExclusiveSourceMapAccess(mapId, this);
    if (!readOutMapId.isValid()) {
        stats.overall = chronoOverall.getDuration(true);
        executeStep = STEP_FINISHED;
        logStats(name, "Nothing to process after read-out");
        return;
    }
    executeStep = STEP_PROCESSING;
    chrono.beginSection(true);
    executeProcessing();
    stats.process = chrono.getDuration(true);
    chrono.beginSection(true);
    // Must be set before the request, because the callback chooses its phase by it.
    executeStep = STEP_WRITE_BACK;
    provider->requestExclusiveSourceMapAccess(mapId, this);
    executeStep = STEP_FINISHED;
    stats.overall = chronoOverall.getDuration(true);
    logStats(name, "DONE");
    if (kpi) logTimingKPIs(name, kpi);
}

void AsynchronousMapperTask::onExclusiveSourceMapAccess(SourceMap* sourceMap, ExclusiveSourceMapAccessCopyMaker*) {
    const char* const name = getTaskName();
    // During read-out this leaves the map id invalid and so ends the run; during write-back the
    // processed result is dropped and the summary stays as it was.
    if (exitFlag) {
        AR_LOG_INFO("%s::onExclusiveSourceMapAccess(): Leaving early due to shallExitASAP()", name);
        return;
    }
    switch (executeStep) {
        case STEP_READ_OUT:
            // Setting both makes a run without write-back log an unchanged revision, such as 41 ->
            // 41.
            stats.revisionBefore = stats.revisionAfter = sourceMap->getMapRevision();
            stats.readWait = chrono.getDuration(true);
            chrono.beginSection(true);
            AR_LOG_VERBOSE("%s::executeReadOut() START", name);
            executeReadOut(sourceMap);
            AR_LOG_VERBOSE("%s::executeReadOut() END", name);
            stats.read = chrono.getDuration(true);
            break;
        case STEP_WRITE_BACK:
            stats.writeWait = chrono.getDuration(true);
            chrono.beginSection(true);
            AR_LOG_VERBOSE("%s::executeWriteBack() START", name);
            executeWriteBack(sourceMap);
            AR_LOG_VERBOSE("%s::executeWriteBack() END", name);
            stats.write = chrono.getDuration(true);
            // The difference to revisionBefore also includes changes made by others between the
            // two accesses.
            stats.revisionAfter = sourceMap->getMapRevision();
            // Taken after the hook, still under exclusive access, so the summary includes the
            // task's own changes.
            mapSummary.update(sourceMap);
            break;
        // Reached when access is granted during processing or outside a run.
        default:
            AR_LOG_ERROR("%s::onExclusiveSourceMapAccess(): invalid executeStep='%d'", name,
                         static_cast<int>(executeStep));
            break;
    }
}

void AsynchronousMapperTask::logStats(const char* name, const char* status) {
    AR_LOG_INFO("%s [%.3f] %s time overall: %.2fms, rwait: %.2fms, read: %.2fms, process: %.2fms, wwait: %.2fms, "
                "write: %.2fms | map rev %d -> %d",
                name, secondsSinceStartup(), status, static_cast<double>(milliseconds(stats.overall)),
                static_cast<double>(milliseconds(stats.readWait)), static_cast<double>(milliseconds(stats.read)),
                static_cast<double>(milliseconds(stats.process)), static_cast<double>(milliseconds(stats.writeWait)),
                static_cast<double>(milliseconds(stats.write)), static_cast<int>(stats.revisionBefore),
                static_cast<int>(stats.revisionAfter));
}

void AsynchronousMapperTask::logTimingKPIs(const char* name, KPI* kpi) {
    // Works on a copy, so the task's own event keeps its counters and gets no times. Stats are in
    // seconds, the record in milliseconds: 0.0125 becomes 12.5.
    AsyncEvent record = event;
    record.taskName = name;
    record.timestamp = static_cast<float>(AR::Common::TimeStamp::current().getAsSecondsSinceAppStartup());
    record.tOverall = milliseconds(stats.overall);
    record.tRWait = milliseconds(stats.readWait);
    record.tRead = milliseconds(stats.read);
    record.tProcess = milliseconds(stats.process);
    record.tWWait = milliseconds(stats.writeWait);
    record.tWrite = milliseconds(stats.write);
    kpi->addAsyncEvent(record);
}

}  // namespace Mapper
}  // namespace SLAM
