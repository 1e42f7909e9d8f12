// The file-opening members of OS: a Path becomes the platform's path record for
// the duration of one platform open.
#include "AR/Common/OS.h"

#include "AR/Common/FileSystem.h"
#include "arError.h"
#include "arFile.h"

namespace AR {
namespace Common {

namespace {

// A refused path makes no platform call and leaves the error value as it was.
FILE* openWithMode(const Path& path, uint32_t mode, Path::TYPE& type, bool discardError) {
    ARFilePath info;
    if (!FileSystem::createFilePathInfo(path, info, type)) return nullptr;
    FILE* handle = arFileOpen(&info, mode);
    FileSystem::deleteFilePathInfo(info);
    if (handle == nullptr && discardError) arGetError();
    return handle;
}

}  // namespace

FILE* OS::openFileForReading(const Path& path, unsigned int flags) {
    Path::TYPE type;
    return openFileForReading(path, flags, type);
}

FILE* OS::openFileForReading(const Path& path, unsigned int flags, Path::TYPE& type) {
    const uint32_t mode = (flags & FILE_OPEN_TEXT) ? AR_FILE_READ : (AR_FILE_READ | AR_FILE_BINARY);
    // A missing file is an ordinary answer for readers: the error value is not left pending.
    return openWithMode(path, mode, type, true);
}

FILE* OS::openFileForWriting(const Path& path, unsigned int flags) {
    Path::TYPE type;
    return openFileForWriting(path, flags, type);
}

FILE* OS::openFileForWriting(const Path& path, unsigned int flags, Path::TYPE& type) {
    uint32_t mode = (flags & FILE_OPEN_CREATE) ? (AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE)
                                               : (AR_FILE_READ | AR_FILE_WRITE);
    if (!(flags & FILE_OPEN_TEXT)) mode |= AR_FILE_BINARY;
    return openWithMode(path, mode, type, false);
}

FILE* OS::openFileForAppending(const Path& path, unsigned int flags) {
    Path::TYPE type;
    return openFileForAppending(path, flags, type);
}

FILE* OS::openFileForAppending(const Path& path, unsigned int flags, Path::TYPE& type) {
    const uint32_t mode = (flags & FILE_OPEN_TEXT) ? (AR_FILE_APPEND | AR_FILE_CREATE)
                                                   : (AR_FILE_APPEND | AR_FILE_CREATE | AR_FILE_BINARY);
    return openWithMode(path, mode, type, false);
}

}  // namespace Common
}  // namespace AR
