// replay: whether a stereo pair's images are the cameras their folders name.
// Camera 1 sees a near point moved from where camera 0 sees it, away from the
// side camera 1 sits on (by T_BS); with the two folders' images swapped (the
// right camera's in cam0/, cables crossed) every point moves the other way, and
// the trackers take the pair for a rig of another size at full quality.
#ifndef REPLAY_STEREOSIDES_H
#define REPLAY_STEREOSIDES_H

#include "Sequence.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Replay {

// Textured patches of camera 0's image found again in camera 1's: on the side
// the rig puts them, or on the other.
struct StereoSides {
    size_t expected = 0;
    size_t opposite = 0;

    void add(const StereoSides& other) {
        expected += other.expected;
        opposite += other.opposite;
    }
    // Twenty patches at least, and four in five on the wrong side: a pair of
    // the right cameras, its scene near or far, gave none (repeated texture
    // and the slant of a distorted lens find a few).
    bool swapped() const { return opposite >= 20 && opposite >= 4 * expected; }
};

// The two images of one frame (rows packed), both of cameras[0]'s size.
StereoSides stereoSides(const CameraCalibration cameras[2], const std::vector<uint8_t>& image0,
                        const std::vector<uint8_t>& image1);

// Four frames spread over the recording, summed; no figure where the cameras'
// sizes differ or camera 1 sits nearly in line with camera 0's axis. An image
// that does not read is left to the feed, which reports it.
StereoSides stereoSidesOf(const Sequence& sequence);

}  // namespace Replay

#endif
