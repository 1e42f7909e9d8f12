// The production library on recordings as users bring them (built unless
// VK_REPLAY_SAMPLE_TEST is turned off): the shipped sample, seqgen sequences
// with EuRoC's keys only, walking biases and a 5 ms camera-IMU offset at 200
// and 800 Hz, and one through a fisheye lens.
#include "ReplayTestSupport.h"

#include "AR/Common/ConfigNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifdef REPLAY_SAMPLE_TEST

namespace {

double valueAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    EXPECT_NE(std::string::npos, at) << label << " in " << text;
    return at == std::string::npos ? 1e9 : std::stod(text.substr(at + label.size()));
}

// The library's warning and error lines on stderr. A normal run has none but
// those that say this host missed the device's real-time budget: a frame
// update above 30 ms, a map vote above its limit.
std::vector<std::string> warningsAndErrors(const std::string& err) {
    std::vector<std::string> found;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("AR ERROR") == std::string::npos && line.find("AR WARNING") == std::string::npos) continue;
        if (line.find("AR WARNING: time update total too long : ") != std::string::npos ||
            line.find("AR WARNING: MapManager::checkIfMapCopyNeedsUpdate(): Voting took ") != std::string::npos)
            continue;
        found.push_back(line);
    }
    return found;
}

// A figure of the replay's IMU noise line ("replay: IMU noise: varGyroNoise 5.78e-06 (...").
double noiseFigure(const std::string& err, const std::string& key) {
    const size_t line = err.find("replay: IMU noise:");
    EXPECT_NE(std::string::npos, line) << err;
    return line == std::string::npos ? 0.0 : valueAfter(err.substr(line), " " + key + " ");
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

// Rewrites a recording's IMU rows in place: edit gets each row's time stamp and
// its six readings (gyroscope, then accelerometer). Returns the rows, or -1
// when a row does not have its seven fields or the file cannot be written.
int editImu(const std::string& sequence, const std::function<void(int64_t, double*)>& edit) {
    const std::string csv = sequence + "/mav0/imu0/data.csv";
    std::istringstream in(VkTest::TempDir::read(csv));
    std::ostringstream edited;
    edited.precision(9);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            edited << line << "\n";
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream row(line);
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        if (fields.size() != 7u) return -1;
        double reading[6];
        for (int k = 0; k < 6; ++k) reading[k] = std::stod(fields[size_t(k) + 1]);
        edit(std::stoll(fields[0]), reading);
        edited << fields[0];
        for (double value : reading) edited << ',' << value;
        edited << "\n";
        ++rows;
    }
    return ReplayTest::writeFile(csv, edited.str()) ? rows : -1;
}

}  // namespace

