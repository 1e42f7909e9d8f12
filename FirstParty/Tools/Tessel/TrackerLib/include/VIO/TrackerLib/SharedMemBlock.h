// A buffer of the application processor (a file descriptor and a size) mapped
// into the DSP and presented as an input and an output stream over one memory
// window, with the data-cache maintenance that shared memory needs. A block is
// used by one thread at a time.
#ifndef VIO_SHAREDMEMBLOCK_H
#define VIO_SHAREDMEMBLOCK_H

#include "AR/Common/InStreamBuffer.h"
#include "AR/Common/OutStreamBuffer.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>

namespace VIO {

// Write back (clean) or discard (invalidate) every 32-byte data-cache line that
// overlaps [addr, addr + size); a size of 0 or less touches nothing.
void cache_clean(void* addr, int size);
void cache_invalidate(void* addr, int size);

class SharedMemBlock {
public:
    SharedMemBlock();
    ~SharedMemBlock();
    SharedMemBlock(const SharedMemBlock&) = delete;
    SharedMemBlock& operator=(const SharedMemBlock&) = delete;

    int mapping_create(int fd, int size);
    // Maps the descriptor and opens both streams over [addr + offset, addr + size
    // - offset). Returns the mapping's result (0 success). A failed mapping
    // leaves no stream attached, so both streams are bad; an offset that leaves
    // no window is refused before mapping.
    int mapping_create(int fd, int size, int offset);

    // The DSP-side address, 0 when not mapped.
    uint64_t addr() const { return vdsp; }
    int size() const { return mSize; }
    int fd() const { return mFd; }

    // Report an assertion when no mapping exists (the stream is then bad).
    std::istream& getInStream();
    std::ostream& getOutStream();

    // Over the whole block, then a full memory barrier.
    void cache_clean();
    void cache_clean(void* addr, int size);
    void cache_invalidate();
    void cache_invalidate(void* addr, int size);

private:
    void unmap();

    uint64_t vapps;
    uint64_t vdsp;
    int32_t mSize;
    int32_t mFd;
    std::unique_ptr<AR::Common::IOHelpers::InStreamBuffer> inBuffer;
    std::unique_ptr<AR::Common::IOHelpers::OutStreamBuffer> outBuffer;
    std::istream inStream;
    std::ostream outStream;
};

}  // namespace VIO

#endif
