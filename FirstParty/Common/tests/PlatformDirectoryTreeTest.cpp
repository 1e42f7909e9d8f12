/*
 * Tests the platform's calls for entry types, tree removal, the current directory and path
 * resolution on real folders made with std::filesystem. Removal must stay inside the named tree:
 * links found below are removed as links, and a link given as the top is refused. Calls return 0
 * or -1, apart from the entry type, and the fixture clears the pending error first so that a test
 * can require it to stay 0.
 */
#include "arError.h"
#include "arFile.h"

#include "VkTest/TempDir.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class PlatformDirectoryTree : public ::testing::Test {
protected:
    void SetUp() override { arGetError(); }

    fs::path at(const char* name) const { return fs::path(folder_.dir()) / name; }

    static void writeText(const fs::path& file, const char* text) { VkTest::TempDir::write(file.string(), text); }

    VkTest::TempDir folder_;
};

int entryType(const fs::path& path) {
    // The record holds a bare pointer into text, so the string must outlive the call;
    // path.string() used inline in the record would be gone by then.
    const std::string text = path.string();
    const ARFilePath record = {text.c_str(), nullptr};
    return arFileGetEntryType(&record);
}

int deleteTree(const fs::path& path) {
    const std::string text = path.string();
    const ARFilePath record = {text.c_str(), nullptr};
    return arFileDeleteDirectoryTree(&record);
}

TEST_F(PlatformDirectoryTree, EntryTypesDoNotFollowLinks) {
    fs::create_directory(at("dir"));
    writeText(at("file"), "x");
    fs::create_directory_symlink(at("dir"), at("dirLink"));
    fs::create_symlink(at("file"), at("fileLink"));
    fs::create_symlink(at("nowhere"), at("danglingLink"));
    // std::filesystem cannot create a FIFO, so the POSIX call makes the entry that is neither
    // file, folder nor link.
    ASSERT_EQ(0, mkfifo(at("fifo").c_str(), 0600));
    // A dangling link still counts as a link, since its target is not consulted. file/below has a
    // plain file as parent and counts as missing, without an error.
    const struct {
        const char* name;
        int type;
    } cases[] = {
        {"dir", AR_FILE_ENTRY_DIRECTORY},  {"file", AR_FILE_ENTRY_FILE},         {"dirLink", AR_FILE_ENTRY_LINK},
        {"fileLink", AR_FILE_ENTRY_LINK},  {"danglingLink", AR_FILE_ENTRY_LINK}, {"fifo", AR_FILE_ENTRY_OTHER},
        {"missing", AR_FILE_ENTRY_MISSING}, {"file/below", AR_FILE_ENTRY_MISSING},
    };
    for (const auto& c : cases) EXPECT_EQ(c.type, entryType(at(c.name))) << c.name;
    EXPECT_EQ(0u, arGetError());
}

TEST_F(PlatformDirectoryTree, RemovesEverythingBelowAndNothingBehindLinks) {
    const fs::path tree = at("tree");
    const fs::path outside = at("outside");
    fs::create_directories(tree / "a" / "b" / "c");
    fs::create_directories(tree / "empty");
    fs::create_directories(outside / "inner");
    writeText(tree / "top.txt", "1");
    writeText(tree / "a" / "b" / "c" / "deep.txt", "2");
    writeText(outside / "keep.txt", "keep");
    writeText(outside / "inner" / "keep.txt", "keep");
    // Following this link would delete both keep.txt files outside the tree.
    fs::create_directory_symlink(outside, tree / "a" / "toOutside");
    fs::create_symlink(outside / "keep.txt", tree / "toFile");
    fs::create_symlink(at("nowhere"), tree / "dangling");
    ASSERT_EQ(0, mkfifo((tree / "a" / "fifo").c_str(), 0600));

    EXPECT_EQ(0, deleteTree(tree));
    // symlink_status looks at the entry itself; plain exists(tree) would follow a link and could
    // miss a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ("keep", VkTest::TempDir::read((outside / "keep.txt").string()));
    EXPECT_EQ("keep", VkTest::TempDir::read((outside / "inner" / "keep.txt").string()));
    EXPECT_EQ(0u, arGetError());
}

TEST_F(PlatformDirectoryTree, RefusesLinksFilesAndMissingPaths) {
    fs::create_directories(at("real") / "sub");
    writeText(at("real") / "sub" / "f.txt", "x");
    fs::create_directory_symlink(at("real"), at("alias"));
    writeText(at("file"), "x");

    // alias points to a folder, but a link at the top is refused and real keeps its contents.
    EXPECT_EQ(-1, deleteTree(at("alias")));
    EXPECT_EQ(-1, deleteTree(at("file")));
    EXPECT_EQ(-1, deleteTree(at("missing")));
    EXPECT_TRUE(fs::exists(at("real") / "sub" / "f.txt"));
    EXPECT_TRUE(fs::is_symlink(at("alias")));
    EXPECT_TRUE(fs::exists(at("file")));
}

