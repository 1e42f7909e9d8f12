// What the driver's sources share beyond the public headers: the per-process
// thread-state record, the module statics of the lifecycle and the settings, and
// the steps of the sample road, the trackers and the prediction.
#ifndef MOX_DSP_DRIVER_INTERNAL_H
#define MOX_DSP_DRIVER_INTERNAL_H

#include "DTrace.h"
#include "mox_dsp_driver_common.h"
#include "velkor.h"
#include "zorb.h"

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

#ifdef __cplusplus
extern "C" {
#endif

int mox_dsp_driver_ctor(void* context, void* record);
void mox_dsp_driver_dtor(void* record);

/* The thread state through the per-process lookup; null before init. */
mox_thread_state* mox_dsp_driver_thread_state(void);

/* The IMU thread body. */
void sensor_data_ready_interrupt_receiver(void* thread_state);

/* Sample steps against stop: a step runs only between a successful enter (the
 * driver is started) and its leave; stop clears started and then waits until no
 * step is inside before it tears the tracker down. */
int mox_dsp_driver_step_enter(mox_thread_state* th);
void mox_dsp_driver_step_leave(void);
void mox_dsp_driver_wait_steps_idle(mox_thread_state* th);

/* Whether the driver is started, read the way the sample road reads it. */
uint32_t mox_dsp_driver_is_started(const mox_thread_state* th);

/* Module statics of the lifecycle and the settings. */
extern uint8_t g_tracking_mode;
extern uint32_t g_6dof_active;
extern zorb_mutex_t g_prediction_mutex;
extern float g_transformation_matrix[2][16];
extern float g_gyro_bias[3];
extern float g_accel_bias[3];
extern velkor_camera_buf* camera_fds;
extern int camera_fds_len;
/* The magnetometer double buffer of the sample road. */
extern float g_mag_buffer[2][3];
extern uint32_t g_mag_toggle;
extern uint8_t g_mag_new_data;

/* One iteration of the sample road after a wake-up, while started (steps
 * remembered across wake-ups live in the thread's locals). */
typedef struct mox_imu_locals {
    int32_t lastGyroIndex;
    int32_t lastAccelIndex;
    uint32_t poseIndex;
} mox_imu_locals;
void mox_dsp_driver_imu_iteration(mox_thread_state* th, mox_dsp_driver_common* me, mox_imu_locals* locals);

/* Trackers and prediction. */
int tracker_helper_3dof_init(void);
int tracker_helper_3dof_deinit(void);
int tracker_helper_prediction_init(void);
int tracker_helper_prediction_deinit(void);
int tracker_helper_6dof_set_fds(const velkor_fd_list* fds);
int tracker_helper_6dof_set_kve_fds(const velkor_camera_buf* bufs, int count);
int tracker_helper_6dof_init(const uint8_t* vio_config, int vio_len, const uint8_t* calib_config, int calib_len,
                             const uint8_t* warm_start, int warm_len);
int tracker_helper_6dof_deinit(void);

#ifdef __cplusplus
}
#endif

#endif
