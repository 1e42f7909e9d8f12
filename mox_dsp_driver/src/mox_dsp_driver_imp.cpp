// Open, init, start, stop, deinit and the forward block of the sensor driver, the
// per-process thread-state record and the IMU thread's wait loop.
#include "mox_dsp_driver/mox_dsp_driver.h"

#include "mox_dsp_driver/mox_dsp_atomic.h"
#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"
#include "mox_dsp_driver/mox_dsp_driver_log.h"
#include "mox_dsp_driver/mox_dsp_driver_util.h"
#include "tracker_helper_3dof.h"
#include "tracker_helper_6dof.h"
#include "mox_dsp_driver/internal/tracker_helper_prediction.h"
#include "mox_dsp_driver/velkor_wrapper.h"

#include "kal.h"
#include "zorb.h"
#include "zorb_driver.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kSource = "mox_dsp_driver_imp";
const char* const kDefaultTracker = "libvelkor_skel.so";
const char* const kTrackerOption = "&tracker=";
const char* const kLookupExpectation = "0 == KAL_pls_lookup((uint32)mox_dsp_driver_ctor, 0, (void**)&th)";
const size_t kTrackerNameSize = 64;

char g_trackerName[kTrackerNameSize] = "libvelkor_skel.so";
uint8_t g_initDone;
// The first init's result, which every later init returns.
int g_initResult;
zorb_mutex_t g_initMutex = ZORB_MUTEX_INITIALIZER;
// Set (under the init mutex) just before deinit destroys it; init then refuses without it.
uint8_t g_initMutexGone;
uint8_t g_predictionMutexMade;
uint8_t g_deinitRunning;
uint8_t g_deinitDone;
// Sample steps and camera frames in flight, counted in two phases: a waiter flips
// the phase and waits only for the entries of the old one, so a steady stream of
// new entries cannot keep it waiting. One waiter at a time.
uint32_t g_phase;
uint32_t g_inFlight[2];
zorb_mutex_t g_waiterMutex = ZORB_MUTEX_INITIALIZER;

// Counts the caller into the current phase; the phase is its token for the leave.
uint32_t enterPhase() {
    for (;;) {
        const uint32_t phase = __atomic_load_n(&g_phase, __ATOMIC_SEQ_CST) & 1u;
        __atomic_add_fetch(&g_inFlight[phase], 1u, __ATOMIC_SEQ_CST);
        // A flip in between: the waiter may already have found the old phase empty.
        if ((__atomic_load_n(&g_phase, __ATOMIC_SEQ_CST) & 1u) == phase) return phase;
        __atomic_sub_fetch(&g_inFlight[phase], 1u, __ATOMIC_SEQ_CST);
    }
}

// Returns once every entry made before the call has left.
void waitForEarlierEntries() {
    zorb_mutex_lock(&g_waiterMutex);
    const uint32_t old = __atomic_fetch_xor(&g_phase, 1u, __ATOMIC_SEQ_CST) & 1u;
    while (__atomic_load_n(&g_inFlight[old], __ATOMIC_SEQ_CST) != 0) zorb_timer_sleep(100);
    zorb_mutex_unlock(&g_waiterMutex);
}

uint8_t loadFlag(const uint8_t& flag) { return __atomic_load_n(&flag, __ATOMIC_ACQUIRE); }
void storeFlag(uint8_t& flag, uint8_t value) { __atomic_store_n(&flag, value, __ATOMIC_RELEASE); }

uintptr_t threadStateKey() { return reinterpret_cast<uintptr_t>(&mox_dsp_driver_ctor); }

void setInitialValues(mox_thread_state* th) {
    std::memset(th, 0, sizeof *th);
    th->cpuMipsPct = 100;
    th->busBwPct = 100;
    th->statsCountdown = MOX_STATS_SAMPLES;
}

