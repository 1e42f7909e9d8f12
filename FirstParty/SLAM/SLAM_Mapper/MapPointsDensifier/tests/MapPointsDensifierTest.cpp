// The densifier task on maps of the test's own: its priority, the walk of the
// reference keyframe, the slice bound, the ranking of the frames and their
// weights, the scores of the candidates, the stereo test and the write-back
// with its duplicate test.
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifier.h"

#include "AsyncTaskTestSupport.h"
#include "MapperTestSupport.h"

#include "VkTest/LogCapture.h"

#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Math/VectorFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;
typedef MapPointsDensifierHelper Helper;

// The text contains the number of keyframes, so it matches only a map of three.
const char* const kTooSmall = "VERBOSE: MapPointsDensifier::executeReadOut(): Map is too small with 3 keyframes";
const char* const kReduced =
    "WARNING: MapPointsDensifier::executeReadOut(): Reducing MapPointsDensifier.maxKeyframes from 40 to 32, since "
    "this is the compile-time defined maximum";

// A densifier on a map of n keyframes along x (MapperTest::buildCorridor), with
// the 640 x 480 pinhole camera and no images.
class DensifierTask : public ::testing::Test {
protected:
    // The camera goes in first; each test then picks its own map size through build.
    DensifierTask() { provider.map->getCameras().push_back(SlamMapTest::pinholeCamera()); }
    void build(uint16_t n) { MapperTest::buildCorridor(provider.map, n, 10); }
    // These are plain pointers in the order of the set. Take the id of a keyframe before removing
    // it from the map, as the removal test below does.
    std::vector<SourceKeyframe*> keyframes() {
        std::vector<SourceKeyframe*> all;
        for (const SourceKeyframe::Ptr& k : provider.map->getKeyframeSet().getKeyframes()) all.push_back(k.get());
        return all;
    }
    // The summary is built anew at each call, so a priority is judged on the map as it is now.
    AsynchronousMapperTask::MapSummary summary() {
        AsynchronousMapperTask::MapSummary s;
        s.update(provider.map);
        return s;
    }
    // This is a reference into the provider's own config, so a test can set a value for the
    // densifier and also see what the densifier writes back.
    Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::MapPointsDensifierSettings& settings() {
        return provider.config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier;
    }

    AsyncTaskTest::MapProvider provider;
};

TEST_F(DensifierTask, AMapOfFewerKeyframesThanObservationsIsTooSmall) {
    build(3);
    MapPointsDensifier densifier(provider.config);
    // Three keyframes give priority 0, but the priority does not guard execute: a direct call
    // still starts, logs the reason and ends after the read-out.
    EXPECT_EQ(densifier.estimatePriority(summary()), 0.0f);
    VkTest::LogCapture log;
    densifier.execute(provider.id(), &provider, nullptr);
    EXPECT_EQ(log.countEnding(kTooSmall), 1);
    EXPECT_EQ(log.count("MapPointsDensifier ["), 1);
    EXPECT_EQ(log.count("Nothing to process after read-out"), 1);
}

TEST_F(DensifierTask, PriorityGrowsWhileWaitingAndEndsWithTheNewestKeyframe) {
    build(4);
    MapPointsDensifier densifier(provider.config);
    // The estimate has a side effect: each call without a run in between adds 0.05, so calling it
    // once more than needed changes the next value.
    EXPECT_FLOAT_EQ(densifier.estimatePriority(summary()), 0.4f);
    EXPECT_FLOAT_EQ(densifier.estimatePriority(summary()), 0.45f);
    EXPECT_FLOAT_EQ(densifier.estimatePriority(summary()), 0.5f);
    // Keyframe 3 is the newest of ids 0 to 3, so nothing is left to densify. With 2 as the last
    // reference one keyframe remains and the priority is positive again.
    densifier.getMapData(provider.id()).lastReferenceKeyframeId = 3;
    EXPECT_EQ(densifier.estimatePriority(summary()), 0.0f);
    densifier.getMapData(provider.id()).lastReferenceKeyframeId = 2;
    EXPECT_GT(densifier.estimatePriority(summary()), 0.0f);
}

