/*
 * Gathers mapper counters, stage times and task events and writes them as JSON items and as one
 * log line. Producers append events under one mutex per kind; handOverEvents() moves them to the
 * lists for logging, updateStatVectors() then copies the counters into vectors, and the serialize
 * methods write the items. Event values are written without their names and match the name tables
 * by position, so both orders have to change together. The serialize methods take no lock and must
 * not run at the same time as handOverEvents().
 */
#include "SLAM/map/KPI.h"

#include "AR/Common/JsonWriter.h"
#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"

#include <cstring>

namespace SLAM {

namespace {

// Entry i names timingKPIs[i], which updateStatVectors() fills in this order.
const char* const kTimingKPIsNames[] = {"Populate Slice Features", "Make Only Tracking Results",
                                        "Post Track Return Map"};
// Same order as the counts array in updateStatVectors(). Entries 9 to 11, counted from 0, are the
// lengths of the three event lists for logging, not counters that somebody keeps.
const char* const kCountingKPIsNames[] = {"Keyframes in Map Slice",
                                          "Map Points in Map Slice",
                                          "keyframes in Source Map",
                                          "Map Points in Source Map",
                                          "isSLAMKeyframe",
                                          "New Map Points added in Keyframe",
                                          "New Map Points from Instate Feature",
                                          "New Map Points from OutState Feature",
                                          "Number of map points added to the map",
                                          "Number of mapCopy events to log",
                                          "Number of sync events to log",
                                          "Number of async events to log",
                                          "number of obs cache hits",
                                          "number of obs cache misses",
                                          "current size of obs cache"};
const char* const kTimingSyncEventsNames[] = {"Sync Task Name", "timestamp", "tOverall"};
// Entry 8, BA_convergence, is text among numbers. serializeCountingSyncEvents() therefore writes 8
// numbers, the text and 14 more numbers: 8 + 1 + 14 = 23.
const char* const kCountingSyncEventsNames[] = {"kfCreator_frameUniqueId",
                                                "kfCreator_frameTimeStamp",
                                                "kfCreator_numNewMappoints",
                                                "kfCreator_numNewMappointsTrackedbytracker",
                                                "kfCreator_numUntestedvisibleMappoints",
                                                "kfCreator_numtrackedUntestedVisisbleMappoints",
                                                "BA_numVariables",
                                                "BA_numConstraints",
                                                "BA_convergence",
                                                "BA_numIterations",
                                                "kfRemover_frameUniqueId",
                                                "kfRemover_numFramesProcessed",
                                                "BA_numInertialConstraintsUsed",
                                                "BA_numInertialConstraintsTotal",
                                                "RelocatorSyncTask_numObsChecked",
                                                "RelocatorSyncTask_numObsAdded",
                                                "RelocatorSyncTask_numMapptsAdded",
                                                "RelocatorSyncTask_numMapptsRemoved",
                                                "RelocatorSyncTask_numkfsAdded",
                                                "RelocatorSyncTask_numkfsRemoved",
                                                "LoopCloser_loopDetected",
                                                "LoopCloser_IsMapConnectorOrLoopCloser",
                                                "LoopCloser_LCsucceeded"};
// One task name and seven times, in the order of the times array in serializeTimingAsyncEvents().
const char* const kTimingAsyncEventsNames[] = {"Async Task Name", "timestamp", "tOverall", "tRWait",
                                               "tRead",           "tProcess",  "tWWait",   "tWrite"};
// Follows the counts array in serializeCountingAsyncEvents() entry by entry. The unprintedCounters
// of an event have no name here and are not written there.
const char* const kCountingAsyncEventsNames[] = {"patchNormal_numMappointsProcessed",
                                                 "patchNormal_numMapPointsUpdated",
                                                 "outlierDetector_numPointsProcessed",
                                                 "outlierDetector_numOutlierPoints",
                                                 "outlierDetector_numOutlierObservations",
                                                 "mappointDensifier_numMappointsCandidate",
                                                 "mappointDensifier_numMappointsAdded",
                                                 "mappointObservFinder_numObservationAdded",
                                                 "loopDetector_result",
                                                 "loopDetector_candidateKfId",
                                                 "loopDetector_inliers",
                                                 "loopDetector_numCandidates",
                                                 "loopDetector_numOfComponents"};
const char* const kTimingMapCopyEventsNames[] = {"Mapcopy Task Name", "timestamp", "tOverall"};

// These two lines fix the length of the name tables. The value lists are written out separately,
// so a new counter takes three edits: its name, the number here and its place in the value list.
static_assert(sizeof(kCountingSyncEventsNames) / sizeof(kCountingSyncEventsNames[0]) == 23, "23 sync counters");
static_assert(sizeof(kCountingAsyncEventsNames) / sizeof(kCountingAsyncEventsNames[0]) == 13, "13 async counters");

// N is deduced from the table, so a table can grow without a count to keep in step. Clearing first
// means that a second call would replace the names, not add to them.
template <size_t N>
void fillNames(KPI::StringVector& names, const char* const (&texts)[N]) {
    names.clear();
    for (size_t i = 0; i < N; ++i) names.push_back(AR::Common::String(texts[i]));
}

// Elements separated by ",", without the brackets.
void writeNumbers(FILE* file, const float* values, size_t count, int decimals) {
    // Helpers that write parts of one item make their own writers on the same open file, so commas
    // and brackets are placed by this code and not remembered by a writer.
    const AR::Common::JsonWriter w(file);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) w.separator();
        w.number(static_cast<double>(values[i]), decimals);
    }
}

