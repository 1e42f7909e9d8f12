// The application side of the camera driver in tests: remote calls made as the
// transport makes them (into the driver's skeleton, however it was reached), its
// shared memory (memfd rings, frame buffers, the health record), and the
// notifier's DSP process as a client process sees it. Threads of a test stand for
// other DSP processes: they reach the driver only through mailboxes.
#ifndef CAM_APP_SIDE_H
#define CAM_APP_SIDE_H

#include "mox_cam_dsp_driver/mox_cam_dsp_client_iface.h"
#include "mox_cam_dsp_driver/mox_cam_dsp_driver.h"

#include "apps_mem_buffer.h"
#include "VkTest/KalLogCapture.h"
#include "kal_host.h"
#include "zorb.h"
#include "zorb_mailbox.h"
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camtest {

// Remote method ids.
enum Method : uint32_t {
    kInit = 0,
    kDeinit = 1,
    kForwardBlock = 2,
    kConfigTracing = 3,
    kGetCurrentPtimer = 4,
    kNotifyCameraFrame = 5,
    kNotifyCameraState = 6,
    kAddNotifiedDspClient = 7,
    kRemoveNotifiedDspClient = 8,
    kGetBexFrame = 9,
    kCreateCameraClient = 10,
    kDeleteCameraClient = 11,
    kCreateCamera = 12,
    kDeleteCamera = 13,
    kSetFrameBufferFd = 14,
    kCheckStaticRingBuffers = 15,
    kSetRingBufferLayout = 16,
    kGetVersion = 17,
};

inline kelrpc_buf buf(void* data, uint32_t length) { return kelrpc_buf{data, length}; }

template <class T>
kelrpc_buf buf(std::vector<T>& bytes) {
    return kelrpc_buf{bytes.data(), static_cast<uint32_t>(bytes.size() * sizeof(T))};
}

// A primary input of little-endian 32-bit words.
inline std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    size_t at = 0;
    for (uint32_t v : values) {
        std::memcpy(&bytes[at], &v, 4);
        at += 4;
    }
    return bytes;
}

// The driver's skeleton entry the calls go to.
inline kelrpc_skel_invoke_fn& driverEntry() {
    static kelrpc_skel_invoke_fn entry = nullptr;
    return entry;
}

// Inputs first, then outputs, as the transport lays them out.
inline int invoke(uint32_t method, std::vector<kelrpc_buf> in, std::vector<kelrpc_buf> out = {}) {
    std::vector<kelrpc_buf> all = in;
    all.insert(all.end(), out.begin(), out.end());
    const uint32_t sc = KELRPC_SCALARS(method, in.size(), out.size());
    return driverEntry()(sc, all.empty() ? nullptr : all.data());
}

inline int call(uint32_t method, std::initializer_list<uint32_t> primary) {
    std::vector<uint8_t> p = words(primary);
    return invoke(method, {buf(p)});
}

inline int createClient(const std::string& key, int32_t id) {
    std::vector<uint8_t> p = words({static_cast<uint32_t>(key.size()), static_cast<uint32_t>(id)});
    std::vector<char> k(key.begin(), key.end());
    return invoke(kCreateCameraClient, {buf(p), buf(k)});
}

inline int createCamera(int32_t ring, const std::string& name, int32_t pid, int32_t client, uint32_t width = 640,
                        uint32_t height = 480, uint8_t protectedControl = 0) {
    std::vector<uint8_t> p = words({static_cast<uint32_t>(ring), static_cast<uint32_t>(name.size()),
                                    static_cast<uint32_t>(pid), static_cast<uint32_t>(client), width, height});
    p.push_back(protectedControl);
    std::vector<char> n(name.begin(), name.end());
    return invoke(kCreateCamera, {buf(p), buf(n)});
}

inline int setLayout(int32_t ring, std::vector<uint32_t> layout) {
    std::vector<uint8_t> p = words({static_cast<uint32_t>(ring), static_cast<uint32_t>(layout.size())});
    return invoke(kSetRingBufferLayout, {buf(p), buf(layout)});
}

inline int setFrameBuffers(int32_t ring, uint32_t size, std::vector<int32_t> fds) {
    std::vector<uint8_t> p = words({static_cast<uint32_t>(ring), size, static_cast<uint32_t>(fds.size())});
    return invoke(kSetFrameBufferFd, {buf(p), buf(fds)});
}

