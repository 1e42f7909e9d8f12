// The stationary pseudo measurements: their set-up values, which ones a frame
// appends for each stationary state, the running speed maximum, the one-shot
// viewing-axis request, the zero-vector guards and the statistics lines.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FilterTestSupport.h"
#include "VIO/filter/EkfManager.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::STATSTATE;
using VIO::V3;

// The filter gets a pointer to params and not a copy: tests change f.params after construction and
// expect the change to take effect. Members are destroyed in reverse order, so ekf goes first,
// then manager, then params, and neither of the two that ekf works with disappears before it.
struct Fixture {
    Fixture() : params(FilterTest::makeParams(false)) {
        params.Autocal.estimateGravity = true;
        params.Pseudomeasurements.useZeroVelocityUpdate = true;
        params.Pseudomeasurements.useZeroPositionUpdate = true;
        params.Pseudomeasurements.useGravityUpdate = true;
        params.Pseudomeasurements.maxSpeedForNearZeroVelocity = 0.05f;
        params.Reset.useZero1DvelUpdate = true;
        manager.reset(new VIO::StateManager());
        ekf.reset(new VIO::EkfManager(*manager));
        ekf->setParameters(&params, nullptr);
        manager->resetStateAndCovariance(VIO::SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
    }

    // Goes through the error state, as a filter update would. expandStateVector() adds dx to the
    // state, so dx holds the difference to the present velocity at indices 12 to 14 and zero
    // elsewhere; pose, biases and gravity stay as they are.
    void setVelocity(const V3& v) {
        VIO::ErrorStateVector dx(AR::Math::ZeroVector());
        for (size_t k = 0; k < 3; ++k) dx.getItem(12 + k) = v.getItem(k) - nav().Vsb.getItem(k);
        manager->expandStateVector(dx);
    }

    const VIO::State::NavigationStates& nav() const { return manager->getState().getNavStates(); }

    // Runs the selection for one frame. The list holds pointers to measurement objects owned by
    // ekf, so it must not outlive the fixture, and a later frame() can set up the same objects
    // with new values.
    VIO::PseudoMeasurementList frame(STATSTATE stat) {
        VIO::PseudoMeasurementList list;
        EXPECT_EQ(int(list.size()), 0);
        const int n = ekf->appendPseudoMeasurements(stat, list);
        EXPECT_EQ(n, int(list.size()));
        return list;
    }

    // These four return addresses inside ekf, so a test can tell by identity which measurement was
    // appended, without asking for its type.
    const VIO::IMeasurement* zeroSpeed() const { return &ekf->getZeroVelocityMeas(); }
    const VIO::IMeasurement* zeroPosition() const { return &ekf->getZeroPositionMeas(); }
    const VIO::IMeasurement* viewingAxis() const { return &ekf->getZeroVelocity1DMeas(); }
    const VIO::IMeasurement* gravity() const { return &ekf->getGravityLengthMeas(); }

    VIO::SensorFusionParameters params;
    std::unique_ptr<VIO::StateManager> manager;
    std::unique_ptr<VIO::EkfManager> ekf;
};

// Searches by address, for tests where the position in the list doesn't matter.
bool holds(const VIO::PseudoMeasurementList& list, const VIO::IMeasurement* m) {
    for (uint32_t i = 0; i < list.size(); ++i) {
        if (list[i] == m) return true;
    }
    return false;
}

TEST(PseudoMeasurements, ZeroSpeedAlongTheVelocityDirection) {
    Fixture f;
    // The speed is sqrt(0.03^2 + 0.04^2) = 0.05 m/s. The direction is therefore (0.6, 0.8, 0), and
    // the innovation is zero minus the speed, -0.05.
    f.setVelocity(V3(0.03f, 0.04f, 0.0f));
    const VIO::PseudoMeasurementList list = f.frame(STATSTATE::EXACTLY_STATIONARY);
    ASSERT_EQ(3u, list.size());
    // The order in the list is fixed: speed, position, gravity.
    EXPECT_EQ(f.zeroSpeed(), list[0]);
    EXPECT_EQ(f.zeroPosition(), list[1]);
    EXPECT_EQ(f.gravity(), list[2]);
    const VIO::ConstantVelocityMeasurement& m = f.ekf->getZeroVelocityMeas();
    EXPECT_NEAR(0.6f, m.getH().getItem(0), 1e-6f);
    EXPECT_NEAR(0.8f, m.getH().getItem(1), 1e-6f);
    EXPECT_EQ(0.0f, m.getH().getItem(2));
    EXPECT_NEAR(-0.05f, m.getInnovation().getItem(0), 1e-6f);
    EXPECT_EQ(f.params.Measurementnoise.varZeroVelocityNoise, m.getNoise());
    EXPECT_EQ(1, f.ekf->getDebugZeroVelUpdates().zeroVelocityUpdates);
    // Using the zero velocity update clears the speed maximum, so the next one in a
    // near-stationary state needs new motion first.
    EXPECT_EQ(0.0f, f.ekf->getMaxSquaredSpeed());
}

TEST(PseudoMeasurements, GravityLengthInnovationIsTheConfiguredNormMinusTheLength) {
    Fixture f;
    f.params.Pseudomeasurements.gravityNorm = 9.81f;
    // The length is 9.7, so the innovation is 9.81 - 9.7 = 0.11 and the direction is the gravity
    // vector divided by its length, (0, -1, 0).
    f.manager->initGravity(V3(0.0f, -9.7f, 0.0f));
    const VIO::PseudoMeasurementList list = f.frame(STATSTATE::MOVING);
    ASSERT_EQ(1u, list.size());
    const VIO::GravityLengthMeasurement& g = f.ekf->getGravityLengthMeas();
    EXPECT_NEAR(0.11f, g.getInnovation().getItem(0), 1e-5f);
    EXPECT_TRUE(V3(0.0f, -1.0f, 0.0f) == g.getH());
    EXPECT_EQ(9.81f, g.gravityNorm);
}

TEST(PseudoMeasurements, NearStationaryWaitsForMotionSinceTheLastUpdate) {
    Fixture f;
    // 0.01 m/s is below the configured 0.05 m/s and nothing faster has been seen, so the update is
    // skipped and counted as a low-speed skip.
    f.setVelocity(V3(0.01f, 0.0f, 0.0f));
    VIO::PseudoMeasurementList list = f.frame(STATSTATE::NEAR_STATIONARY);
    EXPECT_FALSE(holds(list, f.zeroSpeed()));
    EXPECT_FALSE(holds(list, f.zeroPosition()));
    EXPECT_EQ(1, f.ekf->getDebugZeroVelUpdates().lowSpeedSkips);

    // 0.1 m/s is above the limit. A moving frame appends no zero-speed measurement, but it does
    // record the squared speed, 0.01 against a limit of 0.05^2 = 0.0025.
    f.setVelocity(V3(0.1f, 0.0f, 0.0f));
    list = f.frame(STATSTATE::MOVING);
    EXPECT_FALSE(holds(list, f.zeroSpeed()));
    EXPECT_NEAR(0.01f, f.ekf->getMaxSquaredSpeed(), 1e-7f);

    // The same slow speed as in the first frame now leads to an update, because the maximum of the
    // moving frame is still remembered. The update then clears it.
    f.setVelocity(V3(0.01f, 0.0f, 0.0f));
    list = f.frame(STATSTATE::NEAR_STATIONARY);
    EXPECT_TRUE(holds(list, f.zeroSpeed()));
    EXPECT_TRUE(holds(list, f.zeroPosition()));
    EXPECT_EQ(0.0f, f.ekf->getMaxSquaredSpeed());
    EXPECT_EQ(1, f.ekf->getDebugZeroVelUpdates().lowSpeedSkips);
    EXPECT_EQ(3, f.ekf->getDebugZeroVelUpdates().frames);

    // needZeroVelocityUpdate asks the same question without clearing the maximum.
    EXPECT_FALSE(f.ekf->needZeroVelocityUpdate(STATSTATE::NEAR_STATIONARY));
    EXPECT_EQ(2, f.ekf->getDebugZeroVelUpdates().lowSpeedSkips);
    EXPECT_TRUE(f.ekf->needZeroVelocityUpdate(STATSTATE::EXACTLY_STATIONARY));
    EXPECT_FALSE(f.ekf->needZeroVelocityUpdate(STATSTATE::MOVING));
    EXPECT_FALSE(f.ekf->needZeroVelocityUpdate(STATSTATE::UNKNOWN));
    // The switch overrules the stationary state, and takes effect without another setParameters().
    f.params.Pseudomeasurements.useZeroVelocityUpdate = false;
    EXPECT_FALSE(f.ekf->needZeroVelocityUpdate(STATSTATE::EXACTLY_STATIONARY));
}

TEST(PseudoMeasurements, MovingAndUnknownAppendOnlyGravityAndARequestedViewingAxis) {
    for (STATSTATE stat : {STATSTATE::MOVING, STATSTATE::UNKNOWN}) {
        Fixture f;
        // Only the z component matters for the viewing axis: with -0.3 m/s along z the innovation
        // is 0 - (-0.3) = 0.3.
        f.setVelocity(V3(0.5f, 0.2f, -0.3f));
        f.ekf->mRequest1DVelocityUpdate = true;
        VIO::PseudoMeasurementList list = f.frame(stat);
        ASSERT_EQ(2u, list.size());
        EXPECT_EQ(f.viewingAxis(), list[0]);
        EXPECT_EQ(f.gravity(), list[1]);
        EXPECT_FALSE(f.ekf->mRequest1DVelocityUpdate);
        // Rsb and Ombc are the identity: the viewing axis is z.
        const VIO::ConstantVelocity1DMeasurement& m = f.ekf->getZeroVelocity1DMeas();
        EXPECT_TRUE(V3(0.0f, 0.0f, 1.0f) == m.getH());
        EXPECT_NEAR(0.3f, m.getInnovation().getItem(0), 1e-6f);
        // The request is used once.
        list = f.frame(stat);
        ASSERT_EQ(1u, list.size());
        EXPECT_EQ(f.gravity(), list[0]);
    }
}

TEST(PseudoMeasurements, NoDirectionFromAZeroVectorAndNoNaNInTheUpdate) {
    Fixture f;
    f.setVelocity(V3(0.2f, 0.0f, 0.0f));
    // Raises the squared speed maximum to 0.04, above the limit of 0.0025. Without this moving
    // frame the near-stationary one below would be skipped for low speed and never reach the zero
    // vector.
    f.frame(STATSTATE::MOVING);
    f.setVelocity(V3(0.0f, 0.0f, 0.0f));
    f.manager->initGravity(V3(0.0f, 0.0f, 0.0f));
    VkTest::LogCapture log;
    // Near-stationary after motion at exactly zero speed: the zero-position
    // measurement stands, the zero-speed one has no direction.
    const VIO::PseudoMeasurementList list = f.frame(STATSTATE::NEAR_STATIONARY);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(f.zeroPosition(), list[0]);
    // Counted as an update although only the position part could be built.
    EXPECT_EQ(1, f.ekf->getDebugZeroVelUpdates().zeroVelocityUpdates);
    // A zero gravity vector has no direction either: it is reported by an assert and the gravity
    // measurement is left out of the list.
    EXPECT_EQ(1, log.asserts("AR::Math::squaredNorm(state.getNavStates().Gravity)>0"));

    AR::Common::ArrayView<VIO::IMeasurement*> batch(const_cast<VIO::IMeasurement**>(list.begin()), list.size());
    EXPECT_TRUE(f.ekf->newMeasurementsUpdate(batch));
    const VIO::State& s = f.manager->getState();
    // A division by a zero length would give NaN, which the gain spreads over the covariance;
    // checking the whole diagonal finds it wherever it lands.
    for (int i = 0; i < s.getSize(); ++i) ASSERT_TRUE(std::isfinite(s.getCovariance()[size_t(i)][i])) << i;
    EXPECT_TRUE(std::isfinite(s.getNavStates().Tsb.getItem(0)));
}

TEST(PseudoMeasurements, UpdatesPullTheStateTowardsRest) {
    Fixture f;
    f.setVelocity(V3(0.03f, 0.04f, 0.0f));
    const VIO::PseudoMeasurementList list = f.frame(STATSTATE::EXACTLY_STATIONARY);
    AR::Common::ArrayView<VIO::IMeasurement*> batch(const_cast<VIO::IMeasurement**>(list.begin()), list.size());
    ASSERT_TRUE(f.ekf->newMeasurementsUpdate(batch));
    EXPECT_TRUE(f.ekf->mLastUpdateOk);
    // The speed was 0.05 m/s before the update, so at least 98 percent of it has to go.
    EXPECT_LT(AR::Math::norm(f.nav().Vsb), 0.001f);
    EXPECT_NEAR(9.79f, AR::Math::norm(f.nav().Gravity), 0.02f);
}

TEST(PseudoMeasurements, DirectionMeasurementProductsAndStackedRows) {
    Fixture f;
    f.setVelocity(V3(0.03f, 0.04f, 0.0f));
    FilterTest::store(f.manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL),
                      FilterTest::randomSPD(size_t(f.manager->getState().getSize()), 9));
    VIO::ConstantVelocityMeasurement m;
    // The 0.25 given here differs from the configured noise, which lets the checks below tell
    // which of the two each path uses.
    m.setup(f.manager->getState(), 0.25f);
    const VIO::State& s = f.manager->getState();
    const size_t n = size_t(s.getSize());
    std::unique_ptr<VIO::Mnxn> work(new VIO::Mnxn());
    VIO::MxnxSlice PHt = work->view(0, 0, n, 1);
    m.computePHt(PHt, s);
    const VIO::Mnxn& P = s.getCovariance();
    // P * H^T for h = (0.6, 0.8, 0) at indices 12 to 14: a weighted sum of two rows of P. The z
    // row drops out because its weight is zero.
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(0.6f * P[12][i] + 0.8f * P[13][i], (*work)[i][0], 1e-6f);
    std::unique_ptr<VIO::Mnxn> out(new VIO::Mnxn());
    VIO::MxnxSlice HPHt = out->view(0, 0, 1, 1);
    m.computeHPHt(HPHt, PHt, s);
    // The same weights are applied once more, now to rows 12 and 13 of the PHt just computed, so
    // computePHt() has to run first.
    EXPECT_NEAR(0.6f * (*work)[12][0] + 0.8f * (*work)[13][0], (*out)[0][0], 1e-6f);
    VIO::MxnxSlice R = out->view(5, 5, 1, 1);
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        // This path reads the variance from the parameters and ignores the 0.25 of setup(). It
        // also writes the log line.
        m.computeRobustMeasurementCovariance(R, HPHt, f.params);
        EXPECT_EQ(1, log.countEnding("stationary: zero velocity update"));
    }
    EXPECT_EQ(f.params.Measurementnoise.varZeroVelocityNoise, (*out)[5][5]);

    VIO::Measurement stacked;
    stacked.jacobian.reserve(10);
    m.addToMeasurement(stacked, s);
    f.ekf->getGravityLengthMeas();
    ASSERT_EQ(1u, stacked.jacobian.getEntries().size());
    EXPECT_EQ(12, stacked.jacobian.getEntries()[0].col);
    VIO::MxnxSlice joint = out->view(0, 0, 1, 1);
    // [0][0] still holds HPHt from above. The setter replaces it with the 0.25 of setup(), not
    // with the configured noise used a few lines earlier.
    stacked.covarianceSetters[0](joint, joint);
    EXPECT_EQ(0.25f, (*out)[0][0]);
}