TEST_F(PlatformDirectoryTree, TreesDeeperThanTheLimitAreRefused) {
    // 258 levels below the top: two more than removal descends.
    fs::path deepest = at("deep");
    // Each level adds two characters, 516 in all, far below PATH_MAX on Linux (4096), so depth and
    // not length is what gets refused.
    for (int level = 0; level < 258; ++level) deepest /= "d";
    fs::create_directories(deepest);
    writeText(deepest / "f.txt", "x");
    EXPECT_EQ(-1, deleteTree(at("deep")));
    EXPECT_TRUE(fs::exists(deepest / "f.txt"));

    fs::path allowed = at("allowed");
    for (int level = 0; level < 256; ++level) allowed /= "d";
    fs::create_directories(allowed);
    EXPECT_EQ(0, deleteTree(at("allowed")));
    EXPECT_FALSE(fs::exists(at("allowed")));
}

TEST_F(PlatformDirectoryTree, CurrentDirectoryAndResolvedPaths) {
    char expected[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(expected, sizeof(expected)));
    char out[PATH_MAX];
    EXPECT_EQ(0, arFileGetCurrentDirectory(out, sizeof(out)));
    EXPECT_STREQ(expected, out);
    // The length leaves out the NUL: a 4-character path needs 5 bytes, so a size of length fails
    // and length + 1 just fits.
    const uint32_t length = uint32_t(std::string(expected).size());
    EXPECT_EQ(-1, arFileGetCurrentDirectory(out, length)) << "no room for the NUL";
    EXPECT_EQ(0, arFileGetCurrentDirectory(out, length + 1));
    EXPECT_EQ(-1, arFileGetCurrentDirectory(nullptr, sizeof(out)));

    fs::create_directories(at("real") / "sub");
    fs::create_directory_symlink(at("real"), at("alias"));
    // Mixes a link, a dot and a dot-dot: alias leads to real, and sub/../sub folds to sub, leaving
    // real/sub.
    const std::string through = (at("alias") / "." / "sub" / ".." / "sub").string();
    const ARFilePath record = {through.c_str(), nullptr};
    ASSERT_EQ(0, arFileResolvePath(&record, out, sizeof(out)));
    // canonical also resolves links above the temporary folder, which the result would contain in
    // resolved form as well.
    EXPECT_EQ(fs::canonical(at("real") / "sub").string(), out);
    const std::string missing = (at("alias") / "missing").string();
    const ARFilePath absent = {missing.c_str(), nullptr};
    EXPECT_EQ(-1, arFileResolvePath(&absent, out, sizeof(out)));
    EXPECT_EQ(-1, arFileResolvePath(&record, out, 4)) << "does not fit";
    EXPECT_EQ(0u, arGetError());
}

TEST(PlatformDirectoryTreePaths, NullRecordsAndNamesAreReported) {
    const ARFilePath noName = {nullptr, nullptr};
    char out[16];
    VkTest::KalLogCapture capture;
    // This test has no fixture, so it clears the pending error itself.
    arGetError();
    EXPECT_EQ(AR_FILE_ENTRY_MISSING, arFileGetEntryType(nullptr));
    EXPECT_EQ(AR_FILE_ENTRY_MISSING, arFileGetEntryType(&noName));
    EXPECT_EQ(-1, arFileDeleteDirectoryTree(nullptr));
    EXPECT_EQ(-1, arFileDeleteDirectoryTree(&noName));
    EXPECT_EQ(-1, arFileResolvePath(nullptr, out, sizeof(out)));
    EXPECT_EQ(-1, arFileResolvePath(&noName, out, sizeof(out)));
    EXPECT_EQ(2u, arGetError());
    const std::vector<std::string> expected = {
        "arFileGetEntryType(): Path parameter is invalid",
        "arFileGetEntryType(): Path name is invalid",
        "arFileDeleteDirectoryTree(): Path parameter is invalid",
        "arFileDeleteDirectoryTree(): Path name is invalid",
        "arFileResolvePath(): Path parameter is invalid",
        "arFileResolvePath(): Path name is invalid",
    };
    // The list also fixes the order: each call checks the record before the name and logs one
    // message.
    EXPECT_EQ(expected, capture.texts());
}

}  // namespace
