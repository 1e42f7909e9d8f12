/*
 * Maps file operations on a Path to the platform layer and chooses who serves a file opened for
 * reading. Path operations first turn the Path into a temporary ARFilePath record, run one
 * platform call on it and free the record again. Reading tries the platform file, then the
 * registered memory files, then the registered extensions, while writing goes to platform files
 * only. The one instance is made on first use and held by a static handler, which deletes it at
 * process exit; the two registration lists are changed without a lock here.
 */
#include "AR/Common/FileSystem.h"

#include "AR/Common/FileSystemExtension.h"
#include "AR/Common/InFile.h"
#include "AR/Common/LogError.h"
#include "AR/Common/MemoryInFile.h"
#include "AR/Common/OS.h"
#include "AR/Common/OutFile.h"
#include "AR/Common/RawInFile.h"
#include "AR/Common/RawOutFile.h"

#include <cstring>

namespace AR {
namespace Common {

FileSystemHandler FileSystemHandler::handler;

FileSystemHandler::~FileSystemHandler() {
    delete instance;
    instance = nullptr;
}

namespace {

const unsigned int COPY_BUFFER_SIZE = 65536;
// The longest path text the host hands back, with its NUL.
const unsigned int PATH_TEXT_SIZE = 4096;

// Compares pointers, not contents, and drops one entry only, so an item registered twice needs two
// removals. It returns right after the erase because the iterator may no longer be valid; an
// unknown item changes nothing.
template <class VECTOR, class T>
void removeFirst(VECTOR& list, T* item) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == item) {
            list.erase(it);
            return;
        }
    }
}

}  // namespace

FileSystem* FileSystem::getInstance() {
    // The first creation runs under the guard of a function-local static, so
    // concurrent first calls make one instance.
    static FileSystem* const first = FileSystemHandler::handler.instance = new FileSystem();
    (void)first;
    // Only after an explicit destroy: a new instance on the next use.
    if (!FileSystemHandler::handler.instance) FileSystemHandler::handler.instance = new FileSystem();
    return FileSystemHandler::handler.instance;
}

void FileSystem::destroy(FileSystem* fs) {
    // A null pointer or one that is not the current instance is ignored. After a real destroy the
    // next getInstance makes a new object, so pointers kept from before must not be used.
    if (fs == nullptr || fs != FileSystemHandler::handler.instance) return;
    delete fs;
    FileSystemHandler::handler.instance = nullptr;
}

FileSystem::~FileSystem() {}

void FileSystem::registerExtension(FileSystemExtension* extension) { extensions.push_back(extension); }

void FileSystem::unregisterExtension(FileSystemExtension* extension) { removeFirst(extensions, extension); }

void FileSystem::registerMemoryInFile(MemoryInFile* file) { memoryFiles.push_back(file); }

void FileSystem::unregisterMemoryInFile(MemoryInFile* file) { removeFirst(memoryFiles, file); }

FileSystemExtension* FileSystem::getExtension(const char* name) {
    if (name == nullptr) return nullptr;
    for (FileSystemExtension* extension : extensions) {
        if (strcmp(extension->getName().c_str(), name) == 0) return extension;
    }
    return nullptr;
}

// On true the caller owns the text in info and must hand it to deleteFilePathInfo. On false both
// pointers are null and there is nothing to free. The type is set in either case.
bool FileSystem::createFilePathInfo(const Path& path, ARFilePath& info, Path::TYPE& type) {
    type = path.type();
    info.path = nullptr;
    info.location = nullptr;
    if (type == Path::NOT_MAPPED) return false;
    const String& text = path.getFull();
    // The extra byte holds the NUL, which the copy below takes over from c_str().
    char* copy = static_cast<char*>(OS::allocMem(text.length() + 1));
    if (copy == nullptr) return false;
    memcpy(copy, text.c_str(), text.length() + 1);
    info.path = copy;
    if (type != Path::FILE_SYSTEM) {
        AR_ASSERT(false);
        deleteFilePathInfo(info);
        return false;
    }
    return true;
}

void FileSystem::deleteFilePathInfo(ARFilePath& info) {
    if (info.path) OS::freeMem(const_cast<char*>(info.path));
    if (info.location) OS::freeMem(info.location);
    // Nulling both pointers makes a second call on the same record harmless.
    info.path = nullptr;
    info.location = nullptr;
}

Path FileSystem::getWorkingDirectory() { return Path(); }

namespace {

// Runs one platform path operation on a FILE_SYSTEM path; false for refused kinds.
template <class OPERATION>
bool withPlatformPath(const Path& path, OPERATION operation) {
    ARFilePath info;
    Path::TYPE type;
    if (!FileSystem::createFilePathInfo(path, info, type)) return false;
    const bool result = operation(info);
    FileSystem::deleteFilePathInfo(info);
    return result;
}

}  // namespace

