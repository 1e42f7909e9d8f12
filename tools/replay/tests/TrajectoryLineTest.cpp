#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "Trajectory.h"

namespace {

// The line writeTumLine writes for the identity pose at time t.
std::string lineAt(int64_t t) {
    FILE* f = std::tmpfile();
    EXPECT_NE(nullptr, f);
    if (!f) return std::string();
    velkor_pose pose = {};
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 1.0f;
    const Replay::RigidTransform identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
    Replay::writeTumLine(f, t, pose, identity);
    std::rewind(f);
    char text[256] = {};
    const size_t n = std::fread(text, 1, sizeof(text) - 1, f);
    std::fclose(f);
    return std::string(text, n);
}

}  // namespace

// Seconds with nine decimals on either side of a clock's start: a frame exposed
// before a clock that starts at 0 lies at a negative time.
TEST(ReplayTrajectoryLine, TheTimeIsInSecondsWithNineDecimalsOfEitherSign) {
    const struct {
        int64_t t;
        const char* seconds;
    } cases[] = {
        {0, "0.000000000"},
        {15500000, "0.015500000"},
        {1000015500000, "1000.015500000"},
        {-3500000, "-0.003500000"},
        {-1250000000, "-1.250000000"},
        {std::numeric_limits<int64_t>::max(), "9223372036.854775807"},
        {std::numeric_limits<int64_t>::min(), "-9223372036.854775808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(c.seconds) + " 0 0 0 0.000000000 0.000000000 0.000000000 1.000000000\n", lineAt(c.t))
            << c.t;
}
