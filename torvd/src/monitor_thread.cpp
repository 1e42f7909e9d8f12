#include "torvd/torv_requests.h"
#include "torvd/torvd.h"

#include <cutils/klog.h>

#include <cstdlib>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace torvd {
namespace {

// Sends a notification whose argument is a plain value; a failure is logged only.
void notify(unsigned long request, unsigned long argument, const char* failure) {
    if (::ioctl(torv_fd, request, argument) < 0) klog_write(kLogLevel, "%s", failure);
}

void notify_plain(unsigned long request, const char* failure) {
    if (::ioctl(torv_fd, request) < 0) klog_write(kLogLevel, "%s", failure);
}

void update_present() {
    notify(TORV_NOTIFY_UPDATE_PRESENT, TORV_NOTIFY_UPDATE_PRESENT + 1,
           "<3>torvd: failed to update torv present(1)\n");
}

void version_report(int version) {
    const unsigned long argument = version == 0x19 ? 2 : version == 0x29 ? 3 : 1;
    ::ioctl(torv_fd, TORV_NOTIFY_ADAPTER_FW_VERSION, argument);
}

// Updates figure from a value file holding exactly one number (a trailing line feed
// allowed). Returns false, leaving figure as it was, when the file cannot be read or
// holds anything else.
bool read_figure(const char* systemPath, int* figure) {
    char buffer[kValueBufferSize];
    if (read_file(torvd_path(systemPath).c_str(), buffer) < 0) return false;
    char* end = nullptr;
    const long value = std::strtol(buffer, &end, 0);
    if (end == buffer || (*end != '\0' && *end != '\n')) return false;
    *figure = static_cast<int>(value);
    return true;
}

bool fast_charge_allowed(const BatteryFigures& b) {
    const bool tempOk = b.temp >= 125 && b.temp <= 430;
    const bool socOk = b.soc >= 3 && b.soc <= 85;
    const bool lowSocOk = b.soc >= 1 && b.soc <= 85 && b.vbat > 3449999;
    return tempOk && (socOk || lowSocOk);
}

void battery_evaluation(BatteryFigures* b) {
    bool allRead = read_figure(kBatteryCapacity, &b->soc);
    allRead = read_figure(kBatteryTemp, &b->temp) && allRead;
    allRead = read_figure(kBatteryVoltage, &b->vbat) && allRead;
    allRead = read_figure(kBatteryCurrent, &b->ibat) && allRead;
    klog_write(kLogLevel, "<3>torvd: soc=%d, temp=%d, vbat=%d, ibat=%d", b->soc, b->temp / 10,
               b->vbat / 1000, b->ibat / 1000);
    // A figure that could not be refreshed may be stale (a cool reading from before the
    // battery heated up), so it never allows fast charging.
    if (allRead && fast_charge_allowed(*b)) {
        notify(TORV_NOTIFY_FAST_PRESENT, TORV_NOTIFY_FAST_PRESENT + 1,
               "<3>torvd: failed to notify fast present(1)\n");
        notify(TORV_NOTIFY_FAST_PRESENT, TORV_NOTIFY_FAST_PRESENT + 3,
               "<3>torvd: failed to notify fast present(3)\n");
    } else {
        notify(TORV_NOTIFY_FAST_PRESENT, TORV_NOTIFY_FAST_PRESENT + 2,
               "<3>torvd: failed to notify fast present(2)\n");
    }
}

void dispatch(unsigned char command, BatteryFigures* battery) {
    switch (command) {
    case 0x50:
    case 0x51:
    case 0x53:
    case 0x55:
    case 0x56:
    case 0x57:
        notify_plain(TORV_NOTIFY_UNDEFINED_CMD, "<3>torvd: failed to notify undefined cmd\n");
        update_present();
        return;
    case 0x52:
        battery_evaluation(battery);
        update_present();
        return;
    case 0x54:
        notify(TORV_NOTIFY_FAST_ABSENT, TORV_NOTIFY_FAST_ABSENT + 1,
               "<3>torvd: failed to notify fast absent(1)\n");
        notify(TORV_NOTIFY_FAST_ABSENT, TORV_NOTIFY_FAST_ABSENT + 2,
               "<3>torvd: failed to notify fast absent(2)\n");
        update_present();
        adapter_fw_version = 0;
        return;
    case 0x58:
        notify(TORV_NOTIFY_I2C_ALLOW, TORV_NOTIFY_I2C_ALLOW + 1,
               "<3>torvd: failed to notify i2c allow(1)\n");
        update_present();
        return;
    case 0x59:
    case 0x5A:
        notify(TORV_NOTIFY_FULL, TORV_NOTIFY_FULL + 1, "<3>torvd: failed to notify full(1)\n");
        notify(TORV_NOTIFY_FULL, TORV_NOTIFY_FULL + 3, "<3>torvd: failed to notify full(3)\n");
        ::sleep(2);
        notify(TORV_NOTIFY_FULL, TORV_NOTIFY_FULL + 2, "<3>torvd: failed to notify full(2)\n");
        update_present();
        return;
    case 0x5B:
        notify(TORV_NOTIFY_ADAPTER_FW_UPDATE, TORV_NOTIFY_ADAPTER_FW_UPDATE + 1,
               "<3>torvd: torv TORV_NOTIFY_ADAPTER_FW_UPDATE failed\n");
        notify(TORV_NOTIFY_ADAPTER_FW_UPDATE, TORV_NOTIFY_ADAPTER_FW_UPDATE + 2,
               "<3>torvd: torv TORV_NOTIFY_ADAPTER_FW_UPDATE+2 failed\n");
        return;
    case 0x5C:
        notify(TORV_NOTIFY_OVER_TEMP, TORV_NOTIFY_OVER_TEMP + 1,
               "<3>torvd: failed to notify over temp(1)\n");
        ::sleep(2);
        notify(TORV_NOTIFY_OVER_TEMP, TORV_NOTIFY_OVER_TEMP + 2,
               "<3>torvd: failed to notify over temp(2)\n");
        update_present();
        return;
    case 0x5D:
        notify(TORV_NOTIFY_BTB_OVER_TEMP, TORV_NOTIFY_BTB_OVER_TEMP + 1,
               "<3>torvd: failed to notify btb over temp(1)\n");
        return;
    case 0x5E:
        version_reply_pending = 1;
        notify(TORV_NOTIFY_BTB_OVER_TEMP, TORV_NOTIFY_BTB_OVER_TEMP + 1,
               "<3>torvd: failed to feedback ADAPTER_VERION_REQ\n");
        return;
    case 0x5F:
        version_reply_pending = 0;
        version_report(adapter_fw_version);
        battery_evaluation(battery);
        return;
    default:
        if (command <= 0x0F) return;
        notify_plain(TORV_NOTIFY_INVALID_DATA_CMD, "<3>torvd: failed to notify invalid data cmd\n");
        update_present();
        return;
    }
}

bool open_device() {
    torv_fd = ::open(torvd_path(kTorvDevice).c_str(), O_RDWR);
    if (torv_fd < 0) {
        klog_write(kLogLevel, "<3>torvd: /dev/torv can not open, ret=%d\n", torv_fd);
        return false;
    }
    return true;
}

}  // namespace

