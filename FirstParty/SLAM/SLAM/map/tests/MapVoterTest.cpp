/*
 * Drives a voter that turns a list of map point ids into votes per keyframe and finds the keyframe
 * closest to a given pose. A test fills the fixture's map with keyframes, points and observations,
 * hands it to the voter with update(), and then queries. After a change to the map the tests call
 * update() again before they query, which is the order the expected numbers rest on. The last test
 * runs queries on several threads during updates.
 */
#include "SLAM/map/MapVoter.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/SourceMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using AR::Math::Vec3F;
using SLAM::MapPointIdVector;
using SLAM::MapVoter;
using SLAM::SourceKeyframe;
using SLAM::SourceMapPoint;
using SlamMapTest::pointUid;

namespace {

class MapVoterTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    MapVoter& voter() { return *map->getMapVoter(); }

    // Votes per keyframe unique id (empty slots left out).
    std::vector<std::pair<uint16_t, uint16_t> > votesFor(const MapPointIdVector& ids) {
        MapVoter::KeyframeCounts counts;
        voter().vote(ids, counts);
        std::vector<std::pair<uint16_t, uint16_t> > out;
        // The result order is kept, so the first pair is the keyframe with the most votes.
        for (uint32_t i = 0; i < counts.size(); ++i) {
            if (counts[i].keyframeId != 0xFFFF) out.push_back(std::make_pair(counts[i].keyframeId, counts[i].votes));
        }
        return out;
    }

    // Order and repeats are kept: ids({a, b, a}) holds three entries, and a point listed twice
    // votes twice.
    static MapPointIdVector ids(std::initializer_list<const SourceMapPoint*> points) {
        MapPointIdVector out;
        for (const SourceMapPoint* p : points) out.push_back(pointUid(p->getId().uniqueId.get()));
        return out;
    }
};

}  // namespace

TEST_F(MapVoterTest, VotesCountInlierObservationsMostFirst) {
    std::vector<SourceKeyframe*> keyframes;
    for (uint16_t uid = 0; uid < 6; ++uid) keyframes.push_back(addKeyframeAt(uid, Vec3F(uid, 0, 0)));
    SourceMapPoint* a = addPoint(Vec3F(0, 0, 5));
    SourceMapPoint* b = addPoint(Vec3F(1, 0, 5));
    observe(a, keyframes[2]);
    observe(a, keyframes[5], false);
    observe(b, keyframes[5]);
    observe(b, keyframes[3]);
    voter().update(map);

    // Trace: a adds 2 votes to keyframe 2, b adds 1 each to keyframes 5 and 3, four votes in all.
    // Keyframes without votes are listed too, hence six entries.
    const std::vector<std::pair<uint16_t, uint16_t> > votes = votesFor(ids({a, b, a}));
    ASSERT_EQ(votes.size(), 6u);
    // a twice to keyframe 2 (slot 2); its outlier in keyframe 5 votes nothing.
    EXPECT_EQ(votes[0], std::make_pair(uint16_t(2), uint16_t(2)));
    // Keyframes 3 and 5 tie with one vote, so the pair is sorted by id first and the test does not
    // depend on how ties are ordered.
    std::vector<std::pair<uint16_t, uint16_t> > rest(votes.begin() + 1, votes.begin() + 3);
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::pair<uint16_t, uint16_t> >{{3, 1}, {5, 1}}));
    for (uint32_t i = 3; i < votes.size(); ++i) EXPECT_EQ(votes[i].second, 0);

    MapVoter::KeyframeCounts counts;
    MapPointIdVector unknown;
    // No point has id 999. The vote still lists the six keyframes with zero votes, here in slot
    // order, so index 5 is keyframe 5 with its two observations, one of them an inlier.
    unknown.push_back(pointUid(999));
    voter().vote(unknown, counts);
    ASSERT_EQ(counts.size(), 6u);
    for (uint32_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i].votes, 0);
    EXPECT_EQ(counts[0].keyframeId, 0);
    EXPECT_EQ(counts[5].numObservations, 2);
    EXPECT_EQ(counts[5].numInlierObservations, 1);
}

TEST_F(MapVoterTest, UpdatesReuseTheRecordsOfTheUpdateBefore) {
    SourceKeyframe* k = addKeyframeAt(1, Vec3F(0, 0, 0));
    for (int i = 0; i < 3; ++i) observe(addPoint(Vec3F(float(i), 0, 5)), k);
    // The map stays the same over three updates, yet the same three points are counted as updated,
    // then reused, then unchanged. Observations are counted as updated in the first pass alone.
    const char* const lines[] = {"0 unchangedPts, 0 reusedPts, 3 updatedPts, 3 updatedObs, 0 erasedPts",
                                 "0 unchangedPts, 3 reusedPts, 0 updatedPts, 0 updatedObs, 0 erasedPts",
                                 "3 unchangedPts, 0 reusedPts, 0 updatedPts, 0 updatedObs, 0 erasedPts"};
    for (const char* line : lines) {
        // A new capture per pass keeps the lines of earlier passes out of the count.
        VkTest::LogCapture capture;
        voter().update(map);
        EXPECT_EQ(capture.count(line), 1) << line;
        EXPECT_EQ(capture.count("(Map has 1 keyframes, 3 points, 3 observations)"), 1);
    }
}

