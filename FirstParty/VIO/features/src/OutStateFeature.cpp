/*
 * Follows a feature whose depth is still being estimated, keeping its measurements per camera and
 * frame next to a one-dimensional inverse depth filter. init seeds the filter from a depth
 * estimate, and each valid measurement then refines it, with the result copied into the 3D
 * location and depth variance. prepareForSlidingWindow records the current tracks as one more
 * trajectory row and decides when there are enough rows to triangulate. A refused measurement
 * marks its camera's track as lost.
 */
#include "VIO/features/OutStateFeature.h"

#include <limits>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/MathDebugging.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

const M2x2 kZeroCov(0.0f, 0.0f, 0.0f, 0.0f);

void zeroPoints(OutStateFeature::PointTrajectory& points) {
    for (size_t r = 0; r < OutStateFeature::MAX_TRAJECTORY_LENGTH; ++r) {
        points.getItem(r, 0) = 0.0f;
        points.getItem(r, 1) = 0.0f;
    }
}

}  // namespace

OutStateFeature::OutStateFeature()
    : mAddedToState(false),
      mDelayLineFull(false),
      mTriangulationReady(false),
      mHasGNDepth(false),
      mNumSlidingWindowUpdates(0),
      mDepthVariance(100.0f),
      mSpatial3DlocationfromGN(0.0f, 0.0f, 0.0f),
      mTrajectoryLength(0),
      mAnchorIndex(0),
      mKeptForMap(false),
      mMapDuplicate(0) {
    clear();
}

void OutStateFeature::clear() {
    FeatureBase::clear();
    mAnchorIndex = 0;
    mDepthVariance = 100.0f;
    mDelayLineFull = false;
    mTriangulationReady = false;
    mAddedToState = false;
    mKeptForMap = false;
    mMapDuplicate = 0;
    mTrajectoryLength = 0;
    mNumSlidingWindowUpdates = 0;
    for (PointTrajectory& points : mMeasTrajectory) zeroPoints(points);
    mTriangulationFilter.resetFilter();
}

bool OutStateFeature::init(const PointWithCov& meas, const V3& initialPos3D, const DepthEst& depthEst,
                           unsigned int score, const FullCamera& camera, const ImgPyramids& pyramids,
                           const SE3Pose& anchorPose, const SE3Pose& secondPose, int id) {
    const bool ok = FeatureBase::init(meas, initialPos3D, id, score, pyramids, anchorPose, secondPose);
    mNumSlidingWindowUpdates = 0;
    mAnchorIndex = 0;
    mTrajectoryLength = 0;
    mKeptForMap = false;
    mAddedToState = false;
    mDelayLineFull = false;
    mTriangulationReady = false;
    mHasGNDepth = false;
    mMapDuplicate = 0;
    mSpatial3DlocationfromGN = V3(0.0f, 0.0f, 0.0f);
    setDepthEstimate(depthEst);
    for (PointTrajectory& points : mMeasTrajectory) zeroPoints(points);
    for (CovTrajectory& covs : mMeasCovTrajectory) covs.fill(kZeroCov);
    // The reset has to come before setupFilter, which returns at once on a filter that is already
    // set up and would keep the previous anchor and depth.
    mTriangulationFilter.resetFilter();
    const float depth = depthEst.getDepth();
    const float inverseDepthSD = depthEst.getInverseDepthSD();
    // The filter works on inverse depth: a depth of 2 with an inverse depth deviation of 0.1
    // starts it at 0.5 with variance 0.01. A depth that is zero or negative breaks its assertion.
    mTriangulationFilter.setupFilter(anchorPose, meas.cam, camera, 1.0f / depth, inverseDepthSD * inverseDepthSD);
    return ok;
}

