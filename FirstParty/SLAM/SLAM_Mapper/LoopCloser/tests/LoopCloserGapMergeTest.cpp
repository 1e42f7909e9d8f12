// Merging the gap pairs of a closed loop and fusing near-duplicate points.
#include "MapOptimizerScene.h"

#include "SLAM/Mapper/LoopCloser/LoopCloser.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MapOptimizerTest;
using SLAM::Mapper::LoopCloser;

namespace {

// Keyframes at the world origin looking along z: (0, 0, 5) is seen at the
// principal point (320, 240), 100 px per world unit at that depth.
class GapScene : public Scene {
public:
    // Ids run from 0 to 4 in order, so k[i] is keyframe i; the log texts expected below rely on
    // that. The closer shares the scene's config.
    GapScene() : closer(config) {
        for (int i = 0; i < 5; ++i) k.push_back(addKeyframe(uint16_t(i)));
    }

    // Records the sighting on both sides, in the point and in the keyframe, as the integrity check
    // expects. The plane position undoes the camera: u = 370 gives (370 - 320) / 500 = 0.1. The
    // last value, 0.2, is the inverse depth of a point at z = 5.
    SLAM::ObservationId observe(SLAM::SourceMapPoint* p, int kf, float u, float v) {
        const SLAM::ObservationId obs = p->addObservation(
            k[size_t(kf)], AR::Math::Vec2F(u, v), AR::Math::Vec2F((u - 320.0f) / 500.0f, (v - 240.0f) / 500.0f), 0.2f);
        // The keyframe gets its half only if the point accepted the observation, so neither side
        // refers to something the other lacks.
        if (obs.isUniqueIdValid())
            k[size_t(kf)]->addObservation(SLAM::SourceKeyframe::Observation(p->getId(), obs, true));
        return obs;
    }
    // The order matters: a is the point met again (object), b the reference side's copy
    // (observation). The plain merge keeps a and removes b.
    void pairUp(SLAM::SourceMapPoint* a, SLAM::SourceMapPoint* b) {
        AR::CV::Correspondence<unsigned int, unsigned int, float> c;
        c.object = a->getId().uniqueId.get();
        c.observation = b->getId().uniqueId.get();
        c.metadata = 1.0f;
        closer.getReportForUpdate().inliers.push_back(c);
    }
    bool exists(const SLAM::MapPointId& id) const { return map->getMapPointSet().getMapPoint(id) != nullptr; }
    // A pair whose partner a sits at (x, 0, 5), seen in keyframe 0, and whose
    // point b lies `offset` behind it, seen where a projects in keyframe 1.
    void offsetPair(float x, float offset) {
        SLAM::SourceMapPoint* a = addPoint(vec(x, 0.0f, 5.0f));
        SLAM::SourceMapPoint* b = addPoint(vec(x, 0.0f, 5.0f + offset));
        observe(a, 0, 320.0f + 100.0f * x, 240.0f);
        // Because b is seen exactly where a projects, the pixel error is zero and the pair merges
        // however large the offset is. For x = 0.5 both sightings are at u = 370.
        observe(b, 1, 320.0f + 100.0f * x, 240.0f);
        pairUp(a, b);
    }

    LoopCloser closer;
    std::vector<SLAM::SourceKeyframe*> k;
};

}  // namespace

// Point a projects to (320, 240) in every keyframe, so b's sightings are 9.9 and 10 px away. The
// first moves over to a; the second is refused and also disappears from keyframe 2.
TEST(LoopCloserGapMerge, AgreementIsStrictlyBelowTenPixels) {
    GapScene s;
    SLAM::SourceMapPoint* a = s.addPoint(vec(0, 0, 5));
    SLAM::SourceMapPoint* b = s.addPoint(vec(0, 0, 5.1f));
    s.observe(a, 0, 320, 240);
    s.observe(b, 1, 329.9f, 240);
    s.observe(b, 2, 330.0f, 240);
    s.pairUp(a, b);
    // Copied now, because the merge deletes b and the pointer must not be used afterwards.
    const SLAM::MapPointId bId = b->getId();
    VkTest::LogCapture log;
    s.closer.mergeGapMapPoints(*s.map);

    EXPECT_FALSE(s.exists(bId));
    ASSERT_NE(a->getObservationForKeyframe(s.k[1]->getId()), nullptr);
    EXPECT_EQ(a->getObservationForKeyframe(s.k[1]->getId())->posPix, AR::Math::Vec2F(329.9f, 240));
    EXPECT_EQ(a->getObservationForKeyframe(s.k[2]->getId()), nullptr);
    EXPECT_EQ(s.k[2]->getObservations().size(), 0u);
    uint32_t index = 0;
    EXPECT_TRUE(s.k[1]->findObservation(a->getId(), index));
    EXPECT_EQ(log.count("Loop closer:: observation error length in pixels: 9.9000, keyframe Id in ref set: 1"), 1);
    EXPECT_EQ(log.count("Loop closer:: observation error length in pixels: 10.0000, keyframe Id in ref set: 2"), 1);
    // The expected text stops before the duration, which differs from run to run.
    EXPECT_EQ(log.count("LoopCloser::mergeGapMapPoints(): Merged 1 points out of 1. Added 1 observations out of 2 "
                        "(0 same keyframes + 0 missing keyframes + 1 too inaccurate) - done in "),
              1);
    EXPECT_NEAR(s.closer.getGapOffsetMedian(), 0.1f, 1e-6f);
    EXPECT_TRUE(s.map->checkIntegrity());
}

