// The frame statistics log: the per-frame record, the running summary and its
// "FIT" lines, and the histogram of finished feature tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "AR/Math/SO3.h"
#include "VIO/common/FrameTime.h"
#include "VIO/filter/Logger.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using VIO::V3;

// Binds the view to the first covariance entry with MAX_STATE_SIZE, the full storage size of the
// matrix, and not the number of states in use. A smaller value would make the view step to entries
// off the diagonal. The test fills the diagonal before it asks for the view.
VIO::CovDiagonalView diagonalOf(VIO::State& state) {
    VIO::CovDiagonalView view;
    view.bind(&state.getCovariance()[0][0], VIO::MAX_STATE_SIZE);
    return view;
}

// Builds the summary text that the tests expect. Both counts, the average and the resets come in
// as ready text, so a caller also fixes their format, such as "2.50" for the average. One bias
// value stands for all six bias lines, so a test that logs biases must give every axis the same
// value. The text begins with "FIT " and a line break; the file tests cut these four characters
// off.
std::string summaryText(float tsb, float rsb, const char* frames, const char* imu, const char* average,
                        const char* resets, float bias = 0.0f) {
    char buffer[2048];
    std::snprintf(buffer, sizeof(buffer),
                  "FIT \n"
                  "FIT:(FeatureName=>SensorFusion, TSBDrift=>%0.5f)\n"
                  "FIT:(FeatureName=>SensorFusion, RSBDrift=>%0.5f)\n"
                  "FIT:(FeatureName=>SensorFusion, AccelBias0=>%0.5f)\n"
                  "FIT:(FeatureName=>SensorFusion, AccelBias1=>%0.5f)\n"
                  "FIT:(FeatureName=>SensorFusion, AccelBias2=>%0.5f)\n"
                  "FIT:(FeatureName=>SensorFusion, GyroBias0=>%0.5f)\n"
                  "FIT:(FeatureName=>SensorFusion, GyroBias1=>%0.5f)\n"
                  "FIT:(FeatureName=>SensorFusion, GyroBias2=>%0.5f)\n"
                  "FIT:(FeatureName=>SensorFusion, FrameCount=>%s)\n"
                  "FIT:(FeatureName=>SensorFusion, ImuCount=>%s)\n"
                  "FIT:(FeatureName=>SensorFusion, AvgTimeFrameUpdate=>%sms)\n"
                  "FIT:(FeatureName=>SensorFusion, NumResets=>%s)",
                  double(tsb), double(rsb), double(bias), double(bias), double(bias), double(bias), double(bias),
                  double(bias), frames, imu, average, resets);
    return buffer;
}

// The whole text of the log lines that start with "FIT ", joined back with their line breaks.
std::vector<std::string> fitLines(const VkTest::LogCapture& log) {
    std::vector<std::string> out;
    // Collects one entry at a time. Once an entry has begun, every captured line that does not
    // start a new one is appended to it, so unrelated log output after a "FIT " line would end up
    // in the text too.
    std::string current;
    bool inFit = false;
    for (const std::string& line : log.lines()) {
        // rfind with position 0 matches only at the start of the line. The blank after FIT
        // matters: the "FIT:(" lines of the summary do not match and are joined to the entry they
        // belong to.
        if (line.rfind("AR DEBUG: FIT ", 0) == 0 || line.rfind("AR INFO: FIT ", 0) == 0) {
            if (inFit) out.push_back(current);
            current = line.substr(line.find("FIT "));
            inFit = true;
        } else if (inFit) {
            current += line;
        }
    }
    // The last entry has no following "FIT " line to close it, so it is stored here.
    if (inFit) out.push_back(current);
    for (std::string& s : out) {
        while (!s.empty() && s.back() == '\n') s.pop_back();
    }
    return out;
}

