// The common feature part: first observation cut from the pyramid, per-camera
// tracks, counters, depth estimates and text forms; and the slice feature.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "VIO/features/FeatureBase.h"
#include "VIO/features/FeatureDebugLogger.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/SliceFeature.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::Common::TimeStamp;
using VIO::DepthEst;
using VIO::FrameId;
using VIO::ImgPyramids;
using VIO::PointWithCov;
using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

// Smallest concrete feature, used to reach the base part directly. It starts cleared and forwards
// measurements without any counters of its own.
class TestFeature : public VIO::FeatureBase {
public:
    TestFeature() { clear(); }
    void applyNewMeasurement(const PointWithCov& m, bool status, bool clipped, float, const SE3Pose&) override {
        applyNewMeasurementInternal(m, status, clipped);
    }
};

PointWithCov measurementAt(const FrameId& frame, float x, float y) {
    PointWithCov m(frame);
    m.pix = V2(x, y);
    m.cam = V2(x * 0.01f, y * 0.01f);
    m.cov = VIO::M2x2(4.0f, 0.0f, 0.0f, 4.0f);
    return m;
}

// The tests use 99, 200 and 300 ns as distinct frames. All of them print as 0.000s, so the
// expected messages cannot tell them apart.
const TimeStamp kStamp = TimeStamp::fromNanoSeconds(99);

TEST(FeatureBaseTest, TextForms) {
    VkTest::LogCapture log;
    EXPECT_STREQ("Time? Cam ? ", FrameId().toARString().c_str());
    const FrameId frame(TimeStamp::fromSeconds(12.3456), 0);
    // Seconds are rounded to three decimals: 12.3456 becomes 12.346.
    EXPECT_STREQ("Time=12.346s Cam 0 ", frame.toARString().c_str());
    EXPECT_STREQ("Time=12.346s Cam 0 PREDICTED depthEstimate=2.5 m depthStd=0.25 m ",
                 DepthEst(2.5f, 0.25f, DepthEst::PREDICTED, frame).toARString().c_str());
    EXPECT_STREQ("Time? Cam ? UNINIT ", DepthEst().toARString().c_str());
    const char* names[] = {"UNINIT", "DEFAULTPRIOR", "PREDICTED", "SET_FROM_STEREO", "SET_FROM_1DEKF",
                           "SET_FROM_EKF_EST"};
    for (int t = 0; t < 6; ++t)
        EXPECT_STREQ(names[t], DepthEst::toARString(DepthEst::DepthEstimateType(t)).c_str());
    // Checked before the bad value below, so that the single assertion counted afterwards can come
    // only from it.
    EXPECT_EQ(0, log.allAsserts());
    // 6 is one past the last estimate type. The conversion reports it but still returns a
    // printable text.
    EXPECT_STREQ("UNHANDLED ENUM", DepthEst::toARString(DepthEst::DepthEstimateType(6)).c_str());
    EXPECT_EQ(1, log.allAsserts());
}

TEST(FeatureBaseTest, DepthEstimatesAndPoints) {
    VkTest::LogCapture log;
    const DepthEst depth(2.0f, 0.5f, DepthEst::SET_FROM_STEREO, FrameId(kStamp, 1));
    EXPECT_TRUE(depth.depthEstValid());
    EXPECT_FLOAT_EQ(std::log(2.0f), depth.getLogDepth());
    // To first order the deviation of log depth is the deviation divided by the depth: 0.5 / 2 =
    // 0.25.
    EXPECT_FLOAT_EQ(0.25f, depth.getLogDepthStd());
    EXPECT_FALSE(DepthEst().depthEstValid());
    // A positive depth is not enough; an estimate with zero deviation counts as invalid too.
    EXPECT_FALSE(DepthEst(2.0f, 0.0f, DepthEst::PREDICTED, FrameId()).depthEstValid());
    EXPECT_EQ(0, log.allAsserts());
    // Reading the depth of an invalid estimate is reported as misuse, so callers have to ask
    // depthEstValid first.
    DepthEst().getDepth();
    EXPECT_EQ(1, log.asserts("depthEstValid()"));

    const PointWithCov unset(FrameId(kStamp, 0));
    EXPECT_FALSE(unset.isInit());
    // A measurement that has not been made has infinite variance, the same convention
    // OutStateFeature uses for rows without a track.
    EXPECT_TRUE(std::isinf(unset.cov.getItem(0, 0)));
    // Zero is a legal coordinate. Only negative values and values from 10000 upwards mark a
    // location as not set, as the next checks show at both limits.
    EXPECT_TRUE(measurementAt(FrameId(kStamp, 0), 0.0f, 5.0f).isInit());
    EXPECT_TRUE(VIO::isInit(V2(0.0f, 9999.0f)));
    EXPECT_FALSE(VIO::isInit(V2(-1.0f, 3.0f)));
    EXPECT_FALSE(VIO::isInit(V2(3.0f, 10000.0f)));
    log.clear();
    // NaN is refused as a location and also logged, unlike a plain out-of-range value.
    EXPECT_FALSE(VIO::isInit(V2(NAN, 3.0f)));
    EXPECT_EQ(1, log.count("Bad float: nan is nan or inf or denormal or uninitialised"));
}

