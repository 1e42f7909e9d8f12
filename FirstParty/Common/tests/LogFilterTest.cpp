/*
 * Exercises the tree of log levels that is keyed by the parts of a qualified method name. Names
 * are first cut at "::" into StringPortion views. setFilterLevel then walks or creates one node
 * per part, and getLevel follows the same path down and answers with the level of the deepest node
 * it reaches, or the root's when nothing matches. Later tests cover the order of entries, the
 * modes for nodes that already exist, removal, and copies of a tree whose keys point into texts
 * held by the nodes. The last two check the parsing of level words, whose warning goes through the
 * shared Logger, so they capture its lines and restore its settings.
 */
#include "AR/Common/LogFilter.h"

#include "AR/Common/Logger.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using AR::Common::LogFilter;
using AR::Common::LogFilterNode;
using AR::Common::Logger;
using AR::Common::String;
using AR::Common::StringPortion;

namespace {

// Copies the views into strings so that a whole result can be compared at once. A part with no
// text becomes an empty string, because std::string must not be built from a null pointer.
std::vector<std::string> split(const char* name, int length = 0, unsigned int capacity = LogFilter::kMaxParts) {
    StringPortion parts[LogFilter::kMaxParts];
    const unsigned int count = LogFilter::splitUpMethodName(name, parts, capacity, length);
    std::vector<std::string> out;
    for (unsigned int i = 0; i < count; ++i) out.emplace_back(parts[i].text ? parts[i].text : "", parts[i].length);
    return out;
}

// "p0::p1::...::p<n>"
std::string chain(int separators) {
    // A chain of n separators has n + 1 parts: chain(2) is "p0::p1::p2".
    std::string name = "p0";
    for (int i = 1; i <= separators; ++i) name += "::p" + std::to_string(i);
    return name;
}

StringPortion portion(const char* text) { return StringPortion(text, static_cast<uint32_t>(strlen(text))); }

}  // namespace

