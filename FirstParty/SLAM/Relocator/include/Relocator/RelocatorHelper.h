// Between matching and pose estimation: a frame's correspondences grouped per
// target, thinned by the duplicate filter or by centre-point voting. A
// database feature knows where its target's reference point appeared relative
// to it in its keyframe, so each correspondence predicts short segments (one
// per scale bin) in the current image on which the reference point must lie;
// the segments vote into a coarse grid per target.
#ifndef RELOCATOR_RELOCATORHELPER_H
#define RELOCATOR_RELOCATORHELPER_H

#include "Relocator/CenterPointVoting.h"
#include "Relocator/Config_Vesko.h"
#include "Relocator/FeatureCorrespondence.h"
#include "Relocator/FeatureSet.h"
#include "Relocator/Keyframe.h"
#include "Relocator/Target.h"
#include "Relocator/TargetIdentifier.h"

#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Common/Map.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstddef>
#include <cstdint>

namespace Relocator {

class RelocatorHelper {
public:
    // Emptying a target's list removes it; its entry stays.
    typedef AR::Common::Map<TargetIdentifier, FeatureCorrespondenceVector> TargetCorrespondencesMap;
    typedef CenterPointVoting<TargetIdentifier> Voting;

    // One predicted segment of the reference point, in level-0 pixels.
    struct VotingLine {
        float farX, farY;
        float nearX, nearY;
        uint32_t camFeatureId;
        uint16_t keyframeId;
        uint16_t featureIndex;
        uint8_t targetSlot;
        uint8_t targetUniqueId;
        int32_t scaleIndex;
    };
    typedef AR::Common::Vector<VotingLine> VotingLineVector;

    enum METHOD_WEIGHT_CORRESPONDENCE {
        METHOD_WEIGHT_CONSTANT = 0,
        METHOD_WEIGHT_INVERSE_MATCHES_X100 = 1,
        METHOD_WEIGHT_INVERSE_MATCHES = 2,
        METHOD_WEIGHT_EXPONENTIAL = 3
    };

    // The grid of the relocaliser's vote and its scale bins.
    static constexpr int GRID_COLUMNS = 16;
    static constexpr int GRID_ROWS = 12;
    static constexpr int NUM_SCALES = 4;

    // Correspondences whose target the feature set cannot find are left out.
    static bool splitCorrespondencesPerTarget(const FeatureSet* featureSet,
                                              const FeatureCorrespondenceVector& correspondences,
                                              TargetCorrespondencesMap& map);
    static bool filterDuplicates(FeatureCorrespondenceVector& correspondences, FeatureCorrespondenceVector& scratch);
    static bool filterDuplicatesAllTargets(TargetCorrespondencesMap& map, FeatureCorrespondenceVector& scratch);
    static void removeTargetsWithTooLittleCorrespondences(TargetCorrespondencesMap& map, size_t minCount);
    static size_t countTotalNbCorrespondences(const TargetCorrespondencesMap& map);
    static size_t countCandidateTargets(const TargetCorrespondencesMap& map);
    static bool getDiscardedCorrespondencesForTarget(const FeatureCorrespondenceVector& discarded,
                                                     const TargetIdentifier& identifier, const FeatureSet& featureSet,
                                                     FeatureCorrespondenceVector& out);

    // pointPosition and referencePoint in the map's frame; scale < 0 for every bin.
    static VotingLineVector getLineSegments(const FeatureCorrespondence& correspondence,
                                            const AR::Math::Vec3F& pointPosition,
                                            const AR::Math::Vec3F& referencePoint, const Keyframe& keyframe,
                                            const Camera& camera, int numScales, int scale);

    // Hypothesis: row, column, slice.
    static bool doesCorrespondenceFitHypothesis(const Voting& voting, const AR::Math::Vector<int, 3>& hypothesis,
                                                const Target& target, const FeatureCorrespondence& correspondence);
    static bool pruneCorrespondenceGivenHypothesis(const Voting& voting, FeatureCorrespondenceVector& correspondences,
                                                   const AR::Math::Vec3F& hypothesis, const Target& target);
    static float computeWeightCorrespondences(const FeatureCorrespondence& correspondence, int method);

    static bool analyseAndVoteForCenter(const FeatureSet* featureSet, TargetCorrespondencesMap& map,
                                        const FeatureCorrespondenceVector& discarded,
                                        const AR::CV::ImagePyramid<unsigned char, 8>& pyramid,
                                        const Config_Vesko& configuration, int minCount);

    // The target a correspondence's database feature belongs to, or null.
    static const Target* targetOf(const FeatureSet& featureSet, const FeatureCorrespondence& correspondence);

private:
    // The same as getLineSegments and doesCorrespondenceFitHypothesis, with
    // the segments in a list the caller reuses.
    static void lineSegments(const FeatureCorrespondence& correspondence, const AR::Math::Vec3F& pointPosition,
                             const AR::Math::Vec3F& referencePoint, const Keyframe& keyframe, const Camera& camera,
                             int numScales, int scale, VotingLineVector& lines);
    static bool fits(const Voting& voting, const AR::Math::Vector<int, 3>& hypothesis, const Target& target,
                     const FeatureCorrespondence& correspondence, VotingLineVector& lines);
};

}  // namespace Relocator

#endif
