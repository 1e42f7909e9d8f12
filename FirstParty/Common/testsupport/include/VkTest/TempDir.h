// Test support: a fresh folder under GoogleTest's temporary directory, removed
// with its contents when the helper goes.
#ifndef VKTEST_TEMPDIR_H
#define VKTEST_TEMPDIR_H

#include <string>

namespace VkTest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Whole-file helpers for fixtures; write returns false when the file cannot be written.
    static bool write(const std::string& file, const std::string& bytes);
    static std::string read(const std::string& file);
    static bool exists(const std::string& file);

private:
    std::string dir_;
};

// Makes a TempDir the working directory while it lives (for code that writes
// into the working folder); the previous one is restored.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::string& dir);
    ~ScopedWorkingDir();
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::string previous_;
};

}  // namespace VkTest

#endif
