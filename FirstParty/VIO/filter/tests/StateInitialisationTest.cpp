// Reset with gravity alignment, re-initialisation, EKF corrections and the
// in-state feature bookkeeping of the state manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "AR/Math/MathDebugging.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/VectorFunctions.h"
#include "FilterTestSupport.h"
#include "VIO/common/VIOUtil.h"
#include "VkTest/LogCapture.h"

namespace {

using FilterTest::Dense;
using VIO::M2x2;
using VIO::M3x3;
using VIO::Mnxn;
using VIO::SFType;
using VIO::SO3Pose;
using VIO::State;
using VIO::StateManager;
using VIO::V2;
using VIO::V3;

// Compares by absolute difference and carries on after a mismatch, so each wrong component is
// reported with its index. A tolerance of 0.0 asks for equal values, and a NaN fails at any
// tolerance because its comparison is false.
void expectNear(const V3& expected, const V3& actual, double tolerance, const char* what) {
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(expected.getItem(k), actual.getItem(k), tolerance) << what << " " << k;
}

void expectNear(const M3x3& expected, const M3x3& actual, double tolerance, const char* what) {
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(expected.getItem(r, c), actual.getItem(r, c), tolerance) << what << " " << r << c;
    }
}

// Resets a fresh manager at rest. The final false makes accel a sensor reading from which the
// reset derives gravity; with true the vector would be taken as gravity itself. setParameters
// receives the address of the caller's params, which the callers declare ahead of the manager so
// that it outlives it.
std::unique_ptr<StateManager> resetWithAccel(const VIO::SensorFusionParameters& params, const VIO::SE3Pose& pose,
                                             const V3& accel) {
    std::unique_ptr<StateManager> manager(new StateManager());
    manager->setParameters(&params, nullptr);
    manager->resetStateAndCovariance(pose, V3(0.0f, 0.0f, 0.0f), accel, false);
    return manager;
}

// The reading gives a direction only: body gravity points opposite to it and is scaled to 9.79,
// not 9.81. The reset then has to pick Rsb so that this vector lands on the target direction.
TEST(StateInitialisationTest, AccelerometerResetAlignsGravityWithTheTarget) {
    struct Case {
        const char* name;
        V3 direction_b;        // "SFConfig.Stateinit.gravityDirection_b"
        V3 expectedGravity;    // Rsb * g_b
        V3 expectedForward_s;  // where the measured forward direction goes
    };
    // A zero direction_b leaves the target to be found without it, here +y. The second one has
    // length 2, yet the expected gravity is 9.79 long, so only its direction counts. Body z goes
    // to +y in the first case and to -z in the second.
    const Case cases[] = {
        {"Ombc columns", V3(0.0f, 0.0f, 0.0f), V3(0.0f, 9.79f, 0.0f), V3(0.0f, 0.0f, 1.0f)},
        {"configured", V3(0.0f, 0.0f, -2.0f), V3(0.0f, 0.0f, -9.79f), V3(1.0f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        VIO::SensorFusionParameters params = FilterTest::makeParams(false);
        params.Stateinit.gravityDirection_b = c.direction_b;
        VkTest::LogCapture log;
        std::unique_ptr<StateManager> manager = resetWithAccel(params, VIO::SE3Pose(), V3(0.0f, 0.0f, -9.81f));
        const State::NavigationStates& s = manager->getState().getNavStates();
        expectNear(c.expectedGravity, s.Gravity, 1e-5, c.name);
        expectNear(c.expectedGravity, s.Rsb * V3(0.0f, 0.0f, 9.79f), 1e-5, c.name);
        // With the identity pose the target forward direction is parallel to the
        // measured gravity, so the measured forward direction falls back to x.
        expectNear(c.expectedForward_s, s.Rsb * V3(1.0f, 0.0f, 0.0f), 1e-6, c.name);
        EXPECT_TRUE(AR::Math::isRotationMatrix(s.Rsb)) << c.name;
        EXPECT_EQ(0, log.allAsserts()) << c.name;
        EXPECT_EQ(1, log.count("targetGravityDir_s=")) << c.name;
    }
}

// Gravity settles the tilt but not the turn about the vertical, so the heading has to come from
// the pose handed to the reset. The test rebuilds both directions by hand and checks where Rsb
// sends them.
TEST(StateInitialisationTest, TiltedReadingKeepsTheHeadingOfThePose) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    params.Stateinit.aBias = V3(0.1f, -0.2f, 0.05f);
    const M3x3 poseR = SO3Pose::exp(V3(0.2f, -0.4f, 0.9f));
    const V3 accel(3.0f, -4.0f, -8.0f);
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager = resetWithAccel(params, VIO::SE3Pose(poseR, V3(1.0f, 2.0f, 3.0f)), accel);
    const State::NavigationStates& s = manager->getState().getNavStates();
    // The bias is taken off the reading and the sign flipped: aBias - accel = (-2.9, 3.8, 8.05),
    // about 9.36 long. Gravity is still expected at 9.79, so the length of the reading does not
    // enter.
    V3 gDir = params.Stateinit.aBias - accel;
    AR::Math::normalize(gDir);
    expectNear(V3(0.0f, 9.79f, 0.0f), s.Gravity, 2e-5, "gravity");
    expectNear(V3(0.0f, 1.0f, 0.0f), s.Rsb * gDir, 1e-6, "gravity direction");
    // The target forward axis seen through the pose, made perpendicular to gravity.
    V3 forward = M3x3(poseR.T()) * V3(0.0f, 0.0f, 1.0f);
    // The part along gravity is removed and the rest normalised, since a rotation can send gravity
    // to +y and this axis to +z only if the two are perpendicular.
    forward = forward - gDir * AR::Math::dot(gDir, forward);
    AR::Math::normalize(forward);
    expectNear(V3(0.0f, 0.0f, 1.0f), s.Rsb * forward, 1e-6, "heading");
    expectNear(V3(1.0f, 2.0f, 3.0f), s.Tsb, 0.0, "position");
    EXPECT_EQ(0, log.allAsserts());
}

TEST(StateInitialisationTest, GravityEstimationKeepsTheOrientationAndGivenGravityIsTaken) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager(new StateManager());
    manager->setParameters(&params, nullptr);
    const M3x3 before = SO3Pose::exp(V3(0.1f, 0.2f, 0.3f));
    // With gravity estimated, the reset keeps the orientation the manager already has and ignores
    // the one in the pose. init therefore sets a known rotation first, different from the pose's,
    // so the two can be told apart.
    manager->init(V3(0.0f, 0.0f, 0.0f), before);
    manager->resetStateAndCovariance(VIO::SE3Pose(SO3Pose::exp(V3(1.0f, 0.0f, 0.0f)), V3(0.0f, 0.0f, 0.0f)),
                                     V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), false);
    const State::NavigationStates& s = manager->getState().getNavStates();
    EXPECT_TRUE(s.Rsb == before);
    expectNear(before * V3(0.0f, 0.0f, 9.79f), s.Gravity, 1e-5, "gravity");

    const M3x3 given = SO3Pose::exp(V3(0.0f, 0.5f, 0.0f));
    // With the last argument true the reset takes rotation, velocity and gravity as given, and
    // (0.1, 0.2, -9.7) is not rescaled to 9.79. s refers to the live state, so the checks below
    // see this second reset.
    manager->resetStateAndCovariance(VIO::SE3Pose(given, V3(0.0f, 0.0f, 0.0f)), V3(1.0f, 0.0f, 0.0f),
                                     V3(0.1f, 0.2f, -9.7f), true);
    EXPECT_TRUE(s.Rsb == given);
    EXPECT_TRUE(s.Gravity == V3(0.1f, 0.2f, -9.7f));
    EXPECT_TRUE(s.Vsb == V3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(0, log.allAsserts());
}

