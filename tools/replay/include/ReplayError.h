// replay: the one message of a malformed input: the file, the line (0 when the
// fault has no line) and what is wrong.
#ifndef REPLAY_REPLAYERROR_H
#define REPLAY_REPLAYERROR_H

#include <filesystem>
#include <string>

namespace Replay {

// What the sequence readers open: a regular file. A device or a pipe in its place
// (/dev/zero linked as data.csv) would be read without end, or block the open.
inline bool isRegularFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Why a file could not be opened for reading.
inline std::string fileProblem(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "missing file";
    return isRegularFile(path) ? "cannot read" : "not a regular file";
}

struct ReplayError {
    std::string file;
    int line = 0;
    std::string message;

    // "file:line: message", or "file: message" without a line.
    std::string text() const {
        return line > 0 ? file + ":" + std::to_string(line) + ": " + message : file + ": " + message;
    }
    bool set(const std::string& f, int l, const std::string& m) {
        file = f;
        line = l;
        message = m;
        return false;
    }
};

}  // namespace Replay

#endif
