/*
 * Platform layer: dynamic libraries, fixed strings and process services.
 */
#ifndef AR_PL_ARLIBRARY_H
#define AR_PL_ARLIBRARY_H

#include <stdint.h>

#define AR_STRING_VENDOR 0x10001000u
#define AR_STRING_VERSION 0x10001001u
#define AR_STRING_EMPTY 0x10001002u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t reserved;
} ARSystemInfo;

void* arLoadLibrary(const char* path);
int arFreeLibrary(void* handle);
/* Not available on this platform: null. */
const char* arGetLibraryPath(void);
const char* arGetString(uint32_t identifier);
const ARSystemInfo* arGetSystemInfo(void);

/* The library's own loader-error text: it never reports a loader error. */
const char* arDlError(void);

/* The library's own thread-exit registration: destructors of thread-local objects
 * are never registered. */
int arCxaThreadAtexit(void (*destructor)(void*), void* object, void* owner);

#ifdef __cplusplus
}
#endif

#endif
