/*
 * Drives the process-wide Logger from the decision whether a line is written to the places it ends
 * up in. A line passes the current level and, when FLAG_FILTER is set, the per-method filter; it
 * is then decorated according to the flags and handed to the log file or the platform log, and to
 * the registered targets. Since all tests share one logger, the fixture restores its settings
 * around each of them. The later tests cover what happens under the logger's mutex: reports raised
 * while a line is being written, targets that log themselves, and several threads at once.
 */
#include "AR/Common/Logger.h"

#include "AR/Common/LogFilter.h"
#include "AR/Common/Path.h"
#include "VkTest/LogCapture.h"
#include "VkTest/PinnedClock.h"
#include "VkTest/TempDir.h"
#include "arError.h"
#include "arTime.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using AR::Common::LogFilter;
using AR::Common::Logger;
using AR::Common::LogTarget;
using AR::Common::Path;
using AR::Common::StringPortion;

namespace {

// gtest builds a new fixture for each test, so the guard records the settings before the test body
// and restores them after it. Tests can change level, flags, file and filter without undoing it
// themselves.
class LoggerTest : public ::testing::Test {
protected:
    Logger& logger = Logger::getInstance();
    VkTest::LogCapture guard{VkTest::LogCapture::KEEP_SETTINGS};
};

// "YYYY-MM-DD hh:mm:ss" as the platform reports it now.
std::string platformDateTime() {
    uint32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    arTimeGetLocalTime(&y, &mo, &d, &h, &mi, &s);
    char text[64];
    snprintf(text, sizeof(text), "%u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, s);
    return text;
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty: it would match everywhere
    // and the loop would not end.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

void setOnlyFlags(Logger& logger, uint32_t flags) {
    // 63 is all bits from 1 to 32. They are cleared first because setFlag with true adds bits and
    // leaves the others set.
    logger.setFlag(63, false);
    logger.setFlag(flags, true);
}

}  // namespace

TEST_F(LoggerTest, DefaultsWriteDebugLinesToThePlatformLogAndSuppressInfo) {
    // These are the logger's untouched defaults, so this test also depends on the other tests
    // leaving no changed settings behind.
    EXPECT_EQ(Logger::LEVEL_DEBUG, logger.getLevel());
    EXPECT_TRUE(logger.getFlag(Logger::FLAG_CONSOLE));
    EXPECT_TRUE(logger.getFlag(Logger::FLAG_LEVEL));
    // getFlag is true if any of the given bits is set; one false answer therefore proves that all
    // four are off.
    EXPECT_FALSE(
        logger.getFlag(Logger::FLAG_TIMEDATE | Logger::FLAG_FUNCTION | Logger::FLAG_FILENAME | Logger::FLAG_FILTER));
    EXPECT_EQ(3, logger.getLogFilter().getLevel(nullptr, 0));

    VkTest::KalLogCapture platform;
    // LEVEL_DEBUG equals the current level and is written; LEVEL_INFO is one above it and is not.
    logger.logEx2(Logger::LEVEL_DEBUG, __FILE__, __PRETTY_FUNCTION__, __LINE__, "x");
    logger.logEx2(Logger::LEVEL_INFO, __FILE__, __PRETTY_FUNCTION__, __LINE__, "not written");
    const auto texts = platform.texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("AR DEBUG: x\n", texts[0]);
}

// A line reaches the platform log with its caller's site: the source unit's
// name and line (build paths vary, the unit's name does not). Lines without a
// site keep the platform log's own.
TEST_F(LoggerTest, PlatformLinesCarryTheCallersSite) {
    VkTest::KalLogCapture platform;
    // Sites with a relative path, an absolute path and no folder at all: each must be reduced to
    // the bare file name.
    logger.logEx2(Logger::LEVEL_WARNING, "../../FirstParty/VIO/src/Unit.cpp", "void A::f()", 212, "w %d", 1);
    logger.log2(Logger::LEVEL_ERROR, "/abs/path/Other.cpp", "void B::g()", 7, "e");
    logger.logEx2(Logger::LEVEL_ERROR, "Plain.cpp", "void C::h()", 3, "p");
    logger.log2(Logger::LEVEL_ERROR, "short");
    const auto lines = platform.lines();
    ASSERT_EQ(4u, lines.size());
    const struct {
        const char* file;
        int line;
        const char* text;
    } expected[] = {{"Unit.cpp", 212, "AR WARNING: w 1\n"},
                    {"Other.cpp", 7, "AR ERROR: e\n"},
                    {"Plain.cpp", 3, "AR ERROR: p\n"},
                    {"arLog.cpp", 42, "AR ERROR: short\n"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].file, lines[i].file) << i;
        EXPECT_EQ(expected[i].line, lines[i].line) << i;
        EXPECT_EQ(expected[i].text, lines[i].text) << i;
        // The platform log's own level is the same for the warning and the errors; the difference
        // shows only in the text.
        EXPECT_EQ(2, lines[i].level) << i;
    }
}

TEST_F(LoggerTest, EachFlagCombinationHasItsLayout) {
    VkTest::PinnedClock clock(3723000000ull);  // 01:02:03 after start
    // Taken after the clock is pinned, so that the expected date and time cannot differ from the
    // ones in the lines.
    const std::string now = platformDateTime();
    struct Case {
        uint32_t flags;
        const char* expected;  // <T> stands for the date and time
    };
    // Bit 32 adds the level prefix, 1 the date and time, 4 the function and 8 the file on a line
    // of its own. The line number appears after the function only when 4 and 8 are both set.
    // Without any of these bits the text has no newline at the end, with any of them it has one.
    const Case cases[] = {
        {0, "x1"},
        {8, "x1\nF(7)\n"},
        {4, "A::B::f(): x1\n"},
        {4 | 8, "A::B::f() [7]: x1\nF(7)\n"},
        {1, "<T>: x1\n"},
        {1 | 8, "<T>: x1\nF(7)\n"},
        {1 | 4, "<T>: A::B::f(): x1\n"},
        {1 | 4 | 8, "<T>: A::B::f() [7]: x1\nF(7)\n"},
        {32, "AR DEBUG: x1\n"},
        {32 | 8, "AR DEBUG: x1\nF(7)\n"},
        {32 | 4, "AR DEBUG: A::B::f(): x1\n"},
        {32 | 4 | 8, "AR DEBUG: A::B::f() [7]: x1\nF(7)\n"},
        {32 | 1, "AR DEBUG: <T>: x1\n"},
        {32 | 1 | 8, "AR DEBUG: <T>: x1\nF(7)\n"},
        {32 | 1 | 4, "AR DEBUG: <T>: A::B::f(): x1\n"},
        {32 | 1 | 4 | 8, "AR DEBUG: <T>: A::B::f() [7]: x1\nF(7)\n"},
    };
    for (const Case& c : cases) {
        // A new target per case, so lines()[0] is the line of this case.
        VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
        setOnlyFlags(logger, c.flags);
        logger.logEx2(Logger::LEVEL_DEBUG, "F", "void A::B::f(int)", 7, "x%d", 1);
        ASSERT_EQ(1u, target.lines().size()) << c.flags;
        EXPECT_EQ(replaceAll(c.expected, "<T>", now), target.lines()[0]) << "flags " << c.flags;
    }
}

TEST_F(LoggerTest, TimeAndDateComeFromThePlatformClock) {
    VkTest::PinnedClock clock(0);
    setOnlyFlags(logger, Logger::FLAG_LEVEL | Logger::FLAG_TIMEDATE);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    // 47045 seconds in microseconds, which is 13:04:05 after the start of the pinned clock.
    clock.set((13ull * 3600 + 4 * 60 + 5) * 1000000ull);
    logger.logEx2(Logger::LEVEL_WARNING, "F", "void f()", 1, "x");
    ASSERT_EQ(1u, target.lines().size());
    const std::string line = target.lines()[0];
    // "AR WARNING: YYYY-MM-DD 13:04:05: x\n"
    ASSERT_EQ(std::string("AR WARNING: ").size() + 19 + 4, line.size()) << line;
    EXPECT_EQ(0u, line.find("AR WARNING: "));
    EXPECT_EQ(platformDateTime().substr(0, 10), line.substr(12, 10));
    EXPECT_EQ(" 13:04:05: x\n", line.substr(22));
}

TEST_F(LoggerTest, ShortFormsIgnoreFunctionAndFileFlags) {
    VkTest::PinnedClock clock(61000000ull);
    const std::string now = platformDateTime();
    // Function and file flags are on, but the short forms are given neither, so just level and
    // time may appear.
    setOnlyFlags(logger, Logger::FLAG_LEVEL | Logger::FLAG_TIMEDATE | Logger::FLAG_FUNCTION | Logger::FLAG_FILENAME);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    logger.logEx2(Logger::LEVEL_ERROR, "y%d", 2);
    // log2 takes finished text: "%s" and the "% t" in the middle have to come out as they are,
    // with no argument read for them.
    logger.log2(Logger::LEVEL_WARNING, "100% text %s");
    ASSERT_EQ(2u, target.lines().size());
    EXPECT_EQ("AR ERROR: " + now + ": y2\n", target.lines()[0]);
    EXPECT_EQ("AR WARNING: " + now + ": 100% text %s\n", target.lines()[1]);
}

TEST_F(LoggerTest, FinishedTextWithFileIsNeverAFormat) {
    setOnlyFlags(logger, Logger::FLAG_LEVEL | Logger::FLAG_FUNCTION | Logger::FLAG_FILENAME);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    // A percent sign in the file name is kept as well, not only the one in the text.
    logger.log2(Logger::LEVEL_WARNING, "F%s", "void A::B::f(int)", 7, "100% sure %d");
    ASSERT_EQ(1u, target.lines().size());
    EXPECT_EQ("AR WARNING: A::B::f() [7]: 100% sure %d\nF%s(7)\n", target.lines()[0]);
}

TEST_F(LoggerTest, PercentInDecorationsReachesTheLineUnchanged) {
    setOnlyFlags(logger, Logger::FLAG_LEVEL | Logger::FLAG_FUNCTION | Logger::FLAG_FILENAME);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    // Only the message is a format here. If the "%d" and "%s" in the path and function were
    // treated as conversions, they would use up the 42 or read arguments that were not passed.
    logger.logEx2(Logger::LEVEL_DEBUG, "dir%d/F%s.cpp", "void A::op%s(int)", 3, "v=%d", 42);
    ASSERT_EQ(1u, target.lines().size());
    EXPECT_EQ("AR DEBUG: A::op%s() [3]: v=42\ndir%d/F%s.cpp(3)\n", target.lines()[0]);
}

TEST_F(LoggerTest, LongLinesAreCut) {
    setOnlyFlags(logger, 0);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    // Longer than both limits. The formatted line is cut at 2046 characters, '<' included, so the
    // closing '>' is lost; finished text is cut at 1022.
    const std::string big(5000, 'a');
    logger.logEx2(Logger::LEVEL_DEBUG, "F", "void f()", 1, "<%s>", big.c_str());
    logger.log2(Logger::LEVEL_DEBUG, "F", "void f()", 1, big.c_str());
    ASSERT_EQ(2u, target.lines().size());
    EXPECT_EQ(("<" + big).substr(0, 2046), target.lines()[0]);
    EXPECT_EQ(big.substr(0, 1022), target.lines()[1]);
}

TEST_F(LoggerTest, FormatCutInsideAConversionDropsThePartialConversion) {
    setOnlyFlags(logger, 0);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    // 1021 characters and "%d": the decorated format is cut after the '%'.
    const std::string format = std::string(1021, 'a') + "%d";
    logger.logEx2(Logger::LEVEL_DEBUG, "F", "void f()", 1, format.c_str(), 5);
    ASSERT_EQ(1u, target.lines().size());
    // 1022 characters of the format would remain, the last one a lone '%'. That is not a valid
    // conversion, so it is dropped too and the argument 5 goes unused.
    EXPECT_EQ(std::string(1021, 'a'), target.lines()[0]);
}

TEST_F(LoggerTest, MethodNameIsTheQualifiedNameBeforeTheArguments) {
    const std::string longName = std::string(100, 'n');
    const std::string longSignature = "void " + longName + "(int)";
    struct Case {
        const char* function;
        int maxLength;
        std::string expected;
    };
    // The return type before the name and everything from the argument list on are left out. When
    // the name is longer than maxLength its end is kept: 100 characters with a limit of 80 lose
    // the first 20, and "A::abcdef" with 3 becomes "def".
    const Case cases[] = {
        {"void AR::Common::Logger::setFlag(unsigned int, bool)", 80, "AR::Common::Logger::setFlag"},
        {"static int AR::Common::LogFilter::getLogLevelFromString(const AR::Common::String &)", 80,
         "AR::Common::LogFilter::getLogLevelFromString"},
        {"main", 80, "main"},
        {"int main()", 80, "main"},
        {"", 80, ""},
        {longSignature.c_str(), 80, longName.substr(20)},
        {"void A::abcdef()", 3, "def"},
    };
    for (const Case& c : cases) {
        const char* start = nullptr;
        int length = -1;
        // The form with output parameters returns the same length that it stores.
        EXPECT_EQ(static_cast<int>(c.expected.size()), Logger::parseMethodName(c.function, start, length, c.maxLength));
        EXPECT_EQ(c.expected, std::string(start, static_cast<size_t>(length))) << c.function;
        // The form that returns a StringPortion has to agree with the other one. Its text may be
        // null for an empty name, hence the check before the string is built.
        const StringPortion portion = Logger::parseMethodName(c.function, c.maxLength);
        EXPECT_EQ(c.expected, std::string(portion.text ? portion.text : "", portion.length));
    }
    // For a null signature the length is set to 0 and 0 is returned; callers should go by the
    // length, as start is not checked here.
    const char* start = "unset";
    int length = -1;
    EXPECT_EQ(0, Logger::parseMethodName(nullptr, start, length, 80));
    EXPECT_EQ(0, length);
}

TEST_F(LoggerTest, LongMethodNamesShowTheirLast80Characters) {
    setOnlyFlags(logger, Logger::FLAG_FUNCTION);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    std::string name;
    // The letters repeat every 26 characters, so the end of the name differs from its start: the
    // kept part begins with 'u', not 'a'.
    for (int i = 0; i < 100; ++i) name += static_cast<char>('a' + i % 26);
    logger.logEx2(Logger::LEVEL_DEBUG, "F", ("void " + name + "()").c_str(), 1, "x");
    ASSERT_EQ(1u, target.lines().size());
    EXPECT_EQ(name.substr(20) + "(): x\n", target.lines()[0]);
}

TEST_F(LoggerTest, LevelNames) {
    const char* const expected[] = {"", "ERROR", "WARNING", "DEBUG", "INFO", "VERBOSE"};
    for (int level = 0; level <= 5; ++level) EXPECT_STREQ(expected[level], Logger::getLogLevelString(level));
    // Values outside 0 to 5 give the empty string, not null, so the result can be printed
    // directly.
    EXPECT_STREQ("", Logger::getLogLevelString(6));
    EXPECT_STREQ("", Logger::getLogLevelString(-1));
}

TEST_F(LoggerTest, FilterDecidesPerMethodAfterTheCurrentLevel) {
    struct Case {
        int entryLevel;
        int lineLevel;
        const char* function;
        bool written;
    };
    // With an entry of 1, debug lines from VIO are refused while errors pass, and SLAM, which has
    // no entry, follows the root. With an entry of 5, the verbose line is still refused, because
    // the current level LEVEL_DEBUG is tested first: the filter can narrow the output but not
    // widen it.
    const Case cases[] = {
        {1, Logger::LEVEL_DEBUG, "void VIO::EKF::update()", false},
        {1, Logger::LEVEL_DEBUG, "void SLAM::Map::add()", true},
        {1, Logger::LEVEL_ERROR, "void VIO::EKF::update()", true},
        {5, Logger::LEVEL_VERBOSE, "void VIO::EKF::update()", false},
        {5, Logger::LEVEL_DEBUG, "void VIO::EKF::update()", true},
    };
    setOnlyFlags(logger, Logger::FLAG_FILTER);
    logger.setLevel(Logger::LEVEL_DEBUG);
    for (const Case& c : cases) {
        // The entry from the previous case is still there, so the mode has to be REPLACE; with
        // IF_NEW the later 5 would have no effect.
        logger.getLogFilter().setFilterLevel("VIO", c.entryLevel, LogFilter::LOG_FILTER_REPLACE);
        VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
        logger.logEx2(c.lineLevel, "F", c.function, 1, "x");
        EXPECT_EQ(c.written ? 1u : 0u, target.lines().size()) << c.function << " " << c.entryLevel;
    }
}

TEST_F(LoggerTest, LevelOffWritesNothingNotEvenAssertionReports) {
    VkTest::KalLogCapture platform;
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    logger.setLevel(Logger::LEVEL_OFF);
    logger.logEx2(Logger::LEVEL_ERROR, "F", "void f()", 1, "x");
    logger.log2(Logger::LEVEL_ERROR, "x");
    // A failed assertion is reported through the same logger as an error, so it is silenced too.
    // Execution continues after it.
    AR_ASSERT(1 == 2);
    EXPECT_TRUE(target.lines().empty());
    EXPECT_TRUE(platform.texts().empty());
    // setLevel also moves the filter's root level, so names without an entry follow the current
    // level.
    EXPECT_EQ(0, logger.getLogFilter().getLevel(nullptr, 0));
}

TEST_F(LoggerTest, FastTraceSwitchesLoggingOffThroughSetLevel) {
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    logger.enableFastTrace(0xFFull, 4);
    // With the level at 0 even an error is refused, and having called enableFastTrace before does
    // not change that.
    logger.setLevel(0);
    logger.logEx2(Logger::LEVEL_ERROR, "F", "void f()", 1, "x");
    EXPECT_TRUE(target.lines().empty());
}

TEST_F(LoggerTest, AssertionReportKeepsItsDefaultLine) {
    VkTest::KalLogCapture platform;
    // Holds the line number of the AR_ASSERT directly below. The two statements have to stay on
    // neighbouring lines, or the expected text is wrong.
    const int line = __LINE__ + 1;
    AR_ASSERT(1 == 2);
    const auto texts = platform.texts();
    ASSERT_EQ(1u, texts.size());
    // The report shows no more than the first 100 characters of the function signature.
    const std::string function = std::string(__PRETTY_FUNCTION__).substr(0, 100);
    EXPECT_EQ(
        "AR ERROR: AR_ASSERT 1 == 2 " + std::string(__FILE__) + "(" + std::to_string(line) + ") " + function + "\n",
        texts[0]);
}

TEST_F(LoggerTest, AssertionReportNamesLogErrorAsItsMethod) {
    setOnlyFlags(logger, Logger::FLAG_LEVEL | Logger::FLAG_FUNCTION | Logger::FLAG_FILENAME);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    AR::Common::logError("e", "file.cpp", "void g()", 12);
    ASSERT_EQ(1u, target.lines().size());
    const std::string text = target.lines()[0];
    // The decorations name logError and its own place in Logger.cpp, while the place of the failed
    // assertion is part of the message. 753 is a literal that has to follow when that statement
    // moves.
    EXPECT_EQ(0u, text.find("AR ERROR: AR::Common::logError() [753]: AR_ASSERT e file.cpp(12) void g()\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Logger.cpp(753)\n")) << text;

    // Under the filter it is judged as AR::Common::logError.
    logger.setFlag(Logger::FLAG_FILTER, true);
    // Level 0 refuses even errors. The count below stays at 1, so the second report was not
    // written.
    logger.getLogFilter().setFilterLevel("AR::Common::logError", 0, LogFilter::LOG_FILTER_REPLACE);
    AR::Common::logError("e", "file.cpp", "void g()", 12);
    EXPECT_EQ(1u, target.lines().size());
}

TEST_F(LoggerTest, SetFileEmptiesAndLinesAreAppended) {
    VkTest::TempDir folder;
    const std::string file = folder.path("log.txt");
    // Old content, to show that setFile with append set to false empties the file at once, before
    // the first line is written.
    VkTest::TempDir::write(file, "old\n");
    VkTest::KalLogCapture platform;
    setOnlyFlags(logger, Logger::FLAG_LEVEL | Logger::FLAG_CONSOLE);
    logger.setFile(Path(file.c_str()), false, false);
    EXPECT_EQ("", VkTest::TempDir::read(file));
    logger.logEx2(Logger::LEVEL_DEBUG, "F", "void f()", 1, "one");
    logger.log2(Logger::LEVEL_ERROR, "two");
    logger.closeFile();
    EXPECT_EQ("AR DEBUG: one\nAR ERROR: two\n", VkTest::TempDir::read(file));
    // The platform log is not used while a file takes the lines.
    EXPECT_TRUE(platform.texts().empty());

    // With append set to true the two earlier lines have to stay in front of the new one.
    logger.setFile(Path(file.c_str()), true, false);
    logger.log2(Logger::LEVEL_ERROR, "three");
    logger.closeFile();
    EXPECT_EQ("AR DEBUG: one\nAR ERROR: two\nAR ERROR: three\n", VkTest::TempDir::read(file));

    // clearLogFile empties a closed file only.
    EXPECT_TRUE(logger.openLogFile());
    logger.clearLogFile();
    logger.closeFile();
    EXPECT_NE("", VkTest::TempDir::read(file));
    logger.clearLogFile();
    EXPECT_EQ("", VkTest::TempDir::read(file));
}

TEST_F(LoggerTest, CloseAfterEachLineReopensForTheNextLine) {
    VkTest::TempDir folder;
    const std::string file = folder.path("log.txt");
    struct Case {
        bool closeAfterEachLine;
        bool secondLineInNewFile;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        logger.setFile(Path(file.c_str()), false, c.closeAfterEachLine);
        logger.log2(Logger::LEVEL_ERROR, "one");
        // A file that stayed open keeps receiving lines after it lost its name.
        ASSERT_EQ(0, unlink(file.c_str()));
        logger.log2(Logger::LEVEL_ERROR, "two");
        logger.closeFile();
        // When the file is closed after each line, "two" creates a new file under the old name,
        // holding that line alone. When it stays open, "two" goes into the removed file, and
        // reading the path yields an empty string.
        EXPECT_EQ(c.secondLineInNewFile ? "AR ERROR: two\n" : "", VkTest::TempDir::read(file)) << c.closeAfterEachLine;
        // The result is not checked, because in the second case the name is already gone.
        unlink(file.c_str());
    }
}

TEST_F(LoggerTest, CloseLogFileClosesOnlyWithCloseAfterEachLine) {
    VkTest::TempDir folder;
    const std::string file = folder.path("log.txt");
    logger.setFile(Path(file.c_str()), true, false);
    EXPECT_TRUE(logger.openLogFile());
    // Must do nothing here, as setFile was told not to close after each line. Had it closed the
    // file, "lost" would create a new one and the read below would find it.
    logger.closeLogFile();
    ASSERT_EQ(0, unlink(file.c_str()));
    logger.log2(Logger::LEVEL_ERROR, "lost");
    logger.closeFile();
    EXPECT_EQ("", VkTest::TempDir::read(file));

    // An empty path means that no log file is set, so there is nothing to open.
    logger.setFile(Path(), true, false);
    EXPECT_FALSE(logger.openLogFile());
}

TEST_F(LoggerTest, UnopenableLogFileFallsBackToThePlatformLogAndRetriesPerLine) {
    VkTest::TempDir folder;
    VkTest::KalLogCapture platform;
    // The folder "missing" does not exist, so each attempt to open the file fails.
    logger.setFile(Path(folder.path("missing/log.txt").c_str()), true, false);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    logger.log2(Logger::LEVEL_ERROR, "one");
    logger.log2(Logger::LEVEL_ERROR, "two");
    arGetError();
    const auto texts = platform.texts();
    // Two texts per line: the failed open, then the line itself, which goes to the platform log
    // instead. The open is tried again for the second line.
    ASSERT_EQ(4u, texts.size());
    EXPECT_EQ(0u, texts[0].find("arFileOpen(): Failed to open file: "));
    EXPECT_EQ("AR ERROR: one\n", texts[1]);
    EXPECT_EQ(0u, texts[2].find("arFileOpen(): Failed to open file: "));
    EXPECT_EQ("AR ERROR: two\n", texts[3]);
    // Targets get the two lines and not the messages about the failed opens.
    EXPECT_EQ(2u, target.lines().size());
}

TEST_F(LoggerTest, TargetsReceiveLinesInRegistrationOrderUntilRemoved) {
    // All recorders write into one shared vector, so it shows the order between targets and not
    // only what each received.
    struct Recorder : LogTarget {
        Recorder(std::vector<std::string>& log, const char* tag) : log(log), tag(tag) {}
        void writeLine(const char* line) override { log.push_back(tag + std::string(line)); }
        std::vector<std::string>& log;
        const char* tag;
    };
    std::vector<std::string> log;
    Recorder first(log, "1:");
    Recorder second(log, "2:");
    Recorder never(log, "3:");
    logger.addTarget(&first);
    logger.addTarget(&second);
    logger.log2(Logger::LEVEL_ERROR, "a");
    EXPECT_FALSE(logger.removeTarget(&never));
    // addTarget is given a plain pointer, so a target has to be removed before it goes out of
    // scope. The return value tells whether it was registered, which is why the second removal is
    // false.
    EXPECT_TRUE(logger.removeTarget(&first));
    EXPECT_FALSE(logger.removeTarget(&first));
    logger.log2(Logger::LEVEL_ERROR, "b");
    EXPECT_TRUE(logger.removeTarget(&second));
    EXPECT_EQ((std::vector<std::string>{"1:AR ERROR: a\n", "2:AR ERROR: a\n", "2:AR ERROR: b\n"}), log);
}

TEST_F(LoggerTest, SetFlagTakesSeveralBitsAndGetFlagAnyOfThem) {
    setOnlyFlags(logger, 0);
    logger.setFlag(Logger::FLAG_TIMEDATE | Logger::FLAG_FUNCTION | Logger::FLAG_FILENAME, true);
    EXPECT_TRUE(logger.getFlag(Logger::FLAG_FUNCTION));
    // FLAG_FILTER is off here; the answer is true because of FLAG_FILENAME alone.
    EXPECT_TRUE(logger.getFlag(Logger::FLAG_FILTER | Logger::FLAG_FILENAME));
    // 13 is 1 + 4 + 8, the three bits set above.
    logger.setFlag(13, false);
    EXPECT_FALSE(logger.getFlag(13));
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    logger.logEx2(Logger::LEVEL_DEBUG, "F", "void f()", 1, "plain");
    EXPECT_EQ((std::vector<std::string>{"plain"}), target.lines());
}

TEST_F(LoggerTest, RawStringIsWrittenUndecoratedWhateverTheLevel) {
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    logger.setLevel(Logger::LEVEL_ERROR);
    // A verbose string passes although the level is LEVEL_ERROR. Just the first 3 characters are
    // written, with neither prefix nor newline.
    logger.logRawString2(Logger::LEVEL_VERBOSE, "abcdef", 3);
    EXPECT_EQ((std::vector<std::string>{"abc"}), target.lines());
}

TEST_F(LoggerTest, CheckAndCreateFormatStringRunsTheLineTests) {
    // Without a method name the line is refused, even at error level.
    EXPECT_FALSE(logger.checkAndCreateFormatString(Logger::LEVEL_ERROR, "F", nullptr, 1, "x"));
    EXPECT_TRUE(logger.checkAndCreateFormatString(Logger::LEVEL_DEBUG, "F", "void A::f()", 1, "x"));
    EXPECT_FALSE(logger.checkAndCreateFormatString(Logger::LEVEL_INFO, "F", "void A::f()", 1, "x"));
    // With the filter only the filter decides.
    logger.setFlag(Logger::FLAG_FILTER, true);
    // The current level is still LEVEL_DEBUG, yet the info line of 'A' passes with its entry of 5.
    // 'B' has no entry and is held to the root's 3. logEx2 differs: it tests the current level
    // before it gets to the filter.
    logger.getLogFilter().setFilterLevel("A", 5, LogFilter::LOG_FILTER_REPLACE);
    EXPECT_TRUE(logger.checkAndCreateFormatString(Logger::LEVEL_INFO, "F", "void A::f()", 1, "x"));
    EXPECT_FALSE(logger.checkAndCreateFormatString(Logger::LEVEL_INFO, "F", "void B::f()", 1, "x"));
}

TEST_F(LoggerTest, NullMethodSuppressesTheLine) {
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    // Both long forms refuse a null method, although an error would pass the level.
    logger.logEx2(Logger::LEVEL_ERROR, "F", nullptr, 1, "x");
    logger.log2(Logger::LEVEL_ERROR, "F", nullptr, 1, "x");
    EXPECT_TRUE(target.lines().empty());
}

TEST_F(LoggerTest, ReportFromTheFileLayerUnderTheMutexIsWrittenAfterTheLine) {
    // A path kind the file system refuses with an assertion report: the report
    // comes up while the output step holds the logger mutex.
    Path refused("log.txt");
    refused.setType(static_cast<Path::TYPE>(7));
    logger.setFile(refused, true, false);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    logger.log2(Logger::LEVEL_ERROR, "line");
    // The report cannot be written on the spot, as that would need the mutex that is already held.
    // It is kept until the line is out, so it comes second.
    ASSERT_EQ(2u, target.lines().size());
    EXPECT_EQ("AR ERROR: line\n", target.lines()[0]);
    EXPECT_EQ(0u, target.lines()[1].find("AR ERROR: AR_ASSERT false ")) << target.lines()[1];
}

TEST_F(LoggerTest, NestedReportsOnOtherThreadsAreWrittenToo) {
    Path refused("log.txt");
    refused.setType(static_cast<Path::TYPE>(7));
    logger.setFile(refused, true, false);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    std::thread worker([this] { logger.log2(Logger::LEVEL_ERROR, "worker"); });
    // The report kept back on the worker is written before the thread ends, so both lines are
    // there after the join.
    worker.join();
    ASSERT_EQ(2u, target.lines().size());
    EXPECT_EQ("AR ERROR: worker\n", target.lines()[0]);
    EXPECT_EQ(0u, target.lines()[1].find("AR ERROR: AR_ASSERT false ")) << target.lines()[1];
}

TEST_F(LoggerTest, TargetThatLogsDoesNotDeadlockOrLoop) {
    // Logs again from inside writeLine, that is, while the logger is writing. The first "echo" is
    // kept and written after "x". The one raised while that "echo" is being written is dropped,
    // otherwise the two would feed each other forever. Two lines remain.
    struct Echo : LogTarget {
        void writeLine(const char* line) override {
            lines.push_back(line);
            Logger::getInstance().logEx2(Logger::LEVEL_ERROR, "F", "void Echo::writeLine()", 1, "echo");
        }
        std::vector<std::string> lines;
    } echo;
    logger.addTarget(&echo);
    logger.log2(Logger::LEVEL_ERROR, "x");
    logger.removeTarget(&echo);
    EXPECT_EQ((std::vector<std::string>{"AR ERROR: x\n", "AR ERROR: echo\n"}), echo.lines);
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
    setOnlyFlags(logger, Logger::FLAG_LEVEL | Logger::FLAG_FUNCTION);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    const int kThreads = 4;
    const int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                logger.logEx2(Logger::LEVEL_DEBUG, "F", "void T::run()", 1, "thread %d line %d", t, i);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 4 threads with 200 lines each: none of the 800 may be lost.
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines), target.lines().size());
    // The number expected next from each thread. Lines of different threads may mix, but those of
    // one thread must keep their order.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : target.lines()) {
        int t = -1, i = -1;
        ASSERT_EQ(2, sscanf(line.c_str(), "AR DEBUG: T::run(): thread %d line %d\n", &t, &i)) << line;
        // Stops the test before a damaged number is used as an index.
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(next[t]++, i);
        // sscanf does not look at what follows the last number, so the whole line is compared as
        // well to find text from another line at its end.
        EXPECT_EQ("AR DEBUG: T::run(): thread " + std::to_string(t) + " line " + std::to_string(i) + "\n", line);
    }
}

