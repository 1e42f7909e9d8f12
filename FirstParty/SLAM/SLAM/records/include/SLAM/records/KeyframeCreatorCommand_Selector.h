// A request to the keyframe creator: the tracker selected the frame of one
// camera as a new keyframe.
#ifndef SLAM_KEYFRAMECREATORCOMMAND_SELECTOR_H
#define SLAM_KEYFRAMECREATORCOMMAND_SELECTOR_H

#include "SLAM/records/FrameInfo.h"
#include "SLAM/map/IMUPreintegrator.h"
#include "SLAM/common/MapId.h"
#include "SLAM/records/TrackingResults.h"

#include "AR/Math/Vector.h"

namespace SLAM {

struct KeyframeCreatorCommand_Selector {
    KeyframeCreatorCommand_Selector()
        : gyroBias(0.0f, 0.0f, 0.0f), accelBias(0.0f, 0.0f, 0.0f), velocity(0.0f, 0.0f, 0.0f), gravity(0.0f, 0.0f, 0.0f) {}

    MapId mapId;
    TrackingResults::Ptr trackingResults;  // may be null
    IMUPreintegrator::Ptr imuPreintegrator;  // may be null
    AR::Math::Vec3F gyroBias;
    AR::Math::Vec3F accelBias;
    AR::Math::Vec3F velocity;
    AR::Math::Vec3F gravity;
    FrameInfo frameInfo;
};

}  // namespace SLAM

#endif
