#include "arError.h"
#include "arReport.h"

#include "kal.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The access API's formatted debug call may be missing on a platform build.
#pragma weak KAL_debug_v2

namespace {

std::atomic<uint32_t> errorCode{AR_ERROR_NONE};

// Every platform log line carries this unit's name, the platform level 2 and line 42.
const char* const kLogFile = "arLog.cpp";
const int kLogLine = 42;
const int kPlatformLevel = 2;

void vreport(unsigned int level, const char* format, va_list arguments) {
    // Long paths are cut in the message only; the failure itself is reported in full.
    char message[1024];
    if (std::vsnprintf(message, sizeof(message), format, arguments) < 0) message[0] = '\0';
    arLogMessage(level, "AR", message);
}

}  // namespace

extern "C" {

uint32_t arGetError(void) { return errorCode.exchange(AR_ERROR_NONE); }

int arSetError(uint32_t code) {
    errorCode.store(code);
    return 0;
}

int arLogMessage(unsigned int level, const char* tag, const char* message) {
    (void)tag;
    return arLogMessageAt(level, kLogFile, kLogLine, message);
}

int arLogMessageAt(unsigned int level, const char* file, int line, const char* message) {
    if (!message) return -1;
    if (level == 0) return 0;
    // Build paths differ from build to build; the unit's name does not.
    const char* unit = file ? file : kLogFile;
    if (const char* slash = std::strrchr(unit, '/')) unit = slash + 1;
    if (&KAL_debug_v2 != nullptr) {
        // Handed over as text: a '%' in the message is printed as it stands.
        KAL_debug_v2(kPlatformLevel, unit, line, "%s", message);
    } else {
        char text[256];
        std::snprintf(text, sizeof(text), "%s", message);
        KAL_debug(kPlatformLevel, unit, line, text);
    }
    return 0;
}

}  // extern "C"

namespace AR {
namespace PL {

void reportError(uint32_t code, const char* format, ...) {
    arSetError(code);
    va_list arguments;
    va_start(arguments, format);
    vreport(1, format, arguments);
    va_end(arguments);
}

void reportMessage(unsigned int level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vreport(level, format, arguments);
    va_end(arguments);
}

}  // namespace PL
}  // namespace AR
