/*
 * Renders a list of bounded planes by brute force: every pixel asks depthAt, which tests its ray
 * against each plane and keeps the nearest hit. boxRoom and both addPlane overloads fill the list,
 * and the unit normals they store are what depthAt's parallel test relies on. The three render
 * methods differ only in the container and in how a depth becomes a pixel, so they agree on
 * geometry. Rendering reads the scene without changing it, so planes must be added first.
 */
#include "DepthScene.h"

#include "AR/Common/PixelFormat.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace CVTest {

AR::CV::Camera<float> pinholeCamera(int w, int h, float f, float cx, float cy) {
    typedef AR::CV::Camera<float> Camera;
    Camera camera;
    camera.set(Camera::Vec2(float(w), float(h)), Camera::Vec2(f, f), Camera::Vec2(cx, cy),
               Camera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    return camera;
}

DepthScene DepthScene::boxRoom(const Vec3d& lower, const Vec3d& upper) {
    DepthScene scene;
    // Both walls of an axis share the positive normal, since depthAt divides by the signed slope
    // and so accepts either side. The box itself serves as each wall's bounds: the two other axes
    // cut the plane to the wall's rectangle.
    for (int axis = 0; axis < 3; ++axis) {
        Vec3d n(0.0, 0.0, 0.0);
        n.getItem(axis) = 1.0;
        scene.addPlane(n, lower.getItem(axis), lower, upper);
        scene.addPlane(n, upper.getItem(axis), lower, upper);
    }
    return scene;
}

// Dividing normal and offset by the same length keeps the plane: (0, 0, 2) with offset 6 becomes
// (0, 0, 1) with offset 3. The normal must not be zero.
void DepthScene::addPlane(const Vec3d& normal, double offset, const Vec3d& lower, const Vec3d& upper) {
    const double length = std::sqrt(normal.getItem(0) * normal.getItem(0) + normal.getItem(1) * normal.getItem(1) +
                                    normal.getItem(2) * normal.getItem(2));
    planes_.push_back(Plane{normal / length, offset / length, lower, upper});
}

void DepthScene::addPlane(const Vec3d& normal, double offset) {
    const double inf = std::numeric_limits<double>::infinity();
    addPlane(normal, offset, Vec3d(-inf, -inf, -inf), Vec3d(inf, inf, inf));
}

double DepthScene::depthAt(const AR::CV::Camera<float>& camera, const Pose3d& worldToCamera, double x, double y,
                           int* plane) const {
    // Camera-frame ray with unit z, so the ray parameter is the depth.
    const Vec3d rayCamera((x - double(camera.principalPoint.getItem(0))) / double(camera.focalLength.getItem(0)),
                          (y - double(camera.principalPoint.getItem(1))) / double(camera.focalLength.getItem(1)), 1.0);
    // The inverse of a rotation is its transpose, so the camera centre in the world is -(Rt * t).
    const AR::Math::Matrix<double, 3, 3> Rt = worldToCamera.rotation().T();
    const Vec3d centre = -(Rt * worldToCamera.translation());
    const Vec3d ray = Rt * rayCamera;
    double best = std::numeric_limits<double>::infinity();
    int bestPlane = -1;
    for (size_t i = 0; i < planes_.size(); ++i) {
        const Plane& p = planes_[i];
        const double along = AR::Math::dot(p.normal, ray);
        // A ray nearly parallel to the plane has no usable intersection, and the division below
        // would blow up.
        if (std::fabs(along) < 1e-12) continue;
        // With the camera at the origin and unrotated, the ray (1, 0, 1) meets the wall x = 2 at s
        // = 2, which is its z depth and not the distance of about 2.83 along the ray.
        const double s = (p.offset - AR::Math::dot(p.normal, centre)) / along;
        // Drops hits behind or at the camera; the negated comparisons also drop NaN. On equal
        // depths the plane added first wins.
        if (!(s > 1e-9) || !(s < best)) continue;
        const Vec3d hit = centre + ray * s;
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
            // A hit on a box wall lies right on that wall's own bound, so rounding alone could
            // push it outside without this slack.
            const double tolerance = 1e-9;
            if (hit.getItem(a) < p.lower.getItem(a) - tolerance || hit.getItem(a) > p.upper.getItem(a) + tolerance)
                inside = false;
        }
        // The bounds are tested before best changes, so a near panel that the ray misses cannot
        // hide the wall behind it.
        if (!inside) continue;
        best = s;
        bestPlane = int(i);
    }
    if (plane) *plane = bestPlane;
    return bestPlane >= 0 ? best : 0.0;
}

