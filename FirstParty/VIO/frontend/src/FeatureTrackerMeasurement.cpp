// After the search of a camera: covariance adjustments, the rescue of strong
// level-1 matches, the measurements handed to the features, and the renewal of
// reference observations.
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/Matrix.h"
#include "VIO/frontend/FeatureTracker.h"
#include "VIO/rig/FullStereoCameraCalibration.h"

namespace VIO {

namespace {

// Undistortion steps of a tenth of a pixel give the derivative of the undistortion.
const float kDerivativeStepPixels = 0.1f;

}  // namespace

// Adjusts the level-0 covariances from what level 1 found. Level-1 positions and covariances were
// already multiplied by the level scale and its square in testForSuccess, so they are in the same
// pixel units as level 0 and can be copied across without conversion. With a single level, or
// without adaptive covariances, nothing is touched.
void FeatureTracker::useLevel1MeasNoiseCov(const FeatureBasePtrSmallVector& features, int camera) {
    if (numTrackingLevels <= 1 || !useAdaptCompFeatMeasCov) return;
    for (uint32_t i = 0; i < features.size(); ++i) {
        FeatureTrackStats& stats = featStatsOf(camera, i);
        FeatureTrackStats::CorrespondencesInfo& level0 = stats.corrsInfos[0];
        if (level0.retcode != FeatureTrackStats::SUCCESS || level0.inlierIdx < 0) continue;
        const FeatureTrackStats::CorrespondencesInfo& level1 = stats.corrsInfos[1];
        if (level1.retcode != FeatureTrackStats::SUCCESS || level1.inlierIdx < 0) {
            // Level 1 did not confirm the match, so it is kept but trusted less: ten times the
            // variance is about 3.2 times the standard deviation. The value is computed before the
            // loop because the loop overwrites the inlier it is taken from.
            const M2x2 inflated = level0.correspondences[uint32_t(level0.inlierIdx)].cov * 10.0f;
            for (FeatureTrackStats::Correspondence& c : level0.correspondences) c.cov = inflated;
            continue;
        }
        const M2x2& cov1 = level1.correspondences[uint32_t(level1.inlierIdx)].cov;
        // Reduces the level-1 covariance to one length in pixels through its trace. Variances of 4
        // and 4 give 1.22385 * sqrt(8), about 3.46: a level-0 search radius of 3 takes the level-1
        // covariance, a radius of 4 keeps its own.
        const double s = 2.4477 * 0.5 * std::sqrt(double(cov1.getItem(0, 0) + cov1.getItem(1, 1)));
        if (s > double(nccSearchRadius[0])) {
            const M2x2 replacement = cov1;
            for (FeatureTrackStats::Correspondence& c : level0.correspondences) c.cov = replacement;
        }
    }
}

// Gives a feature that failed on level 0 its level-1 position as a measurement, provided level 1
// succeeded with a high score. Features that succeeded on level 0 are left alone.
void FeatureTracker::rescuePoints(const FeatureBasePtrSmallVector& features, int camera) {
    if (numTrackingLevels <= 1) return;
    for (uint32_t i = 0; i < features.size(); ++i) {
        FeatureTrackStats& stats = featStatsOf(camera, i);
        FeatureTrackStats::CorrespondencesInfo& level0 = stats.corrsInfos[0];
        const FeatureTrackStats::CorrespondencesInfo& level1 = stats.corrsInfos[1];
        if (level0.retcode == FeatureTrackStats::SUCCESS || level1.retcode != FeatureTrackStats::SUCCESS ||
            level1.inlierIdx < 0) {
            continue;
        }
        const FeatureTrackStats::Correspondence& inlier1 = level1.correspondences[uint32_t(level1.inlierIdx)];
        // Written as a negated comparison so that a NaN score is refused too.
        if (!(inlier1.score > 100.0f)) continue;
        FeatureTrackStats::Correspondence rescued;
        rescued.score = 91.0f;
        rescued.distance = 10000.0f;
        rescued.pos = inlier1.pos;
        rescued.cov = inlier1.cov;
        level0.correspondences.push_back(rescued);
        level0.inlierIdx = 0;
        level0.retcode = FeatureTrackStats::SUCCESS;
        // applyMeasToFeatures takes a measurement only when this is 0 and level 0 has an inlier;
        // without this line the rescued point would be ignored.
        stats.lastSuccessfulTrackLevel = 0;
    }
}

// Hands each feature a result for this frame, also those without a measurement, which get the
// validity flag false. Returns how many had a level-0 inlier.
int FeatureTracker::applyMeasToFeatures(float deltaFrameTime, const SE3Pose& worldToCamera,
                                        const FeatureBasePtrSmallVector& features, const ImgPyramid& pyramid) {
    if (features.empty()) return 0;
    const int camera = pyramid.getCameraIdx();
    const FrameId frameId = pyramid.getFrameId();
    const IntrinsicCamera& intrinsics = calibration[uint32_t(camera)].getIntrinsics();
    int measuredCount = 0;
    for (uint32_t i = 0; i < features.size(); ++i) {
        const FeatureTrackStats& stats = featStatsOf(camera, i);
        const FeatureTrackStats::CorrespondencesInfo& level0 = stats.corrsInfos[0];
        // An inconsistent state is only logged; the condition for measured below tests the index
        // again, so a negative one is never used to index.
        if (stats.lastSuccessfulTrackLevel == 0 && level0.inlierIdx < 0) {
            AR::Common::logError(
                "!(stats_.lastSuccessfulTrackLevel == 0 && "
                "stats_.corrsInfos[stats_.lastSuccessfulTrackLevel].inlierIdx < 0)",
                __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        // The retcode is not consulted: testForSuccess keeps the best candidate as inlier even for
        // an ambiguous or low score, and such a candidate is measured as well.
        const bool measured = stats.lastSuccessfulTrackLevel == 0 && level0.inlierIdx >= 0;
        const uint8_t topCode = stats.corrsInfos.back().retcode;
        const bool clipped = topCode == FeatureTrackStats::CLIPPING || topCode == FeatureTrackStats::OUT_OF_IMAGE ||
                             topCode == FeatureTrackStats::FAILED_WARPING ||
                             topCode == FeatureTrackStats::UNSTABLE_WARPING_MAT;
        PointWithCov meas(frameId);
        bool measurementValid = false;
        if (measured) {
            const FeatureTrackStats::Correspondence& inlier = level0.correspondences[uint32_t(level0.inlierIdx)];
            // The scale applies to the variance, not the deviation: the factor 9 set in a glare
            // turns a variance of 1 into 9, that is 1 pixel of noise into 3.
            const M2x2 pixelCov =
                (useAdaptCompFeatMeasCov ? inlier.cov : M2x2(varPixelNoise, 0.0f, 0.0f, varPixelNoise)) *
                level0.noiseVarianceScale;
            const M2x2 cov = pixelToNormalisedCov(pixelCov, intrinsics);
            measurementValid = getMeasurementWithCov(inlier.pos, cov, intrinsics, useUndistortFeatMeasCov, frameId, meas);
            // Counted even if the undistortion failed, so the total can exceed the number of valid
            // measurements.
            ++measuredCount;
        }
        features[i]->applyNewMeasurement(meas, measurementValid, clipped, deltaFrameTime, worldToCamera);
    }
    return measuredCount;
}

// Scales each entry by the inverse focal lengths of its row and column, which keeps the matrix
// symmetric if it was. With an inverse focal length of 0.002, a variance of 1 square pixel becomes
// 0.000004.
M2x2 pixelToNormalisedCov(const M2x2& pixelCov, const IntrinsicCamera& camera) {
    const float dx = camera.invFocalLength.getItem(0);
    const float dy = camera.invFocalLength.getItem(1);
    return M2x2(pixelCov.getItem(0, 0) * dx * dx, pixelCov.getItem(0, 1) * dx * dy,
                pixelCov.getItem(1, 0) * dy * dx, pixelCov.getItem(1, 1) * dy * dy);
}

// Undistorts a pixel and, on request, carries its covariance through the undistortion. The
// covariance must already be in normalised units, as pixelToNormalisedCov returns it. On failure
// meas is left as the caller passed it.
bool getMeasurementWithCov(const V2& pix, const M2x2& featMeasCov, const IntrinsicCamera& camera,
                           const bool useUndistortFeatMeasCov, const FrameId& frameId, PointWithCov& meas) {
    // Matches from searchMatchesKVE arrive with a zero covariance; there is nothing to propagate
    // for them, so the two extra undistortions are skipped.
    const bool nonZero = featMeasCov.getItem(0, 0) > 0.0f && featMeasCov.getItem(1, 1) > 0.0f;
    // A variance beyond the limit is reported, but the measurement is still computed.
    if (!(!useUndistortFeatMeasCov || !nonZero ||
          (featMeasCov.getItem(0, 0) < kMaxNormalisedMeasurementVariance &&
           featMeasCov.getItem(1, 1) < kMaxNormalisedMeasurementVariance))) {
        AR::Common::logError(
            "!useUndistortFeatMeasCov || !nonZero || (featMeasCov(0,0) < 0.005 && featMeasCov(1,1) < 0.005)",
            __FILE__, __PRETTY_FUNCTION__, __LINE__);
    }
    const float fx = camera.focalLength.getItem(0);
    const float fy = camera.focalLength.getItem(1);
    const V2 d((pix.getItem(0) - camera.principalPoint.getItem(0)) / fx,
               (pix.getItem(1) - camera.principalPoint.getItem(1)) / fy);
    V2 u;
    if (!camera.tryUndistort(d, u)) return false;

    M2x2 cov = featMeasCov;
    if (useUndistortFeatMeasCov && nonZero) {
        // The pixel step in normalised units: with a focal length of 500 it is 0.0002, and the
        // matching scale below is 5000.
        const float stepX = kDerivativeStepPixels / fx;
        const float stepY = kDerivativeStepPixels / fy;
        V2 u1, u2;
        // A neighbour that cannot be undistorted rejects the measurement, even though the point
        // itself could be, since no derivative can be formed.
        if (!camera.tryUndistort(V2(d.getItem(0) + stepX, d.getItem(1)), u1)) return false;
        if (!camera.tryUndistort(V2(d.getItem(0), d.getItem(1) + stepY), u2)) return false;
        // Column j is the derivative along distorted axis j: its step was 0.1 / f_j.
        const float scaleX = fx / kDerivativeStepPixels;
        const float scaleY = fy / kDerivativeStepPixels;
        const M2x2 J((u1.getItem(0) - u.getItem(0)) * scaleX, (u2.getItem(0) - u.getItem(0)) * scaleY,
                     (u1.getItem(1) - u.getItem(1)) * scaleX, (u2.getItem(1) - u.getItem(1)) * scaleY);
        AR::Math::assignTransformMatrix(cov, J, featMeasCov);
    } else if (useUndistortFeatMeasCov) {
        // Reached when a variance is not positive: the whole matrix is cleared, off-diagonal
        // entries included.
        cov = M2x2(0.0f, 0.0f, 0.0f, 0.0f);
    }
    meas.cam = u;
    meas.pix = pix;
    meas.frameId = frameId;
    meas.cov = cov;
    return true;
}

// Distance in pixels of the given level from the rounded position to the nearest image edge; 0 on
// the outermost row or column, negative outside. On level 2, position (100, 40) becomes (25, 10),
// and in a 160 x 120 image the smallest of 25, 10, 134 and 109 is 10.
int distanceToBorder(const V2& pix, int level, const ImgPyramid& pyramid) {
    const float scale = float(1 << level);
    const long qx = std::lround(pix.getItem(0) / scale);
    const long qy = std::lround(pix.getItem(1) / scale);
    const AR::CV::Image8& image = pyramid.level(uint32_t(level));
    const long W = image.size().getItem(0);
    const long H = image.size().getItem(1);
    long distance = qx;
    if (qy < distance) distance = qy;
    if (W - 1 - qx < distance) distance = W - 1 - qx;
    if (H - 1 - qy < distance) distance = H - 1 - qy;
    return int(distance);
}

void FeatureTracker::updateFeatObservations(const ImgPyramid& pyramid, const SE3Pose& worldToCamera,
                                            const FeatureBasePtrSmallVector& features) {
    if (!addObservations) return;
    const int camera = pyramid.getCameraIdx();
    const STATS& level0 = levelStatsOf(camera, 0);
    // Renews references only in a frame where more than half the features matched on level 0: 11
    // of 20 pass, 10 of 20 do not. Testing for zero first avoids the division.
    if (level0.numInputFeatures == 0 || !(float(level0.numMatches) / float(level0.numInputFeatures) > 0.5f)) return;
    const SE3Pose cameraToWorld = worldToCamera.inverse();
    const FrameId frameId = pyramid.getFrameId();
    for (uint32_t i = 0; i < features.size(); ++i) {
        FeatureBase& feature = *features[i];
        const FeatureBase::TrackInOneCamera& track = feature.getTracks()[uint32_t(camera)];
        if (!track.getTrackStatus(frameId)) continue;
        // The number of pyramid levels the first observation has patches for. It is read before
        // addObservation so that the log can show the old and new counts.
        const int n = int(feature.getObservations().empty() ? 0 : feature.getObservation(0).patches.size());
        if (n == 0) continue;
        // Measured on the coarsest level the present patches cover, where the same pixel lies
        // closest to the edge.
        const int distToBorder = distanceToBorder(track.getCurrentMeasurement().pix, n - 1, pyramid);
        const float skewness = featStatsOf(camera, i).levelPredictions[0].warpSkewness;
        AR_LOG_INFO("featStatsVector[%zu].warpSkewness=%f distToBorder=%d", size_t(i), double(skewness),
                    distToBorder);
        if (distToBorder <= 5) continue;
        // With two patch levels, a distance of 12 renews the observation to gain levels, while a
        // distance of 8 does so only if the warp is skewed enough. With three or more levels the
        // skewness alone decides.
        const bool needFullPatchPyramid = distToBorder > 10 && n < 3;
        const bool cameraHasMoved = skewness > distortionThreshold;
        if (!needFullPatchPyramid && !cameraHasMoved) continue;
        feature.addObservation(pyramid, worldToCamera, cameraToWorld, true);
        AR_LOG_INFO(
            "Update feat %zu patch because needFullPatchPyramid || cameraHasMoved=%d || %d. oldLevels %d newLevels %d",
            size_t(i), int(needFullPatchPyramid), int(cameraHasMoved), n, int(feature.getObservation(0).patches.size()));
    }
}

}  // namespace VIO
