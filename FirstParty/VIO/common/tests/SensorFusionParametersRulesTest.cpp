// Reading the "SFConfig" node: forced fields, deprecated and rejected keys, the
// validity rules in their order, the logger level and override.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "AR/Common/Logger.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIOTestSupport.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::Common::Logger;
using P = VIO::SensorFusionParameters;
using VIOTest::Keys;
using VIOTest::makeConfig;
using VkTest::LogCapture;

// Logged beside the specific message when a retired key is rejected.
// RejectedKeysEndInitWithTheirMessageAndTheAdvice expects it once for such keys and not at all for
// DspClocksCfg, and the near-miss test expects it to be absent. The text is compared literally, so
// a changed word in the logged advice has to be changed here as well.
const char* const kAdvice =
    "This config has parameters we don't recommend any more. Please update <SFConfig> section to include only "
    "Stereo, Mapping, Warmstart and Logging tags (and device config if needed)";

// Position matters: rule number r stands at index r - 1, and the tables below refer to entries by
// that number. Two tests also index directly, [20] for the selection threshold and [5] for the
// limit on maxInState. An entry inserted in the middle shifts the later numbers, so RuleCase::rule
// values and those two indices must move with it. Messages that quote the configured value need an
// entry per tested value, which is why numDetectionLevels appears both for 9 and for 0.
const char* const kRuleMessages[] = {
    "MappingCfg.enabled & SliceMappingCfg.enabled should not be both set to true",
    "SFConfig.Mapping.maxFeaturesToTrack should be bigger than Features.maxInState",
    "MappingCfg.maxFeaturesToTrack or Features.maxInState should be less than MAX_FEATURES_TO_TRACK=400 (increase "
    "MAX_FEATURES_TO_TRACK if required)",
    "Features.maxInStateMeasure must be in (1, Features.maxInState)",
    "Features.maxOutState should be less than MAX_FEATURES_TO_TRACK=400 (increase MAX_FEATURES_TO_TRACK if required)",
    "Features.maxInState should be less than MAX_INSTATE_FEAT=20 (increase MAX_INSTATE_FEAT if required)",
    "Features.minInState should be less than Features.maxInState",
    "Delaylineupdate.delayLineSize > MAX_SLIDING_WINDOW_LENGTH=8 (increase MAX_SLIDING_WINDOW_LENGTH if required)",
    "Tracker.numTrackingLevels > MAX_TRACKING_LEVELS=3",
    "KeypointDetector.numLevels-1 > ImgPyramid.MAX_LEVELS=8",
    "Depths are clamped to at most infinityDepth. The implementation should be changed elsewhere if we want to "
    "restrict what depths are used",
    "Min depth should be positive, e.g. approx 10cm-30cm, and less than infinityDepth",
    "Stereo patch size out of bounds",
    "Stereo patch size must be even",
    "relDepthDifferenceFor2ndPassRefinement out of bounds",
    "StereoCfg.localizationErrAndCalibrationErr_Pix outside reasonable range",
    "StereoCfg.useMonoWhenFewStereoThresh outside reasonable range",
    "StereoCfg.lowerSigmaNumber or upperSigmaNumber outside reasonable range. POSSIBLE OUT OF DATE CONFIG IN USE.",
    "StereoCfg.useStereoVIO should be true to use GN.useStereo. Also ensure that the sequence is stereo.",
    "StereoCfg.useStereoOutstateUpdate should be true to use GN.useStereo.",
    "Features.selectionThreshold must be 0 to correctly set the chi-squared threshold for multiple cameras.",
    "GN.monoSlidingWindowUpdateCameraIndex must be an integer between 0 and maximum number of cameras - 1 ( = 1).",
    "StereoCfg.useStereoOutstateUpdate and StereoCfg.useStereoOutstateTrack should not be both true",
    "StereoCfg.useStereoUpdate and StereoCfg.useStereoTrack should not be both true",
    "Relocator.enabled should not be set to true when SliceMappingCfg.enabled is false",
    "std0Gamma should be > 0 when estimateGravityInState is on",
    "var0OmSB must be > 0 when estimateGravityInState is off",
    "useGravityUpdate must be off when estimateGravityInState is off",
    "resetWithPoseOnly will not work when estimateGravityInState is off",
    "Logging.frameTimeLoggingInterval must be at least 1",
    "Keypointdetector.numDetectionLevels must be 1, 2 or 3: the corner detector finds nothing on 9",
    "Keypointdetector.numDetectionLevels must be 1, 2 or 3: the corner detector finds nothing on 0",
    "Keypointdetector.frequencyOption must be 0, 1 or 2: option 3 never detects",
    "Features.initDistrScheme must be 0, 1 or 2: scheme 3 selects no keypoint",
    "Keypointdetector.maxPointsPerCell must be at least 1: 0 keeps no keypoint",
    "Keypointdetector.maxPointsPerCell must be below 16, a quarter of a selection cell's room, not 16",
    "Reset.numFramesDepthUncReset and Reset.numKeyframesNoGN must not be negative (-1, 50): the tracker would reset at "
    "every frame",
    "Reset.numFramesDepthUncReset and Reset.numKeyframesNoGN must not be negative (6, -1): the tracker would reset at "
    "every frame",
    "Reset.numFramesZeroMeas, numFramesZeroMeasIMUrange, numFramesZeroMapMeasForReset and "
    "numFramesZeroMapMeasForRelocator must be at least 1 (0, 15, 120, 300): they are averaging lengths",
    "Reset.numFramesZeroMeas, numFramesZeroMeasIMUrange, numFramesZeroMapMeasForReset and "
    "numFramesZeroMapMeasForRelocator must be at least 1 (50, 15, 120, -300): they are averaging lengths",
    "Reset.quasiStatAccStdThreshold and Reset.quasiStatGyrStdThreshold must be above 0 with Reset.quasiStatCheck "
    "(0, 0.1): the device would never be still enough to start",
    "PoseQuality.maxImageMeanTrackError 0 is below PoseQuality.minImageMeanTrackError 10: every image would be too "
    "dark or too bright",
    "Mapping.maxFeaturesToTrack 19 is below Features.maxInState 20: the frame holds the tracked features to it "
    "without mapping too",
    "Delaylineupdate.delayLineSize must be at least 2: a window of 1 poses triangulates nothing",
    "Features.maxOutState must be at least 1: 0 leaves no feature to take into the state",
    "Features.maxAnchorMeasForPruning 3 is below Delaylineupdate.delayLineSize 4: every feature would be pruned "
    "before its window fills",
    "Features.maxAnchorMeasForPruning -1 is below Delaylineupdate.delayLineSize 4: every feature would be pruned "
    "before its window fills",
    "Features.maxAnchorMeasForPruning 33 is above the 32 measurements a feature's trajectory holds",
    "gn.maxDepth and gn.maxDepthStd must be above 0 (0, 200): the triangulation would accept no depth",
    "gn.maxDepth and gn.maxDepthStd must be above 0 (100, -1): the triangulation would accept no depth",
    "Measurementnoise.varPixelNoise must be above 0, not 0",
    "Measurementnoise.varPixelNoise must be above 0, not -1.5",
    "SliceMapping.fixedPixelErrorVar must be above 0, not 0",
    "Tracker.minNCCVal 5 leaves the patch search a threshold of 0 at its top levels: it must be above 0 (above "
    "Tracker.minNCCDifference when thresholdNCCAtTopLevels is set)",
    "Tracker.minNCCVal 0 leaves the patch search a threshold of 0 at its top levels: it must be above 0 (above "
    "Tracker.minNCCDifference when thresholdNCCAtTopLevels is set)",
    "Tracker.minNCCVal must be at most 128, a perfect match's score: 129 tracks nothing",
    "Stereo.matchingMeasure must be 0, 3 or 4: measure 2 matches nothing",
    "Stereo.minScoreForAcceptSAD must be at most 127, measure 3's strongest match: 128 accepts none",
    "Stereo.minScoreForAcceptSAD must be at most 128, measure 0's strongest match: 129 accepts none",
    "robust.robustThreshold must be above 0, not 0",
    "robust.robustThreshold must be above 0, not -6",
    "SliceMapping.Management.maxDistance must be above 0.01 m, not 0.01: no map point would be in view",
    "Processnoise.gyroMeasurementRange and Processnoise.accelMeasurementRange must be above 0 (0, 60): every sample "
    "would be out of range",
    "Processnoise.gyroMeasurementRange and Processnoise.accelMeasurementRange must be above 0 (17, -60): every "
    "sample would be out of range",
    "Processnoise.accelBandwidthJump must be above 0, not 0: every sample would count as a jump",
    "HRP.runningAverageRate must be above 0 and at most 1, not 0",
    "HRP.runningAverageRate must be above 0 and at most 1, not 1.5",
    "Pseudomeasurements.gravityNorm must be above 9 m/s^2, not 9",
    "Pseudomeasurements.gravityNorm must be above 9 m/s^2, not 1",
    "Processnoise.accelMeasurementRange 9.79 must be above Pseudomeasurements.gravityNorm 9.79: a still device "
    "would read out of range",
    "Pseudomeasurements.accThresh and Pseudomeasurements.gyrThresh must be above 0 (0, 0.006)",
    "Pseudomeasurements.accThresh and Pseudomeasurements.gyrThresh must be above 0 (0.055, -0.006)",
    "Pseudomeasurements.threshChangeRange must be at least 1, not 0.5: the threshold's bounds cross",
};
// Counts the elements at compile time, so an appended message is included in the scan over all
// messages without further edits. The division works only while kRuleMessages is a real array;
// with a pointer it would give a wrong count.
const int kNumRules = sizeof(kRuleMessages) / sizeof(kRuleMessages[0]);

