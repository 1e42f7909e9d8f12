/*
 * Checks how calibration results are gathered and written out: statistics in a report, their
 * spreadsheet rows, the text and failure reports, plus the image sizes taken from camera frames
 * and the opening of files. Tests fill a report first, then write it into a temporary directory
 * and compare the bytes read back. A log capture created before the call under test counts the
 * asserts and error lines, so failing paths are checked without ending the run.
 */
#include "VIOCalib/frontend/CalibParameters.h"
#include "VIOCalib/frontend/Util.h"

#include "AR/Common/Time.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using AR::Common::String;
using VIOCalib::CalibrationReport;

// Keeps the order in which the report iterates its statistics, so a position in the returned list
// is also a valid index into getStats().
std::vector<std::string> statNames(const CalibrationReport& report) {
    std::vector<std::string> names;
    for (const CalibrationReport::Stat& s : report.getStats()) names.push_back(s.first.c_str());
    return names;
}

// Order follows character codes, not the alphabet: upper case sorts before lower case, and "ZZ_y"
// comes before "Z_x" because 'Z' (0x5A) is below '_' (0x5F).
TEST(CalibrationReportTest, StatisticsKeptInByteOrder) {
    CalibrationReport report("HeadTrackerFactory-Create");
    report.addStat("b", 2);
    report.addStat("a", 1);
    report.addStat("Z_x", 3);
    report.addStat("ZZ_y", 4);
    EXPECT_EQ((std::vector<std::string>{"ZZ_y", "Z_x", "a", "b"}), statNames(report));
    // Adding a name again replaces its value instead of adding an entry: the size stays 4, and
    // "a", at index 2 after the two Z names, now reads 7.
    report.addStat("a", 7);
    ASSERT_EQ(4u, report.getStats().size());
    EXPECT_EQ(7.0f, report.getStats()[2].second);
}

TEST(CalibrationReportTest, VectorStatisticsOnePerComponent) {
    CalibrationReport report("r");
    report.vecToCSVResults("Cam_T", AR::Math::Vec3F(1.f, 2.f, 3.f));
    report.vecToCSVResults("Cam_PP", AR::Math::Vec2F(4.f, 5.f));
    // Two and three component vectors get the suffixes _X, _Y and _Z, while this one of eight is
    // numbered from _0.
    report.vecToCSVResults("RD", AR::Math::Vector<float, 8>(0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f));
    EXPECT_EQ((std::vector<std::string>{"Cam_PP_X", "Cam_PP_Y", "Cam_T_X", "Cam_T_Y", "Cam_T_Z", "RD_0", "RD_1",
                                        "RD_2", "RD_3", "RD_4", "RD_5", "RD_6", "RD_7"}),
              statNames(report));
    // Sorting puts the two Cam_PP entries first, so index 4 is Cam_T_Z with the value 3; RD_0
    // follows at 5, which makes index 12 RD_7.
    EXPECT_EQ(3.0f, report.getStats()[4].second);
    EXPECT_EQ(7.0f, report.getStats()[12].second);
}

TEST(CalibrationReportTest, SpreadsheetHeaderOnceThenRows) {
    VkTest::TempDir dir;
    const String path = dir.path("results.csv").c_str();
    CalibrationReport report("HeadTrackerFactory-Create");
    report.label = "L";
    report.addStat("b", 0.5f);
    report.addStat("a", 1.25f);
    report.logToCSV(path, "dev1");
    report.logToCSV(path, "dev2");
    // The header starts with a comma because the column holding device, report name and label has
    // no title. Values follow the sorted names, not the order of the addStat calls, and each row
    // ends in a comma. 0.5 and 1.25 are exact in binary, so six decimals print without rounding.
    EXPECT_EQ(",a,b\n"
              "dev1 HeadTrackerFactory-Create L,1.250000,0.500000,\n"
              "dev2 HeadTrackerFactory-Create L,1.250000,0.500000,\n",
              VkTest::TempDir::read(path.c_str()));
}

