// The mono keyframe insertion run through the mapper's queue on a textured
// plane seen by known cameras: results and texts, the inserted keyframe with
// its points and observations, the statistics line and the KPI event.
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframe.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"

#include "MapperTestSupport.h"
#include "SearchScene.h"

#include "SLAM/common/ImagePyramid.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "AR/CV/Image/ImageStack.h"
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SlamSearchTest::poseAt;

namespace SLAM {
namespace Mapper {

namespace {

// Takes the world point into the camera frame and divides by its z, giving coordinates on the
// plane z = 1. If pose * P is (0.5, 0, 2) the result is (0.25, 0). P must not lie at depth 0,
// because nothing here checks the divisor.
Vec2F normalised(const Pose& pose, const Vec3F& P) {
    const Vec3F X = pose * P;
    return Vec2F(X.getItem(0) / X.getItem(2), X.getItem(1) / X.getItem(2));
}

// Remembers the values of the latest notification and counts the calls, so a test can tell "not
// called" (calls 0, uniqueId -1) from "called with a zero value". Later calls overwrite the
// earlier values, hence the tests check calls as well.
class CountingReceiver : public KeyframeReceiver {
public:
    void onNewKeyframe(const AR::Common::RuntimeUniqueStringId& mapId, const SourceKeyframe& keyframe,
                       const AR::Common::Vector<Vec2F>& keypoints, float depth) override {
        ++calls;
        // The name is copied into a std::string, so the receiver holds no reference to the map id
        // after the callback returns.
        name = mapId.getId().c_str();
        uniqueId = keyframe.getId().uniqueId.get();
        numKeypoints = keypoints.size();
        averageDepth = depth;
    }
    int calls = 0;
    std::string name;
    int uniqueId = -1;
    size_t numKeypoints = 0;
    float averageDepth = 0.0f;
};

// A mapper whose map sees the plane of the search scene through its camera,
// with one keyframe (uid 1) already in it.
class AddKeyframeTest : public ::testing::Test {
protected:
    // The base state is built in the order in which the members are declared, not in the order of
    // this list. The constructor body relies on that: f, scene and the vectors exist by the time
    // it fills them.
    AddKeyframeTest() : quiet(AR::Common::Logger::LEVEL_WARNING), scene(SlamSearchTest::pinholeCamera(640, 480, 512.0f), 0.004f) {
        cameras.push_back(scene.camera);
        FrameInfo frame;
        // Both numbers reappear in the expectations: 42 in the "Frame 42" log lines of the mapping
        // decision, and the time stamp in the KPI event of the direct insertion.
        frame.frameIndex = 42;
        frame.timeStamp = 123456789ull;
        frames.push_back(frame);
        // The statistics line goes to the log.
        f.config.KPILogger.enabled = true;
        f.config.KPILogger.targetMask = MapperKPILogger::TARGET_CONSOLE;
        f.rebuild();
        map = f.manager().createSourceMap(nullptr);
        map->getCameras().push_back(scene.camera);
        // The keyframe sits at x = -0.1, while most tests put the new one at x = 0.1. The two
        // views are therefore about 0.2 apart, so the plane points are seen with parallax.
        first = makeKeyframe(1, poseAt(Vec3F(-0.1f, 0.02f, 0.0f), 0.01f, -0.02f, 0.0f));
        map->getKeyframeSet().addKeyframe(first);
    }

    // Renders a keyframe of the plane for the map's camera 0 but does not add it to the map. The
    // caller chooses the uid and must keep it distinct from the uid 1 that the constructor
    // inserts.
    SourceKeyframe::Ptr makeKeyframe(uint16_t uid, const Pose& pose) {
        return scene.makeKeyframe(uid, pose, map->getCamera(0));
    }

    // Candidates between the first keyframe and one at pose.
    MapPointCandidateVector candidatesFor(const Pose& pose, int grid = 0) const {
        // Without a grid four spread pixels are used, which is where the counts of 4 in the direct
        // insertion tests come from. The mapping decision rejects so few new points, so the tests
        // that need acceptance there ask for a grid.
        std::vector<Vec2F> pixels = {Vec2F(100.0f, 120.0f), Vec2F(500.0f, 90.0f), Vec2F(320.0f, 400.0f),
                                     Vec2F(40.0f, 300.0f)};
        if (grid > 0) {
            pixels.clear();
            // Seven columns 80 pixels apart and rows 60 pixels apart. For grid = 42 the last pixel
            // is i = 41, at column 6 and row 5, so (520, 340), which is still inside the 640x480
            // image. The spacing is far above the 3 pixel duplicate radius, so the candidates do
            // not displace one another.
            for (int i = 0; i < grid; ++i) pixels.push_back(Vec2F(40.0f + 80.0f * float(i % 7), 40.0f + 60.0f * float(i / 7)));
        }
        MapPointCandidateVector out;
        for (const Vec2F& pix : pixels) {
            // The pixel is first cast onto the plane, and both observations are then computed from
            // that one world point. The two views and their inverse depths agree exactly, so a
            // correctly inserted point must land back on the plane.
            const Vec3F P = scene.planePoint(pose, pix);
            MapPointCandidate c;
            // Names the keyframe with uid 1 as the other view. The insertion has to find a
            // keyframe with that id in the target map, and its pose must equal that of first,
            // because the other observation is computed from first's pose.
            c.otherKeyframeId = KeyframeId::UniqueId(1);
            c.otherPosCam = normalised(first->getPose(), P);
            c.otherPosPix = scene.project(first->getPose(), P);
            c.otherInvDepth = 1.0f / (first->getPose() * P).getItem(2);
            c.posCam = normalised(pose, P);
            c.posPix = scene.project(pose, P);
            c.invDepth = 1.0f / (pose * P).getItem(2);
            out.push_back(c);
        }
        return out;
    }