TEST_F(DensifierTask, EachWriteBackAdvancesTheReferenceToTheNextId) {
    build(5);
    // The lowest slot first, whatever its id: remove keyframe 0 and let a new one take its slot.
    ASSERT_TRUE(provider.map->removeKeyframe(keyframes()[0]->getId()));
    // The map now holds ids 1 to 4 and 8, with 8 in slot 0. Slot order and id order disagree,
    // which tells the first choice (by slot) from the later steps (by id).
    SlamMapTest::SourceMapEditor(provider.map).addKeyframeAt(8, Vec3F(-0.2f, 0.0f, 0.0f));
    MapPointsDensifier densifier(provider.config);
    densifier.execute(provider.id(), &provider, nullptr);
    // 8 sits in slot 0; no id lies above it: the walk has reached the newest keyframe.
    EXPECT_EQ(densifier.getReferenceKeyframe().uniqueId.get(), 8);
    EXPECT_EQ(densifier.getMapData(provider.id()).lastReferenceKeyframeId, 8);
    EXPECT_EQ(densifier.estimatePriority(summary()), 0.0f);
    // With 8 as the last reference a further run finds no higher id, and says so without choosing
    // a reference again.
    VkTest::LogCapture log;
    densifier.execute(provider.id(), &provider, nullptr);
    EXPECT_EQ(log.countEnding("VERBOSE: MapPointsDensifier::executeReadOut(): Could not find a new reference keyframe"),
              1);

    // A second densifier keeps its own walk. Started after id 1, it takes 2 and then 3, one
    // keyframe for each full execute.
    MapPointsDensifier walker(provider.config);
    walker.getMapData(provider.id()).lastReferenceKeyframeId = 1;
    walker.execute(provider.id(), &provider, nullptr);
    EXPECT_EQ(walker.getReferenceKeyframe().uniqueId.get(), 2);
    EXPECT_EQ(walker.getMapData(provider.id()).lastReferenceKeyframeId, 2);
    walker.execute(provider.id(), &provider, nullptr);
    EXPECT_EQ(walker.getMapData(provider.id()).lastReferenceKeyframeId, 3);
}

TEST_F(DensifierTask, AReferenceRemovedBeforeWriteBackAddsNothingAndTheWalkGoesOn) {
    build(5);
    MapPointsDensifier densifier(provider.config);
    densifier.getMapData(provider.id()).lastReferenceKeyframeId = 1;
    densifier.executeReadOut(provider.map);
    ASSERT_EQ(densifier.getReferenceKeyframe().uniqueId.get(), 2);
    // Processing must run before the point is made, since it fills the frame list that the
    // observation points into. Frame 0 of that list is the reference.
    densifier.executeProcessing();
    Helper::PointData point;
    point.position = Vec3F(0.3f, 0.0f, 3.0f);
    point.observations.push_back(Helper::Observation{Vec2F(50, 50), densifier.getFramesToDensify()[0], 0, 1, 0});
    densifier.getNewPoints().push_back(point);
    // The reference goes after the read-out and before the write-back, so the densifier still
    // holds its id while the map no longer has it.
    ASSERT_TRUE(provider.map->removeKeyframe(densifier.getReferenceKeyframe()));
    const uint32_t revision = provider.map->getMapRevision();
    VkTest::LogCapture log;
    densifier.executeWriteBack(provider.map);
    EXPECT_EQ(log.countEnding("VERBOSE: MapPointsDensifier::addPointsToMap(): Not adding any of the 1 3D points, "
                              "since reference keyframe 2 has been removed from the map"),
              1);
    EXPECT_EQ(provider.map->getMapRevision(), revision);
    // The count of -1 differs from the 0 of a write-back that ran but found only duplicates. The
    // map revision stays as it was.
    EXPECT_EQ(densifier.getEvent().mappointDensifier_numMappointsAdded, -1);
    // The removed keyframe 2 still counts as visited, so the next read-out goes on to 3 and does
    // not get stuck.
    densifier.executeReadOut(provider.map);
    EXPECT_EQ(densifier.getReferenceKeyframe().uniqueId.get(), 3);
}

