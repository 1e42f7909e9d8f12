/*
 * Models a pinhole camera with lens distortion and converts points between ideal and distorted
 * coordinates, both measured from the principal point in units of the focal length. set() stores
 * the intrinsics, picks a distortion mode from the nonzero coefficients, derives the matrices and
 * builds the lookup tables. distort() applies the model; undistort() inverts the polynomial and
 * rational models by fixed-point iteration, started from a table value where one exists. Entry 0
 * of a table is a marker, and a negative marker means the table must not be read. The tables
 * belong to the current coefficients, so new coefficients have to go through set().
 */
#include "AR/CV/Camera.h"

#include "AR/Common/Logger.h"
#include "AR/Math/Generators.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>
#include <cstring>

namespace AR {
namespace CV {

namespace CameraDetail {

// The source position comes in as arguments so that the log entry names the place that noticed the
// problem, not this helper. The level is tested first, so a logger set below error level gets no
// call.
void logOmegaOutOfBounds(const char* file, const char* function, int line) {
    Common::Logger& logger = Common::Logger::getInstance();
    if (logger.getLevel() >= Common::Logger::LEVEL_ERROR) {
        logger.logEx2(Common::Logger::LEVEL_ERROR, file, function, line, "omega out of bounds in 1 param fisheye model");
    }
}

}  // namespace CameraDetail

namespace {

// One row of solver settings. The counts bound the work, and the two ratios form the band around 1
// within which successive radial factors count as equal. A narrower band takes more passes to
// reach, so the limits grow together with the precision.
struct QualityParameters {
    // The solver loops count from 1, so a value of 5 allows at most four passes after the starting
    // step.
    uint32_t maxIterations;
    uint32_t secondPointIterations;
    float ratioMin;
    float ratioMax;
};

// Indexed by the quality; any value above 4 uses the row of quality 0.
const QualityParameters kQualityTable[5] = {
    {5, 2, 0.9995f, 1.0005f},
    {10, 3, 0.9998f, 1.0002f},
    {15, 4, 0.99995f, 1.00005f},
    {25, 6, 0.999995f, 1.000005f},
    {100, 20, 0.999995f, 1.000005f},
};

// The tables are built at this quality, whatever the camera's own.
const uint8_t kTableQuality = UNDISTORTION_QUALITY_MEDIUM;

// A coefficient counts as set when it is not exactly zero; NaN counts as set.
template <class PREC>
bool isSet(PREC value) {
    return value != PREC(0);
}

}  // namespace

template <class PREC>
Camera<PREC>::Camera()
    : imageSize(Math::ZeroVector()),
      invImageSize(Math::ZeroVector()),
      focalLength(Math::ZeroVector()),
      invFocalLength(Math::ZeroVector()),
      principalPoint(Math::ZeroVector()),
      distortion(Math::ZeroVector()),
      cameraMatrix(Math::ZeroMatrix()),
      invCameraMatrix(Math::ZeroMatrix()),
      fovX(0),
      fovY(0),
      initialised(false),
      distortionMode(MODE_LINEAR),
      undistortionQuality(UNDISTORTION_QUALITY_DEFAULT),
      undistMaxIterations(kQualityTable[0].maxIterations),
      undistSecondPointIterations(kQualityTable[0].secondPointIterations),
      undistRatioMin(kQualityTable[0].ratioMin),
      undistRatioMax(kQualityTable[0].ratioMax),
      maxIdealRadiusSq(0) {
    // The negative marker in entry 0 says that no table exists yet, which makes the solvers
    // compute their own starting value.
    for (uint32_t i = 0; i < LUT_SIZE; ++i) undistLUT[i] = PREC(0);
    undistLUT[0] = PREC(-1);
}

template <class PREC>
Camera<PREC>::Camera(const Camera& other) : Camera() {
    copyFrom(other);
}

template <class PREC>
Camera<PREC>& Camera<PREC>::operator=(const Camera& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

// A move is a plain copy: other keeps its values and its tables and can still be used afterwards.
template <class PREC>
Camera<PREC>& Camera<PREC>::operator=(Camera&& other) {
    if (this != &other) copyFrom(other);
    return *this;
}

// Copies field by field, so a new member has to be added here too, or copies will keep the old
// value of it. The copied tables remain valid because the mode and coefficients they were built
// from are copied along with them.
template <class PREC>
void Camera<PREC>::copyFrom(const Camera& other) {
    imageSize = other.imageSize;
    invImageSize = other.invImageSize;
    focalLength = other.focalLength;
    invFocalLength = other.invFocalLength;
    principalPoint = other.principalPoint;
    distortion = other.distortion;
    cameraMatrix = other.cameraMatrix;
    invCameraMatrix = other.invCameraMatrix;
    fovX = other.fovX;
    fovY = other.fovY;
    initialised = other.initialised;
    distortionMode = other.distortionMode;
    undistortionQuality = other.undistortionQuality;
    undistMaxIterations = other.undistMaxIterations;
    undistSecondPointIterations = other.undistSecondPointIterations;
    undistRatioMin = other.undistRatioMin;
    undistRatioMax = other.undistRatioMax;
    // sizeof covers the whole table only while undistLUT is an array member; if it became a
    // pointer, just the pointer's own size would be copied.
    std::memcpy(undistLUT, other.undistLUT, sizeof(undistLUT));
    fovDistortLUT = other.fovDistortLUT;
    maxIdealRadiusSq = other.maxIdealRadiusSq;
}

// Affects later solves only; the tables are not rebuilt, since they do not depend on the camera's
// own quality. A value past the highest one uses row 0 but is stored as given, so updateUndistLUT
// can save it and restore it unchanged.
template <class PREC>
void Camera<PREC>::setUndistortionQuality(uint8_t quality) {
    const QualityParameters& p = kQualityTable[quality <= UNDISTORTION_QUALITY_HIGHEST ? quality : 0];
    undistortionQuality = quality;
    undistMaxIterations = p.maxIterations;
    undistSecondPointIterations = p.secondPointIterations;
    undistRatioMin = PREC(p.ratioMin);
    undistRatioMax = PREC(p.ratioMax);
}

// In the formulas d0, d1 and d4 are the radial terms of second, fourth and sixth order, d2 and d3
// the tangential terms, and d5 to d7 the radial denominator. The mode is found by testing from the
// highest terms down. For example, d0 = -0.2 with d1 = 0.08 gives MODE_2PARAMS, and a nonzero d2
// on top of that gives MODE_4PARAMS. If only d2 or d3 is set, the mode stays linear.
template <class PREC>
void Camera<PREC>::set(const Vec2& size, const Vec2& focal, const Vec2& principal, const Vec8& coefficients,
                       bool fishEye) {
    imageSize = size;
    focalLength = focal;
    principalPoint = principal;
    distortion = coefficients;

    const Vec8& d = coefficients;
    const bool tangential = isSet(d.getItem(2)) || isSet(d.getItem(3));
    uint8_t mode = MODE_LINEAR;
    if (fishEye) {
        mode = MODE_FISHEYE;
    } else if (isSet(d.getItem(5)) || isSet(d.getItem(6)) || isSet(d.getItem(7))) {
        mode = tangential ? MODE_8PARAMS : MODE_6PARAMS;
    } else if (isSet(d.getItem(4))) {
        mode = tangential ? MODE_5PARAMS : MODE_3PARAMS;
    } else if (isSet(d.getItem(1))) {
        mode = tangential ? MODE_4PARAMS : MODE_2PARAMS;
    } else if (isSet(d.getItem(0))) {
        // d0 alone is the field-of-view angle; the tangential terms are ignored.
        mode = MODE_1PARAM;
    }
    distortionMode = mode;
    // Must be sized before updateUndistLUT runs, because that writes into this table in the
    // one-parameter mode. In the other modes it is empty, which distort_1param takes as having no
    // table.
    fovDistortLUT.resize(mode == MODE_1PARAM ? LUT_SIZE : 0);

    // The order matters: updateUndistLUT projects the image corners through invFocalLength, which
    // updateInternals computes.
    updateInternals();
    updateUndistLUT();
    AR_ASSERT(isFisheye() == fishEye);
    initialised = true;
}

// Derives everything that follows from image size, focal length and principal point, so it has to
// run after a change to any of them. The reciprocals are taken without a check, so nonzero sizes
// and focal lengths are a precondition.
template <class PREC>
void Camera<PREC>::updateInternals() {
    const PREC w = imageSize.getItem(0);
    const PREC h = imageSize.getItem(1);
    const PREC fx = focalLength.getItem(0);
    const PREC fy = focalLength.getItem(1);
    const PREC cx = principalPoint.getItem(0);
    const PREC cy = principalPoint.getItem(1);

    invImageSize.set(PREC(1) / w, PREC(1) / h);
    invFocalLength.set(PREC(1) / fx, PREC(1) / fy);

    const Math::Matrix<double, 3, 3> K(double(fx), 0.0, double(cx), 0.0, double(fy), double(cy), 0.0, 0.0, 1.0);
    const double det = Math::determinant(K);
    Math::Matrix<double, 3, 3> Kinv(Math::IdentityMatrix(3));
    // The determinant is fx * fy, so a zero focal length leaves the identity here instead of
    // inverting a singular matrix. The inversion is done in double, and precision is reduced only
    // by the assignments below.
    if (det != 0.0) Kinv = Math::inverse(K);
    cameraMatrix = K;
    invCameraMatrix = Kinv;

    // The angle in radians between the rays to the two opposite borders, which also holds for an
    // off-centre principal point. With w = 640, cx = 320 and fx = 320 it is atan2(320, 320) -
    // atan2(-320, 320), a quarter turn.
    fovX = std::atan2(w - cx, fx) - std::atan2(-cx, fx);
    fovY = std::atan2(h - cy, fy) - std::atan2(-cy, fy);
}

template <class PREC>
bool Camera<PREC>::changeSize(const Vec2& newSize) {
    const PREC newW = newSize.getItem(0);
    const PREC newH = newSize.getItem(1);
    if (newW <= 0 || newH <= 0) {
        AR_LOG_ERROR("Camera: Can not change size to smaller than 0.0");
        return false;
    }
    // The factors need the old imageSize, so that field is replaced only after they are computed.
    // Going from 640x480 to 1280x720, sx is 2 and sy is 1.5: the principal point uses both, while
    // the focal lengths use 2 because the new image is wider than high. A square target uses sy.
    const PREC sx = newW / imageSize.getItem(0);
    const PREC sy = newH / imageSize.getItem(1);
    principalPoint.set(principalPoint.getItem(0) * sx, principalPoint.getItem(1) * sy);
    // One factor for both focal lengths keeps the pixels square.
    const PREC f = newW > newH ? sx : sy;
    focalLength.set(focalLength.getItem(0) * f, focalLength.getItem(1) * f);
    imageSize = newSize;
    updateInternals();
    return true;
}

// ---- distortion ----

template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::distort(const Vec2& ideal) const {
    // Radial scaling multiplies the point by a polynomial in the squared radius. With d0 = -0.2
    // and d1 = 0.08, the point (0.5, 0) has r2 = 0.25 and r4 = 0.0625, so s = 1 - 0.05 + 0.005 =
    // 0.955 and x becomes 0.4775.
    const PREC x = ideal.getItem(0);
    const PREC y = ideal.getItem(1);
    const Vec8& d = distortion;
    const PREC r2 = x * x + y * y;
    const PREC r4 = r2 * r2;
    const PREC r6 = r4 * r2;

    // Adds the tangential shift to the scaled point. tangentialStep subtracts the same two
    // expressions, so the formulas have to change together or undistort stops being the inverse.
    auto withTangential = [&](PREC s) {
        return Vec2(x * s + PREC(2) * d.getItem(2) * x * y + d.getItem(3) * (r2 + PREC(2) * x * x),
                    y * s + d.getItem(2) * (r2 + PREC(2) * y * y) + PREC(2) * d.getItem(3) * x * y);
    };
    // rationalScale computes the reciprocal of this quotient for the opposite direction and has to
    // stay in step with it.
    auto rational = [&]() {
        return (PREC(1) + d.getItem(0) * r2 + d.getItem(1) * r4 + d.getItem(4) * r6) /
               (PREC(1) + d.getItem(5) * r2 + d.getItem(6) * r4 + d.getItem(7) * r6);
    };

    switch (distortionMode) {
        case MODE_1PARAM:
            return distort_1param(ideal);
        case MODE_2PARAMS: {
            const PREC s = PREC(1) + d.getItem(0) * r2 + d.getItem(1) * r4;
            return Vec2(s * x, s * y);
        }
        case MODE_4PARAMS:
            return withTangential(PREC(1) + d.getItem(0) * r2 + d.getItem(1) * r4);
        case MODE_3PARAMS: {
            const PREC s = PREC(1) + d.getItem(0) * r2 + d.getItem(1) * r4 + d.getItem(4) * r6;
            return Vec2(s * x, s * y);
        }
        case MODE_5PARAMS:
            return withTangential(PREC(1) + d.getItem(0) * r2 + d.getItem(1) * r4 + d.getItem(4) * r6);
        case MODE_6PARAMS: {
            const PREC s = rational();
            return Vec2(s * x, s * y);
        }
        case MODE_8PARAMS:
            return withTangential(rational());
        case MODE_FISHEYE: {
            // A point within a radius of 1e-8 counts as the centre and is returned unchanged,
            // without entering the core loop.
            if (r2 < 1e-16) return ideal;
            const PREC s = distort_fishEyeCoreLoop(r2, d);
            return Vec2(s * x, s * y);
        }
        default:
            return ideal;
    }
}

// Interpolates the scale from fovDistortLUT when its marker is not negative, and otherwise
// computes it exactly. updateUndistLUT relies on that second path while it fills the table.
template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::distort_1param(const Vec2& ideal) const {
    const PREC x = ideal.getItem(0);
    const PREC y = ideal.getItem(1);
    const PREC r2 = x * x + y * y;
    const PREC r = std::sqrt(r2);
    if (!fovDistortLUT.empty() && fovDistortLUT[0] >= 0) {
        const PREC u = PREC(LUT_STEPS_PER_UNIT) * r;
        // Tested before the conversion, because converting a float that does not fit into uint32_t
        // is undefined; NaN fails the test as well. With u = 3.25 the scale is entry 3 plus a
        // quarter of the step to entry 4. The upper limit LUT_SIZE - 2 keeps i + 1 inside the
        // table.
        if (u < PREC(LUT_SIZE)) {
            const uint32_t i = static_cast<uint32_t>(u);
            // Below one table step the exact scale is used: entry 0 holds the
            // validity marker, not the scale at the centre.
            if (i >= 1 && i <= LUT_SIZE - 2) {
                const PREC t0 = fovDistortLUT[i];
                const PREC t1 = fovDistortLUT[i + 1];
                const PREC s = t0 + (u - PREC(i)) * (t1 - t0);
                return Vec2(s * x, s * y);
            }
        }
    }
    const PREC s = distort_1paramFishEyeCoefficient(r2, distortion.getItem(0));
    return Vec2(s * x, s * y);
}

// ---- undistortion ----

template <class PREC>
PREC Camera<PREC>::tableStartScale(PREC rd) const {
    // Returns a rough starting scale for the solvers, or -1 if there is no table. Entries are not
    // interpolated, since the iteration refines the value anyway. A radius beyond the table, or
    // NaN, takes the last entry. Below one table step the result is the marker 0, which starts the
    // solver at the centre, where the radial factor is 1.
    if (!(undistLUT[0] >= 0)) return PREC(-1);
    const PREC u = PREC(LUT_STEPS_PER_UNIT) * rd;
    const uint32_t index = u < PREC(LUT_SIZE - 1) ? static_cast<uint32_t>(u) : LUT_SIZE - 1;
    return undistLUT[index];
}

// Evaluates the radial polynomial, where q is already a squared radius. This is the factor that
// distort multiplies by, so callers divide by it.
template <class PREC>
PREC Camera<PREC>::radialFactor(PREC q, bool sixthOrder) const {
    const Vec8& d = distortion;
    PREC f = PREC(1) + d.getItem(0) * q + d.getItem(1) * q * q;
    if (sixthOrder) f = f + d.getItem(4) * q * q * q;
    return f;
}

// Returns denominator over numerator, so callers multiply by it, the opposite of how radialFactor
// is used.
template <class PREC>
PREC Camera<PREC>::rationalScale(PREC q) const {
    const Vec8& d = distortion;
    const PREC q2 = q * q;
    const PREC q3 = q2 * q;
    const PREC numerator = PREC(1) + d.getItem(0) * q + d.getItem(1) * q2 + d.getItem(4) * q3;
    const PREC denominator = PREC(1) + d.getItem(5) * q + d.getItem(6) * q2 + d.getItem(7) * q3;
    return denominator / numerator;
}

// Solves s = 1 / f(s * s * rd2), where s is the scale from the distorted to the ideal point. With
// d0 = 0, d1 = 0.1, radius 1 and no table, f starts at 1.1; the first pass has q = 0.826, f =
// 1.068 and s = 0.936, and the ratio 1.030 keeps the loop going. When the passes run out, the last
// scale is returned with no sign that it had not settled.
template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::solveRadial(const Vec2& distorted, uint8_t model, PREC& finalScale) const {
    const PREC xd = distorted.getItem(0);
    const PREC yd = distorted.getItem(1);
    const PREC rd2 = xd * xd + yd * yd;
    const bool sixth = model == MODE_3PARAMS;
    const PREC s0 = tableStartScale(std::sqrt(rd2));
    PREC s;
    PREC fPrev;
    // A start of 0 makes fPrev infinite. The first pass then evaluates at q = 0, gets a scale of
    // 1, and the iteration continues from there.
    if (s0 >= 0) {
        s = s0;
        fPrev = PREC(1) / s0;
    } else {
        fPrev = radialFactor(rd2, sixth);
        s = PREC(1) / fPrev;
    }
    PREC q = s * s * rd2;
    for (uint32_t k = 1; k < undistMaxIterations; ++k) {
        const PREC fNew = radialFactor(q, sixth);
        s = PREC(1) / fNew;
        const PREC ratio = fPrev / fNew;
        if (inBand(ratio)) break;
        q = s * s * rd2;
        fPrev = fNew;
    }
    finalScale = s;
    return Vec2(s * xd, s * yd);
}

// The same iteration as solveRadial, but working directly on the scale, because rationalScale
// already returns the reciprocal of the distortion factor.
template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::solveRational(const Vec2& distorted, PREC& finalScale) const {
    const PREC xd = distorted.getItem(0);
    const PREC yd = distorted.getItem(1);
    const PREC rd2 = xd * xd + yd * yd;
    const PREC s0 = tableStartScale(std::sqrt(rd2));
    PREC s = s0 >= 0 ? s0 : rationalScale(rd2);
    PREC q = s * s * rd2;
    for (uint32_t k = 1; k < undistMaxIterations; ++k) {
        const PREC sNew = rationalScale(q);
        const PREC ratio = sNew / s;
        s = sNew;
        if (inBand(ratio)) break;
        q = s * s * rd2;
    }
    finalScale = s;
    return Vec2(s * xd, s * yd);
}

// One pass of the tangential solver: evaluates the tangential shift at the current estimate, takes
// it off the distorted point and then undoes the radial part. step keeps the shift and the factor
// for the caller. For MODE_8PARAMS the factor is a multiplier, for the other models a divisor, and
// code that reuses it must make the same distinction.
template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::tangentialStep(const Vec2& estimate, const Vec2& distorted, uint8_t model,
                                                         TangentialStep& step) const {
    const Vec8& d = distortion;
    const PREC x = estimate.getItem(0);
    const PREC y = estimate.getItem(1);
    const PREC r2 = x * x + y * y;
    step.dx = PREC(2) * d.getItem(2) * x * y + d.getItem(3) * (r2 + PREC(2) * x * x);
    step.dy = d.getItem(2) * (r2 + PREC(2) * y * y) + PREC(2) * d.getItem(3) * x * y;
    const PREC ex = distorted.getItem(0) - step.dx;
    const PREC ey = distorted.getItem(1) - step.dy;
    if (model == MODE_8PARAMS) {
        step.factor = rationalScale(r2);
        return Vec2(step.factor * ex, step.factor * ey);
    }
    step.factor = radialFactor(r2, model == MODE_5PARAMS);
    return Vec2(ex / step.factor, ey / step.factor);
}

// The first step runs outside the loop because the convergence test needs a previous factor.
// lastStep ends up holding the correction of the final pass, which undistortTangential2 uses to
// start its second point.
template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::solveTangential(const Vec2& distorted, uint8_t model,
                                                          TangentialStep& lastStep) const {
    const PREC s0 = tableStartScale(std::sqrt(sqrLength(distorted)));
    Vec2 estimate = s0 >= 0 ? Vec2(s0 * distorted.getItem(0), s0 * distorted.getItem(1)) : distorted;
    estimate = tangentialStep(estimate, distorted, model, lastStep);
    PREC previous = lastStep.factor;
    for (uint32_t k = 1; k < undistMaxIterations; ++k) {
        estimate = tangentialStep(estimate, distorted, model, lastStep);
        // Convergence is judged on the radial factor (or rational scale) alone.
        const PREC ratio = lastStep.factor / previous;
        previous = lastStep.factor;
        if (inBand(ratio)) break;
    }
    return estimate;
}

template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::undistort(const Vec2& distorted) const {
    // Only receives the solvers' final scale; the two-point functions are the ones that make use
    // of it.
    PREC scale;
    switch (distortionMode) {
        case MODE_1PARAM:
            return undistort_1param(distorted);
        case MODE_2PARAMS:
            return solveRadial(distorted, MODE_2PARAMS, scale);
        case MODE_4PARAMS:
            return undistort_4param(distorted);
        case MODE_3PARAMS:
            return solveRadial(distorted, MODE_3PARAMS, scale);
        case MODE_5PARAMS:
            return undistort_5param(distorted);
        case MODE_6PARAMS:
            return solveRational(distorted, scale);
        case MODE_8PARAMS:
            return undistort_8param(distorted);
        case MODE_FISHEYE: {
            const PREC s = undistort_fishEyeCoreLoop(sqrLength(distorted), distortion, undistMaxIterations);
            return Vec2(s * distorted.getItem(0), s * distorted.getItem(1));
        }
        default:
            return distorted;
    }
}

// Works like distort_1param in the opposite direction, with undistLUT as its table and the exact
// formula as the fallback.
template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::undistort_1param(const Vec2& distorted) const {
    const PREC xd = distorted.getItem(0);
    const PREC yd = distorted.getItem(1);
    const PREC rd2 = xd * xd + yd * yd;
    const PREC rd = std::sqrt(rd2);
    if (undistLUT[0] >= 0) {
        const PREC u = PREC(LUT_STEPS_PER_UNIT) * rd;
        if (u < PREC(LUT_SIZE)) {
            const uint32_t i = static_cast<uint32_t>(u);
            // Below one table step the exact scale is used (entry 0 is the marker).
            if (i >= 1 && i <= LUT_SIZE - 2) {
                const PREC s = undistLUT[i] + (u - PREC(i)) * (undistLUT[i + 1] - undistLUT[i]);
                return Vec2(s * xd, s * yd);
            }
        }
    }
    const PREC s = undistort_1paramFishEyeCoefficient(rd2, distortion.getItem(0), false);
    return Vec2(s * xd, s * yd);
}

// The model is fixed by the function and not compared with distortionMode, while the starting
// scale comes from the table of the current mode. The same goes for the other functions with a
// parameter count in their names.
template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::undistort_4param(const Vec2& distorted) const {
    TangentialStep step;
    return solveTangential(distorted, MODE_4PARAMS, step);
}

template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::undistort_5param(const Vec2& distorted) const {
    TangentialStep step;
    return solveTangential(distorted, MODE_5PARAMS, step);
}

template <class PREC>
typename Camera<PREC>::Vec2 Camera<PREC>::undistort_8param(const Vec2& distorted) const {
    TangentialStep step;
    return solveTangential(distorted, MODE_8PARAMS, step);
}

// ---- two points ----

template <class PREC>
void Camera<PREC>::undistortRadial2(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                                    Vec2& secondUndistorted, uint8_t model) const {
    // Solves the first point fully and lets the second one start from its final scale, with a
    // fixed number of passes and no convergence test. That suits points with similar radii.
    // firstUndistorted is written before second is read, so the two must not be the same object.
    PREC s;
    if (model == MODE_6PARAMS) {
        firstUndistorted = solveRational(first, s);
    } else {
        firstUndistorted = solveRadial(first, model, s);
    }
    const PREC r2 = sqrLength(second);
    for (uint32_t k = 0; k < undistSecondPointIterations; ++k) {
        const PREC q = s * s * r2;
        s = model == MODE_6PARAMS ? rationalScale(q) : PREC(1) / radialFactor(q, model == MODE_3PARAMS);
    }
    secondUndistorted = Vec2(s * second.getItem(0), s * second.getItem(1));
}

template <class PREC>
void Camera<PREC>::undistortTangential2(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                                        Vec2& secondUndistorted, uint8_t model) const {
    TangentialStep step;
    firstUndistorted = solveTangential(first, model, step);
    // The second point starts from the first point's final correction.
    const PREC ex = second.getItem(0) - step.dx;
    // The branch mirrors tangentialStep: the stored factor multiplies for the eight-parameter
    // model and divides for the others.
    const PREC ey = second.getItem(1) - step.dy;
    Vec2 estimate = model == MODE_8PARAMS ? Vec2(step.factor * ex, step.factor * ey)
                                          : Vec2(ex / step.factor, ey / step.factor);
    for (uint32_t k = 0; k < undistSecondPointIterations; ++k) {
        estimate = tangentialStep(estimate, second, model, step);
    }
    secondUndistorted = estimate;
}

template <class PREC>
void Camera<PREC>::undistort_4param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                                         Vec2& secondUndistorted) const {
    undistortTangential2(first, firstUndistorted, second, secondUndistorted, MODE_4PARAMS);
}

template <class PREC>
void Camera<PREC>::undistort_3param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                                         Vec2& secondUndistorted) const {
    undistortRadial2(first, firstUndistorted, second, secondUndistorted, MODE_3PARAMS);
}

template <class PREC>
void Camera<PREC>::undistort_5param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                                         Vec2& secondUndistorted) const {
    undistortTangential2(first, firstUndistorted, second, secondUndistorted, MODE_5PARAMS);
}

