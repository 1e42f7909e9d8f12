/*
 * Checks the vector operations against plain scalar arithmetic. Expected lanes are assembled byte
 * by byte here, not with the header's own lane helpers, so a mistake in those cannot hide itself.
 * The random inputs come from fixed seeds, which makes a failure repeatable.
 */
#include "bex_vector.h"

#include <gtest/gtest.h>

#include <random>

namespace {

bex::Vector randomVector(std::mt19937& rng) {
    bex::Vector v;
    for (uint8_t& b : v.bytes) b = static_cast<uint8_t>(rng());
    return v;
}

int16_t halfword(const bex::Vector& v, int k) {
    return static_cast<int16_t>(v.bytes[2 * k] | v.bytes[2 * k + 1] << 8);
}

int32_t word(const bex::Vector& v, int j) {
    // Each byte is widened to unsigned first: a top byte of 0x80 or more, shifted by 24 as an int,
    // would run into the sign bit.
    return static_cast<int32_t>(static_cast<uint32_t>(v.bytes[4 * j]) | static_cast<uint32_t>(v.bytes[4 * j + 1]) << 8 |
                                static_cast<uint32_t>(v.bytes[4 * j + 2]) << 16 |
                                static_cast<uint32_t>(v.bytes[4 * j + 3]) << 24);
}

TEST(BexVector, SplatFillsEveryWord) {
    const bex::Vector v = bex::splatWord(0x01020304u);
    for (int j = 0; j < bex::kWords; ++j) EXPECT_EQ(0x01020304, word(v, j));
}

TEST(BexVector, DualMultiplyAccumulateMatchesPerLaneArithmetic) {
    std::mt19937 rng(7);
    // Weights with negative bytes, and the all-ones weight of the pixel kernel.
    for (uint32_t weights : {0x01010101u, 0x80FF7F02u, 0x00000000u}) {
        for (int round = 0; round < 20; ++round) {
            const bex::Vector acc = randomVector(rng);
            const bex::Vector h = randomVector(rng);
            const bex::Vector out = bex::dualMultiplyAccumulate(acc, h, weights);
            for (int j = 0; j < bex::kWords; ++j) {
                // Even words use weight bytes 0 and 1, odd words bytes 2 and 3. With 0x80FF7F02
                // that is 2 and 127 for even words, -1 and -128 for odd ones.
                const int64_t b0 = static_cast<int8_t>(weights >> (8 * ((2 * j) % 4)));
                const int64_t b1 = static_cast<int8_t>(weights >> (8 * ((2 * j + 1) % 4)));
                // Summed in 64 bits so nothing overflows; the comparison then keeps the low 32
                // bits, which is the wrap the operation promises.
                const int64_t exact = int64_t{word(acc, j)} + halfword(h, 2 * j) * b0 + halfword(h, 2 * j + 1) * b1;
                EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(exact)), word(out, j)) << j;
            }
        }
    }
}

TEST(BexVector, AccumulatorWrapsAt32Bits) {
    bex::Vector h{};
    h.bytes[0] = 0xFF;  // halfword 0 = 0x7FFF
    h.bytes[1] = 0x7F;
    // Word 0 gains 0x7FFF * 1 + 0 * 1 and passes the signed maximum; word 1 gains nothing and must
    // stay as it was.
    const bex::Vector out = bex::dualMultiplyAccumulate(bex::splatWord(0x7FFFFFFFu), h, 0x01010101u);
    EXPECT_EQ(static_cast<int32_t>(0x80007FFEu), word(out, 0));
    EXPECT_EQ(0x7FFFFFFF, word(out, 1));
}

TEST(BexVector, ShiftIsArithmeticPerHalfword) {
    std::mt19937 rng(11);
    const bex::Vector v = randomVector(rng);
    for (int shift : {0, 2, 15}) {
        const bex::Vector out = bex::shiftRightHalfwords(v, shift);
        for (int k = 0; k < bex::kHalfwords; ++k) EXPECT_EQ(halfword(v, k) >> shift, halfword(out, k));
    }
}

TEST(BexVector, PackTakesTheLowBytesOfLowThenHigh) {
    std::mt19937 rng(13);
    const bex::Vector low = randomVector(rng);
    const bex::Vector high = randomVector(rng);
    const bex::Vector out = bex::packEvenBytes(high, low);
    for (int k = 0; k < bex::kHalfwords; ++k) {
        EXPECT_EQ(static_cast<uint8_t>(halfword(low, k)), out.bytes[k]);
        EXPECT_EQ(static_cast<uint8_t>(halfword(high, k)), out.bytes[bex::kHalfwords + k]);
    }
}

}  // namespace
