// The command line: a recording is written only into a folder that holds
// none, so that two recordings never mix.
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

int seqgen(const VkTest::TempDir& dir, const std::string& output, const std::string& options) {
    const std::string command = quoted(SEQGEN_PROGRAM) + " " + quoted(output) + " " + options + " >" +
                                quoted(dir.path("stdout.txt")) + " 2>" + quoted(dir.path("stderr.txt"));
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* const kTiny = "--size 32x24 --supersampling 1 --rest-seconds 0.2 --motion-seconds 0.2";

}  // namespace

TEST(SeqgenCommand, AFolderThatHoldsARecordingIsNotWrittenOver) {
    VkTest::TempDir dir;
    const std::string out = dir.path("walk");
    ASSERT_EQ(0, seqgen(dir, out, kTiny)) << VkTest::TempDir::read(dir.path("stderr.txt"));
    const std::string imu = VkTest::TempDir::read(out + "/mav0/imu0/data.csv");
    const std::string cam0 = VkTest::TempDir::read(out + "/mav0/cam0/data.csv");
    ASSERT_FALSE(imu.empty());
    // A one-camera walk of another seed over it would have kept the stereo
    // walk's cam1 beside its own cam0.
    EXPECT_EQ(1, seqgen(dir, out, std::string(kTiny) + " --seed 6 --mono"));
    EXPECT_EQ("seqgen: " + out + "/mav0 holds a recording already: remove it or name another folder\n",
              VkTest::TempDir::read(dir.path("stderr.txt")));
    EXPECT_EQ(imu, VkTest::TempDir::read(out + "/mav0/imu0/data.csv"));
    EXPECT_EQ(cam0, VkTest::TempDir::read(out + "/mav0/cam0/data.csv"));
    // A folder without a recording takes one.
    std::filesystem::create_directories(dir.path("empty"));
    EXPECT_EQ(0, seqgen(dir, dir.path("empty"), std::string(kTiny) + " --mono"));
    EXPECT_TRUE(std::filesystem::exists(dir.path("empty/mav0/cam0/data.csv")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("empty/mav0/cam1")));
}
