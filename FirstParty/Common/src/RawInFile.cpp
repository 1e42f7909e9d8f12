#include "AR/Common/RawInFile.h"

#include "AR/Common/OS.h"
#include "arFile.h"

namespace AR {
namespace Common {

struct RawInFile::Record {
    FILE* handle;
    unsigned int size;
    Path path;
};

RawInFile* RawInFile::open(const Path& path, unsigned int flags, unsigned int trailingBytes) {
    Path::TYPE type;
    FILE* handle = OS::openFileForReading(path, flags, type);
    if (handle == nullptr) return nullptr;
    RawInFile* file = new RawInFile();
    file->record = new Record{handle, 0, path};
    file->record->path.setType(type);
    int64_t length = 0;
    arFileSetPosition(handle, 0, SEEK_END);
    arFileGetPosition(handle, &length);
    const unsigned int end = static_cast<unsigned int>(length);
    file->record->size = end > trailingBytes ? end - trailingBytes : end;
    arFileSetPosition(handle, 0, SEEK_SET);
    return file;
}

RawInFile::RawInFile() : record(nullptr) {}

RawInFile::~RawInFile() { close(); }

bool RawInFile::close() {
    if (record == nullptr) return false;
    arFileClose(record->handle);
    delete record;
    record = nullptr;
    return true;
}

unsigned int RawInFile::getSize() { return record ? record->size : 0; }

bool RawInFile::setPosition(unsigned int position) {
    if (record == nullptr) return false;
    // The size leaves out the trailing bytes: a position at or past it means the real end.
    if (position >= record->size) return arFileSetPosition(record->handle, 0, SEEK_END) == 0;
    return arFileSetPosition(record->handle, position, SEEK_SET) == 0;
}

unsigned int RawInFile::getPosition() {
    if (record == nullptr) return 0;
    int64_t position = 0;
    if (arFileGetPosition(record->handle, &position) != 0) return 0;
    return static_cast<unsigned int>(position);
}

unsigned int RawInFile::read(void* dst, unsigned int count) {
    if (record == nullptr) return 0;
    const int got = arFileRead(record->handle, dst, 1, count);
    // The platform's -1 (bad buffer) is no byte count.
    return got < 0 ? 0 : static_cast<unsigned int>(got);
}

Path RawInFile::getPath() { return record ? record->path : Path(); }

bool RawInFile::canSetPosition() { return true; }

bool RawInFile::isEOF() { return record ? arFileIsEOF(record->handle) : true; }

FILE* RawInFile::getPointer() { return record ? record->handle : nullptr; }

}  // namespace Common
}  // namespace AR
