/*
 * Finds where map points appear in a search image by matching a small patch cut from a keyframe
 * that saw the point. A search projects the point with the given pose, chooses a reference
 * observation, computes the affine warp between the two views, cuts the warped patch from a
 * keyframe pyramid level and matches it around the prediction; the result is scaled back to
 * full-resolution pixels. The alignment search replaces the matching step by an iterative
 * registration of a larger template. PointKind lets the same templates serve the source map and
 * the tracker's map, and the dispatching functions at the end pick the search from the configured
 * method. The finder keeps scale statistics and matcher results as members, so calls on one
 * instance share that state.
 */
#include "SLAM/mappointfinder/MapPointFinder.h"

#include "SLAM/trackermap/Keyframe.h"
#include "SLAM/map/SourceKeyframe.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/mappointfinder/Tool.h"
#include "SLAM/mappointfinder/WarpingMatrix.h"

#include "AR/CV/Align/ESMEstimator.h"
#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"
#include "AR/Common/ArrayView.h"
#include "AR/Common/FlatCopy.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/MemoryBlock.h"
#include "AR/Common/NumpyDumpImpl.h"

#include "visilib_imgfilter.h"
#include "visilib_warp.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace SLAM {

using AR::Math::Matrix22F;
using AR::Math::Matrix33F;
using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec3F;

namespace {

typedef ObservedMapPoint::STATUS STATUS;
typedef Config_SLAM::Config_MapPointFinder Methods;

// Within 30 degrees of the new viewing direction.
const float kCandidateCosine = 0.8660254f;
// Limits on the keyframe pixels per search-level pixel that keyframeLevel accepts. The upper limit
// still lets level 5 through for areas from 512 up when the stack has at least six images; the
// callers refuse levels above 4 themselves.
const float kMinArea = 0.001f;
const float kMaxArea = 1000.0f;
// Used by the old search on the warp after it is scaled to the search level. At level 2 the
// determinant shrinks by 16, so the full-resolution warp needs a determinant of at least 0.016.
const float kMinDeterminant = 0.001f;
// The geometric midpoints 2 * 4^i between the keyframe levels' pixel areas.
const float kLevelAreaThresholds[8] = {2.0f, 8.0f, 32.0f, 128.0f, 512.0f, 2048.0f, 8192.0f, 32768.0f};
// Passed by the old search and by the last step of the ellipse search; the other searches read
// their threshold from the tracker configuration.
const int kOldVarianceThreshold = 1500;
// The alignment yields an error, not a correlation, so locatePointByESM reports this constant on
// success and 0 when it refuses the result.
const float kESMScore = 120.0f;
const double kESMMinStepNorm = 1e-5;
const double kESMMinRmsError = 0.01;

// Shared by all finders in the process and atomic, because searches on different threads may lose
// observations at the same time.
std::atomic<uint32_t> s_lostObservations{0};

// The finder's debug dump: made with its header when the library is loaded;
// no rows are written.
const char* kBestObservationColumns[7] = {"keyframeTimestamp", "mapPointId",   "bestObsKfId", "bestObsKfTimestamp",
                                          "bestObsPix",        "predictedLoc", "measuredLoc"};
// The type parameters follow the column names above one for one, so a column added to one list
// must be added at the same place in the other.
typedef AR::Common::NumpyDumpImpl<int64_t, int32_t, int32_t, int64_t, Vec2F, Vec2F, Vec2F> BestObservationDump;
BestObservationDump s_bestObservationDump(AR::Common::ArrayView<const char*>(kBestObservationColumns, 7),
                                          "BestObsInfoMPF.npy");

// Exact for negative exponents too: pow2(-3) is 0.125. Scaling by such a factor adds no rounding
// error in the normal float range.
float pow2(int exponent) { return std::ldexp(1.0f, exponent); }

// Logs and returns. A failed check therefore does not stop a search by itself; where it must end,
// the caller returns a status next to the report.
void report(const char* expression, const char* function, int line) {
    AR::Common::logError(expression, __FILE__, function, line);
}
// A macro rather than a function, so that the function name and line recorded are those of the
// place that reports.
#define MPF_REPORT(expression) report(expression, __PRETTY_FUNCTION__, __LINE__)

// ---- the two kinds of map point ----

template <class POINT>
struct PointKind;

// Gives the templates one set of names for both kinds of map point. Whatever a template uses
// through Kind must exist in both specialisations with the same meaning.
template <>
struct PointKind<SourceMapPoint> {
    typedef SourceMap MapType;
    typedef SourceMapPoint::Observation Observation;
    typedef SourceKeyframe KeyframeType;

    static bool hasObservations(const SourceMapPoint& point) { return point.getNumObservations() > 0; }
    // Empty slots and observations without a keyframe id are skipped.
    template <class F>
    static void forEachObservation(const SourceMapPoint& point, F f) {
        const SourceMapPoint::ObservationContainer& observations = point.getObservations();
        for (auto it = observations.begin(); it != observations.end(); ++it) {
            const Observation* observation = *it;
            if (!observation || !observation->getKeyframeId().isUniqueIdValid()) continue;
            f(*observation);
        }
    }
    // The callers take null to mean that the map has no such keyframe, and skip the observation or
    // end the search.
    static const KeyframeType* keyframe(const SourceMap& map, const Observation& observation) {
        return map.getKeyframeSet().getKeyframe(observation.getKeyframeId());
    }
    // A plain pointer without a reference of its own; warpReferencePatch takes one for as long as
    // the vision library reads the pixels.
    static const AR::CV::ImageStack* images(const KeyframeType& keyframe) { return keyframe.getCameraImage().get(); }
    // The translation of this pose is the camera centre in the world and the third column of its
    // rotation is the viewing axis. getBestObservation reads both directly, so the two pose
    // accessors must not be swapped.
    static const Pose& cameraToWorld(const KeyframeType& keyframe) { return keyframe.getInversePose(); }
    static const Pose& worldToCamera(const KeyframeType& keyframe) { return keyframe.getPose(); }
    // Reported by the getter when missing.
    static const Camera* camera(const KeyframeType& keyframe) { return keyframe.getIntrinsicCamera(); }
    static Vec3F normal(const SourceMapPoint& point) { return point.getPatchNormal(); }
};

// The tracker-side counterpart. Its observations are elements of an array rather than pointers, so
// there are no empty slots to skip.
template <>
struct PointKind<MapPoint> {
    typedef Map MapType;
    typedef MapPoint::Observation Observation;
    typedef Keyframe KeyframeType;

