// The library's output file. Files handed out by the file system are released
// with OutFile::destroy.
#ifndef AR_COMMON_OUTFILE_H
#define AR_COMMON_OUTFILE_H

#include "AR/Common/Path.h"
#include "AR/Common/String.h"

namespace AR {
namespace Common {

class OutFile {
public:
    virtual bool setPosition(unsigned int position) = 0;
    virtual unsigned int getPosition() = 0;
    // The number of bytes written, or -1.
    virtual int write(const void* src, unsigned int count) = 0;
    // The string's bytes without the terminating NUL.
    virtual int write(const String& text) = 0;
    // The number of characters written.
    virtual int writeFormated(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual Path getPath() = 0;
    virtual ~OutFile() {}

    // Accepts null.
    static void destroy(OutFile* file) { delete file; }
};

}  // namespace Common
}  // namespace AR

#endif
