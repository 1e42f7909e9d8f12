#include "torvd/torvd.h"

#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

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
    VkTest::TempDir dir;
    const std::string path = dir.path("value");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::remove(path.c_str());
        if (c.exists) VkTest::TempDir::write(path, c.content);
        char buffer[torvd::kValueBufferSize];
        std::memset(buffer, 0x7F, sizeof buffer);
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(torvd::read_file(path.c_str(), buffer), c.expectedCount);
        EXPECT_EQ(std::string(buffer), c.expectedText);
    }
}

}  // namespace
