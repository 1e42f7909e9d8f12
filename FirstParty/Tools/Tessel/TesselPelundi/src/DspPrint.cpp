#include "DspPrint.h"

#include "AR/Common/WorkerPoolPrint.h"

#include "kal.h"

#include <cstdarg>
#include <cstdio>

// Bound weakly: older platform images lack the formatting entries.
extern "C" void KAL_debug_v2(int level, const char* file, int line, const char* format, ...) __attribute__((weak));
extern "C" void KAL_debug_runtime(int level, const char* file, int line, const char* format, ...)
    __attribute__((weak));

namespace {

// KAL_debug's flag for lines that the run-time log level filters.
constexpr int kRuntimeFlag = 32;

void printFallback(int level, const char* file, int line, const char* format, va_list args) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    KAL_debug(level, file, line, text);
}

}  // namespace

void bexDspPrint(int level, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AR::Common::Internal::platformPrintV(level, file, line, format, args);
    va_end(args);
}

void bexDspPrintRuntime(int level, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (KAL_debug_runtime && KAL_debug_v2) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        KAL_debug_runtime(level, file, line, "%s", text);
    } else {
        printFallback(level | kRuntimeFlag, file, line, format, args);
    }
    va_end(args);
}
