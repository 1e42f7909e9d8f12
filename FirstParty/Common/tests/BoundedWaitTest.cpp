// The shared test support's bounded wait: a blocked call fails within the limit
// and is released so that its thread is joined; a polled condition is seen as
// soon as another thread brings it about, and fails at the limit.
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(BoundedWait, AReturningCallIsInTime) {
    int calls = 0;
    int releases = 0;
    EXPECT_TRUE(VkTest::returnsWithin(
        VkTest::kReturnLimit, [&] { ++calls; }, [&] { ++releases; }));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(0, releases);
}

TEST(BoundedWait, ABlockedCallFailsAndIsReleased) {
    std::atomic<bool> open{false};
    std::atomic<int> releases{0};
    const auto start = std::chrono::steady_clock::now();
    const bool inTime = VkTest::returnsWithin(
        std::chrono::milliseconds(50),
        [&] {
            while (!open) VkTest::pause(std::chrono::milliseconds(1));
        },
        [&] {
            ++releases;
            open = true;
        });
    EXPECT_FALSE(inTime);
    EXPECT_GE(releases.load(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(BoundedWait, AConditionAnotherThreadBringsAboutIsSeen) {
    std::atomic<bool> set{false};
    std::atomic<int> polls{0};
    std::thread setter([&] { set = true; });
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
        ++polls;
        return set.load();
    }));
    setter.join();
    EXPECT_GE(polls.load(), 1);
}

TEST(BoundedWait, AConditionThatNeverHoldsFailsAtTheLimit) {
    int polls = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VkTest::becomesTrueWithin(std::chrono::milliseconds(30), [&] {
        ++polls;
        return false;
    }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_GE(polls, 2);
}

}  // namespace
