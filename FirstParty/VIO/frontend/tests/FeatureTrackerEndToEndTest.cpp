// The tracker on rendered frames: features made in a first frame of a textured
// plane are measured in a second frame taken after a translation, a turn about
// the optical axis and a move closer, through distorted cameras; with one and
// two cameras, a camera missing, and the levels searched one after the other or
// side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FeatureTrackerTestSupport.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace TrackerTest;
using VIO::FeatureTracker;
using VIO::FeatureTrackStats;

// Pixel distance between two points. The tests hold it below 0.6 for a single feature, and
// expectTrueProjections also holds its mean below 0.15.
double distance(const V2& a, const V2& b) {
    const double dx = a.getItem(0) - b.getItem(0), dy = a.getItem(1) - b.getItem(1);
    return std::sqrt(dx * dx + dy * dy);
}

// Keeps a margin of 40 pixels to each side of the 640 x 480 image. Between this and outside() lies
// a band that neither covers: a truth at (20, 200) is in neither set, so expectTrueProjections
// checks nothing of that feature.
bool wellInside(const V2& p) {
    return p.getItem(0) > 40.0f && p.getItem(1) > 40.0f && p.getItem(0) < 600.0f && p.getItem(1) < 440.0f;
}

// The limits are the first and last pixel centres, and a point exactly on one is still in the
// image: x = 639.0 is not outside, x = 639.5 is.
bool outside(const V2& p) {
    return p.getItem(0) < 0.0f || p.getItem(1) < 0.0f || p.getItem(0) > 639.0f || p.getItem(1) > 479.0f;
}

// Builds a tracker with the default settings except for useConcurrency, which chooses between
// searching the levels one after the other and side by side. Tests that need other settings
// construct a FeatureTracker and call setup themselves.
std::unique_ptr<FeatureTracker> makeTracker(const VIO::FullStereoCameraCalibration& rig, bool concurrency) {
    std::unique_ptr<FeatureTracker> tracker(new FeatureTracker(rig));
    VIO::SensorFusionParameters params;
    params.Tracker.useConcurrency = concurrency;
    tracker->setup(&params);
    // The name is part of the log text: the tests that count "FeatureTracker[IS] - ..." lines
    // depend on it.
    tracker->trackerName = "IS";
    return tracker;
}

// Measurements of camera c against the truth: every feature well inside is
// measured within a fraction of a pixel; every feature outside ends OUT_OF_IMAGE.
void expectTrueProjections(const TwoFrames& frames, FeatureTracker& tracker, uint32_t camera, int& insideCount,
                           int& leavingCount) {
    double sum = 0.0, worst = 0.0;
    int measured = 0;
    // Both counts are set before the first ASSERT, because a failed ASSERT returns from this
    // helper only and the caller goes on to compare them.
    insideCount = leavingCount = 0;
    for (uint32_t i = 0; i < frames.list.size(); ++i) {
        V2 truth;
        ASSERT_TRUE(frames.truth(i, camera, truth));
        const FeatureBase::TrackInOneCamera& track = frames.owned[i]->getTracks()[camera];
        const FeatureTrackStats& stats = tracker.featStatsOf(int(camera), i);
        if (wellInside(truth)) {
            ++insideCount;
            // An inside feature that was not measured is no failure by itself. It stays in
            // insideCount but not in measured, and the 95 % floor after the loop limits how many
            // such features there may be.
            if (!track.getTrackStatus(FrameId())) continue;
            ++measured;
            const double error = distance(track.getCurrentMeasurement().pix, truth);
            sum += error;
            worst = std::max(worst, error);
            EXPECT_LT(error, 0.6) << "feature " << i << " camera " << camera << " truth " << truth;
            EXPECT_EQ(FeatureTrackStats::SUCCESS, stats.corrsInfos[0].retcode);
        }
        if (outside(truth)) {
            ++leavingCount;
            EXPECT_FALSE(track.getTrackStatus(FrameId())) << i;
            EXPECT_TRUE(track.isClipped()) << i;
            for (uint32_t level = 0; level < 3; ++level) {
                EXPECT_EQ(FeatureTrackStats::OUT_OF_IMAGE, stats.corrsInfos[level].retcode) << i << " level " << level;
            }
        }
    }
    // The integer division rounds the floor down: with 110 features inside, 10450 / 100 gives 104,
    // so up to six may go unmeasured.
    EXPECT_GE(measured, insideCount * 95 / 100) << "camera " << camera;
    // Has to come before the mean, which would be 0.0 / 0, not a number, if nothing had been
    // measured.
    ASSERT_GT(measured, 0);
    EXPECT_LT(sum / measured, 0.15) << "camera " << camera;
}

