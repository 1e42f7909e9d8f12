// The calibration tool's settings (the "VIOCalib" node of the tracker
// configuration), the per-camera image description and the calibration report
// that every stage of a calibration adds to.
#ifndef VIOCALIB_CALIBPARAMETERS_H
#define VIOCALIB_CALIBPARAMETERS_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "VIO/common/ImgPtrVector.h"

#include <cstdint>
#include <utility>

namespace AR {
namespace Common {
class ConfigNode;
}  // namespace Common
}  // namespace AR

namespace VIOCalib {

// Every setting, read once by init() and then passed by const reference. Members
// bear the last part of their key's name, in the order the keys are read.
class CalibConfig {
public:
    struct Config_Validation {
        bool validateSufficientMotion = true;
        bool validateRobotArmTrajectory = true;
        bool validateCoverage = true;
        bool testForSwappedCameras = true;
        int maxEmptyBins = 4;
        int minPointsForBin = 2;
        float minRollDegrees = 180.0f;
        float minPitchYawDegrees = 30.0f;
        float minDepthRatio = 2.0f;
        int minFramesOfMotion = 100;
        bool requireReasonableFOV = true;
        bool requireCentralPrincipalPoint = true;
        float averageAccelThreshold = 2.5f;
        float maxAccelThreshold = 25.0f;
        float maxGyroThreshold = 10.0f;
        AR::Common::String comparisonCalibrationPath;
    };

    struct Config_RedundantPatternDetection {
        float distanceBetweenDetections = 5.0f;
    };

    struct Config_IMU {
        float gravity = 9.79f;
        bool flipXY = false;
        bool optimizeAScale = true;
        bool optimizeWScale = true;
        bool optimizeDelta = true;
        bool robustWeight = true;
        bool assumeZeroVelAtEnd = false;
        bool addBiasConstraint = true;
        bool optimizeOmbcFirst = false;
        bool fixTbc = false;
        float weightABias = 0.0f;
        float weightWBias = 0.0f;
        float weightAScale = 10.0f;
        float weightWScale = 10.0f;
        float weightTcb = 1.0f;
        float weightDelta = 100.0f;
        float weightR = 30.0f;
        float weightV = 0.5f;
        float weightT = 3.0f;
        float smoothGyroSigma = 1.0f;
        float smoothAccelSigma = 2.0f;
        float bruteForceTimeAlignmentSeconds = 0.0f;
    };

    struct Config_Camera {
        float baseline = 0.08f;
        float baselineErrorThreshold = 0.005f;
        float maxAngleBetweenCamsDegrees = 5.0f;
        int model = 8;
        bool swap = false;
        bool modelSelectionMode = false;
    };

    struct Config_DotPattern {
        // 0 or less: derived from dotSpacing when it is read.
        float dotRadius = 0.0f;
        float largeDotRadius = 0.0f;
        float dotSpacing = 0.043557f;
        int dotsX = 34;
        int dotsY = 24;
        int apexDotIndexX = 17;
        int apexDotIndexY = 13;
        AR::Math::Vec3F gravityDirection_p = AR::Math::Vec3F(0.0f, -1.0f, 0.0f);
    };

    struct Config_DotPatternDetector {
        struct Config_Logging {
            bool saveApexDotDetectionImages = false;
            bool saveMarkerDetectionImages = false;
            bool savePatternDetectionImages = false;
            bool saveThresholdImages = false;
            bool saveFinalSuccessfulDetections = false;
            bool saveFailedDetections = false;
            bool saveDotFinderImages = false;
            bool saveLeafRemovalImages = false;
            bool saveNeighborsImages = false;
            // Derived: calibrationCSVDir + "/DetectionResults.csv".
            AR::Common::String detectionResultsCSV;
        };

        float minBigDotScore = 0.2f;
        bool pruneLeaves = false;
        int minPointsForEllipseFit = 15;
        float maxContourPixelsPerUnitRadius = 2.0f;
        Config_Logging Logging;
    };

    struct Config_Optimization {
        bool initialBaselineConstraint = false;
        bool optimizeFullCalibration = false;
        bool calibrateIMU = true;
        bool optimizeIMUAndTransforms = false;
        int incrementalRDOptimization = 7;
        float sigmaThresholdForConvergence = 9.0f;
        bool doXVal = true;
        float intrinsicErrorXvalThresholdPixels = 6.0f;
        float extrinsicErrorXvalThresholdMeters = 0.75f;
        float rel3DReconstructionErrorThreshold = 0.05f;
        int marginForComputingReconstructionErrorPixels = 40;
        bool saveREImages = false;
        bool saveCoverageImage = true;
        bool saveXValImages = false;
        bool saveModelErrorImages = true;
        bool saveDotRemovalImages = false;
        float outlierDotDetectionThreshold = 0.4f;
    };

    struct Config_Save {
        // True when the configured camera-to-IMU rotation or translation is not zero.
        bool hasDefaultOmbc() const;

