#include "AR/Common/NumpyDumpImpl.h"

#include "VkTest/TempDir.h"
#include "VkTest/KalLogCapture.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using AR::Common::ArrayView;
using AR::Common::NumpyDumpImpl;

namespace {

// What a ".npy" 1.0 reader needs: the magic, the header and the row count.
struct NpyFile {
    bool valid = false;
    uint16_t headerLength = 0;
    std::string header;
    long rows = -1;
    std::string data;
};

NpyFile parseNpy(const std::string& bytes) {
    NpyFile npy;
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0 || bytes[6] != 1 || bytes[7] != 0) return npy;
    npy.headerLength = static_cast<uint16_t>(static_cast<uint8_t>(bytes[8]) | (static_cast<uint8_t>(bytes[9]) << 8));
    if (bytes.size() < 10u + npy.headerLength) return npy;
    npy.header = bytes.substr(10, npy.headerLength);
    npy.data = bytes.substr(10 + npy.headerLength);
    const std::string shapeKey = "'shape': (";
    const size_t shape = npy.header.find(shapeKey);
    if (shape == std::string::npos) return npy;
    npy.rows = std::stol(npy.header.substr(shape + shapeKey.size()));
    npy.valid = npy.header.back() == '\n' && (10 + npy.headerLength) % 16 == 0;
    return npy;
}

template <class T>
std::string rawBytes(const T& value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

const char* kTimeNames[] = {"time", "IsSlice"};

}  // namespace

