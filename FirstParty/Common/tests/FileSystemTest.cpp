/*
 * Exercises FileSystem with real files in a temporary folder, with memory files and with
 * extensions. Opening a path for reading tries the platform file first, then the registered memory
 * files, then the extensions in the order they were registered; the tests prove this by letting
 * two sources answer to one name. The tests share the one FileSystem instance, so whatever the
 * fixture's helpers register is unregistered in TearDown. Each reader or writer that a test opens
 * is given back through the destroy call of its class.
 */
#include "AR/Common/FileSystem.h"

#include "AR/Common/FileSystemExtension.h"
#include "AR/Common/InFile.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/MemoryInFile.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/RawInFile.h"
#include "VkTest/TempDir.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using AR::Common::FileSystem;
using AR::Common::FileSystemExtension;
using AR::Common::InFile;
using AR::Common::MemoryBlock;
using AR::Common::MemoryInFile;
using AR::Common::OutFile;
using AR::Common::Path;
using AR::Common::SmartPtr;
using AR::Common::String;

namespace {

// No terminating zero is added, so a file made from "second" has a size of exactly 6.
SmartPtr<MemoryBlock> blockWith(const std::string& bytes) {
    SmartPtr<MemoryBlock> block(MemoryBlock::create(bytes.size(), AR::Common::MEMORY_ALIGNMENT_8));
    memcpy(block->getData(), bytes.data(), bytes.size());
    return block;
}

// The buffer is sized for the whole file, but the read starts at the current position and the text
// is cut to the count that came back. The result is the whole file only if the position was 0.
std::string readAll(InFile* file) {
    std::string out(file->getSize(), '\0');
    const unsigned int got = file->read(&out[0], static_cast<unsigned int>(out.size()));
    out.resize(got);
    return out;
}

// Serves every path whose text starts with its prefix, with the path text as the file's bytes.
class PrefixExtension : public FileSystemExtension {
public:
    PrefixExtension(const char* name, const char* prefix) : name_(name), prefix_(prefix) {}
    String getName() override { return String(name_.c_str()); }
    // The flags and the call are recorded before the prefix is looked at, so refused paths count
    // too. Returning nullptr lets the next extension try. The extension's name goes into the bytes
    // to show who answered: "alpha" with prefix "mem:a" serves "mem:abc" as "alpha:mem:abc". An
    // empty prefix matches every path.
    InFile* openFileForReading(const Path& path, unsigned int flags) override {
        lastFlags = flags;
        ++calls;
        const std::string text = path.getFull().c_str();
        if (text.rfind(prefix_, 0) != 0) return nullptr;
        return new MemoryInFile(blockWith(name_ + ":" + text));
    }
    unsigned int lastFlags = 0;
    int calls = 0;

private:
    std::string name_;
    std::string prefix_;
};

class FileSystemTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (MemoryInFile* file : registered_) fs->unregisterMemoryInFile(file);
        for (FileSystemExtension* extension : extensions_) fs->unregisterExtension(extension);
    }
    void registerFile(MemoryInFile* file) {
        fs->registerMemoryInFile(file);
        registered_.push_back(file);
    }
    void registerExtension(FileSystemExtension* extension) {
        fs->registerExtension(extension);
        extensions_.push_back(extension);
    }

    // Fetched anew for each test, because InstanceComesBackAfterDestroy replaces the shared
    // instance.
    FileSystem* fs = FileSystem::getInstance();
    VkTest::TempDir temp;
    std::vector<MemoryInFile*> registered_;
    std::vector<FileSystemExtension*> extensions_;
};

TEST(FileSystemInstance, FirstUseFromManyThreadsMakesOneInstance) {
    std::vector<FileSystem*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of a vector that already has its full size, so the
    // writes need no lock. The joins make them visible before the slots are compared.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = FileSystem::getInstance(); });
    for (std::thread& t : threads) t.join();
    ASSERT_NE(nullptr, seen[0]);
    for (FileSystem* p : seen) EXPECT_EQ(seen[0], p);
    EXPECT_EQ(seen[0], FileSystem::getInstance());
}

