// The map-command queue and the mapper thread that runs it: which commands run,
// on which map and thread, and what the queue does around each.
#include "MapperTestSupport.h"

#include "SlamMapTestSupport.h"

#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframe.h"
#include "SLAM/Mapper/MapCommands/MapCommandEmpty.h"
#include "SLAM/Mapper/MapCommands/MapCommandLoadMap.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"

#include "AR/Common/Logger.h"
#include "AR/Common/SynchronizerWithState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::FunctionCommand;
using MapperTest::MapperFixture;

// Records what the queue tells it; the test reads it after the finish.
class RecordingSubscriber : public MapCommandSubscriber {
public:
    // Starts unsignalled, so a wait on it lasts until the finish notice has come.
    RecordingSubscriber() : done(false) {}
    void onMapCommandStart(MapCommand*) override { events.push_back("start"); }
    void onMapCommandFinish(MapCommand*, int result) override {
        // The event is recorded before the signal, so a thread woken by it finds the finish
        // already in the list. The result is part of the text, which lets a test compare order and
        // result at once.
        events.push_back("finish " + std::to_string(result));
        done.signal();
    }
    std::vector<std::string> events;
    AR::Common::SynchronizerWithState done;
};

// The default properties of 1 are those of the plain empty command: it may run on a newer
// generation of its map, and its success raises the revision. The text becomes the command's
// description in the log.
std::unique_ptr<MapCommand> command(const MapId& id, FunctionCommand::Body body, unsigned int properties = 1,
                                    const char* text = "FunctionCommand") {
    return std::unique_ptr<MapCommand>(new FunctionCommand(id, std::move(body), properties, text));
}

// The queue counts a result above 0 as success; 0 and negative results are failures.
int succeed(Mapper*) { return 1; }

// A load whose execution and properties are the test's.
class LoadLikeCommand : public MapCommandLoadMap {
public:
    // Derives from the real load command so that the queue takes it for a load. The null reader
    // does no harm, because execute() is replaced and runs the test's function instead.
    LoadLikeCommand(FunctionCommand::Body function, unsigned int commandProperties, Config_Vesko& config)
        : MapCommandLoadMap(ISourceMapIO::Ptr(), AR::Common::Path(""), AR::Common::String(""), true, false, config),
          body(std::move(function)),
          properties(commandProperties) {}
    unsigned int getProperties() const override { return properties; }
    int execute(Mapper* mapper) override { return body(mapper); }

private:
    FunctionCommand::Body body;
    unsigned int properties;
};

// Four threads schedule 25 commands each and wait for every result before sending the next, so the
// queue is fed from several sides at once while no thread has more than one command in it.
TEST(MapCommandQueueTest, CommandsFromFourThreadsRunOnceEachOnTheMapperThread) {
    MapperFixture fixture;
    const MapId id = fixture.createMap()->getMapId();
    ASSERT_TRUE(fixture.start());
    const uint32_t revisionBefore = fixture.manager().getSourceMap(id)->getMapRevision();
    const int perThread = 25;
    std::atomic<int> runs[4 * perThread];
    // Set by hand because a default-constructed atomic need not hold 0 before C++20.
    for (std::atomic<int>& r : runs) r = 0;
    std::atomic<int> offThread(0);
    const std::thread::id testThread = std::this_thread::get_id();
    std::vector<std::thread> schedulers;
    for (int t = 0; t < 4; ++t) {
        schedulers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                AR::Common::SmartPtr<MapCommandSubscriberAddKF> wait(new MapCommandSubscriberAddKF());
                const std::thread::id scheduler = std::this_thread::get_id();
                // The loop values are captured by copy; the counters are captured by reference,
                // which holds because they outlive the join below.
                std::unique_ptr<MapCommand> c = command(id, [&, t, i, scheduler](Mapper*) {
                    const std::thread::id here = std::this_thread::get_id();
                    // Counts the runs that happen on neither the scheduling thread nor the test's
                    // thread, so the expected total is all 100.
                    if (here != scheduler && here != testThread) ++offThread;
                    // One slot per command: thread 2 with i = 3 writes slot 53. A lost command
                    // leaves a 0 and a repeated one a 2, which a single total could hide.
                    ++runs[t * perThread + i];
                    // A value other than 1 shows that the result of execute() itself reaches the
                    // waiting thread, not just a success flag.
                    return 2;
                });
                c->setSubscriber(wait.get());
                fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(c));
                EXPECT_EQ(wait->waitForResult(), 2);
            }
        });
    }
    for (std::thread& s : schedulers) s.join();
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(offThread.load(), 4 * perThread);
    // Every successful command raised the revision once.
    AR::Common::SmartPtr<MapCommandSubscriberAddKF> last(new MapCommandSubscriberAddKF());
    uint32_t revisionSeen = 0;
    // The revision is read by a command, on the thread that changes it, instead of from the test
    // while the mapper runs. The probe's own increase comes after its execution, so it is not part
    // of the 100 expected.
    std::unique_ptr<MapCommand> probe = command(id, [&](Mapper* mapper) {
        revisionSeen = mapper->getMapManager()->getSourceMap(id)->getMapRevision();
        return 1;
    });
    probe->setSubscriber(last.get());
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(probe));
    last->waitForResult();
    EXPECT_EQ(revisionSeen, revisionBefore + 4 * perThread);
}

