#include "arFile.h"

#include "arError.h"
#include "arReport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(ARFilePath) == 2 * sizeof(void*), "ARFilePath is two pointers");
static_assert(offsetof(ARFilePath, path) == 0, "the path text comes first");
static_assert(offsetof(ARFilePath, location) == sizeof(void*), "the location pointer comes second");

namespace {

struct ModeInfo {
    uint32_t flags;
    const char* text;
};

// Searched in this order; the binary and text bits are not part of the key.
const ModeInfo g_ar_fopen_modeInfo[] = {
    {0x01, "r"}, {0x1A, "w"}, {0x0C, "a"}, {0x03, "r+"}, {0x1B, "w+"}, {0x0D, "a+"},
};

// The checks of the host additions: a record with a path text.
bool validPathRecord(const ARFilePath* path, const char* function) {
    if (!path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "%s(): Path parameter is invalid", function);
        return false;
    }
    if (!path->path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "%s(): Path name is invalid", function);
        return false;
    }
    return true;
}

// Copies text with its NUL into out; false when it does not fit.
bool copyOut(const char* text, char* out, uint32_t size) {
    const size_t length = std::strlen(text);
    if (!out || length >= size) return false;
    std::memcpy(out, text, length + 1);
    return true;
}

// Deeper trees are refused rather than opening a handle per level without bound.
const int kMaxTreeDepth = 256;

// Removes the directory `name` below the open directory `parent` with all it
// holds. Every step goes through handles relative to the directory just
// opened without following a link, so an entry swapped for a link while the
// tree is removed still leads nowhere outside it.
int removeTreeAt(int parent, const char* name, int depth) {
    if (depth > kMaxTreeDepth) return -1;
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    int result = 0;
    // Entries removed during a pass may hide others from it: passes repeat
    // until one finds nothing left.
    for (bool removedAny = true; removedAny && result == 0;) {
        removedAny = false;
        rewinddir(dir);
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            struct stat info;
            if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                result = -1;
            } else if (S_ISDIR(info.st_mode)) {
                result = removeTreeAt(fd, entry->d_name, depth + 1);
            } else {
                result = unlinkat(fd, entry->d_name, 0) == 0 ? 0 : -1;
            }
            if (result != 0) break;
            removedAny = true;
        }
    }
    closedir(dir);
    if (result != 0) return -1;
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

bool _ar_pl_file_getFopenModeString(uint32_t flags, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return false;
    const uint32_t key = flags & ~(AR_FILE_BINARY | AR_FILE_TEXT);
    const char* text = nullptr;
    for (const ModeInfo& mode : g_ar_fopen_modeInfo) {
        if (mode.flags == key) {
            text = mode.text;
            break;
        }
    }
    if (!text) return false;
    const char* suffix = (flags & AR_FILE_BINARY) ? "b" : (flags & AR_FILE_TEXT) ? "t" : "";
    std::snprintf(buffer, size, "%s%s", text, suffix);
    return true;
}

FILE* arFileOpen(const ARFilePath* path, uint32_t mode) {
    if (!path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileOpen(): Path parameter is invalid");
        return nullptr;
    }
    if (!path->path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileOpen(): Name parameter is invalid");
        return nullptr;
    }
    char modeText[4];
    if (!_ar_pl_file_getFopenModeString(mode, modeText, sizeof(modeText))) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileOpen(): Invalid mode flags (%d)", static_cast<int>(mode));
        return nullptr;
    }
    FILE* file = std::fopen(path->path, modeText);
    if (!file) {
        AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arFileOpen(): Failed to open file: %s", path->path);
        return nullptr;
    }
    return file;
}

int arFileClose(FILE* file) {
    if (!file) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileClose(): Invalid handle value");
        return -1;
    }
    if (std::fclose(file) != 0) {
        AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arFileClose(): Failed to close file");
        return -1;
    }
    return 0;
}

int arFileRead(FILE* file, void* buffer, uint32_t size, uint32_t count) {
    if (!file || !buffer) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileRead(): Invalid parameter values");
        return -1;
    }
    const size_t read = std::fread(buffer, size, count, file);
    if (read < count && !std::feof(file)) {
        AR::PL::reportError(AR_ERROR_OPERATION_FAILED,
                            "arFileRead(): Failed to read data from file (expected: %d, read: %d)",
                            static_cast<int>(size * count), static_cast<int>(read));
    }
    return static_cast<int>(read);
}

int arFileWrite(FILE* file, const void* buffer, uint32_t size, uint32_t count) {
    if (!file || !buffer) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileWrite(): Invalid parameter values");
        return -1;
    }
    const size_t written = std::fwrite(buffer, size, count, file);
    if (std::fflush(file) != 0) AR::PL::reportMessage(4, "arFileWrite(): Failed to flush file");
    return static_cast<int>(written);
}

int arFilePrintArgs(FILE* file, const char* format, va_list arguments) {
    if (!file) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFilePrint(): Invalid handle value");
        return -1;
    }
    const int written = std::vfprintf(file, format, arguments);
    if (std::fflush(file) != 0) AR::PL::reportMessage(4, "arFilePrint(): Failed to flush file");
    return written < 0 ? 0 : written;
}

int arFilePrint(FILE* file, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = arFilePrintArgs(file, format, arguments);
    va_end(arguments);
    return written;
}