template <class PREC>
void Camera<PREC>::undistort_6param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                                         Vec2& secondUndistorted) const {
    undistortRadial2(first, firstUndistorted, second, secondUndistorted, MODE_6PARAMS);
}

template <class PREC>
void Camera<PREC>::undistort_8param_2pts(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                                         Vec2& secondUndistorted) const {
    undistortTangential2(first, firstUndistorted, second, secondUndistorted, MODE_8PARAMS);
}

// Chooses the pair solver for the current mode. The one-parameter and fisheye modes have no shared
// start, so both points are solved independently.
template <class PREC>
void Camera<PREC>::undistort2(const Vec2& first, Vec2& firstUndistorted, const Vec2& second,
                              Vec2& secondUndistorted) const {
    switch (distortionMode) {
        case MODE_1PARAM:
        case MODE_FISHEYE:
            firstUndistorted = undistort(first);
            secondUndistorted = undistort(second);
            return;
        case MODE_2PARAMS:
            undistortRadial2(first, firstUndistorted, second, secondUndistorted, MODE_2PARAMS);
            return;
        case MODE_4PARAMS:
            undistort_4param_2pts(first, firstUndistorted, second, secondUndistorted);
            return;
        case MODE_3PARAMS:
            undistort_3param_2pts(first, firstUndistorted, second, secondUndistorted);
            return;
        case MODE_5PARAMS:
            undistort_5param_2pts(first, firstUndistorted, second, secondUndistorted);
            return;
        case MODE_6PARAMS:
            undistort_6param_2pts(first, firstUndistorted, second, secondUndistorted);
            return;
        case MODE_8PARAMS:
            undistort_8param_2pts(first, firstUndistorted, second, secondUndistorted);
            return;
        default:
            firstUndistorted = first;
            secondUndistorted = second;
            return;
    }
}

