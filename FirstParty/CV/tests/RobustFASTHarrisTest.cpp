/*
 * Exercises a corner detector that tops up a set of tracked points with new corners. Its update
 * call counts the tracked points in an 8 x 6 grid of cells, picks the cells that need more, blocks
 * the surroundings of the tracked points in a reduced-size mask and adds corners up to the
 * requested total. The tests drive these steps one at a time, then together, on synthetic squares
 * and textures. Cell counters and masks carry over between calls, so the order of calls within a
 * test matters.
 */
#include "AR/CV/RobustFASTHarris.h"

#include "CornerTestImages.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using AR::CV::FASTHarris;
using AR::CV::Image8;
using AR::CV::PatchMatch8x8;
using AR::CV::PixelPos;
using AR::CV::RobustFASTHarris;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec2S;
using CornerTest::SquaresScene;

namespace {

// config has to stay declared before detector: members are initialized in declaration order, and
// the detector is built from config.cornerConfig. Tests edit config afterwards and pass it to the
// calls that take it.
struct Fixture {
    RobustFASTHarris::DetectorConfig config = RobustFASTHarris::getDefaultConfig();
    RobustFASTHarris detector{config.cornerConfig};
};

FASTHarris::Keypoint kp(int x, int y, int score, int cx = 0, int cy = 0) {
    return FASTHarris::Keypoint(Vec2I(x, y), score, Vec2S(cx, cy));
}

Image8 makeImage(int w, int h, unsigned char (*f)(int, int)) {
    Image8 image;
    image.allocPixels(PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.at(x, y) = f(x, y);
    return image;
}

// Pseudo-random texture without repetition.
unsigned char noise(int x, int y) {
    // Unsigned arithmetic wraps by definition, so the products give the same texture on each run.
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return (unsigned char)(v & 0xFF);
}

// Columns repeat every 3 pixels, rows vary.
unsigned char stripes3(int x, int y) { return (unsigned char)((x % 3) * 70 + (y * 37) % 50); }

int countSet(const Image8& mask) {
    int n = 0;
    for (int y = 0; y < mask.size().getItem(1); ++y)
        for (int x = 0; x < mask.size().getItem(0); ++x) n += mask.at(x, y) != 0 ? 1 : 0;
    return n;
}

}  // namespace

TEST(RobustFASTHarris, DefaultConfig) {
    const RobustFASTHarris::DetectorConfig c = RobustFASTHarris::getDefaultConfig();
    EXPECT_EQ(20, c.minScore);
    EXPECT_EQ(2, c.matchMethod);
    EXPECT_EQ(0, c.scoringLevel);
    EXPECT_EQ(3, c.minPatchStdDev);
    EXPECT_EQ(1u, c.minFramesBetweenUpdates);
    EXPECT_EQ(20u, c.maxFeaturesInCell);
    EXPECT_EQ(1, c.maskShift);
    EXPECT_EQ(5, c.maskSize);
    EXPECT_EQ(1, c.verifyCorners);
    // The six switches are summed so that one check covers them; the sum is 0 when they are all
    // off.
    EXPECT_EQ(0, c.bilateralPrefilter + c.detectOnHalfImage + c.blurTrackabilityPatch + c.fillEmptyCells +
                     c.scoreCombination + c.useGridSort);
    EXPECT_EQ(-1, c.debugPointX);
    EXPECT_EQ(-1, c.debugPointY);
    const FASTHarris::CONFIG& k = c.cornerConfig;
    EXPECT_EQ(FASTHarris::SCENE, k.mode);
    EXPECT_EQ(1, k.numLevels);
    EXPECT_EQ(10, k.harrisThreshold);
    EXPECT_EQ(50, k.maxPointsPerCell);
    EXPECT_EQ(500, k.maxPoints);
    EXPECT_TRUE(k.Dynamic.enabled);
    EXPECT_EQ(0, k.Dynamic.lowSigma);
    EXPECT_EQ(5, k.Dynamic.lowBarrier);
    EXPECT_EQ(10, k.Dynamic.medSigma);
    EXPECT_EQ(15, k.Dynamic.medBarrier);
    EXPECT_EQ(20, k.Dynamic.highSigma);
    EXPECT_EQ(25, k.Dynamic.highBarrier);
    EXPECT_TRUE(k.Dynamic.gradientOnCoarserLevel);
    EXPECT_TRUE(k.Dynamic.boostSparseCells);
}

TEST(RobustFASTHarris, CellsAreMadeRowMajor) {
    Fixture f;
    // Index i stands for x + 8 * y, so cell 47 is (7, 5). Other tests address cells by this index.
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(i % 8, f.detector.getCell(i).x);
        EXPECT_EQ(i / 8, f.detector.getCell(i).y);
        EXPECT_EQ(0u, f.detector.getCell(i).framesSinceUpdate);
    }
}

