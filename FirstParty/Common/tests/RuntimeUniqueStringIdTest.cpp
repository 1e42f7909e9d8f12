/*
 * Checks the text of generated ids: the clock in nanoseconds, the letter l, eight random
 * characters and an optional prefix after an underscore. The host clock is pinned and rand() is
 * seeded, which makes the result predictable; real time is restored after the ids are generated.
 */
#include "AR/Common/RuntimeUniqueStringId.h"

#include "kal_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using AR::Common::RuntimeUniqueStringId;
using AR::Common::String;

namespace {

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Replays rand() from the same seed to know the 8 characters.
std::string expectedRandomPart(unsigned seed) {
    // The mask 63 picks one of the 64 alphabet entries. This uses up random values, so callers
    // must seed again before generate().
    srand(seed);
    std::string out;
    for (int i = 0; i < 8; ++i) out += kAlphabet[rand() & 63];
    return out;
}

}  // namespace

TEST(RuntimeUniqueStringId, ClockDigitsRandomCharactersAndPrefix) {
    kal_host_set_time_us(1234);  // 1 234 000 ns
    const std::string random = expectedRandomPart(99);
    srand(99);
    RuntimeUniqueStringId id;
    id.generate(String("main"));
    kal_host_use_real_time();
    EXPECT_EQ(std::string(id.getId().c_str()), "01234000l" + random + "_main");
}

TEST(RuntimeUniqueStringId, EmptyPrefixEndsWithTheRandomCharacters) {
    kal_host_set_time_us(5000000000ull);  // 5e12 ns: more than 32 bits
    const std::string random = expectedRandomPart(3);
    srand(3);
    RuntimeUniqueStringId id;
    id.generate(String());
    kal_host_use_real_time();
    // The clock part keeps the low 32 bits: 5000000000000 becomes 658067456. Its nine digits are
    // all kept, so eight is a minimum width.
    const unsigned low = static_cast<unsigned>(5000000000000ull & 0xFFFFFFFFull);
    EXPECT_EQ(std::string(id.getId().c_str()), std::to_string(low) + "l" + random);
}

TEST(RuntimeUniqueStringId, SameInstantStillDiffers) {
    kal_host_set_time_us(77);
    RuntimeUniqueStringId a, b;
    a.generate(String("x"));
    b.generate(String("x"));
    kal_host_use_real_time();
    // Both ids share the clock part 00077000 and the prefix; only the random characters can tell
    // them apart.
    EXPECT_NE(std::string(a.getId().c_str()), std::string(b.getId().c_str()));
    EXPECT_EQ(std::string(a.getId().c_str()).substr(0, 9), "00077000l");
}
