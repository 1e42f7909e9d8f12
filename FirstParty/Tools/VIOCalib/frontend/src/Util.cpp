/*
 * Small helpers shared by the calibration front end: opening files with error logging, a tolerance
 * test, a timer tied to a scope, and image creation, conversion and saving. Failures are logged or
 * returned to the caller, and no exceptions are thrown here.
 */
#include "VIOCalib/frontend/Util.h"

#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"

#include "arFile.h"

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;

// Returns null after logging the path if the open fails, so callers must test the result. On
// success the caller has to close the file.
FILE* fileOpen(const String& path, uint32_t flags) {
    const String copy = path;
    const ARFilePath filePath = {copy.c_str(), nullptr};
    FILE* file = arFileOpen(&filePath, flags);
    if (!file) {
        AR_LOG_ERROR("Error creating/opening %s", copy.c_str());
        AR::Common::logError("file", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    return file;
}

// Both ends count as inside: centre 10 and range 2 accept 8 and 12. A negative range is logged and
// then matches nothing, as the lower bound lies above the upper.
bool isWithinThreshold(float value, float centre, float range) {
    if (range < 0) AR::Common::logError("range>=0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return value >= centre - range && value <= centre + range;
}

// Times the enclosing scope. The name is built on first use, before the section begins or after it
// ends, so that string work is not part of the measured time.
ScopedTimer::ScopedTimer(AR::Common::Timing& timing, const char* text, const VIO::FrameId* frameId)
    : timing(timing), text(text), frameId(frameId), named(false) {
    AR_LOG_INFO("Start %s", getName().c_str());
    timing.beginSection(true);
}

ScopedTimer::~ScopedTimer() {
    timing.endSection();
    AR_LOG_INFO("%s took %.1fms", getName().c_str(), double(timing.getDurationMilliseconds(false)));
}

const String& ScopedTimer::getName() {
    if (!named) {
        name = text;
        if (frameId) name.append(frameId->toARString());
        named = true;
    }
    return name;
}

bool makeImage(AR::CV::Image24& image, const AR::CV::PixelPos& size, const AR::CV::Pixel24& colour) {
    // On failure the image is released and left for the caller to discard; on success every
    // visible pixel holds the colour.
    if (!image.allocPixels(size, AR::Common::MEMORY_ALIGNMENT_16)) {
        image.deallocPixels();
        return false;
    }
    const int w = size.getItem(0);
    const int pitch = image.bufferSize().getItem(0);
    for (int y = 0; y < size.getItem(1); ++y) {
        // Rows are spaced by the buffer width, which may exceed the image width. Widening y first
        // keeps the product from overflowing an int, as 50000 * 50000 would.
        AR::CV::Pixel24* row = image.pixels() + ptrdiff_t(y) * pitch;
        for (int x = 0; x < w; ++x) row[x] = colour;
    }
    return true;
}

// Removes the principal point and focal length before undistorting: x = 420 with centre 320 and
// focal length 500 becomes 0.2. The result is tryUndistort's, so ideal should be used only when
// this returns true.
bool undistortPixel(const AR::CV::SafeCamera<float>& camera, const AR::Math::Vec2F& p, AR::Math::Vec2F& ideal) {
    const AR::Math::Vec2F normalised(
        (p.getItem(0) - camera.principalPoint.getItem(0)) / camera.focalLength.getItem(0),
        (p.getItem(1) - camera.principalPoint.getItem(1)) / camera.focalLength.getItem(1));
    return camera.tryUndistort(normalised, ideal);
}

void greyToColour(const AR::CV::Image8& grey, AR::CV::Image24& colour) {
    const int w = grey.size().getItem(0);
    const int h = grey.size().getItem(1);
    // There is no return value, so a failed allocation shows only in the state of colour.
    if (!colour.allocPixels(grey.size(), AR::Common::MEMORY_ALIGNMENT_16)) return;
    const int inPitch = grey.bufferSize().getItem(0);
    const int outPitch = colour.bufferSize().getItem(0);
    for (int y = 0; y < h; ++y) {
        const unsigned char* in = grey.pixels() + ptrdiff_t(y) * inPitch;
        AR::CV::Pixel24* out = colour.pixels() + ptrdiff_t(y) * outPitch;
        for (int x = 0; x < w; ++x) out[x] = AR::CV::Pixel24{in[x], in[x], in[x]};
    }
}

namespace {

// Shared body that keeps the logging and the writer options the same for both overloads.
template <class IMAGE>
bool writeAnyIm(const String& path, const IMAGE& image) {
    AR_LOG_DEBUG("Saving %s", path.c_str());
    return AR::CV::ImageIO::writePGM(AR::Common::Path(path), image, true);
}

}  // namespace

bool writeIm(const String& path, const AR::CV::Image8& image) { return writeAnyIm(path, image); }

bool writeIm(const String& path, const AR::CV::Image24& image) { return writeAnyIm(path, image); }

}  // namespace VIOCalib
