// Text forms, the line-splitting logger front, the once-per-second test, the
// time string, the gravity alignment and the directory removal.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"
#include "VIO/common/VIOUtil.h"
#include "VIOTestSupport.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using AR::Common::Logger;
using AR::Common::String;
using AR::Common::TimeStamp;
using VkTest::LogCapture;

// Copies by pointer and length, so a zero byte inside the text would not cut it short, and gtest
// compares and prints plain std::string values.
std::string str(const String& s) { return std::string(s.c_str(), s.length()); }

TEST(VIOUtilTest, NumberAndTimeTexts) {
    EXPECT_EQ("-42", str(VIO::toARString(-42)));
    // The largest 32-bit value needs the unsigned form; read as a signed int, the same bits would
    // print as -1.
    EXPECT_EQ("4294967295", str(VIO::toARString(4294967295u)));
    EXPECT_EQ("0.25", str(VIO::toARString(0.25)));
    EXPECT_EQ("1e+20", str(VIO::toARString(1e20)));
    // The largest 64-bit count marks an invalid time and gives the text without a number.
    EXPECT_EQ("Time?", str(VIO::toARString(TimeStamp::fromNanoSeconds(UINT64_MAX))));
    EXPECT_EQ("Time=1.500s", str(VIO::toARString(TimeStamp::fromNanoSeconds(1500000000ull))));
    // 12345600000 ns is 12.3456 s. The third decimal is rounded, giving 12.346, where cutting the
    // digits off would give 12.345.
    EXPECT_EQ("Time=12.346s", str(VIO::toARString(TimeStamp::fromNanoSeconds(12345600000ull))));
    // Typed long long variables select the form that takes a raw nanosecond count; there -1 is the
    // invalid value, and 2250000000 is 2.25 s.
    const long long invalid = -1;
    const long long stamp = 2250000000ll;
    EXPECT_EQ("Time?", str(VIO::toARString(invalid)));
    EXPECT_EQ("Time=2.250s", str(VIO::toARString(stamp)));
}

TEST(VIOUtilTest, MatrixTextsHaveOneBracketedRowPerLine) {
    // The constructor takes its items row by row, so -0.5 is row 0, column 1. The item 1e-7f shows
    // that small numbers switch to exponent form.
    const AR::Math::Matrix<float, 2, 2> m2(1.0f, -0.5f, 2.0f, 1e-7f);
    EXPECT_EQ("(1, -0.5)\n(2, 1e-07)\n", str(VIO::matToString(m2)));
    AR::Math::Matrix<float, 3, 4> m34;
    // Multiples of 0.25 are exact in binary, so the expected text has no rounding digits: row 1,
    // column 2 holds 6 * 0.25 = 1.5.
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 4; ++c) m34.getItem(r, c) = float(r * 4 + c) * 0.25f;
    EXPECT_EQ("(0, 0.25, 0.5, 0.75)\n(1, 1.25, 1.5, 1.75)\n(2, 2.25, 2.5, 2.75)\n", str(VIO::matToString(m34)));
}

TEST(VIOUtilTest, CameraNames) {
    // Counts the asserts: still zero after the ids 0 and 1, so the single one found at the end
    // belongs to id 2, which still returns a text.
    LogCapture log;
    EXPECT_EQ("left", str(VIO::cameraIdToString(0)));
    EXPECT_EQ("right", str(VIO::cameraIdToString(1)));
    EXPECT_EQ(0, log.allAsserts());
    EXPECT_EQ("Unhandled enum", str(VIO::cameraIdToString(2)));
    EXPECT_EQ(1, log.allAsserts());
}

