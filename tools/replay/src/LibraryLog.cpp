#include "LibraryLog.h"

#include "kal_host.h"

#include <cstring>

namespace Replay {

namespace {

// The level prefixes of the library's logger.
const char* const kWarning = "AR WARNING: ";
const char* const kError = "AR ERROR: ";

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

bool LibraryLog::open(const std::string& path, bool stream) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) return false;
    // Whole lines reach the file as they come: a crash loses nothing written.
    std::setvbuf(file_, nullptr, _IOLBF, 0);
    stream_ = stream;
    kal_host_set_debug_sink(&LibraryLog::sink, this);
    return true;
}

namespace {

// The text without its line end.
int bodyLength(const char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    return int(n);
}

void writeLine(FILE* out, const char* file, int line, const char* text) {
    std::fprintf(out, "%s:%d: %.*s\n", file ? file : "?", line, bodyLength(text), text);
}

}  // namespace

bool LibraryLog::isWarningOrError(const char* text) {
    return text && (startsWith(text, kWarning) || startsWith(text, kError));
}

void LibraryLog::sink(void* context, int, const char* file, int line, const char* text) {
    // The platform log hands over one line at a time; nothing is allocated here.
    LibraryLog* self = static_cast<LibraryLog*>(context);
    const char* body = text ? text : "";
    writeLine(self->file_, file, line, body);
    if (self->stream_ || isWarningOrError(body)) writeLine(stderr, file, line, body);
}

}  // namespace Replay
