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

template <class PREC>
inline Vec3<PREC> backProject(const Camera<PREC>& camera, int x, int y, PREC d) {
    const typename Camera<PREC>::Vec2 ideal((PREC(x) - camera.principalPoint.getItem(0)) * camera.invFocalLength.getItem(0),
                                            (PREC(y) - camera.principalPoint.getItem(1)) * camera.invFocalLength.getItem(1));
    const typename Camera<PREC>::Vec2 u = camera.undistort(ideal);
    return Vec3<PREC>(u.getItem(0) * d, u.getItem(1) * d, d);
}

// Least-squares plane Z = aX + bY + c through five points by an LDL^T
// factorisation of its normal equations; n = (-a, -b, 1) / |(a, b, 1)|, so it
// points away from the camera. The sums are taken about the node's own point
// p[0]: the plane's slopes are the same, but sums about the camera centre
// cancel so badly in single precision that away from the image centre the
// normals of an exact plane come out degrees off. False for a degenerate
// point set.
template <class PREC>
bool fitLocalPlane(const Vec3<PREC> (&p)[5], Vec3<PREC>& n) {
    PREC Sxx = 0, Sxy = 0, Syy = 0, Sx = 0, Sy = 0, Sz = 0, Sxz = 0, Syz = 0;
    for (const Vec3<PREC>& q : p) {
        const PREC X = q.getItem(0) - p[0].getItem(0), Y = q.getItem(1) - p[0].getItem(1),
                   Z = q.getItem(2) - p[0].getItem(2);
        Sxx += X * X;
        Sxy += X * Y;
        Syy += Y * Y;
        Sx += X;
        Sy += Y;
        Sz += Z;
        Sxz += X * Z;
        Syz += Y * Z;
    }
    const PREC D1 = Sxx;
    if (!(D1 > PREC(0))) return false;
    const PREC l21 = Sxy / D1, l31 = Sx / D1;
    const PREC D2 = Syy - Sxy * l21;
    if (!(D2 > PREC(0))) return false;
    const PREC l32 = (Sy - Sxy * l31) / D2;
    const PREC D3 = PREC(5) - Sx * l31 - l32 * D2 * l32;
    if (!(D3 > PREC(0))) return false;
    const PREC y2 = Syz - Sxz * l21;
    const PREC y3 = Sz - Sxz * l31 - y2 * l32;
    const PREC c = y3 / D3;
    const PREC b = y2 / D2 - l32 * c;
    const PREC a = Sxz / D1 - (l31 * c + l21 * b);
    const PREC s = PREC(1) / std::sqrt(a * a + b * b + PREC(1));
    n = Vec3<PREC>(-a * s, -b * s, s);
    return true;
}

// Mean distance of the five points from the plane through their centroid with
// normal n, relative to the node's depth; about p[0] as the fit.
template <class PREC>
PREC planarityError(const Vec3<PREC> (&p)[5], const Vec3<PREC>& n) {
    Vec3<PREC> d[5];
    for (int i = 0; i < 5; ++i) d[i] = p[i] - p[0];
    const Vec3<PREC> m = (d[0] + d[1] + d[2] + d[3] + d[4]) / PREC(5);
    const PREC offset = Math::dot(n, m);
    PREC e = 0;
    for (const Vec3<PREC>& q : d) e += std::fabs(Math::dot(n, q) - offset);
    return e / (PREC(5) * p[0].getItem(2));
}

// The node and its four neighbours in the order q0 .. q4.
constexpr int kNeighbourX[5] = {0, -1, 1, 0, 0};
constexpr int kNeighbourY[5] = {0, 0, 0, -1, 1};

template <class PREC>
bool nodeHasDepth(const DepthView<PREC>& depth, int x, int y) {
    for (int i = 0; i < 5; ++i)
        if (!hasDepth(depth.at(x + kNeighbourX[i], y + kNeighbourY[i]))) return false;
    return true;
}

