// The loop-closing sequence on synthetic maps: the reference keyframe's pose
// from the report, the other keyframe by the voter, a component moved rigidly
// or a pose graph solved, the gap merged, the map revision raised and the
// whole map handed to the slice listener.
#include "LoopClosingScene.h"
#include "MapperTestSupport.h"

#include "SLAM/map/MapVoter.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"
#include "SLAM/Mapper/LoopClosing/LoopCloserHelper.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/map/SourceMapSlice.h"
#include "SLAM/map/SourceMapSliceListener.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace MapOptimizerTest;
using LoopClosingTest::poseDistance;
using SLAM::Mapper::LoopCloser;
typedef Relocator::ILoopDetector::Report Report;

namespace {

class SliceRecorder : public SLAM::SourceMapSliceListener {
public:
    void listen(const SLAM::KeyframeIdVector&, const SLAM::MapPointIdVector&) override {}
    void listen(const SLAM::SourceMapSlice& slice) override {
        ++calls;
        keyframes = slice.getKeyframeIds().size();
    }
    int calls = 0;
    size_t keyframes = 0;
};

AR::Math::Vec3F spread(int i) {
    return vec(-1.5f + 0.37f * float(i % 9), -1.0f + 0.29f * float((i * 7) % 8), 4.0f + 0.31f * float((i * 5) % 7));
}

// The other side (keyframe 1 and its neighbour 0) sees the loop's points at
// their true places; the reference side (keyframes 5 and 6) holds its own
// copies of them, drifted by `drift`. With `joined` a few points tie the two
// sides into one component.
struct ClosingScene {
    ClosingScene(const SLAM::Pose& drift, bool joined) : closer(scene.config) {
        const SLAM::Pose truth = Scene::truePose(3);
        const SLAM::Pose truth6 = Scene::truePose(4);
        other = scene.addKeyframe(1, Scene::truePose(1));
        neighbour = scene.addKeyframe(0, Scene::truePose(0));
        reference = scene.addKeyframe(5, truth * drift.inverse());
        follower = scene.addKeyframe(6, truth6 * drift.inverse());
        report.status = Report::LOOP_FOUND;
        report.keyframeId = 5;
        // The detector's estimate of where the reference camera really is,
        // taken on the camera side.
        const SLAM::Pose found = reference->getPose() * truth.inverse();
        report.transformation.rotation() = found.rotation();
        report.transformation.translation() = found.translation();
        report.scale = 1.0f;
        report.numInliers = 0;
        report.numMatches = 0;
        for (int i = 0; i < 24; ++i) {
            const AR::Math::Vec3F X = spread(i);
            SLAM::SourceMapPoint* metAgain = scene.addPoint(X);
            observe(metAgain, other, X);
            observe(metAgain, neighbour, X);
            // The reference side's copy lives in its drifted world.
            SLAM::SourceMapPoint* own = scene.addPoint(drift * X);
            observe(own, reference, drift * X);
            observe(own, follower, drift * X);
            ownIds.push_back(own->getId());
            AR::CV::Correspondence<unsigned int, unsigned int, float> pair;
            pair.object = metAgain->getId().uniqueId.get();
            pair.observation = own->getId().uniqueId.get();
            pair.metadata = 0.0f;
            report.inliers.push_back(pair);
        }
        if (joined) {
            // Seen by the other side and by the follower only, so the voter
            // still picks keyframe 1.
            for (int i = 0; i < 3; ++i) {
                SLAM::SourceMapPoint* tie = scene.addPoint(vec(0.1f * float(i), 0.2f, 5.0f));
                observe(tie, neighbour, tie->getPosition());
                observe(tie, follower, tie->getPosition());
            }
        }
        scene.map->getMapVoter()->update(scene.map);
        closer.setSliceListener(&slices);
    }
    // An exact observation of X through the keyframe's current pose.
    static void observe(SLAM::SourceMapPoint* p, SLAM::SourceKeyframe* kf, const AR::Math::Vec3F& X) {
        const AR::Math::Vec3F c = kf->getPose() * X;
        const AR::Math::Vec2F plane(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2));
        const AR::Math::Vec2F pix(500.0f * plane.getItem(0) + 320.0f, 500.0f * plane.getItem(1) + 240.0f);
        const SLAM::ObservationId obs = p->addObservation(kf, pix, plane, 1.0f / c.getItem(2));
        kf->addObservation(SLAM::SourceKeyframe::Observation(p->getId(), obs, true));
    }
    size_t ownLeft() const {
        size_t n = 0;
        for (const SLAM::MapPointId& id : ownIds) n += scene.map->getMapPointSet().getMapPoint(id) != nullptr;
        return n;
    }

