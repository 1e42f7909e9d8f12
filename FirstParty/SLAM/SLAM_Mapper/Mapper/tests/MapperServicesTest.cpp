// What other threads call on the mapper: tracker clients, exclusive source-map
// access, observers, keyframe requests, load and sizes, and the bridge's
// setters (cameras, transformations, loop detector, feature database), with
// their refusals.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/Mapper/AsynchronousMapperTaskManager.h"
#include "SLAM/Mapper/Tasks/ExclusiveSourceMapAccessor.h"
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"
#include "SLAM/Mapper/RelocatorSyncTask/RelocatorSyncTask.h"

#include "SLAM/records/InputFrameImages.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"

#include "Relocator/IFeatureDatabase.h"
#include "Relocator/ILoopDetector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::FunctionCommand;
using MapperTest::MapperFixture;

class CountingClient : public TrackerClient {
public:
    explicit CountingClient(std::vector<int>& journal, int tag) : calls(journal), name(tag) {}
    void onCameraFrame(const MapId&, const InputFrame&, const AR::Math::SE3<float>&, TRACKING_STATE) override {
        calls.push_back(name);
    }
    // The clients of a test share one journal, so its content shows the order between them and not
    // just a count for each. It has to outlive the clients.
    std::vector<int>& calls;
    int name;
};

// A frame record is only passed on: the clients here never look at it.
const InputFrame& someFrame() {
    static const int storage = 0;
    return *reinterpret_cast<const InputFrame*>(&storage);
}

TEST(MapperServicesTest, AClientRegisteredTwiceIsCalledOnceAndClientsRunInOrder) {
    MapperFixture fixture;
    std::vector<int> calls;
    CountingClient a(calls, 1);
    CountingClient b(calls, 2);
    CountingClient c(calls, 3);
    // A frame with no client registered counts as handled: the result is true and nothing is
    // called.
    EXPECT_TRUE(fixture.mapper->onCameraframe(MapId(), someFrame(), AR::Math::SE3<float>(), TRACKING_STATE()));
    EXPECT_TRUE(calls.empty());
    fixture.mapper->registerTrackerClient(&a);
    fixture.mapper->registerTrackerClient(&b);
    // The repeated registration must neither add a second call nor move the client to the end; the
    // journal below is 1, 2, 3.
    fixture.mapper->registerTrackerClient(&a);
    fixture.mapper->registerTrackerClient(&c);
    EXPECT_TRUE(fixture.mapper->onCameraframe(MapId(), someFrame(), AR::Math::SE3<float>(), TRACKING_STATE()));
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
    calls.clear();
    fixture.mapper->unregisterTrackerClient(&b);
    // The second removal finds nothing and must leave the others alone: 1 and 3 are still called.
    fixture.mapper->unregisterTrackerClient(&b);
    fixture.mapper->onCameraframe(MapId(), someFrame(), AR::Math::SE3<float>(), TRACKING_STATE());
    EXPECT_EQ(calls, (std::vector<int>{1, 3}));
}

// Records the maps it was given and the thread it ran on.
class RecordingAccessor : public ExclusiveSourceMapAccessor {
public:
    void onExclusiveSourceMapAccess(SourceMap* sourceMap, ExclusiveSourceMapAccessCopyMaker* copyMaker) override {
        maps.push_back(sourceMap);
        maker = copyMaker;
        thread = std::this_thread::get_id();
    }
    // One entry per call, so an empty vector proves that the accessor was never run.
    std::vector<SourceMap*> maps;
    ExclusiveSourceMapAccessCopyMaker* maker = nullptr;
    // A default id equals that of no running thread, so the comparison in the test cannot succeed
    // without a call.
    std::thread::id thread;
};

TEST(MapperServicesTest, ExclusiveAccessRunsTheAccessorOnTheCallerWithTheMap) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    RecordingAccessor accessor;
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    EXPECT_TRUE(fixture.mapper->requestExclusiveSourceMapAccess(map->getMapId(), &accessor));
    ASSERT_EQ(accessor.maps.size(), 1u);
    EXPECT_EQ(accessor.maps[0], map);
    // The mapper passes itself as the copy maker. The cast converts it to that base type, the one
    // the accessor stored.
    EXPECT_EQ(accessor.maker, static_cast<ExclusiveSourceMapAccessCopyMaker*>(fixture.mapper.get()));
    // The accessor has run by the time the request returns, on the requesting thread, so its plain
    // members can be read here without a lock.
    EXPECT_EQ(accessor.thread, std::this_thread::get_id());
    EXPECT_EQ(log.countEnding("VERBOSE: Mapper::requestExclusiveSourceMapAccess with id " +
                              std::string(map->getMapId().id.getId().c_str()) + " done"),
              1);
}

