// Every key of the "SFConfig" node: its default when absent and the field it
// fills when present, one table row per key in reading order.
#include <gtest/gtest.h>

#include <string>

#include "VIO/common/SensorFusionParameters.h"
#include "VIOTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using P = VIO::SensorFusionParameters;
using VIOTest::makeConfig;
using VkTest::LogCapture;

// Makes a getter for one field. The lambda captures nothing, so it converts to the plain function
// pointer in ScalarKey::get. The cast to double lets bool, int, float and double fields share one
// table column. A float or a 32-bit int fits into a double without loss, which is why the tests
// can compare with EXPECT_EQ and no tolerance. The argument may be a nested path, such as
// Warmstart.motionRequirements.minRotation.
#define G(field) [](const P& p) { return double(p.field); }
// The return type is deduced from the field and must match the pointer type in FloatVectorKey::get
// exactly. A field of another type, such as a Vec3I, therefore fails to compile in a float table
// instead of being converted silently.
#define V3F(field) [](const P& p) { return p.field; }
// Has the same body as V3F; the separate name shows which table a getter belongs to, and the
// compiler checks it through the return type that IntVectorKey::get demands.
#define V3I(field) [](const P& p) { return p.field; }

// A scalar key: default value, and a text that differs from it with the value
// the field must then hold (no text: the key rejects the configuration).
struct ScalarKey {
    // Full dotted path of the key. It goes to makeConfig as it stands and labels the failure
    // messages. It need not match the field's path: keys under "SFConfig.Stereo" fill StereoCfg,
    // those under "SFConfig.Mapping" fill MappingCfg, and "SFConfig.Processnoise.stdWBias" fills
    // Processnoise.wBias. When adding a row, take the path from the reading code and the field
    // from the struct.
    const char* key;
    // Reads the field from a parameters object as a double. It is written with the G macro, so a
    // renamed or removed field breaks the build of its row and does not slip through at run time.
    double (*get)(const P&);
    // Value of the field, not of the text in a configuration. Float fields need the form
    // double(0.3f): that is the float nearest to 0.3 widened to double, about 0.3000000119, and it
    // differs from the double 0.3. A plain 0.3 would fail the exact comparison. Rows with a bare
    // fraction such as 0.04 belong to fields that keep double precision.
    double defaultValue;
    // Text given to the key in EachScalarKeyFillsItsField. Five rows hold nullptr here and are
    // skipped by that test, so only their default is checked; their setValue of 0.0 is a filler
    // that nothing compares.
    const char* setText;
    // What the getter must return after setText was read. For most rows it is the same number,
    // with the f suffix where the field is a float. For the standard deviation rows it is the
    // square: the text "0.5" must leave 0.25 in the field. It must differ from defaultValue, which
    // the test asserts before it uses the row.
    double setValue;
};

