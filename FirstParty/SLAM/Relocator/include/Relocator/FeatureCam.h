// One camera keypoint described at one pyramid level. Each record fills a
// 128-byte aligned slot of its own, so the matcher fetches it with one vector load.
#ifndef RELOCATOR_FEATURECAM_H
#define RELOCATOR_FEATURECAM_H

#include "Relocator/Descriptor.h"

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <cstdint>
#include <cstring>

namespace Relocator {

struct alignas(128) FeatureCam {
    // All zero but the scale, -1 (not described).
    FeatureCam() {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        scale = -1.0f;
    }

    Descriptor descriptor;
    // Keypoint position in level-0 pixels.
    AR::Math::Vec2F pos;
    // Ideal normalised image coordinates of pos.
    AR::Math::Vec2F undistortedPos;
    // 0..1023 for a full turn.
    uint16_t orientation;
    // Index of the record in its output vector.
    uint32_t id;
    // Scale of the level the descriptor was taken at: 1, 0.5 or 0.25.
    float scale;
};
static_assert(sizeof(FeatureCam) == 128, "one 128-byte slot");
static_assert(sizeof(AR::Math::Vec2F) == 8, "two floats");

typedef AR::Common::Vector<FeatureCam, AR::Common::VectorGrowDoubling<16>, AR::Common::VectorAllocAligned<128> >
    FeatureCamVector;

}  // namespace Relocator

#endif