TEST(FeatureTrackerEndToEnd, OneCameraMeasuresAtTheTrueProjections) {
    TwoFrames frames(1);
    frames.addGrid(40.0f);
    std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, false);
    // The capture starts after setup, so the assert count covers the tracking call alone.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    const int measured = tracker->track(frames.list, frames.second->pyramids.getImgPyramid(0), frames.pose2, 0.033f);
    EXPECT_EQ(0, log.allAsserts());
    int inside = 0, leaving = 0;
    expectTrueProjections(frames, *tracker, 0, inside, leaving);
    // The helper's checks run per feature and would pass over an empty set. These floors make sure
    // that both kinds, features that stay inside and features that leave, are really there.
    EXPECT_GT(inside, 100);
    EXPECT_GT(leaving, 20);

    // The count is of the features matched on level 0; each one's measurement is
    // the undistortion of its pixel, stamped with the second frame.
    int level0 = 0;
    for (uint32_t i = 0; i < frames.list.size(); ++i) {
        const TestFeature& f = *frames.owned[i];
        // The feature counts how often the tracker handed it a result. That happens once per
        // tracked camera, also for a feature that was not matched, which is why this stands before
        // the level check below.
        EXPECT_EQ(1, f.calls);
        EXPECT_EQ(0.033f, f.lastDeltaTime);
        // A feature whose last success was on a coarser level, or that had none, is left out here
        // just as it is left out of the number track() returns.
        if (tracker->featStatsOf(0, i).lastSuccessfulTrackLevel != 0) continue;
        ++level0;
        ASSERT_TRUE(f.lastValid);
        EXPECT_TRUE(frames.second->pyramids.getImgPyramid(0).getFrameId() == f.lastMeasurement.frameId);
        // The expected value is worked out by the test's own undistortion from the measured pixel
        // and the intrinsics of the same camera, so pix and cam are checked against each other and
        // not against the scene's truth.
        const V2 u = VIOTest::undistortPixel(frames.scene.rig[0].getIntrinsics(), f.lastMeasurement.pix);
        EXPECT_NEAR(u.getItem(0), f.lastMeasurement.cam.getItem(0), 1e-3f);
        EXPECT_NEAR(u.getItem(1), f.lastMeasurement.cam.getItem(1), 1e-3f);
    }
    EXPECT_EQ(level0, measured);

    // One line per feature on its state in the frame's camera.
    VkTest::LogCapture verbose;
    // Logs through the capture just opened. The capture must therefore exist before this call, and
    // nothing else may log in between, as the messages are matched to the features by position.
    VIO::logAllFeatureInfo(frames.list, frames.second->pyramids.getImgPyramid(0).getFrameId());
    const std::vector<std::string> lines = verbose.messages();
    // Guards the indexing of lines below, and at the same time fixes that there is exactly one
    // message per feature, in list order.
    ASSERT_EQ(frames.list.size(), lines.size());
    for (uint32_t i = 0; i < frames.list.size(); ++i) {
        const FeatureBase::TrackInOneCamera& track = frames.owned[i]->getTracks()[0];
        const bool tracked = track.getTrackStatus(FrameId());
        // An untracked feature is logged with both coordinates at -1, so its line ends in
        // "measured: -1.000000 -1.000000".
        const V2 pix = tracked ? track.getCurrentMeasurement().pix : V2(-1.0f, -1.0f);
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "VERBOSE: FeatureTracker::track(): id:%d, inView: %d, tracked: %d, measured: %f %f",
                      frames.owned[i]->getId(), int(track.isInView()), int(tracked), double(pix.getItem(0)),
                      double(pix.getItem(1)));
        EXPECT_EQ(expected, lines[i]);
    }
}

