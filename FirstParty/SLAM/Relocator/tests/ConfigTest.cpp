// The relocaliser's two configuration setters against the settings as
// documented (the transcript below is written from the documentation, not from
// the setters' table).
#include "Relocator/ConfigDefault.h"
#include "Relocator/ConfigFromXML.h"
#include "Relocator/Config_Vesko.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Path.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Relocator::Config_Vesko;

// The overloads turn any field into text, so one table can hold expectations for fields of
// different types. The field's own type selects the overload.
std::string text(bool v) { return v ? "true" : "false"; }
std::string text(int v) { return std::to_string(v); }
std::string text(unsigned v) { return std::to_string(v); }
// A stream prints 0.75 as "0.75", where std::to_string would give "0.750000" and not match the
// table.
std::string text(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
// The added quotes are part of the expected text, so the path /tmp/corr reads back with a quote on
// either side.
std::string text(const AR::Common::String& v) { return std::string("\"") + v.c_str() + "\""; }

// One row per field. The same rows drive the tests of the defaults, of the empty tree and of
// reading the keys, so a new setting needs only a new row and an updated key count.
struct Setting {
    // Empty for a field without a key.
    std::string key;
    std::function<std::string(const Config_Vesko&)> read;
    std::string builtIn;
    // A value of the key that differs from the built-in one, and how it reads back.
    std::string other;
    // Differs from other where the text is converted on the way in: the mode OBJECT reads back as
    // 2, and a path gains its quotes.
    std::string otherReadBack;
};

// Expands to a lambda without captures, so it can sit in a static table. The argument may be a
// nested member or an array element, such as KeypointDetector.fastThreshold[2].
#define GET(member) [](const Config_Vesko& c) { return text(c.member); }

// The documented keys in reading order, then the keyless detector fields.
const std::vector<Setting>& settings() {
    // Built on the first call and shared by the tests afterwards. It holds 35 rows with a key and
    // 3 without.
    static const std::vector<Setting> all = {
        {"Vesko.Relocator.enabled", GET(enabled), "true", "false", "false"},
        {"Vesko.Relocator.synchronousModeEnabled", GET(synchronousModeEnabled), "false", "true", "true"},
        {"Vesko.Relocator.delayFrames", GET(delayFrames), "5", "7", "7"},
        {"Vesko.Relocator.maxSimultaneousTargets", GET(maxSimultaneousTargets), "1", "4", "4"},
        {"Vesko.Relocator.PoseEstimator.outlierRate", GET(PoseEstimator.outlierRate), "0.75", "0.5", "0.5"},
        {"Vesko.Relocator.PoseEstimator.minIterations", GET(PoseEstimator.minIterations), "50", "20", "20"},
        {"Vesko.Relocator.PoseEstimator.maxIterations", GET(PoseEstimator.maxIterations), "500", "900", "900"},
        {"Vesko.Relocator.PoseEstimator.minInliers", GET(PoseEstimator.minInliers), "18", "12", "12"},
        {"Vesko.Relocator.PoseEstimator.testSetIsFullSet", GET(PoseEstimator.testSetIsFullSet), "false", "true",
         "true"},
        {"Vesko.Relocator.PoseEstimator.ransacFilterById", GET(PoseEstimator.ransacFilterById), "false", "true",
         "true"},
        {"Vesko.Relocator.Features.delayFrames", GET(Features.delayFrames), "5", "9", "9"},
        {"Vesko.Relocator.Features.testPoseUsingTracker", GET(Features.testPoseUsingTracker), "true", "false",
         "false"},
        {"Vesko.Relocator.Features.extractLevel2Features", GET(Features.extractLevel2Features), "false", "true",
         "true"},
        {"Vesko.Relocator.Features.filterByOrientation", GET(Features.filterByOrientation), "false", "true", "true"},
        {"Vesko.Relocator.Features.filterDuplicates", GET(Features.filterDuplicates), "false", "true", "true"},
        {"Vesko.Relocator.Features.useCenterPointVoting", GET(Features.useCenterPointVoting), "false", "true",
         "true"},
        {"Vesko.Relocator.Features.numTargetsToVoteFor", GET(Features.numTargetsToVoteFor), "3", "6", "6"},
        {"Vesko.Relocator.Features.useNFT4Features", GET(Features.useNFT4Features), "true", "false", "false"},
        {"Vesko.Relocator.Features.maxTargetsDetectedPerFrame", GET(Features.maxTargetsDetectedPerFrame), "2", "3",
         "3"},
        {"Vesko.Relocator.Features.dumpCorrespondenceData", GET(Features.dumpCorrespondenceData), "false", "true",
         "true"},
        {"Vesko.Relocator.Features.correspondenceOutputPath", GET(Features.correspondenceOutputPath), "\".\"",
         "/tmp/corr", "\"/tmp/corr\""},
        {"Vesko.Relocator.KeypointDetector.mode", [](const Config_Vesko& c) { return text(int(c.KeypointDetector.mode)); },
         "1", "OBJECT", "2"},
        {"Vesko.Relocator.KeypointDetector.fastThreshold", GET(KeypointDetector.fastThreshold[2]), "80", "30", "30"},
        {"Vesko.Relocator.KeypointDetector.harrisThreshold", GET(KeypointDetector.harrisThreshold), "2000", "800",
         "800"},
        {"Vesko.Relocator.KeypointDetector.numLevels", GET(KeypointDetector.numLevels), "2", "3", "3"},
        {"Vesko.Relocator.KeypointDetector.Dynamic.enabled", GET(KeypointDetector.Dynamic.enabled), "true", "false",
         "false"},
        {"Vesko.Relocator.KeypointDetector.Dynamic.lowSigma", GET(KeypointDetector.Dynamic.lowSigma), "5", "6", "6"},
        {"Vesko.Relocator.KeypointDetector.Dynamic.lowBarrier", GET(KeypointDetector.Dynamic.lowBarrier), "15", "16",
         "16"},
        {"Vesko.Relocator.KeypointDetector.Dynamic.medSigma", GET(KeypointDetector.Dynamic.medSigma), "15", "17",
         "17"},
        {"Vesko.Relocator.KeypointDetector.Dynamic.medBarrier", GET(KeypointDetector.Dynamic.medBarrier), "25", "26",
         "26"},
        {"Vesko.Relocator.KeypointDetector.Dynamic.highSigma", GET(KeypointDetector.Dynamic.highSigma), "40", "41",
         "41"},
        {"Vesko.Relocator.KeypointDetector.Dynamic.highBarrier", GET(KeypointDetector.Dynamic.highBarrier), "35",
         "36", "36"},
        {"Vesko.Relocator.KeypointDetector.Dynamic.boostSparseCells", GET(KeypointDetector.Dynamic.boostSparseCells),
         "false", "true", "true"},
        {"Vesko.Relocator.KeypointDetector.maxPointsPerCell", GET(KeypointDetector.maxPointsPerCell), "-1", "12",
         "12"},
        {"Vesko.Relocator.KeypointDetector.maxPoints", GET(KeypointDetector.maxPoints), "400", "250", "250"},
        {"", GET(KeypointDetector.fastThreshold[0]), "17", "", ""},
        {"", GET(KeypointDetector.fastThreshold[1]), "60", "", ""},
        {"", GET(KeypointDetector.Dynamic.gradientOnCoarserLevel), "true", "", ""},
    };
    return all;
}

// A record whose every field differs from its built-in value.
Config_Vesko spoiled() {
    // Starting from these values exposes a setter that leaves a field out, because the field would
    // still hold the spoiled value instead of the built-in one.
    Config_Vesko c;
    c.synchronousModeEnabled = true;
    c.enabled = false;
    c.delayFrames = c.maxSimultaneousTargets = -9;
    // Filled by position, so the values depend on the member order: the outlier rate, three
    // counts, then two flags.
    c.PoseEstimator = {-9.0f, 9, 9, 9, true, true};
    c.Features.extractLevel2Features = c.Features.filterByOrientation = c.Features.filterDuplicates = true;
    c.Features.useNFT4Features = c.Features.testPoseUsingTracker = false;
    c.Features.delayFrames = c.Features.maxTargetsDetectedPerFrame = c.Features.numTargetsToVoteFor = -9;
    c.Features.useCenterPointVoting = c.Features.dumpCorrespondenceData = true;
    c.Features.correspondenceOutputPath = "spoiled";
    AR::CV::FASTHarris::CONFIG& k = c.KeypointDetector;
    k.mode = 9;
    k.numLevels = k.fastThreshold[0] = k.fastThreshold[1] = k.fastThreshold[2] = k.harrisThreshold = -9;
    k.maxPointsPerCell = k.maxPoints = -9;
    k.Dynamic = {false, -9, -9, -9, -9, -9, -9, false, true};
    return c;
}

// Applies the defaults first and the given keys on top, so a field without a key ends up with its
// built-in value whatever cfg held before. Returns the result of the reader.
bool configure(Config_Vesko& cfg, const std::vector<std::pair<std::string, std::string>>& keys) {
    AR::Common::ConfigNode node;
    for (const auto& kv : keys) node.setDescendentAttribute(kv.first.c_str(), kv.second.c_str());
    Relocator::ConfigDefault().set(cfg);
    Relocator::ConfigFromXML reader;
    reader.setExternalConfigNode(&node);
    return reader.set(cfg);
}

TEST(RelocatorConfig, DefaultsAreTheDocumentedValuesAndLeaveTheKeylessTextAndFlag) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    Config_Vesko c = spoiled();
    // ConfigDefault has to leave these two fields alone, so they get recognisable values here that
    // are checked after set().
    c.KeypointDetector.staticMaskFileName = "mask.png";
    c.KeypointDetector.useStaticMask = true;
    EXPECT_TRUE(Relocator::ConfigDefault().set(c));
    for (const Setting& s : settings()) EXPECT_EQ(s.builtIn, s.read(c)) << s.key;
    EXPECT_STREQ("mask.png", c.KeypointDetector.staticMaskFileName.c_str());
    EXPECT_TRUE(c.KeypointDetector.useStaticMask);
    EXPECT_EQ(1, log.countEnding("INFO: Relocator::ConfigDefault::set()"));

    // Below INFO nothing is logged.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_DEBUG);
    Relocator::ConfigDefault().set(c);
    // The same call logged once at LEVEL_INFO, so the count of 0 shows that LEVEL_DEBUG lets less
    // through than LEVEL_INFO.
    EXPECT_EQ(0, quiet.count("ConfigDefault"));
}