// GoogleTest builds a new fixture object for each test, so captured messages do not carry over
// from one test to the next. Inside a test they do accumulate, which is why loops that count
// messages call log.clear() at the start of an iteration. The logger itself is a singleton whose
// level init() and override() can change, so the level is shared state that a test has to keep in
// mind.
class SensorFusionParametersRulesTest : public ::testing::Test {
protected:
    // Several tests compare the logger's level with LEVEL_WARNING without having set it, to show
    // that init() or override() left it alone. They depend on this starting level; another value
    // here would break them even though the parameter code is unchanged.
    LogCapture log{Logger::LEVEL_WARNING};
};

// One failing configuration together with the single message it must produce. An empty mutate
// sends the case through the whole of init(); a non-empty one changes the record and calls
// checkConfigValidity() directly, so keys are then not read into the record at all.
struct RuleCase {
    // Must lie between 1 and kNumRules. A number outside that range would match no message in the
    // scan, and the case would then complain only about the message that was really logged.
    int rule;  // 1-based index into kRuleMessages
    // Pairs of a dotted path and its text value, handed to makeConfig(). Values are text so that a
    // case passes through the same parsing as a real configuration.
    Keys keys;
    // Fields no key can reach are set on the record before the rules run.
    std::function<void(P&)> mutate;
};

// Proves both the outcome and the order of the rules: a failing configuration must log its own
// message and none of the others. A rule that went on after the first failure, or two rules that
// changed places, would show up as an additional or a different message.
TEST_F(SensorFusionParametersRulesTest, TheFirstFailingRuleReportsItsMessageAndFails) {
    // The first case breaks three rules at once: both mappers on (1), maxInState 30 above 20 (6)
    // and patchSize 7 below 8 (13); only message 1 may appear. Order decides other cases too.
    // maxInState 401 breaks rules 3 and 6 and reports 3. numDetectionLevels 10 gives 10 - 1 = 9 >
    // 8 and stops at rule 10, while 9 gives 8, passes rule 10 and is caught by rule 31. Cases with
    // one key rely on defaults for the rest, such as maxInState 20 making maxFeaturesToTrack 15
    // too small.
    const std::vector<RuleCase> cases = {
        {1,
         {{"SFConfig.Mapping.enabled", "true"},
          {"SFConfig.SliceMapping.enabled", "true"},
          {"SFConfig.Features.maxInState", "30"},
          {"SFConfig.Stereo.patchSize", "7"}},
         nullptr},
        {2, {{"SFConfig.Mapping.enabled", "true"}, {"SFConfig.Mapping.maxFeaturesToTrack", "15"}}, nullptr},
        {3, {{"SFConfig.Mapping.enabled", "true"}, {"SFConfig.Mapping.maxFeaturesToTrack", "401"}}, nullptr},
        {3, {{"SFConfig.Features.maxInState", "401"}}, nullptr},
        {4, {{"SFConfig.Features.maxInState", "10"}, {"SFConfig.Features.maxInStateMeasure", "11"}}, nullptr},
        {4, {{"SFConfig.Features.maxInState", "10"}, {"SFConfig.Features.maxInStateMeasure", "0"}}, nullptr},
        {5, {{"SFConfig.Features.maxOutState", "401"}}, nullptr},
        {6, {{"SFConfig.Features.maxInState", "21"}}, nullptr},
        {7, {{"SFConfig.Features.minInState", "25"}}, nullptr},
        {8, {{"SFConfig.Delaylineupdate.delayLineSize", "9"}}, nullptr},
        {9, {{"SFConfig.Tracker.numTrackingLevels", "4"}}, nullptr},
        {10, {{"SFConfig.Keypointdetector.numDetectionLevels", "10"}}, nullptr},
        {11, {{"SFConfig.Stereo.infinityDepth", "1.5"}}, nullptr},
        {12, {{"SFConfig.Stereo.minDepth", "0.005"}}, nullptr},
        // 0.01 as a float lies just below 0.01 as a double.
        {12, {{"SFConfig.Stereo.minDepth", "0.01"}}, nullptr},
        {12, {{"SFConfig.Stereo.minDepth", "5"}, {"SFConfig.Stereo.infinityDepth", "4"}}, nullptr},
        {13, {{"SFConfig.Stereo.patchSize", "7"}}, nullptr},
        {13, {{"SFConfig.Stereo.patchSize", "28"}}, nullptr},
        {14, {{"SFConfig.Stereo.patchSize", "17"}}, nullptr},
        {15, {{"SFConfig.Stereo.relDepthDifferenceFor2ndPassRefinement", "2.5"}}, nullptr},
        {15, {{"SFConfig.Stereo.relDepthDifferenceFor2ndPassRefinement", "-0.1"}}, nullptr},
        {16, {{"SFConfig.Stereo.localizationErrAndCalibrationErr_Pix", "0.4"}}, nullptr},
        {16, {{"SFConfig.Stereo.localizationErrAndCalibrationErr_Pix", "5.5"}}, nullptr},
        {17, {{"SFConfig.Stereo.useMonoWhenFewStereoThresh", "1.5"}}, nullptr},
        {18, {}, [](P& p) { p.StereoCfg.lowerSigmaNumber = 0; }},
        {18, {}, [](P& p) { p.StereoCfg.upperSigmaNumber = 7; }},
        {19, {}, [](P& p) { p.StereoCfg.useStereoVIO = false; }},
        {20, {{"SFConfig.Stereo.useStereoOutstateTrack", "false"}}, nullptr},
        {21, {{"SFConfig.Features.selectionThreshold", "0.5"}}, nullptr},
        {22,
         {{"SFConfig.gn.useStereoSlidingWindowUpdate", "false"},
          {"SFConfig.gn.monoSlidingWindowUpdateCameraIndex", "2"}},
         nullptr},
        {23, {{"SFConfig.Stereo.useStereoOutstateUpdate", "true"}}, nullptr},
        {24, {{"SFConfig.Stereo.useStereoUpdate", "true"}}, nullptr},
        {25, {{"SFConfig.Relocator.enabled", "true"}}, nullptr},
        {26, {{"SFConfig.Initialuncertainty.std0Gamma", "0"}}, nullptr},
        {27, {{"SFConfig.Autocal.estimateGravity", "false"}, {"SFConfig.Initialuncertainty.std0OmSB", "0"}}, nullptr},
        {28, {{"SFConfig.Autocal.estimateGravity", "false"}}, nullptr},
        {29,
         {{"SFConfig.Autocal.estimateGravity", "false"},
          {"SFConfig.Pseudomeasurements.useGravityUpdate", "false"},
          {"SFConfig.Reset.resetWithPoseOnly", "true"}},
         nullptr},
        {30, {{"SFConfig.Logging.frameTimeLoggingInterval", "0"}}, nullptr},
        {30, {{"SFConfig.Logging.frameTimeLoggingInterval", "-5"}}, nullptr},
        {31, {{"SFConfig.Keypointdetector.numDetectionLevels", "9"}}, nullptr},
        {32, {{"SFConfig.Keypointdetector.numDetectionLevels", "0"}}, nullptr},
        {33, {{"SFConfig.Keypointdetector.frequencyOption", "3"}}, nullptr},
        {34, {{"SFConfig.Features.initDistrScheme", "3"}}, nullptr},
        {35, {{"SFConfig.Keypointdetector.maxPointsPerCell", "0"}}, nullptr},
        {36, {{"SFConfig.Keypointdetector.maxPointsPerCell", "16"}}, nullptr},
        {37, {{"SFConfig.Reset.numFramesDepthUncReset", "-1"}}, nullptr},
        {38, {{"SFConfig.Reset.numKeyframesNoGN", "-1"}}, nullptr},
        {39, {{"SFConfig.Reset.numFramesZeroMeas", "0"}}, nullptr},
        {40, {{"SFConfig.Reset.numFramesZeroMapMeasForRelocator", "-300"}}, nullptr},
        {41, {{"SFConfig.Reset.quasiStatAccStdThreshold", "0"}}, nullptr},
        {42, {{"SFConfig.PoseQuality.maxImageMeanTrackError", "0"}}, nullptr},
        {43, {{"SFConfig.Mapping.maxFeaturesToTrack", "19"}}, nullptr},
        {44, {{"SFConfig.Delaylineupdate.delayLineSize", "1"}}, nullptr},
        {45, {{"SFConfig.Features.maxOutState", "0"}}, nullptr},
        {46, {{"SFConfig.Features.maxAnchorMeasForPruning", "3"}}, nullptr},
        // A negative count, compared with an unsigned length, would never prune.
        {47, {{"SFConfig.Features.maxAnchorMeasForPruning", "-1"}}, nullptr},
        {48, {{"SFConfig.Features.maxAnchorMeasForPruning", "33"}}, nullptr},
        {49, {{"SFConfig.gn.maxDepth", "0"}}, nullptr},
        {50, {{"SFConfig.gn.maxDepthStd", "-1"}}, nullptr},
        {51, {{"SFConfig.Measurementnoise.varPixelNoise", "0"}}, nullptr},
        {52, {{"SFConfig.Measurementnoise.varPixelNoise", "-1.5"}}, nullptr},
        {53, {{"SFConfig.SliceMapping.enabled", "true"}, {"SFConfig.SliceMapping.fixedPixelErrorVar", "0"}}, nullptr},
        {54, {{"SFConfig.Tracker.minNCCVal", "5"}}, nullptr},
        {55, {{"SFConfig.Tracker.minNCCVal", "0"}, {"SFConfig.Tracker.thresholdNCCAtTopLevels", "false"}}, nullptr},
        {56, {{"SFConfig.Tracker.minNCCVal", "129"}}, nullptr},
        {57, {{"SFConfig.Stereo.matchingMeasure", "2"}}, nullptr},
        {58, {{"SFConfig.Stereo.minScoreForAcceptSAD", "128"}}, nullptr},
        {59, {{"SFConfig.Stereo.matchingMeasure", "0"}, {"SFConfig.Stereo.minScoreForAcceptSAD", "129"}}, nullptr},
        {60, {{"SFConfig.robust.robustThreshold", "0"}}, nullptr},
        {61, {{"SFConfig.robust.robustThreshold", "-6"}}, nullptr},
        {62,
         {{"SFConfig.SliceMapping.enabled", "true"}, {"SFConfig.SliceMapping.Management.maxDistance", "0.01"}},
         nullptr},
        {63, {{"SFConfig.Processnoise.gyroMeasurementRange", "0"}}, nullptr},
        {64, {{"SFConfig.Processnoise.accelMeasurementRange", "-60"}}, nullptr},
        {65, {{"SFConfig.Processnoise.accelBandwidthJump", "0"}}, nullptr},
        {66, {{"SFConfig.HRP.runningAverageRate", "0"}}, nullptr},
        {67, {{"SFConfig.HRP.runningAverageRate", "1.5"}}, nullptr},
        {68, {{"SFConfig.Pseudomeasurements.gravityNorm", "9"}}, nullptr},
        // A gravity given in g.
        {69, {{"SFConfig.Pseudomeasurements.gravityNorm", "1"}}, nullptr},
        // At the gravity norm itself.
        {70, {{"SFConfig.Processnoise.accelMeasurementRange", "9.79"}}, nullptr},
        {71, {{"SFConfig.Pseudomeasurements.accThresh", "0"}}, nullptr},
        {72, {{"SFConfig.Pseudomeasurements.gyrThresh", "-0.006"}}, nullptr},
        {73, {{"SFConfig.Pseudomeasurements.threshChangeRange", "0.5"}}, nullptr},
    };
    // Running at two levels separates the verdict from the logging: the return value must be false
    // at both, even where the level hides the message.
    for (const RuleCase& c : cases) {
        // Rule 4 reports at WARNING, every other rule at ERROR.
        for (int level : {int(Logger::LEVEL_WARNING), int(Logger::LEVEL_ERROR)}) {
            // Attaches the rule number and level to failures raised in this iteration. Without it
            // a failed expectation would name only the message index, not the case that led to it.
            SCOPED_TRACE("rule " + std::to_string(c.rule) + " at level " + std::to_string(level));
            // Counts below are exact, so messages of the previous iteration have to go first;
            // otherwise the same rule at the second level would be counted twice.
            log.clear();
            // A new record for each run, since init() writes the keys it reads into the record and
            // leaves them there after a failure.
            P p;
            auto config = makeConfig(c.keys);
            // Set again in each iteration because init() hands the logger its configured level at
            // the end, even when a rule has failed. Without this line the second and later runs
            // would use whatever level the run before left behind.
            Logger::getInstance().setLevel(level);
            bool result;
            // Some rules cannot be reached through keys. The two sigma numbers are rejected as
            // keys before the rules run, and useStereoVIO=false makes init() switch gn.useStereo
            // off, which removes the conflict of rule 19. These cases therefore alter the record's
            // defaults and skip init().
            if (c.mutate) {
                c.mutate(p);
                result = p.checkConfigValidity(*config);
            } else {
                // The empty second argument leaves the warm start path at its default, so the
                // configuration is the only thing that varies between cases.
                result = p.init(*config, "");
            }
            EXPECT_FALSE(result);
            // Larger level values let more through. At LEVEL_ERROR the warning of rule 4 is held
            // back, so written is false and the scan then expects zero for each of the messages,
            // while the result must still be false.
            const bool written = c.rule != 4 || level >= Logger::LEVEL_WARNING;
            // Scans the whole list, not just the expected entry, because a count of one for the
            // right message would not reveal a second rule that reported as well.
            for (int r = 1; r <= kNumRules; ++r) {
                // The condition groups as (r == c.rule && written) ? 1 : 0. For rule 6 at either
                // level, message 6 must be counted once and the other 72 not at all.
                EXPECT_EQ(r == c.rule && written ? 1 : 0, log.countEnding(kRuleMessages[r - 1])) << "message " << r;
            }
        }
    }
}

