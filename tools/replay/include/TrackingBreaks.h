// replay: where the tracker lost its pose and how it came back, read from the
// frame poses it reports. A frame processed at pose quality 0 after a pose is
// a loss; the next pose ends it: as a relocalisation when a frame of the loss
// carried the in-recovery bit (the tracker relocalised against its map, in
// the frame it had); as carried on when that pose lies near the one before
// the loss and away from the origin (the filter went on past frames it could
// not use); else as a restart, which opens a new segment of the trajectory
// (a restarted filter starts at its own origin: its poses are in a frame of
// their own, unrelated to the one before). Frames the library refused are no
// evidence either way.
#ifndef REPLAY_TRACKINGBREAKS_H
#define REPLAY_TRACKINGBREAKS_H

#include <cstddef>
#include <cstdint>

namespace Replay {

class TrackingBreaks {
public:
    // The in-recovery bit of the pose record's error word.
    static const uint32_t kInRecovery = 1u << 4;

    // One frame's outcome, its time (ns) and the position of its pose (m);
    // returns the segment of the frame.
    int frame(bool successful, float poseQuality, uint32_t errorBits, int64_t timeNs, const float position[3]);

    int segment() const { return segment_; }
    size_t restarts() const { return restarts_; }
    size_t relocalisations() const { return relocalisations_; }
    size_t carriedOn() const { return carriedOn_; }

private:
    bool hadPose_ = false;
    bool lost_ = false;
    bool recovering_ = false;
    int segment_ = 0;
    size_t restarts_ = 0;
    size_t relocalisations_ = 0;
    size_t carriedOn_ = 0;
    int64_t lastPoseNs_ = 0;
    double lastPosition_[3] = {0.0, 0.0, 0.0};
};

}  // namespace Replay

#endif
