// The stereo keyframe insertion run through the mapper's queue on a rendered
// stereo pair of a textured plane at a known depth with a known rig: result
// codes and texts, the new points against the plane, the tracker's matches as
// observations, the shared detection settings left alone; and the steps on
// their own: patch prediction, candidate choice and triangulation.
#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeStereo.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"

#include "MapperTestSupport.h"
#include "SearchScene.h"

#include "SLAM/map/SourceKeyframeSet.h"
#include "SLAM/map/SourceMapPointSet.h"

#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SlamSearchTest::poseAt;

namespace SLAM {
namespace Mapper {

namespace {

// Both images are 640 pixels wide, so half the left view spans 320/512 = 0.625 per unit of depth
// and half the right view 320/470, about 0.68. The difference leaves room for the shift between
// the cameras. The plane test also uses the right focal length to turn a disparity error into a
// depth error, so the two values can't be changed on their own.
constexpr float kFocal = 512.0f;
// The right camera sees wider, so that at the plane's depth every left pixel
// has its match in the right image.
constexpr float kRightFocal = 470.0f;

// Left-camera coordinates to right-camera coordinates: the right camera sits
// 10 cm to the right, a little turned.
Pose rigPose() { return poseAt(Vec3F(0.1f, 0.004f, 0.002f), 0.003f, -0.01f, 0.004f); }

// Each test gets a fresh fixture with an empty map that knows one camera, and a configuration that
// holds the right camera and the rig. Tests either send a command through the queue with run() or
// call its steps directly. Poses map world coordinates to camera coordinates.
class AddKeyframeStereoTest : public ::testing::Test {
protected:
    // The order in the body matters: the configuration is filled before rebuild(), and the map is
    // fetched from the manager only after it, because the tests keep it as a raw pointer. The map
    // also needs its camera before makeKeyframe() can ask for camera 0.
    AddKeyframeStereoTest()
        : quiet(AR::Common::Logger::LEVEL_WARNING),
          scene(SlamSearchTest::pinholeCamera(640, 480, kFocal), 0.004f),
          rightScene(SlamSearchTest::pinholeCamera(640, 480, kRightFocal), 0.004f),
          leftPose(poseAt(Vec3F(0.02f, -0.01f, 0.0f), 0.02f, -0.03f, 0.01f)) {
        cameras.push_back(scene.camera);
        FrameInfo frame;
        frame.frameIndex = 7;
        frame.timeStamp = 987654321ull;
        frames.push_back(frame);
        // The performance log goes to the console target so that a LogCapture can see the line
        // that the statistics test looks for.
        f.config.KPILogger.enabled = true;
        f.config.KPILogger.targetMask = MapperKPILogger::TARGET_CONSOLE;
        f.config.stereoCamera = rightScene.camera;
        f.config.rigTransform = rigPose();
        f.rebuild();
        map = f.manager().createSourceMap(nullptr);
        map->getCameras().push_back(scene.camera);
        detector = new KeypointDetector(f.config);
    }

    // The left image is rendered at leftPose, the right one at rig * leftPose, which takes a world
    // point into the left camera and then into the right one. The rig is read from f.config at the
    // time of the call, so a test that changes it must do so before making the keyframe. Without
    // the right image the command ends with code -5.
    SourceKeyframe::Ptr makeKeyframe(uint16_t uid, bool withRight = true) {
        SLAM::ImagePyramid pyramid;
        AR::CV::Image8 image;
        scene.renderPyramid(leftPose, 4, pyramid, image);
        AR::Common::ImageConstPtrVector none;
        SourceKeyframe::Ptr k = SourceKeyframe::create(pyramid, none, map->getCamera(0), 0, leftPose,
                                                       IMUPreintegrator::Ptr(), KeyframeId(KeyframeId::UniqueId(uid)));
        if (withRight) {
            SLAM::ImagePyramid rightPyramid;
            AR::CV::Image8 rightImage;
            rightScene.renderPyramid(f.config.rigTransform * leftPose, 4, rightPyramid, rightImage);
            k->setStereoRightImage(rightPyramid, none);
        }
        return k;
    }

