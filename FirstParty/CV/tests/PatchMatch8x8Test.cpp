/*
 * Runs single 8 x 8 patch searches on synthetic images and checks position, score, result code and
 * internal tables against values worked out by hand or straight from the pixels. A search takes an
 * image, a patch, the position to search around, a shape giving the candidate offsets, and a
 * config. It leaves its search area, tables and maps in the matcher object, where the tests read
 * them back. A later search with the same matcher replaces that state, so a map has to be read
 * before the next call. Shifted renderings of one texture supply the known true positions.
 */
#include "AR/CV/Fitting.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterBox.h"
#include "AR/CV/Raster/RasterCircle.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"
#include "MatchTestSupport.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace AR::CV;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
typedef PatchMatch8x8 PM;

namespace {

// Scores run from -128 to 128, so the default minScoreSubPixel of -128 lets any peak be refined,
// while a test that passes 130 switches refinement off and can compare whole-pixel positions
// exactly. The ratio limits of -1 refuse nothing in these tests, whatever the brightness and
// contrast of patch and image.
PM::CONFIG makeConfig(uint32_t method, float minScoreSubPixel = -128.0f, uint32_t flags = 0) {
    PM::CONFIG c;
    c.method = method;
    c.minScoreSubPixel = minScoreSubPixel;
    c.maxMeanRatio = -1.0f;
    c.maxDeviationRatio = -1.0f;
    c.minDeviation = 0;
    // With 133 the disc of radius 5, which has 101 offsets, goes through the row kernel. Tests
    // that want the grid instead set this field to 0 after the call.
    c.min12x11Pixels = 133;
    c.noiseSigma = 70.0f;
    c.flags = flags;
    return c;
}

class PatchMatchImages : public ::testing::Test {
protected:
    PatchMatchImages() : texture(64, 64, 7u) { texture.render(source, 64, 64); }

    MatchTest::Texture texture;
    Image8 source;
};

// Map value of offset (dx, dy) of the first search area.
template <class MAP>
auto mapAt(const PM& m, const MAP& map, int dx, int dy) {
    // The maps are row-major with tableWidth as stride, and their origin is the corner (minX,
    // minY) of the area's bounding box. For a disc of radius 2 and a table 13 wide, offset (0, 0)
    // is at index 2 + 13 * 2 = 28. Offsets in the box but outside the shape can be read too; an
    // offset left of or above the box would wrap in the unsigned cast. Valid after a search has
    // set both the area and the width.
    const PM::SearchArea& a = m.searchAreas[0];
    return map[unsigned((dx - a.minX) + m.tableWidth * (dy - a.minY))];
}

}  // namespace

TEST(PatchMatch8x8Basics, NewMatcherState) {
    // One area exists before any search, so searchAreas[0] can be filled directly. Sums of
    // unsigned pixels cannot be negative, so -1 marks them as not computed, and 3 is a method
    // number that a search refuses.
    PM m;
    EXPECT_EQ(m.searchAreas.size(), 1u);
    EXPECT_EQ(m.tableWidth, 0);
    EXPECT_EQ(m.tableHeight, 0);
    EXPECT_EQ(m.patchSum, -1);
    EXPECT_EQ(m.patchSumSquared, -1);
    EXPECT_EQ(m.method, 3u);
    // Eight fields of four bytes each, with no padding between or after them.
    EXPECT_EQ(sizeof(PM::CONFIG), 32u);
}

