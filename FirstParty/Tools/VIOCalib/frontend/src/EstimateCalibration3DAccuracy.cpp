/*
 * Measures how far a tested calibration departs from a reference one, and how well a calibration
 * recovers known distances on the dot target. testAccuracy sweeps a pixel grid at several depths
 * through testAccuracyAtPoint and collects pixel and metric errors in a fresh ErrorStats per
 * depth. testAccuracyOnPatterns triangulates random pairs of detected dots in held-out frames and
 * compares their distance with the pattern's. Both paths meet in reconstructFromPixelPoints. Given
 * a report, they add stats and fail on a mean above its threshold; without one they measure, log
 * and return true.
 */
#include "VIOCalib/frontend/EstimateCalibration3DAccuracy.h"

#include "AR/CV/Draw.h"
#include "AR/CV/Geometry/MidPoint.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/frontend/Util.h"

#include "DebugColours.h"
#include "DotPixels.h"

#include <cmath>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Pixel24;
using AR::CV::PixelPos;
using AR::Common::Logger;
using AR::Common::String;

using namespace DebugColours;
using DotPixels::pixelOf;

namespace {

// Depths are whole multiples of the step, counted from 1: 0.5, 1.0, 1.5 and 2.0 metres.
const int NUM_DEPTHS = 4;
const float DEPTH_STEP_METRES = 0.5f;
// The first pixel is also the margin at the far side. An image 640 wide gives x = 20, 60, ...,
// 620, which is 16 columns; a height of 480 gives 12 rows.
const int GRID_FIRST_PIXEL = 20;
const int GRID_STEP_PIXELS = 40;
// The intrinsic figures and images belong to the farthest depth.
const int INTRINSIC_DEPTH_INDEX = 4;
// One pixel of radius stands for one centimetre of 3D error, so discs stop growing at 10 cm.
const int MAX_DISC_RADIUS = 10;
// Pixel errors are mostly too short to see, so they are drawn ten times longer: 0.4 px becomes a 4
// px line.
const int ERROR_LINE_SCALE = 10;
const int RECONSTRUCTION_TRIALS = 100;
// A lift that fails this far inside both images points to a bad calibration.
const int LIFT_WARNING_MARGIN_PIXELS = 50;

// The pixel and its four direct neighbours, at least one pixel inside the image.
void drawPlus(Image24& image, const VIO::V2& p, const Pixel24& colour) {
    // Callers draw without asking whether images are being saved; an image that was not made has
    // no pixels and is left alone here.
    if (!image.pixels()) return;
    const int x = int(p.getItem(0));
    const int y = int(p.getItem(1));
    // The arms reach one pixel to each side, so the centre may not lie on the border. In a 640
    // wide image x must be 1 to 638.
    if (!(x > 0 && x < image.size().getItem(0) - 1 && y > 0 && y < image.size().getItem(1) - 1)) return;
    image.at(x, y) = colour;
    image.at(x - 1, y) = colour;
    image.at(x + 1, y) = colour;
    image.at(x, y - 1) = colour;
    image.at(x, y + 1) = colour;
}

// Half-open test on the unrounded position: with width 640 and margin 50, x = 50 passes and x =
// 590 does not. A NaN coordinate fails, as its comparisons are false.
bool insideBy(const VIO::IntrinsicCamera& camera, const VIO::V2& p, int margin) {
    const int w = int(camera.imageSize.getItem(0));
    const int h = int(camera.imageSize.getItem(1));
    const float x = p.getItem(0);
    const float y = p.getItem(1);
    return x >= float(margin) && x < float(w - margin) && y >= float(margin) && y < float(h - margin);
}

String numberText(float value) { return String().format("%g", double(value)); }

bool debugOn() { return Logger::getInstance().getLevel() >= Logger::LEVEL_DEBUG; }

}  // namespace

