/*
 * Builds a source map with the fixture's helpers, copies it with MapCopier::copyAll into the Map
 * member "copy", then queries the copy by unique id. Every test but the first fills the source
 * before the copy, because only what exists when copyAll runs is expected in the result. The tests
 * pin down lookup misses, the initialization modes, the packed point word, stereo pairs and
 * keyframe groups, and the growth of the point index. GoogleTest builds a new fixture for each
 * test, so no map state passes from one to the next.
 */
#include "SLAM/trackermap/Map.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/map/SourceMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using AR::Math::Vec3F;
using SLAM::KeyframeId;
using SLAM::Map;
using SLAM::MapPointId;
using SLAM::SourceKeyframe;
using SLAM::SourceMapPoint;

namespace {

class TrackerMapTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    // config belongs to the SourceMapFixture base, which is constructed before the members, so the
    // copier can take it here.
    TrackerMapTest() : quiet(AR::Common::Logger::LEVEL_WARNING), copier(config, nullptr) {}

    // Unwraps the ids into plain integers so that one EXPECT_EQ checks contents, order and length
    // together.
    std::vector<uint16_t> ids(const Map::StereoUniqueIdVector& v) {
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < v.size(); ++i) out.push_back(v[i].get());
        return out;
    }

    VkTest::LogCapture quiet;
    SLAM::MapCopier copier;
    Map copy;
};

}  // namespace

TEST_F(TrackerMapTest, AnEmptyMapFindsNothing) {
    for (unsigned int mode : {1u, 2u, 3u}) EXPECT_FALSE(copy.isInitialized(mode));
    EXPECT_EQ(copy.getMapPoint(MapPointId::UniqueId(1)), nullptr);
    EXPECT_EQ(copy.getKeyframe(KeyframeId::UniqueId(1)), nullptr);
    // This 0 is a miss, not the first slot: an absent id yields the size of the point vector,
    // which is 0 here.
    EXPECT_EQ(copy.getMapPointIndex(MapPointId::UniqueId(1)), 0u);
    EXPECT_EQ(copy.getMapScaleFactor(), 1.0f);
    // The starting bucket count; TheIndexGrowsWithTheNumberOfPoints goes beyond it.
    EXPECT_EQ(copy.getMapPointIndexBucketCount(), 1024u);
    EXPECT_GE(copy.getMapPoints().capacity(), 1024u);
    EXPECT_GE(copy.getAnchors().capacity(), 100u);
    EXPECT_EQ(copy.getKeyframeSetStats().coverageKeyframeId, KeyframeId::INVALID_UNIQUEID);
}

TEST_F(TrackerMapTest, KeyframesWithoutPointsInitialiseOnlyTheKeyframeModes) {
    addKeyframeAt(1, Vec3F(0, 0, 0));
    copier.copyAll(*map, copy, "test");
    // Mode 1 stays false because the slice holds no points; modes 2 and 3 are satisfied by the
    // keyframe alone.
    EXPECT_FALSE(copy.isInitialized(1));
    EXPECT_TRUE(copy.isInitialized(2));
    EXPECT_TRUE(copy.isInitialized(3));
    EXPECT_EQ(copy.getObservationPool().size(), 0u);
    // clear() must drop both the initialized state and the id lookup, or a stale keyframe could
    // still be found.
    copy.clear();
    EXPECT_FALSE(copy.isInitialized(2));
    EXPECT_EQ(copy.getKeyframe(KeyframeId::UniqueId(1)), nullptr);
}

TEST_F(TrackerMapTest, CreationFrameAndBundleAdjustedCountShareOneWord) {
    SourceKeyframe* k = addKeyframeAt(1, Vec3F(0, 0, 0));
    // The frame index has 24 bits, up to 16777215, and the count has 8, up to 255. 1000000 and 7
    // both fit, so each must come back unchanged and without spilling into the other.
    SourceMapPoint* point = addPoint(Vec3F(0, 0, 5), 1000000);
    point->setNumBundleAdjustedObservations(7);
    observe(point, k);
    SourceMapPoint* hidden = addPoint(Vec3F(1, 0, 5));
    observe(hidden, k, false);
    copier.copyAll(*map, copy, "test");
    const SLAM::MapPoint* copied = copy.getMapPoint(point->getId().uniqueId);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->getCreationFrameIndex(), 1000000u);
    EXPECT_EQ(copied->getNumBundleAdjustedObservations(), 7u);
    EXPECT_EQ(copied->getNumObservations(), 1u);
    // For an unknown id the index getters return the container's size, one past the last element,
    // so a caller has to compare with size() before indexing.
    EXPECT_EQ(copy.getMapPointIndex(MapPointId::UniqueId(999)), copy.getMapPoints().size());
    EXPECT_EQ(copy.getKeyframeIndex(KeyframeId::UniqueId(9)), copy.getKeyframes().size());
    // An outlier observation brings no point into the slice.
    EXPECT_EQ(copy.getMapPoint(hidden->getId().uniqueId), nullptr);

    // A default point: all 24 frame bits set.
    EXPECT_EQ(SLAM::MapPoint().getCreationFrameIndex(), 16777215u);
    EXPECT_EQ(SLAM::MapPoint().getNumBundleAdjustedObservations(), 0u);
}

