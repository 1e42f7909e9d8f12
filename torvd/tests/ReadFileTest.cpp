#include "torvd/torvd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

struct Case {
    const char* label;
    bool exists;
    std::string content;
    int expectedCount;
    std::string expectedText;  // buffer text; for -1 the untouched buffer
};

TEST(ReadFile, KeepsAtMost31CharactersAndDropsOneTrailingLineFeed) {
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    const std::string thirtyA(30, 'a');
    const Case cases[] = {
        {"number and line feed", true, "85\n", 2, "85"},
        {"number only", true, "250", 3, "250"},
        {"two line feeds", true, "85\n\n", 3, "85\n"},
        {"only a line feed", true, "\n", 0, ""},
        {"40 characters", true, forty, 31, forty.substr(0, 31)},
        {"line feed as 31st byte", true, thirtyA + "\nb", 30, thirtyA},
        {"empty file", true, "", -1, "untouched"},
        {"missing file", false, "", -1, "untouched"},
    };
    std::string dir = ::testing::TempDir() + "readfileXXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/value";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::remove(path.c_str());
        if (c.exists) std::ofstream(path, std::ios::binary) << c.content;
        char buffer[torvd::kValueBufferSize];
        std::memset(buffer, 0x7F, sizeof buffer);
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(torvd::read_file(path.c_str(), buffer), c.expectedCount);
        EXPECT_EQ(std::string(buffer), c.expectedText);
    }
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

}  // namespace