TEST_F(DensifierTask, TheSliceBoundIsReducedToThirtyTwoOnce) {
    build(4);
    // This must be set before the runs: the first one logs the reduction and the setting then
    // reads 32, so the second has nothing left to reduce.
    settings().maxKeyframes = 40;
    MapPointsDensifier densifier(provider.config);
    VkTest::LogCapture log;
    densifier.execute(provider.id(), &provider, nullptr);
    densifier.execute(provider.id(), &provider, nullptr);
    EXPECT_EQ(log.countEnding(kReduced), 1);
    EXPECT_EQ(settings().maxKeyframes, 32);
}

TEST_F(DensifierTask, TheNearestKeyframeRanksFirstAndFramesAtOneCentreWeighOne) {
    build(6);
    MapPointsDensifier densifier(provider.config);
    // The last reference 2 makes keyframe 3 the next one, in the middle of the corridor, so that
    // it has neighbours on both sides.
    densifier.getMapData(provider.id()).lastReferenceKeyframeId = 2;
    densifier.executeReadOut(provider.map);
    ASSERT_EQ(densifier.getReferenceKeyframe().uniqueId.get(), 3);
    densifier.executeProcessing();
    // Keyframes 1 to 5 share points with 3; every pixel is the same, so the coverage ties.
    const AR::Common::Vector<const Helper::KeyframeInfo*>& frames = densifier.getFramesToDensify();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0]->id.uniqueId.get(), 3);
    // Keyframes 2 and 4 are equally far away, so their order is left open; only the pair is
    // checked.
    const int nearer[] = {frames[1]->id.uniqueId.get(), frames[2]->id.uniqueId.get()};
    EXPECT_TRUE((nearer[0] == 2 && nearer[1] == 4) || (nearer[0] == 4 && nearer[1] == 2));
    // Weights 1 - (d - dmin) / dmax over the distances 0.2, 0.2, 0.4, 0.4.
    const AR::Common::Vector<float>& w = densifier.getFrameWeights();
    // The reference sits at index 0 and the weights run parallel to the frames. The nearest get 1
    // - (0.2 - 0.2) / 0.4 = 1, the farthest 1 - (0.4 - 0.2) / 0.4 = 0.5.
    ASSERT_EQ(w.size(), 5u);
    EXPECT_FLOAT_EQ(w[1], 1.0f);
    EXPECT_FLOAT_EQ(w[4], 0.5f);

    SlamMapTest::SourceMapFixture same;
    SlamMapTest::SourceMapEditor editor(same.map);
    std::vector<SourceKeyframe*> all;
    // Four keyframes share one centre, so the largest distance is 0 and the weight formula would
    // divide 0 by 0. The expected weight is 1 for each frame, not NaN.
    for (uint16_t k = 0; k < 4; ++k) all.push_back(editor.addKeyframeAt(k, Vec3F(0.5f, 0.0f, 0.0f)));
    for (int i = 0; i < 12; ++i) {
        // Each point is observed by all four keyframes, which links them strongly enough to be
        // chosen together.
        SourceMapPoint* p = editor.addPoint(Vec3F(0.1f * float(i), 0.0f, 2.0f));
        for (SourceKeyframe* k : all) editor.observe(p, k);
    }
    MapPointsDensifier still(same.config);
    still.executeReadOut(same.map);
    still.executeProcessing();
    ASSERT_EQ(still.getFrameWeights().size(), 4u);
    for (float weight : still.getFrameWeights()) EXPECT_EQ(weight, 1.0f);
}

