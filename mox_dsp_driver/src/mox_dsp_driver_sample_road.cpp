// The road of one IMU sample: the "axpu_imu" thread pairs the newest gyroscope
// sample with the nearest accelerometer sample, remaps and checks it, keeps timing
// statistics, runs the step of the tracking mode, publishes the pose element in
// ring 1 and serves the prediction ring. Also the external-sensor road, the camera
// frame method and the magnetometer double buffer.
//
// Every shared element is read after invalidating exactly its bytes and written
// back with a flush of exactly its bytes. Nothing on this road allocates.
#include "mox_dsp_driver/mox_dsp_driver.h"

#include "mox_dsp_driver/internal/mox_dsp_driver_internal.h"
#include "mox_dsp_driver/mox_dsp_driver_log.h"
#include "tracker_helper_3dof.h"
#include "tracker_helper_6dof.h"
#include "mox_dsp_driver/internal/tracker_helper_prediction.h"

#include "zorb.h"
#include "zorb_cache.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kSource = "mox_dsp_driver_imp";
// A remapped gyroscope x beyond this many rad/s is a broken sample.
const float kGyroLimit = 16.0f;
// Intervals up to this many nanoseconds count as back-to-back samples.
const int64_t kShortInterval = 9999;
// Samples in mode 2 without magnetometer data before the flag drops.
const uint32_t kMagMissingLimit = 801;
const uint8_t kMagFlagMode = 0x1u;
const uint8_t kMagFlagData = 0x2u;

// Camera frames meet the statistics record and ring 17 here; the IMU thread takes
// it only when it closes a statistics record.
zorb_mutex_t g_cameraMutex = ZORB_MUTEX_INITIALIZER;
// Next element of the camera pose ring. It is read and advanced under g_cameraMutex, so two frames
// arriving together cannot take the same element.
uint32_t g_cameraIndex;
// Next pose element of the external-sensor road. It is a module static because that road is
// entered both from the IMU thread and from the notification method, and the latter has no
// mox_imu_locals.
uint32_t g_externalPoseIndex;
// Consecutive mode 2 steps that found no new magnetometer data; one successful take sets it back
// to zero.
uint32_t g_noMagCount;
mox_debug_record* g_roadDebug;

// The thread state's debug record, looked up on first use.
mox_debug_record* roadDebug() {
    // A null lookup is not cached, so calls before init try again later. Once found, the pointer
    // is kept for good, so the thread state must stay at its address. Two threads that race here
    // both look the record up and store the result.
    mox_debug_record* debug = __atomic_load_n(&g_roadDebug, __ATOMIC_ACQUIRE);
    if (!debug) {
        mox_thread_state* th = mox_dsp_driver_thread_state();
        if (th) {
            debug = &th->debug;
            __atomic_store_n(&g_roadDebug, debug, __ATOMIC_RELEASE);
        }
    }
    return debug;
}

// An unmapped slot holds 0 and would yield a null base, so callers test vaxpu[slot] before they
// add offsets to it.
uint8_t* slotBase(const mox_dsp_driver_common* me, int slot) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(me->vaxpu[slot]));
}

void readShared(const void* from, void* to, size_t size) {
    // Without the invalidate the copy could come from stale cache lines instead of what the other
    // side wrote to memory. Callers then work on their private copy, so a value they have checked
    // cannot change before they use it.
    zorb_mem_cache_clean(from, size, ZORB_CACHE_OP_INVALIDATE, ZORB_CACHE_DATA);
    std::memcpy(to, from, size);
}

void readEvent(const mox_dsp_driver_common* me, int slot, int32_t index, sensor_event_element* event) {
    // The index must not be negative: the cast to uint64_t would turn -1 into a huge offset.
    readShared(slotBase(me, slot) + uint64_t(index) * MOX_SENSOR_EVENT_SIZE, event, sizeof *event);
}

