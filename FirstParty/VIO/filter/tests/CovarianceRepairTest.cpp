// Repair of negative covariance diagonals within their limits, the repair
// statistics and their cadence, and the state and correction log lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "FilterTestSupport.h"
#include "VIO/filter/DebugHelper.h"
#include "VIO/filter/EKF.h"
#include "VIO/filter/IMeasurement.h"
#include "VIO/common/InvRodrigues.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::Mnxn;
using VIO::SFType;
using VIO::SO3Pose;
using VIO::StateManager;

// Owns the parameters, the state manager and the filter, and starts with ones on the covariance
// diagonal, so a test only has to overwrite the entries it wants negative. The member order
// matters: params is built first because makeStateManager takes it, and destruction runs in
// reverse, so the filter goes before the manager and the parameters it points to.
struct Filter {
    Filter() : params(FilterTest::makeParams(false)), manager(FilterTest::makeStateManager(params)) {
        // A limit of 1 admits the negative values used with the default fixture. The factor is the
        // margin added on top of the size of the most negative entry: 0.5 gives a shift of 0.5 +
        // 0.0001 = 0.5001.
        params.EKF.stateRegularizationLimit = 1.0f;
        params.EKF.regularizationFactor = 1e-4f;
        ekf.reset(new VIO::EKF(*manager));
        // The filter gets the address, so a test can change params after construction and the next
        // call sees the new values.
        ekf->setParameters(&params);
        n = size_t(manager->getState().getSize());
        for (size_t i = 0; i < n; ++i) P()[i][i] = 1.0f;
    }
    // Refers to the manager's own matrix: an entry written through it is what
    // enforcePosDefStateCov finds on its next call.
    Mnxn& P() { return manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL); }

    VIO::SensorFusionParameters params;
    std::unique_ptr<StateManager> manager;
    std::unique_ptr<VIO::EKF> ekf;
    size_t n = 0;
};

// One shift, taken from the worst entry, is added to the whole diagonal. With -0.5 as the minimum
// it is 0.5001, so entry 5 becomes 0.0001, entry 14 becomes 0.4901 and the untouched ones become
// 1.5001.
TEST(CovarianceRepairTest, TheMostNegativeEntrySetsTheRepair) {
    Filter f;
    f.P()[5][5] = -0.5f;
    f.P()[14][14] = -0.01f;
    // An off-diagonal value next to the worst entry, to show that the shift stays on the diagonal.
    f.P()[5][6] = 0.25f;
    VkTest::LogCapture log;
    EXPECT_TRUE(f.ekf->enforcePosDefStateCov());
    EXPECT_FLOAT_EQ(-0.5f + 0.5001f, f.P()[5][5]);
    EXPECT_FLOAT_EQ(-0.01f + 0.5001f, f.P()[14][14]);
    EXPECT_FLOAT_EQ(1.5001f, f.P()[0][0]);
    // Compared exactly, because no arithmetic may touch this entry; the diagonal entries above are
    // rounded sums.
    EXPECT_EQ(0.25f, f.P()[5][6]);
    EXPECT_EQ(1, log.countEnding(
                     "State Covariance fixing with regularization factor = 0.500100. minStateDiagonal -0.500000 at (5, 5)"));
    // Each negative entry gets its own error line, although the two together cause a single
    // repair.
    EXPECT_EQ(1, log.countEnding("ERR: Covariance became negative in diag 5 = -0.500000000"));
    EXPECT_EQ(1, log.countEnding("ERR: Covariance became negative in diag 14 = -0.010000000"));
    EXPECT_EQ(1, f.ekf->getPosDefLogging().numStateCorrections);
    EXPECT_EQ(5, f.ekf->getPosDefLogging().minDiagonalIndex);
    EXPECT_FLOAT_EQ(-0.5f, f.ekf->getPosDefLogging().minDiagonal);
    EXPECT_EQ(1, f.ekf->getConsecutiveRegularizations());
    // A clean diagonal resets the run of repairs and changes nothing.
    EXPECT_TRUE(f.ekf->enforcePosDefStateCov());
    // Entry 5 now stands at 0.0001, so this call finds nothing negative and returns true without a
    // second shift.
    EXPECT_EQ(0, f.ekf->getConsecutiveRegularizations());
    EXPECT_FLOAT_EQ(1.5001f, f.P()[0][0]);
}