// The sample carries EuRoC's keys only: the replay picks the configuration that
// estimates the biases and says so; its console holds no debug line and no
// blank line, its log file the library's whole log.
TEST(ReplaySample, TheSampleReplaysIntoAWellFormedTrajectoryWithinTheEndToEndToleranceOnAQuietConsole) {
    VkTest::TempDir dir;
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {REPLAY_SAMPLE_DIR, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    expectWellFormed(dir.path("out/trajectory.tum"));
    const std::string result = ReplayTest::trajectoryError(dir, REPLAY_SAMPLE_DIR, dir.path("out/trajectory.tum"));
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.05) << result;
    EXPECT_LT(valueAfter(result, "rotation RMSE: "), 1.0) << result;

    EXPECT_EQ(0u, run.err.find(kAutocalNote)) << run.err;
    EXPECT_EQ(std::vector<std::string>(), warningsAndErrors(run.err));
    // No file that nothing writes into: the mapper's dumps stay unmade.
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/LoopDetect.npy")));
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
    const std::string result = ReplayTest::trajectoryError(dir, REPLAY_SAMPLE_DIR, dir.path("out/trajectory.tum"));
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.05) << result;
    EXPECT_LT(valueAfter(result, "rotation RMSE: "), 1.0) << result;
    const std::string log = VkTest::TempDir::read(dir.path("out/library.log"));
    EXPECT_NE(std::string::npos, log.find(": AR DEBUG: Configuration: *SFConfig.SliceMapping.enabled (False) = True"))
        << log.substr(0, 400);
    // The bridge read its mapper's configuration, and nothing went wrong in either.
    EXPECT_NE(std::string::npos, log.find(": AR DEBUG: Configuration:  Vesko.SLAM.Mapper.enabled (True) = True"))
        << log.substr(0, 400);
    // The map's points reach the filter with the pixel variance the file gives
    // (a misspelt key would leave the default, with which mapping made the
    // trajectory worse), a thousand times the filter's own at least.
    AR::Common::ConfigNode node;
    ASSERT_TRUE(node.setFromXMLString(VkTest::TempDir::read(config).c_str()));
    float shipped = 0.0f;
    ASSERT_EQ(AR::Common::ParseResult::Parsed,
              node.ifExistsGetDescendentAttribute("SFConfig.SliceMapping.fixedPixelErrorVar", shipped));
    const double mapVar = valueAfter(log, "Configuration: *SFConfig.SliceMapping.fixedPixelErrorVar (400.000000) = ");
    const double pixelVar = valueAfter(log, "Configuration:  SFConfig.Measurementnoise.varPixelNoise (1.500000) = ");
    EXPECT_DOUBLE_EQ(double(shipped), mapVar);
    EXPECT_GE(mapVar, 1000.0 * pixelVar);
    // The map's keyframes keep the filter's poses: the mapper read its local
    // adjustment off (a misspelt element would leave it on, and the map's
    // keyframes 9 to 31 mm off by the end of a lap).
    EXPECT_NE(std::string::npos,
              log.find("Configuration: *Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.enabled "
                       "(True) = False"))
        << log.substr(0, 400);
    EXPECT_EQ(std::vector<std::string>(), warningsAndErrors(run.err));
    EXPECT_EQ(std::string::npos, log.find("AR_ASSERT")) << run.err;
    EXPECT_EQ(std::string::npos, log.find("Mapper initialization failed")) << run.err;
}

const char* const kSliceMapNote =
    "replay: configuration tracker-slicemap.xml: the slice-map tracker, mapping with the loop closer; it does not "
    "relocalise: once it has lost the map it maps on from the pose it has drifted to; the library estimates the IMU "
    "biases and the camera rotation (from T_BS), and keeps the time offset configured\n";

