/*
 * Gives a test a fresh folder that is deleted with its contents on destruction, binary file
 * helpers, and a temporary change of working directory. Failure to create, remove or enter a
 * folder is a non-fatal gtest expectation, so the test runs on.
 */
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace VkTest {

TempDir::TempDir() {
    std::string base = ::testing::TempDir();
    if (base.empty()) base = "/tmp/";
    if (base.back() != '/') base += '/';
    std::string pattern = base + "vk_XXXXXX";
    // mkdtemp() replaces the X characters in place, so it needs a writable buffer. On failure dir_
    // stays empty and the destructor removes nothing.
    if (mkdtemp(&pattern[0]) != nullptr) dir_ = pattern;
    EXPECT_FALSE(dir_.empty()) << "cannot make a folder under " << base;
}

TempDir::~TempDir() {
    // Only ever the folder this helper made: a non-empty path from mkdtemp.
    if (dir_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
    EXPECT_FALSE(error) << "cannot remove " << dir_ << ": " << error.message();
}

bool TempDir::write(const std::string& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::string TempDir::read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    // A file that cannot be opened reads as an empty string, just like an empty file.
    all << in.rdbuf();
    return all.str();
}

bool TempDir::exists(const std::string& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

ScopedWorkingDir::ScopedWorkingDir(const std::string& dir) {
    char buffer[PATH_MAX];
    // If getcwd() fails, previous_ stays empty and the destructor leaves the working directory
    // alone.
    if (getcwd(buffer, sizeof(buffer)) != nullptr) previous_ = buffer;
    EXPECT_EQ(0, chdir(dir.c_str())) << "cannot enter " << dir;
}

ScopedWorkingDir::~ScopedWorkingDir() {
    if (!previous_.empty()) {
        EXPECT_EQ(0, chdir(previous_.c_str()));
    }
}

}  // namespace VkTest
