// Heap allocations of a benchmark program, counted by interposing the C
// allocator (glibc); operator new comes through malloc. Include in one source
// file of a program only. A sanitizer build keeps its own allocator: nothing is
// interposed there, and startCounting makes the benchmark say it cannot count.
#ifndef BENCH_ALLOCATION_COUNT_H
#define BENCH_ALLOCATION_COUNT_H

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace bench {
inline std::atomic<uint64_t> g_allocations{0};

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

void* malloc(size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    *out = __libc_memalign(alignment, size);
    return *out ? 0 : 12;
}
}
#endif

#endif
