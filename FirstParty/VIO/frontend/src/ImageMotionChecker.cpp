#include "VIO/frontend/ImageMotionChecker.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "AR/CV/Image/ImageOps.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/MemoryBlock.h"

namespace VIO {

namespace {

// A reference pixel is textured when its two squared differences to the pixels
// below and to the right sum above this.
const int kGradientThreshold = 139;
// A textured pixel is still when the current image differs from the reference
// there by less than this.
const int kStillDifference = 6;
const float kStillFraction = 0.999f;
const uint32_t kMinTexturedPixels = 3;
const float kMinTexturedFraction = 0.008f;

}  // namespace

unsigned int ImageMotionChecker::chooseScale(int width, int height) {
    const int64_t pixels = int64_t(width) * int64_t(height);
    if (width > 63 && height > 63 && pixels >= 20000) return 4;
    if (width > 31 && height > 31 && pixels >= 10000) return 2;
    return 1;
}

int ImageMotionChecker::isMoving(const ImgPyramids& pyramids) {
    const int cameraIdx = 0;
    if (!pyramids.isAvailable(cameraIdx)) {
        AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return NO_DECISION;
    }
    const ImgPyramid& pyramid = pyramids.getImgPyramid(cameraIdx);
    if (pyramid.numLevels() == 0) {
        AR::Common::logError("current_size>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return NO_DECISION;
    }
    const AR::CV::Image8& level = pyramid.level(pyramid.numLevels() - 1);
    const int W = level.size().getItem(0);
    const int H = level.size().getItem(1);

    if (!hasReference) {
        // A reference that could not be made is no reference.
        hasReference = createSmallImage(level, scratchImage, referenceImage, chooseScale(W, H));
        return NO_DECISION;
    }
    const int referenceWidth = referenceImage.size().getItem(0);
    const int scale = referenceWidth > 0 ? W / referenceWidth : 0;
    if (scale != 1 && scale != 2 && scale != 4) {
        hasReference = false;
        return NO_DECISION;
    }
    // The comparison runs over the reference's size: a failed reduction or an
    // image whose height changed would be read outside the current image.
    if (!createSmallImage(level, scratchImage, currentImage, unsigned(scale)) ||
        currentImage.size() != referenceImage.size()) {
        hasReference = false;
        return NO_DECISION;
    }

    const int w = referenceImage.size().getItem(0);
    const int h = referenceImage.size().getItem(1);
    const int referencePitch = referenceImage.bufferSize().getItem(0);
    const int currentPitch = currentImage.bufferSize().getItem(0);
    uint32_t total = 0, textured = 0, still = 0;
    for (int y = 0; y < h - 1; ++y) {
        const uint8_t* ref = referenceImage.pixels() + ptrdiff_t(y) * referencePitch;
        const uint8_t* below = ref + referencePitch;
        const uint8_t* cur = currentImage.pixels() + ptrdiff_t(y) * currentPitch;
        for (int x = 0; x < w - 1; ++x) {
            ++total;
            const int r = ref[x];
            const int dy = r - below[x];
            const int dx = r - ref[x + 1];
            if (dy * dy + dx * dx > kGradientThreshold) {
                ++textured;
                if (std::abs(r - int(cur[x])) < kStillDifference) ++still;
            }
        }
    }
    if (textured >= kMinTexturedPixels && float(still) / float(textured) >= kStillFraction &&
        float(textured) / float(total) >= kMinTexturedFraction) {
        return NOT_MOVING;
    }
    // The current image becomes the reference; the old reference's buffer is reused next time.
    std::swap(referenceImage, currentImage);
    return MOVING;
}

bool createSmallImage(const AR::CV::Image8& src, AR::CV::Image8& scratch, AR::CV::Image8& dst, unsigned int scale) {
    if (scale != 1 && scale != 2 && scale != 4) {
        AR_LOG_ERROR("Unsupported scale factor");
        AR_ASSERT(0);
        return false;
    }
    const int width = src.size().getItem(0) / int(scale);
    const int height = src.size().getItem(1) / int(scale);
    if (!dst.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16)) return false;
    if (scale == 1) {
        dst.copyPixels(src.pixels(), src.size(), src.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
        return dst.pixels() != nullptr;
    }
    const bool reduced = scale == 2 ? AR::CV::ImageOps::downScaleToHalf(src, scratch)
                                    : AR::CV::ImageOps::downScaleToQuarter(src, scratch);
    std::swap(scratch, dst);
    return reduced;
}

}  // namespace VIO
