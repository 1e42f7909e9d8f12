// Pose-quality scores, the reset and relocation decisions and the saved
// navigation state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "VIO/filter/ResetState.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::ResetState;
using VIO::SensorFusionParameters;
using VIO::V3;

// Stands for "no depth limit yet": no depth uncertainty can exceed it, so the first finite value
// never counts as growth.
const float kInf = std::numeric_limits<float>::infinity();

TEST(ResetStateTest, ConstructionAndInit) {
    ResetState rs;
    EXPECT_EQ(0, rs.numResets);
    EXPECT_FALSE(rs.resetRsbValid);
    EXPECT_EQ(VIO::M3x3(AR::Math::IdentityMatrix(3)), rs.resetRsb);
    EXPECT_EQ(VIO::M3x3(AR::Math::IdentityMatrix(3)), rs.savedNavState.Rsb);
    // Before init() the average is 0, which would score as having lost all features. A ResetState
    // needs init() before its scores mean anything.
    EXPECT_EQ(0.0f, rs.scores.avTracked);

    struct Case {
        bool instantRecovery;
        float average;
        int gnCounter;
    };
    // The average starts at M + 1 normally and at 2M with instant recovery. Both are 2 for the
    // default M = 1, so these two cases differ only in the Gauss-Newton counter: 48, almost at its
    // limit of 50, against 0.
    for (const Case& c : {Case{false, 2.0f, 48}, Case{true, 2.0f, 0}}) {
        SensorFusionParameters params;
        params.PoseQuality.instantRecovery = c.instantRecovery;
        ResetState r;
        r.init(&params);
        EXPECT_EQ(c.average, r.scores.avTracked);
        EXPECT_EQ(c.average, r.scores.avMapTracked);
        EXPECT_EQ(c.gnCounter, r.numKeyframesGNFailed);
        EXPECT_EQ(kInf, r.depthUncLimit);
        EXPECT_TRUE(r.isCovariancePD);
        EXPECT_EQ(1.0f, r.scores.scoreFeatTrack);
        // The map level has a start value of its own, 1.3, or 2.0 with instant recovery.
        r.resetMapFeatScore();
        EXPECT_FLOAT_EQ(c.instantRecovery ? 2.0f : 1.3f, r.scores.mapFeatTrackLevel);
    }
    // M = 3 with instant recovery starts the averages at 2M.
    SensorFusionParameters params;
    // With M = 1 the two start values coincide; M = 3 separates them, 6 against 4.
    params.PoseQuality.minNumISFeatTrack = 3;
    params.PoseQuality.instantRecovery = true;
    ResetState r;
    r.init(&params);
    EXPECT_EQ(6.0f, r.scores.avTracked);
}

// With nothing tracked the average decays by (1 - 1/N) each frame, and the score average / M - 1
// reaches zero once the average is no longer above M = 1. After 34 frames it is still 1.006, after
// 35 it is 0.986. An exceeded IMU range shortens N from 50 to 15, so the reset comes after 11
// frames.
TEST(ResetStateTest, NothingTrackedReachesZeroAfter35Frames) {
    struct Case {
        bool imuRangeExceeded;
        int framesToZero;
        const char* message;
    };
    const Case cases[] = {
        // 2 * 0.98^n falls to 1 or below at n = 35.
        {false, 35, "ERROR: Reset because too few in-state features tracked: average 0.98"},
        // With N = 15: 2 * (14/15)^n at n = 11.
        {true, 11, "ERROR: Reset because IMU measurements exceeded range and filter lost track of all points"},
    };
    for (const Case& c : cases) {
        SensorFusionParameters params;
        ResetState rs;
        rs.init(&params);
        VkTest::LogCapture log;
        for (int frame = 1; frame <= c.framesToZero; ++frame) {
            // Set again before each frame, so that the shorter N applies to the whole decay and
            // not just to the first step.
            rs.imuRangeExceeded = c.imuRangeExceeded;
            const float q = rs.updatePoseScoreFromCounts(0, 0, true);
            const float expectedAverage = 2.0f * std::pow(1.0f - 1.0f / (c.imuRangeExceeded ? 15.0f : 50.0f), frame);
            EXPECT_NEAR(expectedAverage, rs.scores.avTracked, 1e-5f) << frame;
            if (frame < c.framesToZero) {
                // The total is a product that includes the Gauss-Newton score of 3/51, so it is
                // small here but has to stay above zero until the last frame.
                EXPECT_GT(q, 0.0f) << c.framesToZero << " frame " << frame;
            } else {
                EXPECT_EQ(0.0f, q) << frame;
            }
        }
        EXPECT_TRUE(rs.tooFewFeaturesTracked);
        EXPECT_EQ(1, log.count(c.message)) << c.message;
        // Together with the line above: just one reason is reported, and only in the frame that
        // reaches zero.
        EXPECT_EQ(1, log.count("ERROR: Reset because"));
    }
}

