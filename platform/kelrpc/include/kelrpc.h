/*
 * Host stand-in for the remote-call transport (kelrpc): the call format that a
 * module's skeleton receives, and a client that reaches a module the way the
 * application side does. On the device the transport marshals the call across
 * processors; here the client loads the module with dlopen and calls its
 * "<module>_skel_invoke" directly by method number.
 */
#ifndef KELRPC_H
#define KELRPC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One argument buffer: first the input buffers, then the output buffers. */
typedef struct kelrpc_buf {
    void* pv;
    uint32_t nLen;
} kelrpc_buf;

/* The scalars word: method id in bits 24-28, input buffers in bits 16-23,
 * output buffers in bits 8-15, input handles in bits 4-7, output handles in 0-3. */
#define KELRPC_SCALARS(method, in, out) \
    ((((uint32_t)(method) & 0x1fu) << 24) | (((uint32_t)(in) & 0xffu) << 16) | (((uint32_t)(out) & 0xffu) << 8))
#define KELRPC_SCALARS_WITH_HANDLES(method, in, out, hin, hout) \
    (KELRPC_SCALARS(method, in, out) | (((uint32_t)(hin) & 0xfu) << 4) | ((uint32_t)(hout) & 0xfu))
#define KELRPC_METHOD(sc) (((sc) >> 24) & 0x1fu)
#define KELRPC_INBUFS(sc) (((sc) >> 16) & 0xffu)
#define KELRPC_OUTBUFS(sc) (((sc) >> 8) & 0xffu)
#define KELRPC_INHANDLES(sc) (((sc) >> 4) & 0xfu)
#define KELRPC_OUTHANDLES(sc) ((sc) & 0xfu)

/* Result codes of a skeleton. */
#define KELRPC_SUCCESS 0
#define KELRPC_EBADPARM ((int)0x8000040e)
#define KELRPC_EUNKNOWNMETHOD ((int)0x80000414)

/* What a skeleton exports as "<module>_skel_invoke". */
typedef int (*kelrpc_skel_invoke_fn)(uint32_t scalars, kelrpc_buf* bufs);

typedef struct kelrpc_module kelrpc_module;

/* Folder searched for "lib<module>_skel.so"; null or empty uses the loader's
 * own search path. The setting applies to later opens. */
void kelrpc_host_set_library_dir(const char* dir);

/* Opens the module ("velkor" loads "libvelkor_skel.so" and resolves
 * "velkor_skel_invoke"). Null when the library or the symbol is missing. */
kelrpc_module* kelrpc_open(const char* module);

/* Calls a method; the skeleton's result code, or KELRPC_EBADPARM for a null module. */
int kelrpc_invoke(kelrpc_module* module, uint32_t scalars, kelrpc_buf* bufs);

/* The loaded library's handle (for dlsym by callers that bind by name). */
void* kelrpc_library_handle(kelrpc_module* module);

/* Unloads the module; null is ignored. */
void kelrpc_close(kelrpc_module* module);

#ifdef __cplusplus
}
#endif

#endif
