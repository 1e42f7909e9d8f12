/*
 * Compares text ranges by length and raw bytes, so they need no terminator.
 */
#include "AR/Common/StringPortion.h"

#include <cstring>

namespace AR {
namespace Common {

bool StringPortion::operator==(const StringPortion& other) const {
    if (length != other.length) return false;
    // Empty portions are equal without their pointers being read.
    return length == 0 || memcmp(text, other.text, length) == 0;
}

bool StringPortion::operator<(const StringPortion& other) const {
    const uint32_t common = length < other.length ? length : other.length;
    if (common > 0) {
        // memcmp compares as unsigned char.
        const int order = memcmp(text, other.text, common);
        if (order != 0) return order < 0;
    }
    // With an equal common part the shorter sorts first: "ab" before "abc".
    return length < other.length;
}

}  // namespace Common
}  // namespace AR