// Gets the angle in radians from the trace of a' * b, which is 1 + 2 cos(angle). A quarter turn
// has trace 1, so c is 0 and the result pi/2. Rounding can push c just past 1 for nearly equal
// matrices, where acos would return NaN; the clamp makes that an angle of 0.
double angleBetween(const M3x3& a, const M3x3& b) {
    const M3x3 r = M3x3(a.T()) * b;
    const double c = (double(r.getItem(0, 0)) + r.getItem(1, 1) + r.getItem(2, 2) - 1.0) / 2.0;
    return std::acos(std::max(-1.0, std::min(1.0, c)));
}

// The output pose is getGravityAlignMatrix(gravity) * Rsb, whose heading comes
// from gravity's x and z components. An IMU mounted with its y axis upright
// would leave the heading to noise (a 0.05 m/s^2 change of the estimate turned
// it by up to 90 degrees, and a replay's poses by tens of degrees at full
// quality): such a frame is turned about x to put gravity along -z.
TEST(StateInitialisationTest, GravityEstimationTurnsAFrameWhoseGravityLiesAlongY) {
    struct Case {
        const char* name;
        V3 accel;
        bool turned;
    };
    // The two oblique cases bracket the switch: 8.5 / 9.8 is the cosine of about 30 degrees and
    // the frame is turned, 6.3 / 9.76 that of about 50 degrees and it is kept. The sign along y
    // makes no difference.
    const Case cases[] = {
        {"y up", V3(0.0f, 9.81f, 0.0f), true},
        {"y down", V3(0.0f, -9.81f, 0.0f), true},
        {"30 degrees off y", V3(1.96f, 8.5f, -4.47f), true},
        {"z up", V3(0.0f, 0.0f, 9.81f), false},
        {"x up", V3(9.81f, 0.0f, 0.0f), false},
        {"50 degrees off y", V3(4.47f, 6.3f, -5.96f), false},
    };
    for (const Case& c : cases) {
        VIO::SensorFusionParameters params = FilterTest::makeParams(true);
        params.Stateinit.aBias = V3(0.0f, 0.0f, 0.0f);
        VkTest::LogCapture log;
        std::unique_ptr<StateManager> manager(new StateManager());
        manager->setParameters(&params, nullptr);
        // When gravity is estimated the reset works from the manager's present orientation, so
        // identity is set here. The zero bias above makes the body gravity exactly opposite to the
        // reading.
        manager->init(V3(0.0f, 0.0f, 0.0f), M3x3(AR::Math::IdentityMatrix(3)));
        const V3 position(1.0f, 2.0f, 3.0f);
        manager->resetStateAndCovariance(VIO::SE3Pose(M3x3(AR::Math::IdentityMatrix(3)), position),
                                         V3(0.0f, 0.0f, 0.0f), c.accel, false);
        const State::NavigationStates& s = manager->getState().getNavStates();
        V3 g_b = V3(0.0f, 0.0f, 0.0f) - c.accel;
        g_b = g_b * (9.79f / AR::Math::norm(g_b));
        expectNear(s.Rsb * g_b, s.Gravity, 1e-5, c.name);
        EXPECT_TRUE(AR::Math::isRotationMatrix(s.Rsb)) << c.name;
        // A change of frame: the position in the body's axes stays.
        expectNear(position, M3x3(s.Rsb.T()) * s.Tsb, 1e-5, c.name);
        // A turn about x keeps the x component and moves the rest onto -z. For 30 degrees off y,
        // (-1.96, -8.5, 4.47) becomes about (-1.96, 0, -9.6), so z lies below -|x|. A frame that
        // is not turned must come back unchanged, hence the exact comparisons in the other branch.
        if (c.turned) {
            EXPECT_NEAR(0.0, s.Gravity.getItem(1), 1e-5) << c.name;
            EXPECT_LT(s.Gravity.getItem(2), -std::fabs(s.Gravity.getItem(0))) << c.name;
        } else {
            EXPECT_TRUE(s.Rsb == M3x3(AR::Math::IdentityMatrix(3))) << c.name;
            EXPECT_TRUE(s.Tsb == position) << c.name;
        }
        // The output's heading moves with the estimate's error, not by tens of degrees.
        const M3x3 G = VIO::getGravityAlignMatrix(s.Gravity);
        // An error of 0.05 across 9.79 tilts gravity by about 0.29 degrees. The heading depends on
        // the shorter x and z part: in the 50 degree case that is about 7.5 long, and the same
        // error turns it by about 0.38 degrees, still under the limit of half a degree.
        for (const V3& d : {V3(0.05f, 0.0f, 0.0f), V3(-0.05f, 0.0f, 0.0f), V3(0.0f, 0.0f, 0.05f),
                            V3(0.0f, 0.0f, -0.05f), V3(0.0f, 0.05f, 0.0f)}) {
            const double turn = angleBetween(G * s.Rsb, VIO::getGravityAlignMatrix(s.Gravity + d) * s.Rsb);
            EXPECT_LT(turn, 0.5 * M_PI / 180.0) << c.name;
        }
        EXPECT_EQ(0, log.allAsserts()) << c.name;
    }
}

