/*
 * Builds small maps by hand and checks which keyframes and points the slice maker picks from them,
 * and in which order. A test adds keyframes, links them through commonly seen points, calls the
 * maker and flattens the slice into plain ids for comparison. The number of points two keyframes
 * share ranks them as neighbours, so the counts passed to share() decide the expected order. One
 * maker and one slice serve a whole test, so a later call also has to replace what an earlier one
 * left behind. The voting tests update the map's voter after adding observations and before making
 * the slice.
 */
#include "SLAM/map/SourceMapSliceMaker.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/MapVoter.h"
#include "SLAM/map/SourceMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using AR::Math::Vec3F;
using SLAM::SourceKeyframe;
using SLAM::SourceMapPoint;
using SLAM::SourceMapSlice;
using SLAM::SourceMapSliceMaker;
using SlamMapTest::keyframeUid;

namespace {

class SourceMapSliceTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    SourceMapSliceTest() : quiet(AR::Common::Logger::LEVEL_WARNING) {}

    // Keeps the slice's own order, so comparing the result with a literal list checks the ranking
    // as well as the choice.
    std::vector<uint16_t> keyframesOf(const SourceMapSlice& slice) const {
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < slice.getKeyframeIds().size(); ++i) out.push_back(slice.getKeyframeIds()[i].uniqueId.get());
        return out;
    }
    std::vector<uint32_t> pointsOf(const SourceMapSlice& slice) const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < slice.getMapPointIds().size(); ++i) out.push_back(slice.getMapPointIds()[i].uniqueId.get());
        return out;
    }
    // n points seen by all the keyframes given.
    void share(int n, std::initializer_list<SourceKeyframe*> keyframes) {
        for (int i = 0; i < n; ++i) {
            // nextPoint runs on across calls, so a second share() in the same test places its
            // points beside the earlier ones, not on top of them.
            SourceMapPoint* p = addPoint(Vec3F(0.01f * float(nextPoint++), 0.5f, 8));
            for (SourceKeyframe* k : keyframes) observe(p, k);
        }
    }

    VkTest::LogCapture quiet;
    SourceMapSliceMaker maker;
    SourceMapSlice slice;
    int nextPoint = 0;
};

}  // namespace

TEST_F(SourceMapSliceTest, FullSliceTakesTheThirtyTwoLowestPrimariesWithTheirSecondaries) {
    std::vector<uint32_t> expectedPoints;
    for (uint16_t i = 0; i < 40; ++i) {
        SourceKeyframe* primary = addKeyframeAt(static_cast<uint16_t>(2 * i), Vec3F(float(i), 0, 0));
        SourceKeyframe* secondary = addKeyframeAt(static_cast<uint16_t>(2 * i + 1), Vec3F(float(i), 0.1f, 0), false);
        group(primary, secondary);
        SourceMapPoint* p = addPoint(Vec3F(float(i), 0, 6));
        observe(p, primary);
        observe(p, secondary);
        SourceMapPoint* hidden = addPoint(Vec3F(float(i), 1, 6));
        observe(hidden, primary, false);
        if (i < 32) expectedPoints.push_back(p->getId().uniqueId.get());
    }
    maker.makeFull(map, slice);
    std::vector<uint16_t> expected;
    for (uint16_t uid = 0; uid < 64; ++uid) expected.push_back(uid);
    EXPECT_EQ(keyframesOf(slice), expected);
    // Each point once however many slice keyframes see it; outliers bring none.
    EXPECT_EQ(pointsOf(slice), expectedPoints);
    // The edge of the slice: 2 * 31 + 1 = 63 belongs to the secondary of the last pair taken, 64
    // to the primary of the first pair left out.
    EXPECT_TRUE(slice.hasKeyframeSlot(63));
    EXPECT_FALSE(slice.hasKeyframeSlot(64));
    EXPECT_EQ(slice.getMap(), map);

    maker.addMapPoints = false;
    maker.makeFull(map, slice);
    EXPECT_EQ(keyframesOf(slice).size(), 64u);
    EXPECT_TRUE(pointsOf(slice).empty());
}

