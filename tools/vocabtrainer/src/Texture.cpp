/*
 * Makes a square grey image from a seed and reads it back at fractional positions. The constructor
 * lays noise over a gradient, paints random polygons, ellipses and strokes through the shared
 * paint routine, may add grain and blur, and then halves the result into a chain of smaller
 * levels. All steps draw from one generator in turn, so adding, dropping or reordering a draw
 * changes everything painted after it. sample picks one level and interpolates between its four
 * nearest texels.
 */
#include "Texture.h"

#include "Random.h"

#include <algorithm>
#include <cmath>

namespace VocabTrainer {

namespace {

const double kTwoPi = 6.283185307179586;

// Holds a reference to the pixels, so the vector must stay in place while a Canvas is in use. at
// does no range check.
struct Canvas {
    int size;
    std::vector<float>& v;
    float& at(int x, int y) { return v[size_t(y) * size_t(size) + size_t(x)]; }
};

// Its slope is 0 at both 0 and 1, so the noise shows no creases along the lattice lines.
double smoothStep(double t) { return t * t * (3.0 - 2.0 * t); }

// Value noise with lattice spacing `spacing`, amplitude `amplitude`.
void addValueNoise(Canvas& c, Random& r, int spacing, double amplitude) {
    // One node more than the cells begun, for the right and lower neighbours: size 100 with
    // spacing 32 has cells 0 to 3, needs nodes 0 to 4, and 100 / 32 + 2 is 5.
    const int nodes = c.size / spacing + 2;
    std::vector<double> lattice(size_t(nodes) * size_t(nodes));
    for (double& v : lattice) v = r.uniform(-amplitude, amplitude);
    for (int y = 0; y < c.size; ++y) {
        const int ly = y / spacing;
        const double fy = smoothStep(double(y % spacing) / spacing);
        for (int x = 0; x < c.size; ++x) {
            const int lx = x / spacing;
            const double fx = smoothStep(double(x % spacing) / spacing);
            const double* r0 = &lattice[size_t(ly) * size_t(nodes)];
            const double* r1 = r0 + nodes;
            const double top = r0[lx] + (r0[lx + 1] - r0[lx]) * fx;
            const double bottom = r1[lx] + (r1[lx + 1] - r1[lx]) * fx;
            c.at(x, y) += float(top + (bottom - top) * fy);
        }
    }
}

// A shape tested at 4 x 4 points per texel, blended with the given grey.
template <class INSIDE>
void paint(Canvas& c, double x0, double y0, double x1, double y1, float grey, float opacity, INSIDE inside) {
    // Only texels in this box are tested, so it must enclose the shape. A box wholly off the
    // canvas leaves the loops empty.
    const int ix0 = std::max(0, int(std::floor(x0))), iy0 = std::max(0, int(std::floor(y0)));
    const int ix1 = std::min(c.size - 1, int(std::ceil(x1))), iy1 = std::min(c.size - 1, int(std::ceil(y1)));
    for (int y = iy0; y <= iy1; ++y)
        for (int x = ix0; x <= ix1; ++x) {
            int hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) hits += inside(x - 0.375 + 0.25 * sx, y - 0.375 + 0.25 * sy) ? 1 : 0;
            if (hits == 0) continue;
            // With 8 of 16 points inside and an opacity of 0.8, a is 0.4, and grey 200 over 100
            // gives 140.
            const float a = opacity * float(hits) / 16.0f;
            float& t = c.at(x, y);
            t = t * (1.0f - a) + grey * a;
        }
}

void addPolygon(Canvas& c, Random& r) {
    const int n = 3 + int(r.below(6));
    const double cx = r.uniform(0, c.size), cy = r.uniform(0, c.size);
    // Uniform in the logarithm, so small shapes are as frequent as large ones: about half the
    // radii lie below 26, the geometric mean of 6 and 110.
    const double radius = std::exp(r.uniform(std::log(6.0), std::log(110.0)));
    std::vector<double> px(static_cast<size_t>(n)), py(static_cast<size_t>(n));
    const double start = r.uniform(0, kTwoPi);
    for (int i = 0; i < n; ++i) {
        // Irregular angles and radii: convex and concave outlines alike.
        const double a = start + kTwoPi * (i + r.uniform(-0.35, 0.35)) / n;
        // Never more than radius, so the box passed to paint covers the outline.
        const double rr = radius * r.uniform(0.35, 1.0);
        px[size_t(i)] = cx + rr * std::cos(a);
        py[size_t(i)] = cy + rr * std::sin(a);
    }
    const float grey = float(r.uniform(0, 255));
    const float opacity = float(r.uniform(0.6, 1.0));
    auto inside = [&](double x, double y) {
        bool in = false;
        for (int i = 0, j = n - 1; i < n; j = i++) {
            const double yi = py[size_t(i)], yj = py[size_t(j)];
            // Counts edges crossed to the right of the point; an odd number means inside. The
            // first test holds only if yi and yj differ, so the division below is never by zero.
            if ((yi > y) != (yj > y) &&
                x < (px[size_t(j)] - px[size_t(i)]) * (y - yi) / (yj - yi) + px[size_t(i)])
                in = !in;
        }
        return in;
    };
    paint(c, cx - radius, cy - radius, cx + radius, cy + radius, grey, opacity, inside);
}

void addEllipse(Canvas& c, Random& r) {
    const double cx = r.uniform(0, c.size), cy = r.uniform(0, c.size);
    const double a = std::exp(r.uniform(std::log(4.0), std::log(90.0)));
    // b is at most a, so a box of half-width a holds the ellipse at any rotation.
    const double b = a * r.uniform(0.2, 1.0);
    const double phi = r.uniform(0, kTwoPi);
    const double cs = std::cos(phi), sn = std::sin(phi);
    const float grey = float(r.uniform(0, 255));
    const float opacity = float(r.uniform(0.6, 1.0));
    const bool ring = r.below(4) == 0;
    // Drawn for full ellipses as well, so that ring does not change the number of draws.
    const double inner = r.uniform(0.4, 0.85);
    auto inside = [&](double x, double y) {
        const double u = ((x - cx) * cs + (y - cy) * sn) / a;
        const double v = (-(x - cx) * sn + (y - cy) * cs) / b;
        const double q = u * u + v * v;
        return q <= 1.0 && (!ring || q >= inner * inner);
    };
    paint(c, cx - a, cy - a, cx + a, cy + a, grey, opacity, inside);
}

void addStroke(Canvas& c, Random& r) {
    const double x0 = r.uniform(0, c.size), y0 = r.uniform(0, c.size);
    const double length = r.uniform(15, 260), angle = r.uniform(0, kTwoPi);
    const double x1 = x0 + length * std::cos(angle), y1 = y0 + length * std::sin(angle);
    const double half = r.uniform(0.8, 6.0);
    const float grey = float(r.uniform(0, 255));
    const float opacity = float(r.uniform(0.6, 1.0));
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    auto inside = [&](double x, double y) {
        double t = ((x - x0) * dx + (y - y0) * dy) / len2;
        // Clamping to the segment gives the stroke round ends. len2 is not 0, because length is at
        // least 15.
        t = std::min(1.0, std::max(0.0, t));
        const double ex = x0 + t * dx - x, ey = y0 + t * dy - y;
        return ex * ex + ey * ey <= half * half;
    };
    paint(c, std::min(x0, x1) - half, std::min(y0, y1) - half, std::max(x0, x1) + half, std::max(y0, y1) + half,
          grey, opacity, inside);
}

// Separable blur with the kernel [w, 1 - 2w, w].
void blur(Canvas& c, float w) {
    // The second pass needs the horizontal result unchanged by its own output, hence the copy.
    // Edge texels stand in for their missing neighbours, and the weights add up to 1, so flat
    // areas keep their grey.
    std::vector<float> tmp(c.v.size());
    const int n = c.size;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float l = c.at(std::max(0, x - 1), y), m = c.at(x, y), rr = c.at(std::min(n - 1, x + 1), y);
            tmp[size_t(y) * size_t(n) + size_t(x)] = w * l + (1.0f - 2.0f * w) * m + w * rr;
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float u = tmp[size_t(std::max(0, y - 1)) * size_t(n) + size_t(x)];
            const float m = tmp[size_t(y) * size_t(n) + size_t(x)];
            const float d = tmp[size_t(std::min(n - 1, y + 1)) * size_t(n) + size_t(x)];
            c.at(x, y) = w * u + (1.0f - 2.0f * w) * m + w * d;
        }
}

}  // namespace

