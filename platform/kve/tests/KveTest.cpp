/*
 * Exercises the image scaling, corner detection and patch matching calls of the kve API, checking
 * their pixels, scores and positions against plain reference arithmetic written here. A fixture
 * opens one session per test and records the buffers and handles that tests hand to it, so
 * teardown can release them and then check that no block or handle is left alive. The kve_host_
 * calls steer the implementation under test: they reset it, make a chosen call fail, hold its
 * worker and report counters. Asynchronous runs report into a log whose address travels as the
 * task data. The matching tests build on a derived fixture that adds a matching handle and its
 * output buffers.
 */
#include "kve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A smooth texture with blobs: corners and unique patches everywhere.
uint8_t texture(int x, int y) {
    // The terms keep v between 128 - 60 - 50 - 15 = 3 and 128 + 60 + 50 + 15 = 253, so the clamp
    // below does not flatten any region. Flat regions would give no corners and would leave NCC
    // undefined.
    const double v = 128.0 + 60.0 * std::sin(x * 0.37 + std::cos(y * 0.21) * 2.0) +
                     50.0 * std::cos(y * 0.29 - x * 0.11) + ((x / 7 + y / 5) % 3 == 0 ? 15.0 : -15.0);
    return uint8_t(std::max(0.0, std::min(255.0, v)));
}

// Reads one byte from the first plane, stepping rows by the stride rather than the width: row 1 of
// a 160 pixel wide image starts at byte 256. There is no bounds check, so callers must keep x and
// y inside the image.
uint8_t pixelAt(const kveImage& image, int x, int y) {
    return static_cast<const uint8_t*>(image.pPixels)[y * int(image.info.widthStride[0]) + x];
}

class KveTest : public ::testing::Test {
protected:
    void SetUp() override {
        kve_host_reset();
        session = kveCreateSession(0, 0);
        ASSERT_NE(session, nullptr);
    }
    // Drains the worker first, because queued runs may still use the blocks, the handles and the
    // logs. Blocks and handles go before the session, since kveDeleteSession fails while the
    // session still holds memory. Whatever a test frees itself must stay out of these vectors, or
    // the second release fails here.
    void TearDown() override {
        kve_host_wait_idle();
        for (void* block : blocks) EXPECT_EQ(kveMemFree(session, block), KVE_SUCCESS);
        for (kveHandle h : scalers) EXPECT_EQ(kveDeInitScaledown(h), KVE_SUCCESS);
        for (kveHandle h : harris) EXPECT_EQ(kveDeInitFeaturePoint(h), KVE_SUCCESS);
        for (kveHandle h : nccs) EXPECT_EQ(kveDeInitNcc(h), KVE_SUCCESS);
        EXPECT_EQ(kveDeleteSession(session), KVE_SUCCESS);
        EXPECT_EQ(kve_host_live_blocks(), 0u);
        EXPECT_EQ(kve_host_live_handles(), 0u);
        kve_host_reset();
    }

    // Allocates room for both sizes reported by the query and registers the block, so the image
    // stays valid until teardown and tests do not free it. With fill false, only the description
    // is zeroed and the pixels are left as allocated, which suits destinations.
    kveImage makeImage(uint8_t format, uint32_t w, uint32_t h, bool fill) {
        kveImage image;
        std::memset(&image, 0, sizeof(image));
        EXPECT_EQ(kveQueryImageInfo(format, w, h, &image.info), KVE_SUCCESS);
        // Starts at a nonzero value so that the check for 0 below proves the allocator wrote to
        // it.
        uint32_t flags = 7;
        image.pPixels = kveMemAlloc(session, image.info.alignedSize[0] + image.info.alignedSize[1], &flags);
        EXPECT_EQ(flags, 0u);
        blocks.push_back(image.pPixels);
        if (fill) {
            uint8_t* p = static_cast<uint8_t*>(image.pPixels);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) p[y * image.info.widthStride[0] + x] = texture(int(x), int(y));
        }
        return image;
    }

    static uint8_t at(const kveImage& image, int x, int y) { return pixelAt(image, x, y); }

    kveSessionHandle session = nullptr;
    std::vector<void*> blocks;
    std::vector<kveHandle> scalers, harris, nccs;
};