// Takes long long so that int counters and wider values such as a time stamp can share one array.
void writeIntegers(FILE* file, const long long* values, size_t count) {
    const AR::Common::JsonWriter w(file);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) w.separator();
        w.integer(values[i]);
    }
}

// The rest of a list after its "[ ": the elements and " ]"; an empty one ends
// with "]" straight after the "[ ".
template <class T, class PRINT>
void writeList(FILE* file, const AR::Common::Vector<T>& values, PRINT print) {
    // print writes a single element, so the caller picks the format while the commas and the
    // closing bracket are handled here.
    const AR::Common::JsonWriter w(file);
    if (values.size() == 0) {
        w.raw("]");
        return;
    }
    for (uint32_t i = 0; i < values.size(); ++i) {
        if (i > 0) w.separator();
        print(w, values[i]);
    }
    w.closeList();
}

// An event's timing item: the task name, then its times as "%f".
void writeTimes(FILE* file, const char* prefix, const char* name, const char* taskName, const float* times,
                size_t count) {
    const AR::Common::JsonWriter w(file);
    w.key(prefix, name);
    w.openList();
    w.string(taskName);
    w.separator();
    writeNumbers(file, times, count, 6);
    w.closeList();
}

}  // namespace

// Counters start at 0 here, while those of a SyncEvent mostly reset to -1. In the output of an
// async event, a task that did not run therefore looks the same as one that counted nothing.
AsyncEvent::AsyncEvent()
    : taskName(""),
      timestamp(0.0f),
      tOverall(0.0f),
      tRWait(0.0f),
      tRead(0.0f),
      tProcess(0.0f),
      tWWait(0.0f),
      tWrite(0.0f),
      patchNormal_numMappointsProcessed(0),
      patchNormal_numMapPointsUpdated(0),
      outlierDetector_numPointsProcessed(0),
      outlierDetector_numOutlierPoints(0),
      outlierDetector_numOutlierObservations(0),
      mappointDensifier_numMappointsCandidate(0),
      mappointDensifier_numMappointsAdded(0),
      mappointObservFinder_numObservationAdded(0),
      unprintedCounters{0, 0},
      loopDetector_result(0),
      loopDetector_candidateKfId(0),
      loopDetector_inliers(0),
      loopDetector_numCandidates(0),
      loopDetector_numOfComponents(0) {}

