// Runs only on the sample road; its state has no lock. The filters work in their
// own frame (sample axes (x, y, z) enter as (-y, -z, x)); the pose element gets the
// orientation converted back to the platform's axes.
#include "tracker_helper_3dof.h"

#include "AHRS.h"
#include "mox_dsp_driver/mox_dsp_driver_log.h"
#include "mox_dsp_driver/mox_dsp_driver_util.h"

#include <cmath>
#include <cstring>

namespace {

const char* const kSource = "tracker_helper_3dof";
const float kRate6 = 1000.0f;
const float kRate9 = 100.0f;
const float kFirstDt = 0.001f;
const uint32_t kLogEvery = 1000;
// Magnetometer updates needed before the yaw reference is fixed.
const uint32_t kMagSettled = 2499;
// The count must exceed this, so 20 calm calls in a row are needed.
const uint32_t kStillNeeded = 19;
const float kStillRate = 0.3f;
// Share of the yaw difference removed per sample.
const float kYawStep = 0.01f;

// The quaternions are stored with w first. In magnetometer mode q6 and q9 are both in the filter
// frame between calls, and q9to6 turns the 9-axis orientation into the yaw reference of the 6-axis
// one. Before tracker_helper_3dof_init the quaternions are all zero, which is no orientation, so
// init has to run first.
struct State {
    float q9[4];
    float q6[4];
    float q9to6[4];
    uint32_t magCount;
    bool correctionPending;
    uint64_t lastGyroTime;
    uint64_t lastMagTime;
    uint32_t sampleCount;
    uint32_t stillCount;
};
State g_state;

void setIdentity(float* q) {
    q[0] = 1.0f;
    q[1] = q[2] = q[3] = 0.0f;
}

void conjugate(const float* q, float* out) {
    out[0] = q[0];
    out[1] = -q[1];
    out[2] = -q[2];
    out[3] = -q[3];
}

// Times are in nanoseconds, and 0 means there was no earlier sample. The signed cast turns a time
// that went backwards into a small negative step instead of a huge positive one. A gap of 2000000
// gives 0.002.
float secondsSince(uint64_t now, uint64_t then) {
    return then == 0 ? kFirstDt : static_cast<float>(static_cast<int64_t>(now - then)) / 1e9f;
}

void logSample(int line, const char* format, const imu_sample_pair* s) {
    mox_log(MOX_LOG_NORMAL, kSource, line, format, s->gyro[0], s->gyro[1], s->gyro[2],
            static_cast<unsigned long long>(s->gyro_time), s->accel[0], s->accel[1], s->accel[2],
            static_cast<unsigned long long>(s->accel_time));
}

void logSampleWithQ(int line, const char* format, const float* q, const imu_sample_pair* s) {
    mox_log(MOX_LOG_NORMAL, kSource, line, format, q[0], q[1], q[2], q[3], s->gyro[0], s->gyro[1], s->gyro[2],
            static_cast<unsigned long long>(s->gyro_time), s->accel[0], s->accel[1], s->accel[2],
            static_cast<unsigned long long>(s->accel_time));
}

// A sample not later than the last one is logged and refused; the last time still
// moves to it.
bool refuseStale(const imu_sample_pair* s, bool magnetometerMode) {
    State& st = g_state;
    const uint64_t t = s->gyro_time;
    if (t > st.lastGyroTime) return false;
    logSample(__LINE__, "axpu data received 3dof!!!: gx=%f gy=%f gz=%f gts=%llu ax=%f ay=%f az=%f ats=%llu: \n", s);
    const unsigned long long last = st.lastGyroTime;
    if (magnetometerMode)
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "timestamp is old: last=%llu new=%llu", last,
                static_cast<unsigned long long>(t));
    else if (t < st.lastGyroTime)
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__,
                "tracker_helper_3dof_update: gyro timestamp is going backwards: last=%llu new=%llu", last,
                static_cast<unsigned long long>(t));
    // Following the refused time lets tracking resume after the clock jumps back: with last = 500,
    // a sample at 300 is refused, but one at 310 is then accepted. An equal time is refused too,
    // and so is a first sample at time 0.
    st.lastGyroTime = t;
    return true;
}

