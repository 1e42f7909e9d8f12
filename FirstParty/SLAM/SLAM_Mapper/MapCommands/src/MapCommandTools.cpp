/*
 * Turns requests on a map into MapCommand objects and queues them with the scheduler of the
 * mapper. The methods that build a command pass it to schedule(), which fills in the target id and
 * the subscriber before giving the command away. No map is changed during these calls, and none of
 * them returns the result of its command. Checks on the target map and on most values therefore
 * happen later, in the execute() of each command.
 */
#include "SLAM/Mapper/MapCommands/MapCommandTools.h"

#include "SLAM/Mapper/MapCommands/MapCommandActivateMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandAddAnchor.h"
#include "SLAM/Mapper/MapCommands/MapCommandAddKeyframeGroup.h"
#include "SLAM/Mapper/MapCommands/MapCommandDeactivateMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandDestroyMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandGetPointCloud.h"
#include "SLAM/Mapper/MapCommands/MapCommandLoadMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandPruneTrackingKeyframe.h"
#include "SLAM/Mapper/MapCommands/MapCommandRemoveAnchor.h"
#include "SLAM/Mapper/MapCommands/MapCommandRemoveKeyframeColorImages.h"
#include "SLAM/Mapper/MapCommands/MapCommandRemoveOnlineKeyframes.h"
#include "SLAM/Mapper/MapCommands/MapCommandRemovePoints.h"
#include "SLAM/Mapper/MapCommands/MapCommandResetMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandSaveMap.h"
#include "SLAM/Mapper/MapCommands/MapCommandSetMapCamera.h"
#include "SLAM/Mapper/MapCommands/MapCommandSetMapScaleFactor.h"
#include "SLAM/Mapper/Mapper/Mapper.h"

#include "SLAM/map/SourceAnchor.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

#include <utility>

