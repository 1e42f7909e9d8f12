#include "AR/Common/RawOutFile.h"

#include "AR/Common/FileSystem.h"
#include "AR/Common/OS.h"
#include "arFile.h"

#include <cstdarg>

namespace AR {
namespace Common {

struct RawOutFile::Record {
    FILE* handle;
    Path path;
};

RawOutFile* RawOutFile::open(const Path& path, unsigned int flags) {
    Path::TYPE type;
    FILE* handle = (flags & FILE_OPEN_APPEND) ? OS::openFileForAppending(path, flags, type)
                                              : OS::openFileForWriting(path, flags, type);
    if (handle == nullptr) return nullptr;
    RawOutFile* file = new RawOutFile();
    file->record = new Record{handle, path};
    return file;
}

RawOutFile::RawOutFile() : record(nullptr) {}

RawOutFile::~RawOutFile() {
    if (record == nullptr) return;
    arFileClose(record->handle);
    delete record;
    record = nullptr;
}

bool RawOutFile::setPosition(unsigned int position) {
    if (record == nullptr) return false;
    return arFileSetPosition(record->handle, position, SEEK_SET) == 0;
}

unsigned int RawOutFile::getPosition() {
    if (record == nullptr) return 0;
    int64_t position = 0;
    if (arFileGetPosition(record->handle, &position) != 0) return 0;
    return static_cast<unsigned int>(position);
}

int RawOutFile::write(const void* src, unsigned int count) {
    if (record == nullptr) return -1;
    return arFileWrite(record->handle, src, 1, count);
}

int RawOutFile::write(const String& text) { return write(text.c_str(), text.length()); }

int RawOutFile::writeFormated(const char* format, ...) {
    if (record == nullptr) return -1;
    va_list arguments;
    va_start(arguments, format);
    const int written = arFilePrintArgs(record->handle, format, arguments);
    va_end(arguments);
    return written;
}

Path RawOutFile::getPath() { return record ? record->path : Path(); }

}  // namespace Common
}  // namespace AR
