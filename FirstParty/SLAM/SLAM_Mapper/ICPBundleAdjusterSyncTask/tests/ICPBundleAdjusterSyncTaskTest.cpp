// The ICP bundle-adjustment task on maps of depth keyframes of a box room: the
// mapper's task and its switch, the runs that change nothing, a failed and a
// successful alignment with their poses, flags, revisions and statistics, the
// generation and map id that key the pair cache, and the exit flag raised from
// another thread while the mapper thread runs the task.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ICPKeyframeScene.h"
#include "MapperTestSupport.h"
#include "SLAM/Mapper/ICPBundleAdjusterSyncTask/ICPBundleAdjusterSyncTask.h"
#include "SLAM/Mapper/MapManager/MapperThreadObject.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "VkTest/LogCapture.h"

namespace SLAM {
namespace Mapper {
namespace {

using SlamICPTest::ICPKeyframeScene;

using SlamICPTest::kDegree;
using SlamICPTest::kEstimateStart;

// Horizontal moves and turns about the vertical, up to a centimetre and a
// quarter of a degree (the floor alone would have to undo a vertical error).
AR::Math::Vector<double, 6> offsetOf(int k) {
    // k = 0 gives x -0.008 and a turn of 0.002 rad; k = 1 gives x 0.008, z -0.004 and -0.002 rad.
    // The signs alternate because an offset shared by all keyframes would nearly cancel in their
    // relative poses and leave little to correct.
    return AR::Math::Vector<double, 6>(0.008 * (k % 2 ? 1 : -1), 0.0, -0.004 * (k % 3), 0.0, 0.002 * (k % 2 ? -1 : 1),
                                       0.0);
}

// A mapper (thread not started) with one map of the scene's camera; the
// task under test is made on the mapper's configuration.
class ICPTaskTest : public ::testing::Test {
protected:
    ICPTaskTest() : quiet(AR::Common::Logger::LEVEL_WARNING) {
        f.config.Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.enabled = true;
        map = f.createMap();
        map->getCameras()[0] = scene.camera;
        // The task refers to f.config rather than copying it, so a test may change the settings
        // after this point.
        task.reset(new ICPBundleAdjusterSyncTask(f.config));
    }

    // Keyframes of path positions 0 .. n-1 storing perturbed poses.
    std::vector<SourceKeyframe::Ptr> addPath(int n, int parts = ICPKeyframeScene::BOTH, uint16_t firstUid = 1) {
        std::vector<SourceKeyframe::Ptr> keyframes;
        for (int k = 0; k < n; ++k) {
            const Pose stored = ICPKeyframeScene::perturbed(ICPKeyframeScene::truePose(k), offsetOf(k));
            // By default position k gets the unique id k + 1. Ids must differ within a map, since
            // pair outcomes are looked up by them.
            keyframes.push_back(scene.makeKeyframe(uint16_t(firstUid + k), k, stored, map->getCamera(0), parts));
            map->getKeyframeSet().addKeyframe(keyframes.back());
        }
        return keyframes;
    }

