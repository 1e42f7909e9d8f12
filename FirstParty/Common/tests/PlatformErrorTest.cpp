/*
 * Checks the platform layer's error value, log, strings, process calls and library loading
 * directly, without OS in between. Failures show up in up to three places, which the tests read
 * together: the return value, the pending error that arGetError takes and clears, and the captured
 * log. A leading arGetError drops what an earlier test may have left.
 */
#include "arError.h"
#include "arLibrary.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace {

TEST(PlatformError, GetErrorTakesTheLastValueOnce) {
    arGetError();
    EXPECT_EQ(0, arSetError(AR_ERROR_INVALID_VALUE));
    // Replaces the value set before it; errors do not queue.
    EXPECT_EQ(0, arSetError(AR_ERROR_TIMEOUT));
    EXPECT_EQ(8u, arGetError());
    EXPECT_EQ(0u, arGetError());
}

TEST(PlatformLog, WritesTheMessageAsTextAtPlatformLevel2) {
    VkTest::KalLogCapture capture;
    // Used as a format, this text would read an argument that was never passed.
    EXPECT_EQ(0, arLogMessage(1, "AR", "50% done %s"));
    EXPECT_EQ(0, arLogMessage(4, "XY", "warning"));
    const auto lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("50% done %s", lines[0].text);
    EXPECT_EQ(2, lines[0].level);
    EXPECT_EQ("arLog.cpp", lines[0].file);
    // Plain arLogMessage logs under a fixed place inside arLog.cpp, so moving that statement means
    // changing this number.
    EXPECT_EQ(42, lines[0].line);
    EXPECT_EQ("warning", lines[1].text);
}

TEST(PlatformLog, AtTheCallersSiteNamesItsUnitAndLine) {
    VkTest::KalLogCapture capture;
    EXPECT_EQ(0, arLogMessageAt(1, "../../FirstParty/VIO/src/SensorProcessor.cpp", 212, "a 50% text"));
    EXPECT_EQ(0, arLogMessageAt(4, "Unit.cpp", 9, "b"));
    // Level 0 succeeds without output and a null message fails without output, so four calls leave
    // two lines.
    EXPECT_EQ(0, arLogMessageAt(0, "Unit.cpp", 9, "hidden"));
    EXPECT_EQ(-1, arLogMessageAt(1, "Unit.cpp", 9, nullptr));
    const auto lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("SensorProcessor.cpp", lines[0].file);
    EXPECT_EQ(212, lines[0].line);
    EXPECT_EQ(2, lines[0].level);
    EXPECT_EQ("a 50% text", lines[0].text);
    EXPECT_EQ("Unit.cpp", lines[1].file);
    EXPECT_EQ(9, lines[1].line);
}

TEST(PlatformLog, LevelZeroAndNullMessageWriteNothing) {
    VkTest::KalLogCapture capture;
    EXPECT_EQ(0, arLogMessage(0, "AR", "hidden"));
    EXPECT_EQ(-1, arLogMessage(1, "AR", nullptr));
    EXPECT_TRUE(capture.lines().empty());
}

TEST(PlatformStrings, KnownAndUnknownIdentifiers) {
    arGetError();
    EXPECT_STREQ("Norvane", arGetString(0x10001000u));
    EXPECT_STREQ("0.1", arGetString(0x10001001u));
    EXPECT_STREQ("", arGetString(0x10001002u));
    EXPECT_EQ(0u, arGetError());

    VkTest::KalLogCapture capture;
    // An unknown identifier gives null and error 3, and the log shows it in decimal: 0x10001003 is
    // 268439555.
    EXPECT_EQ(nullptr, arGetString(0x10001003u));
    EXPECT_EQ(3u, arGetError());
    EXPECT_EQ(std::vector<std::string>{"Cannot get unknown string type 268439555"}, capture.texts());
}

TEST(PlatformProcess, SystemInfoAndUnavailableCalls) {
    const ARSystemInfo* info = arGetSystemInfo();
    ASSERT_NE(nullptr, info);
    // Both calls return the same pointer, so the information is shared and not the caller's to
    // free.
    EXPECT_EQ(info, arGetSystemInfo());
    EXPECT_EQ(0u, info->reserved);
    EXPECT_EQ(nullptr, arGetLibraryPath());
}

TEST(PlatformProcess, OwnDlErrorNeverReportsALoaderError) {
    VkTest::KalLogCapture capture;
    EXPECT_STREQ("instrumented dlerror from NUR", arDlError());
    const auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("instrumented dlerror() from NUR", lines[0].text);
    EXPECT_EQ(2, lines[0].level);
    EXPECT_EQ(108, lines[0].line);
}

// arCxaThreadAtexit takes a plain function, which cannot capture, so the count is a global.
int g_destructorCalls = 0;
void countDestructor(void*) { ++g_destructorCalls; }

TEST(PlatformProcess, OwnThreadAtexitRegistersNothing) {
    int object = 0;
    EXPECT_EQ(0, arCxaThreadAtexit(countDestructor, &object, nullptr));
    EXPECT_EQ(0, g_destructorCalls);
}

TEST(PlatformLibrary, LoadsAndFreesALibrary) {
    arGetError();
    void* handle = arLoadLibrary(AR_TEST_LIBRARY);
    ASSERT_NE(nullptr, handle);
    // Finding a symbol through dlsym shows that the handle is one the system loader knows.
    EXPECT_NE(nullptr, dlsym(handle, "KAL_perf_get_time_us"));
    EXPECT_EQ(0, arFreeLibrary(handle));
    EXPECT_EQ(0u, arGetError());
}

TEST(PlatformLibrary, ReportsBadPathsAndHandles) {
    struct Case {
        const char* path;
        uint32_t error;
        const char* message;
    };
    const Case cases[] = {
        {nullptr, 2, "arLoadLibrary(): Invalid path"},
        {"/nonexistent/libnothing.so", 6, "arLoadLibrary(): Could not load /nonexistent/libnothing.so"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the comparison sees that case's messages alone.
        VkTest::KalLogCapture capture;
        arGetError();
        EXPECT_EQ(nullptr, arLoadLibrary(c.path));
        EXPECT_EQ(c.error, arGetError());
        EXPECT_EQ(std::vector<std::string>{c.message}, capture.texts());
    }
    VkTest::KalLogCapture capture;
    EXPECT_EQ(-1, arFreeLibrary(nullptr));
    EXPECT_EQ(4u, arGetError());
    EXPECT_EQ(std::vector<std::string>{"arFreeLibrary(): Module handle is invalid"}, capture.texts());
}

}  // namespace
