// The asynchronous task manager: ranking and passes, wake-up commands, map
// copies during and after a pass, its thread and its shutdown.
#include "AsyncTaskTestSupport.h"

#include "SLAM/Mapper/Mapper/AsynchronousMapperTaskManager.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using AsyncTaskTest::MapProvider;
using AsyncTaskTest::RecordingScheduler;
using AsyncTaskTest::ScriptedTask;

// A manager on the provider's map, with the given tasks added to its own
// (disabled) ones; its thread runs only when a test starts it.
class ManagerFixture {
public:
    explicit ManagerFixture(bool synchronousMode = false) {
        provider.config.Mapper.synchronousMode = synchronousMode;
        // The built-in tasks stay out of the ranking these tests script.
        provider.config.Mapper.AsynchronousMapperTaskManager.OutlierDetector.enabled = false;
        provider.config.Mapper.AsynchronousMapperTaskManager.PatchNormalEstimator.enabled = false;
        provider.config.Mapper.AsynchronousMapperTaskManager.MapPointObservationFinder.enabled = false;
        provider.config.Mapper.AsynchronousMapperTaskManager.MapPointsDensifier.enabled = false;
        manager.reset(new AsynchronousMapperTaskManager(&provider, &scheduler, provider.config, &kpi));
        manager->setMapId(provider.id());
    }
    ~ManagerFixture() { manager->shutDown(); }
    ScriptedTask* add(const char* name, ScriptedTask::Priority priority) {
        ScriptedTask* task = new ScriptedTask(name, std::move(priority), &runs);
        manager->addTask(task);
        return task;
    }

    MapProvider provider;
    RecordingScheduler scheduler;
    KPI kpi;
    std::vector<std::string> runs;
    std::unique_ptr<AsynchronousMapperTaskManager> manager;
};

TEST(AsynchronousMapperTaskManagerTest, PrioritiesOfZeroOrLessRunNothingAndCopyNothing) {
    for (float priority : {0.0f, -1.0f, -std::numeric_limits<float>::infinity()}) {
        ManagerFixture fixture;
        fixture.add("A", [=](int) { return priority; });
        fixture.add("B", [](int) { return 0.0f; });
        VkTest::LogCapture log;
        fixture.manager->workOnce(false);
        EXPECT_TRUE(fixture.runs.empty());
        EXPECT_EQ(log.countStartingWith("AR INFO: AsynchronousMapperTaskManager::executeTasks(): Ran 0 tasks "
                                        "executions in "),
                  1);
        EXPECT_EQ(log.count("Making map copy"), 0);
        EXPECT_EQ(fixture.provider.copyMaker.copies.load(), 0);
    }
}

TEST(AsynchronousMapperTaskManagerTest, ATaskStayingHighestRunsAgainUntilNoneAsks) {
    ManagerFixture fixture;
    // A: 3, 2, 1, then 0; B: 1.5 until it ran once.
    fixture.add("A", [](int runs) { return static_cast<float>(3 - runs); });
    fixture.add("B", [](int runs) { return runs == 0 ? 1.5f : 0.0f; });
    EXPECT_EQ(fixture.manager->executeTasks(fixture.provider.id(), false), 4u);
    EXPECT_EQ(fixture.runs, (std::vector<std::string>{"A", "A", "B", "A"}));
}

TEST(AsynchronousMapperTaskManagerTest, APriorityThatIsNotANumberNeverRuns) {
    ManagerFixture fixture;
    fixture.add("N", [](int) { return std::numeric_limits<float>::quiet_NaN(); });
    EXPECT_EQ(fixture.manager->executeTasks(fixture.provider.id(), false), 0u);
    // Ranked below every other task: the others still run.
    fixture.add("A", [](int runs) { return runs == 0 ? 0.5f : 0.0f; });
    EXPECT_EQ(fixture.manager->executeTasks(fixture.provider.id(), false), 1u);
    EXPECT_EQ(fixture.runs, (std::vector<std::string>{"A"}));
    const AR::Common::Vector<AsynchronousMapperTaskManager::TaskPriority>& ranking =
        fixture.manager->getTaskPriorities();
    ASSERT_EQ(ranking.size(), 2u);
    EXPECT_TRUE(std::isnan(ranking[1].priority));
}

