// The grey image pyramid keyframes are made from: up to 8 levels.
#ifndef SLAM_IMAGEPYRAMID_H
#define SLAM_IMAGEPYRAMID_H

#include "AR/CV/Image/ImagePyramid.h"

namespace SLAM {

typedef AR::CV::ImagePyramid<unsigned char, 8> ImagePyramid;

}  // namespace SLAM

#endif
