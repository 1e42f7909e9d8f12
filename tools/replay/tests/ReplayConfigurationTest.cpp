// The configuration the replay picks for what a recording gives, the device
// configuration's time offset, and the time offset it reports, against the
// recording module.
#include "ReplayTestSupport.h"

#include "AR/Common/ConfigNode.h"

#include <gtest/gtest.h>

using namespace ReplayTest;

namespace {

std::string shipped(const std::string& name) { return VkTest::TempDir::read(std::string(REPLAY_CONFIG_DIR) + "/" + name); }

// The IMU file with the bias lines given (each a whole "key: [..]" line) and
// no noise keys: the configuration goes to the library as it is.
std::string imuYamlWith(const std::string& biasLines) {
    std::string yaml = imuYaml();
    yaml.erase(yaml.find("rate_hz"));
    return yaml + biasLines;
}

const char* const kRecorderWarning = "RecorderSkel.cpp:102: AR WARNING: recorder warns\n";
const char* const kBiases = "gyroscope_bias: [0.001, -0.002, 0.003]\naccelerometer_bias: [0.04, -0.05, 0.06]\n";

// What stderr says of the IMU noise of a shipped configuration (all of them
// carry the sample's), or of one without noise keys (the library's defaults).
std::string noiseNote(const std::string& config) {
    const std::string s = " (" + config + ")";
    return config.empty() ? "replay: IMU noise: varGyroNoise 1e-05 (the library's default), varAccelNoise 0.0008 "
                            "(the library's default), stdWBias 1.5e-06 (the library's default), stdABias 0.0001 "
                            "(the library's default)\n"
                          : "replay: IMU noise: varGyroNoise 5.78e-06" + s + ", varAccelNoise 0.0008" + s +
                                ", stdWBias 1.9393e-05" + s + ", stdABias 0.003" + s + "\n";
}

}  // namespace

TEST(ReplayConfiguration, TheRecordingDecidesBetweenTheShippedConfigurations) {
    struct Case {
        const char* name;
        std::string biases;  // the IMU file's bias lines
        bool mono;
        const char* config;
        const char* note;
    };
    const std::string calibratedNote =
        "the IMU biases come from imu0/sensor.yaml; the library estimates the time offset";
    const std::string autocalNote =
        "imu0/sensor.yaml gives no IMU biases, so the library estimates them, the time offset and the camera "
        "rotation (from T_BS)";
    const Case cases[] = {
        {"both biases", kBiases, false, "tracker-stereo.xml", "c"},
        {"EuRoC's keys only", "", false, "tracker-stereo-autocal.xml", "a"},
        {"EuRoC's keys only, mono", "", true, "tracker-mono-autocal.xml", "a"},
        {"gyroscope bias only", "gyroscope_bias: [0.001, -0.002, 0.003]\n", false, "tracker-stereo-autocal.xml", "a"},
        {"zero accelerometer bias", "accelerometer_bias: [0.0, 0.0, 0.0]\n", false, "tracker-stereo-autocal.xml",
         "a"},
        {"accelerometer bias only, mono", "accelerometer_bias: [0.04, -0.05, 0.06]\n", true, "tracker-mono.xml", "c"},
    };
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        ASSERT_TRUE(writeFile(dir.path("seq/mav0/imu0/sensor.yaml"), imuYamlWith(c.biases)));
        std::vector<std::string> args = {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"};
        if (c.mono) args.push_back("--mono");
        const Result run = runReplay(dir, args);
        ASSERT_EQ(0, run.exitCode) << c.name << ": " << run.err;
        EXPECT_EQ(shipped(c.config), VkTest::TempDir::read(dir.path("out/recorded-tracker.xml"))) << c.name;
        const std::string note = std::string(c.note) == "c" ? calibratedNote : autocalNote;
        EXPECT_EQ("replay: configuration " + std::string(c.config) + ": " + note + "\n" + noiseNote(c.config) +
                      kRecorderWarning,
                  run.err)
            << c.name;
    }
}

