/*
 * Generates a noise texture on a plane and maps between pixels and plane points in both
 * directions. Rendering goes backwards, from pixel to undistorted ray to plane point to texel,
 * while projectToPixel goes forwards through the camera's distortion. The two agree because
 * undistortPixel inverts that same distortion numerically. The texture is fixed at construction,
 * so later calls only read it.
 */
#include "VIO/testscene/TexturedPlane.h"

#include <cmath>

#include "AR/Common/MemoryBlock.h"
#include "AR/Math/VectorFunctions.h"

namespace VIOTest {

namespace {

// Smooth steps between lattice values: no creases along the lattice lines, as
// an optical image has none.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// One octave of value noise: random values on a lattice of the given spacing,
// interpolated bilinearly.
void addOctave(std::vector<float>& texels, int size, int spacing, float amplitude, uint32_t& state) {
    // Interpolation reads node lx + 1: for size 2048 and spacing 32 the last texel has lx = 63 and
    // needs node 64, which the 66 nodes cover.
    const int nodes = size / spacing + 2;
    std::vector<float> lattice(size_t(nodes) * size_t(nodes));
    for (float& v : lattice) {
        // The state is shared by reference across octaves, so changing their order or sizes
        // changes the whole texture. The upper 24 bits fit a float exactly and give values from
        // -0.5 up to, but not including, 0.5.
        state = state * 1664525u + 1013904223u;
        v = float(state >> 8) / 16777216.0f - 0.5f;
    }
    for (int y = 0; y < size; ++y) {
        const int ly = y / spacing;
        const float fy = smooth(float(y % spacing) / float(spacing));
        for (int x = 0; x < size; ++x) {
            const int lx = x / spacing;
            const float fx = smooth(float(x % spacing) / float(spacing));
            const float* row0 = &lattice[size_t(ly) * size_t(nodes)];
            const float* row1 = row0 + nodes;
            const float top = row0[lx] + (row0[lx + 1] - row0[lx]) * fx;
            const float bottom = row1[lx] + (row1[lx + 1] - row1[lx]) * fx;
            texels[size_t(y) * size_t(size) + size_t(x)] += amplitude * (top + (bottom - top) * fy);
        }
    }
}

}  // namespace

TexturedPlane::TexturedPlane(const Point3& centre, const Point3& axisU, const Point3& axisV, float texelSize,
                             uint32_t seed, int size)
    : centre(centre),
      axisU(axisU),
      axisV(axisV),
      normal(AR::Math::cross(axisU, axisV)),
      texelSize(texelSize),
      size(size),
      texels(size_t(size) * size_t(size), 128.0f) {
    uint32_t state = seed;
    // Coarse octaves strong enough for the coarse pyramid levels, fine ones for level 0.
    addOctave(texels, size, 32, 150.0f, state);
    addOctave(texels, size, 16, 110.0f, state);
    addOctave(texels, size, 8, 90.0f, state);
    addOctave(texels, size, 4, 70.0f, state);
    // The octaves can add up to 75 + 55 + 45 + 35 = 210 either side of 128, so sums may leave the
    // grey range and are cut back to it.
    for (float& t : texels) t = t < 0.0f ? 0.0f : (t > 255.0f ? 255.0f : t);
}

float TexturedPlane::textureAt(double u, double v) const {
    // The negated test also sends NaN outside, before the casts to int. Stopping short of size - 1
    // keeps the right and lower neighbours inside the array.
    if (!(u >= 0.0 && v >= 0.0 && u < double(size - 1) && v < double(size - 1))) return 128.0f;
    const int x = int(u), y = int(v);
    const float fx = float(u - x), fy = float(v - y);
    const float* row0 = &texels[size_t(y) * size_t(size) + size_t(x)];
    const float* row1 = row0 + size;
    const float top = row0[0] + (row0[1] - row0[0]) * fx;
    const float bottom = row1[0] + (row1[1] - row1[0]) * fx;
    return top + (bottom - top) * fy;
}

bool TexturedPlane::intersect(const Point3& origin, const Point3& direction, Point3& X) const {
    const double along = double(AR::Math::dot(normal, direction));
    if (std::fabs(along) < 1e-12) return false;
    // The direction need not be a unit vector, since t is measured in its length: from the origin
    // along (0.1, 0, 1) to a plane at z = 2, t is 2 and X is (0.2, 0, 2). The texture's extent is
    // not checked here.
    const double t = double(AR::Math::dot(normal, centre - origin)) / along;
    if (!(t > 0.0)) return false;
    X = origin + direction * float(t);
    return true;
}

Pixel undistortPixel(const AR::CV::Camera<float>& camera, const Pixel& pixel) {
    const Pixel distorted((pixel.getItem(0) - camera.principalPoint.getItem(0)) / camera.focalLength.getItem(0),
                          (pixel.getItem(1) - camera.principalPoint.getItem(1)) / camera.focalLength.getItem(1));
    Pixel ideal = camera.undistort(distorted);
    // Fixed-point iteration: each pass adds the remaining error in distorted coordinates, which
    // shrinks as long as the distortion is mild. From 0.5 up neighbouring floats lie about 6e-8
    // apart, so there the early exit needs an exact match; 20 passes bound the rest.
    for (int k = 0; k < 20; ++k) {
        const Pixel step = distorted - camera.distort(ideal);
        ideal = ideal + step;
        if (std::fabs(step.getItem(0)) + std::fabs(step.getItem(1)) < 1e-8f) break;
    }
    return ideal;
}

bool TexturedPlane::pointAtPixel(const AR::CV::Camera<float>& camera, const Pose& worldToCamera, const Pixel& pixel,
                                 Point3& X) const {
    const Pixel ideal = undistortPixel(camera, pixel);
    const Pose cameraToWorld = worldToCamera.inverse();
    // Only the rotation applies to a direction; the camera centre enters separately as the ray's
    // origin.
    const Point3 direction = cameraToWorld.rotation() * Point3(ideal.getItem(0), ideal.getItem(1), 1.0f);
    return intersect(cameraToWorld.translation(), direction, X);
}

void TexturedPlane::render(const AR::CV::Camera<float>& camera, const Pose& worldToCamera, AR::CV::Image8& image,
                           const AR::Common::TimeStamp& stamp) const {
    const int width = int(camera.imageSize.getItem(0));
    const int height = int(camera.imageSize.getItem(1));
    image.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16);
    image.setDataTimestamp(stamp);
    const int pitch = image.bufferSize().getItem(0);
    for (int y = 0; y < height; ++y) {
        // Rows are stepped by the buffer's pitch, not the image width, because alignment may pad
        // them.
        unsigned char* row = image.pixels() + ptrdiff_t(y) * pitch;
        for (int x = 0; x < width; ++x) {
            Point3 X;
            float value = 128.0f;
            if (pointAtPixel(camera, worldToCamera, Pixel(float(x), float(y)), X)) {
                const Point3 offset = X - centre;
                // The plane's centre falls on texel size / 2: a point 0.3 m along axisU at 0.003 m
                // per texel gives u = 1024 + 100 = 1124. This relies on unit, perpendicular axes.
                const double u = double(AR::Math::dot(offset, axisU)) / texelSize + size / 2;
                const double v = double(AR::Math::dot(offset, axisV)) / texelSize + size / 2;
                value = textureAt(u, v);
            }
            row[x] = static_cast<unsigned char>(std::lround(value));
        }
    }
}

bool projectToPixel(const AR::CV::Camera<float>& camera, const Pose& worldToCamera, const Point3& X, Pixel& pixel) {
    const Point3 p = worldToCamera * X;
    // Rejects points behind or almost at the camera before the division by depth, leaving pixel
    // untouched. Image bounds are not tested, so callers must check them where they matter.
    if (!(p.getItem(2) > 0.01f)) return false;
    const Pixel distorted = camera.distort(Pixel(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2)));
    pixel = Pixel(distorted.getItem(0) * camera.focalLength.getItem(0) + camera.principalPoint.getItem(0),
                  distorted.getItem(1) * camera.focalLength.getItem(1) + camera.principalPoint.getItem(1));
    return true;
}

}  // namespace VIOTest