// Clock limits of the platform: 0, or the failed query's result.
int queryClocks(mox_thread_state* th) {
    KAL_power_request_t response;
    std::memset(&response, 0, sizeof response);
    response.type = KAL_POWER_GET_MIPS_MAX;
    int rc = KAL_power_get(nullptr, &response);
    if (rc != 0) return rc;
    th->cpuMipsMax = response.u.mips_max.value;
    std::memset(&response, 0, sizeof response);
    response.type = KAL_POWER_GET_BUS_BW_MAX;
    rc = KAL_power_get(nullptr, &response);
    if (rc != 0) return rc;
    th->busBwMax = response.u.bus_bw_max.value;
    std::memset(&response, 0, sizeof response);
    response.type = KAL_POWER_GET_CLK_FREQ;
    rc = KAL_power_get(nullptr, &response);
    if (rc != 0) return rc;
    th->clkHz = response.u.clk_freq.value;
    return 0;
}

int initBody() {
    zorb_mutex_init(&g_prediction_mutex);
    storeFlag(g_predictionMutexMade, 1);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "axpu mox_dsp_driver_init");
    std::memset(g_gyro_bias, 0, sizeof g_gyro_bias);
    std::memset(g_accel_bias, 0, sizeof g_accel_bias);

    if (mox_dsp_driver_common_init() != 0) {
        mox_log_failed(kSource, __LINE__, -1, "0 == mox_dsp_driver_common_init()");
        return -1;
    }
    void* record = nullptr;
    if (KAL_pls_add_lookup(threadStateKey(), 0, sizeof(mox_thread_state), mox_dsp_driver_ctor, nullptr,
                           mox_dsp_driver_dtor, &record) != 0) {
        mox_log_failed(kSource, __LINE__, -1,
                       "0 == KAL_pls_add_lookup((uint32)mox_dsp_driver_ctor, 0, sizeof(*th), mox_dsp_driver_ctor, 0, "
                       "mox_dsp_driver_dtor, (void**)&th)");
        return -1;
    }
    mox_thread_state* th = static_cast<mox_thread_state*>(record);
    if (th->ctorDone != 1) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
                "mox_dsp_driver_init: internal error, pls is not initialized, manually doing it.");
        std::memset(th, 0, sizeof *th);
        mox_dsp_driver_ctor(nullptr, th);
    }
    th->ctorDone = 0;
    mox_dsp_driver_reset_ring_layouts();

    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_init:setting clocks");
    const int rc = queryClocks(th);
    if (rc != 0) {
        mox_log_failed(kSource, __LINE__, rc, "0== KAL_power_get(NULL, &resp)");
        return -1;
    }
    if (IDTrace* trace = mox_debug_trace(&th->debug)) {
        trace->interface->TraceUInt(trace, DTRACE_COUNTER, "pwrCpuMipsMax", th->cpuMipsMax);
        trace->interface->TraceUInt(trace, DTRACE_COUNTER, "pwrBusBwMax", static_cast<uint32_t>(th->busBwMax));
        trace->interface->TraceUInt(trace, DTRACE_COUNTER, "pwrClkHz", th->clkHz);
    }
    util_set_to_identity_matrix(g_transformation_matrix[0]);
    util_set_to_identity_matrix(g_transformation_matrix[1]);
    if (TrackerWrapperLoad(g_trackerName) != 0) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_init: failed to load 6DOF Tracker %s",
                g_trackerName);
        return -1;
    }
    KAL_power_request_t vote;
    std::memset(&vote, 0, sizeof vote);
    vote.type = KAL_POWER_SET_DCVS_V2;
    KAL_power_set(nullptr, &vote);
    return 0;
}

