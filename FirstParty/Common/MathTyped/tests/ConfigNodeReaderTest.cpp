/*
 * Exercises how ConfigNode turns XML attribute text into typed values, checking for each read the
 * returned ParseResult, the value left in the caller's variable and the log lines written. Most
 * tests are tables: reader() wraps one typed read as a function, and the fixture's run() calls it
 * on the shared config and compares the outcome with the expected row. Log text is compared line
 * by line through VkTest::LogCapture, so a changed message or an extra line fails a test just as a
 * wrong value does. The later tests call ConfigNode directly, for what a table row can't express:
 * matrices, logger levels, repeated children and the plain accessors.
 */
#include "AR/Common/ConfigNode.h"

#include "AR/Common/Path.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using AR::Common::ConfigNode;
using AR::Common::Logger;
using AR::Common::ParseResult;
using AR::Common::Path;
using AR::Common::String;
namespace M = AR::Math;

namespace {

// Lookup paths leave out the root element, so "Node.count" means attribute count of the Node under
// Config. Many values sit on a limit: max32 is 2^32-1 and big is 2^32, byte and byte256 straddle
// the 8-bit maximum, and e39 is too large for a float (about 3.4e38) but not for a double (about
// 1.8e308), while e309 is too large for both. Cams holds one Cam without attributes, one with
// unreadable text and a sibling of another name, to test filtering. The tables below repeat these
// texts in their expected log lines, so change both together.
const char* const kXml =
    "<Config>"
    "<Node count=\"120\" flag=\"TRUE\" off=\"false\" bad=\"yes\" hex=\"0x10\" oct=\"010\" neg=\"-1\" neg5=\"-5\""
    " abc=\"abc\" big=\"4294967296\" max32=\"4294967295\" byte=\"255\" byte256=\"256\" half=\"1.5abc\""
    " quarter=\"0.25\" text=\"hello\" file=\"/tmp/x.txt\" comma=\"1,2,3\" commaBlank=\"1, 2, 3\" semi=\"1;2;3\""
    " four=\"1 2 3 4\" two=\"1 2\" one=\"1\" ints=\"4 -5 6\" six=\"1 2 3 4 5 6\" eight=\"1 2 3 4 5 6 7 8\""
    " nine=\"1 2 3 4 5 6 7 8 9\" x=\"x\" empty=\"\" nan=\"nan\" inf=\"-inf\" e39=\"1e39\" e309=\"1e309\""
    " nanVec=\"1 nan 3\" e39Vec=\"1e39 1\"/>"
    "<Cams><Cam fx=\"500\" name=\"left\"/><Cam/><Other fx=\"1\"/><Cam fx=\"510\" name=\"right\"/>"
    "<Cam fx=\"bad\"/></Cams>"
    "</Config>";

// "%g" keeps six significant digits and drops trailing zeros, so 120.0 becomes "120", 0.25 stays
// "0.25" and 1e39 becomes "1e+39". Expected values in the tables must use this form, not the
// "%f"-like form seen in the log lines. Values that differ only beyond the sixth digit look equal
// here.
std::string fmt(double v) {
    char text[64];
    snprintf(text, sizeof(text), "%g", v);
    return text;
}

// Joins the components with single blanks and none at either end, so (4, -5, 6) gives "4 -5 6".
// Integer, float and double vectors all pass through double and fmt(), which lets the rows for the
// different types share one notation.
template <class V>
std::string components(const V& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + fmt(static_cast<double>(v.getItem(i)));
    return out;
}

// What a single read produced: the returned status plus the variable's final content as text. Text
// lets rows for ints, strings, paths and vectors sit in the same table.
struct Outcome {
    ParseResult result;
    std::string value;
};

// One table row. Rows are filled by position, so the order of these fields must match the braces
// in every table.
struct Case {
    const char* name;
    // Runs the read only when run() calls it, after the log capture for that row has been set up.
    std::function<Outcome(const ConfigNode&)> read;
    ParseResult result;
    // Expected content of the variable after the read, also when the read fails: usually the
    // initial value, but for some vectors a partly overwritten one.
    std::string value;
    // The number of entries must equal the number of lines logged.
    std::vector<std::string> lines;  // a line ending in '*' is matched by its beginning
};

// Builds the read for a table row. T can't be deduced from the attribute, so callers name it, and
// that choice selects the ifExistsGetDescendentAttribute overload under test. The initial value
// plays the part of the caller's default: it appears in parentheses in the log line and must
// survive when the attribute is absent. Rows that pass no comment get "c", which shows up as "#
// c".
template <class T, class SHOW>
std::function<Outcome(const ConfigNode&)> reader(const char* path, T initial, SHOW show, const char* comment = "c") {
    // Captures by value because the function outlives this call. For path and comment that copies
    // only the pointers, so they must point to text that lives long enough, as string literals do.
    return [=](const ConfigNode& node) {
        // A fresh copy per call: captured members are const inside this lambda, and the read needs
        // a variable it can write to.
        T value = initial;
        const ParseResult result = node.ifExistsGetDescendentAttribute(path, value, comment);
        return Outcome{result, show(value)};
    };
}

std::string showInt(long long v) { return std::to_string(v); }
// Also serves unsigned char, which widens to a number on the way in, so 255 is shown as "255" and
// not as a character.
std::string showUnsigned(unsigned long long v) { return std::to_string(v); }
// Lower case here, while the log lines spell the same values True and False; a bool row therefore
// holds both spellings.
std::string showBool(bool v) { return v ? "true" : "false"; }
std::string showString(const String& v) { return v.c_str(); }
// The characters are copied into the returned std::string within this one expression, so the
// result doesn't depend on the lifetime of what getFull() returns.
std::string showPath(const Path& v) { return v.getFull().c_str(); }
std::string showDouble(double v) { return fmt(v); }

// Builds a vector of any of the tested types from plain numbers. Pass exactly as many items as V
// has components: the loop is bounded by the list and not by the vector, so a longer list would
// index past the end and a shorter one would leave the rest as V's constructor made it.
template <class V>
V vec(std::initializer_list<double> items) {
    V v;
    size_t i = 0;
    // The cast converts from double to the component type, which lets the same list syntax serve
    // Vec2I, Vec3F and Vec6D.
    for (double item : items) v.getItem(i++) = static_cast<typename V::value_type>(item);
    return v;
}

// Gives each test its own config loaded from kXml, plus the table runner. Google Test creates a
// new fixture object per test, so a test may load other XML into config without affecting the next
// one.
class ConfigNodeReaderTest : public ::testing::Test {
protected:
    // A fatal failure here makes Google Test skip the test body, so no table runs against a config
    // that failed to load.
    void SetUp() override { ASSERT_TRUE(config.setFromXMLString(kXml)); }

