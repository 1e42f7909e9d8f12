/*
 * Tests the template search that slides an 8x8 patch over a small neighbourhood of an image and
 * reports a score and a position. The fixture renders one smooth texture, and the tests render it
 * again with a known shift, so the expected position is the starting centre plus that shift. The
 * search has two routes, picked by the layout of the image buffer, and an odd-pitch copy of the
 * same pixels is used to reach the software one. Results come back in float, double or 16.16
 * fixed-point form, and these are held against each other. Negative codes such as -129 and -127
 * report a search that could not run or found nothing usable.
 */
#include "AR/CV/Match/NCC.h"
#include "MatchTestSupport.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace AR::CV;
using AR::Math::Vec2D;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec2X32;

namespace {

class NCCSearch : public ::testing::Test {
protected:
    // texture is declared before source, so it is ready when the body renders from it.
    NCCSearch() : texture(64, 64, 17u) { texture.render(source, 64, 64); }

    NCC::Patch patchAt(const Image8& image, int x, int y) {
        NCC::Patch p;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper has to
        // return a patch.
        EXPECT_TRUE(p.extractFromImage(image, unsigned(x), unsigned(y)));
        return p;
    }

    MatchTest::Texture texture;
    Image8 source;
};

// The same pixels in a buffer whose pitch is not a multiple of 8.
void copyWithOddPitch(const Image8& from, Image8& to) {
    const int w = from.size().getItem(0), h = from.size().getItem(1);
    // The second size is that of the buffer: for w = 64 the pitch is 67, which rules out the
    // whole-search route. Access through at() hides the difference from the caller.
    to.allocPixels(PixelPos(w, h), PixelPos(w + 3, h), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) to.at(x, y) = from.at(x, y);
}

}  // namespace

TEST_F(NCCSearch, FindsIntegerAndSubPixelShifts) {
    struct Case {
        double sx, sy;
        int radius;
        double tolerance;
    };
    // Each radius exceeds the length of its shift, as the search covers a disc: (4, 2) is 4.47
    // long and needs radius 5. Fractional shifts get the wider tolerance because the sub-pixel fit
    // only estimates them.
    const Case cases[] = {{2.0, -1.0, 3, 0.05}, {0.3, -0.2, 2, 0.2}, {-1.25, 0.35, 3, 0.2}, {4.0, 2.0, 5, 0.05}};
    for (const Case& c : cases) {
        Image8 moved;
        texture.render(moved, 64, 64, c.sx, c.sy);
        const NCC::Patch patch = patchAt(source, 30, 31);
        NCC ncc;
        Vec2F out(0.f, 0.f);
        // The two flags turn on sub-pixel refinement and the variance check; 1500 is the least
        // variance accepted.
        const int score = ncc.find(patch, moved, Vec2I(30, 31), c.radius, out, true, true, 1500);
        EXPECT_GE(score, 110) << c.sx;
        EXPECT_NEAR(out.getItem(0), 30 + c.sx, c.tolerance) << c.sx;
        EXPECT_NEAR(out.getItem(1), 31 + c.sy, c.tolerance) << c.sy;

        // The all-integer search lands on the same integer offset with nearly the same score.
        Vec2X32 fixed;
        const int fixedScore = ncc.find(patch, moved, Vec2I(30, 31), c.radius, fixed, true);
        EXPECT_NEAR(fixedScore, score, 1);
        // raw() is 16.16 fixed point, so 65536 is one pixel.
        EXPECT_NEAR(fixed.getItem(0).raw() / 65536.0, out.getItem(0), 0.02);
        EXPECT_NEAR(fixed.getItem(1).raw() / 65536.0, out.getItem(1), 0.02);

        Vec2X32 integral;
        ncc.find(patch, moved, Vec2I(30, 31), c.radius, integral, false);
        // Without refinement the fraction bits stay zero, and the result is the nearest whole
        // pixel: a shift of -1.25 from 30 gives 28.75, found at 29.
        EXPECT_EQ(integral.getItem(0).raw() % 65536, 0);
        EXPECT_NEAR(integral.getItem(0).raw() / 65536.0, 30 + c.sx, 0.5);
    }
}

