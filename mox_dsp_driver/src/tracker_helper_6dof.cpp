// The IMU update runs on the sample road, the camera update and the queries on
// remote-call threads; the library serialises its own work. This layer takes no
// lock: the disabled flag and the camera statistics are single atomic words.
#include "tracker_helper_6dof.h"

#include "mox_dsp_driver/mox_dsp_driver_log.h"
#include "mox_dsp_driver/mox_dsp_driver_util.h"
#include "mox_dsp_driver/velkor_wrapper.h"

#include "kal.h"

#include <cstring>

namespace {

// Feeds paired IMU samples and grey camera frames to the tracking library and turns the poses it
// returns into the driver's pose element. A call goes from an adapter to a forwarder, which tests
// the disabled flag on entry, and from there to the bound library; the adapter then judges the
// outcome. IMU and camera updates meet in one conversion routine, which may put a fixed debug pose
// in place of the tracked one. Init comes before the updates, as it hands over the configurations;
// the warm-start block it stores is later refreshed and copied out by the warm-start query.
const char* const kSource = "tracker_helper_6dof";
const char* const kDisabledVersion = "[6DOF disabled]";
// The first update after init and then every 800th is logged in full.
const uint32_t kImuLogEvery = 800;

// Zero means the library is reached; any other value makes the forwarders answer by themselves.
uint32_t g_disabled;
// Init fills or clears this block, and the warm-start query lets the library overwrite it before
// copying it out. It is plain memory, unlike the counters below.
velkor_warm_start_params g_warmStart;
// Counts successful IMU updates and stays within 0 to 800; it is 0 only until the first success
// after an init.
uint32_t g_imuLogCounter;
// Neither camera statistic is reset by init or deinit, so both run on across a restart of the
// tracker.
uint64_t g_frameCount;
uint64_t g_previousFrameTime;

// Relaxed order is enough because the flag publishes no other data. Each forwarder reads it once,
// so a change takes effect from the next call and does not stop one already inside the library.
bool disabled() { return __atomic_load_n(&g_disabled, __ATOMIC_RELAXED) != 0; }

// The answer of a disabled call that pretends to have succeeded.
int pretendDone(int* successful) {
    if (successful) *successful = 1;
    return 0;
}

// A library call is done only when it returned 0 and set its flag to exactly 1.
bool done(int ret, int success) { return ret == 0 && success == 1; }

// The format must take exactly two ints, the return code and then the flag. The caller passes its
// own line so that the log points at the failing call. The library's code survives only in the
// log: the result is -1 whatever it was.
int failed(int line, const char* message, int ret, int success) {
    mox_log(MOX_LOG_NORMAL, kSource, line, message, ret, success);
    return -1;
}

// The format must hold six floating-point conversions, three for aBiasWs and three for wBiasWs.
// The values come from the shared block, so it has to be filled before this is called.
void logWarmStart(int line, const char* format) {
    const velkor_warm_start_params& w = g_warmStart;
    mox_log(MOX_LOG_NORMAL, kSource, line, format, w.aBiasWs[0], w.aBiasWs[1], w.aBiasWs[2], w.wBiasWs[0],
            w.wBiasWs[1], w.wBiasWs[2]);
}

// A non-null trace implies a non-null debug record, which is why the updates read fields of the
// record after testing the trace alone.
IDTrace* traceOf(const mox_debug_record* debug) { return debug ? mox_debug_trace(debug) : nullptr; }

// The copy length is the size of the record's data field, so xyz must point to at least that many
// bytes. The updates pass type 1 for the gyroscope and 0 for the accelerometer.
void fillSensorRecord(velkor_sensor_data& record, uint64_t time, const float* xyz, int32_t type) {
    record.timestamp = static_cast<int64_t>(time);
    std::memcpy(record.data, xyz, sizeof record.data);
    record.type = type;
}

// Called after the conversion, so the element already holds the new pose. The return code is
// printed as a constant 0 because a failed update leaves before reaching this point.
void logImuBlock(const imu_sample_pair* s, const ring_pose_element* e, int success) {
    const unsigned long long gts = s->gyro_time;
    const unsigned long long ats = s->accel_time;
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
            "axpu data received 6dof!!!: gx=%f gy=%f gz=%f gts=%llu (actual=%llu) ax=%f ay=%f az=%f ats=%llu "
            "(actual=%llu): \n",
            s->gyro[0], s->gyro[1], s->gyro[2], gts, gts, s->accel[0], s->accel[1], s->accel[2], ats, ats);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "6dof pose: rotation %f %f %f %f ", e->quat[0], e->quat[1], e->quat[2],
            e->quat[3]);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "6dof pose: trans %f %f %f", e->position[0], e->position[1],
            e->position[2]);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
            "6dof pose: pose_quality = %f, sensor_quality=%f camera_quality=%f tracking_state=%u "
            "tracking_warning_flags=%u",
            e->pose_quality, e->sensor_quality, e->camera_quality, static_cast<unsigned>(e->tracking_state),
            static_cast<unsigned>(e->warning_flags));
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "tracker update: ret=%d success=%d", 0, success);
}

}  // namespace

