/*
 * Packs each driver call into a primary buffer of fixed fields followed by the variable buffers
 * and handles, and exchanges samples and poses with the driver through shared rings. open must
 * succeed before start, and start comes before samples and frames; stop and deinit undo them in
 * turn. imu and frame each keep their own last index, count and newest element, so the two paths
 * share no changing member. A ring's index word tells them whether an element has appeared since
 * their last read.
 */
#include "DriverClient.h"

#include "zorb_driver.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>

namespace Replay {

namespace {

// Methods of the sensor driver.
enum DriverMethod : uint32_t {
    DRIVER_OPEN = 0,
    DRIVER_CLOSE = 1,
    DRIVER_INIT = 2,
    DRIVER_START = 3,
    DRIVER_STOP = 4,
    DRIVER_DEINIT = 5,
    DRIVER_FORWARD_BLOCK = 6,
    DRIVER_CAMERA_FRAME_UPDATE = 7,
    DRIVER_ENABLE_TRACKING_MODE = 8,
    DRIVER_SET_RING_BUFFER_LAYOUT = 12,
    DRIVER_TRIGGER_DEBUG_DATA_DUMP = 20,
};

const char* const kModule = "mox_dsp_driver";
const char* const kUriStart = "file:///libmox_dsp_driver_skel.so?_modver=1.0&tracker=";
const int32_t kTrackingMode6Dof = 1;
// The driver takes a tracking library's name of at most 63 characters.
const size_t kTrackerNameLimit = 64;
// Rings 1 and 17 carry their index word in front of their elements.
const uint32_t kRingOffset = 64;
// No element published yet.
const uint32_t kNoIndex = 0xFFFFFFFFu;
// The IMU thread handles a sample within microseconds; this bounds a stuck one.
const uint32_t kSettleLimitMs = 10000;
// How long the index word is watched for a new element.
const std::chrono::milliseconds kWatchLimit{50};
// The statistics record lies behind the pose ring's ring_offset in ring 7.
const uint32_t kStatisticsSize = kRingOffset + MOX_STATS_OFFSET + MOX_STATS_SIZE;

// Only the pointer is stored, so the memory must outlive the call. The const_cast is there because
// the argument has one pointer type for data in both directions.
kelrpc_arg buffer(const void* data, size_t length) {
    kelrpc_arg a;
    a.buf.pv = const_cast<void*>(data);
    a.buf.nLen = static_cast<uint32_t>(length);
    return a;
}

// Serves both as an input handle, as in deinit, and as an empty place for the handle that
// DRIVER_OPEN returns. Zeroing first leaves no undefined bytes around h.
kelrpc_arg handleEntry(uint64_t h) {
    kelrpc_arg a;
    std::memset(&a, 0, sizeof a);
    a.h = h;
    return a;
}

// Primary buffers are little-endian and unaligned.
template <class T>
void put(std::vector<uint8_t>& b, size_t offset, const T& value) {
    // The vector grows to fit each field and may move while doing so, so its data() is to be taken
    // after the last put.
    if (b.size() < offset + sizeof(T)) b.resize(offset + sizeof(T));
    std::memcpy(b.data() + offset, &value, sizeof(T));
}

// The index word is the first four bytes of the ring, ahead of the elements at kRingOffset.
uint32_t indexWord(const AppsMemBuffer& ring) {
    uint32_t index;
    std::memcpy(&index, ring.view(), sizeof index);
    return index;
}

// The element a driver-written ring's index word names, when it is another than
// the last one read: out, and the count of elements published up to it.
template <class Element>
bool readNewElement(const AppsMemBuffer& ring, uint32_t elements, uint32_t& last, uint64_t& published, Element& out) {
    const uint32_t index = indexWord(ring);
    // The range test also turns away kNoIndex, which an untouched ring still holds. A reader must
    // come back before the driver has gone a whole lap, since an index back at the same slot looks
    // like nothing new.
    if (index == last || index >= elements) return false;
    // The first read counts from slot 0, so index 2 means three elements. Later reads count around
    // the ring: with 64 elements, going from slot 62 to slot 1 gives (1 + 64 - 62) % 64 = 3. Only
    // the newest of them is copied out; the others are counted but skipped.
    published += last == kNoIndex ? index + 1 : (index + elements - last) % elements;
    last = index;
    std::memcpy(&out, ring.view() + kRingOffset + index * sizeof(Element), sizeof out);
    return true;
}

velkor_pose poseOf(const float q[4], const float position[3], uint16_t state, uint16_t warnings, float poseQuality,
                   float sensorQuality, float cameraQuality) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    // The driver's quaternion comes from a rotation in floats: scaled to unit length here.
    const double s = 2.0 / (x * x + y * y + z * z + w * w);
    const double r[9] = {1 - s * (y * y + z * z), s * (x * y - z * w),     s * (x * z + y * w),
                         s * (x * y + z * w),     1 - s * (x * x + z * z), s * (y * z - x * w),
                         s * (x * z - y * w),     s * (y * z + x * w),     1 - s * (x * x + y * y)};
    velkor_pose pose;
    // Fields of the record that are not filled below stay zero.
    std::memset(&pose, 0, sizeof pose);
    for (int i = 0; i < 9; ++i) pose.rotation[i] = static_cast<float>(r[i]);
    std::memcpy(pose.translation, position, sizeof pose.translation);
    pose.pose_quality = poseQuality;
    pose.sensor_quality = sensorQuality;
    pose.camera_quality = cameraQuality;
    // Bit 0 of the state moves to bit 4, above the four warning bits: state 1 with warnings 2
    // gives 0x12. Higher bits of either are dropped.
    pose.error_bitmask.ERROR_MASK = (uint32_t(state & 1u) << 4) | (warnings & 0xFu);
    return pose;
}

}  // namespace

