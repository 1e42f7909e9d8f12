// Finds map points and observations that no longer fit their keyframes: an
// asynchronous mapper task that walks the map's points in cyclic order in
// short budgeted passes, all inside the exclusive map access, and retests a
// point only after a few new keyframes.
#ifndef SLAM_MAPPER_OUTLIERDETECTOR_H
#define SLAM_MAPPER_OUTLIERDETECTOR_H

#include "SLAM/Mapper/Tasks/AsynchronousMapperTask.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace SLAM {
namespace Mapper {

class OutlierDetector : public AsynchronousMapperTask {
public:
    // The walk of one map, kept from pass to pass.
    struct MapData {
        MapData();
        uint32_t lastVisitedSlot;
        uint32_t numMapPointsAtLastPass;
        bool lastPassTestedNothing;
        // Per map-point unique id: the map's count of added keyframes at its last test.
        AR::Common::FlatMap<uint32_t, uint32_t> lastProcessedKf;
    };

    static constexpr uint32_t INVALID_SLOT = 0xFFFFFFFFu;

    explicit OutlierDetector(Config_Vesko& configuration);

    SLAM_MAPPER_DECLARE_TYPE;

    const char* getTaskName() override { return "OutlierDetector"; }
    float estimatePriority(const MapSummary& summary) override;
    bool isEnabled() override;
    void execute(const MapId& mapId, ExclusiveSourceMapAccessProvider* provider, KPI* kpi) override;
    // The whole pass runs here, on the source map itself.
    void onExclusiveSourceMapAccess(SourceMap* sourceMap, ExclusiveSourceMapAccessCopyMaker* copyMaker) override;

    // Tests one inlier, non-constant point against its observing keyframes.
    void processMapPoint(SourceMap* sourceMap, SourceMapPoint* point, size_t& outlierPoints,
                         size_t& outlierObservations);

    // Created on first use.
    MapData& getMapData(const MapId& mapId);
    // Lets go of the last-test records of points the map no longer holds,
    // once they outnumber twice the map's points.
    static void dropRecordsOfRemovedPoints(MapData& data, const SourceMapPointSet& points);

private:
    Config_Vesko& config;
    AR::Common::Vector<std::pair<AR::Common::RuntimeUniqueStringId, MapData>> mapDatas;
    AR::Common::Timing passTiming;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
