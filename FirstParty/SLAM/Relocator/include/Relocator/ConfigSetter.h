// The abstract filler of the relocaliser's configuration record.
#ifndef RELOCATOR_CONFIGSETTER_H
#define RELOCATOR_CONFIGSETTER_H

namespace Relocator {

struct Config_Vesko;

class ConfigSetter {
public:
    virtual bool set(Config_Vesko& cfg) = 0;
    virtual ~ConfigSetter() {}
};

}  // namespace Relocator

#endif
