#include <gtest/gtest.h>

#include "VIO/common/PerSize.h"

namespace {

struct Counted {
    Counted() { ++made; }
    int value = 0;
    static int made;
};
int Counted::made = 0;

}  // namespace

// A caller keeps a pointer to the current size's object while it asks for
// others: an object is made once per size, when first asked for, and stays
// where it is as larger sizes come.
TEST(PerSize, OneObjectPerSizeMadeOnFirstUseThatStaysInPlace) {
    Counted::made = 0;
    VIO::PerSize<Counted> bySize;
    Counted* four = &bySize.at(4);
    four->value = 4;
    EXPECT_EQ(1, Counted::made);
    Counted* two = &bySize.at(2);
    two->value = 2;
    EXPECT_NE(four, two);
    for (size_t n = 0; n <= 64; ++n) bySize.at(n);
    EXPECT_EQ(65, Counted::made);
    EXPECT_EQ(four, &bySize.at(4));
    EXPECT_EQ(two, &bySize.at(2));
    EXPECT_EQ(4, four->value);
    EXPECT_EQ(2, two->value);
    EXPECT_EQ(65, Counted::made);
}
