/*
 * Holds the host clock at a microsecond value that moves only through set() or advance(), and
 * returns to real time on destruction.
 */
#include "VkTest/PinnedClock.h"

#include "kal_host.h"

namespace VkTest {

PinnedClock::PinnedClock(uint64_t microseconds) : now_(0) { set(microseconds); }

PinnedClock::~PinnedClock() { kal_host_use_real_time(); }

void PinnedClock::set(uint64_t microseconds) {
    now_ = microseconds;
    kal_host_set_time_us(microseconds);
}

void PinnedClock::advance(uint64_t microseconds) { set(now_ + microseconds); }

}  // namespace VkTest
