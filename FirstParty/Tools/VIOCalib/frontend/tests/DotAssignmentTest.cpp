// Marker search and grid assignment on synthetic dot fields: dots placed at the
// pixels of chosen grid cells of the 34 x 24 target, with marker-sized dots at the
// marker cells and their neighbour lists from the detector's own search.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DetectorTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <utility>

namespace {

using AR::CV::Image8;
using AR::Math::Vec2I;
using VIOCalib::DetectedDot;
using VIOCalib::DotPatternDetector;
using VIOCalib::DotPtr;
using VIOCalib::MatchToPattern;
typedef VIOCalibTest::DetectorFixture Fixture;

const float kPi = 3.1415927f;
const int AX = 17, AY = 13;

// Cell (i, j) at (ox - 20 (i - AX), oy - 25 (AY - j)): the apex at (ox, oy), the
// base dots 2 rows above it, column AX - 1 on the right (as a camera sees the target).
VIO::V2 pixelOf(int i, int j, float ox = 100, float oy = 200) {
    // Base cell (16, 11) gives x = 100 - 20 * (-1) = 120 and y = 200 - 25 * 2 = 150, while cell
    // (18, 11) lands at (80, 150). Pixels move left as i grows and down as j grows, and the
    // positions expected in the tests depend on both signs.
    return VIO::V2(ox - 20.f * float(i - AX), oy - 25.f * float(AY - j));
}

// True for exactly three cells: the apex (17, 13) and the base cells (16, 11) and (18, 11). Cell
// (17, 11) between the base dots counts as an ordinary dot, and some tests take it away on
// purpose.
bool isMarker(int i, int j) { return (i == AX && j == AY) || (j == AY - 2 && (i == AX - 1 || i == AX + 1)); }

// Marker radius such that the predicted apex-to-base distance is |(20, 50)|.
const float kMarkerRadius = float(std::sqrt(20.0 * 20 + 50 * 50) / (std::sqrt(5.0) * 7 / 3));

// Takes the place of the detector's own dot finding. One DotPtr made by add is shared by up to
// three containers, so a test can hand dots and apices to the detector and afterwards compare by
// pointer, through byCell, what was bound to a cell.
struct Field {
    DotPatternDetector::DetectedDots dots;
    // Apex candidates are handed to the search directly instead of being picked by size. There is
    // one entry per apex cell added, so two blocks that contain the apex give two candidates.
    DotPatternDetector::DetectedDots apices;
    // Only dots made by add are listed here. Adding a cell again at another origin replaces its
    // entry, while dots keeps both.
    std::map<std::pair<int, int>, DotPtr> byCell;

