/*
 * Opens the latch without a lost wake-up: the count changes atomically, and the mutex orders the
 * notification against a waiter's check.
 */
#include "TesselPelundi/CountingSemaphore.h"

void CountingSemaphore::down(int32_t n) {
    int32_t current = count.load();
    while (!count.compare_exchange_weak(current, current - n)) {
    }
    if (current - n <= 0) {
        // Without this lock, the notification could fall between a waiter's test of the count and
        // its sleep, and that waiter would never wake.
        std::lock_guard<std::mutex> lock(mutex);
        condition.notify_all();
    }
}

void CountingSemaphore::wait() {
    if (count.load() <= 0) return;
    std::unique_lock<std::mutex> lock(mutex);
    condition.wait(lock, [this] { return count.load() <= 0; });
}
