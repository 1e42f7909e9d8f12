// Turns the tracker's keyframe requests into map changes: the bridge's
// map-initialiser requests (a map's first keyframe at a pose or at a target's
// poses, a keyframe with model correspondences, an initial keyframe pair) and
// keyframe-selector requests become new keyframes, built on the caller's
// thread with their unique ids reserved from the map, and one insertion
// command per frame (mono, stereo or with depth) queued to the mapper thread.
// An asynchronous insertion returns the reserved id at once; a synchronous one
// waits for the command and returns the id only when it succeeded. Owned by
// the mapper; owns the keypoint detector its commands use, the ICP feature
// extractor of its depth insertions and the recorder of its calls.
#ifndef SLAM_MAPPER_KEYFRAMECREATOR_H
#define SLAM_MAPPER_KEYFRAMECREATOR_H

#include "SLAM/Mapper/KeyframeCreator/KeyframeCreatorSerializer.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/records/FrameInfo.h"
#include "SLAM/icp/ICPFeatureExtractor.h"
#include "SLAM/map/IMUPreintegrator.h"
#include "SLAM/records/InputFrameImages.h"
#include "SLAM/map/KPI.h"
#include "SLAM/records/KeyframeCreatorCommand_MapInitializer.h"
#include "SLAM/records/KeyframeCreatorCommand_Selector.h"
#include "SLAM/detectors/KeypointDetector.h"
#include "SLAM/common/Logger.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"
#include "SLAM/records/TrackingResults.h"

#include "AR/Common/RefCounterT.h"
#include "AR/Common/SmallVector.h"
#include "AR/Common/SmartPtr.h"

#include <memory>

namespace SLAM {
namespace Mapper {

class Mapper;
class MapCommand;

class KeyframeCreator : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<KeyframeCreator> Ptr;
    typedef MapCommandAddKeyframeBase::CameraVector CameraVector;
    typedef MapCommandAddKeyframeBase::FrameInfoVector FrameInfoVector;
    typedef MapCommandAddKeyframeBase::CorrespondenceVector CorrespondenceVector;
    typedef AR::Common::SmallVector<TrackingResults::Ptr, 2> TrackingResultsVector;
    // Camera i's correspondences, or null for none.
    typedef AR::Common::SmallVector<const CorrespondenceVector*, 2> CorrespondenceVectors;
    typedef AR::Common::SmallVector<KeyframeCreatorCommand_MapInitializer, 2> MapInitializerCommands;
    typedef AR::Common::SmallVector<KeyframeCreatorCommand_Selector, 2> SelectorCommands;

    // The mapper outlives the creator until shutDown; kpi may be null.
    KeyframeCreator(Mapper* mapper, Config_Vesko& config, KPI* kpi);
    ~KeyframeCreator() override;
    KeyframeCreator(const KeyframeCreator&) = delete;
    KeyframeCreator& operator=(const KeyframeCreator&) = delete;

    // The rig's cameras, camera 0 first. Queued commands refer to them: set
    // them before the first request, not while commands are queued.
    bool setCamera(const CameraVector& cameras);
    // Forgets the mapper; every later request fails.
    void shutDown();
    void setLogger(Logger* logger);

    KeyframeId executeCommand(const InputFrameImages& images, const MapInitializerCommands& requests);
    KeyframeId executeCommand(const InputFrameImages& images, const SelectorCommands& requests);

    // Stereo, depth or mono, by what the frame brings.
    KeyframeId addKeyframe(const MapId& mapId, const InputFrameImages& images,
                           const TrackingResultsVector& trackingResults, IMUPreintegrator::Ptr imu,
                           const CorrespondenceVectors& modelCorrs, bool holdModelCorrsConstant,
                           bool forceAddModelCorrs, const FrameInfoVector& frameInfos, bool addSynchronously);
    // The first keyframe of an empty map at the world-to-camera pose; always synchronous.
    KeyframeId createInitialKeyframe(const MapId& mapId, const InputFrameImages& images, const Pose& worldInCamera,
                                     const FrameInfo& frameInfo);
    // The first keyframes of an empty map at the poses measured against a target.
    KeyframeId createInitialKeyframeFromTarget(const MapId& mapId, const InputFrameImages& images,
                                               const AR::Common::SmallVector<Pose, 2>& worldInCameras,
                                               const CorrespondenceVectors& modelCorrs, bool holdModelCorrsConstant,
                                               const FrameInfoVector& frameInfos);
    // One stereo keyframe, or one keyframe with a depth image.
    KeyframeId addKeyframeWithDepthMap(const MapId& mapId, const InputFrameImages& images,
                                       TrackingResults::Ptr trackingResults, const FrameInfoVector& frameInfos,
                                       bool addSynchronously);
    // One mono keyframe per camera.
    KeyframeId addKeyframeWithoutDepthMap(const MapId& mapId, const InputFrameImages& images,
                                          const TrackingResultsVector& trackingResults, IMUPreintegrator::Ptr imu,
                                          const CorrespondenceVectors& modelCorrs, bool holdModelCorrsConstant,
                                          bool forceAddModelCorrs, const FrameInfoVector& frameInfos,
                                          bool addSynchronously);

    // The recorder's numbering starts at 0 again.
    void reset();
    bool isSourceMapInitialized(const MapId& mapId) const;

    const CameraVector& getCameras() const { return cameras; }
    KeypointDetector* getKeypointDetector() const { return keypointDetector.get(); }
    ICPFeatureExtractor* getICPFeatureExtractor() const { return icpFeatureExtractor.get(); }
    KeyframeCreatorSerializer& getSerializer() { return *serializer; }

private:
    // The scale of an initial keyframe at a pose by the scale mode; 1 when
    // the pose's translation cannot give one.
    float initialMapScale(const Pose& worldInCamera) const;
    // Queues the scale and the cameras of a map's first keyframe.
    void queueMapSetup(const MapId& mapId, float scale);
    // Queues the command; synchronous: waits and gives its result (1 when asynchronous).
    int queue(const char* name, std::unique_ptr<MapCommand> command, bool synchronous, const char* syncLine);
    // "Adding keyframe %d" to the SLAM logger, when there is one.
    void announce(const KeyframeId& id);

    CameraVector cameras;
    Mapper* mapper;
    KeypointDetector::Ptr keypointDetector;
    ICPFeatureExtractor::Ptr icpFeatureExtractor;
    Config_Vesko::MapperSettings::KeyframeCreatorSettings* settings;
    Config_Vesko& config;
    std::unique_ptr<KeyframeCreatorSerializer> serializer;
    Logger::Ptr logger;
    KPI* kpi;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