// A configuration read sets the level on the command thread while other threads
// log: every line written is one its own level allowed at the time.
TEST_F(LoggerTest, LevelChangesWhileOtherThreadsLog) {
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    logger.setLevel(Logger::LEVEL_ERROR);
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::thread worker([this, &stop, &logged] {
        while (!stop.load()) {
            // The level can change between this check and the call, so log2 has to judge the line
            // by itself. Errors pass at both levels the test switches between.
            if (logger.getLevel() >= Logger::LEVEL_INFO) logger.log2(Logger::LEVEL_INFO, "info");
            logger.log2(Logger::LEVEL_ERROR, "error");
            ++logged;
        }
    });
    // At least 200 switches, and more if needed until the worker has done 100 rounds, so that the
    // level really changes while lines are being written.
    for (int i = 0; i < 200 || logged.load() < 100; ++i) {
        logger.setLevel(i % 2 ? Logger::LEVEL_INFO : Logger::LEVEL_ERROR);
        std::this_thread::yield();
    }
    // The worker has to be finished before the lines are read, as it adds to them.
    stop = true;
    worker.join();
    logger.setLevel(Logger::LEVEL_ERROR);
    for (const std::string& line : target.lines()) {
        // Compares whole lines, so a line put together from two levels or two texts fails.
        EXPECT_TRUE(line == "AR ERROR: error\n" || line == "AR INFO: info\n") << line;
    }
    EXPECT_GT(target.count("error"), 0);
}