TEST(FeatureBaseTest, FirstObservationCutsPatchesAwayFromTheBorder) {
    struct Case {
        float x, y;
        bool stored;
        uint32_t patches;
    };
    // Level l takes the location divided by 2^l; a level too near its border ends the cut.
    const Case cases[] = {{3.0f, 50.0f, false, 0}, {4.0f, 50.0f, true, 1}, {50.0f, 50.0f, true, 3},
                          {50.0f, 95.0f, true, 1}, {50.0f, 96.0f, false, 0}, {9.0f, 9.0f, true, 2}};
    const ImgPyramids pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    for (const Case& c : cases) {
        // A fresh capture for each case, so that a report from one row is not counted in the next.
        VkTest::LogCapture log;
        TestFeature feature;
        const bool stored = feature.init(measurementAt(FrameId(kStamp, 0), c.x, c.y), V3(0.0f, 0.0f, 1.0f), 7, 55,
                                         pyramids, SE3Pose(), SE3Pose());
        EXPECT_EQ(c.stored, stored) << c.x << "," << c.y;
        // A refused init keeps no observation at all, rather than one without patches.
        EXPECT_EQ(c.stored ? 1u : 0u, feature.getObservations().size()) << c.x << "," << c.y;
        if (!c.stored) continue;
        const VIO::Observation& o = feature.getObservation(0);
        EXPECT_EQ(c.patches, o.patches.size()) << c.x << "," << c.y;
        EXPECT_TRUE(o.frameId == FrameId(kStamp, 0));
        EXPECT_TRUE(o.location == V2(c.x, c.y));
        // The measurement given to init already counts as the first measured frame.
        EXPECT_EQ(1, feature.getNumFramesMeasured());
        EXPECT_EQ(0, log.allAsserts());
    }
    // At (4, 50) the window starts at column -5: those pixels are filled with 128.
    TestFeature feature;
    feature.init(measurementAt(FrameId(kStamp, 0), 4.0f, 50.0f), V3(0.0f, 0.0f, 1.0f), 7, 55, pyramids, SE3Pose(),
                 SE3Pose());
    const VIO::ObservationPatch& patch = feature.getObservation(0).patches[0];
    for (int row = 0; row < 18; ++row) {
        // Patches are 18 pixels wide and start 9 to the left of the location: 4 - 9 = -5, so
        // columns 0 to 4 lie outside the image. The remaining columns show the test pyramid's
        // uniform value of 99.
        for (int col = 0; col < 18; ++col) EXPECT_EQ(col < 5 ? 128 : 99, patch.pixels()[row * 18 + col]) << row << col;
    }
}

