/*
 * Feeds made-up gyroscope and accelerometer samples to a SLAM::IMUPreintegrator and checks the
 * state, queues, covariance and logged asserts that result. The numerical tests compare it with a
 * second integrator written here in plain doubles: step() advances rotation, velocity and position
 * by one sample, and propagate() differentiates step() numerically to carry a 9x9 covariance
 * along. paramsOf() and setParams() hand the same calibration constants to the model and to the
 * class, so both sides see one set of inputs. The remaining tests cover life cycle: invalidation,
 * late or missing samples, succession, cloning and finalisation. Those that expect log output
 * create their LogCapture before the call that should write it.
 */
#include "SLAM/map/IMUPreintegrator.h"

#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"

#include "AR/Common/SensorMeasurement.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using SLAM::IMUPreintegrator;
using SLAM::SensorMeasurementVector;
typedef IMUPreintegrator::V3 V3;
typedef IMUPreintegrator::M3x3 M3x3;
// Rows and columns run rotation 0-2, velocity 3-5, position 6-8. errorOf() and perturbState() use
// the same order, so covariance element (3, 3) is the variance of the x velocity.
typedef IMUPreintegrator::M9x9 M9x9;

namespace {

// The 64-bit type matters: 2500 * kMs is 2.5e9, which does not fit a 32-bit int.
const int64_t kMs = 1000000;  // nanoseconds

// Gyroscope and accelerometer samples with equal time stamps, `count` pairs
// from `first` every `step` nanoseconds.
SensorMeasurementVector pairs(int64_t first, int64_t step, int count, const V3& gyro, const V3& accel) {
    SensorMeasurementVector out;
    for (int k = 0; k < count; ++k) {
        // Time stamps start at `first` itself, so a caller wanting the first sample 5 ms after the
        // start passes start + 5 * kMs.
        out.push_back(VkTest::imuSample(first + k * step, AR::Common::SENSOR_GYRO, gyro));
        out.push_back(VkTest::imuSample(first + k * step, AR::Common::SENSOR_ACCELEROMETER, accel));
    }
    return out;
}

// The two vectors are the accelerometer and then the gyroscope noise densities, repeated as Na and
// Ng in the covariance test; change them together. The last three numbers are the filter constants
// the constructor asserts on, so other values would add asserts to captured logs.
IMUPreintegrator::Ptr makePreintegrator(int64_t start) {
    return IMUPreintegrator::Ptr(
        new IMUPreintegrator(start, V3(0.02f, 0.03f, 0.04f), V3(0.002f, 0.003f, 0.001f), 0.1f, 0.1f, 0.5f));
}

// ---- an independent double-precision model of the same discrete scheme ----

struct Mat3 {
    double m[3][3];
};
struct Vec3 {
    double v[3];
};

Mat3 identity3() {
    Mat3 I = {};
    for (int i = 0; i < 3; ++i) I.m[i][i] = 1.0;
    return I;
}
Mat3 toMat(const M3x3& M) {
    Mat3 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out.m[r][c] = M.getItem(r, c);
    }
    return out;
}
// Widening a float to double is exact, so the model receives 0.3f as stored and not the decimal
// 0.3. Without that, input rounding would show up as a difference between the two integrators.
Vec3 toVec(const V3& v) { return Vec3{{v.getItem(0), v.getItem(1), v.getItem(2)}}; }
Mat3 mul(const Mat3& a, const Mat3& b) {
    // Zeroed because the loops accumulate with +=; toMat() and transpose() assign each element
    // once and can leave theirs uninitialised.
    Mat3 out = {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) out.m[r][c] += a.m[r][k] * b.m[k][c];
        }
    }
    return out;
}
Vec3 mul(const Mat3& a, const Vec3& x) {
    Vec3 out = {};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) out.v[r] += a.m[r][k] * x.v[k];
    }
    return out;
}
Mat3 transpose(const Mat3& a) {
    Mat3 out;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out.m[r][c] = a.m[c][r];
    }
    return out;
}
// Rodrigues' formula with the closed-form coefficients.
Mat3 expSO3(const Vec3& w) {
    // The rotation angle is the length of w, so w needs no normalising: K holds the unscaled
    // vector and the coefficients below divide by the angle.
    const double t = std::sqrt(w.v[0] * w.v[0] + w.v[1] * w.v[1] + w.v[2] * w.v[2]);
    Mat3 K = {};
    K.m[0][1] = -w.v[2];
    K.m[0][2] = w.v[1];
    K.m[1][0] = w.v[2];
    K.m[1][2] = -w.v[0];
    K.m[2][0] = -w.v[1];
    K.m[2][1] = w.v[0];
    const Mat3 K2 = mul(K, K);
    // At a zero angle both quotients would be 0/0, so their limits 1 and 1/2 stand in. For tiny
    // angles such as the 1e-6 perturbations, 1 - cos(t) loses digits, but B is multiplied by K2 of
    // about 1e-12, so the loss does not reach the result.
    const double A = t > 0 ? std::sin(t) / t : 1.0;
    const double B = t > 0 ? (1 - std::cos(t)) / (t * t) : 0.5;
    Mat3 R = identity3();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) R.m[r][c] += A * K.m[r][c] + B * K2.m[r][c];
    }
    return R;
}

// Calibration that stays fixed over a run. The two gyroscope matrices are multiplied once here
// since step() needs just their product.
struct Params {
    Mat3 Gw;  // outer * inner
    Mat3 A;
    Vec3 gyroBias, accelBias, gravity;
};