TEST_F(FileSystemTest, InstanceComesBackAfterDestroy) {
    EXPECT_EQ(fs, FileSystem::getInstance());

    // Destroying nullptr must leave the current instance in place.
    FileSystem::destroy(nullptr);
    EXPECT_EQ(fs, FileSystem::getInstance());
    FileSystem::destroy(fs);
    EXPECT_EQ(nullptr, AR::Common::FileSystemHandler::handler.instance);
    // The handler's pointer is null by now, so this call has to make a new instance, which starts
    // without extensions. Its address is not compared with the old one, as the allocator may hand
    // out the same place again.
    fs = FileSystem::getInstance();
    ASSERT_NE(nullptr, fs);
    EXPECT_EQ(fs, AR::Common::FileSystemHandler::handler.instance);
    EXPECT_EQ(nullptr, fs->getExtension("anything"));
}

TEST_F(FileSystemTest, WritesThenReadsAPlatformFile) {
    const Path path(temp.path("data.bin").c_str());
    OutFile* out = fs->openFileForWriting(path, 2);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(5, out->write("hello", 5));
    EXPECT_EQ(6, out->write(String(" world")));
    OutFile::destroy(out);

    // Opened with 1, the file keeps its 11 bytes and new ones go to the end: 5 + 6 + 3 gives the
    // 14 bytes read back below.
    out = fs->openFileForWriting(path, 1);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(3, out->writeFormated("%c%d", '!', 42));
    OutFile::destroy(out);
    EXPECT_EQ("hello world!42", VkTest::TempDir::read(temp.path("data.bin")));

    InFile* in = fs->openFileForReading(path, 0, 0);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(14u, in->getSize());
    EXPECT_EQ("hello world!42", readAll(in));
    EXPECT_TRUE(path == in->getPath());
    InFile::destroy(in);
    // Both destroy calls must accept nullptr, so a caller can clean up after a failed open without
    // a check.
    InFile::destroy(nullptr);
    OutFile::destroy(nullptr);
}

TEST_F(FileSystemTest, PathOperationsOnDisk) {
    const Path dir(temp.path("sub").c_str());
    EXPECT_FALSE(FileSystem::doesFileExist(dir));
    EXPECT_TRUE(FileSystem::createDirectory(dir));
    EXPECT_TRUE(FileSystem::doesFileExist(dir));
    struct stat info;
    ASSERT_EQ(0, stat(temp.path("sub").c_str(), &info));
    // The mask leaves only the nine permission bits. The umask of the process applies to new
    // folders: under 077 the group's bits would be gone and this check would fail.
    EXPECT_EQ(0750u, info.st_mode & 0777u);
    EXPECT_FALSE(FileSystem::createDirectory(dir)) << "exists already";
    EXPECT_FALSE(FileSystem::createDirectory(Path(temp.path("x/y/z").c_str()))) << "not recursive";

    VkTest::TempDir::write(temp.path("sub/f.txt"), "x");
    const Path file(dir, "/f.txt");
    EXPECT_TRUE(FileSystem::doesFileExist(file));
    EXPECT_FALSE(FileSystem::removeEmptyDirectory(dir)) << "not empty";
    EXPECT_TRUE(FileSystem::deleteFile(file));
    EXPECT_FALSE(FileSystem::doesFileExist(file));
    EXPECT_FALSE(FileSystem::deleteFile(file));
    EXPECT_TRUE(FileSystem::removeEmptyDirectory(dir));
    EXPECT_FALSE(FileSystem::doesFileExist(dir));
    EXPECT_FALSE(FileSystem::doesFileExist(Path()));
}

