// Set-up, configuration, anchors, map saving and shutdown of the bridge, with
// the real mapper running in a temporary working folder.
#include "VIOMap/SLAMRelocator.h"
#include "VIOMap/VIOMapping.h"

#include "BridgeScene.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include "SLAM/Mapper/LoopCloser/LoopCloser.h"
#include "SLAM/Mapper/CommandBase/MapCommand.h"
#include "SLAM/Mapper/CommandBase/MapCommandSubscriber.h"

#include "SLAM/map/SourceAnchor.h"
#include "SLAM/mapfiles/SourceMapBinaryIO.h"

#include "VIO/common/PointCloud.h"
#include "VIO/common/SensorFusionParameters.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using AR::Math::Vec3F;
using VIOMap::VIOMapping;

namespace {

// An unregistered client holds this id. The tests compare both of the bridge's client ids with it,
// after a good init and after a refused one.
const SLAM::Mapper::MapManager::MapClientId kInvalidClient = SLAM::Mapper::MapManager::CLIENT_INVALID;

// A bridge whose registration of one client name fails.
class RefusedClientMapping : public VIOMapping {
public:
    // The name is copied into a std::string, so the caller's pointer need not outlive the
    // constructor.
    explicit RefusedClientMapping(const char* refused) : refusedName(refused) {}

protected:
    // Names are compared by content, not by pointer. A name other than the refused one goes on to
    // the real registration, so a test can fail either of the bridge's two clients while the other
    // is still able to register.
    MapClientId registerMapClient(const char* name) override {
        if (std::string(name) == refusedName) return SLAM::Mapper::MapManager::CLIENT_INVALID;
        return VIOMapping::registerMapClient(name);
    }

private:
    std::string refusedName;
};

// Records the maps announced to it.
class RecordingDatabase : public Relocator::IFeatureDatabase {
public:
    void update(const UpdatePackage&) override {}
    // The id is copied as text in order of arrival, so maps[0] is the map made by init and maps[1]
    // the one made by startNewMap().
    void createMap(const AR::Common::String& mapId) override { maps.push_back(mapId.c_str()); }
    void insertKeyframeImage(const AR::CV::Image<unsigned char>&) override {}
    std::vector<std::string> maps;
};

// A command that does nothing, whose finish notice holds the mapper thread
// until released: commands scheduled meanwhile stay queued.
class HoldingSubscriber : public SLAM::Mapper::MapCommandSubscriber {
public:
    void onMapCommandStart(SLAM::Mapper::MapCommand*) override {}
    // Runs on the mapper thread and parks it there. The wait gives up the mutex, which lets
    // awaitHolding() and letGo() take it from the test thread. The predicate keeps a spurious
    // wake-up from ending the hold, and a release that came first is not lost.
    void onMapCommandFinish(SLAM::Mapper::MapCommand*, int) override {
        std::unique_lock<std::mutex> lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    // Returns once the mapper thread is parked in the finish notice. There is no time limit, so
    // the command carrying this subscriber must already be scheduled.
    void awaitHolding() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return holding; });
    }
    // The released flag is not set back, so one subscriber serves for one hold. Without this call
    // the mapper thread stays parked, and the bridge's destructor, which joins it, would not
    // return.
    void letGo() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    // Guards both flags below, which the test thread and the mapper thread share.
    std::mutex mutex;
    // One condition variable serves both directions, "now holding" and "now released". Each waiter
    // therefore tests its own flag, and the notifiers use notify_all.
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
};

class IdleCommand : public SLAM::Mapper::MapCommand {
public:
    explicit IdleCommand(const SLAM::MapId& mapId) : MapCommand(mapId) {}
    AR::Common::String describe() override { return AR::Common::String("IdleCommand"); }
    int execute(SLAM::Mapper::Mapper*) override { return 0; }
};

// Each test's log capture is made before any mapper thread starts and
// outlives the bridge, which joins them.
class VIOMappingSetupTest : public ::testing::Test {
protected:
    VIOMappingSetupTest() : workingDir(temp.dir()), bridge(new VIOMapping()) {}
    // The bridge goes in the destructor body, before any member is destroyed, so its threads are
    // joined while the log, the folder and the config still exist. For tests that have already
    // reset the pointer this is a no-op.
    ~VIOMappingSetupTest() override { bridge.reset(); }

