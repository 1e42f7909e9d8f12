#include "AR/CV/DirectionMap.h"
#include "AR/CV/ICPPoseConstraint.h"
#include "AR/Common/Logger.h"
#include "AR/Common/OS.h"
#include "AR/Common/RandEngine32.h"
#include "AR/Math/SO3.h"

#include "arTime.h"

#include <cmath>
#include <cstdint>

namespace AR {
namespace CV {

namespace {

template <class PREC>
using Vec3 = Math::Vector<PREC, 3>;

// Depth at or below zero, and not-a-number, is no depth.
template <class PREC>
inline bool hasDepth(PREC d) {
    return d > PREC(0);
}

// The depth map's pixels with its row pitch.
template <class PREC>
struct DepthView {
    explicit DepthView(const Image<PREC>& image)
        : pixels(image.pixels()),
          width(image.size().getItem(0)),
          height(image.size().getItem(1)),
          pitch(image.bufferSize().getItem(0)) {}
    PREC at(int x, int y) const { return pixels[ptrdiff_t(y) * pitch + x]; }
    const PREC* pixels;
    int width;
    int height;
    int pitch;
};

// Pixel (x, y) at depth d in the camera frame: the undistorted normalised
// coordinates of the pixel times d. A camera without distortion undistorts to
// the coordinates themselves, so it skips the call.
template <class PREC>
class BackProjector {
public:
    explicit BackProjector(const Camera<PREC>& c)
        : camera(c),
          linear(c.getDistortionMode() == MODE_LINEAR),
          cx(c.principalPoint.getItem(0)),
          cy(c.principalPoint.getItem(1)),
          fxInv(c.invFocalLength.getItem(0)),
          fyInv(c.invFocalLength.getItem(1)) {}

    Vec3<PREC> operator()(int x, int y, PREC d) const {
        const PREC u = (PREC(x) - cx) * fxInv, v = (PREC(y) - cy) * fyInv;
        if (linear) return Vec3<PREC>(u * d, v * d, d);
        const typename Camera<PREC>::Vec2 w = camera.undistort(typename Camera<PREC>::Vec2(u, v));
        return Vec3<PREC>(w.getItem(0) * d, w.getItem(1) * d, d);
    }

private:
    const Camera<PREC>& camera;
    bool linear;
    PREC cx, cy, fxInv, fyInv;
};

// The node and its four neighbours in the order q0 .. q4.
constexpr int kNeighbourX[5] = {0, -1, 1, 0, 0};
constexpr int kNeighbourY[5] = {0, 0, 0, -1, 1};

// Local plane fits of up to kSize nodes at a time, written without branches
// so that the compiler runs the nodes side by side in vector lanes.
//
// Each node's plane Z = aX + bY + c is the least-squares fit to its five
// points by an LDL^T factorisation of the normal equations, and its normal
// n = (-a, -b, 1) / |(a, b, 1)| points away from the camera. The sums are taken
// about the node's own point: the slopes are the same, but sums about the
// camera centre cancel so badly in single precision that away from the image
// centre the normals of an exact plane came out degrees off.
template <class PREC>
class PlaneFits {
public:
    static constexpr int kSize = 32;

    // Node i: its five points, q0 first.
    void set(int i, const Vec3<PREC> (&p)[5]) {
        for (int k = 0; k < 5; ++k) {
            X[k][i] = p[k].getItem(0) - p[0].getItem(0);
            Y[k][i] = p[k].getItem(1) - p[0].getItem(1);
            Z[k][i] = p[k].getItem(2) - p[0].getItem(2);
        }
        origin[i] = p[0];
        depth[i] = p[0].getItem(2);
    }