velkor_pose poseRecord(const ring_pose_element& e) {
    return poseOf(e.quat, e.position, e.tracking_state, e.warning_flags, e.pose_quality, e.sensor_quality,
                  e.camera_quality);
}

velkor_pose poseRecord(const camera_pose_element& e) {
    return poseOf(e.quat, e.position, e.tracking_state, e.warning_flags, e.pose_quality, e.sensor_quality,
                  e.camera_quality);
}

// The zeroed elements are what pose() and cameraPose() return until a first element has been read.
DriverClient::DriverClient() : lastPoseIndex_(kNoIndex), lastCameraIndex_(kNoIndex) {
    std::memset(&pose_, 0, sizeof pose_);
    std::memset(&cameraPose_, 0, sizeof cameraPose_);
}

// The tracker is stopped before the driver is taken down. After an explicit stop() and deinit()
// both tests are false and nothing is called twice.
DriverClient::~DriverClient() {
    if (started_) stop();
    if (module_) deinit();
}

// The entries of args must stand in the order the counts are given, buffers before handles.
// handle_ is still 0 when DRIVER_OPEN goes through here, as that call is what yields it.
int DriverClient::call(uint32_t method, kelrpc_arg* args, uint32_t inBufs, uint32_t outBufs, uint32_t inHandles,
                       uint32_t outHandles) {
    return kelrpc_handle_invoke(module_, handle_,
                                KELRPC_SCALARS_WITH_HANDLES(method, inBufs, outBufs, inHandles, outHandles), args);
}

// A return with false after the module has loaded leaves it loaded, and the handle open if there
// is one; deinit(), at the latest from the destructor, releases them.
bool DriverClient::open(const std::string& driverDir, const std::string& trackerLibrary, std::string& problem) {
    std::string trackerName = trackerLibrary;
    if (trackerName.size() >= kTrackerNameLimit) {
        // The loader finds a library by the name it was loaded with.
        preloaded_ = dlopen(trackerLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!preloaded_) {
            problem = "cannot load the tracking library " + trackerLibrary;
            return false;
        }
        trackerName = trackerLibrary.substr(trackerLibrary.rfind('/') + 1);
    }
    kelrpc_host_set_library_dir(driverDir.c_str());
    module_ = kelrpc_open(kModule);
    // The directory is reset before the result is checked, so it does not stay set when the load
    // fails either.
    kelrpc_host_set_library_dir(nullptr);
    if (!module_) {
        problem = "cannot load the sensor driver (libmox_dsp_driver_skel.so with mox_dsp_driver_skel_handle_invoke)";
        return false;
    }
    const std::string uri = kUriStart + trackerName;
    std::vector<uint8_t> primary;
    // The length counts the terminating NUL and must agree with the length of the buffer that
    // carries the text.
    put(primary, 0, uint32_t(uri.size() + 1));
    std::vector<kelrpc_arg> args = {buffer(primary.data(), primary.size()), buffer(uri.c_str(), uri.size() + 1),
                                    handleEntry(0)};
    if (call(DRIVER_OPEN, args.data(), 2, 0, 0, 1) != 0) {
        problem = "the sensor driver refused to open " + uri;
        return false;
    }
    // The call has written the new handle into the third entry. Until here handle_ is 0, which
    // makes deinit skip the close.
    handle_ = args[2].h;
    // Set before the init call, so that an init that fails is still followed by the driver's
    // deinit.
    initialised_ = true;
    if (call(DRIVER_INIT, nullptr, 0, 0) != 0) {
        problem = "the sensor driver's init failed: it could not load " + trackerLibrary + " (its log says why)";
        return false;
    }
    std::vector<uint8_t> mode;
    put(mode, 0, kTrackingMode6Dof);
    std::vector<kelrpc_arg> modeArgs = {buffer(mode.data(), mode.size())};
    if (call(DRIVER_ENABLE_TRACKING_MODE, modeArgs.data(), 1, 0) != 0) {
        problem = "the sensor driver refused 6-DoF tracking";
        return false;
    }
    return handOverRings(problem);
}

