/*
 * Carries a detected loop into the map. A report's inlier pairs yield the pose the reference
 * keyframe should have, a rigid transform then moves the keyframes and points connected to it, and
 * keyframes that came late can be estimated and moved in the same way. Afterwards the points are
 * triangulated anew from the corrected poses and a bundle adjustment refines the result, so the
 * poses must be final before retriangulation starts. A keyframe's pose maps world to camera, and
 * corrections multiply its inverse from the left. The scratch vectors, the timer and the adjuster
 * are members shared between calls.
 */
#include "SLAM/Mapper/LoopClosing/LoopMapCorrection.h"

#include "SLAM/map/MapGraph.h"
#include "SLAM/Mapper/MapOptimizer/Utils.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSlice.h"
#include "SLAM/map/SourceMapSliceMaker.h"

#include "AR/CV/Geometry/MidPoint.h"
#include "AR/CV/Pose/Correspondence.h"
#include "AR/CV/Pose/PointObservationPoseConstraint.h"
#include "AR/CV/Pose/PoseConstraintsHelper.h"
#include "AR/CV/Pose/SimplePoseRefiner.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Math/LDL.h"
#include "AR/Math/MeanVariance.h"
#include "AR/Math/Quaternion.h"
#include "AR/Math/Rotation.h"
#include "AR/Math/SO3.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace SLAM {
namespace Mapper {

namespace {

// object is a point in world coordinates, observation its normalised image position (before focal
// length and centre), metadata a constant 1 set by pairOf().
typedef AR::CV::Correspondence<AR::Math::Vec3F, AR::Math::Vec2F, int> PointCorrespondence;
typedef AR::CV::SimplePoseRefiner<AR::CV::PointObservationPoseConstraint<float, float, PointCorrespondence> >
    ReferencePoseRefiner;

const unsigned MIN_CORRESPONDENCES = 6;
// Given in pixels, but the refiner works in normalised coordinates, so refinePose() multiplies it
// by the inverse focal length: at a focal length of 500 the bound is 0.005.
const float MAX_ERROR_PIXELS = 2.5f;
// The largest spread of the camera's turn that a pixel of noise may leave in the
// reference pose (radians, half a degree). The loops of a walk round a room
// come at 0.1-0.2 degrees.
const double MAX_TURN_SPREAD = 0.5 * 3.14159265358979 / 180.0;

KeyframeId keyframeByUid(uint16_t uid) { return KeyframeId(KeyframeId::UniqueId(uid)); }
MapPointId mapPointByUid(uint32_t uid) { return MapPointId(MapPointId::UniqueId(uid)); }

// Axis times angle in radians, used for the log lines of the reference pose.
AR::Math::Vec3F rotationVector(const AR::Math::Matrix<float, 3, 3>& R) {
    AR::Math::Vec3F axis;
    float angle = 0.0f;
    AR::Math::matrix2AxisAngle(R, axis, angle);
    return axis * angle;
}

// The same rotation vector through the unit quaternion, scalar part not negative.
AR::Math::Vec3F rotationVectorByQuaternion(const AR::Math::Matrix<float, 3, 3>& R) {
    AR::Math::Quaternion<float> q = AR::Math::quaternionFromRotation(R);
    float x = q.getItem(0), y = q.getItem(1), z = q.getItem(2), w = q.getItem(3);
    // q and -q are the same rotation, but only a non-negative w keeps the angle within half a
    // turn. For z = w = -0.7071 the flip gives 2 * atan2(0.7071, 0.7071) = 90 degrees; without it
    // the result would be 270 degrees.
    if (w < 0.0f) {
        x = -x;
        y = -y;
        z = -z;
        w = -w;
    }
    const float s = std::sqrt(x * x + y * y + z * z);
    // No turn means no axis; the return avoids dividing by zero below.
    if (s == 0.0f) return AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
    const float angle = 2.0f * std::atan2(s, w);
    return AR::Math::Vec3F(x / s * angle, y / s * angle, z / s * angle);
}

// True if no entry of the pose is infinite or not a number.
bool isFinite(const Pose& p) {
    for (int r = 0; r < 3; ++r) {
        if (!std::isfinite(p.translation().getItem(r))) return false;
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(p.rotation().getItem(r, c))) return false;
    }
    return true;
}

// R_wc * (x, y, 1).
AR::Math::Vec3F rayOf(const SourceKeyframe& kf, const SourceMapPoint::Observation& o) {
    // The ray isn't scaled to unit length: its depth component in the camera is 1, so the point at
    // depth z is the camera centre plus z times the ray.
    const AR::Math::Vec3F plane(o.posCam.getItem(0), o.posCam.getItem(1), 1.0f);
    return kf.getInversePose().rotation() * plane;
}

// The third row of the pose applied to X, which is the depth in front of the camera; zero or less
// means X is not in front of it. This spares computing the other two coordinates.
float depthIn(const SourceKeyframe& kf, const AR::Math::Vec3F& X) {
    const Pose& p = kf.getPose();
    return p.rotation().getItem(2, 0) * X.getItem(0) + p.rotation().getItem(2, 1) * X.getItem(1) +
           p.rotation().getItem(2, 2) * X.getItem(2) + p.translation().getItem(2);
}

bool triangulate(const AR::Common::Vector<AR::Math::Vec3F>& origins,
                 const AR::Common::Vector<AR::Math::Vec3F>& directions, const AR::Common::Vector<float>& weights,
                 AR::Math::Vec3F& point) {
    // One ray fixes no point. This test also turns points with a single usable observation into
    // failures, which the caller relies on. The three lists run in parallel and must have the same
    // length.
    if (origins.size() < 2) return false;
    return AR::CV::MidPoint::manyPoints<float>(origins.begin(), directions.begin(), weights.begin(),
                                               uint32_t(origins.size()), point, false);
}

PointCorrespondence pairOf(const AR::Math::Vec3F& world, const AR::Math::Vec2F& normalised) {
    PointCorrespondence c;
    c.object = world;
    c.observation = normalised;
    c.metadata = 1;
    return c;
}

// Every observation of the point is by a keyframe of the sorted list.
bool seenOnlyBy(const SourceMapPoint& point, const AR::Common::Vector<uint16_t>& keyframes) {
    const SourceMapPoint::ObservationContainer& observations = point.getObservations();
    for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin(); it != observations.end();
         ++it) {
        // A null entry counts as seen by somebody else, so the point is treated as belonging to
        // the corrected map. A point with no observations at all gives true. The binary search
        // needs keyframes in ascending order.
        if (!*it || !std::binary_search(keyframes.begin(), keyframes.end(), (*it)->getKeyframeId().uniqueId.get()))
            return false;
    }
    return true;
}

