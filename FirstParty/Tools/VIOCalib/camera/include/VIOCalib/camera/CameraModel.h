// The eight camera models of the calibration as flat intrinsics vectors
// [f, cx, cy, c1..cK] that the solver optimises: one focal length for both axes,
// the principal point and the model's K coefficients, kept in the slots d0..d7 of
// AR::CV::Camera that the model uses. Model numbers are AR::CV::Camera's.
#ifndef VIOCALIB_CAMERAMODEL_H
#define VIOCALIB_CAMERAMODEL_H

#include "AR/CV/Camera.h"
#include "AR/CV/SafeCamera.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Vector.h"
#include "VIO/common/ADUtil.h"
#include "VIOCalib/frontend/CalibParameters.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace VIOCalib {

// Points nearer than this in front of a camera are not projected, metres.
const float MIN_DEPTH = 0.02f;
const float BEHIND_CAMERA_PENALTY = 100000.0f;

// The model table: coefficient count, intrinsics length, the slot of each
// coefficient and the value of a coefficient that is not (yet) active.
template <int N>
struct CamModel {
    static_assert(N >= 1 && N <= 8, "camera models 1 to 8");
    static constexpr int K = N == 1 ? 1 : N == 2 ? 2 : N == 3 ? 4 : N == 4 ? 3 : N == 5 ? 5 : N == 6 ? 6 : N == 7 ? 8 : 4;
    static constexpr int DIMS = 3 + K;
    static constexpr float DEFAULT_COEFFICIENT = N == 1 ? 1.0f : 1e-8f;
    static constexpr bool FISHEYE = N == 8;
    // Slot of coefficient k (0-based).
    static constexpr int slot(int k) {
        return N == 4 ? (k < 2 ? k : 4) : N == 6 ? (k < 2 ? k : k + 2) : k;
    }
};

