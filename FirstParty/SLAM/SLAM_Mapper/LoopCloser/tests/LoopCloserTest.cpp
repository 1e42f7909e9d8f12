// The loop closer's detection: priorities, the choice of the keyframe to test
// with its inconclusive and retest lists, the ignored and allowed keyframes,
// the report and its KPIs, the hand-over of a verified loop to another thread,
// and the keyframe time-stamp dump.
#include "MapperTestSupport.h"
#include "SourceMapTestSupport.h"

#include "SLAM/Mapper/LoopCloser/LoopCloser.h"

#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/MapGraph.h"
#include "SLAM/map/SourceMap.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Relocator::ILoopDetector;
using SLAM::Mapper::LoopCloser;
typedef ILoopDetector::Report Report;

// Answers with scripted result codes (and correspondences when asked to) and
// records every call.
class ScriptedDetector : public ILoopDetector {
public:
    // The tests use three codes: 2 is inconclusive, 5 ends a test without a loop, and 6 is a
    // finished check that counts as a loop when correspondences come with it.
    struct Answer {
        uint8_t result;
        int numCorrespondences;
    };
    // Runs inside executeProcessing(). It first records what the task passed in, while `out` is
    // still as the task left it, and then fills the report from the next answer.
    void testKeyframe(const AR::Common::String& mapName, unsigned short keyframeId,
                      const AR::Common::FlatSet<unsigned short>& ignored, Report& out) override {
        tested.push_back(keyframeId);
        names.push_back(mapName.c_str());
        // Copied into an ordered set so that a test can compare the ignored ids with a literal
        // set, whatever order the task built them in.
        std::set<uint16_t> ids;
        for (auto it = ignored.begin(); it != ignored.end(); ++it) ids.insert(*it);
        ignoredSets.push_back(ids);
        // The task hands a reset report.
        resetOnEntry.push_back(out.status == 0 && out.keyframeId == 0xFFFF && out.scale == -1.0f &&
                               out.numInliers == 0xFFFFFFFFu && out.numMatches == 0xFFFFFFFFu && out.inliers.empty() &&
                               out.correspondences.empty());
        // With an empty queue the answer is code 5 without correspondences, so a test that scripts
        // nothing still gets a finished check that finds no loop.
        const Answer answer = answers.empty() ? Answer{5, 0} : answers.front();
        if (!answers.empty()) answers.pop_front();
        out.status = answer.result;
        out.keyframeId = keyframeId;
        // The inlier count is derived from the script, so a test can tell that it came through: 7
        // with no correspondences, 19 with 12. It is deliberately not equal to the size of
        // `inliers`.
        out.numInliers = uint32_t(7 + answer.numCorrespondences);
        out.numMatches = 20;
        for (int i = 0; i < answer.numCorrespondences; ++i) {
            AR::CV::Correspondence<unsigned int, unsigned int, float> pair;
            // The ids run from 100 and 200 upwards and name no points of the small test maps,
            // which matters once such a loop is to be closed.
            pair.object = unsigned(100 + i);
            pair.observation = unsigned(200 + i);
            pair.metadata = 0.0f;
            out.inliers.push_back(pair);
        }
    }
    void setDbgNumpyDump(bool enabled) override { dumps.push_back(enabled); }
    bool getDbgNumpyDump() const override { return !dumps.empty() && dumps.back(); }

    // Taken from the front, one per detector call. A run that makes no call leaves its answer
    // queued for the next one, while assigning a new list drops what was left.
    std::deque<Answer> answers;
    std::vector<uint16_t> tested;
    std::vector<std::string> names;
    std::vector<std::set<uint16_t>> ignoredSets;
    std::vector<bool> resetOnEntry;
    std::vector<bool> dumps;
};

