#include "StereoSides.h"

#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImageOps.h"

#include <algorithm>
#include <cmath>

namespace Replay {

namespace {

// Patches of 11 x 11 on a grid over the middle half of the image (where a
// lens distorts least; some fifty of them), searched for along camera 1's offset up to a quarter
// of the image and 3 pixels across it; a match is taken where its normalised
// correlation reaches 0.9, and counts for a side 2 pixels or more from the
// point at infinity.
const int kRadius = 5;
const int kMinGrid = 24;
const int kAcross = 3;
const double kMatch = 0.9;
const int kNearest = 2;

struct Geometry {
    // Camera 1's rotation from camera 0's frame (row-major), and the unit
    // direction in camera 1's image in which a nearer point moves.
    double R10[3][3];
    double du = 0.0, dv = 0.0;
    bool usable = false;
};

Geometry geometryOf(const CameraCalibration cameras[2]) {
    const RigidTransform& a = cameras[0].T_BS;
    const RigidTransform& b = cameras[1].T_BS;
    Geometry g;
    // R10 = R1^T R0; camera 1's centre in camera 0's frame, R0^T (t1 - t0).
    double c[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            g.R10[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) g.R10[i][j] += b.R[k][i] * a.R[k][j];
        }
        for (int k = 0; k < 3; ++k) c[i] += a.R[k][i] * (b.t[k] - a.t[k]);
    }
    // The offset in camera 1's frame: a point at depth z moves by -f c / z.
    double d[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) d[i] += g.R10[i][k] * c[k];
    const double du = -cameras[1].fu * d[0], dv = -cameras[1].fv * d[1];
    const double n = std::sqrt(du * du + dv * dv);
    // Camera 1 mostly ahead of or behind camera 0 moves points along rays from
    // the centre, not along one line: nothing to tell by.
    g.usable = n > 0.0 && std::hypot(d[0], d[1]) > std::fabs(d[2]);
    if (g.usable) {
        g.du = du / n;
        g.dv = dv / n;
    }
    return g;
}

// The patch's normalised correlation with the one centred at (x, y) of the
// other image; -1 outside it or on a flat patch.
double correlation(const std::vector<uint8_t>& image, int width, int height, int x, int y, const double* patch) {
    if (x - kRadius < 0 || y - kRadius < 0 || x + kRadius >= width || y + kRadius >= height) return -1.0;
    double sum = 0.0, sum2 = 0.0, cross = 0.0;
    int k = 0;
    for (int v = -kRadius; v <= kRadius; ++v)
        for (int u = -kRadius; u <= kRadius; ++u, ++k) {
            const double q = image[size_t(y + v) * size_t(width) + size_t(x + u)];
            sum += q;
            sum2 += q * q;
            cross += q * patch[k];
        }
    const double n = double(k);
    const double variance = sum2 - sum * sum / n;
    if (variance < n) return -1.0;
    return cross / std::sqrt(variance);
}

// The image halved by the vision library's 2 x 2 means, and its camera with
// it: a patch of a large image covers too little of the scene to be told from
// its neighbours. False for an odd size.
bool halve(CameraCalibration& camera, std::vector<uint8_t>& image) {
    if (camera.width % 2 != 0 || camera.height % 2 != 0) return false;
    AR::CV::Image8 full, half;
    if (!full.allocPixels(AR::CV::PixelPos(camera.width, camera.height), AR::Common::MEMORY_ALIGNMENT_16)) return false;
    for (int y = 0; y < camera.height; ++y)
        std::copy_n(image.begin() + ptrdiff_t(y) * camera.width, camera.width,
                    full.pixels() + ptrdiff_t(y) * full.bufferSize().getItem(0));
    if (!AR::CV::ImageOps::downScaleToHalf(full, half)) return false;
    camera.width /= 2;
    camera.height /= 2;
    image.resize(size_t(camera.width) * size_t(camera.height));
    for (int y = 0; y < camera.height; ++y)
        std::copy_n(half.pixels() + ptrdiff_t(y) * half.bufferSize().getItem(0), camera.width,
                    image.begin() + ptrdiff_t(y) * camera.width);
    camera.fu *= 0.5;
    camera.fv *= 0.5;
    camera.cu = 0.5 * (camera.cu + 0.5) - 0.5;
    camera.cv = 0.5 * (camera.cv + 0.5) - 0.5;
    return true;
}

// Patches of at most a 640-pixel-wide image.
const int kMaxWidth = 640;

}  // namespace

