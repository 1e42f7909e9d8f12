#include "VIO/SensorFusionParameters.h"

#include <cmath>
#include <cstring>

#include "AR/Common/ConfigKeyReader.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/StringTool.h"
#include "VIO/SensorFusionTypes.h"

namespace VIO {

using AR::Common::ConfigNode;
using AR::Common::ParseResult;
using AR::Common::String;

namespace {

const int MAX_PYRAMID_LEVELS = 8;
const unsigned int MAX_NUM_CAMERAS = 2;

// Debug file-name templates come from the configuration text and are handed to
// printf with one argument.
const char* const kAdvice =
    "This config has parameters we don't recommend any more. Please update <SFConfig> section to include only "
    "Stereo, Mapping, Warmstart and Logging tags (and device config if needed)";

void logAdvice() { AR_LOG_ERROR("%s", kAdvice); }

using TemplateArgument = AR::Common::StringTool::TemplateArgument;

// A standard deviation read into a variance; false only when the key is present
// but unparsable. The vector form squares one value into all three.
bool loadVariance(const ConfigNode& root, const char* key, float& variance) {
    float standardDeviation = std::sqrt(variance);
    const ParseResult result = AR::Common::ConfigKeyReader(root).read(key, standardDeviation);
    if (result == ParseResult::Parsed) variance = standardDeviation * standardDeviation;
    return result != ParseResult::ParseError;
}

bool loadVariance(const ConfigNode& root, const char* key, AR::Math::Vec3F& variance) {
    float standardDeviation = std::sqrt(variance.getItem(0));
    const ParseResult result = AR::Common::ConfigKeyReader(root).read(key, standardDeviation);
    if (result == ParseResult::Parsed) {
        const float squared = standardDeviation * standardDeviation;
        variance.set(squared, squared, squared);
    }
    return result != ParseResult::ParseError;
}

}  // namespace

// One key read: false when the key is present but its text does not convert.
class SensorFusionParameters::KeyReader {
public:
    explicit KeyReader(const ConfigNode& node) : keys(node) {}

    template <class T>
    bool operator()(const char* key, T& value) const {
        return keys(key, value);
    }

    // A file-name template is refused (and the held one kept) unless it takes
    // exactly one argument of the kind its user passes.
    bool filenameTemplate(const char* key, String& value, TemplateArgument kind, bool allowEmpty) const {
        String read = value;
        const ParseResult result = keys.read(key, read);
        if (result == ParseResult::ParseError) return false;
        if (result == ParseResult::NotFound) return true;
        if (!(allowEmpty && read.empty()) && !AR::Common::StringTool::isSingleArgumentTemplate(read.c_str(), kind)) {
            AR_LOG_ERROR("%s: file name template \"%.300s\" refused: it must take exactly one %s", key, read.c_str(),
                         kind == TemplateArgument::Integer ? "integer (%d)" : "string (%s)");
            return false;
        }
        value = read;
        return true;
    }

    ParseResult probe(const char* key, bool& value) const { return keys.read(key, value); }
    ParseResult probe(const char* key, int& value) const { return keys.read(key, value); }
    ParseResult probe(const char* key, float& value) const { return keys.read(key, value); }