// Holds one map, one LoopCloser and the scripted detector. The detector is not connected at first,
// so a test can look at the task without one. The task keeps reading `config` after construction,
// so changing a setting in the fixture takes effect at once.
class LoopFixture {
public:
    LoopFixture() : map(nullptr), editor(nullptr) {
        SlamMapTest::defaultConfig(config);
        // The configuration has to be filled in before this, as both the map and the task are
        // built from it. That is also why `map` and `editor` start out null and are set in the
        // body.
        map = SLAM::SourceMap::create(config, nullptr);
        map->getCameras().push_back(SlamMapTest::pinholeCamera());
        editor = SlamMapTest::SourceMapEditor(map);
        task.reset(new LoopCloser(config));
        detector = new ScriptedDetector();
    }
    ~LoopFixture() {
        // The task goes before the map it has been reading, while the fixture's own pointer still
        // holds the detector.
        task.reset();
        SLAM::SourceMap::destroy(map);
    }
    // The fixture keeps its own pointer to the same object and reads the recorded calls through
    // it.
    void connect() { task->setLoopDetector(AR::Common::SmartPtr<ILoopDetector>(detector.get())); }

    SLAM::SourceKeyframe* keyframe(uint16_t uid) { return map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(uid)); }
    // Keyframes `uids` share a point (each pair of them has weight 1 or more).
    void share(std::initializer_list<uint16_t> uids) {
        // One new point is observed by the whole list, and the graph is then rebuilt so that the
        // next read-out sees the new links. Sharing {1, 2} and {1, 3} links 1 to both but leaves 2
        // and 3 unlinked. A list of one id links nothing.
        SLAM::SourceMapPoint* p = editor.addPoint(AR::Math::Vec3F(0.0f, 0.0f, 3.0f));
        for (uint16_t u : uids) editor.observe(p, keyframe(u));
        map->getMapGraph().populateMapGraph();
    }
    void addKeyframes(std::initializer_list<uint16_t> uids) {
        for (uint16_t u : uids) {
            editor.addKeyframe(u);
            // Every keyframe sees a point of its own.
            share({u});
        }
    }
    // Asking is not free of effects: while there is work, an estimate also raises the stored
    // priority by 0.05. A test therefore has to count its calls.
    float priority() {
        SLAM::Mapper::AsynchronousMapperTask::MapSummary summary;
        summary.update(map);
        return task->estimatePriority(summary);
    }
    // One run as the task manager makes it; returns the tested keyframe (or 0xFFFF).
    uint16_t runOnce() {
        task->getEvent() = SLAM::AsyncEvent();
        task->resetCountingKPI();
        task->executeReadOut(map);
        const size_t calls = detector->tested.size();
        task->executeProcessing();
        return detector->tested.size() > calls ? detector->tested.back() : 0xFFFF;
    }

    SLAM::Config_Vesko config;
    SLAM::SourceMap* map;
    SlamMapTest::SourceMapEditor editor;
    std::unique_ptr<LoopCloser> task;
    AR::Common::SmartPtr<ScriptedDetector> detector;
};

TEST(LoopCloserTest, NamesTypeAndSettings) {
    LoopFixture f;
    EXPECT_STREQ(f.task->getTaskName(), "loopDetector");
    EXPECT_STREQ(f.task->getTypeName(), "LoopCloser");
    EXPECT_TRUE(f.task->isOfType(LoopCloser::getClassType()));
    EXPECT_FALSE(f.task->isEnabled());
    f.config.Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled = true;
    EXPECT_TRUE(f.task->isEnabled());
    const SLAM::Mapper::MapOptimizer::BA& ba = f.task->getBA();
    EXPECT_TRUE(ba.solver.innerLoop);
    EXPECT_EQ(ba.solver.maxIterations, 10u);
    EXPECT_EQ(ba.solver.timeOut, 0.0f);
    EXPECT_EQ(ba.maxKeyframes, 32u);
    EXPECT_EQ(ba.semiConstantNumObs, 10u);
    EXPECT_EQ(ba.semiConstantRatio, 0.3f);
    EXPECT_EQ(ba.translationWeight, 0.001f);
    EXPECT_EQ(ba.maxIntegratedTime, 2.0e9f);
    EXPECT_EQ(ba.solverSettings.errorBound, 1e-8f);
    EXPECT_EQ(ba.solverSettings.maxNumIterations, 10u);
    const Report& r = f.task->getReport();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.keyframeId, 0xFFFF);
    EXPECT_EQ(r.scale, -1.0f);
    EXPECT_EQ(r.numInliers, 0xFFFFFFFFu);
    EXPECT_EQ(r.numMatches, 0xFFFFFFFFu);
    EXPECT_FALSE(f.task->needsMapperWakeUp());
}

