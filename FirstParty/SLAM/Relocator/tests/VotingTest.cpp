// Correspondence filtering and centre-point voting: grouping per target, the
// duplicate filter, the predicted segments of the reference point, the vote
// grid and the whole vote on synthetic targets.
#include "FeatureSetTestSupport.h"

#include "Relocator/CenterPointVoting.h"
#include "Relocator/RelocatorHelper.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using Relocator::FeatureCam;
using Relocator::FeatureCorrespondence;
using Relocator::FeatureCorrespondenceVector;
using Relocator::FeatureDB;
using Relocator::Keyframe;
using Relocator::RelocatorHelper;
using Relocator::Target;
using Relocator::TargetIdentifier;
typedef RelocatorHelper::TargetCorrespondencesMap TargetMap;
typedef RelocatorHelper::Voting Voting;

// A synthetic target: one keyframe at the map origin looking along +z
// (fx = fy = 500, centre (320, 240)), the reference point (0, 0, 5) seen at (320, 240).
class VotingTest : public testing::Test {
protected:
    // The single pyramid level gets its size but no pixel values, so no test on this fixture may
    // depend on image content.
    void SetUp() override {
        Relocator::ConfigDefault().set(fs.config);
        pyramid.setNumLevels(1);
        pyramid.level(0).allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
    }
    Relocator::FeatureSet& set() { return *fs.set; }

    // Gives the target keyframe 1 with 400 blank feature slots. dbFeature() fills the slots and
    // returns pointers into this vector, so it must not be resized afterwards and feature indices
    // have to stay below 400; the highest one used here is 301.
    Target* target(const TargetIdentifier& id) {
        Target* t = set().addTarget(id, "t");
        t->centroid = AR::Math::Vec3F(0.0f, 0.0f, 5.0f);
        Keyframe* k = new Keyframe();
        k->keyframeId = 1;
        k->camera = RelocatorTest::pinhole();
        k->features.resize(400);
        t->addKeyframe(1, k);
        return t;
    }
    // Database feature i of the target's keyframe for map point `point` at P.
    const FeatureDB* dbFeature(Target* t, uint32_t i, uint32_t point, const AR::Math::Vec3F& P, uint16_t orientation = 0,
                               float scale = 1.0f) {
        // Slot i is overwritten in place. A second call with the same i therefore also changes
        // what earlier correspondences to that slot see.
        FeatureDB& f = t->getKeyframe(1)->features[i];
        f.keyframeId = 1;
        f.featureIndex = uint16_t(i);
        // Slot and unique id together tie the feature to its target; grouping leaves out a
        // correspondence whose unique id matches no living target.
        f.targetSlot = t->id.slot;
        f.targetUniqueId = t->id.uniqueId;
        f.mapPointId = point;
        f.inlier = 1;
        f.orientation = orientation;
        f.scale = scale;
        // The position goes into the target's point store, where the fit test and the whole vote
        // have to find it. getLineSegments() is handed the position as an argument instead.
        t->points.setPos(point, P);
        return &f;
    }
    FeatureCam* camFeature(float x, float y, uint32_t id, uint16_t orientation = 0, float scale = 1.0f) {
        // Each feature is allocated on its own, so the raw pointers kept in correspondences stay
        // valid while the vector grows. They dangle once cams is cleared.
        cams.emplace_back(new FeatureCam());
        FeatureCam* c = cams.back().get();
        c->pos = AR::Math::Vec2F(x, y);
        c->id = id;
        c->orientation = orientation;
        c->scale = scale;
        return c;
    }
    static FeatureCorrespondence corr(const FeatureDB* db, const FeatureCam* cam, float distance = 0.1f) {
        FeatureCorrespondence c{};
        c.object = db;
        c.observation = cam;
        c.metadata.distance = distance;
        return c;
    }

    RelocatorTest::ConfiguredFeatureSet fs;
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    std::vector<std::unique_ptr<FeatureCam> > cams;
};

// ---- grouping and the duplicate filter ----

TEST_F(VotingTest, OneTargetGetsAllThirtyInOrder) {
    Target* t = target(TargetIdentifier(2, 0));
    FeatureCorrespondenceVector list;
    // The camera ids run 0 to 29 in list order, so the loop over ids below detects a lost, doubled
    // or reordered entry.
    for (uint32_t i = 0; i < 30; ++i)
        list.push_back(corr(dbFeature(t, i, i, AR::Math::Vec3F(1, 1, 5)), camFeature(0, 0, i)));
    TargetMap map;
    ASSERT_TRUE(RelocatorHelper::splitCorrespondencesPerTarget(&set(), list, map));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, TargetIdentifier(2, 0));
    ASSERT_EQ(map.begin()->second.size(), 30u);
    for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(map.begin()->second[i].observation->id, i);
    EXPECT_EQ(RelocatorHelper::countTotalNbCorrespondences(map), 30u);
    EXPECT_EQ(RelocatorHelper::countCandidateTargets(map), 1u);
}

