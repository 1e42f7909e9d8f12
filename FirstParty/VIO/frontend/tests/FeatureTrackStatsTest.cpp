// Return codes, the translation of matcher results and the per-level counts with
// their text.
#include <gtest/gtest.h>

#include <string>

#include "VIO/frontend/FeatureTrackStats.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::FeatureTracker;
using VIO::FeatureTrackStats;

// Pins the number of each listed code to its text, since the codes are cast from plain integers
// here. Inserting a code in the middle of the enum would shift the later ones and fail this test.
TEST(FeatureTrackStats, CodeNames) {
    struct Case {
        int code;
        const char* name;
    };
    const Case cases[] = {{0, "NO_OBSERVATION"}, {2, "OUT_OF_IMAGE"}, {11, "FAILED_AT_HIGHER_LEVEL"},
                          {21, "BEX_ERROR"},     {22, "UNKNOWN_ERROR_CODE"}, {25, "KVE_EPIPOLARLINE_FAIL"},
                          {26, "SUCCESS"}};
    VkTest::LogCapture log;
    for (const Case& c : cases) {
        EXPECT_STREQ(c.name,
                     FeatureTrackStats::trackRetCodeToString(FeatureTrackStats::TRACK_RETCODE(c.code)).c_str());
    }
    EXPECT_EQ(0, log.allAsserts());
    // 27 is one past SUCCESS: it yields a fallback text and raises one assertion, while the known
    // codes before it raised none.
    EXPECT_STREQ("Unhandled enum value", FeatureTrackStats::trackRetCodeToString(FeatureTrackStats::TRACK_RETCODE(27)).c_str());
    EXPECT_EQ(1, log.asserts("0"));
}

// The matcher reports failures as negative scores. Each row gives the code expected for one score,
// the log lines in their order and the number of assertions.
TEST(FeatureTrackStats, MatcherResultsBecomeCodes) {
    struct Case {
        float score;
        FeatureTrackStats::TRACK_RETCODE code;
        const char* firstLine;   // or null
        const char* secondLine;  // or null
        int asserts;
    };
    // Fractions are cut off, so -0.5 is treated as 0, the success value, and is reported as not
    // being an error. -258 is -256 - 2 and must give the same code as -2. -1000 logs two lines,
    // first its own message and then the general one for unknown codes.
    const Case cases[] = {
        {-1001.0f, FeatureTrackStats::AREA_TOO_LARGE, nullptr, nullptr, 0},
        {-1002.0f, FeatureTrackStats::CLIPPING, nullptr, nullptr, 0},
        {-1003.7f, FeatureTrackStats::NO_GOOD_MATCH, nullptr, nullptr, 0},
        {-1007.0f, FeatureTrackStats::LOW_IMAGE_CONTRAST, nullptr, nullptr, 0},
        {-1010.0f, FeatureTrackStats::BEX_ERROR, nullptr, nullptr, 0},
        {-1.0f, FeatureTrackStats::KVE_MATCH_LOWSCORE, nullptr, nullptr, 0},
        {-2.0f, FeatureTrackStats::KVE_MATCH_AMBIGUOUS, nullptr, nullptr, 0},
        {-3.0f, FeatureTrackStats::KVE_EPIPOLARLINE_FAIL, nullptr, nullptr, 0},
        {-258.0f, FeatureTrackStats::KVE_MATCH_AMBIGUOUS, nullptr, nullptr, 0},
        {-1000.0f, FeatureTrackStats::UNKNOWN_ERROR_CODE, "ERROR: PatchMatch8x8 returned OK but 0 results",
         "ERROR: PatchMatch8x8 returned unknown error code -1000.000000", 1},
        {-0.5f, FeatureTrackStats::UNKNOWN_ERROR_CODE, "ERROR: KVE_MATCH_SUCCESS is not an error code",
         "ERROR: PatchMatch8x8 returned unknown error code -0.500000", 1},
        {-7.0f, FeatureTrackStats::UNKNOWN_ERROR_CODE, "ERROR: PatchMatch8x8 returned unknown error code -7.000000",
         nullptr, 1},
        // Not a number counts as -1.
        {NAN, FeatureTrackStats::KVE_MATCH_LOWSCORE, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.score);
        // Created anew for each row, so that lines and assertions of earlier rows are not counted.
        VkTest::LogCapture log;
        EXPECT_EQ(c.code, FeatureTrackStats::patchMatchResultToTrackRetcode(c.score));
        std::vector<std::string> lines;
        for (const std::string& m : log.messages()) {
            // Assertions land in the same log; they are left out here and counted separately at
            // the end of the row.
            if (m.find("AR_ASSERT") == std::string::npos) lines.push_back(m);
        }
        const size_t expectedLines = (c.firstLine ? 1 : 0) + (c.secondLine ? 1 : 0);
        // Has to be an ASSERT: the checks below index into lines and would read past its end if a
        // line were missing.
        ASSERT_EQ(expectedLines, lines.size());
        if (c.firstLine) {
            EXPECT_EQ(c.firstLine, lines[0]);
        }
        if (c.secondLine) {
            EXPECT_EQ(c.secondLine, lines[1]);
        }
        EXPECT_EQ(c.asserts, log.allAsserts());
    }
}