TEST_F(NCCSearch, IdenticalTemplateAndNumeratorTable) {
    const NCC::Patch patch = patchAt(source, 32, 32);
    NCC ncc;
    Vec2I best;
    ASSERT_EQ(ncc.sweepWindowFloat(patch, source, Vec2I(32, 32), 2, best), AR::TRISTATE_1);
    // sweepWindowFloat reports an offset from the centre, not an image position.
    EXPECT_EQ(best.getItem(0), 0);
    EXPECT_EQ(best.getItem(1), 0);
    // Outside the disc of radius 2 in the 5 x 5 square: the corners.
    EXPECT_EQ(ncc.numeratorTable[0][0], -128);
    EXPECT_EQ(ncc.numeratorTable[4][4], -128);
    // The table is indexed [y][x] by offset plus radius, so [2][2] is the centre itself.
    EXPECT_GT(ncc.numeratorTable[2][2], 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            // -128 marks an offset that was not tried. A zero stands for a correlation that is not
            // positive, which the reference value has to confirm up to a small margin.
            if (ncc.numeratorTable[y][x] == -128) continue;
            const double n = MatchTest::referenceNCC(patch.pixels, source, 30 + x, 30 + y);
            if (ncc.numeratorTable[y][x] == 0) {
                EXPECT_LE(n, 0.01) << x << "," << y;
            }
        }
    Vec2F out;
    EXPECT_GE(ncc.find(patch, source, Vec2I(32, 32), 2, out, false, false, 0), 127);
    EXPECT_EQ(out.getItem(0), 32.f);
    EXPECT_EQ(out.getItem(1), 32.f);
    // The variance check also refines the position.
    EXPECT_GE(ncc.find(patch, source, Vec2I(32, 32), 2, out, false, true, 0), 127);
    EXPECT_NEAR(out.getItem(0), 32.f, 0.05f);
    EXPECT_NEAR(out.getItem(1), 32.f, 0.05f);

    Vec2I integerBest;
    ASSERT_TRUE(ncc.sweepWindow(patch, source, Vec2I(32, 32), 2, integerBest));
    EXPECT_EQ(integerBest.getItem(0), 0);
}

TEST_F(NCCSearch, RadiusAndBorderRefusals) {
    const NCC::Patch patch = patchAt(source, 32, 32);
    Image8 odd;
    copyWithOddPitch(source, odd);
    struct Case {
        int radius, cx, cy;
        bool runs;
    };
    // Radii 1 to 5 run. The lower limit is centre - radius - 4 >= 0, so radius 3 starts at 7; the
    // upper one is centre + radius + 4 < 64, so it ends at 56. The last two cases touch these
    // limits with the smallest and the largest radius.
    const Case cases[] = {{0, 32, 32, false},  {6, 32, 32, false}, {3, 7, 32, true},   {3, 6, 32, false},
                          {3, 56, 32, true},   {3, 57, 32, false}, {3, 32, 7, true},   {3, 32, 6, false},
                          {3, 32, 56, true},   {3, 32, 57, false}, {1, 5, 5, true},    {5, 9, 54, true}};
    for (const Case& c : cases) {
        NCC ncc;
        // Values no search would return, so an untouched output can be told from a written one.
        Vec2F out(-3.f, -4.f);
        const int score = ncc.find(patch, odd, Vec2I(c.cx, c.cy), c.radius, out, false, false, 0);
        if (c.runs) {
            EXPECT_NE(score, -129) << c.radius << " " << c.cx << "," << c.cy;
        } else {
            EXPECT_EQ(score, -129) << c.radius << " " << c.cx << "," << c.cy;
            EXPECT_EQ(out.getItem(0), -3.f);
        }
        Vec2X32 fixed;
        const int fixedScore = ncc.find(patch, odd, Vec2I(c.cx, c.cy), c.radius, fixed, false);
        if (!c.runs) {
            EXPECT_EQ(fixedScore, -129);
        }
    }
}

