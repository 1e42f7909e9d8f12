// A hook through which another kind of storage can serve readers. The file
// system asks its registered extensions, in registration order, for paths that
// neither a platform file nor a registered memory file serves.
#ifndef AR_COMMON_FILESYSTEMEXTENSION_H
#define AR_COMMON_FILESYSTEMEXTENSION_H

#include "AR/Common/String.h"

namespace AR {
namespace Common {

class InFile;
class Path;

class FileSystemExtension {
public:
    virtual String getName() = 0;
    // A new reader owned by the caller, or null when this extension does not serve the path.
    virtual InFile* openFileForReading(const Path& path, unsigned int flags) = 0;
    virtual ~FileSystemExtension() {}
};

}  // namespace Common
}  // namespace AR

#endif