extern "C" {

// Only stores the flag. Disabling does not shut the library down, and enabling does not initialise
// it; that remains up to the init and deinit calls.
void velkor_shim_configure(uint32_t flag) { __atomic_store_n(&g_disabled, flag, __ATOMIC_RELAXED); }

int velkor_shim_enable_fasttrace(uint64_t pif) { return disabled() ? 0 : TrackerWrapperEnableFasttrace(pif); }

int velkor_shim_device_init(int* successful, const char* vio_config, int vio_configLen, const char* device_config,
                            int device_configLen) {
    // While disabled, neither configuration is read, and init still reports success to its caller.
    if (disabled()) return pretendDone(successful);
    return TrackerWrapperDeviceInit(successful, vio_config, vio_configLen, device_config, device_configLen);
}

int velkor_shim_device_init_with_warmstart(int* successful, const char* xml_config, int xml_configLen,
                                           const char* device_config, int device_configLen,
                                           const velkor_warm_start_params* warm_start) {
    if (disabled()) return pretendDone(successful);
    return TrackerWrapperDeviceInitWithWarmStart(successful, xml_config, xml_configLen, device_config,
                                                 device_configLen, warm_start);
}

int velkor_shim_set_fds(int* successful, const velkor_fd_list* fds) {
    return disabled() ? pretendDone(successful) : TrackerWrapperSetFDs(successful, fds);
}

int velkor_shim_deinit(int* successful) { return disabled() ? pretendDone(successful) : TrackerWrapperDeinit(successful); }

int velkor_shim_cameraupdate(int* successful, int64_t timestamp, const velkor_gray_image* img, velkor_pose* p) {
    // The pose is left untouched while disabled, so a caller that reads it afterwards must have
    // given it a value beforehand.
    return disabled() ? pretendDone(successful) : TrackerWrapperCameraUpdate(successful, timestamp, img, p);
}

int velkor_shim_multi_cameraupdate(int* successful, int64_t timestamp, const velkor_gray_image* imgs, int imgsLen,
                                   velkor_pose* p) {
    if (disabled()) return pretendDone(successful);
    return TrackerWrapperMultiCameraUpdate(successful, timestamp, imgs, imgsLen, p);
}

int velkor_shim_imuupdate(int* successful, const velkor_sensor_data* sens, int sensLen, velkor_pose* p) {
    // With the flag set, the IMU adapter sees a successful call and converts the zeroed pose it
    // prepared, so its caller gets 0 and not an error.
    return disabled() ? pretendDone(successful) : TrackerWrapperIMUUpdate(successful, sens, sensLen, p);
}

int velkor_shim_read_warm_start_params(int* successful, velkor_warm_start_params* warm_start) {
    // A disabled call leaves the block as it was; the warm-start query then hands out what the
    // last init stored or a later read left there.
    return disabled() ? pretendDone(successful) : TrackerWrapperReadWarmStartParams(successful, warm_start);
}

int velkor_shim_get_debug_data(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen) {
    if (disabled()) return pretendDone(successful);
    return TrackerWrapperGetDebugData(successful, debug_mask, debug_data, debug_dataLen);
}

int velkor_shim_get_version(int* successful, char* version_string, int version_stringLen) {
    if (!disabled()) return TrackerWrapperGetVersion(successful, version_string, version_stringLen);
    // The text is cut to fit and is terminated in either case. With 8 bytes, room is 7 and the
    // caller gets "[6DOF d"; the whole 15-character text needs 16 bytes. A null buffer or a length
    // of zero or less skips the copy but still counts as success.
    if (version_string && version_stringLen > 0) {
        const size_t room = static_cast<size_t>(version_stringLen) - 1;
        const size_t n = std::strlen(kDisabledVersion) < room ? std::strlen(kDisabledVersion) : room;
        std::memcpy(version_string, kDisabledVersion, n);
        version_string[n] = '\0';
    }
    return pretendDone(successful);
}

int velkor_shim_dumpBex(char* bexStats, int bexStatsLen) {
    return disabled() ? 0 : TrackerWrapperDumpBEX(bexStats, bexStatsLen);
}

int velkor_shim_set_debug_data(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen) {
    if (disabled()) return pretendDone(successful);
    return TrackerWrapperSetDebugData(successful, debug_mask, debug_data, debug_dataLen);
}

int velkor_shim_interpretFPBuffer(const uint8_t* rawFPBuffer, int rawFPBufferLen, char* FPStringBuffer,
                                  int FPStringBufferLen, int reason, int* r) {
    if (disabled()) return 0;
    return TrackerWrapperInterpretFPBuffer(rawFPBuffer, rawFPBufferLen, FPStringBuffer, FPStringBufferLen, reason, r);
}

int velkor_shim_set_kve_fds(int* successful, const velkor_camera_buf* bufs, int bufsLen) {
    // From here on a disabled forwarder returns 0 and leaves the success flag alone. The adapters
    // for these calls start their flag at -1, so they report -1 while disabled, unlike those whose
    // forwarder sets the flag to 1.
    return disabled() ? 0 : TrackerWrapperSetKveFds(successful, bufs, bufsLen);
}

int velkor_shim_get_max_point_cloud_points(int* num_points) {
    // There is no success flag here. While disabled the count keeps the value the caller gave it,
    // and the adapter returns 0.
    return disabled() ? 0 : TrackerWrapperGetMaxPointCloudPoints(num_points);
}

int velkor_shim_get_point_cloud(int* successful, int* revision, int* num_points, velkor_mappoint* points,
                                int pointsLen) {
    return disabled() ? 0 : TrackerWrapperGetPointCloud(successful, revision, num_points, points, pointsLen);
}

int velkor_shim_add_anchor(int* successful, int* anchor_id, const float* loc) {
    return disabled() ? 0 : TrackerWrapperAddAnchor(successful, anchor_id, loc);
}

int velkor_shim_remove_anchor(int* successful, int anchor_id) {
    return disabled() ? 0 : TrackerWrapperRemoveAnchor(successful, anchor_id);
}

int velkor_shim_get_anchors(int* successful, velkor_anchordata* anchors) {
    return disabled() ? 0 : TrackerWrapperGetAnchors(successful, anchors);
}

int velkor_shim_get_device_calibration(int* successful, DeviceCalibrationZNV* calibration) {
    return disabled() ? 0 : TrackerWrapperGetDeviceCalibration(successful, calibration);
}

int tracker_helper_6dof_enable_fasttrace(IDTrace* trace) {
    // The forwarder's result is dropped on both paths, so 0 means that an instance was passed on,
    // not that the library accepted it. The one failure reported is that no temporary instance
    // could be created.
    if (trace) {
        velkor_shim_enable_fasttrace(reinterpret_cast<uintptr_t>(trace));
        return 0;
    }
    // The library does not keep the instance: a temporary one serves the call.
    IDTrace* temporary = nullptr;
    if (DTrace_CreateInstance(2048, 1, &temporary) != 0) return -1;
    velkor_shim_enable_fasttrace(reinterpret_cast<uintptr_t>(temporary));
    temporary->interface->Release(temporary);
    return 0;
}

int tracker_helper_6dof_init(const uint8_t* vio_config, int vio_len, const uint8_t* calib_config, int calib_len,
                             const uint8_t* warm_start, int warm_len) {
    const char* vio = reinterpret_cast<const char*>(vio_config);
    const char* calib = reinterpret_cast<const char*>(calib_config);
    int success = 0;
    int ret;
    // Both the exact length and a non-null pointer are needed to start warm; anything else starts
    // cold and is not an error in itself.
    if (warm_len == MOX_WARM_START_SIZE && warm_start) {
        // Copying into the typed block frees the caller's bytes from any alignment demand. The
        // copy takes the size of the structure, so that size must remain equal to the 2148 tested
        // above.
        std::memcpy(&g_warmStart, warm_start, sizeof g_warmStart);
        ret = velkor_shim_device_init_with_warmstart(&success, vio, vio_len, calib, calib_len, &g_warmStart);
        logWarmStart(__LINE__, "init ws_values: aBias = %f %f %f, wBias = %f %f %f");
    } else {
        // Clears what an earlier init left, which the warm-start query could otherwise hand out
        // again when a read leaves the block unchanged.
        std::memset(&g_warmStart, 0, sizeof g_warmStart);
        // This is also reached with the right length and a null pointer, in which case both
        // printed sizes are 2148.
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "wrong size for ws in init: %d; size of the struct : %d", warm_len,
                MOX_WARM_START_SIZE);
        ret = velkor_shim_device_init(&success, vio, vio_len, calib, calib_len);
    }
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "6dof Tracker init ret=%d success=%d", ret, success);
    // Happens whether or not the library started, so the first successful update after any init
    // attempt is logged in full.
    __atomic_store_n(&g_imuLogCounter, 0u, __ATOMIC_RELAXED);
    return done(ret, success) ? 0 : -1;
}

