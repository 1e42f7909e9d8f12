/*
 * Exercises the Vector container's growth, exact allocation, element lifetime, error reports and
 * allocation logging. Lifetime tests store Tracked elements and compare the static live count with
 * the number of elements expected, so a leaked or doubly destroyed element shows up as a wrong
 * number. Report tests read the log through a capture object and compare message texts. Several
 * tests depend on process-wide state (the live count, the buffer counters, the largest-allocation
 * record, the logger level), so they check it first, compare against an earlier reading, or set it
 * again afterwards.
 */
#include "AR/Common/Vector.h"

#include "AR/Common/Logger.h"
#include "AR/Common/OS.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using AR::Common::Vector;
using AR::Common::VectorAllocAligned;
using AR::Common::VectorAllocDefault;
using AR::Common::VectorGrowConstant;
using AR::Common::VectorGrowDoubling;

namespace {

// Counts live objects so tests see every construction and destruction.
struct Tracked {
    // Constructors raise this and the destructor lowers it; assignment leaves it alone because no
    // object begins or ends there. It is shared by the tests, so each must bring it back to zero.
    static int live;
    int value;
    // The value -1 marks a default-constructed element, which lets the resize test tell it from
    // one that was pushed.
    Tracked() : value(-1) { ++live; }
    Tracked(int v) : value(v) { ++live; }
    Tracked(const Tracked& o) : value(o.value) { ++live; }
    Tracked& operator=(const Tracked& o) {
        value = o.value;
        return *this;
    }
    ~Tracked() { --live; }
};
int Tracked::live = 0;

std::vector<std::string> assertions(const VkTest::KalLogCapture& capture) { return capture.texts(); }

// With a start position of 0, rfind can match at index 0 only, so a prefix found later in the text
// does not count.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Flattens the elements into a std::vector<int> so one EXPECT_EQ covers both length and content.
// The elements need a value member, so this fits Vector<Tracked> but not Vector<int>.
template <class V>
std::vector<int> values(const V& v) {
    std::vector<int> out;
    for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it->value);
    return out;
}

}  // namespace

// 33 pushes is the smallest number that overflows both the 16 and the 32 block. Entry i holds the
// capacity after push i + 1, so index 16 is the 17th push, which doubles 16 to 32, and index 32 is
// the 33rd, which gives 64.
TEST(Vector, DoublingGrowthFrom16) {
    Vector<int, VectorGrowDoubling<16>, VectorAllocDefault> v;
    EXPECT_EQ(v.capacity(), 0u);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 33; ++i) {
        v.push_back(i);
        capacities.push_back(v.capacity());
    }
    EXPECT_EQ(capacities[0], 16u);
    EXPECT_EQ(capacities[15], 16u);
    EXPECT_EQ(capacities[16], 32u);
    EXPECT_EQ(capacities[31], 32u);
    EXPECT_EQ(capacities[32], 64u);
    // Reading everything back shows that both reallocations carried the earlier elements over.
    for (int i = 0; i < 33; ++i) EXPECT_EQ(v[i], i);
}

TEST(Vector, ConstantGrowthBy16) {
    Vector<int, VectorGrowConstant<16>, VectorAllocDefault> v;
    std::vector<uint32_t> seen;
    for (int i = 0; i < 33; ++i) {
        v.push_back(i);
        // Records a capacity only when it differs from the last one: 16 on the first push, 32 on
        // the 17th and 48 on the 33rd.
        if (seen.empty() || seen.back() != v.capacity()) seen.push_back(v.capacity());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{16, 32, 48}));
}