TEST_F(VotingTest, SeveralTargetsAreKeyedByDataSetThenTarget) {
    // TargetIdentifier takes the target first and the data set second. Within data set 0, target
    // -1 sorts after target 7, as it does when the target is compared as an unsigned 16-bit number
    // (65535), and target 5 of data set 1 comes last.
    Target* a = target(TargetIdentifier(5, 1));
    Target* b = target(TargetIdentifier(7, 0));
    Target* c = target(TargetIdentifier(-1, 0));
    // By position in this list, a receives camera ids 0, 3 and 6, b receives 1, 4 and 5, and c
    // receives 2. Interleaving the targets shows that the order inside each group follows the
    // input list.
    Target* order[7] = {a, b, c, a, b, b, a};
    FeatureCorrespondenceVector list;
    for (uint32_t i = 0; i < 7; ++i)
        list.push_back(corr(dbFeature(order[i], i, i, AR::Math::Vec3F(1, 1, 5)), camFeature(0, 0, i)));
    // A correspondence whose target is gone is left out.
    FeatureDB orphan = *list[0].object;
    // The copy still carries the slot of target a, which is in use, so the slot alone would lead
    // to a live target. The unique id is what marks this correspondence as belonging to none.
    orphan.targetUniqueId = 99;
    list.push_back(corr(&orphan, camFeature(0, 0, 50)));
    TargetMap map;
    ASSERT_TRUE(RelocatorHelper::splitCorrespondencesPerTarget(&set(), list, map));
    ASSERT_EQ(map.size(), 3u);
    const TargetIdentifier keys[3] = {TargetIdentifier(7, 0), TargetIdentifier(-1, 0), TargetIdentifier(5, 1)};
    const std::vector<uint32_t> ids[3] = {{1, 4, 5}, {2}, {0, 3, 6}};
    int n = 0;
    for (const TargetMap::value_type& entry : map) {
        EXPECT_EQ(entry.first, keys[n]) << n;
        ASSERT_EQ(entry.second.size(), ids[n].size());
        for (size_t i = 0; i < ids[n].size(); ++i) EXPECT_EQ(entry.second[uint32_t(i)].observation->id, ids[n][i]);
        ++n;
    }
    VkTest::LogCapture log;
    // The map still holds three groups from the call above. With a null feature set the call
    // reports an assertion, carries on and leaves the map empty, so stale groups don't survive.
    RelocatorHelper::splitCorrespondencesPerTarget(nullptr, list, map);
    EXPECT_EQ(log.asserts("featureSet != NULL"), 1);
    EXPECT_EQ(map.size(), 0u);
}

TEST_F(VotingTest, TheDuplicateFilterKeepsTheNearestPerMapPointAndCameraFeature) {
    Target* t = target(TargetIdentifier(1, 0));
    const FeatureDB* p7 = dbFeature(t, 0, 7, AR::Math::Vec3F(1, 1, 5));
    const FeatureDB* p7b = dbFeature(t, 1, 7, AR::Math::Vec3F(1, 1, 5));
    const FeatureDB* p8 = dbFeature(t, 2, 8, AR::Math::Vec3F(1, 1, 5));
    FeatureCam* c3 = camFeature(0, 0, 3);
    FeatureCam* c4 = camFeature(0, 0, 4);
    FeatureCorrespondenceVector list, scratch;
    // p7 and p7b are different database features of the same map point 7, so they count as
    // duplicates when paired with the same camera feature c3, and the nearer one (0.05 against
    // 0.08) stays. The pairs (8, c3) and (7, c4) differ in one half of the key and both stay. The
    // result comes out ordered by map point, then camera feature: (7, 3), (7, 4), (8, 3).
    list.push_back(corr(p7, c3, 0.08f));
    list.push_back(corr(p8, c3, 0.09f));
    list.push_back(corr(p7b, c3, 0.05f));
    list.push_back(corr(p7, c4, 0.07f));
    ASSERT_TRUE(RelocatorHelper::filterDuplicates(list, scratch));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].object, p7b);
    EXPECT_EQ(list[0].metadata.distance, 0.05f);
    EXPECT_EQ(list[1].observation, c4);
    EXPECT_EQ(list[2].object, p8);
    FeatureCorrespondenceVector empty;
    EXPECT_FALSE(RelocatorHelper::filterDuplicates(empty, scratch));
    TargetMap map;
    EXPECT_FALSE(RelocatorHelper::filterDuplicatesAllTargets(map, scratch));
    // Indexing creates an entry with an empty list. A map that has entries but no correspondences
    // gives false, just like a map without entries.
    map[TargetIdentifier(1, 0)];
    EXPECT_FALSE(RelocatorHelper::filterDuplicatesAllTargets(map, scratch));
    map[TargetIdentifier(2, 0)] = list;
    // The list was filtered already and has nothing left to drop, yet the result is true: it
    // reports that correspondences remain, not that some were removed.
    EXPECT_TRUE(RelocatorHelper::filterDuplicatesAllTargets(map, scratch));
}