TEST(MapperServicesTest, ExclusiveAccessRefusals) {
    MapperFixture fixture;
    fixture.createMap();
    // A well-formed id that no map was created with, in contrast to the default MapId, which the
    // log prints as 'INVALID'.
    AR::Common::RuntimeUniqueStringId unknown;
    unknown.generate(AR::Common::String("unknown"));
    RecordingAccessor accessor;
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    EXPECT_FALSE(fixture.mapper->requestExclusiveSourceMapAccess(MapId(unknown, 1), &accessor));
    EXPECT_FALSE(fixture.mapper->requestExclusiveSourceMapAccess(MapId(), &accessor));
    EXPECT_TRUE(accessor.maps.empty());
    EXPECT_EQ(log.countEnding("ERROR: Mapper::requestExclusiveSourceMapAccess(): Map with id '" +
                              std::string(unknown.getId().c_str()) + "' does not exist"),
              1);
    EXPECT_EQ(log.countEnding("ERROR: Mapper::requestExclusiveSourceMapAccess(): Map with id 'INVALID' does not "
                              "exist"),
              1);
    // The map is unknown here too, yet the message about the null accessor has to appear.
    EXPECT_FALSE(fixture.mapper->requestExclusiveSourceMapAccess(MapId(unknown, 1), nullptr));
    EXPECT_EQ(log.countEnding("ERROR: Mapper::requestExclusiveSourceMapAccess(): exclusiveSourceMapAccessor is "
                              "nullptr"),
              1);
}

TEST(MapperServicesTest, FramesAndAccessAreRefusedDuringShutDown) {
    MapperFixture fixture;
    const MapId id = fixture.createMap()->getMapId();
    ASSERT_TRUE(fixture.start());
    // Written on the mapper thread and read here, hence atomic. The results start at -1, so a
    // command that never got that far differs from a refusal (0) and from an acceptance (1).
    std::atomic<bool> running(false);
    std::atomic<int> frameResult(-1);
    std::atomic<int> accessResult(-1);
    RecordingAccessor accessor;
    // Runs on the mapper thread until the destructor has asked the thread to
    // leave: from then on the mapper is shutting down.
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand(
        "test", std::unique_ptr<MapCommand>(new FunctionCommand(id, [&](Mapper* mapper) {
            running = true;
            // The wait is bounded so that a mapper that never asks its thread to leave makes the
            // test fail instead of hang.
            VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return mapper->shallExitASAP(); });
            frameResult = mapper->onCameraframe(id, someFrame(), AR::Math::SE3<float>(), TRACKING_STATE()) ? 1 : 0;
            accessResult = mapper->requestExclusiveSourceMapAccess(id, &accessor) ? 1 : 0;
            return 1;
        })));
    // Destruction must not begin before the command is running, or the command might never be
    // executed and the results would stay at -1.
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return running.load(); }));
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    // The destructor has to wait for the running command, because the results and the local
    // accessor are used right after it. The log belongs to the fixture and survives the mapper.
    ASSERT_TRUE(VkTest::returnsWithin(VkTest::kReturnLimit, [&] { fixture.mapper.reset(); }, [] {}));
    EXPECT_EQ(frameResult.load(), 0);
    EXPECT_EQ(accessResult.load(), 0);
    EXPECT_TRUE(accessor.maps.empty());
    EXPECT_EQ(log.countEnding("WARNING: Mapper::onCameraframe(): Mapper is in shut-down - discarding frame"), 1);
    EXPECT_EQ(log.countEnding("VERBOSE: Mapper::requestExclusiveSourceMapAccess(): Mapper is in shut-down - "
                              "discarding request"),
              1);
}

