// The stereo-calibration check: smoothed match rates against the good and bad
// thresholds, failure places that must differ in pose and in appearance, the
// brightness histograms and the counters.
#include "VIO/stereo/StereoCalibFailDetection.h"

#include <gtest/gtest.h>

#include <cmath>

#include "AR/Math/Rotation.h"
#include "StereoTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::StereoCalibFailDetection;
typedef StereoCalibFailDetection Detector;

// Two-level scenes whose normalised histograms share no bin: value lo on even
// sample columns and hi on odd ones (the samples lie every 8 pixels).
int sceneValue(int scene, int x) {
    static const int lo[] = {100, 50, 20, 0, 10};
    static const int hi[] = {100, 150, 180, 200, 190};
    // Each pair of levels averages 100, so normalising the mean to 100 leaves the values as they
    // are. With 16 bins over 255, scene 0 falls into bin 6, scene 1 into 3 and 9, scene 2 into 1
    // and 11, and scene 3 into 0 and 12.
    return (x / 8) % 2 == 0 ? lo[scene] : hi[scene];
}

std::unique_ptr<AR::CV::Image8> sceneImage(int scene) {
    return StereoTest::makeImage(640, 480, [scene](int x, int) { return sceneValue(scene, x); });
}

// Equal scene numbers make a pair that looks alike to the histogram check; scenes without a common
// bin stand for a camera that sees something else.
struct Frame {
    Frame(int leftScene, int rightScene) : pair(sceneImage(leftScene), sceneImage(rightScene)) {}
    StereoTest::StereoPair pair;
};

// Turns about the z axis and moves along x only, so a test can set the rotation and the
// translation from an earlier failure independently.
VIO::SE3Pose poseAt(float x, float yawDegrees = 0.0f) {
    const float a = yawDegrees / 57.29578f;
    VIO::M3x3 R;
    R.getItem(0, 0) = std::cos(a);
    R.getItem(0, 1) = -std::sin(a);
    R.getItem(0, 2) = 0.0f;
    R.getItem(1, 0) = std::sin(a);
    R.getItem(1, 1) = std::cos(a);
    R.getItem(1, 2) = 0.0f;
    R.getItem(2, 0) = 0.0f;
    R.getItem(2, 1) = 0.0f;
    R.getItem(2, 2) = 1.0f;
    VIO::SE3Pose pose;
    // Assigns the matrix entries directly through the M3x3 part of the rotation.
    static_cast<VIO::M3x3&>(pose.rotation()) = R;
    pose.translation() = VIO::V3(x, 0.0f, 0.0f);
    return pose;
}

class StereoCalibFailDetectionTest : public ::testing::Test {
protected:
    // The factor is set before the detector gets the configuration, and notifyMatchRate is first
    // called after both.
    StereoCalibFailDetectionTest() {
        // The new frame alone makes the averages, so they equal the frame's counts.
        config.smoothingFactor = 1.0f;
        detector.setConfig(&config);
    }
    // 100 attempts: good above 77 matches, bad below 30.
    void lowRate(const Frame& frame, const VIO::SE3Pose& pose) {
        detector.notifyMatchRate(100, 10, 1.0f, frame.pair.pyramids, pose, Detector::EVENT_OUT_OF_STATE_STEREO,
                                 nullptr);
    }
    void goodRate(const Frame& frame) {
        detector.notifyMatchRate(100, 90, 1.0f, frame.pair.pyramids, poseAt(0.0f), Detector::EVENT_OUT_OF_STATE_STEREO,
                                 nullptr);
    }

    // Declared before the detector and so destroyed after it: the pointer given to setConfig stays
    // valid through the detector's destructor.
    Detector::Config config;
    Detector detector;
};