FeatureTracker::STATS zeroStats() {
    FeatureTracker::STATS s;
    s.reset();
    return s;
}

TEST(FeatureTrackerStats, TextOfOneLevel) {
    FeatureTracker::STATS s = zeroStats();
    s.numInputFeatures = 10;
    s.numTrackingAttempts = 8;
    // Six successes are 60 percent of the 10 inputs and 75 percent of the 8 attempts. numMatches
    // is still 0, which differs from the six successes, so its line is printed.
    for (int i = 0; i < 6; ++i) s.count(FeatureTrackStats::SUCCESS);
    EXPECT_EQ(std::string("numInputFeatures=10 num tracking attempts=8 (80 percent) \n"
                          "numMatches=0 (0 percent) \n"
                          "SUCCESS: 6 (60 percent)  of tracked feat:  75 percent \n"),
              s.toARString().c_str());

    // numMatches equal to the successes is not printed; numInliers is when set.
    s.numMatches = 6;
    s.numInliers = 4;
    // One failure adds its own line ahead of SUCCESS: 1 of 10 inputs is 10 percent, 1 of 8
    // attempts is 12.5 percent.
    s.count(FeatureTrackStats::LOW_NCC);
    EXPECT_EQ(std::string("numInputFeatures=10 num tracking attempts=8 (80 percent) \n"
                          "numInliers=4\n"
                          "LOW_NCC: 1 (10 percent)  of tracked feat:  12.5 percent \n"
                          "SUCCESS: 6 (60 percent)  of tracked feat:  75 percent \n"),
              s.toARString().c_str());

    // With no inputs and no attempts there is nothing to divide by, so the text carries the counts
    // without percentages.
    FeatureTracker::STATS empty = zeroStats();
    empty.count(FeatureTrackStats::OUT_OF_IMAGE);
    EXPECT_EQ(std::string("numInputFeatures=0 num tracking attempts=0\n"
                          "OUT_OF_IMAGE: 1 of tracked feat: \n"),
              empty.toARString().c_str());
}

// Adding works level by level on all counts: inputs 3 + 1 give 4 and successes 1 + 1 give 2, hence
// the 50 percent on level 0. Level 1 has matches but no successes, so numMatches is printed,
// without a percentage because its input count is 0. The name passed in follows each level number.
TEST(FeatureTrackerStats, LevelsAddUpAndPrintWithTheName) {
    FeatureTracker::StatsAllLevels a, b;
    a.reset(2);
    b.reset(2);
    a[0].numInputFeatures = 3;
    a[0].numTrackingAttempts = 3;
    a[0].count(FeatureTrackStats::SUCCESS);
    b[0].numInputFeatures = 1;
    b[0].numTrackingAttempts = 1;
    b[0].count(FeatureTrackStats::SUCCESS);
    b[1].count(FeatureTrackStats::CLIPPING);
    b[1].numMatches = 2;
    a += b;
    EXPECT_EQ(4u, a[0].numInputFeatures);
    EXPECT_EQ(2u, a[0].retcodeCounts[FeatureTrackStats::SUCCESS]);
    EXPECT_EQ(1u, a[1].retcodeCounts[FeatureTrackStats::CLIPPING]);
    EXPECT_EQ(2u, a[1].numMatches);
    EXPECT_EQ(std::string("=====\nLevel 0:OS\n"
                          "numInputFeatures=4 num tracking attempts=4 (100 percent) \n"
                          "numMatches=0 (0 percent) \n"
                          "SUCCESS: 2 (50 percent)  of tracked feat:  50 percent \n"
                          "=====\nLevel 1:OS\n"
                          "numInputFeatures=0 num tracking attempts=0\n"
                          "numMatches=2\n"
                          "CLIPPING: 1 of tracked feat: \n"),
              a.toARString("OS").c_str());

    // Starts capturing only now, so the counts below cover just the two misuses that follow.
    VkTest::LogCapture log;
    FeatureTracker::StatsAllLevels shorter;
    shorter.reset(1);
    // Adding one level to two reaches past the end of the shorter object, which must raise exactly
    // one index assertion.
    a += shorter;
    EXPECT_EQ(1, log.asserts("index<current_size"));
    // Nine levels are more than the fixed capacity. The assertion has a different text, so it is
    // counted apart from the one above.
    a.reset(9);
    EXPECT_EQ(1, log.asserts("new_size<=MAX_SIZE"));
}

}  // namespace
