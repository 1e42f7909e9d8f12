/*
 * Holds the shared steps for inserting a frame's keyframes into a map: matching map points that
 * are already known, adding observations, and creating points from candidates or correspondences.
 * Positions come in two forms, pixels (posPix) and undistorted normalised coordinates (posCam),
 * and toPixel() and toCamera() convert between them. populateMapPointMatches() collects results
 * per camera and compares them with cameras of a lower index, so cameras must be handled in
 * ascending order, with newKeyframes filled first. An observation is stored twice, once in the map
 * point and once in the keyframe, and the id returned by the point links the two. Bad input is
 * mostly logged and skipped while the method still returns true, so the return value does not tell
 * whether anything was added.
 */
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"

#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPoint.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/Common/Image.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Time.h"

#include <cmath>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(MapCommandAddKeyframeBase, MapCommand)

namespace {

using AR::Math::Vec2F;
using AR::Math::Vec3F;

// Builds a lookup key from the unique id alone. The cast wraps -1 to the largest uint32_t, which
// is why addMapPoints() tests for -1 before it looks up an id.
MapPointId anySlot(int32_t uniqueId) { return MapPointId(MapPointId::UniqueId(uint32_t(uniqueId))); }

// The pose maps world to camera coordinates. Dividing by z gives the normalised position, and
// toPixel() then applies distortion and intrinsics, so the result can be compared directly with
// measured pixels.
Vec2F project(const Camera& camera, const Pose& pose, const Vec3F& world) {
    const Vec3F X = pose * world;
    return MapCommandAddKeyframeBase::toPixel(camera, Vec2F(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2)));
}

float squaredLength(const Vec3F& v) { return AR::Math::dot(v, v); }

// Returns a pointer into the keyframe's own image stack. The caller does not own it and must not
// keep it longer than the keyframe holds that stack. A missing or empty stack is logged and gives
// null, which callers take as "skip the image search".
const AR::CV::Image8* levelZero(const SourceKeyframe& keyframe) {
    const SourceKeyframe::ImageStackPtr& stack = keyframe.getCameraImage();
    if (!stack || stack->size() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return nullptr;
    }
    return &(*stack)[0];
}

}  // namespace

// Inverse of toPixel(): the principal point and focal length are removed first and the distortion
// last, because undistort() works on normalised coordinates. With a principal point of 320 and an
// inverse focal length of 0.002, pixel 370 becomes 0.1 before undistortion.
Vec2F MapCommandAddKeyframeBase::toCamera(const Camera& camera, const Vec2F& pixel) {
    const Camera::Vec2 d((pixel.getItem(0) - camera.principalPoint.getItem(0)) * camera.invFocalLength.getItem(0),
                         (pixel.getItem(1) - camera.principalPoint.getItem(1)) * camera.invFocalLength.getItem(1));
    const Camera::Vec2 u = camera.undistort(d);
    return Vec2F(u.getItem(0), u.getItem(1));
}

// Distortion is applied before the focal length and principal point, the reverse of toCamera().
// With a focal length of 500 and a principal point of 320, a distorted coordinate of 0.1 lands on
// pixel 370.
Vec2F MapCommandAddKeyframeBase::toPixel(const Camera& camera, const Vec2F& normalised) {
    const Camera::Vec2 d = camera.distort(Camera::Vec2(normalised.getItem(0), normalised.getItem(1)));
    return Vec2F(camera.focalLength.getItem(0) * d.getItem(0) + camera.principalPoint.getItem(0),
                 camera.focalLength.getItem(1) * d.getItem(1) + camera.principalPoint.getItem(1));
}

