/*
 * Host stand-in for the DSP dynamic loader's symbol look-up. The DSP loader names
 * its default scope (every module already loaded into the process) with the
 * handle value -2, where the host's loader uses RTLD_DEFAULT; dsp_dlsym
 * translates that handle and passes every call on to the host's dlsym. Loading
 * and closing are the host's dlopen and dlclose, whose flag values (2: bind now)
 * are the DSP's.
 */
#ifndef DSP_DLFCN_H
#define DSP_DLFCN_H

#ifdef __cplusplus
extern "C" {
#endif

/* The DSP loader's default-scope handle. */
#define DSP_RTLD_DEFAULT ((void*)-2)

/* The symbol's address in the library of the handle (or, for DSP_RTLD_DEFAULT,
 * in any module loaded into the default scope); null when there is none. */
void* dsp_dlsym(void* handle, const char* name);

#ifdef __cplusplus
}
#endif

#endif
