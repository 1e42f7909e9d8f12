// The map points of one source map by id with slot: created with map-unique
// odd ids, stored, removed, made outliers, counted, checked for consistency.
// The set also owns a pool of observation records handed out from blocks of
// 16384. Two locks: the id counter (points may be created from several
// threads) and the pool; the container and the statistics belong to whoever
// holds the map.
#ifndef SLAM_SOURCEMAPPOINTSET_H
#define SLAM_SOURCEMAPPOINTSET_H

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Common/Mutex.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {

class SourceMap;

class SourceMapPointSet {
public:
    static constexpr uint32_t POOL_BLOCK_SIZE = 16384;
    static constexpr uint32_t POOL_RESERVED = 1024;

    struct Stats {
        Stats() { clear(); }
        void clear() {
            numAdded = 0;
            numRemoved = 0;
            numCurrent = 0;
            positionSum[0] = positionSum[1] = positionSum[2] = 0.0;
            numInliers = 0;
        }
        uint32_t getInliers() const { return numInliers; }
        // The mean position of the inlier points; zeros, with an ERROR, when there are none.
        AR::Math::Vec3F getMapPointInliersCentroid() const;

        uint32_t numAdded;
        uint32_t numRemoved;
        uint32_t numCurrent;
        double positionSum[3];  // of the inlier points
        uint32_t numInliers;
    };

    SourceMapPointSet(SourceMap* map, Config_Vesko& configuration);
    virtual ~SourceMapPointSet();
    SourceMapPointSet(const SourceMapPointSet&) = delete;
    SourceMapPointSet& operator=(const SourceMapPointSet&) = delete;

    // An observation record from the pool, reset to the default observation.
    virtual SourceMapPoint::Observation* get();
    // Gives the record back; it is handed out again last in, first out.
    virtual void release(SourceMapPoint::Observation* observation);

    // A new point, not yet stored, with the requested unique id or (for -1)
    // the next one of the counter; null once the ids are exhausted.
    SourceMapPoint::Ptr createMapPoint(int creationFrameIndex, int uniqueId, bool isConstant, bool isInlier);
    // A point with a loaded id; the counter moves past it.
    SourceMapPoint::Ptr recreateMapPoint(MapPointId::UniqueId uniqueId, int creationFrameIndex, bool isConstant,
                                         bool isInlier);
    SourceMapPoint::Ptr createAndStoreMapPoint(int creationFrameIndex);
    bool addMapPoint(SourceMapPoint::Ptr point);
    // Observations in keyframes are the map's to take away first.
    bool removeMapPoint(const MapPointId& id);
    bool makeMapPointOutlier(const MapPointId& id);
    bool makeObservationInlier(const MapPointId& point, const ObservationId& observation);
    bool makeObservationOutlier(const MapPointId& point, const ObservationId& observation);

    // Null when the set does not hold it; the slot found is written into id.
    SourceMapPoint* getMapPoint(const MapPointId& id);
    const SourceMapPoint* getMapPoint(const MapPointId& id) const;

    // The next automatic id is n when odd, n + 1 when even.
    void resetUniqueIdCtr(uint32_t n);
    // The largest unique id stored, 0 for an empty set.
    uint32_t getMaximumUniqueMapPointId() const;

    bool checkIntegrity() const;
    // Recounts the statistics from the stored points (after a load).
    void rebuildStats();
    void clear();

    const SourceMapPointVectorWithUniqueId& getMapPoints() const { return mapPoints; }
    uint32_t size() const { return mapPoints.size(); }
    const Stats& getStats() const { return stats; }
    SourceMap* getMap() const { return map; }
    const Config_Vesko& getConfiguration() const { return configuration; }
    uint32_t getNumPoolBlocks() const { return poolBlocks.size(); }

private:
    // Under the id mutex; logs and reports when the ids are used up.
    bool idsExhausted() const;
    void countIn(const SourceMapPoint& point);
    void countOut(const SourceMapPoint& point);
    void freePool();

    SourceMapPointVectorWithUniqueId mapPoints;
    Stats stats;
    mutable AR::Common::Mutex idMutex;
    uint32_t uniqueIdCtr;
    SourceMap* map;
    Config_Vesko& configuration;
    AR::Common::Mutex poolMutex;
    AR::Common::Vector<SourceMapPoint::Observation*> poolBlocks;
    uint32_t poolIndex;
    AR::Common::Vector<SourceMapPoint::Observation*> poolFree;
};

}  // namespace SLAM

#endif
