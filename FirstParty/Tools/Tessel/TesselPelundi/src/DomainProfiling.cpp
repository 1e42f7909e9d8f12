/*
 * Records timed regions, point events and running totals in fixed arrays, then turns them into
 * text in the shared logger. A region claims an event slot, and its index goes back to end,
 * directly or through a ScopedTiming. Counters claim a slot once and then add to it atomically.
 * The dump reads the arrays without a lock, so recording must have stopped; afterwards event
 * indices restart at 0 while counter slots keep their numbers. The C entries work on one heap
 * instance, made on first request and deleted with the module's static objects.
 */
#include "TesselPelundi/DomainProfiling.h"

#include "TesselPelundi/BexLogger1M.h"
#include "DspPrint.h"
#include "kal.h"
#include "zorb.h"

#include <mutex>

namespace {

// Cycles per microsecond; the stamps of an instantaneous region are equal, and
// then there is no rate to report.
unsigned long long rate(uint64_t cycles, uint64_t microseconds) {
    // Cycles per microsecond are megahertz, cut to a whole number: 4501 cycles in 4 microseconds
    // give 1125.
    return microseconds == 0 ? 0ull : static_cast<unsigned long long>(cycles / microseconds);
}

const char* domainLabel() { return KAL_get_dsp_domain() != 0 ? "mXPU" : "aXPU"; }

}  // namespace

// The empty braces zero the arrays, so an event slot that was never filled has a null name, which
// dump skips.
template <int N>
DomainProfiling<N>::DomainProfiling(const char* profilerName, int32_t a, int32_t b)
    : next(0),
      name(profilerName),
      headerA(a),
      headerB(b),
      events{},
      counters{},
      countingSlots(0),
      libraries{},
      libraryCount(0),
      disabled(0),
      capacity(kLibraries) {}

template <int N>
int DomainProfiling<N>::record(const char* eventName, uint8_t kind, int32_t a, int32_t b) {
    if (disabled) return 0;
    // The atomic increment gives each caller an index of its own, so the slot can be filled
    // without a lock. The counter keeps rising once the slots are gone: with N = 10240, the
    // 10241st call gets index 10240 and returns -1.
    const uint64_t index = next.fetch_add(1);
    if (index >= static_cast<uint64_t>(N)) return -1;
    Event& e = events[index];
    // Just the pointer is stored, so the string must stay valid until dump has printed it.
    e.name = eventName;
    e.startUs = KAL_perf_get_time_us();
    e.startCycles = KAL_perf_get_pcycles();
    // The end stamps start equal to the start stamps. A point event keeps them so, and a region
    // that is never closed reports 0 cycles and a rate of 0.
    e.endUs = e.startUs;
    e.endCycles = e.startCycles;
    e.threadId = zorb_thread_get_id();
    e.kind = kind;
    e.a = a;
    e.b = b;
    return static_cast<int>(index);
}

template <int N>
int DomainProfiling<N>::begin(const char* eventName) {
    return record(eventName, kRegion, 0, 0);
}

template <int N>
int DomainProfiling<N>::beginII(const char* eventName, int32_t a, int32_t b) {
    return record(eventName, kRegionII, a, b);
}

template <int N>
int DomainProfiling<N>::logI(const char* eventName, int32_t a) {
    return record(eventName, kPointI, a, 0);
}

template <int N>
int DomainProfiling<N>::logII(const char* eventName, int32_t a, int32_t b) {
    return record(eventName, kPointII, a, b);
}

template <int N>
void DomainProfiling<N>::end(int slot) {
    // The unsigned cast folds both range checks into one: -1 becomes 4294967295 and is turned
    // away. An index from before a dump must not be closed after it, since numbering has restarted
    // and the slot may hold another event.
    if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(N)) return;
    // Cycles are read before microseconds here and after them in record, so the cycle interval
    // lies inside the microsecond interval.
    events[slot].endCycles = KAL_perf_get_pcycles();
    events[slot].endUs = KAL_perf_get_time_us();
}

template <int N>
void DomainProfiling<N>::registerLib(const char* libraryName, uint32_t offset) {
    // This early test stops the counter from rising on every call once the table is full. The test
    // after the increment is still needed, because several threads can pass this one while a
    // single entry is left.
    if (libraryCount.load() >= kLibraries) return;
    const int32_t index = libraryCount.fetch_add(1);
    if (index >= kLibraries) return;
    bexDspPrint(2, "DomainProfiling.cpp", __LINE__, "registerLib(%p)[%d] %s offset %08x", static_cast<void*>(this),
                index, libraryName, offset);
    libraries[index] = Library{libraryName, offset};
}

