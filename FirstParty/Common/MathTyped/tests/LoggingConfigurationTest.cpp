/*
 * Feeds small XML configurations to the logger and to its filter and checks the levels, flags, log
 * file and output lines that result. A fixture builds the XML around the attributes and children a
 * test supplies, and the test then initializes the logger, a separate filter, or both from it. The
 * logger is a single shared instance, so tests first set the values whose change they want to see.
 */
#include "AR/Common/ConfigNode.h"

#include "AR/Common/LogFilter.h"
#include "AR/Common/Logger.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using AR::Common::ConfigNode;
using AR::Common::LogFilter;
using AR::Common::Logger;

namespace {

// Gives each test a fresh configuration, while the logger it refers to is the one from
// getInstance. Some tests expect a level they never set, such as LEVEL_DEBUG in
// MissingNodeChangesNothing, and so rely on the state in which the fixture starts.
class LoggingConfigurationTest : public ::testing::Test {
protected:
    // A configuration whose "Vesko.Logging" node carries the given attributes and children.
    void configure(const std::string& attributes, const std::string& children = "") {
        // The text is joined without escaping, so attribute values must already be valid XML.
        const std::string xml =
            "<Config><Vesko><Logging " + attributes + ">" + children + "</Logging></Vesko></Config>";
        // A failure here returns from configure only; the calling test goes on.
        ASSERT_TRUE(config.setFromXMLString(xml.c_str()));
    }

    Logger& logger = Logger::getInstance();
    VkTest::LogCapture guard{VkTest::LogCapture::KEEP_SETTINGS};
    ConfigNode config;
};

}  // namespace

TEST_F(LoggingConfigurationTest, DefaultLevelSetsLoggerAndFilter) {
    // Starting from another level shows that the Debug result comes from the configuration.
    logger.setLevel(Logger::LEVEL_VERBOSE);
    configure("defaultLevel=\"Debug\"");
    logger.initializeLogSettingsFromConfiguration(config);
    EXPECT_EQ(Logger::LEVEL_DEBUG, logger.getLevel());
    EXPECT_EQ(3, logger.getLogFilter().getLevel(nullptr, 0));
}

// An unreadable word means off for both logger and filter, not the previous or default level. The
// warning is still delivered although the level ends at off.
TEST_F(LoggingConfigurationTest, UnknownLevelWordSwitchesLoggingOffAfterOneWarning) {
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    configure("defaultLevel=\"loud\"");
    logger.initializeLogSettingsFromConfiguration(config);
    EXPECT_EQ(Logger::LEVEL_OFF, logger.getLevel());
    EXPECT_EQ(0, logger.getLogFilter().getLevel(nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"AR WARNING: Unable to parse logging level: 'loud'\n"}), target.lines());
}

TEST_F(LoggingConfigurationTest, OnlyTrueSetsAFlag) {
    struct Key {
        const char* key;
        uint32_t flag;
    };
    const Key keys[] = {{"timedate", Logger::FLAG_TIMEDATE},
                        {"function", Logger::FLAG_FUNCTION},
                        {"filename", Logger::FLAG_FILENAME},
                        {"console", Logger::FLAG_CONSOLE},
                        {"filter", Logger::FLAG_FILTER}};
    struct Text {
        const char* text;
        bool set;
    };
    const Text texts[] = {{"true", true}, {"TRUE", true}, {"True", true},
                          {"1", false},   {"yes", false}, {"false", false}};
    for (const Key& key : keys) {
        for (const Text& text : texts) {
            // The flag starts as the opposite of the expected value, so each pass must change it.
            // This shows that "1" and "yes" actively clear a flag instead of being ignored.
            logger.setFlag(key.flag, !text.set);
            configure(std::string(key.key) + "=\"" + text.text + "\"");
            logger.initializeLogSettingsFromConfiguration(config);
            EXPECT_EQ(text.set, logger.getFlag(key.flag)) << key.key << "=" << text.text;
        }
    }
    // Absent keys change nothing.
    logger.setFlag(Logger::FLAG_TIMEDATE, true);
    configure("function=\"true\"");
    logger.initializeLogSettingsFromConfiguration(config);
    EXPECT_TRUE(logger.getFlag(Logger::FLAG_TIMEDATE));
    EXPECT_TRUE(logger.getFlag(Logger::FLAG_LEVEL));
}

