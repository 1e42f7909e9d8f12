/*
 * Draws keyframe and map point ids from four threads at once and checks that none repeats or is
 * skipped. Each thread records its ids in a vector of its own; after the joins these are merged
 * into a set, whose size reveals duplicates and whose largest element reveals gaps. The object
 * pools behind the two sets are used from the same loops.
 */
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "SlamMapTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

using SLAM::SourceKeyframe;

namespace {

const int kThreads = 4;

}  // namespace

// Trackers draw keyframe ids while the mapper creates keyframes: every id is
// handed out once.
TEST(MapConcurrency, KeyframeIdsDrawnFromFourThreadsAreUnique) {
    SLAM::SourceKeyframeSet set(nullptr);
    const int perThread = 2000;
    // Sized before the threads start, so each one appends to its own element and the outer vector
    // never reallocates under them.
    std::vector<std::vector<uint16_t> > drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&set, &drawn, t]() {
            SLAM::ImagePyramid pyramid;
            AR::Common::ImageConstPtrVector none;
            for (int i = 0; i < perThread; ++i) {
                // Even threads draw bare ids, odd ones get theirs through createKeyframe(), so
                // both ways must share one counter.
                if (t % 2 == 0) {
                    drawn[t].push_back(set.getUniqueId().get());
                } else {
                    // Pooled keyframes are taken and given back on every thread.
                    SourceKeyframe::Ptr keyframe =
                        set.createKeyframe(pyramid, none, nullptr, nullptr, SlamMapTest::camera(), 0, SLAM::Pose(),
                                           SLAM::KeyframeId::UniqueId(0), AR::Common::TimeStamp(), false);
                    drawn[t].push_back(keyframe->getId().uniqueId.get());
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<uint16_t> all;
    for (const std::vector<uint16_t>& ids : drawn) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), size_t(kThreads * perThread));
    // 8000 different ids with 7999 as the largest can only be 0 to 7999, so no number was skipped.
    EXPECT_EQ(*all.rbegin(), uint16_t(kThreads * perThread - 1));
}

TEST(MapConcurrency, MapPointIdsDrawnFromFourThreadsAreUniqueAndOdd) {
    SLAM::Config_Vesko config;
    SLAM::SourceMapPointSet set(nullptr, config);
    const int perThread = 3000;
    std::vector<std::vector<uint32_t> > drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&set, &drawn, t]() {
            for (int i = 0; i < perThread; ++i) {
                drawn[t].push_back(set.createMapPoint(i, -1, false, true)->getId().uniqueId.get());
                // The observation pool is shared the same way.
                SLAM::SourceMapPoint::Observation* record = set.get();
                // Writing while the record is held matters: if the pool gave one record to two
                // threads, these writes would collide.
                record->invDepth = float(i);
                set.release(record);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<uint32_t> all;
    for (const std::vector<uint32_t>& ids : drawn) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), size_t(kThreads * perThread));
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](uint32_t id) { return id % 2 == 1; }));
    // 12000 different odd ids that end at 2 * 12000 - 1 = 23999 must be 1, 3, 5 and so on without
    // a gap.
    EXPECT_EQ(*all.rbegin(), uint32_t(2 * kThreads * perThread - 1));
}