TEST_F(DensifierTask, KeypointsAreSharedIntoAtMostFourContiguousParts) {
    struct Case {
        uint32_t count;
        std::vector<std::pair<uint32_t, uint32_t> > parts;
    };
    // Both bounds are inclusive. Ten keypoints in four parts start at 10 * j / 4, that is at 0, 2,
    // 5 and 7, and each part ends just before the next start. With fewer than four keypoints each
    // gets a part of its own, and none gives no parts.
    const Case cases[] = {
        {10, {{0, 1}, {2, 4}, {5, 6}, {7, 9}}},
        {3, {{0, 0}, {1, 1}, {2, 2}}},
        {4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {1, {{0, 0}}},
        {0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapPointsDensifier::numKeypointParts(c.count), c.parts.size());
        // The index runs one past the largest number of parts, so a part that does not exist must
        // be refused by the return value. The bounds are not looked at then.
        for (uint32_t j = 0; j < 5; ++j) {
            uint32_t first = 99, last = 99;
            EXPECT_EQ(MapPointsDensifier::keypointPart(c.count, j, first, last), j < c.parts.size()) << c.count;
            if (j < c.parts.size()) {
                EXPECT_EQ(first, c.parts[j].first) << c.count << " part " << j;
                EXPECT_EQ(last, c.parts[j].second) << c.count << " part " << j;
            }
        }
    }
}

Helper::PointData candidateWithScores(const std::vector<float>& scores) {
    Helper::PointData c;
    c.position = Vec3F(0, 0, 1);
    // The first observation plays the reference and its score of 0 must not be counted: three
    // scores of 111 are expected to give a low count of 0. The keyframe pointers are null, so the
    // scoring has to work from the scores alone.
    c.observations.push_back(Helper::Observation{Vec2F(0, 0), nullptr, 0.0f, 1.0f, 0.0f});
    for (float s : scores) c.observations.push_back(Helper::Observation{Vec2F(0, 0), nullptr, s, 1.0f, 0.0f});
    return c;
}

TEST_F(DensifierTask, ACandidateNeedsEnoughValidScoresAboveTheMean) {
    struct Case {
        std::vector<float> scores;
        bool passes;
        uint32_t valid, low, middle;
    };
    // The mean is taken over the valid scores, those not below 100. In the fourth case it is 360 /
    // 3 = 120 and passes, while the mean of all six would be about 103 and fail. Two valid scores
    // are too few even with a mean of 111. Three low scores sink the last case although its valid
    // mean is 120 as well.
    const Case cases[] = {
        {{111, 111, 111}, true, 3, 0, 0},
        // The mean is exactly 110.
        {{111, 111, 108}, false, 3, 0, 0},
        {{111, 111}, false, 2, 0, 0},
        // 79 is low (below 80), 80 and 99 are middle.
        {{120, 120, 120, 79, 80, 99}, true, 3, 1, 2},
        {{120, 120, 120, 10, 20, 30}, false, 3, 3, 0},
    };
    Helper::PointDataVector candidates;
    // A candidate without observations stands in front. It must be skipped without an entry, and
    // it shifts the others, so case i has candidate index i + 1.
    candidates.push_back(Helper::PointData());
    for (const Case& c : cases) candidates.push_back(candidateWithScores(c.scores));
    Helper::ScoreIndexMapVector out;
    // The output starts with a stale entry that calculateFinalScores has to clear.
    out.push_back(Helper::ScoreIndexMap{1, 2, 3, 4, 5, 6});
    MapPointsDensifier::calculateFinalScores(candidates, 100.0f, 110.0f, 4, out);
    // This counts the entries of the output, which has none for refused candidates. The check
    // after the loop makes sure that nothing extra was returned.
    uint32_t at = 0;
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        if (!cases[i].passes) continue;
        ASSERT_LT(at, out.size());
        const Helper::ScoreIndexMap& s = out[at++];
        EXPECT_EQ(s.candidateIndex, int32_t(i + 1));
        EXPECT_EQ(s.validCount, cases[i].valid);
        EXPECT_EQ(s.lowCount, cases[i].low);
        EXPECT_EQ(s.middleCount, cases[i].middle);
        EXPECT_EQ(s.plateauWidth, 0u);
        // The sum covers the valid scores only: 333 for the first case and 360 for the other one
        // that passes.
        EXPECT_FLOAT_EQ(s.scoreSum, 360.0f - (i == 0 ? 27.0f : 0.0f));
    }
    EXPECT_EQ(out.size(), at);
}

