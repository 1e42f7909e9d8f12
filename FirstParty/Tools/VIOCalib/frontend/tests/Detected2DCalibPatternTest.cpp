/*
 * Checks the dot target and its detection in an image: the layout built from the configuration,
 * the score and distance estimates of single dots, the binding of dots to grid cells, and the
 * drawing of the result. A spec is built first and detections are made from it; assigning a dot to
 * a cell marks both cell and dot as taken. Detections point into the spec, so it must outlive
 * them, while dots are reference counted and shared between copies.
 */
#include "VIOCalib/frontend/Detected2DCalibPattern.h"

#include "DetectorTestSupport.h"

#include "AR/CV/Draw.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using AR::Math::Vec2I;
using VIOCalib::DetectedDot;
using VIOCalib::DotPtr;
using VIOCalib::MatchToPattern;

VIO::M2x2 identity() { return VIO::M2x2(1.f, 0.f, 0.f, 1.f); }

// The default area of 10 is above the minimum of 1 that the dot's constructor asserts.
DotPtr makeDot(float x, float y, float area = 10) { return DotPtr(new DetectedDot(VIO::V2(x, y), area, identity())); }

TEST(DotPatternSpecTest, FourByFiveTargetWithApexAtOneTwo) {
    const VIOCalib::CalibConfig config = VIOCalibTest::makeConfig(VIOCalibTest::patternXml(4, 5, 1, 2));
    const VIOCalib::DotPatternSpec spec(config.DotPattern);
    ASSERT_TRUE(spec.isBuilt);
    ASSERT_EQ(4u, spec.dots.size());
    ASSERT_EQ(5u, spec.dots[0].size());
    const float s = config.DotPattern.dotSpacing;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) {
            const VIOCalib::Dot3D& d = spec.dots[i][j];
            EXPECT_EQ(i, d.indexX);
            EXPECT_EQ(j, d.indexY);
            // The three large dots form a triangle: the apex at (1, 2) and two more at one column
            // to either side and two rows back, (1 - 1, 0) and (1 + 1, 0).
            const bool marker = (i == 0 && j == 0) || (i == 2 && j == 0) || (i == 1 && j == 2);
            EXPECT_EQ(marker ? config.DotPattern.largeDotRadius : config.DotPattern.dotRadius, d.radius) << i << j;
        }
    // Positions are measured from the apex, with y pointing against the row index: dot (3, 4) lies
    // at ((3 - 1) s, -(4 - 2) s) = (2s, -2s).
    EXPECT_EQ(VIO::V3(2 * s, -2 * s, 0.f), spec.dots[3][4].position_p);
    EXPECT_EQ(VIO::V3(0.f, 0.f, 0.f), spec.dots[1][2].position_p);
    ASSERT_EQ(4u, spec.gridNeighbourOffsets.size());
    EXPECT_EQ(Vec2I(-1, 0), spec.gridNeighbourOffsets[0]);
    EXPECT_EQ(Vec2I(0, -1), spec.gridNeighbourOffsets[1]);
    EXPECT_EQ(Vec2I(1, 0), spec.gridNeighbourOffsets[2]);
    EXPECT_EQ(Vec2I(0, 1), spec.gridNeighbourOffsets[3]);
}

TEST(DotPatternSpecTest, ApexWithoutRoomForTheMarkerIsNotBuilt) {
    VIOCalib::CalibConfig::Config_DotPattern pattern;
    pattern.dotRadius = 0.01f;
    pattern.largeDotRadius = 0.02f;
    pattern.dotsX = 4;
    pattern.dotsY = 5;
    // With the apex in column 0, one of the other markers would need column -1. The spec then
    // reports isBuilt as false, yet the markers that do fit, (0, 2) and (1, 0), still get the
    // large radius.
    pattern.apexDotIndexX = 0;
    pattern.apexDotIndexY = 2;
    const VIOCalib::DotPatternSpec spec(pattern);
    EXPECT_FALSE(spec.isBuilt);
    EXPECT_EQ(0.02f, spec.dots[0][2].radius);
    EXPECT_EQ(0.02f, spec.dots[1][0].radius);
}

