// The one table of the relocaliser's configuration: every "Vesko.Relocator" key
// in read order with its field, type, built-in value and comment, then the
// keyless fields with their built-in values. Relocator::ConfigDefault writes
// the built-in values from it and Relocator::ConfigFromXML reads the keys
// through it, so the two setters cannot drift apart.
#ifndef RELOCATOR_CONFIGKEYTABLE_H
#define RELOCATOR_CONFIGKEYTABLE_H

#include "Relocator/Config_Vesko.h"

#include "AR/Common/ArrayView.h"
#include "AR/Common/String.h"

#include <cstdint>

namespace Relocator {
namespace ConfigKeyTable {

// Mode is a code byte given by name.
enum class Kind : uint8_t { Bool, Int, Unsigned, Float, Text, ModeCode };

// What happens after a key was read.
enum class Handling : uint8_t {
    None,
    // The read value also goes into the two keyless thresholds before it.
    CopyToKeylessThresholds
};

typedef void* (*Access)(Config_Vesko&);

struct ConfigKey {
    // Position in the read order; 0 for a field without a key.
    uint16_t number;
    // The full key; null for a field without a key.
    const char* key;
    Kind kind;
    Access at;
    // The built-in value: number for every kind but text.
    double value;
    const char* text;
    // Written behind '#' in the key's "Configuration:" line; null for none.
    const char* help;
    Handling handling;
};

// The keys 1 to 35 in read order, then the keyless fields.
AR::Common::ArrayView<const ConfigKey> configKeys();

// Writes the row's built-in value into its field.
void assignDefault(const ConfigKey& row, Config_Vesko& cfg);

// The mode code a name stands for, compared without regard to case; 0 for
// none ("SCENE" 1, "OBJECT" 2).
uint8_t modeCode(const AR::Common::String& name);

// The name the mode key starts from: an absent key therefore sets SCENE.
extern const char* const MODE_START_NAME;

}  // namespace ConfigKeyTable
}  // namespace Relocator

#endif
