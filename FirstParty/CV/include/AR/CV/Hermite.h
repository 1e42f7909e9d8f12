// Piecewise cubic Hermite splines of the wide-angle distortion scales as a
// function of the squared radius. Values and slopes at the nodes come from the
// exact scale functions evaluated with one automatic derivative in double, so
// the pieces join with matching values and slopes; afterwards one evaluation is
// a truncation, a table read and a three-step Horner polynomial.
#ifndef AR_CV_HERMITE_H
#define AR_CV_HERMITE_H

#include "AR/CV/Camera.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Generators.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "AR/Math/ad.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace AR {
namespace CV {

typedef Math::ad<double, 1> HermiteScalar;

// Fisheye distortion scale theta_d / r of t = r^2.
struct FisheyeDistortFn {
    Math::Vec8F coefficients;

    HermiteScalar operator()(const HermiteScalar& t) const {
        return Camera<float>::distort_fishEyeCoreLoop(t, coefficients);
    }
};

// Fisheye undistortion scale tan(theta) / theta_d of t = theta_d^2.
struct FisheyeUndistortFn {
    Math::Vec8F coefficients;
    uint32_t undistIters;

    HermiteScalar operator()(const HermiteScalar& t) const {
        AR_ASSERT(undistIters>0);
        return Camera<float>::undistort_fishEyeCoreLoop(t, coefficients, undistIters);
    }
};

// Field-of-view distortion scale of t = r^2.
struct Fisheye1paramDistortFn {
    float omega;

    HermiteScalar operator()(const HermiteScalar& t) const {
        return Camera<float>::distort_1paramFishEyeCoefficient(t, HermiteScalar(omega));
    }
};

// Field-of-view undistortion scale of t = rd^2.
struct Fisheye1paramUndistortFn {
    float omega;

    HermiteScalar operator()(const HermiteScalar& t) const {
        return Camera<float>::undistort_1paramFishEyeCoefficient(t, HermiteScalar(omega), true);
    }
};

template <class PREC, class FUNCTION, int TARGET_BINS_PER_ONE>
class HermiteSplineInterpolation {
public:
    // (c0, c1, c2, c3, t0): c0 + c1 dt + c2 dt^2 + c3 dt^3 with dt = t - t0.
    typedef Math::Vector<PREC, 5> Segment;
    typedef Math::Vector<PREC, 2> Range;

    HermiteSplineInterpolation() : range(Math::ZeroVector()), binWidthInv(PREC(-1)) {}

    void setupHermiteCoeffs(const FUNCTION& fn, const Range& rangeForApprox);
    PREC evaluate(PREC t) const;
    bool isInit() const { return !segments.empty() && binWidthInv > 0; }

