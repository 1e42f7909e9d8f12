// The typed readers of ConfigNode: every read of a dotted path writes one DEBUG
// "Configuration:" line (marker "*" when the value was present), every failure
// one ERROR line.
#include "AR/Common/ConfigNode.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "AR/Common/StringTool.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "IntegerScan.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace AR {
namespace Common {

namespace {

// A null pointer is the sole sign of an absent attribute, so a present attribute with empty text
// still gets the "*".
const char* marker(const String* text) { return text ? "*" : " "; }

// Guards the "%s" of the DEBUG lines, since passing a null pointer to it is undefined.
// getRepetitiveDescendentAttributes does pass null.
const char* commentText(const char* comment) { return comment ? comment : ""; }

const char* boolText(bool value) { return value ? "True" : "False"; }

// Only reached after parsing has succeeded or was skipped: the readers return ParseError
// themselves before they get here, so a non-null text can be reported as Parsed.
ParseResult found(const String* text) { return text ? ParseResult::Parsed : ParseResult::NotFound; }

// Shared by the unsigned readers and checkForStrtoulErrors. The previous value goes through a
// signed cast to suit "%d", so a previous 4294967295 shows as -1 in the line.
void reportOutOfRange(const char* text, const String& path, unsigned int previousValue) {
    AR_LOG_ERROR("Configuration: %s%s (%d) = %s is out of range", "*", path.c_str(), static_cast<int>(previousValue),
                 text);
}

// "nan" and "inf" scan as numbers, and a float too large for its type becomes
// infinite: no setting takes either.
void reportNotFinite(const String& path, const char* text) {
    AR_LOG_ERROR("Configuration: %s: %s is not a finite number", path.c_str(), text);
}

// A number as "%lf" reads it, finite in double (or in float); false with the
// ERROR line otherwise.
bool scanReal(const String& path, const char* text, bool asFloat, double& parsed) {
    // Empty text makes sscanf return EOF and a word such as "abc" makes it return 0, so the test
    // is against 1 and not against 0. Scanning stops at the first character that cannot continue
    // the number: "1.5abc" gives 1.5.
    if (sscanf(text, "%lf", &parsed) != 1) {
        AR_LOG_ERROR("Configuration: %s: Error parsing float from %s", path.c_str(), text);
        return false;
    }
    // The narrowing happens before the test, because a value may be finite in one type and not in
    // the other: "1e39" passes for a double but is infinite as a float, whose limit is near
    // 3.4e38. "1e400" fails for both.
    if (!std::isfinite(asFloat ? double(static_cast<float>(parsed)) : parsed)) {
        reportNotFinite(path, text);
        return false;
    }
    return true;
}

// The attribute's text (or none) as a double, or as a double narrowed to a
// float: its DEBUG line, or the ERROR line of a text that is no finite number
// of the type.
template <class T>
ParseResult readReal(const String* text, const String& path, T& value, const char* comment) {
    // Copied before the read, because value is both the caller's default on entry and the result
    // on exit, and the DEBUG line shows the two side by side.
    const T defaultValue = value;
    if (text) {
        // The scan fills a local, so a refused text leaves the caller's value as it was. The size
        // comparison turns on the float range check when T is float.
        double parsed = 0.0;
        if (!scanReal(path, text->c_str(), sizeof(T) == sizeof(float), parsed)) return ParseResult::ParseError;
        value = static_cast<T>(parsed);
    }
    AR_LOG_DEBUG("Configuration: %s%s (%f) = %f    # %s", marker(text), path.c_str(), double(defaultValue),
                 double(value), commentText(comment));
    return found(text);
}

// strtoul takes a '-' and negates the result; no unsigned value is negative.
bool isNegative(const char* text, unsigned long converted) {
    while (isspace(static_cast<unsigned char>(*text))) ++text;
    // Blanks are skipped first because strtoul skips them too and would still honour the sign
    // behind them. The test on converted lets "-0" through as plain zero.
    return *text == '-' && converted != 0;
}

}  // namespace

// Converts text for the unsigned int and unsigned long readers and writes the ERROR line itself,
// so a caller only has to return ParseError on false. The output is assigned on success alone.
// Base 0 lets the prefix choose the base: "10" is 10, "0x10" is 16 and "010" is 8.
bool checkForStrtoulErrors(const char* text, const String& path, unsigned int previousValue, unsigned long& value) {
    char* end = nullptr;
    const unsigned long converted = strtoul(text, &end, 0);
    // strtoul leaves end at the start when it found no digits, which covers empty and blank text.
    // A result of 0 alone could not tell this from a real "0". Characters after the digits are
    // accepted, so "12abc" gives 12.
    if (end == text) {
        AR_LOG_ERROR("Configuration: %s%s (%d) = %s, no string to integer conversion could be performed", "*",
                     path.c_str(), static_cast<int>(previousValue), text);
        return false;
    }
    // ULONG_MAX is what strtoul returns on overflow, so that value is refused even when the text
    // spells it out. The sign needs its own test: "-5" comes back as ULONG_MAX - 4, which looks
    // like an ordinary large number.
    if (converted == ULONG_MAX || isNegative(text, converted)) {
        reportOutOfRange(text, path, previousValue);
        return false;
    }
    value = converted;
    return true;
}

// Text is taken as it stands, so this reader cannot return ParseError. When the attribute is
// absent, value keeps the caller's default and the DEBUG line shows it twice.
ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, String& value, const char* comment) const {
    const String defaultValue(value);
    const String* text = findDescendentAttribute(path);
    if (text) value = *text;
    AR_LOG_DEBUG("Configuration: %s%s (\"%s\") = \"%s\"    # %s", marker(text), path.c_str(), defaultValue.c_str(),
                 value.c_str(), commentText(comment));
    return found(text);
}