// Tests start it as {identity3(), {}, {}}: no rotation, at rest, at the origin. The member order
// R, v, p matters to that initialiser.
struct State {
    Mat3 R;
    Vec3 v, p;
};

// One explicit Euler step: each new value is computed from the old state `s`, so the order of the
// updates does not matter. Position moves by the old velocity with no acceleration term, hence
// starting from rest the first step leaves p at zero and acceleration reaches it one step later.
// Bias is subtracted before the matrices are applied.
State step(const State& s, const Params& P, const Vec3& a, const Vec3& w, double dt) {
    State n = s;
    Vec3 ac, wc;
    for (int i = 0; i < 3; ++i) {
        ac.v[i] = a.v[i] - P.accelBias.v[i];
        wc.v[i] = w.v[i] - P.gyroBias.v[i];
    }
    // The corrected acceleration is turned into the start frame with the rotation before this
    // step, and gravity is added there. With the identity rotation and matrix, a z reading of 9.81
    // plus the z bias would leave the velocity unchanged.
    const Vec3 f = mul(mul(s.R, P.A), ac);
    const Vec3 phi = mul(P.Gw, wc);
    for (int i = 0; i < 3; ++i) {
        n.p.v[i] = s.p.v[i] + s.v.v[i] * dt;
        n.v.v[i] = s.v.v[i] + (f.v[i] + P.gravity.v[i]) * dt;
    }
    // The increment goes on the right because the angular rate is measured in the body frame.
    n.R = mul(s.R, expSO3(Vec3{{phi.v[0] * dt, phi.v[1] * dt, phi.v[2] * dt}}));
    return n;
}

// The error (rotation, velocity, position) of `perturbed` relative to `nominal`,
// the rotation error taken on the right.
void errorOf(const State& nominal, const State& perturbed, double out[9]) {
    // The relative rotation is close to the identity, and half its antisymmetric part equals
    // sin(t)/t times the rotation vector. For angles near 1e-6 that is the vector itself, which
    // avoids a matrix logarithm.
    const Mat3 M = mul(transpose(nominal.R), perturbed.R);
    out[0] = 0.5 * (M.m[2][1] - M.m[1][2]);
    out[1] = 0.5 * (M.m[0][2] - M.m[2][0]);
    out[2] = 0.5 * (M.m[1][0] - M.m[0][1]);
    for (int i = 0; i < 3; ++i) {
        out[3 + i] = perturbed.v.v[i] - nominal.v.v[i];
        out[6 + i] = perturbed.p.v[i] - nominal.p.v[i];
    }
}

State perturbState(const State& s, int index, double eps) {
    State p = s;
    if (index < 3) {
        Vec3 d = {};
        d.v[index] = eps;
        // Multiplied on the right to match errorOf(): perturbing index 0 by eps must read back as
        // an error of eps in out[0], otherwise F would mix two conventions.
        p.R = mul(s.R, expSO3(d));
    } else if (index < 6) {
        p.v.v[index - 3] += eps;
    } else {
        p.p.v[index - 6] += eps;
    }
    return p;
}

typedef std::vector<std::vector<double> > Dense;

// One covariance step found by finite differences: F and the noise Jacobians
// are measured on the step function, the noise densities enter as
// density / dt per sample.
void propagate(Dense& C, const State& s, const Params& P, const Vec3& a, const Vec3& w, double dt, const Vec3& Na,
               const Vec3& Ng) {
    // Small enough that the central difference's error, of order eps squared, vanishes, and large
    // enough that double rounding of about 1e-16 divided by eps stays near 1e-10.
    const double eps = 1e-6;
    const State nominal = step(s, P, a, w, dt);
    double F[9][9], Gg[9][3], Ga[9][3];
    for (int j = 0; j < 9; ++j) {
        double plus[9], minus[9];
        // Both disturbed runs are measured against the same undisturbed result, so column j of F
        // is how the error after the step responds to error component j before it.
        errorOf(nominal, step(perturbState(s, j, eps), P, a, w, dt), plus);
        errorOf(nominal, step(perturbState(s, j, -eps), P, a, w, dt), minus);
        for (int i = 0; i < 9; ++i) F[i][j] = (plus[i] - minus[i]) / (2 * eps);
    }
    for (int j = 0; j < 3; ++j) {
        double plus[9], minus[9];
        // Separate copies keep the inputs apart: the gyroscope columns are taken with the nominal
        // acceleration and the accelerometer columns with the nominal rate.
        Vec3 wp = w, wm = w, ap = a, am = a;
        wp.v[j] += eps;
        wm.v[j] -= eps;
        errorOf(nominal, step(s, P, a, wp, dt), plus);
        errorOf(nominal, step(s, P, a, wm, dt), minus);
        for (int i = 0; i < 9; ++i) Gg[i][j] = (plus[i] - minus[i]) / (2 * eps);
        ap.v[j] += eps;
        am.v[j] -= eps;
        errorOf(nominal, step(s, P, ap, w, dt), plus);
        errorOf(nominal, step(s, P, am, w, dt), minus);
        for (int i = 0; i < 9; ++i) Ga[i][j] = (plus[i] - minus[i]) / (2 * eps);
    }
    // Built apart from C, since each element of the result reads the whole old matrix; writing in
    // place would mix old and new values.
    Dense out(9, std::vector<double>(9, 0.0));
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 9; ++c) {
            double sum = 0;
            for (int k = 0; k < 9; ++k) {
                // Element (r, c) of F * C * F transposed.
                for (int l = 0; l < 9; ++l) sum += F[r][k] * C[k][l] * F[c][l];
            }
            for (int k = 0; k < 3; ++k) {
                // The Jacobians already contain a factor dt, so dividing the density by dt leaves
                // growth linear in time. With dt = 0.03, identity matrices and an accelerometer
                // density of 0.02, the velocity variance gains 0.03 * 0.03 * 0.02 / 0.03 = 0.0006.
                sum += Gg[r][k] * (Ng.v[k] / dt) * Gg[c][k];
                sum += Ga[r][k] * (Na.v[k] / dt) * Ga[c][k];
            }
            out[r][c] = sum;
        }
    }
    C = out;
}

