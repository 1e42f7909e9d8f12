/*
 * Platform layer: the process-wide error value and the platform log call. Every
 * failing platform-layer function stores an error value, writes one line through
 * arLogMessage (level 1, tag "AR") and returns its failure value.
 */
#ifndef AR_PL_ARERROR_H
#define AR_PL_ARERROR_H

#include <stdint.h>

#define AR_ERROR_NONE 0u
#define AR_ERROR_INVALID_PARAMETER 2u
#define AR_ERROR_INVALID_VALUE 3u
#define AR_ERROR_INVALID_HANDLE 4u
#define AR_ERROR_INVALID_STATE 5u
#define AR_ERROR_OPERATION_FAILED 6u
#define AR_ERROR_TIMEOUT 8u

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the pending error value and leaves 0. */
uint32_t arGetError(void);

/* Stores the error value (a later one overwrites an earlier one); returns 0. */
int arSetError(uint32_t code);

/* Writes the message as one platform log line unless the level is 0; the tag is not
 * written. -1 for a null message, else 0. */
int arLogMessage(unsigned int level, const char* tag, const char* message);

/* arLogMessage with the site of the caller: the line carries the last component of
 * file (the source unit's name) and the line number instead of this layer's own. */
int arLogMessageAt(unsigned int level, const char* file, int line, const char* message);

#ifdef __cplusplus
}
#endif

#endif
