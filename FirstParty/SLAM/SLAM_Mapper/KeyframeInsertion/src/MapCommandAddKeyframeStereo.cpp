/*
 * Turns one stereo image pair into a map keyframe with triangulated points. execute() checks its
 * inputs, detects corners in the left image, searches the right image for each along its epipolar
 * segment, picks one match, triangulates it, and only then touches the keyframe set of the map.
 * All matching runs on pyramid level 0. The search and triangulation steps append to vectors they
 * are handed, so the caller has to clear those first. Errors found before insertion go through
 * errorExit(), which also drops the keyframe from the command.
 */
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeStereo.h"

#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"

#include "SLAM/map/SourceKeyframeSet.h"

#include "AR/CV/Draw.h"
#include "AR/CV/Geometry/MidPoint.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/StringTool.h"

#include "visilib_warp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandAddKeyframeStereo, MapCommandAddKeyframeBase)

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec2I;
using AR::Math::Vec3F;

// Must keep exactly one %s, since errorExit() passes a single string to it.
const char* const kErrorLine = "MapCommandAddKeyframeStereo::execute(): %s";

// The pixel of a point in camera coordinates; false behind the camera.
bool projectToPixel(const Camera& camera, const Vec3F& X, Vec2F& pixel) {
    // The negated comparison also turns away a NaN depth, which a plain "<= 0" test would let
    // through to the division.
    if (!(X.getItem(2) > 0.0f)) return false;
    pixel = MapCommandAddKeyframeBase::toPixel(camera, Vec2F(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2)));
    return true;
}

// The epipolar segment of a left ray in the right image: the pixels of its
// near and far points, its unit direction and length.
struct Segment {
    Vec2F P1, P2, d;
    float length;
};