namespace SLAM {
namespace Mapper {

// Guards the copy in cutMapBehindPlanes(), which goes field by field: a float added to only one of
// the two Plane types stops the build here.
static_assert(sizeof(MapCommandTools::Plane) == sizeof(MapCommandRemovePoints::Plane), "the same six floats");

MapCommandTools::MapCommandTools(Mapper* owner, Config_Vesko& configuration) : mapper(owner), config(configuration) {}

// Only the pointer is reset; the Mapper is not owned by this object and is not deleted.
MapCommandTools::~MapCommandTools() { mapper = nullptr; }

// callerName ends up in the log line of the scheduler, which the tests search for. The method can
// be const because it changes the command and the scheduler, not this object.
void MapCommandTools::schedule(const char* callerName, std::unique_ptr<MapCommand> command, const MapId* mapId,
                               MapCommandSubscriber* subscriber) const {
    // A null mapId gives the command a default MapId. The pointer is read only here, so it need
    // not outlive the call.
    command->setMapId(mapId ? *mapId : MapId());
    // A null subscriber leaves the one the command may already have, and a subscriber that is
    // already set is not set again.
    if (subscriber && command->getSubscriber().get() != subscriber) command->setSubscriber(subscriber);
    // The scheduler owns the command from here; one it does not keep is freed with the pointer.
    mapper->getMapCommandScheduler()->scheduleMapCommand(callerName, std::move(command));
}

// A point is cut only if it lies behind all the planes, as MapCommandRemovePoints::execute()
// decides. The loop is needed because the two Plane types are distinct although their fields
// match.
void MapCommandTools::cutMapBehindPlanes(const MapId& mapId, const AR::Common::ArrayView<Plane>& planes,
                                         bool makeOutlier, MapCommandSubscriber* subscriber) const {
    AR::Common::Vector<MapCommandRemovePoints::Plane> copied;
    copied.reserve(planes.size());
    for (const Plane& p : planes) {
        MapCommandRemovePoints::Plane q;
        q.px = p.px;
        q.py = p.py;
        q.pz = p.pz;
        q.nx = p.nx;
        q.ny = p.ny;
        q.nz = p.nz;
        copied.push_back(q);
    }
    // Held by its own type until mMakeOutlier is set, since schedule() takes a plain MapCommand
    // pointer. The constructor leaves the flag false, which means removal.
    std::unique_ptr<MapCommandRemovePoints> command(new MapCommandRemovePoints(
        AR::Common::ArrayView<MapCommandRemovePoints::Plane>(copied.begin(), copied.size())));
    command->mMakeOutlier = makeOutlier;
    // The log shows this name, which lacks the final s of the method name.
    schedule("cutMapBehindPlane", std::move(command), &mapId, subscriber);
}

// Affects points closer than radius to at least one of the given points. Despite the name, they
// become outliers only if makeOutlier is true; otherwise they are removed from the map.
void MapCommandTools::cutMapPointsOutlier(const AR::Common::ArrayView<AR::Math::Vec3F>& points, float radius,
                                          bool makeOutlier, const MapId& mapId,
                                          MapCommandSubscriber* subscriber) const {
    std::unique_ptr<MapCommandRemovePoints> command(new MapCommandRemovePoints(points, radius));
    command->mMakeOutlier = makeOutlier;
    schedule("cutMapPointsOutlier", std::move(command), &mapId, subscriber);
}

void MapCommandTools::resetMap(const MapId* mapId, MapCommandSubscriber* subscriber) const {
    schedule("resetMap", std::unique_ptr<MapCommand>(new MapCommandResetMap()), mapId, subscriber);
}

void MapCommandTools::activateMap(const MapId& mapId, MapCommandSubscriber* subscriber) const {
    schedule("activateMap", std::unique_ptr<MapCommand>(new MapCommandActivateMap()), &mapId, subscriber);
}

void MapCommandTools::deactivateMap(const MapId& mapId, MapCommandSubscriber* subscriber) const {
    schedule("deactivateMap", std::unique_ptr<MapCommand>(new MapCommandDeactivateMap()), &mapId, subscriber);
}

void MapCommandTools::destroyMap(const MapId& mapId, MapCommandSubscriber* subscriber) const {
    schedule("destroyMap", std::unique_ptr<MapCommand>(new MapCommandDestroyMap()), &mapId, subscriber);
}

// Runs at once and queues nothing, unlike the methods around it.
ISourceMapIO* MapCommandTools::createSourceMapIO(ISourceMapIO::DEFAULT_TYPE type) const {
    return ISourceMapIO::createDefaultType(type, config);
}

// Loads into the map named by mapId, so createNewMap is passed on as false.
void MapCommandTools::loadMap(ISourceMapIO::Ptr io, const AR::Common::Path& path, const AR::Common::String& mapName,
                              const MapId& mapId, bool appendToMap, MapCommandSubscriber* subscriber) const {
    schedule("loadMap",
             std::unique_ptr<MapCommand>(new MapCommandLoadMap(io, path, mapName, false, appendToMap, config)), &mapId,
             subscriber);
}

// Differs from the overload above in its fourth argument, a bool in place of a MapId. No target is
// named, so the command starts with a default id.
void MapCommandTools::loadMap(ISourceMapIO::Ptr io, const AR::Common::Path& path, const AR::Common::String& mapName,
                              bool createNewMap, bool appendToMap, MapCommandSubscriber* subscriber) const {
    schedule("loadMap",
             std::unique_ptr<MapCommand>(new MapCommandLoadMap(io, path, mapName, createNewMap, appendToMap, config)),
             nullptr, subscriber);
}

// A missing map is not noticed here; the command finds out when it runs and then returns -1.
void MapCommandTools::saveMap(ISourceMapIO::Ptr io, const MapId& mapId, const AR::Common::Path& path,
                              bool writeReferenceMap, MapCommandSubscriber* subscriber) const {
    schedule("saveMap", std::unique_ptr<MapCommand>(new MapCommandSaveMap(io, path, writeReferenceMap)), &mapId,
             subscriber);
}

void MapCommandTools::removeOnlineKeyframes(const MapId& mapId, MapCommandSubscriber* subscriber) const {
    schedule("removeOnlineKeyframes", std::unique_ptr<MapCommand>(new MapCommandRemoveOnlineKeyframes()), &mapId,
             subscriber);
}

// Takes no subscriber, so the caller has no way to follow the outcome through this call.
void MapCommandTools::removeKeyframeColorImages(const MapId& mapId) const {
    schedule("removeKeyframeColorImages", std::unique_ptr<MapCommand>(new MapCommandRemoveKeyframeColorImages()),
             &mapId, nullptr);
}

void MapCommandTools::addKeyframeGroup(const MapId* mapId, MapCommandSubscriber* subscriber) const {
    schedule("addKeyframeGroup", std::unique_ptr<MapCommand>(new MapCommandAddKeyframeGroup()), mapId, subscriber);
}

void MapCommandTools::setMapCamera(const AR::Common::ArrayView<Camera>& cameras, const MapId& mapId,
                                   MapCommandSubscriber* subscriber) const {
    // The constructor of the command makes the same check; this one puts the name of this method
    // into the report.
    if (cameras.size() == 0) AR::Common::logError("cameras.size()>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    schedule("setMapCamera", std::unique_ptr<MapCommand>(new MapCommandSetMapCamera(cameras)), &mapId, subscriber);
}

// The command is built with its default settings, under which it scores the keyframes and writes
// its result files but removes no keyframe, whatever the method name suggests.
void MapCommandTools::removeKeyframeLossy(const MapId& mapId, MapCommandSubscriber* subscriber) const {
    schedule("removeKeyframeLossy", std::unique_ptr<MapCommand>(new MapCommandPruneTrackingKeyframe()), &mapId,
             subscriber);
}

// The scale is not checked here: one that is not above 0 is still queued and is refused with -1
// when the command runs.
void MapCommandTools::setMapScaleFactor(const MapId& mapId, float scale, bool userDefined,
                                        MapCommandSubscriber* subscriber) const {
    schedule("setMapScaleFactor", std::unique_ptr<MapCommand>(new MapCommandSetMapScaleFactor(scale, userDefined)),
             &mapId, subscriber);
}

// The id is created before the command is queued, so the caller can hold it while the anchor is
// not yet in the map. Having the id does not show that the anchor was added, and no subscriber is
// told.
AnchorId MapCommandTools::addAnchor(const MapId& mapId, Pose pose) const {
    const AnchorId id = SourceAnchor::createUniqueId();
    schedule("addAnchor", std::unique_ptr<MapCommand>(new MapCommandAddAnchor(id, pose)), &mapId, nullptr);
    return id;
}

void MapCommandTools::removeAnchor(const MapId& mapId, AnchorId anchorId) const {
    schedule("removeAnchor", std::unique_ptr<MapCommand>(new MapCommandRemoveAnchor(anchorId)), &mapId, nullptr);
}

// The command keeps the raw data pointer, so the target must stay alive until the command has run,
// not just until this call returns.
void MapCommandTools::getPointCloud(const MapId& mapId, PointCloudData* data, MapCommandSubscriber* subscriber) const {
    schedule("getPointCloud", std::unique_ptr<MapCommand>(new MapCommandGetPointCloud(data)), &mapId, subscriber);
}

}  // namespace Mapper
}  // namespace SLAM