// Passes on the library's own return code and does not consult the success flag, so callers can
// see values other than 0 and -1.
int tracker_helper_6dof_deinit(void) {
    int success = 0;
    const int ret = velkor_shim_deinit(&success);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "6dof Tracker deinit ret=%d ", ret);
    return ret;
}

// Packs the pair into two records, runs the library, and converts the pose once the call is known
// to be done. Sample and element are read and written without a null check; the debug record may
// be null.
int tracker_helper_6dof_imu_update(mox_debug_record* debug, const imu_sample_pair* sample,
                                   ring_pose_element* element) {
    // The library takes a gyroscope then an accelerometer record.
    velkor_sensor_data records[2];
    // Clears the parts of the records that the fill routine does not set, so the library gets no
    // stack leftovers.
    std::memset(records, 0, sizeof records);
    fillSensorRecord(records[0], sample->gyro_time, sample->gyro, 1);
    fillSensorRecord(records[1], sample->accel_time, sample->accel, 0);
    IDTrace* trace = traceOf(debug);
    // This opens a trace span that both exits must close; a new return path needs its own
    // TraceEnd.
    if (trace) trace->interface->TraceInt(trace, DTRACE_BEGIN, "onSensorData_6Dof", static_cast<int32_t>(debug->sampleIndices));
    // A library that reports success without writing the pose gives the all-zero pose.
    velkor_pose pose;
    std::memset(&pose, 0, sizeof pose);
    int success = 0;
    const int ret = velkor_shim_imuupdate(&success, records, 2, &pose);
    // Leaving before the conversion is what keeps the element unchanged on failure. Failed updates
    // do not advance the log counter either.
    if (!done(ret, success)) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Error: tracker update: ret=%d success=%d ats=%llu gts=%llu us=%llu",
                ret, success, static_cast<unsigned long long>(sample->accel_time),
                static_cast<unsigned long long>(sample->gyro_time),
                static_cast<unsigned long long>(KAL_perf_get_time_us()));
        if (trace) trace->interface->TraceEnd(trace);
        return -1;
    }
    // The gyroscope time becomes the time of the pose, even where the accelerometer's differs.
    tracker_helper_6dof_convert_pose(&pose, element, debug, sample->gyro_time);
    // The load and the store below are separate steps, so the count is exact only while one thread
    // runs the IMU updates.
    const uint32_t count = __atomic_load_n(&g_imuLogCounter, __ATOMIC_RELAXED);
    if (count % kImuLogEvery == 0) logImuBlock(sample, element, success);
    // Wraps without returning to 0: a count of 799 stores 800, and the next update finds 800 % 800
    // == 0, logs, and stores 1. Updates 1, 801 and 1601 are thus logged.
    __atomic_store_n(&g_imuLogCounter, count % kImuLogEvery + 1, __ATOMIC_RELAXED);
    if (trace) {
        trace->interface->TraceEnd(trace);
        trace->interface->TraceInt(trace, DTRACE_COUNTER, "mox_pose", static_cast<int32_t>(debug->poseIndex));
        trace->interface->TraceUInt64(trace, DTRACE_TEXT, "raw_imu_gts", sample->gyro_time);
        // The text records cost formatting on each sample, so they are written only at a debug
        // level above 1. The pose is taken from the element and therefore shows a fixed debug pose
        // if one is in force.
        if (mox_debug_level(debug) > 1) {
            mox_trace_text(trace, "raw_imu|gts=%llu,gx=%.6f,gy=%.6f,gz=%.6f,ats=%llu,ax=%.6f,ay=%.6f,az=%.6f",
                           static_cast<unsigned long long>(sample->gyro_time), sample->gyro[0], sample->gyro[1],
                           sample->gyro[2], static_cast<unsigned long long>(sample->accel_time), sample->accel[0],
                           sample->accel[1], sample->accel[2]);
            mox_trace_text(trace, "6dofpose|pts=%llu,px=%.6f,py=%.6f,pz=%.6f,qx=%.6f,qy=%.6f,qz=%.6f,qs=%.6f",
                           static_cast<unsigned long long>(element->timestamp), element->position[0],
                           element->position[1], element->position[2], element->quat[0], element->quat[1],
                           element->quat[2], element->quat[3]);
        }
    }
    return 0;
}