    bool initWith(const std::string& body, int numCameras = 1) {
        return initBridge(*bridge, body, BridgeTest::rig(numCameras));
    }
    // The config member is shared by the bridges a test sets up. A test that reads it afterwards,
    // as the IMU noise test does, must do so before the next call for another bridge.
    bool initBridge(VIOMapping& mapping, const std::string& body, const VIO::FullStereoCameraCalibration& cameras) {
        return BridgeTest::initMapping(mapping, body, cameras, config);
    }
    // Needs a bridge whose init succeeded, since mapper and map are used unchecked. The mapper
    // thread may be changing the anchors, so the count is copied under the map mutex, and nothing
    // between lock and unlock returns early.
    uint32_t anchorsOfMap() {
        SLAM::Mapper::Mapper* mapper = bridge->getMapper();
        mapper->getSourceMapMutex().lock();
        const uint32_t n = bridge->getCurrentSourceMap()->getAnchors().size();
        mapper->getSourceMapMutex().unlock();
        return n;
    }
    // A failed ASSERT_TRUE leaves this helper but not the calling test, which is why the anchor
    // limit test checks the resulting count itself.
    void addAnchorsToMap(uint32_t n) {
        ASSERT_TRUE(BridgeTest::editSourceMap(*bridge->getMapper(), bridge->getCurrentSourceMap()->getMapId(),
                                              [n](SLAM::SourceMap* map) {
                                                  for (uint32_t i = 0; i < n; ++i) {
                                                      map->addAnchor(SLAM::SourceAnchor::create(
                                                          SLAM::Pose(), SLAM::SourceAnchor::createUniqueId(), *map));
                                                  }
                                              }));
    }

    // The order of these members matters. They are built from top to bottom, so temp exists before
    // workingDir is given its path, and destroyed from bottom to top, so the log outlives the
    // rest.
    VkTest::LogCapture log;
    VkTest::TempDir temp;
    VkTest::ScopedWorkingDir workingDir;
    std::unique_ptr<AR::Common::ConfigNode> config;
    std::unique_ptr<VIOMapping> bridge;
};

// The five characters are cut whatever they are, then "Mapper.json" is appended. "run.json" has 8
// characters and leaves "run"; "results" has 7 and leaves "re"; "log" has only 3 and is kept
// whole; a missing attribute leaves the bare suffix.
TEST_F(VIOMappingSetupTest, JsonLogNameDropsTheLastFiveCharacters) {
    struct Case {
        const char* attribute;  // the JSONfilename attribute, or none
        const char* file;
    };
    const Case cases[] = {{" JSONfilename=\"run.json\"", "runMapper.json"},
                          {" JSONfilename=\"results\"", "reMapper.json"},
                          {" JSONfilename=\"log\"", "logMapper.json"},
                          {"", "Mapper.json"}};
    // Each case has a bridge of its own and expects a different file name, so a file left by an
    // earlier case cannot satisfy a later one.
    for (const Case& c : cases) {
        VIOMapping mapping;
        ASSERT_TRUE(initBridge(mapping,
                               std::string("<SFConfig><Logging logToJSON=\"true\"") + c.attribute + "/></SFConfig>",
                               BridgeTest::rig(1)))
            << c.file;
        EXPECT_TRUE(mapping.isLogToJSON());
        EXPECT_TRUE(mapping.isJsonLogOpen()) << c.file;
        EXPECT_TRUE(VkTest::TempDir::exists(temp.path(c.file))) << c.file;
    }
}

TEST_F(VIOMappingSetupTest, WithoutTheJsonKeyNoLogIsOpened) {
    ASSERT_TRUE(initWith("<SFConfig/>"));
    EXPECT_FALSE(bridge->isLogToJSON());
    EXPECT_FALSE(bridge->isJsonLogOpen());
    EXPECT_FALSE(VkTest::TempDir::exists(temp.path("Mapper.json")));
    // This and the cache size below are the values that stand when the configuration names
    // neither.
    EXPECT_EQ(2.0f, bridge->getPixelNoiseVariance());
    EXPECT_NE(nullptr, bridge->getMapper());
    EXPECT_NE(kInvalidClient, bridge->getClientId());
    EXPECT_NE(kInvalidClient, bridge->getConditionClientId());
    // The bridge registers as two separate clients, so the two ids must differ as well as be
    // valid.
    EXPECT_NE(bridge->getClientId(), bridge->getConditionClientId());
    ASSERT_NE(nullptr, bridge->getCurrentSourceMap());
    EXPECT_TRUE(bridge->getCurrentSourceMap()->getMapId().isValid());
    EXPECT_EQ(10u * 1024u, bridge->getObservationCache().getNumEntries());
}

