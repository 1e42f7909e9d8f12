// The image patches cut out for keyframe observations of map points, kept so
// that a map point handed to the tracker again does not have its patches cut
// out again. A fixed ring of entries, the oldest overwritten when full, with a
// hash index from (map point, observation) to entry. Used only on the
// bridge's post-track thread; no lock.
#ifndef VIOMAP_OBSERVATIONCACHE_H
#define VIOMAP_OBSERVATIONCACHE_H

#include "VIO/features/Observation.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace VIOMap {

class ObservationCache {
public:
    static constexpr uint32_t ENTRIES_PER_BLOCK = 1024;
    static constexpr uint32_t INVALID_MAP_POINT_ID = 0xFFFFFFFFu;
    static constexpr uint16_t INVALID_OBSERVATION_ID = 0xFFFFu;

    struct ObsCacheStruct {
        struct Key {
            uint32_t mapPointId = INVALID_MAP_POINT_ID;
            uint16_t observationId = INVALID_OBSERVATION_ID;
            bool operator==(const Key& other) const {
                return mapPointId == other.mapPointId && observationId == other.observationId;
            }
            bool isValid() const {
                return mapPointId != INVALID_MAP_POINT_ID && observationId != INVALID_OBSERVATION_ID;
            }
        };
        Key key;
        // Laid out as the observation's patch list: the level count, then the patches.
        AR::Common::SmallVector<VIO::ObservationPatch, 3> patches;
    };

    // FNV-1a's offset basis and prime over the two whole ids.
    struct ObservationHash {
        uint32_t operator()(const ObsCacheStruct::Key& key) const {
            return ((key.mapPointId ^ 2166136261u) * 16777619u ^ uint32_t(key.observationId)) * 16777619u;
        }
    };

    typedef AR::Common::Vector<ObsCacheStruct> EntryVector;
    typedef AR::Common::FlatMap<ObsCacheStruct::Key, ObsCacheStruct*, ObservationHash> Index;

    ObservationCache();
    ObservationCache(const ObservationCache&) = delete;
    ObservationCache& operator=(const ObservationCache&) = delete;

    // Sizes the ring to blocks * 1024 entries; 0 blocks disables the cache.
    void init(uint32_t blocks);
    // Forgets every cached observation; the entries stay allocated.
    void clear();
    void initCacheStats();
    // Null when not cached.
    const ObsCacheStruct* findObsInCache(uint32_t mapPointId, uint16_t observationId);
    void storeInObsCache(uint32_t mapPointId, uint16_t observationId, const VIO::Observation& observation);
    void dumpCacheStats() const;

    uint32_t getHits() const { return hits; }
    uint32_t getMisses() const { return misses; }
    uint32_t getNumEntries() const { return entries.size(); }
    uint32_t getBucketCount() const { return index.bucket_count(); }
    uint32_t getOldestIndex() const { return oldestIndex; }
    bool isEnabled() const { return enabled; }
    const EntryVector& getEntries() const { return entries; }

private:
    uint32_t hits;
    uint32_t misses;
    EntryVector entries;
    Index index;
    bool enabled;
    uint32_t oldestIndex;
};

}  // namespace VIOMap

#endif
