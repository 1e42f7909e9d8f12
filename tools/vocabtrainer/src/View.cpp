#include "View.h"

#include <algorithm>
#include <cmath>

namespace VocabTrainer {

namespace {

const double kPi = 3.141592653589793;

Homography make(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    Homography H;
    const double m[9] = {a, b, c, d, e, f, g, h, i};
    std::copy(m, m + 9, H.m);
    return H;
}

Homography translation(double x, double y) { return make(1, 0, x, 0, 1, y, 0, 0, 1); }

// Rotation by angle and scaling by s about the origin, then a perspective row.
Homography shape(double angle, double s, double px, double py) {
    const double c = std::cos(angle) * s, sn = std::sin(angle) * s;
    return make(c, -sn, 0, sn, c, 0, px, py, 1);
}

double logUniform(Random& r, double lo, double hi) { return std::exp(r.uniform(std::log(lo), std::log(hi))); }

}  // namespace

Homography Homography::identity() { return make(1, 0, 0, 0, 1, 0, 0, 0, 1); }

Homography Homography::operator*(const Homography& o) const {
    Homography H;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += m[3 * r + k] * o.m[3 * k + c];
            H.m[3 * r + c] = s;
        }
    return H;
}

Homography Homography::inverse() const {
    const double* a = m;
    const double c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    const double k = 1.0 / det;
    return make(c00 * k, (a[2] * a[7] - a[1] * a[8]) * k, (a[1] * a[5] - a[2] * a[4]) * k, c01 * k,
                (a[0] * a[8] - a[2] * a[6]) * k, (a[2] * a[3] - a[0] * a[5]) * k, c02 * k,
                (a[1] * a[6] - a[0] * a[7]) * k, (a[0] * a[4] - a[1] * a[3]) * k);
}

bool Homography::apply(double x, double y, double& u, double& v) const {
    const double w = m[6] * x + m[7] * y + m[8];
    if (!(w > 1e-9)) return false;
    u = (m[0] * x + m[1] * y + m[2]) / w;
    v = (m[3] * x + m[4] * y + m[5]) / w;
    return true;
}

ViewRange trainingRange() { return ViewRange{kPi, 0.6, 1.8, 0.5 / VIEW_WIDTH, 30.0, 0.3, 4.0}; }

ViewRange pairRange() { return ViewRange{kPi, 0.87, 1.15, 0.15 / VIEW_WIDTH, 30.0, 0.3, 3.0}; }

ViewGeometry randomView(Random& r, const Texture& texture, const ViewRange& range) {
    const double n = texture.size();
    const double tx = r.uniform(0.3 * n, 0.7 * n), ty = r.uniform(0.3 * n, 0.7 * n);
    const double angle = r.uniform(-range.maxRotation, range.maxRotation);
    const double s = logUniform(r, range.minScale, range.maxScale);
    const double px = r.uniform(-range.maxPerspective, range.maxPerspective);
    const double py = r.uniform(-range.maxPerspective, range.maxPerspective);
    ViewGeometry v;
    v.toTexture = translation(tx, ty) * shape(angle, s, px, py) * translation(-VIEW_WIDTH / 2.0, -VIEW_HEIGHT / 2.0);
    v.contrast = 1.0 + r.uniform(-range.maxContrast, range.maxContrast);
    v.brightness = r.uniform(-range.maxBrightness, range.maxBrightness);
    v.noise = r.uniform(0, range.maxNoise);
    return v;
}

ViewGeometry relatedView(Random& r, const ViewGeometry& first, const ViewRange& range) {
    const double angle = r.uniform(-range.maxRotation, range.maxRotation);
    const double s = logUniform(r, range.minScale, range.maxScale);
    const double px = r.uniform(-range.maxPerspective, range.maxPerspective);
    const double py = r.uniform(-range.maxPerspective, range.maxPerspective);
    const double shiftX = r.uniform(-60, 60), shiftY = r.uniform(-60, 60);
    ViewGeometry v;
    v.toTexture = first.toTexture * translation(VIEW_WIDTH / 2.0 + shiftX, VIEW_HEIGHT / 2.0 + shiftY) *
                  shape(angle, s, px, py) * translation(-VIEW_WIDTH / 2.0, -VIEW_HEIGHT / 2.0);
    v.contrast = 1.0 + r.uniform(-range.maxContrast, range.maxContrast);
    v.brightness = r.uniform(-range.maxBrightness, range.maxBrightness);
    v.noise = r.uniform(0, range.maxNoise);
    return v;
}

void render(const Texture& texture, const ViewGeometry& view, Random& r, AR::CV::Image8& image) {
    image.allocPixels(AR::CV::PixelPos(VIEW_WIDTH, VIEW_HEIGHT), AR::Common::MEMORY_ALIGNMENT_16, true);
    const Homography& H = view.toTexture;
    for (int y = 0; y < VIEW_HEIGHT; ++y)
        for (int x = 0; x < VIEW_WIDTH; ++x) {
            double u = 0, v = 0, ux = 0, vx = 0;
            double value = 128.0;
            if (H.apply(x, y, u, v) && H.apply(x + 1, y, ux, vx)) {
                // The texture level whose texels are about one pixel apart here.
                const double step = std::hypot(ux - u, vx - v);
                const int level = step > 1.4 ? int(std::floor(std::log2(step / 1.4))) + 1 : 0;
                const double k = 1.0 / double(1 << std::min(level, texture.numLevels() - 1));
                value = texture.sample(level, u * k, v * k);
            }
            value = view.contrast * value + view.brightness + view.noise * r.gauss();
            image.at(x, y) = uint8_t(std::min(255.0, std::max(0.0, std::floor(value + 0.5))));
        }
}

}  // namespace VocabTrainer