TEST(VIOUtilTest, LogStringCutsLinesAtNewlinesAndAtTheLimit) {
    // With no newline, the 2000 characters of a900 + b900 + c200 are cut every 900, giving lines
    // of 900, 900 and 200. In the x920 case the 20 characters left over end at the newline and are
    // not joined with the z line. A newline right after 900 characters adds no empty line. A
    // trailing newline adds none either, while an empty text still logs one empty line.
    const std::string a900(900, 'a'), b900(900, 'b'), c200(200, 'c');
    const std::string x920 = std::string(900, 'x') + std::string(20, 'y');
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb", {"a", "b"}},
        {"", {""}},
        {"one\n", {"one"}},
        {"\n\nz", {"", "", "z"}},
        {a900 + b900 + c200, {a900, b900, c200}},
        {a900 + "\n" + c200, {a900, c200}},
        {x920 + "\n" + std::string(29, 'z'), {std::string(900, 'x'), std::string(20, 'y'), std::string(29, 'z')}},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that messages() holds the lines of this case alone and
        // the whole list can be compared, order included.
        LogCapture log(Logger::LEVEL_INFO);
        VIO::LOG_STRING(String(c.text.c_str(), static_cast<uint32_t>(c.text.size())), Logger::LEVEL_WARNING);
        std::vector<std::string> expected;
        for (const std::string& l : c.lines) expected.push_back("WARNING: " + l);
        // Shows only the first 20 characters on failure, since the texts run to 2000.
        EXPECT_EQ(expected, log.messages()) << c.text.substr(0, 20);
    }
}

TEST(VIOUtilTest, LogStringRespectsTheLoggerLevel) {
    // The capture level is WARNING, so both pieces of the DEBUG text are dropped and no line at
    // all is recorded, while the ERROR text passes.
    LogCapture log(Logger::LEVEL_WARNING);
    VIO::LOG_STRING("quiet\nlines", Logger::LEVEL_DEBUG);
    EXPECT_TRUE(log.lines().empty());
    VIO::LOG_STRING("loud", Logger::LEVEL_ERROR);
    EXPECT_EQ(std::vector<std::string>{"ERROR: loud"}, log.messages());
}

TEST(VIOUtilTest, LogPrivStringReportsLongTextsAndBadLevels) {
    {
        LogCapture log;
        // One character over the 900 at which LOG_STRING cuts. This call does not split: it
        // reports the assert and still logs all 901 characters in one line.
        const std::string long901(901, 'q');
        VIO::LOG_PRIV_STRING_int(String(long901.c_str()), Logger::LEVEL_INFO);
        EXPECT_EQ(1, log.asserts("string.length() <= MAX_LOG_LINE_LEN"));
        EXPECT_EQ(1, log.countEnding(long901));
    }
    // For a level it does not support, the function logs one assert that carries both the level
    // and the text. A normal line would end in ": hello" while the report ends in "message hello",
    // so the last check proves that the text is not logged a second time.
    for (int level : {0, 6, -1}) {
        LogCapture log;
        VIO::LOG_PRIV_STRING_int("hello", level);
        EXPECT_EQ(1, log.countEnding("Unsupported log level " + std::to_string(level) + " message hello")) << level;
        EXPECT_EQ(1, log.allAsserts()) << level;
        EXPECT_EQ(0, log.countEnding(": hello")) << level;
    }
}

TEST(VIOUtilTest, OncePerSecondIsTrueDuringTheFirst31Milliseconds) {
    // Only the part after the full second counts: 5.02 is 20 ms into its second and true, 5.031 is
    // 31 ms and false. 0.0305 and 5.031 hold the limit between 30.5 and 31 ms.
    const struct {
        double seconds;
        bool expected;
    } cases[] = {{5.02, true}, {5.031, false}, {5.0, true}, {5.5, false}, {0.0305, true}, {7.999, false}};
    for (const auto& c : cases) {
        // Rounds instead of truncating: a product such as 5.031 * 1e9 may land just below the
        // whole number, and one nanosecond less would put it on the other side of the 31 ms limit.
        EXPECT_EQ(c.expected, VIO::oncePerSecond(TimeStamp::fromNanoSeconds(uint64_t(std::llround(c.seconds * 1e9)))))
            << c.seconds;
    }
    EXPECT_FALSE(VIO::oncePerSecond(TimeStamp::fromNanoSeconds(UINT64_MAX)));
}