// The outer and inner matrices do not commute, so applying them in the wrong order changes the
// integrated rotation and shows up in the comparison with the model.
const M3x3 kGyroOuter(1.0f, 0.01f, 0.0f, 0.0f, 1.0f, 0.02f, 0.0f, 0.0f, 0.99f);
const M3x3 kGyroInner(1.01f, 0.0f, 0.0f, 0.0f, 0.98f, 0.0f, 0.01f, 0.0f, 1.0f);
const M3x3 kAccelMatrix(1.02f, 0.01f, 0.0f, 0.0f, 0.99f, 0.01f, 0.0f, 0.0f, 1.01f);
const V3 kGyroBias(0.01f, -0.02f, 0.005f);
const V3 kAccelBias(0.1f, -0.05f, 0.2f);
const V3 kGravity(0.0f, 0.0f, -9.81f);

Params paramsOf(const M3x3& accelMatrix) {
    Params P;
    P.Gw = mul(toMat(kGyroOuter), toMat(kGyroInner));
    P.A = toMat(accelMatrix);
    P.gyroBias = toVec(kGyroBias);
    P.accelBias = toVec(kAccelBias);
    P.gravity = toVec(kGravity);
    return P;
}

// Must stay in step with paramsOf(): a constant changed in one place alone makes the class and the
// model integrate different motions.
void setParams(IMUPreintegrator& p, const M3x3& accelMatrix) {
    p.setIntegrationParams(kGyroBias, kAccelBias, kGyroOuter, kGravity, 0.0, accelMatrix, kGyroInner);
}

// Length of the difference over the length of the expected vector, so `expected` must not be zero;
// 0/0 gives NaN, which fails an EXPECT_LT.
double relativeError(const V3& actual, const Vec3& expected) {
    double diff = 0, norm = 0;
    for (int i = 0; i < 3; ++i) {
        diff += (actual.getItem(i) - expected.v[i]) * (actual.getItem(i) - expected.v[i]);
        norm += expected.v[i] * expected.v[i];
    }
    return std::sqrt(diff / norm);
}

// A preintegrator fed three 30 ms frames of 5 ms pairs, its covariance
// positive definite.
IMUPreintegrator::Ptr threeFrames(int64_t start) {
    IMUPreintegrator::Ptr p = makePreintegrator(start);
    const V3 w(0.02f, -0.03f, 0.04f), a(0.3f, -0.2f, 9.9f);
    for (int frame = 0; frame < 3; ++frame) {
        setParams(*p, M3x3(AR::Math::IdentityMatrix(3)));
        // Pair numbers run on without overlap: frame 0 sends 1-7 (5 to 35 ms), frame 1 sends 8-13
        // (40 to 65 ms), frame 2 sends 14-19 (70 to 95 ms). The targets are 31, 61 and 91 ms, so
        // each frame ends with one pair past its target, which supplies the last 1 ms and stays
        // queued for the next frame.
        const int first = frame == 0 ? 1 : 1 + 6 * frame + 1;
        const int count = frame == 0 ? 7 : 6;
        p->preintegrate(pairs(start + first * 5 * kMs, 5 * kMs, count, w, a), start + (30 * (frame + 1) + 1) * kMs);
    }
    return p;
}

}  // namespace

// The pairs lie at 2.005 to 2.105 s and the target at 2.102 s. A sample covers the interval that
// ends at its time stamp, so the model takes 20 steps of 5 ms and one of 2 ms with the 21st pair.
TEST(IMUPreintegrator, ConstantMotionMatchesADoublePrecisionIntegration) {
    const int64_t start = 2000 * kMs;
    IMUPreintegrator::Ptr p = makePreintegrator(start);
    setParams(*p, kAccelMatrix);
    const V3 w(0.4f, -0.3f, 0.6f), a(2.5f, -1.5f, 19.6f);
    // 20 pairs before the target and the one after it, which ends the remainder.
    p->preintegrate(pairs(start + 5 * kMs, 5 * kMs, 21, w, a), start + 102 * kMs);

    const Params P = paramsOf(kAccelMatrix);
    State s = {identity3(), {}, {}};
    for (int k = 0; k < 20; ++k) s = step(s, P, toVec(a), toVec(w), 0.005);
    s = step(s, P, toVec(a), toVec(w), 0.002);

    double rotationError = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotationError = std::fmax(rotationError, std::fabs(p->mRotation.getItem(r, c) - s.R.m[r][c]));
        }
    }
    EXPECT_LT(rotationError, 1e-6);
    EXPECT_LT(relativeError(p->mVelocity, s.v), 1e-6);
    EXPECT_LT(relativeError(p->mPosition, s.p), 1e-6);
    // The 2 ms remainder does not count as an integrated sample, and the pair it borrowed remains
    // in both queues, as the two checks below confirm.
    EXPECT_EQ(p->getIntegratedSampleCount(), 20u);
    EXPECT_DOUBLE_EQ(p->mLastSensorTimeStamp, 2.102);
    EXPECT_EQ(p->getNumQueuedGyroMeasurements(), 1u);
    EXPECT_EQ(p->getNumQueuedAccelMeasurements(), 1u);
    // Exact zero, because the covariance is brought up to the target at the end of the call and
    // the timer restarts.
    EXPECT_EQ(p->mTimeSinceCovarianceUpdate, 0.0);
}