// -1 marks a counter that no task has filled in, so that a real count of 0 can be told from it.
// The three LoopCloser flags go to 0 instead, where 0 means both no and not run. leadingCounter
// and unprintedCounters are reset too, though serializeCountingSyncEvents() does not write them.
void SyncEvent::CountingKPIs::kpiReset() {
    leadingCounter = -1;
    kfCreator_frameTimeStamp = -1;
    kfCreator_numNewMappoints = -1;
    kfCreator_numNewMappointsTrackedbytracker = -1;
    kfCreator_numUntestedvisibleMappoints = -1;
    kfCreator_numtrackedUntestedVisisbleMappoints = -1;
    kfCreator_frameUniqueId = -1;
    for (int32_t& counter : unprintedCounters) counter = -1;
    BA_numVariables = -1;
    BA_numConstraints = -1;
    BA_convergence = "";
    BA_numIterations = -1;
    BA_numInertialConstraintsUsed = -1;
    BA_numInertialConstraintsTotal = -1;
    kfRemover_frameUniqueId = -1;
    kfRemover_numFramesProcessed = -1;
    RelocatorSyncTask_numObsChecked = -1;
    RelocatorSyncTask_numObsAdded = -1;
    RelocatorSyncTask_numMapptsAdded = -1;
    RelocatorSyncTask_numMapptsRemoved = -1;
    RelocatorSyncTask_numkfsAdded = -1;
    RelocatorSyncTask_numkfsRemoved = -1;
    LoopCloser_loopDetected = 0;
    LoopCloser_IsMapConnectorOrLoopCloser = 0;
    LoopCloser_LCsucceeded = 0;
}

KPI::KPI()
    : counterA(0),
      isSLAMKeyframe(0),
      numKeyframesInMapSlice(0),
      numKeyframesInSourceMap(0),
      numMapPointsInSourceMap(0),
      numNewMapPointsInKeyframe(0),
      numNewMapPointsFromOutStateFeature(0),
      numNewMapPointsFromInStateFeature(0),
      numMapPointRemovals(0),
      numMapPointsAddedToMap(0),
      counterC(0),
      counterD(0),
      numMapPointsTrackedByInState(0),
      numMapPointsTrackedByOutOfState(0),
      numMapPointsInMapSlice(0),
      numObsCacheHits(0),
      numObsCacheMisses(0),
      obsCacheSize(0),
      populateSliceFeaturesTime(0.0f),
      makeOnlyTrackingResultsTime(0.0f),
      postTrackReturnMapTime(0.0f) {
    // Fixes the length of both vectors up front, because updateStatVectors() writes to them by
    // index and does not grow them.
    timingKPIs.assign_fast(NUM_TIMING_KPIS, 0.0f);
    countingKPIs.assign_fast(NUM_COUNTING_KPIS, 0);
    fillNames(timingKPIsNames, kTimingKPIsNames);
    fillNames(countingKPIsNames, kCountingKPIsNames);
    fillNames(timingSyncEventsNames, kTimingSyncEventsNames);
    fillNames(countingSyncEventsNames, kCountingSyncEventsNames);
    fillNames(timingAsyncEventsNames, kTimingAsyncEventsNames);
    fillNames(countingAsyncEventsNames, kCountingAsyncEventsNames);
    fillNames(timingMapCopyEventsNames, kTimingMapCopyEventsNames);
    // Makes timeText a valid, empty string before getTimeStamp() is first called.
    std::memset(timeText, 0, sizeof(timeText));
}

KPI::~KPI() {}

// May be called from several threads: the list is changed under its mutex. As the event kinds have
// separate mutexes, tasks that report different kinds do not wait for one another here.
void KPI::addAsyncEvent(const AsyncEvent& event) {
    asyncEventsMutex.lock();
    asyncEvents.push_back(event);
    asyncEventsMutex.unlock();
}

// The event goes to the pending list, not to syncEventsToLog, so it can appear in the output after
// the next handOverEvents().
void KPI::addSyncEvent(const SyncEvent& event) {
    syncEventsMutex.lock();
    syncEvents.push_back(event);
    syncEventsMutex.unlock();
}