TEST(MapCommandQueueTest, UnknownMapIsNotExecutedYetItsSubscriberStartsAndFinishesWithZero) {
    MapperFixture fixture;
    fixture.createMap();
    AR::Common::RuntimeUniqueStringId unknownName;
    unknownName.generate(AR::Common::String("unknown"));
    bool executed = false;
    AR::Common::SmartPtr<RecordingSubscriber> subscriber(new RecordingSubscriber());
    // The id is well formed and carries a first generation, but no map was made under its name, so
    // the lookup is what fails.
    std::unique_ptr<MapCommand> c = command(MapId(unknownName, 1), [&](Mapper*) {
        executed = true;
        return 1;
    });
    c->setSubscriber(subscriber.get());
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(c));
    EXPECT_TRUE(fixture.applyQueued());
    EXPECT_FALSE(executed);
    // A subscriber gets both notices even though nothing ran. Without them, a thread waiting for
    // the result would wait for good.
    EXPECT_EQ(subscriber->events, (std::vector<std::string>{"start", "finish 0"}));
    EXPECT_EQ(fixture.queue().getLastCommandStats().result, 0);
    // The queue's reference is gone with the command.
    EXPECT_EQ(subscriber->getRefCount(), 1);
}

TEST(MapCommandQueueTest, OlderGenerationRunsOnlyWithAdoptBitAndCarriesTheNewGeneration) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId old = map->getMapId();
    // Clearing keeps the map but moves its id one generation on, which leaves the saved id one
    // behind.
    ASSERT_TRUE(fixture.manager().clearSourceMap(old));
    ASSERT_EQ(map->getMapId().generation, old.generation + 1);
    struct Case {
        unsigned int properties;
        int expectedResult;
        int expectedGeneration;  // seen in execute; -1 when not executed
    };
    // Only 1 contains the lowest bit. It runs and sees the new generation, while 0 and 2 are
    // turned away with result 0 and leave generationSeen at -1.
    const Case cases[] = {{1, 1, old.generation + 1}, {0, 0, -1}, {2, 0, -1}};
    for (const Case& c : cases) {
        int generationSeen = -1;
        AR::Common::SmartPtr<RecordingSubscriber> subscriber(new RecordingSubscriber());
        // The body has to ask its own command for the id, but the command does not exist until the
        // body is passed in. The pointer is captured by reference and filled in before the command
        // is scheduled.
        FunctionCommand* raw = nullptr;
        std::unique_ptr<MapCommand> cmd = command(old, [&](Mapper*) {
            generationSeen = raw->getMapId().generation;
            return 1;
        }, c.properties);
        raw = static_cast<FunctionCommand*>(cmd.get());
        cmd->setSubscriber(subscriber.get());
        fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(cmd));
        fixture.applyQueued();
        EXPECT_EQ(generationSeen, c.expectedGeneration) << "properties " << c.properties;
        EXPECT_EQ(subscriber->events.back(), "finish " + std::to_string(c.expectedResult));
    }
}