template <class PREC>
Math::Vector<PREC, 6> referenceElement(const Math::SE3<PREC>& pose, const Vec3<PREC>& p, const Vec3<PREC>& n) {
    const Vec3<PREC> q = pose.rotation() * p + pose.translation();
    const Vec3<PREC> m = pose.rotation() * n;
    return Math::Vector<PREC, 6>(q.getItem(0), q.getItem(1), q.getItem(2), m.getItem(0), m.getItem(1), m.getItem(2));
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
    const uint32_t spacing = step > 0 ? uint32_t(step) : 1u;
    if (depth.pixels && depth.width > 2 && depth.height > 2) {
        // Room for every node: the result never grows while sampling.
        result.reserve(nodeCount(depth.width, spacing) * nodeCount(depth.height, spacing));
        for (int64_t y = 1; y < depth.height - 1; y += spacing) {
            for (int64_t x = 1; x < depth.width - 1; x += spacing) {
                const int xi = int(x), yi = int(y);
                if (!nodeHasDepth(depth, xi, yi)) continue;
                Vec3<PREC> p[5];
                for (int i = 0; i < 5; ++i) {
                    const int u = xi + kNeighbourX[i], v = yi + kNeighbourY[i];
                    p[i] = backProject(camera, u, v, depth.at(u, v));
                }
                Vec3<PREC> n;
                if (!fitLocalPlane(p, n)) continue;
                result.push_back(referenceElement(pose, p[0], n));
            }
        }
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
    const uint32_t spacing = step > 0 ? (step < 0x7FFFFFFFu ? uint32_t(step) : 0x7FFFFFFFu) : 1u;
    const int W = depth.pixels ? depth.width : 0;
    const int H = depth.pixels ? depth.height : 0;

    // prepare1: the points that the histogram reads.
    PointImage<PREC> P(W, H), N(W, H);
    if ((W > 0 && H > 0) && !(P.valid() && N.valid())) return result;
    if (spacing <= 2) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (hasDepth(depth.at(x, y))) P.at(x, y) = backProject(camera, x, y, depth.at(x, y));
    } else {
        for (int64_t y = 1; y < H - 1; y += spacing) {
            for (int64_t x = 1; x < W - 1; x += spacing) {
                const int xi = int(x), yi = int(y);
                if (hasDepth(depth.at(xi, yi - 1)))
                    P.at(xi, yi - 1) = backProject(camera, xi, yi - 1, depth.at(xi, yi - 1));
                if (hasDepth(depth.at(xi - 1, yi)) && hasDepth(depth.at(xi, yi)) && hasDepth(depth.at(xi + 1, yi))) {
                    for (int dx = -1; dx <= 1; ++dx) P.at(xi + dx, yi) = backProject(camera, xi + dx, yi, depth.at(xi + dx, yi));
                }
                if (hasDepth(depth.at(xi, yi + 1)))
                    P.at(xi, yi + 1) = backProject(camera, xi, yi + 1, depth.at(xi, yi + 1));
            }
        }
    }
    const uint64_t prepared1 = arTimeGetNanoSeconds();

    // prepare2: twelve bins, bin 0 turned onto the optical axis.
    DirectionMap<PixelList, PREC> map(0);
    const Math::SO3<PREC> R0 = Math::makeRotationFromTo(map.bins[0].first, Vec3<PREC>(PREC(0), PREC(0), PREC(1)));
    for (auto& bin : map.bins) bin.first = R0 * bin.first;
    const uint64_t prepared2 = arTimeGetNanoSeconds();

    // histogram: planar nodes by the bin nearest to their normal.
    for (int64_t y = 1; y < H - 1; y += spacing) {
        for (int64_t x = 1; x < W - 1; x += spacing) {
            const int xi = int(x), yi = int(y);
            if (!nodeHasDepth(depth, xi, yi)) continue;
            Vec3<PREC> p[5];
            for (int i = 0; i < 5; ++i) p[i] = P.at(xi + kNeighbourX[i], yi + kNeighbourY[i]);
            Vec3<PREC> n;
            if (!fitLocalPlane(p, n)) continue;
            if (!(0.0009 > double(planarityError(p, n)))) continue;
            N.at(xi, yi) = n;
            uint32_t best = 0;
            PREC bestDot = PREC(-1.0);
            for (uint32_t b = 0; b < map.bins.size(); ++b) {
                const PREC d = Math::dot(map.bins[b].first, n);
                if (d > bestDot) {
                    bestDot = d;
                    best = b;
                }
            }
            map.bins[best].second.push_back(PixelPosition(xi, yi));
        }
    }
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
    for (const PixelPosition& q : picked) {
        const int x = q.getItem(0), y = q.getItem(1);
        result.push_back(referenceElement(pose, P.at(x, y), N.at(x, y)));
    }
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