TEST(FrameStatisticsLogTest, FillFrameStatsCopiesTheState) {
    VIO::SensorFusionParameters params;
    // The two flags choose different sources. Ombg is not estimated, so the record must show the
    // start value from the parameters; Ombc is estimated, so the record must show the rotation
    // vector of the state's own Ombc.
    params.Autocal.estimateOmbg = false;
    params.Autocal.estimateOmbc = true;
    params.Stateinit.ombg = AR::Math::Vec3F(0.01f, 0.02f, 0.03f);
    std::unique_ptr<VIO::State> state(new VIO::State());
    VIO::State::NavigationStates& nav = state->getNavStates();
    nav.Tsb = V3(1.0f, 2.0f, 3.0f);
    nav.Rsb = AR::Math::SO3<float>::exp(V3(0.1f, -0.2f, 0.3f));
    nav.Ombc = AR::Math::SO3<float>::exp(V3(0.0f, 0.0f, 0.5f));
    nav.aBias = V3(0.1f, 0.2f, 0.3f);
    nav.wBias = V3(-0.01f, -0.02f, -0.03f);
    nav.Ka = V3(1e-3f, 2e-3f, 3e-3f);
    nav.Kg = V3(4e-3f, 5e-3f, 6e-3f);
    nav.Tbc = V3(0.05f, 0.0f, -0.01f);
    nav.Gravity = V3(0.0f, 0.0f, -9.81f);
    nav.delta = 0.004f;
    // Squares on the diagonal give whole standard deviations: entry i holds (i + 1)^2, so its
    // deviation is i + 1. Entry 6 holds 49 and must come out as 7, which tells a wrong index apart
    // from a missing square root.
    for (int i = 0; i < 9; ++i) state->getCovariance()[i][i] = float((i + 1) * (i + 1));
    VIO::FrameTime clock;
    // The first frame time only sets the start of the clock. The single update after it makes the
    // frame index 1 and the frame time 2000.
    clock.setFirstFrameTime(1000);
    clock.newFrameUpdate(2000);

    VIO::Logger frameLog;
    VIO::SFLogStats stats;
    frameLog.fillFrameStats(stats, params, *state, diagonalOf(*state), 12.5f, 3, clock);
    EXPECT_EQ(1, stats.frameIdx);
    EXPECT_EQ(2000, stats.frameTime);
    EXPECT_EQ(nav.Tsb, stats.TsbVec);
    // The rotations go from vector to matrix and back, so they are compared with a tolerance,
    // while the plain vectors of the state must arrive exactly.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(V3(0.1f, -0.2f, 0.3f).getItem(i), stats.RsbVec.getItem(i), 1e-6f);
        EXPECT_NEAR(V3(0.0f, 0.0f, 0.5f).getItem(i), stats.OmbcVec.getItem(i), 1e-6f);
        // Accelerometer bias at 6-8, gyroscope bias at 0-2.
        EXPECT_FLOAT_EQ(float(7 + i), stats.accelBiasStd.getItem(i));
        EXPECT_FLOAT_EQ(float(1 + i), stats.gyroBiasStd.getItem(i));
    }
    EXPECT_EQ(params.Stateinit.ombg, stats.OmbgVec);
    EXPECT_EQ(nav.aBias, stats.accelBias);
    EXPECT_EQ(nav.wBias, stats.gyroBias);
    EXPECT_EQ(nav.Ka, stats.KaVec);
    EXPECT_EQ(nav.Kg, stats.KgVec);
    EXPECT_EQ(nav.Tbc, stats.TbcVec);
    EXPECT_EQ(nav.Gravity, stats.gravityVec);
    EXPECT_EQ(0.004f, stats.deltaTime);
    EXPECT_EQ(12.5f, stats.updateTimeMs);
    EXPECT_EQ(3, stats.numResets);
}