TEST(MapCommandQueueTest, RevisionRisesOnSuccessUnlessTheCommandKeepsIt) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    struct Case {
        int result;
        unsigned int properties;
        uint32_t revisionStep;
    };
    // Results 1 and 3 are successes and raise the revision by one. Properties 9 are 8 + 1, where
    // the 8 keeps the revision although the command succeeded. Results 0 and -1 fail and leave it
    // as it was.
    const Case cases[] = {{1, 1, 1}, {3, 1, 1}, {1, 9, 0}, {0, 1, 0}, {-1, 1, 0}};
    for (const Case& c : cases) {
        const uint32_t before = map->getMapRevision();
        const int result = c.result;
        fixture.mapper->getMapCommandScheduler()->scheduleMapCommand(
            "test", command(id, [result](Mapper*) { return result; }, c.properties));
        // Made after the scheduling, so the lines counted below come from applying the command.
        VkTest::LogCapture log;
        fixture.applyQueued();
        EXPECT_EQ(map->getMapRevision(), before + c.revisionStep) << "result " << c.result;
        // A successful command that moved the revision gets a fresh copy.
        EXPECT_EQ(log.count("MapManager::updateMapCopy: Created new map copy"), static_cast<int>(c.revisionStep));
        EXPECT_EQ(log.countEnding("DEBUG: MapManager::applyMapCommand(): Command 'FunctionCommand' failed: 'No "
                                  "Description'"),
                  c.result > 0 ? 0 : 1);
    }
}

// After a loop closing the mapper asks which keyframes are still on their way
// to the map: those of the queued insertions for that map, in queue order.
TEST(MapCommandQueueTest, TheQueuedInsertionsOfAMapNameTheKeyframesTheyBring) {
    MapperFixture fixture;
    const MapId id = fixture.createMap()->getMapId();
    const MapId other = fixture.createMap()->getMapId();
    ASSERT_FALSE(id == other);
    MapCommandAddKeyframeBase::CameraVector cameras;
    cameras.push_back(SlamMapTest::camera());
    MapCommandAddKeyframeBase::FrameInfoVector frames;
    frames.push_back(FrameInfo());
    IMapCommandScheduler* scheduler = fixture.mapper->getMapCommandScheduler();
    // Queues a real insertion command carrying one keyframe with the given id. Nothing is applied
    // in this test: the query reads the queue as it stands.
    const auto insertion = [&](const MapId& map, uint16_t uid) {
        std::unique_ptr<MapCommandAddKeyframe> c(
            new MapCommandAddKeyframe(cameras, map, fixture.config, frames, nullptr));
        c->getNewKeyframes().push_back(SlamMapTest::makeKeyframe(uid));
        scheduler->scheduleMapCommand("test", std::move(c));
    };
    insertion(id, 5);
    // An ordinary command for the same map, placed between the insertions, must add no id to the
    // answer.
    scheduler->scheduleMapCommand("test", command(id, succeed));
    insertion(other, 6);
    insertion(id, 7);
    AR::Common::Vector<uint16_t> uids;
    // A leftover entry: the expected lists lack 99, which shows that the query empties its output
    // first instead of appending to it.
    uids.push_back(99);
    fixture.mapper->getMapCommandManager().getQueuedKeyframeIds(id, uids);
    // Of the queue 5, plain command, 6, 7, the first map owns 5 and 7. Keyframe 6 is on its way to
    // the other map and is found by the second query.
    EXPECT_EQ(std::vector<uint16_t>({5, 7}), std::vector<uint16_t>(uids.begin(), uids.end()));
    fixture.mapper->getMapCommandManager().getQueuedKeyframeIds(other, uids);
    EXPECT_EQ(std::vector<uint16_t>({6}), std::vector<uint16_t>(uids.begin(), uids.end()));
}

TEST(MapCommandQueueTest, ThreeQueuedCommandsAreAppliedInOneCallInOrder) {
    MapperFixture fixture;
    const MapId id = fixture.createMap()->getMapId();
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        // The index is copied into each command, since the loop variable has changed by the time
        // the commands run.
        fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", command(id, [&order, i](Mapper*) {
            order.push_back(i);
            return 1;
        }));
    }
    VkTest::LogCapture log;
    EXPECT_TRUE(fixture.applyQueued());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(log.countStartingWith("AR VERBOSE: MapManager::applyMapCommand(): Finished after 3 commands have been "
                                    "applied in "),
              1);
    EXPECT_EQ(log.count("Queuing command:"), 0);
    log.clear();
    // With the queue empty, the call reports that nothing was applied and makes no map copy.
    EXPECT_FALSE(fixture.applyQueued());
    EXPECT_EQ(log.countEnding("VERBOSE: Mapper::executeMapCommands(): Skipping updating map copy"), 1);
}