    // The results carry the same pose the left image was rendered with and no matches, so a
    // command built from them reports 0 tracked points unless the test adds a match itself.
    TrackingResults::Ptr makeResults() {
        TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
        r->camera = scene.camera;
        r->pose = leftPose;
        return r;
    }

    // The raw detector pointer stays owned by the fixture, so the command must not outlive it. The
    // keyframe and the results are shared, which lets a test look at the keyframe after the
    // command is gone.
    std::unique_ptr<MapCommandAddKeyframeStereo> makeCommand(const SourceKeyframe::Ptr& k,
                                                             const TrackingResults::Ptr& r) {
        return std::unique_ptr<MapCommandAddKeyframeStereo>(
            new MapCommandAddKeyframeStereo(cameras, map->getMapId(), k, detector.get(), r, f.config, frames));
    }

    // Runs the command through the queue; its result.
    int run(std::unique_ptr<MapCommandAddKeyframeStereo> command) {
        f.queue().scheduleMapCommand("addKeyframeWithDepthMap", std::move(command));
        // applyQueued() is expected to return true for a refused command as well. A refusal shows
        // only in the result code, which is why callers compare the returned number and don't rely
        // on this check.
        EXPECT_TRUE(f.applyQueued());
        // The command was moved into the queue, so its result has to come from the queue's
        // statistics. These describe the last command, hence one command per call.
        return f.queue().getLastCommandStats().result;
    }

