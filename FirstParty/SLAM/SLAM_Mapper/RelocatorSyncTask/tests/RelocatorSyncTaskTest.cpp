// The relocator synchronisation task against a fake feature database that
// keeps a copy of every package: what a run sends and when, the held-back
// observations and keyframe images, the log lines and counters, a model
// database that applies every package and must equal the map after each run
// (also across a clear and reload), and listen from other threads.
#include "MapperTestSupport.h"
#include "SourceMapTestSupport.h"

#include "SLAM/Mapper/RelocatorSyncTask/RelocatorSyncTask.h"

#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/SourceMap.h"
#include "SLAM/map/SourceMapSlice.h"

#include "VkTest/LogCapture.h"
#include "VkTest/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Relocator::IFeatureDatabase;
using SLAM::Mapper::RelocatorSyncTask;
typedef IFeatureDatabase::UpdatePackage Package;

class RecordingDatabase : public IFeatureDatabase {
public:
    // Copies the package, because the task refills the same object in its next run; a stored
    // reference would show every run with the last one's contents.
    void update(const Package& package) override { packages.push_back(package); }
    void createMap(const AR::Common::String&) override {}
    void insertKeyframeImage(const AR::CV::Image<unsigned char>&) override {}

    std::vector<Package> packages;
};

// The task asks whether a keyframe has an image and does not look at its pixels, so a small
// gradient with one pyramid level will do. Its values reach 15 + 15 = 30 and fit into a byte.
void giveImage(SLAM::SourceKeyframe* keyframe) {
    AR::CV::Image8 image;
    image.allocPixels(AR::CV::PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) image.at(x, y) = static_cast<uint8_t>(x + y);
    SLAM::ImagePyramid pyramid;
    pyramid.setNumLevels(1);
    pyramid.setCopyInput(true);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    keyframe->cloneCameraImage(pyramid);
}

// An empty list is allowed and is how a test reports points alone.
SLAM::KeyframeIdVector keyframeIds(std::initializer_list<SLAM::SourceKeyframe*> keyframes) {
    SLAM::KeyframeIdVector ids;
    for (SLAM::SourceKeyframe* kf : keyframes) ids.push_back(kf->getId());
    return ids;
}

SLAM::MapPointIdVector pointIds(std::initializer_list<SLAM::SourceMapPoint*> points) {
    SLAM::MapPointIdVector ids;
    for (SLAM::SourceMapPoint* p : points) ids.push_back(p->getId());
    return ids;
}

// One map, one task and one recording database per test. The database is created but not yet
// connected, so a test can look at the task without it; connect hands it over.
class SyncFixture {
public:
    SyncFixture() : map(nullptr), editor(nullptr) {
        SlamMapTest::defaultConfig(config);
        map = SLAM::SourceMap::create(config, nullptr);
        map->getCameras().push_back(SlamMapTest::pinholeCamera());
        editor = SlamMapTest::SourceMapEditor(map);
        task.reset(new RelocatorSyncTask(config));
        database = new RecordingDatabase();
    }
    ~SyncFixture() {
        // The task goes before the map it worked on.
        task.reset();
        SLAM::SourceMap::destroy(map);
    }
    // The fixture keeps its own pointer as well, so the recorded packages stay readable through it
    // after the task has been given the database.
    void connect() { task->setFeatureDatabase(AR::Common::SmartPtr<IFeatureDatabase>(database.get())); }
    // A run as the mapper makes it: counters reset first.
    void run() {
        // The reset sets the counters to -1, which lets a test tell a run that wrote 0 from a run
        // that wrote nothing.
        task->getEvent().countingKPIs.kpiReset();
        task->execute(map);
    }
    // Needs at least one package, as back() of an empty vector is undefined. After a run that sent
    // nothing it still shows the package of an earlier run, so tests compare the number of
    // packages where that matters.
    const Package& last() const { return database->packages.back(); }

    SLAM::Config_Vesko config;
    SLAM::SourceMap* map;
    SlamMapTest::SourceMapEditor editor;
    std::unique_ptr<RelocatorSyncTask> task;
    AR::Common::SmartPtr<RecordingDatabase> database;
};