// The slice-map tracker with its mapping side (mapper, loop closer, relocator)
// on the sample: the tolerance of the default tracker's sample replay.
TEST(ReplaySample, TheSampleReplaysWithTheSliceMapTrackerWithinTheEndToEndTolerance) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {"--tracker", "slice-map", REPLAY_SAMPLE_DIR, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(0u, run.err.find(kSliceMapNote)) << run.err;
    EXPECT_EQ(std::vector<std::string>(), warningsAndErrors(run.err));
    // This tracker keeps the configured offset, and the summary says so.
    EXPECT_NE(std::string::npos, run.out.find("time offset  0.000 ms, configured (")) << run.out;
    expectWellFormed(dir.path("out/trajectory.tum"));
    const std::string result = ReplayTest::trajectoryError(dir, REPLAY_SAMPLE_DIR, dir.path("out/trajectory.tum"));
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
// loop closer to the end of the walk, the last of them sharing its points with
// most of the map (all of it once the return's keyframe is made; on a loaded
// host the walk can end before the mapper makes or tests that one): the
// tracker is still on the map's own points, with no gap to close.
TEST(ReplaySample, ASeqgenLoopReplaysWithTheSliceMapTrackerAndTheLoopCloserSeesTheReturn) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string sequence = dir.path("loop");
    ReplayTest::makeSequence(dir, sequence, "--seed 7 --loop --size 240x180 --supersampling 1");
    // The shipped configuration, its log at INFO for the loop closer's lines.
    const std::string config = ReplayTest::shippedAtInfo("tracker-slicemap.xml");
    ASSERT_FALSE(config.empty());
    ASSERT_TRUE(ReplayTest::writeFile(dir.path("slicemap.xml"), config));
    const ReplayTest::Result run =
        ReplayTest::runReplay(dir, {"--config", dir.path("slicemap.xml"), sequence, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    expectWellFormed(dir.path("out/trajectory.tum"));
    // A pose for every frame from the first on which the mapper has its map (a
    // frame or two after the start) to the end: the map is never lost.
    const std::vector<std::string> status = ReplayTest::readLines(dir.path("out/status.csv"));
    ASSERT_EQ(400u, status.size());
    size_t firstPose = 0;
    for (size_t i = 1; i < status.size(); ++i) {
        const double quality = std::stod(status[i].substr(status[i].find(',', status[i].find(',') + 1) + 1));
        if (firstPose == 0 && quality > 0.0) firstPose = i;
        if (firstPose != 0) {
            EXPECT_GT(quality, 0.0) << status[i];
        }
    }
    EXPECT_GE(firstPose, 1u);
    EXPECT_LE(firstPose, 5u);
    const std::vector<std::string> poses = ReplayTest::readLines(dir.path("out/trajectory.tum"));
    EXPECT_EQ(401u - firstPose, poses.size());
    const std::string result = ReplayTest::trajectoryError(dir, sequence, dir.path("out/trajectory.tum"));
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.10) << result;
    EXPECT_LT(valueAfter(result, "rotation RMSE: "), 2.0) << result;
    const std::string log = VkTest::TempDir::read(dir.path("out/library.log"));
    const std::string tested = "LoopCloser::executeReadOut(): Selecting keyframe ";
    const size_t last = log.rfind(tested);
    ASSERT_NE(std::string::npos, last) << log.substr(0, 400);
    const std::string line = log.substr(last, log.find('\n', last) - last);
    EXPECT_GE(std::stoi(line.substr(tested.size())), 10) << line;
    const size_t ignoring = line.find("(ignoring ");
    const size_t allowing = line.find(", allowing ");
    ASSERT_TRUE(ignoring != std::string::npos && allowing != std::string::npos) << line;
    const int shared = std::stoi(line.substr(ignoring + std::strlen("(ignoring ")));
    const int apart = std::stoi(line.substr(allowing + std::strlen(", allowing ")));
    EXPECT_LT(3 * apart, shared + apart) << line;
    EXPECT_EQ(std::string::npos, log.find("AR_ASSERT"));
}

// A recording as users bring it: EuRoC's keys only, biases that walk and a
// camera 5 ms behind the IMU, at 200 Hz and (the same motion, frames and noise
// densities) at 800 Hz. The poses are the body's at IMU time, compared with the
// truth there; the noise is the recording's, weighed alike at both rates
// (variances density^2 x 200 Hz, the weight per second of the shipped
// configurations). Small frames rendered plainly keep the sequences quick to
// make.
TEST(ReplaySample, ASeqgenRecordingWithUnknownBiasesAndATimeOffsetReplaysInTheImuClock) {
    VkTest::TempDir dir;
    struct Run {
        int rate;
        std::string err;
    };
    Run runs[] = {{200, ""}, {800, ""}};
    for (Run& r : runs) {
        const std::string sequence = dir.path("seq" + std::to_string(r.rate));
        ReplayTest::makeSequence(dir, sequence,
                                 "--seed 7 --rest-seconds 1 --motion-seconds 5 --size 320x240 --supersampling 1 "
                                 "--time-offset-ms 5 --imu-rate " +
                                     std::to_string(r.rate));
        const std::string imu = VkTest::TempDir::read(sequence + "/mav0/imu0/sensor.yaml");
        EXPECT_EQ(std::string::npos, imu.find("_bias")) << imu;
        EXPECT_NE(std::string::npos, imu.find("accelerometer_random_walk: 0.003")) << imu;

        const std::string out = dir.path("out" + std::to_string(r.rate));
        const ReplayTest::Result run = ReplayTest::runReplay(dir, {sequence, out});
        ASSERT_EQ(0, run.exitCode) << run.err;
        r.err = run.err;
        EXPECT_EQ(0u, run.err.find(kAutocalNote)) << run.err;
        EXPECT_EQ(std::vector<std::string>(), warningsAndErrors(run.err)) << r.rate;
        expectWellFormed(out + "/trajectory.tum");
        const std::string result = ReplayTest::trajectoryError(dir, sequence, out + "/trajectory.tum");
        EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.03) << r.rate << "\n" << result;
        EXPECT_LT(valueAfter(result, "rotation RMSE: "), 0.3) << r.rate << "\n" << result;
        const double offsetMs = valueAfter(run.out, "time offset  ");
        if (r.rate == 200) {
            // The offset the library estimated, within 1 ms of the truth.
            EXPECT_NEAR(5.0, offsetMs, 1.0) << run.out;
        }
        // The first pose within 0.1 s of the first frame, in the IMU's clock.
        const std::vector<std::string> poses = ReplayTest::readLines(out + "/trajectory.tum");
        const std::vector<std::string> frames = ReplayTest::readLines(sequence + "/mav0/cam0/data.csv");
        ASSERT_GE(frames.size(), 2u);
        const double firstFrame = std::stod(frames[1]) * 1e-9;
        EXPECT_LE(std::stod(poses[1]) - offsetMs * 1e-3 - firstFrame, 0.1 + 1e-6) << poses[1];
    }
    // The variances do not follow the rate: density^2 x 200 Hz at both; the walks are the recording's.
    for (const Run& r : runs) {
        EXPECT_NEAR(1.7e-4 * 1.7e-4 * 200.0, noiseFigure(r.err, "varGyroNoise"), 1e-12) << r.rate;
        EXPECT_NEAR(2.0e-3 * 2.0e-3 * 200.0, noiseFigure(r.err, "varAccelNoise"), 1e-10) << r.rate;
        EXPECT_NEAR(1.9393e-05, noiseFigure(r.err, "stdWBias"), 1e-12) << r.rate;
        EXPECT_NEAR(0.003, noiseFigure(r.err, "stdABias"), 1e-12) << r.rate;
    }
}

