#include "ReplayTestSupport.h"

#include "AR/Common/ConfigNode.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

using namespace ReplayTest;

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
}

std::string shipped(const char* name) { return VkTest::TempDir::read(std::string(REPLAY_CONFIG_DIR) + "/" + name); }

// Every attribute of an XML text as "element.path@name=value", in order.
void flatten(const TiXmlElement* element, const std::string& prefix, std::vector<std::string>& out) {
    const std::string path = prefix + element->Value();
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        out.push_back(path + "@" + a->Name() + "=" + a->Value());
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        flatten(child, path + ".", out);
}

std::vector<std::string> attributes(const std::string& xml) {
    TiXmlDocument document;
    document.Parse(xml.c_str());
    std::vector<std::string> out;
    if (!document.Error() && document.RootElement()) flatten(document.RootElement(), "", out);
    return out;
}

// The IMU noise of the test sequence's sensor.yaml: rate_hz 200, densities
// 1.7e-4 and 2.0e-3, no random walks.
const double kVarGyro = 1.7e-4 * 1.7e-4 * 200.0;
const double kVarAccel = 2.0e-3 * 2.0e-3 * 200.0;

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", v);
    return text;
}

// A shipped configuration's attributes with the sequence's per-sample variances.
std::vector<std::string> withSequenceNoise(const std::string& xml) {
    std::vector<std::string> out = attributes(xml);
    EXPECT_FALSE(out.empty());
    const std::string noise = "VIO.SFConfig.Processnoise@";
    for (std::string& a : out) {
        const std::pair<const char*, double> keys[] = {{"varGyroNoise=", kVarGyro}, {"varAccelNoise=", kVarAccel}};
        for (const auto& k : keys) {
            if (a.compare(0, noise.size() + std::strlen(k.first), noise + k.first) != 0) continue;
            const std::string v = number(k.second);
            a = noise + k.first + v + " " + v + " " + v;
        }
    }
    return out;
}

}  // namespace

TEST(ReplayFeeding, InitPairsFramesAndDeinitReachTheModuleByMethodNumberInTimeOrder) {
    // The frames lie between IMU rows; each goes in once the rows up to its time
    // plus the latency are in, so the prediction has a sample after the frame.
    for (int latencyMs : {5, 10, 23}) {
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder",
                                        "--latency-ms", std::to_string(latencyMs)});
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::vector<std::string> recording = readLines(dir.path("out/recording.txt"));
        // A debug call after each of the two frames with a pose (0 and 3).
        ASSERT_EQ(size_t(1 + kImuRows + kFrames + 2 + 1), recording.size());
        EXPECT_EQ("init", words(recording.front())[0]);
        EXPECT_EQ("deinit", recording.back());
        int imu = 0, frames = 0;
        for (size_t n = 1; n + 1 < recording.size(); ++n) {
            const std::vector<std::string> w = words(recording[n]);
            if (w[0] == "imu") {
                // A gyroscope then an accelerometer sample of one row; the covariances are left to the tracker.
                ASSERT_EQ(13u, w.size());
                EXPECT_EQ("2", w[1]);
                EXPECT_EQ(std::to_string(imuTime(imu)), w[2]);
                EXPECT_EQ("1", w[3]);
                EXPECT_EQ(std::to_string(imuTime(imu)), w[4]);
                EXPECT_EQ("0", w[5]);
                EXPECT_FLOAT_EQ(gyroX(imu), std::stof(w[6]));
                EXPECT_FLOAT_EQ(0.003f, std::stof(w[8]));
                EXPECT_FLOAT_EQ(accelX(imu), std::stof(w[9]));
                EXPECT_FLOAT_EQ(9.81f, std::stof(w[11]));
                EXPECT_EQ("0", w[12]);
                ++imu;
            } else {
                ASSERT_EQ("frame", w[0]);
                int expected = 0;
                while (expected < kImuRows && imuTime(expected) <= frameTime(frames) + latencyMs * kMs) ++expected;
                EXPECT_EQ(expected, imu) << "frame " << frames << " latency " << latencyMs;
                EXPECT_GT(imuTime(imu - 1), frameTime(frames));
                // Two images, each with its own time stamp and an explicit stride.
                ASSERT_EQ(17u, w.size()) << recording[n];
                EXPECT_EQ("2", w[1]);
                EXPECT_EQ(std::to_string(frameTime(frames)), w[2]);
                for (int c = 0; c < 2; ++c) {
                    const size_t b = 3 + 7 * size_t(c);
                    EXPECT_EQ("|", w[b]);
                    EXPECT_EQ("8", w[b + 1]);
                    EXPECT_EQ("6", w[b + 2]);
                    EXPECT_EQ(std::to_string(frameTime(frames)), w[b + 3]);
                    EXPECT_EQ("48", w[b + 4]);
                    EXPECT_EQ("8", w[b + 5]);
                    EXPECT_EQ(std::to_string(10 * frames + c + 1), w[b + 6]);
                }
                // After each frame with a pose its time offset is read from the
                // pose states.
                if (frames == 0 || frames == 3) {
                    ASSERT_LT(n + 1, recording.size());
                    EXPECT_EQ("debug 2 512", recording[++n]);
                }
                ++frames;
            }
        }
        EXPECT_EQ(kImuRows, imu);
        EXPECT_EQ(kFrames, frames);
    }
}