    template <class V>
    bool variance(const char* key, V& value) const {
        return loadVariance(keys.node(), key, value);
    }

private:
    const AR::Common::ConfigKeyReader keys;
};

void SensorFusionParameters::FeatureParams::setDefaultParametersDependentOnMaxInState() {
    maxInStateMeasure = maxInState;
    // Derived before the limits are checked: the product is taken where any
    // configured int fits, and three quarters of an int is one again.
    minInState = static_cast<int>(static_cast<int64_t>(maxInState) * 3 / 4);
}

void SensorFusionParameters::AutoCalParams::setAll(bool value) {
    estimateGravity = value;
    estimateDelta = value;
    estimateKa = value;
    estimateKg = value;
    estimateNa = value;
    estimateNg = value;
    estimateOmbc = value;
    estimateTbc = value;
    estimateOmbg = value;
}

SensorFusionParameters::SensorFusionParameters() {
    warmStartFilePath = "/sdcard/SFDemo.Data/warmStart.txt";
    Logging.JSONfilename = "vio.json";
    DebugConfig.featureOverlayFilename = "/data/misc/mox/frame%.5d.png";
    DebugConfig.featureHeatMapFilename = "/data/misc/mox/_heat%s.png";
}

bool SensorFusionParameters::loadStandardDeviationToVariance(const ConfigNode& root, const char* key, float& variance) {
    return loadVariance(root, key, variance);
}

bool SensorFusionParameters::loadStandardDeviationToVariance(const ConfigNode& root, const char* key,
                                                             AR::Math::Vec3F& variance) {
    return loadVariance(root, key, variance);
}

bool SensorFusionParameters::initWarmStart(const WarmStartParams* record) {
    const bool loaded = warmStartParameters.load(record, this);
    if (loaded && Warmstart.useWarmstart) warmStartParameters.applyParams(this);
    return loaded;
}

bool SensorFusionParameters::init(const ConfigNode& root, const String& warmStartPath) {
    if (!warmStartPath.empty()) warmStartFilePath = warmStartPath;
    const ConfigNode* sfConfig = root.getChild("SFConfig");
    if (sfConfig == nullptr) {
        AR_LOG_ERROR(
            "SensorFusionParameters::init() - Supplied config has no immediate child "
            "<SFConfig> element. Using DEFAULT parameters.");
        AR_ASSERT(false && "Empty config passed to VIO");
        return false;
    }
    if (!readKeys(root)) return false;

    if (sfConfig->getChild("DspClocksCfg") != nullptr) {
        AR_LOG_ERROR("Configure DspClocksCfg outside SFConfig node");
        return false;
    }
    const KeyReader read(root);
    if (SliceMappingCfg.enabled) Delaylineupdate.keepOutStateFeatTillMap = true;
    if (!read("SFConfig.Delaylineupdate.keepOutStateFeatTillMap", Delaylineupdate.keepOutStateFeatTillMap))
        return false;
    if (!StereoCfg.useStereoVIO) gn.useStereo = false;

    const bool valid = checkConfigValidity(root);
    flagNondeterminism();

    if (!read("SFConfig.Logging.level", Logging.level)) return false;
    AR::Common::Logger::getInstance().setLevel(Logging.level);
    return valid;
}

bool SensorFusionParameters::readKeys(const ConfigNode& root) {
    const KeyReader read(root);

    bool fishEye = false;
    if (read.probe("SFConfig.CameraModel.fishEye", fishEye) != ParseResult::NotFound)
        AR_LOG_ERROR("CameraModel.fishEye is deprecated. Use Calibration.fish_eye flag instead.");

    // One sub-record after the other, in the order of their keys; the first
    // failure ends the reading.
    return readFeatures(read) &&
           readPoseQuality(read) &&
           readPseudomeasurements(read) &&
           readKeyframeselection(read) &&
           readEKF1D(read) &&
           readRobust(read) &&
           readRelocator(read) &&
           readGN(read) &&
           readAutocal(read) &&
           readDelaylineupdate(read) &&
           readLogging(read) &&
           readKeypointdetector(read) &&
           readTracker(read) &&
           readWarmstart(read) &&
           readReset(read) &&
           readProcessnoise(read) &&
           readStateinit(read) &&
           readInitialuncertainty(read) &&
           readMeasurementnoise(read) &&
           readStereo(read) &&
           readPropagation(read) &&
           readVIOMode(read) &&
           checkEKFInnovationKey(read) &&
           readHRP(read) &&
           readEKF(read) &&
           readMapping(read) &&
           readSliceMapping(read) &&
           readKveConfig(read) &&
           read("SFConfig.SliceMapping.synchronousPostTrack", SliceMappingCfg.synchronousPostTrack) &&
           readDebugConfig(read);
}

bool SensorFusionParameters::readFeatures(const KeyReader& read) {
    FeatureParams& f = Features;
    if (!read("SFConfig.Features.maxInState", f.maxInState)) return false;
    f.setDefaultParametersDependentOnMaxInState();
    if (!read("SFConfig.Features.maxInStateMeasure", f.maxInStateMeasure)) return false;
    if (!read("SFConfig.Features.minInState", f.minInState)) return false;
    if (!read("SFConfig.Features.maxOutState", f.maxOutState)) return false;
    if (!read("SFConfig.Features.initDistrScheme", f.initDistrScheme)) return false;
    if (!read("SFConfig.Features.randSeed", f.randSeed)) return false;
    if (!read("SFConfig.Features.maxAge", f.maxAge)) return false;
    if (!read("SFConfig.Features.maxAnchorMeasForPruning", f.maxAnchorMeasForPruning)) return false;
    if (!read("SFConfig.Features.removePoorlyDistributedInStateFeatures", f.removePoorlyDistributedInStateFeatures))
        return false;
    if (!read("SFConfig.Features.selectionThreshold", f.selectionThreshold)) return false;
    if (!read("SFConfig.Features.logDepthBootstrap", f.logDepthBootstrap)) return false;
    if (!read("SFConfig.Features.maxAgeBootstrap", f.maxAgeBootstrap)) return false;
    if (!read("SFConfig.Features.noRemIfOutOfView", f.noRemIfOutOfView)) return false;
    if (!read("SFConfig.Features.numMeasPerFramesSince", f.numMeasPerFramesSince)) return false;
    if (!read("SFConfig.Features.maxNumConsecFramesMeasured", f.maxNumConsecFramesMeasured)) return false;
    if (!read("SFConfig.Features.stateFeatureSelectionMethod", f.stateFeatureSelectionMethod)) return false;
    if (!read("SFConfig.Features.oovFeatureRemovalMethod", f.oovFeatureRemovalMethod)) return false;
    if (!read("SFConfig.Features.newOOSFeatureSelectionMethod", f.newOOSFeatureSelectionMethod)) return false;
    if (!read("SFConfig.Features.consecutiveFramesVIOKFs", f.consecutiveFramesVIOKFs)) return false;
    return true;
}

bool SensorFusionParameters::readPoseQuality(const KeyReader& read) {
    PoseQuality_& q = PoseQuality;
    if (!read("SFConfig.PoseQuality.minNumISFeatTrack", q.minNumISFeatTrack)) return false;
    if (!read("SFConfig.PoseQuality.minNumMapFeatTrack", q.minNumMapFeatTrack)) return false;
    if (!read("SFConfig.PoseQuality.minFracMapFeatTrack", q.minFracMapFeatTrack)) return false;
    if (!read("SFConfig.PoseQuality.threshMapFeatTried", q.threshMapFeatTried)) return false;
    if (!read("SFConfig.PoseQuality.thresSigmaSensors", q.thresSigmaSensors)) return false;
    if (!read("SFConfig.PoseQuality.thresSigmaCamera", q.thresSigmaCamera)) return false;
    if (!read("SFConfig.PoseQuality.instantRecovery", q.instantRecovery)) return false;
    if (!read("SFConfig.PoseQuality.minImageMeanTrackError", q.minImageMeanTrackError)) return false;
    if (!read("SFConfig.PoseQuality.maxImageMeanTrackError", q.maxImageMeanTrackError)) return false;
    if (!read("SFConfig.PoseQuality.thresholdForGoodTracking", q.thresholdForGoodTracking)) return false;
    return true;
}

bool SensorFusionParameters::readPseudomeasurements(const KeyReader& read) {
    PseudomeasurementsParams& p = Pseudomeasurements;
    if (!read("SFConfig.Pseudomeasurements.useGravityUpdate", p.useGravityUpdate)) return false;
    if (!read("SFConfig.Pseudomeasurements.gravityNorm", p.gravityNorm)) return false;
    if (!read("SFConfig.Pseudomeasurements.useZeroVelocityUpdate", p.useZeroVelocityUpdate)) return false;
    if (!read("SFConfig.Pseudomeasurements.stopUpdatesWhenStationary", p.stopUpdatesWhenStationary)) return false;
    if (!read("SFConfig.Pseudomeasurements.accThresh", p.accThresh)) return false;
    if (!read("SFConfig.Pseudomeasurements.gyrThresh", p.gyrThresh)) return false;
    if (!read("SFConfig.Pseudomeasurements.useZeroPositionUpdate", p.useZeroPositionUpdate)) return false;
    if (!read("SFConfig.Pseudomeasurements.maxSpeedForNearZeroVelocity", p.maxSpeedForNearZeroVelocity)) return false;
    if (!read("SFConfig.Pseudomeasurements.stationaryDurationBeforeStoppingUpdates",
              p.stationaryDurationBeforeStoppingUpdates))
        return false;
    if (!read("SFConfig.Pseudomeasurements.measPixelChangeThresh", p.measPixelChangeThresh)) return false;
    if (!read("SFConfig.Pseudomeasurements.measPixelChangeThreshExactlyStationary",
              p.measPixelChangeThreshExactlyStationary))
        return false;
    if (!read("SFConfig.Pseudomeasurements.dropStationaryThresh", p.dropStationaryThresh)) return false;
    if (!read("SFConfig.Pseudomeasurements.threshChangeRange", p.threshChangeRange)) return false;
    if (!read("SFConfig.Pseudomeasurements.propFeatForStationary", p.propFeatForStationary)) return false;
    if (!read("SFConfig.Pseudomeasurements.minNumFeatForStationaryDetect", p.minNumFeatForStationaryDetect))
        return false;
    if (!read("SFConfig.Pseudomeasurements.sigmaThresholdForSystematicMotion", p.sigmaThresholdForSystematicMotion))
        return false;
    if (!read("SFConfig.Pseudomeasurements.relativeThreshChange", p.relativeThreshChange)) return false;
    return true;
}

bool SensorFusionParameters::readKeyframeselection(const KeyReader& read) {
    if (!read("SFConfig.Keyframeselection.minTranslation", Keyframeselection.minTranslation)) return false;
    if (!read("SFConfig.Keyframeselection.minRotation", Keyframeselection.minRotation)) return false;
    return true;
}

bool SensorFusionParameters::readEKF1D(const KeyReader& read) {
    if (!read("SFConfig.EKF1D.minNumMeasForTriangulation", EKF1D.minNumMeasForTriangulation)) return false;
    if (!read("SFConfig.EKF1D.useMedianDepth", EKF1D.useMedianDepth)) return false;
    return true;
}

bool SensorFusionParameters::readRobust(const KeyReader& read) {
    if (!read("SFConfig.robust.maxRobustWeight", robust.maxRobustWeight)) return false;
    if (!read("SFConfig.robust.depthParamThreshold", robust.depthParamThreshold)) return false;
    if (!read("SFConfig.robust.robustThreshold", robust.robustThreshold)) return false;
    if (!read("SFConfig.robust.innovationNoiseScale", robust.innovationNoiseScale)) return false;
    return true;
}

bool SensorFusionParameters::readRelocator(const KeyReader& read) {
    RelocatorParams& r = Relocator;
    if (!read("SFConfig.Relocator.enabled", r.enabled)) return false;
    if (!read("SFConfig.Relocator.asynchronousMode", r.asynchronousMode)) return false;
    if (!read("SFConfig.Relocator.useSBI", r.useSBI)) return false;
    if (!read("SFConfig.Relocator.useKMeans", r.useKMeans)) return false;
    if (!read("SFConfig.Relocator.debugOutput", r.debugOutput)) return false;
    if (!read("SFConfig.Relocator.minNumofInliers", r.minNumofInliers)) return false;
    if (!read("SFConfig.Relocator.numFramesAccTrackScore", r.numFramesAccTrackScore)) return false;
    if (!read("SFConfig.Relocator.maxDelayToReceiveReloSlice", r.maxDelayToReceiveReloSlice)) return false;
    if (!read("SFConfig.Relocator.trackabilityScoreThresh", r.trackabilityScoreThresh)) return false;
    if (!read("SFConfig.Relocator.minInlierRatio", r.minInlierRatio)) return false;
    if (!read("SFConfig.Relocator.minWaitDelayBeforeRelocatorReturns", r.minWaitDelayBeforeRelocatorReturns))
        return false;
    if (!read("SFConfig.Relocator.maxWaitDelayBeforeRelocatorReturns", r.maxWaitDelayBeforeRelocatorReturns))
        return false;
    if (!read("SFConfig.Relocator.minReloCDFrame", r.minReloCDFrame)) return false;
    if (!read("SFConfig.Relocator.minReloFrameGap", r.minReloFrameGap)) return false;
    if (!read("SFConfig.Relocator.minReloDistance", r.minReloDistance)) return false;
    if (!read("SFConfig.Relocator.minReloRotation", r.minReloRotation)) return false;
    if (!read("SFConfig.Relocator.noiseDiagVar", r.noiseDiagVar)) return false;
    if (!read("SFConfig.Relocator.minNCCScoreRelocate", r.minNCCScoreRelocate)) return false;
    if (!read("SFConfig.Relocator.minNCCScoreNewSBI", r.minNCCScoreNewSBI)) return false;
    return true;
}

bool SensorFusionParameters::readGN(const KeyReader& read) {
    if (!read("SFConfig.gn.maxDepthStd", gn.maxDepthStd)) return false;
    if (!read("SFConfig.gn.maxDepth", gn.maxDepth)) return false;
    if (!read("SFConfig.gn.initInvDepth", gn.initInvDepth)) return false;
    if (!read("SFConfig.gn.numGNs", gn.numGNs)) return false;
    if (!read("SFConfig.gn.initializeFrom1DEKF", gn.initializeFrom1DEKF)) return false;
    if (!read("SFConfig.gn.useAllMeasurements", gn.useAllMeasurements)) return false;
    if (!read("SFConfig.gn.useStereo", gn.useStereo)) return false;
    if (!read("SFConfig.gn.useStereoSlidingWindowUpdate", gn.useStereoSlidingWindowUpdate)) return false;
    if (!read("SFConfig.gn.monoSlidingWindowUpdateCameraIndex", gn.monoSlidingWindowUpdateCameraIndex)) return false;
    return true;
}

bool SensorFusionParameters::readAutocal(const KeyReader& read) {
    bool autocalEnabled = false;
    const ParseResult autocal = read.probe("SFConfig.Autocal.enabled", autocalEnabled);
    if (autocal == ParseResult::ParseError) return false;
    if (autocal == ParseResult::Parsed) {
        AR_LOG_WARNING(
            "Autocal.enabled is deprecated. When you run IMU calibration the flag will be "
            "removed from your config file.");
        if (autocalEnabled) {
            AR_LOG_WARNING("Setting estimateOmbc/estimateTbc to true by default.");
            Autocal.estimateOmbc = true;
            Autocal.estimateTbc = true;
        }
    }
    if (!read("SFConfig.Autocal.estimateGravity", Autocal.estimateGravity)) return false;
    if (!read("SFConfig.Autocal.estimateDelta", Autocal.estimateDelta)) return false;
    if (!read("SFConfig.Autocal.estimateKa", Autocal.estimateKa)) return false;
    if (!read("SFConfig.Autocal.estimateKg", Autocal.estimateKg)) return false;
    if (!read("SFConfig.Autocal.estimateNa", Autocal.estimateNa)) return false;
    if (!read("SFConfig.Autocal.estimateNg", Autocal.estimateNg)) return false;
    if (!read("SFConfig.Autocal.estimateOmbc", Autocal.estimateOmbc)) return false;
    if (!read("SFConfig.Autocal.estimateTbc", Autocal.estimateTbc)) return false;
    if (!read("SFConfig.Autocal.estimateOmbg", Autocal.estimateOmbg)) return false;
    return true;
}

bool SensorFusionParameters::readDelaylineupdate(const KeyReader& read) {
    DelaylineupdateParams& d = Delaylineupdate;
    if (!read("SFConfig.Delaylineupdate.enabled", d.enabled)) return false;
    if (!read("SFConfig.Delaylineupdate.partial", d.partial)) return false;
    if (!read("SFConfig.Delaylineupdate.delayLineSize", d.delayLineSize)) return false;
    if (!read("SFConfig.Delaylineupdate.maxUpdatesWithFullState", d.maxUpdatesWithFullState)) return false;
    if (!read("SFConfig.Delaylineupdate.useEKF1DStdDev", d.useEKF1DStdDev)) return false;
    if (!read("SFConfig.Delaylineupdate.EKF1DStdDevFactor", d.EKF1DStdDevFactor)) return false;
    if (!read("SFConfig.Delaylineupdate.useMaxBatchUpdates", d.useMaxBatchUpdates)) return false;
    if (!read("SFConfig.Delaylineupdate.maxBatchUpdates", d.maxBatchUpdates)) return false;
    return true;
}

bool SensorFusionParameters::readLogging(const KeyReader& read) {
    LoggingParams& l = Logging;
    if (!read("SFConfig.Logging.logToFile", l.logToFile)) return false;
    if (!read("SFConfig.Logging.logFeatureInfo", l.logFeatureInfo)) return false;
    if (!read("SFConfig.Logging.logToJSON", l.logToJSON)) return false;
    if (!read("SFConfig.Logging.logDelta", l.logDelta)) return false;
    if (!read("SFConfig.Logging.logTsb", l.logTsb)) return false;
    if (!read("SFConfig.Logging.logRsb", l.logRsb)) return false;
    if (!read("SFConfig.Logging.logVelocity", l.logVelocity)) return false;
    if (!read("SFConfig.Logging.logVcov", l.logVcov)) return false;
    if (!read("SFConfig.Logging.logTsc", l.logTsc)) return false;
    if (!read("SFConfig.Logging.logRsc", l.logRsc)) return false;
    if (!read("SFConfig.Logging.logNfeat", l.logNfeat)) return false;
    if (!read("SFConfig.Logging.logAccelBias", l.logAccelBias)) return false;
    if (!read("SFConfig.Logging.logGyroBias", l.logGyroBias)) return false;
    if (!read("SFConfig.Logging.logGravity", l.logGravity)) return false;
    if (!read("SFConfig.Logging.logZUPT", l.logZUPT)) return false;
    if (!read("SFConfig.Logging.logTbc", l.logTbc)) return false;
    if (!read("SFConfig.Logging.logTimingKPI", l.logTimingKPI)) return false;
    if (!read("SFConfig.Logging.logCountingKPI", l.logCountingKPI)) return false;
    if (!read("SFConfig.Logging.logReloInfo", l.logReloInfo)) return false;
    if (!read("SFConfig.Logging.logExtraBiases", l.logExtraBiases)) return false;
    if (!read("SFConfig.Logging.logStateVariance", l.logStateVariance)) return false;
    if (!read("SFConfig.Logging.logTrackFailStatus", l.logTrackFailStatus)) return false;
    if (!read("SFConfig.Logging.logMapFeatsTracked", l.logMapFeatsTracked)) return false;
    if (!read("SFConfig.Logging.logSpeed", l.logSpeed)) return false;
    if (!read("SFConfig.Logging.logTimeAsSeconds", l.logTimeAsSeconds)) return false;
    if (!read("SFConfig.Logging.logRodriguesRotations", l.logRodriguesRotations)) return false;
    if (!read("SFConfig.Logging.logNumResets", l.logNumResets)) return false;
    if (!read("SFConfig.Logging.logPoseQualityInfo", l.logPoseQualityInfo)) return false;
    if (!read("SFConfig.Logging.logNumIMU", l.logNumIMU)) return false;
    if (!read("SFConfig.Logging.JSONfilename", l.JSONfilename)) return false;
    if (!read("SFConfig.Logging.validateOnline", l.validateOnline)) return false;
    if (!read("SFConfig.Logging.frameTimeLoggingInterval", l.frameTimeLoggingInterval)) return false;
    if (!read("SFConfig.Logging.logSensorsKPI", l.logSensorsKPI)) return false;
    if (!read("SFConfig.Logging.imuLoggingInterval", l.imuLoggingInterval)) return false;
    if (!read("SFConfig.Logging.outputCameraPoseFromHRP", l.outputCameraPoseFromHRP)) return false;
    return true;
}

bool SensorFusionParameters::readKeypointdetector(const KeyReader& read) {
    KeypointdetectorParams& k = Keypointdetector;
    if (!read("SFConfig.Keypointdetector.maxPointsPerCell", k.maxPointsPerCell)) return false;
    {
        const ParseResult harris = read.probe("SFConfig.Keypointdetector.harrisThreshold", k.harrisThreshold);
        if (harris != ParseResult::NotFound && k.harrisThreshold == 10) {
            AR_LOG_ERROR(
                "We should not use old default 10 for SFConfig.Keypointdetector."
                "harrisThreshold. New default 500");
            logAdvice();
            return false;
        }
    }
    if (!read("SFConfig.Keypointdetector.numDetectionLevels", k.numDetectionLevels)) return false;
    if (!read("SFConfig.Keypointdetector.fastThreshold", k.fastThreshold)) return false;
    if (!read("SFConfig.Keypointdetector.dynamic.enabled", k.dynamic.enabled)) return false;
    if (!read("SFConfig.Keypointdetector.dynamic.boostSparseCells", k.dynamic.boostSparseCells)) return false;
    if (!read("SFConfig.Keypointdetector.maskFullCells", k.maskFullCells)) return false;
    if (read.probe("SFConfig.Keypointdetector.minTrackabilityScore", k.minTrackabilityScore) != ParseResult::NotFound) {
        AR_LOG_ERROR("We should use default 0 for SFConfig.Keypointdetector.minTrackabilityScore");
        logAdvice();
        return false;
    }
    if (!read("SFConfig.Keypointdetector.frequencyOption", k.frequencyOption)) return false;
    if (!read("SFConfig.Keypointdetector.useRobustFastHarris", k.useRobustFastHarris)) return false;
    if (!read("SFConfig.Keypointdetector.useStaticMask", k.useStaticMask)) return false;
    if (!read("SFConfig.Keypointdetector.maskMapFeatures", k.maskMapFeatures)) return false;
    if (!read("SFConfig.Keypointdetector.staticMaskFileName", k.staticMaskFileName)) return false;
    return true;
}

bool SensorFusionParameters::readTracker(const KeyReader& read) {
    TrackerParams& t = Tracker;
    if (!read("SFConfig.Tracker.minNCCVal", t.minNCCVal)) return false;
    if (!read("SFConfig.Tracker.minNCCDifference", t.minNCCDifference)) return false;
    if (!read("SFConfig.Tracker.thresholdNCCAtTopLevels", t.thresholdNCCAtTopLevels)) return false;
    if (!read("SFConfig.Tracker.numTrackingLevels", t.numTrackingLevels)) return false;
    if (!read("SFConfig.Tracker.undistortionQuality", t.undistortionQuality)) return false;
    if (!read("SFConfig.Tracker.nccSearchRadius", t.nccSearchRadius)) return false;
    {
        bool useTrackPerLevel = false;
        if (read.probe("SFConfig.Tracker.useTrackPerLevel", useTrackPerLevel) != ParseResult::NotFound)
            AR_LOG_WARNING("SFConfig.Tracker.useTrackPerLevel is deprecated (always uses new FeatureTracker)");
    }
    if (!read("SFConfig.Tracker.rescueFeaturesFailedLevel0", t.rescueFeaturesFailedLevel0)) return false;
    if (!read("SFConfig.Tracker.succeedAllLevels", t.succeedAllLevels)) return false;
    if (!read("SFConfig.Tracker.allowIncompleteObservations", t.allowIncompleteObservations)) return false;
    if (!read("SFConfig.Tracker.addObservations", t.addObservations)) return false;
    if (!read("SFConfig.Tracker.distortionThreshold", t.distortionThreshold)) return false;
    if (!read("SFConfig.Tracker.assumePatchNormalToMidpoint", t.assumePatchNormalToMidpoint)) return false;
    if (!read("SFConfig.Tracker.useLegacyCircle", t.useLegacyCircle)) return false;
    if (!read("SFConfig.Tracker.enlargeSearchAreaForNewFeat", t.enlargeSearchAreaForNewFeat)) return false;
    if (!read("SFConfig.Tracker.usePeakOnBorder", t.usePeakOnBorder)) return false;
    if (!read("SFConfig.Tracker.useConcurrency", t.useConcurrency)) return false;
    return true;
}

bool SensorFusionParameters::readWarmstart(const KeyReader& read) {
    WarmStart& w = Warmstart;
    {
        bool enabled = false;
        if (read.probe("SFConfig.Warmstart.enabled", enabled) != ParseResult::NotFound) {
            AR_LOG_WARNING(
                "Warmstart.enabled is deprecated. Setting Warmstart.saveWarmstart=%d and "
                "Warmstart.useWarmstart=%d",
                int(enabled), int(enabled));
            w.useWarmstart = enabled;
            w.saveWarmstart = enabled;
        }
    }
    if (!read("SFConfig.Warmstart.saveWarmstart", w.saveWarmstart)) return false;
    if (!read("SFConfig.Warmstart.useWarmstart", w.useWarmstart)) return false;
    if (!read.variance("SFConfig.Warmstart.std0wbias", w.wbias)) return false;
    if (!read.variance("SFConfig.Warmstart.std0abias", w.abias)) return false;
    if (!read.variance("SFConfig.Warmstart.std0delta", w.delta)) return false;
    if (!read.variance("SFConfig.Warmstart.std0Kg", w.Kg)) return false;
    if (!read.variance("SFConfig.Warmstart.std0Ka", w.Ka)) return false;
    if (!read("SFConfig.Warmstart.percentEpsilonForSave", w.percentEpsilonForSave)) return false;
    if (!read("SFConfig.Warmstart.poseScoreThresh", w.poseScoreThresh)) return false;
    if (!read("SFConfig.Warmstart.speedThresh", w.speedThresh)) return false;
    if (!read("SFConfig.Warmstart.checkMotion", w.checkMotion)) return false;
    WarmStart::MotionRequirements& m = w.motionRequirements;
    if (!read("SFConfig.Warmstart.MotionRequirements.maxPropStationaryFrames", m.maxPropStationaryFrames)) return false;
    if (!read("SFConfig.Warmstart.MotionRequirements.minMaxSpeed", m.minMaxSpeed)) return false;
    if (!read("SFConfig.Warmstart.MotionRequirements.minRotation", m.minRotation)) return false;
    if (!read("SFConfig.Warmstart.MotionRequirements.minTranslation", m.minTranslation)) return false;
    if (!read("SFConfig.Warmstart.MotionRequirements.minNumFramesOfMovement", m.minNumFramesOfMovement)) return false;
    if (!read("SFConfig.Warmstart.MotionRequirements.logWarmstartMotionCheck", m.logWarmstartMotionCheck)) return false;
    return true;
}

bool SensorFusionParameters::readReset(const KeyReader& read) {
    ResetParams& s = Reset;
    if (!read("SFConfig.Reset.enabled", s.enabled)) return false;
    if (!read("SFConfig.Reset.numFramesZeroMeasIMUrange", s.numFramesZeroMeasIMUrange)) return false;
    if (!read("SFConfig.Reset.numFramesZeroMeas", s.numFramesZeroMeas)) return false;
    if (!read("SFConfig.Reset.numFramesZeroMapMeasForReset", s.numFramesZeroMapMeasForReset)) return false;
    if (!read("SFConfig.Reset.numFramesZeroMapMeasForRelocator", s.numFramesZeroMapMeasForRelocator)) return false;
    if (!read("SFConfig.Reset.maxKeyframesForSmallMap", s.maxKeyframesForSmallMap)) return false;
    if (!read("SFConfig.Reset.numFramesDepthUncReset", s.numFramesDepthUncReset)) return false;
    if (!read("SFConfig.Reset.depthUncThreshFactor", s.depthUncThreshFactor)) return false;
    if (!read("SFConfig.Reset.depthUncThreshErrStd", s.depthUncThreshErrStd)) return false;
    if (!read("SFConfig.Reset.numKeyframesNoGN", s.numKeyframesNoGN)) return false;
    if (!read("SFConfig.Reset.quasiStatAccStdThreshold", s.quasiStatAccStdThreshold)) return false;
    if (!read("SFConfig.Reset.quasiStatGyrStdThreshold", s.quasiStatGyrStdThreshold)) return false;
    if (!read("SFConfig.Reset.resetWithPoseOnly", s.resetWithPoseOnly)) return false;
    if (!read("SFConfig.Reset.quasiStatCheck", s.quasiStatCheck)) return false;
    if (!read("SFConfig.Reset.imageMotionCheck", s.imageMotionCheck)) return false;
    if (!read("SFConfig.Reset.useZero1DvelUpdate", s.useZero1DvelUpdate)) return false;
    if (!read("SFConfig.Reset.numFrames1DvelUpdate", s.numFrames1DvelUpdate)) return false;
    if (!read("SFConfig.Reset.minPoseQualityToSaveNavState", s.minPoseQualityToSaveNavState)) return false;
    if (!read("SFConfig.Reset.maxSpeedToSaveNavState", s.maxSpeedToSaveNavState)) return false;
    return true;
}

bool SensorFusionParameters::readProcessnoise(const KeyReader& read) {
    ProcessnoiseParams& n = Processnoise;
    if (!read.variance("SFConfig.Processnoise.stdWBias", n.wBias)) return false;
    if (!read.variance("SFConfig.Processnoise.stdABias", n.aBias)) return false;
    if (!read.variance("SFConfig.Processnoise.stdGamma", n.gamma)) return false;
    if (!read.variance("SFConfig.Processnoise.stdDelta", n.delta)) return false;
    if (!read.variance("SFConfig.Processnoise.stdAugTsb", n.augTsb)) return false;
    if (!read.variance("SFConfig.Processnoise.stdAugOmsb", n.augOmsb)) return false;
    if (!read.variance("SFConfig.Processnoise.stdFeatPos", n.featPos)) return false;
    if (!read.variance("SFConfig.Processnoise.stdKg", n.Kg)) return false;
    if (!read.variance("SFConfig.Processnoise.stdKa", n.Ka)) return false;
    if (!read.variance("SFConfig.Processnoise.stdOmbg", n.Ombg)) return false;
    if (!read.variance("SFConfig.Processnoise.stdOmbc", n.Ombc)) return false;
    if (!read.variance("SFConfig.Processnoise.stdTbc", n.Tbc)) return false;
    if (!read("SFConfig.Processnoise.varAccelNoise", n.varAccelNoise)) return false;
    if (!read("SFConfig.Processnoise.varGyroNoise", n.varGyroNoise)) return false;
    if (!read("SFConfig.Processnoise.gyroMeasurementRange", n.gyroMeasurementRange)) return false;
    if (!read("SFConfig.Processnoise.accelMeasurementRange", n.accelMeasurementRange)) return false;
    if (!read("SFConfig.Processnoise.accelBandwidthNumSamples", n.accelBandwidthNumSamples)) return false;
    if (!read("SFConfig.Processnoise.accelBandwidthFactor", n.accelBandwidthFactor)) return false;
    if (!read("SFConfig.Processnoise.accelBandwidthJump", n.accelBandwidthJump)) return false;
    return true;
}

bool SensorFusionParameters::readStateinit(const KeyReader& read) {
    StateinitParams& i = Stateinit;
    if (!read("SFConfig.Stateinit.tbc", i.tbc)) return false;
    if (!read("SFConfig.Stateinit.ka", i.ka)) return false;
    if (!read("SFConfig.Stateinit.na", i.na)) return false;
    if (!read("SFConfig.Stateinit.kg", i.kg)) return false;
    if (!read("SFConfig.Stateinit.ng", i.ng)) return false;
    if (!read("SFConfig.Stateinit.ombg", i.ombg)) return false;
    if (!read("SFConfig.Stateinit.ombc", i.ombc)) return false;
    if (!read("SFConfig.Stateinit.wBias", i.wBias)) return false;
    if (!read("SFConfig.Stateinit.aBias", i.aBias)) return false;
    if (!read("SFConfig.Stateinit.delta", i.delta)) return false;
    if (!read("SFConfig.Stateinit.windowInitIMUAverage", i.windowInitIMUAverage)) return false;
    if (!read("SFConfig.Stateinit.minNumInitFeat", i.minNumInitFeat)) return false;
    if (!read("SFConfig.Stateinit.singleUpdatePerIMUMeasurement", i.singleUpdatePerIMUMeasurement)) return false;
    if (!read("SFConfig.Stateinit.gravityDirection_b", i.gravityDirection_b)) return false;
    return true;
}

bool SensorFusionParameters::readInitialuncertainty(const KeyReader& read) {
    InitialuncertaintyParams& u = Initialuncertainty;
    if (!read.variance("SFConfig.Initialuncertainty.std0wbias", u.wbias)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0abias", u.abias)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0OmSB", u.OmSB)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Tsb", u.Tsb)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Vsb", u.Vsb)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Gamma", u.Gamma)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Delta", u.Delta)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Kg", u.Kg)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Ka", u.Ka)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Ng", u.Ng)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Na", u.Na)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Ombg", u.Ombg)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Ombc", u.Ombc)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0Tbc", u.Tbc)) return false;
    if (!read.variance("SFConfig.Initialuncertainty.std0DepthFeat", u.DepthFeat)) return false;
    return true;
}

