/*
 * Computes 2x2 matrices that carry small pixel steps from one camera view to another, and uses
 * such a matrix to cut a warped 8x8 patch out of an image stack. Each compute method moves a point
 * by about a pixel in one view, or uses the plane's homography, and reads off the shift in the
 * other view. The variants without a normal take the surface as parallel to camera 2's image
 * plane; the others use the plane through P with normal N. The patch step inverts the matrix,
 * chooses a stack level by its determinant and samples in 16.16 fixed point. No state is kept
 * between calls, and a false return means that the output must not be used.
 */
#include "SLAM/mappointfinder/WarpingMatrix.h"

#include "SLAM/mappointfinder/Tool.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/Math/Conversion.h"

#include <cmath>
#include <cstring>

namespace SLAM {

using AR::Math::Matrix22F;
using AR::Math::Matrix33F;
using AR::Math::Vec2F;
using AR::Math::Vec3F;

namespace {

// Smallest accepted area ratio between the views, a linear scale of about 0.032. Below it an
// inverse would have huge entries.
const float kMinDeterminant = 0.001f;
const float kMinDistance = 0.0001f;
const float kBorder = 5.0f;
// 16.16 fixed point holds magnitudes below 2^15.
const float kFixedPointLimit = 32768.0f;

// A column of a camera-to-world rotation is one of the camera's axes in world coordinates, which
// is how the methods without a normal use it.
Vec3F column(const Matrix33F& R, size_t j) { return Vec3F(R.getItem(0, j), R.getItem(1, j), R.getItem(2, j)); }
Vec3F row(const Matrix33F& R, size_t i) { return Vec3F(R.getItem(i, 0), R.getItem(i, 1), R.getItem(i, 2)); }

// Leaves lens distortion out, unlike distortedPixel. X is in camera coordinates and its z must not
// be 0, because both coordinates are divided by it.
Vec2F pinholePixel(const Camera& camera, const Vec3F& X) {
    return Vec2F(camera.focalLength.getItem(0) * X.getItem(0) / X.getItem(2) + camera.principalPoint.getItem(0),
                 camera.focalLength.getItem(1) * X.getItem(1) / X.getItem(2) + camera.principalPoint.getItem(1));
}

Vec2F distortedPixel(const Camera& camera, const Vec3F& X) {
    const Camera::Vec2 d = camera.distort(Camera::Vec2(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2)));
    return Vec2F(camera.focalLength.getItem(0) * d.getItem(0) + camera.principalPoint.getItem(0),
                 camera.focalLength.getItem(1) * d.getItem(1) + camera.principalPoint.getItem(1));
}

// Undoes focal length and principal point but not distortion: the result still has to go through
// undistort2 before it is a viewing ray.
Camera::Vec2 normalised(const Camera& camera, float x, float y) {
    return Camera::Vec2((x - camera.principalPoint.getItem(0)) * camera.invFocalLength.getItem(0),
                        (y - camera.principalPoint.getItem(1)) * camera.invFocalLength.getItem(1));
}

bool finite(const Matrix22F& M) {
    return std::isfinite(M.getItem(0, 0)) && std::isfinite(M.getItem(0, 1)) && std::isfinite(M.getItem(1, 0)) &&
           std::isfinite(M.getItem(1, 1));
}

// The inverse of the matrix with columns a and b, when its determinant is at
// least the minimum (a NaN determinant fails too).
bool invertColumns(const Vec2F& a, const Vec2F& b, Matrix22F& M, float& scale) {
    // The sign counts: a mirrored pair of columns has a negative determinant and fails. For a =
    // (2, 0) and b = (0, 2) the determinant is 4, scale is 2 and M is 0.5 on the diagonal.
    const float det = a.getItem(0) * b.getItem(1) - b.getItem(0) * a.getItem(1);
    if (!(det >= kMinDeterminant) || !std::isfinite(det)) return false;
    scale = std::sqrt(det);
    const float inv = 1.0f / det;
    M = Matrix22F(inv * b.getItem(1), -inv * b.getItem(0), -inv * a.getItem(1), inv * a.getItem(0));
    return finite(M) && std::isfinite(scale);
}

// Not back-facing: a cosine that is not a number does not pass either.
bool facesCamera(float cosine) { return cosine <= WarpingMatrix::BACK_FACING_LIMIT; }

}  // namespace

