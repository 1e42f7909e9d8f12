// Static helpers on plain character strings and AR::Common::String.
#ifndef AR_COMMON_STRINGTOOL_H
#define AR_COMMON_STRINGTOOL_H

#include "AR/Common/String.h"
#include "AR/Math/internal/Forward.h"

#include <cstdarg>

namespace AR {
namespace Common {

class StringTool {
public:
    typedef String::size_type size_type;

    // The one argument a file-name template from outside may take.
    enum class TemplateArgument { Integer, Text };
    static constexpr size_type MAX_TEMPLATE_LENGTH = 255;

    static bool startsWith(const char* text, const char* prefix);
    static bool startsWithIgnoreCase(const char* text, const char* prefix);
    static bool isStringIdentical(const char* a, const char* b);
    // Compares n bytes; 0 bytes are not special.
    static bool isStringIdentical(const char* a, const char* b, size_type n);
    static bool isStringIdentical(const String& a, const String& b);
    static bool isStringIdenticalIgnoreCase(const char* a, const char* b);
    static bool isStringIdenticalIgnoreCase(const String& a, const String& b);
    // True when every character is 0-9, a-z or A-Z (also for the empty text).
    static bool isAlphaNumeric(const char* text);
    static const char* findFirst(const char* text, char c);
    static const char* findLast(const char* text, char c);
    static const char* searchStringInString(const char* haystack, const char* needle);
    static int compareStringCharacters(const char* a, const char* b, size_type n);
    static void makeLower(String& text);
    // Skips leading separators and takes the run up to the next separator or the
    // end; an empty run leaves the token unchanged.
    static bool getNextToken(const char* text, char separator, String& token, const char** rest);

    // Two or three floats of at most 5 characters each, separated by ", " or by
    // blanks; true when all were read.
    static bool parseVec2F(const char* text, AR::Math::Vector<float, 2>& out, bool commaSeparated);
    static bool parseVec3F(const char* text, AR::Math::Vector<float, 3>& out, bool commaSeparated);

    // XOR with the library's one-byte constant: applying it twice gives the text back.
    static void scramble(const char* srcStr, size_type srcLength, char* destStr, bool unused);
    static void scramble(String& text);

    // True when text is a printf template of at most MAX_TEMPLATE_LENGTH
    // characters that takes exactly one argument of the given kind: flags, at
    // most two width and two precision digits, no length modifier, no '*' and no
    // %n. "%%" prints a percent sign and takes nothing.
    static bool isSingleArgumentTemplate(const char* text, TemplateArgument kind);

    static String& format(String& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static String& format_arg_list(String& out, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));
    static String format(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace Common
}  // namespace AR

#endif
