// Both mapper threads under load from outside: schedulers on several threads,
// exclusive access from another, observers added and removed while the mapper
// reports to them, and an asynchronous task reading out and writing back
// between the mapper's cycles. Run under ThreadSanitizer for races and for
// the lock order (observer mutex, then source-map mutex; schedule mutex, then
// queue mutex).
#include "AsyncTaskTestSupport.h"
#include "MapperTestSupport.h"

#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessor.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::FunctionCommand;
using MapperTest::MapperFixture;

// Counts what the mapper reports.
class CountingObserver : public IMapObserver {
public:
    void onMapAdded(SourceMap*) override { ++added; }
    void onMapChanged(SourceMap*) override { ++changed; }
    void onMapRemoved(const MapId&) override {}
    void onKeyframeAdded(SourceMap*, const SourceKeyframe*) override {}
    void onKeyframeRemoved(SourceMap*, uint16_t) override {}
    void onKeyframesUpdated(SourceMap*, const KeyframeVector&) override {}
    void onMapPointsAdded(SourceMap*, const MapPointVector&) override {}
    void onMapPointsRemoved(SourceMap*, const MapPointUniqueIdVector&) override {}
    void onMapPointsUpdated(SourceMap*, const MapPointVector&) override {}
    std::atomic<int> added{0};
    std::atomic<int> changed{0};
};

// Reads the point count out, and writes one point back on every run.
class GrowingTask : public AsynchronousMapperTask {
public:
    const char* getTaskName() override { return "GrowingTask"; }
    float estimatePriority(const MapSummary& summary) override {
        return summary.mapRevision != lastRevision ? 1.0f : 0.0f;
    }
    bool isEnabled() override { return true; }
    void executeReadOut(SourceMap* map) override {
        seenPoints = map->getMapPointSet().size();
        readOutMapId = map->getMapId();
    }
    void executeProcessing() override { ++processed; }
    void executeWriteBack(SourceMap* map) override {
        SlamMapTest::SourceMapEditor(map).addPoint(AR::Math::Vec3F(0.0f, 1.0f, 3.0f));
        map->incMapRev("GrowingTask", false);
        lastRevision = map->getMapRevision();
    }
    uint32_t lastRevision = 0;
    uint32_t seenPoints = 0;
    std::atomic<int> processed{0};
};

class Reader : public ExclusiveSourceMapAccessor {
public:
    void onExclusiveSourceMapAccess(SourceMap* map, ExclusiveSourceMapAccessCopyMaker*) override {
        points = map->getMapPointSet().size();
        keyframes = map->getKeyframeSet().size();
    }
    uint32_t points = 0;
    uint32_t keyframes = 0;
};

TEST(MapperThreadsTest, SchedulersAccessObserversAndBothThreadsTogether) {
    MapperFixture fixture;
    fixture.log.clear();
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    fixture.manager().activateSourceMap(id);
    GrowingTask* task = new GrowingTask();
    // Added before the mapper thread runs; the asynchronous thread sleeps
    // until the first cycle wakes it.
    fixture.mapper->getAsynchronousTaskManager().addTask(task);
    ASSERT_TRUE(fixture.start());

    const int perScheduler = 20;
    std::atomic<uint16_t> nextUid(0);
    std::atomic<bool> done(false);
    std::atomic<int> reads(0);
    std::vector<std::thread> threads;
    for (int s = 0; s < 3; ++s) {
        threads.emplace_back([&] {
            // The commands start once the reader has had the map once, so that
            // a host that starts the reader late still has it read alongside.
            EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return reads.load() > 0; }));
            for (int i = 0; i < perScheduler; ++i) {
                AR::Common::SmartPtr<MapCommandSubscriberAddKF> wait(new MapCommandSubscriberAddKF());
                std::unique_ptr<MapCommand> command(new FunctionCommand(id, [&](Mapper*) {
                    SlamMapTest::SourceMapEditor editor(map);
                    SourceKeyframe* keyframe = editor.addKeyframe(nextUid++);
                    editor.observe(editor.addPoint(AR::Math::Vec3F(0.0f, 0.0f, 3.0f)), keyframe);
                    return 1;
                }));
                command->setSubscriber(wait.get());
                fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("scheduler", std::move(command));
                EXPECT_EQ(wait->waitForResult(), 1);
            }
        });
    }
    threads.emplace_back([&] {
        Reader reader;
        while (!done) {
            if (fixture.mapper->requestExclusiveSourceMapAccess(id, &reader)) ++reads;
            std::this_thread::yield();
        }
    });
    CountingObserver observers[3];
    threads.emplace_back([&] {
        while (!done) {
            for (CountingObserver& o : observers) fixture.mapper->addMapObserver(o);
            std::this_thread::yield();
            for (CountingObserver& o : observers) fixture.mapper->removeMapObserver(o);
        }
    });
    for (int s = 0; s < 3; ++s) threads[static_cast<size_t>(s)].join();
    done = true;
    for (size_t t = 3; t < threads.size(); ++t) threads[t].join();

    // Every keyframe command ran once; the task's points came on top.
    Reader last;
    ASSERT_TRUE(fixture.mapper->requestExclusiveSourceMapAccess(id, &last));
    EXPECT_EQ(last.keyframes, static_cast<uint32_t>(3 * perScheduler));
    EXPECT_GE(last.points, static_cast<uint32_t>(3 * perScheduler));
    EXPECT_GT(reads.load(), 0);
    fixture.mapper.reset();
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