TEST_F(KveTest, ImageInfoLayouts) {
    kveImageInfo info;
    ASSERT_EQ(kveQueryImageInfo(KVE_FORMAT_LINEAR_8, 640, 480, &info), KVE_SUCCESS);
    EXPECT_EQ(info.widthStride[0], 640u);
    EXPECT_EQ(info.alignedSize[0], 640u * 480u);
    EXPECT_EQ(info.alignedSize[1], 0u);
    ASSERT_EQ(kveQueryImageInfo(KVE_FORMAT_LINEAR_8, 160, 120, &info), KVE_SUCCESS);
    // The stride is rounded up: 160 becomes 256 here and 320 becomes 512 below, while 640 above is
    // kept as it is.
    EXPECT_EQ(info.widthStride[0], 256u);
    ASSERT_EQ(kveQueryImageInfo(KVE_FORMAT_ZBFC, 320, 240, &info), KVE_SUCCESS);
    EXPECT_EQ(info.widthStride[0], 512u);
    EXPECT_EQ(info.alignedSize[0], 512u * 240u);
    EXPECT_EQ(info.alignedSize[1], 256u);
    EXPECT_EQ(info.nPlanes, 1u);
    EXPECT_NE(kveQueryImageInfo(2, 16, 16, &info), KVE_SUCCESS);
    EXPECT_NE(kveQueryImageInfo(KVE_FORMAT_LINEAR_8, 0, 16, &info), KVE_SUCCESS);
}

TEST_F(KveTest, MemoryIsCountedAndFreedOnce) {
    // Kept out of blocks because this test frees it. The refused session delete in between must
    // leave the session usable, as the free below and teardown both depend on it.
    void* block = kveMemAlloc(session, 100, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 128, 0u);
    EXPECT_EQ(kve_host_live_blocks(), 1u);
    EXPECT_EQ(kveDeleteSession(session), KVE_ERROR);  // still holds memory
    EXPECT_EQ(kveMemFree(session, block), KVE_SUCCESS);
    EXPECT_NE(kveMemFree(session, block), KVE_SUCCESS);
    EXPECT_EQ(kve_host_live_blocks(), 0u);
}

TEST_F(KveTest, ChosenCallsFail) {
    // The second argument counts the calls to let through first, so 1 hits the second allocation.
    // The failure is used up by that one call: the third allocation succeeds again, and the call
    // count of 3 includes the failed one.
    kve_host_fail_call(KVE_HOST_MEM_ALLOC, 1, 0);
    void* first = kveMemAlloc(session, 64, nullptr);
    EXPECT_NE(first, nullptr);
    blocks.push_back(first);
    EXPECT_EQ(kveMemAlloc(session, 64, nullptr), nullptr);
    void* third = kveMemAlloc(session, 64, nullptr);
    EXPECT_NE(third, nullptr);
    blocks.push_back(third);
    EXPECT_EQ(kve_host_call_count(KVE_HOST_MEM_ALLOC), 3u);
    kve_host_fail_call(KVE_HOST_START_SESSION, 0, -7);
    EXPECT_EQ(kveStartSession(session, 0), -7);
    EXPECT_EQ(kveStartSession(session, 0), KVE_SUCCESS);
    kve_host_fail_call(KVE_HOST_CREATE_SESSION, 0, 0);
    EXPECT_EQ(kveCreateSession(0, 0), nullptr);
}

