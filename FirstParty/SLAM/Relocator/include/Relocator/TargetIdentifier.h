// The names of a relocator target (one map's feature store): the identifier by
// which the rest of the system names it (logs print it "[dataSet,target]"),
// and the slot with unique id by which its features refer to it.
#ifndef RELOCATOR_TARGETIDENTIFIER_H
#define RELOCATOR_TARGETIDENTIFIER_H

#include "AR/Common/UniqueIdWithSlot.h"

#include <cstdint>

namespace Relocator {

struct TargetIdentifier {
    // All ones in both: the identifier of the facade's single map target.
    TargetIdentifier() : target(-1), dataSet(-1) {}
    TargetIdentifier(int16_t nTarget, int16_t nDataSet) : target(nTarget), dataSet(nDataSet) {}

    bool operator==(const TargetIdentifier& other) const {
        return target == other.target && dataSet == other.dataSet;
    }
    bool operator!=(const TargetIdentifier& other) const { return !(*this == other); }
    // By data set, then target, both as unsigned 16-bit values (all ones last).
    bool operator<(const TargetIdentifier& other) const {
        if (uint16_t(dataSet) != uint16_t(other.dataSet)) return uint16_t(dataSet) < uint16_t(other.dataSet);
        return uint16_t(target) < uint16_t(other.target);
    }

    int16_t target;
    int16_t dataSet;
};
static_assert(sizeof(TargetIdentifier) == 4, "two 16-bit numbers");

// A target's slot in the feature set's container and its 8-bit unique id;
// all ones in either is invalid.
typedef AR::Common::UniqueIdWithSlot<uint8_t, uint8_t> TargetIdWithSlot;
static_assert(sizeof(TargetIdWithSlot) == 2, "slot byte, then unique-id byte");

}  // namespace Relocator

#endif