// The per-camera vectors get one entry per camera here, and measureIntrinsicError indexes them
// without a check, so numCameras must cover each camera that is measured.
MeasureCalibrationAccuracy::ErrorStats::ErrorStats(uint32_t numCameras)
    : max3DError(0.0f), sum3DErrors(0.0f), num3DMeasurements(0) {
    // Value-initialised: every figure starts at zero.
    sumIntrinsicErrors.resize(numCameras);
    maxIntrinsicErrors.resize(numCameras);
    numIntrinsicMeasurements.resize(numCameras);
}

// An unknown camera and a camera without measurements both give 0, which avoids a division by
// zero. Look at the count to tell "no data" from "no error".
float MeasureCalibrationAccuracy::ErrorStats::meanIntrinsicError(uint32_t camIdx) const {
    if (camIdx >= numIntrinsicMeasurements.size() || numIntrinsicMeasurements[camIdx] <= 0) return 0.0f;
    return sumIntrinsicErrors[camIdx] / float(numIntrinsicMeasurements[camIdx]);
}

float MeasureCalibrationAccuracy::ErrorStats::mean3DError() const {
    return num3DMeasurements > 0 ? sum3DErrors / float(num3DMeasurements) : 0.0f;
}

// Builds one text with a line for each camera that has measurements and logs it in one call.
// Cameras with a count of zero are left out, and if none is left nothing is logged.
void MeasureCalibrationAccuracy::ErrorStats::printIntrinsics(const String& label) const {
    if (!debugOn()) return;
    String text;
    for (uint32_t i = 0; i < numIntrinsicMeasurements.size(); ++i) {
        if (numIntrinsicMeasurements[i] < 1) continue;
        if (!text.empty()) text.append("\n");
        text.append(label + " Intrinsic error mean " + numberText(meanIntrinsicError(i)) + "px, max " +
                    numberText(maxIntrinsicErrors[i]) + "px, count " +
                    String().format("%d", numIntrinsicMeasurements[i]));
    }
    if (!text.empty()) VIO::LOG_STRING(text, Logger::LEVEL_DEBUG);
}

void MeasureCalibrationAccuracy::ErrorStats::printExtrinsics(const String& label) const {
    if (num3DMeasurements <= 0 || !debugOn()) return;
    VIO::LOG_STRING(label + " Extrinsic/3D error (m) mean " + numberText(mean3DError()) + "m, max " +
                        numberText(max3DError) + "m, count " + String().format("%d", num3DMeasurements),
                    Logger::LEVEL_DEBUG);
}