TEST(RobustFASTHarris, CellSelection) {
    Fixture f;
    RobustFASTHarris::Vec2FVector points;
    // 21 points in cell (1, 0), one in cell (7, 5), one outside.
    for (int i = 0; i < 21; ++i) points.push_back(Vec2F(85.0f + i, 10.5f));
    points.push_back(Vec2F(639.9f, 479.9f));
    // At 640 x 480 a cell measures 80 x 80 pixels, so x = 85..105 falls in column 1 and (639.9,
    // 479.9) in cell 47. Stored points are cut to integers: 10.5 becomes 10.
    f.detector.countFeatures(points, Vec2I(640, 480));
    EXPECT_EQ(21u, f.detector.getCell(1).numTracked);
    EXPECT_EQ(Vec2I(85, 10), f.detector.getCell(1).trackedPoints[0]);
    EXPECT_EQ(1u, f.detector.getCell(47).numTracked);
    // Cell 1 holds 21 points, above the limit of 20, which leaves 47 of 48 cells and makes the
    // list run 0, 2 and so on. The counter of the skipped cell advances all the same.
    EXPECT_EQ(47, f.detector.findCellsToUpdate(f.config));
    EXPECT_EQ(0u, f.detector.getCellsToUpdate()[0]);
    EXPECT_EQ(2u, f.detector.getCellsToUpdate()[1]);
    EXPECT_EQ(0, f.detector.getCell(1).needsUpdate);
    EXPECT_EQ(1u, f.detector.getCell(1).framesSinceUpdate);
    // Waiting between updates.
    f.config.minFramesBetweenUpdates = 3;
    // The counters keep growing across calls that select nothing. After the one call above, this
    // one still falls short of 3 frames and the next one reaches it.
    EXPECT_EQ(0, f.detector.findCellsToUpdate(f.config));
    EXPECT_EQ(47, f.detector.findCellsToUpdate(f.config));
    // The SLAM default of -1 means no limit.
    f.config.minFramesBetweenUpdates = 0;
    // UINT_MAX is what -1 becomes in an unsigned field. No count can exceed it, so the cell with
    // 21 points qualifies too and the result rises from 47 to 48.
    f.config.maxFeaturesInCell = UINT_MAX;
    EXPECT_EQ(48, f.detector.findCellsToUpdate(f.config));

    RobustFASTHarris::Vec2FVector outside;
    // With 80-pixel cells x = -100 lies at -1.25, which is negative however it is rounded. A value
    // like -10 gives -0.125, which truncation would turn into column 0.
    outside.push_back(Vec2F(-100.0f, 10.0f));  // column -1
    VkTest::LogCapture log;
    f.detector.countFeatures(outside, Vec2I(640, 480));
    EXPECT_EQ(1, log.asserts("pos(0) >= 0 && pos(0)<NUM_CELLS_X && pos(1) >= 0 && pos(1)<NUM_CELLS_Y"));
}

TEST(RobustFASTHarris, NothingMissingLeavesCellsAlone) {
    Fixture f;
    SquaresScene scene(320, 240);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 3, pyramid);
    RobustFASTHarris::Vec2FVector tracked;
    tracked.push_back(Vec2F(10.0f, 10.0f));
    // One tracked point already meets the maximum of 1, so update ends before it touches the cell
    // counters.
    f.detector.update(pyramid, tracked, 1, f.config);
    EXPECT_TRUE(f.detector.getKeypoints().empty());
    EXPECT_EQ(0u, f.detector.getCell(0).framesSinceUpdate);
    // Every cell over its limit: nothing, but the counters grow.
    f.config.maxFeaturesInCell = 0;
    // This puts one point into each 40 x 40 cell of the 320 x 240 image. The maximum of 500 below
    // leaves room for more features, so it is the cell limit that stops the update, and by then
    // the counters have advanced.
    for (int i = 0; i < 48; ++i) tracked.push_back(Vec2F(float((i % 8) * 40 + 5), float((i / 8) * 40 + 5)));
    f.detector.update(pyramid, tracked, 500, f.config);
    EXPECT_TRUE(f.detector.getKeypoints().empty());
    EXPECT_EQ(1u, f.detector.getCell(5).framesSinceUpdate);
}