// The state advances pair by pair but the covariance once per frame, over the whole time since its
// last update: 31, 30 and 30 ms. The model below has to follow that schedule, since propagating at
// each pair would give different numbers.
TEST(IMUPreintegrator, CovarianceMatchesAFiniteDifferencePropagationOfTheNoise) {
    const int64_t start = 1000 * kMs;
    IMUPreintegrator::Ptr p = threeFrames(start);

    const Params P = paramsOf(M3x3(AR::Math::IdentityMatrix(3)));
    const Vec3 w = {{0.02, -0.03, 0.04}}, a = {{0.3, -0.2, 9.9}};
    const Vec3 Na = {{0.02, 0.03, 0.04}}, Ng = {{0.002, 0.003, 0.001}};
    Dense C(9, std::vector<double>(9, 0.0));
    State s = {identity3(), {}, {}};
    double now = 0.0, lastCovariance = 0.0;
    int nextPair = 1;
    for (int frame = 0; frame < 3; ++frame) {
        const double target = (30.0 * (frame + 1) + 1.0) * 1e-3;
        // Floats of the samples as the preintegrator sees them.
        const Vec3 af = toVec(V3(0.3f, -0.2f, 9.9f)), wf = toVec(V3(0.02f, -0.03f, 0.04f));
        // Targets end in 1 ms while pairs fall on multiples of 5 ms, so rounding cannot tip this
        // comparison. The first step of a later frame is shorter: after the target at 31 ms, the
        // pair at 35 ms covers 4 ms.
        while (nextPair * 0.005 <= target) {
            s = step(s, P, af, wf, nextPair * 0.005 - now);
            now = nextPair * 0.005;
            ++nextPair;
        }
        // Comes before the remainder step: the Jacobians are taken at the state of the last whole
        // pair, for instance at 30 ms, while the interval reaches to the target at 31 ms. Swapping
        // the two calls would linearise around another state.
        propagate(C, s, P, af, wf, static_cast<float>(target - lastCovariance), Na, Ng);
        s = step(s, P, af, wf, target - now);
        now = target;
        lastCovariance = target;
    }
    (void)w;
    (void)a;

    // Block by block, each against its own largest element.
    for (int br = 0; br < 3; ++br) {
        for (int bc = 0; bc < 3; ++bc) {
            // Rotation, velocity and position blocks differ in unit and size, so one tolerance for
            // the whole matrix would let errors in the small blocks pass.
            double scale = 0;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) scale = std::fmax(scale, std::fabs(C[3 * br + r][3 * bc + c]));
            }
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    EXPECT_NEAR(p->getCovariance().getItem(3 * br + r, 3 * bc + c), C[3 * br + r][3 * bc + c],
                                5e-4 * scale)
                        << "block " << br << bc << " element " << r << c;
                }
            }
        }
    }
}

// Element (0, 1) of the rotation is B * phi0 * phi1 - A * phi2, which depends on both
// coefficients. The test computes it with series and with trigonometric coefficients in float and
// asks which one the class reproduced. An angle of exactly 0.01 belongs to the trigonometric side.
TEST(IMUPreintegrator, SeriesBelowOneHundredthOfARadianSineAndCosineFromThere) {
    struct Case {
        float theta;
        bool series;
    };
    const Case cases[] = {{0.005f, true}, {0.01f, false}};
    for (const Case& c : cases) {
        // The direction (1/3, 2/3, 2/3) has length 1, so the angle equals c.theta.
        const float phi[3] = {c.theta / 3.0f, 2.0f * c.theta / 3.0f, 2.0f * c.theta / 3.0f};
        float theta2 = 0.0f;
        for (float x : phi) theta2 = theta2 + x * x;
        const float theta = std::sqrt(theta2);
        // Float rounding could push the recomputed angle just off the threshold and test the wrong
        // branch; the assert rules that out.
        ASSERT_EQ(theta, c.theta);
        const float seriesA = 1.0f + theta2 / -6.0f, seriesB = 0.5f + theta2 / -24.0f;
        const float trigA = std::sin(theta) / theta, trigB = (1.0f - std::cos(theta)) / theta2;
        const float bySeries = seriesB * phi[0] * phi[1] - seriesA * phi[2];
        const float byTrig = trigB * phi[0] * phi[1] - trigA * phi[2];
        ASSERT_NE(bySeries, byTrig);

        IMUPreintegrator::Ptr p = makePreintegrator(0);
        // One second at rate phi makes the rotation vector phi itself.
        p->integrateInertialMeasurement(1.0f, V3(0, 0, 0), V3(phi[0], phi[1], phi[2]));
        const float expected = c.series ? bySeries : byTrig;
        // A third of the gap between the two candidates: a result this close to one is at least
        // two thirds of the gap from the other, so the branch is identified.
        EXPECT_NEAR(p->mRotation.getItem(0, 1), expected, std::fabs(bySeries - byTrig) / 3.0f) << c.theta;
    }
}

