// Renders the dot-pattern target as a camera of known pose and lens sees it: the
// pixel area is sampled on a 4 x 4 grid (positions on the target from the camera's
// own undistortion at the pixel corners, interpolated inside the pixel), then the
// image is blurred and noise is added. The true dot centres come from projecting
// the dot centres with the camera's distortion.
#ifndef VIOCALIB_TESTS_DOTTARGETRENDERER_H
#define VIOCALIB_TESTS_DOTTARGETRENDERER_H

#include "AR/CV/Camera.h"
#include "AR/CV/Image/Image.h"
#include "VIOCalib/frontend/CalibParameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace VIOCalibTest {

struct TargetView {
    AR::CV::Camera<float> camera;
    int width = 640;
    int height = 480;
    // Pattern frame to camera frame: p_c = R p_p + t.
    double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double t[3] = {0, 0, 1};
    double blurSigma = 0.7;
    double noiseSigma = 3.0;
    unsigned seed = 1;
    double dark = 40;
    double bright = 215;
    // Beyond the board and behind the camera: a dark surround, which the noise
    // saturates.
    double background = 0;
    // White board around the outer dots, in pitches.
    double boardMargin = 1.5;
    // Radius of the apex dot's light centre as a fraction of the large radius.
    double apexHole = 0.5;
};

struct RenderedTarget {
    AR::CV::Image8 image;
    // Per grid index (i, j): the projected dot centre, and whether the whole dot
    // (its centre at least radius + 3 pixels from every border) is in the image.
    std::vector<std::vector<double>> centreX, centreY;
    std::vector<std::vector<bool>> fullyVisible;
    // The dot pitch in pixels at the target's centre, without distortion.
    double pitchPixels = 0;
};

