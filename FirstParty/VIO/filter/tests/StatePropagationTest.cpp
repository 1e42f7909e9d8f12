// Propagation of the navigation states over one IMU interval, the transition
// matrix against finite differences of the propagation itself, and the small
// services around them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AR/Math/VectorFunctions.h"
#include "FilterTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::M3x3;
using VIO::NavTransitionMatrix;
using VIO::SFType;
using VIO::SO3Pose;
using VIO::State;
using VIO::StateManager;
using VIO::V3;

// Everything non-trivial: calibration errors, biases, a rotated pose in motion.
VIO::SensorFusionParameters calibratedParams() {
    // Every block is switched on, giving the 40-entry state. The non-zero values below keep
    // calibration terms from dropping out of the propagation, where an error in them would go
    // unseen.
    VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    params.Stateinit.wBias = V3(0.01f, -0.02f, 0.015f);
    params.Stateinit.aBias = V3(0.05f, -0.03f, 0.02f);
    params.Stateinit.kg = V3(0.02f, -0.01f, 0.03f);
    params.Stateinit.ka = V3(-0.02f, 0.015f, 0.01f);
    params.Stateinit.ng = V3(0.01f, -0.02f, 0.015f);
    params.Stateinit.na = V3(0.02f, 0.01f, -0.01f);
    params.Stateinit.ombg = V3(0.02f, -0.01f, 0.03f);
    params.Stateinit.ombc = V3(0.1f, 0.2f, -0.1f);
    params.Stateinit.tbc = V3(0.01f, 0.02f, 0.03f);
    // Room for the finite-difference steps of delta.
    params.EKF.maxDelta = 1.0f;
    return params;
}

// Parameters are handed over by address, and every caller here declares them before the manager,
// so they outlive it. The reset supplies the pose, velocity and gravity.
std::unique_ptr<StateManager> calibratedManager(const VIO::SensorFusionParameters& params) {
    std::unique_ptr<StateManager> manager(new StateManager());
    manager->setParameters(&params, nullptr);
    const VIO::SE3Pose pose(SO3Pose::exp(V3(0.3f, -0.5f, 0.2f)), V3(0.0f, 0.0f, 0.0f));
    manager->resetStateAndCovariance(pose, V3(0.5f, -0.3f, 0.2f), V3(0.0f, 0.0f, -9.81f), true);
    return manager;
}

// The error is on the right, in the axes of the first rotation: to = from * exp(error). Equal
// rotations give zero. Taking the difference on the other side would not match the transition
// matrix.
V3 rotationError(const M3x3& from, const M3x3& to) { return SO3Pose::ln(M3x3(from.T() * to)); }

// The 40-entry error state of b relative to a (every calibration block on).
void errorState(const State::NavigationStates& a, const State::NavigationStates& b, double out[40]) {
    auto put = [out](int at, const V3& v) {
        for (int k = 0; k < 3; ++k) out[at + k] = v.getItem(size_t(k));
    };
    // The fixed indices are those of the layout with all switches on, and hold for no other. With
    // any block off, later ones would move down.
    put(0, b.wBias - a.wBias);
    put(3, rotationError(a.Rsb, b.Rsb));
    put(6, b.aBias - a.aBias);
    put(9, b.Tsb - a.Tsb);
    put(12, b.Vsb - a.Vsb);
    put(15, b.Gravity - a.Gravity);
    out[18] = b.delta - a.delta;
    put(19, b.Kg - a.Kg);
    put(22, b.Ka - a.Ka);
    put(25, b.Ng - a.Ng);
    put(28, b.Na - a.Na);
    // Ombg and Ombc are held as rotations, so like Rsb they need a three-entry rotation error and
    // not a matrix difference.
    put(31, rotationError(a.Ombg, b.Ombg));
    put(34, rotationError(a.Ombc, b.Ombc));
    put(37, b.Tbc - a.Tbc);
}

TEST(StatePropagationTest, NonPositiveIntervalsChangeNothing) {
    const VIO::SensorFusionParameters params = calibratedParams();
    std::unique_ptr<StateManager> manager = calibratedManager(params);
    // A copy, as the manager changes its state in place; a reference would compare the state with
    // itself.
    const State::NavigationStates before = manager->getState().getNavStates();
    // NaN compares false with everything, so a guard written as dt <= 0 would let it through while
    // !(dt > 0) stops all three values.
    for (SFType dt : {0.0f, -0.01f, SFType(NAN)}) {
        manager->rungeKutta(dt, V3(1.0f, 2.0f, 3.0f), V3(0.5f, 0.5f, 0.5f));
        const State::NavigationStates& after = manager->getState().getNavStates();
        EXPECT_TRUE(after.Rsb == before.Rsb) << dt;
        EXPECT_TRUE(after.Tsb == before.Tsb) << dt;
        EXPECT_TRUE(after.Vsb == before.Vsb) << dt;
    }
}

