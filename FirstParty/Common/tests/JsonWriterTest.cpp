/*
 * Pins down the text that JsonWriter produces, item by item and as whole records. Most tests pass
 * a lambda to written(), which runs it against a writer on a temporary file and returns the file's
 * content for comparison. Where validity matters, the text also goes through a JSON parser, so
 * that escaping and null handling are judged by what a reader gets back. The last test sends the
 * same items to a string and to a file and expects equal output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

#include "AR/Common/JsonWriter.h"
#include "VkTest/Json.h"
#include "VkTest/TempDir.h"

using AR::Common::JsonWriter;

namespace {

// What a writer puts into a file of its own.
template <class WRITE>
std::string written(WRITE write) {
    VkTest::TempDir dir;
    const std::string path = dir.path("out.json");
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return "<no file>";
    // The temporary writer lives until this statement ends, so it is gone before the file is
    // closed.
    write(JsonWriter(file));
    // Closing pushes out what stdio still buffers; reading the file earlier could return a
    // shortened text.
    std::fclose(file);
    return VkTest::TempDir::read(path);
}

}  // namespace

TEST(JsonWriter, ItemForms) {
    struct Case {
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each one writes its file only when the loop calls it.
        std::string (*write)();
        const char* expected;
    };
    // The second argument of number() is the count of digits after the point: 0.25 with 8 gives
    // 0.25000000. The integers -5000000000 and 4294967295 do not fit a signed 32-bit type, so a
    // narrowing on the way would show.
    const Case cases[] = {
        {[] { return written([](const JsonWriter& w) { w.key("{", "t"); }); }, "{ \"t\" : "},
        {[] { return written([](const JsonWriter& w) { w.integer(-5000000000LL); }); }, "-5000000000"},
        {[] { return written([](const JsonWriter& w) { w.unsignedInteger(4294967295ULL); }); }, "4294967295"},
        {[] { return written([](const JsonWriter& w) { w.number(0.25, 8); }); }, "0.25000000"},
        {[] { return written([](const JsonWriter& w) { w.number(-2.0, 15); }); }, "-2.000000000000000"},
        {[] { return written([](const JsonWriter& w) { w.number(1.5, 2); }); }, "1.50"},
        {[] { return written([](const JsonWriter& w) { w.number(7.5, 6); }); }, "7.500000"},
        {[] {
             return written([](const JsonWriter& w) {
                 w.openList();
                 w.integer(1);
                 w.separator();
                 w.integer(2);
                 w.closeList();
             });
         },
         "[ 1,2 ]"},
        {[] {
             return written([](const JsonWriter& w) {
                 w.raw("}\n");
                 // flush() must add nothing to the text: the expected output is just the raw part.
                 w.flush();
             });
         },
         "}\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.write(), c.expected);
}

TEST(JsonWriter, NonFiniteNumbersAreNull) {
    // printf would spell these as words such as nan or -inf, which JSON has no token for. Both
    // signs are tried because the sign can change the printed form.
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double v : values) {
        EXPECT_EQ(written([v](const JsonWriter& w) { w.number(v, 8); }), "null") << v;
        const std::string record = written([v](const JsonWriter& w) {
            w.key("{", "x");
            w.number(v, 8);
            w.raw(" }");
        });
        const nlohmann::json parsed = VkTest::parseJson(record);
        // Has to hold before the lookup below, since operator[] on a const json object requires
        // the key to exist.
        ASSERT_FALSE(parsed.is_discarded()) << record;
        EXPECT_TRUE(parsed["x"].is_null());
    }
}

TEST(JsonWriter, StringsAreEscaped) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir", "\"C:\\\\dir\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {"\b\f", "\"\\b\\f\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"/", "\"/\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written([&](const JsonWriter& w) { w.string(c.text); }), c.expected) << c.text;
        // A parser gives back the text itself, as key and as value.
        const std::string record = written([&](const JsonWriter& w) {
            w.key("{", c.text);
            w.string(c.text);
            w.raw(" }");
        });
        const nlohmann::json parsed = VkTest::parseJson(record);
        ASSERT_TRUE(parsed.is_object()) << record;
        // Exactly one member shows that no quote inside the text ended the key or the value early.
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed.begin().key(), c.text);
        EXPECT_EQ(parsed.begin().value().get<std::string>(), c.text);
    }
    // A null pointer is written as an empty string, not as the JSON word null.
    EXPECT_EQ(written([](const JsonWriter& w) { w.string(nullptr); }), "\"\"");
}

TEST(JsonWriter, ARecordOfEveryItemParsesToTheWrittenValues) {
    const std::string record = written([](const JsonWriter& w) {
        w.key("{", "n");
        w.integer(-7);
        w.key(",", "u");
        w.unsignedInteger(3);
        w.key(",", "f");
        w.number(0.5, 8);
        w.key(",", "s");
        w.string("a\"b");
        w.key(",", "l");
        w.openList();
        w.number(1.5, 2);
        w.separator();
        // A NaN inside a list still takes up its place as null, so the list keeps two elements and
        // later ones would not move up.
        w.number(std::numeric_limits<double>::quiet_NaN(), 2);
        w.closeList();
        w.raw("}\n");
    });
    const nlohmann::json parsed = VkTest::parseJson(record);
    ASSERT_TRUE(parsed.is_object()) << record;
    EXPECT_EQ(parsed["n"].get<int>(), -7);
    EXPECT_EQ(parsed["u"].get<unsigned>(), 3u);
    // 0.5 and 1.5 are exact in binary, so they survive the trip through decimal text and can be
    // compared with equality.
    EXPECT_EQ(parsed["f"].get<double>(), 0.5);
    EXPECT_EQ(parsed["s"].get<std::string>(), "a\"b");
    ASSERT_EQ(parsed["l"].size(), 2u);
    EXPECT_EQ(parsed["l"][0].get<double>(), 1.5);
    EXPECT_TRUE(parsed["l"][1].is_null());
}

TEST(JsonWriter, GeneralNumbersTakePrintfsShortestForm) {
    struct Case {
        double value;
        const char* expected;
    };
    // The form is that of %g with six significant digits: 123456789 is rounded to 1.23457e+08, and
    // 1.0 loses its point.
    const Case cases[] = {{1.0, "1"},      {-0.5, "-0.5"},
                          {1e-7, "1e-07"}, {123456789.0, "1.23457e+08"},
                          {0.0, "0"},      {std::numeric_limits<double>::infinity(), "null"}};
    for (const Case& c : cases) EXPECT_EQ(written([&](const JsonWriter& w) { w.general(c.value); }), c.expected);
}

// A writer into a text produces what one into a file does, numbers of any length included.
TEST(JsonWriter, ATextGetsWhatAFileGets) {
    // One generic list of items serves both targets. The results are compared as text and not
    // parsed, so the items need not form a valid record.
    const auto items = [](const JsonWriter& w) {
        w.key("{", "say \"hi\"");
        w.integer(-5000000000LL);
        w.key(",", "u");
        w.unsignedInteger(18446744073709551615ULL);
        w.key(",", "big");
        // In fixed notation 1e300 takes 301 digits, a point and 6 decimals, 308 characters in all,
        // which a short formatting buffer would cut off.
        w.number(1e300, 6);
        w.key(",", "l");
        w.raw("[");
        w.general(0.25);
        w.separator();
        w.number(std::numeric_limits<double>::quiet_NaN(), 2);
        w.raw("]");
        w.string("\x01\t");
        w.raw(" }\n");
    };
    // The existing content shows that a writer on a string appends to it and does not clear it
    // first.
    AR::Common::String text("kept ");
    items(JsonWriter(text));
    const std::string file = written(items);
    EXPECT_EQ("kept " + file, text.c_str());
    EXPECT_GT(file.size(), 300u);
    char big[400];
    std::snprintf(big, sizeof(big), "%f", 1e300);
    EXPECT_NE(std::string::npos, file.find(big));
}
