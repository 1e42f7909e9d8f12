// The monitor thread of the real torvd program against the fake driver: every command
// byte class with its exact notifications, the adapter version exchange, the battery
// evaluation and the handling of failed reads.
#include "TorvdRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const std::string kUpdatePresent = "ioctl 0x4004FF0E 0x4004FF0F";
const std::string kRequestIrq = "ioctl 0xFF0D";
const std::string kFastAllowed1 = "ioctl 0x4004FF02 0x4004FF03";
const std::string kFastAllowed3 = "ioctl 0x4004FF02 0x4004FF05";
const std::string kFastNotAllowed = "ioctl 0x4004FF02 0x4004FF04";
const std::string kFwNoticeFailed = "<3>torvd: failed to notify fw update, ret =-1\n";
const std::string kPresentFailed = "<3>torvd: failed to update torv present(1)\n";
const std::string kIrqFailed = "<3>torvd: failed to request IRQ\n";

std::string readLine(unsigned byte) {
    char text[16];
    std::snprintf(text, sizeof text, "read 0x%02x", byte);
    return text;
}

std::string versionReport(unsigned argument) { return "ioctl 0x4004FF0F " + hex(argument); }

// A battery that allows fast charging.
void goodBattery(TorvdRig& rig) { rig.battery("50", "250", "3800000", "-1000"); }

// Splits the monitor's calls into the calls of each cycle, from its read to its close.
std::vector<Strings> cycles(const TorvdResult& r) {
    std::vector<Strings> out;
    for (const std::string& call : r.monitorCalls()) {
        if (call.rfind("read ", 0) == 0) out.emplace_back();
        if (!out.empty()) out.back().push_back(call);
    }
    return out;
}

struct CommandCase {
    unsigned byte;
    Strings notifications;  // between the read and the interrupt request
    Strings failures;       // logged when every ioctl fails
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", c.byte);
    *os << text;
}

class Command : public ::testing::TestWithParam<CommandCase> {};

TEST_P(Command, IsAnsweredWithItsNotificationsThenTheCycleEnd) {
    const CommandCase& c = GetParam();
    {
        TorvdRig rig;
        goodBattery(rig);
        rig.byte(c.byte);
        const TorvdResult r = rig.run();
        ASSERT_TRUE(r.exited) << r.describe();
        EXPECT_EQ(r.exitCode, 0);
        Strings expected = {"open", readLine(c.byte)};
        expected.insert(expected.end(), c.notifications.begin(), c.notifications.end());
        expected.insert(expected.end(), {kRequestIrq, "close", "open refused"});
        EXPECT_EQ(r.monitorCalls(), expected) << r.describe();
        EXPECT_TRUE(r.failures().empty()) << r.describe();
    }
    {
        TorvdRig rig;
        goodBattery(rig);
        rig.script("ioctl-fail");
        rig.byte(c.byte);
        const TorvdResult r = rig.run();
        ASSERT_TRUE(r.exited) << r.describe();
        Strings expected = {kFwNoticeFailed};
        expected.insert(expected.end(), c.failures.begin(), c.failures.end());
        expected.push_back(kIrqFailed);
        EXPECT_EQ(r.failures(), expected) << r.describe();
    }
}

const Strings kNone = {};
const Strings kUndefined = {"ioctl 0xFF0B", kUpdatePresent};
const Strings kUndefinedFailed = {"<3>torvd: failed to notify undefined cmd\n", kPresentFailed};
const Strings kInvalid = {"ioctl 0xFF0C", kUpdatePresent};
const Strings kInvalidFailed = {"<3>torvd: failed to notify invalid data cmd\n", kPresentFailed};
const Strings kFull = {"ioctl 0x4004FF04 0x4004FF05", "ioctl 0x4004FF04 0x4004FF07", "sleep 2",
                       "ioctl 0x4004FF04 0x4004FF06", kUpdatePresent};
const Strings kFullFailed = {"<3>torvd: failed to notify full(1)\n",
                             "<3>torvd: failed to notify full(3)\n",
                             "<3>torvd: failed to notify full(2)\n", kPresentFailed};