// Both components (MIN_DEPTH - z) * 100000: a point at or behind the camera plane
// gets a large residual that pushes it back in front. The derivative instance
// warns and reports a point far behind the camera.
template <class T>
AR::Math::Vector<T, 2> pointBehindCamPenalty(const AR::Math::Vector<T, 3>& v3dlocal) {
    if constexpr (!std::is_floating_point<T>::value) {
        AR_LOG_WARNING(
            "Derivative computation at point with depth %f < MIN_DEPTH. Applying penalty function to keep depth>0",
            double(VIO::getVal(v3dlocal.getItem(2))));
        if (!(VIO::getVal(v3dlocal.getItem(2)) > -0.5f))
            AR::Common::logError("VIO::getVal(v3dlocal(2)) > -0.5f", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    const T value = (T(MIN_DEPTH) - v3dlocal.getItem(2)) * BEHIND_CAMERA_PENALTY;
    return AR::Math::Vector<T, 2>(value, value);
}

template <int N>
class OptimizableCam {
public:
    typedef CamModel<N> Model;
    static const int DISTORTION_MODE = N;
    static const int DIMS = Model::DIMS;
    typedef AR::Math::Vector<float, DIMS> CamVector;

    OptimizableCam() : width(0), height(0) {
        for (int i = 0; i < DIMS; ++i) optimisableCamera.getItem(size_t(i)) = std::numeric_limits<float>::infinity();
    }

    // Takes over a validated camera of this model.
    void initFromCamera(const AR::CV::SafeCamera<float>& intrinsics) {
        if (!(intrinsics.getDistortionMode() == DISTORTION_MODE))
            AR::Common::logError("intrinsics.getDistortionMode() == DISTORTION_MODE", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        const AR::Math::Vector<float, 8>& distCoeffs = intrinsics.distortion;
        if (N == 6 && !(distCoeffs.getItem(2) == 0 && distCoeffs.getItem(3) == 0 && distCoeffs.getItem(4) != 0 &&
                        distCoeffs.getItem(5) != 0))
            AR::Common::logError("distCoeffs(2) == 0 && distCoeffs(3) == 0 && distCoeffs(4) != 0 && distCoeffs(5) != 0",
                                 __FILE__, __PRETTY_FUNCTION__, __LINE__);
        if (N == 4 && !(distCoeffs.getItem(2) == 0))
            AR::Common::logError("distCoeffs(2) == 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        width = int(intrinsics.imageSize.getItem(0));
        height = int(intrinsics.imageSize.getItem(1));
        optimisableCamera.getItem(0) = (intrinsics.focalLength.getItem(0) + intrinsics.focalLength.getItem(1)) / 2;
        optimisableCamera.getItem(1) = intrinsics.principalPoint.getItem(0);
        optimisableCamera.getItem(2) = intrinsics.principalPoint.getItem(1);
        for (int k = 0; k < Model::K; ++k)
            optimisableCamera.getItem(size_t(3 + k)) = distCoeffs.getItem(size_t(Model::slot(k)));
        bool finite = true;
        for (int i = 0; i < DIMS; ++i) finite = finite && std::fabs(optimisableCamera.getItem(size_t(i))) < HUGE_VALF;
        if (!finite)
            AR::Common::logError("AR::Math::maxAbsValue(optimisableCamera) < HUGE_VALF", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
    }

    // The default camera of an image: focal length half the width, the principal
    // point at the integer halves, every coefficient at its default.
    void initialize(const ImageConfig& imageConfig) {
        const int W = imageConfig.width;
        const int H = imageConfig.height;
        AR::Math::Vector<float, 8> d(AR::Math::ZeroVector(8));
        for (int k = 0; k < Model::K; ++k) d.getItem(size_t(Model::slot(k))) = Model::DEFAULT_COEFFICIENT;
        AR::CV::SafeCamera<float> camera;
        camera.set(AR::Math::Vec2F(float(W), float(H)), AR::Math::Vec2F(float(W) * 0.5f, float(W) * 0.5f),
                   AR::Math::Vec2F(float(W / 2), float(H / 2)), d, Model::FISHEYE);
        camera.initialize();
        initFromCamera(camera);
    }

    // The camera of the vector; false when the validated camera rejects it.
    bool toCamera(AR::CV::SafeCamera<float>& intrinsics) const {
        AR::Math::Vector<float, 8> d(AR::Math::ZeroVector(8));
        for (int k = 0; k < Model::K; ++k)
            d.getItem(size_t(Model::slot(k))) = optimisableCamera.getItem(size_t(3 + k));
        const float f = optimisableCamera.getItem(0);
        intrinsics.set(AR::Math::Vec2F(float(width), float(height)), AR::Math::Vec2F(f, f),
                       AR::Math::Vec2F(optimisableCamera.getItem(1), optimisableCamera.getItem(2)), d, Model::FISHEYE);
        intrinsics.initialised = false;
        intrinsics.initialize();
        if (!(intrinsics.getDistortionMode() == DISTORTION_MODE))
            AR::Common::logError("intrinsics.getDistortionMode() == DISTORTION_MODE", __FILE__, __PRETTY_FUNCTION__,
                                 __LINE__);
        return intrinsics.isInitialised();
    }

    // The eight slots with the first numActive coefficients of camera; the others
    // hold the model's default value (0 in unused slots) and carry no derivative.
    template <class T, int S>
    static AR::Math::Vector<T, 8> getDistortionVec(const AR::Math::Vector<T, S>& camera, int numActive) {
        static_assert(S == DIMS, "an intrinsics vector of this model");
        AR::Math::Vector<T, 8> d;
        for (int i = 0; i < 8; ++i) d.getItem(size_t(i)) = T(0);
        for (int k = 0; k < Model::K; ++k) d.getItem(size_t(Model::slot(k))) = T(Model::DEFAULT_COEFFICIENT);
        int n = numActive > 0 ? numActive : 0;
        if (n > Model::K) {
            AR::Common::logError("slicePos + sliceSize <= this->size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            n = Model::K;
        }
        for (int k = 0; k < n; ++k) d.getItem(size_t(Model::slot(k))) = camera.getItem(size_t(3 + k));
        return d;
    }

    // The distorted normalised point of normalised point p (models of
    // AR::CV::Camera), with the first numActive coefficients of camera active.
    template <class T, int S>
    static AR::Math::Vector<T, 2> distort(const AR::Math::Vector<T, 2>& p, const AR::Math::Vector<T, S>& camera,
                                          int numActive) {
        const T x = p.getItem(0);
        const T y = p.getItem(1);
        const T r2 = x * x + y * y;
        if constexpr (N == 1) {
            // A field of view outside (0, pi) has no distortion: the residual jumps.
            const float w = float(VIO::getVal(camera.getItem(3)));
            if (!(w > 0.0f && w < float(AR_PI))) return AR::Math::Vector<T, 2>(x * 100.0f, y * 100.0f);
            const T omega = numActive >= 1 ? camera.getItem(3) : T(CamModel<1>::DEFAULT_COEFFICIENT);
            const T factor = AR::CV::Camera<float>::distort_1paramFishEyeCoefficient(r2, omega);
            return AR::Math::Vector<T, 2>(x * factor, y * factor);
        } else {
            const AR::Math::Vector<T, 8> d = getDistortionVec(camera, numActive);
            if constexpr (N == 8) {
                if (VIO::getVal(r2) < 1e-16) return p;
                const T s = AR::CV::Camera<float>::distort_fishEyeCoreLoop(r2, d);
                return AR::Math::Vector<T, 2>(x * s, y * s);
            } else {
                const T r4 = r2 * r2;
                const T r6 = r4 * r2;
                T s;
                if constexpr (N == 6 || N == 7) {
                    s = (T(1) + d.getItem(0) * r2 + d.getItem(1) * r4 + d.getItem(4) * r6) /
                        (T(1) + d.getItem(5) * r2 + d.getItem(6) * r4 + d.getItem(7) * r6);
                } else if constexpr (N == 4 || N == 5) {
                    s = T(1) + d.getItem(0) * r2 + d.getItem(1) * r4 + d.getItem(4) * r6;
                } else {
                    s = T(1) + d.getItem(0) * r2 + d.getItem(1) * r4;
                }
                if constexpr (N == 3 || N == 5 || N == 7) {
                    return AR::Math::Vector<T, 2>(
                        x * s + T(2) * d.getItem(2) * x * y + d.getItem(3) * (r2 + T(2) * x * x),
                        y * s + d.getItem(2) * (r2 + T(2) * y * y) + T(2) * d.getItem(3) * x * y);
                } else {
                    return AR::Math::Vector<T, 2>(x * s, y * s);
                }
            }
        }
    }

    // First member: the solver keys the intrinsics variable by this address.
    CamVector optimisableCamera;
    int32_t width;
    int32_t height;
};

}  // namespace VIOCalib

#endif
