// The transport's entry into the driver: decodes the method number (31 sends it to
// word 0 of the primary input), checks every argument entry against the method's
// signature before anything runs, unpacks the scalars byte by byte, calls the
// method and writes its scalar outputs only when it succeeded.
#include "mox_dsp_driver/mox_dsp_driver.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

struct Sequence {
    bool output;
    uint8_t countOffset;    // of its count in the primary input
    uint16_t elementSize;
};

struct Signature {
    uint8_t args;        // least total of buffers and handles
    uint8_t primaryIn;   // bytes (0: no primary input)
    uint8_t primaryOut;  // bytes (0: no primary output)
    uint8_t inHandles;
    uint8_t outHandles;
    uint8_t sequences;
    Sequence sequence[3];
};

const uint16_t kPointSize = sizeof(velkor_mappoint);
const uint16_t kCalibrationSize = sizeof(DeviceCalibrationZNV);

// By method number; the escaped methods 31 to 34 count word 0 in their primary input.
const Signature kSignatures[35] = {
    {3, 4, 0, 0, 1, 1, {{false, 0, 1}}},                                // 0 open
    {1, 0, 0, 1, 0, 0, {}},                                             // 1 close
    {0, 0, 0, 0, 0, 0, {}},                                             // 2 init
    {4, 16, 0, 0, 0, 3, {{false, 0, 1}, {false, 4, 1}, {false, 8, 1}}},  // 3 start
    {0, 0, 0, 0, 0, 0, {}},                                             // 4 stop
    {0, 0, 0, 0, 0, 0, {}},                                             // 5 deinit
    {1, 4, 0, 0, 0, 0, {}},                                             // 6 forward_block
    {2, 20, 0, 0, 0, 1, {{false, 16, 1}}},                              // 7 camera_frame_update
    {1, 4, 0, 0, 0, 0, {}},                                             // 8 enable_tracking_mode
    {1, 0, 8, 0, 0, 0, {}},                                             // 9 get_current_ptimer
    {0, 0, 0, 0, 0, 0, {}},                                             // 10 external_sensor_data_ready_notification
    {2, 8, 0, 0, 0, 1, {{false, 4, 4}}},                                // 11 set_sensor_bias_info
    {2, 8, 0, 0, 0, 1, {{false, 4, 4}}},                                // 12 set_ring_buffer_layout
    {3, 4, 4, 0, 0, 1, {{true, 0, 1}}},                                 // 13 get_6dof_ws_info
    {1, 12, 0, 0, 0, 0, {}},                                            // 14 set_sensor_mag_data
    {3, 8, 0, 0, 0, 2, {{false, 0, 4}, {false, 4, 4}}},                 // 15 set_sensor_orientation
    {1, 4, 0, 0, 0, 0, {}},                                             // 16 config_tracing
    {1, 8, 0, 0, 0, 0, {}},                                             // 17 debug_set_operating_point
    {1, 28, 0, 0, 0, 0, {}},                                            // 18 debug_force_fixed_pose
    {2, 4, 0, 0, 0, 1, {{true, 0, 1}}},                                 // 19 get_6dof_version
    {1, 8, 0, 0, 0, 0, {}},                                             // 20 trigger_6dof_debug_data_dump
    {1, 0, 8, 0, 0, 0, {}},                                             // 21 get_dsp_clock
    {2, 4, 0, 0, 0, 1, {{true, 0, 1}}},                                 // 22 get_version
    {2, 8, 0, 0, 0, 1, {{false, 4, 4}}},                                // 23 set_transformation_matrix
    {3, 16, 0, 0, 0, 2, {{false, 8, 1}, {true, 12, 1}}},                // 24 set_debug_data
    {1, 4, 0, 0, 0, 0, {}},                                             // 25 debug_set_6dof_disabled
    {3, 8, 0, 0, 0, 2, {{false, 0, 4}, {false, 4, 4}}},                 // 26 set_camera_buffers
    {3, 8, 0, 0, 0, 2, {{false, 0, 4}, {false, 4, 4}}},                 // 27 set_magnetometer_orientation
    {2, 4, 0, 0, 0, 1, {{false, 0, 4}}},                                // 28 set_mag_bias_info
    {1, 0, 4, 0, 0, 0, {}},                                             // 29 get_point_cloud_max_points
    {3, 4, 4, 0, 0, 1, {{true, 0, kPointSize}}},                        // 30 get_point_cloud
    {2, 8, 0, 0, 0, 1, {{true, 4, kCalibrationSize}}},                  // 31 get_device_calibration
    {1, 28, 0, 0, 0, 0, {}},                                            // 32 set_external_sensor_data_format
    {3, 12, 0, 0, 0, 2, {{false, 4, 4}, {false, 8, 4}}},                // 33 set_external_sensor_orientation
    {3, 12, 0, 0, 0, 2, {{false, 4, 4}, {false, 8, 4}}},                // 34 set_external_magnetometer_orientation
};

