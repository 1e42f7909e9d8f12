// Test helper: a fresh folder under /tmp, removed with its contents at the end.
#ifndef AR_COMMON_TESTS_TEMPFOLDER_H
#define AR_COMMON_TESTS_TEMPFOLDER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Owns one uniquely named folder for as long as the object lives. Copying is deleted because two
// owners would both remove the same folder.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        // On failure dir_ stays empty, and the destructor then removes nothing.
        char pattern[] = "/tmp/arfs_XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
        EXPECT_FALSE(dir_.empty());
    }
    ~TempFolder() {
        if (dir_.empty()) return;
        const std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void write(const std::string& file, const std::string& bytes) {
        std::ofstream out(file, std::ios::binary);
        out << bytes;
    }
    // A file that cannot be opened reads as an empty string, just like an empty file.
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    std::string dir_;
};

#endif
