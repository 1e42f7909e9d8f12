// Test support: pins the platform's microsecond clock (and its cycle counter)
// while it lives; the real clock runs again afterwards.
#ifndef VKTEST_PINNEDCLOCK_H
#define VKTEST_PINNEDCLOCK_H

#include <cstdint>

namespace VkTest {

class PinnedClock {
public:
    explicit PinnedClock(uint64_t microseconds);
    ~PinnedClock();
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;

    void set(uint64_t microseconds);
    void advance(uint64_t microseconds);
    uint64_t now() const { return now_; }

private:
    uint64_t now_;
};

}  // namespace VkTest

#endif
