// Every tunable of the filter core and of the trackers built on it, read once
// from the "SFConfig" node of the tracker configuration. Each tracker owns one by
// value and hands the other parts a const reference. Groups are members named
// after the key group, fields after the key's last component, so the key
// "SFConfig.Features.maxInState" lands in Features.maxInState.
//
// Uncertainties are held as variances: keys that give a standard deviation are
// squared when read.
#ifndef VIO_SENSORFUSIONPARAMETERS_H
#define VIO_SENSORFUSIONPARAMETERS_H

#include <cstdint>

#include "AR/Common/String.h"
#include "AR/Math/Vector.h"
#include "KVE/KveProcessorConfig.h"
#include "VIO/common/WarmStartParameters.h"

namespace AR {
namespace Common {
class ConfigNode;
}
}  // namespace AR

namespace VIO {

class State;

class SensorFusionParameters {
public:
    struct FeatureParams {
        int maxInState = 20;
        int maxInStateMeasure = 20;
        int minInState = 15;
        int maxOutState = 100;
        int initDistrScheme = 2;
        unsigned int randSeed = 100;
        float selectionThreshold = 0.0f;
        float maxAge = 0.5f;
        int maxAnchorMeasForPruning = 30;
        // No key; its meaning belongs to the code that reads it.
        bool extraFlag = false;
        double logDepthBootstrap = 0.0;
        float maxAgeBootstrap = 0.1f;
        bool removePoorlyDistributedInStateFeatures = false;
        bool noRemIfOutOfView = false;
        float numMeasPerFramesSince = 10.0f;
        int maxNumConsecFramesMeasured = 50;
        int stateFeatureSelectionMethod = 0;
        int oovFeatureRemovalMethod = 0;
        int newOOSFeatureSelectionMethod = 3;
        bool consecutiveFramesVIOKFs = true;

        // maxInStateMeasure follows maxInState, minInState three quarters of it.
        void setDefaultParametersDependentOnMaxInState();
    };

    struct PoseQuality_ {
        int minNumISFeatTrack = 1;
        int minNumMapFeatTrack = 10;
        float minFracMapFeatTrack = 0.3f;
        int threshMapFeatTried = 30;
        int thresSigmaSensors = 4;
        int thresSigmaCamera = 4;
        bool instantRecovery = false;
        int minImageMeanTrackError = 10;
        int maxImageMeanTrackError = 225;
        float thresholdForGoodTracking = 0.3f;
    };

    struct PseudomeasurementsParams {
        bool useGravityUpdate = true;
        float gravityNorm = 9.79f;
        bool useZeroVelocityUpdate = false;
        bool stopUpdatesWhenStationary = true;
        float accThresh = 0.055f;
        float gyrThresh = 0.006f;
        float threshChangeRange = 4.0f;
        float relativeThreshChange = 0.01f;
        float measPixelChangeThresh = 0.6f;
        float measPixelChangeThreshExactlyStationary = 0.4f;
        float propFeatForStationary = 0.8f;
        float minNumFeatForStationaryDetect = 3.0f;
        float sigmaThresholdForSystematicMotion = 4.25f;
        float dropStationaryThresh = 0.5f;
        bool useZeroPositionUpdate = true;
        float maxSpeedForNearZeroVelocity = 0.03f;
        float stationaryDurationBeforeStoppingUpdates = 0.09f;
    };

    struct RelocatorParams {
        bool enabled = false;
        bool asynchronousMode = true;
        bool useSBI = false;
        bool useKMeans = true;
        int minNumofInliers = 30;
        int numFramesAccTrackScore = 5;
        int maxDelayToReceiveReloSlice = 3;
        float trackabilityScoreThresh = 0.5f;
        float minInlierRatio = 0.25f;
        unsigned int minWaitDelayBeforeRelocatorReturns = 0;
        unsigned int maxWaitDelayBeforeRelocatorReturns = 3;
        bool debugOutput = false;
        int minReloCDFrame = 30;
        int minReloFrameGap = 60;
        float minReloDistance = 1.0f;
        float minReloRotation = 0.62831855f;
        float noiseDiagVar = 0.0001f;
        float minNCCScoreRelocate = 125.0f;
        float minNCCScoreNewSBI = 110.0f;
    };