TEST_F(NCCSearch, WholeSearchRouteAgreesWithTheSoftwareRoute) {
    Image8 odd;
    copyWithOddPitch(source, odd);
    // The layout the whole-search route depends on. If render allocated differently, both calls
    // below would take the software route and their agreement would prove nothing.
    ASSERT_EQ(reinterpret_cast<uintptr_t>(source.pixels()) % 16, 0u);
    ASSERT_EQ(source.bufferSize().getItem(0) % 8, 0);
    Image8 moved, movedOdd;
    // At radius 1 the true offset (1, -2) lies outside the search, so the routes must also agree
    // on the best of several poor matches.
    texture.render(moved, 64, 64, 1.0, -2.0);
    copyWithOddPitch(moved, movedOdd);
    for (int radius = 1; radius <= 5; ++radius) {
        for (int cy = 20; cy <= 44; cy += 12) {
            const NCC::Patch patch = patchAt(source, 32, cy);
            NCC ncc;
            Vec2F whole, software;
            const int a = ncc.find(patch, moved, Vec2I(32, cy), radius, whole, false, false, 0);
            const int b = ncc.find(patch, movedOdd, Vec2I(32, cy), radius, software, false, false, 0);
            // No refinement is asked for, so positions are whole pixels and exact comparison is
            // right.
            EXPECT_EQ(a, b) << radius;
            EXPECT_EQ(whole.getItem(0), software.getItem(0)) << radius;
            EXPECT_EQ(whole.getItem(1), software.getItem(1)) << radius;
        }
    }
}

TEST_F(NCCSearch, WholeSearchRouteTooCloseToTheBorderCannotRun) {
    const NCC::Patch patch = patchAt(source, 32, 32);
    NCC ncc;
    Vec2F out(9.f, 9.f);
    // cx - r = 2: refused before the vision library runs; the position is reset.
    EXPECT_EQ(ncc.find(patch, source, Vec2I(4, 32), 2, out, false, false, 0), -129);
    EXPECT_EQ(out.getItem(0), 0.f);
    EXPECT_EQ(out.getItem(1), 0.f);
    // This route starts at cx - r = 3, while the software route needs 4 (centre 7 at radius 3). It
    // also zeroes the position on refusal where the other leaves it alone, so callers cannot rely
    // on either behaviour.
    EXPECT_NE(ncc.find(patch, source, Vec2I(5, 32), 2, out, false, false, 0), -129);
}

TEST(NCCSearchFlat, SinglePixelTemplateIsNotFound) {
    Image8 image;
    MatchTest::fillImage(image, 32, 32, 50);
    image.at(16, 16) = 51;
    NCC::Patch patch;
    uint8_t pixels[64];
    for (int i = 0; i < 64; ++i) pixels[i] = 50;
    // Index (4, 4) is the patch centre, so the template is an exact copy of the image around (16,
    // 16). Its summed squared deviation is only 63/64, and the float form reports -127 while the
    // fixed-point form reports -129.
    pixels[8 * 4 + 4] = 51;
    patch.setPixels(pixels);
    NCC ncc;
    Vec2F out(1.f, 2.f);
    EXPECT_EQ(ncc.find(patch, image, Vec2I(16, 16), 2, out, true, false, 0), -127);
    EXPECT_EQ(out.getItem(0), 1.f);
    Vec2X32 fixed;
    EXPECT_EQ(ncc.find(patch, image, Vec2I(16, 16), 2, fixed, true), -129);
}