    static bool hasObservations(const MapPoint& point) { return point.getNumObservations() > 0; }
    template <class F>
    static void forEachObservation(const MapPoint& point, F f) {
        // getBestObservation keeps the address of what it receives here, so f must be given the
        // stored element and not a local copy.
        for (uint32_t i = 0; i < point.getNumObservations(); ++i) f(point.getObservations()[i]);
    }
    static const KeyframeType* keyframe(const Map& map, const Observation& observation) {
        return map.getKeyframe(observation.keyframeId);
    }
    static const AR::CV::ImageStack* images(const KeyframeType& keyframe) { return keyframe.cameraImage.get(); }
    static const Pose& cameraToWorld(const KeyframeType& keyframe) { return keyframe.inversePose; }
    static const Pose& worldToCamera(const KeyframeType& keyframe) { return keyframe.pose; }
    static const Camera* camera(const KeyframeType& keyframe) {
        // The getter is called before the null test so that a missing camera is reported; the
        // pointer is handed out only when the keyframe has a camera.
        const Camera& camera = keyframe.getIntrinsicCamera();  // reports when missing
        return keyframe.camera ? &camera : nullptr;
    }
    static Vec3F normal(const MapPoint& point) { return point.getPatchNormal(); }
};

// A keyframe without a camera image (or with an empty stack) cannot give a patch.
bool hasImage(const AR::CV::ImageStack* stack) { return stack && stack->size() > 0; }

// ---- geometry shared by the searches ----

struct Projection {
    // The third coordinate is the depth by which u, v and both pixels are formed, so those mean
    // something only when it is positive.
    Vec3F X;  // camera coordinates
    float u;  // normalised
    float v;
    Vec2F p;   // pinhole pixel
    Vec2F pd;  // distorted pixel
};

// Projects P without testing its depth: depth 0 gives infinite or NaN pixels, and a point behind
// the camera gives a mirrored pixel that looks ordinary. The depth test is left to the steps that
// follow. With fx = 500, cx = 320 and X = (0.2, 0, 2), u is 0.1 and the pinhole x is 370.
void project(const Pose& pose, const Camera& camera, const Vec3F& P, Vec3F* cameraPoint, Projection& out) {
    out.X = pose * P;
    // Written before any test, so the caller has the camera coordinates even when the search then
    // fails.
    if (cameraPoint) *cameraPoint = out.X;
    out.u = out.X.getItem(0) / out.X.getItem(2);
    out.v = out.X.getItem(1) / out.X.getItem(2);
    const float fx = camera.focalLength.getItem(0), fy = camera.focalLength.getItem(1);
    const float cx = camera.principalPoint.getItem(0), cy = camera.principalPoint.getItem(1);
    out.p = Vec2F(fx * out.u + cx, fy * out.v + cy);
    // The lens model works on normalised coordinates, so the pinhole pixel is taken back through
    // invFocalLength first. That must be the reciprocal of focalLength for p and pd to describe
    // the same point.
    const Camera::Vec2 d = camera.distort(Camera::Vec2((out.p.getItem(0) - cx) * camera.invFocalLength.getItem(0),
                                                       (out.p.getItem(1) - cy) * camera.invFocalLength.getItem(1)));
    out.pd = Vec2F(fx * d.getItem(0) + cx, fy * d.getItem(1) + cy);
}

// The border test of the searches: true when pd lies too close to the border.
bool nearBorder(const Vec2F& pd, const Camera& camera, float border) {
    // The near limits are accepted and the far ones refused: for a width of 640 and a border of 8,
    // x passes from 8 up to but not including 632. A NaN coordinate makes every comparison false
    // and passes here; searchCentre turns it away later.
    return pd.getItem(0) < border || pd.getItem(1) < border || pd.getItem(0) >= camera.imageSize.getItem(0) - border ||
           pd.getItem(1) >= camera.imageSize.getItem(1) - border;
}

bool finite(const Vec2F& v) { return std::isfinite(v.getItem(0)) && std::isfinite(v.getItem(1)); }

// The integer search centre on the search level, or false when the prediction
// is not a number (no search position at all).
bool searchCentre(const Vec2F& pd, int level, Vec2I& centre) {
    // Scales by 2^-level and cuts the fraction off: (325.9, 201) at level 1 becomes (162, 100).
    // The limit of 1e9 keeps the conversion to int defined for huge values, and the finite test
    // covers NaN and infinity.
    const float f = pow2(-level);
    const Vec2F scaled = pd * f;
    if (!finite(scaled) || std::fabs(scaled.getItem(0)) > 1e9f || std::fabs(scaled.getItem(1)) > 1e9f) return false;
    centre = Vec2I(int(scaled.getItem(0)), int(scaled.getItem(1)));
    return true;
}

// From the search level to full-resolution pixel centres of a 2x2-averaged pyramid.
Vec2F upscale(const Vec2F& position, int level) {
    if (level <= 0) return position;
    // A pixel of level L covers 2^L full-resolution pixels, whose middle lies 2^(L-1) - 0.5 after
    // the first. At level 2, position 10 becomes 10 * 4 + 1.5 = 41.5, the middle of pixels 40 to
    // 43.
    const float s = pow2(level), shift = pow2(level - 1) - 0.5f;
    return Vec2F(position.getItem(0) * s + shift, position.getItem(1) * s + shift);
}

void checkFoundPosition(const Vec2F& out, const Camera& camera) {
    // The condition is negated as a whole so that a NaN position is reported too. It is a report
    // only: the caller still returns the position as found.
    if (!(out.getItem(0) > 0 && out.getItem(1) > 0 && out.getItem(0) < camera.imageSize.getItem(0) - 1 &&
          out.getItem(1) < camera.imageSize.getItem(1) - 1)) {
        MPF_REPORT(
            "outPosPix(0) > 0 && outPosPix(1) > 0 && outPosPix(0) < camera.size()(0) - 1 && outPosPix(1) < "
            "camera.size()(1) - 1");
    }
}

// A zero determinant makes the reciprocal infinite, which leaves infinite or NaN entries and so
// gives false. There is no threshold here: a tiny determinant with a finite inverse passes, and
// the callers add their own limits. Both outputs are written even when the result is false.
bool invert(const Matrix22F& M, Matrix22F& inverse, float& det) {
    det = M.getItem(0, 0) * M.getItem(1, 1) - M.getItem(0, 1) * M.getItem(1, 0);
    const float inv = 1.0f / det;
    inverse = Matrix22F(inv * M.getItem(1, 1), -inv * M.getItem(0, 1), -inv * M.getItem(1, 0), inv * M.getItem(0, 0));
    return std::isfinite(inverse.getItem(0, 0)) && std::isfinite(inverse.getItem(0, 1)) &&
           std::isfinite(inverse.getItem(1, 0)) && std::isfinite(inverse.getItem(1, 1));
}

// The keyframe level whose pixel area is nearest `area` (keyframe full-resolution
// pixels per search-level pixel): the first i below n with 2 * 4^i > area, n the
// highest level considered. False for an area outside [0.001, 1000] (or not a
// number).
bool keyframeLevel(float area, uint32_t numImages, int& k) {
    // Written as a negated range so that NaN fails. For an area of 10 and five images, 2 and 8 are
    // not above 10 but 32 is, so k becomes 2, whose pixels cover 16 full-resolution pixels.
    if (!(area >= kMinArea && area <= kMaxArea)) return false;
    // At most 8 images count because the threshold table has eight entries. The stack must not be
    // empty, or n would be -1 and k no valid index; the callers have tested hasImage before they
    // come here.
    const int n = int(std::min<uint32_t>(numImages, 8u)) - 1;
    // Kept when no threshold exceeds the area: with two images an area of 10 ends at level 1, the
    // coarsest there is.
    k = n;
    for (int i = 0; i < n; ++i) {
        if (kLevelAreaThresholds[i] > area) {
            k = i;
            break;
        }
    }
    return true;
}

// The rows of the level image that the stride-less warp reads, packed: the box
// of the four corner samples and their right and lower neighbours. Samples,
// corner test and result are those of the warp on the whole image.
int warpPacked(const AR::CV::Image8& image, const int32_t centre[2], const int32_t matrix[4], uint8_t* patch) {
    const int width = image.size().getItem(0), height = image.size().getItem(1);
    const int pitch = image.bufferSize().getItem(0);
    // The library call takes a width but no pitch, so it expects each row right after the previous
    // one. When the image is stored that way it can be read in place.
    if (pitch == width) return vslTransformAffine8x8u8(image.pixels(), width, height, centre, matrix, patch);
    // The largest 16.16 coordinate whose right or lower neighbour still exists. For width 100 its
    // whole part is 98, so the neighbour is column 99.
    const int64_t maxX = (int64_t(width - 1) << 16) - 1, maxY = (int64_t(height - 1) << 16) - 1;
    int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
    for (int corner = 0; corner < 4; ++corner) {
        // The patch samples offsets -4 to 3 in each direction. An affine map takes its extremes at
        // the corners, so testing these four bounds all 64 samples.
        const int64_t dj = (corner & 1) ? 3 : -4, di = (corner & 2) ? 3 : -4;
        // Computed in 64 bits, since a centre plus several matrix multiples can exceed 32 bits
        // even when each value fits.
        const int64_t x = int64_t(centre[0]) + int64_t(matrix[0]) * dj + int64_t(matrix[1]) * di;
        const int64_t y = int64_t(centre[1]) + int64_t(matrix[2]) * dj + int64_t(matrix[3]) * di;
        // Any nonzero result becomes STATUS_NO_REFERENCE_PATCH in warpReferencePatch. This test
        // also makes the shifts below act on non-negative numbers and keeps the box inside the
        // image.
        if (x < 0 || x > maxX || y < 0 || y > maxY) return 1;
        // The shift drops the 16 fraction bits; the extra 1 at the upper bounds makes room for the
        // neighbour that interpolation reads.
        x0 = std::min(x0, x >> 16);
        x1 = std::max(x1, (x >> 16) + 1);
        y0 = std::min(y0, y >> 16);
        y1 = std::max(y1, (y >> 16) + 1);
    }
    const int boxWidth = int(x1 - x0 + 1), boxHeight = int(y1 - y0 + 1);
    // One buffer per thread, reused from call to call, so parallel searches do not overwrite each
    // other's rows and repeated searches seldom allocate.
    thread_local AR::Common::Vector<uint8_t> box;
    box.resize(uint32_t(boxWidth * boxHeight));
    // A size other than the requested one means that the buffer could not be provided, and copying
    // into it would run past its end.
    if (box.size() != uint32_t(boxWidth * boxHeight)) return -1;
    for (int y = 0; y < boxHeight; ++y) {
        // The source advances by the image's pitch and the destination by the box width, which
        // removes the gap between rows.
        std::memcpy(&box[uint32_t(y * boxWidth)], image.pixels() + (y0 + y) * pitch + x0, size_t(boxWidth));
    }
    // Only whole pixels are subtracted, so the fraction and with it the interpolation weights stay
    // the same. With an identity warp and x = 50.25, the corners lie at 46.25 and 53.25, the box
    // runs from column 46 to 54, and the centre in the box is 4.25.
    const int32_t inBox[2] = {int32_t(centre[0] - (x0 << 16)), int32_t(centre[1] - (y0 << 16))};
    return vslTransformAffine8x8u8(&box[0], boxWidth, boxHeight, inBox, matrix, patch);
}

// From M (keyframe steps to search steps, full resolution) the keyframe level k
// and W, which maps search-level steps to level-k steps. False when M cannot be
// inverted or the area is out of range.
bool referenceWarp(const Matrix22F& M, int level, uint32_t numImages, int& k, Matrix22F& W) {
    // Worked example: if M doubles lengths and level is 2, the inverse halves them, its
    // determinant is 0.25 and the area is 0.25 * 16 = 4. keyframeLevel then gives k = 1, provided
    // the stack has two images, and W is 0.5 * 4 * 0.5 = 1, so one search-level step is one step
    // on keyframe level 1.
    Matrix22F Mi;
    float det = 0.0f;
    if (!invert(M, Mi, det)) return false;
    // Keyframe full-resolution pixels per search-level pixel.
    const float area =
        std::fabs(Mi.getItem(0, 0) * Mi.getItem(1, 1) - Mi.getItem(0, 1) * Mi.getItem(1, 0)) * pow2(2 * level);
    if (!keyframeLevel(area, numImages, k)) return false;
    // Multiplying by 2^level turns a search-level step into full-resolution search pixels, the
    // inverse warp turns those into keyframe pixels, and 2^-k brings them to level k.
    W = Mi * (pow2(level) * pow2(-k));
    return true;
}

// The warp of the new searches (keyframe steps to search steps): through the
// lenses for NEW_METHOD_RADIAL_DIST, else pinhole with one-sided differences at
// the normalised projection c, or central ones for NEW_METHOD_CENTRAL_DIFFERENCE.
bool newSearchWarp(Config_SLAM::Config_MapPointFinder::METHOD method, const Vec3F& P, const Vec3F& N, const Vec2F& c,
                   const Pose& keyframePose, const Camera& keyframeCamera, const Pose& pose, const Camera& camera,
                   Matrix22F& M) {
    // This route goes through both lens models and takes no c. Every method other than this one
    // uses the pinhole warp below, which ignores lens distortion.
    if (method == Methods::NEW_METHOD_RADIAL_DIST) {
        return WarpingMatrix::compute_WithNormal_Accurate(P, N, keyframePose, keyframeCamera, pose, camera, M);
    }
    return WarpingMatrix::compute_WithNormal_Fast(P, N, c, keyframePose, keyframeCamera, pose, camera, M,
                                                  method == Methods::NEW_METHOD_CENTRAL_DIFFERENCE);
}

// The routes differ in who samples and how rows are addressed: ImageOps in software, the library
// call without a pitch on packed rows, or the library call that accepts a pitch. All start from
// the same fixed-point centre and matrix.
enum class PatchWarp { SOFTWARE, LIBRARY_PACKED, LIBRARY_STRIDED };

// The reference patch: level k of the keyframe's pyramid sampled around centre
// through W (search-level steps to level-k steps). Status 6 when filled, 3 for a
// warp beyond 16.16 fixed point, 1 when the patch leaves the image.
STATUS warpReferencePatch(const AR::CV::ImageStack& stack, int k, const Matrix22F& W, const Vec2F& centre,
                          PatchWarp route, AR::CV::NCCPatch8x8& patch) {
    int32_t fixedCentre[2], fixedMatrix[4];
    // Converted before the routes part, so that each of them samples with the same 16.16 numbers
    // and a warp that does not fit is refused once for all.
    if (!WarpingMatrix::toFixedPoint(centre, W, fixedCentre, fixedMatrix)) return ObservedMapPoint::STATUS_WARP_FAILED;
    // k must be a valid index of the stack, and centre must already be in pixels of that level;
    // neither is tested here.
    const AR::CV::Image8& levelImage = stack[uint32_t(k)];
    if (route == PatchWarp::SOFTWARE) {
        typedef AR::Math::Fx32_T<16> Fixed;
        // fromRaw takes over the bits as they are; treating them as ordinary integers would scale
        // them by 65536.
        const AR::Math::Vec2X32 position(Fixed::fromRaw(fixedCentre[0]), Fixed::fromRaw(fixedCentre[1]));
        const AR::Math::Matrix22X32 matrix(Fixed::fromRaw(fixedMatrix[0]), Fixed::fromRaw(fixedMatrix[1]),
                                           Fixed::fromRaw(fixedMatrix[2]), Fixed::fromRaw(fixedMatrix[3]));
        return AR::CV::ImageOps::transform(levelImage, position, matrix, patch, false)
                   ? ObservedMapPoint::STATUS_FOUND
                   : ObservedMapPoint::STATUS_NO_REFERENCE_PATCH;
    }
    // The pyramid stays referenced while the library reads it.
    const AR::Common::SmartPtr<const AR::CV::ImageStack> hold(&stack);
    // The library routes receive a bare pointer, so a level without pixels has to be stopped
    // before the call.
    if (!levelImage.pixels()) return ObservedMapPoint::STATUS_NO_REFERENCE_PATCH;
    const int rc = route == PatchWarp::LIBRARY_PACKED
                       ? warpPacked(levelImage, fixedCentre, fixedMatrix, patch.pixels)
                       : vslTransformAffine8x8u8_v2(levelImage.pixels(), levelImage.size().getItem(0),
                                                    levelImage.size().getItem(1), levelImage.bufferSize().getItem(0),
                                                    fixedCentre, fixedMatrix, patch.pixels, 8);
    // The library writes the 64 pixels and nothing else of the patch, so its flags are set here to
    // a defined value.
    patch.flags = 0;
    // Covers both a patch that leaves the image and a failed row buffer in warpPacked; the caller
    // cannot tell them apart.
    return rc == 0 ? ObservedMapPoint::STATUS_FOUND : ObservedMapPoint::STATUS_NO_REFERENCE_PATCH;
}

// The keyframe of the reference observation with its image and camera: status
// 6 when usable, else 12 (no keyframe), 1 (no image, reported) or 3 (no camera,
// reported by the getter).
template <class KIND>
STATUS referenceKeyframe(const typename KIND::MapType& map, const typename KIND::Observation& observation,
                         const typename KIND::KeyframeType*& keyframe, const Camera*& keyframeCamera) {
    // The outputs may be used only with STATUS_FOUND. On failure the keyframe may already be set,
    // while the camera has not been looked up unless the image test passed.
    keyframe = KIND::keyframe(map, observation);
    if (!keyframe) return ObservedMapPoint::STATUS_NO_OBSERVATION;
    if (!hasImage(KIND::images(*keyframe))) {
        MPF_REPORT("keyframe->getCameraImage()");
        return ObservedMapPoint::STATUS_NO_REFERENCE_PATCH;
    }
    keyframeCamera = KIND::camera(*keyframe);
    return keyframeCamera ? ObservedMapPoint::STATUS_FOUND : ObservedMapPoint::STATUS_WARP_FAILED;
}

}  // namespace