TEST_F(KveTest, ScaledownCopiesAndHalves) {
    kveHandle h = kveInitScaledown(session, 30, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    scalers.push_back(h);
    kveImage src = makeImage(KVE_FORMAT_LINEAR_8, 64, 48, true);
    kveImage same = makeImage(KVE_FORMAT_ZBFC, 64, 48, false);
    kveImage half = makeImage(KVE_FORMAT_ZBFC, 32, 24, false);
    ASSERT_EQ(kveScaledown_Sync(h, 1, &src, &same), KVE_SUCCESS);
    ASSERT_EQ(kveScaledown_Sync(h, 1, &src, &half), KVE_SUCCESS);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(at(same, x, y), at(src, x, y));
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Each output pixel is the mean of a 2 x 2 block, and adding 2 before dividing rounds
            // halves up: 10, 10, 11 and 11 sum to 42, and 44 / 4 gives 11.
            const int sum = at(src, 2 * x, 2 * y) + at(src, 2 * x + 1, 2 * y) + at(src, 2 * x, 2 * y + 1) +
                            at(src, 2 * x + 1, 2 * y + 1);
            ASSERT_EQ(at(half, x, y), (sum + 2) / 4);
        }
    }
    // 40 is neither the full source width of 64 nor half of it, so this size must be refused.
    kveImage odd = makeImage(KVE_FORMAT_ZBFC, 40, 48, false);
    EXPECT_NE(kveScaledown_Sync(h, 1, &src, &odd), KVE_SUCCESS);
    EXPECT_NE(kveScaledown_Sync(h, 2, &src, &same), KVE_SUCCESS);
    // A synchronous handle has no callback to call.
    EXPECT_NE(kveScaledown_Async(h, 1, &src, &same, nullptr), KVE_SUCCESS);
}

// What one or more callbacks delivered. The atomics let the test thread read while the worker may
// still be running. The initial status is a marker that none of the tests expects, so a callback
// that did not run cannot pass for success.
struct CallbackLog {
    std::atomic<int> calls{0};
    std::atomic<int> status{12345};
    void* output = nullptr;
    void* handle = nullptr;
    void* sessionData = nullptr;
    void* taskData = nullptr;
};

// Either callback: everything it was given, and one more call.
template <class OUTPUT>
void recordCallback(int status, OUTPUT* output, kveHandle handle, void* sessionData, void* taskData) {
    // The cast requires every run submitted with this callback to pass a CallbackLog as its task
    // data, and that log must outlive the run.
    CallbackLog* log = static_cast<CallbackLog*>(taskData);
    log->output = output;
    log->handle = handle;
    log->sessionData = sessionData;
    log->taskData = taskData;
    log->status = status;
    // Incremented last, so a thread that sees the new count also sees the pointers and status
    // stored before it.
    log->calls.fetch_add(1);
}

// The pointer type selects the template instance, so a change to a callback signature in the API
// stops compilation here.
const kveScaledownCallback scaleCallback = recordCallback<kveImage>;
const kveFeaturePointCallback harrisCallback = recordCallback<kveFeaturePointOutput>;