void handle_byte(unsigned char byte, BatteryFigures* battery) {
    if (version_reply_pending == 1) {
        adapter_fw_version = byte;
        klog_write(kLogLevel, "<3>torvd: get_adapter_firmware =0x%x\n", byte);
        version_reply_pending = 0;
        version_report(adapter_fw_version);
        battery_evaluation(battery);
    } else {
        dispatch(byte, battery);
    }
}

void* monitor_thread(void*) {
    if (monitor_running) return nullptr;
    klog_write(kLogLevel, "<3>torvd: THREAD running\n");
    monitor_running = 1;
    if (!open_device()) return nullptr;

    unsigned char command = 0;
    BatteryFigures battery;
    for (;;) {
        klog_write(kLogLevel, "<3>torvd: torv read\n");
        unsigned char received = 0;
        const ssize_t n = ::read(torv_fd, &received, 1);
        if (n <= 0) {
            // Nothing new arrived: acting on the previous byte would repeat a stale command.
            klog_write(kLogLevel, "<3>torvd: failed to read, ret=%d, recvdata=0x%x\n",
                       static_cast<int>(n), command);
        } else {
            command = received;
            handle_byte(command, &battery);
        }

        notify_plain(TORV_NOTIFY_REQUEST_IRQ, "<3>torvd: failed to request IRQ\n");
        ::close(torv_fd);
        if (!monitor_running) return nullptr;
        if (!open_device()) return nullptr;
    }
}

}  // namespace torvd
