// Residuals of the stereo extrinsic calibration: the reprojection of a target dot
// with the camera's transform, the target pose and the intrinsics all optimised,
// and the soft constraint that holds the right camera's translation at the
// stereo baseline.
#ifndef VIOCALIB_EXTRACONSTRAINTS_H
#define VIOCALIB_EXTRACONSTRAINTS_H

#include "AR/Common/LogError.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"
#include "AR/Math/ad.h"
#include "VIO/common/ADUtil.h"
#include "VIOCalib/camera/CameraConstraint.h"
#include "VIOCalib/camera/CameraModel.h"

#include <cmath>
#include <type_traits>

namespace VIOCalib {

// Registered as ADConstraint3<float, 2, ProjectionFull<N>, SE3<float>, SE3<float>,
// Vector<float, DIMS>>: camera transform, target pose, intrinsics.
template <int N>
class ProjectionFull : public Projection<N> {
public:
    static const int DISTORTION_MODE = N;

    ProjectionFull() {}
    // Every distortion coefficient of the model is optimised with the transforms.
    ProjectionFull(const VIO::V2& observation_pix, const VIO::V3& targetPoint, const int* numParamsToOptimize)
        : Projection<N>(observation_pix, targetPoint, numParamsToOptimize) {
        if (!(*numParamsToOptimize == CamModel<N>::K))
            AR::Common::logError("*numParamsToOptimize == OptimizableCam<DISTORTION_MODE>::NUM_RD_PARAMS", __FILE__,
                                 __PRETTY_FUNCTION__, __LINE__);
    }

    template <class T>
    void operator()(AR::Math::Vector<T, 2>& r, const AR::Math::SE3<T>& camera_r2c, const AR::Math::SE3<T>& pose_p2r,
                    const AR::Math::Vector<T, CamModel<N>::DIMS>& camera) const {
        const AR::Math::SE3<T> pose_p2c = camera_r2c * pose_p2r;
        Projection<N>::operator()(r, pose_p2c, camera);
    }
};

// The length of a translation with its chain-rule derivative, d|t| = (t/|t|) dt.
// At |t| = 0 the derivative is undefined; each slot then takes the length of its
// derivative vector, which pulls a zero translation out along every axis.
template <class T>
T translationLength(const AR::Math::Vector<T, 3>& t) {
    if constexpr (std::is_floating_point<T>::value) {
        return std::sqrt(t.getItem(0) * t.getItem(0) + t.getItem(1) * t.getItem(1) + t.getItem(2) * t.getItem(2));
    } else {
        const T squared = t.getItem(0) * t.getItem(0) + t.getItem(1) * t.getItem(1) + t.getItem(2) * t.getItem(2);
        if (!(squared.val() > 0)) return AR::Math::length(t);
        return AR::Math::sqrt(squared);
    }
}

// Registered as ADConstraint1<float, 1, BaselineConstraint, SE3<float>> on the right
// camera's reference-to-camera transform.
class BaselineConstraint {
public:
    static constexpr float WEIGHT = 100000.0f;

    explicit BaselineConstraint(float baseline = 0.08f) : baseline(baseline) {}

    template <class T>
    void operator()(AR::Math::Vector<T, 1>& r, const AR::Math::SE3<T>& camera_r2c) const {
        r.getItem(0) = (translationLength(camera_r2c.translation()) - T(baseline)) * T(WEIGHT);
    }

    float baseline;
};

}  // namespace VIOCalib

#endif
