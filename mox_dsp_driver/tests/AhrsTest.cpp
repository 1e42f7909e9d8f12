/*
 * Checks an attitude filter whose update calls rewrite the quaternion q in place, first during
 * start-up and then as a finished filter. AHRSinit begins a start-up, which the six-axis update
 * ends at its 1000th call and the nine-axis update at its 101st. Tests of the finished filter
 * therefore have to run the start-up through first. Expected values come from bit comparison where
 * q must not move, and from separate double arithmetic where it must.
 */
#include "AHRS.h"

#include "DriverTestSupport.h"
#include "Rotations.h"

#include <cmath>

namespace {

using moxtest::Quat;

// Compares bits, not values: 0.0f and -0.0f differ here, and the smallest rounding change in q
// shows.
bool sameQ(const float* a, const float* b) { return std::memcmp(a, b, 4 * sizeof(float)) == 0; }

TEST(MoxAhrs, SixAxisStartUpAnswersMinusOneForItsFirst404UpdatesAndEndsAtThe1000th) {
    AHRSinit();
    float q[4] = {1, 0, 0, 0};
    for (int n = 1; n <= 1001; ++n) {
        const int r = AHRSupdateIMU(q, 0, 0, 0, 9.81f, 0, 0, 0.001f, 1000.0f);
        // A result of -1 covers calls 1 to 404, yet the start-up goes on to call 1000, so calls
        // 405 to 999 answer 0 while AHRSisInitialising still says 1.
        EXPECT_EQ(n <= 404 ? -1 : 0, r) << n;
        EXPECT_EQ(n < 1000 ? 1 : 0, AHRSisInitialising()) << n;
    }
    // A new start-up begins with every init.
    AHRSinit();
    EXPECT_EQ(1, AHRSisInitialising());
    EXPECT_EQ(-1, AHRSupdateIMU(q, 0, 0, 0, 9.81f, 0, 0, 0.001f, 1000.0f));
}

TEST(MoxAhrs, ZeroAccelerometerIsRefusedAndLeavesQ) {
    VkTest::KalLogCapture capture;
    AHRSinit();
    float q[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    // The gyro rates are not zero, so an update that skipped just the accelerometer part and still
    // integrated them would change q.
    EXPECT_EQ(-1, AHRSupdateIMU(q, 1, 2, 3, 0, 0, 0, 0.001f, 1000.0f));
    const float expected[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_TRUE(sameQ(expected, q));
    EXPECT_EQ(1, capture.count("Invalid input: acc = 0.000000 0.000000 0.000000"));
}

TEST(MoxAhrs, IdentityAgainstItsOwnReferenceStaysPut) {
    AHRSinit();
    float q[4] = {1, 0, 0, 0};
    AHRSupdateIMU(q, 0, 0, 0, 1, 0, 0, 0.001f, 1000.0f);
    const float identity[4] = {1, 0, 0, 0};
    EXPECT_TRUE(sameQ(identity, q));
}

// a = -v: the error is no guide; z, the component no other exceeds, is pushed to 1.
TEST(MoxAhrs, OppositeReferenceDuringStartUpTurnsAboutZ) {
    AHRSinit();
    float q[4] = {1, 0, 0, 0};
    AHRSupdateIMU(q, 0, 0, 0, -1, 0, 0, 0.001f, 1000.0f);
    // The gain in the first start-up update, 19.9802. Half of it over 1 ms gives hz = 0.0099901,
    // so after normalising q[3] is about 0.00999 and q[0] about 0.99995. Although a first update
    // answers -1, it does turn q.
    const double k = 20.0 - 19.8 / 1000.0;
    const double hz = k * 0.5 * 0.001;
    const double n = std::sqrt(1.0 + hz * hz);
    EXPECT_NEAR(1.0 / n, q[0], 1e-6);
    EXPECT_EQ(0.0f, q[1]);
    EXPECT_EQ(0.0f, q[2]);
    EXPECT_NEAR(hz / n, q[3], 1e-6);
}

// With the magnetometer weight 0 the finished 9-axis filter ignores the
// magnetometer error, which the start-up still applies: the 101st update is the
// last that moves q.
TEST(MoxAhrs, NineAxisStartUpEndsAtIts101stUpdate) {
    AHRSinit();
    AHRSSetMagWeight(0.0f);
    float q[4] = {1, 0, 0, 0};
    for (int n = 1; n <= 103; ++n) {
        float before[4];
        std::memcpy(before, q, sizeof before);
        AHRSupdate(q, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0.01f, 100.0f);
        EXPECT_EQ(n <= 101, !sameQ(before, q)) << n;
    }
}

// The independent form of one finished 9-axis update.
Quat nineAxisStep(const Quat& q, const double g[3], const double a[3], const double m[3], double weight, double dt) {
    auto normalised = [](const double v[3], double out[3]) {
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i) out[i] = v[i] / n;
    };
    auto cross = [](const double u[3], const double v[3], double out[3]) {
        out[0] = u[1] * v[2] - u[2] * v[1];
        out[1] = u[2] * v[0] - u[0] * v[2];
        out[2] = u[0] * v[1] - u[1] * v[0];
    };
    double an[3], mn[3], n[3], ea[3], em[3];
    normalised(a, an);
    normalised(m, mn);
    // Half the expected gravity and west directions in the body frame.
    const double gravity[3] = {q.x * q.z - q.w * q.y, q.w * q.x + q.y * q.z, q.w * q.w - 0.5 + q.z * q.z};
    // Both vectors have length one half: the identity gives gravity (0, 0, 0.5) and west (0, 0.5,
    // 0). The weights below apply to these halved errors.
    const double west[3] = {q.x * q.y + q.w * q.z, 0.5 - q.x * q.x - q.z * q.z, q.y * q.z - q.w * q.x};
    // The product of acceleration and magnetic field is left at its own length, so the
    // magnetometer error shrinks as the two directions come closer.
    cross(an, mn, n);
    cross(an, gravity, ea);
    cross(n, west, em);
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = g[i] + 0.2 * ea[i] + weight * em[i];
    // One first-order step: q times the pure quaternion of the corrected rate and half the time
    // step, added to q and then normalised.
    const Quat d = moxtest::mul(q, Quat{0, r[0] * dt / 2, r[1] * dt / 2, r[2] * dt / 2});
    Quat s{q.w + d.w, q.x + d.x, q.y + d.y, q.z + d.z};
    const double len = std::sqrt(s.w * s.w + s.x * s.x + s.y * s.y + s.z * s.z);
    return Quat{s.w / len, s.x / len, s.y / len, s.z / len};
}

TEST(MoxAhrs, FinishedNineAxisWeighsAccelerometerByPoint2AndMagnetometerByItsWeight) {
    // The weight at load is 2.0; a fresh process has never set it.
    MOX_IN_FRESH_PROCESS({
        for (double weight : {2.0, 3.5}) {
            AHRSinit();
            if (weight != 2.0) AHRSSetMagWeight(static_cast<float>(weight));
            float q[4] = {1, 0, 0, 0};
            // Runs out the start-up. With q the identity, these readings match the expected
            // gravity and west directions, so both errors are zero.
            for (int n = 0; n < 101; ++n) AHRSupdate(q, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0.01f, 100.0f);
            const float start[4] = {0.9f, 0.1f, -0.3f, 0.2f};
            const double len = std::sqrt(0.81 + 0.01 + 0.09 + 0.04);
            for (int i = 0; i < 4; ++i) q[i] = static_cast<float>(start[i] / len);
            // Taken from q after rounding to float, so the reference step starts from the same
            // values as the filter.
            const Quat before{q[0], q[1], q[2], q[3]};
            const double g[3] = {0.1, -0.2, 0.3};
            const double a[3] = {0.5, 1.0, 9.0};
            const double m[3] = {20.0, -5.0, 40.0};
            AHRSupdate(q, 0.1f, -0.2f, 0.3f, 0.5f, 1.0f, 9.0f, 20.0f, -5.0f, 40.0f, 0.01f, 100.0f);
            const Quat expected = nineAxisStep(before, g, a, m, weight, 0.01);
            EXPECT_NEAR(expected.w, q[0], 2e-6) << weight;
            EXPECT_NEAR(expected.x, q[1], 2e-6) << weight;
            EXPECT_NEAR(expected.y, q[2], 2e-6) << weight;
            EXPECT_NEAR(expected.z, q[3], 2e-6) << weight;
        }
    });
}

}  // namespace
