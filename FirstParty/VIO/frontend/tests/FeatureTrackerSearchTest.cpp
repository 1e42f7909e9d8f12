// The search of a level: packing the prepared features into slots, the batch
// search with its areas and failures, the success test and the moved predictions.
#include <gtest/gtest.h>

#include <string>

#include "FeatureTrackerTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace TrackerTest;
using AR::CV::PatchMatch8x8;
using VIO::FeatureTracker;
using VIO::FeatureTrackStats;
using VIO::M2x2;

const FeatureTrackStats::TRACK_RETCODE S = FeatureTrackStats::SUCCESS;

// One test camera is enough where matches are handed in directly or no feature is searched.
VIO::FullStereoCameraCalibration plainRig() {
    VIO::FullStereoCameraCalibration rig;
    rig.push_back(VIO::FullCamera::makeEmptyInitCameraForTesting());
    return rig;
}

// The state testForSuccess() expects: no inlier chosen yet, which it asserts. The code starts as
// SUCCESS, so a failing case has to change it.
FeatureTrackStats::CorrespondencesInfo freshInfo() {
    FeatureTrackStats::CorrespondencesInfo info;
    info.retcode = S;
    info.inlierIdx = -1;
    return info;
}

PatchMatch8x8::Match match(float x, float y, float score, const M2x2& cov = M2x2(0, 0, 0, 0)) {
    PatchMatch8x8::Match m;
    m.position = AR::Math::Vec2F(x, y);
    m.score = score;
    m.covariance = cov;
    return m;
}

// The best score must reach a threshold and lead the second by a margin. A lead of 5 passes and
// one of 3 is AMBIGUOUS. When both tests fail, as for 88 and 85 on level 0, LOW_NCC wins.
TEST(FeatureTrackerSearch, SuccessTest) {
    struct Case {
        std::vector<float> scores;
        int level;
        // Extends the level-0 score threshold to the coarser levels: a lone 88 on level 1 passes
        // without it and is LOW_NCC with it.
        bool thresholdTop;
        FeatureTrackStats::TRACK_RETCODE code;
        // True even for several failures: a candidate that is too low or ambiguous stays recorded
        // as the inlier, so later steps can still use it. The large negative scores are failure
        // codes of the matcher and an empty list has no candidate, so neither leaves an inlier.
        bool inlier;
    };
    const Case cases[] = {
        {{95, 92}, 0, true, FeatureTrackStats::AMBIGUOUS, true},
        {{95, 89}, 0, true, S, true},
        {{95}, 0, true, S, true},
        {{88}, 0, false, FeatureTrackStats::LOW_NCC, true},
        {{88}, 1, false, S, true},
        {{88}, 1, true, FeatureTrackStats::LOW_NCC, true},
        {{88, 83}, 1, false, S, true},
        {{88, 85}, 1, false, FeatureTrackStats::AMBIGUOUS, true},
        {{88, 85}, 0, false, FeatureTrackStats::LOW_NCC, true},
        {{-1003}, 0, true, FeatureTrackStats::NO_GOOD_MATCH, false},
        {{-1002}, 2, true, FeatureTrackStats::CLIPPING, false},
        {{}, 0, true, FeatureTrackStats::LOW_NCC, false},
    };
    const VIO::FullStereoCameraCalibration rig = plainRig();
    FeatureTracker tracker(rig);
    const VIO::SensorFusionParameters params;
    tracker.setup(&params);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " first score "
                                        << (c.scores.empty() ? 0.0f : c.scores[0]));
        tracker.thresholdNCCAtTopLevels = c.thresholdTop;
        PatchMatch8x8::MatchSmallVector matches;
        for (size_t k = 0; k < c.scores.size(); ++k) matches.push_back(match(float(k), 1.0f, c.scores[k]));
        // A new record per case, since testForSuccess() must not be given one that already has an
        // inlier.
        FeatureTrackStats::CorrespondencesInfo info = freshInfo();
        tracker.testForSuccess(matches, info, c.level);
        EXPECT_EQ(c.code, info.retcode);
        EXPECT_EQ(c.inlier ? 0 : -1, info.inlierIdx);
        // Every candidate is kept with an inlier, none without.
        EXPECT_EQ(c.inlier ? c.scores.size() : 0u, size_t(info.correspondences.size()));
    }
}

