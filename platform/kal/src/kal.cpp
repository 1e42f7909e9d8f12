/*
 * Implements the log, clocks, power votes and per-process records on file-level state, held in
 * atomics or guarded by a mutex for each area. The log calls format their text and meet in emit,
 * which hands the line to the installed sink or prints it. Power requests are appended to a list
 * that queries search from the newest end. A per-process record is listed as not ready,
 * constructed, then published, so constructors and destructors run with the lock released.
 */
#include "kal.h"
#include "kal_host.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// The union starts at byte 8, after type and reserved0, so latency lands at 8 + 4 = 12 and
// target_corner at 8 + 12 = 20. The build stops if a field moves.
static_assert(sizeof(KAL_power_request_t) == 120, "power request is 120 bytes");
static_assert(offsetof(KAL_power_request_t, u.dcvs_v2.latency) == 12, "latency at 12");
static_assert(offsetof(KAL_power_request_t, u.dcvs_v2.target_corner) == 20, "target corner at 20");
static_assert(offsetof(KAL_power_request_t, u.bus_bw_max.value) == 8, "responses at 8");

namespace {

// The host has no power manager: requests are only recorded so tests can read the votes.
struct PowerRecord {
    void* context;
    KAL_power_request_t request;
};
// Guards the recorded requests and the g_powerValues table alike.
std::mutex g_powerMutex;
std::vector<PowerRecord> g_powerRecords;

// The platform's limits as the response types answer them; settable by tests.
struct PowerValue {
    int type;
    uint64_t value;
    bool fail;
};
PowerValue g_powerValues[] = {
    {KAL_POWER_GET_MIPS_MAX, 1000, false},
    {KAL_POWER_GET_BUS_BW_MAX, 12000000000ull, false},
    {KAL_POWER_GET_CLK_FREQ, 800000000, false},
};

// The caller holds g_powerMutex and finishes with the entry before releasing it. Null for a type
// that has no platform value.
PowerValue* powerValue(int type) {
    for (PowerValue& v : g_powerValues)
        if (v.type == type) return &v;
    return nullptr;
}

struct PlsRecord {
    uintptr_t key;
    int32_t type;
    void* data;
    KAL_pls_dtor_fn dtor;
    bool ready;  // constructed; lookups see only these
};

// Records in creation order; a record being constructed blocks other adds of its key.
std::mutex g_plsMutex;
// Signalled when a constructor ends, whether it succeeded or failed.
std::condition_variable g_plsCond;
// Never destroyed: records live until the process ends, as on the device.
std::vector<PlsRecord>& g_pls = *new std::vector<PlsRecord>();

std::mutex g_sinkMutex;
kal_host_debug_sink g_sink = nullptr;
void* g_sinkContext = nullptr;

std::atomic<bool> g_timePinned{false};
std::atomic<uint64_t> g_pinnedUs{0};

uint64_t hostMonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The DSP clock starts at boot; ours starts when the platform library is loaded.
const uint64_t g_bootNs = hostMonotonicNs();

// The lock stays held during the sink call, so once kal_host_set_debug_sink returns, the old sink
// is no longer running and its context may go away. In return, a sink must neither log nor change
// the sink: it would wait on its own lock.
void emit(int level, const char* file, int line, const char* text) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) {
        g_sink(g_sinkContext, level, file, line, text);
        return;
    }
    // One line per call: a text that ends its own line gets no second line end.
    const char* body = text ? text : "";
    const size_t length = std::strlen(body);
    const bool ended = length > 0 && body[length - 1] == '\n';
    std::fprintf(stderr, "%s:%d:%d: %s%s", file ? file : "?", line, level, body, ended ? "" : "\n");
}

// A device writes run-time lines from level 2 up unless asked for more.
constexpr int kDefaultRuntimeLevel = 2;
constexpr const char* kRuntimeLevelVariable = "KAL_HOST_LOG_LEVEL";
// Constant-initialised, so a line logged from another library's static
// initialiser still finds the level: it is read from the environment on first use.
constexpr int kLevelUnset = INT_MIN;
std::atomic<int> g_runtimeLevel{kLevelUnset};

int levelFromEnvironment() {
    const char* text = std::getenv(kRuntimeLevelVariable);
    if (text == nullptr || *text == '\0') return kDefaultRuntimeLevel;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number: "3x" leaves end at the x and gives the default. INT_MIN is
    // refused as well, because it marks the level as unset.
    if (errno != 0 || *end != '\0' || value < INT_MIN + 1 || value > INT_MAX) return kDefaultRuntimeLevel;
    return static_cast<int>(value);
}

