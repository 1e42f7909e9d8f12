// Leaf pruning and detection validation on detections built cell by cell.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DetectorTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

namespace {

using AR::CV::Image8;
using AR::Math::Vec2I;
using VIOCalib::DetectedDot;
using VIOCalib::DotPatternDetector;
using VIOCalib::DotPtr;
using VIOCalib::MatchToPattern;

// The apex cell. The base cell is written as (AX - 1, AY - 2) throughout, that is (16, 11).
const int AX = 17, AY = 13;

// Keeps the list of dots and the grid of cells in step, since validateDetection takes both. The
// tests fill first and only then take addresses of list elements, because another push_back could
// move them.
struct Fixture : VIOCalibTest::DetectorFixture {
    explicit Fixture(const std::string& inner = "") : DetectorFixture(inner) {}
    // Binds a new dot at pitch q to cell (i, j); the apex and base cells lie sqrt(5) q apart.
    DotPtr fill(int i, int j, float q = 20) {
        const DotPtr d(new DetectedDot(VIO::V2(q * float(i), q * float(j)), 12, VIO::M2x2(1.f, 0.f, 0.f, 1.f)));
        dots.push_back(d);
        // The list and the cell refer to the same dot, and assigning it also marks the dot as
        // bound to the pattern.
        detection[Vec2I(i, j)].assignDot(d);
        return d;
    }
    // The apex and base cells and then cells in row order up to n filled cells.
    void fillCount(int n, float q = 20) {
        // The two marker cells go first because validateDetection fails when either is empty. They
        // count towards n, so n has to be at least 2, and they become dots[0] and dots[1].
        fill(AX, AY, q);
        fill(AX - 1, AY - 2, q);
        int filled = 2;
        // Stops at n or at the end of the 34 x 24 grid, skipping the marker cells so that none is
        // filled twice. For n = 100 that is rows 0 and 1 in full (68 cells) and 30 cells of row 2.
        for (int j = 0; j < 24 && filled < n; ++j)
            for (int i = 0; i < 34 && filled < n; ++i)
                if (!detection[Vec2I(i, j)].myDetection2D) {
                    fill(i, j, q);
                    ++filled;
                }
    }
    // Marks the first n empty cells (row order) with a status.
    void mark(int n, MatchToPattern::AssignmentStatus status) {
        for (int j = 0; j < 24 && n > 0; ++j)
            for (int i = 0; i < 34 && n > 0; ++i) {
                MatchToPattern& cell = detection[Vec2I(i, j)];
                // Skips cells that an earlier call has marked, so successive calls take separate
                // cells and their counts add up.
                if (!cell.myDetection2D && cell.status == MatchToPattern::UNASSIGNED) {
                    cell.status = status;
                    --n;
                }
            }
    }
    DotPatternDetector::DetectedDots dots;
};

int filesIn(const std::string& dir) {
    // Names that begin with a dot are left out, which drops the entries for the directory itself
    // and its parent.
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

TEST(ValidateDetectionTest, TooFewDotsForTheScale) {
    // Pitch 20 in 640 x 480: 768 pitch squares, a quarter of the target is 204, so 122 dots are needed.
    struct Case {
        int assigned;
        bool ok;
    };
    // One dot below the bound and exactly on it: 121 fails and 122 passes, so the bound itself is
    // accepted.
    for (const Case& c : {Case{121, false}, Case{122, true}}) {
        VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
        Fixture f;
        // A new detector for each case starts its failure counters afresh, so the expected values
        // are 0 or 1 and not running totals.
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        f.fillCount(c.assigned);
        EXPECT_EQ(c.ok, detector.validateDetection(f.image, f.dots, f.detection)) << c.assigned;
        // Matches the message only up to the upper limit, so this test does not fix that number.
        EXPECT_EQ(1, capture.count("Pattern should have between 122 and "));
        EXPECT_EQ(c.ok ? 0 : 1, detector.getStats().numFailForTooFewDotsAssigned);
        EXPECT_EQ(c.ok ? 0 : 1, capture.countEnding("WARNING: Too few dots detected: detection has failed"));
        EXPECT_EQ(1, capture.countEnding("INFO: " + std::to_string(c.assigned) + " target points have status ASSIGNED"));
        EXPECT_EQ(1, capture.countEnding("INFO: 0 target points have status OUTSIDE_IMAGE"));
    }
}

TEST(ValidateDetectionTest, AssignmentProblemsAgainstTheRootOfTheAssignedCount) {
    // 100 dots at pitch 60: 51 needed; sqrt(100) + 1 = 11 problem cells allowed.
    struct Case {
        int ambiguous, noMatch;
        bool ok;
    };
    // Both kinds of problem are added together and the comparison is strict: 6 + 5 = 11 passes and
    // 6 + 6 = 12 fails. The last two cases reach either side of the bound with one kind alone.
    for (const Case& c : {Case{6, 5, true}, Case{6, 6, false}, Case{0, 11, true}, Case{12, 0, false}}) {
        VkTest::LogCapture capture;
        Fixture f;
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        // The wide pitch brings the required number of dots down to 51, so 100 dots pass that
        // check and only the assignment problems decide.
        f.fillCount(100, 60);
        f.mark(c.ambiguous, MatchToPattern::AMBIGUOUS);
        f.mark(c.noMatch, MatchToPattern::NO_MATCH_CANDIDATES);
        // Cells outside the image must not count as problems. If these 50 did, every case would
        // exceed 11.
        f.mark(50, MatchToPattern::OUTSIDE_IMAGE);
        EXPECT_EQ(c.ok, detector.validateDetection(f.image, f.dots, f.detection)) << c.ambiguous << "+" << c.noMatch;
        EXPECT_EQ(c.ok ? 0 : 1, detector.getStats().numFailForTooManyAmbigAssignments);
        if (!c.ok) {
            EXPECT_EQ(1, capture.countEnding("WARNING: Too many dots have assignment problems: detection has failed (" +
                                             std::to_string(c.ambiguous) + " AMBIGUOUS + " + std::to_string(c.noMatch) +
                                             " with NO_MATCH_CANDIDATES > 11)"));
        }
    }
}

TEST(ValidateDetectionTest, UnassignedDotsAmongTheAssignedOnes) {
    for (int unbound : {2, 3}) {
        VkTest::LogCapture capture;
        Fixture f;
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        f.fillCount(200);
        // These dots are kept out of f.dots and never assigned to a cell. All are added before any
        // address is taken, because the neighbour lists hold pointers to the elements of this
        // container.
        DotPatternDetector::DetectedDots loose;
        for (int k = 0; k < unbound; ++k)
            loose.push_back(DotPtr(new DetectedDot(VIO::V2(1.f, 1.f), 12, VIO::M2x2(1.f, 0.f, 0.f, 1.f))));
        // Each loose dot is listed by two assigned dots: it counts once.
        for (int k = 0; k < unbound; ++k) {
            f.dots[uint32_t(k)]->neighbors.push_back(&loose[uint32_t(k)]);
            f.dots[uint32_t(k + 10)]->neighbors.push_back(&loose[uint32_t(k)]);
        }
        // A released dot stays marked as bound and is not counted.
        f.dots[5]->neighbors.push_back(&f.dots[6]);
        const bool ok = detector.validateDetection(f.image, f.dots, f.detection);
        // With 200 assigned dots the limit is 2: two loose dots pass and three fail. Counting each
        // one once for every dot that lists it would give 4 and fail the first case as well.
        EXPECT_EQ(unbound == 2, ok);
        EXPECT_EQ(1, capture.count(std::to_string(unbound) + " dots are inside the pattern detection but unassigned."));
        if (!ok) {
            EXPECT_EQ(1, detector.getStats().numFailForTooManyUnassignedDotsInsidePattern);
            EXPECT_EQ(1, capture.countEnding(
                             "WARNING: Too many unassigned dots inside the pattern: detection has failed (3 > 2)"));
        }
        // loose is declared after f and therefore destroyed before it. Clearing the lists makes
        // sure that no dot still points into it by then.
        for (DotPtr& d : f.dots) d->neighbors.clear();
    }
}

TEST(ValidateDetectionTest, EmptyMarkerCellFailsAsTooFewDots) {
    for (bool apexEmpty : {true, false}) {
        VkTest::LogCapture capture;
        Fixture f;
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        // 300 dots are far more than the 122 needed at this pitch, so only the empty marker cell
        // can cause the failure.
        f.fillCount(300);
        MatchToPattern& cell = f.detection[apexEmpty ? Vec2I(AX, AY) : Vec2I(AX - 1, AY - 2)];
        cell.myDetection2D.reset();
        // Leaves the cell in the state pruneLeaves gives to a cell it empties: no dot, and status
        // AMBIGUOUS.
        cell.status = MatchToPattern::AMBIGUOUS;
        EXPECT_FALSE(detector.validateDetection(f.image, f.dots, f.detection));
        EXPECT_EQ(1, detector.getStats().numFailForTooFewDotsAssigned);
        EXPECT_EQ(1, capture.countEnding("WARNING: Too few dots detected: detection has failed"));
        // A missing marker is an ordinary failure, counted and logged, and must not raise an
        // assertion.
        EXPECT_EQ(0, capture.allAsserts());
    }
}

TEST(PruneLeavesTest, LeavesGoOneAtATimeFromTheLooseEnd) {
    VkTest::TempDir dir;
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
    Fixture f("<Save debugSaveDir=\"" + dir.dir() +
              "\"/><DotPatternDetector><Logging saveLeafRemovalImages=\"true\"/></DotPatternDetector>");
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    // The frame id ends up in the names of the saved images: 1 ns is printed as 0.000s, followed
    // by the camera number.
    detector.setIdForDebug(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0));
    // A full 3 x 3 block, in which even a corner cell has two filled neighbours and so is not a
    // leaf.
    for (int j = 5; j <= 7; ++j)
        for (int i = 5; i <= 7; ++i) f.fill(i, j);
    // At first only (10, 6) is a leaf. Removing it leaves (9, 6) with one neighbour, and after
    // that (8, 6). Pruning stops at (7, 6), which still has three neighbours in the block.
    const DotPtr chain[3] = {f.fill(8, 6), f.fill(9, 6), f.fill(10, 6)};
    detector.pruneLeaves(f.image, f.detection);
    EXPECT_EQ(1, capture.countEnding("INFO: Removed 3 leaf nodes"));
    EXPECT_EQ(1, capture.countEnding("INFO: Remove leaf detection at 10 6"));
    EXPECT_EQ(1, capture.countEnding("INFO: Remove leaf detection at 8 6"));
    for (int i = 8; i <= 10; ++i) {
        EXPECT_FALSE(f.detection[Vec2I(i, 6)].myDetection2D);
        EXPECT_EQ(MatchToPattern::AMBIGUOUS, f.detection[Vec2I(i, 6)].status);
    }
    // Pruning empties the cell but leaves the mark on the dot. That is why validateDetection does
    // not count a pruned dot as an unassigned one inside the pattern.
    for (const DotPtr& d : chain) EXPECT_TRUE(d->isAssignedToPattern());
    EXPECT_TRUE(f.detection[Vec2I(7, 6)].myDetection2D);
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("Time=0.000s Cam 0  0 PruneLeaves3.pgm")));
}