// "... q=( w x y z) pitch=%f roll=%f yaw=%f" of a filter-frame quaternion.
void logAngles(int line, const char* format, const float* q) {
    float roll, pitch, heading;
    util_quat_print_roll_pitch_heading(q, &roll, &pitch, &heading);
    mox_log(MOX_LOG_NORMAL, kSource, line, format, q[0], q[1], q[2], q[3], pitch, roll, heading);
}

// The section record of one step: begun on entry, ended on every return.
class TraceSection {
public:
    // Without a debug record or a trace, trace_ is null and the other members do nothing. A
    // non-null trace_ implies a non-null debug_, which pose relies on.
    explicit TraceSection(const mox_debug_record* debug) : debug_(debug), trace_(debug ? mox_debug_trace(debug) : nullptr) {
        if (trace_) trace_->interface->TraceInt(trace_, DTRACE_BEGIN, "onSensorData_3Dof", static_cast<int32_t>(debug->sampleIndices));
    }
    ~TraceSection() {
        if (trace_) trace_->interface->TraceEnd(trace_);
    }
    // A copy would end the same section a second time.
    TraceSection(const TraceSection&) = delete;
    TraceSection& operator=(const TraceSection&) = delete;

    // The pose counter and, above level 1, the pose itself.
    void pose(const ring_pose_element* e) const {
        if (!trace_) return;
        trace_->interface->TraceInt(trace_, DTRACE_COUNTER, "mox_pose", static_cast<int32_t>(debug_->poseIndex));
        if (mox_debug_level(debug_) > 1)
            mox_trace_text(trace_, "3dofpose %llu %.6f %.6f %.6f %.6f %.6f %.6f %.6f",
                           static_cast<unsigned long long>(e->timestamp), e->position[0], e->position[1],
                           e->position[2], e->quat[0], e->quat[1], e->quat[2], e->quat[3]);
    }

private:
    const mox_debug_record* debug_;
    IDTrace* trace_;
};

// Orientation (x, y, z, w), time and the qualities of a 3-DoF pose.
void fillElement(const mox_debug_record* debug, const float* xyzw, const imu_sample_pair* s, ring_pose_element* e) {
    float position[3];
    float forced[4];
    if (debug && mox_debug_fixed_pose(debug, position, forced))
        std::memcpy(e->quat, forced, sizeof forced);
    else
        std::memcpy(e->quat, xyzw, 4 * sizeof(float));
    e->timestamp = s->gyro_time;
    e->pose_quality = 1.0f;
    e->sensor_quality = 1.0f;
    e->camera_quality = 0.0f;
}

// The sample count restarts every 1000 samples, with a log line.
bool countSample() {
    const bool logNow = g_state.sampleCount % kLogEvery == 0;
    if (logNow) g_state.sampleCount = 0;
    ++g_state.sampleCount;
    return logNow;
}

