// The reading of the tracker's losses from its frame poses: a loss ends at the
// next pose, as a relocalisation when a frame of it was in recovery, as carried
// on when that pose goes on from the last one away from the origin, else as a
// restart into a new segment; refused frames and the start are no losses.
#include "TrackingBreaks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Replay::TrackingBreaks;

struct Frame {
    bool successful;
    float quality;
    uint32_t bits;
    double seconds;  // the frame's time
    float x;         // where its pose puts the device along x (m)
    int segment;     // expected
};

void feed(TrackingBreaks& breaks, const std::vector<Frame>& frames) {
    for (size_t k = 0; k < frames.size(); ++k) {
        const Frame& f = frames[k];
        const float position[3] = {f.x, 0.0f, 0.0f};
        EXPECT_EQ(f.segment, breaks.frame(f.successful, f.quality, f.bits, int64_t(f.seconds * 1e9 + 0.5), position))
            << k;
    }
}

TEST(TrackingBreaks, LossesEndInRelocalisationsOrRestarts) {
    const uint32_t recovering = TrackingBreaks::kInRecovery | 1u;
    // A restarted filter starts at its own origin; a relocalised one anywhere.
    const std::vector<Frame> frames = {
        // Before the first pose: no loss.
        {true, 0.0f, 1u, 0.00, 0.0f, 0},
        {true, 0.9f, 0u, 0.05, 0.0f, 0},
        // Refused frames are no evidence.
        {false, 0.0f, 0u, 0.10, 0.0f, 0},
        {true, 0.8f, 0u, 0.15, 2.0f, 0},
        // Lost, relocalising, back: a relocalisation.
        {true, 0.0f, 1u, 0.20, 0.0f, 0},
        {true, 0.0f, recovering, 0.25, 0.0f, 0},
        {true, 0.0f, 3u, 0.30, 0.0f, 0},
        {true, 1.0f, 0u, 0.35, 5.0f, 0},
        // Lost and back without recovery at the origin: a restart, segment 1.
        {true, 0.0f, 2u, 0.40, 0.0f, 0},
        {false, 0.0f, 0u, 0.45, 0.0f, 0},
        {true, 0.05f, 0u, 0.50, 0.02f, 1},
        {true, 0.5f, 0u, 0.55, 3.0f, 1},
        // Another restart.
        {true, 0.0f, 0u, 0.60, 0.0f, 1},
        {true, 0.3f, 0u, 0.65, 0.01f, 2},
    };
    TrackingBreaks breaks;
    feed(breaks, frames);
    EXPECT_EQ(1u, breaks.relocalisations());
    EXPECT_EQ(2u, breaks.restarts());
    EXPECT_EQ(0u, breaks.carriedOn());
    EXPECT_EQ(2, breaks.segment());
}

// Reach over a loss: 0.05 m and 3 m/s. A pose within reach of the last and
// beyond it from the origin went on in the frame it had.
TEST(TrackingBreaks, APoseThatGoesOnFromTheLastOneAwayFromTheOriginKeepsTheSegment) {
    const struct {
        const char* what;
        float last, back;  // x before and after a loss of 0.1 s (reach 0.35 m)
        size_t carried;
    } cases[] = {
        {"a frame passed over, 2 m out", 2.0f, 2.03f, 1},
        {"back 0.3 m on", 2.0f, 2.3f, 1},
        {"back 0.4 m on: beyond reach", 2.0f, 2.4f, 0},
        {"near the origin, where a restart starts too", 0.2f, 0.22f, 0},
        {"back at the origin: restarted", 2.0f, 0.01f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int segment = c.carried ? 0 : 1;
        TrackingBreaks breaks;
        feed(breaks, {{true, 1.0f, 0u, 1.0, c.last, 0},
                      {true, 0.0f, 1u, 1.05, 0.0f, 0},
                      {true, 0.9f, 0u, 1.1, c.back, segment}});
        EXPECT_EQ(c.carried, breaks.carriedOn());
        EXPECT_EQ(1u - c.carried, breaks.restarts());
    }
    // The reach grows with the loss: 2 m on after a second (3.05 m) still
    // goes on, and a loss of 2 s ending 4 m out reaches the origin (6.05 m).
    TrackingBreaks breaks;
    feed(breaks, {{true, 1.0f, 0u, 1.0, 4.0f, 0},
                  {true, 0.0f, 1u, 1.5, 0.0f, 0},
                  {true, 0.9f, 0u, 2.0, 6.0f, 0},
                  {true, 0.0f, 1u, 2.5, 0.0f, 0},
                  {true, 0.9f, 0u, 4.0, 4.0f, 1}});
    EXPECT_EQ(1u, breaks.carriedOn());
    EXPECT_EQ(1u, breaks.restarts());
}

TEST(TrackingBreaks, ALossNotEndedByTheLastFrameCountsNothing) {
    TrackingBreaks breaks;
    feed(breaks, {{true, 1.0f, 0u, 0.0, 1.0f, 0},
                  {true, 0.0f, TrackingBreaks::kInRecovery, 0.05, 0.0f, 0},
                  {true, 0.0f, 0u, 0.1, 0.0f, 0}});
    EXPECT_EQ(0u, breaks.relocalisations());
    EXPECT_EQ(0u, breaks.restarts());
    EXPECT_EQ(0u, breaks.carriedOn());
}

}  // namespace
