// The error-state layout: block indices per calibration switch, the state's
// size bookkeeping and its fixed limits, validation and the body pose.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AR/Math/VectorFunctions.h"
#include "FilterTestSupport.h"
#include "VIO/common/State.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::EKFOffsets;
using VIO::Mnxn;
using VIO::SFType;
using VIO::M3x3;
using VIO::State;
using VIO::V3;

// Each row sets the nine calibration switches, runs State::init and compares the resulting
// offsets. An enabled block takes the next free index after the 15 core entries, and a disabled
// one reports -1 and takes no room.
TEST(StateLayoutTest, BlockIndicesFollowTheSwitchesInOrder) {
    struct Case {
        const char* name;
        bool gravity, delta, kg, ka, ng, na, ombg, ombc, tbc;
        EKFOffsets expected;
    };
    // Arguments follow the declaration order of the switches in Case, with the total size last.
    // Swapping two of them would still compile, since all are int.
    auto offsets = [](int g, int d, int kg, int ka, int ng, int na, int ombg, int ombc, int tbc, int nav) {
        EKFOffsets o;
        o.idxGravity = g;
        o.idxDelta = d;
        o.idxKg = kg;
        o.idxKa = ka;
        o.idxNg = ng;
        o.idxNa = na;
        o.idxOmbg = ombg;
        o.idxOmbc = ombc;
        o.idxTbc = tbc;
        o.navSize = nav;
        return o;
    };
    // Delta is one entry wide and every other block three. With only delta and Tbc on, delta sits
    // at 15, Tbc at 16, and the size is 16 + 3 = 19. With all on, 15 + 3 + 1 + 7 * 3 = 40.
    const Case cases[] = {
        {"none", false, false, false, false, false, false, false, false, false,
         offsets(-1, -1, -1, -1, -1, -1, -1, -1, -1, 15)},
        {"all", true, true, true, true, true, true, true, true, true, offsets(15, 18, 19, 22, 25, 28, 31, 34, 37, 40)},
        {"delta and Tbc", false, true, false, false, false, false, false, false, true,
         offsets(-1, 15, -1, -1, -1, -1, -1, -1, 16, 19)},
        {"defaults", true, true, true, true, false, false, false, false, false,
         offsets(15, 18, 19, 22, -1, -1, -1, -1, -1, 25)},
    };
    for (const Case& c : cases) {
        VIO::SensorFusionParameters params;
        params.Autocal.estimateGravity = c.gravity;
        params.Autocal.estimateDelta = c.delta;
        params.Autocal.estimateKg = c.kg;
        params.Autocal.estimateKa = c.ka;
        params.Autocal.estimateNg = c.ng;
        params.Autocal.estimateNa = c.na;
        params.Autocal.estimateOmbg = c.ombg;
        params.Autocal.estimateOmbc = c.ombc;
        params.Autocal.estimateTbc = c.tbc;
        // Opened before the state exists, so assertions from construction and init count towards
        // the zero expected at the end.
        VkTest::LogCapture log;
        std::unique_ptr<State> state(new State());
        state->init(params);
        const EKFOffsets& o = state->getOffsets();
        EXPECT_EQ(c.expected.idxGravity, o.idxGravity) << c.name;
        EXPECT_EQ(c.expected.idxDelta, o.idxDelta) << c.name;
        EXPECT_EQ(c.expected.idxKg, o.idxKg) << c.name;
        EXPECT_EQ(c.expected.idxKa, o.idxKa) << c.name;
        EXPECT_EQ(c.expected.idxNg, o.idxNg) << c.name;
        EXPECT_EQ(c.expected.idxNa, o.idxNa) << c.name;
        EXPECT_EQ(c.expected.idxOmbg, o.idxOmbg) << c.name;
        EXPECT_EQ(c.expected.idxOmbc, o.idxOmbc) << c.name;
        EXPECT_EQ(c.expected.idxTbc, o.idxTbc) << c.name;
        EXPECT_EQ(c.expected.navSize, o.navSize) << c.name;
        // Without clones or features the whole state is just the navigation part, so both sizes
        // must agree.
        EXPECT_EQ(c.expected.navSize, state->getSize()) << c.name;
        EXPECT_EQ(0, log.allAsserts()) << c.name;
    }
}

// The range check only reports: a bad index is still returned unchanged, so callers cannot rely on
// it to clamp. Both bounds, 15 and 40, are inclusive.
TEST(StateLayoutTest, IndexChecksReportOutOfRangeIndices) {
    VkTest::LogCapture log;
    EXPECT_EQ(15, EKFOffsets::checkAndReturn(15));
    EXPECT_EQ(40, EKFOffsets::checkAndReturn(40));
    EXPECT_EQ(0, log.allAsserts());
    EXPECT_EQ(41, EKFOffsets::checkAndReturn(41));
    EXPECT_EQ(-1, EKFOffsets::checkAndReturn(-1));
    EXPECT_EQ(2, log.asserts("index>=MIN_STATE_SIZE && index <= MAX_NAV_STATE_SIZE"));
    // A default-constructed EKFOffsets holds -1 as its size until a layout is computed, and
    // reading it then asserts once.
    EKFOffsets unset;
    EXPECT_EQ(-1, unset.navStateSize());
    EXPECT_EQ(1, log.asserts("navSize>=MIN_STATE_SIZE"));
}

