// Capture validation: the pose count, pitch and yaw, roll, depth ratio, the
// robot-arm ends and the frames of movement, and the image coverage, with every
// reason verbatim and every bound met exactly passing.
#include "VIOCalib/frontend/ValidateTrajectory.h"

#include "DetectorTestSupport.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using VIOCalib::PoseType;

// Rotation about y by a (yaw), about x by b (pitch), about z by c (roll), at depth z.
PoseType pose(float a, float b, float c, float z) {
    // With this order the third column of the product is (sin a cos b, -sin b, cos a cos b), so
    // roll leaves it untouched. Yaw can be read back as atan2 of entries (0,2) and (2,2), and for
    // a = 0 atan2 of (1,2) and (2,2) gives -b. Changing the order would break the ranges that the
    // motion test derives from these entries.
    const AR::Math::Matrix<float, 3, 3> Ry(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a));
    const AR::Math::Matrix<float, 3, 3> Rx(1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b));
    const AR::Math::Matrix<float, 3, 3> Rz(std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1);
    return PoseType(Ry * Rx * Rz, AR::Math::Vec3F(0.0f, 0.0f, z));
}

// Puts the poses into a single camera's map, 33 ms apart. `valid` may be shorter than `poses`:
// poses beyond its end keep the flag their constructor gave them.
VIOCalib::AllPatternTransforms mapOf(const std::vector<PoseType>& poses, const std::vector<bool>& valid = {}) {
    VIOCalib::AllPatternTransforms all;
    all.resize(1);
    for (size_t k = 0; k < poses.size(); ++k) {
        // Counting from k + 1 gives 33 ms, 66 ms and so on: no pose sits at time zero, and no two
        // share a key, which would make the insert drop the later one.
        const AR::Common::TimeStamp t = AR::Common::TimeStamp::fromNanoSeconds(uint64_t(k + 1) * 33000000ull);
        VIOCalib::PosePtr p(new VIOCalib::SE3PoseToOptimize(poses[k], VIO::FrameId(t, 0)));
        if (k < valid.size()) p->valid = valid[k];
        all[0].insert(std::make_pair(t, p));
    }
    return all;
}

// Converts to std::string so that EXPECT_EQ against a literal compares the text and not two
// pointers.
std::string reasons(VIOCalib::CalibrationReport& report) { return report.getFailureReasons().c_str(); }

TEST(ValidateTrajectoryTest, PoseCountAndSwitch) {
    // Zero bounds switch off the motion criteria. Five identical poses would otherwise fail for
    // lack of movement, and the count could not be tested alone.
    VIOCalib::CalibConfig config = VIOCalibTest::makeConfig(
        "<Validation minPitchYawDegrees=\"0\" minDepthRatio=\"0\" minRollDegrees=\"0\"/>");
    const PoseType p = pose(0, 0, 0, 0.5f);
    {
        VIOCalib::CalibrationReport report("r");
        VkTest::LogCapture log;
        // Five entries but only three flagged valid: the reason must say 3, so invalid poses are
        // left out of the count. The next block flips one more flag, and four are enough.
        EXPECT_FALSE(VIOCalib::ValidateTransforms::validateTrajectory(mapOf({p, p, p, p, p}, {true, false, true, true, false}),
                                                                      config, false, report));
        EXPECT_EQ("3 pattern transforms. Too few for accurate calibration\n", reasons(report));
    }
    {
        VIOCalib::CalibrationReport report("r");
        EXPECT_TRUE(VIOCalib::ValidateTransforms::validateTrajectory(mapOf({p, p, p, p, p}, {true, false, true, true, true}),
                                                                     config, false, report));
        EXPECT_EQ("", reasons(report));
    }
    {
        // With the switch off, even a container without one camera entry has to pass.
        config.Validation.validateSufficientMotion = false;
        VIOCalib::CalibrationReport report("r");
        VIOCalib::AllPatternTransforms none;
        EXPECT_TRUE(VIOCalib::ValidateTransforms::validateTrajectory(none, config, true, report));
    }
}