// Holds a single mutex, like the other two add methods, so it cannot deadlock with
// handOverEvents(), which holds three.
void KPI::addMapCopyEvent(const MapCopyEvent& event) {
    mapCopyEventsMutex.lock();
    mapCopyEvents.push_back(event);
    mapCopyEventsMutex.unlock();
}

// Call this before updateStatVectors(), which reads the lengths of the lists filled here. The
// three mutexes are held together, so the lists are cut at one moment. Code that needs more than
// one of them must lock in the same order, async, sync, map copy, to avoid a deadlock.
void KPI::handOverEvents() {
    asyncEventsMutex.lock();
    syncEventsMutex.lock();
    mapCopyEventsMutex.lock();
    // Swapping storage keeps the producers' hold on a mutex short.
    asyncEventsToLog.clear();
    // The clear before the swap is what leaves the producers with an empty list. With 2 events
    // from the last round and 3 new ones, the 2 are dropped and the 3 move over; without it the 2
    // old events would go back to the pending list and be logged again.
    asyncEventsToLog.swap(asyncEvents);
    syncEventsToLog.clear();
    syncEventsToLog.swap(syncEvents);
    mapCopyEventsToLog.clear();
    mapCopyEventsToLog.swap(mapCopyEvents);
    mapCopyEventsMutex.unlock();
    syncEventsMutex.unlock();
    asyncEventsMutex.unlock();
}

// Takes a snapshot of the single counters and times. Call it again before writing the vectors, as
// later changes to a counter do not reach them by themselves.
void KPI::updateStatVectors() {
    // Position alone ties a value to its name: entry 4, isSLAMKeyframe, belongs to the fifth name.
    // A value put in the middle without its name would shift the meaning of those after it.
    const int counts[NUM_COUNTING_KPIS] = {numKeyframesInMapSlice,
                                           numMapPointsInMapSlice,
                                           numKeyframesInSourceMap,
                                           numMapPointsInSourceMap,
                                           isSLAMKeyframe,
                                           numNewMapPointsInKeyframe,
                                           numNewMapPointsFromInStateFeature,
                                           numNewMapPointsFromOutStateFeature,
                                           numMapPointsAddedToMap,
                                           static_cast<int>(mapCopyEventsToLog.size()),
                                           static_cast<int>(syncEventsToLog.size()),
                                           static_cast<int>(asyncEventsToLog.size()),
                                           numObsCacheHits,
                                           numObsCacheMisses,
                                           obsCacheSize};
    for (uint32_t i = 0; i < NUM_COUNTING_KPIS; ++i) countingKPIs[i] = counts[i];
    timingKPIs[0] = populateSliceFeaturesTime;
    timingKPIs[1] = makeOnlyTrackingResultsTime;
    timingKPIs[2] = postTrackReturnMapTime;
}

// Logs 14 numbers without names, in an order of its own that differs from the counting table. It
// has the removed and the tracked map points, which the table lacks, and leaves out the map points
// in the slice and the cache counters. Format and arguments have to change together.
void KPI::writeStats() {
    AR_LOG_INFO("%s: %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d", "MAPPER_KPI", counterA, isSLAMKeyframe,
                numKeyframesInMapSlice, numKeyframesInSourceMap, numMapPointsInSourceMap, numNewMapPointsInKeyframe,
                numNewMapPointsFromInStateFeature, numNewMapPointsFromOutStateFeature, numMapPointRemovals,
                numMapPointsAddedToMap, counterC, counterD, numMapPointsTrackedByInState,
                numMapPointsTrackedByOutOfState);
}

// Gives the time since the app started as minutes, seconds and milliseconds: 75.25 s becomes
// 01:15.250. The text lives in a member buffer, so the next call overwrites it, and two threads
// must not call this on one object at the same time.
const char* KPI::getTimeStamp() {
    double seconds = AR::Common::TimeStamp::current().getAsSecondsSinceAppStartup();
    // A negative time would put minus signs into the fields.
    if (seconds < 0.0) seconds = 0.0;
    const long long whole = static_cast<long long>(seconds);
    // Cut off and not rounded, so the value stays at 999 or below and fits its three digits.
    const int milliseconds = static_cast<int>((seconds - static_cast<double>(whole)) * 1000.0);
    // Minutes are not wrapped into hours and take a third digit from 100 on: 6000 s gives
    // 100:00.000. snprintf() cuts off what does not fit into timeText.
    std::snprintf(timeText, sizeof(timeText), "%02d:%02d.%03d", static_cast<int>(whole / 60),
                  static_cast<int>(whole % 60), milliseconds);
    return timeText;
}