TEST(StatePropagationTest, ConstantAccelerationIntegratesExactly) {
    const VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    std::unique_ptr<StateManager> manager(new StateManager());
    manager->setParameters(&params, nullptr);
    const VIO::SE3Pose pose(M3x3(AR::Math::IdentityMatrix(3)), V3(1.0f, -2.0f, 0.5f));
    manager->resetStateAndCovariance(pose, V3(0.4f, 0.1f, -0.2f), V3(0.0f, 0.0f, -9.81f), true);
    // The pose is the identity, so body and world axes coincide and gravity simply adds: 10.5 -
    // 9.81 leaves 0.69 along z.
    const V3 accel(0.7f, -0.3f, 10.5f);
    const SFType dt = 0.02f;
    manager->rungeKutta(dt, accel, V3(0.0f, 0.0f, 0.0f));
    const State::NavigationStates& s = manager->getState().getNavStates();
    const double a[3] = {0.7, -0.3, 10.5 - 9.81};
    const double p0[3] = {1.0, -2.0, 0.5}, v0[3] = {0.4, 0.1, -0.2};
    for (size_t k = 0; k < 3; ++k) {
        // For z this is 0.5 - 0.2 * 0.02 + 0.5 * 0.69 * 0.0004 = 0.496138, and the velocity
        // becomes -0.2 + 0.69 * 0.02 = -0.1862. Dropping the quadratic term would miss by
        // 0.000138, far above the tolerance.
        EXPECT_NEAR(p0[k] + v0[k] * dt + 0.5 * a[k] * dt * dt, s.Tsb.getItem(k), 2e-6) << k;
        EXPECT_NEAR(v0[k] + a[k] * dt, s.Vsb.getItem(k), 2e-6) << k;
    }
    EXPECT_TRUE(s.Rsb == M3x3(AR::Math::IdentityMatrix(3)));
}

TEST(StatePropagationTest, RestWithoutRotationStaysPut) {
    const VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    std::unique_ptr<StateManager> manager(new StateManager());
    manager->setParameters(&params, nullptr);
    const M3x3 R = SO3Pose::exp(V3(0.4f, 0.2f, -0.7f));
    manager->resetStateAndCovariance(VIO::SE3Pose(R, V3(1.0f, 2.0f, 3.0f)), V3(0.0f, 0.0f, 0.0f),
                                     V3(0.0f, 0.0f, -9.81f), true);
    // At rest an accelerometer reads the reaction to gravity, here turned into body axes.
    // Propagation turns it back with R and adds gravity, so the two cancel.
    const V3 accel = M3x3(R.T()) * V3(0.0f, 0.0f, 9.81f);
    manager->rungeKutta(0.01f, accel, V3(0.0f, 0.0f, 0.0f));
    const State::NavigationStates& s = manager->getState().getNavStates();
    EXPECT_TRUE(s.Rsb == R);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(1.0 + double(k), s.Tsb.getItem(k), 1e-6);
        EXPECT_NEAR(0.0, s.Vsb.getItem(k), 1e-6);
    }
}