TEST(ResetStateTest, TrackingAverageIsCappedAtTwiceTheMinimum) {
    SensorFusionParameters params;
    params.PoseQuality.minNumISFeatTrack = 4;
    ResetState rs;
    rs.init(&params);
    VkTest::LogCapture log;
    // Start 5; 100 tracked counts as 8: 5 * 0.98 + 8 * 0.02.
    const float q = rs.updatePoseScoreFromCounts(60, 40, true);
    EXPECT_FLOAT_EQ(5.06f, rs.scores.avTracked);
    // Zero at M and one at 2M: (5.06 - 4) / 4 = 0.265.
    EXPECT_FLOAT_EQ((5.06f - 4.0f) / 4.0f, rs.scores.scoreFeatTrack);
    EXPECT_EQ(60, rs.numInStateTracked);
    EXPECT_EQ(40, rs.numOtherTracked);
    EXPECT_EQ(100, rs.numTracked);
    EXPECT_FALSE(rs.tooFewFeaturesTracked);
    // GN counter 48 of 50 after init, depth counter 0 of 6.
    EXPECT_FLOAT_EQ(rs.scores.scoreFeatTrack * (3.0f / 51.0f), q);
    EXPECT_EQ(1, log.countEnding("INFO: Pose scores GN= 0.058824 depths= 1.000000 tracking= 0.265000 PD= 1.000000"));
}

TEST(ResetStateTest, GaussNewtonScore) {
    struct Case {
        int failed;
        float score;
        int errors;
    };
    // Right after reset() the counter is 48: a few failing keyframes are enough.
    const Case cases[] = {{0, 1.0f, 0}, {48, 3.0f / 51.0f, 0}, {50, 1.0f / 51.0f, 0}, {51, 0.0f, 1}};
    // The score is (50 - failed + 1) / 51. At the limit of 50 it is still 1/51, so a reset takes
    // one more failure; 51 gives zero and the error line.
    for (const Case& c : cases) {
        SensorFusionParameters params;
        ResetState rs;
        rs.init(&params);
        // Replaces the 48 left by init().
        rs.numKeyframesGNFailed = c.failed;
        VkTest::LogCapture log;
        rs.updatePoseScoreFromCounts(5, 0, true);
        EXPECT_FLOAT_EQ(c.score, rs.scores.scoreGNSucceed) << c.failed;
        EXPECT_EQ(c.errors, log.countEnding("ERROR: Reset because GN failed over 51 keyframes")) << c.failed;
        // 51 is past the limit, where ratio() would raise its assert. No assert here means that
        // this case is caught before ratio() is called.
        EXPECT_EQ(0, log.allAsserts());
    }
}

TEST(ResetStateTest, RatioValues) {
    EXPECT_EQ(1.0f, ResetState::Scores::ratio(0, 6));
    // A count equal to the limit still scores above zero: (6 - 6 + 1) / (6 + 1). Zero has to come
    // from the callers once the limit is passed.
    EXPECT_FLOAT_EQ(1.0f / 7.0f, ResetState::Scores::ratio(6, 6));
    VkTest::LogCapture log;
    // The count 8 is larger than the limit 6, which breaks a >= b. Callers have to rule this out
    // beforehand.
    ResetState::Scores::ratio(8, 6);
    EXPECT_EQ(1, log.asserts("a > 0 && b >= 0 && a >= b"));
}