// The folder "tree" holds a real folder and a link to "outside", and "alias" is a link to "tree".
// This layout tells apart a call that follows links from one that looks at the entry itself.
TEST_F(FileSystemTest, DirectoryTreesAndResolvedPaths) {
    namespace stdfs = std::filesystem;
    const stdfs::path base(temp.dir());
    stdfs::create_directories(base / "tree" / "a");
    stdfs::create_directories(base / "outside");
    VkTest::TempDir::write((base / "tree" / "a" / "f.txt").string(), "x");
    VkTest::TempDir::write((base / "outside" / "keep.txt").string(), "keep");
    // A removal that followed this link would delete keep.txt, which is read back at the end.
    stdfs::create_directory_symlink(base / "outside", base / "tree" / "link");
    stdfs::create_directory_symlink(base / "tree", base / "alias");
    const Path tree((base / "tree").c_str());
    const Path alias((base / "alias").c_str());
    const Path file((base / "outside" / "keep.txt").c_str());

    EXPECT_TRUE(FileSystem::isDirectory(tree));
    // The link leads to a folder, yet it does not count as one; resolvePath below does follow it.
    EXPECT_FALSE(FileSystem::isDirectory(alias));
    EXPECT_FALSE(FileSystem::isDirectory(file));
    EXPECT_FALSE(FileSystem::isDirectory(Path((base / "missing").c_str())));

    String resolved;
    ASSERT_TRUE(FileSystem::resolvePath(Path((base / "alias" / "a" / ".." / "a").c_str()), resolved));
    // The expected text goes through canonical as well, because the temporary folder may itself
    // lie behind a link. Both the alias and the ".." must be gone from the result.
    EXPECT_EQ(stdfs::canonical(base / "tree" / "a").string(), resolved.c_str());
    EXPECT_FALSE(FileSystem::resolvePath(Path((base / "missing").c_str()), resolved));
    String current;
    ASSERT_TRUE(FileSystem::getCurrentDirectory(current));
    EXPECT_EQ(stdfs::current_path().string(), current.c_str());

    // Neither a link nor an unmapped path may start a deletion. That f.txt is still there is
    // checked before the real removal, which would hide the difference.
    EXPECT_FALSE(FileSystem::removeDirectoryTree(alias));
    EXPECT_FALSE(FileSystem::removeDirectoryTree(Path((base / "tree").c_str(), Path::NOT_MAPPED)));
    EXPECT_TRUE(stdfs::exists(base / "tree" / "a" / "f.txt"));
    EXPECT_TRUE(FileSystem::removeDirectoryTree(tree));
    // symlink_status looks at the entry itself, so even a dangling link left under this name would
    // be noticed.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(base / "tree")));
    EXPECT_EQ("keep", VkTest::TempDir::read((base / "outside" / "keep.txt").string()));
}

// Plain files of the folder itself: no links, no folders, nothing below; a folder
// that is a link is refused.
TEST_F(FileSystemTest, PlainFilesOfOneFolder) {
    namespace stdfs = std::filesystem;
    const stdfs::path base(temp.dir());
    stdfs::create_directories(base / "dir" / "sub");
    VkTest::TempDir::write((base / "dir" / "a.pgm").string(), "x");
    VkTest::TempDir::write((base / "dir" / "b.txt").string(), "x");
    VkTest::TempDir::write((base / "dir" / "sub" / "c.pgm").string(), "x");
    VkTest::TempDir::write((base / "target.pgm").string(), "x");
    stdfs::create_symlink(base / "target.pgm", base / "dir" / "link.pgm");
    stdfs::create_directory_symlink(base / "dir", base / "alias");

    AR::Common::Vector<String> names;
    ASSERT_TRUE(FileSystem::listPlainFiles(Path((base / "dir").c_str()), names));
    std::vector<std::string> listed;
    for (const String& n : names) listed.push_back(n.c_str());
    // The order in which a folder lists its entries is not fixed, so the names are sorted before
    // the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ((std::vector<std::string>{"a.pgm", "b.txt"}), listed);
    // The list still holds the two names from the first call; a refused call has to empty it.
    EXPECT_FALSE(FileSystem::listPlainFiles(Path((base / "alias").c_str()), names));
    EXPECT_EQ(0u, names.size());
    EXPECT_FALSE(FileSystem::listPlainFiles(Path((base / "missing").c_str()), names));
}

