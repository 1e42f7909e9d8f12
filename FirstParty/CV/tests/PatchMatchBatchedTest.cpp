/*
 * Checks the searches that handle many patches in one call against the sequential reference
 * versions, entry by entry and without tolerance, and then their failure rules. Entry i is made of
 * patch i, position i and shape i, and its outcome goes to output i. A null shape falls back on
 * the shape of entry 0, so one shape can serve the whole batch. Failures come in two kinds: the
 * call returns an error and writes no output, or it returns OK and a single entry carries a
 * negative code as its score.
 */
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterCircle.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"
#include "MatchTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace AR::CV;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
typedef PatchMatch8x8 PM;

namespace {

// NCC is the one method used for successful batches here; SSD is refused below. The
// minScoreSubPixel of -128 refines any peak, so the comparisons also cover the refined positions.
PM::CONFIG batchConfig(uint32_t flags) {
    PM::CONFIG c;
    c.method = PM::METHOD_NCC;
    c.minScoreSubPixel = -128.0f;
    c.maxMeanRatio = -1.0f;
    c.maxDeviationRatio = -1.0f;
    c.minDeviation = 5;
    c.min12x11Pixels = 0;
    c.noiseSigma = 70.0f;
    c.flags = flags;
    return c;
}

// Exact equality is intended: the batch has to reproduce the reference, not come close to it. The
// index i walks the 2 x 2 covariance row by row, so i = 2 is element (1, 0).
void expectSameMatch(const PM::Match& a, const PM::Match& b, size_t entry) {
    EXPECT_EQ(a.score, b.score) << "entry " << entry;
    EXPECT_EQ(a.position.getItem(0), b.position.getItem(0)) << "entry " << entry;
    EXPECT_EQ(a.position.getItem(1), b.position.getItem(1)) << "entry " << entry;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.covariance.getItem(i / 2, i % 2), b.covariance.getItem(i / 2, i % 2));
}

class PatchMatchBatched : public ::testing::Test {
protected:
    // Rows 16 to 64 in steps of 12 and columns 14 to 82 in steps of 17 give 5 * 5 = 25 entries,
    // with x running fastest. They stay far enough from the border of the 96 x 80 image for a disc
    // of radius 5. Patches come from source and are searched in moved, so the true position is the
    // entry's own plus (0.4, -0.6).
    PatchMatchBatched() : texture(96, 80, 23u) {
        texture.render(source, 96, 80);
        texture.render(moved, 96, 80, 0.4, -0.6);
        for (int y = 16; y <= 64; y += 12)
            for (int x = 14; x <= 82; x += 17) {
                positions.push_back(Vec2I(x, y));
                patches.push_back(MatchTest::cutPatch(source, x, y));
            }
    }

    // Needs one shape pointer per entry, null ones included. A failed ASSERT leaves just this
    // helper, and the calling test goes on.
    void compareWithReference(const std::vector<RasterShapePtr>& shapes, uint32_t flags) {
        const size_t n = positions.size();
        ASSERT_EQ(shapes.size(), n);
        const PM::CONFIG config = batchConfig(flags);
        // Two matchers, so the reference cannot pick up tables that the batch left behind.
        PM batch, reference;
        std::vector<PM::MatchSmallVector> all(n), allRef(n);
        std::vector<PM::RESULT> results(n);
        ASSERT_EQ(batch.findAllBatched(moved, patches.data(), positions.data(), shapes.data(), config, n, 30.f,
                                       all.data()),
                  PM::RESULT_OK);
        ASSERT_EQ(reference.findAllBatchedRef(moved, patches.data(), positions.data(), shapes.data(), config, n,
                                              30.f, allRef.data(), results.data()),
                  PM::RESULT_OK);
        int found = 0;
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(all[i].size(), allRef[i].size()) << "entry " << i;
            for (unsigned k = 0; k < all[i].size(); ++k) expectSameMatch(all[i][k], allRef[i][k], i);
            // Equality alone would also hold if both versions were wrong in the same way, so
            // strong peaks are compared with the known shift as well. Refused or weak entries are
            // skipped, and the count after the loop limits how many: 25 * 3 / 4 is 18 in integers.
            if (results[i] == PM::RESULT_OK && all[i].size() > 0 && all[i][0].score > 100.f) {
                ++found;
                EXPECT_NEAR(all[i][0].position.getItem(0), positions[i].getItem(0) + 0.4, 0.45);
                EXPECT_NEAR(all[i][0].position.getItem(1), positions[i].getItem(1) - 0.6, 0.45);
            }
        }
        EXPECT_GE(found, int(n) * 3 / 4);

