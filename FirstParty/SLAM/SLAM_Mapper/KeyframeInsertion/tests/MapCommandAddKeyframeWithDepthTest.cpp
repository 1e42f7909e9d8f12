// The keyframe insertion with depth on a textured plane whose depth is
// rendered for the keyframe: results and texts, the new points on the plane,
// the tracker's matches as observations, the minimum number of new points,
// the ICP features of the standalone ICP tracker and the statistics line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "AR/Common/Image.h"
#include "MapperTestSupport.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeWithDepth.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"
#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"
#include "SearchScene.h"
#include "VkTest/BoundedWait.h"

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SlamSearchTest::poseAt;

namespace SLAM {
namespace Mapper {

namespace {

typedef AR::Common::SmartPtr<AR::Common::Image> CommonImagePtr;

// A mapper whose map (camera 640 x 480) holds one keyframe (uid 1) that sees
// one map point of the plane; new keyframes look at the plane from 1.5 m.
class AddKeyframeWithDepthTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so f exists before anything in this body uses it.
    // The KPI settings are written before rebuild(), and the detector, the extractor and the map
    // are made after it. The camera list gets exactly one entry, because the command asserts
    // cameras.size() == 1 both when it is constructed and when it runs.
    AddKeyframeWithDepthTest()
        : quiet(AR::Common::Logger::LEVEL_WARNING),
          scene(SlamSearchTest::pinholeCamera(640, 480, 512.0f), 0.004f),
          pose(poseAt(Vec3F(0.05f, 0.0f, 0.5f), 0.0f, 0.03f, 0.0f)) {
        cameras.push_back(scene.camera);
        FrameInfo frame;
        frame.frameIndex = 7;
        frame.timeStamp = 1000ull;
        frames.push_back(frame);
        f.config.KPILogger.enabled = true;
        f.config.KPILogger.targetMask = MapperKPILogger::TARGET_CONSOLE;
        f.rebuild();
        detector = new KeypointDetector(f.config);
        extractor = new ICPFeatureExtractor(f.config);
        map = f.manager().createSourceMap(nullptr);
        map->getCameras().push_back(scene.camera);
        first = makeKeyframe(1, poseAt(Vec3F(0.0f, 0.0f, 0.5f), 0.0f, 0.0f, 0.0f));
        map->getKeyframeSet().addKeyframe(first);
        SourceMapPoint::Ptr made = map->getMapPointSet().createMapPoint(0, -1, false, true);
        // The old point is where the first keyframe's ray through pixel (300, 200) meets the
        // plane, so it has a known position that resultsAt() can project into another pose.
        made->setPosition(scene.planePoint(first->getPose(), Vec2F(300.0f, 200.0f)));
        map->getMapPointSet().addMapPoint(made);
        // A bare pointer: made ends with the constructor, so point stays usable only while the
        // map's point set keeps the point.
        point = made.get();
    }

    SourceKeyframe::Ptr makeKeyframe(uint16_t uid, const Pose& at) {
        return scene.makeKeyframe(uid, at, map->getCamera(0));
    }

    CommonImagePtr planeDepth(const Pose& at, int w, AR::Common::PIXEL_FORMAT format) const {
        return scene.renderDepth(at, w, format);
    }

    // Stands in for the tracker's output: a single match, the old point, at the pixel where it
    // projects for the given pose. That one match is the "1 tracked MapPoints" of describe() and
    // the one observation a successful insertion adds to the old point.
    TrackingResults::Ptr resultsAt(const Pose& at) const {
        TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
        r->pose = at;
        r->camera = scene.camera;
        r->index = 1;
        ObservedMapPoint match;
        match.mapPointId = point->getId().uniqueId.get();
        match.posPix = scene.project(at, point->getPosition());
        match.posCam = Vec2F(0.0f, 0.0f);
        match.status = ObservedMapPoint::STATUS_FOUND;
        r->matchedMapPoints.push_back(match);
        return r;
    }

    // The camera list and f.config are handed over at the time of the call, so a test that needs a
    // second camera or other tracker switches changes them before calling this. Detector and
    // extractor are the fixture's own objects and are shared by each command of a test.
    std::unique_ptr<MapCommandAddKeyframeWithDepth> makeCommand(const SourceKeyframe::Ptr& keyframe,
                                                                const TrackingResults::Ptr& results) {
        return std::unique_ptr<MapCommandAddKeyframeWithDepth>(new MapCommandAddKeyframeWithDepth(
            cameras, map->getMapId(), keyframe, detector, extractor, results, false, f.config, frames));
    }

