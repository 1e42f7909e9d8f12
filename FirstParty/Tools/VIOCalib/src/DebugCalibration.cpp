/*
 * Produces two visual checks of a calibration. For the field of view, both ends of an image line
 * are moved inwards until they undistort, and the angle between their rays is logged. For the
 * coverage, detections at the used times are drawn as small crosses on a black image, coloured by
 * whether another camera saw the same grid cell in that frame. The functions for all cameras loop
 * over those for a single line or camera, and nothing is kept between calls.
 */
#include "VIOCalib/DebugCalibration.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/VIOUtil.h"
#include "VIOCalib/Util.h"

#include <cmath>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Pixel24;
using AR::CV::PixelPos;
using AR::Common::Logger;
using AR::Common::String;
using AR::Math::Vec2F;
using AR::Math::Vec2I;

namespace {

const Pixel24 BLACK = {0, 0, 0};
const Pixel24 GREEN = {0, 255, 0};
const Pixel24 BLUE = {0, 0, 255};

const int MAX_FOV_MOVES = 1000;
// The border test in saveCoverageImage is written for this length; a longer arm needs a wider
// margin there, or the crosses would write outside the image.
const int COVERAGE_ARM_PIXELS = 2;

// The pixel normalised by the camera and undistorted.
bool undistortPixel(const AR::CV::SafeCamera<float>& camera, const Vec2F& p, Vec2F& ideal) {
    const Vec2F normalised((p.getItem(0) - camera.principalPoint.getItem(0)) / camera.focalLength.getItem(0),
                           (p.getItem(1) - camera.principalPoint.getItem(1)) / camera.focalLength.getItem(1));
    return camera.tryUndistort(normalised, ideal);
}

// Moves p by step until it undistorts; false after MAX_FOV_MOVES moves.
bool findUndistortable(const AR::CV::SafeCamera<float>& camera, const Vec2F& step, Vec2F& p, Vec2F& ideal,
                       bool& moved) {
    for (int breakout = 0; !undistortPixel(camera, p, ideal); ++breakout) {
        // The starting pixel is the first of 1000 attempts, so p moves at most 999 steps. On
        // failure p stays at the last pixel tried.
        if (!(breakout < MAX_FOV_MOVES - 1)) {
            AR::Common::logError("breakout<1000", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        p = p + step;
        moved = true;
    }
    return true;
}

}  // namespace

bool printOneFOV(const Vec2F& direction, Vec2F* ends, const AR::CV::SafeCamera<float>& camera, const String& label) {
    Vec2F ideal[2];
    bool moved = false;
    // The two ends move towards each other and share one moved flag, so a shift of either changes
    // the label. If the start fails, the end is not tried and stays where it was.
    if (!findUndistortable(camera, direction, ends[0], ideal[0], moved) ||
        !findUndistortable(camera, Vec2F(-direction.getItem(0), -direction.getItem(1)), ends[1], ideal[1], moved))
        return false;
    // An ideal point (x, y) stands for the ray (x, y, 1). For (-1, 0) and (1, 0) the dot product
    // is -1 + 1 = 0, which gives 90 degrees.
    const double a[3] = {ideal[0].getItem(0), ideal[0].getItem(1), 1.0};
    const double b[3] = {ideal[1].getItem(0), ideal[1].getItem(1), 1.0};
    const double cosine = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) /
                          std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
    // Rounding can push the cosine of nearly parallel rays just past 1, where acos returns NaN;
    // the clamp prevents that.
    const double degrees = std::acos(std::fmax(-1.0, std::fmin(1.0, cosine))) * 180.0 / M_PI;
    if (Logger::getInstance().getLevel() >= Logger::LEVEL_DEBUG)
        VIO::LOG_STRING(label + (moved ? " Effective FOV < " : " FOV = ") + String().format("%g", degrees) + " degrees",
                        Logger::LEVEL_DEBUG);
    return true;
}

void printFOV(const VIO::FullStereoCameraCalibration& calibration) {
    for (uint32_t i = 0; i < calibration.size(); ++i) {
        const AR::CV::SafeCamera<float>& camera = calibration[i].getIntrinsics();
        const int W = int(camera.imageSize.getItem(0));
        const int H = int(camera.imageSize.getItem(1));
        const String prefix = "Camera: " + VIO::cameraIdToString(i) + " ";
        const float diagonalLength = std::sqrt(float(W) * float(W) + float(H) * float(H));
        // A unit vector makes each diagonal move one pixel long, as on the other lines: 640 x 480
        // has a diagonal of 800 and a step of (0.8, 0.6).
        const Vec2F diagonal(static_cast<float>(W) / diagonalLength, static_cast<float>(H) / diagonalLength);
        const struct {
            const char* name;
            Vec2F from, to, direction;
        } lines[4] = {
            {"Horizontal", Vec2F(0.0f, float(H / 2)), Vec2F(float(W - 1), float(H / 2)), Vec2F(1.0f, 0.0f)},
            {"Vertical", Vec2F(float(W / 2), 0.0f), Vec2F(float(W / 2), float(H - 1)), Vec2F(0.0f, 1.0f)},
            {"Diagonal (top-left to bottom-right)", Vec2F(0.0f, 0.0f), Vec2F(float(W - 1), float(H - 1)), diagonal},
            {"Diagonal (top-right to bottom-left)", Vec2F(float(W - 1), 0.0f), Vec2F(0.0f, float(H - 1)),
             Vec2F(-diagonal.getItem(0), diagonal.getItem(1))},
        };
        for (const auto& line : lines) {
            // A fresh copy per line, because printOneFOV moves the ends in place.
            Vec2F ends[2] = {line.from, line.to};
            // The result is ignored on purpose of the loop: a line that never undistorts gets no
            // angle, and the remaining lines are still processed.
            printOneFOV(line.direction, ends, camera, prefix + line.name);
        }
    }
}

Pixel24 colorForMeasurement(const MatchToPattern& match, unsigned camIdx, const Detected2DCalibPatterns& patterns) {
    const Vec2I cell = match.location();
    for (const auto& entry : patterns) {
        // The camera's own detection must not count, or its every dot would be green.
        if (entry.first == camIdx) continue;
        const Detected2DCalibPattern& other = entry.second;
        // The cell comes from this camera's pattern and may lie outside the other's grid, so it is
        // checked before indexing.
        if (cell.getItem(0) < 0 || cell.getItem(1) < 0 || cell.getItem(0) >= other.dotsX() ||
            cell.getItem(1) >= other.dotsY())
            continue;
        if (other[cell].myDetection2D.get()) return GREEN;
    }
    return BLUE;
}

void saveCoverageImage(const CalibrationInputData& inputData, const SubsetOfTimes& usedTimes, const CalibConfig& config,
                       uint32_t camIdx, const ImageConfig& imageConfig, const String& name) {
    const int W = imageConfig.width;
    const int H = imageConfig.height;
    Image24 image;
    // Without an image nothing is written for this camera.
    if (!makeImage(image, PixelPos(W, H), BLACK)) return;
    for (const auto& frame : inputData.patterns) {
        const auto detection = frame.second.find(camIdx);
        if (detection == frame.second.end() || !useThisDetection(usedTimes, frame.first)) continue;
        for (MatchIterator it = detection->second.begin(); it != detection->second.end(); ++it) {
            if (!it->myDetection2D.get()) continue;
            const int x = int(it->myDetection2D->position.getItem(0));
            const int y = int(it->myDetection2D->position.getItem(1));
            // The centre must keep two pixels from each border for the arms to fit. At W = 640, x
            // runs from 2 to 637 and the arms reach 0 and 639.
            if (!(x > 1 && y > 1 && x < W - 2 && y < H - 2)) continue;
            const Pixel24 colour = colorForMeasurement(*it, camIdx, frame.second);
            for (int k = -COVERAGE_ARM_PIXELS; k <= COVERAGE_ARM_PIXELS; ++k) {
                // Crosses are painted over each other, so where two overlap the later detection's
                // colour remains.
                image.at(x + k, y) = colour;
                image.at(x, y + k) = colour;
            }
        }
    }
    writeIm(config.Save.debugSaveDir + "/" + name + "-Coverage-cam" + String().format("%u", camIdx) + ".pgm", image);
}

void saveCoverageImages(const CalibrationInputData& inputData, const SubsetOfTimes& usedTimes,
                        const CalibConfig& config, const ImageConfigs& imageConfigs, const String& name) {
    for (uint32_t i = 0; i < imageConfigs.numCameras(); ++i)
        saveCoverageImage(inputData, usedTimes, config, i, imageConfigs[i], name);
}

}  // namespace VIOCalib
