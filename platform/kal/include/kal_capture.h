// Test helper: collects the KAL debug lines written while it lives.
#ifndef KAL_CAPTURE_H
#define KAL_CAPTURE_H

#include "kal_host.h"

#include <mutex>
#include <string>
#include <vector>

// Installs itself as the process's debug sink for its lifetime. There is one sink and no stack of
// them: a second capture takes the lines from the first, and whichever ends first sends the log
// back to stderr for both.
class KalLogCapture {
public:
    struct Line {
        int level;
        std::string file;
        int line;
        std::string text;
    };

    KalLogCapture() { kal_host_set_debug_sink(&KalLogCapture::sink, this); }
    ~KalLogCapture() { kal_host_set_debug_sink(nullptr, nullptr); }
    // The sink holds this object's address, and a copy's destructor would uninstall the sink under
    // the original.
    KalLogCapture(const KalLogCapture&) = delete;
    KalLogCapture& operator=(const KalLogCapture&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    std::vector<std::string> texts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const Line& l : lines_) out.push_back(l.text);
        return out;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    // Runs on the logging thread while the KAL sink lock is held, so it must not log anything
    // itself.
    static void sink(void* context, int level, const char* file, int line, const char* text) {
        KalLogCapture* self = static_cast<KalLogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back(Line{level, file ? file : "", line, text ? text : ""});
    }

    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

#endif
