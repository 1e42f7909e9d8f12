/*
 * Runs the FASTHarris corner detector both stage by stage and through detect(), on synthetic
 * images of squares whose true corner positions are known, so a result can be judged by its
 * distance to the nearest real corner. Each test builds a config, hands it to a detector and
 * usually an image pyramid to detect(), then reads the keypoints and scores back. The detector
 * works on the caller's config by reference: tests change fields between calls and expect the next
 * call to obey, and the detector writes its automatic cell limit into the same object. The config
 * must therefore outlive the detector. Failed preconditions are expected to be logged and
 * survived, and the tests count them by the text of the asserted expression.
 */
#include "AR/CV/FASTHarris.h"

#include "CornerTestImages.h"

#include "TesselPelundi/bexVsl.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using AR::CV::FASTHarris;
using AR::CV::Image8;
using AR::CV::PixelPos;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec2S;
using CornerTest::SquaresScene;

namespace {

// The SLAM and relocator defaults.
FASTHarris::CONFIG slamConfig() {
    FASTHarris::CONFIG c;
    c.mode = FASTHarris::SCENE;
    c.numLevels = 2;
    c.fastThreshold[0] = 17;
    c.fastThreshold[1] = 60;
    c.fastThreshold[2] = 80;
    c.harrisThreshold = 2000;
    // A limit of -1 asks for an automatic choice by image height, which replaces the -1 in this
    // config. A later detection with the same config then sees a fixed limit.
    c.maxPointsPerCell = -1;
    c.maxPoints = 400;
    c.Dynamic.enabled = true;
    // Together the three sigma and barrier pairs form a ladder over the average gradient: below 5
    // the barrier is 0, from 5 it is 15, from 15 it is 25 and from 40 it is 35.
    c.Dynamic.lowSigma = 5;
    c.Dynamic.lowBarrier = 15;
    c.Dynamic.medSigma = 15;
    c.Dynamic.medBarrier = 25;
    c.Dynamic.highSigma = 40;
    c.Dynamic.highBarrier = 35;
    c.Dynamic.gradientOnCoarserLevel = true;
    c.Dynamic.boostSparseCells = false;
    c.useStaticMask = false;
    c.useRobustFastHarris = false;
    c.skipPointFiltering = false;
    return c;
}

// Opens the stages and work lists to the tests.
class Detector : public FASTHarris {
public:
    // The reference is passed on, not a copy, so that a test can still steer the detector by
    // editing its config after construction.
    explicit Detector(CONFIG& c) : FASTHarris(c) {}
    using FASTHarris::keypoints;
    using FASTHarris::keypointsLevel2;
    using FASTHarris::keypointsTmp;
};

// Shorthand for a keypoint; the cell matters only to tests that look at the grid, so it defaults
// to (0, 0).
FASTHarris::Keypoint kp(int x, int y, int score, int cx = 0, int cy = 0) {
    return FASTHarris::Keypoint(Vec2I(x, y), score, Vec2S(cx, cy));
}

}  // namespace

// The steps lie at heights 600 and 800, both inclusive: 599 gives 20, 600 gives 28, 799 still 28
// and 800 gives 35. The 1000 wide case stays at 28 because width plays no part. An explicit limit
// such as 50 is left alone.
TEST(FASTHarris, AutomaticMaxPointsPerCellByHeight) {
    struct Case {
        int width, height, initial, expected;
    } cases[] = {{640, 480, -1, 20}, {1280, 800, -1, 35}, {800, 600, -1, 28}, {1000, 799, -1, 28},
                 {640, 599, -1, 20}, {640, 480, 50, 50}};
    for (const Case& c : cases) {
        FASTHarris::CONFIG config = slamConfig();
        config.maxPointsPerCell = c.initial;
        FASTHarris detector(config);
        detector.checkMaxPointsPerCell(Vec2I(c.width, c.height));
        // The result is read from the config, not from the detector, since the chosen limit is
        // stored through the reference.
        EXPECT_EQ(c.expected, config.maxPointsPerCell) << c.height;
    }
}

// Recomputes the statistic by hand for an uneven pattern, then checks the degenerate sizes and a
// region narrower than its stride.
TEST(FASTHarris, GradientResponseIsTheMeanAbsoluteDifference) {
    unsigned char pixels[6 * 4];
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) pixels[y * 6 + x] = (unsigned char)(3 * x + ((x * y) % 2 ? 7 : 0));
    // Only pixels with both a right and a lower neighbour count, 5 * 3 = 15 of the 24. Each adds
    // its two absolute differences, and the mean is cut to an integer.
    int64_t sum = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            sum += std::abs(pixels[y * 6 + x + 1] - pixels[y * 6 + x]) + std::abs(pixels[(y + 1) * 6 + x] - pixels[y * 6 + x]);
    EXPECT_EQ(int(sum / 15), FASTHarris::getGradientResponse(pixels, 6, 4, 6));
    // A single row or column has no pixel with both neighbours, so the answer must be 0 and not a
    // division by zero.
    EXPECT_EQ(0, FASTHarris::getGradientResponse(pixels, 6, 1, 6));
    EXPECT_EQ(0, FASTHarris::getGradientResponse(pixels, 1, 4, 6));
    // A ramp of 2 per column and a stride wider than the region.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) pixels[y * 6 + x] = (unsigned char)(2 * x);
    // The 4 x 3 region has 3 * 2 = 6 counted pixels, each with 2 across and 0 down, so 12 / 6 = 2.
    // Stepping rows by the width 4 instead of the stride 6 would mix columns and add vertical
    // differences.
    EXPECT_EQ(2, FASTHarris::getGradientResponse(pixels, 4, 3, 6));
}