// The tracker fd list (feature bit 1) and the camera buffers go to the 6-DoF binding first.
int handOverBuffers(uint32_t feature_mask) {
    if (feature_mask & MOX_FEATURE_TRACKER_FDS) {
        velkor_fd_list fds;
        std::memcpy(&fds, mox_dsp_driver_tracker_fds(), sizeof fds);
        const int rc = tracker_helper_6dof_set_fds(&fds);
        if (rc != 0) {
            mox_log_failed(kSource, __LINE__, rc, "0 == tracker_helper_6dof_set_fds(&tracker_fds)");
            return -1;
        }
    }
    if (camera_fds_len > 0) {
        const int rc = tracker_helper_6dof_set_kve_fds(camera_fds, camera_fds_len);
        if (rc != 0) {
            mox_log_failed(kSource, __LINE__, rc, "0 == tracker_helper_6dof_set_kve_fds(camera_fds, camera_fds_len)");
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

uint8_t g_tracking_mode;
uint32_t g_6dof_active;
zorb_mutex_t g_prediction_mutex;
float g_transformation_matrix[2][16];
float g_gyro_bias[3];
float g_accel_bias[3];
velkor_camera_buf* camera_fds;
int camera_fds_len;
float g_mag_buffer[2][3];
uint32_t g_mag_toggle;
uint8_t g_mag_new_data;

mox_thread_state* mox_dsp_driver_thread_state(void) {
    void* record = nullptr;
    if (KAL_pls_lookup(threadStateKey(), 0, &record) != 0) return nullptr;
    return static_cast<mox_thread_state*>(record);
}

uint32_t mox_dsp_driver_is_started(const mox_thread_state* th) {
    return __atomic_load_n(&th->started, __ATOMIC_ACQUIRE);
}

int mox_dsp_driver_step_enter(mox_thread_state* th, uint32_t* token) {
    // The hand-over is sequentially consistent throughout: either stop's wait counts
    // this step or the step sees started cleared.
    *token = enterPhase();
    if (__atomic_load_n(&th->started, __ATOMIC_SEQ_CST) != 0) return 1;
    mox_dsp_driver_step_leave(*token);
    return 0;
}

uint32_t mox_dsp_driver_call_enter(void) { return enterPhase(); }

void mox_dsp_driver_step_leave(uint32_t token) { __atomic_sub_fetch(&g_inFlight[token & 1u], 1u, __ATOMIC_SEQ_CST); }

IDTrace* mox_debug_trace(const mox_debug_record* debug) {
    // Sequentially consistent against the detach in mox_dsp_driver_release_trace.
    return __atomic_load_n(&debug->piTrace, __ATOMIC_SEQ_CST);
}

int32_t mox_debug_level(const mox_debug_record* debug) { return __atomic_load_n(&debug->level, __ATOMIC_RELAXED); }

uint32_t mox_debug_fixed_pose(const mox_debug_record* debug, float position[3], float orientation[4]) {
    const uint32_t on = __atomic_load_n(&debug->fixedPose, __ATOMIC_ACQUIRE);
    if (on) {
        for (int k = 0; k < 3; ++k) position[k] = mox_load(&debug->fixedPosition[k]);
        for (int k = 0; k < 4; ++k) orientation[k] = mox_load(&debug->fixedOrientation[k]);
    }
    return on;
}

void mox_dsp_driver_release_trace(mox_debug_record* debug) {
    IDTrace* trace = __atomic_exchange_n(&debug->piTrace, nullptr, __ATOMIC_SEQ_CST);
    if (!trace) return;
    // A step that read the instance before the detach may still write records with it.
    waitForEarlierEntries();
    trace->interface->Release(trace);
}

void mox_trace_text(IDTrace* trace, const char* format, ...) {
    va_list args;
    va_start(args, format);
    trace->interface->TraceFormat(trace, DTRACE_TEXT, format, args);
    va_end(args);
}

int mox_dsp_driver_prediction_lock(void) {
    if (!loadFlag(g_predictionMutexMade)) return 0;
    zorb_mutex_lock(&g_prediction_mutex);
    return 1;
}

void mox_dsp_driver_prediction_unlock(int taken) {
    if (taken) zorb_mutex_unlock(&g_prediction_mutex);
}

void mox_dsp_driver_wait_steps_idle(mox_thread_state* th) {
    // Places the clear of started in the single order before the phase flips.
    __atomic_fetch_or(&th->started, 0u, __ATOMIC_SEQ_CST);
    waitForEarlierEntries();
}

int mox_dsp_driver_open(const char* uri, uint64_t* h) {
    const char* option = uri ? std::strstr(uri, kTrackerOption) : nullptr;
    if (!option) {
        std::strcpy(g_trackerName, kDefaultTracker);
    } else {
        const char* value = option + std::strlen(kTrackerOption);
        const char* end = std::strchr(value, '&');
        const size_t length = end ? static_cast<size_t>(end - value) : std::strlen(value);
        if (length < kTrackerNameSize) {
            std::memcpy(g_trackerName, value, length);
            g_trackerName[length] = '\0';
        } else {
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
                    "MOX DSP Driver open: The Tracker file name provided is too long.");
            std::strcpy(g_trackerName, kDefaultTracker);
        }
    }
    if (h) *h = reinterpret_cast<uintptr_t>(g_trackerName);
    return 0;
}

int mox_dsp_driver_close(uint64_t) { return 0; }

int mox_dsp_driver_init(uint64_t) {
    // After deinit the init mutex is gone: refuse before touching it.
    if (loadFlag(g_initMutexGone)) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "ERROR: mox_dsp_driver_init: the driver was deinitialized");
        return -1;
    }
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "trying to get lock for running mox_dsp_driver_init");
    zorb_mutex_lock(&g_initMutex);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "got lock for running mox_dsp_driver_init");
    int result;
    if (g_initDone) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "nothing to do in mox_dsp_driver_init, already done before");
        result = g_initResult;
    } else {
        g_initDone = 1;
        result = initBody();
        g_initResult = result;
    }
    storeFlag(g_deinitDone, 0);
    zorb_mutex_unlock(&g_initMutex);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_init: Exit");
    return result;
}

