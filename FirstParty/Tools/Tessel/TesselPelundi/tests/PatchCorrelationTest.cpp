#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VkTest/BoundedWait.h"
#include "VkTest/KalLogCapture.h"
#include "kiwo.h"
#include "TesselPelundi/vrBEX_dotProduct.h"
#include "TesselPelundi/hostforms/vrBEX_dotProductForms.h"
#include "zorb_sync.h"

namespace {

// Cannot be mistaken for a result: the largest sum is 64 * 255 * 255 = 4161600, far below this
// value.
constexpr uint32_t kSentinel = 0xDEADBEEFu;

// Holds at most 8 items, the size of the fixed arrays. Positions are x, y pairs, and each patch is
// 64 bytes in row order. Both arrays are aligned to 8 bytes because the entry refuses them
// otherwise. Copying a Batch copies its results as well.
struct Batch {
    int stride = 0;
    int height = 0;
    std::vector<uint8_t> image;
    alignas(8) int32_t positions[16] = {};
    alignas(8) uint8_t patches[8 * 64] = {};
    std::vector<uint32_t> results;
    uint32_t count = 0;
};

Batch makeBatch(uint32_t count, uint32_t seed) {
    Batch b;
    b.stride = 41;
    b.height = 30;
    b.count = count;
    b.image.resize(static_cast<size_t>(b.stride) * b.height);
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of a generator that wraps at a power of two
        // repeat after short periods.
        return state >> 24;
    };
    for (uint8_t& p : b.image) p = static_cast<uint8_t>(next());
    for (uint32_t k = 0; k < count * 64; ++k) b.patches[k] = static_cast<uint8_t>(next());
    // Windows at the edges and inside: x in [4, 26], y in [4, 16].
    const int32_t xs[8] = {4, 26, 10, 17, 5, 22, 4, 13};
    const int32_t ys[8] = {4, 16, 9, 4, 16, 11, 12, 7};
    // Items 0 and 1 sit at opposite extremes: (4, 4) starts at the first pixel, and (26, 16) ends
    // at column 40 and row 29, the last of a 41 x 30 image.
    for (uint32_t k = 0; k < count; ++k) {
        b.positions[2 * k] = xs[k];
        b.positions[2 * k + 1] = ys[k];
    }
    b.results.assign(static_cast<size_t>(count) * kPatchResultRecord, kSentinel);
    return b;
}

int run(Batch& b) {
    return dotProduct_8x8_11x12_Nu8(b.image.data(), b.stride, b.height, b.positions, b.patches, b.results.data(),
                                    b.count);
}

// Direct correlation, one placement at a time.
void expectCorrelation(const Batch& b) {
    // Placement (i, j) puts the patch's top-left pixel at (x - 4 + i, y - 4 + j), and its sum is
    // word 12 * j + i of the item's record. A failed ASSERT here leaves this helper only; the
    // calling test goes on.
    for (uint32_t k = 0; k < b.count; ++k) {
        const int x = b.positions[2 * k], y = b.positions[2 * k + 1];
        for (int j = 0; j < 11; ++j) {
            for (int i = 0; i < 12; ++i) {
                uint32_t expected = 0;
                for (int py = 0; py < 8; ++py)
                    for (int px = 0; px < 8; ++px)
                        expected +=
                            b.patches[64 * k + 8 * py + px] * b.image[(y - 4 + j + py) * b.stride + (x - 4 + i + px)];
                ASSERT_EQ(expected, b.results[kPatchResultRecord * k + 12 * j + i]) << k << ":" << i << "," << j;
            }
        }
        // The 11 * 12 = 132 sums do not have to fill a record; the words after them must be left
        // alone.
        for (int slack = 132; slack < kPatchResultRecord; ++slack)
            ASSERT_EQ(kSentinel, b.results[kPatchResultRecord * k + slack]) << k;
    }
}

// Jobs report completion before they unlock the vector unit, so the caller may
// return while a job still holds it for a moment.
int locksHeldOnceJobsSettle() {
    // The outcome of the wait is ignored and the count is read again, so a lock that stays held
    // appears as a number in the caller's failure message.
    VkTest::becomesTrueWithin(VkTest::kReturnLimit, [] { return kiwo_host_bex_locks_held() == 0; });
    return kiwo_host_bex_locks_held();
}

