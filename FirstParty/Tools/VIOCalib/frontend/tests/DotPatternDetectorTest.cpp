// The detector object: the threshold step, refused frames, the outcome counters
// with their text and file forms, and the debug image names.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DetectorTestSupport.h"

#include "AR/Common/SmartPtr.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>

namespace {

using AR::Common::String;
using VIOCalib::DotPatternDetector;
using VIOCalibTest::makeImage;
typedef VIOCalibTest::DetectorFixture Fixture;

// Takes milliseconds because the file names show thousandths: 1500 becomes 1.5e9 nanoseconds and
// prints as 1.500s.
VIO::FrameId frame(uint64_t ms, int cam = 0) {
    return VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(ms * 1000000ull), cam);
}

// Returns a sorted set, so the order in which readdir lists the files does not matter. A directory
// that cannot be opened gives an empty set, the same as one without files.
std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
    return names;
}

TEST(DotPatternDetectorTest, ThresholdStepFollowsTheWidth) {
    struct Case {
        int width, step;
    };
    // The values follow width / 128 rounded down, but at least 1: 383 / 128 gives 2, 384 / 128
    // gives 3, and 100 still gives 1. The pairs sit on both sides of a change, such as 1407 with
    // step 10 and 1408 with step 11.
    const Case cases[] = {{100, 1}, {127, 1}, {128, 1}, {255, 1}, {256, 2}, {383, 2}, {384, 3},
                          {640, 5}, {767, 5}, {1280, 10}, {1407, 10}, {1408, 11}};
    for (const Case& c : cases) EXPECT_EQ(c.step, DotPatternDetector::thresholdStep(c.width)) << c.width;
}

TEST(DotPatternDetectorTest, FramesWiderThanTheThresholdingTakesAreRefusedAndReportedOnce) {
    VkTest::LogCapture capture;
    // The camera configuration has the same 1408 x 40 layout as the image, so the width limit is
    // what refuses the frame, not a layout mismatch.
    Fixture f("", 1408, 40);
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    VIOCalib::Detected2DCalibPattern result(f.spec);
    const AR::CV::Image8 image = makeImage(1408, 40, 200);
    EXPECT_FALSE(detector.detect(frame(1), image, result));
    EXPECT_FALSE(detector.detect(frame(2), image, result));
    EXPECT_EQ(1, capture.countEnding("ERROR: Frames 1408 pixels wide are not searched: the dot detector takes at "
                                     "most 1407"));
    // The refusal comes before thresholding, so a step of 11 never gets that far.
    EXPECT_EQ(0, capture.count("Unhandled step"));
    // Refused frames still count as attempts and therefore lower the success rate, while the
    // message is logged once per detector.
    EXPECT_EQ(2, detector.getStats().numAttempts);
    EXPECT_EQ(0, detector.getStats().numSuccess);
    // The result holds no dots but keeps the dimensions of the target.
    EXPECT_TRUE(result.begin().isEnd());
    EXPECT_EQ(34, result.dotsX());
}

TEST(DotPatternDetectorTest, FramesOfAnotherLayoutThanTheCameraConfigurationAreSkippedAndReportedOnce) {
    struct Case {
        int width, height, pitch;
    };
    // Wrong width, wrong height, and the right size with rows 1280 bytes apart instead of 640. The
    // last one shows that the pitch is checked too, not just the visible size.
    const Case cases[] = {{320, 480, 0}, {640, 240, 0}, {640, 480, 1280}};
    for (const Case& c : cases) {
        VkTest::LogCapture capture;
        Fixture f("");
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        VIOCalib::Detected2DCalibPattern result(f.spec);
        const AR::CV::Image8 image = makeImage(c.width, c.height, 200, c.pitch);
        EXPECT_FALSE(detector.detect(frame(1), image, result));
        EXPECT_FALSE(detector.detect(frame(2), image, result));
        EXPECT_EQ(1, capture.count("does not match the camera's image configuration")) << c.width << " " << c.pitch;
        // The mismatch is found before any pixel work starts, although both frames are counted as
        // attempts.
        EXPECT_EQ(0, capture.count("Start thresholdForDots"));
        EXPECT_EQ(0, capture.allAsserts());
        EXPECT_EQ(2, detector.getStats().numAttempts);
    }
}