TEST(FeatureTrackerEndToEnd, TwoCamerasMeasureBothTracks) {
    TwoFrames frames(2);
    frames.addGrid(45.0f);
    std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, false);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    // This overload takes the whole pyramid set and searches both cameras in one call. The results
    // are then read per camera through getTracks() and featStatsOf().
    tracker->track(frames.list, frames.second->pyramids, frames.pose2, 0.033f);
    EXPECT_EQ(0, log.allAsserts());
    for (uint32_t camera = 0; camera < 2; ++camera) {
        int inside = 0, leaving = 0;
        expectTrueProjections(frames, *tracker, camera, inside, leaving);
        EXPECT_GT(inside, 80);
        EXPECT_GT(leaving, 10);
    }
    // One result per camera: the same feature is called for camera 0 and again for camera 1.
    for (const auto& f : frames.owned) EXPECT_EQ(2, f->calls);
}

TEST(FeatureTrackerEndToEnd, MissingPyramidLeavesItsCameraOut) {
    // The last argument names the camera whose second pyramid is left out, here camera 1. The
    // ASSERT two lines below confirms it, since the rest of the test means nothing if both
    // pyramids are there.
    TwoFrames frames(2, movedPose(), 1);
    frames.addGrid(60.0f);
    ASSERT_FALSE(frames.second->pyramids.isAvailable(1));
    std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, false);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    tracker->track(frames.list, frames.second->pyramids, frames.pose2, 0.033f);
    // The absent pyramid raises one assert for the whole call, not one per level or per feature.
    EXPECT_EQ(1, log.asserts("isAvailable(cameraIdx)"));
    // Camera 0 still supplies patches on each level, so the message about an empty level must not
    // appear.
    EXPECT_EQ(0, log.count("Zero features after patch extract"));
    int inside = 0, leaving = 0;
    expectTrueProjections(frames, *tracker, 0, inside, leaving);
    for (const auto& f : frames.owned) {
        // Only camera 0 reports to the features. Camera 1 makes no call at all, not even one for a
        // failed track, and its track has no measurement.
        EXPECT_EQ(1, f->calls);
        EXPECT_FALSE(f->getTracks()[1].getTrackStatus(FrameId()));
    }
}

// What one feature came to in one camera, in a form that two runs can be compared by. Where valid
// is false, pix is set to (-1, -1), so two failed tracks compare equal whatever pixel they held
// before.
struct Outcome {
    bool valid;
    V2 pix;
    uint8_t codes[3];
    // The codes of all three levels count too, so a feature that ends at the same pixel but failed
    // or succeeded differently on a coarser level is still a difference.
    bool operator==(const Outcome& o) const {
        return valid == o.valid && pix == o.pix && codes[0] == o.codes[0] && codes[1] == o.codes[1] &&
               codes[2] == o.codes[2];
    }
};

// Tracks the frames with a fresh tracker and returns the outcomes camera by camera, and within a
// camera in list order. With 150 features, entry 160 is feature 10 of camera 1.
std::vector<Outcome> trackOnce(TwoFrames& frames, bool concurrency, bool allCameras) {
    // The same features go through several runs, and each run changes their tracks. Predicting
    // again gives each run the same start, without which the serial and parallel results could not
    // be compared.
    frames.predictAgain();
    std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, concurrency);
    if (allCameras) {
        tracker->track(frames.list, frames.second->pyramids, frames.pose2, 0.033f);
    } else {
        tracker->track(frames.list, frames.second->pyramids.getImgPyramid(0), frames.pose2, 0.033f);
    }
    std::vector<Outcome> out;
    // The single-pyramid call fills in camera 0 only, so camera 1 is not read after it.
    const uint32_t cameras = allCameras ? frames.scene.rig.size() : 1;
    for (uint32_t c = 0; c < cameras; ++c) {
        for (uint32_t i = 0; i < frames.list.size(); ++i) {
            const FeatureBase::TrackInOneCamera& track = frames.owned[i]->getTracks()[c];
            Outcome o;
            o.valid = track.getTrackStatus(FrameId());
            o.pix = o.valid ? track.getCurrentMeasurement().pix : V2(-1.0f, -1.0f);
            for (uint32_t level = 0; level < 3; ++level) {
                o.codes[level] = tracker->featStatsOf(int(c), i).corrsInfos[level].retcode;
            }
            out.push_back(o);
        }
    }
    return out;
}