// The accepting side of the limits tested above. Together the two tables pin a boundary from both
// sides, so turning a < into a <= in a rule makes one of them fail.
TEST_F(SensorFusionParametersRulesTest, ValuesAtTheLimitsPass) {
    // The empty entry comes first because the others build on the defaults, which must pass on
    // their own. Pairs with the failing table show the edges: patchSize 8 and 26 pass while 7 and
    // 28 fail, and accelMeasurementRange 9.8 passes while 9.79, equal to the gravity norm, fails.
    // Some limits depend on another field: minNCCVal needs 6 by default, because 5 leaves a
    // threshold of 0, but 1 is enough once thresholdNCCAtTopLevels is off. Likewise
    // maxAnchorMeasForPruning may equal delayLineSize, as in 4 with the default window and 8 with
    // a window of 8.
    const std::vector<Keys> cases = {
        {},
        {{"SFConfig.Stereo.useStereoVIO", "true"}},
        {{"SFConfig.Stereo.patchSize", "26"}},
        {{"SFConfig.Stereo.patchSize", "18"}},
        {{"SFConfig.Stereo.patchSize", "8"}},
        {{"SFConfig.Stereo.infinityDepth", "2"}},
        {{"SFConfig.Stereo.minDepth", "0.011"}},
        {{"SFConfig.Keypointdetector.numDetectionLevels", "3"}},
        {{"SFConfig.Keypointdetector.numDetectionLevels", "1"}},
        {{"SFConfig.Features.initDistrScheme", "0"}},
        {{"SFConfig.Keypointdetector.frequencyOption", "0"}},
        {{"SFConfig.Delaylineupdate.delayLineSize", "8"}},
        {{"SFConfig.Features.maxOutState", "400"}},
        {{"SFConfig.Features.maxAnchorMeasForPruning", "4"}},
        {{"SFConfig.Features.maxAnchorMeasForPruning", "8"}, {"SFConfig.Delaylineupdate.delayLineSize", "8"}},
        {{"SFConfig.Features.maxAnchorMeasForPruning", "32"}},
        {{"SFConfig.Mapping.enabled", "true"}, {"SFConfig.Mapping.maxFeaturesToTrack", "20"}},
        {{"SFConfig.Mapping.enabled", "true"}, {"SFConfig.Mapping.maxFeaturesToTrack", "400"}},
        {{"SFConfig.Features.maxInState", "10"}, {"SFConfig.Features.maxInStateMeasure", "10"}},
        {{"SFConfig.Features.maxInState", "10"}, {"SFConfig.Features.maxInStateMeasure", "1"}},
        {{"SFConfig.Stereo.relDepthDifferenceFor2ndPassRefinement", "2"}},
        {{"SFConfig.Stereo.localizationErrAndCalibrationErr_Pix", "5"}},
        {{"SFConfig.Stereo.useMonoWhenFewStereoThresh", "0"}},
        {{"SFConfig.gn.useStereo", "false"}, {"SFConfig.Features.selectionThreshold", "0.5"}},
        {{"SFConfig.gn.useStereoSlidingWindowUpdate", "false"},
         {"SFConfig.gn.monoSlidingWindowUpdateCameraIndex", "1"}},
        {{"SFConfig.Stereo.useStereoOutstateTrack", "false"}, {"SFConfig.Stereo.useStereoOutstateUpdate", "true"}},
        {{"SFConfig.Relocator.enabled", "true"}, {"SFConfig.SliceMapping.enabled", "true"}},
        {{"SFConfig.Autocal.estimateGravity", "false"}, {"SFConfig.Pseudomeasurements.useGravityUpdate", "false"}},
        {{"SFConfig.Logging.frameTimeLoggingInterval", "1"}},
        {{"SFConfig.Keypointdetector.maxPointsPerCell", "1"}},
        {{"SFConfig.Keypointdetector.maxPointsPerCell", "15"}},
        {{"SFConfig.Reset.numFramesDepthUncReset", "0"}, {"SFConfig.Reset.numKeyframesNoGN", "0"}},
        {{"SFConfig.Measurementnoise.varPixelNoise", "0.01"}},
        // Without slice mapping nothing reads it.
        {{"SFConfig.SliceMapping.fixedPixelErrorVar", "0"}},
        {{"SFConfig.Tracker.minNCCVal", "128"}},
        {{"SFConfig.Tracker.minNCCVal", "6"}},
        {{"SFConfig.Tracker.minNCCVal", "1"}, {"SFConfig.Tracker.thresholdNCCAtTopLevels", "false"}},
        {{"SFConfig.Stereo.minScoreForAcceptSAD", "127"}},
        {{"SFConfig.Stereo.matchingMeasure", "4"}, {"SFConfig.Stereo.minScoreForAcceptSAD", "128"}},
        {{"SFConfig.robust.robustThreshold", "0.001"}},
        {{"SFConfig.SliceMapping.enabled", "true"}, {"SFConfig.SliceMapping.Management.maxDistance", "0.011"}},
        // Without slice mapping nothing predicts the map's points.
        {{"SFConfig.SliceMapping.Management.maxDistance", "0"}},
        {{"SFConfig.Processnoise.gyroMeasurementRange", "0.001"},
         {"SFConfig.Processnoise.accelMeasurementRange", "9.8"}},
        {{"SFConfig.Pseudomeasurements.threshChangeRange", "1"}},
        {{"SFConfig.Pseudomeasurements.gravityNorm", "9.001"}},
        {{"SFConfig.Pseudomeasurements.accThresh", "0.001"}, {"SFConfig.Pseudomeasurements.gyrThresh", "0.001"}},
        {{"SFConfig.Reset.numFramesZeroMeas", "1"},
         {"SFConfig.Reset.numFramesZeroMeasIMUrange", "1"},
         {"SFConfig.Reset.numFramesZeroMapMeasForReset", "1"},
         {"SFConfig.Reset.numFramesZeroMapMeasForRelocator", "1"}},
        // Without the check nothing waits for a still device.
        {{"SFConfig.Reset.quasiStatCheck", "false"},
         {"SFConfig.Reset.quasiStatAccStdThreshold", "0"},
         {"SFConfig.Reset.quasiStatGyrStdThreshold", "0"}},
        {{"SFConfig.PoseQuality.maxImageMeanTrackError", "10"}},
        {{"SFConfig.Mapping.maxFeaturesToTrack", "20"}},
        {{"SFConfig.Processnoise.accelBandwidthJump", "1"}},
        {{"SFConfig.HRP.runningAverageRate", "1"}},
        {{"SFConfig.Delaylineupdate.delayLineSize", "2"}},
        {{"SFConfig.Features.maxOutState", "1"}},
        {{"SFConfig.gn.maxDepth", "0.001"}, {"SFConfig.gn.maxDepthStd", "0.001"}},
        // Without stereo no matcher reads them.
        {{"SFConfig.Stereo.useStereoVIO", "false"},
         {"SFConfig.Stereo.matchingMeasure", "2"},
         {"SFConfig.Stereo.minScoreForAcceptSAD", "200"}},
    };
    // Unlike the failing table, one pass per case is enough: no message is expected, so there is
    // no level at which one should appear or vanish.
    for (const Keys& keys : cases) {
        log.clear();
        P p;
        auto config = makeConfig(keys);
        // The test for emptiness is needed because keys[0] does not exist for the defaults entry.
        // For cases with several keys only the first path is printed, so a failure has to be
        // looked up by that path in the table.
        EXPECT_TRUE(p.init(*config, "")) << (keys.empty() ? std::string("none") : keys[0].first);
        // Checked besides the return value, so a rule that logs its complaint but still lets
        // init() succeed is noticed too.
        for (const char* message : kRuleMessages) EXPECT_EQ(0, log.countEnding(message)) << message;
    }
}

