// The constraint of one pose-graph edge: the relative transform T_m between two
// keyframe poses as they were when the edge was made, against their current
// relative transform. The rotation enters as its nine matrix entries and the
// translation as its three components, all times the edge's weight (1 unless
// the caller trusts the edge more), so a solve pulls every edge back towards
// the relative pose it was built with.
#ifndef SLAM_MAPPER_MAPOPTIMIZER_POSEGRAPHTRANSFORM_H
#define SLAM_MAPPER_MAPOPTIMIZER_POSEGRAPHTRANSFORM_H

#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/internal/Scalar.h"

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {
namespace ADCosts {

class PoseGraph_Transform {
public:
    // x1 is the pose of the edge's `to` keyframe, x2 that of its `from`
    // keyframe; both map world coordinates into their camera frames.
    // P = x2 * x1^-1; r[0..8] = weight (R_m - R_P) row by row,
    // r[9..11] = weight (t_m - t_P).
    template <class T>
    void operator()(AR::Math::Vector<T, 12>& residual, const AR::Math::SE3<T>& x1, const AR::Math::SE3<T>& x2) const {
        using B = AR::Math::internal::BaseScalarT<T>;
        const auto& R1 = x1.rotation();
        const auto& R2 = x2.rotation();
        const auto& t1 = x1.translation();
        const auto& t2 = x2.translation();
        // Plain products: the cost must not re-orthonormalise what it measures.
        T RP[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                RP[r][c] = R2.getItem(r, 0) * R1.getItem(c, 0) + R2.getItem(r, 1) * R1.getItem(c, 1) +
                           R2.getItem(r, 2) * R1.getItem(c, 2);
        for (int r = 0; r < 3; ++r) {
            const T tP = t2.getItem(r) - (RP[r][0] * t1.getItem(0) + RP[r][1] * t1.getItem(1) + RP[r][2] * t1.getItem(2));
            for (int c = 0; c < 3; ++c)
                residual.getItem(r * 3 + c) = (B(transform.rotation().getItem(r, c)) - RP[r][c]) * B(weight);
            residual.getItem(9 + r) = (B(transform.translation().getItem(r)) - tP) * B(weight);
        }
    }

    // Default: the identity.
    AR::Math::SE3<float> transform;
    // Scales the whole residual; 1 counts the edge as every other.
    float weight = 1.0f;
};

}  // namespace ADCosts
}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM

#endif