TEST(ResetStateTest, DepthUncertaintyGrowth) {
    SensorFusionParameters params;
    params.Reset.useZero1DvelUpdate = true;
    ResetState rs;
    rs.init(&params);
    VkTest::LogCapture log;
    // An infinite uncertainty carries no information: it neither sets a limit nor counts as
    // growth.
    EXPECT_FALSE(rs.updateDepthUncertScore(kInf));
    EXPECT_EQ(kInf, rs.depthUncLimit);
    EXPECT_EQ(0, rs.numFramesDepthUncIncreasing);
    // Below the 1.0 floor growth is ignored.
    EXPECT_FALSE(rs.updateDepthUncertScore(0.5f));
    EXPECT_FLOAT_EQ(0.55f, rs.depthUncLimit);
    // 0.9 is above the limit of 0.55 but below the floor of 1.0, so it isn't counted. It still
    // moves the limit on to 0.99.
    EXPECT_FALSE(rs.updateDepthUncertScore(0.9f));
    EXPECT_EQ(0, rs.numFramesDepthUncIncreasing);
    // Growing by more than 1.1x per frame above 1.0.
    float d = 2.0f;
    // Each call compares with 1.1 times the previous value: 2.0 is above 0.99, then 2.4 above 2.2,
    // then 2.88 above 2.64. The third growth in a row returns true and asks for the zero 1D
    // velocity update.
    EXPECT_FALSE(rs.updateDepthUncertScore(d));
    EXPECT_EQ(1, rs.numFramesDepthUncIncreasing);
    EXPECT_FALSE(rs.updateDepthUncertScore(d *= 1.2f));
    EXPECT_EQ(2, rs.numFramesDepthUncIncreasing);
    EXPECT_TRUE(rs.updateDepthUncertScore(d *= 1.2f));
    EXPECT_EQ(3, rs.numFramesDepthUncIncreasing);
    EXPECT_EQ(1, log.count("Zero 1D velocity update triggered"));
    // Growth by less than the factor starts over.
    EXPECT_FALSE(rs.updateDepthUncertScore(d *= 1.05f));
    EXPECT_EQ(0, rs.numFramesDepthUncIncreasing);
    EXPECT_FLOAT_EQ(1.1f * d, rs.depthUncLimit);

    // Sets the counter directly to its limit. 6 still scores 1/7, while 7 scores zero and takes
    // the whole product with it.
    rs.numFramesDepthUncIncreasing = 6;
    rs.updatePoseScoreFromCounts(5, 0, true);
    EXPECT_FLOAT_EQ(1.0f / 7.0f, rs.scores.scoreDepthVarMin);
    rs.numFramesDepthUncIncreasing = 7;
    EXPECT_EQ(0.0f, rs.updatePoseScoreFromCounts(5, 0, true));
    EXPECT_EQ(1, log.countEnding("ERROR: Reset because of insufficient constraint in translation in direction of "
                                 "camera axis (minimum depth std. > 1.000000 and increasing 1.100000x over 6 frames)"));
}

TEST(ResetStateTest, StationaryForgivesFailures) {
    SensorFusionParameters params;
    ResetState rs;
    rs.init(&params);
    rs.imuRangeExceeded = true;
    rs.numFramesDepthUncIncreasing = 4;
    rs.numKeyframesGNFailed = 30;
    rs.depthUncLimit = 3.0f;
    rs.scores.avTracked = 0.5f;
    // Standing still explains missing constraints, so the failure counts start over. The
    // Gauss-Newton counter goes to 0 and not to the 48 of init(), which leaves more room than a
    // fresh start does, and the tracking average returns to its start value of 2.
    rs.setStationary();
    EXPECT_FALSE(rs.imuRangeExceeded);
    EXPECT_EQ(0, rs.numFramesDepthUncIncreasing);
    EXPECT_EQ(0, rs.numKeyframesGNFailed);
    EXPECT_EQ(kInf, rs.depthUncLimit);
    EXPECT_EQ(2.0f, rs.scores.avTracked);
}

