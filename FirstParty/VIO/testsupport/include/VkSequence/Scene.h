// Test support: a scene of textured planes rendered into grey images of a
// pinhole camera or one with an equidistant (fisheye) lens.
//
// Every plane carries a periodic texture tile: smooth value noise (octaves with
// lattice spacings of 8 to 64 texels) cut into four grey levels, blobs in blobs
// whose edges give FAST and Harris corners at every pyramid level. A pixel is the mean
// of n x n rays through its area (n the supersampling), each giving the bilinear
// texture value where it first meets a plane; pixel (u, v) is centred on
// u = fx * X / Z + cx, v = fy * Y / Z + cy for the pinhole camera. Rays that
// meet no plane see 128.
#ifndef VKSEQUENCE_SCENE_H
#define VKSEQUENCE_SCENE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "AR/CV/Image/Image.h"
#include "VkSequence/Trajectory.h"

namespace VkSequence {

struct PinholeCamera {
    int width = 640;
    int height = 480;
    double fx = 450.0;
    double fy = 450.0;
    double cx = 319.5;
    double cy = 239.5;
    // An equidistant lens (EuRoC's "equidistant" model): the ray at the angle
    // theta from the axis meets the image at the radius
    // theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8) in units of
    // the focal length, u = fx * xd + cx, v = fy * yd + cy. False: the pinhole.
    bool equidistant = false;
    double k[4] = {0.0, 0.0, 0.0, 0.0};

    // The direction of the ray through the image position (u, v), camera frame.
    Vec3 rayThrough(double u, double v) const;
};

// A square tile of size x size texels that repeats in both directions. Its
// contrast scales the grey levels about the middle one (1: full contrast,
// 0.1: a faint floor with little to track).
class TextureTile {
public:
    TextureTile(uint64_t seed, int size = 512, double contrast = 1.0);
    // Bilinear between texel centres at integer coordinates, wrapping around.
    double sample(double x, double y) const;
    int size() const { return size_; }

private:
    int size_;
    std::vector<float> texels_;
};

struct TexturedPlane {
    // The plane through origin spanned by the orthonormal axes u and v; normal = u x v.
    Vec3 origin;
    Vec3 axisU;
    Vec3 axisV;
    // Half extents along u and v in metres; infinity for an unbounded plane.
    double halfU;
    double halfV;
    // Metres per texel.
    double texelSize;
    std::shared_ptr<const TextureTile> texture;
};

class Scene {
public:
    // Planes facing a camera at the world origin that looks along +x with z up:
    // a wall at 4 m, a floor 1.4 m below (its texture of the given contrast)
    // and two panels at 1.6 m and 2.2 m.
    static Scene makeRoom(uint64_t seed, double floorContrast = 1.0);
    // A closed room around the walk of a circuit (Trajectory.h) of 1.5 m radius
    // that starts at the origin: four walls 4 m from the circle's centre
    // (x = -4 and 4, y = -2.5 and 5.5), a floor 1.4 m below and a ceiling 1.6 m
    // above the start, the two panels of makeRoom, each surface with a tile of
    // its own that does not repeat across it. With repeatTexels (a multiple of
    // 64) the walls, floor and ceiling share one tile of that many texels
    // instead, repeating across each: many places of the room look alike.
    static Scene makeClosedRoom(uint64_t seed, double floorContrast = 1.0, int repeatTexels = 0);

    void addPlane(const TexturedPlane& plane) { planes_.push_back(plane); }
    const std::vector<TexturedPlane>& planes() const { return planes_; }

    // The first plane point on the ray and its brightness (0 to 255); false
    // when the ray meets no plane.
    bool castRay(const Vec3& origin, const Vec3& direction, Vec3& hit, double& value) const;

    // The image of a camera whose pose in the world is T_WC (camera to world).
    void render(const PinholeCamera& camera, const Pose& T_WC, int supersampling, AR::CV::Image8& image) const;
    // The same pixels before rounding, row by row.
    void renderRadiance(const PinholeCamera& camera, const Pose& T_WC, int supersampling,
                        std::vector<double>& radiance) const;
    // A rolling shutter's: row y seen from rowPoses[y] (one pose per row).
    void renderRadiance(const PinholeCamera& camera, const std::vector<Pose>& rowPoses, int supersampling,
                        std::vector<double>& radiance) const;
    // Radiance rounded to grey levels, as render gives them.
    static void quantize(const PinholeCamera& camera, const std::vector<double>& radiance, AR::CV::Image8& image);

private:
    void renderRows(const PinholeCamera& camera, const Pose* poses, bool poseEachRow, int supersampling,
                    std::vector<double>& radiance) const;

    std::vector<TexturedPlane> planes_;
};

}  // namespace VkSequence

#endif