// Leaves the list open after the key and the bracket. The caller has to end it, with closeList()
// or through writeList(), which closes it itself.
void KPI::openItem(FILE* file, const char* prefix, const char* name) {
    const AR::Common::JsonWriter w(file);
    w.key(prefix, name);
    w.openList();
}

void KPI::serializell(FILE* file, const char* prefix, const char* name, const long long& value) const {
    const AR::Common::JsonWriter w(file);
    w.key(prefix, name);
    w.integer(value);
}

// With eight decimals, a value smaller than 0.000000005 in size comes out as zero.
void KPI::serializeFloat(FILE* file, const char* prefix, const char* name, const float& value) const {
    const AR::Common::JsonWriter w(file);
    w.key(prefix, name);
    w.number(static_cast<double>(value), 8);
}

// Fifteen decimals leave at least nine significant digits, enough to restore a float exactly, for
// values down to about 1e-7.
void KPI::serializeV3(FILE* file, const char* prefix, const char* name, const AR::Math::Vector<float, 3>& value) const {
    openItem(file, prefix, name);
    const float values[3] = {value.getItem(0), value.getItem(1), value.getItem(2)};
    writeNumbers(file, values, 3, 15);
    AR::Common::JsonWriter(file).closeList();
}

void KPI::serializeM3x3(FILE* file, const char* prefix, const char* name,
                        const AR::Math::Matrix<float, 3, 3>& m) const {
    float values[9];
    // Row by row: i = 5 is row 1, column 2.
    for (int i = 0; i < 9; ++i) values[i] = m.getItem(i / 3, i % 3);
    openItem(file, prefix, name);
    writeNumbers(file, values, 9, 15);
    AR::Common::JsonWriter(file).closeList();
}

// Two decimals suit reading, not restoring the values: 3.14159 is written as 3.14.
void KPI::serializeFloatVector(FILE* file, const char* prefix, const char* name,
                               const AR::Common::Vector<float>& values) const {
    openItem(file, prefix, name);
    writeList(file, values, [](const AR::Common::JsonWriter& w, float v) { w.number(static_cast<double>(v), 2); });
}

void KPI::serializeIntVector(FILE* file, const char* prefix, const char* name,
                             const AR::Common::Vector<int>& values) const {
    openItem(file, prefix, name);
    writeList(file, values, [](const AR::Common::JsonWriter& w, int v) { w.integer(v); });
}

void KPI::serializeStringVector(FILE* file, const char* prefix, const char* name, const StringVector& values) const {
    openItem(file, prefix, name);
    writeList(file, values, [](const AR::Common::JsonWriter& w, const AR::Common::String& v) { w.string(v.c_str()); });
}

// Past the end of the list nothing is written, not even the key, so a caller that puts a separator
// in front has to check the length first. No lock is needed against the add methods, as they
// append to the pending list and not to this one.
void KPI::serializeTimingMapCopyEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const {
    if (index >= mapCopyEventsToLog.size()) return;
    const MapCopyEvent& e = mapCopyEventsToLog[index];
    const float times[] = {e.timestamp, e.tOverall};
    writeTimes(file, prefix, name, e.taskName, times, 2);
}

void KPI::serializeTimingSyncEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const {
    if (index >= syncEventsToLog.size()) return;
    const SyncEvent& e = syncEventsToLog[index];
    const float times[] = {e.timestamp, e.tOverall};
    writeTimes(file, prefix, name, e.taskName, times, 2);
}

