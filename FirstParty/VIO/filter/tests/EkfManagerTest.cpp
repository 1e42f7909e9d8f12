// The EKF manager: the cadence of the deferred covariance step, the
// mid-interval rotation, clone removal, and the two restarts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "FilterTestSupport.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/filter/ResetState.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::M3x3;
using VIO::SFType;
using VIO::V3;

// Builds a filter for a body that spins at 0.5 rad/s about z without moving: the accelerometer's
// +9.81 cancels gravity's -9.81, and a turn about z keeps the two aligned. The EKF manager gets
// the address of params, so a test can change f.params after construction and the next step
// follows the new setting. The member order matters: ekf is built on *manager and must be
// destroyed before it, and params goes last.
struct Fixture {
    explicit Fixture(bool allCalibration = false) : params(FilterTest::makeParams(allCalibration)) {
        // With this off, the skip settings decide when the covariance moves; tests of the forced
        // form switch it on themselves.
        params.Propagation.useUpdatedProp = false;
        manager.reset(new VIO::StateManager());
        ekf.reset(new VIO::EkfManager(*manager));
        ekf->setParameters(&params, nullptr);
        manager->resetStateAndCovariance(VIO::SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
        ekf->mGyro = V3(0.0f, 0.0f, 0.5f);
        ekf->mAccel = V3(0.0f, 0.0f, 9.81f);
    }

    // Integrates dt seconds with the readings set in the constructor. A step that propagates the
    // covariance makes positionVariance() grow, which is how the tests tell it from a deferred
    // one.
    void step(SFType dt, bool force = false) {
        const M3x3 noise(AR::Math::IdentityMatrix(3));
        ekf->integrateStateAndCovariance(0, dt, noise * 1e-4f, noise * 1e-3f, force);
    }

    // Index 9 is the first of the three position entries of the error state; orientation starts at
    // 3 and velocity at 12. A deferred step leaves the value bit-identical, so the tests may
    // compare it exactly.
    SFType positionVariance() const { return manager->getState().getCovariance()[9][9]; }

    // Reaches the wanted velocity through an error-state correction: entries 12 to 14 hold target
    // minus current and the rest stay zero, so pose and biases do not move. From the fixture's
    // zero velocity the result is exactly v, which later comparisons with == rely on.
    void setVelocity(const V3& v) {
        VIO::ErrorStateVector dx(AR::Math::ZeroVector());
        for (size_t k = 0; k < 3; ++k)
            dx.getItem(12 + k) = v.getItem(k) - manager->getState().getNavStates().Vsb.getItem(k);
        manager->expandStateVector(dx);
    }

    VIO::SensorFusionParameters params;
    std::unique_ptr<VIO::StateManager> manager;
    std::unique_ptr<VIO::EkfManager> ekf;
};

TEST(EkfManager, EveryStepPropagatesWithoutSkipping) {
    Fixture f;
    f.params.Propagation.numCovPropToSkip = 0;
    for (int i = 0; i < 3; ++i) {
        const SFType before = f.positionVariance();
        f.step(0.004f);
        EXPECT_GT(f.positionVariance(), before) << i;
        EXPECT_EQ(0, f.ekf->getSkippedCovProps());
        EXPECT_EQ(1u, f.ekf->getPoseHistory().size());
        // The propagating step itself leaves one pose behind, stamped 0: history times count from
        // the last covariance step, not from the start of the run.
        EXPECT_EQ(0.0, f.ekf->getPoseHistory()[0].timeStamp);
    }
}

TEST(EkfManager, TimeSkippingPropagatesEveryThirdStepOverTheWholeInterval) {
    Fixture f;
    f.params.Propagation.doSkipOnTime = true;
    // With 4 ms steps the deferred time reaches 4, 8 and then 12 ms; 12 is the first to pass 10
    // ms, so the third step propagates and both the counter and the time return to zero.
    f.params.Propagation.minCovPropDT = 0.01f;
    const int expectedSkipped[] = {1, 2, 0, 1, 2, 0};
    for (int i = 0; i < 6; ++i) {
        const SFType before = f.positionVariance();
        f.step(0.004f);
        EXPECT_EQ(expectedSkipped[i], f.ekf->getSkippedCovProps()) << i;
        if (expectedSkipped[i] == 0) {
            EXPECT_GT(f.positionVariance(), before) << i;
            EXPECT_EQ(0.0f, f.ekf->getCovPropDt());
        } else {
            // A deferred step must not touch the covariance at all, hence the exact comparison; it
            // just adds its 4 ms to the pending time.
            EXPECT_EQ(before, f.positionVariance()) << i;
            EXPECT_NEAR(0.004f * float(expectedSkipped[i]), f.ekf->getCovPropDt(), 1e-7f);
        }
    }
    // The state is integrated on every step: 6 * 4 ms at 0.5 rad/s about z.
    const M3x3 expected = VIO::SO3Pose::exp(V3(0.0f, 0.0f, 0.012f));
    const M3x3& Rsb = f.manager->getState().getNavStates().Rsb;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(expected.getItem(i, j), Rsb.getItem(i, j), 1e-5f);
    }
}