// The parent folder does not exist, so the file cannot be created. The reported name has been
// through the same rule as a good one: "no/such/dir/x.json" loses ".json" and gains "Mapper.json".
// A missing log does not stop init.
TEST_F(VIOMappingSetupTest, AJsonLogThatCannotBeOpenedIsReportedAndInitSucceeds) {
    ASSERT_TRUE(initWith("<SFConfig><Logging logToJSON=\"true\" JSONfilename=\"no/such/dir/x.json\"/></SFConfig>"));
    EXPECT_FALSE(bridge->isJsonLogOpen());
    EXPECT_EQ(1, log.countEnding("ERROR: Open VIOMapping json log file: [no/such/dir/xMapper.json] failed"));
}

// The first three settings parse and the gyro noise "x y z" does not. What was read before the
// failure stays in the config: the relocator is off, the limit is 5e8 instead of 2e9, and the
// accelerometer noise is 1 2 3. The gyro noise keeps its default of 2.5e-6.
TEST_F(VIOMappingSetupTest, TheSliceMappingKeysAreReadInOrderUntilTheFirstUnparsableOne) {
    EXPECT_FALSE(initWith(
        "<SFConfig><Relocator enabled=\"false\"/><SliceMapping><inertial maxIntegratedTime=\"5e8\"/></SliceMapping>"
        "<Processnoise varAccelNoise=\"1 2 3\" varGyroNoise=\"x y z\"/></SFConfig>"));
    const SLAM::Config_Vesko& c = bridge->getConfig();
    EXPECT_FALSE(c.Mapper.SynchronousTasks.RelocatorSyncTask.enabled);
    EXPECT_EQ(5e8f, c.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.extraLimit);
    EXPECT_EQ(1.0f, c.Mapper.ProcessNoise.varAccelNoise.getItem(0));
    EXPECT_EQ(3.0f, c.Mapper.ProcessNoise.varAccelNoise.getItem(2));
    EXPECT_EQ(2.5e-6f, c.Mapper.ProcessNoise.varGyroNoise.getItem(1));
    // Init stops before it forces this flag on and before it builds a mapper, so the flag is still
    // false and both pointers below are null.
    EXPECT_FALSE(c.isVIOMapping);
    EXPECT_EQ(nullptr, bridge->getMapper());
    EXPECT_EQ(nullptr, bridge->getCurrentSourceMap());
}

// The configuration asks for isVIOMapping="false" and the flag still ends up true, because init
// overrides the key. The other values checked are the ones that stand when their keys are absent.
TEST_F(VIOMappingSetupTest, DefaultsStandWithoutTheKeysAndMappingIsForcedOn) {
    ASSERT_TRUE(initWith("<Vesko><SLAM isVIOMapping=\"false\"/></Vesko>"));
    const SLAM::Config_Vesko& c = bridge->getConfig();
    EXPECT_TRUE(c.isVIOMapping);
    EXPECT_TRUE(c.Mapper.SynchronousTasks.RelocatorSyncTask.enabled);
    EXPECT_EQ(2e9f, c.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Inertial.extraLimit);
    EXPECT_EQ(2e-4f, c.Mapper.ProcessNoise.varAccelNoise.getItem(0));
    EXPECT_EQ(2.5e-6f, c.Mapper.ProcessNoise.varGyroNoise.getItem(2));
    EXPECT_EQ(0.1f, c.PopulateSliceFeaturesThresh.translation);
    EXPECT_EQ(0.15f, c.PopulateSliceFeaturesThresh.rotation);
}

