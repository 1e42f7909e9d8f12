/*
 * Checks the log that cache cleaning keeps: which 32-byte lines a range touches, and which
 * arguments are refused. Each test clears the shared log first, so that record 0 is its own.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "zorb_cache.h"

namespace {

struct Case {
    size_t offset;  // from a 32-byte aligned base
    size_t size;
    size_t lines;
};

TEST(ZorbCacheTest, RecordsEveryOverlappingLine) {
    alignas(32) static unsigned char block[256];
    // A line counts if a single byte falls in it: offset 31 with size 2 touches bytes 31 and 32,
    // so two lines, while offset 5 with size 64 ends at byte 68 and touches three.
    const Case cases[] = {
        {0, 0, 0}, {0, 1, 1}, {0, 32, 1}, {0, 33, 2}, {31, 2, 2}, {30, 2, 1}, {5, 64, 3}, {32, 64, 2},
    };
    for (const Case& c : cases) {
        zorb_host_cache_clear();
        ASSERT_EQ(0, zorb_mem_cache_clean(block + c.offset, c.size, ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA));
        ASSERT_EQ(1u, zorb_host_cache_record_count());
        zorb_host_cache_record_t r;
        ASSERT_EQ(0, zorb_host_cache_record_at(0, &r));
        EXPECT_EQ(c.lines, r.lines) << "offset " << c.offset << " size " << c.size;
        // An empty range is still recorded, with 0 lines.
        if (c.size > 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) + c.offset / 32 * 32, r.first_line);
        }
        EXPECT_EQ(ZORB_CACHE_OP_FLUSH, r.operation);
    }
}

TEST(ZorbCacheTest, RefusesUnknownOperationsAndCaches) {
    unsigned char byte = 0;
    zorb_host_cache_clear();
    EXPECT_EQ(-1, zorb_mem_cache_clean(&byte, 1, 2, ZORB_CACHE_DATA));
    EXPECT_EQ(-1, zorb_mem_cache_clean(&byte, 1, ZORB_CACHE_OP_FLUSH, 0));
    // Refused calls leave no record.
    EXPECT_EQ(0u, zorb_host_cache_record_count());
    EXPECT_EQ(0, zorb_mem_cache_clean(&byte, 1, ZORB_CACHE_OP_INVALIDATE, ZORB_CACHE_DATA));
    zorb_host_cache_record_t r;
    ASSERT_EQ(0, zorb_host_cache_record_at(0, &r));
    EXPECT_EQ(ZORB_CACHE_OP_INVALIDATE, r.operation);
    EXPECT_EQ(-1, zorb_host_cache_record_at(1, &r));
}

}  // namespace