TEST(EkfManager, UpdatedPropagationRunsOnlyOnForcedStepsWhichAppendNoPose) {
    Fixture f;
    f.params.Propagation.useUpdatedProp = true;
    const SFType start = f.positionVariance();
    for (int i = 0; i < 3; ++i) f.step(0.004f);
    EXPECT_EQ(start, f.positionVariance());
    // None of the unforced steps propagates in this mode, so all three stay pending and each has
    // added one pose to the history.
    EXPECT_EQ(3, f.ekf->getSkippedCovProps());
    EXPECT_EQ(3u, f.ekf->getPoseHistory().size());
    f.step(0.004f, true);
    EXPECT_GT(f.positionVariance(), start);
    EXPECT_EQ(0, f.ekf->getSkippedCovProps());
    // An unforced propagating step would leave one pose at time 0 here; a forced one leaves the
    // history empty.
    EXPECT_TRUE(f.ekf->getPoseHistory().empty());
}

TEST(EkfManager, NonPositiveStepsAreIgnored) {
    Fixture f;
    const V3 before = f.manager->getState().getNavStates().Tsb;
    // Without force, a zero or negative dt must leave no trace: no pose, no pending time, no
    // motion. With force, a zero dt does have an effect, as the next test shows.
    f.step(0.0f);
    f.step(-0.01f);
    EXPECT_TRUE(f.ekf->getPoseHistory().empty());
    EXPECT_EQ(0.0f, f.ekf->getCovPropDt());
    EXPECT_TRUE(before == f.manager->getState().getNavStates().Tsb);
}

// A frame on an IMU sample ends with a zero-length forced step: it propagates
// the covariance over the deferred steps exactly as a forced last step of the
// same interval does, and leaves the state alone. Both process-noise forms.
TEST(EkfManager, ZeroLengthForcedStepPropagatesTheDeferredInterval) {
    for (const bool updated : {true, false}) {
        // Both fixtures cover 16 ms: forcedLast in three plain steps and a forced one, zeroAfter
        // in four plain steps followed by a forced step of length zero.
        Fixture forcedLast, zeroAfter;
        for (Fixture* f : {&forcedLast, &zeroAfter}) {
            f->params.Propagation.useUpdatedProp = updated;
            // Ten is more than the four plain steps taken, so with useUpdatedProp off the skip
            // count cannot trigger a covariance step before the forced one.
            f->params.Propagation.numCovPropToSkip = 10;
        }
        const SFType start = forcedLast.positionVariance();
        for (int i = 0; i < 3; ++i) forcedLast.step(0.004f);
        forcedLast.step(0.004f, true);
        for (int i = 0; i < 4; ++i) zeroAfter.step(0.004f);
        // Precondition of the comparison: had one of the four steps already propagated, the
        // zero-length step would cover less than the whole interval.
        ASSERT_EQ(start, zeroAfter.positionVariance()) << updated;
        const V3 position = zeroAfter.manager->getState().getNavStates().Tsb;
        zeroAfter.step(0.0f, true);

        EXPECT_GT(zeroAfter.positionVariance(), start) << updated;
        EXPECT_TRUE(position == zeroAfter.manager->getState().getNavStates().Tsb) << updated;
        // Exact equality is fair here, because both states were integrated over the same four 4 ms
        // steps with the same readings.
        EXPECT_TRUE(forcedLast.manager->getState().getNavStates().Rsb ==
                    zeroAfter.manager->getState().getNavStates().Rsb)
            << updated;
        EXPECT_EQ(0, zeroAfter.ekf->getSkippedCovProps()) << updated;
        EXPECT_EQ(0.0f, zeroAfter.ekf->getCovPropDt()) << updated;
        EXPECT_TRUE(zeroAfter.ekf->getPoseHistory().empty()) << updated;
        const VIO::Mnxn& expected = forcedLast.manager->getState().getCovariance();
        const VIO::Mnxn& actual = zeroAfter.manager->getState().getCovariance();
        const int n = zeroAfter.manager->getState().getSize();
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                // Dividing by the two standard deviations turns the bound into one on correlation,
                // so entries of very different size, such as biases and positions, are held to the
                // same relative accuracy.
                const SFType scale = std::sqrt(expected[size_t(i)][i] * expected[size_t(j)][j]);
                ASSERT_NEAR(expected[size_t(i)][j], actual[size_t(i)][j], 1e-6f * scale) << updated << i << j;
            }
        }
    }
}

