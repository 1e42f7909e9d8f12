// Items of a JSON text written straight to a stream, or appended to a text, in
// the fixed printed forms the result logs use (", \"key\" : value", lists as
// "[ a,b ]"). Keys and strings are quoted and escaped. JSON has no form for NaN or
// an infinity: a number that is not finite is written as null. Each call returns
// the result of the stream call it ends with (0 for a text) and reports no error;
// the writer owns neither the stream nor the text.
#ifndef AR_COMMON_JSONWRITER_H
#define AR_COMMON_JSONWRITER_H

#include <cstdio>

#include "AR/Common/String.h"

namespace AR {
namespace Common {

class JsonWriter {
public:
    explicit JsonWriter(std::FILE* stream) : f(stream), text(nullptr) {}
    explicit JsonWriter(String& out) : f(nullptr), text(&out) {}

    // The prefix, a space, the quoted key and " : ".
    int key(const char* prefix, const char* name) const;
    int integer(long long value) const;
    int unsignedInteger(unsigned long long value) const;
    // Fixed notation with the given number of decimals ("%.*f"); null when the
    // value is not finite.
    int number(double value, int decimals) const;
    // The shortest of fixed and exponent notation with six significant digits
    // ("%g"); null when the value is not finite.
    int general(double value) const;
    // The text in double quotes, escaped.
    int string(const char* text) const;
    // "[ ", "," and " ]" of a list.
    int openList() const { return raw("[ "); }
    int separator() const { return put(','); }
    int closeList() const { return raw(" ]"); }
    // Text written as it stands (record braces, line ends, a list without spaces).
    int raw(const char* item) const;
    int flush() const { return f ? std::fflush(f) : 0; }

private:
    int put(char c) const;
    int print(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    std::FILE* f;
    String* text;
};

}  // namespace Common
}  // namespace AR

#endif
