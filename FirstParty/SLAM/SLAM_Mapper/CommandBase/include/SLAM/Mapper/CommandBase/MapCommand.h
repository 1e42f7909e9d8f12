// The base of every change to a source map. A caller builds a command on its own
// thread, may attach a subscriber, and hands it to the mapper's command queue;
// the mapper thread executes it later with exclusive use of the maps, tells the
// subscriber how it ended and deletes it. The property bits tell the queue how to
// treat the command around its execution.
#ifndef SLAM_MAPPER_MAPCOMMAND_H
#define SLAM_MAPPER_MAPCOMMAND_H

#include "SLAM/common/MapId.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriber.h"
#include "SLAM/Mapper/CommandBase/MapCommandType.h"

#include "AR/Common/BaseType.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"

namespace SLAM {
namespace Mapper {

class Mapper;
class MapperKPILogger;

class MapCommand : public AR::Common::BaseType {
public:
    // The bits of getProperties.
    enum PROPERTY : unsigned int {
        // A command whose map now carries another generation takes that map's id
        // and runs; without the bit it is skipped.
        PROPERTY_ADOPTS_NEW_GENERATION = 1,
        // Inserts or removes keyframes; the queue takes no action on it.
        PROPERTY_REMOVES_KEYFRAMES = 2,
        // May leave its map under another id (creates, loads or resets a map).
        PROPERTY_CREATES_NEW_MAP = 4,
        // A successful run does not raise the map revision.
        PROPERTY_KEEPS_MAP_REVISION = 8
    };

    explicit MapCommand(const MapId& mapId);
    ~MapCommand() override;
    MapCommand(const MapCommand&) = delete;
    MapCommand& operator=(const MapCommand&) = delete;

    SLAM_MAPPER_DECLARE_TYPE;

    // Text for a result of execute.
    virtual AR::Common::String describeOutput(int result);
    // Statistics after a successful execute; the base writes none.
    virtual void log(MapperKPILogger* kpiLogger);
    // One line naming the command and its arguments.
    virtual AR::Common::String describe() = 0;
    virtual unsigned int getProperties() const;
    // Runs on the mapper thread; greater than 0 is success.
    virtual int execute(Mapper* mapper) = 0;

    const AR::Common::SmartPtr<MapCommandSubscriber>& getSubscriber() const { return subscriber; }
    // Attach before the command is queued.
    void setSubscriber(MapCommandSubscriber* newSubscriber) { subscriber = newSubscriber; }
    const MapId& getMapId() const { return mapId; }
    // The queue retargets a command that adopts its map's new generation.
    void setMapId(const MapId& id) { mapId = id; }
    const AR::Common::TimeStamp& getCreationTime() const { return creationTime; }

private:
    AR::Common::SmartPtr<MapCommandSubscriber> subscriber;
    MapId mapId;
    AR::Common::TimeStamp creationTime;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