TEST(RelocatorSyncTaskTest, WithoutADatabaseNothingHappensAndTheIdsWait) {
    SyncFixture f;
    EXPECT_TRUE(f.task->isEnabled());
    EXPECT_STREQ(f.task->getName(), "RelocatorSyncTask");
    SLAM::SourceKeyframe* kf = f.editor.addKeyframe(1);
    giveImage(kf);
    SLAM::SourceMapPoint* p = f.editor.addPoint(AR::Math::Vec3F(1.0f, 2.0f, 3.0f));
    // The two coordinates lie on either side of the rounding limit: 12.49 goes down to 12 and 12.5
    // up to 13.
    f.editor.observe(p, kf, true, AR::Math::Vec2F(12.49f, 12.5f));
    f.task->listen(keyframeIds({kf}), pointIds({p}));
    {
        // The capture lives in its own scope, so it covers just the run without a database. That
        // run returns before its timing and logging.
        VkTest::LogCapture log;
        f.run();
        EXPECT_TRUE(log.messages().empty());
    }
    // Still the reset value: the run did not get as far as the counters.
    EXPECT_EQ(f.task->getEvent().countingKPIs.RelocatorSyncTask_numkfsAdded, -1);
    f.connect();
    // Nothing is reported again before this run, so whatever it sends comes from the ids that
    // waited through the first one.
    f.run();
    ASSERT_EQ(f.database->packages.size(), 1u);
    const Package& package = f.last();
    EXPECT_EQ(std::string(package.mapId.c_str()), std::string(f.map->getMapId().id.getId().c_str()));
    EXPECT_EQ(package.mapIdNumber, f.map->getMapId().generation);
    ASSERT_EQ(package.keyframesNew.size(), 1u);
    EXPECT_EQ(package.keyframesNew[0].keyframeId, 1);
    // The keyframe has an image, yet the first message leaves it out: an image travels with an
    // update after finalising.
    EXPECT_FALSE(package.keyframesNew[0].image);
    ASSERT_EQ(package.pointsNew.size(), 1u);
    EXPECT_EQ(package.pointsNew[0].pointId, p->getId().uniqueId.get());
    ASSERT_EQ(package.observationsNew.size(), 1u);
    EXPECT_EQ(package.observationsNew[0].keyframeId, 1);
    EXPECT_EQ(package.observationsNew[0].inlier, 1);
    EXPECT_EQ(package.observationsNew[0].pos.getItem(0), 12);
    EXPECT_EQ(package.observationsNew[0].pos.getItem(1), 13);
    const SLAM::SyncEvent::CountingKPIs& kpis = f.task->getEvent().countingKPIs;
    EXPECT_EQ(kpis.RelocatorSyncTask_numObsChecked, 1);
    EXPECT_EQ(kpis.RelocatorSyncTask_numObsAdded, 1);
    EXPECT_EQ(kpis.RelocatorSyncTask_numMapptsAdded, 1);
    // Zero and not -1, because a run with ids writes all six counters, including those for which
    // it had nothing to send.
    EXPECT_EQ(kpis.RelocatorSyncTask_numMapptsRemoved, 0);
    EXPECT_EQ(kpis.RelocatorSyncTask_numkfsAdded, 1);
    EXPECT_EQ(kpis.RelocatorSyncTask_numkfsRemoved, 0);
}

TEST(RelocatorSyncTaskTest, ASecondRunWithoutReportsSendsNothingAndLogsZeroCounts) {
    SyncFixture f;
    f.connect();
    SLAM::SourceKeyframe* kf = f.editor.addKeyframe(1);
    SLAM::SourceMapPoint* p = f.editor.addPoint(AR::Math::Vec3F(1.0f, 2.0f, 3.0f));
    // The first run uses up the reported ids, so the next one starts with empty sets.
    f.task->listen(keyframeIds({kf}), pointIds({p}));
    f.run();
    ASSERT_EQ(f.database->packages.size(), 1u);
    // Started after the first run, so that just the idle run's two lines are captured.
    VkTest::LogCapture log;
    f.run();
    EXPECT_EQ(f.database->packages.size(), 1u);
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    const std::string first = messages[0];
    EXPECT_EQ(first.find("INFO: RelocatorSyncTask::execute(): Finished with "), 0u) << first;
    // The counts in brackets come from the map and stay at 1, while those of the run itself are 0.
    EXPECT_NE(first.find("processing for 0 keyframes (1 in map), 0 map points (1 in map) and 0 observations (0 updated)"),
              std::string::npos)
        << first;
    EXPECT_EQ(messages[1].find("INFO: RelocatorSyncTask ["), 0u) << messages[1];
    EXPECT_NE(messages[1].find("] DONE time overall: "), std::string::npos);
    const SLAM::SyncEvent::CountingKPIs& kpis = f.task->getEvent().countingKPIs;
    const int32_t counters[] = {kpis.RelocatorSyncTask_numObsChecked,  kpis.RelocatorSyncTask_numObsAdded,
                                kpis.RelocatorSyncTask_numMapptsAdded, kpis.RelocatorSyncTask_numMapptsRemoved,
                                kpis.RelocatorSyncTask_numkfsAdded,    kpis.RelocatorSyncTask_numkfsRemoved};
    // An idle run does not reach the code that writes the counters, so the reset value remains.
    for (int32_t c : counters) EXPECT_EQ(c, -1);
    // Below level 4 the lines are not written.
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    const int level = logger.getLevel();
    // The task writes its lines from LEVEL_INFO upwards; LEVEL_DEBUG ranks below that in this
    // logger, so it silences them.
    logger.setLevel(AR::Common::Logger::LEVEL_DEBUG);
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_DEBUG);
    f.run();
    // The logger is shared by the whole process, so its level is put back before the check; a
    // failing check then cannot leave it changed for other tests.
    logger.setLevel(level);
    EXPECT_TRUE(quiet.messages().empty());
}