TEST(StateInitialisationTest, ResetSetsTheConfiguredCovarianceAndCalibration) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    params.Initialuncertainty.Gamma = 0.5f;
    params.Initialuncertainty.Delta = 1e-4f;
    params.Initialuncertainty.Tbc = V3(1e-3f, 2e-3f, 3e-3f);
    params.Stateinit.ombg = V3(0.0f, 0.0f, 0.1f);
    params.Stateinit.delta = 0.002f;
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
    // Clones and features are added first so that the reset has something to drop: the state
    // shrinks from 40 + 12 + 6 = 58 entries to 40.
    FilterTest::addClonesAndFeatures(*manager, 2, 2);
    manager->resetStateAndCovariance(VIO::SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
    const State& state = manager->getState();
    EXPECT_EQ(40, state.getSize());
    EXPECT_EQ(0, state.numSlidingWindowItems());
    EXPECT_EQ(0, state.numFeatures());
    const Mnxn& P = state.getCovariance();
    const VIO::SensorFusionParameters::InitialuncertaintyParams& u = params.Initialuncertainty;
    // The expected diagonal in state order: 0 to 17 hold wbias, OmSB, abias, Tsb, Vsb and Gamma in
    // threes, 18 is Delta, and Kg and Ka take 19 to 24. Entries 25 to 33 start at zero, then come
    // Ombc and Tbc. The settings go in as variances: Gamma = 0.5 appears as 0.5, not squared.
    const float expected[40] = {u.wbias.getItem(0), u.wbias.getItem(1), u.wbias.getItem(2), u.OmSB, u.OmSB, u.OmSB,
                                u.abias.getItem(0), u.abias.getItem(1), u.abias.getItem(2), u.Tsb,  u.Tsb,  u.Tsb,
                                u.Vsb,  u.Vsb,  u.Vsb,  0.5f,   0.5f,   0.5f,   1e-4f,  u.Kg.getItem(0),
                                u.Kg.getItem(1), u.Kg.getItem(2), u.Ka.getItem(0), u.Ka.getItem(1), u.Ka.getItem(2),
                                0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,   0.0f,
                                u.Ombc.getItem(0), u.Ombc.getItem(1), u.Ombc.getItem(2), 1e-3f, 2e-3f, 3e-3f};
    for (size_t i = 0; i < 40; ++i) {
        for (size_t j = 0; j < 40; ++j) EXPECT_EQ(i == j ? expected[i] : 0.0f, P[i][j]) << i << "," << j;
    }
    expectNear(M3x3(SO3Pose::exp(V3(0.0f, 0.0f, 0.1f))), state.getNavStates().Ombg, 0.0, "Ombg");
    EXPECT_EQ(0.002f, state.getNavStates().delta);
}