TEST(FeatureTrackerEndToEnd, SideBySideLevelsGiveTheSameResults) {
    TwoFrames frames(2);
    frames.addGrid(40.0f);
    // Both track() overloads are covered: false passes camera 0's pyramid, true the whole set.
    for (const bool allCameras : {false, true}) {
        SCOPED_TRACE(testing::Message() << "all cameras " << allCameras);
        const std::vector<Outcome> serial = trackOnce(frames, false, allCameras);
        const std::vector<Outcome> parallel = trackOnce(frames, true, allCameras);
        // Stops the test before the loop could index past the shorter list.
        ASSERT_EQ(serial.size(), parallel.size());
        int measured = 0;
        for (size_t k = 0; k < serial.size(); ++k) {
            EXPECT_TRUE(serial[k] == parallel[k]) << "entry " << k;
            measured += serial[k].valid ? 1 : 0;
        }
        // Two runs that both measured nothing would agree as well, so a floor on the measurements
        // is needed.
        EXPECT_GT(measured, 100);
    }
}

TEST(FeatureTrackerEndToEnd, OneTrackingLevelSearchesLevelZeroOnly) {
    TwoFrames frames(1);
    frames.addGrid(60.0f, V2(1.2f, -0.8f));
    // Built directly, since makeTracker leaves the level count at its default.
    FeatureTracker tracker(frames.scene.rig);
    VIO::SensorFusionParameters params;
    params.Tracker.numTrackingLevels = 1;
    tracker.setup(&params);
    const int measured = tracker.track(frames.list, frames.second->pyramids.getImgPyramid(0), frames.pose2, 0.033f);
    EXPECT_GT(measured, 40);
    ASSERT_EQ(1u, tracker.levelStats[0].size());
    // With no coarser level to drop features first, the whole list arrives at level 0.
    EXPECT_EQ(frames.list.size(), tracker.levelStatsOf(0, 0).numInputFeatures);
    for (uint32_t i = 0; i < frames.list.size(); ++i) {
        // The per-feature results are sized by the level count, so only index 0 exists here.
        // expectTrueProjections reads levels 0 to 2 and cannot be used in this test.
        EXPECT_EQ(1u, tracker.featStatsOf(0, i).corrsInfos.size());
        V2 truth;
        ASSERT_TRUE(frames.truth(i, 0, truth));
        if (frames.owned[i]->lastValid) {
            EXPECT_LT(distance(frames.owned[i]->lastMeasurement.pix, truth), 0.6);
        }
    }
}

TEST(FeatureTrackerEndToEnd, FeatureWithoutObservationFailsEveryLevel) {
    TwoFrames frames(1);
    TestFeature* f = frames.add(V2(300.0f, 200.0f));
    ASSERT_NE(nullptr, f);
    // The feature stays in the list and keeps its place in the statistics, but has no observation
    // left to take a reference patch from.
    f->clearObservations();
    std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, false);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    EXPECT_EQ(0, tracker->track(frames.list, frames.second->pyramids.getImgPyramid(0), frames.pose2, 0.033f));
    const FeatureTrackStats& stats = tracker->featStatsOf(0, 0);
    // The search runs from level 2 down to level 0. The first level gives the real reason, and the
    // finer ones only record that a coarser level had already failed.
    EXPECT_EQ(FeatureTrackStats::NO_OBSERVATION, stats.corrsInfos[2].retcode);
    EXPECT_EQ(FeatureTrackStats::FAILED_AT_HIGHER_LEVEL, stats.corrsInfos[1].retcode);
    EXPECT_EQ(FeatureTrackStats::FAILED_AT_HIGHER_LEVEL, stats.corrsInfos[0].retcode);
    EXPECT_FALSE(f->lastValid);
    EXPECT_FALSE(f->lastClipped);
    // Nothing was searched on any level.
    for (int level = 2; level >= 0; --level) {
        // Each level logs its own line, the ones given up because of a coarser failure included,
        // and each still counts the one feature it was given.
        EXPECT_EQ(1, log.countEnding("FeatureTracker[IS] - Zero features after patch extract. Before there were 1, "
                                     "cam 0, scale " + std::to_string(level)));
    }
}

