// The name of one database feature: its keyframe, its index in that keyframe's
// feature vector and its target. The vocabulary tree's leaves list these.
#ifndef RELOCATOR_FEATUREIDENTIFIER_H
#define RELOCATOR_FEATUREIDENTIFIER_H

#include "Relocator/TargetIdentifier.h"

#include <cstddef>
#include <cstdint>

namespace Relocator {

struct FeatureIdentifier {
    // The empty identifier: no keyframe, no feature, an invalid target.
    FeatureIdentifier() : keyframeId(0xFFFF), featureIndex(0xFFFF) {}
    FeatureIdentifier(uint16_t nKeyframeId, uint16_t nFeatureIndex, const TargetIdWithSlot& nTargetId)
        : keyframeId(nKeyframeId), featureIndex(nFeatureIndex), targetId(nTargetId) {}

    uint16_t keyframeId;
    uint16_t featureIndex;
    TargetIdWithSlot targetId;
};
static_assert(sizeof(FeatureIdentifier) == 6, "feature identifier size");

// A tree leaf's entry names the feature by keyframe and index; the target's
// slot is a lookup hint that may have been corrected since, so it is not compared.
inline bool isSameIndexEntry(const FeatureIdentifier& a, const FeatureIdentifier& b) {
    return a.keyframeId == b.keyframeId && a.featureIndex == b.featureIndex;
}
static_assert(offsetof(FeatureIdentifier, featureIndex) == 2, "featureIndex");
static_assert(offsetof(FeatureIdentifier, targetId) == 4, "targetId");

}  // namespace Relocator

#endif
