/*
 * Maps a shared-memory buffer given by file descriptor, lets callers read and write it through
 * standard streams, and keeps the processor caches in step with the other side. Creating a mapping
 * drops the previous one, maps the descriptor and points both streams at the same window of the
 * DSP address. The streams are usable only from then until the next unmap. Cache calls cover the
 * whole block or a range the caller names, and issue no cache operation for an empty one.
 */
#include "VIO/TrackerLib/SharedMemBlock.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "apps_mem.h"
#include "zorb_cache.h"

#include <atomic>

namespace VIO {

using AR::Common::IOHelpers::InStreamBuffer;
using AR::Common::IOHelpers::OutStreamBuffer;

// The signed size is tested before the cast, since a negative value would turn into a huge size_t.
void cache_clean(void* addr, int size) {
    if (size > 0) zorb_mem_cache_clean(addr, static_cast<size_t>(size), ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
}

void cache_invalidate(void* addr, int size) {
    if (size > 0) zorb_mem_cache_clean(addr, static_cast<size_t>(size), ZORB_CACHE_OP_INVALIDATE, ZORB_CACHE_DATA);
}

SharedMemBlock::SharedMemBlock() : vapps(0), vdsp(0), mSize(0), mFd(0), inStream(nullptr), outStream(nullptr) {}

SharedMemBlock::~SharedMemBlock() { unmap(); }

int SharedMemBlock::mapping_create(int fd, int size) { return mapping_create(fd, size, 0); }

int SharedMemBlock::mapping_create(int fd, int size, int offset) {
    // One mapping per block: a new one replaces the previous.
    unmap();
    mSize = size;
    mFd = fd;
    // The pointers handed to the buffers below are base + offset and base + size - offset, so
    // twice the offset may not exceed size. With 100 bytes, offset 10 gives base + 10 and base +
    // 90, while offset 60 fails because 60 > 40.
    if (size < 0 || offset < 0 || offset > size - offset) {
        AR_LOG_ERROR("SharedMemBlock: offset %d leaves no window in %d bytes", offset, size);
        return -1;
    }
    uint64_t applicationAddress = 0;
    uint64_t dspAddress = 0;
    const int result = apps_mem_share_map(fd, size, &applicationAddress, &dspAddress);
    if (result != 0) {
        AR_LOG_ERROR("apps_mem_share_map failed command fd %d, size %d vapps\n", fd, size);
        return result;
    }
    // Stored only after success, so a failed call leaves vdsp at 0 and unmap() has nothing to
    // release.
    vapps = applicationAddress;
    vdsp = dspAddress;
    AR_LOG_DEBUG("apps_mem_share_map success command fd %d, vapps 0x%llx, vdsp 0x%llx, size %d\n", fd,
                 static_cast<unsigned long long>(vapps), static_cast<unsigned long long>(vdsp), size);
    char* const base = reinterpret_cast<char*>(static_cast<uintptr_t>(vdsp));
    inBuffer.reset(new InStreamBuffer(base + offset, base + size - offset));
    outBuffer.reset(new OutStreamBuffer(base + offset, base + size - offset));
    // Attaching clears the streams' state.
    inStream.rdbuf(inBuffer.get());
    outStream.rdbuf(outBuffer.get());
    return result;
}

void SharedMemBlock::unmap() {
    // Detach the streams before freeing their buffers, or they would keep dangling pointers. A
    // null buffer also sets badbit, so a stream used after unmapping fails instead of touching the
    // old memory.
    inStream.rdbuf(nullptr);
    outStream.rdbuf(nullptr);
    inBuffer.reset();
    outBuffer.reset();
    // vdsp doubles as the mapped flag, so repeated calls end here without a second unmap.
    if (vdsp == 0) return;
    AR_LOG_DEBUG("apps_mem_share_unmap vapps 0x%llx, vdsp 0x%llx, size %d\n", static_cast<unsigned long long>(vapps),
                 static_cast<unsigned long long>(vdsp), mSize);
    apps_mem_share_unmap(vdsp, mSize);
    vapps = 0;
    vdsp = 0;
}

std::istream& SharedMemBlock::getInStream() {
    AR_ASSERT(inBuffer);
    return inStream;
}

std::ostream& SharedMemBlock::getOutStream() {
    AR_ASSERT(outBuffer);
    return outStream;
}

void SharedMemBlock::cache_clean() {
    if (vdsp == 0) return;
    cache_clean(reinterpret_cast<void*>(static_cast<uintptr_t>(vdsp)), mSize);
}

void SharedMemBlock::cache_clean(void* addr, int size) {
    // The qualification is needed: an unqualified call would find this member again and recurse
    // without end.
    VIO::cache_clean(addr, size);
    // The other processor must see the written data once the call returns.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void SharedMemBlock::cache_invalidate() {
    if (vdsp == 0) return;
    VIO::cache_invalidate(reinterpret_cast<void*>(static_cast<uintptr_t>(vdsp)), mSize);
}

void SharedMemBlock::cache_invalidate(void* addr, int size) { VIO::cache_invalidate(addr, size); }

}  // namespace VIO
