// Writes the built-in values of the relocaliser's configuration record.
#ifndef RELOCATOR_CONFIGDEFAULT_H
#define RELOCATOR_CONFIGDEFAULT_H

#include "Relocator/ConfigSetter.h"

namespace Relocator {

class ConfigDefault : public ConfigSetter {
public:
    // Every field with a built-in value; the keyless text of the detector and
    // the flag after it are left as they are. Always true.
    bool set(Config_Vesko& cfg) override;
};

}  // namespace Relocator

#endif
