// replay: a camera's lens as its calibration gives it, for the checks that
// predict where a patch of one image lies in another: a distorted lens (a
// fisheye above all) moves the view less at its edges than a pinhole would.
#ifndef REPLAY_LENS_H
#define REPLAY_LENS_H

#include "AR/CV/Camera.h"
#include "Sequence.h"

namespace Replay {

class Lens {
public:
    explicit Lens(const CameraCalibration& c);

    // The undistorted image point of pixel (u, v), in focal lengths.
    void idealOf(double u, double v, double& x, double& y) const;
    // The pixel of the undistorted image point (x, y).
    void pixelOf(double x, double y, double& u, double& v) const;

private:
    AR::CV::Camera<float> camera_;
    double fu_ = 0.0, fv_ = 0.0, cu_ = 0.0, cv_ = 0.0;
};

}  // namespace Replay

#endif