// Comparisons with NaN are false, so a rule that fails on "value below limit" does not fire for
// it. This test pins that form: rewriting a rule as the negation of the accepted range, such as
// !(value > limit), would reject NaN and make the test fail. The last parts show where NaN is
// stopped instead, namely in the reader.
TEST_F(SensorFusionParametersRulesTest, ANaNFailsNoFloatRule) {
    P p;
    // A quiet NaN in single precision, assigned straight to the fields because the text form does
    // not get past the configuration reader, as shown further down.
    const float nan = std::nanf("");
    p.StereoCfg.infinityDepth = nan;
    p.StereoCfg.relDepthDifferenceFor2ndPassRefinement = nan;
    p.StereoCfg.localizationErrAndCalibrationErr_Pix = nan;
    p.StereoCfg.useMonoWhenFewStereoThresh = nan;
    p.StereoCfg.minDepth = nan;
    // Gravity estimation is on by default, so it is this value, and not OmSB, that the rules
    // compare with zero here. OmSB gets its own record at the end.
    p.Initialuncertainty.Gamma = nan;
    auto config = makeConfig({});
    // checkConfigValidity() is called directly because init() would first read keys and derive
    // fields; here the rules must see exactly the values assigned above.
    EXPECT_TRUE(p.checkConfigValidity(*config));
    // gn useStereo is on by default, so the selection threshold is tested too.
    P q;
    // Kept on a record of its own, so a failure points to the selection threshold and not to one
    // of the six fields set before.
    q.Features.selectionThreshold = nan;
    EXPECT_TRUE(q.checkConfigValidity(*config));
    // Index 20 is rule 21, the selection threshold message. The count covers both calls so far.
    EXPECT_EQ(0, log.countEnding(kRuleMessages[20]));
    // A configuration cannot give one: the reader takes no number that is not finite.
    P read;
    // The same value as text. The reader refuses it, so init() fails with a parse message in place
    // of a rule message, and the field keeps its default of 0.
    auto nanThreshold = makeConfig({{"SFConfig.Features.selectionThreshold", "nan"}});
    EXPECT_FALSE(read.init(*nanThreshold, ""));
    EXPECT_EQ(1, log.countEnding("Configuration: SFConfig.Features.selectionThreshold: nan is not a finite number"));
    EXPECT_EQ(0.0f, read.Features.selectionThreshold);
    P r;
    // With gravity estimation off, the rules look at OmSB instead of Gamma. useGravityUpdate has
    // to go off with it, since rule 28 would otherwise fail the record for a reason that has
    // nothing to do with NaN.
    r.Autocal.estimateGravity = false;
    r.Pseudomeasurements.useGravityUpdate = false;
    r.Initialuncertainty.OmSB = nan;
    EXPECT_TRUE(r.checkConfigValidity(*config));
}

// Shows how far init() gets with a key it refuses. Retired keys stop it during reading, so keys
// read later stay at their defaults; DspClocksCfg stops it only after reading but still before the
// logger's level is applied.
TEST_F(SensorFusionParametersRulesTest, RejectedKeysEndInitWithTheirMessageAndTheAdvice) {
    // What triggers a rejection differs by key. harrisThreshold is refused for the old default 10,
    // and the next test accepts 400. minTrackabilityScore is refused whenever it is present, even
    // with the recommended 0 or with text that is no number. correctInnovationCovariance is
    // refused when false, and fixedPixelErrorVar at 4.9, just below the accepted 5. The advice
    // flag tells the two ways of stopping apart, and the last loop check uses it for that as well.
    const struct {
        Keys keys;
        const char* message;
        bool advice;
    } cases[] = {
        {{{"SFConfig.Keypointdetector.harrisThreshold", "10"}},
         "We should not use old default 10 for SFConfig.Keypointdetector.harrisThreshold. New default 500",
         true},
        {{{"SFConfig.Keypointdetector.minTrackabilityScore", "0"}},
         "We should use default 0 for SFConfig.Keypointdetector.minTrackabilityScore",
         true},
        {{{"SFConfig.Keypointdetector.minTrackabilityScore", "none"}},
         "We should use default 0 for SFConfig.Keypointdetector.minTrackabilityScore",
         true},
        {{{"SFConfig.Stereo.useDepthPrior", "true"}}, "Stereo tag only needs useStereoVIO=true or false", true},
        {{{"SFConfig.Stereo.lowerSigmaNumber", "3"}}, "Stereo tag only needs useStereoVIO=true or false", true},
        {{{"SFConfig.Stereo.upperSigmaNumber", "3"}}, "Stereo tag only needs useStereoVIO=true or false", true},
        {{{"SFConfig.EKF.correctInnovationCovariance", "false"}},
         "We recommend setting SFConfig.EKF.correctInnovationCovariance",
         true},
        {{{"SFConfig.Mapping.fixedPixelErrorVar", "4.9"}},
         "MappingCfg.fixedPixelErrorVar is below the range where it will work well",
         true},
        {{{"SFConfig.DspClocksCfg.enabled", "true"}}, "Configure DspClocksCfg outside SFConfig node", false},
    };
    for (const auto& c : cases) {
        // The first key names the case, as each entry holds exactly one.
        SCOPED_TRACE(c.keys[0].first);
        log.clear();
        P p;
        auto config = makeConfig(c.keys);
        // Read after the rejection: must keep its default.
        config->setDescendentAttribute("SFConfig.Logging.level", "5");
        // A second witness next to the level: a plain flag in the record, which shows whether
        // reading went on after the rejected key.
        config->setDescendentAttribute("SFConfig.DebugConfig.saveFeatureHeatMaps", "true");
        EXPECT_FALSE(p.init(*config, ""));
        // Exactly one, so neither a silent rejection nor a message repeated by a later check would
        // pass.
        EXPECT_EQ(1, log.countEnding(c.message));
        EXPECT_EQ(c.advice ? 1 : 0, log.countEnding(kAdvice));
        // Level 5 would have made the logger VERBOSE. It stays at WARNING for DspClocksCfg too,
        // although the level key has been read by then: this rejection returns before the logger
        // is touched, unlike a failed validity rule.
        EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel());
        // DspClocksCfg is found after every key has been read.
        EXPECT_EQ(!c.advice, p.DebugConfig.saveFeatureHeatMaps);
    }
}