TEST_F(DensifierTask, StereoPartnersOffEachOthersEpipolarSegmentAreRefused) {
    build(4);
    MapPointsDensifier densifier(provider.config);
    // The read-out supplies the cameras that the epipolar distance is computed with. The two
    // records below are made by hand and are not in the map.
    densifier.executeReadOut(provider.map);
    Helper::KeyframeInfo primary, secondary;
    primary.id = KeyframeId(KeyframeId::UniqueId(20), KeyframeId::Slot(6));
    secondary.id = KeyframeId(KeyframeId::UniqueId(21), KeyframeId::Slot(7));
    secondary.pose = Pose(AR::Math::Matrix33F(1, 0, 0, 0, 1, 0, 0, 0, 1), Vec3F(0.1f, 0.0f, 0.0f));
    // The list names both partners, the record itself included, and both records carry the same
    // list.
    primary.stereoPairIds.push_back(secondary.id);
    primary.stereoPairIds.push_back(primary.id);
    secondary.stereoPairIds = primary.stereoPairIds;
    // A point 2 m ahead: 25 pixels of disparity along the horizontal epipolar line.
    struct Case {
        float offset;
        bool kept;
    };
    // The limit lies between 4 and 6 pixels and applies on either side of the line, so the sign of
    // the offset must not matter.
    const Case cases[] = {{6.0f, false}, {-6.0f, false}, {4.0f, true}, {0.0f, true}};
    for (const Case& c : cases) {
        Helper::PointData point;
        point.position = Vec3F(0.0f, 0.0f, 2.0f);
        point.observations.push_back(Helper::Observation{Vec2F(320, 240), &primary, 120.0f, 1.0f, 0.0f});
        // The matching pixel is 320 - 500 * 0.1 / 2 = 295. The offset moves it at right angles to
        // the horizontal line, so it equals the distance.
        point.observations.push_back(Helper::Observation{Vec2F(295, 240 + c.offset), &secondary, 110.0f, 1.0f, 0.0f});
        EXPECT_NEAR(densifier.computeEpipolarDistance(point.observations[0], point.observations[1]),
                    std::fabs(c.offset), 1e-3f);
        // A refused pair keeps its observations but both scores drop to 0, which is how the
        // write-back later knows to leave them out. A kept pair is unchanged.
        densifier.rejectStereoInconsistent(point);
        EXPECT_EQ(point.observations[0].score, c.kept ? 120.0f : 0.0f) << c.offset;
        EXPECT_EQ(point.observations[1].score, c.kept ? 110.0f : 0.0f) << c.offset;
    }
}

// Write-back onto a map whose reference keyframe observes a point at (100, 100).
class DensifierWriteBack : public DensifierTask {
protected:
    // The read-out comes before the two points are added. The duplicate test therefore has to see
    // the observations the reference has at write-back, not those it had at read-out.
    DensifierWriteBack() {
        build(4);
        densifier.reset(new MapPointsDensifier(provider.config));
        densifier->executeReadOut(provider.map);
        reference = provider.map->getKeyframeSet().getKeyframe(densifier->getReferenceKeyframe());
        other = keyframes()[1];
        SlamMapTest::SourceMapEditor editor(provider.map);
        existing = editor.addPoint(Vec3F(0.0f, 0.0f, 3.0f));
        editor.observe(existing, reference, true, Vec2F(100.0f, 100.0f));
        // An outlier observation does not count as a point there.
        SourceMapPoint* outlier = editor.addPoint(Vec3F(0.1f, 0.0f, 3.0f));
        editor.observe(outlier, reference, false, Vec2F(300.0f, 300.0f));
        // The keyframe records of helper 0 are what the observations of new points refer to.
        records = &densifier->getHelper(0);
    }
    // The lookup can give null for a keyframe outside the slice of the read-out, so a test should
    // only match keyframes that were in it.
    const Helper::KeyframeInfo* recordOf(const SourceKeyframe* k) const {
        return records->findKeyframeInfo(k->getId());
    }
    // A new point whose keypoint is at pixel, matched in keyframe 1 at (pixel + 10) with the given score.
    void add(const Vec2F& pixel, float score = 120.0f) { add(pixel, {other}, score); }
    // The same, matched in each of the given keyframes, k-th at (pixel + 10 (k + 1)).
    void add(const Vec2F& pixel, const std::vector<const SourceKeyframe*>& matches, float score = 120.0f) {
        Helper::PointData point;
        // The x coordinate encodes the pixel (150 becomes 0.15), so a test can tell from a map
        // point which call made it.
        point.position = Vec3F(pixel.getItem(0) * 0.001f, 0.0f, 3.0f);
        // The observation of the reference comes first, with score 0. The matches follow in the
        // order given.
        point.observations.push_back(Helper::Observation{pixel, recordOf(reference), 0.0f, 1.0f, 0.0f});
        for (size_t k = 0; k < matches.size(); ++k) {
            const Vec2F at = pixel + Vec2F(10.0f * float(k + 1), 0.0f);
            point.observations.push_back(Helper::Observation{at, recordOf(matches[k]), score, 0.8f, 0.1f});
        }
        densifier->getNewPoints().push_back(point);
    }
    // Creation source 1 marks the points made by the densifier, which leaves out those of the
    // corridor and the two added in the constructor.
    std::vector<const SourceMapPoint*> created() const {
        std::vector<const SourceMapPoint*> points;
        for (const SourceMapPoint::Ptr& p : provider.map->getMapPointSet().getMapPoints())
            if (p->getCreationSource() == 1) points.push_back(p.get());
        return points;
    }

