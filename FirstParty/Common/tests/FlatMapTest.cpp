#include "AR/Common/FlatMap.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/Logger.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using AR::Common::FlatMap;
using AR::Common::FlatSet;

namespace {

// Independent reading of the hash: one FNV-1a step over the 32-bit value.
uint32_t fnvStep(uint32_t value) { return (value ^ 2166136261u) * 16777619u; }

uint32_t home(unsigned int key, uint32_t buckets) { return fnvStep(key) & (buckets - 1); }

// The first `count` keys (from 0 up) whose home bucket in a table of `buckets` is `bucket`.
std::vector<unsigned int> keysWithHome(uint32_t bucket, uint32_t buckets, size_t count) {
    std::vector<unsigned int> keys;
    for (unsigned int k = 0; keys.size() < count; ++k) {
        if (home(k, buckets) == bucket) keys.push_back(k);
    }
    return keys;
}

// Independent reading of the address fold: the high word of the 64-bit product
// with 2^64 / golden ratio, taken through a 128-bit product.
uint32_t foldedAddress(uint64_t address) {
    const unsigned __int128 product = static_cast<unsigned __int128>(address) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
}

const void* address(uint64_t value) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(value)); }

template <class Table>
std::vector<uint32_t> homesInSlotOrder(const Table& table, uint32_t buckets) {
    std::vector<uint32_t> homes;
    for (auto it = table.begin(); it != table.end(); ++it) homes.push_back(home(it->first, buckets));
    return homes;
}

}  // namespace

TEST(Hash, OneFnvStepOverThe32BitValue) {
    EXPECT_EQ(AR::Common::hash<unsigned int>()(0u), 2166136261u * 16777619u);
    EXPECT_EQ(AR::Common::hash<int>()(-1), fnvStep(0xFFFFFFFFu));
    EXPECT_EQ(AR::Common::hash<unsigned short>()(0xBEEF), fnvStep(0xBEEF));
    EXPECT_EQ(AR::Common::hash<unsigned long long>()(0x100000005ull), AR::Common::hash<unsigned long long>()(5ull));
    EXPECT_EQ(AR::Common::hash<unsigned long long>()(5ull), fnvStep(5));
    struct Tag {};
    typedef AR::Common::StronglyTyped<unsigned short, Tag, int> Id;
    EXPECT_EQ(AR::Common::hash<Id>()(Id(12)), fnvStep(12));
    EXPECT_EQ(AR::Common::StronglyTypedHash()(Id(12)), 12u);
}

TEST(Hash, AddressesAreFoldedBeforeTheFnvStep) {
    struct Case {
        uint64_t address;
        uint32_t folded;  // bits 32 to 63 of the product, worked out apart
    };
    const Case cases[] = {
        {0x0ull, 0x0u},
        {0x1ull, 0x9E3779B9u},
        {0x100000000ull, 0x7F4A7C15u},
        {0x7f97c40a6aa0ull, 0xAA447DF0u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldedAddress(c.address), c.folded) << c.address;
        EXPECT_EQ(AR::Common::foldAddress(static_cast<uintptr_t>(c.address)), c.folded) << c.address;
        EXPECT_EQ(AR::Common::hash<const void*>()(address(c.address)), fnvStep(foldedAddress(c.address))) << c.address;
    }
    int object = 0;
    EXPECT_EQ(AR::Common::hash<int*>()(&object), fnvStep(foldedAddress(reinterpret_cast<uintptr_t>(&object))));
}

// Objects of one size allocated in a row: their addresses share the offset within
// the size. Hashed like integers (the low 32 bits, one FNV step) all of them had
// one home bucket in every table up to the size's; ten 1 KB objects at offset
// 0x2a0 (where the mapper's points were found) had theirs in the last bucket, and
// the table doubled to 2048 buckets with "pretty small" warnings on the way.
TEST(FlatSet, AddressesOfObjectsInARowSpreadOverTheBuckets) {
    struct Case {
        uint64_t stride;
        uint64_t offset;
        uint32_t count;
    };
    const uint64_t arena = 0x7f97c4000000ull;
    const Case cases[] = {
        {1024, 0x2a0, 10}, {1024, 0x2a0, 79}, {64, 0, 79}, {16, 0x10, 79}, {0x2000, 0x2a0, 79}, {48, 0x30, 200},
    };
    for (const Case& c : cases) {
        VkTest::KalLogCapture capture;
        FlatSet<const void*> set;
        for (uint32_t k = 0; k < c.count; ++k) EXPECT_TRUE(set.insert(address(arena + c.offset + k * c.stride)).second);
        ASSERT_EQ(set.size(), c.count);
        // No more than twice the buckets the count needs, at least one home for
        // every two objects, and nothing to warn about.
        uint32_t needed = 8;
        while (needed < c.count) needed *= 2;
        EXPECT_LE(set.bucket_count(), 2 * needed) << c.stride << " " << c.count;
        std::vector<uint32_t> homes;
        for (uint32_t k = 0; k < c.count; ++k) {
            const void* key = address(arena + c.offset + k * c.stride);
            EXPECT_NE(set.find(key), set.end());
            homes.push_back(AR::Common::hash<const void*>()(key) & (set.bucket_count() - 1));
        }
        std::sort(homes.begin(), homes.end());
        const size_t used = static_cast<size_t>(std::unique(homes.begin(), homes.end()) - homes.begin());
        EXPECT_GE(2 * used, c.count) << c.stride << " " << c.count;
        EXPECT_EQ(capture.count("pretty small"), 0) << c.stride << " " << c.count;
    }
}