    Scene scene;
    LoopCloser closer;
    SliceRecorder slices;
    SLAM::SourceKeyframe* other;
    SLAM::SourceKeyframe* neighbour;
    SLAM::SourceKeyframe* reference;
    SLAM::SourceKeyframe* follower;
    std::vector<SLAM::MapPointId> ownIds;
    Report report;
};

const SLAM::Pose kDrift(AR::Math::SO3<float>::exp(vec(0.0f, 0.05f, 0.02f)), vec(0.3f, -0.1f, 0.2f));

}  // namespace

TEST(LoopCloserSequence, AcrossComponentsMovesTheReferenceComponentRigidly) {
    ClosingScene s(kDrift, false);
    const uint32_t revision = s.scene.map->getMapRevision();
    const uint32_t gba = s.scene.map->getGbaRevision();
    const SLAM::Pose followerBefore = s.follower->getPose();
    const SLAM::Pose referenceBefore = s.reference->getPose();
    VkTest::LogCapture log;
    s.closer.runTest(s.scene.map, s.report);

    EXPECT_TRUE(s.closer.hasSucceeded());
    EXPECT_TRUE(s.closer.isMapConnector());
    EXPECT_FALSE(s.closer.isLoopDetected());
    EXPECT_EQ(s.closer.getReport().keyframeId, 0xFFFF);
    EXPECT_LT(poseDistance(s.reference->getPose(), Scene::truePose(3)), 2e-3);
    EXPECT_LT(poseDistance(s.follower->getPose(), Scene::truePose(4)), 2e-3);
    // Rigid: the two keyframes keep their relative pose.
    EXPECT_LT(poseDistance(s.follower->getPose() * s.reference->getPose().inverse(),
                           followerBefore * referenceBefore.inverse()),
              1e-4);
    EXPECT_EQ(s.ownLeft(), 0u);
    EXPECT_EQ(s.scene.map->getMapRevision(), revision + 1);
    EXPECT_EQ(s.scene.map->getGbaRevision(), gba + 1);
    EXPECT_EQ(s.slices.calls, 1);
    EXPECT_EQ(s.slices.keyframes, 4u);
    EXPECT_EQ(log.count("LoopCloser::selectOtherKeyframe(): Selected keyframe 1 for 'other' side of the gap"), 1);
    EXPECT_EQ(log.count("LoopCloser::optimizePoseGraph()"), 0);
    EXPECT_TRUE(s.scene.map->checkIntegrity());
}

TEST(LoopCloserSequence, InsideOneComponentSolvesThePoseGraph) {
    ClosingScene s(kDrift, true);
    double before = 0.0, after = 0.0;
    before = poseDistance(s.reference->getPose(), Scene::truePose(3)) + poseDistance(s.follower->getPose(), Scene::truePose(4));
    VkTest::LogCapture log;
    s.closer.runTest(s.scene.map, s.report);
    after = poseDistance(s.reference->getPose(), Scene::truePose(3)) + poseDistance(s.follower->getPose(), Scene::truePose(4));

    EXPECT_TRUE(s.closer.hasSucceeded());
    EXPECT_FALSE(s.closer.isMapConnector());
    EXPECT_FALSE(s.closer.isLoopDetected());
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
    // The solve leaves the reference side within pixels of the truth: a pair
    // or two may still miss the ten-pixel agreement.
    EXPECT_LE(s.ownLeft(), 2u);
    EXPECT_EQ(log.count("LoopCloser::optimizePoseGraph(): Done in "), 1);
    EXPECT_EQ(s.slices.calls, 1);
    std::printf("pose error sum %.4f -> %.4f\n", before, after);
}

TEST(LoopCloserSequence, NoOtherKeyframeEndsTheLoopUntouched) {
    ClosingScene s(kDrift, false);
    // The other side's keyframes are gone: the reference pose is still found
    // from the points, but no keyframe sees them any more.
    ASSERT_TRUE(s.scene.map->removeKeyframe(SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(1))));
    ASSERT_TRUE(s.scene.map->removeKeyframe(SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(0))));
    s.scene.map->getMapVoter()->update(s.scene.map);
    const uint32_t revision = s.scene.map->getMapRevision();
    VkTest::LogCapture log;
    s.closer.runTest(s.scene.map, s.report);
    EXPECT_FALSE(s.closer.hasSucceeded());
    EXPECT_FALSE(s.closer.isMapConnector());
    EXPECT_EQ(s.scene.map->getMapRevision(), revision);
    EXPECT_EQ(s.slices.calls, 0);
    EXPECT_FALSE(s.closer.isLoopDetected());
    EXPECT_EQ(log.countEnding("LoopCloser::selectOtherKeyframe(): Failed to find a keyframe for the 'other' side of "
                              "the gap"),
              1);
}

