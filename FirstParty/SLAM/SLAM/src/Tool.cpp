/*
 * Helpers for image scale selection and patch search. The keyframe overloads of
 * findBestKeyframeScale both reach the one that takes an image stack, which passes the number of
 * levels on to the AR::CV search. The patch search wraps a library call: it turns the library's
 * whole-pixel result and its offsets into one position, and its status code into a score or a
 * fixed negative value.
 */
#include "SLAM/Tool.h"

#include "SLAM/Keyframe.h"
#include "SLAM/SourceKeyframe.h"

#include "AR/CV/Image/BestScale.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include "visilib_match.h"

#include <cstdint>

namespace SLAM {

void Tool::findBestScale(unsigned int levels, float wanted, unsigned int& level, float& levelScale) {
    AR::CV::findBestScale(levels, wanted, level, levelScale);
}

bool Tool::findBestKeyframeScale(const SourceKeyframe* keyframe, float wanted, unsigned int& level,
                                 float& levelScale) {
    // The keyframe is dereferenced unchecked, so it must not be null.
    return findBestKeyframeScale(keyframe->getCameraImage().get(), wanted, level, levelScale);
}

bool Tool::findBestKeyframeScale(const Keyframe* keyframe, float wanted, unsigned int& level, float& levelScale) {
    return findBestKeyframeScale(keyframe->cameraImage.get(), wanted, level, levelScale);
}

bool Tool::findBestKeyframeScale(const AR::CV::ImageStack* stack, float wanted, unsigned int& level,
                                 float& levelScale) {
    // Only the number of levels counts here, not the image content. The stack must exist.
    findBestScale(stack->size(), wanted, level, levelScale);
    return true;
}

void Tool::setCPUAffinity(int affinity) {
    AR_LOG_INFO("Tool::setCPUAffinity %d", affinity);
}

int getNCCPatchOnCircle(const AR::CV::NCCPatch8x8& patch, const AR::CV::Image8& image, const AR::Math::Vec2I& centre,
                        int radius, AR::Math::Vec2F& position) {
    // Gives the caller a defined position even when the function returns before the search.
    position = AR::Math::Vec2F(0.0f, 0.0f);
    uint16_t bestX = 0, bestY = 0;
    int32_t score = 0;
    const int width = image.size().getItem(0), height = image.size().getItem(1);
    const int cx = centre.getItem(0), cy = centre.getItem(1);
    // The library reads the 8x8 blocks of the whole square around the centre.
    if (cx - radius < 3 || cy - radius < 3 || cx + radius + 4 > width || cy + radius + 4 > height) return 2;

    // The library writes its sub-pixel offsets straight into the caller's position, which holds
    // offsets and not coordinates until the sum below replaces them.
    float& offsetX = position.getItem(0);
    float& offsetY = position.getItem(1);
    const int code = vslNCCPatchOnCircle8x8u8(
        patch.pixels, image.pixels(), static_cast<uint16_t>(image.bufferSize().getItem(0)),
        static_cast<uint16_t>(image.bufferSize().getItem(1)), static_cast<uint16_t>(cx), static_cast<uint16_t>(cy),
        static_cast<uint16_t>(radius), &bestX, &bestY, &score, 1, &offsetX, &offsetY);
    // The library was given the buffer's size, which may differ from the image's, so its answer is
    // compared with the image size. A mismatch is only reported; the function goes on.
    if (!(bestX < width && bestY < height)) {
        AR::Common::logError("bestPos(0)<nImage.width() && bestPos(1)<nImage.height()", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
    }
    // The library clamps its offsets to half a pixel; at the clamp the fit is
    // not trusted.
    if (offsetX <= -0.5f || offsetX >= 0.5f) offsetX = 0.0f;
    if (offsetY <= -0.5f || offsetY >= 0.5f) offsetY = 0.0f;
    // A best pixel of 20 with offset 0.25 gives 20.25; with offset 0.5, reset above, it gives 20.
    // The new vector is complete before it is assigned, so reading the offsets out of position
    // itself does no harm.
    position = AR::Math::Vec2F(static_cast<float>(bestX) + offsetX, static_cast<float>(bestY) + offsetY);
    // The position has been written whatever the code is, so a caller has to look at the returned
    // value before using it.
    switch (code) {
        case 0:
            // An offset can push a border pixel outside: 0 with -0.25 gives -0.25. This is
            // reported, and the score is still returned.
            if (!(position.getItem(0) >= 0.0f && position.getItem(1) >= 0.0f && position.getItem(0) < width &&
                  position.getItem(1) < height)) {
                AR::Common::logError(
                    "nOutputPos(0)>=0 && nOutputPos(1)>=0 && nOutputPos(0)<nImage.width() && "
                    "nOutputPos(1)<nImage.height()",
                    __FILE__, __PRETTY_FUNCTION__, __LINE__);
            }
            return score;
        case 1:
        case 2:
            return -129;
        case 3:
            return -127;
        default:
            // An unknown code is reported and then treated like codes 1 and 2.
            AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return -129;
    }
}

}  // namespace SLAM
