// The relocaliser: a camera frame relocalised against the maps of its feature
// database by descriptor matching on four worker-pool jobs, grouping and
// filtering per target, and three-point-pose RANSAC per target.
//
// The working lists are members reused from frame to frame; the results stay
// readable until the next relocate.
#ifndef RELOCATOR_RELOCATOR_H
#define RELOCATOR_RELOCATOR_H

#include "Relocator/Config_Vesko.h"
#include "Relocator/FeatureCam.h"
#include "Relocator/FeatureCorrespondence.h"
#include "Relocator/FeatureSet.h"
#include "Relocator/Keyframe.h"
#include "Relocator/RelocatorHelper.h"
#include "Relocator/Target.h"
#include "Relocator/TargetIdentifier.h"

#include "AR/CV/Geometry/ThreePointPose.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/Pose/Correspondence.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include "kiwo.h"
#include "zorb.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace Relocator {

class Relocator {
public:
    typedef AR::CV::Camera<float> Camera;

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
    typedef std::pair<TargetIdentifier, AR::Math::SE3<float> > RelocatedPose;
    typedef AR::Common::Vector<RelocatedPose> RelocatedPoseVector;
    typedef AR::Common::Vector<uint32_t> InlierIdVector;
    typedef AR::Common::Vector<AR::Math::Vec3F> InlierPosVector;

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
    ~Relocator();
    Relocator(const Relocator&) = delete;
    Relocator& operator=(const Relocator&) = delete;

    // Copies the record and builds the feature set on the copy, so the caller's
    // record may go first; loads the built-in vocabulary.
    bool init(const Config_Vesko& config);

    bool relocate(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid);
    bool extractFeatures(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid);
    bool matchFeatures(FeatureSet& featureSet);
    static void matchFeaturesCallback(MatchFeaturesCallbackData* data);
    static bool convertCorrespondence(const FeatureCorrespondence& in, PoseCorrespondence& out, const Target& target);
    bool getPose(const Camera& camera);

    const RelocatedPoseVector& getRelocatedPoses() const { return relocatedPoses; }
    const InlierIdVector& getPoseEstimationInliers() const { return inlierIds; }
    const InlierPosVector& getPoseEstimationInlierPos3Ds() const { return inlierPositions; }
    float getInlierRatio() const { return inlierRatio; }

    // The owner writes the camera model here; relocation waits for it.
    Camera& getCamera() { return camera; }
    Config_Vesko& getConfiguration() { return configuration; }
    FeatureSet* getFeatureSet() { return featureSet; }
    FeatureCamVector& getCameraFeatures() { return cameraFeatures; }
    const FeatureCorrespondenceVector& getCorrespondences() const { return correspondences; }
    const FeatureCorrespondenceVector& getDiscardedCorrespondences() const { return discardedCorrespondences; }
    RelocatorHelper::TargetCorrespondencesMap& getTargetCorrespondences() { return perTargetMap; }
    const Solver& getSolver() const { return solver; }

private:
    Config_Vesko configuration;
    FeatureSet* featureSet;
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
    float inlierRatio;
};

}  // namespace Relocator

#endif
