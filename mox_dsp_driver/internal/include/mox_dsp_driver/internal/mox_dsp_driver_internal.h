// What the driver's sources share beyond the public headers: the per-process
// thread-state record, the module statics of the lifecycle and the settings, the
// paired IMU sample, and the steps of the sample road.
//
// Settings are written by remote calls while the IMU thread reads them: every such
// word is read and written with single-word atomic accesses (mox_load/mox_store),
// so a setting changed during a sample is seen whole, word by word.
#ifndef MOX_DSP_DRIVER_INTERNAL_H
#define MOX_DSP_DRIVER_INTERNAL_H

#include "mox_dsp_driver/DTrace.h"
#include "mox_dsp_driver/mox_dsp_driver_common.h"
#include "VIO/TrackerLib/velkor.h"
#include "zorb.h"

#include <stddef.h>
#include <stdint.h>

#define MOX_IMU_STACK_SIZE 16384
#define MOX_IMU_THREAD_NAME "axpu_imu"
#define MOX_IMU_THREAD_PRIORITY 90
#define MOX_STATS_SAMPLES 1000

/* Tracking modes. */
#define AXPU_TRACKING_MODE_3DOF 0
#define AXPU_TRACKING_MODE_6DOF 1
#define AXPU_TRACKING_MODE_3DOF_MAG 2

/* feature_mask bits of start. */
#define MOX_FEATURE_EXTERNAL_SENSOR 0x1u
#define MOX_FEATURE_TRACKER_FDS 0x2u

/* The paired sample the road hands to the trackers and the prediction; in
 * external-sensor mode it carries a magnetometer sample too (the combined sample
 * of ring 0 has the same layout). */
typedef struct imu_sample_pair {
    uint64_t gyro_time;
    uint64_t accel_time;
    float gyro[3];
    float accel[3];
    uint64_t mag_time; /* 0: no magnetometer sample */
    float mag[3];
    uint32_t reserved;
} imu_sample_pair;

/* An axis remap: component k of a remapped sample is value[idx[k]] * sign[k].
 * Indices are 0 to 2 and signs +1 or -1 (the settings refuse others). */
typedef struct mox_axis_remap {
    int32_t idx[3];
    int32_t sign[3];
    uint32_t set; /* the remap's own setting was made (magnetometer remaps) */
} mox_axis_remap;

typedef struct mox_debug_record {
    IDTrace* piTrace; /* null: tracing off */
    int32_t level;
    uint32_t sampleIndices;
    uint32_t poseIndex;
    uint32_t fixedPose;
    float fixedPosition[3];
    float fixedOrientation[4]; /* qx, qy, qz, qw */
} mox_debug_record;

typedef struct mox_thread_state {
    void* stack;
    uint32_t tid;
    uint32_t stop;
    uint32_t started;
    int32_t handle; /* "/dev/vr"; 0 when closed */
    int32_t cpuMipsPct;
    int32_t busBwPct;
    uint32_t cpuMipsMax;
    uint32_t clkHz;
    uint64_t busBwMax;
    mox_debug_record debug;
    int32_t statsCountdown;
    uint64_t lastGyroTime;
    uint64_t lastAccelTime;
    mox_stats_record stats;
    uint32_t ctorDone;
    uint32_t featureMask;
} mox_thread_state;

/* Relaxed single-word atomic accesses for settings shared with the IMU thread. */
template <class T>
inline T mox_load(const T* word) {
    T value;
    __atomic_load(word, &value, __ATOMIC_RELAXED);
    return value;
}
template <class T>
inline void mox_store(T* word, T value) {
    __atomic_store(word, &value, __ATOMIC_RELAXED);
}