    struct RobustParams {
        double maxRobustWeight = 30.0;
        double depthParamThreshold = 2.0;
        float robustThreshold = 6.0f;
        double innovationNoiseScale = 3.0;
    };

    struct EKF1DParams {
        bool useMedianDepth = true;
        int minNumMeasForTriangulation = 3;
    };

    struct LoggingParams {
        int level = 3;
        bool logToFile = false;
        bool logFeatureInfo = false;
        bool logToJSON = false;
        bool logDelta = false;
        bool logTsb = false;
        bool logRsb = false;
        bool logVelocity = false;
        bool logVcov = false;
        bool logTsc = false;
        bool logRsc = false;
        bool logNfeat = false;
        bool logAccelBias = false;
        bool logGyroBias = false;
        bool logGravity = false;
        bool logZUPT = false;
        bool logTbc = false;
        bool logTimingKPI = false;
        bool logCountingKPI = false;
        bool logNumResets = false;
        bool logPoseQualityInfo = false;
        bool logNumIMU = false;
        bool logReloInfo = false;
        bool logStateVariance = false;
        bool logTrackFailStatus = false;
        bool logMapFeatsTracked = false;
        bool logExtraBiases = false;
        bool logSpeed = false;
        bool logRodriguesRotations = false;
        bool logTimeAsSeconds = false;
        bool validateOnline = false;
        int frameTimeLoggingInterval = 500;
        int logSensorsKPI = 100;
        int imuLoggingInterval = 1000;
        bool outputCameraPoseFromHRP = false;
        AR::Common::String JSONfilename;
    };

    struct KeyframeselectionParams {
        double minTranslation = 0.04;
        double minRotation = 1.0;
    };

    struct DelaylineupdateParams {
        bool enabled = true;
        bool partial = false;
        int delayLineSize = 4;
        int maxUpdatesWithFullState = 0;
        bool useMaxBatchUpdates = true;
        unsigned int maxBatchUpdates = 8;
        bool useEKF1DStdDev = false;
        float EKF1DStdDevFactor = 1.0f;
        bool keepOutStateFeatTillMap = false;
    };

    struct GNParams {
        float maxDepth = 100.0f;
        float maxDepthStd = 200.0f;
        float initInvDepth = 0.2f;
        int numGNs = 10;
        bool initializeFrom1DEKF = true;
        bool useAllMeasurements = true;
        bool useStereo = true;
        bool useStereoSlidingWindowUpdate = true;
        unsigned int monoSlidingWindowUpdateCameraIndex = 0;
    };

    struct KeypointdetectorParams {
        struct Dynamic {
            bool enabled = false;
            bool boostSparseCells = false;
        };
        int maxPointsPerCell = 8;
        int harrisThreshold = 500;
        int numDetectionLevels = 3;
        // One per pyramid level 0, 1, 2.
        AR::Math::Vec3I fastThreshold{80, 60, 11};
        Dynamic dynamic;
        bool maskFullCells = true;
        int minTrackabilityScore = 0;
        int frequencyOption = 2;
        bool useRobustFastHarris = false;
        bool maskMapFeatures = false;
        bool useStaticMask = false;
        AR::Common::String staticMaskFileName;
    };

    struct TrackerParams {
        int minNCCVal = 90;
        float minNCCDifference = 5.0f;
        bool thresholdNCCAtTopLevels = true;
        int numTrackingLevels = 3;
        // One per pyramid level 0, 1, 2.
        AR::Math::Vec3I nccSearchRadius{3, 3, 5};
        int undistortionQuality = 2;
        bool rescueFeaturesFailedLevel0 = false;
        bool succeedAllLevels = true;
        bool allowIncompleteObservations = true;
        bool addObservations = false;
        float distortionThreshold = 0.1f;
        bool assumePatchNormalToMidpoint = true;
        bool useLegacyCircle = false;
        int enlargeSearchAreaForNewFeat = 0;
        bool usePeakOnBorder = true;
        bool useConcurrency = false;
    };

