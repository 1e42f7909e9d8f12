// A vector with inline storage of at most MAX_SIZE_ elements: it never allocates.
// All places are constructed with the vector; adding assigns into the next place
// and removing only lowers the size.
#ifndef AR_COMMON_SMALLVECTOR_H
#define AR_COMMON_SMALLVECTOR_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

#include <cstddef>
#include <cstdint>

namespace AR {
namespace Common {

template <class TYPE, uint32_t MAX_SIZE_>
class SmallVector {
public:
    typedef uint32_t size_type;
    typedef TYPE value_type;
    typedef TYPE* iterator;
    typedef const TYPE* const_iterator;
    static constexpr size_type MAX_SIZE = MAX_SIZE_;

    SmallVector() : current_size(0), items() {}

    SmallVector(const SmallVector& other) : current_size(0), items() { *this = other; }

    SmallVector& operator=(const SmallVector& other) {
        if (this == &other) return *this;
        // As push_back and resize: never a size past the inline array.
        AR_ASSERT(other.current_size<=MAX_SIZE);
        if (other.current_size > MAX_SIZE) return *this;
        current_size = other.current_size;
        for (size_type i = 0; i < current_size; ++i) items[i] = other.items[i];
        return *this;
    }

    void push_back(const TYPE& val) {
        AR_ASSERT(current_size<MAX_SIZE);
        if (current_size >= MAX_SIZE) return;
        items[current_size] = val;
        ++current_size;
    }

    // The new places keep what they held; callers fill them through back() or the index.
    void grow(size_type growing_size) {
        // Tested in 64 bits so that a huge count cannot wrap past the check.
        if (static_cast<uint64_t>(current_size) + growing_size > MAX_SIZE) {
            ::AR::Common::logError("current_size+growing_size<=MAX_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return;
        }
        current_size += growing_size;
    }

    void resize(size_type new_size) {
        AR_ASSERT(new_size<=MAX_SIZE);
        if (new_size > MAX_SIZE) return;
        current_size = new_size;
    }

    void assign(const_iterator first, const_iterator last) {
        AR_ASSERT(last-first<=MAX_SIZE);
        if (!(last - first >= 0 && last - first <= static_cast<ptrdiff_t>(MAX_SIZE))) return;
        size_type n = 0;
        for (; first != last; ++first, ++n) items[n] = *first;
        current_size = n;
    }

    void clear() { current_size = 0; }

    // The storage bound follows from the size's; it is tested as well so that no
    // path through an index reaches past the inline array.
    TYPE& operator[](size_type index) {
        AR_ASSERT(index<current_size);
        if (index >= current_size || index >= MAX_SIZE) return scratchElement<TYPE>();
        return items[index];
    }
    const TYPE& operator[](size_type index) const {
        AR_ASSERT(index<current_size);
        if (index >= current_size || index >= MAX_SIZE) return scratchElement<TYPE>();
        return items[index];
    }
    TYPE& at(size_type index) { return (*this)[index]; }
    const TYPE& at(size_type index) const { return (*this)[index]; }

    TYPE& back() {
        AR_ASSERT(current_size>0);
        if (current_size == 0) return scratchElement<TYPE>();
        return items[current_size - 1];
    }
    const TYPE& back() const {
        AR_ASSERT(current_size>0);
        if (current_size == 0) return scratchElement<TYPE>();
        return items[current_size - 1];
    }

    size_type size() const { return current_size; }
    size_type capacity() const { return MAX_SIZE_; }
    bool empty() const { return current_size == 0; }
    iterator begin() { return items; }
    iterator end() { return items + current_size; }
    const_iterator begin() const { return items; }
    const_iterator end() const { return items + current_size; }

private:
    size_type current_size;
    TYPE items[MAX_SIZE_];
};

}  // namespace Common
}  // namespace AR

#endif
