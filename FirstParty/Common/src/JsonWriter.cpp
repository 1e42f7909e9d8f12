/*
 * Writes JSON pieces to a stdio stream if f is set, otherwise appends them to a string. Everything
 * passes through raw, put and print, the only places that know the target. Commas, braces and
 * nesting are left to the caller.
 */
#include "AR/Common/JsonWriter.h"

#include <cmath>
#include <cstdarg>
#include <vector>

namespace AR {
namespace Common {

int JsonWriter::raw(const char* item) const {
    if (f) return std::fputs(item, f);
    text->append(item);
    return 0;
}

int JsonWriter::put(char c) const {
    if (f) return std::fputc(static_cast<unsigned char>(c), f);
    text->append(1, c);
    return 0;
}

int JsonWriter::print(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    int result = 0;
    if (f) {
        result = std::vfprintf(f, format, arguments);
    } else {
        // A fixed-notation number may be hundreds of digits long.
        va_list again;
        // The first vsnprintf uses up its argument list, so a second pass needs its own copy.
        va_copy(again, arguments);
        char item[64];
        const int length = std::vsnprintf(item, sizeof(item), format, arguments);
        // The length excludes the NUL: 63 characters still fit in item, 64 take the second pass.
        if (length >= 0 && static_cast<size_t>(length) < sizeof(item)) {
            text->append(item, static_cast<String::size_type>(length));
        } else if (length > 0) {
            std::vector<char> wide(static_cast<size_t>(length) + 1);
            std::vsnprintf(wide.data(), wide.size(), format, again);
            text->append(wide.data(), static_cast<String::size_type>(length));
        }
        va_end(again);
    }
    va_end(arguments);
    return result;
}

// The prefix carries the separator: "," and "a" give , "a" : with a space after the colon.
int JsonWriter::key(const char* prefix, const char* name) const {
    raw(prefix);
    put(' ');
    string(name);
    return raw(" : ");
}

int JsonWriter::integer(long long value) const { return print("%lld", value); }

int JsonWriter::unsignedInteger(unsigned long long value) const { return print("%llu", value); }

int JsonWriter::number(double value, int decimals) const {
    // JSON has no form for NaN or infinity, so null stands in for them.
    if (!std::isfinite(value)) return raw("null");
    return print("%.*f", decimals, value);
}

int JsonWriter::general(double value) const {
    if (!std::isfinite(value)) return raw("null");
    return print("%g", value);
}

// A null item is written as an empty string. The result is that of the closing quote alone.
int JsonWriter::string(const char* item) const {
    put('"');
    for (const char* c = item ? item : ""; *c != '\0'; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        switch (u) {
            case '"':
                raw("\\\"");
                break;
            case '\\':
                raw("\\\\");
                break;
            case '\b':
                raw("\\b");
                break;
            case '\f':
                raw("\\f");
                break;
            case '\n':
                raw("\\n");
                break;
            case '\r':
                raw("\\r");
                break;
            case '\t':
                raw("\\t");
                break;
            default:
                // Other control characters have no short escape; bytes from 0x80
                // on pass through as the UTF-8 they are.
                if (u < 0x20)
                    print("\\u%04x", static_cast<unsigned>(u));
                else
                    put(static_cast<char>(u));
        }
    }
    return put('"');
}

}  // namespace Common
}  // namespace AR