// The limit is inclusive: with 0.5, a minimum of -0.5 is repaired and -0.5001 is refused. A
// refusal returns false and leaves the entry as it was, and its log line names the reason.
TEST(CovarianceRepairTest, RefusalsLeaveTheNegativeEntry) {
    struct Case {
        const char* name;
        bool correct;
        float limit;
        float minDiag;
        bool repaired;
        // Ending of the refusal line, or null when the repair goes through and there is no line to
        // look for.
        const char* line;
    };
    const Case cases[] = {
        {"at the limit", true, 0.5f, -0.5f, true, nullptr},
        {"below the limit", true, 0.5f, -0.5001f, false,
         "Not fixing covariance with minStateDiagonal -0.500100 because this exceeds stateRegularizationLimit=0.500000"},
        {"switched off", false, 1.0f, -0.01f, false,
         "Not fixing covariance with minStateDiagonal -0.010000 because correctStateCovariance is off"},
    };
    for (const Case& c : cases) {
        // A new filter for each case, since the run of repairs and the recorded minimum live in
        // the filter.
        Filter f;
        f.params.EKF.correctStateCovariance = c.correct;
        f.params.EKF.stateRegularizationLimit = c.limit;
        f.P()[12][12] = c.minDiag;
        VkTest::LogCapture log;
        EXPECT_EQ(c.repaired, f.ekf->enforcePosDefStateCov()) << c.name;
        // The sign of the entry tells both outcomes apart: a repair lifts -0.5 to 0.0001, a
        // refusal keeps it negative.
        EXPECT_EQ(c.repaired, f.P()[12][12] > 0.0f) << c.name;
        if (c.line) {
            EXPECT_EQ(1, log.countEnding(c.line)) << c.name;
        }
        // The most negative value is recorded whatever the outcome.
        EXPECT_EQ(12, f.ekf->getPosDefLogging().minDiagonalIndex) << c.name;
    }
}

// A repair is refused once the run of earlier repairs is longer than the limit. With limit 0 the
// first call finds a run of 0 and passes, the second finds 1 and is refused. A call that meets no
// negative entry ends the run, after which a repair passes again.
TEST(CovarianceRepairTest, ConsecutiveRepairsAreLimited) {
    Filter f;
    f.params.EKF.maxConsecutiveRegularizations = 0;
    VkTest::LogCapture log;
    f.P()[3][3] = -0.1f;
    EXPECT_TRUE(f.ekf->enforcePosDefStateCov());
    // The repair left this entry at 0.0001, so it has to be made negative again to provoke another
    // one.
    f.P()[3][3] = -0.1f;
    EXPECT_FALSE(f.ekf->enforcePosDefStateCov());
    EXPECT_EQ(1, log.countEnding("Not fixing covariance with minStateDiagonal -0.100000 because this is the 1 "
                                 "consecutive time the diagonal has gone negative"));
    // The refused call did not change the entry, so the test itself must restore a positive value
    // to end the run.
    f.P()[3][3] = 1.0f;
    EXPECT_TRUE(f.ekf->enforcePosDefStateCov());
    f.P()[3][3] = -0.1f;
    EXPECT_TRUE(f.ekf->enforcePosDefStateCov());

    // With a limit of K, K + 1 repairs in a row pass.
    Filter g;
    g.params.EKF.maxConsecutiveRegularizations = 2;
    // These calls find runs of 0, 1 and 2, none above the limit of 2; the fourth finds 3 and is
    // refused.
    for (int i = 0; i < 3; ++i) {
        g.P()[3][3] = -0.1f;
        EXPECT_TRUE(g.ekf->enforcePosDefStateCov()) << i;
    }
    g.P()[3][3] = -0.1f;
    EXPECT_FALSE(g.ekf->enforcePosDefStateCov());
}

