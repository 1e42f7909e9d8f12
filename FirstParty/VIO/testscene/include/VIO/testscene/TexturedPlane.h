// Test support: a textured plane rendered into camera images. The texture is a
// deterministic value noise of four octaves (lattice spacings 4 to 32 texels),
// so that it is trackable at every pyramid level; an image pixel shows the
// bilinear texture sample where the ray through the pixel's centre meets the
// plane. Rays are undistorted through the AR::CV::Camera's own model, refined
// until its distortion maps them back onto the pixel, so that the true
// projection of a plane point is the camera's distortion of it.
#ifndef VIO_TESTS_SUPPORT_TEXTUREDPLANE_H
#define VIO_TESTS_SUPPORT_TEXTUREDPLANE_H

#include <cstdint>
#include <vector>

#include "AR/CV/Camera.h"
#include "AR/CV/Image/Image.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

namespace VIOTest {

typedef AR::Math::Vector<float, 2> Pixel;
typedef AR::Math::Vector<float, 3> Point3;
typedef AR::Math::SE3<float> Pose;

class TexturedPlane {
public:
    // The plane through centre spanned by the unit axes axisU and axisV (world
    // frame); its size x size texels of texelSize metres are centred on centre.
    TexturedPlane(const Point3& centre, const Point3& axisU, const Point3& axisV, float texelSize, uint32_t seed,
                  int size = 2048);

    // The bilinear texture value at texel coordinates (u, v); 128 outside.
    float textureAt(double u, double v) const;

    // The plane point on the ray from origin along direction (world frame);
    // false when the ray is parallel to the plane or points away from it.
    bool intersect(const Point3& origin, const Point3& direction, Point3& X) const;

    // The plane point seen through a pixel of the camera at the world-to-camera pose.
    bool pointAtPixel(const AR::CV::Camera<float>& camera, const Pose& worldToCamera, const Pixel& pixel,
                      Point3& X) const;

    // The camera's full image at the world-to-camera pose (16-byte aligned,
    // stamped); a pixel whose ray misses the plane is 128.
    void render(const AR::CV::Camera<float>& camera, const Pose& worldToCamera, AR::CV::Image8& image,
                const AR::Common::TimeStamp& stamp) const;

private:
    Point3 centre;
    Point3 axisU;
    Point3 axisV;
    Point3 normal;
    float texelSize;
    int size;
    std::vector<float> texels;
};

// The ideal normalised point of a distorted pixel: the camera's undistortion,
// refined until the camera's distortion gives the pixel back.
AR::Math::Vector<float, 2> undistortPixel(const AR::CV::Camera<float>& camera, const Pixel& pixel);

// The distorted pixel of world point X seen by the camera at the world-to-camera
// pose; false at a depth of 0.01 or less.
bool projectToPixel(const AR::CV::Camera<float>& camera, const Pose& worldToCamera, const Point3& X, Pixel& pixel);

}  // namespace VIOTest

#endif
