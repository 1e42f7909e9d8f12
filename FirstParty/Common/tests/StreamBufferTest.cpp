/*
 * Checks stream buffers that read from and write to a fixed range of memory, both directly and
 * through standard streams. The output buffer measures positions from the start of its put area,
 * and a successful seek from the beginning or end moves that start, so later positions count from
 * the new place. The input buffer keeps its range, and its positions stay absolute. A seek outside
 * the range gives -1 and changes nothing.
 */
#include "AR/Common/InStreamBuffer.h"
#include "AR/Common/OutStreamBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>

using AR::Common::IOHelpers::InStreamBuffer;
using AR::Common::IOHelpers::OutStreamBuffer;

namespace {

const std::streampos kFailed(std::streamoff(-1));
const std::ios_base::seekdir kUnknownDirection = static_cast<std::ios_base::seekdir>(7);

}  // namespace

TEST(OutStreamBuffer, SeeksFromTheBeginningOrEndRestartThePutArea) {
    char memory[16];
    std::fill(memory, memory + 16, '.');
    OutStreamBuffer buffer(memory, memory + 16);
    std::ostream out(&buffer);
    out.write("0123456789", 10);
    EXPECT_EQ(std::streampos(10), out.tellp());

    // From the current position only the write position moves.
    EXPECT_EQ(std::streampos(7), buffer.pubseekoff(-3, std::ios_base::cur));
    out.put('x');
    EXPECT_EQ("0123456x89......", std::string(memory, 16));

    // Outside the put area: -1 and nothing moves.
    EXPECT_EQ(kFailed, buffer.pubseekoff(17, std::ios_base::beg));
    EXPECT_EQ(kFailed, buffer.pubseekoff(-1, std::ios_base::beg));
    EXPECT_EQ(kFailed, buffer.pubseekoff(1, std::ios_base::end));
    EXPECT_EQ(kFailed, buffer.pubseekoff(-9, std::ios_base::cur));
    EXPECT_EQ(kFailed, buffer.pubseekpos(17));
    out.put('y');
    EXPECT_EQ("0123456xy9......", std::string(memory, 16));

    // From the beginning: the put area now starts at the target.
    EXPECT_EQ(std::streampos(0), buffer.pubseekoff(4, std::ios_base::beg));
    out.put('a');
    EXPECT_EQ(std::streampos(1), out.tellp());
    EXPECT_EQ(kFailed, buffer.pubseekoff(-1, std::ios_base::beg));
    EXPECT_EQ(kFailed, buffer.pubseekoff(-2, std::ios_base::cur));
    // An unknown direction does not fail; it just returns the current position.
    EXPECT_EQ(std::streampos(1), buffer.pubseekoff(0, kUnknownDirection));
    // From the end as well.
    EXPECT_EQ(std::streampos(0), buffer.pubseekoff(-3, std::ios_base::end));
    out.put('e');
    EXPECT_EQ(std::streampos(0), buffer.pubseekpos(1));
    out.put('f');
    out.put('g');
    EXPECT_TRUE(out.good());
    out.put('h');
    EXPECT_TRUE(out.bad());
    EXPECT_EQ("0123a56xy9...efg", std::string(memory, 16));
}

TEST(OutStreamBuffer, WritingPastTheEndFails) {
    char memory[8] = {};
    // The buffer gets only half of the array, so memory[4] shows whether anything is written past
    // its end.
    OutStreamBuffer buffer(memory, memory + 4);
    std::ostream out(&buffer);
    out.write("abcdef", 6);
    EXPECT_TRUE(out.bad());
    EXPECT_EQ("abcd", std::string(memory, 4));
    EXPECT_EQ(0, memory[4]);

    // Seeking to the end and writing fails as well.
    out.clear();
    EXPECT_EQ(std::streampos(0), buffer.pubseekoff(0, std::ios_base::end));
    out.put('e');
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(0, memory[4]);
}

TEST(InStreamBuffer, SeeksInsideItsRange) {
    char memory[16];
    for (int i = 0; i < 16; ++i) memory[i] = static_cast<char>('a' + i);
    InStreamBuffer buffer(memory, memory + 16);
    std::istream in(&buffer);

    EXPECT_EQ(std::streampos(13), buffer.pubseekoff(-3, std::ios_base::end));
    std::string rest(8, '\0');
    // Only three characters remain after position 13. The short read sets the eof and fail bits,
    // which have to be cleared before the stream reads again.
    in.read(&rest[0], 8);
    EXPECT_EQ(3, in.gcount());
    EXPECT_EQ("nop", rest.substr(0, 3));
    EXPECT_TRUE(in.eof());
    in.clear();

    EXPECT_EQ(std::streampos(2), buffer.pubseekoff(2, std::ios_base::beg));
    EXPECT_EQ(std::streampos(5), buffer.pubseekoff(3, std::ios_base::cur));
    EXPECT_EQ('f', in.get());
    // The position is 6 after reading f, so -7 would lead to -1. The failed seeks leave it at 6,
    // where g is read.
    EXPECT_EQ(kFailed, buffer.pubseekoff(-7, std::ios_base::cur));
    EXPECT_EQ(kFailed, buffer.pubseekoff(1, std::ios_base::end));
    EXPECT_EQ(kFailed, buffer.pubseekpos(17));
    EXPECT_EQ(std::streampos(6), buffer.pubseekoff(0, kUnknownDirection));
    EXPECT_EQ('g', in.get());
    // One past the last character is a valid target; only the read that follows hits the end.
    EXPECT_EQ(std::streampos(16), buffer.pubseekpos(16));
    EXPECT_EQ(std::char_traits<char>::eof(), in.get());
    in.clear();
    EXPECT_EQ(std::streampos(0), buffer.pubseekpos(0));
    EXPECT_EQ('a', in.get());
    // The stream's own positioning goes through the buffer.
    in.seekg(10);
    EXPECT_EQ(std::streampos(10), in.tellg());
    EXPECT_EQ('k', in.get());
}
