// Costs differentiated automatically: each is a functor over the scalar type,
// called with floats to evaluate and with AR::Math::ad scalars to linearise.
// Poses are world-to-camera transforms updated on the left, translation first.
#ifndef SLAM_MAPPER_MAPOPTIMIZER_ADCOSTS_H
#define SLAM_MAPPER_MAPOPTIMIZER_ADCOSTS_H

#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/ad.h"
#include "AR/Math/internal/Scalar.h"

namespace SLAM {
namespace Mapper {
namespace MapOptimizer {
namespace ADCosts {

// Reprojection onto the normalised image plane: (x/z, y/z) minus the
// observation, divided by the depth itself.
class Projection {
public:
    Projection() : observedX(0.0f), observedY(0.0f) {}
    Projection(float x, float y) : observedX(x), observedY(y) {}

    template <class T>
    void operator()(AR::Math::Vector<T, 2>& residual, const AR::Math::SE3<T>& pose,
                    const AR::Math::Vector<T, 3>& point) const {
        using B = AR::Math::internal::BaseScalarT<T>;
        const AR::Math::Vector<T, 3> X = pose * point;
        const T& z = X.getItem(2);
        // A point exactly on the camera plane has no projection: it is taken
        // at the smallest inverse depth instead of giving an infinity.
        if (AR::Math::scalarValue(z) == B(0)) {
            residual.getItem(0) = X.getItem(0) * B(0.001) - B(observedX);
            residual.getItem(1) = X.getItem(1) * B(0.001) - B(observedY);
            return;
        }
        residual.getItem(0) = X.getItem(0) / z - B(observedX);
        residual.getItem(1) = X.getItem(1) / z - B(observedY);
    }

    float observedX;
    float observedY;
};

// Pose-to-pose term: the relative pose M measured when the problem was built,
// from the outer keyframe's camera frame into the connected keyframe's, against
// the current relative pose; the translation part divided by the scene scale.
class Transform {
public:
    Transform() : translationScale(1.0f) {}

    template <class T>
    void operator()(AR::Math::Vector<T, 6>& residual, const AR::Math::SE3<T>& A, const AR::Math::SE3<T>& B) const {
        using Bs = AR::Math::internal::BaseScalarT<T>;
        const AR::Math::SE3<T> C1 = AR::Math::SE3<T>(M) * A;
        const AR::Math::SE3<T> C2 = C1 * B.inverse();
        const AR::Math::Vector<T, 6> r = AR::Math::SE3<T>::ln(C2);
        const Bs inv = Bs(1) / Bs(translationScale);
        for (int i = 0; i < 3; ++i) residual.getItem(i) = r.getItem(i) * inv;
        for (int i = 3; i < 6; ++i) residual.getItem(i) = r.getItem(i);
    }

    AR::Math::SE3<float> M;
    float translationScale;
};

// Inertial term between a keyframe's pose b and the pose a of the keyframe its
// IMU preintegration started at: X = b^-1 * a * D^-1 is the identity when the
// world-frame motion between the two equals the measured motion D. The
// logarithm of X is ordered as the preintegrator's error state (rotation,
// velocity, position) before it is weighted by the square-root precision S.
class Inertial {
public:
    typedef AR::Math::Matrix<float, 9, 9> M9x9;

    Inertial() : sqrPrecision(nullptr), translationWeight(1.0f), rotationWeight(1.0f) {}

    // v = (omega, 0, upsilon) in S's order; residual_j = sum_i v_i * S[i][j].
    template <class T>
    void operator()(AR::Math::Vector<T, 9>& residual, const AR::Math::SE3<T>& a, const AR::Math::SE3<T>& b) const {
        using Bs = AR::Math::internal::BaseScalarT<T>;
        const AR::Math::SE3<T> X = b.inverse() * a * AR::Math::SE3<T>(inverseBodyPoseTransform);
        const AR::Math::Vector<T, 6> l = AR::Math::SE3<T>::ln(X);
        T v[9];
        for (int i = 0; i < 3; ++i) {
            v[i] = l.getItem(3 + i);
            v[3 + i] = T(Bs(0));
            v[6 + i] = l.getItem(i);
        }
        if (!sqrPrecision) {
            for (int j = 0; j < 9; ++j) residual.getItem(j) = T(Bs(0));
            return;
        }
        for (int j = 0; j < 9; ++j) {
            T sum = T(Bs(0));
            for (int i = 0; i < 9; ++i) {
                if (i >= 3 && i < 6) continue;  // the velocity block of v is zero
                sum = sum + v[i] * Bs(sqrPrecision->getItem(i, j));
            }
            residual.getItem(j) = sum;
        }
    }

    // Z = D^-1.
    AR::Math::SE3<float> inverseBodyPoseTransform;
    // Not owned: the preintegrator's square-root precision.
    const M9x9* sqrPrecision;
    // Written before registration; the residual does not read them.
    float translationWeight;
    float rotationWeight;
};

}  // namespace ADCosts
}  // namespace MapOptimizer
}  // namespace Mapper
}  // namespace SLAM

#endif
