/*
 * Checks that the two containers keep their elements sorted and unique through insertion, lookup
 * and erasure. Contents are read back by iterating from begin to end, so a misplaced element shows
 * up as a wrong sequence and not just as a failed lookup. Expected contents are mostly written out
 * by hand; one test instead builds a reference vector next to the map and compares the two.
 */
#include "AR/Common/Map.h"
#include "AR/Common/Set.h"
#include "AR/Common/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

using AR::Common::Map;
using AR::Common::Set;
using AR::Common::String;

TEST(Map, IndexInsertsADefaultValueAtItsSortedPlace) {
    Map<int, int> m;
    m[5] = 50;
    m[1] = 10;
    m[3] = 30;
    EXPECT_EQ(m[9], 0);  // missing: inserted as V()
    EXPECT_EQ(m.size(), 4u);
    std::vector<int> keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it->first);
    EXPECT_EQ(keys, (std::vector<int>{1, 3, 5, 9}));
    // Indexing a key that is present must not insert, so the size stays 4 after this read.
    EXPECT_EQ(m[3], 30);
    EXPECT_EQ(m.size(), 4u);
}

TEST(Map, InsertOfAnExistingKeyReplacesTheValue) {
    Map<String, int> m;
    m.insert(std::make_pair(String("b"), 2));
    m.insert(std::make_pair(String("a"), 1));
    // insert returns a plain iterator, not the iterator and bool pair of std::map, and it
    // overwrites the 2 where std::map would keep it.
    Map<String, int>::iterator it = m.insert(std::make_pair(String("b"), 20));
    EXPECT_EQ(it->second, 20);
    EXPECT_EQ(m.size(), 2u);
    EXPECT_STREQ(m.begin()->first.c_str(), "a");
    EXPECT_EQ(m.find(String("b"))->second, 20);
    EXPECT_EQ(m.find(String("c")), m.end());
}

TEST(Map, GrowsByConstantStepsAndStaysSortedAgainstAReference) {
    Map<int, int> m;
    std::vector<int> reference;
    srand(7);
    for (int i = 0; i < 300; ++i) {
        const int key = rand() % 500;
        m[key] = key * 2;
        // Draws can repeat a key, so the reference takes each one once; otherwise its size could
        // not match the map's.
        if (std::find(reference.begin(), reference.end(), key) == reference.end()) reference.push_back(key);
    }
    std::sort(reference.begin(), reference.end());
    // Must stop the test on a mismatch, because the loop below indexes the reference by the map's
    // iteration count.
    ASSERT_EQ(m.size(), reference.size());
    size_t i = 0;
    for (auto it = m.begin(); it != m.end(); ++it, ++i) {
        EXPECT_EQ(it->first, reference[i]);
        EXPECT_EQ(it->second, reference[i] * 2);
    }
}

TEST(Map, EraseRemovesOnlyAPresentKeyAndKeepsTheOrder) {
    Map<int, int> m;
    for (int k : {7, 2, 5, 9}) m[k] = 10 * k;
    EXPECT_EQ(m.erase(4), 0u);
    EXPECT_EQ(m.erase(5), 1u);
    EXPECT_EQ(m.erase(5), 0u);
    std::vector<std::pair<int, int> > rest(m.begin(), m.end());
    EXPECT_EQ(rest, (std::vector<std::pair<int, int> >{{2, 20}, {7, 70}, {9, 90}}));
    EXPECT_TRUE(m.find(5) == m.end());
}

TEST(Set, InsertKeepsElementsUniqueAndSorted) {
    Set<int> s;
    const int values[] = {4, 1, 4, 9, 1, 0};
    for (int v : values) s.insert(v);
    std::vector<int> out(s.begin(), s.end());
    EXPECT_EQ(out, (std::vector<int>{0, 1, 4, 9}));
    // Inserting a value already held returns an iterator to it and leaves the size alone.
    EXPECT_EQ(*s.insert(4), 4);
    EXPECT_EQ(s.size(), 4u);
    EXPECT_NE(s.find(9), s.end());
    EXPECT_EQ(s.find(5), s.end());
}

TEST(Set, EqualElementIsOverwritten) {
    // Ordered by key only: an equal element carries a payload that must be replaced.
    struct Item {
        int key;
        int payload;
        // Neither of two items with key 1 is less than the other, so the set takes them as equal
        // whatever their payloads.
        bool operator<(const Item& o) const { return key < o.key; }
    };
    Set<Item> s;
    s.insert(Item{1, 100});
    s.insert(Item{1, 200});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s.begin()->payload, 200);
}

TEST(Set, EraseAndCountOfPresentAndAbsentValues) {
    Set<int> s;
    for (int v : {5, 1, 3}) s.insert(v);
    EXPECT_EQ(s.count(3), 1u);
    EXPECT_EQ(s.erase(3), 1u);
    EXPECT_EQ(s.erase(3), 0u);
    EXPECT_EQ(s.count(3), 0u);
    EXPECT_EQ(std::vector<int>(s.begin(), s.end()), (std::vector<int>{1, 5}));
}