uint64_t distance(uint64_t a, uint64_t b) {
    // The unsigned difference wraps and is then read as signed, so the order of the arguments does
    // not matter: 5 and 8 give -3 and then 3. Negating in unsigned arithmetic avoids signed
    // overflow for the most negative value.
    const int64_t d = static_cast<int64_t>(a - b);
    return d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
}

// Walks back from the newest accelerometer sample while each older one lies
// strictly closer to the gyroscope time.
int32_t pairAccelerometer(const mox_dsp_driver_common* me, int32_t newest, uint64_t gyroTime,
                          sensor_event_element* paired) {
    // Trace with gyroscope time 100 and accelerometer times 108, 101 and 95, newest first: the
    // distances are 8, 1 and 5, so the walk moves to 101 and stops at 95. This relies on times
    // falling as the walk goes back; a tie also stops it and keeps the newer sample.
    const int32_t n = static_cast<int32_t>(me->map_sizes[MOX_SENSOR_ACCEL_IDX] / MOX_SENSOR_EVENT_SIZE);
    readEvent(me, MOX_SENSOR_ACCEL_IDX, newest, paired);
    int32_t best = newest;
    uint64_t bestDistance = distance(paired->timestamp, gyroTime);
    int32_t i = newest;
    // At most n - 1 steps, so a full ring is walked once and the newest element is not read again.
    for (int32_t steps = 1; steps < n; ++steps) {
        i = i == 0 ? n - 1 : i - 1;
        sensor_event_element older;
        readEvent(me, MOX_SENSOR_ACCEL_IDX, i, &older);
        // A sequence of 0 marks an element without a sample, so nothing older is looked for behind
        // it.
        if (older.sequence == 0) break;
        const uint64_t d = distance(older.timestamp, gyroTime);
        if (d >= bestDistance) break;
        best = i;
        bestDistance = d;
        *paired = older;
    }
    return best;
}

ring_pose_element* poseElement(const mox_dsp_driver_common* me, uint32_t index) {
    if (me->vaxpu[MOX_POSE_IDX] == 0) return nullptr;
    const ring_buffer_layout* layout = mox_dsp_driver_ring_layout(MOX_RING_POSE);
    return reinterpret_cast<ring_pose_element*>(slotBase(me, MOX_POSE_IDX) + layout->ring_offset +
                                                uint64_t(layout->element_size) * index);
}

float milliseconds(int64_t nanoseconds) { return static_cast<float>(nanoseconds) / 1000000.0f; }

// Mean and standard deviation of an interval sum and square sum over the record.
void finishInterval(float& mean, float& deviation, float& shortShare) {
    // On entry mean holds the sum of the intervals, deviation the sum of their squares and
    // shortShare a count. With 1000 intervals of 2 ms the sums are 2000 and 4000, giving mean 2,
    // mean square 4 and deviation 0. Five short intervals become 0.5 percent.
    mean = mean / MOX_STATS_SAMPLES;
    deviation = deviation / MOX_STATS_SAMPLES;
    // Rounding can leave the variance a hair below zero.
    const float variance = deviation - mean * mean;
    deviation = std::sqrt(variance > 0.0f ? variance : 0.0f);
    shortShare = shortShare / MOX_STATS_SAMPLES * 100.0f;
}

float meanOrZero(float sum, float count) { return count != 0.0f ? sum / count : 0.0f; }