// The slice-map tracker's configurations whatever the recording gives; a
// configuration of one's own still wins.
TEST(ReplayConfiguration, TheTrackerOptionPicksTheShippedConfigurationsOfThatTracker) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool calibrated;
        const char* config;  // "" for the own one
        const char* note;    // "" for none
    };
    const std::string sliceMapNote =
        "the slice-map tracker, mapping with the loop closer; it does not relocalise: once it has lost the map it "
        "maps on from the pose it has drifted to; the library estimates the IMU biases and the camera rotation "
        "(from T_BS), and keeps the time offset configured";
    const std::string sliceMapMonoNote =
        sliceMapNote + "; on one camera it gives no pose: it makes its map features only from keypoints matched in "
                       "the second camera";
    const std::string autocalNote =
        "imu0/sensor.yaml gives no IMU biases, so the library estimates them, the time offset and the camera "
        "rotation (from T_BS)";
    const Case cases[] = {
        {"slice-map", {"--tracker", "slice-map"}, false, "tracker-slicemap.xml", "s"},
        {"slice-map, calibrated", {"--tracker", "slice-map"}, true, "tracker-slicemap.xml", "s"},
        {"slice-map, mono", {"--tracker", "slice-map", "--mono"}, false, "tracker-slicemap-mono.xml", "m"},
        {"slice-map, mono first", {"--mono", "--tracker", "slice-map"}, true, "tracker-slicemap-mono.xml", "m"},
        {"default", {"--tracker", "default"}, false, "tracker-stereo-autocal.xml", "a"},
        {"slice-map then default", {"--tracker", "slice-map", "--tracker", "default"}, false,
         "tracker-stereo-autocal.xml", "a"},
        {"own configuration", {"--tracker", "slice-map", "--config", "own.xml"}, false, "", ""},
    };
    const std::string own = "<VIO><SFConfig><Logging level=\"2\"/></SFConfig></VIO>";
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        ASSERT_TRUE(writeFile(dir.path("seq/mav0/imu0/sensor.yaml"), imuYamlWith(c.calibrated ? kBiases : "")));
        ASSERT_TRUE(writeFile(dir.path("own.xml"), own));
        std::vector<std::string> args = {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"};
        for (const std::string& o : c.options) args.push_back(o == "own.xml" ? dir.path("own.xml") : o);
        const Result run = runReplay(dir, args);
        ASSERT_EQ(0, run.exitCode) << c.name << ": " << run.err;
        const std::string recorded = VkTest::TempDir::read(dir.path("out/recorded-tracker.xml"));
        if (*c.config) {
            EXPECT_EQ(shipped(c.config), recorded) << c.name;
            const std::string note = std::string(c.note) == "s"   ? sliceMapNote
                                     : std::string(c.note) == "m" ? sliceMapMonoNote
                                                                  : autocalNote;
            EXPECT_EQ("replay: configuration " + std::string(c.config) + ": " + note + "\n" + noiseNote(c.config) +
                          kRecorderWarning,
                      run.err)
                << c.name;
        } else {
            EXPECT_EQ(own, recorded) << c.name;
            EXPECT_EQ(noiseNote("") + kRecorderWarning, run.err) << c.name;
        }
    }
    // The slice-map tracker with its relocator, the mapper mono as by default.
    for (const char* file : {"tracker-slicemap.xml", "tracker-slicemap-mono.xml"}) {
        AR::Common::ConfigNode node;
        ASSERT_TRUE(node.setFromXMLString(shipped(file).c_str())) << file;
        bool tracker = false, relocator = false, stereoMapping = true;
        EXPECT_EQ(AR::Common::ParseResult::Parsed, node.ifExistsGetDescendentAttribute("Tracker3_5.enabled", tracker));
        EXPECT_TRUE(tracker) << file;
        EXPECT_EQ(AR::Common::ParseResult::Parsed,
                  node.ifExistsGetDescendentAttribute("SFConfig.Relocator.enabled", relocator));
        EXPECT_TRUE(relocator) << file;
        EXPECT_EQ(AR::Common::ParseResult::NotFound,
                  node.ifExistsGetDescendentAttribute("Vesko.SLAM.Mapper.Stereo.enabled", stereoMapping))
            << file;
    }
}

TEST(ReplayConfiguration, ShippedConfigurationsEstimateWhatTheirRecordingsLack) {
    struct Case {
        const char* file;
        bool stereo;
        bool rotation;  // estimateOmbc
        bool offset;    // estimateDelta: the slice-map tracker's update does not observe it
    };
    const Case cases[] = {{"tracker-stereo.xml", true, false, true},
                          {"tracker-mono.xml", false, false, true},
                          {"tracker-stereo-autocal.xml", true, true, true},
                          {"tracker-mono-autocal.xml", false, true, true},
                          {"tracker-slicemap.xml", true, true, false},
                          {"tracker-slicemap-mono.xml", false, true, false}};
    for (const Case& c : cases) {
        AR::Common::ConfigNode node;
        ASSERT_TRUE(node.setFromXMLString(shipped(c.file).c_str())) << c.file;
        bool stereo = !c.stereo, rotation = !c.rotation, offset = false;
        float maxDelta = 0.0f;
        EXPECT_EQ(AR::Common::ParseResult::Parsed, node.ifExistsGetDescendentAttribute("SFConfig.Stereo.useStereoVIO", stereo));
        EXPECT_EQ(c.stereo, stereo) << c.file;
        // The library's default for both when absent: the offset on, the rotation off.
        if (node.ifExistsGetDescendentAttribute("SFConfig.Autocal.estimateOmbc", rotation) ==
            AR::Common::ParseResult::NotFound)
            rotation = false;
        EXPECT_EQ(c.rotation, rotation) << c.file;
        if (node.ifExistsGetDescendentAttribute("SFConfig.Autocal.estimateDelta", offset) ==
            AR::Common::ParseResult::NotFound)
            offset = true;
        EXPECT_EQ(c.offset, offset) << c.file;
        if (c.offset) {
            EXPECT_EQ(AR::Common::ParseResult::Parsed,
                      node.ifExistsGetDescendentAttribute("SFConfig.EKF.maxDelta", maxDelta));
            EXPECT_FLOAT_EQ(0.0075f, maxDelta) << c.file;
        }
    }
}