    void add(int i, int j, float ox = 100, float oy = 200) {
        // kMarkerRadius is 53.8516 / 5.2175, about 10.32. Marker dots therefore have an area of
        // about 335, and the others, with half the radius, a quarter of that, about 84.
        const float r = isMarker(i, j) ? kMarkerRadius : kMarkerRadius / 2;
        // The area alone carries the size of the dot; the ellipse matrix is the identity for
        // marker and ordinary dots alike.
        const DotPtr d(new DetectedDot(pixelOf(i, j, ox, oy), kPi * r * r, VIO::M2x2(1.f, 0.f, 0.f, 1.f)));
        dots.push_back(d);
        if (i == AX && j == AY) apices.push_back(d);
        byCell[std::make_pair(i, j)] = d;
    }
    // Adds an ordinary-sized dot at a free pixel position. It belongs to no cell, so it never
    // enters byCell or apices, yet it does take part in the neighbour search.
    void addPoint(float x, float y) {
        const float r = kMarkerRadius / 2;
        dots.push_back(DotPtr(new DetectedDot(VIO::V2(x, y), kPi * r * r, VIO::M2x2(1.f, 0.f, 0.f, 1.f))));
    }
    // Cells [i0, i1] x [j0, j1] that pass the filter.
    void addBlock(int i0, int i1, int j0, int j1, const std::function<bool(int, int)>& keep = nullptr,
                  float ox = 100, float oy = 200) {
        // The filter is tested before it is called because calling an empty std::function throws;
        // without a filter the whole rectangle is added, row by row.
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                if (!keep || keep(i, j)) add(i, j, ox, oy);
    }
};

TEST(MarkerSearchTest, BaseDotOnThePositiveSideGoesToColumnLeftOfTheApex) {
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    Field field;
    // Seven columns by seven rows, 49 dots, spanning x 40 to 160 and y 100 to 250, so the marker
    // has ordinary dots on all sides.
    field.addBlock(AX - 3, AX + 3, AY - 4, AY + 2);
    // The neighbour lists must be built before the search: a candidate is also judged by the dots
    // next to its markers, not just by the marker geometry.
    detector.setupNeighbors_binning(f.image, field.dots);
    ASSERT_TRUE(detector.findLargeDotMarker(f.image, field.dots, field.apices, f.detection));
    EXPECT_EQ(VIO::V2(100.f, 200.f), f.detection[Vec2I(AX, AY)].myDetection2D->position);
    EXPECT_EQ(VIO::V2(120.f, 150.f), f.detection[Vec2I(AX - 1, AY - 2)].myDetection2D->position);
    EXPECT_EQ(VIO::V2(80.f, 150.f), f.detection[Vec2I(AX + 1, AY - 2)].myDetection2D->position);
    // The base dots are 120 - 80 = 40 apart and each lies sqrt(20 * 20 + 50 * 50) = 53.8516 from
    // the apex, hence the ratio 53.8516 / 40 = 1.34629.
    EXPECT_EQ(1, capture.count("Separations (40,53.8516,53.8516) max/min ratio 1.34629"));
    EXPECT_EQ(0, capture.allAsserts());
}

TEST(MarkerSearchTest, TwoMarkersFailAsMultipleApices) {
    VkTest::TempDir dir;
    Fixture f("<Save debugSaveDir=\"" + dir.dir() +
              "\"/><DotPatternDetector><Logging saveMarkerDetectionImages=\"true\"/></DotPatternDetector>");
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    // The id supplies the prefix of the debug file names. One nanosecond prints as 0.000s, which
    // is why the names below start with that time.
    detector.setIdForDebug(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0));
    Field field;
    field.addBlock(AX - 3, AX + 3, AY - 4, AY + 2);
    // The same cells again with the apex at (400, 250). This block starts at x 340, well clear of
    // the first one ending at 160, so neither disturbs the other's neighbours.
    field.addBlock(AX - 3, AX + 3, AY - 4, AY + 2, nullptr, 400, 250);
    detector.setupNeighbors_binning(f.image, field.dots);
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
    EXPECT_FALSE(detector.findLargeDotMarker(f.image, field.dots, field.apices, f.detection));
    EXPECT_EQ(1, detector.getStats().numFailForMultipleApexCandidates);
    EXPECT_EQ(1, capture.countEnding("INFO: 2 apex candidates found"));
    // The images are numbered in the order they are saved within a frame: the search ranges come
    // first, the failure picture second.
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("Time=0.000s Cam 0  0 LargeDotCandidateSearchRanges.pgm")));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("Time=0.000s Cam 0  1 Fail-2ApicesFound.pgm")));
}

TEST(MarkerSearchTest, MarkerWithoutDotBetweenItsBaseDotsIsRejected) {
    VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    Field field;
    // Leaves out only the dot at (100, 150). The three marker dots keep their correct spacing, so
    // the geometry cannot be what rejects the candidate.
    field.addBlock(AX - 3, AX + 3, AY - 4, AY + 2, [](int i, int j) { return !(i == AX && j == AY - 2); });
    detector.setupNeighbors_binning(f.image, field.dots);
    EXPECT_FALSE(detector.findLargeDotMarker(f.image, field.dots, field.apices, f.detection));
    // The one apex passed in is dropped by the neighbour check, which has its own counter,
    // separate from the one for finding no candidate at all.
    EXPECT_EQ(1, detector.getStats().numFailForNoApexCandidatesWithNeighbors);
    EXPECT_EQ(1, capture.countEnding("INFO: 0 apex candidates found"));
    EXPECT_FALSE(f.detection[Vec2I(AX, AY)].myDetection2D);
}

struct PatternCase {
    const char* name;
    std::function<void(Field&)> build;
    bool ok;
    // Pointer to the statistics member that the failure is expected to raise. It is null for a
    // case that succeeds and must not be dereferenced there.
    int DotPatternDetector::DetectionStats::*counter;
    const char* line;
};