TEST_F(VotingTest, SmallTargetsAreRemovedWithAnInfoLine) {
    TargetMap map;
    FeatureCorrespondence c{};
    for (int i = 0; i < 3; ++i) map[TargetIdentifier(4, 9)].push_back(c);
    for (int i = 0; i < 5; ++i) map[TargetIdentifier(1, 2)].push_back(c);
    // An entry that is already empty falls under the minimum of 4 too, but produces no log line;
    // the single line counted below belongs to the target with three correspondences.
    map[TargetIdentifier(3, 3)];
    VkTest::LogCapture log;
    RelocatorHelper::removeTargetsWithTooLittleCorrespondences(map, 4);
    EXPECT_EQ(log.countEnding("Removing target DS9 Target4"), 1);
    EXPECT_EQ(log.count("Removing target"), 1);
    EXPECT_EQ(map[TargetIdentifier(4, 9)].size(), 0u);
    EXPECT_EQ(map[TargetIdentifier(1, 2)].size(), 5u);
    // Removing a target empties its list and keeps its key, so callers still find all three
    // entries.
    EXPECT_EQ(map.size(), 3u);
}

// ---- segments ----

TEST_F(VotingTest, SegmentsSpanTheFourScaleBins) {
    // With the fixture camera, P = (1, 0.6, 5) projects to u = 500 * 1 / 5 + 320 = 420 and v = 500
    // * 0.6 / 5 + 240 = 300. The camera feature has the same orientation and scale as the database
    // feature, so the offset (-100, -60) is applied to it unturned and multiplied by the scale
    // factors alone.
    Target* t = target(TargetIdentifier(1, 0));
    // P seen at (420, 300): the reference point lies (-100, -60) from it.
    const FeatureDB* db = dbFeature(t, 0, 3, AR::Math::Vec3F(1.0f, 0.6f, 5.0f));
    const FeatureCam* cam = camFeature(300, 200, 11);
    const FeatureCorrespondence c = corr(db, cam);
    const Keyframe& k = *t->getKeyframe(1);
    const RelocatorHelper::VotingLineVector lines =
        RelocatorHelper::getLineSegments(c, AR::Math::Vec3F(1.0f, 0.6f, 5.0f), t->centroid, k, k.camera, 4, -1);
    ASSERT_EQ(lines.size(), 4u);
    // The factors follow from splitting 0.5 to 2.0 into four equal bins with bounds 0.5, 0.875,
    // 1.25, 1.625 and 2.0, then widening each bin by ten percent at both ends. Bin 1 runs from
    // 0.875 * 0.9 = 0.7875 to 1.25 * 1.1 = 1.375. Neighbouring bins therefore overlap, and a scale
    // close to a bound is covered by both.
    const double factors[4][2] = {{0.45, 0.9625}, {0.7875, 1.375}, {1.125, 1.7875}, {1.4625, 2.2}};
    for (int b = 0; b < 4; ++b) {
        const RelocatorHelper::VotingLine& l = lines[uint32_t(b)];
        EXPECT_NEAR(l.nearX, 300 - 100 * factors[b][0], 1e-3) << b;
        EXPECT_NEAR(l.nearY, 200 - 60 * factors[b][0], 1e-3) << b;
        EXPECT_NEAR(l.farX, 300 - 100 * factors[b][1], 1e-3) << b;
        EXPECT_NEAR(l.farY, 200 - 60 * factors[b][1], 1e-3) << b;
        EXPECT_EQ(l.scaleIndex, b);
        EXPECT_EQ(l.camFeatureId, 11u);
        EXPECT_EQ(l.keyframeId, 1);
        EXPECT_EQ(l.featureIndex, 0);
        EXPECT_EQ(l.targetUniqueId, t->id.uniqueId);
    }
    // The last argument picks one bin, where -1 asked for all of them. The segment keeps its own
    // bin number 2 although it is the first in the result.
    const RelocatorHelper::VotingLineVector one =
        RelocatorHelper::getLineSegments(c, AR::Math::Vec3F(1.0f, 0.6f, 5.0f), t->centroid, k, k.camera, 4, 2);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].scaleIndex, 2);
    EXPECT_EQ(one[0].nearX, lines[2].nearX);

    VkTest::LogCapture log;
    // With four bins the valid indices are 0 to 3, so asking for bin 4 gives no segment and one
    // log line.
    EXPECT_EQ(RelocatorHelper::getLineSegments(c, AR::Math::Vec3F(1.0f, 0.6f, 5.0f), t->centroid, k, k.camera, 4, 4)
                  .size(),
              0u);
    EXPECT_EQ(log.countEnding("getLineSegment(): scale larger than numScales limit"), 1);
}