// ---- the caller's observation ----

bool getPrecomputedBestObservation(const MapPoint& point, const Map& map, const ObservationId::UniqueId* observationId,
                                   const MapPoint::Observation*& observation) {
    // True with a null observation means that no id was given; false means that one was given but
    // cannot be used. chooseObservation looks at the pointer alone, so in both cases it goes on to
    // the automatic choice.
    observation = nullptr;
    if (!observationId || *observationId == ObservationId::INVALID_UNIQUEID) return true;
    const MapPoint::Observation* found = point.getObservation(*observationId);
    if (!found) {
        // The incremented value is taken from the atomic operation itself, so two threads losing
        // observations at once log different totals.
        const uint32_t lost = ++s_lostObservations;
        AR_LOG_INFO("MapPoint Observation lost: MapPtId: %d  ObsId: %d (%d observations) - Overall lost: %d",
                    int(AR::Common::idValue(point.getUniqueId())), int(AR::Common::idValue(*observationId)),
                    int(point.getNumObservations()), int(lost));
        return false;
    }
    const Keyframe* keyframe = map.getKeyframe(found->keyframeId);
    // The observation exists but its keyframe cannot supply a patch. This is not counted as a lost
    // observation.
    if (!keyframe || !hasImage(keyframe->cameraImage.get())) return false;
    observation = found;
    return true;
}

// Source map points have no preselected observation: the id is ignored and the null result sends
// chooseObservation to the automatic choice. The overload must exist because that template is used
// with both kinds of point.
bool getPrecomputedBestObservation(const SourceMapPoint&, const SourceMap&, const ObservationId::UniqueId*,
                                   const SourceMapPoint::Observation*& observation) {
    observation = nullptr;
    return true;
}

// The total covers every finder since the program started, not this instance alone.
uint32_t MapPointFinder::getLostObservationCount() { return s_lostObservations.load(); }

// ---- the finder ----

MapPointFinder::MapPointFinder(Config_Vesko& configuration)
    : stats{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0u}, config(configuration), trackerConfig(&configuration.Tracker) {}

void MapPointFinder::getStats(float& minimum, float& maximum, float& mean, float& variance) const {
    minimum = stats.minimum;
    maximum = stats.maximum;
    mean = stats.mean;
    // The mean squared deviation, divided by the number of samples and not by one less. Without
    // samples it is 0, as are the other three values.
    variance = stats.count > 0.0f ? stats.M2 / stats.count : 0.0f;
}

// Running mean and variance without storing the samples. For 2 and then 4, the mean goes from 2 to
// 3 and M2 grows by (4 - 2) * (4 - 3) = 2, so the variance is 1.
void MapPointFinder::addScaleSample(float sample) {
    stats.count += 1.0f;
    // M2 needs the deviation from the mean both before and after the update, so the old mean is
    // saved first.
    const float previousMean = stats.mean;
    stats.mean += (sample - previousMean) / stats.count;
    stats.M2 += (sample - previousMean) * (sample - stats.mean);
    // The first sample sets both extremes. Compared with the initial zeros instead, a positive
    // sample would never raise the minimum above 0.
    if (stats.numSamples == 0) {
        stats.minimum = sample;
        stats.maximum = sample;
    } else {
        if (stats.minimum > sample) stats.minimum = sample;
        if (sample > stats.maximum) stats.maximum = sample;
    }
    ++stats.numSamples;
}