// The valid pairs are at 10 and 15 ms and the target at 12 ms. One pair is integrated and the
// other lends the last 2 ms, so a stray type-2 sample in either queue would raise its count to 2.
TEST(IMUPreintegrator, AnUnknownSampleTypeIsLoggedAndNotQueued) {
    VkTest::LogCapture capture;
    IMUPreintegrator::Ptr p = makePreintegrator(0);
    SensorMeasurementVector samples = pairs(10 * kMs, 5 * kMs, 2, V3(0, 0, 0), V3(0, 0, 1));
    samples.push_back(VkTest::imuSample(12 * kMs, 2, V3(1, 1, 1)));
    p->preintegrate(samples, 12 * kMs);
    EXPECT_EQ(capture.countEnding("ERROR: Unknown imu type 2"), 1);
    // The pair at 15 ms stays queued; the type-2 sample never was.
    EXPECT_EQ(p->getNumQueuedGyroMeasurements(), 1u);
    EXPECT_EQ(p->getNumQueuedAccelMeasurements(), 1u);
    EXPECT_EQ(p->getIntegratedSampleCount(), 1u);
}

// The limit is 1 s and integration starts at 1.0 s, so the sample at 2.5 s lies too far out
// although the target at 1.012 s does not. The whole call then integrates nothing, not even the
// pairs before the target.
TEST(IMUPreintegrator, ASampleBeyondTheSpanInvalidatesAndLaterCallsDoNothing) {
    IMUPreintegrator::Ptr p = makePreintegrator(1000 * kMs);
    p->mMaxIntegrationSpan = 1.0;
    SensorMeasurementVector samples = pairs(1005 * kMs, 5 * kMs, 3, V3(0.1f, 0, 0), V3(0, 0, 1));
    samples.push_back(VkTest::imuSample(2500 * kMs, AR::Common::SENSOR_GYRO, V3(0, 0, 0)));
    p->preintegrate(samples, 1012 * kMs);
    EXPECT_FALSE(p->isValid());
    EXPECT_EQ(p->getIntegratedSampleCount(), 0u);
    EXPECT_EQ(p->mLastSensorTimeStamp, -1.0);
    const uint32_t queued = p->getNumQueuedGyroMeasurements();
    // Three samples from the pairs plus the distant one: samples are queued before the span makes
    // the object invalid. The second call must leave this number alone.
    EXPECT_EQ(queued, 4u);
    p->preintegrate(pairs(1020 * kMs, 5 * kMs, 2, V3(0, 0, 0), V3(0, 0, 1)), 1030 * kMs);
    EXPECT_EQ(p->getNumQueuedGyroMeasurements(), queued);
}

// A time of -1 marks an unset clock. The state has two integrated samples first, so the zeros and
// the identity seen afterwards come from the reset and not from construction.
TEST(IMUPreintegrator, InvalidatingResetsWithTheUninitialisedTime) {
    IMUPreintegrator::Ptr p = makePreintegrator(1000 * kMs);
    p->preintegrate(pairs(1005 * kMs, 5 * kMs, 3, V3(0.1f, 0, 0), V3(0, 0, 1)), 1012 * kMs);
    ASSERT_EQ(p->getIntegratedSampleCount(), 2u);
    p->setValid(false);
    EXPECT_EQ(p->mLastSensorTimeStamp, -1.0);
    EXPECT_EQ(p->mFirstSensorTimeStamp, -1.0);
    EXPECT_EQ(p->getIntegratedSampleCount(), 0u);
    EXPECT_EQ(p->mRotation.getItem(0, 0), 1.0f);
    EXPECT_EQ(p->mVelocity.getItem(2), 0.0f);
    const uint32_t queued = p->getNumQueuedGyroMeasurements();
    p->preintegrate(pairs(1020 * kMs, 5 * kMs, 2, V3(0, 0, 0), V3(0, 0, 1)), 1030 * kMs);
    EXPECT_EQ(p->getNumQueuedGyroMeasurements(), queued);
}

TEST(IMUPreintegrator, TargetsBeforeTheFirstPairAndBeforeTheLastIntegratedTime) {
    // Last integrated time 1.010 s after a first call.
    IMUPreintegrator::Ptr p = makePreintegrator(1000 * kMs);
    // The target coincides with the second pair, so both pairs are consumed whole and no remainder
    // is left.
    p->preintegrate(pairs(1005 * kMs, 5 * kMs, 2, V3(0.1f, 0, 0), V3(0, 0, 1)), 1010 * kMs);
    ASSERT_DOUBLE_EQ(p->mLastSensorTimeStamp, 1.010);
    ASSERT_EQ(p->getIntegratedSampleCount(), 2u);

    // A target at 1.012 s before the next pair (1.020 s): only the remainder,
    // with that pair, which stays queued.
    const V3 velocity = p->mVelocity;
    p->preintegrate(pairs(1020 * kMs, 5 * kMs, 2, V3(0.1f, 0, 0), V3(0, 0, 2)), 1012 * kMs);
    EXPECT_DOUBLE_EQ(p->mLastSensorTimeStamp, 1.012);
    EXPECT_EQ(p->getIntegratedSampleCount(), 2u);
    EXPECT_EQ(p->getNumQueuedAccelMeasurements(), 2u);
    // The pair at 1.020 s supplies the missing 2 ms: 2.0 * 0.002 = 0.004 is added to the z
    // velocity. No gravity enters, as setParams() was not called.
    EXPECT_NEAR(p->mVelocity.getItem(2), velocity.getItem(2) + 2.0f * 0.002f, 1e-6f);
    EXPECT_GT(p->getCovariance().getItem(3, 3), 0.0f);

    // A target before the last integrated time changes nothing integrated.
    const M9x9 covariance = p->getCovariance();
    const V3 position = p->mPosition;
    // An empty batch is allowed; with the target 1 ms before the time already reached, integration
    // must not run backwards.
    p->preintegrate(SensorMeasurementVector(), 1011 * kMs);
    EXPECT_DOUBLE_EQ(p->mLastSensorTimeStamp, 1.012);
    EXPECT_EQ(p->getIntegratedSampleCount(), 2u);
    EXPECT_EQ(p->mPosition.getItem(2), position.getItem(2));
    EXPECT_EQ(p->getCovariance().getItem(3, 3), covariance.getItem(3, 3));
    EXPECT_EQ(p->getNumQueuedAccelMeasurements(), 2u);
}

