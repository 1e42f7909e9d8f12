// The 68 normals a map point's patch is tried with: six rings of polar angle
// 0 to 90 degrees around +z, ring by ring, azimuth increasing. A normal and its
// negation describe the same plane, so one hemisphere suffices.
#ifndef SLAM_MAPPER_PATCHNORMALHYPOTHESES_H
#define SLAM_MAPPER_PATCHNORMALHYPOTHESES_H

#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {
namespace Mapper {

class PatchNormalHypotheses {
public:
    static constexpr uint32_t NUM_HYPOTHESES = 68;
    // Entries from NUM_HYPOTHESES on stay zero.
    static constexpr uint32_t TABLE_SIZE = 100;

    // Fills the table; the first call does the work, later ones find it filled.
    static void initHypothesisMatrix();
    // An index beyond the table is reported and gives the zero vector.
    static const AR::Math::Vec3F& getNormal(uint32_t index);

private:
    static AR::Math::Vec3F PatchNormalHypothesisMatrix[TABLE_SIZE];
};

}  // namespace Mapper
}  // namespace SLAM

#endif