        AR::Common::String deviceId = "not_configured";
        AR::Common::String cameraModel = "gs1mp";
        bool saveReportInXML = true;
        // Derived: calibrationSaveDir + "/debugCalibration".
        AR::Common::String debugSaveDir;
        AR::Common::String calibrationSaveDir = ".";
        AR::Common::String calibrationCSVDir = ".";
        // Derived: calibrationCSVDir + "/CalibrationResults.csv".
        AR::Common::String calibrationResultsCSV;
        AR::Math::Vec3F defaultOmbc = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
        AR::Math::Vec3F defaultTbc = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
        bool legacyFilenames = false;
    };

    struct Config_RollingShutter {
        bool isRollingShutter = false;
        float linetime = 0.0f;
    };

    // The defaults, radii and derived paths not yet derived; isInit false.
    CalibConfig();
    // The defaults, then init(root); see isInit for the outcome.
    explicit CalibConfig(const AR::Common::ConfigNode& root);

    // Reads the keys below the "VIOCalib" child of root in their fixed order. False
    // at the first key that is present but does not parse (the keys read so far keep
    // their values), when the CSV and save directories coincide, when a fixed
    // camera-to-IMU translation has no configured value, and when the apex index
    // leaves no room for the marker dots.
    bool init(const AR::Common::ConfigNode& root);

    int skipFrames = 1;
    int maxFrames = -1;
    AR::Common::String mocapModeCalibrationFile;
    float minMotionDurationSeconds = -1.0f;
    Config_Validation Validation;
    Config_RedundantPatternDetection RedundantPatternDetection;
    Config_IMU IMU;
    Config_Camera Camera;
    Config_DotPattern DotPattern;
    Config_DotPatternDetector DotPatternDetector;
    Config_Optimization Optimization;
    Config_Save Save;
    Config_RollingShutter RollingShutter;
    bool isInit = false;
};

// The image of one camera, from the first frame that brought one.
class ImageConfig {
public:
    void init(const AR::CV::Image8& image);
    bool isInit() const { return width > 0; }

    int width = 0;
    int height = 0;
    // The row stride is at least twice the width: one half of a wider buffer.
    bool interleaved = false;
};

class ImageConfigs : public AR::Common::SmallVector<ImageConfig, 2> {
public:
    // Sizes to the frame's cameras and sets every entry not yet set whose image is
    // present; an entry once set never changes.
    void tryInit(const VIO::ImgPtrVector& images);
    uint32_t numCameras() const { return size(); }
};

// Named statistics (one row of the results spreadsheet), text sections and failure
// reasons of one calibration. The adding operations lock; the writers run once the
// parallel stages are done.
class CalibrationReport {
public:
    typedef std::pair<AR::Common::String, float> Stat;

    explicit CalibrationReport(const AR::Common::String& name);

    void doneDetecting();
    AR::Common::String getReport();
    // Appends the statistics row to the spreadsheet at path, with a header line first
    // when the file is new or its last header names other statistics.
    void logToCSV(const AR::Common::String& path, const AR::Common::String& rowLabel) const;
    // dir + "/failureReport.log" with the report and the reasons; nothing without reasons.
    void saveFailureReport(const AR::Common::String& dir);

    void addStat(const AR::Common::String& statName, float value);
    void addFailureReason(const AR::Common::String& text);
    void addIntrinsicStats(const AR::Common::String& text);
    void addExtrinsicStats(const AR::Common::String& text);
    // One statistic per component: name + "_" + X, Y, Z for 2 and 3 components, the
    // digits 0 to 7 for 8.
    template <class VECTOR>
    void vecToCSVResults(const AR::Common::String& statName, const VECTOR& v);

    const AR::Common::Vector<Stat>& getStats() const { return stats; }
    // A copy taken under the lock: IMU samples may add reasons at any time.
    AR::Common::String getFailureReasons();
    // The length of the failure-reason text, and the text cut back to such a
    // length: an attempt that is retried takes back its own reasons, and only those.
    uint32_t getFailureReasonsLength();
    void truncateFailureReasons(uint32_t length);

    AR::Common::String patternDetectionText;
    AR::Common::String patternSelectionText;
    AR::Common::String name;
    AR::Common::String label;

private:
    // Callers hold the mutex.
    void setStat(const AR::Common::String& statName, float value);
    AR::Common::String reportText();
    AR::Common::String headerLine() const;

    AR::Common::Mutex mutex;
    AR::Common::Vector<Stat> stats;
    AR::Common::String intrinsicText;
    AR::Common::String extrinsicText;
    AR::Common::String failureReasons;
    float detectionTime;
    AR::Common::Timing timing;
};

template <class VECTOR>
void CalibrationReport::vecToCSVResults(const AR::Common::String& statName, const VECTOR& v) {
    const char* letters = v.size() <= 3 ? "XYZ" : "01234567";
    mutex.lock();
    for (size_t i = 0; i < v.size() && letters[i] != 0; ++i) {
        const char suffix[3] = {'_', letters[i], 0};
        setStat(statName + suffix, float(v.getItem(i)));
    }
    mutex.unlock();
}

}  // namespace VIOCalib

#endif
