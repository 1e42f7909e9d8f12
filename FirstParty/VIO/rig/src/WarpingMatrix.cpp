/*
 * Computes 2x2 matrices that tell how one-pixel steps in one camera's image move in another's, for
 * a small surface patch around a 3D point. The compute methods project the point for a base pixel,
 * place two stepped points on the patch, project those too and take the differences. The two
 * variants without a normal take the patch as parallel to the reference image and return the
 * inverse matrix with a scale; the one with a normal meets viewing rays with the patch plane and
 * returns the steps themselves. A false return leaves the outputs unwritten, and no state is kept
 * between calls.
 */
#include "VIO/rig/WarpingMatrix.h"

#include "AR/CV/Image/BestScale.h"
#include "AR/Common/LogError.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace VIO {

using AR::Math::Matrix22F;
using AR::Math::Vec2F;
using AR::Math::Vec3F;

namespace {

typedef IntrinsicCamera::Vec2 Vec2;

// cos(100 degrees): a normal closer than this to the viewing ray faces away.
const float kBackFacingCosine = -0.17364818f;

const float kMinDepth = 0.01f;
const float kMinDeterminant = 0.001f;
const float kBorder = 5.0f;

Vec3F column(const AR::Math::SO3<float>& R, size_t j) { return Vec3F(R.getItem(0, j), R.getItem(1, j), R.getItem(2, j)); }

// One Newton step from the bit-pattern estimate.
float fastInverseSqrt(float x) {
    // Copying the bytes reads the float's bits without breaking the aliasing rules, as a pointer
    // cast would.
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    // The shift halves the exponent and the subtraction negates it, which gives a first guess at x
    // to the power -1/2. x has to be positive.
    bits = 0x5F375A86u - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof(y));
    return y * (1.5f - 0.5f * x * y * y);
}

// Offsets a and b in the current image for one step along each reference axis:
// M is the inverse of [a b], scale the square root of its determinant.
bool invertSteps(const Vec2F& a, const Vec2F& b, Matrix22F& M, float& scale) {
    const float det = a.getItem(0) * b.getItem(1) - a.getItem(1) * b.getItem(0);
    // The negated test refuses a NaN as well as mirrored (negative) and nearly collapsed steps,
    // ahead of the root and the divisions. Steps (2, 0) and (0, 2) give det 4, scale 2 and M =
    // diag(0.5, 0.5).
    if (!(det >= kMinDeterminant)) return false;
    scale = std::sqrt(det);
    M = Matrix22F(b.getItem(1) / det, -b.getItem(0) / det, -a.getItem(1) / det, a.getItem(0) / det);
    return true;
}

// The distorted normalised point of a pixel, refused beyond the undistortion limit.
bool pixelToDistorted(const IntrinsicCamera& camera, const Vec2& pixel, Vec2& distorted) {
    distorted.set((pixel.getItem(0) - camera.principalPoint.getItem(0)) * camera.invFocalLength.getItem(0),
                  (pixel.getItem(1) - camera.principalPoint.getItem(1)) * camera.invFocalLength.getItem(1));
    return !(AR::Math::sqrLength(distorted) > camera.maxRadSqForUndistort);
}

// The pixel of a camera-frame point, or false in front of 0.01 or outside the
// distortion's valid range.
bool cameraPointToPixel(const IntrinsicCamera& camera, const Vec3F& X, Vec2& pixel) {
    const float z = X.getItem(2);
    // Written so that a NaN depth fails too, before z is used as a divisor.
    if (!(z > kMinDepth)) return false;
    Vec2 distorted;
    if (!camera.tryDistort(Vec2(X.getItem(0) / z, X.getItem(1) / z), distorted)) return false;
    pixel.set(camera.focalLength.getItem(0) * distorted.getItem(0) + camera.principalPoint.getItem(0),
              camera.focalLength.getItem(1) * distorted.getItem(1) + camera.principalPoint.getItem(1));
    return true;
}

// The reference view is always camera 0; its intrinsics accessor reports an
// uninitialised model.
void checkReferenceCamera(const FullCamera& calibKeyframe) { AR_ASSERT(calibKeyframe.getCameraIdx() == 0); }

}  // namespace

// c has to be P's own pixel projected without distortion, as the two stepped points are, because
// the steps are measured from it.
bool WarpingMatrix::compute_NoNormal_Fast(const Vec3F& P, const Vec2F& c, float s, const SE3Pose& Tc,
                                          const FullCamera& camC, const SE3Pose& Tr, const FullCamera& camR,
                                          Matrix22F& M, float& scale) {
    checkReferenceCamera(camR);
    // One pixel spans 1 / fx at depth 1 and so s / fx at depth s: 2 / 400 = 0.005. The x focal
    // length serves both axes.
    const float d = s * camR.getIntrinsics().invFocalLength.getItem(0);
    const Vec3F P1 = P + column(Tr.rotation(), 0) * d;
    const Vec3F P2 = P + column(Tr.rotation(), 1) * d;
    Vec2F q1;
    Vec2F q2;
    if (!camC.projectCameraToDevicePix(Tc * P1, false, q1)) return false;
    if (!camC.projectCameraToDevicePix(Tc * P2, false, q2)) return false;
    return invertSteps(q1 - c, q2 - c, M, scale);
}

