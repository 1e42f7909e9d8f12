#include "kal.h"
#include "kal_host.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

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

void emit(int level, const char* file, int line, const char* text) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) {
        g_sink(g_sinkContext, level, file, line, text);
        return;
    }
    std::fprintf(stderr, "%s:%d:%d: %s\n", file ? file : "?", line, level, text ? text : "");
}

std::atomic<int> g_runtimeLevel{0};
std::atomic<int> g_dspDomain{0};

std::string formatText(const char* format, va_list args) {
    va_list copy;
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
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(args);
    emit(level, file, line, text.c_str());
}

uint64_t KAL_perf_get_time_us(void) {
    if (g_timePinned.load()) return g_pinnedUs.load();
    return (hostMonotonicNs() - g_bootNs) / 1000u;
}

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
    g_pinnedUs.store(microseconds);
    g_timePinned.store(true);
}

void kal_host_use_real_time(void) { g_timePinned.store(false); }

void KAL_debug_runtime(int level, const char* file, int line, const char* format, ...) {
    if (level < g_runtimeLevel.load()) return;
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

void kal_host_set_runtime_level(int level) { g_runtimeLevel.store(level); }

void kal_host_set_dsp_domain(int domain) { g_dspDomain.store(domain); }

}  // extern "C"
