// replay: the one message of a malformed input: the file, the line (0 when the
// fault has no line) and what is wrong.
#ifndef REPLAY_REPLAYERROR_H
#define REPLAY_REPLAYERROR_H

#include <filesystem>
#include <string>

namespace Replay {

// Why a file could not be opened for reading.
inline std::string fileProblem(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? "cannot read" : "missing file";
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