int mox_dsp_driver_ctor(void*, void* record) {
    mox_thread_state* th = static_cast<mox_thread_state*>(record);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "axpu thread ctor");
    setInitialValues(th);
    int result = 0;
    th->handle = zorb_driver_open("/dev/vr");
    if (th->handle <= 0) {
        mox_log_failed(kSource, __LINE__, th->handle, "0 < (th->handle = vr_zdi_open())");
        th->handle = 0;
        result = -1;
    } else if (const int rc = zorb_driver_invoke(th->handle, ZORB_VR_INIT, nullptr, 0)) {
        mox_log_failed(kSource, __LINE__, rc, "!vr_zdi_init(th->handle)");
        result = -1;
    } else if (!(th->stack = std::malloc(MOX_IMU_STACK_SIZE))) {
        mox_log_failed(kSource, __LINE__, 0, "0 != (th->stack = malloc(STACK_SIZE))");
        result = -1;
    } else {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Creating thread %s", MOX_IMU_THREAD_NAME);
        zorb_thread_attr_t attr;
        zorb_thread_attr_init(&attr);
        std::strncpy(attr.name, MOX_IMU_THREAD_NAME, ZORB_THREAD_NAME_LEN - 1);
        attr.priority = MOX_IMU_THREAD_PRIORITY;
        attr.stack_size = MOX_IMU_STACK_SIZE;
        attr.stack_addr = th->stack;
        const int rc = zorb_thread_create(&th->tid, &attr, sensor_data_ready_interrupt_receiver, th);
        if (rc != 0) {
            mox_log_failed(kSource, __LINE__, rc, "0 == zorb_thread_create(tid, &attr, (void *)start, arg)");
            mox_log_failed(kSource, __LINE__, rc,
                           "0 == thread_create(&th->tid, th->stack, name, sensor_data_ready_interrupt_receiver, th)");
            result = -1;
        }
    }
    if (result != 0) {
        // The record is dropped: give back what it held.
        std::free(th->stack);
        th->stack = nullptr;
        if (th->handle > 0) zorb_driver_close(th->handle);
        th->handle = 0;
    }
    th->ctorDone = 1;
    return result;
}

