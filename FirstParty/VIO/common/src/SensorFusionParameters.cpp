/*
 * Fills the sensor fusion's parameter record from a configuration tree and decides whether the
 * result can be run. Tables of rows tie a key to a field of the record or to a temporary, and some
 * rows carry a handling that derives, reports or refuses once its key has been looked up. init
 * reads the tables in a fixed order, with defaults set between them, then runs the check methods
 * and reads the log level last. override repeats the checks and the level read on the record as it
 * stands, and readDeviceStateinit reads a subset of the start values from another tree.
 */
#include "VIO/common/SensorFusionParameters.h"

#include <cmath>
#include <cstring>

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/ParseResult.h"
#include "AR/Common/StringTool.h"
#include "SLAM/config/keys/ConfigKeys.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

using AR::Common::ConfigNode;
using AR::Common::ParseResult;
using AR::Common::String;

namespace {

using namespace AR::Common::ConfigKeyTable;
using Keys = SensorFusionParameters::Keys;

// checkFeatureLimits lets numDetectionLevels go up to this plus one, so up to 9.
// checkSelectionRules narrows the range to 1 to 3 afterwards, so a value from 4 to 9 is refused
// there and not by the limit built on this constant.
const int MAX_PYRAMID_LEVELS = 8;
// Unsigned on purpose of the comparison in checkStereoRules: a camera index is tested against 2 -
// 1 = 1 in unsigned arithmetic, so a negative int index turns into a huge number and is refused as
// well.
const unsigned int MAX_NUM_CAMERAS = 2;

// Logged through logAdvice by the refuse handlings below, right after the message that names the
// key at fault. Handlings that merely report a deprecated key and go on do not log it.
const char* const kAdvice =
    "This config has parameters we don't recommend any more. Please update <SFConfig> section to include only "
    "Stereo, Mapping, Warmstart and Logging tags (and device config if needed)";

void logAdvice() { AR_LOG_ERROR("%s", kAdvice); }

using TemplateArgument = AR::Common::StringTool::TemplateArgument;

// The reader's temporaries: deprecated keys are read into them and reported.
// useDepthPrior starts at the record's value, which the reader puts in.
struct Temporaries {
    // Shared by the rows of four deprecated switches: CameraModel.fishEye, Autocal.enabled,
    // Tracker.useTrackPerLevel and Warmstart.enabled. Each of those rows passes false as its own
    // start value, so a handling does not depend on what an earlier switch left here.
    bool flag = false;
    // Takes Measurementnoise.varPixelNoise1DEKF, whose handling logs a warning and leaves the
    // number unused.
    float number = 0.0f;
    // Takes both Stereo.lowerSigmaNumber and Stereo.upperSigmaNumber. Their values never reach
    // StereoCfg, so the range test on the sigma numbers in checkStereoRules sees what the record
    // already held.
    int sigmaNumber = 0;
    // Its row is built with keyOnly and so names no start value, unlike the rows that use the
    // other temporaries. That is why readRows has to fill it from the record before the table is
    // read.
    bool useDepthPrior = false;
};

// A row and the reading handed to its handling share these two type arguments. A handling takes a
// Read and finds in it the record (cfg), the outcome of the lookup (result, wasRead) and the
// value, and returns false to refuse the configuration.
typedef ConfigKey<SensorFusionParameters, Temporaries> Row;
typedef Reading<SensorFusionParameters, Temporaries> Read;

// ---- handlings, each named in the row of the key it follows ----

bool reportDeprecatedFishEye(const Read& r) {
    // The value itself is dropped: nothing is carried over to the calibration flag that the
    // message names, so a configuration that still uses the old key has to be edited to keep its
    // effect.
    if (r.result != ParseResult::NotFound)
        AR_LOG_ERROR("CameraModel.fishEye is deprecated. Use Calibration.fish_eye flag instead.");
    return true;
}

// Follows Features.maxInState, row 2. It must run before rows 3 and 4, which read
// maxInStateMeasure and minInState: a configuration that gives those keys replaces the derived
// values, and one that does not keeps them. Moving this row behind them would overwrite what the
// user configured.
bool deriveInStateLimits(const Read& r) {
    r.cfg.Features.setDefaultParametersDependentOnMaxInState();
    return true;
}

// The old switch can turn the two estimates on but not off: a value of false leaves estimateOmbc
// and estimateTbc as they were. Its row, 84, stands before rows 91 and 92, so an explicit
// estimateOmbc or estimateTbc in the same configuration has the last word.
bool applyDeprecatedAutocal(const Read& r) {
    // Skips a key that is present but could not be parsed as well as a missing one, since
    // value<bool>() is used below and has a meaning only after a successful read.
    if (!r.wasRead()) return true;
    AR_LOG_WARNING(
        "Autocal.enabled is deprecated. When you run IMU calibration the flag will be "
        "removed from your config file.");
    if (r.value<bool>()) {
        AR_LOG_WARNING("Setting estimateOmbc/estimateTbc to true by default.");
        r.cfg.Autocal.estimateOmbc = true;
        r.cfg.Autocal.estimateTbc = true;
    }
    return true;
}

// Refuses a configuration that spells out the value 10. The test reads the field in the record,
// which the row has filled by then. A missing key passes even if the record holds 10, so the
// refusal depends on what the configuration says and not on the default.
bool refuseOldHarrisDefault(const Read& r) {
    if (r.result == ParseResult::NotFound || r.cfg.Keypointdetector.harrisThreshold != 10) return true;
    AR_LOG_ERROR(
        "We should not use old default 10 for SFConfig.Keypointdetector."
        "harrisThreshold. New default 500");
    logAdvice();
    return false;
}

// The presence of the key is enough to refuse, whatever its value: a configuration that states the
// recommended 0 is turned down too. The way to satisfy it is to leave the key out.
bool refuseTrackabilityScore(const Read& r) {
    if (r.result == ParseResult::NotFound) return true;
    AR_LOG_ERROR("We should use default 0 for SFConfig.Keypointdetector.minTrackabilityScore");
    logAdvice();
    return false;
}

// Presence is reported and the value ignored, so true and false lead to the same behaviour.
bool reportDeprecatedTrackPerLevel(const Read& r) {
    if (r.result != ParseResult::NotFound)
        AR_LOG_WARNING("SFConfig.Tracker.useTrackPerLevel is deprecated (always uses new FeatureTracker)");
    return true;
}

// Present at all (an unparsable value counts as false), it sets both switches.
bool applyDeprecatedWarmstart(const Read& r) {
    if (r.result == ParseResult::NotFound) return true;
    // Unlike the Autocal switch, false is applied too. The row, 167, stands before the rows of
    // saveWarmstart and useWarmstart (168 and 169), so for enabled = true with useWarmstart =
    // false the record ends with saving on and use off.
    const bool enabled = r.value<bool>();
    AR_LOG_WARNING(
        "Warmstart.enabled is deprecated. Setting Warmstart.saveWarmstart=%d and "
        "Warmstart.useWarmstart=%d",
        int(enabled), int(enabled));
    r.cfg.Warmstart.useWarmstart = enabled;
    r.cfg.Warmstart.saveWarmstart = enabled;
    return true;
}

// The key remains legal so that older configurations still load. Its number goes into a temporary
// and no field of the record changes.
bool reportDeprecatedPixelNoise1DEKF(const Read& r) {
    if (r.result != ParseResult::NotFound) {
        AR_LOG_WARNING(
            "Measurementnoise.varPixelNoise1DEKF is deprecated as the 1D EKF uses the "
            "feature measurement covariance from the tracker.");
    }
    return true;
}

// Shared by the rows of Stereo.useDepthPrior, lowerSigmaNumber and upperSigmaNumber. These keys
// are read into temporaries, so the record stays untouched while their mere presence ends in a
// refusal.
bool refuseStereoTag(const Read& r) {
    if (r.result == ParseResult::NotFound) return true;
    AR_LOG_ERROR("Stereo tag only needs useStereoVIO=true or false");
    logAdvice();
    return false;
}

// The deprecated Stereo.validateOnline is read into Logging.validateOnline.
bool reportStereoValidateOnline(const Read& r) {
    if (r.result != ParseResult::NotFound) AR_LOG_ERROR("validateOnline should be set with Logging.validateOnline");
    return true;
}

// Reported only; the binding limits are the validity rules. The reports carry
// the expressions as written, so the formatter must not respace them.
bool reportStereoBounds(const Read& r) {
    const SensorFusionParameters::StereoConfig& StereoCfg = r.cfg.StereoCfg;
    // clang-format off
    AR_ASSERT(StereoCfg.infinityDepth > 2 && "Depths are clamped to at most infinityDepth. The implementation should be changed elsewhere if we want to restrict what depths are used");
    // The literal is a double, so the float field is widened before the comparison. A configured
    // 0.01 is held as roughly 0.00999999978 and therefore does not pass, here or in
    // checkStereoRules.
    AR_ASSERT(StereoCfg.minDepth > 0.01);
    AR_ASSERT(StereoCfg.patchSize >= 8 && StereoCfg.patchSize <= 26 && StereoCfg.patchSize % 2 == 0);
    // The upper ends of this range and the next are open here, while checkStereoRules accepts
    // them: a relDepthDifferenceFor2ndPassRefinement of exactly 2 is reported by this line and
    // still passes the rules. The same goes for a localization error of exactly 5.
    AR_ASSERT(StereoCfg.relDepthDifferenceFor2ndPassRefinement>=0 && StereoCfg.relDepthDifferenceFor2ndPassRefinement < 2);
    AR_ASSERT(StereoCfg.localizationErrAndCalibrationErr_Pix>=0.5f && StereoCfg.localizationErrAndCalibrationErr_Pix < 5);
    AR_ASSERT(StereoCfg.useMonoWhenFewStereoThresh>=0 && StereoCfg.useMonoWhenFewStereoThresh <= 1);
    // clang-format on
    return true;
}

// Placed on VIOMode.initFrames, row 302, so that useInitMode from row 301 has already been read.
// It sets initModeActive but never clears it: with useInitMode off the flag keeps the value it
// had.
bool activateInitMode(const Read& r) {
    if (r.cfg.VIOMode.useInitMode) r.cfg.VIOMode.initModeActive = true;
    return true;
}

// Refuses the correction being switched off by the configuration itself. A record whose value is
// false without the key being present passes, so the refusal speaks to what the user wrote.
bool refuseUncorrectedInnovation(const Read& r) {
    if (r.result == ParseResult::NotFound || r.cfg.EKF.correctInnovationCovariance) return true;
    AR_LOG_ERROR("We recommend setting SFConfig.EKF.correctInnovationCovariance");
    logAdvice();
    return false;
}

// Only a configured value is judged: the record's own default passes unseen when the key is
// missing. The bound is inclusive, so 5 is accepted and 4.9 refused. Written as !(x < 5), the test
// also lets a NaN through.
bool refuseSmallPixelErrorVar(const Read& r) {
    if (r.result == ParseResult::NotFound || !(r.cfg.MappingCfg.fixedPixelErrorVar < 5)) return true;
    AR_LOG_ERROR("MappingCfg.fixedPixelErrorVar is below the range where it will work well");
    logAdvice();
    return false;
}

// Takes effect as soon as the level has been read. init sets the level once more after its table,
// which covers a missing key. override does not, so there a missing key leaves the logger at the
// level it had.
bool setLoggerLevel(const Read& r) {
    if (r.wasRead()) AR::Common::Logger::getInstance().setLevel(r.cfg.Logging.level);
    return true;
}

// Debug file-name templates come from the configuration text and are handed to
// printf with one argument: one that takes any other is refused (and the held
// one kept).
bool acceptTemplate(const char* key, const String& text, TemplateArgument kind, bool allowEmpty) {
    // The empty text is tested first because it has no conversion at all and could not count as a
    // template with one argument. The constructor's defaults show the two kinds: frame%.5d.png
    // takes one integer and _heat%s.png one string.
    if ((allowEmpty && text.empty()) || AR::Common::StringTool::isSingleArgumentTemplate(text.c_str(), kind))
        return true;
    // The refused text is cut to 300 characters in the message, so an overlong value from the
    // configuration cannot flood the log.
    AR_LOG_ERROR("%s: file name template \"%.300s\" refused: it must take exactly one %s", key, text.c_str(),
                 kind == TemplateArgument::Integer ? "integer (%d)" : "string (%s)");
    return false;
}

// This function and the two after it bind the kind and the empty case, giving accepted() a
// function of just key and text. The empty text is allowed for Mapping.debugImageFilenameFormat
// alone; the two DebugConfig names must hold a template even while their images are switched off.
bool integerTemplateOrEmpty(const char* key, const String& text) {
    return acceptTemplate(key, text, TemplateArgument::Integer, true);
}

bool integerTemplate(const char* key, const String& text) {
    return acceptTemplate(key, text, TemplateArgument::Integer, false);
}

bool textTemplate(const char* key, const String& text) {
    return acceptTemplate(key, text, TemplateArgument::Text, false);
}

// ---- the tables ----

#define FIELD(member) AR_CONFIG_FIELD(SensorFusionParameters, Temporaries, member)
// FIELD names a member of the record and TEMPORARY a member of Temporaries. Both macros exist for
// the tables and are undefined right after the last one.
#define TEMPORARY(member) AR_CONFIG_TEMPORARY(SensorFusionParameters, Temporaries, member)

// The start values the device configuration reads again.
constexpr Row kStateinitTbc = keyOnly(223, "SFConfig.Stateinit.tbc", FIELD(Stateinit.tbc));
// Rows 223 to 235 are named constants because they stand in two tables, kKeys and kDeviceKeys.
// Defining each once keeps the key text and the target field identical in both. Their numbers have
// to fit their place in kKeys, between 222 and 236.
constexpr Row kStateinitKa = keyOnly(224, "SFConfig.Stateinit.ka", FIELD(Stateinit.ka));
constexpr Row kStateinitNa = keyOnly(225, "SFConfig.Stateinit.na", FIELD(Stateinit.na));
constexpr Row kStateinitKg = keyOnly(226, "SFConfig.Stateinit.kg", FIELD(Stateinit.kg));
constexpr Row kStateinitNg = keyOnly(227, "SFConfig.Stateinit.ng", FIELD(Stateinit.ng));
constexpr Row kStateinitOmbg = keyOnly(228, "SFConfig.Stateinit.ombg", FIELD(Stateinit.ombg));
constexpr Row kStateinitOmbc = keyOnly(229, "SFConfig.Stateinit.ombc", FIELD(Stateinit.ombc));
constexpr Row kStateinitWBias = keyOnly(230, "SFConfig.Stateinit.wBias", FIELD(Stateinit.wBias));
constexpr Row kStateinitABias = keyOnly(231, "SFConfig.Stateinit.aBias", FIELD(Stateinit.aBias));
constexpr Row kStateinitDelta = keyOnly(232, "SFConfig.Stateinit.delta", FIELD(Stateinit.delta));
constexpr Row kStateinitWindowInitIMUAverage =
    keyOnly(233, "SFConfig.Stateinit.windowInitIMUAverage", FIELD(Stateinit.windowInitIMUAverage));
constexpr Row kStateinitMinNumInitFeat =
    keyOnly(234, "SFConfig.Stateinit.minNumInitFeat", FIELD(Stateinit.minNumInitFeat));
constexpr Row kStateinitSingleUpdatePerIMUMeasurement =
    keyOnly(235, "SFConfig.Stateinit.singleUpdatePerIMUMeasurement", FIELD(Stateinit.singleUpdatePerIMUMeasurement));

// Every key of init in read order; the record's initialisers are the defaults.
constexpr Row kKeys[] = {
    neverFails(temporary(1, "SFConfig.CameraModel.fishEye", TEMPORARY(flag), false, nullptr, reportDeprecatedFishEye)),
    keyOnly(2, "SFConfig.Features.maxInState", FIELD(Features.maxInState), nullptr, deriveInStateLimits),
    keyOnly(3, "SFConfig.Features.maxInStateMeasure", FIELD(Features.maxInStateMeasure)),
    keyOnly(4, "SFConfig.Features.minInState", FIELD(Features.minInState)),
    keyOnly(5, "SFConfig.Features.maxOutState", FIELD(Features.maxOutState)),
    keyOnly(6, "SFConfig.Features.initDistrScheme", FIELD(Features.initDistrScheme)),
    keyOnly(7, "SFConfig.Features.randSeed", FIELD(Features.randSeed)),
    keyOnly(8, "SFConfig.Features.maxAge", FIELD(Features.maxAge)),
    keyOnly(9, "SFConfig.Features.maxAnchorMeasForPruning", FIELD(Features.maxAnchorMeasForPruning)),
    keyOnly(10, "SFConfig.Features.removePoorlyDistributedInStateFeatures",
            FIELD(Features.removePoorlyDistributedInStateFeatures)),
    keyOnly(11, "SFConfig.Features.selectionThreshold", FIELD(Features.selectionThreshold)),
    keyOnly(12, "SFConfig.Features.logDepthBootstrap", FIELD(Features.logDepthBootstrap)),
    keyOnly(13, "SFConfig.Features.maxAgeBootstrap", FIELD(Features.maxAgeBootstrap)),
    keyOnly(14, "SFConfig.Features.noRemIfOutOfView", FIELD(Features.noRemIfOutOfView)),
    keyOnly(15, "SFConfig.Features.numMeasPerFramesSince", FIELD(Features.numMeasPerFramesSince)),
    keyOnly(16, "SFConfig.Features.maxNumConsecFramesMeasured", FIELD(Features.maxNumConsecFramesMeasured)),
    keyOnly(17, "SFConfig.Features.stateFeatureSelectionMethod", FIELD(Features.stateFeatureSelectionMethod)),
    keyOnly(18, "SFConfig.Features.oovFeatureRemovalMethod", FIELD(Features.oovFeatureRemovalMethod)),
    keyOnly(19, "SFConfig.Features.newOOSFeatureSelectionMethod", FIELD(Features.newOOSFeatureSelectionMethod)),
    keyOnly(20, "SFConfig.Features.consecutiveFramesVIOKFs", FIELD(Features.consecutiveFramesVIOKFs)),
    keyOnly(21, "SFConfig.PoseQuality.minNumISFeatTrack", FIELD(PoseQuality.minNumISFeatTrack)),
    keyOnly(22, "SFConfig.PoseQuality.minNumMapFeatTrack", FIELD(PoseQuality.minNumMapFeatTrack)),
    keyOnly(23, "SFConfig.PoseQuality.minFracMapFeatTrack", FIELD(PoseQuality.minFracMapFeatTrack)),
    keyOnly(24, "SFConfig.PoseQuality.threshMapFeatTried", FIELD(PoseQuality.threshMapFeatTried)),
    keyOnly(25, "SFConfig.PoseQuality.thresSigmaSensors", FIELD(PoseQuality.thresSigmaSensors)),
    keyOnly(26, "SFConfig.PoseQuality.thresSigmaCamera", FIELD(PoseQuality.thresSigmaCamera)),
    keyOnly(27, "SFConfig.PoseQuality.instantRecovery", FIELD(PoseQuality.instantRecovery)),
    keyOnly(28, "SFConfig.PoseQuality.minImageMeanTrackError", FIELD(PoseQuality.minImageMeanTrackError)),
    keyOnly(29, "SFConfig.PoseQuality.maxImageMeanTrackError", FIELD(PoseQuality.maxImageMeanTrackError)),
    keyOnly(30, "SFConfig.PoseQuality.thresholdForGoodTracking", FIELD(PoseQuality.thresholdForGoodTracking)),
    keyOnly(31, "SFConfig.Pseudomeasurements.useGravityUpdate", FIELD(Pseudomeasurements.useGravityUpdate)),
    keyOnly(32, "SFConfig.Pseudomeasurements.gravityNorm", FIELD(Pseudomeasurements.gravityNorm)),
    keyOnly(33, "SFConfig.Pseudomeasurements.useZeroVelocityUpdate", FIELD(Pseudomeasurements.useZeroVelocityUpdate)),
    keyOnly(34, "SFConfig.Pseudomeasurements.stopUpdatesWhenStationary",
            FIELD(Pseudomeasurements.stopUpdatesWhenStationary)),
    keyOnly(35, "SFConfig.Pseudomeasurements.accThresh", FIELD(Pseudomeasurements.accThresh)),
    keyOnly(36, "SFConfig.Pseudomeasurements.gyrThresh", FIELD(Pseudomeasurements.gyrThresh)),
    keyOnly(37, "SFConfig.Pseudomeasurements.useZeroPositionUpdate", FIELD(Pseudomeasurements.useZeroPositionUpdate)),
    keyOnly(38, "SFConfig.Pseudomeasurements.maxSpeedForNearZeroVelocity",
            FIELD(Pseudomeasurements.maxSpeedForNearZeroVelocity)),
    keyOnly(39, "SFConfig.Pseudomeasurements.stationaryDurationBeforeStoppingUpdates",
            FIELD(Pseudomeasurements.stationaryDurationBeforeStoppingUpdates)),
    keyOnly(40, "SFConfig.Pseudomeasurements.measPixelChangeThresh", FIELD(Pseudomeasurements.measPixelChangeThresh)),
    keyOnly(41, "SFConfig.Pseudomeasurements.measPixelChangeThreshExactlyStationary",
            FIELD(Pseudomeasurements.measPixelChangeThreshExactlyStationary)),
    keyOnly(42, "SFConfig.Pseudomeasurements.dropStationaryThresh", FIELD(Pseudomeasurements.dropStationaryThresh)),
    keyOnly(43, "SFConfig.Pseudomeasurements.threshChangeRange", FIELD(Pseudomeasurements.threshChangeRange)),
    keyOnly(44, "SFConfig.Pseudomeasurements.propFeatForStationary", FIELD(Pseudomeasurements.propFeatForStationary)),
    keyOnly(45, "SFConfig.Pseudomeasurements.minNumFeatForStationaryDetect",
            FIELD(Pseudomeasurements.minNumFeatForStationaryDetect)),
    keyOnly(46, "SFConfig.Pseudomeasurements.sigmaThresholdForSystematicMotion",
            FIELD(Pseudomeasurements.sigmaThresholdForSystematicMotion)),
    keyOnly(47, "SFConfig.Pseudomeasurements.relativeThreshChange", FIELD(Pseudomeasurements.relativeThreshChange)),
    keyOnly(48, "SFConfig.Keyframeselection.minTranslation", FIELD(Keyframeselection.minTranslation)),
    keyOnly(49, "SFConfig.Keyframeselection.minRotation", FIELD(Keyframeselection.minRotation)),
    keyOnly(50, "SFConfig.EKF1D.minNumMeasForTriangulation", FIELD(EKF1D.minNumMeasForTriangulation)),
    keyOnly(51, "SFConfig.EKF1D.useMedianDepth", FIELD(EKF1D.useMedianDepth)),
    keyOnly(52, "SFConfig.robust.maxRobustWeight", FIELD(robust.maxRobustWeight)),
    keyOnly(53, "SFConfig.robust.depthParamThreshold", FIELD(robust.depthParamThreshold)),
    keyOnly(54, "SFConfig.robust.robustThreshold", FIELD(robust.robustThreshold)),
    keyOnly(55, "SFConfig.robust.innovationNoiseScale", FIELD(robust.innovationNoiseScale)),
    keyOnly(56, Keys::RELOCATOR_ENABLED, FIELD(Relocator.enabled)),
    keyOnly(57, "SFConfig.Relocator.asynchronousMode", FIELD(Relocator.asynchronousMode)),
    keyOnly(58, "SFConfig.Relocator.useSBI", FIELD(Relocator.useSBI)),
    keyOnly(59, "SFConfig.Relocator.useKMeans", FIELD(Relocator.useKMeans)),
    keyOnly(60, "SFConfig.Relocator.debugOutput", FIELD(Relocator.debugOutput)),
    keyOnly(61, "SFConfig.Relocator.minNumofInliers", FIELD(Relocator.minNumofInliers)),
    keyOnly(62, "SFConfig.Relocator.numFramesAccTrackScore", FIELD(Relocator.numFramesAccTrackScore)),
    keyOnly(63, "SFConfig.Relocator.maxDelayToReceiveReloSlice", FIELD(Relocator.maxDelayToReceiveReloSlice)),
    keyOnly(64, "SFConfig.Relocator.trackabilityScoreThresh", FIELD(Relocator.trackabilityScoreThresh)),
    keyOnly(65, "SFConfig.Relocator.minInlierRatio", FIELD(Relocator.minInlierRatio)),
    keyOnly(66, "SFConfig.Relocator.minWaitDelayBeforeRelocatorReturns",
            FIELD(Relocator.minWaitDelayBeforeRelocatorReturns)),
    keyOnly(67, "SFConfig.Relocator.maxWaitDelayBeforeRelocatorReturns",
            FIELD(Relocator.maxWaitDelayBeforeRelocatorReturns)),
    keyOnly(68, "SFConfig.Relocator.minReloCDFrame", FIELD(Relocator.minReloCDFrame)),
    keyOnly(69, "SFConfig.Relocator.minReloFrameGap", FIELD(Relocator.minReloFrameGap)),
    keyOnly(70, "SFConfig.Relocator.minReloDistance", FIELD(Relocator.minReloDistance)),
    keyOnly(71, "SFConfig.Relocator.minReloRotation", FIELD(Relocator.minReloRotation)),
    keyOnly(72, "SFConfig.Relocator.noiseDiagVar", FIELD(Relocator.noiseDiagVar)),
    keyOnly(73, "SFConfig.Relocator.minNCCScoreRelocate", FIELD(Relocator.minNCCScoreRelocate)),
    keyOnly(74, "SFConfig.Relocator.minNCCScoreNewSBI", FIELD(Relocator.minNCCScoreNewSBI)),
    keyOnly(75, "SFConfig.gn.maxDepthStd", FIELD(gn.maxDepthStd)),
    keyOnly(76, "SFConfig.gn.maxDepth", FIELD(gn.maxDepth)),
    keyOnly(77, "SFConfig.gn.initInvDepth", FIELD(gn.initInvDepth)),
    keyOnly(78, "SFConfig.gn.numGNs", FIELD(gn.numGNs)),
    keyOnly(79, "SFConfig.gn.initializeFrom1DEKF", FIELD(gn.initializeFrom1DEKF)),
    keyOnly(80, "SFConfig.gn.useAllMeasurements", FIELD(gn.useAllMeasurements)),
    keyOnly(81, "SFConfig.gn.useStereo", FIELD(gn.useStereo)),
    keyOnly(82, "SFConfig.gn.useStereoSlidingWindowUpdate", FIELD(gn.useStereoSlidingWindowUpdate)),
    keyOnly(83, "SFConfig.gn.monoSlidingWindowUpdateCameraIndex", FIELD(gn.monoSlidingWindowUpdateCameraIndex)),
    temporary(84, "SFConfig.Autocal.enabled", TEMPORARY(flag), false, nullptr, applyDeprecatedAutocal),
    keyOnly(85, "SFConfig.Autocal.estimateGravity", FIELD(Autocal.estimateGravity)),
    keyOnly(86, "SFConfig.Autocal.estimateDelta", FIELD(Autocal.estimateDelta)),
    keyOnly(87, "SFConfig.Autocal.estimateKa", FIELD(Autocal.estimateKa)),
    keyOnly(88, "SFConfig.Autocal.estimateKg", FIELD(Autocal.estimateKg)),
    keyOnly(89, "SFConfig.Autocal.estimateNa", FIELD(Autocal.estimateNa)),
    keyOnly(90, "SFConfig.Autocal.estimateNg", FIELD(Autocal.estimateNg)),
    keyOnly(91, "SFConfig.Autocal.estimateOmbc", FIELD(Autocal.estimateOmbc)),
    keyOnly(92, "SFConfig.Autocal.estimateTbc", FIELD(Autocal.estimateTbc)),
    keyOnly(93, "SFConfig.Autocal.estimateOmbg", FIELD(Autocal.estimateOmbg)),
    keyOnly(94, "SFConfig.Delaylineupdate.enabled", FIELD(Delaylineupdate.enabled)),
    keyOnly(95, "SFConfig.Delaylineupdate.partial", FIELD(Delaylineupdate.partial)),
    keyOnly(96, "SFConfig.Delaylineupdate.delayLineSize", FIELD(Delaylineupdate.delayLineSize)),
    keyOnly(97, "SFConfig.Delaylineupdate.maxUpdatesWithFullState", FIELD(Delaylineupdate.maxUpdatesWithFullState)),
    keyOnly(98, "SFConfig.Delaylineupdate.useEKF1DStdDev", FIELD(Delaylineupdate.useEKF1DStdDev)),
    keyOnly(99, "SFConfig.Delaylineupdate.EKF1DStdDevFactor", FIELD(Delaylineupdate.EKF1DStdDevFactor)),
    keyOnly(100, "SFConfig.Delaylineupdate.useMaxBatchUpdates", FIELD(Delaylineupdate.useMaxBatchUpdates)),
    keyOnly(101, "SFConfig.Delaylineupdate.maxBatchUpdates", FIELD(Delaylineupdate.maxBatchUpdates)),
    keyOnly(102, "SFConfig.Logging.logToFile", FIELD(Logging.logToFile)),
    keyOnly(103, "SFConfig.Logging.logFeatureInfo", FIELD(Logging.logFeatureInfo)),
    keyOnly(104, Keys::LOG_TO_JSON, FIELD(Logging.logToJSON)),
    keyOnly(105, "SFConfig.Logging.logDelta", FIELD(Logging.logDelta)),
    keyOnly(106, "SFConfig.Logging.logTsb", FIELD(Logging.logTsb)),
    keyOnly(107, "SFConfig.Logging.logRsb", FIELD(Logging.logRsb)),
    keyOnly(108, "SFConfig.Logging.logVelocity", FIELD(Logging.logVelocity)),
    keyOnly(109, "SFConfig.Logging.logVcov", FIELD(Logging.logVcov)),
    keyOnly(110, "SFConfig.Logging.logTsc", FIELD(Logging.logTsc)),
    keyOnly(111, "SFConfig.Logging.logRsc", FIELD(Logging.logRsc)),
    keyOnly(112, "SFConfig.Logging.logNfeat", FIELD(Logging.logNfeat)),
    keyOnly(113, "SFConfig.Logging.logAccelBias", FIELD(Logging.logAccelBias)),
    keyOnly(114, "SFConfig.Logging.logGyroBias", FIELD(Logging.logGyroBias)),
    keyOnly(115, "SFConfig.Logging.logGravity", FIELD(Logging.logGravity)),
    keyOnly(116, "SFConfig.Logging.logZUPT", FIELD(Logging.logZUPT)),
    keyOnly(117, "SFConfig.Logging.logTbc", FIELD(Logging.logTbc)),
    keyOnly(118, "SFConfig.Logging.logTimingKPI", FIELD(Logging.logTimingKPI)),
    keyOnly(119, "SFConfig.Logging.logCountingKPI", FIELD(Logging.logCountingKPI)),
    keyOnly(120, "SFConfig.Logging.logReloInfo", FIELD(Logging.logReloInfo)),
    keyOnly(121, "SFConfig.Logging.logExtraBiases", FIELD(Logging.logExtraBiases)),
    keyOnly(122, "SFConfig.Logging.logStateVariance", FIELD(Logging.logStateVariance)),
    keyOnly(123, "SFConfig.Logging.logTrackFailStatus", FIELD(Logging.logTrackFailStatus)),
    keyOnly(124, "SFConfig.Logging.logMapFeatsTracked", FIELD(Logging.logMapFeatsTracked)),
    keyOnly(125, "SFConfig.Logging.logSpeed", FIELD(Logging.logSpeed)),
    keyOnly(126, "SFConfig.Logging.logTimeAsSeconds", FIELD(Logging.logTimeAsSeconds)),
    keyOnly(127, "SFConfig.Logging.logRodriguesRotations", FIELD(Logging.logRodriguesRotations)),
    keyOnly(128, "SFConfig.Logging.logNumResets", FIELD(Logging.logNumResets)),
    keyOnly(129, "SFConfig.Logging.logPoseQualityInfo", FIELD(Logging.logPoseQualityInfo)),
    keyOnly(130, "SFConfig.Logging.logNumIMU", FIELD(Logging.logNumIMU)),
    keyOnly(131, Keys::JSON_FILENAME, FIELD(Logging.JSONfilename)),
    keyOnly(132, "SFConfig.Logging.validateOnline", FIELD(Logging.validateOnline)),
    keyOnly(133, "SFConfig.Logging.frameTimeLoggingInterval", FIELD(Logging.frameTimeLoggingInterval)),
    keyOnly(134, "SFConfig.Logging.logSensorsKPI", FIELD(Logging.logSensorsKPI)),
    keyOnly(135, "SFConfig.Logging.imuLoggingInterval", FIELD(Logging.imuLoggingInterval)),
    keyOnly(136, "SFConfig.Logging.outputCameraPoseFromHRP", FIELD(Logging.outputCameraPoseFromHRP)),
    keyOnly(137, "SFConfig.Keypointdetector.maxPointsPerCell", FIELD(Keypointdetector.maxPointsPerCell)),
    neverFails(keyOnly(138, "SFConfig.Keypointdetector.harrisThreshold", FIELD(Keypointdetector.harrisThreshold),
                       nullptr, refuseOldHarrisDefault)),
    keyOnly(139, "SFConfig.Keypointdetector.numDetectionLevels", FIELD(Keypointdetector.numDetectionLevels)),
    keyOnly(140, "SFConfig.Keypointdetector.fastThreshold", FIELD(Keypointdetector.fastThreshold)),
    keyOnly(141, "SFConfig.Keypointdetector.dynamic.enabled", FIELD(Keypointdetector.dynamic.enabled)),
    keyOnly(142, "SFConfig.Keypointdetector.dynamic.boostSparseCells",
            FIELD(Keypointdetector.dynamic.boostSparseCells)),
    keyOnly(143, "SFConfig.Keypointdetector.maskFullCells", FIELD(Keypointdetector.maskFullCells)),
    neverFails(keyOnly(144, "SFConfig.Keypointdetector.minTrackabilityScore",
                       FIELD(Keypointdetector.minTrackabilityScore), nullptr, refuseTrackabilityScore)),
    keyOnly(145, "SFConfig.Keypointdetector.frequencyOption", FIELD(Keypointdetector.frequencyOption)),
    keyOnly(146, "SFConfig.Keypointdetector.useRobustFastHarris", FIELD(Keypointdetector.useRobustFastHarris)),
    keyOnly(147, "SFConfig.Keypointdetector.useStaticMask", FIELD(Keypointdetector.useStaticMask)),
    keyOnly(148, "SFConfig.Keypointdetector.maskMapFeatures", FIELD(Keypointdetector.maskMapFeatures)),
    keyOnly(149, "SFConfig.Keypointdetector.staticMaskFileName", FIELD(Keypointdetector.staticMaskFileName)),
    keyOnly(150, "SFConfig.Tracker.minNCCVal", FIELD(Tracker.minNCCVal)),
    keyOnly(151, "SFConfig.Tracker.minNCCDifference", FIELD(Tracker.minNCCDifference)),
    keyOnly(152, "SFConfig.Tracker.thresholdNCCAtTopLevels", FIELD(Tracker.thresholdNCCAtTopLevels)),
    keyOnly(153, "SFConfig.Tracker.numTrackingLevels", FIELD(Tracker.numTrackingLevels)),
    keyOnly(154, "SFConfig.Tracker.undistortionQuality", FIELD(Tracker.undistortionQuality)),
    keyOnly(155, "SFConfig.Tracker.nccSearchRadius", FIELD(Tracker.nccSearchRadius)),
    neverFails(temporary(156, "SFConfig.Tracker.useTrackPerLevel", TEMPORARY(flag), false, nullptr,
                         reportDeprecatedTrackPerLevel)),
    keyOnly(157, "SFConfig.Tracker.rescueFeaturesFailedLevel0", FIELD(Tracker.rescueFeaturesFailedLevel0)),
    keyOnly(158, "SFConfig.Tracker.succeedAllLevels", FIELD(Tracker.succeedAllLevels)),
    keyOnly(159, "SFConfig.Tracker.allowIncompleteObservations", FIELD(Tracker.allowIncompleteObservations)),
    keyOnly(160, "SFConfig.Tracker.addObservations", FIELD(Tracker.addObservations)),
    keyOnly(161, "SFConfig.Tracker.distortionThreshold", FIELD(Tracker.distortionThreshold)),
    keyOnly(162, "SFConfig.Tracker.assumePatchNormalToMidpoint", FIELD(Tracker.assumePatchNormalToMidpoint)),
    keyOnly(163, "SFConfig.Tracker.useLegacyCircle", FIELD(Tracker.useLegacyCircle)),
    keyOnly(164, "SFConfig.Tracker.enlargeSearchAreaForNewFeat", FIELD(Tracker.enlargeSearchAreaForNewFeat)),
    keyOnly(165, "SFConfig.Tracker.usePeakOnBorder", FIELD(Tracker.usePeakOnBorder)),
    keyOnly(166, "SFConfig.Tracker.useConcurrency", FIELD(Tracker.useConcurrency)),
    neverFails(temporary(167, "SFConfig.Warmstart.enabled", TEMPORARY(flag), false, nullptr, applyDeprecatedWarmstart)),
    keyOnly(168, "SFConfig.Warmstart.saveWarmstart", FIELD(Warmstart.saveWarmstart)),
    keyOnly(169, "SFConfig.Warmstart.useWarmstart", FIELD(Warmstart.useWarmstart)),
    squared(keyOnly(170, "SFConfig.Warmstart.std0wbias", FIELD(Warmstart.wbias))),
    squared(keyOnly(171, "SFConfig.Warmstart.std0abias", FIELD(Warmstart.abias))),
    squared(keyOnly(172, "SFConfig.Warmstart.std0delta", FIELD(Warmstart.delta))),
    squared(keyOnly(173, "SFConfig.Warmstart.std0Kg", FIELD(Warmstart.Kg))),
    squared(keyOnly(174, "SFConfig.Warmstart.std0Ka", FIELD(Warmstart.Ka))),
    keyOnly(175, "SFConfig.Warmstart.percentEpsilonForSave", FIELD(Warmstart.percentEpsilonForSave)),
    keyOnly(176, "SFConfig.Warmstart.poseScoreThresh", FIELD(Warmstart.poseScoreThresh)),
    keyOnly(177, "SFConfig.Warmstart.speedThresh", FIELD(Warmstart.speedThresh)),
    keyOnly(178, "SFConfig.Warmstart.checkMotion", FIELD(Warmstart.checkMotion)),
    keyOnly(179, "SFConfig.Warmstart.MotionRequirements.maxPropStationaryFrames",
            FIELD(Warmstart.motionRequirements.maxPropStationaryFrames)),
    keyOnly(180, "SFConfig.Warmstart.MotionRequirements.minMaxSpeed", FIELD(Warmstart.motionRequirements.minMaxSpeed)),
    keyOnly(181, "SFConfig.Warmstart.MotionRequirements.minRotation", FIELD(Warmstart.motionRequirements.minRotation)),
    keyOnly(182, "SFConfig.Warmstart.MotionRequirements.minTranslation",
            FIELD(Warmstart.motionRequirements.minTranslation)),
    keyOnly(183, "SFConfig.Warmstart.MotionRequirements.minNumFramesOfMovement",
            FIELD(Warmstart.motionRequirements.minNumFramesOfMovement)),
    keyOnly(184, "SFConfig.Warmstart.MotionRequirements.logWarmstartMotionCheck",
            FIELD(Warmstart.motionRequirements.logWarmstartMotionCheck)),
    keyOnly(185, "SFConfig.Reset.enabled", FIELD(Reset.enabled)),
    keyOnly(186, "SFConfig.Reset.numFramesZeroMeasIMUrange", FIELD(Reset.numFramesZeroMeasIMUrange)),
    keyOnly(187, "SFConfig.Reset.numFramesZeroMeas", FIELD(Reset.numFramesZeroMeas)),
    keyOnly(188, "SFConfig.Reset.numFramesZeroMapMeasForReset", FIELD(Reset.numFramesZeroMapMeasForReset)),
    keyOnly(189, "SFConfig.Reset.numFramesZeroMapMeasForRelocator", FIELD(Reset.numFramesZeroMapMeasForRelocator)),
    keyOnly(190, "SFConfig.Reset.maxKeyframesForSmallMap", FIELD(Reset.maxKeyframesForSmallMap)),
    keyOnly(191, "SFConfig.Reset.numFramesDepthUncReset", FIELD(Reset.numFramesDepthUncReset)),
    keyOnly(192, "SFConfig.Reset.depthUncThreshFactor", FIELD(Reset.depthUncThreshFactor)),
    keyOnly(193, "SFConfig.Reset.depthUncThreshErrStd", FIELD(Reset.depthUncThreshErrStd)),
    keyOnly(194, "SFConfig.Reset.numKeyframesNoGN", FIELD(Reset.numKeyframesNoGN)),
    keyOnly(195, "SFConfig.Reset.quasiStatAccStdThreshold", FIELD(Reset.quasiStatAccStdThreshold)),
    keyOnly(196, "SFConfig.Reset.quasiStatGyrStdThreshold", FIELD(Reset.quasiStatGyrStdThreshold)),
    keyOnly(197, "SFConfig.Reset.resetWithPoseOnly", FIELD(Reset.resetWithPoseOnly)),
    keyOnly(198, "SFConfig.Reset.quasiStatCheck", FIELD(Reset.quasiStatCheck)),
    keyOnly(199, "SFConfig.Reset.imageMotionCheck", FIELD(Reset.imageMotionCheck)),
    keyOnly(200, "SFConfig.Reset.useZero1DvelUpdate", FIELD(Reset.useZero1DvelUpdate)),
    keyOnly(201, "SFConfig.Reset.numFrames1DvelUpdate", FIELD(Reset.numFrames1DvelUpdate)),
    keyOnly(202, "SFConfig.Reset.minPoseQualityToSaveNavState", FIELD(Reset.minPoseQualityToSaveNavState)),
    keyOnly(203, "SFConfig.Reset.maxSpeedToSaveNavState", FIELD(Reset.maxSpeedToSaveNavState)),
    squared(keyOnly(204, "SFConfig.Processnoise.stdWBias", FIELD(Processnoise.wBias))),
    squared(keyOnly(205, "SFConfig.Processnoise.stdABias", FIELD(Processnoise.aBias))),
    squared(keyOnly(206, "SFConfig.Processnoise.stdGamma", FIELD(Processnoise.gamma))),
    squared(keyOnly(207, "SFConfig.Processnoise.stdDelta", FIELD(Processnoise.delta))),
    squared(keyOnly(208, "SFConfig.Processnoise.stdAugTsb", FIELD(Processnoise.augTsb))),
    squared(keyOnly(209, "SFConfig.Processnoise.stdAugOmsb", FIELD(Processnoise.augOmsb))),
    squared(keyOnly(210, "SFConfig.Processnoise.stdFeatPos", FIELD(Processnoise.featPos))),
    squared(keyOnly(211, "SFConfig.Processnoise.stdKg", FIELD(Processnoise.Kg))),
    squared(keyOnly(212, "SFConfig.Processnoise.stdKa", FIELD(Processnoise.Ka))),
    squared(keyOnly(213, "SFConfig.Processnoise.stdOmbg", FIELD(Processnoise.Ombg))),
    squared(keyOnly(214, "SFConfig.Processnoise.stdOmbc", FIELD(Processnoise.Ombc))),
    squared(keyOnly(215, "SFConfig.Processnoise.stdTbc", FIELD(Processnoise.Tbc))),
    keyOnly(216, Keys::VAR_ACCEL_NOISE, FIELD(Processnoise.varAccelNoise)),
    keyOnly(217, Keys::VAR_GYRO_NOISE, FIELD(Processnoise.varGyroNoise)),
    keyOnly(218, "SFConfig.Processnoise.gyroMeasurementRange", FIELD(Processnoise.gyroMeasurementRange)),
    keyOnly(219, "SFConfig.Processnoise.accelMeasurementRange", FIELD(Processnoise.accelMeasurementRange)),
    keyOnly(220, "SFConfig.Processnoise.accelBandwidthNumSamples", FIELD(Processnoise.accelBandwidthNumSamples)),
    keyOnly(221, "SFConfig.Processnoise.accelBandwidthFactor", FIELD(Processnoise.accelBandwidthFactor)),
    keyOnly(222, "SFConfig.Processnoise.accelBandwidthJump", FIELD(Processnoise.accelBandwidthJump)),
    kStateinitTbc,
    kStateinitKa,
    kStateinitNa,
    kStateinitKg,
    kStateinitNg,
    kStateinitOmbg,
    kStateinitOmbc,
    kStateinitWBias,
    kStateinitABias,
    kStateinitDelta,
    kStateinitWindowInitIMUAverage,
    kStateinitMinNumInitFeat,
    kStateinitSingleUpdatePerIMUMeasurement,
    keyOnly(236, "SFConfig.Stateinit.gravityDirection_b", FIELD(Stateinit.gravityDirection_b)),
    squared(keyOnly(237, "SFConfig.Initialuncertainty.std0wbias", FIELD(Initialuncertainty.wbias))),
    squared(keyOnly(238, "SFConfig.Initialuncertainty.std0abias", FIELD(Initialuncertainty.abias))),
    squared(keyOnly(239, "SFConfig.Initialuncertainty.std0OmSB", FIELD(Initialuncertainty.OmSB))),
    squared(keyOnly(240, "SFConfig.Initialuncertainty.std0Tsb", FIELD(Initialuncertainty.Tsb))),
    squared(keyOnly(241, "SFConfig.Initialuncertainty.std0Vsb", FIELD(Initialuncertainty.Vsb))),
    squared(keyOnly(242, "SFConfig.Initialuncertainty.std0Gamma", FIELD(Initialuncertainty.Gamma))),
    squared(keyOnly(243, "SFConfig.Initialuncertainty.std0Delta", FIELD(Initialuncertainty.Delta))),
    squared(keyOnly(244, "SFConfig.Initialuncertainty.std0Kg", FIELD(Initialuncertainty.Kg))),
    squared(keyOnly(245, "SFConfig.Initialuncertainty.std0Ka", FIELD(Initialuncertainty.Ka))),
    squared(keyOnly(246, "SFConfig.Initialuncertainty.std0Ng", FIELD(Initialuncertainty.Ng))),
    squared(keyOnly(247, "SFConfig.Initialuncertainty.std0Na", FIELD(Initialuncertainty.Na))),
    squared(keyOnly(248, "SFConfig.Initialuncertainty.std0Ombg", FIELD(Initialuncertainty.Ombg))),
    squared(keyOnly(249, "SFConfig.Initialuncertainty.std0Ombc", FIELD(Initialuncertainty.Ombc))),
    squared(keyOnly(250, "SFConfig.Initialuncertainty.std0Tbc", FIELD(Initialuncertainty.Tbc))),
    squared(keyOnly(251, "SFConfig.Initialuncertainty.std0DepthFeat", FIELD(Initialuncertainty.DepthFeat))),
    keyOnly(252, "SFConfig.Measurementnoise.varGravityNoise", FIELD(Measurementnoise.varGravityNoise)),
    keyOnly(253, "SFConfig.Measurementnoise.varZeroVelocityNoise", FIELD(Measurementnoise.varZeroVelocityNoise)),
    keyOnly(254, "SFConfig.Measurementnoise.varZeroVelocity1Dnoise", FIELD(Measurementnoise.varZeroVelocity1Dnoise)),
    keyOnly(255, "SFConfig.Measurementnoise.varPixelNoise", FIELD(Measurementnoise.varPixelNoise)),
    keyOnly(256, "SFConfig.Measurementnoise.stdCamNoise", FIELD(Measurementnoise.stdCamNoise)),
    neverFails(temporary(257, "SFConfig.Measurementnoise.varPixelNoise1DEKF", TEMPORARY(number), 0.0f, nullptr,
                         reportDeprecatedPixelNoise1DEKF)),
    keyOnly(258, "SFConfig.Measurementnoise.varZeroPositionNoise", FIELD(Measurementnoise.varZeroPositionNoise)),
    keyOnly(259, "SFConfig.Measurementnoise.useUndistortFeatMeasCov", FIELD(Measurementnoise.useUndistortFeatMeasCov)),
    keyOnly(260, "SFConfig.Measurementnoise.useAdaptCompFeatMeasCov", FIELD(Measurementnoise.useAdaptCompFeatMeasCov)),
    keyOnly(261, "SFConfig.Measurementnoise.useLevel1MeasNoiseCovIfNoisy",
            FIELD(Measurementnoise.useLevel1MeasNoiseCovIfNoisy)),
    keyOnly(262, Keys::USE_STEREO_VIO, FIELD(StereoCfg.useStereoVIO)),
    keyOnly(263, "SFConfig.Stereo.useStereoTrack", FIELD(StereoCfg.useStereoTrack)),
    keyOnly(264, "SFConfig.Stereo.useStereoUpdate", FIELD(StereoCfg.useStereoUpdate)),
    neverFails(keyOnly(265, "SFConfig.Stereo.useDepthPrior", TEMPORARY(useDepthPrior), nullptr, refuseStereoTag)),
    keyOnly(266, "SFConfig.Stereo.use2ndPassRefinement", FIELD(StereoCfg.use2ndPassRefinement)),
    keyOnly(267, "SFConfig.Stereo.useStereoOutstateUpdate", FIELD(StereoCfg.useStereoOutstateUpdate)),
    keyOnly(268, "SFConfig.Stereo.useStereoOutstateTrack", FIELD(StereoCfg.useStereoOutstateTrack)),
    keyOnly(269, "SFConfig.Stereo.debugLogging", FIELD(StereoCfg.debugLogging)),
    neverFails(keyOnly(270, "SFConfig.Stereo.validateOnline", FIELD(Logging.validateOnline), nullptr,
                       reportStereoValidateOnline)),
    keyOnly(271, "SFConfig.Stereo.minDepth", FIELD(StereoCfg.minDepth)),
    keyOnly(272, "SFConfig.Stereo.infinityDepth", FIELD(StereoCfg.infinityDepth)),
    neverFails(temporary(273, "SFConfig.Stereo.lowerSigmaNumber", TEMPORARY(sigmaNumber), 0, nullptr, refuseStereoTag)),
    neverFails(temporary(274, "SFConfig.Stereo.upperSigmaNumber", TEMPORARY(sigmaNumber), 0, nullptr, refuseStereoTag)),
    keyOnly(275, "SFConfig.Stereo.minScoreDiffForAccept", FIELD(StereoCfg.minScoreDiffForAccept)),
    keyOnly(276, "SFConfig.Stereo.minScoreForAcceptSAD", FIELD(StereoCfg.minScoreForAcceptSAD)),
    keyOnly(277, "SFConfig.Stereo.enableStereoTrackOutlierRejection",
            FIELD(StereoCfg.enableStereoTrackOutlierRejection)),
    keyOnly(278, "SFConfig.Stereo.maxStereoFeatureTrackError", FIELD(StereoCfg.maxStereoFeatureTrackError)),
    keyOnly(279, "SFConfig.Stereo.relDepthDifferenceFor2ndPassRefinement",
            FIELD(StereoCfg.relDepthDifferenceFor2ndPassRefinement)),
    keyOnly(280, "SFConfig.Stereo.useMonoWhenFewStereoThresh", FIELD(StereoCfg.useMonoWhenFewStereoThresh)),
    keyOnly(281, "SFConfig.Stereo.localizationErrAndCalibrationErr_Pix",
            FIELD(StereoCfg.localizationErrAndCalibrationErr_Pix)),
    keyOnly(282, "SFConfig.Stereo.matchingMeasure", FIELD(StereoCfg.matchingMeasure)),
    keyOnly(283, "SFConfig.Stereo.patchSize", FIELD(StereoCfg.patchSize)),
    keyOnly(284, "SFConfig.Stereo.correctStereoMeasurementCovariance",
            FIELD(StereoCfg.correctStereoMeasurementCovariance)),
    keyOnly(285, "SFConfig.Stereo.minDepthStd", FIELD(StereoCfg.minDepthStd)),
    keyOnly(286, "SFConfig.Stereo.StereoCalibFailDetect.numFailuresRequired",
            FIELD(StereoCfg.StereoCalibFailDetect.numFailuresRequired)),
    keyOnly(287, "SFConfig.Stereo.StereoCalibFailDetect.propMatchesWhenGoodThresh",
            FIELD(StereoCfg.StereoCalibFailDetect.propMatchesWhenGoodThresh)),
    keyOnly(288, "SFConfig.Stereo.StereoCalibFailDetect.numExtraMatchesWhenGood",
            FIELD(StereoCfg.StereoCalibFailDetect.numExtraMatchesWhenGood)),
    keyOnly(289, "SFConfig.Stereo.StereoCalibFailDetect.propMatchesWhenBadThresh",
            FIELD(StereoCfg.StereoCalibFailDetect.propMatchesWhenBadThresh)),
    keyOnly(290, "SFConfig.Stereo.StereoCalibFailDetect.numFewerMatchesWhenBad",
            FIELD(StereoCfg.StereoCalibFailDetect.numFewerMatchesWhenBad)),
    keyOnly(291, "SFConfig.Stereo.StereoCalibFailDetect.nearbyAngleDegrees",
            FIELD(StereoCfg.StereoCalibFailDetect.nearbyAngleDegrees)),
    keyOnly(292, "SFConfig.Stereo.StereoCalibFailDetect.nearbyDistMoved",
            FIELD(StereoCfg.StereoCalibFailDetect.nearbyDistMoved)),
    keyOnly(293, "SFConfig.Stereo.StereoCalibFailDetect.similarityThreshold",
            FIELD(StereoCfg.StereoCalibFailDetect.similarityThreshold)),
    keyOnly(294, "SFConfig.Stereo.StereoCalibFailDetect.margin", FIELD(StereoCfg.StereoCalibFailDetect.margin)),
    keyOnly(295, "SFConfig.Stereo.StereoCalibFailDetect.poseScoreThreshold",
            FIELD(StereoCfg.StereoCalibFailDetect.poseScoreThreshold)),
    keyOnly(296, "SFConfig.Stereo.StereoCalibFailDetect.smoothingFactor",
            FIELD(StereoCfg.StereoCalibFailDetect.smoothingFactor), nullptr, reportStereoBounds),
    keyOnly(297, "SFConfig.Propagation.doSkipOnTime", FIELD(Propagation.doSkipOnTime)),
    keyOnly(298, "SFConfig.Propagation.numCovPropToSkip", FIELD(Propagation.numCovPropToSkip)),
    keyOnly(299, "SFConfig.Propagation.minCovPropDT", FIELD(Propagation.minCovPropDT)),
    keyOnly(300, "SFConfig.Propagation.useUpdatedProp", FIELD(Propagation.useUpdatedProp)),
    keyOnly(301, "SFConfig.VIOMode.useInitMode", FIELD(VIOMode.useInitMode)),
    keyOnly(302, "SFConfig.VIOMode.initFrames", FIELD(VIOMode.initFrames), nullptr, activateInitMode),
    neverFails(keyOnly(303, "SFConfig.EKF.correctInnovationCovariance", FIELD(EKF.correctInnovationCovariance), nullptr,
                       refuseUncorrectedInnovation)),
    keyOnly(304, "SFConfig.HRP.maxJumpRelToSpeed", FIELD(HRP.maxJumpRelToSpeed)),
    keyOnly(305, "SFConfig.HRP.minSpeedForCorrectionReduction", FIELD(HRP.minSpeedForCorrectionReduction)),
    keyOnly(306, "SFConfig.HRP.runningAverageRate", FIELD(HRP.runningAverageRate)),
    keyOnly(307, "SFConfig.HRP.speedCorrectionRate", FIELD(HRP.speedCorrectionRate)),
    keyOnly(308, "SFConfig.HRP.factorToPreventCorrectionGrowth", FIELD(HRP.factorToPreventCorrectionGrowth)),
    keyOnly(309, "SFConfig.EKF.correctStateCovariance", FIELD(EKF.correctStateCovariance)),
    keyOnly(310, "SFConfig.EKF.regularizationFactor", FIELD(EKF.regularizationFactor)),
    keyOnly(311, "SFConfig.EKF.stateRegularizationLimit", FIELD(EKF.stateRegularizationLimit)),
    keyOnly(312, "SFConfig.EKF.maxConsecutiveRegularizations", FIELD(EKF.maxConsecutiveRegularizations)),
    keyOnly(313, "SFConfig.EKF.covarianceUpate", FIELD(EKF.covarianceUpate)),
    keyOnly(314, "SFConfig.EKF.dampUpdateBelowSpeed", FIELD(EKF.dampUpdateBelowSpeed)),
    keyOnly(315, "SFConfig.EKF.covDampingFactor", FIELD(EKF.covDampingFactor)),
    keyOnly(316, "SFConfig.EKF.maxDelta", FIELD(EKF.maxDelta)),
    keyOnly(317, "SFConfig.Mapping.enabled", FIELD(MappingCfg.enabled)),
    keyOnly(318, "SFConfig.Mapping.maxFeaturesToTrack", FIELD(MappingCfg.maxFeaturesToTrack)),
    neverFails(keyOnly(319, "SFConfig.Mapping.fixedPixelErrorVar", FIELD(MappingCfg.fixedPixelErrorVar), nullptr,
                       refuseSmallPixelErrorVar)),
    keyOnly(320, "SFConfig.Mapping.enableStereoUpdates", FIELD(MappingCfg.enableStereoUpdates)),
    keyOnly(321, "SFConfig.Mapping.flagMappedFeatures", FIELD(MappingCfg.flagMappedFeatures)),
    keyOnly(322, "SFConfig.Mapping.maskTrackedMapFeaturesOnly", FIELD(MappingCfg.maskTrackedMapFeaturesOnly)),
    keyOnly(323, "SFConfig.Mapping.maxMapFeatures", FIELD(MappingCfg.maxMapFeatures)),
    keyOnly(324, "SFConfig.Mapping.Management.enabled", FIELD(MappingCfg.Management.enabled)),
    keyOnly(325, "SFConfig.Mapping.Management.minNumTrialForTrackScore",
            FIELD(MappingCfg.Management.minNumTrialForTrackScore)),
    keyOnly(326, "SFConfig.Mapping.Management.minFeatureTrackScore", FIELD(MappingCfg.Management.minFeatureTrackScore)),
    keyOnly(327, "SFConfig.Mapping.Management.maxDistance", FIELD(MappingCfg.Management.maxDistance)),
    keyOnly(328, "SFConfig.Mapping.writeDebugImages", FIELD(MappingCfg.writeDebugImages)),
    accepted(integerTemplateOrEmpty,
             keyOnly(329, "SFConfig.Mapping.debugImageFilenameFormat", FIELD(MappingCfg.debugImageFilenameFormat))),
    keyOnly(330, "SFConfig.SliceMapping.enabled", FIELD(SliceMappingCfg.enabled)),
    keyOnly(331, "SFConfig.SliceMapping.enableLargeMapCreationTest", FIELD(SliceMappingCfg.enableLargeMapCreationTest)),
    keyOnly(332, "SFConfig.SliceMapping.maxFeaturesToTrack", FIELD(SliceMappingCfg.maxFeaturesToTrack)),
    keyOnly(333, "SFConfig.SliceMapping.fixedPixelErrorVar", FIELD(SliceMappingCfg.fixedPixelErrorVar)),
    keyOnly(334, "SFConfig.SliceMapping.enableStereoUpdates", FIELD(SliceMappingCfg.enableStereoUpdates)),
    keyOnly(335, "SFConfig.SliceMapping.maxMapFeatures", FIELD(SliceMappingCfg.maxMapFeatures)),
    keyOnly(336, "SFConfig.SliceMapping.Management.enabled", FIELD(SliceMappingCfg.Management.enabled)),
    keyOnly(337, "SFConfig.SliceMapping.Management.minNumTrialForTrackScore",
            FIELD(SliceMappingCfg.Management.minNumTrialForTrackScore)),
    keyOnly(338, "SFConfig.SliceMapping.Management.minFeatureTrackScore",
            FIELD(SliceMappingCfg.Management.minFeatureTrackScore)),
    keyOnly(339, "SFConfig.SliceMapping.Management.maxDistance", FIELD(SliceMappingCfg.Management.maxDistance)),
    keyOnly(340, "SFConfig.SliceMapping.inertial.resetVelocityOnEachFrame",
            FIELD(SliceMappingCfg.inertial.resetVelocityOnEachFrame)),
    keyOnly(341, Keys::MAX_INTEGRATED_TIME, FIELD(SliceMappingCfg.inertial.maxIntegratedTime)),
    keyOnly(342, "SFConfig.SliceMapping.framesDelayBeforeMapperChecks",
            FIELD(SliceMappingCfg.framesDelayBeforeMapperChecks)),
    keyOnly(343, "SFConfig.SliceMapping.minKeyframeDistance", FIELD(SliceMappingCfg.minKeyframeDistance)),
    keyOnly(344, "SFConfig.SliceMapping.minKeyframeAngle", FIELD(SliceMappingCfg.minKeyframeAngle)),
    keyOnly(345, "SFConfig.KveConfig.enable", FIELD(KveConfig.enable)),
    keyOnly(346, "SFConfig.KveConfig.ScalerParams.octaves", FIELD(KveConfig.ScalerParams.octaves)),
    keyOnly(347, "SFConfig.KveConfig.ScalerParams.ratio", FIELD(KveConfig.ScalerParams.ratio)),
    keyOnly(348, "SFConfig.KveConfig.ScalerParams.bAsyncEnable", FIELD(KveConfig.ScalerParams.bAsyncEnable)),
    keyOnly(349, "SFConfig.KveConfig.NccParams.StartLevel", FIELD(KveConfig.NccParams.StartLevel)),
    keyOnly(350, "SFConfig.KveConfig.NccParams.ThresholdL0", FIELD(KveConfig.NccParams.ThresholdL0)),
    keyOnly(351, "SFConfig.KveConfig.NccParams.ThresholdL1", FIELD(KveConfig.NccParams.ThresholdL1)),
    keyOnly(352, "SFConfig.KveConfig.NccParams.ThresholdL2", FIELD(KveConfig.NccParams.ThresholdL2)),
    keyOnly(353, "SFConfig.KveConfig.HcdParams.StartLevel", FIELD(KveConfig.HcdParams.StartLevel)),
    keyOnly(354, "SFConfig.KveConfig.HcdParams.ThresholdL0", FIELD(KveConfig.HcdParams.ThresholdL0)),
    keyOnly(355, "SFConfig.KveConfig.HcdParams.ThresholdL1", FIELD(KveConfig.HcdParams.ThresholdL1)),
    keyOnly(356, "SFConfig.KveConfig.HcdParams.ThresholdL2", FIELD(KveConfig.HcdParams.ThresholdL2)),
    keyOnly(357, "SFConfig.KveConfig.HcdParams.bAsyncEnable", FIELD(KveConfig.HcdParams.bAsyncEnable)),
    keyOnly(358, "SFConfig.KveConfig.StereoParams.StereoMatchingThreshold",
            FIELD(KveConfig.StereoParams.StereoMatchingThreshold)),
    keyOnly(359, "SFConfig.SliceMapping.synchronousPostTrack", FIELD(SliceMappingCfg.synchronousPostTrack)),
    keyOnly(360, "SFConfig.DebugConfig.saveFeatureOverlayImages", FIELD(DebugConfig.saveFeatureOverlayImages)),
    accepted(integerTemplate,
             keyOnly(361, "SFConfig.DebugConfig.featureOverlayFilename", FIELD(DebugConfig.featureOverlayFilename))),
    keyOnly(362, "SFConfig.DebugConfig.saveFeatureHeatMaps", FIELD(DebugConfig.saveFeatureHeatMaps)),
    accepted(textTemplate,
             keyOnly(363, "SFConfig.DebugConfig.featureHeatMapFilename", FIELD(DebugConfig.featureHeatMapFilename))),
};
// A key inserted in the middle means renumbering the rows after it, including the named Stateinit
// rows. A key appended at the end becomes 364, which moves the row of kKeepOutStateKeys to 365 and
// that of kLevelKeys to 366, along with the start numbers in their own assertions.
static_assert(inReadOrder(kKeys), "the keys stand in read order, numbered without gaps");

// Read after the DspClocksCfg refusal, its default following slice mapping.
constexpr Row kKeepOutStateKeys[] = {
    keyOnly(364, "SFConfig.Delaylineupdate.keepOutStateFeatTillMap", FIELD(Delaylineupdate.keepOutStateFeatTillMap)),
};
// This single key has a table of its own because init does work between the two reads: it sets the
// default for keepOutStateFeatTillMap from SliceMappingCfg.enabled, which is known only after
// kKeys has been read. In one table the default could not follow the configured switch.
static_assert(inReadOrder(kKeepOutStateKeys, 364), "after the keys");

// Read last by init and by override.
constexpr Row kLevelKeys[] = {keyOnly(365, "SFConfig.Logging.level", FIELD(Logging.level), nullptr, setLoggerLevel)};
// The level has a separate table so that it can be read without the others. override relies on
// this: it reads these rows and none of the rest.
static_assert(inReadOrder(kLevelKeys, 365), "after the keys");

// The device configuration's start values: the two calibration keys it must give, then the optional ones.
constexpr Row kDeviceKeys[] = {
    required(kStateinitTbc),
    required(kStateinitOmbc),
    kStateinitKa,
    kStateinitNa,
    kStateinitKg,
    kStateinitNg,
    kStateinitOmbg,
    kStateinitWBias,
    kStateinitABias,
    kStateinitDelta,
    kStateinitWindowInitIMUAverage,
    kStateinitMinNumInitFeat,
    kStateinitSingleUpdatePerIMUMeasurement,
};

#undef FIELD
#undef TEMPORARY

// One pass over one table. The temporaries live for this call only, so nothing read into them
// carries over to the next table, and they are not copied back into the record. The keys of a
// table are full paths such as SFConfig.Reset.enabled, so root is the node above SFConfig and not
// SFConfig itself.
bool readRows(const ConfigNode& root, AR::Common::ArrayView<const Row> table, SensorFusionParameters& cfg) {
    Temporaries temporaries;
    // Start value for the row of Stereo.useDepthPrior. The value goes one way: what the
    // configuration puts into the temporary does not return to StereoCfg.
    temporaries.useDepthPrior = cfg.StereoCfg.useDepthPrior;
    return AR::Common::ConfigKeyTable::read(root, table, cfg, temporaries);
}

}  // namespace

