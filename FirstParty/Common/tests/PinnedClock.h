// Test helper: pins the platform clock for the helper's lifetime.
#ifndef AR_COMMON_TESTS_PINNEDCLOCK_H
#define AR_COMMON_TESTS_PINNEDCLOCK_H

#include "kal_host.h"

#include <cstdint>

class PinnedClock {
public:
    explicit PinnedClock(uint64_t microseconds) { set(microseconds); }
    ~PinnedClock() { kal_host_use_real_time(); }
    PinnedClock(const PinnedClock&) = delete;
    PinnedClock& operator=(const PinnedClock&) = delete;

    void set(uint64_t microseconds) { kal_host_set_time_us(microseconds); }
};

#endif
