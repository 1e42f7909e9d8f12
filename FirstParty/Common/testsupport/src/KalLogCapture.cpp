/*
 * Collects KAL debug lines by registering a sink for as long as the object lives. Each line the
 * sink receives is appended under the mutex. The counting methods work on the copy that texts()
 * makes and leave the matching to LineCounts, so the lock is held for the copy alone and the
 * result is a snapshot.
 */
#include "VkTest/KalLogCapture.h"

#include "VkTest/LineCounts.h"
#include "kal_host.h"

namespace VkTest {

KalLogCapture::KalLogCapture() { kal_host_set_debug_sink(&KalLogCapture::sink, this); }

// Sets the sink to null rather than back to an earlier one, so the lifetimes of two captures must
// not overlap.
KalLogCapture::~KalLogCapture() { kal_host_set_debug_sink(nullptr, nullptr); }

std::vector<KalLogCapture::Line> KalLogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> KalLogCapture::texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const Line& l : lines_) out.push_back(l.text);
    return out;
}

void KalLogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::vector<std::string> KalLogCapture::messages() const { return LineCounts::messages(texts()); }

int KalLogCapture::count(const std::string& text) const { return LineCounts::count(texts(), text); }

int KalLogCapture::countEnding(const std::string& text) const { return LineCounts::countEnding(texts(), text); }

int KalLogCapture::countExactly(const std::string& text) const { return LineCounts::countExactly(texts(), text); }

int KalLogCapture::countStartingWith(const std::string& prefix) const {
    return LineCounts::countStartingWith(texts(), prefix);
}

int KalLogCapture::asserts(const std::string& expression) const { return LineCounts::asserts(texts(), expression); }

int KalLogCapture::allAsserts() const { return LineCounts::allAsserts(texts()); }

// Static, so the object comes back through context, the pointer the constructor registered.
void KalLogCapture::sink(void* context, int level, const char* file, int line, const char* text) {
    KalLogCapture* self = static_cast<KalLogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // A null file or text becomes an empty string, since a std::string must not be built from
    // null.
    self->lines_.push_back(Line{level, file ? file : "", line, text ? text : ""});
}

}  // namespace VkTest