        std::vector<PM::Match> best(n), bestRef(n);
        ASSERT_EQ(batch.findBestBatched(moved, patches.data(), positions.data(), shapes.data(), config, n,
                                        best.data()),
                  PM::RESULT_OK);
        ASSERT_EQ(reference.findBestBatchedRef(moved, patches.data(), positions.data(), shapes.data(), config, n,
                                               bestRef.data()),
                  PM::RESULT_OK);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(best[i].score, bestRef[i].score) << "entry " << i;
            // Scores below -128 are result codes, and the positions that go with them are not
            // compared.
            if (best[i].score >= -128.f) {
                EXPECT_EQ(best[i].position.getItem(0), bestRef[i].position.getItem(0)) << "entry " << i;
                EXPECT_EQ(best[i].position.getItem(1), bestRef[i].position.getItem(1)) << "entry " << i;
            }
        }
    }

    MatchTest::Texture texture;
    Image8 source, moved;
    std::vector<Vec2I> positions;
    std::vector<PM::Patch> patches;
};

}  // namespace

TEST_F(PatchMatchBatched, OneSharedShapeMatchesTheSequentialReference) {
    const RasterCircle circle(5);
    // Only entry 0 gets a shape; the null pointers make the other 24 entries share it.
    std::vector<RasterShapePtr> shapes(positions.size(), nullptr);
    shapes[0] = &circle;
    compareWithReference(shapes, 0);
    // The second run fills the covariances, which expectSameMatch compares along with the scores.
    compareWithReference(shapes, PM::CONFIG::computeCovariance | PM::CONFIG::useBorderMaximum);
    // The matchers in the helper are local to it, so another batch is run to look at the stored
    // areas.
    PM batch;
    std::vector<PM::MatchSmallVector> out(positions.size());
    batch.findAllBatched(moved, patches.data(), positions.data(), shapes.data(), batchConfig(0), positions.size(),
                         30.f, out.data());
    // One area for 25 entries shows that the shared shape is not expanded per entry.
    EXPECT_EQ(batch.searchAreas.size(), 1u);
}

TEST_F(PatchMatchBatched, MixedShapesGetAnAreaEach) {
    const RasterCircle circle5(5), circle3(3);
    const RasterCircleLegacy legacy4(4);
    std::vector<RasterShapePtr> shapes(positions.size(), nullptr);
    shapes[0] = &circle5;
    shapes[2] = &circle3;
    shapes[5] = &legacy4;
    compareWithReference(shapes, PM::CONFIG::addBorderMaxima | PM::CONFIG::integerScores);
    PM batch;
    std::vector<PM::MatchSmallVector> out(positions.size());
    batch.findAllBatched(moved, patches.data(), positions.data(), shapes.data(), batchConfig(0), positions.size(),
                         30.f, out.data());
    // As soon as a later entry has its own shape, there is one area slot per entry, including
    // those with a null shape. Slot 1 stays empty, so an entry's slot must not be read without
    // checking its shape.
    EXPECT_EQ(batch.searchAreas.size(), positions.size());
    EXPECT_EQ(batch.searchAreas[2].maxX, 3);
    EXPECT_EQ(batch.searchAreas[1].maxX, 0);  // no shape: area 0 serves it
}

