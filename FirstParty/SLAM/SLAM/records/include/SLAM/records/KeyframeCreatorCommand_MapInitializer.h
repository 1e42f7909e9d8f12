// A request to the keyframe creator that starts or extends a map from a known
// pose, model correspondences or points tracked since the first frame.
#ifndef SLAM_KEYFRAMECREATORCOMMAND_MAPINITIALIZER_H
#define SLAM_KEYFRAMECREATORCOMMAND_MAPINITIALIZER_H

#include "SLAM/records/FrameInfo.h"
#include "SLAM/records/InitTrackerPoint.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/Pose.h"
#include "SLAM/records/TrackingResults.h"

#include "AR/CV/Pose/Correspondence.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {

class InputFrameImages;

// A model point, its normalised observation and the map-point id it stands for.
typedef AR::CV::Correspondence<AR::Math::Vec3F, AR::Math::Vec2F, int32_t> ModelCorrespondence;
typedef AR::Common::Vector<ModelCorrespondence> ModelCorrespondenceVector;

struct KeyframeCreatorCommand_MapInitializer {
    enum REQUEST_TYPE : int32_t {
        NONE = 0,
        ADD_KEYFRAME = 1,
        INITIAL_KEYFRAME = 2,
        TARGET = 3,
        INITIAL_KEYFRAME_PAIR = 4,
    };

    KeyframeCreatorCommand_MapInitializer()
        : requestType(NONE),
          modelCorrs(nullptr),
          holdModelCorrsConstant(false),
          forceAddModelCorrs(false),
          addSynchronously(false),
          measuredPoints(nullptr),
          firstFrameImages(nullptr) {}

    int32_t requestType;  // REQUEST_TYPE
    MapId mapId;
    FrameInfo frameInfo;
    const ModelCorrespondenceVector* modelCorrs;  // not owned; may be null
    bool holdModelCorrsConstant;
    bool forceAddModelCorrs;
    bool addSynchronously;
    Pose worldInCamera;
    TrackingResults::Ptr trackingResults;  // may be null
    const InitTrackerPointVector* measuredPoints;  // not owned; may be null
    // The images of the first frame of an initial keyframe pair; not owned, null
    // for every other request.
    const InputFrameImages* firstFrameImages;
};

}  // namespace SLAM

#endif