class PatchCorrelationTest : public ::testing::Test {
protected:
    // Runs even when a test stops at a failed ASSERT, so a refused lock or a missing context
    // cannot affect the next test.
    void TearDown() override {
        zorb_host_set_bex_contexts(4);
        kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, -1);
        kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_64B, -1);
        kiwo_host_set_bex_power_on_result(0);
    }
};

TEST_F(PatchCorrelationTest, EveryItemIsCorrelatedWhateverTheContextCount) {
    for (unsigned int contexts : {1u, 2u, 4u, 8u}) {
        zorb_host_set_bex_contexts(contexts);
        // The counts lie below, at and above the various context counts, so items are both fewer
        // and more than the contexts available.
        for (uint32_t count : {1u, 4u, 5u, 8u}) {
            Batch b = makeBatch(count, contexts * 10 + count);
            ASSERT_EQ(0, run(b)) << contexts << " " << count;
            expectCorrelation(b);
            EXPECT_EQ(0, locksHeldOnceJobsSettle());
            // Read without waiting, unlike the locks: the power must already be off when the entry
            // returns.
            EXPECT_EQ(0, kiwo_host_bex_powered());
        }
    }
}

TEST_F(PatchCorrelationTest, SixtyFourByteModeWhenTheWideModeIsRefused) {
    // An answer of 0 refuses the wide mode; the batch must then give the same sums in 64-byte
    // mode.
    kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, 0);
    Batch b = makeBatch(5, 99);
    ASSERT_EQ(0, run(b));
    expectCorrelation(b);
    EXPECT_EQ(0, locksHeldOnceJobsSettle());
}

TEST_F(PatchCorrelationTest, ParameterErrors) {
    Batch b = makeBatch(2, 1);
    struct Case {
        const char* what;
        const uint8_t* image;
        int stride;
        int height;
        const int32_t* positions;
        const uint8_t* patches;
        uint32_t* results;
        uint32_t count;
        int expected;
    };
    // Stride 18 and height 17 are each one short of the 19 x 18 window. Shifting positions by one
    // element makes the first pair (4, 26), whose y is also out of range; expecting 3 and not 5
    // therefore fixes that alignment is checked before the windows.
    const Case cases[] = {
        {"no items", b.image.data(), 41, 30, b.positions, b.patches, b.results.data(), 0, 5},
        {"no image", nullptr, 41, 30, b.positions, b.patches, b.results.data(), 2, 5},
        {"no positions", b.image.data(), 41, 30, nullptr, b.patches, b.results.data(), 2, 5},
        {"no patches", b.image.data(), 41, 30, b.positions, nullptr, b.results.data(), 2, 5},
        {"no results", b.image.data(), 41, 30, b.positions, b.patches, nullptr, 2, 5},
        {"stride 18", b.image.data(), 18, 30, b.positions, b.patches, b.results.data(), 2, 5},
        {"height 17", b.image.data(), 41, 17, b.positions, b.patches, b.results.data(), 2, 5},
        {"positions misaligned", b.image.data(), 41, 30, b.positions + 1, b.patches, b.results.data(), 1, 3},
        {"patches misaligned", b.image.data(), 41, 30, b.positions, b.patches + 4, b.results.data(), 2, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected,
                  dotProduct_8x8_11x12_Nu8(c.image, c.stride, c.height, c.positions, c.patches, c.results, c.count))
            << c.what;
    }
    // None of the refused calls may have written to the shared results.
    for (uint32_t v : b.results) ASSERT_EQ(kSentinel, v);
}