// Sets the two values that follow from maxInState. With maxInState = 10, maxInStateMeasure becomes
// 10 and minInState 30 / 4 = 7, the fraction being cut off. With 2000000000 the product is
// 6000000000, too large for a 32-bit int, while the quotient 1500000000 fits again. Whoever
// changes maxInState later in code has to call this again or set both fields.
void SensorFusionParameters::FeatureParams::setDefaultParametersDependentOnMaxInState() {
    maxInStateMeasure = maxInState;
    // Derived before the limits are checked: the product is taken where any
    // configured int fits, and three quarters of an int is one again.
    minInState = static_cast<int>(static_cast<int64_t>(maxInState) * 3 / 4);
}

// Switches the nine estimates together. An estimate added to the struct has to be added here as
// well, or setAll(false) would leave it running.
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

// Gives the text fields their defaults; they stay in force for keys that the configuration leaves
// out. The two DebugConfig names are templates of the kinds that integerTemplate and textTemplate
// accept: %.5d turns frame 42 into 00042. A new default must keep to its kind, since accepted()
// sits on the rows that read a configured text.
SensorFusionParameters::SensorFusionParameters() {
    warmStartFilePath = "/sdcard/SFDemo.Data/warmStart.txt";
    Logging.JSONfilename = "vio.json";
    DebugConfig.featureOverlayFilename = "/data/misc/mox/frame%.5d.png";
    DebugConfig.featureHeatMapFilename = "/data/misc/mox/_heat%s.png";
}

