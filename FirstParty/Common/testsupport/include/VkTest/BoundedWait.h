// Test support: a call that must return is run on a thread of its own and given
// a bounded time, so that a blocked call fails its test instead of hanging the run;
// a condition that another thread must bring about is polled for a bounded time;
// a pause that a test takes on purpose. Needs nothing of the library: the tests
// of the platform stand-ins and of torvd take it alone (VkTestWait).
#ifndef VKTEST_BOUNDEDWAIT_H
#define VKTEST_BOUNDEDWAIT_H

#include <chrono>
#include <functional>

namespace VkTest {

// A limit far above any normal run, sanitizers included.
constexpr std::chrono::milliseconds kReturnLimit{10000};

// True when call returned within limit. A call still blocked then is freed by
// calling release until it returns (the thread is always joined).
bool returnsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                   const std::function<void()>& release);

// True when condition holds within limit; it is polled every 100 us. A
// test waits with it for another thread to reach a point (a log line, a count,
// zorb_host_blocked_threads() of zorb_host.h) instead of sleeping.
bool becomesTrueWithin(std::chrono::milliseconds limit, const std::function<bool()>& condition);

// Lets time pass on purpose: the pace of a producer, the length of a simulated
// step, a duration to be measured. Never a wait for another thread to reach a
// point: that is becomesTrueWithin.
void pause(std::chrono::microseconds duration);

}  // namespace VkTest

#endif
