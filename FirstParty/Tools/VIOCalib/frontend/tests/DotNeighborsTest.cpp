// The neighbour graph against a direct search, its ordering and its debug image.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DetectorTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using AR::CV::Image8;
using VIOCalib::DetectedDot;
using VIOCalib::DotPatternDetector;
using VIOCalib::DotPtr;
typedef VIOCalibTest::DetectorFixture Fixture;

// The dots keep the order of the positions, and the tests rely on this when they address a dot by
// index. Area and ellipse are equal for all, so only the position differs.
DotPatternDetector::DetectedDots makeDots(const std::vector<std::pair<float, float>>& positions) {
    DotPatternDetector::DetectedDots dots;
    for (const auto& p : positions)
        dots.push_back(DotPtr(new DetectedDot(VIO::V2(p.first, p.second), 10, VIO::M2x2(1.f, 0.f, 0.f, 1.f))));
    return dots;
}

// Neighbour entries are pointers to DotPtr, so callers dereference them once before passing them
// in.
float dist(const DotPtr& a, const DotPtr& b) {
    return std::hypot(a->position.getItem(0) - b->position.getItem(0), a->position.getItem(1) - b->position.getItem(1));
}

TEST(DotNeighborsTest, OneDotHasNoNeighbours) {
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    DotPatternDetector::DetectedDots dots = makeDots({{100, 100}});
    // With a single dot there is nothing to find, so the search has to end by itself once the
    // whole frame is covered.
    detector.setupNeighbors_binning(f.image, dots);
    EXPECT_TRUE(dots[0]->neighbors.empty());
}

TEST(DotNeighborsTest, FewDotsInFarBinsListEachOtherNearestFirst) {
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    DotPatternDetector::DetectedDots dots = makeDots({{5, 5}, {630, 10}, {320, 240}, {10, 470}, {600, 400}});
    detector.setupNeighbors_binning(f.image, dots);
    for (uint32_t i = 0; i < dots.size(); ++i) {
        // Fewer than eight other dots exist, so each dot lists all four of them, however far apart
        // the bins are. It is an ASSERT because the loop below reads four entries.
        ASSERT_EQ(4u, dots[i]->neighbors.size()) << i;
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_NE(dots[i].get(), dots[i]->neighbors[k]->get());
            if (k > 0) {
                // Equal distances are allowed, so the order is non-decreasing rather than strict.
                EXPECT_LE(dist(dots[i], *dots[i]->neighbors[k - 1]), dist(dots[i], *dots[i]->neighbors[k]));
            }
        }
    }
    // From the left border dot the rectangle grows right, up and down only.
    EXPECT_EQ(dots[2].get(), dots[3]->neighbors[0]->get());
}

TEST(DotNeighborsTest, RandomDotsMatchADirectSearch) {
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    // A fixed seed repeats the same field on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    // The upper limits stay just below 640 and 480, which keeps the dots inside the frame.
    std::uniform_real_distribution<float> x(0, 639.9f), y(0, 479.9f);
    std::vector<std::pair<float, float>> positions;
    for (int i = 0; i < 400; ++i) positions.push_back({x(rng), y(rng)});
    // A clump at the left border and one in a corner bin.
    for (int i = 0; i < 30; ++i) positions.push_back({float(i % 3), 200.f + float(i)});
    // Three rows of four dots between (635, 475) and (638, 477). That is more than the eight
    // neighbours kept, so the search must pick the nearest among many in one place.
    for (int i = 0; i < 12; ++i) positions.push_back({635.f + float(i % 4), 475.f + float(i / 4)});
    DotPatternDetector::DetectedDots dots = makeDots(positions);
    detector.setupNeighbors_binning(f.image, dots);
    for (uint32_t i = 0; i < dots.size(); ++i) {
        // Distances are compared instead of dot identities. The clumps contain many equal
        // distances, and either of two equally near dots is a correct neighbour.
        std::vector<float> all;
        for (uint32_t j = 0; j < dots.size(); ++j)
            if (j != i) all.push_back(dist(dots[i], dots[j]));
        std::sort(all.begin(), all.end());
        // Eight is the full length of a list, and with 442 dots in the field each dot has enough
        // others to fill it.
        ASSERT_EQ(8u, dots[i]->neighbors.size());
        for (uint32_t k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(all[k], dist(dots[i], *dots[i]->neighbors[k])) << i << " " << k;
    }
}

TEST(DotNeighborsTest, GridDotsListDirectNeighboursBeforeDiagonalOnes) {
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    std::vector<std::pair<float, float>> positions;
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 12; ++i) positions.push_back({100.f + 20.f * i + 0.01f * j, 100.f + 20.f * j});
    DotPatternDetector::DetectedDots dots = makeDots(positions);
    detector.setupNeighbors_binning(f.image, dots);
    // Row 4, column 5 of the 12 x 9 grid, an inner dot with all eight surrounding dots present.
    const DotPtr& inner = dots[4 * 12 + 5];
    ASSERT_EQ(8u, inner->neighbors.size());
    // The first four are one step of 20 away and the next four are diagonals of 20 * sqrt(2) =
    // 28.28. The tolerance covers the 0.01 pixel shift between rows.
    for (uint32_t k = 0; k < 8; ++k) EXPECT_NEAR(k < 4 ? 20.f : 28.28f, dist(inner, *inner->neighbors[k]), 0.05f) << k;
}

TEST(DotNeighborsTest, DebugImageOnlyWhenAskedAndItsLinesAreClipped) {
    for (bool images : {false, true}) {
        VkTest::TempDir dir;
        // The save directory is set in both rounds, so the flag alone decides whether an image
        // appears.
        Fixture f("<Save debugSaveDir=\"" + dir.dir() + "\"/><DotPatternDetector><Logging saveNeighborsImages=\"" +
                  (images ? "true" : "false") + "\"/></DotPatternDetector>");
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        detector.setIdForDebug(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0));
        // The second dot's position lies outside the frame: its line is cut at the border.
        DotPatternDetector::DetectedDots dots = makeDots({{630, 20}, {700, 30}, {600, 60}});
        VkTest::LogCapture capture;
        detector.setupNeighbors_binning(f.image, dots);
        // Drawing to a dot at x = 700 must not touch pixels beyond the frame; no assert fires with
        // the image on or off.
        EXPECT_EQ(0, capture.allAsserts());
        EXPECT_EQ(images, VkTest::TempDir::exists(dir.path("Time=0.000s Cam 0  0 NeighborsSelected.pgm")));
    }
}

}  // namespace
