// The warped NCC search of one position and the verification of candidates in
// further keyframes.
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifierHelper.h"

#include "DensifierGeometry.h"

#include "SLAM/mappointfinder/WarpingMatrix.h"

#include "AR/CV/Match/NCC.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Common/LogError.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>

namespace SLAM {
namespace Mapper {

using AR::Math::Matrix22F;
using AR::Math::Vec2D;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec3F;
using namespace DensifierGeometry;

namespace {

// The three codes share the return value of internalNCC with the real scores. Being negative, they
// fall under any minScoreNCC of zero or more, and the caller needs no separate test for them.
constexpr int NO_WARP = -1;
constexpr int DEGENERATE_WARP = -2;
constexpr int PATCH_OUTSIDE = -3;
constexpr int SEARCH_RADIUS = 3;

}  // namespace

// Warps the reference patch around pixel into the other view, using the plane through point with
// the given normal, and searches for it around otherPixel in the other image's level 0. The early
// returns leave position unwritten, so the score has to be checked before position is read.
int MapPointsDensifierHelper::internalNCC(const KeyframeInfo& reference, const KeyframeInfo& other, const Vec3F& point,
                                          const Vec3F& normal, const Vec2F& pixel, const Vec2F& otherPixel,
                                          CameraList cameras, Vec2D& position) {
    Matrix22F A;
    if (!WarpingMatrix::compute_WithNormal_Accurate(point, normal, worldToCamera(reference),
                                                    cameraOf(cameras, reference), worldToCamera(other),
                                                    cameraOf(cameras, other), A))
        return NO_WARP;
    // Checked before the patch is sampled, because the sampling relies on A.
    if (!warpIsNonDegenerate(A)) return DEGENERATE_WARP;
    // Both images are dereferenced or handed on below, and level 0 exists only if the pyramid is
    // not empty.
    if (!reference.image || !other.image || other.image->size() == 0) return PATCH_OUTSIDE;
    AR::CV::NCCPatch8x8 patch;
    if (!WarpingMatrix::getWarpedPatchFromBestScale(reference.image, A, pixel, patch)) return PATCH_OUTSIDE;
    AR::CV::NCC ncc;
    // The conversion truncates: 100.9 becomes 100. The search therefore starts from a whole pixel,
    // and the match comes back through position.
    const Vec2I centre(int(otherPixel.getItem(0)), int(otherPixel.getItem(1)));
    return ncc.find(patch, (*other.image)[0], centre, SEARCH_RADIUS, position, true);
}

// Tries each candidate in one further keyframe and appends at most one observation to it. A
// candidate that fails any test stays in the list unchanged, so observation counts differ between
// candidates afterwards.
void MapPointsDensifierHelper::verifyCandidatesWithNCC(const KeyframeInfo& reference, const KeyframeInfo& other,
                                                       const Vec2F& pixel, float weight, CameraList cameras,
                                                       int minScoreNCC, PointDataVector& candidates) {
    if (candidates.size() == 0) return;
    if (!other.image || other.image->size() == 0) return;
    const Vec2I size = (*other.image)[0].size();
    const float W = float(size.getItem(0));
    const float H = float(size.getItem(1));
    const Camera& otherCamera = cameraOf(cameras, other);
    const Pose otherWorldToCamera = worldToCamera(other);
    // Both rays are normalised so that their dot product is the cosine of the angle between them.
    // This one depends only on the keypoint and is computed once for all candidates.
    Vec3F referenceRay = rayDirection(reference, pixelToImagePlane(cameraOf(cameras, reference), pixel));
    AR::Math::normalize(referenceRay);
    for (PointData& candidate : candidates) {
        // A broken precondition is only logged; the candidate is still searched. The size test
        // must come first, since the second test reads observations[1].
        if (candidate.observations.size() < 2) {
            AR::Common::logError("point.observations.size() >= 2", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        } else if (!(candidate.observations[1].score >= float(minScoreNCC))) {
            AR::Common::logError("point.observations[1].score >= minScoreNCC", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        }
        const Vec3F& X = candidate.position;
        // Tested before projecting, because a point behind the camera can also yield a pixel
        // inside the image.
        if (!(depthIn(other, X) > 0.0f)) continue;
        const Vec2F projected = cameraToPixel(otherCamera, otherWorldToCamera * X);
        // The bounds are strict: a width of 640 admits u between 0 and 639, both excluded.
        if (!(projected.getItem(0) > 0.0f && projected.getItem(0) < W - 1.0f && projected.getItem(1) > 0.0f &&
              projected.getItem(1) < H - 1.0f))
            continue;
        // The plane normal passed below points from the candidate to the reference camera, so the
        // patch is assumed to face that camera.
        Vec2D refined;
        const int score =
            internalNCC(reference, other, X, Vec3F(centreOf(reference) - X), pixel, projected, cameras, refined);
        if (score < minScoreNCC) continue;
        const Vec2F match(float(refined.getItem(0)), float(refined.getItem(1)));
        Vec3F otherRay = rayDirection(other, pixelToImagePlane(otherCamera, match));
        AR::Math::normalize(otherRay);
        const float cosine = AR::Math::dot(referenceRay, otherRay);
        // Rounding can push the cosine of nearly parallel rays just past 1, where acos gives NaN.
        // No such angle is stored.
        if (!(cosine >= -1.0f && cosine <= 1.0f)) continue;
        // The observation keeps a pointer to other, so that record must stay alive and in place as
        // long as the candidates are used. The angle is in radians.
        candidate.observations.push_back(Observation{match, &other, float(score), weight, std::acos(cosine)});
    }
}

}  // namespace Mapper
}  // namespace SLAM