TEST_F(FileSystemTest, RefusedKindsTouchNothing) {
    VkTest::TempDir::write(temp.path("f.txt"), "x");
    const std::string text = temp.path("f.txt");
    {
        VkTest::KalLogCapture capture;
        // Paths of this kind are refused silently: nothing may reach the log.
        const Path unmapped(text.c_str(), Path::NOT_MAPPED);
        EXPECT_FALSE(FileSystem::doesFileExist(unmapped));
        EXPECT_FALSE(FileSystem::deleteFile(unmapped));
        EXPECT_FALSE(FileSystem::createDirectory(Path(temp.path("d").c_str(), Path::NOT_MAPPED)));
        EXPECT_FALSE(FileSystem::removeEmptyDirectory(Path(temp.dir().c_str(), Path::NOT_MAPPED)));
        EXPECT_EQ(nullptr, fs->openFileForWriting(unmapped, 2));
        EXPECT_EQ(nullptr, fs->openFileForReading(unmapped, 0, 0));
        EXPECT_TRUE(capture.texts().empty());
    }
    {
        VkTest::KalLogCapture capture;
        // This kind is refused too, but each call reports a failed assertion, so two calls leave
        // two texts.
        const Path odd(text.c_str(), static_cast<Path::TYPE>(7));
        EXPECT_FALSE(FileSystem::doesFileExist(odd));
        EXPECT_FALSE(FileSystem::deleteFile(odd));
        const auto texts = capture.texts();
        ASSERT_EQ(2u, texts.size());
        for (const std::string& t : texts) EXPECT_EQ(0u, t.rfind("AR ERROR: AR_ASSERT false ", 0)) << t;
    }
    EXPECT_EQ("x", VkTest::TempDir::read(text));
    struct stat info;
    EXPECT_NE(0, stat(temp.path("d").c_str(), &info));
}

TEST_F(FileSystemTest, PlatformPathRecord) {
    // The fields start out non-null, so the null location checked below must have been written by
    // the call.
    ARFilePath info{reinterpret_cast<const char*>(1), reinterpret_cast<void*>(1)};
    Path::TYPE type = Path::NOT_MAPPED;
    // The record's path takes one unaligned buffer, which deleteFilePathInfo gives back. Counting
    // before and after shows a buffer that was kept, or one taken by a refused call.
    const unsigned int buffers = AR::Common::OS::getNumUnalignedBuffers();
    ASSERT_TRUE(FileSystem::createFilePathInfo(Path("rel/name.txt"), info, type));
    EXPECT_EQ(Path::FILE_SYSTEM, type);
    EXPECT_STREQ("rel/name.txt", info.path);
    EXPECT_EQ(nullptr, info.location);
    EXPECT_EQ(buffers + 1, AR::Common::OS::getNumUnalignedBuffers());
    FileSystem::deleteFilePathInfo(info);
    EXPECT_EQ(buffers, AR::Common::OS::getNumUnalignedBuffers());

    // The type still says FILE_SYSTEM from the call above, so the next check proves that it is
    // written on refusal as well.
    EXPECT_FALSE(FileSystem::createFilePathInfo(Path("x", Path::NOT_MAPPED), info, type));
    EXPECT_EQ(Path::NOT_MAPPED, type);
    EXPECT_EQ(buffers, AR::Common::OS::getNumUnalignedBuffers());

    const Path working = FileSystem::getWorkingDirectory();
    EXPECT_EQ(0u, working.length());
    EXPECT_EQ(Path::FILE_SYSTEM, working.type());
}