TEST(StateLayoutTest, CalibrationInversesAreExact) {
    const V3 scale(0.01f, -0.02f, 0.03f), nonOrtho(0.004f, -0.003f, 0.002f);
    const M3x3 inverse = State::NavigationStates::invertCalibration(scale, nonOrtho);
    // The matrix being inverted is upper triangular: 1 + scale on the diagonal, as in 1 - 0.02 =
    // 0.98, and the three non-orthogonality terms at (0,1), (0,2) and (1,2) in that order.
    const M3x3 T(1.01f, 0.004f, -0.003f, 0.0f, 0.98f, 0.002f, 0.0f, 0.0f, 1.03f);
    const M3x3 product = T * inverse;
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(r == c ? 1.0 : 0.0, product.getItem(r, c), 1e-6) << r << c;
    }
    // init takes the configured values, not the state's.
    VIO::SensorFusionParameters params;
    params.Stateinit.ka = scale;
    params.Stateinit.na = nonOrtho;
    // The matrix is triangular, so entry (0,0) of its inverse depends on the first scale alone: 1
    // / (1 + 0.5), whatever the off-diagonal terms are.
    params.Stateinit.kg = V3(0.5f, 0.0f, 0.0f);
    std::unique_ptr<State> state(new State());
    state->init(params);
    EXPECT_TRUE(state->getNavStates().TaInv == inverse);
    EXPECT_FLOAT_EQ(1.0f / 1.5f, state->getNavStates().TgInv.getItem(0, 0));
}

TEST(StateLayoutTest, ValidateReportsADriftedRotationWithTheStateText) {
    std::unique_ptr<State> state(new State());
    {
        // The inner scope ends this capture before the next one begins. A state that was never
        // passed to init must already validate.
        VkTest::LogCapture log;
        state->getNavStates().validate();
        EXPECT_EQ(0, log.allAsserts());
    }
    // A reference into the state, so the later writes through R alter what validate sees.
    M3x3& R = state->getNavStates().Rsb;
    R.getItem(0, 0) = 1.001f;  // first column of length 1.001
    state->getNavStates().Tsb = V3(1.0f, 2.0f, 3.0f);
    VkTest::LogCapture log;
    state->getNavStates().validate();
    // A drifted rotation is reported under the literal expression text "0", so it is matched by
    // that and by the state dump logged with it.
    EXPECT_EQ(1, log.asserts("0"));
    EXPECT_EQ(1, log.countEnding("Tsb = (1,2,3) Vsb = (0,0,0)"));
    EXPECT_EQ(1, log.countEnding("Rsb = (1.001,0,0)"));
    EXPECT_EQ(1, log.countEnding("(0,1,0)"));
    // Within 0.0001 passes.
    R.getItem(0, 0) = 1.00004f;
    // Drops the reports of the first drift. The column is now off by 0.00004 in length and about
    // 0.00008 in squared length, below the limit by either measure.
    log.clear();
    state->getNavStates().validate();
    EXPECT_EQ(0, log.allAsserts());
}

// One call must report both vectors: validation goes on after the first bad one, and it catches
// NaN as well as infinity.
TEST(StateLayoutTest, ValidateReportsNonFinitePositionAndGravity) {
    std::unique_ptr<State> state(new State());
    state->getNavStates().Tsb = V3(NAN, 0.0f, 0.0f);
    state->getNavStates().Gravity = V3(0.0f, INFINITY, 0.0f);
    VkTest::LogCapture log;
    state->getNavStates().validate();
    EXPECT_EQ(1, log.asserts("AR::Math::isGoodVector(Tsb)"));
    EXPECT_EQ(1, log.asserts("AR::Math::isGoodVector(Gravity)"));
}

TEST(StateLayoutTest, SizeFollowsClonesFeaturesAndCovarianceResets) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    std::unique_ptr<State> state(new State());
    state->init(params);
    EXPECT_EQ(15, state->getSize());
    state->addSlidingWindowItem();
    state->addFeature(V3(0.1f, 0.2f, 0.3f));
    // 15 core entries, 6 for the clone and 3 for the feature.
    EXPECT_EQ(24, state->getSize());
    EXPECT_EQ(1, state->numSlidingWindowItems());
    EXPECT_EQ(1, state->numFeatures());
    state->clearSlidingWindow();
    state->clearInStateFeatures();
    EXPECT_EQ(24, state->getSize());  // callers reset the size
    const SFType diag[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    // One entry off the diagonal inside the coming 4x4 block, which must be zeroed, and one just
    // past its corner, which must survive.
    state->getCovariance()[0][1] = 7.0f;
    state->getCovariance()[4][4] = 9.0f;
    state->setErrorCovarMatrix(diag, 4);
    EXPECT_EQ(4, state->getSize());
    EXPECT_EQ(2.0f, state->getCovariance()[1][1]);
    EXPECT_EQ(0.0f, state->getCovariance()[0][1]);
    EXPECT_EQ(9.0f, state->getCovariance()[4][4]);  // outside the block: untouched
}

