/*
 * Host stand-in for the DSP's driver handles: a device opened by name and
 * invoked by method number with an argument block. Two devices exist:
 *
 * "/dev/vr", the IMU-interrupt device: 256 init, 257 deinit (ends a pending and
 * every later wait of that handle), 258 wait for the next sample-ready signal
 * (0 on a signal, 1 once the handle is deinitialised). Signals that arrive while
 * nobody waits are kept as one pending signal, like an interrupt line.
 *
 * "/dev/kelrpc_tracer", the trace device: 257 allocates the record buffer (the
 * size is the buffer size; the argument's first pointer-sized word receives the
 * buffer address; the buffer belongs to the handle and goes with its close),
 * 259 emits the record (the size is its length in bytes). Emitted records are
 * captured for tests.
 */
#ifndef ZORB_DRIVER_H
#define ZORB_DRIVER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZORB_VR_INIT 256
#define ZORB_VR_DEINIT 257
#define ZORB_VR_WAIT 258

#define ZORB_TRACER_ALLOC 257
#define ZORB_TRACER_EMIT 259

/* A handle above 0, or 0 when there is no such device. */
int zorb_driver_open(const char* name);

/* The method's result; -1 for an unknown handle or method. */
int zorb_driver_invoke(int handle, int method, void* arg, uint32_t size);

/* 0, or -1 for an unknown handle. */
int zorb_driver_close(int handle);

/* Host controls for tests. */

/* Raises the sample-ready signal of "/dev/vr". */
void zorb_host_vr_signal(void);

/* Threads blocked in a "/dev/vr" wait now. */
int zorb_host_vr_waiters(void);

/* Blocks until every initialised, not deinitialised "/dev/vr" handle has taken the
 * latest signal and waits again (its waiter finished the work of that signal):
 * 0, or -1 when that took longer than timeout_ms. */
int zorb_host_vr_settle(uint32_t timeout_ms);

/* While set, opening the device (method 0) or invoking the method fails
 * (open returns 0, invoke -1). */
void zorb_host_driver_fail(const char* name, int method, int fail);

/* Handles of the device that are open now. */
int zorb_host_driver_open_handles(const char* name);

/* The trace records emitted since the last clear, oldest first: the record's
 * length, its bytes copied into text (NUL-terminated, cut to size); -1 when out
 * of range. */
size_t zorb_host_tracer_record_count(void);
int zorb_host_tracer_record_at(size_t index, char* text, size_t size);
void zorb_host_tracer_clear(void);

#ifdef __cplusplus
}
#endif

#endif
