// Both filters keep only their gain schedule and a scratch quaternion; the 3-DoF
// tracker owns the orientations. Single precision throughout, as on the DSP.
#include "AHRS.h"

#include "mox_dsp_driver/mox_dsp_driver_log.h"

#include <cmath>

namespace {

const char* const kSource = "AHRS";
const float kStartGain = 20.0f;
const float kGainDrop = 19.8f;
const float kFinalGain = 0.2f;
// While the start-up gain is above this the 6-axis orientation is not yet usable.
const float kUsableGain = 12.0f;

struct Variant {
    float q[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    bool initDone = false;
    float gain = kStartGain;
};

Variant g_imu;
Variant g_marg;
float g_magWeight = 2.0f;

struct Vec {
    float x, y, z;
};

Vec cross(const Vec& a, const Vec& b) { return Vec{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec scaled(const Vec& v, float s) { return Vec{v.x * s, v.y * s, v.z * s}; }
Vec normalised(const Vec& v) { return scaled(v, invSqrt(v.x * v.x + v.y * v.y + v.z * v.z)); }

// One step of the start-up schedule: the gain this update uses.
float stepGain(Variant& v, float rate) {
    v.gain = v.gain - kGainDrop / rate;
    if (v.gain <= kFinalGain) {
        v.initDone = true;
        return kFinalGain;
    }
    return v.gain;
}

// Against a reference pointing away from the measurement the cross product is no
// guide: push hard about the dominant axis instead.
void dominantComponent(Vec& e) {
    if (e.x > e.y && e.x > e.z)
        e.x = 1.0f;
    else if (e.y > e.x && e.y > e.z)
        e.y = 1.0f;
    else
        e.z = 1.0f;
}

// q <- normalise(q + q * (0, r dt / 2)), into the scratch copy and the caller's q.
void integrate(Variant& v, float* q, const Vec& r, float dt) {
    const Vec h = scaled(r, 0.5f * dt);
    const float q0 = v.q[0], q1 = v.q[1], q2 = v.q[2], q3 = v.q[3];
    float n[4] = {q0 - q1 * h.x - q2 * h.y - q3 * h.z, q1 + q0 * h.x + q2 * h.z - q3 * h.y,
                  q2 + q0 * h.y - q1 * h.z + q3 * h.x, q3 + q0 * h.z + q1 * h.y - q2 * h.x};
    const float s = invSqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] + n[3] * n[3]);
    for (int i = 0; i < 4; ++i) {
        v.q[i] = n[i] * s;
        q[i] = v.q[i];
    }
}

}  // namespace

extern "C" {

float q_6_ideal[4] = {1.0f, 0.0f, 0.0f, 0.0f};

float invSqrt(float x) { return 1.0f / std::sqrt(x); }

void AHRSinit(void) {
    g_imu.initDone = false;
    g_imu.gain = kStartGain;
    g_marg.initDone = false;
    g_marg.gain = kStartGain;
}

int AHRSisInitialising(void) { return g_imu.initDone ? 0 : 1; }

void AHRSSetMagWeight(float weight) { g_magWeight = weight; }

int AHRSupdateIMU(float* q, float gx, float gy, float gz, float ax, float ay, float az, float dt, float rate) {
    if (ax == 0.0f && ay == 0.0f && az == 0.0f) {
        mox_log(MOX_LOG_NORMAL, kSource, __LINE__, "Invalid input: acc = %f %f %f", ax, ay, az);
        return -1;
    }
    for (int i = 0; i < 4; ++i) g_imu.q[i] = q[i];
    const float q0 = g_imu.q[0], q1 = g_imu.q[1], q2 = g_imu.q[2], q3 = g_imu.q[3];
    const Vec a = normalised(Vec{ax, ay, az});
    const Vec v{0.5f - q2 * q2 - q3 * q3, q1 * q2 - q0 * q3, q1 * q3 + q0 * q2};
    Vec e = cross(a, v);
    float k = kFinalGain;
    if (!g_imu.initDone) {
        k = stepGain(g_imu, rate);
        if (dot(a, v) < 0.0f) dominantComponent(e);
    }
    integrate(g_imu, q, Vec{gx + k * e.x, gy + k * e.y, gz + k * e.z}, dt);
    return !g_imu.initDone && k > kUsableGain ? -1 : 0;
}

void AHRSupdate(float* q, float gx, float gy, float gz, float ax, float ay, float az, float mx, float my, float mz,
                float dt, float rate) {
    for (int i = 0; i < 4; ++i) g_marg.q[i] = q[i];
    const float q0 = g_marg.q[0], q1 = g_marg.q[1], q2 = g_marg.q[2], q3 = g_marg.q[3];
    const Vec m = normalised(Vec{mx, my, mz});
    const Vec a = normalised(Vec{ax, ay, az});
    const Vec gravity{q1 * q3 - q0 * q2, q0 * q1 + q2 * q3, q0 * q0 - 0.5f + q3 * q3};
    const Vec west{q1 * q2 + q0 * q3, 0.5f - q1 * q1 - q3 * q3, q2 * q3 - q0 * q1};
    const Vec n = cross(a, m);
    const Vec ea = cross(a, gravity);
    const Vec em = cross(n, west);
    Vec e;
    if (!g_marg.initDone) {
        const float k = stepGain(g_marg, rate);
        e = Vec{ea.x + em.x, ea.y + em.y, ea.z + em.z};
        if (dot(a, gravity) < 0.0f) dominantComponent(e);
        if (dot(n, west) < 0.0f) dominantComponent(e);
        e = scaled(e, k);
    } else {
        e = Vec{kFinalGain * ea.x + g_magWeight * em.x, kFinalGain * ea.y + g_magWeight * em.y,
                kFinalGain * ea.z + g_magWeight * em.z};
    }
    integrate(g_marg, q, Vec{gx + e.x, gy + e.y, gz + e.z}, dt);
}

}  // extern "C"
