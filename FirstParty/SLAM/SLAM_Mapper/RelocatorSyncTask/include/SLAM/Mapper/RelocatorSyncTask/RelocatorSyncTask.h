// Keeps the relocator's feature database in step with the map. Between runs it
// collects the unique ids of the keyframes and map points that other tasks
// report as touched (its slice-listener face, callable from the mapper and the
// asynchronous-task threads); a run compares their revision counters with the
// ones it sent before and hands the differences on as one update package.
#ifndef SLAM_MAPPER_RELOCATORSYNCTASK_H
#define SLAM_MAPPER_RELOCATORSYNCTASK_H

#include "SLAM/Mapper/Tasks/SynchronousTask.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"
#include "SLAM/map/SourceMapSliceListener.h"

#include "Relocator/IFeatureDatabase.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace SLAM {
namespace Mapper {

class RelocatorSyncTask : public SynchronousTask, public SourceMapSliceListener {
public:
    static constexpr uint16_t INVALID_OBSREV = 0xFFFF;
    static constexpr uint32_t MAP_POINT_INFO_BLOCK = 1024;

    // What was last sent of one map point.
    struct MapPointInfo {
        MapPointInfo() : pointRevision(0xFFFFFFFFu), observationRevision(0xFFFFFFFFu) {}
        uint32_t pointRevision;
        uint32_t observationRevision;
        // By the observation's unique id within the point.
        AR::Common::Vector<uint16_t> obsRevs;
    };
    typedef std::array<MapPointInfo, MAP_POINT_INFO_BLOCK> MapPointInfoBlock;

    struct KeyframeInfo {
        KeyframeInfo() : revision(0xFFFFFFFFu), finalized(0) {}
        uint32_t revision;
        uint8_t finalized;
    };

    // What was sent for one map.
    struct MapData {
        MapData();
        ~MapData();
        MapData(const MapData&) = delete;
        MapData& operator=(const MapData&) = delete;

        // A fresh record, a freed one first; it lives as long as this MapData.
        MapPointInfo* newMapPointInfo();
        // Lets go of the records of points the map no longer holds (their ids
        // do not come back), once the records outnumber twice the map's points.
        void dropRecordsOfRemovedPoints(const SourceMapPointSet& points);

        AR::Common::Vector<MapPointInfoBlock*> mapPointInfoBlocks;
        uint32_t numUsedInLastBlock;
        AR::Common::FlatMap<uint32_t, MapPointInfo*> mapPointInfos;
        // Records of removed points, for the next new ones.
        AR::Common::Vector<MapPointInfo*> freeMapPointInfos;
        AR::Common::FlatMap<uint16_t, KeyframeInfo> keyframeInfos;
        uint32_t numRemovedKeyframesSent;
        // The generation of the map id the records are for: a cleared and
        // refilled map starts over.
        uint16_t generation;
    };

    explicit RelocatorSyncTask(Config_Vesko& configuration);
    ~RelocatorSyncTask() override;

    void execute(SourceMap* map) override;
    const char* getName() override { return "RelocatorSyncTask"; }
    bool isEnabled() override { return enabled; }
    void listen(const SourceMapSlice& slice) override;
    virtual SyncEvent getSyncEventKPI();

    // Map points first, then keyframes; each id once.
    void listen(const KeyframeIdVector& keyframeIds, const MapPointIdVector& mapPointIds) override;

    // The record of the map's id text; created on first use, and started
    // over when the id's generation differs from the recorded one.
    MapData& getMapData(const MapId& mapId);
    void processMapPoints(const SourceKeyframeSet& keyframes, const SourceMapPointSet& points, MapData& data,
                         Relocator::IFeatureDatabase::UpdatePackage& out, size_t& numObsChecked,
                         size_t& numObsUpdated);
    void processKeyframes(SourceKeyframeSet& keyframes, MapData& data, Relocator::IFeatureDatabase::UpdatePackage& out);
    // Entry index, growing the vector to a power of two of at least 16 with
    // INVALID_OBSREV entries when needed.
    static uint16_t& getObsRev(AR::Common::Vector<uint16_t>& obsRevs, int index);

    // The previous database is let go.
    void setFeatureDatabase(AR::Common::SmartPtr<Relocator::IFeatureDatabase> database) {
        featureDatabase = std::move(database);
    }
    Relocator::IFeatureDatabase* getFeatureDatabase() const { return featureDatabase.get(); }

    // Copies of the ids collected for the next run, under the lock.
    void getCollectedIds(AR::Common::FlatSet<uint16_t>& keyframes, AR::Common::FlatSet<uint32_t>& mapPoints);

private:
    bool enabled;
    AR::Common::Mutex mutex;
    AR::Common::FlatSet<uint32_t> collectedMapPoints;
    AR::Common::FlatSet<uint16_t> collectedKeyframes;
    AR::Common::FlatSet<uint32_t> processedMapPoints;
    AR::Common::FlatSet<uint16_t> processedKeyframes;
    AR::Common::Vector<std::pair<AR::Common::RuntimeUniqueStringId, MapData*>> mapDatas;
    Relocator::IFeatureDatabase::UpdatePackage package;
    AR::Common::SmartPtr<Relocator::IFeatureDatabase> featureDatabase;
    AR::Common::Timing timing;
    float lastDuration;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