INSTANTIATE_TEST_SUITE_P(
    Torvd, Command,
    ::testing::Values(
        CommandCase{0x00, kNone, kNone}, CommandCase{0x05, kNone, kNone},
        CommandCase{0x0F, kNone, kNone},
        CommandCase{0x50, kUndefined, kUndefinedFailed},
        CommandCase{0x51, kUndefined, kUndefinedFailed},
        CommandCase{0x53, kUndefined, kUndefinedFailed},
        CommandCase{0x55, kUndefined, kUndefinedFailed},
        CommandCase{0x56, kUndefined, kUndefinedFailed},
        CommandCase{0x57, kUndefined, kUndefinedFailed},
        CommandCase{0x10, kInvalid, kInvalidFailed}, CommandCase{0x4F, kInvalid, kInvalidFailed},
        CommandCase{0x60, kInvalid, kInvalidFailed}, CommandCase{0x61, kInvalid, kInvalidFailed},
        CommandCase{0xFF, kInvalid, kInvalidFailed},
        CommandCase{0x52,
                    {kFastAllowed1, kFastAllowed3, kUpdatePresent},
                    {"<3>torvd: failed to notify fast present(1)\n",
                     "<3>torvd: failed to notify fast present(3)\n", kPresentFailed}},
        CommandCase{0x54,
                    {"ioctl 0x4004FF03 0x4004FF04", "ioctl 0x4004FF03 0x4004FF05", kUpdatePresent},
                    {"<3>torvd: failed to notify fast absent(1)\n",
                     "<3>torvd: failed to notify fast absent(2)\n", kPresentFailed}},
        CommandCase{0x58,
                    {"ioctl 0x4004FF0A 0x4004FF0B", kUpdatePresent},
                    {"<3>torvd: failed to notify i2c allow(1)\n", kPresentFailed}},
        CommandCase{0x59, kFull, kFullFailed}, CommandCase{0x5A, kFull, kFullFailed},
        CommandCase{0x5B,
                    {"ioctl 0x4004FF08 0x4004FF09", "ioctl 0x4004FF08 0x4004FF0A"},
                    {"<3>torvd: torv TORV_NOTIFY_ADAPTER_FW_UPDATE failed\n",
                     "<3>torvd: torv TORV_NOTIFY_ADAPTER_FW_UPDATE+2 failed\n"}},
        CommandCase{0x5C,
                    {"ioctl 0x4004FF07 0x4004FF08", "sleep 2", "ioctl 0x4004FF07 0x4004FF09",
                     kUpdatePresent},
                    {"<3>torvd: failed to notify over temp(1)\n",
                     "<3>torvd: failed to notify over temp(2)\n", kPresentFailed}},
        CommandCase{0x5D,
                    {"ioctl 0x4004FF09 0x4004FF0A"},
                    {"<3>torvd: failed to notify btb over temp(1)\n"}},
        CommandCase{0x5E,
                    {"ioctl 0x4004FF09 0x4004FF0A"},
                    {"<3>torvd: failed to feedback ADAPTER_VERION_REQ\n"}},
        // The version report's result is not looked at.
        CommandCase{0x5F,
                    {versionReport(1), kFastAllowed1, kFastAllowed3},
                    {"<3>torvd: failed to notify fast present(1)\n",
                     "<3>torvd: failed to notify fast present(3)\n"}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) {
        char name[16];
        std::snprintf(name, sizeof name, "Byte%02X", info.param.byte);
        return std::string(name);
    });

TEST(TorvdMonitor, VersionRequestThenVersionThenReportAgain) {
    TorvdRig rig;
    goodBattery(rig);
    for (unsigned b : {0x5Eu, 0x29u, 0x5Fu}) rig.byte(b);
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.monitorCalls(),
              (Strings{"open",        "read 0x5e",   "ioctl 0x4004FF09 0x4004FF0A",
                       kRequestIrq,   "close",       "open",
                       "read 0x29",   versionReport(3), kFastAllowed1,
                       kFastAllowed3, kRequestIrq,   "close",
                       "open",        "read 0x5f",   versionReport(3),
                       kFastAllowed1, kFastAllowed3, kRequestIrq,
                       "close",       "open refused"}))
        << r.describe();
    EXPECT_EQ(r.monitorLog(),
              (Strings{"<3>torvd: THREAD running\n", "<3>torvd: torv read\n",
                       "<3>torvd: torv read\n", "<3>torvd: get_adapter_firmware =0x29\n",
                       "<3>torvd: soc=50, temp=25, vbat=3800, ibat=-1", "<3>torvd: torv read\n",
                       "<3>torvd: soc=50, temp=25, vbat=3800, ibat=-1",
                       "<3>torvd: /dev/torv can not open, ret=-1\n"}))
        << r.describe();
}

struct VersionCase {
    const char* label;
    std::vector<unsigned> bytes;
    Strings reports;  // every version report, in order
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.label;
}

