#include "AR/Common/StringTool.h"

#include "AR/Common/LogError.h"
#include "AR/Math/Vector.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace AR {
namespace Common {

namespace {

const unsigned char kScrambleKey = 0x5A;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isAlnumAscii(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool identicalIgnoreCase(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (; *a && *b; ++a, ++b) {
        if (lowerAscii(*a) != lowerAscii(*b)) return false;
    }
    return *a == *b;
}

}  // namespace

bool StringTool::startsWith(const char* text, const char* prefix) {
    if (!text || !prefix) return false;
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool StringTool::startsWithIgnoreCase(const char* text, const char* prefix) {
    if (!text || !prefix) return false;
    for (; *prefix; ++prefix, ++text) {
        if (!*text || lowerAscii(*text) != lowerAscii(*prefix)) return false;
    }
    return true;
}

bool StringTool::isStringIdentical(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

bool StringTool::isStringIdentical(const char* a, const char* b, size_type n) {
    if (n == 0) return true;
    if (!a || !b) return a == b;
    return memcmp(a, b, n) == 0;
}

bool StringTool::isStringIdentical(const String& a, const String& b) { return a == b; }

bool StringTool::isStringIdenticalIgnoreCase(const char* a, const char* b) { return identicalIgnoreCase(a, b); }

bool StringTool::isStringIdenticalIgnoreCase(const String& a, const String& b) {
    return identicalIgnoreCase(a.c_str(), b.c_str());
}

bool StringTool::isAlphaNumeric(const char* text) {
    if (!text) return false;
    for (; *text; ++text) {
        if (!isAlnumAscii(*text)) return false;
    }
    return true;
}

const char* StringTool::findFirst(const char* text, char c) { return text ? strchr(text, c) : nullptr; }

const char* StringTool::findLast(const char* text, char c) { return text ? strrchr(text, c) : nullptr; }

const char* StringTool::searchStringInString(const char* haystack, const char* needle) {
    if (!haystack || !needle) return nullptr;
    return strstr(haystack, needle);
}

int StringTool::compareStringCharacters(const char* a, const char* b, size_type n) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    return strncmp(a, b, n);
}

void StringTool::makeLower(String& text) {
    char* chars = text.data();
    for (size_type i = 0; i < text.length(); ++i) chars[i] = lowerAscii(chars[i]);
}

bool StringTool::getNextToken(const char* text, char separator, String& token, const char** rest) {
    if (!text) return false;
    const char* p = text;
    while (*p && *p == separator) ++p;
    const char* start = p;
    while (*p && *p != separator) ++p;
    const bool found = p > start;
    if (found) token.assign(start, static_cast<size_type>(p - start));
    if (rest) *rest = p;
    return found;
}

bool StringTool::parseVec2F(const char* text, AR::Math::Vector<float, 2>& out, bool commaSeparated) {
    if (!text) return false;
    return sscanf(text, commaSeparated ? "%5f, %5f" : "%5f %5f", &out.getItem(0), &out.getItem(1)) == 2;
}

bool StringTool::parseVec3F(const char* text, AR::Math::Vector<float, 3>& out, bool commaSeparated) {
    if (!text) return false;
    return sscanf(text, commaSeparated ? "%5f, %5f, %5f" : "%5f %5f %5f", &out.getItem(0), &out.getItem(1),
                  &out.getItem(2)) == 3;
}

void StringTool::scramble(const char* srcStr, size_type srcLength, char* destStr, bool) {
    if (!(srcStr != nullptr && destStr != nullptr && srcLength > 0)) {
        logError("srcStr != AR_NULL && destStr != AR_NULL && srcLength > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    for (size_type i = 0; i < srcLength; ++i) destStr[i] = static_cast<char>(srcStr[i] ^ kScrambleKey);
}

void StringTool::scramble(String& text) {
    char* chars = text.data();
    for (size_type i = 0; i < text.length(); ++i) chars[i] = static_cast<char>(chars[i] ^ kScrambleKey);
}

String& StringTool::format_arg_list(String& out, const char* format, va_list args) {
    if (!format) return out;
    char first[256];
    std::unique_ptr<char[]> heap;
    char* buffer = first;
    size_t size = sizeof(first);
    // One retry after an error: a formatter error that persists (a bad conversion)
    // must not double the buffer without end; the text is then left unchanged.
    bool retriedAfterError = false;
    for (;;) {
        va_list attempt;
        va_copy(attempt, args);
        const int written = vsnprintf(buffer, size, format, attempt);
        va_end(attempt);
        if (written >= 0 && static_cast<size_t>(written) < size) {
            out.assign(buffer, static_cast<size_type>(written));
            return out;
        }
        if (written < 0) {
            if (retriedAfterError) return out;
            retriedAfterError = true;
        }
        size *= 2;
        heap.reset(new char[size]);
        buffer = heap.get();
    }
}

String& StringTool::format(String& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_arg_list(out, format, args);
    va_end(args);
    return out;
}

String StringTool::format(const char* format, ...) {
    String out;
    if (!format) return out;
    va_list args;
    va_start(args, format);
    format_arg_list(out, format, args);
    va_end(args);
    return out;
}

bool StringTool::isSingleArgumentTemplate(const char* text, TemplateArgument kind) {
    if (!text || std::strlen(text) > MAX_TEMPLATE_LENGTH) return false;
    int conversions = 0;
    for (size_t i = 0; text[i] != 0; ++i) {
        if (text[i] != '%') continue;
        ++i;
        if (text[i] == '%') continue;
        while (text[i] != 0 && std::strchr("-+ #0", text[i]) != nullptr) ++i;
        int digits = 0;
        while (text[i] >= '0' && text[i] <= '9') {
            ++i;
            ++digits;
        }
        if (digits > 2) return false;
        if (text[i] == '.') {
            ++i;
            digits = 0;
            while (text[i] >= '0' && text[i] <= '9') {
                ++i;
                ++digits;
            }
            if (digits > 2) return false;
        }
        const char conversion = text[i];
        if (conversion == 0) return false;
        const bool matches =
            kind == TemplateArgument::Integer ? std::strchr("diuxXo", conversion) != nullptr : conversion == 's';
        if (!matches) return false;
        ++conversions;
    }
    return conversions == 1;
}

}  // namespace Common
}  // namespace AR