TEST(ValidateTrajectoryTest, MotionBoundsMetExactlyPass) {
    VIOCalib::CalibConfig config = VIOCalibTest::makeConfig();
    // Yaw and pitch from 0 to 0.6 rad, roll 0 and 180 degrees, depth 0.5 to 1.
    const AR::Math::Matrix<float, 3, 3> flip(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    // The half turn is written with exact entries, since std::sin of a float pi is not quite zero.
    // It also supplies the furthest depth: 1.0 / 0.5 gives the ratio 2 used below.
    PoseType rolled(flip, AR::Math::Vec3F(0.0f, 0.0f, 1.0f));
    const std::vector<PoseType> poses = {pose(0, 0, 0, 0.5f), pose(0.6f, 0, 0, 0.7f), pose(0, 0.6f, 0, 0.7f), rolled};
    AR::Common::Vector<PoseType> list;
    for (const PoseType& p : poses) list.push_back(p);
    // A bound can be met exactly only if it is the same float that the validation arrives at, so
    // it is derived from the stored rotation entries, not typed in as 0.6 * 57.29578 = 34.3775.
    const float yawRange = (std::atan2(poses[1].rotation().getItem(0, 2), poses[1].rotation().getItem(2, 2)) - 0.0f) * 57.29578f;
    // Pitch turns the normal's y component negative: the range runs from that angle to 0.
    const float pitchRange = (0.0f - std::atan2(poses[2].rotation().getItem(1, 2), poses[2].rotation().getItem(2, 2))) * 57.29578f;
    const float rollRange = std::acos(-1.0f) * 57.29578f;
    // One bound, minPitchYawDegrees, covers both directions, so the two ranges have to agree for a
    // single number to sit at the limit of both.
    ASSERT_FLOAT_EQ(yawRange, pitchRange);

    struct Case {
        float pitchYaw, roll, depthRatio;
        bool imu;
        const char* reason;
    };
    // The first row meets every bound exactly. Each failing row raises one bound just past its
    // range and leaves the others at 0, so a single reason appears. Rows three and four share a
    // roll bound one float step too high and differ only in `imu`: roll is judged for IMU
    // calibration alone. The step is too small to show in the printed 34.3775 and 180.
    const Case cases[] = {
        {yawRange, rollRange, 2.0f, true, ""},
        {std::nextafter(yawRange, 100.0f), 0.0f, 0.0f, false,
         "Insufficient motion for camera calibration: camera does not pitch and yaw for at least 34.3775 degrees in "
         "each direction\n"},
        {0.0f, std::nextafter(rollRange, 1000.0f), 0.0f, true,
         "Insufficient motion for IMU calibration: camera does not roll at least 180 degrees\n"},
        {0.0f, std::nextafter(rollRange, 1000.0f), 0.0f, false, ""},
        {0.0f, 0.0f, 2.0001f, false, "Insufficient motion for camera calibration: Insufficient depth variation.\n"},
    };
    for (const Case& c : cases) {
        // All three bounds are overwritten in every pass because `config` is shared between the
        // cases; the report is new each time, so its text belongs to this case only.
        config.Validation.minPitchYawDegrees = c.pitchYaw;
        config.Validation.minRollDegrees = c.roll;
        config.Validation.minDepthRatio = c.depthRatio;
        VIOCalib::CalibrationReport report("r");
        VkTest::LogCapture log;
        EXPECT_EQ(std::string(c.reason).empty(), VIOCalib::validateSufficientMotion(list, c.imu, config.Validation, report))
            << c.reason;
        EXPECT_EQ(c.reason, reasons(report));
        // The depth line is expected once in every case, whether it passes or fails.
        EXPECT_EQ(1, log.countEnding("DEBUG: Closest approach to target 0.5m, furthest 1m"));
    }
}

// Still start, movement, a return to the end pose in the middle, still end.
TEST(ValidateTrajectoryTest, ReturnInTheMiddleCountsAtTheEnd) {
    VIOCalib::CalibConfig config = VIOCalibTest::makeConfig();
    const PoseType start = pose(0, 0, 0, 0.5f);
    const PoseType end = pose(0.3f, 0.2f, 0.1f, 0.8f);
    std::vector<PoseType> poses = {start, start, start};
    // Yaw 0.05 to 0.2 and depth 0.55 to 0.7: none of these four equals `start` or `end`, so all of
    // them count as moving.
    for (int k = 1; k <= 4; ++k) poses.push_back(pose(0.05f * k, 0.04f * k, 0.0f, 0.5f + 0.05f * k));
    poses.push_back(end);
    poses.push_back(end);
    // Interrupts the stay at `end`. Counting only the final run would give 3 still and 7 moving
    // frames, and the bound of 6 below would then pass. The expected split is 3 + 5 + 5 = 13.
    poses.push_back(pose(0.1f, 0.1f, 0.0f, 0.6f));
    poses.push_back(end);
    poses.push_back(end);
    poses.push_back(end);
    AR::Common::Vector<PoseType> list;
    for (const PoseType& p : poses) list.push_back(p);
    // The middle return (2 poses) counts at the end with the final 3; the other
    // intermediate pose moves.
    for (const int minFrames : {5, 6}) {
        config.Validation.minFramesOfMotion = minFrames;
        VIOCalib::CalibrationReport report("r");
        VkTest::LogCapture log;
        EXPECT_EQ(minFrames == 5, VIOCalib::validateCompleteCapture(list, config.Validation, report));
        EXPECT_EQ(1, log.countEnding("DEBUG: Stationary for 3 frames at start and 5 at end, from 13 total. 5 frames "
                                     "moving."));
        EXPECT_EQ(minFrames == 5 ? "" : "Insufficient motion for IMU calibration. Only 5 frames of movement\n",
                  reasons(report));
    }
}

TEST(ValidateTrajectoryTest, RobotArmEndsMustBeStill) {
    VIOCalib::CalibConfig config = VIOCalibTest::makeConfig();
    // The first case jumps straight from `a` to `b` and has no moving frame at all, so any higher
    // minimum would fail it for a reason other than its ends.
    config.Validation.minFramesOfMotion = 0;
    const PoseType a = pose(0, 0, 0, 0.5f), b = pose(0.2f, 0, 0, 0.6f);
    const char* startReason =
        "Robot IMU calibration motion error: camera is not stationary for the first 3 frames. Does the capture period "
        "cover the entire sequence? If this sequence is captured by hand then disable validateRobotArmTrajectory.\n";
    const char* endReason =
        "Robot IMU calibration motion error: camera is not stationary for the final 3 frames. Does the capture period "
        "cover the entire sequence? If this sequence is captured by hand then disable validateRobotArmTrajectory.\n";
    struct Case {
        std::vector<PoseType> poses;
        bool robotArm;
        const char* reason;
    };
    // In the second row the third frame has already moved; in the third row the last frame leaves
    // the end pose. The last row is still at neither end and passes because the check is switched
    // off.
    const Case cases[] = {
        {{a, a, a, b, b, b}, true, ""},
        {{a, a, b, b, b, b}, true, startReason},
        {{a, a, a, b, b, a}, true, endReason},
        {{a, b, a, b, a, b}, false, ""},
    };
    for (const Case& c : cases) {
        config.Validation.validateRobotArmTrajectory = c.robotArm;
        AR::Common::Vector<PoseType> list;
        for (const PoseType& p : c.poses) list.push_back(p);
        VIOCalib::CalibrationReport report("r");
        VkTest::LogCapture log;
        EXPECT_EQ(std::string(c.reason).empty(), VIOCalib::validateCompleteCapture(list, config.Validation, report));
        EXPECT_EQ(c.reason, reasons(report));
    }
}

TEST(ValidateTrajectoryTest, LongStationaryPeriodIsOnlyAWarning) {
    VIOCalib::CalibConfig config = VIOCalibTest::makeConfig();
    // The single pose at yaw 0.2 between the two still stretches is the one moving frame, which
    // meets this minimum exactly.
    config.Validation.minFramesOfMotion = 1;
    AR::Common::Vector<PoseType> list;
    // 61 still frames here and 60 at the end add up to the 121 in the message, so both ends are
    // summed. The message is logged at ERROR level, yet the result stays true.
    for (int k = 0; k < 61; ++k) list.push_back(pose(0, 0, 0, 0.5f));
    list.push_back(pose(0.2f, 0, 0, 0.5f));
    for (int k = 0; k < 60; ++k) list.push_back(pose(0.4f, 0, 0, 0.7f));
    VIOCalib::CalibrationReport report("r");
    VkTest::LogCapture log;
    EXPECT_TRUE(VIOCalib::validateCompleteCapture(list, config.Validation, report));
    EXPECT_EQ(1, log.countEnding("ERROR: The stationary period at the start or end is 121 frames long, which will "
                                 "increase calibration runtime. For factory deployment consider reducing the length "
                                 "of this stationary period."));
}

// Gives each pixel its own pattern cell, filling 34 to a row (k = 35 goes to cell (1, 1)), so that
// no dot replaces another. The cell has no relation to the pixel position, which is what coverage
// looks at.
VIOCalib::Detected2DCalibPattern dotsAt(const VIOCalib::DotPatternSpec& spec, const std::vector<VIO::V2>& pixels) {
    VIOCalib::Detected2DCalibPattern d(spec);
    int k = 0;
    for (const VIO::V2& p : pixels) {
        d[AR::Math::Vec2I(k % 34, k / 34)].assignDot(
            VIOCalib::DotPtr(new VIOCalib::DetectedDot(p, 10.0f, VIO::M2x2(0.1f, 0.0f, 0.0f, 0.1f))));
        ++k;
    }
    return d;
}

TEST(ValidateTrajectoryTest, CoverageTilesAndTheFirstFailingCamera) {
    // Camera 0 gets two dots in different tiles, leaving 256 - 2 = 254 empty: the bound is met
    // exactly. One dot is enough to fill a tile.
    VIOCalib::CalibConfig config = VIOCalibTest::makeConfig("<Validation maxEmptyBins=\"254\" minPointsForBin=\"1\"/>");
    const VIOCalib::DotPatternSpec spec(config.DotPattern);
    VIOCalib::ImageConfigs imageConfigs;
    for (int c = 0; c < 2; ++c) {
        VIOCalib::ImageConfig ic;
        ic.width = 640;
        ic.height = 480;
        imageConfigs.push_back(ic);
    }
    VIOCalib::CalibrationInputData data;
    VIOCalib::Detected2DCalibPatterns frame;
    // Tiles are 640 / 16 = 40 by 480 / 16 = 30 pixels. The dots lie just inside the far edges:
    // 639.9 / 40 = 15.99 belongs to column 15 and 479.5 / 30 = 15.98 to row 15. Rounding up
    // instead of down would give index 16, outside the grid.
    frame.insert(std::make_pair(0u, dotsAt(spec, {VIO::V2(639.9f, 0.0f), VIO::V2(0.0f, 479.5f)})));
    frame.insert(std::make_pair(1u, dotsAt(spec, {VIO::V2(100.0f, 100.0f)})));
    data.patterns.insert(std::make_pair(AR::Common::TimeStamp::fromNanoSeconds(1), frame));
    // Left empty, the subset does not restrict the times: the frame at 1 ns is still counted.
    const VIOCalib::SubsetOfTimes all;
    {
        VIOCalib::CalibrationReport report("r");
        VkTest::LogCapture log;
        EXPECT_TRUE(VIOCalib::validateCoverageOneCam(imageConfigs, config.Validation, data, 0, all, report));
        const std::vector<std::string> m = log.messages();
        // One heading and 16 rows, top row first. This has to be an ASSERT, as m[16] is read
        // below.
        ASSERT_EQ(17u, m.size());
        EXPECT_EQ("DEBUG: Coverage in cam 0:", m[0]);
        EXPECT_EQ("DEBUG: 0000000000000001", m[1]);
        EXPECT_EQ("DEBUG: 0000000000000000", m[2]);
        EXPECT_EQ("DEBUG: 1000000000000000", m[16]);
    }
    {
        // Both cameras fail; only camera 0 is reported.
        config.Validation.maxEmptyBins = 253;
        VIOCalib::CalibrationReport report("r");
        VkTest::LogCapture log;
        EXPECT_FALSE(VIOCalib::validateCoverage(imageConfigs, config, data, all, report));
        EXPECT_EQ("Insufficient coverage: 254 of 256 image tiles have no dot detections. Verify that the camera points "
                  "straight at the target when it should, and that it moves close enough to the target to fill the "
                  "FOV. This check may be disabled for very high distortion lenses.\n",
                  reasons(report));
        // Camera 1 has 255 empty tiles and would fail too, but its heading is never logged:
        // checking stops at the first failing camera.
        EXPECT_EQ(0, log.count("Coverage in cam 1:"));
    }
    {
        // A subset without the frame counts nothing.
        config.Validation.maxEmptyBins = 255;
        // Camera 1's single dot would leave 255 empty tiles and just pass. Only because the frame
        // at 1 ns is not in this subset does the count reach 256 and fail.
        VIOCalib::SubsetOfTimes other;
        other.insert(AR::Common::TimeStamp::fromNanoSeconds(2));
        VIOCalib::CalibrationReport report("r");
        VkTest::LogCapture log;
        EXPECT_FALSE(VIOCalib::validateCoverageOneCam(imageConfigs, config.Validation, data, 1, other, report));
        EXPECT_EQ(1, log.count("Insufficient coverage: 256 of 256 image tiles"));
    }
}

}  // namespace
