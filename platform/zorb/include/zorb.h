/*
 * Host stand-in for the DSP real-time operating system (zorb): threads with a
 * name, a priority and a caller-given stack, joins and thread ids, non-recursive
 * mutexes, condition variables with a wait that ends at an absolute realtime
 * instant, and the microsecond timer sleep. POSIX threads do the work underneath;
 * a mutex that is held is polled for some 50 microseconds before the lock blocks.
 *
 * Thread priorities are kept per thread (set and get round-trip) but do not change
 * the host scheduling. The stack block a caller hands over is not used: the host
 * gives each thread its own stack of at least the requested size.
 */
#ifndef ZORB_H
#define ZORB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the zorb calls. */
#define ZORB_EOK 0
#define ZORB_EFAILED 1
#define ZORB_EINVALID 2
#define ZORB_ENOTHREAD 3
#define ZORB_ETIMEDOUT 4

/* A thread name holds at most 15 characters and its terminating 0. */
#define ZORB_THREAD_NAME_LEN 16
/* Priorities run from 0 to 255; the attribute default is this one. */
#define ZORB_THREAD_PRIORITY_MAX 255
#define ZORB_THREAD_PRIORITY_DEFAULT 100

typedef unsigned int zorb_thread_t;

typedef struct {
    char name[ZORB_THREAD_NAME_LEN];
    void* stack_addr;
    unsigned int stack_size;
    unsigned short priority;
} zorb_thread_attr_t;

/* Fills an attribute with the defaults: empty name, no stack block, default stack
 * size, default priority. */
void zorb_thread_attr_init(zorb_thread_attr_t* attr);

/* Starts entry(arg) on a new thread and stores its id (known before the thread
 * runs). A null attribute means the defaults. */
int zorb_thread_create(zorb_thread_t* id, const zorb_thread_attr_t* attr, void (*entry)(void*),
                       void* arg);

/* Waits for the thread to end; the status (may be null) receives 0. A thread can be
 * joined once; joining oneself fails. */
int zorb_thread_join(zorb_thread_t id, int* status);

/* The calling thread's id; threads not created here get one on their first call. */
zorb_thread_t zorb_thread_get_id(void);

/* Priority of a known thread: ZORB_EINVALID above ZORB_THREAD_PRIORITY_MAX,
 * ZORB_ENOTHREAD for an unknown id. */
int zorb_thread_set_priority(zorb_thread_t id, unsigned short priority);

/* The thread's priority, or -1 for an unknown id. */
int zorb_thread_get_priority(zorb_thread_t id);

/* Copies the calling thread's name (empty when it has none) into the buffer. */
int zorb_thread_get_name(char* name, size_t size);

/* Storage large enough for the host's mutex and condition objects. */
typedef struct {
    uint64_t opaque[8];
} zorb_mutex_t;

typedef struct {
    uint64_t opaque[8];
} zorb_cond_t;

/* The static initial value a mutex object holds before zorb_mutex_init. */
#define ZORB_MUTEX_INITIALIZER \
    {                          \
        { 0 }                  \
    }

void zorb_mutex_init(zorb_mutex_t* mutex);
void zorb_mutex_destroy(zorb_mutex_t* mutex);
void zorb_mutex_lock(zorb_mutex_t* mutex);
void zorb_mutex_unlock(zorb_mutex_t* mutex);
/* ZORB_EOK when the mutex was taken, ZORB_EFAILED when it is held. */
int zorb_mutex_try_lock(zorb_mutex_t* mutex);

void zorb_cond_init(zorb_cond_t* cond);
void zorb_cond_destroy(zorb_cond_t* cond);
void zorb_cond_signal(zorb_cond_t* cond);
void zorb_cond_broadcast(zorb_cond_t* cond);
/* Called with the mutex held; returns with it held. */
void zorb_cond_wait(zorb_cond_t* cond, zorb_mutex_t* mutex);
/* As zorb_cond_wait, ending no later than the given CLOCK_REALTIME instant:
 * ZORB_EOK when woken, ZORB_ETIMEDOUT when the instant passed. */
int zorb_cond_timedwait(zorb_cond_t* cond, zorb_mutex_t* mutex, const struct timespec* deadline);

/* Sleeps the calling thread for the given number of microseconds. */
int zorb_timer_sleep(uint64_t microseconds);

/* Frequency of the hardware tick counter. */
#define ZORB_TIMER_TICKS_PER_SECOND 19200000u

/* The 64-bit hardware tick counter (19.2 MHz, monotonic; the host counts from
 * the monotonic clock). */
uint64_t zorb_timer_get_ticks(void);

/* The system's global hardware timer, the same 19.2 MHz count as above. */
uint64_t zorb_sysclock_get_hw_ticks(void);

#ifdef __cplusplus
}
#endif

#endif