// Approximates 1 / sqrt(x) for positive x: shifting the float's bits halves the exponent, the
// subtraction negates it, and one Newton step brings the error down to about 0.2 percent. For x =
// 0 the result is large but finite, so a zero vector gives a cosine of 0 and not NaN.
float WarpingMatrix::fastInverseSqrt(float x) {
    uint32_t bits;
    // Copying the bytes avoids the undefined behaviour of reading a float through an integer
    // pointer.
    std::memcpy(&bits, &x, sizeof bits);
    bits = 0x5f375a86u - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof y);
    return y * (1.5f - 0.5f * x * y * y);
}

bool WarpingMatrix::toFixedPoint(const Vec2F& centre, const Matrix22F& W, int32_t fixedCentre[2],
                                 int32_t fixedMatrix[4]) {
    const float values[6] = {centre.getItem(0), centre.getItem(1), W.getItem(0, 0),
                             W.getItem(0, 1),   W.getItem(1, 0),   W.getItem(1, 1)};
    for (float v : values) {
        // All six values are tested before the first is written, so a failure leaves both outputs
        // untouched. The negated comparison also turns NaN away. A value of 32768 would become
        // 2^31, one more than int32_t holds; 1.5 becomes 98304.
        if (!(std::fabs(v) < kFixedPointLimit)) return false;
    }
    for (int i = 0; i < 2; ++i) fixedCentre[i] = AR::Math::Conversion::float2fixed32Fast(16, values[i]);
    for (int i = 0; i < 4; ++i) fixedMatrix[i] = AR::Math::Conversion::float2fixed32Fast(16, values[2 + i]);
    return true;
}

// M takes pixel steps in camera 1 to pixel steps in camera 2, and scale is the number of camera 1
// pixels per camera 2 pixel along one axis. Here c is a camera 1 pixel and must be P's pinhole
// projection, since it is subtracted from the projections of the moved points.
bool WarpingMatrix::compute_NoNormal_Fast(const Vec3F& P, const Vec2F& c, float depth, const Pose& worldToCamera1,
                                          const Camera& camera1, const Pose& cameraToWorld2, const Camera& camera2,
                                          Matrix22F& M, float& scale) {
    // The length at this depth that covers one pixel of camera 2. It serves both axes, so that
    // camera's pixels are taken as square.
    const float d = depth * camera2.invFocalLength.getItem(0);
    const Vec3F A = P + column(cameraToWorld2.rotation(), 0) * d;
    const Vec3F B = P + column(cameraToWorld2.rotation(), 1) * d;
    const Vec2F a = pinholePixel(camera1, worldToCamera1 * A) - c;
    const Vec2F b = pinholePixel(camera1, worldToCamera1 * B) - c;
    return invertColumns(a, b, M, scale);
}