TEST_F(FileSystemTest, MemoryFilesAreServedAsSecondReaders) {
    VkTest::KalLogCapture quiet;
    MemoryInFile first(blockWith("first file"));
    MemoryInFile second(blockWith("second"));
    const Path name = second.getPath();
    registerFile(&first);
    registerFile(&second);
    // Moves the registered file away from its start: if the opened reader shared this position, it
    // would begin at 3 and return "ond".
    ASSERT_TRUE(second.setPosition(3));

    InFile* in = fs->openFileForReading(name, 0, 0);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(0u, in->getPosition());
    EXPECT_EQ("second", readAll(in));
    EXPECT_TRUE(name == in->getPath());
    EXPECT_EQ(3u, second.getPosition()) << "the registered file stays untouched";
    InFile::destroy(in);

    in = fs->openFileForReading(first.getPath(), 0, 0);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ("first file", readAll(in));
    InFile::destroy(in);

    // Kind counts in the comparison.
    Path otherKind(name);
    // The text stays the same and only the kind differs, which is enough for the file not to be
    // found.
    otherKind.setType(Path::NOT_MAPPED);
    EXPECT_EQ(nullptr, fs->openFileForReading(otherKind, 0, 0));

    fs->unregisterMemoryInFile(&second);
    EXPECT_EQ(nullptr, fs->openFileForReading(name, 0, 0));
    // Removing a file that is no longer registered must not take out another one; the first file
    // is still served afterwards.
    fs->unregisterMemoryInFile(&second);
    in = fs->openFileForReading(first.getPath(), 0, 0);
    ASSERT_NE(nullptr, in);
    InFile::destroy(in);
}

TEST_F(FileSystemTest, DistinctBuffersHaveDistinctNames) {
    VkTest::KalLogCapture quiet;
    std::vector<MemoryInFile*> files;
    // All 64 files exist at once, so no two can share a buffer. Each holds its own index as text,
    // which shows whether a name led to the right file.
    for (int i = 0; i < 64; ++i) files.push_back(new MemoryInFile(blockWith(std::to_string(i))));
    for (MemoryInFile* file : files) registerFile(file);
    for (int i = 0; i < 64; ++i) {
        InFile* in = fs->openFileForReading(files[i]->getPath(), 0, 0);
        ASSERT_NE(nullptr, in);
        EXPECT_EQ(std::to_string(i), readAll(in));
        InFile::destroy(in);
    }
    // The order matters: the files are unregistered while they exist, then the list is emptied so
    // that TearDown has nothing left to do, and only then are they deleted.
    for (MemoryInFile* file : files) fs->unregisterMemoryInFile(file);
    registered_.clear();
    for (MemoryInFile* file : files) delete file;
}

TEST_F(FileSystemTest, PlatformFileWinsOverMemoryFile) {
    VkTest::KalLogCapture quiet;
    MemoryInFile memory(blockWith("in memory"));
    registerFile(&memory);
    const Path name = memory.getPath();
    InFile* in = fs->openFileForReading(name, 0, 0);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ("in memory", readAll(in));
    InFile::destroy(in);

    // The memory file's name is relative: a disk file of that name in the
    // working folder is found first.
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
    ASSERT_EQ(0, chdir(temp.dir().c_str()));
    VkTest::TempDir::write(name.getFull().c_str(), "on disk");
    in = fs->openFileForReading(name, 0, 0);
    // The working folder belongs to the whole process, so it is put back before the check of the
    // reader can leave the test.
    ASSERT_EQ(0, chdir(previous));
    ASSERT_NE(nullptr, in);
    EXPECT_EQ("on disk", readAll(in));
    InFile::destroy(in);
}

TEST_F(FileSystemTest, BufferBackedMemoryFileServesAnEmptyReader) {
    MemoryInFile growing;
    ASSERT_TRUE(growing.addData("abc", 3));
    registerFile(&growing);
    // Capturing starts after addData and the registration, so the texts come from the opening and
    // what follows it.
    VkTest::KalLogCapture capture;
    InFile* in = fs->openFileForReading(growing.getPath(), 0, 0);
    ASSERT_NE(nullptr, in);
    // The open succeeds, but the reader does not get the 3 bytes that addData stored. It keeps the
    // path and has size 0, and the assertion is reported.
    EXPECT_EQ(0u, in->getSize());
    EXPECT_TRUE(growing.getPath() == in->getPath());
    InFile::destroy(in);
    const auto texts = capture.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(std::string::npos, texts.back().find("AR_ASSERT !nOther.memBuffer ")) << texts.back();
}