TEST(CalibrationReportTest, OtherStatisticsGetANewHeaderLine) {
    VkTest::TempDir dir;
    const String path = dir.path("results.csv").c_str();
    CalibrationReport first("r");
    first.addStat("a", 1);
    first.logToCSV(path, "x");
    CalibrationReport second("r");
    second.addStat("a", 2);
    second.addStat("c", 3);
    second.logToCSV(path, "y");
    // Has the same columns as the row before, so no header is repeated; only a change of names
    // starts a new one.
    second.logToCSV(path, "z");
    CalibrationReport none("r");
    // With no statistics the header is an empty line. The blank after "r" in these rows is the
    // separator before a label that was left empty.
    none.logToCSV(path, "w");
    EXPECT_EQ(",a\n"
              "x r ,1.000000,\n"
              ",a,c\n"
              "y r ,2.000000,3.000000,\n"
              "z r ,2.000000,3.000000,\n"
              "\n"
              "w r ,\n",
              VkTest::TempDir::read(path.c_str()));
}

TEST(CalibrationReportTest, UnwritableSpreadsheetLosesTheRow) {
    VkTest::LogCapture capture;
    VkTest::TempDir dir;
    CalibrationReport report("r");
    report.addStat("a", 1);
    // The folder "missing" does not exist and logToCSV does not create it, so the open fails; the
    // call still returns, after one assert and one error line.
    const String path = dir.path("missing/results.csv").c_str();
    report.logToCSV(path, "x");
    EXPECT_EQ(1, capture.asserts("file"));
    EXPECT_EQ(1, capture.countEnding("ERROR: Error creating/opening " + std::string(path.c_str())));
    EXPECT_FALSE(VkTest::TempDir::exists(path.c_str()));
}

TEST(CalibrationReportTest, ReportSectionsAndClosingLine) {
    VkTest::LogCapture capture;
    CalibrationReport report("r");
    report.patternDetectionText = "detected";
    report.patternSelectionText = "selected";
    report.addIntrinsicStats("fx=500");
    report.addExtrinsicStats("baseline");
    report.doneDetecting();
    const std::string text = report.getReport().c_str();
    // Text assigned directly to a field is followed by two newlines before the next heading, text
    // passed to an add method by three.
    const std::string middle =
        "\n\n***Pattern detection***\ndetected\n\n***Pattern selection***\nselected\n\n***Intrinsic "
        "calibration***\nfx=500\n\n\n***Extrinsic/IMU calibration***\nbaseline\n\n\n***Pattern detection time ";
    const size_t at = text.find(middle);
    ASSERT_NE(std::string::npos, at) << text;
    EXPECT_EQ(std::string(AR::Common::Time::getGMTTimeString().c_str()), text.substr(0, at));  // the date first
    const std::string tail = text.substr(at + middle.size());
    double d = -1, c = -1, total = -1;
    // sscanf counts converted numbers only and would return 3 even without the final "s", hence
    // the separate look at the last character below.
    ASSERT_EQ(3, std::sscanf(tail.c_str(), "%lgs, calibration time %lgs, total %lgs", &d, &c, &total)) << tail;
    EXPECT_GE(d, 0);
    EXPECT_GE(c, 0);
    // The three times are rounded separately when printed, so their sum may miss the total
    // slightly. The margin has a fixed and a relative part: a total of 2 s allows 0.003.
    EXPECT_NEAR(d + c, total, 1e-3 + 1e-3 * total);
    EXPECT_EQ('s', tail.back());
}

