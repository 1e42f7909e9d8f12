/*
 * Checks the FAST-9 and FAST-10 corner detectors, with and without a bit mask, against a slow
 * search written straight from the definition. A View describes the region and mask for both
 * sides: referenceCorners() builds the expected list through segmentTest() and referenceScore(),
 * and runFast() picks the matching library call and collects its output. Lists are compared in
 * raster order, scores included. Further tests fix the barrier's strictness, the capacity limit,
 * the mask's bit order and the refused arguments.
 */
#include "visilib_fast.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// The radius-3 circle, clockwise from the top.
const int kCircle[16][2] = {{0, -3}, {1, -3}, {2, -2}, {3, -1}, {3, 0}, {3, 1}, {2, 2}, {1, 3},
                            {0, 3}, {-1, 3}, {-2, 2}, {-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}, {-1, -3}};

struct Corner {
    int x, y, score;
    // Scores take part in the comparison, so a right position with a wrong score still fails a
    // test.
    bool operator==(const Corner& o) const { return x == o.x && y == o.y && score == o.score; }
};

// Lets GoogleTest print corners readably when an expectation fails.
std::ostream& operator<<(std::ostream& os, const Corner& c) {
    return os << "(" << c.x << "," << c.y << " s" << c.score << ")";
}

// A region of a test image and an optional bit mask over it.
struct View {
    const TestImage* img;
    // The region's origin in the image and its size; all coordinates passed to a View are relative
    // to that origin.
    int ox, oy, width, height;
    const std::vector<uint8_t>* mask = nullptr;
    // One mask pixel covers 2^shift image pixels in each direction; shift is set by the test and
    // must agree with the ratio of image size to mask size.
    int maskWidth = 0, maskHeight = 0, shift = 0;

    int at(int x, int y) const { return img->at(ox + x, oy + y); }
    bool masked(int x, int y) const {
        if (!mask) return false;
        const int mx = x >> shift, my = y >> shift;
        const int rowBytes = (maskWidth + 7) / 8;
        // Rows are padded to whole bytes and the leftmost pixel is the top bit. Column 8 of a
        // 16-pixel mask is bit 7 of the row's second byte; column 15 is bit 0 of it.
        return ((*mask)[static_cast<size_t>(my) * rowBytes + mx / 8] >> (7 - mx % 8)) & 1;
    }
};

// True when arc consecutive circle pixels are all brighter than the centre by more than barrier,
// or all darker. The caller must keep x and y at least 3 pixels inside the image.
bool segmentTest(const View& v, int x, int y, int barrier, int arc) {
    const int c = v.at(x, y);
    for (int start = 0; start < 16; ++start) {
        bool bright = true, dark = true;
        for (int k = 0; k < arc; ++k) {
            // The modulo lets an arc run over the end of the table: from start 12, k = 9 reads
            // entry 21 % 16 = 5.
            const int* o = kCircle[(start + k) % 16];
            const int p = v.at(x + o[0], y + o[1]);
            // The comparison is strict and done in int, so c + barrier may pass 255 without
            // wrapping. With c = 50 and a pixel of 200, barrier 149 passes and 150 fails.
            bright = bright && p > c + barrier;
            dark = dark && p < c - barrier;
        }
        if (bright || dark) return true;
    }
    return false;
}

// Score by its definition: the largest barrier that still passes, -1 for no corner.
int referenceScore(const View& v, int x, int y, int barrier, int arc) {
    // Only the centre is looked up in the mask; masked pixels still count as part of other pixels'
    // circles.
    if (v.masked(x, y) || !segmentTest(v, x, y, barrier, arc)) return -1;
    // Raising the barrier must end, because two bytes never differ by more than 255.
    int b = barrier;
    while (segmentTest(v, x, y, b + 1, arc)) ++b;
    return b;
}

std::vector<Corner> referenceCorners(const View& v, int barrier, int border, int arc, bool suppress) {
    // The circle reaches 3 pixels out, so centres start at 3 + border and stop before hiX and hiY.
    // For a width of 6 both limits are 3 and nothing is tested.
    const int lo = 3 + border;
    const int hiX = v.width - 3 - border, hiY = v.height - 3 - border;
    auto score = [&](int x, int y) {
        // Positions outside the tested area score -1, so they never suppress a corner beside them.
        if (x < lo || y < lo || x >= hiX || y >= hiY) return -1;
        return referenceScore(v, x, y, barrier, arc);
    };
    std::vector<Corner> out;
    for (int y = lo; y < hiY; ++y)
        for (int x = lo; x < hiX; ++x) {
            const int s = score(x, y);
            if (s < 0) continue;
            bool keep = true;
            for (int dy = -1; dy <= 1 && suppress; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const int n = score(x + dx, y + dy);
                    const bool earlier = dy < 0 || (dy == 0 && dx < 0);
                    // Neighbours earlier in raster order must score strictly less, later ones may
                    // be equal. Of two adjacent corners with the same score, the first therefore
                    // stays and the second goes.
                    if (earlier ? !(s > n) : !(s >= n)) keep = false;
                }
            if (keep) out.push_back({x, y, s});
        }
    return out;
}

struct FastRun {
    int rc = 0;
    std::vector<Corner> corners;
};

// Calls the detector that fits the view: the unmasked one without a mask, otherwise the masked
// FAST-10 or FAST-9 by arc.
FastRun runFast(const View& v, int barrier, int border, int arc, bool suppress, uint32_t capacity = 16384) {
    // The entries beyond capacity are guards. They also keep the vectors non-empty, so data() is
    // not null when capacity is 0.
    std::vector<int32_t> xy(2 * static_cast<size_t>(capacity) + 2, -99);
    std::vector<int32_t> scores(static_cast<size_t>(capacity) + 1, -99);
    // Room for three score rows of the widest accepted region, 16384 pixels, whatever the width of
    // the view.
    std::vector<int32_t> scratch(3 * 16384 + v.height + 1);
    uint32_t n = 12345;
    // Points at the region's first pixel while the stride stays that of the whole image, so the
    // detector walks the region in place.
    const uint8_t* src = v.img->data() + static_cast<size_t>(v.oy) * v.img->stride + v.ox;
    FastRun r;
    if (!v.mask) {
        EXPECT_EQ(10, arc) << "the unmasked form is FAST-10 only";
        r.rc = vslCornerFast10Scoreu8(src, v.width, v.height, v.img->stride, barrier, border, xy.data(), scores.data(),
                                      capacity, &n, suppress ? 1 : 0, scratch.data());
    } else if (arc == 10) {
        r.rc = vslCornerFast10InMaskScoreu8(src, v.width, v.height, v.img->stride, barrier, border, xy.data(),
                                            scores.data(), capacity, &n, v.mask->data(), v.maskWidth, v.maskHeight,
                                            suppress ? 1 : 0, scratch.data());
    } else {
        r.rc = vslCornerFast9InMaskScoreu8_v2(src, v.width, v.height, v.img->stride, barrier, border, xy.data(),
                                              scores.data(), capacity, &n, v.mask->data(), v.maskWidth, v.maskHeight,
                                              suppress ? 1 : 0, scratch.data());
    }
    EXPECT_LE(n, capacity);
    // The second condition keeps the reads within the arrays even if the count check above has
    // failed.
    for (uint32_t i = 0; i < n && i < capacity; ++i) r.corners.push_back({xy[2 * i], xy[2 * i + 1], scores[i]});
    EXPECT_EQ(-99, xy[2 * capacity]) << "wrote past the capacity";
    EXPECT_EQ(-99, scores[capacity]) << "wrote past the capacity";
    return r;
}

TestImage squareImage(uint8_t background, uint8_t square) {
    TestImage img(32, 32, 36, background);
    // The square covers 10..21 in both directions, since the end coordinates are left out.
    img.fillRect(10, 10, 22, 22, square);
    return img;
}

// A grid of small squares of varied contrast: four corners each.
TestImage blocks() {
    // Squares of 5x5 pixels repeat every 9, with values 120, 150, 180 and 210 on a background of
    // 60, so scores differ between neighbouring squares.
    TestImage img(40, 40, 40, 60);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            img.fillRect(4 + 9 * i, 4 + 9 * j, 9 + 9 * i, 9 + 9 * j, static_cast<uint8_t>(120 + 30 * ((i + j) % 4)));
    return img;
}