TEST(ReplayFeeding, InitCarriesTheTrackerConfigurationAndTheDeviceConfiguration) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::string tracker = VkTest::TempDir::read(dir.path("out/recorded-tracker.xml"));
    const std::string device = VkTest::TempDir::read(dir.path("out/recorded-device.xml"));
    EXPECT_EQ(withSequenceNoise(shipped("tracker-stereo.xml")), attributes(tracker));
    EXPECT_NE(std::string::npos, run.err.find("replay: IMU noise: varGyroNoise " + number(kVarGyro) +
                                              " (imu0/sensor.yaml: gyroscope_noise_density^2 x 200 Hz), "
                                              "varAccelNoise " + number(kVarAccel) +
                                              " (imu0/sensor.yaml: accelerometer_noise_density^2 x 200 Hz), "
                                              "stdWBias 1.9393e-05 (tracker-stereo.xml), stdABias 0.003 "
                                              "(tracker-stereo.xml)\n"))
        << run.err;
    // The lengths include the terminating NUL.
    EXPECT_EQ("init " + std::to_string(tracker.size() + 1) + " " + std::to_string(device.size() + 1),
              readLines(dir.path("out/recording.txt")).front());
    AR::Common::ConfigNode node;
    ASSERT_TRUE(node.setFromXMLString(device.c_str())) << device;
    EXPECT_EQ("sequential", std::string(node.getDescendentAttribute("Image.format").c_str()));
    AR::Math::Vector<float, 3> v;
    ASSERT_EQ(AR::Common::ParseResult::Parsed, node.ifExistsGetDescendentAttribute("SFConfig.Stateinit.aBias", v));
    EXPECT_FLOAT_EQ(0.04f, v.getItem(0));
    EXPECT_FLOAT_EQ(-0.05f, v.getItem(1));
    EXPECT_FLOAT_EQ(0.06f, v.getItem(2));
    ASSERT_EQ(AR::Common::ParseResult::Parsed, node.ifExistsGetDescendentAttribute("SFConfig.Stateinit.wBias", v));
    EXPECT_FLOAT_EQ(-0.002f, v.getItem(1));
    ASSERT_EQ(AR::Common::ParseResult::Parsed, node.ifExistsGetDescendentAttribute("SFConfig.Stateinit.tbc", v));
    EXPECT_FLOAT_EQ(0.05f, v.getItem(0));
    EXPECT_FLOAT_EQ(0.0f, v.getItem(1));
    EXPECT_FLOAT_EQ(0.02f, v.getItem(2));
    int cameras = 0;
    for (const auto& child : node.getChildren()) cameras += child->getName() == "Camera";
    EXPECT_EQ(2, cameras);
}

