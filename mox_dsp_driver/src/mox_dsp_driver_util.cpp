/*
 * Converts between quaternions, rotation matrices and angles for the tracking code, without
 * keeping any state. Callers must watch the quaternion layout: util_quat_mult,
 * util_rotation_to_quat and util_convert_quat_to_mat4F use (x, y, z, w), while the other
 * quaternion functions put w first. Both products go through hamilton, and both yaw readings go
 * through heading. Matrices are row-major, with 9 floats for a rotation and 16 for a transform.
 */
#include "mox_dsp_driver/mox_dsp_driver_util.h"

#include "mox_dsp_driver/mox_dsp_driver_log.h"

#include <cmath>

namespace {

const char* const kSource = "mox_dsp_driver_util";

// The single-precision degree factor, used in double precision.
const double kDegrees = static_cast<double>(57.29578f);

// (w, x, y, z) of both operands; the callers place the result in their layout.
struct Quat {
    float w, x, y, z;
};

// The result is a separate value, written out only after both operands were read, so the output
// array of either product may be one of its inputs.
Quat hamilton(const Quat& a, const Quat& b) {
    return Quat{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z, a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x};
}

// Result in degrees from -180 to 180. For q = (0.7071, 0, 0, 0.7071) it is atan2(1, 0), that is
// 90.
double heading(const float* q) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return std::atan2(2.0 * (x * y + w * z), w * w + x * x - y * y - z * z) * kDegrees;
}

}  // namespace

extern "C" {

// Divides by four times the component chosen as pivot: w for a positive trace, otherwise the one
// with the largest diagonal entry, which keeps the divisor away from zero. A half turn about z,
// diag(-1, -1, 1), has trace -1 and reaches the last case: s = 2 * sqrt(4) = 4, so z = 1 and w =
// 0.
void util_rotation_to_quat(const float* R, float* q) {
    const float m00 = R[0], m01 = R[1], m02 = R[2];
    const float m10 = R[3], m11 = R[4], m12 = R[5];
    const float m20 = R[6], m21 = R[7], m22 = R[8];
    const float tr = m00 + m11 + m22;
    if (tr > 0.0f) {
        const float s = 2.0f * std::sqrt(tr + 1.0f);
        q[0] = (m21 - m12) / s;
        q[1] = (m02 - m20) / s;
        q[2] = (m10 - m01) / s;
        q[3] = 0.25f * s;
    } else if (m00 > m11 && m00 > m22) {
        const float s = 2.0f * std::sqrt(1.0f + m00 - m11 - m22);
        q[0] = 0.25f * s;
        q[1] = (m01 + m10) / s;
        q[2] = (m02 + m20) / s;
        q[3] = (m21 - m12) / s;
    } else if (m11 > m22) {
        const float s = 2.0f * std::sqrt(1.0f + m11 - m00 - m22);
        q[0] = (m01 + m10) / s;
        q[1] = 0.25f * s;
        q[2] = (m12 + m21) / s;
        q[3] = (m02 - m20) / s;
    } else {
        const float s = 2.0f * std::sqrt(1.0f + m22 - m00 - m11);
        q[0] = (m02 + m20) / s;
        q[1] = (m12 + m21) / s;
        q[2] = 0.25f * s;
        q[3] = (m10 - m01) / s;
    }
}

void util_quat_mult(const float* a, const float* b, float* out) {
    const Quat r = hamilton(Quat{a[3], a[0], a[1], a[2]}, Quat{b[3], b[0], b[1], b[2]});
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.z;
    out[3] = r.w;
}

void util_quat_mult2(const float* a, const float* b, float* out) {
    const Quat r = hamilton(Quat{a[0], a[1], a[2], a[3]}, Quat{b[0], b[1], b[2], b[3]});
    out[0] = r.w;
    out[1] = r.x;
    out[2] = r.y;
    out[3] = r.z;
}

// Writes the angles in degrees and prints nothing. Scaling q leaves the two atan2 results alone
// but changes the asin argument, so pitch needs a unit quaternion.
void util_quat_print_roll_pitch_heading(const float* q, float* roll, float* pitch, float* headingOut) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    *roll = static_cast<float>(std::atan2(2.0 * (w * x + y * z), w * w - x * x - y * y + z * z) * kDegrees);
    *pitch = static_cast<float>(std::asin(2.0 * (w * y - x * z)) * kDegrees);
    *headingOut = static_cast<float>(heading(q));
}

float util_get_yaw_from_quat(const float* q) { return static_cast<float>(heading(q)); }

// Chooses between two starts and does not encode the measured tilt. b cannot pass a quarter turn,
// since its second atan2 argument is not negative, so a decides: a positive ax gives identity, a
// negative one a half turn about z.
void util_get_initial_q_based_on_device_orientation(float* q, float ax, float ay, float az) {
    const double dx = ax, dy = ay, dz = az;
    const float a = static_cast<float>(std::atan2(-dz, -dx));
    const float b = static_cast<float>(std::atan2(dy, std::sqrt(dx * dx + dz * dz)));
    const float halfPi = 1.5707964f;
    int rotated = 0;
    if (std::fabs(a) > halfPi || std::fabs(b) > halfPi) {
        q[0] = 1.0f;
        q[1] = q[2] = q[3] = 0.0f;
    } else {
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
        rotated = 1;
    }
    mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "roll=%f pitch=%f rotated=%d init q = (%f %f %f %f)", b * 57.0,
            a * 57.0, rotated, q[0], q[1], q[2], q[3]);
}

// Maps the vector part (x, y, z) to (-y, -z, x) and leaves w alone. The next function is the exact
// inverse, so a round trip restores q.
void util_convert_q_from_android_to_AHRS(float* q) {
    const float x = q[1], y = q[2], z = q[3];
    q[1] = -y;
    q[2] = -z;
    q[3] = x;
}

void util_convert_q_from_AHRS_to_android(float* q) {
    const float x = q[1], y = q[2], z = q[3];
    q[1] = z;
    q[2] = -x;
    q[3] = -y;
}

// The angle is in degrees and turns about z.
void util_get_rotation_matrix(float angle, float* M) {
    const double rad = angle * 3.14159265 / 180.0;
    const float c = static_cast<float>(std::cos(rad));
    const float s = static_cast<float>(std::sin(rad));
    const float values[9] = {c, -s, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 9; ++i) M[i] = values[i];
}

void util_set_to_identity_matrix(float* M) {
    for (int i = 0; i < 16; ++i) M[i] = 0.0f;
    M[0] = M[5] = M[10] = M[15] = 1.0f;
}

// Expects a unit quaternion; the translation goes into the fourth column, M[3], M[7] and M[11].
void util_convert_quat_to_mat4F(const float* q, const float* t, float* M) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float values[16] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),     t[0],
                              2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),     t[1],
                              2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y), t[2],
                              0.0f,                    0.0f,                    0.0f,                    1.0f};
    for (int i = 0; i < 16; ++i) M[i] = values[i];
}

// out is cleared before the inputs are read, so it must not overlap A or B.
void util_mat44F_multiplication(const float* A, const float* B, float* out) {
    for (int i = 0; i < 16; ++i) out[i] = 0.0f;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) out[4 * i + j] += A[4 * i + k] * B[4 * k + j];
}

}  // extern "C"
