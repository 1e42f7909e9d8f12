// The fast-charge daemon's inputs: the command bytes the driver sends and the
// battery values in sysfs. The sysfs files are written from the input under a
// scratch TORVD_ROOT; each command byte then goes through the monitor's handling
// with a device on which every notification fails (so every failure line is
// formatted as well).
//
// Input: five value files (usb type, capacity, temp, voltage_now, current_now),
// each a length byte (255: no file; else modulo 41) and its content, then the
// command bytes.
#include "FuzzSupport.h"
#include "torvd/torvd.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The daemon pauses two seconds after some notifications; the fuzzer does not wait.
extern "C" unsigned int sleep(unsigned int) { return 0; }

namespace {

const char* const kValueFiles[] = {torvd::kUsbType, torvd::kBatteryCapacity, torvd::kBatteryTemp,
                                   torvd::kBatteryVoltage, torvd::kBatteryCurrent};

void makeFolders(const std::string& root) {
    for (const char* folder : {"/sys", "/sys/class", "/sys/class/power_supply", "/sys/class/power_supply/usb",
                               "/sys/class/power_supply/battery", "/dev"}) {
        mkdir((root + folder).c_str(), 0700);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& root = VkFuzz::scratchDir();
    makeFolders(root);
    // Read once by the daemon, at its first look-up.
    setenv("TORVD_ROOT", root.c_str(), 1);
    setenv("ANDROID_KLOG_DEVICE", "/dev/null", 1);
    // ioctl on /dev/null fails, so every notification takes its failure path.
    torvd::torv_fd = open("/dev/null", O_RDWR);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t offset = 0;
    for (const char* file : kValueFiles) {
        const uint8_t code = offset < size ? data[offset++] : 0;
        const std::string path = torvd::torvd_path(file);
        if (code == 255) {
            unlink(path.c_str());
            continue;
        }
        const size_t length = code % 41;
        const size_t n = offset + length <= size ? length : size - offset;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) std::abort();
        if (n > 0 && write(fd, data + offset, n) != static_cast<ssize_t>(n)) std::abort();
        close(fd);
        offset += n;
    }
    torvd::version_reply_pending = 0;
    torvd::adapter_fw_version = 0;
    torvd::BatteryFigures battery;
    for (; offset < size; ++offset) torvd::handle_byte(data[offset], &battery);
    return 0;
}