// Through a fisheye lens (seqgen's equidistant one, 133 degrees across): both
// trackers run on a quiet console. Map points the mapper keeps in the image's
// corners, beyond the lens model's usable field, are left out as the camera
// refuses them, not reported as errors.
TEST(ReplaySample, AFisheyeRecordingReplaysWithBothTrackersWithoutAWarning) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string sequence = dir.path("fisheye");
    ReplayTest::makeSequence(dir, sequence,
                             "--seed 11 --rest-seconds 1 --motion-seconds 5 --size 320x240 --supersampling 1 --fisheye");
    EXPECT_NE(std::string::npos,
              VkTest::TempDir::read(sequence + "/mav0/cam0/sensor.yaml").find("distortion_model: equidistant"));
    for (const char* tracker : {"default", "slice-map"}) {
        const std::string out = dir.path(std::string("out-") + tracker);
        const ReplayTest::Result run = ReplayTest::runReplay(dir, {"--tracker", tracker, sequence, out});
        ASSERT_EQ(0, run.exitCode) << tracker << "\n" << run.err;
        EXPECT_EQ(std::vector<std::string>(), warningsAndErrors(run.err)) << tracker;
        expectWellFormed(out + "/trajectory.tum");
        const std::string result = ReplayTest::trajectoryError(dir, sequence, out + "/trajectory.tum");
        EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.03) << tracker << "\n" << result;
        EXPECT_LT(valueAfter(result, "rotation RMSE: "), 0.5) << tracker << "\n" << result;
    }
}

