// The local affine map (2x2) between pixel offsets around a feature in a
// reference view and in the current view, from the two poses and camera models,
// and the pyramid level nearest a wanted magnification. Computed per feature and
// frame: single precision, nothing allocated. A false result leaves the outputs
// untouched.
#ifndef VIO_WARPINGMATRIX_H
#define VIO_WARPINGMATRIX_H

#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"
#include "VIO/rig/FullCamera.h"

namespace VIO {

class WarpingMatrix {
public:
    // Fronto-parallel patch in the reference camera. P is a world point, Tc maps
    // world points into the current camera, Tr maps reference-camera points into
    // the world; c is P's pixel in the current image and s its depth in the
    // reference camera. M maps current-image offsets to reference offsets; scale
    // is the magnification of the reference patch in the current image.
    static bool compute_NoNormal_Fast(const AR::Math::Vec3F& P, const AR::Math::Vec2F& c, float s, const SE3Pose& Tc,
                                      const FullCamera& camC, const SE3Pose& Tr, const FullCamera& camR,
                                      AR::Math::Matrix22F& M, float& scale);
    // The same through the reference pixel u and the cameras' distortion; the
    // projected centre must lie at least 5 pixels from the left and top borders
    // and inside the current image of the given size.
    static bool compute_NoNormal_Accurate(const AR::Math::Vec3F& P, const AR::Math::Vec2F& u, const SE3Pose& Tc,
                                          const FullCamera& camC, const SE3Pose& Tr, const FullCamera& camR,
                                          const AR::Math::Vec2I& size, AR::Math::Matrix22F& M, float& scale);
    // A patch with unit normal n (world frame); both poses map world points into
    // their cameras. J maps a one-pixel offset around P in view A to view B.
    static bool compute_WithNormal_Accurate(const AR::Math::Vec3F& P, const AR::Math::Vec3F& n, const SE3Pose& Ta,
                                            const IntrinsicCamera& camA, const SE3Pose& Tb,
                                            const IntrinsicCamera& camB, AR::Math::Matrix22F& J);
    // The level among the first min(levels, 8) whose scale 2^-level is nearest
    // wanted; ties keep the lower level.
    static void findBestScale(unsigned int levels, float wanted, unsigned int& level, float& levelScale);
};

}  // namespace VIO

#endif
