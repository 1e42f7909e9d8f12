/*
 * Exercises tables of configuration rows, each tying a dotted key to a field of a record or to a
 * temporary. A test usually builds a node tree from key and text pairs, may call assignDefaults to
 * fill the record, and then lets read walk the rows in order. Handlings, conditions and name lists
 * attached to rows decide what happens after a key is read and whether the walk goes on. Because
 * rows run in order, later fields show where a read stopped. Numbering is checked at compile time
 * by static_assert.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AR/Common/ConfigKeyTable.h"
#include "AR/Common/ConfigNode.h"
#include "AR/Common/Path.h"
#include "AR/Common/StringTool.h"
#include "AR/Math/Vector.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace AR::Common::ConfigKeyTable;
using AR::Common::ConfigNode;
using AR::Common::ParseResult;
using AR::Common::String;
using VkTest::LogCapture;

// The target of the tables. Several members start with values that no table assigns, such as
// "kept.txt" or -1, so a test can tell a field that was left alone from one that was written.
struct Record {
    bool flag = false;
    int32_t count = 0;
    uint32_t size = 0;
    float ratio = 0.0f;
    double wide = 0.0;
    int64_t big = 0;
    uint8_t level = 0;
    String name;
    AR::Common::Path folder;
    AR::Math::Vec2F v2;
    AR::Math::Vec3F v3;
    AR::Math::Vec4F v4;
    AR::Math::Vec6F v6;
    AR::Math::Vec8F v8;
    AR::Math::Vec3I vi{1, 2, 3};
    float variance = 4.0f;
    AR::Math::Vec3F variances{9.0f, 9.0f, 9.0f};
    uint8_t mode = 0;
    String file = "kept.txt";
    int32_t afterRead = -1;
    int32_t afterAbsent = -1;
    int32_t afterNotFound = -1;
    AR::Math::Vec2I vi2{1, 2};
    AR::Math::Vec2D vd2{0.5, 0.25};
    AR::Math::Matrix<float, 3, 3> m3{AR::Math::IdentityMatrix(3)};
    int32_t derived = 0;
    int32_t last = 0;
};

// Holds values that are needed only while reading, such as the text of a name before it becomes a
// code, or a number that a handling inspects. They never end up in the record by themselves.
struct Temporaries {
    String text;
    float number = 0.0f;
};

// Rows and handlings are tied to one pair of record and temporaries, so these names and the two
// macros below fix that pair once.
typedef ConfigKey<Record, Temporaries> Row;
typedef Reading<Record, Temporaries> Read;

#define FIELD(member) AR_CONFIG_FIELD(Record, Temporaries, member)
#define TEMPORARY(member) AR_CONFIG_TEMPORARY(Record, Temporaries, member)

// Works from the record field and not from the text, so it relies on the new count having been
// stored before the handling runs: "12" gives 24. Returning true lets the read go on.
bool doubleTheCount(const Read& r) {
    r.cfg.derived = 2 * r.cfg.count;
    return true;
}

// Refuses a negative number; records what it saw.
bool refuseNegative(const Read& r) {
    // The return value judges the number held, not the parse result. After an unparsable text the
    // number is still the start value, so a start of 3 is accepted although -100 is recorded.
    r.cfg.derived = r.result == ParseResult::ParseError ? -100 : static_cast<int32_t>(r.value<float>());
    return r.value<float>() >= 0.0f;
}

// Used as a filter on the text of T.file: "a.txt" passes and "a b.txt" is refused.
bool withoutSpaces(const char*, const String& text) { return text.find(' ') == String::npos; }

// The codes begin at 1, so a record's initial mode of 0 means that no name was applied.
constexpr EnumeratedName kModes[] = {{"low", 1}, {"HIGH", 2}};
// The lenient variant: case does not matter, the start text is applied even if the key is absent,
// and an unknown name leaves the code as it is.
constexpr Enumeration<Record, Temporaries> kModeKeeps =
    enumeration(kModes, FIELD(mode), NameCase::Ignored, NameApplied::Always, UnknownName::KeepsCode);
// The strict counterpart over the same names: case must match, an absent key changes nothing, and
// an unknown name ends the read.
constexpr Enumeration<Record, Temporaries> kModeFails =
    enumeration(kModes, FIELD(mode), NameCase::Exact, NameApplied::WhenRead, UnknownName::FailsRead);

// One row for each kind of target the tests cover. The numbers run from 1 to 19 in row order, and
// the fixed row carries none because it has no key to read. Adding or removing a key means
// renumbering those behind it, and the log test below also depends on the positions.
constexpr Row kEveryKind[] = {
    key(1, "T.flag", FIELD(flag), true),
    key(2, "T.count", FIELD(count), -3, "a help text", doubleTheCount),
    key(3, "T.size", FIELD(size), 7u),
    key(4, "T.ratio", FIELD(ratio), 0.25f),
    key(5, "T.wide", FIELD(wide), 0.125),
    fixed(FIELD(big), int64_t(1) << 40),
    key(6, "T.level", FIELD(level), uint8_t(5)),
    key(7, "T.name", FIELD(name), "left"),
    key(8, "T.folder", FIELD(folder), "maps/"),
    key(9, "T.v2", FIELD(v2), {1.0f, 2.0f}),
    key(10, "T.v3", FIELD(v3), {1.0f, 2.0f, 3.0f}),
    key(11, "T.v4", FIELD(v4), {1.0f, 2.0f, 3.0f, 4.0f}),
    key(12, "T.v6", FIELD(v6), {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f}),
    key(13, "T.v8", FIELD(v8), {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}),
    keyOnly(14, "T.vi", FIELD(vi)),
    squared(keyOnly(15, "T.sigma", FIELD(variance))),
    squared(keyOnly(16, "T.sigmas", FIELD(variances))),
    named(17, "T.mode", TEMPORARY(text), "low", kModeKeeps, nullptr),
    accepted(withoutSpaces, keyOnly(18, "T.file", FIELD(file))),
    key(19, "T.last", FIELD(last), 11),
};
// Evaluated by the compiler, so a wrong number stops the build instead of failing a test. The
// fixed row between 5 and 6 does not count as a gap.
static_assert(inReadOrder(kEveryKind), "numbered without gaps");

// The counterpart that must be rejected: number 2 is missing between the two rows.
constexpr Row kGap[] = {key(1, "T.a", FIELD(count), 0), key(3, "T.b", FIELD(size), 0u)};
static_assert(!inReadOrder(kGap), "a gap is found");

// Serves callers that hold a table only as a pointer and so have lost its length. The view does
// not own the rows; they have to outlive it.
AR::Common::ArrayView<const Row> firstRows(const Row* first, size_t count) {
    return AR::Common::ArrayView<const Row>(first, static_cast<uint32_t>(count));
}

// Each pair becomes an attribute below the new root, with dots in the key separating the levels.
// Values are given as text, as they would be in a file. An empty list gives a tree in which every
// key is absent.
std::unique_ptr<ConfigNode> tree(const std::vector<std::pair<const char*, const char*>>& keys) {
    std::unique_ptr<ConfigNode> node(new ConfigNode());
    for (const auto& kv : keys) node->setDescendentAttribute(kv.first, kv.second);
    return node;
}

// Starts with new temporaries on each call, so nothing carries over from one read to the next.
// Tests that care about the caller's own temporaries call read directly.
bool readAll(const ConfigNode& node, AR::Common::ArrayView<const Row> table, Record& cfg) {
    Temporaries temporaries;
    return read(node, table, cfg, temporaries);
}

// Filling in defaults needs no tree and logs or reads nothing. Rows made with keyOnly have no
// default, and the start text of the T.mode row belongs to a temporary, so none of these touch the
// record.
TEST(ConfigKeyTable, DefaultsGoToRecordFieldsOnly) {
    Record cfg;
    assignDefaults(rows(kEveryKind), cfg);
    EXPECT_TRUE(cfg.flag);
    EXPECT_EQ(-3, cfg.count);
    EXPECT_EQ(7u, cfg.size);
    EXPECT_EQ(0.25f, cfg.ratio);
    EXPECT_EQ(0.125, cfg.wide);
    // This number is 2 to the power of 40, which shows that the fixed value is not cut to 32 bits.
    EXPECT_EQ(int64_t(1) << 40, cfg.big);
    EXPECT_EQ(5, cfg.level);
    EXPECT_STREQ("left", cfg.name.c_str());
    EXPECT_STREQ("maps/", cfg.folder.getFull().c_str());
    EXPECT_EQ(AR::Math::Vec2F(1.0f, 2.0f), cfg.v2);
    EXPECT_EQ(AR::Math::Vec3F(1.0f, 2.0f, 3.0f), cfg.v3);
    EXPECT_EQ(AR::Math::Vec4F(1.0f, 2.0f, 3.0f, 4.0f), cfg.v4);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(float(i + 1), cfg.v6.getItem(i)) << i;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(float(i + 1), cfg.v8.getItem(i)) << i;
    // Rows without a default leave the record's own values; the temporary's start is no field.
    EXPECT_EQ(AR::Math::Vec3I(1, 2, 3), cfg.vi);
    EXPECT_EQ(4.0f, cfg.variance);
    EXPECT_STREQ("kept.txt", cfg.file.c_str());
    // The start text "low" would map to 1, but names are applied during a read, not here.
    EXPECT_EQ(0, cfg.mode);
    EXPECT_EQ(11, cfg.last);
    // Handlings belong to the reader.
    EXPECT_EQ(0, cfg.derived);
}

TEST(ConfigKeyTable, EveryKindIsReadIntoItsField) {
    // Some texts are chosen for their edge cases: 4000000000 fits only an unsigned 32-bit number,
    // 300 is too large for a byte, and "High" matches neither listed name in exact case.
    const std::unique_ptr<ConfigNode> node = tree({{"T.flag", "false"},
                                                   {"T.count", "12"},
                                                   {"T.size", "4000000000"},
                                                   {"T.ratio", "0.5"},
                                                   {"T.wide", "0.1"},
                                                   {"T.level", "300"},
                                                   {"T.name", "right"},
                                                   {"T.folder", "other"},
                                                   {"T.v2", "3 4"},
                                                   {"T.v3", "3 4 5"},
                                                   {"T.v4", "3 4 5 6"},
                                                   {"T.v6", "1 0 0 0 0 2"},
                                                   {"T.v8", "0 0 0 0 0 0 0 9"},
                                                   {"T.vi", "7 8 9"},
                                                   {"T.sigma", "3"},
                                                   {"T.sigmas", "0.5"},
                                                   {"T.mode", "High"},
                                                   {"T.file", "a.txt"},
                                                   {"T.last", "12"}});
    Record cfg;
    assignDefaults(rows(kEveryKind), cfg);
    ASSERT_TRUE(readAll(*node, rows(kEveryKind), cfg));
    EXPECT_FALSE(cfg.flag);
    EXPECT_EQ(12, cfg.count);
    EXPECT_EQ(24, cfg.derived);
    EXPECT_EQ(4000000000u, cfg.size);
    EXPECT_EQ(0.5f, cfg.ratio);
    EXPECT_EQ(0.1, cfg.wide);
    // A byte is read as an int and keeps the low eight bits.
    EXPECT_EQ(300 & 0xff, cfg.level);
    EXPECT_STREQ("right", cfg.name.c_str());
    // The expected path is built the same way as a path read from a file system key, so the test
    // does not depend on how the full form looks.
    EXPECT_STREQ(AR::Common::Path("other", AR::Common::Path::FILE_SYSTEM).getFull().c_str(),
                 cfg.folder.getFull().c_str());
    EXPECT_EQ(AR::Math::Vec2F(3.0f, 4.0f), cfg.v2);
    EXPECT_EQ(AR::Math::Vec3F(3.0f, 4.0f, 5.0f), cfg.v3);
    EXPECT_EQ(AR::Math::Vec4F(3.0f, 4.0f, 5.0f, 6.0f), cfg.v4);
    EXPECT_EQ(2.0f, cfg.v6.getItem(5));
    EXPECT_EQ(9.0f, cfg.v8.getItem(7));
    EXPECT_EQ(AR::Math::Vec3I(7, 8, 9), cfg.vi);
    // Squared rows take a standard deviation and store the variance: 3 becomes 9.
    EXPECT_EQ(9.0f, cfg.variance);
    // A single number fills all three elements before squaring, so "0.5" gives 0.25 three times.
    EXPECT_EQ(AR::Math::Vec3F(0.25f, 0.25f, 0.25f), cfg.variances);
    EXPECT_EQ(2, cfg.mode);
    EXPECT_STREQ("a.txt", cfg.file.c_str());
    EXPECT_EQ(12, cfg.last);
}

// Integer and double pairs and a 3x3 matrix have no default in a table; a text
// that does not convert leaves the field as it was.
TEST(ConfigKeyTable, PairsAndMatricesAreReadIntoTheirFields) {
    // These rows are marked as never failing, so an unparsable text is logged and the walk moves
    // on to the next row.
    constexpr Row table[] = {
        neverFails(keyOnly(1, "T.vi2", FIELD(vi2))),
        neverFails(keyOnly(2, "T.vd2", FIELD(vd2))),
        neverFails(keyOnly(3, "T.m3", FIELD(m3))),
    };
    static_assert(inReadOrder(table), "numbered without gaps");
    Record cfg;
    ASSERT_TRUE(readAll(*tree({{"T.vi2", "640 480"}, {"T.vd2", "0.1 319.5"}, {"T.m3", "0 1 0 -1 0 0 0 0 1"}}),
                        rows(table), cfg));
    EXPECT_EQ(AR::Math::Vec2I(640, 480), cfg.vi2);
    EXPECT_EQ(AR::Math::Vec2D(0.1, 319.5), cfg.vd2);
    // The nine numbers are laid out row by row: index 3, holding -1, is row 1, column 0.
    const float expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(expected[i], cfg.m3.getItem(i / 3, i % 3)) << i;

    // A second record that still has its initial values, read from texts that break in different
    // ways: a bad second number, no number, and two numbers where nine are needed.
    Record kept;
    LogCapture log;
    ASSERT_TRUE(readAll(*tree({{"T.vi2", "640 x"}, {"T.vd2", "y"}, {"T.m3", "1 2"}}), rows(table), kept));
    EXPECT_EQ(AR::Math::Vec2I(1, 2), kept.vi2);
    EXPECT_EQ(AR::Math::Vec2D(0.5, 0.25), kept.vd2);
    // Indexes 0, 4 and 8 are the diagonal, so this expects the identity matrix the field started
    // with.
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(i % 4 == 0 ? 1.0f : 0.0f, kept.m3.getItem(i / 3, i % 3)) << i;
    // One error for each of the three rows, even though the read as a whole succeeded.
    EXPECT_EQ(3, log.count("ERROR"));
}

TEST(ConfigKeyTable, EachReadIsLoggedAsTheTreeLogsIt) {
    const std::unique_ptr<ConfigNode> node = tree({{"T.count", "12"}, {"T.sigma", "3"}, {"T.mode", "HIGH"}});
    // The expected lines are debug messages, so the capture is opened at that level.
    LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    Record cfg;
    assignDefaults(rows(kEveryKind), cfg);
    ASSERT_TRUE(readAll(*node, rows(kEveryKind), cfg));
    // One line per key, in read order: the present ones marked, the default (or
    // the standard deviation of the held variance, or the start text) in brackets.
    const std::vector<std::string> lines = log.messages();
    // There are 20 rows but 19 lines, because the fixed row reads no key. A key's line sits at its
    // number minus one, so T.sigma, number 15, is at index 14.
    ASSERT_EQ(19u, lines.size());
    // An absent key has a blank in place of the star and shows the default as its value too.
    EXPECT_EQ("DEBUG: Configuration:  T.flag (True) = True    # ", lines[0]);
    EXPECT_EQ("DEBUG: Configuration: *T.count (-3) = 12    # a help text", lines[1]);
    // The record holds the variance 4, but the line shows its square root, 2, so both numbers are
    // in the unit of the configuration text.
    EXPECT_EQ("DEBUG: Configuration: *T.sigma (2.000000) = 3.000000    # ", lines[14]);
    EXPECT_EQ("DEBUG: Configuration: *T.mode (\"low\") = \"HIGH\"    # ", lines[16]);
}

// T.flag comes before the bad key and is stored, T.size keeps its default of 7, and T.last is
// never reached and stays 11 although the tree has 12. A failed read therefore leaves the record
// partly updated.
TEST(ConfigKeyTable, AnUnparsableValueEndsTheReadAtItsKey) {
    const std::unique_ptr<ConfigNode> node = tree({{"T.flag", "false"}, {"T.size", "many"}, {"T.last", "12"}});
    LogCapture log;
    Record cfg;
    assignDefaults(rows(kEveryKind), cfg);
    EXPECT_FALSE(readAll(*node, rows(kEveryKind), cfg));
    EXPECT_FALSE(cfg.flag);
    EXPECT_EQ(7u, cfg.size);
    EXPECT_EQ(11, cfg.last);
    EXPECT_EQ(1, log.count("ERROR"));
    EXPECT_EQ(1, log.count("T.size (7) = many"));
}

// A text turned down by the filter has the same effect as an unparsable one: the field is not
// written and the rows behind it are not read.
TEST(ConfigKeyTable, ARefusedTextKeepsTheFieldAndEndsTheRead) {
    const std::unique_ptr<ConfigNode> node = tree({{"T.file", "a b.txt"}, {"T.last", "12"}});
    Record cfg;
    assignDefaults(rows(kEveryKind), cfg);
    EXPECT_FALSE(readAll(*node, rows(kEveryKind), cfg));
    EXPECT_STREQ("kept.txt", cfg.file.c_str());
    EXPECT_EQ(11, cfg.last);
}

// Runs the same key through the lenient and the strict name list. The two tables differ only in
// that list.
TEST(ConfigKeyTable, Names) {
    constexpr Row keeps[] = {named(1, "T.mode", TEMPORARY(text), "low", kModeKeeps, nullptr)};
    constexpr Row fails[] = {named(1, "T.mode", TEMPORARY(text), "low", kModeFails, nullptr)};
    struct Case {
        const Row* table;
        const char* name;  // null: no key
        bool read;
        uint8_t mode;
        const char* error;
    };
    const Case cases[] = {
        // Case ignored, applied also when absent (then the start text), unknown names keep the code.
        {keeps, "HIGH", true, 2, nullptr},
        {keeps, "high", true, 2, nullptr},
        {keeps, nullptr, true, 1, nullptr},
        {keeps, "medium", true, 9, nullptr},
        // Exact case, applied only when read, unknown names fail.
        {fails, "HIGH", true, 2, nullptr},
        {fails, nullptr, true, 9, nullptr},
        {fails, "high", false, 9, "ERROR: Configuration: T.mode: \"high\" is not an accepted name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(no key)");
        LogCapture log;
        const std::unique_ptr<ConfigNode> node = c.name ? tree({{"T.mode", c.name}}) : tree({});
        Record cfg;
        // No name maps to 9, so finding it afterwards proves that the code was not touched.
        cfg.mode = 9;
        EXPECT_EQ(c.read, readAll(*node, firstRows(c.table, 1), cfg));
        EXPECT_EQ(c.mode, cfg.mode);
        EXPECT_EQ(c.error ? 1 : 0, log.count("ERROR"));
        if (c.error) {
            // Matches only the end of the message, so text in front of the expected part does not
            // matter.
            EXPECT_EQ(1, log.countEnding(c.error));
        }
    }
}

// Each conditional row looks at the outcome of the row directly before it, so the rows work as
// pairs whose order must not change. With "1" for T.first and the other two missing, all three
// conditions hold, and 5, 6 and 7 are stored.
TEST(ConfigKeyTable, ConditionsFollowTheReadBefore) {
    constexpr Row table[] = {
        neverFails(temporary(1, "T.first", TEMPORARY(number), 0.0f, nullptr, nullptr)),
        onlyAfter(Condition::AfterRead, key(2, "T.afterRead", FIELD(afterRead), 1)),
        temporary(3, "T.second", TEMPORARY(number), 0.0f, nullptr, nullptr),
        onlyAfter(Condition::AfterAbsent, key(4, "T.afterAbsent", FIELD(afterAbsent), 1)),
        neverFails(temporary(5, "T.third", TEMPORARY(number), 0.0f, nullptr, nullptr)),
        onlyAfter(Condition::AfterNotFound, key(6, "T.afterNotFound", FIELD(afterNotFound), 1)),
    };
    static_assert(inReadOrder(table), "numbered without gaps");
    struct Case {
        const char* first;
        const char* second;
        const char* third;
        int afterRead;
        int afterAbsent;
        int afterNotFound;
    };
    // A key that is not due is not read at all and counts as absent for the key
    // after it; so does an unparsable key that never fails, except for a key
    // read only after one that is not there at all.
    const Case cases[] = {
        {"1", "1", "1", 5, -1, -1},
        {nullptr, nullptr, nullptr, -1, 6, 7},
        {"x", nullptr, "x", -1, 6, -1},
        {"1", nullptr, nullptr, 5, 6, 7},
    };
    for (const Case& c : cases) {
        // The three conditional keys are in the tree for every case, so a remaining -1 can only
        // mean that the row was not due.
        std::vector<std::pair<const char*, const char*>> keys = {
            {"T.afterRead", "5"}, {"T.afterAbsent", "6"}, {"T.afterNotFound", "7"}};
        if (c.first) keys.emplace_back("T.first", c.first);
        if (c.second) keys.emplace_back("T.second", c.second);
        if (c.third) keys.emplace_back("T.third", c.third);
        Record cfg;
        // No defaults are assigned first; they would put 1 into the fields and hide the initial
        // -1.
        ASSERT_TRUE(readAll(*tree(keys), rows(table), cfg));
        EXPECT_EQ(c.afterRead, cfg.afterRead) << (c.first ? c.first : "-");
        EXPECT_EQ(c.afterAbsent, cfg.afterAbsent) << (c.first ? c.first : "-");
        EXPECT_EQ(c.afterNotFound, cfg.afterNotFound) << (c.third ? c.third : "-");
    }
}

// The handling runs whether the key was parsed, absent or unparsable, and its return value decides
// whether the walk goes on. For "-2" it returns false, so T.last is not read. An absent key gives
// 3, the start value of the row.
TEST(ConfigKeyTable, AHandlingSeesTheResultAndMayEndTheRead) {
    constexpr Row table[] = {
        neverFails(temporary(1, "T.number", TEMPORARY(number), 3.0f, nullptr, refuseNegative)),
        key(2, "T.last", FIELD(last), 11),
    };
    struct Case {
        const char* number;
        bool read;
        int derived;
        int last;
    };
    const Case cases[] = {
        {"7", true, 7, 12},
        {nullptr, true, 3, 12},
        // The unparsable value does not end the read; the handling still runs, on the start.
        {"x", true, -100, 12},
        {"-2", false, -2, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<const char*, const char*>> keys = {{"T.last", "12"}};
        if (c.number) keys.emplace_back("T.number", c.number);
        // Without assigned defaults, last begins at 0, which is what remains if the read ends
        // early.
        Record cfg;
        EXPECT_EQ(c.read, readAll(*tree(keys), rows(table), cfg)) << (c.number ? c.number : "-");
        EXPECT_EQ(c.derived, cfg.derived) << (c.number ? c.number : "-");
        EXPECT_EQ(c.last, cfg.last) << (c.number ? c.number : "-");
    }
}

TEST(ConfigKeyTable, ACallersTemporaryWithoutStartKeepsItsValue) {
    // This row has neither a default nor a start value, so the caller's 42 is still there when the
    // handling looks at it and copies it to derived.
    constexpr Row table[] = {keyOnly(1, "T.number", TEMPORARY(number), nullptr, refuseNegative)};
    Record cfg;
    Temporaries temporaries;
    temporaries.number = 42.0f;
    EXPECT_TRUE(read(*tree({}), rows(table), cfg, temporaries));
    EXPECT_EQ(42, cfg.derived);
}

// Normally an absent key is no failure; marking the row as required makes it one. The first read
// stops at T.count, so last keeps its initial 0 although the tree holds 12.
TEST(ConfigKeyTable, ARequiredKeyThatIsAbsentEndsTheRead) {
    constexpr Row table[] = {required(keyOnly(1, "T.count", FIELD(count))), key(2, "T.last", FIELD(last), 11)};
    Record cfg;
    EXPECT_FALSE(readAll(*tree({{"T.last", "12"}}), rows(table), cfg));
    EXPECT_EQ(0, cfg.last);
    EXPECT_TRUE(readAll(*tree({{"T.count", "3"}, {"T.last", "12"}}), rows(table), cfg));
    EXPECT_EQ(3, cfg.count);
    EXPECT_EQ(12, cfg.last);
}

// Uses readOne for single keys with no table, record or temporaries. Squaring applies to a parsed
// value only.
TEST(ConfigKeyTable, OneKeyOutsideATable) {
    const std::unique_ptr<ConfigNode> node = tree({{"T.sigma", "0.5"}, {"T.bad", "x"}, {"T.count", "4"}});
    float variance = 9.0f;
    AR::Math::Vec3F variances(4.0f, 4.0f, 4.0f);
    int32_t count = 1;
    EXPECT_EQ(ParseResult::Parsed, readOne(*node, "T.sigma", variance, Stored::Squared));
    EXPECT_EQ(0.25f, variance);
    EXPECT_EQ(ParseResult::Parsed, readOne(*node, "T.sigma", variances, Stored::Squared));
    EXPECT_EQ(AR::Math::Vec3F(0.25f, 0.25f, 0.25f), variances);
    // The 0.25 from before stays as it is; squaring the held value again would give 0.0625.
    EXPECT_EQ(ParseResult::NotFound, readOne(*node, "T.missing", variance, Stored::Squared));
    EXPECT_EQ(0.25f, variance);
    EXPECT_EQ(ParseResult::ParseError, readOne(*node, "T.bad", variance, Stored::Squared));
    EXPECT_EQ(0.25f, variance);
    // Without the last argument the number is stored as read.
    EXPECT_EQ(ParseResult::Parsed, readOne(*node, "T.count", count));
    EXPECT_EQ(4, count);
}

}  // namespace