TEST_F(KveTest, AsyncScaledownCallsBackOnceWithEverything) {
    int sessionData = 0;
    kveHandle h = kveInitScaledown(session, 30, scaleCallback, &sessionData);
    ASSERT_NE(h, nullptr);
    scalers.push_back(h);
    kveImage src = makeImage(KVE_FORMAT_LINEAR_8, 64, 48, true);
    kveImage dst = makeImage(KVE_FORMAT_ZBFC, 64, 48, false);
    CallbackLog ok, failed;
    // With the worker held, both runs stay queued, which makes the check for zero calls below
    // independent of timing.
    kve_host_hold_worker(1);
    ASSERT_EQ(kveScaledown_Async(h, 1, &src, &dst, &ok), KVE_SUCCESS);
    // Set between the two submissions, while the first run is still queued, yet expected to hit
    // the second. The completion status must therefore be bound when a run is submitted; if the
    // worker picked it up later, the first run would take the -5.
    kve_host_fail_call(KVE_HOST_SCALEDOWN_COMPLETION, 0, -5);
    ASSERT_EQ(kveScaledown_Async(h, 1, &src, &dst, &failed), KVE_SUCCESS);
    EXPECT_EQ(ok.calls.load(), 0);
    kve_host_hold_worker(0);
    kve_host_wait_idle();
    EXPECT_EQ(ok.calls.load(), 1);
    EXPECT_EQ(ok.status.load(), KVE_SUCCESS);
    EXPECT_EQ(ok.output, &dst);
    EXPECT_EQ(ok.handle, h);
    EXPECT_EQ(ok.sessionData, &sessionData);
    EXPECT_EQ(failed.calls.load(), 1);
    EXPECT_EQ(failed.status.load(), -5);
    EXPECT_EQ(kve_host_callback_count(), 2u);
    EXPECT_EQ(at(dst, 10, 10), at(src, 10, 10));
    // A failed submission differs from a failed completion: the error is returned directly and no
    // callback follows, so the count for ok stays at 1.
    kve_host_fail_call(KVE_HOST_SCALEDOWN_ASYNC, 0, -3);
    EXPECT_EQ(kveScaledown_Async(h, 1, &src, &dst, &ok), -3);
    kve_host_wait_idle();
    EXPECT_EQ(ok.calls.load(), 1);
}

TEST_F(KveTest, DeInitWaitsForQueuedRuns) {
    // Not added to scalers, because the test releases the handle itself. There is no explicit wait
    // either: the count of 3 after kveDeInitScaledown shows that the release drained the queue.
    kveHandle h = kveInitScaledown(session, 30, scaleCallback, nullptr);
    ASSERT_NE(h, nullptr);
    kveImage src = makeImage(KVE_FORMAT_LINEAR_8, 64, 48, true);
    kveImage dst = makeImage(KVE_FORMAT_ZBFC, 64, 48, false);
    CallbackLog log;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kveScaledown_Async(h, 1, &src, &dst, &log), KVE_SUCCESS);
    EXPECT_EQ(kveDeInitScaledown(h), KVE_SUCCESS);
    EXPECT_EQ(log.calls.load(), 3);
}

// Harris response of the stand-in, computed directly in double arithmetic.
double directResponse(const kveImage& image, int x, int y) {
    double sxx = 0, syy = 0, sxy = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int px = x + dx, py = y + dy;
            const double gx = double(pixelAt(image, px + 1, py)) - pixelAt(image, px - 1, py);
            const double gy = double(pixelAt(image, px, py + 1)) - pixelAt(image, px, py - 1);
            sxx += gx * gx;
            syy += gy * gy;
            sxy += gx * gy;
        }
    }
    return std::floor((sxx * syy - sxy * sxy - std::floor((sxx + syy) * (sxx + syy) / 16.0)) / 256.0);
}