TEST(ResetStateTest, CovarianceNotPositiveDefinite) {
    SensorFusionParameters params;
    ResetState rs;
    rs.init(&params);
    rs.isCovariancePD = false;
    VkTest::LogCapture log;
    // Ten tracked features don't help: the covariance score is a factor of the product, so a zero
    // there decides alone.
    EXPECT_EQ(0.0f, rs.updatePoseScoreFromCounts(10, 0, true));
    EXPECT_EQ(1, log.count("Reset because either the state or innovation covariance isn't positive definite"));
    // Inactive: 0 and nothing changes.
    rs.resetPoseScore();
    EXPECT_EQ(0.0f, rs.updatePoseScoreFromCounts(10, 0, false));
    EXPECT_EQ(2.0f, rs.scores.avTracked);
}

TEST(ResetStateTest, NullParametersAreReported) {
    ResetState rs;
    VkTest::LogCapture log;
    // The assert is recorded and the call returns, leaving the object without parameters. The
    // later score update then reports each of the two parameter groups it needs and still comes
    // back.
    rs.init(nullptr);
    EXPECT_EQ(1, log.asserts("params"));
    rs.updatePoseScoreFromCounts(1, 0, true);
    EXPECT_EQ(1, log.asserts("poseQualityParams"));
    EXPECT_EQ(1, log.asserts("resetParams"));
}

TEST(ResetStateTest, ResetOriginIsSetOnce) {
    SensorFusionParameters params;
    ResetState rs;
    rs.init(&params);
    // The first reset() takes gravity and time as the origin. Later ones clear the trigger but
    // leave origin time, gravity and rotation alone, so poses from before and after a reset share
    // one reference.
    rs.reset(V3(0.0f, 0.0f, -9.8f), 1000);
    EXPECT_TRUE(rs.resetRsbValid);
    EXPECT_EQ(1000, rs.resetRsbTime);
    rs.resetRsb = AR::Math::SO3<float>::exp(V3(0.0f, 0.0f, 0.3f));
    rs.resetTriggered = true;
    rs.reset(V3(1.0f, 0.0f, 0.0f), 5000);
    EXPECT_FALSE(rs.resetTriggered);
    EXPECT_EQ(1000, rs.resetRsbTime);
    EXPECT_EQ(V3(0.0f, 0.0f, -9.8f), rs.resetGravity);
    // For a rotation about z, element (1, 0) is the sine of the angle, so asin gives back the 0.3
    // rad stored above.
    EXPECT_NEAR(0.3f, std::asin(rs.resetRsb.getItem(1, 0)), 1e-6f);
}

// A state at rest with full scores and enough good features, so that checkAndUpdate() would save
// it. Each test then spoils one condition and looks at what changes.
class ResetDecisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        params = SensorFusionParameters();
        stateStore.reset(new VIO::State());
        stateStore->init(params);
        stateStore->getNavStates().Vsb = V3(0.0f, 0.0f, 0.0f);
        stateStore->getNavStates().wBias = V3(0.0f, 0.0f, 0.0f);
        // Each diagonal element gets its own value, so a saved diagonal that is shifted by one
        // index would be noticed.
        for (int i = 0; i < VIO::MAX_STATE_SIZE; ++i) stateStore->getCovariance()[i][i] = 0.5f + float(i);
        resetState.reset(new ResetState());
        resetState->init(&params);
        // init() alone isn't enough for saving: the share of good features has to be set as well,
        // and 0.5 would be too low.
        resetState->percGoodFeatures = 0.8f;
    }
    const VIO::State& state() const { return *stateStore; }
    VIO::State::NavigationStates& nav() { return stateStore->getNavStates(); }

    SensorFusionParameters params;
    std::unique_ptr<VIO::State> stateStore;
    std::unique_ptr<ResetState> resetState;
};