// Checks both sides of each step, because a sigma belongs to the barrier above it: 4 gives 0 while
// 5 already gives 15.
TEST(FASTHarris, BarrierLadder) {
    FASTHarris::CONFIG config = slamConfig();
    FASTHarris detector(config);
    const std::pair<int, int> cases[] = {{0, 0}, {4, 0}, {5, 15}, {14, 15}, {15, 25}, {39, 25}, {40, 35}, {900, 35}};
    for (const auto& c : cases) EXPECT_EQ(c.second, detector.getBarrierFromAvgGrad(c.first)) << c.first;
    // The variance form compares against the squared sigmas, 5 * 5 = 25, 15 * 15 = 225 and 40 * 40
    // = 1600, so no square root is needed to land on the same ladder.
    EXPECT_EQ(0, detector.getBarrierFromVariance(24));
    EXPECT_EQ(15, detector.getBarrierFromVariance(25));
    EXPECT_EQ(25, detector.getBarrierFromVariance(225));
    EXPECT_EQ(35, detector.getBarrierFromVariance(1600));
}

// The cell's barrier comes from image statistics, so a visible blob can go unseen in an otherwise
// even cell. The same blob is tried with two settings of the lowest rung.
TEST(FASTHarris, UniformCellDependsOnLowSigma) {
    Image8 flat;
    flat.allocPixels(PixelPos(160, 120), AR::Common::MEMORY_ALIGNMENT_16);
    Image8 coarse;
    coarse.allocPixels(PixelPos(80, 60), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) flat.at(x, y) = 100;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) coarse.at(x, y) = 100;
    // One bright pixel-sized blob that a barrier of 5 finds, but the flat statistic
    // with lowSigma 5 gives barrier 0.
    for (int y = 8; y < 12; ++y)
        for (int x = 8; x < 12; ++x) flat.at(x, y) = 130;
    FASTHarris::CONFIG config = slamConfig();
    FASTHarris detector(config);
    FASTHarris::KeypointVector out;
    detector.getFast10CornersInCell(flat, coarse, Vec2S(0, 0), out);
    EXPECT_TRUE(out.empty());
    // The coarse image is uniform and has gradient 0. With lowSigma 0 that value reaches the
    // lowest rung, so the barrier becomes 5 and the blob, 30 grey levels above its surroundings,
    // is found.
    config.Dynamic.lowSigma = 0;
    config.Dynamic.lowBarrier = 5;
    detector.getFast10CornersInCell(flat, coarse, Vec2S(0, 0), out);
    ASSERT_FALSE(out.empty());
    for (const FASTHarris::Keypoint& k : out) {
        EXPECT_EQ(Vec2S(0, 0), k.cell);
        // The blob covers 8 to 11 and the FAST circle has radius 3, so no pixel outside 5 to 14
        // can have the blob on its circle.
        EXPECT_GE(k.pos.getItem(0), 5);
        EXPECT_LE(k.pos.getItem(0), 14);
        EXPECT_GE(k.score, 5);
    }
}

// The static stage uses one threshold for the whole image. Calling it twice on the same list must
// give the same count, which shows that old entries are discarded and not added to.
TEST(FASTHarris, StaticBaseCornersReplaceTheList) {
    SquaresScene scene(160, 120);
    FASTHarris::CONFIG config = slamConfig();
    config.Dynamic.enabled = false;
    Detector detector(config);
    FASTHarris::KeypointVector out;
    out.push_back(kp(1, 1, 1));
    // currentFastThreshold is only set by a detection; run one stage pass through detect.
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 2, pyramid);
    config.numLevels = 1;
    config.fastThreshold[2] = 40;
    FASTHarris::STATS stats;
    detector.detect(pyramid, stats, false);
    detector.getBaseCornersStatic(scene.image, out);
    const uint32_t first = out.size();
    ASSERT_GT(first, 0u);
    detector.getBaseCornersStatic(scene.image, out);
    EXPECT_EQ(first, out.size());
    for (const FASTHarris::Keypoint& k : out) {
        // The static stage does not work by grid cell, and (-1, -1) marks its corners as belonging
        // to none.
        EXPECT_EQ(Vec2S(-1, -1), k.cell);
        EXPECT_LE(scene.distanceToCorner(k.pos.getItem(0), k.pos.getItem(1)), 2);
    }
}

