// Quaternion arithmetic of the tests' own (w, x, y, z, double precision), to check
// the driver's orientations against an independent truth.
#ifndef MOX_TEST_ROTATIONS_H
#define MOX_TEST_ROTATIONS_H

#include <cmath>

namespace moxtest {

struct Quat {
    double w, x, y, z;
};

inline Quat mul(const Quat& a, const Quat& b) {
    return Quat{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

inline Quat conj(const Quat& q) { return Quat{q.w, -q.x, -q.y, -q.z}; }

// The rotation by the vector's length about its direction.
inline Quat fromRotationVector(double x, double y, double z) {
    const double angle = std::sqrt(x * x + y * y + z * z);
    if (angle == 0.0) return Quat{1, 0, 0, 0};
    const double s = std::sin(angle / 2) / angle;
    return Quat{std::cos(angle / 2), x * s, y * s, z * s};
}

// The angle in degrees between two orientations (sign of the quaternion ignored).
inline double angleBetweenDegrees(const Quat& a, const Quat& b) {
    const Quat d = mul(a, conj(b));
    const double n = std::sqrt(d.w * d.w + d.x * d.x + d.y * d.y + d.z * d.z);
    const double c = std::fabs(d.w) / n;
    return 2.0 * std::acos(c > 1.0 ? 1.0 : c) * 180.0 / M_PI;
}

// v' = R(q)^T v: a world vector seen in the body frame of q.
inline void toBody(const Quat& q, const double v[3], double out[3]) {
    const Quat p{0, v[0], v[1], v[2]};
    const Quat r = mul(mul(conj(q), p), q);
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.z;
}

// x, y, z, w as the rings store it.
inline Quat fromXyzw(const float* q) { return Quat{q[3], q[0], q[1], q[2]}; }

}  // namespace moxtest

#endif