    ICPKeyframeScene scene;
    MapperTest::MapperFixture f;
    VkTest::LogCapture quiet;
    SourceMap* map;
    // Declared last and so destroyed first, while the configuration it refers to in f still
    // exists.
    std::unique_ptr<ICPBundleAdjusterSyncTask> task;
};

// Compares exactly, without a tolerance, so that a pose that was rewritten with a tiny change does
// not pass as untouched.
bool samePose(const Pose& a, const Pose& b) {
    for (int r = 0; r < 3; ++r) {
        if (a.translation().getItem(r) != b.translation().getItem(r)) return false;
        for (int c = 0; c < 3; ++c) {
            if (a.rotation().getItem(r, c) != b.rotation().getItem(r, c)) return false;
        }
    }
    return true;
}

TEST(ICPTaskMapper, InitMakesTheTaskWithItsLiveSwitch) {
    MapperTest::MapperFixture fixture;
    ASSERT_TRUE(fixture.start());
    ICPBundleAdjusterSyncTask* task =
        dynamic_cast<ICPBundleAdjusterSyncTask*>(fixture.mapper->getSynchronousTask(Mapper::SYNC_TASK_ICP_BA));
    ASSERT_NE(nullptr, task);
    EXPECT_STREQ("ICPBundleAdjusterSyncTask", task->getName());
    // A reference into the mapper's live configuration: the task reads the switch through a
    // pointer to the same settings, so flipping it here shows at once, without a restart.
    bool& enabled = fixture.config.Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.enabled;
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(task->isEnabled());
    enabled = true;
    EXPECT_TRUE(task->isEnabled());
    enabled = false;
}

TEST_F(ICPTaskTest, AnEntryTakesTheIterationLimitWhenItIsMade) {
    int32_t& limit = f.config.Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.extraCount;
    EXPECT_EQ(10, limit);
    // Asking for the entry makes it, so the limit can be checked without keyframes or a run.
    EXPECT_EQ(10u, task->getICPBundleAdjusterData(map->getMapId()).sfmd->getMaxIterations());
    // Read once, when the entry and its structure are made.
    limit = 3;
    EXPECT_EQ(10u, task->getICPBundleAdjusterData(map->getMapId()).sfmd->getMaxIterations());
    SourceMap* other = f.createMap();
    EXPECT_EQ(3u, task->getICPBundleAdjusterData(other->getMapId()).sfmd->getMaxIterations());
    EXPECT_EQ(2u, task->getNumMaps());
}

TEST_F(ICPTaskTest, DisabledChangesNothing) {
    const std::vector<SourceKeyframe::Ptr> keyframes = addPath(2);
    f.config.Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.enabled = false;
    const uint32_t revision = map->getMapRevision();
    const Pose before = keyframes[1]->getPose();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
    // Goes through execute because the switch is tested there; bundleAdjustICPKeyframes does not
    // look at it and would run.
    task->execute(map);
    EXPECT_EQ(0u, log.lines().size());
    EXPECT_EQ(revision, map->getMapRevision());
    EXPECT_TRUE(samePose(before, keyframes[1]->getPose()));
    EXPECT_EQ(0u, keyframes[1]->getFlags() & SourceKeyframe::FLAG_ICP_REFINED);
    // The switch is tested before the entry is looked up. Count the maps instead of asking for the
    // entry, which would make one.
    EXPECT_EQ(0u, task->getNumMaps());
}

TEST_F(ICPTaskTest, OneKeyframeIsNoBundleAdjustment) {
    addPath(1);
    const uint32_t revision = map->getMapRevision();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_FALSE(task->bundleAdjustICPKeyframes(map));
    EXPECT_EQ(1, log.countEnding("INFO: Not performing bundle adjustment - there are less than 2 keyframes"));
    EXPECT_EQ(revision, map->getMapRevision());
    // The entry is made and its keyframes and map id are filled in before the count is checked, so
    // even a refused run leaves them behind.
    EXPECT_EQ(1u, task->getNumMaps());
    const ICPBundleAdjusterSyncTask::ICPBundleAdjusterData& data = task->getICPBundleAdjusterData(map->getMapId());
    EXPECT_EQ(map->getMapId().generation, data.mapId.generation);
    EXPECT_STREQ(map->getMapId().id.getId().c_str(), data.mapId.id.getId().c_str());
    EXPECT_EQ(1u, data.keyframes.size());
}

TEST_F(ICPTaskTest, AFailedAlignmentKeepsThePosesButFlagsTheKeyframes) {
    // Depth without features: no pair can be measured.
    const std::vector<SourceKeyframe::Ptr> keyframes = addPath(2, ICPKeyframeScene::DEPTH);
    const uint32_t revision = map->getMapRevision(), gba = map->getGbaRevision();
    std::vector<Pose> before;
    std::vector<uint32_t> poseRevisions;
    for (const SourceKeyframe::Ptr& k : keyframes) {
        before.push_back(k->getPose());
        poseRevisions.push_back(k->getRevision());
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // True says that there were two keyframes and a camera, not that any pose moved.
    EXPECT_TRUE(task->bundleAdjustICPKeyframes(map));
    EXPECT_EQ(1, log.countEnding("INFO: SFMD::optimizeBothKeyframes() - there is no valid observations"));
    EXPECT_EQ(0, log.countEnding("INFO: ICPBundleAdjuster::bundleAdjustICPKeyframes() - copy back camera poses"));
    for (size_t i = 0; i < keyframes.size(); ++i) {
        EXPECT_TRUE(samePose(before[i], keyframes[i]->getPose()));
        // With no updates the copy back is skipped as a whole, so not even the pose revision
        // steps.
        EXPECT_EQ(poseRevisions[i], keyframes[i]->getRevision());
        EXPECT_EQ(SourceKeyframe::FLAG_ICP_REFINED, keyframes[i]->getFlags() & SourceKeyframe::FLAG_ICP_REFINED);
    }
    EXPECT_EQ(revision + 1, map->getMapRevision());
    EXPECT_EQ(gba + 1, map->getGbaRevision());
    const ICPBundlerStats& stats = task->getICPBundleAdjusterData(map->getMapId()).stats;
    EXPECT_EQ(0u, stats.numObservations);
    EXPECT_EQ(0u, stats.iterations);
    // The total is stored at the very end of a run; a positive value shows that this one went all
    // the way through despite measuring nothing.
    EXPECT_GT(stats.totalTime, 0.0f);
}

TEST_F(ICPTaskTest, ASuccessfulRunWritesThePosesBack) {
    const std::vector<SourceKeyframe::Ptr> keyframes = addPath(3);
    const uint32_t revision = map->getMapRevision(), gba = map->getGbaRevision();
    std::vector<uint32_t> poseRevisions;
    for (const SourceKeyframe::Ptr& k : keyframes) poseRevisions.push_back(k->getRevision());
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_TRUE(task->bundleAdjustICPKeyframes(map));
    EXPECT_EQ(1, log.countEnding("INFO: ICPBundleAdjuster::bundleAdjustICPKeyframes() - start optimize"));
    EXPECT_EQ(1, log.countEnding("INFO: ICPBundleAdjuster::bundleAdjustICPKeyframes() - end optimize"));
    EXPECT_EQ(1, log.countEnding("INFO: ICPBundleAdjuster::bundleAdjustICPKeyframes() - copy back camera poses"));
    // The number in the line is the zero-based index, so "kf 2" is the third keyframe, the one
    // with unique id 3.
    EXPECT_EQ(1, log.countStartingWith("AR INFO: ICPBundleAdjuster::bundleAdjustICPKeyframes() - kf 2 : "));
    const SFMD& sfmd = *task->getICPBundleAdjusterData(map->getMapId()).sfmd;
    for (size_t i = 0; i < keyframes.size(); ++i) {
        SCOPED_TRACE(i);
        const SourceKeyframe& k = *keyframes[i];
        // Exact equality holds because the double pose of the SFMD is rounded to float here just
        // as in the copy back.
        EXPECT_TRUE(samePose(Pose(sfmd.getCameras()[i].pose), k.getPose()));
        // One step, although the copy back touches the pose twice, through getPoseForUpdate and
        // then setPose.
        EXPECT_EQ(poseRevisions[i] + 1, k.getRevision());
        EXPECT_EQ(SourceKeyframe::FLAG_ICP_REFINED, k.getFlags() & SourceKeyframe::FLAG_ICP_REFINED);
        // The stored inverse follows the new pose.
        const Pose identity = k.getPose() * k.getInversePose();
        EXPECT_LT(ICPKeyframeScene::translationError(identity, Pose()), 1e-6);
    }
    // The relative poses are the true ones again.
    for (size_t i = 0; i + 1 < keyframes.size(); ++i) {
        // Pair measurements fix the poses relative to each other, not where the whole set lies in
        // the room, so neighbours are compared instead of absolute poses.
        const Pose solved(AR::Math::SE3<double>(keyframes[i + 1]->getPose()) *
                          AR::Math::SE3<double>(keyframes[i]->getPose()).inverse());
        const Pose truth(AR::Math::SE3<double>(ICPKeyframeScene::truePose(int(i + 1))) *
                         AR::Math::SE3<double>(ICPKeyframeScene::truePose(int(i))).inverse());
        // The offsets put neighbours about 1.6 cm and 0.004 rad (0.23 degrees) apart from the
        // truth, well beyond both limits, so poses left as they were would fail.
        EXPECT_LT(ICPKeyframeScene::translationError(solved, truth), 1e-3);
        EXPECT_LT(ICPKeyframeScene::rotationError(solved, truth), 0.1 * kDegree);
    }
    EXPECT_EQ(revision + 1, map->getMapRevision());
    EXPECT_EQ(gba + 1, map->getGbaRevision());
    const ICPBundlerStats& stats = task->getICPBundleAdjusterData(map->getMapId()).stats;
    EXPECT_EQ(3u, stats.numCameras);
    // Three keyframes make 3 * 2 / 2 = 3 pairs, and each must have been measured.
    EXPECT_EQ(3u, stats.numObservations);
    EXPECT_GT(stats.iterations, 0u);
    EXPECT_GT(stats.totalTime, 0.0f);
    EXPECT_GT(stats.prepareTime, 0.0f);
    EXPECT_GT(stats.optimizeTime, 0.0f);
    EXPECT_GT(stats.observationTime, 0.0f);
    // Not an equality: the total also covers the copy back and the steps in between.
    EXPECT_GE(stats.totalTime, stats.prepareTime + stats.optimizeTime);
    EXPECT_GE(stats.errorReduction, 0.0f);
    EXPECT_EQ(0.0f, stats.reservedTime0);
    EXPECT_EQ(0, stats.exitRequested);
}

TEST_F(ICPTaskTest, AMapWithoutACameraFailsTheRun) {
    const std::vector<SourceKeyframe::Ptr> keyframes = addPath(2);
    // Cleared after addPath, which reads camera 0 of the map to build the keyframes.
    map->getCameras().clear();
    const uint32_t revision = map->getMapRevision();
    const Pose before = keyframes[0]->getPose();
    VkTest::LogCapture log;
    EXPECT_FALSE(task->bundleAdjustICPKeyframes(map));
    EXPECT_EQ(1, log.countEnding("ERROR: ICPBundleAdjuster::bundleAdjustICPKeyframes() - the map has no camera"));
    // The camera check comes before the SFMD is loaded, so the optimiser must not have logged a
    // line.
    EXPECT_EQ(0, log.count("SFMD::"));
    EXPECT_EQ(revision, map->getMapRevision());
    EXPECT_TRUE(samePose(before, keyframes[0]->getPose()));
    EXPECT_EQ(0u, keyframes[0]->getFlags() & SourceKeyframe::FLAG_ICP_REFINED);
}

TEST_F(ICPTaskTest, AKeyframeWithoutDepthIsReportedAndItsPairsFail) {
    // First in the map, with ICP features but no depth image: as the first of
    // a pair it could be measured, yet its pairs count as failed.
    SourceKeyframe::Ptr bare = scene.makeKeyframe(3, 2, ICPKeyframeScene::truePose(2), map->getCamera(0),
                                                  ICPKeyframeScene::FEATURES);
    // Added before the others to become camera 0 and the first of both its pairs. Its id 3 keeps
    // clear of the ids 1 and 2 that addPath hands out.
    map->getKeyframeSet().addKeyframe(bare);
    addPath(2);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_TRUE(task->bundleAdjustICPKeyframes(map));
    EXPECT_EQ(1, log.asserts("kf->getDepthImage()"));
    // Of the three pairs only (1, 2) reaches the alignment; the two with the bare keyframe are
    // turned down before it starts.
    EXPECT_EQ(1, log.countEnding(kEstimateStart));
    const SFMD& sfmd = *task->getICPBundleAdjusterData(map->getMapId()).sfmd;
    ASSERT_EQ(3u, sfmd.getCameras().size());
    EXPECT_EQ(3u, sfmd.getCameras()[0].keyframeId.uniqueId.get());
    // A failed pair is stored as an outcome too, so it can be found here and need not be tried
    // again in the next run.
    EXPECT_EQ(SFMD::PAIR_NO_OVERLAP, sfmd.findPrecomputedOb(3, 1)->state);
    EXPECT_EQ(SFMD::PAIR_NO_OVERLAP, sfmd.findPrecomputedOb(3, 2)->state);
    EXPECT_EQ(SFMD::PAIR_OVERLAP, sfmd.findPrecomputedOb(1, 2)->state);
    EXPECT_EQ(SourceKeyframe::FLAG_ICP_REFINED, bare->getFlags() & SourceKeyframe::FLAG_ICP_REFINED);
}

TEST_F(ICPTaskTest, TheCacheFollowsNewKeyframesGenerationsAndMaps) {
    addPath(2);
    {
        // Each run gets a capture in its own scope, so that the count covers that run alone.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        task->execute(map);
        EXPECT_EQ(1, log.countEnding(kEstimateStart));
    }
    // One keyframe more: only its two pairs are aligned.
    const Pose stored = ICPKeyframeScene::perturbed(ICPKeyframeScene::truePose(2), offsetOf(2));
    map->getKeyframeSet().addKeyframe(scene.makeKeyframe(3, 2, stored, map->getCamera(0)));
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        task->execute(map);
        // Three keyframes make three pairs; (1, 2) is cached from the first run, which leaves (1,
        // 3) and (2, 3).
        EXPECT_EQ(2, log.countEnding(kEstimateStart));
    }
    // Another map has its own entry and cache.
    SourceMap* other = f.createMap();
    // This map's keyframes reuse the unique ids 1 and 2. With a cache shared between maps their
    // pair would count as known and no alignment would start.
    other->getCameras()[0] = scene.camera;
    for (int k = 0; k < 2; ++k)
        other->getKeyframeSet().addKeyframe(
            scene.makeKeyframe(uint16_t(k + 1), k, ICPKeyframeScene::truePose(k), other->getCamera(0)));
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        task->execute(other);
        EXPECT_EQ(1, log.countEnding(kEstimateStart));
        EXPECT_EQ(2u, task->getNumMaps());
    }
    // The first map cleared and rebuilt under its id: a new generation, every
    // pair aligned anew.
    const uint16_t generation = map->getMapId().generation;
    map->clear();
    ASSERT_NE(generation, map->getMapId().generation);
    // The ids 1 to 3 return, all of them cached under the old generation; if the cache survived,
    // the count below would be 0 instead of 3.
    addPath(3);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    task->execute(map);
    EXPECT_EQ(3, log.countEnding(kEstimateStart));
    EXPECT_EQ(map->getMapId().generation, task->getICPBundleAdjusterData(map->getMapId()).mapId.generation);
}

TEST_F(ICPTaskTest, LeftSubtasksChangeNoPoseUntilReset) {
    addPath(2);
    task->execute(map);  // makes the map's entry
    // A new generation: the pairs of the keyframes below are not cached.
    map->clear();
    const std::vector<SourceKeyframe::Ptr> again = addPath(2);
    const Pose stored = again[1]->getPose();
    const uint32_t revision = map->getMapRevision();
    // The flag reaches just the SFMDs already in the table, which is why a first run had to make
    // the entry.
    task->leaveSubtasks();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_TRUE(task->bundleAdjustICPKeyframes(map));
    EXPECT_EQ(0, log.countEnding(kEstimateStart));
    EXPECT_TRUE(samePose(stored, again[1]->getPose()));
    // The flags and the revision follow all the same.
    EXPECT_EQ(SourceKeyframe::FLAG_ICP_REFINED, again[1]->getFlags() & SourceKeyframe::FLAG_ICP_REFINED);
    EXPECT_EQ(revision + 1, map->getMapRevision());
    // The interrupted run does not lower the flag itself; without the reset below the next run
    // would stop as well.
    EXPECT_TRUE(task->getICPBundleAdjusterData(map->getMapId()).sfmd->isExitRequested());
    task->resetExitFlagSubtasks();
    EXPECT_TRUE(task->bundleAdjustICPKeyframes(map));
    EXPECT_FALSE(samePose(stored, again[1]->getPose()));
    // The capture spans both runs and the first started none. A count of 1 also shows that the
    // interrupted run did not store the pair as failed, or it would have been skipped here.
    EXPECT_EQ(1, log.countEnding(kEstimateStart));
}

// The mapper thread runs the task after each command that adds a keyframe,
// while another thread raises and clears the exit flags; every command still
// completes, and a last run after the flags are cleared aligns the new pairs.
TEST(ICPTaskThreads, ExitFlagsFromAnotherThreadWhileTheMapperRuns) {
    ICPKeyframeScene scene;
    MapperTest::MapperFixture f;
    f.config.Mapper.synchronousMode = true;
    f.config.Mapper.SynchronousTasks.ICPBundleAdjusterSyncTask.enabled = true;
    // The other tasks are switched off so that none of them removes a keyframe or moves a pose;
    // the pair count at the end needs all five keyframes.
    f.config.Mapper.SynchronousTasks.BundleAdjusterSyncTask.Local.enabled = false;
    f.config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.enabled = false;
    // Makes the mapper anew after the settings above have been changed and before a map is created
    // in it.
    f.rebuild();
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    SourceMap* map = f.createMap();
    map->getCameras()[0] = scene.camera;
    const MapId mapId = map->getMapId();
    f.manager().activateSourceMap(mapId);
    ASSERT_TRUE(f.start());
    ICPBundleAdjusterSyncTask* task =
        dynamic_cast<ICPBundleAdjusterSyncTask*>(f.mapper->getSynchronousTask(Mapper::SYNC_TASK_ICP_BA));
    ASSERT_NE(nullptr, task);
    std::vector<SourceKeyframe::Ptr> keyframes;
    for (int k = 0; k < 4; ++k)
        keyframes.push_back(scene.makeKeyframe(uint16_t(k + 1), k, ICPKeyframeScene::truePose(k), map->getCamera(0)));

    std::atomic<bool> done(false);
    // Alternates between raising and clearing as fast as it can. Both calls take the task's mutex,
    // so they compete with the mapper thread looking up or adding the map's entry.
    std::thread toggler([&] {
        bool raise = true;
        while (!done.load()) {
            if (raise)
                task->leaveSubtasks();
            else
                task->resetExitFlagSubtasks();
            raise = !raise;
            std::this_thread::yield();
        }
    });
    std::atomic<int> executed(0);
    for (const SourceKeyframe::Ptr& k : keyframes) {
        // Captured by value, so the command holds its own reference to the keyframe; the other
        // captures are locals that must outlive the command.
        SourceKeyframe::Ptr keyframe = k;
        f.queue().scheduleMapCommand(
            "addKeyframe", std::unique_ptr<MapCommand>(new MapperTest::FunctionCommand(mapId, [&, keyframe](Mapper* m) {
                MapperThreadObject::getSourceMap(m->getMapManager(), mapId)->getKeyframeSet().addKeyframe(keyframe);
                ++executed;
                return 1;
            })));
    }
    done.store(true);
    // Join before the reset below; a toggler still running could raise the flag again and stop the
    // last run.
    toggler.join();
    EXPECT_EQ(4, executed.load());
    task->resetExitFlagSubtasks();
    // A last keyframe: its run has clear flags and measures what is left.
    f.queue().scheduleMapCommand(
        "addKeyframe", std::unique_ptr<MapCommand>(new MapperTest::FunctionCommand(mapId, [&](Mapper* m) {
            // The map is looked up by its id on the mapper thread, and this keyframe is also
            // rendered there, inside the command.
            MapperThreadObject::getSourceMap(m->getMapManager(), mapId)
                ->getKeyframeSet()
                .addKeyframe(scene.makeKeyframe(5, 4, ICPKeyframeScene::truePose(4), map->getCamera(0)));
            return 1;
        })));
    // Every pair of the five keyframes has an outcome now.
    const SFMD& sfmd = *task->getICPBundleAdjusterData(mapId).sfmd;
    // Five keyframes make 5 * 4 / 2 = 10 pairs. Runs cut short may have left some unmeasured, and
    // the last run has to fill in those as well as the four pairs of the new keyframe.
    EXPECT_EQ(10u, sfmd.getNumPrecomputedObs());
    EXPECT_FALSE(sfmd.isExitRequested());
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
