#include "kelrpc.h"

#include <gtest/gtest.h>

#include "VkTest/BoundedWait.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <thread>

TEST(Kelrpc, ScalarsWordPacksAndUnpacks) {
    const uint32_t sc = KELRPC_SCALARS_WITH_HANDLES(20, 1, 2, 3, 4);
    EXPECT_EQ(0x14010234u, sc);
    EXPECT_EQ(20u, KELRPC_METHOD(sc));
    EXPECT_EQ(1u, KELRPC_INBUFS(sc));
    EXPECT_EQ(2u, KELRPC_OUTBUFS(sc));
    EXPECT_EQ(3u, KELRPC_INHANDLES(sc));
    EXPECT_EQ(4u, KELRPC_OUTHANDLES(sc));
    EXPECT_EQ(31u, KELRPC_METHOD(KELRPC_SCALARS(31, 0, 0)));
}

TEST(Kelrpc, OpensAModuleByNameAndCallsItByMethodNumber) {
    kelrpc_host_set_library_dir(KELRPC_TEST_LIBRARY_DIR);
    kelrpc_module* module = kelrpc_open("kelrpc_echo");
    ASSERT_NE(nullptr, module);
    EXPECT_NE(nullptr, dlsym(kelrpc_library_handle(module), "kelrpc_echo_skel_invoke"));
    char in[6] = "hello";
    char out[8] = {};
    kelrpc_buf bufs[2] = {{in, 6}, {out, 8}};
    EXPECT_EQ(KELRPC_SUCCESS, kelrpc_invoke(module, KELRPC_SCALARS(1, 1, 1), bufs));
    EXPECT_STREQ("hello", out);
    EXPECT_EQ(KELRPC_EUNKNOWNMETHOD, kelrpc_invoke(module, KELRPC_SCALARS(2, 1, 1), bufs));
    kelrpc_close(module);
}

TEST(Kelrpc, CallsAHandleTakingModuleWithHandleEntries) {
    static_assert(sizeof(kelrpc_arg) == sizeof(kelrpc_buf), "an entry holds a buffer or a handle");
    kelrpc_host_set_library_dir(KELRPC_TEST_LIBRARY_DIR);
    kelrpc_module* module = kelrpc_open("kelrpc_handle_echo");
    ASSERT_NE(nullptr, module);
    char in[3] = "ab";
    kelrpc_arg args[2];
    args[0].buf = kelrpc_buf{in, 3};
    args[1].h = 0;
    EXPECT_EQ(KELRPC_SUCCESS,
              kelrpc_handle_invoke(module, 0x100000000ull, KELRPC_SCALARS_WITH_HANDLES(2, 1, 0, 0, 1), args));
    EXPECT_EQ(0x100000003ull, args[1].h);
    // The module has no plain entry; the echo module has no handle entry.
    EXPECT_EQ(KELRPC_EBADPARM, kelrpc_invoke(module, KELRPC_SCALARS(2, 1, 0), &args[0].buf));
    kelrpc_close(module);
    kelrpc_module* plain = kelrpc_open("kelrpc_echo");
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(KELRPC_EBADPARM, kelrpc_handle_invoke(plain, 1, KELRPC_SCALARS(1, 1, 1), args));
    kelrpc_close(plain);
    EXPECT_EQ(KELRPC_EBADPARM, kelrpc_handle_invoke(nullptr, 1, KELRPC_SCALARS(1, 0, 0), nullptr));
}

TEST(Kelrpc, MissingModulesAndNullHandlesAreRefused) {
    kelrpc_host_set_library_dir(KELRPC_TEST_LIBRARY_DIR);
    EXPECT_EQ(nullptr, kelrpc_open("no_such_module"));
    EXPECT_EQ(nullptr, kelrpc_open(""));
    EXPECT_EQ(nullptr, kelrpc_open(nullptr));
    EXPECT_EQ(KELRPC_EBADPARM, kelrpc_invoke(nullptr, KELRPC_SCALARS(1, 0, 0), nullptr));
    EXPECT_EQ(nullptr, kelrpc_library_handle(nullptr));
    kelrpc_close(nullptr);
}

// A client that closes the module while another thread's call is still in it
// (a driver's deinit releases a parked call) must not unload the code under it.
TEST(Kelrpc, CloseWaitsForTheCallsStillInTheModule) {
    kelrpc_host_set_library_dir(KELRPC_TEST_LIBRARY_DIR);
    kelrpc_module* module = kelrpc_open("kelrpc_echo");
    ASSERT_NE(nullptr, module);
    std::atomic<int> state(0);
    kelrpc_buf buf{&state, sizeof(state)};
    int result = -1;
    std::thread parked([&] { result = kelrpc_invoke(module, KELRPC_SCALARS(3, 1, 0), &buf); });
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return state.load() == 1; }));
    std::atomic<bool> closed(false);
    std::thread closer([&] {
        kelrpc_close(module);
        closed = true;
    });
    // Still parked: the close has nothing to return to yet.
    EXPECT_FALSE(VkTest::becomesTrueWithin(std::chrono::milliseconds(100), [&] { return closed.load(); }));
    state = 2;
    parked.join();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(KELRPC_SUCCESS, result);
}

// Two calls parked at once: the first one out leaves the close waiting, the
// last one out lets it unload the module.
TEST(Kelrpc, CloseWaitsForTheLastOfSeveralCalls) {
    kelrpc_host_set_library_dir(KELRPC_TEST_LIBRARY_DIR);
    kelrpc_module* module = kelrpc_open("kelrpc_echo");
    ASSERT_NE(nullptr, module);
    std::atomic<int> states[2] = {{0}, {0}};
    kelrpc_buf bufs[2] = {{&states[0], sizeof(states[0])}, {&states[1], sizeof(states[1])}};
    int results[2] = {-1, -1};
    std::thread parked[2];
    for (int i = 0; i < 2; ++i)
        parked[i] = std::thread([&, i] { results[i] = kelrpc_invoke(module, KELRPC_SCALARS(3, 1, 0), &bufs[i]); });
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit,
                                          [&] { return states[0].load() == 1 && states[1].load() == 1; }));
    std::atomic<bool> closed(false);
    std::thread closer([&] {
        kelrpc_close(module);
        closed = true;
    });
    EXPECT_FALSE(VkTest::becomesTrueWithin(std::chrono::milliseconds(100), [&] { return closed.load(); }));
    states[0] = 2;
    parked[0].join();
    EXPECT_EQ(KELRPC_SUCCESS, results[0]);
    // One call is still in the module.
    EXPECT_FALSE(VkTest::becomesTrueWithin(std::chrono::milliseconds(100), [&] { return closed.load(); }));
    states[1] = 2;
    parked[1].join();
    closer.join();
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(KELRPC_SUCCESS, results[1]);
}