TEST(VIOUtilTest, TimeStringHasFourteenDigitsOfTheFixedDate) {
    const std::string text = str(VIO::getTimeString());
    // Must stop the test on a wrong length, because substr throws when its start lies past the end
    // of the text.
    ASSERT_EQ(14u, text.size());
    for (char ch : text) EXPECT_TRUE(ch >= '0' && ch <= '9') << text;
    EXPECT_EQ("20150312", text.substr(0, 8));
    // The clock part changes from run to run, so only its ranges are checked: hours at position 8,
    // minutes at 10, seconds at 12.
    EXPECT_LT(std::stoi(text.substr(8, 2)), 24);
    EXPECT_LT(std::stoi(text.substr(10, 2)), 60);
    EXPECT_LT(std::stoi(text.substr(12, 2)), 60);
}

TEST(VIOUtilTest, GravityAlignmentMapsGravityOntoTheNegativeFirstAxis) {
    LogCapture log(Logger::LEVEL_INFO);
    const AR::Math::Matrix<float, 3, 3> down = VIO::getGravityAlignMatrix(AR::Math::Vec3F(0.0f, 0.0f, -9.81f));
    // Row 0 is the reversed unit gravity: -(0, 0, -9.81) / 9.81 = (0, 0, 1). Its product with the
    // input is -9.81, the negative length on the first axis.
    const float expected[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(expected[r][c], down.getItem(r, c), 1e-6) << r << c;
    }
    EXPECT_EQ(1, log.countEnding("Making gravity alignment from 0.000000 0.000000 -9.810000"));

    // Directions close to each of the three axes, and a vector only about 0.0037 long, which shows
    // that the result depends on direction and not on a length near 9.81.
    const double g[][3] = {{1, 2, -9.5}, {0.3, -9.7, 0.2}, {-9.8, 0.1, 0.05}, {0.001, 0.002, 0.003}};
    for (const auto& v : g) {
        const AR::Math::Matrix<float, 3, 3> m = VIO::getGravityAlignMatrix(AR::Math::Vec3F(v[0], v[1], v[2]));
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int r = 0; r < 3; ++r) {
            double mapped = 0;
            for (int c = 0; c < 3; ++c) mapped += double(m.getItem(r, c)) * v[c];
            // The tolerance grows with the vector, as float rounding errors do: about 2e-5 for
            // length 9.76 but 8.5e-9 for the shortest input. The small constant leaves room where
            // the length is nearly zero.
            EXPECT_NEAR(r == 0 ? -length : 0.0, mapped, 2e-6 * length + 1e-9) << v[0] << " row " << r;
            // Orthonormal rows.
            for (int s = 0; s < 3; ++s) {
                // Dot product of rows r and s: 1 for a row with itself, 0 for two different rows.
                double d = 0;
                for (int c = 0; c < 3; ++c) d += double(m.getItem(r, c)) * m.getItem(s, c);
                EXPECT_NEAR(r == s ? 1.0 : 0.0, d, 1e-6);
            }
        }
    }
    const AR::Math::Matrix<float, 3, 3> m = VIO::getGravityAlignMatrix(AR::Math::Vec3F(1.0f, 2.0f, -9.5f));
    double first = 1 * m.getItem(0, 0) + 2 * m.getItem(0, 1) - 9.5 * m.getItem(0, 2);
    // A number worked out by hand: 1 + 4 + 90.25 = 95.25, whose root is 9.7596.
    EXPECT_NEAR(-9.7596, first, 1e-4);
}