// Positions are multiplied by 2^level and covariances by its square. On level 2 that is 4 and 16:
// (10, 20) becomes (40, 80), and a variance of 1 becomes 16.
TEST(FeatureTrackerSearch, CorrespondencesAreInLevelZeroUnits) {
    const VIO::FullStereoCameraCalibration rig = plainRig();
    FeatureTracker tracker(rig);
    PatchMatch8x8::MatchSmallVector matches;
    matches.push_back(match(10.0f, 20.0f, 100.0f, M2x2(1.0f, 0.5f, 0.5f, 2.0f)));
    matches.push_back(match(12.5f, 19.0f, 60.0f, M2x2(0.25f, 0.0f, 0.0f, 0.5f)));
    FeatureTrackStats::CorrespondencesInfo info = freshInfo();
    tracker.testForSuccess(matches, info, 2);
    ASSERT_EQ(2u, info.correspondences.size());
    const FeatureTrackStats::Correspondence& first = info.correspondences[0];
    EXPECT_EQ(100.0f, first.score);
    EXPECT_EQ(10000.0f, first.distance);
    EXPECT_EQ(V2(40.0f, 80.0f), first.pos);
    EXPECT_EQ(M2x2(16.0f, 8.0f, 8.0f, 32.0f), first.cov);
    EXPECT_EQ(V2(50.0f, 76.0f), info.correspondences[1].pos);
    EXPECT_EQ(M2x2(4.0f, 0.0f, 0.0f, 8.0f), info.correspondences[1].cov);

    VkTest::LogCapture log;
    // The record still has its inlier from the first call, which breaks the precondition and is
    // reported.
    tracker.testForSuccess(matches, info, 0);
    EXPECT_EQ(1, log.asserts("corrs.inlierIdx<0"));
}

// A one-camera tracker over the scene's features, its records fresh.
struct SceneTracker {
    // frames is declared ahead of tracker and so constructed first, as the tracker is built from
    // its rig.
    SceneTracker() : frames(1), tracker(frames.scene.rig) {
        const VIO::SensorFusionParameters params;
        tracker.setup(&params);
        tracker.trackerName = "IS";
    }
    // Call this after the features have been added: records and prediction snapshot are made for
    // the list as it is then. Adding features later would leave them without either.
    void start() {
        tracker.setupFeatureStats(0, frames.list);
        tracker.levelStats[0].reset(tracker.numTrackingLevels);
        // The packing step asserts that a level's slots are empty, so the counts have to be
        // cleared before a test packs.
        for (int level = 0; level < 3; ++level) tracker.searchDataOf(0, level).nFeatures = 0;
        tracker.takePredictionSnapshot(frames.list, 0);
    }
    const VIO::ImgPyramid& pyramid() const { return frames.second->pyramids.getImgPyramid(0); }

    TwoFrames frames;
    FeatureTracker tracker;
};

// Preparation writes position and patch at the feature's own index; packing then moves the
// successful ones to the front without gaps and notes in featureIndex where they came from. With
// features 1 and 4 failed, slots 0, 1 and 2 hold features 0, 2 and 3.
TEST(FeatureTrackerSearch, PreparedFeaturesArePackedIntoSlots) {
    SceneTracker s;
    for (int i = 0; i < 5; ++i) s.frames.add(V2(100.0f + 50.0f * float(i), 200.0f));
    s.start();
    const FeatureTrackStats::TRACK_RETCODE codes[5] = {S, FeatureTrackStats::OUT_OF_IMAGE, S, S,
                                                       FeatureTrackStats::NO_OBSERVATION};
    FeatureTracker::SearchData& slots = s.tracker.searchDataOf(0, 1);
    for (uint32_t i = 0; i < 5; ++i) {
        s.tracker.featStatsOf(0, i).corrsInfos[1].retcode = codes[i];
        // Position and patch both encode the feature index, so a slot whose parts came from
        // different features would be noticed.
        slots.positions[i] = AR::Math::Vec2I(int(i), int(10 * i));
        for (int p = 0; p < 64; ++p) slots.patches[i][unsigned(p)] = uint8_t(i);
    }
    s.tracker.removeFeaturesWherePatchExtractFailed(0, s.frames.list, 1);
    ASSERT_EQ(3u, slots.nFeatures);
    const int expected[3] = {0, 2, 3};
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(expected[k], slots.featureIndex[k]);
        EXPECT_EQ(AR::Math::Vec2I(expected[k], 10 * expected[k]), slots.positions[k]);
        // The last of the 64 bytes shows that the patch was moved to its end.
        EXPECT_EQ(uint8_t(expected[k]), slots.patches[k][63u]);
    }
    VkTest::LogCapture log;
    // The level already holds three packed features, and packing it again without clearing the
    // count is reported.
    s.tracker.removeFeaturesWherePatchExtractFailed(0, s.frames.list, 1);
    EXPECT_EQ(1, log.asserts("searchData.nFeatures == 0"));
}