TEST_F(VotingTest, SegmentsTurnWithTheOrientationsAndScaleWithTheFeatureScales) {
    Target* t = target(TargetIdentifier(1, 0));
    const AR::Math::Vec3F P(1.0f, 0.6f, 5.0f);
    struct Case {
        uint16_t dbOrientation, camOrientation;
        float dbScale, camScale;
        double offsetX, offsetY;  // of the factor-1 point from the camera feature
    };
    // A quarter turn of the camera feature turns (-du, -dv) into (-dv, du).
    const Case cases[] = {{0, 0, 1.0f, 1.0f, -100, -60},   {0, 256, 1.0f, 1.0f, -60, 100},
                          {256, 256, 1.0f, 1.0f, -100, -60}, {0, 512, 1.0f, 1.0f, 100, 60},
                          {0, 0, 0.5f, 1.0f, -50, -30},      {0, 0, 1.0f, 0.5f, -200, -120}};
    for (const Case& cs : cases) {
        const FeatureDB* db = dbFeature(t, 0, 3, P, cs.dbOrientation, cs.dbScale);
        const FeatureCam* cam = camFeature(300, 200, 1, cs.camOrientation, cs.camScale);
        const Keyframe& k = *t->getKeyframe(1);
        // Bin 1 is the one whose range, 0.7875 to 1.375, contains factor 1, so its segment passes
        // through the exact predicted point.
        const RelocatorHelper::VotingLineVector lines =
            RelocatorHelper::getLineSegments(corr(db, cam), P, t->centroid, k, k.camera, 4, 1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NEAR(lines[0].nearX, 300 + 0.7875 * cs.offsetX, 1e-2) << cs.camOrientation << " " << cs.dbScale;
        EXPECT_NEAR(lines[0].nearY, 200 + 0.7875 * cs.offsetY, 1e-2) << cs.camOrientation << " " << cs.dbScale;
        EXPECT_NEAR(lines[0].farX, 300 + 1.375 * cs.offsetX, 1e-2);
        EXPECT_NEAR(lines[0].farY, 200 + 1.375 * cs.offsetY, 1e-2);
    }
}

TEST_F(VotingTest, OutliersAndReferencePointsWithinFivePixelsCastNothing) {
    Target* t = target(TargetIdentifier(1, 0));
    const Keyframe& k = *t->getKeyframe(1);
    const FeatureCam* cam = camFeature(300, 200, 1);
    // 4.9 px and 5.1 px from the reference point's pixel.
    const AR::Math::Vec3F nearP(4.9f / 100.0f, 0.0f, 5.0f), farP(5.1f / 100.0f, 0.0f, 5.0f);
    const FeatureDB* db = dbFeature(t, 0, 3, nearP);
    EXPECT_EQ(RelocatorHelper::getLineSegments(corr(db, cam), nearP, t->centroid, k, k.camera, 4, -1).size(), 0u);
    // The database feature is still stored at nearP. Four segments come back because the distance
    // is taken from the position passed in.
    EXPECT_EQ(RelocatorHelper::getLineSegments(corr(db, cam), farP, t->centroid, k, k.camera, 4, -1).size(), 4u);
    EXPECT_EQ(RelocatorHelper::getLineSegments(corr(db, cam), t->centroid, t->centroid, k, k.camera, 4, -1).size(),
              0u);
    // The correspondence points to this very feature, so clearing the flag here turns db into an
    // outlier without building it anew.
    t->getKeyframe(1)->features[0].inlier = 0;
    EXPECT_EQ(RelocatorHelper::getLineSegments(corr(db, cam), farP, t->centroid, k, k.camera, 4, -1).size(), 0u);
    // A reference point in the camera's plane projects nowhere.
    EXPECT_EQ(RelocatorHelper::getLineSegments(corr(dbFeature(t, 1, 4, farP), cam), farP, AR::Math::Vec3F(1, 1, 0), k,
                                               k.camera, 4, -1)
                  .size(),
              0u);
}

// ---- the grid ----

TEST(CenterPointVoting, SegmentsVoteOneCellPerColumnAndEachVoterOnce) {
    // Two targets share a 640 x 480 image divided into 16 columns and 12 rows, which makes cells
    // of 40 x 40 pixels, with 4 scale slices. Segment ends are passed to incLineSegment() as row,
    // column pairs in cell units, followed by slice, voter id and weight.
    Voting voting(2, 640, 480, 16, 12, 4);
    // From (2, 4) to (6, 8): slope 1, columns 4..7 at rows 2..5; column 8 not voted.
    voting.incLineSegment(0, 2, 4, 6, 8, 1, 7, 1.0f);
    const Voting::VotingMatrix& m = voting.mTargetVotes[0];
    for (int x = 4; x < 8; ++x) EXPECT_EQ(m.getScore(x - 2, x, 1), 1.0f) << x;
    EXPECT_EQ(m.getScore(6, 8, 1), 0.0f);
    // The same voter again changes nothing; another adds its weight.
    voting.incLineSegment(0, 6, 8, 2, 4, 1, 7, 1.0f);
    EXPECT_EQ(m.getScore(3, 5, 1), 1.0f);
    voting.incLineSegment(0, 6, 8, 2, 4, 1, 8, 0.5f);
    EXPECT_EQ(m.getScore(3, 5, 1), 1.5f);
    // Zero weight, one row or one column: no vote.
    voting.incLineSegment(0, 2, 4, 6, 8, 1, 9, 0.0f);
    // This segment stays in row 3 and the next one in column 3, and each uses a slice and a voter
    // of its own, so a vote from either would show up in the total.
    voting.incLineSegment(0, 3, 1, 3, 9, 2, 10, 1.0f);
    voting.incLineSegment(0, 1, 3, 9, 3, 3, 11, 1.0f);
    float total = 0;
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 16; ++c)
            for (int s = 0; s < 4; ++s) total += m.getScore(r, c, s);
    // Voter 7 leaves 1.0 in four cells and voter 8 leaves 0.5 in the same four: 4 + 2 = 6. Summing
    // the whole grid also catches votes that landed in an unexpected cell.
    EXPECT_EQ(total, 4.0f + 2.0f);
    // Cells outside the grid are left out, not written.
    VkTest::LogCapture log;
    // Cells and slices beyond the grid are dropped without a report, whereas a target index of 2
    // with two targets raises the one assertion counted below. Calling inc() directly with a bad
    // row does assert, so the line walk has to sort such cells out first.
    voting.incLineSegment(1, -3, -2, 30, 40, 0, 1, 1.0f);
    voting.incLineSegment(1, 0, 0, 4, 4, 7, 1, 1.0f);
    voting.incLineSegment(2, 0, 0, 4, 4, 0, 1, 1.0f);
    EXPECT_EQ(log.asserts("(nTarget >= 0) && (nTarget < (int)mTargetVotes.size())"), 1);
    EXPECT_EQ(log.allAsserts(), 1);
}