TEST(PatchMatch8x8Basics, SearchAreaOfShapes) {
    struct Case {
        const RasterShape* shape;
        int minX, maxX, minY, maxY, numPixels, fillPercent;
    };
    const RasterCircle circle2(2), circle5(5);
    // An even extent has no centre pixel, and the extra row goes to the negative side: height 4
    // covers -2 to 1.
    const RasterBox box(9, 4);
    const RasterCircleLegacy legacy1(1);
    const Case cases[] = {
        {&circle2, -2, 2, -2, 2, 21, 84},
        {&circle5, -5, 5, -5, 5, 101, 83},
        {&box, -4, 4, -2, 1, 36, 100},
        {&legacy1, -1, 1, -1, 1, 5, 55},
    };
    for (const Case& c : cases) {
        PM::SearchArea area;
        PM::calculateSearchArea(*c.shape, area);
        EXPECT_EQ(area.minX, c.minX);
        EXPECT_EQ(area.maxX, c.maxX);
        EXPECT_EQ(area.minY, c.minY);
        EXPECT_EQ(area.maxY, c.maxY);
        EXPECT_EQ(area.numPixels, c.numPixels);
        // The percentage is the share of the bounding box, rounded down: 101 of 11 * 11 offsets is
        // 83.4 and gives 83, 5 of 9 is 55.5 and gives 55.
        EXPECT_EQ(area.fillPercent, c.fillPercent);
        // One span per row, so a row index plus minY is the row's dy; other tests walk the area
        // that way.
        EXPECT_EQ(area.height(), int(area.spans.size()));
    }
}

// The expected offsets are the vertex (l - r) / (2 * (l - 2m + r)), relative to the middle sample.
// For 1, 3, 2 that is -1 / -6 = 1/6. The last row is a minimum, which is fitted like a maximum: 2
// / 8 = 0.25. Three equal samples have no vertex, so the fit returns false.
TEST(PatchMatch8x8Basics, FitParabolaCases) {
    struct Case {
        float l, m, r, expected;
        bool fitted;
    };
    const Case cases[] = {
        {1.f, 2.f, 1.f, 0.f, true},  {3.f, 3.f, 1.f, -0.5f, true}, {1.f, 3.f, 2.f, 1.f / 6.f, true},
        {5.f, 5.f, 5.f, 0.f, false}, {0.f, 4.f, 4.f, 0.5f, true},  {2.f, -1.f, 0.f, 0.25f, true},
    };
    for (const Case& c : cases) {
        // 99 is no possible result, so the flat case also proves that a failed fit still writes 0
        // to its output.
        float out = 99.f;
        EXPECT_EQ(Fitting::fitParabola(c.l, c.m, c.r, out), c.fitted);
        EXPECT_FLOAT_EQ(out, c.expected) << c.l << " " << c.m << " " << c.r;
    }
    // The capture starts after the table, so its count covers just the call below. The samples 1,
    // 2, 4 put the vertex at -3 / 2 = -1.5, outside the half pixel on either side, hence the
    // clamped -0.5.
    VkTest::LogCapture log;
    float out = 0.f;
    // A middle sample that is no extremum is reported and still fitted (and clamped).
    Fitting::fitParabola(1, 2, 4, out);
    EXPECT_EQ(log.asserts("(nLeft<=nMiddle && nMiddle>=nRight) || (nLeft>=nMiddle && nMiddle<=nRight)"), 1);
    EXPECT_FLOAT_EQ(out, -0.5f);
}

TEST_F(PatchMatchImages, IntegerShiftIsFoundByEveryMethod) {
    Image8 moved;
    // The content moves by (2, -1), so the patch cut at (32, 32) has to turn up at (34, 31). Both
    // components lie within the disc of radius 3.
    texture.render(moved, 64, 64, 2.0, -1.0);
    const PM::Patch patch = MatchTest::cutPatch(source, 32, 32);
    const RasterCircle circle(3);
    struct Case {
        uint32_t method;
        int min12x11;
        float score;
    };
    const Case cases[] = {{PM::METHOD_SSD, 133, 127.5f}, {PM::METHOD_SSD_ZERO_MEAN, 0, 127.5f},
                          {PM::METHOD_NCC, 133, 127.0f}, {PM::METHOD_NCC, 0, 127.0f}};
    for (const Case& c : cases) {
        PM m;
        // 130 is above any score, so no parabola is fitted and the position can be compared with
        // EXPECT_EQ.
        PM::CONFIG config = makeConfig(c.method, 130.0f);
        config.min12x11Pixels = c.min12x11;
        Vec2F out(-1.f, -1.f);
        const float score = m.findBest(moved, patch, Vec2I(32, 32), circle, config, out);
        EXPECT_GE(score, c.score) << c.method;
        EXPECT_LE(score, 128.0f);
        EXPECT_EQ(out.getItem(0), 34.0f);
        EXPECT_EQ(out.getItem(1), 31.0f);
        EXPECT_EQ(m.tableWidth, 19);  // 14 x 14 block from the 18 x 18 integrator
        // The shift is a whole number of pixels, so the winning window equals the patch and its
        // sum of squared differences is exactly 0. The NCC runs are left out because they are
        // judged by correlation, not by this map.
        if (c.method != PM::METHOD_NCC) {
            EXPECT_EQ(mapAt(m, m.ssdMap, 2, -1), 0u);
        }
    }
}