bool SensorFusionParameters::readMeasurementnoise(const KeyReader& read) {
    MeasurementnoiseParams& e = Measurementnoise;
    if (!read("SFConfig.Measurementnoise.varGravityNoise", e.varGravityNoise)) return false;
    if (!read("SFConfig.Measurementnoise.varZeroVelocityNoise", e.varZeroVelocityNoise)) return false;
    if (!read("SFConfig.Measurementnoise.varZeroVelocity1Dnoise", e.varZeroVelocity1Dnoise)) return false;
    if (!read("SFConfig.Measurementnoise.varPixelNoise", e.varPixelNoise)) return false;
    if (!read("SFConfig.Measurementnoise.stdCamNoise", e.stdCamNoise)) return false;
    {
        float varPixelNoise1DEKF = 0.0f;
        if (read.probe("SFConfig.Measurementnoise.varPixelNoise1DEKF", varPixelNoise1DEKF) != ParseResult::NotFound)
            AR_LOG_WARNING(
                "Measurementnoise.varPixelNoise1DEKF is deprecated as the 1D EKF uses the "
                "feature measurement covariance from the tracker.");
    }
    if (!read("SFConfig.Measurementnoise.varZeroPositionNoise", e.varZeroPositionNoise)) return false;
    if (!read("SFConfig.Measurementnoise.useUndistortFeatMeasCov", e.useUndistortFeatMeasCov)) return false;
    if (!read("SFConfig.Measurementnoise.useAdaptCompFeatMeasCov", e.useAdaptCompFeatMeasCov)) return false;
    if (!read("SFConfig.Measurementnoise.useLevel1MeasNoiseCovIfNoisy", e.useLevel1MeasNoiseCovIfNoisy)) return false;
    return true;
}