// A dump that nothing writes into leaves no file and says nothing; the first
// row creates the file (with an INFO line) and its header.
TEST(NumpyDumpImpl, TheFirstRowCreatesTheFile) {
    VkTest::TempDir folder;
    const std::string file = folder.path("InstateMapFeat.npy");
    VkTest::LogCapture capture;
    {
        NumpyDumpImpl<int64_t, int32_t> unused(ArrayView<const char*>(kTimeNames, 2), file.c_str());
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(capture.lines().empty());

    NumpyDumpImpl<int64_t, int32_t> dump(ArrayView<const char*>(kTimeNames, 2), file.c_str());
    EXPECT_FALSE(std::filesystem::exists(file));
    dump.dump(-5, 1);
    const std::string dictionary =
        "{'descr': [('time','<i8'),('IsSlice','<i4'),], 'fortran_order': False, 'shape': (1,), }";
    // The count field's 7 blanks after "(1,), }", then the padding's 7 blanks
    // and the line feed: 10 + 102 bytes, then the row.
    const std::string expected = std::string("\x93NUMPY\x01\x00\x66\x00", 10) + dictionary + "       " + "       \n" +
                                 rawBytes(int64_t(-5)) + rawBytes(int32_t(1));
    const std::string bytes = VkTest::TempDir::read(file);
    EXPECT_EQ(expected, bytes);
    EXPECT_EQ(124u, bytes.size());
    EXPECT_EQ(std::vector<std::string>{"AR INFO: NumpyDumpImpl create file " + file + "\n"}, capture.lines());
}

TEST(NumpyDumpImpl, ShapeFollowsEveryRow) {
    VkTest::TempDir folder;
    const std::string file = folder.path("rows.npy");
    NumpyDumpImpl<int64_t, int32_t> dump(ArrayView<const char*>(kTimeNames, 2), file.c_str());
    const std::pair<int64_t, int32_t> rows[] = {{-5, 1}, {1234567890123LL, -2}, {0, 0x7FFFFFFF}};
    std::string expectedData;
    int count = 0;
    for (const auto& row : rows) {
        dump.dump(row.first, row.second);
        ++count;
        expectedData += rawBytes(row.first) + rawBytes(row.second);
        // Readable after every row: the header is flushed with the row.
        const std::string bytes = VkTest::TempDir::read(file);
        const NpyFile npy = parseNpy(bytes);
        ASSERT_TRUE(npy.valid);
        EXPECT_EQ(count, npy.rows);
        EXPECT_EQ(102u, npy.headerLength);
        EXPECT_EQ(10u + 102u + 12u * count, bytes.size());
        EXPECT_EQ(expectedData, npy.data);
    }
    const std::string header = parseNpy(VkTest::TempDir::read(file)).header;
    // The 13 characters after the opening bracket: the count, the closing
    // characters and blanks; the padding after them is untouched.
    EXPECT_EQ("{'descr': [('time','<i8'),('IsSlice','<i4'),], 'fortran_order': False, 'shape': (3,), }"
              "              \n",
              header);
}

TEST(NumpyDumpImpl, ColumnTypeEntriesAndRowLayout) {
    VkTest::TempDir folder;
    const std::string file = folder.path("types.npy");
    const char* names[] = {"a", "b", "c", "d", "e", "pt", "xyz"};
    typedef AR::Math::Vector<float, 2> Vec2;
    typedef AR::Math::Vector<float, 3> Vec3;
    NumpyDumpImpl<int64_t, int32_t, uint16_t, uint32_t, uint64_t, Vec2, Vec3> dump(ArrayView<const char*>(names, 7),
                                                                                   file.c_str());
    dump.dump(-1, -2, 65535, 4000000000u, 18000000000000000000ull, Vec2(1.5f, -2.25f), Vec3(0.f, 1.f, 3.5f));

    const NpyFile npy = parseNpy(VkTest::TempDir::read(file));
    ASSERT_TRUE(npy.valid);
    EXPECT_EQ(0u, npy.header.find("{'descr': [('a','<i8'),('b','<i4'),('c','<u2'),('d','<u4'),('e','<u8'),"
                                  "('pt','<f4',(2,)),('xyz','<f4',(3,)),], 'fortran_order': False, 'shape': (1,), }"))
        << npy.header;
    const float floats[5] = {1.5f, -2.25f, 0.f, 1.f, 3.5f};
    const std::string expected = rawBytes(int64_t(-1)) + rawBytes(int32_t(-2)) + rawBytes(uint16_t(65535)) +
                                 rawBytes(uint32_t(4000000000u)) + rawBytes(uint64_t(18000000000000000000ull)) +
                                 std::string(reinterpret_cast<const char*>(floats), sizeof(floats));
    EXPECT_EQ(46u, expected.size());
    EXPECT_EQ(expected, npy.data);
}

TEST(NumpyDumpImpl, HeaderLengthKeepsSixteenByteAlignment) {
    // Names of every length move the dictionary's end through all 16 residues.
    VkTest::TempDir folder;
    for (int length = 1; length <= 16; ++length) {
        const std::string name(static_cast<size_t>(length), 'n');
        const char* names[] = {name.c_str()};
        const std::string file = folder.path("n" + std::to_string(length) + ".npy");
        {
            NumpyDumpImpl<uint16_t> dump(ArrayView<const char*>(names, 1), file.c_str());
            dump.dump(7);
        }
        const std::string bytes = VkTest::TempDir::read(file);
        const NpyFile npy = parseNpy(bytes);
        ASSERT_TRUE(npy.valid) << length;
        EXPECT_EQ(1, npy.rows);
        EXPECT_EQ(0u, (10u + npy.headerLength) % 16) << length;
        // After "(1,), }" come the 7 blanks that end the count field, then the padding.
        const size_t lastBrace = npy.header.rfind('}');
        const size_t dictionaryLength = lastBrace + 1 + 7;
        const size_t padding = npy.header.size() - lastBrace - 2 - 7;
        EXPECT_EQ(15 - (dictionaryLength + 10) % 16, padding) << length;
        EXPECT_EQ(10u + npy.headerLength + 2u, bytes.size());
    }
}

// The first row after open truncates the file and restarts the count.
TEST(NumpyDumpImpl, OpenAgainTruncatesAndRestartsTheCount) {
    VkTest::TempDir folder;
    const std::string first = folder.path("first.npy");
    const std::string second = folder.path("second.npy");
    NumpyDumpImpl<int64_t, int32_t> dump(ArrayView<const char*>(kTimeNames, 2), first.c_str());
    dump.dump(1, 2);
    dump.dump(3, 4);
    dump.open(first.c_str());
    NpyFile npy = parseNpy(VkTest::TempDir::read(first));
    EXPECT_EQ(2, npy.rows);
    dump.dump(5, 6);
    npy = parseNpy(VkTest::TempDir::read(first));
    EXPECT_EQ(1, npy.rows);
    EXPECT_EQ(rawBytes(int64_t(5)) + rawBytes(int32_t(6)), npy.data);

    // Opening another file leaves the first one as it was.
    dump.open(second.c_str());
    EXPECT_FALSE(std::filesystem::exists(second));
    dump.dump(7, 8);
    EXPECT_EQ(1, parseNpy(VkTest::TempDir::read(first)).rows);
    EXPECT_EQ(1, parseNpy(VkTest::TempDir::read(second)).rows);
}

TEST(NumpyDumpImpl, FailedOpenIgnoresRows) {
    VkTest::TempDir folder;
    const std::string file = folder.path("missing/dump.npy");
    VkTest::LogCapture capture;
    VkTest::KalLogCapture platform;
    NumpyDumpImpl<int64_t, int32_t> dump(ArrayView<const char*>(kTimeNames, 2), file.c_str());
    dump.dump(1, 2);
    dump.dump(3, 4);
    // One attempt: between the two lines the platform file layer reports the failed open.
    const std::vector<std::string> expected = {"AR INFO: NumpyDumpImpl create file " + file + "\n",
                                               "AR ERROR: NumpyDumpImpl create file " + file + " failed\n"};
    EXPECT_EQ(expected, capture.lines());
    EXPECT_EQ(1, platform.countExactly("arFileOpen(): Failed to open file: " + file));
    EXPECT_EQ("", VkTest::TempDir::read(file));
}

TEST(NumpyDumpImpl, WrongNameCountIsReportedAndTheFileWritten) {
    VkTest::TempDir folder;
    const std::string file = folder.path("names.npy");
    const char* names[] = {"only"};
    VkTest::LogCapture capture;
    NumpyDumpImpl<int32_t, int32_t> dump(ArrayView<const char*>(names, 1), file.c_str());
    dump.dump(1, 2);
    const auto texts = capture.lines();
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(0u, texts[0].rfind("AR ERROR: AR_ASSERT sizeof...(A) == columnNames.size() ", 0)) << texts[0];
    EXPECT_EQ("AR INFO: NumpyDumpImpl create file " + file + "\n", texts[1]);
    const NpyFile npy = parseNpy(VkTest::TempDir::read(file));
    EXPECT_TRUE(npy.valid);
    EXPECT_EQ(1, npy.rows);
    EXPECT_EQ(0u, npy.header.find("{'descr': [('only','<i4'),('','<i4'),]")) << npy.header;
}

TEST(NumpyDumpImpl, RowsFromSeveralThreadsStayWhole) {
    VkTest::TempDir folder;
    const std::string file = folder.path("threads.npy");
    const char* names[] = {"thread", "seq"};
    NumpyDumpImpl<int32_t, int64_t> dump(ArrayView<const char*>(names, 2), file.c_str());
    const int threads = 4;
    const int perThread = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&dump, t] {
            for (int i = 0; i < perThread; ++i) dump.dump(t, int64_t(t) * 1000000 + i);
        });
    }
    for (std::thread& w : workers) w.join();

    const NpyFile npy = parseNpy(VkTest::TempDir::read(file));
    ASSERT_TRUE(npy.valid);
    EXPECT_EQ(threads * perThread, npy.rows);
    ASSERT_EQ(size_t(threads * perThread * 12), npy.data.size());
    std::set<int64_t> seen;
    for (size_t offset = 0; offset < npy.data.size(); offset += 12) {
        int32_t t;
        int64_t seq;
        std::memcpy(&t, npy.data.data() + offset, 4);
        std::memcpy(&seq, npy.data.data() + offset + 4, 8);
        EXPECT_EQ(t, seq / 1000000) << offset;
        seen.insert(seq);
    }
    EXPECT_EQ(size_t(threads * perThread), seen.size());
}