// 17 of 20 is 85 percent, a higher share than the 77 of 100 that the good threshold asks for, and
// still gives no verdict. The thresholds therefore depend on the number of attempts and are not a
// fixed percentage.
TEST_F(StereoCalibFailDetectionTest, TwentyAttemptsSeventeenMatchesIsIndeterminate) {
    const Frame frame(0, 0);
    detector.notifyMatchRate(20, 17, 1.0f, frame.pair.pyramids, poseAt(0.0f), Detector::EVENT_OUT_OF_STATE_STEREO,
                             nullptr);
    EXPECT_EQ(Detector::NOT_DETERMINED, detector.calibrationStatus());
    EXPECT_EQ(1, detector.getDebugLog().numIndeterminate);
    EXPECT_EQ(0, detector.getDebugLog().numSuccess);
    EXPECT_FLOAT_EQ(20.0f, detector.getAverageAttempts());
    EXPECT_FLOAT_EQ(17.0f, detector.getAverageMatches());
}

// The averages start from zero and the first frame gets no special weight: attempts go from 0 to
// 0.1 * 20 = 2.0 and then to 3.8, matches to 1.7 and then to 3.23.
TEST_F(StereoCalibFailDetectionTest, AveragesAreSmoothedWithTheDefaultFactor) {
    Detector::Config defaults;
    Detector d;
    d.setConfig(&defaults);
    const Frame frame(0, 0);
    d.notifyMatchRate(20, 17, 1.0f, frame.pair.pyramids, poseAt(0.0f), 1, nullptr);
    d.notifyMatchRate(20, 17, 1.0f, frame.pair.pyramids, poseAt(0.0f), 1, nullptr);
    EXPECT_FLOAT_EQ(0.1f * 20.0f + 0.9f * 2.0f, d.getAverageAttempts());
    EXPECT_FLOAT_EQ(0.1f * 17.0f + 0.9f * 1.7f, d.getAverageMatches());
}

// Follows the whole cycle: three failures leave the status open, the fourth turns it bad, further
// failures are ignored, and one good frame clears the list and the verdict.
TEST_F(StereoCalibFailDetectionTest, FourthDistinctFailureMarksTheCalibrationBadUntilAGoodFrame) {
    VkTest::LogCapture log;
    for (int k = 0; k < 4; ++k) {
        const Frame frame(k, k);
        // Poses one unit apart exceed the 0.4 limit on translation, and each k brings its own
        // scene, so every call passes both tests for a new place.
        lowRate(frame, poseAt(float(k)));
        EXPECT_EQ(uint32_t(k + 1), detector.numFailures());
        EXPECT_EQ(k < 3 ? Detector::NOT_DETERMINED : Detector::CALIBRATION_BAD, detector.calibrationStatus());
    }
    EXPECT_EQ(1, log.countEnding("Bad calibration detected in 4 distinct locations"));
    EXPECT_EQ(1, log.countEnding(
                     "Low stereo match rate in 4 locations. Failure in 4 locations may indicate bad calibration."));
    EXPECT_EQ(4, detector.getDebugLog().maxFailuresSize);
    EXPECT_EQ(1, detector.getDebugLog().numTimesNotifyFail);

    // Another distinct low-rate place changes nothing while bad.
    const Frame fifth(4, 4);
    // The pose is far from the four stored ones, yet the count stays at 4 and the notification is
    // not repeated.
    lowRate(fifth, poseAt(10.0f));
    EXPECT_EQ(Detector::CALIBRATION_BAD, detector.calibrationStatus());
    EXPECT_EQ(4u, detector.numFailures());
    EXPECT_EQ(1, detector.getDebugLog().numTimesNotifyFail);

    // With a smoothing factor of 1 the earlier low rates have no weight left, so a single frame at
    // 90 of 100 passes the threshold at once.
    goodRate(fifth);
    EXPECT_EQ(Detector::CALIBRATION_GOOD, detector.calibrationStatus());
    EXPECT_EQ(0u, detector.numFailures());
    EXPECT_EQ(1, detector.getDebugLog().numSuccess);
    EXPECT_EQ(1, log.countEnding("Stereo calibration appears good: 90.00 matches > 77.00 (100.00 match attempts)"));
}