bool SensorFusionParameters::readStereo(const KeyReader& read) {
    StereoConfig& c = StereoCfg;
    if (!read("SFConfig.Stereo.useStereoVIO", c.useStereoVIO)) return false;
    if (!read("SFConfig.Stereo.useStereoTrack", c.useStereoTrack)) return false;
    if (!read("SFConfig.Stereo.useStereoUpdate", c.useStereoUpdate)) return false;
    {
        bool useDepthPrior = c.useDepthPrior;
        if (read.probe("SFConfig.Stereo.useDepthPrior", useDepthPrior) != ParseResult::NotFound) {
            AR_LOG_ERROR("Stereo tag only needs useStereoVIO=true or false");
            logAdvice();
            return false;
        }
    }
    if (!read("SFConfig.Stereo.use2ndPassRefinement", c.use2ndPassRefinement)) return false;
    if (!read("SFConfig.Stereo.useStereoOutstateUpdate", c.useStereoOutstateUpdate)) return false;
    if (!read("SFConfig.Stereo.useStereoOutstateTrack", c.useStereoOutstateTrack)) return false;
    if (!read("SFConfig.Stereo.debugLogging", c.debugLogging)) return false;
    {
        bool validateOnline = Logging.validateOnline;
        const ParseResult result = read.probe("SFConfig.Stereo.validateOnline", validateOnline);
        if (result != ParseResult::NotFound) {
            AR_LOG_ERROR("validateOnline should be set with Logging.validateOnline");
            if (result == ParseResult::Parsed) Logging.validateOnline = validateOnline;
        }
    }
    if (!read("SFConfig.Stereo.minDepth", c.minDepth)) return false;
    if (!read("SFConfig.Stereo.infinityDepth", c.infinityDepth)) return false;
    {
        int sigmaNumber = 0;
        if (read.probe("SFConfig.Stereo.lowerSigmaNumber", sigmaNumber) != ParseResult::NotFound ||
            read.probe("SFConfig.Stereo.upperSigmaNumber", sigmaNumber) != ParseResult::NotFound) {
            AR_LOG_ERROR("Stereo tag only needs useStereoVIO=true or false");
            logAdvice();
            return false;
        }
    }
    if (!read("SFConfig.Stereo.minScoreDiffForAccept", c.minScoreDiffForAccept)) return false;
    if (!read("SFConfig.Stereo.minScoreForAcceptSAD", c.minScoreForAcceptSAD)) return false;
    if (!read("SFConfig.Stereo.enableStereoTrackOutlierRejection", c.enableStereoTrackOutlierRejection)) return false;
    if (!read("SFConfig.Stereo.maxStereoFeatureTrackError", c.maxStereoFeatureTrackError)) return false;
    if (!read("SFConfig.Stereo.relDepthDifferenceFor2ndPassRefinement", c.relDepthDifferenceFor2ndPassRefinement))
        return false;
    if (!read("SFConfig.Stereo.useMonoWhenFewStereoThresh", c.useMonoWhenFewStereoThresh)) return false;
    if (!read("SFConfig.Stereo.localizationErrAndCalibrationErr_Pix", c.localizationErrAndCalibrationErr_Pix))
        return false;
    {
        int matchingMeasure = c.matchingMeasure;
        if (!read("SFConfig.Stereo.matchingMeasure", matchingMeasure)) return false;
        c.matchingMeasure = static_cast<uint8_t>(matchingMeasure);
    }
    if (!read("SFConfig.Stereo.patchSize", c.patchSize)) return false;
    if (!read("SFConfig.Stereo.correctStereoMeasurementCovariance", c.correctStereoMeasurementCovariance)) return false;
    if (!read("SFConfig.Stereo.minDepthStd", c.minDepthStd)) return false;
    StereoConfig::StereoCalibFailDetectConfig& x = c.StereoCalibFailDetect;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.numFailuresRequired", x.numFailuresRequired)) return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.propMatchesWhenGoodThresh", x.propMatchesWhenGoodThresh))
        return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.numExtraMatchesWhenGood", x.numExtraMatchesWhenGood)) return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.propMatchesWhenBadThresh", x.propMatchesWhenBadThresh))
        return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.numFewerMatchesWhenBad", x.numFewerMatchesWhenBad)) return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.nearbyAngleDegrees", x.nearbyAngleDegrees)) return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.nearbyDistMoved", x.nearbyDistMoved)) return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.similarityThreshold", x.similarityThreshold)) return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.margin", x.margin)) return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.poseScoreThreshold", x.poseScoreThreshold)) return false;
    if (!read("SFConfig.Stereo.StereoCalibFailDetect.smoothingFactor", x.smoothingFactor)) return false;
    // Reported only; the binding limits are the validity rules. The reports carry
    // the expressions as written, so the formatter must not respace them.
    // clang-format off
    AR_ASSERT(StereoCfg.infinityDepth > 2 && "Depths are clamped to at most infinityDepth. The implementation should be changed elsewhere if we want to restrict what depths are used");
    AR_ASSERT(StereoCfg.minDepth > 0.01);
    AR_ASSERT(StereoCfg.patchSize >= 8 && StereoCfg.patchSize <= 26 && StereoCfg.patchSize % 2 == 0);
    AR_ASSERT(StereoCfg.relDepthDifferenceFor2ndPassRefinement>=0 && StereoCfg.relDepthDifferenceFor2ndPassRefinement < 2);
    AR_ASSERT(StereoCfg.localizationErrAndCalibrationErr_Pix>=0.5f && StereoCfg.localizationErrAndCalibrationErr_Pix < 5);
    AR_ASSERT(StereoCfg.useMonoWhenFewStereoThresh>=0 && StereoCfg.useMonoWhenFewStereoThresh <= 1);
    // clang-format on
    return true;
}

