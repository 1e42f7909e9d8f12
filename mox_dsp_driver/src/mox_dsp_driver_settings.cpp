// The settings and debug methods: tracking mode aside (lifecycle), the axis remaps,
// biases, magnetometer samples, external-sensor formats, camera buffers,
// transformation matrices, versions and clocks, tracing, and the 6-DoF queries.
// They run on the transport's threads; the sample road reads what they set.
#include "mox_dsp_driver/mox_dsp_driver.h"

#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"
#include "mox_dsp_driver/mox_dsp_driver_log.h"
#include "tracker_helper_6dof.h"

#include "kal.h"
#include "zorb_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef MOX_DSP_DRIVER_BUILD_TAG
#define MOX_DSP_DRIVER_BUILD_TAG "host"
#endif

namespace {

const char* const kSource = "mox_dsp_driver_imp";
const char* const kLookupExpectation = "0 == KAL_pls_lookup((uint32)mox_dsp_driver_ctor, 0, (void**)&th)";
const char* const kRevision = "9c6871e";
const int kClockRounds = 10000;

// Both describe the bound library's point cloud; a new binding starts them afresh.
const uint32_t kPointCloudCapacityDefault = MAX_NUM_MAP_POINTS;
const uint32_t kPointCloudRevisionDefault = 0xFFFFFFFFu;
uint32_t g_pointCloudCapacity = kPointCloudCapacityDefault;
uint32_t g_pointCloudRevision = kPointCloudRevisionDefault;

// One of the four remap methods.
struct OrientationSetting {
    mox_axis_remap* remap;
    bool marksSet;
    const char* lengthError;
    const char* valueError;
    const char* indexLog;
    const char* signLog;
};

const OrientationSetting kSensorOrientation = {
    &g_imu_remap, false,
    "error setting sensor orientation: len error: axis_idx_len = %d axis_idx_sign_len = %d",
    "error setting sensor orientation: value error: axis_idx = %d %d %d axis_idx_sign = %d %d %d",
    "sensor orientation idx: %d %d %d", "sensor orientation idx sign: %d %d %d"};
const OrientationSetting kMagOrientation = {
    &g_mag_remap, true,
    "error setting magnetometer orientation: len error: axis_idx_len = %d axis_idx_sign_len = %d",
    "error setting magnetometer orientation: value error: axis_idx = %d %d %d axis_idx_sign = %d %d %d",
    "mag orientation idx: %d %d %d", "mag orientation idx sign: %d %d %d"};
const OrientationSetting kExternalOrientation = {
    &g_external_remap, false,
    "error setting external sensor orientation: len error: axis_idx_len = %d axis_idx_sign_len = %d",
    "error setting external sensor orientation: value error: axis_idx = %d %d %d axis_idx_sign = %d %d %d",
    "external sensor orientation idx: %d %d %d", "external sensor orientation idx sign: %d %d %d"};
const OrientationSetting kExternalMagOrientation = {
    &g_external_mag_remap, true,
    "error setting external magnetometer orientation: len error: axis_idx_len = %d axis_idx_sign_len = %d",
    "error setting external magnetometer orientation: value error: axis_idx = %d %d %d axis_idx_sign = %d %d %d",
    "external mag orientation idx: %d %d %d", "external mag orientation idx sign: %d %d %d"};

// An index picks one of a sample's three values; a sign only flips it.
bool remapValid(const int32_t* idx, const int32_t* sign) {
    for (int k = 0; k < 3; ++k) {
        if (idx[k] < 0 || idx[k] > 2) return false;
        if (sign[k] != 1 && sign[k] != -1) return false;
    }
    return true;
}

int setOrientation(const OrientationSetting& o, const int32_t* idx, int idxLen, const int32_t* sign, int signLen) {
    if (idxLen != 3 || signLen != 3 || !idx || !sign) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, o.lengthError, idxLen, signLen);
        return -1;
    }
    if (!remapValid(idx, sign)) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, o.valueError, idx[0], idx[1], idx[2], sign[0], sign[1], sign[2]);
        return -1;
    }
    for (int k = 0; k < 3; ++k) {
        mox_store(&o.remap->idx[k], idx[k]);
        mox_store(&o.remap->sign[k], sign[k]);
    }
    if (o.marksSet) mox_store(&o.remap->set, 1u);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, o.indexLog, idx[0], idx[1], idx[2]);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, o.signLog, sign[0], sign[1], sign[2]);
    return 0;
}

