// The relocaliser, the one object through which the rest of the system reaches
// the relocator, behind three faces: the feature database that follows the
// mapper's update packages (one target per map), relocalisation of a camera
// frame (descriptor matching on four worker-pool jobs, grouping and filtering
// per target, three-point-pose RANSAC per target) and the loop test of the
// mapper's loop closer.
//
// Four threads reach it: update packages on the mapper's synchronous-task
// thread, loop tests on its asynchronous-task thread, relocalisation on the
// tracker's relocator thread and keyframe images from the post-track thread.
// Every use of the database holds the feature set's lock; the queue lock of
// incoming packages is only ever taken before it, never while it is held.
//
// The working lists are members reused from frame to frame; the results stay
// readable until the next relocate.
#ifndef RELOCATOR_RELOCATOR_H
#define RELOCATOR_RELOCATOR_H

#include "Relocator/Config_Vesko.h"
#include "Relocator/FeatureCam.h"
#include "Relocator/FeatureCorrespondence.h"
#include "Relocator/FeatureSet.h"
#include "Relocator/IFeatureDatabase.h"
#include "Relocator/ILoopDetector.h"
#include "Relocator/IRelocator.h"
#include "Relocator/Keyframe.h"
#include "Relocator/KeyframeImageManager.h"
#include "Relocator/LoopDetector.h"
#include "Relocator/RelocatorHelper.h"
#include "Relocator/Target.h"
#include "Relocator/TargetIdentifier.h"

#include "AR/CV/Geometry/ThreePointPose.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/Pose/Correspondence.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/Path.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include "kiwo.h"
#include "zorb.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace SLAM {
class SourceMap;
}

namespace Relocator {

// A reader of stored feature sets; the relocaliser loads none (loadMap).
class FeatureSetReader;

class Relocator : public ILoopDetector, public IFeatureDatabase, public IRelocator {
public:
    typedef AR::CV::Camera<float> Camera;
    typedef AR::Common::Vector<TargetIdentifier> TargetIdentifierVector;

    // The new observations of one keyframe in the package being processed;
    // keyframeId all ones marks a free entry.
    struct NewObsKeyframe {
        NewObsKeyframe() : keyframeId(0xFFFF) {}
        MsgObsNewVector observations;
        uint16_t keyframeId;
    };
    typedef AR::Common::Vector<NewObsKeyframe> NewObsKeyframeVector;
    // Keyframes whose new observations one package can serve.
    static constexpr uint32_t MAX_NEW_OBS_KEYFRAMES = 256;

    // What pose estimation keeps per correspondence beside the two positions.
    struct CorrespondenceMetadata {
        // 1050 minus the match distance times 512: the RANSAC sampling rank.
        uint32_t strength;
        // Unit vector from the map point toward the camera of its keyframe.
        AR::Math::Vec3F viewDir;
        bool hasViewDir;
        // All ones when unset.
        size_t pointId;
        size_t camId;
    };
    // obj: map point in the map's frame; obs: undistorted normalised image position.
    typedef AR::CV::Correspondence<AR::Math::Vec3F, AR::Math::Vec2F, CorrespondenceMetadata> PoseCorrespondence;
    typedef AR::Common::Vector<PoseCorrespondence> PoseCorrespondenceVector;
    typedef AR::CV::ThreePointPose<float, float, PoseCorrespondence> Solver;

    // The record the four matching jobs of one frame share.
    struct MatchFeaturesCallbackData {
        kiwo_worker_pool_synctoken_t* token;
        zorb_mutex_t* mutex;
        std::atomic<int32_t>* nextFeature;
        const UnivKMeansTree* tree;
        const FeatureSet* featureSet;
        SearchParams searchParams;
        const FeatureCamVector* features;
        float threshold;
        FeatureCorrespondenceVector* correspondences;
        FeatureCorrespondenceVector* discarded;
        size_t* comparedFeatures;
    };

    static constexpr int NUM_MATCH_JOBS = 4;
    static constexpr float MATCH_THRESHOLD = 0.125f;
    // matchFeatures succeeds above this many correspondences.
    static constexpr size_t MIN_CORRESPONDENCES = 24;

    // No feature set until init.
    Relocator();
    // Default construction, then init.
    explicit Relocator(const Config_Vesko& config);
    ~Relocator() override;
    Relocator(const Relocator&) = delete;
    Relocator& operator=(const Relocator&) = delete;

    // Copies the record and builds the feature set on the copy, so the caller's
    // record may go first; loads the built-in vocabulary.
    bool init(const Config_Vesko& config);

    // ---- the feature database ----

    // Appends the package to the incoming one and processes it at once on the
    // calling thread. One thread at a time hands packages over (the mapper's).
    void update(const UpdatePackage& package) override;
    // Applies the incoming package: swapped out under the queue lock, then
    // processed under the feature-set lock.
    void update();
    // Sets up the single map target (both identifier halves all ones) for the
    // map of this id text, replacing an earlier one; packages find it by the text.
    void createMap(const AR::Common::String& mapId) override;
    // Adds a target; false when the identifier is taken or the feature set
    // refuses it. Takes no lock: the caller holds the feature-set lock.
    bool createMap(const TargetIdentifier& identifier, const AR::Common::String& name);
    // Both clear the incoming package and deactivate the target; then
    // removeMap removes it and resetMap drops its features.
    bool removeMap(const TargetIdentifier& identifier);
    bool resetMap(const TargetIdentifier& identifier);
    bool activateMap(const TargetIdentifier& identifier);
    bool deactivateMap(const TargetIdentifier& identifier);
    bool isMapActive(const TargetIdentifier& identifier);
    // A copy of the target's name, "SLAMMap" when there is no such target.
    AR::Common::String getTargetName(const TargetIdentifier& identifier);
    // No lock: for the owner's thread while no update runs.
    void getActiveTargetsID(TargetIdentifierVector& out) const;
    uint32_t getMaxSourcePointIdForTarget(const TargetIdentifier& identifier) const;
    // Stored feature sets are not read: false, nothing changes.
    bool loadMap(FeatureSetReader* reader, const AR::Common::Path& path, const AR::Common::String& name,
                 const TargetIdentifier& identifier);
    // Refills a target from every keyframe of a whole source map.
    bool rebuildFeatureSet(const TargetIdentifier& identifier, const SLAM::SourceMap* map);
    void insertKeyframeImage(const AR::CV::Image<unsigned char>& image) override;

