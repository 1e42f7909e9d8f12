// The back-end KPI log: time stamps, the line formats, the targets, the file's
// header and its reopening, whole lines from several threads, and the lines
// the command queue writes.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/MapCommands/MapCommandSetMapScaleFactor.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

// Drives a MapperKPILogger with hand-filled stats records, then compares the text of its log file
// and the lines caught by a log capture with fixed expectations. The fixture supplies a
// configuration with logging enabled for both targets and a temporary working directory, in which
// the logger's relative file name ends up. A test changes that configuration before it constructs
// the logger. File content is read back after closeLogFiles or shutDown, and in two tests the
// varying time stamps are masked first. The last test hands the logger to a command queue instead
// of calling it directly.
const char* const kHeader =
    "taskName, startTime, executionTime, wasInterrupted, numKeyframes, numMappoints, numApproxObservations";
const char* const kFile = "KPILogger_BackEnd.txt";

// Splits at line feeds, so the line feed that ends the last line adds no empty entry, while an
// empty line in the middle would be kept and counted.
std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(VkTest::TempDir::read(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each time stamp ("mm:ss.mmm", minutes of two or more digits) as "TS".
std::string maskTimeStamps(const std::string& line) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        // d runs to the end of the digits that start at i; i stays put so that the run can still
        // be copied unchanged if it proves to be no stamp.
        size_t d = i;
        while (d < line.size() && std::isdigit(static_cast<unsigned char>(line[d]))) ++d;
        const size_t minutes = d - i;
        // After the minutes a stamp needs seven more characters, ":ss.mmm", and the length test
        // stands first so that the indexing behind it stays inside the line. In "02:05.500,3" d is
        // 2, and position 9 holds the comma that ends the field. "12.12500000" has two digits but
        // no colon, so it stays as a number.
        const bool stamp = minutes >= 2 && d + 7 <= line.size() && line[d] == ':' && std::isdigit(line[d + 1]) &&
                           std::isdigit(line[d + 2]) && line[d + 3] == '.' && std::isdigit(line[d + 4]) &&
                           std::isdigit(line[d + 5]) && std::isdigit(line[d + 6]) &&
                           (d + 7 == line.size() || line[d + 7] == ',') && (i == 0 || line[i - 1] == ',');
        if (stamp) {
            out += "TS";
            i = d + 7;
        } else if (minutes > 0) {
            // The run is copied in one go and the scan continues behind it, so a plain number
            // reaches the output unchanged. A one-digit minute lands here too and would make the
            // comparison fail.
            out += line.substr(i, minutes);
            i = d;
        } else {
            out += line[i++];
        }
    }
    return out;
}

class KPILoggerTest : public ::testing::Test {
protected:
    // The working directory is set from dir, so dir has to be declared ahead of cwd; on
    // destruction cwd goes first, while the directory still exists.
    KPILoggerTest() : cwd(dir.dir()) {
        SlamMapTest::defaultConfig(config);
        config.KPILogger.enabled = true;
        // Both targets are on by default; tests about a single target overwrite the mask before
        // they construct a logger.
        config.KPILogger.targetMask = MapperKPILogger::TARGET_FILE | MapperKPILogger::TARGET_CONSOLE;
    }
    std::string path() const { return dir.path(kFile); }

    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd;
    Config_Vesko config;
};

TEST(MapperKPILoggerTimeStamp, MinutesSecondsMilliseconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    // 125.5 s is 2 min 5.5 s. 0.0999 s is 99.9 ms and must be cut to 099, not rounded to 100.
    // 6000.25 s is 100 minutes: the minutes field grows to three digits instead of turning into
    // hours.
    const Case cases[] = {{125.5, "02:05.500"}, {0.0999, "00:00.099"}, {0.0, "00:00.000"}, {6000.25, "100:00.250"}};
    for (const Case& c : cases) {
        char buffer[32];
        MapperKPILogger::formatTimeStamp(c.seconds, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.text) << c.seconds;
    }
}