// How far the pairs pin the camera's turn down: the spread (root of the summed
// variances) of the rotation that one pixel of noise leaves in the pose, from its
// normal equations. Points on one wall seen in a strip or a patch let a turn trade
// for a shift at the same reprojection error, and the pose graph spreads a loop's
// wrong turn round the whole loop. Infinite when the equations are singular.
double turnSpread(const AR::Common::Vector<PointCorrespondence>& correspondences, const Pose& pose, float invFocal) {
    AR::Math::Matrix<double, 6, 6> H;
    AR::Math::Vector<double, 6> g;
    for (size_t a = 0; a < 6; ++a) {
        g.getItem(a) = 0.0;
        for (size_t b = 0; b < 6; ++b) H.getItem(a, b) = 0.0;
    }
    AR::CV::CorrespondenceInfo info;
    AR::Math::Matrix<float, 2, 6> J;
    for (size_t i = 0; i < correspondences.size(); ++i) {
        // The point is brought into the camera frame first; the record then holds what the
        // Jacobian and the residual are taken from. Each pair enters with weight 1.
        AR::CV::PoseConstraintsHelper::fillRecord(
            info, pose.rotation() * correspondences[i].object + pose.translation(), correspondences[i].observation);
        AR::CV::PoseConstraintsHelper::monoJacobian(info, J);
        AR::CV::PoseConstraintsHelper::accumulateJacobian(J, info.residual, 1.0f, H, g);
    }
    // The sums fill the upper triangle; the factorisation reads the lower one.
    for (size_t a = 0; a < 6; ++a)
        for (size_t b = 0; b < a; ++b) H.getItem(a, b) = H.getItem(b, a);
    AR::Math::LDL<double, 6> ldl;
    // Singular equations, such as those of too few distinct points, give infinity, which fails the
    // comparison with MAX_TURN_SPREAD in refinePose().
    if (!ldl.compute(H, 0.0)) return std::numeric_limits<double>::infinity();
    AR::Math::Matrix<double, 6, 6> C;
    ldl.inverse(C);
    // Entries 3 to 5 are the turn. The noise is one pixel, which is invFocal in normalised units,
    // hence the two factors. At a focal length of 500 the limit of half a degree (0.00873 rad)
    // allows the three variances to add up to about 19 before scaling: sqrt(19) * 0.002 = 0.0087.
    const double variance = (C.getItem(3, 3) + C.getItem(4, 4) + C.getItem(5, 5)) * double(invFocal) * double(invFocal);
    // A negative variance or one that is not a number comes from equations too poor to invert, and
    // is reported as no constraint at all.
    return variance >= 0.0 ? std::sqrt(variance) : std::numeric_limits<double>::infinity();
}