TEST(LoopCloserSequence, NoReferencePoseEndsTheLoopUntouched) {
    ClosingScene s(kDrift, false);
    for (const SLAM::MapPointId& id : s.ownIds) s.scene.map->removeMapPoint(id);
    const uint32_t revision = s.scene.map->getMapRevision();
    const SLAM::Pose before = s.reference->getPose();
    VkTest::LogCapture log;
    s.closer.runTest(s.scene.map, s.report);
    EXPECT_FALSE(s.closer.hasSucceeded());
    EXPECT_FALSE(s.closer.isMapConnector());
    EXPECT_EQ(s.scene.map->getMapRevision(), revision);
    EXPECT_EQ(poseDistance(before, s.reference->getPose()), 0.0);
    EXPECT_EQ(log.countEnding("estimateReferenceKeyframeTransformation failed!"), 1);
    EXPECT_EQ(log.count("selectOtherKeyframe"), 0);
}

TEST(LoopCloserSequence, UnfixedReferenceGetsTheLoopEdgeFiveTimes) {
    ClosingScene s(kDrift, true);
    s.scene.config.Mapper.AsynchronousMapperTaskManager.LoopCloser.fixRefKeyframe = false;
    s.scene.config.Mapper.AsynchronousMapperTaskManager.LoopCloser.numAdditionalLinks = 2;
    SLAM::Mapper::MapOptimizer::PoseGraph graph;
    VkTest::LogCapture quiet;
    s.closer.optimizePoseGraph(s.scene.map, s.reference, Scene::truePose(3), s.other, graph);
    int loopEdges = 0;
    for (const auto& e : graph.poseGraph) loopEdges += (e.from == 5 && e.to == 1) || (e.from == 1 && e.to == 5);
    EXPECT_EQ(loopEdges, 5);
}

// The first closing weighs every edge alike and remembers the map's keyframes;
// in the next one the edges among those weigh 30, an edge to a keyframe made
// since weighs 1.
TEST(LoopCloserSequence, ALaterClosingWeighsTheEdgesOfTheLastOne) {
    ClosingScene s(kDrift, true);
    VkTest::LogCapture quiet;
    EXPECT_TRUE(s.closer.getClosedKeyframes().empty());
    SLAM::Mapper::MapOptimizer::PoseGraph first;
    s.closer.optimizePoseGraph(s.scene.map, s.reference, Scene::truePose(3), s.other, first);
    ASSERT_FALSE(first.transformCostPool.empty());
    for (size_t i = 0; i < first.transformCostPool.size(); ++i) EXPECT_EQ(1.0f, first.transformCostPool[i].weight) << i;
    const std::vector<uint16_t> closed(s.closer.getClosedKeyframes().begin(), s.closer.getClosedKeyframes().end());
    EXPECT_EQ(std::vector<uint16_t>({0, 1, 5, 6}), closed);

    SLAM::SourceKeyframe* since = s.scene.addKeyframe(7, Scene::truePose(5));
    LoopClosingTest::share(s.scene, 8, {s.follower, since});
    SLAM::Mapper::MapOptimizer::PoseGraph second;
    s.closer.optimizePoseGraph(s.scene.map, s.reference, Scene::truePose(3), s.other, second);
    size_t heavy = 0, toSince = 0;
    for (size_t i = 0; i < second.poseGraph.size(); ++i) {
        const bool touchesSince = second.poseGraph[i].from == 7 || second.poseGraph[i].to == 7;
        EXPECT_EQ(touchesSince ? 1.0f : LoopCloser::CLOSED_EDGE_WEIGHT, second.transformCostPool[i].weight) << i;
        heavy += !touchesSince;
        toSince += touchesSince;
    }
    EXPECT_EQ(LoopCloser::CLOSED_EDGE_WEIGHT, 30.0f);
    EXPECT_GE(heavy, size_t(2));
    EXPECT_EQ(toSince, size_t(1));
    EXPECT_EQ(5u, s.closer.getClosedKeyframes().size());

    // Another map's graph keeps its weights.
    ClosingScene elsewhere(kDrift, true);
    ASSERT_NE(elsewhere.scene.map->getMapId(), s.scene.map->getMapId());
    SLAM::Mapper::MapOptimizer::PoseGraph third;
    third.buildGraph(elsewhere.scene.map, 0);
    s.closer.weighClosedEdges(*elsewhere.scene.map, third);
    for (size_t i = 0; i < third.transformCostPool.size(); ++i) EXPECT_EQ(1.0f, third.transformCostPool[i].weight) << i;
}