Texture::Texture(uint64_t seed, int size) : size_(size) {
    Random r(seed);
    levels_.emplace_back(size_t(size) * size_t(size), 0.0f);
    // Refers to levels_[0], so levels_ may grow only after the last use of c.
    Canvas c{size, levels_[0]};
    // A tilted gradient under soft noise.
    const double level = r.uniform(50, 200), slope = r.uniform(0, 80) / size, dir = r.uniform(0, kTwoPi);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            c.at(x, y) = float(level + slope * ((x - size / 2) * std::cos(dir) + (y - size / 2) * std::sin(dir)));
    addValueNoise(c, r, 128, r.uniform(0, 45));
    addValueNoise(c, r, 32, r.uniform(0, 25));

    const int shapes = 50 + int(r.below(150));
    for (int i = 0; i < shapes; ++i) {
        const uint32_t kind = r.below(10);
        if (kind < 4)
            addPolygon(c, r);
        else if (kind < 7)
            addEllipse(c, r);
        else
            addStroke(c, r);
    }
    // About one texture in three gets grain. It is added before the blur, which softens it along
    // with the shapes.
    const double grain = r.below(3) == 0 ? r.uniform(0, 14) : 0.0;
    if (grain > 0)
        for (float& t : levels_[0]) t += float(r.uniform(-grain, grain));
    const int blurs = int(r.below(3));
    for (int i = 0; i < blurs; ++i) blur(c, float(r.uniform(0.1, 0.3)));
    // Noise, grain and gradient can leave the grey range. Clamping before the halving keeps the
    // smaller levels in range too, as they are averages.
    for (float& t : levels_[0]) t = std::min(255.0f, std::max(0.0f, t));

    // Size 1024 gives levels of 1024, 512, 256, 128 and 64. The indexing takes 2 * n as the width
    // of the level above, so each halving must be exact.
    for (int n = size / 2; n >= 64; n /= 2) {
        const std::vector<float>& above = levels_.back();
        std::vector<float> next(size_t(n) * size_t(n));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const size_t a = size_t(2 * y) * size_t(2 * n) + size_t(2 * x);
                next[size_t(y) * size_t(n) + size_t(x)] =
                    0.25f * (above[a] + above[a + 1] + above[a + size_t(2 * n)] + above[a + size_t(2 * n) + 1]);
            }
        // Ends the validity of above, which may point into storage that has moved.
        levels_.push_back(std::move(next));
    }
}

// x and y count texels of the chosen level, not of level 0. Levels and positions out of range are
// clamped to the nearest valid ones.
float Texture::sample(int level, double x, double y) const {
    level = std::min(std::max(level, 0), numLevels() - 1);
    const int n = size_ >> level;
    const std::vector<float>& t = levels_[size_t(level)];
    x = std::min(std::max(x, 0.0), double(n - 1));
    y = std::min(std::max(y, 0.0), double(n - 1));
    // Stops one short of the last texel so that a right and a lower neighbour exist. With n = 64
    // and x = 63, ix is 62 and ax is 1, which yields texel 63 exactly.
    const int ix = std::min(int(x), n - 2), iy = std::min(int(y), n - 2);
    const float ax = float(x - ix), ay = float(y - iy);
    const float* r0 = &t[size_t(iy) * size_t(n) + size_t(ix)];
    const float* r1 = r0 + n;
    const float top = r0[0] + (r0[1] - r0[0]) * ax;
    const float bottom = r1[0] + (r1[1] - r1[0]) * ax;
    return top + (bottom - top) * ay;
}

}  // namespace VocabTrainer
