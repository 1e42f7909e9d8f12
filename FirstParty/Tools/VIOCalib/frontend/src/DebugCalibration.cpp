/*
 * Turns a finished calibration into debug output: two schematic images of the cameras and IMU, log
 * lines with angles and fields of view, and one coverage image per camera. Schematics::save drives
 * the first part: each object's pose is turned into a local-to-reference transform, its wireframe
 * points go through that pose, and one of two projections maps them to pixels. The field-of-view
 * and coverage functions are independent of the schematics and of each other, and nothing is kept
 * between calls. Images go to the configured debug directory, while the angles are logged at debug
 * level.
 */
#include "VIOCalib/frontend/DebugCalibration.h"

#include "AR/CV/Draw.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/imu/OptimizableIMUParams.h"
#include "VIOCalib/frontend/Util.h"

#include "DebugColours.h"

#include <cmath>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Pixel24;
using AR::CV::PixelPos;
using AR::Common::Logger;
using AR::Common::String;
using AR::Math::Vec2F;
using AR::Math::Vec2I;

using namespace DebugColours;

namespace {

// At 5000 pixels per metre the 1000 pixel image spans 0.2 m. With the reference origin at pixel
// 250, visible coordinates run from -0.05 m to just under 0.15 m on both image axes, so a wider
// rig needs a smaller scale or a larger image.
const int SCHEMATIC_PIXELS = 1000;
const float PIXELS_PER_METRE = 5000.0f;
const float ORIGIN_PIXEL = 250.0f;
// Object sizes are in metres and scale with the drawing: 0.01 m becomes 50 pixels and an axis of
// 0.005 m becomes 25.
const float CAMERA_DEPTH_METRES = 0.01f;
const float AXIS_METRES = 0.005f;
const float IMU_HALF_SIDE_METRES = 0.0075f;

const int MAX_FOV_MOVES = 1000;
// The bounds test in saveCoverageImage is written for this value, so the two must change together.
const int COVERAGE_ARM_PIXELS = 2;

// Moves p by step until it undistorts; false after MAX_FOV_MOVES moves.
bool findUndistortable(const AR::CV::SafeCamera<float>& camera, const Vec2F& step, Vec2F& p, Vec2F& ideal,
                       bool& moved) {
    // The pixel is tested before each move, so a point that undistorts at once is left alone and
    // moved keeps its value. At most 1001 tests and 1000 moves are made. The flag is set but not
    // cleared here, which lets one flag cover several calls; the caller must initialise it.
    for (int breakout = 0; !undistortPixel(camera, p, ideal); ++breakout) {
        if (!(breakout < MAX_FOV_MOVES)) {
            AR::Common::logError("breakout<1000", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        p = p + step;
        moved = true;
    }
    return true;
}

typedef Schematics::PROJECTION Projection;

// A segment between two points of the object's frame.
void drawSegment(Image24& image, const AR::Math::SE3<float>& pose, const AR::Math::Vec3F& a,
                 const AR::Math::Vec3F& b, Projection projection, const Pixel24& colour) {
    // The ends come from the calibration: clipped to the image.
    AR::CV::Draw::drawLine(image, Schematics::projectToPixelCoord(pose * a, projection),
                           Schematics::projectToPixelCoord(pose * b, projection), colour, true);
}

// Any index other than 0 or 1 gives 'z'.
char axisLetter(int axis) { return axis == 0 ? 'x' : axis == 1 ? 'y' : 'z'; }

}  // namespace

// The result becomes part of the schematic's file name, so each projection needs a distinct name
// or one image would overwrite the other.
const char* Schematics::projectionName(PROJECTION projection) {
    switch (projection) {
        case Topdown:
            return "Topdown";
        case FromBehindLeftCam:
            return "FromBehindLeftCam";
    }
    // Reached when the value matches no case; a new projection needs a case here and in
    // projectToPlane.
    AR::Common::logError("0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return "ERROR";
}

// Depth is negated because image rows grow downwards: a point further along +z is drawn higher up.
Vec2F Schematics::projectTopdown(const AR::Math::Vec3F& p) { return Vec2F(p.getItem(0), -p.getItem(2)); }

Vec2F Schematics::projectFromBehind(const AR::Math::Vec3F& p) { return Vec2F(p.getItem(0), p.getItem(1)); }

Vec2F Schematics::projectToPlane(const AR::Math::Vec3F& point, PROJECTION projection) {
    switch (projection) {
        case Topdown:
            return projectTopdown(point);
        case FromBehindLeftCam:
            return projectFromBehind(point);
    }
    AR::Common::logError("0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return Vec2F(0.0f, 0.0f);
}

// Scales metres to pixels, shifts by the origin and truncates towards zero. The point (0.1, 0, 0)
// lands on (750, 250) in both projections. The result may lie outside the image, so drawing code
// has to clip.
Vec2I Schematics::projectToPixelCoord(const AR::Math::Vec3F& point, PROJECTION projection) {
    const Vec2F p = projectToPlane(point, projection);
    return Vec2I(int(PIXELS_PER_METRE * p.getItem(0) + ORIGIN_PIXEL), int(PIXELS_PER_METRE * p.getItem(1) + ORIGIN_PIXEL));
}

// Draws a line from the reference origin to the object's origin, labelled with two lengths in
// metres: the full 3D distance in dark red and, 8 pixels below, the distance within the projected
// plane in dark green. The second is smaller whenever the offset has a part along the viewing
// direction.
void Schematics::drawDistanceFrom0(Image24& image, const AR::Math::SE3<float>& pose, PROJECTION projection) {
    const AR::Math::Vec3F& o = pose.translation();
    const Vec2I q = projectToPixelCoord(o, projection);
    const int origin = int(ORIGIN_PIXEL);
    AR::CV::Draw::drawLine(image, Vec2I(origin, origin), q, GREY, true);
    // Midpoint of the line, raised by 4 pixels so that the two labels straddle it. For q = (750,
    // 250) the first label goes to (500, 246) and the second to (500, 254).
    const Vec2I m((q.getItem(0) + origin) / 2, (q.getItem(1) + origin) / 2 - 4);
    AR::CV::Draw::drawString(image, String().format("%0.4g", double(AR::Math::length(o))).c_str(), m, DARK_RED);
    AR::CV::Draw::drawString(image,
                             String().format("%0.4g", double(AR::Math::length(projectToPlane(o, projection)))).c_str(),
                             Vec2I(m.getItem(0), m.getItem(1) + 8), DARK_GREEN);
}

// Draws the camera as a pyramid with its tip at the camera centre and its base at depth d. The
// base reaches d to each side, so the shape is a fixed symbol and does not reflect the real field
// of view.
void Schematics::drawCamTriangle(Image24& image, const AR::Math::SE3<float>& pose, PROJECTION projection) {
    const AR::Math::Vec3F centre(0.0f, 0.0f, 0.0f);
    const float d = CAMERA_DEPTH_METRES;
    // Neighbouring corners differ in one sign, so joining k to (k + 1) % 4 traces the sides of the
    // base; another order would draw its diagonals.
    const AR::Math::Vec3F corners[4] = {AR::Math::Vec3F(d, d, d), AR::Math::Vec3F(-d, d, d),
                                        AR::Math::Vec3F(-d, -d, d), AR::Math::Vec3F(d, -d, d)};
    for (int k = 0; k < 4; ++k) {
        drawSegment(image, pose, corners[k], corners[(k + 1) % 4], projection, BLACK);
        drawSegment(image, pose, centre, corners[k], projection, BLACK);
    }
    drawDistanceFrom0(image, pose, projection);
}

void Schematics::drawAxes(Image24& image, const AR::Math::SE3<float>& pose, PROJECTION projection) {
    const AR::Math::Vec3F origin(0.0f, 0.0f, 0.0f);
    drawSegment(image, pose, origin, AR::Math::Vec3F(AXIS_METRES, 0.0f, 0.0f), projection, RED);
    drawSegment(image, pose, origin, AR::Math::Vec3F(0.0f, AXIS_METRES, 0.0f), projection, GREEN);
    drawSegment(image, pose, origin, AR::Math::Vec3F(0.0f, 0.0f, AXIS_METRES), projection, BLUE);
}

void Schematics::drawIMUSquare(Image24& image, const AR::Math::SE3<float>& pose, PROJECTION projection) {
    // Bits 0, 1 and 2 of k choose the signs of x, y and z, so k = 5 gives (1, -1, 1). The corners
    // stay at unit scale until drawing because the edge test compares lengths with exactly 2; face
    // diagonals are about 2.83 and are rejected.
    AR::Math::Vec3F corners[8];
    for (int k = 0; k < 8; ++k)
        corners[k] = AR::Math::Vec3F((k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : -1.0f);
    // Every edge (corners 2 apart), from both ends.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            if (AR::Math::length(AR::Math::Vec3F(corners[i] - corners[j])) == 2.0f)
                drawSegment(image, pose, corners[i] * IMU_HALF_SIDE_METRES, corners[j] * IMU_HALF_SIDE_METRES,
                            projection, BLACK);
    drawDistanceFrom0(image, pose, projection);
}

void Schematics::saveSchematic(const CalibConfig& config, const VIO::FullStereoCameraCalibration& calibration,
                               const IMUParams& imuParams, PROJECTION projection) {
    Image24 image;
    // Without an image nothing is drawn or written for this projection.
    if (!makeImage(image, PixelPos(SCHEMATIC_PIXELS, SCHEMATIC_PIXELS), WHITE)) return;
    // Where each camera sits in the first camera's frame.
    AR::Common::Vector<AR::Math::SE3<float>> poses;
    // The stored transform goes from reference to camera. Its inverse places camera points in the
    // reference frame, and its translation is the camera centre that drawDistanceFrom0 measures
    // to.
    for (const VIO::FullCamera& camera : calibration) poses.push_back(camera.getCamReferenceToLocal().inverse());
    for (const AR::Math::SE3<float>& pose : poses) {
        drawCamTriangle(image, pose, projection);
        drawAxes(image, pose, projection);
    }
    // Inverted for the same reason, so that points of the IMU's own frame can be drawn in the
    // picture shared with the cameras.
    const AR::Math::SE3<float> imu = imuParams.getPc2b().inverse();
    drawIMUSquare(image, imu, projection);
    // The axes on top of everything.
    for (const AR::Math::SE3<float>& pose : poses) drawAxes(image, pose, projection);
    drawAxes(image, imu, projection);
    writeIm(config.Save.debugSaveDir + "/schematic" + projectionName(projection) + ".pgm", image);
}

// Expresses the IMU's negative axisA in the camera's coordinates, keeps its axisA and axisB
// components and returns how far that projection leans away from the axisA line, in degrees. The
// absolute value drops the direction along the axis, so results lie between 0 and 90.
float Schematics::angleInPlane(const VIO::FullCamera& camera, const IMUParams& imuParams, int axisA, int axisB) {
    typedef AR::Math::Matrix<float, 3, 3> M3;
    // The transpose serves as the inverse of a rotation, giving camera to reference; multiplying
    // by the IMU rotation then gives camera to IMU.
    const M3 cameraToReference = camera.getCamReferenceToLocal().rotation().T();
    const M3 R0 = static_cast<const M3&>(imuParams.getPc2b().rotation()) * cameraToReference;
    const M3 identity(AR::Math::IdentityMatrix(3));
    // One correction step pulls the product back towards an orthonormal matrix, which matters
    // because R.T() is used as its inverse below. If R0 were 1.01 times the identity, the result
    // would be about 0.99985 times the identity.
    const M3 R = R0 - (R0 * M3(R0.T() * R0 - identity)) * 0.5f;
    AR::Math::Vec3F minusA(0.0f, 0.0f, 0.0f);
    minusA.getItem(size_t(axisA)) = -1.0f;
    const AR::Math::Vec3F w = R.T() * minusA;
    const float a = w.getItem(size_t(axisA));
    const float b = w.getItem(size_t(axisB));
    // With a = -0.98 and b = 0.2 the ratio is about 0.98 and the angle about 11.5 degrees.
    return std::acos(std::fabs(a) / std::sqrt(a * a + b * b)) * 57.29578f;
}

void Schematics::printAngleInPlane(const VIO::FullCamera& camera, const IMUParams& imuParams, int axisA, int axisB) {
    // Leaves before the angle is computed when debug messages are not wanted.
    if (Logger::getInstance().getLevel() < Logger::LEVEL_DEBUG) return;
    AR_LOG_DEBUG("Camera: %s, angle to IMU -%c axis in IMU %c %c plane: %.2f degrees",
                 VIO::cameraIdToString(unsigned(camera.getCameraIdx())).c_str(), axisLetter(axisA), axisLetter(axisA),
                 axisLetter(axisB), double(angleInPlane(camera, imuParams, axisA, axisB)));
}

void Schematics::save(const CalibConfig& config, const VIO::FullStereoCameraCalibration& calibration,
                      const IMUParams& imuParams) {
    saveSchematic(config, calibration, imuParams, Topdown);
    saveSchematic(config, calibration, imuParams, FromBehindLeftCam);
    // Each pair is the measured axis followed by the second axis of the plane: -z towards x, -z
    // towards y and -y towards x.
    const int planes[3][2] = {{2, 0}, {2, 1}, {1, 0}};
    for (const VIO::FullCamera& camera : calibration)
        for (const auto& plane : planes) printAngleInPlane(camera, imuParams, plane[0], plane[1]);
}

// Logs the angle between the viewing rays of two pixels. The ends are moved in place, ends[0]
// along direction and ends[1] against it, until both undistort, so direction must point from the
// first to the second. Returns false, with no field of view logged, if either end finds no usable
// pixel.
bool printOneFOV(const Vec2F& direction, Vec2F* ends, const AR::CV::SafeCamera<float>& camera, const String& label) {
    Vec2F ideal[2];
    bool moved = false;
    if (!findUndistortable(camera, direction, ends[0], ideal[0], moved) ||
        !findUndistortable(camera, Vec2F(-direction.getItem(0), -direction.getItem(1)), ends[1], ideal[1], moved))
        return false;
    // An undistorted point (x, y) stands for the ray (x, y, 1). Points (-1, 0) and (1, 0) have a
    // dot product of 0, which gives 90 degrees.
    const double a[3] = {ideal[0].getItem(0), ideal[0].getItem(1), 1.0};
    const double b[3] = {ideal[1].getItem(0), ideal[1].getItem(1), 1.0};
    const double cosine = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) /
                          std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
    // Rounding can push the cosine slightly beyond 1 in size, where acos would return NaN, hence
    // the clamp.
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
        // Unit length makes every diagonal move one pixel long, like the horizontal and vertical
        // ones. A 640 by 480 image gives (0.8, 0.6).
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
            // A fresh copy per line, since printOneFOV moves the points. Its result is not used,
            // so a line that fails does not stop the others.
            Vec2F ends[2] = {line.from, line.to};
            printOneFOV(line.direction, ends, camera, prefix + line.name);
        }
    }
}

// Green means that at least one other camera detected the same pattern cell in this set of
// detections, blue that none did.
Pixel24 colorForMeasurement(const MatchToPattern& match, unsigned camIdx, const Detected2DCalibPatterns& patterns) {
    const Vec2I cell = match.location();
    for (const auto& entry : patterns) {
        if (entry.first == camIdx) continue;
        const Detected2DCalibPattern& other = entry.second;
        // The other camera's grid may have different dimensions, so the cell is checked before it
        // is used as an index.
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
    if (!makeImage(image, PixelPos(W, H), BLACK)) return;
    for (const auto& frame : inputData.patterns) {
        const auto detection = frame.second.find(camIdx);
        // Skips times at which this camera has no detection and times outside the chosen subset.
        if (detection == frame.second.end() || !useThisDetection(usedTimes, frame.first)) continue;
        for (MatchIterator it = detection->second.begin(); it != detection->second.end(); ++it) {
            if (!it->myDetection2D.get()) continue;
            const int x = int(it->myDetection2D->position.getItem(0));
            const int y = int(it->myDetection2D->position.getItem(1));
            // Keeps the whole cross inside the image: with W = 640, x runs from 2 to 637 and the
            // arms reach columns 0 to 639. Detections nearer the border are left out.
            if (!(x > 1 && y > 1 && x < W - 2 && y < H - 2)) continue;
            const Pixel24 colour = colorForMeasurement(*it, camIdx, frame.second);
            for (int k = -COVERAGE_ARM_PIXELS; k <= COVERAGE_ARM_PIXELS; ++k) {
                image.at(x + k, y) = colour;
                image.at(x, y + k) = colour;
            }
        }
    }
    writeIm(config.Save.debugSaveDir + "/" + name + "-Coverage-cam" + String().format("%u", camIdx) + ".pgm", image);
}

// The loop index serves both as the camera's key in the detections and as its position in
// imageConfigs, so the two numberings must agree.
void saveCoverageImages(const CalibrationInputData& inputData, const SubsetOfTimes& usedTimes,
                        const CalibConfig& config, const ImageConfigs& imageConfigs, const String& name) {
    for (uint32_t i = 0; i < imageConfigs.numCameras(); ++i)
        saveCoverageImage(inputData, usedTimes, config, i, imageConfigs[i], name);
}

}  // namespace VIOCalib
