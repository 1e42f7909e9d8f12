/*
 * Keeps images under a mutex so that one can be fetched later by its exact nanosecond time stamp.
 * Inserted images are copied into buffers appended to the cache; a fetch hands the matching buffer
 * to the caller and moves the older ones to the pool, from which later inserts draw before
 * allocating. The binary search needs the cache in ascending time order and nothing here sorts it,
 * so images must be inserted with rising time stamps.
 */
#include "Relocator/KeyframeImageManager.h"

#include "AR/CV/Image/ImageStack.h"
#include "AR/Common/Logger.h"

#include <algorithm>

namespace Relocator {

namespace {

ARTimestamp key(const AR::CV::Image8& image) {
    return static_cast<ARTimestamp>(image.getDataTimestamp().getAsNanoSeconds());
}

// Pixels (16-byte aligned rows, sized to the source) and time stamp.
void copyInto(const AR::CV::Image8& source, AR::CV::Image8& target) {
    if (&source == &target) return;
    AR::CV::ImageStack::copyLevel(source, target);
}

}  // namespace

void KeyframeImageManager::insertImage(const AR::CV::Image8& image) {
    mutex.lock();
    insertLocked(image);
    mutex.unlock();
}

// Every reference it takes is dropped again before the caller unlocks: the
// images' counts are not thread-safe.
void KeyframeImageManager::insertLocked(const AR::CV::Image8& image) {
    CachedImage8Ptr entry;
    if (cache.size() > MAX_CACHED_IMAGES - 1) {
        AR_LOG_INFO("Reached max number (%d) of cached images.  Delete the oldest cached image.",
                    int(MAX_CACHED_IMAGES));
        // A full cache reuses the evicted image's buffer, so it neither allocates nor touches the
        // pool. The reference is taken before the erase, which drops the cache's own hold on the
        // buffer.
        entry.image = cache[0].image;
        cache.erase(cache.begin());
    } else if (pool.size() > 0) {
        entry.image = pool[pool.size() - 1];
        pool.resize(pool.size() - 1);
    } else {
        entry.image = new AR::CV::Image8();
    }
    copyInto(image, *entry.image);
    cache.push_back(entry);
}

Image8Ptr KeyframeImageManager::getKeyframeImage(ARTimestamp timestamp) {
    mutex.lock();
    const CachedImage8Ptr* found =
        std::lower_bound(cache.begin(), cache.end(), timestamp,
                         [](const CachedImage8Ptr& entry, ARTimestamp t) { return key(*entry.image) < t; });
    Image8Ptr result;
    // The search gives the first entry not older than the request, so equality must still be
    // checked. With stamps 10, 20 and 30, a request for 20 returns that image, pools 10 and leaves
    // 30; a request for 25 lands on 30, logs an error and changes nothing.
    if (found != cache.end() && key(*found->image) == timestamp) {
        result = found->image;
        const uint32_t index = uint32_t(found - cache.begin());
        for (uint32_t i = 0; i < index; ++i) pool.push_back(cache[i].image);
        // The result and everything older leave; the newer ones move to the front.
        const uint32_t remaining = cache.size() - index - 1;
        for (uint32_t i = 0; i < remaining; ++i) cache[i] = cache[index + 1 + i];
        cache.resize(remaining);
    } else {
        AR_LOG_ERROR("No inserted image found (image timestamp: %lld)", static_cast<long long>(timestamp));
    }
    mutex.unlock();
    return result;
}

uint32_t KeyframeImageManager::numCached() const {
    mutex.lock();
    const uint32_t n = cache.size();
    mutex.unlock();
    return n;
}

uint32_t KeyframeImageManager::numPooled() const {
    mutex.lock();
    const uint32_t n = pool.size();
    mutex.unlock();
    return n;
}

AR::Common::Vector<ARTimestamp> KeyframeImageManager::cachedTimestamps() const {
    AR::Common::Vector<ARTimestamp> out;
    mutex.lock();
    for (const CachedImage8Ptr& entry : cache) out.push_back(key(*entry.image));
    mutex.unlock();
    return out;
}

bool KeyframeImageManager::isPooled(const AR::CV::Image8* image) const {
    mutex.lock();
    bool found = false;
    for (const Image8Ptr& p : pool) found = found || p.get() == image;
    mutex.unlock();
    return found;
}

const AR::CV::Image8* KeyframeImageManager::getCachedImage(uint32_t index) const {
    mutex.lock();
    const AR::CV::Image8* image = index < cache.size() ? cache[index].image.get() : nullptr;
    mutex.unlock();
    return image;
}

}  // namespace Relocator