TEST(RelocatorConfig, EmptyTreeGivesTheBuiltInValues) {
    Config_Vesko c = spoiled();
    ASSERT_TRUE(configure(c, {}));
    // Since configure() sets the defaults before reading, this shows that the reader does not
    // disturb them when no key is present.
    for (const Setting& s : settings()) EXPECT_EQ(s.builtIn, s.read(c)) << s.key;
}

TEST(RelocatorConfig, EveryKeyIsReadIntoItsField) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Setting& s : settings())
        if (!s.key.empty()) keys.emplace_back(s.key, s.other);
    // Guards the table itself: a row lost or added by accident would otherwise go unnoticed, as
    // the loops only check the rows that exist.
    ASSERT_EQ(35u, keys.size());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    Config_Vesko c;
    ASSERT_TRUE(configure(c, keys));
    // Each key is echoed by the tree's reader once, the two commented ones with their comments.
    for (const Setting& s : settings()) {
        // Rows without a key have no other value to compare. The two lower FAST thresholds follow
        // the fastThreshold key and have their own test.
        if (s.key.empty()) continue;
        EXPECT_EQ(s.otherReadBack, s.read(c)) << s.key;
        // The " (" ends the key name. Without it, the search for KeypointDetector.maxPoints would
        // also find the line for KeypointDetector.maxPointsPerCell and count 2.
        EXPECT_EQ(1, log.count(s.key + " (")) << s.key;
    }
    EXPECT_EQ(1, log.count("# Keypoint extraction mode: <SCENE> or OBJECT"));
    EXPECT_EQ(1, log.count("# Fixed value for FAST corner detection - ony used if dynamic.enabled is false!"));
}