    // The processing steps of one package, under the feature-set lock.
    void processNewKeyframes(MsgKeyframeNewVector& keyframes, Target& target);
    void processUpdatedKeyframes(const MsgKeyframeUpdateVector& keyframes, Target& target);
    void processRemovedKeyframes(const MsgKeyframeRemoveVector& keyframes, Target& target);
    void processNewPoints(const MsgPointNewVector& points, Target& target);
    void processUpdatedPoints(const MsgPointUpdateVector& points, Target& target);
    void processOutlierPoints(const MsgPointOutlierVector& points, Target& target);
    // The number of keyframes served: at most MAX_NEW_OBS_KEYFRAMES.
    uint32_t processNewObservations(const MsgObsNewVector& observations, Target& target);
    void processUpdatedObservations(const MsgObsUpdateVector& observations, Target& target);

    // Milliseconds of the last processing: the swap, and the work after it.
    float getLastSwapMilliseconds() const { return lastSwapMilliseconds; }
    float getLastProcessingMilliseconds() const { return lastProcessingMilliseconds; }

    // ---- the loop test ----

    void testKeyframe(const AR::Common::String& mapName, unsigned short keyframeId,
                      const AR::Common::FlatSet<unsigned short>& ignored, Report& out) override;
    void setDbgNumpyDump(bool enabled) override;
    bool getDbgNumpyDump() const override;

    // ---- relocalisation ----

    bool relocate(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid) override;
    bool extractFeatures(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid);
    bool matchFeatures(FeatureSet& featureSet);
    static void matchFeaturesCallback(MatchFeaturesCallbackData* data);
    // The correspondences grouped per target, then voted for the centre or
    // rid of duplicates as configured; false when that fails.
    bool filterCorrespondences(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid);
    static bool convertCorrespondence(const FeatureCorrespondence& in, PoseCorrespondence& out, const Target& target);
    bool getPose(const Camera& camera);

    const RelocatedPoseVector& getRelocatedPoses() const override { return relocatedPoses; }
    const InlierIdVector& getPoseEstimationInliers() const override { return inlierIds; }
    const InlierPosVector& getPoseEstimationInlierPos3Ds() const override { return inlierPositions; }
    float getInlierRatio() const override { return inlierRatio; }

    // The owner writes the camera model here; relocation waits for it.
    Camera& getCamera() { return camera; }
    Config_Vesko& getConfiguration() { return configuration; }
    FeatureSet* getFeatureSet() { return featureSet.get(); }
    FeatureCamVector& getCameraFeatures() { return cameraFeatures; }
    const FeatureCorrespondenceVector& getCorrespondences() const { return correspondences; }
    const FeatureCorrespondenceVector& getDiscardedCorrespondences() const { return discardedCorrespondences; }
    RelocatorHelper::TargetCorrespondencesMap& getTargetCorrespondences() { return perTargetMap; }
    const Solver& getSolver() const { return solver; }
    LoopDetector& getLoopDetector() { return *loopDetector; }
    KeyframeImageManager& getKeyframeImageManager() { return *imageManager; }
    const NewObsKeyframeVector& getNewObsKeyframes() const { return newObsKeyframes; }

private:
    // The working lists' storage and the solver's fixed settings.
    void initRelocalisationState();
    // removeMap (remove) and resetMap: the queue lock, then the feature-set lock.
    bool dropMap(const TargetIdentifier& identifier, bool remove);
    // After a reset of the map's target: clears what the incoming package holds
    // of that map under another number than the target's. Takes the queue
    // lock, then the feature-set lock; the caller holds neither.
    void dropStaleIncoming(const AR::Common::String& mapId);

    Config_Vesko configuration;
    NewObsKeyframeVector newObsKeyframes;
    std::unique_ptr<LoopDetector> loopDetector;
    std::unique_ptr<FeatureSet> featureSet;
    Camera camera;
    FeatureCamVector cameraFeatures;
    FeatureCorrespondenceVector correspondences;
    FeatureCorrespondenceVector discardedCorrespondences;
    FeatureCorrespondenceVector duplicateScratch;
    RelocatorHelper::TargetCorrespondencesMap perTargetMap;
    PoseCorrespondenceVector poseCorrespondences;
    Solver solver;
    size_t comparedFeatures;
    RelocatedPoseVector relocatedPoses;
    InlierIdVector inlierIds;
    InlierPosVector inlierPositions;
    std::unique_ptr<KeyframeImageManager> imageManager;
    // Guards the incoming package only.
    AR::Common::Mutex queueLock;
    std::unique_ptr<UpdatePackage> processingPackage;
    std::unique_ptr<UpdatePackage> incomingPackage;
    AR::Common::Timing timer;
    float lastSwapMilliseconds;
    float lastProcessingMilliseconds;
    float inlierRatio;
};

}  // namespace Relocator

#endif