TEST(FrameStatisticsLogTest, NoFrameGivesZeroSummary) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    { VIO::Logger frameLog; }
    // The logger writes its summary and its histogram when it is destroyed, so its scope must
    // close before the captured lines are read.
    const std::vector<std::string> fit = fitLines(log);
    ASSERT_EQ(2u, fit.size());
    EXPECT_EQ(summaryText(0.0f, 0.0f, "0", "0", "0.00", "0"), fit[0]);
    // Each bin is followed by a tab, the last one too. fitLines strips line breaks only, so that
    // final tab stays part of the comparison.
    std::string histogram = "FIT \nTrckLnDst:";
    for (int i = 0; i < VIO::Logger::TRACK_LENGTH_BINS; ++i) histogram += "0\t";
    EXPECT_EQ(histogram, fit[1]);
}

TEST(FrameStatisticsLogTest, SummaryFollowsTheLoggedFrames) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    {
        VIO::Logger frameLog;
        VIO::SFLogStats stats;
        // Easy lengths for the drift lines: (3, 4, 0) gives a TSBDrift of 5, and (0, 0.6, 0.8)
        // gives an RSBDrift of 1.
        stats.TsbVec = V3(3.0f, 4.0f, 0.0f);
        stats.RsbVec = V3(0.0f, 0.6f, 0.8f);
        stats.accelBias = V3(0.25f, 0.25f, 0.25f);
        stats.gyroBias = V3(0.25f, 0.25f, 0.25f);
        stats.numImuMeasurements = 10;
        stats.updateTimeMs = 3.0f;
        stats.frameIdx = 1;
        stats.numResets = 1;
        frameLog.logCurrentFrameStats(stats, false, 3);
        // The index jumps from 1 to 4 to separate the frame count from the number of calls. IMU
        // counts and update times add up, 10 + 30 = 40 and 3 + 7 = 10, so the average is 10 / 4 =
        // 2.50. The reset count is a running value, so the summary shows the latest one, 2, and
        // not the sum 3.
        stats.frameIdx = 4;
        stats.numResets = 2;
        stats.numImuMeasurements = 30;
        stats.updateTimeMs = 7.0f;
        frameLog.logCurrentFrameStats(stats, false, 3);
        const VIO::Logger::Summary summary = frameLog.getSummary();
        EXPECT_EQ(4u, summary.frameCount);
        EXPECT_EQ(40u, summary.imuCount);
        EXPECT_FLOAT_EQ(10.0f, summary.totalUpdateTimeMs);
        // Level 3 with the process logger at DEBUG: no per-frame histogram line.
        EXPECT_EQ(0, log.count("FIT"));
    }
    const std::vector<std::string> fit = fitLines(log);
    ASSERT_EQ(2u, fit.size());
    // Average over the frame count (the latest index), not over the calls.
    EXPECT_EQ(summaryText(5.0f, 1.0f, "4", "40", "2.50", "2", 0.25f), fit[0]);
}

TEST(FrameStatisticsLogTest, PerFrameHistogramAtInfo) {
    VIO::Logger frameLog;
    frameLog.logTrackLength(2);
    VIO::SFLogStats stats;
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        // The per-frame histogram needs level 3 as well as the process logger at INFO. Level 2
        // must stay silent here, and the test above covers level 3 at DEBUG.
        frameLog.logCurrentFrameStats(stats, false, 2);
        EXPECT_EQ(0, log.count("TrckLnDst"));
        frameLog.logCurrentFrameStats(stats, false, 3);
        const std::vector<std::string> fit = fitLines(log);
        ASSERT_EQ(1u, fit.size());
        // The one track of length 2 falls into bin 1. This line separates its bins with blanks,
        // unlike the tabs of the histogram written at the end.
        std::string expected = "FIT \nTrckLnDst:0 1 ";
        for (int i = 2; i < VIO::Logger::TRACK_LENGTH_BINS; ++i) expected += "0 ";
        EXPECT_EQ(expected, fit[0]);
    }
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
}

