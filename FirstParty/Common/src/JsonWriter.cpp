#include "AR/Common/JsonWriter.h"

#include <cmath>

namespace AR {
namespace Common {

int JsonWriter::key(const char* prefix, const char* name) const {
    std::fputs(prefix, f);
    std::fputc(' ', f);
    string(name);
    return std::fputs(" : ", f);
}

int JsonWriter::integer(long long value) const { return std::fprintf(f, "%lld", value); }

int JsonWriter::unsignedInteger(unsigned long long value) const { return std::fprintf(f, "%llu", value); }

int JsonWriter::number(double value, int decimals) const {
    if (!std::isfinite(value)) return std::fputs("null", f);
    return std::fprintf(f, "%.*f", decimals, value);
}

int JsonWriter::string(const char* text) const {
    std::fputc('"', f);
    for (const char* c = text ? text : ""; *c != '\0'; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        switch (u) {
            case '"':
                std::fputs("\\\"", f);
                break;
            case '\\':
                std::fputs("\\\\", f);
                break;
            case '\b':
                std::fputs("\\b", f);
                break;
            case '\f':
                std::fputs("\\f", f);
                break;
            case '\n':
                std::fputs("\\n", f);
                break;
            case '\r':
                std::fputs("\\r", f);
                break;
            case '\t':
                std::fputs("\\t", f);
                break;
            default:
                // Other control characters have no short escape; bytes from 0x80
                // on pass through as the UTF-8 they are.
                if (u < 0x20)
                    std::fprintf(f, "\\u%04x", static_cast<unsigned>(u));
                else
                    std::fputc(u, f);
        }
    }
    return std::fputc('"', f);
}

}  // namespace Common
}  // namespace AR
