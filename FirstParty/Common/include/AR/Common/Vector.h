// The library's growable array, over a growth policy (how many places a full
// vector grows to) and an allocation policy (plain or aligned blocks from
// AR::Common::OS). Preconditions are checked with the assertion report; after a
// report the operation touches nothing outside the block.
#ifndef AR_COMMON_VECTOR_H
#define AR_COMMON_VECTOR_H

#include "AR/Common/LogError.h"
#include "AR/Common/OS.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>

namespace AR {
namespace Common {

// Records the largest allocation any vector asked for (diagnostics only, no lock).
void logAllocation(size_t elements, size_t bytes, const char* source);
void printMaxAllocation();

// Growth policies: the number of places a full vector of numItems elements grows to.
template <unsigned int N>
struct VectorGrowDoubling {
    static uint64_t grow(uint32_t numItems) { return numItems == 0 ? N : 2 * static_cast<uint64_t>(numItems); }
};

template <unsigned int N>
struct VectorGrowConstant {
    static uint64_t grow(uint32_t numItems) { return static_cast<uint64_t>(numItems) + N; }
};

// Allocation policies. Sizes are taken in 64 bits: a block whose byte count does
// not fit the platform's 32-bit sizes is refused rather than truncated.
struct VectorAllocDefault {
    static void* allocate(size_t places, size_t bytes) {
        (void)places;
        if (bytes > 0xFFFFFFFFu) return nullptr;
        return OS::allocMem(static_cast<unsigned int>(bytes));
    }
    static void release(void* block) { OS::freeMem(block); }
};

template <unsigned int A>
struct VectorAllocAligned {
    static void* allocate(size_t places, size_t bytes) {
        if (bytes > 10485760u) logAllocation(places, bytes, "alloc");
        if (bytes > 0xFFFFFFFFu) return nullptr;
        return OS::allocMemAligned(static_cast<unsigned int>(bytes), A);
    }
    static void release(void* block) { OS::freeMemAligned(block); }
};

// The element handed out after a bad index was reported: a fresh value each time,
// so no caller reads or writes outside a block.
template <class TYPE>
TYPE& scratchElement() {
    static thread_local TYPE scratch;
    scratch = TYPE();
    return scratch;
}

template <class TYPE, class GROWINGPOLICY = VectorGrowDoubling<16>, class ALLOCATOR = VectorAllocDefault>
class Vector {
public:
    typedef uint32_t size_type;
    typedef TYPE value_type;
    typedef TYPE* iterator;
    typedef const TYPE* const_iterator;

    Vector() : numItems(0), blockSize(0), block(nullptr) {}

    Vector(const Vector& other) : numItems(0), blockSize(0), block(nullptr) { assign(other.begin(), other.end()); }

    ~Vector() {
        destroy(block, block + numItems);
        if (block) ALLOCATOR::release(block);
        numItems = 0;
        blockSize = 0;
        block = nullptr;
    }

    Vector& operator=(const Vector& other) {
        if (this == &other) return *this;
        const size_type n = other.numItems;
        if (n != numItems && n > blockSize) {
            adjustBlock(n);
            if (n > blockSize) return *this;
        }
        const size_type common = n < numItems ? n : numItems;
        copyAssign(other.block, other.block + common, block);
        if (n > numItems) {
            copyConstruct(other.block + numItems, other.block + n, block + numItems);
        } else {
            destroy(block + n, block + numItems);
        }
        numItems = n;
        return *this;
    }

    void push_back(const TYPE& val) {
        if (numItems < blockSize) {
            new (block + numItems) TYPE(val);
            ++numItems;
            return;
        }
        // The value may be an element of this vector: it is copied into the new
        // block before the old one is released.
        TYPE* newBlock = allocateBlock(growSize());
        AR_ASSERT(newBlock!=0);
        if (!newBlock) return;
        copyConstruct(block, block + numItems, newBlock);
        new (newBlock + numItems) TYPE(val);
        replaceBlock(newBlock, static_cast<size_type>(growSize()));
        ++numItems;
    }