TEST_F(PatchMatchImages, SubPixelShiftIsRefined) {
    struct Case {
        double sx, sy;
        uint32_t method;
        double tolerance;  // the parabola fit is biased towards the integer position
    };
    const Case cases[] = {{0.3, -0.2, PM::METHOD_NCC, 0.2},      {-0.35, 0.25, PM::METHOD_NCC, 0.2},
                          {1.4, 0.6, PM::METHOD_NCC, 0.3},       {0.3, -0.2, PM::METHOD_SSD, 0.2},
                          {-0.25, 0.4, PM::METHOD_SSD_ZERO_MEAN, 0.3}};
    for (const Case& c : cases) {
        Image8 moved;
        texture.render(moved, 64, 64, c.sx, c.sy);
        for (int py = 24; py <= 40; py += 8) {
            for (int px = 24; px <= 40; px += 8) {
                const PM::Patch patch = MatchTest::cutPatch(source, px, py);
                // A new matcher per position keeps tables from the previous one out of the result.
                // The same object then serves findBest and findAll, which also shows that the
                // second search starts clean from the first.
                PM m;
                Vec2F out;
                const float score = m.findBest(moved, patch, Vec2I(px, py), RasterCircle(3),
                                               makeConfig(c.method, -128.0f), out);
                ASSERT_GT(score, 100.0f);
                EXPECT_NEAR(out.getItem(0), px + c.sx, c.tolerance) << c.sx << " at " << px << "," << py;
                EXPECT_NEAR(out.getItem(1), py + c.sy, c.tolerance) << c.sy << " at " << px << "," << py;

                // findAll reports the same peak first.
                ASSERT_EQ(m.findAll(moved, patch, Vec2I(px, py), RasterCircle(3), makeConfig(c.method, -128.0f),
                                    c.method == PM::METHOD_NCC ? 60.0f : 100.0f),
                          PM::RESULT_OK);
                // Matches are ordered by falling score, so the best peak is entry 0, and the loop
                // below checks that order. The size check comes first because matches[0] does not
                // exist when nothing passed the threshold.
                ASSERT_GE(m.matches.size(), 1u);
                EXPECT_NEAR(m.matches[0].position.getItem(0), px + c.sx, c.tolerance);
                EXPECT_NEAR(m.matches[0].position.getItem(1), py + c.sy, c.tolerance);
                for (unsigned i = 1; i < m.matches.size(); ++i) EXPECT_GE(m.matches[i - 1].score, m.matches[i].score);
            }
        }
    }
}