TEST_F(PatchMatchBatched, WholeBatchFailures) {
    const RasterCircle circle5(5), circle6(6);
    const size_t n = positions.size();
    std::vector<RasterShapePtr> shapes(n, nullptr);
    std::vector<PM::MatchSmallVector> out(n);
    std::vector<PM::Match> best(n);
    // A marker value: it has to survive the failing calls, which shows that they leave the outputs
    // alone.
    best[0].score = 42.f;
    PM batch;

    // An empty batch succeeds even though entry 0 has no shape, so the count is tested first. With
    // n entries the same arguments fail with RESULT_NO_SHAPE.
    EXPECT_EQ(batch.findAllBatched(moved, patches.data(), positions.data(), shapes.data(), batchConfig(0), 0, 30.f,
                                   out.data()),
              PM::RESULT_OK);
    EXPECT_EQ(batch.findBestBatched(moved, patches.data(), positions.data(), shapes.data(), batchConfig(0), 0,
                                    best.data()),
              PM::RESULT_OK);
    EXPECT_EQ(batch.findAllBatched(moved, patches.data(), positions.data(), shapes.data(), batchConfig(0), n, 30.f,
                                   out.data()),
              PM::RESULT_NO_SHAPE);
    shapes[0] = &circle5;
    PM::CONFIG ssd = batchConfig(0);
    ssd.method = PM::METHOD_SSD;
    EXPECT_EQ(batch.findBestBatched(moved, patches.data(), positions.data(), shapes.data(), ssd, n, best.data()),
              PM::RESULT_BAD_METHOD);
    // The disc of radius 6 is 13 columns wide and is shared by all entries. None could be
    // searched, so the whole call fails.
    shapes[0] = &circle6;
    EXPECT_EQ(batch.findAllBatched(moved, patches.data(), positions.data(), shapes.data(), batchConfig(0), n, 30.f,
                                   out.data()),
              PM::RESULT_AREA_TOO_LARGE);
    EXPECT_EQ(batch.findBestBatched(moved, patches.data(), positions.data(), shapes.data(), batchConfig(0), n,
                                    best.data()),
              PM::RESULT_AREA_TOO_LARGE);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i].size(), 0u);
    EXPECT_EQ(best[0].score, 42.f);
}

TEST_F(PatchMatchBatched, PerEntryRefusals) {
    const RasterCircle circle5(5), circle6(6);
    // Entry 1 is too close to the left border and entry 2 has the oversized disc. Entries 0 and 3
    // are valid and stand on both sides of them, to show that a refusal does not disturb its
    // neighbours.
    std::vector<Vec2I> where = {positions[0], Vec2I(8, 40), positions[2], positions[3]};
    std::vector<PM::Patch> templates = {patches[0], patches[1], patches[2], patches[3]};
    std::vector<RasterShapePtr> shapes = {&circle5, &circle5, &circle6, &circle5};
    std::vector<PM::MatchSmallVector> out(4);
    std::vector<PM::Match> best(4);
    PM batch;
    // The call reports OK despite two refusals, so a caller must look at each entry's score. In
    // the list form a refused entry holds exactly one match, with the code as its score and a zero
    // position.
    ASSERT_EQ(batch.findAllBatched(moved, templates.data(), where.data(), shapes.data(), batchConfig(0), 4, 30.f,
                                   out.data()),
              PM::RESULT_OK);
    // Grid origin at column 3: outside; the 13-column circle: too large.
    ASSERT_EQ(out[1].size(), 1u);
    EXPECT_EQ(out[1][0].score, -1002.f);
    EXPECT_EQ(out[1][0].position.getItem(0), 0.f);
    ASSERT_EQ(out[2].size(), 1u);
    EXPECT_EQ(out[2][0].score, -1001.f);
    EXPECT_GT(out[0][0].score, 100.f);
    EXPECT_GT(out[3][0].score, 100.f);
    EXPECT_EQ(batch.batchResults[1], PM::RESULT_OUTSIDE_IMAGE);
    // Both slots hold 4, the number of entries, although entry 2 was refused and entry 3 matched.
    // Unlike batchResults, this array does not give the outcome of the entry with the same index.
    EXPECT_EQ(batch.batchPositions[2], 4u);
    EXPECT_EQ(batch.batchPositions[3], 4u);

    ASSERT_EQ(batch.findBestBatched(moved, templates.data(), where.data(), shapes.data(), batchConfig(0), 4,
                                    best.data()),
              PM::RESULT_OK);
    EXPECT_EQ(best[1].score, -1002.f);
    EXPECT_EQ(best[2].score, -1001.f);
    EXPECT_NEAR(best[0].position.getItem(0), where[0].getItem(0) + 0.4, 0.3);
}