TEST(EkfManager, ZeroLengthForcedStepWithNothingDeferredChangesNothing) {
    Fixture f;
    f.params.Propagation.numCovPropToSkip = 0;
    f.step(0.004f);  // propagates at once
    const SFType variance = f.positionVariance();
    const V3 position = f.manager->getState().getNavStates().Tsb;
    // No step is pending, so the forced call has no interval to cover. It must not clear the
    // history either: the pose at 0 left by the first step is still the start of the next
    // interval.
    f.step(0.0f, true);
    EXPECT_EQ(variance, f.positionVariance());
    EXPECT_TRUE(position == f.manager->getState().getNavStates().Tsb);
    EXPECT_EQ(1u, f.ekf->getPoseHistory().size());
}

// Poses that carry nothing but a time stamp, which is enough for choosing an index.
AR::Common::Vector<VIO::HRpose> history(std::initializer_list<double> times) {
    AR::Common::Vector<VIO::HRpose> out;
    for (double t : times) {
        VIO::HRpose p;
        p.timeStamp = t;
        out.push_back(p);
    }
    return out;
}

TEST(EkfManager, MidIntervalPoseIsTheNearestTheLaterOfATie) {
    // Each case gives the history, half the interval and the expected index. Quarters and eighths
    // are exact in binary, so 0.125 between 0 and 0.25 is a true tie and picks index 1, as 0.625
    // between 0.5 and 0.75 picks 3. 0.6 is 0.1 from 0.5 but 0.15 from 0.75, so it picks 2. A
    // single pose is chosen however far away it lies.
    const struct {
        AR::Common::Vector<VIO::HRpose> poses;
        float half;
        int expected;
    } cases[] = {{history({0.0, 0.004, 0.008, 0.012}), 0.008f, 2},      {history({0.0, 0.25, 0.5}), 0.125f, 1},
                 {history({0.0, 0.25, 0.5, 0.75}), 0.625f, 3},          {history({0.0, 0.25, 0.5, 0.75}), 0.6f, 2},
                 {history({0.0, 0.004, 0.008, 0.012, 0.016}), 0.0f, 0}, {history({0.005}), 0.3f, 0}};
    for (const auto& c : cases) EXPECT_EQ(c.expected, VIO::EkfManager::midIntervalPoseIndex(c.poses, c.half));
}

TEST(EkfManager, CovarianceStepUsesTheRotationAtTheMiddleOfTheInterval) {
    Fixture f;
    f.params.Propagation.doSkipOnTime = true;
    f.params.Propagation.minCovPropDT = 0.004f;
    f.step(0.004f);  // propagates: history restarts with the pose at 0
    ASSERT_EQ(1u, f.ekf->getPoseHistory().size());
    EXPECT_EQ(0.0, f.ekf->getPoseHistory()[0].timeStamp);
    // Raised so that three more steps, 12 ms, stay pending and the fourth completes 16 ms.
    f.params.Propagation.minCovPropDT = 0.016f;
    M3x3 atMiddle;
    for (int i = 0; i < 3; ++i) {
        f.step(0.004f);
        // After the second step the state stands at 8 ms, half of the coming 16 ms interval. It is
        // copied now because the state moves on.
        if (i == 1) atMiddle = f.manager->getState().getNavStates().Rsb;
    }
    ASSERT_EQ(4u, f.ekf->getPoseHistory().size());
    EXPECT_NEAR(0.008, f.ekf->getPoseHistory()[2].timeStamp, 1e-7);
    // The history holds 0, 4, 8 and 12 ms; half of 16 ms selects index 2, whose rotation must be
    // the one copied above, bit for bit.
    f.step(0.004f);
    EXPECT_TRUE(atMiddle == f.ekf->getLastCovPropRotation());

    // With a single history pose the state's rotation is used.
    f.params.Propagation.minCovPropDT = 0.008f;
    f.step(0.004f);
    // Two 4 ms steps make up this 8 ms interval, so its middle is the state after the first of
    // them.
    const M3x3 current = f.manager->getState().getNavStates().Rsb;
    f.step(0.004f);
    // Shows that the second step did turn the body, so the match below cannot come from using the
    // rotation at the end of the interval.
    EXPECT_FALSE(current == f.manager->getState().getNavStates().Rsb);
    EXPECT_TRUE(current == f.ekf->getLastCovPropRotation());
}