int tracker_helper_6dof_camera_update(mox_debug_record* debug, uint32_t width, uint32_t height, uint64_t timestamp,
                                      const uint8_t* pixels, int length, ring_pose_element* element) {
    IDTrace* trace = traceOf(debug);
    if (trace) trace->interface->TraceUInt64(trace, DTRACE_BEGIN, "6dof_camera_update", timestamp);
    // One image; the library derives the stride and splits a side-by-side frame itself.
    velkor_gray_image image;
    std::memset(&image, 0, sizeof image);
    image.width = width;
    image.height = height;
    image.timestamp = static_cast<int64_t>(timestamp);
    // The library's field is not const, hence the cast; the pixels are passed by pointer and not
    // copied here.
    image.buf = const_cast<uint8_t*>(pixels);
    image.bufLen = length;
    velkor_pose pose;
    std::memset(&pose, 0, sizeof pose);
    // Starts at a value that is not success, so a call that returns 0 without setting the flag
    // counts as failed.
    int success = -1;
    const uint64_t before = KAL_perf_get_time_us();
    const int ret = velkor_shim_multi_cameraupdate(&success, static_cast<int64_t>(timestamp), &image, 1, &pose);
    const uint64_t after = KAL_perf_get_time_us();
    // Runs before the result is checked, so the element is overwritten on failure too. Callers
    // must go by the return value before they use it.
    tracker_helper_6dof_convert_pose(&pose, element, debug, timestamp);
    // Exchange and increment are each one atomic step, so overlapping camera calls do not lose a
    // count. The exchange gives the stamp of the frame before, and the difference of the two
    // stamps is what gets logged; the first frame finds 0 and so logs its whole stamp. The frame
    // count printed is the one before the increment, starting at 0.
    const uint64_t previous = __atomic_exchange_n(&g_previousFrameTime, timestamp, __ATOMIC_RELAXED);
    const uint64_t frames = __atomic_fetch_add(&g_frameCount, 1, __ATOMIC_RELAXED);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
            "@@mox_axpu_driver_camera_frame_update: ts = %llu / w=%d / h=%d / len= %d / frame_count = %llu /  FPS = "
            "%llu /  execution_time = %llu",
            static_cast<unsigned long long>(timestamp), static_cast<int>(width), static_cast<int>(height), length,
            static_cast<unsigned long long>(frames), static_cast<unsigned long long>(timestamp - previous),
            static_cast<unsigned long long>(after - before));
    const bool ok = done(ret, success);
    if (!ok) mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "camera_frame_update was not successful: ret=%d success=%d", ret, success);
    if (trace) {
        trace->interface->TraceEnd(trace);
        if (mox_debug_level(debug) > 1) {
            float q[4];
            // Converted again from the library's own pose, since the element's quaternion may have
            // been replaced by the fixed debug pose.
            util_rotation_to_quat(pose.rotation, q);
            mox_trace_text(trace, "LRPpose %lld %.6f %.6f %.6f %.6f %.6f %.6f %.6f", static_cast<long long>(timestamp),
                           pose.translation[0], pose.translation[1], pose.translation[2], q[0], q[1], q[2], q[3]);
        }
    }
    return ok ? 0 : -1;
}