// The offsets are sorted first, and an even count takes the upper of the two middle values: of
// 0.1, 0.2, 0.3, 0.4 it is index 4 / 2 = 2, so 0.3. Both merge forms must agree.
TEST(LoopCloserGapMerge, MedianOfTheMergedOffsets) {
    struct Case {
        std::vector<float> offsets;
        float median;
    };
    const Case cases[] = {{{0.1f, 0.3f, 0.2f}, 0.2f}, {{0.1f, 0.2f, 0.3f, 0.4f}, 0.3f}, {{0.4f}, 0.4f}};
    for (bool triple : {false, true}) {
        for (const Case& c : cases) {
            GapScene s;
            // Pairs stand 0.5 apart, which puts the fourth at u = 470, still inside the image and
            // well away from its neighbours.
            for (size_t i = 0; i < c.offsets.size(); ++i) s.offsetPair(0.5f * float(i), c.offsets[i]);
            if (triple)
                s.closer.mergeGapMapPoints3x(*s.map);
            else
                s.closer.mergeGapMapPoints(*s.map);
            EXPECT_NEAR(s.closer.getGapOffsetMedian(), c.median, 1e-5f) << c.offsets.size() << " " << triple;
        }
    }
}

// Both points are seen in keyframe 0 alone, so b has nothing to give to a and the pair does not
// count as merged. The two forms then differ: the plain one leaves b in the map, the triple one
// removes it.
TEST(LoopCloserGapMerge, OnlySharedKeyframesKeepsOrRemovesTheReferencePoint) {
    for (bool triple : {false, true}) {
        GapScene s;
        SLAM::SourceMapPoint* a = s.addPoint(vec(0, 0, 5));
        SLAM::SourceMapPoint* b = s.addPoint(vec(0, 0, 5));
        s.observe(a, 0, 320, 240);
        s.observe(b, 0, 321, 240);
        s.pairUp(a, b);
        const SLAM::MapPointId bId = b->getId();
        VkTest::LogCapture log;
        triple ? s.closer.mergeGapMapPoints3x(*s.map) : s.closer.mergeGapMapPoints(*s.map);
        EXPECT_EQ(s.exists(bId), !triple);
        EXPECT_EQ(a->getNumObservations(), 1u);
        EXPECT_EQ(log.count("Merged 0 points out of 1. Added 0 observations out of 1 (1 same keyframes + 0 missing "
                            "keyframes + 0 too inaccurate)"),
                  1);
    }
}

// Here b survives instead of a. It moves to a's position, keeps its sightings in keyframes 1 and
// 2, loses the one in keyframe 3 and takes over a's from keyframe 0, which makes three.
TEST(LoopCloserGapMerge, TripleFormKeepsThePrunedReferencePointAtItsPartner) {
    GapScene s;
    s.closer.setUseTripleGapMerge(true);
    SLAM::SourceMapPoint* a = s.addPoint(vec(0, 0, 5));
    SLAM::SourceMapPoint* b = s.addPoint(vec(0.2f, 0, 5));
    s.observe(a, 0, 320, 240);
    s.observe(a, 1, 322, 241);
    s.observe(b, 1, 340, 240);  // both observe keyframe 1: b's own stays
    s.observe(b, 2, 321, 240);  // agrees
    s.observe(b, 3, 370, 240);  // 50 px off: pruned
    const uint32_t revision = b->getPointRevision();
    s.pairUp(a, b);
    VkTest::LogCapture log;
    s.closer.mergeGapMapPoints3x(*s.map);

    EXPECT_EQ(b->getPosition(), a->getPosition());
    // Exactly one step: the change of position counts once.
    EXPECT_EQ(b->getPointRevision(), revision + 1);
    EXPECT_EQ(b->getNumObservations(), 3u);
    EXPECT_EQ(b->getObservationForKeyframe(s.k[1]->getId())->posPix, AR::Math::Vec2F(340, 240));
    EXPECT_EQ(b->getObservationForKeyframe(s.k[2]->getId())->posPix, AR::Math::Vec2F(321, 240));
    ASSERT_NE(b->getObservationForKeyframe(s.k[0]->getId()), nullptr);
    EXPECT_EQ(b->getObservationForKeyframe(s.k[0]->getId())->posPix, AR::Math::Vec2F(320, 240));
    EXPECT_EQ(b->getObservationForKeyframe(s.k[3]->getId()), nullptr);
    EXPECT_EQ(s.k[3]->getObservations().size(), 0u);
    uint32_t index = 0;
    EXPECT_TRUE(s.k[0]->findObservation(b->getId(), index));
    // Point a keeps its own two sightings; the one for keyframe 0 was copied, not moved.
    EXPECT_EQ(a->getNumObservations(), 2u);
    // The counts concern b's three sightings only: keyframe 1 is shared, 2 is added, 3 is too far
    // off. The sighting b received from a is not among them.
    EXPECT_EQ(log.count("Merged 1 points out of 1. Added 1 observations out of 3 (1 same keyframes + 0 missing "
                        "keyframes + 1 too inaccurate)"),
              1);
    EXPECT_TRUE(s.map->checkIntegrity());
}