// The three ratios have different denominators: solve failures over updates, innovation
// corrections over solve failures, and state corrections over updates less innovation corrections.
// For the first case that is 2/4, 1/2 and 1/(4 - 1). A zero denominator prints 0.00 percent, as in
// the third case, where 1 - 1 leaves 0/0.
TEST(CovarianceRepairTest, StatisticsLines) {
    struct Case {
        VIO::EKF::PosDefLogging counters;
        // The complete messages in order. The innovation correction line is absent without solve
        // failures, and counters left at their defaults print nothing at all.
        std::vector<std::string> lines;
    };
    VIO::EKF::PosDefLogging a;
    a.numUpdates = 4;
    a.numSolveFailures = 2;
    a.numInnovationCorrections = 1;
    a.numStateCorrections = 1;
    a.minDiagonal = -0.25f;
    a.minDiagonalIndex = 7;
    VIO::EKF::PosDefLogging b;
    b.numUpdates = 3;
    VIO::EKF::PosDefLogging c;
    c.numUpdates = 1;
    c.numSolveFailures = 1;
    c.numInnovationCorrections = 1;
    const Case cases[] = {
        {a,
         {"DEBUG: Solve innovation covariance failed 2/4 (50.00 percent) times",
          "DEBUG: Correct innovation covariance failed 1/2 (50.00 percent) times",
          "DEBUG: State covariance corrected 1/3 (33.33 percent) times",
          "DEBUG: Min state covariance diagonal -0.250000 at (7, 7)"}},
        {b,
         {"DEBUG: Solve innovation covariance failed 0/3 (0.00 percent) times",
          "DEBUG: State covariance corrected 0/3 (0.00 percent) times"}},
        {c,
         {"DEBUG: Solve innovation covariance failed 1/1 (100.00 percent) times",
          "DEBUG: Correct innovation covariance failed 1/1 (100.00 percent) times",
          "DEBUG: State covariance corrected 0/0 (0.00 percent) times"}},
        {VIO::EKF::PosDefLogging(), {}},
    };
    for (const Case& k : cases) {
        VkTest::LogCapture log;
        k.counters.printStats();
        EXPECT_EQ(k.lines, log.messages());
    }
    // The statistics are DEBUG lines, so a capture set to WARNING receives none of them.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    a.printStats();
    EXPECT_TRUE(quiet.messages().empty());
}

// A one-row measurement that sees nothing of the state, with covariance r.
class BlindMeasurement : public VIO::IMeasurement {
public:
    // With HPHt at zero, r alone makes up the innovation covariance. Passing -1 gives a 1x1 matrix
    // that is not positive definite, so its factorisation fails.
    explicit BlindMeasurement(SFType r) : r(r) { innovation.resize(1); innovation.getItem(0) = 0.0f; }
    unsigned dimension() const override { return 1; }
    void computePHt(VIO::MxnxSlice& PHt, const VIO::State&) const override {
        // A zero column as long as the state: the measurement is uncorrelated with all state
        // errors.
        for (size_t i = 0; i < PHt.rows(); ++i) PHt.getItem(i, 0) = 0.0f;
    }
    void computeHPHt(VIO::MxnxSlice& HPHt, const VIO::MxnxSlice& PHt, const VIO::State&) const override {
        for (size_t c = 0; c < PHt.cols(); ++c) HPHt.getItem(0, c) = 0.0f;
    }
    void computeRobustMeasurementCovariance(VIO::MxnxSlice& R, const VIO::MxnxSlice&,
                                            const VIO::SensorFusionParameters&) const override {
        // Ignores HPHt and the parameters, so r reaches the filter exactly as the test gave it.
        R.getItem(0, 0) = r;
    }
    const VIO::Vn& getInnovation() const override { return innovation; }
    void addToMeasurement(VIO::Measurement&, const VIO::State&) const override {}

private:
    SFType r;
    // Kept as a member because getInnovation returns a reference, which must outlive the call.
    VIO::Vn innovation;
};

