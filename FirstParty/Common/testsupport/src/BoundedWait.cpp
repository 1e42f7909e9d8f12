#include "VkTest/BoundedWait.h"

#include <future>
#include <thread>

namespace VkTest {

bool returnsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                   const std::function<void()>& release) {
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread caller([&] {
        call();
        returned.set_value();
    });
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) release();
    caller.join();
    return inTime;
}

bool becomesTrueWithin(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        // Short enough not to delay the test, long enough not to take a core
        // from the thread it waits for.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void pause(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace VkTest
