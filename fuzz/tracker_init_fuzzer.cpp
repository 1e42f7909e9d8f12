// The real trackers' initialisation from the two configuration texts (the tracker
// and the device configuration, as a client hands them to velkor_device_init),
// then, for a tracker that initialised, IMU pairs and a few frames: what the
// trackers build from the texts (filter parameters, the camera rig, mapping and
// relocator set-up) is used at once, as on a device.
//
// Input: a flags byte (bits 0-1: frames to feed, 0 to 3; bit 2: two images per
// frame; bit 3: a finer texture), a little-endian u16 width and u16 height of the
// frames (at most 1024 x 1024), then the tracker configuration text up to a NUL
// byte and the device configuration text after it.
#include "FuzzSupport.h"
#include "VIO/TrackerLib/velkor.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint32_t kMaxSide = 1024;
const int64_t kStartNs = 1000000000;
const int64_t kImuStepNs = 5000000;
const int64_t kFrameStepNs = 50000000;

// One IMU pair at rest: no rotation, gravity along the body's x axis.
void imuPair(int64_t t) {
    velkor_sensor_data pair[2];
    std::memset(pair, 0, sizeof pair);
    pair[0].timestamp = pair[1].timestamp = t;
    pair[0].type = 1;
    pair[1].type = 0;
    pair[1].data[0] = 9.81f;
    velkor_pose pose;
    int ok = 0;
    velkor_imuupdate(&ok, pair, 2, &pose);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VkFuzz::quietVerboseLogger();
    VkFuzz::workInScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VkFuzz::Reader input(data, size);
    const uint8_t flags = input.u8();
    const uint32_t width = input.u16(), height = input.u16();
    const size_t header = 5;
    if (size < header) return 0;
    const char* text = reinterpret_cast<const char*>(data + header);
    const size_t textSize = size - header;
    const void* nul = std::memchr(text, 0, textSize);
    if (!nul) return 0;
    const std::string tracker(text, static_cast<const char*>(nul));
    const std::string device(static_cast<const char*>(nul) + 1, text + textSize);

    int ok = 0;
    velkor_device_init(&ok, tracker.c_str(), int(tracker.size() + 1), device.c_str(), int(device.size() + 1));
    if (ok == 1 && width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide) {
        const int frames = flags & 3;
        const int images = (flags & 4) ? 2 : 1;
        std::vector<uint8_t> pixels[2];
        for (int c = 0; c < images; ++c) {
            pixels[c].resize(size_t(width) * height);
            VkFuzz::texture(pixels[c].data(), width, height, width, (flags & 8) ? 4 : 12, 2 * uint32_t(c));
        }
        int64_t imuTime = kStartNs;
        for (int k = 0; k < frames; ++k) {
            const int64_t frameTime = kStartNs + 10000000 + k * kFrameStepNs;
            for (; imuTime <= frameTime + kImuStepNs; imuTime += kImuStepNs) imuPair(imuTime);
            velkor_gray_image views[2];
            for (int c = 0; c < images; ++c) {
                views[c].width = width;
                views[c].height = height;
                views[c].timestamp = frameTime;
                views[c].buf = pixels[c].data();
                views[c].bufLen = int32_t(pixels[c].size());
                views[c].stride = width;
            }
            velkor_pose pose;
            int frameOk = 0;
            velkor_multi_cameraupdate(&frameOk, frameTime, views, images, &pose);
        }
    }
    // Every input starts from an unloaded-like library: no tracker, no thread.
    velkor_deinit(&ok);
    VkFuzz::quietVerboseLogger();
    return 0;
}