TEST(RelocatorSyncTaskTest, AnOutlierPointIsNewFirstAndAnOutlierOnlyAfterARevisionChange) {
    SyncFixture f;
    f.connect();
    SLAM::SourceKeyframe* kf = f.editor.addKeyframe(1);
    SLAM::SourceMapPoint* p = f.editor.addPoint(AR::Math::Vec3F(1.0f, 2.0f, 3.0f));
    f.editor.observe(p, kf);
    // Made an outlier before its first report, so the task meets the point for the first time in
    // this state.
    ASSERT_TRUE(f.map->makeMapPointOutlier(p->getId()));
    f.task->listen(keyframeIds({}), pointIds({p}));
    f.run();
    EXPECT_EQ(f.last().pointsNew.size(), 1u);
    EXPECT_TRUE(f.last().pointsOutlier.empty());
    // Touched again without a change: nothing about the point.
    f.task->listen(keyframeIds({}), pointIds({p}));
    f.run();
    // The id was collected, so a package does go out, but the stored revision equals the point's
    // and the lists stay empty.
    EXPECT_TRUE(f.last().pointsNew.empty());
    EXPECT_TRUE(f.last().pointsOutlier.empty());
    EXPECT_TRUE(f.last().pointsUpdated.empty());
    // Only a changed point revision makes the task look at the inlier state again, so it is raised
    // here by hand.
    p->incPointRevision();
    f.task->listen(keyframeIds({}), pointIds({p}));
    f.run();
    ASSERT_EQ(f.last().pointsOutlier.size(), 1u);
    EXPECT_EQ(f.last().pointsOutlier[0].pointId, p->getId().uniqueId.get());
    EXPECT_EQ(f.task->getEvent().countingKPIs.RelocatorSyncTask_numMapptsRemoved, 1);
}

// Follows one observation through its three states: held back without an image, sent as new once
// there is one, and updated when its inlier state was changed.
TEST(RelocatorSyncTaskTest, AnObservationWaitsForItsKeyframesImage) {
    SyncFixture f;
    f.connect();
    SLAM::SourceKeyframe* kf = f.editor.addKeyframe(1);
    SLAM::SourceMapPoint* p = f.editor.addPoint(AR::Math::Vec3F(1.0f, 2.0f, 3.0f));
    const SLAM::ObservationId obs = f.editor.observe(p, kf);
    // Reported while the keyframe has no image: the point is sent, the observation is not.
    f.task->listen(keyframeIds({kf}), pointIds({p}));
    f.run();
    EXPECT_EQ(f.last().pointsNew.size(), 1u);
    EXPECT_TRUE(f.last().observationsNew.empty());
    RelocatorSyncTask::MapData& data = f.task->getMapData(f.map->getMapId());
    // The record's address stays the same over the later runs, because the point stays in the map
    // and records do not move inside their blocks.
    RelocatorSyncTask::MapPointInfo* info = data.mapPointInfos.find(p->getId().uniqueId.get())->second;
    // The marker in the entry is what makes the next touch try again.
    EXPECT_EQ(RelocatorSyncTask::getObsRev(info->obsRevs, obs.uniqueId.get()), RelocatorSyncTask::INVALID_OBSREV);
    // The image comes; the point is touched again without an observation change.
    giveImage(kf);
    // The point's observation revision has not changed since the first run, so this goes through
    // the branch that looks just for entries still holding the marker.
    f.task->listen(keyframeIds({}), pointIds({p}));
    f.run();
    ASSERT_EQ(f.last().observationsNew.size(), 1u);
    EXPECT_EQ(f.last().observationsNew[0].pointId, p->getId().uniqueId.get());
    EXPECT_NE(RelocatorSyncTask::getObsRev(info->obsRevs, obs.uniqueId.get()), RelocatorSyncTask::INVALID_OBSREV);
    // Flipped out and back in between two runs: one update with the state now.
    ASSERT_TRUE(f.map->makeObservationOutlier(p->getId(), obs, kf->getId()));
    // Two changes leave the inlier state as it was but not the revision. The task compares
    // revisions, so one update goes out although the state is the same as before.
    ASSERT_TRUE(f.map->makeObservationInlier(p->getId(), obs, kf->getId()));
    f.task->listen(keyframeIds({}), pointIds({p}));
    f.run();
    EXPECT_TRUE(f.last().observationsNew.empty());
    ASSERT_EQ(f.last().observationsUpdated.size(), 1u);
    EXPECT_EQ(f.last().observationsUpdated[0].inlier, 1);
}