// A low-rate frame is kept only if it differs from the stored failure in both pose and appearance.
// The cases fail one condition at a time just inside or outside its limit, and the last one meets
// both.
TEST_F(StereoCalibFailDetectionTest, NearPoseOrSimilarSceneAddsNoFailure) {
    const Frame first(0, 0);
    lowRate(first, poseAt(0.0f));
    ASSERT_EQ(1u, detector.numFailures());

    struct Case {
        float x;
        float yaw;
        int scene;
        bool addsFailure;
    };
    // Near means both rotation below 40 degrees and translation below 0.4.
    const Case cases[] = {
        {0.39f, 39.0f, 1, false}, {0.41f, 0.0f, 0, false}, {0.0f, 41.0f, 0, false}, {0.0f, 41.0f, 1, true}};
    // Expected counter values, gathered from the rejected cases: scene 1 looks different, so its
    // rejection must come from the pose; scene 0 is far enough away, so its rejection must come
    // from the appearance. That gives near = 1 and similar = 2.
    int near = 0, similar = 0;
    for (const Case& c : cases) {
        const uint32_t before = detector.numFailures();
        const Frame frame(c.scene, c.scene);
        // Only the last case adds an entry, so all four are compared with the first failure alone.
        lowRate(frame, poseAt(c.x, c.yaw));
        EXPECT_EQ(before + (c.addsFailure ? 1u : 0u), detector.numFailures()) << c.x << " " << c.yaw;
        if (!c.addsFailure) (c.scene == 1 ? near : similar) += 1;
    }
    EXPECT_EQ(near, detector.getDebugLog().numFailNearExistingFail);
    EXPECT_EQ(similar, detector.getDebugLog().numSimilarAppearanceToExistingFail);
}

// Left and right share no histogram bin. A low match rate is then put down to the images and not
// to the calibration, so the place is not stored.
TEST_F(StereoCalibFailDetectionTest, DissimilarPairIsNotAFailure) {
    VkTest::LogCapture log;
    const Frame frame(0, 1);
    lowRate(frame, poseAt(0.0f));
    EXPECT_EQ(0u, detector.numFailures());
    EXPECT_EQ(1, detector.getDebugLog().numDissimilarStereoAppearance);
    EXPECT_EQ(1, log.countEnding(
                     "Poor stereo matching is probably caused by camera occlusion, a very close scene, or an imaging "
                     "error"));
}

// The same score of 0.89 is sent with two events. For EVENT_OTHER the frame is dropped before it
// reaches the averages, which stay at 0; for EVENT_OUT_OF_STATE_STEREO the score does not hold it
// back and the failure is recorded.
TEST_F(StereoCalibFailDetectionTest, LowPoseScoreGatesOtherEventsOnly) {
    const Frame frame(0, 0);
    detector.notifyMatchRate(100, 10, 0.89f, frame.pair.pyramids, poseAt(0.0f), Detector::EVENT_OTHER, nullptr);
    EXPECT_EQ(1, detector.getDebugLog().numLowPoseQuality);
    EXPECT_EQ(0.0f, detector.getAverageAttempts());
    detector.notifyMatchRate(100, 10, 0.89f, frame.pair.pyramids, poseAt(0.0f), Detector::EVENT_OUT_OF_STATE_STEREO,
                             nullptr);
    EXPECT_EQ(1, detector.getDebugLog().numLowPoseQuality);
    EXPECT_EQ(1u, detector.numFailures());
}