// With concurrency a level may be prepared before the search above it has finished, so packing has
// to catch up: it drops features that failed above and takes the predictions from the features
// anew.
TEST(FeatureTrackerSearch, SideBySideLevelsFollowTheSearchAbove) {
    SceneTracker s;
    s.tracker.useConcurrency = true;
    for (int i = 0; i < 3; ++i) s.frames.add(V2(150.0f + 80.0f * float(i), 220.0f));
    s.start();
    // Feature 0 was matched on level 2, feature 1 failed there, feature 2 was out of the image there.
    const FeatureTrackStats::TRACK_RETCODE above[3] = {S, FeatureTrackStats::LOW_NCC,
                                                       FeatureTrackStats::OUT_OF_IMAGE};
    // Features 1 and 2 both lack a successful level, so it is the code from level 2 that tells
    // them apart: LOW_NCC stops a feature, while OUT_OF_IMAGE lets it try again on the finer
    // level.
    const int last[3] = {2, -1, -1};
    for (uint32_t i = 0; i < 3; ++i) {
        FeatureTrackStats& stats = s.tracker.featStatsOf(0, i);
        stats.corrsInfos[2].retcode = above[i];
        stats.corrsInfos[1].retcode = S;
        stats.lastSuccessfulTrackLevel = last[i];
        // Moves the prediction after start() took its snapshot, as a search on the level above
        // would. The values expected below can therefore only come from the features themselves.
        s.frames.owned[i]->getTracks()[0].setPredictedLocationPix(V2(100.4f + 10.0f * float(i), 90.6f));
    }
    s.tracker.removeFeaturesWherePatchExtractFailed(0, s.frames.list, 1);
    const FeatureTrackStats::TRACK_RETCODE after[3] = {S, FeatureTrackStats::FAILED_AT_HIGHER_LEVEL, S};
    FeatureTracker::SearchData& slots = s.tracker.searchDataOf(0, 1);
    ASSERT_EQ(2u, slots.nFeatures);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(after[i], s.tracker.featStatsOf(0, i).corrsInfos[1].retcode) << i;
        // The prediction is renewed for feature 1 as well, although it is not searched.
        EXPECT_EQ(V2(100.4f + 10.0f * float(i), 90.6f), s.tracker.featStatsOf(0, i).levelPredictions[1].predictedPos);
    }
    // Centres on level 1: (100.4 / 2 + 0.5, 90.6 / 2 + 0.5) truncated, packed.
    EXPECT_EQ(AR::Math::Vec2I(50, 45), slots.positions[0]);
    // Slot 1 holds feature 2, since feature 1 was dropped: 120.4 / 2 + 0.5 = 60.7, truncated to
    // 60.
    EXPECT_EQ(AR::Math::Vec2I(60, 45), slots.positions[1]);
}

// Neither projection nor warping has run for level 1, so the feature still has NO_OBSERVATION
// there and is not packed. The level then ends with no attempts and no codes counted, rather than
// with a failure.
TEST(FeatureTrackerSearch, UnpreparedLevelSearchesNothing) {
    SceneTracker s;
    s.frames.add(V2(300.0f, 200.0f));
    s.start();
    s.tracker.trackFeaturesOnLevel(s.frames.list, s.pyramid(), 1);
    const FeatureTracker::STATS& stats = s.tracker.levelStatsOf(0, 1);
    EXPECT_EQ(0u, s.tracker.searchDataOf(0, 1).nFeatures);
    EXPECT_EQ(0u, stats.numTrackingAttempts);
    EXPECT_EQ(0u, stats.numMatches);
    for (uint32_t c : stats.retcodeCounts) EXPECT_EQ(0u, c);
    EXPECT_EQ(FeatureTrackStats::NO_OBSERVATION, s.tracker.featStatsOf(0, 0).corrsInfos[1].retcode);
}