class VersionExchange : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionExchange, ReportsTheStoredVersion) {
    const VersionCase& c = GetParam();
    TorvdRig rig;
    goodBattery(rig);
    for (unsigned b : c.bytes) rig.byte(b);
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    Strings reports;
    for (const std::string& call : r.calls)
        if (call.rfind("ioctl 0x4004FF0F ", 0) == 0) reports.push_back(call);
    EXPECT_EQ(reports, c.reports) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Torvd, VersionExchange,
    ::testing::Values(
        VersionCase{"Version29", {0x5E, 0x29, 0x5F}, {versionReport(3), versionReport(3)}},
        VersionCase{"Version19", {0x5E, 0x19, 0x5F}, {versionReport(2), versionReport(2)}},
        VersionCase{"OtherVersion", {0x5E, 0x07, 0x5F}, {versionReport(1), versionReport(1)}},
        // 0x52 after a version request is the version, not a battery check.
        VersionCase{"CommandByteTakenAsVersion", {0x5E, 0x52}, {versionReport(1)}},
        VersionCase{"FastAbsentForgetsTheVersion",
                    {0x5E, 0x29, 0x54, 0x5F},
                    {versionReport(3), versionReport(1)}},
        VersionCase{"FastAbsentThenReport", {0x54, 0x5F}, {versionReport(1)}},
        VersionCase{"ReportBeforeAnyVersion", {0x5F}, {versionReport(1)}},
        // The reply clears the pending flag: the third byte is a request again.
        VersionCase{"RequestAsVersionThenRequest", {0x5E, 0x5E, 0x5E, 0x29}, {versionReport(1),
                                                                              versionReport(3)}}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.label); });

TEST(TorvdMonitor, VersionReplyIsNotFollowedByUpdatePresent) {
    TorvdRig rig;
    goodBattery(rig);
    for (unsigned b : {0x5Eu, 0x52u}) rig.byte(b);
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    const auto c = cycles(r);
    ASSERT_EQ(c.size(), 2u) << r.describe();
    EXPECT_EQ(c[1], (Strings{"read 0x52", versionReport(1), kFastAllowed1, kFastAllowed3,
                             kRequestIrq, "close", "open refused"}));
    EXPECT_TRUE(std::find(r.log.begin(), r.log.end(), "<3>torvd: get_adapter_firmware =0x52\n") !=
                r.log.end())
        << r.describe();
}

struct ReadFailureCase {
    const char* label;
    const char* failure;   // script line
    const char* recorded;  // the fake driver's record of the read
    const char* logged;
};

void PrintTo(const ReadFailureCase& c, std::ostream* os) {
    *os << c.label;
}

class FailedRead : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(FailedRead, EndsTheCycleWithoutRepeatingThePreviousCommand) {
    const ReadFailureCase& c = GetParam();
    TorvdRig rig;
    goodBattery(rig);
    rig.byte(0x59);
    rig.script(c.failure);
    rig.byte(0x05);
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    const auto cy = cycles(r);
    ASSERT_EQ(cy.size(), 3u) << r.describe();
    EXPECT_EQ(cy[1], (Strings{c.recorded, kRequestIrq, "close", "open"}));
    EXPECT_EQ(cy[2], (Strings{"read 0x05", kRequestIrq, "close", "open refused"}));
    EXPECT_EQ(r.failures(), (Strings{c.logged})) << r.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Torvd, FailedRead,
    ::testing::Values(
        ReadFailureCase{"Error", "read-error", "read error", "<3>torvd: failed to read, ret=-1, recvdata=0x59\n"},
        ReadFailureCase{"Empty", "read-empty", "read empty", "<3>torvd: failed to read, ret=0, recvdata=0x59\n"}),
    [](const ::testing::TestParamInfo<ReadFailureCase>& info) {
        return std::string(info.param.label);
    });

TEST(TorvdMonitor, FailedFirstReadLogsTheInitialCommandByte) {
    TorvdRig rig;
    rig.script("read-error");
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    EXPECT_EQ(r.monitorCalls(),
              (Strings{"open", "read error", kRequestIrq, "close", "open refused"}));
    EXPECT_EQ(r.failures(), (Strings{"<3>torvd: failed to read, ret=-1, recvdata=0x0\n"}));
}

TEST(TorvdMonitor, VersionRequestStaysPendingAcrossAFailedRead) {
    TorvdRig rig;
    goodBattery(rig);
    rig.byte(0x5E);
    rig.script("read-error");
    rig.byte(0x29);
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    const auto cy = cycles(r);
    ASSERT_EQ(cy.size(), 3u) << r.describe();
    EXPECT_EQ(cy[1], (Strings{"read error", kRequestIrq, "close", "open"}));
    EXPECT_EQ(cy[2], (Strings{"read 0x29", versionReport(3), kFastAllowed1, kFastAllowed3,
                              kRequestIrq, "close", "open refused"}));
}

struct Battery {
    const char* soc;
    const char* temp;
    const char* vbat;
    bool allowed;
};