TEST(CornerFast10, SquareGivesOneCornerPerVertex) {
    for (const bool darkSquare : {false, true}) {
        SCOPED_TRACE(darkSquare ? "dark square" : "bright square");
        const TestImage img = darkSquare ? squareImage(200, 50) : squareImage(50, 200);
        const View v{&img, 0, 0, 32, 32};
        const FastRun r = runFast(v, 20, 0, 10, true);
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(referenceCorners(v, 20, 0, 10, true), r.corners);
        ASSERT_EQ(4u, r.corners.size());
        // Listed in raster order, as the detector reports its corners, so index i means the same
        // vertex in both lists. A corner may be found one pixel off the vertex.
        const int vertices[4][2] = {{10, 10}, {21, 10}, {10, 21}, {21, 21}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_LE(std::abs(r.corners[i].x - vertices[i][0]), 1) << r.corners[i];
            EXPECT_LE(std::abs(r.corners[i].y - vertices[i][1]), 1) << r.corners[i];
            EXPECT_EQ(149, r.corners[i].score);  // contrast 150, strict test
        }
    }
}

TEST(CornerFast10, BarrierIsRespected) {
    const TestImage square = squareImage(50, 200);
    const View v{&square, 0, 0, 32, 32};
    // The contrast of 150 exceeds a barrier of 149 by exactly one, the smallest margin that
    // passes.
    EXPECT_EQ(4u, runFast(v, 149, 0, 10, true).corners.size());
    EXPECT_TRUE(runFast(v, 150, 0, 10, true).corners.empty());  // a difference equal to the barrier fails

    TestImage noise(40, 36, 44);
    noise.randomize(51);
    const View nv{&noise, 0, 0, 40, 36};
    for (const int barrier : {0, 10, 40, 80}) {
        SCOPED_TRACE(barrier);
        const FastRun r = runFast(nv, barrier, 0, 10, true);
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(referenceCorners(nv, barrier, 0, 10, true), r.corners);
        for (const Corner& c : r.corners) EXPECT_GE(c.score, barrier);
    }
}

TEST(CornerFast10, MatchesDefinitionOnTextures) {
    const TestImage squares = blocks();
    TestImage noise(48, 40, 48);
    noise.randomize(52);
    struct Case {
        const TestImage* img;
        int ox, oy, width, height, barrier, border;
        bool suppress;
    };
    const Case cases[] = {
        {&squares, 0, 0, 40, 40, 30, 0, true},  {&squares, 0, 0, 40, 40, 30, 0, false},
        {&squares, 5, 7, 27, 22, 30, 0, true},  // a region inside the image: positions are relative to it
        {&noise, 0, 0, 48, 40, 25, 0, true},  {&noise, 0, 0, 48, 40, 25, 0, false},
        {&noise, 3, 2, 33, 30, 25, 2, true},  // extra border
        {&noise, 0, 0, 6, 40, 25, 0, true},   // too narrow for any test
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "region " << c.ox << "," << c.oy << " " << c.width << "x" << c.height
                                        << " border " << c.border << (c.suppress ? " nms" : ""));
        const View v{c.img, c.ox, c.oy, c.width, c.height};
        const FastRun r = runFast(v, c.barrier, c.border, 10, c.suppress);
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(referenceCorners(v, c.barrier, c.border, 10, c.suppress), r.corners);
    }
}

TEST(CornerFast10, CapacityKeepsTheFirstCornersInRasterOrder) {
    TestImage noise(40, 36, 40);
    noise.randomize(53);
    const View v{&noise, 0, 0, 40, 36};
    const std::vector<Corner> all = referenceCorners(v, 20, 0, 10, true);
    // The largest capacity tried below is 5; with no more corners than that, nothing would be cut
    // and the slice could run past the end.
    ASSERT_GT(all.size(), 6u);
    for (const uint32_t capacity : {0u, 1u, 5u}) {
        const FastRun r = runFast(v, 20, 0, 10, true, capacity);
        ASSERT_EQ(0, r.rc);
        // Suppression has to be settled before the limit applies: the result is the start of the
        // full suppressed list, and empty for capacity 0.
        EXPECT_EQ(std::vector<Corner>(all.begin(), all.begin() + capacity), r.corners);
    }
    const FastRun unsuppressed = runFast(v, 20, 0, 10, false, 3);
    EXPECT_EQ(3u, unsuppressed.corners.size());
}

