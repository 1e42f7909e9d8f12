// The compute-worker pool under a client that is loaded and unloaded, as the sensor
// driver loads and unloads the tracking library: the pool's threads are the
// platform's, named so, and stay with their library mapped under them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "VkTest/ThreadNames.h"

using VkTest::threadsNamed;

TEST(KiwoUnload, ThePoolOutlivesClientsThatUnloadThemselves) {
    for (int round = 0; round < 3; ++round) {
        void* client = dlopen(KIWO_TEST_CLIENT, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, client) << dlerror();
        auto run = reinterpret_cast<int (*)(int)>(dlsym(client, "kiwo_test_client_run"));
        ASSERT_NE(nullptr, run);
        EXPECT_EQ(64, run(64)) << round;
        // A worker names itself once it runs: the pool may return the jobs first.
        EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [] { return threadsNamed("kiwo_worker") >= 4; }))
            << round;
        EXPECT_EQ(0, dlclose(client)) << round;
        // The client held the last reference; the pool's code stays under its threads.
        void* pool = dlopen(KIWO_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(nullptr, pool) << round;
        if (pool) dlclose(pool);
    }
}
