// A lock-free profiler of the vector-math unit: timed regions and point events with
// processor-cycle and microsecond stamps, plus accumulating counters, reported into
// BexLogger1M. Recording costs two clock reads, a thread-id read and one atomic
// increment; nothing is formatted until dump.
#ifndef DOMAIN_PROFILING_H
#define DOMAIN_PROFILING_H

#include <atomic>
#include <cstdint>

template <int N>
class DomainProfiling {
public:
    static constexpr int kCountingSlots = 20;
    static constexpr int kLibraries = 10;

    enum Kind : uint8_t {
        kPointI = 0,
        kPointII = 1,
        kRegion = 4,
        kRegionII = 5,
    };

    struct Event {
        uint64_t startUs;
        uint64_t endUs;
        uint64_t startCycles;
        uint64_t endCycles;
        const char* name;
        uint32_t threadId;
        int32_t a;
        int32_t b;
        uint8_t kind;
    };

    struct CountingSlot {
        std::atomic<uint64_t> totalUs;
        std::atomic<uint64_t> totalCycles;
        std::atomic<uint64_t> count;
        const char* name;
    };

    struct Library {
        const char* name;
        uint32_t offset;
    };

    DomainProfiling(const char* profilerName, int32_t headerA, int32_t headerB);

    DomainProfiling(const DomainProfiling&) = delete;
    DomainProfiling& operator=(const DomainProfiling&) = delete;

    // Each returns the slot index, -1 once the slots are used up, or 0 (recording
    // nothing) while disabled.
    int begin(const char* eventName);
    int beginII(const char* eventName, int32_t a, int32_t b);
    int logI(const char* eventName, int32_t a);
    int logII(const char* eventName, int32_t a, int32_t b);

    // Closes a region; -1 and other indices past the slots are ignored.
    void end(int slot);

    void registerLib(const char* libraryName, uint32_t offset);

    // A counting slot index, or -1 after 20 hand-outs.
    int getNextCountingSlot(const char* slotName);
    // Adds one count and the given totals; invalid slots are ignored. Returns 0.
    int updateCountingSlot(int slot, uint64_t cycles, uint64_t microseconds);

    // Writes the report into BexLogger1M and restarts slot numbering. Must run
    // while nothing is being recorded.
    void dump();

    std::atomic<uint64_t> next;
    const char* name;
    int32_t headerA;
    int32_t headerB;
    Event events[N];
    CountingSlot counters[kCountingSlots];
    std::atomic<int32_t> countingSlots;
    Library libraries[kLibraries];
    std::atomic<int32_t> libraryCount;
    int32_t disabled;
    int32_t capacity;

private:
    int record(const char* eventName, uint8_t kind, int32_t a, int32_t b);
};

using BexProfiler = DomainProfiling<10240>;

// Closes its slot when it goes out of scope.
class ScopedTiming {
public:
    ScopedTiming(BexProfiler* profiler, int slot) : profiler_(profiler), slot_(slot) {}
    ~ScopedTiming();
    ScopedTiming(const ScopedTiming&) = delete;
    ScopedTiming& operator=(const ScopedTiming&) = delete;

private:
    BexProfiler* profiler_;
    int slot_;
};

extern "C" {

// The process-wide profiler ("bexGlobalProfiling"), created on first use.
BexProfiler* bexProfilingDomainGet(void);
// No separate profilers are made: always null.
BexProfiler* bexProfilingDomainCreate(void);
// Dumps the profiler; it stays alive.
void bexProfilingDomainRelease(BexProfiler* profiler);

void bexProfilingRegisterLib(BexProfiler* profiler, const char* name, uint32_t offset);
int bexProfilingBegin(BexProfiler* profiler, const char* name);
int bexProfilingBeginII(BexProfiler* profiler, const char* name, int32_t a, int32_t b);
int bexProfilingLogI(BexProfiler* profiler, const char* name, int32_t a);
int bexProfilingLogII(BexProfiler* profiler, const char* name, int32_t a, int32_t b);
void bexProfilingEnd(BexProfiler* profiler, int slot);
int bexProfilingDomainGetNextCountingSlot(BexProfiler* profiler, const char* name);
int bexProfilingDomainUpdateCountingSlot(BexProfiler* profiler, int slot, uint64_t cycles, uint64_t microseconds);

}

#endif