TEST(CornerFastInMask, Fast9FindsNineArcsThatFast10Misses) {
    // Circle pixels 0..8 bright, the rest equal to the centre: a FAST-9 arc only.
    TestImage img(7, 7, 7, 100);
    // In a 7x7 image (3, 3) is the only centre with a full circle, so at most one corner can
    // result.
    for (int i = 0; i < 9; ++i) img.at(3 + kCircle[i][0], 3 + kCircle[i][1]) = 200;
    const std::vector<uint8_t> clear(7, 0);
    View v{&img, 0, 0, 7, 7, &clear, 7, 7, 0};
    const FastRun nine = runFast(v, 30, 0, 9, true);
    ASSERT_EQ(0, nine.rc);
    // The nine pixels exceed the centre by 100, so 99 is the largest barrier that passes.
    EXPECT_EQ((std::vector<Corner>{{3, 3, 99}}), nine.corners);
    EXPECT_TRUE(runFast(v, 30, 0, 10, true).corners.empty());

    img.at(3 + kCircle[9][0], 3 + kCircle[9][1]) = 180;  // ten in a row; the weakest sets the score
    EXPECT_EQ((std::vector<Corner>{{3, 3, 79}}), runFast(v, 30, 0, 10, true).corners);
    // FAST-9 can still choose the nine pixels at 200 and leave out the one at 180, so its score
    // stays at 99, while FAST-10 needs all ten and drops to 180 - 100 - 1 = 79.
    EXPECT_EQ((std::vector<Corner>{{3, 3, 99}}), runFast(v, 30, 0, 9, true).corners);
}

TEST(CornerFastInMask, MaskedPixelsAreSkipped) {
    const TestImage squares = blocks();
    TestImage noise(40, 40, 40);
    noise.randomize(54);
    struct Case {
        const TestImage* img;
        int width, height, maskWidth, maskHeight, shift, arc;
    };
    const Case cases[] = {
        {&squares, 40, 40, 40, 40, 0, 10},  // full resolution
        {&squares, 40, 40, 10, 10, 2, 9},   // a quarter, as the occupancy mask on level 0
        {&noise, 40, 40, 20, 20, 1, 10},
        {&noise, 40, 40, 10, 10, 2, 9},
        {&noise, 37, 40, 9, 10, 2, 10},  // 37 >> 2 = 9: the shift follows the narrower mask
    };
    unsigned seed = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.maskWidth << "x" << c.maskHeight << " FAST" << c.arc);
        const int rowBytes = (c.maskWidth + 7) / 8;
        TestImage bits(rowBytes, c.maskHeight, rowBytes);
        bits.randomize(seed++);
        // Sparse mask: about one pixel in four set, row padding bits left as they fall.
        std::vector<uint8_t> mask(bits.pixels.size());
        TestImage other(rowBytes, c.maskHeight, rowBytes);
        other.randomize(seed++);
        // Both random bits must be set, which happens about once in four.
        for (size_t i = 0; i < mask.size(); ++i) mask[i] = bits.pixels[i] & other.pixels[i];
        const View masked{c.img, 0, 0, c.width, c.height, &mask, c.maskWidth, c.maskHeight, c.shift};
        const FastRun r = runFast(masked, 25, 0, c.arc, true);
        ASSERT_EQ(0, r.rc);
        EXPECT_EQ(referenceCorners(masked, 25, 0, c.arc, true), r.corners);
        // A second run with an empty mask shows that the mask removed or altered something;
        // otherwise the comparison above could pass with the mask ignored.
        const std::vector<uint8_t> none(mask.size(), 0);
        const View open{c.img, 0, 0, c.width, c.height, &none, c.maskWidth, c.maskHeight, c.shift};
        const FastRun all = runFast(open, 25, 0, c.arc, true);
        EXPECT_NE(all.corners, r.corners) << "the mask changed nothing";
        for (const Corner& k : r.corners) EXPECT_FALSE(masked.masked(k.x, k.y)) << k;
    }
}

TEST(CornerFastInMask, FullMaskGivesNoCorners) {
    const TestImage squares = blocks();
    // Ten mask columns need 2 bytes per row, and there are ten rows.
    const std::vector<uint8_t> full(2 * 10, 0xFF);
    const View v{&squares, 0, 0, 40, 40, &full, 10, 10, 2};
    for (const int arc : {9, 10}) {
        const FastRun r = runFast(v, 10, 0, arc, true);
        EXPECT_EQ(0, r.rc);
        EXPECT_TRUE(r.corners.empty());
    }
}

