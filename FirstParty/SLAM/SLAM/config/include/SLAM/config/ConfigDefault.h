// Writes the built-in defaults of the SLAM configuration record.
#ifndef SLAM_CONFIGDEFAULT_H
#define SLAM_CONFIGDEFAULT_H

#include "SLAM/config/ConfigSetter.h"

namespace SLAM {

class ConfigDefault : public ConfigSetter {
public:
    // Every defaulted field, then the stereo rule (the local bundle adjustment
    // uses no stereo observations while the mapper's stereo mode is off). Always true.
    bool set(Config_Vesko& cfg) override;
};

}  // namespace SLAM

#endif
