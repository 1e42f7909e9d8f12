#include "VIOCalib/CalibParameters.h"

#include "AR/Common/ConfigKeyReader.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/Path.h"
#include "AR/Common/Time.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/VIOUtil.h"
#include "VIOCalib/Util.h"

#include "arFile.h"

#include <cstring>

namespace VIOCalib {

using AR::Common::ConfigNode;
using AR::Common::Logger;
using AR::Common::ParseResult;
using AR::Common::String;

namespace {

void reportUnless(bool ok, const char* expression) {
    if (!ok) AR::Common::logError(expression, __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

}  // namespace

bool CalibConfig::Config_Save::hasDefaultOmbc() const {
    return AR::Math::sqrLength(defaultOmbc) > 0 || AR::Math::sqrLength(defaultTbc) > 0;
}

CalibConfig::CalibConfig() {}

CalibConfig::CalibConfig(const ConfigNode& root) { init(root); }

bool CalibConfig::init(const ConfigNode& root) {
    AR_ASSERT(!isInit);
    AR_LOG_DEBUG("configNode %s has %zu children", root.getName().c_str(), size_t(root.getChildren().size()));
    const ConfigNode* node = root.getChild("VIOCalib");
    if (!node) {
        AR::Common::logError("node", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    AR_LOG_DEBUG("calibrationNode %s has %zu children", node->getName().c_str(), size_t(node->getChildren().size()));
    // One key read below the "VIOCalib" node: false when the key is present but
    // does not parse; the member changes only when the value was read.
    const AR::Common::ConfigKeyReader read(*node);

    if (!(read("skipFrames", skipFrames) && read("maxFrames", maxFrames) &&
          read("mocapModeCalibrationFile", mocapModeCalibrationFile) &&
          read("minMotionDurationSeconds", minMotionDurationSeconds)))
        return false;

    Config_Validation& v = Validation;
    if (!(read("Validation.validateSufficientMotion", v.validateSufficientMotion) &&
          read("Validation.validateRobotArmTrajectory", v.validateRobotArmTrajectory) &&
          read("Validation.validateCoverage", v.validateCoverage) &&
          read("Validation.testForSwappedCameras", v.testForSwappedCameras) &&
          read("Validation.maxEmptyBins", v.maxEmptyBins) && read("Validation.minPointsForBin", v.minPointsForBin) &&
          read("Validation.minRollDegrees", v.minRollDegrees) &&
          read("Validation.minPitchYawDegrees", v.minPitchYawDegrees) &&
          read("Validation.minDepthRatio", v.minDepthRatio) &&
          read("Validation.minFramesOfMotion", v.minFramesOfMotion) &&
          read("Validation.requireReasonableFOV", v.requireReasonableFOV) &&
          read("Validation.requireCentralPrincipalPoint", v.requireCentralPrincipalPoint) &&
          read("Validation.averageAccelThreshold", v.averageAccelThreshold) &&
          read("Validation.maxAccelThreshold", v.maxAccelThreshold) &&
          read("Validation.maxGyroThreshold", v.maxGyroThreshold) &&
          read("Validation.comparisonCalibrationPath", v.comparisonCalibrationPath) &&
          read("RedundantPatternDetection.distanceBetweenDetections",
               RedundantPatternDetection.distanceBetweenDetections) &&
          read("IMU.gravity", IMU.gravity)))
        return false;
    reportUnless(IMU.gravity > 9.7f && IMU.gravity < 9.9f, "IMU.gravity > 9.7f && IMU.gravity < 9.9f");

    Config_IMU& imu = IMU;
    if (!(read("IMU.flipXY", imu.flipXY) && read("IMU.optimizeAScale", imu.optimizeAScale) &&
          read("IMU.optimizeWScale", imu.optimizeWScale) && read("IMU.optimizeDelta", imu.optimizeDelta) &&
          read("IMU.robustWeight", imu.robustWeight) && read("IMU.assumeZeroVelAtEnd", imu.assumeZeroVelAtEnd) &&
          read("IMU.addBiasConstraint", imu.addBiasConstraint) &&
          read("IMU.optimizeOmbcFirst", imu.optimizeOmbcFirst) && read("IMU.fixTbc", imu.fixTbc) &&
          read("IMU.weightABias", imu.weightABias) && read("IMU.weightWBias", imu.weightWBias) &&
          read("IMU.weightAScale", imu.weightAScale) && read("IMU.weightWScale", imu.weightWScale) &&
          read("IMU.weightTcb", imu.weightTcb) && read("IMU.weightDelta", imu.weightDelta) &&
          read("IMU.weightR", imu.weightR) && read("IMU.weightV", imu.weightV) && read("IMU.weightT", imu.weightT) &&
          read("IMU.smoothGyroSigma", imu.smoothGyroSigma) && read("IMU.smoothAccelSigma", imu.smoothAccelSigma) &&
          read("IMU.bruteForceTimeAlignmentSeconds", imu.bruteForceTimeAlignmentSeconds)))
        return false;

    if (!(read("Camera.baseline", Camera.baseline) &&
          read("Camera.baselineErrorThreshold", Camera.baselineErrorThreshold) &&
          read("Camera.maxAngleBetweenCamsDegrees", Camera.maxAngleBetweenCamsDegrees) &&
          read("Camera.model", Camera.model) && read("Camera.swap", Camera.swap) &&
          read("Camera.modelSelectionMode", Camera.modelSelectionMode)))
        return false;

    // The radii are read before the spacing; one of 0 or less follows the spacing.
    Config_DotPattern& dp = DotPattern;
    if (!(read("DotPattern.dotRadius", dp.dotRadius) && read("DotPattern.largeDotRadius", dp.largeDotRadius) &&
          read("DotPattern.dotSpacing", dp.dotSpacing)))
        return false;
    if (dp.dotRadius <= 0) dp.dotRadius = dp.dotSpacing * 0.21428572f;
    if (dp.largeDotRadius <= 0) dp.largeDotRadius = dp.dotSpacing * 0.42857143f;
    if (!(read("DotPattern.dotsX", dp.dotsX) && read("DotPattern.dotsY", dp.dotsY) &&
          read("DotPattern.apexDotIndexX", dp.apexDotIndexX) && read("DotPattern.apexDotIndexY", dp.apexDotIndexY) &&
          read("DotPattern.gravityDirection_p", dp.gravityDirection_p)))
        return false;
    AR_LOG_DEBUG("Dot spacing %fm, small dot radius %fm, large dot radius %fm, %d x %d dots", double(dp.dotSpacing),
                 double(dp.dotRadius), double(dp.largeDotRadius), dp.dotsX, dp.dotsY);
    reportUnless(dp.apexDotIndexX <= dp.dotsX, "DotPattern.apexDotIndexX <= DotPattern.dotsX");
    reportUnless(dp.apexDotIndexY <= dp.dotsY, "DotPattern.apexDotIndexY <= DotPattern.dotsY");
    reportUnless(dp.dotsX > 1 && dp.dotsX < 1000000, "DotPattern.dotsX > 1 && DotPattern.dotsX < 1000000");
    reportUnless(dp.dotsY > 1 && dp.dotsY < 1000000, "DotPattern.dotsY > 1 && DotPattern.dotsY < 1000000");
    reportUnless(dp.dotSpacing > 0.005f && dp.dotSpacing < 0.15f,
                 "DotPattern.dotSpacing > 0.005f && DotPattern.dotSpacing < 0.15f");
    reportUnless(dp.dotSpacing > 2 * dp.largeDotRadius, "DotPattern.dotSpacing > 2*DotPattern.largeDotRadius");
    reportUnless(dp.largeDotRadius > dp.dotRadius, "DotPattern.largeDotRadius > DotPattern.dotRadius");
    // A grid wider than an image can show would only cost memory (its cells are
    // made whole for every detection): the widest image decoded is 8192 pixels
    // (the 64-megapixel bound) and a dot needs 4 pixels of pitch at the least (2
    // across, a semi-axis of 1 pixel, and a gap of as much).
    const int maxDotsPerSide = 8192 / 4;
    const char* const sideKeys[2] = {"DotPattern.dotsX", "DotPattern.dotsY"};
    const int sides[2] = {dp.dotsX, dp.dotsY};
    for (int i = 0; i < 2; ++i) {
        if (sides[i] > maxDotsPerSide) {
            AR_LOG_ERROR("%s %d is more dots than an image can show: at most %d a side", sideKeys[i], sides[i],
                         maxDotsPerSide);
            return false;
        }
    }
    // The detector binds the three marker dots to their cells: they must exist.
    // Compared in 64 bits: a configured count near the smallest int has no int below it.
    if (!(dp.apexDotIndexX >= 1 && int64_t(dp.apexDotIndexX) <= int64_t(dp.dotsX) - 2 && dp.apexDotIndexY >= 2 &&
          int64_t(dp.apexDotIndexY) <= int64_t(dp.dotsY) - 1)) {
        AR_LOG_ERROR("DotPattern.apexDotIndexX %d and DotPattern.apexDotIndexY %d leave no room for the marker dots "
                     "of a %d x %d pattern: need 1 <= apexDotIndexX <= dotsX - 2 and 2 <= apexDotIndexY <= dotsY - 1",
                     dp.apexDotIndexX, dp.apexDotIndexY, dp.dotsX, dp.dotsY);
        return false;
    }

    Config_DotPatternDetector& d = DotPatternDetector;
    Config_DotPatternDetector::Config_Logging& log = d.Logging;
    if (!(read("DotPatternDetector.minBigDotScore", d.minBigDotScore) &&
          read("DotPatternDetector.pruneLeaves", d.pruneLeaves) &&
          read("DotPatternDetector.minPointsForEllipseFit", d.minPointsForEllipseFit) &&
          read("DotPatternDetector.maxContourPixelsPerUnitRadius", d.maxContourPixelsPerUnitRadius) &&
          read("DotPatternDetector.Logging.saveApexDotDetectionImages", log.saveApexDotDetectionImages) &&
          read("DotPatternDetector.Logging.saveMarkerDetectionImages", log.saveMarkerDetectionImages) &&
          read("DotPatternDetector.Logging.savePatternDetectionImages", log.savePatternDetectionImages) &&
          read("DotPatternDetector.Logging.saveThresholdImages", log.saveThresholdImages) &&
          read("DotPatternDetector.Logging.saveFinalSuccessfulDetections", log.saveFinalSuccessfulDetections) &&
          read("DotPatternDetector.Logging.saveFailedDetections", log.saveFailedDetections) &&
          read("DotPatternDetector.Logging.saveDotFinderImages", log.saveDotFinderImages) &&
          read("DotPatternDetector.Logging.saveLeafRemovalImages", log.saveLeafRemovalImages) &&
          read("DotPatternDetector.Logging.saveNeighborsImages", log.saveNeighborsImages)))
        return false;

    Config_Optimization& o = Optimization;
    if (!(read("Optimization.initialBaselineConstraint", o.initialBaselineConstraint) &&
          read("Optimization.optimizeFullCalibration", o.optimizeFullCalibration) &&
          read("Optimization.calibrateIMU", o.calibrateIMU) &&
          read("Optimization.optimizeIMUAndTransforms", o.optimizeIMUAndTransforms) &&
          read("Optimization.incrementalRDOptimization", o.incrementalRDOptimization) &&
          read("Optimization.sigmaThresholdForConvergence", o.sigmaThresholdForConvergence) &&
          read("Optimization.doXVal", o.doXVal) &&
          read("Optimization.intrinsicErrorXvalThresholdPixels", o.intrinsicErrorXvalThresholdPixels) &&
          read("Optimization.extrinsicErrorXvalThresholdMeters", o.extrinsicErrorXvalThresholdMeters) &&
          read("Optimization.rel3DReconstructionErrorThreshold", o.rel3DReconstructionErrorThreshold) &&
          read("Optimization.marginForComputingReconstructionErrorPixels",
               o.marginForComputingReconstructionErrorPixels) &&
          read("Optimization.saveREImages", o.saveREImages) &&
          read("Optimization.saveCoverageImage", o.saveCoverageImage) &&
          read("Optimization.saveXValImages", o.saveXValImages) &&
          read("Optimization.saveModelErrorImages", o.saveModelErrorImages) &&
          read("Optimization.saveDotRemovalImages", o.saveDotRemovalImages) &&
          read("Optimization.outlierDotDetectionThreshold", o.outlierDotDetectionThreshold)))
        return false;

    Config_Save& s = Save;
    if (!(read("Save.deviceId", s.deviceId) && read("Save.cameraModel", s.cameraModel) &&
          read("Save.saveReportInXML", s.saveReportInXML) && read("Save.calibrationSaveDir", s.calibrationSaveDir)))
        return false;
    s.debugSaveDir = s.calibrationSaveDir + "/debugCalibration";
    if (!(read("Save.debugSaveDir", s.debugSaveDir) && read("Save.calibrationCSVDir", s.calibrationCSVDir)))
        return false;
    if (!(s.calibrationCSVDir == String(".")) && s.calibrationCSVDir == s.calibrationSaveDir) {
        AR_LOG_ERROR("Set Save.calibrationCSVDir (for persistant logs) to a different location to "
                     "Save.calibrationSaveDir (for logs for this device only).");
        return false;
    }
    s.calibrationResultsCSV = s.calibrationCSVDir + "/CalibrationResults.csv";
    if (!(read("Save.calibrationResultsCSV", s.calibrationResultsCSV) && read("Save.defaultOmbc", s.defaultOmbc) &&
          read("Save.legacyFilenames", s.legacyFilenames)))
        return false;
    log.detectionResultsCSV = s.calibrationCSVDir + "/DetectionResults.csv";
    if (!read("DotPatternDetector.Logging.detectionResultsCSV", log.detectionResultsCSV)) return false;
    const ParseResult defaultTbc = read.read("Save.defaultTbc", s.defaultTbc);
    if (defaultTbc == ParseResult::ParseError) return false;
    if (defaultTbc != ParseResult::Parsed && IMU.fixTbc) {
        AR_LOG_ERROR("If IMU.fixTbc then Save.defaultTbc must be provided");
        AR::Common::logError("0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }

    if (!(read("RollingShutter.isRollingShutter", RollingShutter.isRollingShutter) &&
          read("RollingShutter.linetime", RollingShutter.linetime)))
        return false;
    isInit = true;
    return true;
}

void ImageConfig::init(const AR::CV::Image8& image) {
    AR_ASSERT(!isInit());
    width = image.size().getItem(0);
    height = image.size().getItem(1);
    interleaved = image.bufferSize().getItem(0) >= 2 * width;
    AR_ASSERT(isInit());
}

void ImageConfigs::tryInit(const VIO::ImgPtrVector& images) {
    const uint32_t before = size();
    resize(images.size());
    for (uint32_t i = before; i < size(); ++i) (*this)[i] = ImageConfig();
    for (uint32_t i = 0; i < size(); ++i) {
        if (!(*this)[i].isInit() && images[i]) (*this)[i].init(*images[i]);
    }
}

CalibrationReport::CalibrationReport(const String& name) : name(name), detectionTime(0) { timing.beginSection(true); }

void CalibrationReport::doneDetecting() {
    timing.endSection();
    detectionTime = timing.getDuration(false);
    timing.beginSection(true);
}

String CalibrationReport::getReport() {
    mutex.lock();
    const String text = reportText();
    mutex.unlock();
    return text;
}

String CalibrationReport::getFailureReasons() {
    mutex.lock();
    const String copy = failureReasons;
    mutex.unlock();
    return copy;
}

uint32_t CalibrationReport::getFailureReasonsLength() {
    mutex.lock();
    const uint32_t length = failureReasons.length();
    mutex.unlock();
    return length;
}

void CalibrationReport::truncateFailureReasons(uint32_t length) {
    mutex.lock();
    if (length < failureReasons.length()) failureReasons.resize(length);
    mutex.unlock();
}

String CalibrationReport::reportText() {
    const float c = timing.getDuration(true);
    const float d = detectionTime;
    const float total = d + c;
    return AR::Common::Time::getGMTTimeString() + "\n\n***Pattern detection***\n" + patternDetectionText +
           "\n\n***Pattern selection***\n" + patternSelectionText + "\n\n***Intrinsic calibration***\n" +
           intrinsicText + "\n\n***Extrinsic/IMU calibration***\n" + extrinsicText +
           "\n\n***Pattern detection time " + VIO::toARString(double(d)) + "s, calibration time " +
           VIO::toARString(double(c)) + "s, total " + VIO::toARString(double(total)) + "s";
}

String CalibrationReport::headerLine() const {
    String header;
    for (const Stat& s : stats) {
        header.append(",");
        header.append(s.first);
    }
    return header;
}

namespace {

// The last header line of an existing spreadsheet (a line that is empty or starts
// with a comma: rows start with their label); false when it has none or cannot be read.
bool lastHeaderLine(const String& path, String& header) {
    const ARFilePath filePath = {path.c_str(), nullptr};
    FILE* file = arFileOpen(&filePath, AR_FILE_READ);
    if (!file) return false;
    bool found = false;
    bool atLineStart = true;
    bool collecting = false;
    String line;
    char buffer[4096];
    for (;;) {
        const int n = arFileRead(file, buffer, 1, sizeof(buffer));
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (atLineStart) {
                atLineStart = false;
                collecting = c == ',' || c == '\n';
                line = "";
            }
            if (c == '\n') {
                if (collecting) {
                    header = line;
                    found = true;
                }
                atLineStart = true;
            } else if (collecting) {
                line.append(&buffer[i], 1);
            }
        }
    }
    arFileClose(file);
    return found;
}

}  // namespace

void CalibrationReport::logToCSV(const String& path, const String& rowLabel) const {
    const bool existed = AR::Common::FileSystem::doesFileExist(AR::Common::Path(path));
    const String header = headerLine();
    String previousHeader;
    // A file begun by a run with other statistics gets a header for the new columns.
    const bool needHeader = !existed || !lastHeaderLine(path, previousHeader) || !(previousHeader == header);
    FILE* file = fileOpen(path, FILE_MODE_APPEND);
    if (!file) return;
    if (needHeader) arFilePrint(file, "%s\n", header.c_str());
    arFilePrint(file, "%s %s %s,", rowLabel.c_str(), name.c_str(), label.c_str());
    for (const Stat& s : stats) arFilePrint(file, "%f,", double(s.second));
    arFilePrint(file, "\n");
    arFileClose(file);
}

void CalibrationReport::saveFailureReport(const String& dir) {
    // Reasons may still come from the IMU thread: the text is taken under the lock.
    mutex.lock();
    const String reasons = failureReasons;
    const String text = reasons.empty() ? String() : reportText();
    mutex.unlock();
    if (reasons.empty()) return;
    FILE* file = fileOpen(dir + "/failureReport.log", FILE_MODE_WRITE);
    if (!file) return;
    arFilePrint(file, "%s\nFail reason: %s", text.c_str(), reasons.c_str());
    arFileClose(file);
}

void CalibrationReport::setStat(const String& statName, float value) {
    uint32_t lo = 0;
    uint32_t hi = stats.size();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const int order = std::strcmp(stats[mid].first.c_str(), statName.c_str());
        if (order == 0) {
            stats[mid].second = value;
            return;
        }
        if (order < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    stats.insert(stats.begin() + lo, Stat(statName, value));
}

void CalibrationReport::addStat(const String& statName, float value) {
    mutex.lock();
    setStat(statName, value);
    mutex.unlock();
}

void CalibrationReport::addFailureReason(const String& text) {
    mutex.lock();
    VIO::LOG_STRING(text, Logger::LEVEL_ERROR);
    failureReasons.append(text);
    failureReasons.append("\n");
    mutex.unlock();
}

void CalibrationReport::addIntrinsicStats(const String& text) {
    mutex.lock();
    intrinsicText.append(text);
    intrinsicText.append("\n");
    mutex.unlock();
}

void CalibrationReport::addExtrinsicStats(const String& text) {
    mutex.lock();
    extrinsicText.append(text);
    extrinsicText.append("\n");
    mutex.unlock();
}

}  // namespace VIOCalib
