/*
 * Looks for loops one keyframe at a time and holds a found loop until it has been used.
 * estimatePriority says whether a map has anything to test, executeReadOut picks the keyframe and
 * gathers from the map what the test needs, and executeProcessing runs the detector on that
 * without touching the map. Progress is kept per map in MapData, while the chosen keyframe and the
 * report are single members, so a read-out must come before its processing. A report with inliers
 * raises loopPending, and as long as that flag is up no priority is given and no new keyframe is
 * read out; clearLoopDetected lowers it.
 */
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"

#include "MapDataByName.h"

#include "SLAM/map/MapGraph.h"

#include "AR/Common/Logger.h"

#include <algorithm>

namespace SLAM {
namespace Mapper {

SLAM_MAPPER_DEFINE_TYPE(LoopCloser, AsynchronousMapperTask)

namespace {

// The order must match the arguments of rows.dump() in executeReadOut: id first, then nanoseconds.
const char* kKeyframeTimestampColumns[2] = {"kfId", "TimeStamp"};

uint16_t uid(const KeyframeId& id) { return id.uniqueId.get(); }

}  // namespace

// A static inside the function is built on the first call, so a caller that runs during the static
// initialisation of another source file still gets a finished object.
LoopCloser::KeyframeTimestampDump& LoopCloser::getKeyframeTimestampDump() {
    // Opened when the library is loaded, closed at shutdown.
    static KeyframeTimestampDump dump(AR::Common::ArrayView<const char*>(kKeyframeTimestampColumns, 2),
                                      "KfIdTimStampMap.npy");
    return dump;
}

namespace {

// The dump exists from load time on, as its first use may come late.
struct OpenDumpAtLoad {
    OpenDumpAtLoad() { LoopCloser::getKeyframeTimestampDump(); }
} s_openDumpAtLoad;

}  // namespace

// Run before each test, so that pairs and counts of the previous keyframe cannot be taken for
// results of the next one. The empty inlier list matters most, since executeProcessing decides by
// it whether a loop exists.
void LoopCloser::resetReport(Relocator::ILoopDetector::Report& r) {
    r.status = 0;
    r.keyframeId = 0xFFFF;
    r.transformation = AR::Math::SE3<float>();
    r.scale = -1.0f;
    // All ones: no test ran yet.
    r.numInliers = 0xFFFFFFFFu;
    r.numMatches = 0xFFFFFFFFu;
    r.inliers.resize(0);
    r.correspondences.resize(0);
}

LoopCloser::LoopCloser(Config_Vesko& configuration)
    : connectsComponents(false),
      loopClosingSucceeded(false),
      configRef(configuration),
      toCheckIsRetest(false),
      ignoredKeyframes(8),
      numAllowedKeyframes(0),
      loopPending(false),
      useTripleGapMerge(false),
      gapOffsetMedian(0.0f),
      orthTreeAllocator(16384, "LoopCloser"),
      x3dExport(configuration),
      closingCorrectionValid(false),
      toCheckIsLate(false) {
    resetReport(report);
    initBA();
}

LoopCloser::~LoopCloser() {}

namespace {

void configureBA(MapOptimizer::BA& ba) {
    ba.solver.innerLoop = true;
    ba.solver.initialRegularization = 1.0f;
    ba.solver.minDeltaInf = 1e-5f;
    ba.solver.minDeltaError = 1e-5f;
    ba.solver.minRelError = 1e-5f;
    ba.solver.timeOut = 0.0f;
    ba.solver.maxIterations = 10;
    ba.solver.minError = 1e-8f;
    ba.discardSemiConstantMapPoints = true;
    ba.semiConstantNumObs = 10;
    ba.semiConstantRatio = 0.3f;
    ba.maxKeyframes = 32;
    ba.useStereoObservations = false;
    ba.multithreading = true;
    ba.inertialEnabled = false;
    ba.useTukeyLoss = false;
    ba.trimInertialConstraints = false;
    ba.translationWeight = 0.001f;
    ba.rotationWeight = 0.0f;
    ba.addedScaleDrift = 0.0f;
    ba.trimMaxRotationResidual = 100.1f;
    ba.trimMaxTranslationResidual = 100.25f;
    ba.trimMaxTranslation = 0.5f;
    ba.trimMaxRotationAngle = 0.5f;
    ba.maxIntegratedTime = 2.0e9f;
    // The same limits again under other names: 10 iterations, 1e-5 for the deltas and the relative
    // error, 1e-8 for the error. A change to one group has to be repeated in the other to keep
    // them equal.
    MapOptimizer::BA::SolverSettings& s = ba.solverSettings;
    s.deltaErrorThreshold = 1e-5f;
    s.relErrorThreshold = 1e-5f;
    s.maxDeltaThreshold = 1e-5f;
    s.initRegularization = 1.0f;
    s.errorBound = 1e-8f;
    s.timeOut = 0.0f;
    s.maxNumIterations = 10;
    s.innerLoops = true;
}

}  // namespace

void LoopCloser::initBA() {
    configureBA(ba);
    // The closing's bundle adjustments run with the same fixed settings.
    configureBA(correction.ba);
}

LoopCloser::MapData& LoopCloser::getMapData(const MapId& mapId) {
    return findOrAddMapData(mapDataByName, mapId);
}

// Drops ids whose keyframe is no longer in the map and keeps the order of the rest, so the oldest
// retest stays in front. Without a map the list ends up empty.
void LoopCloser::cleanupKeyframeIds(const SourceMap* map, AR::Common::Vector<KeyframeId>& ids) {
    AR::Common::Vector<KeyframeId> kept;
    for (uint32_t i = 0; i < ids.size(); ++i) {
        if (map && map->getKeyframeSet().getKeyframe(ids[i])) kept.push_back(ids[i]);
    }
    ids.swap(kept);
}

float LoopCloser::estimatePriority(const MapSummary& summary) {
    // The acquire pairs with the release stores in executeProcessing and clearLoopDetected.
    if (!loopDetector || loopPending.load(std::memory_order_acquire)) return 0.0f;
    mapSummary = summary;
    MapData& data = getMapData(summary.mapId);
    if (summary.numKeyframes <= 2) return 0.0f;
    // There is work if nothing was tested yet, if a keyframe newer than the last tested one
    // exists, or if a retest waits. Inconclusive ids alone do not count: they only become retests
    // once a newer keyframe arrives, and that keyframe already counts as work.
    const bool work = !data.lastTestedKeyframeId.isUniqueIdValid() ||
                      (summary.latestKeyframe.isUniqueIdValid() &&
                       uid(summary.latestKeyframe) > uid(data.lastTestedKeyframeId)) ||
                      !data.retestKeyframeIds.empty();
    if (!work) return 0.0f;
    // The priority grows while the map waits: 0.55 on the first call, then 0.60, 0.65 and so on. A
    // conclusive test sets it back to 0.5, so the next call gives 0.55 again.
    data.priority = (data.priority > 0.5f ? data.priority : 0.5f) + 0.05f;
    return data.priority;
}

void LoopCloser::executeReadOut(SourceMap* map) {
    if (loopPending.load(std::memory_order_acquire)) return;
    // Cleared before the checks below, so that a return from them leaves invalid ids behind and
    // executeProcessing refuses to run on the previous keyframe.
    readOutMapId = MapId();
    toCheck.kfId = KeyframeId();
    toCheckIsRetest = false;
    toCheckIsLate = false;
    if (!loopDetector) {
        AR_LOG_WARNING("LoopCloser::executeReadOut(): Cannot detect loops without a loop detector");
        return;
    }
    if (!map) return;
    MapData& data = getMapData(map->getMapId());
    cleanupKeyframeIds(map, data.inconclusiveKeyframeIds);
    cleanupKeyframeIds(map, data.retestKeyframeIds);
    // A late keyframe removed before its turn is not waited for.
    size_t kept = 0;
    // Compacts in place and keeps the order, because the std::lower_bound further down needs
    // ascending ids.
    for (size_t i = 0; i < untestedLateKeyframes.size(); ++i) {
        if (map->getKeyframeSet().getKeyframe(KeyframeId(KeyframeId::UniqueId(untestedLateKeyframes[i]))))
            untestedLateKeyframes[kept++] = untestedLateKeyframes[i];
    }
    untestedLateKeyframes.resize(kept);

    // The smallest id above a bound; with no bound, the first in slot order.
    const SourceKeyframeVectorWithUniqueId& keyframes = map->getKeyframeSet().getKeyframes();
    const bool bounded = data.lastTestedKeyframeId.isUniqueIdValid();
    const SourceKeyframe* candidate = nullptr;
    // Slot order says nothing about id order, so the whole set is scanned. With 7 as the last
    // tested id and slots holding 12, 9, 5, 10, the candidate becomes 9 and the second scan finds
    // 10 as the newer one.
    for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
        const SourceKeyframe* kf = it->get();
        if (!bounded) {
            candidate = kf;
            break;
        }
        if (uid(kf->getId()) <= uid(data.lastTestedKeyframeId)) continue;
        if (!candidate || uid(kf->getId()) < uid(candidate->getId())) candidate = kf;
    }
    const SourceKeyframe* newer = nullptr;
    if (candidate) {
        for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
            const SourceKeyframe* kf = it->get();
            if (uid(kf->getId()) <= uid(candidate->getId())) continue;
            if (!newer || uid(kf->getId()) < uid(newer->getId())) newer = kf;
        }
    }
    KeyframeId chosen = candidate ? candidate->getId() : KeyframeId();
    // A keyframe the detector could not test yet (most often one that the
    // relocator's feature set did not hold yet) is tested again as soon as a
    // newer keyframe exists; by then the mapper's pass after its insertion has
    // handed it to the relocator. Waiting for two untested keyframes would
    // never retest it while the task keeps up with the keyframes.
    if (candidate) {
        for (uint32_t i = 0; i < data.inconclusiveKeyframeIds.size(); ++i) {
            data.retestKeyframeIds.push_back(data.inconclusiveKeyframeIds[i]);
        }
        data.inconclusiveKeyframeIds.resize(0);
    }
    // A retest gets its turn only when fewer than two untested keyframes are left. If 9 was
    // inconclusive and 10 arrives, 10 is the candidate with nothing newer, so 9 is tested again
    // first. Keyframe 10 is not lost: the last tested id stays at 9, and the next read-out finds
    // 10 again.
    if ((!candidate || !newer) && !data.retestKeyframeIds.empty()) {
        chosen = data.retestKeyframeIds[0];
        data.retestKeyframeIds.erase(data.retestKeyframeIds.begin());
        toCheckIsRetest = true;
    }
    toCheck.kfId = chosen;