    void pop_back() {
        AR_ASSERT(numItems>0);
        if (numItems == 0) return;
        --numItems;
        block[numItems].~TYPE();
    }

    iterator insert(iterator position, const TYPE& val) {
        AR_ASSERT(position-block>=0 && position-block<=(int)numItems);
        if (!(position - block >= 0 && position - block <= (ptrdiff_t)numItems)) return end();
        const size_type index = static_cast<size_type>(position - block);
        if (numItems == blockSize) {
            TYPE* newBlock = allocateBlock(growSize());
            AR_ASSERT(newBlock!=0);
            if (newBlock) {
                const uint64_t newSize = growSize();
                copyConstruct(block, block + numItems, newBlock);
                replaceBlock(newBlock, static_cast<size_type>(newSize));
            }
        }
        if (!(block != nullptr && blockSize > numItems)) {
            ::AR::Common::logError("block!=AR_NULL && blockSize>numItems", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return end();
        }
        position = block + index;
        if (index == numItems) {
            new (position) TYPE(val);
        } else {
            new (block + numItems) TYPE(block[numItems - 1]);
            for (size_type i = numItems - 1; i > index; --i) block[i] = block[i - 1];
            *position = val;
        }
        ++numItems;
        return position;
    }

    iterator erase(iterator it) {
        AR_ASSERT(it >= begin() && it < end());
        if (!(it >= begin() && it < end())) return end();
        for (iterator next = it + 1; next != end(); ++next) *(next - 1) = *next;
        --numItems;
        block[numItems].~TYPE();
        return it;
    }

    iterator erase(iterator first, const_iterator last) {
        AR_ASSERT(first <= last && first >= begin() && last <= end());
        if (!(first <= last && first >= begin() && last <= end())) return end();
        if (first == last) return first;
        const size_type count = static_cast<size_type>(last - first);
        copyAssign(last, const_iterator(end()), first);
        destroy(block + numItems - count, block + numItems);
        numItems -= count;
        return first;
    }

    void assign(const_iterator first, const_iterator last) {
        AR_ASSERT(last-first>=0);
        if (last - first < 0) return;
        destroy(block, block + numItems);
        numItems = 0;
        const ptrdiff_t length = last - first;
        if (length == 0) return;
        if (static_cast<uint64_t>(length) > 0xFFFFFFFFu) return;
        adjustBlock(static_cast<size_type>(length));
        AR_ASSERT(block!=0);
        if (block == nullptr || blockSize < static_cast<size_type>(length)) return;
        copyConstruct(first, last, block);
        numItems = static_cast<size_type>(length);
    }

    // For element types that need no destruction: the old elements are dropped.
    void assign_fast(size_type count, const TYPE& val) {
        AR_ASSERT(&val < begin() || &val >= end());
        if (!(&val < begin() || &val >= end())) return;
        numItems = 0;
        if (count > blockSize) adjustBlock(count);
        AR_ASSERT(!count || block!=0);
        if (count > blockSize) return;
        for (size_type i = 0; i < count; ++i) new (block + i) TYPE(val);
        numItems = count;
    }

    template <class ITER>
    void append(ITER first, ITER last) {
        const ptrdiff_t numNewItems = std::distance(first, last);
        AR_ASSERT(numNewItems>=0);
        if (numNewItems <= 0) return;
        const uint64_t total = static_cast<uint64_t>(numItems) + static_cast<uint64_t>(numNewItems);
        if (total > 0xFFFFFFFFu) return;
        // The look-ahead step doubles whatever the policy: 16 places from nothing, else twice the block.
        const uint64_t step = blockSize == 0 ? 16u : 2 * static_cast<uint64_t>(blockSize);
        if (total > blockSize && step < total) reserve(static_cast<size_type>(total));
        for (; first != last; ++first) push_back(*first);
    }

    void resize(size_type n) {
        adjustBlock(n);
        if (n > blockSize) return;
        for (size_type i = numItems; i < n; ++i) new (block + i) TYPE();
        numItems = n;
    }

    // Makes room for at least n places at once (exactly n when it grows).
    void reserve(size_type n) {
        if (n > blockSize) adjustBlock(n);
    }

    void clear() { resize(0); }

    // Exchanges the blocks: no element is copied and pointers into either
    // vector stay valid, now into the other one.
    void swap(Vector& other) {
        const size_type items = numItems;
        const size_type places = blockSize;
        TYPE* const elements = block;
        numItems = other.numItems;
        blockSize = other.blockSize;
        block = other.block;
        other.numItems = items;
        other.blockSize = places;
        other.block = elements;
    }

    TYPE& operator[](size_type index) {
        AR_ASSERT(block!=0 && index<numItems);
        if (!(block != 0 && index < numItems)) return scratchElement<TYPE>();
        return block[index];
    }

    const TYPE& operator[](size_type index) const {
        AR_ASSERT(block!=0 && index<numItems);
        if (!(block != 0 && index < numItems)) return scratchElement<TYPE>();
        return block[index];
    }

    TYPE& at(size_type index) { return (*this)[index]; }
    const TYPE& at(size_type index) const { return (*this)[index]; }

    TYPE& front() {
        AR_ASSERT(block!=0);
        if (block == 0) return scratchElement<TYPE>();
        return block[0];
    }
    const TYPE& front() const {
        AR_ASSERT(block!=0);
        if (block == 0) return scratchElement<TYPE>();
        return block[0];
    }

    TYPE& back() {
        AR_ASSERT(block!=0 && numItems>0);
        if (!(block != 0 && numItems > 0)) return scratchElement<TYPE>();
        return block[numItems - 1];
    }
    const TYPE& back() const {
        AR_ASSERT(block!=0 && numItems>0);
        if (!(block != 0 && numItems > 0)) return scratchElement<TYPE>();
        return block[numItems - 1];
    }

    size_type size() const { return numItems; }
    size_type capacity() const { return blockSize; }
    bool empty() const { return numItems == 0; }
    iterator begin() { return block; }
    iterator end() { return block + numItems; }
    const_iterator begin() const { return block; }
    const_iterator end() const { return block + numItems; }

private:
    template <class T, class G, class A>
    friend void flatCopy(Vector<T, G, A>& destination, const Vector<T, G, A>& source);

    // The policy's next size, or 0 (no allocation) when it would not add a place
    // within the 32-bit count.
    uint64_t growSize() const {
        uint64_t n = GROWINGPOLICY::grow(numItems);
        if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
        return n > numItems ? n : 0;
    }

    static TYPE* allocateBlock(uint64_t places) {
        if (places == 0 || places > 0xFFFFFFFFu) return nullptr;
        return static_cast<TYPE*>(ALLOCATOR::allocate(static_cast<size_t>(places), static_cast<size_t>(places) * sizeof(TYPE)));
    }

    // Destroys the elements in the old block, frees it and takes the new one.
    void replaceBlock(TYPE* newBlock, size_type newSize) {
        destroy(block, block + numItems);
        if (block) ALLOCATOR::release(block);
        block = newBlock;
        blockSize = newSize;
    }

    // Changes the allocation, not numItems (the caller sets it).
    void adjustBlock(size_type n) {
        if (n == numItems) return;
        if (n <= blockSize) {
            if (n < numItems) destroy(block + n, block + numItems);
            return;
        }
        TYPE* newBlock = allocateBlock(n);
        AR_ASSERT(newBlock!=0);
        if (!newBlock) return;
        const size_type keep = numItems < n ? numItems : n;
        copyConstruct(block, block + keep, newBlock);
        replaceBlock(newBlock, n);
    }

    static void copyAssign(const_iterator first, const_iterator last, iterator destination) {
        for (; first != last; ++first, ++destination) *destination = *first;
    }

    static void copyConstruct(const_iterator first, const_iterator last, iterator destination) {
        for (; first != last; ++first, ++destination) new (destination) TYPE(*first);
    }

    static void destroy(iterator first, iterator last) {
        for (; first != last; ++first) first->~TYPE();
    }

    size_type numItems;
    size_type blockSize;
    TYPE* block;
};

}  // namespace Common
}  // namespace AR

#endif