// Counterpart of the rejection test: values close to the refused ones go through, and the stored
// value is checked so that acceptance does not hide a key that was ignored.
TEST_F(SensorFusionParametersRulesTest, NearMissesOfRejectedKeysAreAccepted) {
    // Text that cannot be parsed is tolerated for these three keys and leaves the default:
    // harrisThreshold "x" stays at 500, correctInnovationCovariance "maybe" stays true and
    // fixedPixelErrorVar "abc" stays at 400. Logging.level behaves differently, since unreadable
    // text there makes init() fail.
    const struct {
        Keys keys;
        // Receives the record after init(). A function is used because the entries look at fields
        // of different types.
        std::function<bool(const P&)> check;
    } cases[] = {
        {{{"SFConfig.Keypointdetector.harrisThreshold", "400"}},
         [](const P& p) { return p.Keypointdetector.harrisThreshold == 400; }},
        {{{"SFConfig.Keypointdetector.harrisThreshold", "500"}},
         [](const P& p) { return p.Keypointdetector.harrisThreshold == 500; }},
        {{{"SFConfig.Keypointdetector.harrisThreshold", "x"}},
         [](const P& p) { return p.Keypointdetector.harrisThreshold == 500; }},
        {{{"SFConfig.EKF.correctInnovationCovariance", "true"}},
         [](const P& p) { return p.EKF.correctInnovationCovariance; }},
        {{{"SFConfig.EKF.correctInnovationCovariance", "maybe"}},
         [](const P& p) { return p.EKF.correctInnovationCovariance; }},
        {{{"SFConfig.Mapping.fixedPixelErrorVar", "5"}},
         [](const P& p) { return p.MappingCfg.fixedPixelErrorVar == 5.0f; }},
        {{{"SFConfig.Mapping.fixedPixelErrorVar", "abc"}},
         [](const P& p) { return p.MappingCfg.fixedPixelErrorVar == 400.0f; }},
    };
    for (const auto& c : cases) {
        log.clear();
        P p;
        auto config = makeConfig(c.keys);
        // Key and value are both printed, because the same key occurs in several entries and the
        // path alone would not identify one.
        EXPECT_TRUE(p.init(*config, "")) << c.keys[0].first << "=" << c.keys[0].second;
        EXPECT_TRUE(c.check(p)) << c.keys[0].first << "=" << c.keys[0].second;
        EXPECT_EQ(0, log.countEnding(kAdvice));
    }
}

// A repeated element must stop init() before it stores anything, so the record is still made up of
// defaults alone.
TEST_F(SensorFusionParametersRulesTest, AnElementGivenTwiceIsRefusedBeforeAnyKeyIsRead) {
    // The second Tracker element would be read by nothing: its minNCCVal lost.
    AR::Common::ConfigNode config;
    // ASSERT and not EXPECT, because without a parsed tree the later checks would say nothing
    // about duplicates. XML text is used here since the two Tracker elements have to exist side by
    // side.
    ASSERT_TRUE(config.setFromXMLString(
        "<VIO><SFConfig><Features maxInState=\"30\"/><Tracker minNCCVal=\"100\"/><Tracker numTrackingLevels=\"2\"/>"
        "</SFConfig></VIO>"));
    P p;
    EXPECT_FALSE(p.init(config, ""));
    EXPECT_EQ(1, log.countEnding("Configuration: SFConfig.Tracker is given more than once: only the first would be "
                                 "read"));
    // The configuration says maxInState 30, minNCCVal 100 and numTrackingLevels 2, while the
    // defaults 20, 90 and 3 remain. Features stands before the repeated Tracker and is valid by
    // itself, so its default shows that the search for duplicates covers the section before the
    // first key is read.
    EXPECT_EQ(20, p.Features.maxInState);
    EXPECT_EQ(90, p.Tracker.minNCCVal);
    EXPECT_EQ(3, p.Tracker.numTrackingLevels);
}

// A tree without the section is treated as a failure of init(), but the record stays usable with
// its defaults. override() answers the same situation with true.
TEST_F(SensorFusionParametersRulesTest, ATreeWithoutSFConfigKeepsTheDefaults) {
    P p;
    // With false as second argument the tree has no SFConfig child. The Features element sits
    // under another node, so a lookup that searched the whole tree would find the 5.
    auto config = makeConfig({{"Other.Features.maxInState", "5"}}, false);
    EXPECT_FALSE(p.init(*config, "/data/ws.txt"));
    EXPECT_EQ(1, log.countEnding("SensorFusionParameters::init() - Supplied config has no immediate child <SFConfig> "
                                 "element. Using DEFAULT parameters."));
    // Matches the text of the asserted expression. Since the test goes on after it, the assertion
    // is recorded by the capture and does not end the process.
    EXPECT_EQ(1, log.asserts("false && \"Empty config passed to VIO\""));
    EXPECT_EQ(20, p.Features.maxInState);
    // init() leaves before its last step, so the logger does not get the DEBUG level that a
    // successful run without a level key would give it.
    EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel());
    // The path argument is applied before the tree is looked at.
    EXPECT_STREQ("/data/ws.txt", p.warmStartFilePath.c_str());
}

// An empty path argument means "not given" and must not erase the default, while a non-empty one
// replaces it.
TEST_F(SensorFusionParametersRulesTest, AnEmptyWarmStartPathKeepsTheDefaultPath) {
    P p;
    auto config = makeConfig({});
    EXPECT_TRUE(p.init(*config, ""));
    EXPECT_STREQ("/sdcard/SFDemo.Data/warmStart.txt", p.warmStartFilePath.c_str());
    P q;
    // The same tree serves a second record, so the difference between the two results comes from
    // the argument alone.
    EXPECT_TRUE(q.init(*config, "/x/warm.txt"));
    EXPECT_STREQ("/x/warm.txt", q.warmStartFilePath.c_str());
}

// maxInStateMeasure defaults to maxInState and minInState to three quarters of it, rounded towards
// zero. The derivation has to come after maxInState is read and before the two dependent keys are,
// or it would overwrite what the configuration gives for them.
TEST_F(SensorFusionParametersRulesTest, MaxInStateDrivesTheTwoDependentDefaults) {
    // 8 gives 8 * 3 / 4 = 6, 12 gives 9, and 1 gives 0.75, cut to 0. In the last two entries one
    // dependent value is configured: minInState 4 replaces the derived 9 while maxInStateMeasure
    // still follows to 12, and maxInStateMeasure 5 replaces 12 while minInState stays at 9.
    const struct {
        Keys keys;
        int maxInStateMeasure;
        int minInState;
    } cases[] = {
        {{{"SFConfig.Features.maxInState", "8"}}, 8, 6},
        {{{"SFConfig.Features.maxInState", "12"}}, 12, 9},
        {{{"SFConfig.Features.maxInState", "1"}}, 1, 0},
        {{{"SFConfig.Features.maxInState", "12"}, {"SFConfig.Features.minInState", "4"}}, 12, 4},
        {{{"SFConfig.Features.maxInState", "12"}, {"SFConfig.Features.maxInStateMeasure", "5"}}, 5, 9},
    };
    for (const auto& c : cases) {
        P p;
        auto config = makeConfig(c.keys);
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_EQ(c.maxInStateMeasure, p.Features.maxInStateMeasure);
        EXPECT_EQ(c.minInState, p.Features.minInState);
    }
    // Calls the derivation without any configuration. 7 * 3 / 4 is 5.25, so minInState becomes 5.
    // A caller that changes maxInState by hand has to make this call itself for the two fields to
    // follow.
    P::FeatureParams f;
    f.maxInState = 7;
    f.setDefaultParametersDependentOnMaxInState();
    EXPECT_EQ(7, f.maxInStateMeasure);
    EXPECT_EQ(5, f.minInState);
}

// The dependent defaults are derived before any rule looks at maxInState: every
// int the key can hold derives them without overflow, and the largest accepted
// one (MAX_INSTATE_FEAT) gives three quarters of it.
TEST_F(SensorFusionParametersRulesTest, DependentDefaultsOfAnyConfiguredMaxInState) {
    // 999999999 * 3 is 2999999997, which no longer fits a 32-bit int, yet the expected result is
    // the exact 749999999. For the largest int, three quarters are 1610612735.25, cut to
    // 1610612735; for the smallest they are exactly -1610612736. The smallest value is written as
    // -2147483647 - 1 because 2147483648 is not an int literal and the minus sign would be applied
    // only afterwards. At 21 the quarter is lost, so minInState is 15 as for 20.
    const struct {
        const char* maxInState;
        bool accepted;
        int maxInStateMeasure;
        int minInState;
    } cases[] = {
        {"20", true, 20, 15},
        {"21", false, 21, 15},
        {"999999999", false, 999999999, 749999999},
        {"2147483647", false, 2147483647, 1610612735},
        {"-2147483648", false, -2147483647 - 1, -1610612736},
    };
    for (const auto& c : cases) {
        P p;
        auto config = makeConfig({{"SFConfig.Features.maxInState", c.maxInState}});
        // Hides the fixture's member of the same name for the rest of the iteration. Each pass has
        // its own capture, so no clear() is needed.
        LogCapture log;
        // Only 20 is within the limit. The two fields are checked for the refused values as well,
        // because they are derived and stored before the rules decide, and a failing init() does
        // not take them back.
        EXPECT_EQ(c.accepted, p.init(*config, "")) << c.maxInState;
        EXPECT_EQ(c.maxInStateMeasure, p.Features.maxInStateMeasure) << c.maxInState;
        EXPECT_EQ(c.minInState, p.Features.minInState) << c.maxInState;
    }
}