TEST_F(PatchMatchImages, ScoreMapsAgreeWithDirectComputation) {
    Image8 moved;
    texture.render(moved, 64, 64, 0.6, 1.3);
    const PM::Patch patch = MatchTest::cutPatch(source, 30, 33);
    PM m;
    // The threshold of 129 is above any score: no match is reported, yet the maps are filled for
    // the whole disc. Several tests use this to look at maps alone.
    ASSERT_EQ(m.findAll(moved, patch, Vec2I(30, 33), RasterCircle(4), makeConfig(PM::METHOD_NCC), 129.0f),
              PM::RESULT_OK);
    EXPECT_EQ(m.matches.size(), 0u);
    int checked = 0;
    const PM::SearchArea& area = m.searchAreas[0];
    for (unsigned i = 0; i < area.spans.size(); ++i) {
        const int dy = area.minY + int(i);
        for (int dx = area.spans[i].getItem(0); dx <= area.spans[i].getItem(1); ++dx) {
            const double expected = 128.0 * MatchTest::referenceNCC(patch.pixels(), moved, 30 + dx, 33 + dy);
            // The integer statistics round the means: a small tolerance.
            EXPECT_NEAR(mapAt(m, m.scoreMap, dx, dy), expected, 0.6) << dx << "," << dy;
            ++checked;
        }
    }
    // Guards against spans that are too short, which would let the loop above pass while skipping
    // offsets.
    EXPECT_EQ(checked, area.numPixels);
    // The corner is in the bounding box but not in the disc. The score map holds 0 there, whereas
    // the SSD map below marks such offsets with the largest 32-bit value, so that a search for the
    // smallest sum cannot prefer them.
    EXPECT_EQ(mapAt(m, m.scoreMap, -4, -4), 0.0f);  // outside the disc

    PM::CONFIG ssd = makeConfig(PM::METHOD_SSD);
    ASSERT_EQ(m.findAll(moved, patch, Vec2I(30, 33), RasterCircle(4), ssd, 129.0f), PM::RESULT_OK);
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            uint32_t expected = 0;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    // A window at position p covers p - 4 to p + 3 in both directions, the same
                    // layout as a patch cut at that position.
                    const int d = int(patch[unsigned(8 * r + c)]) - moved.at(30 + dx - 4 + c, 33 + dy - 4 + r);
                    expected += uint32_t(d * d);
                }
            // Half widths of the rows -4 to 4 of the disc. The outermost row reaches dx = 2 on
            // both sides, so (2, -4) holds a real sum and (3, -4) the marker.
            static const int halfWidths[9] = {2, 3, 4, 4, 4, 4, 4, 3, 2};
            const bool inside = std::abs(dx) <= halfWidths[dy + 4];
            EXPECT_EQ(mapAt(m, m.ssdMap, dx, dy), inside ? expected : 0xFFFFFFFFu) << dx << "," << dy;
        }
    }
    EXPECT_EQ(m.method, uint32_t(PM::METHOD_SSD));
}

TEST_F(PatchMatchImages, IdenticalInvertedAndOffsetTemplates) {
    const PM::Patch patch = MatchTest::cutPatch(source, 32, 32);
    PM::Patch inverted, brighter;
    // Inverting negates each pixel's deviation from the mean, which turns a correlation of 1 into
    // -1 and the score 128 into -128. Adding 20 leaves the deviations as they are, unless a pixel
    // would pass 255 and is clamped.
    for (unsigned i = 0; i < 64; ++i) {
        inverted[i] = static_cast<unsigned char>(255 - patch[i]);
        brighter[i] = static_cast<unsigned char>(patch[i] > 235 ? 255 : patch[i] + 20);
    }
    PM m;
    ASSERT_EQ(m.findAll(source, patch, Vec2I(32, 32), RasterCircle(2), makeConfig(PM::METHOD_NCC), 129.f),
              PM::RESULT_OK);
    EXPECT_NEAR(mapAt(m, m.scoreMap, 0, 0), 128.0f, 0.5f);
    ASSERT_EQ(m.findAll(source, inverted, Vec2I(32, 32), RasterCircle(2), makeConfig(PM::METHOD_NCC), 129.f),
              PM::RESULT_OK);
    EXPECT_NEAR(mapAt(m, m.scoreMap, 0, 0), -128.0f, 0.5f);
    // An inverted template has no positive correlation at (0, 0): the best match is elsewhere or none.
    Vec2F out(7.f, 7.f);
    const float best = m.findBest(source, inverted, Vec2I(32, 32), RasterCircle(1), makeConfig(PM::METHOD_NCC), out);
    // findBest returns failures through the score, as numbers below -128, so a refusal and a low
    // score are both accepted here.
    EXPECT_TRUE(best == float(PM::RESULT_NO_MATCH) || best < 100.0f);

    // Zero-mean SSD ignores a constant brightness offset; plain SSD does not.
    bool clipped = false;
    // A clamped pixel gains less than 20, so the offset would no longer be constant and neither
    // sum below would hold.
    for (unsigned i = 0; i < 64; ++i) clipped = clipped || patch[i] > 235;
    if (!clipped) {
        ASSERT_EQ(m.findAll(source, brighter, Vec2I(32, 32), RasterCircle(2), makeConfig(PM::METHOD_SSD_ZERO_MEAN),
                            129.f),
                  PM::RESULT_OK);
        EXPECT_EQ(mapAt(m, m.ssdMap, 0, 0), 0u);
        ASSERT_EQ(m.findAll(source, brighter, Vec2I(32, 32), RasterCircle(2), makeConfig(PM::METHOD_SSD), 129.f),
                  PM::RESULT_OK);
        // Each of the 64 pixels differs by 20, which adds 400 apiece, 25600 in total.
        EXPECT_EQ(mapAt(m, m.ssdMap, 0, 0), 64u * 400u);
    }
}

