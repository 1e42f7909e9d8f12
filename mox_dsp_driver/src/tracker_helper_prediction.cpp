// The filters run on the sample road only; the slot service runs under the
// prediction mutex, which also guards the two transformation matrices. Slots are
// shared with the application processor without a lock: a slot is read after a
// cache invalidation and written back with a flush, and its equal head and tail
// sequence numbers tell the reader the slot is whole.
#include "mox_dsp_driver/internal/tracker_helper_prediction.h"

#include "mox_dsp_driver/mox_dsp_driver_log.h"
#include "mox_dsp_driver/mox_dsp_driver_util.h"

#include "zorb_cache.h"

#include <cmath>
#include <cstring>

namespace {

// Smooths the gyroscope rate and the position with recursive filters and extrapolates the head
// orientation for a set of shared slots. The rate filter clears the pose element before filling in
// the rates, so it must run before the pose is written there; the translation filter then reads
// that pose. The slot service takes the finished element, walks the slots and writes a predicted
// matrix into those that are active or newly requested. Gains, filter states and the sequence
// counter are globals, and init has to set the gains first.
const char* const kSource = "tracker_helper_prediction";

// Each gain is the share given to the new value, the rest going to the old: 0 ignores the new one,
// 1 follows it fully.
struct Gains {
    float rotAlpha, rotBeta, rotGamma, rotDelta;
    float transAlpha, transBeta;
};
Gains g_gains;

// Stage 0: no sample yet; 1: one sample; 2: running.
struct RotationFilter {
    int32_t stage = 0;
    uint64_t time = 0;
    // The smoothed rate e and its first, second and third time derivatives v, a and j, one entry
    // per axis.
    float e[3] = {}, v[3] = {}, a[3] = {}, j[3] = {};
};
struct TranslationFilter {
    int32_t stage = 0;
    uint64_t time = 0;
    // The smoothed position and its velocity.
    float x[3] = {}, v[3] = {};
};
RotationFilter g_rotation;
TranslationFilter g_translation;
// One counter serves all slots and wraps from 255 to 0, so its values are fit for an equality
// test, not for ordering.
uint8_t g_sequence;

float secondsSince(uint64_t now, uint64_t then) {
    // The unsigned difference is read as signed, so an older stamp gives a small negative time and
    // not a huge one. A gap of 5000000 ns gives 0.005 s.
    return static_cast<float>(static_cast<int64_t>(now - then)) / 1e9f;
}

// The 32-bit address the DSP would print.
unsigned low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Milliseconds as the slot's unsigned word; a target beyond its range saturates.
uint32_t slotMilliseconds(float ms) { return ms >= 4294967040.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(ms); }

void copy3(float* to, const float* from) { std::memcpy(to, from, 3 * sizeof(float)); }

void writeSequence(uint64_t* word) { *word = g_sequence; }

// q + q * (0, theta / 8), normalised: a quarter of the rotation, half-angle included.
void quarterStep(float* q, const float* theta) {
    // The vector part comes first and the scalar last. A theta of 0.08 on one axis gives 0.01
    // here.
    const float p[4] = {theta[0] / 8.0f, theta[1] / 8.0f, theta[2] / 8.0f, 0.0f};
    float d[4];
    util_quat_mult(q, p, d);
    float n = 0.0f;
    // The product is complete before q changes. Adding it lengthens q slightly, hence the division
    // by the norm; q must not be all zero, or that division has no result.
    for (int i = 0; i < 4; ++i) {
        q[i] += d[i];
        n += q[i] * q[i];
    }
    n = std::sqrt(n);
    for (int i = 0; i < 4; ++i) q[i] /= n;
}

}  // namespace

