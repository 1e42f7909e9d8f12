// The warm-start save decision of the default tracker: the motion window since
// the last reset, the speed and pose-score gates, the counters and the host's
// record.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "SensorFusionCoreTestSupport.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/WarmStartParameters.h"
#include "VkTest/LogCapture.h"

namespace {

using SFCoreTest::CoreFixture;
using VIO::SensorFusionCore;
using VIO::V3;
typedef SensorFusionCore::WarmstartMotionChecker Checker;
typedef SensorFusionCore::MotionRequirements Requirements;

// Only velocity, rotation and position are set; the other fields stay as the default constructor
// leaves them, so a test built on this helper should not lean on them. The length of
// rotationVector is the turn angle in radians.
VIO::State::NavigationStates navState(const V3& velocity, const AR::Math::Vec3F& rotationVector, const V3& position) {
    VIO::State::NavigationStates nav;
    nav.Vsb = velocity;
    nav.Rsb = VIO::rodriguesRotation(rotationVector);
    nav.Tsb = position;
    return nav;
}

// Moving frames that swing 1 rad about every axis and 1 m along every axis at 1 m/s.
void addMoving(Checker& checker, const Requirements& r, int n) {
    for (int i = 0; i < n; ++i) {
        // The two extremes need at least two frames: n = 1 gives a spread of 0 on each axis, n = 2
        // the full 0.5 - (-0.5) = 1.
        const float s = i % 2 == 0 ? 0.5f : -0.5f;
        checker.notifyPose(navState(V3(1.0f, 0.0f, 0.0f), AR::Math::Vec3F(s, s, s), V3(s, s, s)), r);
    }
}

// The resting pose is the origin, which lies between the ±0.5 extremes of addMoving, so mixing
// these frames in changes the frame counts but not the ranges.
void addStationary(Checker& checker, const Requirements& r, int n) {
    for (int i = 0; i < n; ++i)
        checker.notifyPose(navState(V3(0.0f, 0.0f, 0.0f), AR::Math::Vec3F(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, 0.0f)),
                           r);
}

TEST(WarmstartMotionChecker, FrameCountsDecideInOrder) {
    struct Case {
        int moving;
        int stationary;
        bool sufficient;
        const char* line;
    };
    // The stationary share is judged first and refuses from 95 % on: 5700/6000 is exactly 0.95 and
    // fails, 5699/5999 is just below and passes. An empty checker fails there too, not at the
    // frame count. With no stationary frames the count decides, and 300 is enough where 299 is
    // not.
    const Case cases[] = {
        {0, 0, false, "Insufficient motion to save warmstart because 0/0 frames are stationary"},
        {300, 5700, false, "Insufficient motion to save warmstart because 5700/6000 frames are stationary"},
        {300, 5699, true, nullptr},
        {299, 0, false, "Too few frames of motion to save warmstart (299 < 300)"},
        {300, 0, true, nullptr},
    };
    Requirements r;
    // Both refusals return the same false, so the logged line is what tells which gate spoke.
    r.logWarmstartMotionCheck = true;
    for (const Case& c : cases) {
        Checker checker;
        addMoving(checker, r, c.moving);
        addStationary(checker, r, c.stationary);
        // The capture starts after the frames are fed, so the count covers just what the decision
        // itself logs.
        VkTest::LogCapture log;
        EXPECT_EQ(c.sufficient, checker.isSufficientMotion(r)) << c.moving << " " << c.stationary;
        if (c.line) {
            EXPECT_EQ(1, log.countEnding(c.line)) << c.line;
        }
        // Asking does not use up the window: both counters still hold what was fed.
        EXPECT_EQ(c.moving, checker.numMovingFrames);
        EXPECT_EQ(c.stationary, checker.numStationaryFrames);
    }
}

TEST(WarmstartMotionChecker, RangesMustCoverEveryAxis) {
    Requirements r;
    Checker checker;
    // Turned 2 rad about z only and moved 1 m along every axis.
    for (int i = 0; i < 300; ++i) {
        // With 300 frames at 1 m/s the frame-count gates are met, as in the accepted {300, 0} case
        // above, which leaves the ranges to decide.
        const float a = i % 2 == 0 ? 0.0f : 2.0f;
        const float p = i % 2 == 0 ? 0.0f : 1.0f;
        checker.notifyPose(navState(V3(1.0f, 0.0f, 0.0f), AR::Math::Vec3F(0.0f, 0.0f, a), V3(p, p, p)), r);
    }
    // The range reported is that of the least covered axis: x and y never turn, so the result is 0
    // although z swings by 2 rad.
    EXPECT_NEAR(0.0f, checker.rotationRange(), 1e-5f);
    EXPECT_NEAR(1.0f, checker.translationRange(), 1e-6f);
    r.logWarmstartMotionCheck = true;
    VkTest::LogCapture log;
    EXPECT_FALSE(checker.isSufficientMotion(r));
    EXPECT_EQ(1, log.countStartingWith("AR DEBUG: Rotation insufficient to save warmstart in at least 1 axis ("));

    Checker fresh;
    // Before the first pose the range is minus infinity, which lies below every finite minimum.
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), fresh.rotationRange());
    EXPECT_EQ(-std::numeric_limits<float>::infinity(), fresh.translationRange());
}

