/*
 * Pins how Path splits, trims, joins, compares and copies text, and how it carries a kind next to
 * that text. Both slashes separate, and nothing is normalised. The tables run each input through
 * the splitting accessors or one trimming call and compare the resulting text. Null text is
 * refused with log messages and leaves an existing object as it was.
 */
#include "AR/Common/Path.h"

#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <string>

using AR::Common::Path;
using AR::Common::String;

namespace {

struct SplitCase {
    const char* text;
    const char* folder;
    const char* folderWithSeparator;
    const char* fileName;
    const char* extension;
    const char* stem;
};

TEST(Path, SplitsTextWithEitherSeparator) {
    // The last slash of either kind ends the folder, except one at position 0, so /name has no
    // folder. A requested separator is added as a forward slash: x\y\z.bin gives x\y/ as its
    // folder. The extension is what follows the last dot of the whole text, hence x2/file for
    // dir.x2/file, while the stem comes from the file name.
    const SplitCase cases[] = {
        {"a/b\\c.txt", "a/b", "a/b/", "c.txt", "txt", "c"},
        {"a\\b/c.txt", "a\\b", "a\\b/", "c.txt", "txt", "c"},
        {"x\\y\\z.bin", "x\\y", "x\\y/", "z.bin", "bin", "z"},
        {"/name", "", "", "/name", "", "/name"},
        {"\\name", "", "", "\\name", "", "\\name"},
        {"name", "", "", "name", "", "name"},
        {"", "", "", "", "", ""},
        {"dir.x2/file", "dir.x2", "dir.x2/", "file", "x2/file", "file"},
        {"a.tar.gz", "", "", "a.tar.gz", "gz", "a.tar"},
        {"dir/", "dir", "dir/", "", "", ""},
        {"a//b", "a/", "a//", "b", "", "b"},
        {"./sourceMaps/map.bin", "./sourceMaps", "./sourceMaps/", "map.bin", "bin", "map"},
        {"dir/.hidden", "dir", "dir/", ".hidden", "hidden", ""},
    };
    for (const SplitCase& c : cases) {
        const Path path(c.text);
        // The stale text proves that an empty result is written too.
        String out("stale");
        path.getFolder(out, false);
        EXPECT_STREQ(c.folder, out.c_str()) << c.text;
        out = "stale";
        path.getFolder(out, true);
        EXPECT_STREQ(c.folderWithSeparator, out.c_str()) << c.text;
        out = "stale";
        path.getFileName(out);
        EXPECT_STREQ(c.fileName, out.c_str()) << c.text;
        out = "stale";
        path.getExtension(out);
        EXPECT_STREQ(c.extension, out.c_str()) << c.text;
        out = "stale";
        path.getFileNameWithoutExtension(out);
        EXPECT_STREQ(c.stem, out.c_str()) << c.text;
        EXPECT_STREQ(c.text, path.getFull().c_str()) << "splitting changed the path";
    }
}

// The flag means keep the dot for removeExtension and keep the separator for removeLast.
struct TrimCase {
    const char* text;
    bool flag;
    const char* expected;
};

TEST(Path, RemoveExtensionKeepsOrDropsTheDot) {
    // The cut is at the last dot of the whole text, so dir.x/f becomes dir. Without a dot the text
    // stays as it is, whatever the flag.
    const TrimCase cases[] = {
        {"a.tar.gz", false, "a.tar"}, {"a.tar.gz", true, "a.tar."}, {"noext", false, "noext"},
        {"noext", true, "noext"},     {"dir.x/f", false, "dir"},    {".rc", false, ""},
        {"", true, ""},
    };
    for (const TrimCase& c : cases) {
        Path path(c.text, Path::NOT_MAPPED);
        path.removeExtension(c.flag);
        EXPECT_STREQ(c.expected, path.getFull().c_str()) << c.text << " " << c.flag;
        EXPECT_EQ(Path::NOT_MAPPED, path.type());
    }
}

TEST(Path, RemoveLastCutsAtTheLastSeparator) {
    // Without a separator past position 0 the whole text goes, as for c and for /c. Otherwise the
    // flag decides whether the separator stays: a/b/c becomes a/b or a/b/.
    const TrimCase cases[] = {
        {"a/b/c", false, "a/b"}, {"a/b/c", true, "a/b/"}, {"a\\b/c\\d", false, "a\\b/c"},
        {"c", false, ""},        {"/c", true, ""},        {"", false, ""},
        {"a/", false, "a"},      {"a/", true, "a/"},
    };
    for (const TrimCase& c : cases) {
        Path path(c.text);
        path.removeLast(c.flag);
        EXPECT_STREQ(c.expected, path.getFull().c_str()) << c.text << " " << c.flag;
    }
}

TEST(Path, AppendingAndJoiningNeverInsertASeparator) {
    Path dir("dir");
    dir.append("x");
    EXPECT_STREQ("dirx", dir.getFull().c_str());
    dir.append(String("/y"));
    EXPECT_STREQ("dirx/y", dir.getFull().c_str());

    const Path base("out/", Path::NOT_MAPPED);
    const Path a(base, "file");
    const Path b(base, String("file"));
    // Path("file") has the default kind, yet the joined path takes NOT_MAPPED from the base.
    const Path c(base, Path("file"));
    for (const Path* p : {&a, &b, &c}) {
        EXPECT_STREQ("out/file", p->getFull().c_str());
        EXPECT_EQ(Path::NOT_MAPPED, p->type());
    }
    EXPECT_STREQ("out/", base.getFull().c_str());
    EXPECT_EQ(8u, a.length());
}

// Comparison is on exact characters: case, a trailing slash and the slash direction count, and
// equal text of another kind differs.
TEST(Path, EqualityNeedsTextAndKind) {
    EXPECT_TRUE(Path("a/b") == Path("a/b"));
    EXPECT_FALSE(Path("a/b") == Path("a/b", Path::NOT_MAPPED));
    EXPECT_FALSE(Path("a/b") == Path("a/c"));
    EXPECT_FALSE(Path("a/b") == Path("a/b/"));
    EXPECT_FALSE(Path("A/b") == Path("a/b"));
    EXPECT_FALSE(Path("a\\b") == Path("a/b"));
    EXPECT_TRUE(Path() == Path(""));
}

TEST(Path, CopiesAreIndependent) {
    Path original("a/b.txt");
    Path copy(original);
    copy.append("x");
    copy.setType(Path::NOT_MAPPED);
    EXPECT_STREQ("a/b.txt", original.getFull().c_str());
    EXPECT_EQ(Path::FILE_SYSTEM, original.type());

    Path assigned;
    assigned = original;
    // Changes the source after the assignment; a shared buffer would show up in assigned.
    original.removeExtension(false);
    EXPECT_STREQ("a/b.txt", assigned.get().c_str());
    EXPECT_STREQ("a/b", original.get().c_str());

    Path& self = assigned;
    assigned = self;
    EXPECT_STREQ("a/b.txt", assigned.getFull().c_str());
}

TEST(Path, SetReplacesTextAndKind) {
    Path path("first");
    path.set("second", Path::NOT_MAPPED);
    EXPECT_STREQ("second", path.getFull().c_str());
    EXPECT_EQ(Path::NOT_MAPPED, path.type());
    path.set(String("third"), Path::FILE_SYSTEM);
    EXPECT_STREQ("third", path.getFull().c_str());
    EXPECT_EQ(Path::FILE_SYSTEM, path.type());
    EXPECT_EQ(Path::FILE_SYSTEM, Path().type());
    EXPECT_EQ(0u, Path().length());
}

TEST(Path, NullTextIsReportedAndChangesNothing) {
    VkTest::KalLogCapture capture;
    const char* none = nullptr;
    // A null text also discards the requested kind, so the object keeps the defaults.
    Path made(none, Path::NOT_MAPPED);
    EXPECT_STREQ("", made.getFull().c_str());
    EXPECT_EQ(Path::FILE_SYSTEM, made.type());
    auto texts = capture.texts();
    // The constructor logs its own assert, then the two messages that set gives for null, as the
    // second half shows.
    ASSERT_EQ(3u, texts.size());
    EXPECT_EQ(0u, texts[0].rfind("AR ERROR: AR_ASSERT nPath ", 0)) << texts[0];
    EXPECT_EQ(0u, texts[1].rfind("AR ERROR: AR_ASSERT nPath != nullptr ", 0)) << texts[1];
    EXPECT_EQ("AR ERROR: Trying to set Path to null string.\n", texts[2]);

    // Empties the capture so the next count covers set alone.
    capture.clear();
    Path kept("kept", Path::NOT_MAPPED);
    kept.set(none, Path::FILE_SYSTEM);
    EXPECT_STREQ("kept", kept.getFull().c_str());
    EXPECT_EQ(Path::NOT_MAPPED, kept.type());
    texts = capture.texts();
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(0u, texts[0].rfind("AR ERROR: AR_ASSERT nPath != nullptr ", 0)) << texts[0];
    EXPECT_EQ("AR ERROR: Trying to set Path to null string.\n", texts[1]);
}

}  // namespace