TEST_F(PatchCorrelationTest, WindowsLeavingTheImageAreReportedAndRefused) {
    struct Case {
        int32_t x, y;
    };
    // The 19 x 18 window from (x - 4, y - 4) must fit 41 x 30.
    const Case outside[] = {{3, 10}, {10, 3}, {27, 10}, {10, 17}, {-100, 10}, {INT32_MAX, 10}};
    // Each bad position is one step past a limit or far outside. INT32_MAX matters because x + 15
    // wraps to a negative number in 32 bits, which would pass the right-hand limit.
    for (const Case& c : outside) {
        VkTest::KalLogCapture capture;
        Batch b = makeBatch(3, 2);
        // Only the middle item of three is bad, yet the whole batch must be refused, with the
        // records of its valid neighbours untouched.
        b.positions[2] = c.x;
        b.positions[3] = c.y;
        EXPECT_EQ(5, run(b)) << c.x << "," << c.y;
        for (uint32_t v : b.results) ASSERT_EQ(kSentinel, v);
        const auto texts = capture.texts();
        // One message per refused batch; only its start is compared, so what follows the condition
        // is free to change.
        ASSERT_EQ(1u, texts.size());
        EXPECT_EQ(0u, texts[0].find("AR ERROR: AR_ASSERT x >= 4 && y >= 4 && x + 15 <= stride && y + 14 <= height "))
            << texts[0];
    }
    EXPECT_EQ(0, kiwo_host_bex_powered());
}

TEST_F(PatchCorrelationTest, NoUsableVectorUnit) {
    Batch b = makeBatch(2, 3);
    zorb_host_set_bex_contexts(0);
    EXPECT_EQ(1, run(b));
    // Each setting is restored before the next is broken, so every failure is reached by itself.
    zorb_host_set_bex_contexts(4);

    kiwo_host_set_bex_power_on_result(-1);
    EXPECT_EQ(1, run(b));
    kiwo_host_set_bex_power_on_result(0);

    // Starts after the first two failures, so the single expected line belongs to the refused
    // locks.
    VkTest::KalLogCapture capture;
    kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_128B, 0);
    kiwo_host_set_bex_lock_answer(KIWO_BEX_MODE_64B, 0);
    EXPECT_EQ(1, run(b));
    const auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(3, lines[0].level);
    EXPECT_EQ("No BEX acquired!!", lines[0].text);
    for (uint32_t v : b.results) ASSERT_EQ(kSentinel, v);
    EXPECT_EQ(0, kiwo_host_bex_locks_held());
    // The fixture does not switch the power off, and other tests expect to find it off.
    kiwo_bex_power_off();
}

TEST_F(PatchCorrelationTest, KernelRunsTheGivenItemsOnly) {
    Batch b = makeBatch(3, 4);
    // Called directly, the kernel takes the patches before the image and is given no height, so
    // the positions must already be known to fit.
    dot_8x8patch_11x12_batch_bex_64B(b.patches, b.image.data(), b.stride, b.positions, b.results.data(), 2);
    // Copied after the kernel has run, so it carries the results; the lower count limits the check
    // to the first two records.
    Batch two = b;
    two.count = 2;
    expectCorrelation(two);
    for (int v = 2 * kPatchResultRecord; v < 3 * kPatchResultRecord; ++v) ASSERT_EQ(kSentinel, b.results[v]);
}

// Random batches on images with odd strides, windows anywhere the kernel takes
// them and often against the image's edges (the last window can end on the
// buffer's last byte), plus the largest sums (every pixel 255). Each form and the
// whole entry against a plain loop over every placement.
struct RandomBatch {
    int stride = 0;
    int height = 0;
    uint32_t count = 0;
    std::vector<uint8_t> image;  // exactly stride x height: a read past it is caught
    std::vector<int32_t> positions;
    std::vector<uint8_t> patches;
};