// A keyframe the tracker made while the closing ran comes to the corrected map
// afterwards at its pose in the drifted world, with a point of its own there and
// an observation of a point the closing moved. Left there, its next loop test
// finds the same gap again; awaited, it and its own point get the closing's
// correction as it arrives, and nothing else moves.
TEST(LoopCloserSequence, AKeyframeMadeWhileTheLoopWasClosedGetsTheClosingsCorrection) {
    for (const bool joined : {false, true}) {
        SCOPED_TRACE(joined ? "one component" : "two components");
        ClosingScene s(kDrift, joined);
        VkTest::LogCapture log;
        s.closer.runTest(s.scene.map, s.report);
        ASSERT_TRUE(s.closer.hasSucceeded());
        // The closing moved the newest keyframe (the follower) out of the
        // drifted world: C takes a point of that world into the corrected one.
        const SLAM::Pose C = s.follower->getInversePose() * (Scene::truePose(4) * kDrift.inverse());
        EXPECT_LT(poseDistance(s.closer.getClosingCorrection(), C), 1e-4);
        const SLAM::Pose back = C.inverse();  // the corrected world into the drifted one
        AR::Common::Vector<uint16_t> awaited;
        awaited.push_back(7);
        s.closer.awaitLateKeyframes(s.scene.map->getMapId(), awaited);
        EXPECT_TRUE(s.closer.hasLateKeyframes());

        // Made in the drifted world: keyframe 7 awaited, keyframe 8 not.
        const AR::Math::Vec3F own = vec(0.4f, -0.3f, 5.5f);
        const AR::Math::Vec3F seen =
            s.other->getInversePose().rotation() * vec(0.2f, 0.1f, 4.0f) + s.other->getInversePose().translation();
        SLAM::SourceMapPoint* corrected = s.scene.addPoint(seen);
        s.observe(corrected, s.other, seen);
        std::vector<SLAM::SourceKeyframe*> late;
        std::vector<SLAM::SourceMapPoint*> lateOwn;
        for (uint16_t uid : {uint16_t(7), uint16_t(8)}) {
            SLAM::SourceKeyframe* kf = s.scene.addKeyframe(uid, Scene::truePose(5) * C);
            SLAM::SourceMapPoint* p = s.scene.addPoint(back * own);
            s.observe(p, kf, back * own);
            s.observe(corrected, kf, back * seen);
            late.push_back(kf);
            lateOwn.push_back(p);
        }
        const SLAM::Pose notAwaited = late[1]->getPose();
        const AR::Math::Vec3F notAwaitedPoint = lateOwn[1]->getPosition();
        s.closer.correctLateKeyframe(s.scene.map, 7);
        s.closer.correctLateKeyframe(s.scene.map, 8);

        EXPECT_LT(poseDistance(late[0]->getPose(), Scene::truePose(5)), 1e-4);
        EXPECT_LT(poseDistance(late[0]->getInversePose(), Scene::truePose(5).inverse()), 1e-4);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(lateOwn[0]->getPosition().getItem(r), own.getItem(r), 1e-4) << r;
            EXPECT_EQ(corrected->getPosition().getItem(r), seen.getItem(r)) << r;
            EXPECT_EQ(lateOwn[1]->getPosition().getItem(r), notAwaitedPoint.getItem(r)) << r;
        }
        EXPECT_EQ(poseDistance(late[1]->getPose(), notAwaited), 0.0);
        EXPECT_FALSE(s.closer.hasLateKeyframes());
        EXPECT_EQ(log.count("LoopCloser::correctLateKeyframe(): Moved keyframe 7 by "), 1);
        // One point of the map is too few to place it by: it goes with the newest keyframe.
        EXPECT_EQ(log.count("mm (as the newest keyframe) with 1 points of its own"), 1);
        // The wait has ended: a second arrival moves nothing.
        s.closer.correctLateKeyframe(s.scene.map, 7);
        EXPECT_LT(poseDistance(late[0]->getPose(), Scene::truePose(5)), 1e-4);
    }
}

