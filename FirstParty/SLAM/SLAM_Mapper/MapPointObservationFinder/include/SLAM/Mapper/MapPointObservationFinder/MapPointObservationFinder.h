// Gives existing map points more observations: an asynchronous mapper task.
// Each run takes the next keyframe of the map (by increasing id) as reference,
// copies its neighbourhood into a private tracker-side map, searches every map
// point of the copy that is due (never visited, or enough keyframes inserted
// since its last visit) by template search in the copied keyframes that do not
// observe it yet, and writes the hits into the source map as new observations.
// With stereo keyframes and the task's own epipolar test switched on, a hit
// that disagrees with the point's sighting in the stereo partner is dropped and
// the partner's observation becomes an outlier.
#ifndef SLAM_MAPPER_MAPPOINTOBSERVATIONFINDER_H
#define SLAM_MAPPER_MAPPOINTOBSERVATIONFINDER_H

#include "SLAM/Mapper/Tasks/AsynchronousMapperTask.h"

#include "SLAM/common/Camera.h"
#include "SLAM/config/Config_Vesko.h"
#include "SLAM/map/KPI.h"
#include "SLAM/trackermap/Keyframe.h"
#include "SLAM/trackermap/Map.h"
#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/trackermap/MapPoint.h"
#include "SLAM/mappointfinder/MapPointFinder.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapPoint.h"

#include "AR/Common/FlatMap.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace SLAM {
namespace Mapper {

class MapPointObservationFinder : public AsynchronousMapperTask {
public:
    // The walk over one map, kept until the task goes and reset when the map
    // was cleared (its generation changed).
    struct MapData {
        MapData();
        uint16_t mapInstance;
        // Map-point unique id to the map's count of inserted keyframes at its last visit.
        AR::Common::FlatMap<uint32_t, int32_t> lastVisit;
        // All ones before the first reference.
        uint16_t lastReferenceKeyframeId;
    };

    // A hit of a point in a keyframe; cleared when the stereo test fails on a partner.
    struct NewLink {
        uint32_t mapPointId;
        uint16_t keyframeId;
        AR::Math::Vec2F pixel;
        bool valid;
    };

    // An observation of the copy that write-back makes an outlier.
    struct RejectedObservation {
        uint32_t mapPointId;
        MapPoint::Observation observation;
    };

    MapPointObservationFinder(Config_Vesko& configuration, KPI* statistics);
    ~MapPointObservationFinder() override;

    SLAM_MAPPER_DECLARE_TYPE;

    const char* getTaskName() override { return "MapPointObservationFinder"; }
    float estimatePriority(const MapSummary& summary) override;
    bool isEnabled() override;
    void executeReadOut(SourceMap* sourceMap) override;
    void executeProcessing() override;
    void executeWriteBack(SourceMap* sourceMap) override;

    // Inserted when absent.
    MapData& getMapData(const MapId& mapId);
    // The radius handed to the map-point finder: the configured one truncated, 3 when not above 0.
    int searchRadius() const;
    // Fills the heap of revisits and the list of never-visited points.
    void calculateUrgencies(const Map& copy, const MapData& data, int32_t clock, int32_t minUrgency);
    // The links made for one point; the number of valid ones.
    uint32_t processMapPoint(const Map* copy, const MapPoint* point);
    // The keyframes of the copy that do not observe the point, in the copy's order.
    void selectKeyframesAndObservations(const Map& copy, const MapPoint& point);
    // In pixels of b, from the epipolar segment of pointInA.
    float computeEpipolarDistance(const Keyframe& a, const Keyframe& b, const AR::Math::Vec2F& pointInA,
                                  const AR::Math::Vec2F& pointInB) const;
    void addObservation(SourceMapPoint* point, SourceKeyframe* keyframe, const AR::Math::Vec2F& pixel);
    void addObservation(SourceMap* sourceMap, const MapPointId& pointId, const KeyframeId& keyframeId,
                        const AR::Math::Vec2F& pixel);
    MapPointFinder::STATUS locateMapPoint(const Keyframe& keyframe, const Camera& camera, const MapPoint& point,
                                          const Map& copy, int radius, MapPointFinder::METHOD method,
                                          AR::Math::Vec2F& out);

    const Map& getMapCopy() const { return *mapCopy; }
    const MapCopier& getMapCopier() const { return *mapCopier; }
    const AR::Common::Vector<NewLink>& getNewLinks() const { return newLinks; }
    const AR::Common::Vector<RejectedObservation>& getObservationsToReject() const { return observationsToReject; }
    const AR::Common::Vector<uint16_t>& getCandidateKeyframes() const { return candidateKeyframes; }
    // The order in which the last processing visited the points.
    const AR::Common::Vector<uint32_t>& getVisitOrder() const { return visitOrder; }

private:
    typedef std::pair<uint32_t, int32_t> Urgency;

    Config_Vesko::MapperSettings::AsynchronousMapperTaskManagerSettings::MapPointObservationFinderSettings* settings;
    Config_Vesko* config;
    AR::Common::Vector<RejectedObservation> observationsToReject;
    MapPointFinder mapPointFinder;
    AR::Common::Vector<NewLink> newLinks;
    AR::Common::FlatSet<uint16_t> observedKeyframes;
    AR::Common::Vector<uint16_t> candidateKeyframes;
    AR::Common::Vector<std::pair<AR::Common::RuntimeUniqueStringId, MapData>, AR::Common::VectorGrowConstant<16> >
        mapDataByName;
    std::unique_ptr<MapCopier> mapCopier;
    std::unique_ptr<Map> mapCopy;
    // A max-heap by urgency.
    AR::Common::Vector<Urgency> urgencyQueue;
    AR::Common::Vector<uint32_t> unvisitedMapPoints;
    AR::Common::Vector<uint32_t> visitOrder;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