TEST(MapCommandQueueTest, QueuingIsLoggedWithTheCallerAndTheDescription) {
    MapperFixture fixture;
    const MapId id = fixture.createMap()->getMapId();
    VkTest::LogCapture log;
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("caller", command(id, succeed, 1, "Something"));
    EXPECT_EQ(log.countEnding("INFO: MapCommandManager::scheduleMapCommand(caller): Queuing command:  Something"), 1);
    // The 0 stands for the fixture's asynchronous mode, in which scheduling returns without
    // waiting for the mapper.
    EXPECT_EQ(log.countEnding("INFO: MapCommandManager::mapperSynchronous(0)"), 1);
    fixture.applyQueued();
    EXPECT_EQ(log.countEnding("INFO: MapManager::applyMapCommand(): Got map command 'Something' (for map with id '" +
                              std::string(id.id.getId().c_str()) + "')"),
              1);
}

TEST(MapCommandQueueTest, EmptyCommandRaisesTheRevisionAndCopiesTheMap) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const uint32_t before = map->getMapRevision();
    fixture.mapper->getMapCommandScheduler()->scheduleEmptyMapCommand("test", map->getMapId());
    VkTest::LogCapture log;
    EXPECT_TRUE(fixture.applyQueued());
    EXPECT_EQ(map->getMapRevision(), before + 1);
    EXPECT_EQ(log.count("MapManager::updateMapCopy: Created new map copy"), 1);
    // The stats carry the name of the command's type, which the empty command shares with its
    // base, and not its description.
    EXPECT_STREQ(fixture.queue().getLastCommandStats().name, "MapCommand");
    EXPECT_EQ(fixture.queue().getLastCommandStats().result, 1);
}

TEST(MapCommandQueueTest, ChangingTheMapIdNeedsTheCreatesNewMapBit) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    // Properties 5 are 4 + 1: the 4 announces that the command may create a map. With 1 alone the
    // changed id trips one assertion, yet the change is carried through and logged in both rounds.
    for (unsigned int properties : {1u, 5u}) {
        // Read again in each round, because the clearing in the round before moved the id to its
        // next generation.
        const MapId id = map->getMapId();
        fixture.mapper->getMapCommandScheduler()->scheduleMapCommand(
            "test", command(id, [&](Mapper* mapper) { return mapper->getMapManager()->clearSourceMap(id) ? 1 : -1; },
                            properties));
        VkTest::LogCapture log;
        fixture.applyQueued();
        EXPECT_EQ(log.asserts("willCreateNewMap"), properties == 5u ? 0 : 1);
        // The line gives just the name part of the id, which clearing keeps, so the id from before
        // the command still matches.
        EXPECT_EQ(log.countEnding("INFO: MapManager::applyMapCommand(): Execute resulted in new map with id '" +
                                  std::string(id.id.getId().c_str()) + "'"),
                  1);
    }
}

TEST(MapCommandQueueTest, RaisedRevisionRefreshesTheVoterOfAnActiveMap) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    ASSERT_TRUE(fixture.manager().activateSourceMap(id));
    SlamMapTest::SourceMapEditor editor(map);
    SourceMapPoint* point = editor.addPoint(AR::Math::Vec3F(0.0f, 0.0f, 3.0f));
    MapPointIdVector ids;
    ids.push_back(point->getId());
    MapVoter::KeyframeCounts counts;
    map->getMapVoter()->vote(ids, counts);
    // The point has no observations yet, so it can give no votes. This makes the vote found later
    // the work of the refresh.
    EXPECT_TRUE(counts.empty());
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", command(id, [&](Mapper*) {
        // The map is edited inside the command so that the rise in revision, and with it the
        // refresh of the voter, comes after the edit.
        editor.observe(point, editor.addKeyframe(4));
        return 1;
    }));
    fixture.applyQueued();
    map->getMapVoter()->vote(ids, counts);
    ASSERT_EQ(counts.size(), 1u);
    // The one observation of the point gives keyframe 4 a single vote.
    EXPECT_EQ(counts[0].keyframeId, 4);
    EXPECT_EQ(counts[0].votes, 1);
}

