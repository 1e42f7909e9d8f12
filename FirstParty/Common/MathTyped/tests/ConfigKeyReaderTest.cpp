/*
 * Checks how ConfigKeyReader fetches typed values by dotted key from a ConfigNode tree that was
 * filled from a short XML text. Its read method reports parsed, not found or parse error, while
 * the call operator reduces this to a bool. In both forms the caller's variable changes only after
 * a successful parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "AR/Common/ConfigKeyReader.h"
#include "AR/Common/Path.h"
#include "AR/Math/Vector.h"
#include "VkTest/LogCapture.h"

using AR::Common::ConfigKeyReader;
using AR::Common::ConfigNode;
using AR::Common::Logger;
using AR::Common::ParseResult;

namespace {

// The attribute bad is no number at all, and half breaks only at its third element.
const char* const kXml =
    "<Config><Keys count=\"7\" flag=\"true\" bad=\"seven\" half=\"1 2 x\" whole=\"4 5 6\" name=\"left\""
    " ratio=\"0.5\"/></Config>";

// Owns the tree. The reader refers to this node, so a Loaded object has to outlive the readers
// made from it.
struct Loaded {
    Loaded() { EXPECT_TRUE(node.setFromXMLString(kXml)); }
    ConfigNode node;
};

}  // namespace

TEST(ConfigKeyReader, TheValueChangesOnlyWhenTheKeyWasParsed) {
    const Loaded loaded;
    const ConfigKeyReader read(loaded.node);
    struct Case {
        const char* key;
        ParseResult result;
        int value;
    };
    const Case cases[] = {
        {"Keys.count", ParseResult::Parsed, 7},
        {"Keys.missing", ParseResult::NotFound, -1},
        {"Keys.bad", ParseResult::ParseError, -1},
        {"Other.count", ParseResult::NotFound, -1},
    };
    for (const Case& c : cases) {
        int value = -1;
        EXPECT_EQ(read.read(c.key, value), c.result) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
        int again = -1;
        // The call operator returns false only for a parse error; a missing key counts as success
        // with the default kept.
        EXPECT_EQ(read(c.key, again), c.result != ParseResult::ParseError) << c.key;
        EXPECT_EQ(again, c.value) << c.key;
    }
}

TEST(ConfigKeyReader, AVectorThatFailsHalfWayKeepsItsValue) {
    const Loaded loaded;
    const ConfigKeyReader read(loaded.node);
    AR::Math::Vec3F v(-1.0f, -2.0f, -3.0f);
    // The numbers 1 and 2 convert before "x" fails, yet neither reaches v.
    EXPECT_EQ(read.read("Keys.half", v), ParseResult::ParseError);
    EXPECT_EQ(v, AR::Math::Vec3F(-1.0f, -2.0f, -3.0f));
    EXPECT_EQ(read.read("Keys.whole", v), ParseResult::Parsed);
    EXPECT_EQ(v, AR::Math::Vec3F(4.0f, 5.0f, 6.0f));
}

TEST(ConfigKeyReader, EveryTypeGoesThroughTheNodesGetterAndItsLines) {
    const Loaded loaded;
    const ConfigKeyReader read(loaded.node);
    VkTest::LogCapture capture(Logger::LEVEL_DEBUG);
    bool flag = false;
    float ratio = 0.0f;
    AR::Common::String name("none");
    EXPECT_EQ(read.read("Keys.flag", flag, "a switch"), ParseResult::Parsed);
    EXPECT_TRUE(flag);
    EXPECT_EQ(read.read("Keys.ratio", ratio), ParseResult::Parsed);
    EXPECT_EQ(ratio, 0.5f);
    EXPECT_EQ(read.read("Keys.name", name), ParseResult::Parsed);
    EXPECT_STREQ(name.c_str(), "left");
    // The star marks a key that is present, and the brackets hold the variable's value before the
    // read.
    EXPECT_EQ(capture.count("Configuration: *Keys.flag (False) = True    # a switch"), 1);
    EXPECT_EQ(capture.count("Configuration: *Keys.name (\"none\") = \"left\""), 1);
    int count = 0;
    EXPECT_EQ(read.read("Keys.bad", count), ParseResult::ParseError);
    EXPECT_EQ(capture.count("Configuration: Keys.bad: Error parsing int from seven"), 1);
    // Comparing addresses shows that the reader works on the caller's node and not on a copy.
    EXPECT_EQ(&read.node(), &loaded.node);
}
