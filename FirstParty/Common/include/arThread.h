/*
 * Platform layer: threads, mutexes and condition variables over the DSP operating
 * system. Mutex and condition handles are opaque pointers.
 */
#ifndef AR_PL_ARTHREAD_H
#define AR_PL_ARTHREAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*ARThreadFunction)(void* argument);

/* Priority class of a thread object; the library uses the default only. */
typedef enum { AR_THREAD_PRIORITY_DEFAULT = 0 } AR_THREAD_PRIORITY;

typedef struct _ARThreadInfo _ARThreadInfo;

/* Every thread gets a 2 MiB stack block and starts at priority 200. The name keeps
 * at most 15 characters. Null on failure, with no error value. */
_ARThreadInfo* arThreadCreate(ARThreadFunction entry, void* argument, const char* name);
/* Frees the stack and the record; neither stops nor joins the thread. */
int arThreadDestroy(_ARThreadInfo* thread);
int arThreadJoin(_ARThreadInfo* thread);
uint64_t arThreadGetId(_ARThreadInfo* thread);
uint64_t arThreadGetCurrentThreadId(void);
int arThreadSetPriorityValue(_ARThreadInfo* thread, uint32_t priority);
int arThreadGetPriorityValue(_ARThreadInfo* thread);
int arThreadSetSchedHint(_ARThreadInfo* thread, uint32_t hint);
int arThreadGetSchedHint(_ARThreadInfo* thread);
int arThreadSleepMilliSeconds(uint32_t milliseconds);

void* arThreadMutexCreate(void);
int arThreadMutexDestroy(void* mutex);
int arThreadMutexLock(void* mutex);
int arThreadMutexUnlock(void* mutex);
/* 0 when the mutex was taken, else -1. */
int arThreadMutexTryLock(void* mutex);

void* arThreadCondCreate(void);
int arThreadCondDestroy(void* condition);
int arThreadCondSignal(void* condition);
int arThreadCondBroadcast(void* condition);
/* Called with the mutex held; returns with it held. */
int arThreadCondWait(void* condition, void* mutex);
/* -1 with AR_ERROR_TIMEOUT when the time limit passed without a wake-up. */
int arThreadCondTimedWait(void* condition, void* mutex, uint32_t milliseconds);

#ifdef __cplusplus
}
#endif

#endif
