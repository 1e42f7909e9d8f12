/*
 * Exercises the string class through its public calls and checks contents together with capacity,
 * so the growth and reuse rules are pinned as firmly as the text. Whether a block was kept is seen
 * by comparing c_str() pointers taken before and after a call. Tests that need a known starting
 * capacity build their string with withCapacity(); those that expect a refusal or a report hold a
 * log capture and count its texts.
 */
#include "AR/Common/String.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using AR::Common::String;

namespace {

// A string whose block has exactly the given capacity and holds `size` 'x' characters.
String withCapacity(String::size_type size, String::size_type capacity) {
    String s;
    // Reserving first matters: an append into a block that is too small picks its own capacity,
    // while one that fits leaves the block alone. The size must therefore not exceed the capacity.
    s.reserve(capacity);
    s.append(size, 'x');
    return s;
}

}  // namespace

TEST(String, EmptyStringsShareTheStaticRepresentation) {
    String a;
    String b(a);
    String c("");
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), c.c_str());
    EXPECT_EQ(a.length(), 0u);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_STREQ(a.c_str(), "");
    // Neither a resize to nothing nor quit() may move the string off the shared block; the pointer
    // check after them would fail if one did.
    a.resize(0);
    a.quit();
    EXPECT_EQ(a.c_str(), b.c_str());
}

TEST(String, CopiesAreDeepWithCapacityEqualToLength) {
    String a = withCapacity(5, 40);
    // The copy is sized by the 5 characters in use; the other 35 of the source's capacity are not
    // carried over.
    String b(a);
    EXPECT_NE(a.c_str(), b.c_str());
    EXPECT_EQ(b.capacity(), 5u);
    EXPECT_EQ(b, a);
}

// A block is kept when the text fits and its capacity is at most 3 x (length + 8); otherwise a
// block of exactly the text's length replaces it. For "abc" the limit is 33, so 34 is replaced,
// and a capacity of 1 is too small for "ab".
TEST(String, AssignReusesOrReplacesTheBlock) {
    struct Case {
        String::size_type capacity;
        const char* text;
        bool reused;
        String::size_type expectedCapacity;
    };
    const Case cases[] = {
        {33, "abc", true, 33},  // 33 <= 3 x (3 + 8)
        {34, "abc", false, 3},
        {1, "ab", false, 2},
        {10, "", true, 10},  // 10 <= 24
        {25, "", false, 0},  // shrinks to the shared empty representation
    };
    for (const Case& c : cases) {
        // One character is stored so that the string owns a block of the tested capacity before
        // the assignment; it fits even the smallest capacity in the table.
        String s = withCapacity(1, c.capacity);
        const char* before = s.c_str();
        s.assign(c.text, static_cast<String::size_type>(strlen(c.text)));
        EXPECT_STREQ(s.c_str(), c.text);
        EXPECT_EQ(s.capacity(), c.expectedCapacity) << c.capacity << " " << c.text;
        EXPECT_EQ(s.c_str() == before, c.reused) << c.capacity << " " << c.text;
    }
}

TEST(String, AssignFromItsOwnCharacters) {
    String s("hello world");
    // The source lies inside the target. A capacity of 11 is within 3 x (5 + 8) = 39, so the text
    // moves down within its own block and must not be cleared or overwritten before it is read.
    s.assign(s.c_str() + 6, 5);
    EXPECT_STREQ(s.c_str(), "world");
    const String& same = s;  // a second name for the self-assignment
    s = same;
    EXPECT_STREQ(s.c_str(), "world");
}

TEST(String, AppendGrowsByOldCapacityPlusNewSize) {
    String s = withCapacity(10, 10);
    // The block is full, so it grows to the old capacity 10 plus the new length 15, which is 25.
    // Three more characters make 18 and fit without another growth.
    s.append("abcde", 5);
    EXPECT_EQ(s.capacity(), 25u);
    EXPECT_EQ(s.length(), 15u);
    EXPECT_STREQ(s.c_str(), "xxxxxxxxxxabcde");
    s.append(3, 'y');
    EXPECT_EQ(s.capacity(), 25u);
    EXPECT_STREQ(s.c_str(), "xxxxxxxxxxabcdeyyy");
}

TEST(String, AppendOfItselfAcrossAReallocation) {
    String s("abcd");
    ASSERT_EQ(s.capacity(), 4u);
    // The source sits in the block being replaced, so the old block has to outlive the copy. The
    // new capacity is 4 + 8 = 12.
    s.append(s.c_str(), s.length());
    EXPECT_STREQ(s.c_str(), "abcdabcd");
    EXPECT_EQ(s.capacity(), 12u);
    // This time 8 + 3 = 11 fits in 12, so the characters are copied within one block.
    s.append(s.c_str() + 2, 3);
    EXPECT_STREQ(s.c_str(), "abcdabcdcda");
}

TEST(String, AppendThatWouldPassThe32BitSizeIsRefused) {
    VkTest::KalLogCapture capture;
    String s("abc");
    // In 32 bits 3 + 0xFFFFFFFE wraps to 1, which would look like a length that fits. Both forms
    // of append must notice this, keep the text and log once.
    s.append("x", 0xFFFFFFFEu);  // never read: refused before any copy
    s.append(0xFFFFFFFEu, 'x');
    EXPECT_STREQ(s.c_str(), "abc");
    EXPECT_EQ(capture.texts().size(), 2u);
}