// checkAndUpdate() returns true while the filter may go on. A zero score is ignored when the last
// argument is false or the parameters are null. Once it has triggered, the answer stays false and
// the counter stays at 1, even after the score has recovered; only reset() releases it.
TEST_F(ResetDecisionTest, ResetLatchesAndCounts) {
    VkTest::LogCapture log;
    EXPECT_TRUE(resetState->checkAndUpdate(&params, state(), true));
    resetState->scores.scoreFeatTrack = 0.0f;
    EXPECT_TRUE(resetState->checkAndUpdate(&params, state(), false));
    EXPECT_TRUE(resetState->checkAndUpdate(nullptr, state(), true));
    EXPECT_FALSE(resetState->checkAndUpdate(&params, state(), true));
    EXPECT_EQ(1, resetState->numResets);
    EXPECT_EQ(1, log.count("DEBUG: RESET-START 1 t="));
    resetState->scores.scoreFeatTrack = 1.0f;
    EXPECT_FALSE(resetState->checkAndUpdate(&params, state(), true));
    EXPECT_EQ(1, resetState->numResets);
    resetState->reset();
    EXPECT_TRUE(resetState->checkAndUpdate(&params, state(), true));
}

TEST_F(ResetDecisionTest, ResetDisabledStillSavesGoodStates) {
    // Switches off only the reset decision. With a zero score the call still returns true, but
    // such a state isn't saved.
    params.Reset.enabled = false;
    resetState->scores.scoreFeatTrack = 0.0f;
    EXPECT_TRUE(resetState->checkAndUpdate(&params, state(), true));
    EXPECT_FALSE(resetState->navStateSaved);
    resetState->scores.scoreFeatTrack = 1.0f;
    VkTest::LogCapture log;
    EXPECT_TRUE(resetState->checkAndUpdate(&params, state(), true));
    EXPECT_TRUE(resetState->navStateSaved);
    EXPECT_EQ(1, log.count("INFO: RESET-SAVE-NAV-STATE t="));
    // Only the navigation part of the covariance diagonal is saved; it is as long as
    // navStateSize(), not as the whole state.
    EXPECT_EQ(size_t(state().getOffsets().navStateSize()), resetState->navCovDiag.size());
    for (size_t i = 0; i < resetState->navCovDiag.size(); ++i)
        EXPECT_EQ(state().getCovariance()[i][i], resetState->navCovDiag.getItem(i)) << i;
}

TEST_F(ResetDecisionTest, SaveNeedsQualitySpeedAndGoodFeatures) {
    struct Case {
        const char* name;
        float gnScore;
        float speed;
        float percGood;
        bool saved;
    };
    // Quality has to be above 0.9 and speed below 0.1, both strictly, so a value right at the
    // limit doesn't save.
    const Case cases[] = {
        {"good", 1.0f, 0.0f, 0.8f, true},
        {"quality at the limit", 0.9f, 0.0f, 0.8f, false},
        {"speed at the limit", 1.0f, 0.1f, 0.8f, false},
        {"slow", 1.0f, 0.09f, 0.8f, true},
        {"half the features good", 1.0f, 0.0f, 0.5f, false},
    };
    for (const Case& c : cases) {
        // Called by hand for a fresh state and ResetState in each case. Otherwise navStateSaved
        // from the first case would carry over into the next ones.
        SetUp();
        nav().Vsb = V3(c.speed, 0.0f, 0.0f);
        // The other scores are 1 after init(), so this one alone sets the quality.
        resetState->scores.scoreGNSucceed = c.gnScore;
        resetState->percGoodFeatures = c.percGood;
        VkTest::LogCapture quiet;
        resetState->checkAndUpdate(&params, state(), true);
        EXPECT_EQ(c.saved, resetState->navStateSaved) << c.name;
    }
}

