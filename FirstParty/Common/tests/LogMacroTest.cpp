/*
 * Checks the AR_LOG macros and the LogCapture helper that other logger tests depend on. The macros
 * have to test the level before they touch their arguments and have to pass on the calling
 * function. LogCapture collects lines while it lives and puts level, flags, filter entries and log
 * file back in its destructor, so the tests open it in an inner scope and look at the shared
 * Logger after that scope ends.
 */
#include <gtest/gtest.h>

#include "AR/Common/LogFilter.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::Common::LogFilter;
using AR::Common::Logger;
using AR::Common::Path;

TEST(LogMacroTest, WritesAtOrBelowTheLevelAndFormatsNothingAbove) {
    VkTest::LogCapture capture(Logger::LEVEL_WARNING);
    // Counts how often an argument is evaluated. The debug line is above LEVEL_WARNING, so its
    // ++evaluated must not run and the count stays at 1.
    int evaluated = 0;
    AR_LOG_WARNING("warned %d", ++evaluated);
    AR_LOG_DEBUG("hidden %d", ++evaluated);
    AR_LOG(Logger::LEVEL_ERROR, "error %s", "text");
    EXPECT_EQ(1, evaluated);
    ASSERT_EQ(2u, capture.messages().size());
    EXPECT_EQ("WARNING: warned 1", capture.messages()[0]);
    EXPECT_EQ("ERROR: error text", capture.messages()[1]);
}

TEST(LogMacroTest, NamesTheCallingFunction) {
    VkTest::LogCapture capture(Logger::LEVEL_ERROR, Logger::FLAG_LEVEL | Logger::FLAG_FUNCTION);
    AR_LOG_ERROR("x");
    ASSERT_EQ(1u, capture.lines().size());
    // TestBody is the method that gtest's TEST macro generates around this code.
    EXPECT_NE(std::string::npos, capture.lines()[0].find("TestBody")) << capture.lines()[0];
}

TEST(LogCaptureTest, RestoresLevelAndEveryFlag) {
    Logger& logger = Logger::getInstance();
    const int level = logger.getLevel();
    uint32_t flags = 0;
    // Asks for one bit at a time, because getFlag with several bits is true as soon as one of them
    // is set.
    for (uint32_t bit = 1; bit <= Logger::FLAG_LEVEL; bit <<= 1) flags |= logger.getFlag(bit) ? bit : 0;
    {
        VkTest::LogCapture capture(Logger::LEVEL_VERBOSE, Logger::FLAG_TIMEDATE | Logger::FLAG_FILENAME);
        EXPECT_EQ(Logger::LEVEL_VERBOSE, logger.getLevel());
        EXPECT_TRUE(logger.getFlag(Logger::FLAG_TIMEDATE));
        EXPECT_FALSE(logger.getFlag(Logger::FLAG_LEVEL));
    }
    EXPECT_EQ(level, logger.getLevel());
    for (uint32_t bit = 1; bit <= Logger::FLAG_LEVEL; bit <<= 1)
        EXPECT_EQ((flags & bit) != 0, logger.getFlag(bit)) << "flag " << bit;
}

TEST(LogCaptureTest, KeepSettingsLeavesLevelAndFlagsAsTheyAre) {
    Logger& logger = Logger::getInstance();
    VkTest::LogCapture outer(Logger::LEVEL_INFO, Logger::FLAG_FUNCTION);
    {
        VkTest::LogCapture inner(VkTest::LogCapture::KEEP_SETTINGS);
        EXPECT_EQ(Logger::LEVEL_INFO, logger.getLevel());
        EXPECT_TRUE(logger.getFlag(Logger::FLAG_FUNCTION));
        EXPECT_FALSE(logger.getFlag(Logger::FLAG_LEVEL));
        // Changed inside the inner scope on purpose: KEEP_SETTINGS leaves the settings alone at
        // the start, but the level must still be LEVEL_INFO again after the scope.
        logger.setLevel(Logger::LEVEL_ERROR);
        AR_LOG_ERROR("both");
        EXPECT_EQ(1u, inner.lines().size());
    }
    EXPECT_EQ(Logger::LEVEL_INFO, logger.getLevel());
    // A nested capture does not take lines away from the outer one; both receive "both".
    EXPECT_EQ(1u, outer.lines().size());
}

TEST(LogCaptureTest, RestoresFilterEntriesAndDropsALogFileSetMeanwhile) {
    Logger& logger = Logger::getInstance();
    const int rootLevel = logger.getLogFilter().getLevel(nullptr, 0);
    VkTest::TempDir folder;
    const std::string file = folder.path("capture.log");
    {
        VkTest::LogCapture capture(Logger::LEVEL_ERROR);
        logger.getLogFilter().setFilterLevel("A::B", Logger::LEVEL_VERBOSE, LogFilter::LOG_FILTER_REPLACE);
        logger.getLogFilter().setFilterLevel(nullptr, Logger::LEVEL_OFF, LogFilter::LOG_FILTER_REPLACE);
        logger.setFile(Path(file.c_str(), Path::FILE_SYSTEM), true, false);
        AR_LOG_ERROR("to the file");
    }
    EXPECT_EQ(0u, logger.getLogFilter().children.size());
    EXPECT_EQ(rootLevel, logger.getLogFilter().getLevel("A::B::f", 0));
    // A second capture writes another error after the first has gone. If the log file were still
    // set, that line would show up in the file as well.
    VkTest::LogCapture capture(Logger::LEVEL_ERROR);
    AR_LOG_ERROR("not to the file");
    EXPECT_EQ("AR ERROR: to the file\n", VkTest::TempDir::read(file));
}

}  // namespace
