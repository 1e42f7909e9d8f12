// The one file system of the process: opens platform files by Path, serves
// readers from registered memory files and extensions, and wraps the platform's
// path operations. It owns neither the extensions nor the memory files it lists:
// a client unregisters one before deleting it.
#ifndef AR_COMMON_FILESYSTEM_H
#define AR_COMMON_FILESYSTEM_H

#include "AR/Common/Path.h"
#include "AR/Common/Vector.h"
#include "arFile.h"

namespace AR {
namespace Common {

class FileSystemExtension;
class InFile;
class MemoryInFile;
class OutFile;

// Open flags, passed on unchanged to the platform opening functions of OS.
enum FILE_OPEN_FLAGS : unsigned int {
    FILE_OPEN_APPEND = 1,
    FILE_OPEN_CREATE = 2,
    FILE_OPEN_TEXT = 4
};

class FileSystem {
public:
    // Created with empty lists on the first call.
    static FileSystem* getInstance();
    // Deletes fs when it is the current instance; any other argument is ignored.
    static void destroy(FileSystem* fs);

    virtual ~FileSystem();

    void registerExtension(FileSystemExtension* extension);
    void unregisterExtension(FileSystemExtension* extension);
    void registerMemoryInFile(MemoryInFile* file);
    void unregisterMemoryInFile(MemoryInFile* file);
    FileSystemExtension* getExtension(const char* name);

    // Fills info with a new copy of the path text for FILE_SYSTEM paths; the
    // caller frees it with deleteFilePathInfo. False for any other kind.
    static bool createFilePathInfo(const Path& path, ARFilePath& info, Path::TYPE& type);
    static void deleteFilePathInfo(ARFilePath& info);

    // The platform has no working directory: relative paths go to it unchanged.
    static Path getWorkingDirectory();
    static bool deleteFile(const Path& path);
    static bool createDirectory(const Path& path);
    static bool removeEmptyDirectory(const Path& path);
    static bool doesFileExist(const Path& path);
    // The entry itself is a directory; a link to one is not.
    static bool isDirectory(const Path& path);
    // Removes a directory with everything below it; links are removed, never
    // followed, and a path that is a link or no directory is refused.
    static bool removeDirectoryTree(const Path& path);
    // The names of the plain files directly in dir (no links, no folders); false
    // when dir cannot be read or is a link.
    static bool listPlainFiles(const Path& dir, Vector<String>& names);
    // The directory relative paths end up in on the host (the process's
    // current one), and an existing path with its links and dots resolved.
    static bool getCurrentDirectory(String& out);
    static bool resolvePath(const Path& path, String& out);

    // Files handed out belong to the caller, who releases them with
    // InFile::destroy / OutFile::destroy.
    InFile* openFileForReading(const Path& path, unsigned int flags, unsigned int trailingBytes);
    OutFile* openFileForWriting(const Path& path, unsigned int flags);

    // Copies size bytes (0: the input's whole size) from the current positions.
    static bool copyFile(InFile* in, OutFile* out, unsigned int size);

private:
    FileSystem() {}
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    Vector<FileSystemExtension*, VectorGrowDoubling<16>> extensions;
    Vector<MemoryInFile*, VectorGrowDoubling<16>> memoryFiles;
};

// Holds the current instance; its destructor deletes it at program exit.
class FileSystemHandler {
public:
    constexpr FileSystemHandler() : instance(nullptr) {}
    ~FileSystemHandler();

    static FileSystemHandler handler;

    FileSystem* instance;
};

}  // namespace Common
}  // namespace AR

#endif