TEST(FrameStatisticsLogTest, TrackLengthBins) {
    struct Case {
        int length;
        int bin;  // -1: not counted
    };
    // A length n goes to bin n - 1, and lengths above 450 share the last bin, 449. Zero and
    // negative lengths have no bin and must leave the histogram empty.
    const Case cases[] = {{1, 0}, {2, 1}, {449, 448}, {450, 449}, {1000, 449}, {0, -1}, {-3, -1}};
    for (const Case& c : cases) {
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_OFF);
        VIO::Logger frameLog;
        frameLog.logTrackLength(c.length);
        // The sum over the bins shows that a length is counted once at most, and that a refused
        // length has not landed in some other bin.
        uint32_t total = 0;
        for (int i = 0; i < VIO::Logger::TRACK_LENGTH_BINS; ++i) total += frameLog.getTrackLengthCount(i);
        EXPECT_EQ(c.bin < 0 ? 0u : 1u, total) << c.length;
        if (c.bin >= 0) {
            EXPECT_EQ(1u, frameLog.getTrackLengthCount(c.bin)) << c.length;
        }
    }
}

TEST(FrameStatisticsLogTest, HistogramAtDestructionHasEveryBin) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    VIO::Logger frameLog;
    for (int n = 1; n <= VIO::Logger::TRACK_LENGTH_BINS; ++n) {
        // Counts run from 10 to 16 and differ between neighbouring bins, for example 11 for length
        // 1 and 10 for length 7, so a histogram shifted by one bin would not match.
        for (int k = 0; k < n % 7 + 10; ++k) frameLog.logTrackLength(n);
    }
    frameLog.writeLogs();
    std::string expected = "\nTrckLnDst:";
    for (int n = 1; n <= VIO::Logger::TRACK_LENGTH_BINS; ++n) expected += std::to_string(n % 7 + 10) + "\t";
    // After writeLogs the text buffer holds the histogram, without the "FIT " that the process log
    // puts before it.
    EXPECT_EQ(expected, frameLog.getText().c_str());
    const std::vector<std::string> fit = fitLines(log);
    ASSERT_EQ(2u, fit.size());
    EXPECT_EQ("FIT " + expected, fit[1]);
}

TEST(FrameStatisticsLogTest, FileTargetWritesTheSummaryFile) {
    VkTest::TempDir dir;
    // The log file is read back from the temporary directory, so that directory must be the
    // working directory before the logger opens the file.
    VkTest::ScopedWorkingDir inDir(dir.dir());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    {
        VIO::Logger frameLog;
        frameLog.setLogTarget(VIO::Logger::LOG_TARGET_FILE);
        EXPECT_TRUE(frameLog.openLogFiles());
        // Opening a second time must succeed as well, and the file content checked below must
        // still be a single summary.
        EXPECT_TRUE(frameLog.openLogFiles());
    }
    const std::string expected = summaryText(0.0f, 0.0f, "0", "0", "0.00", "0").substr(4);
    EXPECT_EQ(expected, VkTest::TempDir::read(dir.path("SensorFusionLogger.txt")));
    // The histogram still goes to the process logger; the summary does not.
    const std::vector<std::string> fit = fitLines(log);
    ASSERT_EQ(1u, fit.size());
    EXPECT_EQ(0u, fit[0].find("FIT \nTrckLnDst:"));
}

TEST(FrameStatisticsLogTest, LeavingTheFileTargetClosesTheFile) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    {
        VIO::Logger frameLog;
        frameLog.setLogTarget(VIO::Logger::LOG_TARGET_FILE);
        frameLog.writeLogs();
        frameLog.setLogTarget(VIO::Logger::LOG_TARGET_LOGGER);
        // The file is read while the logger is still alive, so the change of target alone must
        // have brought the whole text to disk.
        EXPECT_EQ(summaryText(0.0f, 0.0f, "0", "0", "0.00", "0").substr(4),
                  VkTest::TempDir::read(dir.path("SensorFusionLogger.txt")));
        // Dropping what was captured so far leaves just the output of the destructor, which must
        // be the summary and the histogram, both in the process log again.
        log.clear();
    }
    EXPECT_EQ(2u, fitLines(log).size());
}

}  // namespace