// Needs at least one reconstruction, as the division goes ahead after the log message.
// testAccuracyOnPatterns deals with a count of zero before it calls this. The result is a
// fraction: 0.02 means 2 percent.
float MeasureCalibrationAccuracy::ErrorStats3D::meanRelError() const {
    if (!(numReconstructions > 0))
        AR::Common::logError("numReconstructions>0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return sumRelErrors / float(numReconstructions);
}

// The engine starts from a fixed seed, so the same sequence of calls on the same data draws the
// same dot pairs and gives the same figures.
MeasureCalibrationAccuracy::MeasureCalibrationAccuracy(const CalibConfig& config, const DotPatternSpec& pattern,
                                                       const ImageConfigs& imageConfigs)
    : config(config), pattern(pattern), imageConfigs(imageConfigs), engine(1) {}

// Runs the depths from near to far and stops at the first one whose mean exceeds its threshold, so
// farther depths are then neither measured nor drawn. The tested calibration may hold more cameras
// than the reference; the extra ones are ignored.
bool MeasureCalibrationAccuracy::testAccuracy(const VIO::FullStereoCameraCalibration& reference,
                                              const VIO::FullStereoCameraCalibration& tested, const String& name,
                                              CalibrationReport* report) {
    const uint32_t maxCameras = VIO::FullStereoCameraCalibration::MAX_CAMERAS;
    if (reference.size() == 0 || reference.size() > maxCameras || tested.size() < reference.size()) {
        AR::Common::logError("reference.size() > 0 && reference.size() <= MAX_CAMERAS && tested.size() >= "
                             "reference.size()",
                             __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // Unusable input counts as a failure just where a verdict was asked for, that is, with a
        // report.
        return report == nullptr;
    }
    const CalibConfig::Config_Optimization& o = config.Optimization;
    const VIO::IntrinsicCamera& camera0 = reference[VIO::DEFAULT_CAM_IDX].getIntrinsics();
    const int W = int(camera0.imageSize.getItem(0));
    const int H = int(camera0.imageSize.getItem(1));
    const uint32_t n = reference.size();
    const PixelPos size(W, H);
    const Pixel24 black = {0, 0, 0};
    for (int k = 1; k <= NUM_DEPTHS; ++k) {
        const float d = DEPTH_STEP_METRES * float(k);
        const bool intrinsicDepth = k == INTRINSIC_DEPTH_INDEX;
        // New for each depth, so the means of one distance do not blend into the next.
        ErrorStats stats(n);
        Image24 depthImage;
        makeImage(depthImage, size, black);
        Image24 cameraImages[VIO::FullStereoCameraCalibration::MAX_CAMERAS];
        // At the other depths, or when saving is off, these images stay without pixels. The
        // drawing code tests for that, so the same calls serve both cases.
        if (o.saveXValImages && intrinsicDepth)
            for (uint32_t i = 0; i < n; ++i) makeImage(cameraImages[i], size, black);
        for (int x = GRID_FIRST_PIXEL; x <= W - GRID_FIRST_PIXEL; x += GRID_STEP_PIXELS)
            for (int y = GRID_FIRST_PIXEL; y <= H - GRID_FIRST_PIXEL; y += GRID_STEP_PIXELS)
                testAccuracyAtPoint(reference, tested, d, VIO::V2(float(x), float(y)), cameraImages, depthImage,
                                    stats);
        const String depthText = String().format("%g", double(d));
        stats.printExtrinsics(name + "-Depth" + depthText);
        // Images are written before the thresholds are tested, so the depth that fails still
        // leaves its pictures behind.
        if (o.saveXValImages) {
            writeIm(config.Save.debugSaveDir + "/" + name + "-ExtinsicAccuracy-Depth" + depthText + "m" + ".pgm",
                    depthImage);
            if (intrinsicDepth)
                for (uint32_t i = 0; i < n; ++i)
                    writeIm(config.Save.debugSaveDir + "/" + name + "-IntinsicAccuracy-Cam" + String().format("%u", i) +
                                ".pgm",
                            cameraImages[i]);
        }
        if (intrinsicDepth) {
            stats.printIntrinsics(name);
            if (report) {
                float mean = 0.0f;
                for (uint32_t i = 0; i < n; ++i) {
                    if (stats.numIntrinsicMeasurements[i] <= 0) continue;
                    // A not-a-number error stays: it must fail the test below.
                    const float m = stats.meanIntrinsicError(i);
                    // Keeps the worst camera's mean: 0.2 and 0.5 give 0.5. Once the value is NaN,
                    // m > mean is false for later cameras, so a number cannot replace it.
                    if (std::isnan(m) || m > mean) mean = m;
                }
                report->addStat("Z_" + name + "_meanIntrinsicErr_px", mean);
                // Written as a negated "<=" so that NaN, which compares false, ends up as a
                // failure. The stat is added first, so the report shows the figure in both cases.
                if (!(mean <= o.intrinsicErrorXvalThresholdPixels)) {
                    report->addFailureReason(
                        "Cross-validation of intrinsics failed (inappropriate camera model selected?): mean error=" +
                        numberText(mean) + " pixels > " + numberText(o.intrinsicErrorXvalThresholdPixels) + " pixels");
                    return false;
                }
            }
        }
        if (report) {
            // With a single camera nothing is triangulated and the mean is 0, which passes any
            // threshold that is not negative.
            const float mean = stats.mean3DError();
            report->addStat("Z_" + name + "_mean3DErr_m", mean);
            if (!(mean <= o.extrinsicErrorXvalThresholdMeters)) {
                report->addFailureReason("Cross-validation of extrinsics failed: mean error=" + numberText(mean) +
                                         "m > " + numberText(o.extrinsicErrorXvalThresholdMeters) + "m");
                return false;
            }
        }
    }
    return true;
}

// Takes one reference pixel to a 3D point at the given depth, projects that point with the tested
// calibration, and triangulates it again when there is a second camera. A false result means that
// the point gave no complete measurement; testAccuracy ignores it and moves on to the next grid
// point.
bool MeasureCalibrationAccuracy::testAccuracyAtPoint(const VIO::FullStereoCameraCalibration& reference,
                                                     const VIO::FullStereoCameraCalibration& tested, VIO::SFType depth,
                                                     const VIO::V2& p, Image24* cameraImages, Image24& depthImage,
                                                     ErrorStats& stats) {
    VIO::V2 ideal;
    if (!undistortPixel(reference[VIO::DEFAULT_CAM_IDX].getIntrinsics(), p, ideal)) {
        AR_LOG_INFO("Unproject failed--probably just the image corner but possibly calibration distortion parameters "
                    "are bad");
        // Red marks pixels that the reference cannot lift; dark red below marks those that the
        // tested calibration cannot project.
        drawPlus(cameraImages[0], p, RED);
        return false;
    }
    // The lifted position is taken at z = 1, so scaling by the depth puts the point on the same
    // ray: (0.1, -0.2) at 2 m becomes (0.2, -0.4, 2).
    const VIO::V3 P(ideal.getItem(0) * depth, ideal.getItem(1) * depth, depth);
    VIO::V2 testedPixels[2];
    // For the first camera the reference pixel is p itself. The second entry is just a filler,
    // overwritten by the reference projection before it is read.
    VIO::V2 referencePixels[2] = {p, p};
    if (!tested[VIO::DEFAULT_CAM_IDX].projectCameraToDevicePix(P, true, testedPixels[0])) {
        AR_LOG_WARNING("Can't reproject point with new calibration");
        drawPlus(cameraImages[0], p, DARK_RED);
        return false;
    }
    // Recorded before the second camera is tried, so a point outside the right view still counts
    // for the first camera. The two cameras can therefore have different counts.
    measureIntrinsicError(0, cameraImages, testedPixels, referencePixels, stats);
    if (reference.size() == 1) return true;

    if (!reference[VIO::DEFAULT_RIGHT_CAM_IDX].projectCameraToDevicePix(P, true, referencePixels[1])) {
        AR_LOG_INFO("Project failed--probably point is outside right FOV");
        return false;
    }
    if (!tested[VIO::DEFAULT_RIGHT_CAM_IDX].projectCameraToDevicePix(P, true, testedPixels[1])) {
        AR_LOG_WARNING("Can't reproject point to right im with new calibration");
        return false;
    }
    measureIntrinsicError(1, cameraImages, testedPixels, referencePixels, stats);
    VIO::V3 reconstructed;
    // Feeds the reference's pixel pair to the tested calibration. If both calibrations agree, the
    // rays meet at P again; the distance from P is the 3D error in metres.
    if (!reconstructFromPixelPoints(tested, p, referencePixels[1], reconstructed)) return false;
    const float e = AR::Math::length(VIO::V3(reconstructed - P));
    // fmax drops a NaN, but the sum below keeps it, so a NaN error shows up in the mean and fails
    // the threshold while the maximum stays a number.
    stats.max3DError = std::fmax(stats.max3DError, e);
    stats.sum3DErrors += e;
    stats.num3DMeasurements += 1;
    if (depthImage.pixels()) {
        // The error in whole centimetres; a large one in red at the largest size.
        const int r = int(100.0f * e);
        // An error of 0.034 m gives a green disc of radius 3; 0.25 m gives 25, above the limit,
        // and is drawn red with radius 10.
        const bool large = r > MAX_DISC_RADIUS;
        AR::CV::Draw::drawDisc(depthImage, pixelOf(p), large ? MAX_DISC_RADIUS : r, large ? RED : GREEN);
    }
    return true;
}

// Adds the pixel distance between the tested and the reference position to one camera's figures.
// Both arrays are indexed by camera, so the caller must have filled the entry for camIdx in each.
void MeasureCalibrationAccuracy::measureIntrinsicError(uint32_t camIdx, Image24* cameraImages, const VIO::V2* tested,
                                                       const VIO::V2* reference, ErrorStats& stats) {
    const VIO::V2& a = reference[camIdx];
    const VIO::V2& b = tested[camIdx];
    const VIO::V2 error = b - a;
    Image24& image = cameraImages[camIdx];
    if (image.pixels()) {
        drawPlus(image, a, BLUE);
        // The end comes from the data: clipped to the image.
        AR::CV::Draw::drawLine(image, pixelOf(a), pixelOf(VIO::V2(a + error * float(ERROR_LINE_SCALE))), GREEN, true);
    }
    const float e = AR::Math::length(error);
    stats.sumIntrinsicErrors[camIdx] += e;
    stats.numIntrinsicMeasurements[camIdx] += 1;
    stats.maxIntrinsicErrors[camIdx] = std::fmax(stats.maxIntrinsicErrors[camIdx], e);
}

// Triangulates a pixel pair by lifting both pixels to rays, bringing the right ray into the first
// camera's coordinates, and taking the midpoint between the two rays. The result is in the first
// camera's frame, in the units of the calibration's translations.
bool MeasureCalibrationAccuracy::reconstructFromPixelPoints(const VIO::FullStereoCameraCalibration& calibration,
                                                            const VIO::V2& left, const VIO::V2& right,
                                                            VIO::V3& point) const {
    const VIO::FullCamera& camera0 = calibration[VIO::DEFAULT_CAM_IDX];
    const VIO::FullCamera& camera1 = calibration[VIO::DEFAULT_RIGHT_CAM_IDX];
    VIO::V2 idealLeft, idealRight;
    const bool liftedLeft = undistortPixel(camera0.getIntrinsics(), left, idealLeft);
    // The right pixel is lifted only if the left one was, since one ray alone cannot give a point.
    const bool liftedRight = liftedLeft && undistortPixel(camera1.getIntrinsics(), right, idealRight);
    if (!liftedLeft || !liftedRight) {
        // Lifting may fail near the border without meaning much, so the error is logged just when
        // both pixels lie well inside their images. The pair is given up in either case.
        if (insideBy(camera0.getIntrinsics(), left, LIFT_WARNING_MARGIN_PIXELS) &&
            insideBy(camera1.getIntrinsics(), right, LIFT_WARNING_MARGIN_PIXELS))
            AR_LOG_ERROR("Distort in second calibration failed");
        return false;
    }
    // Second camera's coordinates into the first camera's.
    const AR::Math::SE3<float> T = camera0.getCamReferenceToLocal() * camera1.getCamReferenceToLocal().inverse();
    const VIO::V3 originLeft(0.0f, 0.0f, 0.0f);
    const VIO::V3 directionLeft(idealLeft.getItem(0), idealLeft.getItem(1), 1.0f);
    // The right camera's centre is the origin of its own frame, which T moves to its translation.
    // The ray direction is only rotated, because a direction has no position to shift.
    const VIO::V3 originRight = T.translation();
    const VIO::V3 directionRight =
        T.rotation() * VIO::V3(idealRight.getItem(0), idealRight.getItem(1), 1.0f);
    VIO::V3 midpoint;
    if (!AR::CV::MidPoint::twoPoints(originLeft, directionLeft, originRight, directionRight, midpoint,
                                     static_cast<AR::CV::MidPoint::TriangulationDetails<float>*>(nullptr)))
        return false;
    // Written before the depth check, so after a false result the output may hold a point behind
    // the camera. Callers must go by the return value; a NaN depth also gives false.
    point = midpoint;
    return point.getItem(2) > 0.0f;
}

// Tests on real detections from frames kept out of the calibration. One camera cannot triangulate,
// so fewer than two count as passed without a test.
bool MeasureCalibrationAccuracy::testAccuracyOnPatterns(const VIO::FullStereoCameraCalibration& calibration,
                                                        const CalibrationInputData& inputData, const String& name,
                                                        const SubsetOfTimes& usedTimes,
                                                        const PatternTransforms& patternTransforms,
                                                        CalibrationReport* report) {
    const uint32_t numCameras = imageConfigs.numCameras();
    if (numCameras < 2) return true;
    ErrorStats3D stats;
    for (const auto& frame : inputData.patterns) {
        // Skips the frames that the calibration used, which would flatter the result, and those
        // not seen by the full set of cameras.
        if (useThisDetection(usedTimes, frame.first) || frame.second.size() != numCameras) continue;
        PatternTransforms::const_iterator pose = patternTransforms.find(frame.first);
        if (pose == patternTransforms.end()) {
            AR::Common::logError("find(k) != end() && \"operator[] const can not insert non-existent keys\"", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        // The pose serves just as a filter for frames with a good target fit. It does not enter
        // the measurement, which compares distances between dots.
        if (!pose->second.get() || !pose->second->valid) continue;
        testAccuracyOnPattern(frame.second, calibration, stats);
    }
    if (stats.numReconstructions == 0) {
        // No figure at all: a test that measured nothing does not pass.
        AR_LOG_DEBUG("%s 3D accuracy: no held-out frame could be reconstructed (0 tests)", name.c_str());
        if (!report) return true;
        report->addFailureReason("3D reconstruction accuracy test failed: no held-out frame could be reconstructed");
        return false;
    }
    // The mean runs over all trials of all frames, so a frame with many failed trials weighs less
    // than one where each trial succeeded.
    const float mean = stats.meanRelError();
    AR_LOG_DEBUG("%s 3D accuracy %f percent (%d tests)", name.c_str(), double(100.0f * mean), stats.numReconstructions);
    if (!report) return true;
    report->addStat("Z_" + name + "_meanRelError", mean);
    const float threshold = config.Optimization.rel3DReconstructionErrorThreshold;
    // The mean and the threshold are fractions and are scaled to percent for the message alone:
    // 0.015 is printed as 1.5 percent. A NaN mean fails.
    if (!(mean <= threshold)) {
        report->addFailureReason("3D reconstruction accuracy test failed. Relative error=" + numberText(100.0f * mean) +
                                 " percent > " + numberText(100.0f * threshold) + " percent");
        return false;
    }
    return true;
}

// Collects the dots usable in each camera, then measures a fixed number of random pairs. Pairs are
// drawn independently, so a frame with few dots repeats some of them.
void MeasureCalibrationAccuracy::testAccuracyOnPattern(const Detected2DCalibPatterns& patterns,
                                                       const VIO::FullStereoCameraCalibration& calibration,
                                                       ErrorStats3D& stats) {
    // Holds pointers into the pattern's own dot table, so nothing may change that table while the
    // trials run.
    AR::Common::Vector<const Dot3D*> candidates;
    const int nx = pattern.config.dotsX;
    const int ny = pattern.config.dotsY;
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            if (detectionInBothImages(AR::Math::Vec2I(i, j), patterns))
                candidates.push_back(&pattern.dots[uint32_t(i)][uint32_t(j)]);
    // No pair to draw: the frame gives no trial.
    if (candidates.size() < 2) {
        AR::Common::logError("maxIdx>=2", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    for (int trial = 0; trial < RECONSTRUCTION_TRIALS; ++trial) {
        unsigned indices[2];
        get2DistinctRandomIndices(candidates.size(), indices);
        const Dot3D* const pair[2] = {candidates[indices[0]], candidates[indices[1]]};
        const float d = reconstructDistanceBetweenPoints(calibration, patterns, pair);
        // A negative distance marks a failed trial, which is left out of the count. A NaN is not
        // below zero, so it enters the sum and makes the final mean fail.
        if (d < 0) continue;
        const float D = AR::Math::length(VIO::V3(pair[0]->position_p - pair[1]->position_p));
        // Relative error, so near and distant pairs weigh alike: a true 0.10 m measured as 0.102 m
        // gives 0.02. The two dots are distinct, which keeps D above zero for a pattern whose dots
        // do not coincide.
        const float r = std::fabs(d - D) / D;
        AR_LOG_VERBOSE("True distance between points %f, distance from calibration %f, percent error %f",
                       double(D), double(d), double(100.0f * r));
        stats.numReconstructions += 1;
        stats.sumRelErrors += r;
    }
}

// Returns the distance between two triangulated dots, or -1 if a camera, a detection or a
// reconstruction is missing. A real distance cannot be negative, so the marker is unambiguous.
float MeasureCalibrationAccuracy::reconstructDistanceBetweenPoints(const VIO::FullStereoCameraCalibration& calibration,
                                                                   const Detected2DCalibPatterns& patterns,
                                                                   const Dot3D* const* dots) const {
    Detected2DCalibPatterns::const_iterator left = patterns.find(unsigned(VIO::DEFAULT_CAM_IDX));
    Detected2DCalibPatterns::const_iterator right = patterns.find(unsigned(VIO::DEFAULT_RIGHT_CAM_IDX));
    if (left == patterns.end() || right == patterns.end()) {
        AR::Common::logError("find(k) != end() && \"operator[] const can not insert non-existent keys\"", __FILE__,
                             __PRETTY_FUNCTION__, __LINE__);
        return -1.0f;
    }
    VIO::V3 points[2];
    for (int k = 0; k < 2; ++k) {
        const DetectedDot* l = left->second[*dots[k]].myDetection2D.get();
        const DetectedDot* r = right->second[*dots[k]].myDetection2D.get();
        if (!l || !r || !reconstructFromPixelPoints(calibration, l->position, r->position, points[k])) return -1.0f;
    }
    // Both points are in the first camera's frame, and a distance does not change with the frame,
    // so the target's pose is not needed.
    return AR::Math::length(VIO::V3(points[0] - points[1]));
}

// Draws two different indices below count with exactly two engine calls and no retry loop. Fewer
// than two candidates cannot give a pair; both outputs are then 0.
void MeasureCalibrationAccuracy::get2DistinctRandomIndices(unsigned count, unsigned* indices) {
    if (!(count >= 2)) {
        AR::Common::logError("maxIdx>=2", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        indices[0] = indices[1] = 0;
        return;
    }
    indices[0] = engine() % count;
    const unsigned r = engine() % (count - 1);
    // The second draw covers 0 to count - 2, and a clash is moved to the last index, which that
    // draw cannot reach. With count 5 and first index 2, a second draw of 2 becomes 4, and a draw
    // of 3 stays 3.
    indices[1] = r == indices[0] ? count - 1 : r;
}

// Tells whether one camera has a detection for this dot that lies far enough from the image
// border. The index is checked against the detection's own grid before it is used for the lookup.
bool MeasureCalibrationAccuracy::useDetection(const AR::Math::Vec2I& index, uint32_t camIdx,
                                              const Detected2DCalibPattern& detection) const {
    if (camIdx >= imageConfigs.numCameras() || index.getItem(0) < 0 || index.getItem(1) < 0 ||
        index.getItem(0) >= detection.dotsX() || index.getItem(1) >= detection.dotsY())
        return false;
    const DetectedDot* dot = detection[index].myDetection2D.get();
    if (!dot) return false;
    const int m = config.Optimization.marginForComputingReconstructionErrorPixels;
    const ImageConfig& ic = imageConfigs[camIdx];
    const float x = dot->position.getItem(0);
    const float y = dot->position.getItem(1);
    // Half-open on the far side: with width 640 and a margin of 10, x may run from 10 to just
    // under 630.
    return float(m) <= x && float(m) <= y && x < float(ic.width - m) && y < float(ic.height - m);
}

// Requires the dot in each pattern of the map. testAccuracyOnPatterns lets through only frames
// with one pattern per camera and at least two cameras, so the size check holds on that path.
bool MeasureCalibrationAccuracy::detectionInBothImages(const AR::Math::Vec2I& index,
                                                       const Detected2DCalibPatterns& patterns) const {
    if (!(patterns.size() >= 2)) {
        AR::Common::logError("pattern.size()>=2", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    for (const auto& entry : patterns)
        if (!useDetection(index, entry.first, entry.second)) return false;
    return true;
}

}  // namespace VIOCalib