MapCommandAddKeyframeBase::MapCommandAddKeyframeBase(const MapId& mapId, Config_Vesko& nConfig,
                                                     const CameraVector& nCameras, const FrameInfoVector& nFrameInfos)
    : MapCommand(mapId),
      finder(nConfig),
      config(nConfig),
      cameras(nCameras),
      numFromTracker(0),
      numVisibleSearched(0),
      numFound(0),
      frameInfos(nFrameInfos) {
    // The counters are capped at MAX_NUM_CAMERAS even if more cameras are passed in, so an index
    // that is valid for cameras may have no counter. addMapPoints() therefore checks the size of
    // numAddedMapPoints separately.
    const uint32_t n = nCameras.size() < MAX_NUM_CAMERAS ? nCameras.size() : MAX_NUM_CAMERAS;
    numAddedMapPoints.resize(n);
    // addMapPoints() adds to these counters and never resets them, so they have to start at zero.
    for (uint32_t c = 0; c < n; ++c) numAddedMapPoints[c] = 0;
}

MapCommandAddKeyframeBase::~MapCommandAddKeyframeBase() = default;

unsigned int MapCommandAddKeyframeBase::getProperties() const { return PROPERTY_REMOVES_KEYFRAMES; }

// Covers both cameras and frameInfos, because callers use one index for the two lists. The
// negative test comes first, as the cast to uint32_t would turn -1 into a huge value. A failure is
// logged here, so callers need not log it again.
bool MapCommandAddKeyframeBase::checkCameraIndex(int cameraIndex) const {
    if (cameraIndex < 0 || uint32_t(cameraIndex) >= cameras.size() || uint32_t(cameraIndex) >= frameInfos.size()) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    return true;
}

// Turns candidates seen from a single keyframe into the general two-view form. The fields of the
// second view get placeholders, and the invalid otherKeyframeId is what makes addMapPoints() work
// without a second keyframe. Earlier entries of out are overwritten, and out ends up as long as
// in.
bool MapCommandAddKeyframeBase::convertPoints(const MapPointCandidateFromOneKeyframeVector& in,
                                              MapPointCandidateVector& out) {
    out.resize(in.size());
    for (uint32_t i = 0; i < in.size(); ++i) {
        MapPointCandidate& c = out[i];
        c.posPix = in[i].posPix;
        c.posCam = in[i].posCam;
        c.invDepth = in[i].invDepth;
        c.position = in[i].position;
        c.normal = in[i].normal;
        c.otherPosPix = Vec2F(-1.0f, -1.0f);
        c.otherPosCam = Vec2F(-1.0f, -1.0f);
        c.otherInvDepth = 1.0f;
        c.positionKnown = true;
        c.otherKeyframeId = KeyframeId::INVALID_UNIQUEID;
    }
    return true;
}

