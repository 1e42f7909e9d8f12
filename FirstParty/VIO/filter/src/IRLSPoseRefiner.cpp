/*
 * Refines a camera pose from 3D points and their observed image positions by iteratively
 * reweighted least squares, and derives a covariance for the result. Correspondences are gathered
 * first, after init has set the rig and the noise level; a refinement then loads the per-camera
 * transforms and runs the solver. Inlier counting and the covariance work on the same
 * correspondence list. The per-camera transforms are shared state too, and their meaning depends
 * on which step filled them last.
 */
#include "VIO/filter/IRLSPoseRefiner.h"

#include "AR/Common/LogError.h"
#include "AR/Math/LDL.h"
#include "VIO/rig/FullStereoCameraCalibration.h"

namespace VIO {

namespace {

typedef AR::Math::Matrix<float, 6, 6> Mat66;

// The robust scale is estimated from the residuals.
constexpr float ADAPTIVE_SCALE = 0.0f;
constexpr unsigned int MIN_CONSTRAINT_CORRESPONDENCES = 6;

// False when a pivot of the factorisation is not positive.
bool isPositiveDefinite(const Mat66& m, AR::Math::LDL<float, 6>& ldl) { return ldl.compute(m, 0.0f); }

// A constraint's per-correspondence records take the room of the
// correspondence list (which grows by doubling), not one block per new count.
template <class CONSTRAINT>
void reserveRecords(CONSTRAINT& constraint, uint32_t room) {
    // Reserving by capacity instead of size means that a count going from 40 to 41 within the same
    // room allocates nothing.
    if (constraint.correspondenceInfos.capacity() < room) constraint.correspondenceInfos.reserve(room);
    if (constraint.squaredErrors.capacity() < room) constraint.squaredErrors.reserve(room);
}

}  // namespace

// Only the address of the rig is kept, so the rig must outlive its use here.
void IRLSPoseRefiner::init(float pixelVariance, const FullStereoCameraCalibration& cameras) {
    minIterations = 3;
    maxIterations = 10;
    useWeightedError = true;
    calibration = &cameras;
    correspondences.clear();
    // Residuals are in normalised image units, so the pixel variance is divided by the squared
    // focal length: variance 1 at a focal length of 500 becomes 4e-6. Camera 0 stands for the
    // whole rig.
    const float invFx = 1.0f / cameras[0].getIntrinsics().focalLength.getItem(0);
    measurementVariance = pixelVariance * invFx * invFx;
}

// Appends without clearing, so calls for several cameras add up in one list; init or the other
// overload empties it.
void IRLSPoseRefiner::computeCorrespondences(const FeatureBasePtrVector& features, const FrameId& frameId) {
    const int camera = frameId.getCamIdx();
    for (uint32_t i = 0; i < features.size(); ++i) {
        const FeatureBase* feature = features[i];
        const FeatureBase::TrackInOneCamera& track = feature->getTracks()[uint32_t(camera)];
        if (!track.getTrackStatus(frameId)) continue;
        CorrespondenceType c;
        c.object = feature->get3Dlocation();
        c.observation = track.getCurrentMeasurement().cam;
        c.metadata = AR::Math::Vector<int, 2>(feature->getId(), camera);
        correspondences.push_back(c);
    }
}

void IRLSPoseRefiner::computeCorrespondences(const AR::Common::Vector<IDnPos>& points) {
    correspondences.clear();
    for (uint32_t i = 0; i < points.size(); ++i) {
        CorrespondenceType c;
        c.object = points[i].position;
        c.observation = points[i].measurement;
        c.metadata = AR::Math::Vector<int, 2>(points[i].id, 0);
        correspondences.push_back(c);
    }
}

// Needs at least one correspondence, because the address of element 0 is taken; both callers check
// the count first.
bool IRLSPoseRefiner::refineFrom(const SE3Pose& start) {
    const uint32_t numCameras = calibration->size();
    cameraTransforms.clear();
    cameraTransforms.resize(numCameras);
    for (uint32_t i = 0; i < numCameras; ++i) cameraTransforms[i] = (*calibration)[i].getCamReferenceToLocal();

    reserveRecords(stereoConstraint, correspondences.capacity());
    stereoConstraint.set(&correspondences[0], correspondences.size(), ADAPTIVE_SCALE, MIN_CONSTRAINT_CORRESPONDENCES);
    stereoConstraint.cameraPoses = cameraTransforms;
    // One constraint of weight 1; the lists keep their storage.
    combinedConstraint.constraints.clear();
    combinedConstraint.weights.clear();
    combinedConstraint.errors.clear();
    combinedConstraint.addConstraint(&stereoConstraint, 1.0f);
    return refine(start, combinedConstraint);
}

bool IRLSPoseRefiner::computeIRLSPose(const PoseRefinerInput& input, SE3Pose& result) {
    if (correspondences.size() < MIN_CORRESPONDENCES) return false;
    // The solver's pose maps T1's source frame to T2's target frame. If it stays at the start
    // value, the conversion below gives T1 * T2^-1 * T2 = T1. On failure result is left untouched.
    if (!refineFrom(input.T2 * input.T1.inverse())) return false;
    result = pose.inverse() * input.T2;
    return true;
}

bool IRLSPoseRefiner::computeIRLSPoseCam(SE3Pose& result) {
    if (correspondences.size() < MIN_CORRESPONDENCES) return false;
    const bool refined = refineFrom(result);
    // The solver's pose is handed back even when refinement reports failure; only the early return
    // for too few correspondences leaves result unchanged.
    result = pose;
    return refined;
}

// P is applied before the stored camera transform. After refineFrom it must therefore end in the
// rig's reference frame, but after computePoseMeasurementCov, which composes T2 into the
// transforms, it must end in T2's source frame.
bool IRLSPoseRefiner::evaluatePose(const CorrespondenceType& c, const SE3Pose& P, float& squaredError) const {
    const uint32_t k = uint32_t(c.metadata.getItem(1));
    AR_ASSERT(k < cameraTransforms.size());
    if (k >= cameraTransforms.size()) return false;
    const V3 p = (cameraTransforms[k] * P) * c.object;
    // Points behind the camera or on its plane have no usable projection.
    if (p.getItem(2) < 1e-7f) return false;
    const float du = c.observation.getItem(0) - p.getItem(0) / p.getItem(2);
    const float dv = c.observation.getItem(1) - p.getItem(1) / p.getItem(2);
    squaredError = du * du + dv * dv;
    return true;
}

// Adds to counts without resetting them, so the caller supplies the starting values. The threshold
// is in squared normalised units, like the error.
void IRLSPoseRefiner::computeInlierSet(const SE3Pose& P, float squaredThreshold,
                                       AR::Math::Vector<int, 2>& counts) const {
    for (uint32_t i = 0; i < correspondences.size(); ++i) {
        float e = 0.0f;
        if (!evaluatePose(correspondences[i], P, e) || !(e < squaredThreshold)) continue;
        const int camera = correspondences[i].metadata.getItem(1);
        if (camera >= 0 && camera < 2) counts.getItem(size_t(camera)) += 1;
    }
}

bool IRLSPoseRefiner::computePoseMeasurementCov(const PoseRefinerInput& input, PoseRefinerOutput& output) {
    auto& constraint = covarianceConstraint;
    reserveRecords(constraint, correspondences.capacity());
    // An empty list has no element 0 to point at, so null is passed with a count of zero.
    if (!constraint.set(correspondences.empty() ? nullptr : &correspondences[0], correspondences.size(),
                        ADAPTIVE_SCALE, MIN_CONSTRAINT_CORRESPONDENCES))
        return false;
    // Camera-from-body transforms, taken from the rig so that a repeated call
    // does not compose them twice.
    const uint32_t numCameras = calibration->size();
    cameraTransforms.clear();
    cameraTransforms.resize(numCameras);
    for (uint32_t i = 0; i < numCameras; ++i)
        cameraTransforms[i] = (*calibration)[i].getCamReferenceToLocal() * input.T2;
    constraint.secondaryPoses = cameraTransforms;

    Mat66 H;
    AR::Math::Vector<float, 6> g;
    // H and g start at zero because the constraint adds its terms to them. Afterwards the upper
    // triangle is mirrored, since the factorisation gets the full matrix.
    for (size_t r = 0; r < 6; ++r) {
        g.getItem(r) = 0.0f;
        for (size_t c = 0; c < 6; ++c) H.getItem(r, c) = 0.0f;
    }
    constraint.evaluatePose(output.pose, true);
    constraint.addConstraints(output.pose, H, g);
    for (size_t r = 0; r < 6; ++r)
        for (size_t c = r + 1; c < 6; ++c) H.getItem(c, r) = H.getItem(r, c);

    AR::Math::LDL<float, 6> ldl;
    if (!isPositiveDefinite(H, ldl)) return false;
    Mat66 inverse;
    ldl.inverse(inverse);
    Mat66 S;
    // The covariance is the inverse of the normal matrix scaled by the measurement variance. It is
    // tested again before being stored, as rounding in the inversion can cost it positive
    // definiteness; output.covariance changes only on success.
    for (size_t r = 0; r < 6; ++r)
        for (size_t c = 0; c < 6; ++c) S.getItem(r, c) = measurementVariance * inverse.getItem(c, r);
    AR::Math::LDL<float, 6> check;
    if (!isPositiveDefinite(S, check)) return false;
    output.covariance = S;
    return true;
}

}  // namespace VIO