int arFileFlush(FILE* file) {
    if (!file) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileFlush(): Invalid handle value");
        return -1;
    }
    if (std::fflush(file) != 0) {
        AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arFileFlush(): Failed to flush file");
        return -1;
    }
    return 0;
}

bool arFileIsEOF(FILE* file) {
    if (!file) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileIsEOF(): Invalid handle value");
        return true;
    }
    return std::feof(file) != 0;
}

int arFileSetPosition(FILE* file, int64_t offset, int origin) {
    if (!file) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileSetPosition(): Invalid handle value");
        return -1;
    }
    // The host's 64-bit offsets: files past 2 GiB stay reachable.
    if (fseeko(file, static_cast<off_t>(offset), origin) != 0) {
        AR::PL::reportError(AR_ERROR_OPERATION_FAILED,
                            "arFileSetPosition(): Failed to reposition file position indicator");
        return -1;
    }
    return 0;
}

int arFileGetPosition(FILE* file, int64_t* position) {
    if (!file) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileGetPosition(): Invalid handle value");
        return -1;
    }
    const int64_t at = static_cast<int64_t>(ftello(file));
    if (position) *position = at;
    if (at == -1) {
        AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arFileGetPosition(): Failed to get current file position");
        return -1;
    }
    return 0;
}

bool arFileExists(const ARFilePath* path) {
    if (!path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileExists(): Path parameter is invalid");
        return false;
    }
    if (!path->path || path->path[0] == '\0') return false;
    errno = 0;
    struct stat info;
    if (stat(path->path, &info) == 0) return true;
    // Only a missing entry counts as absent; any other failure means something is there.
    return errno != ENOENT;
}

int arFileDeleteFile(const ARFilePath* path) {
    if (!path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileDeleteFile(): Path parameter is invalid");
        return -1;
    }
    if (!path->path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileDeleteFile(): Path name is invalid");
        return -1;
    }
    return unlink(path->path) == 0 ? 0 : -1;
}

int arFileCreateDirectory(const ARFilePath* path) {
    if (!path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileCreateDirectory(); Path parameter is invalid");
        return -1;
    }
    if (!path->path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileCreateDirectory(): Path name is invalid");
        return -1;
    }
    return mkdir(path->path, 0750) == 0 ? 0 : -1;
}

int arFileDeleteEmptyDirectory(const ARFilePath* path) {
    if (!path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileDeleteEmptyDirectory(): Path parameter is invalid");
        return -1;
    }
    if (!path->path) {
        AR::PL::reportError(AR_ERROR_INVALID_PARAMETER, "arFileDeleteEmptyDirectory(): Path name is invalid");
        return -1;
    }
    return rmdir(path->path) == 0 ? 0 : -1;
}

int arFileGetPathInfo(void) {
    AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arFileGetPathInfo(): Not implemented for Tessel.");
    return 0;
}

int arFileGetAbsolutePath(const ARFilePath* path, char* out, uint32_t* length) {
    (void)path;
    (void)out;
    (void)length;
    AR::PL::reportError(AR_ERROR_OPERATION_FAILED, "arFileGetAbsolutePath(): Not implemented for Tessel.");
    return -1;
}

int arFileGetEntryType(const ARFilePath* path) {
    if (!validPathRecord(path, "arFileGetEntryType")) return AR_FILE_ENTRY_MISSING;
    struct stat info;
    if (lstat(path->path, &info) != 0) return AR_FILE_ENTRY_MISSING;
    if (S_ISLNK(info.st_mode)) return AR_FILE_ENTRY_LINK;
    if (S_ISDIR(info.st_mode)) return AR_FILE_ENTRY_DIRECTORY;
    if (S_ISREG(info.st_mode)) return AR_FILE_ENTRY_FILE;
    return AR_FILE_ENTRY_OTHER;
}

int arFileDeleteDirectoryTree(const ARFilePath* path) {
    if (!validPathRecord(path, "arFileDeleteDirectoryTree")) return -1;
    return removeTreeAt(AT_FDCWD, path->path, 0);
}

int arFileListPlainFiles(const ARFilePath* path, void (*visit)(const char* name, void* context), void* context) {
    if (!validPathRecord(path, "arFileListPlainFiles") || !visit) return -1;
    const int fd = open(path->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    while (const dirent* entry = readdir(dir)) {
        struct stat info;
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode)) visit(entry->d_name, context);
    }
    closedir(dir);
    return 0;
}

int arFileGetCurrentDirectory(char* out, uint32_t size) {
    char text[PATH_MAX];
    if (!getcwd(text, sizeof(text))) return -1;
    return copyOut(text, out, size) ? 0 : -1;
}

int arFileResolvePath(const ARFilePath* path, char* out, uint32_t size) {
    if (!validPathRecord(path, "arFileResolvePath")) return -1;
    char* resolved = realpath(path->path, nullptr);
    if (!resolved) return -1;
    const bool copied = copyOut(resolved, out, size);
    std::free(resolved);
    return copied ? 0 : -1;
}

int arFprintf(FILE* stream, const char* format, ...) {
    char text[2000];
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    if (n > 0) {
        const size_t length = static_cast<size_t>(n) < sizeof(text) ? static_cast<size_t>(n) : sizeof(text) - 1;
        std::fwrite(text, 1, length, stream);
    }
    return 0;
}

}  // extern "C"
