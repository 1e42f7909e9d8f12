#include "StereoSides.h"

#include "Patches.h"

#include <algorithm>
#include <cmath>

namespace Replay {

namespace {

// Patches sought along camera 1's offset up to a quarter of the image and 3
// pixels across it; a match counts for a side 2 pixels or more from the point
// at infinity.
const int kAcross = 3;
const int kNearest = 2;
// A match counts where no other along the line, 3 pixels or more away, comes
// within this of it.
const double kUnique = 0.05;
// A patch repeated: the same pixels (a grey level apart in one pixel of
// seven, a pair's own noise, is no longer).
const double kSame = 1.0 - 1e-9;

// Calls f(image 0, image 1) for four frames spread over the recording whose
// images both read and are of one size.
template <class F>
void forEachPairOfFrames(const Sequence& sequence, F&& f) {
    if (sequence.numCameras != 2 || sequence.frames.empty() || sequence.cameras[0].width != sequence.cameras[1].width ||
        sequence.cameras[0].height != sequence.cameras[1].height)
        return;
    std::vector<uint8_t> images[2];
    ReplayError ignored;
    const size_t count = sequence.frames.size();
    for (size_t i = 0; i < 4 && i < count; ++i) {
        const FrameRow& frame = sequence.frames[i * count / 4];
        if (readFrameImage(sequence, frame, 0, images[0], ignored) &&
            readFrameImage(sequence, frame, 1, images[1], ignored))
            f(images[0], images[1]);
    }
}

}  // namespace

PairGeometry pairGeometryOf(const CameraCalibration cameras[2]) {
    const Matrix3 R0 = rotationOf(cameras[0].T_BS), R1 = rotationOf(cameras[1].T_BS);
    PairGeometry g;
    g.R10 = R1.T() * R0;
    // Camera 1's centre in camera 0's frame, and the offset in camera 1's
    // frame: a point at depth z moves by -f d / z.
    const Vec3 c = R0.T() * (translationOf(cameras[1].T_BS) - translationOf(cameras[0].T_BS));
    const Vec3 d = g.R10 * c;
    const double du = -cameras[1].fu * d.getItem(0), dv = -cameras[1].fv * d.getItem(1);
    const double n = std::sqrt(du * du + dv * dv);
    g.usable = n > 0.0 && std::hypot(d.getItem(0), d.getItem(1)) > std::fabs(d.getItem(2));
    g.pixelsAtOneMetre = n;
    if (g.usable) {
        g.du = du / n;
        g.dv = dv / n;
    }
    return g;
}

bool atInfinity(const CameraCalibration cameras[2], const PairGeometry& g, double x, double y, double& u, double& v) {
    const CameraCalibration& c0 = cameras[0];
    const CameraCalibration& c1 = cameras[1];
    const Vec3 r1 = g.R10 * Vec3((x - c0.cu) / c0.fu, (y - c0.cv) / c0.fv, 1.0);
    const double z = r1.getItem(2);
    if (!(z > 0.0)) return false;
    u = c1.cu + c1.fu * r1.getItem(0) / z;
    v = c1.cv + c1.fv * r1.getItem(1) / z;
    return std::fabs(u) < 2.0 * c0.width && std::fabs(v) < 2.0 * c0.height;
}

bool stepAlong(const CameraCalibration cameras[2], const PairGeometry& g, const std::vector<uint8_t>& image1, int x,
               int y, const std::vector<double>& patch, int& step) {
    const int w = cameras[0].width, h = cameras[0].height;
    const int reach = std::max(w, h) / 4;
    double u0, v0;
    if (!atInfinity(cameras, g, x, y, u0, v0)) return false;
    // The best match along the pair's lines from camera 1's point at
    // infinity, and its step along them, leaving out steps within `aside`
    // of `from`.
    const auto bestAlong = [&](int from, int aside, int& at) {
        double best = -1.0;
        for (int s = -reach; s <= reach; ++s)
            for (int t = -kAcross; t <= kAcross; ++t) {
                if (std::abs(s - from) <= aside) continue;
                const int u = int(std::lround(u0 + s * g.du - t * g.dv));
                const int v = int(std::lround(v0 + s * g.dv + t * g.du));
                const double r = correlation(image1, w, h, u, v, patch);
                if (r > best) {
                    best = r;
                    at = s;
                }
            }
        return best;
    };
    int other = 0;
    const double best = bestAlong(0, -1, step);
    if (best <= kPatchMatch || std::abs(step) < kNearest) return false;
    // Another match as good elsewhere along the line (a texture that
    // repeats) leaves the side open: on a circuit whose walls repeat every
    // 1.8 m, swapped images had fitted 107 patches against 51.
    return bestAlong(step, kAcross, other) <= best - kUnique;
}

StereoSides stereoSides(const CameraCalibration cameras[2], const std::vector<uint8_t>& image0,
                        const std::vector<uint8_t>& image1) {
    StereoSides out;
    if (cameras[1].width != cameras[0].width || cameras[1].height != cameras[0].height) return out;
    const PairGeometry g = pairGeometryOf(cameras);
    if (!g.usable) return out;
    if (cameras[0].width > kPatchImageWidth) {
        CameraCalibration halved[2] = {cameras[0], cameras[1]};
        std::vector<uint8_t> images[2] = {image0, image1};
        if (!halveToPatchWidth(halved, images)) return out;
        return stereoSides(halved, images[0], images[1]);
    }
    const int w = cameras[0].width, h = cameras[0].height;
    std::vector<double> patch;
    forEachPatchCentre(w, h, [&](int x, int y) {
        int step = 0;
        if (patchAt(image0, w, h, x, y, patch) && stepAlong(cameras, g, image1, x, y, patch, step))
            ++(step > 0 ? out.asGiven : out.mistaken);
    });
    return out;
}

StereoSides stereoSidesOf(const Sequence& sequence) {
    // One lens smudged leaves a sharp patch unmatched in the blurred view: a
    // swapped `--realistic` pair with camera 0 blurred by a further 2.4
    // pixels had been taken (11 patches against none; blurred alike, 66
    // against 1).
    std::vector<std::vector<uint8_t>> views[2];
    forEachPairOfFrames(sequence, [&](const std::vector<uint8_t>& image0, const std::vector<uint8_t>& image1) {
        views[0].push_back(image0);
        views[1].push_back(image1);
    });
    StereoSides out;
    if (views[0].empty()) return out;
    const int w = sequence.cameras[0].width, h = sequence.cameras[0].height;
    const BlurApart blur = blurApartOf(views[0], views[1], w, h);
    for (size_t i = 0; i < views[0].size(); ++i) {
        if (blur.sigma > 0.0) blurImage(views[blur.sharper][i], w, h, blur.sigma);
        out.add(stereoSides(sequence.cameras, views[0][i], views[1][i]));
    }
    return out;
}

PatchVotes sameImages(const std::vector<uint8_t>& image0, const std::vector<uint8_t>& image1, int width, int height) {
    const PatchVotes same = patchesInPlace(image0, image1, width, height, kSame);
    PatchVotes out;
    out.asGiven = same.mistaken;
    out.mistaken = same.asGiven;
    return out;
}

PatchVotes sameImagesOf(const Sequence& sequence) {
    PatchVotes out;
    forEachPairOfFrames(sequence, [&](const std::vector<uint8_t>& image0, const std::vector<uint8_t>& image1) {
        out.add(sameImages(image0, image1, sequence.cameras[0].width, sequence.cameras[0].height));
    });
    return out;
}

}  // namespace Replay