TEST(Vector, AllocatesThroughTheFacadeAndFreesOnDestruction) {
    // Both counters cover the whole process, so the test compares with readings taken here instead
    // of with zero.
    const unsigned before = AR::Common::OS::getNumUnalignedBuffers();
    const unsigned alignedBefore = AR::Common::OS::getNumAlignedBuffers();
    {
        Vector<int> v;
        // An empty vector owns no block; the first push_back allocates it.
        EXPECT_EQ(AR::Common::OS::getNumUnalignedBuffers(), before);
        v.push_back(1);
        EXPECT_EQ(AR::Common::OS::getNumUnalignedBuffers(), before + 1);
        Vector<float, VectorGrowDoubling<16>, VectorAllocAligned<128>> a;
        a.push_back(1.0f);
        // The alignment policy moves the allocation to the other counter, so aligned and unaligned
        // blocks are checked separately.
        EXPECT_EQ(AR::Common::OS::getNumAlignedBuffers(), alignedBefore + 1);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a.begin()) % 128, 0u);
        Vector<double, VectorGrowDoubling<16>, VectorAllocAligned<16>> b;
        b.resize(3);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.begin()) % 16, 0u);
    }
    // The inner scope has closed, so the three destructors have run and both counters must be back
    // at their first readings.
    EXPECT_EQ(AR::Common::OS::getNumUnalignedBuffers(), before);
    EXPECT_EQ(AR::Common::OS::getNumAlignedBuffers(), alignedBefore);
}

// Appending 40 elements to an empty vector cannot be met by the first step of 16, so the block
// gets exactly 40. In the second half 16 + 10 = 26 fits into the doubled size, so the capacity
// becomes 32 and not 26.
TEST(Vector, AppendReservesExactlyWhenOneStepIsTooSmall) {
    std::vector<int> source(40);
    for (int i = 0; i < 40; ++i) source[i] = i;
    Vector<int> v;
    v.append(source.begin(), source.end());
    EXPECT_EQ(v.capacity(), 40u);
    EXPECT_EQ(v.size(), 40u);
    EXPECT_EQ(v[39], 39);

    Vector<int> w;
    w.append(source.begin(), source.begin() + 16);
    ASSERT_EQ(w.capacity(), 16u);
    w.append(source.begin(), source.begin() + 10);
    EXPECT_EQ(w.capacity(), 32u);
    EXPECT_EQ(w.size(), 26u);
    // Index 16 is the first element of the second append and index 25 its tenth, so the old
    // content was kept and the new content follows it directly.
    EXPECT_EQ(w[16], 0);
    EXPECT_EQ(w[25], 9);
}

TEST(Vector, AppendLooksAheadByDoublingWhateverThePolicy) {
    struct Case {
        int before;     // elements pushed one by one first
        int appended;
        uint32_t capacity;
    };
    // Each nonzero starting count is a multiple of 16, so the vector is full when append begins
    // and has to choose a new capacity.
    const Case cases[] = {
        {0, 20, 20},   // 16 from nothing is too small: exactly 20
        {16, 20, 36},  // 2 x 16 < 36: exactly 36
        {32, 20, 64},  // 2 x 32 suffices: the constant steps of push_back take it to 48, then 64
        {16, 10, 32},
    };
    // The value 5 plays no part in the checks; the 64 elements merely have to cover the longest
    // append of 20.
    std::vector<int> source(64, 5);
    for (const Case& c : cases) {
        Vector<int, VectorGrowConstant<16>, VectorAllocDefault> v;
        for (int i = 0; i < c.before; ++i) v.push_back(i);
        v.append(source.begin(), source.begin() + c.appended);
        EXPECT_EQ(v.capacity(), c.capacity) << c.before << " + " << c.appended;
        EXPECT_EQ(v.size(), static_cast<uint32_t>(c.before + c.appended));
    }
}

TEST(Vector, ResizeAllocatesExactlyAndNeverShrinksTheBlock) {
    // Stops the test if an earlier one left elements alive, since the counts below would then mean
    // nothing.
    ASSERT_EQ(Tracked::live, 0);
    {
        Vector<Tracked> v;
        // resize takes the requested 10 as the capacity and does not round up to the growth step
        // of 16.
        v.resize(10);
        EXPECT_EQ(v.capacity(), 10u);
        EXPECT_EQ(Tracked::live, 10);
        EXPECT_EQ(v[9].value, -1);
        // Seven elements are destroyed at once while their storage is kept, so live drops to 3 and
        // the capacity stays 10.
        v.resize(3);
        EXPECT_EQ(v.capacity(), 10u);
        EXPECT_EQ(v.size(), 3u);
        EXPECT_EQ(Tracked::live, 3);
        v.clear();
        EXPECT_EQ(v.capacity(), 10u);
        EXPECT_EQ(Tracked::live, 0);
    }
    EXPECT_EQ(Tracked::live, 0);
}