TEST(ReplayFeeding, MonoFeedsCameraZeroWithTheMonoConfiguration) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder", "--mono"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(withSequenceNoise(shipped("tracker-mono.xml")),
              attributes(VkTest::TempDir::read(dir.path("out/recorded-tracker.xml"))));
    int frames = 0;
    for (const std::string& line : readLines(dir.path("out/recording.txt"))) {
        const std::vector<std::string> w = words(line);
        if (w[0] != "frame") continue;
        ASSERT_EQ(10u, w.size()) << line;
        EXPECT_EQ("1", w[1]);
        EXPECT_EQ(std::to_string(10 * frames + 1), w[9]);
        ++frames;
    }
    EXPECT_EQ(kFrames, frames);
    const std::string device = VkTest::TempDir::read(dir.path("out/recorded-device.xml"));
    EXPECT_NE(std::string::npos, device.find("<Camera id=\"0\""));
    EXPECT_EQ(std::string::npos, device.find("<Camera id=\"1\""));
    EXPECT_NE(std::string::npos, run.out.find("4 frames (mono), 40 IMU pairs"));
}

TEST(ReplayFeeding, ARecordingWithoutCam1IsFedAsOneCamera) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    std::filesystem::remove_all(dir.path("seq/mav0/cam1"));
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(withSequenceNoise(shipped("tracker-mono.xml")),
              attributes(VkTest::TempDir::read(dir.path("out/recorded-tracker.xml"))));
    EXPECT_NE(std::string::npos, run.err.find("replay: the recording has no mav0/cam1: one camera, as with --mono\n"))
        << run.err;
    EXPECT_NE(std::string::npos, run.out.find("4 frames (mono), 40 IMU pairs")) << run.out;
    // A configuration given that asks for two cameras still needs the second.
    const Result stereo = runReplay(dir, {dir.path("seq"), dir.path("out2"), "--module", "replay_recorder", "--config",
                                          std::string(REPLAY_CONFIG_DIR) + "/tracker-stereo.xml"});
    EXPECT_EQ(1, stereo.exitCode);
    EXPECT_NE(std::string::npos, stereo.err.find("/mav0/cam1/sensor.yaml: missing file")) << stereo.err;
}

TEST(ReplayFeeding, TheMav0FolderItselfIsTakenForItsRecording) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    for (const char* given : {"seq/mav0", "seq/mav0/", "seq/"}) {
        SCOPED_TRACE(given);
        const Result run = runReplay(dir, {dir.path(given), dir.path("out"), "--module", "replay_recorder"});
        ASSERT_EQ(0, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.out.find("4 frames (stereo), 40 IMU pairs")) << run.out;
    }
    const Result missing = runReplay(dir, {dir.path("none"), dir.path("out"), "--module", "replay_recorder"});
    EXPECT_EQ(1, missing.exitCode);
    EXPECT_EQ("replay: " + dir.path("none") + ": no such folder\n", missing.err);
}

TEST(ReplayFeeding, AConfigurationNamedAloneIsTheShippedOneUnlessAFileHereHasItsName) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    // Run from a folder of the test's own, as a user types the name from anywhere.
    const auto replayIn = [&](const std::string& folder, const std::string& config, const std::string& out) {
        const std::string script = "cd " + quoted(folder) + " && exec " + quoted(REPLAY_PROGRAM) + " " +
                                   quoted(dir.path("seq")) + " " + quoted(out) +
                                   " --module replay_recorder --config " + quoted(config);
        return VkTest::runProgram("/bin/sh", {"-c", script}, dir);
    };
    std::filesystem::create_directories(dir.path("elsewhere"));
    const Result named = replayIn(dir.path("elsewhere"), "tracker-stereo.xml", dir.path("named"));
    ASSERT_EQ(0, named.exitCode) << named.err;
    EXPECT_EQ(withSequenceNoise(shipped("tracker-stereo.xml")),
              attributes(VkTest::TempDir::read(dir.path("named/recorded-tracker.xml"))));
    EXPECT_NE(std::string::npos,
              named.err.find("replay: configuration tracker-stereo.xml: the shipped one (no such file in this folder)\n"))
        << named.err;
    EXPECT_NE(std::string::npos, named.err.find("stdWBias 1.9393e-05 (tracker-stereo.xml)")) << named.err;

    // A file of that name where the user is is the one meant.
    const std::string own = shippedWith("tracker-stereo.xml", "<Logging level=\"2\"/>", "<Logging level=\"3\"/>");
    ASSERT_FALSE(own.empty());
    ASSERT_TRUE(writeFile(dir.path("elsewhere/tracker-stereo.xml"), own));
    const Result here = replayIn(dir.path("elsewhere"), "tracker-stereo.xml", dir.path("here"));
    ASSERT_EQ(0, here.exitCode) << here.err;
    EXPECT_EQ(withSequenceNoise(own), attributes(VkTest::TempDir::read(dir.path("here/recorded-tracker.xml"))));
    EXPECT_EQ(std::string::npos, here.err.find("the shipped one")) << here.err;

    // Neither here nor shipped, or a path: the file as given, missing.
    for (const std::string& config : {std::string("tracker-none.xml"), std::string("./tracker-slicemap.xml")}) {
        SCOPED_TRACE(config);
        const Result missing = replayIn(dir.path("elsewhere"), config, dir.path("missing"));
        EXPECT_EQ(1, missing.exitCode);
        EXPECT_EQ("replay: " + config + ": missing file\n", missing.err);
    }
}

