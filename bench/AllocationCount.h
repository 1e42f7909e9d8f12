// Heap allocations of a benchmark program, counted by interposing the C
// allocator (glibc); operator new comes through malloc. The bytes in use and
// their peak are kept as well (the blocks' usable sizes). Include in one source
// file of a program only. A sanitizer build keeps its own allocator: nothing is
// interposed there, and startCounting makes the benchmark say it cannot count.
#ifndef BENCH_ALLOCATION_COUNT_H
#define BENCH_ALLOCATION_COUNT_H

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#endif

namespace bench {
inline std::atomic<uint64_t> g_allocations{0};
inline std::atomic<int64_t> g_bytesInUse{0};
inline std::atomic<int64_t> g_peakBytes{0};

inline void addBytes(int64_t bytes) {
    const int64_t now = g_bytesInUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t peak = g_peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !g_peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// Heap bytes a piece of work keeps and the most it held at once above where it
// started; the peak is restarted at construction.
class HeapUse {
public:
    HeapUse() : start(g_bytesInUse.load()) { g_peakBytes.store(start); }
    int64_t retained() const { return g_bytesInUse.load() - start; }
    int64_t peak() const { return g_peakBytes.load() - start; }

private:
    int64_t start;
};

// The count so far, once a probe allocation (a call the compiler cannot drop)
// has shown that allocations are counted; else the benchmark is skipped with an error.
inline uint64_t startCounting(benchmark::State& state) {
    void* (*volatile allocate)(size_t) = std::malloc;
    const uint64_t before = g_allocations.load();
    void* probe = allocate(64);
    std::free(probe);
    if (g_allocations.load() != before + 1) state.SkipWithError("allocations are not counted");
    return g_allocations.load();
}

// The allocations since before, per iteration of the state.
inline void reportAllocations(benchmark::State& state, uint64_t before) {
    if (state.iterations() == 0) return;
    state.counters["allocs/iter"] =
        benchmark::Counter(double(g_allocations.load() - before) / double(state.iterations()));
}
}  // namespace bench

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void __libc_free(void* pointer);

// Every block handed out is counted in with its usable size and out again when freed.
static inline void* countedIn(void* pointer) {
    if (pointer) bench::addBytes(int64_t(malloc_usable_size(pointer)));
    return pointer;
}

void* malloc(size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return countedIn(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return countedIn(__libc_calloc(count, size));
}
void* realloc(void* pointer, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    const int64_t before = pointer ? int64_t(malloc_usable_size(pointer)) : 0;
    void* moved = __libc_realloc(pointer, size);
    // A failed reallocation keeps the old block.
    if (moved || size == 0) bench::addBytes(-before);
    return countedIn(moved);
}
void* aligned_alloc(size_t alignment, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return countedIn(__libc_memalign(alignment, size));
}
void* memalign(size_t alignment, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return countedIn(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = countedIn(__libc_memalign(alignment, size));
    return *out ? 0 : 12;
}
void free(void* pointer) {
    if (pointer) bench::addBytes(-int64_t(malloc_usable_size(pointer)));
    __libc_free(pointer);
}
}
#endif

#endif