const uint32_t kEscape = 31;
const uint32_t kLastMethod = 34;

// Primary buffers carry no alignment: every field is moved byte by byte.
uint32_t rd32(const kelrpc_buf& b, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(b.pv) + offset, sizeof v);
    return v;
}

int32_t rdI32(const kelrpc_buf& b, uint32_t offset) { return static_cast<int32_t>(rd32(b, offset)); }

float rdF32(const kelrpc_buf& b, uint32_t offset) {
    float v;
    std::memcpy(&v, static_cast<const uint8_t*>(b.pv) + offset, sizeof v);
    return v;
}

uint64_t rd64(const kelrpc_buf& b, uint32_t offset) {
    uint64_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(b.pv) + offset, sizeof v);
    return v;
}

template <class T>
void wr(const kelrpc_buf& b, uint32_t offset, const T& value) {
    std::memcpy(static_cast<uint8_t*>(b.pv) + offset, &value, sizeof value);
}

// A typed sequence seen in place when its buffer is aligned for T, else through an
// aligned copy (written back for outputs).
template <class T>
class TypedSequence {
public:
    TypedSequence(void* data, uint32_t count, bool writeBack) : data_(data), count_(count), writeBack_(writeBack) {
        if (reinterpret_cast<uintptr_t>(data) % alignof(T) != 0 && count > 0) {
            copy_.reset(new (std::nothrow) T[count]);
            if (copy_) std::memcpy(static_cast<void*>(copy_.get()), data, count * sizeof(T));
        }
    }
    ~TypedSequence() {
        if (writeBack_ && copy_) std::memcpy(data_, static_cast<const void*>(copy_.get()), count_ * sizeof(T));
    }
    TypedSequence(const TypedSequence&) = delete;
    TypedSequence& operator=(const TypedSequence&) = delete;
    // False when an aligned copy was needed and could not be made.
    bool ok() const { return reinterpret_cast<uintptr_t>(data_) % alignof(T) == 0 || count_ == 0 || copy_; }
    T* get() const { return copy_ ? copy_.get() : static_cast<T*>(data_); }
    int count() const { return static_cast<int>(count_); }

private:
    void* data_;
    uint32_t count_;
    bool writeBack_;
    std::unique_ptr<T[]> copy_;
};

struct Call {
    const kelrpc_buf* in;
    const kelrpc_buf* out;
    kelrpc_arg* handles;  // input handles, then output handles
    uint32_t nInHandles;
    uint32_t base;  // 4 behind the escape word, else 0

    // Input sequence k (buffer 1 + k) and its count from the primary input.
    const kelrpc_buf& inSeq(int k) const { return in[1 + k]; }
    uint32_t count(uint32_t offset) const { return rd32(in[0], offset); }
};

bool fits(uint64_t count, uint64_t elementSize, const kelrpc_buf& b) {
    if (count * elementSize > b.nLen) return false;
    return count == 0 || b.pv != nullptr;
}

bool checkArguments(const Signature& s, uint32_t scalars, const kelrpc_arg* args) {
    const uint32_t nIn = KELRPC_INBUFS(scalars);
    const uint32_t nOut = KELRPC_OUTBUFS(scalars);
    const uint32_t nInH = KELRPC_INHANDLES(scalars);
    const uint32_t nOutH = KELRPC_OUTHANDLES(scalars);
    if (s.args == 0) return true;
    if (nIn + nOut + nInH + nOutH < s.args || !args) return false;
    // Each kind must cover what the method reads, so an entry is never taken for another kind.
    uint32_t inSeqs = 0;
    uint32_t outSeqs = 0;
    for (int k = 0; k < s.sequences; ++k) (s.sequence[k].output ? outSeqs : inSeqs) += 1;
    if (nIn < (s.primaryIn ? 1u : 0u) + inSeqs || nOut < (s.primaryOut ? 1u : 0u) + outSeqs) return false;
    if (nInH < s.inHandles || nOutH < s.outHandles) return false;
    if (s.primaryIn && !fits(1, s.primaryIn, args[0].buf)) return false;
    if (s.primaryOut && !fits(1, s.primaryOut, args[nIn].buf)) return false;
    uint32_t nextIn = 1;
    uint32_t nextOut = s.primaryOut ? 1 : 0;
    for (int k = 0; k < s.sequences; ++k) {
        const Sequence& q = s.sequence[k];
        const kelrpc_buf& b = q.output ? args[nIn + nextOut++].buf : args[nextIn++].buf;
        if (!fits(rd32(args[0].buf, q.countOffset), q.elementSize, b)) return false;
    }
    return true;
}

