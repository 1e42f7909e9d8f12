// The open-addressing table behind FlatMap and FlatSet: a power-of-two number of
// buckets (at least 8) plus 8 overflow slots. Every slot records its element's
// home bucket, elements lie at or after their home bucket and the home buckets
// never decrease along the array, so a lookup stops at the first larger one.
// No probe wraps around; when a cluster would run past the last slot the table
// doubles.
#ifndef AR_COMMON_FLATHASHTABLE_H
#define AR_COMMON_FLATHASHTABLE_H

#include "AR/Common/Logger.h"
#include "AR/Common/OS.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace AR {
namespace Common {

template <class KEY, class ENTRY, class KEYOF, class HASH>
class FlatHashTable {
public:
    typedef uint32_t size_type;
    static constexpr uint32_t EMPTY = 0xFFFFFFFFu;
    static constexpr size_type OVERFLOW_SLOTS = 8;
    static constexpr size_type MIN_BUCKETS = 8;

    struct Slot {
        uint32_t home;
        ENTRY entry;
    };

    template <bool CONST>
    class Iterator {
    public:
        typedef typename std::conditional<CONST, const Slot*, Slot*>::type SlotPointer;
        typedef typename std::conditional<CONST, const ENTRY&, ENTRY&>::type Reference;
        typedef typename std::conditional<CONST, const ENTRY*, ENTRY*>::type Pointer;

        Iterator() : pos(0), last(0) {}
        Iterator(SlotPointer position, SlotPointer end) : pos(position), last(end) { skipEmpty(); }
        // An iterator converts to a const iterator.
        template <bool C = CONST, typename std::enable_if<C, int>::type = 0>
        Iterator(const Iterator<false>& other) : pos(other.pos), last(other.last) {}

        Reference operator*() const { return pos->entry; }
        Pointer operator->() const { return &pos->entry; }
        Iterator& operator++() {
            ++pos;
            skipEmpty();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before(*this);
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return pos == other.pos; }
        bool operator!=(const Iterator& other) const { return pos != other.pos; }

    private:
        friend class FlatHashTable;
        template <bool>
        friend class Iterator;
        void skipEmpty() {
            while (pos != last && pos->home == EMPTY) ++pos;
        }
        SlotPointer pos;
        SlotPointer last;
    };

    typedef Iterator<false> iterator;
    typedef Iterator<true> const_iterator;

    explicit FlatHashTable(size_type buckets = MIN_BUCKETS)
        : slotsBegin(0), slotsEnd(0), hasher(), maxLoadFactor(1.0f), count(0), mask(MIN_BUCKETS - 1) {
        const uint64_t wanted = roundBuckets(buckets);
        if (wanted) allocate(static_cast<size_type>(wanted));
    }

    FlatHashTable(const FlatHashTable& other)
        : slotsBegin(0), slotsEnd(0), hasher(), maxLoadFactor(other.maxLoadFactor), count(0), mask(other.mask) {
        if (!other.slotsBegin || !allocate(other.mask + 1)) return;
        for (size_type i = 0; i < other.slotCount(); ++i) slotsBegin[i] = other.slotsBegin[i];
        count = other.count;
    }

    FlatHashTable& operator=(const FlatHashTable& other) {
        if (this != &other) {
            FlatHashTable copy(other);
            swap(copy);
        }
        return *this;
    }

    ~FlatHashTable() { release(); }

    iterator begin() { return iterator(slotsBegin, slotsEnd); }
    iterator end() { return iterator(slotsEnd, slotsEnd); }
    const_iterator begin() const { return const_iterator(slotsBegin, slotsEnd); }
    const_iterator end() const { return const_iterator(slotsEnd, slotsEnd); }

    size_type size() const { return count; }
    bool empty() const { return count == 0; }
    size_type bucket_count() const { return mask + 1; }

    iterator find(const KEY& key) {
        if (!slotsBegin) return end();
        const uint32_t b = hasher(key) & mask;
        for (size_type i = b; i < slotCount(); ++i) {
            const Slot& slot = slotsBegin[i];
            if (slot.home > b) break;  // also an empty slot
            if (slot.home == b && KEYOF()(slot.entry) == key) return iterator(slotsBegin + i, slotsEnd);
        }
        return end();
    }
    const_iterator find(const KEY& key) const { return const_cast<FlatHashTable*>(this)->find(key); }

    // Moves the elements to the smallest power of two of at least n buckets (at
    // least 8); nothing when n does not exceed the current count.
    void rehash(size_type n) { rehashTo(n); }

    void reserve(size_type n) {
        uint64_t buckets = bucket_count();
        while (static_cast<double>(maxLoadFactor) * static_cast<double>(buckets) <= static_cast<double>(n)) buckets *= 2;
        if (buckets != bucket_count()) rehashTo(buckets);
    }

    // Backward-shift removal: the displaced followers move back one slot.
    iterator erase(const_iterator it) {
        if (count == 0 || !slotsBegin || it.pos == slotsEnd) return end();
        size_type i = static_cast<size_type>(it.pos - slotsBegin);
        if (slotsBegin[i].home == EMPTY) return iterator(slotsBegin + i, slotsEnd);
        --count;
        size_type j = i;
        while (j + 1 < slotCount() && slotsBegin[j + 1].home != EMPTY && slotsBegin[j + 1].home < j + 1) {
            slotsBegin[j].home = slotsBegin[j + 1].home;
            slotsBegin[j].entry = slotsBegin[j + 1].entry;
            ++j;
        }
        slotsBegin[j].home = EMPTY;
        slotsBegin[j].entry = ENTRY();
        return iterator(slotsBegin + i, slotsEnd);
    }