// Closes the record of 1000 samples and writes it into ring 7.
void publishStatistics(mox_thread_state* th, uintptr_t place) {
    mox_stats_record& s = th->stats;
    finishInterval(s.accel_interval_mean, s.accel_interval_std, s.accel_short_share);
    finishInterval(s.gyro_interval_mean, s.gyro_interval_std, s.gyro_short_share);
    // Until the last step accel_later_share is a count, and both means need it as their divisor,
    // so the conversion to percent comes last. With 250 of 1000 samples later, the gyroscope sum
    // is divided by 750, the accelerometer sum by 250, and the share becomes 25.
    const float accelLater = s.accel_later_share;
    s.gyro_later_mean = meanOrZero(s.gyro_later_mean, MOX_STATS_SAMPLES - accelLater);
    if (accelLater != 0.0f) s.accel_later_mean = s.accel_later_mean / accelLater;
    s.accel_later_share = accelLater / MOX_STATS_SAMPLES * 100.0f;
    zorb_mutex_lock(&g_cameraMutex);
    // The frame fields follow the same order: 30 frames of which 6 came later divide the earlier
    // sum by 24 and the later sum by 6, then store 20 percent. A record without frames skips this
    // and keeps its zeros.
    if (s.frames != 0) {
        const float frames = static_cast<float>(s.frames);
        s.frame_earlier_mean = meanOrZero(s.frame_earlier_mean, frames - s.frame_later_share);
        if (s.frame_later_share != 0.0f) {
            s.frame_later_mean = s.frame_later_mean / s.frame_later_share;
            s.frame_later_share = s.frame_later_share / frames * 100.0f;
        }
    }
    void* to = reinterpret_cast<void*>(place);
    // Copy, flush and reset happen under one lock. A camera frame counted between the copy and the
    // reset would otherwise appear in neither this record nor the next.
    std::memcpy(to, &s, sizeof s);
    zorb_mem_cache_clean(to, sizeof s, ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    // Failed camera updates are a running total.
    const uint32_t failed = s.failed_camera_updates;
    std::memset(&s, 0, sizeof s);
    s.failed_camera_updates = failed;
    zorb_mutex_unlock(&g_cameraMutex);
    th->statsCountdown = MOX_STATS_SAMPLES;
}

void accumulateStatistics(mox_thread_state* th, uint64_t tg, uint64_t ta, uintptr_t place) {
    // The fields updated here belong to the IMU side and are written without g_cameraMutex. The
    // frame fields of the same record are changed by the camera method, so they are touched under
    // the lock alone.
    mox_stats_record& s = th->stats;
    const uint64_t lastGyro = mox_load(&th->lastGyroTime);
    // Zero means there is no earlier sample to measure from. The two last times live outside the
    // record, so the first interval of a new record still reaches back to the final sample of the
    // previous one.
    if (lastGyro != 0) {
        const int64_t dA = static_cast<int64_t>(ta - th->lastAccelTime);
        // If two gyroscope samples pair with the same accelerometer sample, dA is 0 and counts as
        // short.
        if (dA <= kShortInterval) s.accel_short_share += 1.0f;
        s.accel_interval_mean += milliseconds(dA);
        s.accel_interval_std += milliseconds(dA) * milliseconds(dA);
        const int64_t dG = static_cast<int64_t>(tg - lastGyro);
        if (dG <= kShortInterval) s.gyro_short_share += 1.0f;
        s.gyro_interval_mean += milliseconds(dG);
        s.gyro_interval_std += milliseconds(dG) * milliseconds(dG);
        const float e = milliseconds(static_cast<int64_t>(ta - tg));
        // For ta = 5000000 and tg = 4500000, e is 0.5 and goes to the accelerometer side. With the
        // times swapped, e is -0.5 and adds 0.5 to the gyroscope side, so both sums stay positive.
        // Equal times add 0 there.
        if (e > 0.0f) {
            s.accel_later_mean += e;
            s.accel_later_share += 1.0f;
        } else {
            s.gyro_later_mean -= e;
        }
    }
    // Stored atomically because the camera method reads it from another thread to place its frame
    // in time.
    mox_store(&th->lastGyroTime, tg);
    th->lastAccelTime = ta;
    if (--th->statsCountdown <= 0) publishStatistics(th, place);
}

// The step of the tracking mode; -1 (no step for other modes) publishes nothing.
int runStep(uint32_t sampleIndices, uint32_t poseIndex, imu_sample_pair* sample, ring_pose_element* element) {
    // The mode is loaded for each sample, so a change takes effect with the next one and a single
    // step never mixes two modes.
    switch (mox_load(&g_tracking_mode)) {
    case AXPU_TRACKING_MODE_3DOF:
        return onSensorData_3Dof(sampleIndices, poseIndex, sample, element);
    case AXPU_TRACKING_MODE_3DOF_MAG:
        return onSensorData_3Dof_mag(sampleIndices, poseIndex, sample, element);
    case AXPU_TRACKING_MODE_6DOF:
        return onSensorData_6Dof(sampleIndices, poseIndex, sample, element);
    default:
        return -1;
    }
}

// Publishes the element in ring 1 and serves the prediction ring; the next index.
uint32_t publishPose(mox_dsp_driver_common* me, ring_pose_element* element, uint32_t poseIndex) {
    // The element must be completely filled in before this call, since it makes the element
    // visible to readers of the ring. The caller has to keep the returned index for its next pose.
    const uint32_t next = ring_buffer_write_index(me, MOX_POSE_IDX, poseIndex, mox_dsp_driver_ring_layout(MOX_RING_POSE));
    const int taken = mox_dsp_driver_prediction_lock();
    tracker_helper_prediction_compute_forward_predicted_pose(element, g_transformation_matrix[0],
                                                             g_transformation_matrix[1],
                                                             mox_dsp_driver_ring_layout(MOX_RING_PREDICTED_POSE), me);
    mox_dsp_driver_prediction_unlock(taken);
    return next;
}

void countSample() {
    mox_dsp_driver_common_stat(0);
    mox_dsp_driver_common_stat(1);
}

// Steps 1 to 3 of both 3-DoF modes: biases off, rate terms, trace indices.
mox_debug_record* beginStep(uint32_t sampleIndices, uint32_t poseIndex, imu_sample_pair* sample,
                            ring_pose_element* element, bool subtractBiases) {
    // The 6-DoF step passes false and hands its sample on with the biases still in. For the 3-DoF
    // modes the subtraction comes first, so that the prediction and the tracker both see the
    // corrected values.
    if (subtractBiases) {
        for (int k = 0; k < 3; ++k) {
            sample->gyro[k] -= mox_load(&g_gyro_bias[k]);
            sample->accel[k] -= mox_load(&g_accel_bias[k]);
        }
    }
    tracker_helper_prediction_on_sensor_data(sample, element);
    mox_debug_record* debug = roadDebug();
    if (debug && mox_debug_trace(debug)) {
        debug->sampleIndices = sampleIndices;
        debug->poseIndex = poseIndex;
    }
    return debug;
}

}  // namespace