TEST(LoopCloserTest, PriorityIsZeroWithoutWorkOrDetectorAndGrowsWhileWaiting) {
    LoopFixture f;
    f.addKeyframes({1, 2});
    EXPECT_EQ(f.priority(), 0.0f);  // no detector
    f.connect();
    EXPECT_EQ(f.priority(), 0.0f);  // two keyframes
    f.addKeyframes({3});
    // The stored value starts at 0.5 and grows before it is returned, hence 0.55 for the first
    // estimate. Three keyframes are enough for work, two are not.
    const float expected[] = {0.55f, 0.60f, 0.65f};
    for (float e : expected) EXPECT_FLOAT_EQ(f.priority(), e);
    // A test ending with code 5 sets it back to 0.5.
    f.detector->answers.push_back({5, 0});
    EXPECT_EQ(f.runOnce(), 1);
    EXPECT_FLOAT_EQ(f.priority(), 0.55f);
    // An inconclusive code leaves it.
    f.detector->answers.push_back({2, 0});
    // The priority stood at 0.55 after the last estimate. Code 2 does not touch it, so the next
    // estimate gives 0.60 where a finished test would give 0.55.
    EXPECT_EQ(f.runOnce(), 2);
    EXPECT_FLOAT_EQ(f.priority(), 0.60f);
    // Keyframe 2 is tested again before 3; code 6 without a loop sets it back too.
    f.detector->answers.push_back({6, 0});
    EXPECT_EQ(f.runOnce(), 2);
    EXPECT_FALSE(f.task->needsMapperWakeUp());
    EXPECT_FLOAT_EQ(f.priority(), 0.55f);
    f.detector->answers.push_back({5, 0});
    EXPECT_EQ(f.runOnce(), 3);
    // Nothing untested and nothing to retest: no work.
    EXPECT_EQ(f.priority(), 0.0f);
}

// A keyframe the detector could not test (code 2: not yet in its feature set)
// is tested again as soon as a newer keyframe exists, once; the task catches
// up with untested keyframes first.
TEST(LoopCloserTest, AnInconclusiveKeyframeIsRetestedOnceWhenANewerOneExists) {
    LoopFixture f;
    f.connect();
    f.addKeyframes({1, 2, 3});
    // The reference is held across the runs below and shows the lists as the task changes them.
    SLAM::Mapper::LoopCloser::MapData& data = f.task->getMapData(f.map->getMapId());
    f.detector->answers = {{5, 0}, {5, 0}, {2, 0}};
    EXPECT_EQ(f.runOnce(), 1);
    EXPECT_EQ(f.runOnce(), 2);
    EXPECT_EQ(f.runOnce(), 3);  // inconclusive; nothing newer: no work
    ASSERT_EQ(data.inconclusiveKeyframeIds.size(), 1u);
    EXPECT_EQ(f.priority(), 0.0f);
    // 4 arrives: 3 is tested again in its place, and 4 next.
    f.addKeyframes({4});
    // Only 4 is untested now, so the retest of 3 takes precedence over it.
    f.detector->answers = {{5, 0}, {5, 0}};
    EXPECT_EQ(f.runOnce(), 3);
    EXPECT_TRUE(data.inconclusiveKeyframeIds.empty());
    EXPECT_TRUE(data.retestKeyframeIds.empty());
    // A retest does not move this mark past 3, so the following run still finds 4 as the next
    // untested keyframe.
    EXPECT_EQ(data.lastTestedKeyframeId.uniqueId.get(), 3);
    EXPECT_EQ(f.runOnce(), 4);
    // A keyframe still inconclusive on its retest is given up: 5 once more, then 6.
    f.addKeyframes({5});
    f.detector->answers = {{2, 0}};
    EXPECT_EQ(f.runOnce(), 5);
    f.addKeyframes({6});
    // The first answer goes to the retest of 5 and the second to 6. A second code 2 does not put 5
    // back on a list, so a keyframe that stays inconclusive cannot hold up the newer ones.
    f.detector->answers = {{2, 0}, {5, 0}};
    EXPECT_EQ(f.runOnce(), 5);
    EXPECT_TRUE(data.inconclusiveKeyframeIds.empty());
    EXPECT_TRUE(data.retestKeyframeIds.empty());
    EXPECT_EQ(f.runOnce(), 6);
    // With two untested keyframes the task catches up first: 7, then 6's retest, then 8.
    f.detector->answers = {{5, 0}, {5, 0}, {5, 0}};
    // Keyframe 6 finished with code 5 above, so it is put on the list by hand. With 7 and 8 both
    // untested, 7 goes first, and 6 moves to the retest list because a newer keyframe exists. Then
    // only 8 is untested and the retest gets its turn.
    data.inconclusiveKeyframeIds.push_back(f.keyframe(6)->getId());
    f.addKeyframes({7, 8});
    EXPECT_EQ(f.runOnce(), 7);
    ASSERT_EQ(data.retestKeyframeIds.size(), 1u);
    EXPECT_EQ(f.runOnce(), 6);
    EXPECT_EQ(f.runOnce(), 8);
    EXPECT_EQ(f.priority(), 0.0f);
}