TEST_F(ResetDecisionTest, ReferenceBiasAndGravityRule) {
    VkTest::LogCapture quiet;
    nav().wBias = V3(0.01f, 0.0f, 0.0f);
    resetState->checkAndUpdate(&params, state(), true);
    EXPECT_EQ(V3(0.01f, 0.0f, 0.0f), resetState->resetGyroBias);
    // Before the first reset every save refreshes the reference.
    nav().wBias = V3(0.02f, 0.0f, 0.0f);
    resetState->checkAndUpdate(&params, state(), true);
    EXPECT_EQ(V3(0.02f, 0.0f, 0.0f), resetState->resetGyroBias);
    // After a reset with a saved state, the reference stays.
    resetState->scores.scoreFeatTrack = 0.0f;
    EXPECT_FALSE(resetState->checkAndUpdate(&params, state(), true));
    resetState->reset();
    EXPECT_TRUE(resetState->resetReferenceSet);
    nav().wBias = V3(0.03f, 0.0f, 0.0f);
    // Set again after reset(), because the save in the next line depends on it.
    resetState->percGoodFeatures = 0.8f;
    resetState->checkAndUpdate(&params, state(), true);
    EXPECT_TRUE(resetState->navStateSaved);
    // The new state is saved with its bias of 0.03, yet the reference stays at the 0.02 from
    // before the reset.
    EXPECT_EQ(V3(0.02f, 0.0f, 0.0f), resetState->resetGyroBias);
    // A reset that found no saved state lets the next save take it again.
    resetState->reset();
    resetState->reset();
    EXPECT_FALSE(resetState->resetReferenceSet);
    nav().wBias = V3(0.04f, 0.0f, 0.0f);
    resetState->percGoodFeatures = 0.8f;
    resetState->checkAndUpdate(&params, state(), true);
    EXPECT_EQ(V3(0.04f, 0.0f, 0.0f), resetState->resetGyroBias);
}

TEST_F(ResetDecisionTest, MapScoreOnlyCountsForRelocation) {
    VkTest::LogCapture log;
    // A lost map is no reason to reset the filter: checkAndUpdate() ignores this score, and only
    // checkIfRelocateAndUpdate() reacts to it.
    resetState->scores.scoreMapFeatTrack = 0.0f;
    EXPECT_TRUE(resetState->checkAndUpdate(&params, state(), true));
    // The saved state is kept for the restart all the same.
    EXPECT_TRUE(resetState->navStateSaved);
    EXPECT_FALSE(resetState->checkIfRelocateAndUpdate(&params, state(), true));
    EXPECT_EQ(1, log.count("INFO: MAPRESET/RELOCALIZATION t="));
    EXPECT_EQ(1, log.count("INFO: RELOCALIZATION-SAVE-NAV-STATE t="));
    // A relocation has its own log lines and isn't counted as a reset.
    EXPECT_EQ(0, resetState->numResets);
    // The relocation path keeps the saved state.
    resetState->resetPoseScore();
    EXPECT_TRUE(resetState->navStateSaved);
    EXPECT_FALSE(resetState->resetTriggered);
}

TEST_F(ResetDecisionTest, MapFeatureAverages) {
    VkTest::LogCapture log;
    // With the last argument false the score is 0 whatever was tracked.
    EXPECT_EQ(0.0f, resetState->updateMapFeatScore(true, 5, false, false));
    // Without an initialized source map there is nothing to track, so the score is a neutral 1
    // that can't trigger a relocation.
    EXPECT_EQ(1.0f, resetState->updateMapFeatScore(false, 0, false, true));
    EXPECT_EQ(1, log.countEnding("INFO: ResetState::updateMapFeatTrackPoseScore: isSourceMapInitialized = 0"));
    // N = 120 for the reset variant: 2 * 119/120.
    EXPECT_FLOAT_EQ(2.0f * 119.0f / 120.0f - 1.0f, resetState->updateMapFeatScore(true, 0, true, true));
    // N = 300 for the relocator; the count is capped at 2M = 2.
    const float before = resetState->scores.avMapTracked;
    resetState->updateMapFeatScore(true, 50, false, true);
    // 50 tracked features count as 2. The third argument chose N = 120 in the call before; here it
    // is false and the slower N = 300 applies.
    EXPECT_FLOAT_EQ(before * (299.0f / 300.0f) + 2.0f / 300.0f, resetState->scores.avMapTracked);
}

