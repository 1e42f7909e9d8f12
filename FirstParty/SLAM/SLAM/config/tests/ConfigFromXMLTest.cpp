/*
 * Checks how ConfigFromXML turns a configuration tree into the settings record. The helper
 * configure() fills the defaults, hands the reader a tree of dotted keys and returns what set()
 * returned; the log captured around that call shows which keys were read, in what order, and what
 * was overridden or refused. The tests go from plain values through names turned into codes,
 * derived values and refusals that end the read, to the stereo camera and rig. One large test then
 * supplies the transcript's 443 keys together, and the last tests cover where the tree comes from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Path.h"
#include "ConfigTranscript.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/ConfigFromXML.h"
#include "SLAM/config/Config_Vesko.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::Common::Logger;
using SlamConfigTest::Setting;

typedef std::vector<std::pair<std::string, std::string>> KeyValues;

// Turns degrees into radians for the expected cosines. The tree and the defaults give angles in
// degrees, while the record holds cosines once a read has succeeded.
const double kDegree = 3.14159265358979323846 / 180.0;

// A tree holding the given "Vesko.SLAM" keys.
void fill(AR::Common::ConfigNode& node, const KeyValues& values) {
    // The last part of a dotted key is an attribute and the parts before it are nested elements:
    // "Vesko.SLAM.Stereo.enabled" is the attribute enabled of Stereo, inside SLAM, inside Vesko.
    // The root element's name is not part of the key.
    for (const auto& kv : values) node.setDescendentAttribute(kv.first.c_str(), kv.second.c_str());
}

// Defaults, then the keys of the tree, as the tracking-to-mapping bridge does.
bool configure(SLAM::Config_Vesko& cfg, const KeyValues& values) {
    // Declared before the reader, which is given a pointer to it. Locals are destroyed in reverse
    // order, so the tree outlives the reader.
    AR::Common::ConfigNode node;
    fill(node, values);
    // The defaults must be in place before the read: an absent key leaves its field as it stands,
    // and the clamps and sums work on default values where the tree gives none.
    SLAM::ConfigDefault().set(cfg);
    SLAM::ConfigFromXML reader;
    reader.setExternalConfigNode(&node);
    return reader.set(cfg);
}

// Lines "DEBUG: Configuration: <marker><key> (" of one key.
int configurationLines(const VkTest::LogCapture& log, const std::string& marker, const std::string& key) {
    // The marker is "*" for a key found in the tree and a space for an absent one. The closing "
    // (" ends the key, so a key that is the beginning of a longer one does not match that longer
    // key's lines.
    const std::string prefix = "DEBUG: Configuration: " + marker + key + " (";
    int n = 0;
    for (const std::string& m : log.messages()) n += m.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

int allConfigurationLines(const VkTest::LogCapture& log) {
    int n = 0;
    // 22 is the length of the prefix "DEBUG: Configuration: ". Refusals start with "ERROR:
    // Configuration: " and are therefore not counted here.
    for (const std::string& m : log.messages()) n += m.compare(0, 22, "DEBUG: Configuration: ") == 0 ? 1 : 0;
    return n;
}

// The tests pick these lines by index: 0 is the asynchronous mapper, 1 the time-based outlier run,
// 2 the bundle adjuster's time-out and 3 its multithreading. Keep the order when changing the
// list.
const char* const kNondeterminism[] = {
    "DEBUG: NONDETERMINISM expected because !Vesko.SLAM.Mapper.synchronousMode",
    "DEBUG: NONDETERMINISM expected because "
    "Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxTimeBasedRun",
    "DEBUG: NONDETERMINISM expected because Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut != 0 "
    "(0 means no timeout)",
    "DEBUG: NONDETERMINISM expected because "
    "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.multithreading"};

// Compares the whole message, level prefix included, so a line with the right key but another
// value or help text does not count.
int countMessage(const VkTest::LogCapture& log, const std::string& message) {
    int n = 0;
    for (const std::string& m : log.messages()) n += m == message ? 1 : 0;
    return n;
}

// These three fields change their unit during a read, from degrees to a cosine, so the comparisons
// with the transcript's values leave them out and check them by number instead.
bool isInitialisationAngle(const std::string& field) {
    return field == "Tracker.InitializationTracker.cosMinAngleForRobustPoint" ||
           field == "Tracker.InitializationTracker.cosMinAngleForTriangulation" ||
           field == "Tracker.InitializationTracker.cosMinAngleForEssentialMatrixPose";
}

// ---- an empty tree ----

TEST(ConfigFromXML, EmptyTreeKeepsTheDefaultsAndConvertsTheAngles) {
    // The reader raises the logger to INFO however low it was set, and puts it back.
    VkTest::LogCapture log(Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    ASSERT_TRUE(configure(cfg, {}));
    // The level set by the capture must be back once set() has returned, although the DEBUG lines
    // counted further down were written during that call.
    EXPECT_EQ(Logger::LEVEL_ERROR, Logger::getInstance().getLevel());

    for (const Setting& s : SlamConfigTest::settings()) {
        if (!s.slot || isInitialisationAngle(s.field)) continue;
        // No key stores this field directly; the reader sums it, and it has its own check below.
        if (s.field == "Tracker.MapTracker.ICPKeyframeTracker.totalNoise") continue;
        std::string expected = s.tableDefault;
        if (s.field == "Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations") expected = "false";
        std::string why;
        EXPECT_TRUE(SlamConfigTest::holds(s.slot(cfg), expected, why)) << s.field << ": " << why;
    }
    const SLAM::Config_Vesko::TrackerSettings::InitializationTrackerSettings& init = cfg.Tracker.InitializationTracker;
    // The first two defaults, 4 and 2.4 degrees, are converted as they are. The third is stored as
    // 2 degrees but measured from the right angle, so it becomes the cosine of 90 - 2 = 88
    // degrees.
    EXPECT_NEAR(std::cos(4.0 * kDegree), init.cosMinAngleForRobustPoint, 1e-6);
    EXPECT_NEAR(std::cos(2.4 * kDegree), init.cosMinAngleForTriangulation, 1e-6);
    EXPECT_NEAR(std::cos(88.0 * kDegree), init.cosMinAngleForEssentialMatrixPose, 1e-6);
    EXPECT_NEAR(0.05, cfg.Tracker.MapTracker.ICPKeyframeTracker.totalNoise, 1e-7);

    // One line per key read, every one marked absent: all reads but the second
    // progress count and the calibration and rig keys that follow an absent one.
    EXPECT_EQ(445, allConfigurationLines(log));
    // The five reads left out of the 450 are the second progress count, the three calibration keys
    // after the absent size, and the rig rotation after the absent translation. The star would
    // mark a key found in the tree, which an empty tree cannot have.
    EXPECT_EQ(0, log.count("Configuration: *"));
    // With the defaults alone, the four conditions hold together, so each line appears once. Later
    // tests switch conditions off one by one against this starting point.
    for (const char* line : kNondeterminism) EXPECT_EQ(1, countMessage(log, line)) << line;
    EXPECT_EQ(0, log.countStartingWith("AR ERROR"));
}

// Pins the exact line format: the value before the read in brackets, the value after it, then the
// help text behind "#". Booleans print as True or False, strings are quoted, floats have six
// decimals and vectors stand in square brackets. Even an empty help text keeps the "# " at the
// end.
TEST(ConfigFromXML, LogsEachAbsentKeyWithItsDefaultAndHelpText) {
    VkTest::LogCapture log;
    SLAM::Config_Vesko cfg;
    ASSERT_TRUE(configure(cfg, {}));
    const char* const lines[] = {
        "DEBUG: Configuration:  Vesko.SLAM.enabled (True) = True    # ",
        "DEBUG: Configuration:  Vesko.SLAM.connectivityThresh (10) = 10    # ",
        "DEBUG: Configuration:  Vesko.SLAM.Stereo.KeyframeCreation.matching (\"ZSSD\") = \"ZSSD\"    # ",
        "DEBUG: Configuration:  Vesko.SLAM.KeypointDetector.mode (\"SCENE\") = \"SCENE\"    # Keypoint extraction "
        "mode: "
        "<SCENE> or OBJECT",
        "DEBUG: Configuration:  Vesko.SLAM.Tracker.Point1DInformationFilter.maxProgressVarianceCheck (0.022500) = "
        "0.022500    # Image point inverse depth estimate variance must be less than this to be classified as having "
        "made progress <75*maxInverseDepthRobustnessCheck>",
        "DEBUG: Configuration:  Vesko.SLAM.Mapper.ProcessNoise.varAccelNoise ([0.000200 0.000200 0.000200]) = "
        "[0.000200 0.000200 0.000200]    # ",
        "DEBUG: Configuration:  Vesko.SLAM.Mapper.SourceMapIOExport.ExportPath (\"./sourceMaps/\") = "
        "\"./sourceMaps/\"    # "};
    for (const char* line : lines) EXPECT_EQ(1, countMessage(log, line)) << line;
}

// ---- booleans ----

struct BoolCase {
    const char* text;
    // Whether set() accepts the text, not the boolean it stands for: "False" is accepted and so
    // has true here.
    bool result;
};

TEST(ConfigFromXML, ReadsBooleansInAnyCaseAndRefusesNumbers) {
    const BoolCase cases[] = {{"TRUE", true}, {"False", true}, {"1", false}, {"yes", false}};
    for (const BoolCase& c : cases) {
        VkTest::LogCapture log(Logger::LEVEL_WARNING);
        SLAM::Config_Vesko cfg;
        // A second record holding nothing but the defaults, to compare with after a refused read.
        SLAM::Config_Vesko defaults;
        SLAM::ConfigDefault().set(defaults);
        // The second key proves that reading goes on after an accepted value; its effect is
        // checked in the accepted cases below.
        const bool result = configure(cfg, {{"Vesko.SLAM.enabled", c.text}, {"Vesko.SLAM.useThreadManager", "true"}});
        EXPECT_EQ(c.result, result) << c.text;
        EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel()) << c.text;
        if (c.result) {
            // Of the two accepted texts, "TRUE" must give true and "False" must give false.
            EXPECT_EQ(std::string(c.text) == "TRUE", cfg.enabled) << c.text;
            EXPECT_TRUE(cfg.useThreadManager);
            continue;
        }
        // The failing key ends the read: nothing after it is read or logged,
        // and the whole record keeps its defaults.
        EXPECT_EQ(1, countMessage(log, std::string("ERROR: Configuration: Vesko.SLAM.enabled: Error parsing true/false "
                                                   "from ") +
                                           c.text));
        EXPECT_EQ(0, allConfigurationLines(log)) << c.text;
        for (const Setting& s : SlamConfigTest::settings()) {
            if (!s.slot) continue;
            // The initialisation angles are deliberately not left out here: a refused read stops
            // before their conversion, so they too must still hold the default degrees.
            EXPECT_EQ(SlamConfigTest::describe(s.slot(defaults)), SlamConfigTest::describe(s.slot(cfg)))
                << c.text << " " << s.field;
        }
    }
}

// ---- worked examples: a configuration text and the record it must give ----

struct WorkedCase {
    const char* name;
    KeyValues values;
    bool result;
    // Called after the read whether or not the result matched, so it must cope with a record that
    // was only partly filled.
    std::function<void(const SLAM::Config_Vesko&)> check;
};

// Gives each case its own log and record, so that no value carries over to the next one. The trace
// adds the case's name to the message of a failing check, which would otherwise point into a
// shared lambda.
void runWorkedCases(const std::vector<WorkedCase>& cases) {
    for (const WorkedCase& c : cases) {
        SCOPED_TRACE(c.name);
        VkTest::LogCapture log(Logger::LEVEL_ERROR);
        SLAM::Config_Vesko cfg;
        EXPECT_EQ(c.result, configure(cfg, c.values));
        c.check(cfg);
    }
}

// File is worth 1 and console 2, so naming both gives 3. Names are matched in exact case:
// "Console" sets no bit and yields 0, yet the read succeeds. With no key the result is 2, the same
// as for "console".
TEST(ConfigFromXML, TurnsKpiTargetsIntoAMask) {
    const auto mask = [](uint32_t expected) {
        return [expected](const SLAM::Config_Vesko& cfg) { EXPECT_EQ(expected, cfg.KPILogger.targetMask); };
    };
    runWorkedCases({{"console", {{"Vesko.SLAM.KPILogger.target", "console"}}, true, mask(2)},
                    {"file", {{"Vesko.SLAM.KPILogger.target", "file"}}, true, mask(1)},
                    {"none", {{"Vesko.SLAM.KPILogger.target", "none"}}, true, mask(0)},
                    {"both", {{"Vesko.SLAM.KPILogger.target", "file+console"}}, true, mask(3)},
                    {"exact case", {{"Vesko.SLAM.KPILogger.target", "Console"}}, true, mask(0)},
                    {"absent", {}, true, mask(2)}});
}

// Mode names ignore case, with OBJECT giving 2. An unknown name is no refusal: it gives 1 and the
// read goes on. A threshold in the tree also becomes the low and the high limit, 30 for the three
// of them, while without the key the limits keep their separate defaults of 17 and 60 around a
// threshold of 80.
TEST(ConfigFromXML, KeypointDetectorModeAndFixedThreshold) {
    runWorkedCases({{"object in any case",
                     {{"Vesko.SLAM.KeypointDetector.mode", "oBjEcT"}},
                     true,
                     [](const SLAM::Config_Vesko& cfg) { EXPECT_EQ(2, cfg.KeypointDetector.modeCode); }},
                    {"unknown mode",
                     {{"Vesko.SLAM.KeypointDetector.mode", "corners"}},
                     true,
                     [](const SLAM::Config_Vesko& cfg) { EXPECT_EQ(1, cfg.KeypointDetector.modeCode); }},
                    {"fixed threshold",
                     {{"Vesko.SLAM.KeypointDetector.fastThreshold", "30"}},
                     true,
                     [](const SLAM::Config_Vesko& cfg) {
                         EXPECT_EQ(30, cfg.KeypointDetector.fastThreshold);
                         EXPECT_EQ(30, cfg.KeypointDetector.fastThresholdLow);
                         EXPECT_EQ(30, cfg.KeypointDetector.fastThresholdHigh);
                     }},
                    {"no threshold", {}, true, [](const SLAM::Config_Vesko& cfg) {
                         EXPECT_EQ(80, cfg.KeypointDetector.fastThreshold);
                         EXPECT_EQ(17, cfg.KeypointDetector.fastThresholdLow);
                         EXPECT_EQ(60, cfg.KeypointDetector.fastThresholdHigh);
                     }}});
}

// Two keys decide one code. The accurate-warping flag gives 3 and wins over a named method: with
// ESM_METHOD the result is 3, whereas ESM on its own gives 4. An unknown name falls back to 1
// without failing the read.
TEST(ConfigFromXML, PatchWarpingMethods) {
    const auto code = [](int expected) {
        return [expected](const SLAM::Config_Vesko& cfg) {
            EXPECT_EQ(expected, cfg.MapPointFinder.patchWarpingMethodCode);
        };
    };
    runWorkedCases(
        {{"ESM with accurate warping",
          {{"Vesko.SLAM.MapPointFinder.patchWarpingMethod", "ESM_METHOD"},
           {"Vesko.SLAM.MapPointFinder.useAccuratePatchWarping", "true"}},
          true,
          code(3)},
         {"ESM in lower case", {{"Vesko.SLAM.MapPointFinder.patchWarpingMethod", "esm_method"}}, true, code(4)},
         {"old", {{"Vesko.SLAM.MapPointFinder.patchWarpingMethod", "OLD_METHOD"}}, true, code(0)},
         {"central difference",
          {{"Vesko.SLAM.MapPointFinder.patchWarpingMethod", "NEW_METHOD_CENTRAL_DIFFERENCE"}},
          true,
          code(2)},
         {"unknown", {{"Vesko.SLAM.MapPointFinder.patchWarpingMethod", "FAST_METHOD"}}, true, code(1)},
         {"accurate alone", {{"Vesko.SLAM.MapPointFinder.useAccuratePatchWarping", "true"}}, true, code(3)}});
}

// The verifier's single angle replaces two of the three angles, even when the tree sets those as
// well: the 10 and 20 degrees given here must have no effect.
TEST(ConfigFromXML, VerifierAngleOverridesTheCosines) {
    runWorkedCases({{"six degrees",
                     {{"Vesko.SLAM.Tracker.InitializationTracker.Verifier.minAngleDeg", "6"},
                      {"Vesko.SLAM.Tracker.InitializationTracker.cosMinAngleForRobustPoint", "10"},
                      {"Vesko.SLAM.Tracker.InitializationTracker.cosMinAngleForTriangulation", "20"}},
                     true,
                     [](const SLAM::Config_Vesko& cfg) {
                         const auto& init = cfg.Tracker.InitializationTracker;
                         EXPECT_NEAR(std::cos(6.0 * kDegree), init.cosMinAngleForRobustPoint, 1e-6);
                         // The triangulation angle is 0.666 times the verifier's, so 6 degrees
                         // give 3.996. The tolerance is tight enough to matter: the cosine of 4
                         // degrees lies about 5e-6 away and would fail.
                         EXPECT_NEAR(std::cos(3.996 * kDegree), init.cosMinAngleForTriangulation, 1e-6);
                         // The essential-matrix angle does not follow the verifier and keeps its
                         // default of 2 degrees, converted to 88.
                         EXPECT_NEAR(std::cos(88.0 * kDegree), init.cosMinAngleForEssentialMatrixPose, 1e-6);
                     }},
                    {"angles in degrees",
                     {{"Vesko.SLAM.Tracker.InitializationTracker.cosMinAngleForRobustPoint", "10"},
                      {"Vesko.SLAM.Tracker.InitializationTracker.cosMinAngleForEssentialMatrixPose", "30"}},
                     true,
                     [](const SLAM::Config_Vesko& cfg) {
                         const auto& init = cfg.Tracker.InitializationTracker;
                         EXPECT_NEAR(std::cos(10.0 * kDegree), init.cosMinAngleForRobustPoint, 1e-6);
                         EXPECT_NEAR(std::cos(2.4 * kDegree), init.cosMinAngleForTriangulation, 1e-6);
                         // An angle given in the tree goes through the same conversion as the
                         // default: 30 degrees becomes the cosine of 90 - 30 = 60.
                         EXPECT_NEAR(std::cos(60.0 * kDegree), init.cosMinAngleForEssentialMatrixPose, 1e-6);
                     }}});
}

// Two limits are derived from another key unless the tree gives them itself. The reader must
// therefore settle the derived value first and let the explicit key replace it.
TEST(ConfigFromXML, DerivesThePointFilterProgressChecks) {
    const char* const variance = "Vesko.SLAM.Tracker.Point1DInformationFilter.maxInvDepthVarianceRobustnessCheck";
    const char* const progress = "Vesko.SLAM.Tracker.Point1DInformationFilter.maxProgressVarianceCheck";
    const char* const robust = "Vesko.SLAM.Tracker.Point1DInformationFilter.minNumMeasurementsRobustnessCheck";
    const char* const count = "Vesko.SLAM.Tracker.Point1DInformationFilter.minNumMeasurementsProgressCheck";
    // The parameters hide the key names variance and count inside this lambda; in the case table
    // below, the same words mean the keys again.
    const auto filter = [](float variance, uint32_t count) {
        return [variance, count](const SLAM::Config_Vesko& cfg) {
            EXPECT_EQ(variance, cfg.Tracker.Point1DInformationFilter.maxProgressVarianceCheck);
            EXPECT_EQ(count, cfg.Tracker.Point1DInformationFilter.minNumMeasurementsProgressCheck);
        };
    };
    // The progress variance is 75 times the robustness variance, so 0.001 gives 0.075, and an
    // explicit 0.5 replaces it. The product is written in float on purpose, since the comparison
    // is exact. For the counts, 2 leads to 1 and 7 leads to 5, while an explicit 4 or 6 is taken
    // as given.
    runWorkedCases({{"variance alone", {{variance, "0.001"}}, true, filter(75.0f * 0.001f, 2)},
                    {"variance with progress", {{variance, "0.001"}, {progress, "0.5"}}, true, filter(0.5f, 2)},
                    {"count 2", {{robust, "2"}}, true, filter(0.0225f, 1)},
                    {"count 7", {{robust, "7"}}, true, filter(0.0225f, 5)},
                    {"count 7 with progress count", {{robust, "7"}, {count, "4"}}, true, filter(0.0225f, 4)},
                    {"progress count alone", {{count, "6"}}, true, filter(0.0225f, 6)}});
}

// Covers values that depend on a second setting or on a fixed ceiling, where the number in the
// tree is not necessarily the number stored.
TEST(ConfigFromXML, MapTrackerClampsAndSums) {
    const char* const icp = "Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.";
    const std::string conditionNum = std::string(icp) + "numKeyframesForConditionNum";
    const std::string weight = std::string(icp) + "weightFunction";
    const char* const multi = "Vesko.SLAM.Tracker.MapTracker.MapPointTracker.maxMultiCorrespondencesPerPoint";
    runWorkedCases(
        {{"condition keyframes clamped",
          {{conditionNum, "5"}},
          true,
          [](const SLAM::Config_Vesko& cfg) {
              // The tree asks for 5 but the number of used keyframes stays at its default, which
              // limits the result to 3. The next case raises that number to 6, and the 5 then
              // stands.
              EXPECT_EQ(3, cfg.Tracker.MapTracker.ICPKeyframeTracker.numKeyframesForConditionNum);
          }},
         {"condition keyframes within",
          {{conditionNum, "5"}, {std::string(icp) + "nrUsedKeyframes", "6"}},
          true,
          [](const SLAM::Config_Vesko& cfg) {
              EXPECT_EQ(5, cfg.Tracker.MapTracker.ICPKeyframeTracker.numKeyframesForConditionNum);
          }},
         {"weight in lower case",
          {{weight, "none"}},
          true,
          [](const SLAM::Config_Vesko& cfg) {
              EXPECT_EQ(1u, cfg.Tracker.MapTracker.ICPKeyframeTracker.weightFunctionCode);
          }},
         {"huber",
          {{weight, "HUBER_SINGLE"}},
          true,
          [](const SLAM::Config_Vesko& cfg) {
              EXPECT_EQ(3u, cfg.Tracker.MapTracker.ICPKeyframeTracker.weightFunctionCode);
          }},
         {"multi 8",
          {{multi, "8"}},
          true,
          [](const SLAM::Config_Vesko& cfg) {
              // The ceiling is 3: a request for 8 is cut to 3, while the 2 in the next case passes
              // unchanged. Neither is refused.
              EXPECT_EQ(3u, cfg.Tracker.MapTracker.MapPointTracker.maxMultiCorrespondencesPerPoint);
          }},
         {"multi 2",
          {{multi, "2"}},
          true,
          [](const SLAM::Config_Vesko& cfg) {
              EXPECT_EQ(2u, cfg.Tracker.MapTracker.MapPointTracker.maxMultiCorrespondencesPerPoint);
          }},
         {"sensor noise", {{std::string(icp) + "sensorNoiseRange", "0.1"}}, true, [](const SLAM::Config_Vesko& cfg) {
              // The sum is made of the range noise from the tree and a second term left at its
              // default of 0.01. The exact comparison expects it to be formed in float; the second
              // check ties it to the decimal value 0.11.
              EXPECT_EQ(0.1f + 0.01f, cfg.Tracker.MapTracker.ICPKeyframeTracker.totalNoise);
              EXPECT_NEAR(0.11, cfg.Tracker.MapTracker.ICPKeyframeTracker.totalNoise, 1e-7);
          }}});
}

// These names are accepted in whatever case the tree writes them. A name that is not known to the
// map initialiser leads to code 2 instead of a refusal, so a misspelt entry there shows in the
// code and not in the result of set().
TEST(ConfigFromXML, NamedSettingsIgnoringCase) {
    runWorkedCases(
        {{"map initialiser",
          {{"Vesko.SLAM.Tracker.MapInitializer.tracker", "depthmapwithtarget"}},
          true,
          [](const SLAM::Config_Vesko& cfg) { EXPECT_EQ(5, cfg.Tracker.MapInitializer.trackerCode); }},
         {"unknown map initialiser",
          {{"Vesko.SLAM.Tracker.MapInitializer.tracker", "Mono"}},
          true,
          [](const SLAM::Config_Vesko& cfg) { EXPECT_EQ(2, cfg.Tracker.MapInitializer.trackerCode); }},
         {"relocator",
          {{"Vesko.SLAM.Tracker.RelocatorSBI.ESMType", "sim2"}},
          true,
          [](const SLAM::Config_Vesko& cfg) { EXPECT_EQ(1, cfg.Tracker.RelocatorSBI.esmTypeCode); }},
         {"alignment ESM types",
          {{"Vesko.SLAM.Tracker.AnytimeTracker.ESMType", "se2"},
           {"Vesko.SLAM.Tracker.ImageAlignmentTracker.ESMType", "affine"}},
          true,
          [](const SLAM::Config_Vesko& cfg) {
              EXPECT_EQ(0, cfg.Tracker.AnytimeTracker.esmTypeCode);
              EXPECT_EQ(1, cfg.Tracker.ImageAlignmentTracker.esmTypeCode);
          }},
         {"no alignment keys",
          {},
          true,
          [](const SLAM::Config_Vesko& cfg) {
              // The absent keys give the same code as "affine" for both trackers; "se2" is what
              // gives 0 in the case before.
              EXPECT_EQ(1, cfg.Tracker.AnytimeTracker.esmTypeCode);
              EXPECT_EQ(1, cfg.Tracker.ImageAlignmentTracker.esmTypeCode);
          }},
         {"keyframe distance",
          {{"Vesko.SLAM.Tracker.KeyframeSelector.keyframeDistanceMode", "groupOnly"}},
          true,
          [](const SLAM::Config_Vesko& cfg) { EXPECT_EQ(3, cfg.Tracker.KeyframeSelector.keyframeDistanceModeCode); }},
         {"ICP points",
          {{"Vesko.SLAM.Renderables.Map3d.ICPPoints.mode", "NORMALS"}},
          true,
          [](const SLAM::Config_Vesko& cfg) { EXPECT_EQ(2, cfg.Renderables.Map3d.ICPPoints.modeCode); }},
         {"map points",
          {{"Vesko.SLAM.Renderables.Map3d.Points.mode", "Tracking"}},
          true,
          [](const SLAM::Config_Vesko& cfg) { EXPECT_EQ(1, cfg.Renderables.Map3d.Points.modeCode); }}});
}

// Here the spelling has to match exactly. The lower-case "grid" is among the refused cases below,
// so this key must not be moved to the matching that ignores case.
TEST(ConfigFromXML, ReferenceMethodInExactCase) {
    runWorkedCases(
        {{"GRID",
          {{"Vesko.SLAM.Mapper.ICPFeatureExtractor.referenceMethod", "GRID"}},
          true,
          [](const SLAM::Config_Vesko& cfg) { EXPECT_FALSE(cfg.Mapper.ICPFeatureExtractor.useNormalReference); }},
         {"NORMAL",
          {{"Vesko.SLAM.Mapper.ICPFeatureExtractor.referenceMethod", "NORMAL"}},
          true,
          [](const SLAM::Config_Vesko& cfg) { EXPECT_TRUE(cfg.Mapper.ICPFeatureExtractor.useNormalReference); }}});
}

// One value that set() must refuse, paired with a valid key that comes after it in the read order.
// The pair shows that the read stops at the refusal and does not merely report it.
struct RefusedCase {
    const char* key;
    const char* value;
    // A later key given in the same tree, which must keep its default.
    const char* laterKey;
    const char* laterValue;
    std::function<void(const SLAM::Config_Vesko&)> laterKeptDefault;
    // The ERROR line the refusal writes.
    const char* error;
};

// Unlike the names that fall back to a default code, these values make set() return false. Among
// them are a wrong name, a vector with two numbers instead of three, text for an integer, a
// negative count, and a regularisation that is zero or negative. The name "normals" is refused for
// the map points although the ICP points accept it.
TEST(ConfigFromXML, RefusedValuesEndTheRead) {
    const RefusedCase cases[] = {
        {"Vesko.SLAM.Mapper.ICPFeatureExtractor.referenceMethod", "grid",
         "Vesko.SLAM.Mapper.ICPFeatureExtractor.sampleGrid", "8",
         [](const SLAM::Config_Vesko& cfg) {
             // The refused name must not have changed the flag on the way out: it still has its
             // default.
             EXPECT_TRUE(cfg.Mapper.ICPFeatureExtractor.useNormalReference);
             EXPECT_EQ(16, cfg.Mapper.ICPFeatureExtractor.sampleGrid);
         },
         "ERROR: Configuration: Vesko.SLAM.Mapper.ICPFeatureExtractor.referenceMethod: \"grid\" is not an accepted "
         "name"},
        {"Vesko.SLAM.Renderables.Map3d.Points.mode", "normals", "Vesko.SLAM.Renderables.Map3d.Normals.enabled", "false",
         [](const SLAM::Config_Vesko& cfg) {
             EXPECT_EQ(0, cfg.Renderables.Map3d.Points.modeCode);
             EXPECT_TRUE(cfg.Renderables.Map3d.Normals.enabled);
         },
         "ERROR: Configuration: Vesko.SLAM.Renderables.Map3d.Points.mode: \"normals\" is not an accepted name"},
        {"Vesko.SLAM.Mapper.ProcessNoise.varGyroNoise", "1 2", "Vesko.SLAM.Renderables.Map2d.enabled", "false",
         [](const SLAM::Config_Vesko& cfg) { EXPECT_TRUE(cfg.Renderables.Map2d.enabled); },
         "ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3F from 1 2"},
        {"Vesko.SLAM.connectivityThresh", "many", "Vesko.SLAM.Stereo.enabled", "true",
         [](const SLAM::Config_Vesko& cfg) { EXPECT_FALSE(cfg.Stereo.enabled); },
         "ERROR: Configuration: Vesko.SLAM.connectivityThresh: Error parsing int from many"},
        {"Vesko.SLAM.ObservationCacheCfg.numObsCacheBlocks", "-3", "Vesko.SLAM.KPILogger.enabled", "true",
         [](const SLAM::Config_Vesko& cfg) { EXPECT_FALSE(cfg.KPILogger.enabled); },
         "ERROR: Configuration: *Vesko.SLAM.ObservationCacheCfg.numObsCacheBlocks (10) = -3 is out of range"},
        {"Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.initRegularization", "0",
         "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxDeltaThreshold", "0.5",
         [](const SLAM::Config_Vesko& cfg) {
             EXPECT_EQ(1e-5f, cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxDeltaThreshold);
         },
         "ERROR: Configuration: Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.initRegularization must be "
         "above 0, not 0: the adjustment would never damp a step"},
        {"Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.initRegularization", "-1",
         "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxDeltaThreshold", "0.5",
         [](const SLAM::Config_Vesko& cfg) {
             EXPECT_EQ(1e-5f, cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.maxDeltaThreshold);
         },
         "ERROR: Configuration: Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.initRegularization must be "
         "above 0, not -1: the adjustment would never damp a step"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.key);
        VkTest::LogCapture log(Logger::LEVEL_WARNING);
        SLAM::Config_Vesko cfg;
        // Order in the tree does not decide which key comes first; the reader goes through the
        // keys in its own order.
        EXPECT_FALSE(configure(cfg, {{c.key, c.value}, {c.laterKey, c.laterValue}}));
        c.laterKeptDefault(cfg);
        EXPECT_EQ(1, countMessage(log, c.error));
        // The later key is present in the tree, so a read of it would have been logged with a
        // star.
        EXPECT_EQ(0, configurationLines(log, "*", c.laterKey));
        // The report comes at the end of a successful read and is left out when the read is
        // refused.
        EXPECT_EQ(0, log.count("NONDETERMINISM"));
        EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel());
    }
}

// A lookup by dotted key can reach just one of two elements of the same name, so minDepth on the
// second Stereo would be lost without notice. The reader refuses such a tree as a whole.
TEST(ConfigFromXML, AnElementGivenTwiceIsRefusedBeforeAnyKeyIsRead) {
    AR::Common::ConfigNode node;
    // The repeated LogLevel lies outside Vesko.SLAM. The message expected below names the repeated
    // Stereo element.
    ASSERT_TRUE(node.setFromXMLString(
        "<VIO><Vesko><SLAM connectivityThresh=\"7\"><Stereo enabled=\"true\"/><Stereo minDepth=\"1\"/></SLAM>"
        "<Logging><LogLevel/><LogLevel/></Logging></Vesko></VIO>"));
    VkTest::LogCapture log(Logger::LEVEL_WARNING);
    SLAM::Config_Vesko cfg;
    SLAM::ConfigDefault().set(cfg);
    // Kept from before the read. The tree asks for 7 in the very element that is sound, so an
    // unchanged value shows that the check ran ahead of the keys.
    const int connectivity = cfg.connectivityThresh;
    SLAM::ConfigFromXML reader;
    reader.setExternalConfigNode(&node);
    EXPECT_FALSE(reader.set(cfg));
    EXPECT_EQ(1, countMessage(log, "ERROR: Configuration: Vesko.SLAM.Stereo is given more than once: only the first "
                                   "would be read"));
    EXPECT_EQ(connectivity, cfg.connectivityThresh);
    EXPECT_FALSE(cfg.Stereo.enabled);
}

// The window's size is a sum over two settings: the defaults give 13, and raising the inner
// keyframes to 5 gives 15. The part that stays put is therefore 10, and the default inner part is
// 3.
TEST(ConfigFromXML, SumsTheDwoWindow) {
    runWorkedCases({{"defaults",
                     {},
                     true,
                     [](const SLAM::Config_Vesko& cfg) {
                         EXPECT_EQ(13u, cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumKeyframes);
                         // The observations cleared by the defaults must stay cleared when the
                         // tree is empty.
                         EXPECT_FALSE(cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations);
                     }},
                    {"five inner",
                     {{"Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumInnerKeyframes", "5"}},
                     true,
                     [](const SLAM::Config_Vesko& cfg) {
                         EXPECT_EQ(15u, cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumKeyframes);
                     }}});
}

// The mapper's stereo mode turned on by the tree brings back the stereo
// observations that the defaults cleared, unless the tree sets them itself.
TEST(ConfigFromXML, StereoModeBringsBackTheStereoObservations) {
    const std::string stereo = "Vesko.SLAM.Mapper.Stereo.enabled";
    const std::string observations =
        "Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations";
    // The reverse of the line ConfigDefault writes, which goes 1 -> 0. The zero is the value the
    // defaults left behind.
    const std::string overridden = "INFO: - " + observations + " 0 -> 1";
    // The number of override lines tells apart two ways to the same result: observations turned on
    // by the stereo mode are logged once, whereas observations set by the tree are not logged as
    // an override at all.
    struct Case {
        const char* name;
        KeyValues values;
        bool expected;
        int overrideLines;
    };
    const Case cases[] = {
        {"stereo mode on", {{stereo, "true"}}, true, 1},
        {"stereo mode on, observations off", {{stereo, "true"}, {observations, "false"}}, false, 0},
        {"stereo mode on, observations on", {{stereo, "true"}, {observations, "true"}}, true, 0},
        {"stereo mode off", {{stereo, "false"}}, false, 0},
        {"observations on alone", {{observations, "true"}}, true, 0},
        {"neither", {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VkTest::LogCapture log(Logger::LEVEL_WARNING);
        SLAM::Config_Vesko cfg;
        ASSERT_TRUE(configure(cfg, c.values));
        // The rule works in one direction during a read. With the mode left off, observations that
        // the tree turns on stay on.
        EXPECT_EQ(c.expected, cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations);
        // These INFO lines are captured although the level is WARNING, because set() raises the
        // level for the time it runs. The defaults are filled outside that call, so their own INFO
        // lines do not get through.
        EXPECT_EQ(c.overrideLines, countMessage(log, overridden));
        EXPECT_EQ(c.overrideLines,
                  countMessage(log, "INFO: !!! Mapper stereo mode is enabled - following options are overridden"));
        EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel());
    }
}

// ---- the large-map test and the nondeterminism report ----

TEST(ConfigFromXML, LargeMapCreationTestForcesSynchronousMapping) {
    // The tree asks for the opposite of what the large-map test needs, so the first override has
    // something to change and its line reads 0 -> 1. The keyframe remover is on by default, hence
    // 1 -> 0 for the second.
    VkTest::LogCapture log(Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    ASSERT_TRUE(configure(cfg, {{"Vesko.SLAM.Mapper.LargeMapCreationTest.enabled", "true"},
                                {"Vesko.SLAM.Mapper.synchronousMode", "false"}}));
    EXPECT_TRUE(cfg.Mapper.synchronousMode);
    EXPECT_FALSE(cfg.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled);
    const char* const warnings[] = {
        "WARNING: !!! LargeMapCreationTest is enabled",
        "WARNING: - make sure SFConfig.SliceMapping.enableLargeMapCreationTest is enabled",
        "WARNING: - following options are overridden",
        "WARNING:     Vesko.SLAM.Mapper.synchronousMode                                  0 -> 1",
        "WARNING:     Vesko.SLAM.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled 1 -> 0"};
    for (const char* w : warnings) EXPECT_EQ(1, countMessage(log, w)) << w;
    // The override has to come before the report: the mapper is synchronous by then and its line
    // is gone. The time-based outlier run is not touched by the override and is still reported.
    EXPECT_EQ(0, countMessage(log, kNondeterminism[0]));
    EXPECT_EQ(1, countMessage(log, kNondeterminism[1]));
}

// Two of the four conditions are switched off through the tree first. The rest of the test then
// sets the fields by hand and calls the report directly, without another read.
TEST(ConfigFromXML, NondeterminismReportFollowsItsFourSettings) {
    VkTest::LogCapture log(Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    ASSERT_TRUE(
        configure(cfg, {{"Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut", "0"},
                        {"Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.multithreading", "false"}}));
    EXPECT_EQ(1, countMessage(log, kNondeterminism[0]));
    EXPECT_EQ(1, countMessage(log, kNondeterminism[1]));
    EXPECT_EQ(0, countMessage(log, kNondeterminism[2]));
    EXPECT_EQ(0, countMessage(log, kNondeterminism[3]));

    // A time-out that is not a number counts as set; the report changes nothing.
    // Outside set() the lines pass the logger's own level.
    log.clear();
    // The capture above set the level to ERROR. The report called on its own does not raise it as
    // set() does, so its DEBUG lines would be lost without this.
    Logger::getInstance().setLevel(Logger::LEVEL_DEBUG);
    cfg.Mapper.synchronousMode = true;
    cfg.Mapper.AsynchronousMapperTaskManager.OutlierDetector.maxTimeBasedRun = false;
    // NaN compares unequal to 0, so a test written as "!= 0" takes it for a time-out. Rewriting
    // that condition as "> 0" would drop the line.
    cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.timeOut = std::nanf("");
    // No tree is given: the report works from the record alone, and it can be called on a const
    // reader.
    const SLAM::ConfigFromXML reader;
    reader.flagNondeterminism(cfg);
    // The whole list is compared, so the other three lines must be absent. Multithreading is still
    // off from the tree read earlier.
    EXPECT_EQ(std::vector<std::string>{kNondeterminism[2]}, log.messages());
    EXPECT_TRUE(cfg.Mapper.synchronousMode);
}

// ---- stereo calibration and rig ----

// The rotation of a rotation vector, R = I + sin(t) K + (1 - cos(t)) K^2 with K
// the cross-product matrix of the unit axis, in double precision.
void rotationOf(const double w[3], double R[3][3]) {
    const double t = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double K[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    // For a zero vector there is no axis to normalise. K stays zero and the result is the
    // identity, without a division by zero.
    if (t > 0) {
        const double k[3] = {w[0] / t, w[1] / t, w[2] / t};
        const double m[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) K[i][j] = m[i][j];
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // One element of K squared, row i times column j.
            double K2 = 0;
            for (int l = 0; l < 3; ++l) K2 += K[i][l] * K[l][j];
            // For w = (0, 0, 0.5) the axis is z, so K[0][1] is -1 and K squared has -1 at [0][0].
            // That gives R[0][0] = 1 - (1 - cos 0.5) = cos 0.5 and R[0][1] = -sin 0.5, a turn from
            // x towards y.
            R[i][j] = (i == j ? 1.0 : 0.0) + std::sin(t) * K[i][j] + (1 - std::cos(t)) * K2;
        }
    }
}

// Compares element by element with a rotation computed independently in double, so the record's
// float matrix is not checked against its own arithmetic. A tolerance of 0 demands exact equality.
void expectRotation(const double w[3], const AR::Math::SE3<float>& rig, double tolerance) {
    double R[3][3];
    rotationOf(w, R);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(R[i][j], rig.rotation().getItem(i, j), tolerance) << i << "," << j;
}

// A complete calibration. The tests below build broken trees from these entries by index, so their
// order matters: size, focal length, principal point, distortion.
const KeyValues kCalibration = {{"Vesko.SLAM.Stereo.Calibration.size", "640 480"},
                                {"Vesko.SLAM.Stereo.Calibration.focal_length", "450.5 451.25"},
                                {"Vesko.SLAM.Stereo.Calibration.principal_point", "320.5 240.75"},
                                {"Vesko.SLAM.Stereo.Calibration.radial_distortion", "0.1 -0.05 0 0 0.01 0 0 0"}};

TEST(ConfigFromXML, StereoCalibrationSetsTheCamera) {
    VkTest::LogCapture log(Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    ASSERT_TRUE(configure(cfg, kCalibration));
    // A camera set up directly from the same numbers. It supplies the distortion mode to expect,
    // so the test need not name a mode itself.
    SLAM::Camera expected;
    expected.set(AR::Math::Vec2F(640.0f, 480.0f), AR::Math::Vec2F(450.5f, 451.25f), AR::Math::Vec2F(320.5f, 240.75f),
                 AR::Math::Vec8F(0.1f, -0.05f, 0.0f, 0.0f, 0.01f, 0.0f, 0.0f, 0.0f), false);
    const SLAM::Camera& camera = cfg.stereoCamera;
    EXPECT_EQ(640.0f, camera.imageSize.getItem(0));
    EXPECT_EQ(480.0f, camera.imageSize.getItem(1));
    EXPECT_EQ(451.25f, camera.focalLength.getItem(1));
    EXPECT_EQ(240.75f, camera.principalPoint.getItem(1));
    EXPECT_EQ(-0.05f, camera.distortion.getItem(1));
    // Index 4 is the fifth of the eight coefficients. Checking it as well as index 1 shows that
    // the list is not cut short after the first few numbers.
    EXPECT_EQ(0.01f, camera.distortion.getItem(4));
    EXPECT_EQ(expected.getDistortionMode(), camera.getDistortionMode());
    EXPECT_TRUE(camera.isInitialised());
    // This ERROR line accompanies a calibration that was loaded with success; set() still returns
    // true. The next test uses its absence as the sign that no calibration was applied.
    EXPECT_EQ(1, countMessage(log,
                              "ERROR: Old camera calibration load code will not work with new tag names, or "
                              "4-param fisheye model"));
}

TEST(ConfigFromXML, IncompleteOrBrokenStereoCalibrationLeavesTheCamera) {
    // The first tree lacks the distortion and the second the size. The third has one number where
    // the size needs two, and the fourth has a distortion that is not a number.
    const std::vector<KeyValues> trees = {
        {kCalibration[0], kCalibration[1], kCalibration[2]},
        {kCalibration[1], kCalibration[2], kCalibration[3]},
        {{"Vesko.SLAM.Stereo.Calibration.size", "640"}, kCalibration[1], kCalibration[2], kCalibration[3]},
        {kCalibration[0], kCalibration[1], kCalibration[2], {"Vesko.SLAM.Stereo.Calibration.radial_distortion", "x"}}};
    for (const KeyValues& tree : trees) {
        VkTest::LogCapture log(Logger::LEVEL_ERROR);
        SLAM::Config_Vesko cfg;
        // A calibration that cannot be used is left out, but it does not fail the read, in
        // contrast to the malformed vector among the refused values.
        EXPECT_TRUE(configure(cfg, tree));
        EXPECT_FALSE(cfg.stereoCamera.isInitialised());
        EXPECT_EQ(0.0f, cfg.stereoCamera.imageSize.getItem(0));
        EXPECT_EQ(0, log.count("Old camera calibration"));
    }
}

// The translation and rotation given next to the pose hold quite different numbers, so using
// either of them would be noticed. The log at the end confirms that neither was even looked up.
TEST(ConfigFromXML, RigPoseIsTheExponentialOfItsTwist) {
    VkTest::LogCapture log;
    SLAM::Config_Vesko cfg;
    ASSERT_TRUE(configure(cfg, {{"Vesko.SLAM.Stereo.Rig.pose", "0.1 -0.2 0.05 0.3 -0.1 0.2"},
                                {"Vesko.SLAM.Stereo.Rig.translation", "9 9 9"},
                                {"Vesko.SLAM.Stereo.Rig.rotation", "1 1 1"}}));
    // Translation first, then the rotation vector: t = V rho with
    // V = I + (1 - cos t)/t^2 K + (t - sin t)/t^3 K^2 over the unnormalised K.
    const double rho[3] = {0.1, -0.2, 0.05};
    const double w[3] = {0.3, -0.1, 0.2};
    expectRotation(w, cfg.rigTransform, 1e-6);
    const double t = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // The factors a and b divide by powers of the angle, which is fine here since t squared is
    // 0.09 + 0.01 + 0.04 = 0.14.
    const double a = (1 - std::cos(t)) / (t * t);
    const double b = (t - std::sin(t)) / (t * t * t);
    // Cross products stand in for the matrix products: K rho is w x rho, here (0.035, 0.005,
    // -0.05), and K squared rho is w crossed with that result again.
    const double wxr[3] = {w[1] * rho[2] - w[2] * rho[1], w[2] * rho[0] - w[0] * rho[2], w[0] * rho[1] - w[1] * rho[0]};
    const double wxwxr[3] = {w[1] * wxr[2] - w[2] * wxr[1], w[2] * wxr[0] - w[0] * wxr[2],
                             w[0] * wxr[1] - w[1] * wxr[0]};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(rho[i] + a * wxr[i] + b * wxwxr[i], cfg.rigTransform.translation().getItem(i), 1e-6);
    EXPECT_EQ(1, configurationLines(log, "*", "Vesko.SLAM.Stereo.Rig.pose"));
    EXPECT_EQ(0, log.count("Vesko.SLAM.Stereo.Rig.translation"));
    EXPECT_EQ(0, log.count("Vesko.SLAM.Stereo.Rig.rotation"));
}

// The text given in the tree together with the same rotation vector as numbers. Keep the two in
// step when a case is changed.
struct RigCase {
    const char* rotation;
    double w[3];
    double tolerance;
};

TEST(ConfigFromXML, RigRotationVectorAndTranslation) {
    // The cases cover an ordinary angle of 1.3, one of 3.0 close to half a turn, a small one of
    // about 0.005 with a tighter tolerance, and no rotation, which has to give the identity
    // exactly.
    const RigCase cases[] = {{"0.4 -0.3 1.2", {0.4, -0.3, 1.2}, 1e-6},
                             {"3.0 0 0", {3.0, 0.0, 0.0}, 1e-6},
                             {"0.004 -0.003 0.002", {0.004, -0.003, 0.002}, 1e-7},
                             {"0 0 0", {0.0, 0.0, 0.0}, 0.0}};
    for (const RigCase& c : cases) {
        SCOPED_TRACE(c.rotation);
        VkTest::LogCapture log;
        SLAM::Config_Vesko cfg;
        // The translation is written with commas and the rotation with spaces; both forms have to
        // be understood.
        ASSERT_TRUE(configure(cfg, {{"Vesko.SLAM.Stereo.Rig.translation", "0.06, 0.001, -0.002"},
                                    {"Vesko.SLAM.Stereo.Rig.rotation", c.rotation}}));
        expectRotation(c.w, cfg.rigTransform, c.tolerance);
        // Given on its own, the translation is stored as written and does not pass through V as
        // the first half of a pose does. That is why exact comparison is possible.
        EXPECT_EQ(0.06f, cfg.rigTransform.translation().getItem(0));
        EXPECT_EQ(0.001f, cfg.rigTransform.translation().getItem(1));
        EXPECT_EQ(-0.002f, cfg.rigTransform.translation().getItem(2));
        // The pose is looked up first and logged as absent; the pair is read only after that.
        EXPECT_EQ(1, configurationLines(log, " ", "Vesko.SLAM.Stereo.Rig.pose"));
    }
}

TEST(ConfigFromXML, RigNeedsBothTranslationAndRotation) {
    // The first two trees give one half of the pair. The third gives both, but its translation has
    // two numbers and does not parse. In none of them does set() fail.
    const std::vector<KeyValues> trees = {
        {{"Vesko.SLAM.Stereo.Rig.translation", "1 2 3"}},
        {{"Vesko.SLAM.Stereo.Rig.rotation", "0.1 0.2 0.3"}},
        {{"Vesko.SLAM.Stereo.Rig.translation", "1 2"}, {"Vesko.SLAM.Stereo.Rig.rotation", "0.1 0.2 0.3"}}};
    for (const KeyValues& tree : trees) {
        VkTest::LogCapture log(Logger::LEVEL_ERROR);
        SLAM::Config_Vesko cfg;
        EXPECT_TRUE(configure(cfg, tree));
        // A freshly constructed transform as the reference. The translation has to stay zero too,
        // even in the first tree where it was readable: the pair is applied as a whole or not at
        // all.
        const AR::Math::SE3<float> identity;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(0.0f, cfg.rigTransform.translation().getItem(i));
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(identity.rotation().getItem(i, j), cfg.rigTransform.rotation().getItem(i, j));
        }
    }
}

// A pose needs six numbers, so "1 2 3" counts as no pose. The reader goes on to the pair instead
// of refusing the tree, and set() returns true.
TEST(ConfigFromXML, UnparsableRigPoseFallsBackToTranslationAndRotation) {
    VkTest::LogCapture log(Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    EXPECT_TRUE(configure(cfg, {{"Vesko.SLAM.Stereo.Rig.pose", "1 2 3"},
                                {"Vesko.SLAM.Stereo.Rig.translation", "1 2 3"},
                                {"Vesko.SLAM.Stereo.Rig.rotation", "0 0 0.5"}}));
    const double w[3] = {0.0, 0.0, 0.5};
    expectRotation(w, cfg.rigTransform, 1e-6);
    // 3 is the last number of the translation key. It equals the third number of the broken pose,
    // so the rotation check is what tells the two sources apart.
    EXPECT_EQ(3.0f, cfg.rigTransform.translation().getItem(2));
}

// ---- every key ----

// A value for a key that differs from its default, in the key's own type.
std::string valueFor(const Setting& s) {
    // The position of the key's first read makes the value distinct, so two keys of one number
    // type that were swapped would show. The setting must have a key, and therefore a read
    // position, as well as a slot.
    const int n = s.reads[0];
    // A slot needs a record to point into. This one serves merely to learn the field's type.
    SLAM::Config_Vesko probe;
    switch (s.slot(probe).kind) {
        case SlamConfigTest::Kind::Bool:
            return s.tableDefault == "true" ? "false" : "true";
        case SlamConfigTest::Kind::Int:
            return std::to_string(1000 + n);
        case SlamConfigTest::Kind::Unsigned:
            return std::to_string(2000 + n);
        case SlamConfigTest::Kind::Float:
            // The fraction .25 has an exact binary form, so the text, the float stored and later
            // sums can be compared without rounding.
            return std::to_string(n) + ".25";
        case SlamConfigTest::Kind::String:
            return "text" + std::to_string(n);
        case SlamConfigTest::Kind::Path:
            return "folder" + std::to_string(n) + "/";
        case SlamConfigTest::Kind::Vec2:
            return std::to_string(n) + " 0.5";
        case SlamConfigTest::Kind::Vec3:
            return std::to_string(n) + " 1.5 2.5";
        case SlamConfigTest::Kind::Vec4:
            return std::to_string(n) + " 1 2 3";
        default:
            // An empty value for a type without a case above. The check that a written value
            // differs from the default would then have to catch it.
            return "";
    }
}

// The keys read into temporaries, with names their keys accept.
const KeyValues kTemporaryValues = {{"Vesko.SLAM.KPILogger.target", "file console"},
                                    {"Vesko.SLAM.KeypointDetector.mode", "object"},
                                    {"Vesko.SLAM.MapPointFinder.patchWarpingMethod", "ESM_METHOD"},
                                    {"Vesko.SLAM.Tracker.InitializationTracker.Verifier.minAngleDeg", "6"},
                                    {"Vesko.SLAM.Tracker.MapInitializer.tracker", "stereo"},
                                    {"Vesko.SLAM.Tracker.RelocatorSBI.ESMType", "Sim2"},
                                    {"Vesko.SLAM.Tracker.MapTracker.ICPKeyframeTracker.weightFunction", "HUBER_SINGLE"},
                                    {"Vesko.SLAM.Tracker.ImageAlignmentTracker.ESMType", "se2"},
                                    {"Vesko.SLAM.Tracker.AnytimeTracker.ESMType", "SE2"},
                                    {"Vesko.SLAM.Tracker.KeyframeSelector.keyframeDistanceMode", "OnlineOnly"},
                                    {"Vesko.SLAM.Mapper.ICPFeatureExtractor.referenceMethod", "GRID"},
                                    {"Vesko.SLAM.Renderables.Map3d.Points.mode", "tracking"},
                                    {"Vesko.SLAM.Renderables.Map3d.ICPPoints.mode", "normals"},
                                    {"Vesko.SLAM.Stereo.Calibration.size", "640 480"},
                                    {"Vesko.SLAM.Stereo.Calibration.focal_length", "450 450"},
                                    {"Vesko.SLAM.Stereo.Calibration.principal_point", "320 240"},
                                    {"Vesko.SLAM.Stereo.Calibration.radial_distortion", "0 0 0 0 0 0 0 0"},
                                    {"Vesko.SLAM.Stereo.Rig.pose", "0.1 0 0 0 0 0.5"},
                                    {"Vesko.SLAM.Stereo.Rig.translation", "1 2 3"},
                                    {"Vesko.SLAM.Stereo.Rig.rotation", "0 0 1"}};

// Keys whose own field ends with another value than the one written.
bool isConverted(const std::string& field) {
    // For these the stored value depends on a conversion or a limit, so the comparison with
    // valueFor() does not apply. Where this test needs their result, it is checked by number.
    return isInitialisationAngle(field) ||
           field == "Tracker.MapTracker.ICPKeyframeTracker.numKeyframesForConditionNum" ||
           field == "Tracker.MapTracker.MapPointTracker.maxMultiCorrespondencesPerPoint";
}

TEST(ConfigFromXML, ReadsEveryKeyOnceWithItsLine) {
    // Starts from the keys read into temporaries and adds the plain ones, which have both a key
    // and a slot.
    KeyValues values = kTemporaryValues;
    for (const Setting& s : SlamConfigTest::settings()) {
        if (s.slot && !s.key.empty()) values.push_back({s.key, valueFor(s)});
    }
    // 20 temporaries and 423 plain keys make 443, the number of keys in the transcript. A key
    // present in both groups or in neither would upset the total.
    ASSERT_EQ(443u, values.size());

    VkTest::LogCapture log(Logger::LEVEL_WARNING);
    SLAM::Config_Vesko cfg;
    ASSERT_TRUE(configure(cfg, values));
    EXPECT_EQ(Logger::LEVEL_WARNING, Logger::getInstance().getLevel());

    // One line per read, marked as read; the rig's translation and rotation are
    // not read once its pose was.
    for (const Setting& s : SlamConfigTest::settings()) {
        if (s.key.empty()) continue;
        const bool skipped = s.key == "Vesko.SLAM.Stereo.Rig.translation" || s.key == "Vesko.SLAM.Stereo.Rig.rotation";
        // A key read twice must also be logged twice, hence the number of read positions and not a
        // fixed 1.
        EXPECT_EQ(skipped ? 0 : static_cast<int>(s.reads.size()), configurationLines(log, "*", s.key)) << s.key;
    }
    // 450 reads less the rig's translation and rotation. The second progress count and the
    // remaining calibration keys, left out for an empty tree, are read here.
    EXPECT_EQ(448, allConfigurationLines(log));

    // In the transcript's read order (each key's read positions).
    std::vector<std::pair<int, std::string>> order;
    // A key read twice enters the list under both of its positions. Sorting by position then
    // rebuilds the sequence across the transcript, whatever order its settings are listed in.
    for (const Setting& s : SlamConfigTest::settings()) {
        for (int n : s.reads) order.push_back({n, s.key});
    }
    std::sort(order.begin(), order.end());
    std::vector<std::string> expected;
    for (const auto& entry : order) {
        // 446 and 447 are the positions of the two rig keys that the pose makes superfluous.
        if (entry.first != 446 && entry.first != 447) expected.push_back(entry.second);
    }
    std::vector<std::string> logged;
    const std::string prefix = "DEBUG: Configuration: *";
    for (const std::string& m : log.messages()) {
        // The key is the text between the star and the first " (", the same delimiter that
        // configurationLines() relies on.
        if (m.compare(0, prefix.size(), prefix) == 0)
            logged.push_back(m.substr(prefix.size(), m.find(" (") - prefix.size()));
    }
    EXPECT_EQ(expected, logged);
    // The key is read at position 4, so valueFor() wrote 1000 + 4.
    EXPECT_EQ(1, countMessage(log, "DEBUG: Configuration: *Vesko.SLAM.connectivityThresh (10) = 1004    # "));
    EXPECT_EQ(1, countMessage(log, "DEBUG: Configuration: *Vesko.SLAM.enabled (True) = False    # "));
    // The second read of a key read twice starts from what the first one stored.
    const std::string exportMap =
        "DEBUG: Configuration: *Vesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.exportMap ";
    // The default is False and the tree says true, so the first line shows False before the read
    // and the second already shows True.
    EXPECT_EQ(1, countMessage(log, exportMap + "(False) = True    # "));
    EXPECT_EQ(1, countMessage(log, exportMap + "(True) = True    # "));

    // Every plain key lands in its own field.
    for (const Setting& s : SlamConfigTest::settings()) {
        if (!s.slot || s.key.empty() || isConverted(s.field)) continue;
        std::string why;
        EXPECT_TRUE(SlamConfigTest::holds(s.slot(cfg), valueFor(s), why)) << s.key << ": " << why;
        std::string unchanged;
        // Guards the test itself: had the written value equalled the default, the check above
        // would pass even if the key were never read.
        EXPECT_FALSE(SlamConfigTest::holds(s.slot(cfg), s.tableDefault, unchanged)) << s.key << " needs another value";
    }

    // Converted, clamped, derived and named values.
    const auto& init = cfg.Tracker.InitializationTracker;
    // The two angles written for these fields are overridden by the verifier's 6 degrees, as in
    // the smaller test above.
    EXPECT_NEAR(std::cos(6.0 * kDegree), init.cosMinAngleForRobustPoint, 1e-6);
    EXPECT_NEAR(std::cos(3.996 * kDegree), init.cosMinAngleForTriangulation, 1e-6);
    // valueFor() wrote 70.25 for this key, and the conversion measures it from the right angle.
    EXPECT_NEAR(std::cos((90.0 - 70.25) * kDegree), init.cosMinAngleForEssentialMatrixPose, 1e-6);
    const auto& icp = cfg.Tracker.MapTracker.ICPKeyframeTracker;
    EXPECT_EQ(1118, icp.numKeyframesForConditionNum);
    // Both terms come from the tree now, and 261.5 is exact in float.
    EXPECT_EQ(131.25f + 130.25f, icp.totalNoise);
    EXPECT_EQ(3u, icp.weightFunctionCode);
    // The value written was above 2000 and is cut to the ceiling of 3.
    EXPECT_EQ(3u, cfg.Tracker.MapTracker.MapPointTracker.maxMultiCorrespondencesPerPoint);
    EXPECT_EQ(3u, cfg.KPILogger.targetMask);
    EXPECT_EQ(2, cfg.KeypointDetector.modeCode);
    // The threshold itself was written as 1030, and both limits follow it.
    EXPECT_EQ(1030, cfg.KeypointDetector.fastThresholdLow);
    EXPECT_EQ(1030, cfg.KeypointDetector.fastThresholdHigh);
    EXPECT_EQ(3, cfg.MapPointFinder.patchWarpingMethodCode);
    EXPECT_EQ(6, cfg.Tracker.MapInitializer.trackerCode);
    EXPECT_EQ(1, cfg.Tracker.RelocatorSBI.esmTypeCode);
    EXPECT_EQ(0, cfg.Tracker.ImageAlignmentTracker.esmTypeCode);
    EXPECT_EQ(0, cfg.Tracker.AnytimeTracker.esmTypeCode);
    EXPECT_EQ(2, cfg.Tracker.KeyframeSelector.keyframeDistanceModeCode);
    EXPECT_FALSE(cfg.Mapper.ICPFeatureExtractor.useNormalReference);
    EXPECT_EQ(1, cfg.Renderables.Map3d.Points.modeCode);
    EXPECT_EQ(2, cfg.Renderables.Map3d.ICPPoints.modeCode);
    // The two summands are unsigned values written at positions 374 and 375.
    EXPECT_EQ(2374u + 2375u, cfg.Mapper.SynchronousTasks.BundleAdjusterSyncTask.DWO.maxNumKeyframes);
    EXPECT_TRUE(cfg.stereoCamera.isInitialised());
    EXPECT_EQ(450.0f, cfg.stereoCamera.focalLength.getItem(0));
    // The last three numbers of the pose. The separate rotation key says 1 about the same axis, so
    // reading it instead would fail here.
    const double w[3] = {0.0, 0.0, 0.5};
    expectRotation(w, cfg.rigTransform, 1e-6);
    // The large-map test agrees with the values written: synchronous, no remover.
    EXPECT_TRUE(cfg.Mapper.synchronousMode);
    // Flipping the boolean defaults switched the large-map test on, the mapper to synchronous and
    // the remover off, so the overrides find nothing to change.
    EXPECT_FALSE(cfg.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled);
    // Only the bundle adjuster's time-out is left to report.
    EXPECT_EQ(1, log.count("NONDETERMINISM"));
    EXPECT_EQ(1, countMessage(log, kNondeterminism[2]));
}

// ---- the tree ----

TEST(ConfigFromXML, ReadsATreeFromAFile) {
    VkTest::TempDir dir;
    const std::string file = dir.path("slam.xml");
    ASSERT_TRUE(VkTest::TempDir::write(
        file,
        "<Config><Vesko><SLAM connectivityThresh=\"7\"><Mapper synchronousMode=\"true\"/></SLAM></Vesko></Config>"));
    VkTest::LogCapture log(Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    SLAM::ConfigDefault().set(cfg);
    SLAM::ConfigFromXML reader;
    // read() loads the tree into the reader and set() applies it afterwards. The defaults are
    // filled by the caller in between or before, since set() does not do that itself.
    ASSERT_TRUE(reader.read(AR::Common::Path(file.c_str())));
    ASSERT_TRUE(reader.set(cfg));
    EXPECT_EQ(7, cfg.connectivityThresh);
    EXPECT_TRUE(cfg.Mapper.synchronousMode);
}

// Three different numbers tell the sources apart: 5 from the external tree, 7 from the file, and
// the default of 10 if no tree were used.
TEST(ConfigFromXML, AFailedReadKeepsTheTreeInUse) {
    VkTest::TempDir dir;
    const std::string good = dir.path("slam.xml");
    const std::string missing = dir.path("missing.xml");
    ASSERT_TRUE(VkTest::TempDir::write(good, "<Config><Vesko><SLAM connectivityThresh=\"7\"/></Vesko></Config>"));
    // Lives outside both blocks, so it outlives the reader that points to it.
    AR::Common::ConfigNode external;
    fill(external, {{"Vesko.SLAM.connectivityThresh", "5"}});

    VkTest::LogCapture log(Logger::LEVEL_ERROR);
    // An external tree given earlier.
    {
        SLAM::ConfigFromXML reader;
        reader.setExternalConfigNode(&external);
        EXPECT_FALSE(reader.read(AR::Common::Path(missing.c_str())));
        // Checked in this block alone, because the log is shared and the second block adds the
        // same line again.
        EXPECT_EQ(1, countMessage(log, "ERROR: Failure reading SLAM configuration " + missing));
        SLAM::Config_Vesko cfg;
        SLAM::ConfigDefault().set(cfg);
        ASSERT_TRUE(reader.set(cfg));
        EXPECT_EQ(5, cfg.connectivityThresh);
    }
    // A tree read earlier stays alive and in use.
    {
        SLAM::ConfigFromXML reader;
        ASSERT_TRUE(reader.read(AR::Common::Path(good.c_str())));
        // The earlier tree may be replaced only once the new file has been read. Dropping it
        // beforehand would leave set() with nothing to apply.
        EXPECT_FALSE(reader.read(AR::Common::Path(missing.c_str())));
        SLAM::Config_Vesko cfg;
        SLAM::ConfigDefault().set(cfg);
        ASSERT_TRUE(reader.set(cfg));
        EXPECT_EQ(7, cfg.connectivityThresh);
    }
}

// Calling set() without read() or setExternalConfigNode() is a mistake in the calling code, so it
// raises an assert naming the node and also returns false. The logger's level has to be right
// again on this early way out too.
TEST(ConfigFromXML, WithoutATreeReportsAndFails) {
    VkTest::LogCapture log(Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    SLAM::ConfigDefault().set(cfg);
    SLAM::ConfigFromXML reader;
    EXPECT_FALSE(reader.set(cfg));
    EXPECT_EQ(1, log.asserts("node"));
    EXPECT_EQ(Logger::LEVEL_ERROR, Logger::getInstance().getLevel());
}

}  // namespace
