// Test support: collects the logger's lines while it lives. The logger's level,
// every flag and the filter entries are restored afterwards and a log file set
// meanwhile is dropped, so no test leaves the process-wide logger changed for
// the next one.
#ifndef VKTEST_LOGCAPTURE_H
#define VKTEST_LOGCAPTURE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "AR/Common/LogFilterNode.h"
#include "AR/Common/LogTarget.h"
#include "AR/Common/Logger.h"

namespace VkTest {

class LogCapture : public AR::Common::LogTarget {
public:
    // Lines read "AR <LEVEL>: <message>" with the default flags (the level
    // prefix only; no console copy, time, function or file name).
    explicit LogCapture(int level = AR::Common::Logger::LEVEL_VERBOSE,
                        uint32_t flags = AR::Common::Logger::FLAG_LEVEL);
    // Captures with the logger's level and flags as they are (for tests of the
    // settings themselves); they are restored all the same.
    enum KeepSettings { KEEP_SETTINGS };
    explicit LogCapture(KeepSettings);
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void writeLine(const char* line) override;

    // Copies of the lines so far, as written (line breaks kept).
    std::vector<std::string> lines() const;
    // The lines without their line break and without the "AR " prefix:
    // "<LEVEL>: <message>".
    std::vector<std::string> messages() const;
    // Lines that contain text.
    int count(const std::string& text) const;
    // Lines whose message (after the decoration, before the line break) is exactly text.
    int countEnding(const std::string& text) const;
    // Lines that are exactly text, line break aside.
    int countExactly(const std::string& text) const;
    // Lines that start with prefix (decoration included).
    int countStartingWith(const std::string& prefix) const;
    // Assertion reports of exactly this expression, and of any.
    int asserts(const std::string& expression) const;
    int allAsserts() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int previousLevel_;
    uint32_t previousFlags_;
    AR::Common::LogFilterNode previousFilter_;
};

}  // namespace VkTest

#endif