// Back at the start, the tracker may already track the other side's points,
// which the closing held: a keyframe it made then is in the corrected world
// already, and the newest keyframe's correction would throw it off. On points
// the closing moved it is in the world before. Either way the corrected points
// it sees place it, and its own point follows.
TEST(LoopCloserSequence, ALateKeyframeIsPlacedByTheMapsPointsItSees) {
    struct Case {
        const char* name;
        bool madeInTheWorldBefore;
    };
    for (const Case& c : {Case{"on the other side's points", false}, Case{"on moved points", true}}) {
        SCOPED_TRACE(c.name);
        ClosingScene s(kDrift, false);
        VkTest::LogCapture log;
        s.closer.runTest(s.scene.map, s.report);
        ASSERT_TRUE(s.closer.hasSucceeded());
        const SLAM::Pose C = s.closer.getClosingCorrection();
        ASSERT_GT(poseDistance(C, SLAM::Pose()), 0.1);
        // What the tracker took the world to be when it made the keyframe.
        const SLAM::Pose made = c.madeInTheWorldBefore ? C.inverse() : SLAM::Pose();
        AR::Common::Vector<uint16_t> awaited;
        awaited.push_back(7);
        s.closer.awaitLateKeyframes(s.scene.map->getMapId(), awaited);
        SLAM::SourceKeyframe* late = s.scene.addKeyframe(7, Scene::truePose(5) * made.inverse());
        for (int i = 0; i < 10; ++i) {
            const AR::Math::Vec3F X = spread(i) + vec(0.05f, 0.05f, 0.0f);
            SLAM::SourceMapPoint* p = s.scene.addPoint(X);
            s.observe(p, s.other, X);
            s.observe(p, late, made * X);
        }
        const AR::Math::Vec3F own = vec(-0.4f, 0.3f, 5.0f);
        SLAM::SourceMapPoint* ownPoint = s.scene.addPoint(made * own);
        s.observe(ownPoint, late, made * own);
        s.closer.correctLateKeyframe(s.scene.map, 7);

        EXPECT_LT(poseDistance(late->getPose(), Scene::truePose(5)), 1e-3);
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(ownPoint->getPosition().getItem(r), own.getItem(r), 1e-3) << r;
        EXPECT_EQ(log.count("(from the map's points it sees) with 1 points of its own"), 1) << [&] {
            std::string all;
            for (const std::string& m : log.messages())
                if (m.find("correctLate") != std::string::npos) all += m + "\n";
            return all;
        }();
    }
}

// Answers every test with "no loop" and records the tested keyframes.
class NoLoopDetector : public Relocator::ILoopDetector {
public:
    void testKeyframe(const AR::Common::String&, unsigned short keyframeId, const AR::Common::FlatSet<unsigned short>&,
                      Report& out) override {
        tested.push_back(keyframeId);
        out.keyframeId = keyframeId;
        out.status = Report::NO_LOOP_VERIFIED;
    }
    void setDbgNumpyDump(bool) override {}
    bool getDbgNumpyDump() const override { return false; }
    std::vector<uint16_t> tested;
};

// The late keyframe shares no point with the other side only because its
// tracker had the old map: its loop test would find the closed gap again.
// Its turn passes without a test; the keyframe after it is tested as always.
TEST(LoopCloserSequence, ALateKeyframeTakesItsTurnWithoutALoopTest) {
    ClosingScene s(kDrift, false);
    AR::Common::SmartPtr<NoLoopDetector> detector(new NoLoopDetector());
    s.closer.setLoopDetector(AR::Common::SmartPtr<Relocator::ILoopDetector>(detector.get()));
    VkTest::LogCapture log;
    s.closer.runTest(s.scene.map, s.report);
    ASSERT_TRUE(s.closer.hasSucceeded());
    s.closer.getMapData(s.scene.map->getMapId()).lastTestedKeyframeId = SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(6));
    AR::Common::Vector<uint16_t> awaited;
    awaited.push_back(7);
    s.closer.awaitLateKeyframes(s.scene.map->getMapId(), awaited);
    for (uint16_t uid : {uint16_t(7), uint16_t(8)}) {
        SLAM::SourceKeyframe* kf = s.scene.addKeyframe(uid, Scene::truePose(5));
        SLAM::SourceMapPoint* p = s.scene.addPoint(vec(0.1f, 0.0f, 4.0f));
        s.observe(p, kf, p->getPosition());
    }
    s.closer.correctLateKeyframe(s.scene.map, 7);
    s.closer.correctLateKeyframe(s.scene.map, 8);
    EXPECT_EQ(std::vector<uint16_t>({7}), std::vector<uint16_t>(s.closer.getUntestedLateKeyframes().begin(),
                                                                s.closer.getUntestedLateKeyframes().end()));
    s.scene.map->getMapGraph().populateMapGraph();
    for (int run = 0; run < 2; ++run) {
        s.closer.executeReadOut(s.scene.map);
        s.closer.executeProcessing();
        EXPECT_FALSE(s.closer.isLoopDetected());
    }
    EXPECT_EQ(std::vector<uint16_t>({8}), detector->tested);
    EXPECT_EQ(8, int(s.closer.getMapData(s.scene.map->getMapId()).lastTestedKeyframeId.uniqueId.get()));
    EXPECT_TRUE(s.closer.getUntestedLateKeyframes().empty());
    EXPECT_EQ(log.count("LoopCloser::executeReadOut(): Keyframe 7 was made while the loop was closed: not tested"), 1);
    EXPECT_EQ(log.count("was made while the loop was closed: not tested"), 1);
}