TEST(FeatureBaseTest, OneObservationIsKeptAndReplaced) {
    const ImgPyramids pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    TestFeature feature;
    VkTest::LogCapture log;
    ASSERT_TRUE(feature.init(measurementAt(FrameId(kStamp, 0), 50.0f, 50.0f), V3(0.0f, 0.0f, 1.0f), 7, 55, pyramids,
                             SE3Pose(), SE3Pose()));
    const SE3Pose moved(VIO::M3x3(AR::Math::IdentityMatrix(3)), V3(1.0f, 0.0f, 0.0f));
    // With the last argument true the single observation is replaced silently. With false, as in
    // the next call, it is replaced just the same but the call is reported.
    EXPECT_TRUE(feature.addObservation(pyramids.getImgPyramid(0), moved, moved, true));
    EXPECT_EQ(0, log.allAsserts());
    EXPECT_TRUE(feature.addObservation(pyramids.getImgPyramid(0), moved, SE3Pose(), false));
    EXPECT_EQ(1, log.countEnding("To use multiple observations per feature change ObservationVector to use more than "
                                 "1 element, and change the getObservation(0) calls."));
    EXPECT_EQ(1, log.asserts("0"));
    ASSERT_EQ(1u, feature.getObservations().size());
    // The two added observations differ in their inverse pose, with translations (1, 0, 0) and
    // zero. Finding zero shows that the reported call took effect.
    EXPECT_TRUE(feature.getObservation(0).inversePose.translation() == V3(0.0f, 0.0f, 0.0f));
}

// Two cameras, frame T: which camera the feature is best measured in.
TEST(FeatureBaseTest, BestMeasurementCamera) {
    // Owns the pixels, while the frame below is given plain pointers. Being declared first, the
    // images are destroyed last.
    std::unique_ptr<AR::CV::Image<unsigned char>> images[2];
    VIO::ImgPtrVector frame(2);
    for (int c = 0; c < 2; ++c) {
        images[c].reset(new AR::CV::Image<unsigned char>());
        images[c]->allocPixels(AR::CV::PixelPos(100, 100), AR::Common::MEMORY_ALIGNMENT_16);
        for (int i = 0; i < 100 * 100; ++i) images[c]->pixels()[i] = 50;
        // The stamp has to equal the one used in the measurements, because a track counts only in
        // the frame that measured it.
        images[c]->setDataTimestamp(kStamp);
        frame.addImage(c, images[c].get());
    }
    ImgPyramids pyramids;
    pyramids.setImages(frame, true, 3);
    struct Case {
        bool tracked0, tracked1;
        int source;
        int expected;
    };
    // The camera the feature was started in wins while it is tracked, then the other one is taken,
    // and -1 means neither. Both cameras take a turn as source, which rules out a simple
    // preference for the lower index.
    const Case cases[] = {{true, true, 0, 0}, {true, true, 1, 1}, {false, true, 0, 1},
                          {false, false, 0, -1}, {true, false, 1, 0}};
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        TestFeature feature;
        const int other = 1 - c.source;
        ASSERT_TRUE(feature.init(measurementAt(FrameId(kStamp, c.source), 50.0f, 50.0f), V3(0.0f, 0.0f, 1.0f), 1, 0,
                                 pyramids, SE3Pose(), SE3Pose()));
        const bool sourceTracked = c.source == 0 ? c.tracked0 : c.tracked1;
        const bool otherTracked = c.source == 0 ? c.tracked1 : c.tracked0;
        // init leaves the source camera tracked. To lose it within the same frame, a new
        // prediction is made and then answered with a failed measurement.
        if (!sourceTracked) {
            feature.prepareTrackingNewFrame(FrameId(kStamp, c.source), V2(50.0f, 50.0f), true);
            feature.applyNewMeasurementInternal(PointWithCov(FrameId(kStamp, c.source)), false, false);
        }
        // The prediction sets the frame that the following measurement must belong to, so it has
        // to come first for the second camera as well.
        feature.prepareTrackingNewFrame(FrameId(kStamp, other), V2(40.0f, 50.0f), true);
        // Status and measurement must agree: a lost track is passed as an unset point together
        // with false, since any other pairing is reported.
        feature.applyNewMeasurementInternal(otherTracked ? measurementAt(FrameId(kStamp, other), 41.0f, 50.0f)
                                                         : PointWithCov(FrameId(kStamp, other)),
                                            otherTracked, false);
        EXPECT_EQ(c.expected, feature.getBestMeasurementCameraIndex(pyramids))
            << c.tracked0 << c.tracked1 << " source " << c.source;
        EXPECT_EQ(0, log.allAsserts());
    }
    // A feature that was never started also gives -1, the value InStateFeature::init tests for
    // before it uses the index.
    EXPECT_EQ(-1, TestFeature().getBestMeasurementCameraIndex(ImgPyramids()));
}