// Half the samples fall into each of two bins, and scaling (0.5, 0.5) to unit length gives
// sqrt(0.5) in both.
TEST_F(StereoCalibFailDetectionTest, HistogramsHaveUnitLengthAndComeFromTheSamples) {
    const std::unique_ptr<AR::CV::Image8> image = sceneImage(1);
    const Detector::ImageStats stats(*image, config);
    // Mean 100 maps to 100: 50 -> bin int(50 * 16 / 255) = 3, 150 -> 9.
    for (int b = 0; b < Detector::ImageStats::kNumBins; ++b)
        EXPECT_NEAR(b == 3 || b == 9 ? std::sqrt(0.5f) : 0.0f, stats.bins[b], 1e-6f) << b;
    // The brightness of the whole image does not matter after normalising.
    const std::unique_ptr<AR::CV::Image8> brighter =
        StereoTest::makeImage(640, 480, [](int x, int) { return 3 * sceneValue(1, x) / 2; });
    // The brighter levels are 75 and 225, below 255 and so not clipped. Their mean of 150 is
    // scaled back to 100, which restores 50 and 150 and the same bins.
    EXPECT_NEAR(1.0f, Detector::ImageStats::similarity(stats, Detector::ImageStats(*brighter, config)), 1e-6f);
}

// A mean of zero cannot be scaled up to 100, yet the histogram must still be a proper unit vector:
// all its weight lies in bin 0.
TEST_F(StereoCalibFailDetectionTest, BlackCameraPutsEverySampleInTheFirstBin) {
    const std::unique_ptr<AR::CV::Image8> black = StereoTest::makeImage(640, 480, [](int, int) { return 0; });
    const Detector::ImageStats stats(*black, config);
    EXPECT_EQ(1.0f, stats.bins[0]);
    for (int b = 1; b < Detector::ImageStats::kNumBins; ++b) EXPECT_EQ(0.0f, stats.bins[b]);

    // One camera covered: the pair looks dissimilar and no failure is kept.
    StereoTest::StereoPair covered(StereoTest::makeImage(640, 480, [](int, int) { return 0; }), sceneImage(2));
    // Stores one failure first, so the count of 1 at the end shows that the covered pair neither
    // added an entry nor removed one.
    lowRate(Frame(2, 2), poseAt(5.0f));
    detector.notifyMatchRate(100, 10, 1.0f, covered.pyramids, poseAt(0.0f), 1, nullptr);
    EXPECT_EQ(1, detector.getDebugLog().numDissimilarStereoAppearance);
    EXPECT_EQ(1u, detector.numFailures());
}

// A 10 x 10 image leaves no pixel to sample. The assertion is reported, construction goes on and
// the bins stay zero.
TEST_F(StereoCalibFailDetectionTest, TooSmallInnerAreaLeavesTheHistogramEmpty) {
    VkTest::LogCapture log;
    const std::unique_ptr<AR::CV::Image8> tiny = StereoTest::makeImage(10, 10, [](int, int) { return 90; });
    const Detector::ImageStats stats(*tiny, config);
    EXPECT_EQ(1, log.asserts("numPixels>0"));
    for (int b = 0; b < Detector::ImageStats::kNumBins; ++b) EXPECT_EQ(0.0f, stats.bins[b]);
    // An all-zero histogram has no similarity even to itself, so a frame without samples cannot
    // pass for a matching pair.
    EXPECT_FALSE(Detector::ImageStats::imagesAreSimilar(stats, stats, config));
}

// The counters are written by the destructor. The fixture's own detector outlives the capture, so
// the lines seen here come from d alone.
TEST_F(StereoCalibFailDetectionTest, CountersAreLoggedWhenTheDetectorGoesAway) {
    VkTest::LogCapture log;
    {
        // The inner block ends d's life while the capture is still listening.
        Detector d;
        d.setConfig(&config);
        const Frame frame(0, 0);
        d.notifyMatchRate(100, 90, 1.0f, frame.pair.pyramids, poseAt(0.0f), 1, nullptr);
    }
    EXPECT_EQ(1, log.countEnding("StereoCalibFailDetection: numSuccess=1"));
    EXPECT_EQ(1, log.countEnding("StereoCalibFailDetection: numTimesNotifyFail=0"));
}

}  // namespace