// Gyroscope samples reach 1.020 s but accelerometer samples stop at 1.010 s. Two pairs are
// integrated, then the clock jumps to the target without motion or a covariance update. The time
// owed to the covariance is therefore the 10 ms really integrated, not 20 ms.
TEST(IMUPreintegrator, WhenTheAccelerometerQueueRunsOutTheTimeStillMovesOn) {
    IMUPreintegrator::Ptr p = makePreintegrator(1000 * kMs);
    SensorMeasurementVector samples;
    for (int k = 1; k <= 4; ++k)
        samples.push_back(VkTest::imuSample((1000 + 5 * k) * kMs, AR::Common::SENSOR_GYRO, V3(0, 0, 0)));
    for (int k = 1; k <= 2; ++k) {
        samples.push_back(VkTest::imuSample((1000 + 5 * k) * kMs, AR::Common::SENSOR_ACCELEROMETER, V3(0, 0, 1)));
    }
    p->preintegrate(samples, 1020 * kMs);
    EXPECT_EQ(p->getIntegratedSampleCount(), 2u);
    EXPECT_DOUBLE_EQ(p->mLastSensorTimeStamp, 1.020);
    EXPECT_EQ(p->getCovariance().getItem(3, 3), 0.0f);
    EXPECT_NEAR(p->mTimeSinceCovarianceUpdate, 0.010, 1e-12);
}

TEST(IMUPreintegrator, TheSuccessorContinuesWithTheUnconsumedSamples) {
    IMUPreintegrator::Ptr previous = makePreintegrator(1000 * kMs);
    previous->mMaxIntegrationSpan = 3.0;
    previous->preintegrate(pairs(1005 * kMs, 5 * kMs, 4, V3(0.1f, 0, 0), V3(0, 0, 1)), 1012 * kMs);
    // Set by hand to a pose unlike the integrated one, so the checks show which source the
    // successor reads: rotation and position come from mCurrentBodyPose, velocity from mVelocity.
    previous->mCurrentBodyPose =
        IMUPreintegrator::SE3Pose(AR::Math::SO3<float>::exp(V3(0.0f, 0.0f, 0.5f)), V3(1.0f, 2.0f, 3.0f));
    const V3 velocity = previous->mVelocity;

    IMUPreintegrator successor(*previous);
    EXPECT_DOUBLE_EQ(successor.mLastSensorTimeStamp, 1.012);
    EXPECT_DOUBLE_EQ(successor.mFirstSensorTimeStamp, 1.012);
    // Of the pairs at 1.005 to 1.020 s the first two were consumed before the target at 1.012 s;
    // those at 1.015 and 1.020 s pass on.
    EXPECT_EQ(successor.getNumQueuedGyroMeasurements(), 2u);
    EXPECT_EQ(successor.getNumQueuedAccelMeasurements(), 2u);
    EXPECT_EQ(successor.mMaxIntegrationSpan, 3.0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(successor.mVelocity.getItem(i), velocity.getItem(i));
        EXPECT_EQ(successor.mStartVelocity.getItem(i), velocity.getItem(i));
        EXPECT_EQ(successor.mPosition.getItem(i), previous->mCurrentBodyPose.translation().getItem(i));
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(successor.mRotation.getItem(i, j), previous->mCurrentBodyPose.rotation().getItem(i, j));
            EXPECT_EQ(successor.mStartPose.rotation().getItem(i, j),
                      previous->mCurrentBodyPose.rotation().getItem(i, j));
        }
    }
    EXPECT_EQ(successor.getIntegratedSampleCount(), 0u);
    // Unlike clone(), which keeps the id, a successor starts without a keyframe.
    EXPECT_FALSE(successor.mKeyframeId.isUniqueIdValid());
    EXPECT_TRUE(successor.isValid());
}