// Poses and frame count equal those of the accepted 300-frame case; the speed of 0.19 instead of 1
// m/s is the one difference, so it causes the refusal.
TEST(WarmstartMotionChecker, SlowMotionFailsTheSpeedTest) {
    Requirements r;
    Checker checker;
    for (int i = 0; i < 300; ++i) {
        const float s = i % 2 == 0 ? 0.5f : -0.5f;
        checker.notifyPose(navState(V3(0.19f, 0.0f, 0.0f), AR::Math::Vec3F(s, s, s), V3(s, s, s)), r);
    }
    // The checker keeps the square, here 0.0361, so a limit compared with this field has to be
    // squared as well.
    EXPECT_FLOAT_EQ(0.19f * 0.19f, checker.maxSpeedSq);
    EXPECT_FALSE(checker.isSufficientMotion(r));
}

class WarmstartDecisionTest : public CoreFixture {
protected:
    // Resets the state and its covariance, not the velocity alone. Call it after startCore, which
    // the core pointer needs, and before setting scores a test wants to keep.
    void setVelocity(float vx) {
        core->stateManagerForTesting().resetStateAndCovariance(VIO::SE3Pose(), V3(vx, 0.0f, 0.0f),
                                                               V3(0.0f, 0.0f, 0.0f), true);
    }
};

TEST_F(WarmstartDecisionTest, SpeedAndPoseScoreAreStrict) {
    // Without the motion check no frames have to be fed, and the speed and score gates can be
    // tried alone.
    startCore("<Warmstart checkMotion=\"false\"/>");
    setVelocity(0.0f);
    EXPECT_TRUE(core->canSaveWarmstart());
    EXPECT_EQ(1, core->getWarmstartMotionCheckStats().numOkToSave);

    // The limit itself is refused: 0.05 m/s is too fast, 0.0499 passes.
    setVelocity(0.05f);
    EXPECT_FALSE(core->canSaveWarmstart());
    EXPECT_EQ(1, core->getWarmstartMotionCheckStats().numTooFast);
    setVelocity(0.0499f);
    EXPECT_TRUE(core->canSaveWarmstart());

    // The speed is still the accepted 0.0499, so the score refuses here; 0.9 itself is not enough.
    core->resetStateForTesting().scores.scoreIsCovariancePD = 0.9f;
    EXPECT_FALSE(core->canSaveWarmstart());
    EXPECT_EQ(1, core->getWarmstartMotionCheckStats().numLowPoseScore);
    // The map-feature score does not take part.
    core->resetStateForTesting().scores.scoreIsCovariancePD = 1.0f;
    core->resetStateForTesting().scores.scoreMapFeatTrack = 0.0f;
    EXPECT_TRUE(core->canSaveWarmstart());
    // The three are the requests at speed 0, at 0.0499 and after the score was restored.
    EXPECT_EQ(3, core->getWarmstartMotionCheckStats().numOkToSave);
    EXPECT_EQ(0, core->getWarmstartMotionCheckStats().numInsufficientMotion);
}

