// Enumerations of the SLAM configuration whose codes Config_Vesko stores.
#ifndef SLAM_CONFIG_SLAM_H
#define SLAM_CONFIG_SLAM_H

#include <cstdint>

namespace SLAM {

struct Config_SLAM {
    struct Config_MapPointFinder {
        // "Vesko.SLAM.MapPointFinder.patchWarpingMethod", stored in
        // Config_Vesko::MapPointFinderSettings::patchWarpingMethodCode.
        enum METHOD : uint8_t {
            OLD_METHOD = 0,
            NEW_METHOD = 1,
            NEW_METHOD_CENTRAL_DIFFERENCE = 2,
            NEW_METHOD_RADIAL_DIST = 3,
            ESM_METHOD = 4,
        };
    };
};

}  // namespace SLAM

#endif
