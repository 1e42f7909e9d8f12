#include <gtest/gtest.h>

#include "AR/Common/Logger.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::Common::Logger;

TEST(LogMacroTest, WritesAtOrBelowTheLevelAndFormatsNothingAbove) {
    VkTest::LogCapture capture(Logger::LEVEL_WARNING);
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
    EXPECT_NE(std::string::npos, capture.lines()[0].find("TestBody")) << capture.lines()[0];
}

TEST(LogCaptureTest, RestoresLevelAndEveryFlag) {
    Logger& logger = Logger::getInstance();
    const int level = logger.getLevel();
    uint32_t flags = 0;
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

}  // namespace