TEST(FASTHarris, DetectsSquareCornersSpreadOverTheGrid) {
    SquaresScene scene(640, 480);
    FASTHarris::CONFIG config = slamConfig();
    config.numLevels = 1;
    // A low threshold lets the squares' corners through verification, so the test is about how
    // they are spread and limited.
    config.harrisThreshold = 10;
    FASTHarris detector(config);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 3, pyramid);
    FASTHarris::STATS stats;
    detector.detect(pyramid, stats, true);
    // detect() has replaced the -1 with the limit for height 480; the per-cell check below relies
    // on this 20.
    EXPECT_EQ(20, config.maxPointsPerCell);
    const auto& coords = detector.getKeypoints();
    const auto& scores = detector.getScores();
    ASSERT_EQ(coords.size(), scores.size());
    ASSERT_GT(coords.size(), 200u);
    EXPECT_LE(coords.size(), 400u);
    int perCell[6][8] = {};
    for (uint32_t i = 0; i < coords.size(); ++i) {
        const int x = int(coords[i].getItem(0)), y = int(coords[i].getItem(1));
        EXPECT_LE(scene.distanceToCorner(x, y), 3) << x << "," << y;
        // Bins a position into the 8 x 6 grid of 80 pixel cells: (170, 90) falls in column 170 * 8
        // / 640 = 2 and row 90 * 6 / 480 = 1.
        ++perCell[y * 6 / 480][x * 8 / 640];
    }
    for (int cy = 0; cy < 6; ++cy)
        for (int cx = 0; cx < 8; ++cx) {
            EXPECT_GT(perCell[cy][cx], 0) << cx << "," << cy;
            EXPECT_LE(perCell[cy][cx], 20) << cx << "," << cy;
        }
    EXPECT_GE(stats.totalTime, stats.level0Time);
    EXPECT_EQ(0.0f, stats.level1Time);
    EXPECT_EQ(0.0f, stats.level2Time);

    // maxPoints bounds the output.
    config.maxPoints = 100;
    detector.detect(pyramid, stats, true);
    EXPECT_LE(detector.getKeypoints().size(), 100u);
    // The lower bound leaves room for a budget that does not divide evenly over the grid: 48 cells
    // with 2 points each use 96 of 100.
    EXPECT_GE(detector.getKeypoints().size(), 90u);
    config.maxPoints = 50;
    detector.detect(pyramid, stats, false);
    // Without the flag the budget is filled exactly, given that the scene offers more than 50
    // corners.
    EXPECT_EQ(50u, detector.getKeypoints().size());
}

// Corners found on a coarse level must come back in level 0 coordinates. They are compared with
// the full-size scene, so a position left at half or quarter scale would lie far from its corner.
TEST(FASTHarris, TwoAndThreeLevelsGiveFullResolutionPositions) {
    SquaresScene scene(640, 480, 24, 56, 16);
    for (int levels : {2, 3}) {
        FASTHarris::CONFIG config = slamConfig();
        config.numLevels = levels;
        config.harrisThreshold = 10;
        config.maxPoints = 1000;
        FASTHarris detector(config);
        AR::CV::ImagePyramid<unsigned char, 8> pyramid;
        // One level more than numLevels is built, since the dynamic barrier of a level also draws
        // on the next coarser one.
        CornerTest::makePyramid(scene.image, uint32_t(levels + 1), pyramid);
        FASTHarris::STATS stats;
        detector.detect(pyramid, stats, false);
        const auto& coords = detector.getKeypoints();
        ASSERT_GT(coords.size(), 50u) << levels;
        for (const Vec2F& p : coords)
            EXPECT_LE(scene.distanceToCorner(int(p.getItem(0)), int(p.getItem(1))), 3) << levels;
    }
}

// Level counts outside 1 to 3 must end in empty results, with no failure.
TEST(FASTHarris, UnsupportedLevelCountsGiveNothing) {
    SquaresScene scene(320, 240);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    // Five levels are enough even for a count of 4, so the empty result comes from the count
    // itself and not from a short pyramid.
    CornerTest::makePyramid(scene.image, 5, pyramid);
    for (int levels : {0, 4}) {
        FASTHarris::CONFIG config = slamConfig();
        config.numLevels = levels;
        FASTHarris detector(config);
        FASTHarris::STATS stats;
        // A stale time is planted to show that detect() resets the statistics even when it detects
        // nothing.
        stats.level0Time = 5.0f;
        detector.detect(pyramid, stats, true);
        EXPECT_TRUE(detector.getKeypoints().empty());
        EXPECT_TRUE(detector.getScores().empty());
        EXPECT_EQ(0.0f, stats.level0Time);
        EXPECT_EQ(0.0f, stats.level1Time);
        EXPECT_EQ(0.0f, stats.bitMaskTime);
    }
}