    const SourceKeyframe* kf = map->getKeyframeSet().getKeyframe(toCheck.kfId);
    // Also reached when there was neither a candidate nor a retest and the chosen id is still the
    // default one.
    if (!kf) {
        AR_LOG_ERROR("LoopCloser::executeReadOut(): Keyframe ID %d is invalid", int(uid(toCheck.kfId)));
        toCheck.kfId = KeyframeId();
        return;
    }
    toCheck.pose = kf->getPose();
    AR::Common::Vector<uint16_t>::iterator late =
        std::lower_bound(untestedLateKeyframes.begin(), untestedLateKeyframes.end(), uid(toCheck.kfId));
    // lower_bound gives the first id that is not smaller, so equality must be checked: searching 9
    // in 7, 12 stops at 12. The id is erased because the late mark is used up by this one turn.
    if (late != untestedLateKeyframes.end() && *late == uid(toCheck.kfId)) {
        untestedLateKeyframes.erase(late);
        toCheckIsLate = true;
    }

    const Settings& s = settings();
    const int64_t stamp = int64_t(kf->getImageTimeStamp().getAsNanoSeconds());
    const bool dump = s.debugTimeWindowEnabled && stamp > s.debugTimeWindowStart && stamp < s.debugTimeWindowEnd;
    // Set on each read-out, not only inside the window, so that the detector's dump is switched
    // off again once a keyframe lies outside it.
    loopDetector->setDbgNumpyDump(dump);
    if (dump) {
        KeyframeTimestampDump& rows = getKeyframeTimestampDump();
        for (SourceKeyframeVectorWithUniqueId::const_iterator it = keyframes.begin(); it != keyframes.end(); ++it) {
            rows.dump(uid((*it)->getId()), (*it)->getImageTimeStamp().getAsNanoSeconds());
        }
    }