TEST(ReplayConfiguration, TheFilterStartsFromClocksInStepAndTheOffsetIsReported) {
    struct Case {
        const char* name;
        const char* config;  // "" for the shipped one
        bool deviceDelta;
        bool reported;
        bool poses = true;
    };
    const Case cases[] = {
        {"shipped", "", true, true},
        {"own configuration", "<VIO><SFConfig/></VIO>", true, true},
        {"own initial offset", "<VIO><SFConfig><Stateinit delta=\"0.001\"/></SFConfig></VIO>", false, true},
        {"offset not estimated", "<VIO><SFConfig><Autocal estimateDelta=\"false\"/></SFConfig></VIO>", true, false},
        {"offset configured, not estimated",
         "<VIO><SFConfig><Autocal estimateDelta=\"false\"/><Stateinit delta=\"0.001\"/></SFConfig></VIO>", false,
         false},
        // A tracker that never gives a pose has estimated nothing: its state's
        // offset is not reported, nor stamps the frames.
        {"estimated, no pose", "<VIO no-pose=\"yes\"><SFConfig/></VIO>", true, false, false},
    };
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        std::vector<std::string> args = {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"};
        if (*c.config) {
            ASSERT_TRUE(writeFile(dir.path("own.xml"), c.config));
            args.push_back("--config");
            args.push_back(dir.path("own.xml"));
        }
        const Result run = runReplay(dir, args);
        ASSERT_EQ(0, run.exitCode) << c.name << ": " << run.err;
        AR::Common::ConfigNode device;
        ASSERT_TRUE(device.setFromXMLString(VkTest::TempDir::read(dir.path("out/recorded-device.xml")).c_str()));
        float delta = 1.0f;
        EXPECT_EQ(c.deviceDelta ? AR::Common::ParseResult::Parsed : AR::Common::ParseResult::NotFound,
                  device.ifExistsGetDescendentAttribute("SFConfig.Stateinit.delta", delta))
            << c.name;
        // Half the 5 ms IMU interval before the samples' clock: the camera's offset 0.
        if (c.deviceDelta) {
            EXPECT_FLOAT_EQ(-0.0025f, delta) << c.name;
        }
        // Estimated: after its 4 frames the recorder's pose states hold 4 ms, the
        // camera's offset 6.5 ms. Not estimated: the configured one (the
        // device's, clocks in step; or the configuration's 1 ms, 3.5 ms) and
        // the library is not asked.
        // The library is asked after each frame with a pose (frames 0 and 3).
        const std::string line =
            c.reported ? "time offset  6.500 ms, estimated (the image stamped t was exposed at IMU time t + offset)\n"
            : c.deviceDelta
                ? "time offset  0.000 ms, configured (the image stamped t was exposed at IMU time t + offset)\n"
                : "time offset  3.500 ms, configured (the image stamped t was exposed at IMU time t + offset)\n";
        if (c.poses) {
            EXPECT_NE(std::string::npos, run.out.find(line)) << c.name << ": " << run.out;
            EXPECT_NE(std::string::npos, VkTest::TempDir::read(dir.path("out/timings.txt")).find(line)) << c.name;
        } else {
            EXPECT_EQ(std::string::npos, run.out.find("time offset")) << c.name << ": " << run.out;
        }
        int asked = 0;
        for (const std::string& call : readLines(dir.path("out/recording.txt"))) asked += call == "debug 2 512";
        EXPECT_EQ(c.reported ? 2 : 0, asked) << c.name;
        // Frame 0 is stamped at its time plus the offset: the estimate after
        // it (1 ms, 3.5 ms), else the configured one; without a pose the
        // device's start (clocks in step), not the state's before the filter starts.
        const int64_t offset0 = c.reported || !c.deviceDelta ? 3500000 : 0;
        const std::vector<std::string> rows = readLines(dir.path("out/status.csv"));
        ASSERT_GE(rows.size(), 2u) << c.name;
        EXPECT_EQ(std::to_string(frameTime(0) + offset0), rows[1].substr(0, rows[1].find(','))) << c.name;
    }
}