TEST(StateLayoutTest, ClonesCopyThePoseAndTheFrameTime) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    std::unique_ptr<State> state(new State());
    state->init(params);
    state->getNavStates().Tsb = V3(1.0f, 2.0f, 3.0f);
    state->setFrameTimestamp(123456789);
    state->addSlidingWindowItem();
    state->getNavStates().Tsb = V3(4.0f, 5.0f, 6.0f);
    state->addSlidingWindowItem();
    // Removes the clone taken at (1,2,3). The survivor moves to index 0, and the size goes 15 + 12
    // - 6 = 21.
    state->deleteOldestSlidingWindowItem();
    ASSERT_EQ(1, state->numSlidingWindowItems());
    EXPECT_TRUE(state->getSlidingWindowItem(0).Tsb == V3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(123456789, state->getSlidingWindowItem(0).timeStamp);
    EXPECT_EQ(21, state->getSize());
}

TEST(StateLayoutTest, BodyPoseAndCovarianceTakeOrientationFirst) {
    std::unique_ptr<State> state(new State());
    Mnxn& P = state->getCovariance();
    // Orientation lives at 3 to 5 and position at 9 to 11 in the state; the 6x6 output packs them
    // together in that order.
    const int idx[6] = {3, 4, 5, 9, 10, 11};
    for (int r = 0; r < 6; ++r) {
        // Each value encodes its source as 10 * row + column, so 39 came from (3,9) and 93 from
        // (9,3). The asymmetry exposes a transposed copy.
        for (int c = 0; c < 6; ++c) P[size_t(idx[r])][idx[c]] = float(10 * idx[r] + idx[c]);
    }
    state->getNavStates().Tsb = V3(1.0f, 2.0f, 3.0f);
    state->getNavStates().delta = 0.25f;
    VIO::SE3Pose pose;
    AR::Math::Matrix<SFType, 6, 6> cov;
    SFType scalar = 0.0f;
    state->getBodyPoseAndCov(pose, cov, scalar);
    EXPECT_EQ(33.0f, cov.getItem(0, 0));
    EXPECT_EQ(39.0f, cov.getItem(0, 3));
    EXPECT_EQ(93.0f, cov.getItem(3, 0));
    EXPECT_EQ(121.0f, cov.getItem(5, 5));
    EXPECT_EQ(0.25f, scalar);
    EXPECT_TRUE(pose.translation() == V3(1.0f, 2.0f, 3.0f));
}

// Mended: the fixed covariance bounds the state; growth past it is refused.
TEST(StateLayoutTest, GrowthPastTheFixedLimitsIsRefusedUnchanged) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    std::unique_ptr<State> state(new State());
    state->init(params);
    for (int i = 0; i < VIO::MAX_SLIDING_WINDOW_LENGTH; ++i) state->addSlidingWindowItem();
    for (int i = 0; i < VIO::MAX_INSTATE_FEAT; ++i) state->addFeature(V3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(40 + 48 + 60, state->getSize());
    VkTest::LogCapture log;
    // The window and the total size are both full, so one refused call raises two assertions: the
    // one for its own count and the shared one for the size.
    state->addSlidingWindowItem();
    EXPECT_EQ(1, log.asserts("numSlidingWindowItems() + clones <= MAX_SLIDING_WINDOW_LENGTH"));
    state->addFeature(V3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(1, log.asserts("numFeatures() + newFeatures <= MAX_INSTATE_FEAT"));
    // Raised twice, once by the refused clone and once by the refused feature.
    EXPECT_EQ(2, log.asserts("size + 6 * clones + 3 * newFeatures <= MAX_STATE_SIZE"));
    EXPECT_EQ(148, state->getSize());
    EXPECT_EQ(8, state->numSlidingWindowItems());
    EXPECT_EQ(20, state->numFeatures());
    // One past the limit of 148; the size must keep its old value and not be clamped or reset.
    state->initSize(149);
    EXPECT_EQ(1, log.asserts("n >= 0 && n <= MAX_STATE_SIZE"));
    EXPECT_EQ(148, state->getSize());
    // Removing from an empty window is refused too.
    std::unique_ptr<State> empty(new State());
    empty->init(params);
    empty->deleteOldestSlidingWindowItem();
    EXPECT_EQ(1, log.asserts("numSlidingWindowItems() > 0"));
    EXPECT_EQ(40, empty->getSize());
}

}  // namespace