TEST_F(PatchMatchImages, FlatTemplateAndBadMethod) {
    PM::Patch flat;
    for (unsigned i = 0; i < 64; ++i) flat[i] = 90;
    PM m;
    PM::CONFIG config = makeConfig(PM::METHOD_NCC);
    // Even with the lowest deviation limit used here a flat patch is refused, since its normalizer
    // would divide by zero.
    config.minDeviation = -1;
    Vec2F out(5.f, 6.f);
    EXPECT_EQ(m.findBest(source, flat, Vec2I(32, 32), RasterCircle(2), config, out), -1006.0f);
    EXPECT_EQ(m.findAll(source, flat, Vec2I(32, 32), RasterCircle(2), config, 50.f), PM::RESULT_PATCH_FLAT);
    // The sum is stored before the refusal, so it describes the flat patch although nothing was
    // searched.
    EXPECT_EQ(m.patchSum, 64 * 90);

    PM::CONFIG bad = makeConfig(3);
    EXPECT_EQ(m.findBest(source, flat, Vec2I(32, 32), RasterCircle(2), bad, out), -1008.0f);
    // The refused call has replaced the NCC method left by the calls above with its own number.
    EXPECT_EQ(m.method, 3u);
    EXPECT_EQ(m.findAll(source, flat, Vec2I(32, 32), RasterCircle(2), bad, 50.f), PM::RESULT_BAD_METHOD);
    // None of the failed findBest calls has written the output position.
    EXPECT_EQ(out.getItem(0), 5.f);
    EXPECT_EQ(out.getItem(1), 6.f);
}

TEST_F(PatchMatchImages, BoundsRulesWithAndWithoutTheGrid) {
    const PM::Patch patch = MatchTest::cutPatch(source, 32, 32);
    // In the cases below, px = 57 with radius 2 reads up to column 63, the last one, and 58 would
    // need column 64. For radius 5, py = 55 separates the two paths: the grid starts at row 50,
    // its limit, but the row kernel would need row 64.
    struct Case {
        int radius, min12x11, px, py;
        bool inside;
    };
    // Radius 2, row kernel: px - 2 - 4 >= 0 and px + 2 + 4 <= 63.
    // Radius 5: the grid allows py - 5 <= 64 - 14, the row kernel py + 9 <= 63.
    const Case cases[] = {
        {2, 133, 6, 32, true},   {2, 133, 5, 32, false}, {2, 133, 57, 32, true}, {2, 133, 58, 32, false},
        {5, 0, 9, 32, true},     {5, 0, 8, 32, false},   {5, 0, 54, 32, true},   {5, 0, 55, 32, false},
        {5, 0, 32, 55, true},    {5, 133, 32, 55, false}, {5, 133, 32, 54, true},
    };
    for (const Case& c : cases) {
        // A fresh matcher starts with tableWidth 0, so a width still 0 after a refusal shows that
        // the bounds are tested before any table is built.
        PM m;
        PM::CONFIG config = makeConfig(PM::METHOD_NCC);
        config.min12x11Pixels = c.min12x11;
        Vec2F out(0.f, 0.f);
        const float score = m.findBest(source, patch, Vec2I(c.px, c.py), RasterCircle(c.radius), config, out);
        if (c.inside) {
            // Searched: a score, or no positive correlation at these places.
            EXPECT_TRUE(score >= -128.0f || score == -1003.0f) << c.radius << " " << c.px << "," << c.py;
            EXPECT_GT(m.tableWidth, 0);
        } else {
            EXPECT_EQ(score, -1002.0f) << c.radius << " " << c.px << "," << c.py;
            EXPECT_EQ(m.tableWidth, 0);  // tables untouched
        }
    }
}

