// The console of a replay against the recording module, which writes a debug
// and a warning line to the platform's debug log at init and a line to
// standard output when the process ends: the library's whole log goes to
// OUT/library.log, its warnings and errors to stderr, everything with
// --verbose; standard output holds the summary only.
#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

using namespace ReplayTest;

namespace {

const char* const kDebugLine = "RecorderSkel.cpp:101: AR DEBUG: Configuration:  recorded\n";
const char* const kWarningLine = "RecorderSkel.cpp:102: AR WARNING: recorder warns\n";
const char* const kExitLine = "recorder: 4 frames\n";

}  // namespace

TEST(ReplayConsole, TheLibrarysLogGoesToItsFileAndOnlyWarningsAndErrorsToStderr) {
    struct Case {
        bool verbose;
        std::string err;  // after the configuration line
        std::string log;
    };
    const Case cases[] = {
        {false, kWarningLine, std::string(kDebugLine) + kWarningLine + kExitLine},
        {true, std::string(kDebugLine) + kWarningLine + kExitLine, std::string(kDebugLine) + kWarningLine},
    };
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        writeSequence(dir.path("seq"));
        std::vector<std::string> args = {dir.path("seq"), dir.path("out"), "--module", "replay_recorder"};
        if (c.verbose) args.push_back("--verbose");
        const Result run = runReplay(dir, args);
        ASSERT_EQ(0, run.exitCode) << run.err;
        const std::string configuration =
            "replay: configuration tracker-stereo.xml: the IMU biases come from imu0/sensor.yaml; the library "
            "estimates the time offset\n"
            "replay: IMU noise: varGyroNoise 5.78e-06 (imu0/sensor.yaml: gyroscope_noise_density^2 x 200 Hz), "
            "varAccelNoise 0.0008 (imu0/sensor.yaml: accelerometer_noise_density^2 x 200 Hz), stdWBias 1.9393e-05 "
            "(tracker-stereo.xml), stdABias 0.003 (tracker-stereo.xml)\n";
        EXPECT_EQ(configuration + c.err, run.err) << c.verbose;
        EXPECT_EQ(c.log, VkTest::TempDir::read(dir.path("out/library.log"))) << c.verbose;
        // Standard output is the summary, the same as timings.txt.
        EXPECT_EQ(VkTest::TempDir::read(dir.path("out/timings.txt")), run.out) << c.verbose;
        EXPECT_EQ(0u, run.out.find("4 frames (stereo), 40 IMU pairs"));
    }
}