bool SensorFusionParameters::readPropagation(const KeyReader& read) {
    if (!read("SFConfig.Propagation.doSkipOnTime", Propagation.doSkipOnTime)) return false;
    if (!read("SFConfig.Propagation.numCovPropToSkip", Propagation.numCovPropToSkip)) return false;
    if (!read("SFConfig.Propagation.minCovPropDT", Propagation.minCovPropDT)) return false;
    if (!read("SFConfig.Propagation.useUpdatedProp", Propagation.useUpdatedProp)) return false;
    return true;
}

bool SensorFusionParameters::readVIOMode(const KeyReader& read) {
    if (!read("SFConfig.VIOMode.useInitMode", VIOMode.useInitMode)) return false;
    if (!read("SFConfig.VIOMode.initFrames", VIOMode.initFrames)) return false;
    if (VIOMode.useInitMode) VIOMode.initModeActive = true;
    return true;
}

bool SensorFusionParameters::checkEKFInnovationKey(const KeyReader& read) {
    if (read.probe("SFConfig.EKF.correctInnovationCovariance", EKF.correctInnovationCovariance) !=
            ParseResult::NotFound &&
        !EKF.correctInnovationCovariance) {
        AR_LOG_ERROR("We recommend setting SFConfig.EKF.correctInnovationCovariance");
        logAdvice();
        return false;
    }
    return true;
}