TEST(String, ConcatenationReservesTheExactSum) {
    const String left("ab");
    const String right("cde");
    // One sum for each operand pairing. The capacity is 2 + 3 = 5, where appending to a full "ab"
    // would have given 2 + 5 = 7.
    const String both[] = {left + right, left + "cde", "ab" + right};
    for (const String& s : both) {
        EXPECT_STREQ(s.c_str(), "abcde");
        EXPECT_EQ(s.capacity(), 5u);
    }
}

TEST(String, FormatCutsAt1023Characters) {
    String s;
    s.format("%d-%s", 42, "x");
    EXPECT_STREQ(s.c_str(), "42-x");
    const std::string big(2000, 'q');
    s.format("%s", big.c_str());
    EXPECT_EQ(s.length(), 1023u);
    // Rebuilding from c_str() also shows that the cut text is terminated right after its last kept
    // character.
    EXPECT_EQ(std::string(s.c_str()), big.substr(0, 1023));
}

TEST(String, FindAndRfind) {
    const String s("a/b/c");
    EXPECT_EQ(s.find(String("/b")), 1u);
    EXPECT_EQ(s.find(String("zz")), String::npos);
    EXPECT_EQ(s.find('/', 0), 1u);
    EXPECT_EQ(s.find('/', 2), 3u);
    EXPECT_EQ(s.find('/', 4), String::npos);
    EXPECT_EQ(s.find('/', 5), String::npos);
    // The 0 does not limit the search as it would in std::string::rfind: the last slash, at 3, is
    // found.
    EXPECT_EQ(s.rfind('/', 0), 3u);
    EXPECT_EQ(s.rfind('x', 0), String::npos);
    EXPECT_EQ(String().rfind('x', 0), String::npos);
}

TEST(String, Substr) {
    const String s("abc");
    // A start at or past the end gives an empty string, not an exception as std::string::substr
    // would for 5, and a count that is too large is clipped to what remains.
    EXPECT_STREQ(s.substr(5, 2).c_str(), "");
    EXPECT_STREQ(s.substr(3, String::npos).c_str(), "");
    EXPECT_STREQ(s.substr(1, String::npos).c_str(), "bc");
    EXPECT_STREQ(s.substr(1, 1).c_str(), "b");
    EXPECT_STREQ(s.substr(1, 100).c_str(), "bc");
}

TEST(String, Replace) {
    struct Case {
        const char* text;
        const char* what;
        const char* with;
        unsigned int count;
        const char* result;
    };
    // Matches do not overlap: "aaaa" has "aa" at 0 and 2, which gives two replacements. An empty
    // pattern counts as no match, so it cannot be found endlessly.
    const Case cases[] = {
        {"aaaa", "aa", "a", 2, "aa"},
        {"aaaa", "", "x", 0, "aaaa"},
        {"a.b.c", ".", "..", 2, "a..b..c"},  // inserted text is not searched again
        {"abc", "x", "y", 0, "abc"},
        {"xyx", "x", "", 2, "y"},
    };
    for (const Case& c : cases) {
        String s(c.text);
        EXPECT_EQ(s.replace(String(c.what), String(c.with)), c.count) << c.text;
        EXPECT_STREQ(s.c_str(), c.result);
    }
}

TEST(String, HashMatchesThePublishedValues) {
    // Worked once from the hash rule: bytes taken unsigned, and "{>Q0v", whose
    // result would be 0xFFFFFFFF, gives 0xFFFFFFFE.
    const struct {
        const char* text;
        uint32_t hash;
    } cases[] = {
        {"", 0u},
        {"a", 0xE40DB1E0u},
        {"ab", 0xA3A08F83u},
        {"hello world", 0xA68C6D1Fu},
        {"Vesko.Logging", 0x37AFAEF8u},
        {"\xff\x80z", 0x9247960Eu},
        {"{>Q0v", 0xFFFFFFFEu},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hash, String(c.text).hash()) << c.text;
    // The same value as 0xE40DB1E0 in the table, written in decimal.
    EXPECT_EQ(3826102752u, String("a").hash());
}

TEST(String, ResizeShortensKeepingCapacityAndGrowsLikeAppend) {
    String s = withCapacity(10, 10);
    s.resize(4);
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s.capacity(), 10u);
    EXPECT_STREQ(s.c_str(), "xxxx");
    // Growth follows the append rule: old capacity 10 plus new length 12 gives 22.
    s.resize(12, 'z');
    EXPECT_EQ(s.capacity(), 22u);
    EXPECT_STREQ(s.c_str(), "xxxxzzzzzzzz");
}

TEST(String, IndexPastTheLengthIsReportedAndYieldsZero) {
    VkTest::KalLogCapture capture;
    const String s("ab");
    EXPECT_EQ(s[1], 'b');
    EXPECT_TRUE(capture.texts().empty());
    // An index equal to the length is already out of range, even though c_str() has its terminator
    // there.
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(s[1000], 0);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    // Searching backwards from position 0 makes this a prefix test, so the rest of the message is
    // left open.
    EXPECT_EQ(texts[0].rfind("AR ERROR: AR_ASSERT index < length() ", 0), 0u) << texts[0];
}

TEST(String, ComparisonIsBytewise) {
    EXPECT_TRUE(String("abc") == String("abc"));
    EXPECT_FALSE(String("abc") == String("abd"));
    EXPECT_TRUE(String("ABC") < String("abc"));
    EXPECT_TRUE(String("ab") < String("abc"));
    // The first differing byte decides before length does, so the shorter "b" is still the greater
    // one.
    EXPECT_FALSE(String("b") < String("abc"));
    EXPECT_TRUE(String("a\x01") < String("a\xff"));  // bytes compare as unsigned, as strcmp does
}
