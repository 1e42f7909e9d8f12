// Test support: a program run as a user runs it from a shell, each argument
// quoted, with its exit status and what it wrote to standard output and
// standard error (through files in a scratch folder).
#ifndef VKTEST_RUNPROGRAM_H
#define VKTEST_RUNPROGRAM_H

#include "VkTest/TempDir.h"

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace VkTest {

struct ProgramRun {
    // -1 when the program did not exit by itself (a signal ended it).
    int exitCode;
    std::string out;
    std::string err;
};

// The text in single quotes for the shell, a quote inside it kept.
inline std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args, const TempDir& scratch) {
    std::string command = shellQuoted(program);
    for (const std::string& a : args) command += " " + shellQuoted(a);
    const std::string out = scratch.path("stdout.txt"), err = scratch.path("stderr.txt");
    const int status = std::system((command + " >" + shellQuoted(out) + " 2>" + shellQuoted(err)).c_str());
    return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, TempDir::read(out), TempDir::read(err)};
}

}  // namespace VkTest

#endif