// Refines a camera pose from its 3-D to 2-D pairs; false unless within the
// loop closer's error bound and pinned down by the pairs.
bool refinePose(const SourceMap& map, const AR::Common::Vector<PointCorrespondence>& correspondences,
                const Pose& initial, Pose& out) {
    ReferencePoseRefiner refiner;
    if (!refiner.set(correspondences.begin(), correspondences.size(), 0.0f, MIN_CORRESPONDENCES)) return false;
    // A few steps at least, ten at most. The error is left unweighted, so that finalError can be
    // compared with a plain distance bound below.
    refiner.refiner.minIterations = 5;
    refiner.refiner.maxIterations = 10;
    refiner.refiner.convergenceThreshold = 1e-4f;
    refiner.refiner.useWeightedError = false;
    if (!refiner.refine(initial)) return false;
    // The first camera's horizontal focal length stands for every keyframe here and in
    // turnSpread().
    const float threshold = MAX_ERROR_PIXELS * map.getCamera(0).invFocalLength.getItem(0);
    // A refined error that is not a number is no estimate.
    if (!(refiner.refiner.finalError <= threshold) || !isFinite(refiner.refiner.pose)) return false;
    // Negated so that a spread that is not a number fails as well. A small error alone isn't
    // enough: badly spread points can fit a wrong turn just as closely.
    if (!(turnSpread(correspondences, refiner.refiner.pose, map.getCamera(0).invFocalLength.getItem(0)) <=
          MAX_TURN_SPREAD))
        return false;
    // out is written on success only, so callers can try a second start or keep their old value.
    out = refiner.refiner.pose;
    return true;
}

}  // namespace

// The vectors are scratch space that retriangulateAllMapPoints() clears and refills for each
// point. Room for 16 observations avoids most regrowth; longer lists still work.
LoopMapCorrection::LoopMapCorrection() {
    valid.reserve(16);
    validSecond.reserve(16);
    rejected.reserve(16);
    origins.reserve(16);
    directions.reserve(16);
    weights.reserve(16);
}

