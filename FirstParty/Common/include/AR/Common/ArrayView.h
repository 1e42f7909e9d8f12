// A non-owning view of items stored elsewhere (a pointer and a count), passed by
// value or const reference.
#ifndef AR_COMMON_ARRAYVIEW_H
#define AR_COMMON_ARRAYVIEW_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace AR {
namespace Common {

template <class ITEM>
class ArrayView {
public:
    typedef uint32_t size_type;
    typedef ITEM* iterator;

    ArrayView() : items(nullptr), numItems(0) {}
    ArrayView(ITEM* first, size_type count) : items(first), numItems(first ? count : 0) {}

    ITEM& operator[](size_t idx) const {
        AR_ASSERT(idx<numItems);
        if (idx >= numItems) return scratchElement<typename std::remove_const<ITEM>::type>();
        return items[idx];
    }

    size_type size() const { return numItems; }
    bool empty() const { return numItems == 0; }
    iterator begin() const { return items; }
    iterator end() const { return items + numItems; }

private:
    ITEM* items;
    size_type numItems;
};

}  // namespace Common
}  // namespace AR

#endif
