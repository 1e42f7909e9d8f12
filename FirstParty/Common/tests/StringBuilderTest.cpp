/*
 * Checks a text builder that keeps its text NUL-terminated in a buffer which doubles when it is
 * too small. The tests follow capacity and length through plain, typed and formatted appends, and
 * cover the cases where an append is cut short, dropped or refused. After a dropped or refused
 * append the earlier text must be intact.
 */
#include "AR/Common/StringBuilder.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using AR::Common::StringBuilder;

TEST(StringBuilder, StartsWithAtLeast16AndDoublesAsNeeded) {
    StringBuilder small(4);
    EXPECT_EQ(small.getCapacity(), 16u);
    EXPECT_EQ(small.getLength(), 0u);
    EXPECT_STREQ(small.getText(), "");
    // A length of 0 means the whole text. It needs 21 bytes, so 16 doubles to 32.
    small.append("abcdefghijklmnopqrst", 0);  // 20 characters + NUL
    EXPECT_EQ(small.getCapacity(), 32u);
    EXPECT_EQ(small.getLength(), 20u);
    EXPECT_STREQ(small.getText(), "abcdefghijklmnopqrst");

    StringBuilder large(100);
    EXPECT_EQ(large.getCapacity(), 100u);
}

TEST(StringBuilder, SingleCharacterNeedsTwoBytes) {
    StringBuilder b(16);
    b.append("0123456789abcd", 0);  // 14 characters, 15 bytes
    // 14 characters, the new one and the NUL take exactly 16 bytes, so the buffer does not grow
    // yet.
    b.append('x');
    EXPECT_EQ(b.getCapacity(), 16u);
    b.append('y');  // 16 characters would need 17 bytes
    EXPECT_EQ(b.getCapacity(), 32u);
    EXPECT_STREQ(b.getText(), "0123456789abcdxy");
}

TEST(StringBuilder, LengthLimitsTheAppendedText) {
    StringBuilder b(16);
    b.append("hello world", 5).append(' ').append("worldwide", 5);
    EXPECT_STREQ(b.getText(), "hello world");
    // A null text appends nothing, even with a length given.
    b.append(static_cast<const char*>(nullptr), 3);
    EXPECT_STREQ(b.getText(), "hello world");
}

TEST(StringBuilder, AppendsOwnTextAcrossAGrowth) {
    StringBuilder b(16);
    b.append("0123456789", 0);
    // The source is the builder's own buffer, so the old buffer has to stay alive until the text
    // is copied.
    b.append(b.getText(), 10);  // needs 21 bytes: the buffer moves while the text is read
    EXPECT_EQ(b.getCapacity(), 32u);
    EXPECT_STREQ(b.getText(), "01234567890123456789");
}

TEST(StringBuilder, TypedAppends) {
    struct Case {
        void (*call)(StringBuilder& b);
        const char* expected;
    };
    // A null format selects the default one. For bool the second argument chooses upper case. 2.25
    // is exactly halfway between 2.2 and 2.3 and rounds to the even digit, 2.2.
    const Case cases[] = {
        {[](StringBuilder& b) { b.append(-42, nullptr); }, "-42"},
        {[](StringBuilder& b) { b.append(7, "%03d"); }, "007"},
        {[](StringBuilder& b) { b.append(1.5f, nullptr); }, "1.500000"},
        {[](StringBuilder& b) { b.append(2.25f, "%.1f"); }, "2.2"},
        {[](StringBuilder& b) { b.append(0.125, nullptr); }, "0.125000"},
        {[](StringBuilder& b) { b.append(1e300, "%.3e"); }, "1.000e+300"},
        {[](StringBuilder& b) { b.append(false, false); }, "false"},
        {[](StringBuilder& b) { b.append(true, false); }, "true"},
        {[](StringBuilder& b) { b.append(true, true); }, "TRUE"},
        {[](StringBuilder& b) { b.append(false, true); }, "FALSE"},
    };
    for (const Case& c : cases) {
        StringBuilder b(16);
        c.call(b);
        EXPECT_STREQ(b.getText(), c.expected);
    }
}

TEST(StringBuilder, NumberTextIsCutTo127Characters) {
    StringBuilder b(16);
    b.append(1e300, "%.200f");
    char full[512];
    // The full text has 301 digits, a point and 200 decimals, 502 characters in all, so it fits in
    // the 512 bytes and serves as the uncut reference.
    snprintf(full, sizeof(full), "%.200f", 1e300);
    EXPECT_EQ(b.getLength(), 127u);
    EXPECT_EQ(std::string(b.getText()), std::string(full).substr(0, 127));
}

TEST(StringBuilder, FormattedAppendGrowsUntilTheTextFits) {
    StringBuilder b(16);
    b.appendFormated("%s=%d", "key", 12);
    EXPECT_STREQ(b.getText(), "key=12");
    EXPECT_EQ(b.getCapacity(), 16u);
    const std::string text(100, 'z');
    // 6 + 102 characters and the NUL need 109 bytes, so the capacity goes from 16 through 32 and
    // 64 to 128.
    b.appendFormated("[%s]", text.c_str());
    EXPECT_EQ(std::string(b.getText()), "key=12[" + text + "]");
    EXPECT_EQ(b.getLength(), 108u);
    EXPECT_EQ(b.getCapacity(), 128u);
}

TEST(StringBuilder, FormatterErrorDropsTheAppend) {
    StringBuilder b(16);
    b.append("ok", 0);
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};  // not encodable: vsnprintf fails
    // The failed formatting must leave both the length and the terminator as they were.
    b.appendFormated("%ls", bad);
    EXPECT_STREQ(b.getText(), "ok");
    EXPECT_EQ(b.getLength(), 2u);
}

TEST(StringBuilder, GrowTakesANewBufferOfTheDoubledCapacity) {
    StringBuilder b(16);
    b.append("abc", 0);
    const char* before = b.getText();
    // The capacity stays at 16, yet the buffer is replaced, so a pointer from getText() must not
    // be used after grow(). The old pointer is only compared here, not read.
    ASSERT_TRUE(b.grow(10));
    EXPECT_EQ(b.getCapacity(), 16u);
    EXPECT_NE(b.getText(), before);
    EXPECT_STREQ(b.getText(), "abc");
    // 33 does not fit in 32, so the capacity doubles twice, to 64.
    ASSERT_TRUE(b.grow(33));
    EXPECT_EQ(b.getCapacity(), 64u);
    EXPECT_STREQ(b.getText(), "abc");
}

TEST(StringBuilder, AppendPastThe32BitLengthIsReportedAndWritesNothing) {
    VkTest::KalLogCapture capture;
    StringBuilder b(16);
    b.append("abc", 0);
    // In 32 bits 3 + 0xFFFFFFFF wraps to 2, which would seem to fit.
    b.append("x", 0xFFFFFFFFu);  // refused before the text is read
    EXPECT_STREQ(b.getText(), "abc");
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("AR ERROR: AR_ASSERT curCapacity>=newLen+1 ", 0), 0u) << texts[0];
}