// Reads a standard deviation and stores its square, so a configured 0.1 arrives as a variance of
// about 0.01. True means that nothing was malformed, not that a value was found: a missing key
// returns true too, and only a parse error gives false.
bool SensorFusionParameters::loadStandardDeviationToVariance(const ConfigNode& root, const char* key, float& variance) {
    return readOne(root, key, variance, Stored::Squared) != ParseResult::ParseError;
}

// The same for a vector of three deviations, with the same meaning of the result: a missing key is
// no failure.
bool SensorFusionParameters::loadStandardDeviationToVariance(const ConfigNode& root, const char* key,
                                                             AR::Math::Vec3F& variance) {
    return readOne(root, key, variance, Stored::Squared) != ParseResult::ParseError;
}

// The result tells whether the record could be loaded, not whether it was applied: with
// useWarmstart off it returns true and leaves the parameters as configured. Call it after init,
// because init reads the switch that is tested here. A failed load skips applyParams, so no
// half-loaded values reach the parameters.
bool SensorFusionParameters::initWarmStart(const WarmStartParams* record) {
    const bool loaded = warmStartParameters.load(record, this);
    if (loaded && Warmstart.useWarmstart) warmStartParameters.applyParams(this);
    return loaded;
}

// The steps depend on each other. The main table comes first, then the default and read of
// keepOutStateFeatTillMap, then the stereo adjustment, then the rules over the finished record,
// and the log level last. A false result after the first read leaves the record partly or wholly
// filled, with no return to the earlier values, so a caller must not go on with it as if it held
// the defaults.
bool SensorFusionParameters::init(const ConfigNode& root, const String& warmStartPath) {
    // An empty path means that the caller has no wish, and the path from the constructor stays.
    // This is set before the configuration is looked at, so it holds even when init fails.
    if (!warmStartPath.empty()) warmStartFilePath = warmStartPath;
    const ConfigNode* sfConfig = root.getChild("SFConfig");
    if (sfConfig == nullptr) {
        AR_LOG_ERROR(
            "SensorFusionParameters::init() - Supplied config has no immediate child "
            "<SFConfig> element. Using DEFAULT parameters.");
        // The condition is always false, and the text is there to appear in the report. The return
        // after it keeps a missing element a failure wherever the assertion does not stop the
        // program.
        AR_ASSERT(false && "Empty config passed to VIO");
        return false;
    }
    // Checked before the first read, so a configuration with two SFConfig elements is turned down
    // while the parameters are still unchanged, and it never has to be settled which of the two
    // counts.
    if (!AR::Common::hasNoRepeatedElement(root, "SFConfig")) return false;
    if (!readRows(root, rows(kKeys), *this)) return false;

    // Looks for the element directly below SFConfig and refuses it whatever it contains. The same
    // element next to SFConfig is not touched by this test.
    if (sfConfig->getChild("DspClocksCfg") != nullptr) {
        AR_LOG_ERROR("Configure DspClocksCfg outside SFConfig node");
        return false;
    }
    // A default and not a rule: the read that follows may set the field to false again. With slice
    // mapping off, the field keeps the value it already had until the key is read.
    if (SliceMappingCfg.enabled) Delaylineupdate.keepOutStateFeatTillMap = true;
    if (!readRows(root, rows(kKeepOutStateKeys), *this)) return false;
    // A configuration without stereo may still carry gn.useStereo = true, perhaps as a default.
    // Clearing it here, ahead of the rules, keeps checkStereoRules from refusing it. override does
    // not repeat this step, so there the same combination is refused.
    if (!StereoCfg.useStereoVIO) gn.useStereo = false;

    // The verdict is kept and not returned at once, so that a configuration that breaks a rule
    // still gets its log level applied before init reports failure.
    const bool valid = checkConfigValidity(root);
    flagNondeterminism();

    // Up to this line, messages are filtered by the level that was in force before init. Reading
    // the level last means that a quiet setting in the configuration does not hide the messages
    // about that same configuration.
    if (!readRows(root, rows(kLevelKeys), *this)) return false;
    // Covers the case where the key is missing and setLoggerLevel did nothing: the logger then
    // takes the level held in the record. When the key was read, this sets the same level a second
    // time.
    AR::Common::Logger::getInstance().setLevel(Logging.level);
    return valid;
}

