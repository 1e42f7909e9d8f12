// What a loop closing does to the map once the loop is known: the reference
// keyframe's pose in the part of the map it met again (robust pose refinement
// from the loop report), the rigid move of a whole map component, the
// retriangulation of every map point after a pose-graph solve, and the bundle
// adjustment around the gap or over the whole map. The loop closer owns one and
// calls it on the mapper thread while it has the source map to itself.
#ifndef SLAM_MAPPER_LOOPMAPCORRECTION_H
#define SLAM_MAPPER_LOOPMAPCORRECTION_H

#include "SLAM/Mapper/MapOptimizer/BA.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPoint.h"

#include "Relocator/ILoopDetector.h"

#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <cstddef>

namespace SLAM {
class MapGraph;
class SourceMap;

namespace Mapper {

class LoopMapCorrection {
public:
    typedef AR::Common::Vector<const SourceMapPoint::Observation*> ObservationPtrVector;

    LoopMapCorrection();

    // The new world-to-camera pose of the reference keyframe from the report's
    // transformation, scale and inlier correspondences; false (out untouched)
    // for a null keyframe, fewer than 6 usable pairs, a failed refinement, or a
    // refined error above 2.5 pixels or not a number.
    bool estimateReferenceKeyframeTransformation(const SourceMap* map, const SourceKeyframe* reference,
                                                 const Relocator::ILoopDetector::Report& report, Pose& out);

    // Moves the reference keyframe's component of the graph (whose components
    // have just been computed) rigidly by T: poses and every point its
    // keyframes observe, each point once.
    void correctRefMapComponent(MapGraph* graph, Pose T, SourceMap* map, KeyframeId reference);

    // The pose of a keyframe that came late to a corrected map from the points
    // it observes that keyframes of the map (not of lateKeyframes, sorted
    // unique ids) see as well, at their corrected places, from its current
    // pose or else from guess: the tracker made it against the map copy of
    // before the closing, whose points the closing moved each by its own
    // amount. False (out untouched) as for the reference pose.
    bool estimateLateKeyframePose(const SourceMap* map, const SourceKeyframe& keyframe,
                                  const AR::Common::Vector<uint16_t>& lateKeyframes, const Pose& guess, Pose& out);

    // Moves a keyframe that came late to a corrected map rigidly by T, with
    // every point it observes that only keyframes of lateKeyframes (sorted
    // unique ids, the keyframe's own among them) observe and that movedPoints
    // (sorted unique ids) does not hold yet; the moved points join
    // movedPoints. Returns the count of points moved.
    size_t moveLateKeyframe(SourceMap* map, SourceKeyframe& keyframe, const Pose& T,
                            const AR::Common::Vector<uint16_t>& lateKeyframes,
                            AR::Common::Vector<uint32_t>& movedPoints);
    // The keyframe's camera moved rigidly with the world by T (a move of world
    // points), its revision raised.
    static void moveKeyframe(SourceKeyframe& keyframe, const Pose& T);

    // Recomputes every inlier point from its observations; oldNewestPose is the
    // world-to-camera pose the newest keyframe had before the poses moved.
    void retriangulateAllMapPoints(SourceMap* map, const AR::Math::SE3<float>& oldNewestPose);

    // First pass: every inlier observation with its keyframe, unit weights.
    bool triangulateValidObservations(const SourceMapPoint::ObservationContainer& observations,
                                      ObservationPtrVector& valid, ObservationPtrVector& rejected,
                                      const SourceKeyframeVectorWithUniqueId& keyframes, AR::Math::Vec3F& point,
                                      AR::Common::Vector<AR::Math::Vec3F>& origins,
                                      AR::Common::Vector<AR::Math::Vec3F>& directions,
                                      AR::Common::Vector<float>& weights);
    // Second pass: the chosen observations in front of their cameras at the
    // current estimate, weighted by inverse depth.
    bool triangulateValidObservations(const ObservationPtrVector& observations, ObservationPtrVector& valid,
                                      ObservationPtrVector& rejected,
                                      const SourceKeyframeVectorWithUniqueId& keyframes, AR::Math::Vec3F& point,
                                      AR::Common::Vector<AR::Math::Vec3F>& origins,
                                      AR::Common::Vector<AR::Math::Vec3F>& directions,
                                      AR::Common::Vector<float>& weights);

    // Local around both keyframes (other held fixed) when both are given, else
    // over the whole map with unique id 0 fixed.
    void bundleAdjust(SourceMap* map, SourceKeyframe* reference, SourceKeyframe* other);

    AR::Common::Timing timing;
    MapOptimizer::BA ba;

private:
    // Working lists of the retriangulation, kept for their storage.
    ObservationPtrVector valid;
    ObservationPtrVector validSecond;
    ObservationPtrVector rejected;
    AR::Common::Vector<AR::Math::Vec3F> origins;
    AR::Common::Vector<AR::Math::Vec3F> directions;
    AR::Common::Vector<float> weights;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