    std::unique_ptr<MapPointsDensifier> densifier;
    SourceKeyframe* reference = nullptr;
    SourceKeyframe* other = nullptr;
    SourceMapPoint* existing = nullptr;
    const Helper* records = nullptr;
};

TEST_F(DensifierWriteBack, NewPointsNearAnExistingObservationOfTheReferenceAreDropped) {
    // The radius is 5 pixels and the limit itself is outside: 104.9 is dropped, 105.0 is kept. The
    // points at 200 and 201 are one pixel apart and both stay, since new points are not compared
    // with each other.
    add(Vec2F(104.9f, 100.0f));
    add(Vec2F(105.0f, 100.0f));
    add(Vec2F(100.0f, 100.0f));
    add(Vec2F(200.0f, 200.0f));
    add(Vec2F(201.0f, 200.0f));
    // Near the outlier observation: kept.
    add(Vec2F(300.0f, 301.0f));
    VkTest::LogCapture log;
    densifier->executeWriteBack(provider.map);
    // The log cuts pixels to whole numbers, so 104.9 appears as 104.
    EXPECT_EQ(log.countEnding("VERBOSE: MapPointsDensifier::addPointsToMap(): Not adding point at <104, 100>, since "
                              "there is already a point at <100, 100> in keyframe 0"),
              1);
    EXPECT_EQ(log.countEnding("VERBOSE: MapPointsDensifier::addPointsToMap(): Not adding point at <100, 100>, since "
                              "there is already a point at <100, 100> in keyframe 0"),
              1);
    // Eight observations for four points: the log counts the one in the reference keyframe as
    // well, although it is not stored in the map. The six are the points tried, the two dropped
    // ones included.
    EXPECT_EQ(log.countEnding("INFO: MapPointsDensifier::addPointsToMap(): Created 4 new MapPoints (0 keypoints, 6 3D "
                              "points) and 8 observations with using ref-kf 0"),
              1);
    const std::vector<const SourceMapPoint*> points = created();
    ASSERT_EQ(points.size(), 4u);
    const float kept[] = {105.0f, 200.0f, 201.0f, 300.0f};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(points[i]->getPosition().getItem(0), kept[i] * 0.001f);
        EXPECT_EQ(points[i]->getPointRevision(), 1u);
        // Only the further observation: none in the reference keyframe.
        ASSERT_EQ(points[i]->getNumObservations(), 1u);
        EXPECT_EQ(points[i]->getObservationForKeyframe(reference->getId()), nullptr);
        const SourceMapPoint::Observation* o = points[i]->getObservationForKeyframe(other->getId());
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->posPix, Vec2F(kept[i] + 10.0f, i == 0 ? 100.0f : (i == 3 ? 301.0f : 200.0f)));
        // The camera position is the pixel on the normalised image plane: 115 gives (115 - 320) /
        // 500 = -0.41.
        EXPECT_FLOAT_EQ(o->posCam.getItem(0), (o->posPix.getItem(0) - 320.0f) / 500.0f);
        uint32_t index = 0;
        // The link must exist in both directions: the point knows the keyframe and the keyframe
        // lists the point.
        EXPECT_TRUE(other->findObservation(points[i]->getId(), index));
    }
    EXPECT_EQ(densifier->getEvent().mappointDensifier_numMappointsAdded, 4);
    // Each counter rises once for the whole write-back, not once per point.
    EXPECT_EQ(provider.map->getStructureChangeCounter(), 1u);
    EXPECT_EQ(provider.map->getMapRevision(), 1u);
    EXPECT_EQ(densifier->getMapData(provider.id()).lastReferenceKeyframeId, reference->getId().uniqueId.get());
}

