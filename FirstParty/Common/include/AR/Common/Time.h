// Clock readings in several units, and the instant the library was loaded.
#ifndef AR_COMMON_TIME_H
#define AR_COMMON_TIME_H

#include "AR/Common/String.h"
#include "AR/Common/TimeStamp.h"

#include <cstdint>

namespace AR {
namespace Common {

class Time {
public:
    static double getTime();
    static uint64_t getTimeMS();
    static uint64_t getTimeMicroSeconds();
    static uint64_t getTimeNanoSeconds();
    static int64_t getTimeZone();
    static double getStartupTime();
    static TimeStamp getStartupTimeStamp();
    // Empty on this platform: there is no calendar time.
    static String getGMTTimeString();
};

}  // namespace Common
}  // namespace AR

#endif
