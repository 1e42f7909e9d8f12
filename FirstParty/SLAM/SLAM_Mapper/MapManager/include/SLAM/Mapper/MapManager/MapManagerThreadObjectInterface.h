// The map manager's operations that only map commands on the mapper thread may
// call; they reach them through MapperThreadObject.
#ifndef SLAM_MAPPER_MAPMANAGERTHREADOBJECTINTERFACE_H
#define SLAM_MAPPER_MAPMANAGERTHREADOBJECTINTERFACE_H

#include "SLAM/common/Camera.h"
#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/common/MapId.h"
#include "SLAM/map/SourceMap.h"

#include "AR/Common/Path.h"
#include "AR/Common/String.h"

namespace SLAM {
namespace Mapper {

class MapManagerThreadObjectInterface {
public:
    virtual const SourceMap* getSourceMap(const MapId& id) const = 0;
    virtual SourceMap* getSourceMap(const MapId& id) = 0;
    virtual bool saveMap(ISourceMapIO::Ptr io, const MapId& id, const AR::Common::Path& path,
                         bool writeReferenceMap) = 0;
    virtual bool loadMap(ISourceMapIO::Ptr io, SourceMap* map, const AR::Common::Path& path, const Camera& camera,
                         const AR::Common::String& name, bool keepContent) = 0;
    virtual bool clearSourceMap(const MapId& id) = 0;
    virtual bool destroySourceMap(const MapId& id) = 0;
    virtual bool activateSourceMap(const MapId& id) = 0;
    virtual bool deactivateSourceMap(const MapId& id) = 0;

protected:
    // Never deleted through this face.
    ~MapManagerThreadObjectInterface() {}
};

}  // namespace Mapper
}  // namespace SLAM

#endif
