#include "VIOMap/ObservationCache.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

using VIOMap::ObservationCache;

namespace {

const char* const kWrap = "INFO: Oldest observation index reached maximum. Wrapping around";

// An observation whose patches carry the level count and a marker byte.
VIO::Observation observationWith(uint32_t levels, unsigned char marker) {
    VIO::Observation o;
    for (uint32_t l = 0; l < levels; ++l) {
        VIO::ObservationPatch patch;
        for (unsigned i = 0; i < 18 * 18; ++i) patch[i] = static_cast<unsigned char>(marker + l + i);
        o.patches.push_back(patch);
    }
    return o;
}

// The index's hash written out from its definition in 64-bit arithmetic: basis
// xor id, times prime, xor observation, times prime, modulo 2^32.
uint32_t referenceHash(uint32_t mapPointId, uint16_t observationId) {
    uint64_t h = 2166136261ull;
    h = ((h ^ mapPointId) * 16777619ull) % 4294967296ull;
    h = ((h ^ observationId) * 16777619ull) % 4294967296ull;
    return static_cast<uint32_t>(h);
}

TEST(ObservationCache, DefaultSizeIsTenBlocksInSixteenThousandBuckets) {
    ObservationCache cache;
    EXPECT_EQ(8u, cache.getBucketCount());
    cache.init(10);
    EXPECT_EQ(10240u, cache.getNumEntries());
    EXPECT_EQ(16384u, cache.getBucketCount());
    EXPECT_TRUE(cache.isEnabled());
    for (const ObservationCache::ObsCacheStruct& e : cache.getEntries()) {
        ASSERT_FALSE(e.key.isValid());
        ASSERT_EQ(0u, e.patches.size());
    }
    ObservationCache one;
    one.init(1);
    EXPECT_EQ(1024u, one.getNumEntries());
    EXPECT_EQ(1024u, one.getBucketCount());
}

TEST(ObservationCache, HashAgainstTheDefinition) {
    const ObservationCache::ObservationHash hash;
    struct Case {
        uint32_t mapPoint;
        uint16_t observation;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {0, 1}, {123456, 7}, {0xFFFFFFFFu, 0xFFFF}, {0x80000000u, 0x1234}};
    for (const Case& c : cases) {
        ObservationCache::ObsCacheStruct::Key key;
        key.mapPointId = c.mapPoint;
        key.observationId = c.observation;
        EXPECT_EQ(referenceHash(c.mapPoint, c.observation), hash(key)) << c.mapPoint << "," << c.observation;
    }
    ObservationCache::ObsCacheStruct::Key zero;
    zero.mapPointId = 0;
    zero.observationId = 0;
    // Worked out by hand with 64-bit arithmetic.
    EXPECT_EQ(0x117697CDu, hash(zero));
}

TEST(ObservationCache, StoreFindAndCountHitsAndMisses) {
    ObservationCache cache;
    cache.init(1);
    EXPECT_EQ(nullptr, cache.findObsInCache(5, 2));
    cache.storeInObsCache(5, 2, observationWith(3, 40));
    const ObservationCache::ObsCacheStruct* e = cache.findObsInCache(5, 2);
    ASSERT_NE(nullptr, e);
    ASSERT_EQ(3u, e->patches.size());
    EXPECT_EQ(41 + 1, e->patches[1][1]);
    EXPECT_EQ(nullptr, cache.findObsInCache(5, 3));
    EXPECT_EQ(nullptr, cache.findObsInCache(6, 2));
    EXPECT_EQ(1u, cache.getHits());
    EXPECT_EQ(3u, cache.getMisses());
    cache.initCacheStats();
    EXPECT_EQ(0u, cache.getHits());
    EXPECT_EQ(0u, cache.getMisses());

    // No patch is an answer too.
    cache.storeInObsCache(9, 0, observationWith(0, 0));
    const ObservationCache::ObsCacheStruct* none = cache.findObsInCache(9, 0);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0u, none->patches.size());
}

