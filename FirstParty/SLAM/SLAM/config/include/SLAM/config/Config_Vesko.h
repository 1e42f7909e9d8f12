// Every tunable of the SLAM back end in one plain record. The nested groups are
// named after the "Vesko.SLAM" keys that set them (the field of
// "Vesko.SLAM.Tracker.MapTracker.enabled" is Tracker.MapTracker.enabled), so a
// component can keep a pointer to its own group or copy it whole.
//
// The record has no constructor of its own: SLAM::ConfigDefault writes every
// field except the stereo camera and the rig transform (set only by their keys)
// and the keypoint detector's debug name and flag; SLAM::ConfigFromXML then
// overrides fields from a configuration tree. Fields without a key of their own
// keep their defaults unless a key's handling writes them. Enumerated settings
// are stored as codes (the *Code fields).
#ifndef SLAM_CONFIG_VESKO_H
#define SLAM_CONFIG_VESKO_H

#include <cstdint>

#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "SLAM/common/Camera.h"

namespace SLAM {

// Declared without an initialiser, a record holds indeterminate numbers and flags, so the defaults
// must be written before anything is read. If the configuration tree is then rejected part way,
// the record is a mixture of defaults and the overrides read up to that point. Assignment checks
// nothing: ranges, the order of min and max pairs and the agreement between related fields are up
// to the code that writes them.
struct Config_Vesko {
    // Many groups have a flag of this name, and the record does not link them. Clearing
    // Tracker.enabled, for example, leaves Tracker.MapTracker.enabled as it was.
    bool enabled;
    bool useThreadManager;
    bool networkLayerEnabled;
    bool isVIOMapping;
    // Read by the add-keyframe map command when it decides from the observed points.
    bool keyframePointDecisionFlag;
    int32_t connectivityThresh;
    // Set only by the "Vesko.SLAM.Stereo.Calibration" and "Vesko.SLAM.Stereo.Rig" keys.
    Camera stereoCamera;
    // The same type as SLAM::Pose. The type does not tell which camera's frame is mapped into
    // which, so take the direction from the code that uses it before composing it with a pose.
    AR::Math::SE3<float> rigTransform;
    struct DebugSettings {
        // The path sits in a group of its own, so it is reached as Debug.MapDumpFolderPath.path.
        // Tracker.MapTracker.TrackingMaskPath and Mapper.X3DRevisionsExport.ExportPath have the
        // same shape.
        struct MapDumpFolderPathSettings {
            AR::Common::Path path;
        } MapDumpFolderPath;
        bool writeReferenceMap;
        // The bridge's JSON result log and slice-feature population.
        bool extraFlag;
    } Debug;
    // Not the same group as Mapper.Stereo, which has its own type and its own enabled flag. The
    // default of the local bundle adjustment's stereo observations follows the mapper's stereo
    // mode, not this group.
    struct StereoSettings {
        bool enabled;
        struct KeyframeCreationSettings {
            float minDepth;
            float maxDepth;
            float maxEpipolarLineDistCorner;
            float maxEpipolarLineDistMatched;
            int32_t minScoreForCandidate;
            int32_t minScoreForAccept;
            int32_t minScoreDistanceForAccept;
            int32_t maxCandidates;
            bool useCornersOnRightImage;
            float maxMeanRatio;
            // Kept as text rather than as a code, so the record itself does not limit it to a set
            // of known values.
            AR::Common::String matching;
        } KeyframeCreation;
    } Stereo;
    struct RandomNumberGeneratorSettings {
        int32_t seed;
    } RandomNumberGenerator;
    // The member begins with a lower-case letter, unlike the other groups. Group members follow
    // the spelling of their keys, so keep the two in step when renaming.
    struct NewMapPointSelectionModeSettings {
        int32_t mode;
    } newMapPointSelectionMode;
    struct ObservationCacheCfgSettings {
        uint32_t numObsCacheBlocks;
    } ObservationCacheCfg;
    struct PopulateSliceFeaturesThreshSettings {
        float translation;
        float rotation;
    } PopulateSliceFeaturesThresh;
    struct KPILoggerSettings {
        bool enabled;
        bool extended;
        // 1: the KPI files, 2: the console.
        uint32_t targetMask;
        // The mask value for the KPI files is 1, so with a mask of 2, the console alone, these
        // files are not a target. Both targets together give 1 | 2 = 3.
        AR::Common::Path deviceFile;
        AR::Common::Path rendererFile;
        AR::Common::Path frontEndFile;
        AR::Common::Path frontEndExtFile;
        AR::Common::Path backEndFile;
    } KPILogger;
    struct DataSenderSettings {
        AR::Common::String ip;
    } DataSender;
    struct MapPointCacheSettings {
        // Integers, unlike the float ratios elsewhere in the record. A fraction such as 0.5
        // assigned here is cut to 0.
        int32_t percentageDropRandom;
        int32_t percentageDropByScore;
    } MapPointCache;
    struct MapCopierSettings {
        int32_t maxKeyframes;
        // The ratio comes before the count here, while the other groups with this pair put the
        // count first. This matters to code that fills a group by position. Each group has its own
        // pair, so tuning one leaves the others alone.
        float minObservationsRatio;
        int32_t minSharedObservations;
        bool includeSecondLevelNeighbors;
    } MapCopier;
    struct MapGraphSettings {
        // Unsigned, so a negative number does not survive assignment: -1 becomes 4294967295, a
        // threshold that hardly any count reaches.
        uint32_t essentialGraphThreshold;
    } MapGraph;
    struct KeypointDetectorSettings {
        // 1 scene, 2 object.
        uint8_t modeCode;
        // The field sets no upper bound of its own, whereas SLAM::ImagePyramid, from which
        // keyframes are made, holds at most 8 levels.
        int32_t numLevels;
        // Both take a fixed threshold when one is configured.
        int32_t fastThresholdLow;
        // With a fixed threshold configured, the low and high values end up equal: a fixed 20
        // gives 20 and 20. Code that uses the distance between them must cope with 0.
        int32_t fastThresholdHigh;
        int32_t fastThreshold;
        int32_t harrisThreshold;
        int32_t maxPointsPerCell;
        int32_t maxPoints;
        // Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris repeats these three
        // sigma and barrier pairs under the same names. It is a separate type with separate
        // values, so neither struct can be assigned to the other and a change here does not reach
        // it.
        struct DynamicSettings {
            bool enabled;
            int32_t lowSigma;
            int32_t lowBarrier;
            int32_t medSigma;
            int32_t medBarrier;
            int32_t highSigma;
            int32_t highBarrier;
            bool boostSparseCells;
        } Dynamic;
        bool extraFlag;
        // Empty and false from construction; copied by the robust keypoint detector.
        AR::Common::String debugName;
        // The initialiser is needed because the defaults do not write this flag; without it the
        // detector could copy an indeterminate value.
        bool debugFlag = false;
        bool useRobustFastHarris;
        bool skipPointFiltering;
    } KeypointDetector;
    struct MapPointFinderSettings {
        bool useAccuratePatchWarping;
        int32_t minContrast;
        float limitNccBrightness;
        float limitNccContrast;
        // 0 old, 1 new, 2 new with central differences, 3 new with radial distortion, 4 ESM.
        uint8_t patchWarpingMethodCode;
        // Part of the record whichever method is chosen, not only for code 4 (ESM_METHOD).
        // Changing patchWarpingMethodCode neither adds nor clears these values.
        struct ESMMethodSettings {
            uint32_t numModelParameters;
            uint32_t typeApperance;
            uint32_t patchSize;
            uint32_t maxIterations;
            float maxRMSE;
        } ESMMethod;
    } MapPointFinder;
    struct TrackerSettings {
        struct Point1DInformationFilterSettings {
            // Variances are squares: a standard deviation of 0.1 corresponds to 0.01. Doubling the
            // tolerated deviation therefore means multiplying the limit by four.
            float maxInvDepthVarianceRobustnessCheck;
            float maxInvDepthVarianceRobustnessInterimCheck;
            float maxProgressVarianceCheck;
            uint32_t minNumMeasurementsRobustnessCheck;
            uint32_t minNumMeasurementsProgressCheck;
            uint32_t minNumMeasurementsForPositionUpdate;
            bool randomizeNoise;
            bool computeWorld3DCovariance;
        } Point1DInformationFilter;
        struct InitializationTrackerSettings {
            // Degrees in the defaults, cosines once the keys were read.
            float cosMinAngleForRobustPoint;
            // The cosine falls as the angle grows, so a minimum angle becomes a maximum cosine: 60
            // degrees turns into 0.5, and a wider angle of 90 degrees has the smaller cosine 0. A
            // value still in degrees, such as 60, lies above every cosine and would exclude
            // nothing. Converting twice is just as harmful, since 0.5 taken as degrees gives about
            // 0.99996. Know which stage the record has reached before comparing or writing these
            // fields.
            float cosMinAngleForTriangulation;
            float cosMinAngleForEssentialMatrixPose;
            float updateThreshold;
            uint32_t minInitialPoints;
            uint32_t maxPointsPerCell;
            float maxLostPointRatio;
            bool continuousModeEnabled;
            float motionThreshold;
            bool esmEnabled;
            bool motionModelEnabled;
            bool searchTwice;
            float stopSearchTwiceRatio;
            // Tukey's loss is constant beyond its cutoff, so a residual out there no longer pulls
            // on the solution. Huber's loss, which ICPKeyframeTracker offers as another choice,
            // keeps growing linearly and only limits the pull.
            bool enabledTukey;
            float fixedMaxTukeyErr;
            struct VerifierSettings {
                float confidence;
                float outlierRate;
                // Nothing keeps this at or below maxIterations, so raise the two together.
                uint32_t minIterations;
                uint32_t maxIterations;
                bool checkForRepeatedCorrespondences;
                bool homographyEnabled;
                bool essentialmatrixEnabled;
                float maxErrPix;
            } Verifier;
        } InitializationTracker;
        // The listed tracker codes begin at 2, so a group filled with zeros names none of them.
        // Write the defaults before reading trackerCode.
        struct MapInitializerSettings {
            // 2 external, 3 initialisation tracker, 4 depth map, 5 depth map with target, 6 stereo.
            uint8_t trackerCode;
            int32_t framesToSkip;
            bool addInitialTargetCorrespondencesToMap;
            bool makeInitialTargetCorrespondencesConstant;
            bool enforceAccelerometerInDepthmapInit;
            bool requestAdditionalCorrespondences;
            bool acceptAnyInitialPose;
            bool estimateWorldCoordinateFrame;
        } MapInitializer;
        // SE2 is a rotation and a shift in the image plane, three degrees of freedom; Sim2 adds a
        // uniform scale as a fourth. ImageAlignmentTracker and AnytimeTracker store a code of
        // their own, so the three choices are independent.
        struct RelocatorSBISettings {
            bool enabled;
            // 0 SE2, 1 Sim2.
            uint8_t esmTypeCode;
            float maxError;
        } RelocatorSBI;
        struct ImagePointSettings {
            int32_t nccScoreMinimum;
        } ImagePoint;
        // ImagePoint has its own nccScoreMinimum, so a change here does not affect image points.
        // The scores are integers: a plain correlation coefficient such as 0.8 would be cut to 0.
        struct MapPointSettings {
            int32_t nccScoreMinimum;
            int32_t nccScoreGood;
        } MapPoint;
        struct TesselSettings {
            bool enabled;
            bool binaryLoggerEnabled;
        } Tessel;
        bool enabled;
        int32_t extraLimit;
        bool forceOutputExternalPose;
        bool updateCameraCalibrationFromMap;
        bool relocateFromExternalTracker;
        bool relocateOnApproximateTracking;
        bool generateTrackingMask;
        bool logPostedPoses;
        struct MapTrackerSettings {
            bool enabled;
            int32_t numScales;
            bool useWeightedErrorReport;
            bool useOldQualityMetric;
            bool useDistributionErrorQualityMetric;
            struct TrackingMaskPathSettings {
                AR::Common::Path path;
            } TrackingMaskPath;
            struct PoseRefinerSettings {
                int32_t annealingIterations;
                float annealingSigmaPix;
            } PoseRefiner;
            struct ICPKeyframeTrackerSettings {
                bool enabled;
                int32_t nrUsedKeyframes;
                int32_t maxScale;
                int32_t maxVisualPoints;
                // MapPointWithDepthTracker has a field of the same name, so the two weights are
                // set separately.
                float poseRefinementWeight;
                bool standaloneEnabled;
                float standaloneMaxRMSE;
                float minInitFrameCoverage;
                float minFrameCoverage;
                float minRatioOfInliers;
                float maxConditionNumber;
                int32_t numKeyframesForConditionNum;
                bool useDenseVerification;
                // totalNoise is stored, not computed on use. With 0.02 here and 0.03 for
                // maxDepthMapMisalignment it is 0.05; code that later raises this field to 0.04
                // must also store 0.07, or readers of the sum keep using the old value.
                float sensorNoiseRange;
                float maxDepthMapMisalignment;
                float maxMotionDistancePerFrame;
                // sensorNoiseRange + maxDepthMapMisalignment, summed by the reader.
                float totalNoise;
                bool useVisilib;
                // 0 none, 1 Tukey per constraint, 2 one Tukey, 3 one Huber.
                uint32_t weightFunctionCode;
            } ICPKeyframeTracker;
            struct ICPFusionTrackerSettings {
                bool enabled;
                bool standaloneEnabled;
                bool optimized;
                int32_t pixelStep;
            } ICPFusionTracker;
            struct MapPointTrackerSettings {
                bool enabled;
                bool useNccWeights;
                bool useScreenPosWeights;
                bool extraFlag;
                float extraFactor;
                bool fastMultipleHypotheses;
                bool earlyGiveUp;
                int32_t frameRateAdaption;
                bool adaptNCCThresholds;
                float depthMapAccuracyMinAbs;
                float depthMapAccuracyRelative;
                // Radius, match limit and test ratio form a trio that comes three times: for the
                // first level, for any level and for the refinement. They are flat fields, not
                // nested groups, so copying one stage's settings to another means copying all
                // three.
                int32_t firstLevelRadius;
                uint32_t firstLevelMaxMatches;
                float firstLevelMaxTestsRatio;
                int32_t anyLevelRadius;
                uint32_t anyLevelMaxMatches;
                float anyLevelMaxTestsRatio;
                int32_t refinementRadius;
                uint32_t refinementMaxMatches;
                float refinementMaxTestsRatio;
                bool pushSearchRadius;
                int32_t nccVarianceThreshold;
                bool adaptSearchRadius;
                uint32_t minTrackingNum;
                uint32_t minGoodTrackedPointNum;
                uint32_t minTrackedPointsWithImgPtsTracking;
                bool useMultiCorrespondencesSearch;
                uint32_t maxMultiCorrespondencesPerPoint;
                bool enableMultiThreadedRefinement;
                int32_t numWorkerThreads;
                // A relaxed limit loosens a check only while it is at least as large as its plain
                // counterpart. The record does not enforce this, so raise maxErr with
                // maxErrRelaxed in mind, and maxRefineErr with maxRefineErrRelaxed.
                struct TrackedPointsVerifierSettings {
                    bool enabled;
                    int32_t maxIterations;
                    int32_t maxChecks;
                    float maxErr;
                    float maxErrRelaxed;
                    int32_t minPts;
                    float maxRefineErr;
                    float maxRefineErrRelaxed;
                    int32_t minRefinePts;
                    int32_t maxPasses;
                } TrackedPointsVerifier;
            } MapPointTracker;
            // This group has no enabled flag of its own; only the nested PoseTracking has one.
            struct ImagePointTrackerSettings {
                bool legacyMatchingMode;
                int32_t minScoreDist;
                bool generateDebugStr;
                struct PoseTrackingSettings {
                    bool enabled;
                    float maxPixCov;
                    uint32_t maxMatches;
                } PoseTracking;
            } ImagePointTracker;
            struct MapPointWithDepthTrackerSettings {
                bool enabled;
                float poseRefinementWeight;
            } MapPointWithDepthTracker;
        } MapTracker;
        // A sibling of MapTracker rather than a part of it, so code that keeps a pointer to the
        // MapTracker group cannot reach these values.
        struct ImageAlignmentTrackerSettings {
            bool enabled;
            bool useTrackingStats;
            bool createPrior;
            int32_t maxFrames;
            float maxError;
            int32_t imageSize;
            int32_t minOverlap;
            // 0 SE2, 1 Sim2.
            uint8_t esmTypeCode;
            float tightenMaxError;
            float maxReprojErrorToStore;
            uint32_t minNumTrackedPointsToStore;
            uint32_t minNumConsecutivesTrackedFrameToStore;
        } ImageAlignmentTracker;
        struct AnytimeTrackerSettings {
            bool enabled;
            int32_t framesToSkip;
            // 0 SE2, 1 Sim2.
            uint8_t esmTypeCode;
            float maxErr;
            int32_t minOverlap;
            int32_t minOverlapToSwap;
            float minErrToSwap;
            float minConfForFixedRef;
            float minIntensityVarToTrack;
        } AnytimeTracker;
        struct KeyframeSelectorSettings {
            bool newMode;
            float minDistance;
            float minDistanceAngle;
            float minAngleAngle;
            float minDistanceCoverage;
            float minDistanceDepthCoverage;
            float minDepthCoverage;
            // Counted in frames, so its duration depends on the frame rate: 15 frames last half a
            // second at 30 frames a second and a quarter at 60.
            uint32_t framesDelayForCriteriaTrigger;
            bool addingKeyframesEnabled;
            bool enableTimeMode;
            int32_t timeMode;
            float timeModeFixedRate;
            bool checkImageForKeypoints;
            int32_t maxKeyframesEverAdded;
            // Spelled with a lower-case k, while the coupler has maxKeyframesActive. A
            // case-sensitive search for one misses the other.
            int32_t maxkeyframesActive;
            int32_t numObsForLowFeatureScenario;
            int32_t numObsForHighFeatureScenario;
            float minKeyframeDistanceForLowFeatureScenario;
            float minKeyframeAngleForLowFeatureScenario;
            float minKeyframeDistanceForHighFeatureScenario;
            float minKeyframeAngleForHighFeatureScenario;
            float maxAsyncStreamOffset;
            int32_t extraCount;
            bool useImagePointsLikeMapPoints;
            // 0 all, 1 last only, 2 online only, 3 group only.
            uint8_t keyframeDistanceModeCode;
        } KeyframeSelector;
    } Tracker;
    // Shares several field names with Tracker.KeyframeSelector, among them the distance and angle
    // minimums and the frame delay. The values are separate, so tuning the selector leaves the
    // coupler unchanged.
    struct CouplerSettings {
        bool enabled;
        int32_t minCorrespondencesToInitialize;
        float minDistance;
        float minDistanceAngle;
        float minAngleAngle;
        uint32_t framesDelayForCriteriaTrigger;
        bool extraFlag;
        int32_t maxKeyframesEverAdded;
        int32_t maxKeyframesActive;
        int32_t numKeyframesForHighKeyframeScenario;
        float minDistanceForHighKeyframeScenario;
        float minDistanceAngleForHighKeyframeScenario;
        float minAngleAngleForHighKeyframeScenario;
    } Coupler;
    // Config_Mapper is another name for this same type. A part that keeps a pointer to the group
    // sees later writes and needs the record to outlive it; a part that keeps a copy has neither
    // the updates nor the dependency.
    struct MapperSettings {
        bool enabled;
        bool synchronousMode;
        // Under JNI a native thread must be attached to the Java virtual machine before it can use
        // a JNIEnv, and must be detached before it ends.
        bool attachMapThreadToJniEnv;
        float extraScale;
        int32_t mapScaleMode;
        // The mapper re-applies its CPU affinity whenever it finds it changed.
        bool enforceCpuAffinity;
        int32_t dspLogLevel;
        struct StereoSettings {
            bool enabled;
            // epipolarDistance() in PixelGeometry.h works from such a pair of depths. Equal depths
            // give it two coinciding images and a line of length 0, and the resulting 0 / 0 fails
            // both < and > against a pixel threshold. Keep the two depths apart.
            float epipolarTestMinDepth;
            float epipolarTestInfinityDepth;
            float epipolarPixDistanceThreshold;
        } Stereo;
        struct LargeMapCreationTestSettings {
            bool enabled;
            int32_t maxKeyframes;
            int32_t keyframeSteps;
        } LargeMapCreationTest;
        struct KeyframeCreatorSettings {
            bool occlusionHandlingEnabled;
            bool storeDepth;
            bool storeColor;
            bool copyImagesInMapper;
            bool serializeCalls;
            bool addTargetCorrespondencesToMap;
            // The map point observation finder has a switch of the same name, and setting one does
            // not set the other.
            bool epipolarConstraintEnabled;
        } KeyframeCreator;
        struct ProcessNoiseSettings {
            // One variance for each of three axes, in squared units: a standard deviation of 0.02
            // is entered as 0.0004.
            AR::Math::Vector<float, 3> varAccelNoise;
            AR::Math::Vector<float, 3> varGyroNoise;
        } ProcessNoise;
        struct MapManagerSettings {
            // These three are strings, whereas the export and dump locations are AR::Common::Path,
            // so code shared between them has to convert.
            struct GroundTruthSettings {
                AR::Common::String poses;
                AR::Common::String depth;
                AR::Common::String normals;
            } GroundTruth;
            bool mapCopyingEnabled;
            bool useCopyAroundMaster;
            bool useCopyAroundPose;
            float maxVotingTimeBeforeWarning;
            bool shouldIncreaseKeyframeGroupAfterLoadingMap;
            float minMasterKeyframeImprovementForCopy;
            float mutexLoggingThreshold;
            float mutexWarningThreshold;
            bool useMapPointRemovalList;
            int32_t maxMapPointSightings;
        } MapManager;
        struct X3DRevisionsExportSettings {
            bool enabled;
            struct ExportPathSettings {
                AR::Common::Path path;
            } ExportPath;
            bool billboards;
            bool keyframes;
            bool keyframePaths;
            bool mapPoints;
            bool icp;
            bool connectivityGraph;
            bool origin;
            // Lines between the keyframes of a stereo keyframe group.
            bool stereoKeyframeLines;
        } X3DRevisionsExport;
        struct SourceMapIOExportSettings {
            bool enabled;
            // The path itself, without the wrapping group that X3DRevisionsExport has: here it is
            // ExportPath, there ExportPath.path.
            AR::Common::Path ExportPath;
            bool baLocal;
            bool kfRemoval;
        } SourceMapIOExport;
        struct PointsFromDepthSettings {
            float distortionFiltering;
            float depthMapCamRelAngle;
            float depthMinDistance;
            float depthMaxDistance;
        } PointsFromDepth;
        // The reference kind is given as a word but kept as a bool, so a third kind would need
        // another field type and a change wherever the flag is tested.
        struct ICPFeatureExtractorSettings {
            // "NORMAL" (true) or "GRID" (false) reference data.
            bool useNormalReference;
            int32_t sampleGrid;
            int32_t maxPoints;
            int32_t bilateralFilterWidth;
            int32_t samplingStep;
            int32_t extraCount;
            bool extraFlag;
        } ICPFeatureExtractor;
        struct AsynchronousMapperTaskManagerSettings {
            // Whole milliseconds. The loop closer's time window further down uses nanoseconds, so
            // 5 here corresponds to 5000000 there.
            int32_t sleepMilliseconds;
            int32_t copyMapAfterMilliseconds;
            struct PatchNormalEstimatorSettings {
                bool enabled;
            } PatchNormalEstimator;
            struct MapPointObservationFinderSettings {
                bool enabled;
                // The outlier detector's radius is called observationInlierRadius, with the words
                // the other way round. They are two separate settings.
                float inlierObservationRadius;
                int32_t minUrgency;
                bool covarianceSearchEnabled;
                int32_t nonmatchingMapPointThreshold;
                int32_t maxKeyframes;
                int32_t minSharedObservations;
                float minObservationsRatio;
                bool epipolarConstraintEnabled;
            } MapPointObservationFinder;
            struct OutlierDetectorSettings {
                bool enabled;
                float observationInlierRadius;
                // A run has two limits, one on points and one on time. The time limit is a float,
                // so it can hold a part of a millisecond, such as 2.5.
                uint32_t maxPointsToTestPerRun;
                float maxMsPerRun;
                int32_t mapPointSkipKeyframes;
                bool maxTimeBasedRun;
            } OutlierDetector;
            struct MapPointsDensifierSettings {
                struct FastHarrisSettings {
                    int32_t lowSigma;
                    int32_t lowBarrier;
                    int32_t medSigma;
                    int32_t medBarrier;
                    int32_t highSigma;
                    int32_t highBarrier;
                } FastHarris;
                struct PointEvalSettings {
                    int32_t nccThreshold;
                    int32_t scoreThreshold;
                } PointEval;
                struct KeyframeEvalSettings {
                    // The record does not normalise the three weights. Doubling all of them keeps
                    // their proportions but doubles a plain weighted sum, which matters if that
                    // sum is compared with a fixed limit.
                    float distanceWeight;
                    float overlapWeight;
                    float scaleWeight;
                } KeyframeEval;
                // Five degrees in radians.
                float extraAngle;
                float extraValue;
                bool enabled;
                bool useNewMethod;
                int32_t maxKeyframes;
                int32_t minSharedObservations;
                float minObservationsRatio;
                int32_t minNumObservations;
                float minFactDepth;
            } MapPointsDensifier;
            struct MapMeshMakerSettings {
                bool enabled;
                struct HeightfieldMapMeshMakerSettings {
                    bool enabled;
                    float size;
                    bool fitPlane;
                    bool use3DFilter;
                    bool textureMesh;
                } HeightfieldMapMeshMaker;
            } MapMeshMaker;
            struct LoopCloserSettings {
                bool enabled;
                bool fixRefKeyframe;
                uint32_t numAdditionalLinks;
                bool exportMap;
                bool doFullBA;
                bool debugChecksEnabled;
                // The window leaves out both ends: with a start of 1000 and an end of 2000, the
                // stamps 1001 to 1999 are inside. Equal ends make it empty.
                bool debugTimeWindowEnabled;
                // Nanoseconds; a keyframe inside (start, end) falls under the debug rule.
                int64_t debugTimeWindowStart;
                // Nanosecond stamps need the 64 bits, because a signed 32-bit number would
                // overflow after about 2.1 seconds. Avoid narrower temporaries when computing
                // either end.
                int64_t debugTimeWindowEnd;
            } LoopCloser;
        } AsynchronousMapperTaskManager;
        struct SynchronousTasksSettings {
            // No enabled flag covers this group as a whole. Local, Inertial and DWO are switched
            // one by one, and the limits up to multithreading lie outside all three.
            struct BundleAdjusterSyncTaskSettings {
                bool innerLoops;
                float initRegularization;
                float maxDeltaThreshold;
                float deltaErrorThreshold;
                float relErrorThreshold;
                float errorBound;
                float timeOut;
                uint32_t maxNumIterations;
                bool discardSemiConstantMapPoints;
                uint32_t semiConstantNumObs;
                float semiConstantRatio;
                bool multithreading;
                // The stereo rule is applied when the defaults are written. Assigning
                // Mapper.Stereo.enabled afterwards does not by itself change
                // useStereoObservations, so code that turns the mode on must decide about this
                // flag as well.
                struct LocalSettings {
                    bool enabled;
                    int32_t minSharedObservations;
                    float minObservationsRatio;
                    uint32_t maxKeyframes;
                    // Off by default while the mapper's stereo mode is off.
                    bool useStereoObservations;
                } Local;
                struct InertialSettings {
                    bool enabled;
                    bool resetVelocityOnEachFrame;
                    float gyroAlpha;
                    float accelAlpha;
                    float VsbAlpha;
                    float addedScaleDrift;
                    bool useTukeyLoss;
                    bool trimInertialConstraints;
                    AR::Math::Vector<float, 4> extraWeights;
                    float translationWeight;
                    float rotationWeight;
                    float extraLimit;
                } Inertial;
                struct DWOSettings {
                    bool enabled;
                    int32_t minSharedObservations;
                    float minObservationsRatio;
                    // maxNumKeyframes holds the stored sum: 10 inner and 20 outer keyframes give
                    // 30. After changing either part in code, write the sum again.
                    uint32_t maxNumInnerKeyframes;
                    uint32_t maxNumOuterKeyframes;
                    // maxNumInnerKeyframes + maxNumOuterKeyframes, summed by the reader.
                    uint32_t maxNumKeyframes;
                } DWO;
            } BundleAdjusterSyncTask;
            struct BundleAdjusterOldSyncTaskSettings {
                bool enabled;
                int32_t minSharedObservations;
                float minObservationsRatio;
                uint32_t maxKeyframes;
            } BundleAdjusterOldSyncTask;
            struct ICPBundleAdjusterSyncTaskSettings {
                bool enabled;
                int32_t extraCount;
            } ICPBundleAdjusterSyncTask;
            struct KeyframeRemoverSyncTaskSettings {
                bool enabled;
                // Unsigned here, but signed in MapCopier, MapPointObservationFinder and
                // MapPointsDensifier. Comparing the two kinds directly converts the signed side,
                // so -1 would count as larger than any usual limit.
                uint32_t maxKeyframes;
                bool enableApproxAssessment;
                uint32_t minimumMapSize;
                // Subtracting this from an unsigned keyframe count wraps when the map is small: 3
                // - 5 gives 4294967294. Compare before subtracting.
                uint32_t numLatestKeyframesExcluded;
                uint32_t maxObsForImportantMapPt;
                uint32_t maxObsForCriticalMapPt;
                uint32_t maxImportantMapPts;
                uint32_t maxCriticalMapPts;
                uint32_t maxObsScaleBin;
                uint32_t maxObsAngularBin;
                uint32_t maxRebuildHistogram;
                float maxFractionHighImpObs;
                float minFractionLowImpObs;
                bool estimateBlur;
                uint32_t maxKeyframesInSlice;
                int32_t minSharedObservations;
                float minObservationsRatio;
                struct ScaleHistogramSettings {
                    float coverageScaleFactor;
                    int32_t binFactor;
                } ScaleHistogram;
            } KeyframeRemoverSyncTask;
            // Separate from Tracker.RelocatorSBI, which has its own enabled flag.
            struct RelocatorSyncTaskSettings {
                bool enabled;
            } RelocatorSyncTask;
        } SynchronousTasks;
    } Mapper;
    struct RenderablesSettings {
        bool enabled;
        struct Map2dSettings {
            bool enabled;
            struct ImagePointsSettings {
                bool enabled;
                float size;
                bool visualizeVariance;
                bool drawDroppedPoint;
            } ImagePoints;
        } Map2d;
        struct Map3dSettings {
            bool enabled;
            bool unknownsEnabled;
            // modeCode here lists 0 and 1, while the field of the same name in ICPPoints also
            // lists 2 for normals. Do not copy the code from one group to the other.
            struct PointsSettings {
                bool enabled;
                float size;
                // 0 regular, 1 tracking.
                uint8_t modeCode;
                bool showOutliers;
            } Points;
            struct NormalsSettings {
                bool enabled;
                float size;
            } Normals;
            bool extraFlag;
            struct KeyframesSettings {
                bool enabled;
                float size;
            } Keyframes;
            struct FilterResultsSettings {
                bool enabled;
            } FilterResults;
            struct ICPPointsSettings {
                bool enabled;
                bool renderAllPoints;
                float size;
                // 0 regular, 1 tracking, 2 normals.
                uint8_t modeCode;
            } ICPPoints;
        } Map3d;
        struct OnscreenTextSettings {
            bool enabled;
            AR::Math::Vector<float, 2> fontSize;
        } OnscreenText;
        struct TerrainSettings {
            bool enabled;
            AR::Math::Vector<float, 4> color;
        } Terrain;
        // Holds 0 to 255, so 256 wraps to 0. Like the uint8_t codes, it prints as a character when
        // sent to a standard stream; convert it to int before logging.
        uint8_t extraCount;
    } Renderables;
};

// The "Vesko.SLAM.Mapper" group, as the mapper's parts keep it.
typedef Config_Vesko::MapperSettings Config_Mapper;

}  // namespace SLAM

#endif
