#include "VkTest/LogCapture.h"

#include "AR/Common/LogFilter.h"
#include "AR/Common/Path.h"

namespace VkTest {

namespace {
const uint32_t ALL_FLAGS = AR::Common::Logger::FLAG_TIMEDATE | AR::Common::Logger::FLAG_CONSOLE |
                           AR::Common::Logger::FLAG_FUNCTION | AR::Common::Logger::FLAG_FILENAME |
                           AR::Common::Logger::FLAG_FILTER | AR::Common::Logger::FLAG_LEVEL;

std::string withoutBreak(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}
}  // namespace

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
    static_cast<AR::Common::LogFilterNode&>(logger.getLogFilter()) = previousFilter_;
    logger.setFlag(ALL_FLAGS, false);
    if (previousFlags_ != 0) logger.setFlag(previousFlags_, true);
}

void LogCapture::writeLine(const char* line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
        std::string m = withoutBreak(l);
        out.push_back(m.compare(0, 3, "AR ") == 0 ? m.substr(3) : m);
    }
    return out;
}

int LogCapture::count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines()) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
}

int LogCapture::countEnding(const std::string& text) const {
    int n = 0;
    for (const std::string& raw : lines()) {
        const std::string l = withoutBreak(raw);
        if (l.size() < text.size()) continue;
        const size_t start = l.size() - text.size();
        const bool boundary = start == 0 || l[start - 1] == ' ';
        n += boundary && l.compare(start, text.size(), text) == 0 ? 1 : 0;
    }
    return n;
}

int LogCapture::countExactly(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines()) n += withoutBreak(l) == text ? 1 : 0;
    return n;
}

int LogCapture::countStartingWith(const std::string& prefix) const {
    int n = 0;
    for (const std::string& l : lines()) n += l.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
}

int LogCapture::asserts(const std::string& expression) const { return count("AR_ASSERT " + expression + " "); }

int LogCapture::allAsserts() const { return count("AR_ASSERT "); }

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

}  // namespace VkTest
