/*
 * Gives the body's pose, velocity, acceleration and angular rate in closed form at any time, so
 * that simulated IMU readings match the motion without numeric differentiation. A query to at()
 * first goes through motionClock, which bends time around an optional pause, then to headAt, which
 * chooses between the free motion, the loop and the circuit. The result is rescaled for the
 * clock's rate and finally turned into the IMU's axes. A quintic ramp starts each motion, and the
 * pause reuses it to slow the clock down and speed it up, so velocity and acceleration have no
 * jumps there.
 */
#include "VkSequence/Trajectory.h"

#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"

#include <algorithm>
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
    // Needs s >= 0, which the callers ensure. The test against T comes first, so a ramp of zero
    // length counts as finished and is never divided by. Halfway, the value is 0.5, the slope
    // 1.875 / T and the curvature 0.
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
    // Subtracting sin(phase) makes this zero at s = 0 for any phase, so the motion starts from the
    // rest pose.
    const double g = std::sin(w * s + phase) - std::sin(phase);
    const double dg = w * std::cos(w * s + phase);
    const double ddg = -w * w * std::sin(w * s + phase);
    Smooth c;
    c.f = amplitude * e.f * g;
    c.df = amplitude * (e.df * g + e.f * dg);
    // The product rule applied twice; the middle term carries the factor 2.
    c.ddf = amplitude * (e.ddf * g + 2.0 * e.df * dg + e.f * ddg);
    return c;
}

// One component of the loop: e(s) * (out * (1 - cos(w s)) / 2 + swing * sin(2 w s)).
Smooth loopComponent(double s, const Smooth& e, double out, double swing, double w) {
    // Both terms vanish whenever w s is a multiple of 2 pi, which closes the loop. Half a lap in,
    // the first term is at its full reach, out, and the second is zero again.
    const double g = out * 0.5 * (1.0 - std::cos(w * s)) + swing * std::sin(2.0 * w * s);
    const double dg = out * 0.5 * w * std::sin(w * s) + swing * 2.0 * w * std::cos(2.0 * w * s);
    const double ddg = out * 0.5 * w * w * std::cos(w * s) - swing * 4.0 * w * w * std::sin(2.0 * w * s);
    Smooth c;
    c.f = e.f * g;
    c.df = e.df * g + e.f * dg;
    c.ddf = e.ddf * g + 2.0 * e.df * dg + e.f * ddg;
    return c;
}

// The integral of the ramp over [0, s]: T (2.5 x^4 - 3 x^5 + x^6), then s - T / 2.
double rampIntegral(double s, double T) {
    // Both branches give T / 2 at s = T, so the integral is continuous there.
    if (s >= T) return s - 0.5 * T;
    const double x = s / T;
    return T * x * x * x * x * (2.5 + x * (-3.0 + x));
}

}  // namespace

// The matrix for which skew(v) * u equals the cross product of v and u.
Mat3 skew(const Vec3& v) {
    return Mat3(0.0, -v.getItem(2), v.getItem(1), v.getItem(2), 0.0, -v.getItem(0), -v.getItem(1), v.getItem(0), 0.0);
}

// Turns the rate of change of a rotation vector into the angular rate in body axes: for R =
// Exp(phi), omega = rightJacobian(phi) * dphi.
Mat3 rightJacobian(const Vec3& phi) {
    const double theta2 = AR::Math::dot(phi, phi);
    const Mat3 K = skew(phi);
    const Mat3 I(AR::Math::IdentityMatrix(3));
    // Below an angle of 1e-6 the exact factors approach 0 / 0, so their limits 1/2 and 1/6 are
    // used.
    if (theta2 < 1e-12) return I - K * 0.5 + (K * K) * (1.0 / 6.0);
    const double theta = std::sqrt(theta2);
    return I - K * ((1.0 - std::cos(theta)) / theta2) + (K * K) * ((theta - std::sin(theta)) / (theta2 * theta));
}

Trajectory::Trajectory(const MotionSettings& settings, const Mat3& R0, const Vec3& p0)
    : settings_(settings), R0_(R0), p0_(p0), R_HB_(AR::Math::SO3<double>::exp(settings.imuMount)),
      R_tilt_(AR::Math::SO3<double>::exp(settings.headTilt)) {}