// The mapper's IMU preintegration and the filter read the IMU noise from the
// same keys of one tree (the replay writes a recording's own there); a group
// spelt otherwise is neither's, and both keep their defaults.
TEST_F(VIOMappingSetupTest, TheMapperTakesTheImuNoiseFromTheKeysTheFilterReads) {
    struct Case {
        const char* group;
        float accel[3];
        float gyro[3];
        float filterAccel;
        float filterGyro;
    };
    // The two groups differ in one letter, the case of the n. In the second row the same numbers
    // are ignored, and the two readers fall back to different defaults: the mapper to 2e-4 and
    // 2.5e-6, the filter to 0.0008 and 1e-05.
    const Case cases[] = {
        {"Processnoise", {0.0032f, 0.0031f, 0.003f}, {2.312e-05f, 2e-05f, 1e-05f}, 0.0032f, 2.312e-05f},
        {"ProcessNoise", {2e-4f, 2e-4f, 2e-4f}, {2.5e-6f, 2.5e-6f, 2.5e-6f}, 0.0008f, 1e-05f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.group);
        VIOMapping mapping;
        ASSERT_TRUE(initBridge(mapping,
                               std::string("<SFConfig><") + k.group +
                                   " varAccelNoise=\"0.0032 0.0031 0.003\" varGyroNoise=\"2.312e-05 2e-05 1e-05\"/>"
                                   "</SFConfig>",
                               BridgeTest::rig(1)));
        // The filter is given the very tree the bridge was just set up from, so both sides of the
        // comparison come from one source. It has to follow initBridge(), which supplies that
        // tree.
        VIO::SensorFusionParameters filter;
        filter.init(*config, "");
        EXPECT_EQ(k.filterAccel, filter.Processnoise.varAccelNoise.getItem(0));
        EXPECT_EQ(k.filterGyro, filter.Processnoise.varGyroNoise.getItem(0));
        const SLAM::Config_Vesko::MapperSettings& m = mapping.getConfig().Mapper;
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(k.accel[i], m.ProcessNoise.varAccelNoise.getItem(i));
            EXPECT_EQ(k.gyro[i], m.ProcessNoise.varGyroNoise.getItem(i));
        }
        log.clear();
    }
}

// Each body holds one bad value, a word where a boolean or a number belongs, so each key is shown
// to fail init by itself.
TEST_F(VIOMappingSetupTest, UnparsableSaveMapOrJsonKeysFailInit) {
    const char* const bodies[] = {"<Test><SaveMap enabled=\"perhaps\"/></Test>",
                                  "<SFConfig><Logging logToJSON=\"often\"/></SFConfig>",
                                  "<Vesko><SLAM><ObservationCacheCfg numObsCacheBlocks=\"many\"/></SLAM></Vesko>"};
    for (const char* body : bodies) {
        VIOMapping mapping;
        EXPECT_FALSE(initBridge(mapping, body, BridgeTest::rig(1))) << body;
    }
}

TEST_F(VIOMappingSetupTest, CamerasAndTransformationsReachTheMap) {
    struct Case {
        bool stereo;
        int cameras;
        uint32_t kept;         // in the bridge
        uint32_t mapCameras;   // set on the map
        uint32_t transforms;   // added to the map
        int listFullReports;   // "current_size<MAX_SIZE"
    };
    // Without stereo, two cameras are cut down to one. With stereo and three cameras the bridge
    // keeps all three, but the map's camera list takes two, so the third raises one list-full
    // assert while its transformation is still added, giving 3 kept, 2 cameras, 3 transformations
    // and 1 report.
    const Case cases[] = {{false, 2, 1, 1, 1, 0}, {true, 2, 2, 2, 2, 0}, {true, 3, 3, 2, 3, 1}, {false, 1, 1, 1, 1, 0}};
    for (const Case& c : cases) {
        // Emptied per case, so the assert count at the end of the loop body belongs to this case
        // alone.
        log.clear();
        VIOMapping mapping;
        const std::string body = std::string("<Vesko><SLAM><Mapper><Stereo enabled=\"") + (c.stereo ? "true" : "false") +
                                 "\"/></Mapper></SLAM></Vesko>";
        ASSERT_TRUE(initBridge(mapping, body, BridgeTest::rig(c.cameras))) << c.cameras;
        EXPECT_EQ(c.kept, mapping.getCameras().size()) << c.cameras;
        SLAM::SourceMap* map = mapping.getCurrentSourceMap();
        // Sizes and the second translation are read under the map mutex because the mapper is
        // already running. Values needed later are copied out and compared after the unlock.
        mapping.getMapper()->getSourceMapMutex().lock();
        EXPECT_EQ(c.mapCameras, map->getCameras().size()) << c.cameras;
        const uint32_t transforms = uint32_t(map->getCameraExtrinsics().size());
        const float secondX = transforms > 1 ? map->getCameraExtrinsics()[1].translation().getItem(0) : 0.0f;
        mapping.getMapper()->getSourceMapMutex().unlock();
        EXPECT_EQ(c.transforms, transforms) << c.cameras;
        if (transforms > 1) {
            EXPECT_EQ(-0.1f, secondX);
        }
        EXPECT_EQ(c.listFullReports, log.asserts("current_size<MAX_SIZE")) << c.cameras;
    }
}