TEST(CenterPointVoting, BestCellsAndBestTargets) {
    Voting voting(3, 640, 480, 16, 12, 4);
    for (int i = 0; i < 3; ++i) voting.mTargetVotes[size_t(i)].identifier = TargetIdentifier(int16_t(i), 0);
    // inc() takes row, column, slice, voter and weight. Voters are remembered per cell, so voter 1
    // counts in both cells of target 0, which then tie at 2.0.
    voting.mTargetVotes[0].inc(5, 3, 2, 1, 2.0f);
    voting.mTargetVotes[0].inc(2, 9, 1, 1, 2.0f);
    voting.mTargetVotes[1].inc(7, 7, 0, 1, 3.0f);
    int r = -1, c = -1, s = -1;
    // Equal best scores: the first in row, column, slice order.
    EXPECT_EQ(voting.findMaxForTarget(0, r, c, s), 2.0f);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c, 9);
    EXPECT_EQ(s, 1);
    // Resetting the outputs shows that a target without votes yields score 0 and leaves row,
    // column and slice untouched. A caller must not use them as a cell in that case.
    r = c = s = -1;
    EXPECT_EQ(voting.findMaxForTarget(2, r, c, s), 0.0f);
    EXPECT_EQ(r, -1);
    // A count of 0 means no limit, and the minimum score is inclusive, so the target with score 0
    // is listed as well. Scores come in descending order: 3, 2, 0.
    std::vector<Voting::TargetScore> best = voting.findMaxsWithScore(0, 0.0f);
    ASSERT_EQ(best.size(), 3u);
    EXPECT_EQ(best[0].first, TargetIdentifier(1, 0));
    EXPECT_EQ(best[1].first, TargetIdentifier(0, 0));
    EXPECT_EQ(best[2].second, 0.0f);
    EXPECT_EQ(voting.findMaxsWithScore(2, 0.0f).size(), 2u);
    EXPECT_EQ(voting.findMaxsWithScore(0, 2.5f).size(), 1u);
    VkTest::LogCapture log;
    // Three targets have indices 0 to 2. Index 3 is reported and gives 0, as do the row 12 and
    // column 16 accesses below, which are one past the grid.
    EXPECT_EQ(voting.findMaxForTarget(3, r, c, s), 0.0f);
    EXPECT_EQ(log.asserts("mTargetVotes.size() > size_t(nTarget)"), 1);
    voting.mTargetVotes[0].inc(12, 0, 0, 1, 1.0f);
    EXPECT_EQ(log.asserts("(nI>=0)&&(nI<int(mVotes.size()))"), 1);
    EXPECT_EQ(voting.mTargetVotes[0].getScore(0, 16, 0), 0.0f);
    EXPECT_EQ(log.asserts("(nJ>=0)&&(nJ<int(cols()))"), 1);
    // Zero targets and zero width are each reported by an assertion of their own, and construction
    // still completes.
    Voting none(0, 0, 480, 16, 12, 4);
    EXPECT_EQ(log.asserts("nbTarget > 0"), 1);
    EXPECT_EQ(log.asserts("imgWidth > 0"), 1);
}

