#include "torvd/torvd.h"

#include <fcntl.h>
#include <unistd.h>

namespace torvd {

int read_file(const char* path, char* buffer) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return -1;
    const ssize_t n = ::read(fd, buffer, kValueBufferSize - 1);
    if (n <= 0) {
        ::close(fd);
        return -1;
    }
    buffer[n] = '\0';
    int count = static_cast<int>(n);
    if (buffer[n - 1] == '\n') {
        buffer[n - 1] = '\0';
        --count;
    }
    ::close(fd);
    return count;
}

}  // namespace torvd
