// Small helpers of the calibration code: opening its output files, timing its
// stages in the log, range checks, lifting pixels and writing debug images.
#ifndef VIOCALIB_UTIL_H
#define VIOCALIB_UTIL_H

#include "AR/CV/Image/Image.h"
#include "AR/CV/SafeCamera.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "VIO/common/FrameId.h"

#include <cstdint>
#include <cstdio>

namespace VIOCalib {

// Access flags of the platform's file layer, passed through unchanged.
const uint32_t FILE_MODE_WRITE = 0x1A;   // "w": created or emptied
const uint32_t FILE_MODE_APPEND = 0x0C;  // "a": created when missing

// The file at path opened with the flags; null after an ERROR line and the "file" report.
FILE* fileOpen(const AR::Common::String& path, uint32_t flags);

// Logs "Start <name>" and begins a section of timing; at the end of its scope ends
// the section and logs "<name> took <ms>ms". The name is the text followed by the
// frame's text when a frame is given; it is formed only when INFO lines are written.
class ScopedTimer {
public:
    ScopedTimer(AR::Common::Timing& timing, const char* text, const VIO::FrameId* frameId = nullptr);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    const AR::Common::String& getName();

    AR::Common::Timing& timing;
    const char* text;
    const VIO::FrameId* frameId;
    AR::Common::String name;
    bool named;
};

// The image at that size with every pixel of the colour; false (the image empty)
// when it cannot be allocated.
bool makeImage(AR::CV::Image24& image, const AR::CV::PixelPos& size, const AR::CV::Pixel24& colour);

// The pixel p normalised by the camera's principal point and focal lengths and
// undistorted; false when it lies beyond the model's undistortion range.
bool undistortPixel(const AR::CV::SafeCamera<float>& camera, const AR::Math::Vec2F& p, AR::Math::Vec2F& ideal);

// The colour copy of a grey image that debug images are drawn on: each grey value
// in all three bytes.
void greyToColour(const AR::CV::Image8& grey, AR::CV::Image24& colour);

// centre - range <= value <= centre + range (a NaN is outside); a negative range
// is reported.
bool isWithinThreshold(float value, float centre, float range);

// Logs "Saving <path>" at DEBUG and writes the image as a grey PGM; false when it
// could not be written.
bool writeIm(const AR::Common::String& path, const AR::CV::Image8& image);
bool writeIm(const AR::Common::String& path, const AR::CV::Image24& image);

}  // namespace VIOCalib

#endif