// A clone integrates on as the original would, and the original stays as it was.
TEST(IMUPreintegrator, AClonesFurtherSamplesLeaveTheOriginalAsItWas) {
    const int64_t start = 1000 * kMs;
    IMUPreintegrator::Ptr original = threeFrames(start);
    original->mKeyframeId = SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(9));
    IMUPreintegrator::Ptr clone = original->clone();
    // Built from the same inputs as the original, the twin shows what the original would have
    // become. Identical arithmetic allows exact comparison with the clone.
    IMUPreintegrator::Ptr twin = threeFrames(start);
    // Held by value: a reference would follow any change to the original and the later comparison
    // could not fail.
    const M9x9 covariance = original->getCovariance();
    const V3 position = original->mPosition;
    const uint32_t count = original->getIntegratedSampleCount();

    const V3 w(-0.2f, 0.1f, 0.3f), a(1.0f, 0.5f, 9.0f);
    for (IMUPreintegrator* p : {clone.get(), twin.get()}) {
        setParams(*p, M3x3(AR::Math::IdentityMatrix(3)));
        p->preintegrate(pairs(start + 101 * kMs, 5 * kMs, 8, w, a), start + 141 * kMs);
    }
    EXPECT_EQ(9, int(clone->mKeyframeId.uniqueId.get()));
    EXPECT_GT(clone->getIntegratedSampleCount(), count);
    EXPECT_EQ(twin->getIntegratedSampleCount(), clone->getIntegratedSampleCount());
    EXPECT_EQ(twin->mLastSensorTimeStamp, clone->mLastSensorTimeStamp);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(twin->mPosition.getItem(i), clone->mPosition.getItem(i));
        EXPECT_EQ(twin->mVelocity.getItem(i), clone->mVelocity.getItem(i));
        for (size_t j = 0; j < 3; ++j) EXPECT_EQ(twin->mRotation.getItem(i, j), clone->mRotation.getItem(i, j));
    }
    for (size_t i = 0; i < 9; ++i)
        for (size_t j = 0; j < 9; ++j) {
            EXPECT_EQ(twin->getCovariance().getItem(i, j), clone->getCovariance().getItem(i, j));
            EXPECT_EQ(covariance.getItem(i, j), original->getCovariance().getItem(i, j));
        }
    EXPECT_EQ(count, original->getIntegratedSampleCount());
    EXPECT_EQ(position, original->mPosition);
    EXPECT_FALSE(position == clone->mPosition);
    // Finalising the clone must not mark the original as finalised either.
    clone->finalizeIntegration();
    EXPECT_TRUE(clone->isUsable());
    EXPECT_FALSE(original->isFinalized());
}

// The precision has to satisfy C * Pr = identity, and L has to be its lower triangular factor with
// L * L transposed = Pr. Sums are formed in double so that the check adds little rounding to the
// float matrices.
TEST(IMUPreintegrator, FinalisedPrecisionInvertsTheCovarianceAndASecondCallKeepsIt) {
    VkTest::LogCapture capture;
    IMUPreintegrator::Ptr p = threeFrames(1000 * kMs);
    p->finalizeIntegration();
    ASSERT_TRUE(p->isUsable());
    EXPECT_EQ(capture.allAsserts(), 0);
    const M9x9& C = p->getCovariance();
    const M9x9& Pr = p->getPrecision();
    const M9x9& L = p->getSquaredPrecisionMatrix();
    double scale = 0;
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 9; ++c) scale = std::fmax(scale, std::fabs(Pr.getItem(r, c)));
    }
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 9; ++c) {
            double product = 0, square = 0;
            for (int k = 0; k < 9; ++k) {
                product += double(C.getItem(r, k)) * Pr.getItem(k, c);
                square += double(L.getItem(r, k)) * L.getItem(c, k);
            }
            EXPECT_NEAR(product, r == c ? 1.0 : 0.0, 1e-3) << r << " " << c;
            // Scaled by the largest precision element, since the entries of an inverse covariance
            // can be far from 1 and a fixed tolerance would mean little.
            EXPECT_NEAR(square, Pr.getItem(r, c), 1e-3 * scale) << r << " " << c;
            if (c > r) {
                EXPECT_EQ(L.getItem(r, c), 0.0f);
            }
        }
    }
    const float first = Pr.getItem(4, 4);
    // Doubling a variance would change the inverse if it were computed again, so an unchanged
    // element proves the second call returns early.
    p->covariance.getItem(4, 4) *= 2.0f;
    p->finalizeIntegration();
    EXPECT_EQ(p->getPrecision().getItem(4, 4), first);
}

// Each case breaks one stage. A zero or NaN pivot stops the inversion: after a single update the
// position block is still zero, because position takes the velocity from before the step. The
// diagonal 1, ..., 1, -1 can be inverted but has a negative entry, so the triangular factorisation
// stops at d > 0.
TEST(IMUPreintegrator, ACovarianceWithoutAPrecisionLeavesThePreintegratorUnusable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int frames;            // preintegrated frames before finalising
        float diagonal;        // written on the whole diagonal when not 0
        float lastDiagonal;    // then written into element (8, 8)
        float offDiagonal;     // then written into (1, 0) and (0, 1)
        const char* expression;
    };
    const Case cases[] = {
        {"never updated", 0, 0.0f, 0.0f, 0.0f, "std::isfinite(pivot) && pivot != 0.0f"},
        {"one frame: no position noise yet", 1, 0.0f, 0.0f, 0.0f, "std::isfinite(pivot) && pivot != 0.0f"},
        {"not a number", 3, 0.0f, 0.0f, nan, "std::isfinite(pivot) && pivot != 0.0f"},
        {"invertible but indefinite", 0, 1.0f, -1.0f, 0.0f, "d > 0"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture capture;
        IMUPreintegrator::Ptr p = makePreintegrator(1000 * kMs);
        for (int frame = 0; frame < c.frames; ++frame) {
            p->preintegrate(pairs((1005 + 30 * frame) * kMs, 5 * kMs, 7, V3(0.1f, 0, 0), V3(0, 0, 9.8f)),
                            (1031 + 30 * frame) * kMs);
        }
        // The last diagonal value is written after the loop, since the loop sets element (8, 8) as
        // well; lastDiagonal is ignored when diagonal is 0.
        if (c.diagonal != 0.0f) {
            for (int i = 0; i < 9; ++i) p->covariance.getItem(i, i) = c.diagonal;
            p->covariance.getItem(8, 8) = c.lastDiagonal;
        }
        if (c.offDiagonal != 0.0f || std::isnan(c.offDiagonal)) {
            p->covariance.getItem(1, 0) = c.offDiagonal;
            p->covariance.getItem(0, 1) = c.offDiagonal;
        }
        p->finalizeIntegration();
        EXPECT_FALSE(p->isUsable()) << c.name;
        // A failed attempt still counts as finalised, so isFinalized() alone does not say the
        // matrices can be used; isUsable() does. Both matrices read as zero after the failure.
        EXPECT_TRUE(p->isFinalized()) << c.name;
        EXPECT_EQ(capture.asserts(c.expression), 1) << c.name;
        EXPECT_EQ(capture.count("IMUPreintegrator::finalizeIntegration(): keyframe"), 1) << c.name;
        for (int r = 0; r < 9; ++r) {
            for (int col = 0; col < 9; ++col) {
                EXPECT_EQ(p->getPrecision().getItem(r, col), 0.0f) << c.name;
                EXPECT_EQ(p->getSquaredPrecisionMatrix().getItem(r, col), 0.0f) << c.name;
            }
        }
    }
}