// Gives the same kind of M and scale as compute_NoNormal_Fast, but with distortion in both
// cameras. Here c is a pixel of camera 2, the place where P is seen; camera 1's pixel is computed
// as p1.
bool WarpingMatrix::compute_NoNormal_Accurate(const Vec3F& P, const Vec2F& c, const Pose& worldToCamera1,
                                              const Camera& camera1, const Pose& cameraToWorld2, const Camera& camera2,
                                              const AR::Math::Vec2I& imageSize1, Matrix22F& M, float& scale) {
    const Vec2F p1 = distortedPixel(camera1, worldToCamera1 * P);
    if (p1.getItem(0) < kBorder || p1.getItem(1) < kBorder || p1.getItem(0) >= float(imageSize1.getItem(0)) ||
        p1.getItem(1) >= float(imageSize1.getItem(1))) {
        return false;
    }
    // P's depth along camera 2's viewing axis. Both neighbouring rays are cut at this depth, which
    // puts XA and XB on a plane parallel to camera 2's image.
    const float z2 = AR::Math::dot(column(cameraToWorld2.rotation(), 2), P - cameraToWorld2.translation());
    Camera::Vec2 a2, b2;
    camera2.undistort2(normalised(camera2, c.getItem(0) + 1.0f, c.getItem(1)), a2,
                       normalised(camera2, c.getItem(0), c.getItem(1) + 1.0f), b2);
    const Vec3F XA = cameraToWorld2 * Vec3F(z2 * a2.getItem(0), z2 * a2.getItem(1), z2);
    const Vec3F XB = cameraToWorld2 * Vec3F(z2 * b2.getItem(0), z2 * b2.getItem(1), z2);
    const Vec2F a = distortedPixel(camera1, worldToCamera1 * XA) - p1;
    const Vec2F b = distortedPixel(camera1, worldToCamera1 * XB) - p1;
    return invertColumns(a, b, M, scale);
}

// Steps one pixel in camera 1, meets the plane there and projects into camera 2. M is thus built
// directly from camera 1 steps to camera 2 steps, with no inversion and no minimum determinant.
bool WarpingMatrix::compute_WithNormal_Accurate(const Vec3F& P, const Vec3F& N, const Pose& worldToCamera1,
                                                const Camera& camera1, const Pose& worldToCamera2,
                                                const Camera& camera2, Matrix22F& M) {
    const Vec2F p2 = distortedPixel(camera2, worldToCamera2 * P);
    const Matrix33F R1t = worldToCamera1.rotation().T();
    const Vec3F R1tT1 = R1t * worldToCamera1.translation();  // minus camera 1's centre
    const Vec3F V = P + R1tT1;
    const float cosine = AR::Math::dot(N, V) * fastInverseSqrt(AR::Math::dot(V, V));
    if (!facesCamera(cosine)) return false;

    const Vec2F p1 = distortedPixel(camera1, worldToCamera1 * P);
    Camera::Vec2 a1, b1;
    camera1.undistort2(normalised(camera1, p1.getItem(0) + 1.0f, p1.getItem(1)), a1,
                       normalised(camera1, p1.getItem(0), p1.getItem(1) + 1.0f), b1);
    // N · (P - C1), with C1 the centre of camera 1, written as a sum because R1tT1 is -C1.
    const float planeDistance = AR::Math::dot(N, P) + AR::Math::dot(N, R1tT1);
    Vec2F q[2];
    const Camera::Vec2* rays[2] = {&a1, &b1};
    for (int i = 0; i < 2; ++i) {
        const Vec3F r = R1t * Vec3F(rays[i]->getItem(0), rays[i]->getItem(1), 1.0f);
        // The ray C1 + lambda * r meets the plane where lambda * (N · r) equals planeDistance. A
        // ray parallel to the plane divides by zero, and the finite test at the end rejects a
        // matrix spoiled by that.
        const float lambda = planeDistance / AR::Math::dot(N, r);
        const Vec3F X = r * lambda - R1tT1;
        q[i] = distortedPixel(camera2, worldToCamera2 * X);
    }
    // The first column is the camera 2 shift for a step in x, the second the shift for a step in
    // y.
    M = Matrix22F(q[0].getItem(0) - p2.getItem(0), q[1].getItem(0) - p2.getItem(0), q[0].getItem(1) - p2.getItem(1),
                  q[1].getItem(1) - p2.getItem(1));
    return finite(M);
}

