// A reference-counted, aligned byte block (the storage of memory files, XML
// loading and images). Callers hold blocks through SmartPtr.
#ifndef AR_COMMON_MEMORYBLOCK_H
#define AR_COMMON_MEMORYBLOCK_H

#include "AR/Common/RefCounterT.h"

#include <cstddef>
#include <cstdint>

namespace AR {
namespace Common {

// The value is the alignment in bytes.
enum MEMORY_ALIGNMENT {
    MEMORY_ALIGNMENT_1 = 1,
    MEMORY_ALIGNMENT_2 = 2,
    MEMORY_ALIGNMENT_4 = 4,
    MEMORY_ALIGNMENT_8 = 8,
    MEMORY_ALIGNMENT_16 = 16,
    MEMORY_ALIGNMENT_32 = 32,
    MEMORY_ALIGNMENT_64 = 64,
    MEMORY_ALIGNMENT_128 = 128,
    MEMORY_ALIGNMENT_256 = 256
};

class MemoryBlock : public RefCounterT<RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    // A new block with count 0; when the allocation fails its data is null and its
    // size 0. Null for a size beyond the platform's 32-bit sizes.
    static MemoryBlock* create(size_t size, MEMORY_ALIGNMENT alignment);

    ~MemoryBlock() override;

    uint8_t* getData() const { return data; }
    uint32_t getSize() const { return size; }

private:
    MemoryBlock(uint8_t* bytes, uint32_t byteCount) : data(bytes), size(byteCount) {}
    MemoryBlock(const MemoryBlock&) = delete;
    MemoryBlock& operator=(const MemoryBlock&) = delete;

    uint8_t* data;
    uint32_t size;
};

}  // namespace Common
}  // namespace AR

#endif
