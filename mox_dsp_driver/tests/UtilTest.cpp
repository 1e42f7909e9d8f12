#include "mox_dsp_driver/mox_dsp_driver_util.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectQuat(const float* expected, const float* actual, float tolerance = 1e-6f) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(expected[i], actual[i], tolerance) << i;
}

TEST(MoxDspDriverUtil, RotationToQuaternionTakesTheRightBranch) {
    struct Case {
        float R[9];
        float q[4];
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {{1, 0, 0, 0, -1, 0, 0, 0, -1}, {1, 0, 0, 0}},
        {{-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 1, 0, 0}},
        {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        float q[4];
        util_rotation_to_quat(c.R, q);
        expectQuat(c.q, q);
    }
    // A 90-degree turn about z against the half-angle formula, back through the 4x4 form.
    const float c45 = std::cos(static_cast<float>(M_PI) / 4), s45 = std::sin(static_cast<float>(M_PI) / 4);
    const float Rz[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    float q[4];
    util_rotation_to_quat(Rz, q);
    const float expected[4] = {0, 0, s45, c45};
    expectQuat(expected, q);
    float M[16];
    const float t[3] = {1, 2, 3};
    util_convert_quat_to_mat4F(q, t, M);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) EXPECT_NEAR(Rz[3 * r + col], M[4 * r + col], 1e-6f);
    EXPECT_EQ(1.0f, M[3]);
    EXPECT_EQ(2.0f, M[7]);
    EXPECT_EQ(3.0f, M[11]);
    EXPECT_EQ(1.0f, M[15]);
}

TEST(MoxDspDriverUtil, QuaternionProductsInBothLayouts) {
    const float identityXyzw[4] = {0, 0, 0, 1};
    const float identityWxyz[4] = {1, 0, 0, 0};
    const float b[4] = {0.1f, 0.2f, 0.3f, 0.9f};
    float out[4];
    util_quat_mult(identityXyzw, b, out);
    expectQuat(b, out);
    util_quat_mult2(identityWxyz, b, out);
    expectQuat(b, out);
    // i * j = k in both layouts.
    const float i1[4] = {1, 0, 0, 0}, j1[4] = {0, 1, 0, 0}, k1[4] = {0, 0, 1, 0};
    util_quat_mult(i1, j1, out);
    expectQuat(k1, out);
    const float i2[4] = {0, 1, 0, 0}, j2[4] = {0, 0, 1, 0}, k2[4] = {0, 0, 0, 1};
    util_quat_mult2(i2, j2, out);
    expectQuat(k2, out);
}

TEST(MoxDspDriverUtil, InitialOrientationFromTheAccelerometer) {
    VkTest::KalLogCapture capture;
    float q[4];
    util_get_initial_q_based_on_device_orientation(q, 0.0f, 0.0f, -9.81f);
    const float halfTurn[4] = {0, 0, 0, 1};
    expectQuat(halfTurn, q, 0);
    util_get_initial_q_based_on_device_orientation(q, 9.81f, 0.0f, 0.0f);
    const float identity[4] = {1, 0, 0, 0};
    expectQuat(identity, q, 0);
    const auto lines = capture.texts();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("roll=0.000000 pitch=89.535393 rotated=1 init q = (0.000000 0.000000 0.000000 1.000000)", lines[0]);
    EXPECT_EQ("roll=0.000000 pitch=-179.070786 rotated=0 init q = (1.000000 0.000000 0.000000 0.000000)", lines[1]);
}

TEST(MoxDspDriverUtil, AnglesAxesAndMatrices) {
    const double k = static_cast<double>(57.29578f);
    // 30 degrees about z: heading 30, no roll or pitch.
    const float half = static_cast<float>(M_PI / 12);
    const float q[4] = {std::cos(half), 0, 0, std::sin(half)};
    float roll, pitch, heading;
    util_quat_print_roll_pitch_heading(q, &roll, &pitch, &heading);
    EXPECT_NEAR(0.0f, roll, 1e-5f);
    EXPECT_NEAR(0.0f, pitch, 1e-5f);
    EXPECT_NEAR(static_cast<float>(M_PI / 6 * k), heading, 1e-4f);
    EXPECT_EQ(heading, util_get_yaw_from_quat(q));

    float r[4] = {0.1f, 0.2f, -0.3f, 0.4f};
    const float original[4] = {0.1f, 0.2f, -0.3f, 0.4f};
    util_convert_q_from_android_to_AHRS(r);
    const float ahrs[4] = {0.1f, -(-0.3f), -0.4f, 0.2f};
    expectQuat(ahrs, r, 0);
    util_convert_q_from_AHRS_to_android(r);
    expectQuat(original, r, 0);

    float M[9];
    util_get_rotation_matrix(90.0f, M);
    EXPECT_NEAR(0.0f, M[0], 1e-7f);
    EXPECT_NEAR(-1.0f, M[1], 1e-7f);
    EXPECT_NEAR(1.0f, M[3], 1e-7f);
    EXPECT_EQ(1.0f, M[8]);
    EXPECT_EQ(0.0f, M[2]);

    float I[16], A[16], out[16];
    util_set_to_identity_matrix(I);
    for (int i = 0; i < 16; ++i) A[i] = static_cast<float>(i + 1);
    util_mat44F_multiplication(A, I, out);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(A[i], out[i]);
    util_mat44F_multiplication(A, A, out);
    // Row 0 of A*A: (1,2,3,4) against the columns (1,5,9,13), ...
    EXPECT_EQ(90.0f, out[0]);
    EXPECT_EQ(100.0f, out[1]);
    EXPECT_EQ(202.0f, out[4]);
}

}  // namespace
