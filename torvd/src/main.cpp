// torvd: writes the fast-charge microcontroller's firmware into the fast-charge
// driver's device, then serves the driver's commands from the monitor thread.
#include "torvd/firmware_images.h"
#include "torvd/torv_requests.h"
#include "torvd/torvd.h"

#include <cutils/klog.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace torvd {
namespace {

struct Image {
    const unsigned char* data;
    size_t size;
};

bool exists(const char* systemPath) {
    return ::access(torvd_path(systemPath).c_str(), F_OK) == 0;
}

// The kernel publishes a marker for the charger chip it found; the first rule that
// matches wins.
Image choose_image() {
    if (exists(kMarkerMcua)) return {mcua_fw_data_4450, sizeof mcua_fw_data_4450};
    if (exists(kMarkerKoltChg) && exists(kMarker3800))
        return {Mcub_5v_6A_4450mv_3800mAh, sizeof Mcub_5v_6A_4450mv_3800mAh};
    if (exists(kMarkerKoltChg) && exists(kMarker4085))
        return {Mcub_5v_6A_4450mv_4085mAh, sizeof Mcub_5v_6A_4450mv_4085mAh};
    if (exists(kMarkerKoltChg)) return {Mcub_5v_6A_4400mv, sizeof Mcub_5v_6A_4400mv};
    return {torvchg_firmware_data, sizeof torvchg_firmware_data};
}

// The driver must only hear of an image it received whole, so short writes and
// interruptions are continued; a driver that stops taking bytes fails the update.
bool write_image(int fd, const Image& image) {
    size_t done = 0;
    while (done < image.size) {
        const ssize_t n = ::write(fd, image.data + done, image.size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            klog_write(kLogLevel, "<3>torvd: failed to write torv firmware, ret=%d\n",
                       static_cast<int>(n));
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void update_firmware() {
    const std::string device = torvd_path(kTorvDevice);
    torv_fd = ::open(device.c_str(), O_RDWR);
    if (torv_fd < 0) {
        klog_write(kLogLevel, "<3>torvd: failed to open %s ret=%d\n", device.c_str(), torv_fd);
        klog_write(kLogLevel, "<3>torvd: firmware_update failed\n");
        return;
    }
    const Image image = choose_image();
    if (!write_image(torv_fd, image)) {
        ::close(torv_fd);
        klog_write(kLogLevel, "<3>torvd: firmware_update failed\n");
        return;
    }
    const int r = ::ioctl(torv_fd, TORV_NOTIFY_FW_UPDATE, static_cast<unsigned long>(image.size));
    if (r < 0) klog_write(kLogLevel, "<3>torvd: failed to notify fw update, ret =%d\n", r);
    ::close(torv_fd);
}

// A value file's number, 0 when the file cannot be read.
int read_number(const char* systemPath) {
    char buffer[kValueBufferSize];
    if (read_file(torvd_path(systemPath).c_str(), buffer) < 0) return 0;
    return static_cast<int>(std::strtol(buffer, nullptr, 0));
}

void log_battery_values() {
    // An unreadable type file leaves the buffer as it is: logged as an empty text.
    char type[kValueBufferSize] = "";
    read_file(torvd_path(kUsbType).c_str(), type);
    const int soc = read_number(kBatteryCapacity);
    const int temp = read_number(kBatteryTemp) / 10;
    const int vbat = read_number(kBatteryVoltage) / 1000;
    const int ibat = read_number(kBatteryCurrent) / 1000;
    klog_write(kLogLevel, "<3>torvd: type=%s, soc=%d, temp=%d, vbat=%d, ibat=%d\n", type, soc,
               temp, vbat, ibat);
}

}  // namespace
}  // namespace torvd

int main(int argc, char** argv) {
    using namespace torvd;
    klog_write(kLogLevel, "<3>torvd: torvd_main enterd\n");
    if (argc != 0) klog_write(kLogLevel, "<3>torvd: run %s ENGINE START!\n", argv[0]);

    update_firmware();

    pthread_t monitor;
    if (pthread_create(&monitor, nullptr, monitor_thread, nullptr) != 0) {
        klog_write(kLogLevel, "<3>torvd: Failed to create monitor thread\n");
        return 0;
    }
    klog_write(kLogLevel, "<3>torvd: THREAD is created!\n");

    log_battery_values();

    pthread_join(monitor, nullptr);
    return 0;
}