// Like the String reader, this has no failing case of its own: the text is turned into a Path
// under the FILE_SYSTEM convention. The DEBUG line prints the full form of both paths, so it may
// differ from the raw text.
ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Path& value, const char* comment) const {
    const Path defaultValue(value);
    const String* text = findDescendentAttribute(path);
    if (text) value = Path(*text, Path::FILE_SYSTEM);
    AR_LOG_DEBUG("Configuration: %s%s (\"%s\") = \"%s\"    # %s", marker(text), path.c_str(),
                 defaultValue.getFull().c_str(), value.getFull().c_str(), commentText(comment));
    return found(text);
}

// Accepts only the words true and false, in any letter case. Other spellings such as "1", "yes" or
// an empty text are a ParseError and leave value unchanged.
ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, bool& value, const char* comment) const {
    const bool defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        if (StringTool::isStringIdenticalIgnoreCase(text->c_str(), "true")) {
            value = true;
        } else if (StringTool::isStringIdenticalIgnoreCase(text->c_str(), "false")) {
            value = false;
        } else {
            AR_LOG_ERROR("Configuration: %s: Error parsing true/false from %s", path.c_str(), text->c_str());
            return ParseResult::ParseError;
        }
    }
    AR_LOG_DEBUG("Configuration: %s%s (%s) = %s    # %s", marker(text), path.c_str(), boolText(defaultValue),
                 boolText(value), commentText(comment));
    return found(text);
}