    // Fits nodes 0 .. count - 1; withPlanarity also gives the mean distance of
    // the five points from the plane through their centroid, relative to the
    // node's depth.
    void fit(int count, bool withPlanarity) {
        for (int i = 0; i < count; ++i) {
            PREC Sxx = 0, Sxy = 0, Syy = 0, Sx = 0, Sy = 0, Sz = 0, Sxz = 0, Syz = 0;
            for (int k = 0; k < 5; ++k) {
                Sxx += X[k][i] * X[k][i];
                Sxy += X[k][i] * Y[k][i];
                Syy += Y[k][i] * Y[k][i];
                Sx += X[k][i];
                Sy += Y[k][i];
                Sz += Z[k][i];
                Sxz += X[k][i] * Z[k][i];
                Syz += Y[k][i] * Z[k][i];
            }
            // A degenerate node divides by zero or less here; its lane is
            // marked and never read.
            const PREC D1 = Sxx;
            const PREC l21 = Sxy / D1, l31 = Sx / D1;
            const PREC D2 = Syy - Sxy * l21;
            const PREC l32 = (Sy - Sxy * l31) / D2;
            const PREC D3 = PREC(5) - Sx * l31 - l32 * D2 * l32;
            const PREC y2 = Syz - Sxz * l21;
            const PREC y3 = Sz - Sxz * l31 - y2 * l32;
            const PREC c = y3 / D3;
            const PREC b = y2 / D2 - l32 * c;
            const PREC a = Sxz / D1 - (l31 * c + l21 * b);
            const PREC s = PREC(1) / std::sqrt(a * a + b * b + PREC(1));
            nx[i] = -a * s;
            ny[i] = -b * s;
            nz[i] = s;
            fitted[i] = (D1 > PREC(0)) & (D2 > PREC(0)) & (D3 > PREC(0));
        }
        if (!withPlanarity) return;
        for (int i = 0; i < count; ++i) {
            PREC Sx = 0, Sy = 0, Sz = 0;
            for (int k = 0; k < 5; ++k) {
                Sx += X[k][i];
                Sy += Y[k][i];
                Sz += Z[k][i];
            }
            const PREC offset = nx[i] * (Sx / PREC(5)) + ny[i] * (Sy / PREC(5)) + nz[i] * (Sz / PREC(5));
            PREC e = 0;
            for (int k = 0; k < 5; ++k) e += std::fabs(nx[i] * X[k][i] + ny[i] * Y[k][i] + nz[i] * Z[k][i] - offset);
            planarity[i] = e / (PREC(5) * depth[i]);
        }
    }

    // For nodes 0 .. count - 1, the direction of largest dot product with the
    // normal; the search starts at -1 and only a larger product replaces the
    // best, so the first of equal directions wins.
    void nearest(int count, const PREC* dx, const PREC* dy, const PREC* dz, uint32_t numDirections) {
        PREC bestDot[kSize];
        for (int i = 0; i < count; ++i) {
            bestDot[i] = PREC(-1.0);
            best[i] = 0;
        }
        for (uint32_t b = 0; b < numDirections; ++b) {
            const PREC ax = dx[b], ay = dy[b], az = dz[b];
            const int32_t index = int32_t(b);
            for (int i = 0; i < count; ++i) {
                const PREC d = ax * nx[i] + ay * ny[i] + az * nz[i];
                const int32_t larger = -int32_t(d > bestDot[i]);
                best[i] = (best[i] & ~larger) | (index & larger);
                bestDot[i] = d > bestDot[i] ? d : bestDot[i];
            }
        }
    }

    bool ok(int i) const { return fitted[i]; }
    Vec3<PREC> normal(int i) const { return Vec3<PREC>(nx[i], ny[i], nz[i]); }

