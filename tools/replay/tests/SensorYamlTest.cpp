// The sensor.yaml reader on small texts of its own: what YAML allows reads,
// what the files must hold is checked with file and line.
#include "SensorYaml.h"

#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

using namespace Replay;

namespace {

// Writes the text to a file in a directory of its own and reads it at once. A failed read is kept
// in ok and error, not reported, so good and bad texts can share this.
struct Loaded {
    VkTest::TempDir dir;
    SensorYaml yaml;
    ReplayError error;
    bool ok = false;
    std::string path;

    // path can be built from dir because dir is declared first: members are initialised in the
    // order of their declaration.
    explicit Loaded(const std::string& text) : path(dir.path("sensor.yaml")) {
        VkTest::TempDir::write(path, text);
        ok = yaml.read(path, error);
    }
};

}  // namespace

TEST(ReplaySensorYaml, FlowAndBlockListsQuotedTextsAndOpenCVsDirectiveRead) {
    Loaded f("%YAML:1.0\n# a camera\ncomment: \"with # inside\"\nresolution:\n  - 752\n  - 480\n"
             "intrinsics: [458.654, 457.296,\n             367.215, 248.375] #fu, fv, cu, cv\nrate: 20\n"
             "T_BS:\n  cols: 4\n  rows: 4\n  data:\n    - 1\n    - 0\n    - 0\n    - 0.1\n    - 0\n    - 1\n    - 0\n"
             "    - 0.2\n    - 0\n    - 0\n    - 1\n    - 0.3\n    - 0\n    - 0\n    - 0\n    - 1\n");
    ASSERT_TRUE(f.ok) << f.error.text();
    std::string text;
    ASSERT_TRUE(f.yaml.text("comment", text, f.error));
    EXPECT_EQ("with # inside", text);
    std::vector<double> v;
    ASSERT_TRUE(f.yaml.numbers("resolution", 2, v, f.error)) << f.error.text();
    EXPECT_EQ((std::vector<double>{752, 480}), v);
    ASSERT_TRUE(f.yaml.numbers("intrinsics", 4, v, f.error)) << f.error.text();
    // The fourth number stands on the list's second line, right before the bracket and a comment.
    EXPECT_EQ(248.375, v[3]);
    ASSERT_TRUE(f.yaml.numbers("rate", 1, v, f.error));
    EXPECT_EQ(20.0, v[0]);
    double R[3][3], t[3];
    ASSERT_TRUE(f.yaml.transform("T_BS", R, t, f.error)) << f.error.text();
    // Row by row, the twelfth of the 16 numbers ends the third row, so 0.3 is t[2]; the sixth is
    // R[1][1].
    EXPECT_EQ(0.3, t[2]);
    EXPECT_EQ(1.0, R[1][1]);
    // A dot leads into a nested map: cols is found under T_BS but not at the top, and data, a
    // list, has no key x.
    EXPECT_TRUE(f.yaml.has("T_BS.cols"));
    EXPECT_FALSE(f.yaml.has("T_BS.data.x"));
    EXPECT_FALSE(f.yaml.has("cols"));
}

TEST(ReplaySensorYaml, FaultsNameFileAndLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* key;     // read with numbers(key, 4), "" to stop at read
        std::string message;  // "%" stands for the path
    };
    const Case cases[] = {
        {"list not closed", "a: 1\nintrinsics: [1, 2,\n  3, 4\nb: 2\n", "", "%:4: end of sequence flow not found"},
        {"key given twice", "a: 1\nintrinsics: [1, 2, 3, 4]\nintrinsics: [1, 2, 3, 4]\n", "",
         "%:3: key \"intrinsics\" given twice"},
        {"key given twice in T_BS", "T_BS:\n  cols: 4\n  cols: 4\n", "", "%:3: key \"cols\" given twice"},
        {"not a map", "- 1\n- 2\n", "", "%:1: expected \"key: value\" lines"},
        {"too few numbers", "intrinsics: [1, 2, 3]\n", "intrinsics", "%:1: \"intrinsics\" must be 4 numbers"},
        {"not numbers", "intrinsics:\n  - 1\n  - x\n  - 3\n  - 4\n", "intrinsics", "%:2: \"intrinsics\" must be 4 numbers"},
        {"a map, not a list", "intrinsics:\n  fu: 1\n", "intrinsics", "%:2: \"intrinsics\" must be 4 numbers"},
        {"missing", "a: 1\n", "intrinsics", "%: missing key \"intrinsics\""},
        {"empty file", "", "intrinsics", "%: missing key \"intrinsics\""},
    };
    for (const Case& c : cases) {
        Loaded f(c.text);
        std::string expected = c.message;
        expected.replace(expected.find('%'), 1, f.path);
        if (!*c.key) {
            EXPECT_FALSE(f.ok) << c.name;
        } else {
            // These texts must read well, so that the fault comes from numbers, which reports
            // through the same error.
            ASSERT_TRUE(f.ok) << c.name << ": " << f.error.text();
            std::vector<double> v;
            EXPECT_FALSE(f.yaml.numbers(c.key, 4, v, f.error)) << c.name;
        }
        EXPECT_EQ(expected, f.error.text()) << c.name;
    }
}

TEST(ReplaySensorYaml, AMissingFileIsNamed) {
    VkTest::TempDir dir;
    SensorYaml yaml;
    ReplayError error;
    // Nothing was written to this directory, so the read itself must fail, with the path and no
    // line.
    EXPECT_FALSE(yaml.read(dir.path("absent.yaml"), error));
    EXPECT_EQ(dir.path("absent.yaml") + ": missing file", error.text());
}
