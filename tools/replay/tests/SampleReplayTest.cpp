// The sample sequence replayed through the production library (built unless
// VK_REPLAY_SAMPLE_TEST is turned off).
#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#ifdef REPLAY_SAMPLE_TEST

namespace {

double valueAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    EXPECT_NE(std::string::npos, at) << label << " in " << text;
    return at == std::string::npos ? 1e9 : std::stod(text.substr(at + label.size()));
}

}  // namespace

TEST(ReplaySample, TheSampleReplaysIntoAWellFormedTrajectoryWithinTheEndToEndTolerance) {
    VkTest::TempDir dir;
    const ReplayTest::Result run = ReplayTest::runReplay(dir, {REPLAY_SAMPLE_DIR, dir.path("out")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::vector<std::string> tum = ReplayTest::readLines(dir.path("out/trajectory.tum"));
    ASSERT_GT(tum.size(), 20u);
    double previous = 0.0;
    for (size_t i = 1; i < tum.size(); ++i) {
        std::istringstream in(tum[i]);
        double t, x, y, z, qx, qy, qz, qw;
        ASSERT_TRUE(bool(in >> t >> x >> y >> z >> qx >> qy >> qz >> qw)) << tum[i];
        EXPECT_GT(t, previous) << tum[i];
        previous = t;
        EXPECT_NEAR(1.0, std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw), 1e-6) << tum[i];
    }
    const std::string ate = dir.path("ate.txt");
    const std::string command = ReplayTest::quoted(REPLAY_PYTHON) + " " + ReplayTest::quoted(REPLAY_ATE_SCRIPT) + " " +
                                ReplayTest::quoted(REPLAY_SAMPLE_DIR) + " " +
                                ReplayTest::quoted(dir.path("out/trajectory.tum")) + " >" + ReplayTest::quoted(ate);
    ASSERT_EQ(0, std::system(command.c_str()));
    const std::string result = VkTest::TempDir::read(ate);
    EXPECT_LT(valueAfter(result, "ATE RMSE: "), 0.05) << result;
    EXPECT_LT(valueAfter(result, "rotation RMSE: "), 1.0) << result;
}

#endif