TEST(MapperServicesTest, UpdateMapCopyFromInsideAnAccessorMakesACopy) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    class CopyingAccessor : public ExclusiveSourceMapAccessor {
    public:
        void onExclusiveSourceMapAccess(SourceMap* sourceMap, ExclusiveSourceMapAccessCopyMaker* copyMaker) override {
            sourceMap->incMapRev("test", false);
            // Called while the exclusive access is still held. The request can return only if
            // making the copy does not wait for that same access.
            copyMaker->updateMapCopy(sourceMap);
        }
    } accessor;
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    EXPECT_TRUE(fixture.mapper->requestExclusiveSourceMapAccess(map->getMapId(), &accessor));
    EXPECT_EQ(log.count("MapManager::updateMapCopy: Created new map copy"), 1);
}

// Tells its tag on each map added.
class OrderObserver : public IMapObserver {
public:
    // The journal is shared, so the order of the tags shows the order in which the mapper keeps
    // its observers.
    OrderObserver(std::vector<int>& journal, int tag) : calls(journal), name(tag) {}
    void onMapAdded(SourceMap*) override { calls.push_back(name); }
    void onMapChanged(SourceMap*) override {}
    void onMapRemoved(const MapId&) override {}
    void onKeyframeAdded(SourceMap*, const SourceKeyframe*) override {}
    void onKeyframeRemoved(SourceMap*, uint16_t) override {}
    void onKeyframesUpdated(SourceMap*, const KeyframeVector&) override {}
    void onMapPointsAdded(SourceMap*, const MapPointVector&) override {}
    void onMapPointsRemoved(SourceMap*, const MapPointUniqueIdVector&) override {}
    void onMapPointsUpdated(SourceMap*, const MapPointVector&) override {}
    std::vector<int>& calls;
    int name;
};

TEST(MapperServicesTest, RemovingAnObserverMovesTheLastIntoItsPlace) {
    MapperFixture fixture;
    // Set before the rebuild. In this mode the test can read the journal directly after
    // scheduling, without waiting for another thread.
    fixture.config.Mapper.synchronousMode = true;
    fixture.rebuild();
    std::vector<int> calls;
    OrderObserver a(calls, 1), b(calls, 2), c(calls, 3), d(calls, 4);
    for (OrderObserver* o : {&a, &b, &c, &d}) fixture.mapper->addMapObserver(*o);
    // The slots hold 1, 2, 3, 4. Removing 2 puts the last one, 4, into its slot, which leaves 1,
    // 4, 3, so removal does not keep the order of registration.
    fixture.mapper->removeMapObserver(b);
    OrderObserver stranger(calls, 9);
    // Removing an observer that was never added must change nothing; had it dropped an entry, one
    // of the three tags would be missing.
    fixture.mapper->removeMapObserver(stranger);
    const MapId id = fixture.createMap()->getMapId();
    ASSERT_TRUE(fixture.start());
    // The empty command makes the mapper do a pass; once this returns, each remaining observer
    // must have been told of the map exactly once.
    fixture.mapper->getMapCommandScheduler()->scheduleEmptyMapCommand("test", id);
    EXPECT_EQ(calls, (std::vector<int>{1, 4, 3}));
}

TEST(MapperServicesTest, LoadAndSizesWithoutAMapAreRefused) {
    MapperFixture fixture;
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    EXPECT_FALSE(fixture.mapper->loadMap(AR::Common::Path("nowhere"), false, SlamMapTest::pinholeCamera(),
                                         AR::Common::String("map")));
    EXPECT_EQ(fixture.mapper->getSourceMapSize(), 0);
    EXPECT_EQ(fixture.mapper->getIMUMeasurementsCount(), 0);
    EXPECT_EQ(log.countEnding("ERROR: No mapIds for loading!"), 1);
    // Two messages, one from each of the two size queries, which return 0 instead of failing in
    // another way.
    EXPECT_EQ(log.countEnding("ERROR: No map available!"), 2);
}

TEST(MapperServicesTest, SourceMapSizeIsTheFirstMapsKeyframeCount) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    SlamMapTest::SourceMapEditor editor(map);
    // The ids 0, 1 and 2 give a size of 3: the result is a number of keyframes, not of points or
    // bytes.
    for (uint16_t k = 0; k < 3; ++k) editor.addKeyframe(k);
    EXPECT_EQ(fixture.mapper->getSourceMapSize(), 3);
}

