// How the mapper's log lines print a map id: its name, or "INVALID" with
// generation 0 when the id is not valid.
#ifndef SLAM_MAPPER_MAPIDTEXT_H
#define SLAM_MAPPER_MAPIDTEXT_H

#include "SLAM/common/MapId.h"

namespace SLAM {
namespace Mapper {

inline const char* mapIdText(const MapId& id) { return id.isValid() ? id.id.getId().c_str() : "INVALID"; }

inline int mapIdGeneration(const MapId& id) { return id.isValid() ? static_cast<int>(id.generation) : 0; }

}  // namespace Mapper
}  // namespace SLAM

#endif
