// The reprojection residual of one target dot with the camera's intrinsics held
// fixed: the detection is undistorted once, at construction, into ideal normalised
// coordinates, with its one-pixel noise carried along as a 2x2 covariance that is
// whitened by its inverse square root. Evaluation is a pinhole projection of the
// target point through the target pose and the camera transform, so the residual
// is in standard deviations of the detection noise. Registered as
// ADConstraint2<float, 2, IdealProjection, SE3<float>, SE3<float>> over (the
// reference-to-camera transform, the pattern-to-reference target pose).
#ifndef VIOCALIB_IDEALPROJECTION_H
#define VIOCALIB_IDEALPROJECTION_H

#include "AR/CV/SafeCamera.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "VIO/ADUtil.h"
#include "VIO/SensorFusionTypes.h"
#include "VIOCalib/CameraModel.h"

#include <cstddef>

namespace VIOCalib {

class IdealProjection {
public:
    // An observation not initialised (the containers' placeholder).
    IdealProjection() : idealObservation(-1.0f, -1.0f), point_p(0.0f, 0.0f, 0.0f), sqrtInfo(AR::Math::ZeroMatrix()) {}
    // Always an object; isInit tells whether the observation could be used.
    IdealProjection(const AR::Math::Vector<float, 2>& observation, const AR::Math::Vector<float, 3>& point,
                    const AR::CV::SafeCamera<float>& camera);

    // False for an observation that could not be prepared, else whether the point
    // lies more than MIN_DEPTH in front of the observing camera.
    bool isInit(const AR::Math::SE3<float>& cameraTransform, const AR::Math::SE3<float>& targetPose) const;

    template <class T>
    void operator()(AR::Math::Vector<T, 2>& r, const AR::Math::SE3<T>& cameraTransform,
                    const AR::Math::SE3<T>& targetPose) const {
        const AR::Math::Vector<T, 2> projected = project(cameraTransform, targetPose);
        const T dx = projected.getItem(0) - idealObservation.getItem(0);
        const T dy = projected.getItem(1) - idealObservation.getItem(1);
        // Plain factors: the whitening matrix carries no derivative.
        r.getItem(0) = dx * sqrtInfo.getItem(0, 0) + dy * sqrtInfo.getItem(0, 1);
        r.getItem(1) = dx * sqrtInfo.getItem(1, 0) + dy * sqrtInfo.getItem(1, 1);
    }

    // The normalised pinhole projection, or the behind-camera penalty below MIN_DEPTH.
    template <class T>
    AR::Math::Vector<T, 2> project(const AR::Math::SE3<T>& cameraTransform, const AR::Math::SE3<T>& targetPose) const {
        // The pattern point is a plain constant: it scales the pose's entries.
        const AR::Math::Matrix<T, 3, 3>& Rt = targetPose.rotation();
        const AR::Math::Vector<T, 3>& tt = targetPose.translation();
        const float px = point_p.getItem(0), py = point_p.getItem(1), pz = point_p.getItem(2);
        T q[3];
        for (size_t i = 0; i < 3; ++i)
            q[i] = Rt.getItem(i, 0) * px + Rt.getItem(i, 1) * py + Rt.getItem(i, 2) * pz + tt.getItem(i);
        const AR::Math::Matrix<T, 3, 3>& Rc = cameraTransform.rotation();
        const AR::Math::Vector<T, 3>& tc = cameraTransform.translation();
        AR::Math::Vector<T, 3> v3dlocal;
        for (size_t i = 0; i < 3; ++i)
            v3dlocal.getItem(i) = Rc.getItem(i, 0) * q[0] + Rc.getItem(i, 1) * q[1] + Rc.getItem(i, 2) * q[2] + tc.getItem(i);
        // A NaN depth takes the projection branch.
        if (VIO::getVal(v3dlocal.getItem(2)) < MIN_DEPTH) return pointBehindCamPenalty(v3dlocal);
        const T inverseDepth = T(1.0f) / v3dlocal.getItem(2);
        return AR::Math::Vector<T, 2>(v3dlocal.getItem(0) * inverseDepth, v3dlocal.getItem(1) * inverseDepth);
    }

    // (-1, -1) until the constructor succeeds.
    AR::Math::Vector<float, 2> idealObservation;
    VIO::V3 point_p;
    // The inverse square root of the ideal observation's covariance.
    AR::Math::Matrix<float, 2, 2> sqrtInfo;
};

}  // namespace VIOCalib

#endif