bool SensorFusionParameters::readHRP(const KeyReader& read) {
    if (!read("SFConfig.HRP.maxJumpRelToSpeed", HRP.maxJumpRelToSpeed)) return false;
    if (!read("SFConfig.HRP.minSpeedForCorrectionReduction", HRP.minSpeedForCorrectionReduction)) return false;
    if (!read("SFConfig.HRP.runningAverageRate", HRP.runningAverageRate)) return false;
    if (!read("SFConfig.HRP.speedCorrectionRate", HRP.speedCorrectionRate)) return false;
    if (!read("SFConfig.HRP.factorToPreventCorrectionGrowth", HRP.factorToPreventCorrectionGrowth)) return false;
    return true;
}

bool SensorFusionParameters::readEKF(const KeyReader& read) {
    if (!read("SFConfig.EKF.correctStateCovariance", EKF.correctStateCovariance)) return false;
    if (!read("SFConfig.EKF.regularizationFactor", EKF.regularizationFactor)) return false;
    if (!read("SFConfig.EKF.stateRegularizationLimit", EKF.stateRegularizationLimit)) return false;
    if (!read("SFConfig.EKF.maxConsecutiveRegularizations", EKF.maxConsecutiveRegularizations)) return false;
    if (!read("SFConfig.EKF.covarianceUpate", EKF.covarianceUpate)) return false;
    if (!read("SFConfig.EKF.dampUpdateBelowSpeed", EKF.dampUpdateBelowSpeed)) return false;
    if (!read("SFConfig.EKF.covDampingFactor", EKF.covDampingFactor)) return false;
    if (!read("SFConfig.EKF.maxDelta", EKF.maxDelta)) return false;
    return true;
}

