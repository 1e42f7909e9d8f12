/*
 * Checks that flatCopy replaces a Vector's contents with another's, first taking the destination
 * from one record to 20, then putting a single record into the block those 20 left behind.
 */
#include "AR/Common/FlatCopy.h"

#include <gtest/gtest.h>

using AR::Common::Vector;

namespace {
struct Record {
    int a;
    float b;
};
}  // namespace

TEST(FlatCopy, CopiesPlainRecordsBytewise) {
    Vector<Record> source;
    for (int i = 0; i < 20; ++i) source.push_back(Record{i, i * 0.5f});
    Vector<Record> destination;
    destination.push_back(Record{-1, -1.0f});
    AR::Common::flatCopy(destination, source);
    EXPECT_EQ(destination.size(), 20u);
    EXPECT_EQ(destination.capacity(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(destination[i].a, i);
        // Small multiples of 0.5 are exact in a float, so plain equality is enough.
        EXPECT_EQ(destination[i].b, i * 0.5f);
    }
    Vector<Record> shorter;
    shorter.push_back(Record{7, 7.0f});
    AR::Common::flatCopy(destination, shorter);  // the block is kept
    EXPECT_EQ(destination.size(), 1u);
    EXPECT_EQ(destination.capacity(), 20u);
    EXPECT_EQ(destination[0].a, 7);
}
