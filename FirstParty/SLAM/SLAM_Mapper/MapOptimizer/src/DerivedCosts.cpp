/*
 * Evaluates the reprojection error of a map point in normalised image coordinates, together with
 * its derivatives in closed form. The point goes through the pose and, if one is set, through a
 * second camera transformation, and is then divided by its depth, with the inverse depth held at a
 * floor. The pose derivative is a 2 x 6 block stored by rows, translation columns before rotation
 * columns, and the point derivative is a 2 x 3 block. A separate helper tells whether a
 * transformation is exactly the identity.
 */
#include "SLAM/Mapper/MapOptimizer/DerivedCosts.h"

#include <cmath>

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {
namespace DerivedCosts {

namespace {

// The floored inverse depth; a depth of exactly zero (no finite projection)
// takes the floor as well, so no infinity reaches the solver.
inline float inverseDepth(float z) {
    if (z == 0.0f) return Projection::MIN_INVERSE_DEPTH;
    const float inv = 1.0f / z;
    if (std::isnan(inv)) return Projection::MIN_INVERSE_DEPTH;
    // The comparison also catches negative inverses that lie below the floor, so such a point is
    // projected with the floor value and not with its own depth.
    return inv > Projection::MIN_INVERSE_DEPTH ? inv : Projection::MIN_INVERSE_DEPTH;
}

}  // namespace

// Compares without tolerance: a single element off by rounding gives false, and so does a NaN. A
// negative zero passes as zero.
bool isExactIdentity(const AR::Math::SE3<float>& T) {
    const AR::Math::Matrix<float, 3, 3>& R = T.rotation();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (R.getItem(i, j) != (i == j ? 1.0f : 0.0f)) return false;
        }
        if (T.translation().getItem(i) != 0.0f) return false;
    }
    return true;
}

// values[0] is the pose and values[1] the three coordinates of the point. The residual is written
// in any case; jacobians may be null as a whole or for either block, and a null block is skipped.
void Projection::evaluate(float* residual, void** values, float** jacobians) const {
    const AR::Math::SE3<float>& pose = *static_cast<const AR::Math::SE3<float>*>(values[0]);
    const float* p = static_cast<const float*>(values[1]);
    const AR::Math::Matrix<float, 3, 3>& R = pose.rotation();
    const AR::Math::Vector<float, 3>& t = pose.translation();
    float X[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = R.getItem(i, 0) * p[0] + R.getItem(i, 1) * p[1] + R.getItem(i, 2) * p[2] + t.getItem(i);
    }
    // X stays in the frame of the pose while Xc moves on to the second camera. Both are needed,
    // since the rotation columns below turn X and not Xc.
    float Xc[3] = {X[0], X[1], X[2]};
    if (cameraTransformation) {
        const AR::Math::Matrix<float, 3, 3>& RE = cameraTransformation->rotation();
        const AR::Math::Vector<float, 3>& tE = cameraTransformation->translation();
        for (int i = 0; i < 3; ++i) {
            Xc[i] = RE.getItem(i, 0) * X[0] + RE.getItem(i, 1) * X[1] + RE.getItem(i, 2) * X[2] + tE.getItem(i);
        }
    }
    const float x = Xc[0];
    const float y = Xc[1];
    const float z = Xc[2];
    const float d = inverseDepth(z);
    // For Xc = (1, 2, 4), with the floor below 0.25: d = 0.25, u = 0.25 and v = 0.5.
    const float u = x * d;
    const float v = y * d;
    residual[0] = u - observedX;
    residual[1] = v - observedY;
    if (!jacobians) return;

    float* Jp = jacobians[0];
    float* Jl = jacobians[1];
    if (!cameraTransformation) {
        if (Jp) {
            // The pose step acts from the left, so X changes by dt + w x X. For X = (1, 2, 4) the
            // first row is 0.25, 0, -0.0625, -0.125, 1.0625, -0.5. The second row starts at index
            // 6.
            Jp[0] = d;
            Jp[1] = 0.0f;
            Jp[2] = -d * u;
            Jp[3] = -u * v;
            Jp[4] = 1.0f + u * u;
            Jp[5] = -v;
            Jp[6] = 0.0f;
            Jp[7] = d;
            Jp[8] = -d * v;
            Jp[9] = -(1.0f + v * v);
            Jp[10] = u * v;
            Jp[11] = u;
        }
        if (Jl) {
            for (int c = 0; c < 3; ++c) {
                // Chain rule: the derivative of u by the camera point is (d, 0, -d * u),
                // multiplied here by column c of R.
                Jl[c] = d * (R.getItem(0, c) - u * R.getItem(2, c));
                Jl[3 + c] = d * (R.getItem(1, c) - v * R.getItem(2, c));
            }
        }
        return;
    }

    const AR::Math::Matrix<float, 3, 3>& RE = cameraTransformation->rotation();
    if (Jp) {
        for (int c = 0; c < 3; ++c) {
            // A translation step is now turned by the second camera's rotation before it reaches
            // the image, so RE takes the place of the identity.
            Jp[c] = d * (RE.getItem(0, c) - u * RE.getItem(2, c));
            Jp[6 + c] = d * (RE.getItem(1, c) - v * RE.getItem(2, c));
        }
        // The rotation columns take the true depth; at depth zero the floored
        // inverse depth stands in for it.
        const float iz = z == 0.0f ? MIN_INVERSE_DEPTH : 1.0f / z;
        for (int k = 0; k < 3; ++k) {
            // e_k x X
            float ex[3] = {0.0f, 0.0f, 0.0f};
            if (k == 0) {
                ex[1] = -X[2];
                ex[2] = X[1];
            } else if (k == 1) {
                ex[0] = X[2];
                ex[2] = -X[0];
            } else {
                ex[0] = -X[1];
                ex[1] = X[0];
            }
            float abc[3];
            for (int i = 0; i < 3; ++i) {
                abc[i] = RE.getItem(i, 0) * ex[0] + RE.getItem(i, 1) * ex[1] + RE.getItem(i, 2) * ex[2];
            }
            // Quotient rule for x / z: abc is the change of Xc for a small rotation about axis k,
            // and the two parts are dx / z and x * dz / z^2.
            Jp[3 + k] = abc[0] * iz - x * abc[2] * iz * iz;
            Jp[9 + k] = abc[1] * iz - y * abc[2] * iz * iz;
        }
    }
    if (Jl) {
        // The point passes through both rotations, so their product takes the role that R has
        // without a second camera.
        const AR::Math::Matrix<float, 3, 3> M = RE * R;
        for (int c = 0; c < 3; ++c) {
            Jl[c] = d * (M.getItem(0, c) - u * M.getItem(2, c));
            Jl[3 + c] = d * (M.getItem(1, c) - v * M.getItem(2, c));
        }
    }
}

}  // namespace DerivedCosts
}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM
