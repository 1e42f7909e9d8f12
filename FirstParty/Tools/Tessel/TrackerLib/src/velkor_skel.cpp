// The remote-call skeleton: the transport's entry into the library. It checks the
// sizes of the marshalled buffers, unpacks the arguments, calls the entry point
// by method number and packs the results. It keeps no state; the entry points do
// their own locking. Every check fails before the entry point runs.
#include "VIO/TrackerLib/velkor.h"

#include "kelrpc.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// What a method demands before any argument is read. The fixed offsets used in velkor_skel_invoke
// have no check of their own, so each must lie within the primary sizes given here. For method 5,
// 8 bytes of timestamp, a 24-byte image header and a 64-byte pose make 96.
struct MethodShape {
    uint32_t minTotal;    // smallest total of buffers and handles
    uint32_t minIn;       // input buffers the method reads
    uint32_t minOut;      // output buffers it writes
    uint32_t primaryIn;   // bytes of the primary input (0: none)
    uint32_t primaryOut;  // bytes of the primary output (0: none)
};

// By method id. Method 6 needs two more input buffers per image, checked later.
const MethodShape kMethods[21] = {
    {1, 1, 0, 8, 0},        // 0 enable_fasttrace
    {4, 3, 1, 8, 4},        // 1 device_init
    {4, 3, 1, 2156, 4},     // 2 device_init_with_warmstart
    {2, 1, 1, 64, 4},       // 3 set_fds
    {1, 0, 1, 0, 4},        // 4 deinit
    {2, 2, 1, 96, 68},      // 5 cameraupdate
    {3, 2, 1, 76, 68},      // 6 multi_cameraupdate
    {3, 2, 1, 68, 68},      // 7 imuupdate
    {2, 1, 1, 2148, 2152},  // 8 read_warm_start_params
    {4, 2, 2, 16, 4},       // 9 get_debug_data
    {4, 2, 2, 8, 4},        // 10 get_version
    {2, 1, 1, 4, 0},        // 11 dumpBex
    {4, 2, 2, 16, 4},       // 12 set_debug_data
    {4, 2, 2, 12, 4},       // 13 interpretFPBuffer
    {3, 2, 1, 4, 4},        // 14 set_kve_fds
    {2, 1, 1, 48, 8},       // 15 add_anchor
    {2, 1, 1, 4, 4},        // 16 remove_anchor
    {2, 1, 1, 5608, 5612},  // 17 get_anchors
    {1, 0, 1, 0, 4},        // 18 get_max_point_cloud_points
    {3, 1, 2, 8, 12},       // 19 get_point_cloud
    {2, 1, 1, 2248, 2256},  // 20 get_device_calibration
};

// Primary buffers need no alignment: every value is moved byte by byte.
uint32_t rd32(const kelrpc_buf& b, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(b.pv) + offset, sizeof(v));
    return v;
}

uint64_t rd64(const kelrpc_buf& b, uint32_t offset) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(b.pv) + offset, sizeof(v));
    return v;
}

template <class T>
void rdRecord(const kelrpc_buf& b, uint32_t offset, T& out) {
    // T must be trivially copyable, and the caller must already know that offset + sizeof(T) lies
    // within the buffer.
    std::memcpy(&out, static_cast<const uint8_t*>(b.pv) + offset, sizeof(T));
}

template <class T>
void wr(const kelrpc_buf& b, uint32_t offset, const T& value) {
    // The type of value sets the number of bytes written, so a constant needs an explicit type
    // where the layout expects a certain width.
    std::memcpy(static_cast<uint8_t*>(b.pv) + offset, &value, sizeof(T));
}

// The product is formed in 64 bits. In 32 bits, 178956971 records of 24 bytes would wrap to 8 and
// pass for a tiny buffer.
bool fits(uint64_t count, uint64_t recordSize, const kelrpc_buf& b) { return count * recordSize <= b.nLen; }

