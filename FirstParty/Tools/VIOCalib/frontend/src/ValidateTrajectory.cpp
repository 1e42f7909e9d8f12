/*
 * Decides whether a capture holds enough movement and image coverage to calibrate from. Valid
 * poses of the first pattern set are gathered, their spread in tilt, roll and depth is measured,
 * and for IMU work the still and moving frames are counted as well. Coverage is a separate check
 * that sorts the detections of each camera into a grid of tiles. A check that rejects the data
 * normally adds a readable reason to the report and returns false, and the first rejection ends
 * the sequence.
 */
#include "VIOCalib/frontend/ValidateTrajectory.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/String.h"
#include "VIO/common/VIOUtil.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VIOCalib {

using AR::Common::Logger;
using AR::Common::String;

namespace {

const float RADIANS_TO_DEGREES = 57.29578f;
const float MIN_VALID_DEPTH = 0.03f;
const int LONG_STATIONARY_FRAMES = 120;
const int COVERAGE_TILES = 16;

// Running minimum and maximum. The infinities make the first value replace both ends. With nothing
// added, max - min is minus infinity, so a span test against a finite threshold fails.
struct Range {
    float min = std::numeric_limits<float>::infinity();
    float max = -std::numeric_limits<float>::infinity();
    void add(float v) {
        min = std::min(min, v);
        max = std::max(max, v);
    }
};

}  // namespace

