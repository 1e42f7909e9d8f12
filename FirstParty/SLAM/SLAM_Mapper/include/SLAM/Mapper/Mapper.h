// The owner of the SLAM back end and its thread "Mapper_SyncTasks". The mapper
// holds the map manager and the map-command queue; outside code changes maps
// only by scheduling commands. Each cycle of the thread waits for commands,
// applies all queued ones with the source-map mutex held (keeping each map's
// voter and copy in step), and, while map observers are registered, reports
// what changed in the maps.
#ifndef SLAM_MAPPER_MAPPER_H
#define SLAM_MAPPER_MAPPER_H

#include "SLAM/Mapper/IMapCommandScheduler.h"
#include "SLAM/Mapper/IMapObserver.h"
#include "SLAM/Mapper/MapCommandManager.h"
#include "SLAM/Mapper/MapManager.h"

#include "SLAM/Config_Vesko.h"
#include "SLAM/ExitNotifier.h"
#include "SLAM/KPI.h"
#include "SLAM/MapId.h"

#include "AR/Common/Map.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Thread.h"

#include <atomic>
#include <memory>

namespace SLAM {
namespace Mapper {

class MapperKPILogger;

class Mapper : public AR::Common::Thread,
               public ExitNotifier,
               public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    // kpiLogger and kpi may be null. Builds the parts; the thread starts in init.
    Mapper(MapperKPILogger* kpiLogger, Config_Vesko& config, KPI* kpi);
    // Stops and joins the thread, then shuts the map manager down.
    ~Mapper() override;
    Mapper(const Mapper&) = delete;
    Mapper& operator=(const Mapper&) = delete;

    // Starts "Mapper_SyncTasks"; false when the map manager fails.
    bool init();
    // Asks the thread to leave, wakes and joins it (once); the destructor does
    // the same.
    void stop();
    bool shallExitASAP() const override;

    IMapCommandScheduler* getMapCommandScheduler() { return commandManager.get(); }
    MapCommandManager& getMapCommandManager() { return *commandManager; }
    MapManager* getMapManager() { return mapManager.get(); }
    // The mapper is between cycles.
    bool isMapCommandExecuterWaiting() const;
    // Held while anything touches a source map on the mapper's behalf.
    AR::Common::Mutex& getSourceMapMutex() { return sourceMapMutex; }
    Config_Vesko& getConfig() { return config; }
    // Either may be null.
    MapperKPILogger* getKPILogger() const { return kpiLogger; }
    KPI* getKPI() const { return kpi; }

    // Refreshes the map's voter when its revision moved since the last refresh;
    // only for an active map. Source-map mutex held.
    void updateMapVoter(const MapId& mapId);

    void addMapObserver(IMapObserver& observer);
    // The last observer takes the place of the removed one.
    void removeMapObserver(IMapObserver& observer);

protected:
    void work() override;

private:
    // Reports map changes while observers are registered.
    void checkForMapChanges();

    Config_Mapper* settings;
    Config_Vesko& config;
    MapperKPILogger* kpiLogger;
    KPI* kpi;
    std::unique_ptr<MapCommandManager> commandManager;
    AR::Common::SmartPtr<MapManager> mapManager;
    AR::Common::Mutex sourceMapMutex;
    // Set by the destructor while the thread may still run.
    std::atomic<bool> shuttingDown;
    // The thread was started and not yet joined.
    bool threadStarted;
    MapObserverVector mapObservers;
    AR::Common::Mutex observerMutex;
    // Per map, the map revision at which its voter was last refreshed.
    AR::Common::Map<MapId, unsigned int> voterRevisions;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
