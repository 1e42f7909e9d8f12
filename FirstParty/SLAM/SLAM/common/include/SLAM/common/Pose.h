// Keyframe and map poses: a single-precision rigid transform, rotation row by
// row, then translation.
#ifndef SLAM_POSE_H
#define SLAM_POSE_H

#include "AR/Math/SE3.h"

namespace SLAM {

typedef AR::Math::SE3<float> Pose;

}  // namespace SLAM

#endif
