// Detects loops on the asynchronous-task thread: one keyframe at a time, it
// asks the relocator's loop detector whether the keyframe also sees a part of
// the map it shares no points with, and keeps the answer. A verified loop sets
// loopPending, which wakes the mapper thread; the mapper thread then calls
// closeLoop with the source map held. While a loop is pending the task does
// not run again, so the two threads never work on one loop at once.
#ifndef SLAM_MAPPER_LOOPCLOSER_H
#define SLAM_MAPPER_LOOPCLOSER_H

#include "SLAM/Mapper/Tasks/AsynchronousMapperTask.h"

#include "SLAM/Mapper/MapOptimizer/BA.h"
#include "SLAM/Mapper/LoopClosing/LoopMapCorrection.h"
#include "SLAM/Mapper/LoopClosing/PoseGraph.h"

#include "SLAM/config/Config_Vesko.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/mapfiles/SourceMapX3DExport.h"

#include "Relocator/ILoopDetector.h"

#include "AR/CV/Orthtree.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/NumpyDumpImpl.h"
#include "AR/Common/RuntimeUniqueStringId.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Timing.h"
#include "AR/Common/Vector.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace SLAM {
namespace Mapper {

class LoopCloser : public AsynchronousMapperTask {
public:
    typedef Config_Mapper::AsynchronousMapperTaskManagerSettings::LoopCloserSettings Settings;
    typedef AR::Common::NumpyDumpImpl<uint16_t, uint64_t> KeyframeTimestampDump;

    // What was tested of one map.
    struct MapData {
        MapData() : priority(0.0f) {}
        // Highest unique id handed to the detector; invalid before the first.
        KeyframeId lastTestedKeyframeId;
        // Neither "no loop" nor "loop found": to be tested again.
        AR::Common::Vector<KeyframeId> inconclusiveKeyframeIds;
        AR::Common::Vector<KeyframeId> retestKeyframeIds;
        float priority;
    };

    struct ToCheck {
        KeyframeId kfId;
        Pose pose;
    };

    explicit LoopCloser(Config_Vesko& configuration);
    ~LoopCloser() override;

    SLAM_MAPPER_DECLARE_TYPE;

    const char* getTaskName() override { return "loopDetector"; }
    float estimatePriority(const MapSummary& summary) override;
    bool isEnabled() override { return settings().enabled; }
    bool needsMapperWakeUp() const override { return loopPending.load(std::memory_order_acquire); }
    void executeReadOut(SourceMap* sourceMap) override;
    void executeProcessing() override;
    void executeWriteBack(SourceMap*) override {}

    // The private bundle adjuster's fixed settings.
    void initBA();
    // The record of the map's name, made on first use.
    MapData& getMapData(const MapId& mapId);
    // Keeps, in order, the ids whose keyframe the map still holds.
    static void cleanupKeyframeIds(const SourceMap* map, AR::Common::Vector<KeyframeId>& ids);
    // Rebuilds the graph and numbers its components; connectsComponents tells
    // whether a and b lie in different ones. Returns the component count.
    uint32_t connectCompOrCloseLoop(MapGraph* graph, KeyframeId a, KeyframeId b);

