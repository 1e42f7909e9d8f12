/*
 * Renders grey images of a synthetic room by casting rays against textured rectangles. makeRoom
 * and makeClosedRoom place the planes, with textures that follow from the seed alone; castRay
 * finds the nearest plane along a ray and samples its tile. renderRows averages such rays over
 * each pixel into unrounded radiance, with one pose for the image or one for each row, and
 * quantize turns radiance into 8-bit pixels. Lengths are in metres, and a plane's texelSize
 * converts them to texels.
 */
#include "VkSequence/Scene.h"

#include <cmath>
#include <limits>

#include "AR/Common/MemoryBlock.h"
#include "AR/Math/VectorFunctions.h"
#include "VkTest/Random.h"

namespace VkSequence {

namespace {

// Smooth steps between lattice values: no creases along the lattice lines.
double smoothStep(double t) { return t * t * (3.0 - 2.0 * t); }

}  // namespace

// Sums four octaves of smoothly interpolated random lattices and cuts the sum into four grey
// levels. The size must be a multiple of 64, the coarsest spacing, so that every lattice fits the
// tile a whole number of times: 512 gives 8, 16, 32 and 64 nodes a side.
TextureTile::TextureTile(uint64_t seed, int size, double contrast)
    : size_(size), texels_(size_t(size) * size_t(size), 0.0f) {
    VkTest::Random random(seed);
    // Coarse octaves for the coarse pyramid levels, fine ones for level 0.
    const int spacings[] = {64, 32, 16, 8};
    const double amplitudes[] = {1.0, 0.7, 0.5, 0.2};
    std::vector<double> sum(texels_.size(), 0.0);
    for (size_t o = 0; o < 4; ++o) {
        const int spacing = spacings[o];
        const int nodes = size / spacing;
        std::vector<double> lattice(size_t(nodes) * size_t(nodes));
        for (double& v : lattice) v = random.uniform(-1.0, 1.0);
        for (int y = 0; y < size; ++y) {
            const int ly = y / spacing;
            const double fy = smoothStep(double(y % spacing) / spacing);
            const double* row0 = &lattice[size_t(ly) * size_t(nodes)];
            // The last lattice row continues into the first, as the columns do below, so the tile
            // repeats without a seam.
            const double* row1 = &lattice[size_t((ly + 1) % nodes) * size_t(nodes)];
            for (int x = 0; x < size; ++x) {
                const int lx = x / spacing;
                const int lx1 = (lx + 1) % nodes;
                const double fx = smoothStep(double(x % spacing) / spacing);
                const double top = row0[lx] + (row0[lx1] - row0[lx]) * fx;
                const double bottom = row1[lx] + (row1[lx1] - row1[lx]) * fx;
                sum[size_t(y) * size_t(size) + size_t(x)] += amplitudes[o] * (top + (bottom - top) * fy);
            }
        }
    }
    // Four grey levels: blobs with steep edges, where the corners are, and flat
    // insides, which keep the sequence files small.
    const float levels[4] = {25.0f, 95.0f, 165.0f, 235.0f};
    const double cut = 0.55;
    for (size_t i = 0; i < sum.size(); ++i) {
        const double v = sum[i];
        // A sum of -0.6 gives 25, -0.2 gives 95, 0.3 gives 165 and 0.8 gives 235.
        const float level = levels[v < -cut ? 0 : (v < 0.0 ? 1 : (v < cut ? 2 : 3))];
        // 130 is the mean of the four levels, so contrast changes their spread and not their
        // centre: 0.5 gives 77.5, 112.5, 147.5 and 182.5.
        texels_[i] = contrast == 1.0 ? level : float(130.0 + contrast * (level - 130.0));
    }
}

// Bilinear, in texels, and periodic in both directions. In a tile of 512, x = -0.25 has floor -1
// and ax = 0.75, so it blends a quarter of column 511 with three quarters of column 0.
double TextureTile::sample(double x, double y) const {
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    // Wrapped into the tile; the modulo of a negative lattice index stays negative in C++.
    const long period = size_;
    long ix = long(fx) % period, iy = long(fy) % period;
    if (ix < 0) ix += period;
    if (iy < 0) iy += period;
    const long ix1 = (ix + 1) % period, iy1 = (iy + 1) % period;
    const float* row0 = &texels_[size_t(iy) * size_t(size_)];
    const float* row1 = &texels_[size_t(iy1) * size_t(size_)];
    const double top = row0[ix] + (row0[ix1] - row0[ix]) * ax;
    const double bottom = row1[ix] + (row1[ix1] - row1[ix]) * ax;
    return top + (bottom - top) * ay;
}

// An endless wall and floor with two finite panels in front of the wall. The order of the planes
// matters: makeClosedRoom takes the panels by index. The axes must be unit vectors at right
// angles, since castRay reads metres along them straight from dot products.
Scene Scene::makeRoom(uint64_t seed, double floorContrast) {
    const double inf = std::numeric_limits<double>::infinity();
    Scene scene;
    auto tile = [seed](uint64_t k) { return std::make_shared<const TextureTile>(seed * 7919u + k); };
    // Wall: seen from -x, u along -y (image right), v along -z (image down).
    scene.addPlane({Vec3(4.0, 0.0, 0.0), Vec3(0.0, -1.0, 0.0), Vec3(0.0, 0.0, -1.0), inf, inf, 0.006, tile(1)});
    // Floor, facing up.
    scene.addPlane({Vec3(0.0, 0.0, -1.4), Vec3(1.0, 0.0, 0.0), Vec3(0.0, 1.0, 0.0), inf, inf, 0.008,
                    std::make_shared<const TextureTile>(seed * 7919u + 2, 512, floorContrast)});
    // Panels to the left and the right of the view.
    scene.addPlane({Vec3(2.2, 0.9, -0.15), Vec3(0.0, -1.0, 0.0), Vec3(0.0, 0.0, -1.0), 0.6, 0.75, 0.004, tile(3)});
    scene.addPlane({Vec3(1.6, -0.9, 0.2), Vec3(0.0, -1.0, 0.0), Vec3(0.0, 0.0, -1.0), 0.5, 0.7, 0.003, tile(4)});
    return scene;
}

// The ray is in camera axes, z forward, with whole numbers at pixel centres. Its length depends on
// the model: z is 1 for the plain pinhole, while the equidistant ray is a unit vector.
Vec3 PinholeCamera::rayThrough(double u, double v) const {
    const double x = (u - cx) / fx, y = (v - cy) / fy;
    if (!equidistant) return Vec3(x, y, 1.0);
    const double radius = std::sqrt(x * x + y * y);
    // On the optical axis the division by radius below would be 0 / 0.
    if (radius < 1e-12) return Vec3(0.0, 0.0, 1.0);
    // Newton's method on theta_d(theta) = radius, from theta = radius: the
    // polynomial is monotonic over any lens's field of view.
    double theta = radius;
    for (int i = 0; i < 30; ++i) {
        const double t2 = theta * theta;
        const double f = theta * (1.0 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3])))) - radius;
        // The derivative of f by theta. With all k zero, f is 0 at the starting value and the loop
        // ends after one pass.
        const double slope = 1.0 + t2 * (3.0 * k[0] + t2 * (5.0 * k[1] + t2 * (7.0 * k[2] + t2 * 9.0 * k[3])));
        const double step = f / slope;
        theta -= step;
        if (std::fabs(step) < 1e-15) break;
    }
    // x / radius and y / radius give the direction in the image plane, scaled here by sin(theta).
    const double s = std::sin(theta) / radius;
    return Vec3(s * x, s * y, std::cos(theta));
}