int tracker_helper_6dof_ws_info(uint8_t* buffer, int size, int* success) {
    // The size query comes before the pointer checks, so it can be made with null for both
    // pointers.
    if (size == 0) return MOX_WARM_START_SIZE;
    // Only the exact size is accepted; a larger buffer is refused as well.
    if (size != MOX_WARM_START_SIZE) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "invalid size for warm start config");
        return -2;
    }
    if (!buffer || !success) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "NULL pointer for getting warm start config");
        return -1;
    }
    *success = 0;
    // The library writes into the shared block first, so the caller's buffer changes only when
    // fresh values are confirmed.
    const int ret = velkor_shim_read_warm_start_params(success, &g_warmStart);
    if (ret != 0) return failed(__LINE__, "velkor_read_warm_start_params failed: ret=%d, success=%d", ret, *success);
    // This is not an error: the result is 0, the buffer is untouched, and the caller learns from
    // its success flag that there was nothing new.
    if (*success != 1) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "ws_values not updated");
        return 0;
    }
    std::memcpy(buffer, &g_warmStart, sizeof g_warmStart);
    logWarmStart(__LINE__, "ws_values: aBias = %f %f %f, wBias = %f %f %f");
    return 0;
}

int tracker_helper_6dof_get_version(char* buffer, int length) {
    // The length is tested before the pointer, so a null buffer with length 0 gives -2 and not -1.
    if (length <= 0) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Invalid version string length %d <= 0", length);
        return -2;
    }
    if (!buffer) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "NULL pointer for getting version string");
        return -1;
    }
    int success = 0;
    const int ret = velkor_shim_get_version(&success, buffer, length);
    if (!done(ret, success)) return failed(__LINE__, "velkor_get_version failed: ret=%d, success=%d", ret, success);
    // Printed below: it must end inside the buffer whatever the library wrote.
    buffer[length - 1] = '\0';
    mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "6DoF version = %s", buffer);
    return 0;
}