// readReal deduces T from value, so this overload checks finiteness in double and the float one
// below checks it after narrowing.
ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, double& value, const char* comment) const {
    return readReal(findDescendentAttribute(path), path, value, comment);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, float& value, const char* comment) const {
    return readReal(findDescendentAttribute(path), path, value, comment);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, int& value, const char* comment) const {
    const int defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        // As "%d" reads it, but a number beyond the 32-bit range is refused, not wrapped.
        int32_t parsed = 0;
        // Scanned into a local, so value still holds the default after a failure. "2147483648",
        // one above the largest int32_t, ends in this branch.
        if (!scanInt32(text->c_str(), parsed)) {
            AR_LOG_ERROR("Configuration: %s: Error parsing int from %s", path.c_str(), text->c_str());
            return ParseResult::ParseError;
        }
        value = parsed;
    }
    AR_LOG_DEBUG("Configuration: %s%s (%d) = %d    # %s", marker(text), path.c_str(), defaultValue, value,
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, unsigned int& value,
                                                       const char* comment) const {
    const unsigned int defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        unsigned long parsed = 0;
        // The helper has already written the ERROR line when it returns false. It vouches only for
        // the range of unsigned long, so the narrower limit is tested afterwards.
        if (!checkForStrtoulErrors(text->c_str(), path, defaultValue, parsed)) return ParseResult::ParseError;
        // unsigned long is wider than unsigned int here: no silent cut.
        if (parsed > UINT_MAX) {
            // With a 64-bit unsigned long, "4294967296" gets through the helper and lands here.
            // The cast below would have turned it into 0.
            reportOutOfRange(text->c_str(), path, defaultValue);
            return ParseResult::ParseError;
        }
        value = static_cast<unsigned int>(parsed);
    }
    AR_LOG_DEBUG("Configuration: %s%s (%d) = %u    # %s", marker(text), path.c_str(), static_cast<int>(defaultValue),
                 value, commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, unsigned long& value,
                                                       const char* comment) const {
    const unsigned long defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        unsigned long parsed = 0;
        // Only the previous value is narrowed, for the helper's ERROR line. The parsed number
        // keeps its full width, and the DEBUG line prints the default in full with "%lu".
        if (!checkForStrtoulErrors(text->c_str(), path, static_cast<unsigned int>(defaultValue), parsed)) {
            return ParseResult::ParseError;
        }
        value = parsed;
    }
    AR_LOG_DEBUG("Configuration: %s%s (%lu) = %lu    # %s", marker(text), path.c_str(), defaultValue, value,
                 commentText(comment));
    return found(text);
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, unsigned char& value,
                                                       const char* comment) const {
    const unsigned char defaultValue = value;
    const String* text = findDescendentAttribute(path);
    if (text) {
        // Base 10 and no check for digits: '0x10' reads as 0.
        const unsigned long parsed = strtoul(text->c_str(), nullptr, 10);
        // An overflow returns ULONG_MAX and so fails the first test, as does "256". The sign test
        // catches negatives that wrap into range: with a 64-bit unsigned long,
        // "-18446744073709551615" converts to 1.
        if (parsed > UCHAR_MAX || isNegative(text->c_str(), parsed)) {
            reportOutOfRange(text->c_str(), path, defaultValue);
            return ParseResult::ParseError;
        }
        value = static_cast<unsigned char>(parsed);
    }
    AR_LOG_DEBUG("Configuration: %s%s (%d) = %d    # %s", marker(text), path.c_str(), defaultValue, value,
                 commentText(comment));
    return found(text);
}