TEST(CornerFastInMask, MostSignificantBitIsTheLeftPixel) {
    // A single bright pixel is a FAST corner (all 16 circle pixels darker) ...
    TestImage img(16, 7, 16, 40);
    // With a height of 7 only row 3 can hold centres, and this pixel differs from all 16 around
    // it.
    img.at(8, 3) = 200;
    // ... masked through bit 7 of its row's second byte (mask column 8).
    const std::vector<uint8_t> leftBit = {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0};
    const View v{&img, 0, 0, 16, 7, &leftBit, 16, 7, 0};
    EXPECT_TRUE(runFast(v, 20, 0, 10, true).corners.empty());
    // Byte 7 is row 3 * 2 + 1. Its lowest bit masks column 15 instead of 8, so the corner survives
    // with score 200 - 40 - 1 = 159.
    const std::vector<uint8_t> rightBit = {0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0};
    const View w{&img, 0, 0, 16, 7, &rightBit, 16, 7, 0};
    EXPECT_EQ((std::vector<Corner>{{8, 3, 159}}), runFast(w, 20, 0, 10, true).corners);
}

TEST(CornerFast, RefusesBadArguments) {
    TestImage img(32, 32, 32, 9);
    std::vector<int32_t> xy(64), scores(32), scratch(3 * 16384 + 40);
    const std::vector<uint8_t> mask(32 * 4, 0);
    uint32_t n = 7;
    const uint8_t* p = img.data();
    EXPECT_EQ(-1, vslCornerFast10Scoreu8(p, 32, 32, 32, -1, 0, xy.data(), scores.data(), 32, &n, 1, scratch.data()));
    // The count is cleared even when the call is refused, so a caller that overlooks the -1 reads
    // no stale corners; n is set to 7 again to prove it a second time.
    EXPECT_EQ(0u, n);
    n = 7;
    EXPECT_EQ(-1, vslCornerFast10Scoreu8(p, 32, 32, 32, 5, -1, xy.data(), scores.data(), 32, &n, 1, scratch.data()));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(-1, vslCornerFast10Scoreu8(p, 32, 32, 31, 5, 0, xy.data(), scores.data(), 32, &n, 1, scratch.data()));
    EXPECT_EQ(-1, vslCornerFast10Scoreu8(nullptr, 32, 32, 32, 5, 0, xy.data(), scores.data(), 32, &n, 1,
                                         scratch.data()));
    EXPECT_EQ(-1, vslCornerFast10Scoreu8(p, 32, 32, 32, 5, 0, nullptr, scores.data(), 32, &n, 1, scratch.data()));
    EXPECT_EQ(-1, vslCornerFast10Scoreu8(p, 32, 32, 32, 5, 0, xy.data(), scores.data(), 32, nullptr, 1,
                                         scratch.data()));
    EXPECT_EQ(-1, vslCornerFast10Scoreu8(p, 32, 32, 32, 5, 0, xy.data(), scores.data(), 32, &n, 1, nullptr));
    // Without suppression the work buffer is not needed, and null is accepted for it; the same
    // null was refused just before with suppression on.
    EXPECT_EQ(0, vslCornerFast10Scoreu8(p, 32, 32, 32, 5, 0, xy.data(), scores.data(), 32, &n, 0, nullptr));
    EXPECT_EQ(-1, vslCornerFast10InMaskScoreu8(p, 32, 32, 32, 5, 0, xy.data(), scores.data(), 32, &n, nullptr, 8,
                                               8, 1, scratch.data()));
    // A mask width of 0 is refused even though the mask pointer is valid.
    EXPECT_EQ(-1, vslCornerFast9InMaskScoreu8_v2(p, 32, 32, 32, 5, 0, xy.data(), scores.data(), 32, &n, mask.data(),
                                                 0, 8, 1, scratch.data()));

    // Three score rows of a wider region would overrun the callers' work buffer.
    TestImage wide(16385, 7, 16385, 9);
    EXPECT_EQ(-1, vslCornerFast10Scoreu8(wide.data(), 16385, 7, 16385, 5, 0, xy.data(), scores.data(), 32, &n, 1,
                                         scratch.data()));
    // One column fewer is exactly the limit and succeeds on the same image; being uniform, it
    // yields no corners.
    EXPECT_EQ(0, vslCornerFast10Scoreu8(wide.data(), 16384, 7, 16385, 5, 0, xy.data(), scores.data(), 32, &n, 1,
                                        scratch.data()));
    EXPECT_EQ(0u, n);
}

}  // namespace
