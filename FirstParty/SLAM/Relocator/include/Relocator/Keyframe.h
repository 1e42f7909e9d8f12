// One keyframe of a relocator target: the descriptor features of its observed
// map points (appended level by level, 0 to 3), which feature each level gave
// per map point, the keyframe's camera-to-map pose, its image stack and camera.
#ifndef RELOCATOR_KEYFRAME_H
#define RELOCATOR_KEYFRAME_H

#include "Relocator/FeatureDB.h"
#include "Relocator/IndicesArray.h"

#include "AR/CV/Camera.h"
#include "AR/CV/Image/ImageStack.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Math/SE3.h"

#include <cstdint>

namespace Relocator {

// Camera-to-map: a point x of the keyframe camera lies at R x + t in the map.
typedef AR::Math::SE3<float> Pose;
typedef AR::CV::Camera<float> Camera;
typedef AR::CV::ImageStack CameraImage;
typedef AR::Common::SmartPtr<CameraImage> CameraImagePtr;

struct Keyframe {
    Keyframe() : keyframeId(0xFFFF) {}

    // Every feature of the map point (one per level that gave one) takes the flag.
    void setFeatureInlier(uint32_t mapPointId, uint8_t flag) {
        MapPtIdIndicesMap::iterator entry = mapPointIndices.find(mapPointId);
        if (entry == mapPointIndices.end()) return;
        for (uint32_t level = 0; level < IndicesArray::NUM_LEVELS; ++level) {
            const uint32_t index = entry->second[level];
            // All ones (read as -1) marks a level without a feature.
            if (static_cast<int32_t>(index) < 0 || index >= features.size()) continue;
            features[index].inlier = flag;
        }
    }

    FeatureDBVector features;
    MapPtIdIndicesMap mapPointIndices;
    uint16_t keyframeId;
    Pose pose;
    CameraImagePtr image;
    Camera camera;
};

}  // namespace Relocator

#endif