// A pyramid that is too short is logged as an assert and yields no keypoints; the process keeps
// running. The strings must match the asserted expressions, so rewording those conditions breaks
// this test.
TEST(FASTHarris, MissingLevelsAreReported) {
    SquaresScene scene(320, 240);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 1, pyramid);
    FASTHarris::CONFIG config = slamConfig();
    config.numLevels = 2;
    FASTHarris detector(config);
    FASTHarris::STATS stats;
    VkTest::LogCapture log;
    detector.detect(pyramid, stats, false);
    EXPECT_EQ(1, log.asserts("pyramid.numLevels()>=numLevels"));
    EXPECT_TRUE(detector.getKeypoints().empty());
    // One level is enough for the level count, but the dynamic detection also reads level 1.
    config.numLevels = 1;
    VkTest::LogCapture log1;
    detector.detect(pyramid, stats, false);
    // The second capture starts its own count, so the assert of the first detection does not show
    // up here.
    EXPECT_EQ(0, log1.asserts("pyramid.numLevels()>=numLevels"));
    EXPECT_EQ(1, log1.asserts("index<current_size"));
    EXPECT_TRUE(detector.getKeypoints().empty());
}

// Object mode keeps only corners inside an ellipse that spans 80 percent of the image in each
// direction.
TEST(FASTHarris, ObjectModeKeepsTheCentralEllipse) {
    SquaresScene scene(640, 480);
    FASTHarris::CONFIG config = slamConfig();
    config.mode = FASTHarris::OBJECT;
    config.numLevels = 3;
    // A budget this large keeps the final selection from hiding corners that the ellipse should
    // have removed.
    config.maxPoints = 5000;
    Detector detector(config);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 4, pyramid);
    FASTHarris::STATS stats;
    detector.detect(pyramid, stats, false);
    ASSERT_FALSE(detector.getKeypoints().empty());
    for (const Vec2F& p : detector.getKeypoints()) {
        // Scales the offset from the centre so that the ellipse becomes the unit circle. Its half
        // axes are 256 and 192, so x = 576 gives u = 1, which is already outside.
        const float u = 2.0f / (640 * 0.8f) * (p.getItem(0) - 320.0f);
        const float v = 2.0f / (480 * 0.8f) * (p.getItem(1) - 240.0f);
        EXPECT_LT(u * u + v * v, 1.0f);
    }
    // In object mode the level 2 list stays empty although numLevels is 3, unlike scene mode,
    // where the dump test finds it filled.
    EXPECT_TRUE(detector.keypointsLevel2.empty());
}

// The two scenes place their squares differently, so corners carried over from the first frame
// would show up as points far from those of the second.
TEST(FASTHarris, SecondDetectReturnsOnlyTheNewFrame) {
    SquaresScene a(640, 480), b(640, 480, 16, 40, 30);
    FASTHarris::CONFIG config = slamConfig();
    config.numLevels = 1;
    config.harrisThreshold = 10;
    config.maxPoints = 5000;
    FASTHarris detector(config);
    AR::CV::ImagePyramid<unsigned char, 8> pa, pb;
    CornerTest::makePyramid(a.image, 2, pa);
    CornerTest::makePyramid(b.image, 2, pb);
    FASTHarris::STATS stats;
    detector.detect(pa, stats, false);
    ASSERT_FALSE(detector.getKeypoints().empty());
    detector.detect(pb, stats, false);
    ASSERT_FALSE(detector.getKeypoints().empty());
    for (const Vec2F& p : detector.getKeypoints())
        EXPECT_LE(b.distanceToCorner(int(p.getItem(0)), int(p.getItem(1))), 3);
}

// Follows one corner through verification: position, score, clipping, threshold, border and the
// step up from a coarser level. The library's own Harris routine supplies the expected values.
TEST(FASTHarris, VerificationScoresAndBorders) {
    SquaresScene scene(640, 480);
    FASTHarris::CONFIG config = slamConfig();
    config.harrisThreshold = 10;
    FASTHarris detector(config);
    const Image8& image = scene.image;
    const int x = scene.corners[0].x, y = scene.corners[0].y;
    int mx = 0, my = 0;
    int32_t ms = 0;
    ASSERT_EQ(1, bexVslLocalHarrisMaxu8(image.pixels(), 640, 480, image.bufferSize().getItem(0), x, y, &mx, &my, &ms));
    // Above 4096 the shifted response ms >> 11 is at least 2, so the score check below cannot pass
    // merely by comparing zeros.
    ASSERT_GT(ms, 4096);
    FASTHarris::KeypointVector in, out;
    in.push_back(kp(x, y, 7, 3, 2));
    detector.verifyKeypointsLambda(image, in, out, false);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(Vec2I(mx, my), out[0].pos);
    EXPECT_EQ(Vec2S(3, 2), out[0].cell);
    // The new score joins both measures: half the FAST score, 7 >> 1 = 3, times the Harris
    // response shifted down by 11 bits. Position moves to the Harris maximum, while the cell is
    // carried over.
    EXPECT_EQ((7 >> 1) * (ms >> 11), out[0].score);

    // A product above INT_MAX is clipped and logged.
    in[0].score = INT_MAX / 2;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    detector.verifyKeypointsLambda(image, in, out, false);
    // The list still held the earlier result, so a count of one shows that this function replaces
    // its output.
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(INT_MAX, out[0].score);
    EXPECT_EQ(1, log.count("Corner score clipped to INT_MAX: baseKeypoints[i].score=1073741823 tinymaxval="));

    // A Harris maximum that does not beat the threshold drops the corner.
    config.harrisThreshold = ms;
    detector.verifyKeypointsLambda(image, in, out, false);
    EXPECT_TRUE(out.empty());
    config.harrisThreshold = 10;

    // Border rule on the search centre, 4 < x < W - 5.
    struct Case {
        // Each case sits on the first excluded coordinate of one side: 4 at the left and top, 640
        // - 5 = 635 at the right and 480 - 5 = 475 at the bottom.
        int x, y;
        bool tested;
    } cases[] = {{4, 100, false}, {635, 100, false}, {100, 4, false}, {100, 475, false}};
    for (const Case& c : cases) {
        in.clear();
        in.push_back(kp(c.x, c.y, 100));
        detector.verifyKeypointsLambda(image, in, out, false);
        EXPECT_TRUE(out.empty()) << c.x << "," << c.y;
    }
    // From a coarser level (10, 20) is searched around (21, 41).
    in.clear();
    // Inverts the mapping 2 * c + 1 as far as integers allow: x = 21 becomes 10 and returns to 21,
    // but x = 20 becomes 9 and returns to 19.
    in.push_back(kp((x - 1) / 2, (y - 1) / 2, 100));
    detector.verifyKeypointsLambda(image, in, out, true);
    ASSERT_EQ(1u, out.size());
    // The search centre may now be one pixel off the corner, so the reference maximum is computed
    // again around the mapped centre.
    ASSERT_EQ(1, bexVslLocalHarrisMaxu8(image.pixels(), 640, 480, image.bufferSize().getItem(0),
                                        2 * ((x - 1) / 2) + 1, 2 * ((y - 1) / 2) + 1, &mx, &my, &ms));
    EXPECT_EQ(Vec2I(mx, my), out[0].pos);
}

