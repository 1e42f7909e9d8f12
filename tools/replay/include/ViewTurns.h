// replay: whether a camera's view turns between frames as the gyroscope's
// turns, carried into the camera by the IMU's and the camera's T_BS, would turn
// it. A camera's T_BS written the other way round (the body in the camera's
// frame, as a transform from the IMU to the camera reads) puts the camera on
// another axis of the body: the view then turns as the inverted transform
// would turn it. Images stored mirrored left to right (a webcam's mirror
// mode) or turned half round (a camera mounted upside down whose T_BS says
// upright) turn as the flipped image would. Camera 1's T_BS given relative to
// camera 0 (a calibration's camera-to-camera transform) turns as camera 0's
// T_BS followed by it would. Where the body is not the IMU (camera 0's frame,
// say), an IMU T_BS written the other way round turns every camera's view as
// the inverted transform would. Frames stamped on a clock a tenth of a second
// or more off the IMU's turn as the gyroscope turned that much earlier or
// later, and gyroscope readings a power of two off as they would times the
// power. The trackers follow any of these far off at full quality.
#ifndef REPLAY_VIEWTURNS_H
#define REPLAY_VIEWTURNS_H

#include "Patches.h"
#include "Sequence.h"

#include <cstdint>
#include <vector>

namespace Replay {

// Textured patches of a frame found again in a later one, for each mistake:
// as given, nearer where the turn through the camera's T_BS as given puts
// them; mistaken, nearer where the mistake puts them.
struct ViewTurns {
    PatchVotes inverted;    // the camera's T_BS written the other way round
    PatchVotes mirrored;    // its images mirrored left to right
    PatchVotes upsideDown;  // its images turned half round
    PatchVotes relative;    // camera 1's T_BS given relative to camera 0's
    PatchVotes imuInverted;  // the IMU's T_BS written the other way round
    // As given, the patches found where the turn through the camera's T_BS as
    // given puts them; mistaken, those not found there.
    PatchVotes found;