TEST(PruneLeavesTest, NeighboursOutsideTheImageKeepTheCell) {
    struct Case {
        MatchToPattern::AssignmentStatus other;
        bool pruned;
    };
    // In every case (0, 1) has one filled neighbour, (0, 0), and one outside the image, (1, 1).
    // The status of (0, 2) decides: any other status than OUTSIDE_IMAGE makes it an empty
    // neighbour within the image, and one of those is enough for the cell to go.
    const Case cases[] = {{MatchToPattern::OUTSIDE_IMAGE, false},
                          {MatchToPattern::UNASSIGNED, true},
                          {MatchToPattern::AMBIGUOUS, true},
                          {MatchToPattern::NO_MATCH_CANDIDATES, true}};
    for (const Case& c : cases) {
        Fixture f;
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        // Cell (0, 1) at the grid's edge: its in-grid neighbours are (0, 0), (1, 1) and (0, 2);
        // (0, 0) has (0, 1) and (1, 0).
        f.fill(0, 0);
        f.fill(0, 1);
        // Leaves (0, 0) without an empty neighbour inside the image, so it is not pruned in place
        // of (0, 1).
        f.detection[Vec2I(1, 0)].status = MatchToPattern::OUTSIDE_IMAGE;
        f.detection[Vec2I(1, 1)].status = MatchToPattern::OUTSIDE_IMAGE;
        f.detection[Vec2I(0, 2)].status = c.other;
        AR::CV::Image24 dbg;
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        // Calls the single step that pruneLeaves repeats; its result says whether a cell was
        // emptied.
        const bool pruned = detector.pruneLeaf(dbg, f.detection);
        EXPECT_EQ(c.pruned, pruned) << int(c.other);
        EXPECT_EQ(!c.pruned, bool(f.detection[Vec2I(0, 1)].myDetection2D)) << int(c.other);
    }
}