bool SensorFusionParameters::readMapping(const KeyReader& read) {
    MappingConfig& a = MappingCfg;
    if (!read("SFConfig.Mapping.enabled", a.enabled)) return false;
    if (!read("SFConfig.Mapping.maxFeaturesToTrack", a.maxFeaturesToTrack)) return false;
    if (read.probe("SFConfig.Mapping.fixedPixelErrorVar", a.fixedPixelErrorVar) != ParseResult::NotFound &&
        a.fixedPixelErrorVar < 5) {
        AR_LOG_ERROR("MappingCfg.fixedPixelErrorVar is below the range where it will work well");
        logAdvice();
        return false;
    }
    if (!read("SFConfig.Mapping.enableStereoUpdates", a.enableStereoUpdates)) return false;
    if (!read("SFConfig.Mapping.flagMappedFeatures", a.flagMappedFeatures)) return false;
    if (!read("SFConfig.Mapping.maskTrackedMapFeaturesOnly", a.maskTrackedMapFeaturesOnly)) return false;
    if (!read("SFConfig.Mapping.maxMapFeatures", a.maxMapFeatures)) return false;
    if (!read("SFConfig.Mapping.Management.enabled", a.Management.enabled)) return false;
    if (!read("SFConfig.Mapping.Management.minNumTrialForTrackScore", a.Management.minNumTrialForTrackScore))
        return false;
    if (!read("SFConfig.Mapping.Management.minFeatureTrackScore", a.Management.minFeatureTrackScore)) return false;
    if (!read("SFConfig.Mapping.Management.maxDistance", a.Management.maxDistance)) return false;
    if (!read("SFConfig.Mapping.writeDebugImages", a.writeDebugImages)) return false;
    if (!read.filenameTemplate("SFConfig.Mapping.debugImageFilenameFormat", a.debugImageFilenameFormat,
                               TemplateArgument::Integer, true))
        return false;
    return true;
}

bool SensorFusionParameters::readSliceMapping(const KeyReader& read) {
    SliceMappingConfig& b = SliceMappingCfg;
    if (!read("SFConfig.SliceMapping.enabled", b.enabled)) return false;
    if (!read("SFConfig.SliceMapping.enableLargeMapCreationTest", b.enableLargeMapCreationTest)) return false;
    if (!read("SFConfig.SliceMapping.maxFeaturesToTrack", b.maxFeaturesToTrack)) return false;
    if (!read("SFConfig.SliceMapping.fixedPixelErrorVar", b.fixedPixelErrorVar)) return false;
    if (!read("SFConfig.SliceMapping.enableStereoUpdates", b.enableStereoUpdates)) return false;
    if (!read("SFConfig.SliceMapping.maxMapFeatures", b.maxMapFeatures)) return false;
    if (!read("SFConfig.SliceMapping.Management.enabled", b.Management.enabled)) return false;
    if (!read("SFConfig.SliceMapping.Management.minNumTrialForTrackScore", b.Management.minNumTrialForTrackScore))
        return false;
    if (!read("SFConfig.SliceMapping.Management.minFeatureTrackScore", b.Management.minFeatureTrackScore)) return false;
    if (!read("SFConfig.SliceMapping.Management.maxDistance", b.Management.maxDistance)) return false;
    if (!read("SFConfig.SliceMapping.inertial.resetVelocityOnEachFrame", b.inertial.resetVelocityOnEachFrame))
        return false;
    if (!read("SFConfig.SliceMapping.inertial.maxIntegratedTime", b.inertial.maxIntegratedTime)) return false;
    if (!read("SFConfig.SliceMapping.framesDelayBeforeMapperChecks", b.framesDelayBeforeMapperChecks)) return false;
    if (!read("SFConfig.SliceMapping.minKeyframeDistance", b.minKeyframeDistance)) return false;
    if (!read("SFConfig.SliceMapping.minKeyframeAngle", b.minKeyframeAngle)) return false;
    return true;
}

bool SensorFusionParameters::readKveConfig(const KeyReader& read) {
    KveConfigParams& v = KveConfig;
    if (!read("SFConfig.KveConfig.enable", v.enable)) return false;
    if (!read("SFConfig.KveConfig.ScalerParams.octaves", v.ScalerParams.octaves)) return false;
    if (!read("SFConfig.KveConfig.ScalerParams.ratio", v.ScalerParams.ratio)) return false;
    if (!read("SFConfig.KveConfig.ScalerParams.bAsyncEnable", v.ScalerParams.bAsyncEnable)) return false;
    if (!read("SFConfig.KveConfig.NccParams.StartLevel", v.NccParams.StartLevel)) return false;
    if (!read("SFConfig.KveConfig.NccParams.ThresholdL0", v.NccParams.ThresholdL0)) return false;
    if (!read("SFConfig.KveConfig.NccParams.ThresholdL1", v.NccParams.ThresholdL1)) return false;
    if (!read("SFConfig.KveConfig.NccParams.ThresholdL2", v.NccParams.ThresholdL2)) return false;
    if (!read("SFConfig.KveConfig.HcdParams.StartLevel", v.HcdParams.StartLevel)) return false;
    if (!read("SFConfig.KveConfig.HcdParams.ThresholdL0", v.HcdParams.ThresholdL0)) return false;
    if (!read("SFConfig.KveConfig.HcdParams.ThresholdL1", v.HcdParams.ThresholdL1)) return false;
    if (!read("SFConfig.KveConfig.HcdParams.ThresholdL2", v.HcdParams.ThresholdL2)) return false;
    if (!read("SFConfig.KveConfig.HcdParams.bAsyncEnable", v.HcdParams.bAsyncEnable)) return false;
    if (!read("SFConfig.KveConfig.StereoParams.StereoMatchingThreshold", v.StereoParams.StereoMatchingThreshold))
        return false;
    return true;
}

bool SensorFusionParameters::readDebugConfig(const KeyReader& read) {
    DebugConfigParams& g = DebugConfig;
    if (!read("SFConfig.DebugConfig.saveFeatureOverlayImages", g.saveFeatureOverlayImages)) return false;
    if (!read.filenameTemplate("SFConfig.DebugConfig.featureOverlayFilename", g.featureOverlayFilename,
                               TemplateArgument::Integer, false))
        return false;
    if (!read("SFConfig.DebugConfig.saveFeatureHeatMaps", g.saveFeatureHeatMaps)) return false;
    if (!read.filenameTemplate("SFConfig.DebugConfig.featureHeatMapFilename", g.featureHeatMapFilename,
                               TemplateArgument::Text, false))
        return false;
    return true;
}


bool SensorFusionParameters::checkConfigValidity(const ConfigNode& root) {
    // The rules in their order; the first broken one ends the test.
    return checkFeatureLimits() && checkStereoRules() && checkMappingRules(root) && checkGravityRules() &&
           checkLoggingRules();
}

bool SensorFusionParameters::checkFeatureLimits() const {
    if (MappingCfg.enabled && SliceMappingCfg.enabled) {
        AR_LOG_ERROR("MappingCfg.enabled & SliceMappingCfg.enabled should not be both set to true");
        return false;
    }
    if (MappingCfg.enabled && Features.maxInState > MappingCfg.maxFeaturesToTrack) {
        AR_LOG_ERROR("SFConfig.Mapping.maxFeaturesToTrack should be bigger than Features.maxInState");
        return false;
    }
    if ((MappingCfg.enabled ? MappingCfg.maxFeaturesToTrack : Features.maxInState) > MAX_FEATURES_TO_TRACK) {
        AR_LOG_ERROR(
            "MappingCfg.maxFeaturesToTrack or Features.maxInState should be less than "
            "MAX_FEATURES_TO_TRACK=%d (increase MAX_FEATURES_TO_TRACK if required)",
            MAX_FEATURES_TO_TRACK);
        return false;
    }
    if (Features.maxInStateMeasure <= 0 || Features.maxInStateMeasure > Features.maxInState) {
        AR_LOG_WARNING("Features.maxInStateMeasure must be in (1, Features.maxInState)");
        return false;
    }
    if (Features.maxOutState > MAX_FEATURES_TO_TRACK) {
        AR_LOG_ERROR(
            "Features.maxOutState should be less than MAX_FEATURES_TO_TRACK=%d (increase "
            "MAX_FEATURES_TO_TRACK if required)",
            MAX_FEATURES_TO_TRACK);
        return false;
    }
    if (Features.maxInState > MAX_INSTATE_FEAT) {
        AR_LOG_ERROR(
            "Features.maxInState should be less than MAX_INSTATE_FEAT=%d (increase MAX_INSTATE_FEAT if "
            "required)",
            MAX_INSTATE_FEAT);
        return false;
    }
    if (Features.minInState > Features.maxInState) {
        AR_LOG_ERROR("Features.minInState should be less than Features.maxInState");
        return false;
    }
    if (Delaylineupdate.delayLineSize > MAX_SLIDING_WINDOW_LENGTH) {
        AR_LOG_ERROR(
            "Delaylineupdate.delayLineSize > MAX_SLIDING_WINDOW_LENGTH=%d (increase "
            "MAX_SLIDING_WINDOW_LENGTH if required)",
            MAX_SLIDING_WINDOW_LENGTH);
        return false;
    }
    if (Tracker.numTrackingLevels > MAX_TRACKING_LEVELS) {
        AR_LOG_ERROR("Tracker.numTrackingLevels > MAX_TRACKING_LEVELS=%d", MAX_TRACKING_LEVELS);
        return false;
    }
    if (Keypointdetector.numDetectionLevels > MAX_PYRAMID_LEVELS + 1) {
        AR_LOG_ERROR("KeypointDetector.numLevels-1 > ImgPyramid.MAX_LEVELS=%d", MAX_PYRAMID_LEVELS);
        return false;
    }
    return true;
}