// The version split into jobs must give the same corners in the same order as the serial one. It
// differs in appending to its output, where the serial one replaces it.
TEST(FASTHarris, VerificationJobsKeepTheInputOrder) {
    SquaresScene scene(640, 480);
    FASTHarris::CONFIG config = slamConfig();
    config.harrisThreshold = 10;
    FASTHarris detector(config);
    // The counts include zero and sizes that do not split evenly, where a wrong job range would
    // lose or repeat a corner.
    for (uint32_t n : {0u, 1u, 2u, 5u, 7u, 10u}) {
        FASTHarris::KeypointVector in, parallel, serial;
        for (uint32_t i = 0; i < n; ++i) in.push_back(kp(scene.corners[i * 3].x, scene.corners[i * 3].y, 10 + int(i)));
        parallel.push_back(kp(1, 1, 1));  // appended to, not replaced
        detector.verifyKeypoints(scene.image, in, parallel, false);
        detector.verifyKeypointsLambda(scene.image, in, serial, false);
        ASSERT_EQ(serial.size() + 1, parallel.size()) << n;
        EXPECT_EQ(n, serial.size());
        // The parallel list is read one entry further on, past the keypoint placed in it
        // beforehand.
        for (uint32_t i = 0; i < serial.size(); ++i) {
            EXPECT_EQ(serial[i].pos, parallel[i + 1].pos);
            EXPECT_EQ(serial[i].score, parallel[i + 1].score);
        }
    }
}

// New points are compared with the existing range only, not with each other: (105, 100) and (103,
// 104) are 20 apart in squared distance, yet both are kept.
TEST(FASTHarris, RemoveDuplicatesBySquaredDistance) {
    FASTHarris::CONFIG config = slamConfig();
    FASTHarris detector(config);
    FASTHarris::KeypointVector existing, fresh, out;
    existing.push_back(kp(100, 100, 1));
    fresh.push_back(kp(105, 100, 2));  // distance exactly 5: kept
    fresh.push_back(kp(104, 102, 3));  // squared distance 20: dropped
    fresh.push_back(kp(102, 104, 4));  // 20 again
    fresh.push_back(kp(103, 104, 5));  // 25: kept
    detector.removeDuplicates(existing.begin(), existing.end(), fresh, out);
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(2, out[0].score);
    EXPECT_EQ(5, out[1].score);
    // An empty range keeps everything; appending to the list that holds the range.
    out.clear();
    detector.removeDuplicates(existing.end(), existing.end(), fresh, out);
    EXPECT_EQ(4u, out.size());
    // Here the output list also owns the range being compared against, so its growth must not
    // disturb the comparison. One old point and the two kept ones make 3.
    detector.removeDuplicates(existing.begin(), existing.end(), fresh, existing);
    EXPECT_EQ(3u, existing.size());
}