extern "C" {

int tracker_helper_prediction_init(void) {
    // Sets the gains only: the filters keep their stage and last stamp across a deinit and a new
    // init.
    g_gains = Gains{0.13f, 0.5f, 0.03f, 1.0f, 0.068f, 0.059f};
    return 0;
}

int tracker_helper_prediction_deinit(void) { return 0; }

int tracker_helper_prediction_on_sensor_data(const imu_sample_pair* sample, ring_pose_element* element) {
    if (!sample || !element) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Invalid input: sensor=%x pose=%x", low32(sample), low32(element));
        return -1;
    }
    // Wipes the whole element, including any pose in it. During the first two stages the rates
    // therefore read as zero, although the call returns 0.
    std::memset(element, 0, sizeof *element);
    RotationFilter& f = g_rotation;
    const float dt = secondsSince(sample->gyro_time, f.time);
    const float* g = sample->gyro;
    if (f.stage == 0) {
        copy3(f.e, g);
        f.time = sample->gyro_time;
        f.stage = 1;
        return 0;
    }
    if (f.stage == 1) {
        // A slope needs two distinct times. A repeated or older stamp leaves the first sample in
        // place and the stage at 1.
        if (dt > 0.0f) {
            for (int k = 0; k < 3; ++k) {
                f.v[k] = (g[k] - f.e[k]) / dt;
                f.e[k] = g[k];
                f.a[k] = 0.0f;
                f.j[k] = 0.0f;
            }
            f.time = sample->gyro_time;
            f.stage = 2;
        }
        return 0;
    }
    // Guards the divisions by dt. Without progress in time the previous estimates are published
    // again.
    if (dt > 0.0f) {
        const Gains& c = g_gains;
        for (int k = 0; k < 3; ++k) {
            // Blends the sample with the value extrapolated from the last slope; each derivative
            // then follows from the change one level up. From rest, with a sample of 1.0 and dt
            // 0.001, e is 0.13, v is 65 and a is 1950.
            const float e = c.rotAlpha * g[k] + (1.0f - c.rotAlpha) * (f.e[k] + dt * f.v[k]);
            const float v = (1.0f - c.rotBeta) * f.v[k] + c.rotBeta * (e - f.e[k]) / dt;
            const float a = (1.0f - c.rotGamma) * f.a[k] + c.rotGamma * (v - f.v[k]) / dt;
            const float j = (1.0f - c.rotDelta) * f.j[k] + c.rotDelta * (a - f.a[k]) / dt;
            // Stored last, because the differences above need the old values.
            f.e[k] = e;
            f.v[k] = v;
            f.a[k] = a;
            f.j[k] = j;
        }
    }
    copy3(element->rate, f.e);
    copy3(element->rate_d1, f.v);
    copy3(element->rate_d2, f.a);
    copy3(element->rate_d3, f.j);
    // The stamp is taken even when it went backwards, so the filter resumes with the next later
    // sample.
    f.time = sample->gyro_time;
    return 0;
}

// Same stages as the rate filter, fed from the element's position and timestamp. Until it is
// running, the filtered fields are left as they were.
int tracker_helper_translation_prediction_on_sensor_data(ring_pose_element* element) {
    if (!element) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Invalid input: pose=%x", low32(element));
        return -1;
    }
    TranslationFilter& f = g_translation;
    const float dt = secondsSince(element->timestamp, f.time);
    const float* p = element->position;
    if (f.stage == 0) {
        copy3(f.x, p);
        f.time = element->timestamp;
        f.stage = 1;
        return 0;
    }
    if (f.stage == 1) {
        if (dt > 0.0f) {
            for (int k = 0; k < 3; ++k) {
                f.v[k] = (p[k] - f.x[k]) / dt;
                f.x[k] = p[k];
            }
            f.time = element->timestamp;
            f.stage = 2;
        }
        return 0;
    }
    if (dt > 0.0f) {
        const Gains& c = g_gains;
        for (int k = 0; k < 3; ++k) {
            // From rest, a position of 1.0 with dt 0.01 gives x = 0.068 and a velocity of about
            // 0.40.
            const float x = c.transAlpha * p[k] + (1.0f - c.transAlpha) * (f.x[k] + dt * f.v[k]);
            f.v[k] = (1.0f - c.transBeta) * f.v[k] + c.transBeta * (x - f.x[k]) / dt;
            f.x[k] = x;
        }
    }
    copy3(element->filtered_position, f.x);
    copy3(element->velocity, f.v);
    f.time = element->timestamp;
    return 0;
}