// Finds the pose the reference keyframe would have if it stood in the world of the points it met
// again. Nothing in the map is changed; the caller applies the result. False leaves out as it was.
bool LoopMapCorrection::estimateReferenceKeyframeTransformation(const SourceMap* map, const SourceKeyframe* reference,
                                                                const Relocator::ILoopDetector::Report& report,
                                                                Pose& out) {
    timing.beginSection(true);
    if (!map || !reference) return false;

    // The report's transformation applied on the camera side, its translation scaled.
    const Pose& cameraToWorld = reference->getInversePose();
    // Camera-to-world of the first guess: the keyframe's own, followed on its camera side by the
    // report's motion. With no rotation, a centre at (1, 0, 0), a translation of (0, 0, 0.5) and a
    // scale of 2, the new centre is (1, 0, 1). It is inverted below because the refiner takes
    // world-to-camera.
    const AR::Math::Matrix<float, 3, 3> R = cameraToWorld.rotation() * report.transformation.rotation();
    const AR::Math::Vec3F centre =
        cameraToWorld.rotation() * (report.transformation.translation() * report.scale) + cameraToWorld.translation();
    const Pose initial = Pose(R, centre).inverse();

    AR::Common::Vector<PointCorrespondence> correspondences;
    const Relocator::ILoopDetector::CorrespondenceVector& pairs = report.inliers;
    correspondences.reserve(pairs.size());
    const SourceMapPointSet& points = map->getMapPointSet();
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Each pair joins the place of the far point with the image position of the keyframe's own
        // point. This crossing is what pulls the pose over to the other end of the loop; using
        // own's position would just return the old pose.
        const SourceMapPoint* own = points.getMapPoint(mapPointByUid(pairs[i].obs()));
        const SourceMapPoint* metAgain = points.getMapPoint(mapPointByUid(pairs[i].obj()));
        if (!own || !metAgain) continue;
        // Only the reference keyframe's own view of the point may constrain its pose. Pairs
        // without one are dropped, and refinePose() decides whether enough are left.
        const SourceMapPoint::Observation* o = own->getObservationForKeyframe(reference->getId());
        if (!o) continue;
        correspondences.push_back(pairOf(metAgain->getPosition(), o->posCam));
    }

    if (!refinePose(*map, correspondences, initial, out)) return false;

    // The rotation vectors are needed for these messages alone, so the work is skipped when they
    // would not be shown. The new pose is logged twice, with its turn worked out in two ways that
    // should agree.
    if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
        const int id = int(reference->getId().uniqueId.get());
        const Pose& old = reference->getPose();
        const AR::Math::Vec3F oldW = rotationVector(old.rotation());
        const AR::Math::Vec3F newW = rotationVector(out.rotation());
        const AR::Math::Vec3F newQ = rotationVectorByQuaternion(out.rotation());
        AR_LOG_INFO("LoopCloser::estimateReferenceKeyframeTransformation(): OLD pose for kf %d: %.4f %.4f %.4f , "
                    "%.4f %.4f %.4f",
                    id, double(old.translation().getItem(0)), double(old.translation().getItem(1)),
                    double(old.translation().getItem(2)), double(oldW.getItem(0)), double(oldW.getItem(1)),
                    double(oldW.getItem(2)));
        AR_LOG_INFO("LoopCloser::estimateReferenceKeyframeTransformation(): NEW pose for kf %d: %.4f %.4f %.4f, "
                    "%.4f %.4f %.4f",
                    id, double(out.translation().getItem(0)), double(out.translation().getItem(1)),
                    double(out.translation().getItem(2)), double(newW.getItem(0)), double(newW.getItem(1)),
                    double(newW.getItem(2)));
        AR_LOG_INFO("LoopCloser::estimateReferenceKeyframeTransformation(): NEW pose for kf %d: %.4f %.4f %.4f, "
                    "%.4f %.4f %.4f",
                    id, double(out.translation().getItem(0)), double(out.translation().getItem(1)),
                    double(out.translation().getItem(2)), double(newQ.getItem(0)), double(newQ.getItem(1)),
                    double(newQ.getItem(2)));
    }
    return true;
}

// Moves the whole graph component that holds the reference keyframe by T, a transform in world
// coordinates. Keyframes and points move together, so what the component's cameras see of these
// points stays the same.
void LoopMapCorrection::correctRefMapComponent(MapGraph* graph, Pose T, SourceMap* map, KeyframeId reference) {
    if (!graph || !map) return;
    // The component whose keyframe list holds the reference keyframe.
    MapGraph::KeyframeUniqueIdVector ids;
    const uint16_t refUid = reference.uniqueId.get();
    bool found = false;
    // Components are numbered from 0 and an empty list marks the end. With components {1, 2} and
    // {5, 7} and reference 7, the loop ends at the second one and ids still holds {5, 7}.
    for (uint32_t component = 0; !found; ++component) {
        graph->getFramesInComponent(component, ids);
        if (ids.size() == 0) break;
        for (size_t i = 0; i < ids.size() && !found; ++i) found = ids[i] == refUid;
    }
    // A reference found in no component moves nothing.
    if (!found) ids.clear();

    // References keep every point alive while the component moves.
    const SourceMapPointVectorWithUniqueId mapPoints = map->getMapPointSet().getMapPoints();
    AR::Common::FlatSet<uint32_t> moved;

    AR_LOG_DEBUG("MapConnection : correcting keyframe poses and map point positions");
    for (size_t k = 0; k < ids.size(); ++k) {
        SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(keyframeByUid(ids[k]));
        if (!kf) continue;
        const int kfId = int(ids[k]);
        AR_LOG_DEBUG("Loop closer :: correctRefMapComponent :: correcting keyframe %d pose and map points in it", kfId);
        // A copy, since moveKeyframe() replaces the stored inverse pose.
        const Pose cameraToWorld = kf->getInversePose();
        const AR::Math::Vector<float, 6> oldLn = Pose::ln(cameraToWorld);
        AR_LOG_DEBUG("old pose world in cam : %.4f, %.4f, %.4f, %.4f, %.4f, %.4f", double(oldLn.getItem(0)),
                     double(oldLn.getItem(1)), double(oldLn.getItem(2)), double(oldLn.getItem(3)),
                     double(oldLn.getItem(4)), double(oldLn.getItem(5)));
        moveKeyframe(*kf, T);
        const AR::Math::Vector<float, 6> newLn = Pose::ln(kf->getInversePose());
        AR_LOG_DEBUG("New pose world in cam : %.4f, %.4f, %.4f, %.4f, %.4f, %.4f", double(newLn.getItem(0)),
                     double(newLn.getItem(1)), double(newLn.getItem(2)), double(newLn.getItem(3)),
                     double(newLn.getItem(4)), double(newLn.getItem(5)));

        const SourceKeyframe::ObservationVector records = kf->getObservations();
        AR_LOG_DEBUG("Loop closer :: correctRefMapComponent :: number of map point observations = %zu in keyframe %d",
                     size_t(records.size()), kfId);
        int count = 0;
        for (size_t r = 0; r < records.size(); ++r) {
            const SourceMapPoint::Ptr& point = mapPoints[records[r].mapPointId];
            AR_ASSERT(point);
            if (!point) continue;
            const uint32_t uid = point->getId().uniqueId.get();
            // Points are shared between keyframes, and T must reach each one once. With a shift of
            // 1 along x, a point at x = 2 seen by two keyframes would otherwise end at 4 instead
            // of 3.
            if (moved.find(uid) != moved.end()) continue;
            const AR::Math::Vec3F old = point->getPosition();
            // The same T as for the keyframe. Points that keyframes outside the component see too
            // are moved as well, unlike in moveLateKeyframe().
            point->getPositionForUpdate() = T.rotation() * old + T.translation();
            moved.insert(uid);
            ++count;
            const AR::Math::Vec3F& now = point->getPosition();
            AR_LOG_DEBUG("Loop closer :: correctRefMapComponent :: map point %d Old position %.4f %.4f %.4f New "
                         "position %.4f %.4f %.4f",
                         int(uid), double(old.getItem(0)), double(old.getItem(1)), double(old.getItem(2)),
                         double(now.getItem(0)), double(now.getItem(1)), double(now.getItem(2)));
        }
        AR_LOG_DEBUG("number of map points corrected = %d", count);
    }
}