// The combination raises an assert, but init neither fails nor stops there: it returns true and a
// valid map exists.
TEST_F(VIOMappingSetupTest, TwoCamerasWithTheLoopCloserAreReportedAndTheMapIsMade) {
    ASSERT_TRUE(initWith("<Vesko><SLAM><Mapper><Stereo enabled=\"true\"/><AsynchronousMapperTaskManager>"
                         "<LoopCloser enabled=\"true\"/></AsynchronousMapperTaskManager></Mapper></SLAM></Vesko>",
                         2));
    EXPECT_EQ(1, log.asserts("!configVesko.SLAM.Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled"));
    ASSERT_NE(nullptr, bridge->getCurrentSourceMap());
    EXPECT_TRUE(bridge->getCurrentSourceMap()->getMapId().isValid());
}

// An empty rig trips two separate checks, once each, and init still returns true.
TEST_F(VIOMappingSetupTest, NoCameraIsReported) {
    EXPECT_TRUE(initWith("<SFConfig/>", 0));
    EXPECT_EQ(1, log.asserts("cams.size() > 0"));
    EXPECT_EQ(1, log.asserts("fullCameras.size() > 0"));
}

TEST_F(VIOMappingSetupTest, NinetyNineAnchorsTakeOneMoreAndQueuedOnesCount) {
    ASSERT_TRUE(initWith("<SFConfig/>"));
    addAnchorsToMap(98);
    ASSERT_EQ(98u, anchorsOfMap());

    // Hold the mapper thread after a command, so that the next ones stay queued.
    AR::Common::SmartPtr<HoldingSubscriber> hold(new HoldingSubscriber());
    // The subscriber must be attached before the command is moved into the scheduler, since the
    // test no longer owns the command afterwards.
    std::unique_ptr<SLAM::Mapper::MapCommand> idle(new IdleCommand(bridge->getCurrentSourceMap()->getMapId()));
    idle->setSubscriber(hold.get());
    bridge->getMapper()->getMapCommandScheduler()->scheduleMapCommand("test", std::move(idle));
    // Wait for the hold before adding anchors. Otherwise the two additions might already be in the
    // map when the third is tried, and the test would no longer show that queued ones count.
    hold->awaitHolding();
    const uint32_t first = bridge->addAnchor(SLAM::Pose());
    const uint32_t second = bridge->addAnchor(SLAM::Pose());
    // 98 in the map and 2 queued: the anchor test counts the queued ones.
    const uint32_t third = bridge->addAnchor(SLAM::Pose());
    // The thread is released before any expectation is checked. No assertion stands between the
    // hold and this call, so a failing one cannot leave the mapper parked.
    hold->letGo();
    EXPECT_NE(SLAM::SourceAnchor::InvalidId.get(), first);
    EXPECT_NE(SLAM::SourceAnchor::InvalidId.get(), second);
    EXPECT_NE(first, second);
    EXPECT_EQ(SLAM::SourceAnchor::InvalidId.get(), third);
    // The two queued additions run on the mapper thread some time after the release, so the count
    // is polled instead of read once.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return anchorsOfMap() == 100u; }));
    // Refused again, this time with all 100 anchors in the map itself.
    EXPECT_EQ(SLAM::SourceAnchor::InvalidId.get(), bridge->addAnchor(SLAM::Pose()));

    // Removing one makes room again.
    bridge->removeAnchor(first);
    // Removal is asynchronous too. The next addition has to wait until the map shows 99, or it
    // might still meet the full count.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return anchorsOfMap() == 99u; }));
    EXPECT_NE(SLAM::SourceAnchor::InvalidId.get(), bridge->addAnchor(SLAM::Pose()));
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return anchorsOfMap() == 100u; }));
}