    // Builds a ready command for the fixture's map with one keyframe and one tracking result, both
    // for the same pose. A null kpi gives a command without KPI recording. Code that needs the
    // keyframe later must take its pointer before the command is moved into the queue.
    std::unique_ptr<MapCommandAddKeyframe> makeCommand(const Pose& pose, uint16_t uid, KPI* kpi, int grid = 0) {
        std::unique_ptr<MapCommandAddKeyframe> command(new MapCommandAddKeyframe(cameras, map->getMapId(), f.config, frames, kpi));
        command->getNewKeyframes().push_back(makeKeyframe(uid, pose));
        TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
        r->mapPointCandidates = candidatesFor(pose, grid);
        r->pose = pose;
        r->index = 1;
        r->relativeDistance = 0.1f;
        r->numMapPointCandidates = r->mapPointCandidates.size();
        // A fixed value, not the mean of the candidates made above. It lets the direct insertion
        // test predict the average depth passed to the receiver: (2.0 * 4) / 4 = 2.0, with no
        // other contribution.
        r->meanDepthMapPointCandidates = 2.0f;
        MapCommandAddKeyframe::TrackingResultsVector results;
        results.push_back(r);
        command->setTrackingResults(results);
        // The command gets a plain pointer to a fixture member, so the detector must live until
        // the command has executed. The tests drain the queue or call execute() before they end.
        command->setKeypointDetector(&detector);
        return command;
    }

