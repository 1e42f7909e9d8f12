// The mapper's public face for changes to a map outside the keyframe path: each
// builder makes the matching map command, sets its map and subscriber and
// hands it to the mapper's scheduler. Builders run on the caller's thread and
// do not wait for the command.
#ifndef SLAM_MAPPER_MAPCOMMANDTOOLS_H
#define SLAM_MAPPER_MAPCOMMANDTOOLS_H

#include "SLAM/Mapper/CommandBase/MapCommandSubscriber.h"

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/mapfiles/ISourceMapIO.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/Mapper/MapCommands/PointCloudData.h"
#include "SLAM/common/Pose.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"

#include <memory>

namespace SLAM {
namespace Mapper {

class Mapper;
class MapCommand;

class MapCommandTools {
public:
    // A point on the plane, then its normal; the normal points to the front.
    struct Plane {
        float px, py, pz;
        float nx, ny, nz;
    };

    MapCommandTools(Mapper* mapper, Config_Vesko& config);
    virtual ~MapCommandTools();
    MapCommandTools(const MapCommandTools&) = delete;
    MapCommandTools& operator=(const MapCommandTools&) = delete;

    // Removes (or marks as outliers) the points strictly behind every plane.
    virtual void cutMapBehindPlanes(const MapId& mapId, const AR::Common::ArrayView<Plane>& planes, bool makeOutlier,
                                    MapCommandSubscriber* subscriber) const;
    // Removes (or marks as outliers) the points closer than radius to a location.
    virtual void cutMapPointsOutlier(const AR::Common::ArrayView<AR::Math::Vec3F>& points, float radius,
                                     bool makeOutlier, const MapId& mapId, MapCommandSubscriber* subscriber) const;
    // A null id leaves the command without a map: it is never executed.
    virtual void resetMap(const MapId* mapId, MapCommandSubscriber* subscriber) const;
    virtual void activateMap(const MapId& mapId, MapCommandSubscriber* subscriber) const;
    virtual void deactivateMap(const MapId& mapId, MapCommandSubscriber* subscriber) const;
    virtual void destroyMap(const MapId& mapId, MapCommandSubscriber* subscriber) const;
    // The map reader/writer for loadMap and saveMap.
    virtual ISourceMapIO* createSourceMapIO(ISourceMapIO::DEFAULT_TYPE type) const;
    virtual void loadMap(ISourceMapIO::Ptr io, const AR::Common::Path& path, const AR::Common::String& mapName,
                         const MapId& mapId, bool appendToMap, MapCommandSubscriber* subscriber) const;
    // Without a map id: into a new map when createNewMap is set.
    virtual void loadMap(ISourceMapIO::Ptr io, const AR::Common::Path& path, const AR::Common::String& mapName,
                         bool createNewMap, bool appendToMap, MapCommandSubscriber* subscriber) const;
    virtual void saveMap(ISourceMapIO::Ptr io, const MapId& mapId, const AR::Common::Path& path,
                         bool writeReferenceMap, MapCommandSubscriber* subscriber) const;
    virtual void removeOnlineKeyframes(const MapId& mapId, MapCommandSubscriber* subscriber) const;
    virtual void removeKeyframeColorImages(const MapId& mapId) const;
    // A null id leaves the command without a map: it is never executed.
    virtual void addKeyframeGroup(const MapId* mapId, MapCommandSubscriber* subscriber) const;
    // Schedules a MapCommandSetMapCamera for mapId; subscriber may be null.
    virtual void setMapCamera(const AR::Common::ArrayView<Camera>& cameras, const MapId& mapId,
                              MapCommandSubscriber* subscriber) const;
    // Prunes tracking keyframes with the default parameters (no removal).
    virtual void removeKeyframeLossy(const MapId& mapId, MapCommandSubscriber* subscriber) const;
    virtual void setMapScaleFactor(const MapId& mapId, float scale, bool userDefined,
                                   MapCommandSubscriber* subscriber) const;
    // Returns the new anchor's id at once, whatever the command later does.
    virtual AnchorId addAnchor(const MapId& mapId, Pose pose) const;
    virtual void removeAnchor(const MapId& mapId, AnchorId anchorId) const;
    // The caller keeps data alive until the command has finished.
    virtual void getPointCloud(const MapId& mapId, PointCloudData* data, MapCommandSubscriber* subscriber) const;

private:
    void schedule(const char* callerName, std::unique_ptr<MapCommand> command, const MapId* mapId,
                  MapCommandSubscriber* subscriber) const;

    Mapper* mapper;
    Config_Vesko& config;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