TEST(RelocatorConfig, ModeNames) {
    struct Case {
        const char* name;  // null: no key
        uint8_t before;
        uint8_t after;
    };
    // The names match in any letter case, but only as a whole: Object2 is not taken for OBJECT. It
    // is tried from 1 and from 2, because a single row could not tell a kept value from a reset to
    // a fixed one. A missing key does reset the mode, from 2 to 1.
    const Case cases[] = {{"object", 1, 2}, {"OBJECT", 1, 2}, {"Scene", 2, 1}, {"Object2", 1, 1},
                          {"Object2", 2, 2}, {nullptr, 2, 1}, {"", 2, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name ? k.name : "(no key)");
        AR::Common::ConfigNode node;
        if (k.name) node.setDescendentAttribute("Vesko.Relocator.KeypointDetector.mode", k.name);
        Config_Vesko c;
        Relocator::ConfigDefault().set(c);
        // Set after the defaults, which would otherwise replace the starting value of the case
        // with 1.
        c.KeypointDetector.mode = k.before;
        Relocator::ConfigFromXML reader;
        reader.setExternalConfigNode(&node);
        ASSERT_TRUE(reader.set(c));
        EXPECT_EQ(k.after, c.KeypointDetector.mode);
    }
}

TEST(RelocatorConfig, FastThresholdSetsBothKeylessThresholds) {
    Config_Vesko c;
    // One key sets all three thresholds to 30, though the table reads it back only through element
    // 2.
    ASSERT_TRUE(configure(c, {{"Vesko.Relocator.KeypointDetector.fastThreshold", "30"}}));
    EXPECT_EQ(30, c.KeypointDetector.fastThreshold[0]);
    EXPECT_EQ(30, c.KeypointDetector.fastThreshold[1]);
    EXPECT_EQ(30, c.KeypointDetector.fastThreshold[2]);
    // configure() restores the defaults first, so 17, 60 and 80 show that the Harris key with the
    // same value of 30 leaves the FAST thresholds alone.
    ASSERT_TRUE(configure(c, {{"Vesko.Relocator.KeypointDetector.harrisThreshold", "30"}}));
    EXPECT_EQ(17, c.KeypointDetector.fastThreshold[0]);
    EXPECT_EQ(60, c.KeypointDetector.fastThreshold[1]);
    EXPECT_EQ(80, c.KeypointDetector.fastThreshold[2]);
}

