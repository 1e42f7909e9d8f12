/*
 * Looks on a circle around a given centre for the place where an 8x8 template correlates best, and
 * leaves the search itself to a library kernel. The result comes back in two parts, the location
 * through position and the score as the return value, where -129 and -127 stand for the kernel's
 * failure codes.
 */
#include "AR/CV/Match/NCCOnCircle.h"

#include "AR/Common/LogError.h"

#include <visilib_match.h>

#include <cstdint>

namespace AR {
namespace CV {

int nccOnCircle(const NCCPatch8x8& patch, const Image8& image, int cx, int cy, int radius, bool subPixel,
                Math::Vec2F& position) {
    const int width = image.size().getItem(0), height = image.size().getItem(1);
    uint16_t bestX = 0, bestY = 0;
    int32_t score = 0;
    float offsetX = 0.0f, offsetY = 0.0f;
    const int code = vslNCCPatchOnCircle8x8u8(
        patch.pixels, image.pixels(), static_cast<uint16_t>(image.bufferSize().getItem(0)),
        static_cast<uint16_t>(image.bufferSize().getItem(1)), static_cast<uint16_t>(cx), static_cast<uint16_t>(cy),
        static_cast<uint16_t>(radius), &bestX, &bestY, &score, subPixel ? 1u : 0u, &offsetX, &offsetY);
    if (!(bestX < width && bestY < height)) {
        Common::logError("bestPos(0)<nImage.width() && bestPos(1)<nImage.height()", __FILE__, __PRETTY_FUNCTION__,
                         __LINE__);
    }
    // An offset of half a pixel or more would lie nearer to another pixel, so it is dropped and
    // the whole-pixel position stands: 0.7 becomes 0, 0.3 stays.
    if (offsetX <= -0.5f || offsetX >= 0.5f) offsetX = 0.0f;
    if (offsetY <= -0.5f || offsetY >= 0.5f) offsetY = 0.0f;
    position = Math::Vec2F(static_cast<float>(bestX) + offsetX, static_cast<float>(bestY) + offsetY);
    // position has been written by now whatever the code is, so callers have to look at the return
    // value first.
    switch (code) {
        case 0:
            if (!(position.getItem(0) >= 0.0f && position.getItem(1) >= 0.0f && position.getItem(0) < width &&
                  position.getItem(1) < height)) {
                Common::logError(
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
            AR_ASSERT(false);
            return -129;
    }
}

}  // namespace CV
}  // namespace AR
