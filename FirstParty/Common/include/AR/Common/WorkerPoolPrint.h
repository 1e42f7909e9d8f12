// The debug print of the worker pools. The pools run below the logger (their
// threads serve it too), so their lines go straight to the platform debug print:
// KAL_debug_v2 where the platform provides it, else the text formatted into
// 256 bytes for KAL_debug.
#ifndef AR_COMMON_WORKERPOOLPRINT_H
#define AR_COMMON_WORKERPOOLPRINT_H

#include <cstdarg>

namespace AR {
namespace Common {
namespace Internal {

// Source names the pools' lines carry.
extern const char* const kZorbWorkerPoolSource;
extern const char* const kWaitFreeLockFreeQSource;

void workerPoolPrint(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The same print over an argument list, for the other DSP-only units.
void platformPrintV(int level, const char* file, int line, const char* format, va_list args);

}  // namespace Internal
}  // namespace Common
}  // namespace AR

#endif