    // The order of these members matters. They are constructed from top to bottom and destroyed in
    // reverse, so scene must stand before detector, which reads scene.config, and first is
    // released before the mapper fixture f goes away.
    MapperTest::MapperFixture f;
    VkTest::LogCapture quiet;
    SlamSearchTest::SearchScene scene;
    MapCommandAddKeyframeBase::CameraVector cameras;
    MapCommandAddKeyframeBase::FrameInfoVector frames;
    SourceMap* map;
    SourceKeyframe::Ptr first;
    KeypointDetector detector{scene.config};
};

}  // namespace

TEST_F(AddKeyframeTest, TypeAndResultTexts) {
    MapCommandAddKeyframe command(cameras, map->getMapId(), f.config, frames, nullptr);
    EXPECT_STREQ("MapCommandAddKeyframe", command.getTypeName());
    EXPECT_EQ(MapCommandAddKeyframe::getClassType(), command.getType());
    EXPECT_TRUE(command.isOfType(MapCommandAddKeyframeBase::getClassType()));
    EXPECT_TRUE(command.isOfType(MapCommand::getClassType()));
    EXPECT_EQ(2u, command.getProperties());
    // The rows cover the known codes 1 and -1 to -6 and then their neighbours 0, -7 and 2, which
    // fall through to the common text. The code -7, which execute() returns for two keyframes in
    // direct mode, therefore reads as "Undefined value" too.
    const struct {
        int code;
        const char* text;
    } table[] = {{1, "Added keyframes successfully"}, {-1, "Could not add observations"},
                 {-2, "Could not add map points"},    {-3, "Could not add correspondences"},
                 {-4, "Insufficient points"},         {-5, "Did not pass integrity check"},
                 {-6, "Keyframe is rejected"},        {0, "Undefined value"},
                 {-7, "Undefined value"},             {2, "Undefined value"}};
    for (const auto& row : table) EXPECT_STREQ(row.text, command.describeOutput(row.code).c_str()) << row.code;
}

TEST_F(AddKeyframeTest, DescribeCountsPerCameraAndIsEmptyForMissingResults) {
    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    std::unique_ptr<MapCommandAddKeyframe> command = makeCommand(pose, 2, nullptr);
    EXPECT_STREQ("MapCommandAddKeyframe: camera 0,  4 new MapPoints, 0 tracked MapPoints, 0 untracked MapPoints, ",
                 command->describe().c_str());
    // The vector has one entry, but that entry is a null pointer. The expected text is then wholly
    // empty; not even the command's name is left.
    MapCommandAddKeyframe::TrackingResultsVector none;
    none.push_back(TrackingResults::Ptr());
    command->setTrackingResults(none);
    EXPECT_STREQ("", command->describe().c_str());
}

TEST_F(AddKeyframeTest, DirectInsertionThroughTheQueue) {
    const uint32_t revision = map->getMapRevision();

    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    std::unique_ptr<MapCommandAddKeyframe> command = makeCommand(pose, 2, &f.kpi);
    CountingReceiver receiver;
    command->addKeyframeReceiver(&receiver);
    // This pointer has to be taken now, since command is empty after the std::move below. It keeps
    // the keyframe reachable for the checks on observations and flags.
    SourceKeyframe::Ptr added = command->getNewKeyframes()[0];
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    f.queue().scheduleMapCommand("addKeyframeWithoutDepthMap", std::move(command));
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(1, f.queue().getLastCommandStats().result);

    EXPECT_EQ(2u, map->getKeyframeSet().size());
    EXPECT_NE(nullptr, map->getKeyframeSet().getKeyframe(added->getId()));
    EXPECT_EQ(4u, map->getMapPointSet().size());
    // One candidate becomes one map point with two observations, one in the new keyframe and one
    // in first. Four candidates therefore give 4 points and 4 observations on either side.
    EXPECT_EQ(4u, added->getNumObservations());
    EXPECT_EQ(4u, first->getNumObservations());
    for (const SourceMapPoint::Ptr& p : map->getMapPointSet().getMapPoints()) {
        EXPECT_NEAR(SlamSearchTest::SearchScene::PLANE_Z, p->getPosition().getItem(2), 1e-3f);
    }
    EXPECT_NE(0u, added->getFlags() & SourceKeyframe::FLAG_PRIMARY_CAMERA);
    // The revision is compared with the value read before the insertion and needs just to have
    // grown, so the test does not depend on how many steps one insertion takes.
    EXPECT_GT(map->getMapRevision(), revision);

    // The detector ran on the keyframe's own images and told the receiver.
    EXPECT_EQ(1, receiver.calls);
    EXPECT_EQ(2, receiver.uniqueId);
    EXPECT_EQ(std::string(map->getMapId().id.getId().c_str()), receiver.name);
    EXPECT_GT(receiver.numKeypoints, 0u);
    // Candidate mean 2.0 weighted by 4; nothing tracked, no correspondences.
    EXPECT_FLOAT_EQ(2.0f, receiver.averageDepth);
    EXPECT_EQ(1, log.count("MapCommandAddKeyframe::runKeypointDetection DONE: avg-depth: 2.000000 num-keypoints: "));
    EXPECT_EQ(1, log.count("MapCommandAddKeyframe::execute(): The map has now 2 keyframes and 4 map-points"));
    EXPECT_EQ(1, log.count("MapCommandAddKeyframe::execute(): DONE after "));

    // The KPI event of this keyframe.
    f.kpi.handOverEvents();
    // The events can be read here because handOverEvents() was called first. The reference points
    // into f.kpi, so it must not be used past a point where that object changes its list.
    const KPI::SyncEventVector& events = f.kpi.getSyncEventsToLog();
    ASSERT_EQ(1u, events.size());
    EXPECT_STREQ("KeyframeCreatorSyncTask", events[0].taskName);
    EXPECT_EQ(2, events[0].countingKPIs.kfCreator_frameUniqueId);
    EXPECT_EQ(123456789, events[0].countingKPIs.kfCreator_frameTimeStamp);
    EXPECT_EQ(4, events[0].countingKPIs.kfCreator_numNewMappoints);
    EXPECT_GE(events[0].tOverall, 0.0f);
}

TEST_F(AddKeyframeTest, StatisticsHoldThisCommandsQueueAndExecutionTimes) {
    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    std::unique_ptr<MapCommandAddKeyframe> older = makeCommand(pose, 2, nullptr);
    // The older command waits at least these 30 ms between its making and its execution. Neither
    // command passes through the queue here, so the queueing time is counted from the making of
    // the command up to execute().
    VkTest::pause(std::chrono::milliseconds(30));
    std::unique_ptr<MapCommandAddKeyframe> newer = makeCommand(pose, 3, nullptr);
    ASSERT_EQ(1, older->execute(f.mapper.get()));
    // Its own queueing time, not the one of the later command.
    EXPECT_GE(older->getStats().w11, 0.03f);
    // w9 is the total and includes the wait w11, so it can't be smaller. Both are in seconds, as
    // the comparison with 0.03 for a 30 ms pause shows.
    EXPECT_GE(older->getStats().w9, older->getStats().w11);
    ASSERT_EQ(1, newer->execute(f.mapper.get()));
    // The newer command was made after the pause, so its wait covers mainly the execution of the
    // older one. A start time shared by the two commands would break this order.
    EXPECT_LT(newer->getStats().w11, older->getStats().w11);

    // The statistics line: total, set-up, queueing, detector and the unused time, in ms.
    AR::Common::SmartPtr<MapperKPILogger> logger(new MapperKPILogger(f.config));
    const KeyframeCreationBGStats& s = older->getStats();
    EXPECT_GT(s.w0, 0.0f);
    EXPECT_EQ(0.0f, s.w12);
    char expected[256];
    // The products are formed in double, and %f prints six decimals, so the logged text matches
    // only if the logger scales in the same way. The leading comma ties the five values to the end
    // of an earlier field, and their order is part of the check.
    std::snprintf(expected, sizeof(expected), ",%f,%f,%f,%f,%f", 1000.0 * s.w9, 1000.0 * s.w10, 1000.0 * s.w11,
                  1000.0 * s.w0, 1000.0 * s.w12);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    older->log(logger.get());
    ASSERT_EQ(1, log.count("SLAM_KPI_BE TaskStats:KeyframeCreationBG,"));
    EXPECT_EQ(1, log.count(expected)) << expected;
    // A null logger must give an assertion message and no second statistics line, which is why the
    // count below is still 1.
    older->log(nullptr);
    EXPECT_EQ(1, log.asserts("kpiLogger!=NULL"));
    EXPECT_EQ(1, log.count("SLAM_KPI_BE TaskStats:KeyframeCreationBG,"));
}

TEST_F(AddKeyframeTest, DirectModeRefusesTwoKeyframes) {
    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    std::unique_ptr<MapCommandAddKeyframe> command = makeCommand(pose, 2, nullptr);
    // The second keyframe has no tracking result of its own. In direct mode the command must stop
    // on the count of keyframes before it changes the map, so one keyframe and no points remain
    // afterwards.
    command->getNewKeyframes().push_back(makeKeyframe(3, pose));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    EXPECT_EQ(-7, command->execute(f.mapper.get()));
    EXPECT_GE(log.count("newKeyframes.size() == 1"), 1);
    EXPECT_EQ(1u, map->getKeyframeSet().size());
    EXPECT_EQ(0u, map->getMapPointSet().size());
}

TEST_F(AddKeyframeTest, MissingMapRejectsAndInvalidatesTheKeyframe) {
    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    AR::Common::RuntimeUniqueStringId other;
    other.generate(AR::Common::String("nosuchmap"));
    // Two ways to miss the map: a default id, and a well-formed id whose name no map was created
    // with. Both must end in the same rejection with -6.
    for (const MapId& id : {MapId(), MapId(other, 3)}) {
        std::unique_ptr<MapCommandAddKeyframe> command = makeCommand(pose, 2, &f.kpi);
        command->setMapId(id);
        // The command empties its keyframe list on rejection, so the test holds its own pointer to
        // see that the unique id and the slot of the keyframe were both invalidated.
        SourceKeyframe::Ptr k = command->getNewKeyframes()[0];
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
        EXPECT_EQ(-6, command->execute(f.mapper.get()));
        EXPECT_FALSE(k->getId().isUniqueIdValid());
        EXPECT_FALSE(k->getId().isSlotValid());
        EXPECT_EQ(0u, command->getNewKeyframes().size());
        EXPECT_EQ(1, log.count("MapCommandAddKeyframe::execute(): Invalid keyframe or map"));
    }
    EXPECT_EQ(1u, map->getKeyframeSet().size());
}

TEST_F(AddKeyframeTest, SceneDepthAgainstAnIndependentMean) {
    MapCommandAddKeyframe command(cameras, map->getMapId(), f.config, frames, nullptr);
    MapCommandAddKeyframe::TrackingResultsVector results;
    TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
    r->meanDepthMapPointCandidates = 3.0f;
    r->numMapPointCandidates = 10;
    r->meanDepthTrackedMapPoints = 1.5f;
    r->numTrackedMapPoints = 20;
    results.push_back(r);
    const Pose pose = poseAt(Vec3F(0.0f, 0.0f, -1.0f), 0.0f, 0.0f, 0.0f);
    MapCommandAddKeyframe::PoseVector poses;
    poses.push_back(pose);
    MapCommandAddKeyframeBase::CorrespondencesPerCamera corrs;
    corrs.resize(1);
    // With the camera at z = -1 these points have the depths 2, 4 and -1. The last lies behind the
    // camera and must be left out of both the sum and the count.
    const Vec3F world[] = {Vec3F(0.0f, 0.0f, 1.0f), Vec3F(1.0f, 0.0f, 3.0f), Vec3F(0.0f, 0.0f, -2.0f)};
    double sum = 0.0;
    int n = 0;
    for (const Vec3F& P : world) {
        MapCommandAddKeyframeBase::Correspondence c;
        c.object = P;
        corrs[0].push_back(c);
        const double depth = double(P.getItem(2)) + 1.0;  // camera at z = -1 looking along +z
        if (depth > 0.0) {
            sum += depth;
            ++n;
        }
    }
    // A mean weighted by numbers of points, in which a correspondence weighs 1. Here it is (30 +
    // 30 + 6) / (10 + 20 + 2) = 66 / 32 = 2.0625.
    const double expected = (3.0 * 10 + 1.5 * 20 + sum) / (10 + 20 + n);
    EXPECT_NEAR(expected, command.estimateAvgSceneDepth(results, corrs, poses), 1e-5);

    // Nothing to weigh: the distance of the world origin from the camera, and
    // without tracking results the means are 0, not 0/0.
    MapCommandAddKeyframe::TrackingResultsVector none;
    MapCommandAddKeyframeBase::CorrespondencesPerCamera noCorrs;
    noCorrs.resize(1);
    EXPECT_FLOAT_EQ(1.0f, command.estimateAvgSceneDepth(none, noCorrs, poses));
    // From (0, 3, -4) the world origin has depth 4 but distance 5. Expecting 5 shows that the
    // fallback is the straight distance and not the z coordinate, which the first pose can't tell
    // apart.
    poses[0] = poseAt(Vec3F(0.0f, 3.0f, -4.0f), 0.0f, 0.0f, 0.0f);
    EXPECT_NEAR(5.0f, command.estimateAvgSceneDepth(none, noCorrs, poses), 1e-5f);
    // A result of 0 becomes 1.
    TrackingResults::Ptr zero = TrackingResults::makeTrackingResults();
    zero->meanDepthMapPointCandidates = 0.0f;
    zero->numMapPointCandidates = 5;
    zero->meanDepthTrackedMapPoints = 0.0f;
    zero->numTrackedMapPoints = 0;
    // The vector called none now holds one result. Its five candidates give a weight of 5, so the
    // fallback to the distance, still 5 for this pose, does not apply; the mean is 0 / 5 = 0 and
    // is replaced by 1.
    none.push_back(zero);
    EXPECT_FLOAT_EQ(1.0f, command.estimateAvgSceneDepth(none, noCorrs, poses));
}

namespace {

// Builds a candidate whose normalised position follows the fixture's pinhole camera, with focal
// length 512 and centre (320, 240). The world position is an arbitrary constant unrelated to the
// pixel, so a test can recognise it when it is copied. A requestedId of -1 means that the
// candidate names no map point.
MapPointCandidate candidateAt(float x, float y, float invDepth = 0.5f, int32_t requestedId = -1) {
    MapPointCandidate c;
    c.posPix = Vec2F(x, y);
    c.posCam = Vec2F((x - 320.0f) / 512.0f, (y - 240.0f) / 512.0f);
    c.invDepth = invDepth;
    c.position = Vec3F(1.0f, 2.0f, 3.0f);
    c.requestedId = requestedId;
    return c;
}

// By default a match is a located one with point id 0. The normalised and world positions are not
// set, so a test that compares those must not use a match from here.
ObservedMapPoint matchAt(float x, float y, uint8_t status = ObservedMapPoint::STATUS_FOUND, uint32_t id = 0) {
    ObservedMapPoint m;
    m.mapPointId = id;
    m.posPix = Vec2F(x, y);
    m.status = status;
    return m;
}

// n located matches in the cell (column, row) of the 640x480 image's 8x6 grid.
void fillCell(ObservedMapPointVector& matches, int col, int row, int n) {
    // Cells are 80 pixels wide and high. The matches start 10 pixels into the cell and go 5 pixels
    // to the right each, so up to 14 stay in the column; the fifteenth would be at 80 * col + 80,
    // in the next one.
    for (int i = 0; i < n; ++i) matches.push_back(matchAt(80.0f * col + 10.0f + 5.0f * i, 80.0f * row + 40.0f));
}

}  // namespace

TEST_F(AddKeyframeTest, LocationDuplicatesWithinThreePixelsAreRemoved) {
    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    std::unique_ptr<MapCommandAddKeyframe> command = makeCommand(pose, 2, nullptr);
    ObservedMapPointVector matches;
    // A match with a low score still blocks its surroundings: the candidate 2.99 pixels away is
    // removed because of this one.
    matches.push_back(matchAt(100.0f, 100.0f, ObservedMapPoint::STATUS_LOW_SCORE));
    matches.push_back(matchAt(400.0f, 300.0f));
    matches.push_back(matchAt(0.0f, 50.0f));  // on the image's edge
    MapPointCandidateVector list;
    list.push_back(candidateAt(102.99f, 100.0f, 0.5f));  // removed
    // The distance is exactly 3 pixels. It is kept, so a candidate is a duplicate only when
    // strictly nearer than 3; the candidate at (400, 297) tests the same limit vertically.
    list.push_back(candidateAt(103.0f, 100.0f, 0.25f));  // kept
    list.push_back(candidateAt(400.0f, 300.0f, 0.5f));   // same position: removed
    list.push_back(candidateAt(400.0f, 297.0f, 0.0f));   // kept, no depth
    list.push_back(candidateAt(1.0f, 50.0f, 1.0f));      // near the edge match
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    command->removeDuplicatenewMapPoints_LocationBased(matches, list, 0);
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(Vec2F(103.0f, 100.0f), list[0].posPix);
    EXPECT_EQ(Vec2F(400.0f, 297.0f), list[1].posPix);
    // The message prints whole pixels cut off rather than rounded, so 102.99 appears as 102.
    EXPECT_EQ(1, log.count("Not adding point at <102, 100>, since there is already a point at <100, 100> in current keyframe"));
    EXPECT_EQ(1, log.count("Not adding point at <400, 300>, since there is already a point at <400, 300> in current keyframe"));
    EXPECT_EQ(1, log.count("MapCommandAddKeyframe::removeDuplicatenewMapPoints_LocationBased(): 2, map point candidates were duplicates"));
    EXPECT_EQ(1, log.count("MapCommandAddKeyframe::removeDuplicatenewMapPoints_LocationBased(): 3, map point candidates are remaining"));
    // A match on the image's left edge is outside the tree and removes nothing.
    EXPECT_EQ(Vec2F(1.0f, 50.0f), list[2].posPix);
    EXPECT_EQ(1, log.count("Failed to add 1/3 points to quadTree because they're ouside the image"));
}

TEST_F(AddKeyframeTest, LocationBasedMeanDepthOfTheRemainingCandidates) {
    MapCommandAddKeyframe command(cameras, map->getMapId(), f.config, frames, nullptr);
    TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
    MapCommandAddKeyframe::TrackingResultsVector results;
    results.push_back(r);
    // The command shares r with the test. The function under test writes the new mean into it, so
    // r shows the result without asking the command.
    command.setTrackingResults(results);
    ObservedMapPointVector matches;
    MapPointCandidateVector list;
    list.push_back(candidateAt(10.0f, 10.0f, 0.5f));
    list.push_back(candidateAt(20.0f, 10.0f, 0.25f));
    // An inverse depth of 0 stands for an unknown depth. It must not be inverted; it adds 0 to the
    // sum but still counts in the divisor, which pulls the mean from 3 down to 2.
    list.push_back(candidateAt(30.0f, 10.0f, 0.0f));
    command.removeDuplicatenewMapPoints_LocationBased(matches, list, 0);
    EXPECT_EQ(3u, list.size());
    // (2 + 4 + 0) / 3, stored in the tracking results of camera 0.
    EXPECT_FLOAT_EQ(2.0f, r->meanDepthMapPointCandidates);
    // All without depth, and none at all: 0.
    MapPointCandidateVector flat;
    flat.push_back(candidateAt(10.0f, 10.0f, 0.0f));
    command.removeDuplicatenewMapPoints_LocationBased(matches, flat, 0);
    EXPECT_EQ(0.0f, r->meanDepthMapPointCandidates);
    // The previous call left a 0 here. Setting 5 first proves that the call with an empty list
    // really writes 0 and does not just leave the field alone.
    r->meanDepthMapPointCandidates = 5.0f;
    MapPointCandidateVector empty;
    command.removeDuplicatenewMapPoints_LocationBased(matches, empty, 0);
    EXPECT_EQ(0.0f, r->meanDepthMapPointCandidates);
}

TEST_F(AddKeyframeTest, IdDuplicatesBecomeMatchesOfInlierPoints) {
    SlamMapTest::SourceMapEditor editor(map);
    SourceMapPoint* inlier = editor.addPoint(Vec3F(0.0f, 0.0f, 2.0f));
    SourceMapPoint* outlier = editor.addPoint(Vec3F(0.1f, 0.0f, 2.0f));
    ASSERT_TRUE(map->makeMapPointOutlier(outlier->getId()));
    const int32_t inlierId = int32_t(inlier->getId().uniqueId.get());
    const int32_t outlierId = int32_t(outlier->getId().uniqueId.get());
    MapCommandAddKeyframe command(cameras, map->getMapId(), f.config, frames, nullptr);
    MapPointCandidateVector list;
    // The four candidates take the four paths: no requested id, an inlier of the map, an outlier
    // of the map, and an id that the map doesn't hold. The first and the last stay candidates, the
    // inlier turns into a match, and the outlier is dropped without becoming one.
    list.push_back(candidateAt(10.0f, 20.0f, 0.5f, -1));
    list.push_back(candidateAt(30.0f, 40.0f, 0.5f, inlierId));
    list.push_back(candidateAt(50.0f, 60.0f, 0.5f, outlierId));
    list.push_back(candidateAt(70.0f, 80.0f, 0.5f, 999999));
    ObservedMapPointVector matches;
    matches.push_back(matchAt(1.0f, 1.0f));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    command.removeDuplicatenewMapPoints(list, matches, map);
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ(-1, list[0].requestedId);
    EXPECT_EQ(999999, list[1].requestedId);
    // One match was there before and one was added at the end. The outlier would have made it
    // three.
    ASSERT_EQ(2u, matches.size());
    EXPECT_EQ(uint32_t(inlierId), matches[1].mapPointId);
    EXPECT_EQ(Vec2F(30.0f, 40.0f), matches[1].posPix);
    EXPECT_EQ(list[0].posCam, Vec2F((10.0f - 320.0f) / 512.0f, (20.0f - 240.0f) / 512.0f));
    EXPECT_EQ(Vec2F((30.0f - 320.0f) / 512.0f, (40.0f - 240.0f) / 512.0f), matches[1].posCam);
    EXPECT_EQ(ObservedMapPoint::STATUS_FOUND, matches[1].status);
    // The position comes from the candidate. The map point itself lies at (0, 0, 2), so a lookup
    // in the map would give another value.
    EXPECT_EQ(Vec3F(1.0f, 2.0f, 3.0f), matches[1].position);
    EXPECT_EQ(0.0f, matches[1].score);
    EXPECT_EQ(1, log.count("Before ID based deletion 4 new MapPoints and 1 tracked MapPoints"));
    EXPECT_EQ(1, log.count("After ID based deletion 2 new MapPoints and 2 tracked MapPoints"));
}

TEST_F(AddKeyframeTest, CoverageCellsNeedFourOnTheBorderAndSixInside) {
    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    std::unique_ptr<MapCommandAddKeyframe> command = makeCommand(pose, 2, nullptr);
    const AR::CV::Image8& image = (*command->getNewKeyframes()[0]->getCameraImage())[0];
    // Located matches and candidates count together towards the need of a cell. In a border cell 2
    // + 2 reaches 4, and in an inner cell 3 + 3 reaches 6. Column 6 is next to the border but
    // still an inner column, so 5 matches are not enough there.
    const struct {
        int col, row, located, candidates;
        bool toFill;
    } cases[] = {{7, 2, 4, 0, false}, {7, 2, 3, 0, true},  {7, 2, 2, 2, false}, {0, 3, 4, 0, false},
                 {3, 0, 3, 0, true},  {3, 5, 4, 0, false}, {3, 2, 5, 0, true},  {3, 2, 6, 0, false},
                 {3, 2, 3, 3, false}, {6, 4, 5, 0, true}};
    for (const auto& c : cases) {
        ObservedMapPointVector matches;
        fillCell(matches, c.col, c.row, c.located);
        MapPointCandidateVector list;
        // The candidates lie in the same cell as the matches but at other pixels, one below the
        // other from 10 pixels under the cell's top edge.
        for (int i = 0; i < c.candidates; ++i) list.push_back(candidateAt(80.0f * c.col + 60.0f, 80.0f * c.row + 10.0f + i));
        command->computeImageCoverage(list, matches, image, 0);
        // The coverage arrays run down the columns, six rows for each. Cell (7, 2) has the index 2
        // + 6 * 7 = 44.
        const int cell = c.row + 6 * c.col;
        EXPECT_EQ(c.toFill ? 1 : 0, command->getCoverage().toFill[cell]) << c.col << "," << c.row;
        EXPECT_EQ(uint32_t(c.located), command->getCoverage().located[cell]);
        EXPECT_EQ(uint32_t(c.candidates), command->getCoverage().candidates[cell]);
        // The other 47 cells hold nothing and always need filling, so the cell of the case decides
        // between 47 and 48. As the same command is used for all cases, this also shows that the
        // counts start afresh on each call.
        EXPECT_EQ(c.toFill ? 48u : 47u, command->getCoverage().numCellsToFill);
        // Every other cell is empty of located matches.
        EXPECT_EQ(47u + (c.toFill && c.located == 0 ? 1u : 0u), command->getCoverage().numEmptyCells);
        // The textured plane gives every cell to fill some texture.
        EXPECT_EQ(command->getCoverage().numCellsToFill, command->getCoverage().numPromisingCells);
    }
    // Matches with status 4 count apart; others and candidates off the grid are left out.
    ObservedMapPointVector matches;
    matches.push_back(matchAt(10.0f, 10.0f, ObservedMapPoint::STATUS_LOW_SCORE));
    matches.push_back(matchAt(10.0f, 10.0f, ObservedMapPoint::STATUS_OUTSIDE_IMAGE));
    // 700 / 80 gives column 8, one past the last column 7.
    matches.push_back(matchAt(700.0f, 10.0f));
    MapPointCandidateVector list;
    // -100 / 80 is -1.25 and truncates to column -1, so this candidate falls outside the grid,
    // unlike the next one.
    list.push_back(candidateAt(-100.0f, 10.0f));
    // Truncation toward zero: a little left of the image still counts in column 0.
    list.push_back(candidateAt(-5.0f, 10.0f));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    command->computeImageCoverage(list, matches, image, 0);
    EXPECT_EQ(1u, command->getCoverage().candidates[0]);
    EXPECT_EQ(1u, command->getCoverage().lowScore[0]);
    EXPECT_EQ(0u, command->getCoverage().located[0]);
    EXPECT_EQ(1, log.asserts("gridPos(0) >= 0 && gridPos(1) >= 0 && gridPos(0) < GRID_WIDTH && gridPos(1) < GRID_HEIGHT"));
}

namespace {

// One row of the decision table. cellsToFill serves twice: it determines how many cells the test
// leaves without matches, and it is compared with the count that the command computes. line is a
// piece of the log text that must appear exactly once and tells which rule made the decision.
struct DecisionCase {
    const char* name;
    int connectivityThresh;
    float relativeDistance;
    size_t tracked;
    int numCandidates;
    int cellsToFill;
    bool accepted;
    const char* line;
};

}  // namespace

TEST_F(AddKeyframeTest, KeyframeDecisionTable) {
    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    // The rows sit on both sides of the limits. A relative distance of 0.039 is refused and 0.04
    // accepted with the same 41 candidates. Against 36 tracked points 19 new ones are enough and
    // 18, exactly half, are not; then coverage decides. With 12 cells open coverage is 36 / 48 =
    // 0.75 and the frame is refused, with 13 open it is taken.
    const DecisionCase cases[] = {
        {"poor covisibility", 10, 0.1f, 0, 41, 0, false,
         "Not a keyframe as it will lead to poor covisibility graph: numSharedObs 0"},
        {"low distance", 0, 0.039f, 0, 41, 0, false, "Not a keyframe since low relative distance or low new map pts"},
        {"nine new points", 0, 0.1f, 0, 9, 0, false, "Not a keyframe since low relative distance or low new map pts"},
        {"many new points", 0, 0.04f, 0, 41, 0, true, "Add a keyframe since lot of new map Points"},
        {"36 tracked, 19 new", 0, 0.1f, 36, 19, 0, true, "Add a keyframe since lot of new map Points"},
        {"36 tracked, 18 new, covered", 0, 0.1f, 36, 18, 12, false,
         "Not a keyframe since either coverage is good or not enough new map points to increase coverage: coverage 0.750000 numCellsToFill 12"},
        {"13 cells to fill", 0, 0.1f, 36, 18, 13, true, "Add a keyframe since strict condition is satisfied"},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        f.config.connectivityThresh = c.connectivityThresh;
        std::unique_ptr<MapCommandAddKeyframe> command = makeCommand(pose, 2, nullptr);
        ObservedMapPointVector matches;
        // Six matches satisfy border and inner cells alike. The loop uses the same column-wise
        // index as the coverage arrays, so the cells left open are the last ones, on the right
        // side of the image.
        for (int cell = 0; cell < 48 - c.cellsToFill; ++cell) fillCell(matches, cell / 6, cell % 6, 6);
        MapPointCandidateVector list;
        // Even 41 candidates end at x = 55, so they stay in cell 0, which is already full.
        // Changing their number therefore doesn't change the number of cells to fill.
        for (int i = 0; i < c.numCandidates; ++i) list.push_back(candidateAt(15.0f + float(i), 45.0f));
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        // The tracked count is passed by itself and is not derived from matches: the case with 12
        // open cells passes 36 tracked points along with 216 matches. This lets the table vary
        // coverage and tracking independently.
        EXPECT_EQ(c.accepted, command->decideFromPoints(list, matches, map, c.tracked, c.relativeDistance,
                                                          *command->getNewKeyframes()[0], 0, 0));
        EXPECT_EQ(1, log.count(c.line));
        EXPECT_EQ(1, log.count("Stats for Keyframe Selection, Frame 42 : "));
        EXPECT_EQ(uint32_t(c.cellsToFill), command->getCoverage().numCellsToFill);
    }
    // A map without keyframes takes the frame, with no stats line.
    SourceMap* empty = f.manager().createSourceMap(nullptr);
    empty->getCameras().push_back(scene.camera);
    // This threshold made the first row of the table fail. With no candidates and a distance of 0
    // the frame would fail the later rules as well, so acceptance shows that the empty map is
    // handled before any of them.
    f.config.connectivityThresh = 10;
    std::unique_ptr<MapCommandAddKeyframe> command = makeCommand(pose, 2, nullptr);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_TRUE(command->decideFromPoints(MapPointCandidateVector(), ObservedMapPointVector(), empty, 0, 0.0f,
                                          *command->getNewKeyframes()[0], 0, 0));
    EXPECT_EQ(0, log.count("Stats for Keyframe Selection"));
}

TEST_F(AddKeyframeTest, MappingInsertionThroughTheQueue) {
    f.config.isVIOMapping = true;
    f.config.connectivityThresh = 0;
    const uint32_t revision = map->getMapRevision();
    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    // 42 candidates with a relative distance of 0.1 pass the rule for many new points. The uid is
    // 2 while the frame index is 42, so the log lines show which of the two numbers they print.
    std::unique_ptr<MapCommandAddKeyframe> command = makeCommand(pose, 2, &f.kpi, 42);
    SourceKeyframe::Ptr added = command->getNewKeyframes()[0];
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    f.queue().scheduleMapCommand("addKeyframeWithoutDepthMap", std::move(command));
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(1, f.queue().getLastCommandStats().result);
    EXPECT_EQ(1, log.count("Add a keyframe since lot of new map Points: numImagePtsTracked 42 newMapPts 42"));
    EXPECT_EQ(1, log.count("Frame 42 Should add this as Keyframe with unique id 2"));
    EXPECT_EQ(2u, map->getKeyframeSet().size());
    EXPECT_EQ(42u, map->getMapPointSet().size());
    EXPECT_EQ(42u, added->getNumObservations());
    EXPECT_GT(map->getMapRevision(), revision);
    // The KPI event: camera 0's keyframe, candidates and the points made of them.
    f.kpi.handOverEvents();
    const KPI::SyncEventVector& events = f.kpi.getSyncEventsToLog();
    ASSERT_EQ(1u, events.size());
    // The counters used here are at index 0 for the keyframe's uid, 1 for the candidates and 4 for
    // the points made from them. The last two are equal because no candidate was lost on the way.
    const int32_t* camera0 = events[0].countingKPIs.unprintedCounters;
    EXPECT_EQ(2, camera0[0]);
    EXPECT_EQ(42, camera0[1]);
    EXPECT_EQ(42, camera0[4]);
    // The new keyframe is recorded as a primary even without a partner. The lookup must therefore
    // give an empty list rather than a null pointer.
    const KeyframeIdStereoVector* group = map->findStereoKeyframeGroup(2);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(0u, group->size());
    EXPECT_NE(0u, added->getFlags() & SourceKeyframe::FLAG_PRIMARY_CAMERA);
    // No keypoint detection in mapping mode.
    EXPECT_EQ(0, log.count("runKeypointDetection DONE"));

    // Too few new points: rejected, nothing added.
    std::unique_ptr<MapCommandAddKeyframe> few = makeCommand(pose, 3, nullptr);
    f.queue().scheduleMapCommand("addKeyframeWithoutDepthMap", std::move(few));
    // A rejected keyframe still counts as an applied command: applyQueued() is true, and the
    // refusal is visible just in the result code -6.
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(-6, f.queue().getLastCommandStats().result);
    EXPECT_EQ(1, log.count("Frame 42 Should not add this as Keyframe"));
    EXPECT_EQ(2u, map->getKeyframeSet().size());
    // ... unless the large-map test takes every frame.
    f.config.Mapper.LargeMapCreationTest.enabled = true;
    // This command carries four candidates like the rejected one, so the test setting alone turns
    // the outcome round. It uses uid 4, and the total of 3 shows that the rejected keyframe did
    // not enter the set.
    std::unique_ptr<MapCommandAddKeyframe> forced = makeCommand(pose, 4, nullptr);
    f.queue().scheduleMapCommand("addKeyframeWithoutDepthMap", std::move(forced));
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(1, f.queue().getLastCommandStats().result);
    EXPECT_EQ(1, log.count("Frame 42 is rejected but will be added as LargeMapCreationTest is enabled"));
    EXPECT_EQ(3u, map->getKeyframeSet().size());
}

TEST_F(AddKeyframeTest, MappingInsertionMovesTheMapsOwnKeyframeIntoAnEmptySet) {
    f.config.isVIOMapping = true;
    f.config.connectivityThresh = 0;
    SourceMap* fresh = f.manager().createSourceMap(nullptr);
    fresh->getCameras().push_back(scene.camera);
    // It has to carry uid 1 and the pose of first, since candidatesFor() writes both into the
    // other side of the candidates. With another id the new points would find no second keyframe.
    SourceKeyframe::Ptr own = makeKeyframe(1, first->getPose());
    fresh->setKeyframeReference(own);
    const Pose pose = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.02f, 0.0f);
    // makeCommand() always targets the fixture's map, so this command is put together by hand with
    // the id of fresh. No keypoint detector is set, as mapping mode doesn't run one.
    std::unique_ptr<MapCommandAddKeyframe> command(new MapCommandAddKeyframe(cameras, fresh->getMapId(), f.config, frames, nullptr));
    command->getNewKeyframes().push_back(makeKeyframe(2, pose));
    TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
    r->mapPointCandidates = candidatesFor(pose, 42);
    r->pose = pose;
    r->relativeDistance = 0.1f;
    r->numMapPointCandidates = r->mapPointCandidates.size();
    MapCommandAddKeyframe::TrackingResultsVector results;
    results.push_back(r);
    command->setTrackingResults(results);
    f.queue().scheduleMapCommand("addKeyframeWithoutDepthMap", std::move(command));
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(1, f.queue().getLastCommandStats().result);
    // The map's own keyframe is in the set, the reference cleared; the new
    // keyframe's candidates found their other keyframe in it.
    EXPECT_FALSE(fresh->getKeyframeReference());
    EXPECT_EQ(2u, fresh->getKeyframeSet().size());
    // Compares pointers: the set must hold the very keyframe object that was the reference, not a
    // copy.
    EXPECT_EQ(own.get(), fresh->getKeyframeSet().getKeyframe(own->getId()));
    EXPECT_EQ(42u, fresh->getMapPointSet().size());
    EXPECT_EQ(42u, own->getNumObservations());

