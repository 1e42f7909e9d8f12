/*
 * Checks that contents survive growth from 16 to 4096 bytes, that the new last byte is writable
 * and that null can be freed.
 */
#include "zorb_heap.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ZorbHeap, AllocatesGrowsAndFrees) {
    char* block = static_cast<char*>(__wrap_malloc(16));
    ASSERT_NE(nullptr, block);
    std::memcpy(block, "0123456789abcde", 16);
    block = static_cast<char*>(__wrap_realloc(block, 4096));
    ASSERT_NE(nullptr, block);
    EXPECT_STREQ("0123456789abcde", block);
    block[4095] = 'x';
    __wrap_free(block);
    __wrap_free(nullptr);
}