TEST_F(KveTest, FeaturePointsAreHarrisMaxima) {
    const uint32_t w = 48, h = 40;
    kveImage image = makeImage(KVE_FORMAT_ZBFC, w, h, true);
    kveFeaturePointConfig config;
    std::memset(&config, 0, sizeof(config));
    config.imageInfo = image.info;
    kveOutputMemReq req = {0, 0};
    kveHandle handle = kveInitFeaturePoint(session, &config, &req, 30, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    harris.push_back(handle);
    // Room for one 8 byte entry per pixel, so the list fits even if every pixel passes the
    // threshold.
    EXPECT_EQ(req.size, w * h * 8u);
    kveFeaturePointOutput out;
    std::memset(&out, 0, sizeof(out));
    out.pFeaturePoints = static_cast<kveFeaturePoint*>(kveMemAlloc(session, req.size, nullptr));
    blocks.push_back(out.pFeaturePoints);
    const uint32_t shift = 6, threshold = 20;
    ASSERT_EQ(kveFeaturePoint_Sync(handle, &image, shift, threshold, &out), KVE_SUCCESS);

    // Every pixel above the threshold is listed in raster order; only maxima keep a score.
    std::vector<double> r(w * h, 0.0);
    for (uint32_t y = 2; y + 2 < h; ++y)
        for (uint32_t x = 2; x + 2 < w; ++x) r[y * w + x] = directResponse(image, int(x), int(y));
    uint32_t k = 0, peaks = 0;
    double best = 0;
    for (uint32_t y = 2; y + 2 < h; ++y) {
        for (uint32_t x = 2; x + 2 < w; ++x) {
            const double v = r[y * w + x];
            // Mirrors a right shift by 6 and a cap at the 16 bit score range. With a threshold of
            // 20, the smallest response that is listed is 21 * 64 = 1344.
            const double shifted = std::min(std::floor(v / 64.0), 65535.0);
            if (v <= 0 || shifted <= threshold) continue;
            // Stops before reading past the reported list when fewer points were found than
            // expected.
            ASSERT_LT(k, out.nFeaturePoints);
            const kveFeaturePoint& e = out.pFeaturePoints[k++];
            ASSERT_EQ(e.x, x);
            ASSERT_EQ(e.y, y);
            bool peak = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (!dx && !dy) continue;
                    const double o = r[(y + dy) * w + (x + dx)];
                    // Ties go to the pixel that comes first in raster order: neighbours above or
                    // to the left win when equal, later ones only when greater. Two equal
                    // responses at x = 10 and 11 therefore leave a score at 10 and a 0 at 11.
                    if ((dy < 0 || (dy == 0 && dx < 0)) ? o >= v : o > v) peak = false;
                }
            EXPECT_EQ(e.score, peak ? uint16_t(shifted) : 0) << x << "," << y;
            peaks += peak;
            best = std::max(best, v);
        }
    }
    EXPECT_EQ(k, out.nFeaturePoints);
    // Guards against an image with hardly any maxima, on which the score comparison above would
    // prove little.
    EXPECT_GT(peaks, 5u);
    // The reported maximum is the full response, without the shift and cap applied to the entries'
    // scores.
    EXPECT_EQ(out.maxFeaturePointScore, uint32_t(best));
}

TEST(KveScoreShift, KeepsScoresBelow32768) {
    // An input of 0 gives a shift of 4, not 0. The others give the smallest shift that brings the
    // value under 32768: 32768 needs 1, and 1 << 30 needs 16, which leaves 16384.
    EXPECT_EQ(kveGetFpxScoreShift(0), 4u);
    EXPECT_EQ(kveGetFpxScoreShift(32767), 0u);
    EXPECT_EQ(kveGetFpxScoreShift(32768), 1u);
    EXPECT_EQ(kveGetFpxScoreShift(1u << 30), 16u);
}