TEST_F(VIOMappingSetupTest, SavingFailsLoudlyAndTheDumpsPassThrough) {
    const std::string dir = temp.dir();
    ASSERT_TRUE(initWith("<Test><SaveMap enabled=\"true\" path=\"" + dir + "\" prefix=\"run7\"/></Test>"));
    EXPECT_TRUE(bridge->isSaveMapEnabled());
    EXPECT_TRUE(bridge->hasMapIO());
    EXPECT_EQ(dir, std::string(bridge->getSaveMapPath().c_str()));
    EXPECT_EQ("run7", std::string(bridge->getSaveMapPrefix().c_str()));
    // At this point the map has neither keyframes nor added anchors, and saving it fails. The
    // target is built as path, slash, prefix and ".binmap", so the prefix run7 gives run7.binmap
    // in the temporary folder.
    EXPECT_FALSE(bridge->saveMap(bridge->getSaveMapPath(), bridge->getSaveMapPrefix()));
    EXPECT_EQ(1, log.countEnding("ERROR: VIOMapping::saveMap(): saving the map to [" + dir + "/run7.binmap] failed"));
    EXPECT_FALSE(VkTest::TempDir::exists(dir + "/run7.binmap"));

    addAnchorsToMap(3);
    // A second writer, apart from the bridge's own, supplies the expected sizes. The map mutex is
    // held while it walks the map so that the mapper thread cannot change it midway.
    SLAM::SourceMapBinaryIO independent;
    bridge->getMapper()->getSourceMapMutex().lock();
    const uint32_t anchorsSize = independent.computeAnchorsDumpSize(bridge->getCurrentSourceMap());
    const uint32_t mapSize = independent.computeMapDumpSize(bridge->getCurrentSourceMap(), false);
    bridge->getMapper()->getSourceMapMutex().unlock();
    // Rules out an agreement of two zeros, which is also what a bridge without map IO answers.
    EXPECT_LT(0u, anchorsSize);
    EXPECT_EQ(anchorsSize, bridge->computeAnchorsDumpSize());
    EXPECT_EQ(mapSize, bridge->computeDebugMapDumpSize(false));
    // The buffer is exactly the computed size, so the returned count shows that the size
    // computation and the writer agree.
    std::vector<unsigned char> buffer(anchorsSize, 0);
    AR::Common::ArrayView<unsigned char> view(buffer.data(), anchorsSize);
    EXPECT_EQ(anchorsSize, bridge->writeAnchorsDump(view));

    // The destructor offers the map once more: no file either.
    log.clear();
    // Destroys the bridge early so that its last save attempt can be seen in the log. The
    // fixture's own reset then finds a null pointer.
    bridge.reset();
    EXPECT_EQ(1, log.count("ERROR: VIOMapping::saveMap(): saving the map to ["));
    EXPECT_FALSE(VkTest::TempDir::exists(dir + "/run7.binmap"));
}

// Saving that is switched off does not count as a failure: saveMap() returns true, while the sizes
// and the dumps give 0.
TEST_F(VIOMappingSetupTest, WithSavingOffSaveMapDoesNothing) {
    ASSERT_TRUE(initWith("<SFConfig/>"));
    EXPECT_FALSE(bridge->hasMapIO());
    EXPECT_TRUE(bridge->saveMap(AR::Common::String("x"), AR::Common::String("y")));
    EXPECT_EQ(0u, bridge->computeDebugMapDumpSize(true));
    EXPECT_EQ(0u, bridge->computeAnchorsDumpSize());
    // One real byte is offered, so the zeros below do not come from a buffer without room.
    unsigned char byte = 0;
    AR::Common::ArrayView<unsigned char> view(&byte, 1);
    EXPECT_EQ(0u, bridge->writeDebugMapDump(view, false));
    EXPECT_EQ(0u, bridge->writeAnchorsDump(view));
}

TEST_F(VIOMappingSetupTest, TheRelocatorDatabaseLearnsOfEveryMap) {
    AR::Common::SmartPtr<RecordingDatabase> database(new RecordingDatabase());
    // The database has to be set before init, because init already announces the first map.
    bridge->setRelocatorFeatureDatabase(database);
    ASSERT_TRUE(initWith("<SFConfig/>"));
    ASSERT_EQ(1u, database->maps.size());
    const std::string first = bridge->getCurrentSourceMap()->getMapId().id.getId().c_str();
    EXPECT_EQ(first, database->maps[0]);

    // The id is taken by value before the switch, as it is still needed once the current map is
    // another one and the old map has been removed.
    const SLAM::MapId old = bridge->getCurrentSourceMap()->getMapId();
    EXPECT_TRUE(bridge->startNewMap());
    EXPECT_EQ(1, log.countEnding("DEBUG: VIOMapping::startNewMap()"));
    EXPECT_FALSE(bridge->isMappingStarted());
    ASSERT_EQ(2u, database->maps.size());
    const SLAM::MapId fresh = bridge->getCurrentSourceMap()->getMapId();
    EXPECT_TRUE(fresh.isValid());
    EXPECT_FALSE(fresh.hasSameName(old));
    EXPECT_EQ(std::string(fresh.id.getId().c_str()), database->maps[1]);
    // The old map goes by a map command.
    SLAM::Mapper::MapManager* manager = bridge->getMapper()->getMapManager();
    // The removal is queued for the mapper thread, so the test polls until the manager no longer
    // finds a size for the old id.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
        SLAM::MapSize size;
        return !manager->getSourceMapSize(old, size);
    }));

    // Reset releases the mapper and the database reference.
    bridge->reset();
    EXPECT_EQ(1, log.countEnding("INFO: VIOMapping::reset()"));
    EXPECT_EQ(nullptr, bridge->getMapper());
    EXPECT_EQ(nullptr, bridge->getCurrentSourceMap());
    // The remaining reference is the test's own smart pointer.
    EXPECT_EQ(1, database->getRefCount());
}