TEST(EkfManager, OldestCloneStaysWhileAFeatureIsAnchoredToIt) {
    Fixture f;
    FilterTest::addClonesAndFeatures(*f.manager, 3, 2);
    VIO::InStateFeatureVector features;
    features.resize(2);
    // Index 0 is the oldest of the three clones. The anchor there must block the removal, and a
    // refused removal must change neither the state size nor the anchor indices.
    features[0].mAnchorIdx = 0;
    features[1].mAnchorIdx = 2;
    const int size = f.manager->getState().getSize();
    EXPECT_FALSE(f.ekf->deleteIMUState(features));
    EXPECT_EQ(size, f.manager->getState().getSize());
    EXPECT_EQ(0, features[0].mAnchorIdx);
    EXPECT_EQ(2, features[1].mAnchorIdx);

    features[0].mAnchorIdx = -1;
    // With the anchor gone, one clone leaves with its 6 error states. The remaining clones move
    // down by one, so anchor 2 becomes 1, while -1 means no anchor and must not be decremented.
    EXPECT_TRUE(f.ekf->deleteIMUState(features));
    EXPECT_EQ(size - 6, f.manager->getState().getSize());
    EXPECT_EQ(2, f.manager->getState().numSlidingWindowItems());
    EXPECT_EQ(-1, features[0].mAnchorIdx);
    EXPECT_EQ(1, features[1].mAnchorIdx);
}

TEST(EkfManager, PoseOnlyResetKeepsVelocityAndCovariance) {
    Fixture f(true);
    f.params.Reset.resetWithPoseOnly = true;
    f.setVelocity(V3(0.2f, -0.1f, 0.05f));
    VIO::ResetState rs;
    rs.navStateSaved = true;
    rs.savedNavState.Tsb = V3(1.0f, 2.0f, 3.0f);
    // The pose-only restart takes its rotation from resetRsb and its position from savedNavState,
    // so the two are set in different places.
    rs.resetRsb = VIO::SO3Pose::exp(V3(0.0f, 0.3f, 0.0f));
    // A copy is needed, since the covariance is compared entry by entry after init has worked on
    // the live one.
    std::unique_ptr<VIO::Mnxn> before(new VIO::Mnxn(f.manager->getState().getCovariance()));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // The filter keeps what it has learnt.
    EXPECT_TRUE(f.ekf->init(2500000000, rs, V3(0.0f, 0.0f, 9.81f)));
    const VIO::State::NavigationStates& s = f.manager->getState().getNavStates();
    EXPECT_TRUE(V3(0.2f, -0.1f, 0.05f) == s.Vsb);
    EXPECT_TRUE(V3(1.0f, 2.0f, 3.0f) == s.Tsb);
    EXPECT_TRUE(rs.resetRsb == s.Rsb);
    // init also writes to the ResetState: the pose it started from is handed back in initPosition
    // and initRotation.
    EXPECT_TRUE(rs.initPosition == s.Tsb);
    EXPECT_TRUE(rs.initRotation == s.Rsb);
    const int n = f.manager->getState().getSize();
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            ASSERT_EQ((*before)[size_t(i)][j], f.manager->getState().getCovariance()[size_t(i)][j]);
    }
    // The time is passed in nanoseconds and logged in seconds: 2500000000 becomes 2.500000.
    EXPECT_EQ(1, log.count("DEBUG: INIT/RESET count 0 t=2.500000 hasGoodResetState=1 Abias 0.000 0.000 0.000 WBias "
                           "0.000 0.000 0.000 Tsb 1.000 2.000 3.000"));
    EXPECT_EQ(1, log.countStartingWith("AR INFO:  SFLOG: RESET 2500000000 "));
    EXPECT_EQ(0, log.allAsserts());
}