TEST(RobustFASTHarris, MasksAndFootprints) {
    Fixture f;
    SquaresScene scene(320, 240);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 3, pyramid);
    RobustFASTHarris::Vec2FVector tracked;
    tracked.push_back(Vec2F(100.0f, 100.0f));
    f.detector.update(pyramid, tracked, 2, f.config);
    const Image8& empty = f.detector.getEmptyMask();
    ASSERT_EQ(Vec2I(160, 120), empty.size());
    // A 4-pixel blocked border at shift 1.
    EXPECT_EQ(255, empty.at(3, 50));
    EXPECT_EQ(0, empty.at(4, 50));
    EXPECT_EQ(0, empty.at(155, 115));
    EXPECT_EQ(255, empty.at(156, 115));
    // In the mask 255 is blocked and 0 is free. The free interior is 160 - 2 * 4 = 152 by 120 - 2
    // * 4 = 112, so 19200 - 17024 = 2176 pixels are blocked.
    EXPECT_EQ(160 * 120 - 152 * 112, countSet(empty));
    // The tracked point's 5 x 5 footprint without corners around (50, 50).
    const Image8& mask = f.detector.getMask();
    // The point (100, 100) shifts to (50, 50), so columns and rows 48..52 are blocked except for
    // the four corner pixels of that square.
    EXPECT_EQ(255, mask.at(48, 49));
    EXPECT_EQ(255, mask.at(49, 48));
    EXPECT_EQ(0, mask.at(48, 48));
    EXPECT_EQ(0, mask.at(52, 52));
    EXPECT_EQ(255, mask.at(51, 52));
}

TEST(RobustFASTHarris, FilterAgainstMask) {
    Fixture f;
    SquaresScene scene(320, 240);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 3, pyramid);
    RobustFASTHarris::Vec2FVector tracked;
    tracked.push_back(Vec2F(100.0f, 100.0f));
    // This update leaves the footprint of (100, 100) in the mask, and the filter calls below work
    // on that state.
    f.detector.update(pyramid, tracked, 2, f.config);

    FASTHarris::KeypointVector list, scratch;
    list.push_back(kp(102, 100, 1));  // on the tracked point's footprint
    list.push_back(kp(200, 100, 2));
    list.push_back(kp(204, 100, 3));  // overlaps the previous footprint
    list.push_back(kp(220, 100, 4));
    list.push_back(kp(2, 100, 5));    // footprint leaves the mask
    // At shift 1 the keypoints land on mask columns 51, 100, 102, 110 and 1. Column 51 lies in the
    // tracked footprint 48..52, and 102 lies in 98..102, which the accepted keypoint has just
    // blocked. A footprint around column 1 would start at -1. Two keypoints remain, in input
    // order.
    f.detector.filterAgainstMask(list, 1, 5, 10, scratch);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(2, list[0].score);
    EXPECT_EQ(4, list[1].score);

    // maxCount 0 still keeps the first free keypoint.
    list.clear();
    list.push_back(kp(60, 180, 7));
    list.push_back(kp(260, 180, 8));
    // Both keypoints are free, so only the limit can drop the second one. It takes effect after a
    // keypoint has been accepted.
    f.detector.filterAgainstMask(list, 1, 3, 0, scratch);
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(7, list[0].score);
    // Other footprint sizes keep nothing and block nothing.
    list.push_back(kp(160, 40, 9));
    f.detector.filterAgainstMask(list, 1, 4, 10, scratch);
    EXPECT_TRUE(list.empty());
    // (1, 1) shifts to (0, 0), where a 3 x 3 footprint leaves the mask. That fails even with the
    // occupancy check off.
    EXPECT_FALSE(f.detector.doMaskingPoint3x3(Vec2I(1, 1), 1, false));
    // The last argument switches the occupancy check on. This call blocks the place, the next one
    // finds it taken, and the third succeeds because it does not look.
    EXPECT_TRUE(f.detector.doMaskingPoint3x3(Vec2I(160, 40), 1, true));
    EXPECT_FALSE(f.detector.doMaskingPoint3x3(Vec2I(160, 40), 1, true));
    EXPECT_TRUE(f.detector.doMaskingPoint3x3(Vec2I(160, 40), 1, false));
}

