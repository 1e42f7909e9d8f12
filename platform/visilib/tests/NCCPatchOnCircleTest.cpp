/*
 * Tests vslNCCPatchOnCircle8x8u8, which looks for an 8x8 template among the blocks centred within
 * a disc and scores them by normalized cross-correlation. Most tests cut a template out of a
 * synthetic image with cutTemplate, search through run, and compare the position found with the
 * planted one. expectedAt recomputes a score from the pixel sums and parabola the sub-pixel offset
 * from neighbouring scores, so the expected values do not come from the routine. The remaining
 * tests cover ties, the disc and image limits, and the status codes.
 */
#include "visilib_match.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The block covers x - 4 to x + 3 and likewise in y, so its centre is element (4, 4). The caller
// must keep it inside the image: x = 4 is the smallest centre that fits.
std::vector<uint8_t> cutTemplate(const TestImage& img, int x, int y) {
    std::vector<uint8_t> t(64);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) t[8 * r + c] = img.at(x - 4 + c, y - 4 + r);
    return t;
}

// The integer numerator and window term of one candidate, written out from their
// definitions, and its score.
struct Expected {
    int64_t numerator;
    int64_t denominator;
    int32_t score;
};

Expected expectedAt(const std::vector<uint8_t>& t, const TestImage& img, int x, int y) {
    int64_t s = 0, qt = 0, w = 0, q = 0, p = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const int a = t[8 * r + c];
            const int b = img.at(x - 4 + c, y - 4 + r);
            s += a;
            qt += a * a;
            w += b;
            q += b * b;
            p += a * b;
        }
    Expected e;
    // Sums over 64 pixels make the product of the means, times 64, equal to w * s / 64, hence the
    // shift by 6. The shift rounds down and keeps both terms integer.
    e.numerator = p - ((w * s) >> 6);
    e.denominator = q - ((w * w) >> 6);
    const int64_t v = qt - ((s * s) >> 6);
    // The score is the correlation scaled so that 1.0 becomes 128, then truncated. Float products
    // depend on their order, and the tests compare scores exactly, so the grouping of the factors
    // matters. Neither the template nor the window may be flat here, since that makes a square
    // root zero.
    e.score = static_cast<int32_t>(((1.0f / std::sqrt(float(e.denominator))) * float(e.numerator)) *
                                   (1.0f / std::sqrt(float(v))) * 128.0f);
    return e;
}

float parabola(int32_t l, int32_t m, int32_t r) {
    // The result is the vertex of the parabola through the scores at -1, 0 and 1. Scores 100, 120
    // and 110 give den = 480 - 420 = 60 and an offset of 10 / 60, about 0.17 towards the higher
    // neighbour. Three scores on a line have no vertex and give 0.
    const int den = 4 * m - 2 * (l + r);
    if (den == 0) return 0.0f;
    const float o = float(r - l) / float(den);
    return o < -0.5f ? -0.5f : (o > 0.5f ? 0.5f : o);
}

struct Search {
    uint16_t x = 0, y = 0;
    int32_t score = -999;
    // 99 lies far outside the half-pixel limit, so a 0 found after a call shows that the routine
    // wrote the offset.
    float subX = 99.0f, subY = 99.0f;
    int status = -1;
};

Search run(const std::vector<uint8_t>& t, const TestImage& img, int cx, int cy, int r, uint32_t subPixel) {
    Search s;
    // The routine receives a stride but no image width, so padding columns count as searchable
    // pixels.
    s.status = vslNCCPatchOnCircle8x8u8(t.data(), img.data(), static_cast<uint16_t>(img.stride),
                                        static_cast<uint16_t>(img.height), static_cast<uint16_t>(cx),
                                        static_cast<uint16_t>(cy), static_cast<uint16_t>(r), &s.x, &s.y, &s.score,
                                        subPixel, &s.subX, &s.subY);
    return s;
}