// The cell of the hand-computed segment: P at (420, 300), the reference point
// at (320, 240), the camera feature at (300, 200). Bin 1 runs from
// (221.25, 152.75) to (162.5, 117.5): cells (row 3, column 5) to (2, 4), and
// column 4 is voted at row 2.
TEST_F(VotingTest, TheFitTestFollowsTheHandComputedCell) {
    Target* t = target(TargetIdentifier(1, 0));
    const FeatureCorrespondence c = corr(dbFeature(t, 0, 3, AR::Math::Vec3F(1.0f, 0.6f, 5.0f)), camFeature(300, 200, 1));
    Voting voting(1, 640, 480, 16, 12, 4);
    struct Case {
        int row, col, slice;
        bool fits;
    };
    // The expected results agree with a tolerance of one row and one column around the voted cell
    // (2, 4): (3, 5) and (1, 3) fit, while (4, 4) is two rows off and (2, 6) two columns off. The
    // slice selects the segment, so (2, 4) fails in slice 3, whose segment lies farther along the
    // line.
    const Case cases[] = {{2, 4, 1, true},  {3, 5, 1, true},  {1, 3, 1, true},  {4, 4, 1, false},
                          {2, 6, 1, false}, {1, 3, 0, false}, {2, 4, 3, false}, {0, 2, 1, false}};
    for (const Case& cs : cases)
        EXPECT_EQ(RelocatorHelper::doesCorrespondenceFitHypothesis(voting, AR::Math::Vector<int, 3>(cs.row, cs.col, cs.slice),
                                                                  *t, c),
                  cs.fits)
            << cs.row << " " << cs.col << " " << cs.slice;
    // Bin 0: (255, 173) to (203.75, 142.25): cells (4, 6) to (3, 5), column 5 at row 3.
    EXPECT_TRUE(RelocatorHelper::doesCorrespondenceFitHypothesis(voting, AR::Math::Vector<int, 3>(3, 5, 0), *t, c));
    EXPECT_FALSE(RelocatorHelper::doesCorrespondenceFitHypothesis(voting, AR::Math::Vector<int, 3>(5, 7, 0), *t, c));

    // A horizontal segment (ends in one row) never fits.
    const FeatureCorrespondence flat = corr(dbFeature(t, 1, 4, AR::Math::Vec3F(1.0f, 0.0f, 5.0f)), camFeature(300, 200, 2));
    for (int row = 0; row < 12; ++row)
        for (int col = 0; col < 16; ++col)
            EXPECT_FALSE(RelocatorHelper::doesCorrespondenceFitHypothesis(voting, AR::Math::Vector<int, 3>(row, col, 1),
                                                                         *t, flat));
    // A map point outside the store, or a keyframe the target does not have.
    FeatureDB outside = *c.object;
    // Only this field differs from c, which fits cell (2, 4, 1), so the rejection can be put down
    // to the map point id alone. The keyframe case below is built the same way.
    outside.mapPointId = 0x40000000u;
    EXPECT_FALSE(RelocatorHelper::doesCorrespondenceFitHypothesis(voting, AR::Math::Vector<int, 3>(2, 4, 1), *t,
                                                                 corr(&outside, c.observation)));
    FeatureDB noKeyframe = *c.object;
    noKeyframe.keyframeId = 9;
    EXPECT_FALSE(RelocatorHelper::doesCorrespondenceFitHypothesis(voting, AR::Math::Vector<int, 3>(2, 4, 1), *t,
                                                                 corr(&noKeyframe, c.observation)));
    // Pruning keeps the fitting ones in order.
    FeatureCorrespondenceVector list;
    list.push_back(flat);
    list.push_back(c);
    list.push_back(flat);
    // The hypothesis arrives as floats; cut to whole numbers it names cell (2, 4, 1), which c fits
    // and the two flat correspondences do not.
    EXPECT_TRUE(RelocatorHelper::pruneCorrespondenceGivenHypothesis(voting, list, AR::Math::Vec3F(2.7f, 4.2f, 1.9f), *t));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].object, c.object);
}

TEST(RelocatorHelperWeights, MethodsZeroToThreeAndAnInvalidOne) {
    FeatureCorrespondence c{};
    c.metadata.numMatches = 4;
    EXPECT_EQ(RelocatorHelper::computeWeightCorrespondences(c, 0), 1.0f);
    // The weight falls as the number of matches grows: 4 matches give 100 / 4 = 25, and 200
    // matches, where the same quotient would be 0.5, still give 1.
    EXPECT_EQ(RelocatorHelper::computeWeightCorrespondences(c, 1), 25.0f);
    EXPECT_EQ(RelocatorHelper::computeWeightCorrespondences(c, 2), 1.0f);
    EXPECT_NEAR(RelocatorHelper::computeWeightCorrespondences(c, 3), std::exp(-0.75), 1e-6);
    c.metadata.numMatches = 200;
    EXPECT_EQ(RelocatorHelper::computeWeightCorrespondences(c, 1), 1.0f);
    c.metadata.numMatches = 0;
    // Zero matches weigh nothing under method 3. An unknown method gives 0 too, but also logs a
    // line and raises an assertion.
    EXPECT_EQ(RelocatorHelper::computeWeightCorrespondences(c, 3), 0.0f);
    VkTest::LogCapture log;
    EXPECT_EQ(RelocatorHelper::computeWeightCorrespondences(c, 4), 0.0f);
    EXPECT_EQ(log.countEnding("Relocator::computeWeightCorrespondences() : invalid method"), 1);
    EXPECT_EQ(log.asserts("false"), 1);
}