TEST(FeatureBaseTest, AFrameCountsOnceAndStaleMeasurementsAreReported) {
    const ImgPyramids pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    TestFeature feature;
    VkTest::LogCapture log;
    ASSERT_TRUE(feature.init(measurementAt(FrameId(kStamp, 0), 50.0f, 50.0f), V3(0.0f, 0.0f, 1.0f), 7, 55, pyramids,
                             SE3Pose(), SE3Pose()));
    const FrameId second(TimeStamp::fromNanoSeconds(200), 0);
    feature.prepareTrackingNewFrame(second, V2(51.0f, 50.0f), true);
    // Preparing a new frame moves the current location to the last one; 51 is only the prediction.
    EXPECT_TRUE(feature.getTracks()[0].getLastLocationPix() == V2(50.0f, 50.0f));
    feature.applyNewMeasurementInternal(measurementAt(second, 51.5f, 50.0f), true, false);
    // A second result for the same frame replaces the first, including its clipped flag, but the
    // frame is not counted again: the total is 2, one from init and one from here.
    feature.applyNewMeasurementInternal(measurementAt(second, 51.6f, 50.0f), true, true);
    EXPECT_EQ(2, feature.getNumFramesMeasured());
    EXPECT_EQ(200u, feature.getLastMeasuredTimestamp().getAsNanoSeconds());
    EXPECT_TRUE(feature.getTracks()[0].isClipped());
    EXPECT_EQ(1, feature.getTracks().numCamerasClipped());
    EXPECT_EQ(0, log.allAsserts());

    // A measurement from another frame than the prediction.
    feature.applyNewMeasurementInternal(measurementAt(FrameId(TimeStamp::fromNanoSeconds(300), 0), 1.0f, 1.0f), true,
                                        false);
    // The frames differ by 100 ns, which the text form rounds away, so both sides of the message
    // look alike.
    EXPECT_EQ(1, log.countEnding("Meas loc id != predicted loc id: meas=Time=0.000s Cam 0  pred=Time=0.000s Cam 0  "
                                 "status=1 id=7"));
    EXPECT_EQ(1, log.asserts("measLoc.frameId == mCurrentMeasurement.frameId"));
    // A status that disagrees with the measurement.
    log.clear();
    // An unset point passed with status true. The log was cleared first, so the count belongs to
    // this call alone.
    feature.applyNewMeasurementInternal(PointWithCov(FrameId(TimeStamp::fromNanoSeconds(300), 0)), true, false);
    EXPECT_EQ(1, log.asserts("status == measLoc.isInit()"));
}

// A track counts as tracked in a frame only when it was measured in that
// frame: a frame that has not renewed it (no prediction ran) does not see the
// earlier frame's measurement, and asking is no misuse.
TEST(FeatureBaseTest, ATrackIsTrackedOnlyInTheFrameThatMeasuredIt) {
    const ImgPyramids pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    TestFeature feature;
    VkTest::LogCapture log;
    ASSERT_TRUE(feature.init(measurementAt(FrameId(kStamp, 0), 50.0f, 50.0f), V3(0.0f, 0.0f, 1.0f), 7, 55, pyramids,
                             SE3Pose(), SE3Pose()));
    const FrameId second(TimeStamp::fromNanoSeconds(200), 0);
    const FrameId third(TimeStamp::fromNanoSeconds(300), 0);
    feature.prepareTrackingNewFrame(second, V2(51.0f, 50.0f), true);
    // A prediction alone does not make the track tracked; the measurement below does.
    EXPECT_FALSE(feature.getTracks()[0].isTrackedIn(second));
    feature.applyNewMeasurementInternal(measurementAt(second, 51.5f, 50.0f), true, false);
    EXPECT_TRUE(feature.getTracks()[0].isTrackedIn(second));
    EXPECT_FALSE(feature.getTracks()[0].isTrackedIn(third));
    // A frame is a time and a camera together, so the same time in camera 1 does not match.
    EXPECT_FALSE(feature.getTracks()[0].isTrackedIn(FrameId(TimeStamp::fromNanoSeconds(200), 1)));
    EXPECT_EQ(0, log.allAsserts());
    // The track-status query of the same frame reports that misuse.
    EXPECT_TRUE(feature.getTracks()[0].getTrackStatus(third));
    // getTrackStatus hands back the stored flag whatever frame is asked for, here true for a frame
    // that was never measured. Code that may hold an old track should ask isTrackedIn.
    EXPECT_EQ(1, log.allAsserts());
}

