/*
 * Platform layer: the clock (microseconds since the DSP started) and stopwatch
 * handles. A time stamp is a nanosecond count.
 */
#ifndef AR_PL_ARTIME_H
#define AR_PL_ARTIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ARTimingInfo _ARTimingInfo;

double arTimeGetSeconds(void);
uint64_t arTimeGetNanoSeconds(void);
uint64_t arTimeGetTimestamp(void);
int64_t arTimeGetTimestampFromSeconds(double seconds);
double arTimeGetSecondsFromTimestamp(int64_t timestamp);
uint64_t arTimeGetTimestampFromNanoSeconds(uint64_t nanoseconds);
uint64_t arTimeGetNanoSecondsFromTimestamp(uint64_t timestamp);
int64_t arTimeGetTimeZone(void);
/* The date is fixed (2015-03-12); the time of day comes from the clock. */
int arTimeGetLocalTime(uint32_t* year, uint32_t* month, uint32_t* day, uint32_t* hour, uint32_t* minute,
                       uint32_t* second);
/* Not available on this platform. */
int arTimeGetGMTDateTime(void);

_ARTimingInfo* arTimingCreate(void);
int arTimingDestroy(_ARTimingInfo* timing);
int arTimingBeginSection(_ARTimingInfo* timing);
/* Microseconds since the section began; the section keeps running. */
int arTimingGetElapsedTime(_ARTimingInfo* timing, uint64_t* elapsed);
/* Microseconds since the section began; the section ends. */
int arTimingEndSection(_ARTimingInfo* timing, uint64_t* elapsed);

#ifdef __cplusplus
}
#endif

#endif
