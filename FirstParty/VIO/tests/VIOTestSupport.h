// Test helpers of the VIO component: a capture of the log lines written while
// it lives (at a chosen logger level, restored afterwards) and configuration
// trees built from key/value pairs.
#ifndef VIO_TESTS_VIOTESTSUPPORT_H
#define VIO_TESTS_VIOTESTSUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AR/Common/ConfigNode.h"
#include "AR/Common/LogTarget.h"
#include "AR/Common/Logger.h"

namespace VIOTest {

class LogCapture : public AR::Common::LogTarget {
public:
    // Lines read "AR <LEVEL>: <message>" while the capture lives; the console
    // copy is switched off.
    explicit LogCapture(int level = AR::Common::Logger::LEVEL_VERBOSE)
        : previousLevel(AR::Common::Logger::getInstance().getLevel()), previousFlags(0) {
        AR::Common::Logger& logger = AR::Common::Logger::getInstance();
        for (uint32_t bit = 1; bit <= 32; bit <<= 1) {
            if (logger.getFlag(bit)) previousFlags |= bit;
        }
        logger.setFlag(63, false);
        logger.setFlag(AR::Common::Logger::FLAG_LEVEL, true);
        logger.setLevel(level);
        logger.addTarget(this);
    }
    ~LogCapture() override {
        AR::Common::Logger& logger = AR::Common::Logger::getInstance();
        logger.removeTarget(this);
        logger.setLevel(previousLevel);
        logger.setFlag(63, false);
        logger.setFlag(previousFlags, true);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void writeLine(const char* line) override { lines.push_back(line); }

    // Lines that contain text.
    int count(const std::string& text) const {
        int n = 0;
        for (const std::string& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Lines whose message (after the logger's decoration, before the line
    // break) is exactly text.
    int countEnding(const std::string& text) const {
        int n = 0;
        for (std::string l : lines) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            const size_t start = l.size() >= text.size() ? l.size() - text.size() : 0;
            const bool boundary = start == 0 || l[start - 1] == ' ';
            n += l.size() >= text.size() && boundary && l.compare(start, text.size(), text) == 0 ? 1 : 0;
        }
        return n;
    }
    // The lines as "<LEVEL>: <message>", without the line break.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (std::string l : lines) {
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            out.push_back(l.compare(0, 3, "AR ") == 0 ? l.substr(3) : l);
        }
        return out;
    }
    int asserts(const std::string& expression) const { return count("AR_ASSERT " + expression + " "); }
    int allAsserts() const { return count("AR_ASSERT "); }
    void clear() { lines.clear(); }

    std::vector<std::string> lines;

private:
    int previousLevel;
    uint32_t previousFlags;
};

typedef std::vector<std::pair<std::string, std::string>> Keys;

// A tree "<Config><SFConfig/></Config>" with the attributes at the dotted keys.
inline std::unique_ptr<AR::Common::ConfigNode> makeConfig(const Keys& keys, bool withSFConfig = true) {
    std::unique_ptr<AR::Common::ConfigNode> root(new AR::Common::ConfigNode());
    root->setFromXMLString(withSFConfig ? "<Config><SFConfig/></Config>" : "<Config/>");
    for (const auto& kv : keys) root->setDescendentAttribute(kv.first.c_str(), kv.second.c_str());
    return root;
}

}  // namespace VIOTest

#endif