TEST_F(KveTest, AsyncFeaturePointsMatchSync) {
    kveImage image = makeImage(KVE_FORMAT_ZBFC, 40, 32, true);
    kveFeaturePointConfig config;
    std::memset(&config, 0, sizeof(config));
    config.imageInfo = image.info;
    kveOutputMemReq req;
    int engineData = 0;
    kveHandle handle = kveInitFeaturePoint(session, &config, &req, 30, harrisCallback, &engineData);
    ASSERT_NE(handle, nullptr);
    harris.push_back(handle);
    kveFeaturePointOutput syncOut, asyncOut;
    std::memset(&syncOut, 0, sizeof(syncOut));
    std::memset(&asyncOut, 0, sizeof(asyncOut));
    syncOut.pFeaturePoints = static_cast<kveFeaturePoint*>(kveMemAlloc(session, req.size, nullptr));
    asyncOut.pFeaturePoints = static_cast<kveFeaturePoint*>(kveMemAlloc(session, req.size, nullptr));
    blocks.push_back(syncOut.pFeaturePoints);
    blocks.push_back(asyncOut.pFeaturePoints);
    ASSERT_EQ(kveFeaturePoint_Sync(handle, &image, 4, 0, &syncOut), KVE_SUCCESS);
    CallbackLog log;
    ASSERT_EQ(kveFeaturePoint_Async(handle, &image, 4, 0, &asyncOut, &log), KVE_SUCCESS);
    kve_host_wait_idle();
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_EQ(log.status.load(), KVE_SUCCESS);
    EXPECT_EQ(log.output, &asyncOut);
    EXPECT_EQ(log.sessionData, &engineData);
    ASSERT_EQ(asyncOut.nFeaturePoints, syncOut.nFeaturePoints);
    // Compares raw entries of 8 bytes each. The count is asserted equal first, so both buffers
    // hold at least that many.
    EXPECT_EQ(std::memcmp(asyncOut.pFeaturePoints, syncOut.pFeaturePoints, syncOut.nFeaturePoints * 8), 0);
    EXPECT_EQ(asyncOut.maxFeaturePointScore, syncOut.maxFeaturePointScore);

    CallbackLog failed;
    kve_host_fail_call(KVE_HOST_FEATURE_POINT_COMPLETION, 0, -9);
    ASSERT_EQ(kveFeaturePoint_Async(handle, &image, 4, 0, &asyncOut, &failed), KVE_SUCCESS);
    kve_host_wait_idle();
    EXPECT_EQ(failed.calls.load(), 1);
    EXPECT_EQ(failed.status.load(), -9);
    // An image larger than the handle's level does not fit its buffer.
    kveImage larger = makeImage(KVE_FORMAT_ZBFC, 80, 64, true);
    EXPECT_NE(kveFeaturePoint_Sync(handle, &larger, 4, 0, &syncOut), KVE_SUCCESS);
}

// Packs the top left corner of a search area centred on (x, y) into the first record word. Seen in
// quarter pixels, x starts at bit 2 and y at bit 17, the layout in which the first result position
// is read back. For x = 42, 33 << 4 = 528, and 528 >> 2 = 132 quarters = 33 pixels. The low two
// bits stay 0 for a tracking search. Both coordinates must be at least 9, or the subtraction wraps
// into other bits.
uint32_t trackWord0(int x, int y) { return uint32_t(x - 9) << 4 | uint32_t(y - 9) << 19; }

// Normalised cross correlation of an 8 x 8 patch with the image block whose top left corner is (x,
// y). Multiplying by 64 instead of dividing by the pixel count leaves the ratio unchanged and lies
// in -1 to 1. A flat patch or block makes the root 0, so callers need texture in both.
double directNcc(const uint8_t* patch, const kveImage& image, int x, int y) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const double a = patch[r * 8 + c], b = pixelAt(image, x + c, y + r);
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
        }
    const double va = 64 * saa - sa * sa, vb = 64 * sbb - sb * sb;
    return (64 * sab - sa * sb) / std::sqrt(va * vb);
}

class KveNccTest : public KveTest {
protected:
    // Must run before a test matches anything: it creates the handle for this image's size and
    // gives out its buffers. Teardown releases all of them through the base fixture's vectors.
    void init(const kveImage& image) {
        kveNccConfig config;
        std::memset(&config, 0, sizeof(config));
        config.imageInfo = image.info;
        config.config = 256;
        kveOutputMemReq req;
        handle = kveInitNcc(session, &config, &req, 30, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        nccs.push_back(handle);
        // Matches 750 features with four results each. The first size counts scores, hence the
        // doubling for 16 bit values below, while the second is already in bytes: 3000 positions
        // of 4 bytes.
        EXPECT_EQ(req.size, 3000u);
        EXPECT_EQ(req.size2, 12000u);
        out.pScores = static_cast<int16_t*>(kveMemAlloc(session, 2 * req.size, nullptr));
        out.pPositions = static_cast<uint32_t*>(kveMemAlloc(session, req.size2, nullptr));
        out.reserved = 0;
        out.nBestPositionSize = 0;
        blocks.push_back(out.pScores);
        blocks.push_back(out.pPositions);
    }
    // Copies the 8 x 8 block from (x - 4, y - 4) to (x + 3, y + 3), so the centre is the pixel at
    // row 4, column 4. This is why the checks add 4 to turn a reported corner into a centre.
    void cutPatch(const kveImage& image, int x, int y, uint8_t* patch) {
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) patch[r * 8 + c] = at(image, x - 4 + c, y - 4 + r);
    }
    kveHandle handle = nullptr;
    kveNccOutput out;
};

