#include "IntegerScan.h"

#include <cerrno>
#include <cstdlib>

namespace AR {
namespace Common {

bool scanInt32(const char* text, int32_t& value, const char** end) {
    if (!text) return false;
    char* stop = nullptr;
    const int savedErrno = errno;
    errno = 0;
    // 64 bits hold every 32-bit number and tell the ones beyond from them.
    const long long number = std::strtoll(text, &stop, 10);
    const bool overflow = errno == ERANGE;
    errno = savedErrno;
    if (stop == text || overflow || number < INT32_MIN || number > INT32_MAX) return false;
    value = static_cast<int32_t>(number);
    if (end) *end = stop;
    return true;
}

}  // namespace Common
}  // namespace AR
