// The type tags of the map-maintenance tasks.
#include "SLAM/Mapper/MapPointObservationFinder.h"
#include "SLAM/Mapper/MapPointsDensifier.h"

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapPointObservationFinder, AsynchronousMapperTask)
SLAM_MAPPER_DEFINE_TYPE(MapPointsDensifier, AsynchronousMapperTask)

}  // namespace Mapper
}  // namespace SLAM