// Walks the mapper's asynchronous tasks and returns the detector of the first loop closer, or null
// if the list has none. The result is a plain pointer that holds no reference, so calling this
// leaves the reference counts checked by the test undisturbed.
const Relocator::ILoopDetector* loopDetectorOf(SLAM::Mapper::Mapper& mapper) {
    for (SLAM::Mapper::AsynchronousMapperTask* task : mapper.getAsynchronousTaskManager().getTasks()) {
        // The run-time type check is what makes the static_cast below valid, as the list holds
        // tasks of various types.
        if (task->isOfType(SLAM::Mapper::LoopCloser::getClassType()))
            return static_cast<const SLAM::Mapper::LoopCloser*>(task)->getLoopDetector();
    }
    return nullptr;
}

// The default tracker's bridge hands its relocator's loop detector to the
// mapper's loop closer with every map, as the slice-map bridge does, and lets
// it go with the mapper.
TEST_F(VIOMappingSetupTest, TheLoopDetectorReachesTheLoopCloserOfEveryMap) {
    VIOMap::SLAMRelocator relocator(nullptr);
    const AR::Common::SmartPtr<Relocator::ILoopDetector> detector = relocator.getLoopDetector();
    // Counted after the test has taken its own reference, so the number includes that one and the
    // relocator's. Whatever lies above it later belongs to the bridge and the mapper.
    const int before = detector->getRefCount();
    bridge->setLoopDetector(detector);
    ASSERT_TRUE(initWith("<SFConfig/><Vesko><SLAM><Mapper><AsynchronousMapperTaskManager><LoopCloser "
                         "enabled=\"true\"/></AsynchronousMapperTaskManager></Mapper></SLAM></Vesko>"));
    EXPECT_EQ(detector.get(), loopDetectorOf(*bridge->getMapper()));
    EXPECT_TRUE(bridge->startNewMap());
    EXPECT_EQ(detector.get(), loopDetectorOf(*bridge->getMapper()));
    // The bridge accounts for one extra reference. More than one extra shows that the mapper side
    // holds the detector too, not just a plain pointer to it.
    EXPECT_GT(detector->getRefCount(), before + 1);
    bridge->reset();
    EXPECT_FALSE(bridge->getLoopDetector());
    // The mapper's and the bridge's references went.
    EXPECT_EQ(before, detector->getRefCount());
    EXPECT_EQ(0, log.allAsserts());
}

// What a bridge without a mapper answers: as the default tracker's no-map
// bridge always did, and nothing else happens.
void expectNoMapAnswers(VIOMapping& mapping) {
    EXPECT_EQ(SLAM::SourceAnchor::InvalidId.get(), mapping.addAnchor(SLAM::Pose()));
    mapping.removeAnchor(4);
    // The two idle answers differ without a mapper: this method says false, while the condition
    // query below reports mapperIdle as true.
    EXPECT_FALSE(mapping.isMapperIdle());
    VIO::IVIOMapping::Attr_GetMapperCondition_In in;
    VIO::IVIOMapping::Attr_GetMapperCondition_Out out;
    // A marker that no real distance would equal. Finding -3 again after the call shows that the
    // field was left alone and not set to zero.
    out.keyframeDistance = -3.0f;
    mapping.getMapperCondition(in, out);
    EXPECT_TRUE(out.processFrame);
    EXPECT_TRUE(out.mapperIdle);
    EXPECT_FALSE(out.mappingStarted);
    EXPECT_EQ(-3.0f, out.keyframeDistance);
    EXPECT_EQ(0.0f, out.keyframeAngle);
    EXPECT_FALSE(out.sourceMapInitialized);
    VIO::Results results;
    VIO::IVIOMapping::Attr_PostTrack_In post;
    post.results = &results;
    mapping.postTrack(post);
    EXPECT_FALSE(mapping.isSlicePopulated());
    VIO::PointCloud cloud;
    // Revision 5 and count 2 are markers as well: a refused update must return false and leave the
    // caller's cloud as it was.
    cloud.revision = 5;
    cloud.count = 2;
    EXPECT_FALSE(mapping.updatePointCloud(cloud, AR::Math::IdentityMatrix(3)));
    EXPECT_EQ(5, cloud.revision);
    EXPECT_EQ(2, cloud.count);
    EXPECT_EQ(nullptr, mapping.getSLAMMap());
}

