// Test rig: runs the real torvd program against a root folder built by the test, with
// the fake fast-charge driver preloaded to serve "/dev/torv".
#ifndef TORVD_TESTS_TORVD_RIG_H
#define TORVD_TESTS_TORVD_RIG_H

#include <string>
#include <vector>

#include "VkTest/TempDir.h"

struct TorvdResult {
    bool exited = false;  // ended by itself (not killed by the rig's deadline)
    int exitCode = -1;
    std::vector<std::string> calls;  // device calls recorded by the fake driver
    std::vector<std::string> log;    // kernel log records, each starting "<3>torvd: "
    std::string image;               // bytes the device accepted
    std::string stderrText;

    // Records logged by the monitor thread: from "THREAD running" on, without the two
    // records main logs meanwhile.
    std::vector<std::string> monitorLog() const;
    // Records containing "failed", in order.
    std::vector<std::string> failures() const;
    // Device calls after start-up (from the monitor's first open on).
    std::vector<std::string> monitorCalls() const;
    // Everything needed to understand a failed expectation.
    std::string describe() const;
};

class TorvdRig {
public:
    TorvdRig() = default;
    TorvdRig(const TorvdRig&) = delete;
    TorvdRig& operator=(const TorvdRig&) = delete;

    // Files under the root, by their system path ("/proc/mcua_exit").
    void file(const std::string& systemPath, const std::string& content);
    void marker(const std::string& systemPath) { file(systemPath, ""); }
    // The four battery value files, each with a trailing line feed.
    void battery(const std::string& soc, const std::string& temp, const std::string& vbat,
                 const std::string& ibat);
    // Script lines for the fake driver (see fake_torv_driver.c).
    void script(const std::string& line);
    void byte(unsigned value);
    // Rewrites a file under the root before the next scripted read result.
    void put(const std::string& systemPath, const std::string& content);
    void putBattery(const std::string& soc, const std::string& temp, const std::string& vbat,
                    const std::string& ibat);

    TorvdResult run(bool withFakeDriver = true);

    const std::string& root() const { return root_.dir(); }

private:
    VkTest::TempDir root_;
    std::string script_;
};

// Bytes of a firmware image as embedded into torvd at build time.
std::string firmwareImage(const std::string& name);

// "0x%lX" of a value, as the fake driver records ioctl arguments.
std::string hex(unsigned long value);

#endif
