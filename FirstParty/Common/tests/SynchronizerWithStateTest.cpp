#include "AR/Common/SynchronizerWithState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using AR::Common::SynchronizerWithState;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// True when the wait blocks until a signal() comes (the state was false).
bool blocksUntilSignalled(SynchronizerWithState& sync, const std::function<void()>& wait) {
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        wait();
        returned = true;
    });
    pause();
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
