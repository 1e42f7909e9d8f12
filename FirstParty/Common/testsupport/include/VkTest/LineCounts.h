// Test support: the counts both log captures offer over the lines they hold
// ("AR <LEVEL>: <message>", a line break possibly at the end).
#ifndef VKTEST_LINECOUNTS_H
#define VKTEST_LINECOUNTS_H

#include <string>
#include <vector>

namespace VkTest {
namespace LineCounts {

// The line without its line break.
std::string withoutBreak(std::string line);
// The lines without their line break and without the "AR " prefix.
std::vector<std::string> messages(const std::vector<std::string>& lines);
// Lines that contain text.
int count(const std::vector<std::string>& lines, const std::string& text);
// Lines whose message ends with text, which starts the message or follows a blank.
int countEnding(const std::vector<std::string>& lines, const std::string& text);
// Lines that are exactly text, line break aside.
int countExactly(const std::vector<std::string>& lines, const std::string& text);
// Lines that start with prefix.
int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix);
// Assertion reports of exactly this expression, and of any.
int asserts(const std::vector<std::string>& lines, const std::string& expression);
int allAsserts(const std::vector<std::string>& lines);

}  // namespace LineCounts
}  // namespace VkTest

#endif
