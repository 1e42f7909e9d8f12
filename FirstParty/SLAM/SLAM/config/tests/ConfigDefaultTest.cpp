/*
 * Checks the record that ConfigDefault fills against the transcript's list of settings. The
 * transcript is first matched with the read numbers of the key table, so that the defaults
 * compared afterwards rest on a complete list. The remaining tests pin what set() does besides
 * storing values: it turns one stereo option off and logs that, keeps three angles in degrees, and
 * leaves alone some fields that were set beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "SLAM/config/keytable/ConfigKeyTable.h"
#include "ConfigTranscript.h"
#include "SLAM/config/ConfigDefault.h"
#include "SLAM/config/Config_Vesko.h"
#include "VkTest/LogCapture.h"

namespace {

using SlamConfigTest::Setting;

const char* const kStereoObservations = "Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations";
const char* const kTotalNoise = "Tracker.MapTracker.ICPKeyframeTracker.totalNoise";

TEST(ConfigDefault, TheSettersTableHoldsEveryKeyAtItsReadPosition) {
    int transcribedReads = 0;
    int keys = 0;
    for (const Setting& s : SlamConfigTest::settings()) {
        if (s.key.empty()) continue;
        ++keys;
        transcribedReads += static_cast<int>(s.reads.size());
    }
    // Seven keys are read twice.
    EXPECT_EQ(443, keys);
    // 443 keys plus one further read for each of the seven gives 450, the total that the numbered
    // rows of the key table must reach as well.
    EXPECT_EQ(450, transcribedReads);

    int reads = 0;
    for (const SLAM::ConfigKeyTable::ConfigKey& row : SLAM::ConfigKeyTable::configKeys()) {
        // Rows numbered 0 are left out of both the count and the lookup.
        if (row.number == 0) continue;
        ++reads;
        const Setting* s = SlamConfigTest::findSetting(row.key);
        // This check is fatal because the next line dereferences s.
        ASSERT_NE(nullptr, s) << row.key;
        EXPECT_NE(s->reads.end(), std::find(s->reads.begin(), s->reads.end(), row.number)) << row.key;
    }
    EXPECT_EQ(450, reads);
}

TEST(ConfigDefault, EveryFieldHoldsItsTranscriptDefault) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    EXPECT_TRUE(SLAM::ConfigDefault().set(cfg));
    int checked = 0;
    for (const Setting& s : SlamConfigTest::settings()) {
        if (!s.slot) continue;
        std::string expected = s.tableDefault;
        // The stereo rule turns the stored true off while the mapper's stereo mode is off.
        if (s.field == kStereoObservations) expected = "false";
        // Transcribed without a default: the record starts it at 0 so that it is never
        // read uninitialised; the reader sums it.
        if (s.field == kTotalNoise) expected = "0";
        std::string why;
        EXPECT_TRUE(SlamConfigTest::holds(s.slot(cfg), expected, why)) << s.field << ": " << why;
        ++checked;
    }
    EXPECT_EQ(469, checked);
    // Counted apart from the record's contents: filling the defaults must not raise an assert
    // either.
    EXPECT_EQ(0, log.allAsserts());
}

TEST(ConfigDefault, KeepsTheInitialisationAnglesInDegrees) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    SLAM::ConfigDefault().set(cfg);
    EXPECT_EQ(4.0f, cfg.Tracker.InitializationTracker.cosMinAngleForRobustPoint);
    EXPECT_EQ(2.4f, cfg.Tracker.InitializationTracker.cosMinAngleForTriangulation);
    EXPECT_EQ(2.0f, cfg.Tracker.InitializationTracker.cosMinAngleForEssentialMatrixPose);
}

TEST(ConfigDefault, LogsItsCallAndTheStereoRule) {
    VkTest::LogCapture log;
    SLAM::Config_Vesko cfg;
    SLAM::ConfigDefault().set(cfg);
    const std::vector<std::string> expected = {
        "INFO: SLAM::ConfigDefault::set()",
        "INFO: !!! Mapper stereo mode is disabled - following options are overridden",
        "INFO: - Vesko.SLAM.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.useStereoObservations 1 -> 0"};
    // Comparing the whole list fixes the order of the lines and rejects an extra one. The flag is
    // printed as a number, so true to false reads 1 -> 0.
    EXPECT_EQ(expected, log.messages());
}

TEST(ConfigDefault, LeavesTheConstructedFieldsAlone) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    SLAM::Config_Vesko cfg;
    // These values go in before set() runs, so a default written over one of them would show in
    // the checks below.
    cfg.KeypointDetector.debugName = "detector";
    cfg.KeypointDetector.debugFlag = true;
    cfg.rigTransform.translation() = AR::Math::Vec3F(1.0f, 2.0f, 3.0f);
    cfg.stereoCamera.fovX = 1.5f;
    SLAM::ConfigDefault().set(cfg);
    EXPECT_STREQ("detector", cfg.KeypointDetector.debugName.c_str());
    EXPECT_TRUE(cfg.KeypointDetector.debugFlag);
    EXPECT_EQ(3.0f, cfg.rigTransform.translation().getItem(2));
    EXPECT_EQ(1.5f, cfg.stereoCamera.fovX);
}

}  // namespace