TEST(FeatureTrackerEndToEnd, EmptyListSearchesNothing) {
    TwoFrames frames(2);
    std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, false);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    // The camera number in the log comes from the pyramid that is passed: camera 1's pyramid gives
    // "cam 1", although it is the only one in the call.
    EXPECT_EQ(0, tracker->track(frames.list, frames.second->pyramids.getImgPyramid(1), frames.pose2, 0.033f));
    for (int level = 2; level >= 0; --level) {
        EXPECT_EQ(1, log.countEnding("FeatureTracker[IS] - Zero features after patch extract. Before there were 0, "
                                     "cam 1, scale " + std::to_string(level)));
    }
    // Drops the three lines of the first call, so that the total at the end counts the second call
    // alone.
    log.clear();
    tracker->track(frames.list, frames.second->pyramids, frames.pose2, 0.033f);
    for (int level = 2; level >= 0; --level) {
        // The overload for all cameras logs one line per level for all pyramids together, so two
        // cameras give three lines and not six.
        EXPECT_EQ(1, log.countEnding("FeatureTracker[IS] - Zero features after patch extract on all pyramids. "
                                     "Before there were 0, scale " + std::to_string(level)));
    }
    EXPECT_EQ(3u, log.messages().size());
}

TEST(FeatureTrackerEndToEnd, SetupTakesTheSettingsAndClampsTheLevelCount) {
    VIO::FullStereoCameraCalibration rig;
    rig.push_back(VIO::FullCamera::makeEmptyInitCameraForTesting());
    FeatureTracker tracker(rig);
    // Before setup: the constructor's values.
    EXPECT_EQ(3, tracker.nccSearchRadius[2]);
    EXPECT_FALSE(tracker.thresholdNCCAtTopLevels);
    EXPECT_EQ(1.0f, tracker.varPixelNoise);
    EXPECT_EQ(70.0f, tracker.stdCamNoise);
    // Before setup there are no per-level statistics, as the level count is not settled yet.
    EXPECT_EQ(0u, tracker.accumulatedStats[0].size());
    // Null settings are accepted: the constructor's values stay, but the statistics are still laid
    // out for three levels.
    tracker.setup(nullptr);
    EXPECT_EQ(70.0f, tracker.stdCamNoise);
    // The rig has one camera, yet index 1 has its three levels too: the statistics are not sized
    // by the rig.
    EXPECT_EQ(3u, tracker.accumulatedStats[1].size());

    VIO::SensorFusionParameters params;
    // The settings' default of 5 differs from the constructor's 3, so finding 5 after setup proves
    // that the value was taken over.
    EXPECT_EQ(5, params.Tracker.nccSearchRadius.getItem(2));
    params.Tracker.minNCCVal = 80;
    params.Tracker.enlargeSearchAreaForNewFeat = 2;
    params.Measurementnoise.varPixelNoise = 2.5f;
    tracker.setup(&params);
    EXPECT_EQ(5, tracker.nccSearchRadius[2]);
    EXPECT_TRUE(tracker.thresholdNCCAtTopLevels);
    EXPECT_TRUE(tracker.assumePatchNormalToMidpoint);
    EXPECT_EQ(80, tracker.minNCCVal);
    EXPECT_EQ(2, tracker.enlargeSearchAreaForNewFeat);
    EXPECT_EQ(2.5f, tracker.varPixelNoise);
    // Not set by this test: 12 is the settings' own default and replaces the constructor's 70. The
    // flags checked around it come from the defaults in the same way.
    EXPECT_EQ(12.0f, tracker.stdCamNoise);
    EXPECT_TRUE(tracker.useUndistortFeatMeasCov);
    EXPECT_TRUE(tracker.useLevel1MeasNoiseCovIfNoisy);

    struct Case {
        int levels;
        int used;
    };
    // Values in 1..3 are used as they are, lower ones become 1 and higher ones 3: -4 gives 1, and
    // 9 gives 3.
    const Case cases[] = {{0, 1}, {-4, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {9, 3}};
    for (const Case& c : cases) {
        params.Tracker.numTrackingLevels = c.levels;
        VkTest::LogCapture log;
        // The same tracker is set up again for each case, so its statistics have to be resized
        // each time, both up and down from the previous level count.
        tracker.setup(&params);
        EXPECT_EQ(c.used, tracker.numTrackingLevels) << c.levels;
        EXPECT_EQ(uint32_t(c.used), tracker.accumulatedStats[0].size());
        EXPECT_EQ(0, log.allAsserts());
        const std::string line = "ERROR: FeatureTracker::setup - SFConfig.Tracker.numTrackingLevels=" +
                                 std::to_string(c.levels) + " is outside 1..3, using " + std::to_string(c.used);
        // substr(7) cuts off "ERROR: ", which leaves the message's own text to compare. A count of
        // 4 must log its line once, a count of 2 not at all.
        EXPECT_EQ(c.levels == c.used ? 0 : 1, log.countEnding(line.substr(7))) << c.levels;
    }
}

TEST(FeatureTrackerEndToEnd, StatisticsAreLoggedPerFrameAndAtTheEnd) {
    TwoFrames frames(1);
    frames.addGrid(120.0f);
    // Declared outside the block below so that it outlives the tracker and catches what the
    // tracker logs when it is destroyed.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    {
        std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, false);
        tracker->track(frames.list, frames.second->pyramids.getImgPyramid(0), frames.pose2, 0.033f);
        const std::string frameLine = "INFO: Time=1.033s Cam 0 =====";
        EXPECT_EQ(1, log.countEnding(frameLine.substr(6)));
        EXPECT_EQ(3, log.count("INFO: Level "));
        // The final statistics belong to the tracker's destruction. While it lives there must be
        // none, and after the block ends there is exactly one such line.
        EXPECT_EQ(0, log.count("Final tracking stats:"));
        // The first index is the camera, the second the level. After a single frame the top
        // level's total is just the length of the list.
        EXPECT_EQ(frames.list.size(), tracker->accumulatedStats[0][2].numInputFeatures);
    }
    EXPECT_EQ(1, log.countEnding("Final tracking stats:====="));
}

