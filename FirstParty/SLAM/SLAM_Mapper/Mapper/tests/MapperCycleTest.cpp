// One cycle of the mapper thread: which synchronous tasks run after which
// commands, in which order, between which voter updates and map copies; the
// disabled mapper; synchronous mode; and stopping the thread.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/Tasks/AsynchronousMapperTask.h"
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"
#include "SLAM/Mapper/RelocatorSyncTask/RelocatorSyncTask.h"
#include "SLAM/Mapper/Tasks/SynchronousTask.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"

#include "SLAM/map/MapVoter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::FunctionCommand;
using MapperTest::MapperFixture;

// What the tasks of one test saw, in run order.
struct TaskJournal {
    std::vector<std::string> names;
    // Votes of the point the task before added (the probe for the first), as
    // each task found the map's voter: 1 when the voter was refreshed since.
    std::vector<int> votes;
};

int votesFor(SourceMap* map, SourceMapPoint* point) {
    MapPointIdVector ids;
    ids.push_back(point->getId());
    MapVoter::KeyframeCounts counts;
    map->getMapVoter()->vote(ids, counts);
    int votes = 0;
    for (uint32_t i = 0; i < counts.size(); ++i) votes += counts[i].votes;
    return votes;
}

// Records itself, then adds a point seen by the first keyframe and raises the
// revision, as a task that changed the map does (tasks add no keyframes).
class JournalTask : public SynchronousTask {
public:
    JournalTask(const char* taskName, TaskJournal& log, SourceMapPoint*& lastPoint)
        : name(taskName), journal(log), last(lastPoint) {}
    void execute(SourceMap* map) override {
        journal.names.push_back(name);
        journal.votes.push_back(votesFor(map, last));
        SlamMapTest::SourceMapEditor editor(map);
        SourceKeyframe* first = map->getKeyframeSet().getKeyframe(KeyframeId(SlamMapTest::keyframeUid(0)));
        last = editor.addPoint(AR::Math::Vec3F(0.1f, 0.0f, 3.0f));
        if (first) editor.observe(last, first);
        map->incMapRev(name, false);
    }
    const char* getName() override { return name; }
    bool isEnabled() override { return true; }

private:
    const char* name;
    TaskJournal& journal;
    SourceMapPoint*& last;
};

class JournalRelocatorTask : public RelocatorSyncTask {
public:
    JournalRelocatorTask(Config_Vesko& config, TaskJournal& log, SourceMapPoint*& lastPoint)
        : RelocatorSyncTask(config), journal(log), last(lastPoint) {}
    void execute(SourceMap* map) override {
        journal.names.push_back("RelocatorSyncTask");
        journal.votes.push_back(votesFor(map, last));
    }
    bool isEnabled() override { return true; }

private:
    TaskJournal& journal;
    SourceMapPoint*& last;
};

// A synchronous-mode mapper (schedulers return after the cycle) with journal
// tasks in every slot and one active map holding the probe point.
class CycleFixture : public MapperFixture {
public:
    explicit CycleFixture(bool loopCloserEnabled = false, bool synchronous = true) {
        config.Mapper.synchronousMode = synchronous;
        config.Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled = loopCloserEnabled;
        rebuild();
        map = createMap();
        id = map->getMapId();
        manager().activateSourceMap(id);
        probe = SlamMapTest::SourceMapEditor(map).addPoint(AR::Math::Vec3F(0.0f, 0.0f, 3.0f));
        lastPoint = probe;
        EXPECT_TRUE(start());
        const char* names[] = {"BundleAdjusterSyncTask_Local", "ICPBundleAdjusterSyncTask",
                               "KeyframeRemoverSyncTask", "BundleAdjusterSyncTask_DWO"};
        const Mapper::SYNC_TASK slots[] = {Mapper::SYNC_TASK_LOCAL_BA, Mapper::SYNC_TASK_ICP_BA,
                                           Mapper::SYNC_TASK_KEYFRAME_REMOVER, Mapper::SYNC_TASK_DWO};
        for (int i = 0; i < 4; ++i) {
            mapper->setSynchronousTask(slots[i], std::unique_ptr<SynchronousTask>(
                                                     new JournalTask(names[i], journal, lastPoint)));
        }
        mapper->setRelocatorSyncTask(
            std::unique_ptr<RelocatorSyncTask>(new JournalRelocatorTask(config, journal, lastPoint)));
    }