    uint32_t numSegments() const { return segments.size(); }
    const Segment& getSegment(uint32_t index) const { return segments[index]; }
    const Range& getRange() const { return range; }
    PREC getBinWidthInv() const { return binWidthInv; }

private:
    Common::Vector<Segment> segments;
    Range range;
    PREC binWidthInv;
};

template <class PREC, class FUNCTION, int TARGET_BINS_PER_ONE>
void HermiteSplineInterpolation<PREC, FUNCTION, TARGET_BINS_PER_ONE>::setupHermiteCoeffs(
    const FUNCTION& fn, const Range& rangeForApprox) {
    if (!(rangeForApprox.getItem(1) > rangeForApprox.getItem(0))) {
        ::AR::Common::logError("rangeForApprox(1) > rangeForApprox(0)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    range = rangeForApprox;
    const PREC span = range.getItem(1) - range.getItem(0);
    const PREC bins = std::ceil(span * PREC(TARGET_BINS_PER_ONE));
    // A reversed or empty range gives no segments; the count is kept within 32 bits.
    uint32_t n = 0;
    if (bins > PREC(0)) n = bins < PREC(4294967040.0f) ? static_cast<uint32_t>(bins) : 4294967040u;
    segments.resize(n);
    n = segments.size();

    const PREC h = span / PREC(n);
    binWidthInv = PREC(1.0 / double(h));

    const Math::Matrix<double, 4, 4> hermite(1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, -3.0, 3.0, -2.0, -1.0, 2.0, -2.0,
                                             1.0, 1.0);
    const double hd = double(h);
    const double invH = 1.0 / hd;
    for (uint32_t i = 0; i < n; ++i) {
        const double t0 = hd * double(i) + double(range.getItem(0));
        const double t1 = hd * double(i + 1) + double(range.getItem(0));
        // Seeding the derivative with h gives slopes per unit of the segment parameter.
        HermiteScalar a0(t0);
        a0.der().getItem(0) = hd;
        HermiteScalar a1(t1);
        a1.der().getItem(0) = hd;
        const HermiteScalar v0 = fn(a0);
        const HermiteScalar v1 = fn(a1);
        const double p0 = v0.val();
        const double m0 = v0.der().getItem(0);
        const double p1 = v1.val();
        const double m1 = v1.der().getItem(0);
        AR_LOG_VERBOSE("Hermite approximation v0:%.12f(%e) v0.d:%.12f(%e) v1:%.12f(%e) v1.d:%.12f(%e)\n", p0, p0, m0,
                       m0, p1, p1, m1, m1);
        const Math::Vector<double, 4> c = hermite * Math::Vector<double, 4>(p0, p1, m0, m1);
        AR_LOG_VERBOSE(
            "Hermite approximation coef(0):%.12f(%e) coef(1):%.12f(%e) coef(2):%.12f(%e) "
            "coef(3):%.12f(%e) t0:%.12f(%e)\n",
            c.getItem(0), c.getItem(0), c.getItem(1), c.getItem(1), c.getItem(2), c.getItem(2), c.getItem(3),
            c.getItem(3), t0, t0);
        segments[i] = Segment(PREC(c.getItem(0)), PREC(c.getItem(1) * invH), PREC(c.getItem(2) * (invH * invH)),
                              PREC(c.getItem(3) * (invH * invH * invH)), PREC(t0));
    }
    AR_ASSERT(isInit());
}

template <class PREC, class FUNCTION, int TARGET_BINS_PER_ONE>
PREC HermiteSplineInterpolation<PREC, FUNCTION, TARGET_BINS_PER_ONE>::evaluate(PREC t) const {
    if (!isInit()) {
        AR_LOG_ERROR("HermiteSplineInterpolation::Evaluate() - not initialized");
        AR_ASSERT(isInit());
        // No table to read: the identity scale.
        return PREC(1);
    }
    const PREC r0 = range.getItem(0);
    const PREC r1 = range.getItem(1);
    if (!(r1 >= t)) {
        AR_LOG_ERROR("HermiteSplineInterpolation::Evaluate() - t not <= range(1), %f <= %f", double(t), double(r1));
        ::AR::Common::logError("t <= range(1)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    const PREC tc = t > r0 ? t : r0;
    const uint32_t n = segments.size();
    const PREC position = binWidthInv * (tc - r0);
    // Beyond the last segment its cubic extrapolates.
    const int i = position < PREC(n - 1) ? static_cast<int>(position) : static_cast<int>(n - 1);
    if (!(static_cast<size_t>(i) < segments.size())) {
        AR_LOG_ERROR(
            "HermiteSplineInterpolation::Evaluate() - i %d not < segments.size() %zu, t %f, range(0) "
            "%f, binWidthInv %f",
            i, static_cast<size_t>(n), double(tc), double(r0), double(binWidthInv));
        ::AR::Common::logError("(size_t)i < segments.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return PREC(1);
    }
    const Segment& s = segments[static_cast<uint32_t>(i)];
    const PREC dt = tc - s.getItem(4);
    return s.getItem(0) + dt * (s.getItem(1) + dt * (s.getItem(2) + dt * s.getItem(3)));
}

}  // namespace CV
}  // namespace AR

#endif
