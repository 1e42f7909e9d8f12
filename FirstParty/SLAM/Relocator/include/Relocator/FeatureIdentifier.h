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
static_assert(offsetof(FeatureIdentifier, featureIndex) == 2, "featureIndex");
static_assert(offsetof(FeatureIdentifier, targetId) == 4, "targetId");

}  // namespace Relocator

#endif