// Methods whose arguments are pairs of i32 sequences (the orientation family and the camera buffers).
template <class Fn>
int callPairOfSequences(const Call& c, uint32_t firstCount, uint32_t secondCount, Fn fn) {
    TypedSequence<int32_t> first(c.inSeq(0).pv, firstCount, false);
    TypedSequence<int32_t> second(c.inSeq(1).pv, secondCount, false);
    if (!first.ok() || !second.ok()) return -1;
    return fn(first, second);
}

int dispatch(uint64_t handle, uint32_t method, const Call& c) {
    static const kelrpc_buf kNoBuffer = {nullptr, 0};
    const kelrpc_buf& p = c.in ? c.in[0] : kNoBuffer;
    const uint32_t b = c.base;
    switch (method) {
    case 0: {
        const uint32_t length = rd32(p, 0);
        const char* uri = static_cast<const char*>(c.inSeq(0).pv);
        if (length == 0 || uri[length - 1] != '\0') return KELRPC_EBADPARM;
        uint64_t h = 0;
        const int rc = mox_dsp_driver_open(uri, &h);
        if (rc == 0) c.handles[c.nInHandles].h = h;
        return rc;
    }
    case 1:
        return mox_dsp_driver_close(c.handles[0].h);
    case 2:
        return mox_dsp_driver_init(handle);
    case 3:
        return mox_dsp_driver_start(handle, static_cast<const uint8_t*>(c.inSeq(0).pv), rdI32(p, 0),
                                    static_cast<const uint8_t*>(c.inSeq(1).pv), rdI32(p, 4),
                                    static_cast<const uint8_t*>(c.inSeq(2).pv), rdI32(p, 8), rd32(p, 12));
    case 4:
        return mox_dsp_driver_stop(handle);
    case 5:
        return mox_dsp_driver_deinit(handle);
    case 6:
        return mox_dsp_driver_forward_block(handle, rdI32(p, 0));
    case 7:
        return mox_dsp_driver_camera_frame_update(handle, rd32(p, 0), rd32(p, 4), rd64(p, 8),
                                                  static_cast<const uint8_t*>(c.inSeq(0).pv), rdI32(p, 16));
    case 8:
        return mox_dsp_driver_enable_tracking_mode(handle, rdI32(p, 0));
    case 9: {
        uint64_t ticks = 0;
        const int rc = mox_dsp_driver_get_current_ptimer(handle, &ticks);
        if (rc == 0) wr(c.out[0], 0, ticks);
        return rc;
    }
    case 10:
        return mox_dsp_driver_external_sensor_data_ready_notification(handle);
    case 11:
    case 12:
    case 23: {
        const uint32_t first = rd32(p, 0);
        const uint32_t count = rd32(p, 4);
        if (method == 12) {
            TypedSequence<uint32_t> layout(c.inSeq(0).pv, count, false);
            if (!layout.ok()) return -1;
            return mox_dsp_driver_set_ring_buffer_layout(handle, static_cast<int32_t>(first), layout.get(),
                                                         layout.count());
        }
        TypedSequence<float> values(c.inSeq(0).pv, count, false);
        if (!values.ok()) return -1;
        if (method == 11)
            return mox_dsp_driver_set_sensor_bias_info(handle, static_cast<int32_t>(first), values.get(),
                                                       values.count());
        return mox_dsp_driver_set_transformation_matrix(handle, static_cast<int32_t>(first), values.get(),
                                                        values.count());
    }
    case 13: {
        int32_t success = 0;
        const int rc = mox_dsp_driver_get_6dof_ws_info(handle, static_cast<uint8_t*>(c.out[1].pv), rdI32(p, 0),
                                                       &success);
        if (rc == 0) wr(c.out[0], 0, success);
        return rc;
    }
    case 14:
        return mox_dsp_driver_set_sensor_mag_data(handle, rdF32(p, 0), rdF32(p, 4), rdF32(p, 8));
    case 15:
    case 27:
    case 33:
    case 34:
        return callPairOfSequences(c, rd32(p, b), rd32(p, b + 4), [&](auto& idx, auto& sign) {
            switch (method) {
            case 15:
                return mox_dsp_driver_set_sensor_orientation(handle, idx.get(), idx.count(), sign.get(), sign.count());
            case 27:
                return mox_dsp_driver_set_magnetometer_orientation(handle, idx.get(), idx.count(), sign.get(),
                                                                   sign.count());
            case 33:
                return mox_dsp_driver_set_external_sensor_orientation(handle, idx.get(), idx.count(), sign.get(),
                                                                      sign.count());
            default:
                return mox_dsp_driver_set_external_magnetometer_orientation(handle, idx.get(), idx.count(), sign.get(),
                                                                            sign.count());
            }
        });
    case 16:
        return mox_dsp_driver_config_tracing(handle, rdI32(p, 0));
    case 17:
        return mox_dsp_driver_debug_set_operating_point(handle, rdI32(p, 0), rdI32(p, 4));
    case 18:
        return mox_dsp_driver_debug_force_fixed_pose(handle, rdF32(p, 0), rdF32(p, 4), rdF32(p, 8), rdF32(p, 12),
                                                     rdF32(p, 16), rdF32(p, 20), rdF32(p, 24));
    case 19:
        return mox_dsp_driver_get_6dof_version(handle, static_cast<char*>(c.out[0].pv), rdI32(p, 0));
    case 20:
        return mox_dsp_driver_trigger_6dof_debug_data_dump(handle, rd64(p, 0));
    case 21: {
        uint64_t clock = 0;
        const int rc = mox_dsp_driver_get_dsp_clock(handle, &clock);
        if (rc == 0) wr(c.out[0], 0, clock);
        return rc;
    }
    case 22:
        return mox_dsp_driver_get_version(handle, static_cast<char*>(c.out[0].pv), rdI32(p, 0));
    case 24: {
        const uint32_t inCount = rd32(p, 8);
        const uint32_t outCount = rd32(p, 12);
        if (outCount < inCount) return KELRPC_EBADPARM;
        if (inCount > 0 && c.inSeq(0).pv != c.out[0].pv) std::memmove(c.out[0].pv, c.inSeq(0).pv, inCount);
        return mox_dsp_driver_set_debug_data(handle, rd64(p, 0), static_cast<uint8_t*>(c.out[0].pv),
                                             static_cast<int>(outCount));
    }
    case 25:
        return mox_dsp_driver_debug_set_6dof_disabled(handle, rdI32(p, 0));
    case 26: {
        TypedSequence<int32_t> fds(c.inSeq(0).pv, rd32(p, 0), false);
        TypedSequence<uint32_t> sizes(c.inSeq(1).pv, rd32(p, 4), false);
        if (!fds.ok() || !sizes.ok()) return -1;
        return mox_dsp_driver_set_camera_buffers(handle, fds.get(), fds.count(), sizes.get(), sizes.count());
    }
    case 28: {
        TypedSequence<float> bias(c.inSeq(0).pv, rd32(p, 0), false);
        if (!bias.ok()) return -1;
        return mox_dsp_driver_set_mag_bias_info(handle, bias.get(), bias.count());
    }
    case 29: {
        uint32_t maxPoints = 0;
        const int rc = mox_dsp_driver_get_point_cloud_max_points(handle, &maxPoints);
        if (rc == 0) wr(c.out[0], 0, maxPoints);
        return rc;
    }
    case 30: {
        int32_t numPoints = 0;
        int rc;
        {
            TypedSequence<velkor_mappoint> points(c.out[1].pv, rd32(p, 0), true);
            if (!points.ok()) return -1;
            rc = mox_dsp_driver_get_point_cloud(handle, points.get(), points.count(), &numPoints);
        }
        if (rc == 0) wr(c.out[0], 0, numPoints);
        return rc;
    }
    case 31: {
        TypedSequence<DeviceCalibrationZNV> calibration(c.out[0].pv, rd32(p, b), true);
        if (!calibration.ok()) return -1;
        return mox_dsp_driver_get_device_calibration(handle, calibration.get(), calibration.count());
    }
    case 32:
        return mox_dsp_driver_set_external_sensor_data_format(handle, rdI32(p, b), rdF32(p, b + 4), rdI32(p, b + 8),
                                                              rdF32(p, b + 12), rdI32(p, b + 16), rdF32(p, b + 20));
    default:
        return KELRPC_EUNKNOWNMETHOD;
    }
}

}  // namespace

extern "C" int mox_dsp_driver_skel_handle_invoke(uint64_t handle, uint32_t scalars, kelrpc_arg* args) {
    uint32_t method = KELRPC_METHOD(scalars);
    const uint32_t nIn = KELRPC_INBUFS(scalars);
    const uint32_t nOut = KELRPC_OUTBUFS(scalars);
    uint32_t base = 0;
    if (method == kEscape) {
        if (nIn < 1 || !args || args[0].buf.nLen < 4 || !args[0].buf.pv) return KELRPC_EBADPARM;
        method = rd32(args[0].buf, 0);
        if (method < kEscape || method > kLastMethod) return KELRPC_EUNKNOWNMETHOD;
        base = 4;
    }
    if (!checkArguments(kSignatures[method], scalars, args)) return KELRPC_EBADPARM;
    Call call{};
    if (args) {
        call.in = &args[0].buf;
        call.out = &args[nIn].buf;
        call.handles = &args[nIn + nOut];
        call.nInHandles = KELRPC_INHANDLES(scalars);
    }
    call.base = base;
    return dispatch(handle, method, call);
}