    // Mapper thread, source-map mutex held: closes the pending loop (a null
    // map leaves it pending) and ends it, whether it closed or not.
    void closeLoop(SourceMap* map);
    // Replays a stored report through closeLoop.
    void runTest(SourceMap* map, const Relocator::ILoopDetector::Report& replayed);
    // The keyframe the voter finds seeing most of the report's first points,
    // other than the reference; null (the loop ended) when there is none.
    SourceKeyframe* selectOtherKeyframe(SourceMap* map, SourceKeyframe* reference);
    // The reference keyframe at its new pose, the other held constant, the
    // pose graph solved and written back.
    void optimizePoseGraph(SourceMap* map, SourceKeyframe* reference, const Pose& referencePose,
                           SourceKeyframe* other, MapOptimizer::PoseGraph& graph);
    // The pose graph's fixed solver settings.
    static void configurePoseGraphSolver(MapOptimizer::PoseGraph& graph);
    // A loop once closed keeps its shape: in a later closing of the same map,
    // every edge between two keyframes that the map held at the last pose-graph
    // closing weighs CLOSED_EDGE_WEIGHT, so the new gap goes into the keyframes
    // made since, where the tracker's drift since then lies.
    static const float CLOSED_EDGE_WEIGHT;
    void weighClosedEdges(const SourceMap& map, MapOptimizer::PoseGraph& graph) const;
    // Remembers the map's keyframes as closed.
    void recordClosedKeyframes(const SourceMap& map);
    // Sorted unique ids of the keyframes of the last pose-graph closing.
    const AR::Common::Vector<uint16_t>& getClosedKeyframes() const { return closedKeyframes; }
    // Ends the loop: no keyframe to check, the report reset, loopPending cleared.
    void cleanupAfterLoopClosing();
    // With "debugChecksEnabled": the map's accuracy at one stage.
    void debugChecks(SourceMap* map, SourceKeyframe* reference, const Pose& pose, SourceKeyframe* other,
                     const char* label);
    const LoopMapCorrection& getCorrection() const { return correction; }

    // The keyframes the tracker made while a closing ran reach the map after
    // it, at poses and with new points in the world before the correction:
    // tested then, each found the gap just closed once more and closed it
    // again. Mapper thread: after a closing that succeeded, the mapper names
    // the keyframes of the insertions still queued for the map; as each one
    // arrives, it is placed by the corrected points of the map it sees, and
    // the points that only such keyframes see move with it. Without enough
    // of those points it gets the correction the closing gave the map's
    // newest keyframe (composed with an earlier one for a keyframe awaited
    // since an earlier closing).
    void awaitLateKeyframes(const MapId& mapId, const AR::Common::Vector<uint16_t>& uids);
    // Right after the insertion that brought the keyframe, before anything
    // else sees the map; a keyframe not awaited, or not in the map, is left
    // as it is. Ends the wait for it either way.
    void correctLateKeyframe(SourceMap* map, uint16_t uid);
    bool hasLateKeyframes() const { return !lateKeyframes.empty(); }
    // A late keyframe shares no point with the other side only because its
    // tracker had the map of before the closing: its loop test would find the
    // gap just closed once more, and each closing would bring the next late
    // keyframes. Its turn is taken without a test (no loop). Sorted unique
    // ids of the late keyframes not yet picked.
    const AR::Common::Vector<uint16_t>& getUntestedLateKeyframes() const { return untestedLateKeyframes; }
    // What the last closing that succeeded did to its newest keyframe, as a
    // move of the world before it into the world after it.
    const Pose& getClosingCorrection() const { return closingCorrection; }

    // Mapper thread, after the map correction: the report's pairs (first the
    // point met again, second the tested side's) become one point each. The
    // default moves the agreeing observations of the second to the first and
    // removes the second; the triple form keeps the second, pruned, at the
    // first's place with its observations.
    void mergeGapMapPoints(SourceMap& map);
    void mergeGapMapPoints3x(SourceMap& map);
    // Fuses near-duplicate points found through the octree, at distances
    // measured in the last gap merge's median offset.
    void mergeAdditionalMapPoints(SourceMap* map);
    float getGapOffsetMedian() const { return gapOffsetMedian; }
    void setUseTripleGapMerge(bool use) { useTripleGapMerge = use; }
    // The report being closed, for the debug entries that replay one.
    Relocator::ILoopDetector::Report& getReportForUpdate() { return report; }

    // One stage of a closing drawn into the scene, when "exportMap" is set: a
    // revision group with the map (populateX3DMap, which raises the map
    // revision) and the pose graph's edges when one is given.
    void addGroupX3DMap(SourceMap* map, const char* label, SourceKeyframe* reference, SourceKeyframe* other,
                        MapOptimizer::PoseGraph* poseGraph);
    void populateX3DMap(SourceMap* map, const char* label, SourceKeyframe* reference, SourceKeyframe* other);
    void addSpanningTreeToX3D(SourceMap* map, const MapOptimizer::PoseGraph& poseGraph);
    SourceMapX3DExport& getX3DExport() { return x3dExport; }