    // Must stay the first member: the detector refers to settings inside f.config, and map belongs
    // to its manager. Members are destroyed in reverse order, so the detector goes before the
    // configuration it reads.
    MapperTest::MapperFixture f;
    VkTest::LogCapture quiet;
    // One plane (same texture) seen by the two cameras.
    SlamSearchTest::SearchScene scene;
    SlamSearchTest::SearchScene rightScene;
    Pose leftPose;
    MapCommandAddKeyframeBase::CameraVector cameras;
    MapCommandAddKeyframeBase::FrameInfoVector frames;
    // Not owned; it comes from the manager inside f and is valid only as long as that manager
    // keeps the map.
    SourceMap* map;
    KeypointDetector::Ptr detector;
};

}  // namespace

TEST_F(AddKeyframeStereoTest, TypeAndResultTexts) {
    MapCommandAddKeyframeStereo command(cameras, map->getMapId(), makeKeyframe(2), detector.get(), makeResults(),
                                        f.config, frames);
    EXPECT_STREQ("MapCommandAddKeyframeStereo", command.getTypeName());
    EXPECT_EQ(MapCommandAddKeyframeStereo::getClassType(), command.getType());
    EXPECT_TRUE(command.isOfType(MapCommandAddKeyframeBase::getClassType()));
    EXPECT_TRUE(command.isOfType(MapCommand::getClassType()));
    EXPECT_EQ(2u, command.getProperties());
    const struct {
        int code;
        const char* text;
    } table[] = {{1, "Added Keyframes with stereo successfully"},
                 {-1, "Could not add observations"},
                 {-2, "Could not add map points"},
                 {-3, "Insufficient points"},
                 {-4, "No Tracking Results"},
                 {-5, "No stereo Image"},
                 {-6, "Invalid Input"},
                 {-7, "Undefined value"},
                 {-8, "Undefined value"},
                 {0, "Undefined value"},
                 {2, "Undefined value"}};
    for (const auto& row : table) EXPECT_STREQ(row.text, command.describeOutput(row.code).c_str()) << row.code;
    // The command has not been executed, so all three counts are still zero. The refusal test
    // relies on the start of this same text.
    EXPECT_STREQ("MapCommandAddKeyframeStereo: 0 new MapPoints, 0 tracked MapPoints, 0 untracked MapPoints",
                 command.describe().c_str());
}

// The whole name is compared, with only the case ignored: "NCC " with a trailing space is not NCC.
// Names that match nothing, such as "SAD", get 1, the same value as ZSSD, so a misspelt setting
// selects that method without an error.
TEST_F(AddKeyframeStereoTest, MatchingMethodByNameWithoutRegardToCase) {
    const struct {
        const char* name;
        uint32_t method;
    } table[] = {{"NCC", 2}, {"ncc", 2}, {"nCc", 2}, {"SSD", 0}, {"ssd", 0}, {"ZSSD", 1}, {"zssd", 1},
                 {"", 1},    {"NCC ", 1}, {"SAD", 1}};
    for (const auto& row : table) {
        EXPECT_EQ(row.method, MapCommandAddKeyframeStereo::matchingMethod(AR::Common::String(row.name))) << row.name;
    }
}

// Six preconditions are broken one at a time against one shared map. As no case may add anything,
// the map must still be empty after each of them, and a keyframe left behind by one case would
// make the later ones fail too.
TEST_F(AddKeyframeStereoTest, RefusalsMarkTheKeyframeInvalid) {
    struct Case {
        const char* name;
        int code;
        const char* line;
    };
    const Case cases[] = {
        {"zero baseline", -8, "MapCommandAddKeyframeStereo::execute(): No valid RIG pose (baseline is zero)"},
        {"right camera 0x0", -7, "MapCommandAddKeyframeStereo::execute(): No camera calibration for the right camera"},
        {"no right image", -5, "MapCommandAddKeyframeStereo::execute(): Keyframe has no stereo image"},
        {"no tracking results", -4, "MapCommandAddKeyframeStereo::execute(): trackingResults is NULL"},
        {"unknown map", -6, "MapCommandAddKeyframeStereo::execute(): Invalid keyframe or map"},
        {"two cameras", -6, "MapCommandAddKeyframeStereo::execute(): More than one camera in camera vector not supported"},
    };
    const Pose rig = f.config.rigTransform;
    const Camera right = f.config.stereoCamera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name(c.name);
        // Undoes the changes of the previous case; otherwise the zero baseline would carry over
        // and hide the codes expected from the later cases.
        f.config.rigTransform = rig;
        f.config.stereoCamera = right;
        // The rotation is kept and only the translation cleared, so the refusal has to depend on
        // the length of the baseline and not on the rig being the identity.
        if (name == "zero baseline") f.config.rigTransform = Pose(rig.rotation(), Vec3F(0.0f, 0.0f, 0.0f));
        // The right camera is looked at before the rig and before the map.
        if (name == "right camera 0x0") {
            f.config.stereoCamera = SlamSearchTest::pinholeCamera(0, 0, kFocal);
            // The baseline is zero here too, so getting -7 and not -8 is what proves the order of
            // the two checks.
            f.config.rigTransform = Pose(rig.rotation(), Vec3F(0.0f, 0.0f, 0.0f));
        }
        MapCommandAddKeyframeBase::CameraVector two = cameras;
        if (name == "two cameras") two.push_back(scene.camera);
        // A new keyframe for each case, because a refusal wipes the id of the one it was given.
        SourceKeyframe::Ptr k = makeKeyframe(2, name != "no right image");
        TrackingResults::Ptr r = name == "no tracking results" ? TrackingResults::Ptr() : makeResults();
        // Starts inside the loop, so the counts below belong to one case only.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        std::unique_ptr<MapCommandAddKeyframeStereo> command(new MapCommandAddKeyframeStereo(
            name == "two cameras" ? two : cameras, map->getMapId(), k, detector.get(), r, f.config, frames));
        // This case calls execute() directly after replacing the map id, so the queue is not
        // involved and its "Command ... failed" line is not expected. The other cases check both
        // the code and that line.
        if (name == "unknown map") {
            AR::Common::RuntimeUniqueStringId other;
            other.generate(AR::Common::String("nosuchmap"));
            command->setMapId(MapId(other, 3));
            EXPECT_EQ(c.code, command->execute(f.mapper.get()));
        } else {
            EXPECT_EQ(c.code, run(std::move(command)));
            const std::string failed = std::string("MapManager::applyMapCommand(): Command '") +
                                       "MapCommandAddKeyframeStereo: 0 new MapPoints";
            EXPECT_EQ(1, log.count(failed));
        }
        EXPECT_EQ(1, log.count(c.line));
        // The test still holds the keyframe the command worked on, so it sees the id being
        // cleared. Both the unique id and the slot must go, or a caller could take the refused
        // keyframe for one that is in the map.
        EXPECT_FALSE(k->getId().isUniqueIdValid());
        EXPECT_FALSE(k->getId().isSlotValid());
        // A failed assertion is recorded by the capture and doesn't stop the run: the command with
        // two cameras goes on and still returns -6.
        EXPECT_EQ(name == "two cameras" ? 2 : 0, log.asserts("cameras.size() == 1"));
        EXPECT_EQ(0u, map->getKeyframeSet().size());
        EXPECT_EQ(0u, map->getMapPointSet().size());
    }
    MapCommandAddKeyframeStereo command(cameras, map->getMapId(), makeKeyframe(2), detector.get(), makeResults(),
                                        f.config, frames);
    EXPECT_STREQ("Undefined value", command.describeOutput(-8).c_str());
}