TEST(DetectedDotTest, NeighbourDistancesScoresAndPrediction) {
    VkTest::LogCapture capture;
    const VIOCalib::CalibConfig config = VIOCalibTest::makeConfig();
    const VIOCalib::DotPatternSpec spec(config.DotPattern);
    const DotPtr lonely = makeDot(10, 10, 40);
    EXPECT_EQ(std::numeric_limits<float>::infinity(), lonely->distToClosestNeighbor(VIO::V2(0.f, 0.f)));
    const float ratio = config.DotPattern.dotRadius / config.DotPattern.largeDotRadius;
    const float e = 40 * ratio * ratio;
    // The score takes e, the area a small dot would have if this one were a marker, and subtracts
    // the relative error of the neighbours' area from 1. Without neighbours it comes to -1/e, just
    // below zero, so a lone dot does not pass for a marker.
    EXPECT_FLOAT_EQ(1 - (e + 1) / e, lonely->largeDotScore(spec));

    // A marker-sized dot among four small ones: m = the largest of the first three.
    DotPtr others[4] = {makeDot(20, 10, 9), makeDot(10, 21, 11), makeDot(0, 10, 12), makeDot(10, 0, 100)};
    // Neighbours are stored as addresses of these smart pointers, so the array must stay in place
    // as long as the list is used.
    for (DotPtr& o : others) lonely->neighbors.push_back(&o);
    // Uses 12, the largest of 9, 11 and 12; the fourth neighbour's 100 is ignored.
    EXPECT_FLOAT_EQ(1 - std::fabs(12 - e) / e, lonely->largeDotScore(spec));
    // Distance from the point to the nearest neighbour, not to the dot itself: (0, 10) is 4 across
    // and 3 down, hence 5, while the dot at (10, 10) would give about 6.7.
    EXPECT_FLOAT_EQ(5.0f, lonely->distToClosestNeighbor(VIO::V2(4.f, 13.f)));

    // sqrt(5) pitches at the marker's pixel scale.
    const DotPtr marker = makeDot(0, 0, float(M_PI) * 8 * 8);
    const double want = std::sqrt(5.0) * config.DotPattern.dotSpacing * 8 / config.DotPattern.largeDotRadius;
    EXPECT_NEAR(want, marker->predictPixelDistToNextBigDot(spec), 1e-4);
    // The same value from plain numbers: the spacing is 7/3 of the large radius, so sqrt(5) * 8 *
    // 7 / 3 is about 41.74 pixels.
    EXPECT_NEAR(2 * std::sqrt(5.0) * 8 * 7 / 3 / 2, marker->predictPixelDistToNextBigDot(spec), 1e-3);
    EXPECT_EQ(0, capture.allAsserts());

    // A bad area is only asserted, not refused: the dot is still constructed and the test goes on.
    const DotPtr tiny = makeDot(0, 0, 0.5f);
    EXPECT_EQ(1, capture.asserts("area>=1"));
    const DotPtr bad = makeDot(0, 0, std::nanf(""));
    EXPECT_EQ(1, capture.asserts("AR::Math::isGoodNum(area)"));
}

TEST(MatchToPatternTest, StatusNamesAndBinding) {
    struct Case {
        int status;
        const char* name;
    };
    // 5 is the first value past the last status. It and 200 must each give the fallback name and
    // one assert, which adds up to the two counted below.
    const Case cases[] = {{0, "UNASSIGNED"}, {1, "ASSIGNED"}, {2, "AMBIGUOUS"}, {3, "NO_MATCH_CANDIDATES"},
                          {4, "OUTSIDE_IMAGE"}, {5, "BAD_ENUM"}, {200, "BAD_ENUM"}};
    VkTest::LogCapture capture;
    for (const Case& c : cases)
        EXPECT_STREQ(c.name, MatchToPattern::toARString(MatchToPattern::AssignmentStatus(c.status)));
    EXPECT_EQ(2, capture.asserts("0"));

    const VIOCalib::CalibConfig config = VIOCalibTest::makeConfig(VIOCalibTest::patternXml(4, 5, 1, 2));
    const VIOCalib::DotPatternSpec spec(config.DotPattern);
    VIOCalib::Detected2DCalibPattern detection(spec);
    const DotPtr a = makeDot(1, 1);
    const DotPtr b = makeDot(2, 2);
    detection[Vec2I(3, 1)].assignDot(a);
    EXPECT_EQ(MatchToPattern::ASSIGNED, detection[Vec2I(3, 1)].status);
    EXPECT_TRUE(a->isAssignedToPattern());
    EXPECT_EQ(Vec2I(3, 1), detection[Vec2I(3, 1)].location());
    // The two asserts from the invalid status values are subtracted, so this says that the first
    // assignment raised none.
    EXPECT_EQ(0, capture.allAsserts() - 2);
    // The cell already holds a dot, which breaks the rule of one dot per cell.
    detection[Vec2I(3, 1)].assignDot(b);
    EXPECT_EQ(1, capture.asserts("!myDetection2D && detection2D"));
    // Here the cell is free but the dot already belongs to (3, 1). That breaks the opposite rule,
    // one cell per dot, and two checks report it.
    detection[Vec2I(0, 0)].assignDot(a);
    EXPECT_EQ(1, capture.asserts("!myDetection2D->isAssignedToPattern()"));
    EXPECT_EQ(1, capture.asserts("!isAssigned"));
}