// The motion time lost to a pause. Slowing down and speeding up lose half a ramp each, so together
// they add one ramp to the pause itself.
double Trajectory::pausedSeconds() const {
    return settings_.pauseSeconds > 0.0 ? settings_.pauseSeconds + settings_.pauseRampSeconds : 0.0;
}

// Maps sequence time to motion time and returns the first two derivatives of that mapping. With a
// pause of 2 s starting at 4 s and ramps of 0.5 s, the clock runs freely to 3.5 s, slows to a
// reading of 3.75 s at 4 s, holds it until 6 s, reads 4 s at 6.5 s and from then on lags by 2.5 s.
double Trajectory::motionClock(double t, double& rate, double& rateChange) const {
    rate = 1.0;
    rateChange = 0.0;
    if (!(settings_.pauseSeconds > 0.0)) return t;
    const double r = settings_.pauseRampSeconds;
    const double stop = settings_.pauseStart, go = stop + settings_.pauseSeconds;
    // With r = 0 the two ramp branches cover no time, so the clock stops and starts at once.
    if (t < stop - r) return t;
    if (t < stop) {
        const double u = t - (stop - r);
        const Smooth e = ramp(u, r);
        rate = 1.0 - e.f;
        rateChange = -e.df;
        return stop - r + u - rampIntegral(u, r);
    }
    // Halted at stop - r / 2: each ramp loses half its length.
    const double halted = stop - 0.5 * r;
    if (t < go) {
        rate = 0.0;
        return halted;
    }
    if (t < go + r) {
        const double u = t - go;
        const Smooth e = ramp(u, r);
        rate = e.f;
        rateChange = e.df;
        return halted + rampIntegral(u, r);
    }
    return t - pausedSeconds();
}

