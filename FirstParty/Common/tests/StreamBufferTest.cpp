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

TEST(OutStreamBuffer, SeeksInsideItsRange) {
    char memory[16];
    std::fill(memory, memory + 16, '.');
    OutStreamBuffer buffer(memory, memory + 16);
    std::ostream out(&buffer);
    out.write("0123456789", 10);
    EXPECT_EQ(std::streampos(10), out.tellp());

    EXPECT_EQ(std::streampos(4), buffer.pubseekoff(4, std::ios_base::beg));
    out.put('x');
    EXPECT_EQ("0123x56789......", std::string(memory, 16));

    // One past the end fails and the position stays.
    EXPECT_EQ(kFailed, buffer.pubseekoff(17, std::ios_base::beg));
    EXPECT_EQ(kFailed, buffer.pubseekoff(-1, std::ios_base::beg));
    EXPECT_EQ(kFailed, buffer.pubseekoff(1, std::ios_base::end));
    EXPECT_EQ(kFailed, buffer.pubseekoff(-6, std::ios_base::cur));
    out.put('y');
    EXPECT_EQ("0123xy6789......", std::string(memory, 16));

    struct Case {
        std::streamoff off;
        std::ios_base::seekdir dir;
        std::streamoff expected;
    };
    const Case cases[] = {{-2, std::ios_base::end, 14}, {-3, std::ios_base::cur, 11}, {16, std::ios_base::beg, 16},
                          {0, std::ios_base::beg, 0},   {3, std::ios_base::cur, 3},   {0, kUnknownDirection, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(std::streampos(c.expected), buffer.pubseekoff(c.off, c.dir)) << c.off;
    }
    EXPECT_EQ(std::streampos(9), buffer.pubseekpos(9));
    out.put('z');
    EXPECT_EQ(kFailed, buffer.pubseekpos(17));
    EXPECT_EQ("0123xy678z......", std::string(memory, 16));
}

TEST(OutStreamBuffer, WritingPastTheEndFails) {
    char memory[8] = {};
    OutStreamBuffer buffer(memory, memory + 4);
    std::ostream out(&buffer);
    out.write("abcdef", 6);
    EXPECT_TRUE(out.bad());
    EXPECT_EQ("abcd", std::string(memory, 4));
    EXPECT_EQ(0, memory[4]);

    // Seeking to the end and writing fails as well.
    out.clear();
    EXPECT_EQ(std::streampos(4), buffer.pubseekoff(0, std::ios_base::end));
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
    in.read(&rest[0], 8);
    EXPECT_EQ(3, in.gcount());
    EXPECT_EQ("nop", rest.substr(0, 3));
    EXPECT_TRUE(in.eof());
    in.clear();

    EXPECT_EQ(std::streampos(2), buffer.pubseekoff(2, std::ios_base::beg));
    EXPECT_EQ(std::streampos(5), buffer.pubseekoff(3, std::ios_base::cur));
    EXPECT_EQ('f', in.get());
    EXPECT_EQ(kFailed, buffer.pubseekoff(-7, std::ios_base::cur));
    EXPECT_EQ(kFailed, buffer.pubseekoff(1, std::ios_base::end));
    EXPECT_EQ(kFailed, buffer.pubseekpos(17));
    EXPECT_EQ(std::streampos(6), buffer.pubseekoff(0, kUnknownDirection));
    EXPECT_EQ('g', in.get());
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