// The frame's image seen through a glare: the light times gain, clipped at
// full scale, within the given columns; the pyramid made again.
void glare(VIOTest::Frame& frame, int gain, int fromColumn = 0, int toColumn = 1 << 30) {
    VIO::ImgPtrVector images(1);
    AR::CV::Image8& image = *frame.images[0];
    // Rows are stepped by the buffer's width, which may be larger than the image's. Stepping by
    // the image width would shift the rows on a padded buffer.
    const size_t pitch = size_t(image.bufferSize().getItem(0));
    for (int y = 0; y < image.size().getItem(1); ++y) {
        for (int x = std::max(0, fromColumn); x < std::min(toColumn, image.size().getItem(0)); ++x) {
            uint8_t& p = image.pixels()[size_t(y) * pitch + size_t(x)];
            // The product is formed in int and clipped before it is stored, so it cannot wrap: at
            // gain 2 a pixel of 100 becomes 200, and one of 150 becomes 255 instead of 44.
            p = uint8_t(std::min(255, int(p) * gain));
        }
    }
    images.addImage(0, &image);
    // Comes after the pixels are changed, so that the coarser levels show the glare too. Only
    // image 0 is passed, which suits frames of one camera.
    frame.pyramids.setImages(images, true, 3);
}

// Camera c's image of the frame blurred by a box of 2 r + 1 pixels each way;
// both pyramids made again.
void blurCamera(VIOTest::Frame& frame, int c, int r) {
    AR::CV::Image8& image = *frame.images[uint32_t(c)];
    const int width = image.size().getItem(0), height = image.size().getItem(1);
    const size_t pitch = size_t(image.bufferSize().getItem(0));
    // An untouched copy to read from. Blurring in place would mix pixels that are already blurred
    // into the sums of their neighbours. The copy has no row padding, so its index is y * width +
    // x.
    std::vector<uint8_t> source(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) source[size_t(y * width + x)] = image.pixels()[size_t(y) * pitch + size_t(x)];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sum = 0, n = 0;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    // Beyond the border the edge pixel is repeated: at x = 0 and r = 2, the
                    // columns -2, -1 and 0 all read column 0. So n is the full window everywhere,
                    // 25 for r = 2.
                    const int u = std::min(width - 1, std::max(0, x + dx));
                    const int v = std::min(height - 1, std::max(0, y + dy));
                    sum += source[size_t(v * width + u)];
                    ++n;
                }
            // Adding n / 2 rounds to the nearest value: a sum of 1238 over 25 pixels is 49.52 and
            // gives 50, where plain division would give 49.
            image.pixels()[size_t(y) * pitch + size_t(x)] = uint8_t((sum + n / 2) / n);
        }
    VIO::ImgPtrVector images(2);
    images.addImage(0, frame.images[0].get());
    images.addImage(1, frame.images[1].get());
    frame.pyramids.setImages(images, true, 3);
}