// Mended: a zero reading gives no direction to align with; the state stays finite.
TEST(StateInitialisationTest, ZeroReadingWithoutGravityEstimationKeepsThePoseRotation) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    M3x3 poseR = SO3Pose::exp(V3(0.3f, 0.1f, -0.2f));
    poseR.getItem(0, 0) += 2e-4f;  // slightly off a rotation
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager =
        resetWithAccel(params, VIO::SE3Pose(poseR, V3(0.0f, 0.0f, 0.0f)), V3(0.0f, 0.0f, 0.0f));
    const State::NavigationStates& s = manager->getState().getNavStates();
    // The pose's rotation is used after enforceRotation, so the expected matrix takes the same
    // step. The 2e-4 added above is there to make that step visible in the exact comparison.
    M3x3 expected = poseR;
    AR::Math::enforceRotation(expected);
    EXPECT_TRUE(s.Rsb == expected);
    EXPECT_TRUE(s.Gravity == V3(0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(AR::Math::isGoodVector(s.Gravity));
    EXPECT_EQ(1, log.countEnding("Initial gravity vector is 0"));
    EXPECT_EQ(0, log.allAsserts());

    // With gravity estimated the orientation is simply kept and gravity is zero.
    VIO::SensorFusionParameters estimating = FilterTest::makeParams(true);
    log.clear();
    std::unique_ptr<StateManager> other = resetWithAccel(estimating, VIO::SE3Pose(), V3(0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(other->getState().getNavStates().Gravity == V3(0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(other->getState().getNavStates().Rsb == M3x3(AR::Math::IdentityMatrix(3)));
    EXPECT_EQ(1, log.countEnding("Initial gravity vector is 0"));
}

TEST(StateInitialisationTest, ReinitialisationTakesNavigationStatesAndVariances) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
    // P is taken before init and read after it, so it has to keep referring to the manager's live
    // covariance.
    Mnxn& P = manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL);
    P[15][15] = 42.0f;  // gravity: left alone
    P[0][1] = 7.0f;     // off the diagonal: left alone
    State::NavigationStates saved;
    saved.Tsb = V3(1.0f, 2.0f, 3.0f);
    saved.Vsb = V3(9.0f, 9.0f, 9.0f);
    saved.wBias = V3(0.01f, 0.02f, 0.03f);
    saved.Kg = V3(0.01f, 0.0f, 0.0f);
    saved.delta = 0.004f;
    VIO::Vn variances;
    variances.resize(40);
    // Each entry gets its own value, such as 0.019 at index 18, so a variance written to the wrong
    // place is noticed.
    for (size_t i = 0; i < 40; ++i) variances.getItem(i) = 0.001f * float(i + 1);
    const M3x3 R = SO3Pose::exp(V3(0.0f, 0.3f, 0.0f));
    manager->init(saved, variances, R);
    const State::NavigationStates& s = manager->getState().getNavStates();
    EXPECT_TRUE(s.Tsb == saved.Tsb);
    EXPECT_TRUE(s.Vsb == V3(0.0f, 0.0f, 0.0f));  // not taken
    EXPECT_TRUE(s.Rsb == R);
    EXPECT_EQ(0.004f, s.delta);
    // TgInv is derived from Kg and Ng. Taking over a saved Kg has to renew it, or the two would
    // disagree.
    EXPECT_TRUE(State::NavigationStates::invertCalibration(s.Kg, s.Ng) == s.TgInv);
    const VIO::SensorFusionParameters::InitialuncertaintyParams& u = params.Initialuncertainty;
    // Four blocks do not come from the vector. Entries 3 to 5 and 9 to 14 return to the configured
    // OmSB, Tsb and Vsb, while 15 to 17 keep what was there: the 42 set above at 15, and Gamma
    // from the setup at 16 and 17.
    for (size_t i = 0; i < 40; ++i) {
        float expected = variances.getItem(i);
        if (i >= 3 && i <= 5) expected = u.OmSB;
        if (i >= 9 && i <= 11) expected = u.Tsb;
        if (i >= 12 && i <= 14) expected = u.Vsb;
        if (i >= 15 && i <= 17) expected = i == 15 ? 42.0f : u.Gamma;
        EXPECT_EQ(expected, P[i][i]) << i;
    }
    EXPECT_EQ(7.0f, P[0][1]);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(StateInitialisationTest, ZeroCorrectionOnlyReorthonormalises) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
    FilterTest::addClonesAndFeatures(*manager, 2, 3);
    // A drift of 5e-5 in one element gives the rotation step something to correct. init is used to
    // put the drifted matrix into the state without moving the position.
    M3x3 drifted = manager->getState().getNavStates().Rsb;
    drifted.getItem(0, 1) += 5e-5f;
    manager->init(manager->getState().getNavStates().Tsb, drifted);
    // This has to be a copy: the correction updates the manager's own state, and the reference
    // taken after it shows only the new values.
    const State before = manager->getState();
    manager->expandStateVector(VIO::ErrorStateVector(AR::Math::ZeroVector()));
    const State& after = manager->getState();
    M3x3 expected = before.getNavStates().Rsb;
    AR::Math::enforceRotation(expected);
    EXPECT_TRUE(after.getNavStates().Rsb == expected);
    EXPECT_TRUE(after.getNavStates().Tsb == before.getNavStates().Tsb);
    EXPECT_TRUE(after.getNavStates().Gravity == before.getNavStates().Gravity);
    EXPECT_TRUE(after.getNavStates().Kg == before.getNavStates().Kg);
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(after.getFeature(j) == before.getFeature(j)) << j;
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(after.getSlidingWindowItem(i).Tsb == before.getSlidingWindowItem(i).Tsb);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(StateInitialisationTest, CorrectionsReachEveryBlockWithRotationsOnTheRight) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
    FilterTest::addClonesAndFeatures(*manager, 2, 2);
    const State before = manager->getState();
    VIO::ErrorStateVector dx(AR::Math::ZeroVector());
    // The 58 entries are 40 for navigation, 12 for two clones and 6 for two features. The values
    // cycle through 0.001 to 0.007, and since 7 is no multiple of 3, neighbouring blocks of three
    // receive different values and a wrong offset shows.
    for (size_t i = 0; i < 40 + 12 + 6; ++i) dx.getItem(i) = 0.001f * float(i % 7 + 1);
    manager->expandStateVector(dx);
    const State& after = manager->getState();
    auto slice = [&dx](int i) { return V3(dx.getItem(size_t(i)), dx.getItem(size_t(i) + 1), dx.getItem(size_t(i) + 2)); };
    // The error multiplies from the right, Rsb * exp(dx), and enforceRotation follows. Position,
    // gravity and features are plain sums and so are checked with tolerance 0.0.
    M3x3 expectedR = before.getNavStates().Rsb * M3x3(SO3Pose::exp(slice(3)));
    AR::Math::enforceRotation(expectedR);
    expectNear(expectedR, after.getNavStates().Rsb, 1e-7, "Rsb");
    expectNear(before.getNavStates().Tsb + slice(9), after.getNavStates().Tsb, 0.0, "Tsb");
    expectNear(before.getNavStates().Gravity + slice(15), after.getNavStates().Gravity, 0.0, "gravity");
    M3x3 expectedOmbc = before.getNavStates().Ombc * M3x3(SO3Pose::exp(slice(34)));
    AR::Math::enforceRotation(expectedOmbc);
    expectNear(expectedOmbc, after.getNavStates().Ombc, 1e-7, "Ombc");
    // Clone 1 starts at 40 + 6 = 46 with its position, so its orientation is at 49 to 51. Feature
    // 1 comes after the 12 clone entries and one feature, at 55 to 57.
    M3x3 expectedClone = before.getSlidingWindowItem(1).Rsb * M3x3(SO3Pose::exp(slice(40 + 6 + 3)));
    AR::Math::enforceRotation(expectedClone);
    expectNear(expectedClone, after.getSlidingWindowItem(1).Rsb, 1e-7, "clone 1");
    expectNear(before.getFeature(1) + slice(40 + 12 + 3), after.getFeature(1), 0.0, "feature 1");
    EXPECT_EQ(0, log.allAsserts());

    // A depth parameter pushed outside (-20, 300) is reported.
    VIO::ErrorStateVector far(AR::Math::ZeroVector());
    // Index 54 is the third entry of feature 0, so just that feature leaves the range and one
    // assert is counted.
    far.getItem(40 + 12 + 2) = 400.0f;
    manager->expandStateVector(far);
    EXPECT_EQ(1, log.asserts("mState.getFeature(i)(2) > -20 && mState.getFeature(i)(2) < 300"));
}

TEST(StateInitialisationTest, DeltaIsClampedToTheMagnitudeOfItsBound) {
    struct Case {
        float start, maxDelta, correction, expected;
    };
    // 0.9 + 0.5 = 1.4 is cut to 1.0, and a bound of -1.0 acts like 1.0. On the negative side the
    // cut is at -1.0. The last case, 0.2 + 0.3 = 0.5, stays inside and passes through.
    const Case cases[] = {{0.9f, 1.0f, 0.5f, 1.0f},
                          {0.9f, -1.0f, 0.5f, 1.0f},
                          {-0.9f, 1.0f, -0.5f, -1.0f},
                          {0.2f, 1.0f, 0.3f, 0.5f}};
    for (const Case& c : cases) {
        VIO::SensorFusionParameters params = FilterTest::makeParams(true);
        params.EKF.maxDelta = c.maxDelta;
        params.Stateinit.delta = c.start;
        VkTest::LogCapture log;
        std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
        VIO::ErrorStateVector dx(AR::Math::ZeroVector());
        // Index 18 is delta, directly after the three gravity entries.
        dx.getItem(18) = c.correction;
        manager->expandStateVector(dx);
        EXPECT_FLOAT_EQ(c.expected, manager->getState().getNavStates().delta) << c.start << " " << c.maxDelta;
    }
}

// The columns a feature appended to the bare navigation state takes, filled.
Mnxn& fillNewFeatureColumns(StateManager& manager) {
    // Without calibration and clones the navigation state ends at 14, so a new feature takes 15 to
    // 17. The 5s play the part of values left by an earlier, longer state: an append that did not
    // overwrite them would give the feature false correlations. The returned reference is read
    // again after the append.
    Mnxn& P = manager.getFullErrorCovarMatrix(VIO::SYMMETRY_FULL);
    for (size_t r = 0; r < 18; ++r) {
        for (size_t k = 15; k < 18; ++k) P[r][k] = 5.0f;
    }
    return P;
}

// Looks at the part of the new columns above the feature's own block. Rows 15 to 17 hold that
// block, which the callers check themselves.
void expectNewFeatureUncorrelated(const Mnxn& P) {
    for (size_t r = 0; r < 15; ++r) {
        for (size_t k = 15; k < 18; ++k) EXPECT_EQ(0.0f, P[r][k]) << r << "," << k;
    }
}

TEST(StateInitialisationTest, NewFeaturesChooseTheirDepthParameterByDistance) {
    // From 2 upwards the third entry is 1/z, below that log(z); a depth equal to the threshold
    // takes the inverse form. The deviation scales with the derivative: 0.4 / 2^2 = 0.1 and 0.8 /
    // 4^2 = 0.05 for inverse depth, 0.3 / 1.5 = 0.2 for log depth.
    struct Case {
        float z, zStd, expectedRho, expectedSigma;
    };
    // "SFConfig.robust.depthParamThreshold" is 2 by default.
    const Case cases[] = {{2.0f, 0.4f, 0.5f, 0.1f}, {4.0f, 0.8f, 0.25f, 0.05f}, {1.5f, 0.3f, std::log(1.5f), 0.2f}};
    for (const Case& c : cases) {
        VIO::SensorFusionParameters params = FilterTest::makeParams(false);
        VkTest::LogCapture log;
        std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
        Mnxn& P = fillNewFeatureColumns(*manager);
        manager->appendNewFeature(V3(0.1f, 0.2f, c.z), c.zStd, M2x2(1.0f, 0.5f, 0.25f, 2.0f));
        const State& state = manager->getState();
        ASSERT_EQ(18, state.getSize());
        EXPECT_FLOAT_EQ(c.expectedRho, state.getFeature(0).getItem(2)) << c.z;
        expectNewFeatureUncorrelated(P);
        // The bearing covariance has unequal off-diagonals, 0.5 and 0.25, so a transposed copy
        // would fail.
        const float block[3][3] = {{1.0f, 0.5f, 0.0f}, {0.25f, 2.0f, 0.0f}, {0.0f, 0.0f, c.expectedSigma * c.expectedSigma}};
        for (size_t a = 0; a < 3; ++a) {
            for (size_t b = 0; b < 3; ++b) EXPECT_FLOAT_EQ(block[a][b], P[15 + a][15 + b]) << c.z << " " << a << b;
        }
        EXPECT_EQ(0, log.allAsserts());
    }
}

// A correlated covariance of (x, y, depth) is carried into the depth parameter
// by its derivative: 1/d (log depth) or -1/d^2 (inverse depth).
TEST(StateInitialisationTest, NewFeaturesTakeACorrelatedCovarianceIntoTheirDepthParameter) {
    struct Case {
        float z, derivative;
    };
    const Case cases[] = {{4.0f, -1.0f / 16.0f}, {1.5f, 1.0f / 1.5f}};
    const M3x3 cov(2.0f, 0.5f, -0.3f, 0.5f, 1.0f, 0.2f, -0.3f, 0.2f, 0.8f);
    for (const Case& c : cases) {
        VIO::SensorFusionParameters params = FilterTest::makeParams(false);
        VkTest::LogCapture log;
        std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
        Mnxn& P = fillNewFeatureColumns(*manager);
        manager->appendNewFeature(V3(0.1f, 0.2f, c.z), cov);
        const State& state = manager->getState();
        ASSERT_EQ(18, state.getSize());
        const float third = c.z >= 2.0f ? 1.0f / c.z : std::log(c.z);
        EXPECT_FLOAT_EQ(third, state.getFeature(0).getItem(2)) << c.z;
        expectNewFeatureUncorrelated(P);
        // The change of variable is diagonal, so each entry is scaled by its row's and its
        // column's factor. At z = 4 the depth variance becomes 0.8 / 256 = 0.003125, and the
        // x-depth term goes from -0.3 to 0.01875: inverse depth falls as depth grows, so the sign
        // flips.
        const float scale[3] = {1.0f, 1.0f, c.derivative};
        for (size_t a = 0; a < 3; ++a) {
            for (size_t b = 0; b < 3; ++b)
                EXPECT_FLOAT_EQ(cov.getItem(a, b) * scale[a] * scale[b], P[15 + a][15 + b]) << c.z << " " << a << b;
        }
        // Uncorrelated, it is the block the depth deviation gives.
        std::unique_ptr<StateManager> other = FilterTest::makeStateManager(params);
        const M2x2 bearing(2.0f, 0.5f, 0.5f, 1.0f);
        other->appendNewFeature(V3(0.1f, 0.2f, c.z), 0.3f, bearing);
        std::unique_ptr<StateManager> full = FilterTest::makeStateManager(params);
        // Both overloads must agree when their inputs mean the same: 0.09 is 0.3 squared, and the
        // cross terms with depth are zero.
        full->appendNewFeature(V3(0.1f, 0.2f, c.z), M3x3(2.0f, 0.5f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.09f));
        for (size_t a = 15; a < 18; ++a) {
            for (size_t b = 15; b < 18; ++b)
                EXPECT_FLOAT_EQ(other->getState().getCovariance()[a][b], full->getState().getCovariance()[a][b]);
        }
        EXPECT_EQ(0, log.allAsserts());
    }
}

// The kept features' rows and columns against removing them from a dense copy.
TEST(StateInitialisationTest, DeletingFeaturesCompactsTheUpperTriangle) {
    struct Case {
        std::vector<bool> keep;
    };
    const Case cases[] = {{{true, true, true, true, true}},
                          {{false, false, false, false, false}},
                          {{true, false, true, false, true}},
                          {{false, true, true, false, false}}};
    for (const Case& c : cases) {
        VIO::SensorFusionParameters params = FilterTest::makeParams(false);
        VkTest::LogCapture log;
        std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
        FilterTest::addClonesAndFeatures(*manager, 2, 5);
        const size_t n = 15 + 12 + 15;
        ASSERT_EQ(int(n), manager->getState().getSize());
        const Dense reference = FilterTest::randomSPD(n, 7);
        Mnxn& P = manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL);
        FilterTest::store(P, reference);
        std::vector<V3> features;
        for (int j = 0; j < 5; ++j) features.push_back(manager->getState().getFeature(j));

        VIO::InstateFeatBoolVector status;
        std::vector<size_t> kept;
        for (size_t i = 0; i < n; ++i) {
            // Features begin at 15 + 12 = 27, three entries each. Keeping features 0, 2 and 4
            // keeps 27 to 29, 33 to 35 and 39 to 41, so row 30 of the result must equal old row
            // 33.
            if (i < 27 || c.keep[(i - 27) / 3]) kept.push_back(i);
        }
        for (bool k : c.keep) status.push_back(k);
        manager->deleteFeatures(status);

        const State& state = manager->getState();
        ASSERT_EQ(int(kept.size()), state.getSize());
        int f = 0;
        for (int j = 0; j < 5; ++j) {
            if (c.keep[size_t(j)]) {
                // f advances only for a kept feature, so this also checks that the survivors stay
                // in their order.
                EXPECT_TRUE(state.getFeature(f++) == features[size_t(j)]);
            }
        }
        EXPECT_EQ(f, state.numFeatures());
        for (size_t a = 0; a < kept.size(); ++a) {
            for (size_t b = a; b < kept.size(); ++b)
                EXPECT_EQ(SFType(reference(kept[a], kept[b])), P[a][b]) << a << "," << b;
        }
        EXPECT_EQ(0, log.allAsserts());
    }
}

TEST(StateInitialisationTest, BootstrapFeaturesUseValidDepthsAndTheConfiguredPrior) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    // These two settings are the fallback for a point without a valid depth: 0.7 goes straight
    // into the third entry and 2.0 into its variance.
    params.Features.logDepthBootstrap = 0.7;
    params.Initialuncertainty.DepthFeat = 2.0f;
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
    Mnxn& P = manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL);
    P[0][5] = 3.0f;  // navigation off-diagonals are dropped
    VIO::Vec2FVector points, others;
    VIO::DepthEstimateVector depths;
    VIO::M2x2Vector covs;
    const VIO::FrameId frame(AR::Common::TimeStamp::fromNanoSeconds(1000), 0);
    for (int i = 0; i < 3; ++i) {
        points.push_back(V2(0.1f * float(i), 0.2f));
        covs.push_back(M2x2(0.01f * float(i + 1), 0.001f, 0.001f, 0.02f));
    }
    depths.push_back(VIO::DepthEst(2.0f, 0.5f, VIO::DepthEst::SET_FROM_STEREO, frame));
    depths.push_back(VIO::DepthEst());  // invalid: the prior
    depths.push_back(VIO::DepthEst(4.0f, 2.0f, VIO::DepthEst::PREDICTED, frame));
    manager->setInitialCamMeasurements(points, depths, others, covs);
    const State& state = manager->getState();
    ASSERT_EQ(24, state.getSize());
    // Valid depths are stored as logs here, at 4.0 too, where appendNewFeature would choose
    // inverse depth. The variance is (deviation / depth) squared. Features start at 15, so their
    // third entries are 17, 20 and 23.
    EXPECT_FLOAT_EQ(std::log(2.0f), state.getFeature(0).getItem(2));
    EXPECT_FLOAT_EQ(0.7f, state.getFeature(1).getItem(2));
    EXPECT_FLOAT_EQ(std::log(4.0f), state.getFeature(2).getItem(2));
    EXPECT_EQ(0.0f, P[0][5]);
    EXPECT_EQ(params.Initialuncertainty.OmSB, P[3][3]);
    EXPECT_FLOAT_EQ(0.0625f, P[17][17]);  // (0.5 / 2)^2
    EXPECT_FLOAT_EQ(2.0f, P[20][20]);
    EXPECT_FLOAT_EQ(0.25f, P[23][23]);  // (2 / 4)^2
    EXPECT_FLOAT_EQ(0.02f, P[18][18]);
    EXPECT_FLOAT_EQ(0.001f, P[18][19]);
    EXPECT_EQ(0.0f, P[15][18]);
    EXPECT_EQ(0, log.allAsserts());

    // Depths of another count are not used.
    std::unique_ptr<StateManager> other = FilterTest::makeStateManager(params);
    // Two depths now face three points. The list is dropped as a whole: feature 0 gets the 0.7
    // fallback although its own depth is still valid.
    depths.pop_back();
    other->setInitialCamMeasurements(points, depths, others, covs);
    EXPECT_EQ(1, log.asserts("depthAvailable || sparseDepthMap.size() == 0"));
    EXPECT_FLOAT_EQ(0.7f, other->getState().getFeature(0).getItem(2));
}

