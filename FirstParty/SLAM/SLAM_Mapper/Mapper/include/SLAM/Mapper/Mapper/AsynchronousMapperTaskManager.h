// Runs the map-maintenance tasks on its thread "Mapper_AsyncTasks": after each
// mapper cycle it is woken, reads a summary of the first map, and runs the
// enabled task of highest priority again and again until none asks for a run.
// While tasks change the map it refreshes the tracker's map copy every
// "copyMapAfterMilliseconds", and once more after a pass that changed the map;
// a task may ask the mapper to run a cycle. In synchronous mode there is no
// thread: the mapper runs one pass at the end of each cycle.
#ifndef SLAM_MAPPER_ASYNCHRONOUSMAPPERTASKMANAGER_H
#define SLAM_MAPPER_ASYNCHRONOUSMAPPERTASKMANAGER_H

#include "SLAM/Mapper/Tasks/AsynchronousMapperTask.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessProvider.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessor.h"
#include "SLAM/Mapper/CommandBase/IMapCommandScheduler.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/common/MapId.h"
#include "SLAM/map/SourceMapSliceListener.h"

#include "AR/Common/Mutex.h"
#include "AR/Common/SynchronizerWithState.h"
#include "AR/Common/Thread.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"

#include <cstddef>

namespace SLAM {
namespace Mapper {

class AsynchronousMapperTaskManager : public AR::Common::Thread, public ExclusiveSourceMapAccessor {
public:
    struct TaskPriority {
        float priority;
        AsynchronousMapperTask* task;
    };
    typedef AR::Common::Vector<AsynchronousMapperTask*> TaskVector;

    // scheduler is kept only outside synchronous mode; kpi may be null.
    AsynchronousMapperTaskManager(ExclusiveSourceMapAccessProvider* provider, IMapCommandScheduler* scheduler,
                                  Config_Vesko& config, KPI* kpi);
    // Call shutDown first.
    ~AsynchronousMapperTaskManager() override;
    AsynchronousMapperTaskManager(const AsynchronousMapperTaskManager&) = delete;
    AsynchronousMapperTaskManager& operator=(const AsynchronousMapperTaskManager&) = delete;

    // One pass; wait: on the thread (sleeps first, may copy before tasks).
    void workOnce(bool wait);
    // Returns the number of task runs.
    size_t executeTasks(const MapId& mapId, bool threaded);
    void updateTaskPriorities();
    void wakeUp();
    void setMapId(const MapId& mapId);
    // Synchronous mode, on the mapper thread.
    void executeSynchronous();
    void setSliceListener(SourceMapSliceListener* listener);
    // Source-map mutex held: refreshes the summary and makes a requested copy.
    void onExclusiveSourceMapAccess(SourceMap* sourceMap, ExclusiveSourceMapAccessCopyMaker* copyMaker) override;
    // Flags the tasks to leave, stops the thread and deletes the tasks.
    void shutDown();

    const TaskVector& getTasks() const { return tasks; }
    // Takes ownership; the task runs from the next pass on. For tasks made
    // outside the manager's own set (their tests); not during a pass.
    void addTask(AsynchronousMapperTask* task);
    const AsynchronousMapperTask::MapSummary& getMapSummary() const { return mapSummary; }
    const AR::Common::Vector<TaskPriority>& getTaskPriorities() const { return taskPriorities; }

protected:
    void work() override;

private:
    // Hands a pass's access requests on to the provider and notes a refusal:
    // a task refused its map (gone, replaced by a new one, or the mapper shuts
    // down) keeps its priority, and the pass would run it again and again.
    class RefusalWatch : public ExclusiveSourceMapAccessProvider {
    public:
        explicit RefusalWatch(ExclusiveSourceMapAccessProvider* inner) : provider(inner), refused(false) {}
        bool requestExclusiveSourceMapAccess(const MapId& mapId, ExclusiveSourceMapAccessor* accessor) override {
            const bool granted = provider->requestExclusiveSourceMapAccess(mapId, accessor);
            if (!granted) refused = true;
            return granted;
        }
        ExclusiveSourceMapAccessProvider* provider;
        bool refused;
    };

    Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings* settings;
    TaskVector tasks;
    AR::Common::Vector<TaskPriority> taskPriorities;
    RefusalWatch access;
    IMapCommandScheduler* scheduler;
    AR::Common::Timing taskTiming;
    AR::Common::Timing waitTiming;
    KPI* kpi;
    // Guards the current map id, and the task list while a task is added.
    AR::Common::Mutex mapIdMutex;
    MapId currentMapId;
    AR::Common::SynchronizerWithState wakeUpSignal;
    AsynchronousMapperTask::MapSummary mapSummary;
    AR::Common::TimeStamp lastCopyTime;
    uint32_t revisionAtLastCopy;
    bool copyRequested;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