TEST(RobustFASTHarris, DuplicatesByCoordinateIndex) {
    Fixture f;
    RobustFASTHarris::UInt16Set set;
    FASTHarris::KeypointVector list, scratch;
    list.push_back(kp(90, 85, 5, 1, 1));
    list.push_back(kp(91, 85, 6, 1, 1));
    list.push_back(kp(90, 85, 7, 1, 1));
    // Cell (1, 1) starts at (80, 80), so the keypoints become (10, 5), (11, 5) and (10, 5) again.
    // The third repeats an index and is dropped, the earliest one stays, and the number removed is
    // returned.
    EXPECT_EQ(1u, f.detector.removeDuplicates(set, list, Vec2S(1, 1), Vec2I(80, 80), scratch));
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(5, list[0].score);
    EXPECT_EQ(6, list[1].score);
    // idx = (10 + 30) + (5 + 30) * 110
    EXPECT_TRUE(set.find(uint16_t(40 + 35 * 110)) != set.end());
    VkTest::LogCapture log;
    // The index would be (-40 + 30) + (-40 + 30) * 110 = -1110, which is outside the 16-bit range
    // of the set.
    EXPECT_FALSE(f.detector.checkAgainstCoordSet(set, Vec2I(-40, -40), 80));
    EXPECT_EQ(1, log.asserts("idx >= 0 && idx<65536"));
}

TEST(RobustFASTHarris, DebugHelpers) {
    Fixture f;
    FASTHarris::KeypointVector list;
    list.push_back(kp(10, 10, 1));
    list.push_back(kp(21, 21, 2));
    list.push_back(kp(20, 21, 3));
    // A negative coordinate means that no debug point is set, so the list stays as it is.
    f.detector.allowOnlySinglePoint(list, Vec2I(-1, 20));
    EXPECT_EQ(3u, list.size());
    // Both (21, 21) and (20, 21) are near the debug point. The first in list order is kept, not
    // the nearest.
    f.detector.allowOnlySinglePoint(list, Vec2I(20, 20));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(2, list[0].score);
    f.detector.allowOnlySinglePoint(list, Vec2I(40, 40));
    EXPECT_TRUE(list.empty());
    // The distance is compared per axis: (12, 8) is off by 2 in x and in y and still counts as
    // close, though the straight distance is about 2.83.
    EXPECT_TRUE(RobustFASTHarris::isClose(kp(10, 10, 0), Vec2I(12, 8), 2));
    EXPECT_FALSE(RobustFASTHarris::isClose(kp(10, 10, 0), Vec2I(13, 10), 2));
}