TEST(CalibrationReportTest, FailureReportOnlyWithReasons) {
    VkTest::LogCapture capture;
    VkTest::TempDir dir;
    CalibrationReport report("r");
    // No reason has been added yet, so saving must not create a file.
    report.saveFailureReport(dir.dir().c_str());
    EXPECT_FALSE(VkTest::TempDir::exists(dir.path("failureReport.log")));

    report.addFailureReason("Not enough rotation");
    report.addFailureReason("Too few poses");
    EXPECT_EQ(1, capture.countEnding("ERROR: Not enough rotation"));
    EXPECT_STREQ("Not enough rotation\nToo few poses\n", report.getFailureReasons().c_str());
    report.saveFailureReport(dir.dir().c_str());
    const std::string text = VkTest::TempDir::read(dir.path("failureReport.log"));
    // The file holds the full report first and the reasons last, one per line, so the end is
    // compared exactly and the part before it only searched for a heading.
    const std::string ending = "\nFail reason: Not enough rotation\nToo few poses\n";
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(ending, text.substr(text.size() - ending.size()));
    EXPECT_NE(std::string::npos, text.find("***Pattern detection time "));

    // A later report without reasons leaves the file as it is.
    CalibrationReport clean("r");
    clean.saveFailureReport(dir.dir().c_str());
    EXPECT_EQ(text, VkTest::TempDir::read(dir.path("failureReport.log")));
}

TEST(ImageConfigsTest, InterleavedHalvesAndLateCameras) {
    VkTest::LogCapture capture;
    AR::CV::Image8 wide;
    // The image is 640 wide but is allocated with a second size of 1280, twice that; a frame that
    // uses it for both cameras is reported as interleaved.
    ASSERT_TRUE(wide.allocPixels(AR::CV::PixelPos(640, 400), AR::CV::PixelPos(1280, 400),
                                 AR::Common::MEMORY_ALIGNMENT_16));
    wide.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(1));
    VIO::ImgPtrVector frame(2);
    frame[0] = &wide;
    frame[1] = &wide;
    VIOCalib::ImageConfigs configs;
    configs.tryInit(frame);
    ASSERT_EQ(2u, configs.numCameras());
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(640, configs[i].width);
        EXPECT_EQ(400, configs[i].height);
        EXPECT_TRUE(configs[i].interleaved);
    }

    AR::CV::Image8 plain;
    ASSERT_TRUE(plain.allocPixels(AR::CV::PixelPos(320, 200), AR::Common::MEMORY_ALIGNMENT_16));
    VIO::ImgPtrVector monoFirst(2);
    // Only camera 0 has an image here, so camera 1 stays uninitialised until a later frame brings
    // one.
    monoFirst[0] = &plain;
    VIOCalib::ImageConfigs late;
    late.tryInit(monoFirst);
    EXPECT_TRUE(late[0].isInit());
    EXPECT_FALSE(late[0].interleaved);
    EXPECT_FALSE(late[1].isInit());
    VIO::ImgPtrVector both(2);
    both[0] = &wide;
    both[1] = &wide;
    late.tryInit(both);
    EXPECT_EQ(320, late[0].width);  // never changes once set
    EXPECT_EQ(640, late[1].width);
    EXPECT_EQ(0, capture.allAsserts());

    VIOCalib::ImageConfig once;
    once.init(plain);
    once.init(plain);
    EXPECT_EQ(1, capture.asserts("!isInit()"));
    AR::CV::Image8 empty;
    VIOCalib::ImageConfig none;
    none.init(empty);
    // Expressions are matched whole: "!isInit()" fired above and contains this text, yet the count
    // here is 1, from the image without pixels.
    EXPECT_EQ(1, capture.asserts("isInit()"));
}

TEST(UtilTest, FileOpenReportsFailures) {
    VkTest::LogCapture capture;
    VkTest::TempDir dir;
    FILE* f = VIOCalib::fileOpen(dir.path("a.txt").c_str(), VIOCalib::FILE_MODE_APPEND);
    ASSERT_NE(nullptr, f);
    fclose(f);
    EXPECT_EQ(0, capture.allAsserts());
    // A failed open yields null as well as an assert, so callers can test the pointer; a
    // successful one leaves closing to the caller.
    EXPECT_EQ(nullptr, VIOCalib::fileOpen(dir.path("no/such/dir/a.txt").c_str(), VIOCalib::FILE_MODE_WRITE));
    EXPECT_EQ(1, capture.asserts("file"));
}

}  // namespace