void mox_dsp_driver_dtor(void*) {
    while (loadFlag(g_deinitRunning)) zorb_timer_sleep(100);
    if (!loadFlag(g_deinitDone)) {
        mox_dsp_driver_deinit(0);
    } else {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_dtor: nothing to do in dtor, already done in deinit");
    }
}

void sensor_data_ready_interrupt_receiver(void* arg) {
    mox_thread_state* th = static_cast<mox_thread_state*>(arg);
    mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
    if (!me) {
        mox_log_failed(kSource, __LINE__, 0, "0 != (me = get_mox_dsp_driver_buffer())");
    } else {
        mox_imu_locals locals{-1, -1, 0};
        for (;;) {
            const int rc = zorb_driver_invoke(th->handle, ZORB_VR_WAIT, nullptr, 0);
            if (rc != 0) {
                mox_log_failed(kSource, __LINE__, rc, "!vr_zdi_wait_callback(th->handle)");
                break;
            }
            uint32_t token;
            if (mox_dsp_driver_step_enter(th, &token)) {
                mox_dsp_driver_imu_iteration(th, me, &locals);
                mox_dsp_driver_step_leave(token);
            }
            if (__atomic_load_n(&th->stop, __ATOMIC_ACQUIRE)) break;
        }
    }
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "axpu interrupt thread exit");
}

int mox_dsp_driver_start(uint64_t, const uint8_t* vio_config, int vio_configLen, const uint8_t* calib_config,
                         int calib_configLen, const uint8_t* warm_start, int warm_startLen, uint32_t feature_mask) {
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_start:Enter");
    mox_thread_state* th = mox_dsp_driver_thread_state();
    if (!th) {
        mox_log_failed(kSource, __LINE__, -1, kLookupExpectation);
        return -1;
    }
    th->featureMask = feature_mask;
    const ring_buffer_layout* gyro = mox_dsp_driver_ring_layout(MOX_RING_GYRO);
    if (mox_dsp_driver_ring_layout(MOX_RING_POSE)->fd == MOX_NO_LAYOUT || gyro->fd == MOX_NO_LAYOUT) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Ring buffer shared memory layout is missing");
        return -1;
    }
    if ((feature_mask & MOX_FEATURE_EXTERNAL_SENSOR) && !ring_layout_fits_external(gyro)) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
                "ERROR: mox_dsp_driver_start: the gyro ring layout cannot carry external sensor samples");
        return -1;
    }
    tracker_helper_prediction_init();
    for (auto& slot : g_mag_buffer)
        for (float& value : slot) mox_store(&value, 0.0f);
    __atomic_store_n(&g_mag_new_data, uint8_t(0), __ATOMIC_RELEASE);

    int result = 0;
    switch (mox_load(&g_tracking_mode)) {
    case AXPU_TRACKING_MODE_3DOF:
    case AXPU_TRACKING_MODE_3DOF_MAG:
        result = tracker_helper_3dof_init();
        break;
    case AXPU_TRACKING_MODE_6DOF: {
        if (handOverBuffers(feature_mask) != 0) {
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_start:Exit start = %u",
                    mox_dsp_driver_is_started(th));
            return -1;
        }
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_start:tracker_helper_6dof_init...");
        result = tracker_helper_6dof_init(vio_config, vio_configLen, calib_config, calib_configLen, warm_start,
                                          warm_startLen);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_start:tracker_helper_6dof_init done");
        if (result == 0) __atomic_store_n(&g_6dof_active, 1u, __ATOMIC_RELEASE);
        break;
    }
    default:
        break;
    }
    // Also after a failed tracker init: the thread then runs and the step declines samples.
    atomic_CompareAndExchange(&th->started, 1, 0);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_start:Exit start = %u", mox_dsp_driver_is_started(th));
    return result;
}

