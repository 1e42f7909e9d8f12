#include "AR/Common/MemoryBlock.h"

#include "AR/Common/OS.h"

namespace AR {
namespace Common {

MemoryBlock* MemoryBlock::create(size_t size, MEMORY_ALIGNMENT alignment) {
    // A size the platform's 32-bit sizes cannot express would be cut short.
    if (size > 0xFFFFFFFFu) return 0;
    uint8_t* bytes =
        static_cast<uint8_t*>(OS::allocMemAligned(static_cast<unsigned int>(size), static_cast<unsigned int>(alignment)));
    // Never announce bytes the block does not hold.
    return new MemoryBlock(bytes, bytes ? static_cast<uint32_t>(size) : 0);
}

MemoryBlock::~MemoryBlock() {
    OS::freeMemAligned(data);
    data = 0;
    size = 0;
}

}  // namespace Common
}  // namespace AR
