#include "apps_mem.h"

#include <sys/mman.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace {

struct Mapping {
    uint64_t address;
    size_t size;
};

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Only what this layer mapped may be unmapped through it.
std::vector<Mapping>& registry() {
    static std::vector<Mapping>* mappings = new std::vector<Mapping>();
    return *mappings;
}

int failNext = 0;

}  // namespace

extern "C" int apps_mem_share_map(int fd, int size, uint64_t* vapps, uint64_t* vdsp) {
    if (fd < 0 || size < 1 || vapps == nullptr || vdsp == nullptr) return -1;
    std::lock_guard<std::mutex> lock(registryMutex());
    if (failNext > 0) {
        --failNext;
        return -1;
    }
    void* address = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return -1;
    const uint64_t value = reinterpret_cast<uintptr_t>(address);
    registry().push_back(Mapping{value, static_cast<size_t>(size)});
    *vapps = value;
    *vdsp = value;
    return 0;
}

extern "C" int apps_mem_share_unmap(uint64_t vdsp, int size) {
    std::lock_guard<std::mutex> lock(registryMutex());
    std::vector<Mapping>& all = registry();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].address != vdsp || size < 1 || all[i].size != static_cast<size_t>(size)) continue;
        if (munmap(reinterpret_cast<void*>(static_cast<uintptr_t>(vdsp)), all[i].size) != 0) return -1;
        all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
        return 0;
    }
    return -1;
}

extern "C" int apps_mem_host_live_mappings(void) {
    std::lock_guard<std::mutex> lock(registryMutex());
    return static_cast<int>(registry().size());
}

extern "C" void apps_mem_host_fail_next_maps(int count) {
    std::lock_guard<std::mutex> lock(registryMutex());
    failNext = count < 0 ? 0 : count;
}
