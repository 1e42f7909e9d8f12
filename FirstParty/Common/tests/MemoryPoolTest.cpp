/*
 * Checks a pool that hands out numeric handles from blocks of fixed size, and the bit field type.
 * The pool tests follow the order in which handles come out, the reuse of released ones and the
 * growth by whole blocks. Misuse does not stop the program but logs an assertion text, so the
 * tests capture the log and compare its entries by prefix.
 */
#include "AR/Common/BitField.h"
#include "AR/Common/MemoryPool.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <string>

using AR::Common::BitField;
using AR::Common::MemoryPool;

namespace {
// The space after the expression keeps a longer expression with the same beginning from matching.
bool reportStartsWith(const std::string& text, const std::string& expression) {
    return text.rfind("AR ERROR: AR_ASSERT " + expression + " ", 0) == 0;
}
}  // namespace

TEST(MemoryPool, GrowsOnFirstAcquireAndHandsOutTheHighestHandleFirst) {
    MemoryPool<int, 512> pool;
    EXPECT_EQ(pool.acquire(), 511u);
    EXPECT_EQ(pool.acquire(), 510u);
    // Takes the other 510 handles of the first block, down to handle 0.
    for (int i = 2; i < 512; ++i) pool.acquire();
    EXPECT_TRUE(pool.isInUse(0));
    EXPECT_EQ(pool.acquire(), 1023u);  // the 513th grows a second block
    EXPECT_TRUE(pool.isInUse(1023));
    EXPECT_FALSE(pool.isInUse(1022));
}

TEST(MemoryPool, ObjectsOfHandlesAreDistinctAndStable) {
    struct Obj {
        int value = 0;
    };
    MemoryPool<Obj, 4> pool;
    const unsigned a = pool.acquire();
    const unsigned b = pool.acquire();
    pool.getObject(a).value = 1;
    pool.getObject(b).value = 2;
    Obj* addressA = &pool.getObject(a);
    for (int i = 0; i < 10; ++i) pool.acquire();  // two more blocks
    // Growth must add blocks without moving existing ones, since callers may hold references to
    // objects.
    EXPECT_EQ(&pool.getObject(a), addressA);
    EXPECT_EQ(pool.getObject(a).value, 1);
    EXPECT_EQ(pool.getObject(b).value, 2);
    EXPECT_EQ(a, 3u);
    EXPECT_EQ(b, 2u);
}

TEST(MemoryPool, AReleasedRecordIsHandedOutAgainBeforeANewBlock) {
    VkTest::KalLogCapture capture;
    MemoryPool<int, 4> pool;
    unsigned handles[4];
    for (unsigned& h : handles) h = pool.acquire();
    // The handles came out as 3, 2, 1, 0, so this frees 2 and the next line frees 0. They return
    // in reverse: 0, then 2.
    pool.release(handles[1]);
    pool.release(handles[3]);
    EXPECT_FALSE(pool.isInUse(handles[1]));
    EXPECT_FALSE(pool.isInUse(handles[3]));
    // Last released, first handed out; no second block.
    EXPECT_EQ(pool.acquire(), handles[3]);
    EXPECT_EQ(pool.acquire(), handles[1]);
    EXPECT_EQ(pool.numBlocks(), 1u);
    EXPECT_TRUE(pool.isInUse(handles[1]));
    // The first block is used up again; the second covers 4 to 7 and starts from its top.
    EXPECT_EQ(pool.acquire(), 7u);
    EXPECT_EQ(pool.numBlocks(), 2u);
    EXPECT_TRUE(capture.texts().empty());
    // A free handle is not given back twice.
    pool.release(6);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(reportStartsWith(texts[0], "isInUse(handle)")) << texts[0];
    // Had the refused release queued 6 a second time, the next acquire would return 6 again
    // instead of 5.
    EXPECT_EQ(pool.acquire(), 6u);
    EXPECT_EQ(pool.acquire(), 5u);
}

TEST(MemoryPool, MisuseIsReported) {
    VkTest::KalLogCapture capture;
    MemoryPool<int, 8> pool;
    const unsigned h = pool.acquire();
    // Drops whatever was logged so far, so the indexes into texts below count from the first
    // misuse.
    capture.clear();
    pool.setInUse(h, true);
    pool.setInUse(0, false);
    // This change is valid and logs nothing, which is why five setInUse and getObject calls give
    // four reports.
    pool.setInUse(h, false);
    EXPECT_FALSE(pool.isInUse(h));
    // With 8 objects per block, handle 800 would lie in block 100, but only block 0 exists.
    pool.setInUse(800, true);  // no such block: nothing is touched
    EXPECT_FALSE(pool.isInUse(800));
    EXPECT_EQ(pool.getObject(800), 0);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_TRUE(reportStartsWith(texts[0], "!isInUse(handle)")) << texts[0];
    EXPECT_TRUE(reportStartsWith(texts[1], "isInUse(handle)")) << texts[1];
    EXPECT_TRUE(reportStartsWith(texts[2], "blockIndex<objectUsage.size()")) << texts[2];
    EXPECT_TRUE(reportStartsWith(texts[3], "blockIndex<objectPool.size()")) << texts[3];
}

TEST(BitField, BitsLiveInTheirBytes) {
    VkTest::KalLogCapture capture;
    BitField bits(10);
    EXPECT_EQ(bits.size(), 10u);
    bits.set(9, true);
    bits.set(3, true);
    EXPECT_TRUE(bits.get(9));
    EXPECT_TRUE(bits.get(3));
    // Setting bit 9 must leave its neighbour, bit 8, alone.
    EXPECT_FALSE(bits.get(8));
    bits.set(3, false);
    EXPECT_FALSE(bits.get(3));
    EXPECT_TRUE(capture.texts().empty());
    // Valid indexes are 0 to 9. Both the set and the get of bit 10 are reported, and the get
    // returns false.
    bits.set(10, true);
    EXPECT_FALSE(bits.get(10));
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(reportStartsWith(texts[0], "idx<numBits")) << texts[0];
}