// Makes the seven shared buffers, prepares the two index words and tells the driver the layout of
// each ring. The buffers are members because the driver goes on using them after this returns.
bool DriverClient::handOverRings(std::string& problem) {
    const uint32_t sensorBytes = kSensorElements * MOX_SENSOR_EVENT_SIZE;
    gyro_.reset(new AppsMemBuffer(sensorBytes));
    accel_.reset(new AppsMemBuffer(sensorBytes));
    poses_.reset(new AppsMemBuffer(kRingOffset + kPoseElements * MOX_POSE_ELEMENT_SIZE));
    cameraPoses_.reset(new AppsMemBuffer(kRingOffset + kCameraPoseElements * MOX_CAMERA_POSE_ELEMENT_SIZE));
    predictions_.reset(new AppsMemBuffer(kRingOffset + kPredictionSlots * MOX_PREDICTION_SLOT_SIZE));
    debug_.reset(new AppsMemBuffer(kDebugDataSize));
    statistics_.reset(new AppsMemBuffer(kStatisticsSize));
    for (const auto* ring : {&gyro_, &accel_, &poses_, &cameraPoses_, &predictions_, &debug_, &statistics_}) {
        if (!(*ring)->view()) {
            problem = "cannot make the shared ring buffers";
            return false;
        }
    }
    // A zero index word would read as an element published in slot 0. The words are therefore
    // marked empty before the driver learns where the rings are.
    std::memcpy(poses_->view(), &kNoIndex, sizeof kNoIndex);
    std::memcpy(cameraPoses_->view(), &kNoIndex, sizeof kNoIndex);
    struct Ring {
        int id;
        std::vector<uint32_t> layout;
    };
    // The pose ring before ring 7, whose statistics place follows the pose ring's layout.
    const Ring rings[] = {
        {MOX_RING_GYRO, gyro_->layout(0, 0, MOX_SENSOR_EVENT_SIZE, kSensorElements)},
        {MOX_RING_ACCEL, accel_->layout(0, 0, MOX_SENSOR_EVENT_SIZE, kSensorElements)},
        {MOX_RING_POSE, poses_->layout(0, kRingOffset, MOX_POSE_ELEMENT_SIZE, kPoseElements)},
        {MOX_RING_CAMERA_POSE, cameraPoses_->layout(0, kRingOffset, MOX_CAMERA_POSE_ELEMENT_SIZE, kCameraPoseElements)},
        {MOX_RING_PREDICTED_POSE, predictions_->layout(0, kRingOffset, MOX_PREDICTION_SLOT_SIZE, kPredictionSlots)},
        {MOX_RING_DEBUG_DUMP, debug_->layout(0, 0, kDebugDataSize, 1)},
        {MOX_RING_DEBUG, statistics_->layout(0, 0, kStatisticsSize, 1)},
    };
    // Each call sends the ring's number and its count of layout words in the primary buffer, then
    // the words themselves. The first refusal ends the loop, with the earlier rings already handed
    // over.
    for (const Ring& ring : rings) {
        std::vector<uint8_t> primary;
        put(primary, 0, int32_t(ring.id));
        put(primary, 4, uint32_t(ring.layout.size()));
        std::vector<kelrpc_arg> args = {buffer(primary.data(), primary.size()),
                                        buffer(ring.layout.data(), ring.layout.size() * sizeof(uint32_t))};
        if (call(DRIVER_SET_RING_BUFFER_LAYOUT, args.data(), 2, 0) != 0) {
            problem = "the sensor driver refused the layout of ring " + std::to_string(ring.id);
            return false;
        }
    }
    return true;
}