// Cells below the limit are filled up with further corners and cells at the limit are left alone.
// The work list is seeded by hand, so the starting counts are exact.
TEST(FASTHarris, BoostingTopsUpSparseCellsOnly) {
    SquaresScene scene(640, 480);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 2, pyramid);
    FASTHarris::CONFIG config = slamConfig();
    config.maxPointsPerCell = 20;  // limit 6
    config.harrisThreshold = 10;
    // With lowSigma 0 an even cell also gets the lowest barrier, 15, instead of 0, so its corners
    // can be found.
    config.Dynamic.lowSigma = 0;
    Detector detector(config);
    // Cell (0, 0) holds 6 corners, cell (1, 0) 5; the others none.
    for (int i = 0; i < 6; ++i) detector.keypoints.push_back(kp(10 + 10 * i, 10, 50, 0, 0));
    for (int i = 0; i < 5; ++i) detector.keypoints.push_back(kp(90 + 10 * i, 10, 50, 1, 0));
    detector.boostSparseCells(pyramid.level(0), pyramid.level(1), false);
    std::set<std::pair<int, int>> seen;
    int inCell00 = 0, inCell10 = 0;
    // The 11 seeded points stay at the front, so everything from index 11 on was added by
    // boosting.
    for (uint32_t i = 11; i < detector.keypoints.size(); ++i) {
        const FASTHarris::Keypoint& k = detector.keypoints[i];
        EXPECT_TRUE(seen.insert({k.pos.getItem(0), k.pos.getItem(1)}).second) << "added twice";
        inCell00 += k.cell == Vec2S(0, 0) ? 1 : 0;
        inCell10 += k.cell == Vec2S(1, 0) ? 1 : 0;
        EXPECT_LE(scene.distanceToCorner(k.pos.getItem(0), k.pos.getItem(1)), 3);
    }
    EXPECT_EQ(0, inCell00);
    EXPECT_GT(inCell10, 0);
    // The other 46 cells started empty; more than 40 additions show that boosting reached across
    // the grid.
    EXPECT_GT(detector.keypoints.size(), 11u + 40u);
}

// Nonzero mask pixels hide the image below them. The test covers the dynamic form, the static form
// and the per-cell stage, including a mask of the wrong height.
TEST(FASTHarris, MaskedDetectionSkipsMaskedRegions) {
    SquaresScene scene(640, 480);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 2, pyramid);
    FASTHarris::CONFIG config = slamConfig();
    config.Dynamic.lowSigma = 0;
    FASTHarris detector(config);
    Image8 mask;
    mask.allocPixels(PixelPos(160, 120), AR::Common::MEMORY_ALIGNMENT_16);
    // The mask is a quarter of the image in each direction, so hiding its columns below 80 hides
    // image columns below 320.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) mask.at(x, y) = x < 80 ? 255 : 0;
    FASTHarris::KeypointVector out;
    FASTHarris::STATS stats = FASTHarris::STATS();
    detector.getMaskedBaseCorners(pyramid.level(0), pyramid.level(1), mask, out, stats);
    ASSERT_FALSE(out.empty());
    for (const FASTHarris::Keypoint& k : out) EXPECT_GE(k.pos.getItem(0), 320);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) mask.at(x, y) = 255;
    detector.getMaskedBaseCorners(pyramid.level(0), pyramid.level(1), mask, out, stats);
    // The list was filled by the call before, so being empty also shows that it is reset for each
    // detection.
    EXPECT_TRUE(out.empty());
    // Static form packs the whole mask and times it.
    config.Dynamic.enabled = false;
    detector.getMaskedBaseCorners(pyramid.level(0), pyramid.level(1), mask, out, stats);
    EXPECT_TRUE(out.empty());
    // Unknown FAST types add nothing.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) mask.at(x, y) = 0;
    detector.getMaskedFastCornersInCell(8, pyramid.level(0), pyramid.level(1), mask, Vec2S(2, 2), out);
    EXPECT_TRUE(out.empty());
    detector.getMaskedFastCornersInCell(9, pyramid.level(0), pyramid.level(1), mask, Vec2S(2, 2), out);
    EXPECT_FALSE(out.empty());
    // A mask whose size does not divide the image is reported, and detection goes on.
    FASTHarris::KeypointVector expected;
    detector.getMaskedFastCornersInCell(10, pyramid.level(0), pyramid.level(1), mask, Vec2S(2, 2), expected);
    ASSERT_FALSE(expected.empty());
    Image8 odd;
    // The width still gives a zoom of 4, but 100 * 4 = 400 does not match the height of 480.
    odd.allocPixels(PixelPos(160, 100), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x) odd.at(x, y) = 0;
    VkTest::LogCapture log;
    out.clear();
    detector.getMaskedFastCornersInCell(10, pyramid.level(0), pyramid.level(1), odd, Vec2S(2, 2), out);
    EXPECT_EQ(1, log.asserts("mask.height()*zoom==image.height()"));
    // Cell (2, 2) covers image rows 160 to 239, mask rows 40 to 59, which the shorter mask still
    // holds. Its corners must therefore equal those found with the full mask.
    ASSERT_EQ(expected.size(), out.size());
    for (uint32_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(expected[i].pos, out[i].pos);
        EXPECT_EQ(expected[i].score, out[i].score);
    }
}

// Tests the edge of the ellipse to the pixel. At x = 64 the scaled offset is (64 - 320) / 256 =
// -1, which is dropped, and 65 is kept; vertically 48 is dropped and 49 kept.
TEST(FASTHarris, FilterPeripheral) {
    FASTHarris::CONFIG config = slamConfig();
    FASTHarris detector(config);
    FASTHarris::KeypointVector in, out;
    in.push_back(kp(320, 240, 1));
    in.push_back(kp(64, 240, 2));
    in.push_back(kp(65, 240, 3));
    in.push_back(kp(320, 48, 4));
    in.push_back(kp(320, 49, 5));
    detector.filterPeripheral(in, out, Vec2I(640, 480));
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(1, out[0].score);
    EXPECT_EQ(3, out[1].score);
    EXPECT_EQ(5, out[2].score);
}