    // Schedules body and returns after the cycle that ran it.
    void run(FunctionCommand::Body body) {
        mapper->getMapCommandScheduler()->scheduleMapCommand(
            "test", std::unique_ptr<MapCommand>(new FunctionCommand(id, std::move(body))));
    }
    void addKeyframe() {
        run([this](Mapper*) {
            SlamMapTest::SourceMapEditor editor(map);
            editor.observe(probe, editor.addKeyframe(nextUid++));
            return 1;
        });
    }
    std::vector<std::string> syncEventNames() {
        kpi.handOverEvents();
        std::vector<std::string> names;
        const KPI::SyncEventVector& events = kpi.getSyncEventsToLog();
        for (uint32_t i = 0; i < events.size(); ++i) names.push_back(events[i].taskName);
        return names;
    }

    SourceMap* map = nullptr;
    MapId id;
    SourceMapPoint* probe = nullptr;
    SourceMapPoint* lastPoint = nullptr;
    uint16_t nextUid = 0;
    TaskJournal journal;
};

// The lines that tell the order: task runs and map copies.
std::vector<std::string> passLines(const VkTest::LogCapture& log) {
    std::vector<std::string> lines;
    for (const std::string& message : log.messages()) {
        if (message.find("Mapper::executeSynchronousTask(): Executed ") != std::string::npos) {
            const size_t from = message.find("Executed ") + 9;
            lines.push_back(message.substr(from, message.find(' ', from) - from));
        } else if (message.find("MapManager::updateMapCopy(): with id") != std::string::npos) {
            lines.push_back("copy");
        }
    }
    return lines;
}

TEST(MapperCycleTest, NewKeyframesRunTheTasksInOrderEachBetweenVoterUpdateAndCopy) {
    CycleFixture fixture;
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    fixture.addKeyframe();
    // The command's own copy comes first (its revision moved), then the pass.
    EXPECT_EQ(passLines(log), (std::vector<std::string>{"copy", "BundleAdjusterSyncTask_Local", "copy",
                                                        "ICPBundleAdjusterSyncTask", "copy", "KeyframeRemoverSyncTask",
                                                        "copy", "BundleAdjusterSyncTask_DWO", "copy",
                                                        "RelocatorSyncTask"}));
    // Each task but the relocator finds the voter in step with the task before
    // it; the relocator runs without a voter update.
    EXPECT_EQ(fixture.journal.votes, (std::vector<int>{1, 1, 1, 1, 0}));
    EXPECT_EQ(log.countStartingWith("AR INFO: Mapper::executeSynchronousTask(): Executed BundleAdjusterSyncTask_Local "
                                    "in "),
              1);
    EXPECT_EQ(fixture.syncEventNames(),
              (std::vector<std::string>{"BundleAdjusterSyncTask_Local", "ICPBundleAdjusterSyncTask",
                                        "KeyframeRemoverSyncTask", "BundleAdjusterSyncTask_DWO",
                                        "RelocatorSyncTask"}));
}

// The asynchronous thread (and with it the loop check) is woken once the pass
// has handed the new keyframe to the relocator, not before the pass, when its
// first read-out would often win the map lock and test a keyframe that the
// relocator's feature set does not hold yet.
TEST(MapperCycleTest, TheAsynchronousTasksAreWokenAfterThePassThatFeedsTheRelocator) {
    CycleFixture fixture(true, false);
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    fixture.addKeyframe();
    const char* const relocator = "Mapper::executeSynchronousTask(): Executed RelocatorSyncTask in ";
    const char* const wake = "AsynchronousMapperTaskManager::wakeUp(): Sending wakeup signal";
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return log.count(wake) > 0; }));
    const std::vector<std::string> messages = log.messages();
    size_t relocatorAt = messages.size(), wakeAt = messages.size();
    for (size_t i = 0; i < messages.size(); ++i) {
        if (relocatorAt == messages.size() && messages[i].find(relocator) != std::string::npos) relocatorAt = i;
        if (wakeAt == messages.size() && messages[i].find(wake) != std::string::npos) wakeAt = i;
    }
    ASSERT_LT(relocatorAt, messages.size());
    EXPECT_LT(relocatorAt, wakeAt);
    EXPECT_EQ(fixture.journal.names.size(), 5u);
}

TEST(MapperCycleTest, ACycleWithoutNewKeyframesRunsNoTaskCopyOrLoopCheck) {
    CycleFixture fixture(true);
    fixture.addKeyframe();
    fixture.journal = TaskJournal();
    fixture.syncEventNames();
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    fixture.run([](Mapper*) { return 1; });
    EXPECT_TRUE(fixture.journal.names.empty());
    // Only the command's own copy.
    EXPECT_EQ(passLines(log), (std::vector<std::string>{"copy"}));
    EXPECT_TRUE(fixture.syncEventNames().empty());
}

TEST(MapperCycleTest, TheLoopCheckRunsFirstInACycleWithNewKeyframes) {
    CycleFixture fixture(true);
    fixture.addKeyframe();
    const std::vector<std::string> names = fixture.syncEventNames();
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[0], "LoopCloser");
    EXPECT_EQ(names[1], "BundleAdjusterSyncTask_Local");
}

// Answers its first test with a verified loop, every later one without.
class OneLoopDetector : public Relocator::ILoopDetector {
public:
    void testKeyframe(const AR::Common::String&, unsigned short keyframeId, const AR::Common::FlatSet<unsigned short>&,
                      Report& out) override {
        out.keyframeId = keyframeId;
        out.status = tests++ == 0 ? Report::LOOP_FOUND : Report::NO_LOOP_VERIFIED;
        if (out.status != Report::LOOP_FOUND) return;
        AR::CV::Correspondence<unsigned int, unsigned int, float> pair;
        pair.object = 900;
        pair.observation = 901;
        pair.metadata = 0.0f;
        out.inliers.push_back(pair);
    }
    void setDbgNumpyDump(bool) override {}
    bool getDbgNumpyDump() const override { return false; }
    std::atomic<int> tests{0};
};

// A loop found after the last new keyframe is closed in the cycle of the
// loop closer's wake-up, not left waiting for a keyframe that a tracker back
// at a known place may not make for a long time.
TEST(MapperCycleTest, APendingLoopIsClosedInACycleWithoutNewKeyframes) {
    CycleFixture fixture(true);
    LoopCloser* loopCloser = fixture.mapper->findLoopCloser();
    ASSERT_NE(nullptr, loopCloser);
    AR::Common::SmartPtr<OneLoopDetector> detector(new OneLoopDetector());
    fixture.mapper->setLoopDetector(AR::Common::SmartPtr<Relocator::ILoopDetector>(detector.get()));
    // Three keyframes of points of their own: the loop closer may test each
    // against the others, and finds its loop after the third.
    for (int i = 0; i < 3; ++i) {
        fixture.run([&fixture](Mapper*) {
            SlamMapTest::SourceMapEditor editor(fixture.map);
            editor.observe(editor.addPoint(AR::Math::Vec3F(0.0f, 0.2f, 3.0f)), editor.addKeyframe(fixture.nextUid++));
            return 1;
        });
    }
    ASSERT_EQ(1, detector->tests.load());
    ASSERT_TRUE(loopCloser->isLoopDetected());
    fixture.syncEventNames();
    fixture.journal = TaskJournal();
    fixture.run([](Mapper*) { return 1; });
    // Closed (its report names no point of the map, so the closing ends at
    // the reference pose), and the relocator told of the map.
    EXPECT_FALSE(loopCloser->isLoopDetected());
    EXPECT_FALSE(loopCloser->hasSucceeded());
    EXPECT_EQ(fixture.syncEventNames(), (std::vector<std::string>{"LoopCloser", "RelocatorSyncTask"}));
    EXPECT_EQ(fixture.journal.names, (std::vector<std::string>{"RelocatorSyncTask"}));
}

TEST(MapperCycleTest, AfterRemovalsNoTaskRunsAndTheVoterFollowsTheMap) {
    CycleFixture fixture;
    fixture.addKeyframe();
    fixture.journal = TaskJournal();
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    // Removes the first keyframe (and with it one observation of the probe).
    fixture.run([&](Mapper*) { return fixture.map->removeKeyframeGroup(KeyframeId(SlamMapTest::keyframeUid(0))) ? 1 : -1; });
    EXPECT_TRUE(fixture.journal.names.empty());
    EXPECT_EQ(passLines(log), (std::vector<std::string>{"copy"}));
    EXPECT_EQ(fixture.probe->getNumObservations(), 0u);
    EXPECT_EQ(votesFor(fixture.map, fixture.probe), 0);
}

