// The section stopwatch: beginSection() before a step, endSection() after it, then
// read the duration of the last finished section (or of the running one).
#ifndef AR_COMMON_TIMING_H
#define AR_COMMON_TIMING_H

#include "arTime.h"

#include <cstdint>

namespace AR {
namespace Common {

class Timing {
public:
    Timing();
    // Copies the duration; the copy has its own stopwatch, not running.
    Timing(const Timing& other);
    // Copies the duration only; the running state stays.
    Timing& operator=(const Timing& other);
    ~Timing();

    void reset();
    void beginSection(bool resetDuration);
    void endSection();

    // current: the running section so far (0 when none runs); else the last finished one.
    float getDuration(bool current);
    float getDurationMilliseconds(bool current);
    uint64_t getDurationMicroSeconds(bool current);

private:
    _ARTimingInfo* handle_;
    uint64_t duration_;
};

}  // namespace Common
}  // namespace AR

#endif
