// The camera model of the SLAM back end: the vision primitives' pinhole camera
// in single precision.
#ifndef SLAM_CAMERA_H
#define SLAM_CAMERA_H

#include "AR/CV/Camera.h"

namespace SLAM {

typedef AR::CV::Camera<float> Camera;

}  // namespace SLAM

#endif
