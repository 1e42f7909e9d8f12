/*
 * Collects formatted log text from any thread in one static buffer until a dump copies it out. The
 * class methods and the exported C entries share that buffer, its fill position and one mutex, so
 * dumpLog and bexMath_dumpLog drain the same text. Appending stops when the buffer is full, and a
 * dump empties it for the next round.
 */
#include "TesselPelundi/BexLogger1M.h"

#include "DspPrint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

char BexLogger1M::statsBuffer[BexLogger1M::kCapacity];
int32_t BexLogger1M::statsBufferCurr = 0;
std::mutex BexLogger1M::bufferLock;

namespace {

void* g_dumpBuffer = nullptr;

// Called with bufferLock held.
void appendLocked(const char* format, va_list args) {
    int32_t& curr = BexLogger1M::statsBufferCurr;
    if (curr >= BexLogger1M::kCapacity) return;
    const int written = std::vsnprintf(BexLogger1M::statsBuffer + curr,
                                       static_cast<size_t>(BexLogger1M::kCapacity - curr), format, args);
    if (written <= 0) return;
    // vsnprintf returns the length of the uncut text, which can exceed the room left. With 10
    // bytes free, a 25-character line moves curr to kCapacity rather than 15 past it, and later
    // appends return at once.
    curr = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(curr) + written, BexLogger1M::kCapacity));
}

}  // namespace

void BexLogger1M::log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vLog(format, args);
    va_end(args);
}

void BexLogger1M::vLog(const char* format, va_list args) {
    std::lock_guard<std::mutex> lock(bufferLock);
    appendLocked(format, args);
}

namespace {

// Exists to build a va_list for appendLocked. Calling log here would lock bufferLock a second time
// on the same thread, and std::mutex is not recursive.
void appendNewLineLocked(const char* format, ...) {
    va_list args;
    va_start(args, format);
    appendLocked(format, args);
    va_end(args);
}

}  // namespace

void BexLogger1M::logAddNewLineIfNeeded() {
    std::lock_guard<std::mutex> lock(bufferLock);
    if (statsBufferCurr >= kCapacity) return;
    // The zero test comes first so that an empty buffer never reads index -1; an empty buffer gets
    // a newline too.
    if (statsBufferCurr == 0 || statsBuffer[statsBufferCurr - 1] != '\n') appendNewLineLocked("\n");
}

int BexLogger1M::dump(char* out, uint32_t size) {
    std::lock_guard<std::mutex> lock(bufferLock);
    bexDspPrint(2, "BexLogger1M.cpp", __LINE__, "dump:size %d curr %d\n", static_cast<int>(size), statsBufferCurr);
    int copied = 0;
    if (out != nullptr && size != 0) {
        copied = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(statsBufferCurr), size));
        std::memcpy(out, statsBuffer, static_cast<size_t>(copied));
    }
    // The position is reset even if out is null or too small, so text past size is discarded, not
    // kept for the next call.
    statsBufferCurr = 0;
    return copied;
}

extern "C" {

void bexLoggerLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    BexLogger1M::vLog(format, args);
    va_end(args);
}

void bexLoggerVLog(const char* format, va_list args) { BexLogger1M::vLog(format, args); }

void bexLoggerLogAddNewLineIfNeeded(void) { BexLogger1M::logAddNewLineIfNeeded(); }

int dumpLog(char* out, uint32_t size) { return BexLogger1M::dump(out, size); }

int bexMath_dumpLog(char* out, uint32_t size) { return BexLogger1M::dump(out, size); }

void registerDumpBuffer(void* pointer) { g_dumpBuffer = pointer; }

void bexTest(void) {}

}  // extern "C"
