/*
 * Checks cache maintenance requests and logs the accepted ones in units of cache lines, for a host
 * program to count, read by index and clear. A flush also acts as a memory fence. One mutex guards
 * the log, and readers get copies, so a record they hold outlives a clear.
 */
#include "zorb_cache.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::mutex& recordMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold recordMutex() while they use the result. The vector is never destroyed, so calls
// made during process exit still find it.
std::vector<zorb_host_cache_record_t>& records() {
    static std::vector<zorb_host_cache_record_t>* all = new std::vector<zorb_host_cache_record_t>();
    return *all;
}

// A read-modify-write on one word is a full fence here and, unlike a bare
// fence, is understood by ThreadSanitizer.
std::atomic<unsigned> fenceWord{0};

// Bounded so a long-running host program does not grow without end.
const size_t MAX_RECORDS = 65536;

}  // namespace

extern "C" int zorb_mem_cache_clean(const void* address, size_t size, int operation, int cache) {
    if ((operation != ZORB_CACHE_OP_FLUSH && operation != ZORB_CACHE_OP_INVALIDATE) || cache != ZORB_CACHE_DATA)
        return -1;
    zorb_host_cache_record_t record;
    record.operation = operation;
    record.first_line = 0;
    record.lines = 0;
    if (size > 0) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(address);
        const uintptr_t mask = ~static_cast<uintptr_t>(ZORB_CACHE_LINE_SIZE - 1);
        const uintptr_t first = start & mask;
        // The last byte, not the end, picks the last line. With 64-byte lines, address 100 and
        // size 30 cover bytes 100 to 129: first is 64, last is 128, so 2 lines.
        const uintptr_t last = (start + (size - 1)) & mask;
        record.first_line = first;
        record.lines = (last - first) / ZORB_CACHE_LINE_SIZE + 1;
    }
    if (operation == ZORB_CACHE_OP_FLUSH) fenceWord.fetch_add(1, std::memory_order_seq_cst);
    std::lock_guard<std::mutex> lock(recordMutex());
    // A full log drops the new record, and the call still succeeds.
    if (records().size() < MAX_RECORDS) records().push_back(record);
    return 0;
}

extern "C" size_t zorb_host_cache_record_count(void) {
    std::lock_guard<std::mutex> lock(recordMutex());
    return records().size();
}

extern "C" int zorb_host_cache_record_at(size_t index, zorb_host_cache_record_t* record) {
    std::lock_guard<std::mutex> lock(recordMutex());
    if (record == nullptr || index >= records().size()) return -1;
    *record = records()[index];
    return 0;
}

extern "C" void zorb_host_cache_clear(void) {
    std::lock_guard<std::mutex> lock(recordMutex());
    records().clear();
}