TEST(VIOUtilTest, DirectoryRemovalIsRefusedForTheRootTheWorkingDirectoryAndAbove) {
    // The working directory is passed in as text, so none of these paths has to exist. Paths are
    // resolved before the comparison: four steps up from a folder three deep stay at the root and
    // are refused. A relative path needs an absolute working directory, so "out" is refused with
    // "" or "relative/work". Whole folder names are compared: /home/u/workshop is allowed although
    // it begins with the text /home/u/work.
    const struct {
        const char* path;
        const char* workingDirectory;
        bool allowed;
    } cases[] = {
        {"/", "/home/u/work", false},
        {".", "/home/u/work", false},
        {"./", "/home/u/work", false},
        {"..", "/home/u/work", false},
        {"../", "/home/u/work", false},
        {"../../../..", "/home/u/work", false},
        {"/home/u/work", "/home/u/work", false},
        {"/home/u/work/", "/home/u/work", false},
        {"/home/u/./work/../work", "/home/u/work", false},
        {"/home/u", "/home/u/work/", false},
        {"", "/home/u/work", false},
        {"out", "", false},
        {"out", "relative/work", false},
        {"out", "/home/u/work", true},
        {"./out/", "/home/u/work", true},
        {"../other", "/home/u/work", true},
        {"/home/u/workshop", "/home/u/work", true},
        {"/home/u/work/out", "/home/u/work", true},
        {"/a", "/", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.allowed, VIO::mayRemoveDirectory(c.path, c.workingDirectory))
            << "'" << c.path << "' from '" << c.workingDirectory << "'";
    }
}

class RemoveDirectoryTest : public ::testing::Test {
protected:
    // Must stay declared before base: members are initialised in declaration order, and the
    // initialiser of base calls temp.dir().
    VkTest::TempDir temp;
    const std::filesystem::path base{temp.dir()};
};

TEST_F(RemoveDirectoryTest, RemovesTheTreeWithoutFollowingLinks) {
    const std::filesystem::path tree = base / "tree";
    const std::filesystem::path outside = base / "outside";
    std::filesystem::create_directories(tree / "a" / "b");
    std::filesystem::create_directories(outside);
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the removal starts.
    std::ofstream(tree / "a" / "b" / "f.txt") << "x";
    std::ofstream(outside / "keep.txt") << "keep";
    // Removal has to delete this link itself. Descending through it would delete keep.txt, which
    // lies outside the tree.
    std::filesystem::create_directory_symlink(outside, tree / "link");
    VIO::remove_directory(tree.c_str());
    EXPECT_FALSE(std::filesystem::exists(tree));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
}

TEST_F(RemoveDirectoryTest, MissingPathsFilesAndLinksAreLeftAlone) {
    LogCapture log(Logger::LEVEL_WARNING);
    VIO::remove_directory((base / "missing").c_str());
    // mayRemoveDirectory refuses an empty path, but remove_directory prints no warning for it, nor
    // for a path that does not exist.
    VIO::remove_directory("");
    EXPECT_TRUE(log.lines().empty());

    const std::filesystem::path file = base / "file.txt";
    std::ofstream(file) << "x";
    VIO::remove_directory(file.c_str());
    EXPECT_TRUE(std::filesystem::exists(file));

    // A link to a directory is not a directory to remove.
    std::filesystem::create_directories(base / "real");
    std::filesystem::create_directory_symlink(base / "real", base / "alias");
    VIO::remove_directory((base / "alias").c_str());
    EXPECT_TRUE(std::filesystem::exists(base / "real"));
}

TEST_F(RemoveDirectoryTest, RefusesTheWorkingDirectoryAndTheFoldersAboveIt) {
    const std::filesystem::path work = base / "work" / "sub";
    std::filesystem::create_directories(work);
    std::ofstream(work / "g.txt") << "x";
    // Opened before the block, so it collects the warnings of all three calls for the count at the
    // end.
    LogCapture log(Logger::LEVEL_WARNING);
    {
        VkTest::ScopedWorkingDir inWork(work.string());
        // The working directory itself, then its parent: removing either would take g.txt with it.
        VIO::remove_directory(work.c_str());
        VIO::remove_directory((base / "work").c_str());
        // Through a link to one of them: refused after the link is resolved.
        std::filesystem::create_directory_symlink(base / "work", base / "work-link");
        VIO::remove_directory((base / "work-link" / "sub").c_str());
    }
    EXPECT_TRUE(std::filesystem::exists(work / "g.txt"));
    EXPECT_EQ(3, log.count("refusing to remove"));
}

}  // namespace