void OutStateFeature::prepareForSlidingWindow(unsigned int minNumMeasForTriangulation, unsigned int delayLineSize,
                                              unsigned int numCameras) {
    if (observations.empty()) return;
    ++mTrajectoryLength;
    // The length is raised first, so this holds once the rows are used up. Dropping every track
    // and returning here keeps row r below from running past the fixed-size trajectory.
    if (mTrajectoryLength > MAX_TRAJECTORY_LENGTH) {
        AR_LOG_WARNING("Feature %d tracked for %zu frames. No more space for trajectory. Should be very rare.",
                       int(mId), size_t(mTrajectoryLength));
        for (uint32_t c = 0; c < tracks.size(); ++c) tracks[c].setTrackStatus(false);
        mTriangulationReady = false;
        return;
    }
    mMeasTrajectory.resize(numCameras);
    mMeasCovTrajectory.resize(numCameras);
    const uint32_t r = mTrajectoryLength - 1;
    const float inf = std::numeric_limits<float>::infinity();
    for (uint32_t c = 0; c < numCameras && c < mMeasTrajectory.size(); ++c) {
        const bool tracked = c < tracks.size() && tracks[c].getTrackStatus(FrameId());
        if (tracked) {
            const PointWithCov& m = tracks[c].getCurrentMeasurement();
            mMeasTrajectory[c].getItem(r, 0) = m.cam.getItem(0);
            mMeasTrajectory[c].getItem(r, 1) = m.cam.getItem(1);
            mMeasCovTrajectory[c][r] = m.cov;
        } else {
            // Infinite variance marks the row as carrying no information for this camera. Rows
            // stay aligned across cameras, so row r means the same frame in each of them.
            mMeasCovTrajectory[c][r] = M2x2(inf, 0.0f, 0.0f, inf);
        }
    }
    // Both tests count rows from the anchor. With the anchor at 0, a minimum of 3 is met at the
    // fourth row, while a delay line of 5 is full at the fifth. Neither flag is taken back here
    // when the test fails.
    if (mTrajectoryLength > mAnchorIndex + minNumMeasForTriangulation) mTriangulationReady = true;
    if (mTrajectoryLength > delayLineSize + mAnchorIndex - 1u) mDelayLineFull = true;
}

void OutStateFeature::applyNewMeasurement(const PointWithCov& meas, bool measurementValid, bool clipped,
                                          float deltaFrameTime, const SE3Pose& curPose_w2c) {
    (void)deltaFrameTime;
    FeatureBase::applyNewMeasurementInternal(meas, measurementValid, clipped);
    if (!measurementValid) return;
    AR_ASSERT(tracks.numCamerasTracked() > 0);
    if (mTriangulationFilter.filterNewMeasurements(meas, curPose_w2c)) {
        const float rho = mTriangulationFilter.getLatestInverseDepthValue();
        AR_ASSERT(mTriangulationFilter.getLatestInverseDepthValue() > 0);
        set3DLocation(mTriangulationFilter.getWorld3Dlocation());
        // First-order conversion from inverse depth to depth: as depth is 1/rho, its variance is
        // the filter's divided by rho^4. With rho 0.5 and variance 0.01 this gives 0.16.
        mDepthVariance = mTriangulationFilter.getStateVariance() / (rho * rho * rho * rho);
        return;
    }
    const uint32_t c = uint32_t(meas.frameId.getCamIdx());
    // The filter also refuses ill-conditioned and non-finite updates, not just negative depths.
    // The location and variance keep their last accepted values, but the base part has already
    // taken the measurement in.
    if (c < tracks.size()) tracks[c].setTrackStatus(false);
    AR_LOG_INFO("Measurement removed from OOS feature %d. This may cause vectors of depths to get out of sync with "
                "vectors of features (usually it means the depth has gone negative in 1DEKF, and this feature will "
                "now be removed)",
                int(mId));
}

bool OutStateFeature::hasGN3Dlocation() const {
    AR_ASSERT(AR::Math::isGoodVector(mSpatial3DlocationfromGN));
    // The exact zero vector stands for "not set", which is why setGN3DLocation asserts that it is
    // never given one.
    return !(mSpatial3DlocationfromGN.getItem(0) == 0.0f && mSpatial3DlocationfromGN.getItem(1) == 0.0f &&
             mSpatial3DlocationfromGN.getItem(2) == 0.0f);
}

void OutStateFeature::setGN3DLocation(const V3& loc_s) {
    AR_ASSERT(isGoodVector(loc_s));
    AR_ASSERT(loc_s != V3(AR::Math::ZeroVector()));
    mSpatial3DlocationfromGN = loc_s;
}

M2x2 makeDefaultFeatMeasCov(const SensorFusionParameters* params, const FullCamera& camera) {
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const float v = params->Measurementnoise.varPixelNoise;
    const float fx = intrinsics.focalLength.getItem(0);
    const float fy = intrinsics.focalLength.getItem(1);
    // Dividing by the squared focal length takes a variance from pixels to normalised image
    // coordinates: 4 pixels^2 at a focal length of 200 becomes 0.0001.
    return M2x2(v / (fx * fx), 0.0f, 0.0f, v / (fy * fy));
}

}  // namespace VIO