TEST(RelocatorSyncTaskTest, ImagesTravelOnlyWithTheFirstUpdateAfterFinalising) {
    SyncFixture f;
    f.connect();
    SLAM::SourceKeyframe* early = f.editor.addKeyframe(1);
    giveImage(early);
    SLAM::SourceKeyframe* late = f.editor.addKeyframe(2);
    giveImage(late);
    // Finalised before its first report, so it is recorded as such and its later updates find no
    // change of the flag.
    ASSERT_TRUE(late->finalize(false, false));
    ASSERT_FALSE(early->isFinalized());
    f.task->listen(keyframeIds({early, late}), pointIds({}));
    f.run();
    ASSERT_EQ(f.last().keyframesNew.size(), 2u);
    // Neither first message has an image, whether the keyframe was finalised or not.
    for (uint32_t i = 0; i < 2; ++i) EXPECT_FALSE(f.last().keyframesNew[i].image);
    // Finalised between its first message and its first update, which is the one change that sends
    // an image.
    ASSERT_TRUE(early->finalize(false, false));
    for (int round = 0; round < 2; ++round) {
        // Each round moves both keyframes.
        early->getPoseForUpdate();
        // Asking for the pose for update is enough to count as a move: both keyframes then appear
        // among the updates of the round.
        late->getPoseForUpdate();
        f.task->listen(keyframeIds({early, late}), pointIds({}));
        f.run();
        ASSERT_EQ(f.last().keyframesUpdated.size(), 2u);
        for (uint32_t i = 0; i < 2; ++i) {
            const IFeatureDatabase::MsgKeyframeUpdate& m = f.last().keyframesUpdated[i];
            // Round 0 sees keyframe 1 go from 0 to 1 and sends its image. In round 1 the recorded
            // flag is 1 already, and for keyframe 2 it was 1 from the start.
            const bool carries = round == 0 && m.keyframeId == 1;
            EXPECT_EQ(bool(m.image), carries) << round << " " << m.keyframeId;
            if (carries) {
                // The same object and not merely equal contents: the message shares the keyframe's
                // image stack.
                EXPECT_EQ(m.image.get(), early->getCameraImage().get());
            }
        }
    }
}

TEST(RelocatorSyncTaskTest, RemovalsTravelOnceThroughTheRemovedList) {
    SyncFixture f;
    f.connect();
    SLAM::SourceKeyframe* a = f.editor.addKeyframe(1);
    SLAM::SourceKeyframe* b = f.editor.addKeyframe(2);
    SLAM::SourceMapPoint* p = f.editor.addPoint(AR::Math::Vec3F(1.0f, 2.0f, 3.0f));
    f.task->listen(keyframeIds({a, b}), pointIds({p}));
    f.run();
    // Reported, then removed before the run: no message about them.
    const SLAM::KeyframeId bId = b->getId();
    f.task->listen(keyframeIds({b}), pointIds({p}));
    ASSERT_TRUE(f.map->removeMapPoint(p->getId()));
    ASSERT_TRUE(f.map->removeKeyframe(bId));
    // Both lookups give null. The keyframe is announced through the map's list of removed ones,
    // while nothing is sent for the point.
    f.run();
    EXPECT_TRUE(f.last().keyframesUpdated.empty());
    EXPECT_TRUE(f.last().pointsOutlier.empty());
    ASSERT_EQ(f.last().keyframesRemoved.size(), 1u);
    EXPECT_EQ(f.last().keyframesRemoved[0].keyframeId, 2);
    // A package needs at least one collected id, so the unchanged keyframe 1 is reported to get
    // one. Its removed list must be empty, as the task remembers how far it has read the map's
    // list.
    f.task->listen(keyframeIds({a}), pointIds({}));
    f.run();
    EXPECT_TRUE(f.last().keyframesRemoved.empty());
}