TEST(ReplayFeeding, WritesTheTrajectoryOfSuccessfulFramesWithQualityAndTheStatusOfEveryFrame) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    // Frame 1 is not successful and frame 2 has pose quality 0: frames 0 and 3
    // remain. Each is stamped in the IMU's clock, at t + the offset the library
    // gives after it: after frame k the recorder's filter holds k + 1 ms, half
    // the 5 ms IMU interval behind the camera's offset of k + 3.5 ms. Frames 1
    // and 2, without a pose, keep frame 0's.
    const std::vector<std::string> tum = readLines(dir.path("out/trajectory.tum"));
    ASSERT_EQ(3u, tum.size());
    EXPECT_EQ("# timestamp x y z qx qy qz qw", tum[0]);
    EXPECT_EQ("1000.015500000 0 0 0 0.000000000 0.000000000 0.000000000 1.000000000", tum[1]);
    const std::vector<std::string> w = words(tum[2]);
    ASSERT_EQ(8u, w.size());
    EXPECT_EQ("1000.168500000", w[0]);
    EXPECT_EQ("3", w[1]);
    EXPECT_EQ("6", w[2]);
    EXPECT_NEAR(std::sin(0.15), std::stod(w[6]), 1e-6);
    EXPECT_NEAR(std::cos(0.15), std::stod(w[7]), 1e-6);
    const std::vector<std::string> status = readLines(dir.path("out/status.csv"));
    ASSERT_EQ(size_t(1 + kFrames), status.size());
    EXPECT_EQ("timestamp_ns,successful,pose_quality,sensor_quality,camera_quality,error_bits,call_us,segment",
              status[0]);
    const char* expected[] = {"1000015500000,1,1,0.5,0.25,0,", "1000065500000,0,1,0.5,0.25,1,",
                              "1000115500000,1,0,0.5,0.25,2,", "1000168500000,1,1,0.5,0.25,3,"};
    // Frame 2 lost the pose, frame 3 has one again without having relocalised:
    // a new segment.
    const char* segment[] = {",0", ",0", ",0", ",1"};
    for (int k = 0; k < kFrames; ++k) {
        const std::string& row = status[size_t(k + 1)];
        EXPECT_EQ(0u, row.find(expected[k])) << row;
        EXPECT_EQ(row.size() - 2, row.rfind(segment[k])) << row;
    }
    EXPECT_NE(std::string::npos,
              run.out.find("tracking lost and back 1 times: 0 relocalisations, 1 restarts (segments 0 to 1 in "
                           "status.csv)\n"));
    EXPECT_NE(std::string::npos,
              run.out.find("4 frames (stereo), 40 IMU pairs; not successful: 1 frames, 0 IMU pairs; 2 poses in "
                           "trajectory.tum"));
    EXPECT_NE(std::string::npos, run.out.find("frame calls  4 calls, median "));
    EXPECT_NE(std::string::npos, run.out.find("IMU calls    40 calls, median "));
    EXPECT_EQ(run.out.substr(run.out.find("4 frames")), VkTest::TempDir::read(dir.path("out/timings.txt")));
}