    struct StateinitParams {
        AR::Math::Vec3F wBias{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F aBias{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F kg{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F ka{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F ng{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F na{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F ombg{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F ombc{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F tbc{0.0f, 0.0f, 0.0f};
        float delta = 0.0f;
        float windowInitIMUAverage = 0.033f;
        int minNumInitFeat = 10;
        bool singleUpdatePerIMUMeasurement = true;
        // The zero vector: no direction given.
        AR::Math::Vec3F gravityDirection_b{0.0f, 0.0f, 0.0f};
    };

    // Variances.
    struct ProcessnoiseParams {
        float wBias = 2.25e-12f;
        float aBias = 1e-08f;
        float gamma = 0.0f;
        float delta = 0.0f;
        float featPos = 0.0f;
        float augTsb = 0.0f;
        float augOmsb = 0.0f;
        float Kg = 0.0f;
        float Ka = 0.0f;
        float Ng = 0.0f;
        float Na = 0.0f;
        float Ombg = 0.0f;
        float Ombc = 0.0f;
        float Tbc = 0.0f;
        AR::Math::Vec3F varAccelNoise{0.0008f, 0.0008f, 0.0008f};
        AR::Math::Vec3F varGyroNoise{1e-05f, 1e-05f, 1e-05f};
        float gyroMeasurementRange = 17.0f;
        float accelMeasurementRange = 60.0f;
        int accelBandwidthNumSamples = 500;
        int accelBandwidthFactor = 100;
        int accelBandwidthJump = 1000;
    };

    struct MeasurementnoiseParams {
        float varPixelNoise = 1.5f;
        float varZeroVelocityNoise = 1e-08f;
        float varZeroVelocity1Dnoise = 0.0001f;
        float varGravityNoise = 0.0025f;
        float varZeroPositionNoise = 6.25e-08f;
        // Stored as read although the name says standard deviation.
        float stdCamNoise = 12.0f;
        bool useAdaptCompFeatMeasCov = false;
        bool useUndistortFeatMeasCov = true;
        bool useLevel1MeasNoiseCovIfNoisy = true;
    };

    // Variances.
    struct InitialuncertaintyParams {
        AR::Math::Vec3F wbias{9e-06f, 9e-06f, 9e-06f};
        float OmSB = 1.0f;
        AR::Math::Vec3F abias{0.01f, 0.01f, 0.01f};
        float Tsb = 0.0625f;
        float Vsb = 1.0f;
        float Gamma = 1.0f;
        float Delta = 9e-06f;
        float DepthFeat = 4.0f;
        AR::Math::Vec3F Kg{9e-06f, 9e-06f, 9e-06f};
        AR::Math::Vec3F Ka{0.0001f, 0.0001f, 0.0001f};
        AR::Math::Vec3F Ng{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F Na{0.0f, 0.0f, 0.0f};
        AR::Math::Vec3F Ombg{0.0f, 0.0f, 0.0f};
        // One degree in radians, squared.
        AR::Math::Vec3F Ombc{0.00030461742f, 0.00030461742f, 0.00030461742f};
        AR::Math::Vec3F Tbc{2.5e-05f, 2.5e-05f, 2.5e-05f};
    };

    struct AutoCalParams {
        bool estimateGravity = true;
        bool estimateDelta = true;
        bool estimateKa = true;
        bool estimateKg = true;
        bool estimateNa = false;
        bool estimateNg = false;
        bool estimateOmbc = false;
        bool estimateTbc = false;
        bool estimateOmbg = false;

        void setAll(bool value);
    };

    struct WarmStart {
        struct MotionRequirements {
            // m^2/s^2; a frame whose squared speed is below it counts as stationary.
            float stationarySpeedSqThresh = 0.01f;
            float maxPropStationaryFrames = 0.95f;
            float minMaxSpeed = 0.2f;
            float minTranslation = 0.25f;
            float minRotation = 0.75f;
            int minNumFramesOfMovement = 300;
            bool logWarmstartMotionCheck = false;
        };
        bool useWarmstart = false;
        bool saveWarmstart = true;
        // Variances.
        AR::Math::Vec3F wbias{9e-06f, 9e-06f, 9e-06f};
        AR::Math::Vec3F abias{0.01f, 0.01f, 0.01f};
        AR::Math::Vec3F Kg{9e-06f, 9e-06f, 9e-06f};
        AR::Math::Vec3F Ka{0.0001f, 0.0001f, 0.0001f};
        float delta = 9e-06f;
        float percentEpsilonForSave = 5.0f;
        float poseScoreThresh = 0.9f;
        float speedThresh = 0.05f;
        bool checkMotion = true;
        MotionRequirements motionRequirements;
    };

    struct ResetParams {
        bool enabled = true;
        bool quasiStatCheck = true;
        float quasiStatGyrStdThreshold = 0.1f;
        float quasiStatAccStdThreshold = 0.2f;
        bool imageMotionCheck = false;
        bool resetWithPoseOnly = false;
        int numFramesZeroMeas = 50;
        int numFramesZeroMapMeasForReset = 120;
        int numFramesZeroMapMeasForRelocator = 300;
        int numKeyframesNoGN = 50;
        int numFramesZeroMeasIMUrange = 15;
        int maxKeyframesForSmallMap = 4;
        int numFramesDepthUncReset = 6;
        float depthUncThreshFactor = 1.1f;
        float depthUncThreshErrStd = 1.0f;
        bool useZero1DvelUpdate = false;
        int numFrames1DvelUpdate = 2;
        float minPoseQualityToSaveNavState = 0.9f;
        float maxSpeedToSaveNavState = 0.1f;
    };

    struct StereoConfig {
        struct StereoCalibFailDetectConfig {
            int numFailuresRequired = 4;
            float propMatchesWhenGoodThresh = 0.75f;
            int numExtraMatchesWhenGood = 2;
            float propMatchesWhenBadThresh = 0.4f;
            int numFewerMatchesWhenBad = 10;
            // Degrees.
            float nearbyAngleDegrees = 40.0f;
            float nearbyDistMoved = 0.4f;
            float similarityThreshold = 0.8f;
            float margin = 0.2f;
            float poseScoreThreshold = 0.9f;
            float smoothingFactor = 0.1f;
        };
        bool useStereoVIO = true;
        bool useStereoTrack = true;
        bool useStereoUpdate = false;
        bool useDepthPrior = true;
        bool use2ndPassRefinement = false;
        bool useStereoOutstateUpdate = false;
        bool useStereoOutstateTrack = true;
        bool debugLogging = false;
        bool enableStereoTrackOutlierRejection = true;
        float maxStereoFeatureTrackError = 5.0f;
        int minScoreForAcceptSAD = 105;
        int minScoreDiffForAccept = 6;
        int lowerSigmaNumber = 3;
        int upperSigmaNumber = 3;
        float localizationErrAndCalibrationErr_Pix = 2.0f;
        float minDepth = 0.3f;
        float infinityDepth = 1000.0f;
        float relDepthDifferenceFor2ndPassRefinement = 0.1f;
        int patchSize = 16;
        uint8_t matchingMeasure = 3;
        float useMonoWhenFewStereoThresh = 0.75f;
        bool correctStereoMeasurementCovariance = false;
        float minDepthStd = 0.01f;
        StereoCalibFailDetectConfig StereoCalibFailDetect;
    };

    struct PropagationParams {
        bool doSkipOnTime = false;
        int numCovPropToSkip = 0;
        float minCovPropDT = 0.0f;
        bool useUpdatedProp = true;
    };

    struct HRPParams {
        // No key: switches the high-rate correction update on.
        bool correctionEnabled = true;
        float maxJumpRelToSpeed = 0.3f;
        float minSpeedForCorrectionReduction = 0.07f;
        float speedCorrectionRate = 0.25f;
        float runningAverageRate = 0.05f;
        float factorToPreventCorrectionGrowth = 0.00015f;
        // No keys: correction length limit (m) and velocity feedback gain.
        float maxCorrectionLength = 0.15f;
        float velocityFeedbackGain = 0.15f;
    };

    struct VIOModeParams {
        bool useInitMode = false;
        int initFrames = 0;
        // Set by init when useInitMode is on; the tracker clears it.
        bool initModeActive = false;
    };

    struct EKFParams {
        bool correctInnovationCovariance = true;
        bool correctStateCovariance = true;
        float regularizationFactor = 0.0001f;
        float stateRegularizationLimit = 0.001f;
        int maxConsecutiveRegularizations = 1;
        int covarianceUpate = 0;
        float dampUpdateBelowSpeed = 0.0f;
        float covDampingFactor = 20.0f;
        float maxDelta = 0.0075f;
    };

    struct ManagementParams {
        bool enabled = true;
        int minNumTrialForTrackScore = 60;
        float minFeatureTrackScore = 0.1f;
        float maxDistance = 10.0f;
    };

    struct MappingConfig {
        bool enabled = false;
        int maxFeaturesToTrack = 30;
        float fixedPixelErrorVar = 400.0f;
        bool enableStereoUpdates = false;
        bool flagMappedFeatures = false;
        bool maskTrackedMapFeaturesOnly = false;
        int maxMapFeatures = 1000;
        ManagementParams Management;
        bool writeDebugImages = false;
        // printf template with one integer conversion, or empty.
        AR::Common::String debugImageFilenameFormat;
    };

    struct SliceMappingConfig {
        struct Inertial {
            bool resetVelocityOnEachFrame = false;
            float maxIntegratedTime = 2e9f;
        };
        bool enabled = false;
        bool enableLargeMapCreationTest = false;
        int maxFeaturesToTrack = 30;
        float fixedPixelErrorVar = 400.0f;
        int maxMapFeatures = 4000;
        bool enableStereoUpdates = false;
        unsigned int framesDelayBeforeMapperChecks = 0;
        float minKeyframeDistance = 0.1f;
        float minKeyframeAngle = 0.05f;
        // No key: pyramid-level mask of the slice mapping.
        int levelBinaryMask = 4;
        bool synchronousPostTrack = false;
        ManagementParams Management;
        Inertial inertial;
    };

    typedef KVE::KveProcessorConfig KveConfigParams;

    // Fixed settings of the slice-map tracker; no key sets them and their
    // meaning belongs to that tracker.
    struct Tracker3_5Params {
        bool flag0 = true;
        int maxMapFeaturesToTrack = 250;
        int minNewTrackedForKeyframe = 10;
        float factor0 = 1.0f;
        bool trackMapFeaturesInRightCamera = true;
        bool flag1 = true;
        bool dumpMapFeatures = false;
        // ns; read only while the map-feature dump is on.
        int64_t dumpStartTime = 0;
        int64_t dumpEndTime = 0;
        int count1 = 2;
        int maxStereoMapFeatureError = 5;  // pixels
        float value0 = 8.0f;
        float value1 = 0.02f;
        float value2 = 0.025f;
        float poseMeasurementNoiseVar = 1e-7f;  // added to the IRLS pose covariance diagonal
        // The IRLS pose in the JSON result log; no configuration key.
        bool logIRLSPoseToJSON = true;
        bool flag3 = true;
    };

    struct DebugConfigParams {
        bool saveFeatureOverlayImages = false;
        // printf template with one integer conversion (the frame number).
        AR::Common::String featureOverlayFilename;
        bool saveFeatureHeatMaps = false;
        // printf template with one string conversion (the heat-map kind).
        AR::Common::String featureHeatMapFilename;
        AR::Common::String extraName;
    };

    // The keys that other parts read from a tree of their own (the rig loader,
    // the mapping bridge, the tracking library's image setup), spelled once here.
    struct Keys {
        static constexpr const char* USE_STEREO_VIO = "SFConfig.Stereo.useStereoVIO";
        static constexpr const char* RELOCATOR_ENABLED = "SFConfig.Relocator.enabled";
        static constexpr const char* MAX_INTEGRATED_TIME = "SFConfig.SliceMapping.inertial.maxIntegratedTime";
        // The IMU noise variances; the mapper's preintegration reads the same keys.
        static constexpr const char* VAR_ACCEL_NOISE = "SFConfig.Processnoise.varAccelNoise";
        static constexpr const char* VAR_GYRO_NOISE = "SFConfig.Processnoise.varGyroNoise";
        static constexpr const char* LOG_TO_JSON = "SFConfig.Logging.logToJSON";
        static constexpr const char* JSON_FILENAME = "SFConfig.Logging.JSONfilename";
    };

    SensorFusionParameters();

    // Reads every "SFConfig" key of the first configuration tree; a non-empty
    // warmStartPath replaces the warm-start file path. False when the tree has
    // no "SFConfig", a key is present but unparsable, the configuration is
    // rejected or a validity rule fails.
    bool init(const AR::Common::ConfigNode& root, const AR::Common::String& warmStartPath);
    // The start values of the device configuration tree, over those init read:
    // Stateinit.tbc and Stateinit.ombc must be there, the others may. False at
    // the first of the two that is absent and at the first value that does not
    // parse.
    bool readDeviceStateinit(const AR::Common::ConfigNode& deviceConfig);
    // Applies a second tree: validity rules and the logger level only.
    bool override(const AR::Common::ConfigNode& root);
    // The validity rules on the record as it stands; may set
    // SliceMappingCfg.synchronousPostTrack.
    bool checkConfigValidity(const AR::Common::ConfigNode& root);
    // Reads a standard deviation into a variance; false only when the key is
    // present but unparsable. The vector form squares one value into all three.
    bool loadStandardDeviationToVariance(const AR::Common::ConfigNode& root, const char* key, float& variance);
    bool loadStandardDeviationToVariance(const AR::Common::ConfigNode& root, const char* key,
                                         AR::Math::Vec3F& variance);
    void flagNondeterminism() const;
    // Loads the record into the owned warm-start parameters and, when that
    // succeeds and Warmstart.useWarmstart is on, applies it to this record.
    // Returns the load result.
    bool initWarmStart(const WarmStartParams* record);
    // Saving happens through the warm-start update; this step has nothing to add.
    bool warmStartSave(const State& state, const SFTypeVector& variances) const;

    AR::Common::String deviceId;
    AR::Common::String warmStartFilePath;
    FeatureParams Features;
    PoseQuality_ PoseQuality;
    PseudomeasurementsParams Pseudomeasurements;
    RelocatorParams Relocator;
    RobustParams robust;
    EKF1DParams EKF1D;
    LoggingParams Logging;
    KeyframeselectionParams Keyframeselection;
    DelaylineupdateParams Delaylineupdate;
    GNParams gn;
    KeypointdetectorParams Keypointdetector;
    TrackerParams Tracker;
    StateinitParams Stateinit;
    ProcessnoiseParams Processnoise;
    MeasurementnoiseParams Measurementnoise;
    InitialuncertaintyParams Initialuncertainty;
    AutoCalParams Autocal;
    WarmStartParameters warmStartParameters;
    WarmStart Warmstart;
    ResetParams Reset;
    StereoConfig StereoCfg;
    PropagationParams Propagation;
    HRPParams HRP;
    VIOModeParams VIOMode;
    EKFParams EKF;
    MappingConfig MappingCfg;
    SliceMappingConfig SliceMappingCfg;
    KveConfigParams KveConfig;
    Tracker3_5Params Tracker3_5;
    DebugConfigParams DebugConfig;

private:
    // The validity rules of checkConfigValidity, in that order, by what they
    // look at: the feature and level capacities (with the one-mapper rule),
    // stereo and its use by GN, mapping and relocation (may set
    // SliceMappingCfg.synchronousPostTrack), gravity estimation, logging,
    // what the detector, matchers and filters need to find and weigh anything,
    // and the IMU's ranges and the thresholds built on them.
    bool checkFeatureLimits() const;
    bool checkStereoRules() const;
    bool checkMappingRules(const AR::Common::ConfigNode& root);
    bool checkGravityRules() const;
    bool checkLoggingRules() const;
    bool checkSelectionRules() const;
    bool checkSensorRules() const;
};

}  // namespace VIO

#endif
