/*
 * Makes colour copies of a stereo pair's level 0 images, draws features and their tracks over
 * them, and writes both side by side to one image file. The constructor validates its input and
 * decides whether the writer is enabled; the draw overloads then paint on the shared images in
 * call order, later shapes covering earlier ones, and the destructor saves the result. Markers and
 * tracks each have one templated loop, which reaches features through an accessor so that vectors
 * of objects and of pointers can share it. A table of colours and sizes tells the feature kinds
 * apart.
 */
#include "VIO/trackers/DebugImageWriterSFC.h"

#include "AR/CV/Draw.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "VIO/common/FilenameTemplate.h"

namespace VIO {

using AR::CV::Draw;
using AR::CV::Image24;
using AR::CV::Pixel24;
using AR::CV::PixelPos;

// The legend of the image: what each feature kind is drawn with.
struct DebugHelper::DebugImageWriterSFC::Kind {
    // Colours the circles, the outlier cross and the line joining the two positions; features
    // listed as new use kNewFeature instead.
    Pixel24 marker;
    int smallRadius;  // at the predicted position
    int largeRadius;  // at the measured position; also the outlier cross's half-length
    Pixel24 identifier;
    // A track segment takes this colour when the flag of its later point is set, and trackPlain
    // otherwise.
    Pixel24 trackFlagged;
    Pixel24 trackPlain;
    int counterX;  // of the counters' last digit on camera 0's image
    Pixel24 counter;
};

namespace {

// Replaces the kind's marker colour for new features and also colours their counter, which links
// the number to the markers.
const Pixel24 kNewFeature = {255, 200, 255};
const Pixel24 kSelected = {0, 255, 0};
// Larger than any radius in the table of kinds, whose maximum is 8, so the ring encloses the
// marker already drawn there.
constexpr int kSelectedRadius = 20;
// Lies between the counter columns 20 and 47 of the kinds, which share the row kCountY.
constexpr int kNewCounterX = 32;
constexpr int kCountY = 5;
constexpr int kOutlierCountY = 13;
// How far back tracks are drawn, counted in frames from the current one.
constexpr int kTrackFrames = 8;

// Positions far outside any image stay far outside without overflowing an int.
int truncatePixel(float v) {
    // The comparisons are negated so that NaN, which fails every comparison, returns here instead
    // of reaching the cast. Converting a NaN or an out-of-range float to int is undefined.
    // Examples: 3.7 gives 3, 5e9 gives 1000000.
    if (!(v > -1.0e6f)) return -1000000;
    if (!(v < 1.0e6f)) return 1000000;
    return int(v);
}

PixelPos pixelOf(const V2& p) { return PixelPos(truncatePixel(p.getItem(0)), truncatePixel(p.getItem(1))); }

// The arms run from -a to a-1 around the centre; nothing when they would leave the image.
void drawCross(Image24& image, const PixelPos& centre, int a, const Pixel24& colour) {
    const int x = centre.getItem(0), y = centre.getItem(1);
    // Keeps every at() call below inside the image. With a = 8 and a width of 640, x may run from
    // 8 to 631, so the arm touches columns 0 to 638 at the extremes.
    if (!(a <= x && x <= image.size().getItem(0) - a - 1 && a <= y && y <= image.size().getItem(1) - a - 1)) return;
    for (int d = -a; d < a; ++d) {
        image.at(x + d, y) = colour;
        image.at(x, y + d) = colour;
    }
}

}  // namespace

// Shared by all writers in the process, so consecutive writers number their files consecutively.
int DebugHelper::DebugImageWriterSFC::frameIndex = 0;

// Returns the value before the increment, so the first file gets 0.
int DebugHelper::DebugImageWriterSFC::getFrameIndex() { return frameIndex++; }

// Each check makes the next one possible: two pyramids, then both available, then level 0 of equal
// size. A failed check clears enabled, which turns the draw calls and the save in the destructor
// into no-ops.
DebugHelper::DebugImageWriterSFC::DebugImageWriterSFC(bool enabledFlag, const ImgPyramids& pyrs,
                                                      const AR::Common::String& fileNamePattern)
    : enabled(enabledFlag) {
    if (!enabled) return;
    if (pyrs.numImgPyramids() != 2) {
        enabled = false;
        AR_LOG_ERROR("DebugImageWriterSFC requires 2 input pyramids - given %zu", size_t(pyrs.numImgPyramids()));
        AR::Common::logError("Pyrs.numImgPyramids() == 2", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    if (!pyrs.isAvailable(0) || !pyrs.isAvailable(1)) {
        enabled = false;
        AR::Common::logError("Pyrs.isAvailable(0) && Pyrs.isAvailable(1)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const AR::CV::Image8& grey0 = pyrs.getImgPyramid(0).level(0);
    const AR::CV::Image8& grey1 = pyrs.getImgPyramid(1).level(0);
    if (!(grey0.size() == grey1.size())) {
        enabled = false;
        AR_LOG_ERROR("DebugImageWriterSFC requires same size of pyramids - given (%d,%d) and (%d,%d)",
                     grey0.size().getItem(0), grey0.size().getItem(1), grey1.size().getItem(0),
                     grey1.size().getItem(1));
        AR::Common::logError("Pyrs.getImgPyramid(0).level(0).size() == Pyrs.getImgPyramid(1).level(0).size()",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // The pattern comes from the configuration: only a checked one is formatted.
    if (!isSafeFilenameTemplate(fileNamePattern, TemplateArgument::Integer)) {
        enabled = false;
        // The refused pattern is passed as an argument, never as the format itself, and at most
        // 300 characters of it are logged.
        AR_LOG_ERROR("DebugImageWriterSFC: file name template \"%.300s\" refused", fileNamePattern.c_str());
        return;
    }
    imgs.resize(2);
    for (int c = 0; c < 2; ++c) {
        const AR::CV::Image8& grey = pyrs.getImgPyramid(c).level(0);
        Image24& colour = imgs[uint32_t(c)];
        // A failed allocation does not disable the writer. The drawing code tests pixels() on each
        // image and passes over one that has none.
        if (!colour.allocPixels(grey.size(), AR::Common::MEMORY_ALIGNMENT_16)) continue;
        for (int y = 0; y < grey.size().getItem(1); ++y) {
            const unsigned char* from = grey.pixels(0, y);
            Pixel24* to = colour.pixels(0, y);
            // Equal values in all three channels keep the picture grey, so the coloured overlays
            // stand out.
            for (int x = 0; x < grey.size().getItem(0); ++x) to[x] = Pixel24{from[x], from[x], from[x]};
        }
        colour.setDataTimestamp(grey.getDataTimestamp());
    }
    // The index is taken only after all checks have passed, so a disabled or refused writer uses
    // up no number.
    formatFilenameTemplate(fileNamePattern, getFrameIndex(), fileName);
}

// The file is written when the writer goes out of scope, so all drawing has to happen within its
// lifetime.
DebugHelper::DebugImageWriterSFC::~DebugImageWriterSFC() {
    if (enabled) save();
}

// Draws each feature in each camera: a small circle at the prediction, a large circle or cross at
// the measurement, a line between them and the id. The accessor maps an index below numFeatures to
// a FeatureBase reference. A null newFeatureIds means that new features are neither marked nor
// counted.
template <class GET>
void DebugHelper::DebugImageWriterSFC::drawMarkers(const ImgPyramids& pyrs, uint32_t numFeatures, GET feature,
                                                   const Kind& kind, const AR::Common::FlatSet<int>* newFeatureIds) {
    if (!enabled) return;
    if (pyrs.numImgPyramids() != imgs.size())
        AR::Common::logError("Pyrs.numImgPyramids() == imgs.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    int outliers = 0;
    int newFeatures = 0;
    for (uint32_t c = 0; c < imgs.size(); ++c) {
        Image24& image = imgs[c];
        if (!image.pixels()) continue;
        const FrameId frameId = pyrs.isAvailable(int(c)) ? pyrs.getImgPyramid(int(c)).getFrameId() : FrameId();
        for (uint32_t k = 0; k < numFeatures; ++k) {
            const FeatureBase& f = feature(k);
            // A feature may have fewer tracks than there are cameras; it is then left out of the
            // remaining images.
            if (c >= f.getTracks().size()) continue;
            const FeatureBase::TrackInOneCamera& track = f.getTracks()[c];
            const bool isNew = newFeatureIds && newFeatureIds->find(f.getId()) != newFeatureIds->end();
            const Pixel24& colour = isNew ? kNewFeature : kind.marker;
            const PixelPos predicted = pixelOf(track.getCurrentPredictedLocationPix());
            Draw::drawCircle(image, predicted, kind.smallRadius, colour);
            const bool outlier = track.isOutlier();
            // An outlier is drawn at its measured position even if the track status for this frame
            // is false. With neither, only the prediction appears.
            if (track.getTrackStatus(frameId) || outlier) {
                const PixelPos measured = pixelOf(track.getCurrentMeasurement().pix);
                if (outlier)
                    drawCross(image, measured, kind.largeRadius, colour);
                else
                    Draw::drawCircle(image, measured, kind.largeRadius, colour);
                Draw::drawLine(image, predicted, measured, colour, true);
            }
            Draw::drawNumber(image, f.getId(), PixelPos(predicted.getItem(0) - 4, predicted.getItem(1)),
                             kind.identifier);
            // Outliers are counted on camera 0 only, the image that shows the counters.
            if (c == 0 && outlier) ++outliers;
            if (isNew) ++newFeatures;
        }
    }
    if (imgs.empty() || !imgs[0].pixels()) return;
    // This is the number of features passed in, including any without a track in camera 0.
    Draw::drawNumber(imgs[0], int(numFeatures), PixelPos(kind.counterX, kCountY), kind.counter);
    Draw::drawNumber(imgs[0], outliers, PixelPos(kind.counterX, kOutlierCountY), kind.counter);
    if (newFeatureIds) Draw::drawNumber(imgs[0], newFeatures, PixelPos(kNewCounterX, kCountY), kNewFeature);
}

// The enum value is the row index, so the rows must stay in the order of FeatureKind. The radii
// 4/8, 3/7 and 2/6 differ so that markers of different kinds at one pixel stay visible as
// concentric circles. The table is static, which keeps the returned reference valid.
const DebugHelper::DebugImageWriterSFC::Kind& DebugHelper::DebugImageWriterSFC::kindOf(FeatureKind which) {
    static const Kind kinds[3] = {
        {{255, 0, 0}, 4, 8, {255, 127, 0}, {255, 0, 0}, {80, 0, 0}, 8, {255, 0, 0}},
        {{0, 0, 255}, 3, 7, {127, 0, 255}, {0, 0, 255}, {0, 0, 80}, 20, {0, 0, 255}},
        {{0, 255, 0}, 2, 6, {0, 127, 0}, {0, 255, 0}, {0, 80, 0}, 47, {0, 255, 0}},
    };
    return kinds[int(which)];
}

void DebugHelper::DebugImageWriterSFC::draw(const ImgPyramids& pyrs, const InStateFeatureVector& features) {
    drawMarkers(pyrs, features.size(), [&features](uint32_t k) -> const FeatureBase& { return features[k]; },
                kindOf(FeatureKind::IN_STATE), nullptr);
}

// The vector holds pointers that the accessor dereferences, so none may be null.
void DebugHelper::DebugImageWriterSFC::draw(const ImgPyramids& pyrs, const OutStateFeaturePtrVector& features,
                                            const AR::Common::FlatSet<int>& newFeatureIds) {
    drawMarkers(pyrs, features.size(), [&features](uint32_t k) -> const FeatureBase& { return *features[k]; },
                kindOf(FeatureKind::OUT_OF_STATE), &newFeatureIds);
}

// Draws all map features first, then rings the selected ones in a second pass, so that the rings
// and the repeated ids lie on top.
void DebugHelper::DebugImageWriterSFC::draw(const ImgPyramids& pyrs, const FeatureBasePtrVector& features,
                                            const FeatureBasePtrVector& selectedFeatures) {
    drawMarkers(pyrs, features.size(), [&features](uint32_t k) -> const FeatureBase& { return *features[k]; },
                kindOf(FeatureKind::MAP), nullptr);
    // drawMarkers returns on its own when the writer is disabled, but that does not stop this
    // method, so the flag is tested again.
    if (!enabled) return;
    for (uint32_t i = 0; i < selectedFeatures.size(); ++i) {
        const FeatureBase& f = *selectedFeatures[i];
        for (uint32_t c = 0; c < imgs.size() && c < f.getTracks().size(); ++c) {
            if (!imgs[c].pixels()) continue;
            const PixelPos predicted = pixelOf(f.getTracks()[c].getCurrentPredictedLocationPix());
            Draw::drawCircle(imgs[c], predicted, kSelectedRadius, kSelected);
            Draw::drawNumber(imgs[c], f.getId(), PixelPos(predicted.getItem(0) - 4, predicted.getItem(1)), kSelected);
        }
    }
}

// Joins consecutive points of each feature's track, looked up by feature id and camera. It does
// not test enabled; the calling draw does that once for all three kinds.
template <class GET>
void DebugHelper::DebugImageWriterSFC::drawTracks(const FeatureTracks& tracks, int frame, uint32_t numFeatures,
                                                  GET feature, const Kind& kind) {
    for (uint32_t c = 0; c < imgs.size(); ++c) {
        if (!imgs[c].pixels()) continue;
        for (uint32_t k = 0; k < numFeatures; ++k) {
            const FeatureTracks::FeatureTrack& track = tracks.getFeatureTrack(feature(k).getId(), int(c));
            // Written as i + 1 < size so that an empty or one-point track gives no segment,
            // without a subtraction that could wrap below zero.
            for (uint32_t i = 0; i + 1 < track.size(); ++i) {
                // The earlier point of the segment decides: at frame 100, a segment starting at
                // frame 92 is drawn and one starting at 91 is dropped, even if it ends later.
                if (track[i].frame < frame - kTrackFrames) continue;
                Draw::drawLine(imgs[c], track[i].pos, track[i + 1].pos,
                               track[i + 1].flag ? kind.trackFlagged : kind.trackPlain, true);
            }
        }
    }
}

// Map tracks are drawn last and therefore cover the others where they cross.
void DebugHelper::DebugImageWriterSFC::draw(const FeatureTracks& tracks, int frame,
                                            const InStateFeatureVector& inState,
                                            const OutStateFeaturePtrVector& outState,
                                            const FeatureBasePtrVector& mapFeatures) {
    if (!enabled) return;
    drawTracks(tracks, frame, inState.size(), [&inState](uint32_t k) -> const FeatureBase& { return inState[k]; },
               kindOf(FeatureKind::IN_STATE));
    drawTracks(tracks, frame, outState.size(),
               [&outState](uint32_t k) -> const FeatureBase& { return *outState[k]; },
               kindOf(FeatureKind::OUT_OF_STATE));
    drawTracks(tracks, frame, mapFeatures.size(),
               [&mapFeatures](uint32_t k) -> const FeatureBase& { return *mapFeatures[k]; },
               kindOf(FeatureKind::MAP));
}

// Joins the two images and writes the file. The size of image 0 serves for both, which relies on
// the constructor's check that the sizes are equal.
void DebugHelper::DebugImageWriterSFC::save() {
    if (imgs.size() != 2) return;
    const int width = imgs[0].size().getItem(0);
    const int height = imgs[0].size().getItem(1);
    Image24 combined;
    // Camera 1 is shifted right by one image width: with a width of 640, its pixel at x = 10 lands
    // at x = 650.
    if (combined.allocPixels(PixelPos(2 * width, height), AR::Common::MEMORY_ALIGNMENT_16)) {
        for (uint32_t c = 0; c < 2; ++c) {
            if (!imgs[c].pixels()) continue;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) combined.at(int(c) * width + x, y) = imgs[c].at(x, y);
        }
    }
    const AR::Common::Path path(fileName.c_str());
    bool written = false;
    // The extension of the file name selects the format. With any other extension nothing is
    // written and no message is logged.
    if (hasExtension(fileName, "png"))
        written = AR::CV::ImageIO::writePNG(path, combined);
    else if (hasExtension(fileName, "pgm"))
        written = AR::CV::ImageIO::writePGM(path, combined, false);
    if (written) AR_LOG_INFO("saved %s", fileName.c_str());
}

}  // namespace VIO
