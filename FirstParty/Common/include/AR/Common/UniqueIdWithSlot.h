// An id made of a slot (where the object lives in its container: a lookup hint)
// and a unique id (the object's identity). The invalid values have all bits set.
// The slot is a cache that lookups fill in, also through a const id.
#ifndef AR_COMMON_UNIQUEIDWITHSLOT_H
#define AR_COMMON_UNIQUEIDWITHSLOT_H

#include "AR/Common/StronglyTyped.h"

#include <limits>

namespace AR {
namespace Common {

template <class UID, class SLOT>
class UniqueIdWithSlot {
public:
    typedef UID UniqueId;
    typedef SLOT Slot;

    static constexpr SLOT INVALID_SLOT = SLOT(std::numeric_limits<typename IdValueType<SLOT>::type>::max());
    static constexpr UID INVALID_UNIQUEID = UID(std::numeric_limits<typename IdValueType<UID>::type>::max());

    constexpr UniqueIdWithSlot() : slot(INVALID_SLOT), uniqueId(INVALID_UNIQUEID) {}
    explicit constexpr UniqueIdWithSlot(UID id, SLOT s = INVALID_SLOT) : slot(s), uniqueId(id) {}

    bool isSlotValid() const { return !(slot == INVALID_SLOT); }
    bool isUniqueIdValid() const { return !(uniqueId == INVALID_UNIQUEID); }

    bool operator==(const UniqueIdWithSlot& other) const { return slot == other.slot && uniqueId == other.uniqueId; }
    bool operator!=(const UniqueIdWithSlot& other) const { return !(*this == other); }

    mutable SLOT slot;
    UID uniqueId;
};

}  // namespace Common
}  // namespace AR

#endif
