// The abstract filler of the SLAM configuration record.
#ifndef SLAM_CONFIGSETTER_H
#define SLAM_CONFIGSETTER_H

namespace SLAM {

struct Config_Vesko;

class ConfigSetter {
public:
    virtual bool set(Config_Vesko& cfg) = 0;
    virtual ~ConfigSetter() {}
};

}  // namespace SLAM

#endif