namespace {

// How one element type is scanned and printed.
template <class T>
struct Element;
template <>
struct Element<float> {
    // Ties the C++ type to its rows in kFixedSizeReaders, so the spelling must match the element
    // column there exactly.
    static constexpr const char* NAME = "float";
    // "%n" stores how many characters were consumed, leading blanks included, and does not count
    // in sscanf's return value. One element read is therefore a return of 1, and scanValues moves
    // forward by the stored count.
    static constexpr const char* SCAN = "%f%n";
    static constexpr const char* PRINT = "%f";
};
template <>
struct Element<double> {
    static constexpr const char* NAME = "double";
    static constexpr const char* SCAN = "%lf%n";
    static constexpr const char* PRINT = "%f";
};
template <>
struct Element<int> {
    static constexpr const char* NAME = "int";
    static constexpr const char* SCAN = "%d%n";
    static constexpr const char* PRINT = "%d";
};

// The fixed-size readers, one row each: element type, rows and columns, whether
// commas may separate the values as well as blanks, the ERROR line of a text
// that does not give every value, whether that line names the text and whether
// the failure is also an assertion report. Only Vec3F takes commas.
struct FixedSizeReader {
    const char* element;
    int rows;
    int columns;
    bool commas;
    // Serves as the format string itself when failureNamesText is set, and must then hold exactly
    // one "%s". Otherwise it is printed as plain text through "%s".
    const char* failure;
    bool failureNamesText;
    bool failureAsserts;
};

// A new fixed-size overload needs a row here, or the static_assert in the shared reader stops the
// build. Element, rows and columns together form the key; the first match wins, so a second row
// with the same key would have no effect.
constexpr FixedSizeReader kFixedSizeReaders[] = {
    {"float", 1, 2, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec2F", false, false},
    {"float", 1, 3, true, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3F from %s", true, true},
    {"float", 1, 4, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec4F", false, false},
    {"float", 1, 6, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec6F", false, false},
    {"float", 1, 8, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec8F", false, false},
    {"int", 1, 2, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec2I", false, false},
    {"int", 1, 3, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3I", false, false},
    {"double", 1, 2, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec2D", false, false},
    {"double", 1, 3, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3D", false, false},
    {"double", 1, 4, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec4D", false, false},
    {"double", 1, 6, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec6D", false, false},
    {"float", 3, 3, false, "ConfigNode::ifExistsGetDescendentAttribute: Failed parsing row-major Matrix33F", false, false},
};

// Written as a recursion because strcmp cannot be relied on in a constant expression. It stops at
// the first difference, or with true once both strings end together.
constexpr bool sameText(const char* a, const char* b) { return *a == *b && (*a == '\0' || sameText(a + 1, b + 1)); }

// Evaluated at compile time by the shared reader. ("float", 1, 3) gives 1 and ("float", 3, 3)
// gives 11, the last row; -1 means no row fits.
constexpr int fixedSizeReaderIndex(const char* element, int rows, int columns) {
    for (size_t i = 0; i < sizeof(kFixedSizeReaders) / sizeof(kFixedSizeReaders[0]); ++i) {
        const FixedSizeReader& reader = kFixedSizeReaders[i];
        if (sameText(reader.element, element) && reader.rows == rows && reader.columns == columns) return int(i);
    }
    return -1;
}

// Element access by row and column for the vectors (one row) and the matrices.
template <class V>
struct Shape;
// Lets one loop over rows and columns serve vectors too: with ROWS fixed at 1 the row argument
// carries nothing and is ignored.
template <class T, int N, class L, class ST>
struct Shape<Math::Vector<T, N, L, ST>> {
    using Type = T;
    static constexpr int ROWS = 1;
    static constexpr int COLUMNS = N;
    static T& at(Math::Vector<T, N, L, ST>& v, int, int column) { return v.getItem(size_t(column)); }
    static const T& at(const Math::Vector<T, N, L, ST>& v, int, int column) { return v.getItem(size_t(column)); }
};
template <class T, int R, int C, class L, class ST>
struct Shape<Math::Matrix<T, R, C, L, ST>> {
    using Type = T;
    static constexpr int ROWS = R;
    static constexpr int COLUMNS = C;
    static T& at(Math::Matrix<T, R, C, L, ST>& m, int row, int column) { return m.getItem(size_t(row), size_t(column)); }
    static const T& at(const Math::Matrix<T, R, C, L, ST>& m, int row, int column) {
        return m.getItem(size_t(row), size_t(column));
    }
};

// Reads the values in row-major order, each stored as soon as it is read, as
// scanf does with "%f %f ..." (or "%f,%f,..." with commas): the number read.
template <class V>
int scanValues(const char* text, bool commas, V& value) {
    using S = Shape<V>;
    // Nothing is undone on a short count: elements before the failing one have already been
    // written to value. Text after the last value is not looked at, so "1 2 3 4" fills a
    // three-element vector.
    const char* at = text;
    for (int i = 0; i < S::ROWS * S::COLUMNS; ++i) {
        if (i > 0 && commas) {
            // The comma must follow the number directly, while blanks after it are skipped by the
            // next scan: "1, 2" is read and "1 ,2" stops after one value.
            if (*at != ',') return i;
            ++at;
        }
        int used = 0;
        // The running index is split into row and column: in a 3x3 matrix i = 5 goes to row 1,
        // column 2. For "1 2 3" the first scan uses one character and the second two, the blank
        // and the digit.
        if (sscanf(at, Element<typename S::Type>::SCAN, &S::at(value, i / S::COLUMNS, i % S::COLUMNS), &used) != 1)
            return i;
        at += used;
    }
    return S::ROWS * S::COLUMNS;
}

// Run after a complete scan, because sscanf takes "nan" and "inf" as valid floats. Integer
// elements pass trivially.
template <class V>
bool allFinite(const V& value) {
    using S = Shape<V>;
    for (int i = 0; i < S::ROWS * S::COLUMNS; ++i) {
        if (!std::isfinite(double(S::at(value, i / S::COLUMNS, i % S::COLUMNS)))) return false;
    }
    return true;
}

// "[a b c]", rows of a matrix separated by "; ".
template <class V>
String valuesText(const V& value) {
    using S = Shape<V>;
    // Every element goes through its PRINT format, so the float pair 1 and 2.5 becomes "[1.000000
    // 2.500000]".
    String text("[");
    for (int r = 0; r < S::ROWS; ++r) {
        for (int c = 0; c < S::COLUMNS; ++c) {
            if (c > 0) text.append(" ");
            text.append(String().format(Element<typename S::Type>::PRINT, S::at(value, r, c)));
        }
        if (r + 1 < S::ROWS) text.append("; ");
    }
    text.append("]");
    return text;
}

}  // namespace

template <class V>
ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, V& value, const char* comment,
                                                       FixedSize) const {
    using S = Shape<V>;
    // The element name and shape of V pick the table row during compilation, so an unlisted
    // combination cannot be built and the choice costs nothing at run time.
    constexpr int index = fixedSizeReaderIndex(Element<typename S::Type>::NAME, S::ROWS, S::COLUMNS);
    static_assert(index >= 0, "every fixed-size reader has its row in the table");
    constexpr const FixedSizeReader& reader = kFixedSizeReaders[index];
    const int count = S::ROWS * S::COLUMNS;
    const V defaultValue(value);
    const String* text = findDescendentAttribute(path);
    // Blanks are tried first, and the comma form only if the row allows it, again from the start
    // of the text. For "1,2,3" the first pass returns 1 and the second 3. A mix such as "1,2 3"
    // fails both. After such a failure value may hold the elements read so far, not the default.
    if (text && scanValues(text->c_str(), false, value) != count &&
        !(reader.commas && scanValues(text->c_str(), true, value) == count)) {
        // Decided per reader at compile time, so each line is checked against its arguments.
        if constexpr (reader.failureNamesText) {
            // Here the table's text is the format and consumes the attribute's text as its
            // argument.
            AR_LOG_ERROR(reader.failure, text->c_str());
        } else {
            AR_LOG_ERROR("%s", reader.failure);
        }
        // Placed after the ERROR line so that the offending text is logged before the assertion
        // report.
        if constexpr (reader.failureAsserts) AR_ASSERT(0);
        return ParseResult::ParseError;
    }
    if (text && !allFinite(value)) {
        // All elements have been overwritten by now, so the saved copy is put back as a whole: "1
        // nan 3" leaves none of its numbers behind.
        value = defaultValue;
        reportNotFinite(path, text->c_str());
        return ParseResult::ParseError;
    }
    AR_LOG_DEBUG("Configuration: %s%s (%s) = %s    # %s", marker(text), path.c_str(), valuesText(defaultValue).c_str(),
                 valuesText(value).c_str(), commentText(comment));
    return found(text);
}

// This overload and the fixed-size ones after it only add the FixedSize tag. The tag selects the
// shared template, which works out the table row from the type of value; without it the call would
// resolve to the same overload again and never end.
ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 2>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

// The one shape whose text may also be written as "1,2,3", and whose parse failure raises an
// assertion besides the ERROR line.
ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 3>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 4>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 6>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<float, 8>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

// Integer elements are scanned with "%d", which stops at a decimal point: "1.5 2" yields 1, then
// fails on ".5", and ends as a ParseError.
ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<int, 2>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<int, 3>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 2>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 3>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 4>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Vector<double, 6>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

// Expects nine numbers in one text, row by row, with blanks between them. The "; " between rows
// belongs to the DEBUG output and is not accepted as input.
ParseResult ConfigNode::ifExistsGetDescendentAttribute(const String& path, Math::Matrix<float, 3, 3>& value,
                                                       const char* comment) const {
    return ifExistsGetDescendentAttribute(path, value, comment, FixedSize());
}

namespace {

// Gives each value a defined start before it is read, since the readers copy and print the
// incoming value as the default. Math vectors are cleared element by element, other types by
// value-initialisation, which is 0 for numbers and false for bool.
template <class T>
void setZero(T& value) {
    if constexpr (std::is_base_of<Math::internal::VectorTag, T>::value) {
        for (size_t i = 0; i < value.size(); ++i) value.getItem(i) = 0;
    } else {
        value = T();
    }
}

}  // namespace

// Collects one attribute from all direct children of the parent that bear the given name, in child
// order. Children without the attribute add nothing, so positions in the result need not match
// positions among the children: three children with the second lacking it give two values.
template <class T>
Vector<T, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes(
    const String& parentPath, const String& childAttributePath) const {
    Vector<T, VectorGrowDoubling<16>> values;
    const ConfigNode* parent = getDescendent(parentPath);
    // A missing parent is an ordinary empty result, with no assertion.
    if (!parent) return values;
    const char* text = childAttributePath.c_str();
    // The split is at the last dot: "Item.size" looks for children named "Item" and reads "size"
    // from each. Anything before that dot is compared with a child's whole name and is not
    // followed as a path. Without a dot the child name is empty and the whole text is the
    // attribute name.
    const char* dot = strrchr(text, '.');
    const String childName = dot ? String(text, static_cast<String::size_type>(dot - text)) : String();
    const String attributeName = dot ? String(dot + 1) : childAttributePath;
    for (unsigned int i = 0; i < parent->children.size(); ++i) {
        const ConfigNode& child = *parent->children[i];
        if (child.name.length() != childName.length() || !(child.name == childName)) continue;
        // Declared inside the loop and cleared each time, so that one child's value cannot show up
        // as the default of the next.
        T value;
        setZero(value);
        // The path handed on is the bare attribute name, so the reader's log lines name neither
        // the parent nor the child.
        const ParseResult res = child.ifExistsGetDescendentAttribute(attributeName, value, nullptr);
        // An absent attribute is fine here, but one that cannot be parsed is an assertion report.
        // If execution continues after it, that child is left out of the result.
        AR_ASSERT(res != ParseResult::ParseError);
        if (res == ParseResult::Parsed) values.push_back(value);
    }
    return values;
}

// The template's body lives in this source file, so other source files can link only against the
// element types instantiated here. A new type needs its own line, together with a reader overload
// that accepts it.
template Vector<String, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<String>(
    const String&, const String&) const;
template Vector<bool, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<bool>(const String&,
                                                                                                  const String&) const;
template Vector<float, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<float>(
    const String&, const String&) const;
template Vector<double, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<double>(
    const String&, const String&) const;
template Vector<unsigned int, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<unsigned int>(
    const String&, const String&) const;
template Vector<unsigned long, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<unsigned long>(
    const String&, const String&) const;
// The element type also decides how a text is read: "010" is collected as 8 for unsigned int but
// as 10 for unsigned char.
template Vector<unsigned char, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<unsigned char>(
    const String&, const String&) const;
template Vector<Math::Vec2I, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec2I>(
    const String&, const String&) const;
template Vector<Math::Vec2F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec2F>(
    const String&, const String&) const;
template Vector<Math::Vec2D, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec2D>(
    const String&, const String&) const;
template Vector<Math::Vec3I, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec3I>(
    const String&, const String&) const;
// A malformed text asserts twice for this type, first in the reader because of its table row and
// then in the loop on the returned ParseError.
template Vector<Math::Vec3F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec3F>(
    const String&, const String&) const;
template Vector<Math::Vec3D, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec3D>(
    const String&, const String&) const;
template Vector<Math::Vec4F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec4F>(
    const String&, const String&) const;
template Vector<Math::Vec6F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec6F>(
    const String&, const String&) const;
template Vector<Math::Vec8F, VectorGrowDoubling<16>> ConfigNode::getRepetitiveDescendentAttributes<Math::Vec8F>(
    const String&, const String&) const;

}  // namespace Common
}  // namespace AR