TEST(FeatureTrackerEndToEnd, MatchesAcrossABlurOneCameraHasCountThreeTimesThePixelNoise) {
    // The features are made in camera 0. With camera 1's second image blurred
    // (a smudged lens), camera 1's matches of camera 0's reference patches
    // count nine times the pixel noise variance and camera 0's own the noise;
    // with both sharp, every match counts the noise.
    struct Case {
        const char* name;
        int blur;
        float cameraOneScale;
    };
    for (const Case& c : {Case{"both sharp", 0, 1.0f}, Case{"camera 1 blurred", 2, 9.0f}}) {
        SCOPED_TRACE(c.name);
        TwoFrames frames(2);
        // Only the second frame is blurred. The first stays sharp, so the reference patches are
        // the same in both cases.
        if (c.blur != 0) blurCamera(*frames.second, 1, c.blur);
        frames.addGrid(45.0f);
        std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, false);
        tracker->track(frames.list, frames.second->pyramids, frames.pose2, 0.033f);
        int measured[2] = {0, 0};
        for (uint32_t i = 0; i < frames.list.size(); ++i) {
            // The expected scales hold only if the references come from camera 0, so this is
            // checked for each feature first.
            ASSERT_EQ(0, frames.owned[i]->getSourceCameraIndex());
            for (int camera = 0; camera < 2; ++camera) {
                if (!frames.owned[i]->getTracks()[uint32_t(camera)].getTrackStatus(FrameId())) continue;
                ++measured[camera];
                EXPECT_EQ(camera == 0 ? 1.0f : c.cameraOneScale,
                          tracker->featStatsOf(camera, i).corrsInfos[0].noiseVarianceScale)
                    << "feature " << i << " camera " << camera;
            }
        }
        EXPECT_GT(measured[0], 50);
        EXPECT_GT(measured[1], 50);
    }
}

TEST(FeatureTrackerEndToEnd, AReferenceCutInAGlareIsNotMatchedOnceTheLightIsBack) {
    // Features found in a glare twice as bright and tracked once the light is
    // back: matched on their references' clipped outlines, 27 of 151 had been
    // measured 0.6 to 3.9 pixels off.
    TwoFrames frames(1);
    // Goes before addGrid, so that the features are made from the brightened frame. The second
    // frame keeps the normal light.
    glare(*frames.first, 2);
    frames.addGrid(28.0f);
    std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, false);
    tracker->track(frames.list, frames.second->pyramids.getImgPyramid(0), frames.pose2, 0.033f);
    int inside = 0, measured = 0, refused = 0;
    for (uint32_t i = 0; i < frames.list.size(); ++i) {
        V2 truth;
        ASSERT_TRUE(frames.truth(i, 0, truth));
        if (!wellInside(truth)) continue;
        ++inside;
        const FeatureTrackStats& stats = tracker->featStatsOf(0, i);
        bool refusedHere = false;
        for (uint32_t level = 0; level < 3; ++level) {
            if (stats.corrsInfos[level].retcode != FeatureTrackStats::HIGH_MEAN_RATIO) continue;
            refusedHere = true;
            // A refused match moves nothing.
            EXPECT_EQ(-1, stats.corrsInfos[level].inlierIdx);
            EXPECT_TRUE(stats.corrsInfos[level].correspondences.empty());
        }
        refused += refusedHere;
        const FeatureBase::TrackInOneCamera& track = frames.owned[i]->getTracks()[0];
        if (!track.getTrackStatus(FrameId())) continue;
        ++measured;
        // A refusal on any level must end the track: no feature refused on a coarse level may come
        // back as measured from a finer one.
        EXPECT_FALSE(refusedHere) << i;
        EXPECT_LT(distance(track.getCurrentMeasurement().pix, truth), 0.6) << "feature " << i << " truth " << truth;
    }
    // Both outcomes have to occur. Without refusals the glare tested nothing, and without
    // measurements the tracker would have refused everything.
    EXPECT_GT(refused, 0);
    EXPECT_GT(measured, 0);
}