// Phi against central differences of rungeKutta over the error state: the
// first-order transition, so each entry agrees up to the dt^2 terms it drops.
TEST(StatePropagationTest, TransitionMatrixMatchesFiniteDifferencesOfThePropagation) {
    const VIO::SensorFusionParameters params = calibratedParams();
    const V3 accel(0.3f, 9.9f, -0.4f), gyro(0.8f, -1.2f, 0.5f);
    // The step is a compromise: rounding of about 1e-7 on values near one becomes 5e-6 after
    // dividing by 2 * eps, while the error of a central difference grows with eps squared.
    const SFType dt = 0.005f, eps = 1e-2f;

    VkTest::LogCapture log;
    std::unique_ptr<StateManager> nominal = calibratedManager(params);
    ASSERT_EQ(40, nominal->getState().getSize());
    VIO::ErrorStateVector zero(AR::Math::ZeroVector());
    nominal->expandStateVector(zero);  // the same re-orthonormalisation as the perturbed runs
    // Starts as the identity because the call leaves the entries without dynamics as it finds
    // them.
    NavTransitionMatrix F(AR::Math::IdentityMatrix(40));
    // Must run before rungeKutta: the matrix is linearised about the rotation at the start of the
    // interval, which the propagation overwrites.
    nominal->computeStateTransitionMatrix(dt, nominal->getState().getNavStates().Rsb, accel, gyro, F);
    nominal->rungeKutta(dt, accel, gyro);
    const State::NavigationStates end = nominal->getState().getNavStates();

    for (int j = 0; j < 40; ++j) {
        double plus[40], minus[40];
        for (int sign : {1, -1}) {
            // A fresh manager for each sign, so that every run is perturbed from the same start
            // and nothing accumulates.
            std::unique_ptr<StateManager> m = calibratedManager(params);
            VIO::ErrorStateVector dx(AR::Math::ZeroVector());
            dx.getItem(size_t(j)) = SFType(sign) * eps;
            m->expandStateVector(dx);
            m->rungeKutta(dt, accel, gyro);
            // Both signs are measured against the same nominal end state, so that reference
            // cancels to first order in the difference below.
            errorState(end, m->getState().getNavStates(), sign > 0 ? plus : minus);
        }
        for (int i = 0; i < 40; ++i) {
            const double fd = (plus[i] - minus[i]) / (2.0 * eps);
            // Row i is the response of entry i to a push on entry j. The position rows leave out
            // the orientation term of about 0.5 * dt * dt * accel, here 0.5 * 0.000025 * 9.9 =
            // 0.00012, which the tolerance has to cover.
            EXPECT_NEAR(fd, F.getItem(size_t(i), size_t(j)), 4e-4) << "row " << i << " column " << j;
        }
    }
    EXPECT_EQ(0, log.allAsserts());
    // Every calibration coupling is there and of the size the interval gives it.
    const struct {
        // Row and column name the top left corner of a 3x3 block. For example, {9, 12} is position
        // driven by velocity and {3, 19} orientation driven by Kg.
        int row, col;
    } coupled[] = {{3, 0}, {9, 12}, {12, 3}, {12, 6}, {12, 15}, {3, 19}, {12, 22}, {3, 25}, {12, 28}, {3, 31}};
    for (const auto& c : coupled) {
        double largest = 0.0;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b)
                largest = std::fmax(largest, std::fabs(F.getItem(size_t(c.row + a), size_t(c.col + b))));
        }
        // A block coupled by the interval alone has entries near dt = 0.005, just over this bound.
        // The bound is also ten times the tolerance above, so an agreement of two near-zero blocks
        // cannot pass for a coupling.
        EXPECT_GT(largest, 4e-3) << c.row << "," << c.col;
    }
}

TEST(StatePropagationTest, WithoutCalibrationOnlyTheCoreBlocksMove) {
    const VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
    // The matrix keeps its full 40 rows even though this state uses 15; the unused part must stay
    // the identity.
    NavTransitionMatrix F(AR::Math::IdentityMatrix(40));
    manager->computeStateTransitionMatrix(0.01f, M3x3(SO3Pose::exp(V3(0.1f, 0.2f, 0.3f))), V3(0.5f, 0.2f, 9.7f),
                                          V3(0.3f, -0.2f, 0.1f), F);
    for (size_t r = 0; r < 40; ++r) {
        for (size_t c = 0; c < 40; ++c) {
            // Blocks allowed to change: orientation from gyro bias and itself, position from
            // velocity, and velocity from orientation and accelerometer bias. The diagonals of
            // position and velocity are not among them and must stay exactly one.
            const bool dynamic = (r >= 3 && r <= 5 && c <= 5) || (r >= 9 && r <= 11 && c >= 12 && c <= 14) ||
                                 (r >= 12 && r <= 14 && c >= 3 && c <= 8);
            if (!dynamic) {
                EXPECT_EQ(r == c ? 1.0f : 0.0f, F.getItem(r, c)) << r << "," << c;
            }
        }
    }
    EXPECT_FLOAT_EQ(0.01f, F.getItem(9, 12));
    EXPECT_EQ(0.0f, F.getItem(9, 13));
    // A larger gyro bias means a smaller true rate, hence minus dt on the diagonal.
    EXPECT_FLOAT_EQ(-0.01f, F.getItem(3, 0));
}