// The configuration gives standard deviations, while the record holds variances in fields whose
// names lack the "std" prefix. Code that uses these fields must not square them again.
TEST_F(SensorFusionParametersRulesTest, StandardDeviationsBecomeVariances) {
    // Held as float so that the expected products are formed from the same single-precision inputs
    // as the stored ones. They must agree with the texts in the configuration below.
    const float a = 0.001f, b = 0.0002f, c = 0.01f, d = 0.0349f, e = 0.02f;
    P p;
    auto config = makeConfig({{"SFConfig.Processnoise.stdABias", "0.001"},
                              {"SFConfig.Processnoise.stdWBias", "0.0002"},
                              {"SFConfig.Initialuncertainty.std0wbias", "0.01"},
                              {"SFConfig.Initialuncertainty.std0Ombc", "0.0349"},
                              {"SFConfig.Warmstart.std0Ka", "0.02"},
                              {"SFConfig.Measurementnoise.stdCamNoise", "3"}});
    EXPECT_TRUE(p.init(*config, ""));
    EXPECT_FLOAT_EQ(a * a, p.Processnoise.aBias);
    // Compares with a number worked out independently: 0.001 squared is 1e-6. The small tolerance
    // would expose a value that was left unsquared, which would be a thousand times larger.
    EXPECT_NEAR(1e-6, p.Processnoise.aBias, 1e-12);
    EXPECT_FLOAT_EQ(b * b, p.Processnoise.wBias);
    // Each of these keys holds one number, and its square has to reach all three components of the
    // vector.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(c * c, p.Initialuncertainty.wbias.getItem(i));
        // 0.0349 * 0.0349 = 0.00121801, again written out so that the check does not rest only on
        // the product of d.
        EXPECT_NEAR(0.00121801, p.Initialuncertainty.Ombc.getItem(i), 1e-9);
        EXPECT_FLOAT_EQ(d * d, p.Initialuncertainty.Ombc.getItem(i));
        EXPECT_FLOAT_EQ(e * e, p.Warmstart.Ka.getItem(i));
    }
    // Stored as read although named a standard deviation.
    EXPECT_EQ(3.0f, p.Measurementnoise.stdCamNoise);
}

// Covers the three outcomes of the helper for a scalar and for a vector: a missing key succeeds
// and changes nothing, a readable one stores the square, and an unreadable one fails and changes
// nothing.
TEST_F(SensorFusionParametersRulesTest, LoadStandardDeviationToVarianceResults) {
    P p;
    // The helper takes the path as an argument, so made-up keys are enough and no real parameter
    // has to be involved.
    auto config = makeConfig({{"SFConfig.A.s", "0.5"}, {"SFConfig.A.bad", "?"}});
    // Neither 0, 1 nor 0.25, so it shows both a stray write and a squaring of the old value: a
    // missing key must leave 9, not 81.
    float v = 9.0f;
    EXPECT_TRUE(p.loadStandardDeviationToVariance(*config, "SFConfig.A.missing", v));
    EXPECT_EQ(9.0f, v);
    // 0.5 * 0.5 = 0.25, which is exact in binary, so plain equality can be used here and in the
    // checks that follow.
    EXPECT_TRUE(p.loadStandardDeviationToVariance(*config, "SFConfig.A.s", v));
    EXPECT_EQ(0.25f, v);
    // The false result is what tells bad text from an absent key. The 0.25 from the call before
    // must survive it.
    EXPECT_FALSE(p.loadStandardDeviationToVariance(*config, "SFConfig.A.bad", v));
    EXPECT_EQ(0.25f, v);
    // Three different components, so a missing key that wrote one value to the whole vector would
    // be noticed. The present key further down does exactly that and makes them all 0.25.
    AR::Math::Vec3F w(4.0f, 1.0f, 2.0f);
    EXPECT_TRUE(p.loadStandardDeviationToVariance(*config, "SFConfig.A.missing", w));
    EXPECT_EQ(4.0f, w.getItem(0));
    EXPECT_EQ(1.0f, w.getItem(1));
    EXPECT_EQ(2.0f, w.getItem(2));
    EXPECT_FALSE(p.loadStandardDeviationToVariance(*config, "SFConfig.A.bad", w));
    EXPECT_EQ(1.0f, w.getItem(1));
    EXPECT_TRUE(p.loadStandardDeviationToVariance(*config, "SFConfig.A.s", w));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0.25f, w.getItem(i));
}

// A deprecated key is not an error: init() succeeds and logs the warning once. Existing
// configurations with such keys therefore keep loading.
TEST_F(SensorFusionParametersRulesTest, DeprecatedKeysWarnAndAreNotStored) {
    // fishEye appears with a readable and an unreadable value because its warning depends on the
    // key being there, not on what it says.
    const struct {
        Keys keys;
        const char* message;
    } cases[] = {
        {{{"SFConfig.CameraModel.fishEye", "true"}},
         "CameraModel.fishEye is deprecated. Use Calibration.fish_eye flag instead."},
        {{{"SFConfig.CameraModel.fishEye", "perhaps"}},
         "CameraModel.fishEye is deprecated. Use Calibration.fish_eye flag instead."},
        {{{"SFConfig.Tracker.useTrackPerLevel", "true"}},
         "SFConfig.Tracker.useTrackPerLevel is deprecated (always uses new FeatureTracker)"},
        {{{"SFConfig.Measurementnoise.varPixelNoise1DEKF", "2"}},
         "Measurementnoise.varPixelNoise1DEKF is deprecated as the 1D EKF uses the feature measurement covariance from "
         "the "
         "tracker."},
    };
    for (const auto& c : cases) {
        log.clear();
        P p;
        auto config = makeConfig(c.keys);
        EXPECT_TRUE(p.init(*config, "")) << c.message;
        EXPECT_EQ(1, log.countEnding(c.message));
    }
}

// The old switch still works for the two camera extrinsics flags, but it acts as a default that
// their own keys can override.
TEST_F(SensorFusionParametersRulesTest, AutocalEnabledSwitchesCameraCalibrationOn) {
    const char* warning =
        "Autocal.enabled is deprecated. When you run IMU calibration the flag will be removed from "
        "your config file.";
    // Logged only when the switch is true, in addition to the deprecation warning, which appears
    // for false as well.
    const char* setting = "Setting estimateOmbc/estimateTbc to true by default.";
    {
        P p;
        auto config = makeConfig({{"SFConfig.Autocal.enabled", "true"}});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_TRUE(p.Autocal.estimateOmbc);
        EXPECT_TRUE(p.Autocal.estimateTbc);
        EXPECT_EQ(1, log.countEnding(warning));
        EXPECT_EQ(1, log.countEnding(setting));
    }
    {
        log.clear();
        P p;
        // The specific key wins: estimateTbc ends up false although the old switch had turned it
        // on. This holds only while the old switch is applied before the specific keys are read.
        auto config = makeConfig({{"SFConfig.Autocal.enabled", "true"}, {"SFConfig.Autocal.estimateTbc", "false"}});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_TRUE(p.Autocal.estimateOmbc);
        EXPECT_FALSE(p.Autocal.estimateTbc);
    }
    {
        log.clear();
        P p;
        // The switch turned off leaves both flags off and logs the deprecation warning alone,
        // since no flag is being set to true.
        auto config = makeConfig({{"SFConfig.Autocal.enabled", "false"}});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_FALSE(p.Autocal.estimateOmbc);
        EXPECT_FALSE(p.Autocal.estimateTbc);
        EXPECT_EQ(1, log.countEnding(warning));
        EXPECT_EQ(0, log.countEnding(setting));
    }
    // setAll() has to reach all nine flags. A flag added to the structure needs a place in both
    // expressions below, or forgetting it in setAll() would go unnoticed.
    P::AutoCalParams a;
    a.setAll(true);
    EXPECT_TRUE(a.estimateGravity && a.estimateDelta && a.estimateKa && a.estimateKg && a.estimateNa && a.estimateNg &&
                a.estimateOmbc && a.estimateTbc && a.estimateOmbg);
    a.setAll(false);
    // Joined with || so that one flag left on is enough to fail; the check for true above uses &&
    // for the same reason.
    EXPECT_FALSE(a.estimateGravity || a.estimateDelta || a.estimateKa || a.estimateKg || a.estimateNa || a.estimateNg ||
                 a.estimateOmbc || a.estimateTbc || a.estimateOmbg);
}

// Warmstart.enabled writes to both flags, then useWarmstart and saveWarmstart may change their
// own. In the reverse order the old key would undo the specific ones.
TEST_F(SensorFusionParametersRulesTest, WarmstartEnabledSetsBothFlagsBeforeTheirOwnKeys) {
    // In the first entry enabled turns both on and useWarmstart=false takes its own flag back,
    // giving false and true. In the last, enabled=false is followed by saveWarmstart=true, so only
    // saving is on. Unreadable text leaves both flags off and does not fail init().
    const struct {
        Keys keys;
        bool useWarmstart;
        bool saveWarmstart;
    } cases[] = {
        {{{"SFConfig.Warmstart.enabled", "true"}, {"SFConfig.Warmstart.useWarmstart", "false"}}, false, true},
        {{{"SFConfig.Warmstart.enabled", "true"}}, true, true},
        {{{"SFConfig.Warmstart.enabled", "false"}}, false, false},
        {{{"SFConfig.Warmstart.enabled", "bad"}}, false, false},
        {{{"SFConfig.Warmstart.enabled", "false"}, {"SFConfig.Warmstart.saveWarmstart", "true"}}, false, true},
    };
    for (const auto& c : cases) {
        log.clear();
        P p;
        auto config = makeConfig(c.keys);
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_EQ(c.useWarmstart, p.Warmstart.useWarmstart) << c.keys[0].second;
        EXPECT_EQ(c.saveWarmstart, p.Warmstart.saveWarmstart) << c.keys[0].second;
        // count() finds text anywhere in a message, while countEnding() needs the message to end
        // with it. The shorter form is used here because only this part of the warning matters.
        EXPECT_EQ(1, log.count("Warmstart.enabled is deprecated"));
    }
}