TEST(ReplayFeeding, CtrlCOrSigtermStopsTheReplayBetweenCallsWithWholeFiles) {
    // The recorder raises the signal inside its frame 2 call, as a user's
    // Ctrl-C would come (twice: as timeout(1) sends it): that frame is
    // finished, nothing is fed after it, the library is deinitialised and the
    // files end on whole lines. A third signal ends the process at once.
    struct Case {
        int signal;
        int times;
        int exitCode;
        const char* name;
    };
    for (const Case& c : {Case{SIGINT, 1, 130, "Ctrl-C"}, Case{SIGTERM, 1, 143, "SIGTERM"},
                          Case{SIGINT, 2, 130, "Ctrl-C"}, Case{SIGINT, 3, 130, nullptr}}) {
        SCOPED_TRACE(std::to_string(c.signal) + " x " + std::to_string(c.times));
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        ASSERT_TRUE(writeFile(dir.path("stop.xml"), "<VIO stop-signal=\"" + std::to_string(c.signal) +
                                                        "\" stop-times=\"" + std::to_string(c.times) +
                                                        "\"><SFConfig/></VIO>"));
        const Result run = runReplay(
            dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder", "--config", dir.path("stop.xml")});
        if (!c.name) {
            // Killed by it (a shell between reports 128 + the signal): no deinit, no summary.
            EXPECT_TRUE(run.exitCode == -1 || run.exitCode == c.exitCode) << run.exitCode;
            EXPECT_NE("deinit", readLines(dir.path("out/recording.txt")).back());
            EXPECT_EQ("", run.out);
            continue;
        }
        ASSERT_EQ(c.exitCode, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(std::string("replay: stopped by ") + c.name +
                                                  " after 3 of 4 frames; the files hold those frames\n"))
            << run.err;
        const std::vector<std::string> recording = readLines(dir.path("out/recording.txt"));
        ASSERT_LE(2u, recording.size());
        EXPECT_EQ("deinit", recording.back());
        EXPECT_EQ(0u, recording[recording.size() - 2].find("frame 2 " + std::to_string(frameTime(2))));
        size_t imu = 0;
        for (const std::string& call : recording) imu += call.compare(0, 4, "imu ") == 0;
        EXPECT_EQ(0u, run.out.find("3 frames (stereo), " + std::to_string(imu) +
                                   " IMU pairs; not successful: 1 frames, 0 IMU pairs; 1 poses in trajectory.tum\n"))
            << run.out;
        EXPECT_EQ(run.out, VkTest::TempDir::read(dir.path("out/timings.txt")));
        // Frame 0 has the one pose; every frame fed has its status row.
        const std::vector<std::string> tum = readLines(dir.path("out/trajectory.tum"));
        ASSERT_EQ(2u, tum.size());
        EXPECT_EQ(8u, words(tum[1]).size());
        const std::vector<std::string> status = readLines(dir.path("out/status.csv"));
        ASSERT_EQ(4u, status.size());
        EXPECT_EQ(0u, status[3].find(std::to_string(frameTime(2) + 3500000) + ",1,0,"));
    }
}

TEST(ReplayFeeding, AnEarlierRunsFilesThatThisRunDoesNotWriteAreGone) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    const std::vector<std::string> base = {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"};
    ASSERT_EQ(0, runReplay(dir, base).exitCode);
    ASSERT_TRUE(std::filesystem::exists(dir.path("out/timings.txt")));
    // As a driver-road run leaves it.
    ASSERT_TRUE(writeFile(dir.path("out/trajectory-imu.tum"), "# timestamp x y z qx qy qz qw\n1.0 0 0 0 0 0 0 1\n"));
    // A direct run that stops at its frame 3: no summary of its own, no
    // IMU-rate trajectory, and its trajectory of the frames before.
    ASSERT_TRUE(writeFile(dir.path("fail.xml"), "<VIO fail-call=\"yes\"><SFConfig/></VIO>"));
    std::vector<std::string> failing = base;
    failing.insert(failing.end(), {"--config", dir.path("fail.xml")});
    ASSERT_EQ(3, runReplay(dir, failing).exitCode);
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/timings.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/trajectory-imu.tum")));
    EXPECT_EQ(2u, readLines(dir.path("out/trajectory.tum")).size());
}

// The trajectory is the body's, the frame of every T_BS: with the IMU turned by
// 90 degrees about z and moved by (0.1, 0.2, 0.3) in it, the tracker's first
// pose (the IMU at the origin, unturned) puts the body at -R_BI^T t_BI, turned
// by -90 degrees.
TEST(ReplayFeeding, TheTrajectoryIsTheBodysWhenTheImuSitsElsewhereInIt) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    std::string yaml = imuYaml();
    const std::string identity = "data: [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0,\n         0.0, 0.0, 1.0, 0.0,";
    ASSERT_NE(std::string::npos, yaml.find(identity));
    yaml.replace(yaml.find(identity), identity.size(),
                 "data: [0.0, -1.0, 0.0, 0.1, 1.0, 0.0, 0.0, 0.2,\n         0.0, 0.0, 1.0, 0.3,");
    ASSERT_TRUE(writeFile(dir.path("seq/mav0/imu0/sensor.yaml"), yaml));
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::vector<std::string> tum = readLines(dir.path("out/trajectory.tum"));
    ASSERT_EQ(3u, tum.size());
    EXPECT_EQ("1000.015500000 -0.2 0.1 -0.3 0.000000000 0.000000000 -0.707106781 0.707106781", tum[1]);
}