// The argument refers into the very block that push_back has to replace. The value must be taken
// before the old elements are destroyed, or the new element would be built from dead storage.
TEST(Vector, PushBackOfItsOwnElementOnAFullVector) {
    Vector<Tracked> v;
    for (int i = 0; i < 16; ++i) v.push_back(Tracked(100 + i));
    ASSERT_EQ(v.size(), v.capacity());
    v.push_back(v[0]);
    EXPECT_EQ(v.size(), 17u);
    EXPECT_EQ(v[16].value, 100);
    // Here 17 elements sit in a larger block, so the same aliasing is tried without a
    // reallocation.
    v.push_back(v.back());
    EXPECT_EQ(v[17].value, 100);
}

TEST(Vector, CopyAndAssignmentAllocateExactly) {
    Vector<Tracked> a;
    for (int i = 0; i < 20; ++i) a.push_back(Tracked(i));
    // A copy is sized by the element count: 20 pushes leave the source with spare room, but the
    // copy gets exactly 20.
    Vector<Tracked> b(a);
    EXPECT_EQ(b.capacity(), 20u);
    EXPECT_EQ(values(b), values(a));

    Vector<Tracked> c;
    c.push_back(Tracked(7));
    // The target already owns a block made for one element. Twenty do not fit, so it is replaced
    // by one of exactly 20 and the old element 7 is destroyed.
    c = a;
    EXPECT_EQ(c.capacity(), 20u);
    EXPECT_EQ(values(c), values(a));

    Vector<Tracked> small;
    small.push_back(Tracked(1));
    small.push_back(Tracked(2));
    c = small;  // fewer elements: the surplus is destroyed, the block stays
    EXPECT_EQ(c.size(), 2u);
    EXPECT_EQ(c.capacity(), 20u);
    EXPECT_EQ(values(c), (std::vector<int>{1, 2}));
    // The terms are a, b, c and small in that order, 44 in total. Temporaries and replaced
    // elements must be gone by now.
    EXPECT_EQ(Tracked::live, 20 + 20 + 2 + 2);
}

TEST(Vector, InsertAtFrontMiddleEndAndIntoAFullVector) {
    Vector<Tracked> v;
    // On an empty vector begin() equals end() and there is no block yet, so this insertion also
    // has to allocate. The contents then go from 2 to 0 2, to 0 1 2, and to 0 1 2 3.
    v.insert(v.begin(), Tracked(2));
    v.insert(v.begin(), Tracked(0));
    v.insert(v.begin() + 1, Tracked(1));
    Vector<Tracked>::iterator it = v.insert(v.end(), Tracked(3));
    EXPECT_EQ(it, v.begin() + 3);
    EXPECT_EQ(values(v), (std::vector<int>{0, 1, 2, 3}));
    for (int i = 4; i < 16; ++i) v.push_back(Tracked(i));
    ASSERT_EQ(v.size(), v.capacity());
    // The insertion reallocates, so iterators taken earlier are dead and the returned one must
    // point into the new block. Old elements 5 to 15 shift up by one: value 5 lands at index 6 and
    // value 15 at index 16.
    it = v.insert(v.begin() + 5, Tracked(99));
    EXPECT_EQ(v.capacity(), 32u);
    EXPECT_EQ(it, v.begin() + 5);
    EXPECT_EQ(v[5].value, 99);
    EXPECT_EQ(v[6].value, 5);
    EXPECT_EQ(v[16].value, 15);
    EXPECT_EQ(Tracked::live, 17);
}

