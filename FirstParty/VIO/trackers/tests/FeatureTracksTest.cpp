/*
 * Checks the store of recent feature positions that is kept per camera. Observations enter one at
 * a time or through add, which takes them from a list of features, and are read back by feature id
 * and camera index. A track holds at most eight observations, and a lookup that finds nothing
 * returns an empty track.
 */
#include "VIO/trackers/FeatureTracks.h"

#include <gtest/gtest.h>

#include "DiagnosticsTestSupport.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/features/OutStateFeature.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::CV::PixelPos;
using Tracks = VIO::DebugHelper::FeatureTracks;
using namespace DiagTest;

TEST(FeatureTracksTest, KeepsTheLastEightObservationsOldestFirst) {
    Tracks tracks;
    // Nine observations go in, one more than a track holds, so frame 1 drops out. Entry i then
    // holds frame i + 2: entry 0 is (2, 4) and entry 7 is (9, 18).
    for (int frame = 1; frame <= 9; ++frame) tracks.addFeatureObservation(4, frame, 0, PixelPos(frame, 2 * frame), true);
    const Tracks::FeatureTrack& track = tracks.getFeatureTrack(4, 0);
    ASSERT_EQ(8u, track.size());
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(int(i) + 2, track[i].frame);
        EXPECT_EQ(PixelPos(int(i) + 2, 2 * (int(i) + 2)), track[i].pos);
        EXPECT_TRUE(track[i].flag);
    }
    EXPECT_TRUE(tracks.getFeatureTrack(4, 1).empty());
    EXPECT_TRUE(tracks.getFeatureTrack(5, 0).empty());
}

TEST(FeatureTracksTest, CameraIndexOutsideTheTwoMapsIsReportedAndTouchesNothing) {
    VkTest::LogCapture log;
    Tracks tracks;
    // Tries one past the last camera and one below the first.
    tracks.addFeatureObservation(1, 1, 2, PixelPos(0, 0), true);
    tracks.addFeatureObservation(1, 1, -1, PixelPos(0, 0), true);
    EXPECT_TRUE(tracks.getFeatureTrack(1, 2).empty());
    // Two refused adds and one refused read make three reports.
    EXPECT_EQ(3, log.asserts("camIdx >= 0 && camIdx < int(tracks.size())"));
    EXPECT_TRUE(tracks.getFeatureTrack(1, 0).empty());
}

TEST(FeatureTracksTest, AddRecordsTrackedAndOutlierFeaturesTruncated) {
    Frame frame({PixelPos(32, 24), PixelPos(32, 24)});
    VIO::InStateFeatureVector inState;
    inState.resize(2);
    // Feature 7 is tracked in camera 0 and feature 8 is an outlier in camera 1. Their other
    // cameras have a prediction alone, which must leave no observation.
    setUp(inState[0], 7, V3(0, 0, 1), trackedAt(10.9f, -0.5f), predictedOnly(5, 5));
    setUp(inState[1], 8, V3(0, 0, 1), predictedOnly(5, 5), outlierAt(3.0f, 4.0f));
    Tracks tracks;
    tracks.add(frame.pyramids, 12, inState);
    ASSERT_EQ(1u, tracks.getFeatureTrack(7, 0).size());
    // Coordinates are cut toward zero: 10.9 becomes 10 and -0.5 becomes 0, where rounding down
    // would give -1.
    EXPECT_EQ(PixelPos(10, 0), tracks.getFeatureTrack(7, 0)[0].pos);
    EXPECT_EQ(12, tracks.getFeatureTrack(7, 0)[0].frame);
    EXPECT_TRUE(tracks.getFeatureTrack(7, 1).empty());
    EXPECT_TRUE(tracks.getFeatureTrack(8, 0).empty());
    ASSERT_EQ(1u, tracks.getFeatureTrack(8, 1).size());
    EXPECT_EQ(PixelPos(3, 4), tracks.getFeatureTrack(8, 1)[0].pos);

    VIO::OutStateFeature outState;
    setUp(outState, 20, V3(0, 0, 1), trackedAt(1.0f, 2.0f), trackedAt(3.0f, 4.0f));
    VIO::OutStateFeaturePtrVector outList;
    outList.push_back(&outState);
    // The out-of-state feature is tracked in both cameras, so one call adds an observation to
    // each.
    tracks.add(frame.pyramids, 13, outList);
    EXPECT_EQ(1u, tracks.getFeatureTrack(20, 0).size());
    EXPECT_EQ(1u, tracks.getFeatureTrack(20, 1).size());
}

TEST(FeatureTracksTest, OnePyramidIsReportedAndTheCameraPresentStillRecorded) {
    VkTest::LogCapture log;
    Frame frame({PixelPos(32, 24)});
    VIO::InStateFeatureVector inState;
    inState.resize(1);
    setUp(inState[0], 7, V3(0, 0, 1), trackedAt(10.0f, 5.0f), predictedOnly(5, 5));
    Tracks tracks;
    tracks.add(frame.pyramids, 1, inState);
    // One pyramid stands against two camera maps. The mismatch is reported once, and camera 0 is
    // processed all the same.
    EXPECT_EQ(1, log.asserts("Pyrs.numImgPyramids() == tracks.size()"));
    EXPECT_EQ(1u, tracks.getFeatureTrack(7, 0).size());
}

}  // namespace