template <int N>
int DomainProfiling<N>::getNextCountingSlot(const char* slotName) {
    // Indices 0 to 19 are handed out. Later calls still raise the counter, so it holds the number
    // of requests, not of slots in use.
    const int32_t k = countingSlots.fetch_add(1);
    if (k > kCountingSlots - 1) return -1;
    counters[k].name = slotName;
    return k;
}

template <int N>
int DomainProfiling<N>::updateCountingSlot(int slot, uint64_t cycles, uint64_t microseconds) {
    // As in end, the cast makes a negative slot a huge value, so the -1 from a failed
    // getNextCountingSlot can be passed on and adds nothing.
    if (static_cast<uint32_t>(slot) > static_cast<uint32_t>(kCountingSlots - 1)) return 0;
    counters[slot].count.fetch_add(1);
    counters[slot].totalCycles.fetch_add(cycles);
    counters[slot].totalUs.fetch_add(microseconds);
    return 0;
}

template <int N>
void DomainProfiling<N>::dump() {
    const char* domain = domainLabel();
    BexLogger1M::log("%s[%dx%d]\n", name, headerA, headerB);

    // The span is seeded from slot 0. On a new profiler with no events that slot is all zero, so
    // the span is 0 and rate returns 0 without dividing.
    int firstIndex = 0, lastIndex = 0;
    uint64_t firstUs = events[0].startUs, firstCycles = events[0].startCycles;
    uint64_t lastUs = events[0].endUs, lastCycles = events[0].endCycles;

    // The counter can exceed N after refused calls, so it is clamped before it bounds the loop.
    const uint64_t used = next.load() < static_cast<uint64_t>(N) ? next.load() : static_cast<uint64_t>(N);
    for (uint64_t i = 0; i < used; ++i) {
        const Event& e = events[i];
        if (e.name == nullptr) continue;
        const int worker = static_cast<int>(e.threadId);
        const uint64_t cycles = e.endCycles - e.startCycles;
        const uint64_t us = e.endUs - e.startUs;
        switch (e.kind) {
            case kRegion:
                BexLogger1M::log(
                    "%s:worker[%d]:cxx::%s: %llu PCycles(%llu-%llu), [%llu-%llu] %llu microseconds. Observed clock "
                    "rate %d MHz\n",
                    domain, worker, e.name, static_cast<unsigned long long>(cycles),
                    static_cast<unsigned long long>(e.startCycles), static_cast<unsigned long long>(e.endCycles),
                    static_cast<unsigned long long>(e.startUs), static_cast<unsigned long long>(e.endUs),
                    static_cast<unsigned long long>(us), static_cast<int>(rate(cycles, us)));
                break;
            case kRegionII:
                BexLogger1M::log(
                    "%s:worker[%d]:cxx::%s[%dx%d]: %llu PCycles(%llu-%llu), [%llu-%llu] %llu microseconds. Observed "
                    "clock rate %d MHz\n",
                    domain, worker, e.name, e.a, e.b, static_cast<unsigned long long>(cycles),
                    static_cast<unsigned long long>(e.startCycles), static_cast<unsigned long long>(e.endCycles),
                    static_cast<unsigned long long>(e.startUs), static_cast<unsigned long long>(e.endUs),
                    static_cast<unsigned long long>(us), static_cast<int>(rate(cycles, us)));
                break;
            case kPointI:
                BexLogger1M::log("%s:worker[%d]:cxx::%s(%d): [%llu]\n", domain, worker, e.name, e.a,
                                 static_cast<unsigned long long>(e.startUs));
                break;
            case kPointII:
                BexLogger1M::log("%s:worker[%d]:cxx::%s(%d)(%d): [%llu]\n", domain, worker, e.name, e.a, e.b,
                                 static_cast<unsigned long long>(e.startUs));
                break;
            default:
                break;
        }
        if (e.kind == kRegion || e.kind == kRegionII) {
            // The cycle stamp and index travel with the microsecond stamp that won, so the span's
            // two ends each come from one event. Regions starting at 100 and 120 and ending at 180
            // and 150 give 80 microseconds, with the first event at both ends.
            if (e.startUs < firstUs) {
                firstUs = e.startUs;
                firstCycles = e.startCycles;
                firstIndex = static_cast<int>(i);
            }
            if (e.endUs > lastUs) {
                lastUs = e.endUs;
                lastCycles = e.endCycles;
                lastIndex = static_cast<int>(i);
            }
        }
    }

    const uint64_t spanCycles = lastCycles - firstCycles;
    const uint64_t spanUs = lastUs - firstUs;
    BexLogger1M::log("%s:cxx::%s [%d]-[%d]: %llu PCycles, %d microseconds. Observed clock rate %d MHz\n", domain,
                     "endToEnd", firstIndex, lastIndex, static_cast<unsigned long long>(spanCycles),
                     static_cast<int32_t>(spanUs), static_cast<int>(rate(spanCycles, spanUs)));
    // The events are not cleared; restarting the counter is enough, because record overwrites a
    // slot and dump reads no further than the counter.
    next.store(0);

    const int32_t handedOut = countingSlots.load();
    BexLogger1M::log("cxxStats::start %d\n", handedOut);
    // After 23 requests the line above prints 23, while the loop reports the 20 slots that exist.
    const int32_t slots = handedOut < kCountingSlots ? handedOut : kCountingSlots;
    for (int32_t k = 0; k < slots; ++k) {
        CountingSlot& c = counters[k];
        const uint64_t cycles = c.totalCycles.load();
        const uint64_t us = c.totalUs.load();
        BexLogger1M::log(
            "cxxStats::%s: count(%llu): %llu total PCycles, %llu total microseconds. Observed clock rate %d MHz\n",
            c.name, static_cast<unsigned long long>(c.count.load()), static_cast<unsigned long long>(cycles),
            static_cast<unsigned long long>(us), static_cast<int>(rate(cycles, us)));
        // Totals restart for the next report, but the name and slot number stay, so callers can go
        // on using a slot they obtained before the dump.
        c.count.store(0);
        c.totalCycles.store(0);
        c.totalUs.store(0);
    }
    BexLogger1M::log("cxxStats::end\n");
}