TEST(Vector, EraseOneAndRanges) {
    Vector<Tracked> v;
    for (int i = 0; i < 6; ++i) v.push_back(Tracked(i));
    // An empty range erases nothing and returns the position it was given.
    EXPECT_EQ(v.erase(v.begin(), v.begin()), v.begin());
    EXPECT_EQ(v.size(), 6u);
    // The result names the element after the erased one, which has moved down into the same index.
    Vector<Tracked>::iterator it = v.erase(v.begin() + 1);
    EXPECT_EQ(it, v.begin() + 1);
    EXPECT_EQ(values(v), (std::vector<int>{0, 2, 3, 4, 5}));
    // The range is half-open: indexes 1 and 2, holding 2 and 3, go away and 4 moves to index 1.
    it = v.erase(v.begin() + 1, v.begin() + 3);
    EXPECT_EQ(it, v.begin() + 1);
    EXPECT_EQ(values(v), (std::vector<int>{0, 4, 5}));
    // Shifting elements down leaves surplus objects at the tail; a count of 3 shows they were
    // destroyed.
    EXPECT_EQ(Tracked::live, 3);
    v.erase(v.begin(), v.end());
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(Tracked::live, 0);
}

TEST(Vector, AssignFastFillsCopies) {
    Vector<int> v;
    // The first argument is the count and the second the value. Five elements allocate exactly 5,
    // and the later call with two reuses that block.
    v.assign_fast(5, 7);
    EXPECT_EQ(v.size(), 5u);
    EXPECT_EQ(v.capacity(), 5u);
    EXPECT_EQ(v[4], 7);
    v.assign_fast(2, 3);
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.capacity(), 5u);
    EXPECT_EQ(v[1], 3);
}

TEST(Vector, PreconditionReportsUseTheExactExpressionAndTouchNothing) {
    VkTest::KalLogCapture capture;
    Vector<int> v;
    struct Case {
        const char* expression;
        void (*call)(Vector<int>& v);
    };
    // The lambdas capture nothing, so they convert to plain function pointers. Their parameter
    // hides the outer v, and each call works on whichever vector the loop passes in.
    const Case cases[] = {
        {"numItems>0", [](Vector<int>& v) { v.pop_back(); }},
        {"block!=0 && index<numItems", [](Vector<int>& v) { v[0] = 5; }},
        {"block!=0 && index<numItems", [](Vector<int>& v) { (void)v.at(3); }},
        {"block!=0", [](Vector<int>& v) { (void)v.front(); }},
        {"block!=0 && numItems>0", [](Vector<int>& v) { (void)v.back(); }},
        {"position-block>=0 && position-block<=(int)numItems",
         [](Vector<int>& v) { v.insert(v.end() + 1, 1); }},
        {"it >= begin() && it < end()", [](Vector<int>& v) { v.erase(v.end()); }},
        {"first <= last && first >= begin() && last <= end()",
         [](Vector<int>& v) { v.erase(v.begin() + 1, v.begin()); }},
        {"last-first>=0", [](Vector<int>& v) { v.assign(v.begin() + 1, v.begin()); }},
        {"&val < begin() || &val >= end()", [](Vector<int>& v) { v.assign_fast(4, v[1]); }},
    };
    for (const Case& c : cases) {
        // Restores the content to 10 and 11 for each case, so that begin() + 1 is a real element
        // and any change made by the failing call can be seen.
        v.clear();
        v.push_back(10);
        v.push_back(11);
        // These expressions are broken by a vector with no block or no elements, so they run on a
        // new empty one. The remaining cases pass bad positions or ranges and need the filled
        // vector.
        if (std::string(c.expression) == "numItems>0" || std::string(c.expression) == "block!=0" ||
            std::string(c.expression) == "block!=0 && numItems>0" ||
            std::string(c.expression) == "block!=0 && index<numItems") {
            Vector<int> empty;
            capture.clear();
            c.call(empty);
            EXPECT_EQ(empty.size(), 0u);
        } else {
            // Cleared right before the call, so the first captured text belongs to this case.
            capture.clear();
            c.call(v);
            EXPECT_EQ(v.size(), 2u) << c.expression;
            EXPECT_EQ(v[0], 10);
            EXPECT_EQ(v[1], 11);
        }
        const auto texts = assertions(capture);
        ASSERT_FALSE(texts.empty()) << c.expression;
        // Only the first message is compared; a call may report more after it.
        EXPECT_TRUE(startsWith(texts[0], std::string("AR ERROR: AR_ASSERT ") + c.expression + " "))
            << texts[0];
        EXPECT_NE(texts[0].find("Vector.h("), std::string::npos);
    }
}

