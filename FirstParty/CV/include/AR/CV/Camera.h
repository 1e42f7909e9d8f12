// The pinhole camera with lens distortion: moves points between pixels, ideal
// normalised coordinates (X/Z, Y/Z) and distorted normalised coordinates, with
// pixel = (fx * xd + cx, fy * yd + cy). One of nine distortion models is chosen
// by set() from the coefficients that are non-zero. Cameras are plain values:
// every holder owns its copy, and the const operations may run concurrently.
#ifndef AR_CV_CAMERA_H
#define AR_CV_CAMERA_H

#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#ifndef AR_PI
#define AR_PI 3.14159265358979323846
#endif

namespace AR {
namespace CV {

enum DISTORTION_MODE : uint8_t {
    MODE_LINEAR = 0,
    MODE_1PARAM = 1,
    MODE_2PARAMS = 2,
    MODE_4PARAMS = 3,
    MODE_3PARAMS = 4,
    MODE_5PARAMS = 5,
    MODE_6PARAMS = 6,
    MODE_8PARAMS = 7,
    MODE_FISHEYE = 8
};

// Iteration limit and convergence band of the iterative undistortion.
enum UNDISTORTION_QUALITY : uint8_t {
    UNDISTORTION_QUALITY_DEFAULT = 0,
    UNDISTORTION_QUALITY_LOW = 1,
    UNDISTORTION_QUALITY_MEDIUM = 2,
    UNDISTORTION_QUALITY_HIGH = 3,
    UNDISTORTION_QUALITY_HIGHEST = 4
};

template <class PREC = float>
class Camera {
public:
    typedef Math::Vector<PREC, 2> Vec2;
    typedef Math::Vector<PREC, 8> Vec8;
    typedef Math::Matrix<PREC, 3, 3> Matrix33;

    // Entries of the undistortion and field-of-view tables; they cover radii [0, 2).
    static constexpr uint32_t LUT_SIZE = 2048;
    static constexpr uint32_t LUT_STEPS_PER_UNIT = 1024;

    Camera();
    Camera(const Camera& other);
    Camera& operator=(const Camera& other);
    // Copies: the source stays as it was.
    Camera& operator=(Camera&& other);

    void set(const Vec2& size, const Vec2& focalLength, const Vec2& principalPoint, const Vec8& coefficients,
             bool fishEye);
    void updateInternals();
    bool changeSize(const Vec2& newSize);

    Vec2 distort(const Vec2& ideal) const;
    Vec2 distort_1param(const Vec2& ideal) const;

    Vec2 undistort(const Vec2& distorted) const;
    Vec2 undistort_1param(const Vec2& distorted) const;
    Vec2 undistort_4param(const Vec2& distorted) const;
    Vec2 undistort_5param(const Vec2& distorted) const;
    Vec2 undistort_8param(const Vec2& distorted) const;

    void undistort2(const Vec2& first, Vec2& firstUndistorted, const Vec2& second, Vec2& secondUndistorted) const;
    void undistort_4param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                               Vec2& secondUndistorted) const;
    void undistort_3param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                               Vec2& secondUndistorted) const;
    void undistort_5param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                               Vec2& secondUndistorted) const;
    void undistort_6param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                               Vec2& secondUndistorted) const;
    void undistort_8param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                               Vec2& secondUndistorted) const;

    void updateUndistLUT();

    // Writes the quality byte and the four solver parameters it selects; the one
    // place where the quality table lives.
    void setUndistortionQuality(uint8_t quality);

    bool isFisheye() const { return distortionMode == MODE_FISHEYE; }
    bool isInitialised() const { return initialised; }
    DISTORTION_MODE getDistortionMode() const { return static_cast<DISTORTION_MODE>(distortionMode); }

    // ---- coefficient functions, also instantiated on automatic-differentiation scalars ----

    // Field-of-view distortion scale rd / r for a squared ideal radius r2.
    template <class T>
    static T distort_1paramFishEyeCoefficient(const T& r2, const T& omega);

    // Field-of-view undistortion scale for a squared distorted radius r2; check
    // enables the test of the radius against the model's pole.
    template <class T>
    static T undistort_1paramFishEyeCoefficient(const T& r2, const T& omega, bool check);

    // Fisheye distortion scale theta_d / r as a function of t = r^2.
    template <class T, class COEFFS>
    static T distort_fishEyeCoreLoop(const T& t, const COEFFS& coefficients);

    // Fisheye undistortion scale tan(theta) / theta_d as a function of t = theta_d^2.
    template <class T, class COEFFS>
    static T undistort_fishEyeCoreLoop(const T& t, const COEFFS& coefficients, uint32_t iterations);

    // ---- the camera record ----
    Vec2 imageSize;
    Vec2 invImageSize;
    Vec2 focalLength;
    Vec2 invFocalLength;
    Vec2 principalPoint;
    Vec8 distortion;
    Matrix33 cameraMatrix;
    Matrix33 invCameraMatrix;
    PREC fovX;
    PREC fovY;
    bool initialised;
    uint8_t distortionMode;
    uint8_t undistortionQuality;
    uint32_t undistMaxIterations;
    uint32_t undistSecondPointIterations;
    PREC undistRatioMin;
    PREC undistRatioMax;
    PREC undistLUT[LUT_SIZE];
    Common::Vector<PREC> fovDistortLUT;
    PREC maxIdealRadiusSq;

