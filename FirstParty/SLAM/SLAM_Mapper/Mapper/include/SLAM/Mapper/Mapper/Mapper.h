// The owner of the SLAM back end and its thread "Mapper_SyncTasks". The mapper
// holds the map manager, the map-command queue and its builders, the
// asynchronous task manager with its thread "Mapper_AsyncTasks", and the
// synchronous tasks. Outside code changes maps only by scheduling commands.
// Each cycle of the thread waits for commands, applies all queued ones with the
// source-map mutex held, and, for the first map, closes a detected loop and
// runs the synchronous tasks when keyframes arrived since the previous cycle,
// refreshing the map voter and the tracker's map copy after each task; then it
// wakes the asynchronous tasks (or, in synchronous mode, runs them inline) and
// reports map changes to the observers.
//
// Locks: the observer mutex before the source-map mutex. The source-map mutex
// is not recursive: an exclusive-access callback must not ask again.
#ifndef SLAM_MAPPER_MAPPER_H
#define SLAM_MAPPER_MAPPER_H

#include "SLAM/Mapper/Mapper/AsynchronousMapperTaskManager.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessCopyMaker.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessProvider.h"
#include "SLAM/Mapper/CommandBase/IMapCommandScheduler.h"
#include "SLAM/Mapper/MapManager/IMapObserver.h"
#include "SLAM/Mapper/KeyframeCreator/KeyframeCreator.h"
#include "SLAM/Mapper/Mapper/MapCommandManager.h"
#include "SLAM/Mapper/MapCommands/MapCommandTools.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/RelocatorSyncTask/RelocatorSyncTask.h"
#include "SLAM/Mapper/Tasks/SynchronousTask.h"

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/ExitNotifier.h"
#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/map/KPI.h"
#include "SLAM/records/KeyframeCreatorCommand_MapInitializer.h"
#include "SLAM/records/KeyframeCreatorCommand_Selector.h"
#include "SLAM/common/Logger.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/records/TrackerClient.h"
#include "SLAM/records/TrackingState.h"

#include "Relocator/IFeatureDatabase.h"
#include "Relocator/ILoopDetector.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/Map.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/Path.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/Thread.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace SLAM {

