/*
 * Draws how far the calibrated camera model misses the detected dots. For each valid pose,
 * saveDebugInfo projects the target dots through the camera; residuals of the used frames are
 * summed into a grid of image bins, and selected frames are drawn with a line from projection to
 * detection. After optimisation the grid can be saved as one picture of the mean error across the
 * image. Image numbers come from a counter shared by the whole process.
 */
#include "VIOCalib/frontend/ResidualVisualization.h"

#include "AR/CV/Draw.h"
#include "AR/Common/LogError.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/frontend/Util.h"

#include "DebugColours.h"
#include "DotPixels.h"

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Pixel24;
using AR::CV::PixelPos;
using AR::Common::String;
using AR::Math::Vec2F;
using AR::Math::Vec2I;

using namespace DebugColours;
using DotPixels::pixelOf;

namespace {

const int BIN_PIXELS = 10;
// A bin needs more residuals than this for its mean to be drawn.
const int MIN_BIN_COUNT = 4;
// Enlarges the mean residuals so that they can be seen: half a pixel of error becomes a line of 5
// pixels.
const float MEAN_LINE_SCALE = 10.0f;
// A frame without a stored image is drawn when its worst residual beats the
// record (starting here) by more than a pixel.
const float RENDER_THRESHOLD_PIXELS = 20.0f;

// Atomic, so concurrent callers of takeImageNumber still receive different numbers.
std::atomic<int32_t> imageCounter(0);

bool contains(const String& text, const char* part) { return text.find(String(part)) != String::npos; }

void printToStdout(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

// Sets up zeroed bins that cover the whole image, and a spare bin for pixels that fall outside
// them.
ResidualDebugVisualization::AverageResidualVectorField::AverageResidualVectorField(const Vec2I& size)
    : size(size), outside(Vec2F(0.0f, 0.0f), 0) {
    const int maxBinX = size.getItem(0) / BIN_PIXELS;
    const int maxBinY = size.getItem(1) / BIN_PIXELS;
    if (!(maxBinX > 0 && maxBinY > 0))
        AR::Common::logError("maxBinX > 0 && maxBinY > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // The extra column takes the pixels left over by the division: a width of 645 gives 64 + 1 =
    // 65 columns, and pixel 644 falls in column 64. Negative sizes are clamped so that the cast
    // cannot produce a huge count.
    const uint32_t columns = uint32_t(maxBinX < 0 ? 0 : maxBinX) + 1;
    const uint32_t rows = uint32_t(maxBinY < 0 ? 0 : maxBinY) + 1;
    bins.resize(columns);
    for (uint32_t i = 0; i < columns; ++i) {
        bins[i].resize(rows);
        for (uint32_t j = 0; j < rows; ++j) bins[i][j] = Bin(Vec2F(0.0f, 0.0f), 0);
    }
}

ResidualDebugVisualization::AverageResidualVectorField::Bin&
ResidualDebugVisualization::AverageResidualVectorField::getBin(const Vec2I& pixel) {
    const int x = pixel.getItem(0);
    const int y = pixel.getItem(1);
    // Negative coordinates need their own test, because integer division rounds towards zero and
    // -5 / 10 would land in bin 0.
    if (x < 0 || y < 0 || uint32_t(x / BIN_PIXELS) >= bins.size() ||
        uint32_t(y / BIN_PIXELS) >= bins[uint32_t(x / BIN_PIXELS)].size()) {
        AR::Common::logError("pixel inside the residual field", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // Reset on each use, so residuals from outside the field do not build up and the caller
        // still gets a valid reference.
        outside = Bin(Vec2F(0.0f, 0.0f), 0);
        return outside;
    }
    return bins[uint32_t(x / BIN_PIXELS)][uint32_t(y / BIN_PIXELS)];
}

// Stores sum and count; the mean is formed in save.
void ResidualDebugVisualization::AverageResidualVectorField::addResidual(const Vec2I& pixel, const Vec2F& residual) {
    Bin& bin = getBin(pixel);
    bin.first = bin.first + residual;
    bin.second += 1;
}

// Draws one mark at the centre of each bin: a red line for the mean residual where there is enough
// data, otherwise a small blue ring.
void ResidualDebugVisualization::AverageResidualVectorField::save(const String& path) {
    const int W = size.getItem(0);
    const int H = size.getItem(1);
    Image24 image;
    if (!makeImage(image, PixelPos(W, H), BLACK)) return;
    // Starting at half a bin puts the samples at 5, 15, 25 and so on, one for each bin whose
    // centre lies in the image.
    for (int y = BIN_PIXELS / 2; y < H; y += BIN_PIXELS) {
        for (int x = BIN_PIXELS / 2; x < W; x += BIN_PIXELS) {
            const Bin& bin = getBin(Vec2I(x, y));
            if (bin.second > MIN_BIN_COUNT) {
                // A sum of (3, -1) over 5 residuals has the mean (0.6, -0.2), so the line from (5,
                // 5) ends at (11, 3).
                const Vec2F mean = bin.first * (1.0f / float(bin.second));
                const Vec2F end(float(x) + MEAN_LINE_SCALE * mean.getItem(0),
                                float(y) + MEAN_LINE_SCALE * mean.getItem(1));
                // The end comes from the data: clipped to the image.
                AR::CV::Draw::drawLine(image, PixelPos(x, y), pixelOf(end), RED, true);
            } else if (x < W - 2 && y < H - 2) {
                // Eight pixels around the centre, which stays unmarked. They are written without
                // clipping; the test above keeps them off the right and bottom edges, and the
                // first centre at 5 keeps them off the others.
                for (int b = -1; b <= 1; ++b)
                    for (int a = -1; a <= 1; ++a)
                        if (a != 0 || b != 0) image.at(x + a, y + b) = BLUE;
            }
        }
    }
    writeIm(path + ".pgm", image);
}

// Returns the value before the increment, so numbering starts at 0.
int32_t ResidualDebugVisualization::takeImageNumber() { return imageCounter.fetch_add(1); }

// Walks the poses of one camera, skipping those that are invalid or have no detection at the same
// time. Frames outside usedTimes never enter the error field, but are still drawn, with a suffix
// in the name, if they carry an image.
void ResidualDebugVisualization::saveDebugInfo(const VIO::FullCamera& camera, const SubsetOfTimes& usedTimes,
                                               unsigned camIdx, const PatternTransforms& patternTransforms,
                                               const CalibrationInputData& inputData, bool verbose,
                                               const String& name, bool afterOptimization,
                                               const ImageConfig& imageConfig, const CalibConfig& config) {
    const String label = name + (afterOptimization ? "-afterOptimization" : "-beforeOptimization");
    AverageResidualVectorField field(Vec2I(imageConfig.width, imageConfig.height));
    if (verbose) printToStdout(std::string("Pattern poses ") + label.c_str() + ":\n");
    float threshold = RENDER_THRESHOLD_PIXELS;
    for (const auto& entry : patternTransforms) {
        const AR::Common::TimeStamp& t = entry.first;
        const auto frame = inputData.patterns.find(t);
        if (frame == inputData.patterns.end()) continue;
        Detected2DCalibPatterns::const_iterator detection = frame->second.find(camIdx);
        if (detection == frame->second.end() || !entry.second.get() || !entry.second->valid) continue;
        const PoseType& pose = entry.second->pose_p2c;
        if (verbose) {
            std::ostringstream text;
            text << "Pattern pose_p2c " << VIO::toARString(t).c_str() << ":\n" << pose << "\n";
            printToStdout(text.str());
        }
        const bool used = useThisDetection(usedTimes, t);
        const bool hasImage = detection->second.image.size().getItem(0) > 0;
        // A stored image is enough reason to draw the frame, whatever its residuals.
        bool render = hasImage;
        // Before optimisation no residuals are collected, so frames without a stored image are not
        // drawn at that stage.
        if (used && afterOptimization) {
            const float r = addResiduals(pose, camera, detection->second, field);
            if (r > threshold) {
                // Raising the bar limits the number of pictures: after a worst residual of 25 it
                // stands at 26, so 25.5 is passed over and 30 is drawn.
                threshold = r + 1.0f;
                render = true;
            }
        }
        if (render)
            renderPatternReprojErrs(VIO::FrameId(t, int32_t(camIdx)), used ? label : label + "-notUsed", pose, camera,
                                    detection->second, imageConfig, config);
    }
    // Runs whose label contains "Subset" or "Prior" save no field, whatever the configuration
    // says; the match is case-sensitive text, so renaming a run can change what is written.
    if (afterOptimization && !contains(label, "Subset") && !contains(label, "Prior") &&
        config.Optimization.saveModelErrorImages)
        field.save(config.Save.debugSaveDir + "/Cam" + String().format("%u", camIdx) + "-ModelError-" + label);
}

// Draws one line per matched dot over the stored image, or over black when there is none. Gives up
// without writing if the blank image cannot be made.
void ResidualDebugVisualization::renderPatternReprojErrs(const VIO::FrameId& frameId, const String& name,
                                                         const AR::Math::SE3<float>& pose_p2c,
                                                         const VIO::FullCamera& camera,
                                                         const Detected2DCalibPattern& detection,
                                                         const ImageConfig& imageConfig, const CalibConfig& config) {
    Image24 image;
    if (detection.image.size().getItem(0) > 0) {
        greyToColour(detection.image, image);
    } else if (!makeImage(image, PixelPos(imageConfig.width, imageConfig.height), BLACK)) {
        return;
    }
    for (MatchIterator it = detection.begin(); it != detection.end(); ++it) {
        // A match needs both a target dot and a detection, and the projection must succeed.
        // addResiduals skips the same cases, so the lines drawn correspond to the residuals
        // counted.
        if (!it->targetDot || !it->myDetection2D.get()) continue;
        Vec2F projected;
        if (!camera.projectCameraToDevicePix(pose_p2c * it->targetDot->position_p, true, projected)) continue;
        // Both ends come from the data: clipped to the image.
        AR::CV::Draw::drawLine(image, pixelOf(projected), pixelOf(it->myDetection2D->position), GREEN, true);
    }
    // The running number keeps names apart when one frame is drawn more than once under the same
    // label.
    writeIm(config.Save.debugSaveDir + "/" + frameId.toARString() + " " + String().format("%d", takeImageNumber()) +
                " " + name + ".pgm",
            image);
}

// Adds the residuals of one detection to the field and returns the longest, in pixels. With no
// usable match it returns 0, which cannot pass the drawing threshold in saveDebugInfo.
float ResidualDebugVisualization::addResiduals(const AR::Math::SE3<float>& pose_p2c, const VIO::FullCamera& camera,
                                               const Detected2DCalibPattern& detection,
                                               AverageResidualVectorField& field) {
    float largest = 0.0f;
    for (MatchIterator it = detection.begin(); it != detection.end(); ++it) {
        if (!it->targetDot || !it->myDetection2D.get()) continue;
        Vec2F projected;
        if (!camera.projectCameraToDevicePix(pose_p2c * it->targetDot->position_p, true, projected)) continue;
        const VIO::V2& detected = it->myDetection2D->position;
        // Points from the detection to the projection: (103, 54) against (100, 50) gives (3, 4),
        // of length 5.
        const Vec2F r = projected - detected;
        // Binned by the detected position, which does not depend on the camera model or the pose.
        field.addResidual(pixelOf(detected), r);
        const float length = AR::Math::length(r);
        if (length > largest) largest = length;
    }
    return largest;
}

}  // namespace VIOCalib