int update_predicted_pose_buffer(int index, prediction_slot* slot, const ring_pose_element* element,
                                 const float* left, const float* right) {
    // A countdown that ended in the previous pass arrives here as 0, and this is where the slot
    // becomes idle.
    if (slot->remaining_ms == 0) {
        slot->status = PREDICTION_SLOT_IDLE;
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "slot %d is not activated yet", index);
        return -1;
    }
    const uint64_t now = element->timestamp;
    // Also keeps the unsigned subtraction below from wrapping.
    if (slot->reference_time > now) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "timestamp is from future!");
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "ts=%llu now=%llu",
                static_cast<unsigned long long>(slot->reference_time), static_cast<unsigned long long>(now));
        return -1;
    }
    mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "Going to update slot: %d, delay=%u ts=%llu now=%llu", index,
            slot->remaining_ms, static_cast<unsigned long long>(slot->reference_time),
            static_cast<unsigned long long>(now));
    // Milliseconds still to predict.
    const float r = static_cast<float>(slot->remaining_ms) + static_cast<float>(now - slot->reference_time) / -1e6f;
    // The head goes in before the contents change and the tail after them, so a half-written slot
    // shows unequal numbers.
    writeSequence(&slot->sequence_head);
    // With 20 ms left and a reference 5 ms old, r is 15. Once r is zero or less the previous
    // matrix stays in place.
    if (r > 0.0f) {
        const float t = r / 1000.0f;
        float theta[3];
        for (int k = 0; k < 3; ++k)
            theta[k] = t * element->rate[k] + (t * (t * element->rate_d1[k])) / 2.2f +
                       (t * t * t * element->rate_d2[k]) / 3.63f + (t * t * t * t * element->rate_d3[k]) / 24.2f;
        float q[4];
        std::memcpy(q, element->quat, sizeof q);
        // Four small steps keep the linear approximation closer than one large one. The position
        // is not extrapolated.
        for (int step = 0; step < 4; ++step) quarterStep(q, theta);
        float pose[16], leftPose[16];
        util_convert_quat_to_mat4F(q, element->position, pose);
        util_mat44F_multiplication(left, pose, leftPose);
        util_mat44F_multiplication(leftPose, right, slot->current);
    }
    slot->reference_time = now;
    // The fraction is dropped in each pass: 18.5 becomes 18. Below 1 the slot gets this last
    // prediction and goes idle next time.
    slot->remaining_ms = r < 1.0f ? 0u : slotMilliseconds(r);
    // Keeps the prediction made at activation, while later passes overwrite the current one.
    if (slot->status == PREDICTION_SLOT_REQUESTED) {
        std::memcpy(slot->first, slot->current, sizeof slot->first);
        slot->status = PREDICTION_SLOT_ACTIVE;
    }
    writeSequence(&slot->sequence_tail);
    zorb_mem_cache_clean(slot, sizeof *slot, ZORB_CACHE_OP_FLUSH, ZORB_CACHE_DATA);
    // Advanced after both writes, so head and tail of one update match.
    ++g_sequence;
    mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "slot id = %d new forward pred = %d", index,
            static_cast<int>(slot->remaining_ms));
    return 0;
}

int tracker_helper_prediction_compute_forward_predicted_pose(const ring_pose_element* element, const float* left,
                                                             const float* right, const ring_buffer_layout* layout,
                                                             mox_dsp_driver_common* me) {
    const uintptr_t base = me ? static_cast<uintptr_t>(me->vaxpu[MOX_PREDICTED_POSE_IDX]) : 0;
    // An unmapped ring has no slots, whatever its layout copy still says.
    if (base == 0 || base + layout->index_offset == 0) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Pose shared mem is NULL");
        return -1;
    }
    int result = 0;
    for (uint32_t i = 0; i < layout->num_elements; ++i) {
        prediction_slot* slot =
            reinterpret_cast<prediction_slot*>(base + layout->ring_offset + uint64_t(MOX_PREDICTION_SLOT_SIZE) * i);
        // Drops cached lines first, so that a request written by the other processor is seen.
        zorb_mem_cache_clean(slot, sizeof *slot, ZORB_CACHE_OP_INVALIDATE, ZORB_CACHE_DATA);
        const int index = static_cast<int>(i);
        switch (slot->status) {
        case PREDICTION_SLOT_IDLE:
            break;
        case PREDICTION_SLOT_ACTIVE:
            result = update_predicted_pose_buffer(index, slot, element, left, right);
            break;
        case PREDICTION_SLOT_REQUESTED:
            if (element->timestamp > slot->target_time) {
                mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "prediction target is old: cur = %llu predicttion target: %llu",
                        static_cast<unsigned long long>(element->timestamp),
                        static_cast<unsigned long long>(slot->target_time));
                break;
            }
            // The check above ensures that this difference does not wrap. 12.9 ms becomes 12;
            // below 1 ms the result is 0 and the update makes the slot idle without a pose.
            slot->remaining_ms = slotMilliseconds(static_cast<float>(slot->target_time - element->timestamp) / 1e6f);
            slot->reference_time = element->timestamp;
            mox_log(MOX_LOG_PROGRESS, kSource, __LINE__, "Activated slot: %d fw pred delay: %d", index,
                    static_cast<int>(slot->remaining_ms));
            result = update_predicted_pose_buffer(index, slot, element, left, right);
            break;
        default:
            mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Unknown slot status: %d", static_cast<int>(slot->status));
            break;
        }
    }
    // Reports the last slot updated, or 0 if none was; an earlier failure can be hidden by a later
    // success.
    return result;
}

}  // extern "C"