TEST(StringPortion, EqualityAndOrderAreByteWise) {
    EXPECT_TRUE(StringPortion() == StringPortion());
    EXPECT_TRUE(portion("") == StringPortion());
    EXPECT_TRUE(portion("abc") == StringPortion("abcdef", 3));
    EXPECT_FALSE(portion("abc") == portion("abd"));
    EXPECT_FALSE(portion("ab") == portion("abc"));
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // The "\x80" rows fix the byte order: 0x80 sorts after 'z' (0x7A), which a comparison of
    // signed chars would reverse.
    const Case cases[] = {
        {"ab", "abc", true}, {"abc", "ab", false}, {"a", "b", true},    {"b", "a", false},
        {"", "a", true},     {"a", "a", false},    {"z", "\x80", true}, {"\x80", "z", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.less, portion(c.a) < portion(c.b)) << c.a << " < " << c.b;
}

TEST(LogFilter, SplitsAtDoubleColons) {
    struct Case {
        const char* name;
        int length;
        std::vector<std::string> parts;
    };
    // A length of 0 or below means the whole name. A positive one cuts first, so "A::B::C" with 4
    // is read as "A::B", and "A::B" with 2 as "A:", where a single colon does not separate.
    // Leading, trailing and doubled separators each give an empty part.
    const Case cases[] = {
        {"AR::Common::Logger::setFlag", 0, {"AR", "Common", "Logger", "setFlag"}},
        {"A:B::c", 0, {"A:B", "c"}},
        {"::x", 0, {"", "x"}},
        {"x::", 0, {"x", ""}},
        {"a::::b", 0, {"a", "", "b"}},
        {"", 0, {""}},
        {"A::B::C", 4, {"A", "B"}},
        {"A::B", 2, {"A:"}},
        {"A::B", -3, {"A", "B"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.parts, split(c.name, c.length)) << c.name << " " << c.length;
    // A null name has no parts at all, while the empty name in the table above has one empty part.
    EXPECT_TRUE(split(nullptr).empty());
    // With room for 3 entries and 4 parts in the name, 2 parts come back: a name that is too long
    // fills one entry less than the capacity.
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), split("a::b::c::d", 0, 3));
}

TEST(LogFilter, NamesWithMoreThan14SeparatorsKeepTheirFirst15Parts) {
    // chain(20) has 21 parts, p0 to p20. The first 15, p0 to p14, are kept and the rest is dropped
    // without an error.
    const std::string longName = chain(20);
    const std::vector<std::string> parts = split(longName.c_str());
    ASSERT_EQ(15u, parts.size());
    EXPECT_EQ("p14", parts[14]);
    // 14 separators make exactly 15 parts, the longest name that loses nothing.
    EXPECT_EQ(15u, split(chain(14).c_str()).size());

    LogFilter filter;
    filter.setFilterLevel(nullptr, 3, LogFilter::LOG_FILTER_REPLACE);
    filter.setFilterLevel(longName.c_str(), 5, LogFilter::LOG_FILTER_REPLACE);
    // The text after the 15th separator takes no part in the match.
    EXPECT_EQ(5, filter.getLevel((chain(14) + "::other::more").c_str(), 0));
    EXPECT_EQ(5, filter.getLevel(chain(14).c_str(), 0));
    // 'p1' is the second part of the stored name. Matching starts at p0, so this lookup stays at
    // the root.
    EXPECT_EQ(3, filter.getLevel("p1", 0));
}

TEST(LogFilter, EmptyTreeGivesTheRootLevelToEveryName) {
    LogFilter filter;
    // A new filter has root level 2 before anything is set.
    EXPECT_EQ(2, filter.getLevel(nullptr, 0));
    // A null name addresses the root, which takes the level even with LOG_FILTER_IF_NEW.
    filter.setFilterLevel(nullptr, 4, LogFilter::LOG_FILTER_IF_NEW);
    for (const char* name : {"A", "AR::Common::Logger::setFlag", "", "::"}) EXPECT_EQ(4, filter.getLevel(name, 0));
    EXPECT_EQ(4, filter.getLevel(nullptr, 0));
}

TEST(LogFilter, DeepestNodeReachedGivesTheLevel) {
    LogFilter filter;
    filter.setFilterLevel(nullptr, 3, LogFilter::LOG_FILTER_REPLACE);
    filter.setFilterLevel("AR::Common", 1, LogFilter::LOG_FILTER_IF_NEW);
    // The walk goes through 'AR' and 'Common' and finds no 'Logger' below, so the level is 1. A
    // line passes when its own level is not above that, hence 3 is refused and 1 passes.
    EXPECT_FALSE(filter.allowed("AR::Common::Logger::setFlag", 3));
    EXPECT_TRUE(filter.allowed("AR::Common::Logger::setFlag", 1));
    EXPECT_TRUE(filter.allowed("VIO::EKF::update", 3));
    EXPECT_FALSE(filter.allowed("VIO::EKF::update", 4));
    // Anchored at the first part, exact and case-sensitive.
    filter.setFilterLevel("Logger", 5, LogFilter::LOG_FILTER_IF_NEW);
    // The new 'Logger' entry sits directly below the root and does not match a 'Logger' further
    // inside a name.
    EXPECT_EQ(1, filter.getLevel("AR::Common::Logger::setFlag", 0));
    EXPECT_EQ(3, filter.getLevel("ar::common::f", 0));
    EXPECT_EQ(3, filter.getLevel("ARX::Common::f", 0));
    // 'AR' was created on the way with the entry's level.
    EXPECT_EQ(1, filter.getLevel("AR::CommonX::f", 0));
    // The length form looks at the first length characters only.
    EXPECT_TRUE(filter.allowed("VIO::EKF", 3, 3));
    // Ten characters are exactly "AR::Common", so the entry with level 1 applies and 3 is refused.
    EXPECT_FALSE(filter.allowed("AR::CommonXYZ", 10, 3));
}

TEST(LogFilter, NodesCreatedOnTheWayTakeTheLevel) {
    LogFilter filter;
    filter.setFilterLevel(nullptr, 3, LogFilter::LOG_FILTER_REPLACE);
    filter.setFilterLevel("VIO::EKF", 5, LogFilter::LOG_FILTER_IF_NEW);
    // Only "VIO::EKF" was entered, yet 'VIO' answers 5 and not the root's 3, and so does every
    // other name below it.
    EXPECT_EQ(5, filter.getLevel("VIO", 0));
    EXPECT_EQ(5, filter.getLevel("VIO::Other::f", 0));
    EXPECT_EQ(5, filter.getLevel("VIO::EKF::update", 0));
}

TEST(LogFilter, EntryOrderDecidesWithIfNew) {
    LogFilter longFirst;
    longFirst.setFilterLevel("A::B", 5, LogFilter::LOG_FILTER_IF_NEW);
    longFirst.setFilterLevel("A", 1, LogFilter::LOG_FILTER_IF_NEW);
    // Entering "A::B" already created 'A' with 5, so the later entry for 'A' finds an existing
    // node and changes nothing.
    EXPECT_EQ(5, longFirst.getLevel("A", 0));
    EXPECT_EQ(5, longFirst.getLevel("A::B", 0));

    LogFilter shortFirst;
    shortFirst.setFilterLevel("A", 1, LogFilter::LOG_FILTER_IF_NEW);
    shortFirst.setFilterLevel("A::B", 5, LogFilter::LOG_FILTER_IF_NEW);
    // In this order 'A' exists with 1 when the longer name passes through it, and IF_NEW leaves it
    // alone; 'B' is new and takes 5. Short names therefore have to be entered before longer ones
    // to get their own level.
    EXPECT_EQ(1, shortFirst.getLevel("A", 0));
    EXPECT_EQ(5, shortFirst.getLevel("A::B", 0));
}

TEST(LogFilter, ModesApplyToExistingNodes) {
    struct Case {
        LogFilter::LOG_FILTER_SET mode;
        int newLevel;
        int expected;
    };
    // Each case starts from level 3. RAISE keeps the higher of the two levels, LOWER the lower
    // one, REPLACE takes the new one and IF_NEW keeps the old one.
    const Case cases[] = {
        {LogFilter::LOG_FILTER_RAISE, 5, 5},   {LogFilter::LOG_FILTER_RAISE, 1, 3},
        {LogFilter::LOG_FILTER_LOWER, 5, 3},   {LogFilter::LOG_FILTER_LOWER, 1, 1},
        {LogFilter::LOG_FILTER_REPLACE, 5, 5}, {LogFilter::LOG_FILTER_REPLACE, 1, 1},
        {LogFilter::LOG_FILTER_IF_NEW, 5, 3},  {LogFilter::LOG_FILTER_IF_NEW, 1, 3},
    };
    for (const Case& c : cases) {
        LogFilter filter;
        filter.setFilterLevel("A::B", 3, LogFilter::LOG_FILTER_REPLACE);
        filter.setFilterLevel("A::B", c.newLevel, c.mode);
        EXPECT_EQ(c.expected, filter.getLevel("A::B", 0)) << c.mode << " " << c.newLevel;

        // The static helper has to follow the same rule when it is used on a single node without a
        // tree.
        LogFilterNode node(3);
        LogFilter::setFilterNodeLevel(node, c.newLevel, c.mode);
        EXPECT_EQ(c.expected, node.level);
    }
    LogFilter filter;
    // The root ignores the mode: RAISE would keep 4 against 1 on another node, and IF_NEW would
    // keep whatever is there, but here the root follows each value.
    for (LogFilter::LOG_FILTER_SET mode : {LogFilter::LOG_FILTER_RAISE, LogFilter::LOG_FILTER_IF_NEW}) {
        filter.setFilterLevel(nullptr, 4, mode);
        EXPECT_EQ(4, filter.getLevel(nullptr, 0));
        filter.setFilterLevel(nullptr, 1, mode);
        EXPECT_EQ(1, filter.getLevel(nullptr, 0));
    }
}

TEST(LogFilter, ExistingNodesOnTheWayButNotTheRootTakeTheMode) {
    LogFilter filter;
    filter.setFilterLevel(nullptr, 3, LogFilter::LOG_FILTER_REPLACE);
    // Creates both 'A' and 'B' with level 2, so the next entry walks over existing nodes.
    filter.setFilterLevel("A::B", 2, LogFilter::LOG_FILTER_REPLACE);
    filter.setFilterLevel("A::B::C", 5, LogFilter::LOG_FILTER_REPLACE);
    // 'A' had the child 'B' on the way, so the mode reached it; 'B' had no child
    // 'C' and the root is never changed this way.
    EXPECT_EQ(5, filter.getLevel("A", 0));
    EXPECT_EQ(2, filter.getLevel("A::B", 0));
    EXPECT_EQ(5, filter.getLevel("A::B::C", 0));
    EXPECT_EQ(3, filter.getLevel(nullptr, 0));
}

TEST(LogFilter, RemoveDropsTheNodeAndItsChildlessAncestors) {
    LogFilter filter;
    filter.setFilterLevel(nullptr, 3, LogFilter::LOG_FILTER_REPLACE);
    filter.setFilterLevel("A::B", 5, LogFilter::LOG_FILTER_IF_NEW);
    filter.removeFilterLevel("A::B");
    // Removing 'B' leaves 'A' without children, so 'A' goes as well and the lookup is back at the
    // root's 3.
    EXPECT_TRUE(filter.children.empty());
    EXPECT_EQ(3, filter.getLevel("A::B", 0));

    filter.setFilterLevel("A::B", 5, LogFilter::LOG_FILTER_IF_NEW);
    filter.setFilterLevel("A::C", 1, LogFilter::LOG_FILTER_IF_NEW);
    filter.setFilterLevel("D", 4, LogFilter::LOG_FILTER_IF_NEW);
    filter.removeFilterLevel("A::B");
    // 'A' survives this time because 'C' is still below it. The key is found by its bytes, not by
    // its address: the literal used here is not the stored text.
    ASSERT_EQ(1u, filter.children.find(portion("A"))->second.children.size());
    // With 'B' gone the walk ends at 'A', which still has the 5 it got when "A::B" was entered;
    // the later IF_NEW entry for "A::C" did not change it.
    EXPECT_EQ(5, filter.getLevel("A::B::x", 0));
    EXPECT_EQ(5, filter.getLevel("A", 0));
    EXPECT_EQ(1, filter.getLevel("A::C", 0));
    EXPECT_EQ(4, filter.getLevel("D", 0));

    // Parts that match nothing: the deepest node reached goes.
    filter.removeFilterLevel("A::C::Z::Q");
    EXPECT_EQ(3, filter.getLevel("A::C", 0));
    EXPECT_EQ(4, filter.getLevel("D", 0));
    ASSERT_EQ(1u, filter.children.size());

    // A node that still has children stays.
    filter.setFilterLevel("E::F", 5, LogFilter::LOG_FILTER_IF_NEW);
    filter.removeFilterLevel("E");
    EXPECT_EQ(5, filter.getLevel("E::F", 0));
    // Neither a null nor an empty name reaches a node below the root, so 'D' and 'E' both stay.
    filter.removeFilterLevel(nullptr);
    filter.removeFilterLevel("");
    EXPECT_EQ(2u, filter.children.size());
}

TEST(LogFilter, CopiesKeepTheirKeysInTheirOwnTexts) {
    // Enough children to make both the key texts and the child arrays grow.
    std::unique_ptr<LogFilter> original(new LogFilter);
    original->setFilterLevel(nullptr, 0, LogFilter::LOG_FILTER_REPLACE);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        // 7 and 40 have no common factor, so i * 7 % 40 yields each of N0 to N39 once, in mixed
        // order (0, 7, 14, ... 35, 2, ...). Keys are thus inserted in the middle as well as at the
        // end.
        names.push_back("N" + std::to_string((i * 7) % 40) + "::Leaf" + std::to_string(i % 20));
        original->setFilterLevel(names.back().c_str(), 1 + i % 5, LogFilter::LOG_FILTER_REPLACE);
    }
    // Overwriting an existing key stores another text copy as well.
    original->AddChildNode(portion("N3"), LogFilterNode(4));

    LogFilterNode copy(*original);
    LogFilterNode assigned;
    assigned = *original;
    // From here on, a key still pointing into the source's texts would point to freed memory.
    original.reset();

    for (const LogFilterNode* tree : {&copy, &assigned}) {
        LogFilter lookup;
        // Lookups go through a LogFilter, so the tree is assigned to the node part of one, which
        // is one more copy under test.
        static_cast<LogFilterNode&>(lookup) = *tree;
        for (int i = 0; i < 40; ++i) {
            // The overwritten 'N3' has no children left.
            const int expected = names[i].substr(0, 4) == "N3::" ? 4 : 1 + i % 5;
            EXPECT_EQ(expected, lookup.getLevel(names[i].c_str(), 0)) << names[i];
        }
        EXPECT_EQ(4, lookup.getLevel("N3", 0));
        EXPECT_EQ(0, lookup.getLevel("N40", 0));
        // Every key points into its own node's texts.
        for (const auto& child : tree->children) {
            // Compares addresses, not contents: equal text in another tree's storage must not
            // count.
            bool own = false;
            for (const String& text : tree->keyTexts) own = own || text.c_str() == child.first.text;
            EXPECT_TRUE(own);
        }
    }
    // Two separate trees compare as different even though they were copied from the same source; a
    // tree compared with itself does not.
    EXPECT_TRUE(copy != assigned);
    EXPECT_FALSE(copy != copy);
}