TEST(FeatureBaseTest, DepthLocationAndClearing) {
    const ImgPyramids pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    TestFeature feature;
    VkTest::LogCapture log;
    ASSERT_TRUE(feature.init(measurementAt(FrameId(kStamp, 0), 50.0f, 50.0f), V3(0.0f, 0.0f, 1.0f), 7, 55, pyramids,
                             SE3Pose(), SE3Pose()));
    // A second camera's estimate of the same frame with a larger deviation.
    feature.setDepthEstimate(DepthEst(2.0f, 0.1f, DepthEst::SET_FROM_STEREO, FrameId(kStamp, 0)));
    VIO::FeatureBase::TrackInOneCamera& track = feature.getTracks()[0];
    track.setDepthEstimate(DepthEst(2.1f, 0.2f, DepthEst::SET_FROM_1DEKF, FrameId(kStamp, 1)));
    // The deviation grows from 0.1 to 0.2. That is worth a message but not a refusal, as the next
    // check finds the new depth in place.
    EXPECT_EQ(1, log.countEnding("Depth uncertainty increases after stereo match (depth 2.000000m std 0.100000m to "
                                 "depth 2.100000m std 0.200000m)."));
    EXPECT_FLOAT_EQ(2.1f, track.getDepthEstimate().depth);
    EXPECT_EQ(0, log.allAsserts());

    // A negative depth is different: it is logged as an error and breaks an assertion.
    feature.setDepthEstimate(DepthEst(-1.0f, 0.1f, DepthEst::PREDICTED, FrameId(kStamp, 0)));
    EXPECT_EQ(1, log.count("Error bad depth estimate Time=0.000s Cam 0 PREDICTED depthEstimate=-1 m depthStd=0.1 m "));
    EXPECT_GE(log.asserts("newDepth.depthEstValid()"), 1);

    log.clear();
    feature.set3DLocation(V3(1.0f, 2.0f, 0.0f));
    // The old position in the message is the one given to init. The new one is reported but still
    // accepted, without an assertion.
    EXPECT_EQ(1, log.count("Set feature 3D location 1.000000 2.000000 0.000000 in spatial frame (old position 0.000000 "
                           "0.000000 1.000000). This may be an error or may occur by chance"));
    EXPECT_EQ(0, log.allAsserts());
    EXPECT_TRUE(feature.has3Dlocation());
    feature.clear();
    EXPECT_FALSE(feature.has3Dlocation());
    EXPECT_EQ(-1, feature.getId());
    EXPECT_EQ(0u, feature.getObservations().size());
    EXPECT_EQ(0, feature.getNumFramesMeasured());
    // Clearing empties the observations but keeps one track entry, which is no longer in view.
    EXPECT_EQ(1u, feature.getTracks().size());
    EXPECT_FALSE(feature.getTracks()[0].isInView());
    log.clear();
    // Reading the location of a cleared feature is misuse. MapFeature and SliceFeature assert
    // has3Dlocation for the same reason before they compute a direction.
    feature.get3Dlocation();
    EXPECT_EQ(1, log.asserts("has3Dlocation()"));
}

