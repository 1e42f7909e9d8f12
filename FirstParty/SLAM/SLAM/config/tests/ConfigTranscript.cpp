/*
 * Ties the text names of settings to members of SLAM::Config_Vesko and compares a record's values
 * with texts in the table's notation. A caller walks settings() or looks an entry up with
 * findSetting(), runs the entry's accessor on a record to get a Slot, and hands that Slot to
 * holds() or describe(). A Slot is a kind tag plus an untyped pointer into the record, so both
 * functions choose their cast by the tag alone. They must therefore stay in step with the slot()
 * overloads, and the record must outlive its Slots. The table is constant, so entries can be kept
 * by address.
 */
#include "ConfigTranscript.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Math/Vector.h"

namespace SlamConfigTest {

namespace {

// The overloads pick the kind from the member's declared type, so tag and pointer agree as long as
// each overload pairs a type with its own kind. The parameters are non-const references, which
// accept no converted temporaries: a member of a type without an overload, such as a double or an
// enum, stops the table from compiling instead of being read through the wrong pointer type. The
// Slot borrows the member's address and owns nothing.
Slot slot(bool& v) { return {Kind::Bool, &v}; }
Slot slot(int32_t& v) { return {Kind::Int, &v}; }
Slot slot(uint32_t& v) { return {Kind::Unsigned, &v}; }
Slot slot(float& v) { return {Kind::Float, &v}; }
// A 64-bit member needs its own kind, because reading it through an int32_t pointer would take
// only half of its bytes.
Slot slot(int64_t& v) { return {Kind::Int64, &v}; }
// Kept apart from the wider integers for two reasons: the pointer must be read one byte wide, and
// describe() has to widen the value before it prints it.
Slot slot(uint8_t& v) { return {Kind::Byte, &v}; }
Slot slot(AR::Common::String& v) { return {Kind::String, &v}; }
// String and Path are separate kinds because their characters are reached by different calls:
// c_str() on the one, getFull().c_str() on the other.
Slot slot(AR::Common::Path& v) { return {Kind::Path, &v}; }
// The vector kinds carry the component count in the tag. holds() turns it into a template argument
// and describe() into a loop bound, so a further size has to be handled in both of them as well as
// here.
Slot slot(AR::Math::Vec2F& v) { return {Kind::Vec2, &v}; }
Slot slot(AR::Math::Vec3F& v) { return {Kind::Vec3, &v}; }
Slot slot(AR::Math::Vec4F& v) { return {Kind::Vec4, &v}; }

// Builds an entry that has a key, a member and one or two numbers. The member path is used twice,
// as text and as an expression, so KEY(Tracker.enabled, "true", 93, 0) gives key
// "Vesko.SLAM.Tracker.enabled", field "Tracker.enabled" and an accessor returning
// slot(c.Tracker.enabled). Renaming a member in the record breaks the build here, and following
// the rename changes the key text too. A second argument of 0 means there is no second number: 93,
// 0 yields {93}, while 61, 101 yields {61, 101}.
#define KEY(member, tableDefault, first, second)                                                            \
    Setting {                                                                                               \
        "Vesko.SLAM." #member, #member, [](SLAM::Config_Vesko& c) { return slot(c.member); }, tableDefault, \
            second ? std::vector<int>{first, second} : std::vector<int> {                                   \
            first                                                                                           \
        }                                                                                                   \
    }
// Builds an entry for a member that has no key and no numbers, so findSetting() reaches it by its
// field text, such as "Debug.extraFlag". The accessor works as in KEY. A default may contain
// commas, as in "100.1, 100.25, 0.5, 0.5", because commas inside a string literal do not split
// macro arguments.
#define FIELD(member, tableDefault)                                                         \
    Setting {                                                                               \
        "", #member, [](SLAM::Config_Vesko& c) { return slot(c.member); }, tableDefault, {} \
    }
// Builds an entry for a key with no record member behind it. The accessor is null, so code that
// walks the table must test it before calling, and there is no field text to search by. Unlike in
// KEY, the argument is already a string literal and is joined to the prefix rather than
// stringized: "Stereo.Rig.pose" becomes "Vesko.SLAM.Stereo.Rig.pose". It has to be quoted because
// no such member exists to name.
#define TEMPORARY_KEY(member, first)                     \
    Setting {                                            \
        "Vesko.SLAM." member, "", nullptr, "", { first } \
    }

// In the record's declaration order.
const std::vector<Setting> kSettings = {
    KEY(enabled, "true", 1, 0),
    KEY(useThreadManager, "false", 2, 0),
    KEY(networkLayerEnabled, "false", 7, 0),
    KEY(isVIOMapping, "false", 3, 0),
    FIELD(keyframePointDecisionFlag, "false"),
    KEY(connectivityThresh, "10", 4, 0),
    KEY(Debug.MapDumpFolderPath.path, "empty", 5, 0),
    KEY(Debug.writeReferenceMap, "false", 6, 0),
    FIELD(Debug.extraFlag, "true"),
    KEY(Stereo.enabled, "false", 8, 0),
    KEY(Stereo.KeyframeCreation.minDepth, "0.5", 9, 0),
    KEY(Stereo.KeyframeCreation.maxDepth, "20", 10, 0),
    KEY(Stereo.KeyframeCreation.maxEpipolarLineDistCorner, "3", 11, 0),
    KEY(Stereo.KeyframeCreation.maxEpipolarLineDistMatched, "2", 12, 0),
    KEY(Stereo.KeyframeCreation.minScoreForCandidate, "100", 13, 0),
    KEY(Stereo.KeyframeCreation.minScoreForAccept, "110", 14, 0),
    KEY(Stereo.KeyframeCreation.minScoreDistanceForAccept, "10", 15, 0),
    KEY(Stereo.KeyframeCreation.maxCandidates, "4", 16, 0),
    KEY(Stereo.KeyframeCreation.useCornersOnRightImage, "false", 17, 0),
    KEY(Stereo.KeyframeCreation.maxMeanRatio, "-1", 18, 0),
    KEY(Stereo.KeyframeCreation.matching, "\"ZSSD\"", 19, 0),
    KEY(RandomNumberGenerator.seed, "100", 20, 0),
    KEY(newMapPointSelectionMode.mode, "2", 21, 0),
    KEY(ObservationCacheCfg.numObsCacheBlocks, "10", 22, 0),
    KEY(PopulateSliceFeaturesThresh.translation, "0.1", 23, 0),
    KEY(PopulateSliceFeaturesThresh.rotation, "0.15", 24, 0),
    KEY(KPILogger.enabled, "false", 25, 0),
    KEY(KPILogger.extended, "false", 26, 0),
    FIELD(KPILogger.targetMask, "2"),
    TEMPORARY_KEY("KPILogger.target", 27),
    FIELD(KPILogger.deviceFile, "\"KPILogger_Device.txt\""),
    FIELD(KPILogger.rendererFile, "\"KPILogger_Renderer.txt\""),
    FIELD(KPILogger.frontEndFile, "\"KPILogger_FrontEnd.txt\""),
    FIELD(KPILogger.frontEndExtFile, "\"KPILogger_FrontEndExt.txt\""),
    FIELD(KPILogger.backEndFile, "\"KPILogger_BackEnd.txt\""),
    KEY(DataSender.ip, "empty", 28, 0),
    KEY(MapPointCache.percentageDropRandom, "5", 55, 0),
    KEY(MapPointCache.percentageDropByScore, "5", 56, 0),
    KEY(MapCopier.maxKeyframes, "32", 57, 0),
    KEY(MapCopier.minObservationsRatio, "0.3", 58, 0),
    KEY(MapCopier.minSharedObservations, "10", 59, 0),
    KEY(MapCopier.includeSecondLevelNeighbors, "false", 60, 0),
    KEY(MapGraph.essentialGraphThreshold, "100", 196, 0),
    FIELD(KeypointDetector.modeCode, "1"),
    TEMPORARY_KEY("KeypointDetector.mode", 29),
    KEY(KeypointDetector.numLevels, "2", 32, 0),
    FIELD(KeypointDetector.fastThresholdLow, "17"),
    FIELD(KeypointDetector.fastThresholdHigh, "60"),
    KEY(KeypointDetector.fastThreshold, "80", 30, 0),
    KEY(KeypointDetector.harrisThreshold, "2000", 31, 0),
    KEY(KeypointDetector.maxPointsPerCell, "-1", 41, 0),
    KEY(KeypointDetector.maxPoints, "400", 42, 0),
    KEY(KeypointDetector.Dynamic.enabled, "true", 33, 0),
    KEY(KeypointDetector.Dynamic.lowSigma, "5", 34, 0),
    KEY(KeypointDetector.Dynamic.lowBarrier, "15", 35, 0),
    KEY(KeypointDetector.Dynamic.medSigma, "15", 36, 0),
    KEY(KeypointDetector.Dynamic.medBarrier, "25", 37, 0),
    KEY(KeypointDetector.Dynamic.highSigma, "40", 38, 0),
    KEY(KeypointDetector.Dynamic.highBarrier, "35", 39, 0),
    FIELD(KeypointDetector.extraFlag, "true"),
    KEY(KeypointDetector.Dynamic.boostSparseCells, "false", 40, 0),
    FIELD(KeypointDetector.debugName, "empty"),
    FIELD(KeypointDetector.debugFlag, "false"),
    KEY(KeypointDetector.useRobustFastHarris, "false", 43, 0),
    KEY(KeypointDetector.skipPointFiltering, "false", 44, 0),
    KEY(MapPointFinder.useAccuratePatchWarping, "false", 45, 0),
    KEY(MapPointFinder.minContrast, "0", 46, 0),
    KEY(MapPointFinder.limitNccBrightness, "-1", 47, 0),
    KEY(MapPointFinder.limitNccContrast, "-1", 48, 0),
    FIELD(MapPointFinder.patchWarpingMethodCode, "1"),
    TEMPORARY_KEY("MapPointFinder.patchWarpingMethod", 49),
    KEY(MapPointFinder.ESMMethod.numModelParameters, "8", 50, 0),
    KEY(MapPointFinder.ESMMethod.typeApperance, "0", 51, 0),
    KEY(MapPointFinder.ESMMethod.patchSize, "12", 52, 0),
    KEY(MapPointFinder.ESMMethod.maxIterations, "25", 53, 0),
    KEY(MapPointFinder.ESMMethod.maxRMSE, "20", 54, 0),
    TEMPORARY_KEY("Stereo.Calibration.size", 441),
    TEMPORARY_KEY("Stereo.Calibration.focal_length", 442),
    TEMPORARY_KEY("Stereo.Calibration.principal_point", 443),
    TEMPORARY_KEY("Stereo.Calibration.radial_distortion", 444),
    TEMPORARY_KEY("Stereo.Rig.pose", 445),
    TEMPORARY_KEY("Stereo.Rig.translation", 446),
    TEMPORARY_KEY("Stereo.Rig.rotation", 447),
    KEY(Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessCheck, "0.0003", 61, 101),
    KEY(Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessInterimCheck, "0.003", 62, 103),
    KEY(Tracker.Point1DInformationFilter.maxProgressVarianceCheck, "0.0225", 63, 102),
    KEY(Tracker.Point1DInformationFilter.minNumMeasurementsRobustnessCheck, "4", 64, 104),
    KEY(Tracker.Point1DInformationFilter.minNumMeasurementsProgressCheck, "2", 65, 105),
    KEY(Tracker.Point1DInformationFilter.minNumMeasurementsForPositionUpdate, "2", 66, 0),
    KEY(Tracker.Point1DInformationFilter.randomizeNoise, "true", 67, 0),
    KEY(Tracker.Point1DInformationFilter.computeWorld3DCovariance, "false", 194, 0),
    KEY(Tracker.InitializationTracker.cosMinAngleForRobustPoint, "4", 68, 0),
    KEY(Tracker.InitializationTracker.cosMinAngleForTriangulation, "2.4", 69, 0),
    KEY(Tracker.InitializationTracker.cosMinAngleForEssentialMatrixPose, "2", 70, 0),
    KEY(Tracker.InitializationTracker.updateThreshold, "0.7", 72, 0),
    KEY(Tracker.InitializationTracker.minInitialPoints, "75", 74, 0),
    KEY(Tracker.InitializationTracker.maxPointsPerCell, "20", 73, 0),
    KEY(Tracker.InitializationTracker.maxLostPointRatio, "0.5", 75, 0),
    KEY(Tracker.InitializationTracker.continuousModeEnabled, "false", 76, 0),
    KEY(Tracker.InitializationTracker.motionThreshold, "0.4", 71, 0),
    KEY(Tracker.InitializationTracker.esmEnabled, "false", 77, 0),
    KEY(Tracker.InitializationTracker.motionModelEnabled, "true", 81, 0),
    KEY(Tracker.InitializationTracker.searchTwice, "false", 82, 0),
    KEY(Tracker.InitializationTracker.stopSearchTwiceRatio, "-0.2", 83, 0),
    KEY(Tracker.InitializationTracker.enabledTukey, "false", 84, 0),
    KEY(Tracker.InitializationTracker.fixedMaxTukeyErr, "5", 85, 0),
    TEMPORARY_KEY("Tracker.InitializationTracker.Verifier.minAngleDeg", 87),
    KEY(Tracker.InitializationTracker.Verifier.confidence, "0.995", 88, 0),
    KEY(Tracker.InitializationTracker.Verifier.outlierRate, "0.7", 89, 0),
    KEY(Tracker.InitializationTracker.Verifier.minIterations, "25", 90, 0),
    KEY(Tracker.InitializationTracker.Verifier.maxIterations, "500", 91, 0),
    KEY(Tracker.InitializationTracker.Verifier.checkForRepeatedCorrespondences, "false", 92, 0),
    KEY(Tracker.InitializationTracker.Verifier.homographyEnabled, "true", 78, 0),
    KEY(Tracker.InitializationTracker.Verifier.essentialmatrixEnabled, "true", 79, 0),
    KEY(Tracker.InitializationTracker.Verifier.maxErrPix, "1.5", 80, 0),
    FIELD(Tracker.MapInitializer.trackerCode, "2"),
    TEMPORARY_KEY("Tracker.MapInitializer.tracker", 106),
    KEY(Tracker.MapInitializer.framesToSkip, "0", 107, 0),
    KEY(Tracker.MapInitializer.addInitialTargetCorrespondencesToMap, "false", 108, 0),
    KEY(Tracker.MapInitializer.makeInitialTargetCorrespondencesConstant, "false", 109, 0),
    KEY(Tracker.MapInitializer.enforceAccelerometerInDepthmapInit, "true", 110, 0),
    KEY(Tracker.MapInitializer.requestAdditionalCorrespondences, "false", 111, 0),
    KEY(Tracker.MapInitializer.acceptAnyInitialPose, "true", 112, 0),
    KEY(Tracker.MapInitializer.estimateWorldCoordinateFrame, "true", 113, 0),
    KEY(Tracker.RelocatorSBI.enabled, "true", 114, 0),
    FIELD(Tracker.RelocatorSBI.esmTypeCode, "0"),
    TEMPORARY_KEY("Tracker.RelocatorSBI.ESMType", 116),
    KEY(Tracker.RelocatorSBI.maxError, "0.03", 115, 0),
    KEY(Tracker.ImagePoint.nccScoreMinimum, "90", 86, 0),
    KEY(Tracker.MapPoint.nccScoreMinimum, "85", 139, 0),
    KEY(Tracker.MapPoint.nccScoreGood, "105", 140, 0),
    KEY(Tracker.Tessel.enabled, "false", 242, 0),
    KEY(Tracker.Tessel.binaryLoggerEnabled, "false", 243, 0),
    KEY(Tracker.enabled, "true", 93, 0),
    FIELD(Tracker.extraLimit, "-1"),
    KEY(Tracker.forceOutputExternalPose, "false", 94, 0),
    KEY(Tracker.updateCameraCalibrationFromMap, "false", 95, 0),
    KEY(Tracker.relocateFromExternalTracker, "false", 97, 0),
    KEY(Tracker.relocateOnApproximateTracking, "false", 98, 0),
    KEY(Tracker.generateTrackingMask, "false", 99, 0),
    KEY(Tracker.logPostedPoses, "false", 100, 0),
    KEY(Tracker.MapTracker.enabled, "true", 187, 0),
    KEY(Tracker.MapTracker.numScales, "-1", 188, 0),
    KEY(Tracker.MapTracker.useWeightedErrorReport, "true", 191, 0),
    KEY(Tracker.MapTracker.useOldQualityMetric, "false", 192, 0),
    KEY(Tracker.MapTracker.useDistributionErrorQualityMetric, "true", 193, 0),
    KEY(Tracker.MapTracker.TrackingMaskPath.path, "empty", 195, 0),
    KEY(Tracker.MapTracker.PoseRefiner.annealingIterations, "3", 189, 0),
    KEY(Tracker.MapTracker.PoseRefiner.annealingSigmaPix, "1", 190, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.enabled, "false", 117, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.nrUsedKeyframes, "3", 118, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.maxScale, "0", 119, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.maxVisualPoints, "50", 120, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.poseRefinementWeight, "0.1", 121, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.standaloneEnabled, "false", 122, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.standaloneMaxRMSE, "0.01", 123, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.minInitFrameCoverage, "0.2", 125, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.minFrameCoverage, "0.3", 124, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.minRatioOfInliers, "0.3", 126, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.maxConditionNumber, "5", 127, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.numKeyframesForConditionNum, "1", 128, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.useDenseVerification, "false", 132, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.sensorNoiseRange, "0.04", 131, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.maxDepthMapMisalignment, "0.01", 130, 0),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.maxMotionDistancePerFrame, "0.1", 129, 0),
    FIELD(Tracker.MapTracker.ICPKeyframeTracker.totalNoise, "none"),
    KEY(Tracker.MapTracker.ICPKeyframeTracker.useVisilib, "false", 133, 0),
    FIELD(Tracker.MapTracker.ICPKeyframeTracker.weightFunctionCode, "1"),
    TEMPORARY_KEY("Tracker.MapTracker.ICPKeyframeTracker.weightFunction", 134),
    KEY(Tracker.MapTracker.ICPFusionTracker.enabled, "false", 135, 0),
    KEY(Tracker.MapTracker.ICPFusionTracker.standaloneEnabled, "false", 136, 0),
    KEY(Tracker.MapTracker.ICPFusionTracker.optimized, "false", 137, 0),
    KEY(Tracker.MapTracker.ICPFusionTracker.pixelStep, "4", 138, 0),
    KEY(Tracker.MapTracker.MapPointTracker.enabled, "true", 141, 0),
    KEY(Tracker.MapTracker.MapPointTracker.useNccWeights, "true", 148, 0),
    KEY(Tracker.MapTracker.MapPointTracker.useScreenPosWeights, "false", 149, 0),
    FIELD(Tracker.MapTracker.MapPointTracker.extraFlag, "false"),
    FIELD(Tracker.MapTracker.MapPointTracker.extraFactor, "1.05"),
    KEY(Tracker.MapTracker.MapPointTracker.fastMultipleHypotheses, "true", 142, 0),
    KEY(Tracker.MapTracker.MapPointTracker.earlyGiveUp, "true", 143, 0),
    KEY(Tracker.MapTracker.MapPointTracker.frameRateAdaption, "100", 144, 0),
    KEY(Tracker.MapTracker.MapPointTracker.adaptNCCThresholds, "true", 145, 0),
    KEY(Tracker.MapTracker.MapPointTracker.depthMapAccuracyMinAbs, "0.06", 146, 0),
    KEY(Tracker.MapTracker.MapPointTracker.depthMapAccuracyRelative, "0.07", 147, 0),
    KEY(Tracker.MapTracker.MapPointTracker.firstLevelRadius, "5", 152, 0),
    KEY(Tracker.MapTracker.MapPointTracker.firstLevelMaxMatches, "40", 150, 0),
    KEY(Tracker.MapTracker.MapPointTracker.firstLevelMaxTestsRatio, "5", 151, 0),
    KEY(Tracker.MapTracker.MapPointTracker.anyLevelRadius, "5", 155, 0),
    KEY(Tracker.MapTracker.MapPointTracker.anyLevelMaxMatches, "40", 153, 0),
    KEY(Tracker.MapTracker.MapPointTracker.anyLevelMaxTestsRatio, "4", 154, 0),
    KEY(Tracker.MapTracker.MapPointTracker.refinementRadius, "3", 158, 0),
    KEY(Tracker.MapTracker.MapPointTracker.refinementMaxMatches, "300", 156, 0),
    KEY(Tracker.MapTracker.MapPointTracker.refinementMaxTestsRatio, "2", 157, 0),
    KEY(Tracker.MapTracker.MapPointTracker.pushSearchRadius, "false", 159, 0),
    KEY(Tracker.MapTracker.MapPointTracker.nccVarianceThreshold, "1500", 160, 0),
    KEY(Tracker.MapTracker.MapPointTracker.adaptSearchRadius, "true", 161, 0),
    KEY(Tracker.MapTracker.MapPointTracker.minTrackingNum, "0", 162, 0),
    KEY(Tracker.MapTracker.MapPointTracker.minGoodTrackedPointNum, "0", 163, 0),
    KEY(Tracker.MapTracker.MapPointTracker.minTrackedPointsWithImgPtsTracking, "6", 164, 0),
    KEY(Tracker.MapTracker.MapPointTracker.useMultiCorrespondencesSearch, "true", 165, 0),
    KEY(Tracker.MapTracker.MapPointTracker.maxMultiCorrespondencesPerPoint, "1", 166, 0),
    KEY(Tracker.MapTracker.MapPointTracker.enableMultiThreadedRefinement, "true", 167, 0),
    KEY(Tracker.MapTracker.MapPointTracker.numWorkerThreads, "4", 168, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.enabled, "false", 169, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxIterations, "25", 170, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxChecks, "40", 171, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxErr, "2", 172, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxErrRelaxed, "3", 173, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.minPts, "20", 174, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxRefineErr, "1.5", 175, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxRefineErrRelaxed, "2.5", 176, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.minRefinePts, "300", 177, 0),
    KEY(Tracker.MapTracker.MapPointTracker.TrackedPointsVerifier.maxPasses, "3", 178, 0),
    KEY(Tracker.MapTracker.ImagePointTracker.legacyMatchingMode, "true", 179, 0),
    KEY(Tracker.MapTracker.ImagePointTracker.minScoreDist, "15", 180, 0),
    KEY(Tracker.MapTracker.ImagePointTracker.generateDebugStr, "false", 181, 0),
    KEY(Tracker.MapTracker.ImagePointTracker.PoseTracking.enabled, "false", 182, 0),
    KEY(Tracker.MapTracker.ImagePointTracker.PoseTracking.maxPixCov, "2", 183, 0),
    KEY(Tracker.MapTracker.ImagePointTracker.PoseTracking.maxMatches, "9999", 184, 0),
    KEY(Tracker.MapTracker.MapPointWithDepthTracker.enabled, "false", 185, 0),
    KEY(Tracker.MapTracker.MapPointWithDepthTracker.poseRefinementWeight, "0.01", 186, 0),
    KEY(Tracker.ImageAlignmentTracker.enabled, "true", 197, 0),
    KEY(Tracker.ImageAlignmentTracker.useTrackingStats, "true", 198, 0),
    KEY(Tracker.ImageAlignmentTracker.createPrior, "true", 199, 0),
    KEY(Tracker.ImageAlignmentTracker.maxFrames, "15", 200, 0),
    KEY(Tracker.ImageAlignmentTracker.maxError, "0.1", 201, 0),
    KEY(Tracker.ImageAlignmentTracker.imageSize, "1500", 203, 0),
    KEY(Tracker.ImageAlignmentTracker.minOverlap, "35", 202, 0),
    FIELD(Tracker.ImageAlignmentTracker.esmTypeCode, "1"),
    TEMPORARY_KEY("Tracker.ImageAlignmentTracker.ESMType", 208),
    KEY(Tracker.ImageAlignmentTracker.tightenMaxError, "0.99", 204, 0),
    KEY(Tracker.ImageAlignmentTracker.maxReprojErrorToStore, "2", 205, 0),
    KEY(Tracker.ImageAlignmentTracker.minNumTrackedPointsToStore, "50", 206, 0),
    KEY(Tracker.ImageAlignmentTracker.minNumConsecutivesTrackedFrameToStore, "10", 207, 0),
    KEY(Tracker.AnytimeTracker.enabled, "false", 209, 0),
    KEY(Tracker.AnytimeTracker.framesToSkip, "5", 210, 0),
    FIELD(Tracker.AnytimeTracker.esmTypeCode, "1"),
    TEMPORARY_KEY("Tracker.AnytimeTracker.ESMType", 217),
    KEY(Tracker.AnytimeTracker.maxErr, "0.1", 211, 0),
    KEY(Tracker.AnytimeTracker.minOverlap, "60", 212, 0),
    KEY(Tracker.AnytimeTracker.minOverlapToSwap, "90", 213, 0),
    KEY(Tracker.AnytimeTracker.minErrToSwap, "0.025", 214, 0),
    KEY(Tracker.AnytimeTracker.minConfForFixedRef, "60", 215, 0),
    KEY(Tracker.AnytimeTracker.minIntensityVarToTrack, "128", 216, 0),
    KEY(Tracker.KeyframeSelector.newMode, "true", 218, 0),
    KEY(Tracker.KeyframeSelector.minDistance, "0.1", 219, 0),
    KEY(Tracker.KeyframeSelector.minDistanceAngle, "0.1", 220, 0),
    KEY(Tracker.KeyframeSelector.minAngleAngle, "0.2", 221, 0),
    KEY(Tracker.KeyframeSelector.minDistanceCoverage, "0.15", 222, 0),
    KEY(Tracker.KeyframeSelector.minDistanceDepthCoverage, "0.05", 223, 0),
    KEY(Tracker.KeyframeSelector.minDepthCoverage, "0.5", 224, 0),
    KEY(Tracker.KeyframeSelector.framesDelayForCriteriaTrigger, "8", 225, 0),
    KEY(Tracker.KeyframeSelector.addingKeyframesEnabled, "true", 226, 0),
    KEY(Tracker.KeyframeSelector.enableTimeMode, "false", 227, 0),
    KEY(Tracker.KeyframeSelector.timeMode, "1", 228, 0),
    KEY(Tracker.KeyframeSelector.timeModeFixedRate, "0", 229, 0),
    KEY(Tracker.KeyframeSelector.checkImageForKeypoints, "false", 230, 0),
    KEY(Tracker.KeyframeSelector.maxKeyframesEverAdded, "2147483647", 231, 0),
    KEY(Tracker.KeyframeSelector.maxkeyframesActive, "2147483647", 232, 0),
    KEY(Tracker.KeyframeSelector.numObsForLowFeatureScenario, "200", 233, 0),
    KEY(Tracker.KeyframeSelector.numObsForHighFeatureScenario, "0", 234, 0),
    KEY(Tracker.KeyframeSelector.minKeyframeDistanceForLowFeatureScenario, "0.1", 235, 0),
    KEY(Tracker.KeyframeSelector.minKeyframeAngleForLowFeatureScenario, "0.1", 236, 0),
    KEY(Tracker.KeyframeSelector.minKeyframeDistanceForHighFeatureScenario, "0.4", 237, 0),
    KEY(Tracker.KeyframeSelector.minKeyframeAngleForHighFeatureScenario, "0.3", 238, 0),
    KEY(Tracker.KeyframeSelector.maxAsyncStreamOffset, "0", 239, 0),
    FIELD(Tracker.KeyframeSelector.extraCount, "8"),
    KEY(Tracker.KeyframeSelector.useImagePointsLikeMapPoints, "false", 240, 0),
    FIELD(Tracker.KeyframeSelector.keyframeDistanceModeCode, "0"),
    TEMPORARY_KEY("Tracker.KeyframeSelector.keyframeDistanceMode", 241),
    KEY(Coupler.enabled, "false", 429, 0),
    KEY(Coupler.minCorrespondencesToInitialize, "-1", 430, 0),
    KEY(Coupler.minDistance, "0.3", 431, 0),
    KEY(Coupler.minDistanceAngle, "0.2", 432, 0),
    KEY(Coupler.minAngleAngle, "0.4", 433, 0),
    KEY(Coupler.framesDelayForCriteriaTrigger, "10", 434, 0),
    FIELD(Coupler.extraFlag, "false"),
    KEY(Coupler.maxKeyframesEverAdded, "2147483647", 435, 0),
    KEY(Coupler.maxKeyframesActive, "2147483647", 436, 0),
    KEY(Coupler.numKeyframesForHighKeyframeScenario, "2147483647", 437, 0),
    KEY(Coupler.minDistanceForHighKeyframeScenario, "0.6", 438, 0),
    KEY(Coupler.minDistanceAngleForHighKeyframeScenario, "0.4", 439, 0),
    KEY(Coupler.minAngleAngleForHighKeyframeScenario, "0.8", 440, 0),
    KEY(Mapper.enabled, "true", 244, 0),
    KEY(Mapper.synchronousMode, "false", 245, 0),
    KEY(Mapper.attachMapThreadToJniEnv, "false", 247, 0),
    FIELD(Mapper.extraScale, "1"),
    KEY(Mapper.mapScaleMode, "0", 246, 0),
    FIELD(Mapper.enforceCpuAffinity, "false"),
    KEY(Mapper.dspLogLevel, "3", 248, 0),
    KEY(Mapper.Stereo.enabled, "false", 249, 0),
    KEY(Mapper.Stereo.epipolarTestMinDepth, "0.3", 251, 0),
    KEY(Mapper.Stereo.epipolarTestInfinityDepth, "100", 252, 0),
    KEY(Mapper.Stereo.epipolarPixDistanceThreshold, "5", 250, 0),
    KEY(Mapper.LargeMapCreationTest.enabled, "false", 448, 0),
    KEY(Mapper.LargeMapCreationTest.maxKeyframes, "200", 449, 0),
    KEY(Mapper.LargeMapCreationTest.keyframeSteps, "5", 450, 0),
    KEY(Mapper.KeyframeCreator.occlusionHandlingEnabled, "false", 253, 0),
    KEY(Mapper.KeyframeCreator.storeDepth, "false", 255, 0),
    KEY(Mapper.KeyframeCreator.storeColor, "false", 254, 0),
    KEY(Mapper.KeyframeCreator.copyImagesInMapper, "true", 256, 0),
    KEY(Mapper.KeyframeCreator.serializeCalls, "false", 257, 0),
    KEY(Mapper.KeyframeCreator.addTargetCorrespondencesToMap, "false", 258, 0),
    KEY(Mapper.KeyframeCreator.epipolarConstraintEnabled, "true", 259, 0),
    KEY(Mapper.ProcessNoise.varAccelNoise, "0.0002 0.0002 0.0002", 402, 0),
    KEY(Mapper.ProcessNoise.varGyroNoise, "2.5e-6 2.5e-6 2.5e-6", 403, 0),
    KEY(Mapper.MapManager.GroundTruth.poses, "empty", 268, 0),
    KEY(Mapper.MapManager.GroundTruth.depth, "empty", 269, 0),
    KEY(Mapper.MapManager.GroundTruth.normals, "empty", 270, 0),
    KEY(Mapper.MapManager.mapCopyingEnabled, "true", 260, 0),
    KEY(Mapper.MapManager.useCopyAroundMaster, "false", 261, 0),
    KEY(Mapper.MapManager.useCopyAroundPose, "true", 262, 0),
    KEY(Mapper.MapManager.maxVotingTimeBeforeWarning, "0.001", 263, 0),
    KEY(Mapper.MapManager.shouldIncreaseKeyframeGroupAfterLoadingMap, "false", 265, 0),
    KEY(Mapper.MapManager.minMasterKeyframeImprovementForCopy, "0.03", 264, 0),
    KEY(Mapper.MapManager.mutexLoggingThreshold, "1000000000", 266, 0),
    KEY(Mapper.MapManager.mutexWarningThreshold, "1000000000", 267, 0),
    KEY(Mapper.MapManager.useMapPointRemovalList, "false", 271, 0),
    KEY(Mapper.MapManager.maxMapPointSightings, "1000", 272, 0),
    KEY(Mapper.X3DRevisionsExport.enabled, "false", 273, 0),
    KEY(Mapper.X3DRevisionsExport.ExportPath.path, "\"MapRevisions.x3d\"", 281, 0),
    KEY(Mapper.X3DRevisionsExport.billboards, "true", 274, 0),
    KEY(Mapper.X3DRevisionsExport.keyframes, "true", 275, 0),
    KEY(Mapper.X3DRevisionsExport.keyframePaths, "true", 276, 0),
    KEY(Mapper.X3DRevisionsExport.mapPoints, "true", 277, 0),
    KEY(Mapper.X3DRevisionsExport.icp, "false", 278, 0),
    KEY(Mapper.X3DRevisionsExport.connectivityGraph, "false", 279, 0),
    KEY(Mapper.X3DRevisionsExport.origin, "true", 280, 0),
    FIELD(Mapper.X3DRevisionsExport.stereoKeyframeLines, "true"),
    KEY(Mapper.SourceMapIOExport.enabled, "false", 282, 0),
    KEY(Mapper.SourceMapIOExport.ExportPath, "\"./sourceMaps/\"", 283, 0),
    KEY(Mapper.SourceMapIOExport.baLocal, "false", 284, 0),
    KEY(Mapper.SourceMapIOExport.kfRemoval, "false", 285, 0),
    KEY(Mapper.PointsFromDepth.distortionFiltering, "-1", 286, 0),
    KEY(Mapper.PointsFromDepth.depthMapCamRelAngle, "-1", 287, 0),
    KEY(Mapper.PointsFromDepth.depthMinDistance, "0.04", 288, 0),
    KEY(Mapper.PointsFromDepth.depthMaxDistance, "2", 289, 0),
    FIELD(Mapper.ICPFeatureExtractor.useNormalReference, "true"),
    TEMPORARY_KEY("Mapper.ICPFeatureExtractor.referenceMethod", 290),
    KEY(Mapper.ICPFeatureExtractor.sampleGrid, "16", 291, 0),
    KEY(Mapper.ICPFeatureExtractor.maxPoints, "2000", 292, 0),
    KEY(Mapper.ICPFeatureExtractor.bilateralFilterWidth, "3", 293, 0),
    KEY(Mapper.ICPFeatureExtractor.samplingStep, "1", 294, 0),
    FIELD(Mapper.ICPFeatureExtractor.extraCount, "2"),
    FIELD(Mapper.ICPFeatureExtractor.extraFlag, "false"),
    KEY(Mapper.AsynchronousMapperTaskManager.sleepMilliseconds, "250", 295, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.copyMapAfterMilliseconds, "250", 296, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.PatchNormalEstimator.enabled, "true", 297, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.enabled, "true", 298, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.inlierObservationRadius, "2", 299, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minUrgency, "5", 301, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.covarianceSearchEnabled, "false", 300, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.nonmatchingMapPointThreshold, "-1", 302, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.maxKeyframes, "16", 303, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minSharedObservations, "10", 304, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.minObservationsRatio, "0", 305, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.epipolarConstraintEnabled, "true", 306, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.OutlierDetector.enabled, "true", 307, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.OutlierDetector.observationInlierRadius, "3", 308, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxPointsToTestPerRun, "200", 309, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxMsPerRun, "5", 310, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.OutlierDetector.mapPointSkipKeyframes, "5", 311, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxTimeBasedRun, "true", 312, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.lowSigma, "5", 322, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.lowBarrier, "15", 323, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.medSigma, "15", 324, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.medBarrier, "25", 325, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.highSigma, "25", 326, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.FastHarris.highBarrier, "35", 327, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.PointEval.nccThreshold, "100", 320, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.PointEval.scoreThreshold, "110", 321, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval.distanceWeight, "1", 328, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval.overlapWeight, "1", 329, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.KeyframeEval.scaleWeight, "0", 330, 0),
    FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.extraAngle, "0.08726646"),
    FIELD(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.extraValue, "0"),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.enabled, "true", 313, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.useNewMethod, "true", 314, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.maxKeyframes, "16", 315, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minSharedObservations, "10", 316, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minObservationsRatio, "0", 317, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minNumObservations, "4", 318, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.minFactDepth, "0.4", 319, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.enabled, "false", 331, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.enabled, "true", 332, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.size, "10", 333, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.fitPlane, "false", 334, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.use3DFilter, "false", 335, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.MapMeshMaker.HeightfieldMapMeshMaker.textureMesh, "false", 336, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled, "false", 337, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.LoopCloser.fixRefKeyframe, "true", 338, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.LoopCloser.numAdditionalLinks, "0", 340, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.LoopCloser.exportMap, "false", 339, 343),
    KEY(Mapper.AsynchronousMapperTaskManager.LoopCloser.doFullBA, "false", 342, 0),
    KEY(Mapper.AsynchronousMapperTaskManager.LoopCloser.debugChecksEnabled, "false", 341, 0),
    FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.debugTimeWindowEnabled, "false"),
    FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.debugTimeWindowStart, "178354162125092"),
    FIELD(Mapper.AsynchronousMapperTaskManager.LoopCloser.debugTimeWindowEnd, "178356157344285"),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.innerLoops, "true", 344, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.initRegularization, "1", 345, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxDeltaThreshold, "1e-5", 346, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.deltaErrorThreshold, "1e-5", 347, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.relErrorThreshold, "1e-5", 348, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.errorBound, "1e-5", 349, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut, "0.2", 350, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxNumIterations, "10", 352, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.discardSemiConstantMapPoints, "true", 353, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.semiConstantNumObs, "5", 354, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.semiConstantRatio, "0.6", 355, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.multithreading, "true", 351, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.enabled, "true", 356, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.minSharedObservations, "10", 357, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.minObservationsRatio, "0", 358, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.maxKeyframes, "16", 359, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations, "true", 360, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.enabled, "false", 361, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.resetVelocityOnEachFrame, "true", 362, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.gyroAlpha, "0.1", 365, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.accelAlpha, "0.1", 366, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.VsbAlpha, "0.5", 367, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.addedScaleDrift, "0", 368, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.useTukeyLoss, "false", 369, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.trimInertialConstraints, "false", 370, 0),
    FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.extraWeights, "100.1, 100.25, 0.5, 0.5"),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.translationWeight, "0.001", 363, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.rotationWeight, "0", 364, 0),
    FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.extraLimit, "2e9"),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.enabled, "false", 371, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.minSharedObservations, "100", 372, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.minObservationsRatio, "0", 373, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumInnerKeyframes, "3", 374, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumOuterKeyframes, "10", 375, 0),
    FIELD(Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumKeyframes, "13"),
    KEY(Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.enabled, "false", 376, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.minSharedObservations, "30", 377, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.minObservationsRatio, "0", 378, 0),
    KEY(Mapper.SynchronousTasks.BundleAdjusterOldSyncTask.maxKeyframes, "8", 379, 0),
    KEY(Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.enabled, "false", 380, 0),
    FIELD(Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.extraCount, "10"),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled, "true", 381, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframes, "200", 382, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enableApproxAssessment, "true", 383, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minimumMapSize, "20", 384, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.numLatestKeyframesExcluded, "5", 385, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsForImportantMapPt, "4", 386, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsForCriticalMapPt, "3", 387, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxImportantMapPts, "12", 388, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxCriticalMapPts, "5", 389, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsScaleBin, "1", 392, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxObsAngularBin, "1", 390, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxRebuildHistogram, "300", 391, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxFractionHighImpObs, "0.2", 393, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minFractionLowImpObs, "0.8", 394, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.estimateBlur, "false", 395, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframesInSlice, "32", 398, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minSharedObservations, "40", 399, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.minObservationsRatio, "0", 400, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.coverageScaleFactor, "1.8", 396, 0),
    KEY(Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.binFactor, "1", 397, 0),
    KEY(Mapper.SynchronousTasks.RelocatorSyncTask.enabled, "true", 401, 0),
    KEY(Renderables.enabled, "false", 96, 0),
    KEY(Renderables.Map2d.enabled, "true", 404, 0),
    KEY(Renderables.Map2d.ImagePoints.enabled, "true", 405, 0),
    KEY(Renderables.Map2d.ImagePoints.size, "4", 406, 0),
    KEY(Renderables.Map2d.ImagePoints.visualizeVariance, "false", 407, 0),
    KEY(Renderables.Map2d.ImagePoints.drawDroppedPoint, "false", 408, 0),
    KEY(Renderables.Map3d.enabled, "true", 411, 0),
    KEY(Renderables.Map3d.unknownsEnabled, "false", 412, 0),
    KEY(Renderables.Map3d.Points.enabled, "true", 414, 0),
    KEY(Renderables.Map3d.Points.size, "0.015", 416, 0),
    FIELD(Renderables.Map3d.Points.modeCode, "0"),
    TEMPORARY_KEY("Renderables.Map3d.Points.mode", 417),
    KEY(Renderables.Map3d.Points.showOutliers, "true", 415, 0),
    KEY(Renderables.Map3d.Normals.enabled, "true", 418, 0),
    KEY(Renderables.Map3d.Normals.size, "0.02", 419, 0),
    FIELD(Renderables.Map3d.extraFlag, "false"),
    KEY(Renderables.Map3d.Keyframes.enabled, "true", 413, 420),
    KEY(Renderables.Map3d.Keyframes.size, "0.04", 421, 0),
    KEY(Renderables.Map3d.FilterResults.enabled, "false", 422, 0),
    KEY(Renderables.Map3d.ICPPoints.enabled, "true", 423, 0),
    KEY(Renderables.Map3d.ICPPoints.renderAllPoints, "false", 424, 0),
    KEY(Renderables.Map3d.ICPPoints.size, "0.004", 425, 0),
    FIELD(Renderables.Map3d.ICPPoints.modeCode, "0"),
    TEMPORARY_KEY("Renderables.Map3d.ICPPoints.mode", 426),
    KEY(Renderables.OnscreenText.enabled, "false", 409, 0),
    KEY(Renderables.OnscreenText.fontSize, "0.8 0.8", 410, 0),
    KEY(Renderables.Terrain.enabled, "true", 427, 0),
    KEY(Renderables.Terrain.color, "0 0 1 0.5", 428, 0),
    FIELD(Renderables.extraCount, "2"),
};

