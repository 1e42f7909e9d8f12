// The mapper's command queue. Any thread schedules map commands; the mapper
// thread sleeps here until one arrives, then applies all queued commands in
// order, each with the mapper's source-map mutex held, and keeps the map
// revision, the map voter and the tracker's map copy in step with what each did.
// In synchronous mode a scheduler returns only after the mapper cycle that ran
// its command has ended (or once the mapper thread has stopped).
//
// Locks: the schedule mutex before the queue mutex; the source-map mutex is
// never taken while the queue mutex is held.
#ifndef SLAM_MAPPER_MAPCOMMANDMANAGER_H
#define SLAM_MAPPER_MAPCOMMANDMANAGER_H

#include "SLAM/Mapper/CommandBase/IMapCommandScheduler.h"
#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/ExitNotifier.h"
#include "SLAM/common/MapId.h"

#include "AR/Common/Condition.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/Set.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"

#include <cstddef>
#include <memory>

namespace SLAM {
namespace Mapper {

class Mapper;
class MapperKPILogger;

// One applied command, as the back-end KPI log reads it.
struct MapCommandStats {
    MapCommandStats() : name(""), creationTime(0.0), startTime(0.0), duration(0.0), result(0) {}
    const char* name;     // the command's type name, valid during the call only
    double creationTime;  // seconds since start-up
    double startTime;     // seconds since start-up
    double duration;      // seconds
    int result;           // execute's value, 0 when not executed
};

class MapCommandManager : public IMapCommandScheduler {
public:
    // The queue waits at most this long before it asks whether to exit.
    static constexpr unsigned int WAIT_SLICE_MILLISECONDS = 500;

    // kpiLogger may be null; settings: the "Vesko.SLAM.Mapper" group.
    MapCommandManager(Mapper* mapper, MapperKPILogger* kpiLogger, const Config_Mapper& settings);
    // Deletes the commands still queued without telling their subscribers.
    ~MapCommandManager() override;
    MapCommandManager(const MapCommandManager&) = delete;
    MapCommandManager& operator=(const MapCommandManager&) = delete;

    void scheduleMapCommand(const char* callerName, std::unique_ptr<MapCommand> command) override;
    void scheduleEmptyMapCommand(const char* callerName, const MapId& mapId) override;

    // Mapper thread: returns when a command is queued or the notifier says exit
    // (asked between waits of at most 500 ms); the mapper is busy from then on.
    void waitForMapCommand(ExitNotifier* exitNotifier);
    bool isWaitingForMapCommand() const;
    void waitUntilMapperIdle();
    // End of a mapper cycle.
    void signalMapperIdle();
    // The mapper thread has left: synchronous schedulers no longer wait for it,
    // and the commands still queued, or scheduled from now on, are not run:
    // their subscribers see start and finish with 0.
    void signalMapperStopped();
    // Wakes the mapper out of waitForMapCommand.
    void signalQueue();
    // Mapper thread: applies every queued command; true when there was one.
    bool executeMapCommands();
    // updatedMaps: maps whose revision a command moved; newMaps: maps a command
    // left under another id.
    bool applyMapCommands(AR::Common::Set<MapId>& updatedMaps, AR::Common::Set<MapId>& newMaps);

    const MapCommandStats& getLastCommandStats() const { return stats; }
    // The unique ids of the keyframes that the keyframe insertions still
    // queued for the map bring, in queue order.
    void getQueuedKeyframeIds(const MapId& mapId, AR::Common::Vector<uint16_t>& uids) const;

private:
    typedef AR::Common::Vector<MapCommand*> CommandQueue;

    // Executes one command under the source-map mutex; returns its result (0
    // when skipped) and the id its map had before and has after.
    // Tells the subscriber of a command that will never run, then deletes it.
    void dropCommand(std::unique_ptr<MapCommand> command);
    int applyMapCommand(MapCommand& command, size_t number, AR::Common::Set<MapId>& updatedMaps, MapId& before,
                        MapId& after, bool& found);

    Mapper* mapper;
    MapperKPILogger* kpiLogger;
    const Config_Mapper* settings;
    AR::Common::Timing applyTiming;
    AR::Common::Timing scheduleTiming;
    AR::Common::Timing queueTiming;
    CommandQueue queue;
    mutable AR::Common::Mutex queueMutex;
    AR::Common::Condition queueCondition;
    AR::Common::Mutex scheduleMutex;
    MapCommandStats stats;
    bool idle;
    bool mapperStopped;
    AR::Common::Condition idleCondition;
    size_t numEmptyCommands;
    size_t numMapCommands;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
