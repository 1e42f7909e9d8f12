/*
 * Emulates two devices behind open, invoke and close: one whose wait blocks until the host raises
 * a signal, and one that hands out a buffer and logs what is emitted from it. The state lives in
 * one object under one mutex, and a single condition announces new signals, deinitialised handles
 * and waits being entered. Further host calls inject failures, wait until the signal handles have
 * caught up, and read the log.
 */
#include "zorb_driver.h"

#include <pthread.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kVr = "/dev/vr";
const char* const kTracer = "/dev/kelrpc_tracer";

struct Handle {
    std::string device;
    bool initialised = false;
    bool deinitialised = false;
    bool waiting = false;
    // The value of Devices::signals this handle last caught up with. A signal raised between two
    // waits is therefore not lost, but several merge: with 3 seen and 5 raised, one wait returns
    // at once and moves this to 5.
    uint64_t seenSignals = 0;
    void* buffer = nullptr;  // trace record buffer
    uint32_t bufferSize = 0;
};

// One lock for the whole layer: waits use its condition.
struct Devices {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    std::map<int, Handle> handles;
    int nextHandle = 1;
    uint64_t signals = 0;
    int vrWaiters = 0;
    // Device name and method pairs that must fail; method 0 makes the open fail.
    std::set<std::pair<std::string, int>> failing;
    std::vector<std::string> records;
};

Devices& devices() {
    static Devices* d = new Devices;
    return *d;
}

class Lock {
public:
    explicit Lock(Devices& d) : d_(d) { pthread_mutex_lock(&d_.mutex); }
    ~Lock() { pthread_mutex_unlock(&d_.mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Devices& d_;
};

const size_t kMaxRecords = 65536;

// True when every handle that is initialised and not deinitialised is blocked in a wait with no
// signal left to take. The count is compared as well because a woken waiter keeps its waiting flag
// until it gets the mutex back. With no such handle the answer is true at once.
bool vrSettled(const Devices& d) {
    for (const auto& entry : d.handles) {
        const Handle& h = entry.second;
        if (h.device != kVr || !h.initialised || h.deinitialised) continue;
        if (!h.waiting || h.seenSignals != d.signals) return false;
    }
    return true;
}

int invokeVr(Devices& d, Handle& h, int method) {
    switch (method) {
    case ZORB_VR_INIT:
        // Signals raised before the init do not end the first wait.
        h.seenSignals = d.signals;
        h.initialised = true;
        return 0;
    case ZORB_VR_DEINIT:
        h.deinitialised = true;
        // Wakes this handle's blocked wait, which then returns 1, and a settle call, which no
        // longer counts the handle.
        pthread_cond_broadcast(&d.cond);
        return 0;
    case ZORB_VR_WAIT:
        ++d.vrWaiters;
        h.waiting = true;
        // A settle call may be waiting for this handle to come back.
        pthread_cond_broadcast(&d.cond);
        while (!h.deinitialised && d.signals == h.seenSignals) pthread_cond_wait(&d.cond, &d.mutex);
        h.waiting = false;
        --d.vrWaiters;
        // Deinitialisation wins over a signal that arrived as well.
        if (h.deinitialised) return 1;
        h.seenSignals = d.signals;
        return 0;
    default:
        return -1;
    }
}

int invokeTracer(Devices& d, Handle& h, int method, void* arg, uint32_t size) {
    switch (method) {
    case ZORB_TRACER_ALLOC: {
        if (!arg || size == 0) return -1;
        // A second alloc frees the first buffer, so the pointer handed out earlier is dead from
        // here on.
        std::free(h.buffer);
        h.buffer = std::calloc(1, size);
        h.bufferSize = h.buffer ? size : 0;
        // The argument receives the buffer's address, so it must have room for a pointer; size is
        // the length of the buffer, not of the argument. A failed allocation stores null.
        std::memcpy(arg, &h.buffer, sizeof(void*));
        return h.buffer ? 0 : -1;
    }
    case ZORB_TRACER_EMIT:
        if (!h.buffer || size > h.bufferSize) return -1;
        // The bytes are copied, so the buffer can be refilled at once. Beyond the limit records
        // are dropped and the call still returns 0.
        if (d.records.size() < kMaxRecords) d.records.emplace_back(static_cast<const char*>(h.buffer), size);
        return 0;
    default:
        return -1;
    }
}

}  // namespace

extern "C" {

int zorb_driver_open(const char* name) {
    if (!name || (std::strcmp(name, kVr) != 0 && std::strcmp(name, kTracer) != 0)) return 0;
    Devices& d = devices();
    Lock lock(d);
    if (d.failing.count({name, 0})) return 0;
    const int id = d.nextHandle++;
    d.handles[id].device = name;
    return id;
}

int zorb_driver_invoke(int handle, int method, void* arg, uint32_t size) {
    Devices& d = devices();
    Lock lock(d);
    auto it = d.handles.find(handle);
    if (it == d.handles.end()) return -1;
    // The entry stays put while a wait blocks: close of a waiting handle is the caller's error.
    Handle& h = it->second;
    if (d.failing.count({h.device, method})) return -1;
    if (h.device == kVr) return invokeVr(d, h, method);
    return invokeTracer(d, h, method, arg, size);
}

int zorb_driver_close(int handle) {
    Devices& d = devices();
    Lock lock(d);
    auto it = d.handles.find(handle);
    if (it == d.handles.end()) return -1;
    std::free(it->second.buffer);
    d.handles.erase(it);
    return 0;
}

void zorb_host_vr_signal(void) {
    Devices& d = devices();
    Lock lock(d);
    ++d.signals;
    pthread_cond_broadcast(&d.cond);
}

int zorb_host_vr_waiters(void) {
    Devices& d = devices();
    Lock lock(d);
    return d.vrWaiters;
}

int zorb_host_vr_settle(uint32_t timeout_ms) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // Keeps the nanoseconds below one second, as the timed wait requires: 1500 ms added to
    // 700000000 ns gives 1200000000, which becomes one more second and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    Devices& d = devices();
    Lock lock(d);
    // The state is tested again after a failed wait, so settling just at the deadline still counts
    // as success.
    while (!vrSettled(d))
        if (pthread_cond_timedwait(&d.cond, &d.mutex, &deadline) != 0 && !vrSettled(d)) return -1;
    return 0;
}

void zorb_host_driver_fail(const char* name, int method, int fail) {
    if (!name) return;
    Devices& d = devices();
    Lock lock(d);
    if (fail)
        d.failing.insert({name, method});
    else
        d.failing.erase({name, method});
}

int zorb_host_driver_open_handles(const char* name) {
    if (!name) return 0;
    Devices& d = devices();
    Lock lock(d);
    int n = 0;
    for (const auto& entry : d.handles) n += entry.second.device == name ? 1 : 0;
    return n;
}

size_t zorb_host_tracer_record_count(void) {
    Devices& d = devices();
    Lock lock(d);
    return d.records.size();
}

int zorb_host_tracer_record_at(size_t index, char* text, size_t size) {
    Devices& d = devices();
    Lock lock(d);
    if (index >= d.records.size()) return -1;
    const std::string& r = d.records[index];
    if (text && size > 0) {
        const size_t n = r.size() < size - 1 ? r.size() : size - 1;
        std::memcpy(text, r.data(), n);
        text[n] = '\0';
    }
    // The full length, even when the text was cut: a 10-byte record read into 4 bytes copies 3 and
    // a terminator and returns 10.
    return static_cast<int>(r.size());
}

void zorb_host_tracer_clear(void) {
    Devices& d = devices();
    Lock lock(d);
    d.records.clear();
}

}  // extern "C"
