// The map command that inserts the keyframe a tracker chose into its source
// map on the mapper thread: keypoints for new points are detected and handed to
// the keyframe receivers, then the keyframe goes in with the tracker's new-point
// candidates, its matches and the 2-D/3-D correspondences.
#ifndef SLAM_MAPPER_MAPCOMMANDADDKEYFRAME_H
#define SLAM_MAPPER_MAPCOMMANDADDKEYFRAME_H

#include "SLAM/Mapper/MapCommandAddKeyframeBase.h"
#include "SLAM/Mapper/MapperKPIStats.h"

#include "SLAM/KPI.h"
#include "SLAM/KeyframeReceiver.h"
#include "SLAM/KeypointDetector.h"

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
        AR::Common::Vector<float> results;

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

    const KeyframeCreationBGStats& getStats() const { return stats; }
    float getAverageSceneDepth() const { return averageSceneDepth; }

private:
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
    MapPointTemporaries::Ptr temporaries;
    // Per command: both run from construction (another thread) to execute.
    AR::Common::Timing overall;
    AR::Common::Timing queueing;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