// A frame stamped at or before the first IMU sample has nothing to be
// predicted from: it is not fed, and the summary says so.
// A 100 Hz IMU running a little slow (10.01 ms apart) is fed at the default
// latency stretched to two intervals: each frame once the rows up to its time
// plus 20.02 ms are in. At 10 ms it was refused as a latency below one
// interval, which the command line never gave; one given so still is.
TEST(ReplayFeeding, TheDefaultLatencyStretchesToAnImuSlowerThanItsRate) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    const int64_t interval = 10010000;
    const auto stamp = [&](int i) { return kStart + int64_t(i) * interval; };
    ASSERT_TRUE(writeFile(dir.path("seq/mav0/imu0/data.csv"), lines(restampedRows(imuCsv(), [&](int64_t t) {
                              return stamp(int((t - kStart) / (5 * kMs)));
                          }))));
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    int imu = 0, frames = 0;
    for (const std::string& line : readLines(dir.path("out/recording.txt"))) {
        const std::vector<std::string> w = words(line);
        if (w[0] == "imu") {
            EXPECT_EQ(std::to_string(stamp(imu)), w[2]);
            ++imu;
        } else if (w[0] == "frame") {
            int expected = 0;
            while (expected < kImuRows && stamp(expected) <= frameTime(frames) + 2 * interval) ++expected;
            EXPECT_EQ(expected, imu) << "frame " << frames;
            ++frames;
        }
    }
    EXPECT_EQ(kImuRows, imu);
    EXPECT_EQ(kFrames, frames);
    const Result given =
        runReplay(dir, {dir.path("seq"), dir.path("given"), "--module", "replay_recorder", "--latency-ms", "10"});
    EXPECT_EQ(2, given.exitCode);
    EXPECT_NE(std::string::npos, given.err.find("--latency-ms 10 is below one IMU interval (10.010 ms)")) << given.err;
}

// A positive configured offset has the filter propagate each frame to its
// stamp plus the offset: by default the frame waits until the IMU is past that.
TEST(ReplayFeeding, TheDefaultLatencyStretchesPastAPositiveConfiguredOffset) {
    struct Case {
        const char* delta;
        const char* latencyGiven;
        int64_t expectedLatency;
    };
    const Case cases[] = {
        {"0.04", nullptr, 50 * kMs},  // the offset and two IMU intervals
        {"0.04", "10", 10 * kMs},     // a latency given stands
        {"-0.04", nullptr, 10 * kMs},
        {"0", nullptr, 10 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("delta ") + c.delta +
                     (c.latencyGiven ? std::string(", --latency-ms ") + c.latencyGiven : ""));
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        const std::string config =
            shippedWith("tracker-stereo.xml", "<EKF maxDelta=\"0.0075\"/>",
                        std::string("<EKF maxDelta=\"0.05\"/><Stateinit delta=\"") + c.delta + "\"/>");
        ASSERT_FALSE(config.empty());
        ASSERT_TRUE(writeFile(dir.path("offset.xml"), config));
        std::vector<std::string> args = {dir.path("seq"),   dir.path("out"), "--module",
                                         "replay_recorder", "--config",      dir.path("offset.xml")};
        if (c.latencyGiven) args.insert(args.end(), {"--latency-ms", c.latencyGiven});
        const Result run = runReplay(dir, args);
        ASSERT_EQ(0, run.exitCode) << run.err;
        int imu = 0, frames = 0;
        for (const std::string& line : readLines(dir.path("out/recording.txt"))) {
            const std::vector<std::string> w = words(line);
            if (w[0] == "imu") {
                ++imu;
            } else if (w[0] == "frame") {
                int expected = 0;
                while (expected < kImuRows && imuTime(expected) <= frameTime(frames) + c.expectedLatency) ++expected;
                EXPECT_EQ(expected, imu) << "frame " << frames;
                ++frames;
            }
        }
        EXPECT_EQ(kImuRows, imu);
        EXPECT_EQ(kFrames, frames);
    }
}