TEST(LoopCloserTest, ARemovedKeyframeLeavesBothLists) {
    LoopFixture f;
    f.connect();
    f.addKeyframes({1, 2, 3, 4});
    SLAM::Mapper::LoopCloser::MapData& data = f.task->getMapData(f.map->getMapId());
    // The ids are taken before the removal, while the keyframe can still be looked up.
    data.inconclusiveKeyframeIds.push_back(f.keyframe(2)->getId());
    data.retestKeyframeIds.push_back(f.keyframe(3)->getId());
    data.retestKeyframeIds.push_back(f.keyframe(2)->getId());
    ASSERT_TRUE(f.map->removeKeyframe(f.keyframe(2)->getId()));
    // Keyframes 1, 3 and 4 are untested, so 1 is tested ahead of the waiting retest. This leaves 3
    // on its list, while both entries for 2 are dropped.
    EXPECT_EQ(f.runOnce(), 1);
    EXPECT_TRUE(data.inconclusiveKeyframeIds.empty());
    ASSERT_EQ(data.retestKeyframeIds.size(), 1u);
    EXPECT_EQ(data.retestKeyframeIds[0].uniqueId.get(), 3);
}

TEST(LoopCloserTest, IgnoredAndAllowedKeyframesComeFromTheMapGraph) {
    LoopFixture f;
    f.connect();
    f.addKeyframes({1, 2, 3, 4, 5});
    f.share({1, 2});
    f.share({1, 3});
    VkTest::LogCapture log;
    EXPECT_EQ(f.runOnce(), 1);
    // The ignored set is the keyframe itself and its direct neighbours in the graph. That leaves 4
    // and 5 of the five keyframes, so two are allowed. The components are {1, 2, 3}, {4} and {5}.
    EXPECT_EQ(f.detector->ignoredSets.back(), (std::set<uint16_t>{1, 2, 3}));
    EXPECT_EQ(f.task->getNumAllowedKeyframes(), 2u);
    EXPECT_EQ(f.detector->names.back(), std::string(f.map->getMapId().id.getId().c_str()));
    EXPECT_TRUE(f.detector->resetOnEntry.back());
    const std::vector<std::string> messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "INFO: LoopCloser::executeReadOut(): Selecting keyframe 1 as to check (ignoring 3 kfs, "
                        "allowing 2 kfs)"),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "INFO: The map has 3 components"), messages.end());
    EXPECT_EQ(f.task->getEvent().loopDetector_numOfComponents, 3);
    EXPECT_EQ(f.task->getEvent().loopDetector_candidateKfId, 1);
    EXPECT_EQ(f.task->getEvent().loopDetector_inliers, 7);
    EXPECT_EQ(f.task->getEvent().loopDetector_numCandidates, 20);
    EXPECT_EQ(f.task->getEvent().loopDetector_result, 0);
}

TEST(LoopCloserTest, NeighboursThatAllSharePointsNeedNoDetectorCall) {
    LoopFixture f;
    f.connect();
    f.addKeyframes({1, 2, 3});
    // Keyframe 1 now has both others as neighbours, so 3 keyframes are ignored and 0 remain to
    // match against. The task settles this itself with status 6 and no inliers, which counts as a
    // finished check without a loop and puts the priority back to 0.5.
    f.share({1, 2, 3});
    EXPECT_EQ(f.runOnce(), 0xFFFF);
    EXPECT_TRUE(f.detector->tested.empty());
    EXPECT_EQ(f.task->getReport().status, 6);
    EXPECT_TRUE(f.task->getReport().inliers.empty());
    EXPECT_FALSE(f.task->needsMapperWakeUp());
    EXPECT_EQ(f.task->getEvent().loopDetector_result, 0);
    EXPECT_EQ(f.task->getMapData(f.map->getMapId()).priority, 0.5f);
}