TEST(DotPatternDetectorTest, UniformFrameFindsNoApexAndLeavesTheResultEmpty) {
    VkTest::LogCapture capture;
    Fixture f("");
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    VIOCalib::Detected2DCalibPattern result(f.spec);
    // Leftovers of an earlier detection are dropped.
    result[AR::Math::Vec2I(3, 3)].assignDot(
        VIOCalib::DotPtr(new VIOCalib::DetectedDot(VIO::V2(1.f, 1.f), 4, VIO::M2x2(1.f, 0.f, 0.f, 1.f))));
    EXPECT_FALSE(detector.detect(frame(1), makeImage(640, 480, 90), result));
    // The dot placed in cell (3, 3) is gone even though the detection failed, so a caller cannot
    // mistake old dots for new ones.
    EXPECT_TRUE(result.begin().isEnd());
    EXPECT_EQ(1, detector.getStats().numFailForNoApexCandidates);
    EXPECT_EQ(1, capture.countEnding("INFO: 0 apex candidates found"));
    EXPECT_EQ(1, capture.countEnding("INFO: Start Detect Time=0.001s Cam 0 "));
    EXPECT_EQ(0, capture.allAsserts());
}

TEST(DotPatternDetectorTest, StatisticsText) {
    DotPatternDetector::DetectionStats stats;
    // Without attempts there is no percentage to compute, so a message takes the place of a
    // division by zero.
    EXPECT_STREQ("ERROR: No detection attempts", stats.makeDetectionStatsString().c_str());
    stats.numAttempts = 3;
    stats.numSuccess = 1;
    stats.numFailForTooFewDotsAssigned = 1;
    stats.numFailForTooManyAmbigAssignments = 1;
    // Counters at zero are left out. The lines have a fixed order that does not depend on which
    // counter was set first, and here the ambiguous assignments come before the too few dots, the
    // reverse of their column order in the file.
    EXPECT_STREQ("Pattern detection success 1/3 (33.3333%)\n"
                 "numFailForTooManyAmbigAssignments 1/3 (33.3333%)\n"
                 "numFailForTooFewDotsAssigned 1/3 (33.3333%)\n",
                 stats.makeDetectionStatsString().c_str());
    stats.numAttempts = 2;
    stats.numSuccess = 0;
    stats.numFailForTooManyAmbigAssignments = 0;
    stats.numFailForNoApexCandidates = 1;
    EXPECT_STREQ("numFailForNoApexCandidates 1/2 (50%)\nnumFailForTooFewDotsAssigned 1/2 (50%)\n",
                 stats.makeDetectionStatsString().c_str());
    // This is where a zero counter disappears from the text: the line for it is empty, without
    // even a newline.
    EXPECT_STREQ("", stats.addStat("x", 0).c_str());
}

TEST(DotPatternDetectorTest, DestroyedDetectorLogsItsStatistics) {
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_DEBUG);
    {
        Fixture f("");
        // The detector is held through its base class, so the log line at the end of the scope
        // also shows that the derived destructor runs.
        AR::Common::SmartPtr<VIOCalib::PatternDetector> detector(
            VIOCalib::makePatternDetector(f.config, f.spec, f.imageConfig));
        EXPECT_STREQ("ERROR: No detection attempts", detector->detectionResults().c_str());
        VIOCalib::Detected2DCalibPattern result(f.spec);
        detector->detect(frame(1), makeImage(640, 480, 90), result);
        // Drops the lines of the detection itself. What is captured afterwards comes from the
        // destructors at the closing brace.
        capture.clear();
    }
    EXPECT_EQ(1, capture.countEnding("DEBUG: numFailForNoApexCandidates 1/1 (100%)"));
}