// ---- the whole vote ----

// Target A: correspondences consistent with the reference point at (300, 200)
// in the current image (the keyframe view moved by (-20, -40)); target B:
// the same number at random positions.
class WholeVote : public VotingTest {
protected:
    // Fills target A and target B with their own map points and groups everything into map. The
    // correspondences point into the keyframe features and into cams, so both have to outlive list
    // and map.
    void build(int consistent, int random) {
        a = target(TargetIdentifier(1, 0));
        b = target(TargetIdentifier(2, 0));
        // The fixed seed makes the generator produce the same number sequence on every run.
        std::mt19937 rng(4);
        for (int i = 0; i < consistent; ++i) {
            const float angle = float(i) * 0.7f;
            // Radii from 1.0 to 1.9 at depth 5 put the points 100 to 190 pixels from the reference
            // point, well outside the five pixels within which no segment is cast.
            const float radius = 1.0f + 0.15f * float(i % 7);
            const AR::Math::Vec3F P(radius * std::cos(angle), radius * std::sin(angle), 5.0f);
            const float up = 500.0f * P.getItem(0) / 5.0f + 320.0f, vp = 500.0f * P.getItem(1) / 5.0f + 240.0f;
            // The camera feature is the projected pixel moved by (-20, -40) with equal scale and
            // orientation. Each one thus predicts the reference point at (320 - 20, 240 - 40) =
            // (300, 200) for factor 1.
            list.push_back(corr(dbFeature(a, uint32_t(i), uint32_t(i), P), camFeature(up - 20, vp - 40, uint32_t(i))));
        }
        for (int i = 0; i < random; ++i) {
            const AR::Math::Vec3F P(float(rng() % 100) / 50.0f - 1.0f, float(rng() % 100) / 50.0f - 1.0f, 5.0f);
            list.push_back(corr(dbFeature(b, uint32_t(i), uint32_t(i), P),
                                camFeature(float(rng() % 640), float(rng() % 480), uint32_t(100 + i))));
        }
        RelocatorHelper::splitCorrespondencesPerTarget(&set(), list, map);
    }
    Target* a = nullptr;
    Target* b = nullptr;
    FeatureCorrespondenceVector list, discarded;
    TargetMap map;
};

TEST_F(WholeVote, TheConsistentTargetWinsAndItsFittingCorrespondencesComeFirst) {
    build(40, 40);
    // Discarded during matching: one that fits the winning cell, one that does not.
    const AR::Math::Vec3F P(1.2f, 0.9f, 5.0f);
    // P projects to (440, 330), so this camera feature has the same shift as the voters of target
    // A. The next one, at (600, 20), would place the reference point at (480, -70), outside the
    // image.
    discarded.push_back(corr(dbFeature(a, 300, 300, P), camFeature(440 - 20, 330 - 40, 300)));
    discarded.push_back(corr(dbFeature(a, 301, 301, P), camFeature(600, 20, 301)));
    // With room for one winner, target B is dropped by the vote itself; the duplicate filter is
    // off so that the counts below reflect voting alone.
    fs.config.Features.numTargetsToVoteFor = 1;
    fs.config.Features.filterDuplicates = false;
    VkTest::LogCapture log;
    ASSERT_TRUE(RelocatorHelper::analyseAndVoteForCenter(&set(), map, discarded, pyramid, fs.config, 0));
    EXPECT_EQ(map[TargetIdentifier(2, 0)].size(), 0u);
    const FeatureCorrespondenceVector& kept = map[TargetIdentifier(1, 0)];
    // The 40 voters all stay, including any that miss the winning cell, and one of the two
    // discarded correspondences is added.
    ASSERT_EQ(kept.size(), 41u);
    EXPECT_EQ(log.countEnding("Dataset 0 Target 1 Num added 1 out of 2"), 1);
    EXPECT_EQ(log.countEnding("Num added 1"), 1);
    EXPECT_EQ(log.countEnding("target is 0 1"), 1);
    EXPECT_EQ(log.countEnding("size is 40 "), 2);
    EXPECT_EQ(log.countEnding("Dataset 0 Target 1 has 41 corres"), 1);
    EXPECT_EQ(log.count("Relocator::analyseAndVoteForCenter(): Clustering from 80 to 40 correspondences (2 to 1 "
                        "candidate targets)"),
              1);
    EXPECT_EQ(log.count("Relocator::vote(): Adding discarded correspondences from 40 to 41 correspondences (1 to 1 "
                        "candidate targets)"),
              1);
    EXPECT_EQ(log.count("Center point voting in "), 1);
    // The fitting ones come first: some cell near the reference point's
    // (300, 200), row 5, column 7, is fitted by a prefix of 30 or more and by
    // nothing after it.
    Voting probe(1, 640, 480, 16, 12, 4);
    int cellsFound = 0;
    for (int row = 4; row <= 6; ++row)
        for (int col = 6; col <= 8; ++col)
            for (int slice = 0; slice < 4; ++slice) {
                std::vector<bool> fits;
                for (uint32_t i = 0; i < kept.size(); ++i)
                    fits.push_back(RelocatorHelper::doesCorrespondenceFitHypothesis(
                        probe, AR::Math::Vector<int, 3>(row, col, slice), *a, kept[i]));
                size_t prefix = 0;
                while (prefix < fits.size() && fits[prefix]) ++prefix;
                // A cell counts if it splits the list cleanly: at least 30 fitting correspondences
                // at the front and none after the first misfit.
                if (prefix >= 30 && std::find(fits.begin() + long(prefix), fits.end(), true) == fits.end())
                    ++cellsFound;
            }
    EXPECT_GE(cellsFound, 1);
}