    ignoredKeyframes.clear();
    numAllowedKeyframes = 0;
    MapGraph& graph = map->getMapGraph();
    const MapGraph::EdgeView* edges = graph.getNeighbors(uid(toCheck.kfId));
    if (edges) {
        for (uint32_t i = 0; i < edges->size(); ++i) {
            const MapGraph::Edge& edge = (*edges)[i];
            // Neighbours with a positive weight are kept out of the test, as is the keyframe
            // itself; a neighbour of weight 0 is what a loop could lead to. With edges to 3
            // (weight 12), 8 (weight 0) and itself, two ids are ignored and one keyframe is
            // allowed.
            if (edge.to == uid(toCheck.kfId) || edge.weight > 0) {
                ignoredKeyframes.insert(edge.to);
            } else {
                ++numAllowedKeyframes;
            }
        }
    }
    // The component count needs the populated graph; here it only feeds the event and the log.
    graph.populateMapGraph();
    const uint32_t components = graph.findConnectedComponents();
    event.loopDetector_numOfComponents = int32_t(components);
    AR_LOG_INFO("The map has %d components", int(components));

    // Set last: a valid map id tells executeProcessing that the read-out was completed.
    readOutMapId = map->getMapId();
    AR_LOG_INFO("LoopCloser::executeReadOut(): Selecting keyframe %hu as to check (ignoring %zu kfs, allowing %zu kfs)",
                uid(toCheck.kfId), size_t(ignoredKeyframes.size()), size_t(numAllowedKeyframes));
    if (toCheckIsLate)
        AR_LOG_INFO("LoopCloser::executeReadOut(): Keyframe %hu was made while the loop was closed: not tested",
                    uid(toCheck.kfId));
}