TEST(MapperServicesTest, KeyframeRequestsGoToTheKeyframeCreator) {
    MapperFixture fixture;
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    ASSERT_NE(nullptr, fixture.mapper->getKeyframeCreator());
    // The pyramid stays empty, because the request breaks off before a keyframe is made from it.
    SLAM::ImagePyramid pyramid;
    const InputFrameImages images(pyramid, AR::Common::ImageConstPtrVector());
    // No initialiser request: the selector requests are served, and an empty
    // list of them is a broken precondition.
    const KeyframeId id = fixture.mapper->executeKeyframeCreatorCommands(
        images, AR::Common::SmallVector<KeyframeCreatorCommand_MapInitializer, 2>(),
        AR::Common::SmallVector<KeyframeCreatorCommand_Selector, 2>());
    EXPECT_FALSE(id.isUniqueIdValid());
    EXPECT_EQ(1, log.asserts("index<current_size"));
    // The call goes on after the failed check and returns an invalid id. Exactly one error line
    // means that no further check failed on the way.
    EXPECT_EQ(1, log.countStartingWith("AR ERROR: "));
}

TEST(MapperServicesTest, SetCamerasReturnsOnceTheMapperSetThem) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    ASSERT_TRUE(fixture.start());
    Camera cameras[2] = {SlamMapTest::pinholeCamera(), SlamMapTest::pinholeCamera()};
    // The second camera gets its own focal length, so reading 420 at index 1 shows that the
    // cameras arrived in order and not as two copies of the first.
    cameras[1].focalLength = AR::Math::Vec2F(420.0f, 421.0f);
    const uint32_t before = map->getMapRevision();
    EXPECT_TRUE(fixture.mapper->setCameras(map->getMapId(), AR::Common::ArrayView<Camera>(cameras, 2)));
    // The scheduler's thread reads what the mapper thread wrote: the command
    // finished before setCameras returned.
    ASSERT_EQ(map->getCameras().size(), 2u);
    EXPECT_EQ(map->getCameras()[1].focalLength.getItem(0), 420.0f);
    EXPECT_EQ(map->getMapRevision(), before + 2);  // the command's own and the queue's
}

TEST(MapperServicesTest, SetCamerasRefusesAnEmptyViewAndAStoppedMapper) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    ASSERT_TRUE(fixture.start());
    VkTest::LogCapture& log = fixture.log;
    log.clear();
    // The empty view is refused before anything is queued: no queuing message appears and the map
    // keeps the one camera it had.
    EXPECT_FALSE(fixture.mapper->setCameras(map->getMapId(), AR::Common::ArrayView<Camera>()));
    EXPECT_EQ(log.asserts("cameras.size()>0"), 1);
    EXPECT_EQ(log.count("Queuing command"), 0);
    EXPECT_EQ(map->getCameras().size(), 1u);
    fixture.mapper->stop();
    Camera camera = SlamMapTest::pinholeCamera();
    // After the stop no mapper thread is left to run the command, so a setter that waited for its
    // result would block for good. The time limit turns that into a failure.
    EXPECT_TRUE(VkTest::returnsWithin(VkTest::kReturnLimit, [&] {
        EXPECT_FALSE(fixture.mapper->setCameras(map->getMapId(), AR::Common::ArrayView<Camera>(&camera, 1)));
    }, [] {}));
}