int DriverClient::start(const std::string& trackerConfig, const std::string& deviceConfig) {
    std::vector<uint8_t> primary;
    // Both lengths count the NUL, as do the buffers below. The two zero fields and the empty
    // fourth buffer go with starting cold.
    put(primary, 0, uint32_t(trackerConfig.size() + 1));
    put(primary, 4, uint32_t(deviceConfig.size() + 1));
    put(primary, 8, uint32_t(0));
    put(primary, 12, uint32_t(0));
    std::vector<kelrpc_arg> args = {buffer(primary.data(), primary.size()),
                                    buffer(trackerConfig.c_str(), trackerConfig.size() + 1),
                                    buffer(deviceConfig.c_str(), deviceConfig.size() + 1), buffer(nullptr, 0)};
    const int rc = call(DRIVER_START, args.data(), 4, 0);
    // A failed tracker init still starts the driver (its IMU thread then declines samples).
    started_ = rc == 0 || rc == -1;
    return rc;
}

bool DriverClient::imu(int64_t gyroTime, const float gyroscope[3], int64_t accelTime, const float accelerometer[3],
                       bool& published, int64_t* signalToPoseNs) {
    published = false;
    // The accelerometer first: the thread takes the newest gyroscope event and pairs it.
    struct Event {
        AppsMemBuffer* ring;
        int64_t time;
        const float* values;
    };
    // Both events of a sample get the same slot and the same sequence number, one above the count
    // so far: with 64 samples sent, the next goes into slot 0 with sequence 65.
    for (const Event& event :
         {Event{accel_.get(), accelTime, accelerometer}, Event{gyro_.get(), gyroTime, gyroscope}}) {
        sensor_event_element e;
        std::memset(&e, 0, sizeof e);
        e.sequence = sensorCount_ + 1;
        e.timestamp = static_cast<uint64_t>(event.time);
        std::memcpy(e.values, event.values, 3 * sizeof(float));
        std::memcpy(event.ring->view() + (sensorCount_ % kSensorElements) * MOX_SENSOR_EVENT_SIZE, &e, sizeof e);
    }
    // The sequence number after 0xFFFFFFFF is 1 (0 marks an empty element).
    sensorCount_ = sensorCount_ == 0xFFFFFFFEu ? 0 : sensorCount_ + 1;
    // Until a first pose has been read nothing is watched, and *signalToPoseNs keeps the caller's
    // value.
    const bool watch = signalToPoseNs && posesPublished_ > 0;
    // Taken before the signal, so the measured time includes the signal call itself.
    const auto signalled = std::chrono::steady_clock::now();
    zorb_host_vr_signal();
    if (watch) {
        *signalToPoseNs = -1;
        const uint32_t* word = reinterpret_cast<const uint32_t*>(poses_->view());
        // A busy loop, since sleeping would blur a delay this short. The index is compared before
        // the limit is, so an element seen on the last pass still counts.
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            // The driver's thread changes this word meanwhile, hence the atomic load.
            // lastPoseIndex_ moves on only in readNewElement below, so it still names the element
            // before this sample.
            if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != lastPoseIndex_) {
                *signalToPoseNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - signalled).count();
                break;
            }
            if (now - signalled > kWatchLimit) break;
        }
    }
    // The element is copied only once the thread has finished with the sample, so the copy does
    // not meet a write in progress. On a timeout lastPoseIndex_ stays as it was, and a late
    // element is left for the next call to find.
    if (zorb_host_vr_settle(kSettleLimitMs) != 0) return false;
    published = readNewElement(*poses_, kPoseElements, lastPoseIndex_, posesPublished_, pose_);
    return true;
}