// Built from the settings at each call, so a changed setting acts from the next search on.
// trackerConfig points into the configuration given to the constructor, which therefore must
// outlive the finder.
AR::CV::PatchMatch8x8::CONFIG MapPointFinder::matcherConfig() const {
    const Config_Vesko::MapPointFinderSettings& settings = config.MapPointFinder;
    AR::CV::PatchMatch8x8::CONFIG matchConfig;
    matchConfig.method = AR::CV::PatchMatch8x8::METHOD_NCC;
    matchConfig.minScoreSubPixel = float(trackerConfig->MapPoint.nccScoreMinimum);
    matchConfig.maxMeanRatio = settings.limitNccBrightness;
    matchConfig.maxDeviationRatio = settings.limitNccContrast;
    matchConfig.minDeviation = settings.minContrast;
    matchConfig.min12x11Pixels = 133;
    matchConfig.noiseSigma = 70.0f;
    matchConfig.flags = 0;
    return matchConfig;
}

// Gives the score and leaves the position in out in pixels of the image searched, not of full
// resolution; the callers scale it up. The variance threshold reaches only the plain NCC search,
// as the contrast-limited matcher takes its limits from matcherConfig.
float MapPointFinder::searchWindow(const AR::CV::Image8& image, const AR::CV::NCCPatch8x8& patch,
                                   const Vec2I& predicted, int radius, int varianceThreshold, Vec2F& out) {
    const Config_Vesko::MapPointFinderSettings& settings = config.MapPointFinder;
    // A brightness or contrast limit selects the contrast-limited matcher.
    if (settings.limitNccBrightness > 0.0f || settings.limitNccContrast > 0.0f) {
        AR::CV::PatchMatch8x8::Patch small;
        // The matcher uses its own patch type, so the 8 x 8 = 64 pixel bytes are copied across;
        // flags of the source patch are not.
        std::memcpy(small.pixels(), patch.pixels, 64);
        return matcher.findBest(image, small, predicted, AR::CV::RasterCircleLegacy(radius), matcherConfig(), out);
    }
    return float(ncc.find(patch, image, predicted, radius, out, true, true, varianceThreshold));
}

// Chooses the observation whose keyframe saw the point most like the new view. Among observations
// within 30 degrees of the new direction the closest depth wins, since its patch needs the least
// change of scale. If none is that close, the smallest angle wins, up to 90 degrees. The status is
// written only when the result is null, and the pointer refers to the point's own observation, so
// it lasts no longer than that.
template <class POINT, class MAP>
const typename POINT::Observation* MapPointFinder::getBestObservation(const POINT& point, const MAP& map,
                                                                      const Pose& pose, int level, const Camera& camera,
                                                                      STATUS& status) {
    typedef PointKind<POINT> Kind;
    typedef typename Kind::Observation Observation;
    const Vec3F& P = point.getPosition();
    const Matrix33F Rt = pose.rotation().T();
    // The camera centre in the world, from the world-to-camera pose: -R^T t.
    const Vec3F Q = -(Rt * pose.translation());
    Vec3F D = Q - P;
    D = D / AR::Math::length(D);
    // Only the third row of the pose is applied, since the depth is all that is needed. A camera
    // placed on the point, for which D has no direction, has depth 0 and is turned away just
    // below.
    const float z = pose.rotation().getItem(2, 0) * P.getItem(0) + pose.rotation().getItem(2, 1) * P.getItem(1) +
                    pose.rotation().getItem(2, 2) * P.getItem(2) + pose.translation().getItem(2);
    if (z <= 0.0f) {
        status = ObservedMapPoint::STATUS_BEHIND_CAMERA;
        return nullptr;
    }

    // Once per thread and point kind; kept with their capacity from call to call.
    thread_local AR::Common::Vector<const Observation*> tmpObservations;
    // Entry i here belongs to entry i of tmpObservations, so both lists must be cleared and
    // extended together.
    thread_local AR::Common::Vector<float> depthRatios;
    tmpObservations.clear();
    depthRatios.clear();

    // In full-resolution pixels: at level 2 an observation must lie at least 24 pixels from each
    // side. Closer to the edge a patch would be likely to leave the image.
    const float margin = 6.0f * pow2(level);
    const float width = camera.imageSize.getItem(0), height = camera.imageSize.getItem(1);
    float bestCosine = -1.0f;
    const Observation* bestByAngle = nullptr;
    uint32_t usable = 0;
    Kind::forEachObservation(point, [&](const Observation& observation) {
        const typename Kind::KeyframeType* keyframe = Kind::keyframe(map, observation);
        // An observation dropped in this lambda before usable is raised does not count, so a point
        // with only such observations ends as STATUS_NO_USABLE_OBSERVATION.
        if (!keyframe || !hasImage(Kind::images(*keyframe))) return;
        const float x = observation.posPix.getItem(0), y = observation.posPix.getItem(1);
        if (x < margin || y > height - margin || x > width - margin || y < margin) return;
        const Pose& toWorld = Kind::cameraToWorld(*keyframe);
        const Vec3F centre = toWorld.translation();
        const Vec3F axis(toWorld.rotation().getItem(0, 2), toWorld.rotation().getItem(1, 2),
                         toWorld.rotation().getItem(2, 2));
        // The depth of the point in the keyframe: its offset from the camera centre, measured
        // along the viewing axis.
        const float zk = AR::Math::dot(axis, P - centre);
        if (zk <= 0.0f) return;
        // Counts what passed every test but the angle. This separates a point without usable
        // observations from one seen only from too different a direction.
        ++usable;
        Vec3F Dk = centre - P;
        Dk = Dk / AR::Math::length(Dk);
        const float cosine = AR::Math::dot(Dk, D);
        const float r = zk / z;
        // Folded so that it is at least 1 and treats nearer and farther alike: keyframe depths of
        // 4 and 1 against a current depth of 2 both give 2.
        const float ratio = r > 1.0f ? r : 1.0f / r;
        if (cosine > kCandidateCosine) {
            tmpObservations.push_back(&observation);
            depthRatios.push_back(ratio);
        }
        // Tracked for every usable observation, not just the candidates, as the fallback when no
        // candidate is within 30 degrees. The strict comparison keeps the first of equal angles.
        if (cosine > bestCosine) {
            bestCosine = cosine;
            bestByAngle = &observation;
        }
    });
    if (usable == 0) {
        status = ObservedMapPoint::STATUS_NO_USABLE_OBSERVATION;
        return nullptr;
    }
    // A negative cosine is more than 90 degrees between the views. The null test covers the case
    // where no cosine rose above the starting value of -1, as with exactly opposite views or NaN.
    if (!bestByAngle || bestCosine < 0.0f) {
        status = ObservedMapPoint::STATUS_VIEW_ANGLE_TOO_LARGE;
        return nullptr;
    }
    // No candidate was within the narrow cone, but the best angle is still at most 90 degrees.
    if (tmpObservations.size() == 0) return bestByAngle;
    // The smallest depth ratio; the later of equal ones.
    uint32_t best = 0;
    // Ratios of 2.0, 1.1 and 1.1 select index 2.
    for (uint32_t i = 1; i < depthRatios.size(); ++i) {
        if (depthRatios[i] <= depthRatios[best]) best = i;
    }
    return tmpObservations[best];
}

namespace {

// The caller's observation for tracker-side points, else the automatic choice.
template <class POINT, class MAP, class FINDER>
const typename POINT::Observation* chooseObservation(FINDER& finder, const POINT& point, const MAP& map,
                                                     const ObservationId::UniqueId* observationId, const Pose& pose,
                                                     int level, const Camera& camera, STATUS& status) {
    const typename POINT::Observation* chosen = nullptr;
    // The return value is ignored on purpose of the flow here: an id that is lost or unusable
    // leaves chosen null, and the automatic choice takes over. In that case status is set if
    // nothing is found; with a preselected observation it is left alone.
    getPrecomputedBestObservation(point, map, observationId, chosen);
    if (chosen) return chosen;
    return finder.getBestObservation(point, map, pose, level, camera, status);
}

// The reference observation with its keyframe and that keyframe's camera.
template <class POINT>
struct Reference {
    // Borrowed pointers into the point and the map, which must stay unchanged during the search.
    // They are complete only once findReference has returned STATUS_FOUND.
    const typename PointKind<POINT>::Observation* observation = nullptr;
    const typename PointKind<POINT>::KeyframeType* keyframe = nullptr;
    const Camera* camera = nullptr;
};

// Status 6 when the reference is complete; else the status of the choice (7, 8
// or 2) or of the keyframe (12, 1 or 3).
template <class POINT, class MAP, class FINDER>
STATUS findReference(FINDER& finder, const POINT& point, const MAP& map, const ObservationId::UniqueId* observationId,
                     const Pose& pose, int level, const Camera& camera, Reference<POINT>& reference) {
    STATUS status = ObservedMapPoint::STATUS_NO_OBSERVATION;
    reference.observation = chooseObservation(finder, point, map, observationId, pose, level, camera, status);
    if (!reference.observation) return status;
    // The keyframe is looked up again from the chosen observation, which also catches one that has
    // no camera; the choice itself does not test for that.
    return referenceKeyframe<PointKind<POINT>>(map, *reference.observation, reference.keyframe, reference.camera);
}

// The opening of the old search, which the ellipse search shares: the
// projection, the border of 8 pixels of the level, out at the pinhole pixel and
// the reference. A point without observations is reported and goes on.
template <class POINT, class MAP, class FINDER>
STATUS openOldSearch(FINDER& finder, const Pose& pose, const Camera& camera, int level, const POINT& point,
                     const MAP& map, const ObservationId::UniqueId* observationId, Vec2F& out, Vec3F* cameraPoint,
                     Projection& projection, Reference<POINT>& reference) {
    // Only reported. The choice of the observation then finds nothing usable and supplies the
    // status that ends the search.
    if (!PointKind<POINT>::hasObservations(point)) MPF_REPORT("mp.getObservations().size() > 0");
    project(pose, camera, point.getPosition(), cameraPoint, projection);
    // The border grows with the level, since a search-level pixel covers more of the full image: 8
    // pixels at level 0, 32 at level 2.
    if (nearBorder(projection.pd, camera, 8.0f * pow2(level))) return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
    // If finding the reference, the warp or the patch then fails, out is left at this prediction,
    // which has no lens distortion in it.
    out = projection.p;
    return findReference(finder, point, map, observationId, pose, level, camera, reference);
}

}  // namespace