TEST(PatchMatch8x8Statistics, RatioAndFlatWindowTests) {
    // A template and a window with the same pattern d but different brightness and contrast.
    auto pattern = [](int x, int y) { return ((x * 7 + y * 13) % 11) - 5; };
    struct Case {
        int patchBase, patchScale, imageBase, imageScale;
        float maxMeanRatio, maxDeviationRatio;
        int minDeviation;
        float expected;
    };
    // The deviation limit is compared in squares. Scales 6 and 2 give a deviation ratio of 3 and a
    // variance ratio of 9: limit 2 allows 4 and refuses, limit 3.5 allows 12.25 and accepts. A
    // positive expected value just marks an accepted case.
    const Case cases[] = {
        {40, 4, 100, 4, 2.0f, -1.f, 0, -1004.f},  // means 40 and 100: ratio 2.5
        {40, 4, 100, 4, 3.0f, -1.f, 0, 128.f},
        {128, 6, 128, 2, -1.f, 2.0f, 0, -1005.f},  // variance ratio 9 > 4
        {128, 6, 128, 2, -1.f, 3.5f, 0, 128.f},
        {128, 6, 128, 0, -1.f, -1.f, 1, -1003.f},  // flat window: nothing correlates
        {128, 6, 100, 1, -1.f, -1.f, 4, -1007.f},  // window variance about 10 < 4 * 4
    };
    for (const Case& c : cases) {
        Image8 image;
        MatchTest::fillImage(image, 40, 40, 0);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) image.at(x, y) = static_cast<unsigned char>(c.imageBase + c.imageScale * pattern(x, y));
        PM::Patch patch;
        // The pattern is sampled from (16, 16), the top left pixel of the window at position (20,
        // 20), so the centre offset is the true match.
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col)
                patch[unsigned(8 * r + col)] = static_cast<unsigned char>(c.patchBase + c.patchScale * pattern(16 + col, 16 + r));
        PM::CONFIG config = makeConfig(PM::METHOD_NCC, 130.f);
        config.maxMeanRatio = c.maxMeanRatio;
        config.maxDeviationRatio = c.maxDeviationRatio;
        config.minDeviation = c.minDeviation;
        PM m;
        Vec2F out(0.f, 0.f);
        const float score = m.findBest(image, patch, Vec2I(20, 20), RasterCircleLegacy(1), config, out);
        if (c.expected > 0.f) {
            // Correlation ignores brightness and contrast, so the ideal is 128; the lower bound
            // leaves room for the integer rounding of the means.
            EXPECT_GE(score, 127.f);
            EXPECT_EQ(out.getItem(0), 20.f);
            EXPECT_EQ(out.getItem(1), 20.f);
        } else {
            EXPECT_EQ(score, c.expected) << c.patchBase << " " << c.imageBase << " " << c.imageScale;
        }
    }
}

TEST_F(PatchMatchImages, SummedAreaTablesOfTheThreeSizes) {
    const PM::Patch patch = MatchTest::cutPatch(source, 32, 32);
    struct Case {
        const RasterShape* shape;
        int tableWidth, tableHeight;
    };
    // Radius 2: a 12 x 12 block; radius 3: 14 x 14; a 17 x 17 box: 24 x 24, general tables.
    const RasterCircle circle2(2), circle3(3);
    const RasterBox box17(17, 17);
    // A disc of radius 2 has 5 offsets per axis, and windows 8 wide cover 5 + 7 = 12 pixels, plus
    // one leading table column: 13. Radius 3 needs 14 pixels but gets the larger 19 x 19 table.
    // The general table for 17 + 7 = 24 pixels has two extra columns and one extra row, so width
    // and height are not interchangeable.
    const Case cases[] = {{&circle2, 13, 13}, {&circle3, 19, 19}, {&box17, 26, 25}};
    for (const Case& c : cases) {
        PM m;
        ASSERT_EQ(m.findAll(source, patch, Vec2I(32, 32), *c.shape, makeConfig(PM::METHOD_NCC), 129.f), PM::RESULT_OK);
        EXPECT_EQ(m.tableWidth, c.tableWidth);
        EXPECT_EQ(m.tableHeight, c.tableHeight);
        const PM::SearchArea& area = m.searchAreas[0];
        // The loops cover the whole bounding box, because the window sums are valid at the corners
        // that the discs leave out too.
        for (int dy = area.minY; dy <= area.maxY; ++dy) {
            for (int dx = area.minX; dx <= area.maxX; ++dx) {
                int sum = 0, squared = 0;
                for (int r = 0; r < 8; ++r)
                    for (int col = 0; col < 8; ++col) {
                        const int p = source.at(32 + dx - 4 + col, 32 + dy - 4 + r);
                        sum += p;
                        squared += p * p;
                    }
                // getImageSums counts from the corner of the area, not from the searched position,
                // hence the subtraction of minX and minY.
                const PM::Sums s = m.getImageSums(dx - area.minX, dy - area.minY);
                EXPECT_EQ(s.sum, sum) << dx << "," << dy;
                EXPECT_EQ(s.sumSquared, squared) << dx << "," << dy;
            }
        }
    }
}