TEST(LoopCloserTest, WithoutADetectorOnlyWarnings) {
    LoopFixture f;
    f.addKeyframes({1, 2, 3});
    // Started after the set-up, since the whole list of messages is compared, including its order.
    VkTest::LogCapture log;
    f.task->executeReadOut(f.map);
    f.task->executeProcessing();
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"WARNING: LoopCloser::executeReadOut(): Cannot detect loops without a loop detector",
                                        "ERROR: LoopCloser::executeProcessing(): currentMapId or toCheck.kfId are invalid"}));
    EXPECT_FALSE(f.task->getToCheck().kfId.isUniqueIdValid());
}

TEST(LoopCloserTest, AVerifiedLoopIsHandedOverWhole) {
    LoopFixture f;
    f.connect();
    f.addKeyframes({1, 2, 3});
    f.detector->answers.push_back({6, 12});
    std::atomic<bool> stop(false);
    // The starting values cannot come from the scripted report, so a mapper thread that saw no
    // loop fails the checks. They are plain variables: they are read here only after join(), which
    // makes the thread's writes visible.
    int seenCorrespondences = -1;
    int seenInliers = -1;
    uint16_t seenKeyframe = 0;
    std::thread mapper([&] {
        // The mapper thread reads the report once it sees the flag.
        while (!stop.load() && !f.task->isLoopDetected()) std::this_thread::yield();
        if (!f.task->isLoopDetected()) return;
        // No lock is taken around these reads. The task must therefore have finished the report
        // before isLoopDetected() turns true, or the thread could see fewer than 12 inliers.
        seenCorrespondences = int(f.task->getReport().inliers.size());
        seenInliers = f.task->getReport().numInliers;
        seenKeyframe = f.task->getReport().keyframeId;
    });
    EXPECT_EQ(f.runOnce(), 1);
    mapper.join();
    stop = true;
    EXPECT_EQ(seenCorrespondences, 12);
    EXPECT_EQ(seenInliers, 19);
    EXPECT_EQ(seenKeyframe, 1);
    EXPECT_TRUE(f.task->needsMapperWakeUp());
    EXPECT_EQ(f.task->getEvent().loopDetector_result, 1);
    EXPECT_TRUE(f.task->getLoopMapId() == f.map->getMapId());
    // While pending: priority 0 and a read-out returns at once.
    EXPECT_EQ(f.priority(), 0.0f);
    f.task->executeReadOut(f.map);
    EXPECT_EQ(f.detector->tested.size(), 1u);
    // The pending report must survive the read-out, because the mapper may not have used it yet.
    EXPECT_EQ(f.task->getReport().inliers.size(), 12u);
    // Without a map the loop stays pending.
    f.task->closeLoop(nullptr);
    EXPECT_TRUE(f.task->needsMapperWakeUp());
    EXPECT_EQ(f.task->getReport().inliers.size(), 12u);
    // The report's points do not exist: no reference pose, so closing ends the
    // pending loop, changes nothing and reports no success.
    const uint32_t revision = f.map->getMapRevision();
    f.task->closeLoop(f.map);
    EXPECT_FALSE(f.task->isMapConnector());
    EXPECT_FALSE(f.task->needsMapperWakeUp());
    EXPECT_FALSE(f.task->hasSucceeded());
    EXPECT_EQ(f.map->getMapRevision(), revision);
    EXPECT_EQ(f.task->getReport().status, 0);
    // Keyframes 2 and 3 are still untested, so the task has work again as soon as the loop is no
    // longer pending.
    EXPECT_GT(f.priority(), 0.0f);
}

