/*
 * Checks the kernels that build summed-area tables of pixels and of squared pixels, plus the one
 * that sums a 64-pixel line. For a block of bw by bh pixels each table has one extra row and
 * column of zeros in front. expectTables compares every entry with a sum taken directly from the
 * image by blockSum, so a mistake cannot carry over from one entry to the next. Tables start out
 * filled with a sentinel, which reveals both missing writes and writes outside the table.
 */
#include "visilib_integral.h"

#include "SyntheticImage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Far above any sum in these tests: even the whole 50x40 image at 255 squared gives only about 130
// million.
const uint32_t kSentinel = 0xDEADBEEFu;

// Naive block sum of rows [y, y + rows) and columns [x, x + cols), optionally squared.
uint32_t blockSum(const TestImage& img, int x, int y, int cols, int rows, bool squared) {
    uint32_t s = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const uint32_t p = img.at(x + c, y + r);
            s += squared ? p * p : p;
        }
    return s;
}

// Checks both tables entry by entry and that nothing beyond each row was written.
void expectTables(const TestImage& img, int x, int y, int bw, int bh, const std::vector<uint32_t>& sums, int sumPitch,
                  const std::vector<uint32_t>& squares, int squaredPitch) {
    // Both loops include their upper limit because the table has bh + 1 rows of bw + 1 entries.
    // Entry (j, i) covers the first j rows and i columns of the block, so the last one is the
    // total.
    for (int j = 0; j <= bh; ++j) {
        for (int i = 0; i <= bw; ++i) {
            EXPECT_EQ(blockSum(img, x, y, i, j, false), sums[static_cast<size_t>(j) * sumPitch + i]) << j << "," << i;
            EXPECT_EQ(blockSum(img, x, y, i, j, true), squares[static_cast<size_t>(j) * squaredPitch + i])
                << j << "," << i;
        }
        // Entries between the end of a table row and the pitch are the caller's and must be
        // untouched.
        for (int i = bw + 1; i < sumPitch; ++i) EXPECT_EQ(kSentinel, sums[static_cast<size_t>(j) * sumPitch + i]);
        for (int i = bw + 1; i < squaredPitch; ++i)
            EXPECT_EQ(kSentinel, squares[static_cast<size_t>(j) * squaredPitch + i]);
    }
    // Also looks at the spare entries some callers allocate after the last table row.
    for (size_t k = static_cast<size_t>(bh + 1) * sumPitch; k < sums.size(); ++k) EXPECT_EQ(kSentinel, sums[k]);
}

TEST(IntegrateImageLine64, SumAndSumOfSquares) {
    std::vector<uint8_t> full(64, 255);
    uint16_t sum = 0;
    uint32_t squared = 0;
    ASSERT_EQ(0, vslIntegrateImageLine64u8(full.data(), &sum, &squared));
    // 64 * 255 = 16320 fits the 16-bit sum, while 64 * 255 * 255 = 4161600 needs the 32-bit one.
    EXPECT_EQ(16320, sum);
    EXPECT_EQ(4161600u, squared);

    TestImage random(64, 1, 64);
    random.randomize(7);
    ASSERT_EQ(0, vslIntegrateImageLine64u8(random.data(), &sum, &squared));
    EXPECT_EQ(blockSum(random, 0, 0, 64, 1, false), sum);
    EXPECT_EQ(blockSum(random, 0, 0, 64, 1, true), squared);

    EXPECT_EQ(-1, vslIntegrateImageLine64u8(nullptr, &sum, &squared));
    EXPECT_EQ(-1, vslIntegrateImageLine64u8(full.data(), nullptr, &squared));
    EXPECT_EQ(-1, vslIntegrateImageLine64u8(full.data(), &sum, nullptr));
}