    PREC X[5][kSize], Y[5][kSize], Z[5][kSize];
    Vec3<PREC> origin[kSize];
    PREC depth[kSize];
    PREC nx[kSize], ny[kSize], nz[kSize];
    PREC planarity[kSize];
    bool fitted[kSize];
    int32_t best[kSize];
};

template <class PREC>
bool nodeHasDepth(const DepthView<PREC>& depth, int x, int y) {
    for (int i = 0; i < 5; ++i)
        if (!hasDepth(depth.at(x + kNeighbourX[i], y + kNeighbourY[i]))) return false;
    return true;
}

// (R p + t, R n).
template <class PREC>
Math::Vector<PREC, 6> referenceElement(const Math::SE3<PREC>& pose, const Vec3<PREC>& p, const Vec3<PREC>& n) {
    const Math::SO3<PREC>& R = pose.rotation();
    const Vec3<PREC>& t = pose.translation();
    PREC out[6];
    for (size_t i = 0; i < 3; ++i) {
        out[i] = R.getItem(i, 0) * p.getItem(0) + R.getItem(i, 1) * p.getItem(1) + R.getItem(i, 2) * p.getItem(2) +
                 t.getItem(i);
        out[3 + i] = R.getItem(i, 0) * n.getItem(0) + R.getItem(i, 1) * n.getItem(1) + R.getItem(i, 2) * n.getItem(2);
    }
    return Math::Vector<PREC, 6>(out[0], out[1], out[2], out[3], out[4], out[5]);
}

// Grid positions 1, 1 + step, ... below size - 1.
inline uint32_t nodeCount(int size, uint32_t step) { return size > 2 ? uint32_t(size - 3) / step + 1 : 0; }

// W x H points of three floats, 16-byte aligned and not initialised; empty when
// the block cannot be had.
template <class PREC>
class PointImage {
public:
    PointImage(int w, int h) : width(w), data(nullptr) {
        const uint64_t bytes = uint64_t(w > 0 ? w : 0) * uint64_t(h > 0 ? h : 0) * sizeof(Vec3<PREC>);
        if (bytes > 0 && bytes <= 0xFFFFFFFFu)
            data = static_cast<Vec3<PREC>*>(Common::OS::allocMemAligned(unsigned(bytes), 16));
    }
    ~PointImage() {
        if (data) Common::OS::freeMemAligned(data);
    }
    PointImage(const PointImage&) = delete;
    PointImage& operator=(const PointImage&) = delete;