extern "C" {

int mox_dsp_driver_ctor(void* context, void* record);
void mox_dsp_driver_dtor(void* record);

/* The thread state through the per-process lookup; null before init. */
mox_thread_state* mox_dsp_driver_thread_state(void);

/* The IMU thread body. */
void sensor_data_ready_interrupt_receiver(void* thread_state);

/* Sample steps against stop: a step runs only between a successful enter (the
 * driver is started) and the leave with the enter's token; stop clears started and
 * then waits for every step entered before, so none runs against a torn-down
 * tracker. A camera frame enters without the started test (call_enter) and is
 * waited for the same way. */
int mox_dsp_driver_step_enter(mox_thread_state* th, uint32_t* token);
uint32_t mox_dsp_driver_call_enter(void);
void mox_dsp_driver_step_leave(uint32_t token);
void mox_dsp_driver_wait_steps_idle(mox_thread_state* th);

/* The debug record as steps read it while remote calls change it. */
IDTrace* mox_debug_trace(const mox_debug_record* debug);
int32_t mox_debug_level(const mox_debug_record* debug);
/* The fixed-pose flag; when set, the forced position and quaternion (x, y, z, w)
 * are copied out. */
uint32_t mox_debug_fixed_pose(const mox_debug_record* debug, float position[3], float orientation[4]);
/* Detaches the trace instance and releases it once no step or camera frame can
 * still be using it. */
void mox_dsp_driver_release_trace(mox_debug_record* debug);
/* A text record ("D") through the instance's format slot. */
void mox_trace_text(IDTrace* trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* Whether the driver is started, read the way the sample road reads it. */
uint32_t mox_dsp_driver_is_started(const mox_thread_state* th);

/* Module statics of the lifecycle and the settings. The tracking mode is read
 * with mox_load. */
extern uint8_t g_tracking_mode;
extern uint32_t g_6dof_active;
extern zorb_mutex_t g_prediction_mutex;
extern float g_transformation_matrix[2][16];
extern float g_gyro_bias[3];
extern float g_accel_bias[3];
extern velkor_camera_buf* camera_fds;
extern int camera_fds_len;
/* The magnetometer double buffer of the sample road: a writer fills the slot at
 * the toggle, flips the toggle and sets the new-data flag; the reader takes the
 * slot opposite the toggle and clears the flag. */
extern float g_mag_buffer[2][3];
extern uint32_t g_mag_toggle;
extern uint8_t g_mag_new_data;
void mox_mag_buffer_write(const float values[3]);
/* 1 and the newest sample when new data was there (the flag is cleared), else 0. */
int mox_mag_buffer_take(float values[3]);

/* Settings of the settings methods, read by the sample road. */
extern mox_axis_remap g_imu_remap;
extern mox_axis_remap g_mag_remap;
extern mox_axis_remap g_external_remap;
extern mox_axis_remap g_external_mag_remap;
extern float g_mag_bias[3];
extern double g_external_scale_accel;
extern double g_external_scale_gyro;
extern double g_external_scale_mag;
/* The point-cloud capacity and revision word back to their defaults (10000 and
 * 0xFFFFFFFF): they belong to the library bound, so each binding starts afresh. */
void mox_dsp_driver_reset_point_cloud(void);
/* out[k] = values[idx[k]] * sign[k]. */
void mox_remap_apply(const mox_axis_remap* remap, const float* values, float out[3]);
/* Copies indices and signs (not the set flag). */
void mox_remap_copy(mox_axis_remap* to, const mox_axis_remap* from);
/* Takes the prediction mutex when init made it (0 otherwise: nothing to take). */
int mox_dsp_driver_prediction_lock(void);
void mox_dsp_driver_prediction_unlock(int taken);

/* One iteration of the sample road after a wake-up, while started (steps
 * remembered across wake-ups live in the thread's locals). */
typedef struct mox_imu_locals {
    int32_t lastGyroIndex;
    int32_t lastAccelIndex;
    uint32_t poseIndex;
} mox_imu_locals;
void mox_dsp_driver_imu_iteration(mox_thread_state* th, mox_dsp_driver_common* me, mox_imu_locals* locals);

/* The per-mode steps of the road: -1 when no pose must be published. */
int onSensorData_3Dof(uint32_t sample_indices, uint32_t pose_index, imu_sample_pair* sample,
                      ring_pose_element* element);
int onSensorData_3Dof_mag(uint32_t sample_indices, uint32_t pose_index, imu_sample_pair* sample,
                          ring_pose_element* element);
int onSensorData_6Dof(uint32_t sample_indices, uint32_t pose_index, imu_sample_pair* sample,
                      ring_pose_element* element);
/* One external-sensor step: from_thread 1 converts the raw sample on the IMU thread,
 * 0 takes the combined sample the application side wrote. */
void process_external_sensor_data(int from_thread);
/* Hardware ticks (19.2 MHz) to microseconds; the product wraps modulo 2^64. */
uint64_t sns_em_convert_dspstick_to_usec64(uint64_t ticks);

}  // extern "C"

static_assert(sizeof(imu_sample_pair) == sizeof(external_combined_sample), "paired sample is the combined sample");
static_assert(offsetof(imu_sample_pair, gyro) == offsetof(external_combined_sample, gyro), "gyroscope at 16");
static_assert(offsetof(imu_sample_pair, accel) == offsetof(external_combined_sample, accel), "accelerometer at 28");
static_assert(offsetof(imu_sample_pair, mag_time) == offsetof(external_combined_sample, mag_time),
              "magnetometer time at 40");
static_assert(offsetof(imu_sample_pair, mag) == offsetof(external_combined_sample, mag), "magnetometer at 48");

#endif
