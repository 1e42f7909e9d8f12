/*
 * Aligns reference points with normals to a depth map by measuring, for a candidate pose, how far
 * each point lies from the observed surface along its normal. setPointsNormals() comes first,
 * since it sizes the per-point buffers. evaluatePose() then pairs each point with a depth pixel,
 * on the path written out here or through visilib, and leaves residuals, Jacobians and rejection
 * flags behind. addConstraints() reads those buffers to build the normal equations, so it reflects
 * the latest evaluation and not the pose passed to it.
 */
#include "AR/CV/ICPPoseConstraint.h"

#include "AR/Common/LogError.h"

#include "visilib_align.h"

#include <cmath>

namespace AR {
namespace CV {

namespace {

template <class PREC>
using Vec3 = Math::Vector<PREC, 3>;

template <class IMAGE>
bool holdsPixels(const IMAGE& image) {
    return image.pixels() != nullptr && image.size().getItem(0) > 0 && image.size().getItem(1) > 0;
}

// The depth map's pixel (u, v) in metres; u and v lie inside it.
template <class PREC>
PREC depthAt(const Image<PREC>& depth, int u, int v) {
    // Rows are bufferSize() wide, which may exceed the visible width, so the stride must not be
    // taken from size().
    return depth.pixels()[ptrdiff_t(v) * depth.bufferSize().getItem(0) + u];
}

// Sixteen-bit maps hold millimetres: a stored 1500 becomes 1.5. PREC appears only in the return
// type, so the caller has to name it.
template <class PREC>
PREC depthAt(const Image<unsigned short>& depth, int u, int v) {
    return PREC(depth.pixels()[ptrdiff_t(v) * depth.bufferSize().getItem(0) + u]) * PREC(0.001);
}

// The pixel a camera-frame point projects onto: the projection plus one half,
// truncated toward zero, so (-1.5, 0.5) reads column 0. A point on or behind
// the camera plane, and a projection not finite or outside the map, gives none:
// the bounds are tested before converting, where a conversion of such values
// would be undefined.
template <class PREC>
bool projectToPixel(const Camera<PREC>& camera, const Vec3<PREC>& q, int width, int height, int& u, int& v) {
    const PREC z = q.getItem(2);
    // Written as a negated comparison so that a NaN depth is refused too, before the divisions by
    // z.
    if (!(z > PREC(0))) return false;
    const typename Camera<PREC>::Vec2 d = camera.distort(typename Camera<PREC>::Vec2(q.getItem(0) / z, q.getItem(1) / z));
    const PREC uf = camera.focalLength.getItem(0) * d.getItem(0) + camera.principalPoint.getItem(0) + PREC(0.5);
    const PREC vf = camera.focalLength.getItem(1) * d.getItem(1) + camera.principalPoint.getItem(1) + PREC(0.5);
    if (!(uf > PREC(-1) && uf < PREC(width) && vf > PREC(-1) && vf < PREC(height))) return false;
    u = int(uf);
    v = int(vf);
    return true;
}

}  // namespace

template <class PREC>
ICPDepthMapPoseConstraint<PREC>::ICPDepthMapPoseConstraint()
    : maxDistance(PREC(0.1)),
      reference_points_normals(nullptr),
      referencePose(),
      lastNormalMatrix(Math::ZeroMatrix(6, 6)),
      weightFunction(nullptr),
      numUsedConstraints(0),
      useVisilib(false) {}

template <class PREC>
ICPDepthMapPoseConstraint<PREC>::~ICPDepthMapPoseConstraint() {}

// Keeps the pointer and not a copy, so the vector must outlive its use here. The flags start as
// not rejected although no residual has been computed yet, so evaluatePose() has to run before
// addConstraints().
template <class PREC>
void ICPDepthMapPoseConstraint<PREC>::setPointsNormals(const ReferenceVector* referencePointsNormals,
                                                       const Math::SE3<PREC>& pose, bool transform) {
    referencePose = pose;
    reference_points_normals = referencePointsNormals;
    const uint32_t n = referencePointsNormals ? referencePointsNormals->size() : 0;
    if (n == 0) {
        residuals.clear();
        jacobians.clear();
        observedPoints.clear();
    } else {
        residuals.resize(n);
        jacobians.resize(n);
        ObservedICPPoint zero;
        zero.point = Vec3<PREC>(PREC(0), PREC(0), PREC(0));
        zero.normal = zero.point;
        zero.rejected = false;
        observedPoints.assign_fast(n, zero);
    }
    // Optional, because evaluation and addConstraints() work from the reference vector and the
    // buffers, not from these transformed points.
    if (transform) transformToWorld();
}

template <class PREC>
void ICPDepthMapPoseConstraint<PREC>::transformToWorld() {
    AR_ASSERT(reference_points_normals);
    if (!reference_points_normals) return;
    const ReferenceVector& reference = *reference_points_normals;
    const Math::SO3<PREC>& R = referencePose.rotation();
    const Vec3<PREC>& t = referencePose.translation();
    const uint32_t n = reference.size() < observedPoints.size() ? reference.size() : observedPoints.size();
    for (uint32_t k = 0; k < n; ++k) {
        const Math::Vector<PREC, 6>& e = reference[k];
        // Points are rotated and shifted, while normals are directions and only rotate.
        observedPoints[k].point = R * Vec3<PREC>(e.getItem(0), e.getItem(1), e.getItem(2)) + t;
        observedPoints[k].normal = R * Vec3<PREC>(e.getItem(3), e.getItem(4), e.getItem(5));
    }
}

template <class PREC>
bool ICPDepthMapPoseConstraint<PREC>::hasDepthMap() const {
    return holdsPixels(depthmapFloat) || holdsPixels(depthmapUShort);
}

// Feeds the weight function squared residuals, the same quantity addConstraints() later asks it to
// weigh. Must run once the flags of the current evaluation are set, as they select what is
// recorded.
template <class PREC>
void ICPDepthMapPoseConstraint<PREC>::recordAccepted(uint32_t accepted) {
    if (!weightFunction || accepted == 0) return;
    for (uint32_t k = 0; k < residuals.size() && k < observedPoints.size(); ++k) {
        if (!observedPoints[k].rejected) weightFunction->record(residuals[k] * residuals[k]);
    }
}

template <class PREC>
PREC ICPDepthMapPoseConstraint<PREC>::evaluatePose(const Math::SE3<PREC>& pose, bool weighted) {
    return useVisilib ? evaluatePoseVisilib(pose, weighted) : evaluatePoseReference(pose, weighted);
}

// Returns the plain sum of squared residuals; the weighted flag has no effect. The sum is not
// divided by the number of pairs, so 0 can mean a perfect fit or that no point found a partner.
template <class PREC>
PREC ICPDepthMapPoseConstraint<PREC>::evaluatePoseReference(const Math::SE3<PREC>& pose, bool) {
    if (!hasDepthMap()) {
        ::AR::Common::logError(
            "(depthmapFloat.pixels() != NULL && volume(depthmapFloat.size()) != 0) || (depthmapUShort.pixels() != "
            "NULL && volume(depthmapUShort.size()) != 0)",
            __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    AR_ASSERT(reference_points_normals);
    if (!reference_points_normals) return PREC(0);
    const ReferenceVector& reference = *reference_points_normals;

    // M = T S carries reference points straight into the target camera.
    const Math::Matrix<PREC, 3, 3> R = pose.rotation() * referencePose.rotation();
    const Vec3<PREC> t = pose.rotation() * referencePose.translation() + pose.translation();
    // A float map takes precedence when both maps are set.
    const bool useFloat = depthmapFloat.pixels() != nullptr;
    const int width = useFloat ? depthmapFloat.size().getItem(0) : depthmapUShort.size().getItem(0);
    const int height = useFloat ? depthmapFloat.size().getItem(1) : depthmapUShort.size().getItem(1);
    const bool anyPixels = useFloat ? holdsPixels(depthmapFloat) : holdsPixels(depthmapUShort);
    const PREC maxSquared = maxDistance * maxDistance;
    const PREC fxInv = camera.invFocalLength.getItem(0), fyInv = camera.invFocalLength.getItem(1);
    const PREC cx = camera.principalPoint.getItem(0), cy = camera.principalPoint.getItem(1);

    const uint32_t n = reference.size() < residuals.size() ? reference.size() : residuals.size();
    PREC sum = 0;
    uint32_t accepted = 0;
    for (uint32_t k = 0; k < n; ++k) {
        ObservedICPPoint& observed = observedPoints[k];
        // Rejected until proven otherwise: every early continue below leaves the flag set, and the
        // residual and Jacobian of such a point keep old values that must not be read.
        observed.rejected = true;
        const Math::Vector<PREC, 6>& e = reference[k];
        const Vec3<PREC> q = R * Vec3<PREC>(e.getItem(0), e.getItem(1), e.getItem(2)) + t;
        int u = 0, v = 0;
        if (!anyPixels || !projectToPixel(camera, q, width, height, u, v)) continue;
        const PREC d = useFloat ? depthAt(depthmapFloat, u, v) : depthAt<PREC>(depthmapUShort, u, v);
        // Zero depth is treated as no measurement; the negated form also drops NaN.
        if (!(d > PREC(0))) continue;
        // Back-projects the pixel to a 3D point. Without distortion, u = 420, cx = 320, a focal
        // length of 500 and d = 2 give x = 2 * 100 / 500 = 0.4.
        const typename Camera<PREC>::Vec2 ideal =
            camera.undistort(typename Camera<PREC>::Vec2((PREC(u) - cx) * fxInv, (PREC(v) - cy) * fyInv));
        const Vec3<PREC> P(d * ideal.getItem(0), d * ideal.getItem(1), d);
        const Vec3<PREC> diff = P - q;
        // Compares squares to avoid a root. With the default distance of 0.1 the limit is 0.01, so
        // a gap of 0.08 passes (0.0064) and one of 0.12 fails (0.0144).
        if (!(maxSquared > Math::dot(diff, diff))) continue;
        const Vec3<PREC> normal = R * Vec3<PREC>(e.getItem(3), e.getItem(4), e.getItem(5));
        // Point-to-plane distance: only the gap along the normal counts, so sliding along a flat
        // surface costs nothing.
        const PREC r = Math::dot(diff, normal);
        // A small motion (v, w) applied on the left of the pose shifts q by v + w x q, which is J
        // * (v, w) along a fixed normal. Translation therefore fills the first three entries and
        // rotation the last three. Since r is measured from q to P, that shift reduces r, so J
        // carries the opposite sign of the derivative of r.
        const Vec3<PREC> qn = Math::cross(q, normal);
        residuals[k] = r;
        jacobians[k] = Math::Vector<PREC, 6>(normal.getItem(0), normal.getItem(1), normal.getItem(2), qn.getItem(0),
                                             qn.getItem(1), qn.getItem(2));
        observed.rejected = false;
        sum += r * r;
        ++accepted;
    }
    recordAccepted(accepted);
    return sum;
}

// Same pairing, delegated to the library for the whole batch. Acceptance is read back from the
// errors array, while the returned sum comes from the residuals, as on the reference path.
template <class PREC>
PREC ICPDepthMapPoseConstraint<PREC>::evaluatePoseVisilib(const Math::SE3<PREC>& pose, bool weighted) {
    if (!hasDepthMap()) {
        ::AR::Common::logError(
            "(depthmapFloat.pixels()!=NULL && volume(depthmapFloat.size())!=0) || "
            "(depthmapUShort.pixels()!=NULL && volume(depthmapUShort.size())!=0)",
            __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // Flags left by an earlier evaluation would otherwise let addConstraints() reuse its
        // residuals.
        for (ObservedICPPoint& observed : observedPoints) observed.rejected = true;
        return PREC(0);
    }
    // The library reads 16-bit maps only: a float map is paired on the reference path.
    if (!holdsPixels(depthmapUShort)) return evaluatePoseReference(pose, weighted);
    AR_ASSERT(reference_points_normals);
    if (!reference_points_normals) return PREC(0);
    const ReferenceVector& reference = *reference_points_normals;
    const uint32_t n = reference.size() < residuals.size() ? reference.size() : residuals.size();
    errors.resize(n);
    for (uint32_t k = 0; k < n; ++k) errors[k] = PREC(0);
    // Has to precede the library call, which takes the address of element 0 of each array.
    if (n == 0) return PREC(0);

    const Math::Matrix<PREC, 3, 3> R = pose.rotation() * referencePose.rotation();
    const Vec3<PREC> t = pose.rotation() * referencePose.translation() + pose.translation();
    // Row-major 3x4 matrix: each row holds three rotation entries followed by its translation,
    // which lands at indices 3, 7 and 11.
    float transform[12];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) transform[4 * i + j] = float(R.getItem(i, j));
        transform[4 * i + 3] = float(t.getItem(i));
    }
    const float intrinsics[6] = {float(camera.focalLength.getItem(0)),    float(camera.focalLength.getItem(1)),
                                 float(camera.principalPoint.getItem(0)), float(camera.principalPoint.getItem(1)),
                                 float(camera.invFocalLength.getItem(0)), float(camera.invFocalLength.getItem(1))};
    const PREC maxSquared = maxDistance * maxDistance;
    // The vectors are handed over as flat float arrays, so padding or a wider PREC would make the
    // library misread them.
    static_assert(sizeof(Math::Vector<PREC, 6>) == 6 * sizeof(float), "six packed floats per point");
    // The row stride is passed in bytes: a buffer 640 pixels wide gives 1280.
    vslICPJacobianErrorSE3f32(depthmapUShort.pixels(), uint32_t(depthmapUShort.size().getItem(0)),
                              uint32_t(depthmapUShort.size().getItem(1)),
                              uint32_t(depthmapUShort.bufferSize().getItem(0)) * uint32_t(sizeof(unsigned short)),
                              &reference[0].getItem(0), n, transform, intrinsics, float(maxSquared), &errors[0],
                              &residuals[0], &jacobians[0].getItem(0));

    PREC sum = 0;
    uint32_t accepted = 0;
    for (uint32_t k = 0; k < n; ++k) {
        // An error equal to the limit, or NaN, counts as rejected.
        const bool valid = maxSquared > errors[k];
        observedPoints[k].rejected = !valid;
        if (!valid) continue;
        sum += residuals[k] * residuals[k];
        ++accepted;
    }
    recordAccepted(accepted);
    return sum;
}

// Adds to H and g without clearing them, so several constraints can share one system and the
// caller must zero it beforehand. Only the upper triangle of H is written; a solver needing the
// full matrix must mirror it.
template <class PREC>
void ICPDepthMapPoseConstraint<PREC>::addConstraints(const Math::SE3<PREC>&, Math::Matrix<PREC, 6, 6>& H,
                                                     Math::Vector<PREC, 6>& g) {
    numUsedConstraints = 0;
    for (uint32_t k = 0; k < residuals.size() && k < observedPoints.size(); ++k) {
        if (observedPoints[k].rejected) continue;
        const PREC r = residuals[k];
        // Without a weight function each accepted point counts fully. Points weighted zero or less
        // are skipped and left out of numUsedConstraints.
        const PREC w = weightFunction ? weightFunction->evaluate(r * r).first : PREC(1);
        if (!(w > PREC(0))) continue;
        const Math::Vector<PREC, 6>& J = jacobians[k];
        const PREC wr = w * r;
        for (size_t i = 0; i < 6; ++i) {
            g.getItem(i) += wr * J.getItem(i);
            const PREC wJ = w * J.getItem(i);
            for (size_t j = i; j < 6; ++j) H.getItem(i, j) += wJ * J.getItem(j);
        }
        ++numUsedConstraints;
    }
    // Copies the whole accumulated matrix, including whatever H held on entry.
    lastNormalMatrix = H;
}

// The member templates are defined in this source file, so a further PREC needs its own
// instantiation here, and one wider than float fails the static_assert above.
template class ICPDepthMapPoseConstraint<float>;

}  // namespace CV
}  // namespace AR