// Reads the start values from a device's own tree into the same record, under the same
// SFConfig.Stateinit keys. Called after init, it replaces what init read. Stateinit.tbc and
// Stateinit.ombc are marked as required, the other eleven are not. None of the check methods runs
// here, and gravityDirection_b is not among the rows.
bool SensorFusionParameters::readDeviceStateinit(const ConfigNode& deviceConfig) {
    return readRows(deviceConfig, rows(kDeviceKeys), *this);
}

// Joined with &&, so a broken rule hides the ones behind it and a configuration with several
// mistakes shows them one run at a time. The order also matters because checkMappingRules may
// change the record: it is reached only after the feature and stereo rules have passed. That
// change is the reason this method is not const.
bool SensorFusionParameters::checkConfigValidity(const ConfigNode& root) {
    // The rules in their order; the first broken one ends the test.
    return checkFeatureLimits() && checkStereoRules() && checkMappingRules(root) && checkGravityRules() &&
           checkLoggingRules() && checkSelectionRules() && checkSensorRules();
}

// Holds the configured counts within the compile-time limits and in order among themselves. The
// limits are inclusive: a value equal to its constant passes. The lower ends of several of these
// fields are tested later, in checkSelectionRules, so passing here does not yet make a count
// usable.
bool SensorFusionParameters::checkFeatureLimits() const {
    if (MappingCfg.enabled && SliceMappingCfg.enabled) {
        AR_LOG_ERROR("MappingCfg.enabled & SliceMappingCfg.enabled should not be both set to true");
        return false;
    }
    // Equal values pass: 40 features in the state fit a budget of 40, and 41 do not. With mapping
    // off, the same relation is enforced in checkSelectionRules, so after both methods it holds
    // either way.
    if (MappingCfg.enabled && Features.maxInState > MappingCfg.maxFeaturesToTrack) {
        AR_LOG_ERROR("SFConfig.Mapping.maxFeaturesToTrack should be bigger than Features.maxInState");
        return false;
    }
    // With mapping on, the rule before has shown that maxInState is at most maxFeaturesToTrack, so
    // testing the larger of the two bounds both. With mapping off, maxInState is tested directly.
    if ((MappingCfg.enabled ? MappingCfg.maxFeaturesToTrack : Features.maxInState) > MAX_FEATURES_TO_TRACK) {
        AR_LOG_ERROR(
            "MappingCfg.maxFeaturesToTrack or Features.maxInState should be less than "
            "MAX_FEATURES_TO_TRACK=%d (increase MAX_FEATURES_TO_TRACK if required)",
            MAX_FEATURES_TO_TRACK);
        return false;
    }
    // Also what keeps maxInState positive: a value of 0 derives a maxInStateMeasure of 0, which
    // fails the first half, and a configured measure of 1 would then fail the second. Allowed are
    // the whole numbers from 1 to maxInState, both ends included.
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
    // The derived three quarters satisfy this for any positive maxInState, so it takes a
    // configured minInState to break it: maxInState = 20 derives 15, while a configured minInState
    // of 25 fails.
    if (Features.minInState > Features.maxInState) {
        AR_LOG_ERROR("Features.minInState should be less than Features.maxInState");
        return false;
    }
    // Upper end of the window only. checkSelectionRules adds the lower end of 2 and ties the
    // pruning limit to this length.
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

// Ranges of the stereo settings first, then the combinations of switches. The ranges are tested
// even when stereo is off, so a mono configuration with an odd patch size is refused as well. The
// float ranges are written as tests for being outside, which a NaN does not meet, so it goes
// through.
bool SensorFusionParameters::checkStereoRules() const {
    const StereoConfig& c = StereoCfg;
    // Exactly 2 passes this rule, while the assertion in reportStereoBounds reports it.
    if (c.infinityDepth < 2) {
        AR_LOG_ERROR(
            "Depths are clamped to at most infinityDepth. The implementation should be "
            "changed elsewhere if we want to restrict what depths are used");
        return false;
    }
    // Compared as double for the same reason as in that assertion: a configured 0.01 becomes a
    // float slightly below 0.01 and is refused, while 0.02 passes. minDepth may be equal to
    // infinityDepth.
    if (c.minDepth > c.infinityDepth || double(c.minDepth) < 0.01) {
        AR_LOG_ERROR("Min depth should be positive, e.g. approx 10cm-30cm, and less than infinityDepth");
        return false;
    }
    // Together with the next rule this leaves the even sizes from 8 to 26, ten in number. 9 and 25
    // get through this test and fail the next.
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
    // No row writes these two fields, since their keys are read into a temporary. A failure here
    // therefore comes from the values the record was given in code, not from a number in the
    // configuration.
    if (c.lowerSigmaNumber < 1 || c.lowerSigmaNumber > 6 || c.upperSigmaNumber < 1 || c.upperSigmaNumber > 6) {
        AR_LOG_ERROR(
            "StereoCfg.lowerSigmaNumber or upperSigmaNumber outside reasonable range. "
            "POSSIBLE OUT OF DATE CONFIG IN USE.");
        return false;
    }
    // Cannot fail on the way through init, which clears gn.useStereo when useStereoVIO is off. It
    // guards the check made by override, where the record may have been changed in between.
    if (gn.useStereo && !c.useStereoVIO) {
        AR_LOG_ERROR(
            "StereoCfg.useStereoVIO should be true to use GN.useStereo. Also ensure that the "
            "sequence is stereo.");
        return false;
    }
    // Needs at least one of the two out-of-state switches, and a later rule forbids having both.
    // With gn.useStereo on, exactly one of them must therefore be set.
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
    // The index counts only when the window update uses a single camera, so with
    // useStereoSlidingWindowUpdate on it is not looked at. Valid are 0 and 1. The right side is
    // unsigned: an index of -1 held in an int would be compared as 4294967295 and refused.
    if (gn.useStereo && !gn.useStereoSlidingWindowUpdate &&
        gn.monoSlidingWindowUpdateCameraIndex > MAX_NUM_CAMERAS - 1) {
        AR_LOG_ERROR(
            "GN.monoSlidingWindowUpdateCameraIndex must be an integer between 0 and maximum number of "
            "cameras - 1 ( = %d).",
            int(MAX_NUM_CAMERAS - 1));
        return false;
    }
    // These two exclusions do not depend on gn.useStereo or useStereoVIO: they hold for a mono
    // configuration too.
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

// Besides testing, it can raise synchronousPostTrack in the record. It needs the root of the
// configuration because the mapper's mode is looked up by its own key and is not a field of this
// record.
bool SensorFusionParameters::checkMappingRules(const ConfigNode& root) {
    if (Relocator.enabled && !SliceMappingCfg.enabled) {
        AR_LOG_ERROR("Relocator.enabled should not be set to true when SliceMappingCfg.enabled is false");
        return false;
    }
    // Starts as false and counts only when the key was parsed. A missing or malformed key
    // therefore reads as not synchronous and does not fail the rules.
    bool synchronousMapper = false;
    // The adjustment goes one way: a synchronous mapper forces synchronousPostTrack on, but an
    // asynchronous one does not turn it off. The last condition keeps the warning out of the log
    // when the user has already set it. SliceMappingCfg.enabled is not asked for, so the field may
    // be raised with slice mapping off.
    if (readOne(root, SLAM::ConfigKeys::MAPPER_SYNCHRONOUS_MODE, synchronousMapper) == ParseResult::Parsed &&
        synchronousMapper && !SliceMappingCfg.synchronousPostTrack) {
        AR_LOG_WARNING("synchronousPostTrack is set to true following synchronous mapper mode");
        SliceMappingCfg.synchronousPostTrack = true;
    }
    return true;
}

// Two sets of demands, chosen by Autocal.estimateGravity. With gravity estimated, its starting
// variance must be above 0. With gravity fixed, the variance OmSB must not be 0, and neither the
// gravity update nor a reset with the pose only may be on. Switching the estimate can thus make a
// configuration invalid although no other key has changed.
bool SensorFusionParameters::checkGravityRules() const {
    // Gamma is stored as a variance while the key, std0Gamma, is a standard deviation. A
    // configured 0 stays 0 when squared and is caught here.
    if (Autocal.estimateGravity && Initialuncertainty.Gamma <= 0) {
        AR_LOG_ERROR("std0Gamma should be > 0 when estimateGravityInState is on");
        return false;
    }
    // The same holds for std0OmSB and OmSB. The message names the variance, the configuration the
    // deviation.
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

// The float rules in this method are mostly written as !(x > 0), which differs from x <= 0 for a
// NaN: the comparison with NaN is false, so its negation refuses it. Turning them into the shorter
// form would let a NaN through. Some rules depend on a switch and are skipped when the feature
// they protect is off, and the stereo matching rules come last, behind an early return.
bool SensorFusionParameters::checkSelectionRules() const {
    // Values the detector, the selection and the matchers take without a word
    // and then find, select or match nothing: a tracker that never starts.
    if (Keypointdetector.numDetectionLevels < 1 || Keypointdetector.numDetectionLevels > 3) {
        AR_LOG_ERROR("Keypointdetector.numDetectionLevels must be 1, 2 or 3: the corner detector finds nothing on %d",
                     Keypointdetector.numDetectionLevels);
        return false;
    }
    if (Keypointdetector.frequencyOption < 0 || Keypointdetector.frequencyOption > 2) {
        AR_LOG_ERROR("Keypointdetector.frequencyOption must be 0, 1 or 2: option %d never detects",
                     Keypointdetector.frequencyOption);
        return false;
    }
    if (Features.initDistrScheme < 0 || Features.initDistrScheme > 2) {
        AR_LOG_ERROR("Features.initDistrScheme must be 0, 1 or 2: scheme %d selects no keypoint",
                     Features.initDistrScheme);
        return false;
    }
    if (Keypointdetector.maxPointsPerCell < 1) {
        AR_LOG_ERROR("Keypointdetector.maxPointsPerCell must be at least 1: %d keeps no keypoint",
                     Keypointdetector.maxPointsPerCell);
        return false;
    }
    // The selection's cells hold 64 candidates, of which a quarter may be kept.
    if (Keypointdetector.maxPointsPerCell >= 16) {
        AR_LOG_ERROR("Keypointdetector.maxPointsPerCell must be below 16, a quarter of a selection cell's room, not %d",
                     Keypointdetector.maxPointsPerCell);
        return false;
    }
    // A negative limit is met at once: a reset at every frame, never a pose.
    if (Reset.numFramesDepthUncReset < 0 || Reset.numKeyframesNoGN < 0) {
        AR_LOG_ERROR(
            "Reset.numFramesDepthUncReset and Reset.numKeyframesNoGN must not be negative (%d, %d): the "
            "tracker would reset at every frame",
            Reset.numFramesDepthUncReset, Reset.numKeyframesNoGN);
        return false;
    }
    // The pose scores average the tracked counts over these many frames, with
    // a weight of one over the length: at 0 or below the weight is infinite
    // or negative and the score runs off.
    const int averagingLengths[] = {Reset.numFramesZeroMeas, Reset.numFramesZeroMeasIMUrange,
                                    Reset.numFramesZeroMapMeasForReset, Reset.numFramesZeroMapMeasForRelocator};
    for (const int n : averagingLengths) {
        // The first bad length ends the method, and the message shows all four numbers, so a
        // second bad one can be seen in the same line.
        if (n >= 1) continue;
        AR_LOG_ERROR(
            "Reset.numFramesZeroMeas, numFramesZeroMeasIMUrange, numFramesZeroMapMeasForReset and "
            "numFramesZeroMapMeasForRelocator must be at least 1 (%d, %d, %d, %d): they are averaging lengths",
            averagingLengths[0], averagingLengths[1], averagingLengths[2], averagingLengths[3]);
        return false;
    }
    // A restart waits for the device to be still: with a threshold of 0 it
    // never is.
    if (Reset.quasiStatCheck &&
        (!(Reset.quasiStatAccStdThreshold > 0.0f) || !(Reset.quasiStatGyrStdThreshold > 0.0f))) {
        AR_LOG_ERROR(
            "Reset.quasiStatAccStdThreshold and Reset.quasiStatGyrStdThreshold must be above 0 with "
            "Reset.quasiStatCheck (%g, %g): the device would never be still enough to start",
            double(Reset.quasiStatAccStdThreshold), double(Reset.quasiStatGyrStdThreshold));
        return false;
    }
    // An image is too dark below the first and too bright above the second.
    if (PoseQuality.maxImageMeanTrackError < PoseQuality.minImageMeanTrackError) {
        AR_LOG_ERROR(
            "PoseQuality.maxImageMeanTrackError %d is below PoseQuality.minImageMeanTrackError %d: every "
            "image would be too dark or too bright",
            PoseQuality.maxImageMeanTrackError, PoseQuality.minImageMeanTrackError);
        return false;
    }
    // Without a mapper the frame still holds its tracked in-state features to
    // the mapping budget: below the state's room it would report every frame.
    if (!MappingCfg.enabled && MappingCfg.maxFeaturesToTrack < Features.maxInState) {
        AR_LOG_ERROR("Mapping.maxFeaturesToTrack %d is below Features.maxInState %d: the frame holds the tracked "
                     "features to it without mapping too",
                     MappingCfg.maxFeaturesToTrack, Features.maxInState);
        return false;
    }
    // A window of fewer than two poses triangulates no out-of-state feature,
    // and without them none enters the state: the tracker restarts every few
    // seconds.
    if (Delaylineupdate.delayLineSize < 2) {
        AR_LOG_ERROR("Delaylineupdate.delayLineSize must be at least 2: a window of %d poses triangulates nothing",
                     Delaylineupdate.delayLineSize);
        return false;
    }
    // The upper end, MAX_FEATURES_TO_TRACK, was tested in checkFeatureLimits.
    if (Features.maxOutState < 1) {
        AR_LOG_ERROR("Features.maxOutState must be at least 1: %d leaves no feature to take into the state",
                     Features.maxOutState);
        return false;
    }
    // A feature is pruned once it has this many measurements, and its window
    // fills at the window's length: below that no feature ever fills one, none
    // enters the state and the tracker restarts every few seconds.
    if (Features.maxAnchorMeasForPruning < Delaylineupdate.delayLineSize) {
        AR_LOG_ERROR(
            "Features.maxAnchorMeasForPruning %d is below Delaylineupdate.delayLineSize %d: every feature would be "
            "pruned before its window fills",
            Features.maxAnchorMeasForPruning, Delaylineupdate.delayLineSize);
        return false;
    }
    // Past its room a feature's trajectory stops its tracks with a warning.
    if (Features.maxAnchorMeasForPruning > MAX_FEATURE_TRAJECTORY_LENGTH) {
        AR_LOG_ERROR("Features.maxAnchorMeasForPruning %d is above the %d measurements a feature's trajectory holds",
                     Features.maxAnchorMeasForPruning, MAX_FEATURE_TRAJECTORY_LENGTH);
        return false;
    }
    // Both have to be positive, and the test does not tell them apart, so the message prints both.
    // The casts to double match what %g takes through a variable argument list.
    if (!(gn.maxDepth > 0.0f) || !(gn.maxDepthStd > 0.0f)) {
        AR_LOG_ERROR("gn.maxDepth and gn.maxDepthStd must be above 0 (%g, %g): the triangulation would accept no depth",
                     double(gn.maxDepth), double(gn.maxDepthStd));
        return false;
    }
    // No pixel is measured exactly, nor a map point seen: at 0 the feature
    // filters break down and the poses run off at full quality.
    if (!(Measurementnoise.varPixelNoise > 0.0f)) {
        AR_LOG_ERROR("Measurementnoise.varPixelNoise must be above 0, not %g", double(Measurementnoise.varPixelNoise));
        return false;
    }
    // Asked for only with slice mapping on, so a configuration that does not map may leave the
    // value at 0. The variance of the other mapper, MappingCfg.fixedPixelErrorVar, is not covered
    // here but by refuseSmallPixelErrorVar when its key is read.
    if (SliceMappingCfg.enabled && !(SliceMappingCfg.fixedPixelErrorVar > 0.0f)) {
        AR_LOG_ERROR("SliceMapping.fixedPixelErrorVar must be above 0, not %g",
                     double(SliceMappingCfg.fixedPixelErrorVar));
        return false;
    }
    // The robust weight divides by the threshold: at 0 every measured feature
    // gets an infinite covariance and the filter resets at every frame.
    if (!(robust.robustThreshold > 0.0f)) {
        AR_LOG_ERROR("robust.robustThreshold must be above 0, not %g", double(robust.robustThreshold));
        return false;
    }
    // A map point is predicted in view only closer than this and farther than
    // 0.01 m: at or below that the slice-map tracker never sees its map.
    if (SliceMappingCfg.enabled && !(SliceMappingCfg.Management.maxDistance > 0.01f)) {
        AR_LOG_ERROR("SliceMapping.Management.maxDistance must be above 0.01 m, not %g: no map point would be in view",
                     double(SliceMappingCfg.Management.maxDistance));
        return false;
    }
    // Above the top pyramid levels the search takes the score less the
    // ambiguity margin (or half of it): a threshold there at or below 0 is
    // met by any patch.
    const float topLevelsNCC = Tracker.thresholdNCCAtTopLevels ? float(Tracker.minNCCVal) - Tracker.minNCCDifference
                                                               : 0.5f * float(Tracker.minNCCVal);
    if (!(topLevelsNCC > 0.0f)) {
        AR_LOG_ERROR(
            "Tracker.minNCCVal %d leaves the patch search a threshold of %g at its top levels: it must be "
            "above 0 (above Tracker.minNCCDifference when thresholdNCCAtTopLevels is set)",
            Tracker.minNCCVal, double(topLevelsNCC));
        return false;
    }
    // Match scores are at most 128 (a perfect correlation) and, for the sum of
    // absolute differences, 127: a threshold above them accepts no match.
    if (Tracker.minNCCVal > 128) {
        AR_LOG_ERROR("Tracker.minNCCVal must be at most 128, a perfect match's score: %d tracks nothing",
                     Tracker.minNCCVal);
        return false;
    }
    // The remaining rules concern stereo matching alone. A mono configuration ends here with
    // success, so a new rule that is meant for mono as well has to go above this line.
    if (!StereoCfg.useStereoVIO) return true;
    const int measure = StereoCfg.matchingMeasure;
    if (measure != 0 && measure != 3 && measure != 4) {
        AR_LOG_ERROR("Stereo.matchingMeasure must be 0, 3 or 4: measure %d matches nothing", measure);
        return false;
    }
    // Measure 3 is the one with the lower top score. A minScoreForAcceptSAD of 128 is therefore
    // accepted for measures 0 and 4 and refused for 3, so changing the measure alone can make a
    // configuration invalid.
    const int strongest = measure == 3 ? 127 : 128;
    if (StereoCfg.minScoreForAcceptSAD > strongest) {
        AR_LOG_ERROR("Stereo.minScoreForAcceptSAD must be at most %d, measure %d's strongest match: %d accepts none",
                     strongest, measure, StereoCfg.minScoreForAcceptSAD);
        return false;
    }
    return true;
}

// Runs last, so it can count on the other rules having passed. Most of its tests are negated
// comparisons, which refuse a NaN along with the bad numbers. Several values are tied to each
// other: the accelerometer's range is first tested against 0 and further down against gravityNorm.
bool SensorFusionParameters::checkSensorRules() const {
    // A sample beyond its sensor's range is weighed at the range's square: at
    // 0 or below every sample is out of range, logged, and taken as exact.
    if (!(Processnoise.gyroMeasurementRange > 0.0f) || !(Processnoise.accelMeasurementRange > 0.0f)) {
        AR_LOG_ERROR(
            "Processnoise.gyroMeasurementRange and Processnoise.accelMeasurementRange must be above 0 "
            "(%g, %g): every sample would be out of range",
            double(Processnoise.gyroMeasurementRange), double(Processnoise.accelMeasurementRange));
        return false;
    }
    // An accelerometer sample this far from the last counts as a jump and
    // raises the noise: at 0 or below every sample is one, logged.
    if (Processnoise.accelBandwidthJump <= 0) {
        AR_LOG_ERROR("Processnoise.accelBandwidthJump must be above 0, not %d: every sample would count as a jump",
                     Processnoise.accelBandwidthJump);
        return false;
    }
    // The stationarity test's running mean and variance move by this share of
    // each sample: at 0 they never move, above 1 they swing past it.
    if (!(HRP.runningAverageRate > 0.0f && HRP.runningAverageRate <= 1.0f)) {
        AR_LOG_ERROR("HRP.runningAverageRate must be above 0 and at most 1, not %g", double(HRP.runningAverageRate));
        return false;
    }
    // The filter starts its gravity at this length and holds it above 9 m/s^2:
    // below that the accelerometer's gravity is taken for motion.
    if (!(Pseudomeasurements.gravityNorm > 9.0f)) {
        AR_LOG_ERROR("Pseudomeasurements.gravityNorm must be above 9 m/s^2, not %g",
                     double(Pseudomeasurements.gravityNorm));
        return false;
    }
    // A still device reads gravity on an axis that points along it: a range
    // at or below it puts every such sample out of range, logged.
    if (!(Processnoise.accelMeasurementRange > Pseudomeasurements.gravityNorm)) {
        AR_LOG_ERROR(
            "Processnoise.accelMeasurementRange %g must be above Pseudomeasurements.gravityNorm %g: a still device "
            "would read out of range",
            double(Processnoise.accelMeasurementRange), double(Pseudomeasurements.gravityNorm));
        return false;
    }
    // The stationary detector's variance thresholds start at these squared.
    if (!(Pseudomeasurements.accThresh > 0.0f) || !(Pseudomeasurements.gyrThresh > 0.0f)) {
        AR_LOG_ERROR("Pseudomeasurements.accThresh and Pseudomeasurements.gyrThresh must be above 0 (%g, %g)",
                     double(Pseudomeasurements.accThresh), double(Pseudomeasurements.gyrThresh));
        return false;
    }
    // The stationary detector's thresholds move between their first value
    // divided and multiplied by this factor: below 1 the bounds cross.
    if (!(Pseudomeasurements.threshChangeRange >= 1.0f)) {
        AR_LOG_ERROR("Pseudomeasurements.threshChangeRange must be at least 1, not %g: the threshold's bounds cross",
                     double(Pseudomeasurements.threshChangeRange));
        return false;
    }
    return true;
}

// Tells whoever compares two runs why they may differ. It writes debug messages only and has no
// say in the result of init. As it runs before the level from the configuration is applied,
// whether the messages appear depends on the level in force before.
void SensorFusionParameters::flagNondeterminism() const {
    // A seed other than 0 avoids this message, and the relocator's message is independent of it,
    // so both can appear in one run.
    if (Features.randSeed == 0) AR_LOG_DEBUG("NONDETERMINISM expected because Features.randSeed==0 (=use timer)");
    if (Relocator.enabled && Relocator.asynchronousMode)
        AR_LOG_DEBUG("NONDETERMINISM expected because Relocator.asynchronousMode is true");
}

// Does not read the main table again: fields other than the log level are taken as they stand in
// the record, checked, and left alone, save for synchronousPostTrack, which checkMappingRules may
// raise. It suits a record that code has changed after init, since the combination is judged anew.
bool SensorFusionParameters::override(const ConfigNode& root) {
    if (root.getChild("SFConfig") == nullptr) {
        AR_LOG_WARNING("SensorFusionParameters::override() - No configuration file found. Using DEFAULT parameters.");
        // A tree without SFConfig counts as success, and neither the rules nor the log level are
        // looked at.
        return true;
    }
    AR_LOG_INFO("Start overriding configuration parameters.");
    // As in init, the verdict waits until the level has been read, so a broken rule does not keep
    // the level from being applied. A failed level read returns false whatever the verdict was.
    const bool valid = checkConfigValidity(root);
    if (!readRows(root, rows(kLevelKeys), *this)) return false;
    AR_LOG_INFO("Finish overriding configuration parameters.");
    return valid;
}

bool SensorFusionParameters::warmStartSave(const State&, const SFTypeVector&) const { return true; }

}  // namespace VIO