private:
    // The state of one step of the tangential solvers, which the second point of
    // undistort2 starts from.
    struct TangentialStep {
        PREC dx;
        PREC dy;
        PREC factor;
    };

    void copyFrom(const Camera& other);
    bool inBand(PREC ratio) const { return ratio >= undistRatioMin && ratio < undistRatioMax; }
    // The start scale from the undistortion table, or a negative value without one.
    PREC tableStartScale(PREC rd) const;
    PREC radialFactor(PREC q, bool sixthOrder) const;
    PREC rationalScale(PREC q) const;
    // model selects the formula: MODE_2PARAMS or MODE_3PARAMS for the radial
    // solver, MODE_4PARAMS, MODE_5PARAMS or MODE_8PARAMS for the tangential one.
    Vec2 solveRadial(const Vec2& distorted, uint8_t model, PREC& finalScale) const;
    Vec2 solveRational(const Vec2& distorted, PREC& finalScale) const;
    Vec2 tangentialStep(const Vec2& estimate, const Vec2& distorted, uint8_t model, TangentialStep& step) const;
    Vec2 solveTangential(const Vec2& distorted, uint8_t model, TangentialStep& lastStep) const;
    void undistortRadial2(const Vec2& first, Vec2& firstUndistorted, const Vec2& second, Vec2& secondUndistorted,
                          uint8_t model) const;
    void undistortTangential2(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                              Vec2& secondUndistorted, uint8_t model) const;
};

// ---- coefficient functions ----

namespace CameraDetail {

// The ERROR line of the field-of-view distortion for an angle outside (0, pi).
void logOmegaOutOfBounds(const char* file, const char* function, int line);

}  // namespace CameraDetail

template <class PREC>
template <class T>
T Camera<PREC>::distort_1paramFishEyeCoefficient(const T& r2, const T& omega) {
    using std::atan;
    using std::sqrt;
    using std::tan;
    // Only the plain form checks the angle: the automatic-differentiation form
    // runs once per spline node for an angle the camera has already judged.
    // No captures: the automatic-differentiation form's body is empty.
    auto checkOmega = [](const T& angle, const char* function) {
        if constexpr (std::is_floating_point<T>::value) {
            if (!(angle > 0 && angle < AR_PI)) {
                CameraDetail::logOmegaOutOfBounds(__FILE__, function, __LINE__);
                ::AR::Common::logError("omega > 0 && omega < AR_PI", __FILE__, function, __LINE__);
            }
        } else {
            (void)angle;
            (void)function;
        }
    };
    checkOmega(omega, __PRETTY_FUNCTION__);
    T rr = r2;
    if (r2 < 1e-16) {
        // Evaluated as at r = 1e-8, which checks the angle once more.
        checkOmega(omega, __PRETTY_FUNCTION__);
        rr = T(1e-16);
    }
    const T r = sqrt(rr);
    return atan(T(2) * r * tan(omega / T(2))) / omega / r;
}

template <class PREC>
template <class T>
T Camera<PREC>::undistort_1paramFishEyeCoefficient(const T& r2, const T& omega, bool check) {
    using std::sqrt;
    using std::tan;
    AR_ASSERT(omega > 0 && omega < AR_PI);
    T rr = r2;
    if (r2 < 1e-16) {
        AR_ASSERT(omega > 0 && omega < AR_PI);
        rr = T(1e-16);
    }
    const T r = sqrt(rr);
    // Beyond r * omega = pi / 2 the tangent changes sign: no ideal point exists there.
    if (check) {
        AR_ASSERT(r*omega < AR_PI/2);
    }
    return tan(omega * r) / (T(2) * tan(omega / T(2))) / r;
}

template <class PREC>
template <class T, class COEFFS>
T Camera<PREC>::distort_fishEyeCoreLoop(const T& t, const COEFFS& d) {
    using std::atan;
    using std::sqrt;
    if (t < 1e-16) return T(1);
    const T r = sqrt(t);
    const T theta = atan(r);
    const T theta2 = theta * theta;
    const T theta3 = theta2 * theta;
    const T theta5 = theta3 * theta2;
    const T theta7 = theta5 * theta2;
    const T theta9 = theta7 * theta2;
    const T thetaD = theta + T(d.getItem(0)) * theta3 + T(d.getItem(1)) * theta5 + T(d.getItem(2)) * theta7 +
                     T(d.getItem(3)) * theta9;
    return thetaD / r;
}

template <class PREC>
template <class T, class COEFFS>
T Camera<PREC>::undistort_fishEyeCoreLoop(const T& t, const COEFFS& d, uint32_t iterations) {
    using std::sqrt;
    using std::tan;
    const T thetaD = sqrt(t);
    if (thetaD <= 1e-8) return T(1);
    T theta = thetaD;
    for (uint32_t k = 0; k < iterations; ++k) {
        const T theta2 = theta * theta;
        const T theta4 = theta2 * theta2;
        const T theta6 = theta4 * theta2;
        const T theta8 = theta4 * theta4;
        const T thetaNew = thetaD / (T(1) + T(d.getItem(0)) * theta2 + T(d.getItem(1)) * theta4 +
                                     T(d.getItem(2)) * theta6 + T(d.getItem(3)) * theta8);
        const bool converged = thetaNew == theta;
        theta = thetaNew;
        if (converged) break;
    }
    return tan(theta) / thetaD;
}

extern template class Camera<float>;

}  // namespace CV
}  // namespace AR

#endif