#undef KEY
#undef FIELD
#undef TEMPORARY_KEY

// Splits on spaces and commas alike, which lets one routine read both list styles in the table: "0
// 0 1 0.5" and "100.1, 100.25, 0.5, 0.5" each give four tokens. Other whitespace, such as a tab,
// is not a separator and stays inside its token. An empty text, or one made only of separators,
// gives an empty list.
std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == ',') {
            // A comma followed by a space is two separators in a row. Skipping the push while
            // nothing has been collected keeps an empty token from appearing between them, which
            // would upset the count check in holdsFloats().
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last token usually has no separator after it, so the loop ends with it still in hand.
    // Without this step "0.8 0.8" would yield one token, and a lone "0.5" none.
    if (!current.empty()) out.push_back(current);
    return out;
}

// Compares count floats with the numbers in text, in order, and stops at the first difference. A
// scalar comes through here as a list of one. On failure why is replaced with the specific reason;
// on success it is left untouched, so after a call through holds() it still carries the "holds
// ..." text. Callers should go by the return value, not by whether why is filled.
bool holdsFloats(const float* items, int count, const std::string& text, std::string& why) {
    const std::vector<std::string> parts = tokens(text);
    // This has to come before the loop, which indexes parts without a bounds check. It also makes
    // a wrong-sized text a mismatch of its own: "0.8 0.8" against a three-component vector fails
    // here, before a component is looked at. The cast keeps the comparison between signed values,
    // since count is an int.
    if (static_cast<int>(parts.size()) != count) {
        why = "the transcript's text has another count";
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // Parsing straight to float, not through double, gives the float nearest to the written
        // decimal, the same rounding a float literal normally gets. That is what lets the next
        // test demand exact equality without a tolerance: the text "0.1" and a member set from
        // 0.1f reach the same bits. Text that does not start with a number parses as 0.
        const float expected = std::strtof(parts[i].c_str(), nullptr);
        // Written as a negated equality so that a NaN in the record is reported as a mismatch: NaN
        // compares unequal to everything, itself included. Positive and negative zero compare
        // equal and pass.
        if (!(items[i] == expected)) {
            std::ostringstream s;
            // The index counts from 0. For a vector of four zeros checked against "0 0 1 0.5", the
            // first two items match and the message reads "item 2 is 0, expected 1"; the last
            // component is not examined.
            s << "item " << i << " is " << items[i] << ", expected " << expected;
            why = s.str();
            return false;
        }
    }
    return true;
}