    // Executes the rows in order against config. Status and value mismatches are non-fatal and the
    // loop goes on, but a wrong number of log lines ends run() at that row, leaving the later rows
    // unchecked. The row's name is attached to each message, since the failing source line is the
    // same for all rows.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // Created inside the loop so that each row sees only its own lines, and before the
            // read so that none is missed.
            VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
            const Outcome outcome = c.read(config);
            EXPECT_EQ(static_cast<int>(c.result), static_cast<int>(outcome.result)) << c.name;
            EXPECT_EQ(c.value, outcome.value) << c.name;
            // Must be fatal: the loop below uses the same index for both lists and would read past
            // the end of the shorter one.
            ASSERT_EQ(c.lines.size(), target.lines().size()) << c.name;
            for (size_t i = 0; i < c.lines.size(); ++i) {
                const std::string& expected = c.lines[i];
                // Only the last character counts. The '*' in front of a path, as in "*Node.count",
                // is ordinary text, and fully written lines end in a newline, so they are compared
                // exactly.
                if (!expected.empty() && expected.back() == '*') {
                    // Position 0 means the captured line starts with the expected text; both a
                    // later match and no match at all give another number. Used where the rest of
                    // a line, such as an assertion's details, isn't worth pinning down.
                    EXPECT_EQ(0u, target.lines()[i].find(expected.substr(0, expected.size() - 1)))
                        << c.name << ": " << target.lines()[i];
                } else {
                    EXPECT_EQ(expected, target.lines()[i]) << c.name;
                }
            }
        }
    }

    // Declared before config, so it is constructed first and destroyed last. It is already in
    // place while SetUp() parses the XML and outlasts the captures that tests create locally.
    VkTest::LogCapture guard{VkTest::LogCapture::KEEP_SETTINGS};
    ConfigNode config;
};

// The three outcomes go with three kinds of log line. Parsed writes a debug line with '*' before
// the path, NotFound writes the same line with a blank there and the initial value on both sides,
// and ParseError writes an error line instead.
const ParseResult kParsed = ParseResult::Parsed;
const ParseResult kNotFound = ParseResult::NotFound;
const ParseResult kError = ParseResult::ParseError;

}  // namespace