TEST_F(KveNccTest, TrackingCandidatesAgainstDirectNcc) {
    kveImage image = makeImage(KVE_FORMAT_ZBFC, 96, 80, true);
    init(image);
    uint8_t patches[2 * 64];
    cutPatch(image, 40, 30, patches);       // true centre (40, 30)
    cutPatch(image, 60, 50, patches + 64);  // true centre (60, 50)
    // The predictions miss the true centres by (2, -1) and (-3, 3), inside the 5 pixels that the
    // search covers on each side.
    kveNccSearchInfo records[2] = {{{trackWord0(42, 29), 0, 0, 0}}, {{trackWord0(57, 53), 0, 0, 0}}};
    ASSERT_EQ(kveNcc_Sync(handle, &image, patches, records, 2, &out), KVE_SUCCESS);
    EXPECT_EQ(out.nBestPositionSize, 2u);
    const int centres[2][2] = {{40, 30}, {60, 50}};
    const int predicted[2][2] = {{42, 29}, {57, 53}};
    for (int f = 0; f < 2; ++f) {
        // The best candidate: the exact match, score 128 x 16; the parabola through
        // its neighbours moves it by at most a quarter pixel.
        EXPECT_EQ(out.pScores[4 * f], 2048);
        const uint32_t w0 = out.pPositions[4 * f];
        // An exact match at centre 40 has its corner at 36, stored as 144 quarters: 144 * 0.25 + 4
        // = 40.
        EXPECT_NEAR(((w0 >> 2) & 0x7FFF) * 0.25 + 4, double(centres[f][0]), 0.25);
        EXPECT_NEAR(((w0 >> 17) & 0x7FFF) * 0.25 + 4, double(centres[f][1]), 0.25);
        // The other three: the next best placements of the area, by a direct NCC.
        std::vector<double> all;
        for (int j = 0; j < 11; ++j)
            for (int i = 0; i < 11; ++i)
                all.push_back(directNcc(patches + 64 * f, image, predicted[f][0] - 9 + i, predicted[f][1] - 9 + j));
        std::sort(all.begin(), all.end(), std::greater<double>());
        for (int k = 1; k < 4; ++k) {
            // Scores use 2048 for a correlation of 1, so the tolerance is one score step.
            EXPECT_NEAR(out.pScores[4 * f + k] / 2048.0, all[k], 1.0 / 2048) << f << " " << k;
            const uint32_t w = out.pPositions[4 * f + k];
            // Positions after the first are packed differently: x starts at bit 0 and y at bit 16,
            // against 2 and 17 for the first.
            const double x = (w & 0x7FFF) * 0.25 + 4, y = ((w >> 16) & 0x7FFF) * 0.25 + 4;
            // Five pixels of search plus half a pixel of room for the position refined between
            // pixels.
            EXPECT_LE(std::fabs(x - predicted[f][0]), 5.5);
            EXPECT_LE(std::fabs(y - predicted[f][1]), 5.5);
        }
    }
}

