#include "AR/Common/StringTool.h"

#include "AR/Math/Vector.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using AR::Common::String;
using AR::Common::StringTool;

TEST(StringTool, PrefixesAndIdentity) {
    EXPECT_TRUE(StringTool::startsWith("Vesko.Logging", "Vesko."));
    EXPECT_FALSE(StringTool::startsWith("Vesko.Logging", "vesko."));
    EXPECT_FALSE(StringTool::startsWith("Ves", "Vesko"));
    EXPECT_TRUE(StringTool::startsWith("abc", ""));
    EXPECT_TRUE(StringTool::startsWithIgnoreCase("Vesko.Logging", "vESKO."));
    EXPECT_FALSE(StringTool::startsWithIgnoreCase("Ves", "vesko"));

    EXPECT_TRUE(StringTool::isStringIdentical("abc", "abc"));
    EXPECT_FALSE(StringTool::isStringIdentical("abc", "abcd"));
    EXPECT_TRUE(StringTool::isStringIdentical("ab\0x", "ab\0x", 4));
    EXPECT_FALSE(StringTool::isStringIdentical("ab\0x", "ab\0y", 4));  // bytes past a 0 still count
    EXPECT_TRUE(StringTool::isStringIdentical(String("q"), String("q")));
    EXPECT_TRUE(StringTool::isStringIdenticalIgnoreCase("MixedCase", "mIXEDcASE"));
    EXPECT_FALSE(StringTool::isStringIdenticalIgnoreCase("Mixed", "MixedCase"));
    EXPECT_TRUE(StringTool::isStringIdenticalIgnoreCase(String("ERROR"), String("error")));
}

TEST(StringTool, AlphaNumericAndSearches) {
    EXPECT_TRUE(StringTool::isAlphaNumeric(""));
    EXPECT_TRUE(StringTool::isAlphaNumeric("abcXYZ019"));
    EXPECT_FALSE(StringTool::isAlphaNumeric("a_b"));
    EXPECT_FALSE(StringTool::isAlphaNumeric("\xe9"));

    const char* path = "a/b/c";
    EXPECT_EQ(StringTool::findFirst(path, '/'), path + 1);
    EXPECT_EQ(StringTool::findLast(path, '/'), path + 3);
    EXPECT_EQ(StringTool::findFirst(path, 'x'), nullptr);
    EXPECT_EQ(StringTool::searchStringInString(path, "b/c"), path + 2);
    EXPECT_EQ(StringTool::searchStringInString(path, "bb"), nullptr);
    EXPECT_LT(StringTool::compareStringCharacters("abc", "abd", 3), 0);
    EXPECT_EQ(StringTool::compareStringCharacters("abc", "abd", 2), 0);
    EXPECT_GT(StringTool::compareStringCharacters("b", "a", 5), 0);
}

TEST(StringTool, MakeLowerTouchesOnlyAsciiCapitals) {
    String s("AbC-\xc9z");
    StringTool::makeLower(s);
    EXPECT_STREQ(s.c_str(), "abc-\xc9z");
    String empty;
    StringTool::makeLower(empty);
    EXPECT_STREQ(empty.c_str(), "");
}

TEST(StringTool, GetNextToken) {
    String token("unchanged");
    const char* rest = nullptr;
    const char* text = ",,ab,c";
    EXPECT_TRUE(StringTool::getNextToken(text, ',', token, &rest));
    EXPECT_STREQ(token.c_str(), "ab");
    EXPECT_EQ(rest, text + 4);
    EXPECT_STREQ(rest, ",c");
    EXPECT_TRUE(StringTool::getNextToken(rest, ',', token, &rest));
    EXPECT_STREQ(token.c_str(), "c");
    EXPECT_EQ(*rest, '\0');

    token = "unchanged";
    const char* separators = ",,,";
    EXPECT_FALSE(StringTool::getNextToken(separators, ',', token, &rest));
    EXPECT_STREQ(token.c_str(), "unchanged");
    EXPECT_EQ(rest, separators + 3);
    EXPECT_TRUE(StringTool::getNextToken("one", ',', token, nullptr));
    EXPECT_STREQ(token.c_str(), "one");
}

TEST(StringTool, ScrambleTwiceGivesTheTextBack) {
    const char text[] = "secret key\x01";
    char once[sizeof(text)] = {};
    char twice[sizeof(text)] = {};
    StringTool::scramble(text, sizeof(text) - 1, once, false);
    EXPECT_NE(std::string(once), std::string(text));
    for (size_t i = 0; i + 1 < sizeof(text); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(once[i] ^ text[i]), static_cast<unsigned char>(once[0] ^ text[0]));
    }
    StringTool::scramble(once, sizeof(text) - 1, twice, true);
    EXPECT_STREQ(twice, text);

    String s(text);
    StringTool::scramble(s);
    EXPECT_EQ(std::memcmp(s.c_str(), once, sizeof(text) - 1), 0);
    StringTool::scramble(s);
    EXPECT_STREQ(s.c_str(), text);
}