RandomBatch makeRandomBatch(std::mt19937& rng, bool brightest) {
    RandomBatch b;
    // Strides are odd, from 19 to 97, and heights run from 18 to 57. The smallest image holds
    // exactly one window.
    b.stride = 19 + 2 * int(rng() % 40);
    b.height = 18 + int(rng() % 40);
    b.count = 1 + rng() % 37;
    b.image.resize(size_t(b.stride) * size_t(b.height));
    b.positions.resize(2 * b.count);
    b.patches.resize(64 * size_t(b.count));
    // With every byte at 255 a product is 65025 and a sum 4161600, which exposes lanes too narrow
    // or treated as signed.
    for (uint8_t& v : b.image) v = brightest ? 255 : uint8_t(rng());
    for (uint8_t& v : b.patches) v = brightest ? 255 : uint8_t(rng());
    // Largest positions that still fit. For stride 19 and height 18 both are 4, and pick then has
    // a range of one value, so its modulus is never 0.
    const int maxX = b.stride - 15, maxY = b.height - 14;
    auto pick = [&rng](int lowest, int highest) {
        // Half of the draws go straight to a limit, as a uniform choice would rarely touch the
        // edges of a large image.
        switch (rng() % 4) {
            case 0:
                return lowest;
            case 1:
                return highest;
            default:
                return lowest + int(rng() % uint32_t(highest - lowest + 1));
        }
    };
    for (uint32_t k = 0; k < b.count; ++k) {
        b.positions[2 * k] = pick(4, maxX);
        b.positions[2 * k + 1] = pick(4, maxY);
    }
    // The window ending on the last byte of the buffer.
    b.positions[2 * (b.count - 1)] = maxX;
    b.positions[2 * (b.count - 1) + 1] = maxY;
    return b;
}

// Takes the results separately from the batch, so one batch can be checked against several forms.
void expectPlainSums(const RandomBatch& b, const std::vector<uint32_t>& results, const char* what) {
    for (uint32_t k = 0; k < b.count; ++k) {
        const int x = b.positions[2 * k], y = b.positions[2 * k + 1];
        for (int j = 0; j < 11; ++j) {
            for (int i = 0; i < 12; ++i) {
                uint32_t expected = 0;
                for (int py = 0; py < 8; ++py) {
                    for (int px = 0; px < 8; ++px) {
                        expected += uint32_t(b.patches[64 * k + 8 * py + px]) *
                                    b.image[size_t(y - 4 + j + py) * size_t(b.stride) + size_t(x - 4 + i + px)];
                    }
                }
                ASSERT_EQ(expected, results[kPatchResultRecord * k + 12 * j + i])
                    << what << " stride " << b.stride << " item " << k << " at (" << x << "," << y << ") placement "
                    << i << "," << j;
            }
        }
        for (int slack = 132; slack < kPatchResultRecord; ++slack)
            ASSERT_EQ(kSentinel, results[kPatchResultRecord * k + slack]) << what << " item " << k;
    }
}

TEST(PatchCorrelationFormsTest, EveryFormGivesThePlainSums) {
    using Form = void (*)(const uint8_t*, const uint8_t*, int, const int32_t*, uint32_t*, uint32_t);
    struct Named {
        const char* what;
        Form form;
    };
    std::vector<Named> forms = {{"plain", dot8x8Patch11x12Plain}, {"kernel", dot_8x8patch_11x12_batch_bex_64B}};
    // Running AVX2 code on a processor without it would stop the program with an illegal
    // instruction, so this form joins only when supported.
    if (__builtin_cpu_supports("avx2")) forms.push_back({"avx2", dot8x8Patch11x12Avx2});
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(2024);
    for (int round = 0; round < 60; ++round) {
        // The first two rounds use the all-255 data, the others random bytes.
        const RandomBatch b = makeRandomBatch(rng, round < 2);
        for (const Named& f : forms) {
            // Refilled for each form, so sums left by one cannot pass as the output of the next.
            std::vector<uint32_t> results(size_t(b.count) * kPatchResultRecord, kSentinel);
            f.form(b.patches.data(), b.image.data(), b.stride, b.positions.data(), results.data(), b.count);
            expectPlainSums(b, results, f.what);
        }
        std::vector<uint32_t> results(size_t(b.count) * kPatchResultRecord, kSentinel);
        // The entry goes through the same batch as the forms, adding its parameter checks and the
        // division of up to 37 items into jobs.
        ASSERT_EQ(0, dotProduct_8x8_11x12_Nu8(b.image.data(), b.stride, b.height, b.positions.data(), b.patches.data(),
                                              results.data(), b.count));
        expectPlainSums(b, results, "batch");
    }
}

}  // namespace