TEST_F(KveNccTest, StereoSearchesFourAreasAlongTheRow) {
    kveImage image = makeImage(KVE_FORMAT_ZBFC, 128, 48, true);
    init(image);
    uint8_t patch[64];
    cutPatch(image, 70, 20, patch);
    // Windows starting at xs = 40, 51, 62, 73 (corners 9 pixels left), row 21.
    const int xs[4] = {40, 51, 62, 73};
    kveNccSearchInfo record;
    // The 3 in the low bits selects four areas with one result each, where 0 gave four results
    // from one area. The other words carry the remaining corners in plain quarter pixels: 73
    // becomes 64 * 4 = 256.
    record.word[0] = 3u | uint32_t(xs[0] - 9) << 4 | uint32_t(21 - 9) << 19;
    for (int k = 1; k < 4; ++k) record.word[k] = uint32_t(xs[k] - 9) * 4 | uint32_t(21 - 9) * 4 << 16;
    ASSERT_EQ(kveNcc_Sync(handle, &image, patch, &record, 1, &out), KVE_SUCCESS);
    for (int k = 0; k < 4; ++k) {
        const uint32_t w = out.pPositions[k];
        const double x = (k == 0 ? (w >> 2) & 0x7FFF : w & 0x7FFF) * 0.25 + 4;
        EXPECT_GE(x, xs[k] - 5 - 0.5);
        EXPECT_LE(x, xs[k] + 5 + 0.5);
        // The area's best score by a direct NCC.
        double best = -2;
        for (int j = 0; j < 11; ++j)
            for (int i = 0; i < 11; ++i) best = std::max(best, directNcc(patch, image, xs[k] - 9 + i, 12 + j));
        EXPECT_NEAR(out.pScores[k] / 2048.0, best, 1.0 / 2048);
    }
    // The true position (70, 20) lies in the fourth window (centres 68 to 78).
    EXPECT_EQ(out.pScores[3], 2048);
    EXPECT_NEAR((out.pPositions[3] & 0x7FFF) * 0.25 + 4, 70.0, 0.25);
    EXPECT_NEAR(((out.pPositions[3] >> 16) & 0x7FFF) * 0.25 + 4, 20.0, 0.25);
}

TEST_F(KveNccTest, RefusesWrongSizesAndTooManyFeatures) {
    kveImage image = makeImage(KVE_FORMAT_ZBFC, 64, 48, true);
    kveImage other = makeImage(KVE_FORMAT_ZBFC, 32, 24, true);
    init(image);
    // Sized for 751 features so that even the call expected to be refused is given arrays as long
    // as its count claims.
    std::vector<uint8_t> patches(64 * 751, 0);
    std::vector<kveNccSearchInfo> records(751);
    std::memset(records.data(), 0, records.size() * sizeof(kveNccSearchInfo));
    EXPECT_NE(kveNcc_Sync(handle, &other, patches.data(), records.data(), 1, &out), KVE_SUCCESS);
    EXPECT_NE(kveNcc_Sync(handle, &image, patches.data(), records.data(), 751, &out), KVE_SUCCESS);
    // The limit itself is accepted, and the handle still works after two refused calls.
    EXPECT_EQ(kveNcc_Sync(handle, &image, patches.data(), records.data(), 750, &out), KVE_SUCCESS);
    EXPECT_EQ(out.nBestPositionSize, 750u);
    // A flat patch correlates with nothing.
    EXPECT_EQ(out.pScores[0], 0);
}

TEST_F(KveNccTest, LastRecordsAreKeptForInspection) {
    kveImage image = makeImage(KVE_FORMAT_ZBFC, 64, 48, true);
    init(image);
    uint8_t patches[128] = {};
    kveNccSearchInfo records[2] = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};
    ASSERT_EQ(kveNcc_Sync(handle, &image, patches, records, 2, &out), KVE_SUCCESS);
    kveNccSearchInfo seen;
    ASSERT_EQ(kve_host_last_ncc_record(1, &seen), 0);
    EXPECT_EQ(seen.word[0], 5u);
    EXPECT_EQ(seen.word[3], 8u);
    // Indices start at 0, so 2 is the first one past the two submitted records.
    EXPECT_NE(kve_host_last_ncc_record(2, &seen), 0);
    EXPECT_EQ(kve_host_last_ncc_count(), 2u);
}

}  // namespace
