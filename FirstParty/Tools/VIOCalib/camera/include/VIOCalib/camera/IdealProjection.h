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
#include "VIO/common/ADUtil.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIOCalib/camera/CameraModel.h"

#include <cstddef>

namespace VIOCalib {

namespace IdealProjectionDetail {

// r0 x + r1 y + r2 z + t with plain factors x, y, z.
template <class T>
T scaledSum(const T& r0, const T& r1, const T& r2, float x, float y, float z, const T& t) {
    return r0 * x + r1 * y + r2 * z + t;
}
// The same in one pass over the derivative slots: this runs for every dot in
// every linearisation.
template <int N>
AR::Math::ad<float, N> scaledSum(const AR::Math::ad<float, N>& r0, const AR::Math::ad<float, N>& r1,
                                 const AR::Math::ad<float, N>& r2, float x, float y, float z,
                                 const AR::Math::ad<float, N>& t) {
    AR::Math::ad<float, N> out(r0.val() * x + r1.val() * y + r2.val() * z + t.val());
    const float* d0 = &r0.der().getItem(0);
    const float* d1 = &r1.der().getItem(0);
    const float* d2 = &r2.der().getItem(0);
    const float* dt = &t.der().getItem(0);
    float* o = &out.der().getItem(0);
    for (int k = 0; k < N; ++k) o[k] = d0[k] * x + d1[k] * y + d2[k] * z + dt[k];
    return out;
}

// r0 q0 + r1 q1 + r2 q2 + t.
template <class T>
T productSum(const T& r0, const T& r1, const T& r2, const T* q, const T& t) {
    return r0 * q[0] + r1 * q[1] + r2 * q[2] + t;
}
template <int N>
AR::Math::ad<float, N> productSum(const AR::Math::ad<float, N>& r0, const AR::Math::ad<float, N>& r1,
                                  const AR::Math::ad<float, N>& r2, const AR::Math::ad<float, N>* q,
                                  const AR::Math::ad<float, N>& t) {
    const float q0 = q[0].val(), q1 = q[1].val(), q2 = q[2].val();
    const float a0 = r0.val(), a1 = r1.val(), a2 = r2.val();
    AR::Math::ad<float, N> out(a0 * q0 + a1 * q1 + a2 * q2 + t.val());
    const float* d0 = &r0.der().getItem(0);
    const float* d1 = &r1.der().getItem(0);
    const float* d2 = &r2.der().getItem(0);
    const float* e0 = &q[0].der().getItem(0);
    const float* e1 = &q[1].der().getItem(0);
    const float* e2 = &q[2].der().getItem(0);
    const float* dt = &t.der().getItem(0);
    float* o = &out.der().getItem(0);
    for (int k = 0; k < N; ++k)
        o[k] = d0[k] * q0 + a0 * e0[k] + d1[k] * q1 + a1 * e1[k] + d2[k] * q2 + a2 * e2[k] + dt[k];
    return out;
}

}  // namespace IdealProjectionDetail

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
            q[i] = IdealProjectionDetail::scaledSum(Rt.getItem(i, 0), Rt.getItem(i, 1), Rt.getItem(i, 2), px, py, pz,
                                                    tt.getItem(i));
        const AR::Math::Matrix<T, 3, 3>& Rc = cameraTransform.rotation();
        const AR::Math::Vector<T, 3>& tc = cameraTransform.translation();
        AR::Math::Vector<T, 3> v3dlocal;
        for (size_t i = 0; i < 3; ++i)
            v3dlocal.getItem(i) =
                IdealProjectionDetail::productSum(Rc.getItem(i, 0), Rc.getItem(i, 1), Rc.getItem(i, 2), q, tc.getItem(i));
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