TEST(FlatMap, NewTableHasEightBuckets) {
    FlatMap<unsigned int, int> m;
    EXPECT_EQ(m.bucket_count(), 8u);
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.begin(), m.end());
    EXPECT_EQ(m.find(3), m.end());
    const FlatMap<unsigned int, int> sized(20);
    EXPECT_EQ(sized.bucket_count(), 32u);
}

TEST(FlatMap, NineKeysOfOneHomeFillTheOverflowAndATenthDoubles) {
    const std::vector<unsigned int> keys = keysWithHome(7, 8, 10);
    FlatMap<unsigned int, int> m;
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_TRUE(m.insert(std::make_pair(keys[i], static_cast<int>(i))).second);
    }
    EXPECT_EQ(m.bucket_count(), 8u);  // slots 7 to 15
    EXPECT_EQ(m.size(), 9u);
    EXPECT_TRUE(m.insert(std::make_pair(keys[9], 9)).second);
    EXPECT_EQ(m.bucket_count(), 16u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(m.find(keys[i])->second, static_cast<int>(i));
}

TEST(FlatMap, LoadLimitIsTestedOnlyWhenSlotsShift) {
    FlatMap<unsigned int, int> m;
    // One key per home bucket 0..7, then one more with home 7: it meets an empty slot.
    for (uint32_t b = 0; b < 8; ++b) m[keysWithHome(b, 8, 1)[0]] = static_cast<int>(b);
    m[keysWithHome(7, 8, 2)[1]] = 70;
    EXPECT_EQ(m.size(), 9u);
    EXPECT_EQ(m.bucket_count(), 8u);
    // Home 3 must go before the element of home 4: a shift at 9 elements in 8 buckets.
    const unsigned int late = keysWithHome(3, 8, 2)[1];
    m[late] = 33;
    EXPECT_EQ(m.bucket_count(), 16u);
    EXPECT_EQ(m.size(), 10u);
    EXPECT_EQ(m[late], 33);
}

TEST(FlatMap, ShiftInsertKeepsHomeBucketsOrdered) {
    FlatMap<unsigned int, int> m;
    std::map<unsigned int, int> reference;
    for (unsigned int k = 0; k < 200; ++k) {
        const unsigned int key = k * 7919u;
        m[key] = static_cast<int>(k);
        reference[key] = static_cast<int>(k);
        const std::vector<uint32_t> homes = homesInSlotOrder(m, m.bucket_count());
        ASSERT_TRUE(std::is_sorted(homes.begin(), homes.end())) << "after " << k;
    }
    EXPECT_EQ(m.size(), reference.size());
    for (const auto& kv : reference) EXPECT_EQ(m.find(kv.first)->second, kv.second);
    size_t visited = 0;
    for (auto it = m.begin(); it != m.end(); ++it) ++visited;
    EXPECT_EQ(visited, reference.size());
}

TEST(FlatMap, InsertOfAnExistingKeyKeepsItsValue) {
    FlatMap<unsigned int, int> m;
    EXPECT_TRUE(m.insert(std::make_pair(4u, 1)).second);
    auto result = m.insert(std::make_pair(4u, 2));
    EXPECT_FALSE(result.second);
    EXPECT_EQ(result.first->second, 1);
    EXPECT_EQ(m[4], 1);
    EXPECT_EQ(m[5], 0);
    EXPECT_EQ(m.size(), 2u);
}

TEST(FlatMap, EraseMovesOnlyTheDisplacedFollowers) {
    // Slots: a(home 2)@2, b(home 2)@3, c(home 3)@4, d(home 5)@5.
    const std::vector<unsigned int> home2 = keysWithHome(2, 8, 2);
    const unsigned int a = home2[0], b = home2[1];
    const unsigned int c = keysWithHome(3, 8, 1)[0];
    const unsigned int d = keysWithHome(5, 8, 1)[0];
    FlatMap<unsigned int, int> m;
    m[a] = 1;
    m[b] = 2;
    m[c] = 3;
    m[d] = 4;
    const int* addressA = &m.find(a)->second;
    const int* addressC = &m.find(c)->second;
    const int* addressD = &m.find(d)->second;
    FlatMap<unsigned int, int>::iterator next = m.erase(m.find(a));
    EXPECT_EQ(m.size(), 3u);
    EXPECT_EQ(next->first, b);                  // b moved into the erased slot
    EXPECT_EQ(&m.find(b)->second, addressA);
    const ptrdiff_t slotStride = (addressC - addressA) / 2;
    EXPECT_EQ(&m.find(c)->second, addressA + slotStride);  // c moved back one slot
    EXPECT_EQ(&m.find(d)->second, addressD);   // d is at its home bucket: untouched
    EXPECT_EQ(m.find(a), m.end());
    EXPECT_EQ(m.find(c)->second, 3);
    EXPECT_EQ(m.find(d)->second, 4);

    // Erasing an element nothing moves into yields the next occupied slot.
    next = m.erase(m.find(d));
    EXPECT_EQ(next, m.end());
    EXPECT_EQ(m.size(), 2u);

    FlatMap<unsigned int, int> empty;
    EXPECT_EQ(empty.erase(empty.begin()), empty.end());
}