// The loop's far end turns the rig slowly (about 2.5 degrees a second), which
// moves the fisheye's image by a quarter of a pixel a frame: the stationary
// test called such a frame still and its update at rest took the turn for the
// gyroscope's bias, 16 mm ATE on this walk; the gyroscope now says it moves.
TEST(ReplaySample, AFisheyeLoopKeepsItsGyroscopeBiasThroughASlowTurn) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string sequence = dir.path("loop");
    ReplayTest::makeSequence(dir, sequence, "--seed 57 --loop --size 320x240 --supersampling 1 --fisheye");
    const std::string out = dir.path("out");
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {sequence, out});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::string result = ReplayTest::trajectoryError(dir, sequence, out + "/trajectory.tum");
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.01) << result;
}

// A gyroscope whose sensitivity is 5 % low (a MEMS unit's tolerance is a few
// per cent): the shipped configuration lets the filter learn the scale from
// 1 with an uncertainty of 1 % (7.6 mm ATE on this loop). With the built-in
// 0.3 % it was not learnt and the pose drifted with every turn: 15.8 mm,
// against 4.7 mm with the true scale (on a 60-s circuit 49 mm, and 100 mm with
// 487 poses at quality 1 over 10 cm off through the mapping configuration).
TEST(ReplaySample, AGyroscopeFivePercentLowIsLearntByTheShippedConfiguration) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string sequence = dir.path("loop");
    ReplayTest::makeSequence(dir, sequence, "--seed 7 --loop --size 320x240 --supersampling 1");
    const int rows = editImu(sequence, [](int64_t, double* reading) {
        for (int k = 0; k < 3; ++k) reading[k] *= 0.95;
    });
    ASSERT_GT(rows, 1000);
    const std::string out = dir.path("out");
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {sequence, out});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::string result = ReplayTest::trajectoryError(dir, sequence, out + "/trajectory.tum");
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.011) << result;
}

// A gyroscope biased by 3 degrees a second (0.054 rad/s; an uncalibrated MEMS
// unit's is off by degrees a second), on a walk whose images at rest repeat
// pixel for pixel: each shipped configuration that estimates the biases starts
// the bias with an uncertainty of 0.03 rad/s. With the library's 0.003 the
// still images looked like a stuck camera while the unlearnt bias seemed to
// turn the device, dark images stood in for the rest, and the pose ran off at
// full quality: ATE 174 mm (default), 162 mm (mapping), 679 mm (one camera).
TEST(ReplaySample, AGyroscopeBiasOfDegreesASecondIsLearntByTheShippedConfigurations) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string sequence = dir.path("loop");
    ReplayTest::makeSequence(dir, sequence,
                             "--seed 5 --loop --motion-seconds 10 --size 640x480 --supersampling 1 "
                             "--gyroscope-bias 0.04,-0.03,0.02");
    const std::string mapping = std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-mapping.xml";
    const std::vector<std::vector<std::string>> roads = {{}, {"--config", mapping}, {"--mono"}};
    for (const std::vector<std::string>& road : roads) {
        const std::string name = road.empty() ? "default" : road[0];
        const std::string out = dir.path("out" + name);
        std::vector<std::string> args = road;
        args.push_back(sequence);
        args.push_back(out);
        const ReplayTest::Result run = ReplayTest::runReplay(dir, args);
        ASSERT_EQ(0, run.exitCode) << name << "\n" << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("repeats its last image")) << name << "\n" << run.err;
        const std::string result = ReplayTest::trajectoryError(dir, sequence, out + "/trajectory.tum");
        EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.02) << name << "\n" << result;
        EXPECT_LT(valueAfter(result, "rotation RMSE: "), 0.5) << name << "\n" << result;
    }
}