TEST(IMUPreintegrator, BodyPoseTransformAndItsGuards) {
    VkTest::LogCapture capture;
    IMUPreintegrator::Ptr p = makePreintegrator(0);
    const AR::Math::SO3<float> Rs = AR::Math::SO3<float>::exp(V3(0.1f, -0.2f, 0.3f));
    const V3 ts(0.5f, -1.0f, 2.0f);
    p->mStartPose = IMUPreintegrator::SE3Pose(Rs, ts);
    const AR::Math::SO3<float> R = AR::Math::SO3<float>::exp(V3(0.3f, 0.1f, -0.4f));
    p->mRotation = R;
    p->mPosition = V3(1.0f, 2.0f, 3.0f);
    // T takes the start pose to the current one: rotation R * Rs transposed, translation p - R *
    // Rs transposed * ts. Applied to the start pose it gives back R and p.
    const IMUPreintegrator::SE3Pose T = p->getBodyPoseTransform();
    const Mat3 expected = mul(toMat(R), transpose(toMat(Rs)));
    const Vec3 moved = mul(expected, toVec(ts));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(T.rotation().getItem(i, j), expected.m[i][j], 1e-6);
        EXPECT_NEAR(T.translation().getItem(i), p->mPosition.getItem(i) - moved.v[i], 1e-5);
    }
    EXPECT_EQ(capture.allAsserts(), 0);

    p->getSquaredPrecisionMatrix();
    EXPECT_EQ(capture.asserts("mFinalized"), 1);

    p->setValid(false);
    // Invalidating reset the rotation, so it is set again; otherwise an identity result could come
    // from the state and not from the guard.
    p->mRotation = R;
    const IMUPreintegrator::SE3Pose none = p->getBodyPoseTransform();
    EXPECT_EQ(capture.asserts("mIsValid"), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(none.translation().getItem(i), 0.0f);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(none.rotation().getItem(i, j), i == j ? 1.0f : 0.0f);
    }
    EXPECT_FALSE(p->isUsable());
}

TEST(IMUPreintegrator, FilterConstantsAreCheckedAndLivePreintegratorsCounted) {
    VkTest::LogCapture capture;
    // Counts are compared with this starting value because the counter is shared by the whole
    // process.
    const int32_t before = IMUPreintegrator::getPreintegratorCount();
    {
        // The first and third constants differ from the expected .1 and .5 and the second matches,
        // so two of the three asserts fire. They report without stopping construction, and the
        // object still counts as live.
        IMUPreintegrator odd(0, V3(1, 1, 1), V3(1, 1, 1), 0.2f, 0.1f, 0.4f);
        EXPECT_EQ(IMUPreintegrator::getPreintegratorCount(), before + 1);
        EXPECT_EQ(capture.asserts("mGyroAlpha == .1f"), 1);
        EXPECT_EQ(capture.asserts("mAccelAlpha == .1f"), 0);
        EXPECT_EQ(capture.asserts("mVsbAlpha == .5f"), 1);
        odd.setValid(false);
        IMUPreintegrator successor(odd);
        EXPECT_EQ(capture.asserts("other.mIsValid"), 1);
        EXPECT_EQ(IMUPreintegrator::getPreintegratorCount(), before + 2);
    }
    // Checked after the block so that both destructors have run, including that of the copy made
    // from an invalid object.
    EXPECT_EQ(IMUPreintegrator::getPreintegratorCount(), before);
}

// A zero step leaves the position alone. Then 0.5 s at 1 m/s gives x = 0.5, and an acceleration of
// 2 gives y = 0.5 * 2 * 0.25 = 0.25 and a y velocity of 1. The quadratic term is what sets this
// method apart from the Euler step of the model above, which would leave y at 0.
TEST(IMUPreintegrator, RungeKuttaStepOfAConstantSpecificForce) {
    IMUPreintegrator::Ptr p = makePreintegrator(0);
    p->mVelocity = V3(1.0f, 0.0f, 0.0f);
    p->rungeKutta(0.0f, V3(0, 0, 1), V3(0, 0, 0));
    EXPECT_EQ(p->mPosition.getItem(0), 0.0f);
    p->rungeKutta(0.5f, V3(0.0f, 2.0f, 0.0f), V3(0, 0, 0));
    EXPECT_NEAR(p->mPosition.getItem(0), 0.5f, 1e-6f);
    EXPECT_NEAR(p->mPosition.getItem(1), 0.5f * 2.0f * 0.25f, 1e-6f);
    EXPECT_NEAR(p->mVelocity.getItem(1), 1.0f, 1e-6f);
}
