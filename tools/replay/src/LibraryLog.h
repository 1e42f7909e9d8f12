// replay: the library's log while it is replayed. Every line the library writes
// to the platform's debug log goes into one file, "site: text" per line (the
// caller's source unit and line, the text without its line end); its warnings
// and errors (the logger's "AR WARNING: " and "AR ERROR: " lines) also go to
// stderr, and with streaming every line does.
#ifndef REPLAY_LIBRARYLOG_H
#define REPLAY_LIBRARYLOG_H

#include <cstdio>
#include <string>

namespace Replay {

class LibraryLog {
public:
    // Opens (empties) the file and takes the platform's debug log; false when
    // the file cannot be written. The object must outlive every line the
    // library writes, process exit included.
    bool open(const std::string& path, bool stream);

    // Whether stderr gets a line without streaming.
    static bool isWarningOrError(const char* text);

    // The file's descriptor (-1 before open).
    int descriptor() const { return file_ ? fileno(file_) : -1; }

private:
    static void sink(void* context, int level, const char* file, int line, const char* text);

    FILE* file_ = nullptr;
    bool stream_ = false;
};

}  // namespace Replay

#endif