StereoSides stereoSides(const CameraCalibration cameras[2], const std::vector<uint8_t>& image0,
                        const std::vector<uint8_t>& image1) {
    StereoSides out;
    if (cameras[1].width != cameras[0].width || cameras[1].height != cameras[0].height) return out;
    const Geometry g = geometryOf(cameras);
    if (!g.usable) return out;
    if (cameras[0].width > kMaxWidth) {
        CameraCalibration halved[2] = {cameras[0], cameras[1]};
        std::vector<uint8_t> images[2] = {image0, image1};
        while (halved[0].width > kMaxWidth)
            if (!halve(halved[0], images[0]) || !halve(halved[1], images[1])) return out;
        return stereoSides(halved, images[0], images[1]);
    }
    const CameraCalibration& c0 = cameras[0];
    const CameraCalibration& c1 = cameras[1];
    const int w = c0.width, h = c0.height;
    const int reach = std::max(w, h) / 4;
    const int grid = std::max(kMinGrid, w / 16);
    const int n = (2 * kRadius + 1) * (2 * kRadius + 1);
    std::vector<double> patch(static_cast<size_t>(n));
    for (int y = std::max(h / 4, kRadius); y <= std::min(3 * h / 4, h - 1 - kRadius); y += grid)
        for (int x = std::max(w / 4, kRadius); x <= std::min(3 * w / 4, w - 1 - kRadius); x += grid) {
            // Camera 0's patch, made zero-mean and of unit length.
            double mean = 0.0;
            int k = 0;
            for (int v = -kRadius; v <= kRadius; ++v)
                for (int u = -kRadius; u <= kRadius; ++u)
                    mean += (patch[size_t(k++)] = image0[size_t(y + v) * size_t(w) + size_t(x + u)]);
            mean /= n;
            double length = 0.0;
            for (double& p : patch) {
                p -= mean;
                length += p * p;
            }
            // Texture of more than a grey level's spread.
            if (length < double(n)) continue;
            for (double& p : patch) p /= std::sqrt(length);
            // Where camera 1 sees the patch's ray at infinity.
            const double ray[3] = {(x - c0.cu) / c0.fu, (y - c0.cv) / c0.fv, 1.0};
            double r1[3] = {0.0, 0.0, 0.0};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) r1[i] += g.R10[i][j] * ray[j];
            if (!(r1[2] > 0.0)) continue;
            const double u0 = c1.cu + c1.fu * r1[0] / r1[2], v0 = c1.cv + c1.fv * r1[1] / r1[2];
            // A ray camera 1 sees far outside its image (cameras turned apart) has no match in it.
            if (!(std::fabs(u0) < 2.0 * w && std::fabs(v0) < 2.0 * h)) continue;
            double best = kMatch;
            int bestAlong = 0;
            for (int s = -reach; s <= reach; ++s)
                for (int t = -kAcross; t <= kAcross; ++t) {
                    const int u = int(std::lround(u0 + s * g.du - t * g.dv));
                    const int v = int(std::lround(v0 + s * g.dv + t * g.du));
                    const double r = correlation(image1, w, h, u, v, patch.data());
                    if (r > best) {
                        best = r;
                        bestAlong = s;
                    }
                }
            if (best <= kMatch || std::abs(bestAlong) < kNearest) continue;
            ++(bestAlong > 0 ? out.expected : out.opposite);
        }
    return out;
}

StereoSides stereoSidesOf(const Sequence& sequence) {
    StereoSides out;
    if (sequence.numCameras != 2 || sequence.frames.empty()) return out;
    std::vector<uint8_t> images[2];
    ReplayError ignored;
    const size_t count = sequence.frames.size();
    for (size_t i = 0; i < 4 && i < count; ++i) {
        const FrameRow& frame = sequence.frames[i * count / 4];
        if (!readFrameImage(sequence, frame, 0, images[0], ignored) ||
            !readFrameImage(sequence, frame, 1, images[1], ignored) ||
            sequence.cameras[0].width != sequence.cameras[1].width ||
            sequence.cameras[0].height != sequence.cameras[1].height)
            continue;
        out.add(stereoSides(sequence.cameras, images[0], images[1]));
    }
    return out;
}

}  // namespace Replay