    // The keyframe at the test's pose with the plane's depth.
    SourceKeyframe::Ptr depthKeyframe(uint16_t uid, int depthWidth = 640,
                                      AR::Common::PIXEL_FORMAT format = AR::Common::PIXEL_FORMAT_DEPTH_FLOAT) {
        // Grey image and depth come from the same pose, so a corner found in the image has the
        // depth of the same spot on the plane.
        SourceKeyframe::Ptr k = makeKeyframe(uid, pose);
        k->setDepthImage(planeDepth(pose, depthWidth, format).get());
        return k;
    }

    // Takes the way through the mapper's queue, where other tests call execute() directly. The
    // command is moved away, so its result has to be read from the queue's statistics. The 0
    // returned when nothing was applied is neither the success code 1 nor one of the negative
    // refusals, so ASSERT_EQ(1, ...) fails on it.
    int runQueued(std::unique_ptr<MapCommandAddKeyframeWithDepth> command) {
        f.queue().scheduleMapCommand("addKeyframeWithDepthMap", std::move(command));
        if (!f.applyQueued()) return 0;
        return f.queue().getLastCommandStats().result;
    }

    // Declared first and therefore destroyed last, after the keyframe, detector and extractor
    // handles declared below it.
    MapperTest::MapperFixture f;
    VkTest::LogCapture quiet;
    SlamSearchTest::SearchScene scene;
    Pose pose;
    MapCommandAddKeyframeBase::CameraVector cameras;
    MapCommandAddKeyframeBase::FrameInfoVector frames;
    KeypointDetector::Ptr detector;
    ICPFeatureExtractor::Ptr extractor;
    // Created by the mapper's map manager in the constructor; the fixture holds a plain pointer
    // and does not delete it.
    SourceMap* map;
    SourceKeyframe::Ptr first;
    SourceMapPoint* point;
};

}  // namespace

TEST_F(AddKeyframeWithDepthTest, TypeAndResultTexts) {
    std::unique_ptr<MapCommandAddKeyframeWithDepth> command = makeCommand(depthKeyframe(2), resultsAt(pose));
    EXPECT_STREQ("MapCommandAddKeyframeWithDepth", command->getTypeName());
    EXPECT_EQ(MapCommandAddKeyframeWithDepth::getClassType(), command->getType());
    EXPECT_TRUE(command->isOfType(MapCommandAddKeyframeBase::getClassType()));
    EXPECT_TRUE(command->isOfType(MapCommand::getClassType()));
    EXPECT_EQ(2u, command->getProperties());
    EXPECT_EQ(0u, command->minNumNewPoints);
    // Besides the seven codes with a text of their own, the table tries 0 and the neighbours just
    // outside the range, -7 and 2, which must fall back to the default text.
    const struct {
        int code;
        const char* text;
    } table[] = {{1, "Added Keyframes with depth successfully"},
                 {-1, "Could not add observations"},
                 {-2, "Could not add map points"},
                 {-3, "Insufficient points"},
                 {-4, "No Tracking Results"},
                 {-5, "No depth Image"},
                 {-6, "Invalid Input"},
                 {0, "Undefined value"},
                 {-7, "Undefined value"},
                 {2, "Undefined value"}};
    for (const auto& row : table) EXPECT_STREQ(row.text, command->describeOutput(row.code).c_str()) << row.code;
    // The command has not run, so there are no new points yet; the tracked count is taken from the
    // results passed to the constructor.
    EXPECT_STREQ("MapCommandAddKeyframeWithDepth: 0 new MapPoints, 1 tracked MapPoints, 0 untracked MapPoints",
                 command->describe().c_str());
    // Null tracking results are accepted by the constructor and by describe(), where they count as
    // no matches. It is execute() that refuses them, with -4.
    std::unique_ptr<MapCommandAddKeyframeWithDepth> bare = makeCommand(depthKeyframe(3), TrackingResults::Ptr());
    EXPECT_STREQ("MapCommandAddKeyframeWithDepth: 0 new MapPoints, 0 tracked MapPoints, 0 untracked MapPoints",
                 bare->describe().c_str());
}

TEST_F(AddKeyframeWithDepthTest, PlaneDepthGivesPointsOnThePlaneAndTheMatchAsObservation) {
    struct Case {
        int depthWidth;
        AR::Common::PIXEL_FORMAT format;
    };
    uint16_t uid = 2;
    // The second case halves the depth image (320 of 640 pixels, factor 0.5) and stores it as
    // 16-bit integers, so the scaling of the keypoints and the other depth encoding are covered
    // together.
    for (const Case& c :
         {Case{640, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT}, Case{320, AR::Common::PIXEL_FORMAT_DEPTH_USHORT}}) {
        SCOPED_TRACE(c.depthWidth);
        // Both passes insert into the same map, so the sizes are taken anew in each pass and the
        // checks compare differences.
        const size_t pointsBefore = map->getMapPointSet().size();
        const size_t keyframesBefore = map->getKeyframeSet().size();
        SourceKeyframe::Ptr k = depthKeyframe(uid, c.depthWidth, c.format);
        std::unique_ptr<MapCommandAddKeyframeWithDepth> command = makeCommand(k, resultsAt(pose));
        ASSERT_EQ(1, runQueued(std::move(command)));
        EXPECT_EQ(keyframesBefore + 1, map->getKeyframeSet().size());
        EXPECT_EQ(k.get(), map->getKeyframeSet().getKeyframe(k->getId()));
        const size_t added = map->getMapPointSet().size() - pointsBefore;
        EXPECT_GT(added, 20u);
        // Every new point lies on the plane and is seen by the new keyframe only.
        size_t onNew = 0;
        for (const SourceMapPoint::Ptr& p : map->getMapPointSet().getMapPoints()) {
            if (p.get() == point) continue;
            // In the second pass the map also holds the points of the first; they have no
            // observation from this keyframe and are skipped.
            if (p->getObservationForKeyframe(k->getId()) == nullptr) continue;
            // A single observation also shows that the second pass made its own points and did not
            // attach itself to those of the first, although both look at the same plane from the
            // same pose.
            EXPECT_EQ(1u, p->getNumObservations());
            ++onNew;
            EXPECT_NEAR(SlamSearchTest::SearchScene::PLANE_Z, p->getPosition().getItem(2), 4e-3f);
        }
        // Ties the two counts together: if a new point lacked its observation from the new
        // keyframe, onNew would be smaller than the growth of the map.
        EXPECT_EQ(added, onNew);
        // The tracker's match is the keyframe's observation of the old point.
        EXPECT_EQ(added + 1, k->getNumObservations());
        // The fixture gives the old point no observation, so the count equals the number of passes
        // done: 2 - 1 = 1 after keyframe 2, and 3 - 1 = 2 after keyframe 3.
        EXPECT_EQ(uid - 1u, point->getNumObservations());
        // Nothing in this test turns on the standalone ICP tracker, so the extractor's result must
        // be absent.
        EXPECT_FALSE(k->getICPFeatures());
        ++uid;
    }
}

TEST_F(AddKeyframeWithDepthTest, TwoCamerasAreRefusedAndTheKeyframeKeepsItsId) {
    cameras.push_back(scene.camera);
    SourceKeyframe::Ptr k = depthKeyframe(2);
    // Has to start before makeCommand(), because the constructor already raises the first of the
    // two asserts.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
    std::unique_ptr<MapCommandAddKeyframeWithDepth> command = makeCommand(k, resultsAt(pose));
    EXPECT_EQ(1, log.asserts("cameras.size() == 1"));
    EXPECT_EQ(-6, command->execute(f.mapper.get()));
    EXPECT_EQ(2, log.asserts("cameras.size() == 1"));
    // The two asserts are the whole output, so this refusal writes no line of its own.
    EXPECT_EQ(2u, log.lines().size());
    // Result -6 is shared with the unknown map in RefusalsInvalidateTheKeyframe, but there the
    // keyframe loses its id. With a wrong camera count the command returns before it touches the
    // keyframe.
    EXPECT_EQ(2u, k->getId().uniqueId.get());
    EXPECT_EQ(1u, map->getKeyframeSet().size());
}

TEST_F(AddKeyframeWithDepthTest, RefusalsInvalidateTheKeyframe) {
    struct Case {
        const char* name;
        bool depth;
        bool results;
        bool knownMap;
        int code;
        const char* line;
    };
    const Case cases[] = {
        {"no depth", false, true, true, -5,
         "INFO: MapCommandAddKeyframeWithDepth::execute(): Keyframe has no depth image"},
        {"no results", true, false, true, -4,
         "INFO: MapCommandAddKeyframeWithDepth::execute(): trackingResults is NULL"},
        {"no map", true, true, false, -6, "INFO: MapCommandAddKeyframeWithDepth::execute(): Invalid keyframe or map"},
    };
    AR::Common::RuntimeUniqueStringId other;
    other.generate(AR::Common::String("nosuchmap"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Uid 2 can be used again in each case because no refused keyframe enters the map.
        SourceKeyframe::Ptr k = makeKeyframe(2, pose);
        if (c.depth) k->setDepthImage(planeDepth(pose, 640, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT).get());
        std::unique_ptr<MapCommandAddKeyframeWithDepth> command =
            makeCommand(k, c.results ? resultsAt(pose) : TrackingResults::Ptr());
        // The id is replaced after construction, so the constructor still sees the real map and
        // the lookup fails in execute().
        if (!c.knownMap) command->setMapId(MapId(other, 3));
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_EQ(c.code, command->execute(f.mapper.get()));
        EXPECT_EQ(1, log.countEnding(c.line));
        // Both parts of the id must be cleared, the unique id and the slot, and the map must be
        // left as it was.
        EXPECT_FALSE(k->getId().isUniqueIdValid());
        EXPECT_FALSE(k->getId().isSlotValid());
        EXPECT_EQ(1u, map->getKeyframeSet().size());
        EXPECT_EQ(1u, map->getMapPointSet().size());
    }
}

// A depth image that holds the plane's depth only within 12 pixels of the
// first n of the given positions, and 3 m (beyond the converter's range)
// everywhere else: exactly those corners can become points.
CommonImagePtr depthNear(const CommonImagePtr& plane, const KeypointDetector::KeypointCoordVector& corners, size_t n) {
    const int w = plane->getSize().getItem(0), h = plane->getSize().getItem(1);
    CommonImagePtr depth(AR::Common::Image::create(AR::Math::Vec2I(w, h), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT,
                                                   AR::Common::MEMORY_ALIGNMENT_16));
    for (int y = 0; y < h; ++y) {
        // The stride is in bytes and belongs to each image, so the row start is computed on the
        // byte pointer before the cast to float.
        const float* in = reinterpret_cast<const float*>(plane->getPixels() + y * plane->getStride());
        float* out = reinterpret_cast<float*>(depth->getPixels() + y * depth->getStride());
        for (int x = 0; x < w; ++x) {
            out[x] = 3.0f;
            for (size_t i = 0; i < n; ++i) {
                if (std::fabs(corners[i].getItem(0) - float(x)) <= 12.0f &&
                    std::fabs(corners[i].getItem(1) - float(y)) <= 12.0f) {
                    out[x] = in[x];
                }
            }
        }
    }
    return depth;
}

TEST_F(AddKeyframeWithDepthTest, MinimumNumberOfNewPoints) {
    // The corners the detector finds in the keyframe's image.
    {
        std::unique_ptr<MapCommandAddKeyframeWithDepth> probe = makeCommand(depthKeyframe(9), resultsAt(pose));
        // A minimum that cannot be reached makes the run end with -3: the detector has then done
        // its work and holds the corners, while the map stays unchanged for the two runs below.
        probe->minNumNewPoints = 100000;
        ASSERT_EQ(-3, probe->execute(f.mapper.get()));
    }
    // A copy, because the commands below run the same detector again and could replace its list.
    const KeypointDetector::KeypointCoordVector corners = detector->getKeypoints();
    // depthNear() reads corners[0] to corners[49]. More than 50 corners also make sure that the
    // depth, and not the detector, limits the number of new points.
    ASSERT_GT(corners.size(), 50u);
    const CommonImagePtr plane = planeDepth(pose, 640, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT);
    {
        SourceKeyframe::Ptr k = makeKeyframe(2, pose);
        // 49 patches give 49 new points, one short of the minimum of 50, so the command must stop
        // before it changes the map.
        k->setDepthImage(depthNear(plane, corners, 49).get());
        std::unique_ptr<MapCommandAddKeyframeWithDepth> command = makeCommand(k, resultsAt(pose));
        command->minNumNewPoints = 50;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_EQ(-3, command->execute(f.mapper.get()));
        EXPECT_EQ(1, log.countEnding("INFO: MapCommandAddKeyframeWithDepth::execute(): Not enough new points 49 < 50"));
        EXPECT_EQ(0, log.count("MapCommandAddKeyframeWithDepth::execute(): Invalid"));
        EXPECT_FALSE(k->getId().isUniqueIdValid());
        EXPECT_EQ(1u, map->getKeyframeSet().size());
        EXPECT_EQ(1u, map->getMapPointSet().size());
    }
    // A fresh keyframe, since the refused one has lost its id.
    SourceKeyframe::Ptr k = makeKeyframe(3, pose);
    k->setDepthImage(depthNear(plane, corners, 50).get());
    std::unique_ptr<MapCommandAddKeyframeWithDepth> command = makeCommand(k, resultsAt(pose));
    command->minNumNewPoints = 50;
    ASSERT_EQ(1, command->execute(f.mapper.get()));
    // 50 new points meet the minimum of 50, so the limit is inclusive; with the fixture's point
    // that makes 51.
    EXPECT_EQ(51u, map->getMapPointSet().size());
    EXPECT_EQ(2u, map->getKeyframeSet().size());
}

TEST_F(AddKeyframeWithDepthTest, WithoutUsableDepthTheKeyframeStillGoesInWithItsMatches) {
    SourceKeyframe::Ptr k = makeKeyframe(2, pose);
    CommonImagePtr none(AR::Common::Image::create(AR::Math::Vec2I(640, 480), AR::Common::PIXEL_FORMAT_DEPTH_FLOAT,
                                                  AR::Common::MEMORY_ALIGNMENT_16));
    // The byte count uses the stride, so padding at the row ends is cleared as well.
    std::memset(none->getPixels(), 0, size_t(none->getStride()) * 480);
    k->setDepthImage(none.get());
    // No corner gets a depth and no point is made, but minNumNewPoints is 0 by default and 0 new
    // points are not fewer than 0. The keyframe is added with the tracker's match as its one
    // observation.
    ASSERT_EQ(1, runQueued(makeCommand(k, resultsAt(pose))));
    EXPECT_EQ(2u, map->getKeyframeSet().size());
    EXPECT_EQ(1u, map->getMapPointSet().size());
    EXPECT_EQ(1u, k->getNumObservations());
    EXPECT_EQ(1u, point->getNumObservations());
}

TEST_F(AddKeyframeWithDepthTest, ICPFeaturesOnlyForTheStandaloneICPTracker) {
    struct Case {
        bool enabled, standalone, features;
    };
    // Each pass adds its keyframe to the same map, so each needs a new uid.
    uint16_t uid = 2;
    for (const Case& c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, true}}) {
        // Set before makeCommand(), so this pass's command is built from these values. One switch
        // alone must not produce features; both have to be on.
        f.config.Tracker.MapTracker.ICPKeyframeTracker.enabled = c.enabled;
        f.config.Tracker.MapTracker.ICPKeyframeTracker.standaloneEnabled = c.standalone;
        SourceKeyframe::Ptr k = depthKeyframe(uid++);
        ASSERT_EQ(1, makeCommand(k, resultsAt(pose))->execute(f.mapper.get()));
        EXPECT_EQ(c.features, bool(k->getICPFeatures())) << c.enabled << c.standalone;
        // Without features the pointer is null and the checks below would dereference it.
        if (!c.features) continue;
        EXPECT_GT(k->getICPFeatures()->pointsNormals.size(), 100u);
        EXPECT_EQ(192u, k->getICPFeatures()->featureCenters.size());
        // 80 x 60 is the 640 x 480 image divided by 8 in each direction.
        EXPECT_EQ(AR::CV::PixelPos(80, 60), k->getICPFeatures()->subsampledDepth.size());
    }
}