// False when the right image is missing, an end lies behind the right camera
// or the segment has no length.
bool projectSegment(const ImagePyramid& right, const Camera& camera, const Vec3F& nearPoint, const Vec3F& farPoint,
                    Segment& s) {
    if (right.numLevels() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // P1 belongs to the near point and P2 to the far one, so d points from near to far. On a false
    // return s may be partly written and must not be read.
    if (!projectToPixel(camera, nearPoint, s.P1) || !projectToPixel(camera, farPoint, s.P2)) return false;
    const Vec2F along = s.P2 - s.P1;
    s.length = AR::Math::length(along);
    if (!(s.length > 0.0f)) return false;
    s.d = along * (1.0f / s.length);
    return true;
}

// The depth is the z coordinate, not the distance along the ray: c = (0.5, -0.25) at depth 4 gives
// (2, -1, 4).
Vec3F scaledRay(const Vec2F& c, float depth) { return Vec3F(c.getItem(0) * depth, c.getItem(1) * depth, depth); }

// Liang-Barsky: the part of the segment a-b inside the box; false when none is.
bool clipSegment(Vec2F& a, Vec2F& b, float x0, float y0, float x1, float y1) {
    const float dx = b.getItem(0) - a.getItem(0);
    const float dy = b.getItem(1) - a.getItem(1);
    // One entry per box side, in the order left, right, top, bottom. A negative p means the
    // segment enters through that side and can raise t0; a positive p means it leaves and can
    // lower t1. With a = (0, 20), b = (100, 20) and x from 11 to 84, the left side gives t0 = 0.11
    // and the right side t1 = 0.84, so the result runs from (11, 20) to (84, 20).
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {a.getItem(0) - x0, x1 - a.getItem(0), a.getItem(1) - y0, y1 - a.getItem(1)};
    float t0 = 0.0f, t1 = 1.0f;
    for (int i = 0; i < 4; ++i) {
        // The segment is parallel to this side, so there is no crossing to compute and a division
        // would be by zero. It is either wholly outside, or this side sets no limit.
        if (p[i] == 0.0f) {
            if (q[i] < 0.0f) return false;
            continue;
        }
        const float r = q[i] / p[i];
        if (p[i] < 0.0f)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        // Also taken for an image too small for the margins, where x0 exceeds x1 and no part can
        // fit. a and b are still unchanged here.
        if (t0 > t1) return false;
    }
    // b is computed from the old a as well, so that value has to be kept before a is overwritten.
    const Vec2F start = a;
    a = Vec2F(start.getItem(0) + t0 * dx, start.getItem(1) + t0 * dy);
    b = Vec2F(start.getItem(0) + t1 * dx, start.getItem(1) + t1 * dy);
    return true;
}

// The matcher compares a candidate only when its 8x8 window, and for short
// bands its 12x11 grid, lies inside the image. The band reaches 5 pixels past
// the segment (3 along, 4 across), its raster one more and the whole-pixel
// centre one more again; the grid reads up to 15 pixels right of and 14 below
// the band's corner. Segments are clipped to what always fits.
constexpr float kClipNear = 11.0f;
constexpr float kClipFar = 16.0f;

// Green has six bits in RGB565, red and blue five. A grey of 200 becomes 25, 50, 25, packed as
// 0xCE59.
uint16_t rgb565Grey(uint8_t g) { return uint16_t(((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3)); }

}  // namespace

// Warps the surroundings of a left corner into the 8x8 patch the right camera would see, so the
// matcher can compare pixels one to one. The warp is an affine approximation, measured by sending
// the corner and its two one-pixel neighbours through both cameras. A false return means the patch
// must not be used.
bool getPatch(const ImagePyramid& left, const Camera& leftCamera, const Vec2F& leftPixel, const Camera& rightCamera,
              const Pose& rig, MapCommandAddKeyframeStereo::Patch& patch) {
    if (left.numLevels() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    // The true depth is not known yet, so the warp is measured at 100 baselines: a 0.1 long
    // baseline gives depth 10. That far out the translation between the cameras has little effect
    // on the local shape. Tying it to the baseline keeps it independent of the map's unit.
    const float depth = 100.0f * AR::Math::length(rig.translation());
    const Vec2F steps[3] = {Vec2F(0.0f, 0.0f), Vec2F(1.0f, 0.0f), Vec2F(0.0f, 1.0f)};
    Vec2F q[3];
    for (int i = 0; i < 3; ++i) {
        const Vec2F c = MapCommandAddKeyframeBase::toCamera(leftCamera, leftPixel + steps[i]);
        const Vec3F X = rig * scaledRay(c, depth);
        q[i] = MapCommandAddKeyframeBase::toPixel(rightCamera,
                                                  Vec2F(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2)));
    }
    // J = [qx - q0, qy - q0]; its inverse takes right-image offsets to left-image ones.
    const float a = q[1].getItem(0) - q[0].getItem(0), b = q[2].getItem(0) - q[0].getItem(0);
    const float c = q[1].getItem(1) - q[0].getItem(1), d = q[2].getItem(1) - q[0].getItem(1);
    const float det = a * d - b * c;
    // Rejects a mirrored mapping, one that nearly collapses the area, and NaN. The division below
    // would otherwise blow up the sampling step.
    if (!(det >= 0.001f)) return false;
    // Row-major 2x2 inverse. If the right image shows the scene twice as large and unrotated, J is
    // 2 on the diagonal and A is 0.5, so the patch offsets -4 to 3 read left pixels from -2 to
    // 1.5.
    const float A[4] = {d / det, -b / det, -c / det, a / det};
    const AR::CV::Image8& image = left.level(0);
    const int W = image.size().getItem(0), H = image.size().getItem(1);
    // First and last offset of an 8-pixel patch whose centre pixel has index 4.
    const float offsets[2] = {-4.0f, 3.0f};
    for (float u : offsets) {
        for (float v : offsets) {
            const float x = leftPixel.getItem(0) + A[0] * u + A[1] * v;
            const float y = leftPixel.getItem(1) + A[2] * u + A[3] * v;
            // An affine map keeps the patch within the outline of its four mapped corners, so
            // testing these covers every sample. The limits W - 1 and H - 1 leave a neighbour to
            // the right and below for samples between pixels.
            if (!(x >= 0.0f && x < float(W - 1) && y >= 0.0f && y < float(H - 1))) return false;
        }
    }
    const float position[2] = {leftPixel.getItem(0), leftPixel.getItem(1)};
    return vslTransformAffineu8_v2(image.pixels(), W, H, int(image.bufferSize().getItem(0)), position, A,
                                   patch.pixels(), 8, 8, 8) == 0;
}

MapCommandAddKeyframeStereo::MapCommandAddKeyframeStereo(const CameraVector& nCameras, const MapId& nMapId,
                                                         const SourceKeyframe::Ptr& keyframe,
                                                         KeypointDetector* keypointDetector,
                                                         const TrackingResults::Ptr& nTrackingResults,
                                                         Config_Vesko& nConfig, const FrameInfoVector& nFrameInfos)
    : MapCommandAddKeyframeBase(nMapId, nConfig, nCameras, nFrameInfos),
      trackingResults(nTrackingResults),
      detector(keypointDetector),
      searchArea(nullptr, 0),
      configuration(nConfig),
      settings(nConfig.Stereo.KeyframeCreation) {
    // Runs from construction on, so the total read at the end of execute() includes the time spent
    // waiting.
    total.beginSection(true);
    std::memset(&stats, 0, sizeof(stats));
    newKeyframes.push_back(keyframe);
    // describe() and execute() use candidates[0]; the entry exists from here on and stays empty
    // until points are converted.
    candidates.resize(1);
    // Only logged here, as a constructor has no result code; execute() repeats the test and
    // refuses to run.
    if (nCameras.size() != 1) AR::Common::logError("cameras.size() == 1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    queue.beginSection(true);
}

MapCommandAddKeyframeStereo::~MapCommandAddKeyframeStereo() = default;

// Text for the result codes of execute(), where 1 means success and failures are negative. A code
// without a case gets the default text.
AR::Common::String MapCommandAddKeyframeStereo::describeOutput(int result) {
    switch (result) {
    case 1: return AR::Common::String("Added Keyframes with stereo successfully");
    case -1: return AR::Common::String("Could not add observations");
    case -2: return AR::Common::String("Could not add map points");
    case -3: return AR::Common::String("Insufficient points");
    case -4: return AR::Common::String("No Tracking Results");
    case -5: return AR::Common::String("No stereo Image");
    case -6: return AR::Common::String("Invalid Input");
    default: return AR::Common::String("Undefined value");
    }
}

// Can be called before execute(), when it reports 0 new points, and without tracking results, when
// the other two counts are 0.
AR::Common::String MapCommandAddKeyframeStereo::describe() {
    const TrackingResults* r = trackingResults.get();
    char text[256];
    std::snprintf(text, sizeof(text),
                  "MapCommandAddKeyframeStereo: %lu new MapPoints, %lu tracked MapPoints, %lu untracked MapPoints",
                  (unsigned long)(candidates.size() > 0 ? candidates[0].size() : 0),
                  (unsigned long)(r ? r->matchedMapPoints.size() : 0),
                  (unsigned long)(r ? r->untestedVisibleMapPoints.size() : 0));
    return AR::Common::String(text);
}

void MapCommandAddKeyframeStereo::log(MapperKPILogger* kpiLogger) {
    if (kpiLogger == nullptr) {
        AR::Common::logError("kpiLogger!=NULL", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    kpiLogger->logKeyframeCreationBGStats(stats);
}

// The comparison ignores case. Any text other than NCC or SSD, an empty or misspelt one included,
// selects the zero-mean SSD without an error.
uint32_t MapCommandAddKeyframeStereo::matchingMethod(const AR::Common::String& matching) {
    if (AR::Common::StringTool::isStringIdenticalIgnoreCase(matching.c_str(), "NCC"))
        return AR::CV::PatchMatch8x8::METHOD_NCC;
    if (AR::Common::StringTool::isStringIdenticalIgnoreCase(matching.c_str(), "SSD"))
        return AR::CV::PatchMatch8x8::METHOD_SSD;
    return AR::CV::PatchMatch8x8::METHOD_SSD_ZERO_MEAN;
}

// Logs the message, resets the id of each keyframe still held and lets go of them, then hands the
// code back so that callers can return it directly. The ids are reset first because other owners
// may still hold the same keyframe object. Afterwards newKeyframes is empty, so running the
// command again finds no keyframe to add.
int MapCommandAddKeyframeStereo::errorExit(const char* message, int code) {
    AR_LOG_ERROR(kErrorLine, message);
    for (SourceKeyframe::Ptr& k : newKeyframes) {
        if (k) k->getId() = KeyframeId();
    }
    newKeyframes.resize(0);
    return code;
}

// The checks run before any image work. Detection, matching and triangulation fill local vectors,
// and the keyframe set is changed only when these are complete. Finding no corners or matches is
// not an error in itself: the insertion steps still run, with an empty list of new points.
int MapCommandAddKeyframeStereo::execute(Mapper* mapper) {
    if (cameras.size() != 1) {
        AR::Common::logError("cameras.size() == 1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return errorExit("More than one camera in camera vector not supported", -6);
    }
    // Time between construction and this call.
    stats.w11 = queue.getDuration(true);
    SourceMap* map = nullptr;
    // A valid id refers to an existing map, which may no longer be found; an invalid one asks for
    // a new map. The null test below covers both cases.
    if (getMapId().isValid())
        map = MapperThreadObject::getSourceMap(mapper->getMapManager(), getMapId());
    else
        map = mapper->getMapManager()->createSourceMap(nullptr);
    const Camera& rightCamera = configuration.stereoCamera;
    // A zero width or height makes the product zero and marks the right camera as not set up.
    if (rightCamera.imageSize.getItem(0) * rightCamera.imageSize.getItem(1) == 0.0f)
        return errorExit("No camera calibration for the right camera", -7);
    // Without a baseline both rays of a match start at the same centre and fix no depth, and
    // getPatch() would project points at depth zero.
    if (AR::Math::dot(configuration.rigTransform.translation(), configuration.rigTransform.translation()) == 0.0f)
        return errorExit("No valid RIG pose (baseline is zero)", -8);
    SourceKeyframe* keyframe = newKeyframes.size() > 0 ? newKeyframes[0].get() : nullptr;
    if (map == nullptr || keyframe == nullptr) return errorExit("Invalid keyframe or map", -6);
    if (!keyframe->getStereoRightImage() || keyframe->getStereoRightImage()->size() == 0 ||
        !keyframe->getCameraImage() || keyframe->getCameraImage()->size() == 0)
        return errorExit("Keyframe has no stereo image", -5);
    if (!trackingResults) return errorExit("trackingResults is NULL", -4);

    // Views of the keyframe's pixels.
    ImagePyramid left;
    ImagePyramid right;
    // Per thread, kept from keyframe to keyframe.
    static thread_local KeypointVector leftKeypoints;
    static thread_local KeypointVector rightKeypoints;
    static thread_local StereoCorrespondenceVector correspondences;
    static thread_local MapPointCandidateFromOneKeyframeVector newPoints;
    keyframe->getCameraImage()->cloneRef(left);
    keyframe->getStereoRightImage()->cloneRef(right);
    // The vectors outlive the call on their thread, so they still hold the previous keyframe's
    // entries. matchKeypointsPoints() only appends; without these calls old points would be added
    // to the new keyframe.
    leftKeypoints.clear();
    rightKeypoints.clear();
    correspondences.clear();
    newPoints.clear();

    step.beginSection(true);
    detectKeypoints(left, right, leftKeypoints, rightKeypoints);
    AR_LOG_INFO("MapCommandAddKeyframeStereo::execute(): keypointsLeft.size()%d", int(leftKeypoints.size()));
    step.beginSection(true);
    matchKeypointsPoints(keyframe->getInversePose(), keyframe->getId(), left, leftKeypoints, right, rightKeypoints,
                         correspondences, newPoints);
    AR_LOG_INFO("MapCommandAddKeyframeStereo::execute(): correspondences.size() %d, oneKfCandidates.size() %d",
                int(correspondences.size()), int(newPoints.size()));

    step.beginSection(true);
    convertPoints(newPoints, candidates[0]);
    // The keyframe is announced to the set before points and observations that refer to it are
    // added, and finished only after both are in place. Keep this order.
    map->getKeyframeSet().addKeyframeStart(newKeyframes[0]);
    if (!addMapPoints(candidates[0], 0, keyframe, map)) return -2;
    const TrackingResults& r = *trackingResults;
    if (!addObservations(r.matchedMapPoints, r.untestedVisibleMapPoints, 0, keyframe, map)) return -1;
    map->getKeyframeSet().addKeyframeFinish(*keyframe);
    // One keyframe holds both images and carries its own pose.
    keyframe->addFlags(SourceKeyframe::FLAG_PRIMARY_CAMERA);

    AR_LOG_INFO("MapCommandAddKeyframeStereo::execute(): newMapPoints.size()%d", int(candidates[0].size()));
    // Written only on success; a run that ended early leaves w9 at the zero set in the
    // constructor.
    stats.w9 = total.getDuration(true);
    return 1;
}

// Leaves both outputs empty when the detector or the tracking results are missing. The detector
// does not belong to this command alone, so its settings are saved, changed for up to two runs and
// put back at the end; a new early return in between would leave the changed limits active.
void MapCommandAddKeyframeStereo::detectKeypoints(const ImagePyramid& leftPyramid, const ImagePyramid& rightPyramid,
                                                  KeypointVector& leftOut, KeypointVector& rightOut) {
    leftOut.clear();
    rightOut.clear();
    if (!detector || !trackingResults) {
        AR::Common::logError("keypointDetector && trackingResults", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    // The limits of this command go into the detector's own settings: the
    // configuration's block is shared with other detectors.
    const bool hadOwnSettings = detector->usesOwnSettings();
    const KeypointDetector::Settings saved = detector->getSettings();
    KeypointDetector::Settings limits = saved;
    // The search reads level 0 only, so corners from coarser levels are not wanted.
    limits.numLevels = 1;
    limits.maxPoints = 1000;
    limits.maxPointsPerCell = 500;
    detector->useSettings(limits);

    KeypointDetectorStats detectorStats;
    // Starts from the current stats so that values already recorded, such as w11, survive the copy
    // back below. Both copies rely on KeypointDetectorStats matching the start of the stats
    // structure and on both being plain data.
    std::memcpy(&detectorStats, &stats, sizeof(detectorStats));
    static const Vec2FVector none;
    const TrackingResults& r = *trackingResults;
    detector->detectAgainst2DPoints(leftPyramid, r.matchedMapPoints, r.projectedPixelCoordsOfUntestedMapPoints,
                                    r.camera, r.currentImagePointsPixelCoordinates, none, detectorStats);
    // Copied now, since the second run below reports its corners through the same getKeypoints().
    leftOut = detector->getKeypoints();
    limits.maxPoints = saved.maxPoints;
    limits.maxPointsPerCell = saved.maxPointsPerCell;

    if (settings.useCornersOnRightImage) {
        // The right corners serve as match candidates, so the number is left practically open: a
        // left corner's partner should not be lost to a cap. The per-cell limit is the saved one
        // again, restored just above.
        limits.maxPoints = 99999;
        limits.harrisThreshold = 0;
        limits.Dynamic.enabled = true;
        limits.Dynamic.boostSparseCells = true;
        detector->useSettings(limits);
        detector->detect(rightPyramid, detectorStats, true);
        rightOut = detector->getKeypoints();
    }
    std::memcpy(&stats, &detectorStats, sizeof(detectorStats));

    if (hadOwnSettings)
        detector->useSettings(saved);
    else
        detector->useConfiguredSettings();
}

// Handles the left corners one by one, each yielding at most one point. A corner is dropped when
// its patch cannot be warped, when no match is found, when the matches are ambiguous or when
// triangulation fails. Results are appended to both output vectors.
void MapCommandAddKeyframeStereo::matchKeypointsPoints(const Pose& keyframeCameraToWorld,
                                                       const KeyframeId& keyframeId, const ImagePyramid& leftPyramid,
                                                       const KeypointVector& leftKeypoints,
                                                       const ImagePyramid& rightPyramid, const KeypointVector&,
                                                       StereoCorrespondenceVector& correspondences,
                                                       MapPointCandidateFromOneKeyframeVector& newPoints) {
    const Pose& rig = configuration.rigTransform;
    const Camera& rightCamera = configuration.stereoCamera;
    const uint32_t method = matchingMethod(settings.matching);
    if (leftKeypoints.size() == 0 || cameras.size() == 0) return;
    const Camera& leftCamera = cameras[0];
    static thread_local StereoCorrespondenceVector found;
    Patch patch;
    for (const Vec2F& p : leftKeypoints) {
        const Vec2F c = toCamera(leftCamera, p);
        // The rig pose takes left camera coordinates to right ones. The corner's ray at minimum
        // and maximum depth therefore gives the two ends of the segment on which its match has to
        // lie.
        const Vec3F nearPoint = rig * scaledRay(c, settings.minDepth);
        const Vec3F farPoint = rig * scaledRay(c, settings.maxDepth);
        if (!getPatch(leftPyramid, leftCamera, p, rightCamera, rig, patch)) continue;
        Point leftPoint;
        leftPoint.posCam = c;
        leftPoint.posPix = p;
        // The search appends, and the buffer still holds the previous corner's matches.
        found.clear();
        findRightPointDenseSearch(method, patch, rightPyramid, nearPoint, farPoint, leftPoint, rightCamera, found);
        // May reorder found, so the index is valid only for the vector as it is after this call.
        const int chosen = chooseCandidate(found);
        if (chosen >= 0)
            checkTriangulateAndStorePoint(found[uint32_t(chosen)], rig, keyframeCameraToWorld, keyframeId,
                                          correspondences, newPoints);
    }
}

// Compares the patch with all positions in a narrow band around the epipolar segment and appends
// the matches that pass the score and distance limits. Finding nothing is no error; found simply
// stays as it was. searchArea and patchMatcher are members reused for each corner, so one command
// must not search from two threads at once.
void MapCommandAddKeyframeStereo::findRightPointDenseSearch(uint32_t method, const Patch& patch,
                                                            const ImagePyramid& rightPyramid,
                                                            const Vec3F& nearPoint, const Vec3F& farPoint,
                                                            const Point& leftPoint, const Camera& rightCamera,
                                                            StereoCorrespondenceVector& found) {
    Segment segment;
    if (!projectSegment(rightPyramid, rightCamera, nearPoint, farPoint, segment)) return;
    const Vec2F& P1 = segment.P1;
    const Vec2F& P2 = segment.P2;
    const Vec2F& d = segment.d;
    const float length = segment.length;
    const Vec2F n(d.getItem(1), -d.getItem(0));

    const AR::CV::Image8& image = rightPyramid.level(0);
    const float W = float(image.size().getItem(0)), H = float(image.size().getItem(1));
    Vec2F a = P1, b = P2;
    // Works on copies, because P1 and P2 are still needed for the epipolar distance. A segment
    // wholly outside the usable area ends the search.
    if (!clipSegment(a, b, kClipNear, kClipNear, W - kClipFar, H - kClipFar)) return;
    const Vec2F M = (a + b) * 0.5f;
    // The band's corners relative to its middle M, listed in order around the outline. For a =
    // (20, 50) and b = (60, 50), M is (40, 50) and the corners are (23, -4), (23, 4), (-23, 4) and
    // (-23, -4): 3 pixels longer at each end and 4 wider on each side.
    const Vec2F corners[4] = {(b - M) + d * 3.0f + n * 4.0f, (b - M) + d * 3.0f - n * 4.0f,
                              (a - M) - d * 3.0f - n * 4.0f, (a - M) - d * 3.0f + n * 4.0f};
    searchArea.setup(corners, 4);

    AR::CV::PatchMatch8x8::CONFIG config;
    config.method = method;
    config.minScoreSubPixel = float(settings.minScoreForAccept);
    config.maxMeanRatio = settings.maxMeanRatio;
    config.maxDeviationRatio = -1.0f;
    config.minDeviation = 10;
    config.min12x11Pixels = 133;
    config.noiseSigma = 70.0f;
    config.flags = 0;
    const Vec2I centre(int(M.getItem(0)), int(M.getItem(1)));
    if (patchMatcher.findAll(image, patch, centre, searchArea, config, float(settings.minScoreForAccept)) !=
        AR::CV::PatchMatch8x8::RESULT_OK)
        return;

    // Unit normal of the epipolar line, opposite in sign to n and equal to the one in
    // findRightPointUsingCorners(), so that the stored signed distance means the same in both
    // searches.
    const Vec2F normal((P1.getItem(1) - P2.getItem(1)) / length, (P2.getItem(0) - P1.getItem(0)) / length);
    for (const AR::CV::PatchMatch8x8::Match& m : patchMatcher.matches) {
        if (m.score < float(settings.minScoreForCandidate)) continue;
        // Signed distance from the line. With P1 = (20, 50) and P2 = (60, 50) the normal is (0,
        // 1), and a match at (35, 51.5) gets 1.5. The band is wider than the permitted distance
        // may be, hence the test after matching.
        const float s = AR::Math::dot(normal, m.position - P1);
        if (std::fabs(s) > settings.maxEpipolarLineDistMatched) continue;
        StereoCorrespondence corr;
        corr.obj() = leftPoint;
        corr.obs().posCam = toCamera(rightCamera, m.position);
        corr.obs().posPix = m.position;
        corr.meta().score = m.score;
        corr.meta().epipolarDistance = s;
        found.push_back(corr);
    }
}

// Returns the index of the accepted match, or -1 when there is none or the choice is unclear. An
// uncertain corner is given up, since a wrong match would put a point at a wrong depth. Sorts
// found by falling score as a side effect.
int MapCommandAddKeyframeStereo::chooseCandidate(StereoCorrespondenceVector& found) const {
    const uint32_t n = found.size();
    if (n == 0) return -1;
    // A lone match has no rival to compare with; its score is still checked before triangulation.
    if (n == 1) return 0;
    // Many matches suggest a repeating texture. The signed 64-bit comparison keeps a negative
    // limit from turning into a huge unsigned one.
    if (int64_t(n) > int64_t(settings.maxCandidates)) return -1;
    std::sort(found.begin(), found.end(), [](const StereoCorrespondence& x, const StereoCorrespondence& y) {
        return x.meta().score > y.meta().score;
    });
    for (uint32_t i = 0; i + 1 < n; ++i) {
        const Vec2F gap = found[i].obs().posPix - found[i + 1].obs().posPix;
        // Within 2 pixels the two are one match seen twice.
        if (AR::Math::dot(gap, gap) <= 4.0f) continue;
        // The first two neighbours in score order that lie apart decide. With scores 900 and 850
        // at distant positions, a required lead of 30 accepts the first (900 > 880), while a lead
        // of 100 returns -1.
        const bool clear = found[i].meta().score > found[i + 1].meta().score + float(settings.minScoreDistanceForAccept);
        return clear ? int(i) : -1;
    }
    // No neighbours in score order were more than 2 pixels apart, so nothing competes and the best
    // score wins.
    return 0;
}

// Triangulates in left camera coordinates and moves the result to the world with the keyframe's
// pose. A match that fails a test is dropped silently. Both vectors grow together, so entry i of
// one belongs to entry i of the other.
void MapCommandAddKeyframeStereo::checkTriangulateAndStorePoint(const StereoCorrespondence& correspondence,
                                                                const Pose& rig, const Pose& keyframeCameraToWorld,
                                                                const KeyframeId& keyframeId,
                                                                StereoCorrespondenceVector& correspondences,
                                                                MapPointCandidateFromOneKeyframeVector& newPoints) {
    if (correspondence.meta().score < float(settings.minScoreForAccept)) return;
    const Vec2F& cL = correspondence.obj().posCam;
    const Vec2F& cR = correspondence.obs().posCam;
    // For a rotation the transpose is the inverse, so this takes right camera directions back to
    // the left camera. The right centre is then -Rt * t: no rotation and t = (-0.1, 0, 0) place it
    // at (0.1, 0, 0).
    const AR::Math::Matrix33F Rt = rig.rotation().T();
    const Vec3F rightCentre = -(Rt * rig.translation());
    const Vec3F leftRay(cL.getItem(0), cL.getItem(1), 1.0f);
    const Vec3F rightRay = Rt * Vec3F(cR.getItem(0), cR.getItem(1), 1.0f);
    Vec3F X;
    // The two rays rarely meet exactly, so the point midway between them at their closest approach
    // is used. With the right centre at (0.1, 0, 0), cL = (0.05, 0) and cR = (0, 0) meet at X =
    // (0.1, 0, 2), giving an inverse depth of 0.5.
    if (!AR::CV::MidPoint::twoPoints(Vec3F(0.0f, 0.0f, 0.0f), leftRay, rightCentre, rightRay, X,
                                     static_cast<AR::CV::MidPoint::TriangulationDetails<float>*>(nullptr)))
        return;
    // Rays that diverge meet behind the camera. The test also excludes zero and NaN, which would
    // spoil the inverse depth below.
    if (!(X.getItem(2) > 0.0f)) return;
    const AR::Math::Matrix33F& R = keyframeCameraToWorld.rotation();
    MapPointCandidateFromOneKeyframe candidate;
    candidate.posPix = correspondence.obj().posPix;
    candidate.posCam = cL;
    candidate.invDepth = 1.0f / X.getItem(2);
    candidate.keyframeUniqueId = keyframeId.uniqueId.get();
    candidate.keyframeSlot = keyframeId.slot.get();
    candidate.position = R * X + keyframeCameraToWorld.translation();
    // Towards the left camera.
    candidate.normal = R * (leftRay * (-1.0f / AR::Math::length(leftRay)));
    correspondences.push_back(correspondence);
    newPoints.push_back(candidate);
}

// Tries only the detected right corners close to the epipolar segment, instead of the whole band,
// and refines each by NCC whatever method the settings name. Matches are appended to found under
// the same score and distance limits for candidates as in the dense search.
void MapCommandAddKeyframeStereo::findRightPointUsingCorners(const Patch& patch, const ImagePyramid& rightPyramid,
                                                             const KeypointVector& rightKeypoints,
                                                             const Vec3F& nearPoint, const Vec3F& farPoint,
                                                             const Point& leftPoint, const Camera& rightCamera,
                                                             StereoCorrespondenceVector& found) {
    Segment segment;
    if (!projectSegment(rightPyramid, rightCamera, nearPoint, farPoint, segment)) return;
    const Vec2F& P1 = segment.P1;
    const Vec2F& d = segment.d;
    const float length = segment.length;
    const Vec2F normal(-d.getItem(1), d.getItem(0));
    AR::CV::NCCPatch8x8 nccPatch;
    nccPatch.setPixels(patch.pixels());
    const AR::CV::Image8& image = rightPyramid.level(0);
    for (const Vec2F& corner : rightKeypoints) {
        const Vec2F r = corner - P1;
        // Position along the segment, in pixels from the near end. With P1 = (20, 50), d = (1, 0)
        // and length 40, the corner (35, 52) has t = 15 and lies 2 pixels off the line. Corners
        // outside 0 to length would mean a depth beyond the configured range.
        const float t = AR::Math::dot(r, d);
        if (std::fabs(AR::Math::dot(r, normal)) > settings.maxEpipolarLineDistCorner || t < 0.0f || t > length)
            continue;
        Vec2F position;
        const int score = ncc.find(nccPatch, image, Vec2I(int(corner.getItem(0)), int(corner.getItem(1))), 5,
                                   position, true, false, 0);
        if (score < settings.minScoreForCandidate) continue;
        const float s = AR::Math::dot(normal, position - P1);
        // The refinement starts at the corner but may end elsewhere, so the refined position is
        // measured again, against its own limit.
        if (std::fabs(s) > settings.maxEpipolarLineDistMatched) continue;
        StereoCorrespondence corr;
        corr.obj() = leftPoint;
        corr.obs().posCam = toCamera(rightCamera, position);
        corr.obs().posPix = position;
        corr.meta().score = float(score);
        corr.meta().epipolarDistance = s;
        found.push_back(corr);
    }
}

// Draws both images, the left corners and the matches into one picture and writes it as a BMP.
// Returns false when an image is missing or empty as a whole, when memory cannot be allocated or
// when writing fails.
bool MapCommandAddKeyframeStereo::writeResultImage(const AR::Common::Path& path, const KeypointVector& keypoints,
                                                   const ImagePyramid& leftPyramid, const ImagePyramid& rightPyramid,
                                                   const StereoCorrespondenceVector& correspondences) {
    if (leftPyramid.numLevels() == 0 || rightPyramid.numLevels() == 0) return false;
    const AR::CV::Image8& L = leftPyramid.level(0);
    const AR::CV::Image8& R = rightPyramid.level(0);
    const int width = std::max(L.size().getItem(0), R.size().getItem(0));
    const int height = L.size().getItem(1) + R.size().getItem(1);
    if (width <= 0 || height <= 0) return false;
    AR::CV::Image16 picture;
    if (!picture.allocPixels(AR::CV::PixelPos(width, height), AR::Common::MEMORY_ALIGNMENT_16)) return false;
    // Clears row by row through the row pointer, as rows may be padded for alignment. When the
    // images differ in width, the area beside the narrower one stays black.
    for (int y = 0; y < height; ++y) std::memset(picture.pixels(0, y), 0, size_t(width) * sizeof(uint16_t));
    // Left above right, grey as RGB565; corners red, matches green.
    const AR::CV::Image8* images[2] = {&L, &R};
    int top = 0;
    for (const AR::CV::Image8* image : images) {
        for (int y = 0; y < image->size().getItem(1); ++y) {
            const unsigned char* in = image->pixels(0, y);
            uint16_t* out = picture.pixels(0, top + y);
            for (int x = 0; x < image->size().getItem(0); ++x) out[x] = rgb565Grey(in[x]);
        }
        top += image->size().getItem(1);
    }
    const uint16_t red = 0xF800, green = 0x07E0;
    for (const Vec2F& k : keypoints) {
        AR::CV::Draw::drawCircle(picture, AR::CV::PixelPos(int(k.getItem(0)), int(k.getItem(1))), 3, red);
    }
    const int rightTop = L.size().getItem(1);
    for (const StereoCorrespondence& c : correspondences) {
        const AR::CV::PixelPos from(int(c.obj().posPix.getItem(0)), int(c.obj().posPix.getItem(1)));
        // Right image coordinates are shifted down by the left image's height: with a left height
        // of 480, y = 100 is drawn at 580.
        const AR::CV::PixelPos to(int(c.obs().posPix.getItem(0)), int(c.obs().posPix.getItem(1)) + rightTop);
        AR::CV::Draw::drawLine(picture, from, to, green, true);
    }
    return AR::CV::ImageIO::writeBMP(path, picture, true);
}

}  // namespace Mapper
}  // namespace SLAM