TEST_F(AddKeyframeStereoTest, RenderedPairGivesPointsOnThePlane) {
    // Needed for the last checks of this test: with the flag on, the right image is the last one
    // the detector works on, so its limits are the ones left in the detector.
    f.config.Stereo.KeyframeCreation.useCornersOnRightImage = true;
    // A copy, not a reference, as it is compared with the live settings after the command has run.
    const Config_Vesko::KeypointDetectorSettings shared = f.config.KeypointDetector;
    const uint32_t revision = map->getMapRevision();

    // A map point the tracker located in this frame.
    SourceMapPoint::Ptr tracked = map->getMapPointSet().createMapPoint(0, -1, false, true);
    // The world point on the plane that the left camera sees at pixel (300, 200). Projecting it
    // back below gives a match that agrees with both the image and the map.
    const Vec3F trackedPosition = scene.planePoint(leftPose, Vec2F(300.0f, 200.0f));
    tracked->setPosition(trackedPosition);
    map->getMapPointSet().addMapPoint(tracked);
    TrackingResults::Ptr r = makeResults();
    ObservedMapPoint match;
    // The match carries the point's unique id and no pointer, so the point has to be in the map
    // before the command runs.
    match.mapPointId = tracked->getId().uniqueId.get();
    match.posPix = scene.project(leftPose, trackedPosition);
    match.posCam = MapCommandAddKeyframeBase::toCamera(scene.camera, match.posPix);
    match.status = ObservedMapPoint::STATUS_FOUND;
    r->matchedMapPoints.push_back(match);

    SourceKeyframe::Ptr k = makeKeyframe(2);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_EQ(1, run(makeCommand(k, r)));
    EXPECT_EQ(1, log.count("MapCommandAddKeyframeStereo::execute(): newMapPoints.size()"));
    EXPECT_EQ(1u, map->getKeyframeSet().size());
    ASSERT_NE(nullptr, map->getKeyframeSet().getKeyframe(k->getId()));
    EXPECT_TRUE(k->isPrimaryCamera());
    EXPECT_GT(map->getMapRevision(), revision);

    // The detection ran with this command's limits: more corners than the
    // configuration's 400.
    int numKeypoints = -1;
    for (const std::string& line : log.messages()) {
        const std::string prefix = "INFO: MapCommandAddKeyframeStereo::execute(): keypointsLeft.size()";
        if (line.compare(0, prefix.size(), prefix) == 0) numKeypoints = std::atoi(line.c_str() + prefix.size());
    }
    EXPECT_GT(numKeypoints, 400);
    EXPECT_LE(numKeypoints, 1000);

    // Every new point lies on the plane within the depth error of half a
    // pixel of disparity, between the search's near and far ends.
    const float baseline = AR::Math::length(f.config.rigTransform.translation());
    size_t numNew = 0;
    for (const SourceMapPoint::Ptr& p : map->getMapPointSet().getMapPoints()) {
        // The tracked point was placed by the test and not triangulated, so it says nothing about
        // the depth accuracy.
        if (p.get() == tracked.get()) continue;
        ++numNew;
        // The right image belongs to the same keyframe and doesn't count as a second observation,
        // so a new point starts with exactly one.
        ASSERT_EQ(1u, p->getNumObservations());
        const Vec3F X = leftPose * p->getPosition();
        const float depth = X.getItem(2);
        EXPECT_GE(depth, 0.5f);
        EXPECT_LE(depth, 20.0f);
        const Vec2F pixel = scene.project(leftPose, p->getPosition());
        // The true depth is taken at the pixel where the new point projects, so the two depths are
        // compared along the same viewing ray.
        const float trueDepth = (leftPose * scene.planePoint(leftPose, pixel)).getItem(2);
        // From depth = focal * baseline / disparity, a disparity error e changes the depth by
        // about depth² / (focal * baseline) * e. With 470 and a baseline of about 0.1 m the
        // product is about 47, so half a pixel allows about 0.011 m at 1 m and 0.043 m at 2 m.
        const float tolerance = trueDepth * trueDepth / (kRightFocal * baseline) * 0.5f;
        EXPECT_NEAR(trueDepth, depth, tolerance) << pixel.getItem(0) << "," << pixel.getItem(1);
    }
    EXPECT_GT(numNew, 200u);
    // A left corner gives at most one point, so the corner limit of 1000 also bounds the new
    // points.
    EXPECT_LE(numNew, 1000u);
    // One observation for each new point and one more for the tracker's match.
    EXPECT_EQ(numNew + 1, size_t(k->getNumObservations()));
    EXPECT_NE(nullptr, tracked->getObservationForKeyframe(k->getId()));
    EXPECT_EQ(1, log.count("MapCommandAddKeyframeBase::addObservations: 1 new observations (1 from tracker 0 more)"));

    // The configuration's detection settings are as they were, and the
    // detector reads them again.
    const Config_Vesko::KeypointDetectorSettings& now = f.config.KeypointDetector;
    EXPECT_EQ(shared.numLevels, now.numLevels);
    EXPECT_EQ(shared.maxPoints, now.maxPoints);
    EXPECT_EQ(shared.maxPointsPerCell, now.maxPointsPerCell);
    EXPECT_EQ(shared.harrisThreshold, now.harrisThreshold);
    EXPECT_EQ(shared.Dynamic.enabled, now.Dynamic.enabled);
    EXPECT_EQ(shared.Dynamic.boostSparseCells, now.Dynamic.boostSparseCells);
    EXPECT_FALSE(detector->usesOwnSettings());
    // Comparing addresses shows that the detector reads the configuration itself again; a copy
    // with equal values would miss later changes to it.
    EXPECT_EQ(&f.config.KeypointDetector, &detector->getSettings());
    // The right image's corners were detected with their own limits: level 1 only.
    EXPECT_EQ(1, detector->getDetectorSettings().numLevels);
    EXPECT_EQ(99999, detector->getDetectorSettings().maxPoints);
}