TEST(FindPatternTest, SeedBlockAndGrowth) {
    const PatternCase cases[] = {
        {"full block", [](Field& fl) { fl.addBlock(AX - 6, AX + 6, AY - 6, AY + 5); }, true, nullptr, nullptr},
        {"two dots between the base dots",
         [](Field& fl) {
             // Same hole as in the rejected marker above, but filled by two dots 3 pixels either
             // side of (100, 150). The marker search now accepts the candidate, and the failure
             // moves on to the later step that looks for a single dot between the markers.
             fl.addBlock(AX - 3, AX + 3, AY - 4, AY + 2, [](int i, int j) { return !(i == AX && j == AY - 2); });
             fl.addPoint(97, 150);
             fl.addPoint(103, 150);
         },
         false, &DotPatternDetector::DetectionStats::numFailForNoIntermediateDots,
         "INFO: Pattern detect failed because could not find dots between marker dots"},
        {"no block of four",
         [](Field& fl) {
             // Removes (120, 175) and (80, 175), the dots on both sides of cell (17, 12), so the
             // block of four cannot be completed on either side. The counter is the same as in the
             // previous case, and only the log line tells the two apart.
             fl.addBlock(AX - 3, AX + 3, AY - 4, AY + 2,
                         [](int i, int j) { return !(j == AY - 1 && (i == AX - 1 || i == AX + 1)); });
         },
         false, &DotPatternDetector::DetectionStats::numFailForNoIntermediateDots,
         "WARNING: Pattern detect failed because could not find an extra dots near marker dots (we need a block of 4 "
         "for the rest of the grid detect to work)"},
        {"seed block only",
         [](Field& fl) {
             // Six cells: the three markers, the dot between the base dots, the one below it, and
             // (16, 12), which completes the block of four. The seed step succeeds and the growth
             // step has nothing left to bind.
             for (const auto& c : {std::make_pair(AX, AY), std::make_pair(AX - 1, AY - 2), std::make_pair(AX + 1, AY - 2),
                                   std::make_pair(AX, AY - 2), std::make_pair(AX, AY - 1),
                                   std::make_pair(AX - 1, AY - 1)})
                 fl.add(c.first, c.second);
             // Off the grid, 5 pixels from where cell (AX + 1, AY - 1) is predicted: it keeps
             // the second base dot's neighbours small but fills no cell.
             fl.addPoint(80, 170);
         },
         false, &DotPatternDetector::DetectionStats::numFailForNoAssignedDots,
         "WARNING: Pattern detect failed because 0 dots were assigned to the pattern on the first iteration"},
    };
    // Each case gets a new fixture and detector, so the detection starts empty and a counter value
    // of exactly 1 belongs to this case.
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        Field field;
        c.build(field);
        detector.setupNeighbors_binning(f.image, field.dots);
        VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
        EXPECT_EQ(c.ok, detector.findPattern(f.image, field.dots, field.apices, f.detection));
        if (c.ok) {
            for (const auto& cell : field.byCell) {
                const MatchToPattern& m = f.detection[Vec2I(cell.first.first, cell.first.second)];
                EXPECT_EQ(cell.second.get(), m.myDetection2D.get()) << cell.first.first << "," << cell.first.second;
            }
            // Cells next to the block are predicted inside the frame and find nothing.
            EXPECT_EQ(MatchToPattern::NO_MATCH_CANDIDATES, f.detection[Vec2I(AX - 7, AY)].status);
            EXPECT_EQ(1, capture.count("Iteration 0 numAssigned"));
            EXPECT_EQ(0, capture.allAsserts());
        } else {
            EXPECT_EQ(1, detector.getStats().*c.counter);
            EXPECT_EQ(1, capture.countEnding(c.line));
        }
    }
}