// The old location of validateOnline takes precedence over the new one when it can be read, and
// warns in either case.
TEST_F(SensorFusionParametersRulesTest, StereoValidateOnlineIsCopiedToLogging) {
    P p;
    // The two keys disagree on purpose: the expected true can only have come from the Stereo key,
    // since Logging says false.
    auto config =
        makeConfig({{"SFConfig.Logging.validateOnline", "false"}, {"SFConfig.Stereo.validateOnline", "true"}});
    EXPECT_TRUE(p.init(*config, ""));
    EXPECT_TRUE(p.Logging.validateOnline);
    EXPECT_EQ(1, log.countEnding("validateOnline should be set with Logging.validateOnline"));
    log.clear();
    P q;
    // "no" is not accepted as a boolean, so the value from Logging stays. Logging is true here;
    // had the bad text been taken as false, the flag would have changed.
    auto bad = makeConfig({{"SFConfig.Logging.validateOnline", "true"}, {"SFConfig.Stereo.validateOnline", "no"}});
    EXPECT_TRUE(q.init(*bad, ""));
    EXPECT_TRUE(q.Logging.validateOnline);
    EXPECT_EQ(1, log.countEnding("validateOnline should be set with Logging.validateOnline"));
}

// Collects fields that init() sets as a consequence of other fields. They differ in who wins when
// the configuration also names the field itself, which the blocks show one by one.
TEST_F(SensorFusionParametersRulesTest, ForcedFields) {
    {
        P p;
        auto config = makeConfig({{"SFConfig.SliceMapping.enabled", "true"}});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_TRUE(p.Delaylineupdate.keepOutStateFeatTillMap);
    }
    {
        P p;
        // Here the key wins over the consequence: slice mapping only changes the default of
        // keepOutStateFeatTillMap, so an explicit false is kept.
        auto config = makeConfig(
            {{"SFConfig.SliceMapping.enabled", "true"}, {"SFConfig.Delaylineupdate.keepOutStateFeatTillMap", "false"}});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_FALSE(p.Delaylineupdate.keepOutStateFeatTillMap);
    }
    {
        P p;
        // Here the consequence wins over the key: gn.useStereo is asked for but goes off without
        // stereo VIO. That is why init() succeeds and rule 19, which forbids this combination, has
        // nothing to report.
        auto config = makeConfig({{"SFConfig.gn.useStereo", "true"}, {"SFConfig.Stereo.useStereoVIO", "false"}});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_FALSE(p.gn.useStereo);
    }
    // Both values are tried so that a constant initModeActive could not pass.
    for (const char* value : {"true", "false"}) {
        P p;
        auto config = makeConfig({{"SFConfig.VIOMode.useInitMode", value}});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_EQ(std::string(value) == "true", p.VIOMode.initModeActive);
    }
    {
        P p;
        // matchingMeasure is not forced; the configured 4 must come through unchanged.
        auto config = makeConfig({{"SFConfig.Stereo.matchingMeasure", "4"}});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_EQ(4, p.StereoCfg.matchingMeasure);
    }
}

// The mapper's mode lies outside the SFConfig section, yet it decides a field inside the record.
// init() therefore needs the whole tree and not just its own section.
TEST_F(SensorFusionParametersRulesTest, SynchronousMapperForcesSynchronousPostTrack) {
    const char* warning = "synchronousPostTrack is set to true following synchronous mapper mode";
    // The warning belongs to the change, so it is expected only where the flag goes from false to
    // true. Unreadable text counts as "not synchronous" and does not fail init().
    const struct {
        const char* mode;
        bool expected;
        int warnings;
    } cases[] = {{"true", true, 1}, {"false", false, 0}, {"sometimes", false, 0}};
    for (const auto& c : cases) {
        log.clear();
        P p;
        auto config = makeConfig({{"Vesko.SLAM.Mapper.synchronousMode", c.mode}});
        EXPECT_TRUE(p.init(*config, "")) << c.mode;
        EXPECT_EQ(c.expected, p.SliceMappingCfg.synchronousPostTrack) << c.mode;
        EXPECT_EQ(c.warnings, log.countEnding(warning)) << c.mode;
    }
    log.clear();
    P p;
    // The flag is already true through its own key, so nothing is altered and no warning is due.
    auto config = makeConfig(
        {{"Vesko.SLAM.Mapper.synchronousMode", "true"}, {"SFConfig.SliceMapping.synchronousPostTrack", "true"}});
    EXPECT_TRUE(p.init(*config, ""));
    EXPECT_EQ(0, log.countEnding(warning));
}

// Reading the Stereo section asserts ranges of its own, before the validity rules run. The two
// sets of limits are not identical, and this test records where an assertion is reported although
// init() succeeds.
TEST_F(SensorFusionParametersRulesTest, StereoRangesAreReportedWhileReading) {
    // The expression is the source text of the assertion, so even a change of spacing there has to
    // be repeated here. infinityDepth 2 misses the asserted > 2 but passes the rules, so valid is
    // true; relDepthDifference 2 and localizationErr 5 behave alike. minDepth 0.005 and threshold
    // -0.5 fail both. patchSize is listed twice and the result reflects the later 27, which is odd
    // and above 26; the 12 alone would pass.
    const struct {
        Keys keys;
        const char* expression;
        bool valid;
    } cases[] = {
        {{{"SFConfig.Stereo.infinityDepth", "2"}},
         "StereoCfg.infinityDepth > 2 && \"Depths are clamped to at most infinityDepth. The implementation should be "
         "changed elsewhere if we want to restrict what depths are used\"",
         true},
        {{{"SFConfig.Stereo.minDepth", "0.005"}}, "StereoCfg.minDepth > 0.01", false},
        {{{"SFConfig.Stereo.patchSize", "12"}, {"SFConfig.Stereo.patchSize", "27"}},
         "StereoCfg.patchSize >= 8 && StereoCfg.patchSize <= 26 && StereoCfg.patchSize % 2 == 0",
         false},
        {{{"SFConfig.Stereo.relDepthDifferenceFor2ndPassRefinement", "2"}},
         "StereoCfg.relDepthDifferenceFor2ndPassRefinement>=0 && StereoCfg.relDepthDifferenceFor2ndPassRefinement < 2",
         true},
        {{{"SFConfig.Stereo.localizationErrAndCalibrationErr_Pix", "5"}},
         "StereoCfg.localizationErrAndCalibrationErr_Pix>=0.5f && StereoCfg.localizationErrAndCalibrationErr_Pix < 5",
         true},
        {{{"SFConfig.Stereo.useMonoWhenFewStereoThresh", "-0.5"}},
         "StereoCfg.useMonoWhenFewStereoThresh>=0 && StereoCfg.useMonoWhenFewStereoThresh <= 1",
         false},
    };
    for (const auto& c : cases) {
        log.clear();
        P p;
        auto config = makeConfig(c.keys);
        EXPECT_EQ(c.valid, p.init(*config, "")) << c.expression;
        EXPECT_EQ(1, log.asserts(c.expression)) << c.expression;
        // The total must be one as well, so an assertion on some other field cannot hide behind
        // the expected one.
        EXPECT_EQ(1, log.allAsserts()) << c.expression;
    }
}

// The notices tell a user why two runs may differ. They are expected only when the source of the
// difference is really active.
TEST_F(SensorFusionParametersRulesTest, NondeterminismNotices) {
    const char* seed = "NONDETERMINISM expected because Features.randSeed==0 (=use timer)";
    const char* relocator = "NONDETERMINISM expected because Relocator.asynchronousMode is true";
    // A second capture that starts at DEBUG, because the fixture's capture starts at WARNING. The
    // counts below are taken from this one.
    LogCapture debug(Logger::LEVEL_DEBUG);
    // The defaults give no notice although asynchronousMode is on by default: it counts only with
    // the relocator enabled, as the third entry shows. SliceMapping.enabled accompanies the
    // relocator because rule 25 would otherwise make init() fail.
    const struct {
        Keys keys;
        int seedNotices;
        int relocatorNotices;
    } cases[] = {
        {{}, 0, 0},
        {{{"SFConfig.Features.randSeed", "0"}}, 1, 0},
        {{{"SFConfig.Relocator.enabled", "true"}, {"SFConfig.SliceMapping.enabled", "true"}}, 0, 1},
        {{{"SFConfig.Relocator.enabled", "true"},
          {"SFConfig.SliceMapping.enabled", "true"},
          {"SFConfig.Relocator.asynchronousMode", "false"}},
         0,
         0},
    };
    for (const auto& c : cases) {
        debug.clear();
        // Repeated in each pass because init() sets the level itself; the notices must not depend
        // on what the previous case left.
        Logger::getInstance().setLevel(Logger::LEVEL_DEBUG);
        P p;
        auto config = makeConfig(c.keys);
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_EQ(c.seedNotices, debug.countEnding(seed));
        EXPECT_EQ(c.relocatorNotices, debug.countEnding(relocator));
    }
}