TEST_F(WarmstartDecisionTest, RefusalLeavesTheRecordUntouched) {
    startCore();
    VIO::WarmStartParams record;
    // A non-zero pattern makes a write of zeros show up too. The cast to void* tells the compiler
    // that overwriting the object's raw bytes is intended.
    std::memset(static_cast<void*>(&record), 0x5a, sizeof(record));
    VIO::WarmStartParams before;
    // Copied as bytes, because memcmp below also compares padding, which an assignment need not
    // carry over.
    std::memcpy(&before, &record, sizeof(record));
    VkTest::LogCapture log;
    EXPECT_FALSE(core->getWarmstartParamsFromTracker(&record));
    EXPECT_EQ(1, log.countExactly("AR INFO: SensorFusionCoreImpl: !canSaveWarmstart "));
    EXPECT_EQ(0, std::memcmp(&before, &record, sizeof(record)));
    // The motion check is on here and no frame was fed, so the request counts as insufficient
    // motion.
    EXPECT_EQ(1, core->getWarmstartMotionCheckStats().numInsufficientMotion);
    EXPECT_EQ(0, core->getWarmstartMotionCheckStats().numOkToSave);
}

TEST_F(WarmstartDecisionTest, AcceptedRequestWritesWhatTheUpdateWrites) {
    startCore("<Warmstart checkMotion=\"false\"/>");
    setVelocity(0.0f);
    VIO::WarmStartParams viaCore, direct;
    // Both records start from the same bytes, so padding and fields that neither call writes
    // cannot make the comparison fail.
    std::memset(static_cast<void*>(&viaCore), 0, sizeof(viaCore));
    std::memset(static_cast<void*>(&direct), 0, sizeof(direct));
    const bool written = core->getWarmstartParamsFromTracker(&viaCore);

    const VIO::State& state = core->getStateManager().getState();
    VIO::SFTypeVector diagonal;
    diagonal.resize(VIO::MAX_STATE_SIZE);
    // updateParams takes the variances as a separate vector, so the covariance diagonal is copied
    // out first, one entry per state element.
    for (size_t k = 0; k < size_t(VIO::MAX_STATE_SIZE); ++k) diagonal.getItem(k) = state.getCovariance()[k][k];
    VIO::WarmStartParameters holder(&direct);
    // Comparing the two answers, not expecting true, ties the core to updateParams whichever way
    // that decides.
    EXPECT_EQ(holder.updateParams(core->getParameters(), state, diagonal, false), written);
    EXPECT_EQ(0, std::memcmp(&direct, &viaCore, sizeof(direct)));
}

TEST_F(WarmstartDecisionTest, SavingOffCountsNothing) {
    startCore("<Warmstart saveWarmstart=\"false\" checkMotion=\"false\"/>");
    setVelocity(0.0f);
    VIO::WarmStartParams record;
    EXPECT_FALSE(core->getWarmstartParamsFromTracker(&record));
    const SensorFusionCore::WarmstartMotionCheckStats& s = core->getWarmstartMotionCheckStats();
    // Speed and score would pass here, so a zero sum shows that the request is turned down before
    // the decision is counted.
    EXPECT_EQ(0, s.numOkToSave + s.numLowPoseScore + s.numTooFast + s.numInsufficientMotion);
}

TEST_F(WarmstartDecisionTest, FramesFeedTheCheckerAndAResetEmptiesIt) {
    startCore();
    core->setTrackingStateForTesting(VIO::VIOSTATE_TRACKING, true);
    VIO::TrackingStatus status;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(frame(status));
    // The sum is used because the test does not care whether a frame counts as moving or
    // stationary, just that each is counted once.
    const int counted = core->getWarmstartMotionChecker().numMovingFrames +
                        core->getWarmstartMotionChecker().numStationaryFrames;
    EXPECT_EQ(3, counted);
    core->reset(false);
    EXPECT_EQ(0, core->getWarmstartMotionChecker().numMovingFrames + core->getWarmstartMotionChecker().numStationaryFrames);
}

TEST_F(WarmstartDecisionTest, SummaryAtDestruction) {
    startCore();
    VIO::WarmStartParams record;
    core->getWarmstartParamsFromTracker(&record);
    VkTest::LogCapture log;
    // This resets the owning pointer and so destroys the core, unlike core->reset(false) above.
    // The capture has to be in place before it, as the destructor writes the summary.
    core.reset();
    EXPECT_EQ(1, log.countEnding("Warmstart ok to save 0 times, low pose score 0 times, insufficient motion 1 times, "
                                 "too fast 0 times"));
}

}  // namespace
