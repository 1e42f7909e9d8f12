// Objects stored in reusable slots and addressed by an id that carries both a
// slot (a lookup hint, resolved in constant time) and a unique id (the identity,
// resolved through a hash table when the slot is not known). CONTENT is a pointer
// or SmartPtr to an object whose getId() returns its own ID_TYPE; an empty CONTENT
// marks a free slot.
#ifndef AR_COMMON_VECTORWITHUNIQUEID_H
#define AR_COMMON_VECTORWITHUNIQUEID_H

#include "AR/Common/FlatMap.h"
#include "AR/Common/Logger.h"
#include "AR/Common/StronglyTyped.h"
#include "AR/Common/Vector.h"

#include <cstdint>
#include <type_traits>

namespace AR {
namespace Common {

template <class CONTENT, class ID_TYPE>
class VectorWithUniqueID {
public:
    typedef typename ID_TYPE::UniqueId UID;
    typedef typename ID_TYPE::Slot SLOT;
    typedef uint32_t size_type;

    // Visits the occupied slots in slot order.
    template <class ITEM>
    class Iterator {
    public:
        Iterator(ITEM* position, ITEM* end) : pos(position), last(end) { skipEmpty(); }
        // An iterator converts to the const_iterator of the same position.
        template <class OTHER, class = typename std::enable_if<std::is_same<const OTHER, ITEM>::value &&
                                                                !std::is_same<OTHER, ITEM>::value>::type>
        Iterator(const Iterator<OTHER>& other) : pos(other.pos), last(other.last) {}
        ITEM& operator*() const { return *pos; }
        ITEM* operator->() const { return pos; }
        Iterator& operator++() {
            ++pos;
            skipEmpty();
            return *this;
        }
        bool operator==(const Iterator& other) const { return pos == other.pos; }
        bool operator!=(const Iterator& other) const { return pos != other.pos; }

    private:
        template <class>
        friend class Iterator;

        void skipEmpty() {
            while (pos != last && !*pos) ++pos;
        }
        ITEM* pos;
        ITEM* last;
    };
    typedef Iterator<CONTENT> iterator;
    typedef Iterator<const CONTENT> const_iterator;

    VectorWithUniqueID()
        : count(0),
          emptyContent(),
          scratchContent(),
          cache(),
          firstOccupied(0),
          endOccupied(0),
          maxUniqueId(ID_TYPE::INVALID_UNIQUEID) {}

    // Stores the content in `slot`, or with the invalid slot in the most recently
    // freed slot (else a new one at the end), and writes the slot into its id.
    bool insert(CONTENT& content, SLOT slot = ID_TYPE::INVALID_SLOT) {
        if (!content) return false;
        ID_TYPE& own = content->getId();
        if (own.isSlotValid() && !(own.slot == slot)) {
            AR_LOG_ERROR("VectorWithUniqueID::insert(): Data %d has a slot (%d) already assigned",
                         static_cast<int>(idValue(own.uniqueId)), static_cast<int>(idValue(own.slot)));
            return false;
        }
        uint64_t index;
        if (!(slot == ID_TYPE::INVALID_SLOT)) {
            index = idValue(slot);
            if (index < slots.size() && slots[static_cast<size_type>(index)]) {
                AR_LOG_ERROR("VectorWithUniqueID::insert(): Data %d has a slot (%d) which is already occupied",
                             static_cast<int>(idValue(own.uniqueId)), static_cast<int>(idValue(slot)));
                return false;
            }
        } else {
            index = takeFreeSlot();
        }
        // A slot number must stay representable and distinct from the invalid slot.
        if (index >= static_cast<uint64_t>(idValue(ID_TYPE::INVALID_SLOT)) || index >= 0xFFFFFFFFu) return false;
        const size_type at = static_cast<size_type>(index);
        if (at < slots.size()) {
            slots[at] = content;
        } else {
            if (at > slots.size()) slots.resize(at);
            slots.push_back(content);
            if (slots.size() != at + 1) return false;
        }
        own.slot = SLOT(static_cast<typename IdValueType<SLOT>::type>(at));
        ++count;
        idMap[own.uniqueId] = own.slot;
        if (maxUniqueId == ID_TYPE::INVALID_UNIQUEID || idValue(maxUniqueId) < idValue(own.uniqueId)) {
            maxUniqueId = own.uniqueId;
        }
        if (count == 1) {
            firstOccupied = at;
            endOccupied = at + 1;
        } else {
            if (at < firstOccupied) firstOccupied = at;
            if (at + 1 > endOccupied) endOccupied = at + 1;
        }
        return true;
    }