// Below the limit the points pass in their input order; above it the best come out by falling
// score.
TEST(FASTHarris, FilterAgainstMax) {
    FASTHarris::CONFIG config = slamConfig();
    FASTHarris detector(config);
    FASTHarris::KeypointVector in;
    // The scores run 0, 30, 10, 40, 20, so input order and score order differ and the two cases
    // can be told apart.
    for (int i = 0; i < 5; ++i) in.push_back(kp(i, 2 * i, 10 * ((i * 3) % 5)));
    FASTHarris::KeypointCoordVector coords;
    AR::Common::Vector<unsigned int> scores;
    detector.filterAgainstMax(in, 5, coords, scores);
    ASSERT_EQ(5u, coords.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Vec2F(float(i), float(2 * i)), coords[i]);
        EXPECT_EQ(unsigned(10 * ((i * 3) % 5)), scores[i]);
    }
    detector.filterAgainstMax(in, 3, coords, scores);
    ASSERT_EQ(3u, coords.size());
    EXPECT_EQ(40u, scores[0]);
    EXPECT_EQ(30u, scores[1]);
    EXPECT_EQ(20u, scores[2]);
    // The best score, 40, belongs to i = 3 at (3, 6), so coordinates must move along with their
    // scores.
    EXPECT_EQ(Vec2F(3.0f, 6.0f), coords[0]);
}

// The budget is shared over the 48 cells, and what sparse cells leave unused goes to crowded ones.
TEST(FASTHarris, FilterAgainstMaxWithGridSharesTheBudget) {
    FASTHarris::CONFIG config = slamConfig();
    FASTHarris detector(config);
    const Vec2I size(640, 480);
    FASTHarris::KeypointCoordVector coords, outCoords;
    AR::Common::Vector<unsigned int> scores, outScores;
    // Every cell holds 10 points: each keeps its 8 best.
    for (int c = 0; c < 48; ++c)
        for (int i = 0; i < 10; ++i) {
            coords.push_back(Vec2F(float((c % 8) * 80 + 5 + i), float((c / 8) * 80 + 5)));
            scores.push_back(unsigned(100 * c + i));
        }
    detector.filterAgainstMaxWithGrid(coords, scores, size, 400, outCoords, outScores);
    // An even share is 400 / 48 = 8 after rounding down, so 48 * 8 = 384 points remain and 16
    // places stay unused.
    ASSERT_EQ(384u, outCoords.size());
    // The scores in a cell end in 0 to 9, so the 8 best are those ending in 2 to 9.
    for (uint32_t k = 0; k < outScores.size(); ++k) EXPECT_GE(outScores[k] % 100, 2u);
    // 47 cells with one point and one with 1000: that one keeps 353.
    coords.clear(), scores.clear();
    for (int c = 0; c < 47; ++c) {
        coords.push_back(Vec2F(float((c % 8) * 80 + 1), float((c / 8) * 80 + 1)));
        scores.push_back(1);
    }
    for (int i = 0; i < 1000; ++i) {
        // Lays the 1000 points out in rows of 80, which keeps them inside the last cell, column 7
        // and row 5.
        coords.push_back(Vec2F(float(7 * 80 + (i % 80)), float(5 * 80 + i / 80)));
        scores.push_back(unsigned(i));
    }
    detector.filterAgainstMaxWithGrid(coords, scores, size, 400, outCoords, outScores);
    ASSERT_EQ(400u, outCoords.size());
    unsigned lowest = 1000;
    // Output is ordered by cell, so the 47 single points come first and the crowded last cell
    // follows. It keeps the 400 - 47 = 353 best, scores 647 to 999.
    for (uint32_t k = 47; k < outScores.size(); ++k) lowest = std::min(lowest, outScores[k]);
    EXPECT_EQ(1000u - 353u, lowest);
    // Enough budget: unchanged copies. Mismatched lists: outputs untouched.
    detector.filterAgainstMaxWithGrid(coords, scores, size, 5000, outCoords, outScores);
    EXPECT_EQ(coords.size(), outCoords.size());
    scores.pop_back();
    outCoords.clear();
    detector.filterAgainstMaxWithGrid(coords, scores, size, 10, outCoords, outScores);
    EXPECT_TRUE(outCoords.empty());
    // A point outside the grid is reported and not binned.
    coords.clear(), scores.clear();
    // x = 700 would fall in column 700 * 8 / 640 = 8, one past the last column, 7.
    coords.push_back(Vec2F(700.0f, 10.0f)), scores.push_back(5);
    coords.push_back(Vec2F(10.0f, 10.0f)), scores.push_back(6);
    VkTest::LogCapture log;
    // The budget of 1 is below the two points given, which forces the binning; a sufficient budget
    // would only copy the lists.
    detector.filterAgainstMaxWithGrid(coords, scores, size, 1, outCoords, outScores);
    EXPECT_EQ(1, log.asserts("inputPts[i].cell(0)<NUM_CELLS_X && inputPts[i].cell(1)<NUM_CELLS_Y"));
    ASSERT_EQ(1u, outCoords.size());
    EXPECT_EQ(6u, outScores[0]);
}