TEST_F(KPILoggerTest, LineFormatsInTheFileAndOnTheConsole) {
    AR::Common::SmartPtr<MapperKPILogger> logger(new MapperKPILogger(config));
    // The capture starts after the logger is constructed and still expects the file's opening
    // message, so the file has to be opened by the first logged line and not by the constructor.
    VkTest::LogCapture log;
    MapCommandStats command;
    command.name = "MapCommandResetMap";
    // The creation time must not appear in the line: 9.0 occurs nowhere in the expected text,
    // which holds name, start, duration and result.
    command.creationTime = 9.0;
    command.startTime = 1.5;
    command.duration = 0.25;
    command.result = -2;
    logger->logCommand(command);
    logger->logMapExtensionQueueChanges(12.125, 3, 1);
    // The first eight values are printed times 1000 (0.001 gives 1.000000) and come after the
    // start 1.5, the duration 0.25 and the three counts. The last value, 1, is printed as Y.
    ICPBundlerStats icp = {0.001f, 0.002f, 0.003f, 0.004f, 0.0f, 0.0f, 0.0f, 0.005f, 1.5f, 0.25f, 7, 4, 90, 1};
    logger->logICPBAStats(icp);
    TaskStats task = {"LocalBA", 1.0, 0.5, true, 4, 100, 300};
    logger->logTask(task);
    // Zero-filled, then three different values, so the expected 9, 0, 11, 1, 0 pins which member
    // lands in which column.
    KeyframeCreationBGStats kf = {};
    kf.w0 = 0.001f;
    kf.w9 = 0.009f;
    kf.w11 = 0.011f;
    logger->logKeyframeCreationBGStats(kf);
    KeyframeRemoverStats remover = {0.5f};
    logger->logKFremoveStats(remover);
    // The two counts change places in the output: 11, 22 here becomes 22,11 in the line.
    MapDensifierStats densifier = {0.25f, 11, 22, 1};
    logger->logMapDensifierStats(densifier);
    logger->closeLogFiles();

    const std::vector<std::string> expected = {
        kHeader,
        "MapCommandResetMap,1.50000000,0.25000000,-2",
        "TS,MapExtensionQueueSize,12.12500000,3,1",
        "TaskStats:ICPBundleAdjustment,TS,1.50000000,0.25000000,7,4,90,1.000000,2.000000,3.000000,4.000000,0.000000,"
        "0.000000,0.000000,5.000000,Y",
        "TS,LocalBA,1.00000000,0.50000000,1,4,100,300",
        "TaskStats:KeyframeCreationBG,TS,9.000000,0.000000,11.000000,1.000000,0.000000",
        "TaskStats:KeyframeRemover,TS,500.000000",
        "TaskStats:MapDensifier,TS,250.000000,22,11,1",
    };
    const std::vector<std::string> lines = fileLines(path());
    // Must stop the test on a mismatch, because the loop below indexes expected by the number of
    // lines read.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(maskTimeStamps(lines[i]), expected[i]);
    // The console copy: the word, a blank, the line.
    EXPECT_EQ(log.countEnding("INFO: SLAM_KPI_BE MapCommandResetMap,1.50000000,0.25000000,-2"), 1);
    // Seven log calls give seven console lines; the file has eight, since the header is not copied
    // to the console.
    EXPECT_EQ(log.count("INFO: SLAM_KPI_BE "), 7);
    EXPECT_EQ(log.count("ERROR: Open SLAM backEndKPILogFilePath log file: [KPILogger_BackEnd.txt], success 1"), 1);
}

TEST_F(KPILoggerTest, FileIsTruncatedOnOpenAndReopenedWithAFreshHeader) {
    VkTest::TempDir::write(path(), "old content\n");
    AR::Common::SmartPtr<MapperKPILogger> logger(new MapperKPILogger(config));
    VkTest::LogCapture quiet;
    MapCommandStats command;
    command.name = "A";
    logger->logCommand(command);
    logger->closeLogFiles();
    // Setting nothing but the name yields zeros, so this also relies on MapCommandStats starting
    // with zeroed times and result.
    EXPECT_EQ(fileLines(path()), (std::vector<std::string>{kHeader, "A,0.00000000,0.00000000,0"}));
    command.name = "B";
    // Logging after a close opens the file again and truncates it: the line for A is gone and a
    // new header precedes B.
    logger->logCommand(command);
    logger->shutDown();
    EXPECT_EQ(fileLines(path()), (std::vector<std::string>{kHeader, "B,0.00000000,0.00000000,0"}));
}