// Has the same direction as compute_WithNormal_Accurate but ignores distortion and works in camera
// 1's frame. c is P's position in view 2 in normalised coordinates, not in pixels, because it is
// subtracted from what n returns. With central set, c is not used.
bool WarpingMatrix::compute_WithNormal_Fast(const Vec3F& P, const Vec3F& N, const Vec2F& c, const Pose& worldToCamera1,
                                            const Camera& camera1, const Pose& worldToCamera2, const Camera& camera2,
                                            Matrix22F& M, bool central) {
    const Vec3F X1 = worldToCamera1 * P;
    const Vec3F N1 = worldToCamera1.rotation() * N;
    const float cosine = AR::Math::dot(N1, X1) * fastInverseSqrt(AR::Math::dot(X1, X1));
    if (!facesCamera(cosine)) return false;

    const Matrix33F R1t = worldToCamera1.rotation().T();
    const AR::Math::SO3<float> R21 = worldToCamera2.rotation() * AR::Math::SO3<float>(R1t);
    // The inner product, negated, is camera 1's centre in the world; camera 2's pose then moves it
    // into camera 2's frame.
    const Vec3F t21 =
        worldToCamera2.rotation() * (-(R1t * worldToCamera1.translation())) + worldToCamera2.translation();
    const float delta = AR::Math::dot(N1, X1);
    // The view-2 normalised position of the plane point on the view-1 ray Q.
    auto n = [&](const Vec3F& Q) {
        // The plane point on ray Q is Q * delta / (N1 · Q). Multiplying the transformed point by
        // N1 · Q saves that division and changes nothing, as the factor cancels when x and y are
        // divided by z.
        const Vec3F Y = (R21 * Q) * delta + t21 * AR::Math::dot(N1, Q);
        const float invZ = 1.0f / Y.getItem(2);
        return Vec2F(Y.getItem(0) * invZ, Y.getItem(1) * invZ);
    };
    const float x = X1.getItem(0), y = X1.getItem(1), z = X1.getItem(2);
    // One camera 1 pixel at the point's depth: with z = 2 and a focal length of 256 the step is
    // 0.0078125.
    const float stepX = z * camera1.invFocalLength.getItem(0), stepY = z * camera1.invFocalLength.getItem(1);
    const float fx2 = camera2.focalLength.getItem(0), fy2 = camera2.focalLength.getItem(1);
    Vec2F a, b;
    if (!central) {
        a = n(Vec3F(x + stepX, y, z)) - c;
        b = n(Vec3F(x, y + stepY, z)) - c;
    } else {
        // Half a pixel to either side makes one whole pixel between the samples, so the difference
        // needs no further scaling.
        const float h = 0.5f;
        a = n(Vec3F(x + h * stepX, y, z)) - n(Vec3F(x - h * stepX, y, z));
        b = n(Vec3F(x, y + h * stepY, z)) - n(Vec3F(x, y - h * stepY, z));
    }
    M = Matrix22F(fx2 * a.getItem(0), fx2 * b.getItem(0), fy2 * a.getItem(1), fy2 * b.getItem(1));
    return finite(M);
}

