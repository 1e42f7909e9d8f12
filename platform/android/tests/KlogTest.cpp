#include "cutils/klog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Klog : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "klogXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        unsetenv("ANDROID_KLOG_DEVICE");
        std::remove((dir_ + "/kmsg").c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(Klog, WritesEachFormattedTextUnchangedToTheDevice) {
    const std::string device = dir_ + "/kmsg";
    std::ofstream(device).close();
    setenv("ANDROID_KLOG_DEVICE", device.c_str(), 1);
    klog_write(3, "<3>torvd: soc=%d, temp=%d", 85, -1);
    klog_write(3, "<3>torvd: run %s ENGINE START!\n", "torvd");
    EXPECT_EQ(readAll(device), "<3>torvd: soc=85, temp=-1<3>torvd: run torvd ENGINE START!\n");
}

TEST_F(Klog, FallsBackToStderrWhenTheDeviceCannotBeOpened) {
    setenv("ANDROID_KLOG_DEVICE", (dir_ + "/missing/kmsg").c_str(), 1);
    ::testing::internal::CaptureStderr();
    klog_write(3, "<3>torvd: failed to open %s ret=%d\n", "/dev/torv", -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "<3>torvd: failed to open /dev/torv ret=-1\n");
}

TEST_F(Klog, LongTextsAreNotCut) {
    const std::string device = dir_ + "/kmsg";
    std::ofstream(device).close();
    setenv("ANDROID_KLOG_DEVICE", device.c_str(), 1);
    const std::string big(3000, 'x');
    klog_write(3, "<3>%s\n", big.c_str());
    EXPECT_EQ(readAll(device), "<3>" + big + "\n");
}

}  // namespace