TEST(AsynchronousMapperTaskManagerTest, AWakeUpGivesOneEmptyCommandPerRunNoneInSynchronousMode) {
    for (bool synchronous : {false, true}) {
        ManagerFixture fixture(synchronous);
        ScriptedTask* task = fixture.add("Waker", [](int runs) { return runs < 3 ? 1.0f : 0.0f; });
        task->wakeUp = true;
        fixture.manager->workOnce(false);
        EXPECT_EQ(task->numRuns.load(), 3);
        if (synchronous) {
            EXPECT_TRUE(fixture.scheduler.emptyCommands.empty());
            continue;
        }
        EXPECT_EQ(fixture.scheduler.emptyCommands, (std::vector<std::string>{"Waker", "Waker", "Waker"}));
        for (const MapId& id : fixture.scheduler.emptyCommandMaps) EXPECT_TRUE(id == fixture.provider.id());
    }
}

TEST(AsynchronousMapperTaskManagerTest, OneCopyOnlyAfterAPassThatMovedTheRevision) {
    for (bool changesMap : {false, true}) {
        ManagerFixture fixture;
        ScriptedTask* task = fixture.add("T", [](int runs) { return runs < 2 ? 1.0f : 0.0f; });
        task->changesMap = changesMap;
        VkTest::LogCapture log;
        fixture.manager->workOnce(false);
        EXPECT_EQ(task->numRuns.load(), 2);
        const int copies = changesMap ? 1 : 0;
        EXPECT_EQ(fixture.provider.copyMaker.copies.load(), copies);
        EXPECT_EQ(log.countStartingWith("AR INFO: AsynchronousMapperTaskManager::onExclusiveSourceMapAccess(): Making "
                                        "map copy ("),
                  copies);
        EXPECT_EQ(log.countEnding("INFO: AsynchronousMapperTaskManager::onExclusiveSourceMapAccess(): DONE"), copies);
        if (changesMap) {
            EXPECT_EQ(log.count("current rev: 2, prev rev: 0)"), 1);
            EXPECT_EQ(fixture.manager->getMapSummary().mapRevision, 2u);
        }
    }
}

TEST(AsynchronousMapperTaskManagerTest, DuringAPassACopyIsMadeOnceTheIntervalPassed) {
    ManagerFixture fixture;
    fixture.provider.config.Mapper.AsynchronousMapperTaskManager.copyMapAfterMilliseconds = 25;
    ScriptedTask* task = fixture.add("Slow", [](int runs) { return runs < 2 ? 1.0f : 0.0f; });
    // Before the second run: about 15 ms since the pass began plus the 15 ms
    // the first run took pass the 25 ms.
    task->processingTime = std::chrono::milliseconds(15);
    fixture.manager->wakeUp();
    VkTest::LogCapture log;
    fixture.manager->workOnce(true);
    EXPECT_EQ(task->numRuns.load(), 2);
    EXPECT_EQ(fixture.provider.copyMaker.copies.load(), 1);
    EXPECT_EQ(log.count("Making map copy"), 1);
    EXPECT_EQ(log.countStartingWith("AR INFO: AsynchronousMapperTaskManager::work ["), 1);
}

TEST(AsynchronousMapperTaskManagerTest, NoMapIdSkipsThePass) {
    ManagerFixture fixture;
    fixture.manager->setMapId(MapId());
    fixture.add("T", [](int) { return 1.0f; });
    const int before = fixture.provider.requests;
    fixture.manager->workOnce(false);
    EXPECT_TRUE(fixture.runs.empty());
    EXPECT_EQ(fixture.provider.requests, before);
}

// A map that is gone (the slice-map tracker's mapper replaces its map after a
// loss) refuses every access: a pass that meets the refusal ends, where the
// task, whose priority a refused run leaves as it was, would run again at once
// for as long as it wants to (a tracker's log took 18,000 refusals). Without
// a thread the next pass serves the mapper's next map.
TEST(AsynchronousMapperTaskManagerTest, AMapGoneEndsThePass) {
    struct Case {
        int refuseFrom;
        int runs;
    };
    // Refused from the pass's summary, the task's read-out, its write-back.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}}) {
        ManagerFixture fixture;
        ScriptedTask* task = fixture.add("T", [](int) { return 0.0f; });
        // Wants one run that reaches its write-back (1000 tries at most).
        task->priority = [task](int runs) { return runs < 1000 && task->writeBacks.load() < 1 ? 1.0f : 0.0f; };
        task->changesMap = true;
        fixture.provider.refuseFrom = c.refuseFrom;
        fixture.manager->workOnce(false);
        EXPECT_EQ(task->numRuns.load(), c.runs) << c.refuseFrom;
        EXPECT_EQ(task->writeBacks.load(), 0) << c.refuseFrom;
        EXPECT_EQ(fixture.provider.copyMaker.copies.load(), 0) << c.refuseFrom;
        EXPECT_EQ(fixture.provider.requests, c.refuseFrom + 1) << c.refuseFrom;
        // The next map (here the same one, granted again).
        fixture.provider.refuseFrom = -1;
        fixture.manager->workOnce(false);
        EXPECT_EQ(task->numRuns.load(), c.runs + 1) << c.refuseFrom;
        EXPECT_EQ(task->writeBacks.load(), 1) << c.refuseFrom;
        EXPECT_EQ(fixture.provider.copyMaker.copies.load(), 1) << c.refuseFrom;
    }
}