void updateMagnetometer(const imu_sample_pair* s, const ring_pose_element* e, const float* mag) {
    State& st = g_state;
    if (!(e->mag_flags & 0x2u)) {
        // No magnetometer for too long: the reference must be found again.
        st.correctionPending = true;
        st.stillCount = 0;
        st.magCount = 0;
        return;
    }
    // A sample without a reading leaves the 9-axis filter, its time and its counters as they are.
    if (!mag) return;
    const float* g = s->gyro;
    const float* a = s->accel;
    // The weight is set before the update so that this step already uses it.
    AHRSSetMagWeight(getWeight(e));
    // The vectors enter in the filter frame. The step is measured from the last magnetometer
    // update, since this filter skips samples without a reading.
    AHRSupdate(st.q9, -g[1], -g[2], g[0], -a[1], -a[2], a[0], -mag[1], -mag[2], mag[0],
               secondsSince(s->gyro_time, st.lastMagTime), kRate9);
    st.lastMagTime = s->gyro_time;
    // The order of the tests matters, because is_head_stabilized counts its calls and is reached
    // only once the first two hold. magCount is raised at the end of an update, so update 2501 is
    // the first to pass the second test, and 20 calm calls put the earliest start at update 2520.
    if (st.correctionPending && st.magCount > kMagSettled && is_head_stabilized(e)) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "going to start correction");
        st.correctionPending = false;
        float inverse9[4];
        conjugate(st.q9, inverse9);
        // Multiplying q6 by the inverse of q9 makes the reference computed below equal to q6 at
        // this moment. Correction thus begins with no yaw difference and without a jump in the
        // pose.
        util_quat_mult2(st.q6, inverse9, st.q9to6);
        logAngles(__LINE__, "9_to_6 sensor q_9_to_6=( %f %f %f %f) pitch=%f roll=%f yaw=%f", st.q9to6);
    }
    // Until the reference is fixed after init, q9to6 is identity and this is just q9; correctDrift
    // is not called in that phase.
    util_quat_mult2(st.q9to6, st.q9, q_6_ideal);
    if (st.magCount % 100 == 0) {
        logAngles(__LINE__, "9 sensor q=( %f %f %f %f) pitch=%f roll=%f yaw=%f", st.q9);
        logAngles(__LINE__, "q_6_ideal=( %f %f %f %f) pitch=%f roll=%f yaw=%f", q_6_ideal);
    }
    ++st.magCount;
}

// Removes a share of the yaw between the 6-axis orientation and the reference.
void correctDrift() {
    State& st = g_state;
    float inverse6[4], drift[4];
    conjugate(st.q6, inverse6);
    util_quat_mult2(q_6_ideal, inverse6, drift);
    const float yaw = util_get_yaw_from_quat(drift);
    float m[9], cx[4];
    util_get_rotation_matrix(yaw * kYawStep, m);
    util_rotation_to_quat(m, cx);
    // util_rotation_to_quat writes w last, while util_quat_mult2 expects it first.
    const float c[4] = {cx[3], cx[0], cx[1], cx[2]};
    float corrected[4];
    util_quat_mult2(c, st.q6, corrected);
    std::memcpy(st.q6, corrected, sizeof corrected);
    // This runs before countSample, so the count is 1000 on the same sample for which countSample
    // asks for a log line.
    if (st.sampleCount % kLogEvery == 0) {
        logAngles(__LINE__, "drifted q=( %f %f %f %f) pitch=%f roll=%f yaw=%f", drift);
        logAngles(__LINE__, "corrected_drift q=( %f %f %f %f) pitch=%f roll=%f yaw=%f", c);
        logAngles(__LINE__, "6 sensor q=( %f %f %f %f) pitch=%f roll=%f yaw=%f", st.q6);
    }
}

}  // namespace

extern "C" {

// Also restarts the search for the yaw reference, and the zero times make the next sample use the
// fixed first step.
int tracker_helper_3dof_init(void) {
    State& st = g_state;
    setIdentity(st.q9);
    setIdentity(st.q6);
    setIdentity(st.q9to6);
    st.magCount = 0;
    st.correctionPending = true;
    st.lastGyroTime = 0;
    st.lastMagTime = 0;
    st.sampleCount = 0;
    st.stillCount = 0;
    AHRSinit();
    return 0;
}

int tracker_helper_3dof_deinit(void) { return 0; }

// Orientation from gyro and accelerometer only. Here q9 stays in the sample axes, so it goes into
// the element with no axis change, only with w moved last. A refused sample returns -1 and leaves
// the element untouched; otherwise the filter's result is returned.
int tracker_helper_3dof_update(mox_debug_record* debug, imu_sample_pair* sample, ring_pose_element* element) {
    TraceSection section(debug);
    State& st = g_state;
    const uint64_t t = sample->gyro_time;
    if (refuseStale(sample, false)) return -1;
    // Must be taken before lastGyroTime moves to this sample, or the step would be 0.
    const float dt = secondsSince(t, st.lastGyroTime);
    const float* g = sample->gyro;
    const float* a = sample->accel;
    if (st.sampleCount == 0) {
        util_get_initial_q_based_on_device_orientation(st.q9, a[0], a[1], a[2]);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "init orientation: %f %f %f %f", st.q9[0], st.q9[1], st.q9[2],
                st.q9[3]);
    }
    const int r = AHRSupdateIMU(st.q9, g[0], g[1], g[2], a[0], a[1], a[2], dt, kRate6);
    st.lastGyroTime = t;
    const float xyzw[4] = {st.q9[1], st.q9[2], st.q9[3], st.q9[0]};
    fillElement(debug, xyzw, sample, element);
    section.pose(element);
    if (countSample())
        logSampleWithQ(__LINE__,
                       "axpu data received 3dof: q=(%f %f %f %f) gx=%f gy=%f gz=%f gts=%llu ax=%f ay=%f az=%f "
                       "ats=%llu: \n",
                       st.q9, sample);
    return r;
}

