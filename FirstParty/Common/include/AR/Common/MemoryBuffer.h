// A growing, reference-counted byte store made of a chain of fixed blocks, so
// that appending never copies or moves stored data. Reading and appending may
// alternate; appending never moves the read position.
#ifndef AR_COMMON_MEMORYBUFFER_H
#define AR_COMMON_MEMORYBUFFER_H

#include "AR/Common/RefCounterT.h"

#include <cstdint>

namespace AR {
namespace Common {

class MemoryBuffer : public RefCounterT<RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    // Data bytes per block: with the next pointer a block is one 4096-byte
    // allocation on the 32-bit target.
    static constexpr unsigned int BLOCK_DATA_SIZE = 4092;

    // A new empty buffer with reference count 0.
    static MemoryBuffer* create();

    ~MemoryBuffer() override;

    void addData(const void* src, unsigned int count);
    // False for a position at or past the end.
    bool setReadPosition(unsigned int position);
    unsigned int readData(void* dst, unsigned int count);
    // Frees every block; the buffer is empty again.
    void reset();

    unsigned int getFullSize() const { return fullSize; }
    unsigned int getReadPosition() const { return curReadPos; }

private:
    struct Block {
        uint8_t data[BLOCK_DATA_SIZE];
        Block* next;
    };

    MemoryBuffer();
    MemoryBuffer(const MemoryBuffer&) = delete;
    MemoryBuffer& operator=(const MemoryBuffer&) = delete;

    Block* firstBlock;
    unsigned int fullSize;
    Block* curReadBlock;
    unsigned int curReadPos;
    unsigned int curReadSubPos;
    unsigned int curWriteSubPos;
    Block* lastBlock;
};

}  // namespace Common
}  // namespace AR

#endif