// Both maps have generation 1 and reach the same revision, so a refresh that told maps apart by
// those two numbers would take the second for done. The test fails if either voter stays empty.
TEST(MapCommandQueueTest, TwoMapsOfTheFirstGenerationEachGetTheirVoterRefreshed) {
    MapperFixture fixture;
    SourceMap* maps[2] = {fixture.createMap(), fixture.createMap()};
    SourceMapPoint* points[2];
    for (int m = 0; m < 2; ++m) {
        ASSERT_EQ(maps[m]->getMapId().generation, 1);
        ASSERT_TRUE(fixture.manager().activateSourceMap(maps[m]->getMapId()));
        points[m] = SlamMapTest::SourceMapEditor(maps[m]).addPoint(AR::Math::Vec3F(0.0f, 0.0f, 3.0f));
    }
    // One command each: both maps reach the same revision.
    for (int m = 0; m < 2; ++m) {
        SourceMap* map = maps[m];
        SourceMapPoint* point = points[m];
        fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", command(map->getMapId(), [=](Mapper*) {
            // The editor is made inside the body, and map and point are captured by copy, because
            // the loop's variables are gone when the command runs.
            SlamMapTest::SourceMapEditor editor(map);
            editor.observe(point, editor.addKeyframe(2));
            return 1;
        }));
    }
    fixture.applyQueued();
    ASSERT_EQ(maps[0]->getMapRevision(), maps[1]->getMapRevision());
    for (int m = 0; m < 2; ++m) {
        MapPointIdVector ids;
        ids.push_back(points[m]->getId());
        MapVoter::KeyframeCounts counts;
        maps[m]->getMapVoter()->vote(ids, counts);
        ASSERT_EQ(counts.size(), 1u) << "map " << m;
        EXPECT_EQ(counts[0].votes, 1);
    }
}

// The same edit as in the test of the active map, but without activating it: the revision rises
// and the vote still comes back empty.
TEST(MapCommandQueueTest, InactiveMapKeepsItsVoter) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    SlamMapTest::SourceMapEditor editor(map);
    SourceMapPoint* point = editor.addPoint(AR::Math::Vec3F(0.0f, 0.0f, 3.0f));
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", command(map->getMapId(), [&](Mapper*) {
        editor.observe(point, editor.addKeyframe(4));
        return 1;
    }));
    fixture.applyQueued();
    MapPointIdVector ids;
    ids.push_back(point->getId());
    MapVoter::KeyframeCounts counts;
    map->getMapVoter()->vote(ids, counts);
    EXPECT_TRUE(counts.empty());
}

TEST(MapCommandQueueTest, SynchronousSchedulerReturnsAfterItsCycleAndOnceTheMapperStopped) {
    MapperFixture fixture;
    fixture.config.Mapper.synchronousMode = true;
    // The mode has to be set before the mapper is built anew, and the map is created afterwards so
    // that it belongs to the new mapper.
    fixture.rebuild();
    const MapId id = fixture.createMap()->getMapId();
    ASSERT_TRUE(fixture.start());
    std::atomic<bool> executed(false);
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", command(id, [&](Mapper*) {
        executed = true;
        return 1;
    }));
    // Checked without any wait: in synchronous mode the scheduling call returns after the command
    // has run, and the mapper is then back to waiting for the next one.
    EXPECT_TRUE(executed.load());
    EXPECT_TRUE(fixture.mapper->isMapCommandExecuterWaiting());

    fixture.mapper->stop();
    // With its thread stopped, the mapper runs no further cycle that could release the scheduler.
    // The bounded wait turns a call that hangs into a failed test.
    EXPECT_TRUE(VkTest::returnsWithin(
        VkTest::kReturnLimit,
        [&] { fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", command(id, succeed)); },
        [&] { fixture.queue().signalMapperStopped(); }));
}

TEST(MapCommandQueueTest, EmptyCommandDescribesItselfAndKeepsTheBaseTypeAndProperties) {
    // The inner parentheses keep this from being read as the declaration of a function.
    MapCommandEmpty empty((MapId()));
    EXPECT_STREQ(empty.describe().c_str(), "Empty command");
    EXPECT_EQ(empty.getProperties(), 1u);
    EXPECT_EQ(empty.getType(), MapCommand::getClassType());
    // A null mapper is enough, as the command does nothing with it and just reports success.
    EXPECT_EQ(empty.execute(nullptr), 1);
}

