#include "SLAM/Mapper/Tasks/SynchronousTask.h"

namespace SLAM {
namespace Mapper {

SynchronousTask::SynchronousTask() : sliceListener(nullptr) {}

// Lets the logger go.
SynchronousTask::~SynchronousTask() {}

}  // namespace Mapper
}  // namespace SLAM