// Creates a map point per candidate, attaches its one or two observations, and puts it in the map
// only if triangulation and the in-front test succeed. The keyframes get their records after that,
// so a rejected candidate leaves no record in them. The result is true even if nothing was added;
// the count goes to numAddedMapPoints.
bool MapCommandAddKeyframeBase::addMapPoints(const MapPointCandidateVector& list, int cameraIndex,
                                             SourceKeyframe* keyframe, SourceMap* map) {
    size_t added = 0;
    if (list.size() > 0 && map != nullptr && keyframe != nullptr && checkCameraIndex(cameraIndex)) {
        SourceMapPointSet& points = map->getMapPointSet();
        SourceKeyframeSet& keyframes = map->getKeyframeSet();
        const int frameIndex = frameInfos[uint32_t(cameraIndex)].frameIndex;
        // An upper bound: a candidate adds at most one record to this keyframe, and skipped ones
        // add none.
        keyframe->reserveObservations(keyframe->getNumObservations() + list.size());
        for (const MapPointCandidate& c : list) {
            // A requestedId of -1 means that no particular id is wanted. Any other id already
            // present in the map is skipped, so an existing point is not replaced and a repeated
            // id within the list takes effect once its first point has been added.
            if (c.requestedId != -1 && points.getMapPoint(anySlot(c.requestedId)) != nullptr) continue;
            SourceMapPoint::Ptr point = points.createMapPoint(frameIndex, c.requestedId, false, true);
            if (!point) {
                AR_LOG_ERROR("MapCommandAddKeyframeBase::addMapPoints(): can't create a map point");
                continue;
            }
            point->incPointRevision();
            point->setPosition(c.position);
            point->setCandidateMatrix(c.matrix);
            point->setCandidateFlag(c.flag);
            point->setHasMeasuredPosition(c.positionKnown);
            point->setCandidateCode(c.code);
            // An all-zero normal marks a candidate without one; the point then gets no patch
            // normal, direction or normal status here. Otherwise the same vector serves as patch
            // normal and as first observation direction.
            if (squaredLength(c.normal) != 0.0f) {
                point->setPatchNormal(c.normal);
                point->addObservationDirection(c.normal);
                point->setNormalStatus(SourceMapPoint::AVERAGE_VIEWING_DIRECTION);
            }
            // The second keyframe may have left the map since the candidate was made. The lookup
            // then yields null, and the candidate is treated like one seen from a single view.
            SourceKeyframe* other = c.otherKeyframeId == KeyframeId::INVALID_UNIQUEID
                                        ? nullptr
                                        : keyframes.getKeyframe(KeyframeId(KeyframeId::UniqueId(c.otherKeyframeId)));
            ObservationId otherObservation;
            if (other != nullptr)
                otherObservation = point->addObservation(other, c.otherPosPix, c.otherPosCam, c.otherInvDepth);
            const ObservationId newObservation = point->addObservation(keyframe, c.posPix, c.posCam, c.invDepth);
            // Both observations must be attached before this call, since the triangulation works
            // from them. Leaving the loop body here or at the next test drops the point before
            // addMapPoint() and before either keyframe refers to it.
            if (!point->triangulateFromTwoObservations(other, keyframe)) continue;
            if (!point->isInFrontOfAllKeyframes(keyframes.getKeyframes())) continue;
            points.addMapPoint(point);
            if (other != nullptr)
                other->addObservation(SourceKeyframe::Observation(point->getId(), otherObservation, true));
            // If the second keyframe is this same keyframe, the record was already written just
            // above, and a second one would list the point twice. With no second keyframe the
            // pointers differ, so the record is written here.
            if (other != keyframe)
                keyframe->addObservation(SourceKeyframe::Observation(point->getId(), newObservation, true));
            ++added;
        }
    }
    // Adds up over several calls for one camera. The index is checked again because an empty list
    // or a null map skips the check above, and because the counters may be fewer than the cameras.
    if (cameraIndex >= 0 && uint32_t(cameraIndex) < numAddedMapPoints.size())
        numAddedMapPoints[uint32_t(cameraIndex)] += uint32_t(added);
    AR_LOG_INFO("MapCommandAddKeyframeBase::addMapPoints: %zu map points added", added);
    return true;
}