TEST(FeatureTrackerEndToEnd, AMatchTrackedIntoAGlareCountsThreeTimesThePixelNoise) {
    // In a glare those matches are all a tracker has: they are kept, each whose
    // window the glare clips where its reference is not at three times the
    // pixel noise of the same feature tracked in the lit frame. A bright patch
    // a twentieth of the frame wide is no glare: its clipped windows keep the
    // pixel noise.
    TwoFrames lit(1);
    lit.addGrid(28.0f);
    std::unique_ptr<FeatureTracker> litTracker = makeTracker(lit.scene.rig, false);
    litTracker->track(lit.list, lit.second->pyramids.getImgPyramid(0), lit.pose2, 0.033f);
    const int width = lit.second->images[0]->size().getItem(0);
    for (const bool wholeFrame : {true, false}) {
        SCOPED_TRACE(wholeFrame ? "a glare" : "a bright patch");
        TwoFrames frames(1);
        if (wholeFrame) {
            glare(*frames.second, 3);
        } else {
            // With a width of 640 these are the columns 320 to 351, 32 in all.
            glare(*frames.second, 3, width / 2, width / 2 + width / 20);
        }
        frames.addGrid(28.0f);
        // Both runs use the same grid, so index i is the same feature in the two lists. The
        // comparison below relies on that.
        ASSERT_EQ(lit.list.size(), frames.list.size());
        std::unique_ptr<FeatureTracker> tracker = makeTracker(frames.scene.rig, false);
        tracker->track(frames.list, frames.second->pyramids.getImgPyramid(0), frames.pose2, 0.033f);
        int measured = 0, scaled = 0;
        for (uint32_t i = 0; i < frames.list.size(); ++i) {
            const FeatureTrackStats& stats = tracker->featStatsOf(0, i);
            for (uint32_t level = 0; level < 3; ++level) {
                // The refusal is for the other direction, a clipped reference searched in normal
                // light. A window that is brighter than its reference may be noisier but is never
                // refused here.
                EXPECT_NE(FeatureTrackStats::HIGH_MEAN_RATIO, stats.corrsInfos[level].retcode) << i;
            }
            EXPECT_EQ(1.0f, litTracker->featStatsOf(0, i).corrsInfos[0].noiseVarianceScale) << i;
            if (!frames.owned[i]->getTracks()[0].getTrackStatus(FrameId())) continue;
            ++measured;
            if (!lit.owned[i]->getTracks()[0].getTrackStatus(FrameId())) continue;
            // The lens's undistortion moves the variance with the measured
            // pixel, a few pixels apart in the two frames: up to 5 %.
            const float variance = frames.owned[i]->lastMeasurement.cov.getItem(0, 0);
            const float litVariance = lit.owned[i]->lastMeasurement.cov.getItem(0, 0);
            // 1.5 lies well between the two cases. Against a lit variance of 1.0, a feature at
            // 1.04 counts as unscaled and must be within 0.1 of 1, and one at 9.3 counts as scaled
            // and must be within 0.9 of 9.
            const bool scaledHere = variance > litVariance * 1.5f;
            scaled += scaledHere;
            const float expected = (scaledHere ? 9.0f : 1.0f) * litVariance;
            EXPECT_NEAR(expected, variance, 0.1f * expected) << i;
        }
        EXPECT_GT(measured, 0);
        if (wholeFrame) {
            EXPECT_GT(scaled, 0);
            // Not each match may be scaled: those whose window is not clipped, or whose reference
            // is clipped as well, keep the plain noise even in the glare.
            EXPECT_LT(scaled, measured);
        } else {
            EXPECT_EQ(0, scaled);
        }
    }
}

}  // namespace