// Statistics appear on call 2 and then each 300 calls later, at 2 + 300 = 302 and 2 + 600 = 602.
// The loop ends at 602 to take in two full periods.
TEST(CovarianceRepairTest, StatisticsComeOnTheSecondCallAndEveryThreeHundred) {
    Filter f;
    f.params.Logging.validateOnline = true;
    // Without this correction a failed factorisation stays a failure and the update returns false.
    f.params.EKF.correctInnovationCovariance = false;
    // The call counter is static, shared by all filters in the process, so calls made by earlier
    // tests would otherwise shift the cadence.
    VIO::EKF::resetStatisticsCounterForTesting();
    // A failed factorisation counts an update without reaching the repair.
    BlindMeasurement failing(-1.0f);
    VIO::IMeasurement* batch[1] = {&failing};
    VkTest::LogCapture log;
    // Leaves one update and one solve failure in the counters, which is the 1/1 the loop searches
    // for. Printing does not reset them, as the same ratio must come back on the later calls.
    EXPECT_FALSE(f.ekf->updateStateAndCovariance(AR::Common::ArrayView<VIO::IMeasurement*>(batch, 1)));
    std::vector<int> printedOn;
    for (int call = 1; call <= 602; ++call) {
        // Emptied before each call so that a match belongs to this call number alone.
        log.clear();
        f.ekf->enforcePosDefStateCov();
        if (log.countEnding("Solve innovation covariance failed 1/1 (100.00 percent) times") == 1) printedOn.push_back(call);
    }
    EXPECT_EQ(std::vector<int>({2, 302, 602}), printedOn);

    // Off: no statistics, and the counter does not move.
    f.params.Logging.validateOnline = false;
    VIO::EKF::resetStatisticsCounterForTesting();
    for (int call = 1; call <= 3; ++call) f.ekf->enforcePosDefStateCov();
    f.params.Logging.validateOnline = true;
    log.clear();
    // The first counted call after the reset, so it prints nothing; logMatrices, called directly
    // afterwards, does print the statistics.
    f.ekf->enforcePosDefStateCov();
    EXPECT_EQ(0, log.count("Solve innovation covariance failed"));
    log.clear();
    f.ekf->logMatrices();
    EXPECT_EQ(1, log.count("Solve innovation covariance failed"));
}

// The filter lives in an inner block while the capture outlives it, so lines written by its
// destructor are still caught.
TEST(CovarianceRepairTest, DestructionPrintsTheStatisticsOnceMore) {
    VkTest::LogCapture log;
    {
        Filter f;
        f.params.EKF.correctInnovationCovariance = false;
        BlindMeasurement failing(-1.0f);
        VIO::IMeasurement* batch[1] = {&failing};
        f.ekf->updateStateAndCovariance(AR::Common::ArrayView<VIO::IMeasurement*>(batch, 1));
        // Drops whatever the update logged, so the one line counted below can only come from the
        // destruction.
        log.clear();
    }
    EXPECT_EQ(1, log.countEnding("Solve innovation covariance failed 1/1 (100.00 percent) times"));
}

// At level 4 a call logs the state, the diagonal and the correction, each with the frame timestamp
// after its tag. At level 3 the same call is silent, which also relies on the diagonal being all
// ones: a negative entry would bring error lines.
TEST(CovarianceRepairTest, StateAndCorrectionLogsFromLevelFour) {
    Filter f;
    f.params.Logging.level = 4;
    f.manager->setFrameTimestamp(777);
    VkTest::LogCapture log;
    f.ekf->enforcePosDefStateCov();
    EXPECT_EQ(1, log.countStartingWith("AR INFO: Xhat: 777 "));
    EXPECT_EQ(1, log.countStartingWith("AR VERBOSE: DIAG_P: 777 "));
    EXPECT_EQ(1, log.countStartingWith("AR INFO: dX: 777 0 "));
    f.params.Logging.level = 3;
    log.clear();
    f.ekf->enforcePosDefStateCov();
    EXPECT_TRUE(log.messages().empty());
}

