#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "apps_mem.h"

namespace {

class Memfd {
public:
    explicit Memfd(size_t size) : fd(memfd_create("apps_mem_test", 0)) {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(size)));
    }
    ~Memfd() { close(fd); }
    int fd;
};

TEST(AppsMemTest, MapsTheDescriptorSharedAtOneAddressForBothSides) {
    Memfd shared(4096);
    uint64_t vapps = 0, vdsp = 0;
    ASSERT_EQ(0, apps_mem_share_map(shared.fd, 4096, &vapps, &vdsp));
    EXPECT_NE(0u, vdsp);
    EXPECT_EQ(vapps, vdsp);
    std::memcpy(reinterpret_cast<void*>(vdsp), "ring", 4);

    // A second mapping of the same descriptor sees the bytes: the memory is shared.
    uint64_t otherApps = 0, otherDsp = 0;
    ASSERT_EQ(0, apps_mem_share_map(shared.fd, 4096, &otherApps, &otherDsp));
    EXPECT_NE(vdsp, otherDsp);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<void*>(otherDsp), "ring", 4));
    EXPECT_EQ(2, apps_mem_host_live_mappings());

    EXPECT_EQ(0, apps_mem_share_unmap(otherDsp, 4096));
    EXPECT_EQ(0, apps_mem_share_unmap(vdsp, 4096));
    EXPECT_EQ(0, apps_mem_host_live_mappings());
}

TEST(AppsMemTest, RefusesBadArgumentsAndForeignOrRepeatedUnmaps) {
    Memfd shared(64);
    uint64_t vapps = 7, vdsp = 9;
    EXPECT_EQ(-1, apps_mem_share_map(-1, 64, &vapps, &vdsp));
    EXPECT_EQ(-1, apps_mem_share_map(shared.fd, 0, &vapps, &vdsp));
    EXPECT_EQ(-1, apps_mem_share_map(shared.fd, 64, nullptr, &vdsp));
    EXPECT_EQ(7u, vapps);
    EXPECT_EQ(9u, vdsp);

    ASSERT_EQ(0, apps_mem_share_map(shared.fd, 64, &vapps, &vdsp));
    EXPECT_EQ(-1, apps_mem_share_unmap(vdsp, 32));
    EXPECT_EQ(-1, apps_mem_share_unmap(vdsp + 4096, 64));
    EXPECT_EQ(0, apps_mem_share_unmap(vdsp, 64));
    EXPECT_EQ(-1, apps_mem_share_unmap(vdsp, 64));
}

TEST(AppsMemTest, TheFailureSwitchFailsExactlyTheNextMaps) {
    Memfd shared(64);
    uint64_t vapps = 0, vdsp = 0;
    apps_mem_host_fail_next_maps(2);
    EXPECT_EQ(-1, apps_mem_share_map(shared.fd, 64, &vapps, &vdsp));
    EXPECT_EQ(-1, apps_mem_share_map(shared.fd, 64, &vapps, &vdsp));
    EXPECT_EQ(0u, vdsp);
    ASSERT_EQ(0, apps_mem_share_map(shared.fd, 64, &vapps, &vdsp));
    EXPECT_EQ(0, apps_mem_share_unmap(vdsp, 64));
}

// The layer keeps its mappings in fixed room: the 65th live one is refused and maps
// nothing, and room made by an unmap is taken again.
TEST(AppsMemTest, SixtyFourMappingsAreLiveAtMostAndAnUnmapMakesRoom) {
    Memfd shared(64);
    const int before = apps_mem_host_live_mappings();
    std::vector<uint64_t> mapped;
    uint64_t vapps = 0, vdsp = 0;
    while (apps_mem_host_live_mappings() < 64) {
        ASSERT_EQ(0, apps_mem_share_map(shared.fd, 64, &vapps, &vdsp));
        mapped.push_back(vdsp);
    }
    vdsp = 5;
    EXPECT_EQ(-1, apps_mem_share_map(shared.fd, 64, &vapps, &vdsp));
    EXPECT_EQ(5u, vdsp);
    EXPECT_EQ(64, apps_mem_host_live_mappings());
    ASSERT_EQ(0, apps_mem_share_unmap(mapped[10], 64));
    ASSERT_EQ(0, apps_mem_share_map(shared.fd, 64, &vapps, &vdsp));
    mapped[10] = vdsp;
    for (uint64_t address : mapped) EXPECT_EQ(0, apps_mem_share_unmap(address, 64));
    EXPECT_EQ(before, apps_mem_host_live_mappings());
}

}  // namespace
