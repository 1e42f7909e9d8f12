// The 3-DoF orientation filters: a complementary filter with proportional feedback,
// fusing gyroscope and accelerometer (AHRSupdateIMU, 6-axis) or also the
// magnetometer (AHRSupdate, 9-axis). Quaternions are w, x, y, z; rates rad/s; dt
// in seconds; rate the nominal sample rate in Hz that paces the start-up gain.
#ifndef MOX_DSP_DRIVER_AHRS_H
#define MOX_DSP_DRIVER_AHRS_H

#ifdef __cplusplus
extern "C" {
#endif

/* The reference quaternion of the magnetometer yaw correction (w, x, y, z). */
extern float q_6_ideal[4];

/* Restarts both filters' start-up: gain 20, initialisation not done. */
void AHRSinit(void);
/* 1 while the 6-axis filter is still in its start-up, else 0. */
int AHRSisInitialising(void);
void AHRSSetMagWeight(float weight);
/* -1 for an all-zero accelerometer (q unchanged) and while the start-up gain is
 * above 12, else 0. */
int AHRSupdateIMU(float* q, float gx, float gy, float gz, float ax, float ay, float az, float dt, float rate);
void AHRSupdate(float* q, float gx, float gy, float gz, float ax, float ay, float az, float mx, float my, float mz,
                float dt, float rate);
float invSqrt(float x);

#ifdef __cplusplus
}
#endif

#endif
