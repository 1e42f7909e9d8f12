/*
 * Records the lines the shared logger emits while a capture object lives, so that a test can count
 * them, then puts the logger's settings back. Construction saves level, flags and filter and
 * registers the object as a target. writeLine() collects under a mutex, and the counting methods
 * pass a copy from lines() to LineCounts.
 */
#include "VkTest/LogCapture.h"

#include "VkTest/LineCounts.h"

#include "AR/Common/LogFilter.h"
#include "AR/Common/Path.h"

namespace VkTest {

namespace {
const uint32_t ALL_FLAGS = AR::Common::Logger::FLAG_TIMEDATE | AR::Common::Logger::FLAG_CONSOLE |
                           AR::Common::Logger::FLAG_FUNCTION | AR::Common::Logger::FLAG_FILENAME |
                           AR::Common::Logger::FLAG_FILTER | AR::Common::Logger::FLAG_LEVEL;
}  // namespace

// The delegated constructor runs first, so the old settings are saved before this body replaces
// them. With flags = 0 every flag in ALL_FLAGS stays off.
LogCapture::LogCapture(int level, uint32_t flags) : LogCapture(KEEP_SETTINGS) {
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    logger.setFlag(ALL_FLAGS, false);
    if (flags != 0) logger.setFlag(flags, true);
    logger.setLevel(level);
}

LogCapture::LogCapture(KeepSettings)
    : previousLevel_(0), previousFlags_(0), previousFilter_(AR::Common::Logger::getInstance().getLogFilter()) {
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    previousLevel_ = logger.getLevel();
    for (uint32_t bit = 1; bit <= AR::Common::Logger::FLAG_LEVEL; bit <<= 1) {
        if (logger.getFlag(bit)) previousFlags_ |= bit;
    }
    logger.addTarget(this);
}

LogCapture::~LogCapture() {
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    logger.removeTarget(this);
    logger.setFile(AR::Common::Path(), true, false);
    logger.setLevel(previousLevel_);
    // The cast selects LogFilterNode's assignment, which writes into the logger's own filter
    // object.
    static_cast<AR::Common::LogFilterNode&>(logger.getLogFilter()) = previousFilter_;
    // Clearing comes first because setting previousFlags_ alone would leave on a flag that was
    // switched on during the capture.
    logger.setFlag(ALL_FLAGS, false);
    if (previousFlags_ != 0) logger.setFlag(previousFlags_, true);
}

void LogCapture::writeLine(const char* line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
}

std::vector<std::string> LogCapture::lines() const {
    // The copy is made under the lock, so callers can scan it while other threads keep logging.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::messages() const { return LineCounts::messages(lines()); }

int LogCapture::count(const std::string& text) const { return LineCounts::count(lines(), text); }

int LogCapture::countEnding(const std::string& text) const { return LineCounts::countEnding(lines(), text); }

int LogCapture::countExactly(const std::string& text) const { return LineCounts::countExactly(lines(), text); }

int LogCapture::countStartingWith(const std::string& prefix) const {
    return LineCounts::countStartingWith(lines(), prefix);
}

int LogCapture::asserts(const std::string& expression) const { return LineCounts::asserts(lines(), expression); }

int LogCapture::allAsserts() const { return LineCounts::allAsserts(lines()); }

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace VkTest
