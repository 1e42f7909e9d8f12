// Heap allocations of a benchmark program, counted by interposing the C
// allocator (glibc); operator new comes through malloc. The bytes in use are
// followed as well (the allocator's usable size of each block), for the peak
// heap of a call. Include in one source file of a program only. A sanitizer
// build keeps its own allocator: nothing is interposed there, and startCounting
// makes the benchmark say it cannot count.
#ifndef BENCH_ALLOCATION_COUNT_H
#define BENCH_ALLOCATION_COUNT_H

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>

namespace bench {
inline std::atomic<uint64_t> g_allocations{0};
inline std::atomic<int64_t> g_liveBytes{0};
inline std::atomic<int64_t> g_peakBytes{0};

inline void addLiveBytes(void* block) {
    if (block == nullptr) return;
    const int64_t live = g_liveBytes.fetch_add(int64_t(malloc_usable_size(block))) + int64_t(malloc_usable_size(block));
    int64_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
}
inline void removeLiveBytes(void* block) {
    if (block != nullptr) g_liveBytes.fetch_sub(int64_t(malloc_usable_size(block)));
}

// Starts a new peak at the bytes in use now; peakBytesSince gives how far the
// heap rose above them since.
inline int64_t markPeak() {
    const int64_t live = g_liveBytes.load();
    g_peakBytes.store(live);
    return live;
}
inline int64_t peakBytesSince(int64_t mark) { return g_peakBytes.load() - mark; }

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

void* malloc(size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* block = __libc_malloc(size);
    bench::addLiveBytes(block);
    return block;
}
void* calloc(size_t count, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* block = __libc_calloc(count, size);
    bench::addLiveBytes(block);
    return block;
}
void* realloc(void* pointer, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    bench::removeLiveBytes(pointer);
    void* block = __libc_realloc(pointer, size);
    // A failed reallocation keeps the old block.
    bench::addLiveBytes(block != nullptr || size == 0 ? block : pointer);
    return block;
}
void* aligned_alloc(size_t alignment, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* block = __libc_memalign(alignment, size);
    bench::addLiveBytes(block);
    return block;
}
void* memalign(size_t alignment, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    void* block = __libc_memalign(alignment, size);
    bench::addLiveBytes(block);
    return block;
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    bench::addLiveBytes(*out);
    return *out ? 0 : 12;
}
void free(void* pointer) {
    bench::removeLiveBytes(pointer);
    __libc_free(pointer);
}
}
#endif

#endif
