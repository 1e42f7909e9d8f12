/*
 * The trace facility: a reference-counted object that writes one-line records
 * (section begin and end, counters, free text) to the platform trace device for a
 * system-wide timeline. The sensor driver, the camera driver and the eye-tracking
 * sample share it. Operations go through the instance's interface table.
 */
#ifndef DTRACE_H
#define DTRACE_H

#include <stdarg.h>
#include <stdint.h>

#include "zorb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IDTrace IDTrace;

/* The interface table, in slot order. Slots 4 to 10 return the device's result
 * for the emit call, or 0 when nothing was emitted. */
typedef struct IDTraceVtbl {
    int (*AddRef)(IDTrace* self);
    int (*Release)(IDTrace* self);
    int (*Unsupported)(IDTrace* self);
    int (*GetCapacity)(IDTrace* self);
    int (*TraceInt)(IDTrace* self, char letter, const char* name, int32_t value);
    int (*TraceUInt)(IDTrace* self, char letter, const char* name, uint32_t value);
    int (*TraceInt64)(IDTrace* self, char letter, const char* name, int64_t value);
    int (*TraceUInt64)(IDTrace* self, char letter, const char* name, uint64_t value);
    int (*TraceName)(IDTrace* self, char letter, const char* name);
    int (*TraceFormat)(IDTrace* self, char letter, const char* format, va_list args);
    int (*TraceEnd)(IDTrace* self);
} IDTraceVtbl;

/* The record descriptor: the device's buffer, its header and payload places, the
 * capacity. */
typedef struct DTraceRecord {
    char* buffer;
    char* header;
    char* payload;
    uintptr_t capacity;
} DTraceRecord;

struct IDTrace {
    const IDTraceVtbl* interface;
    uint32_t refs;
    int32_t zdiHdl; /* 0: not open */
    DTraceRecord* record;
    uint32_t capacity;
    uint32_t locking; /* non-zero: records are built under the mutex */
    zorb_mutex_t mutex;
};

/* Record letters. */
#define DTRACE_BEGIN 'B'
#define DTRACE_COUNTER 'C'
#define DTRACE_TEXT 'D'
#define DTRACE_END 'E'

/* Record layout. */
#define DTRACE_HEADER_END 47
#define DTRACE_PAYLOAD 48
#define DTRACE_BUFFER_EXTRA 128

/* 0 and the instance (one reference), or -1 and null. */
int DTrace_CreateInstance(uint32_t capacity, uint32_t locking, IDTrace** instance);

int DTrace_AddRef(IDTrace* self);
int DTrace_Release(IDTrace* self);
int DTrace_Unsupported(IDTrace* self);
int DTrace_GetCapacity(IDTrace* self);
int DTrace_TraceInt(IDTrace* self, char letter, const char* name, int32_t value);
int DTrace_TraceUInt(IDTrace* self, char letter, const char* name, uint32_t value);
int DTrace_TraceInt64(IDTrace* self, char letter, const char* name, int64_t value);
int DTrace_TraceUInt64(IDTrace* self, char letter, const char* name, uint64_t value);
int DTrace_TraceName(IDTrace* self, char letter, const char* name);
int DTrace_TraceFormat(IDTrace* self, char letter, const char* format, va_list args);
int DTrace_TraceEnd(IDTrace* self);

int _DTrace_trace_init(IDTrace* self, uint32_t capacity, uint32_t locking);
void _DTrace_TracerRelease(IDTrace* self);

/* Decimal digits without leading zeros ("-" first when negative), a NUL when
 * terminate is non-zero; the position after the last digit. */
char* itoa_u(uint32_t value, char* dst, int terminate);
char* itoa_d(int32_t value, char* dst, int terminate);
char* itoa_llu(uint64_t value, char* dst, int terminate);
char* itoa_lld(int64_t value, char* dst, int terminate);

#ifdef __cplusplus
}
#endif

#endif