// In rows that store a variance, both value columns are squares while the text is a plain
// deviation: "SFConfig.Processnoise.stdABias" has the default 1e-08, which is 0.0001 squared, and
// "0.5" gives 0.25. The name alone does not tell: "SFConfig.Measurementnoise.stdCamNoise" is
// stored as read, "12.25" giving 12.25. Rows of one node are not always adjacent, since the table
// follows the reading order: the EKF rows are split by HRP, and one Delaylineupdate row comes
// after Stateinit.
const ScalarKey kScalarKeys[] = {
    {"SFConfig.Features.maxInState", G(Features.maxInState), 20, "22", 22},
    {"SFConfig.Features.maxInStateMeasure", G(Features.maxInStateMeasure), 20, "22", 22},
    {"SFConfig.Features.minInState", G(Features.minInState), 15, "17", 17},
    {"SFConfig.Features.maxOutState", G(Features.maxOutState), 100, "102", 102},
    {"SFConfig.Features.initDistrScheme", G(Features.initDistrScheme), 2, "1", 1},
    {"SFConfig.Features.randSeed", G(Features.randSeed), 100, "102", 102},
    {"SFConfig.Features.maxAge", G(Features.maxAge), double(0.5f), "0.75", double(0.75f)},
    {"SFConfig.Features.maxAnchorMeasForPruning", G(Features.maxAnchorMeasForPruning), 30, "32", 32},
    {"SFConfig.Features.removePoorlyDistributedInStateFeatures", G(Features.removePoorlyDistributedInStateFeatures),
     false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Features.selectionThreshold", G(Features.selectionThreshold), double(0.0f), "0.25", double(0.25f)},
    {"SFConfig.Features.logDepthBootstrap", G(Features.logDepthBootstrap), 0.0, "0.25", 0.25},
    {"SFConfig.Features.maxAgeBootstrap", G(Features.maxAgeBootstrap), double(0.1f), "0.35", double(0.35f)},
    {"SFConfig.Features.noRemIfOutOfView", G(Features.noRemIfOutOfView), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Features.numMeasPerFramesSince", G(Features.numMeasPerFramesSince), double(10.0f), "10.25",
     double(10.25f)},
    {"SFConfig.Features.maxNumConsecFramesMeasured", G(Features.maxNumConsecFramesMeasured), 50, "52", 52},
    {"SFConfig.Features.stateFeatureSelectionMethod", G(Features.stateFeatureSelectionMethod), 0, "2", 2},
    {"SFConfig.Features.oovFeatureRemovalMethod", G(Features.oovFeatureRemovalMethod), 0, "2", 2},
    {"SFConfig.Features.newOOSFeatureSelectionMethod", G(Features.newOOSFeatureSelectionMethod), 3, "5", 5},
    {"SFConfig.Features.consecutiveFramesVIOKFs", G(Features.consecutiveFramesVIOKFs), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.PoseQuality.minNumISFeatTrack", G(PoseQuality.minNumISFeatTrack), 1, "3", 3},
    {"SFConfig.PoseQuality.minNumMapFeatTrack", G(PoseQuality.minNumMapFeatTrack), 10, "12", 12},
    {"SFConfig.PoseQuality.minFracMapFeatTrack", G(PoseQuality.minFracMapFeatTrack), double(0.3f), "0.55",
     double(0.55f)},
    {"SFConfig.PoseQuality.threshMapFeatTried", G(PoseQuality.threshMapFeatTried), 30, "32", 32},
    {"SFConfig.PoseQuality.thresSigmaSensors", G(PoseQuality.thresSigmaSensors), 4, "6", 6},
    {"SFConfig.PoseQuality.thresSigmaCamera", G(PoseQuality.thresSigmaCamera), 4, "6", 6},
    {"SFConfig.PoseQuality.instantRecovery", G(PoseQuality.instantRecovery), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.PoseQuality.minImageMeanTrackError", G(PoseQuality.minImageMeanTrackError), 10, "12", 12},
    {"SFConfig.PoseQuality.maxImageMeanTrackError", G(PoseQuality.maxImageMeanTrackError), 225, "227", 227},
    {"SFConfig.PoseQuality.thresholdForGoodTracking", G(PoseQuality.thresholdForGoodTracking), double(0.3f), "0.55",
     double(0.55f)},
    {"SFConfig.Keyframeselection.minTranslation", G(Keyframeselection.minTranslation), 0.04, "0.29", 0.29},
    {"SFConfig.Keyframeselection.minRotation", G(Keyframeselection.minRotation), 1.0, "1.25", 1.25},
    {"SFConfig.EKF1D.minNumMeasForTriangulation", G(EKF1D.minNumMeasForTriangulation), 3, "5", 5},
    {"SFConfig.EKF1D.useMedianDepth", G(EKF1D.useMedianDepth), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.robust.maxRobustWeight", G(robust.maxRobustWeight), 30.0, "30.25", 30.25},
    {"SFConfig.robust.depthParamThreshold", G(robust.depthParamThreshold), 2.0, "2.25", 2.25},
    {"SFConfig.robust.robustThreshold", G(robust.robustThreshold), double(6.0f), "6.25", double(6.25f)},
    {"SFConfig.robust.innovationNoiseScale", G(robust.innovationNoiseScale), 3.0, "3.25", 3.25},
    {"SFConfig.gn.maxDepthStd", G(gn.maxDepthStd), double(200.0f), "200.25", double(200.25f)},
    {"SFConfig.gn.maxDepth", G(gn.maxDepth), double(100.0f), "100.25", double(100.25f)},
    {"SFConfig.gn.initInvDepth", G(gn.initInvDepth), double(0.2f), "0.45", double(0.45f)},
    {"SFConfig.gn.numGNs", G(gn.numGNs), 10, "12", 12},
    {"SFConfig.gn.initializeFrom1DEKF", G(gn.initializeFrom1DEKF), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.gn.useAllMeasurements", G(gn.useAllMeasurements), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.gn.useStereo", G(gn.useStereo), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.gn.useStereoSlidingWindowUpdate", G(gn.useStereoSlidingWindowUpdate), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.gn.monoSlidingWindowUpdateCameraIndex", G(gn.monoSlidingWindowUpdateCameraIndex), 0, "2", 2},
    {"SFConfig.Pseudomeasurements.useGravityUpdate", G(Pseudomeasurements.useGravityUpdate), true ? 1.0 : 0.0, "false",
     0.0},
    {"SFConfig.Pseudomeasurements.gravityNorm", G(Pseudomeasurements.gravityNorm), double(9.79f), "10.04",
     double(10.04f)},
    {"SFConfig.Pseudomeasurements.useZeroVelocityUpdate", G(Pseudomeasurements.useZeroVelocityUpdate),
     false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Pseudomeasurements.stopUpdatesWhenStationary", G(Pseudomeasurements.stopUpdatesWhenStationary),
     true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Pseudomeasurements.accThresh", G(Pseudomeasurements.accThresh), double(0.055f), "0.305", double(0.305f)},
    {"SFConfig.Pseudomeasurements.gyrThresh", G(Pseudomeasurements.gyrThresh), double(0.006f), "0.256", double(0.256f)},
    {"SFConfig.Pseudomeasurements.useZeroPositionUpdate", G(Pseudomeasurements.useZeroPositionUpdate), true ? 1.0 : 0.0,
     "false", 0.0},
    {"SFConfig.Pseudomeasurements.maxSpeedForNearZeroVelocity", G(Pseudomeasurements.maxSpeedForNearZeroVelocity),
     double(0.03f), "0.28", double(0.28f)},
    {"SFConfig.Pseudomeasurements.stationaryDurationBeforeStoppingUpdates",
     G(Pseudomeasurements.stationaryDurationBeforeStoppingUpdates), double(0.09f), "0.33999999999999997",
     double(0.33999999999999997f)},
    {"SFConfig.Pseudomeasurements.measPixelChangeThresh", G(Pseudomeasurements.measPixelChangeThresh), double(0.6f),
     "0.85", double(0.85f)},
    {"SFConfig.Pseudomeasurements.measPixelChangeThreshExactlyStationary",
     G(Pseudomeasurements.measPixelChangeThreshExactlyStationary), double(0.4f), "0.65", double(0.65f)},
    {"SFConfig.Pseudomeasurements.dropStationaryThresh", G(Pseudomeasurements.dropStationaryThresh), double(0.5f),
     "0.75", double(0.75f)},
    {"SFConfig.Pseudomeasurements.threshChangeRange", G(Pseudomeasurements.threshChangeRange), double(4.0f), "4.25",
     double(4.25f)},
    {"SFConfig.Pseudomeasurements.propFeatForStationary", G(Pseudomeasurements.propFeatForStationary), double(0.8f),
     "1.05", double(1.05f)},
    {"SFConfig.Pseudomeasurements.minNumFeatForStationaryDetect", G(Pseudomeasurements.minNumFeatForStationaryDetect),
     double(3.0f), "3.25", double(3.25f)},
    {"SFConfig.Pseudomeasurements.sigmaThresholdForSystematicMotion",
     G(Pseudomeasurements.sigmaThresholdForSystematicMotion), double(4.25f), "4.5", double(4.5f)},
    {"SFConfig.Pseudomeasurements.relativeThreshChange", G(Pseudomeasurements.relativeThreshChange), double(0.01f),
     "0.26", double(0.26f)},
    {"SFConfig.Reset.enabled", G(Reset.enabled), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Reset.numFramesZeroMeasIMUrange", G(Reset.numFramesZeroMeasIMUrange), 15, "17", 17},
    {"SFConfig.Reset.numFramesZeroMeas", G(Reset.numFramesZeroMeas), 50, "52", 52},
    {"SFConfig.Reset.numFramesZeroMapMeasForReset", G(Reset.numFramesZeroMapMeasForReset), 120, "122", 122},
    {"SFConfig.Reset.numFramesZeroMapMeasForRelocator", G(Reset.numFramesZeroMapMeasForRelocator), 300, "302", 302},
    {"SFConfig.Reset.maxKeyframesForSmallMap", G(Reset.maxKeyframesForSmallMap), 4, "6", 6},
    {"SFConfig.Reset.numFramesDepthUncReset", G(Reset.numFramesDepthUncReset), 6, "8", 8},
    {"SFConfig.Reset.depthUncThreshFactor", G(Reset.depthUncThreshFactor), double(1.1f), "1.35", double(1.35f)},
    {"SFConfig.Reset.depthUncThreshErrStd", G(Reset.depthUncThreshErrStd), double(1.0f), "1.25", double(1.25f)},
    {"SFConfig.Reset.numKeyframesNoGN", G(Reset.numKeyframesNoGN), 50, "52", 52},
    {"SFConfig.Reset.quasiStatAccStdThreshold", G(Reset.quasiStatAccStdThreshold), double(0.2f), "0.45", double(0.45f)},
    {"SFConfig.Reset.quasiStatGyrStdThreshold", G(Reset.quasiStatGyrStdThreshold), double(0.1f), "0.35", double(0.35f)},
    {"SFConfig.Reset.resetWithPoseOnly", G(Reset.resetWithPoseOnly), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Reset.quasiStatCheck", G(Reset.quasiStatCheck), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Reset.imageMotionCheck", G(Reset.imageMotionCheck), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Reset.useZero1DvelUpdate", G(Reset.useZero1DvelUpdate), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Reset.numFrames1DvelUpdate", G(Reset.numFrames1DvelUpdate), 2, "4", 4},
    {"SFConfig.Reset.minPoseQualityToSaveNavState", G(Reset.minPoseQualityToSaveNavState), double(0.9f), "1.15",
     double(1.15f)},
    {"SFConfig.Reset.maxSpeedToSaveNavState", G(Reset.maxSpeedToSaveNavState), double(0.1f), "0.35", double(0.35f)},
    {"SFConfig.Propagation.doSkipOnTime", G(Propagation.doSkipOnTime), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Propagation.numCovPropToSkip", G(Propagation.numCovPropToSkip), 0, "2", 2},
    {"SFConfig.Propagation.minCovPropDT", G(Propagation.minCovPropDT), double(0.0f), "0.25", double(0.25f)},
    {"SFConfig.Propagation.useUpdatedProp", G(Propagation.useUpdatedProp), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.VIOMode.useInitMode", G(VIOMode.useInitMode), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.VIOMode.initFrames", G(VIOMode.initFrames), 0, "2", 2},
    {"SFConfig.EKF.correctInnovationCovariance", G(EKF.correctInnovationCovariance), true ? 1.0 : 0.0, nullptr, 0.0},
    {"SFConfig.HRP.maxJumpRelToSpeed", G(HRP.maxJumpRelToSpeed), double(0.3f), "0.55", double(0.55f)},
    {"SFConfig.HRP.minSpeedForCorrectionReduction", G(HRP.minSpeedForCorrectionReduction), double(0.07f), "0.32",
     double(0.32f)},
    {"SFConfig.HRP.runningAverageRate", G(HRP.runningAverageRate), double(0.05f), "0.3", double(0.3f)},
    {"SFConfig.HRP.speedCorrectionRate", G(HRP.speedCorrectionRate), double(0.25f), "0.5", double(0.5f)},
    {"SFConfig.HRP.factorToPreventCorrectionGrowth", G(HRP.factorToPreventCorrectionGrowth), double(0.00015f),
     "0.25015", double(0.25015f)},
    {"SFConfig.EKF.correctStateCovariance", G(EKF.correctStateCovariance), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.EKF.regularizationFactor", G(EKF.regularizationFactor), double(0.0001f), "0.2501", double(0.2501f)},
    {"SFConfig.EKF.stateRegularizationLimit", G(EKF.stateRegularizationLimit), double(0.001f), "0.251", double(0.251f)},
    {"SFConfig.EKF.maxConsecutiveRegularizations", G(EKF.maxConsecutiveRegularizations), 1, "3", 3},
    {"SFConfig.EKF.covarianceUpate", G(EKF.covarianceUpate), 0, "2", 2},
    {"SFConfig.EKF.dampUpdateBelowSpeed", G(EKF.dampUpdateBelowSpeed), double(0.0f), "0.25", double(0.25f)},
    {"SFConfig.EKF.covDampingFactor", G(EKF.covDampingFactor), double(20.0f), "20.25", double(20.25f)},
    {"SFConfig.EKF.maxDelta", G(EKF.maxDelta), double(0.0075f), "0.2575", double(0.2575f)},
    {"SFConfig.Processnoise.stdWBias", G(Processnoise.wBias), double(float(2.25e-12)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdABias", G(Processnoise.aBias), double(float(1e-08)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdGamma", G(Processnoise.gamma), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdDelta", G(Processnoise.delta), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdAugTsb", G(Processnoise.augTsb), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdAugOmsb", G(Processnoise.augOmsb), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdFeatPos", G(Processnoise.featPos), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdKg", G(Processnoise.Kg), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdKa", G(Processnoise.Ka), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdOmbg", G(Processnoise.Ombg), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdOmbc", G(Processnoise.Ombc), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.stdTbc", G(Processnoise.Tbc), double(float(0)), "0.5", 0.25},
    {"SFConfig.Processnoise.gyroMeasurementRange", G(Processnoise.gyroMeasurementRange), double(17.0f), "17.25",
     double(17.25f)},
    {"SFConfig.Processnoise.accelMeasurementRange", G(Processnoise.accelMeasurementRange), double(60.0f), "60.25",
     double(60.25f)},
    {"SFConfig.Processnoise.accelBandwidthNumSamples", G(Processnoise.accelBandwidthNumSamples), 500, "502", 502},
    {"SFConfig.Processnoise.accelBandwidthFactor", G(Processnoise.accelBandwidthFactor), 100, "102", 102},
    {"SFConfig.Processnoise.accelBandwidthJump", G(Processnoise.accelBandwidthJump), 1000, "1002", 1002},
    {"SFConfig.Initialuncertainty.std0OmSB", G(Initialuncertainty.OmSB), double(float(1)), "0.5", 0.25},
    {"SFConfig.Initialuncertainty.std0Tsb", G(Initialuncertainty.Tsb), double(float(0.0625)), "0.5", 0.25},
    {"SFConfig.Initialuncertainty.std0Vsb", G(Initialuncertainty.Vsb), double(float(1)), "0.5", 0.25},
    {"SFConfig.Initialuncertainty.std0Gamma", G(Initialuncertainty.Gamma), double(float(1)), "0.5", 0.25},
    {"SFConfig.Initialuncertainty.std0Delta", G(Initialuncertainty.Delta), double(float(9e-06)), "0.5", 0.25},
    {"SFConfig.Initialuncertainty.std0DepthFeat", G(Initialuncertainty.DepthFeat), double(float(4)), "0.5", 0.25},
    {"SFConfig.Measurementnoise.varGravityNoise", G(Measurementnoise.varGravityNoise), double(0.0025f), "0.2525",
     double(0.2525f)},
    {"SFConfig.Measurementnoise.varZeroVelocityNoise", G(Measurementnoise.varZeroVelocityNoise), double(1e-08f),
     "0.25000001", double(0.25000001f)},
    {"SFConfig.Measurementnoise.varZeroVelocity1Dnoise", G(Measurementnoise.varZeroVelocity1Dnoise), double(0.0001f),
     "0.2501", double(0.2501f)},
    {"SFConfig.Measurementnoise.varPixelNoise", G(Measurementnoise.varPixelNoise), double(1.5f), "1.75", double(1.75f)},
    {"SFConfig.Measurementnoise.stdCamNoise", G(Measurementnoise.stdCamNoise), double(12.0f), "12.25", double(12.25f)},
    {"SFConfig.Measurementnoise.varZeroPositionNoise", G(Measurementnoise.varZeroPositionNoise), double(6.25e-08f),
     "0.2500000625", double(0.2500000625f)},
    {"SFConfig.Measurementnoise.useUndistortFeatMeasCov", G(Measurementnoise.useUndistortFeatMeasCov), true ? 1.0 : 0.0,
     "false", 0.0},
    {"SFConfig.Measurementnoise.useAdaptCompFeatMeasCov", G(Measurementnoise.useAdaptCompFeatMeasCov),
     false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Measurementnoise.useLevel1MeasNoiseCovIfNoisy", G(Measurementnoise.useLevel1MeasNoiseCovIfNoisy),
     true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Autocal.estimateGravity", G(Autocal.estimateGravity), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Autocal.estimateDelta", G(Autocal.estimateDelta), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Autocal.estimateKa", G(Autocal.estimateKa), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Autocal.estimateKg", G(Autocal.estimateKg), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Autocal.estimateNa", G(Autocal.estimateNa), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Autocal.estimateNg", G(Autocal.estimateNg), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Autocal.estimateOmbc", G(Autocal.estimateOmbc), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Autocal.estimateTbc", G(Autocal.estimateTbc), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Autocal.estimateOmbg", G(Autocal.estimateOmbg), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Delaylineupdate.enabled", G(Delaylineupdate.enabled), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Delaylineupdate.partial", G(Delaylineupdate.partial), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Delaylineupdate.delayLineSize", G(Delaylineupdate.delayLineSize), 4, "6", 6},
    {"SFConfig.Delaylineupdate.maxUpdatesWithFullState", G(Delaylineupdate.maxUpdatesWithFullState), 0, "2", 2},
    {"SFConfig.Delaylineupdate.useEKF1DStdDev", G(Delaylineupdate.useEKF1DStdDev), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Delaylineupdate.EKF1DStdDevFactor", G(Delaylineupdate.EKF1DStdDevFactor), double(1.0f), "1.25",
     double(1.25f)},
    {"SFConfig.Delaylineupdate.useMaxBatchUpdates", G(Delaylineupdate.useMaxBatchUpdates), true ? 1.0 : 0.0, "false",
     0.0},
    {"SFConfig.Delaylineupdate.maxBatchUpdates", G(Delaylineupdate.maxBatchUpdates), 8, "10", 10},
    {"SFConfig.Warmstart.saveWarmstart", G(Warmstart.saveWarmstart), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Warmstart.useWarmstart", G(Warmstart.useWarmstart), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Warmstart.std0delta", G(Warmstart.delta), double(float(9e-06)), "0.5", 0.25},
    {"SFConfig.Warmstart.percentEpsilonForSave", G(Warmstart.percentEpsilonForSave), double(5.0f), "5.25",
     double(5.25f)},
    {"SFConfig.Warmstart.poseScoreThresh", G(Warmstart.poseScoreThresh), double(0.9f), "1.15", double(1.15f)},
    {"SFConfig.Warmstart.speedThresh", G(Warmstart.speedThresh), double(0.05f), "0.3", double(0.3f)},
    {"SFConfig.Warmstart.checkMotion", G(Warmstart.checkMotion), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Warmstart.MotionRequirements.maxPropStationaryFrames",
     G(Warmstart.motionRequirements.maxPropStationaryFrames), double(0.95f), "1.2", double(1.2f)},
    {"SFConfig.Warmstart.MotionRequirements.minMaxSpeed", G(Warmstart.motionRequirements.minMaxSpeed), double(0.2f),
     "0.45", double(0.45f)},
    {"SFConfig.Warmstart.MotionRequirements.minRotation", G(Warmstart.motionRequirements.minRotation), double(0.75f),
     "1.0", double(1.0f)},
    {"SFConfig.Warmstart.MotionRequirements.minTranslation", G(Warmstart.motionRequirements.minTranslation),
     double(0.25f), "0.5", double(0.5f)},
    {"SFConfig.Warmstart.MotionRequirements.minNumFramesOfMovement",
     G(Warmstart.motionRequirements.minNumFramesOfMovement), 300, "302", 302},
    {"SFConfig.Warmstart.MotionRequirements.logWarmstartMotionCheck",
     G(Warmstart.motionRequirements.logWarmstartMotionCheck), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Stateinit.delta", G(Stateinit.delta), double(0.0f), "0.25", double(0.25f)},
    {"SFConfig.Stateinit.windowInitIMUAverage", G(Stateinit.windowInitIMUAverage), double(0.033f),
     "0.28300000000000003", double(0.28300000000000003f)},
    {"SFConfig.Stateinit.minNumInitFeat", G(Stateinit.minNumInitFeat), 10, "12", 12},
    {"SFConfig.Stateinit.singleUpdatePerIMUMeasurement", G(Stateinit.singleUpdatePerIMUMeasurement), true ? 1.0 : 0.0,
     "false", 0.0},
    {"SFConfig.Delaylineupdate.keepOutStateFeatTillMap", G(Delaylineupdate.keepOutStateFeatTillMap), false ? 1.0 : 0.0,
     "true", 1.0},
    {"SFConfig.Stereo.useStereoVIO", G(StereoCfg.useStereoVIO), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Stereo.useStereoTrack", G(StereoCfg.useStereoTrack), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Stereo.useStereoUpdate", G(StereoCfg.useStereoUpdate), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Stereo.useDepthPrior", G(StereoCfg.useDepthPrior), true ? 1.0 : 0.0, nullptr, 0.0},
    {"SFConfig.Stereo.use2ndPassRefinement", G(StereoCfg.use2ndPassRefinement), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Stereo.useStereoOutstateUpdate", G(StereoCfg.useStereoOutstateUpdate), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Stereo.useStereoOutstateTrack", G(StereoCfg.useStereoOutstateTrack), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Stereo.debugLogging", G(StereoCfg.debugLogging), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Stereo.minDepth", G(StereoCfg.minDepth), double(0.3f), "0.55", double(0.55f)},
    {"SFConfig.Stereo.infinityDepth", G(StereoCfg.infinityDepth), double(1000.0f), "1000.25", double(1000.25f)},
    {"SFConfig.Stereo.lowerSigmaNumber", G(StereoCfg.lowerSigmaNumber), 3, nullptr, 0.0},
    {"SFConfig.Stereo.upperSigmaNumber", G(StereoCfg.upperSigmaNumber), 3, nullptr, 0.0},
    {"SFConfig.Stereo.minScoreDiffForAccept", G(StereoCfg.minScoreDiffForAccept), 6, "8", 8},
    {"SFConfig.Stereo.minScoreForAcceptSAD", G(StereoCfg.minScoreForAcceptSAD), 105, "107", 107},
    {"SFConfig.Stereo.enableStereoTrackOutlierRejection", G(StereoCfg.enableStereoTrackOutlierRejection),
     true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Stereo.maxStereoFeatureTrackError", G(StereoCfg.maxStereoFeatureTrackError), double(5.0f), "5.25",
     double(5.25f)},
    {"SFConfig.Stereo.relDepthDifferenceFor2ndPassRefinement", G(StereoCfg.relDepthDifferenceFor2ndPassRefinement),
     double(0.1f), "0.35", double(0.35f)},
    {"SFConfig.Stereo.useMonoWhenFewStereoThresh", G(StereoCfg.useMonoWhenFewStereoThresh), double(0.75f), "1.0",
     double(1.0f)},
    {"SFConfig.Stereo.localizationErrAndCalibrationErr_Pix", G(StereoCfg.localizationErrAndCalibrationErr_Pix),
     double(2.0f), "2.25", double(2.25f)},
    {"SFConfig.Stereo.matchingMeasure", G(StereoCfg.matchingMeasure), 3, "5", 5},
    {"SFConfig.Stereo.patchSize", G(StereoCfg.patchSize), 16, "18", 18},
    {"SFConfig.Stereo.correctStereoMeasurementCovariance", G(StereoCfg.correctStereoMeasurementCovariance),
     false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Stereo.minDepthStd", G(StereoCfg.minDepthStd), double(0.01f), "0.26", double(0.26f)},
    {"SFConfig.Stereo.StereoCalibFailDetect.numFailuresRequired",
     G(StereoCfg.StereoCalibFailDetect.numFailuresRequired), 4, "6", 6},
    {"SFConfig.Stereo.StereoCalibFailDetect.propMatchesWhenGoodThresh",
     G(StereoCfg.StereoCalibFailDetect.propMatchesWhenGoodThresh), double(0.75f), "1.0", double(1.0f)},
    {"SFConfig.Stereo.StereoCalibFailDetect.numExtraMatchesWhenGood",
     G(StereoCfg.StereoCalibFailDetect.numExtraMatchesWhenGood), 2, "4", 4},
    {"SFConfig.Stereo.StereoCalibFailDetect.propMatchesWhenBadThresh",
     G(StereoCfg.StereoCalibFailDetect.propMatchesWhenBadThresh), double(0.4f), "0.65", double(0.65f)},
    {"SFConfig.Stereo.StereoCalibFailDetect.numFewerMatchesWhenBad",
     G(StereoCfg.StereoCalibFailDetect.numFewerMatchesWhenBad), 10, "12", 12},
    {"SFConfig.Stereo.StereoCalibFailDetect.nearbyAngleDegrees", G(StereoCfg.StereoCalibFailDetect.nearbyAngleDegrees),
     double(40.0f), "40.25", double(40.25f)},
    {"SFConfig.Stereo.StereoCalibFailDetect.nearbyDistMoved", G(StereoCfg.StereoCalibFailDetect.nearbyDistMoved),
     double(0.4f), "0.65", double(0.65f)},
    {"SFConfig.Stereo.StereoCalibFailDetect.similarityThreshold",
     G(StereoCfg.StereoCalibFailDetect.similarityThreshold), double(0.8f), "1.05", double(1.05f)},
    {"SFConfig.Stereo.StereoCalibFailDetect.margin", G(StereoCfg.StereoCalibFailDetect.margin), double(0.2f), "0.45",
     double(0.45f)},
    {"SFConfig.Stereo.StereoCalibFailDetect.poseScoreThreshold", G(StereoCfg.StereoCalibFailDetect.poseScoreThreshold),
     double(0.9f), "1.15", double(1.15f)},
    {"SFConfig.Stereo.StereoCalibFailDetect.smoothingFactor", G(StereoCfg.StereoCalibFailDetect.smoothingFactor),
     double(0.1f), "0.35", double(0.35f)},
    {"SFConfig.Keypointdetector.maxPointsPerCell", G(Keypointdetector.maxPointsPerCell), 8, "10", 10},
    {"SFConfig.Keypointdetector.harrisThreshold", G(Keypointdetector.harrisThreshold), 500, "502", 502},
    {"SFConfig.Keypointdetector.numDetectionLevels", G(Keypointdetector.numDetectionLevels), 3, "2", 2},
    {"SFConfig.Keypointdetector.dynamic.enabled", G(Keypointdetector.dynamic.enabled), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Keypointdetector.dynamic.boostSparseCells", G(Keypointdetector.dynamic.boostSparseCells),
     false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Keypointdetector.maskFullCells", G(Keypointdetector.maskFullCells), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Keypointdetector.minTrackabilityScore", G(Keypointdetector.minTrackabilityScore), 0, nullptr, 0.0},
    {"SFConfig.Keypointdetector.frequencyOption", G(Keypointdetector.frequencyOption), 2, "1", 1},
    {"SFConfig.Keypointdetector.useRobustFastHarris", G(Keypointdetector.useRobustFastHarris), false ? 1.0 : 0.0,
     "true", 1.0},
    {"SFConfig.Keypointdetector.useStaticMask", G(Keypointdetector.useStaticMask), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Keypointdetector.maskMapFeatures", G(Keypointdetector.maskMapFeatures), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Tracker.minNCCVal", G(Tracker.minNCCVal), 90, "92", 92},
    {"SFConfig.Tracker.minNCCDifference", G(Tracker.minNCCDifference), double(5.0f), "5.25", double(5.25f)},
    {"SFConfig.Tracker.thresholdNCCAtTopLevels", G(Tracker.thresholdNCCAtTopLevels), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Tracker.numTrackingLevels", G(Tracker.numTrackingLevels), 3, "5", 5},
    {"SFConfig.Tracker.undistortionQuality", G(Tracker.undistortionQuality), 2, "4", 4},
    {"SFConfig.Tracker.rescueFeaturesFailedLevel0", G(Tracker.rescueFeaturesFailedLevel0), false ? 1.0 : 0.0, "true",
     1.0},
    {"SFConfig.Tracker.succeedAllLevels", G(Tracker.succeedAllLevels), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Tracker.allowIncompleteObservations", G(Tracker.allowIncompleteObservations), true ? 1.0 : 0.0, "false",
     0.0},
    {"SFConfig.Tracker.addObservations", G(Tracker.addObservations), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Tracker.distortionThreshold", G(Tracker.distortionThreshold), double(0.1f), "0.35", double(0.35f)},
    {"SFConfig.Tracker.assumePatchNormalToMidpoint", G(Tracker.assumePatchNormalToMidpoint), true ? 1.0 : 0.0, "false",
     0.0},
    {"SFConfig.Tracker.useLegacyCircle", G(Tracker.useLegacyCircle), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Tracker.enlargeSearchAreaForNewFeat", G(Tracker.enlargeSearchAreaForNewFeat), 0, "2", 2},
    {"SFConfig.Tracker.usePeakOnBorder", G(Tracker.usePeakOnBorder), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Tracker.useConcurrency", G(Tracker.useConcurrency), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.KveConfig.enable", G(KveConfig.enable), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.KveConfig.ScalerParams.octaves", G(KveConfig.ScalerParams.octaves), 3, "5", 5},
    {"SFConfig.KveConfig.ScalerParams.ratio", G(KveConfig.ScalerParams.ratio), double(0.5f), "0.75", double(0.75f)},
    {"SFConfig.KveConfig.ScalerParams.bAsyncEnable", G(KveConfig.ScalerParams.bAsyncEnable), true ? 1.0 : 0.0, "false",
     0.0},
    {"SFConfig.KveConfig.NccParams.StartLevel", G(KveConfig.NccParams.StartLevel), 2, "4", 4},
    {"SFConfig.KveConfig.NccParams.ThresholdL0", G(KveConfig.NccParams.ThresholdL0), 85, "87", 87},
    {"SFConfig.KveConfig.NccParams.ThresholdL1", G(KveConfig.NccParams.ThresholdL1), 85, "87", 87},
    {"SFConfig.KveConfig.NccParams.ThresholdL2", G(KveConfig.NccParams.ThresholdL2), 85, "87", 87},
    {"SFConfig.KveConfig.HcdParams.StartLevel", G(KveConfig.HcdParams.StartLevel), 2, "4", 4},
    {"SFConfig.KveConfig.HcdParams.ThresholdL0", G(KveConfig.HcdParams.ThresholdL0), 11, "13", 13},
    {"SFConfig.KveConfig.HcdParams.ThresholdL1", G(KveConfig.HcdParams.ThresholdL1), 11, "13", 13},
    {"SFConfig.KveConfig.HcdParams.ThresholdL2", G(KveConfig.HcdParams.ThresholdL2), 0, "2", 2},
    {"SFConfig.KveConfig.HcdParams.bAsyncEnable", G(KveConfig.HcdParams.bAsyncEnable), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.KveConfig.StereoParams.StereoMatchingThreshold", G(KveConfig.StereoParams.StereoMatchingThreshold), 95,
     "97", 97},
    {"SFConfig.Relocator.enabled", G(Relocator.enabled), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Relocator.asynchronousMode", G(Relocator.asynchronousMode), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Relocator.useSBI", G(Relocator.useSBI), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Relocator.useKMeans", G(Relocator.useKMeans), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Relocator.debugOutput", G(Relocator.debugOutput), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Relocator.minNumofInliers", G(Relocator.minNumofInliers), 30, "32", 32},
    {"SFConfig.Relocator.numFramesAccTrackScore", G(Relocator.numFramesAccTrackScore), 5, "7", 7},
    {"SFConfig.Relocator.maxDelayToReceiveReloSlice", G(Relocator.maxDelayToReceiveReloSlice), 3, "5", 5},
    {"SFConfig.Relocator.trackabilityScoreThresh", G(Relocator.trackabilityScoreThresh), double(0.5f), "0.75",
     double(0.75f)},
    {"SFConfig.Relocator.minInlierRatio", G(Relocator.minInlierRatio), double(0.25f), "0.5", double(0.5f)},
    {"SFConfig.Relocator.minWaitDelayBeforeRelocatorReturns", G(Relocator.minWaitDelayBeforeRelocatorReturns), 0, "2",
     2},
    {"SFConfig.Relocator.maxWaitDelayBeforeRelocatorReturns", G(Relocator.maxWaitDelayBeforeRelocatorReturns), 3, "5",
     5},
    {"SFConfig.Relocator.minReloCDFrame", G(Relocator.minReloCDFrame), 30, "32", 32},
    {"SFConfig.Relocator.minReloFrameGap", G(Relocator.minReloFrameGap), 60, "62", 62},
    {"SFConfig.Relocator.minReloDistance", G(Relocator.minReloDistance), double(1.0f), "1.25", double(1.25f)},
    {"SFConfig.Relocator.minReloRotation", G(Relocator.minReloRotation), double(0.62831855f), "0.87831855",
     double(0.87831855f)},
    {"SFConfig.Relocator.noiseDiagVar", G(Relocator.noiseDiagVar), double(0.0001f), "0.2501", double(0.2501f)},
    {"SFConfig.Relocator.minNCCScoreRelocate", G(Relocator.minNCCScoreRelocate), double(125.0f), "125.25",
     double(125.25f)},
    {"SFConfig.Relocator.minNCCScoreNewSBI", G(Relocator.minNCCScoreNewSBI), double(110.0f), "110.25", double(110.25f)},
    {"SFConfig.Mapping.enabled", G(MappingCfg.enabled), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Mapping.maxFeaturesToTrack", G(MappingCfg.maxFeaturesToTrack), 30, "32", 32},
    {"SFConfig.Mapping.fixedPixelErrorVar", G(MappingCfg.fixedPixelErrorVar), double(400.0f), "400.25",
     double(400.25f)},
    {"SFConfig.Mapping.enableStereoUpdates", G(MappingCfg.enableStereoUpdates), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Mapping.flagMappedFeatures", G(MappingCfg.flagMappedFeatures), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Mapping.maskTrackedMapFeaturesOnly", G(MappingCfg.maskTrackedMapFeaturesOnly), false ? 1.0 : 0.0, "true",
     1.0},
    {"SFConfig.Mapping.maxMapFeatures", G(MappingCfg.maxMapFeatures), 1000, "1002", 1002},
    {"SFConfig.Mapping.Management.enabled", G(MappingCfg.Management.enabled), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.Mapping.Management.minNumTrialForTrackScore", G(MappingCfg.Management.minNumTrialForTrackScore), 60,
     "62", 62},
    {"SFConfig.Mapping.Management.minFeatureTrackScore", G(MappingCfg.Management.minFeatureTrackScore), double(0.1f),
     "0.35", double(0.35f)},
    {"SFConfig.Mapping.Management.maxDistance", G(MappingCfg.Management.maxDistance), double(10.0f), "10.25",
     double(10.25f)},
    {"SFConfig.Mapping.writeDebugImages", G(MappingCfg.writeDebugImages), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.SliceMapping.enabled", G(SliceMappingCfg.enabled), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.SliceMapping.enableLargeMapCreationTest", G(SliceMappingCfg.enableLargeMapCreationTest),
     false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.SliceMapping.maxFeaturesToTrack", G(SliceMappingCfg.maxFeaturesToTrack), 30, "32", 32},
    {"SFConfig.SliceMapping.fixedPixelErrorVar", G(SliceMappingCfg.fixedPixelErrorVar), double(400.0f), "400.25",
     double(400.25f)},
    {"SFConfig.SliceMapping.enableStereoUpdates", G(SliceMappingCfg.enableStereoUpdates), false ? 1.0 : 0.0, "true",
     1.0},
    {"SFConfig.SliceMapping.maxMapFeatures", G(SliceMappingCfg.maxMapFeatures), 4000, "4002", 4002},
    {"SFConfig.SliceMapping.Management.enabled", G(SliceMappingCfg.Management.enabled), true ? 1.0 : 0.0, "false", 0.0},
    {"SFConfig.SliceMapping.Management.minNumTrialForTrackScore",
     G(SliceMappingCfg.Management.minNumTrialForTrackScore), 60, "62", 62},
    {"SFConfig.SliceMapping.Management.minFeatureTrackScore", G(SliceMappingCfg.Management.minFeatureTrackScore),
     double(0.1f), "0.35", double(0.35f)},
    {"SFConfig.SliceMapping.Management.maxDistance", G(SliceMappingCfg.Management.maxDistance), double(10.0f), "10.25",
     double(10.25f)},
    {"SFConfig.SliceMapping.inertial.resetVelocityOnEachFrame", G(SliceMappingCfg.inertial.resetVelocityOnEachFrame),
     false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.SliceMapping.inertial.maxIntegratedTime", G(SliceMappingCfg.inertial.maxIntegratedTime), double(2e9f),
     "3e9", double(3e9f)},
    {"SFConfig.SliceMapping.framesDelayBeforeMapperChecks", G(SliceMappingCfg.framesDelayBeforeMapperChecks), 0, "2",
     2},
    {"SFConfig.SliceMapping.minKeyframeDistance", G(SliceMappingCfg.minKeyframeDistance), double(0.1f), "0.35",
     double(0.35f)},
    {"SFConfig.SliceMapping.minKeyframeAngle", G(SliceMappingCfg.minKeyframeAngle), double(0.05f), "0.3", double(0.3f)},
    {"SFConfig.SliceMapping.synchronousPostTrack", G(SliceMappingCfg.synchronousPostTrack), false ? 1.0 : 0.0, "true",
     1.0},
    {"SFConfig.DebugConfig.saveFeatureOverlayImages", G(DebugConfig.saveFeatureOverlayImages), false ? 1.0 : 0.0,
     "true", 1.0},
    {"SFConfig.DebugConfig.saveFeatureHeatMaps", G(DebugConfig.saveFeatureHeatMaps), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logToFile", G(Logging.logToFile), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logFeatureInfo", G(Logging.logFeatureInfo), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logToJSON", G(Logging.logToJSON), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logDelta", G(Logging.logDelta), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logTsb", G(Logging.logTsb), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logRsb", G(Logging.logRsb), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logVelocity", G(Logging.logVelocity), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logVcov", G(Logging.logVcov), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logTsc", G(Logging.logTsc), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logRsc", G(Logging.logRsc), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logNfeat", G(Logging.logNfeat), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logAccelBias", G(Logging.logAccelBias), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logGyroBias", G(Logging.logGyroBias), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logGravity", G(Logging.logGravity), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logZUPT", G(Logging.logZUPT), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logTbc", G(Logging.logTbc), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logTimingKPI", G(Logging.logTimingKPI), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logCountingKPI", G(Logging.logCountingKPI), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logReloInfo", G(Logging.logReloInfo), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logExtraBiases", G(Logging.logExtraBiases), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logStateVariance", G(Logging.logStateVariance), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logTrackFailStatus", G(Logging.logTrackFailStatus), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logMapFeatsTracked", G(Logging.logMapFeatsTracked), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logSpeed", G(Logging.logSpeed), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logTimeAsSeconds", G(Logging.logTimeAsSeconds), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logRodriguesRotations", G(Logging.logRodriguesRotations), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logNumResets", G(Logging.logNumResets), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logPoseQualityInfo", G(Logging.logPoseQualityInfo), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.logNumIMU", G(Logging.logNumIMU), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.validateOnline", G(Logging.validateOnline), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.frameTimeLoggingInterval", G(Logging.frameTimeLoggingInterval), 500, "502", 502},
    {"SFConfig.Logging.logSensorsKPI", G(Logging.logSensorsKPI), 100, "102", 102},
    {"SFConfig.Logging.imuLoggingInterval", G(Logging.imuLoggingInterval), 1000, "1002", 1002},
    {"SFConfig.Logging.outputCameraPoseFromHRP", G(Logging.outputCameraPoseFromHRP), false ? 1.0 : 0.0, "true", 1.0},
    {"SFConfig.Logging.level", G(Logging.level), 3, "5", 5},
};

// One row for a key that fills a Vec3F. Two tables share the type and differ in how the text maps
// to the components: in kStdVectorKeys a single number is squared and copied to all three, in
// kFloatVectorKeys three numbers separated by spaces are stored in order. The row does not record
// which rule applies, so setValues has to spell out the outcome.
struct FloatVectorKey {
    // Dotted path as in ScalarKey; here too the last part can differ from the field, as
    // "std0wbias" does from wbias.
    const char* key;
    // Returns the vector by value, so the loops may call it again for each component without
    // holding a reference into the parameters object.
    AR::Math::Vec3F (*get)(const P&);
    // Expected components before any key is read, compared exactly with EXPECT_EQ. In the
    // deviation table these are variances: 9e-06 stands for a deviation of 0.003, and writing
    // 0.003 here would fail.
    float defaults[3];
    // Unlike in ScalarKey, nullptr is not allowed: the vector test hands the text to makeConfig
    // without checking it.
    const char* setText;
    // Expected components after reading setText, compared with EXPECT_FLOAT_EQ, which accepts a
    // difference of up to four units in the last place. Values that differ between components,
    // such as 0.1, 0.2 and 0.3, also reveal swapped or repeated components; the equal triples of
    // the deviation rows cannot do that.
    float setValues[3];
};

// Standard deviations: one value squared into all three variances.
const FloatVectorKey kStdVectorKeys[] = {
    {"SFConfig.Initialuncertainty.std0wbias",
     V3F(Initialuncertainty.wbias),
     {float(9e-06), float(9e-06), float(9e-06)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Initialuncertainty.std0abias",
     V3F(Initialuncertainty.abias),
     {float(0.01), float(0.01), float(0.01)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Initialuncertainty.std0Kg",
     V3F(Initialuncertainty.Kg),
     {float(9e-06), float(9e-06), float(9e-06)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Initialuncertainty.std0Ka",
     V3F(Initialuncertainty.Ka),
     {float(0.0001), float(0.0001), float(0.0001)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Initialuncertainty.std0Ng",
     V3F(Initialuncertainty.Ng),
     {float(0), float(0), float(0)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Initialuncertainty.std0Na",
     V3F(Initialuncertainty.Na),
     {float(0), float(0), float(0)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Initialuncertainty.std0Ombg",
     V3F(Initialuncertainty.Ombg),
     {float(0), float(0), float(0)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Initialuncertainty.std0Ombc",
     V3F(Initialuncertainty.Ombc),
     {float(0.00030461742), float(0.00030461742), float(0.00030461742)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Initialuncertainty.std0Tbc",
     V3F(Initialuncertainty.Tbc),
     {float(2.5e-05), float(2.5e-05), float(2.5e-05)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Warmstart.std0wbias",
     V3F(Warmstart.wbias),
     {float(9e-06), float(9e-06), float(9e-06)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Warmstart.std0abias",
     V3F(Warmstart.abias),
     {float(0.01), float(0.01), float(0.01)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Warmstart.std0Kg",
     V3F(Warmstart.Kg),
     {float(9e-06), float(9e-06), float(9e-06)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
    {"SFConfig.Warmstart.std0Ka",
     V3F(Warmstart.Ka),
     {float(0.0001), float(0.0001), float(0.0001)},
     "0.5",
     {0.25f, 0.25f, 0.25f}},
};

// Plain three-number keys, stored as read.
const FloatVectorKey kFloatVectorKeys[] = {
    {"SFConfig.Processnoise.varAccelNoise",
     V3F(Processnoise.varAccelNoise),
     {0.0008f, 0.0008f, 0.0008f},
     "0.001 0.002 0.003",
     {0.001f, 0.002f, 0.003f}},
    {"SFConfig.Processnoise.varGyroNoise",
     V3F(Processnoise.varGyroNoise),
     {1e-05f, 1e-05f, 1e-05f},
     "1 2 3",
     {1.0f, 2.0f, 3.0f}},
    {"SFConfig.Stateinit.tbc", V3F(Stateinit.tbc), {0, 0, 0}, "0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
    {"SFConfig.Stateinit.ka", V3F(Stateinit.ka), {0, 0, 0}, "0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
    {"SFConfig.Stateinit.na", V3F(Stateinit.na), {0, 0, 0}, "0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
    {"SFConfig.Stateinit.kg", V3F(Stateinit.kg), {0, 0, 0}, "0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
    {"SFConfig.Stateinit.ng", V3F(Stateinit.ng), {0, 0, 0}, "0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
    {"SFConfig.Stateinit.ombg", V3F(Stateinit.ombg), {0, 0, 0}, "0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
    {"SFConfig.Stateinit.ombc", V3F(Stateinit.ombc), {0, 0, 0}, "0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
    {"SFConfig.Stateinit.wBias", V3F(Stateinit.wBias), {0, 0, 0}, "0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
    {"SFConfig.Stateinit.aBias", V3F(Stateinit.aBias), {0, 0, 0}, "0.1 0.2 0.3", {0.1f, 0.2f, 0.3f}},
    {"SFConfig.Stateinit.gravityDirection_b",
     V3F(Stateinit.gravityDirection_b),
     {0, 0, 0},
     "0 -1 0",
     {0.0f, -1.0f, 0.0f}},
};

// Counterpart of FloatVectorKey for Vec3I fields. It is a type of its own because the getter's
// return type differs, and because integers are compared exactly both before and after reading.
struct IntVectorKey {
    const char* key;
    // Written with V3I; the field itself has to be a Vec3I, since a function pointer with another
    // return type does not convert.
    AR::Math::Vec3I (*get)(const P&);
    // Components in index order, so {80, 60, 11} means that getItem(0) is 80 and getItem(2) is 11.
    int defaults[3];
    // Three integers separated by spaces. As in the float rows, nullptr is not allowed.
    const char* setText;
    // No component may equal the default at the same index, or that component would pass even if
    // it were never read; unlike for scalar rows, no assertion guards this.
    int setValues[3];
};

// Both texts change all three components: 80 60 11 becomes 70 50 10, and 3 3 5 becomes 4 4 6. A
// reader that stopped after the first or second number would leave an old value behind and be
// noticed.
const IntVectorKey kIntVectorKeys[] = {
    {"SFConfig.Keypointdetector.fastThreshold",
     V3I(Keypointdetector.fastThreshold),
     {80, 60, 11},
     "70 50 10",
     {70, 50, 10}},
    {"SFConfig.Tracker.nccSearchRadius", V3I(Tracker.nccSearchRadius), {3, 3, 5}, "4 4 6", {4, 4, 6}},
};

// Stands in for the getter column that the other tables have: it finds the string field that
// belongs to a key. The result is a std::string built from c_str(), so callers compare text and
// not addresses, and the copy does not depend on the lifetime of p. A new row in kStringKeys needs
// a new branch here as well.
std::string stringField(const P& p, const char* key) {
    // With a std::string on the left, the == comparisons below compare characters; two const char
    // pointers would be compared by address.
    const std::string k(key);
    if (k == "SFConfig.Logging.JSONfilename") return p.Logging.JSONfilename.c_str();
    if (k == "SFConfig.Keypointdetector.staticMaskFileName") return p.Keypointdetector.staticMaskFileName.c_str();
    // The node is called Mapping in the configuration and MappingCfg in the struct, so the field
    // path cannot be derived from the key.
    if (k == "SFConfig.Mapping.debugImageFilenameFormat") return p.MappingCfg.debugImageFilenameFormat.c_str();
    if (k == "SFConfig.DebugConfig.featureOverlayFilename") return p.DebugConfig.featureOverlayFilename.c_str();
    if (k == "SFConfig.DebugConfig.featureHeatMapFilename") return p.DebugConfig.featureHeatMapFilename.c_str();
    // Reached when a row has no branch above. The text equals no default and no setText in
    // kStringKeys, so a forgotten branch makes both string checks fail, and the odd value shows up
    // in the failure message.
    return "<unknown key>";
}

// The struct has no name because the table is its only use; the loops over it therefore take each
// row as const auto&. There is no getter either: the key is looked up through stringField.
const struct {
    const char* key;
    const char* defaultValue;
    // Expected back unchanged. The placeholders in texts such as "/tmp/map%04d.png" have to
    // survive reading, so init must store them and not expand them.
    const char* setText;
} kStringKeys[] = {
    {"SFConfig.Logging.JSONfilename", "vio.json", "run.json"},
    {"SFConfig.Keypointdetector.staticMaskFileName", "", "/data/mask.pgm"},
    {"SFConfig.Mapping.debugImageFilenameFormat", "", "/tmp/map%04d.png"},
    {"SFConfig.DebugConfig.featureOverlayFilename", "/data/misc/mox/frame%.5d.png", "/tmp/f%d.png"},
    {"SFConfig.DebugConfig.featureHeatMapFilename", "/data/misc/mox/_heat%s.png", "/tmp/heat_%s.png"},
};

// Shared by all tests below. GoogleTest builds a new fixture object for each test, so captured
// messages and the logger level do not carry over from one test to the next. Within a single test
// they do carry over: the loops there call init many times against the same log and the same
// process-wide logger.
class SensorFusionParametersKeysTest : public ::testing::Test {
protected:
    // Keeps the logger quiet-ish and restores its level, which init changes.
    LogCapture log{AR::Common::Logger::LEVEL_WARNING};
};

// Runs the same checks on an object that was merely constructed and on one that went through init
// with no keys set. Both must match the tables, so a default changed in one of the two ways of
// getting it, but not in the other, shows up here. This is also the one test that covers the
// scalar rows without a text.
TEST_F(SensorFusionParametersKeysTest, ConstructorAndEmptySFConfigGiveEveryDefault) {
    const P constructed;
    P read;
    auto config = makeConfig({});
    // Absent keys are not an error: init has to report success and leave usable values for all of
    // them.
    EXPECT_TRUE(read.init(*config, ""));
    // Both list elements need the same type for the loop to compile. &constructed is already a
    // const P*, while &read is a P*, hence the cast.
    for (const P* p : {&constructed, static_cast<const P*>(&read)}) {
        // Exact comparison on doubles. It works because the table holds float defaults as widened
        // floats; see defaultValue. The key is streamed into the message, as the values alone
        // would not identify the row.
        for (const ScalarKey& k : kScalarKeys) EXPECT_EQ(k.defaultValue, k.get(*p)) << k.key;
        // The defaults are floats on both sides, so EXPECT_EQ is exact here too. The index is
        // added to the message to show which component differs.
        for (const FloatVectorKey& k : kStdVectorKeys) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(k.defaults[i], k.get(*p).getItem(i)) << k.key << " " << i;
        }
        for (const FloatVectorKey& k : kFloatVectorKeys) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(k.defaults[i], k.get(*p).getItem(i)) << k.key << " " << i;
        }
        for (const IntVectorKey& k : kIntVectorKeys) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(k.defaults[i], k.get(*p).getItem(i)) << k.key << " " << i;
        }
        // The default is a const char* and stringField returns a std::string, so the comparison is
        // by content.
        for (const auto& k : kStringKeys) EXPECT_EQ(k.defaultValue, stringField(*p, k.key)) << k.key;
        // These three strings have no row in kStringKeys, so they are checked by hand. Wrapping
        // c_str() in std::string matters: EXPECT_EQ on two C strings would compare the pointers.
        EXPECT_EQ("/sdcard/SFDemo.Data/warmStart.txt", std::string(p->warmStartFilePath.c_str()));
        EXPECT_EQ("", std::string(p->deviceId.c_str()));
        EXPECT_EQ("", std::string(p->DebugConfig.extraName.c_str()));
    }
}

// Covers fields that no table row fills, so a plain constructed object is enough and init is not
// called. The values are pinned: whoever changes one of them in the parameters has to change it
// here too. If such a field gets a key, it should move into the matching table, where both its
// default and its reading are tested.
TEST_F(SensorFusionParametersKeysTest, FieldsWithoutKeysHoldTheirFixedValues) {
    const P p;
    EXPECT_FALSE(p.Features.extraFlag);
    EXPECT_EQ(0.0f, p.Processnoise.Ng);
    EXPECT_EQ(0.0f, p.Processnoise.Na);
    // The f suffix is needed: a float field holding 0.01f is not equal to the double 0.01, and
    // EXPECT_EQ allows no difference. The same holds for the other fractional values below, such
    // as 0.15f and 1e-7f.
    EXPECT_EQ(0.01f, p.Warmstart.motionRequirements.stationarySpeedSqThresh);
    EXPECT_TRUE(p.HRP.correctionEnabled);
    EXPECT_EQ(0.15f, p.HRP.maxCorrectionLength);
    EXPECT_EQ(0.15f, p.HRP.velocityFeedbackGain);
    EXPECT_FALSE(p.VIOMode.initModeActive);
    EXPECT_EQ(4, p.SliceMappingCfg.levelBinaryMask);
    // A reference is enough, as p outlives it. None of the members checked through it appears in
    // the key tables, so the values below are what a caller gets whatever those keys say.
    const P::Tracker3_5Params& t = p.Tracker3_5;
    EXPECT_TRUE(t.flag0);
    EXPECT_EQ(250, t.maxMapFeaturesToTrack);
    EXPECT_EQ(10, t.minNewTrackedForKeyframe);
    EXPECT_EQ(1.0f, t.factor0);
    EXPECT_TRUE(t.trackMapFeaturesInRightCamera);
    EXPECT_TRUE(t.flag1);
    EXPECT_FALSE(t.dumpMapFeatures);
    EXPECT_EQ(0, t.dumpStartTime);
    EXPECT_EQ(0, t.dumpEndTime);
    EXPECT_EQ(2, t.count1);
    EXPECT_EQ(5, t.maxStereoMapFeatureError);
    EXPECT_EQ(8.0f, t.value0);
    EXPECT_EQ(0.02f, t.value1);
    EXPECT_EQ(0.025f, t.value2);
    EXPECT_EQ(1e-7f, t.poseMeasurementNoiseVar);
    EXPECT_TRUE(t.flag3);
}

// Each row gets its own parameters object and a configuration with just that key, so one row can
// neither hide nor cause a failure in another. A traced row: "SFConfig.Features.maxInState" starts
// at 20, is given the text "22", and the getter must then return 22. A wrong getter or a key that
// fills a neighbouring field fails, because the field looked at keeps its default.
TEST_F(SensorFusionParametersKeysTest, EachScalarKeyFillsItsField) {
    for (const ScalarKey& k : kScalarKeys) {
        // Leaves out the keys that accept no value at all. It has to come before the other steps:
        // the filler setValue means nothing, and makeConfig would be handed a null text.
        if (k.setText == nullptr) continue;
        // Guards the table itself. If both values were equal, the check at the end would pass even
        // when the key is not read at all. ASSERT stops the whole test at the faulty row, so the
        // rows after it are not run until it is corrected.
        ASSERT_NE(k.defaultValue, k.setValue) << k.key;
        // Declared inside the loop so that each row starts from the defaults; an object shared by
        // all rows would carry values over from earlier ones.
        P p;
        auto config = makeConfig({{k.key, k.setText}});
        // The field alone is judged here; the returned bool is not looked at, unlike in the vector
        // and string tests. The row for "SFConfig.Logging.level" also changes the process-wide
        // logger, and that level stays for the remaining rows until the fixture's LogCapture
        // restores it.
        p.init(*config, "");
        // Exact again, so the text has to be parsed to the float nearest to it: "0.55" must give
        // 0.55f, and the expected column holds that float widened to double. For the deviation
        // rows the squaring is exact, as 0.5 * 0.5 is 0.25 without rounding.
        EXPECT_EQ(k.setValue, k.get(p)) << k.key << " = " << k.setText;
    }
}

// Checks the two float tables with one loop body and the integer table with a second, since their
// getters and comparisons differ. Here init must also return true, so a row whose text is rejected
// fails even if the field happens to hold the right numbers.
TEST_F(SensorFusionParametersKeysTest, EachVectorKeyFillsItsField) {
    // Listing the arrays in braces turns them into pointers to their first rows, so a range loop
    // over the rows is no longer possible and the lengths have to be found again below.
    for (const FloatVectorKey* table : {kStdVectorKeys, kFloatVectorKeys}) {
        // Picks the length by comparing the pointer with the first table; all else is taken to be
        // kFloatVectorKeys. The lengths differ, 13 rows against 12, so the wrong one would read
        // past the end or miss a row. A third table in the list above would need its own case
        // here.
        const size_t n = table == kStdVectorKeys ? sizeof(kStdVectorKeys) / sizeof(kStdVectorKeys[0])
                                                 : sizeof(kFloatVectorKeys) / sizeof(kFloatVectorKeys[0]);
        for (size_t r = 0; r < n; ++r) {
            const FloatVectorKey& k = table[r];
            P p;
            // For a deviation row the text is a single number, and all three components are still
            // expected to change: "0.5" gives 0.25 three times. For a plain row such as "1 2 3"
            // each number goes to its own component, without squaring.
            auto config = makeConfig({{k.key, k.setText}});
            EXPECT_TRUE(p.init(*config, "")) << k.key;
            // Allows for a few units of rounding in the last place, unlike the default checks,
            // which are exact.
            for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(k.setValues[i], k.get(p).getItem(i)) << k.key << " " << i;
        }
    }
    // A separate loop, because Vec3I has its own row type. This table is still an array at this
    // point, so the range loop knows its length without the arithmetic used above.
    for (const IntVectorKey& k : kIntVectorKeys) {
        P p;
        auto config = makeConfig({{k.key, k.setText}});
        EXPECT_TRUE(p.init(*config, "")) << k.key;
        // Integers leave no room for rounding, so the comparison is exact: "70 50 10" must give
        // 70, 50 and 10 in that order.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(k.setValues[i], k.get(p).getItem(i)) << k.key << " " << i;
    }
}

// Sets one string key at a time in a new object, as the scalar test does. Both the reading in init
// and the branch in stringField are exercised: if either is missing for a row, the default or the
// text "<unknown key>" comes back and not the text that was set.
TEST_F(SensorFusionParametersKeysTest, EachStringKeyFillsItsField) {
    for (const auto& k : kStringKeys) {
        P p;
        auto config = makeConfig({{k.key, k.setText}});
        EXPECT_TRUE(p.init(*config, "")) << k.key;
        // The key serves twice, to select the field and to label the failure; the text must come
        // back character for character.
        EXPECT_EQ(k.setText, stringField(p, k.key)) << k.key;
    }
}

// Shows what a caller is left with when init fails half way: it stops at the first value it cannot
// parse and returns false, and what it had read until then stays in the object. There is no return
// to the defaults, so an object whose init failed holds a mixture of read values and defaults.
TEST_F(SensorFusionParametersKeysTest, UnparsableKeyOfEachTypeEndsInitAndLaterKeysKeepDefaults) {
    // Covers int, float and true/false, the squared deviation keys, and keys of different nodes,
    // from Features near the start of the reading order to Stereo further on. The deviation key
    // reports a float error like any other float. Each bad key must be read after
    // "SFConfig.Features.maxInState" and before "SFConfig.DebugConfig.saveFeatureHeatMaps",
    // because the checks below rely on that order.
    const struct {
        // Stands in the same configuration as the valid keys; it must not be one of them, or the
        // entry would be given twice.
        const char* key;
        const char* text;
        // Names the full key, the expected kind of value and the offending text, so the wording
        // differs for each type: int, float or true/false. "yes" is rejected for a true/false key.
        const char* message;
    } cases[] = {
        {"SFConfig.Features.maxOutState", "many",
         "Configuration: SFConfig.Features.maxOutState: Error parsing int from many"},
        {"SFConfig.Features.maxAge", "old", "Configuration: SFConfig.Features.maxAge: Error parsing float from old"},
        {"SFConfig.Features.noRemIfOutOfView", "yes",
         "Configuration: SFConfig.Features.noRemIfOutOfView: Error parsing true/false from yes"},
        {"SFConfig.Processnoise.stdABias", "small",
         "Configuration: SFConfig.Processnoise.stdABias: Error parsing float from small"},
        {"SFConfig.Stereo.matchingMeasure", "sad",
         "Configuration: SFConfig.Stereo.matchingMeasure: Error parsing int from sad"},
        {"SFConfig.Autocal.enabled", "maybe",
         "Configuration: SFConfig.Autocal.enabled: Error parsing true/false from maybe"},
    };
    for (const auto& c : cases) {
        // The log belongs to the fixture and is shared by all cases in the loop. Without clearing
        // it, messages of earlier cases would still be there while the current one is being
        // counted.
        log.clear();
        // A new object for each case; otherwise the 12 read in the first case would satisfy the
        // check on maxInState in all the later ones.
        P p;
        // An earlier key keeps its read value, a later one its default, and the
        // logger level is not touched.
        auto config = makeConfig({{c.key, c.text},
                                  {"SFConfig.CameraModel.fishEye", "true"},
                                  {"SFConfig.Features.maxInState", "12"},
                                  {"SFConfig.DebugConfig.saveFeatureHeatMaps", "true"},
                                  {"SFConfig.Logging.level", "5"}});
        // Puts the logger into a known state right before init, so that the last check of the loop
        // body measures this call alone. The configuration also asks for level "5", but that key
        // comes after the failing one in the reading order and must have no effect.
        AR::Common::Logger::getInstance().setLevel(AR::Common::Logger::LEVEL_WARNING);
        // The one bad value decides the result, although the other four entries can be parsed.
        EXPECT_FALSE(p.init(*config, "")) << c.key;
        // The count must be exactly one: the error is reported, and reported once. Matching the
        // end of the message leaves room for whatever the logger puts in front of it.
        EXPECT_EQ(1, log.countEnding(c.message)) << c.key;
        // 12 differs from the default of 20, so this proves that the value was read and kept. The
        // entry stands behind the bad key in the configuration above and is still read first: init
        // follows its own order of keys, not the order of the entries.
        EXPECT_EQ(12, p.Features.maxInState) << c.key;
        // The configuration says "true" and the default is false, so false shows that reading
        // ended before this key.
        EXPECT_FALSE(p.DebugConfig.saveFeatureHeatMaps) << c.key;
        // The level lives in the process-wide logger and not in p, so it needs its own check: a
        // failed init must not leave a side effect outside the object.
        EXPECT_EQ(AR::Common::Logger::LEVEL_WARNING, AR::Common::Logger::getInstance().getLevel()) << c.key;
    }
}

}  // namespace
