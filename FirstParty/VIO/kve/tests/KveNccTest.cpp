// The accelerator client's NCC searches: the search records it hands over, the
// tracking results per slot, the stereo windows and status rules, the batch
// capacity, and results whose length differs from the request.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AR/CV/Image/Image.h"
#include "KVE/KveProcessor.h"
#include "KveTestSupport.h"
#include "VkTest/LogCapture.h"
#include "kve.h"

namespace {

using KVE::KveProcessor;
using KVE::Match;
using KVE::Patch;
using AR::Math::Vec2F;
using AR::Math::Vec2I;

// A smooth pattern with small brightness steps, computed from the coordinates alone. Images and
// patches both draw on it, so a patch matches its place pixel for pixel.
uint8_t texture(int x, int y) {
    const double v = 128.0 + 60.0 * std::sin(x * 0.37 + std::cos(y * 0.21) * 2.0) +
                     50.0 * std::cos(y * 0.29 - x * 0.11) + ((x / 7 + y / 5) % 3 == 0 ? 15.0 : -15.0);
    // The terms add up to between 3 and 253, so the clamp changes nothing for this pattern and the
    // cast merely drops the fraction.
    return uint8_t(std::max(0.0, std::min(255.0, v)));
}

// Position words of the results: a coordinate c is the field (c - 4) x 4.
uint32_t resultWord0(float x, float y) {
    // The inverse of the client's decoding of a slot's first word. (50, 40) becomes the fields 184
    // and 144, placed at bits 2 and 17. Multiples of a quarter pixel come back exactly.
    return uint32_t((x - 4.0f) * 4.0f) << 2 | uint32_t((y - 4.0f) * 4.0f) << 17;
}
// The layout of the other three words of a slot, with the fields at bits 0 and 16: (110, 55)
// becomes 424 and 204.
uint32_t resultWordN(float x, float y) { return uint32_t((x - 4.0f) * 4.0f) | uint32_t((y - 4.0f) * 4.0f) << 16; }

// Gives every test a stereo client whose two cameras show the same texture, so the right place of
// a patch is the same in both images. The patches and the levels must apply the same shifts for
// that to hold.
class KveNccClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        kve_host_reset();
        // Set before init copies the configuration. The searches then run without waiting for
        // conversions.
        config.ScalerParams.bAsyncEnable = false;
        ASSERT_TRUE(client.init(true, config, Vec2I(640, 480)));
        for (size_t c = 0; c < 2; ++c) {
            for (int l = 0; l < 3; ++l) {
                AR::CV::Image8 view = client.getPyramidImg(c, size_t(l));
                // Each level is shifted by 7 columns and 5 rows per step, so levels differ in
                // content and a search on the wrong one would not find its patch.
                for (int y = 0; y < view.size().getItem(1); ++y)
                    for (int x = 0; x < view.size().getItem(0); ++x) view.at(x, y) = texture(x + 7 * l, y + 5 * l);
            }
        }
        // Has to follow the pixel writes, since the searches read the converted levels and not
        // these views.
        ASSERT_TRUE(client.runZbfcConverter());
    }
    void TearDown() override { kve_host_reset(); }

    // Cuts the 8 x 8 patch that covers cx - 4 to cx + 3 and cy - 4 to cy + 3, so the centre lies
    // at row 4, column 4. The level shift repeats the one in SetUp.
    static Patch patchAt(int l, int cx, int cy) {
        Patch p;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) p[unsigned(r * 8 + c)] = texture(cx - 4 + c + 7 * l, cy - 4 + r + 5 * l);
        return p;
    }

    static kveNccSearchInfo record(uint32_t i) {
        kveNccSearchInfo r;
        std::memset(&r, 0, sizeof(r));
        EXPECT_EQ(kve_host_last_ncc_record(i, &r), 0);
        return r;
    }

    void addRequest(int idx, const Vec2I& start, const Vec2I& xRange = Vec2I(0, 639),
                    const Vec2I& yRange = Vec2I(0, 479)) {
        // The patch is the same for all requests. The default ranges span the whole 640 x 480
        // image, so a test has to narrow them to provoke a range status.
        client.addStereoMatchData(idx, patchAt(0, 100, 100), start, xRange, yRange, Vec2F(0.1f, 0.2f),
                                  Vec2F(0.3f, 0.4f), Vec2F(0.5f, 0.6f));
    }

    KVE::KveProcessorConfig config;
    KveProcessor client;
};

