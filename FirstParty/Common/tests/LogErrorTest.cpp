/*
 * Checks that a failed AR_ASSERT writes a single log line naming the expression and source file,
 * and that the code after it still runs.
 */
#include "AR/Common/LogError.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

TEST(LogError, WritesOneErrorLineAndContinues) {
    VkTest::KalLogCapture capture;
    int reached = 0;
    AR_ASSERT(1 == 2);
    reached = 1;
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(texts[0].rfind("AR ERROR: AR_ASSERT 1 == 2 ", 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("LogErrorTest.cpp("), std::string::npos);
}
