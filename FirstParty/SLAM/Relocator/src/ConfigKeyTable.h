// The one table of the relocaliser's configuration: every "Vesko.Relocator" key
// in read order with its field, type, built-in value and comment, then the
// keyless fields with their built-in values. Relocator::ConfigDefault writes
// the built-in values from it and Relocator::ConfigFromXML reads the keys
// through it, so the two setters cannot drift apart.
#ifndef RELOCATOR_CONFIGKEYTABLE_H
#define RELOCATOR_CONFIGKEYTABLE_H

#include "AR/Common/ArrayView.h"
#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/String.h"
#include "Relocator/Config_Vesko.h"

namespace Relocator {
namespace ConfigKeyTable {

// The mode is read by name into this text, then turned into its code.
struct Temporaries {
    AR::Common::String text;
};

typedef AR::Common::ConfigKeyTable::ConfigKey<Config_Vesko, Temporaries> ConfigKey;

// The keys 1 to 35 in read order, then the keyless fields.
AR::Common::ArrayView<const ConfigKey> configKeys();

}  // namespace ConfigKeyTable
}  // namespace Relocator

#endif