// The state is split over several INFO messages, followed by the covariance diagonal at VERBOSE.
// The expected text is built from the manager's state after the expansion, so it must be formatted
// exactly as the helper does it.
TEST(DebugHelperTest, StateLinesInChunksThenTheDiagonal) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
    VIO::ErrorStateVector dx(AR::Math::ZeroVector());
    // Fifteen different values, 0.001 to 0.015, so that groups printed in the wrong order are less
    // likely to give the same text.
    for (size_t i = 0; i < 15; ++i) dx.getItem(i) = 0.001f * float(i + 1);
    {
        // Catches what the expansion itself logs, apart from the captures checked below.
        VkTest::LogCapture quiet;
        manager->expandStateVector(dx);
    }
    const VIO::State::NavigationStates& s = manager->getState().getNavStates();
    // Each number brings its own leading space, so groups can be joined without a separator.
    auto three = [](const VIO::V3& v) {
        char text[128];
        std::snprintf(text, sizeof(text), " %.10e %.10e %.10e", double(v.getItem(0)), double(v.getItem(1)),
                      double(v.getItem(2)));
        return std::string(text);
    };
    char deltaText[32];
    std::snprintf(deltaText, sizeof(deltaText), " %.10e", double(s.delta));
    std::string diag = "VERBOSE: DIAG_P: 42 ";
    for (size_t i = 0; i < 15; ++i) {
        char entry[32];
        std::snprintf(entry, sizeof(entry), " %.10e", double(manager->getState().getCovariance()[i][i]));
        diag += entry;
    }
    // The rotation is printed as the three numbers of its invRodrigues vector, not as a matrix.
    // The fourth message has no text after its level.
    const std::vector<std::string> expected = {
        "INFO: Xhat: 42 " + three(s.wBias) + three(VIO::invRodrigues(s.Rsb)),
        "INFO: " + three(s.aBias) + three(s.Tsb),
        "INFO: " + three(s.Vsb) + three(s.Gravity) + deltaText,
        "INFO: ",
        diag,
    };
    VIO::DebugHelper helper;
    {
        VkTest::LogCapture log;
        helper.logStateAndCovarianceDiag(manager->getState(), 42, false);
        EXPECT_EQ(expected, log.messages());
    }
    {
        // INFO lets the four state messages through and holds back the VERBOSE diagonal.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        helper.logStateAndCovarianceDiag(manager->getState(), 42, false);
        EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.begin() + 4), log.messages());
    }
    {
        // In this logger DEBUG is stricter than INFO, so here the state messages are held back
        // too.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        helper.logStateAndCovarianceDiag(manager->getState(), 42, false);
        EXPECT_TRUE(log.messages().empty());
    }
}

// The second argument says how many leading entries of dx are printed: two in the first line,
// three in the second. The flag appears as 0 or 1 after the timestamp. The call with false and 0
// ends at the entries, the one with true and 7 adds the 7.
TEST(DebugHelperTest, CorrectionLine) {
    VIO::ErrorStateVector dx(AR::Math::ZeroVector());
    dx.getItem(0) = 1.0f;
    dx.getItem(1) = -0.5f;
    VIO::DebugHelper helper;
    VkTest::LogCapture log;
    helper.logCorrection(dx, 2, 55, false, 0);
    helper.logCorrection(dx, 3, 56, true, 7);
    EXPECT_EQ(std::vector<std::string>({"INFO: dX: 55 0 1.0000000000e+00 -5.0000000000e-01",
                                        "INFO: dX: 56 1 1.0000000000e+00 -5.0000000000e-01 0.0000000000e+00 7"}),
              log.messages());
}

}  // namespace
