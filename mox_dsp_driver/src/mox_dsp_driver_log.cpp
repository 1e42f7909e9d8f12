/*
 * Forwards printf-style log calls to the platform printer; a failed check becomes one line at
 * normal level with its value and expression.
 */
#include "mox_dsp_driver/mox_dsp_driver_log.h"

#include "AR/Common/WorkerPoolPrint.h"

#include <cstdarg>

void mox_log(int level, const char* source, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AR::Common::Internal::platformPrintV(level, source, line, format, args);
    va_end(args);
}

void mox_log_failed(const char* source, int line, int value, const char* expression) {
    mox_log(MOX_LOG_NORMAL, source, line, ":error: %d: %s\n", value, expression);
}
