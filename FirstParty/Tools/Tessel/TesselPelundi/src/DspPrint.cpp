/*
 * Turns variadic debug calls into va_list calls: the ordinary print goes to the common platform
 * printer, the run-time fallback through a stack buffer to KAL_debug.
 */
#include "DspPrint.h"

#include "AR/Common/WorkerPoolPrint.h"

#include "kal.h"

#include <cstdarg>
#include <cstdio>

namespace {

// KAL_debug's flag for lines that the run-time log level filters.
constexpr int kRuntimeFlag = 32;

void printFallback(int level, const char* file, int line, const char* format, va_list args) {
    char text[256];
    // vsnprintf cuts longer text to 255 characters and still terminates it.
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

void bexDspPrintRuntimeFallback(int level, const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The flag is added to the level bits, so level 2 is passed as 34.
    printFallback(level | kRuntimeFlag, file, line, format, args);
    va_end(args);
}