// The first merge sets the median to 0.25. The report still lists the pair afterwards, but b is
// gone, so there are no offsets to take a median of; both forms must leave the value alone.
TEST(LoopCloserGapMerge, NoMergedPairKeepsTheMedianWithoutAssertion) {
    GapScene s;
    s.offsetPair(0.0f, 0.25f);
    s.closer.mergeGapMapPoints(*s.map);
    ASSERT_NEAR(s.closer.getGapOffsetMedian(), 0.25f, 1e-6f);
    for (bool triple : {false, true}) {
        // The pair's points are gone now: nothing merges.
        VkTest::LogCapture log;
        triple ? s.closer.mergeGapMapPoints3x(*s.map) : s.closer.mergeGapMapPoints(*s.map);
        EXPECT_EQ(log.allAsserts(), 0);
        EXPECT_EQ(log.count("Merged 0 points out of 1."), 1);
        EXPECT_NEAR(s.closer.getGapOffsetMedian(), 0.25f, 1e-6f);
    }
}

// The median of 0.2 from the first merge sets the scale: the limits 0.1 and 0.4 noted below are
// half and twice that value. Between them, a pair is fused only if one keyframe sees both points
// at nearly the same pixel.
TEST(LoopCloserGapMerge, AdditionalPointsFuseByDistanceOrSharedObservation) {
    GapScene s;
    s.offsetPair(0.0f, 0.2f);
    s.closer.mergeGapMapPoints(*s.map);
    ASSERT_NEAR(s.closer.getGapOffsetMedian(), 0.2f, 1e-6f);

    SLAM::SourceMapPoint* near1 = s.addPoint(vec(1, 1, 1));
    SLAM::SourceMapPoint* near2 = s.addPoint(vec(1.05f, 1, 1));  // below 0.1: fused
    SLAM::SourceMapPoint* seen1 = s.addPoint(vec(3, 3, 3));
    SLAM::SourceMapPoint* seen2 = s.addPoint(vec(3.2f, 3, 3));   // 0.2 with a shared sighting: fused
    SLAM::SourceMapPoint* apart1 = s.addPoint(vec(5, 5, 5));
    SLAM::SourceMapPoint* apart2 = s.addPoint(vec(5.2f, 5, 5));  // 0.2, sightings 5 px apart: kept
    SLAM::SourceMapPoint* far1 = s.addPoint(vec(7, 7, 7));
    SLAM::SourceMapPoint* far2 = s.addPoint(vec(7.5f, 7, 7));    // beyond 0.4: kept
    s.observe(near1, 2, 100, 100);
    // In another keyframe than near1, so only the distance of 0.05 can fuse these two.
    s.observe(near2, 3, 100, 100);
    s.observe(seen1, 2, 200, 200);
    // One pixel from seen1 in the same keyframe, which is close enough; the 5 px between the apart
    // points are not.
    s.observe(seen2, 2, 201, 200);
    s.observe(seen2, 4, 50, 50);
    s.observe(apart1, 2, 300, 300);
    s.observe(apart2, 2, 305, 300);
    s.observe(far1, 2, 400, 400);
    // The same pixel as far1, yet 0.5 apart: a shared sighting does not help beyond the outer
    // limit.
    s.observe(far2, 2, 400, 400);
    // Ids are taken before fusing, since two of these points are deleted by it.
    const SLAM::MapPointId ids[] = {near1->getId(), near2->getId(), seen1->getId(), seen2->getId(),
                                    apart1->getId(), apart2->getId(), far1->getId(), far2->getId()};
    const bool kept[] = {true, false, true, false, true, true, true, true};

    VkTest::LogCapture log;
    s.closer.mergeAdditionalMapPoints(s.map);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(s.exists(ids[i]), kept[i]) << i;
    // Fusing by distance puts the survivor midway: (1 + 1.05) / 2 = 1.025.
    EXPECT_EQ(near1->getPosition(), vec(1.025f, 1, 1));
    // The survivor inherits the sighting in keyframe 4 that only seen2 had; in keyframe 2, where
    // both had one, it keeps its own.
    ASSERT_NE(seen1->getObservationForKeyframe(s.k[4]->getId()), nullptr);
    EXPECT_EQ(seen1->getObservationForKeyframe(s.k[2]->getId())->posPix, AR::Math::Vec2F(200, 200));
    EXPECT_EQ(log.count("LoopCloser::mergeAdditionalMapPoints(): Fused 1 points due to small 3D distance and 1 points "
                        "due to small observation distance in same keyframe"),
              1);
    EXPECT_EQ(log.allAsserts(), 0);
    EXPECT_TRUE(s.map->checkIntegrity());
}