    // A map that holds keyframes keeps its reference where it is.
    SourceKeyframe::Ptr spare = makeKeyframe(7, first->getPose());
    map->setKeyframeReference(spare);
    std::unique_ptr<MapCommandAddKeyframe> next = makeCommand(pose, 2, nullptr, 42);
    f.queue().scheduleMapCommand("addKeyframeWithoutDepthMap", std::move(next));
    ASSERT_TRUE(f.applyQueued());
    EXPECT_EQ(spare.get(), map->getKeyframeReference().get());
    // The spare keyframe stays outside the set because the map already had keyframes when the
    // command ran. Moving a reference in is reserved for an empty set.
    EXPECT_EQ(nullptr, map->getKeyframeSet().getKeyframe(spare->getId()));
}

TEST(ImageStackCloneRef, SharesPixelsOfAtMostEightLevels) {
    // One count below the limit of eight levels, one at it and one above it.
    for (uint32_t numLevels : {3u, 8u, 10u}) {
        AR::CV::ImageStack::Ptr stack(new AR::CV::ImageStack());
        stack->resize(numLevels);
        // Sizes halve from level to level, and i % 6 starts again at 64x48 from level 6 on.
        // Without the wrap the height 48 >> 6 would be 0 and there would be nothing to allocate.
        for (uint32_t i = 0; i < numLevels; ++i) {
            ASSERT_TRUE((*stack)[i].allocPixels(AR::CV::PixelPos(int(64 >> (i % 6)), int(48 >> (i % 6))),
                                                AR::Common::MEMORY_ALIGNMENT_16));
        }
        SLAM::ImagePyramid pyramid;
        // The pyramid starts with two levels, one with pixels of its own, so cloneRef() has to
        // replace existing content and change the number of levels instead of filling an empty
        // object.
        pyramid.setNumLevels(2);
        ASSERT_TRUE(pyramid.level(0).allocPixels(AR::CV::PixelPos(16, 16), AR::Common::MEMORY_ALIGNMENT_16));
        stack->cloneRef(pyramid);
        const uint32_t expected = numLevels < 8 ? numLevels : 8;
        ASSERT_EQ(expected, pyramid.numLevels());
        EXPECT_EQ(0.5f, pyramid.getScale());
        for (uint32_t i = 0; i < expected; ++i) {
            EXPECT_EQ((*stack)[i].pixels(), pyramid.level(i).pixels());
            EXPECT_EQ((*stack)[i].size(), pyramid.level(i).size());
            EXPECT_EQ((*stack)[i].bufferSize(), pyramid.level(i).bufferSize());
            // A level that owned the shared pixels would release memory that still belongs to the
            // stack. The check after setNumLevels(0) relies on this.
            EXPECT_FALSE(pyramid.level(i).isOwner());
        }
        // The stack keeps its pixels when the view goes.
        pyramid.setNumLevels(0);
        EXPECT_NE(nullptr, (*stack)[0].pixels());
    }
}

TEST(AddStereoKeyframeGroup, RecordsAPrimaryThenReplacesItsList) {
    MapperTest::MapperFixture f;
    SourceMap* map = f.createMap();
    const KeyframeId primary(KeyframeId::UniqueId(5), KeyframeId::Slot(0));
    const KeyframeId secondary(KeyframeId::UniqueId(6), KeyframeId::Slot(1));
    // An empty list still records the primary, but nothing is entered in the reverse lookup from
    // secondary to primary.
    map->addStereoKeyframeGroup(primary, KeyframeIdStereoVector());
    const KeyframeIdStereoVector* group = map->findStereoKeyframeGroup(5);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ(0u, group->size());
    EXPECT_EQ(nullptr, map->findPrimaryOfSecondary(6));
    KeyframeIdStereoVector one;
    one.push_back(secondary);
    // A second call with the same primary replaces its list and adds the reverse entry for uid 6.
    // The number of groups stays at 1, so the call does not append.
    map->addStereoKeyframeGroup(primary, one);
    // The group is looked up again instead of using the earlier pointer, which the call above may
    // have made stale.
    group = map->findStereoKeyframeGroup(5);
    ASSERT_NE(nullptr, group);
    ASSERT_EQ(1u, group->size());
    EXPECT_EQ(6, int((*group)[0].uniqueId.get()));
    const KeyframeId* back = map->findPrimaryOfSecondary(6);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(5, int(back->uniqueId.get()));
    EXPECT_EQ(1u, map->getStereoKeyframeGroups().size());
    EXPECT_EQ(1u, map->getPrimaryOfSecondary().size());
}

}  // namespace Mapper
}  // namespace SLAM