// Writes one list in three pieces, because BA_convergence is text between numbers. Counters still
// at -1 are written as -1 and not left out, so that the positions keep matching the names.
void KPI::serializeCountingSyncEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const {
    if (index >= syncEventsToLog.size()) return;
    const SyncEvent::CountingKPIs& c = syncEventsToLog[index].countingKPIs;
    // Entries 0 to 7 of kCountingSyncEventsNames; the time stamp goes out as a whole number.
    const long long before[] = {c.kfCreator_frameUniqueId,
                                static_cast<long long>(c.kfCreator_frameTimeStamp),
                                c.kfCreator_numNewMappoints,
                                c.kfCreator_numNewMappointsTrackedbytracker,
                                c.kfCreator_numUntestedvisibleMappoints,
                                c.kfCreator_numtrackedUntestedVisisbleMappoints,
                                c.BA_numVariables,
                                c.BA_numConstraints};
    // Entries 9 to 22 of the names; the flags are written as numbers.
    const long long after[] = {c.BA_numIterations,
                               c.kfRemover_frameUniqueId,
                               c.kfRemover_numFramesProcessed,
                               c.BA_numInertialConstraintsUsed,
                               c.BA_numInertialConstraintsTotal,
                               c.RelocatorSyncTask_numObsChecked,
                               c.RelocatorSyncTask_numObsAdded,
                               c.RelocatorSyncTask_numMapptsAdded,
                               c.RelocatorSyncTask_numMapptsRemoved,
                               c.RelocatorSyncTask_numkfsAdded,
                               c.RelocatorSyncTask_numkfsRemoved,
                               static_cast<int>(c.LoopCloser_loopDetected),
                               static_cast<int>(c.LoopCloser_IsMapConnectorOrLoopCloser),
                               static_cast<int>(c.LoopCloser_LCsucceeded)};
    const AR::Common::JsonWriter w(file);
    openItem(file, prefix, name);
    writeIntegers(file, before, sizeof(before) / sizeof(before[0]));
    // writeIntegers() puts commas between its own numbers but not at the ends, hence the
    // separators on both sides of the text.
    w.separator();
    w.string(c.BA_convergence.c_str());
    w.separator();
    writeIntegers(file, after, sizeof(after) / sizeof(after[0]));
    w.closeList();
}

void KPI::serializeTimingAsyncEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const {
    if (index >= asyncEventsToLog.size()) return;
    const AsyncEvent& e = asyncEventsToLog[index];
    // Order of kTimingAsyncEventsNames after the task name. The count of 7 in the call below has
    // to follow this list.
    const float times[] = {e.timestamp, e.tOverall, e.tRWait, e.tRead, e.tProcess, e.tWWait, e.tWrite};
    writeTimes(file, prefix, name, e.taskName, times, 7);
}

void KPI::serializeCountingAsyncEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const {
    if (index >= asyncEventsToLog.size()) return;
    const AsyncEvent& e = asyncEventsToLog[index];
    // Order of kCountingAsyncEventsNames. The length is taken from the array, so a new value needs
    // no change in the call below.
    const long long counts[] = {e.patchNormal_numMappointsProcessed,
                                e.patchNormal_numMapPointsUpdated,
                                e.outlierDetector_numPointsProcessed,
                                e.outlierDetector_numOutlierPoints,
                                e.outlierDetector_numOutlierObservations,
                                e.mappointDensifier_numMappointsCandidate,
                                e.mappointDensifier_numMappointsAdded,
                                e.mappointObservFinder_numObservationAdded,
                                e.loopDetector_result,
                                e.loopDetector_candidateKfId,
                                e.loopDetector_inliers,
                                e.loopDetector_numCandidates,
                                e.loopDetector_numOfComponents};
    openItem(file, prefix, name);
    writeIntegers(file, counts, sizeof(counts) / sizeof(counts[0]));
    AR::Common::JsonWriter(file).closeList();
}

// Writes the text as it stands, without key or quotes, so it suits the brackets and separators
// around items and not string values.
void KPI::serializeString(FILE* file, const char* text) const { AR::Common::JsonWriter(file).raw(text); }

void KPI::serializeFlush(FILE* file) const { AR::Common::JsonWriter(file).flush(); }

}  // namespace SLAM