TEST(PatchMatchBatchedMany, AnEntryKeepsItsEightBestMaxima) {
    // A pattern of period 3: the template correlates equally at nine offsets of the disc.
    Image8 image;
    MatchTest::fillImage(image, 48, 48, 0);
    // The extra 7 on columns with x % 3 == 1 makes the three columns of a period differ, so a
    // patch fits at shifts by multiples of 3 but not at a shift by 1 or 2.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            image.at(x, y) = static_cast<unsigned char>(60 + 70 * (x % 3 == 0) + 50 * (y % 3 == 1) + 7 * (x % 3 == 1));
    const PM::Patch patch = MatchTest::cutPatch(image, 24, 24);
    const RasterCircle circle(5);
    const RasterShapePtr shape = &circle;
    const Vec2I position(24, 24);
    PM::MatchSmallVector out, outRef;
    PM::RESULT result;
    PM batch, reference;
    PM::CONFIG config = batchConfig(0);
    // Switches refinement off, so the positions are whole numbers and the casts to int below lose
    // nothing.
    config.minScoreSubPixel = 130.f;
    // The batch has one entry, so the addresses of single objects serve as arrays of length one.
    ASSERT_EQ(batch.findAllBatched(image, &patch, &position, &shape, config, 1, 100.f, &out), PM::RESULT_OK);
    ASSERT_EQ(reference.findAllBatchedRef(image, &patch, &position, &shape, config, 1, 100.f, &outRef, &result),
              PM::RESULT_OK);
    // In the disc of radius 5, dx and dy can each be -3, 0 or 3, which makes nine equal peaks. The
    // matcher keeps all nine in its own list, but an entry's output is cut to eight.
    ASSERT_EQ(reference.matches.size(), 9u);
    ASSERT_EQ(out.size(), 8u);
    ASSERT_EQ(outRef.size(), 8u);
    for (unsigned k = 0; k < 8; ++k) {
        EXPECT_GE(out[k].score, 127.f);
        // With nine equal scores the test does not fix which one is dropped; it just requires the
        // survivors to lie on the period.
        const int dx = int(out[k].position.getItem(0)) - 24, dy = int(out[k].position.getItem(1)) - 24;
        EXPECT_EQ(dx % 3, 0);
        EXPECT_EQ(dy % 3, 0);
    }
}

TEST(PatchMatchBatchedKernel, AnImageTooNarrowForTheKernelFailsTheBatch) {
    // The limit here is the image width of 18, not the shape, which has a radius of 1. It fails
    // the call as a whole instead of marking the entry, so the list stays empty and best keeps its
    // 5.
    Image8 narrow;
    MatchTest::fillImage(narrow, 18, 40, 0);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 18; ++x) narrow.at(x, y) = static_cast<unsigned char>((x * 37 + y * 11) & 255);
    const PM::Patch patch = MatchTest::cutPatch(narrow, 9, 20);
    const RasterCircle circle(1);
    const RasterShapePtr shape = &circle;
    const Vec2I position(9, 20);
    PM::MatchSmallVector out;
    PM::Match best;
    best.score = 5.f;
    PM batch;
    EXPECT_EQ(batch.findAllBatched(narrow, &patch, &position, &shape, batchConfig(0), 1, 30.f, &out),
              PM::RESULT_KERNEL_FAILED);
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(batch.findBestBatched(narrow, &patch, &position, &shape, batchConfig(0), 1, &best),
              PM::RESULT_KERNEL_FAILED);
    EXPECT_EQ(best.score, 5.f);
}
