// Writes the target map to a file through a map reader/writer.
#ifndef SLAM_MAPPER_MAPCOMMANDSAVEMAP_H
#define SLAM_MAPPER_MAPCOMMANDSAVEMAP_H

#include "SLAM/Mapper/CommandBase/MapCommand.h"

#include "SLAM/mapfiles/ISourceMapIO.h"

#include "AR/Common/Path.h"

namespace SLAM {
namespace Mapper {

class MapCommandSaveMap : public MapCommand {
public:
    MapCommandSaveMap(ISourceMapIO::Ptr io, const AR::Common::Path& path, bool writeReferenceMap);

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describeOutput(int result) override;
    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;

private:
    ISourceMapIO::Ptr mapIO;
    AR::Common::Path path;
    bool writeReferenceMap;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