TEST(IntegratePatch, FixedSizeTablesIncludeZeroRowAndColumn) {
    TestImage img(40, 30, 48);
    img.randomize(11);
    struct Case {
        int size;
        int x, y;
    };
    // The last cases put the block against the right and bottom edges.
    const Case cases[] = {{12, 5, 7}, {12, 0, 0}, {12, 28, 18}, {18, 3, 2}, {18, 22, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " at " << c.x << "," << c.y);
        // The fixed-size kernels take no pitch: their tables are packed, 13 entries per row for
        // size 12 and 19 for size 18.
        const int pitch = c.size + 1;
        // Garbage in the tables: the zero row and column must be written, not assumed.
        std::vector<uint32_t> sums(static_cast<size_t>(pitch) * pitch + 4, kSentinel);
        std::vector<uint32_t> squares(sums.size(), kSentinel);
        const int rc = c.size == 12 ? vslIntegratePatch12x12u8_v2(img.data(), img.width, img.height, img.stride, c.x,
                                                                  c.y, sums.data(), squares.data())
                                    : vslIntegratePatch18x18u8_v2(img.data(), img.width, img.height, img.stride, c.x,
                                                                  c.y, sums.data(), squares.data());
        ASSERT_EQ(0, rc);
        expectTables(img, c.x, c.y, c.size, c.size, sums, pitch, squares, pitch);
    }
}

TEST(IntegratePatch, FixedSizeRefusesBlockOutsideImage) {
    TestImage img(30, 20, 32);
    img.randomize(12);
    // Room for the larger 18x18 table; the same buffers serve all calls, so one final check covers
    // them all.
    std::vector<uint32_t> sums(19 * 19, kSentinel), squares(19 * 19, kSentinel);
    // 19 + 12 = 31 exceeds the width of 30 although it would still fit the stride of 32, so the
    // limit is the visible width.
    EXPECT_EQ(-1, vslIntegratePatch12x12u8_v2(img.data(), 30, 20, 32, 19, 0, sums.data(), squares.data()));
    // 9 + 12 = 21 rows against a height of 20; the 18x18 call at y = 3 also ends at 21.
    EXPECT_EQ(-1, vslIntegratePatch12x12u8_v2(img.data(), 30, 20, 32, 0, 9, sums.data(), squares.data()));
    EXPECT_EQ(-1, vslIntegratePatch12x12u8_v2(img.data(), 30, 20, 32, -1, 0, sums.data(), squares.data()));
    EXPECT_EQ(-1, vslIntegratePatch18x18u8_v2(img.data(), 30, 20, 32, 0, 3, sums.data(), squares.data()));
    EXPECT_EQ(-1, vslIntegratePatch18x18u8_v2(img.data(), 30, 20, 32, 0, 0, nullptr, squares.data()));
    // The block itself would lie inside the image, but a stride of 16 is shorter than the width of
    // 30.
    EXPECT_EQ(-1, vslIntegratePatch18x18u8_v2(img.data(), 30, 20, 16, 0, 0, sums.data(), squares.data()));
    for (uint32_t v : sums) EXPECT_EQ(kSentinel, v);
    for (uint32_t v : squares) EXPECT_EQ(kSentinel, v);
}

TEST(IntegratePatch, AnySizeWithPitchesInBytes) {
    TestImage img(50, 40, 56);
    img.randomize(13);
    struct Case {
        int x, y, bw, bh, sumPitch, squaredPitch;  // pitches in entries
    };
    const Case cases[] = {
        {4, 6, 20, 14, 22, 22},  // the matcher's general layout: one spare column
        {0, 0, 7, 5, 8, 11},     // different pitches for the two tables
        {49, 39, 1, 1, 2, 2},    // last pixel
        {10, 10, 0, 0, 1, 1},    // empty block: just the zero entry
        {0, 0, 50, 40, 51, 51},  // whole image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh << " at " << c.x << "," << c.y);
        // Three extra entries after the last row let expectTables notice an overrun at the very
        // end.
        std::vector<uint32_t> sums(static_cast<size_t>(c.sumPitch) * (c.bh + 1) + 3, kSentinel);
        std::vector<uint32_t> squares(static_cast<size_t>(c.squaredPitch) * (c.bh + 1), kSentinel);
        // Pitches are kept in entries in the cases and handed over in bytes, hence the factor of
        // 4.
        ASSERT_EQ(0, vslIntegratePatchu8_v3(img.data(), img.width, img.height, img.stride, c.x, c.y, c.bw, c.bh,
                                            sums.data(), 4 * c.sumPitch, squares.data(), 4 * c.squaredPitch));
        expectTables(img, c.x, c.y, c.bw, c.bh, sums, c.sumPitch, squares, c.squaredPitch);
    }
}