TEST_F(FileSystemTest, ExtensionsAreAskedInOrderAfterMemoryFiles) {
    VkTest::KalLogCapture quiet;
    PrefixExtension a("alpha", "mem:a");
    // This prefix also covers "mem:a", so for "mem:abc" only the order of registration decides
    // between the two.
    PrefixExtension b("beta", "mem:");
    // Shares its name with the first extension, to show that a lookup by name returns the one
    // registered earlier.
    PrefixExtension twin("alpha", "never");
    registerExtension(&a);
    registerExtension(&b);
    registerExtension(&twin);

    EXPECT_EQ(&a, fs->getExtension("alpha"));
    EXPECT_EQ(&b, fs->getExtension("beta"));
    EXPECT_EQ(nullptr, fs->getExtension("alph"));
    EXPECT_EQ(nullptr, fs->getExtension(nullptr));

    InFile* in = fs->openFileForReading(Path("mem:abc"), 4, 7);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ("alpha:mem:abc", readAll(in));
    // The second argument of the open arrives as the extension's flags, 4 here and not the 7.
    EXPECT_EQ(4u, a.lastFlags);
    EXPECT_EQ(0, b.calls);
    InFile::destroy(in);

    in = fs->openFileForReading(Path("mem:xyz"), 0, 0);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ("beta:mem:xyz", readAll(in));
    InFile::destroy(in);

    EXPECT_EQ(nullptr, fs->openFileForReading(Path("other"), 0, 0));
    // The first two paths were answered by a and b, so only "other" got as far as the twin.
    EXPECT_EQ(1, twin.calls);

    // A registered memory file comes before any extension.
    MemoryInFile memory(blockWith("memory"));
    registerFile(&memory);
    // With its empty prefix this extension would answer for the memory file's name too, so reading
    // "memory" proves who was asked first.
    PrefixExtension all("all", "");
    registerExtension(&all);
    in = fs->openFileForReading(memory.getPath(), 0, 0);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ("memory", readAll(in));
    InFile::destroy(in);

    fs->unregisterExtension(&a);
    // With a gone, the twin of the same name becomes visible. The second removal of a must touch
    // neither the twin nor b.
    EXPECT_EQ(&twin, fs->getExtension("alpha"));
    fs->unregisterExtension(&a);
    EXPECT_EQ(&b, fs->getExtension("beta"));
}

TEST_F(FileSystemTest, OpeningMissingFilesFails) {
    VkTest::KalLogCapture capture;
    EXPECT_EQ(nullptr, fs->openFileForReading(Path(temp.path("missing").c_str()), 0, 0));
    // Opening with 0 does not create a missing file, which the last check confirms. Opening with 2
    // does create one, but not the folders above it.
    EXPECT_EQ(nullptr, fs->openFileForWriting(Path(temp.path("missing").c_str()), 0));
    EXPECT_EQ(nullptr, fs->openFileForWriting(Path(temp.path("no/dir/file").c_str()), 2));
    EXPECT_FALSE(FileSystem::doesFileExist(Path(temp.path("missing").c_str())));
}

// A size of 0 asks for everything that is left. If the input ends before the size is reached, the
// result is false but the bytes that were there are still copied: 20 asked of 10 gives false and
// 10 bytes.
struct CopyCase {
    size_t inputSize;
    unsigned int size;
    bool result;
    size_t copied;
};