// Over a long walk points come and go while the map stays the same size: the
// records of points gone and of keyframes removed are let go, and new points
// take the freed records, so the record storage stops growing.
TEST(RelocatorSyncTaskTest, RecordsOfRemovedPointsAndKeyframesAreLetGo) {
    SyncFixture f;
    f.connect();
    SLAM::SourceKeyframe* a = f.editor.addKeyframe(1);
    giveImage(a);
    // Twelve rounds make 3600 points. Without reuse their records would fill four blocks of 1024.
    const uint32_t kPerRound = 300;
    size_t blocksAfterFirstRounds = 0;
    for (int round = 0; round < 12; ++round) {
        SLAM::SourceKeyframe* b = f.editor.addKeyframe(static_cast<uint16_t>(2 + round));
        giveImage(b);
        SLAM::MapPointIdVector made;
        for (uint32_t i = 0; i < kPerRound; ++i) {
            SLAM::SourceMapPoint* p = f.editor.addPoint(AR::Math::Vec3F(float(i), 0.0f, 3.0f));
            f.editor.observe(p, a, true, AR::Math::Vec2F(20.0f, 20.0f));
            f.editor.observe(p, b, true, AR::Math::Vec2F(30.0f, 30.0f));
            made.push_back(p->getId());
        }
        // Keyframe 1 is not reported here. It takes part through its image alone, which is enough
        // for its observations to be sent.
        f.task->listen(keyframeIds({b}), made);
        f.run();
        EXPECT_EQ(f.last().pointsNew.size(), kPerRound);
        // Each point is seen by two keyframes that both have an image, so 300 points give 600
        // observations.
        EXPECT_EQ(f.last().observationsNew.size(), 2 * kPerRound);
        // The round's points go with their keyframe, as the remover takes them.
        const SLAM::KeyframeId bId = b->getId();
        // Done after the run, so the removal of this keyframe goes out with the following round's
        // package.
        ASSERT_TRUE(f.map->removeKeyframe(bId));
        for (const SLAM::MapPointId& id : made) ASSERT_TRUE(f.map->removeMapPoint(id));
        // Three rounds have needed at most 900 records, which fit into one block; the storage must
        // not grow beyond this in the nine rounds that follow.
        if (round == 2) blocksAfterFirstRounds = f.task->getMapData(f.map->getMapId()).mapPointInfoBlocks.size();
    }
    // The last round's removals are still unsent, and this report gives the task a reason to run
    // once more.
    f.task->listen(keyframeIds({a}), pointIds({}));
    f.run();
    ASSERT_EQ(f.last().keyframesRemoved.size(), 1u);
    // The last round has index 11, so its keyframe had the id 2 + 11 = 13. The earlier ones were
    // announced in the rounds after them.
    EXPECT_EQ(f.last().keyframesRemoved[0].keyframeId, 13);
    const RelocatorSyncTask::MapData& data = f.task->getMapData(f.map->getMapId());
    // 3600 points were sent; a sweep comes once the records pass twice the
    // map's points and 64, so at most one round's records wait for the next.
    EXPECT_LE(data.mapPointInfos.size(), size_t(kPerRound) + 64u);
    EXPECT_GT(blocksAfterFirstRounds, 0u);
    // Equal block counts show that later points took freed records instead of new ones.
    EXPECT_EQ(data.mapPointInfoBlocks.size(), blocksAfterFirstRounds);
    // The entries of the twelve removed keyframes were erased with their removal messages, which
    // leaves keyframe 1 alone.
    ASSERT_EQ(data.keyframeInfos.size(), 1u);
    EXPECT_TRUE(data.keyframeInfos.find(1) != data.keyframeInfos.end());
    // A freed record starts over: a new point is sent as new with its observation.
    SLAM::SourceMapPoint* fresh = f.editor.addPoint(AR::Math::Vec3F(0.5f, 0.5f, 3.0f));
    // If a recycled record kept its old observation revisions, the task would take this
    // observation for one already sent and it would be missing from the list of new ones.
    f.editor.observe(fresh, a, true, AR::Math::Vec2F(40.0f, 40.0f));
    f.task->listen(keyframeIds({}), pointIds({fresh}));
    f.run();
    ASSERT_EQ(f.last().pointsNew.size(), 1u);
    EXPECT_EQ(f.last().pointsNew[0].pointId, fresh->getId().uniqueId.get());
    ASSERT_EQ(f.last().observationsNew.size(), 1u);
    EXPECT_EQ(f.last().observationsNew[0].pos.getItem(0), 40);
}

