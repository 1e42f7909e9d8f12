// The mapper's key performance indicators: per-frame counters and timings that
// the tracking-to-mapping bridge fills and logs as one "MAPPER_KPI" line, and
// three lists of events appended by the mapper's threads (synchronous task
// runs, asynchronous task runs, map copies), handed over to the reporting
// thread and written by the text writers, one JSON-like item at a time.
#ifndef SLAM_KPI_H
#define SLAM_KPI_H

#include "AR/Common/Mutex.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <cstdio>

namespace SLAM {

struct MapCopyEvent {
    MapCopyEvent() : taskName(""), timestamp(0.0f), tOverall(0.0f) {}
    MapCopyEvent(const char* name, float time, float duration) : taskName(name), timestamp(time), tOverall(duration) {}
    const char* taskName;  // a string literal
    float timestamp;       // seconds since start-up
    float tOverall;        // milliseconds
};

struct AsyncEvent {
    AsyncEvent();
    const char* taskName;
    float timestamp;
    float tOverall;
    float tRWait;
    float tRead;
    float tProcess;
    float tWWait;
    float tWrite;
    int32_t patchNormal_numMappointsProcessed;
    int32_t patchNormal_numMapPointsUpdated;
    int32_t outlierDetector_numPointsProcessed;
    int32_t outlierDetector_numOutlierPoints;
    int32_t outlierDetector_numOutlierObservations;
    int32_t mappointDensifier_numMappointsCandidate;
    int32_t mappointDensifier_numMappointsAdded;
    int32_t mappointObservFinder_numObservationAdded;
    int32_t unprintedCounters[2];  // the tasks' own, not reported
    int32_t loopDetector_result;
    int32_t loopDetector_candidateKfId;
    int32_t loopDetector_inliers;
    int32_t loopDetector_numCandidates;
    int32_t loopDetector_numOfComponents;
};

struct SyncEvent {
    struct CountingKPIs {
        CountingKPIs() { kpiReset(); }
        // Every integer to -1, the convergence text empty, the loop closer's
        // bytes to 0.
        void kpiReset();

        int32_t leadingCounter;  // not reported
        int64_t kfCreator_frameTimeStamp;
        int32_t kfCreator_numNewMappoints;
        int32_t kfCreator_numNewMappointsTrackedbytracker;
        int32_t kfCreator_numUntestedvisibleMappoints;
        int32_t kfCreator_numtrackedUntestedVisisbleMappoints;
        int32_t kfCreator_frameUniqueId;
        int32_t unprintedCounters[11];  // the tasks' own, not reported
        int32_t BA_numVariables;
        int32_t BA_numConstraints;
        AR::Common::String BA_convergence;
        int32_t BA_numIterations;
        int32_t BA_numInertialConstraintsUsed;
        int32_t BA_numInertialConstraintsTotal;
        int32_t kfRemover_frameUniqueId;
        int32_t kfRemover_numFramesProcessed;
        int32_t RelocatorSyncTask_numObsChecked;
        int32_t RelocatorSyncTask_numObsAdded;
        int32_t RelocatorSyncTask_numMapptsAdded;
        int32_t RelocatorSyncTask_numMapptsRemoved;
        int32_t RelocatorSyncTask_numkfsAdded;
        int32_t RelocatorSyncTask_numkfsRemoved;
        uint8_t LoopCloser_loopDetected;
        uint8_t LoopCloser_IsMapConnectorOrLoopCloser;
        uint8_t LoopCloser_LCsucceeded;
    };

    SyncEvent() : taskName(""), timestamp(0.0f), tOverall(0.0f) {}
    const char* taskName;
    float timestamp;  // seconds since start-up
    float tOverall;   // milliseconds
    CountingKPIs countingKPIs;
};

class KPI {
public:
    typedef AR::Common::Vector<AsyncEvent> AsyncEventVector;
    typedef AR::Common::Vector<SyncEvent> SyncEventVector;
    typedef AR::Common::Vector<MapCopyEvent> MapCopyEventVector;
    typedef AR::Common::Vector<AR::Common::String> StringVector;

    static constexpr uint32_t NUM_TIMING_KPIS = 3;
    static constexpr uint32_t NUM_COUNTING_KPIS = 15;

    KPI();
    ~KPI();
    KPI(const KPI&) = delete;
    KPI& operator=(const KPI&) = delete;

    // Producers on the mapper's threads, each under its list's mutex.
    void addAsyncEvent(const AsyncEvent& event);
    void addSyncEvent(const SyncEvent& event);
    void addMapCopyEvent(const MapCopyEvent& event);
    // The live lists become the lists to log (earlier ones are dropped) and
    // are left empty; the three mutexes are taken asynchronous, synchronous,
    // map copy.
    void handOverEvents();

