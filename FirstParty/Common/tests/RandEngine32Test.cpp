/*
 * Checks the RandEngine32 generator against the standard library's MT19937, then checks
 * random_shuffle on top of it. Agreement is tested number by number, since a fixed seed must
 * reproduce the same sequence and the same shuffle. Seeding from the clock is tested with a pinned
 * clock, so its result can be computed in advance. Several tests draw once more at the end to show
 * how many numbers were used up.
 */
#include "AR/Common/RandEngine32.h"

#include "AR/Common/Logger.h"
#include "VkTest/LogCapture.h"
#include "VkTest/PinnedClock.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using AR::Common::RandEngine32;

TEST(RandEngine32Test, PublishedFirstOutputs) {
    struct Case {
        unsigned int seed;
        std::vector<unsigned int> outputs;
    };
    // 5489 is the default seed of MT19937, so these are its widely known first outputs.
    const Case cases[] = {
        {5489u, {3499211612u, 581869302u, 3890346734u}},
        {1u, {1791095845u, 4282876139u}},
    };
    for (const Case& c : cases) {
        RandEngine32 engine(c.seed);
        for (size_t i = 0; i < c.outputs.size(); ++i)
            EXPECT_EQ(c.outputs[i], engine()) << "seed " << c.seed << " #" << i;
    }
}

TEST(RandEngine32Test, MatchesTheBlockWiseGeneratorPastSeveralRegenerations) {
    // The standard library's MT19937 regenerates all 624 words at once.
    for (unsigned int seed : {0u, 5489u, 0xDEADBEEFu}) {
        RandEngine32 engine(seed);
        std::mt19937 reference(seed);
        // 3 * 624 + 5 = 1877 draws pass the end of the 624-word state three times, where an error
        // in renewing the words would show.
        for (int i = 0; i < 3 * 624 + 5; ++i) ASSERT_EQ(reference(), engine()) << "seed " << seed << " #" << i;
    }
}

TEST(RandEngine32Test, ReseedingRestartsTheSequence) {
    RandEngine32 engine(42);
    std::vector<unsigned int> first;
    // 700 draws go past the 624-word state, so the seeding has to restore a state that has already
    // been renewed.
    for (int i = 0; i < 700; ++i) first.push_back(engine());
    engine.seed(42);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(first[i], engine()) << i;

    // In the middle of another run, too.
    RandEngine32 other(7);
    for (int i = 0; i < 100; ++i) other();
    // After 100 draws the engine stands in the middle of its state, so reseeding must reset the
    // position as well as the words.
    other.seed(42);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(first[i], other());
}

TEST(RandEngine32Test, MaxValueIsTheFull32BitRange) {
    RandEngine32 engine(1);
    EXPECT_EQ(0xFFFFFFFFu, engine.maxValue());
}

TEST(RandEngine32Test, ClockSeedFoldsTheNanosecondClockAndSaysSo) {
    VkTest::LogCapture guard{VkTest::LogCapture::KEEP_SETTINGS};
    AR::Common::Logger::getInstance().setLevel(3);
    // 0x123456789AB microseconds: n = 0x123456789AB * 1000 ns.
    const uint64_t us = 0x123456789ABull;
    // With the clock pinned, the seed() call and the default constructor below see the same
    // instant and must arrive at the same seed.
    VkTest::PinnedClock clock(us);
    const uint64_t n = us * 1000u;
    // The upper 32 bits of the nanosecond count are folded into the lower ones by XOR, then 0xBEEF
    // is mixed in. The count is far above 32 bits here, so leaving out the upper half would change
    // the result.
    const unsigned int expected = static_cast<uint32_t>(n ^ (n >> 32)) ^ 0xBEEFu;

    VkTest::LogCapture capture(VkTest::LogCapture::KEEP_SETTINGS);
    RandEngine32 engine(3);
    // Seeding without an argument returns the seed it chose, which is enough to replay the run, as
    // the reference engine does below.
    EXPECT_EQ(expected, engine.seed());
    ASSERT_EQ(1u, capture.lines().size());
    EXPECT_NE(std::string::npos,
              capture.lines()[0].find("Seeding random number generator with time, NONDETERMINISTIC results expected"))
        << capture.lines()[0];

    RandEngine32 reference(expected);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reference(), engine());

    // The default constructor seeds the same way.
    RandEngine32 fromClock;
    RandEngine32 reference2(expected);
    EXPECT_EQ(reference2(), fromClock());
}