TEST(RobustFASTHarris, TrackabilityScores) {
    Fixture f;
    Image8 textured = makeImage(640, 480, noise);
    Image8 striped = makeImage(640, 480, stripes3);
    PatchMatch8x8 matcher;
    FASTHarris::KeypointVector list;
    list.push_back(kp(100, 100, 1));
    // The stripes repeat after 3 columns, so a block shifted by 3 equals the template. NCC then
    // reaches 128 and the score is 128 - 128 = 0, the mark of a point that is easily confused with
    // its surroundings.
    f.detector.scoreByTrackability(striped, list, PatchMatch8x8::METHOD_NCC, 0, 3, false, matcher);
    EXPECT_EQ(0, list[0].score);
    f.detector.scoreByTrackability(textured, list, PatchMatch8x8::METHOD_NCC, 0, 3, false, matcher);
    // The ring maximum read back from the maps.
    float best = -999.0f;
    const PatchMatch8x8::SearchArea& area = matcher.searchAreas[0];
    // Offsets up to 4 pixels count, except those within 2 on both axes, which leaves 81 - 25 = 56
    // positions. Map rows are tableWidth long and start at offset minX, hence the index.
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            if (std::abs(dx) > 2 || std::abs(dy) > 2)
                best = std::max(best, matcher.scoreMap[uint32_t(dx - area.minX + matcher.tableWidth * (dy - area.minY))]);
    EXPECT_EQ(128 - int(best), list[0].score);
    EXPECT_GT(list[0].score, 60);

    // Border: (7, 20) passes the template bound but not the matcher's; (8, 20) is scored.
    list.clear();
    list.push_back(kp(7, 20, 1));
    list.push_back(kp(8, 20, 1));
    list.push_back(kp(3, 20, 1));
    f.detector.scoreByTrackability(textured, list, PatchMatch8x8::METHOD_NCC, 0, 3, false, matcher);
    EXPECT_EQ(-1, list[0].score);
    EXPECT_GT(list[1].score, 0);
    EXPECT_EQ(-1, list[2].score);
    // Level shifts the position; an unsupported method leaves -1.
    list.clear();
    list.push_back(kp(200, 200, 1));
    f.detector.scoreByTrackability(textured, list, 7, 0, 3, false, matcher);
    EXPECT_EQ(-1, list[0].score);
    // A flat template is refused by the matcher.
    Image8 flat = makeImage(64, 64, [](int, int) -> unsigned char { return 90; });
    // The old position (200, 200) lies outside this 64 x 64 image and would be refused for that
    // reason instead of for flatness.
    list[0].pos.set(32, 32);
    f.detector.scoreByTrackability(flat, list, PatchMatch8x8::METHOD_NCC, 0, 3, false, matcher);
    EXPECT_EQ(-1, list[0].score);
}

TEST(RobustFASTHarris, TrackabilityWithSSDAndBlur) {
    Fixture f;
    Image8 striped = makeImage(640, 480, stripes3);
    PatchMatch8x8 matcher;
    FASTHarris::KeypointVector list;
    list.push_back(kp(100, 100, 1));
    // A ring block identical to the template: similarity 127.5, score 1.
    f.detector.scoreByTrackability(striped, list, PatchMatch8x8::METHOD_SSD, 0, 3, false, matcher);
    // The cast cuts 127.5 to 127, so the score is 128 - 127 = 1, where NCC gives 0 for the same
    // stripes.
    EXPECT_EQ(1, list[0].score);
    list[0].pos.set(200, 200);
    f.detector.scoreByTrackability(striped, list, PatchMatch8x8::METHOD_NCC, 0, 3, true, matcher);
    EXPECT_LT(list[0].score, 20);
    // Blurred templates need one more pixel of margin.
    list[0].pos.set(5, 100);
    f.detector.scoreByTrackability(striped, list, PatchMatch8x8::METHOD_NCC, 0, 3, true, matcher);
    EXPECT_EQ(-1, list[0].score);
}

TEST(RobustFASTHarris, MultiLevelTrackability) {
    Fixture f;
    Image8 textured = makeImage(320, 240, noise);
    Image8 half = makeImage(160, 120, noise);
    FASTHarris::KeypointVector list;
    list.push_back(kp(100, 100, 1));
    // Without levels nothing lowers the start value, so 999 stands for a keypoint that was not
    // scored.
    f.detector.scoreByMultiLevelTrackability(RobustFASTHarris::ImageLevels(), list, false, false, 0);
    EXPECT_EQ(999, list[0].score);
    RobustFASTHarris::ImageLevels levels;
    levels.push_back(&textured);
    levels.push_back(&half);
    f.detector.scoreByMultiLevelTrackability(levels, list, false, false, 0);
    const int both = list[0].score;
    EXPECT_GT(both, 30);
    EXPECT_LT(both, 999);
    f.detector.scoreByMultiLevelTrackability(levels, list, false, true, 1);
    const int single1 = list[0].score;
    f.detector.scoreByMultiLevelTrackability(levels, list, false, true, 0);
    const int single0 = list[0].score;
    // The lowest score over the levels counts, so a corner rates only as high as on its least
    // distinct level.
    EXPECT_EQ(std::min(single0, single1), both);
    // Too close to the border on every level.
    list[0].pos.set(2, 2);
    f.detector.scoreByMultiLevelTrackability(levels, list, true, false, 0);
    EXPECT_EQ(999, list[0].score);
}