mox_thread_state* threadStateOrLog(int line) {
    mox_thread_state* th = mox_dsp_driver_thread_state();
    if (!th) mox_log_failed(kSource, line, -1, kLookupExpectation);
    return th;
}

void storeFloats(float* to, const float* from, int count) {
    for (int k = 0; k < count; ++k) mox_store(&to[k], from[k]);
}

}  // namespace

extern "C" {

mox_axis_remap g_imu_remap = {{0, 1, 2}, {1, 1, 1}, 0};
mox_axis_remap g_mag_remap = {{0, 1, 2}, {1, 1, 1}, 0};
mox_axis_remap g_external_remap = {{0, 1, 2}, {1, 1, 1}, 0};
mox_axis_remap g_external_mag_remap = {{0, 1, 2}, {1, 1, 1}, 0};
float g_mag_bias[3];
double g_external_scale_accel = 0.001;
double g_external_scale_gyro = 0.001;
double g_external_scale_mag = 1.52587890625e-07;

void mox_remap_apply(const mox_axis_remap* remap, const float* values, float out[3]) {
    for (int k = 0; k < 3; ++k) {
        // Only 0 to 2 are ever stored; the clamp keeps every read inside the sample regardless.
        const int32_t i = mox_load(&remap->idx[k]);
        out[k] = values[i < 0 ? 0 : (i > 2 ? 2 : i)] * static_cast<float>(mox_load(&remap->sign[k]));
    }
}

void mox_remap_copy(mox_axis_remap* to, const mox_axis_remap* from) {
    for (int k = 0; k < 3; ++k) {
        mox_store(&to->idx[k], mox_load(&from->idx[k]));
        mox_store(&to->sign[k], mox_load(&from->sign[k]));
    }
}

int mox_dsp_driver_get_dsp_clock(uint64_t, uint64_t* clock) {
    const uint64_t t0 = KAL_perf_get_time_us();
    const uint64_t c0 = KAL_perf_get_pcycles();
    for (int i = 0; i < kClockRounds; ++i) {
        KAL_perf_get_time_us();
        KAL_perf_get_pcycles();
    }
    const uint64_t c1 = KAL_perf_get_pcycles();
    const uint64_t t1 = KAL_perf_get_time_us();
    const uint64_t estimate = (c1 - c0) * 1000000ull / (t1 - t0 + 1);
    mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "Estimated DSP clock = %lld Hz", static_cast<long long>(estimate));
    if (clock) *clock = estimate;
    return 0;
}

int mox_dsp_driver_get_version(uint64_t, char* ver, int verLen) {
    if (verLen <= 0) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Invalid version string length %d <= 0", verLen);
        return -2;
    }
    if (!ver) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "NULL pointer for getting version string");
        return -1;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d-%s-%s", 5, 3, 0, MOX_DSP_DRIVER_BUILD_TAG, kRevision);
    const int length = static_cast<int>(std::strlen(text));
    if (length >= verLen)
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Version string will be truncated: %d < %d", verLen, length);
    const int n = length < verLen - 1 ? length : verLen - 1;
    std::memcpy(ver, text, static_cast<size_t>(n));
    ver[n] = '\0';
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "module version: %s", ver);
    return 0;
}