// Correspondence lists are indexed by camera, in step with keyframes. obs() is a normalised image
// position, obj() a world position and meta() the map point id. An entry that reprojects close
// enough becomes an observation of the existing point with that id, or of a new point created at
// obj(). constantPoints affects newly created points only.
bool MapCommandAddKeyframeBase::addCorrespondences(const CorrespondencesPerCamera& correspondences,
                                                   const KeyframePtrVector& keyframes, SourceMap* map,
                                                   bool constantPoints) {
    bool any = false;
    // Checks for work first, so empty input returns before the map is touched or any camera index
    // is reported.
    for (uint32_t i = 0; i < correspondences.size(); ++i) any = any || correspondences[i].size() > 0;
    if (!any || map == nullptr) return true;
    SourceMapPointSet& points = map->getMapPointSet();
    for (uint32_t i = 0; i < correspondences.size(); ++i) {
        const CorrespondenceVector& list = correspondences[i];
        if (list.size() == 0) continue;
        if (!checkCameraIndex(int(i)) || i >= keyframes.size() || !keyframes[i]) {
            // checkCameraIndex() logs its own failure, so this message is limited to a missing
            // keyframe.
            if (i >= keyframes.size() || !keyframes[i])
                AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            continue;
        }
        const Camera& camera = cameras[i];
        SourceKeyframe* keyframe = keyframes[i].get();
        for (const Correspondence& c : list) {
            const Vec2F pixel = toPixel(camera, c.obs());
            const Vec2F reprojected = project(camera, keyframe->getPose(), c.obj());
            // Both positions went through the same distortion model, so the difference is in real
            // image pixels. The limit of 9 applies to the squared length, meaning 3 pixels: an
            // error of (2, 2) gives 8 and is kept, (3, 1) gives 10 and is dropped.
            const Vec2F e = reprojected - pixel;
            // A distance that is not a number keeps the correspondence.
            if (AR::Math::dot(e, e) > 9.0f) continue;
            // A point already in the map keeps its position; obj() is then used only for the
            // reprojection test above. A later entry with the same id finds the point that an
            // earlier one created.
            SourceMapPoint* point = points.getMapPoint(anySlot(c.meta()));
            if (point == nullptr) {
                SourceMapPoint::Ptr created =
                    points.createMapPoint(frameInfos[i].frameIndex, c.meta(), constantPoints, true);
                if (!created) {
                    AR_LOG_ERROR("MapCommandAddKeyframeBase::addCorrespondences(): can't create a map point");
                    continue;
                }
                created->incPointRevision();
                created->setPosition(c.obj());
                created->setHasMeasuredPosition(true);
                created->setNormalStatus(SourceMapPoint::NULL_ESTIMATE);
                created->setCreationSource(2);
                // The point must enter the set before the raw pointer is taken: created goes out
                // of scope at the end of this block, and from then on the set has to keep the
                // point alive.
                points.addMapPoint(created);
                point = created.get();
            }
            // An inverse depth of 0 stands for "no depth measured", the same convention as in
            // inverseDepthAt().
            const ObservationId observation = point->addObservation(keyframe, pixel, c.obs(), 0.0f);
            // An outlier point takes no observation, and the keyframe records none.
            if (observation.uniqueId == ObservationId::INVALID_UNIQUEID) continue;
            keyframe->addObservation(SourceKeyframe::Observation(point->getId(), observation, true));
        }
    }
    return true;
}

// Distance in pixels of q in b from the epipolar line of p in a. p is a normalised position and q
// a pixel. p is placed at a near and a far depth, both points are projected into b, and the line
// through the two pixels is used. That line has no ends, so q may lie beyond either pixel. Without
// an intrinsic camera the result is 0, which no positive threshold rejects.
float MapCommandAddKeyframeBase::computeEpipolarDistance(const SourceKeyframe& a, const SourceKeyframe& b,
                                                         const Vec2F& p, const Vec2F& q) const {
    const Camera* camera = b.getIntrinsicCamera();
    if (camera == nullptr) return 0.0f;
    const float depths[2] = {config.Mapper.Stereo.epipolarTestMinDepth, config.Mapper.Stereo.epipolarTestInfinityDepth};
    Vec2F P[2];
    for (int i = 0; i < 2; ++i) {
        const float z = depths[i];
        // Scaling (x, y, 1) by z puts the point at depth z in a's camera frame; the inverse pose
        // then takes it to world coordinates, as project() expects.
        const Vec3F X = a.getInversePose() * Vec3F(p.getItem(0) * z, p.getItem(1) * z, z);
        P[i] = project(*camera, b.getPose(), X);
    }
    const Vec2F d = P[1] - P[0];
    const float length = AR::Math::length(d);
    // Both depths on one pixel (cameras at one centre): no line, the distance to that pixel.
    if (!(length > 0.0f)) return AR::Math::length(q - P[0]);
    // Unit normal of the line. For P[0] = (100, 50) and P[1] = (200, 50) the length is 100 and n =
    // (0, 1), so q = (150, 53) gives |53 - 50| = 3. Without the division the result would grow
    // with the distance between the two pixels.
    const Vec2F n((P[0].getItem(1) - P[1].getItem(1)) / length, (P[1].getItem(0) - P[0].getItem(0)) / length);
    return std::fabs(AR::Math::dot(n, q) - AR::Math::dot(n, P[0]));
}

