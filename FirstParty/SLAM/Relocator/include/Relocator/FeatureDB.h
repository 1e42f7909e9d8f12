// One map-point observation described at one keyframe image level: the record
// the feature set keeps per keyframe and the vocabulary tree indexes. Each
// record fills a 128-byte aligned slot of its own.
#ifndef RELOCATOR_FEATUREDB_H
#define RELOCATOR_FEATUREDB_H

#include "Relocator/Descriptor.h"
#include "Relocator/FeatureIdentifier.h"

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <cstring>

namespace Relocator {

struct alignas(128) FeatureDB {
    // All zero but: no feature index, an invalid target, no tree leaf, scale -1.
    FeatureDB() {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        featureIndex = 0xFFFF;
        targetSlot = TargetIdWithSlot::INVALID_SLOT;
        targetUniqueId = TargetIdWithSlot::INVALID_UNIQUEID;
        treeLeaf = 0xFFFFFFFFu;
        scale = -1.0f;
    }

    FeatureIdentifier getIdentifier() const {
        return FeatureIdentifier(keyframeId, featureIndex, TargetIdWithSlot(targetUniqueId, targetSlot));
    }

    Descriptor descriptor;
    // Observation position in level-0 pixels, rounded.
    AR::Math::Vector<uint16_t, 2> pos;
    // 0..1023 for a full turn.
    uint16_t orientation;
    uint16_t keyframeId;
    // Index in the keyframe's feature vector.
    uint16_t featureIndex;
    uint8_t targetSlot;
    uint8_t targetUniqueId;
    // What the vocabulary tree returned when the feature was stored.
    uint32_t treeLeaf;
    // Non-zero for a usable feature.
    uint8_t inlier;
    uint32_t mapPointId;
    // Scale of the image the descriptor was taken from: 1, 0.666667, 0.5 or 0.25.
    float scale;
};
static_assert(sizeof(FeatureDB) == 128, "one 128-byte slot");
static_assert(sizeof(AR::Math::Vector<uint16_t, 2>) == 4, "two 16-bit numbers");

typedef AR::Common::Vector<FeatureDB, AR::Common::VectorGrowDoubling<16>, AR::Common::VectorAllocAligned<128> >
    FeatureDBVector;

}  // namespace Relocator

#endif
