// An input file over a platform file handle.
#ifndef AR_COMMON_RAWINFILE_H
#define AR_COMMON_RAWINFILE_H

#include "AR/Common/InFile.h"

#include <cstdio>

namespace AR {
namespace Common {

class RawInFile : public InFile {
public:
    // Null when the platform open fails. The last trailingBytes of the file are
    // left out of getSize (they stay readable).
    static RawInFile* open(const Path& path, unsigned int flags, unsigned int trailingBytes);

    // Not open.
    RawInFile();
    ~RawInFile() override;

    bool close() override;
    unsigned int getSize() override;
    bool setPosition(unsigned int position) override;
    unsigned int getPosition() override;
    unsigned int read(void* dst, unsigned int count) override;
    Path getPath() override;
    bool canSetPosition() override;
    // The platform's end-of-file indicator: set only once a read ran into the end.
    bool isEOF() override;

    // The platform handle; null when closed.
    FILE* getPointer();

private:
    struct Record;

    RawInFile(const RawInFile&) = delete;
    RawInFile& operator=(const RawInFile&) = delete;

    Record* record;
};

}  // namespace Common
}  // namespace AR

#endif