TEST(MapperServicesTest, TransformationsAppendedWhileAReaderWalksStayInPlace) {
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    // The first entry has translation 0, and the writer adds 1 to 1999 in order, so entry i has x
    // equal to i. The walker relies on this to spot a wrong entry.
    fixture.mapper->addTransformation(id, AR::Math::SE3<float>());
    // Problems may keep pointers into this list, so growing it must not move existing entries. A
    // container that reallocates, such as a plain vector, would change this address.
    const Pose* first = &map->getCameraExtrinsics().front();
    const int n = 2000;
    // Appends while the test thread walks the list. It uses locals by reference, so it has to be
    // joined before they go out of scope.
    std::thread writer([&] {
        for (int i = 1; i < n; ++i) {
            AR::Math::SE3<float> transform;
            transform.translation() = AR::Math::Vec3F(static_cast<float>(i), 0.0f, 0.0f);
            fixture.mapper->addTransformation(id, transform);
        }
    });
    // A reader under exclusive access, as an optimisation problem would be.
    class Walker : public ExclusiveSourceMapAccessor {
    public:
        void onExclusiveSourceMapAccess(SourceMap* sourceMap, ExclusiveSourceMapAccessCopyMaker*) override {
            const SourceMap::CameraTransformationList& list = sourceMap->getCameraExtrinsics();
            for (size_t i = 0; i < list.size(); ++i) {
                // Whole numbers up to 1999 are exact in a float, so comparing with != is reliable
                // here.
                if (list[i].translation().getItem(0) != static_cast<float>(i)) ++wrong;
            }
            seen = list.size();
        }
        int wrong = 0;
        size_t seen = 0;
    } walker;
    // Repeats until a walk has seen all 2000 entries, so walks can fall before, between and after
    // the appends. seen starts at 0, which guarantees at least one walk.
    while (walker.seen < static_cast<size_t>(n)) {
        ASSERT_TRUE(fixture.mapper->requestExclusiveSourceMapAccess(id, &walker));
        EXPECT_EQ(&map->getCameraExtrinsics().front(), first);
    }
    writer.join();
    EXPECT_EQ(walker.wrong, 0);
    EXPECT_EQ(&map->getCameraExtrinsics().front(), first);
}

// Has no behaviour of its own: the test looks at its address and its reference count.
class FakeLoopDetector : public Relocator::ILoopDetector {
public:
    void testKeyframe(const AR::Common::String&, unsigned short, const AR::Common::FlatSet<unsigned short>&,
                      Report&) override {}
    void setDbgNumpyDump(bool) override {}
    bool getDbgNumpyDump() const override { return false; }
};

TEST(MapperServicesTest, TheLoopDetectorGoesToTheFirstLoopCloserOnly) {
    MapperFixture fixture;
    fixture.config.Mapper.synchronousMode = true;
    fixture.rebuild();
    AsynchronousMapperTaskManager& manager = fixture.mapper->getAsynchronousTaskManager();
    // Added behind the task list that the rebuilt mapper already has, so the search below has to
    // meet the mapper's own loop closer first.
    LoopCloser* second = new LoopCloser(fixture.config);
    manager.addTask(second);
    LoopCloser* first = nullptr;
    // Stops at the first match. The type is checked before the cast, because the list can hold
    // tasks of other types.
    for (uint32_t i = 0; i < manager.getTasks().size() && !first; ++i) {
        if (manager.getTasks()[i]->isOfType(LoopCloser::getClassType())) first = static_cast<LoopCloser*>(manager.getTasks()[i]);
    }
    ASSERT_NE(first, second);
    AR::Common::SmartPtr<Relocator::ILoopDetector> detector(new FakeLoopDetector());
    fixture.mapper->setLoopDetector(detector);
    EXPECT_EQ(first->getLoopDetector(), detector.get());
    EXPECT_EQ(second->getLoopDetector(), nullptr);
    // One reference is the test's and one the first loop closer's; a third would mean that
    // somebody else keeps the detector too.
    EXPECT_EQ(detector->getRefCount(), 2);
    // A null detector must replace the old one and release it, which brings the count back to the
    // test's own reference.
    fixture.mapper->setLoopDetector(AR::Common::SmartPtr<Relocator::ILoopDetector>());
    EXPECT_EQ(detector->getRefCount(), 1);
}

// Ignores the calls it receives, since the test is about who holds the database and not about its
// content.
class FakeFeatureDatabase : public Relocator::IFeatureDatabase {
public:
    void update(const UpdatePackage&) override {}
    void createMap(const AR::Common::String&) override {}
    void insertKeyframeImage(const AR::CV::Image<unsigned char>&) override {}
};