// A box of 8 by 8 by 3 m, closed on all six sides, with the panels of the open room inside. A
// positive repeatTexels sets the tile size instead, so it too must be a multiple of 64; at 128 the
// pattern recurs every 1.024 m.
Scene Scene::makeClosedRoom(uint64_t seed, double floorContrast, int repeatTexels) {
    Scene scene;
    // 1024 texels of 8 mm: 8.2 m, wider than any surface, so that no place of
    // the room looks like another.
    const bool repeat = repeatTexels > 0;
    const int size = repeat ? repeatTexels : 1024;
    const double texel = 0.008;
    auto tile = [seed, size, repeat](uint64_t k, double contrast) {
        // When repeating, all six surfaces get the same seed, so they look alike apart from the
        // floor's contrast; otherwise each has its own k.
        return std::make_shared<const TextureTile>(seed * 7919u + (repeat ? 11u : k), size, contrast);
    };
    const double x0 = -4.0, x1 = 4.0, y0 = -2.5, y1 = 5.5, z0 = -1.4, z1 = 1.6;
    const double cy = 0.5 * (y0 + y1), cz = 0.5 * (z0 + z1);
    const double halfX = 0.5 * (x1 - x0), halfY = 0.5 * (y1 - y0), halfZ = 0.5 * (z1 - z0);
    // Walls, each seen from inside with v pointing down.
    scene.addPlane({Vec3(x1, cy, cz), Vec3(0.0, -1.0, 0.0), Vec3(0.0, 0.0, -1.0), halfY, halfZ, texel, tile(11, 1.0)});
    scene.addPlane({Vec3(0.0, y1, cz), Vec3(1.0, 0.0, 0.0), Vec3(0.0, 0.0, -1.0), halfX, halfZ, texel, tile(12, 1.0)});
    scene.addPlane({Vec3(x0, cy, cz), Vec3(0.0, 1.0, 0.0), Vec3(0.0, 0.0, -1.0), halfY, halfZ, texel, tile(13, 1.0)});
    scene.addPlane({Vec3(0.0, y0, cz), Vec3(-1.0, 0.0, 0.0), Vec3(0.0, 0.0, -1.0), halfX, halfZ, texel, tile(14, 1.0)});
    scene.addPlane({Vec3(0.0, cy, z0), Vec3(1.0, 0.0, 0.0), Vec3(0.0, 1.0, 0.0), halfX, halfY, texel,
                    tile(15, floorContrast)});
    scene.addPlane({Vec3(0.0, cy, z1), Vec3(1.0, 0.0, 0.0), Vec3(0.0, -1.0, 0.0), halfX, halfY, texel, tile(16, 1.0)});
    const Scene room = makeRoom(seed, floorContrast);
    // The panels: the last two planes of the open room.
    scene.addPlane(room.planes()[2]);
    scene.addPlane(room.planes()[3]);
    return scene;
}

