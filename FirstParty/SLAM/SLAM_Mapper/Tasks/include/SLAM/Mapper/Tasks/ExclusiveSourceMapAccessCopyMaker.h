// Refreshes the tracker's copy of a map from inside an exclusive-access
// callback, while the caller holds the mapper's source-map mutex.
#ifndef SLAM_MAPPER_EXCLUSIVESOURCEMAPACCESSCOPYMAKER_H
#define SLAM_MAPPER_EXCLUSIVESOURCEMAPACCESSCOPYMAKER_H

#include "SLAM/map/SourceMap.h"

namespace SLAM {
namespace Mapper {

class ExclusiveSourceMapAccessCopyMaker {
public:
    virtual void updateMapCopy(const SourceMap* sourceMap) = 0;

protected:
    ~ExclusiveSourceMapAccessCopyMaker() {}
};

}  // namespace Mapper
}  // namespace SLAM

#endif