TEST(RobustFASTHarris, TestTrackabilityKeepsDistinctCorners) {
    Fixture f;
    Image8 textured = makeImage(320, 240, noise);
    Image8 striped = makeImage(320, 240, stripes3);
    FASTHarris::KeypointVector list;
    list.push_back(kp(100, 100, 11));
    list.push_back(kp(2, 100, 12));  // refused by the patch
    list.push_back(kp(150, 120, 13));
    // Unlike the scoring calls, this one filters the list: survivors keep their scores and their
    // order.
    f.detector.testTrackability(textured, 0, 8, 6, 20, list);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(11, list[0].score);
    EXPECT_EQ(13, list[1].score);
    list.clear();
    list.push_back(kp(100, 100, 11));
    f.detector.testTrackability(striped, 0, 8, 6, 20, list);
    EXPECT_TRUE(list.empty());
}

TEST(RobustFASTHarris, UpdateTopsUpAwayFromTrackedPoints) {
    Fixture f;
    SquaresScene scene(640, 480, 16, 40, 12);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 3, pyramid);
    RobustFASTHarris::Vec2FVector tracked;
    // Cell (0, 0) is full of tracked points; a few more elsewhere.
    for (int i = 0; i < 21; ++i) tracked.push_back(Vec2F(float(5 + 3 * i), float(5 + 3 * i)));
    tracked.push_back(Vec2F(float(scene.corners[40].x), float(scene.corners[40].y)));
    tracked.push_back(Vec2F(float(scene.corners[80].x), float(scene.corners[80].y)));
    const unsigned maxFeatures = 150;
    f.detector.update(pyramid, tracked, maxFeatures, f.config);
    const auto& coords = f.detector.getKeypoints();
    const auto& scores = f.detector.getScores();
    ASSERT_EQ(coords.size(), scores.size());
    // 23 tracked points out of 150 leave 127 to add, and the scene has to offer enough corners for
    // them.
    EXPECT_EQ(maxFeatures - tracked.size(), coords.size());
    for (uint32_t i = 0; i < coords.size(); ++i) {
        const int x = int(coords[i].getItem(0)), y = int(coords[i].getItem(1));
        EXPECT_LE(scene.distanceToCorner(x, y), 3) << x << "," << y;
        EXPECT_FALSE(x < 80 && y < 80) << "cell (0, 0) is full";
        EXPECT_GE(int(scores[i]), f.config.minScore);
        for (const Vec2F& t : tracked)
            EXPECT_FALSE(std::abs(x - int(t.getItem(0))) < 4 && std::abs(y - int(t.getItem(1))) < 4);
    }
    // Serving a cell resets its counter, while the full cell that was passed over goes on
    // counting.
    EXPECT_EQ(0u, f.detector.getCell(1).framesSinceUpdate);
    EXPECT_EQ(1u, f.detector.getCell(0).framesSinceUpdate);

    // The grid-sort order hands out the same number.
    f.config.useGridSort = 1;
    // A second update replaces the earlier results, so the count is 127 again and not 254.
    f.detector.update(pyramid, tracked, maxFeatures, f.config);
    EXPECT_EQ(maxFeatures - tracked.size(), f.detector.getKeypoints().size());
}

TEST(RobustFASTHarris, MasksFollowTheImageSizeAndShift) {
    Fixture f;
    SquaresScene big(640, 480), small(320, 240);
    AR::CV::ImagePyramid<unsigned char, 8> pb, ps;
    CornerTest::makePyramid(big.image, 3, pb);
    CornerTest::makePyramid(small.image, 3, ps);
    RobustFASTHarris::Vec2FVector tracked;
    f.detector.update(pb, tracked, 50, f.config);
    EXPECT_EQ(Vec2I(320, 240), f.detector.getMask().size());
    f.detector.update(ps, tracked, 50, f.config);
    EXPECT_EQ(Vec2I(160, 120), f.detector.getMask().size());
    // Coordinates beyond 320 x 240 would be leftovers from the larger image that this detector saw
    // first.
    for (const Vec2F& p : f.detector.getKeypoints()) {
        EXPECT_LT(p.getItem(0), 320.0f);
        EXPECT_LT(p.getItem(1), 240.0f);
    }
    EXPECT_FALSE(f.detector.getKeypoints().empty());
    f.config.maskShift = 2;
    // The image size stays the same here, so the new shift alone has to lead to new masks: 320 >>
    // 2 = 80 and 240 >> 2 = 60.
    f.detector.update(ps, tracked, 50, f.config);
    EXPECT_EQ(Vec2I(80, 60), f.detector.getMask().size());
    // b = 8 >> 2 = 2 border pixels.
    EXPECT_EQ(255, f.detector.getEmptyMask().at(1, 30));
    EXPECT_EQ(0, f.detector.getEmptyMask().at(2, 30));
}