TEST_F(KPILoggerTest, Targets) {
    struct Case {
        bool enabled;
        uint32_t mask;
        bool file;
        int console;
    };
    // Mask 2 is the default without a target key; 0 a target text holding neither word.
    const Case cases[] = {{false, 3, false, 0}, {true, 2, false, 1}, {true, 1, true, 0}, {true, 0, false, 0},
                          {true, 3, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // A file left by the previous case would make the existence check below pass or fail for
        // the wrong reason.
        std::remove(path().c_str());
        config.KPILogger.enabled = c.enabled;
        config.KPILogger.targetMask = c.mask;
        AR::Common::SmartPtr<MapperKPILogger> logger(new MapperKPILogger(config));
        VkTest::LogCapture log;
        logger->logMapExtensionQueueChanges(1.0, 0, 0);
        EXPECT_EQ(log.count("SLAM_KPI_BE "), c.console);
        logger->closeLogFiles();
        EXPECT_EQ(VkTest::TempDir::exists(path()), c.file);
        // The result follows the enabled flag and not the mask: it is true for masks 2 and 0 as
        // well, where no file is written.
        EXPECT_EQ(logger->openLogFiles(), c.enabled);
        logger->closeLogFiles();
    }
}

TEST_F(KPILoggerTest, AFileThatCannotOpenStillGivesTheConsoleCopy) {
    // The parent folders do not exist, so opening fails. The failure is reported once, the console
    // line still appears, and an explicit open returns false.
    config.KPILogger.backEndFile = AR::Common::Path(dir.path("missing/folder/kpi.txt").c_str());
    AR::Common::SmartPtr<MapperKPILogger> logger(new MapperKPILogger(config));
    VkTest::LogCapture log;
    logger->logMapExtensionQueueChanges(2.0, 5, 1);
    EXPECT_EQ(log.count("success 0"), 1);
    EXPECT_EQ(log.count(",MapExtensionQueueSize,2.00000000,5,1"), 1);
    EXPECT_FALSE(logger->openLogFiles());
}

TEST_F(KPILoggerTest, LinesFromFourThreadsStayWhole) {
    config.KPILogger.targetMask = MapperKPILogger::TARGET_FILE;
    AR::Common::SmartPtr<MapperKPILogger> logger(new MapperKPILogger(config));
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; logger can be captured by reference
        // because the threads are joined before it goes out of scope.
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i) logger->logMapExtensionQueueChanges(static_cast<double>(t), size_t(i), t);
        });
    }
    for (std::thread& t : threads) t.join();
    logger->closeLogFiles();
    const std::vector<std::string> lines = fileLines(path());
    // Four threads with 200 lines each, plus the header: 801.
    ASSERT_EQ(lines.size(), 801u);
    int perThread[4] = {0, 0, 0, 0};
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string masked = maskTimeStamps(lines[i]);
        const std::string prefix = "TS,MapExtensionQueueSize,";
        ASSERT_EQ(masked.compare(0, prefix.size(), prefix), 0) << lines[i];
        // The number after the prefix is the time passed in, which is the thread's index, so its
        // first digit names the thread: 2 in "2.00000000,57,2".
        const int t = masked[prefix.size()] - '0';
        ASSERT_TRUE(t >= 0 && t < 4) << lines[i];
        const std::string tail = masked.substr(prefix.size());
        // Eleven characters are one digit, the point, eight decimals and a comma. The same index
        // must also end the line, so a line mixed from two threads would show two different
        // numbers.
        ASSERT_EQ(tail.compare(0, 11, std::to_string(t) + ".00000000,"), 0) << lines[i];
        ASSERT_EQ(tail.substr(tail.rfind(',')), "," + std::to_string(t)) << lines[i];
        ++perThread[t];
    }
    // The order of lines between threads is left open; what counts is that none is lost or
    // doubled.
    for (int n : perThread) EXPECT_EQ(n, 200);
}

TEST_F(KPILoggerTest, TheQueueLogsItsChangesAndEachAppliedCommand) {
    config.KPILogger.targetMask = MapperKPILogger::TARGET_CONSOLE;
    AR::Common::SmartPtr<MapperKPILogger> logger(new MapperKPILogger(config));
    MapperTest::MapperFixture f;
    SourceMap* map = f.createMap();
    // A queue of the test's own, run by hand on this thread. It is declared after the logger and
    // the fixture it points to, so it is destroyed before them.
    MapCommandManager queue(f.mapper.get(), logger.get(), f.config.Mapper);
    VkTest::LogCapture log;
    std::unique_ptr<MapCommand> scale(new MapCommandSetMapScaleFactor(2.0f, false));
    scale->setMapId(map->getMapId());
    queue.scheduleMapCommand("test", std::move(scale));
    // The empty command counts as a base-type command: no queue line when queued.
    queue.scheduleEmptyMapCommand("test", map->getMapId());
    EXPECT_EQ(log.count(",MapExtensionQueueSize,"), 1);
    // The one line so far ends in 1,1: one command in the queue, and 1 as the mark for adding.
    EXPECT_EQ(log.count(",MapExtensionQueueSize,"), log.count(",1,1"));
    ASSERT_TRUE(queue.executeMapCommands());
    // Taking a command off is logged for every command, the empty one too.
    EXPECT_EQ(log.count(",MapExtensionQueueSize,"), 3);
    // Two commands were queued. Taking the first leaves one (1,0) and taking the second leaves
    // none (0,0), where the final 0 marks a removal.
    EXPECT_EQ(log.count(",1,0"), 1);
    EXPECT_EQ(log.count(",0,0"), 1);
    EXPECT_EQ(log.count("SLAM_KPI_BE MapCommandSetMapScaleFactor,"), 1);
    EXPECT_EQ(map->getMapScaleFactor(), 2.0f);
    // The empty command is logged under the base name. The comma in the search text keeps
    // MapCommandSetMapScaleFactor from being counted here.
    EXPECT_EQ(log.count("SLAM_KPI_BE MapCommand,"), 1);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