TEST(PseudoMeasurements, StatisticsLines) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    {
        // Four frames: the slow near-stationary one is skipped, the stationary one is used and the
        // two moving ones count only towards the total. That gives 1/4 used and 1/4 low-speed
        // skips.
        Fixture f;
        f.setVelocity(V3(0.01f, 0.0f, 0.0f));
        f.frame(STATSTATE::NEAR_STATIONARY);
        f.frame(STATSTATE::EXACTLY_STATIONARY);
        f.frame(STATSTATE::MOVING);
        f.frame(STATSTATE::MOVING);
        // Set by hand, since no measurement update runs here that could raise it.
        f.ekf->getDebugZeroVelUpdates().updatesSkipped = 2;
    }
    // The lines are looked for only after the block has destroyed the fixture, so they need no
    // extra call to be written.
    EXPECT_EQ(1, log.countEnding("Zero velocity updates used 1/4 frames (25.00 percent)"));
    EXPECT_EQ(1, log.countEnding("2/4 updates skipped (50.00 percent)"));
    EXPECT_EQ(1, log.countEnding("1/4 low-speed ZV updates skipped (25.00 percent)"));
    log.clear();
    { Fixture unused; }
    // With no frames at all the statistics are left out, since there is no total to divide by.
    EXPECT_EQ(0, log.count("percent)"));
}

}  // namespace