// Search with the lens-aware warp, in which the keyframe level is the one whose scale is nearest
// the warp's magnification. It also feeds the scale statistics. The patch is matched in a disc
// around the distorted prediction, and a score below the configured minimum rejects the match.
template <class POINT, class MAP>
MapPointFinder::STATUS MapPointFinder::locatePoint_TemplOld(const Pose& pose, const Camera& camera,
                                                            const AR::CV::Image8& image, int level, const POINT& point,
                                                            const MAP& map,
                                                            const ObservationId::UniqueId* observationId, int radius,
                                                            Vec2F& out, Vec3F* cameraPoint, float& score,
                                                            bool useVisionLibrary) {
    typedef PointKind<POINT> Kind;
    const int nccMin = trackerConfig->MapPoint.nccScoreMinimum;
    // Cleared first, so each failure before the matching step reports a score of 0.
    score = 0.0f;
    Projection projection;
    Reference<POINT> reference;
    STATUS status = openOldSearch(*this, pose, camera, level, point, map, observationId, out, cameraPoint, projection,
                                  reference);
    if (status != ObservedMapPoint::STATUS_FOUND) return status;
    const auto* observation = reference.observation;
    const auto* keyframe = reference.keyframe;
    const Camera* keyframeCamera = reference.camera;
    const Vec3F N = Kind::normal(point);
    // A zero normal is reported but does not end the search here; the warp computation gets it as
    // it is.
    if (!(AR::Math::dot(N, N) > 0.0f)) MPF_REPORT("sqrLength(estimatedNormal) > 0");

    Matrix22F M;
    if (!WarpingMatrix::compute_WithNormal_Accurate(point.getPosition(), N, Kind::worldToCamera(*keyframe),
                                                    *keyframeCamera, pose, camera, M)) {
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    if (level > 4) MPF_REPORT("scale <= 4");
    // The warp is scaled for level 4 at most; a higher level has been reported on the line above.
    const float f = pow2(-std::min(level, 4));
    // M maps keyframe pixels to full-resolution search pixels; after this factor it maps them to
    // search-level pixels.
    const Matrix22F Ms = M * f;
    Matrix22F MsInverse;
    float det = 0.0f;
    // The determinant test is negated so that NaN fails as well. The lower limit rejects warps
    // that squeeze the patch to almost nothing in the search view.
    if (!invert(Ms, MsInverse, det) || !(std::fabs(det) >= kMinDeterminant))
        return ObservedMapPoint::STATUS_WARP_FAILED;
    unsigned int k = 0;
    float levelScale = 1.0f;
    // Search-level pixels per keyframe pixel along a side. If M is the identity and the level is
    // 1, it is 0.5, so k is 1 and levelScale 0.5; W is then 2 * 0.5 = 1, one level-1 step for each
    // search step.
    const float magnification = std::sqrt(std::fabs(det));
    Tool::findBestKeyframeScale(Kind::images(*keyframe), magnification, k, levelScale);
    // The scale left over after choosing the level: 1 when a pyramid level fits exactly, more or
    // less when the stack has no better one.
    addScaleSample(magnification * pow2(int(k)));
    const Matrix22F W = MsInverse * levelScale;
    // The observation is stored in full-resolution pixels, so it is brought to level k, where
    // warpReferencePatch samples.
    const Vec2F centre = observation->posPix * levelScale;

    AR::CV::NCCPatch8x8 patch;
    status = warpReferencePatch(*Kind::images(*keyframe), int(k), W, centre,
                                useVisionLibrary ? PatchWarp::LIBRARY_PACKED : PatchWarp::SOFTWARE, patch);
    if (status != ObservedMapPoint::STATUS_FOUND) return status;

    Vec2I predicted;
    if (!searchCentre(projection.pd, level, predicted)) return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
    score = searchWindow(image, patch, predicted, radius, kOldVarianceThreshold, out);
    if (float(nccMin) > score) {
        // The search has already written its own position into out, so the distorted prediction is
        // put back for the caller.
        out = projection.pd;
        return ObservedMapPoint::STATUS_LOW_SCORE;
    }
    out = upscale(out, level);
    checkFoundPosition(out, camera);
    return ObservedMapPoint::STATUS_FOUND;
}

// The search for the other configured methods. It differs from the old one in testing depth and
// lens radius before anything else, in a border that depends on the search radius, in choosing the
// keyframe level by pixel area, and in taking the variance threshold from the configuration.
// Levels above 3 are refused instead of clamped.
template <class POINT, class MAP>
MapPointFinder::STATUS MapPointFinder::locatePoint_TemplNew(const Pose& pose, const Camera& camera,
                                                            const AR::CV::Image8& image, int level, const POINT& point,
                                                            const MAP& map,
                                                            const ObservationId::UniqueId* observationId, int radius,
                                                            Vec2F& out, Vec3F* cameraPoint, float& score,
                                                            bool useVisionLibrary, METHOD method) {
    typedef PointKind<POINT> Kind;
    const int nccMin = trackerConfig->MapPoint.nccScoreMinimum;
    if (!Kind::hasObservations(point)) return ObservedMapPoint::STATUS_NO_OBSERVATION;
    score = 0.0f;

    Projection projection;
    project(pose, camera, point.getPosition(), cameraPoint, projection);
    // Tested before the pixel values are used, since a point behind the camera can project to a
    // pixel well inside the image.
    if (projection.X.getItem(2) <= 0.0f) return ObservedMapPoint::STATUS_BEHIND_CAMERA;
    // Must come before the border test: far from the axis a lens model can bend a point back into
    // the image, where the border test would let it pass.
    if (projection.u * projection.u + projection.v * projection.v > camera.maxIdealRadiusSq) {
        return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
    }
    // The search radius plus half of the 8-pixel patch, in search-level pixels. Radius 6 at level
    // 1 needs (6 + 4) * 2 = 20 full-resolution pixels, and every patch in the disc then lies
    // inside the image.
    if (nearBorder(projection.pd, camera, float(radius + 4) * pow2(level)))
        return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
    // Unlike in the old search, the early value of out is the prediction with lens distortion.
    out = projection.pd;
    Reference<POINT> reference;
    STATUS status = findReference(*this, point, map, observationId, pose, level, camera, reference);
    if (status != ObservedMapPoint::STATUS_FOUND) return status;
    const auto* observation = reference.observation;
    const auto* keyframe = reference.keyframe;
    const Camera* keyframeCamera = reference.camera;
    const Vec3F N = Kind::normal(point);

    Matrix22F M;
    if (!newSearchWarp(method, point.getPosition(), N, Vec2F(projection.u, projection.v),
                       Kind::worldToCamera(*keyframe), *keyframeCamera, pose, camera, M)) {
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    if (level > 3) {
        MPF_REPORT("curScale <= 3");
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    int k = 0;
    Matrix22F W;
    // The keyframe level is bounded separately because keyframeLevel can give 5 for a tall
    // pyramid.
    if (!referenceWarp(M, level, Kind::images(*keyframe)->size(), k, W) || k > 4) {
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    // Must use the same k as W, or the patch would be cut around a different spot of the keyframe.
    const Vec2F centre = observation->posPix * pow2(-k);

    AR::CV::NCCPatch8x8 patch;
    status = warpReferencePatch(*Kind::images(*keyframe), k, W, centre,
                                useVisionLibrary ? PatchWarp::LIBRARY_STRIDED : PatchWarp::SOFTWARE, patch);
    if (status != ObservedMapPoint::STATUS_FOUND) return status;

    Vec2I predicted;
    if (!searchCentre(projection.pd, level, predicted)) return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
    score = searchWindow(image, patch, predicted, radius,
                         trackerConfig->MapTracker.MapPointTracker.nccVarianceThreshold, out);
    if (float(nccMin) > score) {
        // Replaces the rejected match by the prediction, so out never holds a position with a
        // score below the minimum.
        out = projection.pd;
        return ObservedMapPoint::STATUS_LOW_SCORE;
    }
    out = upscale(out, level);
    checkFoundPosition(out, camera);
    return ObservedMapPoint::STATUS_FOUND;
}

// Searches an ellipse instead of a disc, such as an uncertainty region around the prediction. Each
// whole pixel inside it is scored against the warped reference patch, and the best one is then
// refined to sub-pixel. The semi-axes are given in full-resolution pixels, the least half extent
// in search-level pixels.
MapPointFinder::STATUS MapPointFinder::locatePointEllipse_Templ(const Pose& pose, const Camera& camera,
                                                                const AR::CV::Image8& image, int level,
                                                                const SourceMapPoint& point, const SourceMap& map,
                                                                const ObservationId::UniqueId* observationId,
                                                                const Vec2F& semiAxes, const Matrix22F& axisDirections,
                                                                int minHalfExtent, Vec2F& out, Vec3F* cameraPoint,
                                                                int& score, bool useVisionLibrary, METHOD method) {
    const int nccMin = trackerConfig->MapPoint.nccScoreMinimum;
    score = 0;
    Projection projection;
    Reference<SourceMapPoint> chosen;
    STATUS status =
        openOldSearch(*this, pose, camera, level, point, map, observationId, out, cameraPoint, projection, chosen);
    if (status != ObservedMapPoint::STATUS_FOUND) return status;
    const auto* observation = chosen.observation;
    const auto* keyframe = chosen.keyframe;
    const Camera* keyframeCamera = chosen.camera;
    if (point.getNormalStatus() == SourceMapPoint::NULL_ESTIMATE) {
        MPF_REPORT("mp.getNormalEstimationStatus() != SourceMapPoint::NULL_ESTIMATE");
    }
    const Vec3F N = point.getPatchNormal();
    if (!(AR::Math::dot(N, N) > 0.0f)) MPF_REPORT("sqrLength(estimatedNormal) > 0");

    Matrix22F M;
    // The pinhole warp is used whatever the method; the method decides only between one-sided and
    // central differences.
    if (!WarpingMatrix::compute_WithNormal_Fast(point.getPosition(), N, Vec2F(projection.u, projection.v),
                                                keyframe->getPose(), *keyframeCamera, pose, camera, M,
                                                method == Methods::NEW_METHOD_CENTRAL_DIFFERENCE)) {
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    if (level > 3) {
        MPF_REPORT("curScale <= 3");
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    int k = 0;
    Matrix22F W;
    if (!referenceWarp(M, level, keyframe->getCameraImage()->size(), k, W)) return ObservedMapPoint::STATUS_WARP_FAILED;
    if (k > 4) {
        MPF_REPORT("keyframeScaleLevel <= 4");
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    AR::CV::NCCPatch8x8 reference;
    status = warpReferencePatch(*keyframe->getCameraImage(), k, W, observation->posPix * pow2(-k),
                                useVisionLibrary ? PatchWarp::LIBRARY_STRIDED : PatchWarp::SOFTWARE, reference);
    if (status != ObservedMapPoint::STATUS_FOUND) return status;

    // The box of the ellipse's axes on the search level, at least minHalfExtent each way.
    const float f = pow2(-level);
    // The prediction keeps its fraction here, so that the ellipse is centred exactly even though
    // the candidates are whole pixels.
    const float cx = f * projection.pd.getItem(0), cy = f * projection.pd.getItem(1);
    const float a1 = f * semiAxes.getItem(0), a2 = f * semiAxes.getItem(1);
    const float E00 = axisDirections.getItem(0, 0), E01 = axisDirections.getItem(0, 1);
    const float E10 = axisDirections.getItem(1, 0), E11 = axisDirections.getItem(1, 1);
    const float n = float(minHalfExtent);
    const float hx = std::max(std::max(std::fabs(a1 * E00), std::fabs(a2 * E10)), n);
    const float hy = std::max(std::max(std::fabs(a1 * E01), std::fabs(a2 * E11)), n);
    const float width = float(image.size().getItem(0)), height = float(image.size().getItem(1));
    // Clamped on the floats first, so that every bound converts to an int.
    const int x0 = int(std::max(0.0f, std::min(cx - hx, width)));
    const int x1 = int(std::min(width - 1.0f, std::max(cx + hx, -1.0f)));
    const int y0 = int(std::max(0.0f, std::min(cy - hy, height)));
    const int y1 = int(std::min(height - 1.0f, std::max(cy + hy, -1.0f)));
    int best = -128;
    bool scored = false;
    AR::CV::NCCPatch8x8 candidate;
    for (int y = y0; y <= y1; ++y) {
        // Reset for each row, because the early end below applies to the run of inside pixels of
        // one row.
        bool previousInside = false;
        for (int x = x0; x <= x1; ++x) {
            const float dx = float(x) - cx, dy = float(y) - cy;
            // The offset from the centre, expressed along the two columns of axisDirections, which
            // are taken to be unit and perpendicular.
            const float a = dx * E00 + dy * E10, b = dx * E01 + dy * E11;
            // At most 1 inside the ellipse. With unrotated semi-axes 4 and 2, the offset (2, 1)
            // gives 0.25 + 0.25 = 0.5 and is scored, while (4, 1) gives 1.25 and is not.
            const float q = a * a / (a1 * a1) + b * b / (a2 * a2);
            // Negated so that NaN, as from a zero semi-axis, counts as outside. An ellipse is
            // convex and meets a row in one unbroken run, so after that run the rest of the row
            // can be left out.
            if (!(q <= 1.0f)) {
                // The inside run of this row has ended.
                if (previousInside) break;
                continue;
            }
            previousInside = true;
            // A candidate too close to the image edge has no full patch. It is passed over, but
            // the row goes on, as later pixels may have one.
            if (!candidate.extractFromImage(image, unsigned(x), unsigned(y))) continue;
            const int s = candidate.matchNCC(reference);
            // The strict comparison keeps the first of equal scores, in order of rows from the top
            // and then from the left.
            if (s > best) {
                best = s;
                out = Vec2F(float(x), float(y));
                scored = true;
            }
        }
    }
    // Without a scored candidate the refinement starts from the prediction, cut to whole pixels.
    const Vec2I centre = scored ? Vec2I(int(out.getItem(0)), int(out.getItem(1))) : Vec2I(int(cx), int(cy));
    if (!scored && !(std::fabs(cx) < 1e9f && std::fabs(cy) < 1e9f)) return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
    // A radius of 1 lets the search settle between the neighbours of the best pixel. The score
    // returned is the one from this call; best has served only to choose the centre.
    score = ncc.find(reference, image, centre, 1, out, true, true, kOldVarianceThreshold);
    if (score < nccMin) {
        out = projection.pd;
        return ObservedMapPoint::STATUS_LOW_SCORE;
    }
    out = upscale(out, level);
    checkFoundPosition(out, camera);
    return ObservedMapPoint::STATUS_FOUND;
}

// Returns up to maxCount positions for one point, for callers that want to weigh several likely
// matches. The two arrays need room for maxCount entries, of which the first count are results.
// With maxCount 1 it makes a single NCC search instead of collecting candidates.
MapPointFinder::STATUS MapPointFinder::locateMultiPointTracker(
    const Pose& pose, const Camera& camera, const AR::CV::Image8& image, int level, const MapPoint& point,
    const Map& map, const ObservationId::UniqueId* observationId, int radius, Vec2F* positions, Vec2F& normalised,
    Vec2F& predictedPixel, Vec3F* cameraPoint, float* scores, unsigned int maxCount, unsigned int& count,
    METHOD method) {
    typedef PointKind<MapPoint> Kind;
    count = 0;
    // No room for a candidate: nothing to search or write.
    if (maxCount == 0) return ObservedMapPoint::STATUS_NO_OBSERVATION;
    const int nccMin = trackerConfig->MapPoint.nccScoreMinimum;
    if (!Kind::hasObservations(point)) return ObservedMapPoint::STATUS_NO_OBSERVATION;

    Projection projection;
    project(pose, camera, point.getPosition(), cameraPoint, projection);
    // Undistorted coordinates, set before the tests that can end the search, whereas
    // predictedPixel is set only once the lens radius is accepted.
    normalised = Vec2F(projection.u, projection.v);
    if (projection.u * projection.u + projection.v * projection.v > camera.maxIdealRadiusSq) {
        return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
    }
    predictedPixel = projection.pd;
    // Keeps the whole disc and the patches around its pixels inside the image, as in
    // locatePoint_TemplNew.
    if (nearBorder(projection.pd, camera, float(radius + 4) * pow2(level)))
        return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
    Reference<MapPoint> reference;
    STATUS status = findReference(*this, point, map, observationId, pose, level, camera, reference);
    if (status != ObservedMapPoint::STATUS_FOUND) return status;
    const auto* observation = reference.observation;
    const auto* keyframe = reference.keyframe;
    const Camera* keyframeCamera = reference.camera;
    const Vec3F N = point.getPatchNormal();
    if (!(AR::Math::dot(N, N) > 0.0f)) MPF_REPORT("sqrLength(estimatedNormal) > 0");

    Matrix22F M;
    if (!newSearchWarp(method, point.getPosition(), N, normalised, keyframe->pose, *keyframeCamera, pose, camera, M)) {
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    if (level > 3) {
        MPF_REPORT("scale <= 3");
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    int k = 0;
    Matrix22F W;
    if (!referenceWarp(M, level, keyframe->cameraImage->size(), k, W) || k > 4) {
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    int32_t fixedCentre[2], fixedMatrix[4];
    // The conversion is done here and not in warpReferencePatch because the sampled patch goes
    // into the matcher's own patch type.
    if (!WarpingMatrix::toFixedPoint(observation->posPix * pow2(-k), W, fixedCentre, fixedMatrix)) {
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    typedef AR::Math::Fx32_T<16> Fixed;
    AR::CV::PatchMatch8x8::Patch small;
    if (!AR::CV::ImageOps::transform(
            (*keyframe->cameraImage)[uint32_t(k)],
            AR::Math::Vec2X32(Fixed::fromRaw(fixedCentre[0]), Fixed::fromRaw(fixedCentre[1])),
            AR::Math::Matrix22X32(Fixed::fromRaw(fixedMatrix[0]), Fixed::fromRaw(fixedMatrix[1]),
                                  Fixed::fromRaw(fixedMatrix[2]), Fixed::fromRaw(fixedMatrix[3])),
            small, false)) {
        return ObservedMapPoint::STATUS_NO_REFERENCE_PATCH;
    }
    Vec2I predicted;
    if (!searchCentre(projection.pd, level, predicted)) return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;

    if (maxCount > 1) {
        // The matcher leaves its candidates in its matches member, which the next call of findAll
        // replaces; they are copied out before use.
        matcher.findAll(image, small, predicted, AR::CV::RasterCircleLegacy(radius), matcherConfig(), float(nccMin));
        AR::Common::flatCopy(multiPointMatches, matcher.matches);
        if (multiPointMatches.size() == 0) return ObservedMapPoint::STATUS_LOW_SCORE;
        // The first entries are taken in the order the matcher gives them; nothing is sorted here.
        // Five candidates with maxCount 3 give three results.
        const uint32_t n = std::min<uint32_t>(multiPointMatches.size(), maxCount);
        for (uint32_t i = 0; i < n; ++i) {
            positions[i] = upscale(multiPointMatches[i].position, level);
            scores[i] = multiPointMatches[i].score;
            ++count;
        }
        return ObservedMapPoint::STATUS_FOUND;
    }
    AR::CV::NCCPatch8x8 patch;
    // The single search needs the other patch type, so the sampled pixels are handed over instead
    // of being cut from the keyframe a second time.
    patch.setPixels(small.pixels());
    scores[0] = float(ncc.find(patch, image, predicted, radius, positions[0], true, true,
                               trackerConfig->MapTracker.MapPointTracker.nccVarianceThreshold));
    if (float(nccMin) > scores[0]) {
        // A rejected match still leaves the prediction in the first position and its score in the
        // first entry, but count stays 0, so callers must go by count.
        positions[0] = projection.pd;
        return ObservedMapPoint::STATUS_LOW_SCORE;
    }
    positions[0] = upscale(positions[0], level);
    ++count;
    return ObservedMapPoint::STATUS_FOUND;
}

namespace {

// One alignment with the configured motion and appearance: the template's
// centred coordinate `at` starts on `start` (search-level pixels) under the
// linear part A; gives the result and where `at` ended up.
template <class MOTION, class APPEARANCE>
AR::CV::ESMResult alignTemplate(const AR::CV::Image8& templ, const AR::CV::Image8& image, const Matrix22F& A,
                                const Vec2F& at, const Vec2F& start, int maxIterations, Vec2F& found) {
    AR::CV::ESMEstimator<MOTION, APPEARANCE> estimator;
    // Chosen so that A * at + shift equals start. With A halving lengths, at = (2, 0) and start =
    // (100, 50), the shift is (99, 50).
    const Vec2F shift = start - A * at;
    // The last row makes the starting motion purely affine; the optimiser may then change it
    // within what MOTION allows.
    estimator.motion.H = Matrix33F(A.getItem(0, 0), A.getItem(0, 1), shift.getItem(0), A.getItem(1, 0), A.getItem(1, 1),
                                   shift.getItem(1), 0.0f, 0.0f, 1.0f);
    estimator.maxIterations = maxIterations;
    estimator.minStepNorm = kESMMinStepNorm;
    estimator.minRmsError = kESMMinRmsError;
    // Must come before the optimisation, which reads the template image and gradient held by the
    // estimator.
    estimator.setImage(templ);
    const AR::CV::ESMResult result = AR::CV::ESMEstimatorHelper::ESMOptimize(
        estimator.motion, estimator.appearance, estimator.templateImage, estimator.templateGradient, image,
        estimator.maxIterations, estimator.minStepNorm, estimator.minRmsError);
    // Read after the optimisation, which works on the motion in place. The result is in pixels of
    // the search image given, not of full resolution.
    found = estimator.motion.map(at);
    return result;
}

// Turns the configured appearance number into a template argument. Each appearance is its own
// instantiation, so the choice is made once here and not inside the iterations. The caller has
// already limited the number to 2, which the default case serves.
template <class MOTION>
AR::CV::ESMResult alignTemplate(uint32_t appearance, const AR::CV::Image8& templ, const AR::CV::Image8& image,
                                const Matrix22F& A, const Vec2F& at, const Vec2F& start, int maxIterations,
                                Vec2F& found) {
    switch (appearance) {
        case 0:
            return alignTemplate<MOTION, AR::CV::ESM::StaticAppearance<float, unsigned char>>(
                templ, image, A, at, start, maxIterations, found);
        case 1:
            return alignTemplate<MOTION, AR::CV::ESM::OffsetAppearance<float, unsigned char>>(
                templ, image, A, at, start, maxIterations, found);
        default:
            return alignTemplate<MOTION, AR::CV::ESM::BlurAppearance<float, unsigned char>>(templ, image, A, at, start,
                                                                                            maxIterations, found);
    }
}

}  // namespace

// Registers a square template from the keyframe directly with the search image, adjusting a motion
// and an appearance model until the error is small. The search has no radius: the projected point
// is the starting position, and the alignment has to converge from there. The result is judged by
// overlap and residual error, and out is written only when both are accepted.
MapPointFinder::STATUS MapPointFinder::locatePointByESM(const Pose& pose, const Camera& camera,
                                                        const AR::CV::Image8& image, int level, const MapPoint& point,
                                                        const Map& map, const ObservationId::UniqueId* observationId,
                                                        Vec2F& out, Vec3F* cameraPoint, float& score) {
    typedef PointKind<MapPoint> Kind;
    const Config_Vesko::MapPointFinderSettings::ESMMethodSettings& settings = config.MapPointFinder.ESMMethod;
    const uint32_t modelType = settings.numModelParameters;
    // Another value is reported and then handled like 4, since only 8 selects the full homography
    // below.
    if (!(modelType == 4 || modelType == 8)) MPF_REPORT("modelType == 4 || modelType == 8");
    uint32_t appearanceType = settings.typeApperance;
    if (appearanceType > 2) {
        MPF_REPORT("appearanceType == 0 || appearanceType == 1 || appearanceType == 2");
        appearanceType = 2;
    }
    const int size = int(settings.patchSize);
    const int half = size / 2;
    const Vec3F& P = point.getPosition();
    const Vec3F X = pose * P;
    if (cameraPoint) *cameraPoint = X;
    AR::CV::Image8 templ;
    // Allocated before the tests that follow; whether it succeeded is checked just before the
    // template is filled.
    templ.allocPixels(AR::CV::PixelPos(size, size), AR::Common::MEMORY_ALIGNMENT_16);

    if (!Kind::hasObservations(point)) return ObservedMapPoint::STATUS_NO_OBSERVATION;
    STATUS status = ObservedMapPoint::STATUS_NO_OBSERVATION;
    const Kind::Observation* observation =
        chooseObservation(*this, point, map, observationId, pose, level, camera, status);
    if (!observation) return status;
    const Keyframe* keyframe = map.getKeyframe(observation->keyframeId);
    if (!keyframe) return ObservedMapPoint::STATUS_NO_OBSERVATION;
    if (!hasImage(keyframe->cameraImage.get())) {
        // This search reports a keyframe without an image as a missing observation, where the
        // patch searches use STATUS_NO_REFERENCE_PATCH.
        MPF_REPORT("keyframe->getCameraImage()");
        return ObservedMapPoint::STATUS_NO_OBSERVATION;
    }

    // The plane of the patch faces the keyframe that saw it.
    Vec3F n = keyframe->inversePose.translation() - P;
    // The unit direction from the point to the keyframe's camera centre serves as the normal; the
    // normal stored with the point is not read in this search.
    n = n / AR::Math::length(n);
    // Pinhole projection only: neither the start nor the result of this search includes lens
    // distortion.
    const Vec2F p(camera.focalLength.getItem(0) * X.getItem(0) / X.getItem(2) + camera.principalPoint.getItem(0),
                  camera.focalLength.getItem(1) * X.getItem(1) / X.getItem(2) + camera.principalPoint.getItem(1));
    // The starting position in search-level pixels, where the alignment takes place.
    const Vec2F c = p * pow2(-level);
    Matrix22F M;  // search-image steps to keyframe steps
    if (!WarpingMatrix::compute_WithNormal_ViaHomography(P, n, c, keyframe->pose, camera, pose, camera, M)) {
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    Matrix22F Mi;  // keyframe steps to search steps
    float det = 0.0f;
    if (!invert(M, Mi, det)) return ObservedMapPoint::STATUS_WARP_FAILED;
    // Keyframe pixels per search-level pixel come from M, the search-to-keyframe
    // map; a template step on keyframe level k is 2^k keyframe pixels, 2^(k - level) Mi
    // search-level pixels.
    int k = 0;
    // M already maps search steps to keyframe steps, so its own determinant is the area ratio and
    // no inverse is needed as in referenceWarp. The factor 4^level accounts for the larger
    // search-level pixel.
    if (!keyframeLevel(std::fabs(det) * pow2(2 * level), keyframe->cameraImage->size(), k) || k > 4) {
        return ObservedMapPoint::STATUS_WARP_FAILED;
    }
    const AR::CV::Image8& keyframeImage = (*keyframe->cameraImage)[uint32_t(k)];
    const int widthK = keyframeImage.size().getItem(0), heightK = keyframeImage.size().getItem(1);
    const Vec2F t = observation->posPix * pow2(-k);
    // Keeps the whole template inside the level image; the negated form also stops NaN. For size
    // 16, half 8 and width 320, t may run from 9 to 311, so the copied columns lie between 1 and
    // 318.
    if (!(t.getItem(0) >= float(half + 1) && t.getItem(0) <= float(widthK - 1 - half) &&
          t.getItem(1) >= float(half + 1) && t.getItem(1) <= float(heightK - 1 - half))) {
        return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
    }
    // Pixels missing for a positive size mean that the allocation failed.
    if (!templ.pixels() && size > 0) return ObservedMapPoint::STATUS_NO_REFERENCE_PATCH;
    // The template starts on whole pixels, so the point is rounded to the nearest one. The
    // fraction lost here is made up for by the coordinate called at below.
    const int left = int(t.getItem(0) + 0.5f) - half, top = int(t.getItem(1) + 0.5f) - half;
    const ptrdiff_t keyframePitch = keyframeImage.bufferSize().getItem(0);
    const ptrdiff_t templatePitch = templ.bufferSize().getItem(0);
    // Copied row by row because the keyframe level and the template have different pitches.
    for (int y = 0; y < size; ++y) {
        std::memcpy(templ.pixels() + y * templatePitch, keyframeImage.pixels() + (top + y) * keyframePitch + left,
                    size_t(size));
    }
    // Smooths the template in place, with the same buffer as source and destination, before its
    // gradients are taken.
    vslFilterGaussian3x3u8_v2(templ.pixels(), size, size, int(templatePitch), templ.pixels(), int(templatePitch), 0);

    // With k = 1, level = 2 and no change of scale between the views, a template step is 2
    // full-resolution pixels and a search-level pixel is 4, so A is 0.5.
    const Matrix22F A = Mi * (pow2(k) * pow2(-level));
    const bool full = modelType == 8;
    // Where the observed point lies in the template's centred coordinates.
    const float centreX =
        full ? AR::CV::ESM::Homography<float, 8>::centreX(size) : AR::CV::ESM::Homography<float, 4>::centreX(size);
    const float centreY =
        full ? AR::CV::ESM::Homography<float, 8>::centreY(size) : AR::CV::ESM::Homography<float, 4>::centreY(size);
    // Following this coordinate instead of the template centre keeps the sub-pixel part of the
    // observation. For t = 100.3 and half = 8, left is 92, and the point lies at 8.3 minus the
    // centre.
    const Vec2F at(t.getItem(0) - float(left) - centreX, t.getItem(1) - float(top) - centreY);
    const int maxIterations = int(settings.maxIterations);
    Vec2F found;
    const AR::CV::ESMResult result = full ? alignTemplate<AR::CV::ESM::Homography<float, 8>>(
                                                appearanceType, templ, image, A, at, c, maxIterations, found)
                                          : alignTemplate<AR::CV::ESM::Homography<float, 4>>(
                                                appearanceType, templ, image, A, at, c, maxIterations, found);
    // Requires more than half * half overlapping pixels, 64 of 256 for size 16, and an error below
    // the configured limit. An error of exactly 0 is refused as well.
    if (double(result.numPixels) > double(half * half) && result.rmsError > 0.0 &&
        result.rmsError < double(settings.maxRMSE)) {
        out = found;
        score = kESMScore;
        // Tested on the level image before scaling up, and negated so that NaN counts as outside.
        // out already holds the level position at this point, so it may be used only with
        // STATUS_FOUND.
        if (!(out.getItem(0) >= 0.0f && out.getItem(0) < float(image.size().getItem(0)) && out.getItem(1) >= 0.0f &&
              out.getItem(1) < float(image.size().getItem(1)))) {
            score = 0.0f;
            return ObservedMapPoint::STATUS_OUTSIDE_IMAGE;
        }
        out = upscale(out, level);
        return ObservedMapPoint::STATUS_FOUND;
    }
    // out still has the value the caller gave it.
    score = 0.0f;
    return ObservedMapPoint::STATUS_LOW_SCORE;
}

// ---- the dispatching operations ----

MapPointFinder::STATUS MapPointFinder::locatePointMapper(const Pose& pose, const Camera& camera,
                                                         const AR::CV::Image8& image, int level,
                                                         const SourceMapPoint& point, const SourceMap& map, int radius,
                                                         Vec2F& out, Vec3F* cameraPoint, METHOD method) {
    // For callers that do not want the score; it is computed and dropped.
    float score = 0.0f;
    return locatePointMapper(pose, camera, image, level, point, map, radius, out, cameraPoint, score, method);
}

MapPointFinder::STATUS MapPointFinder::locatePointMapper(const Pose& pose, const Camera& camera,
                                                         const AR::CV::Image8& image, int level,
                                                         const SourceMapPoint& point, const SourceMap& map, int radius,
                                                         Vec2F& out, Vec3F* cameraPoint, float& score, METHOD method) {
    // The mapper gives no observation id, so the reference is always chosen automatically, and it
    // uses the software warp. Every method except OLD_METHOD takes the new search, including
    // ESM_METHOD, which then means the pinhole warp with one-sided differences.
    if (method == Methods::OLD_METHOD) {
        return locatePoint_TemplOld(pose, camera, image, level, point, map, nullptr, radius, out, cameraPoint, score,
                                    false);
    }
    return locatePoint_TemplNew(pose, camera, image, level, point, map, nullptr, radius, out, cameraPoint, score, false,
                                method);
}

MapPointFinder::STATUS MapPointFinder::locatePointMapper(const Pose& pose, const Camera& camera,
                                                         const AR::CV::Image8& image, int level,
                                                         const SourceMapPoint& point, const SourceMap& map,
                                                         const Vec2F& semiAxes, const Matrix22F& axisDirections,
                                                         int minHalfExtent, Vec2F& out, Vec3F* cameraPoint) {
    // The score is dropped, and NEW_METHOD selects one-sided differences for the warp.
    int score = 0;
    return locatePointEllipse_Templ(pose, camera, image, level, point, map, nullptr, semiAxes, axisDirections,
                                    minHalfExtent, out, cameraPoint, score, false, Methods::NEW_METHOD);
}

MapPointFinder::STATUS MapPointFinder::locatePointTracker(const Pose& pose, const Camera& camera,
                                                          const AR::CV::Image8& image, int level, const MapPoint& point,
                                                          const Map& map, const ObservationId::UniqueId* observationId,
                                                          int radius, Vec2F& out, Vec3F* cameraPoint, float& score,
                                                          METHOD method) {
    // The only dispatcher that reaches the alignment search. The radius is not passed there, as
    // that search has no window.
    switch (method) {
        case Methods::ESM_METHOD:
            return locatePointByESM(pose, camera, image, level, point, map, observationId, out, cameraPoint, score);
        case Methods::OLD_METHOD:
            // Here the old search cuts its patch through the vision library, while the default
            // case below stays with the software warp.
            return locatePoint_TemplOld(pose, camera, image, level, point, map, observationId, radius, out, cameraPoint,
                                        score, true);
        default:
            return locatePoint_TemplNew(pose, camera, image, level, point, map, observationId, radius, out, cameraPoint,
                                        score, false, method);
    }
}

// The template bodies are in this source file, so other source files can link only to the
// combinations instantiated here. A further kind of point needs a PointKind specialisation, an
// overload of getPrecomputedBestObservation and a line below.
#define MPF_INSTANTIATE(POINT, MAP)                                                       \
    template MapPointFinder::STATUS MapPointFinder::locatePoint_TemplOld<POINT, MAP>(     \
        const Pose&, const Camera&, const AR::CV::Image8&, int, const POINT&, const MAP&, \
        const ObservationId::UniqueId*, int, Vec2F&, Vec3F*, float&, bool);               \
    template MapPointFinder::STATUS MapPointFinder::locatePoint_TemplNew<POINT, MAP>(     \
        const Pose&, const Camera&, const AR::CV::Image8&, int, const POINT&, const MAP&, \
        const ObservationId::UniqueId*, int, Vec2F&, Vec3F*, float&, bool, METHOD);       \
    template const POINT::Observation* MapPointFinder::getBestObservation<POINT, MAP>(    \
        const POINT&, const MAP&, const Pose&, int, const Camera&, STATUS&);
MPF_INSTANTIATE(SourceMapPoint, SourceMap)
MPF_INSTANTIATE(MapPoint, Map)
#undef MPF_INSTANTIATE

}  // namespace SLAM