int mox_dsp_driver_stop(uint64_t) {
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "axpu mox_dsp_driver_stop");
    mox_thread_state* th = mox_dsp_driver_thread_state();
    if (!th) {
        mox_log_failed(kSource, __LINE__, -1, kLookupExpectation);
        return -1;
    }
    atomic_CompareAndExchange(&th->started, 0, 1);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "axpu mox_dsp_driver_stop: start = %u", mox_dsp_driver_is_started(th));
    // A step that passed its started test before the clear still runs against the tracker.
    mox_dsp_driver_wait_steps_idle(th);
    int result = 0;
    switch (mox_load(&g_tracking_mode)) {
    case AXPU_TRACKING_MODE_3DOF:
    case AXPU_TRACKING_MODE_3DOF_MAG:
        result = tracker_helper_3dof_deinit();
        break;
    case AXPU_TRACKING_MODE_6DOF:
        result = tracker_helper_6dof_deinit();
        __atomic_store_n(&g_6dof_active, 0u, __ATOMIC_RELEASE);
        break;
    default:
        break;
    }
    tracker_helper_prediction_deinit();
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "cxpu: total number of accl samples received: %llu",
            static_cast<unsigned long long>(get_sample_count(0)));
    return result;
}

int mox_dsp_driver_deinit(uint64_t) {
    storeFlag(g_deinitRunning, 1);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "cxpu mox_dsp_driver_deinit");
    int result = -1;
    mox_thread_state* th = mox_dsp_driver_thread_state();
    if (!th) {
        mox_log_failed(kSource, __LINE__, -1, kLookupExpectation);
    } else {
        if (atomic_CompareAndExchange(&th->stop, 1, 0) == 0) {
            if (th->handle != 0) {
                if (zorb_driver_invoke(th->handle, ZORB_VR_DEINIT, nullptr, 0) != 0)
                    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "vr_zdi_deinit failed");
            }
            if (th->tid != 0) zorb_thread_join(th->tid, nullptr);
            if (th->handle != 0) {
                if (zorb_driver_close(th->handle) != 0)
                    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_deinit_part2: vr_zdi_close failed");
                th->handle = 0;
            }
        }
        const int common = mox_dsp_driver_common_deinit();
        mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "mox_dsp_driver_deinit_part2: Enter");
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_deinit_part2: ending SXPU sensor receive thread");
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_deinit_part2: releasing trace");
        mox_dsp_driver_release_trace(&th->debug);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "mox_dsp_driver_deinit_part2: freeing stack");
        std::free(th->stack);
        th->stack = nullptr;
        // A second deinit finds the locks already gone.
        if (__atomic_exchange_n(&g_predictionMutexMade, 0, __ATOMIC_ACQ_REL)) zorb_mutex_destroy(&g_prediction_mutex);
        std::free(camera_fds);
        camera_fds = nullptr;
        camera_fds_len = 0;
        if (!loadFlag(g_initMutexGone)) {
            zorb_mutex_lock(&g_initMutex);
            storeFlag(g_initMutexGone, 1);
            zorb_mutex_unlock(&g_initMutex);
            zorb_mutex_destroy(&g_initMutex);
        }
        mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "mox_dsp_driver_deinit_part2: Exit");
        TrackerWrapperUnload();
        result = common == 0 ? 0 : -1;
    }
    storeFlag(g_deinitRunning, 0);
    storeFlag(g_deinitDone, 1);
    return result;
}

int mox_dsp_driver_forward_block(uint64_t, int32_t sleep_in_ms) {
    return mox_dsp_driver_common_forward_block(sleep_in_ms);
}

int mox_dsp_driver_enable_tracking_mode(uint64_t, int32_t vr_tracking_mode) {
    const uint8_t mode = static_cast<uint8_t>(vr_tracking_mode & 0xFF);
    mox_store(&g_tracking_mode, mode);
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "vr tracking mode set to : %d", mode);
    return 0;
}

int mox_dsp_driver_get_current_ptimer(uint64_t, uint64_t* ticks) {
    const uint64_t now = zorb_timer_get_ticks();
    if (ticks) *ticks = now;
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "cxpu: zorb_timer_get_ticks return = %llu",
            static_cast<unsigned long long>(now));
    return 0;
}

}  // extern "C"
