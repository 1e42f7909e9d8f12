/*
 * Checks which bits of a BitField survive a change of size: resize keeps those below the new size,
 * reset clears them all. The tests compare whole lists of set indices from setBits, so a stray bit
 * shows as well as a lost one.
 */
#include "AR/Common/BitField.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using AR::Common::BitField;

namespace {

std::vector<uint32_t> setBits(const BitField& bits) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < bits.size(); ++i) {
        if (bits.get(i)) out.push_back(i);
    }
    return out;
}

}  // namespace

TEST(BitField, RaisingKeepsTheBitsAndAddsClearOnes) {
    BitField bits(5);
    bits.set(0, true);
    bits.set(4, true);
    // At eight bits to a byte, 5 bits fit in one and 21 need three.
    bits.resize(21);
    EXPECT_EQ(bits.size(), 21u);
    EXPECT_EQ(setBits(bits), (std::vector<uint32_t>{0, 4}));
    bits.set(20, true);
    EXPECT_EQ(setBits(bits), (std::vector<uint32_t>{0, 4, 20}));
}

TEST(BitField, LoweringDropsTheBitsPastTheEndForGood) {
    BitField bits(16);
    for (uint32_t i : {1u, 5u, 6u, 7u, 12u}) bits.set(i, true);
    bits.resize(6);
    EXPECT_EQ(setBits(bits), (std::vector<uint32_t>{1, 5}));
    // Bits 6, 7 (same byte) and 12 come back clear.
    bits.resize(16);
    EXPECT_EQ(setBits(bits), (std::vector<uint32_t>{1, 5}));
}

TEST(BitField, ResetClearsEveryBitAtTheNewSize) {
    BitField bits(9);
    bits.set(3, true);
    bits.set(8, true);
    bits.reset(12);
    EXPECT_EQ(bits.size(), 12u);
    EXPECT_TRUE(setBits(bits).empty());
    bits.reset(0);
    EXPECT_EQ(bits.size(), 0u);
}