void DepthScene::render(const AR::CV::Camera<float>& camera, const Pose3d& worldToCamera,
                        AR::CV::Image<float>& out) const {
    const int w = int(camera.imageSize.getItem(0)), h = int(camera.imageSize.getItem(1));
    out.allocPixels(AR::CV::PixelPos(w, h), AR::Common::MEMORY_ALIGNMENT_16, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.at(x, y) = float(depthAt(camera, worldToCamera, x, y));
}

namespace {

// PIXEL must be the element type of format, because the rows are written through a cast pointer.
// Rows are stepped by the image's stride rather than by w + pad pixels. With w = 640 and pad = 8,
// columns 640 to 647 are zeroed without casting a ray.
template <class PIXEL, class CONVERT>
AR::Common::SmartPtr<AR::Common::Image> renderInto(const DepthScene& scene, const AR::CV::Camera<float>& camera,
                                                   const Pose3d& worldToCamera, int pad,
                                                   AR::Common::PIXEL_FORMAT format, CONVERT convert) {
    const int w = int(camera.imageSize.getItem(0)), h = int(camera.imageSize.getItem(1));
    AR::Common::SmartPtr<AR::Common::Image> image(AR::Common::Image::create(
        AR::Math::Vec2I(w, h), AR::Math::Vec2I(w + pad, h), format, AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y) {
        PIXEL* row = reinterpret_cast<PIXEL*>(image->getPixels() + int64_t(y) * image->getStride());
        for (int x = 0; x < w + pad; ++x) row[x] = x < w ? convert(scene.depthAt(camera, worldToCamera, x, y)) : PIXEL(0);
    }
    return image;
}

}  // namespace

AR::Common::SmartPtr<AR::Common::Image> DepthScene::renderFloat(const AR::CV::Camera<float>& camera,
                                                                const Pose3d& worldToCamera, int pad) const {
    return renderInto<float>(*this, camera, worldToCamera, pad, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT,
                             [](double d) { return float(d); });
}

AR::Common::SmartPtr<AR::Common::Image> DepthScene::renderUShort(const AR::CV::Camera<float>& camera,
                                                                 const Pose3d& worldToCamera, int pad) const {
    return renderInto<uint16_t>(*this, camera, worldToCamera, pad, AR::Common::PIXEL_FORMAT_DEPTH_USHORT,
                                [](double d) {
                                    // Rounds to the nearest millimetre: 1.2346 m gives 1235. The
                                    // range is checked before the cast because converting an
                                    // out-of-range double to uint16_t is undefined; 65.536 m gives
                                    // 0.
                                    const double mm = std::floor(d * 1000.0 + 0.5);
                                    return mm > 0.0 && mm <= 65535.0 ? uint16_t(mm) : uint16_t(0);
                                });
}

// Rodrigues' formula, which yields a rotation only for a unit axis, hence the normalisation. A
// zero axis falls back to x, with the angle still applied. A quarter turn about z (c = 0, s = 1, v
// = 1) takes x to y.
Pose3d poseFromAxisAngle(const Vec3d& axis, double angle, const Vec3d& translation) {
    const double length = std::sqrt(AR::Math::dot(axis, axis));
    const Vec3d k = length > 0.0 ? Vec3d(axis / length) : Vec3d(1.0, 0.0, 0.0);
    const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
    const double x = k.getItem(0), y = k.getItem(1), z = k.getItem(2);
    const AR::Math::Matrix<double, 3, 3> R(c + x * x * v, x * y * v - z * s, x * z * v + y * s,  //
                                           y * x * v + z * s, c + y * y * v, y * z * v - x * s,  //
                                           z * x * v - y * s, z * y * v + x * s, c + z * z * v);
    return Pose3d(R, translation);
}

}  // namespace CVTest
