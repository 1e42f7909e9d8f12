#include "GravityTurns.h"
#include "ReplayTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using Replay::GravityTurns;
using Replay::ImuRow;

namespace {

const float kG = 9.81f;
const double kDegree = M_PI / 180.0;

ImuRow rocking(double t, double amplitude) { return ReplayTest::rockingImuRow(t, amplitude); }

// A rig turning about gravity at 1 rad/s, or at rest with a gyroscope bias:
// neither tilts.
ImuRow turning(double t, double) { return {int64_t(std::llround(t * 1e9)), {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, kG}}; }
ImuRow biased(double t, double) { return {int64_t(std::llround(t * 1e9)), {0.03f, -0.02f, 0.01f}, {0.0f, 0.0f, kG}}; }

// 100 Hz readings from 0 to the given seconds, without those in [gapStart, gapEnd).
std::vector<ImuRow> readings(const std::function<ImuRow(double, double)>& motion, double seconds, double gapStart = 0.0,
                             double gapEnd = 0.0) {
    std::vector<ImuRow> rows;
    for (int i = 0; i < int(std::lround(seconds * 100.0)); ++i) {
        const double t = 0.01 * i;
        if (t >= gapStart && t < gapEnd) continue;
        rows.push_back(motion(t, 10.0 * kDegree));
    }
    return rows;
}

std::vector<ImuRow> gyroscopeNegated(std::vector<ImuRow> rows) {
    for (ImuRow& r : rows)
        for (float& w : r.gyroscope) w = -w;
    return rows;
}

// The y axis negated in both sensors: a left-handed frame.
std::vector<ImuRow> leftHanded(std::vector<ImuRow> rows) {
    for (ImuRow& r : rows) {
        r.gyroscope[1] = -r.gyroscope[1];
        r.accelerometer[1] = -r.accelerometer[1];
    }
    return rows;
}

}  // namespace

TEST(GravityTurns, ARockingRigAgreesAsReadAndIsBackwardsWithItsGyroscopeOrItsHandTurned) {
    const std::vector<ImuRow> rows = readings(rocking, 12.0);
    const GravityTurns asRead = Replay::gravityTurns(rows);
    // A span a second long every half second: (12 s - 1 s) / 0.5 s.
    EXPECT_EQ(22u, asRead.spans);
    // The tilt over a span, 2 A sin(pi t) from t = 0, 0.5, 1, ...: 0 and 2 A
    // in turn, so the chord of gravity's turn is 2 sin A and 0, its root mean
    // square sqrt(2) sin A.
    EXPECT_NEAR(2.0 * std::asin(std::sin(10.0 * kDegree) / std::sqrt(2.0)) / kDegree, asRead.tiltDegrees, 0.2);
    EXPECT_GT(asRead.agreement, 0.95);
    EXPECT_FALSE(asRead.backwards());
    for (const std::vector<ImuRow>& spoilt : {gyroscopeNegated(rows), leftHanded(rows)}) {
        const GravityTurns turns = Replay::gravityTurns(spoilt);
        EXPECT_LT(turns.agreement, -0.95);
        EXPECT_NEAR(asRead.tiltDegrees, turns.tiltDegrees, 1e-6);
        EXPECT_TRUE(turns.backwards());
    }
    // Five seconds of it are too few to tell.
    EXPECT_FALSE(Replay::gravityTurns(gyroscopeNegated(readings(rocking, 5.0))).backwards());
}

TEST(GravityTurns, TurnsThatDoNotTiltTellNothingEitherWay) {
    for (const auto& motion :
         {std::function<ImuRow(double, double)>(turning), std::function<ImuRow(double, double)>(biased)}) {
        const std::vector<ImuRow> rows = readings(motion, 20.0);
        for (const std::vector<ImuRow>& r : {rows, gyroscopeNegated(rows), leftHanded(rows)}) {
            const GravityTurns turns = Replay::gravityTurns(r);
            EXPECT_EQ(38u, turns.spans);
            EXPECT_NEAR(0.0, turns.agreement, 1e-3);
            EXPECT_FALSE(turns.backwards());
        }
    }
    EXPECT_EQ(0u, Replay::gravityTurns({}).spans);
    EXPECT_EQ(0u, Replay::gravityTurns(readings(rocking, 0.01)).spans);
}

TEST(GravityTurns, ASecondWithAGapInTheReadingsIsLeftOut) {
    const GravityTurns whole = Replay::gravityTurns(readings(rocking, 20.0));
    const GravityTurns gapped = Replay::gravityTurns(readings(rocking, 20.0, 10.0, 11.0));
    EXPECT_EQ(38u, whole.spans);
    // The four spans that reach into [10 s, 11 s): those from 9, 9.5, 10 and 10.5 s.
    EXPECT_EQ(whole.spans - 4, gapped.spans);
    EXPECT_GT(gapped.agreement, 0.95);
    // Stamps that leap by centuries hold no second either (and take no room).
    std::vector<ImuRow> leap = readings(rocking, 0.5);
    leap.push_back(rocking(0.6, 0.1));
    leap.back().timeNs = INT64_MAX;
    EXPECT_EQ(0u, Replay::gravityTurns(leap).spans);
}