TEST_F(WholeVote, NoTargetToVoteForEmptiesEveryList) {
    for (int count : {0, -2}) {
        // The map and the list are emptied before cams is cleared and the feature set replaced,
        // because their entries hold raw pointers into both. The new feature set lets build() add
        // the same two target ids again.
        map = TargetMap();
        list.resize(0);
        cams.clear();
        fs.set.reset(new Relocator::FeatureSet(fs.config));
        build(10, 10);
        fs.config.Features.numTargetsToVoteFor = count;
        // A vote without winners still succeeds: the lists end up empty and both keys stay. False
        // is kept for a map with nothing in it, as checked below.
        EXPECT_TRUE(RelocatorHelper::analyseAndVoteForCenter(&set(), map, discarded, pyramid, fs.config, 0));
        EXPECT_EQ(RelocatorHelper::countTotalNbCorrespondences(map), 0u) << count;
        EXPECT_EQ(map.size(), 2u);
    }
    TargetMap empty;
    EXPECT_FALSE(RelocatorHelper::analyseAndVoteForCenter(&set(), empty, discarded, pyramid, fs.config, 0));
}

TEST_F(WholeVote, MinimumCountAndTheDuplicateFilterRunAfterTheVote) {
    build(12, 3);
    // Three winners are allowed and there are two targets, so neither is lost to the vote; what
    // disappears below is due to the minimum count and the duplicate filter.
    fs.config.Features.numTargetsToVoteFor = 3;
    fs.config.Features.filterDuplicates = true;
    // A duplicate of correspondence 0 farther away.
    FeatureCorrespondence dup = map[TargetIdentifier(1, 0)][0];
    // The original has the default distance 0.1, so the copy at 0.2 loses. The 13 correspondences
    // of target 1 shrink to 12, while target 2 has 3, below the minimum of 5, and is emptied.
    dup.metadata.distance = 0.2f;
    map[TargetIdentifier(1, 0)].push_back(dup);
    VkTest::LogCapture log;
    ASSERT_TRUE(RelocatorHelper::analyseAndVoteForCenter(&set(), map, discarded, pyramid, fs.config, 5));
    EXPECT_EQ(log.countEnding("Removing target DS0 Target2"), 1);
    EXPECT_EQ(map[TargetIdentifier(1, 0)].size(), 12u);
    EXPECT_EQ(map[TargetIdentifier(2, 0)].size(), 0u);
}

TEST_F(WholeVote, MissingTargetsKeyframesAndPointsAreNotReadThrough) {
    build(20, 0);
    // An entry whose target the feature set does not know.
    FeatureDB stranger = *list[0].object;
    stranger.targetUniqueId = 77;
    map[TargetIdentifier(9, 9)].push_back(corr(&stranger, list[0].observation));
    // A point beyond the store and a keyframe the target does not have.
    FeatureDB outside = *list[1].object;
    outside.mapPointId = 0x40000000u;
    FeatureDB noKeyframe = *list[2].object;
    noKeyframe.keyframeId = 55;
    map[TargetIdentifier(1, 0)].push_back(corr(&outside, list[1].observation));
    map[TargetIdentifier(1, 0)].push_back(corr(&noKeyframe, list[2].observation));
    fs.config.Features.numTargetsToVoteFor = 3;
    fs.config.Features.filterDuplicates = false;
    VkTest::LogCapture log;
    ASSERT_TRUE(RelocatorHelper::analyseAndVoteForCenter(&set(), map, discarded, pyramid, fs.config, 0));
    // The logged id packs the data set into the upper 16 bits and the target into the lower ones:
    // 9 * 65536 + 9 = 589833.
    EXPECT_EQ(log.countEnding("Error - target is id 589833 not found in map of targets"), 1);
    // The two unusable correspondences cast no vote but remain in the list, giving 20 + 2 = 22.
    // Code that consumes the result has to check point and keyframe itself.
    EXPECT_EQ(map[TargetIdentifier(1, 0)].size(), 22u);
    // A pyramid without levels: reported, nothing voted, nothing read beyond it.
    AR::CV::ImagePyramid<unsigned char, 8> none;
    EXPECT_TRUE(RelocatorHelper::analyseAndVoteForCenter(&set(), map, discarded, none, fs.config, 0));
    EXPECT_GE(log.asserts("index<current_size"), 1);
}

}  // namespace