TEST_F(KveNccClientTest, TrackingRecordsAndInvalidSlots) {
    // Level 1 is 320 x 240. The slots are an ordinary position, one too close to the left edge,
    // one just far enough in to be moved, and one whose x equals the width.
    Patch patches[4] = {patchAt(1, 100, 50), patchAt(1, 6, 50), patchAt(1, 7, 7), patchAt(1, 320, 50)};
    Vec2I positions[4] = {Vec2I(100, 50), Vec2I(6, 50), Vec2I(7, 7), Vec2I(320, 50)};
    const KveProcessor::NCCResult out = client.runNcc(1, patches, positions, 85.0f, 4, 0);
    ASSERT_EQ(out.matches.size(), 4u);
    // The search records: (100, 50) -> 0x014805B0; (7, 7) sent as (9, 9).
    EXPECT_EQ(record(0).word[0], 0x014805B0u);
    // Both fields count from 9, with x at bit 4 and y at bit 19. (100, 50) gives 91 << 4 | 41 <<
    // 19, the value above. The refused x = 6 is sent as 0 instead of going negative.
    EXPECT_EQ(record(1).word[0], uint32_t(0) << 4 | uint32_t(50 - 9) << 19);
    EXPECT_EQ(record(2).word[0], 0u);
    // Tracking uses one window per slot, so the other three words stay empty.
    for (int k = 1; k < 4; ++k) EXPECT_EQ(record(0).word[k], 0u);
    EXPECT_EQ(positions[0], Vec2I(100, 50));
    // The positions are rewritten in place: x = 6 is refused, while (7, 7) is still accepted and
    // moved to (9, 9).
    EXPECT_EQ(positions[1], Vec2I(-1, -1));
    EXPECT_EQ(positions[2], Vec2I(9, 9));
    EXPECT_EQ(positions[3], Vec2I(-1, -1));  // x = width of level 1
    // Slot 0 finds its patch; the invalid slots come back with status 1 and score 0.
    EXPECT_EQ(out.matches[0].status, 0);
    EXPECT_EQ(out.matches[0].score, 128.0f);
    // A quarter pixel is one step of the position field.
    EXPECT_NEAR(out.matches[0].x, 100.0f, 0.25f);
    EXPECT_NEAR(out.matches[0].y, 50.0f, 0.25f);
    for (int k : {1, 3}) {
        EXPECT_EQ(out.matches[k].status, 1) << k;
        EXPECT_EQ(out.matches[k].score, 0.0f) << k;
        EXPECT_EQ(out.matches[k].featureIdx, k);
    }
    // Whether the moved slot 2 finds its patch is left open; the count only has to agree with its
    // status.
    EXPECT_EQ(out.numGood, 1 + (out.matches[2].status == 0 ? 1 : 0));
}