TEST_F(AddKeyframeWithDepthTest, StatisticsLineWithTotalAndQueueTimes) {
    std::unique_ptr<MapCommandAddKeyframeWithDepth> command = makeCommand(depthKeyframe(2), resultsAt(pose));
    // Queued for 20 ms: made and run at once, the two can fall within one microsecond.
    VkTest::pause(std::chrono::milliseconds(20));
    ASSERT_EQ(1, command->execute(f.mapper.get()));
    const KeyframeCreationBGStats& s = command->getStats();
    EXPECT_GE(s.w11, 0.02f);
    EXPECT_GT(s.w9, s.w11);
    // Only the two times: the detector's statistics are dropped.
    const float others[] = {s.w0, s.w1, s.w2, s.w3, s.w4, s.w5, s.w6, s.w7, s.w8, s.w10, s.w12};
    for (float w : others) EXPECT_EQ(0.0f, w);
    AR::Common::SmartPtr<MapperKPILogger> logger(new MapperKPILogger(f.config));
    char expected[128];
    // Built from the command's own values with the same %f format, so the text can be compared
    // exactly although the times differ from run to run. The line is in milliseconds: 0.02 s is
    // printed as 20.000000.
    std::snprintf(expected, sizeof(expected), ",%f,%f,%f,%f,%f", 1000.0 * s.w9, 0.0, 1000.0 * s.w11, 0.0, 0.0);
    // Started after execute(), so the count covers just what the explicit log() call writes. The
    // fixture's console target is what brings the line into the capture.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    command->log(logger.get());
    ASSERT_EQ(1, log.count("SLAM_KPI_BE TaskStats:KeyframeCreationBG,"));
    EXPECT_EQ(1, log.count(expected)) << expected;
    // A null logger must end in an assert and not in a crash.
    command->log(nullptr);
    EXPECT_EQ(1, log.asserts("kpiLogger!=NULL"));
}

}  // namespace Mapper
}  // namespace SLAM
