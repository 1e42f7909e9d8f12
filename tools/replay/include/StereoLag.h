// replay: whether a stereo pair's two images of a frame were exposed together.
// Camera 1 exposing milliseconds after camera 0 (two cameras without a shared
// trigger), or its images matched to the next frame's, sees the scene as the
// head had turned on by then: across the pair's lines, where the rig's
// geometry puts no offset that changes from frame to frame, its view moves
// with the gyroscope's rate. The trackers take both images at the frame's time
// and measure every depth off by the turn (round a room 5 ms late put the
// default tracker 72 mm off, 10 ms 152 mm, nearly every pose at full quality
// more than 10 cm off).
#ifndef REPLAY_STEREOLAG_H
#define REPLAY_STEREOLAG_H

#include "Sequence.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Replay {

// A lag is named from 3 ms, which round a room had put the default tracker
// 111 mm off at 320 x 240 (4.5 in step); every pair in step tried came out
// within a millisecond of nought.
const double kLeastStereoLagMs = 3.0;

// One patch of camera 0's image found in camera 1's: its offset across the
// pair's lines from where camera 1 sees its ray at infinity, and how fast the
// gyroscope's rate moves camera 1's view there, in pixels a second of lag. The
// cell is the patch's place in the grid, whose own offset (the calibration's,
// the lens's) is left out.
struct StereoLagSample {
    size_t frame = 0;
    int cell = 0;
    double across = 0.0;
    double rate = 0.0;
};

struct StereoLag {
    bool measured = false;
    double lagMs = 0.0;     // camera 1 exposed after camera 0; negative, before
    double spreadMs = 0.0;  // the estimate's spread, by leaving out each eighth of the frames
    size_t patches = 0;
    size_t frames = 0;

    bool fits() const {
        return measured && std::fabs(lagMs) >= kLeastStereoLagMs && std::fabs(lagMs) >= 4.0 * spreadMs;
    }
};

// Camera 0's patches of one frame found in camera 1's image, `omega` the
// gyroscope's rate in camera 1's axes (rad/s) at the frame's time, appended to
// `samples`; both images of cameras[0]'s size, rows packed.
void stereoLagSamples(const CameraCalibration cameras[2], const Vec3& omega, const std::vector<uint8_t>& image0,
                      const std::vector<uint8_t>& image1, size_t frame, std::vector<StereoLagSample>& samples);

// The lag whose turns fit the offsets best (a least-squares fit within each
// cell, trimmed of matches three deviations off), and its spread; measured
// from 16 frames and 200 patches.
StereoLag stereoLagOf(const std::vector<StereoLagSample>& samples);

// The frames whose gyroscope's rates move camera 1's view across the pair's
// lines fastest, 16 each way, their frames seen at IMU time stamp + offsetNs.
// No figure with one camera, cameras of two sizes, or camera 1 nearly in line
// with camera 0's axis; an image that does not read is left to the feed.
StereoLag stereoLagOf(const Sequence& sequence, int64_t offsetNs);

}  // namespace Replay

#endif
