// What descriptor matching records per accepted database feature: the two
// features and the distance, orientation difference and match count.
#ifndef RELOCATOR_FEATURECORRESPONDENCE_H
#define RELOCATOR_FEATURECORRESPONDENCE_H

#include "Relocator/FeatureCam.h"
#include "Relocator/FeatureDB.h"

#include "AR/CV/Pose/Correspondence.h"
#include "AR/Common/Vector.h"

#include <cstdint>

namespace Relocator {

struct FeatureCorrInfo {
    // Descriptor distance, 0 for equal directions, 4 for opposite ones.
    float distance;
    // Database orientation minus query orientation, both as signed 16-bit values.
    int32_t orientationDifference;
    // 0 when recorded; the query's total number of correspondences once handed on as one of its best.
    uint32_t numMatches;
};

// object: the database feature; observation: the query feature.
typedef AR::CV::Correspondence<const FeatureDB*, const FeatureCam*, FeatureCorrInfo> FeatureCorrespondence;
typedef AR::Common::Vector<FeatureCorrespondence> FeatureCorrespondenceVector;

// The loop detector's form: a keyframe's database feature as the query.
typedef AR::CV::Correspondence<const FeatureDB*, const FeatureDB*, FeatureCorrInfo> FeatureDBCorrespondence;
typedef AR::Common::Vector<FeatureDBCorrespondence> FeatureDBCorrespondenceVector;

}  // namespace Relocator

#endif