// The time at which lap k is complete. With a rest of 1 s, a motion of 41 s, a ramp of 2 s and two
// laps, lap 1 ends at 22 s and lap 2 at 42 s, the end of the motion.
double Trajectory::circuitLapEnd(int k) const {
    const double laps = settings_.loopLaps > 1 ? double(settings_.loopLaps) : 1.0;
    const double rampSeconds = settings_.rampSeconds;
    // E(s) = k / laps of its value at the end, past the ramp.
    const double s = settings_.restSeconds +
                     (settings_.motionSeconds - 0.5 * rampSeconds) * double(k) / laps + 0.5 * rampSeconds;
    if (!(settings_.pauseSeconds > 0.0)) return s;
    // The first sequence time whose motion clock reads s (the clock never runs back).
    double lo = 0.0, hi = duration();
    // Bisection; 100 halvings exhaust the precision of a double. hi moves only to times at which
    // the clock has reached s, so if s falls in the halt the search settles on its beginning.
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        double rate = 0.0, rateChange = 0.0;
        if (motionClock(mid, rate, rateChange) < s)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

// Here s counts from the end of the rest. The path is a circle of radius r that starts along x
// with its centre at y = r, and everything depends on the angle theta, so heading, height and tilt
// keep in step. For s <= 0 the angle and its rates are zero and the body stands at the start.
BodyState Trajectory::circuitAt(double s) const {
    const double laps = settings_.loopLaps > 1 ? double(settings_.loopLaps) : 1.0;
    const double T = settings_.motionSeconds;
    const double rampSeconds = settings_.rampSeconds;
    // Chosen so that theta reaches 2 pi * laps at the end of the motion, allowing for the half
    // ramp lost at the start. A motion too short for that gets w = 0 and stays put.
    const double w = T > 0.5 * rampSeconds ? kTwoPi * laps / (T - 0.5 * rampSeconds) : 0.0;
    const Smooth e = s > 0.0 ? ramp(s, rampSeconds) : Smooth();
    const double theta = s > 0.0 ? w * rampIntegral(s, rampSeconds) : 0.0;
    const double dtheta = w * e.f;
    const double ddtheta = w * e.df;
    const double r = settings_.circuitRadius;
    const double c = std::cos(theta), sn = std::sin(theta);
    const double c2 = std::cos(2.0 * theta), s2 = std::sin(2.0 * theta);
    // f(theta) with df/dtheta and d2f/dtheta2 for each component, then the chain rule.
    Vec3 f(r * sn, r * (1.0 - c), settings_.circuitHeightSwing * s2);
    Vec3 df(r * c, r * sn, 2.0 * settings_.circuitHeightSwing * c2);
    Vec3 ddf(-r * sn, r * c, -4.0 * settings_.circuitHeightSwing * s2);
    if (settings_.circuitStepBob > 0.0) {
        const double lapSeconds = (T - 0.5 * rampSeconds) / laps;
        // A whole number of steps per lap brings the bob back to its starting value at each lap's
        // end. At 1.9 steps per second, a lap of 20.3 s gives 38.57, rounded to 39.
        const double n = std::max(1.0, std::round(settings_.stepRateHz * lapSeconds));
        const double b = settings_.circuitStepBob;
        f.getItem(2) += b * std::sin(n * theta);
        df.getItem(2) += b * n * std::cos(n * theta);
        ddf.getItem(2) -= b * n * n * std::sin(n * theta);
    }
    const Vec3 psi = settings_.circuitAngleSwing * s2;
    const Vec3 dpsi = settings_.circuitAngleSwing * (2.0 * c2 * dtheta);
    const Mat3 heading(c, -sn, 0.0, sn, c, 0.0, 0.0, 0.0, 1.0);
    const Mat3 tilt(AR::Math::SO3<double>::exp(psi));
    BodyState state;
    // R = R0 Rz(theta) Exp(psi): the heading's rate seen in the body, plus the tilt's own.
    state.R_WB = R0_ * heading * tilt;
    state.p_WB = p0_ + R0_ * f;
    state.v_W = R0_ * (df * dtheta);
    state.a_W = R0_ * (ddf * (dtheta * dtheta) + df * ddtheta);
    state.omega_B = Mat3(tilt.T()) * Vec3(0.0, 0.0, dtheta) + rightJacobian(psi) * dpsi;
    return state;
}

BodyState Trajectory::at(double t) const {
    double rate = 1.0, rateChange = 0.0;
    BodyState state = headAt(motionClock(t, rate, rateChange));
    if (rate != 1.0 || rateChange != 0.0) {
        // d/dt of x(c(t)): x' c', and x'' c'^2 + x' c''.
        state.a_W = state.a_W * (rate * rate) + state.v_W * rateChange;
        // The velocity is scaled only now because the acceleration above needs it unscaled.
        state.v_W = state.v_W * rate;
        state.omega_B = state.omega_B * rate;
    }
    // A constant turn on the right: the tilted head's rate is the head's, in its turned axes.
    const Mat3 R_tiltB = R_tilt_ * R_HB_;
    // Only the axes turn: position, velocity and acceleration stay those of the head, so the
    // mounting adds no lever arm.
    state.R_WB = state.R_WB * R_tiltB;
    state.omega_B = Mat3(R_tiltB.T()) * state.omega_B;
    return state;
}

BodyState Trajectory::headAt(double t) const {
    const double s = t - settings_.restSeconds;
    if (settings_.circuit) return circuitAt(s);
    Vec3 d(0.0, 0.0, 0.0), v(0.0, 0.0, 0.0), a(0.0, 0.0, 0.0);
    Vec3 phi(0.0, 0.0, 0.0), dphi(0.0, 0.0, 0.0);
    if (s > 0.0) {
        const Smooth e = ramp(s, settings_.rampSeconds);
        const double laps = settings_.loop && settings_.loopLaps > 1 ? double(settings_.loopLaps) : 1.0;
        // A whole number of laps fits the motion, so the loop is back at its start when s reaches
        // motionSeconds.
        const double w = settings_.motionSeconds > 0.0 ? kTwoPi * laps / settings_.motionSeconds : 0.0;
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
    // The offset d is added in world axes, unlike in circuitAt, where R0_ turns the path too.
    state.p_WB = p0_ + d;
    state.v_W = v;
    state.a_W = a;
    state.omega_B = rightJacobian(phi) * dphi;
    return state;
}

}  // namespace VkSequence