TEST_F(KveNccClientTest, TrackingScoresAndLevelBounds) {
    // Scores are raw sixteenths as the accelerator delivers them, so 1440 stands for 90 and 1360
    // for 85.
    struct Case {
        int16_t score;
        float x, y;
        float minScore;
        uint8_t status;
        float expectedScore;
    };
    const Case cases[] = {
        {16400, 50.0f, 40.0f, 85.0f, 1, 0.0f},    // 1025: counts as 0
        {16384, 50.0f, 40.0f, 85.0f, 0, 1024.0f},  // 1024 is kept
        {1440, 50.25f, 40.75f, 85.0f, 0, 90.0f},
        {1360, 50.0f, 40.0f, 85.0f, 1, 0.0f},      // 85 is not above 85
        {1440, 160.0f, 40.0f, 85.0f, 1, 0.0f},     // beyond level 2 (160 x 120)
        {1440, 50.0f, 120.0f, 85.0f, 1, 0.0f},
    };
    const uint32_t n = sizeof(cases) / sizeof(cases[0]);
    std::vector<int16_t> scores(4 * n, 0);
    std::vector<uint32_t> words(4 * n, 0);
    std::vector<Patch> patches(n);
    // All positions are valid, so a refused slot can only be due to its score or its returned
    // place.
    std::vector<Vec2I> positions(n, Vec2I(50, 40));
    for (uint32_t i = 0; i < n; ++i) {
        // Only the first of the four entries is set, as tracking does not read the others.
        scores[4 * i] = cases[i].score;
        words[4 * i] = resultWord0(cases[i].x, cases[i].y);
    }
    kve_host_set_ncc_result(scores.data(), words.data(), n);
    const KveProcessor::NCCResult out = client.runNcc(2, patches.data(), positions.data(), 85.0f, int(n), 0);
    ASSERT_EQ(out.matches.size(), n);
    int good = 0;
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(out.matches[i].status, cases[i].status) << i;
        EXPECT_EQ(out.matches[i].score, cases[i].expectedScore) << i;
        // The place is reported for refused slots too, even when it lies outside the level.
        EXPECT_EQ(out.matches[i].x, cases[i].x) << i;
        EXPECT_EQ(out.matches[i].y, cases[i].y) << i;
        good += cases[i].status == 0;
    }
    EXPECT_EQ(out.numGood, good);
}

TEST_F(KveNccClientTest, ShortOrFailedResultsMatchNothing) {
    std::vector<Patch> patches(3);
    std::vector<Vec2I> positions(3, Vec2I(50, 40));
    int16_t scores[8] = {1600, 0, 0, 0, 1600, 0, 0, 0};
    uint32_t words[8] = {resultWord0(50, 40), 0, 0, 0, resultWord0(50, 40), 0, 0, 0};
    KveTest::IdleLogCapture log;
    // Two results for three requested features: none is used, not even the two that look valid.
    kve_host_set_ncc_result(scores, words, 2);
    KveProcessor::NCCResult out = client.runNcc(2, patches.data(), positions.data(), 85.0f, 3, 0);
    EXPECT_EQ(out.numGood, 0);
    EXPECT_TRUE(out.matches.empty());
    EXPECT_EQ(log.asserts("results.nBestPositionSize == (uint32_t)nFeatures"), 1);

    kve_host_fail_call(KVE_HOST_NCC_SYNC, 0, -4);
    out = client.runNcc(2, patches.data(), positions.data(), 85.0f, 3, 0);
    EXPECT_EQ(out.numGood, 0);
    EXPECT_TRUE(out.matches.empty());
    EXPECT_EQ(log.countExactly("AR ERROR: kveNcc_Sync() failed with error code -4"), 1);

    // More slots than the callers' blocks hold are refused before anything is written.
    std::vector<Patch> many(401);
    std::vector<Vec2I> manyPositions(401, Vec2I(50, 40));
    out = client.runNcc(2, many.data(), manyPositions.data(), 85.0f, 401, 0);
    EXPECT_TRUE(out.matches.empty());
    EXPECT_EQ(log.asserts("nFeatures <= MAX_NCC_FEATURES"), 1);
    // The first position would have been changed only by a run that got past the size check.
    EXPECT_EQ(manyPositions[0], Vec2I(50, 40));

    // Stereo: a result shorter than the batch matches nothing.
    client.clearStereoMatchData();
    addRequest(0, Vec2I(100, 100));
    addRequest(1, Vec2I(200, 100));
    int16_t one[4] = {1600, 0, 0, 0};
    uint32_t oneWords[4] = {resultWord0(100, 100), 0, 0, 0};
    kve_host_set_ncc_result(one, oneWords, 1);
    const KveProcessor::StereoResult stereo = client.runStereo(1, 95);
    EXPECT_EQ(stereo.numGood, 0);
    EXPECT_TRUE(stereo.matches.empty());
    EXPECT_TRUE(stereo.searchInfo.empty());
    EXPECT_EQ(log.asserts("results.nBestPositionSize == impl->mNccProcessor.mStereoRightCamPix.size()"), 1);
}

