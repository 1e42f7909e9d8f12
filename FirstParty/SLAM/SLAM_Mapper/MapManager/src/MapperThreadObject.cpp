/*
 * Passes look-up, save, load, clear, activate, deactivate and destroy of source maps on to the
 * manager's interface for the mapper thread. The methods get the manager as an argument, reach
 * that interface through face() and hand back its result unchanged. No state is kept and no mutex
 * is taken here.
 */
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "SLAM/Mapper/MapManager/MapManager.h"

namespace SLAM {
namespace Mapper {

namespace {

// The mapper-only face of the manager.
const MapManagerThreadObjectInterface& face(const MapManager* manager) { return *manager; }
// The return type does the work: the manager is converted to its interface, and the calls below
// are looked up there. The pointer is dereferenced without a check, so it must not be null.
MapManagerThreadObjectInterface& face(MapManager* manager) { return *manager; }

}  // namespace

const SourceMap* MapperThreadObject::getSourceMap(const MapManager* manager, const MapId& id) {
    return face(manager).getSourceMap(id);
}

SourceMap* MapperThreadObject::getSourceMap(MapManager* manager, const MapId& id) {
    return face(manager).getSourceMap(id);
}

bool MapperThreadObject::saveMap(MapManager* manager, ISourceMapIO::Ptr io, const MapId& id,
                                 const AR::Common::Path& path, bool writeReferenceMap) {
    return face(manager).saveMap(io, id, path, writeReferenceMap);
}

bool MapperThreadObject::loadMap(MapManager* manager, ISourceMapIO::Ptr io, SourceMap* map,
                                 const AR::Common::Path& path, const Camera& camera, const AR::Common::String& name,
                                 bool keepContent) {
    return face(manager).loadMap(io, map, path, camera, name, keepContent);
}

bool MapperThreadObject::clearSourceMap(MapManager* manager, const MapId& id) {
    return face(manager).clearSourceMap(id);
}

bool MapperThreadObject::activateSourceMap(MapManager* manager, const MapId& id) {
    return face(manager).activateSourceMap(id);
}

bool MapperThreadObject::deactivateSourceMap(MapManager* manager, const MapId& id) {
    return face(manager).deactivateSourceMap(id);
}

bool MapperThreadObject::destroySourceMap(MapManager* manager, const MapId& id) {
    return face(manager).destroySourceMap(id);
}

}  // namespace Mapper
}  // namespace SLAM
