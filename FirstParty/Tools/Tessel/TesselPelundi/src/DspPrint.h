// The platform debug print of the vector-math unit: KAL_debug_v2 where the platform
// provides it, else the text formatted into 256 bytes for KAL_debug.
#ifndef TESSEL_PELUNDI_DSP_PRINT_H
#define TESSEL_PELUNDI_DSP_PRINT_H

// Bound weakly: older platform images lack the formatting entries.
extern "C" void KAL_debug_v2(int level, const char* file, int line, const char* format, ...) __attribute__((weak));
extern "C" void KAL_debug_runtime(int level, const char* file, int line, const char* format, ...)
    __attribute__((weak));

void bexDspPrint(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The run-time print without the formatting entries: 256 bytes for KAL_debug,
// flagged for the platform's run-time log level.
void bexDspPrintRuntimeFallback(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The run-time print: the platform applies its run-time log level. The arguments
// go to the platform as they are, so a line below that level is never formatted.
template <typename... Args>
inline void bexDspPrintRuntime(int level, const char* file, int line, const char* format, Args... args) {
    if (KAL_debug_runtime && KAL_debug_v2)
        KAL_debug_runtime(level, file, line, format, args...);
    else
        bexDspPrintRuntimeFallback(level, file, line, format, args...);
}

#endif