// An IMU mounted with its y axis upright (a phone's in portrait, a board stood
// on its edge): the filter's frame is its start's axes, and the output's
// gravity alignment took its heading from gravity's x and z components, which
// there hold only noise, so every road's poses turned about the vertical at
// full quality (ATE 275 mm default, 378 mm mapping, 316 mm one camera on this
// loop; 3.7, 3.0 and 85 mm with the IMU level). The filter now starts such a
// frame turned to put gravity along -z.
TEST(ReplaySample, AnImuMountedWithItsYAxisUprightIsTrackedOnEveryRoad) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string sequence = dir.path("loop");
    ReplayTest::makeSequence(dir, sequence, "--seed 7 --loop --size 320x240 --supersampling 1 --imu-mount 90,0,0");
    const std::string mapping = std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-mapping.xml";
    struct Road {
        std::vector<std::string> args;
        double ate;
    };
    const Road roads[] = {{{}, 0.01}, {{"--config", mapping}, 0.01}, {{"--mono"}, 0.15}};
    for (const Road& road : roads) {
        const std::string name = road.args.empty() ? "default" : road.args[0];
        const std::string out = dir.path("out" + name);
        std::vector<std::string> args = road.args;
        args.push_back(sequence);
        args.push_back(out);
        const ReplayTest::Result run = ReplayTest::runReplay(dir, args);
        ASSERT_EQ(0, run.exitCode) << name << "\n" << run.err;
        const std::string result = ReplayTest::trajectoryError(dir, sequence, out + "/trajectory.tum");
        EXPECT_LT(valueAfter(result, "ATE RMSE: "), road.ate) << name << "\n" << result;
        EXPECT_LT(valueAfter(result, "rotation RMSE: "), 0.5) << name << "\n" << result;
    }
}

// An accelerometer that glitches (a few samples far off, as a bus error or a
// knock gives): four samples 50 m/s^2 high every 5 s of the walk. The shipped
// configuration raises the accelerometer's noise after a jump of 20 m/s^2
// between two samples, and the images carry the motion through each glitch.
// At the library's 1000 the jump never trips and the filter takes each glitch
// for a push that lasts: 69 mm on this circuit, up to 17 cm off (15 mm shipped).
TEST(ReplaySample, AnAccelerometerThatGlitchesIsTrackedThroughByTheShippedConfiguration) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    const std::string sequence = dir.path("walk");
    ReplayTest::makeSequence(dir, sequence, "--seed 52 --circuit --size 320x240 --supersampling 1 --motion-seconds 24");
    const int64_t second = 1000000000;
    int64_t first = -1, next = 3 * second;
    int left = 0, glitches = 0;
    const int rows = editImu(sequence, [&](int64_t t, double* reading) {
        if (first < 0) first = t;
        if (t - first >= next) {
            left = 4;
            next += 5 * second;
            ++glitches;
        }
        if (left > 0) {
            reading[3] += 50.0;
            --left;
        }
    });
    ASSERT_GT(rows, 1000);
    ASSERT_EQ(5, glitches);
    const std::string shipped = std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo-autocal.xml";
    const std::string library = ReplayTest::shippedWith("tracker-stereo-autocal.xml", "accelBandwidthJump=\"20\"",
                                                        "accelBandwidthJump=\"1000\"");
    ASSERT_FALSE(library.empty());
    ASSERT_TRUE(ReplayTest::writeFile(dir.path("library.xml"), library));
    for (const bool jumpAt20 : {true, false}) {
        const std::string out = dir.path(jumpAt20 ? "shipped" : "library");
        const ReplayTest::Result run =
            ReplayTest::runReplay(dir, {"--config", jumpAt20 ? shipped : dir.path("library.xml"), sequence, out});
        ASSERT_EQ(0, run.exitCode) << run.err;
        // Each glitch trips the check twice, where it starts and where it ends.
        size_t trips = 0;
        for (size_t p = run.err.find("Exceeded accel bandwidth"); p != std::string::npos;
             p = run.err.find("Exceeded accel bandwidth", p + 1))
            ++trips;
        const std::string result = ReplayTest::trajectoryError(dir, sequence, out + "/trajectory.tum");
        if (jumpAt20) {
            EXPECT_EQ(size_t(2 * glitches), trips) << run.err;
            EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.025) << result;
            EXPECT_LT(valueAfter(result, "ATE max: "), 0.1) << result;
        } else {
            EXPECT_EQ(0u, trips) << run.err;
            EXPECT_GT(valueAfter(result, "ATE RMSE: "), 0.04) << result;
        }
    }
}

#endif