TEST(NCCPatchOnCircle, FindsPlantedTemplateInsideDisc) {
    TestImage img(40, 36, 48);
    img.randomize(31);
    struct Case {
        int cx, cy, r, dx, dy;
    };
    // Offsets such as (3, 0) at radius 3 and (3, -4) at radius 5 lie exactly on the circle (9 = 9,
    // 25 = 25), which pins the disc as including its edge.
    const Case cases[] = {
        {20, 18, 3, 0, 0}, {20, 18, 3, 3, 0}, {20, 18, 3, -2, 2}, {20, 18, 5, 3, -4}, {20, 18, 1, 0, -1},
        {7, 7, 3, 0, 0},  // disc reaches past the left and top edges: only fitting blocks count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "centre " << c.cx << "," << c.cy << " r " << c.r << " offset " << c.dx
                                        << "," << c.dy);
        const auto t = cutTemplate(img, c.cx + c.dx, c.cy + c.dy);
        const Search s = run(t, img, c.cx, c.cy, c.r, 0);
        ASSERT_EQ(0, s.status);
        EXPECT_EQ(c.cx + c.dx, s.x);
        EXPECT_EQ(c.cy + c.dy, s.y);
        EXPECT_EQ(expectedAt(t, img, s.x, s.y).score, s.score);
        // A perfect match is 128 in exact arithmetic, but the rounded reciprocal roots can leave
        // the product just below it, which truncates to 127.
        EXPECT_GE(s.score, 127);
        EXPECT_LE(s.score, 128);
        EXPECT_EQ(0.0f, s.subX);
        EXPECT_EQ(0.0f, s.subY);
    }
}

TEST(NCCPatchOnCircle, OffsetOutsideDiscIsNotACandidate) {
    TestImage img(40, 36, 40);
    img.randomize(32);
    // (3, 3) lies outside the disc of radius 4 (18 > 16) although inside its square.
    const auto t = cutTemplate(img, 23, 21);
    const Search s = run(t, img, 20, 18, 4, 0);
    ASSERT_EQ(0, s.status);
    EXPECT_FALSE(s.x == 23 && s.y == 21);
    EXPECT_LE(double(s.x - 20) * (s.x - 20) + double(s.y - 18) * (s.y - 18), 16.0);
    EXPECT_LT(s.score, 127);
}

TEST(NCCPatchOnCircle, EqualCandidatesKeepTheFirstInScanOrder) {
    // Columns repeat every 3 pixels: offsets -3, 0 and 3 of the centre row match equally.
    TestImage img(40, 30, 40);
    // One random value per row makes the rows differ, so vertical shifts do not match. Its limit
    // of 120 plus the largest column step of 120 stays within a byte.
    TestImage rows(1, 30, 1);
    rows.randomize(33, 0, 120);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) img.at(x, y) = static_cast<uint8_t>(rows.at(0, y) + 60 * (x % 3));
    const auto t = cutTemplate(img, 20, 15);
    const Search s = run(t, img, 20, 15, 4, 0);
    ASSERT_EQ(0, s.status);
    // The scan reaches offset -3 first, and the equal scores at 0 and 3 must not replace it, so
    // the result is 20 - 3 = 17 and not the search centre.
    EXPECT_EQ(17, s.x);
    EXPECT_EQ(15, s.y);
}

TEST(NCCPatchOnCircle, SubPixelOffsetsFromNeighbourScores) {
    // A smooth blob whose peak lies between pixels gives a fractional offset.
    TestImage img(40, 40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const double dx = x - 20.3, dy = y - 19.8;
            // The peak is 40 + 180 = 220, which fits a byte. The template comes from the same blob
            // centred at (20, 20), so the true shift is (0.3, -0.2).
            img.at(x, y) = static_cast<uint8_t>(40 + 180 * std::exp(-(dx * dx + dy * dy) / 18.0));
        }
    TestImage shifted(40, 40, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const double dx = x - 20.0, dy = y - 20.0;
            shifted.at(x, y) = static_cast<uint8_t>(40 + 180 * std::exp(-(dx * dx + dy * dy) / 18.0));
        }
    const auto t = cutTemplate(shifted, 20, 20);
    const Search s = run(t, img, 20, 20, 3, 1);
    ASSERT_EQ(0, s.status);
    const int32_t s0 = expectedAt(t, img, s.x, s.y).score;
    EXPECT_EQ(s0, s.score);
    const float wantX =
        parabola(expectedAt(t, img, s.x - 1, s.y).score, s0, expectedAt(t, img, s.x + 1, s.y).score);
    const float wantY =
        parabola(expectedAt(t, img, s.x, s.y - 1).score, s0, expectedAt(t, img, s.x, s.y + 1).score);
    EXPECT_FLOAT_EQ(wantX, s.subX);
    EXPECT_FLOAT_EQ(wantY, s.subY);
    // The image's blob lies right of and above the template's.
    EXPECT_GT(s.subX, 0.0f);
    EXPECT_LT(s.subY, 0.0f);

    // Without the sub-pixel flag the same search must keep its whole-pixel position and report
    // zero offsets.
    const Search flat = run(t, img, 20, 20, 3, 0);
    EXPECT_EQ(s.x, flat.x);
    EXPECT_EQ(0.0f, flat.subX);
    EXPECT_EQ(0.0f, flat.subY);
}

