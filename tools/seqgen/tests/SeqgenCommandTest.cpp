// The command line: a recording is written only into a folder that holds
// none, so that two recordings never mix.
#include "VkTest/RunProgram.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The exit status; stderr in the scratch folder's stderr.txt.
int seqgen(const VkTest::TempDir& dir, const std::string& output, std::vector<std::string> options) {
    // The folder goes in front of the options as the program's first argument. The vector is taken
    // by value, so the insertion leaves the caller's list alone.
    options.insert(options.begin(), output);
    const VkTest::ProgramRun run = VkTest::runProgram(SEQGEN_PROGRAM, options, dir);
    return run.exitCode;
}

// Options for a short, small recording: 0.2 s of rest and 0.2 s of motion, 0.4 s in all.
std::vector<std::string> tiny(const std::vector<std::string>& more = {}) {
    std::vector<std::string> options = {"--size",         "32x24", "--supersampling",  "1",
                                        "--rest-seconds", "0.2",   "--motion-seconds", "0.2"};
    // Additions come after the defaults and may repeat one of them; the tests rely on the later
    // value winning. With "--size 64x48" the program gets 32x24 first, then 64x48, and must record
    // 64x48.
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

}  // namespace

TEST(SeqgenCommand, AFolderThatHoldsARecordingIsNotWrittenOver) {
    VkTest::TempDir dir;
    const std::string out = dir.path("walk");
    ASSERT_EQ(0, seqgen(dir, out, tiny())) << VkTest::TempDir::read(dir.path("stderr.txt"));
    // Both files are kept in memory before the second run, to be compared byte for byte
    // afterwards.
    const std::string imu = VkTest::TempDir::read(out + "/mav0/imu0/data.csv");
    const std::string cam0 = VkTest::TempDir::read(out + "/mav0/cam0/data.csv");
    // Without this, two empty strings would compare equal below and prove nothing.
    ASSERT_FALSE(imu.empty());
    // A one-camera walk of another seed over it would have kept the stereo
    // walk's cam1 beside its own cam0.
    EXPECT_EQ(1, seqgen(dir, out, tiny({"--seed", "6", "--mono"})));
    // Compared whole, so any further output on stderr fails the test too.
    EXPECT_EQ("seqgen: " + out + "/mav0 holds a recording already: remove it or name another folder\n",
              VkTest::TempDir::read(dir.path("stderr.txt")));
    EXPECT_EQ(imu, VkTest::TempDir::read(out + "/mav0/imu0/data.csv"));
    EXPECT_EQ(cam0, VkTest::TempDir::read(out + "/mav0/cam0/data.csv"));
    // A folder without a recording takes one.
    std::filesystem::create_directories(dir.path("empty"));
    // The folder exists beforehand but has no mav0, so its mere existence must not cause a
    // refusal.
    EXPECT_EQ(0, seqgen(dir, dir.path("empty"), tiny({"--mono"})));
    EXPECT_TRUE(std::filesystem::exists(dir.path("empty/mav0/cam0/data.csv")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("empty/mav0/cam1")));
}

TEST(SeqgenCommand, ASizeThatIsNotTwoWholeNumbersInItsRangeIsRefused) {
    VkTest::TempDir dir;
    // In turn: text after the height, a fraction, no height, a width below the range and a height
    // above it.
    for (const char* size : {"64x48x", "64x48.5", "64x", "15x48", "64x4097"}) {
        EXPECT_EQ(2, seqgen(dir, dir.path("walk"), {"--size", size})) << size;
        const std::string err = VkTest::TempDir::read(dir.path("stderr.txt"));
        // Position 0 means the output begins with this line; more text may follow it.
        EXPECT_EQ(0u, err.find("seqgen: bad argument \"--size\"\n")) << size << ": " << err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("walk"))) << size;
    }
    // The refused runs named this same folder, so this one also needs them to have left no
    // recording there.
    ASSERT_EQ(0, seqgen(dir, dir.path("walk"), tiny({"--size", "64x48"})));
    EXPECT_NE(std::string::npos,
              VkTest::TempDir::read(dir.path("walk/mav0/cam0/sensor.yaml")).find("resolution: [64, 48]"));
}

TEST(SeqgenCommand, ASeedThatIsNotAWholeNumberIsRefused) {
    // Taken whole, 1.5 gave seed 1's recording.
    VkTest::TempDir dir;
    EXPECT_EQ(2, seqgen(dir, dir.path("walk"), tiny({"--seed", "1.5"})));
    EXPECT_EQ(0u, VkTest::TempDir::read(dir.path("stderr.txt")).find("seqgen: bad argument \"--seed\"\n"));
    EXPECT_FALSE(std::filesystem::exists(dir.path("walk")));
}

TEST(SeqgenCommand, ARecordingThatWouldHoldNoFrameIsNotWritten) {
    // Frames every 0.05 s from the start: 0.04 s holds none, and --drop-frames can drop them all.
    struct Case {
        // Options are passed as they stand; only the third case builds on tiny().
        std::vector<std::string> options;
        const char* message;
    };
    const Case cases[] = {
        {{"--rest-seconds", "0", "--motion-seconds", "0"},
         "seqgen: 0 s of rest and motion with a frame every 0.05 s hold no frame: nothing written\n"},
        {{"--rest-seconds", "0.04", "--motion-seconds", "0"},
         "seqgen: 0.04 s of rest and motion with a frame every 0.05 s hold no frame: nothing written\n"},
        {tiny({"--drop-frames", "0:1"}),
         "seqgen: 0.4 s of rest and motion with a frame every 0.05 s, less those --drop-frames drops, hold no frame: "
         "nothing written\n"},
    };
    for (const Case& c : cases) {
        // A fresh scratch folder for each case keeps one run's leftovers out of the next.
        VkTest::TempDir dir;
        EXPECT_EQ(2, seqgen(dir, dir.path("walk"), c.options)) << c.message;
        EXPECT_EQ(c.message, VkTest::TempDir::read(dir.path("stderr.txt")));
        EXPECT_FALSE(std::filesystem::exists(dir.path("walk/mav0"))) << c.message;
    }
    // One frame is a recording.
    VkTest::TempDir dir;
    // The boundary: 0.04 s was refused above, while 0.05 s, one whole frame interval, is enough.
    // The later "--rest-seconds" and "--motion-seconds" override the 0.2 s of tiny().
    EXPECT_EQ(0, seqgen(dir, dir.path("walk"), tiny({"--rest-seconds", "0.05", "--motion-seconds", "0"})));
    EXPECT_TRUE(std::filesystem::exists(dir.path("walk/mav0/cam0/data.csv")));
}