int runtimeLevel() {
    int level = g_runtimeLevel.load(std::memory_order_relaxed);
    if (level != kLevelUnset) return level;
    int expected = kLevelUnset;
    // The exchange succeeds only while the level is still unset. If another thread set one
    // meanwhile, that one stays, which is why the level is read back instead of returning the
    // value computed here.
    g_runtimeLevel.compare_exchange_strong(expected, levelFromEnvironment());
    return g_runtimeLevel.load(std::memory_order_relaxed);
}

std::atomic<int> g_dspDomain{0};

std::string formatText(const char* format, va_list args) {
    va_list copy;
    // A va_list is used up by one pass, so the measuring pass works on a copy and the original
    // remains for the writing pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

extern "C" {

void KAL_debug(int level, const char* file, int line, const char* text) {
    emit(level, file, line, text);
}

void KAL_debug_v2(int level, const char* file, int line, const char* format, ...) {
    if (!format) {
        emit(level, file, line, "");
        return;
    }
    va_list args;
    va_start(args, format);
    // Lines written at sample rate fit the stack buffer: no allocation for them.
    char local[512];
    va_list copy;
    va_copy(copy, args);
    // This pass both writes and measures: n is the full length even when the text was cut to fit.
    const int n = std::vsnprintf(local, sizeof local, format, copy);
    va_end(copy);
    if (n < 0) {
        local[0] = '\0';
        emit(level, file, line, local);
    } else if (static_cast<size_t>(n) < sizeof local) {
        emit(level, file, line, local);
    } else {
        // n leaves out the terminator, so 511 characters still fit the stack buffer and 512 come
        // here to be formatted again in full.
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        emit(level, file, line, buffer.data());
    }
    va_end(args);
}

uint64_t KAL_perf_get_time_us(void) {
    if (g_timePinned.load()) return g_pinnedUs.load();
    return (hostMonotonicNs() - g_bootNs) / 1000u;
}

// At 1000 cycles a microsecond a cycle equals a nanosecond, so the running clock needs no
// conversion.
uint64_t KAL_perf_get_pcycles(void) {
    if (g_timePinned.load()) return g_pinnedUs.load() * 1000u;
    return hostMonotonicNs() - g_bootNs;
}

void kal_host_set_debug_sink(kal_host_debug_sink sink, void* context) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_sinkContext = context;
}

void kal_host_set_time_us(uint64_t microseconds) {
    // The value goes in before the flag, so a reader that sees the clock pinned also finds this
    // time and not an earlier one.
    g_pinnedUs.store(microseconds);
    g_timePinned.store(true);
}

void kal_host_use_real_time(void) { g_timePinned.store(false); }

void KAL_debug_runtime(int level, const char* file, int line, const char* format, ...) {
    // Tested before anything is formatted: a dropped line costs one load.
    if (level < runtimeLevel()) return;
    std::string text;
    if (format) {
        va_list args;
        va_start(args, format);
        text = formatText(format, args);
        va_end(args);
    }
    emit(level, file, line, text.c_str());
}

int KAL_get_dsp_domain(void) { return g_dspDomain.load(); }

void kal_host_set_runtime_level(int level) {
    // Storing INT_MIN would mark the level as unset and bring the environment's value back, so it
    // is raised by one; the filter is practically the same.
    g_runtimeLevel.store(level == kLevelUnset ? level + 1 : level);
}

void kal_host_reset_runtime_level(void) { g_runtimeLevel.store(levelFromEnvironment()); }

void kal_host_set_dsp_domain(int domain) { g_dspDomain.store(domain); }

int KAL_power_set(void* client_context, const KAL_power_request_t* request) {
    if (!request) return -1;
    std::lock_guard<std::mutex> lock(g_powerMutex);
    g_powerRecords.push_back(PowerRecord{client_context, *request});
    return 0;
}

int KAL_power_get(void* client_context, KAL_power_request_t* request) {
    if (!request) return -1;
    std::lock_guard<std::mutex> lock(g_powerMutex);
    // The newest match wins: after two votes of one type from a context, the second is returned. A
    // recorded request also takes precedence over the platform value and its fail switch.
    for (auto it = g_powerRecords.rbegin(); it != g_powerRecords.rend(); ++it) {
        if (it->context == client_context && it->request.type == request->type) {
            *request = it->request;
            return 0;
        }
    }
    const PowerValue* v = powerValue(static_cast<int>(request->type));
    if (!v || v->fail) return -1;
    // Only the bandwidth is 64 bits wide; its default of 12000000000 would not fit in 32. mips_max
    // and clk_freq both keep a uint32_t at the start of the union, so one assignment serves both.
    if (v->type == KAL_POWER_GET_BUS_BW_MAX)
        request->u.bus_bw_max.value = v->value;
    else
        request->u.mips_max.value = static_cast<uint32_t>(v->value);
    return 0;
}

void kal_host_set_power_value(int type, uint64_t value) {
    std::lock_guard<std::mutex> lock(g_powerMutex);
    if (PowerValue* v = powerValue(type)) v->value = value;
}

void kal_host_fail_power_get(int type, int fail) {
    std::lock_guard<std::mutex> lock(g_powerMutex);
    if (PowerValue* v = powerValue(type)) v->fail = fail != 0;
}

int KAL_pls_add_lookup(uintptr_t key, int32_t type, int32_t size, KAL_pls_ctor_fn ctor, void* context,
                       KAL_pls_dtor_fn dtor, void** record) {
    if (!record || size <= 0) return -1;
    std::unique_lock<std::mutex> lock(g_plsMutex);
    for (;;) {
        bool pending = false;
        for (const PlsRecord& r : g_pls) {
            if (r.key != key || r.type != type) continue;
            if (r.ready) {
                *record = r.data;
                return 0;
            }
            // Another thread is still constructing this record.
            pending = true;
        }
        if (!pending) break;
        // Waiting releases the lock, and the record may be gone afterwards if its constructor
        // failed, so the list is scanned anew and this caller may become the one to construct. A
        // constructor must not add its own key and type, since it would wait here for itself.
        g_plsCond.wait(lock);
    }
    void* data = std::calloc(1, static_cast<size_t>(size));
    if (!data) return -1;
    // Listed before the lock is released, which reserves the key: a second add waits instead of
    // creating a twin.
    g_pls.push_back(PlsRecord{key, type, data, dtor, false});
    lock.unlock();
    // The constructor may start threads that look records up: it runs unlocked.
    const int rc = ctor ? ctor(context, data) : 0;
    lock.lock();
    // Searched by data pointer because other adds may have grown or shortened the vector while it
    // was unlocked, leaving an earlier iterator or index invalid.
    for (auto it = g_pls.begin(); it != g_pls.end(); ++it) {
        if (it->data != data) continue;
        if (rc == 0)
            it->ready = true;
        else
            g_pls.erase(it);
        break;
    }
    // Needed after a failure too, or the waiting adds would sleep on.
    g_plsCond.notify_all();
    lock.unlock();
    if (rc != 0) {
        // No look-up can have handed this pointer out, as the record was never ready.
        std::free(data);
        return -1;
    }
    *record = data;
    return 0;
}

// Does not wait: a record still under construction counts as absent, even for its own constructor.
int KAL_pls_lookup(uintptr_t key, int32_t type, void** record) {
    if (!record) return -1;
    std::lock_guard<std::mutex> lock(g_plsMutex);
    for (const PlsRecord& r : g_pls) {
        if (r.key == key && r.type == type && r.ready) {
            *record = r.data;
            return 0;
        }
    }
    return -1;
}

// Takes the newest record again on each round, so records added by a destructor are torn down as
// well. A record stays listed while its destructor runs and is then erased by pointer, since it
// may no longer be the last.
void kal_host_pls_teardown(void) {
    for (;;) {
        PlsRecord r;
        {
            std::lock_guard<std::mutex> lock(g_plsMutex);
            if (g_pls.empty()) return;
            r = g_pls.back();
        }
        // The destructor may still look records up, its own included.
        if (r.dtor) r.dtor(r.data);
        {
            std::lock_guard<std::mutex> lock(g_plsMutex);
            for (auto it = g_pls.begin(); it != g_pls.end(); ++it) {
                if (it->data == r.data) {
                    g_pls.erase(it);
                    break;
                }
            }
        }
        std::free(r.data);
    }
}

// Includes records whose constructor is still running.
int kal_host_pls_count(void) {
    std::lock_guard<std::mutex> lock(g_plsMutex);
    return static_cast<int>(g_pls.size());
}

unsigned kal_host_power_request_count(void) {
    std::lock_guard<std::mutex> lock(g_powerMutex);
    return static_cast<unsigned>(g_powerRecords.size());
}

// Either output may be null when the caller does not need it.
int kal_host_power_request_at(unsigned index, void** client_context, KAL_power_request_t* request) {
    std::lock_guard<std::mutex> lock(g_powerMutex);
    if (index >= g_powerRecords.size()) return -1;
    if (client_context) *client_context = g_powerRecords[index].context;
    if (request) *request = g_powerRecords[index].request;
    return 0;
}

// With the votes gone, KAL_power_get answers from the platform values again.
void kal_host_power_clear(void) {
    std::lock_guard<std::mutex> lock(g_powerMutex);
    g_powerRecords.clear();
}

}  // extern "C"
