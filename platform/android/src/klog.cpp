#include "cutils/klog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kDefaultDevice = "/dev/kmsg";
const char* const kDeviceSetting = "ANDROID_KLOG_DEVICE";

// A kernel log record is one write; a partial write would split it.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" void klog_write(int level, const char* format, ...) {
    // Every text already starts with its own priority marker.
    (void)level;
    if (!format) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        return;
    }
    std::vector<char> text(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);

    // Looked up on every call so that a test can point the log elsewhere at any time.
    const char* device = std::getenv(kDeviceSetting);
    if (!device || !*device) device = kDefaultDevice;
    const int fd = ::open(device, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        writeAll(STDERR_FILENO, text.data(), static_cast<size_t>(n));
        return;
    }
    writeAll(fd, text.data(), static_cast<size_t>(n));
    ::close(fd);
}
