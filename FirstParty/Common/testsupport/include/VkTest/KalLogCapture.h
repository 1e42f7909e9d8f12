// Test support: collects the KAL debug lines written while it lives (the
// platform log, below the library's logger), with the counts LogCapture offers.
#ifndef VKTEST_KALLOGCAPTURE_H
#define VKTEST_KALLOGCAPTURE_H

#include <mutex>
#include <string>
#include <vector>

namespace VkTest {

class KalLogCapture {
public:
    struct Line {
        int level;
        std::string file;
        int line;
        std::string text;
    };

    KalLogCapture();
    ~KalLogCapture();
    KalLogCapture(const KalLogCapture&) = delete;
    KalLogCapture& operator=(const KalLogCapture&) = delete;

    std::vector<Line> lines() const;
    // The lines' texts, as written.
    std::vector<std::string> texts() const;
    void clear();

    // The texts without their line break and without the "AR " prefix.
    std::vector<std::string> messages() const;
    // Lines that contain text.
    int count(const std::string& text) const;
    // Lines whose message (before the line break) ends with text, which starts
    // the line or follows a blank.
    int countEnding(const std::string& text) const;
    // Lines that are exactly text, line break aside.
    int countExactly(const std::string& text) const;
    // Lines that start with prefix.
    int countStartingWith(const std::string& prefix) const;
    // Assertion reports of exactly this expression, and of any.
    int asserts(const std::string& expression) const;
    int allAsserts() const;

private:
    static void sink(void* context, int level, const char* file, int line, const char* text);

    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace VkTest

#endif
