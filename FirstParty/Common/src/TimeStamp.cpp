/*
 * Wraps a platform time count, filled from the clock, seconds or nanoseconds and converted back on
 * request. The static makers delegate to the setters.
 */
#include "AR/Common/TimeStamp.h"

#include "AR/Common/Time.h"
#include "arTime.h"

namespace AR {
namespace Common {

TimeStamp TimeStamp::current() {
    TimeStamp stamp;
    stamp.setCurrent();
    return stamp;
}

TimeStamp TimeStamp::fromSeconds(double seconds) {
    TimeStamp stamp;
    stamp.setAsSeconds(seconds);
    return stamp;
}

TimeStamp TimeStamp::fromNanoSeconds(uint64_t nanoseconds) {
    TimeStamp stamp;
    stamp.setAsNanoSeconds(nanoseconds);
    return stamp;
}

void TimeStamp::setCurrent() { count_ = arTimeGetTimestamp(); }

void TimeStamp::setAsSeconds(double seconds) { count_ = static_cast<uint64_t>(arTimeGetTimestampFromSeconds(seconds)); }

void TimeStamp::setAsNanoSeconds(uint64_t nanoseconds) { count_ = arTimeGetTimestampFromNanoSeconds(nanoseconds); }

double TimeStamp::getAsSeconds() const { return arTimeGetSecondsFromTimestamp(signedCount()); }

// Negative for a stamp taken before the startup time recorded by Time.
double TimeStamp::getAsSecondsSinceAppStartup() const { return getAsSeconds() - Time::getStartupTime(); }

// Reads the count directly as nanoseconds, without the platform conversion: 2500000 gives 2.5.
double TimeStamp::getAsMilliseconds() const { return static_cast<double>(count_) / 1e6; }

}  // namespace Common
}  // namespace AR
