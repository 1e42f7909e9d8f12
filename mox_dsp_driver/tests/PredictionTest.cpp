#include "mox_dsp_driver/internal/tracker_helper_prediction.h"

#include "DriverTestSupport.h"
#include "Rotations.h"
#include "mox_dsp_driver/mox_dsp_driver_util.h"

#include "zorb_cache.h"

#include <algorithm>
#include <cmath>

namespace {

using moxtest::Quat;

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A prediction ring of its own: slots behind a 64-byte offset in a plain buffer that
// stands for the mapping of slot 5.
class Ring {
public:
    explicit Ring(uint32_t slots) : memory_(64 + 192 * (slots ? slots : 1), 0) {
        std::memset(&me_, 0, sizeof me_);
        me_.vaxpu[MOX_PREDICTED_POSE_IDX] = reinterpret_cast<uintptr_t>(memory_.data());
        layout_ = ring_buffer_layout{3, static_cast<uint32_t>(memory_.size()), 0, 64, 192, slots, 0};
    }
    prediction_slot& slot(uint32_t i) { return *reinterpret_cast<prediction_slot*>(memory_.data() + 64 + 192 * i); }
    void request(uint32_t i, uint64_t target) {
        slot(i).target_time = target;
        slot(i).status = PREDICTION_SLOT_REQUESTED;
    }
    int serve(const ring_pose_element& e, const float* left = kIdentity, const float* right = kIdentity) {
        return tracker_helper_prediction_compute_forward_predicted_pose(&e, left, right, &layout_, &me_);
    }
    std::vector<uint8_t>& bytes() { return memory_; }

private:
    std::vector<uint8_t> memory_;
    mox_dsp_driver_common me_;
    ring_buffer_layout layout_;
};

ring_pose_element elementAt(uint64_t time, const float q[4], const float t[3]) {
    ring_pose_element e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.quat, q, sizeof e.quat);
    std::memcpy(e.position, t, sizeof e.position);
    e.timestamp = time;
    return e;
}

const float kNoTurn[4] = {0, 0, 0, 1};
const float kOffset[3] = {1, 2, 3};

void expectMatrix(const float* expected, const float* actual, float tolerance) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(expected[i], actual[i], tolerance) << i;
}

TEST(MoxPrediction, A20MillisecondRequestIsActivatedWithBothPredictions) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture capture;
        tracker_helper_prediction_init();
        Ring ring(2);
        ring.request(1, 1000000000ull + 20000000ull);
        const ring_pose_element e = elementAt(1000000000ull, kNoTurn, kOffset);
        EXPECT_EQ(0, ring.serve(e));
        const prediction_slot& s = ring.slot(1);
        EXPECT_EQ(PREDICTION_SLOT_ACTIVE, s.status);
        EXPECT_EQ(20u, s.remaining_ms);
        EXPECT_EQ(1000000000ull, s.reference_time);
        EXPECT_EQ(s.sequence_head, s.sequence_tail);
        EXPECT_EQ(0, std::memcmp(s.first, s.current, sizeof s.first));
        // No motion, identity matrices: the prediction is the pose itself.
        float pose[16];
        util_convert_quat_to_mat4F(kNoTurn, kOffset, pose);
        expectMatrix(pose, s.current, 0.0f);
        EXPECT_EQ(PREDICTION_SLOT_IDLE, ring.slot(0).status);
        bool found = false;
        for (const auto& line : capture.lines())
            if (line.text == "Activated slot: 1 fw pred delay: 20") found = line.level == 2;
        EXPECT_TRUE(found) << moxtest::joined(capture);
        EXPECT_EQ(1, capture.count("Going to update slot: 1, delay=20 ts=1000000000 now=1000000000"));
        EXPECT_EQ(1, capture.count("slot id = 1 new forward pred = 20"));
        // Each later sample shortens the remaining time; below 1 ms it ends.
        uint64_t t = 1000000000ull;
        for (uint32_t left = 19; left > 0; --left) {
            t += 1000000;
            ring.serve(elementAt(t, kNoTurn, kOffset));
            EXPECT_EQ(left, ring.slot(1).remaining_ms);
            EXPECT_EQ(PREDICTION_SLOT_ACTIVE, ring.slot(1).status);
        }
        t += 1000000;
        ring.serve(elementAt(t, kNoTurn, kOffset));
        EXPECT_EQ(0u, ring.slot(1).remaining_ms);
        capture.clear();
        ring.serve(elementAt(t + 1000000, kNoTurn, kOffset));
        EXPECT_EQ(PREDICTION_SLOT_IDLE, ring.slot(1).status);
        EXPECT_EQ(1, capture.count("slot 1 is not activated yet"));
    });
}

