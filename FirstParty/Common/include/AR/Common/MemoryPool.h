// Objects handed out by handle from blocks of BLOCK_SIZE_ objects (a power of two).
// A handle is block index x BLOCK_SIZE_ + index in the block; it stays in use
// until it is released (acquired again before any new block is made) or the
// pool is destroyed.
#ifndef AR_COMMON_MEMORYPOOL_H
#define AR_COMMON_MEMORYPOOL_H

#include "AR/Common/BitField.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace AR {
namespace Common {

template <class OBJ_, uint32_t BLOCK_SIZE_>
class MemoryPool {
    static_assert(BLOCK_SIZE_ > 0 && (BLOCK_SIZE_ & (BLOCK_SIZE_ - 1)) == 0, "BLOCK_SIZE_ is a power of two");

public:
    typedef uint32_t ObjectHandle;
    // Returned only when no further block can be numbered.
    static constexpr ObjectHandle INVALID_HANDLE = 0xFFFFFFFFu;

    MemoryPool() {}
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    ~MemoryPool() {
        AR_ASSERT(objectPool.size() == objectUsage.size());
        for (uint32_t i = 0; i < objectPool.size(); ++i) delete[] objectPool[i];
        for (uint32_t i = 0; i < objectUsage.size(); ++i) delete objectUsage[i];
    }

    // Room for that many blocks in the block lists, so that growing up to them
    // never moves the lists; no block is allocated.
    void reserveBlocks(uint32_t numBlocks) {
        objectPool.reserve(numBlocks);
        objectUsage.reserve(numBlocks);
    }

    uint32_t numBlocks() const { return objectPool.size(); }

    // The most recently pushed free handle: the highest of a new block first.
    ObjectHandle acquire() {
        if (freeHandles.size() == 0) grow();
        if (freeHandles.size() == 0) return INVALID_HANDLE;
        const ObjectHandle handle = freeHandles.back();
        freeHandles.pop_back();
        AR_ASSERT(!isInUse(handle));
        objectUsage[handle / BLOCK_SIZE_]->set(handle % BLOCK_SIZE_, true);
        AR_ASSERT(isInUse(handle));
        return handle;
    }

    void grow() {
        AR_ASSERT(objectPool.size() == objectUsage.size());
        const uint32_t blockIndex = objectPool.size();
        // Every handle of the new block must be a number below INVALID_HANDLE.
        if ((static_cast<uint64_t>(blockIndex) + 1) * BLOCK_SIZE_ > INVALID_HANDLE) return;
        objectPool.push_back(new OBJ_[BLOCK_SIZE_]);
        objectUsage.push_back(new BitField(BLOCK_SIZE_));
        for (uint32_t i = 0; i < BLOCK_SIZE_; ++i) freeHandles.push_back(blockIndex * BLOCK_SIZE_ + i);
    }

    void setInUse(ObjectHandle handle, bool inUse) {
        const uint32_t blockIndex = handle / BLOCK_SIZE_;
        AR_ASSERT(blockIndex<objectUsage.size());
        if (blockIndex >= objectUsage.size()) return;
        if (inUse) {
            AR_ASSERT(!isInUse(handle));
        } else {
            AR_ASSERT(isInUse(handle));
        }
        objectUsage[blockIndex]->set(handle % BLOCK_SIZE_, inUse);
    }

    // Gives a record in use back: the next acquire hands it out again.
    void release(ObjectHandle handle) {
        if (!isInUse(handle)) {
            AR_ASSERT(isInUse(handle));
            return;
        }
        setInUse(handle, false);
        freeHandles.push_back(handle);
    }

    bool isInUse(ObjectHandle handle) const {
        const uint32_t blockIndex = handle / BLOCK_SIZE_;
        if (blockIndex >= objectUsage.size()) return false;
        return objectUsage[blockIndex]->get(handle % BLOCK_SIZE_);
    }

    OBJ_& getObject(ObjectHandle handle) {
        const uint32_t blockIndex = handle / BLOCK_SIZE_;
        AR_ASSERT(blockIndex<objectPool.size());
        if (blockIndex >= objectPool.size()) return scratchElement<OBJ_>();
        return objectPool[blockIndex][handle % BLOCK_SIZE_];
    }

private:
    Vector<OBJ_*> objectPool;
    Vector<BitField*> objectUsage;
    Vector<unsigned int> freeHandles;
};

}  // namespace Common
}  // namespace AR

#endif