// Estimates the pose of a keyframe that isn't yet in the corrected world, from the points it
// shares with keyframes that are. lateKeyframes lists the unique ids not yet corrected, in
// ascending order. The keyframe itself is not moved.
bool LoopMapCorrection::estimateLateKeyframePose(const SourceMap* map, const SourceKeyframe& keyframe,
                                                 const AR::Common::Vector<uint16_t>& lateKeyframes, const Pose& guess,
                                                 Pose& out) {
    if (!map) return false;
    const SourceMapPointVectorWithUniqueId& points = map->getMapPointSet().getMapPoints();
    const SourceKeyframe::ObservationVector& records = keyframe.getObservations();
    AR::Common::Vector<PointCorrespondence> correspondences;
    correspondences.reserve(records.size());
    for (size_t r = 0; r < records.size(); ++r) {
        const SourceMapPoint::Ptr& point = points[records[r].mapPointId];
        // A point seen by late keyframes alone still lies in the old world and would hold the pose
        // there, so it is left out together with outlier points and outlier records.
        if (!point || !point->isInlier() || !records[r].isInlier || seenOnlyBy(*point, lateKeyframes)) continue;
        const SourceMapPoint::Observation* o = point->getObservationForKeyframe(keyframe.getId());
        if (!o) continue;
        correspondences.push_back(pairOf(point->getPosition(), o->posCam));
    }
    // The refinement is local and depends on its start: the present pose is tried first, and guess
    // only if that fails.
    return refinePose(*map, correspondences, keyframe.getPose(), out) || refinePose(*map, correspondences, guess, out);
}

// Applies T on the world side: the new camera-to-world is T times the old. A shift of (1, 0, 0)
// takes a centre at (2, 0, 0) to (3, 0, 0). The revision goes up so that a change of pose can be
// noticed.
void LoopMapCorrection::moveKeyframe(SourceKeyframe& keyframe, const Pose& T) {
    const Pose cameraToWorld = keyframe.getInversePose();
    const AR::Math::SO3<float> R = T.rotation() * cameraToWorld.rotation();
    const AR::Math::Vec3F c = T.rotation() * cameraToWorld.translation() + T.translation();
    keyframe.setInversePose(Pose(R, c));
    keyframe.setRevision(keyframe.getRevision() + 1);
}