TEST_F(ResetDecisionTest, SliceMapVariant) {
    VkTest::LogCapture log;
    // Sets the level to its start value of 1.3, from which the numbers below are worked out.
    resetState->resetMapFeatScore();
    // 60 tried > 30: D = 0.3 * 60 = 18; 9 tracked give r = 0.5.
    const float q = resetState->updatePoseScore3x(true, 9, 60, true, true);
    const float level = 1.3f * (119.0f / 120.0f) + 0.5f / 120.0f;
    EXPECT_FLOAT_EQ(level, resetState->scores.mapFeatTrackLevel);
    // The level becomes 1.2892 + 0.0042 = 1.2933, and the score is what lies above 1, so 0.2933.
    EXPECT_FLOAT_EQ(level - 1.0f, q);
    // Few tried: D = 10; r = 50 / 10 capped at 2.
    resetState->updateMapFeatTrackPoseScore3x(true, false, 50, 20);
    EXPECT_FLOAT_EQ(level * (299.0f / 300.0f) + 2.0f / 300.0f, resetState->scores.mapFeatTrackLevel);
    // Starts below 1, and with nothing tracked the level can only fall further. The score is
    // therefore held at zero instead of going negative, and the error line reports the relative
    // level of this frame, not the average.
    resetState->scores.mapFeatTrackLevel = 0.9f;
    resetState->isCovariancePD = true;
    EXPECT_EQ(0.0f, resetState->updatePoseScore3x(true, 0, 0, true, true));
    EXPECT_EQ(1, log.countEnding("ERROR: map feat track score has become zero. relative level = 0.000000"));
    // The inactive call gives 0 even with 50 tracked features.
    EXPECT_EQ(0.0f, resetState->updatePoseScore3x(true, 50, 0, true, false));
}

}  // namespace

namespace {

// Two camera tracks, none tracked.
void untracked(VIO::FeatureBase& feature) {
    VIO::PointWithCov m;
    m.frameId = VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(5), 0);
    feature.getTracks().init(2, m);
    for (uint32_t c = 0; c < 2; ++c) {
        feature.getTracks()[c].prepareForNewFrame(VIO::FrameId(m.frameId.getTimestamp(), int32_t(c)),
                                                  VIO::V2(10.0f, 10.0f), true);
    }
}

// Adds a measurement to one camera's track, with the time stamp that untracked() opened the frame
// with. The camera index must be 0 or 1, as there are only two tracks.
void track(VIO::FeatureBase& feature, uint32_t camera) {
    VIO::PointWithCov m;
    m.pix = VIO::V2(10.0f, 10.0f);
    m.frameId = VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(5), int32_t(camera));
    feature.getTracks()[camera].applyNewMeasurementInternal(m, true, false, 1);
}

TEST(ResetStateTest, CountsFeaturesTrackedInAnyCamera) {
    SensorFusionParameters params;
    ResetState rs;
    rs.init(&params);
    VIO::InStateFeatureVector inState;
    inState.resize(3);
    for (uint32_t i = 0; i < 3; ++i) untracked(inState[i]);
    // Feature 0 is seen by one camera, feature 1 by both and feature 2 by none. Feature 1 counts
    // once, which gives 2 tracked features and not 3.
    track(inState[0], 0);
    track(inState[1], 0);
    track(inState[1], 1);
    VIO::InStateFeature mapA, mapB;
    untracked(mapA);
    untracked(mapB);
    track(mapB, 1);
    VIO::FeatureBasePtrVector others;
    // Only pointers are stored, so mapA and mapB have to outlive the vector; they are declared
    // before it and destroyed after it.
    others.push_back(&mapA);
    others.push_back(&mapB);
    VkTest::LogCapture log;
    const float q = rs.updatePoseScore(inState, others, true);
    EXPECT_EQ(2, rs.numInStateTracked);
    EXPECT_EQ(1, rs.numOtherTracked);
    EXPECT_EQ(3, rs.numTracked);
    // 2 * 0.98 + 2 * 0.02 (3 capped at 2M = 2): the average stays at 2.
    EXPECT_FLOAT_EQ(2.0f, rs.scores.avTracked);
    // The tracking score is (2 - 1) / 1 = 1, so what remains is the Gauss-Newton part with its 48
    // failures from init().
    EXPECT_FLOAT_EQ(3.0f / 51.0f, q);
    EXPECT_EQ(0.0f, rs.updatePoseScore(inState, others, false));
    EXPECT_EQ(0, log.allAsserts());
}

}  // namespace