TEST(EkfManager, FullResetStartsAtTheSavedPoseAtRest) {
    Fixture f(true);
    f.setVelocity(V3(0.2f, -0.1f, 0.05f));
    VIO::ResetState rs;
    rs.navStateSaved = true;
    rs.savedNavState.Tsb = V3(1.0f, 2.0f, 3.0f);
    rs.savedNavState.Rsb = VIO::SO3Pose::exp(V3(0.1f, 0.0f, 0.2f));
    // A saved pose without saved variances: the parameters' biases.
    EXPECT_FALSE(f.ekf->init(0, rs, V3(0.0f, 0.0f, 9.81f)));
    const VIO::State::NavigationStates& s = f.manager->getState().getNavStates();
    EXPECT_TRUE(V3(0.0f, 0.0f, 0.0f) == s.Vsb);
    EXPECT_TRUE(V3(1.0f, 2.0f, 3.0f) == s.Tsb);
    // The length is 9.79 although the acceleration passed in measures 9.81, so the sample does not
    // set gravity's magnitude.
    EXPECT_NEAR(9.79f, AR::Math::norm(s.Gravity), 1e-4f);
    EXPECT_TRUE(rs.initPosition == s.Tsb);
    EXPECT_EQ(f.params.Initialuncertainty.Vsb, f.manager->getState().getCovariance()[12][12]);

    // Without a saved state: the origin.
    VIO::ResetState fresh;
    EXPECT_FALSE(f.ekf->init(0, fresh, V3(0.0f, 0.0f, 9.81f)));
    EXPECT_TRUE(V3(0.0f, 0.0f, 0.0f) == f.manager->getState().getNavStates().Tsb);
}

// A restart after a loss (covered cameras, say) keeps what the filter had
// learnt of the sensors: the saved biases and calibration with their saved
// variances; the motion starts over (zero velocity at the start's variance).
// So does a second restart with no save since the first (a save needs the
// device nearly still, a restart clears navStateSaved): only the saved pose,
// from before the first, is not taken then.
TEST(EkfManager, FullResetKeepsTheSavedBiasesAndCalibration) {
    for (const bool savedSinceTheLastReset : {true, false}) {
        SCOPED_TRACE(savedSinceTheLastReset ? "saved since the last reset" : "a restart since the last save");
        Fixture f(true);
        f.setVelocity(V3(0.2f, -0.1f, 0.05f));
        VIO::ResetState rs;
        rs.navStateSaved = savedSinceTheLastReset;
        // Copied after setVelocity, so the saved state carries a non-zero velocity; the zero
        // expected below shows that init does not restore it.
        rs.savedNavState = f.manager->getState().getNavStates();
        rs.savedNavState.Tsb = V3(1.0f, 2.0f, 3.0f);
        rs.savedNavState.wBias = V3(-0.002f, 0.025f, 0.08f);
        rs.savedNavState.aBias = V3(-0.04f, 0.12f, 0.05f);
        rs.savedNavState.Tbc = V3(0.01f, -0.02f, 0.03f);
        const int navSize = f.manager->getState().getOffsets().navStateSize();
        rs.navCovDiag.resize(size_t(navSize));
        // Each entry gets its own value, 1e-6 for entry 0 up to 9e-6 for entry 8 and beyond, so a
        // variance copied to the wrong index is caught.
        for (int i = 0; i < navSize; ++i) rs.navCovDiag.getItem(uint32_t(i)) = 1e-6f * float(i + 1);
        EXPECT_TRUE(f.ekf->init(0, rs, V3(0.0f, 0.0f, 9.81f)));
        const VIO::State::NavigationStates& s = f.manager->getState().getNavStates();
        EXPECT_TRUE(V3(-0.002f, 0.025f, 0.08f) == s.wBias);
        EXPECT_TRUE(V3(-0.04f, 0.12f, 0.05f) == s.aBias);
        EXPECT_TRUE(V3(0.01f, -0.02f, 0.03f) == s.Tbc);
        EXPECT_TRUE((savedSinceTheLastReset ? V3(1.0f, 2.0f, 3.0f) : V3(0.0f, 0.0f, 0.0f)) == s.Tsb);
        EXPECT_TRUE(V3(0.0f, 0.0f, 0.0f) == s.Vsb);
        EXPECT_TRUE(rs.initPosition == s.Tsb);
        const VIO::Mnxn& P = f.manager->getState().getCovariance();
        for (int k = 0; k < 3; ++k) {
            // Entries 0 to 2 and 6 to 8 keep their saved variances, while position (9 to 11) and
            // velocity (12 to 14) return to the start's values.
            EXPECT_EQ(rs.navCovDiag.getItem(uint32_t(k)), P[size_t(k)][k]) << k;
            EXPECT_EQ(rs.navCovDiag.getItem(uint32_t(6 + k)), P[size_t(6 + k)][6 + k]) << k;
            EXPECT_EQ(f.params.Initialuncertainty.Vsb, P[size_t(12 + k)][12 + k]) << k;
            EXPECT_EQ(f.params.Initialuncertainty.Tsb, P[size_t(9 + k)][9 + k]) << k;
        }
    }
}