// u has to be P's pixel in the reference image: the rays go through u's neighbours, while the base
// c comes from P itself.
bool WarpingMatrix::compute_NoNormal_Accurate(const Vec3F& P, const Vec2F& u, const SE3Pose& Tc,
                                              const FullCamera& camC, const SE3Pose& Tr, const FullCamera& camR,
                                              const AR::Math::Vec2I& size, Matrix22F& M, float& scale) {
    checkReferenceCamera(camR);
    Vec2F c;
    if (!camC.projectCameraToDevicePix(Tc * P, true, c)) return false;
    const float width = static_cast<float>(size.getItem(0));
    const float height = static_cast<float>(size.getItem(1));
    if (c.getItem(0) < kBorder || c.getItem(1) < kBorder || c.getItem(0) >= width || c.getItem(1) >= height)
        return false;

    const IntrinsicCamera& reference = camR.getIntrinsics();
    Vec2 d1;
    Vec2 d2;
    if (!pixelToDistorted(reference, Vec2(u.getItem(0) + 1.0f, u.getItem(1)), d1)) return false;
    if (!pixelToDistorted(reference, Vec2(u.getItem(0), u.getItem(1) + 1.0f), d2)) return false;
    Vec2 r1;
    Vec2 r2;
    reference.undistort2(d1, r1, d2, r2);

    // Tr maps camera to world, so its third column is the optical axis and z is P's depth. Giving
    // both rays this depth keeps the patch parallel to the image.
    const float z = AR::Math::dot(column(Tr.rotation(), 2), P - Tr.translation());
    const Vec3F X1 = Tr * Vec3F(r1.getItem(0) * z, r1.getItem(1) * z, z);
    const Vec3F X2 = Tr * Vec3F(r2.getItem(0) * z, r2.getItem(1) * z, z);
    Vec2F q1;
    Vec2F q2;
    if (!camC.projectCameraToDevicePix(Tc * X1, true, q1)) return false;
    if (!camC.projectCameraToDevicePix(Tc * X2, true, q2)) return false;
    return invertSteps(q1 - c, q2 - c, M, scale);
}

bool WarpingMatrix::compute_WithNormal_Accurate(const Vec3F& P, const Vec3F& n, const SE3Pose& Ta,
                                                const IntrinsicCamera& camA, const SE3Pose& Tb,
                                                const IntrinsicCamera& camB, Matrix22F& J) {
    Vec2 c;
    if (!cameraPointToPixel(camB, Tb * P, c)) return false;

    // Ta maps world to camera, so the transpose turns camera directions back into the world.
    const AR::Math::Matrix<float, 3, 3> RaT = Ta.rotation().T();
    // Camera A's centre is -Ra^T * ta, so P - centre = P + Ra^T * ta.
    Vec3F direction = P + RaT * Ta.translation();
    // The approximate root is enough because direction only feeds the angle test below.
    direction = direction * fastInverseSqrt(AR::Math::sqrLength(direction));
    // n has to be of unit length and point towards the camera: head-on gives -1 and passes,
    // edge-on gives 0 and is refused.
    if (AR::Math::dot(n, direction) > kBackFacingCosine) return false;

    Vec2 p;
    if (!cameraPointToPixel(camA, Ta * P, p)) return false;
    Vec2 d1;
    Vec2 d2;
    if (!pixelToDistorted(camA, Vec2(p.getItem(0) + 1.0f, p.getItem(1)), d1)) return false;
    if (!pixelToDistorted(camA, Vec2(p.getItem(0), p.getItem(1) + 1.0f), d2)) return false;
    Vec2 r1;
    Vec2 r2;
    camA.undistort2(d1, r1, d2, r2);

    const Vec3F centre = -(RaT * Ta.translation());
    const float planeDistance = AR::Math::dot(n, P - centre);
    Vec2 q[2];
    const Vec2* rays[2] = {&r1, &r2};
    for (int i = 0; i < 2; ++i) {
        const Vec3F d = RaT * Vec3F(rays[i]->getItem(0), rays[i]->getItem(1), 1.0f);
        // X must satisfy dot(n, X - centre) = planeDistance, which fixes how far to go along d.
        // With n = (0, 0, -1) in camera axes and P 2 ahead, that is -2 / -1 = 2.
        const Vec3F X = centre + d * (planeDistance / AR::Math::dot(n, d));
        if (!cameraPointToPixel(camB, Tb * X, q[i])) return false;
    }
    // Each column is the move in camera B for one pixel along one axis of camera A.
    J = Matrix22F(q[0].getItem(0) - c.getItem(0), q[1].getItem(0) - c.getItem(0), q[0].getItem(1) - c.getItem(1),
                  q[1].getItem(1) - c.getItem(1));
    return true;
}

void WarpingMatrix::findBestScale(unsigned int levels, float wanted, unsigned int& level, float& levelScale) {
    AR::CV::findBestScale(levels, wanted, level, levelScale);
}

}  // namespace VIO
