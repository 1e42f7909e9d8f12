// One stored view of a feature: its image location, up to three 18 x 18 patches
// (pyramid levels 0, 1, 2), the camera pose of the image and its inverse, and
// the frame it came from.
#ifndef VIO_OBSERVATION_H
#define VIO_OBSERVATION_H

#include "AR/CV/Image/SmallImage.h"
#include "AR/Common/SmallVector.h"
#include "VIO/common/FrameId.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

typedef AR::CV::SmallImage<unsigned char, 18, 18> ObservationPatch;

struct Observation {
    Observation() : location(AR::Math::ZeroVector()) {}

    V2 location;  // pixels, level 0
    AR::Common::SmallVector<ObservationPatch, 3> patches;
    SE3Pose pose;
    // Its translation is the camera centre in the spatial frame.
    SE3Pose inversePose;
    FrameId frameId;
};

}  // namespace VIO

#endif
