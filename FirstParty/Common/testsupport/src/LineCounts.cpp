/*
 * Matches a text against log lines: anywhere, at the end, at the start or as the whole line. The
 * functions keep no state, and a line adds at most one to a count however often the text occurs in
 * it. Line breaks are stripped where the end of the line matters.
 */
#include "VkTest/LineCounts.h"

namespace VkTest {
namespace LineCounts {

std::string withoutBreak(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::vector<std::string> messages(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        std::string m = withoutBreak(l);
        // On a line shorter than three characters compare sees just what is there, so the line
        // stays whole.
        out.push_back(m.compare(0, 3, "AR ") == 0 ? m.substr(3) : m);
    }
    return out;
}

int count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
}

int countEnding(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& raw : lines) {
        const std::string l = withoutBreak(raw);
        // Without this check the unsigned subtraction below would wrap around.
        if (l.size() < text.size()) continue;
        const size_t start = l.size() - text.size();
        // For "done", "AR INFO: done" has start 9 and a blank at 8, so it counts; "AR INFO:
        // undone" has 'n' before start and does not.
        const bool boundary = start == 0 || l[start - 1] == ' ';
        n += boundary && l.compare(start, text.size(), text) == 0 ? 1 : 0;
    }
    return n;
}

int countExactly(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const std::string& l : lines) n += withoutBreak(l) == text ? 1 : 0;
    return n;
}

int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines) n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

int asserts(const std::vector<std::string>& lines, const std::string& expression) {
    // The closing blank keeps "ready" from matching "readyCount".
    return count(lines, "AR_ASSERT " + expression + " ");
}

int allAsserts(const std::vector<std::string>& lines) { return count(lines, "AR_ASSERT "); }

}  // namespace LineCounts
}  // namespace VkTest