TEST(Vector, BadIndexGivesAFreshScratchElement) {
    VkTest::KalLogCapture capture;
    Vector<int> v;
    v.push_back(1);
    // operator[] has to return a reference even for a bad index, so it reports and supplies a
    // stand-alone element.
    v[5] = 42;             // lands in the scratch element, not beyond the block
    EXPECT_EQ(v[7], 0);    // each report hands out a value-initialised element
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], 1);
    // Two bad indexes give two reports; the valid read of v[0] adds none.
    EXPECT_EQ(capture.texts().size(), 2u);
}

TEST(Vector, AllocationLargerThan32BitsIsReportedAsAFailedAllocation) {
    VkTest::KalLogCapture capture;
    Vector<uint64_t> v;
    // 0x20000000 elements of 8 bytes make 0x100000000 bytes, one more than 32 bits can hold. Cut
    // to 32 bits the size would be 0, so the overflow has to be caught before allocating.
    v.resize(0x20000000u);  // 4 GiB of elements: more than a 32-bit byte count
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity(), 0u);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(startsWith(texts[0], "AR ERROR: AR_ASSERT newBlock!=0 ")) << texts[0];
}

TEST(Vector, LargestAlignedAllocationIsRecorded) {
    VkTest::KalLogCapture capture;
    // The record is process-wide: start above whatever is recorded already.
    AR::Common::printMaxAllocation();
    // Reads the current record back from its log line, because there may already be one from
    // earlier in the process.
    auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    size_t recorded = 0;
    ASSERT_EQ(sscanf(texts[0].c_str(), "AR DEBUG: Largest allocation: %zu bytes", &recorded), 1) << texts[0];
    // Guarantees a new record. With nothing recorded this is 10485760 + 4096 = 10489856; with a
    // larger record it is that record plus 4096.
    const size_t bytes = (recorded > 10485760u ? recorded : 10485760u) + 4096u;  // above the 10 MiB threshold

    capture.clear();
    {
        Vector<uint8_t, VectorGrowDoubling<16>, VectorAllocAligned<16>> big;
        // One-byte elements and an exact resize make the byte count and the element count equal,
        // which is why the expected line prints the same number twice.
        big.resize(static_cast<uint32_t>(bytes));
        EXPECT_EQ(big.capacity(), bytes);
    }
    const std::string line = "AR DEBUG: Largest allocation: " + std::to_string(bytes) + " bytes (" +
                              std::to_string(bytes) + " elements) from alloc\n";
    texts = capture.texts();
    // The allocation itself logs the new record, without a call to printMaxAllocation.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], line);

    capture.clear();
    // The arguments are element count, byte count and source name; the comparison goes by bytes.
    AR::Common::logAllocation(100, bytes - 1, "alloc");  // smaller than the record: nothing changes
    AR::Common::printMaxAllocation();
    texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], line);

    capture.clear();
    // The level belongs to the shared logger. At 2 both the new record's message and the explicit
    // print are dropped; at 3 the print shows that the record was stored all the same.
    AR::Common::Logger::getInstance().setLevel(2);
    AR::Common::logAllocation(100, bytes + 1000, "other");  // recorded, but not logged at level 2
    AR::Common::printMaxAllocation();
    AR::Common::Logger::getInstance().setLevel(3);
    EXPECT_TRUE(capture.texts().empty());
    AR::Common::printMaxAllocation();
    texts = capture.texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "AR DEBUG: Largest allocation: " + std::to_string(bytes + 1000) + " bytes (100 elements) from other\n");
}

TEST(Vector, SwapExchangesBlocksWithoutCopying) {
    Vector<int> a, b;
    for (int i = 0; i < 3; ++i) a.push_back(i);
    b.push_back(42);
    // Taken before the swap, so that finding the same address in b proves the block changed hands
    // and no element was copied to new storage.
    const int* aBlock = a.begin();
    a.swap(b);
    EXPECT_EQ(b.begin(), aBlock);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2], 2);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], 42);
}
