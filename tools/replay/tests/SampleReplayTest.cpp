// The production library on recordings as users bring them (built unless
// VK_REPLAY_SAMPLE_TEST is turned off): the shipped sample, and a seqgen
// sequence with EuRoC's keys only, walking biases and a 5 ms camera-IMU offset.
#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#ifdef REPLAY_SAMPLE_TEST

namespace {

double valueAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    EXPECT_NE(std::string::npos, at) << label << " in " << text;
    return at == std::string::npos ? 1e9 : std::stod(text.substr(at + label.size()));
}

// The trajectory's error against the sequence's truth, as scripts/ate.py prints it.
std::string trajectoryError(const VkTest::TempDir& dir, const std::string& sequence, const std::string& tum) {
    const std::string ate = dir.path("ate.txt");
    const std::string command = ReplayTest::quoted(REPLAY_PYTHON) + " " + ReplayTest::quoted(REPLAY_ATE_SCRIPT) + " " +
                                ReplayTest::quoted(sequence) + " " + ReplayTest::quoted(tum) + " >" +
                                ReplayTest::quoted(ate);
    EXPECT_EQ(0, std::system(command.c_str()));
    return VkTest::TempDir::read(ate);
}

void expectWellFormed(const std::string& tum) {
    const std::vector<std::string> lines = ReplayTest::readLines(tum);
    ASSERT_GT(lines.size(), 20u);
    double previous = 0.0;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        double t, x, y, z, qx, qy, qz, qw;
        ASSERT_TRUE(bool(in >> t >> x >> y >> z >> qx >> qy >> qz >> qw)) << lines[i];
        EXPECT_GT(t, previous) << lines[i];
        previous = t;
        EXPECT_NEAR(1.0, std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw), 1e-6) << lines[i];
    }
}

const char* const kAutocalNote =
    "replay: configuration tracker-stereo-autocal.xml: imu0/sensor.yaml gives no IMU biases, so the library "
    "estimates them, the time offset and the camera rotation (from T_BS)\n";

}  // namespace

// The sample carries EuRoC's keys only: the replay picks the configuration that
// estimates the biases and says so; its console holds no debug line and no
// blank line, its log file the library's whole log.
TEST(ReplaySample, TheSampleReplaysIntoAWellFormedTrajectoryWithinTheEndToEndToleranceOnAQuietConsole) {
    VkTest::TempDir dir;
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {REPLAY_SAMPLE_DIR, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    expectWellFormed(dir.path("out/trajectory.tum"));
    const std::string result = trajectoryError(dir, REPLAY_SAMPLE_DIR, dir.path("out/trajectory.tum"));
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.05) << result;
    EXPECT_LT(valueAfter(result, "rotation RMSE: "), 1.0) << result;

    EXPECT_EQ(0u, run.err.find(kAutocalNote)) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("DEBUG")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("\n\n")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("NOT IMPLEMENTED")) << run.err;
    EXPECT_EQ(VkTest::TempDir::read(dir.path("out/timings.txt")), run.out);
    const std::string log = VkTest::TempDir::read(dir.path("out/library.log"));
    // The configuration lines with their reader's site, one line each.
    EXPECT_NE(std::string::npos, log.find(".cpp:")) << log.substr(0, 400);
    EXPECT_NE(std::string::npos, log.find(": AR DEBUG: Configuration: *SFConfig.Autocal.estimateOmbc (False) = True"))
        << log.substr(0, 400);
    EXPECT_EQ(std::string::npos, log.find("arLog.cpp:42: AR "));
    EXPECT_EQ(std::string::npos, log.find("\n\n"));
    EXPECT_NE(std::string::npos, log.find("Point1DInformationFilter: numMeasurements"));
}

// The shipped stereo configuration with slice mapping on the sample: the
// default tracker runs its mapping bridge and mapper beside the filter and
// stays within the same tolerance. The mapper's files go to the working folder.
TEST(ReplaySample, TheSampleReplaysWithSliceMappingWithinTheEndToEndTolerance) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string config = std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-mapping.xml";
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {"--config", config, REPLAY_SAMPLE_DIR, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    expectWellFormed(dir.path("out/trajectory.tum"));
    const std::string result = trajectoryError(dir, REPLAY_SAMPLE_DIR, dir.path("out/trajectory.tum"));
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.05) << result;
    EXPECT_LT(valueAfter(result, "rotation RMSE: "), 1.0) << result;
    const std::string log = VkTest::TempDir::read(dir.path("out/library.log"));
    EXPECT_NE(std::string::npos, log.find(": AR DEBUG: Configuration: *SFConfig.SliceMapping.enabled (False) = True"))
        << log.substr(0, 400);
    // The bridge set up its mapper, and nothing went wrong in either.
    EXPECT_NE(std::string::npos, run.err.find("AR WARNING: !!! Mapper stereo mode is disabled")) << run.err;
    EXPECT_EQ(std::string::npos, log.find("AR_ASSERT")) << run.err;
    EXPECT_EQ(std::string::npos, log.find("Mapper initialization failed")) << run.err;
}

const char* const kSliceMapNote =
    "replay: configuration tracker-slicemap.xml: the slice-map tracker, mapping with the loop closer and relocating; "
    "the library estimates the IMU biases, the time offset and the camera rotation (from T_BS)\n";