bool SensorFusionParameters::checkStereoRules() const {
    const StereoConfig& c = StereoCfg;
    if (c.infinityDepth < 2) {
        AR_LOG_ERROR(
            "Depths are clamped to at most infinityDepth. The implementation should be "
            "changed elsewhere if we want to restrict what depths are used");
        return false;
    }
    if (c.minDepth > c.infinityDepth || double(c.minDepth) < 0.01) {
        AR_LOG_ERROR("Min depth should be positive, e.g. approx 10cm-30cm, and less than infinityDepth");
        return false;
    }
    if (c.patchSize < 8 || c.patchSize > 26) {
        AR_LOG_ERROR("Stereo patch size out of bounds");
        return false;
    }
    if (c.patchSize % 2 != 0) {
        AR_LOG_ERROR("Stereo patch size must be even");
        return false;
    }
    if (c.relDepthDifferenceFor2ndPassRefinement < 0 || c.relDepthDifferenceFor2ndPassRefinement > 2) {
        AR_LOG_ERROR("relDepthDifferenceFor2ndPassRefinement out of bounds");
        return false;
    }
    if (c.localizationErrAndCalibrationErr_Pix < 0.5f || c.localizationErrAndCalibrationErr_Pix > 5) {
        AR_LOG_ERROR("StereoCfg.localizationErrAndCalibrationErr_Pix outside reasonable range");
        return false;
    }
    if (c.useMonoWhenFewStereoThresh < 0 || c.useMonoWhenFewStereoThresh > 1) {
        AR_LOG_ERROR("StereoCfg.useMonoWhenFewStereoThresh outside reasonable range");
        return false;
    }
    if (c.lowerSigmaNumber < 1 || c.lowerSigmaNumber > 6 || c.upperSigmaNumber < 1 || c.upperSigmaNumber > 6) {
        AR_LOG_ERROR(
            "StereoCfg.lowerSigmaNumber or upperSigmaNumber outside reasonable range. "
            "POSSIBLE OUT OF DATE CONFIG IN USE.");
        return false;
    }
    if (gn.useStereo && !c.useStereoVIO) {
        AR_LOG_ERROR(
            "StereoCfg.useStereoVIO should be true to use GN.useStereo. Also ensure that the "
            "sequence is stereo.");
        return false;
    }
    if (gn.useStereo && !c.useStereoOutstateUpdate && !c.useStereoOutstateTrack) {
        AR_LOG_ERROR("StereoCfg.useStereoOutstateUpdate should be true to use GN.useStereo.");
        return false;
    }
    // Written so that a NaN threshold, like every float rule, passes.
    if (gn.useStereo && (Features.selectionThreshold < 0 || Features.selectionThreshold > 0)) {
        AR_LOG_ERROR(
            "Features.selectionThreshold must be 0 to correctly set the chi-squared threshold "
            "for multiple cameras.");
        return false;
    }
    if (gn.useStereo && !gn.useStereoSlidingWindowUpdate &&
        gn.monoSlidingWindowUpdateCameraIndex > MAX_NUM_CAMERAS - 1) {
        AR_LOG_ERROR(
            "GN.monoSlidingWindowUpdateCameraIndex must be an integer between 0 and maximum number of "
            "cameras - 1 ( = %d).",
            int(MAX_NUM_CAMERAS - 1));
        return false;
    }
    if (c.useStereoOutstateUpdate && c.useStereoOutstateTrack) {
        AR_LOG_ERROR("StereoCfg.useStereoOutstateUpdate and StereoCfg.useStereoOutstateTrack should not be both true");
        return false;
    }
    if (c.useStereoUpdate && c.useStereoTrack) {
        AR_LOG_ERROR("StereoCfg.useStereoUpdate and StereoCfg.useStereoTrack should not be both true");
        return false;
    }
    return true;
}

bool SensorFusionParameters::checkMappingRules(const ConfigNode& root) {
    if (Relocator.enabled && !SliceMappingCfg.enabled) {
        AR_LOG_ERROR("Relocator.enabled should not be set to true when SliceMappingCfg.enabled is false");
        return false;
    }
    bool synchronousMapper = false;
    if (AR::Common::ConfigKeyReader(root).read("Vesko.SLAM.Mapper.synchronousMode", synchronousMapper) ==
            ParseResult::Parsed &&
        synchronousMapper && !SliceMappingCfg.synchronousPostTrack) {
        AR_LOG_WARNING("synchronousPostTrack is set to true following synchronous mapper mode");
        SliceMappingCfg.synchronousPostTrack = true;
    }
    return true;
}

bool SensorFusionParameters::checkGravityRules() const {
    if (Autocal.estimateGravity && Initialuncertainty.Gamma <= 0) {
        AR_LOG_ERROR("std0Gamma should be > 0 when estimateGravityInState is on");
        return false;
    }
    if (!Autocal.estimateGravity && Initialuncertainty.OmSB == 0) {
        AR_LOG_ERROR("var0OmSB must be > 0 when estimateGravityInState is off");
        return false;
    }
    if (!Autocal.estimateGravity && Pseudomeasurements.useGravityUpdate) {
        AR_LOG_ERROR("useGravityUpdate must be off when estimateGravityInState is off");
        return false;
    }
    if (!Autocal.estimateGravity && Reset.resetWithPoseOnly) {
        AR_LOG_ERROR("resetWithPoseOnly will not work when estimateGravityInState is off");
        return false;
    }
    return true;
}

bool SensorFusionParameters::checkLoggingRules() const {
    // The frame counter is taken modulo this interval.
    if (Logging.frameTimeLoggingInterval < 1) {
        AR_LOG_ERROR("Logging.frameTimeLoggingInterval must be at least 1");
        return false;
    }
    return true;
}

void SensorFusionParameters::flagNondeterminism() const {
    if (Features.randSeed == 0) AR_LOG_DEBUG("NONDETERMINISM expected because Features.randSeed==0 (=use timer)");
    if (Relocator.enabled && Relocator.asynchronousMode)
        AR_LOG_DEBUG("NONDETERMINISM expected because Relocator.asynchronousMode is true");
}

bool SensorFusionParameters::override(const ConfigNode& root) {
    if (root.getChild("SFConfig") == nullptr) {
        AR_LOG_WARNING("SensorFusionParameters::override() - No configuration file found. Using DEFAULT parameters.");
        return true;
    }
    AR_LOG_INFO("Start overriding configuration parameters.");
    const bool valid = checkConfigValidity(root);
    const ParseResult level = AR::Common::ConfigKeyReader(root).read("SFConfig.Logging.level", Logging.level);
    if (level == ParseResult::ParseError) return false;
    if (level == ParseResult::Parsed) AR::Common::Logger::getInstance().setLevel(Logging.level);
    AR_LOG_INFO("Finish overriding configuration parameters.");
    return valid;
}

bool SensorFusionParameters::warmStartSave(const State&, const SFTypeVector&) const { return true; }

}  // namespace VIO