TEST(FeatureBaseTest, FeatureText) {
    const ImgPyramids pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    TestFeature feature;
    VkTest::LogCapture log;
    ASSERT_TRUE(feature.init(measurementAt(FrameId(kStamp, 0), 50.0f, 50.0f), V3(1.0f, 2.0f, 3.0f), 7, 55, pyramids,
                             SE3Pose(), SE3Pose()));
    // The deviation of 500 pixels is the square root of the variance 4 times the assumed focal
    // length 250. A last location of (-1,-1) is an unset one, as there was no earlier frame.
    EXPECT_EQ(std::string("Feature 7\t3D location=(1,2,3)\tFAST/Harris score=55\tNumFramesMeasured=1 Init "
                          "FeatureObservation: Time=0.000s Cam 0 image location (50.000000,50.000000)\n"
                          "Tracked in 1 of 1 cameras\n"
                          "0: Last 2D=(-1,-1) Predicted 2D=(50,50) Detected 2D=(50,50) Current 2D covariance=[4 0; 0 4] "
                          "Feature localisation SD=500px (assuming f=250)\n"),
              feature.toARString().c_str());
    // With the last argument false the feature is predicted to be out of view, and the camera's
    // line shrinks to a short note without coordinates.
    feature.prepareTrackingNewFrame(FrameId(TimeStamp::fromNanoSeconds(200), 0), V2(0.0f, 0.0f), false);
    const std::string text = feature.toARString().c_str();
    EXPECT_NE(std::string::npos, text.find("0: Not in view\n"));
}

// Feature log files are off in this build; asking for them is reported.
TEST(FeatureBaseTest, FeatureLoggingIsOff) {
    VkTest::TempDir dir;
    TestFeature feature;
    VkTest::LogCapture log;
    feature.setDebugDirectory(AR::Common::String(dir.dir().c_str()));
    // The directory is refused with an assertion, and the feature goes on without a log file.
    EXPECT_EQ(1, log.asserts("FeatureDebugLogger::SAVE_FEATURE_LOG_FILES() && mDebugLogDir.length()==0"));
    EXPECT_FALSE(feature.isLoggingToFile());
    // Called directly, the writer works even though features do not log. This pins down the line
    // format and the file name.
    VIO::FeatureDebugLogger::logMessage_int(AR::Common::String(dir.dir().c_str()), AR::Common::String("hello"),
                                            TimeStamp::fromSeconds(1.5));
    EXPECT_EQ("Time=1.500s: hello\n", VkTest::TempDir::read(dir.path("Feature.log")));
    // The size counts the whole line: 13 characters for the time prefix with its space, 5 for the
    // word and 1 for the line break.
    EXPECT_EQ(1, log.countEnding("Log hello to " + dir.dir() + " size 19"));
    // A feature without a folder has no file to write.
    VIO::FeatureDebugLogger::logMessage_int(AR::Common::String(), AR::Common::String("lost"), TimeStamp());
    EXPECT_EQ(1, log.countEnding("Error opening feature log file in: "));
    EXPECT_STREQ("abc/Feature.log", VIO::FeatureDebugLogger::getLogfilePath(AR::Common::String("abc")).c_str());
}

