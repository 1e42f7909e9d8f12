// Test helper: collects the logger's lines, undecorated, while it lives.
#ifndef TRACKERINTERFACE_TESTS_LOGLINES_H
#define TRACKERINTERFACE_TESTS_LOGLINES_H

#include "AR/Common/LogTarget.h"
#include "AR/Common/Logger.h"

#include <algorithm>
#include <string>
#include <vector>

// Registers itself with the process-wide logger for its lifetime and stores each line handed to
// it, so a test can count exact texts or prefixes afterwards. The constructor saves the logger's
// level, sets its own and clears the decorating flags before registering; the destructor
// unregisters and puts the saved level back.
class LogLines : public AR::Common::LogTarget {
public:
    explicit LogLines(int level = AR::Common::Logger::LEVEL_VERBOSE) {
        AR::Common::Logger& logger = AR::Common::Logger::getInstance();
        previousLevel_ = logger.getLevel();
        logger.setLevel(level);
        logger.setFlag(AR::Common::Logger::FLAG_TIMEDATE | AR::Common::Logger::FLAG_FUNCTION |
                           AR::Common::Logger::FLAG_FILENAME | AR::Common::Logger::FLAG_LEVEL |
                           AR::Common::Logger::FLAG_CONSOLE,
                       false);
        logger.addTarget(this);
    }
    ~LogLines() override {
        AR::Common::Logger& logger = AR::Common::Logger::getInstance();
        // The logger was given this object's address, so it must let go before lines is destroyed.
        logger.removeTarget(this);
        logger.setLevel(previousLevel_);
    }

    void writeLine(const char* line) override { lines.push_back(line); }

    size_t count(const std::string& line) const { return static_cast<size_t>(std::count(lines.begin(), lines.end(), line)); }
    // A line shorter than the prefix never matches; an empty prefix matches each line.
    size_t countStartingWith(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }

    std::vector<std::string> lines;

private:
    int previousLevel_;
};

#endif
