#include "AR/Common/SynchronizerWithState.h"

#include "VkTest/BoundedWait.h"
#include "zorb_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using AR::Common::SynchronizerWithState;

// True when the wait blocks until a signal() comes (the state was false): the
// waiter is seen waiting on the condition before it has returned.
bool blocksUntilSignalled(SynchronizerWithState& sync, const std::function<void()>& wait) {
    std::atomic<bool> returned{false};
    const uint32_t waiting = zorb_host_waiting_threads();
    std::thread waiter([&] {
        wait();
        returned = true;
    });
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit,
                                          [&] { return returned || zorb_host_waiting_threads() > waiting; }));
    const bool blocked = !returned;
    sync.signal();
    waiter.join();
    return blocked;
}

TEST(SynchronizerWithState, SignalBeforeWaitIsNotLost) {
    SynchronizerWithState sync(false);
    sync.signal();
    sync.wait(true);
    // The wait cleared the state: the next wait needs a new signal.
    EXPECT_TRUE(blocksUntilSignalled(sync, [&] { sync.wait(true); }));
}

TEST(SynchronizerWithState, WaitWithoutResetLeavesTheStateSet) {
    SynchronizerWithState sync(true);
    sync.wait(false);
    sync.wait(false);
    sync.wait(true);
    EXPECT_TRUE(blocksUntilSignalled(sync, [&] { sync.wait(false); }));
    sync.wait(true);
}

TEST(SynchronizerWithState, TimedWaitReturnsOnlyAfterASignalAndClears) {
    SynchronizerWithState sync(false);
    // Several 5 ms limits pass before the signal; none ends the wait.
    EXPECT_TRUE(blocksUntilSignalled(sync, [&] { sync.wait(5u); }));
    EXPECT_TRUE(blocksUntilSignalled(sync, [&] { sync.wait(true); }));
    sync.signal();
    sync.wait(5u);
    EXPECT_TRUE(blocksUntilSignalled(sync, [&] { sync.wait(5u); }));
}

TEST(SynchronizerWithState, ReinitStoresTheState) {
    SynchronizerWithState sync(false);
    sync.reinit(true);
    sync.wait(true);
    sync.reinit(false);
    EXPECT_TRUE(blocksUntilSignalled(sync, [&] { sync.wait(true); }));
}

}  // namespace