// Returns the nearest hit; on a miss hit and value are left untouched. The distance t counts in
// lengths of direction, which need not be a unit vector.
bool Scene::castRay(const Vec3& origin, const Vec3& direction, Vec3& hit, double& value) const {
    double best = std::numeric_limits<double>::infinity();
    const TexturedPlane* seen = nullptr;
    double seenU = 0.0, seenV = 0.0;
    for (const TexturedPlane& plane : planes_) {
        // The normal's sign cancels in t, so a plane is seen from both sides.
        const Vec3 normal = AR::Math::cross(plane.axisU, plane.axisV);
        const double along = AR::Math::dot(normal, direction);
        if (std::fabs(along) < 1e-12) continue;
        const double t = AR::Math::dot(normal, plane.origin - origin) / along;
        // Drops planes behind the origin or through it, and those no nearer than the best so far.
        if (!(t > 1e-9) || t >= best) continue;
        const Vec3 offset = origin + direction * t - plane.origin;
        const double u = AR::Math::dot(offset, plane.axisU);
        const double v = AR::Math::dot(offset, plane.axisV);
        // Tested before best is updated, or a panel that the ray passes beside would hide the wall
        // behind it. Infinite half sizes never reject a hit.
        if (std::fabs(u) > plane.halfU || std::fabs(v) > plane.halfV) continue;
        best = t;
        seen = &plane;
        seenU = u;
        seenV = v;
    }
    if (!seen) return false;
    hit = origin + direction * best;
    value = seen->texture->sample(seenU / seen->texelSize, seenV / seen->texelSize);
    return true;
}

void Scene::renderRadiance(const PinholeCamera& camera, const Pose& T_WC, int supersampling,
                           std::vector<double>& radiance) const {
    renderRows(camera, &T_WC, false, supersampling, radiance);
}

// Row y is seen from rowPoses[y], as with a rolling shutter, so there must be at least
// camera.height poses.
void Scene::renderRadiance(const PinholeCamera& camera, const std::vector<Pose>& rowPoses, int supersampling,
                           std::vector<double>& radiance) const {
    renderRows(camera, rowPoses.data(), true, supersampling, radiance);
}

void Scene::renderRows(const PinholeCamera& camera, const Pose* poses, bool poseEachRow, int supersampling,
                       std::vector<double>& radiance) const {
    const int n = supersampling < 1 ? 1 : supersampling;
    radiance.resize(size_t(camera.width) * size_t(camera.height));
    for (int y = 0; y < camera.height; ++y) {
        const Pose& T_WC = poses[poseEachRow ? y : 0];
        const Mat3 R(T_WC.rotation());
        const Vec3 origin = T_WC.translation();
        double* row = &radiance[size_t(y) * size_t(camera.width)];
        for (int x = 0; x < camera.width; ++x) {
            double sum = 0.0;
            // With n = 2 the rays lie 0.25 pixel either side of the centre; with n = 1 the single
            // ray goes through it.
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    // Sub-pixel ray positions spread evenly over the pixel's area.
                    const double u = x - 0.5 + (sx + 0.5) / n;
                    const double v = y - 0.5 + (sy + 0.5) / n;
                    const Vec3 ray = camera.rayThrough(u, v);
                    Vec3 hit;
                    double value = 128.0;
                    // A ray that meets nothing counts as mid-grey.
                    if (!castRay(origin, R * ray, hit, value)) value = 128.0;
                    sum += value;
                }
            }
            row[x] = sum / (n * n);
        }
    }
}

void Scene::render(const PinholeCamera& camera, const Pose& T_WC, int supersampling, AR::CV::Image8& image) const {
    std::vector<double> radiance;
    renderRadiance(camera, T_WC, supersampling, radiance);
    quantize(camera, radiance, image);
}

void Scene::quantize(const PinholeCamera& camera, const std::vector<double>& radiance, AR::CV::Image8& image) {
    image.allocPixels(AR::CV::PixelPos(camera.width, camera.height), AR::Common::MEMORY_ALIGNMENT_16);
    // Rows are stepped by the buffer's pitch, which alignment can make larger than the width.
    const int pitch = image.bufferSize().getItem(0);
    for (int y = 0; y < camera.height; ++y) {
        unsigned char* row = image.pixels() + ptrdiff_t(y) * pitch;
        const double* in = &radiance[size_t(y) * size_t(camera.width)];
        for (int x = 0; x < camera.width; ++x) {
            // Rounded to the nearest level, then clamped, since the cast alone would wrap values
            // outside 0 to 255.
            const long level = std::lround(in[x]);
            row[x] = static_cast<unsigned char>(level < 0 ? 0 : (level > 255 ? 255 : level));
        }
    }
}

}  // namespace VkSequence
