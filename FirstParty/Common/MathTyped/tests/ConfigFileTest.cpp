/*
 * Builds small configuration texts in memory, has ConfigFile parse them, and checks what its typed
 * getValue overloads return, store and log. Text usually travels from a std::string through a
 * memory block and an in-memory file into ConfigFile::read; one test goes through a real file on
 * disk instead. Two kinds of log capture take part: one yields complete lines with an "AR " prefix
 * and a closing newline, the other bare messages without either. The expected strings therefore
 * depend on which capture a test opens. The logger is shared between the tests, so those that
 * change its level put the old one back.
 */
#include "AR/Common/ConfigFile.h"

#include "AR/Common/FileSystem.h"
#include "AR/Common/Logger.h"
#include "AR/Common/MemoryInFile.h"
#include "AR/Math/Vector.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using AR::Common::ConfigFile;
using AR::Common::InFile;
using AR::Common::Logger;
using AR::Common::MemoryBlock;
using AR::Common::MemoryInFile;
using AR::Common::SmartPtr;
using AR::Common::String;

namespace {

// The block is exactly as long as the text, without a terminating zero, so the parser has to find
// the end from the size.
SmartPtr<MemoryBlock> blockWith(const std::string& bytes) {
    SmartPtr<MemoryBlock> block(MemoryBlock::create(bytes.size(), AR::Common::MEMORY_ALIGNMENT_8));
    // Empty text skips the copy, so memcpy is never handed a data pointer from a block of zero
    // bytes.
    if (!bytes.empty()) memcpy(block->getData(), bytes.data(), bytes.size());
    return block;
}

// Reads the whole text, since a size of 0 sets no limit. The function has to return void because
// ASSERT_TRUE leaves it with a plain return; a failure is recorded, but the calling test carries
// on.
void readText(ConfigFile& config, const std::string& text) {
    MemoryInFile file(blockWith(text));
    ASSERT_TRUE(config.read(&file, 0));
}

// The value stored under key, or "<absent>".
std::string valueOf(const ConfigFile& config, const char* key) {
    // The result of getValue is ignored on purpose: an absent key leaves the output alone, so the
    // marker set here survives and is what the caller sees.
    String out("<absent>");
    config.getValue(String(key), out);
    return out.c_str();
}

// One input line, the key to look up and the value expected under it. The value may be compared
// directly because the other operand is a std::string, which compares characters and not pointers.
struct LineCase {
    const char* text;
    const char* key;
    const char* value;
};

// The first separator splits the line, so "k=v=w" gives k the value "v=w". Values lose blanks and
// tabs on both sides. Keys lose them only at the end and keep leading ones, so "  key=value" is
// stored under "  key". An empty key is allowed, and a key of one blank stays as it is.
TEST(ConfigFile, LinesGiveKeysAndValues) {
    const LineCase cases[] = {
        {"key = value # comment", "key", "value"},
        {"  key=value", "  key", "value"},
        {"\tkey\t=\tvalue\t", "\tkey", "value"},
        {"=value", "", "value"},
        {"a=b", "a", "b"},
        {"a = b c ", "a", "b c"},
        {"k=v=w", "k", "v=w"},
        {"k =1 2 3#x", "k", "1 2 3"},
        {"x==", "x", "="},
        {" =v", " ", "v"},
        {"k=v\r", "k", "v\r"},
    };
    // A new ConfigFile for each case keeps a key from an earlier line from satisfying a later
    // lookup.
    for (const LineCase& c : cases) {
        ConfigFile config;
        readText(config, c.text);
        EXPECT_EQ(c.value, valueOf(config, c.key)) << "line '" << c.text << "'";
    }
}

// A line yields nothing if it has no separator, if its separator stands behind a '#', or if its
// value is empty once trimmed, as in "a=\t \t".
TEST(ConfigFile, MalformedLinesAreSkipped) {
    const char* const lines[] = {"a=", "a= ", "a=\t \t", "ab", "# a=b", "key # a=b", "no separator", "", "a", "#=value"};
    for (const char* line : lines) {
        // Opened before the text is read, so that a message logged during parsing would be caught
        // as well.
        VkTest::KalLogCapture capture;
        ConfigFile config;
        // The valid line behind the malformed one shows that parsing goes on after a skipped line.
        readText(config, std::string(line) + "\nsentinel=1\n");
        // These are the keys a wrong split could produce, for example "# a" if the comment sign in
        // "# a=b" were taken as part of the key.
        for (const char* key : {"a", "ab", "key", "", "#", "no separator", " a", "# a"}) {
            EXPECT_EQ("<absent>", valueOf(config, key)) << "line '" << line << "' key '" << key << "'";
        }
        EXPECT_EQ("1", valueOf(config, "sentinel")) << line;
        EXPECT_TRUE(capture.texts().empty()) << "skipped silently: " << line;
    }
}

// Runs the same content with both line end styles, with and without an end on the last line. The
// key wBias appears first and last, so the final "7 8 9" also proves that an unterminated last
// line is parsed.
TEST(ConfigFile, LineEndsAndDuplicates) {
    const std::string lf = "wBias=1 2 3\naBias = 4\n\ndelta=0.5\nwBias=7 8 9";
    std::string crlf;
    for (char c : lf) {
        // Putting a carriage return before each newline derives the second text from the first, so
        // the two cannot drift apart.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    for (const std::string& text : {lf, crlf, crlf + "\r\n", lf + "\n"}) {
        ConfigFile config;
        readText(config, text);
        EXPECT_EQ("7 8 9", valueOf(config, "wBias")) << "the last occurrence wins";
        EXPECT_EQ("4", valueOf(config, "aBias"));
        EXPECT_EQ("0.5", valueOf(config, "delta"));
    }
    // A lone carriage return does not end a line.
    ConfigFile config;
    // All of this is one line: it splits at the first '=', and the rest, including the second '=',
    // becomes the value of a.
    readText(config, "a=1\rb=2\n");
    EXPECT_EQ("1\rb=2", valueOf(config, "a"));
    EXPECT_EQ("<absent>", valueOf(config, "b"));
}

// Lookup compares the key as given: case counts, and the argument is not trimmed. "key " is
// therefore absent although "key" exists, and "pad" is absent because it was stored with its two
// leading blanks.
TEST(ConfigFile, KeysMatchExactly) {
    ConfigFile config;
    readText(config, "Key=1\nkey=2\nkey2=3\n  pad=4\n");
    EXPECT_EQ("1", valueOf(config, "Key"));
    EXPECT_EQ("2", valueOf(config, "key"));
    EXPECT_EQ("3", valueOf(config, "key2"));
    EXPECT_EQ("4", valueOf(config, "  pad"));
    EXPECT_EQ("<absent>", valueOf(config, "pad"));
    EXPECT_EQ("<absent>", valueOf(config, "KEY"));
    EXPECT_EQ("<absent>", valueOf(config, "key "));
}

// A second read does not clear the first: a survives, b is overwritten and c is added.
TEST(ConfigFile, SecondFileMergesIntoTheMap) {
    ConfigFile config;
    readText(config, "a=1\nb=2\n");
    readText(config, "b=3\nc=4\n");
    EXPECT_EQ("1", valueOf(config, "a"));
    EXPECT_EQ("3", valueOf(config, "b"));
    EXPECT_EQ("4", valueOf(config, "c"));
}

// The separator is chosen at construction. With ':' the '=' becomes an ordinary character, so
// "b=2" has no separator and is skipped.
TEST(ConfigFile, OtherSeparator) {
    ConfigFile config(':');
    readText(config, "a: 1\nb=2\n");
    EXPECT_EQ("1", valueOf(config, "a"));
    EXPECT_EQ("<absent>", valueOf(config, "b"));
}

// The numbers follow from the text: "skip=0\r\n" takes 8 bytes and "kgWs = 1.5\r\n" takes 12.
// Starting at 8 and reading 12 covers just the second line and ends at 20. Changing the text means
// changing all three numbers.
TEST(ConfigFile, ReadsFromAPlatformFileAtItsPosition) {
    VkTest::TempDir temp;
    VkTest::TempDir::write(temp.path("warm.txt"), "skip=0\r\nkgWs = 1.5\r\n");
    const AR::Common::Path path(temp.path("warm.txt").c_str());
    InFile* file = AR::Common::FileSystem::getInstance()->openFileForReading(path, 0, 0);
    ASSERT_NE(nullptr, file);
    ConfigFile config;
    // The path is empty until a read takes it over from the file.
    EXPECT_TRUE(config.getPath() == AR::Common::Path());
    ASSERT_TRUE(file->setPosition(8));
    EXPECT_TRUE(config.read(file, 12));
    EXPECT_EQ("1.5", valueOf(config, "kgWs"));
    EXPECT_EQ("<absent>", valueOf(config, "skip"));
    EXPECT_TRUE(path == config.getPath());
    EXPECT_EQ(20u, file->getPosition()) << "the file stays open at the caller's";
    // Reading does not take ownership, so the test has to destroy the file it opened.
    InFile::destroy(file);
}

// A null file is an error, whereas a file of zero bytes is a successful read that finds no keys
// and still takes over the file's path.
TEST(ConfigFile, NullFileFailsEmptyFileSucceeds) {
    ConfigFile config;
    EXPECT_FALSE(config.read(nullptr, 0));
    MemoryInFile empty(blockWith(""));
    EXPECT_TRUE(config.read(&empty, 0));
    EXPECT_TRUE(empty.getPath() == config.getPath());
}

// Asking for more bytes than the file holds is no failure: read returns true and keeps the keys it
// found. The message is expected at info level and is absent at debug level.
TEST(ConfigFile, ShortReadIsLoggedAtInfoOnly) {
    Logger& logger = Logger::getInstance();
    // The level belongs to the shared logger, so it is kept here and put back after the loop.
    const auto level = logger.getLevel();
    for (int info : {0, 1}) {
        logger.setLevel(info ? Logger::LEVEL_INFO : Logger::LEVEL_DEBUG);
        VkTest::KalLogCapture capture;
        ConfigFile config;
        // The text is 8 bytes long, which is the first number in the expected message; the 100
        // requested below is the second.
        MemoryInFile file(blockWith("a=1\nb=2\n"));
        EXPECT_TRUE(config.read(&file, 100));
        EXPECT_EQ("2", valueOf(config, "b")) << "parsed as far as it went";
        const auto texts = capture.texts();
        if (info) {
            ASSERT_EQ(1u, texts.size());
            EXPECT_EQ("AR INFO: ConfigFile::read got 8 of 100 bytes\n", texts[0]);
        } else {
            EXPECT_TRUE(texts.empty());
        }
    }
    logger.setLevel(level);
}

// The field intValue also serves as the expected bool, with any nonzero number meaning true.
// Refused texts carry 0 there.
struct ScalarCase {
    const char* value;
    bool ok;
    int intValue;
};

// Conversion reads a leading number and ignores what follows, so "12abc" gives 12. A bool is
// parsed as a number too, which is why "2" is true and the word "true" is refused.
TEST(ConfigFile, IntegerAndBoolValues) {
    const ScalarCase cases[] = {{"12", true, 12}, {"12abc", true, 12}, {"-7", true, -7}, {"0", true, 0},
                                {"2", true, 2},   {"abc", false, 0},   {"true", false, 0}};
    for (const ScalarCase& c : cases) {
        ConfigFile config;
        readText(config, std::string("k=") + c.value + "\n");
        // Opened after the text was read, so it holds only what the two getValue calls log.
        VkTest::KalLogCapture capture;
        int number = 555;
        EXPECT_EQ(c.ok, config.getValue(String("k"), number)) << c.value;
        if (c.ok) {
            EXPECT_EQ(c.intValue, number) << c.value;
        }
        // Starts as the opposite of the expected result, so a match proves that the call stored
        // something: for "0" the flag begins true and must become false.
        bool flag = !c.intValue;
        EXPECT_EQ(c.ok, config.getValue(String("k"), flag)) << c.value;
        if (c.ok) {
            EXPECT_EQ(c.intValue != 0, flag) << c.value;
        }
        const auto texts = capture.texts();
        if (c.ok) {
            EXPECT_TRUE(texts.empty()) << c.value;
        } else {
            // One message per failed call, in call order, each naming the type that was asked for.
            ASSERT_EQ(2u, texts.size()) << c.value;
            const std::string head = std::string("AR ERROR: ConfigFile: Failed parsing parameter (k=") + c.value + ") to ";
            EXPECT_EQ(head + "integer\n", texts[0]);
            EXPECT_EQ(head + "bool\n", texts[1]);
        }
    }
}

// "%d" would wrap these (4294967297 to 1, 4294967296 to 0, 99999999999 to 1215752191).
TEST(ConfigFile, IntegersMustLieInThe32BitRange) {
    // The two limits are accepted, and the numbers right beyond them are refused. The smallest int
    // is written as -2147483647 - 1 because 2147483648 does not fit an int before the minus sign
    // is applied.
    const ScalarCase cases[] = {{"2147483647", true, 2147483647},
                                {"-2147483648", true, -2147483647 - 1},
                                {"+12", true, 12},
                                {"2147483648", false, 0},
                                {"-2147483649", false, 0},
                                {"4294967296", false, 0},
                                {"4294967297", false, 0},
                                {"99999999999", false, 0},
                                {"-99999999999", false, 0},
                                {"99999999999999999999999", false, 0}};
    for (const ScalarCase& c : cases) {
        ConfigFile config;
        readText(config, std::string("k=") + c.value + "\n");
        VkTest::LogCapture capture;
        int number = 555;
        bool flag = false;
        EXPECT_EQ(c.ok, config.getValue(String("k"), number)) << c.value;
        EXPECT_EQ(c.ok, config.getValue(String("k"), flag)) << c.value;
        // A refused number leaves the 555 from above in place.
        EXPECT_EQ(c.ok ? c.intValue : 555, number) << c.value;
        // The accepted numbers here are all nonzero, so the flag becomes true exactly when the
        // conversion succeeds and otherwise stays false.
        EXPECT_EQ(c.ok, flag) << c.value;
        const std::string head = std::string("ERROR: ConfigFile: Failed parsing parameter (k=") + c.value + ") to ";
        // This capture returns messages without the "AR " prefix and the newline that the test
        // above had to include.
        const std::vector<std::string> expected =
            c.ok ? std::vector<std::string>{} : std::vector<std::string>{head + "integer", head + "bool"};
        EXPECT_EQ(expected, capture.messages()) << c.value;
    }
}

// The range rule holds for every element: in "1 4294967297 3" only the middle one is too large,
// yet the whole vector is refused.
TEST(ConfigFile, IntegerVectorsMustLieInThe32BitRange) {
    ConfigFile config;
    readText(config, "edges=2147483647 -2147483648 0\nwide=1 4294967297 3\npair=99999999999 1\n");
    AR::Math::Vec3I v3(9, 9, 9);
    AR::Math::Vec2I v2(9, 9);
    EXPECT_TRUE(config.getValue(String("edges"), v3));
    EXPECT_EQ(2147483647, v3.getItem(0));
    EXPECT_EQ(-2147483647 - 1, v3.getItem(1));
    EXPECT_EQ(0, v3.getItem(2));

    VkTest::LogCapture capture;
    // Set back to nines because the successful read above changed it; otherwise an untouched
    // vector could not be recognized.
    v3 = AR::Math::Vec3I(9, 9, 9);
    EXPECT_FALSE(config.getValue(String("wide"), v3));
    EXPECT_FALSE(config.getValue(String("pair"), v2));
    // Nothing is stored from a refused value.
    EXPECT_EQ(9, v3.getItem(0));
    EXPECT_EQ(9, v2.getItem(0));
    const std::vector<std::string> expected = {
        "ERROR: ConfigFile: Failed parsing parameter (wide=1 4294967297 3) to Vec3I",
        "ERROR: ConfigFile: Failed parsing parameter (pair=99999999999 1) to Vec2I"};
    EXPECT_EQ(expected, capture.messages());
}

// As with integers, text behind the number is ignored: "-1e-3xyz" gives -0.001. "x1" fails because
// it does not begin with a number.
TEST(ConfigFile, FloatAndDoubleValues) {
    ConfigFile config;
    readText(config, "f=0.25\nd=-1e-3xyz\nbad=x1\n");
    float f = 0;
    double d = 0;
    EXPECT_TRUE(config.getValue(String("f"), f));
    EXPECT_EQ(0.25f, f);
    EXPECT_TRUE(config.getValue(String("d"), d));
    EXPECT_EQ(-1e-3, d);
    // The value is kept as text, so one key can be read as different types; here the float result
    // is the same number rounded to float.
    EXPECT_TRUE(config.getValue(String("d"), f));
    EXPECT_EQ(-1e-3f, f);

    VkTest::KalLogCapture capture;
    f = 9;
    d = 9;
    EXPECT_FALSE(config.getValue(String("bad"), f));
    EXPECT_FALSE(config.getValue(String("bad"), d));
    const auto texts = capture.texts();
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ("AR ERROR: ConfigFile: Failed parsing parameter (bad=x1) to float\n", texts[0]);
    EXPECT_EQ("AR ERROR: ConfigFile: Failed parsing parameter (bad=x1) to double\n", texts[1]);
}

// An absent key and an unparsable value both return false, but only the latter is logged. Callers
// can thus set a default first and call getValue without checking the result.
TEST(ConfigFile, AbsentKeyLeavesOutputAndLogsNothing) {
    ConfigFile config;
    readText(config, "present=1\n");
    VkTest::KalLogCapture capture;
    String s("keep");
    int i = 5;
    float f = 1.5f;
    bool b = true;
    double d = 2.5;
    AR::Math::Vec3I v3i(1, 2, 3);
    AR::Math::Vec3D v3d(1.0, 2.0, 3.0);
    AR::Math::Vec2I v2i(4, 5);
    AR::Math::Vec3F v3f(6.f, 7.f, 8.f);
    const String key("absent");
    EXPECT_FALSE(config.getValue(key, s));
    EXPECT_FALSE(config.getValue(key, i));
    EXPECT_FALSE(config.getValue(key, f));
    EXPECT_FALSE(config.getValue(key, b));
    EXPECT_FALSE(config.getValue(key, d));
    EXPECT_FALSE(config.getValue(key, v3i));
    EXPECT_FALSE(config.getValue(key, v3d));
    EXPECT_FALSE(config.getValue(key, v2i));
    EXPECT_FALSE(config.getValue(key, v3f));
    EXPECT_STREQ("keep", s.c_str());
    EXPECT_EQ(5, i);
    EXPECT_EQ(1.5f, f);
    EXPECT_TRUE(b);
    EXPECT_EQ(2.5, d);
    // Checking the last element is enough to notice a vector that was overwritten from end to end.
    EXPECT_EQ(3, v3i.getItem(2));
    EXPECT_EQ(3.0, v3d.getItem(2));
    EXPECT_EQ(5, v2i.getItem(1));
    EXPECT_EQ(8.f, v3f.getItem(2));
    EXPECT_TRUE(capture.texts().empty());
}

// The three numbers are compared only when ok is true; for refused texts they are fillers.
struct Vec3DCase {
    const char* value;
    bool ok;
    double x, y, z;
};

// Commas are accepted for this type, with or without a blank behind them, whereas the integer and
// float vectors further down refuse "1,2,3". Too few numbers or another delimiter fail as well.
TEST(ConfigFile, Vec3DAcceptsBlanksOrCommas) {
    const Vec3DCase cases[] = {
        {"1 2 3", true, 1, 2, 3},          {"1,2,3", true, 1, 2, 3},   {"1, 2, 3", true, 1, 2, 3},
        {"-0.5 1e2 3.25", true, -0.5, 100, 3.25}, {"1 2", false, 0, 0, 0}, {"1;2;3", false, 0, 0, 0},
        {"a b c", false, 0, 0, 0},
    };
    for (const Vec3DCase& c : cases) {
        ConfigFile config;
        readText(config, std::string("v=") + c.value);
        VkTest::KalLogCapture capture;
        AR::Math::Vec3D v(9.0, 9.0, 9.0);
        EXPECT_EQ(c.ok, config.getValue(String("v"), v)) << c.value;
        const auto texts = capture.texts();
        if (c.ok) {
            EXPECT_EQ(c.x, v.getItem(0)) << c.value;
            EXPECT_EQ(c.y, v.getItem(1)) << c.value;
            EXPECT_EQ(c.z, v.getItem(2)) << c.value;
            EXPECT_TRUE(texts.empty());
        } else {
            ASSERT_EQ(1u, texts.size());
            EXPECT_EQ(std::string("AR ERROR: ConfigFile: Failed parsing parameter (v=") + c.value + ") to Vec3D\n",
                      texts[0]);
        }
    }
}

// Integer vectors take numbers separated by blanks and need at least as many as they have
// elements.
TEST(ConfigFile, IntegerVectors) {
    ConfigFile config;
    readText(config, "three=4 -5 6\ntwo=7 8\nshort=1\ncommas=1,2,3\n");
    AR::Math::Vec3I v3(0, 0, 0);
    AR::Math::Vec2I v2(0, 0);
    EXPECT_TRUE(config.getValue(String("three"), v3));
    EXPECT_EQ(4, v3.getItem(0));
    EXPECT_EQ(-5, v3.getItem(1));
    EXPECT_EQ(6, v3.getItem(2));
    EXPECT_TRUE(config.getValue(String("two"), v2));
    EXPECT_EQ(7, v2.getItem(0));
    EXPECT_EQ(8, v2.getItem(1));
    // Only the first two numbers of "4 -5 6" are used, giving (4, -5).
    EXPECT_TRUE(config.getValue(String("three"), v2)) << "extra numbers are ignored";
    EXPECT_EQ(-5, v2.getItem(1));

    VkTest::KalLogCapture capture;
    // Three ways to fail: two numbers for three elements, one for two, and commas in place of
    // blanks.
    EXPECT_FALSE(config.getValue(String("two"), v3));
    EXPECT_FALSE(config.getValue(String("short"), v2));
    EXPECT_FALSE(config.getValue(String("commas"), v3));
    const auto texts = capture.texts();
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ("AR ERROR: ConfigFile: Failed parsing parameter (two=7 8) to Vec3I\n", texts[0]);
    EXPECT_EQ("AR ERROR: ConfigFile: Failed parsing parameter (short=1) to Vec2I\n", texts[1]);
    EXPECT_EQ("AR ERROR: ConfigFile: Failed parsing parameter (commas=1,2,3) to Vec3I\n", texts[2]);
}

// Elements are converted and stored one by one, so a failure part way leaves the earlier ones
// changed. This differs from the integer vectors, which store nothing on failure. Surplus numbers,
// like the 7 in g, are ignored.
TEST(ConfigFile, FloatVectorsScanOneNumberAfterTheOther) {
    ConfigFile config;
    readText(config, "g=0.5 -1.25 2e1 7\ncommas=1,2,3\nsix=1 2 3 4 5 6\n");
    AR::Math::Vec3F v(0.f, 0.f, 0.f);
    EXPECT_TRUE(config.getValue(String("g"), v));
    EXPECT_EQ(0.5f, v.getItem(0));
    EXPECT_EQ(-1.25f, v.getItem(1));
    EXPECT_EQ(20.f, v.getItem(2));

    AR::Math::Vec6F six;
    EXPECT_TRUE(config.getValue(String("six"), six));
    // Small whole numbers are exact in float, so comparing for equality is fine.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(static_cast<float>(i + 1), six.getItem(i));

    VkTest::KalLogCapture capture;
    AR::Math::Vec3F w(9.f, 9.f, 9.f);
    EXPECT_FALSE(config.getValue(String("commas"), w));
    EXPECT_EQ(1.f, w.getItem(0)) << "the first element was stored before the failure";
    // The key g holds four numbers and six are needed, so the fifth element fails.
    EXPECT_FALSE(config.getValue(String("g"), six));
    const auto texts = capture.texts();
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ("AR ERROR: ConfigFile: Failed parsing parameter (commas=1,2,3) to Vec3F\n", texts[0]);
    EXPECT_EQ("AR ERROR: ConfigFile: Failed parsing parameter (g=0.5 -1.25 2e1 7) to Vec6F\n", texts[1]);
}

// Switching logging off silences the message but not the result: getValue still returns false.
TEST(ConfigFile, ErrorsAreSilentWhenLoggingIsOff) {
    Logger& logger = Logger::getInstance();
    const auto level = logger.getLevel();
    logger.setLevel(Logger::LEVEL_OFF);
    ConfigFile config;
    readText(config, "k=abc\n");
    VkTest::KalLogCapture capture;
    int i = 0;
    EXPECT_FALSE(config.getValue(String("k"), i));
    // The level is put back before the check, so a failing check cannot leave logging off for
    // later tests.
    logger.setLevel(level);
    EXPECT_TRUE(capture.texts().empty());
}

}  // namespace
