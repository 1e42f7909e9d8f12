/*
 * Rotation helpers of the sensor driver over caller-owned float arrays. Two
 * quaternion layouts: XYZW (rings, 6-DoF binding, prediction) and WXYZ (the 3-DoF
 * filter); products are Hamilton products; matrices are row-major, a 4x4 pose
 * with its translation in elements 3, 7 and 11.
 */
#ifndef MOX_DSP_DRIVER_UTIL_H
#define MOX_DSP_DRIVER_UTIL_H

#ifdef __cplusplus
extern "C" {
#endif

void util_rotation_to_quat(const float* R, float* q_xyzw);
/* out = a * b; out must not be a or b. */
void util_quat_mult(const float* a, const float* b, float* out);
void util_quat_mult2(const float* a, const float* b, float* out);
/* Degrees; prints nothing despite its name. */
void util_quat_print_roll_pitch_heading(const float* q_wxyz, float* roll, float* pitch, float* heading);
void util_get_initial_q_based_on_device_orientation(float* q_wxyz, float ax, float ay, float az);
void util_convert_q_from_android_to_AHRS(float* q_wxyz);
void util_convert_q_from_AHRS_to_android(float* q_wxyz);
void util_get_rotation_matrix(float angle_degrees, float* M);
float util_get_yaw_from_quat(const float* q_wxyz);
void util_set_to_identity_matrix(float* M);
void util_convert_quat_to_mat4F(const float* q_xyzw, const float* t, float* M);
/* out = A * B; out must not be A or B. */
void util_mat44F_multiplication(const float* A, const float* B, float* out);

#ifdef __cplusplus
}
#endif

#endif