TEST(ObservationCache, OneBlockWrapsAroundAfterTheLastEntry) {
    VkTest::LogCapture log;
    ObservationCache cache;
    cache.init(1);
    for (uint32_t i = 0; i < 1023; ++i) cache.storeInObsCache(1000 + i, 1, observationWith(1, 0));
    EXPECT_EQ(0, log.count(kWrap));
    EXPECT_EQ(1023u, cache.getOldestIndex());
    cache.storeInObsCache(1000 + 1023, 1, observationWith(1, 0));
    EXPECT_EQ(1, log.count(kWrap));
    EXPECT_EQ(0u, cache.getOldestIndex());
    EXPECT_NE(nullptr, cache.findObsInCache(1000, 1));
    EXPECT_NE(nullptr, cache.findObsInCache(2023, 1));
    cache.storeInObsCache(7, 7, observationWith(2, 9));
    EXPECT_EQ(nullptr, cache.findObsInCache(1000, 1));
    EXPECT_EQ(&cache.getEntries()[0], cache.findObsInCache(7, 7));
    EXPECT_NE(nullptr, cache.findObsInCache(1001, 1));
}

TEST(ObservationCache, TheSameKeyStoredTwiceKeepsTheFirstEntryAndSurvivesItsOverwrite) {
    ObservationCache cache;
    cache.init(1);
    cache.storeInObsCache(3, 3, observationWith(1, 10));
    cache.storeInObsCache(3, 3, observationWith(2, 20));
    EXPECT_EQ(&cache.getEntries()[0], cache.findObsInCache(3, 3));
    // Overwriting entry 0 removes the key; entry 1 (same key) stays in the ring
    // and re-storing the key later finds its own entry.
    for (uint32_t i = 2; i < 1025; ++i) cache.storeInObsCache(100 + i, 0, observationWith(0, 0));
    EXPECT_EQ(nullptr, cache.findObsInCache(3, 3));
    // Entry 1 goes next; a new store of the key elsewhere must not be dropped by it.
    cache.storeInObsCache(3, 3, observationWith(1, 30));  // lands in entry 1 itself
    EXPECT_EQ(&cache.getEntries()[1], cache.findObsInCache(3, 3));
}

TEST(ObservationCache, ClearForgetsEverything) {
    ObservationCache cache;
    cache.init(2);
    cache.storeInObsCache(1, 1, observationWith(3, 1));
    cache.storeInObsCache(2, 1, observationWith(3, 1));
    EXPECT_NE(nullptr, cache.findObsInCache(1, 1));
    cache.clear();
    EXPECT_EQ(0u, cache.getHits());
    EXPECT_EQ(0u, cache.getMisses());
    EXPECT_EQ(0u, cache.getOldestIndex());
    EXPECT_EQ(2048u, cache.getNumEntries());
    EXPECT_EQ(nullptr, cache.findObsInCache(1, 1));
    EXPECT_EQ(nullptr, cache.findObsInCache(2, 1));
    EXPECT_EQ(3u, cache.getEntries()[0].patches.size());
    EXPECT_EQ(2u, cache.getMisses());
}

TEST(ObservationCache, ZeroBlocksDisableTheCacheAndStoresNothing) {
    VkTest::LogCapture log;
    ObservationCache cache;
    EXPECT_TRUE(cache.isEnabled());
    cache.init(0);
    EXPECT_FALSE(cache.isEnabled());
    EXPECT_EQ(0u, cache.getNumEntries());
    cache.storeInObsCache(1, 1, observationWith(1, 1));
    EXPECT_EQ(nullptr, cache.findObsInCache(1, 1));
    EXPECT_TRUE(log.messages().empty());
}

TEST(ObservationCache, StatisticsLines) {
    VkTest::LogCapture log;
    ObservationCache cache;
    cache.init(1);
    cache.storeInObsCache(1, 1, observationWith(1, 1));
    cache.findObsInCache(1, 1);
    cache.findObsInCache(1, 2);
    cache.findObsInCache(1, 3);
    cache.dumpCacheStats();
    EXPECT_EQ(1, log.count("INFO: VIOMap::obsCache:dumpCacheStats(): Number of observation cache hits in this frame "
                           "is 1 and misses 2"));
    EXPECT_EQ(1, log.count("INFO: VIOMap::obsCache:dumpCacheStats(): Total number of observations cached so far is "
                           "1024"));
}

}  // namespace