    void add(const ViewTurns& other) {
        inverted.add(other.inverted);
        mirrored.add(other.mirrored);
        upsideDown.add(other.upsideDown);
        relative.add(other.relative);
        imuInverted.add(other.imuInverted);
        found.add(other.found);
    }
};

// The geometry's mistakes the view's turns tell.
enum class ViewMistake { Inverted, Mirrored, UpsideDown, Relative, ImuInverted };

// The mistake that fits most patches, and the next that fits with more than
// half as many, which turns this camera's view alike (a turn about the image's
// vertical under either flip; a half turn and an inverted T_BS where the
// camera's axes are the IMU's turned a quarter round its optical axis).
struct ViewTurnFit {
    bool found = false;
    ViewMistake best = ViewMistake::Inverted;
    bool alike = false;
    ViewMistake other = ViewMistake::Inverted;
    PatchVotes votes;  // the best one's
};

// Two images of the camera (rows packed) and the IMU's turn between them (the
// later body's axes in the earlier's); camera 0's T_BS for camera 1, whose
// T_BS may be given relative to it.
ViewTurns viewTurns(const CameraCalibration& camera, const RigidTransform& imu, const Matrix3& turn,
                    const std::vector<uint8_t>& first, const std::vector<uint8_t>& second,
                    const RigidTransform* camera0 = nullptr);

// The scales' and the axes' checks look at pairs of frames a quarter of a
// second apart, or half a second where the gyroscope turns less than 6
// degrees over each quarter-second (a loop's slow turns leave the scales and
// axes tried within a window of one another): the span, its frames seen at
// IMU time stamp + offsetNs. The others look at a quarter of a second.
double pairSpanSeconds(const Sequence& sequence, int64_t offsetNs);

// Camera c's view over the eight pairs of frames a quarter of a second apart
// over which the gyroscope turns most (a degree at least), summed, its frames
// seen at IMU time stamp + offsetNs. An image that does not read is left to
// the feed, which reports it.
ViewTurns viewTurnsOf(const Sequence& sequence, int c, int64_t offsetNs = 0);

ViewTurnFit bestFitOf(const ViewTurns& turned);

// Patches counted for the body's `turn` (as given) against each of `others`
// (mistaken), the camera's T_BS and the images as given.
std::vector<PatchVotes> turnVotes(const CameraCalibration& camera, const RigidTransform& imu, const Matrix3& turn,
                                  const std::vector<Matrix3>& others, const std::vector<uint8_t>& first,
                                  const std::vector<uint8_t>& second);

// A camera's T_BS whose rotation is a quarter or half turn off about the
// IMU's axes (left at the identity, say, where the camera looks along the
// IMU's x): the trackers followed such a rig a metre off at full quality.
// Where camera c's view puts fewer than three in five of its textured patches
// where the gyroscope's turns through its T_BS move them, over the pairs of
// frames whose turns tell the axes apart most, the camera's axes are tried as
// each other turn of a cube about the IMU's axes would set them (but those of
// the named mistakes). A walk that turns about the vertical alone (the
// sequence maker's circuits) does not tell a quarter turn about it.
// Turns about one axis alone (a walk's about the vertical) turn the view alike
// with the camera looking along any axis across it: each that fits with nine
// tenths of the best one's patches is kept.
struct AxesMistake {
    bool found = false;
    std::vector<Matrix3> axes;  // the camera's axes in the IMU's that fit, the best first: columns right, down, forward
    Matrix3 given;
    bool imuIsBody = true;  // else the IMU's T_BS turns the camera's axes too
    PatchVotes votes;       // the best one's
};
AxesMistake axesMistakeOf(const Sequence& sequence, int c, int64_t offsetNs);

// Where both the axes' and a named geometry's mistake fit camera c's view (a
// camera looking back turns its view under a walk's turns about the vertical
// as a mirrored one does), the two against each other over viewTurnsOf's
// pairs: as given, patches nearer where `mistake` puts them; mistaken, nearer
// where `axes` do.
PatchVotes axesAgainstGeometry(const Sequence& sequence, int c, int64_t offsetNs, const Matrix3& axes,
                               ViewMistake mistake);

// The clock offsets tried, in milliseconds beyond the one given: the image
// stamped t exposed at IMU time t + offset. On walks whose heads turn now
// faster, now slower, frames stamped 100 ms off put the default tracker 40 to
// 72 mm off (up to 23 poses at full quality more than 10 cm off), 200 ms off
// 97 to 678 mm; the steps are about as wide as a walking head's turn over them
// moves a patch by a window. Beyond a second they widen: the stamps' turns fit
// nothing there, and a shift within a few hundred milliseconds of the truth
// fits (a recording seconds apart had its views taken for a flip).
const int kClockOffsetsMs[] = {-5000, -4000, -3000, -2500, -2000, -1500, -1250, -1000, -800, -600, -500,
                               -400,  -300,  -200,  -150,  -100,  100,   150,   200,   300,  400,  500,
                               600,   800,   1000,  1250,  1500,  2000,  2500,  3000,  4000, 5000};

// Clearer than the geometry's checks ask: an offset or a scale near the true
// one fits nearly as well, so a wrong geometry's chance fits stand out less.
inline bool fitsClearly(const PatchVotes& votes) { return votes.mistaken >= 30 && votes.mistaken >= 8 * votes.asGiven; }

struct ClockOffset {
    int offsetMs;
    PatchVotes votes;  // as given: the offset given; mistaken: offsetMs beyond it
};

// Camera 0's view over the eight pairs of frames a quarter of a second apart
// whose turns tell the offsets within a second apart most, its frames seen at
// IMU time stamp + offsetNs, against the gyroscope's turns at each offset
// tried.
std::vector<ClockOffset> clockOffsetsOf(const Sequence& sequence, int64_t offsetNs);
// The same at the offsets given (those within a second tell the pairs where any are).
std::vector<ClockOffset> clockOffsetsOf(const Sequence& sequence, int64_t offsetNs, const std::vector<int>& offsetsMs);

// The offsets that fit: the best one's votes, and the span of those of its
// sign that fit with nine tenths of its patches at least (a head turning
// alike over them fits each).
struct ClockMistake {
    bool found = false;
    int bestMs = 0, nearestMs = 0, farthestMs = 0;
    PatchVotes votes;
};
ClockMistake clockMistakeOf(const std::vector<ClockOffset>& offsets);

// The IMU's mean readings from IMU time fromNs to toNs; false where none lie there.
bool meanReadings(const std::vector<ImuRow>& rows, int64_t fromNs, int64_t toNs, Vec3& gyroscope, Vec3& accelerometer);

// The rig standing still over the recording's first half-second: three in
// five of camera 0's textured patches of its first frame (20 at least) found
// in place in the frame half a second later (a sensor's noise leaves a
// quarter of a still view's unmatched; a slow turn moves them by windows),
// with the IMU's mean readings over that span (IMU time), its frames seen at
// IMU time stamp + offsetNs; and the last frame, a quarter of a second after
// the one before, in which they are still found so.
struct StillStart {
    bool still = false;
    int64_t fromNs = 0, toNs = 0, stillToNs = 0;
    Vec3 gyroscope = Vec3(0.0, 0.0, 0.0);
    Vec3 accelerometer = Vec3(0.0, 0.0, 0.0);
};
StillStart stillStartOf(const Sequence& sequence, int64_t offsetNs);

// The gyroscope's scales tried: a MEMS unit's readings converted for another
// full-scale range than it was set to (125 to 2000 degrees a second, each
// twice the last) come out a power of two off; at half or twice the turn the
// default tracker was 0.14 to 2.0 m off, most poses at full quality more than
// 10 cm off. Scales nearer one are not tried: a fast walk's parallax fits
// them.
const double kGyroscopeScales[] = {0.125, 0.25, 0.5, 2.0 / 3.0, 1.5, 2.0, 4.0, 8.0};

struct GyroscopeScale {
    double scale;
    PatchVotes votes;  // as given: the readings as they are; mistaken: times scale
};

// Camera 0's view over the eight pairs of frames pairSpanSeconds apart
// over which the gyroscope turns most, against its readings times each scale
// tried, its frames seen at IMU time stamp + offsetNs. Where the pairs are
// half a second apart (a unit's turn-on bias reads as a scale of a slow turn
// one way) the gyroscope's mean over a still start is taken from the readings
// first; where the rig does not start still, a scale's patches count only
// where it fits both the pairs turning one way and those turning the other.
std::vector<GyroscopeScale> gyroscopeScalesOf(const Sequence& sequence, int64_t offsetNs);

// The scales that fit, as the offsets do: the best one's votes, and the span
// of those on its side of one that fit with nine tenths of its patches.
struct ScaleMistake {
    bool found = false;
    double best = 1.0, nearest = 1.0, farthest = 1.0;
    PatchVotes votes;
};
ScaleMistake scaleMistakeOf(const std::vector<GyroscopeScale>& scales);

// A scaled gyroscope's turns can fit a clock offset (a turn that slows as it
// ends looks like one that ended earlier) and an offset's a scale: over those
// pairs, as given, patches nearer where the readings turned shiftMs later
// put them; mistaken, nearer where the readings times `scale` put them.
PatchVotes scaleAgainstClock(const Sequence& sequence, int64_t offsetNs, double scale, int shiftMs);

// Where both a clock's and a geometry's mistake fit camera c's view (the
// turns of a wrong offset can fit a flip, a flipped view another offset),
// the two against each other over viewTurnsOf's pairs: as given, patches
// nearer where `mistake` puts them at offsetNs; mistaken, nearer where the
// geometry as given puts them shiftMs later still.
PatchVotes clockAgainstGeometry(const Sequence& sequence, int c, int64_t offsetNs, int shiftMs, ViewMistake mistake);

}  // namespace Replay

#endif