    // Mapper thread: a verified loop waits; once true, the report and its map
    // id are complete.
    bool isLoopDetected() const { return loopPending.load(std::memory_order_acquire); }
    void clearLoopDetected();
    const MapId& getLoopMapId() const { return loopMapId; }
    bool hasSucceeded() const { return loopClosingSucceeded; }
    // The closing joined two parts of the map rather than closing a loop.
    bool isMapConnector() const { return connectsComponents; }
    const Relocator::ILoopDetector::Report& getReport() const { return report; }
    const ToCheck& getToCheck() const { return toCheck; }
    const AR::Common::FlatSet<uint16_t>& getIgnoredKeyframes() const { return ignoredKeyframes; }
    uint32_t getNumAllowedKeyframes() const { return numAllowedKeyframes; }
    const MapOptimizer::BA& getBA() const { return ba; }

    // Counted; the previous detector is let go.
    // The same detector again changes nothing (the asynchronous thread may be
    // reading the reference meanwhile); another one is set before any map runs.
    void setLoopDetector(const AR::Common::SmartPtr<Relocator::ILoopDetector>& detector) {
        if (loopDetector != detector) loopDetector = detector;
    }
    Relocator::ILoopDetector* getLoopDetector() const { return loopDetector.get(); }

    // The keyframe time-stamp dump that the library opens at load.
    static KeyframeTimestampDump& getKeyframeTimestampDump();
    // The report's values before a test.
    static void resetReport(Relocator::ILoopDetector::Report& report);

private:
    const Settings& settings() const { return configRef.Mapper.AsynchronousMapperTaskManager.LoopCloser; }
    // One stage of the closing: its X3D snapshot, then its diagnostics.
    void stage(SourceMap* map, const char* x3dLabel, const char* checkLabel, SourceKeyframe* reference,
               const Pose& pose, SourceKeyframe* other, MapOptimizer::PoseGraph* graph);
    // The median of the merged pairs' offsets, the summary line and the voter.
    void finishGapMerge(SourceMap& map, AR::Common::Vector<float>& offsets, size_t merged, size_t agreed,
                        size_t examined, size_t sameKeyframe, size_t missingKeyframe, size_t tooInaccurate);

    bool connectsComponents;
    bool loopClosingSucceeded;
    AR::Common::Vector<std::pair<AR::Common::RuntimeUniqueStringId, MapData>> mapDataByName;
    Config_Vesko& configRef;
    AR::Common::SmartPtr<Relocator::ILoopDetector> loopDetector;
    AR::Common::Timing timing;
    ToCheck toCheck;
    // toCheck came from the retest list: a second inconclusive answer ends it.
    bool toCheckIsRetest;
    AR::Common::FlatSet<uint16_t> ignoredKeyframes;
    uint32_t numAllowedKeyframes;
    Relocator::ILoopDetector::Report report;
    // Written last by processing (release), read by the mapper (acquire).
    std::atomic<bool> loopPending;
    MapId loopMapId;
    bool useTripleGapMerge;
    float gapOffsetMedian;
    MapOptimizer::BA ba;
    // Node memory of the octree of mergeAdditionalMapPoints.
    AR::CV::OrthTreeSimpleAllocator orthTreeAllocator;
    // Every stage of every closing, kept for the life of the task.
    SourceMapX3DExport x3dExport;
    // The closing's geometry; its bundle adjuster takes the task's settings.
    LoopMapCorrection correction;
    // See weighClosedEdges; the map they belong to.
    AR::Common::Vector<uint16_t> closedKeyframes;
    MapId closedMapId;
    // See awaitLateKeyframes.
    struct LateKeyframe {
        uint16_t uid;
        Pose correction;
    };
    Pose closingCorrection;
    bool closingCorrectionValid;
    AR::Common::Vector<LateKeyframe> lateKeyframes;
    MapId lateMapId;
    // Of the last closing, sorted: the late keyframes moved and the points
    // moved with them.
    AR::Common::Vector<uint16_t> arrivedLateKeyframes;
    AR::Common::Vector<uint32_t> movedLatePoints;
    // See getUntestedLateKeyframes; toCheck is one of them.
    AR::Common::Vector<uint16_t> untestedLateKeyframes;
    bool toCheckIsLate;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
