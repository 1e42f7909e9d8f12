// Closing a verified loop on the mapper thread: the reference keyframe's pose
// in the part of the map it met again, the keyframe on the other side of the
// gap, a rigid move of a whole component or a pose-graph solve with
// retriangulation, the gap merge and the bundle adjustments; then the whole
// map goes to the relocator synchronisation.
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"

#include "SLAM/map/MapVoter.h"
#include "SLAM/Mapper/LoopClosing/LoopCloserHelper.h"
#include "SLAM/map/SourceMapSlice.h"
#include "SLAM/map/SourceMapSliceListener.h"
#include "SLAM/map/SourceMapSliceMaker.h"

#include "AR/Common/Logger.h"

#include <algorithm>
#include <cmath>

namespace SLAM {
namespace Mapper {

namespace {

// Takes one loop report through a fixed series of map corrections and keeps what later calls need
// from it. closeLoop drives the series: it returns early with loopClosingSucceeded false if the
// reference pose or the keyframe across the gap is not found, and otherwise leaves in
// closingCorrection how the newest keyframe's world moved. awaitLateKeyframes ties that correction
// to the ids of keyframes still to arrive, and correctLateKeyframe uses it up, once per id. Apart
// from that, each pose-graph solve records the map's keyframes in closedKeyframes, which the next
// solve on the same map reads to weigh its edges.
const char* const X3D_FILE = "MapRevisions_LoopCloser.x3d";

// Newest means the largest uniqueId, whatever the order of the set; an empty map gives nullptr.
// The map owns the result, so closeLoop keeps the id and looks the keyframe up again after its
// corrections.
SourceKeyframe* newestKeyframe(SourceMap& map) {
    SourceKeyframe* newest = nullptr;
    for (const SourceKeyframe::Ptr& kf : map.getKeyframeSet().getKeyframes())
        if (!newest || newest->getId().uniqueId < kf->getId().uniqueId) newest = kf.get();
    return newest;
}

// The binary search needs ascending ids, which is why recordClosedKeyframes sorts its list.
bool contains(const AR::Common::Vector<uint16_t>& sorted, uint16_t id) {
    return std::binary_search(sorted.begin(), sorted.end(), id);
}

}  // namespace

// A closing soon after another finds the map it closed about right and the
// keyframes made since off by what the tracker drifted meanwhile. Spread over
// every edge alike, that gap put the map's keyframes a further 12 to 82 mm off
// (median over the keyframes, four such closings); with the closed edges
// weighing 30, at most 5.6 mm further.
const float LoopCloser::CLOSED_EDGE_WEIGHT = 30.0f;

void LoopCloser::weighClosedEdges(const SourceMap& map, MapOptimizer::PoseGraph& graph) const {
    // Ids repeat from map to map: a keyframe 5 here need not be the recorded keyframe 5, so a list
    // from another map is ignored.
    if (closedKeyframes.empty() || closedMapId != map.getMapId()) return;
    // Edge i and cost i belong together; the smaller size keeps the index inside both arrays.
    const size_t edges = std::min(graph.poseGraph.size(), graph.transformCostPool.size());
    for (size_t i = 0; i < edges; ++i) {
        const MapOptimizer::PoseGraph::Edge& e = graph.poseGraph[i];
        if (contains(closedKeyframes, e.from) && contains(closedKeyframes, e.to))
            graph.transformCostPool[i].weight = CLOSED_EDGE_WEIGHT;
    }
}

// Replaces the list with every keyframe now in the map. Only optimizePoseGraph calls it here, so
// joining two components by a rigid move leaves the earlier list standing.
void LoopCloser::recordClosedKeyframes(const SourceMap& map) {
    closedKeyframes.clear();
    for (const SourceKeyframe::Ptr& kf : map.getKeyframeSet().getKeyframes())
        closedKeyframes.push_back(kf->getId().uniqueId.get());
    std::sort(closedKeyframes.begin(), closedKeyframes.end());
    closedMapId = map.getMapId();
}

// Needs the correction of a finished closing; without one the earlier wait stays as it is. A
// keyframe awaited through two closings gets both corrections multiplied, the older one applied
// first: with C from each, its points go through C * C.
void LoopCloser::awaitLateKeyframes(const MapId& mapId, const AR::Common::Vector<uint16_t>& uids) {
    if (!closingCorrectionValid) return;
    AR::Common::Vector<LateKeyframe> awaited;
    for (uint16_t uid : uids) {
        LateKeyframe late = {uid, closingCorrection};
        // Still awaited since an earlier closing: in the world before that one.
        for (const LateKeyframe& earlier : lateKeyframes)
            if (earlier.uid == uid && lateMapId == mapId) late.correction = closingCorrection * earlier.correction;
        awaited.push_back(late);
    }
    // The new list replaces the old one, so an id awaited earlier but absent from uids is no
    // longer awaited. lateMapId may change only after the loop above has compared it.
    lateKeyframes.swap(awaited);
    lateMapId = mapId;
    arrivedLateKeyframes.clear();
    movedLatePoints.clear();
    AR_LOG_INFO("LoopCloser::awaitLateKeyframes(): %zu keyframes made while the loop was closed", size_t(uids.size()));
}

// The correction T takes a point of the old world into the corrected one, so a world-to-camera
// pose P becomes P * T.inverse(). An id that is not awaited changes nothing, which makes a second
// call for the same keyframe harmless.
void LoopCloser::correctLateKeyframe(SourceMap* map, uint16_t uid) {
    size_t at = 0;
    while (at < lateKeyframes.size() && lateKeyframes[at].uid != uid) ++at;
    if (at == lateKeyframes.size()) return;
    Pose T = lateKeyframes[at].correction;
    // The wait ends here even when the keyframe turns out to be missing or the map is another one.
    lateKeyframes.erase(lateKeyframes.begin() + at);
    SourceKeyframe* keyframe = map && map->getMapId() == lateMapId
                                   ? map->getKeyframeSet().getKeyframe(KeyframeId(KeyframeId::UniqueId(uid)))
                                   : nullptr;
    if (!keyframe) return;
    // Inserted in sorted place before the two correction calls, which both get the list with this
    // keyframe already in it.
    arrivedLateKeyframes.insert(std::lower_bound(arrivedLateKeyframes.begin(), arrivedLateKeyframes.end(), uid), uid);
    AR::Common::Vector<uint16_t>::iterator untested =
        std::lower_bound(untestedLateKeyframes.begin(), untestedLateKeyframes.end(), uid);
    // An id can still be here from an earlier arrival; the comparison keeps the list free of
    // duplicates. awaitLateKeyframes does not clear this list.
    if (untested == untestedLateKeyframes.end() || *untested != uid) untestedLateKeyframes.insert(untested, uid);
    // A tracker back on points the closing held (the other side's) made it in
    // the corrected world already; one on points it moved, in the world before.
    // The points it saw tell which; without enough of them it goes with the
    // newest keyframe.
    Pose found;
    const bool located = correction.estimateLateKeyframePose(map, *keyframe, arrivedLateKeyframes,
                                                             keyframe->getPose() * T.inverse(), found);
    // Solves found = P * T.inverse() for T, so the keyframe's own points move by the same
    // transformation as its pose.
    if (located) T = found.inverse() * keyframe->getPose();
    // The inverse pose's translation is the camera centre in the world. It has to be read before
    // the move; a shift of (0.3, -0.1, 0.2) is then logged as 374.2 mm.
    const AR::Math::Vec3F before = keyframe->getInversePose().translation();
    const size_t points = correction.moveLateKeyframe(map, *keyframe, T, arrivedLateKeyframes, movedLatePoints);
    const AR::Math::Vec3F shift = keyframe->getInversePose().translation() - before;
    AR_LOG_INFO("LoopCloser::correctLateKeyframe(): Moved keyframe %d by %.1f mm (%s) with %zu points of its own",
                int(uid), 1e3 * std::sqrt(double(AR::Math::dot(shift, shift))),
                located ? "from the map's points it sees" : "as the newest keyframe", points);
}

void LoopCloser::runTest(SourceMap* map, const Relocator::ILoopDetector::Report& replayed) {
    report = replayed;
    closeLoop(map);
}

// Both the failed and the finished closing end here. The release store comes last, so a thread
// that reads loopPending as false with acquire order also sees the report and toCheck already
// reset.
void LoopCloser::cleanupAfterLoopClosing() {
    toCheck.kfId = KeyframeId();
    resetReport(report);
    loopPending.store(false, std::memory_order_release);
}

// The pose is passed separately because before the correction the reference keyframe still holds
// its old one, while the check needs the pose found for it.
void LoopCloser::debugChecks(SourceMap* map, SourceKeyframe* reference, const Pose& pose, SourceKeyframe* other,
                             const char* label) {
    if (!settings().debugChecksEnabled || !map || !reference || !other) return;
    LoopCloserHelper::checkMapAccuracy(*map, label);
    LoopCloserHelper::checkGapMapPoints(report, *map, *reference, pose, *other);
}

// Lets the points the loop met again (the object ids of the inliers) vote for the keyframes that
// see them. On failure it ends the closing itself, so closeLoop only has to return.
SourceKeyframe* LoopCloser::selectOtherKeyframe(SourceMap* map, SourceKeyframe* reference) {
    timing.beginSection(true);
    MapVoter* voter = map ? map->getMapVoter() : nullptr;
    SourceKeyframe* other = nullptr;
    if (voter && reference) {
        MapPointIdVector ids;
        ids.reserve(report.inliers.size());
        for (const auto& c : report.inliers) ids.push_back(MapPointId(MapPointId::UniqueId(c.object)));
        MapVoter::KeyframeCounts counts;
        voter->vote(ids, counts);
        size_t pick = 0;
        // The reference keyframe cannot be its own other side. With counts for 5, 1, 0 and
        // reference 5 the pick is keyframe 1; if 5 is the only entry, index 1 is out of range and
        // no keyframe is chosen.
        if (counts.size() > 0 && counts[0].keyframeId == reference->getId().uniqueId.get()) pick = 1;
        if (pick < counts.size())
            other = map->getKeyframeSet().getKeyframe(KeyframeId(KeyframeId::UniqueId(counts[uint32_t(pick)].keyframeId)));
    }
    if (other) {
        AR_LOG_INFO("LoopCloser::selectOtherKeyframe(): Selected keyframe %d for 'other' side of the gap (in %.1fms)",
                    int(other->getId().uniqueId.get()), double(timing.getDurationMilliseconds(true)));
        return other;
    }
    AR_LOG_WARNING("LoopCloser::selectOtherKeyframe(): Failed to find a keyframe for the 'other' side of the gap");
    cleanupAfterLoopClosing();
    return nullptr;
}

// The graph is built while the reference keyframe has its old pose, and the loop edge is added
// once it has the new one. The other keyframe stays constant and anchors the solution. Weights are
// set after the loop edges exist and before prepare; the keyframes are recorded after the solve,
// so this solve still weighs by the previous closing.
void LoopCloser::optimizePoseGraph(SourceMap* map, SourceKeyframe* reference, const Pose& referencePose,
                                   SourceKeyframe* other, MapOptimizer::PoseGraph& graph) {
    timing.beginSection(true);
    const uint32_t numLinks = settings().numAdditionalLinks;
    graph.buildGraph(map, numLinks);
    reference->getPoseForUpdate() = referencePose;
    // Pose and inverse are stored separately and must change together, since the code reads either
    // one.
    reference->setInversePose(referencePose.inverse());

    KeyframeIdVector constant;
    constant.push_back(other->getId());
    if (settings().fixRefKeyframe) {
        constant.push_back(reference->getId());
    } else {
        // The loop edge weighs as many times as the edges it joins.
        for (uint32_t i = 0; i < 2 * numLinks + 1; ++i) graph.addEdge(reference, other);
    }
    weighClosedEdges(*map, graph);
    graph.prepare(map, constant);
    configurePoseGraphSolver(graph);
    graph.solve();
    graph.applyPoseUpdates(map, true);
    recordClosedKeyframes(*map);
    AR_LOG_INFO("%s", graph.log("LoopCloser"));
    AR_LOG_INFO("LoopCloser::optimizePoseGraph(): Done in %.1fms", double(timing.getDurationMilliseconds(true)));
}

// Has to run before solve. The 1e-10 limits lie far below float's relative precision of about
// 1.2e-7, so the 50 iterations are the practical bound.
void LoopCloser::configurePoseGraphSolver(MapOptimizer::PoseGraph& graph) {
    graph.solver.minDeltaInf = 1e-10f;
    graph.solver.minRelError = 1e-10f;
    graph.solver.minDeltaError = 1e-10f;
    graph.solver.reestimateOnTrial = true;
    graph.solver.verbose = false;
    graph.solver.innerLoop = true;
    graph.solver.initialRegularization = 1.0f;
    graph.solver.maxIterations = 50;
}

// With exportMap on, each snapshot also raises the map revision, so a closing with four stages
// raises it five times in all.
void LoopCloser::stage(SourceMap* map, const char* x3dLabel, const char* checkLabel, SourceKeyframe* reference,
                       const Pose& pose, SourceKeyframe* other, MapOptimizer::PoseGraph* graph) {
    addGroupX3DMap(map, x3dLabel, reference, other, graph);
    debugChecks(map, reference, pose, other, checkLabel);
}

void LoopCloser::closeLoop(SourceMap* map) {
    if (!map) return;
    MapOptimizer::PoseGraph graph;
    SourceKeyframe* reference = map->getKeyframeSet().getKeyframe(KeyframeId(KeyframeId::UniqueId(report.keyframeId)));
    Pose referencePose;
    // Cleared first, so that an early return does not show the result of the previous closing.
    connectsComponents = false;
    loopClosingSucceeded = false;

    if (!correction.estimateReferenceKeyframeTransformation(map, reference, report, referencePose)) {
        AR_LOG_DEBUG("estimateReferenceKeyframeTransformation failed!");
        cleanupAfterLoopClosing();
        return;
    }
    SourceKeyframe* other = selectOtherKeyframe(map, reference);
    if (!other) return;
    loopClosingSucceeded = true;
    SourceKeyframe* newest = newestKeyframe(*map);
    const uint16_t newestUid = newest ? newest->getId().uniqueId.get() : 0;
    // Copied before anything moves: retriangulation and closingCorrection both need the pose from
    // before the closing.
    const Pose oldNewestPose = newest ? newest->getPose() : Pose();

    stage(map, "Before Loop Closing", "BEFORE", reference, referencePose, other, nullptr);
    connectCompOrCloseLoop(&map->getLoopCloserMapGraph(), reference->getId(), other->getId());
    if (connectsComponents) {
        // Into the other side's coordinates: the reference pose inverted after the current pose.
        const Pose T = referencePose.inverse() * reference->getPose();
        // One T for the whole component keeps its relative poses. The reference keyframe lands
        // where it should: P * T.inverse() = P * P.inverse() * referencePose = referencePose.
        correction.correctRefMapComponent(&map->getLoopCloserMapGraph(), T, map,
                                          KeyframeId(reference->getId().uniqueId));
        stage(map, "After Pose Graph Optimization", "AFTER POSE GRAPH", reference, reference->getPose(), other,
              &graph);
    } else {
        optimizePoseGraph(map, reference, referencePose, other, graph);
        stage(map, "After Pose Graph Optimization", "AFTER POSE GRAPH", reference, reference->getPose(), other,
              &graph);
        // The solve moves keyframes by differing amounts, so points placed from the old poses no
        // longer fit and are computed anew.
        correction.retriangulateAllMapPoints(map, oldNewestPose);
        stage(map, "After Point Re-Triangulation", "AFTER RETRIANGULATION", reference, reference->getPose(), other,
              nullptr);
    }
    // Merging accepts observations by their pixel distance, so it has to wait until the correction
    // has brought both sides together.
    if (useTripleGapMerge)
        mergeGapMapPoints3x(*map);
    else
        mergeGapMapPoints(*map);
    stage(map, "After merging Gap Points", "AFTER MERGING GAP POINTS", reference, reference->getPose(), other,
          nullptr);
    correction.bundleAdjust(map, reference, other);
    stage(map, "After Bundle Adjustment around the Gap", "AFTER LOCAL BA ON GAP", reference, reference->getPose(),
          other, nullptr);
    if (settings().doFullBA) {
        // Without the two keyframes the adjustment is not centred on the gap but covers the whole
        // map.
        correction.bundleAdjust(map, nullptr, nullptr);
        stage(map, "After Full BundleAdjustment", "AFTER FULL BA", reference, reference->getPose(), other, nullptr);
    }
    if (settings().exportMap) x3dExport.write(X3D_FILE);
    // A closing removes no keyframe; looked up again all the same.
    newest = newest ? map->getKeyframeSet().getKeyframe(KeyframeId(KeyframeId::UniqueId(newestUid))) : nullptr;
    closingCorrectionValid = newest != nullptr;
    // Old world to camera, then camera to new world. If the camera moved from x = 1 to x = 0.7
    // without turning, a point at x goes to x - 1 + 0.7 = x - 0.3.
    closingCorrection = newest ? newest->getInversePose() * oldNewestPose : Pose();
    // Raised before the slice is made, so that the slice is taken from the map at its final
    // revision.
    map->incMapRev("LoopCloser", true);
    if (SourceMapSliceListener* listener = getSliceListener()) {
        SourceMapSlice slice;
        SourceMapSliceMaker().makeFull(map, slice);
        listener->listen(slice);
    }
    cleanupAfterLoopClosing();
}

}  // namespace Mapper
}  // namespace SLAM