// The search radius depends on whether a feature is new, so slots of one batch can have different
// areas. A single area for the whole batch would show in the three minX values.
TEST(FeatureTrackerSearch, EveryFeatureKeepsTheAreaChosenForIt) {
    SceneTracker s;
    for (int i = 0; i < 3; ++i) s.frames.add(V2(150.0f + 100.0f * float(i), 200.0f));
    s.start();
    s.tracker.succeedAllLevels = false;
    s.tracker.nccSearchRadius[1] = 2;
    s.tracker.enlargeSearchAreaForNewFeat = 1;
    // The steps of a level are called one by one (project, warp, pack, search), which leaves room
    // to change feature 1 between its preparation and the search.
    s.tracker.projectAndComputeWarpOnLevel(s.frames.list, s.frames.pose2, 0, 1, false);
    s.tracker.warpPatchOnLevel(s.frames.list, 0, 1, false);
    // Feature 1 loses its observation after its preparation: it counts as new.
    s.frames.owned[1]->clearObservations();
    s.tracker.removeFeaturesWherePatchExtractFailed(0, s.frames.list, 1);
    ASSERT_EQ(3u, s.tracker.searchDataOf(0, 1).nFeatures);
    ASSERT_TRUE(s.tracker.searchMatches(s.frames.list, 1, s.pyramid(), 3));
    // The matcher keeps one area per slot: radius 2, and 2 + 2 for the new feature.
    const int minX[3] = {-2, -4, -2};
    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(minX[k], s.tracker.patchMatcher.searchAreas[k].minX) << k;
}

// If the matcher refuses a batch, no slot has a result of its own. The searched features must then
// get AREA_TOO_LARGE, not keep the SUCCESS of their preparation, and the finer levels must not
// carry on from them.
TEST(FeatureTrackerSearch, RefusedBatchGivesEverySearchedFeatureItsFailure) {
    SceneTracker s;
    s.frames.addGrid(90.0f);
    // A circle of radius 7 spans 15 columns, more than the batch's 12: the matcher refuses the batch.
    s.tracker.nccSearchRadius[0] = s.tracker.nccSearchRadius[1] = s.tracker.nccSearchRadius[2] = 7;
    // Copied before tracking, to show afterwards that a refused search leaves the predictions
    // where they were.
    std::vector<V2> predictions;
    for (auto& f : s.frames.owned) predictions.push_back(f->getTracks()[0].getCurrentPredictedLocationPix());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    EXPECT_EQ(0, s.tracker.track(s.frames.list, s.pyramid(), s.frames.pose2, 0.033f));
    const FeatureTracker::STATS& top = s.tracker.levelStatsOf(0, 2);
    // Makes sure the batch was well filled; with no attempts the equality below would hold
    // trivially.
    EXPECT_GT(top.numTrackingAttempts, 10u);
    EXPECT_EQ(top.numTrackingAttempts, top.retcodeCounts[FeatureTrackStats::AREA_TOO_LARGE]);
    EXPECT_EQ(0u, top.retcodeCounts[FeatureTrackStats::SUCCESS]);
    uint32_t refused = 0;
    for (uint32_t i = 0; i < s.frames.list.size(); ++i) {
        const FeatureTrackStats& stats = s.tracker.featStatsOf(0, i);
        // Features that were not searched on the top level carry another failure code, so this
        // asks merely that it is not SUCCESS.
        EXPECT_NE(S, stats.corrsInfos[2].retcode) << i;
        EXPECT_NE(S, stats.corrsInfos[0].retcode) << i;
        EXPECT_EQ(-1, stats.corrsInfos[2].inlierIdx);
        EXPECT_EQ(-1, stats.lastSuccessfulTrackLevel);
        EXPECT_FALSE(s.frames.owned[i]->lastValid);
        EXPECT_EQ(predictions[i], s.frames.owned[i]->getTracks()[0].getCurrentPredictedLocationPix());
        if (stats.corrsInfos[2].retcode == FeatureTrackStats::AREA_TOO_LARGE) {
            ++refused;
            // Not a level the finer ones may skip: they stop.
            EXPECT_EQ(FeatureTrackStats::FAILED_AT_HIGHER_LEVEL, stats.corrsInfos[1].retcode);
        }
    }
    // The codes on the individual features agree with the count kept for the level.
    EXPECT_EQ(top.numTrackingAttempts, refused);
}

