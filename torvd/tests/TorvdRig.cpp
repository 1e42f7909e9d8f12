#include "TorvdRig.h"
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const kRecordStart = "<3>torvd: ";

void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    VkTest::TempDir::write(path, content);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Kernel log records are not always line-feed terminated; each starts with the marker.
std::vector<std::string> records(const std::string& text) {
    std::vector<std::string> out;
    size_t start = text.find(kRecordStart);
    while (start != std::string::npos) {
        const size_t next = text.find(kRecordStart, start + 1);
        out.push_back(text.substr(start, next == std::string::npos ? next : next - start));
        start = next;
    }
    return out;
}

// Under a sanitizer the runtime must come first in a preload list; the daemon is
// built like this test, so the runtime this process uses is the one it needs.
std::string sanitizerRuntime() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name &&
                (std::strstr(info->dlpi_name, "libasan.so") || std::strstr(info->dlpi_name, "libtsan.so"))) {
                *static_cast<std::string*>(data) = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string toHex(const std::string& bytes) {
    std::string out;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

}  // namespace

std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

std::string firmwareImage(const std::string& name) {
    return VkTest::TempDir::read(std::string(TORVD_IMAGE_DIR) + "/" + name + ".bin");
}

std::vector<std::string> TorvdResult::monitorLog() const {
    std::vector<std::string> out;
    bool started = false;
    for (const std::string& r : log) {
        if (r == "<3>torvd: THREAD running\n") started = true;
        if (!started) continue;
        if (r == "<3>torvd: THREAD is created!\n" || startsWith(r, "<3>torvd: type=")) continue;
        out.push_back(r);
    }
    return out;
}

std::vector<std::string> TorvdResult::failures() const {
    std::vector<std::string> out;
    for (const std::string& r : log) {
        if (r.find("failed") != std::string::npos) out.push_back(r);
    }
    return out;
}

std::vector<std::string> TorvdResult::monitorCalls() const {
    // Start-up ends with its close (or with its refused open); the monitor opens next.
    size_t i = 0;
    while (i < calls.size() && calls[i] != "close" && calls[i] != "open refused") ++i;
    if (i < calls.size()) ++i;
    return std::vector<std::string>(calls.begin() + static_cast<long>(i), calls.end());
}

std::string TorvdResult::describe() const {
    std::string out = "exit " + std::to_string(exitCode) + (exited ? "" : " (killed)") + "\ncalls:\n";
    for (const std::string& c : calls) out += "  " + c + "\n";
    out += "log:\n";
    for (const std::string& r : log) out += "  " + r + (r.empty() || r.back() != '\n' ? "\n" : "");
    out += "stderr:\n" + stderrText;
    return out;
}

void TorvdRig::file(const std::string& systemPath, const std::string& content) {
    writeFile(root() + systemPath, content);
}

void TorvdRig::battery(const std::string& soc, const std::string& temp, const std::string& vbat,
                       const std::string& ibat) {
    file("/sys/class/power_supply/battery/capacity", soc + "\n");
    file("/sys/class/power_supply/battery/temp", temp + "\n");
    file("/sys/class/power_supply/battery/voltage_now", vbat + "\n");
    file("/sys/class/power_supply/battery/current_now", ibat + "\n");
}

void TorvdRig::script(const std::string& line) { script_ += line + "\n"; }

void TorvdRig::byte(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "byte %02x", value);
    script(text);
}

void TorvdRig::put(const std::string& systemPath, const std::string& content) {
    // The fake driver writes the file but makes no folders.
    std::filesystem::create_directories(std::filesystem::path(root() + systemPath).parent_path());
    script("put " + root() + systemPath + " " + toHex(content));
}

void TorvdRig::putBattery(const std::string& soc, const std::string& temp, const std::string& vbat,
                          const std::string& ibat) {
    put("/sys/class/power_supply/battery/capacity", soc + "\n");
    put("/sys/class/power_supply/battery/temp", temp + "\n");
    put("/sys/class/power_supply/battery/voltage_now", vbat + "\n");
    put("/sys/class/power_supply/battery/current_now", ibat + "\n");
}

TorvdResult TorvdRig::run(bool withFakeDriver) {
    TorvdResult result;
    if (root().empty()) return result;
    const std::string kmsg = root() + "/kmsg";
    const std::string calls = root() + "/calls";
    const std::string image = root() + "/image";
    const std::string scriptPath = root() + "/script";
    const std::string errPath = root() + "/stderr";
    writeFile(kmsg, "");
    writeFile(scriptPath, script_);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (startsWith(entry, "LD_PRELOAD=") || startsWith(entry, "TORVD_ROOT=") ||
            startsWith(entry, "ANDROID_KLOG_DEVICE=") || startsWith(entry, "TORVFAKE_"))
            continue;
        env.push_back(entry);
    }
    env.push_back("TORVD_ROOT=" + root());
    env.push_back("ANDROID_KLOG_DEVICE=" + kmsg);
    if (withFakeDriver) {
        const std::string runtime = sanitizerRuntime();
        env.push_back("LD_PRELOAD=" + (runtime.empty() ? "" : runtime + ":") + TORVD_FAKE_DRIVER);
        env.push_back("TORVFAKE_DEVICE=" + root() + "/dev/torv");
        env.push_back("TORVFAKE_SCRIPT=" + scriptPath);
        env.push_back("TORVFAKE_CALLS=" + calls);
        env.push_back("TORVFAKE_IMAGE=" + image);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string argv0 = "torvd";
    char* argv[] = {argv0.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TORVD_BINARY, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0) << "cannot start " << TORVD_BINARY;
    if (spawned != 0) return result;

    // The daemon ends by itself once the fake driver refuses an open; a hang is a fault.
    int status = 0;
    if (VkTest::becomesTrueWithin(std::chrono::seconds(30), [&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        result.exited = WIFEXITED(status);
        result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    result.calls = lines(VkTest::TempDir::read(calls));
    result.log = records(VkTest::TempDir::read(kmsg));
    result.image = VkTest::TempDir::read(image);
    result.stderrText = VkTest::TempDir::read(errPath);
    return result;
}