extern "C" {

void mox_mag_buffer_write(const float values[3]) {
    // The writer fills the slot the toggle names and flips it afterwards. With toggle 0 the values
    // go to slot 0 and the toggle becomes 1; the reader then takes 1 ^ 1 = 0, the slot just
    // completed. The release stores keep the values ahead of the toggle, and the toggle ahead of
    // the flag.
    const uint32_t slot = __atomic_load_n(&g_mag_toggle, __ATOMIC_RELAXED) & 1u;
    for (int k = 0; k < 3; ++k) mox_store(&g_mag_buffer[slot][k], values[k]);
    __atomic_store_n(&g_mag_toggle, slot ^ 1u, __ATOMIC_RELEASE);
    __atomic_store_n(&g_mag_new_data, uint8_t(1), __ATOMIC_RELEASE);
}

int mox_mag_buffer_take(float values[3]) {
    // Each written value is handed out once: the flag is cleared after the copy, and until the
    // next write the result is 0 with values left as they were.
    if (!__atomic_load_n(&g_mag_new_data, __ATOMIC_ACQUIRE)) return 0;
    const uint32_t slot = (__atomic_load_n(&g_mag_toggle, __ATOMIC_ACQUIRE) & 1u) ^ 1u;
    for (int k = 0; k < 3; ++k) values[k] = mox_load(&g_mag_buffer[slot][k]);
    __atomic_store_n(&g_mag_new_data, uint8_t(0), __ATOMIC_RELAXED);
    return 1;
}

int onSensorData_3Dof(uint32_t sample_indices, uint32_t pose_index, imu_sample_pair* sample,
                      ring_pose_element* element) {
    mox_debug_record* debug = beginStep(sample_indices, pose_index, sample, element, true);
    // The element lies in ring memory and may still carry the bit from an earlier mode 2 pose, so
    // it is cleared and not assumed to be zero.
    element->mag_flags &= static_cast<uint8_t>(~kMagFlagMode);
    return tracker_helper_3dof_update(debug, sample, element);
}

int onSensorData_3Dof_mag(uint32_t sample_indices, uint32_t pose_index, imu_sample_pair* sample,
                          ring_pose_element* element) {
    mox_debug_record* debug = beginStep(sample_indices, pose_index, sample, element, true);
    // Both bits are set again for every sample, and the data bit is withdrawn below when needed.
    // Misses 1 to 800 in a row leave it set, which bridges a magnetometer slower than the
    // gyroscope; the 801st and each later one clear it.
    element->mag_flags |= kMagFlagMode | kMagFlagData;
    float mag[3];
    if (mox_mag_buffer_take(mag)) {
        g_noMagCount = 0;
        return tracker_helper_3dof_mag_update(debug, sample, element, mag);
    }
    if (++g_noMagCount >= kMagMissingLimit) {
        element->mag_flags &= static_cast<uint8_t>(~kMagFlagData);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Mag data is not calibrated");
    }
    return tracker_helper_3dof_mag_update(debug, sample, element, nullptr);
}

int onSensorData_6Dof(uint32_t sample_indices, uint32_t pose_index, imu_sample_pair* sample,
                      ring_pose_element* element) {
    // This runs before the check for an active tracker, so the prediction receives the rate data
    // even while the 6-DoF step returns -1.
    mox_debug_record* debug = beginStep(sample_indices, pose_index, sample, element, false);
    if (!__atomic_load_n(&g_6dof_active, __ATOMIC_ACQUIRE)) return -1;
    // A failed update leaves the element without a pose: it must not be published.
    if (tracker_helper_6dof_imu_update(debug, sample, element) != 0) return -1;
    tracker_helper_translation_prediction_on_sensor_data(element);
    return 0;
}

void mox_dsp_driver_imu_iteration(mox_thread_state* th, mox_dsp_driver_common* me, mox_imu_locals* locals) {
    // With this feature bit the locals are not used at all: the external road finds its own sample
    // index and keeps its own pose index.
    if (th->featureMask & MOX_FEATURE_EXTERNAL_SENSOR) {
        process_external_sensor_data(1);
        return;
    }
    const bool gyroMapped = me->vaxpu[MOX_SENSOR_GYRO_IDX] != 0;
    const bool accelMapped = me->vaxpu[MOX_SENSOR_ACCEL_IDX] != 0;
    if (!gyroMapped) mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Gyro shared mem is NULL");
    if (!accelMapped) mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Accel shared mem is NULL");
    if (!gyroMapped || !accelMapped) return;

    int32_t g;
    if (locals->lastGyroIndex < 0) {
        g = find_latest_sample_index(me, MOX_SENSOR_GYRO_IDX, 0);
        if (g < 0) {
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Gyro samples not present");
            return;
        }
    } else {
        const int32_t last = locals->lastGyroIndex;
        g = find_latest_sample_index(me, MOX_SENSOR_GYRO_IDX, last);
        if (g < 0) {
            // The remembered element was emptied: search from element 0 next time.
            locals->lastGyroIndex = -1;
            return;
        }
        // The same index again means the wake-up brought no new gyroscope sample, and processing
        // it twice would publish a second pose for the same time.
        if (g == last) return;
        // Last 4 and current 7 are logged as a skip, because just the newest sample is processed.
        // After the ring wraps, the current index is below the last one and no message is written.
        if (g > last + 1)
            mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "Skipped gyro samples: last %d, current %d", last, g);
    }
    // This sample is taken now, whatever ends the iteration below.
    locals->lastGyroIndex = g;

    int32_t a;
    if (locals->lastAccelIndex < 0) {
        a = find_latest_sample_index(me, MOX_SENSOR_ACCEL_IDX, 0);
        if (a < 0) {
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Accel samples not present");
            return;
        }
    } else {
        a = find_latest_sample_index(me, MOX_SENSOR_ACCEL_IDX, locals->lastAccelIndex);
    }
    // Stored before the test on purpose: a failed search leaves a negative index, which makes the
    // next iteration start from element 0 again.
    locals->lastAccelIndex = a;
    if (a < 0) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Cannot pair accelerometer to most recent gyro");
        return;
    }

    sensor_event_element gyro;
    readEvent(me, MOX_SENSOR_GYRO_IDX, g, &gyro);
    sensor_event_element accel;
    pairAccelerometer(me, a, gyro.timestamp, &accel);
    imu_sample_pair sample;
    std::memset(&sample, 0, sizeof sample);
    sample.gyro_time = gyro.timestamp;
    sample.accel_time = accel.timestamp;
    mox_remap_apply(&g_imu_remap, gyro.values, sample.gyro);
    mox_remap_apply(&g_imu_remap, accel.values, sample.accel);

    ring_pose_element* element = poseElement(me, locals->poseIndex);
    if (!element) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Pose shared mem is NULL");
        return;
    }
    // The test follows the remap, so it applies to the x axis of the driver's frame. It stands
    // before the statistics and the step, so a rejected sample reaches neither, and since its
    // index is already remembered it is not tried again.
    if (sample.gyro[0] > kGyroLimit || sample.gyro[0] < -kGyroLimit) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Invalid gyro data: %f %f %f %llu\n", sample.gyro[0], sample.gyro[1],
                sample.gyro[2], static_cast<unsigned long long>(sample.gyro_time));
        return;
    }
    // An address of 0 means there is nowhere to publish, so no sums are kept and lastGyroTime does
    // not advance either.
    if (const uintptr_t place = mox_dsp_driver_stats_address())
        accumulateStatistics(th, sample.gyro_time, sample.accel_time, place);
    // The accelerometer index fills the upper 16 bits and the gyroscope index the lower: a = 3 and
    // g = 5 give 0x00030005.
    const uint32_t sampleIndices = (static_cast<uint32_t>(a) << 16) | (static_cast<uint32_t>(g) & 0xFFFFu);
    // On -1 the pose index stays, so the next sample writes into the same element and readers
    // never get an unfinished pose. The sample is counted below in either case.
    if (runStep(sampleIndices, locals->poseIndex, &sample, element) != -1)
        locals->poseIndex = publishPose(me, element, locals->poseIndex);
    countSample();
}

