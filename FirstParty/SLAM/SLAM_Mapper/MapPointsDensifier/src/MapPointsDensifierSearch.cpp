// The epipolar search of one keypoint in one neighbouring keyframe: the new
// search along the depth-bounded segment in overlapping windows, and the old
// pixel-by-pixel walk along the whole line.
#include "SLAM/Mapper/MapPointsDensifier/MapPointsDensifierHelper.h"

#include "DensifierGeometry.h"

#include "SLAM/mappointfinder/WarpingMatrix.h"

#include "AR/CV/Geometry/MidPoint.h"
#include "AR/Common/Logger.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace SLAM {
namespace Mapper {

using AR::Math::Matrix22F;
using AR::Math::Matrix33F;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec3F;
using namespace DensifierGeometry;

namespace {

// The far end of the new search's segment, in mean depths.
constexpr float FAR_DEPTH_FACTOR = 20.0f;
// The new search keeps its windows this far from the border of the other image.
constexpr int64_t SEGMENT_MARGIN = 4;
// A segment of at most this squared length is not searched (new and old search).
constexpr int64_t MIN_SQUARED_LENGTH_NEW = 4;
constexpr int64_t MIN_SQUARED_LENGTH_OLD = 9;
// Windows are 12 pixels long, 11 apart: each overlaps the one before.
constexpr int WINDOW_HALF_LENGTH = 6;
constexpr int WINDOW_STEP = 11;
constexpr float WINDOW_HALF_WIDTH = 3.5f;
// A warp below this determinant is unstable.
constexpr float MIN_WARP_DETERMINANT = 0.001f;
// Segment ends beyond this many pixels are not clipped (their products would
// not fit 64 bits); such a segment is not searched.
constexpr float MAX_END_COORDINATE = 1e9f;

// The patch matcher's settings of the window search; the suppression is the score threshold too.
AR::CV::PatchMatch8x8::CONFIG windowMatcherConfig(int minScoreNCC) {
    AR::CV::PatchMatch8x8::CONFIG c;
    c.method = AR::CV::PatchMatch8x8::METHOD_NCC;
    c.minScoreSubPixel = float(minScoreNCC);
    c.maxMeanRatio = -1.0f;
    c.maxDeviationRatio = -1.0f;
    c.minDeviation = 0;
    // More positions than a 12 x 11 area holds: the block search is never taken.
    c.min12x11Pixels = 133;
    c.noiseSigma = 70.0f;
    c.flags = 0;
    return c;
}

// 64 bits because clipping multiplies coordinate differences: ends of up to 1e9 give products near
// 2e18, which fit below 9.2e18.
struct Point64 {
    int64_t x;
    int64_t y;
};

// Cohen-Sutherland outcode bits.
enum : unsigned { CODE_TOP = 1, CODE_LEFT = 2, CODE_BOTTOM = 4, CODE_RIGHT = 8 };

// 0 means inside, borders included. Otherwise one bit, or two at a corner, names the sides the
// point lies beyond.
unsigned outcode(const Point64& p, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY) {
    unsigned code = 0;
    if (p.y < minY) code |= CODE_TOP;
    if (p.y > maxY) code |= CODE_BOTTOM;
    if (p.x < minX) code |= CODE_LEFT;
    if (p.x > maxX) code |= CODE_RIGHT;
    return code;
}

// Clips a to b into [minX, maxX] x [minY, maxY] in integers (products first,
// divisions truncating); false when nothing of it lies inside.
bool clipSegment(Point64& a, Point64& b, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY) {
    unsigned codeA = outcode(a, minX, minY, maxX, maxY);
    unsigned codeB = outcode(b, minX, minY, maxX, maxY);
    for (;;) {
        if ((codeA | codeB) == 0) return true;
        // Both ends lie beyond the same side, so nothing between them can be inside. Passing this
        // test also keeps the divisors below from being 0: if one end is beyond a side and the
        // other is not, their coordinates on that axis differ.
        if ((codeA & codeB) != 0) return false;
        const bool moveA = codeA != 0;
        Point64& p = moveA ? a : b;
        const unsigned code = moveA ? codeA : codeB;
        const Point64 p1 = a;
        const Point64 p2 = b;
        if (code & CODE_BOTTOM) {
            // With a = (0, 0), b = (10, 20) and maxY = 9, b moves to x = 0 + 9 * 10 / 20 = 4,
            // giving (4, 9). Dividing 10 by 20 first would lose the fraction and give x = 0.
            p.x = p1.x + (maxY - p1.y) * (p2.x - p1.x) / (p2.y - p1.y);
            p.y = maxY;
        } else if (code & CODE_TOP) {
            p.x = p1.x + (minY - p1.y) * (p2.x - p1.x) / (p2.y - p1.y);
            p.y = minY;
        } else if (code & CODE_RIGHT) {
            p.y = p1.y + (p2.y - p1.y) * (maxX - p1.x) / (p2.x - p1.x);
            p.x = maxX;
        } else {
            p.y = p1.y + (p2.y - p1.y) * (minX - p1.x) / (p2.x - p1.x);
            p.x = minX;
        }
        if (moveA) {
            codeA = outcode(a, minX, minY, maxX, maxY);
        } else {
            codeB = outcode(b, minX, minY, maxX, maxY);
        }
    }
}

// NaN fails the comparison and infinity exceeds the limit, so both are rejected before they are
// converted to integers.
bool usableEnd(float v) { return std::fabs(v) <= MAX_END_COORDINATE; }

int64_t squaredLength(const Point64& a, const Point64& b) {
    return (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
}

Vec2I imageSize(const KeyframeInfo& info) { return (*info.image)[0].size(); }

// Finds the point midway between the two viewing rays where they come closest, as rays through
// measured pixels seldom meet exactly. On false there is no point, and X must not be used.
bool triangulate(const KeyframeInfo& a, const Vec3F& directionA, const KeyframeInfo& b, const Vec3F& directionB,
                 Vec3F& X) {
    return AR::CV::MidPoint::twoPoints<float>(centreOf(a), directionA, centreOf(b), directionB, X, nullptr);
}

// A candidate with two observations: the reference keypoint and the match.
void appendCandidate(const Vec3F& X, const KeyframeInfo& reference, const Vec2F& pixel, const KeyframeInfo& other,
                     const Vec2F& match, float score, float weight, float angle,
                     MapPointsDensifierHelper::PointDataVector& candidates) {
    // Other steps build on this order: observation 0 is the reference, with score 0, and
    // observation 1 the match, which the duplicate checks read and from which calculateFinalScores
    // starts counting. The observations keep pointers to the keyframe records, which must outlive
    // the candidates.
    candidates.resize(candidates.size() + 1);
    MapPointsDensifierHelper::PointData& point = candidates[candidates.size() - 1];
    point.position = X;
    point.observations.clear();
    point.observations.push_back(MapPointsDensifierHelper::Observation{pixel, &reference, 0.0f, 1.0f, 0.0f});
    point.observations.push_back(MapPointsDensifierHelper::Observation{match, &other, score, weight, angle});
}

}  // namespace

// Plans the window search without touching an image: clips the segment, makes one window shape
// relative to its centre, and lists the centres along the line. centres is filled for
// SEGMENT_WINDOWS alone; the first two failures return before vertices is written.
MapPointsDensifierHelper::SEGMENT MapPointsDensifierHelper::planSegmentWindows(int64_t ax, int64_t ay, int64_t bx,
                                                                               int64_t by, const Vec2I& imageSize,
                                                                               Vec2F vertices[4],
                                                                               AR::Common::Vector<Vec2F>& centres) {
    centres.clear();
    Point64 a{ax, ay};
    Point64 b{bx, by};
    // The upper limits match the margin: in an image 640 wide, x runs from 4 to 635, and 635 is 4
    // short of the last pixel 639.
    if (!clipSegment(a, b, SEGMENT_MARGIN, SEGMENT_MARGIN, imageSize.getItem(0) - 5, imageSize.getItem(1) - 5))
        return SEGMENT_OUTSIDE;
    if (squaredLength(a, b) <= MIN_SQUARED_LENGTH_NEW) return SEGMENT_TOO_SHORT;
    const int64_t dx = b.x - a.x;
    const int64_t dy = b.y - a.y;
    // Walking the longer axis keeps the slope within -1..1 and its divisor away from 0, as a
    // segment that passed the length test is longer than 2 pixels.
    const bool steep = std::llabs(dy) > std::llabs(dx);
    // Along the longer axis from its smaller end.
    const Point64& start = steep ? (a.y <= b.y ? a : b) : (a.x <= b.x ? a : b);
    const Point64& end = (&start == &a) ? b : a;
    const float slope =
        steep ? float(end.x - start.x) / float(end.y - start.y) : float(end.y - start.y) / float(end.x - start.x);
    // s is how far the line drifts across over half a window. A slope of 0.5 gives s = 3 and, for
    // a line mainly along x, the corners (6, -0.5), (6, 6.5), (-6, 0.5) and (-6, -6.5). Opposite
    // corners are negatives of each other, as a symmetric polygon needs.
    const float s = slope * float(WINDOW_HALF_LENGTH);
    const float h = float(WINDOW_HALF_LENGTH);
    // A parallelogram 12 pixels along the line and 7 across it.
    if (steep) {
        vertices[0] = Vec2F(WINDOW_HALF_WIDTH - s, -h);
        vertices[1] = Vec2F(WINDOW_HALF_WIDTH + s, h);
        vertices[2] = Vec2F(s - WINDOW_HALF_WIDTH, h);
        vertices[3] = Vec2F(-WINDOW_HALF_WIDTH - s, -h);
    } else {
        vertices[0] = Vec2F(h, s - WINDOW_HALF_WIDTH);
        vertices[1] = Vec2F(h, s + WINDOW_HALF_WIDTH);
        vertices[2] = Vec2F(-h, WINDOW_HALF_WIDTH - s);
        vertices[3] = Vec2F(-h, -WINDOW_HALF_WIDTH - s);
    }
    const int64_t first = steep ? start.y : start.x;
    const int64_t last = steep ? end.y : end.x;
    // Not even the first centre, 6 pixels in, would lie before the end.
    if (last <= first + WINDOW_HALF_LENGTH) return SEGMENT_WITHOUT_WINDOW;
    // A segment 30 pixels long gets centres at 6, 17 and 28, with windows over 0..12, 11..23 and
    // 22..34: the last one may reach past the end of the segment.
    for (int64_t k = WINDOW_HALF_LENGTH; first + k < last; k += WINDOW_STEP) {
        const float along = float(first + k);
        const float across = float(steep ? start.x : start.y) + slope * float(k);
        centres.push_back(steep ? Vec2F(across, along) : Vec2F(along, across));
    }
    return SEGMENT_WINDOWS;
}

// The sign counts here: a negative determinant means a mirrored patch and is refused along with a
// near-zero one. NaN is refused too, since the comparison fails.
bool MapPointsDensifierHelper::segmentWarpIsStable(const Matrix22F& A) {
    const float det = A.getItem(0, 0) * A.getItem(1, 1) - A.getItem(0, 1) * A.getItem(1, 0);
    if (det >= MIN_WARP_DETERMINANT) return true;
    AR_LOG_DEBUG("MapPointsDensifierHelper::searchEpipolarLineSegment(): Patch warping matrix is unstable");
    return false;
}

// Unlike segmentWarpIsStable this takes the absolute value, so a mirroring warp with determinant
// -0.5 passes and a collapsed one fails.
bool MapPointsDensifierHelper::warpIsNonDegenerate(const Matrix22F& A) {
    const float det = A.getItem(0, 0) * A.getItem(1, 1) - A.getItem(0, 1) * A.getItem(1, 0);
    return std::fabs(det) >= MIN_WARP_DETERMINANT;
}

// Projects two depths on the keypoint's ray into the other image and searches the segment between
// them. With averageDepth 2 and minFactDepth 0.5 the ends lie at depths 1 and 40. An averageDepth
// of 0 puts both ends at the same place, so nothing is searched.
void MapPointsDensifierHelper::searchEpipolarLineWithNCCnew(const KeyframeInfo& reference, const Vec2F& pixel,
                                                            const KeyframeInfo& other, float weight, CameraList cameras,
                                                            int minScoreNCC, float minFactDepth,
                                                            PointDataVector& candidates) {
    if (!reference.image || reference.image->size() == 0 || !other.image || other.image->size() == 0) return;
    const Vec2F n = pixelToImagePlane(cameraOf(cameras, reference), pixel);
    Matrix33F R;
    Vec3F t;
    relativePose(reference, other, R, t);
    const float d = reference.averageDepth;
    // z is 1, so multiplying the ray by a number gives the point at just that depth.
    const Vec3F ray(n.getItem(0), n.getItem(1), 1.0f);
    // The segment lies in the other keyframe's image: its own camera projects it.
    const Camera& otherCamera = cameraOf(cameras, other);
    const Vec2F nearPixel = cameraToPixel(otherCamera, R * (ray * (d * minFactDepth)) + t);
    const Vec2F farPixel = cameraToPixel(otherCamera, R * (ray * (d * FAR_DEPTH_FACTOR)) + t);
    if (!usableEnd(nearPixel.getItem(0)) || !usableEnd(nearPixel.getItem(1)) || !usableEnd(farPixel.getItem(0)) ||
        !usableEnd(farPixel.getItem(1)))
        return;
    Vec2F vertices[4];
    const SEGMENT segment = planSegmentWindows(std::llround(nearPixel.getItem(0)), std::llround(nearPixel.getItem(1)),
                                               std::llround(farPixel.getItem(0)), std::llround(farPixel.getItem(1)),
                                               imageSize(other), vertices, windowCentres);
    // Relies on the order of the SEGMENT values. SEGMENT_WITHOUT_WINDOW passes, but its list of
    // centres is empty and the loop does nothing.
    if (segment < SEGMENT_WITHOUT_WINDOW) return;
    searchPolygon.setup(vertices, 4);
    // A window checks its matches against the candidates of the window before
    // it, which overlaps it.
    uint32_t firstIndexToCheck = 0;
    for (const Vec2F& centre : windowCentres) {
        const uint32_t countBefore = candidates.size();
        searchEpipolarLineSegment(reference, pixel, other, centre, searchPolygon, cameras, minScoreNCC, weight,
                                  firstIndexToCheck, candidates);
        // If the windows add 3, 2 and 1 candidates, the second checks indices 0 to 2 and the third
        // 3 to 4.
        firstIndexToCheck = countBefore;
    }
}

// Searches one window. The point X seen at the centre stands for the whole window: it decides
// depth, angle and patch warp once, and the matches then get points of their own.
void MapPointsDensifierHelper::searchEpipolarLineSegment(const KeyframeInfo& reference, const Vec2F& pixel,
                                                         const KeyframeInfo& other, const Vec2F& centre,
                                                         const AR::CV::RasterSymmetricPolygon& shape,
                                                         CameraList cameras, int minScoreNCC, float weight,
                                                         uint32_t firstIndexToCheck, PointDataVector& candidates) {
    const Camera& referenceCamera = cameraOf(cameras, reference);
    const Camera& otherCamera = cameraOf(cameras, other);
    const Vec3F referenceRay = rayDirection(reference, pixelToImagePlane(referenceCamera, pixel));
    Vec3F X;
    if (!triangulate(reference, referenceRay, other, rayDirection(other, pixelToImagePlane(otherCamera, centre)), X))
        return;
    const float minAngle = config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.extraValue;
    // The negated comparisons also turn away NaN. X must lie in front of both cameras and be seen
    // under an angle above the minimum, as nearly parallel rays fix the depth poorly.
    if (!(depthIn(reference, X) > 0.0f && depthIn(other, X) > 0.0f)) return;
    if (!(rayAngle(X, centreOf(reference), centreOf(other)) > minAngle)) return;

    Matrix22F A;
    // The surface at X is taken to face the reference camera, as its real normal is not known
    // here.
    if (!WarpingMatrix::compute_WithNormal_Accurate(X, Vec3F(centreOf(reference) - X), worldToCamera(reference),
                                                    referenceCamera, worldToCamera(other), otherCamera, A))
        return;
    if (!segmentWarpIsStable(A)) return;
    AR::CV::PatchMatch8x8::Patch patch;
    if (!WarpingMatrix::getWarpedPatchFromBestScale(reference.image, A, pixel, patch)) {
        AR_LOG_VERBOSE(
            "MapPointsDensifierHelper::searchEpipolarLineSegment(): Search patch at <%d, %d> is outside "
            "the keyframe image",
            int(pixel.getItem(0)), int(pixel.getItem(1)));
        return;
    }
    const Vec2I position(int(centre.getItem(0)), int(centre.getItem(1)));
    const AR::CV::PatchMatch8x8::RESULT status = patchMatcher.findAll(
        (*other.image)[0], patch, position, shape, windowMatcherConfig(minScoreNCC), float(minScoreNCC));
    if (status != AR::CV::PatchMatch8x8::RESULT_OK) return;
    // Fixed before the loop, so matches of this window are compared with those of the window
    // before and not with each other.
    const uint32_t countAtEntry = candidates.size();
    const float duplicate = WINDOW_DUPLICATE_DISTANCE * WINDOW_DUPLICATE_DISTANCE;
    for (const AR::CV::PatchMatch8x8::Match& match : patchMatcher.matches) {
        bool seen = false;
        for (uint32_t i = firstIndexToCheck; i < countAtEntry && !seen; ++i) {
            const Vec2F& earlier = candidates[i].observations[1].pixel;
            seen = AR::Math::squaredNorm(Vec2F(earlier - match.position)) <= duplicate;
        }
        if (seen) continue;
        // Y comes from the matched pixel itself, and the stored angle belongs to Y rather than to
        // X.
        Vec3F Y;
        if (!triangulate(reference, referenceRay, other,
                         rayDirection(other, pixelToImagePlane(otherCamera, match.position)), Y))
            continue;
        appendCandidate(Y, reference, pixel, other, match.position, match.score, weight,
                        rayAngle(Y, centreOf(reference), centreOf(other)), candidates);
    }
}

// F must belong to this pair, from reference to other, as it turns the keypoint into the line la *
// x + lb * y + lc = 0 in the other image.
void MapPointsDensifierHelper::searchEpipolarLineWithNCCold(const KeyframeInfo& reference, const Vec2F& pixel,
                                                            const KeyframeInfo& other, const Matrix33F& F, float weight,
                                                            CameraList cameras, int minScoreNCC,
                                                            PointDataVector& candidates) {
    if (!reference.image || reference.image->size() == 0 || !other.image || other.image->size() == 0) return;
    const Vec2F n = pixelToImagePlane(cameraOf(cameras, reference), pixel);
    const Vec3F line = F * Vec3F(pixel.getItem(0), pixel.getItem(1), 1.0f);
    const float la = line.getItem(0), lb = line.getItem(1), lc = line.getItem(2);
    // A vertical line has no ends at x = 0 and x = W: the keypoint is skipped.
    if (lb == 0.0f) return;
    const Vec2I size = imageSize(other);
    const float W = float(size.getItem(0));
    // The line's heights at the left and right edges. For the line (1, -2, 10) and W = 640, y0 = 5
    // and y1 = (-10 - 640) / -2 = 325.
    const float y0 = -lc / lb;
    const float y1 = (-lc - la * W) / lb;
    if (!usableEnd(y0) || !usableEnd(y1)) return;
    Point64 a{0, int64_t(y0)};
    Point64 b{int64_t(size.getItem(0)), int64_t(y1)};
    if (!clipSegment(a, b, 0, 0, size.getItem(0) - 1, size.getItem(1) - 1)) return;
    if (squaredLength(a, b) <= MIN_SQUARED_LENGTH_OLD) return;

    const Camera& otherCamera = cameraOf(cameras, other);
    const int64_t dx = b.x - a.x;
    const int64_t dy = b.y - a.y;
    const bool steep = std::llabs(dy) > std::llabs(dx);
    const int64_t steps = steep ? std::llabs(dy) : std::llabs(dx);
    const int64_t direction = (steep ? dy : dx) > 0 ? 1 : -1;
    // Change across per step. Dividing by the absolute length keeps the sign right when the walk
    // runs towards smaller coordinates.
    const float slope = steep ? float(dx) / float(std::llabs(dy)) : float(dy) / float(std::llabs(dx));
    // The half pixel makes the later truncation round to the nearest pixel.
    const float startAcross = float(steep ? a.x : a.y) + 0.5f;
    // From (0, 5) to (10, 0) the slope is -0.5, and step 3 gives along 3 and across int(5.5 - 1.5)
    // = 4. The end point b itself is not visited.
    for (int64_t k = 0; k < steps; ++k) {
        const int along = int((steep ? a.y : a.x) + direction * k);
        const int across = int(startAcross + slope * float(k));
        const Vec2F p = steep ? Vec2F(float(across), float(along)) : Vec2F(float(along), float(across));
        doNCC(reference, pixel, n, other, p, pixelToImagePlane(otherCamera, p), weight, cameras, minScoreNCC,
              candidates);
    }
}

// Tests one pixel of the walk: triangulate, check depth and angle, correlate, drop repeats, then
// triangulate again at the refined match. The geometric tests come first and spare the correlation
// where they fail.
void MapPointsDensifierHelper::doNCC(const KeyframeInfo& reference, const Vec2F& pixel, const Vec2F& normalised,
                                     const KeyframeInfo& other, const Vec2F& otherPixel, const Vec2F& otherNormalised,
                                     float weight, CameraList cameras, int minScoreNCC, PointDataVector& candidates) {
    const Vec3F referenceRay = rayDirection(reference, normalised);
    Vec3F X;
    if (!triangulate(reference, referenceRay, other, rayDirection(other, otherNormalised), X)) return;
    const float angle = rayAngle(X, centreOf(reference), centreOf(other));
    const float minAngle = config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.extraValue;
    if (!(depthIn(reference, X) > 0.0f && depthIn(other, X) > 0.0f && angle > minAngle)) return;
    AR::Math::Vec2D refined;
    const int score =
        internalNCC(reference, other, X, Vec3F(centreOf(reference) - X), pixel, otherPixel, cameras, refined);
    if (score < minScoreNCC) return;
    const Vec2F match(float(refined.getItem(0)), float(refined.getItem(1)));
    if (candidates.size() > 0) {
        // Neighbouring pixels of the walk can refine to the same match. Comparing with the last
        // candidate catches such runs without going through the whole list.
        const Vec2F& last = candidates[candidates.size() - 1].observations[1].pixel;
        if (AR::Math::length(Vec2F(last - match)) <= PIXEL_DUPLICATE_DISTANCE) return;
    }
    Vec3F Y;
    if (!triangulate(reference, referenceRay, other,
                     rayDirection(other, pixelToImagePlane(cameraOf(cameras, other), match)), Y))
        return;
    appendCandidate(Y, reference, pixel, other, match, float(score), weight, angle, candidates);
}

}  // namespace Mapper
}  // namespace SLAM