TEST(FeatureTrackerSearch, CandidateThresholdMustBePositive) {
    const VIO::FullStereoCameraCalibration rig = plainRig();
    FeatureTracker tracker(rig);
    // With the minimum score and the minimum difference both 5, the gap between them is 0, and the
    // check minNCC > 0 fails. The same settings pass once thresholdNCCAtTopLevels is off.
    tracker.minNCCVal = 5;
    tracker.minNCCDifference = 5.0f;
    tracker.thresholdNCCAtTopLevels = true;
    VIO::ImgPyramids pyramids = VIO::ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    VIO::FeatureBasePtrSmallVector none;
    VkTest::LogCapture log;
    // An empty list with zero slots is enough, as the threshold is checked even without features.
    // The failed check is reported, but the call still returns true.
    EXPECT_TRUE(tracker.searchMatches(none, 0, pyramids.getImgPyramid(0), 0));
    EXPECT_EQ(1, log.asserts("minNCC > 0"));
    tracker.thresholdNCCAtTopLevels = false;
    log.clear();
    EXPECT_TRUE(tracker.searchMatches(none, 0, pyramids.getImgPyramid(0), 0));
    EXPECT_EQ(0, log.allAsserts());
}

// After a level was searched, the predictions move to the inliers so that the next finer level
// starts from there. The log line sums up how far they moved.
TEST(FeatureTrackerSearch, AcceptedCandidatesMoveThePredictions) {
    SceneTracker s;
    for (int i = 0; i < 3; ++i) s.frames.add(V2(150.0f + 100.0f * float(i), 200.0f));
    s.start();
    s.tracker.levelStats[0].reset(3);
    const V2 before = s.frames.owned[1]->getTracks()[0].getCurrentPredictedLocationPix();
    // Features 0 and 2 have an inlier on the top level; feature 1 none.
    const V2 moved[3] = {V2(1.0f, 2.0f), V2(0.0f, 0.0f), V2(3.0f, -1.0f)};
    for (uint32_t i = 0; i < 3; i += 2) {
        FeatureTrackStats::CorrespondencesInfo& info = s.tracker.featStatsOf(0, i).corrsInfos[2];
        FeatureTrackStats::Correspondence c;
        c.score = 100.0f;
        c.distance = 10000.0f;
        // Placed relative to the current prediction, so the move that updateFeatureStats() finds
        // is known in advance.
        c.pos = s.frames.owned[i]->getTracks()[0].getCurrentPredictedLocationPix() + moved[i];
        c.cov = M2x2(0, 0, 0, 0);
        info.correspondences.push_back(c);
        // The inlier index marks the feature as tracked; its retcode is left as start() made it.
        info.inlierIdx = 0;
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    s.tracker.updateFeatureStats(s.frames.list, 0, 2);
    EXPECT_EQ(1, log.countEnding(
                     "Tracked 2/3 feat RMS diff from prediction 2.738613px mean 2.000000 0.500000 max 3.000000 "
                     "-1.000000"));
    for (uint32_t i = 0; i < 3; i += 2) {
        EXPECT_EQ(s.tracker.featStatsOf(0, i).corrsInfos[2].correspondences[0].pos,
                  s.frames.owned[i]->getTracks()[0].getCurrentPredictedLocationPix());
        EXPECT_EQ(2, s.tracker.featStatsOf(0, i).lastSuccessfulTrackLevel);
    }
    // Without an inlier both the prediction and the last successful level stay as they were.
    EXPECT_EQ(before, s.frames.owned[1]->getTracks()[0].getCurrentPredictedLocationPix());
    EXPECT_EQ(-1, s.tracker.featStatsOf(0, 1).lastSuccessfulTrackLevel);

    // A second update finds the predictions already at the inliers: reported.
    log.clear();
    s.tracker.updateFeatureStats(s.frames.list, 0, 2);
    // The move is now zero for features 0 and 2, giving one report for each; feature 1 has no
    // inlier and adds none.
    EXPECT_EQ(2, log.count("AR_ASSERT AR::Math::squaredNorm(featDiffFromPrediction) > 0"));
}

}  // namespace