// Answers every test with the loop of the report it was given.
class ReportingDetector : public Relocator::ILoopDetector {
public:
    explicit ReportingDetector(const Report& loop) : report(loop) {}
    void testKeyframe(const AR::Common::String&, unsigned short, const AR::Common::FlatSet<unsigned short>&,
                      Report& out) override {
        out = report;
    }
    void setDbgNumpyDump(bool) override {}
    bool getDbgNumpyDump() const override { return false; }
    Report report;
};

// A keyframe insertion of the test: its keyframe goes into the map with the
// test's observations.
class LateInsertion : public SLAM::Mapper::MapCommandAddKeyframeBase {
public:
    LateInsertion(const SLAM::MapId& id, SLAM::Config_Vesko& config, const CameraVector& cameras,
                  const FrameInfoVector& frames, std::function<void(SLAM::SourceKeyframe*)> observations)
        : MapCommandAddKeyframeBase(id, config, cameras, frames), observe(std::move(observations)) {}
    AR::Common::String describe() override { return AR::Common::String("LateInsertion"); }
    int execute(SLAM::Mapper::Mapper* mapper) override {
        SLAM::SourceMap* map = mapper->getMapManager()->getSourceMap(getMapId());
        if (!map || !map->getKeyframeSet().addKeyframe(newKeyframes[0])) return -1;
        observe(newKeyframes[0].get());
        return 1;
    }

private:
    std::function<void(SLAM::SourceKeyframe*)> observe;
};