TEST(RobustFASTHarris, EmptyCellsAddUpToTwoPointsEach) {
    Fixture f;
    SquaresScene scene(640, 480, 16, 40, 12);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 3, pyramid);
    f.config.fillEmptyCells = 1;
    RobustFASTHarris::Vec2FVector tracked;
    f.detector.update(pyramid, tracked, 20, f.config);
    const auto& coords = f.detector.getKeypoints();
    const auto& scores = f.detector.getScores();
    // The first 20 entries fill the requested maximum, and the fillers follow them. Without this
    // check the loop below could pass by running zero times.
    ASSERT_GT(coords.size(), 20u);
    int perCell[12][16] = {};
    for (uint32_t i = 20; i < coords.size(); ++i) {
        EXPECT_EQ(10u, scores[i]);
        const int x = int(coords[i].getItem(0)), y = int(coords[i].getItem(1));
        EXPECT_LE(scene.distanceToCorner(x, y), 2);
        // Fillers are limited on a finer grid, 16 x 12 cells of 40 pixels. Multiplying first keeps
        // the integer division useful: y = 479 gives 5748 / 480 = 11, the last row.
        ++perCell[y * 12 / 480][x * 16 / 640];
    }
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 16; ++c) EXPECT_LE(perCell[r][c], 2);
}

TEST(RobustFASTHarris, WritesTheCornerPicture) {
    Fixture f;
    Image8 image = makeImage(32, 24, noise);
    VkTest::TempDir dir;
    const std::string file = dir.path("corners.png");
    RobustFASTHarris::Vec2FVector corners;
    corners.push_back(Vec2F(10.0f, 10.0f));
    f.detector.writeCornersToPngFile(file.c_str(), image, corners);
    EXPECT_TRUE(VkTest::TempDir::exists(file));
}

TEST(RobustFASTHarris, VerificationMovesCornersAndMergesDuplicates) {
    Fixture f;
    SquaresScene scene(160, 120);
    const int x = scene.corners[5].x, y = scene.corners[5].y;
    FASTHarris::KeypointVector in, out, scratch;
    in.push_back(kp(x, y, 3, 1, 1));
    in.push_back(kp(x + 1, y, 4, 1, 1));
    in.push_back(kp(4, 60, 5, 1, 1));    // too close to the border
    in.push_back(kp(155, 60, 5, 1, 1));  // likewise (155 >= 160 - 5)
    // Each keypoint is verified on its own, so two results at the same position both stay in the
    // output. Merging them is left to removeDuplicates.
    f.detector.verifyKeypoints(scene.image, in, out, false);
    ASSERT_EQ(2u, out.size());
    // Both move to the same Harris maximum; its TinyHarris score replaces the FAST one.
    AR::CV::TinyHarris reference;
    Vec2I pos;
    int score = 0;
    // The search window starts 5 pixels left of and above the keypoint, so a keypoint at x = 4
    // would need column -1.
    ASSERT_TRUE(reference.getMax(scene.image, Vec2I(x - 5, y - 5), false, pos, score));
    EXPECT_EQ(pos, out[0].pos);
    EXPECT_EQ(score, out[0].score);
    EXPECT_EQ(Vec2S(1, 1), out[0].cell);
    EXPECT_EQ(out[0].pos, out[1].pos);
    RobustFASTHarris::UInt16Set set;
    // The 160 x 120 image in 8 x 6 cells gives 20 x 20 pixels per cell.
    EXPECT_EQ(1u, f.detector.removeDuplicates(set, out, Vec2S(1, 1), Vec2I(20, 20), scratch));
    EXPECT_EQ(1u, out.size());
    // From the half image (x, y) is searched around (2x + 1, 2y + 1).
    in.clear();
    // Halving loses the lowest bit: x = 41 becomes 20 and is searched around 41 again, but x = 40
    // becomes 19 and is searched around 39. The reference window below is therefore computed from
    // the halved value, not from x.
    in.push_back(kp((x - 1) / 2, (y - 1) / 2, 3));
    f.detector.verifyKeypoints(scene.image, in, out, true);
    ASSERT_EQ(1u, out.size());
    ASSERT_TRUE(reference.getMax(scene.image, Vec2I(2 * ((x - 1) / 2) + 1 - 5, 2 * ((y - 1) / 2) + 1 - 5), false, pos,
                                 score));
    EXPECT_EQ(pos, out[0].pos);
}