// The same answers are expected in two states, before init has run and after reset() has released
// a working mapper.
TEST_F(VIOMappingSetupTest, WithoutAMapperTheNoMapAnswersStay) {
    expectNoMapAnswers(*bridge);
    EXPECT_EQ(1, log.countEnding("ERROR: map is null: sourcemap (nil), id null, keyframes 0, mappoints 0"));
    ASSERT_TRUE(initWith("<SFConfig/>"));
    bridge->reset();
    expectNoMapAnswers(*bridge);
}

// Either refusal must undo the whole registration. Both ids end up invalid, including that of the
// client that was not refused, and no mapper remains.
TEST_F(VIOMappingSetupTest, AFailedRegistrationFailsInit) {
    const char* const refused[] = {VIOMapping::CLIENT_NAME, VIOMapping::CONDITION_CLIENT_NAME};
    for (const char* name : refused) {
        RefusedClientMapping mapping(name);
        EXPECT_FALSE(initBridge(mapping, "<SFConfig/>", BridgeTest::rig(1))) << name;
        EXPECT_EQ(nullptr, mapping.getMapper()) << name;
        EXPECT_EQ(kInvalidClient, mapping.getClientId());
        EXPECT_EQ(kInvalidClient, mapping.getConditionClientId());
        expectNoMapAnswers(mapping);
    }
}

TEST_F(VIOMappingSetupTest, ADestroyedBridgeWhoseInitFailedEarlyReleasesNothing) {
    {
        // Here the failure comes late. The JSON key is read after the map IO and the mapper have
        // been made, so the destructor has both to deal with but no current map.
        VIOMapping mapping;
        EXPECT_FALSE(initBridge(mapping, "<Test><SaveMap enabled=\"true\" path=\"a\" prefix=\"b\"/></Test>"
                                         "<SFConfig><Logging logToJSON=\"maybe\"/></SFConfig>",
                                BridgeTest::rig(1)));
        EXPECT_TRUE(mapping.hasMapIO());
        EXPECT_NE(nullptr, mapping.getMapper());
    }
    {
        // Here the noise key fails before a mapper exists, so the destructor runs on a bridge that
        // was hardly set up.
        VIOMapping mapping;
        EXPECT_FALSE(initBridge(mapping, "<Test><SaveMap enabled=\"true\" path=\"a\" prefix=\"b\"/></Test>"
                                         "<SFConfig><Processnoise varAccelNoise=\"q\"/></SFConfig>",
                                BridgeTest::rig(1)));
        EXPECT_EQ(nullptr, mapping.getMapper());
        // Emptied while this bridge is still alive, so the count after the block covers what its
        // destructor logs.
        log.clear();
    }
    // No current map: no save was attempted.
    EXPECT_EQ(0, log.count("saveMap"));
}

TEST_F(VIOMappingSetupTest, ANewKeyframeIsSeenOnceByItsCounter) {
    ASSERT_TRUE(initWith("<SFConfig/>"));
    SLAM::SourceKeyframe* added = nullptr;
    // The keyframe and its points go in through the map edit helper, and the edit must have
    // succeeded before the bridge is asked about it.
    ASSERT_TRUE(BridgeTest::editSourceMap(*bridge->getMapper(), bridge->getCurrentSourceMap()->getMapId(),
                                          [&](SLAM::SourceMap* map) {
                                              added = BridgeTest::addImageKeyframe(map, 1, SLAM::Pose());
                                              BridgeTest::addPointGrid(map, added, 4);
                                          }));
    const SLAM::Map* map = bridge->getSLAMMap();
    ASSERT_NE(nullptr, map);
    // The first call notices the change and remembers it, so the second call on the same map
    // answers false. The order of these two lines is the test: asking has a side effect.
    EXPECT_TRUE(bridge->isNewKeyframeAdded(*map));
    EXPECT_FALSE(bridge->isNewKeyframeAdded(*map));
    // Hands back the map obtained from getSLAMMap(), after its last use.
    bridge->returnMap(map, nullptr, false);
}

}  // namespace
