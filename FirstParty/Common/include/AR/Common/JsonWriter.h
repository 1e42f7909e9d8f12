// Items of a JSON text written straight to a stream, in the fixed printed forms
// the result logs use (", \"key\" : value", lists as "[ a,b ]"). Keys and strings
// are quoted and escaped. JSON has no form for NaN or an infinity: a number that
// is not finite is written as null. Each call returns the result of the stream
// call it ends with and reports no error; the writer does not own the stream.
#ifndef AR_COMMON_JSONWRITER_H
#define AR_COMMON_JSONWRITER_H

#include <cstdio>

namespace AR {
namespace Common {

class JsonWriter {
public:
    explicit JsonWriter(std::FILE* stream) : f(stream) {}

    // The prefix, a space, the quoted key and " : ".
    int key(const char* prefix, const char* name) const;
    int integer(long long value) const;
    int unsignedInteger(unsigned long long value) const;
    // Fixed notation with the given number of decimals ("%.*f"); null when the
    // value is not finite.
    int number(double value, int decimals) const;
    // The text in double quotes, escaped.
    int string(const char* text) const;
    // "[ ", "," and " ]" of a list.
    int openList() const { return raw("[ "); }
    int separator() const { return std::fputc(',', f); }
    int closeList() const { return raw(" ]"); }
    // Text written as it stands (record braces, line ends).
    int raw(const char* text) const { return std::fputs(text, f); }
    int flush() const { return std::fflush(f); }

private:
    std::FILE* f;
};

}  // namespace Common
}  // namespace AR

#endif
