// A file name as plain text plus a kind. Splitting and trimming work on the text
// alone and never touch the disk; both '/' and '\' count as separators, and the
// text is never normalised.
#ifndef AR_COMMON_PATH_H
#define AR_COMMON_PATH_H

#include "AR/Common/String.h"

#include <cstdint>

namespace AR {
namespace Common {

class Path {
public:
    // Only FILE_SYSTEM paths reach platform files; NOT_MAPPED ones are refused
    // quietly, any other value is refused with an assertion report.
    enum TYPE : uint8_t { FILE_SYSTEM = 0, NOT_MAPPED = 1 };

    Path();
    Path(const char* nPath, TYPE type = FILE_SYSTEM);
    Path(const String& nPath, TYPE type = FILE_SYSTEM);
    Path(const Path& other);
    Path(const Path& base, const char* tail);
    Path(const Path& base, const String& tail);
    Path(const Path& base, const Path& tail);
    ~Path();

    Path& operator=(const Path& other);
    void set(const char* nPath, TYPE type = FILE_SYSTEM);
    void set(const String& nPath, TYPE type = FILE_SYSTEM);

    // No separator is inserted: callers write their own.
    void append(const char* tail);
    void append(const String& tail);

    TYPE type() const;
    void setType(TYPE type);
    String get() const;
    const String& getFull() const;
    unsigned int length() const;

    bool operator==(const Path& other) const;
    bool operator!=(const Path& other) const { return !(*this == other); }

    void getFolder(String& out, bool withSeparator) const;
    void getFileName(String& out) const;
    void getExtension(String& out) const;
    void getFileNameWithoutExtension(String& out) const;

    void removeExtension(bool keepDot);
    void removeLast(bool keepSeparator);

private:
    struct Record;

    Record* record;
};

}  // namespace Common
}  // namespace AR

#endif
