// Start-up of the real torvd program: firmware image choice and write, the driver
// notice, the monitor thread start and the one-time battery log line.
#include "TorvdRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const std::string kMcua = "/proc/mcua_exit";
const std::string kKolt = "/proc/kolt_chg_exit";
const std::string k3800 = "/proc/torv_3800_4p45_exit";
const std::string k4085 = "/proc/torv_4085_4p45_exit";

bool contains(const Strings& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

struct ImageCase {
    const char* label;
    Strings markers;
    const char* image;
    unsigned long size;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.label;
}

class FirmwareChoice : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FirmwareChoice, WritesTheChosenImageWholeAndNotifiesItsSize) {
    const ImageCase& c = GetParam();
    TorvdRig rig;
    for (const std::string& m : c.markers) rig.marker(m);
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exitCode, 0);

    const std::string expected = firmwareImage(c.image);
    ASSERT_EQ(expected.size(), c.size) << "image file of the wrong size: " << c.image;
    EXPECT_TRUE(r.image == expected) << "device received other bytes than " << c.image;
    const Strings calls = {"open",  "write " + std::to_string(c.size),
                           "ioctl 0xFF01 " + hex(c.size), "close",
                           // The monitor's open is refused: the fake driver has no command.
                           "open refused"};
    EXPECT_EQ(r.calls, calls) << r.describe();

    ASSERT_GE(r.log.size(), 2u) << r.describe();
    EXPECT_EQ(r.log[0], "<3>torvd: torvd_main enterd\n");
    EXPECT_EQ(r.log[1], "<3>torvd: run torvd ENGINE START!\n");
    EXPECT_EQ(r.monitorLog(), (Strings{"<3>torvd: THREAD running\n",
                                       "<3>torvd: /dev/torv can not open, ret=-1\n"}));
    EXPECT_TRUE(contains(r.log, "<3>torvd: THREAD is created!\n")) << r.describe();
    EXPECT_TRUE(r.failures().empty()) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Torvd, FirmwareChoice,
    ::testing::Values(
        ImageCase{"NoMarker", {}, "torvchg_firmware_data", 6392},
        ImageCase{"Only3800", {k3800}, "torvchg_firmware_data", 6392},
        ImageCase{"Only4085", {k4085}, "torvchg_firmware_data", 6392},
        ImageCase{"Mcua", {kMcua}, "mcua_fw_data_4450", 9468},
        ImageCase{"McuaAndKolt", {kMcua, kKolt}, "mcua_fw_data_4450", 9468},
        ImageCase{"McuaWithAll", {kMcua, kKolt, k3800, k4085}, "mcua_fw_data_4450", 9468},
        ImageCase{"Kolt", {kKolt}, "Mcub_5v_6A_4400mv", 6528},
        ImageCase{"Kolt3800", {kKolt, k3800}, "Mcub_5v_6A_4450mv_3800mAh", 6528},
        ImageCase{"Kolt4085", {kKolt, k4085}, "Mcub_5v_6A_4450mv_4085mAh", 6528},
        ImageCase{"KoltBothCapacities", {kKolt, k3800, k4085}, "Mcub_5v_6A_4450mv_3800mAh", 6528}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.label); });

TEST(TorvdStartup, TheImagesOfOneSizeDiffer) {
    // Otherwise the choice among the MCU-B images above would prove nothing.
    const std::string a = firmwareImage("Mcub_5v_6A_4400mv");
    const std::string b = firmwareImage("Mcub_5v_6A_4450mv_3800mAh");
    const std::string c = firmwareImage("Mcub_5v_6A_4450mv_4085mAh");
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
}

struct WriteCase {
    const char* label;
    Strings plan;       // fake driver write lines
    Strings calls;      // start-up calls
    Strings failures;   // failure records
    bool whole;         // the device received the whole image
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.label;
}

class FirmwareWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(FirmwareWrite, IsNotifiedOnlyWhenTheWholeImageIsOut) {
    const WriteCase& c = GetParam();
    TorvdRig rig;
    for (const std::string& line : c.plan) rig.script(line);
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exitCode, 0);
    Strings calls = c.calls;
    calls.push_back("open refused");
    EXPECT_EQ(r.calls, calls) << r.describe();
    EXPECT_EQ(r.failures(), c.failures) << r.describe();
    const std::string image = firmwareImage("torvchg_firmware_data");
    if (c.whole) {
        EXPECT_TRUE(r.image == image);
    } else {
        EXPECT_LT(r.image.size(), image.size());
        EXPECT_EQ(r.image, image.substr(0, r.image.size()));
    }
    // The daemon goes on with its monitor thread either way.
    EXPECT_TRUE(contains(r.log, "<3>torvd: THREAD running\n")) << r.describe();
}

const std::string kFwNotice = "ioctl 0xFF01 0x18F8";  // 6392 bytes
const std::string kWriteFailed = "<3>torvd: failed to write torv firmware, ret=-1\n";
const std::string kUpdateFailed = "<3>torvd: firmware_update failed\n";

INSTANTIATE_TEST_SUITE_P(
    Torvd, FirmwareWrite,
    ::testing::Values(
        WriteCase{"ShortWriteIsContinued",
                  {"write 100"},
                  {"open", "write 100", "write 6292", kFwNotice, "close"},
                  {},
                  true},
        WriteCase{"InterruptedWriteIsRetried",
                  {"write EINTR"},
                  {"open", "write EINTR", "write 6392", kFwNotice, "close"},
                  {},
                  true},
        WriteCase{"MixedShortAndInterrupted",
                  {"write 1000", "write EINTR", "write 2000"},
                  {"open", "write 1000", "write EINTR", "write 2000", "write 3392", kFwNotice,
                   "close"},
                  {},
                  true},
        WriteCase{"WriteError",
                  {"write EIO"},
                  {"open", "write EIO", "close"},
                  {kWriteFailed, kUpdateFailed},
                  false},
        WriteCase{"ErrorAfterShortWrite",
                  {"write 100", "write EIO"},
                  {"open", "write 100", "write EIO", "close"},
                  {kWriteFailed, kUpdateFailed},
                  false},
        WriteCase{"DriverStopsTakingBytes",
                  {"write 100", "write 0"},
                  {"open", "write 100", "write 0", "close"},
                  {kUpdateFailed},
                  false}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.label); });

TEST(TorvdStartup, UnopenableDeviceSkipsTheFirmwareButStillStartsTheMonitor) {
    TorvdRig rig;
    rig.script("open-fail 1");
    rig.byte(0x05);
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.calls, (Strings{"open refused", "open", "read 0x05", "ioctl 0xFF0D", "close",
                                "open refused"}))
        << r.describe();
    EXPECT_TRUE(r.image.empty());
    ASSERT_GE(r.log.size(), 4u) << r.describe();
    EXPECT_EQ(r.log[2], "<3>torvd: failed to open " + rig.root() + "/dev/torv ret=-1\n");
    EXPECT_EQ(r.log[3], kUpdateFailed);
}

TEST(TorvdStartup, FailedNoticeIsLoggedAndTheDeviceStillClosed) {
    TorvdRig rig;
    rig.script("ioctl-fail");
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.calls, (Strings{"open", "write 6392", kFwNotice, "close", "open refused"}))
        << r.describe();
    EXPECT_EQ(r.failures(), (Strings{"<3>torvd: failed to notify fw update, ret =-1\n"}));
}

TEST(TorvdStartup, ThreadCreationFailureEndsWithoutBatteryValues) {
    TorvdRig rig;
    rig.script("thread-fail");
    rig.battery("50", "250", "3800000", "-1000");
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.calls, (Strings{"open", "write 6392", kFwNotice, "close"})) << r.describe();
    EXPECT_EQ(r.log, (Strings{"<3>torvd: torvd_main enterd\n", "<3>torvd: run torvd ENGINE START!\n",
                              "<3>torvd: Failed to create monitor thread\n"}))
        << r.describe();
}

