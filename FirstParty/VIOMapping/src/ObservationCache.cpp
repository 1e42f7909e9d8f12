#include "VIOMap/ObservationCache.h"

#include "AR/Common/Logger.h"

namespace VIOMap {

namespace {

constexpr float MAX_LOAD_FACTOR = 1.0f;

}  // namespace

ObservationCache::ObservationCache() : hits(0), misses(0), enabled(true), oldestIndex(0) {}

void ObservationCache::init(uint32_t blocks) {
    const uint64_t wanted = uint64_t(blocks) * ENTRIES_PER_BLOCK;
    // The ring index is 32 bits; no configuration asks for more.
    const uint32_t capacity = wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(wanted);
    for (uint32_t i = capacity; i < entries.size(); ++i) entries[i].patches.clear();
    // Resizing may move the entries: the index would point into the old
    // block, so a second init starts from an empty cache.
    index.clear();
    entries.resize(capacity);
    for (ObsCacheStruct& entry : entries) {
        entry.key = ObsCacheStruct::Key();
        entry.patches.clear();
    }
    uint64_t buckets = index.bucket_count();
    if (MAX_LOAD_FACTOR * float(buckets) <= float(entries.size())) {
        while (float(entries.size()) > MAX_LOAD_FACTOR * float(buckets)) buckets *= 2;
        index.rehash(static_cast<Index::size_type>(buckets));
    }
    enabled = blocks != 0;
    oldestIndex = 0;
    hits = 0;
    misses = 0;
}

void ObservationCache::clear() {
    index.clear();
    oldestIndex = 0;
    hits = 0;
    misses = 0;
}

void ObservationCache::initCacheStats() {
    hits = 0;
    misses = 0;
}

const ObservationCache::ObsCacheStruct* ObservationCache::findObsInCache(uint32_t mapPointId, uint16_t observationId) {
    ObsCacheStruct::Key key;
    key.mapPointId = mapPointId;
    key.observationId = observationId;
    Index::iterator it = index.find(key);
    if (it == index.end()) {
        ++misses;
        return nullptr;
    }
    ++hits;
    return it->second;
}

void ObservationCache::storeInObsCache(uint32_t mapPointId, uint16_t observationId,
                                       const VIO::Observation& observation) {
    // Before init (or with no entries) there is no slot to store into.
    if (entries.empty()) return;
    ObsCacheStruct& slot = entries[oldestIndex];
    if (slot.key.isValid()) {
        // Only this slot's own index entry goes: the same key stored again
        // later keeps the entry the index already had.
        Index::iterator it = index.find(slot.key);
        if (it != index.end() && it->second == &slot) index.erase(it);
    }
    ++oldestIndex;
    if (oldestIndex >= entries.size()) {
        AR_LOG_INFO("Oldest observation index reached maximum. Wrapping around");
        oldestIndex = 0;
    }
    slot.patches = observation.patches;
    slot.key.mapPointId = mapPointId;
    slot.key.observationId = observationId;
    index.insert(Index::value_type(slot.key, &slot));
}

void ObservationCache::dumpCacheStats() const {
    AR_LOG_INFO("VIOMap::obsCache:dumpCacheStats(): Number of observation cache hits in this frame is %d and misses %d",
                int(hits), int(misses));
    AR_LOG_INFO("VIOMap::obsCache:dumpCacheStats(): Total number of observations cached so far is %zu",
                size_t(entries.size()));
}

}  // namespace VIOMap