TEST(StatePropagationTest, DampingFactorFallsLinearlyToOneAtTheThresholdSpeed) {
    struct Case {
        float threshold, factor, speed, expected;
    };
    // Below the threshold the factor is 1 + (factor - 1) * (1 - speed / threshold), so the last
    // row gives 1 + 19 * 0.75 = 15.25. A zero or negative threshold turns damping off, which also
    // covers the 0 / 0 case at rest.
    const Case cases[] = {
        {0.0f, 3.0f, 0.0f, 1.0f},  {0.0f, 3.0f, 0.25f, 1.0f}, {0.5f, 3.0f, 0.25f, 2.0f},
        {0.5f, 3.0f, 0.0f, 3.0f},  {0.5f, 3.0f, 0.5f, 1.0f},  {0.5f, 3.0f, 2.0f, 1.0f},
        {-1.0f, 3.0f, 0.0f, 1.0f}, {0.4f, 20.0f, 0.1f, 15.25f},
    };
    for (const Case& c : cases) {
        VIO::SensorFusionParameters params = FilterTest::makeParams(false);
        params.EKF.dampUpdateBelowSpeed = c.threshold;
        params.EKF.covDampingFactor = c.factor;
        std::unique_ptr<StateManager> manager(new StateManager());
        manager->setParameters(&params, nullptr);
        // The velocity has a single component, so its length is exactly the speed of the row.
        manager->resetStateAndCovariance(VIO::SE3Pose(), V3(0.0f, c.speed, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
        VkTest::LogCapture log;
        EXPECT_NEAR(c.expected, manager->covDampingFactor(), 1e-5) << c.threshold << " " << c.speed;
        // The message is logged only when damping takes effect, so a factor of one must stay
        // silent.
        EXPECT_EQ(c.expected != 1.0f ? 1 : 0, log.count("Damping cov by factor")) << c.threshold << " " << c.speed;
    }
}

TEST(StatePropagationTest, AngularVelocityAndCalibrationCache) {
    VIO::SensorFusionParameters params = calibratedParams();
    std::unique_ptr<StateManager> manager = calibratedManager(params);
    const State::NavigationStates& s = manager->getState().getNavStates();
    const V3 gyro(0.5f, -0.25f, 1.0f);
    // The order matters: the bias comes off the raw reading first, then the scale and
    // non-orthogonality are undone, and Ombg rotates the result last.
    const V3 expected = s.Ombg * (State::NavigationStates::invertCalibration(s.Kg, s.Ng) * (gyro - s.wBias));
    const AR::Math::Vec3D omega = manager->computeAngularVelocity(gyro);
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(expected.getItem(k), omega.getItem(k), 1e-6);

    // Blocks not estimated keep the configured cache whatever the state holds.
    params.Autocal.estimateKg = false;
    params.Autocal.estimateNg = false;
    VIO::ErrorStateVector dx(AR::Math::ZeroVector());
    // Index 22 is the first Ka entry in the layout with every block on, which was in force when
    // the manager was reset.
    dx.getItem(22) = 0.1f;  // Ka
    // Copied, because s refers to the live state and would show the matrix after the update.
    const M3x3 tgBefore = s.TgInv;
    manager->expandStateVector(dx);
    EXPECT_TRUE(tgBefore == s.TgInv);
    // The Ka step must refresh the accelerometer inverse; a stale cache would still hold the
    // inverse of the old Ka.
    EXPECT_TRUE(State::NavigationStates::invertCalibration(s.Ka, s.Na) == s.TaInv);
}

}  // namespace

// On the IMU alone no update corrects the orientation: a long run of products of
// single-precision rotations must stay a rotation (the state check asserts past
// 1e-4), and stay the true one.
TEST(StatePropagationTest, AMinuteOnTheImuAloneKeepsTheOrientationARotation) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    std::unique_ptr<StateManager> manager(new StateManager());
    manager->setParameters(&params, nullptr);
    const VIO::SE3Pose pose(SO3Pose::exp(V3(0.3f, -0.5f, 0.2f)), V3(0.0f, 0.0f, 0.0f));
    manager->resetStateAndCovariance(pose, V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    const V3 gyro(0.7f, -0.4f, 1.1f);
    const SFType dt = 1.0f / 800.0f;
    const int kSteps = 60 * 800;
    // A zero accelerometer reading is free fall, so position and velocity run away over the 48000
    // steps. Only the orientation is judged here.
    for (int i = 0; i < kSteps; ++i) manager->rungeKutta(dt, V3(0.0f, 0.0f, 0.0f), gyro);
    EXPECT_EQ(0, log.allAsserts());
    const M3x3& R = manager->getState().getNavStates().Rsb;
    const M3x3 RtR = R.T() * R;
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(r == c ? 1.0 : 0.0, RtR.getItem(r, c), 1e-5) << r << c;
    // The turn itself, in double: R0 * exp(gyro * t); the bias of the parameters is zero.
    const double t = double(kSteps) * double(dt);
    // A constant body rate composes on the right, so all the steps equal one exponential of the
    // total angle, about 1.36 * 60 = 82 radians. The time is built from the stored dt, so its
    // rounding does not count as drift.
    const M3x3 expected = pose.rotation() * SO3Pose::exp(V3(gyro * SFType(t)));
    // Orthonormality alone would accept a rotation by the wrong angle; this bounds the angle to
    // the expected orientation as well.
    EXPECT_LT(AR::Math::norm(rotationError(expected, R)), 1e-3);
}