inline int notifyFrame(int32_t ring, int32_t n) {
    return call(kNotifyCameraFrame, {static_cast<uint32_t>(ring), static_cast<uint32_t>(n)});
}
inline int notifyState(int32_t ring, int32_t s) {
    return call(kNotifyCameraState, {static_cast<uint32_t>(ring), static_cast<uint32_t>(s)});
}
inline int addClient(int32_t ring, int32_t pid) {
    return call(kAddNotifiedDspClient, {static_cast<uint32_t>(ring), static_cast<uint32_t>(pid)});
}
inline int removeClient(int32_t ring, int32_t pid) {
    return call(kRemoveNotifiedDspClient, {static_cast<uint32_t>(ring), static_cast<uint32_t>(pid)});
}
inline int deleteCamera(int32_t ring, int32_t client) {
    return call(kDeleteCamera, {static_cast<uint32_t>(ring), static_cast<uint32_t>(client)});
}

// Polls until the condition holds or ten seconds pass: true when it held.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    return VkTest::becomesTrueWithin(limit, condition);
}

// Runs the call on another thread and waits for it at most limit: true when it
// returned in time. A call that hangs fails the test instead of hanging it.
template <class Fn>
bool returnsWithin(Fn fn, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread runner([fn, done] {
        fn();
        done->store(true);
    });
    const bool inTime = eventually([&] { return done->load(); }, limit);
    if (inTime) runner.join();
    else runner.detach();
    return inTime;
}

inline uint32_t read32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

inline void write32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// The 8-byte mailbox name of a camera's frame (kind 0) or state (kind 1)
// mailboxes, as a client process computes it.
inline std::string mailboxName(int32_t ring, int32_t listenerPid, uint32_t kind) {
    const uint32_t first = static_cast<uint32_t>(ring) << 16 | kind;
    std::string name(8, '\0');
    std::memcpy(&name[0], &first, 4);
    std::memcpy(&name[4], &listenerPid, 4);
    return name;
}

// {new state, previous state} of each state-change callback.
using Payloads = std::vector<std::pair<int, int>>;

// Collects the payloads of the callbacks registered with it as context; the
// driver calls them on its own threads.
class PayloadRecorder {
public:
    static int callback(void* context, int notification, const void* payload, uint32_t length) {
        PayloadRecorder* self = static_cast<PayloadRecorder*>(context);
        const uint8_t* p = static_cast<const uint8_t*>(payload);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (notification == 0 && length == 2) self->payloads_.push_back({p[0], p[1]});
        return 0;
    }
    Payloads payloads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return payloads_;
    }

private:
    mutable std::mutex mutex_;
    Payloads payloads_;
};

// The application side's memory: the health record, the two client result rings,
// one camera ring (control area from 0, frame ring from 8192) and frame buffers.
struct AppMemory {
    static constexpr uint32_t kFrameRingOffset = 8192;
    static constexpr uint32_t kResultElement = 640;
    static constexpr uint32_t kResultCount = 4;
    static constexpr uint32_t kResultRingOffset = 64;

    AppsMemBuffer health{4096};
    AppsMemBuffer result1{4096};
    AppsMemBuffer result2{4096};
    AppsMemBuffer staticRing{4096};
    AppsMemBuffer camera{kFrameRingOffset + 32 * 512};
    std::vector<std::unique_ptr<AppsMemBuffer>> frames;
    uint32_t frameSize = 0;

    int describeStatic(uint32_t healthOffset = 0) {
        int rc = setLayout(MOX_CAM_RING_HEALTH, health.layout(0, healthOffset, 0, 0));
        rc |= setLayout(MOX_CAM_RING_STATIC_1, staticRing.layout(0, 0, 0, 0));
        rc |= setLayout(MOX_CAM_RING_RESULT_1, result1.layout(0, kResultRingOffset, kResultElement, kResultCount));
        rc |= setLayout(MOX_CAM_RING_RESULT_2, result2.layout(0, kResultRingOffset, kResultElement, kResultCount));
        return rc;
    }

    int describeCamera(int32_t ring) { return setLayout(ring, camera.layout(0, kFrameRingOffset, 512, 32)); }