TEST(StringTool, ScrambleRejectsNullAndEmptyInput) {
    VkTest::KalLogCapture capture;
    char out[4] = {'k', 'k', 'k', 0};
    StringTool::scramble(nullptr, 3, out, false);
    StringTool::scramble("abc", 3, nullptr, false);
    StringTool::scramble("abc", 0, out, false);
    EXPECT_STREQ(out, "kkk");
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 3u);
    for (const std::string& t : texts) {
        EXPECT_EQ(t.rfind("AR ERROR: AR_ASSERT srcStr != AR_NULL && destStr != AR_NULL && srcLength > 0 ", 0), 0u)
            << t;
    }
}

TEST(StringTool, FormatNeverCuts) {
    const std::string big(5000, 'w');
    String out("old");
    String& same = StringTool::format(out, "<%s>%d", big.c_str(), 9);
    EXPECT_EQ(&same, &out);
    EXPECT_EQ(std::string(out.c_str()), "<" + big + ">9");
    EXPECT_EQ(out.length(), 5003u);

    const String made = StringTool::format("%s-%03d", "id", 7);
    EXPECT_STREQ(made.c_str(), "id-007");
    EXPECT_STREQ(StringTool::format(static_cast<const char*>(nullptr)).c_str(), "");
}

TEST(StringTool, FormatLeavesTheTextOnNullFormatOrFormatterError) {
    String out("kept");
    StringTool::format(out, nullptr);
    EXPECT_STREQ(out.c_str(), "kept");
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
    StringTool::format(out, "%ls", bad);
    EXPECT_STREQ(out.c_str(), "kept");
}

TEST(StringTool, ParseVectors) {
    struct Case {
        const char* text;
        bool comma;
        bool ok2;
        float x, y;
    };
    const Case cases[] = {
        {"1.5, -2", true, true, 1.5f, -2.0f},
        {"1.5 -2", false, true, 1.5f, -2.0f},
        {"1.5 -2", true, false, 1.5f, 0.0f},
        {"123456, 7", true, false, 12345.0f, 0.0f},  // at most 5 characters per value
        {"x, 1", true, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        AR::Math::Vector<float, 2> v;
        v.getItem(0) = 0.0f;
        v.getItem(1) = 0.0f;
        EXPECT_EQ(StringTool::parseVec2F(c.text, v, c.comma), c.ok2) << c.text;
        EXPECT_FLOAT_EQ(v.getItem(0), c.x) << c.text;
        EXPECT_FLOAT_EQ(v.getItem(1), c.y) << c.text;
    }
    AR::Math::Vector<float, 3> w;
    EXPECT_TRUE(StringTool::parseVec3F("0.25, 2, 3e1", w, true));
    EXPECT_FLOAT_EQ(w.getItem(0), 0.25f);
    EXPECT_FLOAT_EQ(w.getItem(2), 30.0f);
    EXPECT_TRUE(StringTool::parseVec3F("4 5 6", w, false));
    EXPECT_FLOAT_EQ(w.getItem(1), 5.0f);
    EXPECT_FALSE(StringTool::parseVec3F("4 5", w, false));
    EXPECT_FALSE(StringTool::parseVec3F(nullptr, w, false));
}

TEST(StringTool, SingleArgumentTemplates) {
    typedef AR::Common::StringTool::TemplateArgument Kind;
    struct Case {
        std::string text;
        Kind kind;
        bool accepted;
    };
    const Case cases[] = {
        {"rev_%d.txt", Kind::Integer, true},
        {"rev_%05u_%%.txt", Kind::Integer, true},
        {"%-3x", Kind::Integer, true},
        {"dump_%s.bin", Kind::Text, true},
        {"rev.txt", Kind::Integer, false},
        {"rev_%d_%d.txt", Kind::Integer, false},
        {"rev_%s.txt", Kind::Integer, false},
        {"rev_%d.txt", Kind::Text, false},
        {"rev_%n", Kind::Integer, false},
        {"rev_%ld", Kind::Integer, false},
        {"rev_%*d", Kind::Integer, false},
        {"rev_%100d", Kind::Integer, false},
        {"rev_%.100d", Kind::Integer, false},
        {"rev_%", Kind::Integer, false},
        {std::string(250, 'a') + "%d", Kind::Integer, true},
        {std::string(254, 'a') + "%d", Kind::Integer, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, AR::Common::StringTool::isSingleArgumentTemplate(c.text.c_str(), c.kind)) << c.text;
    }
    EXPECT_FALSE(AR::Common::StringTool::isSingleArgumentTemplate(nullptr, Kind::Integer));
}