// Mended: features beyond the fixed limit are refused with nothing changed.
TEST(StateInitialisationTest, FeaturesBeyondTheLimitAreRefusedUnchanged) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
    VIO::Vec2FVector points, others;
    VIO::DepthEstimateVector depths;
    VIO::M2x2Vector covs;
    // 21 is one more than the limit. The call is refused as a whole, not cut to 20, and the state
    // keeps its 40 entries.
    for (int i = 0; i < 21; ++i) {
        points.push_back(V2(0.0f, 0.0f));
        covs.push_back(M2x2(1.0f, 0.0f, 0.0f, 1.0f));
    }
    const SFType p00 = manager->getState().getCovariance()[0][0];
    manager->setInitialCamMeasurements(points, depths, others, covs);
    EXPECT_EQ(1, log.asserts("numFeatures() + newFeatures <= MAX_INSTATE_FEAT"));
    EXPECT_EQ(40, manager->getState().getSize());
    EXPECT_EQ(0, manager->getState().numFeatures());

    FilterTest::addClonesAndFeatures(*manager, 8, 20);
    ASSERT_EQ(148, manager->getState().getSize());
    log.clear();
    Mnxn& P = manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL);
    // Marks the top right corner of the 148 entries (40 + 48 + 60) so that the check after the
    // refused append can tell whether the last column was touched.
    P[0][147] = 0.5f;
    // One more feature would make 21 features and 151 entries. Both limits are reported by this
    // single call, so the first failed check must not skip the second.
    manager->appendNewFeature(V3(0.0f, 0.0f, 1.0f), 0.1f, M2x2(1.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(1, log.asserts("numFeatures() + newFeatures <= MAX_INSTATE_FEAT"));
    EXPECT_EQ(1, log.asserts("size + 6 * clones + 3 * newFeatures <= MAX_STATE_SIZE"));
    EXPECT_EQ(148, manager->getState().getSize());
    EXPECT_EQ(0.5f, P[0][147]);
    EXPECT_EQ(p00, P[0][0]);
}

TEST(StateInitialisationTest, RealignMovesPoseAndVelocityOnly) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    VkTest::LogCapture log;
    std::unique_ptr<StateManager> manager(new StateManager());
    manager->setParameters(&params, nullptr);
    manager->resetStateAndCovariance(VIO::SE3Pose(M3x3(AR::Math::IdentityMatrix(3)), V3(1.0f, 0.0f, 0.0f)),
                                     V3(0.0f, 1.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
    // A quarter turn about z, taking x to y. Position (1, 0, 0) goes to (0, 1, 0) and then gains
    // the shift of 5 in z; velocity (0, 1, 0) goes to (-1, 0, 0) and takes no shift, being a
    // direction and not a point. The orientation started at identity, so it ends as Rz90 itself.
    const M3x3 Rz90(0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    manager->realignPose(VIO::SE3Pose(Rz90, V3(0.0f, 0.0f, 5.0f)));
    const State::NavigationStates& s = manager->getState().getNavStates();
    expectNear(V3(0.0f, 1.0f, 5.0f), s.Tsb, 0.0, "Tsb");
    expectNear(V3(-1.0f, 0.0f, 0.0f), s.Vsb, 0.0, "Vsb");
    EXPECT_TRUE(s.Rsb == Rz90);
    EXPECT_TRUE(s.Gravity == V3(0.0f, 0.0f, -9.81f));
}

}  // namespace
