/*
 * Packs each tracker call into flat byte buffers and passes them to kelrpc_invoke, inputs first
 * and outputs last, with the method number and both counts. Scalars and lengths share the first
 * input buffer, while texts, samples and pixels are passed by pointer. All calls go through the
 * module handle that open() sets, so it comes first and close() last.
 */
#include "VelkorClient.h"

#include <cstring>

namespace Replay {

namespace {

// Primary buffers are little-endian and unaligned: values go in byte by byte.
template <class T>
void put(uint8_t* buffer, size_t offset, const T& value) {
    // A copy works at any offset, such as a pose at 12, where a cast pointer could be misaligned.
    // T has to be trivially copyable.
    std::memcpy(buffer + offset, &value, sizeof(T));
}

template <class T>
T get(const uint8_t* buffer, size_t offset) {
    T value;
    std::memcpy(&value, buffer + offset, sizeof(T));
    return value;
}

// The buffer only borrows p, which must outlive the invoke. One type serves both directions, so
// const is cast away; input buffers are meant to be read only.
kelrpc_buf bufferOf(const void* p, size_t n) { return kelrpc_buf{const_cast<void*>(p), uint32_t(n)}; }

const size_t kPoseSize = sizeof(velkor_pose);
// Fields start at 0, 4, 8, 16 and 20, as frame() writes them.
const size_t kImageHeaderSize = 24;

}  // namespace

bool VelkorClient::open(const std::string& module, const std::string& libraryDir) {
    // Set before the open, which searches this directory.
    kelrpc_host_set_library_dir(libraryDir.c_str());
    module_ = kelrpc_open(module.c_str());
    return module_ != nullptr;
}

int VelkorClient::init(const std::string& trackerConfig, const std::string& deviceConfig, int32_t& successful) {
    // Both texts travel with their terminating NUL.
    uint8_t in[8];
    // "abc" is announced as 4 bytes and an empty text as 1, matching the buffer lengths below.
    put(in, 0, uint32_t(trackerConfig.size() + 1));
    put(in, 4, uint32_t(deviceConfig.size() + 1));
    uint8_t out[4] = {};
    kelrpc_buf bufs[4] = {bufferOf(in, sizeof(in)), bufferOf(trackerConfig.c_str(), trackerConfig.size() + 1),
                          bufferOf(deviceConfig.c_str(), deviceConfig.size() + 1), bufferOf(out, sizeof(out))};
    const int rc = kelrpc_invoke(module_, KELRPC_SCALARS(METHOD_DEVICE_INIT, 3, 1), bufs);
    // Read whatever rc is: out starts zeroed, so a call that wrote nothing reports 0.
    successful = get<int32_t>(out, 0);
    return rc;
}

// The pose goes both ways: the caller's value is sent, then replaced only when rc is 0. Otherwise
// pose and successful keep their old values.
int VelkorClient::imu(const velkor_sensor_data (&sens)[2], int32_t& successful, velkor_pose& pose) {
    uint8_t in[4 + kPoseSize];
    put(in, 0, uint32_t(2));
    put(in, 4, pose);
    uint8_t out[4 + kPoseSize] = {};
    kelrpc_buf bufs[3] = {bufferOf(in, sizeof(in)), bufferOf(sens, sizeof(sens)), bufferOf(out, sizeof(out))};
    const int rc = kelrpc_invoke(module_, KELRPC_SCALARS(METHOD_IMUUPDATE, 2, 1), bufs);
    if (rc == 0) {
        successful = get<int32_t>(out, 0);
        pose = get<velkor_pose>(out, 4);
    }
    return rc;
}

int VelkorClient::frame(int64_t timestamp, const velkor_gray_image* images, uint32_t count, int32_t& successful,
                        velkor_pose& pose) {
    uint8_t in[12 + kPoseSize];
    put(in, 0, timestamp);
    put(in, 8, count);
    put(in, 12, pose);
    uint8_t out[4 + kPoseSize] = {};
    // Sized before its address goes into bufs_, as a later reallocation would leave that pointer
    // dangling.
    headers_.assign(count * kImageHeaderSize, 0);
    bufs_.clear();
    bufs_.push_back(bufferOf(in, sizeof(in)));
    bufs_.push_back(bufferOf(headers_.data(), headers_.size()));
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* h = headers_.data() + i * kImageHeaderSize;
        put(h, 0, images[i].width);
        put(h, 4, images[i].height);
        put(h, 8, images[i].timestamp);
        put(h, 16, uint32_t(images[i].bufLen));
        put(h, 20, images[i].stride);
        bufs_.push_back(bufferOf(images[i].buf, size_t(images[i].bufLen)));
    }
    bufs_.push_back(bufferOf(out, sizeof(out)));
    // Two images make four inputs (scalars, headers, two pixel buffers) and one output, five
    // buffers in all.
    const int rc = kelrpc_invoke(module_, KELRPC_SCALARS(METHOD_MULTI_CAMERAUPDATE, count + 2, 1), bufs_.data());
    if (rc == 0) {
        successful = get<int32_t>(out, 0);
        pose = get<velkor_pose>(out, 4);
    }
    return rc;
}

int VelkorClient::debugData(uint64_t mask, std::vector<uint8_t>& out, int32_t& successful) {
    // Nothing goes in: the input text is empty.
    uint8_t in[16];
    put(in, 0, mask);
    put(in, 8, uint32_t(0));
    // The size out has on entry is the capacity; it is never resized here, so the caller sizes it
    // beforehand.
    put(in, 12, uint32_t(out.size()));
    uint8_t noText[1] = {0};
    uint8_t status[4] = {};
    kelrpc_buf bufs[4] = {bufferOf(in, sizeof(in)), bufferOf(noText, 0), bufferOf(status, sizeof(status)),
                          bufferOf(out.data(), out.size())};
    const int rc = kelrpc_invoke(module_, KELRPC_SCALARS(METHOD_GET_DEBUG_DATA, 2, 2), bufs);
    // Unlike imu() and frame(), a failed call sets successful to 0.
    successful = rc == 0 ? get<int32_t>(status, 0) : 0;
    return rc;
}

// Leaves the module loaded; unloading is left to close().
int VelkorClient::deinit(int32_t& successful) {
    uint8_t out[4] = {};
    kelrpc_buf bufs[1] = {bufferOf(out, sizeof(out))};
    const int rc = kelrpc_invoke(module_, KELRPC_SCALARS(METHOD_DEINIT, 0, 1), bufs);
    successful = get<int32_t>(out, 0);
    return rc;
}

void VelkorClient::close() {
    kelrpc_close(module_);
    module_ = nullptr;
}

}  // namespace Replay
