// The calibration of a whole rig on generated detections: the passes a rig
// runs, the intrinsic prior's retries with their draws and the reasons they
// leave, the coverage test of the final run, the parallel per-camera
// calibration against a serial one, and the mean of two calibrations.
#include "VIOCalib/camera/CalibrationOptimizer.h"

#include "AR/Common/RandEngine32.h"
#include "CaptureSet.h"
#include "SyntheticCapture.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using VIOCalib::AllPatternTransforms;
using VIOCalib::CalibrationOptimizer;
using VIOCalib::PoseType;
using VIOCalib::SubsetOfTimes;

// Degrees per radian, so dividing by it converts to radians: 2.0 / DEG is about 0.035.
const double DEG = 180.0 / M_PI;

VIOCalibTest::CaptureSettings rigSettings(int cameras) {
    VIOCalibTest::CaptureSettings s = VIOCalibTest::stereoCaptureSettings();
    s.numCameras = cameras;
    // The cameras are turned 2 degrees apart, an angle that the failing-pass test below relies on.
    s.stereoYaw = 2.0 / DEG;
    s.fps = 8.0;
    return s;
}

// A rig whose cameras hold their true intrinsics and whose camera 1 has no
// transform yet, with the detections of every frame.
struct Rig {
    explicit Rig(const VIOCalibTest::CaptureSettings& settings) : set(settings) {
        set.capture.idealCapture(set.spec, data);
        calibration = set.rig;
        // The identity takes the place of the true transform, so a stereo pass has to find the
        // baseline and the angle itself. A mono rig has no camera 1 to reset.
        if (calibration.size() > 1) calibration[1].setExtrinsics(PoseType());
    }
    // Makes a new optimizer at each call from the current configuration, so a test can change
    // set.config after constructing the rig and before calling this.
    CalibrationOptimizer<2> optimizer() { return CalibrationOptimizer<2>(set.imageConfigs, set.config, set.spec, set.report); }
    VIOCalibTest::CaptureSet set;
    VIOCalib::CalibrationInputData data;
    VIO::FullStereoCameraCalibration calibration;
    AllPatternTransforms poses;
};

// The rest of every message that starts with prefix, in order.
std::vector<std::string> messagesAfter(const VkTest::LogCapture& log, const std::string& prefix) {
    std::vector<std::string> out;
    // The match is anchored at the start of the message, level name included; a prefix found
    // further in does not count.
    for (const std::string& m : log.messages())
        if (m.compare(0, prefix.size(), prefix) == 0) out.push_back(m.substr(prefix.size()));
    return out;
}

// The labels of the stereo passes started, in order.
std::vector<std::string> passes(const VkTest::LogCapture& log) {
    // "INFO: Start calibrateExtrinsics-XVal-OptimizeStereoOnly" gives "XVal-OptimizeStereoOnly".
    // The log has to be captured at the info level, or the list is empty whatever ran.
    return messagesAfter(log, "INFO: Start calibrateExtrinsics-");
}

TEST(CalibrationOptimizerTest, OneCameraRunsNoStereoPass) {
    Rig r(rigSettings(1));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_TRUE(r.optimizer().calibrateFromSubset(false, r.data, SubsetOfTimes(), r.calibration, r.poses, "XVal"))
        << r.set.report.getFailureReasons().c_str();
    EXPECT_EQ(1, log.countEnding("Start calibrateIntrinsics-XVal"));
    EXPECT_TRUE(passes(log).empty());
    ASSERT_EQ(1u, r.poses.size());
    // The poses start empty; afterwards the camera has one for each detection time, so no frame
    // was dropped.
    EXPECT_EQ(r.data.patterns.size(), r.poses[0].size());
}

// Three switches and the labels of the stereo passes they should lead to, in order.
struct PassCase {
    bool initialBaselineConstraint;
    // True leaves camera 1 at the identity that Rig gives it; false starts it close to the truth.
    bool zeroTranslation;
    bool optimizeFullCalibration;
    std::vector<std::string> passes;
};

