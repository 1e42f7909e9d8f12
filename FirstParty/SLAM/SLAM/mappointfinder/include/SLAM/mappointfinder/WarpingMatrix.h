// The local affine warp (2x2) of a map point's image patch between two views:
// how a one-pixel step around the point's image in one view moves around its
// image in the other. Five ways: the patch parallel to a view's image plane
// (fast, pinhole only, and accurate, through the lens distortion), or on the
// point's tangent plane with its normal (accurate, fast, and by the
// plane-induced homography); and the warped 8x8 patch cut from the best level of
// a keyframe pyramid. Stateless; no heap memory.
//
// Poses are SE3 <R | t>: world-to-camera maps X to R X + t (camera centre
// -R^T t); camera-to-world maps a camera point x to R x + t (centre t). A false
// result means no usable warp (the outputs must not be used): degenerate or
// back-facing geometry, or a warp that is not finite.
#ifndef SLAM_WARPINGMATRIX_H
#define SLAM_WARPINGMATRIX_H

#include "SLAM/common/Camera.h"
#include "SLAM/common/Pose.h"

#include "AR/CV/Image/ImageStack.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace SLAM {

class WarpingMatrix {
public:
    // cos(100 degrees): a patch is visible from a camera only when the cosine
    // between its normal and the ray from the camera to the point is at most this.
    static constexpr float BACK_FACING_LIMIT = -0.17364818f;

    // One view-2 pixel step at the given depth along view 2's axes, seen in view 1
    // (pinhole); c is P's pinhole pixel in view 1. M maps view-1 steps to view-2
    // steps, scale = sqrt(det) of the forward map. False for det < 0.001.
    static bool compute_NoNormal_Fast(const AR::Math::Vec3F& P, const AR::Math::Vec2F& c, float depth,
                                      const Pose& worldToCamera1, const Camera& camera1, const Pose& cameraToWorld2,
                                      const Camera& camera2, AR::Math::Matrix22F& M, float& scale);
    // The same through both lenses, c being P's pixel in view 2. Also false when
    // P's pixel in view 1 lies within 5 pixels of the left or top border or at or
    // beyond the image size.
    static bool compute_NoNormal_Accurate(const AR::Math::Vec3F& P, const AR::Math::Vec2F& c,
                                          const Pose& worldToCamera1, const Camera& camera1, const Pose& cameraToWorld2,
                                          const Camera& camera2, const AR::Math::Vec2I& imageSize1,
                                          AR::Math::Matrix22F& M, float& scale);
    // Tangent plane with normal N (world frame, towards the viewer): M maps
    // view-1 steps to view-2 steps through both lenses. False when the patch
    // faces away from camera 1.
    static bool compute_WithNormal_Accurate(const AR::Math::Vec3F& P, const AR::Math::Vec3F& N,
                                            const Pose& worldToCamera1, const Camera& camera1,
                                            const Pose& worldToCamera2, const Camera& camera2, AR::Math::Matrix22F& M);
    // The same with the pinhole part only; c is P's normalised position in view 2
    // (one-sided differences), or central differences of half a pixel.
    static bool compute_WithNormal_Fast(const AR::Math::Vec3F& P, const AR::Math::Vec3F& N, const AR::Math::Vec2F& c,
                                        const Pose& worldToCamera1, const Camera& camera1, const Pose& worldToCamera2,
                                        const Camera& camera2, AR::Math::Matrix22F& M, bool central);
    // The upper-left block of the plane-induced pixel homography from view 2 to
    // view 1, divided by its third coordinate at c (a view-2 pixel); the
    // derivative of the division itself is left out. M maps view-2 steps to
    // view-1 steps. False when P is nearer than 0.0001 to camera 2 or the patch
    // faces away from camera 2.
    static bool compute_WithNormal_ViaHomography(const AR::Math::Vec3F& P, const AR::Math::Vec3F& N,
                                                 const AR::Math::Vec2F& c, const Pose& worldToCamera1,
                                                 const Camera& camera1, const Pose& worldToCamera2,
                                                 const Camera& camera2, AR::Math::Matrix22F& M);
    // The 8x8 patch around position (level-0 pixels of the reference view) as it
    // appears in the search view under M (reference steps to search steps), cut
    // from the pyramid level whose scale is nearest sqrt|det M|. False for
    // |det M| < 0.001, a warp beyond 16.16 fixed point, or a patch that leaves
    // the level's image.
    static bool getWarpedPatchFromBestScale(const AR::Common::SmartPtr<const AR::CV::ImageStack>& stack,
                                            const AR::Math::Matrix22F& M, const AR::Math::Vec2F& position,
                                            AR::CV::NCCPatch8x8& patch);
    // The same into a plain 8x8 image, as the patch matcher takes it.
    static bool getWarpedPatchFromBestScale(const AR::Common::SmartPtr<const AR::CV::ImageStack>& stack,
                                            const AR::Math::Matrix22F& M, const AR::Math::Vec2F& position,
                                            AR::CV::SmallImage<unsigned char, 8, 8>& patch);

    // y0 from the bits 0x5f375a86 - (bits(x) >> 1), then one Newton step.
    static float fastInverseSqrt(float x);
    // The 16.16 fixed-point forms of a patch centre and a row-major 2x2 warp; false
    // when a value is not finite or does not fit 16.16.
    static bool toFixedPoint(const AR::Math::Vec2F& centre, const AR::Math::Matrix22F& W, int32_t fixedCentre[2],
                             int32_t fixedMatrix[4]);
};

}  // namespace SLAM

#endif
