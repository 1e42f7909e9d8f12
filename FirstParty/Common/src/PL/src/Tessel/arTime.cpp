#include "arTime.h"

#include "arError.h"
#include "arMemory.h"
#include "arReport.h"

#include "kal.h"

struct _ARTimingInfo {
    uint8_t running;
    uint64_t start;
};

namespace {

// Reading and ending a section check the same things and report the same texts.
bool checkSection(_ARTimingInfo* timing, uint64_t* elapsed) {
    if (!timing) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "arTimingEndSection: Invalid timing handle");
        return false;
    }
    if (!elapsed) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arTimingEndSection: Invalid duration parameter");
        return false;
    }
    if (!timing->running) {
        AR::PL::reportError(AR_ERROR_INVALID_STATE, "arTimingEndSection: Cannot stop if it was not started");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

double arTimeGetSeconds(void) { return static_cast<double>(KAL_perf_get_time_us()) / 1000000.0; }

uint64_t arTimeGetNanoSeconds(void) { return KAL_perf_get_time_us() * 1000u; }

uint64_t arTimeGetTimestamp(void) { return arTimeGetNanoSeconds(); }

int64_t arTimeGetTimestampFromSeconds(double seconds) { return static_cast<int64_t>(seconds * 1e9); }

double arTimeGetSecondsFromTimestamp(int64_t timestamp) { return static_cast<double>(timestamp) / 1e9; }

uint64_t arTimeGetTimestampFromNanoSeconds(uint64_t nanoseconds) { return nanoseconds; }

uint64_t arTimeGetNanoSecondsFromTimestamp(uint64_t timestamp) { return timestamp; }

int64_t arTimeGetTimeZone(void) { return 0; }

int arTimeGetLocalTime(uint32_t* year, uint32_t* month, uint32_t* day, uint32_t* hour, uint32_t* minute,
                       uint32_t* second) {
    // The DSP has no calendar clock: the date is fixed, the time of day is the
    // time since the DSP started.
    *year = 2015;
    *month = 3;
    *day = 12;
    const uint32_t s = static_cast<uint32_t>(KAL_perf_get_time_us() / 1000000u);
    *hour = (s / 3600u) % 24u;
    *minute = (s / 60u) % 60u;
    *second = s % 60u;
    return 0;
}

int arTimeGetGMTDateTime(void) {
    AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arTimeGetGMTDateTime: Not implemented for Tessel.");
    return -1;
}

_ARTimingInfo* arTimingCreate(void) {
    _ARTimingInfo* timing = static_cast<_ARTimingInfo*>(arMemoryAlloc(sizeof(_ARTimingInfo)));
    if (!timing) return nullptr;
    timing->running = 0;
    timing->start = 0;
    return timing;
}

int arTimingDestroy(_ARTimingInfo* timing) {
    if (!timing) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "Invalid timing handle");
        return -1;
    }
    arMemoryFree(timing);
    return 0;
}

int arTimingBeginSection(_ARTimingInfo* timing) {
    if (!timing) {
        AR::PL::reportError(AR_ERROR_INVALID_HANDLE, "arTimingBeginSection: timingHandle is NULL");
        return -1;
    }
    timing->running = 1;
    timing->start = KAL_perf_get_time_us();
    return 0;
}

int arTimingGetElapsedTime(_ARTimingInfo* timing, uint64_t* elapsed) {
    if (!checkSection(timing, elapsed)) return -1;
    *elapsed = KAL_perf_get_time_us() - timing->start;
    return 0;
}

int arTimingEndSection(_ARTimingInfo* timing, uint64_t* elapsed) {
    if (!checkSection(timing, elapsed)) return -1;
    *elapsed = KAL_perf_get_time_us() - timing->start;
    timing->running = 0;
    return 0;
}

}  // extern "C"