void process_external_sensor_data(int from_thread) {
    mox_dsp_driver_common* me = get_mox_dsp_driver_buffer();
    if (!me) {
        mox_log_failed(kSource, __LINE__, 0, "0 != (me = get_mox_dsp_driver_buffer())");
        return;
    }
    if (me->vaxpu[MOX_SENSOR_GYRO_IDX] == 0) {
        mox_log_failed(kSource, __LINE__, 0, "0 != me->vaxpu[MOX_SENSOR_GYRO_IDX]");
        return;
    }
    if (me->vaxpu[MOX_POSE_IDX] == 0) {
        mox_log_failed(kSource, __LINE__, 0, "0 != me->vaxpu[MOX_POSE_IDX]");
        return;
    }
    const ring_buffer_layout* layout = mox_dsp_driver_ring_layout(MOX_RING_GYRO);
    // The samples are addressed through the layout: it must keep them inside the buffer.
    if (!ring_layout_fits_external(layout)) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
                "ERROR: the gyro ring layout cannot carry external sensor samples");
        return;
    }
    uint8_t* base = slotBase(me, MOX_SENSOR_GYRO_IDX);
    imu_sample_pair sample;
    int32_t index;
    if (from_thread) {
        // The raw samples and their index word sit in the buffer's second half.
        uint8_t* half = base + static_cast<int32_t>(layout->size) / 2;
        uint32_t rawIndex;
        readShared(half + layout->index_offset, &rawIndex, sizeof rawIndex);
        // The index word comes from shared memory, so it is checked before it takes part in any
        // address.
        if (rawIndex >= layout->num_elements) return;
        index = static_cast<int32_t>(rawIndex);
        external_raw_sample raw;
        readShared(half + layout->ring_offset + uint64_t(MOX_EXTERNAL_SAMPLE_SIZE) * rawIndex, &raw, sizeof raw);
        const double gyroScale = mox_load(&g_external_scale_gyro);
        const double accelScale = mox_load(&g_external_scale_accel);
        const double magScale = mox_load(&g_external_scale_mag);
        float gyro[3], accel[3];
        std::memset(&sample, 0, sizeof sample);
        for (int k = 0; k < 3; ++k) {
            gyro[k] = static_cast<float>(raw.gyro[k] * gyroScale);
            accel[k] = static_cast<float>(raw.accel[k] * accelScale);
            sample.mag[k] = static_cast<float>(raw.mag[k] * magScale);
        }
        mox_remap_apply(&g_external_remap, gyro, sample.gyro);
        mox_remap_apply(&g_external_remap, accel, sample.accel);
        sample.gyro_time = raw.gyro_time;
        sample.accel_time = raw.accel_time;
        sample.mag_time = raw.mag_time;
        uint8_t* combined = base + layout->ring_offset + uint64_t(MOX_EXTERNAL_SAMPLE_SIZE) * rawIndex;
        std::memcpy(combined, &sample, sizeof sample);
        zorb_mem_cache_clean(combined, sizeof sample, ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
        // The index word follows the flushed sample. In the other order a reader could see the new
        // index while the element still held old data.
        std::memcpy(base + layout->index_offset, &rawIndex, sizeof rawIndex);
        zorb_mem_cache_clean(base + layout->index_offset, 64, ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    } else {
        // On this path the combined sample is already in the first half, scaled and remapped, so
        // it is used as it stands.
        index = ring_buffer_read_index(me, MOX_SENSOR_GYRO_IDX, layout);
        if (index < 0) return;
        readShared(base + layout->ring_offset + uint64_t(MOX_EXTERNAL_SAMPLE_SIZE) * uint32_t(index), &sample,
                   sizeof sample);
    }

    ring_pose_element* element = poseElement(me, g_externalPoseIndex);
    if (runStep(static_cast<uint32_t>(index), g_externalPoseIndex, &sample, element) != -1)
        g_externalPoseIndex = publishPose(me, element, g_externalPoseIndex);

    // A time of 0 means the sample carries no magnetometer reading. The write comes after the
    // step, so a mode 2 step uses this reading with the next sample, not with the current one.
    if (sample.mag_time != 0) {
        float mag[3];
        // The stored bias is scaled by 100 before it is taken off: a reading of 30 with a bias of
        // 0.1 leaves 20.
        for (int k = 0; k < 3; ++k) mag[k] = sample.mag[k] - 100.0f * mox_load(&g_mag_bias[k]);
        // Until the external magnetometer has its own remap it follows the sensors'.
        if (!mox_load(&g_external_mag_remap.set)) mox_remap_copy(&g_external_mag_remap, &g_external_remap);
        float remapped[3];
        mox_remap_apply(&g_external_mag_remap, mag, remapped);
        mox_mag_buffer_write(remapped);
    }
    countSample();
}

int mox_dsp_driver_external_sensor_data_ready_notification(uint64_t) {
    // A step like the thread's: only while started, and stop waits for it.
    mox_thread_state* th = mox_dsp_driver_thread_state();
    uint32_t token;
    // The token from a successful enter goes back to leave, otherwise stop would wait for a step
    // that has ended. The method returns 0 even when the driver is not started and no sample was
    // processed.
    if (th && mox_dsp_driver_step_enter(th, &token)) {
        process_external_sensor_data(0);
        mox_dsp_driver_step_leave(token);
    }
    return 0;
}

int mox_dsp_driver_camera_frame_update(uint64_t, uint32_t width, uint32_t height, uint64_t timestamp,
                                       const uint8_t* buf, int bufLen) {
    if (mox_load(&g_tracking_mode) != AXPU_TRACKING_MODE_6DOF) {
        mox_log_failed(kSource, __LINE__, -1, "g_tracking_mode == AXPU_TRACKING_MODE_6DOF");
        return -1;
    }
    mox_thread_state* th = mox_dsp_driver_thread_state();
    if (!th) return -1;
    // From here on each way out must hand the token back, including the early return for a missing
    // buffer.
    const uint32_t token = mox_dsp_driver_call_enter();
    ring_pose_element element;
    std::memset(&element, 0, sizeof element);
    int r;
    // The library reads width x height bytes behind the pixels.
    if (width == 0 || height == 0 || !buf || bufLen < 0 || uint64_t(width) * height > uint64_t(bufLen)) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
                "ERROR: camera_frame_update: a %u x %u frame does not fit its %d bytes", width, height, bufLen);
        r = -1;
    } else {
        r = tracker_helper_6dof_camera_update(&th->debug, width, height, timestamp, buf, bufLen, &element);
    }
    mox_dsp_driver_common* me = nullptr;
    if (r == 0) {
        me = get_mox_dsp_driver_buffer();
        if (!me) {
            mox_log_failed(kSource, __LINE__, 0, "0 != (me = get_mox_dsp_driver_buffer())");
            mox_dsp_driver_step_leave(token);
            return -1;
        }
    }
    zorb_mutex_lock(&g_cameraMutex);
    // The buffer pointer is still null after a failed update, so r has to be tested before me is
    // dereferenced.
    if (r == 0 && me->vaxpu[MOX_CAMERA_POSE_IDX] != 0) {
        camera_pose_element out;
        std::memcpy(out.quat, element.quat, sizeof out.quat);
        std::memcpy(out.position, element.position, sizeof out.position);
        out.tracking_state = element.tracking_state;
        out.warning_flags = element.warning_flags;
        out.timestamp = element.timestamp;
        out.pose_quality = element.pose_quality;
        out.sensor_quality = element.sensor_quality;
        out.camera_quality = element.camera_quality;
        const ring_buffer_layout* layout = mox_dsp_driver_ring_layout(MOX_RING_CAMERA_POSE);
        std::memcpy(slotBase(me, MOX_CAMERA_POSE_IDX) + layout->ring_offset + uint64_t(layout->element_size) * g_cameraIndex,
                    &out, sizeof out);
        g_cameraIndex = ring_buffer_write_index(me, MOX_CAMERA_POSE_IDX, g_cameraIndex, layout);
    }
    mox_stats_record& s = th->stats;
    if (r != 0) s.failed_camera_updates += 1;
    // A failed frame is counted too, both in frames and in the timing sums. A frame stamped 2 ms
    // after the latest gyroscope sample adds 2 to the later sum; one stamped before it, or at the
    // same time, adds its distance to the earlier sum.
    const float d = milliseconds(static_cast<int64_t>(timestamp - mox_load(&th->lastGyroTime)));
    if (d > 0.0f) {
        s.frame_later_mean += d;
        s.frame_later_share += 1.0f;
    } else {
        s.frame_earlier_mean -= d;
    }
    s.frames += 1;
    zorb_mutex_unlock(&g_cameraMutex);
    mox_dsp_driver_step_leave(token);
    return r;
}

// Multiplying first keeps the precision that dividing first would lose: 19200 ticks give 1000
// microseconds, and 30 ticks give 1, the fraction being dropped.
uint64_t sns_em_convert_dspstick_to_usec64(uint64_t ticks) { return ticks * 1000000ull / 19200000ull; }

}  // extern "C"