TEST(TorvdMonitor, FastChargingIsAllowedOnlyInsideTheLimits) {
    const Battery cases[] = {
        {"50", "124", "3800000", false}, {"50", "125", "3800000", true},
        {"50", "430", "3800000", true},  {"50", "431", "3800000", false},
        {"50", "-15", "3800000", false}, {"0", "250", "4200000", false},
        {"1", "250", "3450000", true},   {"1", "250", "3449999", false},
        {"2", "125", "3450000", true},   {"2", "250", "3449999", false},
        {"3", "250", "3449999", true},   {"3", "250", "0", true},
        {"85", "250", "3800000", true},  {"85", "430", "3450000", true},
        {"86", "250", "3800000", false}, {"-1", "250", "4200000", false},
        {"1", "124", "4200000", false},
    };
    TorvdRig rig;
    for (const Battery& b : cases) {
        rig.putBattery(b.soc, b.temp, b.vbat, "-1500");
        rig.byte(0x52);
    }
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    const auto cy = cycles(r);
    ASSERT_EQ(cy.size(), std::size(cases)) << r.describe();
    Strings evaluations;
    for (const std::string& record : r.log)
        if (record.rfind("<3>torvd: soc=", 0) == 0) evaluations.push_back(record);
    ASSERT_EQ(evaluations.size(), std::size(cases)) << r.describe();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Battery& b = cases[i];
        SCOPED_TRACE(std::string("soc ") + b.soc + ", temp " + b.temp + ", vbat " + b.vbat);
        const Strings answer =
            b.allowed ? Strings{kFastAllowed1, kFastAllowed3} : Strings{kFastNotAllowed};
        EXPECT_EQ(Strings(cy[i].begin() + 1, cy[i].end() - 4), answer);
        EXPECT_EQ(cy[i][cy[i].size() - 4], kUpdatePresent);
        const int temp = std::stoi(b.temp), vbat = std::stoi(b.vbat);
        EXPECT_EQ(evaluations[i], "<3>torvd: soc=" + std::string(b.soc) +
                                      ", temp=" + std::to_string(temp / 10) +
                                      ", vbat=" + std::to_string(vbat / 1000) + ", ibat=-1");
    }
}

struct Step {
    const char* label;
    const char* file;     // battery file rewritten before the command, or null
    const char* content;
    const char* logged;   // the evaluation record
    bool allowed;
};

TEST(TorvdMonitor, UnreadableFiguresKeepTheirValueButNeverAllowFastCharging) {
    const Step steps[] = {
        {"no files yet", nullptr, nullptr, "soc=0, temp=0, vbat=0, ibat=0", false},
        {"all four good", "all", nullptr, "soc=50, temp=25, vbat=3800, ibat=-1", true},
        {"capacity with a trailing space", "capacity", "85 ", "soc=50, temp=25, vbat=3800, ibat=-1",
         false},
        {"capacity fixed", "capacity", "85\n", "soc=85, temp=25, vbat=3800, ibat=-1", true},
        {"temperature not a number", "temp", "abc", "soc=85, temp=25, vbat=3800, ibat=-1", false},
        {"temperature fixed", "temp", "300", "soc=85, temp=30, vbat=3800, ibat=-1", true},
        {"current empty", "current_now", "", "soc=85, temp=30, vbat=3800, ibat=-1", false},
        {"current in hexadecimal", "current_now", "0x10\n", "soc=85, temp=30, vbat=3800, ibat=0",
         true},
        {"voltage with a unit", "voltage_now", "3700000uV", "soc=85, temp=30, vbat=3800, ibat=0",
         false},
        {"capacity with two line feeds", "capacity", "40\n\n", "soc=40, temp=30, vbat=3800, ibat=0",
         false},
        {"voltage fixed", "voltage_now", "3700000", "soc=40, temp=30, vbat=3700, ibat=0", true},
        {"capacity of 40 characters", "capacity", nullptr, "soc=42, temp=30, vbat=3700, ibat=0",
         true},
    };
    const std::string forty = std::string(29, ' ') + "42" + "999999999";
    TorvdRig rig;
    for (const Step& s : steps) {
        if (s.file && std::string(s.file) == "all") {
            rig.putBattery("50", "250", "3800000", "-1000");
        } else if (s.file) {
            rig.put(std::string("/sys/class/power_supply/battery/") + s.file,
                    s.content ? s.content : forty);
        }
        rig.byte(0x52);
    }
    const TorvdResult r = rig.run();
    ASSERT_TRUE(r.exited) << r.describe();
    const auto cy = cycles(r);
    ASSERT_EQ(cy.size(), std::size(steps)) << r.describe();
    Strings evaluations;
    for (const std::string& record : r.log)
        if (record.rfind("<3>torvd: soc=", 0) == 0) evaluations.push_back(record);
    ASSERT_EQ(evaluations.size(), std::size(steps)) << r.describe();
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].label);
        EXPECT_EQ(evaluations[i], std::string("<3>torvd: ") + steps[i].logged);
        EXPECT_EQ(cy[i][1], steps[i].allowed ? kFastAllowed1 : kFastNotAllowed);
    }
}

}  // namespace