// Moves one late keyframe and the points that belong to late keyframes alone, and returns how many
// points it moved. Pass the same movedPoints to the calls for all keyframes of one correction, so
// that a shared point moves with the first of them and not again. Both lists must be in ascending
// order.
size_t LoopMapCorrection::moveLateKeyframe(SourceMap* map, SourceKeyframe& keyframe, const Pose& T,
                                           const AR::Common::Vector<uint16_t>& lateKeyframes,
                                           AR::Common::Vector<uint32_t>& movedPoints) {
    // Tested before anything moves, so a null map leaves the keyframe untouched too.
    if (!map) return 0;
    moveKeyframe(keyframe, T);
    const SourceMapPointVectorWithUniqueId& points = map->getMapPointSet().getMapPoints();
    const SourceKeyframe::ObservationVector& records = keyframe.getObservations();
    size_t moved = 0;
    for (size_t r = 0; r < records.size(); ++r) {
        const SourceMapPoint::Ptr& point = points[records[r].mapPointId];
        if (!point) continue;
        const uint32_t uid = point->getId().uniqueId.get();
        if (std::binary_search(movedPoints.begin(), movedPoints.end(), uid)) continue;
        // A point that a keyframe of the corrected map sees is in its world already.
        if (!seenOnlyBy(*point, lateKeyframes)) continue;
        const AR::Math::Vec3F old = point->getPosition();
        point->getPositionForUpdate() = T.rotation() * old + T.translation();
        // Inserted in its sorted place, as the binary search above needs it: 5 goes into {3, 9} as
        // {3, 5, 9}.
        movedPoints.insert(std::lower_bound(movedPoints.begin(), movedPoints.end(), uid), uid);
        ++moved;
    }
    return moved;
}

// First pass: a midpoint of the rays of all inlier observations, with equal weights. Depths are
// not looked at, because the old position may be far off after the poses changed. The result in
// point gives the second pass its depths.
bool LoopMapCorrection::triangulateValidObservations(const SourceMapPoint::ObservationContainer& observations,
                                                     ObservationPtrVector& validOut, ObservationPtrVector& rejectedOut,
                                                     const SourceKeyframeVectorWithUniqueId& keyframes,
                                                     AR::Math::Vec3F& point,
                                                     AR::Common::Vector<AR::Math::Vec3F>& originsOut,
                                                     AR::Common::Vector<AR::Math::Vec3F>& directionsOut,
                                                     AR::Common::Vector<float>& weightsOut) {
    for (SourceMapPoint::ObservationContainer::const_iterator it = observations.begin(); it != observations.end();
         ++it) {
        const SourceMapPoint::Observation* o = *it;
        // Outlier observations are neither valid nor rejected: they take no part and stay attached
        // to the point.
        if (!o || !o->inlier) continue;
        const SourceKeyframe::Ptr& kf = keyframes[o->getKeyframeId()];
        // An observation whose keyframe is gone has no ray; it is marked for removal.
        if (!kf) {
            rejectedOut.push_back(o);
            continue;
        }
        validOut.push_back(o);
        originsOut.push_back(kf->getInversePose().translation());
        directionsOut.push_back(rayOf(*kf, *o));
    }
    // Equal weights, rebuilt to match the number of rays.
    weightsOut.clear();
    for (size_t i = 0; i < originsOut.size(); ++i) weightsOut.push_back(1.0f);
    return triangulate(originsOut, directionsOut, weightsOut, point);
}

// Second pass, over the observations the first one accepted. On entry, point must hold the first
// estimate, since depths are measured against it. The ray lists are appended to, so the caller
// empties them first; otherwise the rays of the first pass would count again.
bool LoopMapCorrection::triangulateValidObservations(const ObservationPtrVector& observations,
                                                     ObservationPtrVector& validOut, ObservationPtrVector& rejectedOut,
                                                     const SourceKeyframeVectorWithUniqueId& keyframes,
                                                     AR::Math::Vec3F& point,
                                                     AR::Common::Vector<AR::Math::Vec3F>& originsOut,
                                                     AR::Common::Vector<AR::Math::Vec3F>& directionsOut,
                                                     AR::Common::Vector<float>& weightsOut) {
    for (size_t i = 0; i < observations.size(); ++i) {
        const SourceMapPoint::Observation* obs = observations[i];
        AR_ASSERT(obs != NULL && obs->inlier);
        if (!obs) continue;
        const SourceKeyframe::Ptr& kf = keyframes[obs->getKeyframeId()];
        AR_ASSERT(kf != NULL);
        if (!kf) continue;
        const float z = depthIn(*kf, point);
        // The estimate lies behind this camera or in its plane, so the observation can't be of
        // this point. It goes out, and the division below stays away from zero.
        if (z <= 0.0f) {
            rejectedOut.push_back(obs);
            continue;
        }
        validOut.push_back(obs);
        originsOut.push_back(kf->getInversePose().translation());
        directionsOut.push_back(rayOf(*kf, *obs));
        // The same image error moves a far ray further sideways than a near one, so near cameras
        // count more: depth 2 gives weight 0.5, depth 10 gives 0.1.
        weightsOut.push_back(1.0f / z);
    }
    return triangulate(originsOut, directionsOut, weightsOut, point);
}