int mox_dsp_driver_config_tracing(uint64_t, int32_t level) {
    mox_thread_state* th = threadStateOrLog(__LINE__);
    if (!th) return -1;
    __atomic_store_n(&th->debug.level, level, __ATOMIC_RELAXED);
    if (level <= 0) {
        mox_dsp_driver_release_trace(&th->debug);
        return 0;
    }
    IDTrace* trace = mox_debug_trace(&th->debug);
    if (!trace) {
        IDTrace* created = nullptr;
        if (DTrace_CreateInstance(2048, 1, &created) != 0) {
            mox_log_failed(kSource, __LINE__, -1, "0==DTrace_CreateInstance(2048,1,&th->debug.piTrace)");
            return -1;
        }
        // Another caller may have installed one meanwhile: keep that one.
        IDTrace* expected = nullptr;
        if (__atomic_compare_exchange_n(&th->debug.piTrace, &expected, created, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            trace = created;
        } else {
            created->interface->Release(created);
            trace = expected;
        }
    }
    if (level >= 2) tracker_helper_6dof_enable_fasttrace(trace);
    return 0;
}

int mox_dsp_driver_debug_set_operating_point(uint64_t, int32_t cpuMipsPct, int32_t busBwPct) {
    mox_thread_state* th = threadStateOrLog(__LINE__);
    if (!th) return -1;
    mox_store(&th->cpuMipsPct, cpuMipsPct);
    mox_store(&th->busBwPct, busBwPct);
    return 0;
}

int mox_dsp_driver_debug_force_fixed_pose(uint64_t, float x, float y, float z, float qx, float qy, float qz,
                                          float qw) {
    mox_thread_state* th = threadStateOrLog(__LINE__);
    if (!th) return -1;
    const float position[3] = {x, y, z};
    const float orientation[4] = {qx, qy, qz, qw};
    storeFloats(th->debug.fixedPosition, position, 3);
    storeFloats(th->debug.fixedOrientation, orientation, 4);
    __atomic_store_n(&th->debug.fixedPose, 1u, __ATOMIC_RELEASE);
    return 0;
}

int mox_dsp_driver_set_transformation_matrix(uint64_t, int32_t matType, const float* mat44F, int mat44FLen) {
    if (mat44FLen != 16 || !mat44F) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Transofrmation must be a 4x4 matrix");
        return -1;
    }
    if (matType != 0 && matType != 1) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Illegal matrix type: %d", matType);
        return 0;
    }
    const int taken = mox_dsp_driver_prediction_lock();
    float* m = g_transformation_matrix[matType];
    std::memcpy(m, mat44F, 16 * sizeof(float));
    mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "Transofrmation matrix %d: ", matType);
    for (int row = 0; row < 4; ++row)
        mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "%f\t%f\t%f\t%f ", m[4 * row], m[4 * row + 1], m[4 * row + 2],
                m[4 * row + 3]);
    mox_dsp_driver_prediction_unlock(taken);
    return 0;
}

int mox_dsp_driver_set_sensor_bias_info(uint64_t, int32_t sensor_type, const float* sensor_bias,
                                        int sensor_biasLen) {
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "cxpu mox_dsp_driver_set_sensor_bias_info");
    if (sensor_biasLen <= 2 || !sensor_bias) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Incorrect number of bias values");
        return -1;
    }
    float bias[3];
    mox_remap_apply(&g_imu_remap, sensor_bias, bias);
    if (sensor_type == 0) {
        storeFloats(g_accel_bias, bias, 3);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "accl bias info: %f %f %f", bias[0], bias[1], bias[2]);
    } else if (sensor_type == 1) {
        storeFloats(g_gyro_bias, bias, 3);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "gyro bias info: %f %f %f", bias[0], bias[1], bias[2]);
    }
    return 0;
}

int mox_dsp_driver_set_mag_bias_info(uint64_t, const float* bias, int biasLen) {
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "cxpu mox_dsp_driver_set_mag_bias_info");
    if (bias && biasLen >= 3) {
        storeFloats(g_mag_bias, bias, 3);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mag bias info: %f %f %f", bias[0], bias[1], bias[2]);
    }
    return 0;
}

