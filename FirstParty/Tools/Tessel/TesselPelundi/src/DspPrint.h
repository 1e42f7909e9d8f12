// The platform debug print of the vector-math unit: KAL_debug_v2 where the platform
// provides it, else the text formatted into 256 bytes for KAL_debug.
#ifndef TESSEL_PELUNDI_DSP_PRINT_H
#define TESSEL_PELUNDI_DSP_PRINT_H

void bexDspPrint(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The run-time print: the platform applies its run-time log level.
void bexDspPrintRuntime(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#endif