    bool valid() const { return data != nullptr; }
    Vec3<PREC>& at(int x, int y) { return data[ptrdiff_t(y) * width + x]; }

private:
    int width;
    Vec3<PREC>* data;
};

inline double millisecondsBetween(uint64_t from, uint64_t to) { return double(to - from) * 1e-6; }

// The NORMAL method's draws, one sequence for the process.
Common::RandEngine32& selectionEngine() {
    static Common::RandEngine32 engine(0);
    return engine;
}

// Uniform in [0, n).
inline uint32_t uniformIndex(Common::RandEngine32& engine, uint32_t n) {
    const double r = double(engine());
    return uint32_t(double(n) * r / (double(engine.maxValue()) + 1.0));
}

}  // namespace

template <class PREC>
typename ICPDepthMapPoseConstraint<PREC>::ReferenceVector setICPReferenceFromDepthMap(
    const Image<PREC>& depthMap, Math::SE3<PREC> pose, const Camera<PREC>& camera, int step) {
    const uint64_t start = arTimeGetNanoSeconds();
    typename ICPDepthMapPoseConstraint<PREC>::ReferenceVector result;
    const DepthView<PREC> depth(depthMap);
    const BackProjector<PREC> backProject(camera);
    const uint32_t spacing = step > 0 ? uint32_t(step) : 1u;
    if (depth.pixels && depth.width > 2 && depth.height > 2) {
        // Room for every node: the result never grows while sampling.
        result.reserve(nodeCount(depth.width, spacing) * nodeCount(depth.height, spacing));
        PlaneFits<PREC> fits;
        int count = 0;
        auto flush = [&]() {
            fits.fit(count, false);
            for (int i = 0; i < count; ++i)
                if (fits.ok(i)) result.push_back(referenceElement(pose, fits.origin[i], fits.normal(i)));
            count = 0;
        };
        for (int64_t y = 1; y < depth.height - 1; y += spacing) {
            for (int64_t x = 1; x < depth.width - 1; x += spacing) {
                const int xi = int(x), yi = int(y);
                if (!nodeHasDepth(depth, xi, yi)) continue;
                Vec3<PREC> p[5];
                for (int i = 0; i < 5; ++i) {
                    const int u = xi + kNeighbourX[i], v = yi + kNeighbourY[i];
                    p[i] = backProject(u, v, depth.at(u, v));
                }
                fits.set(count++, p);
                if (count == PlaneFits<PREC>::kSize) flush();
            }
        }
        flush();
    }
    if (Common::Logger::getInstance().getLevel() > 3) {
        AR_LOG_INFO("setICPReferenceFromDepthMap overall: %.4f", double(arTimeGetNanoSeconds() - start) * 1e-9);
    }
    return result;
}

template <class PREC>
typename ICPDepthMapPoseConstraint<PREC>::ReferenceVector setICPReferenceFromDepthMapNormalSelection(
    const Image<PREC>& depthMap, Math::SE3<PREC> pose, const Camera<PREC>& camera, size_t maxPoints, size_t step) {
    typedef Math::Vec2I PixelPosition;
    typedef Common::Vector<PixelPosition> PixelList;
    const uint64_t start = arTimeGetNanoSeconds();
    typename ICPDepthMapPoseConstraint<PREC>::ReferenceVector result;
    const DepthView<PREC> depth(depthMap);
    const BackProjector<PREC> backProject(camera);
    const uint32_t spacing = step > 0 ? (step < 0x7FFFFFFFu ? uint32_t(step) : 0x7FFFFFFFu) : 1u;
    const int W = depth.pixels ? depth.width : 0;
    const int H = depth.pixels ? depth.height : 0;

    // prepare1: the points that the histogram reads. A node's normal is not
    // kept in an image of its own: the picked nodes fit their planes again from
    // these points, which gives the same normals.
    PointImage<PREC> P(W, H);
    if ((W > 0 && H > 0) && !P.valid()) return result;
    if (spacing <= 2) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (hasDepth(depth.at(x, y))) P.at(x, y) = backProject(x, y, depth.at(x, y));
    } else {
        for (int64_t y = 1; y < H - 1; y += spacing) {
            for (int64_t x = 1; x < W - 1; x += spacing) {
                const int xi = int(x), yi = int(y);
                if (hasDepth(depth.at(xi, yi - 1))) P.at(xi, yi - 1) = backProject(xi, yi - 1, depth.at(xi, yi - 1));
                if (hasDepth(depth.at(xi - 1, yi)) && hasDepth(depth.at(xi, yi)) && hasDepth(depth.at(xi + 1, yi))) {
                    for (int dx = -1; dx <= 1; ++dx) P.at(xi + dx, yi) = backProject(xi + dx, yi, depth.at(xi + dx, yi));
                }
                if (hasDepth(depth.at(xi, yi + 1))) P.at(xi, yi + 1) = backProject(xi, yi + 1, depth.at(xi, yi + 1));
            }
        }
    }
    const uint64_t prepared1 = arTimeGetNanoSeconds();

    // prepare2: twelve bins, bin 0 turned onto the optical axis.
    DirectionMap<PixelList, PREC> map(0);
    const Math::SO3<PREC> R0 = Math::makeRotationFromTo(map.bins[0].first, Vec3<PREC>(PREC(0), PREC(0), PREC(1)));
    for (auto& bin : map.bins) bin.first = R0 * bin.first;
    // The directions side by side for the search.
    const uint32_t numBins = map.bins.size() < 12 ? map.bins.size() : 12;
    PREC bx[12], by[12], bz[12];
    for (uint32_t b = 0; b < numBins; ++b) {
        bx[b] = map.bins[b].first.getItem(0);
        by[b] = map.bins[b].first.getItem(1);
        bz[b] = map.bins[b].first.getItem(2);
    }
    const uint64_t prepared2 = arTimeGetNanoSeconds();