TEST(TryAssignDotTest, ChoosesOnlyAClearNearestUnboundNeighbour) {
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    // Area and ellipse are the same for all these dots, which leaves position and bound state as
    // the only differences between neighbours.
    auto dotAt = [](float x, float y) { return DotPtr(new DetectedDot(VIO::V2(x, y), 20, VIO::M2x2(1.f, 0.f, 0.f, 1.f))); };
    struct Case {
        const char* name;
        VIO::V2 source, prediction;
        std::vector<std::pair<float, float>> neighbours;
        bool boundFirst;  // the first neighbour is already bound
        bool assigned;
        MatchToPattern::AssignmentStatus status;
    };
    // For a 20 pixel step from source to prediction, a neighbour 3.2 pixels off, at (123, 101), is
    // taken, one 10 pixels off is left UNASSIGNED, and one 60 pixels off does not count as a
    // candidate. For the 10 pixel step, neighbours 1 and 1.9 pixels off are too alike to choose
    // between, until the nearer one is bound.
    const Case cases[] = {
        {"single close neighbour", VIO::V2(100.f, 100.f), VIO::V2(120.f, 100.f), {{123, 101}}, false, true,
         MatchToPattern::ASSIGNED},
        {"two close neighbours", VIO::V2(100.f, 100.f), VIO::V2(110.f, 100.f), {{111, 100}, {110, 101.9f}}, false,
         false, MatchToPattern::AMBIGUOUS},
        {"bound neighbour skipped", VIO::V2(100.f, 100.f), VIO::V2(110.f, 100.f), {{111, 100}, {110, 101.9f}}, true,
         true, MatchToPattern::ASSIGNED},
        {"prediction at the border", VIO::V2(21.5f, 50.f), VIO::V2(1.5f, 50.f), {{40, 50}}, false, false,
         MatchToPattern::OUTSIDE_IMAGE},
        {"nothing near", VIO::V2(100.f, 100.f), VIO::V2(120.f, 100.f), {{60, 100}}, false, false,
         MatchToPattern::NO_MATCH_CANDIDATES},
        {"too far for a match, near for no candidates", VIO::V2(100.f, 100.f), VIO::V2(120.f, 100.f), {{130, 100}},
         false, false, MatchToPattern::UNASSIGNED},
        {"no neighbours", VIO::V2(100.f, 100.f), VIO::V2(120.f, 100.f), {}, false, false,
         MatchToPattern::NO_MATCH_CANDIDATES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VkTest::LogCapture capture;
        DotPatternDetector::DetectedDots list;
        const DotPtr source = dotAt(c.source.getItem(0), c.source.getItem(1));
        for (const auto& n : c.neighbours) list.push_back(dotAt(n.first, n.second));
        // The neighbour list stores addresses of the DotPtr entries, so list is filled completely
        // first; growing it afterwards could move the entries and leave these pointers dangling.
        for (DotPtr& n : list) source->neighbors.push_back(&n);
        if (c.boundFirst) list[0]->setAssigned();
        VIOCalib::Detected2DCalibPattern detection(f.spec);
        MatchToPattern& target = detection[Vec2I(5, 5)];
        EXPECT_EQ(c.assigned, detector.tryAssignDot(*source, c.prediction, target));
        EXPECT_EQ(c.status, target.status);
        if (c.assigned) {
            // With the first neighbour bound, the expected match is the second entry, so such a
            // case needs at least two neighbours.
            EXPECT_EQ(list[c.boundFirst ? 1 : 0].get(), target.myDetection2D.get());
        } else {
            EXPECT_FALSE(target.myDetection2D);
        }
        EXPECT_EQ(0, capture.allAsserts());
    }
}

TEST(TryAssignDotTest, PairAndParallelogramNeedFilledCells) {
    VkTest::LogCapture capture;
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    VIOCalib::Detected2DCalibPattern detection(f.spec);
    // Both end cells are empty here. The call reports this through an assert that is only logged,
    // returns false, and lets the test go on.
    EXPECT_FALSE(detector.assignDotBetweenPair(detection[Vec2I(1, 1)], detection[Vec2I(3, 1)], detection));
    EXPECT_EQ(1, capture.asserts("d1.myDetection2D && d2.myDetection2D"));
    // An empty target cell is a valid request. It fails without a match because no filled cell
    // exists to predict from.
    EXPECT_FALSE(detector.tryFindAssignmentToPatternDot(detection[Vec2I(2, 2)], detection));
    detection[Vec2I(2, 2)].assignDot(DotPtr(new DetectedDot(VIO::V2(5.f, 5.f), 20, VIO::M2x2(1.f, 0.f, 0.f, 1.f))));
    // A cell that already holds a dot breaks the precondition, so this call asserts instead of
    // searching again.
    EXPECT_FALSE(detector.tryFindAssignmentToPatternDot(detection[Vec2I(2, 2)], detection));
    EXPECT_EQ(1, capture.asserts("!patternDot.myDetection2D"));
}

TEST(TryAssignAllDotsTest, EmptySweepSavesItsImage) {
    VkTest::TempDir dir;
    Fixture f("<Save debugSaveDir=\"" + dir.dir() +
              "\"/><DotPatternDetector><Logging savePatternDetectionImages=\"true\"/></DotPatternDetector>");
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    detector.setIdForDebug(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0));
    // No marker search has run, so the pattern has no filled cell to grow from and the sweep
    // assigns nothing. The image is still written, with the count 0 as part of its name.
    EXPECT_EQ(0, detector.tryAssignAllDots(f.image, f.detection));
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("Time=0.000s Cam 0  0 Pattern-numAssigned0.pgm")));
}

}  // namespace