// The case as its test name shows it.
void PrintTo(const PassCase& c, std::ostream* os) {
    *os << (c.initialBaselineConstraint ? "baseline-first" : "no-baseline") << "-"
        << (c.zeroTranslation ? "zero" : "nonzero") << "-" << (c.optimizeFullCalibration ? "full" : "stereo");
}

class Passes : public testing::TestWithParam<PassCase> {};

TEST_P(Passes, OfAStereoRig) {
    const PassCase& c = GetParam();
    Rig r(rigSettings(2));
    r.set.config.Optimization.initialBaselineConstraint = c.initialBaselineConstraint;
    r.set.config.Optimization.optimizeFullCalibration = c.optimizeFullCalibration;
    if (!c.zeroTranslation) {
        PoseType start = r.set.rig[1].getCamReferenceToLocal();
        // About 5 mm short of the true 8 cm baseline, with the true rotation: near enough to
        // converge from, yet not already the answer that is checked below.
        start.translation() = AR::Math::Vec3F(-0.075f, 0.002f, 0.001f);
        r.calibration[1].setExtrinsics(start);
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_TRUE(r.optimizer().calibrateFromSubset(false, r.data, SubsetOfTimes(), r.calibration, r.poses, "XVal"))
        << r.set.report.getFailureReasons().c_str();
    EXPECT_EQ(c.passes, passes(log));
    // Whatever the passes, the baseline has to come out at 8 cm to within a millimetre.
    EXPECT_NEAR(0.08, AR::Math::length(r.calibration[1].getCamReferenceToLocal().translation()), 0.001);
}

// The fixed-baseline pass runs when its switch is on and the translation is still zero; the second
// case has the switch on but a start of its own, and skips it. The last pass is then the
// stereo-only one or, with optimizeFullCalibration, the one over all transforms and intrinsics.
// The third case shows that a zero start without the switch goes straight to that last pass.
INSTANTIATE_TEST_SUITE_P(
    CalibrationOptimizerTest, Passes,
    testing::Values(PassCase{true, true, false, {"XVal-OptimizeStereoOnly-FixBaseline", "XVal-OptimizeStereoOnly"}},
                    PassCase{true, false, false, {"XVal-OptimizeStereoOnly"}},
                    PassCase{false, true, true, {"XVal-OptimizeAllTransformsAndIntrinsics"}},
                    PassCase{true, true, true,
                             {"XVal-OptimizeStereoOnly-FixBaseline", "XVal-OptimizeAllTransformsAndIntrinsics"}}));

TEST(CalibrationOptimizerTest, AFailedPassEndsTheCalibration) {
    Rig r(rigSettings(2));
    // The cameras are 2 degrees apart: the first of two passes fails.
    r.set.config.Camera.maxAngleBetweenCamsDegrees = 1.0f;
    // Together with the identity start this plans two passes, so a single label in the log shows
    // that the second was not started after the failure.
    r.set.config.Optimization.initialBaselineConstraint = true;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_FALSE(r.optimizer().calibrateFromSubset(false, r.data, SubsetOfTimes(), r.calibration, r.poses, "XVal"));
    EXPECT_EQ(std::vector<std::string>{"XVal-OptimizeStereoOnly-FixBaseline"}, passes(log));
    EXPECT_EQ(1, log.countEnding("ERROR: Extrinsic calibration failed"));
    EXPECT_NE(std::string::npos, std::string(r.set.report.getFailureReasons().c_str())
                                     .find("Extrinsic optimization found angle between cameras greater than tolerance"));
}

TEST(CalibrationOptimizerTest, AFailingCameraFailsTheRigAfterTheOthersRan) {
    Rig r(rigSettings(2));
    // Every frame loses camera 1's dots: its intrinsics are kept, the stereo pass
    // has no pair.
    r.poses.resize(2);
    // The frames stay in the map with what camera 0 saw, so its pose count can still be compared
    // with the number of frames.
    for (auto& frame : r.data.patterns) frame.second.erase(1u);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    EXPECT_FALSE(r.optimizer().calibrateAllIntrinsics(false, r.data, SubsetOfTimes(), r.calibration, r.poses, "XVal"));
    EXPECT_EQ(1, log.countEnding("ERROR: 0 constraints: exiting"));
    // Camera 0 ran to its end all the same.
    EXPECT_EQ(r.data.patterns.size(), r.poses[0].size());
}

// Moves every dot of the detections at these times by up to 30 pixels, so that
// no calibration fits them.
void spoil(VIOCalib::CalibrationInputData& data, const SubsetOfTimes& times) {
    // The fixed seed makes the spoiled detections the same in each run of the test.
    std::mt19937 rng(5);
    // Each axis of each dot gets its own draw, so neighbouring dots move independently; a changed
    // pose or lens would move them together and could be fitted.
    std::uniform_real_distribution<float> shift(-30.0f, 30.0f);
    for (auto& frame : data.patterns) {
        // An empty set spoils every frame, in keeping with its meaning of all times in the
        // optimizer.
        if (!times.empty() && times.find(frame.first) == times.end()) continue;
        for (auto& d : frame.second)
            for (auto& column : d.second.matchedPoints)
                for (VIOCalib::MatchToPattern& cell : column) {
                    // A cell without a detection stays empty and uses up no random numbers.
                    if (!cell.myDetection2D.get()) continue;
                    const VIO::V2 moved = cell.myDetection2D->position + VIO::V2(shift(rng), shift(rng));
                    // The cell gets a new dot with the old area and ellipse, so the position is
                    // the one thing that changes.
                    cell.myDetection2D = VIOCalib::DotPtr(new VIOCalib::DetectedDot(
                        moved, cell.myDetection2D->area, cell.myDetection2D->ellipse));
                }
    }
}

// The times of the prior's attempts, in order.
std::vector<std::string> attempts(const VkTest::LogCapture& log) {
    // These are debug messages: a log captured at a higher level gives an empty list.
    return messagesAfter(log, "DEBUG: Calibrate intrinsics with detections at time ");
}

// Formats times as the optimizer logs them, since the two are compared as strings: 0 s and 0.125 s
// become "0.000000, 0.125000".
std::string timesText(const SubsetOfTimes& times) {
    std::string text;
    char number[32];
    for (const AR::Common::TimeStamp& t : times) {
        std::snprintf(number, sizeof(number), "%f", t.getAsSeconds());
        text += (text.empty() ? "" : ", ") + std::string(number);
    }
    return text;
}

// A mono capture with a wide motion, its first three times chosen for the prior.
struct PriorFixture {
    PriorFixture() : r(settings()) {
        auto it = r.data.patterns.begin();
        for (int k = 0; k < 3; ++k, ++it) first.insert(it->first);
    }
    // Static because it is called in the initialiser of r, before the fixture is complete.
    static VIOCalibTest::CaptureSettings settings() {
        VIOCalibTest::CaptureSettings s = rigSettings(1);
        // The true focal length, which a successful prior has to recover to within 1 percent.
        s.focal = 400.0f;
        s.motion.angleAmplitude = VkSequence::Vec3(0.35, 0.35, 0.3);
        s.motion.positionAmplitude = VkSequence::Vec3(0.08, 0.06, 0.12);
        return s;
    }
    Rig r;
    SubsetOfTimes first;
};

// Spoiling just the first triple makes the first attempt fail while triples drawn from the other
// frames can still succeed. The test then predicts the second attempt from the seed and checks
// that a repeat gives the same sequence.
TEST(CalibrationOptimizerTest, FailedPriorAttemptDrawsTheSameTriplesAndKeepsEarlierReasons) {
    PriorFixture f;
    spoil(f.r.data, f.first);
    // The first draw of the seeded engine, as the prior makes it.
    AR::Common::RandEngine32 engine(1);
    // The set absorbs repeated draws, so the loop goes on until three different times are in it:
    // indices 5, 5, 9, 2 would take four draws. Seed, modulus and the handling of repeats all have
    // to agree with the prior's own drawing, or the second attempt will not match.
    SubsetOfTimes drawn;
    while (drawn.size() < 3) drawn.insert((f.r.data.patterns.begin() + engine() % f.r.data.patterns.size())->first);

    std::vector<std::string> runs[2];
    for (int run = 0; run < 2; ++run) {
        VIOCalib::CalibrationReport report("prior");
        report.addFailureReason("An earlier stage's reason");
        // A new report and a new optimizer for each run, so equal sequences show that no random
        // state is carried over from the first to the second.
        CalibrationOptimizer<2> optimizer(f.r.set.imageConfigs, f.r.set.config, f.r.set.spec, report);
        VIO::FullStereoCameraCalibration calibration;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        EXPECT_TRUE(optimizer.findIntrinsicsPrior(f.r.data, f.first, calibration, "Prior"));
        runs[run] = attempts(log);
        // An assertion rather than an expectation, because the second attempt is indexed below.
        ASSERT_GE(runs[run].size(), 2u);
        EXPECT_EQ(timesText(f.first), runs[run][0]);
        EXPECT_EQ(timesText(drawn), runs[run][1]);
        // The failed attempts leave no reasons behind once a later one succeeds, while the reason
        // from before the prior is kept.
        EXPECT_EQ(std::string("An earlier stage's reason\n"), report.getFailureReasons().c_str());
        // The calibration went in empty, so the camera was created by the prior.
        ASSERT_EQ(1u, calibration.size());
        EXPECT_TRUE(calibration[0].isInitialized());
        EXPECT_NEAR(400.0f, calibration[0].getIntrinsics().focalLength.getItem(0), 4.0f);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(CalibrationOptimizerTest, PriorGivesUpAfterTwentyAttempts) {
    PriorFixture f;
    // With every frame spoiled, no triple can be fitted and all attempts are used up.
    spoil(f.r.data, SubsetOfTimes());
    // A quarter of the dots and the orientation dots are enough to fail with.
    const VIOCalib::CalibConfig::Config_DotPattern& p = f.r.set.config.DotPattern;
    for (auto& frame : f.r.data.patterns) {
        // Relies on camera 0 being present in every frame; the result of find is used without a
        // check.
        VIOCalib::Detected2DCalibPattern& d = frame.second.find(0u)->second;
        for (int i = 0; i < d.dotsX(); ++i)
            for (int j = 0; j < d.dotsY(); ++j) {
                // The apex dot and the three dots two rows below it, from one column left of the
                // apex to one column right. They are kept whatever their indices, since the
                // pattern's orientation depends on them.
                const bool marker = (i == p.apexDotIndexX && j == p.apexDotIndexY) ||
                                    (j == p.apexDotIndexY - 2 && std::abs(i - p.apexDotIndexX) <= 1);
                // Away from the markers, a dot stays where i + j is a multiple of 4: (2,2) is kept
                // and (2,3) is cleared.
                if (!marker && (i + j) % 4 != 0) d[AR::Math::Vec2I(i, j)].myDetection2D = VIOCalib::DotPtr();
            }
    }
    f.r.set.report.addFailureReason("earlier");
    VIO::FullStereoCameraCalibration calibration;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    EXPECT_FALSE(f.r.optimizer().findIntrinsicsPrior(f.r.data, f.first, calibration, "Prior"));
    // The count includes the attempt with the given triple, which leaves nineteen drawn ones.
    EXPECT_EQ(20u, attempts(log).size());
    // Giving up also removes the reasons of the attempts; the false result is what tells the
    // caller.
    EXPECT_EQ(std::string("earlier\n"), f.r.set.report.getFailureReasons().c_str());
}

TEST(CalibrationOptimizerTest, PriorWithTooFewTimesStopsInsteadOfDrawingForever) {
    PriorFixture f;
    while (f.r.data.patterns.size() > 3) f.r.data.patterns.erase(std::prev(f.r.data.patterns.end())->first);
    // The first attempt fails, and two of the three times are seen by the camera:
    // no other triple can be drawn.
    spoil(f.r.data, f.first);
    // The frame remains but camera 0 no longer sees it, so three times exist and two are usable. A
    // loop collecting three different usable times would not end, which is why the count is
    // checked before drawing.
    f.r.data.patterns.begin()->second.erase(0u);
    VIO::FullStereoCameraCalibration calibration;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    EXPECT_FALSE(f.r.optimizer().findIntrinsicsPrior(f.r.data, f.first, calibration, "Prior"));
    // The text is the asserted expression itself, so rewording that condition in the optimizer
    // means changing it here too.
    EXPECT_EQ(1, log.asserts("countTimesSeenByAll(inputData, numCameras) >= DETECTIONS_FOR_INTRINSIC_PRIOR"));
}

TEST(CalibrationOptimizerTest, CoverageIsTestedOnlyInTheFinalRun) {
    Rig r(rigSettings(1));
    // No dot in the left half of the image.
    for (auto& frame : r.data.patterns)
        for (auto& column : frame.second.find(0u)->second.matchedPoints)
            for (VIOCalib::MatchToPattern& cell : column)
                if (cell.myDetection2D.get() && cell.myDetection2D->position.getItem(0) < 320.0f)
                    cell.myDetection2D = VIOCalib::DotPtr();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // The same half-empty detections calibrate without complaint when the run is not the final
    // one.
    EXPECT_TRUE(r.optimizer().calibrateAllIntrinsics(false, r.data, SubsetOfTimes(), r.calibration, r.poses, "Prior"))
        << r.set.report.getFailureReasons().c_str();
    EXPECT_EQ(std::string::npos, std::string(r.set.report.getFailureReasons().c_str()).find("Insufficient coverage"));
    // Clears the messages of the first call, so that the last count below concerns the final run
    // alone.
    log.clear();
    EXPECT_FALSE(r.optimizer().calibrateAllIntrinsics(true, r.data, SubsetOfTimes(), r.calibration, r.poses, "Full"));
    // Position 0 means that coverage is the first reason in the report, so the call before left
    // none.
    EXPECT_EQ(0u, std::string(r.set.report.getFailureReasons().c_str()).find("Insufficient coverage: "));
    // Coverage is tested before any optimisation starts: no camera's intrinsics run was logged.
    EXPECT_EQ(0, log.count("Start calibrateIntrinsics"));
}

TEST(CalibrationOptimizerTest, ParallelCamerasGiveTheResultsOfASerialRun) {
    Rig r(rigSettings(2));
    // Both cameras refined from their true intrinsics, at the same time.
    VIO::FullStereoCameraCalibration parallel = r.set.rig;
    AllPatternTransforms parallelPoses;
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    ASSERT_TRUE(r.optimizer().calibrateAllIntrinsics(false, r.data, SubsetOfTimes(), parallel, parallelPoses, "XVal"))
        << r.set.report.getFailureReasons().c_str();

    VIO::FullStereoCameraCalibration serial = r.set.rig;
    AllPatternTransforms serialPoses;
    // calibrateIntrinsics fills the entry of one camera, so the entries have to exist before the
    // loop.
    serialPoses.resize(2);
    for (unsigned c = 0; c < 2; ++c) {
        VIOCalib::IntrinsicCalibOptimizer<2> optimizer(r.set.config, r.set.spec, r.set.imageConfigs[c], r.set.report);
        ASSERT_TRUE(optimizer.calibrateIntrinsics("XVal", false, r.data, c, SubsetOfTimes(), serial[c], serialPoses[c]));
    }
    ASSERT_EQ(2u, parallel.size());
    for (unsigned c = 0; c < 2; ++c) {
        const AR::CV::SafeCamera<float>& a = parallel[c].getIntrinsics();
        const AR::CV::SafeCamera<float>& b = serial[c].getIntrinsics();
        // Exact equality on purpose: the cameras are independent problems, and running them side
        // by side may not change even the last bit. A tolerance would hide state shared between
        // the tasks.
        EXPECT_EQ(b.focalLength, a.focalLength) << c;
        EXPECT_EQ(b.principalPoint, a.principalPoint) << c;
        EXPECT_EQ(b.distortion, a.distortion) << c;
        EXPECT_EQ(int(c), parallel[c].getCameraIdx());
        // With equal sizes, finding each serial time among the parallel ones is enough to show
        // that both hold the same times.
        ASSERT_EQ(serialPoses[c].size(), parallelPoses[c].size());
        for (const auto& entry : serialPoses[c]) {
            const auto other = parallelPoses[c].find(entry.first);
            ASSERT_NE(parallelPoses[c].end(), other);
            EXPECT_EQ(entry.second->pose_p2c.translation(), other->second->pose_p2c.translation());
            EXPECT_EQ(entry.second->pose_p2c.rotation(), other->second->pose_p2c.rotation());
        }
    }
}

// The parameters are the values the averaging tests vary; the rest of the camera is the same for
// all, so a difference in a result comes from one of them.
VIO::FullCamera modelTwoCamera(float f, float cx, float d0, const PoseType& T, int index) {
    AR::CV::SafeCamera<float> camera;
    camera.set(AR::Math::Vec2F(640.0f, 400.0f), AR::Math::Vec2F(f, f), AR::Math::Vec2F(cx, 197.0f),
               AR::Math::Vector<float, 8>(d0, 0.01f, 0, 0, 0, 0, 0, 0), false);
    EXPECT_TRUE(camera.initialize());
    return VIO::FullCamera(camera, T, index);
}

PoseType turned(const AR::Math::Vec3F& axis, float angle, const AR::Math::Vec3F& t) {
    AR::Math::Vector<float, 6> xi(AR::Math::ZeroVector(6));
    // The rotation sits in the last three elements. Dividing by the axis length makes the vector
    // as long as the angle, so the axis may have any length except zero.
    for (size_t i = 0; i < 3; ++i) xi.getItem(3 + i) = axis.getItem(i) / AR::Math::length(axis) * angle;
    PoseType pose = PoseType::exp(xi);
    // Set after the exponential, so that t is the translation exactly as given, whatever the
    // rotation.
    pose.translation() = t;
    return pose;
}

TEST(CalibrationOptimizerTest, AverageOfTwoIdenticalCalibrationsIsTheSame) {
    Rig r(rigSettings(2));
    const PoseType T = turned(AR::Math::Vec3F(0.1f, 1.0f, 0.05f), 0.04f, AR::Math::Vec3F(-0.08f, 0.001f, 0.002f));
    VIO::FullStereoCameraCalibration sources[2];
    for (int k = 0; k < 2; ++k) {
        // The two cameras differ in each varied value, so averaging across cameras instead of
        // across calibrations would show.
        sources[k].push_back(modelTwoCamera(401.0f, 322.0f, -0.07f, PoseType(), 0));
        sources[k].push_back(modelTwoCamera(399.0f, 318.0f, -0.09f, T, 1));
    }
    VIO::FullStereoCameraCalibration out;
    ASSERT_TRUE(VIOCalib::averageCameras<2>(r.set.imageConfigs, sources, out));
    ASSERT_EQ(2u, out.size());
    for (size_t c = 0; c < 2; ++c) {
        // The mean of two equal floats is exact, so the intrinsics are compared for equality; the
        // transforms below get a small tolerance because a rotation is not averaged element by
        // element.
        EXPECT_EQ(sources[0][c].getIntrinsics().focalLength, out[c].getIntrinsics().focalLength);
        EXPECT_EQ(sources[0][c].getIntrinsics().principalPoint, out[c].getIntrinsics().principalPoint);
        EXPECT_EQ(sources[0][c].getIntrinsics().distortion, out[c].getIntrinsics().distortion);
        EXPECT_EQ(int(c), out[c].getCameraIdx());
        const PoseType& a = sources[0][c].getCamReferenceToLocal();
        const PoseType& b = out[c].getCamReferenceToLocal();
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(a.translation().getItem(i), b.translation().getItem(i), 1e-6f);
            for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(a.rotation().getItem(i, j), b.rotation().getItem(i, j), 1e-6f);
        }
    }
    EXPECT_TRUE(out[0].isReferenceCamera());
}

TEST(CalibrationOptimizerTest, AverageOfTwoRotationsAboutOneAxisIsTheHalfwayRotation) {
    Rig r(rigSettings(2));
    // Both rotations share this axis, which is what makes the halfway rotation simply the one by
    // the mean angle.
    const AR::Math::Vec3F axis(0.2f, 1.0f, -0.1f);
    struct Case {
        float a, b;
    };
    // The mean angles are 0.2, -0.15, 2.75 and -0.95. In the last case the two are 3.9 radians
    // apart, more than half a turn: the expected result is the mean of the rotation vectors, not
    // the middle of the shorter arc. Each angle stays within pi, beyond which a rotation vector
    // would no longer be unique.
    const Case cases[] = {{0.1f, 0.3f}, {-0.5f, 0.2f}, {2.5f, 3.0f}, {-2.9f, 1.0f}};
    for (const Case& c : cases) {
        VIO::FullStereoCameraCalibration sources[2];
        sources[0].push_back(modelTwoCamera(400.0f, 320.0f, -0.08f, PoseType(), 0));
        sources[1].push_back(modelTwoCamera(404.0f, 324.0f, -0.06f, PoseType(), 0));
        sources[0].push_back(modelTwoCamera(400.0f, 320.0f, -0.08f, turned(axis, c.a, AR::Math::Vec3F()), 1));
        sources[1].push_back(modelTwoCamera(404.0f, 324.0f, -0.06f, turned(axis, c.b, AR::Math::Vec3F()), 1));
        VIO::FullStereoCameraCalibration out;
        ASSERT_TRUE(VIOCalib::averageCameras<2>(r.set.imageConfigs, sources, out));
        // The intrinsics element by element.
        EXPECT_FLOAT_EQ(402.0f, out[1].getIntrinsics().focalLength.getItem(0));
        // (320 + 324) / 2 for the principal point, and below it (-0.08 - 0.06) / 2 for the
        // distortion.
        EXPECT_FLOAT_EQ(322.0f, out[1].getIntrinsics().principalPoint.getItem(0));
        EXPECT_FLOAT_EQ(-0.07f, out[1].getIntrinsics().distortion.getItem(0));
        // Rodrigues' formula for the halfway angle, in double precision.
        const double h = 0.5 * (double(c.a) + double(c.b));
        double n[3];
        const double len = AR::Math::length(axis);
        for (size_t i = 0; i < 3; ++i) n[i] = axis.getItem(i) / len;
        // The cross-product matrix of the unit axis n; the rotation is then I + sin(h) K + (1 -
        // cos(h)) K².
        const double K[3][3] = {{0, -n[2], n[1]}, {n[2], 0, -n[0]}, {-n[1], n[0], 0}};
        const PoseType& got = out[1].getCamReferenceToLocal();
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j) {
                // Element (i, j) of K squared.
                double kk = 0;
                for (size_t m = 0; m < 3; ++m) kk += K[i][m] * K[m][j];
                const double want = (i == j ? 1.0 : 0.0) + std::sin(h) * K[i][j] + (1 - std::cos(h)) * kk;
                EXPECT_NEAR(want, got.rotation().getItem(i, j), 2e-5) << c.a << " " << c.b;
            }
        EXPECT_NEAR(0.0f, AR::Math::length(got.translation()), 1e-6f);
    }
}

TEST(CalibrationOptimizerTest, AverageOfTranslationsWithoutRotationIsTheirMean) {
    Rig r(rigSettings(2));
    VIO::FullStereoCameraCalibration sources[2];
    sources[0].push_back(modelTwoCamera(400.0f, 320.0f, -0.08f, PoseType(), 0));
    sources[1].push_back(modelTwoCamera(400.0f, 320.0f, -0.08f, PoseType(), 0));
    // An angle of zero gives the identity rotation, so the mean of the translations is checked on
    // its own.
    sources[0].push_back(modelTwoCamera(400.0f, 320.0f, -0.08f, turned(AR::Math::Vec3F(0, 1, 0), 0.0f, AR::Math::Vec3F(-0.08f, 0.01f, 0.0f)), 1));
    sources[1].push_back(modelTwoCamera(400.0f, 320.0f, -0.08f, turned(AR::Math::Vec3F(0, 1, 0), 0.0f, AR::Math::Vec3F(-0.09f, -0.01f, 0.004f)), 1));
    VIO::FullStereoCameraCalibration out;
    ASSERT_TRUE(VIOCalib::averageCameras<2>(r.set.imageConfigs, sources, out));
    // Element by element: (-0.08 - 0.09) / 2, (0.01 - 0.01) / 2 and (0 + 0.004) / 2.
    const AR::Math::Vec3F want(-0.085f, 0.0f, 0.002f);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(want.getItem(i), out[1].getCamReferenceToLocal().translation().getItem(i), 1e-7f);
}

}  // namespace