// Around their means the patch rises by 9 per column and the image falls by 5. The squared column
// distances add up to 42 per row, so each window gives 9 * -5 * 42 * 8 = -15120.
TEST(PatchMatch8x8Search, NoPositiveCorrelationLeavesTheBestOffsetAtZero) {
    // Template rising to the right, image falling to the right: every N is negative.
    Image8 image;
    MatchTest::fillImage(image, 40, 40, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) image.at(x, y) = static_cast<unsigned char>(220 - 5 * x);
    PM::Patch patch;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) patch[unsigned(8 * r + c)] = static_cast<unsigned char>(30 + 9 * c);
    const RasterCircle circle(2);
    PM m;
    // The search is taken apart here to see its inner result. The order matters: the statistics
    // need the area, and the correlation needs the sums that the statistics leave in the matcher.
    PM::calculateSearchArea(circle, m.searchAreas[0]);
    const PM::CONFIG config = makeConfig(PM::METHOD_NCC);
    ASSERT_EQ(m.createImageAndPatchStatistics(image, patch, Vec2I(20, 20), config, m.searchAreas[0]), PM::RESULT_OK);
    // Starts away from zero, so that the zeros below must have been written by the failed search.
    Vec2I best(7, 7);
    EXPECT_FALSE(m.searchImageNCC(image, patch, Vec2I(20, 20), config, m.searchAreas[0], nullptr, &best, nullptr));
    EXPECT_EQ(best.getItem(0), 0);
    EXPECT_EQ(best.getItem(1), 0);
    Vec2F out(3.f, 4.f);
    // The full search turns the inner false into -1003 and leaves the caller's position alone, so
    // the zero offset does not leak out as a match at (20, 20).
    EXPECT_EQ(m.findBest(image, patch, Vec2I(20, 20), circle, config, out), -1003.0f);
    EXPECT_EQ(out.getItem(0), 3.f);
}

TEST_F(PatchMatchImages, TwoRowAreaHasOnlyBorderMaxima) {
    const PM::Patch patch = MatchTest::cutPatch(source, 32, 32);
    const RasterBox box(5, 2);  // rows -1 and 0: no inner offset
    PM m;
    // The patch matches perfectly at offset (0, 0), but a local maximum needs a row above and
    // below, and two rows leave no such offset. The result is an empty list, not an error.
    ASSERT_EQ(m.findAll(source, patch, Vec2I(32, 32), box, makeConfig(PM::METHOD_NCC, 130.f), 40.f), PM::RESULT_OK);
    EXPECT_EQ(m.matches.size(), 0u);
    ASSERT_EQ(m.findAll(source, patch, Vec2I(32, 32), box,
                        makeConfig(PM::METHOD_NCC, 130.f, PM::CONFIG::useBorderMaximum), 40.f),
              PM::RESULT_OK);
    // Suppression finds nothing, so the best span end beats the threshold and becomes the only match.
    ASSERT_EQ(m.matches.size(), 1u);
    // Below the lowest score of -128, so the first span end is taken whatever its value.
    float bestEnd = -200.f;
    int bestX = 0, bestY = 0;
    // The candidates are just the two ends of each row, dx = -2 and 2. The perfect score at (0, 0)
    // is inside its span and is therefore not what the search reports.
    for (int dy = -1; dy <= 0; ++dy)
        for (int dx : {-2, 2}) {
            const float s = mapAt(m, m.scoreMap, dx, dy);
            if (s > bestEnd) {
                bestEnd = s;
                bestX = dx;
                bestY = dy;
            }
        }
    ASSERT_GT(bestEnd, 40.f);
    EXPECT_EQ(m.matches[0].score, bestEnd);
    EXPECT_EQ(m.matches[0].position.getItem(0), float(32 + bestX));
    EXPECT_EQ(m.matches[0].position.getItem(1), float(32 + bestY));
}

