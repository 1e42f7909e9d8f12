// Program state and helpers shared by the start-up (main) and the monitor thread.
#ifndef TORVD_TORVD_H
#define TORVD_TORVD_H

#include <string>

namespace torvd {

// Every line goes to the kernel log at this level; each text carries "<3>" itself.
constexpr int kLogLevel = 3;

// Buffer size that read_file expects.
constexpr int kValueBufferSize = 32;

// Device, marker and battery files by their system names.
constexpr const char* kTorvDevice = "/dev/torv";
constexpr const char* kMarkerMcua = "/proc/mcua_exit";
constexpr const char* kMarkerKoltChg = "/proc/kolt_chg_exit";
constexpr const char* kMarker3800 = "/proc/torv_3800_4p45_exit";
constexpr const char* kMarker4085 = "/proc/torv_4085_4p45_exit";
constexpr const char* kUsbType = "/sys/class/power_supply/usb/type";
constexpr const char* kBatteryCapacity = "/sys/class/power_supply/battery/capacity";
constexpr const char* kBatteryTemp = "/sys/class/power_supply/battery/temp";
constexpr const char* kBatteryVoltage = "/sys/class/power_supply/battery/voltage_now";
constexpr const char* kBatteryCurrent = "/sys/class/power_supply/battery/current_now";

// Where a system file is looked up: under the root folder named by the environment
// variable TORVD_ROOT (empty, the real root, by default). Read once.
std::string torvd_path(const char* systemPath);

// No lock: main only touches these before the monitor thread starts.
extern int torv_fd;
extern int adapter_fw_version;
extern unsigned char version_reply_pending;
extern unsigned char monitor_running;

// Reads a small value file into buffer (kValueBufferSize bytes): at most 31 bytes,
// NUL-terminated, one trailing line feed dropped. Returns the characters kept, or
// -1 (buffer untouched) when the file cannot be opened or holds nothing.
int read_file(const char* path, char* buffer);

// Battery figures in their sysfs units; each keeps its last good value.
struct BatteryFigures {
    int soc = 0;   // percent
    int temp = 0;  // tenths of a degree Celsius
    int vbat = 0;  // microvolts
    int ibat = 0;  // microamperes
};

// Acts on one byte read from the device (torv_fd): the adapter's firmware version
// when a version reply is pending, else the command it names. Battery figures are
// refreshed from sysfs where the command asks for an evaluation.
void handle_byte(unsigned char byte, BatteryFigures* battery);

// Serves the driver's command bytes until the device cannot be (re)opened.
void* monitor_thread(void* argument);

}  // namespace torvd

#endif
