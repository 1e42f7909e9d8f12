// The reading of the tracker's losses from its frame poses: a loss ends at the
// next pose, as a relocalisation when a frame of it was in recovery, else as a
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
    int segment;  // expected
};

TEST(TrackingBreaks, LossesEndInRelocalisationsOrRestarts) {
    const uint32_t recovering = TrackingBreaks::kInRecovery | 1u;
    const std::vector<Frame> frames = {
        // Before the first pose: no loss.
        {true, 0.0f, 1u, 0},
        {true, 0.9f, 0u, 0},
        // Refused frames are no evidence.
        {false, 0.0f, 0u, 0},
        {true, 0.8f, 0u, 0},
        // Lost, relocalising, back: a relocalisation.
        {true, 0.0f, 1u, 0},
        {true, 0.0f, recovering, 0},
        {true, 0.0f, 3u, 0},
        {true, 1.0f, 0u, 0},
        // Lost and back without recovery: a restart, segment 1.
        {true, 0.0f, 2u, 0},
        {false, 0.0f, 0u, 0},
        {true, 0.05f, 0u, 1},
        {true, 0.5f, 0u, 1},
        // Another restart.
        {true, 0.0f, 0u, 1},
        {true, 0.3f, 0u, 2},
    };
    TrackingBreaks breaks;
    for (size_t k = 0; k < frames.size(); ++k) {
        const Frame& f = frames[k];
        EXPECT_EQ(f.segment, breaks.frame(f.successful, f.quality, f.bits)) << k;
    }
    EXPECT_EQ(1u, breaks.relocalisations());
    EXPECT_EQ(2u, breaks.restarts());
    EXPECT_EQ(2, breaks.segment());
}

TEST(TrackingBreaks, ALossNotEndedByTheLastFrameCountsNothing) {
    TrackingBreaks breaks;
    breaks.frame(true, 1.0f, 0u);
    breaks.frame(true, 0.0f, TrackingBreaks::kInRecovery);
    EXPECT_EQ(0, breaks.frame(true, 0.0f, 0u));
    EXPECT_EQ(0u, breaks.relocalisations());
    EXPECT_EQ(0u, breaks.restarts());
}

}  // namespace