// A negative score is reported but does not remove the point: both keypoints still reach the
// interest point filter.
TEST(FASTHarris, GridFilterReportsNegativeScores) {
    FASTHarris::CONFIG config = slamConfig();
    config.maxPointsPerCell = 20;
    FASTHarris detector(config);
    FASTHarris::KeypointVector in;
    in.push_back(kp(10, 10, 5));
    in.push_back(kp(300, 200, 7));
    in[0].score = -1;
    FASTHarris::STATS stats = FASTHarris::STATS();
    VkTest::LogCapture log;
    detector.filterAgainstGrid(in, Vec2I(640, 480), stats);
    EXPECT_EQ(1, log.asserts("keypoints[i].score>=0"));
    EXPECT_EQ(2u, detector.getInterestPointFilter().filteredNewCoords.size());
}

// Dumps the corners of a three-level detection and checks which files appear, how they are
// numbered and how large the picture is.
TEST(FASTHarris, DumpWritesNumberedFilesPerLevel) {
    VkTest::TempDir dir;
    // The dump goes to a relative path, so the test moves into a temporary directory first. As the
    // later declaration, this object is destroyed before the directory it stands in.
    VkTest::ScopedWorkingDir inDir(dir.dir());
    ASSERT_EQ(0, mkdir("dump", 0700));

    SquaresScene scene(320, 240);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 4, pyramid);
    FASTHarris::CONFIG config = slamConfig();
    config.numLevels = 3;
    config.fastThreshold[0] = 17;
    config.harrisThreshold = 10;
    Detector detector(config);
    FASTHarris::STATS stats;
    detector.detect(pyramid, stats, false);
    ASSERT_FALSE(detector.keypointsLevel2.empty());
    ASSERT_FALSE(detector.getKeypoints().empty());

    auto exists = [](const std::string& name) { return access(name.c_str(), F_OK) == 0; };
    auto numbered = [](unsigned long n, const char* suffix) {
        char name[64];
        // The number is padded to four digits: 7 with the suffix .bmp gives
        // dump/FASTHARRIS_0007.bmp.
        std::snprintf(name, sizeof(name), "dump/FASTHARRIS_%04lu%s", n, suffix);
        return std::string(name);
    };
    detector.dumpCornersToBitmaps(pyramid);
    // The first number is searched for and not assumed; the cap of 100 ends the loop if no file
    // was written.
    unsigned long n = 0;
    while (n < 100 && !exists(numbered(n, ".bmp"))) ++n;
    ASSERT_LT(n, 100u);
    for (const char* suffix : {"_level0.pgm", "_level0.bmp", "_level1.pgm", "_level1.bmp", "_level2.pgm",
                               "_level2.bmp"})
        EXPECT_TRUE(exists(numbered(n, suffix))) << suffix;
    // A 24-bit BMP of level 0: 54 header bytes and 320 * 3 bytes per row.
    struct stat st;
    ASSERT_EQ(0, stat(numbered(n, ".bmp").c_str(), &st));
    // A BMP row is padded to a multiple of 4 bytes. 320 * 3 = 960 already is one, so the size is
    // exactly 54 + 230400 = 230454.
    EXPECT_EQ(54 + 320 * 3 * 240, st.st_size);

    // The next dump takes the next number, also when an empty list writes no level.
    detector.keypointsTmp.clear();
    detector.dumpCornersToBitmaps(pyramid);
    EXPECT_TRUE(exists(numbered(n + 1, ".bmp")));
    EXPECT_TRUE(exists(numbered(n + 1, "_level0.pgm")));
    EXPECT_FALSE(exists(numbered(n + 1, "_level1.pgm")));
}

// Verification must tell corners from other places: an edge has a gradient in one direction only
// and a flat area has none, while the Harris measure needs two.
TEST(FASTHarris, VerificationDropsEdgesAndFlatRegions) {
    SquaresScene scene(320, 240, 60, 100, 20);
    FASTHarris::CONFIG config = slamConfig();
    config.harrisThreshold = 10;
    FASTHarris detector(config);
    FASTHarris::KeypointVector in, out;
    // The square begins at (20, 20) and is 60 wide, so the four points lie on its top edge, its
    // left edge, in its middle and at its corner. Equal scores leave the decision to the Harris
    // response.
    in.push_back(kp(50, 20, 100));   // middle of a square's top edge
    in.push_back(kp(20, 50, 100));   // middle of its left edge
    in.push_back(kp(50, 50, 100));   // inside the square
    in.push_back(kp(20, 20, 100));   // its corner
    detector.verifyKeypointsLambda(scene.image, in, out, false);
    ASSERT_EQ(1u, out.size());
    EXPECT_LE(scene.distanceToCorner(out[0].pos.getItem(0), out[0].pos.getItem(1)), 2);
}
