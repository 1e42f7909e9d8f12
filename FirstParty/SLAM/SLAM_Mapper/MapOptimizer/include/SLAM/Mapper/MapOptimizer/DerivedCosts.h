// Reprojection cost with closed-form Jacobians: a map point moved into the
// observing camera and projected onto the normalised image plane, minus the
// observation. An optional fixed camera transformation lets an observation of
// a stereo group's second camera constrain the primary keyframe's pose.
#ifndef SLAM_MAPPER_MAPOPTIMIZER_DERIVEDCOSTS_H
#define SLAM_MAPPER_MAPOPTIMIZER_DERIVEDCOSTS_H

#include "AR/Math/SE3.h"

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {
namespace DerivedCosts {

class Projection {
public:
    // Inverse depths are floored here: points behind the camera or farther
    // than 1000 units are projected with it.
    static constexpr float MIN_INVERSE_DEPTH = 0.001f;

    Projection() : observedX(0.0f), observedY(0.0f), cameraTransformation(nullptr) {}
    Projection(float x, float y, const AR::Math::SE3<float>* transformation)
        : observedX(x), observedY(y), cameraTransformation(transformation) {}

    // values[0]: the pose (SE3<float>), values[1]: the point (three floats).
    // jacobians, when not null, holds the 2x6 pose and 2x3 point outputs
    // (row-major); a null entry is not computed.
    void evaluate(float* residual, void** values, float** jacobians) const;

    float observedX;
    float observedY;
    // Not owned: an entry of the map's camera transformations; null for none.
    const AR::Math::SE3<float>* cameraTransformation;
};

// True when the transform is exactly the identity (nine rotation entries and
// a zero translation): such a transformation is passed as none.
bool isExactIdentity(const AR::Math::SE3<float>& transform);

}  // namespace DerivedCosts
}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM

#endif
