// The command line: outputs that cannot be written are refused before the
// training, and a small run writes both files.
#include "VkTest/RunProgram.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

VkTest::ProgramRun vocabtrainer(const VkTest::TempDir& dir, const std::vector<std::string>& args) {
    return VkTest::runProgram(VOCABTRAINER_PROGRAM, args, dir);
}

const std::vector<std::string> kSmall = {"--textures",   "1", "--views",         "1",
                                         "--iterations", "1", "--pair-textures", "0"};

}  // namespace

TEST(VocabTrainerCommand, OutputsThatCannotBeWrittenAreRefusedBeforeTheTraining) {
    struct Case {
        const char* what;
        std::string tree;
        std::string source;
        int exitCode;
        std::string message;
    };
    VkTest::TempDir dir;
    const std::string t = dir.path("t.bin");
    const Case cases[] = {
        {"one file twice", t, t, 2, "--out-tree and --out-source name one file, " + t},
        {"one file spelt two ways", t, dir.path("./t.bin"), 2, "--out-tree and --out-source name one file"},
        {"a missing folder", dir.path("no/t.bin"), dir.path("s.cpp"), 1,
         "cannot write " + dir.path("no/t.bin") + ": no folder " + dir.path("no")},
        {"a folder", dir.path(""), dir.path("s.cpp"), 1, "cannot write " + dir.path("") + ": it is a folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--out-tree", c.tree, "--out-source", c.source};
        args.insert(args.end(), kSmall.begin(), kSmall.end());
        const VkTest::ProgramRun run = vocabtrainer(dir, args);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.what;
        EXPECT_NE(std::string::npos, run.err.find("vocabtrainer: " + c.message)) << c.what << ": " << run.err;
        // Nothing was trained and nothing written.
        EXPECT_EQ("", run.out) << c.what;
        EXPECT_FALSE(std::filesystem::exists(t)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir.path("s.cpp"))) << c.what;
    }
}

TEST(VocabTrainerCommand, ASmallRunWritesBothFiles) {
    VkTest::TempDir dir;
    std::vector<std::string> args = {"--out-tree", dir.path("t.bin"), "--out-source", dir.path("s.cpp")};
    args.insert(args.end(), kSmall.begin(), kSmall.end());
    const VkTest::ProgramRun run = vocabtrainer(dir, args);
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::uintmax_t treeBytes = std::filesystem::file_size(dir.path("t.bin"));
    EXPECT_NE(std::string::npos, run.out.find("; " + std::to_string(treeBytes) + " bytes\n")) << run.out;
    EXPECT_NE(std::string::npos, VkTest::TempDir::read(dir.path("s.cpp")).find("Made by: vocabtrainer --seed"));
}