// Input and output sequences of one call: the input bytes go to the output buffer
// first, and the entry point works on the output buffer with the output capacity.
void copyInOut(const kelrpc_buf& in, const kelrpc_buf& out, uint32_t count) {
    // A count of 0 returns before the pointers are touched. memmove is used because the two
    // buffers may overlap without being equal. The callers have checked count against both
    // lengths.
    if (count == 0 || in.pv == out.pv) return;
    std::memmove(out.pv, in.pv, count);
}

// Records read in place when the buffer is aligned for them, else from an aligned copy.
template <class T>
class RecordSpan {
public:
    // The caller must have checked that count records fit in data, and data must outlive the span.
    // With a count of 0 nothing is copied, and get() returns the original pointer.
    RecordSpan(void* data, uint32_t count, bool writeBack) : data_(data), count_(count), writeBack_(writeBack) {
        if (reinterpret_cast<uintptr_t>(data) % alignof(T) != 0) {
            copy_.resize(count);
            if (count) std::memcpy(copy_.data(), data, count * sizeof(T));
        }
    }
    ~RecordSpan() {
        // Runs only when a copy was made; aligned records were changed in place already. All count
        // records go back, and those the entry point left alone return with their old bytes.
        if (writeBack_ && !copy_.empty()) std::memcpy(data_, copy_.data(), count_ * sizeof(T));
    }
    RecordSpan(const RecordSpan&) = delete;
    RecordSpan& operator=(const RecordSpan&) = delete;
    T* get() { return copy_.empty() ? static_cast<T*>(data_) : copy_.data(); }

private:
    void* data_;
    uint32_t count_;
    bool writeBack_;
    std::vector<T> copy_;
};

velkor_gray_image readImageHeader(const kelrpc_buf& b, uint32_t offset) {
    // The header takes 24 bytes and carries no pointer, so it is read field by field instead of as
    // a struct. buf stays null until the caller has checked bufLen against the matching data
    // buffer.
    velkor_gray_image img{};
    img.width = rd32(b, offset);
    img.height = rd32(b, offset + 4);
    img.timestamp = static_cast<int64_t>(rd64(b, offset + 8));
    img.bufLen = static_cast<int32_t>(rd32(b, offset + 16));
    img.stride = rd32(b, offset + 20);
    return img;
}

}  // namespace

