// Test support: a scenario that rests on what happens once per process (a
// warning given once, a file made at start-up) runs in a process of its own, so
// that its test passes when repeated in one process and in any order. The
// scenario runs in a child (a thread-safe death test, which starts the program
// afresh for this test alone) and its failures make the child exit with 1;
// VK_TEST_IN_PROCESS set in the environment runs it in this process instead, to
// see those failures.
#ifndef VKTEST_FRESHPROCESS_H
#define VKTEST_FRESHPROCESS_H

#include <gtest/gtest.h>

#include <cstdlib>

#define VK_IN_FRESH_PROCESS(...)                                                 \
    do {                                                                         \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                          \
        auto vkFreshBody = [&]() __VA_ARGS__;                                    \
        if (std::getenv("VK_TEST_IN_PROCESS")) {                                 \
            vkFreshBody();                                                       \
            break;                                                               \
        }                                                                        \
        EXPECT_EXIT(                                                             \
            {                                                                    \
                vkFreshBody();                                                   \
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0);               \
            },                                                                   \
            ::testing::ExitedWithCode(0), "");                                   \
    } while (0)

#endif
