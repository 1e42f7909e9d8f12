// The relocaliser fed by the mapper's own relocator synchronisation task: a
// source map of rendered keyframes of the room, their map points on the room's
// true geometry, the keyframe images offered as the mapping bridge offers them;
// the task's packages build the database, new views relocalise to their true
// pose, and the map's later changes (an observation made an outlier, a moved
// point, a removed keyframe) reach the database.
#include "FeatureSetTestSupport.h"

#include "Relocator/Relocator.h"
#include "RelocatorTest/RoomScene.h"

#include "SLAM/Mapper/RelocatorSyncTask/RelocatorSyncTask.h"
#include "SLAM/map/SourceMap.h"
#include "SourceMapTestSupport.h"

#include "AR/Common/SmartPtr.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Relocator::TargetIdentifier;
using RelocatorTest::roomCameraPose;
typedef AR::Math::SE3<float> SE3F;

// Holds both ends of the synchronisation: the source map, changed through the editor, and the
// relocaliser, whose database the task fills. Tests change the map, report the touched ids with
// listen(), call run(), then inspect target().
class RelocatorSyncSceneTest : public testing::Test {
protected:
    void SetUp() override {
        SlamMapTest::defaultConfig(slamConfig);
        map = SLAM::SourceMap::create(slamConfig, nullptr);
        map->getCameras().push_back(room.camera);
        editor = SlamMapTest::SourceMapEditor(map);
        task.reset(new SLAM::Mapper::RelocatorSyncTask(slamConfig));
        relocator = new Relocator::Relocator();
        ASSERT_TRUE(room.setUp(*relocator));
        // The task gets a counted reference to the same object the fixture holds, so packages it
        // sends change the database that the tests read through the fixture's pointer.
        task->setFeatureDatabase(AR::Common::SmartPtr<Relocator::IFeatureDatabase>(relocator.get()));
        // As the mapping bridge announces its map.
        relocator->createMap(map->getMapId().id.getId());
    }
    void TearDown() override {
        // The task goes before the map it was executed on is destroyed; the fixture's own pointer
        // releases the relocaliser later.
        task.reset();
        SLAM::SourceMap::destroy(map);
    }

    // A keyframe of the map with its own image, a map point and observation
    // per keypoint; its image offered to the relocaliser and its ids reported
    // to the task, as the mapper's keyframe insertion does.
    SLAM::SourceKeyframe* addKeyframe(uint16_t uid, const VkSequence::Pose& T_WC, uint64_t timestamp) {
        AR::CV::Image8 image;
        room.render(T_WC, image);
        // Stamped before the image goes into the pyramid and to the relocaliser, so both are given
        // the same timestamp.
        image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(timestamp));
        SLAM::ImagePyramid pyramid;
        pyramid.setNumLevels(3);
        pyramid.setCopyInput(true);
        pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
        // The map takes the inverse of T_WC, and relocalised poses are compared with that same
        // inverse further down.
        SLAM::SourceKeyframe* keyframe = editor.addKeyframe(uid, SE3F(T_WC.inverse()));
        keyframe->cloneCameraImage(pyramid);
        SLAM::KeyframeIdVector keyframes;
        keyframes.push_back(keyframe->getId());
        SLAM::MapPointIdVector points;
        // Keypoints come from the relocaliser's own feature set, so room.setUp() must have run on
        // it. A new map point is added per observation, so a spot seen by two keyframes yields two
        // points and no point is shared between keyframes.
        for (const RelocatorTest::RoomObservation& o : room.observe(*relocator->getFeatureSet(), T_WC, image)) {
            SLAM::SourceMapPoint* point = editor.addPoint(o.point);
            editor.observe(point, keyframe, true, AR::Math::Vec2F(float(o.u), float(o.v)));
            points.push_back(point->getId());
        }
        relocator->insertKeyframeImage(image);
        // Reports the ids for a later run(), so several keyframes can be added and then handed
        // over by one execution.
        task->listen(keyframes, points);
        return keyframe;
    }

    void run() {
        // Clears the event's counters, so a second run within a test does not start from the
        // counts of the first.
        task->getEvent().countingKPIs.kpiReset();
        task->execute(map);
    }

    bool relocate(const VkSequence::Pose& T_WC) {
        AR::CV::Image8 image;
        room.render(T_WC, image);
        AR::CV::ImagePyramid<unsigned char, 8> pyramid;
        // An EXPECT, because the fatal ASSERT macros return without a value and cannot be used in
        // a function that returns bool.
        EXPECT_TRUE(RelocatorTest::RoomScene::pyramidOf(image, pyramid));
        return relocator->relocate(pyramid);
    }

    // Dereferences the lookup directly, so the target must exist; createMap() in SetUp() sees to
    // that. Tests call this again after a run instead of holding on to the reference.
    const Relocator::Target& target() { return *relocator->getFeatureSet()->getTarget(TargetIdentifier()); }

    RelocatorTest::RoomScene room;
    SLAM::Config_Vesko slamConfig;
    SLAM::SourceMap* map = nullptr;
    // A placeholder without a map until SetUp() assigns the real editor.
    SlamMapTest::SourceMapEditor editor = SlamMapTest::SourceMapEditor(nullptr);
    std::unique_ptr<SLAM::Mapper::RelocatorSyncTask> task;
    AR::Common::SmartPtr<Relocator::Relocator> relocator;
};