TEST(MapperServicesTest, TheFeatureDatabaseGoesToTheRelocatorTaskWhenItExists) {
    struct Case {
        bool relocatorEnabled;
        int referencesHeld;
    };
    // With the relocator task there are two references, the test's and the task's. Without it the
    // setter has nobody to pass the database to and must keep no reference itself, which leaves
    // one.
    for (const Case& c : {Case{true, 2}, Case{false, 1}}) {
        MapperFixture fixture;
        // Has to be set before the rebuild and the start, since the check below expects the task
        // to exist or be missing accordingly.
        fixture.config.Mapper.SynchronousTasks.RelocatorSyncTask.enabled = c.relocatorEnabled;
        fixture.rebuild();
        ASSERT_TRUE(fixture.start());
        EXPECT_EQ(fixture.mapper->getRelocatorSyncTask() != nullptr, c.relocatorEnabled);
        AR::Common::SmartPtr<Relocator::IFeatureDatabase> database(new FakeFeatureDatabase());
        fixture.mapper->setRelocatorFeatureDatabase(database);
        EXPECT_EQ(database->getRefCount(), c.referencesHeld);
        if (c.relocatorEnabled) {
            EXPECT_EQ(fixture.mapper->getRelocatorSyncTask()->getFeatureDatabase(), database.get());
            // The relocator task listens for the other tasks.
            EXPECT_EQ(fixture.mapper->getSynchronousTask(Mapper::SYNC_TASK_DWO)->getSliceListener(),
                      static_cast<SourceMapSliceListener*>(fixture.mapper->getRelocatorSyncTask()));
        } else {
            EXPECT_EQ(fixture.mapper->getSynchronousTask(Mapper::SYNC_TASK_DWO)->getSliceListener(), nullptr);
        }
    }
}

// Stands in for what the bridge hands over.
class TextLogger : public Logger {
public:
    void log(const char*) override {}
};

TEST(MapperServicesTest, TheLoggerGoesToTheKeyframeRemoverAndTheCreatorWithOneReferenceEach) {
    MapperFixture fixture;
    ASSERT_TRUE(fixture.start());
    AR::Common::SmartPtr<Logger> logger(new TextLogger());
    fixture.mapper->setLogger(logger.get());
    // Setting the same logger again must not add references: the count stays at 3, for the test,
    // the keyframe remover and the keyframe creator.
    fixture.mapper->setLogger(logger.get());
    EXPECT_EQ(fixture.mapper->getSynchronousTask(Mapper::SYNC_TASK_KEYFRAME_REMOVER)->getLogger(), logger.get());
    EXPECT_EQ(logger->getRefCount(), 3);
    // Null makes both holders let go, so the test's own reference is the only one left.
    fixture.mapper->setLogger(nullptr);
    EXPECT_EQ(logger->getRefCount(), 1);
}

// A 16 x 16 image pyramid of one level for keyframe k.
void giveImage(SourceKeyframe* keyframe) {
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) image.at(x, y) = static_cast<uint8_t>(x * 16 + y);
    ImagePyramid pyramid;
    pyramid.setNumLevels(1);
    // Level count and copy mode are set before setImage, which is the call that takes in the
    // pixels.
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    keyframe->cloneCameraImage(pyramid);
}