TEST(MoxPrediction, ATargetUnder1MillisecondIsDroppedAtActivation) {
    for (uint64_t ahead : {0ull, 500000ull, 999999ull}) {
        VkTest::KalLogCapture capture;
        tracker_helper_prediction_init();
        Ring ring(1);
        std::memset(ring.slot(0).current, 0x77, sizeof ring.slot(0).current);
        ring.request(0, 5000000 + ahead);
        EXPECT_EQ(-1, ring.serve(elementAt(5000000, kNoTurn, kOffset)));
        EXPECT_EQ(PREDICTION_SLOT_IDLE, ring.slot(0).status) << ahead;
        EXPECT_EQ(1, capture.count("slot 0 is not activated yet"));
        EXPECT_EQ(0x77u, ring.bytes()[64 + 96]);
        EXPECT_EQ(0x77u, ring.bytes()[64 + 159]);
    }
}

// The remaining time is a 32-bit count of milliseconds: a target 60 days ahead
// saturates it.
TEST(MoxPrediction, ATargetBeyondTheWordSaturates) {
    tracker_helper_prediction_init();
    Ring ring(1);
    ring.request(0, 1000000ull + 60ull * 86400ull * 1000000000ull);
    ring.serve(elementAt(1000000, kNoTurn, kOffset));
    EXPECT_EQ(PREDICTION_SLOT_ACTIVE, ring.slot(0).status);
    EXPECT_EQ(0xFFFFFFFFu, ring.slot(0).remaining_ms);
}

TEST(MoxPrediction, TheMatricesMultiplyFromTheirSides) {
    tracker_helper_prediction_init();
    const float q[4] = {0.0f, 0.0f, std::sqrt(0.5f), std::sqrt(0.5f)};
    const float m[16] = {1, 0, 0, 5, 0, 0, -1, 6, 0, 1, 0, 7, 0, 0, 0, 1};
    float pose[16], mp[16], pm[16];
    util_convert_quat_to_mat4F(q, kOffset, pose);
    util_mat44F_multiplication(m, pose, mp);
    util_mat44F_multiplication(pose, m, pm);
    struct Case {
        const float* left;
        const float* right;
        const float* expected;
    };
    const Case cases[] = {{m, kIdentity, mp}, {kIdentity, m, pm}};
    for (const Case& c : cases) {
        Ring ring(1);
        ring.request(0, 9000000 + 20000000);
        ring.serve(elementAt(9000000, q, kOffset), c.left, c.right);
        // The quaternion is renormalised on the way: single-precision rounding only.
        expectMatrix(c.expected, ring.slot(0).current, 1e-5f);
    }
}

TEST(MoxPrediction, SequenceWrapsAfter256UpdatesAndHeadEqualsTail) {
    tracker_helper_prediction_init();
    Ring ring(1);
    ring.request(0, 1000000000000ull);
    uint64_t t = 1000000;
    ring.serve(elementAt(t, kNoTurn, kOffset));
    const uint64_t first = ring.slot(0).sequence_head;
    for (int i = 0; i < 256; ++i) {
        ring.serve(elementAt(t += 1000000, kNoTurn, kOffset));
        EXPECT_EQ(ring.slot(0).sequence_head, ring.slot(0).sequence_tail);
        EXPECT_LT(ring.slot(0).sequence_head, 256u);
        if (i == 0) {
            EXPECT_EQ((first + 1) % 256, ring.slot(0).sequence_head);
        }
    }
    EXPECT_EQ(first, ring.slot(0).sequence_head);
}

