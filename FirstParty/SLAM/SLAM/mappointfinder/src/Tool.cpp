/*
 * Picks the image level whose scale suits a wanted one, and compares an 8x8 patch with an image
 * along a circle, leaving the actual work to AR::CV functions. The two keyframe overloads differ
 * in where they take the image stack from and meet in the ImageStack overload, which passes on the
 * number of levels.
 */
#include "SLAM/mappointfinder/Tool.h"

#include "SLAM/trackermap/Keyframe.h"
#include "SLAM/map/SourceKeyframe.h"

#include "AR/CV/Image/BestScale.h"
#include "AR/CV/Match/NCCOnCircle.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace SLAM {

void Tool::findBestScale(unsigned int levels, float wanted, unsigned int& level, float& levelScale) {
    AR::CV::findBestScale(levels, wanted, level, levelScale);
}

bool Tool::findBestKeyframeScale(const SourceKeyframe* keyframe, float wanted, unsigned int& level, float& levelScale) {
    return findBestKeyframeScale(keyframe->getCameraImage().get(), wanted, level, levelScale);
}

bool Tool::findBestKeyframeScale(const Keyframe* keyframe, float wanted, unsigned int& level, float& levelScale) {
    return findBestKeyframeScale(keyframe->cameraImage.get(), wanted, level, levelScale);
}

// The stack must exist, as its size is the number of levels to choose from. The return value is
// true for every stack; the choice itself comes back in level and levelScale.
bool Tool::findBestKeyframeScale(const AR::CV::ImageStack* stack, float wanted, unsigned int& level,
                                 float& levelScale) {
    findBestScale(stack->size(), wanted, level, levelScale);
    return true;
}

void Tool::setCPUAffinity(int affinity) { AR_LOG_INFO("Tool::setCPUAffinity %d", affinity); }

int getNCCPatchOnCircle(const AR::CV::NCCPatch8x8& patch, const AR::CV::Image8& image, const AR::Math::Vec2I& centre,
                        int radius, AR::Math::Vec2F& position) {
    // Cleared before the border test, so a return of 2 leaves (0, 0) here and not the caller's old
    // value.
    position = AR::Math::Vec2F(0.0f, 0.0f);
    const int width = image.size().getItem(0), height = image.size().getItem(1);
    const int cx = centre.getItem(0), cy = centre.getItem(1);
    // The library reads the 8x8 blocks of the whole square around the centre.
    if (cx - radius < 3 || cy - radius < 3 || cx + radius + 4 > width || cy + radius + 4 > height) return 2;
    return AR::CV::nccOnCircle(patch, image, cx, cy, radius, true, position);
}

}  // namespace SLAM
