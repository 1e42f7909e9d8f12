/*
 * Checks a vector with a fixed maximum size whose elements exist for as long as the vector does.
 * Changing the size moves only the count, so old values can reappear and no elements are
 * constructed or destroyed. Calls that break a precondition log the failed expression and leave
 * the contents alone, which the tests read through KalLogCapture.
 */
#include "AR/Common/SmallVector.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <string>

using AR::Common::SmallVector;

namespace {
// Searching backwards from position 0 can only match at the very start. The space after the
// expression keeps a longer expression from matching.
bool reportStartsWith(const std::string& text, const std::string& expression) {
    return text.rfind("AR ERROR: AR_ASSERT " + expression + " ", 0) == 0;
}
}  // namespace

TEST(SmallVector, PushBeyondTheMaximumIsReportedAndKeepsTheSize) {
    VkTest::KalLogCapture capture;
    SmallVector<int, 1> v;
    EXPECT_EQ(v.capacity(), 1u);
    v.push_back(7);
    v.push_back(8);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], 7);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(reportStartsWith(texts[0], "current_size<MAX_SIZE")) << texts[0];
    EXPECT_NE(texts[0].find("SmallVector.h("), std::string::npos);
}

TEST(SmallVector, GrowResizeAndAssign) {
    SmallVector<int, 4> v;
    // grow() adds to the current size: 0 + 2 gives two elements, which are then assigned through
    // back() and the index.
    v.grow(2);
    EXPECT_EQ(v.size(), 2u);
    v.back() = 5;
    v[0] = 4;
    EXPECT_EQ(v[1], 5);
    v.resize(1);
    EXPECT_EQ(v.size(), 1u);
    v.resize(3);  // the places keep what they held
    EXPECT_EQ(v[1], 5);
    const int source[] = {9, 8, 7, 6};
    v.assign(source, source + 4);
    EXPECT_EQ(v.size(), 4u);
    EXPECT_EQ(v[3], 6);

    SmallVector<int, 4> copy;
    copy = v;
    EXPECT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy[0], 9);
    int sum = 0;
    for (int x : copy) sum += x;
    EXPECT_EQ(sum, 30);
}

TEST(SmallVector, AllPlacesLiveWithTheVector) {
    static int live = 0;
    struct Counted {
        Counted() { ++live; }
        Counted(const Counted&) { ++live; }
        Counted& operator=(const Counted&) = default;
        ~Counted() { --live; }
    };
    {
        // The five elements are constructed with the vector. push_back() assigns into one of them,
        // and its temporary is gone by the next check, so the count stays at 5 until the scope
        // ends.
        SmallVector<Counted, 5> v;
        EXPECT_EQ(live, 5);
        v.push_back(Counted());
        v.resize(0);
        EXPECT_EQ(live, 5);
    }
    EXPECT_EQ(live, 0);
}

TEST(SmallVector, PreconditionFailuresAreReportedAndChangeNothing) {
    VkTest::KalLogCapture capture;
    SmallVector<int, 2> v;
    v.push_back(1);
    struct Case {
        const char* expression;
        void (*call)(SmallVector<int, 2>& v);
    };
    const int three[] = {1, 2, 3};
    // Static, so that the lambdas can use it without a capture; a lambda that captures would not
    // convert to the function pointer in Case.
    static const int* source = three;
    // Each call starts from size 1 and a maximum of 2. The huge grow() checks overflow: in 32 bits
    // 1 + 0xFFFFFFFF wraps to 0, which a plain sum would accept.
    const Case cases[] = {
        {"current_size+growing_size<=MAX_SIZE", [](SmallVector<int, 2>& v) { v.grow(2); }},
        {"current_size+growing_size<=MAX_SIZE", [](SmallVector<int, 2>& v) { v.grow(0xFFFFFFFFu); }},
        {"new_size<=MAX_SIZE", [](SmallVector<int, 2>& v) { v.resize(3); }},
        {"last-first<=MAX_SIZE", [](SmallVector<int, 2>& v) { v.assign(source, source + 3); }},
        {"index<current_size", [](SmallVector<int, 2>& v) { v[1] = 99; }},
        {"index<current_size", [](SmallVector<int, 2>& v) { (void)v.at(2); }},
    };
    for (const Case& c : cases) {
        capture.clear();
        c.call(v);
        const auto texts = capture.texts();
        ASSERT_EQ(texts.size(), 1u) << c.expression;
        EXPECT_TRUE(reportStartsWith(texts[0], c.expression)) << texts[0];
        EXPECT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0], 1);
    }
    capture.clear();
    SmallVector<int, 2> empty;
    // back() on an empty vector is reported too, yet still returns a readable element, here 0.
    EXPECT_EQ(empty.back(), 0);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(reportStartsWith(texts[0], "current_size>0")) << texts[0];
}