// On the mapper: an insertion still queued when the closing ends is awaited,
// and its keyframe, made in the drifted world, arrives in the corrected one
// before the map copy sees it; its loop-test turn then passes untested.
TEST(LoopCloserSequence, OnTheMapperAnInsertionQueuedThroughTheClosingArrivesCorrected) {
    MapperTest::MapperFixture fixture;
    fixture.config.Mapper.synchronousMode = true;
    fixture.config.Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled = true;
    fixture.rebuild();
    SLAM::SourceMap* map = fixture.createMap();
    const SLAM::MapId id = map->getMapId();
    fixture.manager().activateSourceMap(id);
    SLAM::Mapper::LoopCloser* closer = fixture.mapper->findLoopCloser();
    ASSERT_NE(nullptr, closer);

    // The two sides of ClosingScene(kDrift, false), in the mapper's map.
    SlamMapTest::SourceMapEditor editor(map);
    SLAM::SourceKeyframe* other = editor.addKeyframe(1, Scene::truePose(1));
    SLAM::SourceKeyframe* neighbour = editor.addKeyframe(0, Scene::truePose(0));
    SLAM::SourceKeyframe* reference = editor.addKeyframe(5, Scene::truePose(3) * kDrift.inverse());
    SLAM::SourceKeyframe* follower = editor.addKeyframe(6, Scene::truePose(4) * kDrift.inverse());
    Report loop;
    LoopCloser::resetReport(loop);
    loop.status = Report::LOOP_FOUND;
    loop.keyframeId = 5;
    const SLAM::Pose found = reference->getPose() * Scene::truePose(3).inverse();
    loop.transformation.rotation() = found.rotation();
    loop.transformation.translation() = found.translation();
    loop.scale = 1.0f;
    for (int i = 0; i < 24; ++i) {
        const AR::Math::Vec3F X = spread(i);
        SLAM::SourceMapPoint* metAgain = editor.addPoint(X);
        ClosingScene::observe(metAgain, other, X);
        ClosingScene::observe(metAgain, neighbour, X);
        SLAM::SourceMapPoint* own = editor.addPoint(kDrift * X);
        ClosingScene::observe(own, reference, kDrift * X);
        ClosingScene::observe(own, follower, kDrift * X);
        AR::CV::Correspondence<unsigned int, unsigned int, float> pair;
        pair.object = metAgain->getId().uniqueId.get();
        pair.observation = own->getId().uniqueId.get();
        pair.metadata = 0.0f;
        loop.inliers.push_back(pair);
    }
    // Points of the reference side that the late keyframe tracks as well.
    std::vector<SLAM::SourceMapPoint*> tracked;
    std::vector<AR::Math::Vec3F> trackedWhere;
    for (int i = 0; i < 10; ++i) {
        const AR::Math::Vec3F X = spread(i) + vec(0.05f, -0.05f, 0.1f);
        tracked.push_back(editor.addPoint(kDrift * X));
        trackedWhere.push_back(kDrift * X);
        ClosingScene::observe(tracked.back(), follower, kDrift * X);
    }
    map->getMapVoter()->update(map);
    AR::Common::SmartPtr<ReportingDetector> detector(new ReportingDetector(loop));
    fixture.mapper->setLoopDetector(AR::Common::SmartPtr<Relocator::ILoopDetector>(detector.get()));
    closer->executeReadOut(map);
    closer->executeProcessing();
    ASSERT_TRUE(closer->isLoopDetected());

    // Made in the drifted world while the closing runs: queued, not yet in the map.
    SLAM::Mapper::MapCommandAddKeyframeBase::CameraVector cameras;
    cameras.push_back(SlamMapTest::camera());
    SLAM::Mapper::MapCommandAddKeyframeBase::FrameInfoVector frames;
    frames.push_back(SLAM::FrameInfo());
    std::unique_ptr<LateInsertion> insertion(
        new LateInsertion(id, fixture.config, cameras, frames, [&](SLAM::SourceKeyframe* kf) {
            // Where the tracker saw them: at their places before the closing.
            for (size_t i = 0; i < tracked.size(); ++i) ClosingScene::observe(tracked[i], kf, trackedWhere[i]);
        }));
    insertion->getNewKeyframes().push_back(SlamMapTest::makeKeyframe(7, Scene::truePose(5) * kDrift.inverse()));
    insertion->getNewKeyframes()[0]->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
    // Built in synchronous mode, the mapper runs no asynchronous thread; its
    // thread does not run either, so the scheduler must not wait for a cycle.
    fixture.config.Mapper.synchronousMode = false;
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(insertion));
    fixture.config.Mapper.synchronousMode = true;

    AR::Common::Vector<SLAM::MapId> ids;
    ids.push_back(id);
    fixture.mapper->executeSynchronousTasks(ids);
    ASSERT_TRUE(closer->hasSucceeded());
    EXPECT_LT(poseDistance(follower->getPose(), Scene::truePose(4)), 2e-3);
    EXPECT_TRUE(closer->hasLateKeyframes());
    EXPECT_EQ(fixture.log.count("LoopCloser::awaitLateKeyframes(): 1 keyframes made while the loop was closed"), 1);
    ASSERT_TRUE(fixture.applyQueued());
    SLAM::SourceKeyframe* late = map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(7));
    ASSERT_NE(nullptr, late);
    EXPECT_LT(poseDistance(late->getPose(), Scene::truePose(5)), 2e-3);
    EXPECT_FALSE(closer->hasLateKeyframes());
    EXPECT_EQ(std::vector<uint16_t>({7}), std::vector<uint16_t>(closer->getUntestedLateKeyframes().begin(),
                                                                closer->getUntestedLateKeyframes().end()));
    EXPECT_EQ(fixture.log.count("(from the map's points it sees) with 0 points of its own"), 1);
}

