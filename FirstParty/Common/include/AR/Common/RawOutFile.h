// An output file over a platform file handle. Every write is flushed by the
// platform layer. There is no close: destruction closes the handle.
#ifndef AR_COMMON_RAWOUTFILE_H
#define AR_COMMON_RAWOUTFILE_H

#include "AR/Common/OutFile.h"

namespace AR {
namespace Common {

class RawOutFile : public OutFile {
public:
    // Flag 1 appends; otherwise flag 2 creates or truncates and without it an
    // existing file is opened for update; flag 4 is text mode. Null on failure.
    static RawOutFile* open(const Path& path, unsigned int flags);

    // Not open.
    RawOutFile();
    ~RawOutFile() override;

    bool setPosition(unsigned int position) override;
    unsigned int getPosition() override;
    // -1 when not open.
    int write(const void* src, unsigned int count) override;
    int write(const String& text) override;
    int writeFormated(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // An empty path when not open.
    Path getPath() override;

private:
    struct Record;

    RawOutFile(const RawOutFile&) = delete;
    RawOutFile& operator=(const RawOutFile&) = delete;

    Record* record;
};

}  // namespace Common
}  // namespace AR

#endif
