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

/* One argument entry of a handle-taking skeleton: a buffer, or a 64-bit handle
 * (the entries after the input and output buffers: input handles, then output
 * handles). */
typedef union kelrpc_arg {
    kelrpc_buf buf;
    uint64_t h;
} kelrpc_arg;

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

/* What a skeleton exports as "<module>_skel_handle_invoke": the open handle
 * first, then the scalars word and the argument entries. */
typedef int (*kelrpc_skel_handle_invoke_fn)(uint64_t handle, uint32_t scalars, kelrpc_arg* args);

typedef struct kelrpc_module kelrpc_module;

/* Folder searched for "lib<module>_skel.so"; null or empty uses the loader's
 * own search path. The setting applies to later opens. */
void kelrpc_host_set_library_dir(const char* dir);

/* Opens the module ("velkor" loads "libvelkor_skel.so" and resolves
 * "velkor_skel_invoke" and "velkor_skel_handle_invoke"). Null when the library
 * is missing or exports neither entry. */
kelrpc_module* kelrpc_open(const char* module);

/* Calls a method; the skeleton's result code, or KELRPC_EBADPARM for a null module
 * or one without "<module>_skel_invoke". */
int kelrpc_invoke(kelrpc_module* module, uint32_t scalars, kelrpc_buf* bufs);

/* Calls a method of a handle-taking module; KELRPC_EBADPARM for a null module or
 * one without "<module>_skel_handle_invoke". */
int kelrpc_handle_invoke(kelrpc_module* module, uint64_t handle, uint32_t scalars, kelrpc_arg* args);

/* The loaded library's handle (for dlsym by callers that bind by name). */
void* kelrpc_library_handle(kelrpc_module* module);

/* Unloads the module; null is ignored. */
void kelrpc_close(kelrpc_module* module);

#ifdef __cplusplus
}
#endif

#endif