// A keyframe still queued through a second closing was made before the first:
// it gets both corrections, the first one first. (Both awaits here follow one
// closing, so both corrections are the same.)
TEST(LoopCloserSequence, AKeyframeAwaitedThroughTwoClosingsGetsBoth) {
    ClosingScene s(kDrift, false);
    VkTest::LogCapture quiet;
    s.closer.runTest(s.scene.map, s.report);
    ASSERT_TRUE(s.closer.hasSucceeded());
    const SLAM::Pose C = s.closer.getClosingCorrection();
    AR::Common::Vector<uint16_t> awaited;
    awaited.push_back(9);
    awaited.push_back(10);
    s.closer.awaitLateKeyframes(s.scene.map->getMapId(), awaited);
    // Keyframe 10 arrived between the two; 11 is awaited since the second only.
    const SLAM::Pose made = Scene::truePose(5) * kDrift.inverse();
    SLAM::SourceKeyframe* between = s.scene.addKeyframe(10, made);
    s.closer.correctLateKeyframe(s.scene.map, 10);
    awaited[1] = 11;
    s.closer.awaitLateKeyframes(s.scene.map->getMapId(), awaited);
    SLAM::SourceKeyframe* both = s.scene.addKeyframe(9, made);
    SLAM::SourceKeyframe* second = s.scene.addKeyframe(11, made);
    s.closer.correctLateKeyframe(s.scene.map, 9);
    s.closer.correctLateKeyframe(s.scene.map, 11);
    EXPECT_LT(poseDistance(between->getPose(), made * C.inverse()), 1e-4);
    EXPECT_LT(poseDistance(second->getPose(), made * C.inverse()), 1e-4);
    EXPECT_LT(poseDistance(both->getPose(), made * C.inverse() * C.inverse()), 1e-4);
    EXPECT_GT(poseDistance(both->getPose(), made * C.inverse()), 0.1);
}

TEST(LoopCloserSequence, PoseGraphSolverSettings) {
    SLAM::Mapper::MapOptimizer::PoseGraph graph;
    LoopCloser::configurePoseGraphSolver(graph);
    EXPECT_EQ(graph.solver.minDeltaInf, 1e-10f);
    EXPECT_EQ(graph.solver.minRelError, 1e-10f);
    EXPECT_EQ(graph.solver.minDeltaError, 1e-10f);
    EXPECT_TRUE(graph.solver.innerLoop);
    EXPECT_EQ(graph.solver.initialRegularization, 1.0f);
    EXPECT_EQ(graph.solver.maxIterations, 50u);
}

TEST(LoopCloserSequence, ReplayedReportFileGivesTheSameMap) {
    VkTest::TempDir dir;
    ClosingScene live(kDrift, true);
    ClosingScene replayed(kDrift, true);
    const std::string file = dir.path("report.txt");
    ASSERT_TRUE(SLAM::Mapper::LoopCloserHelper::writeReport(AR::Common::Path(file.c_str()), live.report,
                                                            *live.scene.map));
    Report read;
    LoopCloser::resetReport(read);
    ASSERT_TRUE(SLAM::Mapper::LoopCloserHelper::readReport(AR::Common::Path(file.c_str()), read));
    live.closer.runTest(live.scene.map, live.report);
    replayed.closer.runTest(replayed.scene.map, read);
    // The file keeps six decimals of the transformation the refinement starts from.
    EXPECT_LT(poseDistance(live.reference->getPose(), replayed.reference->getPose()), 1e-3);
    EXPECT_LT(poseDistance(live.follower->getPose(), replayed.follower->getPose()), 1e-3);
    EXPECT_EQ(live.ownLeft(), replayed.ownLeft());
    EXPECT_EQ(live.scene.map->getMapPointSet().size(), replayed.scene.map->getMapPointSet().size());
}

TEST(LoopCloserSequence, ExportAndChecksFollowTheStages) {
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd(dir.dir());
    ClosingScene s(kDrift, false);
    s.scene.config.Mapper.AsynchronousMapperTaskManager.LoopCloser.exportMap = true;
    s.scene.config.Mapper.AsynchronousMapperTaskManager.LoopCloser.debugChecksEnabled = true;
    s.scene.config.Mapper.AsynchronousMapperTaskManager.LoopCloser.doFullBA = false;
    const uint32_t revision = s.scene.map->getMapRevision();
    VkTest::LogCapture log;
    s.closer.runTest(s.scene.map, s.report);
    ASSERT_TRUE(s.closer.isMapConnector());
    // Four snapshots across two components, then the closing's own raise.
    EXPECT_EQ(s.scene.map->getMapRevision(), revision + 5);
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("MapRevisions_LoopCloser.x3d")));
    const char* labels[] = {"BEFORE", "AFTER POSE GRAPH", "AFTER MERGING GAP POINTS", "AFTER LOCAL BA ON GAP"};
    for (const char* label : labels)
        EXPECT_EQ(log.count(std::string("LoopCloserHelper::checkMapAccuracy(): ") + label + " - reproj error avg: "), 1)
            << label;
    EXPECT_EQ(log.count("LoopCloserHelper::checkMapAccuracy(): AFTER RETRIANGULATION"), 0);
    EXPECT_EQ(log.count("LoopCloserHelper::checkMapAccuracy(): AFTER FULL BA"), 0);
}
