// A caller's buffer for a tracker's debug data and the mask of fields it asks for.
#ifndef VIO_DEBUGDATABUFFER_H
#define VIO_DEBUGDATABUFFER_H

#include <cstdint>

namespace VIO {

struct DebugDataBuffer {
    uint64_t mask = 0;
    char* buffer = nullptr;
    int32_t size = 0;  // bytes
};

}  // namespace VIO

#endif