TEST(LogFilter, LevelWords) {
    // Puts the logger's level back at the end of the test, since the level is changed twice below.
    VkTest::LogCapture guard{VkTest::LogCapture::KEEP_SETTINGS};
    Logger::getInstance().setLevel(Logger::LEVEL_DEBUG);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    struct Case {
        const char* text;
        int level;
        bool warned;
    };
    // Letter case does not matter, but a trailing space does. Text that is not a level word gives
    // 0, the same value as "off", so the warning is what tells them apart.
    const Case cases[] = {
        {"off", 0, false},     {"ERROR", 1, false},   {"Warning", 2, false}, {"debug", 3, false}, {"iNfO", 4, false},
        {"VERBOSE", 5, false}, {"verbose ", 0, true}, {"loud", 0, true},     {"", 0, true},
    };
    for (const Case& c : cases) {
        target.clear();
        EXPECT_EQ(c.level, LogFilter::getLogLevelFromString(String(c.text))) << c.text;
        if (c.warned) {
            ASSERT_EQ(1u, target.lines().size()) << c.text;
            EXPECT_EQ("AR WARNING: Unable to parse logging level: '" + std::string(c.text) + "'\n", target.lines()[0]);
        } else {
            EXPECT_TRUE(target.lines().empty()) << c.text;
        }
    }
    // The warning is written only while warnings are.
    Logger::getInstance().setLevel(Logger::LEVEL_ERROR);
    target.clear();
    EXPECT_EQ(0, LogFilter::getLogLevelFromString(String("loud")));
    EXPECT_TRUE(target.lines().empty());
}

TEST(LogFilter, WarningComesFromTheFiltersOwnPlace) {
    VkTest::LogCapture guard{VkTest::LogCapture::KEEP_SETTINGS};
    Logger& logger = Logger::getInstance();
    logger.setLevel(Logger::LEVEL_DEBUG);
    logger.setFlag(Logger::FLAG_FUNCTION | Logger::FLAG_FILENAME, true);
    VkTest::LogCapture target(VkTest::LogCapture::KEEP_SETTINGS);
    LogFilter::getLogLevelFromString(String("x"));
    ASSERT_EQ(1u, target.lines().size());
    const std::string line = target.lines()[0];
    // 273 is the line the warning states for itself in LogFilter.cpp. It is a literal here, so
    // moving that statement within its source means changing this number and the one below.
    EXPECT_EQ(0u, line.find("AR WARNING: AR::Common::LogFilter::getLogLevelFromString() [273]: Unable to parse "
                            "logging level: 'x'\n"))
        << line;
    EXPECT_NE(std::string::npos, line.find("LogFilter.cpp(273)\n")) << line;
}