TEST(MoxPrediction, UnknownStatusOldTargetAndFutureReferenceLeaveTheSlot) {
    VkTest::KalLogCapture capture;
    tracker_helper_prediction_init();
    Ring ring(3);
    ring.slot(0).status = 7;
    ring.request(1, 4000000);
    ring.slot(2).status = PREDICTION_SLOT_ACTIVE;
    ring.slot(2).remaining_ms = 10;
    ring.slot(2).reference_time = 9000000;
    const std::vector<uint8_t> before = ring.bytes();
    ring.serve(elementAt(5000000, kNoTurn, kOffset));
    EXPECT_EQ(before, ring.bytes());
    EXPECT_EQ(1, capture.count("Unknown slot status: 7"));
    EXPECT_EQ(1, capture.count("prediction target is old: cur = 5000000 predicttion target: 4000000"));
    EXPECT_EQ(1, capture.count("timestamp is from future!"));
    EXPECT_EQ(1, capture.count("ts=9000000 now=5000000"));
}

TEST(MoxPrediction, AnEmptyOrUnmappedRingIsNotTouched) {
    VkTest::KalLogCapture capture;
    Ring empty(0);
    zorb_host_cache_clear();
    empty.serve(elementAt(1000, kNoTurn, kOffset));
    EXPECT_EQ(0u, zorb_host_cache_record_count());
    EXPECT_TRUE(capture.texts().empty());
    // Without the mapping the layout copy names no memory.
    mox_dsp_driver_common me;
    std::memset(&me, 0, sizeof me);
    const ring_buffer_layout layout{3, 4096, 16, 64, 192, 4, 0};
    const ring_pose_element e = elementAt(1000, kNoTurn, kOffset);
    EXPECT_EQ(-1, tracker_helper_prediction_compute_forward_predicted_pose(&e, kIdentity, kIdentity, &layout, &me));
    EXPECT_EQ(1, capture.count("Pose shared mem is NULL"));
}

// The rate filter: nothing in the element for the first two samples, then its
// equations; a repeated time stamp repeats the estimates.
TEST(MoxPrediction, AngularRateFilterStartsAtTheThirdSample) {
    MOX_IN_FRESH_PROCESS({
        tracker_helper_prediction_init();
        const double g[3][3] = {{0.1, 0.2, 0.3}, {0.2, 0.1, 0.5}, {0.35, 0.0, 0.4}};
        const double dt = 0.001;
        ring_pose_element e;
        for (int k = 0; k < 3; ++k) {
            imu_sample_pair s;
            std::memset(&s, 0, sizeof s);
            s.gyro_time = 1000000 + 1000000 * k;
            for (int i = 0; i < 3; ++i) s.gyro[i] = static_cast<float>(g[k][i]);
            std::memset(&e, 0x5A, sizeof e);
            ASSERT_EQ(0, tracker_helper_prediction_on_sensor_data(&s, &e));
            if (k < 2) {
                ring_pose_element zero;
                std::memset(&zero, 0, sizeof zero);
                EXPECT_EQ(0, std::memcmp(&zero, &e, sizeof e)) << k;
            }
        }
        for (int i = 0; i < 3; ++i) {
            const double v = (g[1][i] - g[0][i]) / dt;
            const double e1 = 0.13 * g[2][i] + 0.87 * (g[1][i] + dt * v);
            const double v1 = 0.5 * v + 0.5 * (e1 - g[1][i]) / dt;
            const double a1 = 0.03 * (v1 - v) / dt;
            const double j1 = a1 / dt;
            EXPECT_NEAR(e1, e.rate[i], 1e-5) << i;
            EXPECT_NEAR(v1, e.rate_d1[i], std::fabs(v1) * 1e-4 + 1e-3) << i;
            EXPECT_NEAR(a1, e.rate_d2[i], std::fabs(a1) * 1e-4 + 1e-1) << i;
            EXPECT_NEAR(j1, e.rate_d3[i], std::fabs(j1) * 1e-4 + 1e2) << i;
        }
        const ring_pose_element third = e;
        imu_sample_pair repeat;
        std::memset(&repeat, 0, sizeof repeat);
        repeat.gyro_time = 3000000;
        repeat.gyro[0] = 5.0f;
        ASSERT_EQ(0, tracker_helper_prediction_on_sensor_data(&repeat, &e));
        EXPECT_EQ(0, std::memcmp(third.rate, e.rate, 4 * 16));
        EXPECT_EQ(-1, tracker_helper_prediction_on_sensor_data(nullptr, &e));
    });
}