// Adapts a vector of N floats to holdsFloats(). The pointer arrives untyped and the cast verifies
// nothing, so N must be the size of the vector the Slot was made from; the switch in holds() is
// what keeps the two matched.
template <int N>
bool holdsVector(void* at, const std::string& text, std::string& why) {
    const AR::Math::Vector<float, N>& v = *static_cast<AR::Math::Vector<float, N>*>(at);
    float items[N];
    // Components are copied out through getItem(), so this comparison does not depend on how the
    // vector lays out its storage. describe() takes the other route and reads the floats directly
    // from the object's address.
    for (int i = 0; i < N; ++i) items[i] = v.getItem(i);
    return holdsFloats(items, N, text, why);
}

// Turns the table's notation for strings into the characters a member should hold. Three forms are
// accepted: the bare word empty, a quoted text, and anything else, which is taken literally. The
// quotes set the notation apart from the content, so a member that really holds the word empty is
// written "\"empty\"" and does not hit the first test.
std::string unquoted(const std::string& text) {
    if (text == "empty") return "";
    // Strips one pair of outer quotes: the six characters of "ZSSD" with its quotes become
    // substr(1, 4), which is ZSSD. The length test runs first because front() and back() must not
    // be called on an empty string, and because a lone quote mark is its own front and back and
    // would make size() - 2 wrap around. Quotes further inside are kept, and there is no escape
    // handling.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

// Returns the table itself, not a copy, so references into it last as long as the program's static
// objects. It is built during dynamic initialisation, so a static initialiser in another source
// file can't count on it being filled yet. Entries are not sorted by their numbers: 7 comes before
// 3, and 28 is followed by 55. Look a number up by searching, never by using it as an index.
const std::vector<Setting>& settings() { return kSettings; }

// Accepts either name of a setting: "Vesko.SLAM.Tracker.enabled" and "Tracker.enabled" lead to the
// same entry. The match is exact and case-sensitive, and the spelling is that of the record's
// member, so "Tracker.KeyframeSelector.maxkeyframesActive" needs its lower-case k while
// "Coupler.maxKeyframesActive" needs a capital. It is a linear scan that returns the first hit, or
// null when nothing matches.
const Setting* findSetting(const std::string& keyOrField) {
    // The loop variable must stay a reference. The function returns its address, and a by-value
    // copy would be gone by the time the caller used the pointer.
    for (const Setting& s : kSettings) {
        // Entries from TEMPORARY_KEY have no field text, so they are found by the full key alone:
        // "Stereo.Rig.pose" finds nothing, "Vesko.SLAM.Stereo.Rig.pose" does. The emptiness test
        // keeps such entries from being matched through their missing field.
        if (s.key == keyOrField || (!s.field.empty() && s.field == keyOrField)) return &s;
    }
    return nullptr;
}

// Tells whether the member behind slot equals the value written in text, reading the text
// according to the slot's kind. slot.at must point to a live object of the type the kind names; it
// is dereferenced at once, so a null pointer is not allowed. The text carries no type of its own:
// the same "1" is read as a number for an Int slot and as characters for a String slot.
bool holds(const Slot& slot, const std::string& text, std::string& why) {
    const std::string actual = describe(slot);
    // Set before the switch so that the plain comparisons below can simply return false and still
    // leave the caller with the actual value. The float and vector cases overwrite it with a more
    // precise message when they fail. It stays filled when the result is true.
    why = "holds " + actual;
    switch (slot.kind) {
        case Kind::Bool:
            // Only the exact text "true" stands for true. Every other text, "false" included but
            // also "1" or "True", is taken as false and so matches a false member.
            return *static_cast<bool*>(slot.at) == (text == "true");
        case Kind::Int:
            // The member is widened to long for the comparison; the parsed number is not narrowed
            // to 32 bits. With a 64-bit long, the text 4294967297 therefore does not match a
            // member holding 1. The table's 2147483647 is the top of int32_t and parses exactly
            // even where long has 32 bits. Parsing stops at the first character that is not a
            // digit, so integers must be written out in full: "1e5" would read as 1.
            return *static_cast<int32_t*>(slot.at) == std::strtol(text.c_str(), nullptr, 10);
        case Kind::Unsigned:
            // The unsigned parse covers the whole uint32_t range on every platform. Where long has
            // 32 bits, strtol would clamp 4294967295 to 2147483647 and a correct member would be
            // reported as different.
            return *static_cast<uint32_t*>(slot.at) == std::strtoul(text.c_str(), nullptr, 10);
        case Kind::Int64:
            // A text like 178354162125092 is far beyond 32 bits, and long has only 32 bits on some
            // platforms, Windows among them. strtoll always gives at least 64, so such a value is
            // not clamped.
            return *static_cast<int64_t*>(slot.at) == std::strtoll(text.c_str(), nullptr, 10);
        case Kind::Byte:
            // The parsed number is not cut down to a byte, so "256" does not match a member
            // holding 0.
            return *static_cast<uint8_t*>(slot.at) == std::strtoul(text.c_str(), nullptr, 10);
        case Kind::Float:
            // A scalar is passed as an array of one, which also requires the text to hold exactly
            // one token. On a mismatch the message therefore speaks of "item 0".
            return holdsFloats(static_cast<float*>(slot.at), 1, text, why);
        case Kind::String:
            // Both sides become std::string so that characters are compared and not pointers.
            // Going through c_str() means the comparison ends at the first NUL character in the
            // member.
            return std::string(static_cast<AR::Common::String*>(slot.at)->c_str()) == unquoted(text);
        case Kind::Path:
            // If getFull() returns by value, its result lives until the end of the whole
            // expression. The std::string copies the characters within that time; storing the
            // c_str() pointer in a variable first would leave it dangling.
            return std::string(static_cast<AR::Common::Path*>(slot.at)->getFull().c_str()) == unquoted(text);
        case Kind::Vec2:
            // The vector size is a template argument and must be known at compile time, so each
            // size has its own case instead of one case with a computed count.
            return holdsVector<2>(slot.at, text, why);
        case Kind::Vec3:
            return holdsVector<3>(slot.at, text, why);
        case Kind::Vec4:
            return holdsVector<4>(slot.at, text, why);
        case Kind::Vec6:
            return holdsVector<6>(slot.at, text, why);
        case Kind::Vec8:
            return holdsVector<8>(slot.at, text, why);
    }
    // Reached only when the kind matches none of the cases. The switch has no default, which lets
    // compilers that check enum switches warn when a kind is added without a comparison here.
    return false;
}

// Writes the value in a form that holds() reads back: bools as words, strings in quotes, vector
// components separated by single spaces. Passing the result to holds() with the same slot gives
// true, except when a float is NaN. As in holds(), slot.at must be valid and must match the kind.
std::string describe(const Slot& slot) {
    std::ostringstream s;
    // Nine significant digits are enough to tell any two different floats apart and to get the
    // same float back when the text is parsed. The price is that stored values show their
    // rounding: a member set to 0.1f prints as 0.100000001, not as the 0.1 of the table. Integers
    // are not affected by the setting.
    s.precision(9);
    switch (slot.kind) {
        case Kind::Bool:
            s << (*static_cast<bool*>(slot.at) ? "true" : "false");
            break;
        case Kind::Int:
            s << *static_cast<int32_t*>(slot.at);
            break;
        case Kind::Unsigned:
            s << *static_cast<uint32_t*>(slot.at);
            break;
        case Kind::Int64:
            s << *static_cast<int64_t*>(slot.at);
            break;
        case Kind::Byte:
            // Streams treat uint8_t as a character, so without the cast to int a value of 65 would
            // print as the letter A, and small values as control characters.
            s << static_cast<int>(*static_cast<uint8_t*>(slot.at));
            break;
        case Kind::Float:
            s << *static_cast<float*>(slot.at);
            break;
        case Kind::String:
            // The quotes make an empty value visible as a pair of quote marks and mark the text as
            // a string for unquoted(), which removes them again. A member holding the word empty
            // is thus not mistaken for an empty one.
            s << '"' << static_cast<AR::Common::String*>(slot.at)->c_str() << '"';
            break;
        case Kind::Path:
            // The characters are written out inside the same expression that calls getFull(), so a
            // temporary returned by it is still alive while they are read.
            s << '"' << static_cast<AR::Common::Path*>(slot.at)->getFull().c_str() << '"';
            break;
        // Handles every kind without a case above, and assumes that it is a float vector. A new
        // kind of another sort needs its own case before this one, or its memory would be read as
        // floats.
        default: {
            // Derives the component count from the tag. Vec8 is the fallback at the end of the
            // chain and is not tested by name, so another vector size must be added before it or
            // it would be printed with eight components.
            const int n = slot.kind == Kind::Vec2   ? 2
                          : slot.kind == Kind::Vec3 ? 3
                          : slot.kind == Kind::Vec4 ? 4
                          : slot.kind == Kind::Vec6 ? 6
                                                    : 8;
            // Reads the components straight from the object's address, which relies on the vector
            // types storing their floats one after another from the start of the object. A vector
            // type with another layout would have to be read through getItem(), as holdsVector()
            // does.
            const float* items = static_cast<float*>(slot.at);
            // The separator goes in front of each item but the first, so there is no trailing
            // space. A Vec2 of 0.8f and 0.8f prints as "0.800000012 0.800000012", which tokens()
            // splits back into two parts.
            for (int i = 0; i < n; ++i) s << (i ? " " : "") << items[i];
            break;
        }
    }
    return s.str();
}

}  // namespace SlamConfigTest