TEST(Detected2DCalibPatternTest, IterationOrderCopiesAndEmptyDetection) {
    const VIOCalib::CalibConfig config = VIOCalibTest::makeConfig(VIOCalibTest::patternXml(4, 5, 1, 2));
    const VIOCalib::DotPatternSpec spec(config.DotPattern);
    VIOCalib::Detected2DCalibPattern detection(spec);
    // With nothing assigned, begin() finds no cell to stop at and is already the end, marked by
    // both indices at -1.
    EXPECT_TRUE(detection.begin().isEnd());
    EXPECT_EQ(-1, detection.begin().idxX);
    EXPECT_EQ(-1, detection.begin().idxY);
    int visited = 0;
    for (const MatchToPattern& cell : detection) {
        (void)cell;
        ++visited;
    }
    EXPECT_EQ(0, visited);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 5; ++j) {
            // A cell refers to the spec's own dot by address instead of holding a copy, and can be
            // looked up by that dot as well as by its indices.
            EXPECT_EQ(&spec.dots[i][j], detection[spec.dots[i][j]].targetDot);
            EXPECT_EQ(MatchToPattern::UNASSIGNED, detection[Vec2I(i, j)].status);
        }

    DotPtr first = makeDot(5, 5);
    DotPtr second = makeDot(6, 6);
    detection[Vec2I(0, 2)].assignDot(second);
    detection[Vec2I(3, 1)].assignDot(first);
    std::vector<std::pair<int, int>> order;
    for (VIOCalib::MatchIterator it = detection.begin(); !it.isEnd(); ++it)
        order.push_back(std::make_pair(it.idxX, it.idxY));
    // Iteration skips empty cells and goes row by row: (3, 1) comes before (0, 2) because row 1
    // precedes row 2, although it was assigned later and has the larger column.
    EXPECT_EQ((std::vector<std::pair<int, int>>{{3, 1}, {0, 2}}), order);

    ASSERT_TRUE(detection.image.allocPixels(AR::CV::PixelPos(3, 2), AR::Common::MEMORY_ALIGNMENT_16));
    for (int k = 0; k < 6; ++k) detection.image.at(k % 3, k / 3) = static_cast<unsigned char>(10 + k);
    // Kept on the heap so that it can be destroyed in mid-test, to show that what was copied from
    // it survives.
    auto copy = std::make_unique<VIOCalib::Detected2DCalibPattern>(detection);
    // Copying duplicates the pixels but shares the dots. Pixel (2, 1) is k = 5, hence 15.
    EXPECT_NE(detection.image.pixels(), copy->image.pixels());
    EXPECT_EQ(15, copy->image.at(2, 1));
    EXPECT_EQ(first.get(), (*copy)[Vec2I(3, 1)].myDetection2D.get());
    EXPECT_EQ(3, first->getRefCount());  // ours, the detection's and the copy's
    VIOCalib::Detected2DCalibPattern assigned(spec);
    assigned = *copy;
    detection = VIOCalib::Detected2DCalibPattern(spec);
    copy.reset();
    // Replacing the detection and destroying the copy each release a reference, which leaves ours
    // and the one held by assigned.
    EXPECT_EQ(2, first->getRefCount());
    EXPECT_EQ(first.get(), assigned[Vec2I(3, 1)].myDetection2D.get());
    EXPECT_EQ(12, assigned.image.at(2, 0));
    unsigned char* before = assigned.image.pixels();
    const VIOCalib::Detected2DCalibPattern& same = assigned;  // a second name for the self-assignment
    assigned = same;
    // Self-assignment must keep the pixel buffer: the address is unchanged, so it was neither
    // freed nor reallocated.
    EXPECT_EQ(before, assigned.image.pixels());
}

TEST(DotPatternSpecTest, DrawAssignmentMarksDotsAndGridLines) {
    const VIOCalib::CalibConfig config = VIOCalibTest::makeConfig(VIOCalibTest::patternXml(4, 5, 1, 2));
    const VIOCalib::DotPatternSpec spec(config.DotPattern);
    VIOCalib::Detected2DCalibPattern detection(spec);
    const DotPtr apex = makeDot(40.7f, 40.2f);
    const DotPtr right = makeDot(60.f, 40.f);
    const DotPtr left = makeDot(20.f, 41.f);
    detection[Vec2I(1, 2)].assignDot(apex);
    detection[Vec2I(2, 2)].assignDot(right);
    // An ordinary small dot, but in column 0, so it is drawn in blue like the markers.
    detection[Vec2I(0, 2)].assignDot(left);
    AR::CV::Image24 image;
    ASSERT_TRUE(image.allocPixels(AR::CV::PixelPos(80, 60), AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) image.at(x, y) = AR::CV::Pixel24{0, 0, 0};
    // The image was cleared to black first, so a non-zero channel below must come from this call.
    spec.drawAssignment(detection, image);
    // The apex (a marker dot, radius 10) and column 0 in blue, the rest green.
    EXPECT_EQ(255, image.at(40, 31).b);  // radius 10 around (40, 40)
    // The probe lies 40 - 31 = 9 pixels above the centre, just inside the radius of 10. The small
    // dots are probed 2 pixels above theirs, inside a radius of 3.
    EXPECT_EQ(0, image.at(40, 31).g);
    EXPECT_EQ(255, image.at(60, 38).g);  // radius 3 above (60, 40)
    EXPECT_EQ(255, image.at(20, 39).b);
    // Grid line from the apex to its +x neighbour, dark green.
    EXPECT_EQ(128, image.at(50, 40).g);
    // Halfway between the centres at x = 40 and x = 60 and well outside the small dot, so the
    // colour read here is that of the line.
    EXPECT_EQ(0, image.at(50, 40).r);
}

}  // namespace
