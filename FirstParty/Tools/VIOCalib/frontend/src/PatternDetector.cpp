/*
 * Gives detectors numbered debug images and creates the detector in use. setIdForDebug opens a
 * frame and restarts the numbering, and later saveDebugIm calls build their paths from that frame
 * id and the running number.
 */
#include "VIOCalib/frontend/PatternDetector.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/Common/LogError.h"
#include "VIOCalib/frontend/DotPatternDetector.h"
#include "VIOCalib/frontend/Util.h"

namespace VIOCalib {

using AR::Common::String;

PatternDetector::PatternDetector(const String& debugDir) : debugDir(debugDir), debugImageCount(0) {}

PatternDetector::~PatternDetector() {}

void PatternDetector::setIdForDebug(const VIO::FrameId& newFrameId) {
    // Setting the same id again would restart the numbering and repeat earlier paths.
    AR_ASSERT(frameId != newFrameId);
    frameId = newFrameId;
    debugImageCount = 0;
}

// Although const, each call uses up a number, so call it once per image written.
String PatternDetector::nextDebugPath(const String& name) const {
    String path = debugDir + "/" + frameId.toARString();
    path.append(String().format(" %d ", debugImageCount));
    path.append(name);
    path.append(".pgm");
    ++debugImageCount;
    return path;
}

namespace {

void writeDebugIm(const String& path, const AR::CV::Image8& image) { writeIm(path, image); }

void writeDebugIm(const String& path, const AR::CV::Image24& image) { writeIm(path, image); }

void writeDebugIm(const String& path, const AR::CV::Image<float>& image) {
    AR::CV::Image8 grey;
    AR::CV::ImageOps::convert(image, grey);
    writeIm(path, grey);
}

}  // namespace

template <class IMAGE>
void PatternDetector::saveDebugIm(const IMAGE& image, const String& name) const {
    // An empty image returns before a number is taken.
    if (!image.pixels()) return;
    writeDebugIm(nextDebugPath(name), image);
}

// The template body is visible only here, so a further image type needs its own instantiation and
// a writeDebugIm overload.
template void PatternDetector::saveDebugIm(const AR::CV::Image8&, const String&) const;
template void PatternDetector::saveDebugIm(const AR::CV::Image24&, const String&) const;
template void PatternDetector::saveDebugIm(const AR::CV::Image<float>&, const String&) const;

PatternDetector* makePatternDetector(const CalibConfig& config, const DotPatternSpec& spec,
                                     const ImageConfig& imageConfig) {
    // The caller owns the returned object.
    return new DotPatternDetector(spec, config, imageConfig);
}

}  // namespace VIOCalib