// The slice-map tracker with its mapping side (mapper, loop closer, relocator)
// on the sample: the tolerance of the default tracker's sample replay.
TEST(ReplaySample, TheSampleReplaysWithTheSliceMapTrackerWithinTheEndToEndTolerance) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {"--tracker", "slice-map", REPLAY_SAMPLE_DIR, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(0u, run.err.find(kSliceMapNote)) << run.err;
    expectWellFormed(dir.path("out/trajectory.tum"));
    const std::string result = trajectoryError(dir, REPLAY_SAMPLE_DIR, dir.path("out/trajectory.tum"));
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.05) << result;
    EXPECT_LT(valueAfter(result, "rotation RMSE: "), 1.0) << result;
    const std::string log = VkTest::TempDir::read(dir.path("out/library.log"));
    EXPECT_NE(std::string::npos, log.find(": AR DEBUG: Configuration: *Tracker3_5.enabled (False) = True"))
        << log.substr(0, 400);
    // The relocator is on; its thread's own start line may come after a short
    // replay has ended on a loaded host, so it is not looked for.
    EXPECT_NE(std::string::npos, log.find(": AR DEBUG: Configuration: *SFConfig.Relocator.enabled (False) = True"))
        << log.substr(0, 400);
    EXPECT_EQ(std::string::npos, log.find("AR_ASSERT")) << run.err;
    EXPECT_EQ(std::string::npos, log.find("initialization failed")) << run.err;
}

// seqgen's closed loop (20 s; 240 x 180 frames, the smallest on which the
// tracking does not vary from run to run) through the slice-map tracker: the
// trajectory within 10 cm and 2 degrees, the map's keyframes tested by the
// loop closer, the last of them (back at the start) with every other keyframe
// sharing its points: a loop report (status 6) without a gap to close.
TEST(ReplaySample, ASeqgenLoopReplaysWithTheSliceMapTrackerAndTheLoopCloserSeesTheReturn) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string sequence = dir.path("loop");
    const std::string make = ReplayTest::quoted(REPLAY_SEQGEN_PROGRAM) + " " + ReplayTest::quoted(sequence) +
                             " --seed 7 --loop --size 240x180 --supersampling 1 >" +
                             ReplayTest::quoted(dir.path("seqgen.txt"));
    ASSERT_EQ(0, std::system(make.c_str()));
    // The shipped configuration, its log at INFO for the loop closer's lines.
    std::string config = VkTest::TempDir::read(std::string(REPLAY_CONFIG_DIR) + "/tracker-slicemap.xml");
    const size_t level = config.find("<Logging level=\"2\"/>");
    ASSERT_NE(std::string::npos, level);
    config.replace(level, std::strlen("<Logging level=\"2\"/>"), "<Logging level=\"4\"/>");
    ASSERT_TRUE(ReplayTest::writeFile(dir.path("slicemap.xml"), config));
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {"--config", dir.path("slicemap.xml"), sequence, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    expectWellFormed(dir.path("out/trajectory.tum"));
    const std::vector<std::string> poses = ReplayTest::readLines(dir.path("out/trajectory.tum"));
    EXPECT_EQ(400u, poses.size());
    const std::string result = trajectoryError(dir, sequence, dir.path("out/trajectory.tum"));
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.10) << result;
    EXPECT_LT(valueAfter(result, "rotation RMSE: "), 2.0) << result;
    const std::string log = VkTest::TempDir::read(dir.path("out/library.log"));
    const std::string tested = "LoopCloser::executeReadOut(): Selecting keyframe ";
    const size_t last = log.rfind(tested);
    ASSERT_NE(std::string::npos, last) << log.substr(0, 400);
    const std::string line = log.substr(last, log.find('\n', last) - last);
    EXPECT_NE(std::string::npos, line.find(", allowing 0 kfs)")) << line;
    EXPECT_GE(std::stoi(line.substr(tested.size())), 10) << line;
    EXPECT_EQ(std::string::npos, log.find("AR_ASSERT"));
}

// A recording as users bring it: EuRoC's keys only, biases that walk and a
// camera 5 ms behind the IMU. Small frames rendered plainly keep the sequence
// quick to make.
TEST(ReplaySample, ASeqgenRecordingWithUnknownBiasesAndATimeOffsetReplaysWithoutEdits) {
    VkTest::TempDir dir;
    const std::string sequence = dir.path("seq");
    const std::string make = ReplayTest::quoted(REPLAY_SEQGEN_PROGRAM) + " " + ReplayTest::quoted(sequence) +
                             " --seed 7 --rest-seconds 1 --motion-seconds 5 --size 320x240 --supersampling 1"
                             " --time-offset-ms 5 >" + ReplayTest::quoted(dir.path("seqgen.txt"));
    ASSERT_EQ(0, std::system(make.c_str()));
    const std::string imu = VkTest::TempDir::read(sequence + "/mav0/imu0/sensor.yaml");
    EXPECT_EQ(std::string::npos, imu.find("_bias")) << imu;
    EXPECT_NE(std::string::npos, imu.find("accelerometer_random_walk: 0.003")) << imu;

    const ReplayTest::Result run = ReplayTest::runReplay(dir, {sequence, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(0u, run.err.find(kAutocalNote)) << run.err;
    expectWellFormed(dir.path("out/trajectory.tum"));
    const std::string result = trajectoryError(dir, sequence, dir.path("out/trajectory.tum"));
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.03) << result;
    EXPECT_LT(valueAfter(result, "rotation RMSE: "), 0.5) << result;
    // The offset the library estimated, within 1 ms of the truth.
    EXPECT_NEAR(5.0, valueAfter(run.out, "time offset  "), 1.0) << run.out;
}

#endif