// On its thread, a refusal ends the pass and the thread, whether it meets the
// task's read-out or the copy due before a task (the refused task used to run
// again and again until the copy fell due, 250 ms of refusals).
TEST(AsynchronousMapperTaskManagerTest, OnTheThreadAMapGoneEndsThePassAndTheThread) {
    // -1: a copy due before every task (at 0 a pass begun within the clock's
    // tick has none due).
    for (int copyAfterMs : {250, -1}) {
        ManagerFixture fixture;
        fixture.provider.config.Mapper.AsynchronousMapperTaskManager.copyMapAfterMilliseconds = copyAfterMs;
        ScriptedTask* task = fixture.add("T", [](int) { return 1.0f; });
        // The pass's summary granted, all after it refused.
        fixture.provider.refuseFrom = 1;
        const auto requests = [&] {
            std::lock_guard<std::mutex> hold(fixture.provider.mutex);
            return fixture.provider.requests;
        };
        ASSERT_TRUE(fixture.manager->start());
        fixture.manager->wakeUp();
        // Not running is also the state before the thread has begun.
        ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return requests() >= 2; }));
        ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return !fixture.manager->isRunning(); }))
            << copyAfterMs;
        EXPECT_EQ(task->numRuns.load(), copyAfterMs > 0 ? 1 : 0) << copyAfterMs;
        EXPECT_EQ(task->writeBacks.load(), 0) << copyAfterMs;
        EXPECT_EQ(requests(), 2) << copyAfterMs;
    }
}

TEST(AsynchronousMapperTaskManagerTest, TheSliceListenerGoesToEveryTask) {
    ManagerFixture fixture;
    fixture.add("T", [](int) { return 0.0f; });
    class Listener : public SourceMapSliceListener {
    public:
        void listen(const KeyframeIdVector&, const MapPointIdVector&) override {}
        void listen(const SourceMapSlice&) override {}
    } listener;
    fixture.manager->setSliceListener(&listener);
    ASSERT_EQ(fixture.manager->getTasks().size(), 6u);
    for (uint32_t i = 0; i < fixture.manager->getTasks().size(); ++i) {
        EXPECT_EQ(fixture.manager->getTasks()[i]->getSliceListener(), &listener);
    }
}

TEST(AsynchronousMapperTaskManagerTest, TheThreadRunsAPassPerWakeUpAndStopsWhileAsleep) {
    ManagerFixture fixture;
    std::atomic<int> budget(1);
    ScriptedTask* task = fixture.add("Threaded", [&](int) { return budget.load() > 0 ? 1.0f : 0.0f; });
    task->changesMap = false;
    bool deleted = false;
    task->deleted = &deleted;
    // The budget is spent in the run, before the next ranking.
    task->priority = [&](int runs) { return runs < budget.load() ? 1.0f : 0.0f; };
    // Made before the thread writes any line.
    VkTest::LogCapture log;
    ASSERT_TRUE(fixture.manager->start());
    fixture.manager->wakeUp();
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return task->numRuns.load() >= 1; }));
    EXPECT_NE(task->thread, std::this_thread::get_id());
    budget = 2;
    fixture.manager->wakeUp();
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return task->numRuns.load() >= 2; }));
    log.clear();
    EXPECT_TRUE(VkTest::returnsWithin(VkTest::kReturnLimit, [&] { fixture.manager->shutDown(); }, [] {}));
    EXPECT_FALSE(fixture.manager->isRunning());
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(fixture.manager->getTasks().empty());
    EXPECT_EQ(log.countEnding("INFO: AsynchronousMapperTaskManager::shutDown(): START"), 1);
    EXPECT_EQ(log.countEnding("INFO: AsynchronousMapperTaskManager::shutDown(): DONE"), 1);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