// Places the inlier points anew after the keyframe poses were corrected. map must not be null.
// oldNewestPose is the world-to-camera pose the newest keyframe had before the correction; it
// serves the points which that keyframe alone has seen.
void LoopMapCorrection::retriangulateAllMapPoints(SourceMap* map, const AR::Math::SE3<float>& oldNewestPose) {
    timing.beginSection(true);
    size_t outliers = 0;
    AR::Math::MeanVariance<float> errors;

    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    KeyframeId newest;
    for (SourceKeyframeVectorWithUniqueId::const_iterator k = keyframes.begin(); k != keyframes.end(); ++k) {
        // The newest keyframe is the one with the highest unique id; the first one is taken while
        // none is chosen.
        if (!newest.isUniqueIdValid() || (*k)->getId().uniqueId.get() > newest.uniqueId.get()) newest = (*k)->getId();
    }

    // Copies of the references: outliers and removed observations leave the table as it was.
    const SourceMapPointVectorWithUniqueId mapPoints = map->getMapPointSet().getMapPoints();
    for (SourceMapPointVectorWithUniqueId::const_iterator it = mapPoints.begin(); it != mapPoints.end(); ++it) {
        SourceMapPoint* point = it->get();
        if (!point || !point->isInlier()) continue;
        // What the previous point left in the shared scratch vectors must not leak into this one.
        valid.clear();
        validSecond.clear();
        rejected.clear();
        origins.clear();
        directions.clear();
        weights.clear();

        const SourceMapPoint::ObservationContainer& observations = point->getObservations();
        // A single view can't be triangulated. If it is the newest keyframe's, the point is kept
        // and carried along below; any other such point falls through, fails for want of a second
        // ray and becomes an outlier.
        if (point->getNumObservations() == 1) {
            const SourceMapPoint::Observation* only = nullptr;
            for (SourceMapPoint::ObservationContainer::const_iterator o = observations.begin();
                 o != observations.end() && !only; ++o)
                only = *o;
            if (only && only->getKeyframeId() == newest) {
                // Carried along with the newest keyframe: its pose change applied to the point.
                const SourceKeyframe* kf = keyframes[newest].get();
                if (kf) {
                    const Pose& cameraToWorld = kf->getInversePose();
                    // New camera-to-world times old world-to-camera: the point keeps its place in
                    // front of the camera. If the camera went from the origin to (1, 0, 0) without
                    // turning, a point at (0, 0, 5) goes to (1, 0, 5).
                    const AR::Math::SO3<float> R = cameraToWorld.rotation() * oldNewestPose.rotation();
                    const AR::Math::Vec3F t =
                        cameraToWorld.rotation() * oldNewestPose.translation() + cameraToWorld.translation();
                    const AR::Math::Vec3F X = point->getPosition();
                    point->getPositionForUpdate() = R * X + t;
                    continue;
                }
            }
        }

        AR::Math::Vec3F estimate = point->getPosition();
        if (!triangulateValidObservations(observations, valid, rejected, keyframes, estimate, origins, directions,
                                          weights)) {
            // The point keeps its old position, as estimate is stored only after both passes
            // succeed.
            map->makeMapPointOutlier(point->getId());
            ++outliers;
            continue;
        }
        // valid stays, as it is the input of the second pass; rejected stays too, and collects
        // from both passes and from the check below.
        origins.clear();
        directions.clear();
        weights.clear();
        if (!triangulateValidObservations(valid, validSecond, rejected, keyframes, estimate, origins, directions,
                                          weights)) {
            map->makeMapPointOutlier(point->getId());
            ++outliers;
            continue;
        }
        // From here on the new position counts, and the loop below measures it against the
        // accepted observations.
        point->getPositionForUpdate() = estimate;

        for (size_t i = 0; i < validSecond.size(); ++i) {
            const SourceMapPoint::Observation* o = validSecond[i];
            const SourceKeyframe* kf = keyframes[o->getKeyframeId()].get();
            const Pose& p = kf->getPose();
            // Depth is tested again because the second pass moved the estimate: a camera that had
            // the first one in front may have the final one behind it.
            const float z = depthIn(*kf, estimate);
            if (z <= 0.0f) {
                rejected.push_back(o);
                continue;
            }
            const float inv = 1.0f / z;
            const AR::Math::Vec3F c = p * estimate;
            const AR::Math::Vec2F ideal(c.getItem(0) * inv, c.getItem(1) * inv);
            const Camera* camera = kf->getIntrinsicCamera();
            if (!camera) continue;
            // The observed pixels come from the real lens, so the ideal position is distorted
            // before it is compared with them.
            const AR::Math::Vec2F d = camera->distort(ideal);
            const float u = camera->focalLength.getItem(0) * d.getItem(0) + camera->principalPoint.getItem(0);
            const float v = camera->focalLength.getItem(1) * d.getItem(1) + camera->principalPoint.getItem(1);
            const float du = u - o->posPix.getItem(0), dv = v - o->posPix.getItem(1);
            errors.add(std::sqrt(du * du + dv * dv));
        }

        // Removal waits until the end, because valid and validSecond hold pointers to the point's
        // observations. The link is taken off both sides, so that no keyframe keeps a record of an
        // observation the point has dropped.
        for (size_t i = 0; i < rejected.size(); ++i) {
            // The record goes with the first removal: keep its ids.
            const ObservationId obsId = rejected[i]->getId();
            const KeyframeId kfId = rejected[i]->getKeyframeId();
            point->removeObservation(obsId);
            SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(kfId);
            if (kf) kf->removeObservation(point->getId());
        }
    }

    AR_LOG_INFO("LoopCloser::retriangulateAllMapPoints(): %zu points became outliers, reproj error avg: %.2f pix, "
                "std-dev: %.2f pix (in %.1fms)",
                outliers, double(errors.mean), double(errors.getStdDev()), double(timing.getDurationMilliseconds(true)));
}

