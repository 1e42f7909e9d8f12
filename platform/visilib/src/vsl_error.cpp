/*
 * Formats a printf-style message into a 256-byte buffer, cutting longer text, and hands it to
 * KAL_debug, empty when format is null.
 */
#include "visilib_error.h"

#include "kal.h"

#include <cstdarg>
#include <cstdio>

extern "C" void vsl_err_printf(const char* routine, int line, const char* format, ...) {
    char text[256] = "";
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    KAL_debug(3, routine ? routine : "visilib", line, text);
}