TEST(RobustFASTHarris, NeedsThreeLevels) {
    Fixture f;
    SquaresScene scene(320, 240);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 2, pyramid);
    VkTest::LogCapture log;
    // Two levels are one short. The failed bounds check is logged, the test goes on, and update
    // has to end without keypoints.
    f.detector.update(pyramid, RobustFASTHarris::Vec2FVector(), 50, f.config);
    EXPECT_EQ(1, log.asserts("index<current_size"));
    EXPECT_TRUE(f.detector.getKeypoints().empty());
}

TEST(RobustFASTHarris, ConfigurationVariantsStillFindTheSquares) {
    struct Case {
        const char* name;
        void (*apply)(RobustFASTHarris::DetectorConfig&);
        bool nearCorners;
    } cases[] = {
        {"bilateral", [](RobustFASTHarris::DetectorConfig& c) { c.bilateralPrefilter = 1; }, true},
        {"half image", [](RobustFASTHarris::DetectorConfig& c) { c.detectOnHalfImage = 1; }, true},
        {"no verification", [](RobustFASTHarris::DetectorConfig& c) { c.verifyCorners = 0; }, true},
        {"scoring level 1", [](RobustFASTHarris::DetectorConfig& c) { c.scoringLevel = 1; }, true},
        {"blurred templates", [](RobustFASTHarris::DetectorConfig& c) { c.blurTrackabilityPatch = 1; }, true},
        {"corner scores", [](RobustFASTHarris::DetectorConfig& c) { c.scoreCombination = 1; }, true},
        {"combined scores", [](RobustFASTHarris::DetectorConfig& c) { c.scoreCombination = 2; }, true},
        {"SSD", [](RobustFASTHarris::DetectorConfig& c) { c.matchMethod = 0; }, true},
        {"3x3 footprints", [](RobustFASTHarris::DetectorConfig& c) { c.maskSize = 3; }, true},
    };
    SquaresScene scene(640, 480, 16, 40, 12);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    CornerTest::makePyramid(scene.image, 3, pyramid);
    for (const Case& c : cases) {
        // A new detector for each case keeps the counters, masks and settings of one variant out
        // of the next.
        Fixture f;
        c.apply(f.config);
        f.detector.update(pyramid, RobustFASTHarris::Vec2FVector(), 100, f.config);
        const auto& coords = f.detector.getKeypoints();
        EXPECT_GT(coords.size(), 50u) << c.name;
        EXPECT_LE(coords.size(), 100u) << c.name;
        for (const Vec2F& p : coords)
            EXPECT_LE(scene.distanceToCorner(int(p.getItem(0)), int(p.getItem(1))), 3) << c.name;
    }
    // The debug point keeps at most one keypoint per cell, the one next to it.
    Fixture f;
    f.config.debugPointX = scene.corners[0].x;
    f.config.debugPointY = scene.corners[0].y;
    f.detector.update(pyramid, RobustFASTHarris::Vec2FVector(), 100, f.config);
    ASSERT_LE(f.detector.getKeypoints().size(), 1u);
    for (const Vec2F& p : f.detector.getKeypoints()) {
        const float dx = p.getItem(0) - float(scene.corners[0].x), dy = p.getItem(1) - float(scene.corners[0].y);
        // A squared distance of 2 allows one pixel of offset on both axes, 1 + 1.
        EXPECT_LE(dx * dx + dy * dy, 2.0f);
    }
}
