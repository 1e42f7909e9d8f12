/*
 * Formats worker pool messages into a stack buffer and hands the finished text to the platform's
 * debug output. The variadic entry wraps its arguments for platformPrintV, which picks the output
 * call.
 */
#include "AR/Common/WorkerPoolPrint.h"

#include "kal.h"

#include <cstdarg>
#include <cstdio>

// Bound weakly: older platform images lack the formatting entry.
extern "C" void KAL_debug_v2(int level, const char* file, int line, const char* format, ...) __attribute__((weak));

namespace AR {
namespace Common {
namespace Internal {

const char* const kZorbWorkerPoolSource = "FirstParty/Common/include/AR/Common/ZorbWorkerPool";
const char* const kWaitFreeLockFreeQSource = "FirstParty/Common/include/AR/Common/WaitFreeLockFreeQ";

void workerPoolPrint(int level, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    platformPrintV(level, file, line, format, args);
    va_end(args);
}

void platformPrintV(int level, const char* file, int line, const char* format, va_list args) {
    // A weak symbol that was not resolved has a null address, so this tests for the entry at run
    // time.
    if (KAL_debug_v2) {
        char text[1024];
        // Longer messages are cut to 1023 characters plus the terminator.
        std::vsnprintf(text, sizeof text, format, args);
        KAL_debug_v2(level, file, line, "%s", text);
    } else {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        KAL_debug(level, file, line, text);
    }
}

}  // namespace Internal
}  // namespace Common
}  // namespace AR