TEST(FlatMap, EraseEverythingInAClusterAndFindTheRest) {
    const std::vector<unsigned int> keys = keysWithHome(1, 8, 6);
    FlatMap<unsigned int, int> m;
    for (size_t i = 0; i < keys.size(); ++i) m[keys[i]] = static_cast<int>(i);
    for (size_t gone = 0; gone < keys.size(); gone += 2) {
        m.erase(m.find(keys[gone]));
        for (size_t i = 0; i < keys.size(); ++i) {
            const bool erased = i <= gone && i % 2 == 0;
            EXPECT_EQ(m.find(keys[i]) == m.end(), erased) << i;
        }
    }
    EXPECT_EQ(m.size(), 3u);
}

TEST(FlatMap, ReserveAndRehash) {
    FlatMap<unsigned int, int> m;
    m.reserve(7);  // 1.0 x 8 > 7: nothing
    EXPECT_EQ(m.bucket_count(), 8u);
    m.reserve(8);
    EXPECT_EQ(m.bucket_count(), 16u);
    m.rehash(10);  // not above the current count: nothing
    EXPECT_EQ(m.bucket_count(), 16u);
    for (unsigned int k = 0; k < 12; ++k) m[k] = static_cast<int>(k);
    m.rehash(33);
    EXPECT_EQ(m.bucket_count(), 64u);
    for (unsigned int k = 0; k < 12; ++k) EXPECT_EQ(m.find(k)->second, static_cast<int>(k));
}

TEST(FlatMap, SparseTableAfterRehashIsWarnedAbout) {
    VkTest::KalLogCapture capture;
    FlatMap<unsigned int, int> m;
    m[5] = 1;
    m.reserve(100);
    EXPECT_EQ(m.bucket_count(), 128u);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "AR WARNING: FlatMap::rehash load factor 0.007812 pretty small after rehash (buckets 128, els 1, max "
              "offset 0)-> check your hash function\n");

    capture.clear();
    AR::Common::Logger::getInstance().setLevel(1);
    m.reserve(200);
    AR::Common::Logger::getInstance().setLevel(3);
    EXPECT_EQ(m.bucket_count(), 256u);
    EXPECT_TRUE(capture.texts().empty());
}

TEST(FlatMap, CopyClearAndPointerKeys) {
    int objects[20];
    FlatMap<int*, int> m;
    for (int i = 0; i < 20; ++i) m[&objects[i]] = i;
    FlatMap<int*, int> copy(m);
    m.clear();
    EXPECT_EQ(m.size(), 0u);
    EXPECT_EQ(m.begin(), m.end());
    EXPECT_EQ(copy.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(copy.find(&objects[i])->second, i);
    m = copy;
    EXPECT_EQ(m[&objects[3]], 3);
}

TEST(FlatSet, InsertFindErase) {
    FlatSet<int> s(40);
    EXPECT_EQ(s.bucket_count(), 64u);
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(s.insert(i * 3).second);
    EXPECT_FALSE(s.insert(3).second);
    EXPECT_EQ(*s.insert(3).first, 3);
    EXPECT_EQ(s.size(), 30u);
    EXPECT_NE(s.find(27), s.end());
    EXPECT_EQ(s.find(28), s.end());
    s.erase(s.find(27));
    EXPECT_EQ(s.find(27), s.end());
    int count = 0;
    for (auto it = s.begin(); it != s.end(); ++it) ++count;
    EXPECT_EQ(count, 29);
}

TEST(FlatMap, SwapExchangesContentsAndBuckets) {
    FlatMap<unsigned int, int> a;
    FlatMap<unsigned int, int> b(64);
    for (unsigned int k = 0; k < 5; ++k) a[k] = static_cast<int>(10 * k);
    b[77] = 7;
    const unsigned int* firstOfA = &a.find(3)->first;
    a.swap(b);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(a.bucket_count(), 64u);
    EXPECT_EQ(a.find(77)->second, 7);
    EXPECT_EQ(b.size(), 5u);
    EXPECT_EQ(b.bucket_count(), 8u);
    EXPECT_EQ(b.find(3)->second, 30);
    // The elements did not move: the slot arrays changed hands.
    EXPECT_EQ(&b.find(3)->first, firstOfA);
}