TEST_F(FileSystemTest, CopyFileCopiesFromCurrentPositions) {
    // The large sizes lie around multiples of 65536: 65537 is one more and 131072 is exactly two
    // of them. A copy made in pieces of that size meets both a last piece of one byte and an input
    // that ends with a full piece.
    const CopyCase cases[] = {
        {0, 0, true, 0},           {10, 0, true, 10},         {10, 4, true, 4},
        {10, 20, false, 10},       {70000, 0, true, 70000},   {140000, 65537, true, 65537},
        {131072, 0, true, 131072}, {70000, 70001, false, 70000},
    };
    for (const CopyCase& c : cases) {
        std::string bytes(c.inputSize, '\0');
        // The first term alone repeats every 256 bytes, so the second shifts the pattern by one
        // every 251 bytes. Byte 0 is 0 and byte 65536 is 5, so a piece that was repeated or
        // swapped does not go unnoticed.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        VkTest::TempDir::write(temp.path("in.bin"), bytes);
        InFile* in = fs->openFileForReading(Path(temp.path("in.bin").c_str()), 0, 0);
        // Opening with 2 has to empty the file of the round before: the third case writes 4 bytes
        // where 10 were, and exactly 4 are expected.
        OutFile* out = fs->openFileForWriting(Path(temp.path("out.bin").c_str()), 2);
        ASSERT_NE(nullptr, in);
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(c.result, FileSystem::copyFile(in, out, c.size)) << c.inputSize << " " << c.size;
        InFile::destroy(in);
        // The writer is destroyed before the file is read back, so that no bytes are still waiting
        // in a buffer.
        OutFile::destroy(out);
        EXPECT_EQ(bytes.substr(0, c.copied), VkTest::TempDir::read(temp.path("out.bin")))
            << c.inputSize << " " << c.size;
    }

    VkTest::TempDir::write(temp.path("in.bin"), "0123456789");
    InFile* in = fs->openFileForReading(Path(temp.path("in.bin").c_str()), 0, 0);
    OutFile* out = fs->openFileForWriting(Path(temp.path("out.bin").c_str()), 2);
    // Neither side starts at 0: the input gives "678" from position 6, and the output puts them
    // behind its "ab".
    ASSERT_TRUE(in->setPosition(6));
    ASSERT_EQ(2, out->write("ab", 2));
    EXPECT_TRUE(FileSystem::copyFile(in, out, 3));
    InFile::destroy(in);
    OutFile::destroy(out);
    EXPECT_EQ("ab678", VkTest::TempDir::read(temp.path("out.bin")));
}

// Takes at most a given number of bytes.
class ShortOutFile : public OutFile {
public:
    explicit ShortOutFile(unsigned int room) : room_(room) {}
    bool setPosition(unsigned int) override { return false; }
    unsigned int getPosition() override { return static_cast<unsigned int>(data.size()); }
    // Takes only what still fits and returns that count, so a full file answers 0 and not an
    // error. With room for 70000, a write of 65536 leaves 4464 for the next one.
    int write(const void* src, unsigned int count) override {
        const unsigned int n = count < room_ ? count : room_;
        data.append(static_cast<const char*>(src), n);
        room_ -= n;
        return static_cast<int>(n);
    }
    int write(const String& text) override { return write(text.c_str(), text.length()); }
    int writeFormated(const char*, ...) override { return 0; }
    Path getPath() override { return Path(); }
    std::string data;

private:
    unsigned int room_;
};

TEST_F(FileSystemTest, CopyFileStopsAtAShortWrite) {
    std::string bytes(100000, 'q');
    MemoryInFile in(blockWith(bytes));
    ShortOutFile out(70000);
    // All 100000 bytes are asked for and only 70000 fit. The copy must report failure, and what
    // was taken stays in the output.
    EXPECT_FALSE(FileSystem::copyFile(&in, &out, 0));
    EXPECT_EQ(70000u, out.data.size());

    MemoryInFile again(blockWith("abc"));
    // Room for exactly the input's 3 bytes: filling the output to its last byte is not a short
    // write.
    ShortOutFile enough(3);
    EXPECT_TRUE(FileSystem::copyFile(&again, &enough, 0));
    EXPECT_EQ("abc", enough.data);
}

}  // namespace
