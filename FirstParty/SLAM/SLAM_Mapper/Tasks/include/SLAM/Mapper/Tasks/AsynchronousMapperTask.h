// The base of the map-maintenance tasks that the asynchronous task manager runs
// by priority. One run reads out what it needs with exclusive access to the
// source map, processes without any lock, and writes back with exclusive access
// again; between the two the map may change, so the write-back checks what is
// still valid. The base times the phases, logs them, records them as a KPI
// event and keeps a summary of the map from which the manager ranks the tasks.
#ifndef SLAM_MAPPER_ASYNCHRONOUSMAPPERTASK_H
#define SLAM_MAPPER_ASYNCHRONOUSMAPPERTASK_H

#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessProvider.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessor.h"
#include "SLAM/Mapper/CommandBase/MapCommandType.h"

#include "SLAM/map/KPI.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSliceListener.h"

#include "AR/Common/Timing.h"

#include <atomic>
#include <cstdint>

namespace SLAM {
namespace Mapper {

class AsynchronousMapperTask : public ExclusiveSourceMapAccessor {
public:
    enum EXECUTE_STEP : uint8_t { STEP_READ_OUT = 0, STEP_PROCESSING = 1, STEP_WRITE_BACK = 2, STEP_FINISHED = 3 };

    // The last run's record; times in seconds.
    struct STATS {
        STATS() { reset(); }
        void reset();
        double readWait;
        double read;
        double process;
        double writeWait;
        double write;
        double overall;
        uint32_t revisionBefore;
        uint32_t revisionAfter;
        // Priority estimates since the task last ran.
        uint32_t waitCounter;
    };

    // The map as the last write-back left it.
    struct MapSummary {
        MapSummary();
        void update(const SourceMap* sourceMap);
        MapId mapId;
        uint32_t numKeyframesAdded;
        uint32_t numKeyframes;
        uint32_t numMapPoints;
        uint32_t mapRevision;
        uint32_t gbaRevision;
        // The keyframe with the highest unique id; invalid for an empty map.
        KeyframeId latestKeyframe;
    };

    AsynchronousMapperTask();
    ~AsynchronousMapperTask() override;
    AsynchronousMapperTask(const AsynchronousMapperTask&) = delete;
    AsynchronousMapperTask& operator=(const AsynchronousMapperTask&) = delete;

    SLAM_MAPPER_DECLARE_TYPE;

    // Runs the phase of the current run.
    void onExclusiveSourceMapAccess(SourceMap* sourceMap, ExclusiveSourceMapAccessCopyMaker* copyMaker) override;
    // One run; kpi may be null.
    virtual void execute(const MapId& mapId, ExclusiveSourceMapAccessProvider* provider, KPI* kpi);
    virtual const char* getTaskName() = 0;
    // Greater than 0 asks for a run; the highest runs first.
    virtual float estimatePriority(const MapSummary& summary) = 0;
    virtual bool isEnabled() = 0;
    // The mapper should run a cycle after this run.
    virtual bool needsMapperWakeUp() const;
    // Must set the read-out map id when there is something to process.
    virtual void executeReadOut(SourceMap* sourceMap);
    // Must not touch the source map.
    virtual void executeProcessing();
    // Raises the map revision when it changed the map.
    virtual void executeWriteBack(SourceMap* sourceMap);

    // "%s [%.3f] %s time overall: ..." at INFO.
    void logStats(const char* name, const char* status);
    // Appends this run's event, under the given name, to the record.
    void logTimingKPIs(const char* name, KPI* kpi);
    // The thirteen counting fields to -1.
    void resetCountingKPI();

    const STATS& getStats() const { return stats; }
    const MapSummary& getMapSummary() const { return mapSummary; }
    AsyncEvent& getEvent() { return event; }
    uint8_t getExecuteStep() const { return executeStep; }
    // Every later access leaves at once.
    void setExit() { exitFlag = true; }
    void setSliceListener(SourceMapSliceListener* listener) { sliceListener = listener; }
    SourceMapSliceListener* getSliceListener() const { return sliceListener; }

protected:
    STATS stats;
    AsyncEvent event;
    MapSummary mapSummary;
    uint8_t executeStep;
    MapId readOutMapId;
    std::atomic<bool> exitFlag;
    SourceMapSliceListener* sliceListener;

    // One phase and one run; shared by all tasks, as only one runs at a time.
    static AR::Common::Timing chrono;
    static AR::Common::Timing chronoOverall;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
