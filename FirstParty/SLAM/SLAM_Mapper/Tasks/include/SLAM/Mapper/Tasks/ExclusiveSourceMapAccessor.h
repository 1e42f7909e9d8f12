// What runs with exclusive access to a source map: the callback is called on
// the requesting thread while that thread holds the mapper's source-map mutex,
// so it must not ask for access again.
#ifndef SLAM_MAPPER_EXCLUSIVESOURCEMAPACCESSOR_H
#define SLAM_MAPPER_EXCLUSIVESOURCEMAPACCESSOR_H

#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessCopyMaker.h"

#include "SLAM/map/SourceMap.h"

#include "AR/Common/BaseType.h"

namespace SLAM {
namespace Mapper {

class ExclusiveSourceMapAccessor : public AR::Common::BaseType {
public:
    virtual void onExclusiveSourceMapAccess(SourceMap* sourceMap, ExclusiveSourceMapAccessCopyMaker* copyMaker) = 0;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