TEST_F(ConfigNodeReaderTest, ScalarReaders) {
    // The numeric rows show that parsing stops at the first character that doesn't fit: int reads
    // "0x10" as 0, and double reads "1.5abc" as 1.5. Text with no number at its start, such as
    // "x", is an error and leaves the initial value. Booleans accept true and false in either
    // case, but "yes" is an error and not false. An absent attribute and an absent node give the
    // same NotFound, and a null comment is logged as nothing after the '#'.
    run({
        {"int",
         reader<int>("Node.count", 80, showInt, "items per frame"),
         kParsed,
         "120",
         {"AR DEBUG: Configuration: *Node.count (80) = 120    # items per frame\n"}},
        {"int absent",
         reader<int>("Node.missing", 80, showInt, "items per frame"),
         kNotFound,
         "80",
         {"AR DEBUG: Configuration:  Node.missing (80) = 80    # items per frame\n"}},
        {"int no node",
         reader<int>("Nowhere.count", 80, showInt, nullptr),
         kNotFound,
         "80",
         {"AR DEBUG: Configuration:  Nowhere.count (80) = 80    # \n"}},
        {"int hex",
         reader<int>("Node.hex", 7, showInt),
         kParsed,
         "0",
         {"AR DEBUG: Configuration: *Node.hex (7) = 0    # c\n"}},
        {"int bad",
         reader<int>("Node.x", 7, showInt),
         kError,
         "7",
         {"AR ERROR: Configuration: Node.x: Error parsing int from x\n"}},
        {"bool TRUE",
         reader<bool>("Node.flag", false, showBool),
         kParsed,
         "true",
         {"AR DEBUG: Configuration: *Node.flag (False) = True    # c\n"}},
        {"bool false",
         reader<bool>("Node.off", true, showBool),
         kParsed,
         "false",
         {"AR DEBUG: Configuration: *Node.off (True) = False    # c\n"}},
        {"bool yes",
         reader<bool>("Node.bad", true, showBool),
         kError,
         "true",
         {"AR ERROR: Configuration: Node.bad: Error parsing true/false from yes\n"}},
        {"double",
         reader<double>("Node.half", 2.0, showDouble),
         kParsed,
         "1.5",
         {"AR DEBUG: Configuration: *Node.half (2.000000) = 1.500000    # c\n"}},
        {"double bad",
         reader<double>("Node.x", 2.0, showDouble),
         kError,
         "2",
         {"AR ERROR: Configuration: Node.x: Error parsing float from x\n"}},
        {"double empty",
         reader<double>("Node.empty", 2.0, showDouble),
         kError,
         "2",
         {"AR ERROR: Configuration: Node.empty: Error parsing float from \n"}},
        {"float",
         reader<float>("Node.quarter", 1.0f, showDouble),
         kParsed,
         "0.25",
         {"AR DEBUG: Configuration: *Node.quarter (1.000000) = 0.250000    # c\n"}},
        {"float bad",
         reader<float>("Node.x", 1.5f, showDouble),
         kError,
         "1.5",
         {"AR ERROR: Configuration: Node.x: Error parsing float from x\n"}},
        // Neither not-a-number, nor an infinity, nor a number beyond the type's range is taken.
        {"double nan",
         reader<double>("Node.nan", 2.0, showDouble),
         kError,
         "2",
         {"AR ERROR: Configuration: Node.nan: nan is not a finite number\n"}},
        {"double -inf",
         reader<double>("Node.inf", 2.0, showDouble),
         kError,
         "2",
         {"AR ERROR: Configuration: Node.inf: -inf is not a finite number\n"}},
        {"double beyond its range",
         reader<double>("Node.e309", 2.0, showDouble),
         kError,
         "2",
         {"AR ERROR: Configuration: Node.e309: 1e309 is not a finite number\n"}},
        {"double within its range",
         reader<double>("Node.e39", 2.0, showDouble),
         kParsed,
         "1e+39",
         {"AR DEBUG: Configuration: *Node.e39 (2.000000) = *"}},
        {"float nan",
         reader<float>("Node.nan", 1.5f, showDouble),
         kError,
         "1.5",
         {"AR ERROR: Configuration: Node.nan: nan is not a finite number\n"}},
        {"float beyond its range",
         reader<float>("Node.e39", 1.5f, showDouble),
         kError,
         "1.5",
         {"AR ERROR: Configuration: Node.e39: 1e39 is not a finite number\n"}},
        {"string",
         reader<String>("Node.text", String("def"), showString),
         kParsed,
         "hello",
         {"AR DEBUG: Configuration: *Node.text (\"def\") = \"hello\"    # c\n"}},
        {"string absent",
         reader<String>("Node.none", String("def"), showString),
         kNotFound,
         "def",
         {"AR DEBUG: Configuration:  Node.none (\"def\") = \"def\"    # c\n"}},
        {"path",
         reader<Path>("Node.file", Path("a.txt"), showPath),
         kParsed,
         "/tmp/x.txt",
         {"AR DEBUG: Configuration: *Node.file (\"a.txt\") = \"/tmp/x.txt\"    # c\n"}},
    });
}