bool FileSystem::deleteFile(const Path& path) {
    return withPlatformPath(path, [](const ARFilePath& info) { return arFileDeleteFile(&info) == 0; });
}

bool FileSystem::createDirectory(const Path& path) {
    return withPlatformPath(path, [](const ARFilePath& info) { return arFileCreateDirectory(&info) == 0; });
}

bool FileSystem::removeEmptyDirectory(const Path& path) {
    return withPlatformPath(path, [](const ARFilePath& info) { return arFileDeleteEmptyDirectory(&info) == 0; });
}

bool FileSystem::doesFileExist(const Path& path) {
    return withPlatformPath(path, [](const ARFilePath& info) { return arFileExists(&info); });
}

// Looks at the entry itself, so a link that points to a directory gives false, as does a missing
// entry.
bool FileSystem::isDirectory(const Path& path) {
    return withPlatformPath(path,
                            [](const ARFilePath& info) { return arFileGetEntryType(&info) == AR_FILE_ENTRY_DIRECTORY; });
}

bool FileSystem::removeDirectoryTree(const Path& path) {
    return withPlatformPath(path, [](const ARFilePath& info) { return arFileDeleteDirectoryTree(&info) == 0; });
}

bool FileSystem::listPlainFiles(const Path& dir, Vector<String>& names) {
    // Cleared before the path is checked, so a refused path leaves an empty list and not the names
    // of an earlier call.
    names.clear();
    return withPlatformPath(dir, [&names](const ARFilePath& info) {
        // The platform takes a plain function pointer, which a capturing lambda cannot become; the
        // vector therefore travels as the context pointer.
        return arFileListPlainFiles(
                   &info, [](const char* name, void* context) { static_cast<Vector<String>*>(context)->push_back(String(name)); },
                   &names) == 0;
    });
}

bool FileSystem::getCurrentDirectory(String& out) {
    char text[PATH_TEXT_SIZE];
    if (arFileGetCurrentDirectory(text, sizeof(text)) != 0) return false;
    out = text;
    return true;
}

bool FileSystem::resolvePath(const Path& path, String& out) {
    char text[PATH_TEXT_SIZE];
    if (!withPlatformPath(path, [&text](const ARFilePath& info) {
            return arFileResolvePath(&info, text, sizeof(text)) == 0;
        }))
        return false;
    // Reached only on success: a failed call leaves out as it was.
    out = text;
    return true;
}

// The first source that yields a file wins, and null means that none did. The trailingBytes value
// reaches platform files only, and flags do not affect memory files.
InFile* FileSystem::openFileForReading(const Path& path, unsigned int flags, unsigned int trailingBytes) {
    // A platform file wins whenever it opens.
    InFile* file = RawInFile::open(path, flags, trailingBytes);
    if (file) return file;
    for (MemoryInFile* registered : memoryFiles) {
        if (registered->getPath() == path) {
            // A second reader of the registered file's block; the registered one stays untouched.
            MemoryInFile* reader = new MemoryInFile(SmartPtr<MemoryBlock>());
            reader->clone(*registered);
            return reader;
        }
    }
    for (FileSystemExtension* extension : extensions) {
        file = extension->openFileForReading(path, flags);
        if (file) return file;
    }
    return nullptr;
}

OutFile* FileSystem::openFileForWriting(const Path& path, unsigned int flags) { return RawOutFile::open(path, flags); }

// A size of 0 stands for in->getSize(). A size of 150000 is copied in blocks of 65536, 65536 and
// 18928 bytes when each read is full. On false, the part already written stays in out.
bool FileSystem::copyFile(InFile* in, OutFile* out, unsigned int size) {
    uint8_t* buffer = static_cast<uint8_t*>(OS::allocMem(COPY_BUFFER_SIZE));
    if (buffer == nullptr) return false;
    if (size == 0) size = in->getSize();
    unsigned int remaining = size;
    while (remaining > 0) {
        const unsigned int want = remaining < COPY_BUFFER_SIZE ? remaining : COPY_BUFFER_SIZE;
        const unsigned int got = in->read(buffer, want);
        // A short read is fine, as the loop asks again for the rest; a read of 0 ends the copy
        // early and makes the result false.
        if (got == 0) break;
        const int written = out->write(buffer, got);
        // The sign is tested first because -1 cast to unsigned would be a huge number and pass as
        // a complete write.
        if (written < 0 || static_cast<unsigned int>(written) < got) break;
        remaining -= got;
    }
    OS::freeMem(buffer);
    return remaining == 0;
}

}  // namespace Common
}  // namespace AR