TEST_F(RelocatorSyncSceneTest, TheTasksPackagesBuildADatabaseThatRelocalises) {
    const std::vector<VkSequence::Pose> keyframes = RelocatorTest::roomKeyframePoses();
    // Keyframe ids start at 1 while the poses are indexed from 0: k = 2 gives keyframe 3 with
    // timestamp 3000 ns.
    for (uint16_t k = 0; k < 3; ++k) addKeyframe(uint16_t(k + 1), keyframes[k], 1000u * (k + 1));
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        run();
        // The first message is read only when the expectation fails, so indexing the list is valid
        // even though it is empty on success.
        EXPECT_TRUE(log.messages().empty()) << log.messages()[0];
    }
    ASSERT_EQ(target().keyframes.size(), 3u);
    EXPECT_EQ(uint16_t(target().mapIdNumber), map->getMapId().generation);
    // No offered image may be left waiting once the packages for all three keyframes have been
    // processed.
    EXPECT_EQ(relocator->getKeyframeImageManager().numCached(), 0u);
    // Every stored position is the map point's own.
    uint32_t stored = 0;
    for (const SLAM::SourceMapPoint::Ptr& point : map->getMapPointSet().getMapPoints()) {
        const uint32_t id = point->getId().uniqueId.get();
        // The point id is the index into the stored points, so the range is checked before the
        // lookup. The flag then shows that the slot really holds a position, and the coordinates
        // must match exactly, not roughly.
        ASSERT_LT(id, target().points.size());
        const Relocator::SourcePointStorage::PointData& entry = target().points.getPoints()[id];
        ASSERT_TRUE(entry.flags & Relocator::SourcePointStorage::FLAG_POSITION_STORED);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(entry.position.getItem(j), point->getPosition().getItem(j));
        ++stored;
    }
    // Guards against the loop above passing on an empty or nearly empty map.
    EXPECT_GT(stored, 300u);
    for (uint16_t kf = 1; kf <= 3; ++kf) EXPECT_GT(target().getKeyframe(kf)->features.size(), 200u) << kf;

    int relocated = 0;
    for (const VkSequence::Pose& T_WC : RelocatorTest::roomNearViews()) {
        VkTest::LogCapture log;
        // A view that does not relocalise is skipped, not failed; the total after the loop decides
        // whether enough of them succeeded.
        if (!relocate(T_WC)) continue;
        ASSERT_EQ(relocator->getRelocatedPoses().size(), 1u);
        EXPECT_TRUE(relocator->getRelocatedPoses()[0].first == TargetIdentifier());
        // The capture is created anew for every view, so exactly one such message must come from
        // this relocalisation.
        EXPECT_EQ(log.countStartingWith("AR DEBUG: Relocator::relocate(): Relocated on frame "), 1);
        double position = 0, angle = 0;
        RelocatorTest::poseError(relocator->getRelocatedPoses()[0].second, SE3F(T_WC.inverse()), position, angle);
        const VkSequence::Vec3& at = T_WC.translation();
        EXPECT_LT(position, 0.01) << at.getItem(0) << " " << at.getItem(1);
        EXPECT_LT(angle, 0.5) << at.getItem(0) << " " << at.getItem(1);
        // Applies the same limits as the two expectations, so a view with a poor pose fails the
        // test and is also left out of the total.
        if (position < 0.01 && angle < 0.5) ++relocated;
        // Inlier ids and positions run in parallel: entry k of one belongs to entry k of the
        // other. The id is turned back into a map point, whose position must be the one reported.
        for (uint32_t k = 0; k < relocator->getPoseEstimationInliers().size(); ++k) {
            const SLAM::SourceMapPoint* point = map->getMapPointSet().getMapPoint(
                SlamMapTest::pointUid(relocator->getPoseEstimationInliers()[k]));
            ASSERT_NE(point, nullptr);
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(relocator->getPoseEstimationInlierPos3Ds()[k].getItem(j), point->getPosition().getItem(j));
        }
    }
    EXPECT_GE(relocated, 9);
    // Straight up: no keyframe looked there.
    EXPECT_FALSE(relocate(roomCameraPose(VkSequence::Vec3(0.1, 0, 0), 0, 89)));
}