TEST_F(MapVoterTest, ARemovedPointIsErasedAndNoLongerVotes) {
    SourceKeyframe* k = addKeyframeAt(1, Vec3F(0, 0, 0));
    SourceMapPoint* point = addPoint(Vec3F(0, 0, 5));
    observe(point, k);
    const MapPointIdVector theirs = ids({point});
    voter().update(map);
    EXPECT_EQ(votesFor(theirs)[0].second, 1);
    map->removeMapPoint(point->getId());
    // This update is not captured; the erased point is looked for in the report of the update
    // after it.
    voter().update(map);
    {
        VkTest::LogCapture capture;
        voter().update(map);
        EXPECT_EQ(capture.count("1 erasedPts"), 1);
    }
    // The keyframe is still in the map, so entry 0 exists and has lost its vote. After clear()
    // there are no entries at all.
    EXPECT_EQ(votesFor(theirs)[0].second, 0);
    voter().clear();
    MapVoter::KeyframeCounts counts;
    voter().vote(theirs, counts);
    EXPECT_EQ(counts.size(), 0u);
}

TEST_F(MapVoterTest, ClosestKeyframeByPoseWithinDepthAndAngle) {
    SourceKeyframe* k1 = addKeyframeAt(1, Vec3F(-1, 0, 0));
    SourceKeyframe* k2 = addKeyframeAt(2, Vec3F(1, 0, 0));
    SourceKeyframe* k3 = addKeyframeAt(3, Vec3F(0, 0, 0.5f));
    // A depth of 3 is above the distances from the origin: 1 for k1 and k2, 0.5 for k3.
    for (SourceKeyframe* k : {k1, k2, k3}) k->setMeanDepth(3.0f);
    // k3 looks sideways.
    k3->setPose(SlamMapTest::cameraLookingAt(Vec3F(0, 0, 0.5f), Vec3F(5, 0, 0.5f)));
    voter().update(map);

    // A camera at the origin looking along +z: k1 and k2 are equally far.
    const SLAM::Pose cameraToWorld;
    // k3 looks along +x, 90 degrees off, and fails the limit of 30. k1 and k2 tie at distance 1,
    // and k1 in the lower slot wins.
    const SLAM::KeyframeId best = voter().getPoseBasedClosestKeyframe(cameraToWorld, 30.0f);
    EXPECT_EQ(best.uniqueId.get(), 1);
    EXPECT_EQ(best.slot.get(), 0);
    EXPECT_FALSE(voter().getPoseBasedClosestKeyframe(cameraToWorld, 0.0f).isUniqueIdValid());
    // Wide enough for the sideways camera, which is nearest.
    EXPECT_EQ(voter().getPoseBasedClosestKeyframe(cameraToWorld, 100.0f).uniqueId.get(), 3);
    // Beyond the mean depth: none.
    for (SourceKeyframe* k : {k1, k2, k3}) k->setMeanDepth(-1.0f);
    voter().update(map);
    EXPECT_FALSE(voter().getPoseBasedClosestKeyframe(cameraToWorld, 100.0f).isSlotValid());
}

TEST_F(MapVoterTest, VotesFromSeveralThreadsWhileTheMapperUpdates) {
    std::vector<SourceKeyframe*> keyframes;
    for (uint16_t uid = 0; uid < 8; ++uid) keyframes.push_back(addKeyframeAt(uid, Vec3F(uid, 0, 0)));
    MapPointIdVector all;
    for (int i = 0; i < 200; ++i) {
        SourceMapPoint* p = addPoint(Vec3F(float(i % 7), 1, 6));
        observe(p, keyframes[i % 8]);
        all.push_back(p->getId());
    }
    // Must come before the readers start, or their first votes could find no keyframes and total
    // 0.
    voter().update(map);
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    std::atomic<bool> wrong(false);
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&]() {
            MapVoter::KeyframeCounts counts;
            for (int i = 0; i < 200; ++i) {
                // Each of the 200 points has one inlier observation, so a vote totals 200 however
                // it interleaves with the updates.
                voter().vote(all, counts);
                uint32_t total = 0;
                for (uint32_t c = 0; c < counts.size(); ++c) total += counts[c].votes;
                // The flag is set and never reset, so one bad total among the 600 votes is enough
                // to fail the check made after the joins.
                if (total != 200) wrong = true;
            }
        });
    }
    for (int i = 0; i < 50; ++i) voter().update(map);
    // The threads use locals of this test by reference and must end before those go out of scope.
    for (std::thread& t : readers) t.join();
    EXPECT_FALSE(wrong);
    EXPECT_GE(voter().getLastVoteMilliseconds(), 0.0f);
}