TEST(MapCommandQueueTest, ALoadIntoANewMapRunsWithoutATargetIdAndReportsTheMapItMade) {
    MapperFixture fixture;
    struct Case {
        bool load;
        unsigned int properties;
        bool runs;
    };
    // Only a load that creates a map, and is no keyframe command, runs
    // without a map to find; another command that may create one (a reset) does not.
    const Case cases[] = {{true, 5, true}, {true, 4, true}, {true, 1, false}, {true, 6, false}, {false, 5, false}};
    for (const Case& c : cases) {
        MapId made;
        MapCommand* raw = nullptr;
        FunctionCommand::Body body = [&](Mapper* mapper) {
            SourceMap* map = mapper->getMapManager()->createSourceMap(nullptr);
            made = map->getMapId();
            // The command started without a valid id. By storing the new one in itself, the body
            // tells the queue which map to count as created and updated.
            raw->setMapId(made);
            return 1;
        };
        std::unique_ptr<MapCommand> cmd =
            c.load ? std::unique_ptr<MapCommand>(new LoadLikeCommand(body, c.properties, fixture.config))
                   : command(MapId(), body, c.properties, "LoadIntoNewMap");
        raw = cmd.get();
        AR::Common::Set<MapId> updated;
        AR::Common::Set<MapId> created;
        fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(cmd));
        VkTest::LogCapture log;
        // Calls the queue directly, because the test needs the two sets of ids that it fills.
        fixture.queue().applyMapCommands(updated, created);
        EXPECT_EQ(made.isValid(), c.runs) << "properties " << c.properties;
        // A refused command leaves the made id invalid, so there is no map to look up in the
        // checks below.
        if (!c.runs) continue;
        ASSERT_EQ(created.size(), 1u);
        EXPECT_TRUE(*created.begin() == made);
        // The new map is in both sets: it was created, and the success of the load also raised its
        // revision.
        ASSERT_EQ(updated.size(), 1u);
        EXPECT_EQ(fixture.manager().getSourceMap(made)->getMapRevision(), 1u);
        EXPECT_EQ(log.asserts("willCreateNewMap"), 0);
        EXPECT_EQ(log.countEnding("INFO: MapManager::applyMapCommand(): Execute resulted in new map with id '" +
                                  std::string(made.id.getId().c_str()) + "'"),
                  1);
    }
}

TEST(MapCommandQueueTest, TwoMapsOfTheFirstGenerationAreBothReportedAsUpdated) {
    MapperFixture fixture;
    const MapId ids[2] = {fixture.createMap()->getMapId(), fixture.createMap()->getMapId()};
    // The ids differ in name alone. A set that ordered them by generation would keep one of the
    // two, and the other map would miss its update.
    ASSERT_EQ(ids[0].generation, ids[1].generation);
    for (const MapId& id : ids) fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", command(id, succeed));
    AR::Common::Set<MapId> updated;
    AR::Common::Set<MapId> created;
    EXPECT_TRUE(fixture.queue().applyMapCommands(updated, created));
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_TRUE(updated.find(ids[0]) != updated.end());
    EXPECT_TRUE(updated.find(ids[1]) != updated.end());
    EXPECT_TRUE(created.empty());
}

TEST(MapCommandQueueTest, CommandsLeftOrScheduledOnceTheMapperStoppedFinishWithZero) {
    MapperFixture fixture;
    const MapId id = fixture.createMap()->getMapId();
    bool executed = false;
    AR::Common::SmartPtr<RecordingSubscriber> left(new RecordingSubscriber());
    std::unique_ptr<MapCommand> c = command(id, [&](Mapper*) {
        executed = true;
        return 1;
    });
    c->setSubscriber(left.get());
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(c));
    // No mapper thread was started here. The signal alone makes the queue drop what it holds and
    // notify the subscribers of the dropped commands.
    fixture.queue().signalMapperStopped();
    EXPECT_EQ(left->events, (std::vector<std::string>{"start", "finish 0"}));
    EXPECT_EQ(left->getRefCount(), 1);
    AR::Common::SmartPtr<RecordingSubscriber> late(new RecordingSubscriber());
    c = command(id, [&](Mapper*) {
        executed = true;
        return 1;
    });
    c->setSubscriber(late.get());
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(c));
    // The notices are there as soon as the scheduling call returns: a stopped queue finishes a new
    // command on the spot instead of storing it.
    EXPECT_EQ(late->events, (std::vector<std::string>{"start", "finish 0"}));
    // Both commands are gone from the queue, so even a later round finds nothing to run.
    EXPECT_FALSE(fixture.applyQueued());
    EXPECT_FALSE(executed);
}

// The queue is empty, so the thread is idle when the mapper is destroyed. The destruction has to
// wake and end it; the time limit makes a thread that sleeps on show up as a failure.
TEST(MapCommandQueueTest, MapperStopsWhileWaitingForCommands) {
    MapperFixture fixture;
    fixture.createMap();
    ASSERT_TRUE(fixture.start());
    EXPECT_TRUE(VkTest::returnsWithin(
        VkTest::kReturnLimit, [&] { fixture.mapper.reset(); }, [] {}));
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