    int handOverFrames(int32_t ring, int count, uint32_t size = 4096) {
        frameSize = size;
        std::vector<int32_t> fds;
        for (int i = 0; i < count; ++i) {
            frames.push_back(std::make_unique<AppsMemBuffer>(size));
            fds.push_back(frames.back()->fd());
        }
        return setFrameBuffers(ring, size, fds);
    }

    FrameRingElement& element(uint32_t index) {
        return *reinterpret_cast<FrameRingElement*>(camera.view() + kFrameRingOffset + 512 * index);
    }

    // The producer places frame fn in element fn mod count, in buffer number
    // bufferNumber, with its first pixel bytes.
    void postFrame(int32_t fn, uint32_t count, uint32_t bufferNumber, uint32_t width = 640, uint32_t height = 480,
                   uint8_t unusable = 0) {
        FrameRingElement& e = element(static_cast<uint32_t>(fn) % count);
        e.bufferNumber = bufferNumber;
        e.fn = fn;
        e.width = width;
        e.height = height;
        e.timestamp = 1000000ull * static_cast<uint64_t>(fn) + 7;
        e.length = width * height < frameSize ? width * height : frameSize;
        e.dont_use_this_buffer = unusable;
        e.secondaryWidth = width / 2;
        e.secondaryHeight = height / 2;
        e.exposure = 0x1234567800000000ull + static_cast<uint64_t>(fn);
        e.gain = 100u + static_cast<uint32_t>(fn);
        if (bufferNumber < frames.size()) {
            uint8_t* pixels = frames[bufferNumber]->view();
            pixels[0] = static_cast<uint8_t>(fn);
            pixels[1] = static_cast<uint8_t>(fn + 1);
            pixels[2] = static_cast<uint8_t>(fn + 2);
        }
    }

    uint8_t* section(int32_t ring, uint32_t healthOffset = 0) {
        return health.view() + healthOffset + MOX_CAM_HEALTH_SECTIONS +
               MOX_CAM_HEALTH_SECTION_SIZE * static_cast<uint32_t>(ring - _RING_BUFFER_STATIC_MAX);
    }

    // Slot count of a control queue, set by the application side.
    void setQueueSlots(uint32_t header, uint32_t slots) { write32(camera.view() + header + 4, slots); }
    uint32_t queueIndex(uint32_t header) { return read32(camera.view() + header); }
    uint8_t* queueSlot(uint32_t header, uint32_t slot) {
        return camera.view() + header + MOX_CAM_CONTROL_SLOTS_BEHIND + MOX_CAM_CONTROL_SLOT_SIZE * slot;
    }
};

// The notifier's DSP process as a client process sees it: it creates the slot's
// mailboxes under the camera's names and sends into them.
class NotifierProcess {
public:
    NotifierProcess(int32_t ring, int32_t listenerPid)
        : frame_(zorb_mailbox_create(mailboxName(ring, listenerPid, 0).data(), 2)),
          state_(zorb_mailbox_create(mailboxName(ring, listenerPid, 1).data(), 2)) {}
    ~NotifierProcess() {
        zorb_mailbox_delete(frame_);
        zorb_mailbox_delete(state_);
    }
    NotifierProcess(const NotifierProcess&) = delete;
    NotifierProcess& operator=(const NotifierProcess&) = delete;

    // Sends and waits until the listener took the value, applied it and blocks in
    // its next receive.
    bool sendFrame(int64_t n) { return send(frame_, n); }
    bool sendState(int64_t s) { return send(state_, s); }
    uint64_t frameBox() const { return frame_; }
    uint64_t stateBox() const { return state_; }
    void goAway() {
        zorb_mailbox_delete(frame_);
        zorb_mailbox_delete(state_);
    }

private:
    static bool send(uint64_t box, int64_t value) {
        if (!eventually([&] { return zorb_host_mailbox_receivers(box) == 1; })) return false;
        if (zorb_mailbox_send(box, 0, static_cast<uint64_t>(value)) != ZORB_EOK) return false;
        // Taking the value and leaving the receive are one step of the mailbox.
        if (!eventually([&] { return zorb_host_mailbox_queued(box) == 0; })) return false;
        return eventually([&] { return zorb_host_mailbox_receivers(box) == 1; });
    }

    uint64_t frame_;
    uint64_t state_;
};

}  // namespace camtest

#endif