// ---- tables ----

template <class PREC>
void Camera<PREC>::updateUndistLUT() {
    // Entry i holds the scale at radius i / LUT_STEPS_PER_UNIT, measured along the x axis as the
    // output radius over the input radius. The radii are in focal-length units, so the table
    // depends on the coefficients and not on the image size. Entry 0 is never a scale.
    const PREC step = PREC(1) / PREC(LUT_STEPS_PER_UNIT);
    if (distortionMode == MODE_1PARAM) {
        // Both directions compute exactly while their tables are being built.
        undistLUT[0] = PREC(-1);
        fovDistortLUT[0] = PREC(-1);
        for (uint32_t i = 1; i < LUT_SIZE; ++i) {
            const PREC r = PREC(i) * step;
            undistLUT[i] = std::sqrt(sqrLength(undistort(Vec2(r, PREC(0))))) / r;
            fovDistortLUT[i] = std::sqrt(sqrLength(distort(Vec2(r, PREC(0))))) / r;
        }
        undistLUT[0] = PREC(0);
        fovDistortLUT[0] = PREC(0);
    } else if (distortionMode >= MODE_2PARAMS && distortionMode <= MODE_FISHEYE) {
        // The negative marker keeps undistort from reading entries of a previous or half-built
        // table. The camera's own quality is put back afterwards, so the corner solves below
        // already run with it.
        const uint8_t quality = undistortionQuality;
        setUndistortionQuality(kTableQuality);
        undistLUT[0] = PREC(-1);
        for (uint32_t i = 1; i < LUT_SIZE; ++i) {
            const PREC r = PREC(i) * step;
            undistLUT[i] = std::sqrt(sqrLength(undistort(Vec2(r, PREC(0))))) / r;
        }
        undistLUT[0] = PREC(0);
        setUndistortionQuality(quality);
    } else {
        undistLUT[0] = PREC(-1);
    }

    // Finds the largest squared radius that an image corner reaches after undistortion. This has
    // to follow the table code above, because undistort may read the finished table.
    const PREC w = imageSize.getItem(0);
    const PREC h = imageSize.getItem(1);
    const PREC corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    PREC maxSq = PREC(0);
    for (const auto& c : corners) {
        const Vec2 distorted((c[0] - principalPoint.getItem(0)) * invFocalLength.getItem(0),
                             (c[1] - principalPoint.getItem(1)) * invFocalLength.getItem(1));
        const PREC sq = sqrLength(undistort(distorted));
        if (sq > maxSq) maxSq = sq;
    }
    // Adds two percent to the radius, which is 1.0404 on its square.
    maxIdealRadiusSq = maxSq * PREC(1.02f * 1.02f);
}

// The member templates are defined in this source file, so a further precision can be linked only
// if it is instantiated here as well.
template class Camera<float>;

}  // namespace CV
}  // namespace AR