TEST(NCCPatchOnCircle, NoSubPixelStepAtTheDiscEdge) {
    TestImage img(40, 36, 40);
    img.randomize(34);
    const auto t = cutTemplate(img, 22, 18);  // offset (2, 0) on the edge of radius 2
    const Search s = run(t, img, 20, 18, 2, 1);
    ASSERT_EQ(0, s.status);
    EXPECT_EQ(22, s.x);
    EXPECT_EQ(0.0f, s.subX);  // (3, 0) is outside the disc
}

TEST(NCCPatchOnCircle, StatusCodes) {
    TestImage img(30, 30, 32);
    img.randomize(35);
    const auto t = cutTemplate(img, 15, 15);

    // No candidate block inside the image.
    Search s = run(t, img, 2, 2, 1, 0);
    // Centres reach at most 3 here, so a block would start at column -1. The routine then reports
    // the search centre and a score of 0 in place of the initial -999.
    EXPECT_EQ(2, s.status);
    EXPECT_EQ(2, s.x);
    EXPECT_EQ(2, s.y);
    EXPECT_EQ(0, s.score);

    // A flat template.
    const std::vector<uint8_t> flat(64, 90);
    // 64 pixels of 90 have a square sum of 518400, and 5760 * 5760 >> 6 is 518400 too. The
    // template's variance term is therefore 0 and no score can be formed.
    s = run(flat, img, 15, 15, 2, 0);
    EXPECT_EQ(3, s.status);

    // One pixel above a constant background: N = 1 and D = 1 do not beat the bound.
    TestImage background(30, 30, 30, 100);
    // The block sum is 6401 and the square sum 640201. 6401 * 6401 >> 6 is 640200, which leaves 1
    // for both terms.
    background.at(15, 15) = 101;
    s = run(cutTemplate(background, 15, 15), background, 15, 15, 3, 1);
    EXPECT_EQ(3, s.status);
    EXPECT_EQ(15, s.x);
    EXPECT_EQ(0.0f, s.subX);

    uint16_t x = 0, y = 0;
    int32_t score = 0;
    EXPECT_EQ(1, vslNCCPatchOnCircle8x8u8(nullptr, img.data(), 32, 30, 15, 15, 2, &x, &y, &score, 0, nullptr, nullptr));
    EXPECT_EQ(1, vslNCCPatchOnCircle8x8u8(t.data(), img.data(), 32, 30, 15, 15, 2, nullptr, &y, &score, 0, nullptr,
                                          nullptr));
    EXPECT_EQ(1, vslNCCPatchOnCircle8x8u8(t.data(), img.data(), 0, 30, 15, 15, 2, &x, &y, &score, 0, nullptr, nullptr));
    // The sub-pixel outputs are optional.
    EXPECT_EQ(0, vslNCCPatchOnCircle8x8u8(t.data(), img.data(), 32, 30, 15, 15, 2, &x, &y, &score, 1, nullptr, nullptr));
    EXPECT_EQ(15, x);
}

TEST(NCCPatchOnCircle, LargeRadiusIsBoundedByTheImage) {
    TestImage img(24, 20, 24);
    img.randomize(36);
    const auto t = cutTemplate(img, 6, 14);
    // 60000 squared is 3.6 billion, more than a signed 32-bit integer holds. The image limits the
    // centres to x from 4 to 20 and y from 4 to 16, and the template at (6, 14) must still be
    // found.
    const Search s = run(t, img, 12, 10, 60000, 0);
    ASSERT_EQ(0, s.status);
    EXPECT_EQ(6, s.x);
    EXPECT_EQ(14, s.y);
}

}  // namespace
