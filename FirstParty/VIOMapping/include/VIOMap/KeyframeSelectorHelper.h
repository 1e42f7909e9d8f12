// The distance and viewing angle of a camera pose to the nearest keyframe of a
// map copy. Poses of keyframes submitted to the mapper but not yet in the copy
// can be remembered so that they count as keyframes until the mapper has
// inserted them. One per bridge, used from the thread that asks for the
// mapper's condition; no lock.
#ifndef VIOMAP_KEYFRAMESELECTORHELPER_H
#define VIOMAP_KEYFRAMESELECTORHELPER_H

#include "SLAM/trackermap/KeyframeDistance.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"

#include "AR/Common/Vector.h"

namespace VIOMap {

class KeyframeSelectorHelper {
public:
    struct KeyframePose {
        SLAM::KeyframeId keyframeId;
        SLAM::Pose pose;
    };
    typedef AR::Common::Vector<KeyframePose> KeyframePoseVector;

    // Bits of a map copy's keyframe flags read here.
    static constexpr uint32_t FLAG_ACTIVE = 1u << 3;
    static constexpr uint32_t FLAG_OFFLINE = 1u << 0;

    KeyframeSelectorHelper();

    void reset();
    void addPose(const SLAM::KeyframeId& keyframeId, const SLAM::Pose& pose);

    // Nearest active keyframe of the list (or remembered pose); pose is camera
    // to map, so its translation is the camera centre.
    SLAM::KeyframeDistance getKeyframeDistance(const SLAM::Pose& pose, const SLAM::KeyframeConstPtrSmallVector& keyframes);
    // The keyframes of the map copy chosen by mode; a null copy counts as empty.
    SLAM::KeyframeDistance getKeyframeDistance(const SLAM::Pose& pose, const SLAM::Map* map,
                                               const SLAM::KEYFRAME_DISTANCE_CHECK_MODE& mode);

    const KeyframePoseVector& getKeyframePoses() const { return keyframePoses; }
    bool isEmptyGroupReported() const { return emptyGroupReported; }

private:
    // Drops the remembered poses whose keyframe is active in the list.
    static bool isActiveIn(const SLAM::KeyframeConstPtrSmallVector& keyframes, const SLAM::KeyframeId& id);
    SLAM::KeyframeDistance onlineFallback(const SLAM::Pose& pose, const SLAM::KeyframeConstPtrSmallVector& keyframes);

    KeyframePoseVector keyframePoses;
    bool emptyGroupReported;
};

}  // namespace VIOMap

#endif