    // histogram: planar nodes by the bin nearest to their normal.
    PlaneFits<PREC> fits;
    PixelPosition positions[PlaneFits<PREC>::kSize];
    int count = 0;
    auto gather = [&](int x, int y) {
        Vec3<PREC> p[5];
        for (int i = 0; i < 5; ++i) p[i] = P.at(x + kNeighbourX[i], y + kNeighbourY[i]);
        positions[count] = PixelPosition(x, y);
        fits.set(count++, p);
    };
    auto sortIntoBins = [&]() {
        fits.fit(count, true);
        fits.nearest(count, bx, by, bz, numBins);
        for (int i = 0; i < count; ++i) {
            if (!fits.ok(i) || !(0.0009 > double(fits.planarity[i]))) continue;
            map.bins[uint32_t(fits.best[i])].second.push_back(positions[i]);
        }
        count = 0;
    };
    for (int64_t y = 1; y < H - 1; y += spacing) {
        for (int64_t x = 1; x < W - 1; x += spacing) {
            if (!nodeHasDepth(depth, int(x), int(y))) continue;
            gather(int(x), int(y));
            if (count == PlaneFits<PREC>::kSize) sortIntoBins();
        }
    }
    sortIntoBins();
    const uint64_t histogrammed = arTimeGetNanoSeconds();

    // Directions facing back towards the camera cannot be seen.
    for (auto& bin : map.bins)
        if (double(bin.first.getItem(2)) < 0.001) bin.second.clear();

    // pick: a populated bin uniformly, then a pixel of it uniformly.
    const uint32_t wanted = maxPoints < 0xFFFFFFFFu ? uint32_t(maxPoints) : 0xFFFFFFFFu;
    uint32_t remaining = 0;
    for (const auto& bin : map.bins) remaining += bin.second.size();
    PixelList picked;
    picked.reserve(wanted < remaining ? wanted : remaining);
    Common::RandEngine32& engine = selectionEngine();
    while (picked.size() < wanted && remaining > 0) {
        uint32_t b = uniformIndex(engine, map.bins.size());
        while (map.bins[b].second.empty()) b = uniformIndex(engine, map.bins.size());
        PixelList& pixels = map.bins[b].second;
        const uint32_t k = uniformIndex(engine, pixels.size());
        picked.push_back(pixels[k]);
        pixels[k] = pixels.back();
        pixels.pop_back();
        --remaining;
    }
    const uint64_t pickedAt = arTimeGetNanoSeconds();

    // copy
    result.reserve(picked.size());
    auto emit = [&]() {
        fits.fit(count, false);
        for (int i = 0; i < count; ++i) result.push_back(referenceElement(pose, fits.origin[i], fits.normal(i)));
        count = 0;
    };
    for (const PixelPosition& q : picked) {
        gather(q.getItem(0), q.getItem(1));
        if (count == PlaneFits<PREC>::kSize) emit();
    }
    emit();
    const uint64_t copied = arTimeGetNanoSeconds();

    if (Common::Logger::getInstance().getLevel() > 3) {
        AR_LOG_INFO(
            "setICPReferenceFromDepthMapNormalSelection overall: %.4fms, prepare1 %.4fms, prepare2 %.4fms, histogram "
            "%.4fms, pick %.4fms, copy %.4fms",
            millisecondsBetween(start, copied), millisecondsBetween(start, prepared1),
            millisecondsBetween(prepared1, prepared2), millisecondsBetween(prepared2, histogrammed),
            millisecondsBetween(histogrammed, pickedAt), millisecondsBetween(pickedAt, copied));
    }
    return result;
}

template ICPDepthMapPoseConstraint<float>::ReferenceVector setICPReferenceFromDepthMap<float>(
    const Image<float>&, Math::SE3<float>, const Camera<float>&, int);
template ICPDepthMapPoseConstraint<float>::ReferenceVector setICPReferenceFromDepthMapNormalSelection<float>(
    const Image<float>&, Math::SE3<float>, const Camera<float>&, size_t, size_t);

}  // namespace CV
}  // namespace AR