// Calls execute() directly, because a command moved into the queue could not be asked for its
// statistics and description afterwards.
TEST_F(AddKeyframeStereoTest, StatisticsAndDescription) {
    SourceKeyframe::Ptr k = makeKeyframe(2);
    std::unique_ptr<MapCommandAddKeyframeStereo> command = makeCommand(k, makeResults());
    ASSERT_EQ(1, command->execute(f.mapper.get()));
    const KeyframeCreationBGStats& s = command->getStats();
    EXPECT_GT(s.w0, 0.0f);
    EXPECT_GE(s.w9, s.w11);
    EXPECT_GT(s.w9, s.w0);
    EXPECT_EQ(0.0f, s.w10);
    EXPECT_EQ(0.0f, s.w12);
    char expected[256];
    // The map was empty before, so its size is the number of new points.
    std::snprintf(expected, sizeof(expected), "MapCommandAddKeyframeStereo: %lu new MapPoints, 0 tracked MapPoints, 0 untracked MapPoints",
                  (unsigned long)map->getMapPointSet().size());
    EXPECT_STREQ(expected, command->describe().c_str());
    // The order in the log line is not the numeric order of the fields, and each value is
    // multiplied by 1000: 0.25 is printed as 250.000000. The expected text uses the same
    // expressions and format, so rounding can't make the two differ.
    std::snprintf(expected, sizeof(expected), ",%f,%f,%f,%f,%f", 1000.0 * s.w9, 1000.0 * s.w10, 1000.0 * s.w11,
                  1000.0 * s.w0, 1000.0 * s.w12);
    AR::Common::SmartPtr<MapperKPILogger> logger(new MapperKPILogger(f.config));
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    command->log(logger.get());
    EXPECT_EQ(1, log.count(expected)) << expected;
    // A null logger is reported by one assertion and the call returns normally.
    command->log(nullptr);
    EXPECT_EQ(1, log.asserts("kpiLogger!=NULL"));
}