    // The per-frame values into the statistic vectors.
    void updateStatVectors();
    // The "MAPPER_KPI" line, at INFO.
    void writeStats();
    // The time since start-up as "mm:ss.mmm" into timeText.
    const char* getTimeStamp();

    // Text writers: the prefix is written first, then the item's name; through
    // the common JSON writer (escaped strings, null for a number not finite).
    void serializell(FILE* file, const char* prefix, const char* name, const long long& value) const;
    void serializeFloat(FILE* file, const char* prefix, const char* name, const float& value) const;
    void serializeV3(FILE* file, const char* prefix, const char* name, const AR::Math::Vector<float, 3>& value) const;
    void serializeM3x3(FILE* file, const char* prefix, const char* name,
                       const AR::Math::Matrix<float, 3, 3>& value) const;
    void serializeFloatVector(FILE* file, const char* prefix, const char* name,
                              const AR::Common::Vector<float>& values) const;
    void serializeIntVector(FILE* file, const char* prefix, const char* name,
                            const AR::Common::Vector<int>& values) const;
    void serializeStringVector(FILE* file, const char* prefix, const char* name, const StringVector& values) const;
    // Entry index of the list to log; nothing when there is no such entry.
    void serializeTimingMapCopyEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const;
    void serializeTimingSyncEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const;
    void serializeCountingSyncEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const;
    void serializeTimingAsyncEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const;
    void serializeCountingAsyncEvents(FILE* file, const char* prefix, const char* name, unsigned int index) const;
    void serializeString(FILE* file, const char* text) const;
    void serializeFlush(FILE* file) const;

    const AsyncEventVector& getAsyncEventsToLog() const { return asyncEventsToLog; }
    const SyncEventVector& getSyncEventsToLog() const { return syncEventsToLog; }
    const MapCopyEventVector& getMapCopyEventsToLog() const { return mapCopyEventsToLog; }
    const AR::Common::Vector<float>& getTimingKPIs() const { return timingKPIs; }
    const AR::Common::Vector<int>& getCountingKPIs() const { return countingKPIs; }
    const StringVector& getTimingKPIsNames() const { return timingKPIsNames; }
    const StringVector& getCountingKPIsNames() const { return countingKPIsNames; }
    const StringVector& getTimingSyncEventsNames() const { return timingSyncEventsNames; }
    const StringVector& getCountingSyncEventsNames() const { return countingSyncEventsNames; }
    const StringVector& getTimingAsyncEventsNames() const { return timingAsyncEventsNames; }
    const StringVector& getCountingAsyncEventsNames() const { return countingAsyncEventsNames; }
    const StringVector& getTimingMapCopyEventsNames() const { return timingMapCopyEventsNames; }

    // Per-frame counters, set by the bridge.
    int32_t counterA;
    int32_t isSLAMKeyframe;
    int32_t numKeyframesInMapSlice;
    int32_t numKeyframesInSourceMap;
    int32_t numMapPointsInSourceMap;
    int32_t numNewMapPointsInKeyframe;
    int32_t numNewMapPointsFromOutStateFeature;
    int32_t numNewMapPointsFromInStateFeature;
    int32_t numMapPointRemovals;
    int32_t numMapPointsAddedToMap;
    int32_t counterC;
    int32_t counterD;
    int32_t numMapPointsTrackedByInState;
    int32_t numMapPointsTrackedByOutOfState;
    int32_t numMapPointsInMapSlice;
    int32_t numObsCacheHits;
    int32_t numObsCacheMisses;
    int32_t obsCacheSize;
    // Per-frame timings in milliseconds.
    float populateSliceFeaturesTime;
    float makeOnlyTrackingResultsTime;
    float postTrackReturnMapTime;

private:
    // "<prefix> "<name>" : [ "
    static void openItem(FILE* file, const char* prefix, const char* name);

    AsyncEventVector asyncEvents;
    SyncEventVector syncEvents;
    MapCopyEventVector mapCopyEvents;
    AR::Common::Mutex asyncEventsMutex;
    AR::Common::Mutex syncEventsMutex;
    AR::Common::Mutex mapCopyEventsMutex;
    AsyncEventVector asyncEventsToLog;
    SyncEventVector syncEventsToLog;
    MapCopyEventVector mapCopyEventsToLog;
    AR::Common::Vector<float> timingKPIs;
    AR::Common::Vector<int> countingKPIs;
    StringVector timingKPIsNames;
    StringVector countingKPIsNames;
    StringVector timingSyncEventsNames;
    StringVector countingSyncEventsNames;
    StringVector timingAsyncEventsNames;
    StringVector countingAsyncEventsNames;
    StringVector timingMapCopyEventsNames;
    char timeText[32];
};

}  // namespace SLAM

#endif
