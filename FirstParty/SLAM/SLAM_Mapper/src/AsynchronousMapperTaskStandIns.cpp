// The type tags of the map-maintenance tasks.
#include "SLAM/Mapper/PatchNormalEstimator.h"

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(PatchNormalEstimator, AsynchronousMapperTask)

}  // namespace Mapper
}  // namespace SLAM