TEST(RelocatorConfig, UnparsableValueStopsTheRead) {
    VkTest::LogCapture log;
    AR::Common::ConfigNode node;
    node.setDescendentAttribute("Vesko.Relocator.PoseEstimator.outlierRate", "0.5");
    node.setDescendentAttribute("Vesko.Relocator.PoseEstimator.minIterations", "many");
    node.setDescendentAttribute("Vesko.Relocator.PoseEstimator.maxIterations", "900");
    node.setDescendentAttribute("Vesko.Relocator.KeypointDetector.maxPoints", "250");
    // The defaults are not applied here, so any field still holding its spoiled value was not
    // written by the reader.
    Config_Vesko c = spoiled();
    Relocator::ConfigFromXML reader;
    reader.setExternalConfigNode(&node);
    EXPECT_FALSE(reader.set(c));
    // Shows how far the read got: outlierRate comes before the bad value and takes 0.5,
    // minIterations keeps its 9, and the valid 900 and 250 that follow are never applied.
    EXPECT_EQ(0.5f, c.PoseEstimator.outlierRate);
    EXPECT_EQ(9u, c.PoseEstimator.minIterations);
    EXPECT_EQ(9u, c.PoseEstimator.maxIterations);
    EXPECT_EQ(-9, c.KeypointDetector.maxPoints);
    // A missing mode key would have set the mode to 1, so the 9 shows that the detector settings
    // were not reached at all.
    EXPECT_EQ(9, c.KeypointDetector.mode);
    // Keys before it were read: absent bools and ints kept, the enabled key read as absent.
    EXPECT_FALSE(c.enabled);
    EXPECT_EQ(1, log.count("ERROR"));
}

TEST(RelocatorConfig, NullNodeAndMissingFile) {
    VkTest::LogCapture log;
    Config_Vesko c = spoiled();
    Relocator::ConfigFromXML reader;
    // A new reader has no tree. set() then reports an error and leaves the record as it was, hence
    // the -9 in delayFrames.
    EXPECT_FALSE(reader.set(c));
    EXPECT_EQ(1, log.countEnding("ERROR: Config node is null"));
    EXPECT_EQ(-9, c.delayFrames);

    VkTest::TempDir dir;
    const std::string missing = dir.path("missing.xml");
    EXPECT_FALSE(reader.read(AR::Common::Path(missing.c_str())));
    EXPECT_EQ(1, log.countEnding("ERROR: Failure reading SLAM Relocator configuration file " + missing));
    EXPECT_FALSE(reader.set(c));
    // The capture covers the whole test, so the count of 2 includes the error from the first
    // set(). The failed read() left the reader without a tree.
    EXPECT_EQ(2, log.countEnding("ERROR: Config node is null"));

    // A file that reads becomes the tree; an external null node drops it again.
    const std::string file = dir.path("relocator.xml");
    ASSERT_TRUE(VkTest::TempDir::write(file, "<Config><Vesko><Relocator delayFrames=\"11\"/></Vesko></Config>"));
    ASSERT_TRUE(reader.read(AR::Common::Path(file.c_str())));
    EXPECT_TRUE(reader.set(c));
    // 11 is neither the spoiled -9 nor the built-in 5, so it can only come from the file.
    EXPECT_EQ(11, c.delayFrames);
    reader.setExternalConfigNode(nullptr);
    EXPECT_FALSE(reader.set(c));
}

}  // namespace
