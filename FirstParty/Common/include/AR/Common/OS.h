// The static facade through which the AR::Common classes reach the platform layer
// for memory, files named by a Path, byte order and clock readings. Its memory
// functions count the buffers in use.
#ifndef AR_COMMON_OS_H
#define AR_COMMON_OS_H

#include "AR/Common/Path.h"

#include <cstdint>
#include <cstdio>

namespace AR {
namespace Common {

class String;

class OS {
public:
    static void* allocMem(unsigned int size);
    static void freeMem(void* pointer);
    static unsigned int getNumUnalignedBuffers();

    static void* allocMemAligned(unsigned int size, unsigned int alignment);
    static void freeMemAligned(void* pointer);
    static unsigned int getNumAlignedBuffers();

    static unsigned int getAlignment(const void* pointer);
    static uint16_t* createUnicodeString(const char* text);

    static void byteSwapInt(const int* in, int* out);
    static void byteSwapFloat(const float* in, float* out);
    static void byteSwapDouble(const double* in, double* out);

    static float getTime();
    static uint64_t getTimeMS();
    static void getTimeString(String& out);
    static bool freeLibrary(void* handle);
    static bool isDebug();

    // Platform file handles opened by Path, closed by the caller with arFileClose.
    // Null for a path kind the file system refuses or a failed open; the forms
    // with a kind hand back the path's kind as the file system reports it.
    // Flags: 1 append, 2 create or truncate, 4 text (binary otherwise).
    static FILE* openFileForReading(const Path& path, unsigned int flags);
    static FILE* openFileForReading(const Path& path, unsigned int flags, Path::TYPE& type);
    static FILE* openFileForWriting(const Path& path, unsigned int flags);
    static FILE* openFileForWriting(const Path& path, unsigned int flags, Path::TYPE& type);
    static FILE* openFileForAppending(const Path& path, unsigned int flags);
    static FILE* openFileForAppending(const Path& path, unsigned int flags, Path::TYPE& type);
};

}  // namespace Common
}  // namespace AR

#endif