TEST_F(DensifierWriteBack, TheCamerasOfTheReadOutServeTheWriteBack) {
    add(Vec2F(150.0f, 150.0f));
    // A map command sets another camera between read-out and write-back.
    provider.map->getCameras()[0].set(Camera::Vec2(320.0f, 240.0f), Camera::Vec2(250.0f, 250.0f),
                                      Camera::Vec2(160.0f, 120.0f), Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    densifier->executeWriteBack(provider.map);
    ASSERT_EQ(densifier->getCameras().size(), 1u);
    // The densifier still has the focal length of 500 from its read-out, although the map now says
    // 250.
    EXPECT_EQ(densifier->getCameras()[0].focalLength.getItem(0), 500.0f);
    const std::vector<const SourceMapPoint*> points = created();
    ASSERT_EQ(points.size(), 1u);
    const SourceMapPoint::Observation* o = points[0]->getObservationForKeyframe(other->getId());
    ASSERT_NE(o, nullptr);
    // The old camera gives (160 - 320) / 500 = -0.32. The new one would give (160 - 160) / 250 =
    // 0, so the value shows which camera was used.
    EXPECT_FLOAT_EQ(o->posCam.getItem(0), (160.0f - 320.0f) / 500.0f);
    EXPECT_FLOAT_EQ(o->posCam.getItem(1), (150.0f - 240.0f) / 500.0f);
}

TEST_F(DensifierWriteBack, DuplicatesOnlyStillRaiseBothCounters) {
    add(Vec2F(101.0f, 101.0f));
    densifier->executeWriteBack(provider.map);
    EXPECT_EQ(created().size(), 0u);
    // Here the count is 0 and not -1, since the write-back did run. Both counters rise even though
    // no point was added.
    EXPECT_EQ(densifier->getEvent().mappointDensifier_numMappointsAdded, 0);
    EXPECT_EQ(provider.map->getStructureChangeCounter(), 1u);
    EXPECT_EQ(provider.map->getMapRevision(), 1u);

    // Nothing to add: neither counter moves.
    densifier->executeReadOut(provider.map);
    // After a new read-out without processing there are no points to write. The duplicate from
    // before is not tried again, and the counters keep their value of 1.
    densifier->executeWriteBack(provider.map);
    EXPECT_EQ(provider.map->getStructureChangeCounter(), 1u);
    EXPECT_EQ(provider.map->getMapRevision(), 1u);
    EXPECT_EQ(densifier->getEvent().mappointDensifier_numMappointsAdded, 0);
}

TEST_F(DensifierWriteBack, APointWhoseMatchesWereAllRefusedIsNotMade) {
    // A score of 0 is what rejectStereoInconsistent leaves on a refused match. With its only match
    // refused, the point would have no observation at all.
    add(Vec2F(150.0f, 150.0f), 0.0f);
    add(Vec2F(250.0f, 150.0f));
    VkTest::LogCapture log;
    densifier->executeWriteBack(provider.map);
    const std::vector<const SourceMapPoint*> points = created();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0]->getNumObservations(), 1u);
    EXPECT_FLOAT_EQ(points[0]->getPosition().getItem(0), 0.25f);
    // The two 3D points are those tried; the observations belong to the one that was made, its
    // reference observation included.
    EXPECT_EQ(log.countEnding("INFO: MapPointsDensifier::addPointsToMap(): Created 1 new MapPoints (0 keypoints, 2 3D "
                              "points) and 2 observations with using ref-kf 0"),
              1);
}