TEST(PruneLeavesTest, PrunedBaseDotFailsTheValidation) {
    VkTest::LogCapture capture;
    Fixture f("<DotPatternDetector pruneLeaves=\"true\"/>");
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    // Rows 0 to 10 in full: the base cell (row 11) hangs from the row above, its other
    // neighbours are empty.
    f.fillCount(2 + 34 * 11);
    detector.pruneLeaves(f.image, f.detection);
    // The apex at (17, 13) has no filled neighbour at all and stays: a leaf has exactly one. The
    // base cell at (16, 11) has only (16, 10) and is removed.
    EXPECT_TRUE(f.detection[Vec2I(AX, AY)].myDetection2D);
    EXPECT_FALSE(f.detection[Vec2I(AX - 1, AY - 2)].myDetection2D);
    // The order matters: validation sees the grid after pruning, where the base cell is empty, and
    // fails although more than 370 dots remain.
    EXPECT_FALSE(detector.validateDetection(f.image, f.dots, f.detection));
    EXPECT_EQ(1, detector.getStats().numFailForTooFewDotsAssigned);
    EXPECT_EQ(0, capture.allAsserts());
}

TEST(ValidateDetectionTest, ImagesOnlyBehindTheirSwitches) {
    struct Case {
        const char* logging;
        int assigned;
        const char* file;
    };
    // 50 dots fail and 300 pass. The first two rows show that neither outcome writes a file
    // without its switch.
    const Case cases[] = {
        {"", 50, nullptr},
        {"", 300, nullptr},
        {"saveFailedDetections=\"true\"", 50, "ValidationFailedTooFewDots"},
        {"saveFinalSuccessfulDetections=\"true\"", 300, "SuccessfulDetection"},
    };
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        // The save directory is set in every case, so a missing image is due to the switches and
        // not to a lack of somewhere to write.
        Fixture f("<Save debugSaveDir=\"" + dir.dir() + "\"/><DotPatternDetector><Logging " + c.logging +
                  "/></DotPatternDetector>");
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        detector.setIdForDebug(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0));
        f.fillCount(c.assigned);
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        detector.validateDetection(f.image, f.dots, f.detection);
        EXPECT_EQ(c.file ? 1 : 0, filesIn(dir.dir())) << c.logging;
        if (c.file) {
            EXPECT_TRUE(VkTest::TempDir::exists(dir.path(std::string("Time=0.000s Cam 0  0 ") + c.file + ".pgm")));
        }
    }
}

}  // namespace