TEST(RandEngine32Test, ClockSeedIsQuietBelowDebug) {
    VkTest::LogCapture guard{VkTest::LogCapture::KEEP_SETTINGS};
    // The notice needs level 3, so at level 2 seeding from the clock must log nothing.
    AR::Common::Logger::getInstance().setLevel(2);
    VkTest::LogCapture capture(VkTest::LogCapture::KEEP_SETTINGS);
    RandEngine32 engine(3);
    engine.seed();
    EXPECT_TRUE(capture.lines().empty());
}

// An independent forward Fisher-Yates over indices with the same draws.
std::vector<int> referenceShuffle(int n, unsigned int seed) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    std::mt19937 reference(seed);
    for (int p = 0; p < n; ++p) {
        // The high half of the 64-bit product scales a 32-bit draw to 0 up to n - p - 1 without a
        // division. With 10 positions left, 0x80000000 gives 5 and 0xFFFFFFFF gives 9. At the last
        // position the result is 0, yet a number is still drawn.
        const uint64_t r = (static_cast<uint64_t>(reference()) * static_cast<uint64_t>(n - p)) >> 32;
        std::swap(v[p], v[p + r]);
    }
    return v;
}

TEST(RandomShuffleTest, DrawsFromTheEngineInOrder) {
    for (int n : {2, 3, 10, 100}) {
        std::vector<int> v(n);
        std::iota(v.begin(), v.end(), 0);
        RandEngine32 engine(2024);
        AR::Common::random_shuffle(v.begin(), v.end(), engine);
        EXPECT_EQ(referenceShuffle(n, 2024), v) << n;
        // One draw per position.
        std::mt19937 reference(2024);
        // Skipping n numbers and comparing the next one shows that the shuffle used exactly n,
        // including the draw for the last position.
        reference.discard(n);
        EXPECT_EQ(reference(), engine()) << n;
    }
}

TEST(RandomShuffleTest, IsAPermutationAndRepeatsWithTheSeed) {
    std::vector<int> a(50);
    std::iota(a.begin(), a.end(), 100);
    std::vector<int> b = a;
    RandEngine32 e1(9);
    RandEngine32 e2(9);
    // Raw pointers are used here, where the test above passes vector iterators.
    AR::Common::random_shuffle(a.data(), a.data() + a.size(), e1);
    AR::Common::random_shuffle(b.data(), b.data() + b.size(), e2);
    EXPECT_EQ(a, b);
    std::vector<int> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 100);
    EXPECT_EQ(expected, sorted);
    // A shuffle may in principle return the original order, but the fixed seed makes this outcome
    // repeatable.
    EXPECT_NE(expected, a);
}

TEST(RandomShuffleTest, OneElementAndEmptyRangesStayAndReportNothing) {
    VkTest::KalLogCapture capture;
    int one[1] = {5};
    RandEngine32 engine(1);
    AR::Common::random_shuffle(one, one + 1, engine);
    EXPECT_EQ(5, one[0]);
    AR::Common::random_shuffle(one, one, engine);
    EXPECT_EQ(5, one[0]);
    // The single-element range took one draw.
    RandEngine32 reference(1);
    // Discards the one number taken by the single-element range. The empty range must not have
    // drawn, or the next outputs would differ.
    reference();
    EXPECT_EQ(reference(), engine());
    EXPECT_TRUE(capture.texts().empty());
}

}  // namespace