    // Empties every slot and keeps the buckets.
    void clear() {
        for (Slot* slot = slotsBegin; slot != slotsEnd; ++slot) {
            if (slot->home == EMPTY) continue;
            slot->home = EMPTY;
            slot->entry = ENTRY();
        }
        count = 0;
    }

    // Exchanges the slot arrays: no element is copied.
    void swap(FlatHashTable& other) {
        std::swap(slotsBegin, other.slotsBegin);
        std::swap(slotsEnd, other.slotsEnd);
        std::swap(maxLoadFactor, other.maxLoadFactor);
        std::swap(count, other.count);
        std::swap(mask, other.mask);
    }

protected:
    // Inserts the entry unless its key is present; the iterator is end() only when
    // the table could not grow.
    std::pair<iterator, bool> insertEntry(const ENTRY& entry) {
        const KEY& key = KEYOF()(entry);
        for (;;) {
            if (!slotsBegin) {
                if (!rehashTo(bucket_count())) return std::make_pair(end(), false);
                continue;
            }
            const uint32_t b = hasher(key) & mask;
            size_type i = b;
            bool grow = false;
            for (;; ++i) {
                if (i == slotCount()) {
                    grow = true;
                    break;
                }
                Slot& slot = slotsBegin[i];
                if (slot.home == b && KEYOF()(slot.entry) == key) return std::make_pair(iterator(&slot, slotsEnd), false);
                if (slot.home == EMPTY) {
                    slot.home = b;
                    slot.entry = entry;
                    ++count;
                    return std::make_pair(iterator(&slot, slotsEnd), true);
                }
                if (slot.home > b) break;
            }
            if (!grow) {
                size_type j = i + 1;
                while (j < slotCount() && slotsBegin[j].home != EMPTY) ++j;
                const float load = static_cast<float>(count) / static_cast<float>(bucket_count());
                if (j == slotCount() || load > maxLoadFactor) {
                    grow = true;
                } else {
                    for (size_type k = j; k > i; --k) {
                        slotsBegin[k].home = slotsBegin[k - 1].home;
                        slotsBegin[k].entry = slotsBegin[k - 1].entry;
                    }
                    slotsBegin[i].home = b;
                    slotsBegin[i].entry = entry;
                    ++count;
                    return std::make_pair(iterator(slotsBegin + i, slotsEnd), true);
                }
            }
            if (!rehashTo(2 * static_cast<uint64_t>(bucket_count()))) return std::make_pair(end(), false);
        }
    }

private:
    // False when the new array could not be allocated (the table is unchanged).
    bool rehashTo(uint64_t n) {
        if (slotsBegin && n <= bucket_count()) return true;
        const uint64_t buckets = roundBuckets(n);
        if (!buckets) return false;
        FlatHashTable fresh(static_cast<size_type>(buckets));
        if (!fresh.slotsBegin) return false;
        for (size_type i = 0; slotsBegin && i < slotCount(); ++i) {
            if (slotsBegin[i].home == EMPTY) continue;
            if (!fresh.insertEntry(slotsBegin[i].entry).second) return false;
        }
        swap(fresh);
        warnIfSparse();
        return true;
    }

    size_type slotCount() const { return static_cast<size_type>(slotsEnd - slotsBegin); }

    // The smallest power of two not below n and at least 8; 0 when the slot array
    // would not fit a 32-bit byte count.
    static uint64_t roundBuckets(uint64_t n) {
        uint64_t buckets = MIN_BUCKETS;
        while (buckets < n) buckets *= 2;
        if ((buckets + OVERFLOW_SLOTS) * sizeof(Slot) > 0xFFFFFFFFu) return 0;
        return buckets;
    }

    bool allocate(size_type buckets) {
        const size_type slots = buckets + OVERFLOW_SLOTS;
        Slot* block = static_cast<Slot*>(OS::allocMem(static_cast<unsigned int>(slots * sizeof(Slot))));
        if (!block) return false;
        for (size_type i = 0; i < slots; ++i) new (block + i) Slot{EMPTY, ENTRY()};
        slotsBegin = block;
        slotsEnd = block + slots;
        mask = buckets - 1;
        return true;
    }

    void release() {
        if (slotsBegin) {
            for (Slot* slot = slotsBegin; slot != slotsEnd; ++slot) slot->~Slot();
            OS::freeMem(slotsBegin);
        }
        slotsBegin = 0;
        slotsEnd = 0;
        count = 0;
    }

    void warnIfSparse() const {
        const float load = static_cast<float>(count) / static_cast<float>(bucket_count());
        if (count == 0 || !(load < 0.1f) || Logger::getInstance().getLevel() <= 1) return;
        size_t maxOffset = 0;
        for (size_type i = 0; i < slotCount(); ++i) {
            if (slotsBegin[i].home == EMPTY) continue;
            const size_t offset = i - slotsBegin[i].home;
            if (offset > maxOffset) maxOffset = offset;
        }
        AR_LOG_WARNING(
            "FlatMap::rehash load factor %f pretty small after rehash (buckets %zu, els %zu, "
            "max offset %zu)-> check your hash function",
            static_cast<double>(load), static_cast<size_t>(bucket_count()), static_cast<size_t>(count), maxOffset);
    }

    Slot* slotsBegin;
    Slot* slotsEnd;
    HASH hasher;
    float maxLoadFactor;
    uint32_t count;
    uint32_t mask;
};

}  // namespace Common
}  // namespace AR

#endif