TEST_F(NCCSearch, VarianceCheck) {
    NCC::Patch flatish;
    uint8_t pixels[64];
    // Alternating 100 and 101 put every pixel 0.5 from the mean: 64 * 0.25 = 16.
    for (int i = 0; i < 64; ++i) pixels[i] = static_cast<uint8_t>(100 + (i & 1));
    flatish.setPixels(pixels);
    NCC ncc;
    Vec2F out(1.f, 2.f);
    // V = 16 for the template: below 1500, refused before the image is read.
    Image8 empty;
    EXPECT_EQ(ncc.find(flatish, empty, Vec2I(16, 16), 2, out, true, true, 1500), -127);
    EXPECT_EQ(out.getItem(0), 1.f);

    // A textured template over a nearly flat window: the best window's D is below the minimum.
    Image8 image;
    MatchTest::fillImage(image, 32, 32, 80);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) image.at(x, y) = static_cast<unsigned char>(80 + ((x + y) & 1));
    NCC::Patch checker;
    // Same phase as the image: the window at (16, 16) starts at (12, 12), an even sum, so dark
    // falls on dark. The correlation is perfect, and only the low variance of the image (16
    // against 518400 in the template) can reject it.
    for (int i = 0; i < 64; ++i) pixels[i] = static_cast<uint8_t>((((i & 7) + (i >> 3)) & 1) ? 200 : 20);
    checker.setPixels(pixels);
    EXPECT_EQ(ncc.find(checker, image, Vec2I(16, 16), 2, out, false, true, 1500), -127);
    EXPECT_GT(ncc.find(checker, image, Vec2I(16, 16), 2, out, false, true, 0), 120);
}

TEST_F(NCCSearch, DoubleFormWidensTheFloatResult) {
    Image8 moved;
    texture.render(moved, 64, 64, 0.25, 0.0);
    const NCC::Patch patch = patchAt(source, 28, 30);
    NCC ncc;
    Vec2D outD(0.0, 0.0);
    Vec2F outF(0.f, 0.f);
    const int d = ncc.find(patch, moved, Vec2I(28, 30), 3, outD, true);
    // The double form has no variance arguments; it matches a float search with the check off.
    // Widening float to double is exact, hence the equality tests.
    const int f = ncc.find(patch, moved, Vec2I(28, 30), 3, outF, true, false, 1500);
    EXPECT_EQ(d, f);
    EXPECT_EQ(outD.getItem(0), double(outF.getItem(0)));
    EXPECT_EQ(outD.getItem(1), double(outF.getItem(1)));
}

TEST(NCCTables, SummedAreaTablesAndSums) {
    MatchTest::Texture texture(40, 40, 9u);
    Image8 image;
    texture.render(image, 40, 40);
    // Sides of 2 * r + 8 for r = 1, 3 and 5: an 8x8 window then has 2 * r + 1 positions per axis.
    for (int size : {10, 14, 18}) {
        NCC ncc;
        ncc.buildSummedAreaTables(image, Vec2I(5, 7), Vec2I(5 + size, 7 + size));
        for (int y = 0; y + 8 <= size; ++y)
            for (int x = 0; x + 8 <= size; ++x) {
                int s = 0, q = 0;
                // x and y count from the corner of the table area, not of the image, hence the 5
                // and 7 added below.
                ncc.calcSums(x, y, s, q);
                int es = 0, eq = 0;
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c) {
                        const int p = image.at(5 + x + c, 7 + y + r);
                        es += p;
                        eq += p * p;
                    }
                EXPECT_EQ(s, es);
                EXPECT_EQ(q, eq);
            }
    }
    VkTest::LogCapture log;
    NCC ncc;
    ncc.buildSummedAreaTables(image, Vec2I(0, 0), Vec2I(20, 20));
    EXPECT_EQ(log.asserts("areaW<AREA_SIZE && areaH<AREA_SIZE"), 1);
    int s = 0, q = 0;
    // 10 is the largest offset used above (18 - 8); 11 is one past it and trips the range check.
    ncc.calcSums(11, 0, s, q);
    EXPECT_EQ(log.asserts("x0>=0 && y0>=0 && x1<AREA_SIZE && y1<AREA_SIZE"), 1);
}
