// Loads a map file into the target map, or into a new map; after the run the
// command names the map that was loaded.
#ifndef SLAM_MAPPER_MAPCOMMANDLOADMAP_H
#define SLAM_MAPPER_MAPCOMMANDLOADMAP_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/mapfiles/ISourceMapIO.h"

#include "AR/Common/Path.h"
#include "AR/Common/String.h"

namespace SLAM {
namespace Mapper {

class MapCommandLoadMap : public MapCommand {
public:
    MapCommandLoadMap(ISourceMapIO::Ptr io, const AR::Common::Path& path, const AR::Common::String& mapName,
                      bool createNewMap, bool appendToMap, Config_Vesko& config);

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describeOutput(int result) override;
    AR::Common::String describe() override;
    unsigned int getProperties() const override;
    int execute(Mapper* mapper) override;

private:
    ISourceMapIO::Ptr mapIO;
    AR::Common::Path path;
    AR::Common::String mapName;
    bool mCreateNewMap;
    bool mAppendToMap;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