TEST_F(TrackerMapTest, OutOfRangeCountsAreReportedAndKeptInTheirBits) {
    SourceKeyframe* k = addKeyframeAt(1, Vec3F(0, 0, 0));
    // 16777216 is 2^24, one more than the frame bits can hold. Masking 16777221 with 16777215
    // leaves 5, the value expected below.
    SourceMapPoint* point = addPoint(Vec3F(0, 0, 5), 16777216 + 5);
    point->setNumBundleAdjustedObservations(300);
    observe(point, k);
    // Has to exist before copyAll so that the two range assertions are counted; the copy still
    // runs to its end after them.
    VkTest::LogCapture capture;
    copier.copyAll(*map, copy, "test");
    EXPECT_EQ(capture.asserts("mapPoint.getCreationFrameIndex()<=CREATION_FRAME_MASK"), 1);
    EXPECT_EQ(capture.asserts("mapPoint.getNumBundleAdjustedObservations()<=255"), 1);
    const SLAM::MapPoint* copied = copy.getMapPoint(point->getId().uniqueId);
    EXPECT_EQ(copied->getCreationFrameIndex(), 5u);
    // The count saturates where the frame index wraps: masking 300 to 8 bits would have given 44,
    // not 255.
    EXPECT_EQ(copied->getNumBundleAdjustedObservations(), 255u);
}

TEST_F(TrackerMapTest, PairQueryAndKeyframeGroups) {
    SourceKeyframe* p = addKeyframeAt(10, Vec3F(0, 0, 0));
    SourceKeyframe* s = addKeyframeAt(11, Vec3F(0.1f, 0, 0), false);
    SourceKeyframe* lone = addKeyframeAt(12, Vec3F(1, 0, 0));
    group(p, s);
    p->setKeyframeGroupId(0);
    s->setKeyframeGroupId(1);
    lone->setKeyframeGroupId(0);
    copier.copyAll(*map, copy, "test");
    // Asking by either member gives the same list in the same order, 11 before 10, so the order
    // does not depend on which id was asked for.
    EXPECT_EQ(ids(copy.getStereoPairKeyframeIds(KeyframeId::UniqueId(10))), (std::vector<uint16_t>{11, 10}));
    EXPECT_EQ(ids(copy.getStereoPairKeyframeIds(KeyframeId::UniqueId(11))), (std::vector<uint16_t>{11, 10}));
    // A keyframe without a partner is returned alone, while an id that is not in the map gives an
    // empty list.
    EXPECT_EQ(ids(copy.getStereoPairKeyframeIds(KeyframeId::UniqueId(12))), (std::vector<uint16_t>{12}));
    EXPECT_TRUE(ids(copy.getStereoPairKeyframeIds(KeyframeId::UniqueId(40))).empty());

    // Group ids were set to 0, 1 and 0 on keyframes 10, 11 and 12, so group 0 selects 10 and 12 in
    // the order they were added. Stereo pairing plays no part: 11 is the partner of 10 but is left
    // out.
    const Map::KeyframePointerVector zero = copy.getKeyframesByGroup(0);
    ASSERT_EQ(zero.size(), 2u);
    EXPECT_EQ(zero[0]->getUniqueId().get(), 10);
    EXPECT_EQ(zero[1]->getUniqueId().get(), 12);
    EXPECT_EQ(copy.getKeyframesByGroup(5).size(), 0u);
}

TEST_F(TrackerMapTest, TheIndexGrowsWithTheNumberOfPoints) {
    SourceKeyframe* k = addKeyframeAt(1, Vec3F(0, 0, 0));
    std::vector<uint32_t> pointIds;
    for (int i = 0; i < 1500; ++i) {
        // Each point needs an inlier observation, since the slice takes in points through these.
        SourceMapPoint* p = addPoint(Vec3F(0.001f * float(i), 0.5f, 5));
        observe(p, k);
        pointIds.push_back(p->getId().uniqueId.get());
    }
    copier.copyAll(*map, copy, "test");
    // 1500 points exceed the initial 1024 buckets, and the next doubling is 2048.
    EXPECT_EQ(copy.getMapPointIndexBucketCount(), 2048u);
    ASSERT_EQ(copy.getMapPoints().size(), 1500u);
    for (uint32_t i = 0; i < pointIds.size(); ++i) {
        // Positions follow the order of creation, and every id must still resolve after the index
        // has grown.
        EXPECT_EQ(copy.getMapPointIndex(MapPointId::UniqueId(pointIds[i])), i);
    }
}