namespace {

// Candidates differ only in their right-image position and their score; the left point stays at
// (100, 100) and the epipolar distance at zero. What a test sees can therefore come only from
// those two values.
MapCommandAddKeyframeStereo::StereoCorrespondence candidate(float x, float y, float score) {
    MapCommandAddKeyframeStereo::StereoCorrespondence c;
    c.obj().posPix = Vec2F(100.0f, 100.0f);
    c.obj().posCam = Vec2F(0.0f, 0.0f);
    c.obs().posPix = Vec2F(x, y);
    c.obs().posCam = Vec2F(0.0f, 0.0f);
    c.meta().score = score;
    c.meta().epipolarDistance = 0.0f;
    return c;
}

}  // namespace

// Candidates are taken by falling score and neighbours compared. Closer than 2 pixels, they count
// as one match; further apart, the better one must lead by more than 10. In "cluster then far",
// 130 and 128 lie 1 pixel apart, then 128 and 110 lie 19 apart with a lead of 18, so index 1 is
// chosen. If no pair is apart, index 0 wins, but five candidates are refused even when all are
// close.
TEST_F(AddKeyframeStereoTest, CandidateChoice) {
    MapCommandAddKeyframeStereo command(cameras, map->getMapId(), makeKeyframe(2), detector.get(), makeResults(),
                                        f.config, frames);
    typedef MapCommandAddKeyframeStereo::StereoCorrespondenceVector List;
    struct Case {
        const char* name;
        std::vector<MapCommandAddKeyframeStereo::StereoCorrespondence> in;
        int chosen;
        float chosenScore;
    };
    const Case cases[] = {
        {"none", {}, -1, 0.0f},
        {"one", {candidate(50.0f, 60.0f, 112.0f)}, 0, 112.0f},
        {"1.9 px apart: one match", {candidate(50.0f, 60.0f, 125.0f), candidate(51.9f, 60.0f, 130.0f)}, 0, 130.0f},
        {"2.1 px apart, margin 5", {candidate(50.0f, 60.0f, 125.0f), candidate(52.1f, 60.0f, 130.0f)}, -1, 0.0f},
        {"2.1 px apart, margin 11", {candidate(50.0f, 60.0f, 119.0f), candidate(52.1f, 60.0f, 130.0f)}, 0, 130.0f},
        {"2.1 px apart, margin 10", {candidate(50.0f, 60.0f, 120.0f), candidate(52.1f, 60.0f, 130.0f)}, -1, 0.0f},
        // The first pair that is apart decides, on its better member.
        {"cluster then far",
         {candidate(50.0f, 60.0f, 130.0f), candidate(51.0f, 60.0f, 128.0f), candidate(70.0f, 60.0f, 110.0f)},
         1,
         128.0f},
        {"all close",
         {candidate(53.0f, 60.0f, 115.0f), candidate(50.0f, 60.0f, 130.0f), candidate(52.0f, 61.0f, 128.0f),
          candidate(51.0f, 60.0f, 129.0f)},
         0,
         130.0f},
        {"five over four",
         {candidate(50.0f, 60.0f, 130.0f), candidate(51.0f, 60.0f, 129.0f), candidate(52.0f, 60.0f, 128.0f),
          candidate(53.0f, 60.0f, 127.0f), candidate(54.0f, 60.0f, 126.0f)},
         -1,
         0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        List list;
        for (const auto& e : c.in) list.push_back(e);
        // The list is reordered by the call, so the index refers to the new order and not to the
        // case's input: with 125 before 130, the answer is index 0 and its score 130. That is why
        // a copy is passed and the score is read back from it.
        const int chosen = command.chooseCandidate(list);
        ASSERT_EQ(c.chosen, chosen);
        if (chosen >= 0) {
            EXPECT_EQ(c.chosenScore, list[uint32_t(chosen)].meta().score);
        }
    }
}

// Works backwards from a known point: both views are computed from it without error, so
// triangulation has to return the same point. The scores 110 and 109 sit on either side of the
// acceptance limit, which itself still passes.
TEST_F(AddKeyframeStereoTest, TriangulationAgainstAKnownPoint) {
    MapCommandAddKeyframeStereo command(cameras, map->getMapId(), makeKeyframe(2), detector.get(), makeResults(),
                                        f.config, frames);
    const Pose rig = f.config.rigTransform;
    const Pose cameraToWorld = leftPose.inverse();
    const KeyframeId id(KeyframeId::UniqueId(9), KeyframeId::Slot(4));
    const struct {
        Vec3F X;  // left-camera coordinates
        float score;
        bool stored;
    } cases[] = {{Vec3F(0.3f, -0.2f, 2.5f), 120.0f, true},
                 {Vec3F(-0.5f, 0.1f, 0.7f), 110.0f, true},
                 {Vec3F(0.3f, -0.2f, 2.5f), 109.0f, false},  // below minScoreForAccept
                 {Vec3F(0.3f, -0.2f, -2.5f), 120.0f, false}};  // behind the left camera
    for (const auto& c : cases) {
        MapCommandAddKeyframeStereo::StereoCorrespondence corr;
        // Normalised coordinates, x/z and y/z: the first point gives (0.12, -0.08). For the point
        // behind the camera both signs flip to (-0.12, 0.08), which looks like an ordinary view,
        // so only the triangulated depth of -2.5 can reveal it.
        corr.obj().posCam = Vec2F(c.X.getItem(0) / c.X.getItem(2), c.X.getItem(1) / c.X.getItem(2));
        corr.obj().posPix = MapCommandAddKeyframeBase::toPixel(scene.camera, corr.obj().posCam);
        const Vec3F Xr = rig * c.X;
        corr.obs().posCam = Vec2F(Xr.getItem(0) / Xr.getItem(2), Xr.getItem(1) / Xr.getItem(2));
        corr.meta().score = c.score;
        MapCommandAddKeyframeStereo::StereoCorrespondenceVector out;
        MapPointCandidateFromOneKeyframeVector points;
        command.checkTriangulateAndStorePoint(corr, rig, cameraToWorld, id, out, points);
        ASSERT_EQ(c.stored ? 1u : 0u, points.size());
        // Both outputs must grow together, so that entry i of one belongs to entry i of the other.
        ASSERT_EQ(points.size(), out.size());
        if (!c.stored) continue;
        const MapPointCandidateFromOneKeyframe& p = points[0];
        const Vec3F world = cameraToWorld * c.X;
        // The allowed error grows with depth: 0.0005 at a depth of 2.5 and 0.00014 at 0.7.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(world.getItem(i), p.position.getItem(i), 2e-4f * c.X.getItem(2));
        EXPECT_NEAR(1.0f / c.X.getItem(2), p.invDepth, 1e-4f);
        // Compared exactly, because the stored position is the left measurement itself and not a
        // reprojection of the triangulated point.
        EXPECT_EQ(corr.obj().posPix, p.posPix);
        EXPECT_EQ(corr.obj().posCam, p.posCam);
        EXPECT_EQ(9, int(p.keyframeUniqueId));
        EXPECT_EQ(4, int(p.keyframeSlot));
        // The normal points from the point back to the left camera's centre.
        const Vec3F centre = cameraToWorld.translation();
        Vec3F towards = centre - world;
        towards = towards * (1.0f / AR::Math::length(towards));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(towards.getItem(i), p.normal.getItem(i), 1e-5f);
    }
}

TEST_F(AddKeyframeStereoTest, PatchPredictionThroughTheRig) {
    SLAM::ImagePyramid pyramid;
    AR::CV::Image8 image;
    scene.renderPyramid(leftPose, 4, pyramid, image);
    // A rig without rotation between equal pinhole cameras: the predicted
    // patch is the left image's 8x8 block around the pixel.
    const Pose shift = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f);
    MapCommandAddKeyframeStereo::Patch patch;
    // The block starts 4 pixels left of and above the centre: for (200, 150) it covers columns 196
    // to 203 and rows 146 to 153, stored row by row. With whole pixel positions and no change of
    // scale nothing is interpolated, so the values must be equal and not just close.
    ASSERT_TRUE(getPatch(pyramid, scene.camera, Vec2F(200.0f, 150.0f), scene.camera, shift, patch));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(image.pixels(196 + x, 146 + y)[0], patch.pixels()[8 * y + x]) << x << "," << y;
    // Its corners must lie inside the image: -4 and +3 around the pixel.
    EXPECT_TRUE(getPatch(pyramid, scene.camera, Vec2F(4.0f, 4.0f), scene.camera, shift, patch));
    EXPECT_FALSE(getPatch(pyramid, scene.camera, Vec2F(3.9f, 4.0f), scene.camera, shift, patch));
    // The upper end is exclusive: 635.9 + 3 = 638.9 is still below the last column, 639, while 636
    // + 3 reaches it and is refused. At the lower end 4 - 4 = 0 is allowed, so the limits are not
    // symmetric.
    EXPECT_TRUE(getPatch(pyramid, scene.camera, Vec2F(635.9f, 475.9f), scene.camera, shift, patch));
    EXPECT_FALSE(getPatch(pyramid, scene.camera, Vec2F(636.0f, 200.0f), scene.camera, shift, patch));
    // A right camera that shrinks the view to nothing has no usable warp.
    EXPECT_FALSE(getPatch(pyramid, scene.camera, Vec2F(200.0f, 150.0f),
                          SlamSearchTest::pinholeCamera(640, 480, 0.01f), shift, patch));
}

TEST_F(AddKeyframeStereoTest, ResultPictureShowsBothImages) {
    SLAM::ImagePyramid left, right;
    AR::CV::Image8 leftImage, rightImage;
    scene.renderPyramid(leftPose, 1, left, leftImage);
    rightScene.renderPyramid(f.config.rigTransform * leftPose, 1, right, rightImage);
    MapCommandAddKeyframeStereo::KeypointVector keypoints;
    keypoints.push_back(Vec2F(100.0f, 100.0f));
    MapCommandAddKeyframeStereo::StereoCorrespondenceVector corrs;
    corrs.push_back(candidate(80.0f, 101.0f, 120.0f));
    VkTest::TempDir dir;
    const std::string path = dir.path("stereo.bmp");
    // The call is static and needs only the images, the keypoints and the matches, so the picture
    // can be written without a command or a map.
    ASSERT_TRUE(MapCommandAddKeyframeStereo::writeResultImage(AR::Common::Path(path.c_str()), keypoints, left, right,
                                                              corrs));
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    // 24-bit rows of 640 pixels, 960 rows, after the 54-byte header.
    EXPECT_EQ(54 + 640 * 3 * 960, size);
}

}  // namespace Mapper
}  // namespace SLAM