// A model of the relocator's database: it applies every package.
struct Model {
    struct Point {
        AR::Math::Vec3F position;
        bool outlier;
    };
    void apply(const Package& package) {
        if (std::string(package.mapId.c_str()) != mapName || package.mapIdNumber != generation) {
            // A new generation starts from nothing, as the relocator does.
            keyframes.clear();
            points.clear();
            observations.clear();
            mapName = package.mapId.c_str();
            generation = package.mapIdNumber;
        }
        for (uint32_t i = 0; i < package.keyframesNew.size(); ++i) {
            // The same keyframe announced twice would mean that the task lost or ignored its
            // record.
            EXPECT_EQ(keyframes.count(package.keyframesNew[i].keyframeId), 0u);
            keyframes[package.keyframesNew[i].keyframeId] = package.keyframesNew[i].pose;
        }
        for (uint32_t i = 0; i < package.keyframesUpdated.size(); ++i) {
            // An update must follow a first message; operator[] would otherwise create the entry
            // quietly and hide the mistake.
            EXPECT_EQ(keyframes.count(package.keyframesUpdated[i].keyframeId), 1u);
            keyframes[package.keyframesUpdated[i].keyframeId] = package.keyframesUpdated[i].pose;
        }
        // The observations of a removed keyframe stay in the model, and expectEquals does not look
        // for such leftovers.
        for (uint32_t i = 0; i < package.keyframesRemoved.size(); ++i) keyframes.erase(package.keyframesRemoved[i].keyframeId);
        for (uint32_t i = 0; i < package.pointsNew.size(); ++i) {
            EXPECT_EQ(points.count(package.pointsNew[i].pointId), 0u);
            points[package.pointsNew[i].pointId] = Point{package.pointsNew[i].position, false};
        }
        for (uint32_t i = 0; i < package.pointsUpdated.size(); ++i) {
            // The task sends an update just for inliers, so the message also clears an earlier
            // outlier mark.
            points[package.pointsUpdated[i].pointId] = Point{package.pointsUpdated[i].position, false};
        }
        // Marks the point and keeps its last position, since the message brings none.
        for (uint32_t i = 0; i < package.pointsOutlier.size(); ++i) points[package.pointsOutlier[i].pointId].outlier = true;
        for (uint32_t i = 0; i < package.observationsNew.size(); ++i) {
            const IFeatureDatabase::MsgObsNew& m = package.observationsNew[i];
            observations[std::make_pair(m.pointId, m.keyframeId)] = m.inlier;
        }
        for (uint32_t i = 0; i < package.observationsUpdated.size(); ++i) {
            const IFeatureDatabase::MsgObsUpdate& m = package.observationsUpdated[i];
            // The task may update just what it has sent as new, so the pair of point and keyframe
            // has to be known already.
            EXPECT_EQ(observations.count(std::make_pair(m.pointId, m.keyframeId)), 1u);
            observations[std::make_pair(m.pointId, m.keyframeId)] = m.inlier;
        }
    }

    // Every keyframe, point and observation of the map is known with its
    // current values; removed keyframes are gone. (Removed points and
    // observations have no message: the relocator keeps them.)
    void expectEquals(SLAM::SourceMap* map, const std::string& when) const {
        // Walks the map and looks each element up in the model. The numbers are compared exactly,
        // because they are copied along the way and not computed anew.
        const SLAM::SourceKeyframeVectorWithUniqueId& kfs = map->getKeyframeSet().getKeyframes();
        size_t numKeyframes = 0;
        for (auto it = kfs.begin(); it != kfs.end(); ++it) {
            ++numKeyframes;
            const uint16_t uid = (*it)->getId().uniqueId.get();
            auto found = keyframes.find(uid);
            // A failed ASSERT returns from this function alone, so the caller has to ask for a
            // fatal failure itself.
            ASSERT_NE(found, keyframes.end()) << when << " keyframe " << uid;
            const SLAM::Pose& pose = (*it)->getInversePose();
            for (int k = 0; k < 3; ++k) EXPECT_EQ(found->second.translation().getItem(k), pose.translation().getItem(k)) << when;
        }
        // The loop finds keyframes missing from the model; the equal count also finds those that
        // should have been removed from it.
        EXPECT_EQ(keyframes.size(), numKeyframes) << when;
        const SLAM::SourceMapPointVectorWithUniqueId& all = map->getMapPointSet().getMapPoints();
        for (auto it = all.begin(); it != all.end(); ++it) {
            const SLAM::SourceMapPoint& p = **it;
            const uint32_t id = p.getId().uniqueId.get();
            auto found = points.find(id);
            ASSERT_NE(found, points.end()) << when << " point " << id;
            if (p.isInlier()) {
                EXPECT_FALSE(found->second.outlier) << when << " point " << id;
                // Positions are compared for inliers only: an outlier message has no position, so
                // the model may hold an older one.
                for (int k = 0; k < 3; ++k) EXPECT_EQ(found->second.position.getItem(k), p.getPosition().getItem(k)) << when;
            } else {
                EXPECT_TRUE(found->second.outlier) << when << " point " << id;
            }
            for (auto o = p.getObservations().begin(); o != p.getObservations().end(); ++o) {
                auto seen = observations.find(std::make_pair(id, (*o)->getKeyframeId().uniqueId.get()));
                // Holds because every keyframe of the random edits gets an image at once; an
                // observation held back for want of one would be missing here.
                ASSERT_NE(seen, observations.end()) << when << " observation of " << id;
                EXPECT_EQ(seen->second, (*o)->inlier ? 1 : 0) << when;
            }
        }
    }