TEST_F(SourceMapSliceTest, NeighboursRankByTheirSmallestWeightAndCountPrimariesOnly) {
    SourceKeyframe* master = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* masterSecondary = addKeyframeAt(2, Vec3F(0.1f, 0, 0), false);
    SourceKeyframe* a = addKeyframeAt(3, Vec3F(1, 0, 0));
    SourceKeyframe* b = addKeyframeAt(4, Vec3F(2, 0, 0));
    group(master, masterSecondary);
    // With the 12 points of the next line the pair shares 112, so each heads the other's neighbour
    // list, ahead of a (30 and 12) and b (20).
    share(100, {master, masterSecondary});
    share(12, {master, masterSecondary, a});  // a: 12 with the secondary ...
    share(18, {master, a});                   // ... and 30 with the master
    share(20, {master, b});                   // b: 20 with the master only

    // a ranks with 12, behind b's 20; the secondary comes with its primary.
    maker.makeFromKeyframeNeighbours(map, master->getId(), 0, 4, 1, 0.0f, false, slice);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 2, 4, 3}));
    maker.makeFromKeyframeNeighbours(map, masterSecondary->getId(), 0, 4, 1, 0.0f, false, slice);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 2, 4, 3}));
    // The neighbour lists are cut at the limit too: with 3, b (the master's
    // fourth neighbour) is no candidate.
    maker.makeFromKeyframeNeighbours(map, master->getId(), 0, 3, 1, 0.0f, false, slice);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 2, 3}));
    // Counted as above, where b is fourth, the master and its secondary fill both places of a list
    // cut at 2, so a is no candidate either.
    maker.makeFromKeyframeNeighbours(map, master->getId(), 0, 2, 1, 0.0f, false, slice);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 2}));
    // Points of the first slice keyframe only, then of all.
    maker.makeFromKeyframeNeighbours(map, master->getId(), 1, 4, 1, 0.0f, false, slice);
    // 100 + 12 + 18 + 20 = 150 points, and the master sees them all, so taking points from the
    // first keyframe alone gives the same count as taking them from all.
    EXPECT_EQ(pointsOf(slice).size(), 150u);
    maker.makeFromKeyframeNeighbours(map, master->getId(), 0, 4, 1, 0.0f, false, slice);
    EXPECT_EQ(pointsOf(slice).size(), 150u);
    maker.makeFromKeyframeNeighbours(map, keyframeUid(77), 0, 2, 1, 0.0f, false, slice);
    EXPECT_TRUE(keyframesOf(slice).empty());
}

TEST_F(SourceMapSliceTest, ASecondaryCandidateBringsItsPrimaryOnce) {
    SourceKeyframe* master = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* p = addKeyframeAt(5, Vec3F(1, 0, 0));
    SourceKeyframe* s = addKeyframeAt(6, Vec3F(1.1f, 0, 0), false);
    SourceKeyframe* s2 = addKeyframeAt(7, Vec3F(1.2f, 0, 0), false);
    SLAM::KeyframeIdStereoVector secondaries;
    secondaries.push_back(s->getId());
    secondaries.push_back(s2->getId());
    map->addStereoKeyframeGroup(p->getId(), secondaries);
    // Each secondary shares 40 points with the master and the primary shares 10, so all three are
    // candidates. The group still comes in once, primary first and then the secondaries as listed,
    // whichever member ranks best.
    share(40, {master, s, s2});
    share(10, {master, p});
    maker.makeFromKeyframeNeighbours(map, master->getId(), 0, 5, 1, 0.0f, false, slice);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 5, 6, 7}));
}

TEST_F(SourceMapSliceTest, SecondRingAddsTheNeighboursOfNeighbours) {
    SourceKeyframe* master = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* near = addKeyframeAt(2, Vec3F(1, 0, 0));
    SourceKeyframe* far = addKeyframeAt(3, Vec3F(2, 0, 0));
    // A chain: the master and far share no point, so far can be reached through near alone.
    share(20, {master, near});
    share(20, {near, far});
    maker.makeFromKeyframeNeighbours(map, master->getId(), 0, 5, 1, 0.0f, false, slice);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 2}));
    maker.makeFromKeyframeNeighbours(map, master->getId(), 0, 5, 1, 0.0f, true, slice);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(SourceMapSliceTest, FirstAndLastKeyframesAsMasters) {
    // Keyframe 0 has the lowest id and sees 30 points, yet neither call takes it as master, and
    // with 4 and 7 removed the slice is empty though 0 is still in the map.
    SourceKeyframe* k0 = addKeyframeAt(0, Vec3F(0, 0, 0));
    SourceKeyframe* k7 = addKeyframeAt(7, Vec3F(1, 0, 0));
    // Added after 7, so first and last go by id and not by the order of adding.
    SourceKeyframe* k4 = addKeyframeAt(4, Vec3F(2, 0, 0));
    share(30, {k0});
    share(10, {k4, k7});
    share(3, {k4});
    share(5, {k7});
    maker.makeFromFirstKeyframeNeighbours(map, 0, 1, 1, 0.0f, false, slice);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{4}));
    maker.makeFromLastKeyframeNeighbours(map, 0, 1, 1, 0.0f, false, slice);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{7}));
    map->removeKeyframe(k4->getId());
    map->removeKeyframe(k7->getId());
    maker.makeFromFirstKeyframeNeighbours(map, 0, 1, 1, 0.0f, false, slice);
    EXPECT_TRUE(keyframesOf(slice).empty());
}