TEST_F(DensifierWriteBack, KeyframesRemovedSinceTheReadOutGetNoObservation) {
    // The remover takes keyframe 2 (in the slice of the read-out) away on the
    // mapper thread before the write-back.
    const SourceKeyframe* gone = keyframes()[2];
    ASSERT_NE(recordOf(gone), nullptr);
    // The removed keyframe is matched first, at 160, and the remaining one second, at 170.
    // Skipping the first must not shift the pixel of the second.
    add(Vec2F(150.0f, 150.0f), {gone, other});
    // Seen only in the keyframe that went: no point.
    add(Vec2F(250.0f, 150.0f), {gone});
    // The id is copied before the removal because the checks below still need it when the keyframe
    // is no longer in the map.
    const KeyframeId goneId = gone->getId();
    ASSERT_TRUE(provider.map->removeKeyframe(goneId));
    VkTest::LogCapture log;
    densifier->executeWriteBack(provider.map);
    // A keyframe that has gone since the read-out is an expected case, so it must not be logged as
    // an error.
    EXPECT_EQ(log.count("Could not find keyframe"), 0);
    EXPECT_EQ(log.count("ERROR"), 0);
    const std::vector<const SourceMapPoint*> points = created();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_FLOAT_EQ(points[0]->getPosition().getItem(0), 0.15f);
    ASSERT_EQ(points[0]->getNumObservations(), 1u);
    EXPECT_EQ(points[0]->getObservationForKeyframe(goneId), nullptr);
    const SourceMapPoint::Observation* inOther = points[0]->getObservationForKeyframe(other->getId());
    ASSERT_NE(inOther, nullptr);
    EXPECT_EQ(inOther->posPix, Vec2F(170.0f, 150.0f));
    uint32_t index = 0;
    EXPECT_TRUE(other->findObservation(points[0]->getId(), index));
    EXPECT_EQ(densifier->getEvent().mappointDensifier_numMappointsAdded, 1);
}

TEST_F(DensifierWriteBack, AnotherMapOrNoReadOutWritesNothing) {
    add(Vec2F(150.0f, 150.0f));
    SlamMapTest::SourceMapFixture elsewhere;
    VkTest::LogCapture log;
    // The write-back compares the map's id with the one noted at read-out. On a mismatch it logs
    // both ids and leaves the other map empty.
    densifier->executeWriteBack(elsewhere.map);
    EXPECT_EQ(log.countEnding(std::string("ERROR: MapPointsDensifier::executeWriteBack(): MapId does not match ('") +
                              elsewhere.map->getMapId().id.getId().c_str() + "' vs '" +
                              provider.map->getMapId().id.getId().c_str() + "')"),
              1);
    EXPECT_EQ(elsewhere.map->getMapPointSet().size(), 0u);

    // Without a read-out there is no current map id, so processing and write-back each refuse with
    // their own error.
    MapPointsDensifier fresh(provider.config);
    fresh.executeProcessing();
    fresh.executeWriteBack(provider.map);
    EXPECT_EQ(log.countEnding("ERROR: MapPointsDensifier::executeProcessing(): currentMapId is invalid"), 1);
    EXPECT_EQ(log.countEnding("ERROR: MapPointsDensifier::executeWriteBack(): currentMapId is invalid"), 1);
    EXPECT_EQ(created().size(), 0u);
}

TEST_F(DensifierWriteBack, AnExitRequestStopsTheProcessing) {
    // The constructor has already done the read-out, so there is a slice to work on and only the
    // exit request keeps the frame list empty.
    densifier->setExit();
    VkTest::LogCapture log;
    densifier->executeProcessing();
    EXPECT_EQ(log.countEnding("INFO: MapPointsDensifier::executeProcessing(): Leaving early due to shallExitASAP()"),
              1);
    EXPECT_EQ(densifier->getFramesToDensify().size(), 0u);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