// The level is applied at the very end of init(), so messages from reading and from the rules are
// filtered by the level that was in force before the call.
TEST_F(SensorFusionParametersRulesTest, TheLoggerTakesTheLevelLast) {
    {
        // Absent: DEBUG after init.
        P p;
        // No level key still changes the logger, from the fixture's WARNING to DEBUG. Calling
        // init() is therefore never neutral for the logger when it succeeds.
        auto config = makeConfig({});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_EQ(Logger::LEVEL_DEBUG, Logger::getInstance().getLevel());
    }
    {
        // Silenced only after init: the messages of init still used the level before.
        Logger::getInstance().setLevel(Logger::LEVEL_WARNING);
        // The level was put back to WARNING just before, since the preceding block left DEBUG; the
        // capture is emptied so that the count below belongs to this block.
        log.clear();
        P p;
        auto config = makeConfig({{"SFConfig.Logging.level", "0"}, {"SFConfig.Tracker.useTrackPerLevel", "true"}});
        EXPECT_TRUE(p.init(*config, ""));
        EXPECT_EQ(Logger::LEVEL_OFF, Logger::getInstance().getLevel());
        // Had level 0 taken effect as soon as it was read, this warning could have been swallowed.
        // It is still found once.
        EXPECT_EQ(1, log.count("useTrackPerLevel is deprecated"));
    }
    {
        // A failed validity rule does not prevent the level.
        Logger::getInstance().setLevel(Logger::LEVEL_WARNING);
        P p;
        // maxInState 21 breaks rule 6, so init() returns false, but level 4 still reaches the
        // logger as INFO. A caller cannot conclude from false that the logger is unchanged.
        auto config = makeConfig({{"SFConfig.Logging.level", "4"}, {"SFConfig.Features.maxInState", "21"}});
        EXPECT_FALSE(p.init(*config, ""));
        EXPECT_EQ(Logger::LEVEL_INFO, Logger::getInstance().getLevel());
    }
    {
        Logger::getInstance().setLevel(Logger::LEVEL_WARNING);
        log.clear();
        P p;
        // Unreadable text for the level is an error, in contrast to a failed rule: init() returns
        // false and the logger keeps WARNING.
        auto config = makeConfig({{"SFConfig.Logging.level", "high"}});
        EXPECT_FALSE(p.init(*config, ""));
        EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel());
        EXPECT_EQ(1, log.countEnding("Configuration: SFConfig.Logging.level: Error parsing int from high"));
    }
}

// override() works on a record that is already filled. It takes the level and the mapper's mode
// from the tree and then applies the rules, but it does not read the other keys.
TEST_F(SensorFusionParametersRulesTest, OverrideAppliesTheRulesAndTheLevelOnly) {
    {
        P p;
        auto config = makeConfig({{"Other.x", "1"}}, false);
        // 99 is above the limit of 20 and would fail the rules. The true result therefore shows
        // that without an SFConfig section override() returns before they run, and the 99 is kept
        // as it is.
        p.Features.maxInState = 99;
        EXPECT_TRUE(p.override(*config));
        EXPECT_EQ(1, log.countEnding("SensorFusionParameters::override() - No configuration file found. Using DEFAULT "
                                     "parameters."));
        EXPECT_EQ(99, p.Features.maxInState);
        EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel());
    }
    {
        // The start and finish messages are looked for in this capture, which begins at INFO. The
        // next block expects WARNING again although this one ends at VERBOSE, so it relies on the
        // end of this capture's scope to bring the earlier level back.
        LogCapture info(Logger::LEVEL_INFO);
        P p;
        auto config = makeConfig({{"SFConfig.Logging.level", "5"}, {"SFConfig.Features.maxInState", "5"}});
        EXPECT_TRUE(p.override(*config));
        EXPECT_EQ(Logger::LEVEL_VERBOSE, Logger::getInstance().getLevel());
        EXPECT_EQ(5, p.Logging.level);
        // The tree says 5, but the record keeps 20: of the two keys given, only the level is taken
        // over.
        EXPECT_EQ(20, p.Features.maxInState);
        EXPECT_EQ(1, info.countEnding("Start overriding configuration parameters."));
        EXPECT_EQ(1, info.countEnding("Finish overriding configuration parameters."));
    }
    {
        // Without the level key the logger is left alone; the rules see the record as it stands.
        P p;
        p.Features.maxInState = 21;
        // makeConfig({}) does provide the SFConfig section, so override() goes on to the rules,
        // unlike in the first block.
        auto config = makeConfig({});
        EXPECT_FALSE(p.override(*config));
        EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel());
        EXPECT_EQ(1, log.countEnding(kRuleMessages[5]));
    }
    {
        P p;
        // As with init(), a level that cannot be read is an error and leaves the logger alone.
        auto config = makeConfig({{"SFConfig.Logging.level", "loud"}});
        EXPECT_FALSE(p.override(*config));
        EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel());
    }
    {
        P p;
        // The consequence of the mapper's mode is applied here as well, so an override can switch
        // synchronousPostTrack on in a record that had it off.
        auto config = makeConfig({{"Vesko.SLAM.Mapper.synchronousMode", "true"}});
        EXPECT_TRUE(p.override(*config));
        EXPECT_TRUE(p.SliceMappingCfg.synchronousPostTrack);
    }
}

// These texts are used as printf-style formats, where a conversion that does not match the passed
// argument is undefined behaviour. init() therefore refuses a template unless it takes exactly one
// argument of the expected kind, and the field then keeps its default.
TEST_F(SensorFusionParametersRulesTest, DebugFileNameTemplatesAreChecked) {
    // The overlay name takes one integer: %.5d, %05u and %x pass, and %% prints a percent sign
    // without using an argument. Refused are no conversion, two of them, %s, %n, %*d (which takes
    // a second argument for the width), %ld (which expects a long), the width 100 and a lone % at
    // the end. The heat map name takes one %s instead, without a precision of 300. An empty text
    // is refused for the heat map but accepted for the mapping image.
    const struct {
        const char* key;
        const char* text;
        bool accepted;
    } cases[] = {
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/f%d.png", true},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/f%.5d.png", true},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/f%05u.png", true},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/100%%_%x.png", true},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/f.png", false},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/%d_%d.png", false},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/%s.png", false},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/%n%d.png", false},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/%*d.png", false},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/%ld.png", false},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/%100d.png", false},
        {"SFConfig.DebugConfig.featureOverlayFilename", "/x/%d%", false},
        {"SFConfig.DebugConfig.featureHeatMapFilename", "/x/heat%s.png", true},
        {"SFConfig.DebugConfig.featureHeatMapFilename", "/x/heat%d.png", false},
        {"SFConfig.DebugConfig.featureHeatMapFilename", "/x/%s%s.png", false},
        {"SFConfig.DebugConfig.featureHeatMapFilename", "/x/%.300s.png", false},
        {"SFConfig.DebugConfig.featureHeatMapFilename", "", false},
        {"SFConfig.Mapping.debugImageFilenameFormat", "", true},
        {"SFConfig.Mapping.debugImageFilenameFormat", "/x/map%04d.png", true},
        {"SFConfig.Mapping.debugImageFilenameFormat", "/x/map%p.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.text);
        log.clear();
        P p;
        // An untouched record supplies the values to compare with, so the test does not have to
        // repeat the default file names.
        const P defaults;
        auto config = makeConfig({{c.key, c.text}});
        EXPECT_EQ(c.accepted, p.init(*config, ""));
        // The text is the common middle part of the refusal messages; what stands before and after
        // it may vary with the key. An accepted template must not log it at all.
        EXPECT_EQ(c.accepted ? 0 : 1, log.count(" refused: it must take exactly one "));
        const bool heat = std::string(c.key).find("HeatMap") != std::string::npos;
        const bool overlay = std::string(c.key).find("Overlay") != std::string::npos;
        // Picks the field from the key's name. Both choices are references to existing members, so
        // nothing is copied and held shows what init() left in p. A key containing neither word is
        // taken for the mapping image, so a new kind of key needs its own branch here and in
        // before.
        const AR::Common::String& held = heat      ? p.DebugConfig.featureHeatMapFilename
                                         : overlay ? p.DebugConfig.featureOverlayFilename
                                                   : p.MappingCfg.debugImageFilenameFormat;
        const AR::Common::String& before = heat      ? defaults.DebugConfig.featureHeatMapFilename
                                           : overlay ? defaults.DebugConfig.featureOverlayFilename
                                                     : defaults.MappingCfg.debugImageFilenameFormat;
        // An accepted text is stored unchanged, and a refused one must leave the default in place,
        // not an empty or shortened text.
        EXPECT_STREQ(c.accepted ? c.text : before.c_str(), held.c_str());
    }
    // Overlong templates are refused whatever they hold.
    P p;
    // 1 + 300 + 2 = 303 characters with a single valid %d at the end, so length is the only reason
    // left for refusing it.
    auto config = makeConfig({{"SFConfig.DebugConfig.featureOverlayFilename", "/" + std::string(300, 'a') + "%d"}});
    EXPECT_FALSE(p.init(*config, ""));
    EXPECT_STREQ("/data/misc/mox/frame%.5d.png", p.DebugConfig.featureOverlayFilename.c_str());
}

}  // namespace
