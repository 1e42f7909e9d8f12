// The map command that inserts the keyframe a tracker chose into its source
// map on the mapper thread: keypoints for new points are detected and handed to
// the keyframe receivers, then the keyframe goes in with the tracker's new-point
// candidates, its matches and the 2-D/3-D correspondences.
#ifndef SLAM_MAPPER_MAPCOMMANDADDKEYFRAME_H
#define SLAM_MAPPER_MAPCOMMANDADDKEYFRAME_H

#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"
#include "SLAM/Mapper/Mapper/MapperKPIStats.h"

#include "SLAM/map/KPI.h"
#include "SLAM/map/KeyframeReceiver.h"
#include "SLAM/detectors/KeypointDetector.h"
#include "SLAM/map/MapVoter.h"

#include "AR/CV/Orthtree.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Timing.h"
#include "AR/Common/TypePool.h"

namespace SLAM {
namespace Mapper {

class MapCommandAddKeyframe : public MapCommandAddKeyframeBase {
public:
    // Image positions of points seen in the new keyframe.
    typedef AR::CV::Orthtree<AR::Math::Vec2F, AR::CV::DefaultDereferencer<AR::Math::Vec2F>, float, 2, 5,
                             AR::CV::OrthtreeHelpers::NearestNeighborNodeBase<float, 2> >
        QuadTree;
    static constexpr int GRID_WIDTH = 8;
    static constexpr int GRID_HEIGHT = 6;
    static constexpr int NUM_CELLS = GRID_WIDTH * GRID_HEIGHT;

    // The image-coverage state of the last decision; a cell's index is row + 6 * column.
    struct Coverage {
        uint32_t located[NUM_CELLS];
        uint32_t lowScore[NUM_CELLS];
        uint32_t candidates[NUM_CELLS];
        uint8_t toFill[NUM_CELLS];
        uint8_t promising[NUM_CELLS];
        uint32_t numCellsToFill;
        uint32_t numEmptyCells;
        uint32_t numConnectedKeyframes;
        uint32_t numPromisingCells;
        uint32_t numPromisingCellsCanBeFilled;
    };

    // Pooled scratch of one command: the orthtree's node memory and the query
    // results, kept for the next command instead of being allocated per keyframe.
    class MapPointTemporaries
        : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
    public:
        typedef AR::Common::SmartPtr<MapPointTemporaries> Ptr;
        static constexpr uint32_t ALLOCATOR_BYTES = 131072;

        static Ptr take();
        // Back into the pool, with its buffer.
        RefCounterT* getInstance() override;

        AR::CV::OrthTreeSimpleAllocator allocator;
        QuadTree::PointInformationVector results;

        static AR::Common::TypePool<MapPointTemporaries, AR::Common::Mutex> s_typePool;

    private:
        friend class AR::Common::TypePool<MapPointTemporaries, AR::Common::Mutex>;
        MapPointTemporaries();
        ~MapPointTemporaries() override;
    };

    typedef AR::Common::SmallVector<TrackingResults::Ptr, MAX_NUM_CAMERAS> TrackingResultsVector;
    typedef AR::Common::SmallVector<const CorrespondenceVector*, MAX_NUM_CAMERAS> CorrespondencePtrVector;
    typedef AR::Common::SmallVector<Pose, MAX_NUM_CAMERAS> PoseVector;

    MapCommandAddKeyframe(const CameraVector& cameras, const MapId& mapId, Config_Vesko& config,
                          const FrameInfoVector& frameInfos, KPI* kpi);
    ~MapCommandAddKeyframe() override;

    SLAM_MAPPER_DECLARE_TYPE;

    bool setTrackingResults(const TrackingResultsVector& results);
    bool setCorrespondences(const CorrespondencePtrVector& correspondences, bool constantPoints);
    bool setKeypointDetector(KeypointDetector* detector);
    bool addKeyframeReceiver(KeyframeReceiver* receiver);
    void setOcclusionHandling(bool enabled) { occlusionHandling = enabled; }

    AR::Common::String describeOutput(int result) override;
    void log(MapperKPILogger* kpiLogger) override;
    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;

    bool runKeypointDetection(SourceMap* map);
    float estimateAvgSceneDepth(const TrackingResultsVector& results, const CorrespondencesPerCamera& correspondences,
                                const PoseVector& poses) const;

    // Mapping mode: candidate filtering and the keyframe decision.
    void removeDuplicatenewMapPoints(MapPointCandidateVector& candidates, ObservedMapPointVector& matches,
                                     const SourceMap* map);
    void removeDuplicatenewMapPoints_LocationBased(const ObservedMapPointVector& matches,
                                                   MapPointCandidateVector& candidates, int cameraIndex);
    void computeImageCoverage(const MapPointCandidateVector& candidates, const ObservedMapPointVector& matches,
                              const AR::CV::Image8& image, int cameraIndex);
    void computeSharedObservations(const ObservedMapPointVector& matches, SourceMap* map,
                                   MapVoter::KeyframeCounts& votes);
    bool decideFromPoints(const MapPointCandidateVector& candidates, const ObservedMapPointVector& matches,
                          SourceMap* map, size_t numImagePointsTracked, float relativeDistance,
                          const SourceKeyframe& keyframe, int cameraIndex, int unused);

    const Coverage& getCoverage() const { return coverage; }
    const KeyframeCreationBGStats& getStats() const { return stats; }
    float getAverageSceneDepth() const { return averageSceneDepth; }

private:
    // Steps of execute for the two modes; 1 or the failure code.
    int insertDirect(SourceMap* map);
    int insertMapping(SourceMap* map);

    Config_Vesko& configuration;
    TrackingResultsVector trackingResults;
    AR::Common::SmallVector<Vec2FVector, MAX_NUM_CAMERAS> candidatePositions;
    CorrespondencesPerCamera correspondences;
    bool constantPoints;
    AR::Common::Vector<KeyframeReceiver*> receivers;
    KeypointDetector* detector;
    PoseVector poses;
    int searchLevel;
    float averageSceneDepth;
    bool occlusionHandling;
    KPI* kpi;
    KeyframeCreationBGStats stats;
    Coverage coverage;
    MapPointTemporaries::Ptr temporaries;
    // Per command: both run from construction (another thread) to execute.
    AR::Common::Timing overall;
    AR::Common::Timing queueing;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
