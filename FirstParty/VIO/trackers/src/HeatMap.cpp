/*
 * Counts how often features land on each pixel, with one counter image per camera, and saves the
 * counts as a grey picture for debugging. init() has to come first, since it creates the counters
 * that add() increments. The overloads for feature lists go through addFeatures(), which picks the
 * observations and calls add() for each one. saveStitch() puts the cameras side by side in one
 * image, either on request or from the destructor when setSaveOnExit() has asked for it.
 */
#include "VIO/trackers/HeatMap.h"

#include <cstdio>

#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/LogError.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/Path.h"

namespace VIO {

namespace {

// Binary PGM: the two numbers are width and height, and 255 is the largest grey value, so each
// pixel that follows takes one byte.
const char* const kPgmHeader = "P5\n# Created by Talvena\n%d %d\n255\n";

}  // namespace

DebugHelper::HeatMap::~HeatMap() {
    if (saveOnExit) saveStitch(fileName);
}

// Even a single hit has to stand out from black, so the scale starts at 55 and not at 0. A count
// of 1 gives 55 + 6 = 61, 15 gives 155, 29 gives 248, and from 30 on it stays at 255.
unsigned char DebugHelper::HeatMap::greyOf(unsigned int n) {
    if (n == 0) return 0;
    if (n >= 30) return 255;
    return static_cast<unsigned char>(55 + int(float(n) / 30.0f * 200.0f));
}

void DebugHelper::HeatMap::init(const AR::CV::PixelPos& size, int numCameras) {
    // A negative number of cameras becomes 0, and one above MAX_CAMERAS is logged and cut to the
    // limit.
    uint32_t n = uint32_t(numCameras < 0 ? 0 : numCameras);
    if (n > MAX_CAMERAS) {
        AR::Common::logError("numCameras <= MAX_CAMERAS", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        n = MAX_CAMERAS;
    }
    counters.resize(n);
    for (uint32_t i = 0; i < counters.size(); ++i) {
        AR::CV::Image<unsigned int>& image = counters[i];
        if (!image.allocPixels(size, AR::Common::MEMORY_ALIGNMENT_16)) continue;
        // Zeroing here also means that a second init() starts the counts afresh.
        for (int y = 0; y < size.getItem(1); ++y)
            for (int x = 0; x < size.getItem(0); ++x) image.at(x, y) = 0;
    }
}

void DebugHelper::HeatMap::add(int camera, const AR::CV::PixelPos& position) {
    if (camera < 0 || uint32_t(camera) >= counters.size()) {
        AR::Common::logError("block!=0 && index<numItems", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    AR::CV::Image<unsigned int>& image = counters[uint32_t(camera)];
    // An image without pixels is refused before the position is looked at, so the log tells
    // missing counters from a position outside the image.
    if (!(image.size().getItem(1) > 0 && image.size().getItem(0) > 0)) {
        AR::Common::logError("counters[i].height() > 0 && counters[i].width() > 0", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
        return;
    }
    const int x = position.getItem(0), y = position.getItem(1);
    if (!(x >= 0 && x < image.size().getItem(0))) {
        AR::Common::logError("nPos(0) >= 0 && nPos(0)<(int)(mSize(0))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    if (!(y >= 0 && y < image.size().getItem(1))) {
        AR::Common::logError("nPos(1) >= 0 && nPos(1)<(int)(mSize(1))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    ++image.at(x, y);
}

template <class GET>
void DebugHelper::HeatMap::addFeatures(const ImgPyramids& pyramids, uint32_t numFeatures, GET feature) {
    const uint32_t cameras = pyramids.numImgPyramids();
    for (uint32_t i = 0; i < cameras; ++i) {
        if (!pyramids.isAvailable(int(i)) || numFeatures == 0) continue;
        const FrameId frameId = pyramids.getImgPyramid(int(i)).getFrameId();
        for (uint32_t k = 0; k < numFeatures; ++k) {
            const FeatureBase& f = feature(k);
            if (i >= f.getTracks().size()) continue;
            const FeatureBase::TrackInOneCamera& track = f.getTracks()[i];
            // Outliers count as well as features tracked in this frame, so the map shows where
            // tracking was attempted and rejected too.
            if (!track.getTrackStatus(frameId) && !track.isOutlier()) continue;
            const V2& pix = track.getCurrentMeasurement().pix;
            // Truncation toward zero: -0.5 counts at 0.
            add(int(i), AR::CV::PixelPos(int(pix.getItem(0)), int(pix.getItem(1))));
        }
    }
}

void DebugHelper::HeatMap::add(const ImgPyramids& pyramids, const InStateFeatureVector& features) {
    addFeatures(pyramids, features.size(), [&features](uint32_t k) -> const FeatureBase& { return features[k]; });
}

void DebugHelper::HeatMap::add(const ImgPyramids& pyramids, const OutStateFeaturePtrVector& features) {
    addFeatures(pyramids, features.size(), [&features](uint32_t k) -> const FeatureBase& { return *features[k]; });
}

void DebugHelper::HeatMap::add(const ImgPyramids& pyramids, const FeatureBasePtrVector& features) {
    addFeatures(pyramids, features.size(), [&features](uint32_t k) -> const FeatureBase& { return *features[k]; });
}

void DebugHelper::HeatMap::setSaveOnExit(bool save, const AR::Common::String& name) {
    saveOnExit = save;
    fileName = name;
}

void DebugHelper::HeatMap::saveStitch(const AR::Common::String& filename) const {
    if (counters.empty()) {
        AR::Common::logError("block!=0 && index<numItems", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // The first camera's size sets the width of every strip. With two cameras 640 wide, the
    // picture is 1280 wide and pixel 10 of camera 1 lands in column 650.
    const int width = counters[0].size().getItem(0);
    const int height = counters[0].size().getItem(1);
    const int W = width * int(counters.size());
    AR::CV::Image8 picture;
    if (!picture.allocPixels(AR::CV::PixelPos(W, height), AR::Common::MEMORY_ALIGNMENT_16)) return;
    for (uint32_t i = 0; i < counters.size(); ++i) {
        const AR::CV::Image<unsigned int>& counts = counters[i];
        // The double bounds keep a camera whose size differs from the first within its own
        // counters and its own strip.
        for (int y = 0; y < height && y < counts.size().getItem(1); ++y)
            for (int x = 0; x < width && x < counts.size().getItem(0); ++x)
                picture.at(int(i) * width + x, y) = greyOf(counts.at(x, y));
    }
    const AR::Common::Path path(filename.c_str());
    // The extension picks the format; a name that ends in neither png nor pgm writes nothing.
    if (hasExtension(filename, "png")) {
        AR::CV::ImageIO::writePNG(path, picture);
    } else if (hasExtension(filename, "pgm")) {
        AR::Common::OutFile* file = AR::Common::FileSystem::getInstance()->openFileForWriting(path, AR::Common::FILE_OPEN_CREATE);
        if (!file) return;
        char header[255];
        const int n = std::snprintf(header, sizeof header, kPgmHeader, W, height);
        // snprintf() returns the length the full text needs, which may exceed the buffer, so the
        // write is capped at the 254 characters that are really there.
        if (n > 0) file->write(header, unsigned(n < int(sizeof header) ? n : int(sizeof header) - 1));
        // Rows are written one by one because the 16-byte alignment may leave padding between
        // them, which must not reach the file.
        for (int y = 0; y < height; ++y) file->write(picture.pixels(0, y), unsigned(W));
        AR::Common::OutFile::destroy(file);
    }
}

}  // namespace VIO
