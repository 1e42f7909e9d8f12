// Loop tests on the feature database: a keyframe's own features matched
// against every other keyframe of its map through the vocabulary tree, the
// matches pooled per pair of map points, the pairs verified by a RANSAC pose
// (or similarity) over the stored 3-D points, and the inliers required to
// cover enough of the image.
#ifndef RELOCATOR_LOOPDETECTOR_H
#define RELOCATOR_LOOPDETECTOR_H

#include "Relocator/FeatureCorrespondence.h"
#include "Relocator/FeatureDB.h"
#include "Relocator/FeatureSet.h"
#include "Relocator/ILoopDetector.h"
#include "Relocator/Keyframe.h"
#include "Relocator/Target.h"

#include "AR/CV/Camera.h"
#include "AR/CV/Geometry/AbsoluteOrientation.h"
#include "AR/CV/Geometry/ThreePointPose.h"
#include "AR/CV/Pose/Correspondence.h"
#include "AR/Common/FlatMap.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/NumpyDumpImpl.h"
#include "AR/Common/String.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>

namespace Relocator {

class LoopDetector {
public:
    struct LoopDetectCorrInfo {
        // Sum of the pair's match distances; their mean once verified.
        float distance;
        uint32_t numMatches;
        // sqrt(numMatches) * (1 - mean distance).
        float quality;
    };
    // first: the candidate's feature (another keyframe); second: the tested keyframe's.
    typedef AR::CV::Correspondence<const FeatureDB*, const FeatureDB*, LoopDetectCorrInfo> Pair;
    typedef AR::Common::FlatMap<uint64_t, Pair> PairMap;

    struct CorrespondenceMetadata {
        uint32_t strength;
        AR::Math::Vec3F viewDir;
        bool hasViewDir;
        // Candidate map point id and the tested keyframe's map point id.
        uint32_t pointId;
        uint32_t camId;
    };
    typedef AR::CV::Correspondence<AR::Math::Vec3F, AR::Math::Vec2F, CorrespondenceMetadata> PoseCorrespondence;
    typedef AR::Common::Vector<PoseCorrespondence> PoseCorrespondenceVector;
    typedef AR::CV::ThreePointPose<float, float, PoseCorrespondence> Solver;
    typedef AR::Common::Vector<uint32_t> IndexVector;

    // One debug row: the tested keyframe's feature, then the candidate's.
    typedef AR::Common::NumpyDumpImpl<uint16_t, uint32_t, AR::Math::Vec2F, AR::Math::Vec2F, uint16_t, uint32_t,
                                      AR::Math::Vec2F>
        DebugDump;

    static constexpr float LOW_COVERAGE_RATIO = 0.15f;
    static constexpr uint32_t MIN_INLIERS = 35;
    static constexpr float MIN_INLIER_FRACTION = 0.05f;
    static constexpr size_t MIN_PAIRS = 70;
    static constexpr float MATCH_THRESHOLD = 0.1f;

    LoopDetector();
    LoopDetector(const LoopDetector&) = delete;
    LoopDetector& operator=(const LoopDetector&) = delete;

    void testKeyframe(const AR::Common::String& mapName, uint16_t keyframeId,
                      const AR::Common::FlatSet<unsigned short>& ignored, const FeatureSet& featureSet,
                      const AR::CV::Camera<float>& camera, ILoopDetector::Report& report);

    const Keyframe* checkReferenceKeyframe(const Target* target, uint16_t keyframeId, ILoopDetector::Report& report);
    void matchKeyframeFeatures(const Keyframe* keyframe, uint16_t keyframeId,
                               const AR::Common::FlatSet<unsigned short>& ignored, const FeatureSet& featureSet);
    bool verifyCorrespondencesUsingThreePointPose(const Target* target, const Keyframe* keyframe,
                                                  const AR::CV::Camera<float>& camera, ILoopDetector::Report& report);
    bool verifyCorrespondencesUsingAbsoluteOrientiation(const Target* target, const Keyframe* keyframe,
                                                        const AR::CV::Camera<float>& camera,
                                                        ILoopDetector::Report& report);
    bool checkProjectedArea(const Keyframe* keyframe, const AR::CV::Camera<float>& camera);
    // The coverage decision for one ratio: the share of the image that the
    // inliers' convex hull covers.
    static bool acceptCoverage(float ratio);
    void createReport(bool verified, ILoopDetector::Report& report);
    void NumpyDumpLoopDetectInfo();

    void setDbgNumpyDump(bool enabled) { dbgNumpyDump = enabled; }
    bool getDbgNumpyDump() const { return dbgNumpyDump; }
    const PairMap& getPairs() const { return pairs; }
    // Which verification runs; three-point pose unless switched.
    void setVerifyByThreePointPose(bool on) { verifyByThreePointPose = on; }

    // The process-wide debug file, created when the library is loaded.
    static DebugDump& getDebugDump();

private:
    // Fills the point lists, the candidate list and the report's pairs; false
    // when there are too few pairs.
    bool preparePairs(const Target* target, ILoopDetector::Report& report, bool withPose, const Keyframe* keyframe,
                      const AR::CV::Camera<float>& camera);
    // Projects a tested point into the keyframe's image, distorted, normalised.
    static AR::Math::Vec2F project(const Keyframe& keyframe, const AR::CV::Camera<float>& camera,
                                   const AR::Math::Vec3F& point);

    bool dbgNumpyDump;
    FeatureDBCorrespondenceVector scratch;
    FeatureDBCorrespondenceVector matches;
    PairMap pairs;
    AR::Common::Vector<Pair*> candidates;
    AR::Common::Vector<AR::Math::Vec3F> candidatePositions;
    AR::Common::Vector<AR::Math::Vec3F> testedPositions;
    AR::CV::AbsoluteOrientation<float> similarity;
    PoseCorrespondenceVector poseCorrespondences;
    Solver solver;
    AR::Common::Timing stopwatch;
    bool verifyByThreePointPose;
    // The inliers of the solver that ran in this test, or null.
    const IndexVector* inliers;
    uint32_t maxCandidateId, maxTestedId;
    float maxQuality;
};

}  // namespace Relocator

#endif
