/*
 * Copies what scoring needs out of the map and then rates each listed normal by warping the
 * reference patch and searching for it in the other image. Filling a candidate needs the map's
 * objects; the scoring that follows uses only the candidate, the camera list and the table of
 * normals. Both scoring paths return exactly one score per hypothesis, failures included, because
 * the caller matches scores to hypotheses by position.
 */
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalTester.h"

#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalHypotheses.h"

#include "SLAM/mappointfinder/WarpingMatrix.h"

#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Common/LogError.h"
#include "AR/Math/Matrix.h"

namespace SLAM {
namespace Mapper {

namespace {

constexpr int SEARCH_RADIUS = 2;
constexpr int MIN_VARIANCE = 1500;
// Brings the matcher's integers back to -1 to 1: a score of 96 becomes 0.75.
constexpr float NCC_SCALE = 0.0078125f;  // scores are NCC x 128

}  // namespace

PatchNormalTester::MapPointData::MapPointData()
    : referenceCamera(0),
      otherCamera(0),
      position(0.0f, 0.0f, 0.0f),
      referencePixel(0.0f, 0.0f),
      otherPixel(0.0f, 0.0f),
      normal(0.0f, 0.0f, 0.0f),
      status(SourceMapPoint::NULL_ESTIMATE) {}

// Holds the image stacks through shared pointers, so they stay alive during processing even if the
// map drops a keyframe meanwhile; poses, position and pixels are copied by value.
void PatchNormalTester::MapPointData::assign(const SourceMapPoint& point, const SourceKeyframe& referenceKeyframe,
                                             const SourceKeyframe& otherKeyframe,
                                             const ObservationId& referenceObservation,
                                             const ObservationId& otherObservation) {
    mapPointId = point.getId();
    referenceImage = referenceKeyframe.getCameraImage();
    referencePose = referenceKeyframe.getPose();
    referenceCamera = static_cast<int>(referenceKeyframe.getCameraIndex());
    otherImage = otherKeyframe.getCameraImage();
    otherPose = otherKeyframe.getPose();
    otherCamera = static_cast<int>(otherKeyframe.getCameraIndex());
    referenceObservationId = referenceObservation;
    otherObservationId = otherObservation;
    position = point.getPosition();
    // The caller should pass observations the point has; a missing one leaves its pixel at the
    // image origin.
    const SourceMapPoint::Observation* reference = point.getObservation(referenceObservation);
    const SourceMapPoint::Observation* other = point.getObservation(otherObservation);
    referencePixel = reference ? reference->posPix : AR::Math::Vec2F(0.0f, 0.0f);
    otherPixel = other ? other->posPix : AR::Math::Vec2F(0.0f, 0.0f);
    normal = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
    // Clears any earlier result, so that a candidate that is never processed counts as undecided.
    status = SourceMapPoint::NULL_ESTIMATE;
}

void PatchNormalTester::evaluateHypotheses(const MapPointData& candidate, const CameraList& cameras,
                                           const AR::Common::Vector<uint32_t>& hypotheses,
                                           AR::Common::Vector<float>& scores) {
    const bool hasImage = candidate.otherImage && candidate.otherImage->size() > 0;
    AR_ASSERT(hasImage);
    if (!hasImage) {
        scores.clear();
        // Fills up the list, as an empty one would leave the hypotheses without a score for this
        // evaluation.
        for (uint32_t i = 0; i < hypotheses.size(); ++i) scores.push_back(FAILED_SCORE);
        return;
    }
    evaluateHypotheses(candidate.position, candidate.referencePose, candidate.referenceImage,
                       candidate.referencePixel, candidate.referenceCamera, candidate.otherPose,
                       (*candidate.otherImage)[0], candidate.otherPixel, candidate.otherCamera, cameras, hypotheses,
                       scores);
}

void PatchNormalTester::evaluateHypotheses(const AR::Math::Vec3F& position, const Pose& referencePose,
                                           const ImageStackPtr& referenceImage,
                                           const AR::Math::Vec2F& referencePixel, int referenceCamera,
                                           const Pose& otherPose, const AR::CV::Image8& otherImage,
                                           const AR::Math::Vec2F& otherPixel, int otherCamera,
                                           const CameraList& cameras, const AR::Common::Vector<uint32_t>& hypotheses,
                                           AR::Common::Vector<float>& scores) {
    scores.clear();
    scores.reserve(hypotheses.size());
    // The search starts at a whole pixel, the fraction being cut off: 120.7 becomes 120.
    const AR::Math::Vec2I start(static_cast<int>(otherPixel.getItem(0)), static_cast<int>(otherPixel.getItem(1)));
    // Both indices must lie within the camera list, which has to come from the same read-out as
    // the candidate.
    const Camera& camera0 = cameras[static_cast<size_t>(referenceCamera)];
    const Camera& camera1 = cameras[static_cast<size_t>(otherCamera)];
    const AR::Common::SmartPtr<const AR::CV::ImageStack> stack(referenceImage);
    // Tested once here; without a reference image every hypothesis gets the failed score.
    const bool hasReferenceImage = stack && stack->size() > 0;
    // The warp does not depend on the sign of the normal; the side facing the
    // reference camera passes its visibility test.
    const AR::Math::Vec3F ray = position + referencePose.rotation().T() * referencePose.translation();
    AR::CV::NCCPatch8x8 patch;
    for (uint32_t h : hypotheses) {
        AR::Math::Vec3F normal = PatchNormalHypotheses::getNormal(h);
        // The ray runs from the camera to the point, so a positive product means that the normal
        // points away from the camera. With a ray of (0, 0, 5), the normal (0, 0, 1) is turned to
        // (0, 0, -1).
        if (AR::Math::dot(normal, ray) > 0.0f) normal = -normal;
        AR::Math::Matrix22F warp;
        // Gives the 2x2 matrix that maps the patch between the two views for a plane with this
        // normal; it differs per hypothesis, while the pixel and the poses stay the same.
        bool formed = WarpingMatrix::compute_WithNormal_Accurate(position, normal, referencePose, camera0, otherPose,
                                                                 camera1, warp);
        formed = formed && hasReferenceImage &&
                 WarpingMatrix::getWarpedPatchFromBestScale(stack, warp, referencePixel, patch);
        if (!formed) {
            // Low enough to count against the hypothesis, and it keeps the scores in step with the
            // list.
            scores.push_back(FAILED_SCORE);
            continue;
        }
        AR::Math::Vec2F found;
        // Only the score matters; the place where the match was found is not used. The small
        // search radius absorbs the cut-off fraction and small errors of the observation.
        const int score = ncc.find(patch, otherImage, start, SEARCH_RADIUS, found, false, false, MIN_VARIANCE);
        scores.push_back(static_cast<float>(score) * NCC_SCALE);
    }
}

}  // namespace Mapper
}  // namespace SLAM