TEST(MapperCycleTest, TheFirstCycleTreatsExistingKeyframesAsNew) {
    CycleFixture fixture;
    {
        SlamMapTest::SourceMapEditor editor(fixture.map);
        editor.observe(fixture.probe, editor.addKeyframe(fixture.nextUid++));
    }
    fixture.run([](Mapper*) { return 1; });
    EXPECT_EQ(fixture.journal.names.size(), 5u);
}

TEST(MapperCycleTest, ADisabledMapperOnlyAppliesCommandsAndSignalsIdle) {
    CycleFixture fixture;
    fixture.config.Mapper.enabled = false;
    bool applied = false;
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    fixture.run([&](Mapper*) {
        SlamMapTest::SourceMapEditor editor(fixture.map);
        editor.addKeyframe(fixture.nextUid++);
        applied = true;
        return 1;
    });
    EXPECT_TRUE(applied);
    EXPECT_TRUE(fixture.journal.names.empty());
    EXPECT_TRUE(fixture.mapper->isMapCommandExecuterWaiting());
    EXPECT_EQ(log.count("AsynchronousMapperTaskManager::executeSynchronous(): START"), 0);
}

TEST(MapperCycleTest, OnlyTheFirstMapDrivesTheTasks) {
    CycleFixture fixture;
    SourceMap* second = fixture.createMap();
    fixture.manager().activateSourceMap(second->getMapId());
    const MapId secondId = second->getMapId();
    std::unique_ptr<MapCommand> command(new FunctionCommand(secondId, [&](Mapper*) {
        SlamMapTest::SourceMapEditor(second).addKeyframe(0);
        return 1;
    }));
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(command));
    // The second map got a keyframe, the first none: no pass.
    EXPECT_TRUE(fixture.journal.names.empty());
}

// Counts its runs and the thread it ran on; asks for one run per cycle.
class InlineTask : public AsynchronousMapperTask {
public:
    InlineTask() : runs(0), pending(true) {}
    const char* getTaskName() override { return "InlineTask"; }
    float estimatePriority(const MapSummary&) override { return pending ? 1.0f : 0.0f; }
    bool isEnabled() override { return true; }
    void execute(const MapId& mapId, ExclusiveSourceMapAccessProvider* provider, KPI* kpi) override {
        AsynchronousMapperTask::execute(mapId, provider, kpi);
        ++runs;
        pending = false;
        thread = std::this_thread::get_id();
    }
    std::atomic<int> runs;
    bool pending;
    std::thread::id thread;
};

TEST(MapperCycleTest, SynchronousModeRunsTheAsynchronousTasksInlineBeforeTheSchedulerReturns) {
    CycleFixture fixture;
    InlineTask* task = new InlineTask();
    fixture.mapper->getAsynchronousTaskManager().addTask(task);
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    fixture.run([](Mapper*) { return 1; });
    EXPECT_EQ(task->runs.load(), 1);
    EXPECT_NE(task->thread, std::this_thread::get_id());
    EXPECT_EQ(log.countEnding("INFO: AsynchronousMapperTaskManager::executeSynchronous(): DONE"), 1);
    // No wake-up command in synchronous mode.
    EXPECT_EQ(log.count("AsynchronousMapperTaskManager::wakeUp()"), 0);
}

TEST(MapperCycleTest, AStopIsSeenWithinOneWaitSliceAndBothThreadsEnd) {
    MapperFixture fixture;
    fixture.createMap();
    ASSERT_TRUE(fixture.start());
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return fixture.mapper->isRunning(); }));
    // Only the exit flag: the thread finds it after its current wait slice.
    const auto asked = std::chrono::steady_clock::now();
    fixture.mapper->leave();
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return !fixture.mapper->isRunning(); }));
    const auto seen = std::chrono::steady_clock::now();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(seen - asked).count(),
              static_cast<long>(MapCommandManager::WAIT_SLICE_MILLISECONDS) + 250);
    AsynchronousMapperTaskManager& async = fixture.mapper->getAsynchronousTaskManager();
    EXPECT_TRUE(async.isRunning());
    async.shutDown();
    EXPECT_FALSE(async.isRunning());
    EXPECT_TRUE(async.getTasks().empty());
    EXPECT_TRUE(VkTest::returnsWithin(VkTest::kReturnLimit, [&] { fixture.mapper.reset(); }, [] {}));
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
