#include "VkSequence/Trajectory.h"

#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>

namespace VkSequence {

namespace {

const double kTwoPi = 6.283185307179586;

// A component and its first two time derivatives.
struct Smooth {
    double f = 0.0;
    double df = 0.0;
    double ddf = 0.0;
};

// Quintic ramp 10x^3 - 15x^4 + 6x^5 over [0, T]: zero value, slope and curvature at 0.
Smooth ramp(double s, double T) {
    Smooth e;
    if (s >= T) {
        e.f = 1.0;
        return e;
    }
    const double x = s / T;
    e.f = x * x * x * (10.0 + x * (-15.0 + 6.0 * x));
    e.df = 30.0 * x * x * (1.0 - x) * (1.0 - x) / T;
    e.ddf = 60.0 * x * (1.0 - x) * (1.0 - 2.0 * x) / (T * T);
    return e;
}

// A * e(s) * (sin(w s + psi) - sin psi) with its derivatives.
Smooth component(double s, const Smooth& e, double amplitude, double frequency, double phase) {
    const double w = kTwoPi * frequency;
    const double g = std::sin(w * s + phase) - std::sin(phase);
    const double dg = w * std::cos(w * s + phase);
    const double ddg = -w * w * std::sin(w * s + phase);
    Smooth c;
    c.f = amplitude * e.f * g;
    c.df = amplitude * (e.df * g + e.f * dg);
    c.ddf = amplitude * (e.ddf * g + 2.0 * e.df * dg + e.f * ddg);
    return c;
}

// One component of the loop: e(s) * (out * (1 - cos(w s)) / 2 + swing * sin(2 w s)).
Smooth loopComponent(double s, const Smooth& e, double out, double swing, double w) {
    const double g = out * 0.5 * (1.0 - std::cos(w * s)) + swing * std::sin(2.0 * w * s);
    const double dg = out * 0.5 * w * std::sin(w * s) + swing * 2.0 * w * std::cos(2.0 * w * s);
    const double ddg = out * 0.5 * w * w * std::cos(w * s) - swing * 4.0 * w * w * std::sin(2.0 * w * s);
    Smooth c;
    c.f = e.f * g;
    c.df = e.df * g + e.f * dg;
    c.ddf = e.ddf * g + 2.0 * e.df * dg + e.f * ddg;
    return c;
}

}  // namespace

Mat3 skew(const Vec3& v) {
    return Mat3(0.0, -v.getItem(2), v.getItem(1), v.getItem(2), 0.0, -v.getItem(0), -v.getItem(1), v.getItem(0), 0.0);
}

Mat3 rightJacobian(const Vec3& phi) {
    const double theta2 = AR::Math::dot(phi, phi);
    const Mat3 K = skew(phi);
    const Mat3 I(AR::Math::IdentityMatrix(3));
    if (theta2 < 1e-12) return I - K * 0.5 + (K * K) * (1.0 / 6.0);
    const double theta = std::sqrt(theta2);
    return I - K * ((1.0 - std::cos(theta)) / theta2) + (K * K) * ((theta - std::sin(theta)) / (theta2 * theta));
}

Trajectory::Trajectory(const MotionSettings& settings, const Mat3& R0, const Vec3& p0)
    : settings_(settings), R0_(R0), p0_(p0) {}

BodyState Trajectory::at(double t) const {
    const double s = t - settings_.restSeconds;
    Vec3 d(0.0, 0.0, 0.0), v(0.0, 0.0, 0.0), a(0.0, 0.0, 0.0);
    Vec3 phi(0.0, 0.0, 0.0), dphi(0.0, 0.0, 0.0);
    if (s > 0.0) {
        const Smooth e = ramp(s, settings_.rampSeconds);
        const double w = settings_.motionSeconds > 0.0 ? kTwoPi / settings_.motionSeconds : 0.0;
        for (size_t i = 0; i < 3; ++i) {
            if (settings_.loop) {
                const Smooth p = loopComponent(s, e, settings_.loopPositionOut.getItem(i),
                                               settings_.loopPositionSwing.getItem(i), w);
                const Smooth r =
                    loopComponent(s, e, settings_.loopAngleOut.getItem(i), settings_.loopAngleSwing.getItem(i), w);
                d.getItem(i) = p.f;
                v.getItem(i) = p.df;
                a.getItem(i) = p.ddf;
                phi.getItem(i) = r.f;
                dphi.getItem(i) = r.df;
                continue;
            }
            const Smooth p = component(s, e, settings_.positionAmplitude.getItem(i),
                                       settings_.positionFrequency.getItem(i), settings_.positionPhase.getItem(i));
            d.getItem(i) = p.f;
            v.getItem(i) = p.df;
            a.getItem(i) = p.ddf;
            const Smooth r = component(s, e, settings_.angleAmplitude.getItem(i), settings_.angleFrequency.getItem(i),
                                       settings_.anglePhase.getItem(i));
            phi.getItem(i) = r.f;
            dphi.getItem(i) = r.df;
        }
    }
    BodyState state;
    state.R_WB = R0_ * Mat3(AR::Math::SO3<double>::exp(phi));
    state.p_WB = p0_ + d;
    state.v_W = v;
    state.a_W = a;
    state.omega_B = rightJacobian(phi) * dphi;
    return state;
}

}  // namespace VkSequence
