/*
 * Fills the calibration settings from a configuration tree, notes the image format of every camera
 * and gathers the figures and failure reasons of a run for output. CalibConfig::init walks one key
 * table in order; handlings attached to some rows derive or check values once the keys they rest
 * on have been read, so the order of the table is part of the logic. ImageConfigs fills one entry
 * per camera from the first image that camera delivers. CalibrationReport appends reasons, texts
 * and statistics under a mutex, splits the elapsed time at doneDetecting, and writes a report
 * text, a failure file or a spreadsheet row whose columns follow the sorted statistics.
 */
#include "VIOCalib/frontend/CalibParameters.h"

#include <cstring>

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/FileSystem.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/Time.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/frontend/Util.h"
#include "arFile.h"

namespace VIOCalib {

using AR::Common::ConfigNode;
using AR::Common::Logger;
using AR::Common::String;

namespace {

using namespace AR::Common::ConfigKeyTable;

typedef ConfigKey<CalibConfig, NoTemporaries> Row;
// What a handling receives: cfg is the record being filled, holding the values of all earlier
// rows, and wasRead() tells whether the configuration itself supplied the row's key.
typedef Reading<CalibConfig, NoTemporaries> Read;

// Reports a failed check and carries on, so a value that is merely unlikely does not stop the
// loading. The file, function and line passed on are those of this helper, the same for every
// check; only the expression text tells which one failed, so it must stay distinct and match the
// condition.
void reportUnless(bool ok, const char* expression) {
    if (!ok) AR::Common::logError(expression, __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

// ---- handlings, each named in the row of the key it follows ----

bool reportUnlikelyGravity(const Read& r) {
    const CalibConfig::Config_IMU& IMU = r.cfg.IMU;
    // Both bounds are exclusive: 9.81 passes, 9.7 is reported. The result is true either way, so
    // another gravity still loads.
    reportUnless(IMU.gravity > 9.7f && IMU.gravity < 9.9f, "IMU.gravity > 9.7f && IMU.gravity < 9.9f");
    return true;
}

// The radii are read before the spacing; one of 0 or less follows the spacing.
bool deriveDotRadii(const Read& r) {
    CalibConfig::Config_DotPattern& dp = r.cfg.DotPattern;
    // With a spacing of 0.07 m the small radius becomes 0.015 m and the large one 0.03 m. Radii
    // derived from a positive spacing thus satisfy the later checks on their own: large above
    // small, and twice the large radius (0.06 m) below the spacing.
    if (dp.dotRadius <= 0) dp.dotRadius = dp.dotSpacing * 0.21428572f;
    if (dp.largeDotRadius <= 0) dp.largeDotRadius = dp.dotSpacing * 0.42857143f;
    return true;
}

// Runs after gravityDirection_p, the last DotPattern key, because it compares values of several
// rows, the derived radii among them. The first group of checks only reports; the side limit and
// the marker room below return false, since later code could not work with such a grid.
bool checkDotPattern(const Read& r) {
    const CalibConfig::Config_DotPattern& dp = r.cfg.DotPattern;
    AR_LOG_DEBUG("Dot spacing %fm, small dot radius %fm, large dot radius %fm, %d x %d dots", double(dp.dotSpacing),
                 double(dp.dotRadius), double(dp.largeDotRadius), dp.dotsX, dp.dotsY);
    reportUnless(dp.apexDotIndexX <= dp.dotsX, "DotPattern.apexDotIndexX <= DotPattern.dotsX");
    reportUnless(dp.apexDotIndexY <= dp.dotsY, "DotPattern.apexDotIndexY <= DotPattern.dotsY");
    reportUnless(dp.dotsX > 1 && dp.dotsX < 1000000, "DotPattern.dotsX > 1 && DotPattern.dotsX < 1000000");
    reportUnless(dp.dotsY > 1 && dp.dotsY < 1000000, "DotPattern.dotsY > 1 && DotPattern.dotsY < 1000000");
    // Written as conditions that must hold, so a NaN spacing fails the comparison and is reported
    // as well.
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
        // The limit is 2048 and inclusive: 2048 dots on a side pass, 2049 are refused. Each side
        // is tested by itself, and the message names the key of the first one that is too large.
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
        // For a 10 x 10 pattern the apex column may run from 1 to 8 and the apex row from 2 to 9.
        // This is stricter than the index checks above, which would let column 10 through with no
        // report.
        AR_LOG_ERROR(
            "DotPattern.apexDotIndexX %d and DotPattern.apexDotIndexY %d leave no room for the marker dots "
            "of a %d x %d pattern: need 1 <= apexDotIndexX <= dotsX - 2 and 2 <= apexDotIndexY <= dotsY - 1",
            dp.apexDotIndexX, dp.apexDotIndexY, dp.dotsX, dp.dotsY);
        return false;
    }
    return true;
}

// Only a default: Save.debugSaveDir is the very next row, so a directory given there replaces the
// derived one. Moved behind that row, this would overwrite the configured value.
bool deriveDebugSaveDir(const Read& r) {
    CalibConfig::Config_Save& s = r.cfg.Save;
    s.debugSaveDir = s.calibrationSaveDir + "/debugCalibration";
    return true;
}

bool checkCsvDirAndDeriveResults(const Read& r) {
    CalibConfig::Config_Save& s = r.cfg.Save;
    // The persistent spreadsheets must not land among the files of a single device. The current
    // directory \".\" is exempt, so a configuration that leaves both directories at \".\" is
    // accepted.
    if (!(s.calibrationCSVDir == String(".")) && s.calibrationCSVDir == s.calibrationSaveDir) {
        AR_LOG_ERROR(
            "Set Save.calibrationCSVDir (for persistant logs) to a different location to "
            "Save.calibrationSaveDir (for logs for this device only).");
        return false;
    }
    // The row for Save.calibrationResultsCSV follows at once and can still override this path.
    s.calibrationResultsCSV = s.calibrationCSVDir + "/CalibrationResults.csv";
    return true;
}

// Hangs on Save.legacyFilenames only because of that row's place: Save.calibrationCSVDir has been
// read by then, and the row for detectionResultsCSV, which may override the path, comes next. The
// value of legacyFilenames plays no part.
bool deriveDetectionResults(const Read& r) {
    r.cfg.DotPatternDetector.Logging.detectionResultsCSV = r.cfg.Save.calibrationCSVDir + "/DetectionResults.csv";
    return true;
}

bool requireTbcWhenFixed(const Read& r) {
    // Tests that the key was present, not what it holds, so an explicitly configured zero offset
    // is accepted. IMU.fixTbc is a much earlier row and already has its final value here.
    if (r.wasRead() || !r.cfg.IMU.fixTbc) return true;
    AR_LOG_ERROR("If IMU.fixTbc then Save.defaultTbc must be provided");
    AR::Common::logError("0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    return false;
}

// Lets a row name just the member path, nested ones such as IMU.gravity included; the two record
// types must be the same as in Row. It is undefined again after the table.
#define FIELD(member) AR_CONFIG_FIELD(CalibConfig, NoTemporaries, member)

// Every key below the "VIOCalib" node in read order; the record's initialisers
// are the defaults.
constexpr Row kKeys[] = {
    keyOnly(1, "skipFrames", FIELD(skipFrames)),
    keyOnly(2, "maxFrames", FIELD(maxFrames)),
    keyOnly(3, "mocapModeCalibrationFile", FIELD(mocapModeCalibrationFile)),
    keyOnly(4, "minMotionDurationSeconds", FIELD(minMotionDurationSeconds)),
    keyOnly(5, "Validation.validateSufficientMotion", FIELD(Validation.validateSufficientMotion)),
    keyOnly(6, "Validation.validateRobotArmTrajectory", FIELD(Validation.validateRobotArmTrajectory)),
    keyOnly(7, "Validation.validateCoverage", FIELD(Validation.validateCoverage)),
    keyOnly(8, "Validation.testForSwappedCameras", FIELD(Validation.testForSwappedCameras)),
    keyOnly(9, "Validation.maxEmptyBins", FIELD(Validation.maxEmptyBins)),
    keyOnly(10, "Validation.minPointsForBin", FIELD(Validation.minPointsForBin)),
    keyOnly(11, "Validation.minRollDegrees", FIELD(Validation.minRollDegrees)),
    keyOnly(12, "Validation.minPitchYawDegrees", FIELD(Validation.minPitchYawDegrees)),
    keyOnly(13, "Validation.minDepthRatio", FIELD(Validation.minDepthRatio)),
    keyOnly(14, "Validation.minFramesOfMotion", FIELD(Validation.minFramesOfMotion)),
    keyOnly(15, "Validation.requireReasonableFOV", FIELD(Validation.requireReasonableFOV)),
    keyOnly(16, "Validation.requireCentralPrincipalPoint", FIELD(Validation.requireCentralPrincipalPoint)),
    keyOnly(17, "Validation.averageAccelThreshold", FIELD(Validation.averageAccelThreshold)),
    keyOnly(18, "Validation.maxAccelThreshold", FIELD(Validation.maxAccelThreshold)),
    keyOnly(19, "Validation.maxGyroThreshold", FIELD(Validation.maxGyroThreshold)),
    keyOnly(20, "Validation.comparisonCalibrationPath", FIELD(Validation.comparisonCalibrationPath)),
    keyOnly(21, "RedundantPatternDetection.distanceBetweenDetections",
            FIELD(RedundantPatternDetection.distanceBetweenDetections)),
    keyOnly(22, "IMU.gravity", FIELD(IMU.gravity), nullptr, reportUnlikelyGravity),
    keyOnly(23, "IMU.flipXY", FIELD(IMU.flipXY)),
    keyOnly(24, "IMU.optimizeAScale", FIELD(IMU.optimizeAScale)),
    keyOnly(25, "IMU.optimizeWScale", FIELD(IMU.optimizeWScale)),
    keyOnly(26, "IMU.optimizeDelta", FIELD(IMU.optimizeDelta)),
    keyOnly(27, "IMU.robustWeight", FIELD(IMU.robustWeight)),
    keyOnly(28, "IMU.assumeZeroVelAtEnd", FIELD(IMU.assumeZeroVelAtEnd)),
    keyOnly(29, "IMU.addBiasConstraint", FIELD(IMU.addBiasConstraint)),
    keyOnly(30, "IMU.optimizeOmbcFirst", FIELD(IMU.optimizeOmbcFirst)),
    keyOnly(31, "IMU.fixTbc", FIELD(IMU.fixTbc)),
    keyOnly(32, "IMU.weightABias", FIELD(IMU.weightABias)),
    keyOnly(33, "IMU.weightWBias", FIELD(IMU.weightWBias)),
    keyOnly(34, "IMU.weightAScale", FIELD(IMU.weightAScale)),
    keyOnly(35, "IMU.weightWScale", FIELD(IMU.weightWScale)),
    keyOnly(36, "IMU.weightTcb", FIELD(IMU.weightTcb)),
    keyOnly(37, "IMU.weightDelta", FIELD(IMU.weightDelta)),
    keyOnly(38, "IMU.weightR", FIELD(IMU.weightR)),
    keyOnly(39, "IMU.weightV", FIELD(IMU.weightV)),
    keyOnly(40, "IMU.weightT", FIELD(IMU.weightT)),
    keyOnly(41, "IMU.smoothGyroSigma", FIELD(IMU.smoothGyroSigma)),
    keyOnly(42, "IMU.smoothAccelSigma", FIELD(IMU.smoothAccelSigma)),
    keyOnly(43, "IMU.bruteForceTimeAlignmentSeconds", FIELD(IMU.bruteForceTimeAlignmentSeconds)),
    keyOnly(44, "Camera.baseline", FIELD(Camera.baseline)),
    keyOnly(45, "Camera.baselineErrorThreshold", FIELD(Camera.baselineErrorThreshold)),
    keyOnly(46, "Camera.maxAngleBetweenCamsDegrees", FIELD(Camera.maxAngleBetweenCamsDegrees)),
    keyOnly(47, "Camera.model", FIELD(Camera.model)),
    keyOnly(48, "Camera.swap", FIELD(Camera.swap)),
    keyOnly(49, "Camera.modelSelectionMode", FIELD(Camera.modelSelectionMode)),
    keyOnly(50, "DotPattern.dotRadius", FIELD(DotPattern.dotRadius)),
    keyOnly(51, "DotPattern.largeDotRadius", FIELD(DotPattern.largeDotRadius)),
    keyOnly(52, "DotPattern.dotSpacing", FIELD(DotPattern.dotSpacing), nullptr, deriveDotRadii),
    keyOnly(53, "DotPattern.dotsX", FIELD(DotPattern.dotsX)),
    keyOnly(54, "DotPattern.dotsY", FIELD(DotPattern.dotsY)),
    keyOnly(55, "DotPattern.apexDotIndexX", FIELD(DotPattern.apexDotIndexX)),
    keyOnly(56, "DotPattern.apexDotIndexY", FIELD(DotPattern.apexDotIndexY)),
    keyOnly(57, "DotPattern.gravityDirection_p", FIELD(DotPattern.gravityDirection_p), nullptr, checkDotPattern),
    keyOnly(58, "DotPatternDetector.minBigDotScore", FIELD(DotPatternDetector.minBigDotScore)),
    keyOnly(59, "DotPatternDetector.pruneLeaves", FIELD(DotPatternDetector.pruneLeaves)),
    keyOnly(60, "DotPatternDetector.minPointsForEllipseFit", FIELD(DotPatternDetector.minPointsForEllipseFit)),
    keyOnly(61, "DotPatternDetector.maxContourPixelsPerUnitRadius",
            FIELD(DotPatternDetector.maxContourPixelsPerUnitRadius)),
    keyOnly(62, "DotPatternDetector.Logging.saveApexDotDetectionImages",
            FIELD(DotPatternDetector.Logging.saveApexDotDetectionImages)),
    keyOnly(63, "DotPatternDetector.Logging.saveMarkerDetectionImages",
            FIELD(DotPatternDetector.Logging.saveMarkerDetectionImages)),
    keyOnly(64, "DotPatternDetector.Logging.savePatternDetectionImages",
            FIELD(DotPatternDetector.Logging.savePatternDetectionImages)),
    keyOnly(65, "DotPatternDetector.Logging.saveThresholdImages",
            FIELD(DotPatternDetector.Logging.saveThresholdImages)),
    keyOnly(66, "DotPatternDetector.Logging.saveFinalSuccessfulDetections",
            FIELD(DotPatternDetector.Logging.saveFinalSuccessfulDetections)),
    keyOnly(67, "DotPatternDetector.Logging.saveFailedDetections",
            FIELD(DotPatternDetector.Logging.saveFailedDetections)),
    keyOnly(68, "DotPatternDetector.Logging.saveDotFinderImages",
            FIELD(DotPatternDetector.Logging.saveDotFinderImages)),
    keyOnly(69, "DotPatternDetector.Logging.saveLeafRemovalImages",
            FIELD(DotPatternDetector.Logging.saveLeafRemovalImages)),
    keyOnly(70, "DotPatternDetector.Logging.saveNeighborsImages",
            FIELD(DotPatternDetector.Logging.saveNeighborsImages)),
    keyOnly(71, "Optimization.initialBaselineConstraint", FIELD(Optimization.initialBaselineConstraint)),
    keyOnly(72, "Optimization.optimizeFullCalibration", FIELD(Optimization.optimizeFullCalibration)),
    keyOnly(73, "Optimization.calibrateIMU", FIELD(Optimization.calibrateIMU)),
    keyOnly(74, "Optimization.optimizeIMUAndTransforms", FIELD(Optimization.optimizeIMUAndTransforms)),
    keyOnly(75, "Optimization.incrementalRDOptimization", FIELD(Optimization.incrementalRDOptimization)),
    keyOnly(76, "Optimization.sigmaThresholdForConvergence", FIELD(Optimization.sigmaThresholdForConvergence)),
    keyOnly(77, "Optimization.doXVal", FIELD(Optimization.doXVal)),
    keyOnly(78, "Optimization.intrinsicErrorXvalThresholdPixels",
            FIELD(Optimization.intrinsicErrorXvalThresholdPixels)),
    keyOnly(79, "Optimization.extrinsicErrorXvalThresholdMeters",
            FIELD(Optimization.extrinsicErrorXvalThresholdMeters)),
    keyOnly(80, "Optimization.rel3DReconstructionErrorThreshold",
            FIELD(Optimization.rel3DReconstructionErrorThreshold)),
    keyOnly(81, "Optimization.marginForComputingReconstructionErrorPixels",
            FIELD(Optimization.marginForComputingReconstructionErrorPixels)),
    keyOnly(82, "Optimization.saveREImages", FIELD(Optimization.saveREImages)),
    keyOnly(83, "Optimization.saveCoverageImage", FIELD(Optimization.saveCoverageImage)),
    keyOnly(84, "Optimization.saveXValImages", FIELD(Optimization.saveXValImages)),
    keyOnly(85, "Optimization.saveModelErrorImages", FIELD(Optimization.saveModelErrorImages)),
    keyOnly(86, "Optimization.saveDotRemovalImages", FIELD(Optimization.saveDotRemovalImages)),
    keyOnly(87, "Optimization.outlierDotDetectionThreshold", FIELD(Optimization.outlierDotDetectionThreshold)),
    keyOnly(88, "Save.deviceId", FIELD(Save.deviceId)),
    keyOnly(89, "Save.cameraModel", FIELD(Save.cameraModel)),
    keyOnly(90, "Save.saveReportInXML", FIELD(Save.saveReportInXML)),
    keyOnly(91, "Save.calibrationSaveDir", FIELD(Save.calibrationSaveDir), nullptr, deriveDebugSaveDir),
    keyOnly(92, "Save.debugSaveDir", FIELD(Save.debugSaveDir)),
    keyOnly(93, "Save.calibrationCSVDir", FIELD(Save.calibrationCSVDir), nullptr, checkCsvDirAndDeriveResults),
    keyOnly(94, "Save.calibrationResultsCSV", FIELD(Save.calibrationResultsCSV)),
    keyOnly(95, "Save.defaultOmbc", FIELD(Save.defaultOmbc)),
    keyOnly(96, "Save.legacyFilenames", FIELD(Save.legacyFilenames), nullptr, deriveDetectionResults),
    keyOnly(97, "DotPatternDetector.Logging.detectionResultsCSV",
            FIELD(DotPatternDetector.Logging.detectionResultsCSV)),
    keyOnly(98, "Save.defaultTbc", FIELD(Save.defaultTbc), nullptr, requireTbcWhenFixed),
    keyOnly(99, "RollingShutter.isRollingShutter", FIELD(RollingShutter.isRollingShutter)),
    keyOnly(100, "RollingShutter.linetime", FIELD(RollingShutter.linetime)),
};
// A key inserted in the middle means renumbering every row after it. The assertion proves the
// numbering, not the dependencies between rows, which have to be kept by hand: the radii before
// dotSpacing, all of DotPattern before gravityDirection_p, calibrationSaveDir before
// calibrationCSVDir, each derived path before the row that may override it, and IMU.fixTbc before
// Save.defaultTbc.
static_assert(inReadOrder(kKeys), "the keys stand in read order, numbered without gaps");

#undef FIELD

}  // namespace

// A vector of length zero stands for a value that was not given. Either vector is enough: with
// defaultOmbc at zero and defaultTbc at (0.05, 0, 0) the second squared length is 0.0025, so the
// result is true.
bool CalibConfig::Config_Save::hasDefaultOmbc() const {
    return AR::Math::sqrLength(defaultOmbc) > 0 || AR::Math::sqrLength(defaultTbc) > 0;
}

CalibConfig::CalibConfig() {}

// Has no result to return: whether the loading worked shows in isInit, which init sets only on
// success.
CalibConfig::CalibConfig(const ConfigNode& root) { init(root); }

// Meant to succeed once per record, as the assertion demands. After a failure isInit stays clear,
// but fields already stored are not put back, so another attempt would start from them rather than
// from the initialisers; a fresh record avoids that.
bool CalibConfig::init(const ConfigNode& root) {
    AR_ASSERT(!isInit);
    AR_LOG_DEBUG("configNode %s has %zu children", root.getName().c_str(), size_t(root.getChildren().size()));
    const ConfigNode* node = root.getChild("VIOCalib");
    if (!node) {
        AR::Common::logError("node", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    AR_LOG_DEBUG("calibrationNode %s has %zu children", node->getName().c_str(), size_t(node->getChildren().size()));
    if (!AR::Common::ConfigKeyTable::read(*node, kKeys, *this)) return false;
    isInit = true;
    return true;
}

// Takes the format from one image, once; a second call on the same entry trips the assertion,
// which is why tryInit asks isInit first.
void ImageConfig::init(const AR::CV::Image8& image) {
    AR_ASSERT(!isInit());
    width = image.size().getItem(0);
    height = image.size().getItem(1);
    // The buffer is compared with the visible width: a 640 pixel wide view in a 1280 pixel wide
    // buffer counts as interleaved, while one in a 672 pixel wide buffer merely has padded rows.
    interleaved = image.bufferSize().getItem(0) >= 2 * width;
    AR_ASSERT(isInit());
}

// Can be called with every new set of images. A camera whose image is null stays uninitialised and
// gets its chance at the next call, while an entry already set keeps the format of its first
// image. For example, a first call with images (A, null) sets entry 0, and a second with (B, C)
// sets entry 1 only. A shorter list drops the entries beyond its end.
void ImageConfigs::tryInit(const VIO::ImgPtrVector& images) {
    const uint32_t before = size();
    resize(images.size());
    // The loop below asks the new entries whether they are initialised, so they are given a
    // defined state first instead of relying on what resize leaves in them.
    for (uint32_t i = before; i < size(); ++i) (*this)[i] = ImageConfig();
    for (uint32_t i = 0; i < size(); ++i) {
        if (!(*this)[i].isInit() && images[i]) (*this)[i].init(*images[i]);
    }
}

// The section opened here measures the detection stage; doneDetecting closes it.
CalibrationReport::CalibrationReport(const String& name) : name(name), detectionTime(0) { timing.beginSection(true); }

// Marks the change from detection to calibration and should be called once, between the two. Until
// then detectionTime is 0 and a report books all elapsed time as calibration. The new section
// opened at the end is the one reportText reads, so that 40 s of detection and 90 s of calibration
// come out as a total of 130 s.
void CalibrationReport::doneDetecting() {
    timing.endSection();
    detectionTime = timing.getDuration(false);
    timing.beginSection(true);
}

// Builds the whole text under the lock, so that no half-appended line of another thread can appear
// in it.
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

// Gives a mark for truncateFailureReasons: a caller can note the length, try something that may
// add reasons, and cut back to the mark if they should not count.
uint32_t CalibrationReport::getFailureReasonsLength() {
    mutex.lock();
    const uint32_t length = failureReasons.length();
    mutex.unlock();
    return length;
}

// Drops every reason appended since the mark was taken, whichever thread added it. With a mark of
// 40 and a text grown to 44 characters, the last 4 go. A length at or beyond the current one
// changes nothing, so the text never grows here. The length should come from
// getFailureReasonsLength, as any other value can cut a reason in the middle.
void CalibrationReport::truncateFailureReasons(uint32_t length) {
    mutex.lock();
    if (length < failureReasons.length()) failureReasons.resize(length);
    mutex.unlock();
}

// Takes no lock itself: getReport and saveFailureReport call it with the mutex held, and any new
// caller must do the same. The time stamp and the calibration time are taken at the moment of the
// call, so two reports of one run differ. Failure reasons are not part of the text;
// saveFailureReport adds them.
String CalibrationReport::reportText() {
    const float c = timing.getDuration(true);
    const float d = detectionTime;
    const float total = d + c;
    return AR::Common::Time::getGMTTimeString() + "\n\n***Pattern detection***\n" + patternDetectionText +
           "\n\n***Pattern selection***\n" + patternSelectionText + "\n\n***Intrinsic calibration***\n" +
           intrinsicText + "\n\n***Extrinsic/IMU calibration***\n" + extrinsicText + "\n\n***Pattern detection time " +
           VIO::toARString(double(d)) + "s, calibration time " + VIO::toARString(double(c)) + "s, total " +
           VIO::toARString(double(total)) + "s";
}

// The leading comma leaves the first column, that of the row labels, without a name: statistics a
// and b give \",a,b\". Without statistics the result is empty, which is why lastHeaderLine also
// accepts an empty line as a header. The order is that of stats, the same in which logToCSV writes
// the values.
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
    // These flags and the partial line live outside the read loop because a line may run across
    // two buffers.
    bool atLineStart = true;
    bool collecting = false;
    String line;
    char buffer[4096];
    for (;;) {
        const int n = arFileRead(file, buffer, 1, sizeof(buffer));
        // The element size is 1, so the result is a number of bytes; 0 at the end of the file and
        // a negative result both end the loop.
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (atLineStart) {
                atLineStart = false;
                // The first character settles the kind of the whole line. In \",a,b\" followed by
                // the row \"run x y,1,2,\" only the first line is collected; the second starts
                // with a letter and is skipped up to its line feed.
                collecting = c == ',' || c == '\n';
                line = "";
            }
            if (c == '\n') {
                if (collecting) {
                    // Overwritten by each further header, so the last one in the file remains. A
                    // header counts only once its line feed has been seen.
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
    // Has to be asked before the file is opened, since opening for append creates a missing file
    // and it would then always seem to exist.
    const bool existed = AR::Common::FileSystem::doesFileExist(AR::Common::Path(path));
    const String header = headerLine();
    String previousHeader;
    // A file begun by a run with other statistics gets a header for the new columns.
    const bool needHeader = !existed || !lastHeaderLine(path, previousHeader) || !(previousHeader == header);
    FILE* file = fileOpen(path, FILE_MODE_APPEND);
    // No message is needed here: fileOpen has already logged and reported the failure.
    if (!file) return;
    // Only the latest header is compared, as it is the one that governs the rows after it. Runs
    // with column sets A, B and A again therefore write three headers, and every row stands below
    // the one that fits it.
    if (needHeader) arFilePrint(file, "%s\n", header.c_str());
    // The blanks between the three parts are fixed, so even a row with empty labels begins with a
    // blank and lastHeaderLine does not take it for a header.
    arFilePrint(file, "%s %s %s,", rowLabel.c_str(), name.c_str(), label.c_str());
    // Each value is followed by a comma, so the values line up with the header: the label fills
    // the unnamed first column, and the last comma just opens an empty column at the end.
    for (const Stat& s : stats) arFilePrint(file, "%f,", double(s.second));
    arFilePrint(file, "\n");
    arFileClose(file);
}

void CalibrationReport::saveFailureReport(const String& dir) {
    // Reasons may still come from the IMU thread: the text is taken under the lock.
    mutex.lock();
    // Reasons and report text are taken under the same lock so that both describe one moment. The
    // file is written after the unlock, so slow disk access does not hold up threads that are
    // adding to the report.
    const String reasons = failureReasons;
    const String text = reasons.empty() ? String() : reportText();
    mutex.unlock();
    // Without reasons no file is opened, so a failureReport.log already in the directory keeps its
    // content.
    if (reasons.empty()) return;
    FILE* file = fileOpen(dir + "/failureReport.log", FILE_MODE_WRITE);
    if (!file) return;
    arFilePrint(file, "%s\nFail reason: %s", text.c_str(), reasons.c_str());
    arFileClose(file);
}

// Keeps stats sorted by name in strcmp order with every name present once; a repeated name
// replaces the earlier value. The sorting makes the columns independent of the order in which
// threads add their figures, so runs with the same statistics produce the same header. Takes no
// lock: addStat holds the mutex around it.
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
    // Here lo equals hi and is the place of the first larger name. Adding b to (a, c): mid 1 finds
    // c and sets hi to 1, mid 0 finds a and sets lo to 1, so b goes in at 1. For an empty list the
    // loop is skipped and the place is 0.
    stats.insert(stats.begin() + lo, Stat(statName, value));
}

void CalibrationReport::addStat(const String& statName, float value) {
    mutex.lock();
    setStat(statName, value);
    mutex.unlock();
}

// Logs inside the lock so that the error lines appear in the same order as the stored reasons.
// Every reason ends with a line feed, which counts towards the length used as a mark. One reason
// is enough for saveFailureReport to write its file.
void CalibrationReport::addFailureReason(const String& text) {
    mutex.lock();
    VIO::LOG_STRING(text, Logger::LEVEL_ERROR);
    failureReasons.append(text);
    failureReasons.append("\n");
    mutex.unlock();
}

// Text and line feed are appended under one lock, so lines from calibrations running at the same
// time cannot mix. Lines stand in the order in which they arrive, which may differ from run to
// run.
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