// Rotation of angle (radians) about the unit axis.
inline void axisAngle(double ax, double ay, double az, double angle, double out[3][3]) {
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    const double r[3][3] = {{c + ax * ax * k, ax * ay * k - az * s, ax * az * k + ay * s},
                            {ay * ax * k + az * s, c + ay * ay * k, ay * az * k - ax * s},
                            {az * ax * k - ay * s, az * ay * k + ax * s, c + az * az * k}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = r[i][j];
}

// The camera at distance in front of the target's centre, looking along the
// pattern's z axis (image x against the grid's x index, image y along its y
// index), then turned by tilt (a rotation in the camera frame about the target's
// centre) and shifted by (shiftX, shiftY) metres in the camera frame.
inline void placeCamera(const VIOCalib::CalibConfig::Config_DotPattern& p, double distance, const double tilt[3][3],
                        double shiftX, double shiftY, TargetView& view) {
    const double s = p.dotSpacing;
    const double mx = s * ((p.dotsX - 1) / 2.0 - p.apexDotIndexX);
    const double my = s * (p.apexDotIndexY - (p.dotsY - 1) / 2.0);
    const double base[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            view.R[i][j] = 0;
            for (int k = 0; k < 3; ++k) view.R[i][j] += tilt[i][k] * base[k][j];
        }
    // The target's centre lands at (shift, distance) in the camera frame.
    const double centre[3] = {mx, my, 0};
    const double want[3] = {shiftX, shiftY, distance};
    for (int i = 0; i < 3; ++i) {
        double rc = 0;
        for (int k = 0; k < 3; ++k) rc += view.R[i][k] * centre[k];
        view.t[i] = want[i] - rc;
    }
}

inline RenderedTarget renderTarget(const VIOCalib::CalibConfig::Config_DotPattern& p, const TargetView& v) {
    const int W = v.width, H = v.height;
    const double s = p.dotSpacing;
    const AR::CV::Camera<float>& cam = v.camera;
    const double fx = cam.focalLength.getItem(0), fy = cam.focalLength.getItem(1);
    const double cx = cam.principalPoint.getItem(0), cy = cam.principalPoint.getItem(1);
    // The plane z_p = 0 in the camera frame: normal n = R e_z, through t.
    const double n[3] = {v.R[0][2], v.R[1][2], v.R[2][2]};
    const double nt = n[0] * v.t[0] + n[1] * v.t[1] + n[2] * v.t[2];

    // Target coordinates of the pixel corners (corner (i, j) at pixel coordinates (i - 0.5, j - 0.5)).
    const int CW = W + 1, CH = H + 1;
    std::vector<double> X(size_t(CW) * CH), Y(size_t(CW) * CH);
    std::vector<char> hit(size_t(CW) * CH);
    for (int j = 0; j < CH; ++j)
        for (int i = 0; i < CW; ++i) {
            const AR::Math::Vec2F dist(float((i - 0.5 - cx) / fx), float((j - 0.5 - cy) / fy));
            const AR::Math::Vec2F ideal = cam.undistort(dist);
            const double d[3] = {ideal.getItem(0), ideal.getItem(1), 1};
            const double nd = n[0] * d[0] + n[1] * d[1] + n[2] * d[2];
            const double lambda = nd != 0 ? nt / nd : -1;
            const size_t k = size_t(j) * CW + i;
            hit[k] = lambda > 0;
            if (!hit[k]) continue;
            const double pc[3] = {lambda * d[0] - v.t[0], lambda * d[1] - v.t[1], lambda * d[2] - v.t[2]};
            X[k] = v.R[0][0] * pc[0] + v.R[1][0] * pc[1] + v.R[2][0] * pc[2];
            Y[k] = v.R[0][1] * pc[0] + v.R[1][1] * pc[1] + v.R[2][1] * pc[2];
        }

    const int ax = p.apexDotIndexX, ay = p.apexDotIndexY;
    auto shade = [&](double x, double y) {
        const double fi = x / s + ax, fj = ay - y / s;
        const double m = v.boardMargin;
        if (fi < -m || fj < -m || fi > p.dotsX - 1 + m || fj > p.dotsY - 1 + m) return v.background;
        const int i = int(std::lround(fi)), j = int(std::lround(fj));
        if (i < 0 || j < 0 || i >= p.dotsX || j >= p.dotsY) return v.bright;
        const bool apex = i == ax && j == ay;
        const bool marker = apex || (j == ay - 2 && (i == ax - 1 || i == ax + 1));
        const double r = marker ? p.largeDotRadius : p.dotRadius;
        const double dx = x - s * (i - ax), dy = y - s * (ay - j);
        const double d2 = dx * dx + dy * dy;
        if (d2 >= r * r) return v.bright;
        if (apex && d2 < (v.apexHole * r) * (v.apexHole * r)) return v.bright;
        return v.dark;
    };

    const int S = 4;
    std::vector<double> clean(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t k00 = size_t(y) * CW + x, k10 = k00 + 1, k01 = k00 + CW, k11 = k01 + 1;
            double sum = 0;
            if (!(hit[k00] && hit[k10] && hit[k01] && hit[k11])) {
                sum = v.background * S * S;
            } else {
                for (int b = 0; b < S; ++b)
                    for (int a = 0; a < S; ++a) {
                        const double u = (a + 0.5) / S, w = (b + 0.5) / S;
                        const double px = (1 - u) * (1 - w) * X[k00] + u * (1 - w) * X[k10] + (1 - u) * w * X[k01] +
                                          u * w * X[k11];
                        const double py = (1 - u) * (1 - w) * Y[k00] + u * (1 - w) * Y[k10] + (1 - u) * w * Y[k01] +
                                          u * w * Y[k11];
                        sum += shade(px, py);
                    }
            }
            clean[size_t(y) * W + x] = sum / (S * S);
        }

    // Separable Gaussian blur with replicated edges.
    std::vector<double> blurred = clean;
    if (v.blurSigma > 0) {
        const int radius = int(std::ceil(3 * v.blurSigma));
        std::vector<double> kernel(size_t(2 * radius + 1));
        double ks = 0;
        for (int k = -radius; k <= radius; ++k) ks += kernel[size_t(k + radius)] = std::exp(-0.5 * k * k / (v.blurSigma * v.blurSigma));
        for (double& kv : kernel) kv /= ks;
        std::vector<double> tmp(clean.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double acc = 0;
                for (int k = -radius; k <= radius; ++k)
                    acc += kernel[size_t(k + radius)] * clean[size_t(y) * W + std::min(std::max(x + k, 0), W - 1)];
                tmp[size_t(y) * W + x] = acc;
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double acc = 0;
                for (int k = -radius; k <= radius; ++k)
                    acc += kernel[size_t(k + radius)] * tmp[size_t(std::min(std::max(y + k, 0), H - 1)) * W + x];
                blurred[size_t(y) * W + x] = acc;
            }
    }

    RenderedTarget out;
    out.image.allocPixels(AR::CV::PixelPos(W, H), AR::Common::MEMORY_ALIGNMENT_16);
    std::mt19937 rng(v.seed);
    std::normal_distribution<double> noise(0.0, v.noiseSigma > 0 ? v.noiseSigma : 1.0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double value = blurred[size_t(y) * W + x] + (v.noiseSigma > 0 ? noise(rng) : 0.0);
            value = std::min(255.0, std::max(0.0, std::round(value)));
            out.image.at(x, y) = static_cast<unsigned char>(value);
        }

    out.centreX.assign(size_t(p.dotsX), std::vector<double>(size_t(p.dotsY), -1));
    out.centreY = out.centreX;
    out.fullyVisible.assign(size_t(p.dotsX), std::vector<bool>(size_t(p.dotsY), false));
    for (int i = 0; i < p.dotsX; ++i)
        for (int j = 0; j < p.dotsY; ++j) {
            const double pp[3] = {s * (i - ax), s * (ay - j), 0};
            double pc[3];
            for (int r = 0; r < 3; ++r) pc[r] = v.R[r][0] * pp[0] + v.R[r][1] * pp[1] + v.t[r];
            if (pc[2] <= 0.01) continue;
            const AR::Math::Vec2F ideal(float(pc[0] / pc[2]), float(pc[1] / pc[2]));
            const AR::Math::Vec2F d = cam.distort(ideal);
            const double u = fx * d.getItem(0) + cx, w = fy * d.getItem(1) + cy;
            out.centreX[size_t(i)][size_t(j)] = u;
            out.centreY[size_t(i)][size_t(j)] = w;
            const bool marker = (i == ax && j == ay) || (j == ay - 2 && (i == ax - 1 || i == ax + 1));
            const double rPix = fx * (marker ? p.largeDotRadius : p.dotRadius) / pc[2];
            const double margin = rPix + 3;
            out.fullyVisible[size_t(i)][size_t(j)] = u >= margin && w >= margin && u < W - 1 - margin && w < H - 1 - margin;
        }
    const double mx = s * ((p.dotsX - 1) / 2.0 - ax), my = s * (ay - (p.dotsY - 1) / 2.0);
    out.pitchPixels = fx * s / (v.R[2][0] * mx + v.R[2][1] * my + v.t[2]);
    return out;
}

}  // namespace VIOCalibTest

#endif