TEST_F(PatchMatchImages, NCCMapsEqualTheIntegerFormulaBitForBit) {
    // Every candidate's numerator and score against the formula on sums taken
    // straight from the pixels, for the three table sizes (discs of radius 4, 7 and
    // 12: rows shorter and longer than eight candidates), bit for bit.
    Image8 moved;
    texture.render(moved, 64, 64, 0.4, -0.7);
    const int px = 31, py = 30;
    const PM::Patch patch = MatchTest::cutPatch(source, px, py);
    int32_t patchSum = 0, patchSquared = 0;
    for (unsigned i = 0; i < 64; ++i) {
        patchSum += patch[i];
        patchSquared += int32_t(patch[i]) * patch[i];
    }
    // The rounded term is the squared sum divided by 64, so the root is taken of the summed
    // squared deviations. The patch must not be flat, or this divides by zero.
    const float patchNormalizer =
        1.0f / std::sqrt(float(patchSquared - int32_t((uint32_t(patchSum) * uint32_t(patchSum)) >> 6)));
    for (int radius : {4, 7, 12}) {
        SCOPED_TRACE(radius);
        PM m;
        PM::CONFIG config = makeConfig(PM::METHOD_NCC);
        config.min12x11Pixels = 100000;  // row by row, not the batch grid
        ASSERT_EQ(m.findAll(moved, patch, Vec2I(px, py), RasterCircle(radius), config, 129.0f), PM::RESULT_OK);
        const PM::SearchArea& area = m.searchAreas[0];
        int checked = 0;
        for (unsigned i = 0; i < area.spans.size(); ++i) {
            const int dy = area.minY + int(i);
            for (int dx = area.spans[i].getItem(0); dx <= area.spans[i].getItem(1); ++dx) {
                int32_t sum = 0, squared = 0, dot = 0;
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c) {
                        const int32_t w = moved.at(px + dx - 4 + c, py + dy - 4 + r);
                        sum += w;
                        squared += w * w;
                        dot += w * patch[unsigned(8 * r + c)];
                    }
                // A flat window gives exactly 0 here: 64 pixels of 90 have sum 5760 and squared
                // sum 518400, and 5760 * 5760 / 64 is 518400 as well.
                const int32_t variance = squared - int32_t((uint32_t(sum) * uint32_t(sum)) >> 6);
                const int32_t n = dot - ((patchSum * sum) >> 6);
                // The order of the float operations is part of the expectation. Multiplying by the
                // patch normalizer first, or dividing by one combined root, could round
                // differently and break the bitwise comparison.
                const float score =
                    variance == 0 ? 0.0f
                                  : (((1.0f / std::sqrt(float(variance))) * float(n)) * patchNormalizer) * 128.0f;
                // For a flat window the map holds 0 by rule, not the computed numerator.
                EXPECT_EQ(mapAt(m, m.correlationMap, dx, dy), variance == 0 ? 0 : n) << dx << "," << dy;
                const float got = mapAt(m, m.scoreMap, dx, dy);
                // Comparing bytes is stricter than ==, which would accept -0.0 for 0.0.
                EXPECT_EQ(0, std::memcmp(&got, &score, sizeof score)) << dx << "," << dy << ": " << got << " " << score;
                ++checked;
            }
        }
        EXPECT_EQ(checked, area.numPixels);
    }
}