TEST(EkfManager, RelocatedRestartKeepsTheSavedBiasesAtTheNewPose) {
    Fixture f(true);
    VIO::ResetState rs;
    rs.bootstrapGravity = V3(0.0f, -9.8f, 0.0f);
    const M3x3 R = VIO::SO3Pose::exp(V3(0.0f, 0.0f, 0.4f));
    // Nothing is saved yet, so gravity has to come from bootstrapGravity.
    f.ekf->initFromRelocatedPose(0, V3(5.0f, 0.0f, 0.0f), R, rs);
    // This reference is read again after the second restart, so it relies on the state being
    // updated in place.
    const VIO::State::NavigationStates& s = f.manager->getState().getNavStates();
    EXPECT_TRUE(V3(0.0f, -9.8f, 0.0f) == s.Gravity);
    EXPECT_TRUE(V3(5.0f, 0.0f, 0.0f) == s.Tsb);

    rs.navStateSaved = true;
    rs.savedNavState.Gravity = V3(0.0f, 0.0f, -9.7f);
    rs.savedNavState.aBias = V3(0.01f, 0.02f, 0.03f);
    rs.navCovDiag.resize(size_t(f.manager->getState().getOffsets().navStateSize()));
    // One value everywhere marks a saved variance; gravity gets a different one below, so that its
    // block can be told from the others.
    for (uint32_t i = 0; i < rs.navCovDiag.size(); ++i) rs.navCovDiag.getItem(i) = 0.5f;
    const int gravity = f.manager->getState().getOffsets().idxGravity;
    // Gravity must lie beyond the five leading blocks of three, entries 0 to 14; this also keeps a
    // negative offset out of the loop below.
    ASSERT_GE(gravity, 15);
    for (int k = gravity; k < gravity + 3; ++k) rs.navCovDiag.getItem(uint32_t(k)) = 1e-4f;
    f.ekf->initFromRelocatedPose(0, V3(1.0f, 1.0f, 1.0f), R, rs);
    EXPECT_TRUE(V3(0.0f, 0.0f, -9.7f) == s.Gravity);
    EXPECT_TRUE(V3(0.01f, 0.02f, 0.03f) == s.aBias);
    EXPECT_TRUE(V3(1.0f, 1.0f, 1.0f) == s.Tsb);
    // The saved pose is overwritten with the relocated one, so a later restart from this
    // ResetState does not fall back to the old position.
    EXPECT_TRUE(V3(1.0f, 1.0f, 1.0f) == rs.savedNavState.Tsb);
    const VIO::Mnxn& P = f.manager->getState().getCovariance();
    EXPECT_EQ(0.5f, P[6][6]);
    // The pose is the relocaliser's, uncertain as at a start; gravity keeps
    // its saved variance: the frame is the one it was saved in.
    EXPECT_EQ(f.params.Initialuncertainty.OmSB, P[3][3]);
    EXPECT_EQ(f.params.Initialuncertainty.Tsb, P[9][9]);
    for (int k = gravity; k < gravity + 3; ++k) EXPECT_EQ(1e-4f, P[size_t(k)][k]) << k;
}

}  // namespace
