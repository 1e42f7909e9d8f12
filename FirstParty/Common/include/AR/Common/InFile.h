// The library's input file: a platform file or bytes in memory. Files handed out
// by the file system are released with InFile::destroy.
#ifndef AR_COMMON_INFILE_H
#define AR_COMMON_INFILE_H

#include "AR/Common/Path.h"

namespace AR {
namespace Common {

class InFile {
public:
    virtual bool close() = 0;
    virtual unsigned int getSize() = 0;
    virtual bool setPosition(unsigned int position) = 0;
    virtual unsigned int getPosition() = 0;
    // The number of bytes read; short at the end of the data.
    virtual unsigned int read(void* dst, unsigned int count) = 0;
    virtual Path getPath() = 0;
    virtual bool canSetPosition() = 0;
    virtual bool isEOF() = 0;
    virtual ~InFile() {}

    // Accepts null.
    static void destroy(InFile* file) { delete file; }
};

}  // namespace Common
}  // namespace AR

#endif