    bool remove(const ID_TYPE& id) {
        size_type at;
        if (!resolve(id, at)) return false;
        // The id may live inside the stored object: the object is released only
        // when the bookkeeping is done.
        const UID uniqueId = id.uniqueId;
        [[maybe_unused]] const CONTENT removed = slots[at];
        typename FlatMap<UID, SLOT, StronglyTypedHash>::iterator mapped = idMap.find(uniqueId);
        if (mapped != idMap.end()) idMap.erase(mapped);
        slots[at] = CONTENT();
        if (cache.isUniqueIdValid() && cache.uniqueId == uniqueId) cache = ID_TYPE();
        freeSlots.push_back(at);
        --count;
        if (count == 0) {
            firstOccupied = 0;
            endOccupied = 0;
        } else {
            while (firstOccupied < endOccupied && !slots[firstOccupied]) ++firstOccupied;
            while (endOccupied > firstOccupied && !slots[endOccupied - 1]) --endOccupied;
        }
        return true;
    }

    // The stored content, or the empty content when the id names nothing stored;
    // the resolved slot is written into the id (its slot is a cache).
    const CONTENT& operator[](const ID_TYPE& id) const {
        size_type at;
        if (!resolve(id, at)) return emptyContent;
        return slots[at];
    }
    // The same, writable. A failed lookup gives a scratch empty content that is
    // emptied again by every failed lookup, so a write into it goes nowhere.
    CONTENT& operator[](const ID_TYPE& id) {
        size_type at;
        if (!resolve(id, at)) {
            scratchContent = CONTENT();
            return scratchContent;
        }
        return slots[at];
    }

    void clear() {
        slots.clear();
        freeSlots.clear();
        idMap.clear();
        count = 0;
        cache = ID_TYPE();
        firstOccupied = 0;
        endOccupied = 0;
        maxUniqueId = ID_TYPE::INVALID_UNIQUEID;
    }

    size_type size() const { return count; }
    // The largest unique id inserted since the last clear (removals do not
    // lower it); the invalid unique id while nothing was inserted.
    UID getMaxUniqueId() const { return maxUniqueId; }
    size_type numSlots() const { return slots.size(); }
    // The content of one slot, empty for a free slot; slot must be below numSlots().
    const CONTENT& atSlot(size_type slot) const { return slots[slot]; }
    iterator begin() { return iterator(slots.begin() + firstOccupied, slots.begin() + endOccupied); }
    iterator end() { return iterator(slots.begin() + endOccupied, slots.begin() + endOccupied); }
    const_iterator begin() const {
        return const_iterator(slots.begin() + firstOccupied, slots.begin() + endOccupied);
    }
    const_iterator end() const { return const_iterator(slots.begin() + endOccupied, slots.begin() + endOccupied); }

private:
    // The most recently freed slot that is still free, else the next new one.
    size_type takeFreeSlot() {
        while (freeSlots.size() > 0) {
            const unsigned int candidate = freeSlots.back();
            freeSlots.pop_back();
            // A freed slot may have been filled since by an insertion into that explicit slot.
            if (candidate < slots.size() && !slots[candidate]) return candidate;
        }
        return slots.size();
    }

    // A valid slot inside the vector is used directly; otherwise the unique id is
    // resolved through the cache or the id map. The entry found must carry the
    // id's unique id, so a stale slot hint never reaches another object.
    bool resolve(const ID_TYPE& id, size_type& at) const {
        const uint64_t hinted = idValue(id.slot);
        uint64_t index;
        if (id.isSlotValid() && hinted < slots.size()) {
            index = hinted;
        } else {
            if (cache.isUniqueIdValid() && cache.uniqueId == id.uniqueId && idValue(cache.slot) < slots.size()) {
                index = idValue(cache.slot);
            } else {
                typename FlatMap<UID, SLOT, StronglyTypedHash>::const_iterator mapped = idMap.find(id.uniqueId);
                if (mapped == idMap.end()) return false;
                index = idValue(mapped->second);
                cache = ID_TYPE(id.uniqueId, mapped->second);
            }
            id.slot = SLOT(static_cast<typename IdValueType<SLOT>::type>(index));
        }
        if (index >= slots.size()) return false;
        const CONTENT& stored = slots[static_cast<size_type>(index)];
        if (!stored || !(stored->getId().uniqueId == id.uniqueId)) return false;
        at = static_cast<size_type>(index);
        return true;
    }

    Vector<CONTENT> slots;
    size_type count;
    CONTENT emptyContent;
    CONTENT scratchContent;
    Vector<unsigned int> freeSlots;
    FlatMap<UID, SLOT, StronglyTypedHash> idMap;
    mutable ID_TYPE cache;
    size_type firstOccupied;
    size_type endOccupied;
    UID maxUniqueId;
};

}  // namespace Common
}  // namespace AR

#endif