// A frame camera 1 dropped leaves its cam0 frame without a pair: that frame
// is not fed, and the replay goes on.
TEST(ReplayFeeding, ACam0FrameWhoseCam1FrameIsMissingIsNotFed) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    std::vector<std::string> cam1 = cameraCsv();
    cam1.erase(cam1.begin() + 3);
    ASSERT_TRUE(writeFile(dir.path("seq/mav0/cam1/data.csv"), lines(cam1)));
    ASSERT_EQ(0, std::remove(dir.path("seq/mav0/cam1/data/" + std::to_string(frameTime(2)) + ".png").c_str()));
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<std::string> fed;
    for (const std::string& line : readLines(dir.path("out/recording.txt"))) {
        const std::vector<std::string> w = words(line);
        if (w[0] == "frame") fed.push_back(w[2]);
    }
    const std::vector<std::string> expected = {std::to_string(frameTime(0)), std::to_string(frameTime(1)),
                                               std::to_string(frameTime(3))};
    EXPECT_EQ(expected, fed);
    EXPECT_NE(std::string::npos, run.out.find("3 frames (stereo)")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("; 1 cam0 frames without their cam1 frame not fed\n")) << run.out;
}

TEST(ReplayFeeding, FramesBeforeTheFirstImuSampleAreNotFed) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    for (int c = 0; c < 2; ++c) {
        const std::string cam = dir.path("seq/mav0/cam" + std::to_string(c));
        std::vector<std::string> rows = cameraCsv();
        rows.insert(rows.begin() + 1, std::to_string(kStart) + ",early.png");
        ASSERT_TRUE(writeFile(cam + "/data.csv", lines(rows)));
        ASSERT_TRUE(writeImage(cam + "/data/early.png", 8, 6, 200));
    }
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    int frames = 0;
    for (const std::string& line : readLines(dir.path("out/recording.txt"))) {
        if (line.compare(0, 6, "frame ") != 0) continue;
        EXPECT_EQ(std::string::npos, line.find("| 8 6 " + std::to_string(kStart) + " ")) << line;
        ++frames;
    }
    EXPECT_EQ(kFrames, frames);
    EXPECT_EQ(0u, run.out.find("4 frames (stereo), 40 IMU pairs; not successful: 1 frames, 0 IMU pairs; 2 poses in "
                               "trajectory.tum; 1 frames before the first IMU sample not fed\n"))
        << run.out;
}

// A recording whose clock starts at 0 (stamps counted from its start, as
// converted recordings often have them) is fed with its own stamps, and its
// trajectory is the same as on any other clock.
TEST(ReplayFeeding, ARecordingWhoseClockStartsAtZeroIsFedWithItsStamps) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    const std::string mav0 = dir.path("seq/mav0");
    ASSERT_TRUE(writeFile(mav0 + "/imu0/data.csv", lines(shiftedRows(imuCsv(), -kStart))));
    for (int c = 0; c < 2; ++c)
        ASSERT_TRUE(writeFile(mav0 + "/cam" + std::to_string(c) + "/data.csv",
                              lines(shiftedRows(cameraCsv(), -kStart))));
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    std::vector<std::string> imuStamps, frameStamps;
    for (const std::string& line : readLines(dir.path("out/recording.txt"))) {
        const std::vector<std::string> w = words(line);
        if (w[0] == "imu") imuStamps.push_back(w[2]);
        if (w[0] == "frame") frameStamps.push_back(w[2]);
    }
    ASSERT_EQ(size_t(kImuRows), imuStamps.size());
    for (int i = 0; i < kImuRows; ++i) EXPECT_EQ(std::to_string(imuTime(i) - kStart), imuStamps[size_t(i)]);
    ASSERT_EQ(size_t(kFrames), frameStamps.size());
    for (int k = 0; k < kFrames; ++k) EXPECT_EQ(std::to_string(frameTime(k) - kStart), frameStamps[size_t(k)]);
    // kStart is 1000 s: the poses of the recording on its first clock, 1000 s later.
    VkTest::TempDir first;
    writeSequence(first.path("seq"));
    ASSERT_EQ(0, runReplay(first, {first.path("seq"), first.path("out"), "--module", "replay_recorder"}).exitCode);
    const std::vector<std::string> tum = readLines(dir.path("out/trajectory.tum"));
    const std::vector<std::string> expected = readLines(first.path("out/trajectory.tum"));
    ASSERT_EQ(3u, expected.size());
    ASSERT_EQ(expected.size(), tum.size());
    EXPECT_EQ(expected[0], tum[0]);
    for (size_t n = 1; n < tum.size(); ++n) {
        ASSERT_EQ(0u, expected[n].find("1000.")) << expected[n];
        EXPECT_EQ("0." + expected[n].substr(5), tum[n]);
    }
}