// Uses the same result codes as the version query: -2 for a length below 1, -1 for a null buffer
// or a failed call.
int tracker_helper_6dof_trigger_6dof_debug_data_dump(uint64_t debug_mask, uint8_t* buffer, int length) {
    if (length < 1) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Invalid debug data length %d <= 0", length);
        return -2;
    }
    if (!buffer) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "NULL pointer for getting debug data");
        return -1;
    }
    int success = 0;
    const int ret = velkor_shim_get_debug_data(&success, debug_mask, reinterpret_cast<char*>(buffer), length);
    if (done(ret, success)) {
        mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "6DoF debug data obtained w/ mask %llu",
                static_cast<unsigned long long>(debug_mask));
        return 0;
    }
    // Logged directly because the shared failure helper carries just two values, and the mask,
    // pointer and length are wanted here too.
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
            "velkor_get_debug_data failed: ret=%d, success=%d, debug_mask=%llu, debug_data=%p, debug_data_len=%d", ret,
            success, static_cast<unsigned long long>(debug_mask), static_cast<void*>(buffer), length);
    return -1;
}

int tracker_helper_6dof_set_fds(const velkor_fd_list* fds) {
    int success = -1;
    // A disabled forwarder sets the flag to 1, so this adapter reports success while the
    // descriptors go nowhere.
    const int ret = velkor_shim_set_fds(&success, fds);
    return done(ret, success) ? 0 : failed(__LINE__, "tracker_helper_6dof_set_fds failed: ret=%d, success=%d", ret, success);
}

void tracker_helper_6dof_set_6dof_disabled(uint32_t flag) { velkor_shim_configure(flag); }