TEST(TorvdStartup, WithoutAnyDeviceTheDaemonLogsAndEnds) {
    // No fake driver: the real open of a missing device fails for main and monitor.
    TorvdRig rig;
    const TorvdResult r = rig.run(false);
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.log.size(), 8u) << r.describe();
    EXPECT_EQ(Strings(r.log.begin(), r.log.begin() + 4),
              (Strings{"<3>torvd: torvd_main enterd\n", "<3>torvd: run torvd ENGINE START!\n",
                       "<3>torvd: failed to open " + rig.root() + "/dev/torv ret=-1\n", kUpdateFailed}));
    EXPECT_EQ(r.monitorLog(), (Strings{"<3>torvd: THREAD running\n",
                                       "<3>torvd: /dev/torv can not open, ret=-1\n"}));
    EXPECT_TRUE(contains(r.log, "<3>torvd: THREAD is created!\n"));
    EXPECT_TRUE(contains(r.log, "<3>torvd: type=, soc=0, temp=0, vbat=0, ibat=0\n"));
}

struct BatteryLogCase {
    const char* label;
    std::optional<std::string> type, capacity, temp, voltage, current;
    const char* expected;
};

void PrintTo(const BatteryLogCase& c, std::ostream* os) {
    *os << c.label;
}

class StartupBatteryLog : public ::testing::TestWithParam<BatteryLogCase> {};

TEST_P(StartupBatteryLog, LogsTheValuesOnce) {
    const BatteryLogCase& c = GetParam();
    TorvdRig rig;
    if (c.type) rig.file("/sys/class/power_supply/usb/type", *c.type);
    if (c.capacity) rig.file("/sys/class/power_supply/battery/capacity", *c.capacity);
    if (c.temp) rig.file("/sys/class/power_supply/battery/temp", *c.temp);
    if (c.voltage) rig.file("/sys/class/power_supply/battery/voltage_now", *c.voltage);
    if (c.current) rig.file("/sys/class/power_supply/battery/current_now", *c.current);
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    Strings lines;
    for (const std::string& record : r.log)
        if (record.rfind("<3>torvd: type=", 0) == 0) lines.push_back(record);
    EXPECT_EQ(lines, Strings{std::string("<3>torvd: ") + c.expected + "\n"}) << r.describe();
}

const std::string kFortyType = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
// 29 spaces and 42 fill the 31 bytes read; the digits after them are never seen.
const std::string kFortyNumber = std::string(29, ' ') + "42" + "999999999";

INSTANTIATE_TEST_SUITE_P(
    Torvd, StartupBatteryLog,
    ::testing::Values(
        BatteryLogCase{"Typical", "USB_PD\n", "85\n", "250", "3800000\n", "-1000\n",
                       "type=USB_PD, soc=85, temp=25, vbat=3800, ibat=-1"},
        BatteryLogCase{"CurrentTruncatesTowardZero", "USB", "85", "250", "3450999", "-999",
                       "type=USB, soc=85, temp=25, vbat=3450, ibat=0"},
        BatteryLogCase{"NegativeTemperature", "USB", "85", "-15", "3800000", "1999",
                       "type=USB, soc=85, temp=-1, vbat=3800, ibat=1"},
        BatteryLogCase{"HexadecimalCapacity", "USB", "0x10", "250", "3800000", "0",
                       "type=USB, soc=16, temp=25, vbat=3800, ibat=0"},
        BatteryLogCase{"OctalCapacity", "USB", "010", "250", "3800000", "0",
                       "type=USB, soc=8, temp=25, vbat=3800, ibat=0"},
        BatteryLogCase{"TextAfterTheNumberIsIgnored", "USB", "85 %", "250C", "3800000", "0",
                       "type=USB, soc=85, temp=25, vbat=3800, ibat=0"},
        BatteryLogCase{"FortyCharacterValues", kFortyType, kFortyNumber, "250", "3800000", "0",
                       "type=ABCDEFGHIJKLMNOPQRSTUVWXYZabcde, soc=42, temp=25, vbat=3800, ibat=0"},
        BatteryLogCase{"EmptyFiles", "", "", "", "", "",
                       "type=, soc=0, temp=0, vbat=0, ibat=0"},
        BatteryLogCase{"NoFiles", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt, "type=, soc=0, temp=0, vbat=0, ibat=0"}),
    [](const ::testing::TestParamInfo<BatteryLogCase>& info) {
        return std::string(info.param.label);
    });

}  // namespace