// The scalars word holds the method number and the count of each argument kind. Control passes
// from the shape checks to one case, which checks the lengths the caller declared, calls the entry
// point and packs the results. A non-zero return leaves the primary output unwritten; a failure
// inside the library normally returns 0 with successful at 0.
extern "C" int velkor_skel_invoke(uint32_t scalars, kelrpc_buf* bufs) {
    const uint32_t id = KELRPC_METHOD(scalars);
    // Keeps the table index below in range. A new method needs this limit raised, a row in
    // kMethods and a case in the switch.
    if (id > 20) return KELRPC_EUNKNOWNMETHOD;
    const MethodShape& shape = kMethods[id];
    const uint32_t nIn = KELRPC_INBUFS(scalars);
    const uint32_t nOut = KELRPC_OUTBUFS(scalars);
    const uint32_t total = nIn + nOut + KELRPC_INHANDLES(scalars) + KELRPC_OUTHANDLES(scalars);
    if (total < shape.minTotal) return KELRPC_EBADPARM;
    // The count of each kind must cover what the method reads and writes, so a
    // descriptor is never taken for one of the other kind.
    if (nIn < shape.minIn || nOut < shape.minOut || !bufs) return KELRPC_EBADPARM;
    const kelrpc_buf* in = bufs;
    // Input descriptors come first, then outputs: with two inputs, out[0] is bufs[2].
    const kelrpc_buf* out = bufs + nIn;
    // Only the primary buffers are tested for null here; the others are checked by length in each
    // case.
    if (shape.primaryIn && (in[0].nLen < shape.primaryIn || !in[0].pv)) return KELRPC_EBADPARM;
    if (shape.primaryOut && (out[0].nLen < shape.primaryOut || !out[0].pv)) return KELRPC_EBADPARM;

    int rc = 0;
    int successful = 0;
    switch (id) {
    case 0:
        return velkor_enable_fasttrace(rd64(in[0], 0));
    case 1:
    case 2: {
        const uint32_t firstLen = rd32(in[0], 0);
        const uint32_t secondLen = rd32(in[0], 4);
        // The lengths come from the caller, so they are held against the real buffers. Whether the
        // text ends within them is left to the entry point, which also refuses a length that turns
        // negative in the cast to int.
        if (!fits(firstLen, 1, in[1]) || !fits(secondLen, 1, in[2])) return KELRPC_EBADPARM;
        const char* first = static_cast<const char*>(in[1].pv);
        const char* second = static_cast<const char*>(in[2].pv);
        if (id == 1) {
            rc = velkor_device_init(&successful, first, static_cast<int>(firstLen), second,
                                    static_cast<int>(secondLen));
        } else {
            // The nothrow form turns exhausted memory into a -1 return instead of an exception
            // crossing the C interface.
            std::unique_ptr<velkor_warm_start_params> warmStart(new (std::nothrow) velkor_warm_start_params);
            if (!warmStart) return -1;
            // The record follows the two lengths, so 8 + 2148 bytes make up the 2156 required.
            rdRecord(in[0], 8, *warmStart);
            rc = velkor_device_init_with_warmstart(&successful, first, static_cast<int>(firstLen), second,
                                                   static_cast<int>(secondLen), warmStart.get());
        }
        if (rc) return rc;
        wr(out[0], 0, successful);
        return 0;
    }
    case 3: {
        velkor_fd_list fds;
        rdRecord(in[0], 0, fds);
        rc = velkor_set_fds(&successful, &fds);
        if (rc) return rc;
        wr(out[0], 0, successful);
        return 0;
    }
    case 4:
        rc = velkor_deinit(&successful);
        if (rc) return rc;
        wr(out[0], 0, successful);
        return 0;
    case 5: {
        const int64_t timestamp = static_cast<int64_t>(rd64(in[0], 0));
        velkor_gray_image img = readImageHeader(in[0], 8);
        // A negative bufLen becomes a huge unsigned value here and fails the check: -1 is compared
        // as 4294967295.
        if (!fits(static_cast<uint32_t>(img.bufLen), 1, in[1])) return KELRPC_EBADPARM;
        img.buf = static_cast<uint8_t*>(in[1].pv);
        velkor_pose pose;
        // The caller's pose is read in first, because an entry point that gives up early does not
        // touch it. The reply then returns the same pose with successful at 0, never uninitialised
        // stack bytes.
        rdRecord(in[0], 32, pose);
        rc = velkor_cameraupdate(&successful, timestamp, &img, &pose);
        if (rc) return rc;
        wr(out[0], 0, successful);
        wr(out[0], 4, pose);
        return 0;
    }
    case 6: {
        const int64_t timestamp = static_cast<int64_t>(rd64(in[0], 0));
        const uint32_t count = rd32(in[0], 8);
        // Size checks first: a count beyond its header buffer is a malformed call, not an overflow.
        if (!fits(count, 24, in[1])) return KELRPC_EBADPARM;
        if (count == 0) return KELRPC_EBADPARM;
        if (static_cast<uint64_t>(count) * sizeof(velkor_gray_image) > 0x7fffffffu) return -1;
        // The inputs are the primary buffer, the headers and one data buffer per image, so two
        // images need four. The sum is 64-bit so that a huge count cannot wrap. The reads of in[i
        // + 2] below rely on this check.
        if (nIn < static_cast<uint64_t>(count) + 2) return KELRPC_EBADPARM;
        // A frame's one or two headers stay on the stack: a frame call allocates nothing here.
        velkor_gray_image onStack[2];
        std::unique_ptr<velkor_gray_image[]> onHeap;
        if (count > 2) {
            onHeap.reset(new (std::nothrow) velkor_gray_image[count]);
            if (!onHeap) return -1;
        }
        velkor_gray_image* const images = onHeap ? onHeap.get() : onStack;
        for (uint32_t i = 0; i < count; ++i) {
            images[i] = readImageHeader(in[1], i * 24);
            // Each image is held against its own data buffer before its pointer is set. One bad
            // image refuses the whole call.
            if (!fits(static_cast<uint32_t>(images[i].bufLen), 1, in[i + 2])) return KELRPC_EBADPARM;
            images[i].buf = static_cast<uint8_t*>(in[i + 2].pv);
        }
        velkor_pose pose;
        rdRecord(in[0], 12, pose);
        rc = velkor_multi_cameraupdate(&successful, timestamp, images, static_cast<int>(count), &pose);
        if (rc) return rc;
        wr(out[0], 0, successful);
        wr(out[0], 4, pose);
        return 0;
    }
    case 7: {
        const uint32_t count = rd32(in[0], 0);
        if (!fits(count, sizeof(velkor_sensor_data), in[1])) return KELRPC_EBADPARM;
        velkor_pose pose;
        rdRecord(in[0], 4, pose);
        // Any count that fits is passed on. The entry point wants exactly two samples and answers
        // others with successful at 0, not with a transport error.
        RecordSpan<velkor_sensor_data> samples(in[1].pv, count, false);
        rc = velkor_imuupdate(&successful, samples.get(), static_cast<int>(count), &pose);
        if (rc) return rc;
        wr(out[0], 0, successful);
        wr(out[0], 4, pose);
        return 0;
    }
    case 8: {
        std::unique_ptr<velkor_warm_start_params> warmStart(new (std::nothrow) velkor_warm_start_params);
        if (!warmStart) return -1;
        // Loaded from the request so that whatever the entry point leaves unwritten goes back as
        // the caller's own bytes.
        rdRecord(in[0], 0, *warmStart);
        rc = velkor_read_warm_start_params(&successful, warmStart.get());
        if (rc) return rc;
        wr(out[0], 0, successful);
        wr(out[0], 4, *warmStart);
        return 0;
    }
    case 9:
    case 12: {
        const uint64_t mask = rd64(in[0], 0);
        const uint32_t inLen = rd32(in[0], 8);
        const uint32_t capacity = rd32(in[0], 12);
        // The input is copied into the output buffer, so it must fit the declared capacity as well
        // as its own buffer: 10 bytes in with a capacity of 8 are refused.
        if (!fits(inLen, 1, in[1]) || !fits(capacity, 1, out[1]) || inLen > capacity) return KELRPC_EBADPARM;
        copyInOut(in[1], out[1], inLen);
        char* data = static_cast<char*>(out[1].pv);
        rc = id == 9 ? velkor_get_debug_data(&successful, mask, data, static_cast<int>(capacity))
                     : velkor_set_debug_data(&successful, mask, data, static_cast<int>(capacity));
        if (rc) return rc;
        wr(out[0], 0, successful);
        return 0;
    }
    case 10: {
        const uint32_t inLen = rd32(in[0], 0);
        const uint32_t capacity = rd32(in[0], 4);
        if (!fits(inLen, 1, in[1]) || !fits(capacity, 1, out[1]) || inLen > capacity) return KELRPC_EBADPARM;
        copyInOut(in[1], out[1], inLen);
        rc = velkor_get_version(&successful, static_cast<char*>(out[1].pv), static_cast<int>(capacity));
        if (rc) return rc;
        wr(out[0], 0, successful);
        return 0;
    }
    case 11: {
        const uint32_t capacity = rd32(in[0], 0);
        // This method has no primary output in the table, so its single output buffer is checked
        // here against the declared capacity.
        if (!fits(capacity, 1, out[0])) return KELRPC_EBADPARM;
        return velkor_dumpBex(static_cast<char*>(out[0].pv), static_cast<int>(capacity));
    }
    case 13: {
        const uint32_t rawLen = rd32(in[0], 0);
        const uint32_t capacity = rd32(in[0], 4);
        const int reason = static_cast<int>(rd32(in[0], 8));
        if (!fits(rawLen, 1, in[1]) || !fits(capacity, 1, out[1])) return KELRPC_EBADPARM;
        // Starts at 0 because the entry point leaves it alone, and it is packed into the reply
        // either way.
        int r = 0;
        rc = velkor_interpretFPBuffer(static_cast<const uint8_t*>(in[1].pv), static_cast<int>(rawLen),
                                      static_cast<char*>(out[1].pv), static_cast<int>(capacity), reason, &r);
        if (rc) return rc;
        wr(out[0], 0, r);
        return 0;
    }
    case 14: {
        const uint32_t count = rd32(in[0], 0);
        if (!fits(count, sizeof(velkor_camera_buf), in[1])) return KELRPC_EBADPARM;
        RecordSpan<velkor_camera_buf> entries(in[1].pv, count, false);
        rc = velkor_set_kve_fds(&successful, entries.get(), static_cast<int>(count));
        if (rc) return rc;
        wr(out[0], 0, successful);
        return 0;
    }
    case 15: {
        float loc[12];
        // The template deduces the whole array, so sizeof(T) is 48 and all twelve floats are
        // copied; passing a pointer would copy only the pointer's size.
        rdRecord(in[0], 0, loc);
        int anchorId = 0;
        rc = velkor_add_anchor(&successful, &anchorId, loc);
        if (rc) return rc;
        wr(out[0], 0, successful);
        wr(out[0], 4, anchorId);
        return 0;
    }
    case 16:
        rc = velkor_remove_anchor(&successful, static_cast<int>(rd32(in[0], 0)));
        if (rc) return rc;
        wr(out[0], 0, successful);
        return 0;
    case 17: {
        std::unique_ptr<velkor_anchordata> anchors(new (std::nothrow) velkor_anchordata);
        if (!anchors) return -1;
        // velkor_get_anchors fills only the entries in use, so the rest of the 5608-byte record
        // needs defined contents before it is sent back. The reply adds 4 bytes for the success
        // flag, which gives 5612.
        rdRecord(in[0], 0, *anchors);
        rc = velkor_get_anchors(&successful, anchors.get());
        if (rc) return rc;
        wr(out[0], 0, successful);
        wr(out[0], 4, *anchors);
        return 0;
    }
    case 18: {
        int numPoints = 0;
        rc = velkor_get_max_point_cloud_points(&numPoints);
        if (rc) return rc;
        wr(out[0], 0, numPoints);
        return 0;
    }
    case 19: {
        int revision = static_cast<int>(rd32(in[0], 0));
        const uint32_t capacity = rd32(in[0], 4);
        if (!fits(capacity, sizeof(velkor_mappoint), out[1])) return KELRPC_EBADPARM;
        int numPoints = 0;
        {
            // The inner block ends the span before the results are packed, so points held in an
            // aligned copy are already back in the output buffer by then.
            RecordSpan<velkor_mappoint> points(out[1].pv, capacity, true);
            rc = velkor_get_point_cloud(&successful, &revision, &numPoints, points.get(), static_cast<int>(capacity));
        }
        if (rc) return rc;
        wr(out[0], 0, successful);
        wr(out[0], 4, revision);
        wr(out[0], 8, numPoints);
        return 0;
    }
    case 20: {
        std::unique_ptr<DeviceCalibrationZNV> calibration(new (std::nothrow) DeviceCalibrationZNV);
        if (!calibration) return -1;
        rdRecord(in[0], 0, *calibration);
        rc = velkor_get_device_calibration(&successful, calibration.get());
        if (rc) return rc;
        wr(out[0], 0, successful);
        // Fills the four bytes between the flag and the record, so the reply holds no leftover
        // contents there. The record starts at byte 8, and 8 + 2248 gives the 2256 required.
        wr(out[0], 4, uint32_t(0));
        wr(out[0], 8, *calibration);
        return 0;
    }
    default:
        return KELRPC_EUNKNOWNMETHOD;
    }
}