TEST(MapperServicesTest, IncrementalLoadKeepsSliceAndUnannouncedImagesAndAnnouncesEachPointOnce) {
    MapperFixture fixture;
    // The most-active-keyframe count: a slice of one keyframe, the newest.
    fixture.config.Mapper.ICPFeatureExtractor.extraCount = 1;
    // The test looks at the map while the pass after its commands may still
    // run: no bundle adjustment or keyframe removal in that pass to look past.
    fixture.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.enabled = false;
    fixture.config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled = false;
    ASSERT_TRUE(fixture.start());
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    fixture.manager().activateSourceMap(id);
    // Keyframe k sees the points made at k - 1, k and k + 1, ten each (the
    // slice needs ten shared points).
    const std::vector<SourceMapPoint*> points = MapperTest::buildCorridor(map, 5, 10);
    // Follows the building of the corridor, because the graph is filled from keyframes and points
    // already in the map, and the slice is chosen by shared points.
    map->getMapGraph().populateMapGraph();
    for (uint16_t k = 0; k < 5; ++k) {
        // Every keyframe starts with an image, so one that is missing at the end was released by
        // the call under test.
        giveImage(map->getKeyframeSet().getKeyframe(KeyframeId(SlamMapTest::keyframeUid(k))));
    }
    // Five keyframes count as loaded, but just 0 and 1 are listed as still to be announced. That
    // difference is what separates kept images from released ones below.
    map->setLoadedKeyframeCount(5);
    map->getLoadedKeyframeIds().push_back(0);
    map->getLoadedKeyframeIds().push_back(1);
    RelocatorSyncTask* relocator = fixture.mapper->getRelocatorSyncTask();
    ASSERT_NE(relocator, nullptr);
    // A plain bool is enough: the mapper thread writes it inside a command, and the test reads it
    // after waiting for a later command.
    bool announced = false;
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand(
        "test", std::unique_ptr<MapCommand>(new FunctionCommand(id, [&](Mapper* mapper) {
            announced = mapper->incrementallyLoadReleaseKeyframe(id);
            return 1;
        })));
    // The subscriber sits on a second, empty command. Commands run in the order queued, so its
    // result means that the release before it has finished.
    AR::Common::SmartPtr<MapCommandSubscriberAddKF> wait(new MapCommandSubscriberAddKF());
    std::unique_ptr<MapCommand> last(new FunctionCommand(id, [](Mapper*) { return 1; }));
    last->setSubscriber(wait.get());
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(last));
    wait->waitForResult();
    EXPECT_TRUE(announced);
    // The slice of one keyframe is keyframe 3 (it shares as many points with
    // the newest as the newest itself, and ties go to the smaller id); the
    // unannounced keyframes 0 and 1 keep theirs as well.
    SourceMapSlice slice;
    fixture.manager().getMostActiveKeyframes(id, slice);
    ASSERT_EQ(slice.getKeyframeIds().size(), 1u);
    // Keyframe 4 sees the points made at 3 and 4, twenty in all. Keyframe 3 sees those as well, so
    // both score 20 and the smaller id wins.
    ASSERT_TRUE(slice.getKeyframeIds()[0].uniqueId == SlamMapTest::keyframeUid(3).uniqueId);
    // Keyframes 0 and 1 keep their images because they were unannounced, and 3 because it is in
    // the slice; 2 and 4 are neither and lose theirs.
    const bool keepsImage[5] = {true, true, false, true, false};
    for (uint16_t k = 0; k < 5; ++k) {
        EXPECT_EQ(!map->getKeyframeSet().getKeyframe(KeyframeId(SlamMapTest::keyframeUid(k)))->isCamerImageEmpty(),
                  keepsImage[k])
            << "keyframe " << k;
    }
    // Announcing empties the list, which is why the second release at the end has nothing left to
    // report.
    EXPECT_TRUE(map->getLoadedKeyframeIds().empty());
    AR::Common::FlatSet<uint16_t> announcedKeyframes;
    AR::Common::FlatSet<uint32_t> announcedPoints;
    relocator->getCollectedIds(announcedKeyframes, announcedPoints);
    ASSERT_EQ(announcedKeyframes.size(), 2u);
    EXPECT_TRUE(announcedKeyframes.find(0) != announcedKeyframes.end());
    EXPECT_TRUE(announcedKeyframes.find(1) != announcedKeyframes.end());
    // The points of keyframes 0, 1 and 2, each once though both announced
    // keyframes see those of 0 and 1.
    ASSERT_EQ(announcedPoints.size(), 30u);
    // The corridor's points come in the order of the keyframes they were made at, ten each, so
    // indices 0 to 29 belong to keyframes 0, 1 and 2.
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(announcedPoints.find(points[size_t(i)]->getId().uniqueId.get()) != announcedPoints.end()) << i;
    }
    // Nothing left to announce.
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand(
        "test", std::unique_ptr<MapCommand>(new FunctionCommand(id, [&](Mapper* mapper) {
            // announced is still true from the first round, so a false at the end can only come
            // from this call.
            announced = mapper->incrementallyLoadReleaseKeyframe(id);
            return 1;
        })));
    // A new subscriber is needed, as the first one already has its result and would not make the
    // test wait for the second round.
    wait = new MapCommandSubscriberAddKF();
    // The earlier command was moved into the queue, which left last empty, so it gets a new one to
    // carry the new subscriber.
    last.reset(new FunctionCommand(id, [](Mapper*) { return 1; }));
    last->setSubscriber(wait.get());
    fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(last));
    wait->waitForResult();
    EXPECT_FALSE(announced);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
