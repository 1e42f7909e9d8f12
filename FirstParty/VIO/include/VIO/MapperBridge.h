// The slice-map tracker's link to the mapping side. Its post-track thread
// (MapperBridgePostTrackHandler.h) moves the per-frame hand-over off the
// camera path.
#ifndef VIO_MAPPERBRIDGE_H
#define VIO_MAPPERBRIDGE_H

namespace VIO {

class MapperBridge {
public:
    class PostTrackHandler;
};

}  // namespace VIO

#endif