TEST(IntegratePatch, EveryWidthAgainstBlockSums) {
    // Widths 1 to 40 cover blocks of eight columns and every remainder, on an image
    // whose blocks end on the image's last column (nothing past it may be read),
    // with all-255 rows among random ones (the largest square sums).
    TestImage img(41, 12, 41);
    img.randomize(29);
    // Blocks start at row 1, so this row is the third of each block and random rows follow it.
    for (int x = 0; x < img.width; ++x) img.pixels[static_cast<size_t>(3) * img.stride + x] = 255;
    for (int bw = 1; bw <= 40; ++bw) {
        // Aligns the block to the right edge. As the stride equals the width, a read past a row
        // would land in the next row, and in the last row beyond the pixels altogether.
        const int x = img.width - bw;
        SCOPED_TRACE(testing::Message() << "width " << bw);
        // Leaves 0, 1 or 2 spare entries per row in turn, so rows are not always packed.
        const int pitch = bw + 1 + (bw % 3);
        // Twelve table rows: the zero row and one for each of the 11 image rows, which run to the
        // bottom of the image.
        std::vector<uint32_t> sums(static_cast<size_t>(pitch) * 12, kSentinel);
        std::vector<uint32_t> squares(static_cast<size_t>(pitch) * 12, kSentinel);
        ASSERT_EQ(0, vslIntegratePatchu8_v3(img.data(), img.width, img.height, img.stride, x, 1, bw, 11, sums.data(),
                                            4 * pitch, squares.data(), 4 * pitch));
        expectTables(img, x, 1, bw, 11, sums, pitch, squares, pitch);
    }
}

TEST(IntegratePatch, AnySizeRefusesBadPitchesAndBlocks) {
    TestImage img(20, 20, 20);
    std::vector<uint32_t> sums(400, kSentinel), squares(400, kSentinel);
    uint32_t* s = sums.data();
    uint32_t* q = squares.data();
    // A block 5 wide needs 6 entries, or 24 bytes, per table row. 23 is not a multiple of 4, and
    // 20 holds only five entries; both pitches are checked separately.
    EXPECT_EQ(-1, vslIntegratePatchu8_v3(img.data(), 20, 20, 20, 0, 0, 5, 5, s, 23, q, 24));  // not whole words
    EXPECT_EQ(-1, vslIntegratePatchu8_v3(img.data(), 20, 20, 20, 0, 0, 5, 5, s, 20, q, 24));  // row does not fit
    EXPECT_EQ(-1, vslIntegratePatchu8_v3(img.data(), 20, 20, 20, 0, 0, 5, 5, s, 24, q, 20));
    // 16 + 5 = 21 passes the 20 columns by one, and the next call does the same with the rows.
    EXPECT_EQ(-1, vslIntegratePatchu8_v3(img.data(), 20, 20, 20, 16, 0, 5, 5, s, 24, q, 24));
    EXPECT_EQ(-1, vslIntegratePatchu8_v3(img.data(), 20, 20, 20, 0, 16, 5, 5, s, 24, q, 24));
    // A negative width is refused, unlike the zero width accepted above as an empty block.
    EXPECT_EQ(-1, vslIntegratePatchu8_v3(img.data(), 20, 20, 20, 0, 0, -1, 5, s, 24, q, 24));
    for (uint32_t v : sums) EXPECT_EQ(kSentinel, v);
}

}  // namespace