TEST(DotPatternDetectorTest, DetectionResultsFileHeaderOnceThenRows) {
    VkTest::TempDir dir;
    const std::string path = dir.path("DetectionResults.csv");
    Fixture f("<DotPatternDetector><Logging detectionResultsCSV=\"" + path + "\"/></DotPatternDetector>");
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    VIOCalib::Detected2DCalibPattern result(f.spec);
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
    detector.detect(frame(1), makeImage(640, 480, 90), result);
    detector.detect(frame(2), makeImage(640, 480, 90), result);
    detector.logToCSV("cam0");
    // Writing the file does not reset the counters, so the second row repeats the numbers of the
    // first under another source name.
    detector.logToCSV("cam0 again");
    // Both uniform frames end without an apex candidate, hence 2 attempts and 2 in the third
    // number column. No contour or dot was found, so the last two columns are 0.
    EXPECT_EQ("imSource,numAttempts,numFailBecauseContourBuffFull,numFailForNoApexCandidates,"
              "numFailForNoApexCandidatesWithNeighbors,numFailForMultipleApexCandidates,numFailForNoIntermediateDots,"
              "numFailForNoAssignedDots,numFailForTooFewDotsAssigned,numFailForTooManyAmbigAssignments,"
              "numFailForTooManyUnassignedDotsInsidePattern,numSuccess,numContours,numDots\n"
              "cam0,2,0,2,0,0,0,0,0,0,0,0,0,0\n"
              "cam0 again,2,0,2,0,0,0,0,0,0,0,0,0,0\n",
              VkTest::TempDir::read(path));

    // Counters 8 and 9 keep their column order.
    DotPatternDetector::DetectionStats stats;
    // The counters get the values 1 to 13, each used once, so two swapped columns would show up in
    // the row.
    stats.numAttempts = 13;
    stats.numFailBecauseContourBuffFull = 2;
    stats.numFailForNoApexCandidates = 3;
    stats.numFailForNoApexCandidatesWithNeighbors = 4;
    stats.numFailForMultipleApexCandidates = 5;
    stats.numFailForNoIntermediateDots = 6;
    stats.numFailForNoAssignedDots = 7;
    stats.numFailForTooFewDotsAssigned = 8;
    stats.numFailForTooManyAmbigAssignments = 9;
    stats.numFailForTooManyUnassignedDotsInsidePattern = 10;
    stats.numSuccess = 11;
    stats.numContours = 12;
    stats.numDots = 1;
    const std::string second = dir.path("second.csv");
    stats.logToCSV(second.c_str(), "s");
    const std::string text = VkTest::TempDir::read(second);
    // The new file starts with its own header, which is cut off at the first newline so that only
    // the row is compared.
    EXPECT_EQ("s,13,2,3,4,5,6,7,8,9,10,11,12,1\n", text.substr(text.find('\n') + 1));
}

TEST(DotPatternDetectorTest, EmptyFileNameWritesNothing) {
    VkTest::TempDir dir;
    // Moving into the empty directory means that a file created under a relative name would be
    // seen by the check below. cwd is declared after dir and is therefore destroyed before it.
    VkTest::ScopedWorkingDir cwd(dir.dir());
    Fixture f("<DotPatternDetector><Logging detectionResultsCSV=\"\"/></DotPatternDetector>");
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    detector.logToCSV("cam0");
    EXPECT_TRUE(filesIn(dir.dir()).empty());
}

TEST(DotPatternDetectorTest, DebugImagesAreNumberedPerFrame) {
    VkTest::LogCapture capture;
    VkTest::TempDir dir;
    Fixture f("<Save debugSaveDir=\"" + dir.dir() + "\"/>");
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    const AR::CV::Image8 grey = makeImage(4, 3, 9);
    AR::CV::Image<float> fl;
    fl.allocPixels(AR::CV::PixelPos(4, 3), AR::Common::MEMORY_ALIGNMENT_16);
    for (int i = 0; i < 12; ++i) fl.at(i % 4, i / 4) = 0.5f;
    AR::CV::Image24 colour;
    colour.allocPixels(AR::CV::PixelPos(4, 3), AR::Common::MEMORY_ALIGNMENT_16);
    AR::CV::Image8 empty;

    detector.setIdForDebug(frame(1500, 1));
    detector.saveDebugIm(grey, "Grey");
    // An image without pixels is skipped and does not use up a number, so Float gets 1 and not 2.
    detector.saveDebugIm(empty, "Nothing");
    detector.saveDebugIm(fl, "Float");
    // Setting the same id twice is reported by an assert, but the numbering still starts again at
    // 0. Colour therefore shares its number with Grey, and only the names keep the files apart.
    detector.setIdForDebug(frame(1500, 1));
    EXPECT_EQ(1, capture.asserts("frameId != newFrameId"));
    detector.saveDebugIm(colour, "Colour");
    EXPECT_EQ((std::set<std::string>{"Time=1.500s Cam 1  0 Grey.pgm", "Time=1.500s Cam 1  1 Float.pgm",
                                     "Time=1.500s Cam 1  0 Colour.pgm"}),
              filesIn(dir.dir()));
    EXPECT_EQ(1, capture.count("DEBUG: Saving " + dir.dir() + "/Time=1.500s Cam 1  0 Grey.pgm"));
    const std::string pgm = VkTest::TempDir::read(dir.path("Time=1.500s Cam 1  1 Float.pgm"));
    // The last 4 * 3 = 12 bytes are the pixels, one byte each, so what remains is the header.
    EXPECT_EQ("P5\n# Created by Talvena\n4 3\n255\n", pgm.substr(0, pgm.size() - 12));
    // A float value of 0.5 is scaled to 127.5 and cut to 127, not rounded up to 128.
    EXPECT_EQ(127, static_cast<unsigned char>(pgm.back()));
}

}  // namespace
