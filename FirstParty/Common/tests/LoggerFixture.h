// Test helpers around the process-wide logger: a target that collects the lines
// written while it lives, and a guard that puts the logger's settings back.
#ifndef AR_COMMON_TESTS_LOGGERFIXTURE_H
#define AR_COMMON_TESTS_LOGGERFIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "AR/Common/LogFilter.h"
#include "AR/Common/LogTarget.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"

class LogLines : public AR::Common::LogTarget {
public:
    LogLines() { AR::Common::Logger::getInstance().addTarget(this); }
    ~LogLines() override { AR::Common::Logger::getInstance().removeTarget(this); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    void writeLine(const char* line) override { lines.push_back(line); }

    std::vector<std::string> lines;
};

// Restores level, flags, log file and filter entries at the end of a test.
class LoggerSettingsGuard {
public:
    LoggerSettingsGuard() : level(AR::Common::Logger::getInstance().getLevel()), flags(0) {
        for (uint32_t bit = 1; bit <= 32; bit <<= 1) {
            if (AR::Common::Logger::getInstance().getFlag(bit)) flags |= bit;
        }
    }
    ~LoggerSettingsGuard() {
        AR::Common::Logger& logger = AR::Common::Logger::getInstance();
        logger.setFile(AR::Common::Path(), true, false);
        logger.getLogFilter().children.clear();
        logger.setLevel(level);
        logger.setFlag(63, false);
        logger.setFlag(flags, true);
    }
    LoggerSettingsGuard(const LoggerSettingsGuard&) = delete;
    LoggerSettingsGuard& operator=(const LoggerSettingsGuard&) = delete;

private:
    int level;
    uint32_t flags;
};

#endif
