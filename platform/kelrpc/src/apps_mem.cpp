#include "apps_mem.h"

#include <sys/mman.h>

#include <cstddef>
#include <mutex>

namespace {

struct Mapping {
    uint64_t address;
    size_t size;
};

// More than the rings of both drivers together.
const int kMaxMappings = 64;

// Only what this layer mapped may be unmapped through it. Plain static words: the
// layer goes with the module that loaded it (the sensor driver is unloaded while its
// process goes on), and unmaps still arrive from static destructors at exit.
std::mutex g_mutex;
Mapping g_mappings[kMaxMappings];
int g_count = 0;
int g_failNext = 0;

}  // namespace

extern "C" int apps_mem_share_map(int fd, int size, uint64_t* vapps, uint64_t* vdsp) {
    if (fd < 0 || size < 1 || vapps == nullptr || vdsp == nullptr) return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_failNext > 0) {
        --g_failNext;
        return -1;
    }
    if (g_count == kMaxMappings) return -1;
    void* address = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return -1;
    const uint64_t value = reinterpret_cast<uintptr_t>(address);
    g_mappings[g_count++] = Mapping{value, static_cast<size_t>(size)};
    *vapps = value;
    *vdsp = value;
    return 0;
}

extern "C" int apps_mem_share_unmap(uint64_t vdsp, int size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (int i = 0; i < g_count; ++i) {
        if (g_mappings[i].address != vdsp || size < 1 || g_mappings[i].size != static_cast<size_t>(size)) continue;
        if (munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(vdsp)), g_mappings[i].size) != 0) return -1;
        g_mappings[i] = g_mappings[--g_count];
        return 0;
    }
    return -1;
}

extern "C" int apps_mem_host_live_mappings(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_count;
}

extern "C" void apps_mem_host_fail_next_maps(int count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failNext = count < 0 ? 0 : count;
}