TEST_F(RelocatorSyncSceneTest, LaterChangesOfTheMapReachTheDatabase) {
    const std::vector<VkSequence::Pose> keyframes = RelocatorTest::roomKeyframePoses();
    SLAM::SourceKeyframe* first = addKeyframe(1, keyframes[0], 1000);
    SLAM::SourceKeyframe* second = addKeyframe(2, keyframes[1], 2000);
    run();
    ASSERT_EQ(target().keyframes.size(), 2u);
    // Noted now, because the keyframe can no longer be looked up once it is removed.
    const uint32_t secondFeatures = target().getKeyframe(2)->features.size();

    // An observation of the first keyframe made an outlier, a point moved.
    const SLAM::SourceKeyframe::Observation& seen = first->getObservations()[0];
    const uint32_t outlierPoint = seen.mapPointId.uniqueId.get();
    ASSERT_TRUE(map->makeObservationOutlier(seen.mapPointId, seen.observationId, first->getId()));
    // Taken from the second keyframe, so it is a different point from the outlier's and the two
    // changes can be checked separately.
    SLAM::SourceMapPoint* moved = map->getMapPointSet().getMapPoint(second->getObservations()[0].mapPointId);
    const uint32_t movedPoint = moved->getId().uniqueId.get();
    moved->setPosition(moved->getPosition() + AR::Math::Vec3F(0.0f, 0.0f, 0.25f));
    // A move takes three steps here: the new position, a raised revision and the point's id passed
    // to listen().
    moved->incPointRevision();
    SLAM::MapPointIdVector touched;
    touched.push_back(seen.mapPointId);
    touched.push_back(moved->getId());
    // The keyframe list is empty: the outlier observation is reported through the id of its point.
    task->listen(SLAM::KeyframeIdVector(), touched);
    run();
    uint32_t checked = 0;
    for (const Relocator::FeatureDB& f : target().getKeyframe(1)->features) {
        if (f.mapPointId != outlierPoint) continue;
        EXPECT_EQ(f.inlier, 0);
        // Counts the matches, since the loop would pass without testing anything if no feature
        // carried the point's id.
        ++checked;
    }
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(target().points.getPoints()[movedPoint].position.getItem(2), moved->getPosition().getItem(2));

    // The second keyframe removed: its features leave the tree.
    SLAM::MapPointIdVector observed;
    // The point ids are collected before the removal, while the keyframe and its observations can
    // still be read.
    for (const SLAM::SourceKeyframe::Observation& o : second->getObservations()) observed.push_back(o.mapPointId);
    ASSERT_TRUE(map->removeKeyframe(second->getId()));
    task->listen(SLAM::KeyframeIdVector(), observed);
    // Taken after the map lost the keyframe but before run(), so it still includes those features.
    // With 500 in all and 240 of them from the second keyframe, 260 must remain.
    const uint32_t before = relocator->getFeatureSet()->getNumFeatures();
    run();
    EXPECT_EQ(target().getKeyframe(2), nullptr);
    EXPECT_EQ(relocator->getFeatureSet()->getNumFeatures(), before - secondFeatures);
    // Counts what the tree's leaves hold, independently of the running total: exactly the first
    // keyframe's features may be left.
    EXPECT_EQ(RelocatorTest::storedInLeaves(relocator->getFeatureSet()->getTree()),
              uint64_t(target().getKeyframe(1)->features.size()));
}

}  // namespace