TEST_F(LoggingConfigurationTest, LogFileKeyAppendsWithoutEmptying) {
    VkTest::TempDir folder;
    const std::string file = folder.path("log.txt");
    VkTest::TempDir::write(file, "before\n");
    logger.setFile(AR::Common::Path(folder.path("other.txt").c_str()), false, true);
    configure("logfile=\"" + file + "\"");
    logger.initializeLogSettingsFromConfiguration(config);
    logger.log2(Logger::LEVEL_ERROR, "one");
    logger.log2(Logger::LEVEL_ERROR, "two");
    // The file is closed before it is read back, so both lines are on disk by then.
    logger.closeFile();
    EXPECT_EQ("before\nAR ERROR: one\nAR ERROR: two\n", VkTest::TempDir::read(file));
    // The file set earlier stays empty, so the configured one has replaced it as the destination.
    EXPECT_EQ("", VkTest::TempDir::read(folder.path("other.txt")));
}

TEST_F(LoggingConfigurationTest, LogLevelEntriesFirstOneWins) {
    configure("defaultLevel=\"warning\"",
              "<LogLevel name=\"VIO::EKF\" level=\"verbose\"/>"
              "<LogLevel name=\"VIO::EKF\" level=\"error\"/>"
              "<LogLevel name=\"SLAM\" level=\"Error\"/>"
              "<LogLevel name=\"NoLevel\"/>"
              "<LogLevel level=\"info\"/>"
              "<loglevel name=\"Lower\" level=\"info\"/>"
              "<Other name=\"Other\" level=\"info\"/>"
              "<LogLevel name=\"VIO\" level=\"debug\"/>"
              "<LogLevel name=\"Bad\" level=\"loud\"/>");
    LogFilter filter;
    filter.initializeFromConfiguration(config);
    // Warning is 2, and it applies wherever no entry matches.
    EXPECT_EQ(2, filter.getLevel(nullptr, 0));
    // The verbose entry gives 5; the later error entry for the same name does not lower it to 1.
    EXPECT_EQ(5, filter.getLevel("VIO::EKF::update", 0));
    // 'VIO' was created by the longer entry first: its own entry comes too late.
    EXPECT_EQ(5, filter.getLevel("VIO::Other::f", 0));
    EXPECT_EQ(1, filter.getLevel("SLAM::Map::add", 0));
    // An unreadable level stores 0 for that name instead of falling back to the default 2.
    EXPECT_EQ(0, filter.getLevel("Bad", 0));
    // These entries lack a level, spell the element in lower case or use another element, so
    // lookups get the default.
    for (const char* skipped : {"NoLevel", "Lower", "Other"}) EXPECT_EQ(2, filter.getLevel(skipped, 0)) << skipped;
    // The logger's own level is the logger's business.
    EXPECT_EQ(Logger::LEVEL_DEBUG, logger.getLevel());
}

// A message has to pass both the logger's level and the filter. The filter drops "slam" because
// debug, 3, exceeds the 1 set for SLAM, and the logger drops the info message although VIO::EKF
// allows verbose.
TEST_F(LoggingConfigurationTest, ConfiguredFilterDecidesPerMethod) {
    configure("defaultLevel=\"debug\" filter=\"true\"",
              "<LogLevel name=\"VIO::EKF\" level=\"verbose\"/><LogLevel name=\"SLAM\" level=\"error\"/>");
    logger.initializeLogSettingsFromConfiguration(config);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    logger.logEx2(Logger::LEVEL_DEBUG, "F", "void VIO::EKF::update()", 1, "ekf");
    logger.logEx2(Logger::LEVEL_DEBUG, "F", "void SLAM::Map::add()", 1, "slam");
    logger.logEx2(Logger::LEVEL_ERROR, "F", "void SLAM::Map::add()", 1, "slam error");
    logger.logEx2(Logger::LEVEL_DEBUG, "F", "void Other::f()", 1, "other");
    logger.logEx2(Logger::LEVEL_INFO, "F", "void VIO::EKF::update()", 1, "above the current level");
    EXPECT_EQ((std::vector<std::string>{"AR DEBUG: ekf\n", "AR ERROR: slam error\n", "AR DEBUG: other\n"}),
              target.lines());
}

TEST_F(LoggingConfigurationTest, MissingNodeChangesNothing) {
    // The level sits on the Vesko element and there is no Logging child, so "off" must not be
    // picked up.
    ASSERT_TRUE(config.setFromXMLString("<Config><Vesko defaultLevel=\"off\"/></Config>"));
    logger.setFlag(Logger::FLAG_FUNCTION, true);
    logger.initializeLogSettingsFromConfiguration(config);
    LogFilter filter;
    filter.initializeFromConfiguration(config);
    EXPECT_EQ(Logger::LEVEL_DEBUG, logger.getLevel());
    EXPECT_TRUE(logger.getFlag(Logger::FLAG_FUNCTION));
    EXPECT_TRUE(logger.getFlag(Logger::FLAG_CONSOLE));
    EXPECT_TRUE(filter.children.empty());
    // A filter that found no configuration answers with 2, the warning level.
    EXPECT_EQ(2, filter.getLevel(nullptr, 0));
}