namespace Mapper {

class LoopCloser;
class MapperKPILogger;

class Mapper : public AR::Common::Thread,
               public ExitNotifier,
               public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe>,
               public ExclusiveSourceMapAccessProvider,
               public ExclusiveSourceMapAccessCopyMaker {
public:
    // The keyframe counters of a map as the previous cycle saw them.
    struct MapStatus {
        MapStatus() : numKeyframesAdded(0), numKeyframesRemoved(0) {}
        uint32_t numKeyframesAdded;
        uint32_t numKeyframesRemoved;
    };
    // The slots of the synchronous tasks, in the order a pass runs them (DWO
    // runs after the keyframe remover).
    enum SYNC_TASK { SYNC_TASK_LOCAL_BA = 0, SYNC_TASK_ICP_BA = 1, SYNC_TASK_KEYFRAME_REMOVER = 2, SYNC_TASK_DWO = 3 };

    // kpiLogger and kpi may be null. Builds the parts and, unless in
    // synchronous mode, starts "Mapper_AsyncTasks"; the mapper thread starts in
    // init.
    Mapper(MapperKPILogger* kpiLogger, Config_Vesko& config, KPI* kpi);
    // Refuses further requests, stops both threads and shuts the parts down.
    ~Mapper() override;
    Mapper(const Mapper&) = delete;
    Mapper& operator=(const Mapper&) = delete;

    // Creates the synchronous tasks and starts "Mapper_SyncTasks"; false when
    // the map manager fails.
    bool init();
    // Asks the thread to leave, wakes and joins it (once); the destructor does
    // the same.
    void stop();
    bool shallExitASAP() const override;

    const MapCommandTools& getMapCommandTools() const { return *commandTools; }
    IMapCommandScheduler* getMapCommandScheduler() { return commandManager.get(); }
    MapCommandManager& getMapCommandManager() { return *commandManager; }
    AsynchronousMapperTaskManager& getAsynchronousTaskManager() { return *asyncTaskManager; }
    MapManager* getMapManager() { return mapManager.get(); }
    KeyframeCreator* getKeyframeCreator() { return keyframeCreator.get(); }
    // The mapper is between cycles.
    bool isMapCommandExecuterWaiting() const;
    // Held while anything touches a source map on the mapper's behalf.
    AR::Common::Mutex& getSourceMapMutex() { return sourceMapMutex; }
    Config_Vesko& getConfig() { return config; }
    // Either may be null.
    MapperKPILogger* getKPILogger() const { return kpiLogger; }
    KPI* getKPI() const { return kpi; }

    // One synchronous pass; only the first map id is processed by the tasks.
    void executeSynchronousTasks(const AR::Common::Vector<MapId>& mapIds);
    // Finalises new keyframes of the active maps; the flags tell about the first.
    void checkKeyframes(const AR::Common::Vector<MapId>& mapIds, bool& newKeyframes, bool& keyframesRemoved);
    void executeSynchronousTask(SynchronousTask& task, const MapId& mapId);
    void checkLoopClosing();
    // Right after a command ran, source-map mutex held: the keyframes of an
    // insertion that the loop closer awaits since a closing get its correction
    // before the map copy or any task sees them.
    void correctLateKeyframes(MapCommand& command, SourceMap* map);
    // The loop closer among the asynchronous tasks (null without one), and
    // whether it is on and holds a verified loop for the mapper to close.
    LoopCloser* findLoopCloser() const;
    bool isLoopPending() const;
    // Refreshes the map's voter when its revision moved since the last refresh;
    // only for an active map. Source-map mutex held.
    void updateMapVoter(const MapId& mapId);
    void checkCPUAffinity();

    // Tracker clients and frames: one thread (the bridge's) only.
    void registerTrackerClient(TrackerClient* client);
    void unregisterTrackerClient(TrackerClient* client);
    bool onCameraframe(const MapId& mapId, const InputFrame& frame, const AR::Math::SE3<float>& pose,
                       TRACKING_STATE state);

    // Runs the accessor on this thread with the source-map mutex held.
    bool requestExclusiveSourceMapAccess(const MapId& mapId, ExclusiveSourceMapAccessor* accessor) override;
    // From inside an accessor's callback only (the mutex is held there).
    void updateMapCopy(const SourceMap* sourceMap) override;

    void addMapObserver(IMapObserver& observer);
    // The last observer takes the place of the removed one.
    void removeMapObserver(IMapObserver& observer);

    // The id of the keyframe the keyframe creator made for the initialiser
    // requests, else for the selector requests; the invalid id for none.
    KeyframeId executeKeyframeCreatorCommands(
        const InputFrameImages& images,
        const AR::Common::SmallVector<KeyframeCreatorCommand_MapInitializer, 2>& initializerCommands,
        const AR::Common::SmallVector<KeyframeCreatorCommand_Selector, 2>& selectorCommands);

    // Save and load on the caller's thread, through the map manager.
    bool saveMap(AR::Common::SmartPtr<ISourceMapIO> io, const MapId& mapId, const AR::Common::Path& path, bool flag);
    bool loadMap(AR::Common::SmartPtr<ISourceMapIO> io, SourceMap* sourceMap, const AR::Common::Path& path, bool flag,
                 const Camera& camera, const AR::Common::String& name);
    // Into the first map, with the text-map reader.
    bool loadMap(const AR::Common::Path& path, bool flag, const Camera& camera, const AR::Common::String& name);
    // Keyframes of the first map; 0 without a map.
    int getSourceMapSize();
    int getIMUMeasurementsCount();

    // Setters for the bridge while it sets up a map.
    void setLogger(Logger* logger);
    // Blocks until the mapper thread has set the cameras; false, with nothing
    // scheduled, for an empty view or while the mapper thread does not run.
    // Never on the mapper thread.
    bool setCameras(const MapId& mapId, const AR::Common::ArrayView<Camera>& cameras);
    // Appended under the source-map mutex; entries never move.
    void addTransformation(const MapId& mapId, const AR::Math::SE3<float>& transform);
    void setLoopDetector(const AR::Common::SmartPtr<Relocator::ILoopDetector>& detector);
    void setRelocatorFeatureDatabase(AR::Common::SmartPtr<Relocator::IFeatureDatabase> database);

    // True when newly loaded keyframes were announced to the relocator task.
    bool incrementallyLoadReleaseKeyframe(const MapId& mapId);

    // The task of a slot (null before init) and the relocator task (null
    // unless enabled).
    SynchronousTask* getSynchronousTask(SYNC_TASK slot) const { return syncTasks[slot].get(); }
    RelocatorSyncTask* getRelocatorSyncTask() const { return relocatorSyncTask.get(); }
    // Replaces a task after init (the old one is deleted); for tasks made
    // outside the mapper's own set (their tests). The slice listener carries
    // over.
    void setSynchronousTask(SYNC_TASK slot, std::unique_ptr<SynchronousTask> task);
    void setRelocatorSyncTask(std::unique_ptr<RelocatorSyncTask> task);

protected:
    void work() override;

private:
    static constexpr int NUM_SYNC_TASKS = 4;

    // Update voter, run, copy: one task of the pass.
    void runSynchronousTask(SynchronousTask* task, const MapId& mapId);
    // The relocator task alone (no voter update, no copy).
    void runRelocatorSyncTask(const MapId& mapId);
    void reportMapChanges();
    // The map ids, the first map's first; false with the ERROR line when there
    // is no map.
    bool getFirstMapId(AR::Common::Vector<MapId>& mapIds);
    // The slice listener of every task: the relocator task when it exists.
    void applySliceListener();

    std::unique_ptr<SynchronousTask> syncTasks[NUM_SYNC_TASKS];
    std::unique_ptr<RelocatorSyncTask> relocatorSyncTask;
    int cpuAffinity;
    Config_Mapper* settings;
    Config_Vesko& config;
    MapperKPILogger* kpiLogger;
    KPI* kpi;
    std::unique_ptr<MapCommandTools> commandTools;
    std::unique_ptr<MapCommandManager> commandManager;
    std::unique_ptr<AsynchronousMapperTaskManager> asyncTaskManager;
    AR::Common::SmartPtr<MapManager> mapManager;
    KeyframeCreator::Ptr keyframeCreator;
    AR::Common::Mutex sourceMapMutex;
    // Set first by the destructor; read by requests from any thread.
    std::atomic<bool> shuttingDown;
    // The thread was started and not yet joined.
    std::atomic<bool> threadStarted;
    AR::Common::Vector<TrackerClient*> trackerClients;
    MapObserverVector mapObservers;
    AR::Common::Mutex observerMutex;
    // Per map name; touched only inside the synchronous pass.
    AR::Common::Map<AR::Common::String, MapStatus> mapStates;
    AR::Common::Timing stopwatch;
    // Per map (name and generation), the map revision at which its voter was
    // last refreshed.
    AR::Common::Map<MapId, unsigned int> voterRevisions;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