TEST(MoxPrediction, PositionFilterFollowsAConstantVelocity) {
    MOX_IN_FRESH_PROCESS({
        tracker_helper_prediction_init();
        const float v[3] = {0.5f, -1.0f, 0.25f};
        for (int k = 0; k < 10; ++k) {
            const double t = 0.001 * k;
            const float p[3] = {static_cast<float>(v[0] * t), static_cast<float>(v[1] * t), static_cast<float>(v[2] * t)};
            ring_pose_element e = elementAt(2000000 + 1000000ull * k, kNoTurn, p);
            ASSERT_EQ(0, tracker_helper_translation_prediction_on_sensor_data(&e));
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(k < 2 ? 0.0f : p[i], e.filtered_position[i], 1e-6f) << k;
                EXPECT_NEAR(k < 2 ? 0.0f : v[i], e.velocity[i], 1e-3f) << k;
            }
        }
        EXPECT_EQ(-1, tracker_helper_translation_prediction_on_sensor_data(nullptr));
    });
}

// A head turning at a constant rate, sampled at 1 kHz, with a request 20 ms ahead
// renewed whenever the last one ended: every prediction written against the truth
// at its target time.
TEST(MoxPrediction, TwentyMillisecondsAheadOfAConstantRateRotation) {
    MOX_IN_FRESH_PROCESS({
        VkTest::KalLogCapture quiet;
        tracker_helper_prediction_init();
        const double w[3] = {0.8, -1.1, 0.6};
        auto truth = [&](uint64_t stamp) {
            const double t = (stamp - 1000000000ull) * 1e-9;
            return moxtest::fromRotationVector(w[0] * t, w[1] * t, w[2] * t);
        };
        Ring ring(1);
        double worst = 0.0;
        int compared = 0;
        for (int k = 0; k < 300; ++k) {
            const uint64_t stamp = 1000000000ull + 1000000ull * k;
            imu_sample_pair s;
            std::memset(&s, 0, sizeof s);
            s.gyro_time = stamp;
            for (int i = 0; i < 3; ++i) s.gyro[i] = static_cast<float>(w[i]);
            ring_pose_element e;
            tracker_helper_prediction_on_sensor_data(&s, &e);
            const Quat now = truth(stamp);
            const float q[4] = {static_cast<float>(now.x), static_cast<float>(now.y), static_cast<float>(now.z),
                                static_cast<float>(now.w)};
            std::memcpy(e.quat, q, sizeof q);
            e.timestamp = stamp;
            if (ring.slot(0).status == PREDICTION_SLOT_IDLE) ring.request(0, stamp + 20000000);
            ring.serve(e);
            // The rate terms are there from the third sample; a remaining time under
            // 1 ms writes no new prediction.
            if (k < 2 || ring.slot(0).status != PREDICTION_SLOT_ACTIVE || ring.slot(0).remaining_ms == 0) continue;
            const float* m = ring.slot(0).current;
            const float r[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
            float p[4];
            util_rotation_to_quat(r, p);
            worst = std::max(worst, moxtest::angleBetweenDegrees(moxtest::fromXyzw(p), truth(ring.slot(0).target_time)));
            ++compared;
        }
        EXPECT_GT(compared, 250);
        EXPECT_LT(worst, 0.005);
    });
}

}  // namespace