// Runs the motion test for every calibration and the capture test only for IMU work. Returning
// true can also mean that validation is switched off.
bool ValidateTransforms::validateTrajectory(const AllPatternTransforms& patternTransforms, const CalibConfig& config,
                                            bool imuChecks, CalibrationReport& report) {
    if (!config.Validation.validateSufficientMotion) return true;
    AR::Common::Vector<PoseType> poses;
    if (patternTransforms.size() > 0) {
        for (const auto& entry : patternTransforms[0]) {
            // Entries with a null pointer or a pose not marked valid are left out, so the later
            // counts are of usable poses and not of captured frames.
            if (entry.second.get() && entry.second->valid) poses.push_back(entry.second->pose_p2c);
        }
    } else {
        AR::Common::logError("patternTransforms.size() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    // An empty transform list arrives here too, after its log line, and is turned down with a
    // count of 0. Four poses are the fewest that pass.
    if (poses.size() <= 3) {
        report.addFailureReason(VIO::toARString(unsigned(poses.size())) +
                                " pattern transforms. Too few for accurate calibration");
        return false;
    }
    if (!validateSufficientMotion(poses, imuChecks, config.Validation, report)) return false;
    return !imuChecks || validateCompleteCapture(poses, config.Validation, report);
}

// Measures the range of each kind of movement over all poses and compares it with the configured
// minimum. A span exactly equal to the minimum passes.
bool validateSufficientMotion(const AR::Common::Vector<PoseType>& poses, bool imuChecks,
                              const CalibConfig::Config_Validation& config, CalibrationReport& report) {
    Range depth, angleA, angleB, roll;
    bool haveReference = false;
    float refX = 0.0f, refY = 0.0f;
    for (const PoseType& pose : poses) {
        const AR::Math::Matrix<float, 3, 3>& R = pose.rotation();
        const AR::Math::Vec3F& t = pose.translation();
        // This is the third component of the inverse rotation applied to the translation. The sign
        // is dropped so that the depth does not depend on which way the axis points.
        const float d = std::fabs(R.getItem(0, 2) * t.getItem(0) + R.getItem(1, 2) * t.getItem(1) +
                                  R.getItem(2, 2) * t.getItem(2));
        AR_LOG_VERBOSE("Depth %fm", double(d));
        // Written as a negated comparison so that NaN is reported as well. It only logs; the value
        // still goes into the range.
        if (!(d > MIN_VALID_DEPTH)) AR::Common::logError("depth > 0.03", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        depth.add(d);
        // Both tilt angles come from the rotation's third column: its first and second components,
        // each taken against the third.
        angleA.add(std::atan2(R.getItem(0, 2), R.getItem(2, 2)));
        angleB.add(std::atan2(R.getItem(1, 2), R.getItem(2, 2)));
        const float x = R.getItem(0, 0);
        const float y = R.getItem(1, 0);
        // The first pose whose first column has a part in the xy plane sets the zero direction for
        // roll. A column of (0, 0) has no direction and could not be normalised.
        if (!haveReference && !(x == 0.0f && y == 0.0f)) {
            const float n = std::sqrt(x * x + y * y);
            refX = x / n;
            refY = y / n;
            haveReference = true;
        }
        // A pose without a usable direction counts as roll 0.
        float r = 0.0f;
        if (haveReference && !(x == 0.0f && y == 0.0f)) {
            const float n = std::sqrt(x * x + y * y);
            const float cx = x / n;
            const float cy = y / n;
            // Rounding may take the product just past 1.
            r = std::acos(std::max(-1.0f, std::min(1.0f, refX * cx + refY * cy)));
            // acos gives only the size of the angle; the 2D cross product supplies the sign. With
            // reference (1, 0) and current direction (0, -1) the cross product is -1, so the roll
            // is minus 90 degrees.
            if (refX * cy - refY * cx < 0.0f) r = -r;
        }
        roll.add(r);
    }
    // The level test avoids building these strings when they would not be printed.
    if (Logger::getInstance().getLevel() >= Logger::LEVEL_DEBUG) {
        const String closest = String("Closest approach to target ") + VIO::toARString(double(depth.min)) +
                               "m, furthest " + VIO::toARString(double(depth.max)) + "m";
        AR_LOG_DEBUG("%s", closest.c_str());
        const String minText = String("minEulerAngles=") +
                               VIO::vecToString(AR::Math::Vec3F(angleA.min, angleB.min, roll.min) * RADIANS_TO_DEGREES) +
                               " degrees";
        AR_LOG_DEBUG("%s", minText.c_str());
        const String maxText = String("maxEulerAngles=") +
                               VIO::vecToString(AR::Math::Vec3F(angleA.max, angleB.max, roll.max) * RADIANS_TO_DEGREES) +
                               " degrees";
        AR_LOG_DEBUG("%s", maxText.c_str());
    }
    // Each tilt angle must reach the minimum by itself: with a minimum of 40, spans of 60 and 30
    // degrees are rejected.
    if (config.minPitchYawDegrees > (angleA.max - angleA.min) * RADIANS_TO_DEGREES ||
        config.minPitchYawDegrees > (angleB.max - angleB.min) * RADIANS_TO_DEGREES) {
        report.addFailureReason(String("Insufficient motion for camera calibration: camera does not pitch and yaw for at "
                                       "least ") +
                                VIO::toARString(double(config.minPitchYawDegrees)) + " degrees in each direction");
        return false;
    }
    // Roll matters only when the IMU is being calibrated, so a camera-only run skips this test.
    if (imuChecks && config.minRollDegrees > (roll.max - roll.min) * RADIANS_TO_DEGREES) {
        report.addFailureReason(String("Insufficient motion for IMU calibration: camera does not roll at least ") +
                                VIO::toARString(double(config.minRollDegrees)) + " degrees");
        return false;
    }
    // Depth variation is judged as a ratio, which makes it independent of the target's size: 0.3 m
    // to 0.6 m gives 2.
    if (config.minDepthRatio > depth.max / depth.min) {
        report.addFailureReason("Insufficient motion for camera calibration: Insufficient depth variation.");
        return false;
    }
    return true;
}

// Checks that the recording spans the whole movement and that enough frames lie between the still
// periods.
bool validateCompleteCapture(const AR::Common::Vector<PoseType>& poses, const CalibConfig::Config_Validation& config,
                             CalibrationReport& report) {
    const uint32_t n = poses.size();
    if (n == 0) return false;
    if (config.validateRobotArmTrajectory) {
        // The size test comes first so that the indexing here, and that of the last three poses
        // below, stays in bounds.
        if (n < 3 || !similar(poses[0], poses[1]) || !similar(poses[0], poses[2])) {
            report.addFailureReason(
                "Robot IMU calibration motion error: camera is not stationary for the first 3 frames. Does the capture "
                "period cover the entire sequence? If this sequence is captured by hand then disable "
                "validateRobotArmTrajectory.");
            return false;
        }
        if (!similar(poses[n - 1], poses[n - 2]) || !similar(poses[n - 1], poses[n - 3])) {
            report.addFailureReason(
                "Robot IMU calibration motion error: camera is not stationary for the final 3 frames. Does the capture "
                "period cover the entire sequence? If this sequence is captured by hand then disable "
                "validateRobotArmTrajectory.");
            return false;
        }
    }
    int start = 0;
    while (uint32_t(start) < n && similar(poses[0], poses[uint32_t(start)])) ++start;
    int end = 0;
    // Counting resumes where the first still period stopped, so no frame is counted twice. If all
    // n frames resemble the first, start is n, end is 0 and moving is 0.
    for (uint32_t i = uint32_t(start); i < n; ++i) {
        if (similar(poses[n - 1], poses[i])) ++end;
    }
    const int stationary = start + end;
    const int moving = int(n) - stationary;
    AR_LOG_DEBUG("Stationary for %d frames at start and %d at end, from %zu total. %d frames moving.", start, end,
                 size_t(n), moving);
    // A long still period only costs run time, so it is logged and does not fail the capture.
    if (stationary > LONG_STATIONARY_FRAMES)
        AR_LOG_ERROR(
            "The stationary period at the start or end is %d frames long, which will increase calibration runtime. For "
            "factory deployment consider reducing the length of this stationary period.",
            stationary);
    if (config.minFramesOfMotion > moving) {
        report.addFailureReason(String("Insufficient motion for IMU calibration. Only ") + VIO::toARString(moving) +
                                " frames of movement");
        return false;
    }
    return true;
}

// Counts detections per tile for one camera, using only the frames that the subset selects. Frames
// in which this camera saw no pattern are passed over.
bool validateCoverageOneCam(const ImageConfigs& imageConfigs, const CalibConfig::Config_Validation& config,
                            const CalibrationInputData& inputData, uint32_t camIdx, const SubsetOfTimes& subset,
                            CalibrationReport& report) {
    if (camIdx >= imageConfigs.numCameras()) return false;
    const int w = imageConfigs[camIdx].width;
    const int h = imageConfigs[camIdx].height;
    int counts[COVERAGE_TILES][COVERAGE_TILES] = {};
    for (const auto& frame : inputData.patterns) {
        Detected2DCalibPatterns::const_iterator pattern = frame.second.find(camIdx);
        if (pattern == frame.second.end() || !useThisDetection(subset, frame.first)) continue;
        for (MatchIterator it = pattern->second.begin(); !it.isEnd(); ++it) {
            const int x = int(it->myDetection2D->position.getItem(0));
            const int y = int(it->myDetection2D->position.getItem(1));
            // Scales a pixel to a tile index by integer division: in an image 640 wide, x = 320
            // gives tile 8 and x = 639 gives tile 15.
            const int i = x * COVERAGE_TILES / w;
            const int j = y * COVERAGE_TILES / h;
            // Detections lie inside the image; anything else has no tile.
            if (i < 0 || j < 0 || i >= COVERAGE_TILES || j >= COVERAGE_TILES) continue;
            ++counts[i][j];
        }
    }
    AR_LOG_DEBUG("Coverage in cam %zu:", size_t(camIdx));
    int empty = 0;
    // The outer index is the horizontal tile, so each logged line runs down one column of the
    // image and the printed map is transposed.
    for (int i = 0; i < COVERAGE_TILES; ++i) {
        char line[COVERAGE_TILES + 1];
        for (int j = 0; j < COVERAGE_TILES; ++j) {
            const bool covered = counts[i][j] >= config.minPointsForBin;
            if (!covered) ++empty;
            line[j] = covered ? '1' : '0';
        }
        line[COVERAGE_TILES] = 0;
        AR_LOG_DEBUG("%s", line);
    }
    // The limit itself is still accepted: with maxEmptyBins 4, four sparse tiles out of 256 pass
    // and five fail. A tile with some detections but fewer than minPointsForBin counts as empty.
    if (empty > config.maxEmptyBins) {
        report.addFailureReason(
            String("Insufficient coverage: ") + VIO::toARString(empty) + " of " +
            VIO::toARString(COVERAGE_TILES * COVERAGE_TILES) +
            " image tiles have no dot detections. Verify that the camera points straight at the target when it should, "
            "and that it moves close enough to the target to fill the FOV. This check may be disabled for very high "
            "distortion lenses.");
        return false;
    }
    return true;
}

bool validateCoverage(const ImageConfigs& imageConfigs, const CalibConfig& config, const CalibrationInputData& inputData,
                      const SubsetOfTimes& subset, CalibrationReport& report) {
    // Stops at the first camera that fails, so the report names one coverage problem at a time.
    for (uint32_t c = 0; c < imageConfigs.numCameras(); ++c) {
        if (!validateCoverageOneCam(imageConfigs, config.Validation, inputData, c, subset, report)) return false;
    }
    return true;
}

}  // namespace VIOCalib