// M runs the other way here, from pixel steps in camera 2 to pixel steps in camera 1, and c is a
// pixel of camera 2. Distortion is left out.
bool WarpingMatrix::compute_WithNormal_ViaHomography(const Vec3F& P, const Vec3F& N, const Vec2F& c,
                                                     const Pose& worldToCamera1, const Camera& camera1,
                                                     const Pose& worldToCamera2, const Camera& camera2, Matrix22F& M) {
    const Vec3F X2 = worldToCamera2 * P;
    const Vec3F N2 = worldToCamera2.rotation() * N;
    const float rho = std::sqrt(AR::Math::dot(X2, X2));
    // Tested before the division by rho below, which needs a distance that is finite and not close
    // to zero.
    if (!(rho >= kMinDistance) || !std::isfinite(rho)) return false;
    const float NX = AR::Math::dot(N2, X2);
    if (!facesCamera(NX / rho)) return false;

    const Matrix33F R2t = worldToCamera2.rotation().T();
    const Matrix33F R12 = worldToCamera1.rotation() * R2t;
    const Vec3F t12 =
        worldToCamera1.rotation() * (-(R2t * worldToCamera2.translation())) + worldToCamera1.translation();
    // Scaled so that n · X = 1 for every point X of the plane. The translation can then be folded
    // into the matrix: R12 * X + t12 equals H * X on the plane.
    const Vec3F n = N2 * (1.0f / NX);
    Matrix33F H;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) H.getItem(i, j) = R12.getItem(i, j) + t12.getItem(i) * n.getItem(j);
    const Matrix33F HKinv = H * camera2.invCameraMatrix;
    const Matrix33F G = camera1.cameraMatrix * HKinv;
    // The homogeneous third coordinate at c, taken as constant around that pixel. With equal
    // cameras, no rotation, t12 = (0, 0, -1) and a facing plane at depth 2, n is (0, 0, 0.5), w is
    // 0.5 and M is 2 on the diagonal: camera 1 is twice as near.
    const float w = AR::Math::dot(row(HKinv, 2), Vec3F(c.getItem(0), c.getItem(1), 1.0f));
    const float invW = 1.0f / w;
    M = Matrix22F(G.getItem(0, 0) * invW, G.getItem(0, 1) * invW, G.getItem(1, 0) * invW, G.getItem(1, 1) * invW);
    return finite(M);
}

namespace {

// M leads from full-size image steps to patch steps, so its inverse is what sampling needs. Unlike
// invertColumns this takes the determinant's absolute value, so a mirrored M is accepted.
template <class PATCH>
bool warpedPatchFromBestScale(const AR::Common::SmartPtr<const AR::CV::ImageStack>& stack, const Matrix22F& M,
                              const Vec2F& position, PATCH& patch) {
    const float det = M.getItem(0, 0) * M.getItem(1, 1) - M.getItem(0, 1) * M.getItem(1, 0);
    if (!(std::fabs(det) >= kMinDeterminant) || !std::isfinite(det)) return false;
    unsigned int level = 0;
    float scale = 1.0f;
    Tool::findBestScale(stack->size(), std::sqrt(std::fabs(det)), level, scale);
    // Combines the inverse's 1 / det with the level's scale, so that W steps in pixels of the
    // chosen level. If M is 0.5 on the diagonal and that level has scale 0.5, s is 0.5 / 0.25 = 2
    // and W is the identity: one patch pixel per level pixel.
    const float s = scale / det;
    const Matrix22F W(s * M.getItem(1, 1), -s * M.getItem(0, 1), -s * M.getItem(1, 0), s * M.getItem(0, 0));
    int32_t centre[2], matrix[4];
    // The position is given in full-size pixels and has to be scaled to the level as well.
    if (!WarpingMatrix::toFixedPoint(position * scale, W, centre, matrix)) return false;
    typedef AR::Math::Fx32_T<16> Fixed;
    const AR::Math::Vec2X32 fixedCentre(Fixed::fromRaw(centre[0]), Fixed::fromRaw(centre[1]));
    const AR::Math::Matrix22X32 fixedMatrix(Fixed::fromRaw(matrix[0]), Fixed::fromRaw(matrix[1]),
                                            Fixed::fromRaw(matrix[2]), Fixed::fromRaw(matrix[3]));
    return AR::CV::ImageOps::transform((*stack)[level], fixedCentre, fixedMatrix, patch, false);
}

}  // namespace

bool WarpingMatrix::getWarpedPatchFromBestScale(const AR::Common::SmartPtr<const AR::CV::ImageStack>& stack,
                                                const Matrix22F& M, const Vec2F& position, AR::CV::NCCPatch8x8& patch) {
    return warpedPatchFromBestScale(stack, M, position, patch);
}

bool WarpingMatrix::getWarpedPatchFromBestScale(const AR::Common::SmartPtr<const AR::CV::ImageStack>& stack,
                                                const Matrix22F& M, const Vec2F& position,
                                                AR::CV::SmallImage<unsigned char, 8, 8>& patch) {
    return warpedPatchFromBestScale(stack, M, position, patch);
}

}  // namespace SLAM