int mox_dsp_driver_set_sensor_mag_data(uint64_t, float mag_data_x, float mag_data_y, float mag_data_z) {
    // Until the magnetometer has its own remap it follows the IMU's, sample by sample.
    if (!mox_load(&g_mag_remap.set)) mox_remap_copy(&g_mag_remap, &g_imu_remap);
    const float values[3] = {mag_data_x, mag_data_y, mag_data_z};
    float remapped[3];
    mox_remap_apply(&g_mag_remap, values, remapped);
    mox_mag_buffer_write(remapped);
    return 0;
}

int mox_dsp_driver_set_external_sensor_data_format(uint64_t, int32_t accelMeasRange, float accelMeasBitRange,
                                                   int32_t gyroMeasRange, float gyroMeasBitRange,
                                                   int32_t magMeasRange, float magMeasBitRange) {
    // Ranges in g and degrees per second; scales in m/s^2 and rad/s per count.
    if (accelMeasRange != 0 && accelMeasBitRange != 0.0f)
        mox_store(&g_external_scale_accel, accelMeasRange * 9.8 / static_cast<double>(accelMeasBitRange));
    if (gyroMeasRange != 0 && gyroMeasBitRange != 0.0f)
        mox_store(&g_external_scale_gyro,
                  gyroMeasRange * 0.017453292519943295 / static_cast<double>(gyroMeasBitRange));
    if (magMeasRange != 0 && magMeasBitRange != 0.0f)
        mox_store(&g_external_scale_mag, static_cast<double>(static_cast<float>(magMeasRange) / magMeasBitRange));
    return 0;
}

int mox_dsp_driver_set_camera_buffers(uint64_t, const int32_t* fds, int fdsLen, const uint32_t* sizes, int sizesLen) {
    if (fdsLen <= 0 || fdsLen != sizesLen || !fds || !sizes) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_set_kve_buffer failed - bad inputs");
        return -1;
    }
    // Every entry is checked before the stored list changes.
    for (int i = 0; i < fdsLen; ++i) {
        if (fds[i] < 0 || sizes[i] == 0) {
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_set_kve_buffer failed - bad values at index %d", i);
            return -1;
        }
    }
    velkor_camera_buf* list = static_cast<velkor_camera_buf*>(std::malloc(sizeof(velkor_camera_buf) * fdsLen));
    if (!list) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_set_kve_buffer failed - out of memory");
        return -1;
    }
    for (int i = 0; i < fdsLen; ++i) {
        list[i].fd = fds[i];
        list[i].size = sizes[i];
    }
    std::free(camera_fds);
    camera_fds = list;
    camera_fds_len = fdsLen;
    return 0;
}

int mox_dsp_driver_set_sensor_orientation(uint64_t, const int32_t* axis_idx, int axis_idxLen,
                                          const int32_t* axis_idx_sign, int axis_idx_signLen) {
    return setOrientation(kSensorOrientation, axis_idx, axis_idxLen, axis_idx_sign, axis_idx_signLen);
}

int mox_dsp_driver_set_magnetometer_orientation(uint64_t, const int32_t* axis_idx, int axis_idxLen,
                                                const int32_t* axis_idx_sign, int axis_idx_signLen) {
    return setOrientation(kMagOrientation, axis_idx, axis_idxLen, axis_idx_sign, axis_idx_signLen);
}

int mox_dsp_driver_set_external_sensor_orientation(uint64_t, const int32_t* axis_idx, int axis_idxLen,
                                                   const int32_t* axis_idx_sign, int axis_idx_signLen) {
    return setOrientation(kExternalOrientation, axis_idx, axis_idxLen, axis_idx_sign, axis_idx_signLen);
}