TEST_F(KveNccClientTest, StereoWindowsAlongTheRow) {
    struct Case {
        int x;
        int windows[4];
    };
    // The first window lies 17 left of the start but not below 9, the next ones follow 11 apart,
    // and none goes past 639. 100 gives 83, 94, 105, 116. 25 would give 8, is raised to 9 and so
    // equals 26. 640 gives 623, 634 and then 639 twice instead of 645 and 656.
    const Case cases[] = {{25, {9, 20, 31, 42}},
                          {26, {9, 20, 31, 42}},
                          {100, {83, 94, 105, 116}},
                          {640, {623, 634, 639, 639}}};
    client.clearStereoMatchData();
    for (const Case& c : cases) addRequest(c.x, Vec2I(c.x, 5));
    const KveProcessor::StereoResult result = client.runStereo(1, 95);
    ASSERT_EQ(result.matches.size(), 4u);
    ASSERT_EQ(kve_host_last_ncc_count(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        const kveNccSearchInfo r = record(i);
        EXPECT_EQ(r.word[0] & 3u, 3u);
        // The first window is sent in whole pixels counted from 9, so 83 becomes 74.
        EXPECT_EQ((r.word[0] >> 4) & 0x1FFFu, uint32_t(cases[i].windows[0] - 9)) << cases[i].x;
        EXPECT_EQ(r.word[0] >> 19, uint32_t(9 - 9));  // y = 5 sent as 9
        for (int k = 1; k < 4; ++k) {
            // The other windows are sent in quarter pixels from the same origin, so 94 becomes 85
            // * 4 = 340.
            EXPECT_EQ(r.word[k] & 0x7FFFu, uint32_t((cases[i].windows[k] - 9) * 4)) << cases[i].x << " " << k;
            EXPECT_EQ((r.word[k] >> 16) & 0x7FFFu, 0u);
        }
        EXPECT_EQ(result.matches[i].featureIdx, cases[i].x);
        EXPECT_EQ(result.searchInfo[i].featureIdx, cases[i].x);
        EXPECT_EQ(result.searchInfo[i].rightCamInf, Vec2F(0.5f, 0.6f));
    }
}

TEST_F(KveNccClientTest, StereoStatusRules) {
    // Raw scores are sixteenths: 1600 is 100, 1520 is 95, 1504 is 94 and 1456 is 91. Each case
    // changes one condition around a limit of the status rules.
    struct Case {
        const char* name;
        int16_t scores[4];
        float xs[4];
        float y;
        uint8_t status;
        float score;
        float x;
    };
    // Window x range 100..120, y range 50..60; image 640 x 480; minimum 95.
    const Case cases[] = {
        {"ambiguous 3 px apart", {1600, 1520, 800, 640}, {110, 113, 130, 140}, 55, 2, 0.0f, 110},
        {"close 1 px apart", {1600, 1520, 800, 640}, {110, 111, 130, 140}, 55, 0, 100.0f, 110},
        {"distinct 100 and 91", {1600, 1456, 800, 640}, {110, 130, 140, 150}, 55, 0, 100.0f, 110},
        {"below the minimum", {1504, 800, 640, 320}, {110, 130, 140, 150}, 55, 1, 94.0f, 110},
        {"best later, ambiguous earlier", {1520, 1600, 800, 640}, {105, 110, 140, 150}, 55, 2, 0.0f, 110},
        {"1 px left of the range", {1600, 800, 640, 320}, {99, 130, 140, 150}, 55, 0, 100.0f, 99},
        {"1.25 px left of the range", {1600, 800, 640, 320}, {98.75f, 130, 140, 150}, 55, 3, 100.0f, 98.75f},
        {"1 px right of the range", {1600, 800, 640, 320}, {121, 130, 140, 150}, 55, 0, 100.0f, 121},
        {"3 rows above", {1600, 800, 640, 320}, {110, 130, 140, 150}, 47, 0, 100.0f, 110},
        {"3.25 rows below", {1600, 800, 640, 320}, {110, 130, 140, 150}, 63.25f, 3, 100.0f, 110},
    };
    const uint32_t n = sizeof(cases) / sizeof(cases[0]);
    std::vector<int16_t> scores(4 * n);
    std::vector<uint32_t> words(4 * n);
    client.clearStereoMatchData();
    for (uint32_t i = 0; i < n; ++i) {
        addRequest(int(i), Vec2I(110, 55), Vec2I(100, 120), Vec2I(50, 60));
        for (int k = 0; k < 4; ++k) {
            scores[4 * i + k] = cases[i].scores[k];
            // The first word has its own layout, so the four windows of a request cannot share one
            // encoder.
            words[4 * i + k] = k == 0 ? resultWord0(cases[i].xs[k], cases[i].y) : resultWordN(cases[i].xs[k], cases[i].y);
        }
    }
    kve_host_set_ncc_result(scores.data(), words.data(), n);
    const KveProcessor::StereoResult result = client.runStereo(1, 95);
    ASSERT_EQ(result.matches.size(), n);
    int good = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Match& m = result.matches[i];
        EXPECT_EQ(m.status, cases[i].status) << cases[i].name;
        // Exact comparison works because all scores are sixteenths and all places quarter pixels,
        // which a float holds without rounding.
        EXPECT_EQ(m.score, cases[i].score) << cases[i].name;
        EXPECT_EQ(m.x, cases[i].x) << cases[i].name;
        EXPECT_EQ(m.y, cases[i].y) << cases[i].name;
        good += m.status == 0;
    }
    EXPECT_EQ(result.numGood, good);
}