TEST(SliceFeatureTest, CountersAndViewDirection) {
    const ImgPyramids pyramids = ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    VkTest::LogCapture log;
    VIO::SliceFeature feature;
    EXPECT_EQ(0, feature.mNumSuccessfulMeasurements);
    // Camera centre at the origin, point at (0, 0, 2): the view direction points back at the camera.
    ASSERT_TRUE(feature.init(measurementAt(FrameId(kStamp, 0), 50.0f, 50.0f), V3(0.0f, 0.0f, 2.0f), pyramids,
                             SE3Pose(), SE3Pose(), 12, 40, 6));
    EXPECT_TRUE(feature.mViewDirection == V3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(6, feature.mNumBundleAdjustedObservations);
    EXPECT_EQ(12, feature.getId());
    const FrameId next(TimeStamp::fromNanoSeconds(200), 0);
    // Both measurements that follow belong to this one prediction.
    feature.prepareTrackingNewFrame(next, V2(50.0f, 50.0f), true);
    feature.applyNewMeasurement(measurementAt(next, 50.0f, 50.0f), true, false, 1.0f, SE3Pose());
    feature.applyNewMeasurement(measurementAt(next, 50.5f, 50.0f), true, false, 1.0f, SE3Pose());
    feature.applyNewMeasurement(PointWithCov(next), false, false, 1.0f, SE3Pose());
    // Two successes in the same frame count twice here, and the failed one is left out. The base
    // part's frame counter would rise only once.
    EXPECT_EQ(2, feature.mNumSuccessfulMeasurements);
    EXPECT_EQ(0, log.allAsserts());

    // The copy from a base part takes the direction from its observation.
    const SE3Pose cameraAt(VIO::M3x3(AR::Math::IdentityMatrix(3)), V3(3.0f, 0.0f, 2.0f));
    // Only the inverse pose gives the camera centre, here (3, 0, 2), so the forward pose can
    // remain the identity.
    VIO::SliceFeature seen;
    ASSERT_TRUE(seen.init(measurementAt(FrameId(kStamp, 0), 50.0f, 50.0f), V3(0.0f, 4.0f, 2.0f), pyramids, SE3Pose(),
                          cameraAt, 3, 0, 1));
    // A value other than zero, so that the copy's 0 below shows that the counter was not taken
    // over.
    seen.mNumSelected = 5;
    // Going through the base pointer selects the constructor that takes a FeatureBase. Copying the
    // slice feature itself would carry its counters along.
    const VIO::FeatureBase* base = &seen;
    const VIO::SliceFeature copy(base);
    EXPECT_EQ(0, copy.mNumSelected);
    EXPECT_EQ(0, copy.mNumSuccessfulMeasurements);
    EXPECT_EQ(0, copy.mNumBundleAdjustedObservations);
    EXPECT_EQ(3, copy.getId());
    // Centre (3, 0, 2) minus point (0, 4, 2) is (3, -4, 0) with length 5, hence 0.6 and -0.8.
    EXPECT_NEAR(0.6f, copy.mViewDirection.getItem(0), 1e-6);
    EXPECT_NEAR(-0.8f, copy.mViewDirection.getItem(1), 1e-6);

    feature.mNumSelected = 4;
    feature.clear();
    EXPECT_EQ(0, feature.mNumSelected);
    EXPECT_EQ(0, feature.mNumSuccessfulMeasurements);
    EXPECT_EQ(-1, feature.getId());
    EXPECT_FALSE(feature.has3Dlocation());

    // A point at the camera centre has no direction.
    VIO::SliceFeature degenerate;
    // The point coincides with the camera centre, so the length is exactly zero.
    degenerate.init(measurementAt(FrameId(kStamp, 0), 50.0f, 50.0f), V3(3.0f, 0.0f, 2.0f), pyramids, SE3Pose(),
                    cameraAt, 1, 0, 0);
    // The assertion reports the case and execution carries on, which is why the code also needs
    // its own test against dividing by zero.
    EXPECT_EQ(1, log.asserts("length>0"));
    EXPECT_TRUE(degenerate.mViewDirection == V3(0.0f, 0.0f, 0.0f));
}

TEST(SliceFeatureTest, FromAMapPoint) {
    VIO::SLAMMapPointData point;
    point.id = 4711;
    point.measurement = measurementAt(FrameId(kStamp, 1), 20.0f, 30.0f);
    point.pos3D = V3(1.0f, 2.0f, 3.0f);
    point.viewDirection = V3(0.0f, 1.0f, 0.0f);
    // The observation is filled in by hand, because a map point arrives with its patches and init
    // does not cut new ones.
    point.observation.location = V2(20.0f, 30.0f);
    point.observation.patches.resize(2);
    point.observation.frameId = FrameId(kStamp, 1);
    point.numBundleAdjustedObservations = 9;
    VkTest::LogCapture log;
    VIO::SliceFeature feature;
    // Two cameras give two tracks, but only camera 1, named in the measurement's frame, is
    // tracked.
    ASSERT_TRUE(feature.init(2, point));
    EXPECT_EQ(4711, feature.getId());
    EXPECT_EQ(9, feature.mNumBundleAdjustedObservations);
    // Taken from the map point unchanged. Computed from a camera at the origin, it would point
    // along (-1, -2, -3) instead.
    EXPECT_TRUE(feature.mViewDirection == V3(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE(feature.get3Dlocation() == V3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(1, feature.getSourceCameraIndex());
    EXPECT_EQ(2u, feature.getTracks().size());
    EXPECT_EQ(1, feature.getTracks().numCamerasTracked());
    EXPECT_EQ(2u, feature.getObservation(0).patches.size());
    // A map point brings no detector score, so init passes 0.
    EXPECT_EQ(0u, feature.getScore());
    EXPECT_EQ(0, log.allAsserts());
}

}  // namespace