    std::string mapName;
    uint16_t generation = 0;
    std::map<uint16_t, SLAM::Pose> keyframes;
    std::map<uint32_t, Point> points;
    std::map<std::pair<uint32_t, uint16_t>, uint16_t> observations;
};

// Seeded random edits, each reported and followed by a run.
void randomEdits(SyncFixture& f, Model& model, VkTest::Random& random, uint16_t& nextKeyframe, int steps,
                 const char* phase) {
    // Own lists of the living elements, read from the map at the start so that a second call after
    // a clear does not use old pointers. The loop has to keep them in step with its edits.
    std::vector<SLAM::SourceKeyframe*> keyframes;
    std::vector<SLAM::SourceMapPoint*> points;
    const SLAM::SourceKeyframeVectorWithUniqueId& kfs = f.map->getKeyframeSet().getKeyframes();
    for (auto it = kfs.begin(); it != kfs.end(); ++it) keyframes.push_back(it->get());
    const SLAM::SourceMapPointVectorWithUniqueId& all = f.map->getMapPointSet().getMapPoints();
    for (auto it = all.begin(); it != all.end(); ++it) points.push_back(it->get());
    for (int step = 0; step < steps; ++step) {
        SLAM::KeyframeIdVector touchedKeyframes;
        SLAM::MapPointIdVector touchedPoints;
        // Cutting off the fraction of a number from 0 to 7 gives the actions 0 to 6.
        const int action = int(random.uniform(0.0, 7.0));
        // Also taken when no keyframe is left, so the other actions have one to choose from.
        if (action == 0 || keyframes.empty()) {
            SLAM::SourceKeyframe* kf = f.editor.addKeyframeAt(nextKeyframe++, AR::Math::Vec3F(float(step), 0.0f, 0.0f));
            giveImage(kf);
            keyframes.push_back(kf);
            touchedKeyframes.push_back(kf->getId());
        } else if (action == 1) {
            SLAM::SourceMapPoint* p = f.editor.addPoint(AR::Math::Vec3F(float(random.uniform(-1, 1)), 0.5f, 3.0f));
            // Up to three distinct keyframes: a keyframe sees a point once.
            const size_t n = std::min<size_t>(keyframes.size(), 1 + size_t(random.uniform(0.0, 3.0)));
            // The small amount taken off the upper limit keeps the index below the size.
            const size_t start = size_t(random.uniform(0.0, double(keyframes.size()) - 1e-9));
            for (size_t k = 0; k < n; ++k) {
                // Wraps around at the end: with 5 keyframes, start 4 and n 3 it takes 4, 0 and 1,
                // which are all different.
                SLAM::SourceKeyframe* kf = keyframes[(start + k) % keyframes.size()];
                f.editor.observe(p, kf, true, AR::Math::Vec2F(float(random.uniform(0, 640)), float(random.uniform(0, 480))));
                touchedKeyframes.push_back(kf->getId());
            }
            points.push_back(p);
            touchedPoints.push_back(p->getId());
        } else if (action == 2) {
            SLAM::SourceKeyframe* kf = keyframes[size_t(random.uniform(0.0, double(keyframes.size()) - 1e-9))];
            SLAM::Pose moved = kf->getPoseForUpdate();
            moved.translation().getItem(0) += 0.1f;
            kf->setPose(moved);
            touchedKeyframes.push_back(kf->getId());
        } else if (action == 3 && !points.empty()) {
            SLAM::SourceMapPoint* p = points[size_t(random.uniform(0.0, double(points.size()) - 1e-9))];
            p->getPositionForUpdate().getItem(2) += 0.25f;
            touchedPoints.push_back(p->getId());
        } else if (action == 4 && !points.empty()) {
            SLAM::SourceMapPoint* p = points[size_t(random.uniform(0.0, double(points.size()) - 1e-9))];
            // A point that is an outlier already is still reported, which covers a touch without a
            // change.
            if (p->isInlier()) f.map->makeMapPointOutlier(p->getId());
            touchedPoints.push_back(p->getId());
        } else if (action == 5 && !points.empty()) {
            // Flip one observation's inlier state.
            SLAM::SourceMapPoint* p = points[size_t(random.uniform(0.0, double(points.size()) - 1e-9))];
            for (auto o = p->getObservations().begin(); o != p->getObservations().end(); ++o) {
                // Both ids are copied before the flip, so the calls do not depend on the
                // observation while it is being changed.
                const SLAM::ObservationId obs = (*o)->getId();
                const SLAM::KeyframeId kf = (*o)->getKeyframeId();
                if ((*o)->inlier) {
                    f.map->makeObservationOutlier(p->getId(), obs, kf);
                } else {
                    f.map->makeObservationInlier(p->getId(), obs, kf);
                }
                break;
            }
            touchedPoints.push_back(p->getId());
        } else if (action == 6 && keyframes.size() > 2) {
            // Asks for more than two keyframes, so at least two remain after the removal.
            const size_t index = size_t(random.uniform(0.0, double(keyframes.size()) - 1e-9));
            const SLAM::KeyframeId id = keyframes[index]->getId();
            touchedKeyframes.push_back(id);
            // Its points lose an observation: they are touched too.
            const SLAM::SourceKeyframe::ObservationVector& seen = keyframes[index]->getObservations();
            // Has to be read before the removal, since the list belongs to the keyframe.
            for (uint32_t i = 0; i < seen.size(); ++i) touchedPoints.push_back(seen[i].mapPointId);
            ASSERT_TRUE(f.map->removeKeyframe(id));
            // The map no longer holds this keyframe, so its pointer must not be chosen by a later
            // step.
            keyframes.erase(keyframes.begin() + std::ptrdiff_t(index));
        }
        // An action whose condition was not met ends up here with empty lists. The run then sends
        // nothing, and the map must still equal the model.
        f.task->listen(touchedKeyframes, touchedPoints);
        const size_t before = f.database->packages.size();
        f.run();
        // A run adds one package or none, so just those that came since the last step are applied.
        for (size_t i = before; i < f.database->packages.size(); ++i) model.apply(f.database->packages[i]);
        model.expectEquals(f.map, std::string(phase) + " step " + std::to_string(step));
        // Stops at the first step that went wrong, because later ones would repeat the same
        // difference.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(RelocatorSyncTaskTest, AModelDatabaseFollowsRandomEditsAndAReloadedMap) {
    SyncFixture f;
    f.connect();
    Model model;
    // A fixed seed, so that a failure comes back at the same step.
    VkTest::Random random(5);
    uint16_t nextKeyframe = 0;
    randomEdits(f, model, random, nextKeyframe, 200, "first");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Cleared and refilled with the same ids, as a loaded map does.
    f.map->clear();
    // Starting again at 0 makes the new keyframes collide with ids already sent. Only the map's
    // new generation tells the task to forget them; otherwise they would go out as updates, which
    // the emptied model does not know.
    nextKeyframe = 0;
    randomEdits(f, model, random, nextKeyframe, 200, "reloaded");
}

// The two reporters and the running thread share the task's collected sets. Each id must be
// announced exactly once, whichever run it falls into.
TEST(RelocatorSyncTaskTest, ListenFromTwoThreadsWhileRunsGoOnLosesNoId) {
    SyncFixture f;
    f.connect();
    // Keyframes 0 .. 399 exist; two threads report them while runs go on.
    std::vector<SLAM::SourceKeyframe*> keyframes;
    // All keyframes are made before the threads start, so the map is not edited while runs read
    // it.
    for (uint16_t k = 0; k < 400; ++k) keyframes.push_back(f.editor.addKeyframe(k));
    AR::Common::Logger& logger = AR::Common::Logger::getInstance();
    const int level = logger.getLevel();
    // The runs follow each other without a pause, and each would write two lines at the info
    // level.
    logger.setLevel(AR::Common::Logger::LEVEL_WARNING);
    std::atomic<bool> done(false);
    std::thread runs([&] {
        while (!done.load()) f.run();
        // Once more after the flag is seen: ids reported after the loop's last swap would
        // otherwise stay behind in the collected sets.
        f.run();
    });
    std::thread first([&] {
        // Even ids here and odd ones in the other thread, 200 each, one id per call so that the
        // lock is taken often.
        for (uint16_t k = 0; k < 400; k += 2) f.task->listen(keyframeIds({keyframes[k]}), pointIds({}));
    });
    std::thread second([&] {
        for (uint16_t k = 1; k < 400; k += 2) f.task->listen(keyframeIds({keyframes[k]}), pointIds({}));
    });
    first.join();
    second.join();
    // Set after both reporters have ended, so the final run finds everything they have reported.
    done = true;
    // The packages are read after this join, when no thread adds to them any more.
    runs.join();
    logger.setLevel(level);
    std::set<uint16_t> announced;
    for (const Package& package : f.database->packages) {
        for (uint32_t i = 0; i < package.keyframesNew.size(); ++i) {
            // insert reports false for an id already in the set, that is, for a keyframe announced
            // by two runs.
            EXPECT_TRUE(announced.insert(package.keyframesNew[i].keyframeId).second);
        }
    }
    // Together with the check above: none of the 400 was lost and none was sent twice.
    EXPECT_EQ(announced.size(), 400u);
}

}  // namespace