// Refines poses and points by bundle adjustment. With both keyframes given, it covers the
// neighbourhoods of the two ends of the loop; otherwise it covers the full map. map must not be
// null.
void LoopMapCorrection::bundleAdjust(SourceMap* map, SourceKeyframe* reference, SourceKeyframe* other) {
    SourceMapSliceMaker maker;
    SourceMapSlice slice;
    slice.reset(map);
    const bool local = reference && other;
    if (local) {
        maker.makeFromKeyframeNeighbours(map, reference->getId(), 0, 15, 10, 0.1f, false, slice);
        SourceMapSlice second;
        second.reset(map);
        maker.makeFromKeyframeNeighbours(map, other->getId(), 0, 15, 10, 0.1f, false, second);
        // Merged into one slice so that both ends of the loop are solved together and can pull on
        // each other.
        slice.merge(second);
    } else {
        maker.makeFull(map, slice);
    }

    // The adjuster's keyframe limit is set to the number of primary-camera keyframes in the slice:
    // of 12 keyframes with 2 from other cameras, 10 count. It is set before prepare() builds the
    // system.
    unsigned primaries = 0;
    const KeyframeIdVector& ids = slice.getKeyframeIds();
    for (size_t i = 0; i < ids.size(); ++i) {
        const SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(ids[i]);
        if (kf && kf->isPrimaryCamera()) ++primaries;
    }
    ba.maxKeyframes = primaries;

    // One keyframe has to stay in place, as the errors don't change when the whole map is shifted
    // or turned. It is other in the local case, and the keyframe with unique id 0 in the global
    // one.
    const KeyframeId fixed = local ? other->getId() : KeyframeId(KeyframeId::UniqueId(0));
    ba.prepare(slice, fixed, true, "LoopCloser: ", local ? "sfm_local.txt" : "sfm_global.txt");
    // A global run with a reference alone holds that keyframe too, so its corrected pose is kept.
    // This comes after prepare(), which sets up the system, and before the solve.
    if (reference && !other) ba.makeKeyframeConstant(reference);

    ba.timing.beginSection(true);
    ba.lastResult = ba.solver.solve(ba.system);
    ba.timing.endSection();
    // The solve works on ba.system; this step brings its outcome back to the keyframes of the
    // slice, so it must follow the solve.
    MapOptimizer::Utils::updateKeyframes(slice);
}

}  // namespace Mapper
}  // namespace SLAM