// CSV files saved with a UTF-8 byte-order mark, as editors on Windows save
// them, are fed as the same files without it.
// Each comma-separated field of each line in double quotes, as Python's csv
// module writes with QUOTE_ALL and spreadsheets may.
std::string quotedFields(const std::string& text) {
    std::string out = "\"";
    for (char c : text) out += c == ',' ? std::string("\",\"") : c == '\n' ? std::string("\"\n\"") : std::string(1, c);
    return out.substr(0, out.size() - 1);
}

TEST(ReplayFeeding, CsvFilesWithAByteOrderMarkOrQuotedFieldsAreFedAsWithout) {
    VkTest::TempDir plain;
    writeSequence(plain.path("seq"));
    const Result expected = runReplay(plain, {plain.path("seq"), plain.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, expected.exitCode) << expected.err;
    const std::pair<const char*, std::string (*)(const std::string&)> forms[] = {
        {"byte-order mark", [](const std::string& text) { return "\xEF\xBB\xBF" + text; }},
        {"quoted fields", quotedFields},
        {"quoted fields with blanks around them",
         [](const std::string& text) {
             std::string out;
             for (char c : quotedFields(text)) out += c == ',' ? std::string(" , ") : std::string(1, c);
             return out;
         }},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.first);
        VkTest::TempDir changed;
        writeSequence(changed.path("seq"));
        const std::string mav0 = changed.path("seq/mav0");
        for (const char* file : {"/imu0/data.csv", "/cam0/data.csv", "/cam1/data.csv"})
            ASSERT_TRUE(writeFile(mav0 + file, form.second(VkTest::TempDir::read(mav0 + file))));
        const Result run =
            runReplay(changed, {changed.path("seq"), changed.path("out"), "--module", "replay_recorder"});
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::vector<std::string> recording = readLines(changed.path("out/recording.txt"));
        EXPECT_EQ(readLines(plain.path("out/recording.txt")), recording);
        int imu = 0, frames = 0;
        for (const std::string& line : recording) {
            const std::vector<std::string> w = words(line);
            imu += !w.empty() && w[0] == "imu";
            frames += !w.empty() && w[0] == "frame";
        }
        EXPECT_EQ(kImuRows, imu);
        EXPECT_EQ(kFrames, frames);
        EXPECT_EQ(readLines(plain.path("out/trajectory.tum")), readLines(changed.path("out/trajectory.tum")));
    }
}

TEST(ReplayFeeding, AQuotedFileNameMayHoldACommaAndAQuote) {
    VkTest::TempDir dir;
    writeSequence(dir.path("seq"));
    const std::string cam0 = dir.path("seq/mav0/cam0");
    const std::string name = std::to_string(frameTime(1)) + ".png", odd = "frame, \"one\".png";
    std::filesystem::rename(cam0 + "/data/" + name, cam0 + "/data/" + odd);
    std::string csv = VkTest::TempDir::read(cam0 + "/data.csv");
    csv.replace(csv.find(name), name.size(), "\"frame, \"\"one\"\".png\"");
    ASSERT_TRUE(writeFile(cam0 + "/data.csv", csv));
    const Result run = runReplay(dir, {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("4 frames (stereo), 40 IMU pairs")) << run.out;
}