int DriverClient::frame(int64_t timestamp, const velkor_gray_image* images, uint32_t count, bool& published) {
    published = false;
    const uint8_t* pixels = images[0].buf;
    uint32_t width = images[0].width;
    const uint32_t height = images[0].height;
    uint32_t length = static_cast<uint32_t>(images[0].bufLen);
    // Width and height come from the first image, so the second must be at least as large.
    if (count == 2) {
        const uint32_t w = images[0].width;
        sideBySide_.resize(size_t(2) * w * height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t c = 0; c < 2; ++c) {
                // A stride of 0 means rows without padding.
                const uint32_t stride = images[c].stride ? images[c].stride : w;
                // The destination is row y of an image 2 * w wide, half c of it. At w = 640, row 3
                // of the second image goes to (2 * 3 + 1) * 640 = 4480, which is 3 * 1280 + 640.
                std::memcpy(sideBySide_.data() + (size_t(2) * y + c) * w, images[c].buf + size_t(y) * stride, w);
            }
        }
        pixels = sideBySide_.data();
        width = 2 * w;
        length = static_cast<uint32_t>(sideBySide_.size());
    }
    // Nothing is allocated per frame but the side-by-side image's first growth.
    uint8_t primary[20];
    std::memcpy(primary, &width, 4);
    std::memcpy(primary + 4, &height, 4);
    const uint64_t stamp = static_cast<uint64_t>(timestamp);
    std::memcpy(primary + 8, &stamp, 8);
    std::memcpy(primary + 16, &length, 4);
    kelrpc_arg args[2] = {buffer(primary, sizeof primary), buffer(pixels, length)};
    const int rc = call(DRIVER_CAMERA_FRAME_UPDATE, args, 2, 0);
    // The ring is read whatever the result, so published and rc are to be looked at separately.
    published =
        readNewElement(*cameraPoses_, kCameraPoseElements, lastCameraIndex_, cameraPosesPublished_, cameraPose_);
    return rc;
}

mox_stats_record DriverClient::statistics() const {
    mox_stats_record record;
    std::memcpy(&record, statistics_->view() + kRingOffset + MOX_STATS_OFFSET, sizeof record);
    return record;
}

// slot must be below kPredictionSlots; it is not checked here or in prediction().
void DriverClient::requestPrediction(uint32_t slot, uint64_t targetTime) {
    uint8_t* s = predictions_->view() + kRingOffset + slot * MOX_PREDICTION_SLOT_SIZE;
    const uint32_t requested = PREDICTION_SLOT_REQUESTED;
    std::memcpy(s + offsetof(prediction_slot, target_time), &targetTime, sizeof targetTime);
    // The status goes in last, so that a slot marked as requested already holds its time.
    std::memcpy(s + offsetof(prediction_slot, status), &requested, sizeof requested);
}

prediction_slot DriverClient::prediction(uint32_t slot) const {
    prediction_slot s;
    std::memcpy(&s, predictions_->view() + kRingOffset + slot * MOX_PREDICTION_SLOT_SIZE, sizeof s);
    return s;
}

int DriverClient::forwardBlock() {
    std::vector<uint8_t> primary;
    put(primary, 0, int32_t(-1));
    std::vector<kelrpc_arg> args = {buffer(primary.data(), primary.size())};
    return call(DRIVER_FORWARD_BLOCK, args.data(), 1, 0);
}

int DriverClient::debugData(uint64_t mask, std::vector<uint8_t>& out) {
    std::vector<uint8_t> primary;
    put(primary, 0, mask);
    std::vector<kelrpc_arg> args = {buffer(primary.data(), primary.size())};
    const int rc = call(DRIVER_TRIGGER_DEBUG_DATA_DUMP, args.data(), 1, 0);
    // The caller sizes out beforehand; it is never resized here. An out of 20000 bytes gets the
    // first 16384 and keeps the rest, and a failed call leaves it untouched.
    if (rc == 0) std::memcpy(out.data(), debug_->view(), out.size() < kDebugDataSize ? out.size() : kDebugDataSize);
    return rc;
}

int DriverClient::stop() {
    // Cleared whatever the driver answers, so the destructor does not repeat a stop that failed.
    started_ = false;
    return call(DRIVER_STOP, nullptr, 0, 0);
}

// Goes down in the reverse order of open: the driver's deinit, its handle, its module, and last
// the tracking library, which the driver may use until it is unloaded. A failed deinit does not
// hold up the rest.
int DriverClient::deinit() {
    int rc = 0;
    if (initialised_) {
        rc = call(DRIVER_DEINIT, nullptr, 0, 0);
        initialised_ = false;
    }
    if (handle_ != 0) {
        std::vector<kelrpc_arg> close = {handleEntry(handle_)};
        call(DRIVER_CLOSE, close.data(), 0, 0, 1, 0);
        handle_ = 0;
    }
    kelrpc_close(module_);
    module_ = nullptr;
    if (preloaded_) dlclose(preloaded_);
    preloaded_ = nullptr;
    return rc;
}

}  // namespace Replay
