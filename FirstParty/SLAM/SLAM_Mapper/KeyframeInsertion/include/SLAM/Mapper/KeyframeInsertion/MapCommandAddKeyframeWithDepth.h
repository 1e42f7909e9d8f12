// The map command that inserts one keyframe carrying a depth image: corners
// away from the points the tracker follows become new map points at their
// depth, seen by this keyframe alone; the tracker's matches become
// observations; with the standalone ICP keyframe tracker the keyframe also gets
// its ICP features. Runs on the mapper thread.
#ifndef SLAM_MAPPER_MAPCOMMANDADDKEYFRAMEWITHDEPTH_H
#define SLAM_MAPPER_MAPCOMMANDADDKEYFRAMEWITHDEPTH_H

#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "SLAM/icp/ICPFeatureExtractor.h"
#include "SLAM/detectors/KeypointDetector.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"
#include "SLAM/Mapper/Mapper/MapperKPIStats.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/records/TrackingResults.h"

namespace SLAM {
namespace Mapper {

class MapCommandAddKeyframeWithDepth : public MapCommandAddKeyframeBase {
public:
    // The cameras (exactly one) outlive the command; the frame records are copied.
    MapCommandAddKeyframeWithDepth(const CameraVector& cameras, const MapId& mapId, const SourceKeyframe::Ptr& keyframe,
                                   const KeypointDetector::Ptr& keypointDetector,
                                   const ICPFeatureExtractor::Ptr& icpFeatureExtractor,
                                   const TrackingResults::Ptr& trackingResults, bool occlusionHandling,
                                   Config_Vesko& config, const FrameInfoVector& frameInfos);
    ~MapCommandAddKeyframeWithDepth() override;

    SLAM_MAPPER_DECLARE_TYPE;

    AR::Common::String describeOutput(int result) override;
    void log(MapperKPILogger* kpiLogger) override;
    AR::Common::String describe() override;
    int execute(Mapper* mapper) override;

    const KeyframeCreationBGStats& getStats() const { return stats; }

    // Fewer new points fail the insertion; the creator sets it for a
    // synchronous insertion before it queues the command.
    unsigned int minNumNewPoints;

private:
    // Logs the reason (when given), invalidates the keyframe and drops it.
    int fail(const char* message, int code);

    TrackingResults::Ptr trackingResults;
    KeypointDetector::Ptr detector;
    ICPFeatureExtractor::Ptr icpFeatureExtractor;
    bool occlusionHandling;
    KeyframeCreationBGStats stats;
    Config_Vesko& configuration;
    // Both run from construction (the creator's thread) to execute.
    AR::Common::Timing total;
    AR::Common::Timing queue;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