// Adds a keyframe with a chosen time stamp, which the dump and its window work on. The stamp is
// set on the image before the pyramid takes it, and the pyramid settings come before setImage().
// The pixels are left unset, as nothing here looks at them. The returned pointer is good only
// while the map holds the keyframe.
SLAM::SourceKeyframe* keyframeAt(SLAM::SourceMap* map, uint16_t uid, uint64_t nanoseconds) {
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16);
    image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(nanoseconds));
    SLAM::ImagePyramid pyramid;
    pyramid.setNumLevels(1);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    AR::Common::ImageConstPtrVector none;
    SLAM::SourceKeyframe::Ptr keyframe = SLAM::SourceKeyframe::create(
        pyramid, none, map->getCamera(0), 0, SLAM::Pose(), SLAM::IMUPreintegrator::Ptr(), SlamMapTest::keyframeUid(uid));
    keyframe->addFlags(SLAM::SourceKeyframe::FLAG_PRIMARY_CAMERA);
    map->getKeyframeSet().addKeyframe(keyframe);
    return keyframe.get();
}

TEST(LoopCloserTest, TheTimeStampDumpWritesRowsOnlyInsideItsWindow) {
    VkTest::TempDir temp;
    const std::string file = temp.path("KfIdTimStampMap.npy");
    LoopFixture f;
    f.connect();
    // The dump belongs to the class and not to one task. It is opened before the first read-out so
    // that no row is missed.
    LoopCloser::getKeyframeTimestampDump().open(file.c_str());
    keyframeAt(f.map, 1, 1000);
    keyframeAt(f.map, 2, 2000);
    keyframeAt(f.map, 3, 3000);
    SLAM::Config_Mapper::AsynchronousMapperTaskManagerSettings::LoopCloserSettings& s =
        f.config.Mapper.AsynchronousMapperTaskManager.LoopCloser;
    struct Case {
        bool enabled;
        int64_t start;
        int64_t end;
        bool dumps;
    };
    // Keyframe 1 (1000 ns) is the one read out each time.
    const Case cases[] = {{false, 0, 5000, false}, {true, 1000, 5000, false}, {true, 0, 1000, false}, {true, 999, 1001, true}};
    for (const Case& c : cases) {
        s.debugTimeWindowEnabled = c.enabled;
        s.debugTimeWindowStart = c.start;
        s.debugTimeWindowEnd = c.end;
        // Forgetting the last tested keyframe makes the choice start over at 1. Otherwise a later
        // case could look at the stamp of another keyframe.
        f.task->getMapData(f.map->getMapId()).lastTestedKeyframeId = SLAM::KeyframeId();
        // Read-out alone passes the dump flag to the detector, so no processing is needed.
        f.task->executeReadOut(f.map);
        ASSERT_EQ(f.task->getToCheck().kfId.uniqueId.get(), 1);
        EXPECT_EQ(f.detector->dumps.back(), c.dumps) << c.start << " " << c.end;
    }
    // Every row goes out at once: the file is complete as it stands.
    const std::string bytes = VkTest::TempDir::read(file);
    ASSERT_GE(bytes.size(), 10u + 30u);
    // Three rows of 10 bytes after the header; the header counts them.
    const size_t header = bytes.size() - 30;
    // Magic, version, the little-endian header length, then the header.
    const size_t headerLength = size_t(uint8_t(bytes[8])) | (size_t(uint8_t(bytes[9])) << 8);
    // The start of the rows found from the end must agree with the one the header states. A
    // missing or surplus row would break this.
    EXPECT_EQ(10 + headerLength, header);
    EXPECT_EQ(header % 16, 0u);
    EXPECT_EQ(bytes.compare(0, 6, "\x93NUMPY"), 0);
    EXPECT_NE(bytes.find("'kfId','<u2'"), std::string::npos);
    EXPECT_NE(bytes.find("'TimeStamp','<u8'"), std::string::npos);
    EXPECT_NE(bytes.find("'shape': (3,), }"), std::string::npos) << bytes.substr(0, header);
    for (int row = 0; row < 3; ++row) {
        uint16_t id = 0;
        uint64_t stamp = 0;
        // Copied instead of read through a cast pointer, because the packed rows leave the fields
        // unaligned: the stamp of the second row starts 12 bytes after the header. The direct copy
        // relies on a little-endian machine, matching the '<' in the field types.
        std::memcpy(&id, bytes.data() + header + size_t(row) * 10, 2);
        std::memcpy(&stamp, bytes.data() + header + size_t(row) * 10 + 2, 8);
        EXPECT_EQ(id, uint16_t(row + 1));
        EXPECT_EQ(stamp, uint64_t(row + 1) * 1000u);
    }
}

}  // namespace