// The member bodies are defined in this source file, so other sources link against this
// instantiation; a different N needs its own line here.
template class DomainProfiling<10240>;

ScopedTiming::~ScopedTiming() {
    if (profiler_ != nullptr) profiler_->end(slot_);
}

namespace {

// Guards the creation and deletion of g_profiler. Recording through the returned pointer does not
// take it.
std::mutex g_profilerMutex;
BexProfiler* g_profiler = nullptr;

// One heap object for the life of the module: a module unloaded while its process
// goes on (the sensor driver unloads the tracking library at every deinit) gives it
// back then. Made before every other static object, this is destroyed after all of
// them, so none of their destructors meets a freed profiler.
struct ProfilerRelease {
    ProfilerRelease() = default;
    ProfilerRelease(const ProfilerRelease&) = delete;
    ProfilerRelease& operator=(const ProfilerRelease&) = delete;
    ~ProfilerRelease() {
        std::lock_guard<std::mutex> lock(g_profilerMutex);
        delete g_profiler;
        g_profiler = nullptr;
    }
};

ProfilerRelease g_profilerRelease __attribute__((init_priority(101)));

}  // namespace

extern "C" {

BexProfiler* bexProfilingDomainGet(void) {
    std::lock_guard<std::mutex> lock(g_profilerMutex);
    // The event array is a member, 10240 entries of 56 bytes or about 573 KB, so the object is
    // large.
    if (g_profiler == nullptr) g_profiler = new BexProfiler("bexGlobalProfiling", 0, 0);
    return g_profiler;
}

BexProfiler* bexProfilingDomainCreate(void) { return nullptr; }

// Create hands out no instance, so a caller pairing it with Release passes null.
void bexProfilingDomainRelease(BexProfiler* profiler) {
    if (profiler != nullptr) profiler->dump();
}

// This and the other forwarding entries dereference the profiler unchecked, so they need the
// pointer from bexProfilingDomainGet, not the null from bexProfilingDomainCreate.
void bexProfilingRegisterLib(BexProfiler* profiler, const char* name, uint32_t offset) {
    profiler->registerLib(name, offset);
}

int bexProfilingBegin(BexProfiler* profiler, const char* name) { return profiler->begin(name); }

int bexProfilingBeginII(BexProfiler* profiler, const char* name, int32_t a, int32_t b) {
    return profiler->beginII(name, a, b);
}

int bexProfilingLogI(BexProfiler* profiler, const char* name, int32_t a) { return profiler->logI(name, a); }

int bexProfilingLogII(BexProfiler* profiler, const char* name, int32_t a, int32_t b) {
    return profiler->logII(name, a, b);
}

void bexProfilingEnd(BexProfiler* profiler, int slot) { profiler->end(slot); }

int bexProfilingDomainGetNextCountingSlot(BexProfiler* profiler, const char* name) {
    return profiler->getNextCountingSlot(name);
}

int bexProfilingDomainUpdateCountingSlot(BexProfiler* profiler, int slot, uint64_t cycles, uint64_t microseconds) {
    return profiler->updateCountingSlot(slot, cycles, microseconds);
}

}  // extern "C"
