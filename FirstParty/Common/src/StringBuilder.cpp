/*
 * Builds text in one growing heap buffer that stays zero-terminated. The text and number overloads
 * funnel into appendChars, which makes room through grow, while appendFormated prints straight
 * into the free tail and retries after growing. Numbers are first printed into the shared
 * numberBuffer. If the first allocation fails, buffer stays null and appends do nothing; if a
 * later one fails, the text already held is kept.
 */
#include "AR/Common/StringBuilder.h"

#include "AR/Common/LogError.h"
#include "arMemory.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace AR {
namespace Common {

StringBuilder::StringBuilder(size_type initialCapacity) : buffer(0), length(0), capacity(0) {
    numberBuffer[0] = 0;
    const size_type wanted = initialCapacity > 16 ? initialCapacity : 16;
    buffer = static_cast<char*>(arMemoryAlloc(wanted));
    if (!buffer) return;
    capacity = wanted;
    buffer[0] = 0;
}

StringBuilder::~StringBuilder() {
    arMemoryFree(buffer);
    buffer = 0;
    length = 0;
    capacity = 0;
}

// Moves the text into a buffer of at least needed bytes, terminator included; on failure the old
// buffer and its text stay as they were.
bool StringBuilder::grow(size_type needed) {
    if (!buffer) return false;
    // Counted in 64 bits so that doubling cannot wrap: from 16 with 40 needed it goes to 32, then
    // 64. A result that no longer fits 32 bits is refused.
    uint64_t newCapacity = capacity;
    while (newCapacity < needed) newCapacity *= 2;
    if (newCapacity > 0xFFFFFFFFu) return false;
    char* newBuffer = static_cast<char*>(arMemoryAlloc(static_cast<uint32_t>(newCapacity)));
    if (!newBuffer) return false;
    memcpy(newBuffer, buffer, static_cast<size_t>(length) + 1);
    arMemoryFree(buffer);
    buffer = newBuffer;
    capacity = static_cast<size_type>(newCapacity);
    return true;
}

StringBuilder& StringBuilder::appendChars(const char* text, size_type count) {
    if (!buffer) return *this;
    // Summed in 64 bits, since a wrapped 32-bit sum would look small enough to fit.
    const uint64_t needed = static_cast<uint64_t>(length) + count + 1;
    if (needed > 0xFFFFFFFFu) {
        logError("curCapacity>=newLen+1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return *this;
    }
    if (needed > capacity) {
        // Text from this builder's own buffer is found again in the new one.
        const bool inside = text >= buffer && text < buffer + capacity;
        const size_t offset = inside ? static_cast<size_t>(text - buffer) : 0;
        if (grow(static_cast<size_type>(needed)) && inside) text = buffer + offset;
    }
    const size_type curCapacity = capacity;
    const size_type newLen = length + count;
    AR_ASSERT(curCapacity>=newLen+1);
    if (!(curCapacity >= newLen + 1)) return *this;
    // The source may lie in this same buffer, so the ranges can overlap.
    memmove(buffer + length, text, count);
    length = newLen;
    buffer[length] = 0;
    return *this;
}

StringBuilder& StringBuilder::append(char c) { return appendChars(&c, 1); }

StringBuilder& StringBuilder::append(const char* text, size_type textLength) {
    if (!text) return *this;
    // A length of 0 asks for the text to be measured; the bool overload relies on this.
    if (textLength == 0) textLength = static_cast<size_type>(strlen(text));
    if (textLength == 0) return *this;
    return appendChars(text, textLength);
}

StringBuilder& StringBuilder::appendNumberBuffer() {
    const size_t count = strnlen(numberBuffer, sizeof(numberBuffer) - 1);
    if (count == 0) return *this;
    return appendChars(numberBuffer, static_cast<size_type>(count));
}

StringBuilder& StringBuilder::append(int value, const char* format) {
    numberBuffer[0] = 0;
    snprintf(numberBuffer, sizeof(numberBuffer), format ? format : "%d", value);
    return appendNumberBuffer();
}

StringBuilder& StringBuilder::append(float value, const char* format) {
    numberBuffer[0] = 0;
    snprintf(numberBuffer, sizeof(numberBuffer), format ? format : "%f", static_cast<double>(value));
    return appendNumberBuffer();
}

StringBuilder& StringBuilder::append(double value, const char* format) {
    numberBuffer[0] = 0;
    snprintf(numberBuffer, sizeof(numberBuffer), format ? format : "%lf", value);
    return appendNumberBuffer();
}

StringBuilder& StringBuilder::append(bool value, bool upperCase) {
    if (upperCase) return append(value ? "TRUE" : "FALSE", 0);
    return append(value ? "true" : "false", 0);
}

StringBuilder& StringBuilder::appendFormated(const char* format, ...) {
    if (!buffer || !format) return *this;
    va_list args;
    va_start(args, format);
    // One retry after an error: a formatter error that persists (a bad conversion)
    // must not grow the buffer without end.
    bool retriedAfterError = false;
    for (;;) {
        // With capacity 16 and length 10, space is 5: a 5-character result is cut short, needed
        // becomes 17, grow doubles to 32 and the next pass has 21.
        const size_t space = static_cast<size_t>(capacity) - length - 1;
        va_list attempt;
        // vsnprintf uses up its va_list, so each attempt gets a fresh copy.
        va_copy(attempt, args);
        const int written = vsnprintf(buffer + length, space, format, attempt);
        va_end(attempt);
        if (written == 0 || (written > 0 && static_cast<size_t>(written) < space)) {
            length += static_cast<size_type>(written);
            break;
        }
        // Drops the partial text of the failed attempt, so the builder is unchanged if growing
        // fails.
        buffer[length] = 0;
        if (written < 0) {
            if (retriedAfterError || !grow(capacity + 1)) break;
            retriedAfterError = true;
            continue;
        }
        // The next attempt formats into capacity - length - 1 bytes: room for the text and its NUL.
        const uint64_t needed = static_cast<uint64_t>(length) + static_cast<uint64_t>(written) + 2;
        if (needed > 0xFFFFFFFFu || !grow(static_cast<size_type>(needed))) break;
    }
    va_end(args);
    return *this;
}

}  // namespace Common
}  // namespace AR
