// A keyframe of a tracker-side map copy. Images, ICP features and the camera
// are shared with the source keyframe, not copied: the copy is valid only while
// its source map exists.
#ifndef SLAM_KEYFRAME_H
#define SLAM_KEYFRAME_H

#include "SLAM/common/Camera.h"
#include "SLAM/map/ICPFeatures.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/map/SourceKeyframe.h"

#include "AR/Common/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/TimeStamp.h"

#include <cstdint>

namespace SLAM {

class Keyframe {
public:
    Keyframe()
        : camera(nullptr),
          cameraIndex(0),
          uniqueId(KeyframeId::INVALID_UNIQUEID),
          numInlierObservations(0),
          flags(0),
          keyframeGroupId(-1) {}

    void copyFrom(const SourceKeyframe& source) {
        cameraImage = source.getCameraImage();
        depthImage = source.getDepthImage();
        colorImage = source.getColorImage();
        icpFeatures = source.getICPFeatures();
        pose = source.getPose();
        inversePose = source.getInversePose();
        camera = source.getIntrinsicCamera();
        cameraIndex = source.getCameraIndex();
        uniqueId = source.getId().uniqueId;
        creationTimeStamp = source.getCreationTimeStamp();
        numInlierObservations = source.getNumInlierObservations();
        flags = source.getFlags();
        keyframeGroupId = source.getKeyframeGroupId();
    }

    KeyframeId::UniqueId getUniqueId() const { return uniqueId; }
    // Reports "camera!=nullptr" when the keyframe has none.
    const Camera& getIntrinsicCamera() const {
        AR_ASSERT(camera!=nullptr);
        if (!camera) {
            static const Camera none;
            return none;
        }
        return *camera;
    }
    bool isPrimaryCamera() const { return (flags & SourceKeyframe::FLAG_PRIMARY_CAMERA) != 0; }

    SourceKeyframe::ImageStackPtr cameraImage;
    AR::Common::SmartPtr<const AR::Common::Image> depthImage;
    AR::Common::SmartPtr<const AR::Common::Image> colorImage;
    AR::Common::SmartPtr<const ICPFeatures> icpFeatures;
    Pose pose;         // world to camera
    Pose inversePose;  // camera to world
    const Camera* camera;
    uint32_t cameraIndex;
    KeyframeId::UniqueId uniqueId;
    AR::Common::TimeStamp creationTimeStamp;
    uint32_t numInlierObservations;
    uint32_t flags;
    int keyframeGroupId;
};

}  // namespace SLAM

#endif