int mox_dsp_driver_set_external_magnetometer_orientation(uint64_t, const int32_t* axis_idx, int axis_idxLen,
                                                         const int32_t* axis_idx_sign, int axis_idx_signLen) {
    return setOrientation(kExternalMagOrientation, axis_idx, axis_idxLen, axis_idx_sign, axis_idx_signLen);
}

int mox_dsp_driver_get_6dof_ws_info(uint64_t, uint8_t* ws, int wsLen, int32_t* success) {
    return tracker_helper_6dof_ws_info(ws, wsLen, success);
}

int mox_dsp_driver_get_6dof_version(uint64_t, char* ver, int verLen) {
    return tracker_helper_6dof_get_version(ver, verLen);
}

int mox_dsp_driver_trigger_6dof_debug_data_dump(uint64_t, uint64_t debug_mask) {
    mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
    if (!me) {
        mox_log_failed(kSource, __LINE__, -1, "0 != (me = get_mox_dsp_driver_buffer())");
        return -1;
    }
    const ring_buffer_layout* layout = mox_dsp_driver_ring_layout(MOX_RING_DEBUG_DUMP);
    if (layout->fd == MOX_NO_LAYOUT || me->vaxpu[MOX_DEBUG_DUMP_IDX] == 0) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Ring buffer layout for debug buffer has not been initialized");
        return 0;
    }
    uint8_t* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(me->vaxpu[MOX_DEBUG_DUMP_IDX])) +
                      layout->ring_offset;
    const int result =
        tracker_helper_6dof_trigger_6dof_debug_data_dump(debug_mask, buffer, static_cast<int>(layout->element_size));
    zorb_mem_cache_clean(buffer, layout->element_size, ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    return result;
}

int mox_dsp_driver_set_debug_data(uint64_t, uint64_t debug_mask, uint8_t* debug_data, int debug_dataLen) {
    int successful = -1;
    const int ret =
        velkor_shim_set_debug_data(&successful, debug_mask, reinterpret_cast<char*>(debug_data), debug_dataLen);
    if (ret == 0 && successful == 1) {
        mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "mox_dsp_driver_set_debug_data success");
        return 0;
    }
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "velkor_set_debug_data failed: ret=%d successful=%d", ret, successful);
    return -1;
}

int mox_dsp_driver_debug_set_6dof_disabled(uint64_t, int32_t disabled) {
    tracker_helper_6dof_set_6dof_disabled(static_cast<uint32_t>(disabled));
    return 0;
}

void mox_dsp_driver_reset_point_cloud(void) {
    mox_store(&g_pointCloudCapacity, kPointCloudCapacityDefault);
    mox_store(&g_pointCloudRevision, kPointCloudRevisionDefault);
}

int mox_dsp_driver_get_point_cloud_max_points(uint64_t, uint32_t* max_points) {
    int capacity = static_cast<int>(mox_load(&g_pointCloudCapacity));
    const int result = tracker_helper_6dof_get_max_point_cloud_points(&capacity);
    if (result == 0) mox_store(&g_pointCloudCapacity, static_cast<uint32_t>(capacity));
    if (max_points) *max_points = mox_load(&g_pointCloudCapacity);
    return result;
}

int mox_dsp_driver_get_point_cloud(uint64_t, velkor_mappoint* points, int pointsLen, int32_t* num_points) {
    int revision = static_cast<int>(mox_load(&g_pointCloudRevision));
    const int result = tracker_helper_6dof_get_point_cloud(&revision, num_points, points, pointsLen);
    mox_store(&g_pointCloudRevision, static_cast<uint32_t>(revision));
    return result;
}

int mox_dsp_driver_get_device_calibration(uint64_t, DeviceCalibrationZNV* calibration, int calibrationLen) {
    if (calibrationLen <= 0) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "error reading device calibration: calibrationLen = %d",
                calibrationLen);
        return -1;
    }
    return tracker_helper_6dof_get_device_calibration(calibration);
}

}  // extern "C"