// The element is input as well as output: its mag_flags and rate must be filled in before the
// call, as they steer the magnetometer filter and the drift correction. mag may be null.
int tracker_helper_3dof_mag_update(mox_debug_record* debug, imu_sample_pair* sample, ring_pose_element* element,
                                   const float* mag) {
    TraceSection section(debug);
    State& st = g_state;
    const uint64_t t = sample->gyro_time;
    if (refuseStale(sample, true)) return -1;
    const float dt = secondsSince(t, st.lastGyroTime);
    const float* g = sample->gyro;
    const float* a = sample->accel;
    if (st.sampleCount == 0) {
        util_convert_q_from_AHRS_to_android(st.q6);
        util_get_initial_q_based_on_device_orientation(st.q6, a[0], a[1], a[2]);
        // The start orientation is given in the platform's axes. Identity is the same in both
        // frames, but the half turn (0, 0, 0, 1) becomes (0, 0, -1, 0) in the filter frame.
        util_convert_q_from_android_to_AHRS(st.q6);
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "init orientation: %f %f %f %f", st.q6[0], st.q6[1], st.q6[2],
                st.q6[3]);
    }
    // The 6-axis filter runs on the platform's axes.
    util_convert_q_from_AHRS_to_android(st.q6);
    const int r = AHRSupdateIMU(st.q6, g[0], g[1], g[2], a[0], a[1], a[2], dt, kRate6);
    // q6 has to be back in the filter frame before the next two calls, which combine it with q9.
    util_convert_q_from_android_to_AHRS(st.q6);
    // Comes before the drift correction because it refreshes q_6_ideal and decides whether a
    // correction is pending.
    updateMagnetometer(sample, element, mag);
    if (!st.correctionPending) correctDrift();
    st.lastGyroTime = t;
    // The same axis change as util_convert_q_from_AHRS_to_android, with w moved last; st.q6 itself
    // stays in the filter frame.
    const float xyzw[4] = {st.q6[3], -st.q6[1], -st.q6[2], st.q6[0]};
    fillElement(debug, xyzw, sample, element);
    section.pose(element);
    if (countSample())
        logSampleWithQ(__LINE__,
                       "6_26_8 axpu data received 3dof: q=(%f %f %f %f) gx=%f gy=%f gz=%f gts=%llu ax=%f ay=%f az=%f "
                       "ats=%llu: \n",
                       st.q6, sample);
    return r;
}

// Each call changes the shared count, so calling it twice for one sample would shorten the wait.
// Only rate[0] is judged, and one value of 0.3 or more starts the count again.
int is_head_stabilized(const ring_pose_element* element) {
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "slope %f %f %f", element->rate[0], element->rate[1], element->rate[2]);
    if (std::fabs(element->rate[0]) < kStillRate)
        ++g_state.stillCount;
    else
        g_state.stillCount = 0;
    return g_state.stillCount > kStillNeeded ? 1 : 0;
}

// Grows with the size of rate[0] from 0.2 at rest: a rate of 2 gives 1.4, and from about 8 on it
// stays at 5.
float getWeight(const ring_pose_element* element) {
    const float w = std::fabs(element->rate[0]) * 0.6f + 0.2f;
    return w < 5.0f ? w : 5.0f;
}

}  // extern "C"