void LoopCloser::executeProcessing() {
    // Zeroed before the checks, so an early return does not report the figures of an earlier test.
    event.loopDetector_result = 0;
    event.loopDetector_inliers = 0;
    event.loopDetector_numCandidates = 0;
    event.loopDetector_candidateKfId = int32_t(uid(toCheck.kfId));
    if (!readOutMapId.isValid() || !toCheck.kfId.isSlotValid() || !toCheck.kfId.isUniqueIdValid()) {
        AR_LOG_ERROR("LoopCloser::executeProcessing(): currentMapId or toCheck.kfId are invalid");
        return;
    }
    if (!loopDetector) {
        AR_LOG_WARNING("LoopCloser::executeProcessing(): Cannot detect loops without a loop detector");
        return;
    }
    MapData& data = getMapData(readOutMapId);
    resetReport(report);
    // A late keyframe skips the detector but gets a conclusive status, so the bookkeeping below
    // treats it as done and it does not come back as a retest.
    if (toCheckIsLate) {
        report.status = Relocator::ILoopDetector::Report::NO_LOOP_VERIFIED;
    } else if (numAllowedKeyframes == 0) {
        // Every keyframe shares points with this one: nothing to meet again.
        report.status = Relocator::ILoopDetector::Report::LOOP_FOUND;
    } else {
        loopDetector->testKeyframe(readOutMapId.id.getId(), uid(toCheck.kfId), ignoredKeyframes, report);
    }
    // Only moves forward: a retest of 9 after 12 was tested leaves 12 in place. It also moves on
    // for inconclusive tests, which is why those ids have to be remembered in their own list.
    if (!data.lastTestedKeyframeId.isUniqueIdValid() || uid(data.lastTestedKeyframeId) < uid(toCheck.kfId)) {
        data.lastTestedKeyframeId = KeyframeId(toCheck.kfId.uniqueId);
    }
    // If the detector was not called, the count is still all ones from resetReport and shows up in
    // the event as -1.
    event.loopDetector_inliers = static_cast<int32_t>(report.numInliers);
    event.loopDetector_numCandidates = static_cast<int32_t>(report.numMatches);
    event.loopDetector_result = report.inliers.empty() ? 0 : 1;
    if (report.status != Relocator::ILoopDetector::Report::NO_LOOP_VERIFIED &&
        report.status != Relocator::ILoopDetector::Report::LOOP_FOUND) {
        // One retest only: a keyframe the detector still cannot test would
        // otherwise take the place of every newest candidate in turn.
        if (!toCheckIsRetest) data.inconclusiveKeyframeIds.push_back(toCheck.kfId);
        return;
    }
    // Reached by conclusive tests only; after an inconclusive one the priority keeps its raised
    // value.
    data.priority = 0.5f;
    // The inliers decide, not the status: the case without allowed keyframes carries LOOP_FOUND
    // with an empty list and must not raise the flag.
    if (!report.inliers.empty()) {
        loopMapId = readOutMapId;
        // Last: a reader that sees the flag sees the whole report.
        loopPending.store(true, std::memory_order_release);
    }
}

// Returns the number of components and stores in connectsComponents whether a and b lie in
// different ones, that is, whether joining them links separate parts of the map or closes a loop
// within one. Without a graph it returns 0 and leaves connectsComponents as it was.
uint32_t LoopCloser::connectCompOrCloseLoop(MapGraph* graph, KeyframeId a, KeyframeId b) {
    if (!graph) return 0;
    graph->populateMapGraph();
    const uint32_t components = graph->findConnectedComponents();
    AR::Common::Vector<uint16_t> frames;
    // -1 stands for not found. If neither keyframe is in a component the two compare equal and
    // count as not connecting; if just one is missing they count as connecting.
    int32_t componentA = -1;
    int32_t componentB = -1;
    for (uint32_t c = 0; c < components; ++c) {
        graph->getFramesInComponent(c, frames);
        for (uint32_t i = 0; i < frames.size(); ++i) {
            if (frames[i] == uid(a)) componentA = int32_t(c);
            if (frames[i] == uid(b)) componentB = int32_t(c);
        }
    }
    connectsComponents = componentA != componentB;
    return components;
}

// To be called when the report and loopMapId are no longer needed, since the next read-out and
// test may then overwrite them.
void LoopCloser::clearLoopDetected() { loopPending.store(false, std::memory_order_release); }

}  // namespace Mapper
}  // namespace SLAM
