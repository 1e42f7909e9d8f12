/*
 * Drives the kernel log writer end to end: a test points ANDROID_KLOG_DEVICE at a path in its own
 * temporary directory, logs, and compares the exact bytes that arrive there or on stderr.
 */
#include "cutils/klog.h"

#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

class Klog : public ::testing::Test {
protected:
    // The variable belongs to the whole process; left set, it would steer the texts of later tests
    // to this test's path.
    void TearDown() override { unsetenv("ANDROID_KLOG_DEVICE"); }
    VkTest::TempDir dir_;
};

TEST_F(Klog, WritesEachFormattedTextUnchangedToTheDevice) {
    const std::string device = dir_.path("kmsg");
    // The file has to exist beforehand: klog_write opens it without O_CREAT and would otherwise
    // turn to stderr.
    ASSERT_TRUE(VkTest::TempDir::write(device, ""));
    setenv("ANDROID_KLOG_DEVICE", device.c_str(), 1);
    klog_write(3, "<3>torvd: soc=%d, temp=%d", 85, -1);
    klog_write(3, "<3>torvd: run %s ENGINE START!\n", "torvd");
    EXPECT_EQ(VkTest::TempDir::read(device), "<3>torvd: soc=85, temp=-1<3>torvd: run torvd ENGINE START!\n");
}

TEST_F(Klog, FallsBackToStderrWhenTheDeviceCannotBeOpened) {
    setenv("ANDROID_KLOG_DEVICE", dir_.path("missing/kmsg").c_str(), 1);
    ::testing::internal::CaptureStderr();
    klog_write(3, "<3>torvd: failed to open %s ret=%d\n", "/dev/torv", -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "<3>torvd: failed to open /dev/torv ret=-1\n");
}

TEST_F(Klog, LongTextsAreNotCut) {
    const std::string device = dir_.path("kmsg");
    ASSERT_TRUE(VkTest::TempDir::write(device, ""));
    setenv("ANDROID_KLOG_DEVICE", device.c_str(), 1);
    const std::string big(3000, 'x');
    klog_write(3, "<3>%s\n", big.c_str());
    EXPECT_EQ(VkTest::TempDir::read(device), "<3>" + big + "\n");
}

}  // namespace