int tracker_helper_6dof_set_kve_fds(const velkor_camera_buf* bufs, int count) {
    int success = -1;
    const int ret = velkor_shim_set_kve_fds(&success, bufs, count);
    return done(ret, success) ? 0
                              : failed(__LINE__, "tracker_helper_6dof_set_kve_fds failed: ret=%d, success=%d", ret, success);
}

int tracker_helper_6dof_get_max_point_cloud_points(int* capacity) {
    // Judged by the return code alone, as the call has no success flag.
    const int ret = velkor_shim_get_max_point_cloud_points(capacity);
    if (ret == 0) return 0;
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "tracker_helper_6dof_get_max_point_cloud_points failed: ret=%d", ret);
    return -1;
}

// On -1 the revision, count and points should not be used: they may be unwritten or only partly
// written.
int tracker_helper_6dof_get_point_cloud(int* revision, int* num_points, velkor_mappoint* points, int capacity) {
    int success = -1;
    const int ret = velkor_shim_get_point_cloud(&success, revision, num_points, points, capacity);
    return done(ret, success)
               ? 0
               : failed(__LINE__, "tracker_helper_6dof_get_point_cloud failed: ret=%d, success=%d", ret, success);
}

int tracker_helper_6dof_add_anchor(int* anchor_id, const float* pose) {
    int success = -1;
    const int ret = velkor_shim_add_anchor(&success, anchor_id, pose);
    return done(ret, success) ? 0 : failed(__LINE__, "tracker_helper_6dof_add_anchor failed: ret=%d, success=%d", ret, success);
}

// The id is passed on unchecked; whether it names an existing anchor is for the library to decide.
int tracker_helper_6dof_remove_anchor(int anchor_id) {
    int success = -1;
    const int ret = velkor_shim_remove_anchor(&success, anchor_id);
    return done(ret, success)
               ? 0
               : failed(__LINE__, "tracker_helper_6dof_remove_anchor failed: ret=%d, success=%d", ret, success);
}

int tracker_helper_6dof_get_anchors(velkor_anchordata* anchors) {
    int success = -1;
    const int ret = velkor_shim_get_anchors(&success, anchors);
    return done(ret, success) ? 0
                              : failed(__LINE__, "tracker_helper_6dof_get_anchors failed: ret=%d, success=%d", ret, success);
}

int tracker_helper_6dof_get_device_calibration(DeviceCalibrationZNV* calibration) {
    int success = -1;
    const int ret = velkor_shim_get_device_calibration(&success, calibration);
    return done(ret, success)
               ? 0
               : failed(__LINE__, "tracker_helper_6dof_get_device_calibration failed: ret=%d, success=%d", ret, success);
}

// Sets the pose, time, quality and state fields of the element and leaves its rates, velocity and
// filtered position as they were.
void tracker_helper_6dof_convert_pose(const velkor_pose* pose, ring_pose_element* element,
                                      const mox_debug_record* debug, uint64_t stamp) {
    util_rotation_to_quat(pose->rotation, element->quat);
    float position[3];
    float orientation[4];
    // The fixed pose goes into locals first and reaches the element only when the call reports
    // one, replacing position and orientation together. Otherwise the quaternion made above
    // stands.
    if (debug && mox_debug_fixed_pose(debug, position, orientation)) {
        std::memcpy(element->position, position, sizeof position);
        std::memcpy(element->quat, orientation, sizeof orientation);
    } else {
        std::memcpy(element->position, pose->translation, sizeof element->position);
    }
    element->timestamp = stamp;
    // The qualities and the state bits below come from the library even when the pose itself is
    // the fixed one.
    element->pose_quality = pose->pose_quality;
    element->sensor_quality = pose->sensor_quality;
    element->camera_quality = pose->camera_quality;
    const uint32_t error = pose->error_bitmask.ERROR_MASK;
    // Bit 4 becomes the tracking state and bits 0 to 3 the warning flags; higher bits are dropped.
    // A mask of 0x13 gives state 1 and flags 3, while 0x25 gives state 0 and flags 5.
    element->tracking_state = static_cast<uint16_t>((error >> 4) & 0x1u);
    element->warning_flags = static_cast<uint16_t>(error & 0xFu);
}

}  // extern "C"
