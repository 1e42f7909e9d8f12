/*
 * Drives /dev/vr and /dev/kelrpc_tracer through open, invoke and close, while host functions raise
 * signals, force failures and report waiters, handles and trace records. Tests that need a blocked
 * wait run it in a second thread and go on once the driver counts that thread as waiting. The last
 * test checks the rate of the tick counter.
 */
#include "zorb_driver.h"

#include "zorb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>

namespace {

// Polls every 100 microseconds without a time limit, so n must be a count that is sure to come.
void waitForVrWaiters(int n) {
    while (zorb_host_vr_waiters() != n) zorb_timer_sleep(100);
}

TEST(ZorbDriverTest, UnknownDevicesAndHandlesAreRefused) {
    EXPECT_EQ(0, zorb_driver_open("/dev/none"));
    EXPECT_EQ(0, zorb_driver_open(nullptr));
    EXPECT_EQ(-1, zorb_driver_invoke(123456, 256, nullptr, 0));
    EXPECT_EQ(-1, zorb_driver_close(123456));
    // Command 0 makes the open itself fail. The failure stays on until switched off below, or
    // later tests could not open the device.
    zorb_host_driver_fail("/dev/vr", 0, 1);
    EXPECT_EQ(0, zorb_driver_open("/dev/vr"));
    zorb_host_driver_fail("/dev/vr", 0, 0);
}

TEST(ZorbDriverTest, VrWaitEndsOnASignalOrOnDeinit) {
    // A starting count keeps the test independent of handles opened elsewhere in the process.
    const int before = zorb_host_driver_open_handles("/dev/vr");
    const int h = zorb_driver_open("/dev/vr");
    ASSERT_GT(h, 0);
    EXPECT_EQ(before + 1, zorb_host_driver_open_handles("/dev/vr"));
    EXPECT_EQ(0, zorb_driver_invoke(h, ZORB_VR_INIT, nullptr, 0));
    EXPECT_EQ(-1, zorb_driver_invoke(h, 300, nullptr, 0));

    // No wait is expected to return -5, so an entry that was not written would show.
    int results[3] = {-5, -5, -5};
    std::atomic<int> returned{0};
    std::thread waiter([&] {
        for (int& r : results) {
            r = zorb_driver_invoke(h, ZORB_VR_WAIT, nullptr, 0);
            ++returned;
        }
    });
    waitForVrWaiters(1);
    zorb_host_vr_signal();
    while (returned.load() != 1) zorb_timer_sleep(100);
    // The thread must be in its second wait before the deinit, which then ends a blocked call. Its
    // third call starts on a handle already deinitialised and also returns 1.
    waitForVrWaiters(1);
    EXPECT_EQ(0, zorb_driver_invoke(h, ZORB_VR_DEINIT, nullptr, 0));
    waiter.join();
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(1, results[1]);
    EXPECT_EQ(1, results[2]);
    EXPECT_EQ(0, zorb_driver_close(h));
    EXPECT_EQ(before, zorb_host_driver_open_handles("/dev/vr"));
}

// Settle returns once the waiter has taken the latest signal, done its work and come
// back to wait; it times out when nobody comes back.
TEST(ZorbDriverTest, VrSettleWaitsForTheWaiterToComeBack) {
    const int h = zorb_driver_open("/dev/vr");
    ASSERT_GT(h, 0);
    ASSERT_EQ(0, zorb_driver_invoke(h, ZORB_VR_INIT, nullptr, 0));
    std::atomic<int> work{0};
    std::atomic<bool> slow{false};
    std::thread waiter([&] {
        while (zorb_driver_invoke(h, ZORB_VR_WAIT, nullptr, 0) == 0) {
            if (slow.load()) zorb_timer_sleep(20000);
            ++work;
        }
    });
    waitForVrWaiters(1);
    EXPECT_EQ(0, zorb_host_vr_settle(1000));
    for (int i = 1; i <= 3; ++i) {
        // In round 2 the waiter sleeps 20 ms before it counts, so a settle that returned when the
        // signal was merely taken would find work still at 1.
        slow = i == 2;
        zorb_host_vr_signal();
        ASSERT_EQ(0, zorb_host_vr_settle(5000));
        EXPECT_EQ(i, work.load());
    }
    // A deinitialised handle is not waited for; an initialised one nobody waits on
    // makes the settle time out.
    EXPECT_EQ(0, zorb_driver_invoke(h, ZORB_VR_DEINIT, nullptr, 0));
    waiter.join();
    zorb_host_vr_signal();
    EXPECT_EQ(0, zorb_host_vr_settle(100));
    const int idle = zorb_driver_open("/dev/vr");
    ASSERT_GT(idle, 0);
    ASSERT_EQ(0, zorb_driver_invoke(idle, ZORB_VR_INIT, nullptr, 0));
    zorb_host_vr_signal();
    EXPECT_EQ(-1, zorb_host_vr_settle(50));
    EXPECT_EQ(0, zorb_driver_close(idle));
    EXPECT_EQ(0, zorb_driver_close(h));
}

TEST(ZorbDriverTest, VrKeepsOnePendingSignalAndFailsOnRequest) {
    const int h = zorb_driver_open("/dev/vr");
    ASSERT_GT(h, 0);
    ASSERT_EQ(0, zorb_driver_invoke(h, ZORB_VR_INIT, nullptr, 0));
    // Given before anyone waits, a signal is kept, so the wait below returns 0 instead of
    // blocking.
    zorb_host_vr_signal();
    zorb_host_vr_signal();
    EXPECT_EQ(0, zorb_driver_invoke(h, ZORB_VR_WAIT, nullptr, 0));
    // The failure is tied to a device and a command.
    zorb_host_driver_fail("/dev/vr", ZORB_VR_INIT, 1);
    EXPECT_EQ(-1, zorb_driver_invoke(h, ZORB_VR_INIT, nullptr, 0));
    zorb_host_driver_fail("/dev/vr", ZORB_VR_INIT, 0);
    EXPECT_EQ(0, zorb_driver_invoke(h, ZORB_VR_DEINIT, nullptr, 0));
    EXPECT_EQ(1, zorb_driver_invoke(h, ZORB_VR_WAIT, nullptr, 0));
    EXPECT_EQ(0, zorb_driver_close(h));
}

TEST(ZorbDriverTest, TracerHandsOutABufferAndCapturesEmittedRecords) {
    zorb_host_tracer_clear();
    const int h = zorb_driver_open("/dev/kelrpc_tracer");
    ASSERT_GT(h, 0);
    // Emitting is refused until ALLOC has handed out a buffer.
    EXPECT_EQ(-1, zorb_driver_invoke(h, ZORB_TRACER_EMIT, nullptr, 3));
    struct {
        char* buffer;
        void* rest[3];
    } descriptor{};
    // ALLOC writes the buffer's address into the first pointer of the descriptor. The 16 also
    // bounds a record: the emit of 17 below is refused.
    ASSERT_EQ(0, zorb_driver_invoke(h, ZORB_TRACER_ALLOC, &descriptor, 16));
    ASSERT_NE(nullptr, descriptor.buffer);
    // Six bytes include the ending zero, but only five are emitted.
    std::memcpy(descriptor.buffer, "C|abc", 6);
    EXPECT_EQ(0, zorb_driver_invoke(h, ZORB_TRACER_EMIT, nullptr, 5));
    EXPECT_EQ(-1, zorb_driver_invoke(h, ZORB_TRACER_EMIT, nullptr, 17));
    ASSERT_EQ(1u, zorb_host_tracer_record_count());
    char text[4];
    // Returns the full record length of 5 although text has room for three characters and a zero.
    EXPECT_EQ(5, zorb_host_tracer_record_at(0, text, sizeof text));
    EXPECT_STREQ("C|a", text);
    EXPECT_EQ(-1, zorb_host_tracer_record_at(1, text, sizeof text));
    EXPECT_EQ(0, zorb_driver_close(h));
    zorb_host_tracer_clear();
    EXPECT_EQ(0u, zorb_host_tracer_record_count());
}

TEST(ZorbDriverTest, TickCounterRunsAt19200000PerSecond) {
    const uint64_t t0 = zorb_timer_get_ticks();
    zorb_timer_sleep(20000);
    const uint64_t t1 = zorb_timer_get_ticks();
    // At least 20 ms of ticks, and not wildly more on a loaded machine.
    EXPECT_GE(t1 - t0, 384000u);
    // Fifty times that is one second of ticks.
    EXPECT_LT(t1 - t0, 384000u * 50);
}

}  // namespace