TEST_F(SourceMapSliceTest, PointsVoteDownToTheRatioOfTheBestVote) {
    SourceKeyframe* k10 = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* k6 = addKeyframeAt(2, Vec3F(1, 0, 0));
    SourceKeyframe* k5 = addKeyframeAt(3, Vec3F(2, 0, 0));
    SourceKeyframe* k4 = addKeyframeAt(4, Vec3F(3, 0, 0));
    SLAM::MapPointIdVector seen;
    // Votes from the ten points: keyframe 1 gets 10, keyframe 2 gets 6 (i = 0 to 5), keyframe 3
    // gets 5 (i = 5 to 9) and keyframe 4 gets 4 (i = 0, 2, 4, 6).
    for (int i = 0; i < 10; ++i) {
        SourceMapPoint* p = addPoint(Vec3F(0.1f * float(i), 0, 7));
        observe(p, k10);
        if (i < 6) observe(p, k6);
        if (i >= 5) observe(p, k5);
        if (i % 2 == 0 && i < 8) observe(p, k4);
        seen.push_back(p->getId());
    }
    map->getMapVoter()->update(map);
    // The ratio sets the bar at 0.5 * 10 = 5 votes and includes it: 5 votes get in, 4 do not.
    maker.makeFromPoints(map, seen, 10, 0.5f, slice, false);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(pointsOf(slice).size(), 10u);
    // A ratio of 0 rules out none of the four, so the limit of 2 decides and keeps the two best
    // voted.
    maker.makeFromPoints(map, seen, 2, 0.0f, slice, false);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 2}));

    // Expansion fills up from the neighbours of the voted keyframes.
    SourceKeyframe* neighbour = addKeyframeAt(9, Vec3F(5, 0, 0));
    // These 12 points are not in seen, so keyframe 9 gets no votes and joins as a neighbour of
    // keyframe 1. Keyframe 4 shares 4 points with keyframe 1 and stays out, though the limit of 5
    // has room for it.
    share(12, {k10, neighbour});
    map->getMapVoter()->update(map);
    maker.makeFromPoints(map, seen, 5, 0.5f, slice, true);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{1, 2, 3, 9}));
}

TEST_F(SourceMapSliceTest, ABestVotedSecondaryIsSkippedAndUsesUpTheLimit) {
    SourceKeyframe* p = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* s = addKeyframeAt(2, Vec3F(0.1f, 0, 0), false);
    SourceKeyframe* other = addKeyframeAt(3, Vec3F(1, 0, 0));
    group(p, s);
    SLAM::MapPointIdVector seen;
    for (int i = 0; i < 6; ++i) {
        SourceMapPoint* point = addPoint(Vec3F(0.1f * float(i), 0, 7));
        observe(point, s);
        if (i < 4) observe(point, other);
        if (i < 2) observe(point, p);
        seen.push_back(point->getId());
    }
    map->getMapVoter()->update(map);
    // Two primaries voted: the limit of 2 entries goes to the secondary (6
    // votes, skipped) and the other keyframe (4); the primary (2) is not reached.
    VkTest::LogCapture capture;
    maker.makeFromPoints(map, seen, 10, 0.0f, slice, false);
    EXPECT_EQ(keyframesOf(slice), (std::vector<uint16_t>{3}));
    EXPECT_EQ(capture.countStartingWith("AR INFO: SourceMapSliceMaker::makeFromPoints(): executed in "), 1);
    // Keyframe 3 sees the points with i = 0 to 3, hence 4 points in the slice; the last two are
    // seen by the skipped secondary alone.
    EXPECT_EQ(capture.count("ms - Slice has 1 keyframes (master is 3) + 4 points (Map has 3 keyframes + 6 points)"), 1);
}

TEST_F(SourceMapSliceTest, MergeListsEachKeyframeAndPointOnce) {
    SourceKeyframe* a = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceKeyframe* b = addKeyframeAt(2, Vec3F(1, 0, 0));
    SourceKeyframe* c = addKeyframeAt(3, Vec3F(2, 0, 0));
    share(15, {a, b});
    share(15, {b, c});
    SourceMapSlice other;
    maker.makeFromKeyframeNeighbours(map, a->getId(), 0, 5, 1, 0.0f, false, slice);
    // Both slices hold keyframe 2 and all 30 points, since 2 sees the 15 shared with 1 and the 15
    // shared with 3. The merge thus meets one double keyframe and nothing but double points.
    maker.makeFromKeyframeNeighbours(map, c->getId(), 0, 5, 1, 0.0f, false, other);
    slice.merge(other);
    std::vector<uint16_t> keyframes = keyframesOf(slice);
    std::sort(keyframes.begin(), keyframes.end());
    EXPECT_EQ(keyframes, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(pointsOf(slice).size(), 30u);
    for (uint32_t i = 0; i < slice.getKeyframeIds().size(); ++i) EXPECT_TRUE(slice.getKeyframeIds()[i].isSlotValid());
}