TEST_F(KveNccClientTest, StereoFindsThePatchOnTheRow) {
    client.clearStereoMatchData();
    // The right image (camera 1) holds the same texture; the true place is (100, 100).
    client.addStereoMatchData(7, patchAt(0, 100, 100), Vec2I(104, 100), Vec2I(90, 120), Vec2I(98, 102),
                              Vec2F(0, 0), Vec2F(0, 0), Vec2F(0, 0));
    // The search starts 4 pixels right of the true place, so the result has to come from the
    // search and not from the start position.
    const KveProcessor::StereoResult result = client.runStereo(1, 95);
    ASSERT_EQ(result.matches.size(), 1u);
    EXPECT_EQ(result.numGood, 1);
    EXPECT_EQ(result.matches[0].status, 0);
    EXPECT_NEAR(result.matches[0].x, 100.0f, 0.25f);
    EXPECT_NEAR(result.matches[0].y, 100.0f, 0.25f);
    EXPECT_EQ(result.matches[0].featureIdx, 7);
    // The batch stays until cleared.
    EXPECT_EQ(client.getBatchFeatureNumber(), 1u);
    client.clearStereoMatchData();
    EXPECT_EQ(client.getBatchFeatureNumber(), 0u);
}

TEST_F(KveNccClientTest, BatchHolds750Requests) {
    client.clearStereoMatchData();
    KveTest::IdleLogCapture log;
    // One request more than the batch holds. The starts run over x 100 to 499 and y 50 to 349, all
    // inside the image.
    for (int i = 0; i < 751; ++i) addRequest(i, Vec2I(100 + i % 400, 50 + i % 300));
    EXPECT_EQ(client.getBatchFeatureNumber(), 750u);
    EXPECT_EQ(log.asserts("current_size<MAX_SIZE"), 1);
    const KveProcessor::StereoResult result = client.runStereo(1, 95);
    EXPECT_EQ(result.matches.size(), 750u);
    // The last entry is the 750th request, so the extra one was dropped and did not replace a
    // stored one.
    EXPECT_EQ(result.searchInfo[749].featureIdx, 749);
    // An empty batch is reported; the accelerator then searches nothing.
    client.clearStereoMatchData();
    const KveProcessor::StereoResult empty = client.runStereo(1, 95);
    EXPECT_TRUE(empty.matches.empty());
    EXPECT_EQ(log.asserts("index<current_size"), 1);
}

}  // namespace
