/*
 * Turns one keyframe pair into a refined pose and a yes or no. estimateTransformation loads the
 * reference points, the camera and the depth view into the shared constraint, lets the refiner
 * work on it through the combined constraint, and then measures the outcome. The coverage and
 * condition measures read what the refinement left behind in the constraint, so they make sense
 * only after it has run. Constraint, refiner and measures are reused from call to call, so each
 * result has to be read before the next estimate.
 */
#include "SLAM/SFMD_Helpers/ICPPoseEstimator.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PixelFormat.h"
#include "AR/Math/SVD.h"

#include <cmath>
#include <cstdint>

namespace SLAM {
namespace SFMD_Helpers {

namespace {

// On a 160 x 120 depth image a cell is 10 x 10 pixels. Another grid would change the meaning of
// every minCoverage threshold.
const int kCoverageColumns = 16;
const int kCoverageRows = 12;

// A view of a depth image's pixels with its row pitch, or an empty image when
// the rows are not whole pixels apart.
template <class PIXEL>
void view(AR::CV::Image<PIXEL>& image, const AR::Common::Image& depth) {
    // The stride arrives in bytes and wrap takes it in pixels: 326 bytes of 16-bit depth give 163,
    // while 326 bytes of float depth are no multiple of 4 and give the empty image.
    const int stride = depth.getStride();
    if (stride <= 0 || stride % int(sizeof(PIXEL)) != 0) {
        image.wrap(nullptr, AR::CV::PixelPos(0, 0), 0);
        return;
    }
    image.wrap(reinterpret_cast<PIXEL*>(depth.getPixels()), depth.getSize(), stride / int(sizeof(PIXEL)));
}

}  // namespace

// The configuration is read only here, but the thresholds are public and take effect at the next
// estimate when changed. With a noise range of 0.04 and a motion of 0.1 the pairing distance is
// 0.14 and maxRMSE is 0.033 * sqrt(0.14), about 0.0123. The combined constraint keeps the address
// of the member constraint, one reason why an estimator cannot be copied.
ICPPoseEstimator::ICPPoseEstimator(const Config_Vesko& config) : measures{0.0f, 0.0f, 0.0f, 0.0f} {
    const Config_Vesko::TrackerSettings::MapTrackerSettings::ICPKeyframeTrackerSettings& icp =
        config.Tracker.MapTracker.ICPKeyframeTracker;
    maxCorrespondenceDistance = icp.sensorNoiseRange + icp.maxMotionDistancePerFrame;
    maxRMSE = 0.033f * std::sqrt(maxCorrespondenceDistance);
    minCoverage = icp.minFrameCoverage;
    minInlierRatio = icp.minRatioOfInliers;
    maxConditionNumber = icp.maxConditionNumber;
    useVisilib = icp.useVisilib;
    weightFunction = int(icp.weightFunctionCode);
    refiner.pose = AR::Math::SE3<float>();
    refiner.minIterations = 5;
    refiner.maxIterations = 10;
    refiner.convergenceThreshold = 1e-4f;
    combined.addConstraint(&constraint, 1.0f);
}

// The weights are members that are assigned anew, so the constraint's pointer to them stays valid
// for the estimator's life. Both Tukey kinds lead to the same object.
void ICPPoseEstimator::setWeightFunction(const int type) {
    switch (type) {
        case NONE:
            constraint.weightFunction = nullptr;
            break;
        case TUKEY:
        case TUKEY_SINGLE:
            tukey = AR::Math::Optimization::TukeyWeight<float>();
            constraint.weightFunction = &tukey;
            break;
        case HUBER_SINGLE:
            huber = AR::Math::Optimization::HuberWeight<float>();
            constraint.weightFunction = &huber;
            break;
        default:
            AR_LOG_ERROR("ICPKeyframeTracker::setWeightFunction unknwon weight function type %d", type);
            AR_ASSERT(false);
            break;
    }
}

// Every early return leaves the measures of an earlier estimate in place, so getMeasures belongs
// to this call only once the refinement has succeeded.
bool ICPPoseEstimator::estimateTransformation(const Camera& camera, ICPFeatures::ConstPtr features,
                                              const Pose& referencePose, const KeyframeId& keyframeId,
                                              const AR::Common::Image& depthImage, const Pose& initialPose) {
    AR_LOG_INFO("ICPPoseEstimator::estimateTransformation() - start");
    if (!features) {
        AR_LOG_INFO("ICPPoseEstimator::estimateTransformation() - dataSet invalid");
        return false;
    }
    const AR::Common::PIXEL_FORMAT format = depthImage.getFormat();
    if (format != AR::Common::PIXEL_FORMAT_DEPTH_FLOAT && format != AR::Common::PIXEL_FORMAT_DEPTH_USHORT) return false;

    constraint.setPointsNormals(&features->pointsNormals, referencePose, true);
    constraint.keyframeId = keyframeId;
    // Stopping on an empty point set also keeps the inlier ratio below from dividing by zero.
    if (!constraint.reference_points_normals || constraint.reference_points_normals->empty()) return false;
    AR_LOG_VERBOSE("ICPPoseEstimator::estimateTransformation() constraints -  points normals %u", 1u);

    // The size change is made on a copy, since the caller passes the same map camera for every
    // pair. A focal length of 280 at 320 x 240 becomes 140 at 160 x 120.
    Camera resized = camera;
    resized.changeSize(Camera::Vec2(float(depthImage.getSize().getItem(0)), float(depthImage.getSize().getItem(1))));
    constraint.camera = resized;

    // The depth image is read in place, row by row with its own stride.
    if (format == AR::Common::PIXEL_FORMAT_DEPTH_FLOAT) {
        // Exactly one of the two depth maps may be set. The other is emptied because it could
        // still view the image of an earlier pair.
        view(constraint.depthmapFloat, depthImage);
        constraint.depthmapUShort.wrap(nullptr, AR::CV::PixelPos(0, 0), 0);
    } else {
        view(constraint.depthmapUShort, depthImage);
        constraint.depthmapFloat.wrap(nullptr, AR::CV::PixelPos(0, 0), 0);
    }

    constraint.maxDistance = maxCorrespondenceDistance;
    constraint.useVisilib = useVisilib;
    setWeightFunction(weightFunction);

    if (!refiner.refine(initialPose, combined)) {
        AR_LOG_INFO("ICPPoseEstimator::estimateTransformation: Pose estimate failed ?");
        return false;
    }

    const float numPoints = float(features->pointsNormals.size());
    const uint32_t inliers = constraint.numUsedConstraints;
    // With no inliers the divisor becomes 1 to avoid a division by zero, and the inlier ratio is
    // then 0.
    measures.rmse = std::sqrt(refiner.finalError / float(inliers > 0 ? inliers : 1u));
    measures.coverage = computeCoverage(refiner.pose);
    // The ratio is taken over all reference points, including those that found no partner in the
    // second image.
    measures.inlierRatio = float(inliers) / numPoints;
    measures.conditionNumber = getConditionNumber();
    AR_LOG_VERBOSE(
        "ICPPoseEstimator::estimateTransformation,used keyframes,%d,RMSE,%f/%f,coverage,%.2f/%.2f,inliers,%.2f/%.2f,"
        "condition,%.2f/%.2f",
        int(constraint.keyframeId.slot.get()), double(measures.rmse), double(maxRMSE), double(measures.coverage),
        double(minCoverage), double(measures.inlierRatio), double(minInlierRatio), double(measures.conditionNumber),
        double(maxConditionNumber));
    // A comparison with a not-a-number measure fails.
    const bool success = measures.rmse <= maxRMSE && measures.coverage >= minCoverage &&
                         measures.inlierRatio >= minInlierRatio && measures.conditionNumber <= maxConditionNumber;
    AR_LOG_VERBOSE("ICPPoseEstimator::estimateTransformation: %s after iterations %d", success ? "succeeded" : "failed",
                   refiner.iterations);
    return success;
}

// Points are sorted into grid cells by where they project under pose, and the result is the share
// of cells that are not sparse. Of 192 cells, a threshold of 0.3 needs 58 covered ones, as 57 give
// only 0.297.
float ICPPoseEstimator::computeCoverage(const AR::Math::SE3<float>& pose) const {
    int32_t cells[kCoverageRows][kCoverageColumns] = {};
    const Camera& camera = constraint.camera;
    const float W = camera.imageSize.getItem(0), H = camera.imageSize.getItem(1);
    for (const Constraint::ObservedICPPoint& observed : constraint.observedPoints) {
        if (observed.rejected) continue;
        const AR::Math::Vec3F p = pose * observed.point;
        const float z = p.getItem(2);
        // Only a point in front of the camera projects; a conversion of an
        // infinite or huge cell position would be undefined, so the bounds are
        // tested first (truncation still sends (-1, 0) to cell 0).
        if (!(z > 0.0f)) continue;
        const Camera::Vec2 d = camera.distort(Camera::Vec2(p.getItem(0) / z, p.getItem(1) / z));
        const float u = camera.focalLength.getItem(0) * d.getItem(0) + camera.principalPoint.getItem(0);
        const float v = camera.focalLength.getItem(1) * d.getItem(1) + camera.principalPoint.getItem(1);
        const float column = u * float(kCoverageColumns) / W, row = v * float(kCoverageRows) / H;
        // Written as a negated conjunction so that a not-a-number cell position is skipped too.
        if (!(column > -1.0f && column < float(kCoverageColumns) && row > -1.0f && row < float(kCoverageRows))) continue;
        ++cells[int(row)][int(column)];
    }
    int sparse = 0;
    for (const auto& r : cells)
        for (int32_t count : r) sparse += count <= 4 ? 1 : 0;
    return 1.0f - float(sparse) / float(kCoverageRows * kCoverageColumns);
}

// Only the upper triangle of the normal matrix is read and mirrored. The ratio relies on the
// singular values coming in descending order: a diagonal of 4, 2, 1 gives 4.
float ICPPoseEstimator::getConditionNumber() const {
    AR::Math::Matrix<float, 3, 3> block;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            block.getItem(i, j) = i <= j ? constraint.lastNormalMatrix.getItem(i, j) : constraint.lastNormalMatrix.getItem(j, i);
    AR::Math::Vector<float, 3> w;
    AR::Math::Matrix<float, 3, 3> V;
    AR::Math::SVD<float, 3, 3>::jacobi(block, w, V, 3);
    if (w.getItem(2) == 0.0f) return 999.0f;
    return w.getItem(0) / w.getItem(2);
}

}  // namespace SFMD_Helpers
}  // namespace SLAM
