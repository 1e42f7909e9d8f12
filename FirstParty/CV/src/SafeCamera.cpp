/*
 * Wraps a lens distortion model with limits on squared radius, so that points where the model
 * cannot be inverted are refused instead of mapped wrongly. Initialisation finds those limits,
 * builds splines over the permitted ranges for the fisheye and one-parameter modes, then sends
 * image points through undistort and distort as a check. The try methods compare against the same
 * limits, then use the splines or the direct model. Limits must therefore exist before the
 * splines, and both before any try call. Points are in focal-length-normalised coordinates, not
 * pixels.
 */
#include "AR/CV/SafeCamera.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>

namespace AR {
namespace CV {

namespace {

// Lower end of every spline's range: the scales are flat near the centre.
const float kSplineStart = 1e-5f;
// The scan of the model along the ideal y axis.
const float kScanStep = 0.01f;
// Its square is 400, the value both limits start with, so a model that never folds within the scan
// keeps the full scanned range.
const float kScanEnd = 20.0f;
// Least growth of distorted radius per unit of ideal radius that still counts as invertible.
const double kMinSlope = 0.05;
// Measured in ideal, normalised units, not pixels: with a focal length of 400 pixels it is one
// pixel.
const double kMaxRoundTripError = 0.0025;
// The largest ideal radius a field-of-view camera distorts: 89.4 degrees off
// the axis. A narrow field of view reaches its far limit only at ideal radii
// of thousands, whose squares would make the splines millions of segments long.
const float kMaxFieldOfViewIdealRadius = 100.0f;

}  // namespace

SafeCamera<float>::SafeCamera() : Camera<float>(), maxRadSqForDistort(400.0f), maxRadSqForUndistort(400.0f) {}

// Returns string literals, so the caller neither frees nor copies the result. A mode outside the
// list gives "UNKNOWN" rather than null, which keeps it usable in a %s log argument.
const char* SafeCamera<float>::getDistortionModeName(uint8_t mode) {
    switch (mode) {
        case MODE_LINEAR:
            return "MODE_LINEAR";
        case MODE_1PARAM:
            return "MODE_1PARAM";
        case MODE_2PARAMS:
            return "MODE_2PARAMS";
        case MODE_4PARAMS:
            return "MODE_4PARAMS";
        case MODE_3PARAMS:
            return "MODE_3PARAMS";
        case MODE_5PARAMS:
            return "MODE_5PARAMS";
        case MODE_6PARAMS:
            return "MODE_6PARAMS";
        case MODE_8PARAMS:
            return "MODE_8PARAMS";
        case MODE_FISHEYE:
            return "MODE_FISHEYE";
        default:
            return "UNKNOWN";
    }
}

// Returns the result of the sanity check and stores it in initialised. A failed check does not
// undo the limits or splines already computed.
bool SafeCamera<float>::initialize() {
    // The limits and the fisheye undistortion spline are found with at least the
    // quality the tables are built with.
    const uint8_t quality = undistortionQuality;
    // Only the two lowest settings are raised; a higher one chosen by the caller stays in force.
    if (quality == UNDISTORTION_QUALITY_DEFAULT || quality == UNDISTORTION_QUALITY_LOW) {
        setUndistortionQuality(UNDISTORTION_QUALITY_MEDIUM);
    }

    // Must run before the splines are set up, because the two limits are the upper ends of their
    // ranges.
    computeDistortionThreshold();

    if (distortionMode == MODE_FISHEYE) {
        FisheyeDistortFn distortFn;
        distortFn.coefficients = distortion;
        // The splines take the squared radius as argument and return a scale factor, which spares
        // the try methods a square root per point.
        fisheyeDistortSpline.setupHermiteCoeffs(distortFn, Vec2(kSplineStart, maxRadSqForDistort));
        FisheyeUndistortFn undistortFn;
        undistortFn.coefficients = distortion;
        undistortFn.undistIters = undistMaxIterations;
        fisheyeUndistortSpline.setupHermiteCoeffs(undistortFn, Vec2(kSplineStart, maxRadSqForUndistort));
    } else if (distortionMode == MODE_1PARAM) {
        Fisheye1paramDistortFn distortFn;
        distortFn.omega = distortion.getItem(0);
        fovDistortSpline.setupHermiteCoeffs(distortFn, Vec2(kSplineStart, maxRadSqForDistort));
        Fisheye1paramUndistortFn undistortFn;
        undistortFn.omega = distortion.getItem(0);
        fovUndistortSpline.setupHermiteCoeffs(undistortFn, Vec2(kSplineStart, maxRadSqForUndistort));
    }

    // Runs after the splines are built, since it calls the try methods that evaluate them, and
    // before the caller's quality is put back. There is no early return, so the quality is
    // restored on failure too.
    const bool ok = calibrationSanityCheck();
    setUndistortionQuality(quality);
    initialised = ok;
    return ok;
}

// Sets both squared limits. The one-parameter model has a closed form; the other modes are scanned
// outward from the centre until the model stops being invertible.
void SafeCamera<float>::computeDistortionThreshold() {
    if (distortionMode == MODE_1PARAM) {
        const float omega = distortion.getItem(0);
        // At or below this omega both limits keep the values they already have.
        if (omega > 0.01f) {
            // pi / (2 omega) is the distorted radius that an infinitely far ideal
            // point approaches.
            const float edge = float(AR_PI) / (2.0f * omega);
            // Stays a little inside the edge, where the ideal radius would grow without bound. For
            // omega = 1 the edge is 1.571, its square 2.467 and the stored limit 2.367.
            maxRadSqForUndistort = edge * edge - 0.1f;
            const float r = std::sqrt(maxRadSqForUndistort);
            // The ideal radius that belongs to the distorted radius r; the limit
            // is compared with squared radii, so its square is stored.
            float idealRadius = r * undistort_1paramFishEyeCoefficient(maxRadSqForUndistort, omega, true);
            // The negated comparison also catches NaN, which would pass a plain "greater than"
            // test, so the cap applies then as well.
            if (!(idealRadius <= kMaxFieldOfViewIdealRadius)) {
                idealRadius = kMaxFieldOfViewIdealRadius;
                // The distorted radius of that ideal radius: what undistorts stays distortable.
                const float rsq = idealRadius * idealRadius;
                const float distorted = idealRadius * distort_1paramFishEyeCoefficient(rsq, omega);
                maxRadSqForUndistort = distorted * distorted;
            }
            maxRadSqForDistort = idealRadius * idealRadius;
        }
    } else {
        bool undistortLimitFound = false;
        float dPrev = 0.0f;
        for (float r = kScanStep; r < kScanEnd; r += kScanStep) {
            const float d = distort(Vec2(0.0f, r)).getItem(1);
            // The mean slope over the last step; dPrev starts at 0 because the centre maps to
            // itself.
            const float slope = (d - dPrev) / kScanStep;
            // Stepping back two steps puts the limit before the interval that failed: a first bad
            // slope at r = 1.50 stores 1.48 squared, about 2.19. If undistortion held up until
            // here, its limit is the distorted radius of the previous sample.
            if (double(slope) < kMinSlope) {
                // The model folds back here: beyond it distortion is not invertible.
                maxRadSqForDistort = (r - 0.02f) * (r - 0.02f);
                if (!undistortLimitFound) maxRadSqForUndistort = dPrev * dPrev;
                break;
            }
            // Only the first round trip that misses sets the undistort limit. The scan then goes
            // on, because distortion may remain usable further out than the iterative inverse.
            if (!undistortLimitFound) {
                const float u = undistort(Vec2(0.0f, d)).getItem(1);
                if (std::fabs(double(u) - double(r)) > kMaxRoundTripError) {
                    maxRadSqForUndistort = dPrev * dPrev;
                    undistortLimitFound = true;
                }
            }
            dPrev = d;
        }
    }

    AR_LOG_DEBUG("Camera distortion model %s: maxRadForUndistort=%f, maxRadForDistort=%f.",
                 getDistortionModeName(distortionMode), std::sqrt(double(maxRadSqForUndistort)),
                 std::sqrt(double(maxRadSqForDistort)));
    // These bounds apply to squares, so the radii must exceed about 0.32 and 0.63.
    AR_ASSERT(maxRadSqForUndistort > 0.1 && maxRadSqForDistort > 0.4);
}

// Tests the top and bottom centre of the image. A negative or NaN height passes untested, and a
// zero height tests the single row 0.
bool SafeCamera<float>::calibrationSanityCheck() const {
    const float width = imageSize.getItem(0);
    const float height = imageSize.getItem(1);
    if (!(height >= 0.0f)) return true;

    const float rows[2] = {0.0f, height};
    const int numRows = height > 0.0f ? 2 : 1;
    for (int k = 0; k < numRows; ++k) {
        const float u = width / 2.0f;
        const float v = rows[k];
        // Pixel to normalised coordinates: row 0 with a principal point at 240 and a focal length
        // of 400 gives -0.6.
        const Vec2 p((u - principalPoint.getItem(0)) * invFocalLength.getItem(0),
                     (v - principalPoint.getItem(1)) * invFocalLength.getItem(1));
        Vec2 ideal;
        if (!tryUndistort(p, ideal)) {
            AR_LOG_ERROR("Undistort point at top or bottom center failed");
            return false;
        }
        Vec2 distorted;
        if (!tryDistort(ideal, distorted)) {
            ::AR::Common::logError("0 && \"Distort point back to top or bottom centre failed\"", __FILE__,
                                   __PRETTY_FUNCTION__, __LINE__);
            return false;
        }
        const float qx = focalLength.getItem(0) * distorted.getItem(0) + principalPoint.getItem(0);
        const float qy = focalLength.getItem(1) * distorted.getItem(1) + principalPoint.getItem(1);
        const float error = std::sqrt((qx - u) * (qx - u) + (qy - v) * (qy - v));
        // The round trip may miss by at most one pixel, measured after converting back with the
        // focal length.
        if (error > 1.0f) {
            AR_LOG_ERROR("Distort is not the inverse of undistort at image top/bottom centre: error=%f pixels",
                         double(error));
            AR_ASSERT(0);
            return false;
        }
    }
    return true;
}

// Returns false and leaves out untouched when the squared radius reaches the limit. Otherwise one
// factor scales x and y alike, which keeps the point's direction from the centre.
bool SafeCamera<float>::tryDistort(const Vec2& ideal, Vec2& out) const {
    const float x = ideal.getItem(0);
    const float y = ideal.getItem(1);
    const float r2 = x * x + y * y;
    if (r2 >= maxRadSqForDistort) {
        AR_LOG_VERBOSE("Ideal point %f %f cannot be distorted", double(x), double(y));
        return false;
    }
    if (distortionMode == MODE_1PARAM) {
        const float s = fovDistortSpline.evaluate(r2);
        out = Vec2(s * x, s * y);
    } else if (distortionMode == MODE_FISHEYE) {
        const float s = fisheyeDistortSpline.evaluate(r2);
        out = Vec2(s * x, s * y);
    } else {
        out = distort(ideal);
    }
    return true;
}

// Counterpart of tryDistort, with the limit on the distorted radius and the inverse splines.
bool SafeCamera<float>::tryUndistort(const Vec2& distorted, Vec2& out) const {
    const float x = distorted.getItem(0);
    const float y = distorted.getItem(1);
    const float rd2 = x * x + y * y;
    if (rd2 >= maxRadSqForUndistort) {
        AR_LOG_VERBOSE("Camera point %f %f cannot be undistorted", double(x), double(y));
        return false;
    }
    if (distortionMode == MODE_1PARAM) {
        const float s = fovUndistortSpline.evaluate(rd2);
        out = Vec2(s * x, s * y);
    } else if (distortionMode == MODE_FISHEYE) {
        const float s = fisheyeUndistortSpline.evaluate(rd2);
        out = Vec2(s * x, s * y);
    } else {
        out = undistort(distorted);
    }
    return true;
}

bool SafeCamera<float>::tryUndistortFeatMeasCov(const Math::Matrix22F& cov, const Vec2& d, const Vec2& u,
                                         Math::Matrix22F& out) const {
    // Forward differences of 0.1 pixel in each direction.
    const float fx = focalLength.getItem(0);
    const float fy = focalLength.getItem(1);
    Vec2 q1;
    if (!tryUndistort(Vec2(d.getItem(0) + 0.1f / fx, d.getItem(1)), q1)) return false;
    Vec2 q2;
    if (!tryUndistort(Vec2(d.getItem(0), d.getItem(1) + 0.1f / fy), q2)) return false;
    // Multiplying by the focal length and by 10 turns the normalised change into pixels per pixel
    // of input. Without distortion J is the identity and the covariance comes back unchanged.
    const Math::Matrix22F J((q1.getItem(0) - u.getItem(0)) * fx * 10.0f, (q2.getItem(0) - u.getItem(0)) * fx * 10.0f,
                            (q1.getItem(1) - u.getItem(1)) * fy * 10.0f, (q2.getItem(1) - u.getItem(1)) * fy * 10.0f);
    const Math::Matrix22F JC = J * cov;
    out = JC * J.T();
    return true;
}

}  // namespace CV
}  // namespace AR
