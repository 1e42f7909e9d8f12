// replay: whether a stereo pair's images are the cameras their folders name.
// Camera 1 sees a near point moved from where camera 0 sees it, away from the
// side camera 1 sits on (by T_BS); with the two folders' images swapped (the
// right camera's in cam0/, cables crossed) every point moves the other way, and
// the trackers take the pair for a rig of another size at full quality.
#ifndef REPLAY_STEREOSIDES_H
#define REPLAY_STEREOSIDES_H

#include "Patches.h"
#include "Sequence.h"

#include <cstdint>
#include <vector>

namespace Replay {

// Camera 1's rotation from camera 0's frame, and the unit direction in camera
// 1's image in which a nearer point moves (along the pair's lines); not usable
// where camera 1 sits nearly in line with camera 0's axis, moving points along
// rays from the centre.
struct PairGeometry {
    Matrix3 R10;
    double du = 0.0, dv = 0.0;
    double pixelsAtOneMetre = 0.0;  // a point at depth z moves this / z pixels
    bool usable = false;
};

PairGeometry pairGeometryOf(const CameraCalibration cameras[2]);

// Where camera 1 sees camera 0's ray through (x, y) at infinity; false behind
// it or far outside its image (cameras turned apart).
bool atInfinity(const CameraCalibration cameras[2], const PairGeometry& g, double x, double y, double& u, double& v);

// Where camera 1's image (rows packed, of camera 0's size) holds camera 0's
// patch at (x, y): its step along the pair's lines from the point at
// infinity, in pixels, positive on the side the rig moves a nearer point to;
// false where it is not found, found within 2 pixels of that point, or
// matched nearly as well (within 0.05) 3 pixels or more away along the line
// (a texture that repeats).
bool stepAlong(const CameraCalibration cameras[2], const PairGeometry& g, const std::vector<uint8_t>& image1, int x,
               int y, const std::vector<double>& patch, int& step);

// Textured patches of camera 0's image found again in camera 1's: as given,
// on the side the rig puts them; mistaken, on the other. A pair of the right
// cameras, its scene near or far, gave no mistake (repeated texture and the
// slant of a distorted lens find a few).
using StereoSides = PatchVotes;

// The two images of one frame (rows packed), both of cameras[0]'s size.
StereoSides stereoSides(const CameraCalibration cameras[2], const std::vector<uint8_t>& image0,
                        const std::vector<uint8_t>& image1);

// Four frames spread over the recording, summed; no figure where the cameras'
// sizes differ or camera 1 sits nearly in line with camera 0's axis. An image
// that does not read is left to the feed, which reports it.
StereoSides stereoSidesOf(const Sequence& sequence);

// Camera 1's images the same as camera 0's (a recorder that wrote one
// camera's stream into both folders, a recording copied into cam1/ to make a
// pair): as given, textured patches of camera 0's image that camera 1's
// differs from at the same place; mistaken, those it repeats. Two cameras
// apart see any scene nearer than infinity at other places, each with its
// own noise.
PatchVotes sameImages(const std::vector<uint8_t>& image0, const std::vector<uint8_t>& image1, int width, int height);

// Over the frames stereoSidesOf looks at.
PatchVotes sameImagesOf(const Sequence& sequence);

}  // namespace Replay

#endif