// Fills the camera's entry of matchesOut with the usable tracker matches, then searches the new
// keyframe's image for the untracked points. Tracker matches whose point is gone or an outlier are
// left out. Failed searches are kept with their status, so readers must filter by status. With
// several cameras, a found point is also tested against the results of lower camera indices.
bool MapCommandAddKeyframeBase::populateMapPointMatches(const ObservedMapPointVector& matches,
                                                        const MapPointUniqueIdVector& untracked, int cameraIndex,
                                                        const Vec2FVector& predicted, SourceMap* map,
                                                        MatchesPerCamera& matchesOut, FoundIdsPerCamera& foundIds) {
    AR_LOG_INFO("MapCommandAddKeyframeBase::populateMapPointMatches: START");
    numVisibleSearched = untracked.size();
    uint32_t fromTracker = 0;
    uint32_t found = 0;
    if (map == nullptr || !checkCameraIndex(cameraIndex) || uint32_t(cameraIndex) >= newKeyframes.size() ||
        !newKeyframes[uint32_t(cameraIndex)]) {
        if (map != nullptr && checkCameraIndex(cameraIndex))
            AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return true;
    }
    const uint32_t index = uint32_t(cameraIndex);
    // Grows only, so the results of lower cameras survive for the cross-check. It must precede the
    // reference taken below, because a later resize could move the entries.
    if (matchesOut.size() <= index) matchesOut.resize(index + 1);
    if (foundIds.size() <= index) foundIds.resize(index + 1);
    ObservedMapPointVector& out = matchesOut[index];
    SourceMapPointSet& points = map->getMapPointSet();

    for (const ObservedMapPoint& m : matches) {
        if (m.status != ObservedMapPoint::STATUS_FOUND) continue;
        SourceMapPoint* point = points.getMapPoint(MapPointId(MapPointId::UniqueId(m.mapPointId)));
        if (point == nullptr) {
            AR_LOG_WARNING("MapCommandAddKeyframeBase::populateMapPointMatches(): Cannot find map point %d",
                           int(m.mapPointId));
            continue;
        }
        if (!point->isInlier()) {
            AR_LOG_INFO("MapCommandAddKeyframeBase::populateMapPointMatches(): Not adding map point %d - since it is "
                        "already an outlier",
                        int(m.mapPointId));
            continue;
        }
        // A zero vector means that the match brings no position. Otherwise the match's position
        // replaces the one in the map, and the revision is raised to mark the change.
        if (squaredLength(m.position) > 0.0f) {
            point->setPosition(m.position);
            point->incPointRevision();
        }
        out.push_back(m);
        ++fromTracker;
    }

    const SourceKeyframe& keyframe = *newKeyframes[index];
    const Camera& camera = cameras[index];
    const AR::CV::Image8* image = levelZero(keyframe);
    const MapPointFinder::METHOD method = MapPointFinder::METHOD(config.MapPointFinder.patchWarpingMethodCode);
    // Camera 0 has no lower camera to compare with, so the check starts at index 1.
    const bool crossCheck = config.Mapper.Stereo.enabled && config.Mapper.KeyframeCreator.epipolarConstraintEnabled &&
                            index > 0;
    // Without an image the loop does not run at all, and the output holds just the tracker
    // matches.
    for (uint32_t k = 0; k < untracked.size() && image != nullptr; ++k) {
        const SourceMapPoint* point = points.getMapPoint(MapPointId(untracked[k]));
        if (point == nullptr) {
            AR_LOG_VERBOSE("MapCommandAddKeyframeBase::populateMapPointMatches(): Cannot find "
                           "untestedVisibleMapPoints %d",
                           int(untracked[k].get()));
            continue;
        }
        // predicted runs parallel to untracked. Once it is too short, the following points have no
        // prediction either, so the loop ends instead of skipping one entry.
        if (k >= predicted.size()) {
            AR::Common::logError("block!=0 && index<numItems", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            break;
        }
        Vec2F position(0.0f, 0.0f);
        const MapPointFinder::STATUS status =
            finder.locatePointMapper(keyframe.getPose(), camera, *image, 0, *point, *map, 5, position, nullptr, method);
        ObservedMapPoint match;
        match.mapPointId = untracked[k].get();
        match.position = Vec3F(0.0f, 0.0f, 0.0f);
        match.status = status;
        // A point that was not located is still reported, at its predicted pixel and with the
        // status of the search. addLocatedObservations() ignores such entries, while
        // computeImageCoverage() counts those with STATUS_LOW_SCORE. posCam is computed here
        // without removing the lens distortion.
        if (status != ObservedMapPoint::STATUS_FOUND) {
            match.posPix = predicted[k];
            match.posCam = Vec2F((predicted[k].getItem(0) - camera.principalPoint.getItem(0)) /
                                     camera.focalLength.getItem(0),
                                 (predicted[k].getItem(1) - camera.principalPoint.getItem(1)) /
                                     camera.focalLength.getItem(1));
            out.push_back(match);
            continue;
        }
        match.posPix = position;
        match.posCam = toCamera(camera, position);
        bool conflict = false;
        for (uint32_t c = 0; crossCheck && c < index && c < matchesOut.size(); ++c) {
            if (c >= newKeyframes.size() || !newKeyframes[c]) continue;
            // Taken by reference, because a conflict has to change the status of the entry already
            // stored for the lower camera.
            ObservedMapPointVector& lower = matchesOut[c];
            for (uint32_t j = 0; j < lower.size(); ++j) {
                ObservedMapPoint& other = lower[j];
                if (other.mapPointId != match.mapPointId || other.status != ObservedMapPoint::STATUS_FOUND) continue;
                // Tested in both directions, each time with a normalised position in the source
                // view and a pixel in the target view. One distance above the limit is enough to
                // reject the pair.
                const float d1 = computeEpipolarDistance(keyframe, *newKeyframes[c], match.posCam, other.posPix);
                const float d2 = computeEpipolarDistance(*newKeyframes[c], keyframe, other.posCam, match.posPix);
                const float limit = config.Mapper.Stereo.epipolarPixDistanceThreshold;
                if (d1 > limit || d2 > limit) {
                    other.status = ObservedMapPoint::STATUS_EPIPOLAR_REJECTED;
                    match.status = ObservedMapPoint::STATUS_EPIPOLAR_REJECTED;
                    conflict = true;
                }
                // Only the first located entry with this id is compared for each lower camera. The
                // outer loop goes on after a conflict, so disagreeing entries in further cameras
                // are marked as well.
                break;
            }
        }
        // In a conflict neither side is preferred: the stored entry has been marked as rejected,
        // and the new match is not stored, listed in foundIds or counted.
        if (conflict) continue;
        match.status = ObservedMapPoint::STATUS_FOUND;
        out.push_back(match);
        foundIds[index].push_back(int(match.mapPointId));
        ++found;
    }
    numFromTracker = fromTracker;
    numFound = found;
    AR_LOG_INFO("MapCommandAddKeyframeBase::populateMapPointMatches: %zu new observations ( %zu from tracker %zu "
                "visible map points tried tracking %zu tracked)",
                size_t(fromTracker + found), size_t(fromTracker), size_t(untracked.size()), size_t(found));
    return true;
}

// Looks up the depth at a camera-image pixel and returns its inverse, or 0 for "no depth": no
// depth image, another format, a position outside the image or an empty sample. Callers can pass
// the result straight to addObservation().
float MapCommandAddKeyframeBase::inverseDepthAt(const SourceKeyframe& keyframe, const Vec2F& pixel) {
    // Held for the call: the keyframe may drop its image meanwhile.
    const SourceKeyframe::ImageConstPtr depth = keyframe.getDepthImage();
    if (!depth) return 0.0f;
    const AR::Common::PIXEL_FORMAT format = depth->getFormat();
    if (format != AR::Common::PIXEL_FORMAT_DEPTH_FLOAT && format != AR::Common::PIXEL_FORMAT_DEPTH_USHORT)
        return 0.0f;
    const SourceKeyframe::ImageStackPtr& stack = keyframe.getCameraImage();
    if (!stack || stack->size() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0.0f;
    }
    // The depth image may have another resolution than the camera image, so the pixel is scaled
    // first. With widths of 320 and 640, sx is 0.5 and pixel column 101 reads depth column 50.
    const float sx = float(depth->getSize().getItem(0)) / float((*stack)[0].size().getItem(0));
    const float sy = float(depth->getSize().getItem(1)) / float((*stack)[0].size().getItem(1));
    const int column = int(pixel.getItem(0) * sx);
    const int row = int(pixel.getItem(1) * sy);
    if (column < 0 || column >= depth->getSize().getItem(0)) {
        AR::Common::logError("nX >= 0 && nX<(int)(mSize(0))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0.0f;
    }
    if (row < 0 || row >= depth->getSize().getItem(1)) {
        AR::Common::logError("nY >= 0 && nY<(int)(mSize(1))", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return 0.0f;
    }
    // The stride is applied to a byte pointer, so it counts bytes, and the cast to the sample type
    // must come after the row offset. The 64-bit product keeps large images from overflowing int.
    const uint8_t* line = depth->getPixels() + int64_t(row) * depth->getStride();
    if (format == AR::Common::PIXEL_FORMAT_DEPTH_FLOAT) {
        const float d = reinterpret_cast<const float*>(line)[column];
        // Zero, negative and not-a-number depths fail the comparison and give 0 instead of an
        // infinite or meaningless value.
        return d > 0.0f ? 1.0f / d : 0.0f;
    }
    const uint16_t v = reinterpret_cast<const uint16_t*>(line)[column];
    // The factor brings integer samples to the scale of the float format: a sample of 2000 gives
    // 0.5, the same as a float depth of 2.0.
    return v != 0 ? 1000.0f / float(v) : 0.0f;
}

// Shared by the two public variants below. keyframe and map must not be null, which the callers
// check. numAdded is increased, not set, so the caller has to initialise it. Only STATUS_FOUND
// entries whose point still exists and is an inlier are used; the status is looked up again
// because the point may have changed since the matching.
void MapCommandAddKeyframeBase::addLocatedObservations(const ObservedMapPointVector& matches,
                                                       SourceKeyframe* keyframe, SourceMap* map, size_t& numAdded) {
    SourceMapPointSet& points = map->getMapPointSet();
    keyframe->reserveObservations(keyframe->getNumObservations() + matches.size());
    for (const ObservedMapPoint& m : matches) {
        if (m.status != ObservedMapPoint::STATUS_FOUND) continue;
        SourceMapPoint* point = points.getMapPoint(MapPointId(MapPointId::UniqueId(m.mapPointId)));
        if (point == nullptr) {
            AR_LOG_WARNING("MapCommandAddKeyframeBase::addObservations(): Cannot find map point %d", int(m.mapPointId));
            continue;
        }
        if (!point->isInlier()) {
            AR_LOG_INFO("MapCommandAddKeyframeBase::addObservations(): Not adding map point %d - since it is already "
                        "an outlier",
                        int(m.mapPointId));
            continue;
        }
        const ObservationId id = point->addObservation(keyframe, m.posPix, m.posCam, inverseDepthAt(*keyframe, m.posPix));
        keyframe->addObservation(SourceKeyframe::Observation(point->getId(), id, true));
        ++numAdded;
    }
}

// For matches that already include the result of the image search: it adds them and searches for
// nothing more. The count is not passed on, and null arguments also return true.
bool MapCommandAddKeyframeBase::addAllMapPointsObservations(const ObservedMapPointVector& matches,
                                                            SourceKeyframe* keyframe, SourceMap* map) {
    AR_LOG_INFO("MapCommandAddKeyframeBase::addObservations: START");
    if (keyframe == nullptr || map == nullptr) return true;
    size_t added = 0;
    addLocatedObservations(matches, keyframe, map, added);
    return true;
}

// Adds the tracker matches and then searches the keyframe's image for the untracked points itself.
// Unlike populateMapPointMatches(), it writes found points straight into the map and keyframe,
// does no cross-check between cameras and keeps no record of failed searches.
bool MapCommandAddKeyframeBase::addObservations(const ObservedMapPointVector& matches,
                                                const MapPointUniqueIdVector& untracked, int cameraIndex,
                                                SourceKeyframe* keyframe, SourceMap* map) {
    AR_LOG_INFO("MapCommandAddKeyframeBase::addObservations: START");
    size_t fromTracker = 0;
    size_t more = 0;
    if (keyframe != nullptr && map != nullptr) {
        addLocatedObservations(matches, keyframe, map, fromTracker);
        const Camera* intrinsic = keyframe->getIntrinsicCamera();
        const AR::CV::Image8* image = levelZero(*keyframe);
        // Evaluated once before the loop, so that a bad index is logged once and not for each
        // point.
        const bool cameraValid = checkCameraIndex(cameraIndex);
        const MapPointFinder::METHOD method = MapPointFinder::METHOD(config.MapPointFinder.patchWarpingMethodCode);
        for (uint32_t k = 0; k < untracked.size(); ++k) {
            SourceMapPoint* point = map->getMapPointSet().getMapPoint(MapPointId(untracked[k]));
            if (point == nullptr) {
                AR_LOG_WARNING("MapCommandAddKeyframeBase::addObservations(): Cannot find untestedVisibleMapPoints %d",
                               int(untracked[k].get()));
                continue;
            }
            // Continues instead of leaving the loop, so that missing map points are still reported
            // when no search is possible.
            if (intrinsic == nullptr || image == nullptr || !cameraValid) continue;
            Vec2F position(0.0f, 0.0f);
            const MapPointFinder::STATUS status = finder.locatePointMapper(keyframe->getPose(), *intrinsic, *image, 0,
                                                                           *point, *map, 5, position, nullptr, method);
            if (status != ObservedMapPoint::STATUS_FOUND) continue;
            const Vec2F posCam = toCamera(cameras[uint32_t(cameraIndex)], position);
            const ObservationId id =
                point->addObservation(keyframe, position, posCam, inverseDepthAt(*keyframe, position));
            // The point may refuse the observation. The keyframe then must not record it, or it
            // would refer to an observation that does not exist.
            if (id.uniqueId == ObservationId::INVALID_UNIQUEID) continue;
            keyframe->addObservation(SourceKeyframe::Observation(point->getId(), id, true));
            ++more;
        }
    }
    AR_LOG_INFO("MapCommandAddKeyframeBase::addObservations: %zu new observations (%zu from tracker %zu more)",
                fromTracker + more, fromTracker, more);
    return true;
}

// Reads the statistics kept by the two sets and changes nothing, so it can be called at any stage;
// a null map is ignored. The casts to int make the arguments match %d whatever the width of the
// counters.
void MapCommandAddKeyframeBase::logMapStatus(const SourceMap* map) {
    if (map == nullptr) return;
    const SourceMapPointSet::Stats& p = map->getMapPointSet().getStats();
    const SourceKeyframeSet::Stats& k = map->getKeyframeSet().getStats();
    AR_LOG_INFO("MapCommandAddKeyframe [%3f] MAPPOINTS current: %d ever-added: %d ever-removed: %d | KEYFRAMES "
                "current: %d ever-added: %d ever-removed: %d",
                AR::Common::Time::getTime() - AR::Common::Time::getStartupTime(), int(p.numCurrent), int(p.numAdded),
                int(p.numRemoved), int(k.numCurrent), int(k.numAdded), int(k.numRemoved));
}

}  // namespace Mapper
}  // namespace SLAM
