// The last 30 camera images, kept by time stamp for new keyframes that reach
// the feature database without an image of their own. Buffers circulate
// between the cache and a reuse pool, so that after warm-up an insertion does
// not allocate.
#ifndef RELOCATOR_KEYFRAMEIMAGEMANAGER_H
#define RELOCATOR_KEYFRAMEIMAGEMANAGER_H

#include "AR/CV/Image/Image.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace Relocator {

typedef AR::Common::SmartPtr<AR::CV::Image8> Image8Ptr;
typedef int64_t ARTimestamp;

// One cached image; its data time stamp is the key.
struct CachedImage8Ptr {
    Image8Ptr image;
};

class KeyframeImageManager {
public:
    static constexpr uint32_t MAX_CACHED_IMAGES = 30;

    KeyframeImageManager() {}
    KeyframeImageManager(const KeyframeImageManager&) = delete;
    KeyframeImageManager& operator=(const KeyframeImageManager&) = delete;

    // Caches a copy of the image under its time stamp; a full cache overwrites
    // its oldest image. Time stamps must come in increasing order.
    void insertImage(const AR::CV::Image8& image);
    // The image of exactly this time stamp, null (with an ERROR) when none is
    // cached; it and every older image leave the cache, the older ones for reuse.
    Image8Ptr getKeyframeImage(ARTimestamp timestamp);

    // For tests and statistics.
    uint32_t numCached() const;
    uint32_t numPooled() const;
    // The time stamps in the cache, oldest first.
    AR::Common::Vector<ARTimestamp> cachedTimestamps() const;
    bool isPooled(const AR::CV::Image8* image) const;
    // The image at a cache position (oldest first), null beyond the cache.
    const AR::CV::Image8* getCachedImage(uint32_t index) const;

private:
    void insertLocked(const AR::CV::Image8& image);

    AR::Common::Vector<CachedImage8Ptr> cache;
    AR::Common::Vector<Image8Ptr> pool;
    mutable AR::Common::Mutex mutex;
};

}  // namespace Relocator

#endif
