/*
 * Paints tracking results onto a colour copy of a frame's grey image and saves it as a JPEG. The
 * constructor makes the copy and the file name, the draw calls change pixels in that copy, and
 * write() stores it. With the flag off the constructor stops early and the other methods do
 * nothing. The frame counter is static, so enabled writers share one numbering.
 */
#include "VIO/featuremanagers/DebugImageWriter.h"

#include "AR/CV/Draw.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/Path.h"
#include "VIO/common/FilenameTemplate.h"

namespace VIO {

const AR::CV::Pixel24 DebugImageWriter::kInStateColour = {0, 255, 0};
const AR::CV::Pixel24 DebugImageWriter::kSelectedColour = {255, 255, 0};
const AR::CV::Pixel24 DebugImageWriter::kCandidateColour = {110, 155, 155};

// A disabled writer returns before the increment and uses up no number.
int32_t DebugImageWriter::frameIdx = 0;

DebugImageWriter::DebugImageWriter(bool enabledFlag, const ImgPyramid8UWithIdx& pyramid,
                                   const AR::Common::String& fileNameFormat)
    : enabled(enabledFlag), timestamp(-1) {
    if (!enabled) return;
    const AR::CV::Image8& grey = pyramid.level(0);
    const int w = grey.size().getItem(0);
    const int h = grey.size().getItem(1);
    image.allocPixels(grey.size(), AR::Common::MEMORY_ALIGNMENT_16);
    if (image.pixels() && grey.pixels()) {
        // The two buffers can have different row strides, so source and target rows are stepped
        // with their own pitch instead of the image width.
        const size_t inPitch = size_t(grey.bufferSize().getItem(0));
        const size_t outPitch = size_t(image.bufferSize().getItem(0));
        for (int y = 0; y < h; ++y) {
            const unsigned char* in = grey.pixels() + size_t(y) * inPitch;
            AR::CV::Pixel24* out = image.pixels() + size_t(y) * outPitch;
            for (int x = 0; x < w; ++x) out[x] = AR::CV::Pixel24{in[x], in[x], in[x]};
        }
    }
    timestamp = int64_t(pyramid.getDataTimestamp().getAsNanoSeconds());
    // An empty or refused format names no file.
    if (!fileNameFormat.empty()) formatFilenameTemplate(fileNameFormat, int(frameIdx), fileName);
    ++frameIdx;
}

void DebugImageWriter::drawFeatureMarker(float x, float y, const AR::CV::Pixel24& colour) {
    if (!enabled) return;
    const AR::CV::PixelPos centre{int(x), int(y)};
    // Radii 7 and 8 together give a thicker ring than one circle would.
    AR::CV::Draw::drawCircle(image, centre, 7, colour);
    AR::CV::Draw::drawCircle(image, centre, 8, colour);
}

void DebugImageWriter::drawCandidateMarker(float x, float y) {
    if (!enabled || !image.pixels()) return;
    const int cx = int(x);
    const int cy = int(y);
    const int w = image.size().getItem(0);
    const int h = image.size().getItem(1);
    // The ring reaches 3 pixels from the centre and is written without further checks. The border
    // of 4 keeps it inside: at width 640, cx may run from 4 to 635, so the ring touches columns 1
    // to 638.
    if (!(4 <= cx && cx < w - 4 && 4 <= cy && cy < h - 4)) return;
    // The small ring: offsets (a, 3) for a = 0, 1, 2 in all eight octants.
    const size_t pitch = size_t(image.bufferSize().getItem(0));
    for (int a = 0; a <= 2; ++a) {
        const int b = 3;
        const int xs[8] = {a, -a, a, -a, b, -b, b, -b};
        const int ys[8] = {b, b, -b, -b, a, a, -a, -a};
        for (int i = 0; i < 8; ++i) image.pixels()[size_t(cy + ys[i]) * pitch + size_t(cx + xs[i])] = kCandidateColour;
    }
}

void DebugImageWriter::drawMapFeatures(int cameraIdx, const FeatureBasePtrVector& features, bool selected) {
    if (!enabled || features.size() == 0) return;
    for (uint32_t i = 0; i < features.size(); ++i) {
        const FeatureBase* f = features[i];
        // A negative camera index becomes a huge unsigned number and is skipped by the same test.
        if (!f || uint32_t(cameraIdx) >= f->getTracks().size()) continue;
        const V2& p = f->getTracks()[uint32_t(cameraIdx)].getCurrentPredictedLocationPix();
        if (selected)
            drawFeatureMarker(p.getItem(0), p.getItem(1), kSelectedColour);
        else
            drawCandidateMarker(p.getItem(0), p.getItem(1));
    }
}

bool DebugImageWriter::write(int quality) const {
    if (!enabled || fileName.empty()) return false;
    return AR::CV::ImageIO::writeJPG(AR::Common::Path(fileName.c_str()), image, quality);
}

}  // namespace VIO
