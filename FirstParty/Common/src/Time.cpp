#include "AR/Common/Time.h"

#include "arTime.h"

namespace AR {
namespace Common {

namespace {

// Taken once by a static initialiser when the library is loaded.
const TimeStamp g_startupTimeStamp = TimeStamp::current();
const double g_startupSeconds = g_startupTimeStamp.getAsSeconds();

}  // namespace

double Time::getTime() { return arTimeGetSeconds(); }

uint64_t Time::getTimeMS() { return arTimeGetNanoSeconds() / 1000000u; }

uint64_t Time::getTimeMicroSeconds() { return arTimeGetNanoSeconds() / 1000u; }

uint64_t Time::getTimeNanoSeconds() { return arTimeGetNanoSeconds(); }

int64_t Time::getTimeZone() { return 0; }

double Time::getStartupTime() { return g_startupSeconds; }

TimeStamp Time::getStartupTimeStamp() { return g_startupTimeStamp; }

String Time::getGMTTimeString() {
    // The platform has no calendar time; the call reports that and the text stays empty.
    arTimeGetGMTDateTime();
    return String();
}

}  // namespace Common
}  // namespace AR