TEST_F(ConfigNodeReaderTest, UnsignedReaders) {
    // The unsigned types don't share one set of rules. unsigned int and unsigned long take the
    // base from the prefix, so "0x10" is 16 and "010" is 8, and they reject "abc". unsigned char
    // reads decimal only: "0x10" stops at the x and gives 0, and "abc" counts as parsed with value
    // 0. A negative number is out of range for all three. The same text "4294967296" is refused by
    // unsigned int and accepted by unsigned long, which relies on a platform where unsigned long
    // has 64 bits.
    run({
        {"uint hex",
         reader<unsigned int>("Node.hex", 7u, showUnsigned),
         kParsed,
         "16",
         {"AR DEBUG: Configuration: *Node.hex (7) = 16    # c\n"}},
        {"uint octal",
         reader<unsigned int>("Node.oct", 7u, showUnsigned),
         kParsed,
         "8",
         {"AR DEBUG: Configuration: *Node.oct (7) = 8    # c\n"}},
        {"uint -1",
         reader<unsigned int>("Node.neg", 7u, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *Node.neg (7) = -1 is out of range\n"}},
        {"uint -5",
         reader<unsigned int>("Node.neg5", 7u, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *Node.neg5 (7) = -5 is out of range\n"}},
        {"uint abc",
         reader<unsigned int>("Node.abc", 7u, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *Node.abc (7) = abc, no string to integer conversion could be performed\n"}},
        {"uint 2^32",
         reader<unsigned int>("Node.big", 7u, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *Node.big (7) = 4294967296 is out of range\n"}},
        {"uint max",
         reader<unsigned int>("Node.max32", 4294967295u, showUnsigned),
         kParsed,
         "4294967295",
         {"AR DEBUG: Configuration: *Node.max32 (-1) = 4294967295    # c\n"}},
        {"ulong 2^32",
         reader<unsigned long>("Node.big", 7ul, showUnsigned),
         kParsed,
         "4294967296",
         {"AR DEBUG: Configuration: *Node.big (7) = 4294967296    # c\n"}},
        {"ulong -5",
         reader<unsigned long>("Node.neg5", 7ul, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *Node.neg5 (7) = -5 is out of range\n"}},
        {"ulong absent",
         reader<unsigned long>("Node.none", 9ul, showUnsigned),
         kNotFound,
         "9",
         {"AR DEBUG: Configuration:  Node.none (9) = 9    # c\n"}},
        {"uchar hex",
         reader<unsigned char>("Node.hex", 7, showUnsigned),
         kParsed,
         "0",
         {"AR DEBUG: Configuration: *Node.hex (7) = 0    # c\n"}},
        {"uchar abc",
         reader<unsigned char>("Node.abc", 7, showUnsigned),
         kParsed,
         "0",
         {"AR DEBUG: Configuration: *Node.abc (7) = 0    # c\n"}},
        {"uchar 255",
         reader<unsigned char>("Node.byte", 7, showUnsigned),
         kParsed,
         "255",
         {"AR DEBUG: Configuration: *Node.byte (7) = 255    # c\n"}},
        {"uchar 256",
         reader<unsigned char>("Node.byte256", 7, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *Node.byte256 (7) = 256 is out of range\n"}},
        {"uchar -1",
         reader<unsigned char>("Node.neg", 7, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *Node.neg (7) = -1 is out of range\n"}},
    });
}

// Numbers at and beyond the 32-bit range: refused, never wrapped ("%d" would read
// 4294967297 as 1 and 99999999999 as 1215752191).
TEST_F(ConfigNodeReaderTest, IntegersBeyondThe32BitRangeAreRefused) {
    // Loads a second document over the one from SetUp(), so the paths below start at N. Checked as
    // fatal because each row depends on it.
    ASSERT_TRUE(
        config.setFromXMLString("<C><N max=\"2147483647\" min=\"-2147483648\" over=\"2147483648\""
                                " under=\"-2147483649\" p32=\"4294967296\" p32plus=\"4294967297\""
                                " eleven=\"99999999999\" neg32=\"-4294967295\"/></C>"));
    // Both int limits are accepted and their neighbours one step outside are refused. The neg32
    // rows cover a wrap that is easy to overlook: -4294967295 taken modulo 2^32 is 1, a plausible
    // value, so the sign itself has to lead to refusal, even for the 64-bit type.
    run({
        {"int max",
         reader<int>("N.max", 7, showInt),
         kParsed,
         "2147483647",
         {"AR DEBUG: Configuration: *N.max (7) = 2147483647    # c\n"}},
        {"int min",
         reader<int>("N.min", 7, showInt),
         kParsed,
         "-2147483648",
         {"AR DEBUG: Configuration: *N.min (7) = -2147483648    # c\n"}},
        {"int over",
         reader<int>("N.over", 7, showInt),
         kError,
         "7",
         {"AR ERROR: Configuration: N.over: Error parsing int from 2147483648\n"}},
        {"int under",
         reader<int>("N.under", 7, showInt),
         kError,
         "7",
         {"AR ERROR: Configuration: N.under: Error parsing int from -2147483649\n"}},
        {"int 2^32",
         reader<int>("N.p32", 7, showInt),
         kError,
         "7",
         {"AR ERROR: Configuration: N.p32: Error parsing int from 4294967296\n"}},
        {"int 2^32+1",
         reader<int>("N.p32plus", 7, showInt),
         kError,
         "7",
         {"AR ERROR: Configuration: N.p32plus: Error parsing int from 4294967297\n"}},
        {"int 11 digits",
         reader<int>("N.eleven", 7, showInt),
         kError,
         "7",
         {"AR ERROR: Configuration: N.eleven: Error parsing int from 99999999999\n"}},
        {"uint 2^32+1",
         reader<unsigned int>("N.p32plus", 7u, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *N.p32plus (7) = 4294967297 is out of range\n"}},
        {"uint 11 digits",
         reader<unsigned int>("N.eleven", 7u, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *N.eleven (7) = 99999999999 is out of range\n"}},
        {"uint -(2^32-1)",
         reader<unsigned int>("N.neg32", 7u, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *N.neg32 (7) = -4294967295 is out of range\n"}},
        {"ulong -(2^32-1)",
         reader<unsigned long>("N.neg32", 7ul, showUnsigned),
         kError,
         "7",
         {"AR ERROR: Configuration: *N.neg32 (7) = -4294967295 is out of range\n"}},
        {"ulong 11 digits",
         reader<unsigned long>("N.eleven", 7ul, showUnsigned),
         kParsed,
         "99999999999",
         {"AR DEBUG: Configuration: *N.eleven (7) = 99999999999    # c\n"}},
    });
}

// Calls the conversion helper directly, with "p" as the path and 1 as the default that appears in
// its messages. The one variable is carried through all calls, so each check also shows whether
// the previous result was left alone.
TEST_F(ConfigNodeReaderTest, StrictUnsignedConversion) {
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    unsigned long value = 3;
    // Leading blanks are skipped and the 0x prefix selects base 16: 1F is 16 + 15 = 31.
    EXPECT_TRUE(AR::Common::checkForStrtoulErrors(" 0x1F", "p", 1, value));
    EXPECT_EQ(31u, value);
    // 18446744073709551615 is 2^64-1, the largest 64-bit value, and it is refused just like the
    // longer number after it.
    EXPECT_FALSE(AR::Common::checkForStrtoulErrors("18446744073709551615", "p", 1, value));
    EXPECT_FALSE(AR::Common::checkForStrtoulErrors("99999999999999999999999", "p", 1, value));
    EXPECT_FALSE(AR::Common::checkForStrtoulErrors("", "p", 1, value));
    // Still 31 from the first call: the three refused texts did not touch the variable.
    EXPECT_EQ(31u, value);
    // A minus sign alone is no reason for refusal; minus zero is zero and in range.
    EXPECT_TRUE(AR::Common::checkForStrtoulErrors("-0", "p", 1, value));
    EXPECT_EQ(0u, value);
    // Three lines for five calls: the helper logs its refusals, while the two successful
    // conversions write nothing.
    const std::vector<std::string> expected = {
        "AR ERROR: Configuration: *p (1) = 18446744073709551615 is out of range\n",
        "AR ERROR: Configuration: *p (1) = 99999999999999999999999 is out of range\n",
        "AR ERROR: Configuration: *p (1) = , no string to integer conversion could be performed\n",
    };
    EXPECT_EQ(expected, target.lines());
}

TEST_F(ConfigNodeReaderTest, VectorAndMatrixReaders) {
    // Failed vector reads come in two kinds. If the text runs out of numbers, the components read
    // so far stay written: "1 2" into a Vec3I of zeros leaves 1 2 0. If a component isn't finite,
    // the whole vector keeps its old content. Vec3F accepts commas between numbers, whereas Vec4F
    // stops at the first one, so "1,2,3" gives it 1 0 0 0. Surplus numbers are ignored, as when
    // Vec3F reads "1 2 3 4". Vec3F is also the type whose failure row expects a second line, from
    // an assertion.
    run({
        {"Vec3F comma",
         reader<M::Vec3F>("Node.comma", vec<M::Vec3F>({9, 9, 9}), components<M::Vec3F>),
         kParsed,
         "1 2 3",
         {"AR DEBUG: Configuration: *Node.comma ([9.000000 9.000000 9.000000]) = [1.000000 2.000000 "
          "3.000000]    # c\n"}},
        {"Vec3F comma blank",
         reader<M::Vec3F>("Node.commaBlank", vec<M::Vec3F>({9, 9, 9}), components<M::Vec3F>),
         kParsed,
         "1 2 3",
         {"AR DEBUG: Configuration: *Node.commaBlank*"}},
        {"Vec3F four",
         reader<M::Vec3F>("Node.four", vec<M::Vec3F>({9, 9, 9}), components<M::Vec3F>),
         kParsed,
         "1 2 3",
         {"AR DEBUG: Configuration: *Node.four*"}},
        {"Vec3F semicolons",
         reader<M::Vec3F>("Node.semi", vec<M::Vec3F>({9, 8, 7}), components<M::Vec3F>),
         kError,
         "1 8 7",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3F from 1;2;3\n",
          "AR ERROR: AR_ASSERT 0 *"}},
        // A value that is not finite leaves the vector as it was.
        {"Vec3F nan",
         reader<M::Vec3F>("Node.nanVec", vec<M::Vec3F>({9, 8, 7}), components<M::Vec3F>),
         kError,
         "9 8 7",
         {"AR ERROR: Configuration: Node.nanVec: 1 nan 3 is not a finite number\n"}},
        {"Vec2F beyond its range",
         reader<M::Vec2F>("Node.e39Vec", vec<M::Vec2F>({9, 8}), components<M::Vec2F>),
         kError,
         "9 8",
         {"AR ERROR: Configuration: Node.e39Vec: 1e39 1 is not a finite number\n"}},
        {"Vec2D within its range",
         reader<M::Vec2D>("Node.e39Vec", vec<M::Vec2D>({0.5, 0}), components<M::Vec2D>),
         kParsed,
         "1e+39 1",
         {"AR DEBUG: Configuration: *Node.e39Vec*"}},
        {"Vec3F absent",
         reader<M::Vec3F>("Node.none", vec<M::Vec3F>({1, 2, 3}), components<M::Vec3F>),
         kNotFound,
         "1 2 3",
         {"AR DEBUG: Configuration:  Node.none ([1.000000 2.000000 3.000000]) = [1.000000 2.000000 "
          "3.000000]    # c\n"}},
        {"Vec2F",
         reader<M::Vec2F>("Node.two", vec<M::Vec2F>({9, 9}), components<M::Vec2F>),
         kParsed,
         "1 2",
         {"AR DEBUG: Configuration: *Node.two ([9.000000 9.000000]) = [1.000000 2.000000]    # c\n"}},
        {"Vec2F short",
         reader<M::Vec2F>("Node.one", vec<M::Vec2F>({9, 9}), components<M::Vec2F>),
         kError,
         "1 9",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec2F\n"}},
        {"Vec2I",
         reader<M::Vec2I>("Node.two", vec<M::Vec2I>({0, 0}), components<M::Vec2I>),
         kParsed,
         "1 2",
         {"AR DEBUG: Configuration: *Node.two ([0 0]) = [1 2]    # c\n"}},
        {"Vec2I short",
         reader<M::Vec2I>("Node.one", vec<M::Vec2I>({0, 0}), components<M::Vec2I>),
         kError,
         "1 0",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec2I\n"}},
        {"Vec3I",
         reader<M::Vec3I>("Node.ints", vec<M::Vec3I>({0, 0, 0}), components<M::Vec3I>),
         kParsed,
         "4 -5 6",
         {"AR DEBUG: Configuration: *Node.ints ([0 0 0]) = [4 -5 6]    # c\n"}},
        {"Vec3I short",
         reader<M::Vec3I>("Node.two", vec<M::Vec3I>({0, 0, 0}), components<M::Vec3I>),
         kError,
         "1 2 0",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3I\n"}},
        {"Vec2D",
         reader<M::Vec2D>("Node.two", vec<M::Vec2D>({0.5, 0}), components<M::Vec2D>),
         kParsed,
         "1 2",
         {"AR DEBUG: Configuration: *Node.two ([0.500000 0.000000]) = [1.000000 2.000000]    # c\n"}},
        {"Vec2D short",
         reader<M::Vec2D>("Node.one", vec<M::Vec2D>({0, 0}), components<M::Vec2D>),
         kError,
         "1 0",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec2D\n"}},
        {"Vec3D",
         reader<M::Vec3D>("Node.ints", vec<M::Vec3D>({0, 0, 0}), components<M::Vec3D>),
         kParsed,
         "4 -5 6",
         {"AR DEBUG: Configuration: *Node.ints ([0.000000 0.000000 0.000000]) = [4.000000 -5.000000 6.000000]    "
          "# c\n"}},
        {"Vec3D short",
         reader<M::Vec3D>("Node.one", vec<M::Vec3D>({0, 0, 0}), components<M::Vec3D>),
         kError,
         "1 0 0",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec3D\n"}},
        {"Vec4F",
         reader<M::Vec4F>("Node.four", vec<M::Vec4F>({0, 0, 0, 0}), components<M::Vec4F>),
         kParsed,
         "1 2 3 4",
         {"AR DEBUG: Configuration: *Node.four ([0.000000 0.000000 0.000000 0.000000]) = [1.000000 2.000000 "
          "3.000000 4.000000]    # c\n"}},
        {"Vec4F short",
         reader<M::Vec4F>("Node.comma", vec<M::Vec4F>({0, 0, 0, 0}), components<M::Vec4F>),
         kError,
         "1 0 0 0",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec4F\n"}},
        {"Vec4D",
         reader<M::Vec4D>("Node.four", vec<M::Vec4D>({0, 0, 0, 0}), components<M::Vec4D>),
         kParsed,
         "1 2 3 4",
         {"AR DEBUG: Configuration: *Node.four ([0.000000 0.000000 0.000000 0.000000]) = *"}},
        {"Vec4D short",
         reader<M::Vec4D>("Node.two", vec<M::Vec4D>({0, 0, 0, 0}), components<M::Vec4D>),
         kError,
         "1 2 0 0",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec4D\n"}},
        {"Vec6F",
         reader<M::Vec6F>("Node.six", vec<M::Vec6F>({0, 0, 0, 0, 0, 0}), components<M::Vec6F>),
         kParsed,
         "1 2 3 4 5 6",
         {"AR DEBUG: Configuration: *Node.six ([0.000000 0.000000 0.000000 0.000000 0.000000 0.000000]) = "
          "[1.000000 2.000000 3.000000 4.000000 5.000000 6.000000]    # c\n"}},
        {"Vec6F short",
         reader<M::Vec6F>("Node.four", vec<M::Vec6F>({0, 0, 0, 0, 0, 0}), components<M::Vec6F>),
         kError,
         "1 2 3 4 0 0",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec6F\n"}},
        {"Vec6D",
         reader<M::Vec6D>("Node.six", vec<M::Vec6D>({0, 0, 0, 0, 0, 0}), components<M::Vec6D>),
         kParsed,
         "1 2 3 4 5 6",
         {"AR DEBUG: Configuration: *Node.six ([0.000000 0.000000 0.000000 0.000000 0.000000 0.000000]) = "
          "[1.000000 2.000000 3.000000 4.000000 5.000000 6.000000]    # c\n"}},
        {"Vec6D short",
         reader<M::Vec6D>("Node.one", vec<M::Vec6D>({0, 0, 0, 0, 0, 0}), components<M::Vec6D>),
         kError,
         "1 0 0 0 0 0",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec6D\n"}},
        {"Vec8F",
         reader<M::Vec8F>("Node.eight", vec<M::Vec8F>({0, 0, 0, 0, 0, 0, 0, 0}), components<M::Vec8F>),
         kParsed,
         "1 2 3 4 5 6 7 8",
         {"AR DEBUG: Configuration: *Node.eight ([0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
          "0.000000]) = [1.000000 2.000000 3.000000 4.000000 5.000000 6.000000 7.000000 8.000000]    # c\n"}},
        {"Vec8F short",
         reader<M::Vec8F>("Node.six", vec<M::Vec8F>({0, 0, 0, 0, 0, 0, 0, 0}), components<M::Vec8F>),
         kError,
         "1 2 3 4 5 6 0 0",
         {"AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing Vec8F\n"}},
    });
}

// Checks that nine numbers fill a matrix row by row and that a text with too few of them is an
// error.
TEST_F(ConfigNodeReaderTest, MatrixIsReadRowMajor) {
    // Zeroed by hand because the old content is part of the expected log line.
    M::Matrix33F m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.getItem(r, c) = 0;
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    EXPECT_EQ(static_cast<int>(ParseResult::Parsed),
              static_cast<int>(config.ifExistsGetDescendentAttribute("Node.nine", m, "rot")));
    // Row-major order puts number 3 * r + c + 1 at (r, c): for row 1, column 0 that is 4, and for
    // row 2, column 1 it is 8. Column-major reading would put 2 at (1, 0).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(static_cast<float>(3 * r + c + 1), m.getItem(r, c));
    ASSERT_EQ(1u, target.lines().size());
    EXPECT_EQ(
        "AR DEBUG: Configuration: *Node.nine ([0.000000 0.000000 0.000000; 0.000000 0.000000 0.000000; "
        "0.000000 0.000000 0.000000]) = [1.000000 2.000000 3.000000; 4.000000 5.000000 6.000000; 7.000000 "
        "8.000000 9.000000]    # rot\n",
        target.lines()[0]);

    // Empties the capture so that the final comparison sees only the line from the failing read.
    target.clear();
    M::Matrix33F n = m;
    EXPECT_EQ(static_cast<int>(ParseResult::ParseError),
              static_cast<int>(config.ifExistsGetDescendentAttribute("Node.four", n, nullptr)));
    // "1 2 3 4" reaches as far as (1, 0), the fourth place in row order. The fifth place, (1, 1),
    // still holds the 5 copied from m.
    EXPECT_EQ(4.0f, n.getItem(1, 0));
    EXPECT_EQ(5.0f, n.getItem(1, 1));
    EXPECT_EQ((std::vector<std::string>{
                  "AR ERROR: ConfigNode::ifExistsGetDescendentAttribute: Failed parsing row-major Matrix33F\n"}),
              target.lines());
}

// Reads the same kinds of attribute under two logger levels and follows the number of captured
// lines: a successful read logs at debug level, a failed one at error level.
TEST_F(ConfigNodeReaderTest, LoggerLevelDecidesWhatIsWritten) {
    Logger& logger = Logger::getInstance();
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    int value = 0;
    bool flag = false;
    logger.setLevel(Logger::LEVEL_WARNING);
    EXPECT_EQ(static_cast<int>(ParseResult::Parsed),
              static_cast<int>(config.ifExistsGetDescendentAttribute("Node.count", value, nullptr)));
    // The read succeeded, but its debug line lies below the warning level.
    EXPECT_TRUE(target.lines().empty());
    EXPECT_EQ(static_cast<int>(ParseResult::ParseError),
              static_cast<int>(config.ifExistsGetDescendentAttribute("Node.bad", flag, nullptr)));
    EXPECT_EQ(1u, target.lines().size());
    logger.setLevel(Logger::LEVEL_OFF);
    EXPECT_EQ(static_cast<int>(ParseResult::ParseError),
              static_cast<int>(config.ifExistsGetDescendentAttribute("Node.bad", flag, nullptr)));
    // Still the one line from before: with the level off, the second failure returns ParseError
    // without adding another.
    EXPECT_EQ(1u, target.lines().size());
    // The level affects only the logging; the value was stored although nothing was written about
    // it.
    EXPECT_EQ(120, value);
}

// Collects one attribute from all children of a given name. The first argument is the parent's
// path, the second joins child name and attribute name with a dot. Children that lack the
// attribute or hold unreadable text are left out of the result, so an index in the result is not
// the child's index.
TEST_F(ConfigNodeReaderTest, RepetitiveAttributesOfMatchingChildren) {
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    const auto fx = config.getRepetitiveDescendentAttributes<float>("Cams", "Cam.fx");
    // Of the four Cam elements, the one without fx and the one with "bad" drop out, leaving 500
    // and 510 in document order.
    ASSERT_EQ(2u, fx.size());
    EXPECT_EQ(500.0f, fx[0]);
    EXPECT_EQ(510.0f, fx[1]);
    // One line for each of the four Cam elements, plus an assertion line after the parse error.
    // The Other element is passed over without a line. Messages name just the attribute, "fx", and
    // show 0 as the starting value.
    ASSERT_EQ(5u, target.lines().size());
    EXPECT_EQ("AR DEBUG: Configuration: *fx (0.000000) = 500.000000    # \n", target.lines()[0]);
    EXPECT_EQ("AR DEBUG: Configuration:  fx (0.000000) = 0.000000    # \n", target.lines()[1]);
    EXPECT_EQ("AR DEBUG: Configuration: *fx (0.000000) = 510.000000    # \n", target.lines()[2]);
    EXPECT_EQ("AR ERROR: Configuration: fx: Error parsing float from bad\n", target.lines()[3]);
    EXPECT_EQ(0u, target.lines()[4].find("AR ERROR: AR_ASSERT res != ParseResult::ParseError ")) << target.lines()[4];

    const auto names = config.getRepetitiveDescendentAttributes<String>("Cams", "Cam.name");
    ASSERT_EQ(2u, names.size());
    EXPECT_STREQ("left", names[0].c_str());
    EXPECT_STREQ("right", names[1].c_str());

    // An unknown child name and an unknown parent both give an empty result.
    EXPECT_EQ(0u, config.getRepetitiveDescendentAttributes<unsigned int>("Cams", "Lens.fx").size());
    EXPECT_EQ(0u, config.getRepetitiveDescendentAttributes<unsigned int>("Nowhere", "Cam.fx").size());
    // The attribute exists here, but its text "1" has one number where a Vec2F needs two, so the
    // element is dropped.
    const auto vectors = config.getRepetitiveDescendentAttributes<M::Vec2F>("Cams", "Other.fx");
    EXPECT_EQ(0u, vectors.size());
}

// Covers the accessors on a node itself, which take an attribute name and not a path. They convert
// leniently and report nothing, unlike the descendant readers tested above.
TEST_F(ConfigNodeReaderTest, NodeAccessorsConvertWithoutLogging) {
    ConfigNode node;
    node.addAttribute("neg", "-5");
    node.addAttribute("lead", " 42abc");
    node.addAttribute("abc", "abc");
    node.addAttribute("f", "2.5");
    node.addAttribute("t", "TRUE");
    node.addAttribute("yes", "yes");
    node.addAttribute("one", "1");
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    EXPECT_EQ(-5, node.getAttributeAsInt32("neg"));
    // The negative number wraps here: 2^32 - 5 = 4294967291. The descendant reader for unsigned
    // int refuses the same text.
    EXPECT_EQ(4294967291u, node.getAttributeAsUInt32("neg"));
    // The leading blank is skipped and the letters after the number are ignored.
    EXPECT_EQ(42, node.getAttributeAsInt32("lead"));
    EXPECT_EQ(42u, node.getAttributeAsSizeT("lead"));
    // Text without a number gives 0, so a caller can't tell it from a real zero.
    EXPECT_EQ(0u, node.getAttributeAsUInt32("abc"));
    EXPECT_EQ(2.5f, node.getAttributeAsFloat("f"));
    EXPECT_TRUE(node.getAttributeAsBoolean("t"));
    // Anything but true counts as false here, including "yes" and "1", where the descendant reader
    // would report an error for "yes".
    EXPECT_FALSE(node.getAttributeAsBoolean("yes"));
    EXPECT_FALSE(node.getAttributeAsBoolean("one"));
    EXPECT_TRUE(target.lines().empty());

    // Starting values differ from what the attributes hold, so both an unwanted write in the first
    // group and a missing write in the second would show.
    int i = 7;
    unsigned int u = 7;
    float f = 7;
    bool b = false;
    String s("keep");
    // With no such attribute, each overload leaves its variable as it was and logs nothing.
    node.ifExistsGetAttribute("none", i);
    node.ifExistsGetAttribute("none", u);
    node.ifExistsGetAttribute("none", f);
    node.ifExistsGetAttribute("none", b);
    node.ifExistsGetAttribute("none", s);
    EXPECT_EQ(7, i);
    EXPECT_EQ(7u, u);
    EXPECT_EQ(7.0f, f);
    EXPECT_FALSE(b);
    EXPECT_STREQ("keep", s.c_str());
    node.ifExistsGetAttribute("neg", i);
    node.ifExistsGetAttribute("lead", u);
    node.ifExistsGetAttribute("f", f);
    node.ifExistsGetAttribute("t", b);
    node.ifExistsGetAttribute("abc", s);
    EXPECT_EQ(-5, i);
    EXPECT_EQ(42u, u);
    EXPECT_EQ(2.5f, f);
    EXPECT_TRUE(b);
    EXPECT_STREQ("abc", s.c_str());
    EXPECT_TRUE(target.lines().empty());

    // Asking directly for a missing attribute does log: one assertion line is written, and the
    // call still returns a string.
    EXPECT_STREQ("", node.getAttributeAsString("missing").c_str());
    ASSERT_EQ(1u, target.lines().size());
    EXPECT_EQ(0u, target.lines()[0].find("AR ERROR: AR_ASSERT find(k) != end() && "));
}