namespace {

// The update of a frame held at rest: each axis of the gyroscope bias moves
// towards the mean reading by the scalar Kalman gain P / (P + R) of its own
// (the initial covariance is diagonal), the position stays that of the
// frame's start.
TEST(PseudoMeasurements, UpdateAtRestTakesTheMeanGyroscopeReadingAsTheBias) {
    Fixture f;
    // Has to come before the update: it marks the pose at the start of the frame, which
    // updateAtRest() then holds.
    f.ekf->startFrame();
    const V3 mean(-0.0023f, 0.0249f, 0.0817f);
    const V3 variance(1e-6f, 2e-6f, 4e-6f);
    double expected[3];
    for (size_t a = 0; a < 3; ++a) {
        // The gyroscope bias sits at error-state indices 0 to 2. P is read before the update,
        // because the update shrinks it and the gain depends on the old value.
        const double P = f.manager->getState().getCovariance()[a][a];
        ASSERT_GT(P, 0.0);
        // The bias starts at zero, so the innovation is the mean itself and the new bias is gain *
        // mean. The three variances differ, so a mixed-up axis would show.
        expected[a] = P / (P + double(variance.getItem(a))) * double(mean.getItem(a));
    }
    const V3 start = f.nav().Tsb;
    VkTest::LogCapture log;
    ASSERT_TRUE(f.ekf->updateAtRest(mean, variance));
    for (size_t a = 0; a < 3; ++a) {
        // The tolerance is relative to the expected value, as the means range from 0.0023 to
        // 0.0817 and one absolute bound wouldn't suit both.
        EXPECT_NEAR(expected[a], f.nav().wBias.getItem(a), 1e-4 * std::fabs(expected[a])) << a;
        EXPECT_NEAR(start.getItem(a), f.nav().Tsb.getItem(a), 1e-6f) << a;
    }
    // The bias in the line is the one before the update, hence the zeros although the state has
    // already moved on.
    EXPECT_EQ(1, log.count("stationary: update at rest, mean gyro -0.002300 0.024900 0.081700, gyro bias 0.000000 "
                           "0.000000 0.000000"));
    // The bias measurement itself: h the axis, innovation mean - bias, R as given.
    VIO::GyroBiasMeasurement m;
    m.setup(f.manager->getState(), 2, 0.09f, 3e-6f);
    EXPECT_EQ(V3(0.0f, 0.0f, 1.0f), m.getH());
    EXPECT_NEAR(0.09f - f.nav().wBias.getItem(2), m.getInnovation().getItem(0), 1e-7f);
    std::unique_ptr<VIO::Mnxn> R(new VIO::Mnxn);
    VIO::MxnxSlice r = R->view(0, 0, 1, 1);
    // The same slice serves as output and as HPHt argument. R is just the variance given to
    // setup(), unlike the zero velocity measurement, which takes it from the parameters.
    m.computeRobustMeasurementCovariance(r, r, f.params);
    EXPECT_EQ(3e-6f, (*R)[0][0]);
}

}  // namespace
