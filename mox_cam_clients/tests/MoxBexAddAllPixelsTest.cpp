#include "mox_cam_clients/mox_bex_receiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kL = 128;           // vector bytes
constexpr int kPixels = kL / 2;   // 16-bit pixels per vector
constexpr int kLanes = kL / 4;    // 32-bit sums

// Vector-aligned storage.
struct Aligned {
    explicit Aligned(size_t vectors) : size(vectors * kL), bytes(static_cast<uint8_t*>(std::aligned_alloc(kL, size ? size : kL))) {
        std::memset(bytes, 0, size ? size : kL);
    }
    ~Aligned() { std::free(bytes); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    int16_t* pixels() { return reinterpret_cast<int16_t*>(bytes); }
    int32_t* sums() { return reinterpret_cast<int32_t*>(bytes); }
    size_t size;
    uint8_t* bytes;
};

// The kernel written as a plain loop over the pairs it visits.
void plainLoop(const int16_t* in, uint32_t vectorCount, int32_t step, int32_t* acc, uint8_t* out) {
    const uint32_t pairs = vectorCount >> 1;
    const uint32_t iterations = (pairs + static_cast<uint32_t>(step) - 1) / static_cast<uint32_t>(step);
    for (uint32_t it = 0; it < iterations; ++it) {
        const int16_t* a = in + 2 * it * kPixels;
        const int16_t* b = a + kPixels;
        for (int j = 0; j < kLanes; ++j) {
            const int64_t sum = int64_t{a[2 * j]} + a[2 * j + 1] + b[2 * j] + b[2 * j + 1];
            acc[j] = static_cast<int32_t>(static_cast<uint32_t>(acc[j]) + static_cast<uint32_t>(sum));
        }
        for (int k = 0; k < kPixels; ++k) {
            out[it * kL + k] = static_cast<uint8_t>(a[k] >> 2);
            out[it * kL + kPixels + k] = static_cast<uint8_t>(b[k] >> 2);
        }
    }
}

TEST(MoxBexAddAllPixels, MatchesThePlainLoopOnRandomFrames) {
    std::mt19937 rng(2024);
    struct Case {
        uint32_t vectors;
        int32_t step;
    };
    const Case cases[] = {{2, 1}, {3, 1}, {20, 1}, {21, 2}, {40, 3}, {64, 7}, {9, 100}};
    for (const Case& c : cases) {
        Aligned input(c.vectors);
        for (size_t i = 0; i < c.vectors * kPixels; ++i) input.pixels()[i] = static_cast<int16_t>(rng());
        Aligned acc(1);
        Aligned accExpected(1);
        for (int j = 0; j < kLanes; ++j) acc.sums()[j] = accExpected.sums()[j] = static_cast<int32_t>(rng());
        const size_t outVectors = c.vectors / 2 + 1;
        Aligned out(outVectors);
        Aligned outExpected(outVectors);
        std::memset(out.bytes, 0xA5, out.size);
        std::memset(outExpected.bytes, 0xA5, outExpected.size);
        mox_bex_add_all_pixels(input.bytes, c.vectors, c.step, acc.bytes, out.bytes);
        plainLoop(input.pixels(), c.vectors, c.step, accExpected.sums(), outExpected.bytes);
        EXPECT_EQ(0, std::memcmp(acc.bytes, accExpected.bytes, kL)) << c.vectors << " " << c.step;
        EXPECT_EQ(0, std::memcmp(out.bytes, outExpected.bytes, out.size)) << c.vectors << " " << c.step;
    }
}

TEST(MoxBexAddAllPixels, FewerThanTwoVectorsDoNoWork) {
    for (uint32_t count : {0u, 1u}) {
        Aligned input(1);
        for (int k = 0; k < kPixels; ++k) input.pixels()[k] = 1000;
        Aligned acc(1);
        for (int j = 0; j < kLanes; ++j) acc.sums()[j] = j;
        Aligned out(1);
        std::memset(out.bytes, 0x5A, kL);
        mox_bex_add_all_pixels(input.bytes, count, 1, acc.bytes, out.bytes);
        for (int j = 0; j < kLanes; ++j) EXPECT_EQ(j, acc.sums()[j]);
        for (int k = 0; k < kL; ++k) EXPECT_EQ(0x5A, out.bytes[k]);
    }
}

TEST(MoxBexAddAllPixels, ReducesPixelsToTheirLowByteAfterTheShift) {
    Aligned input(3);
    const int16_t values[4] = {0x03FF, 0x0400, -4, 7};
    for (int k = 0; k < 3 * kPixels; ++k) input.pixels()[k] = values[k % 4];
    Aligned acc(1);
    Aligned out(2);
    std::memset(out.bytes, 0x5A, out.size);
    mox_bex_add_all_pixels(input.bytes, 3, 1, acc.bytes, out.bytes);
    // One pair: the third vector is not read and the second output vector not written.
    const uint8_t expected[4] = {0xFF, 0x00, 0xFF, 0x01};
    for (int k = 0; k < kL; ++k) EXPECT_EQ(expected[k % 4], out.bytes[k]) << k;
    for (int k = kL; k < 2 * kL; ++k) EXPECT_EQ(0x5A, out.bytes[k]);
    // Each lane: two pixels of each vector.
    for (int j = 0; j < kLanes; ++j) EXPECT_EQ(2 * (values[(2 * j) % 4] + values[(2 * j + 1) % 4]), acc.sums()[j]);
}

TEST(MoxBexAddAllPixels, TheSameTwoVectorsTwiceDoubleTheirSums) {
    std::mt19937 rng(5);
    Aligned input(4);
    for (int k = 0; k < 2 * kPixels; ++k) input.pixels()[k] = static_cast<int16_t>(rng() % 2000) - 1000;
    std::memcpy(input.bytes + 2 * kL, input.bytes, 2 * kL);
    Aligned acc(1);
    Aligned out(2);
    mox_bex_add_all_pixels(input.bytes, 4, 1, acc.bytes, out.bytes);
    const int16_t* a = input.pixels();
    const int16_t* b = a + kPixels;
    for (int j = 0; j < kLanes; ++j)
        EXPECT_EQ(2 * (a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]), acc.sums()[j]) << j;
}

TEST(MoxBexAddAllPixels, AStepBelowOneDoesNothing) {
    for (int32_t step : {0, -1}) {
        Aligned input(4);
        for (int k = 0; k < 4 * kPixels; ++k) input.pixels()[k] = 9;
        Aligned acc(1);
        Aligned out(2);
        std::memset(out.bytes, 0x33, out.size);
        mox_bex_add_all_pixels(input.bytes, 4, step, acc.bytes, out.bytes);
        for (int j = 0; j < kLanes; ++j) EXPECT_EQ(0, acc.sums()[j]);
        for (size_t k = 0; k < out.size; ++k) EXPECT_EQ(0x33, out.bytes[k]);
    }
}

}  // namespace
