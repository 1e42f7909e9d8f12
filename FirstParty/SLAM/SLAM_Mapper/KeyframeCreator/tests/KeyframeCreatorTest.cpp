// The keyframe creator through the mapper's executeKeyframeCreatorCommands on
// a running mapper: initial keyframes and the map scale, the choice of the
// insertion, synchronous and asynchronous ids, the initial pair, the model
// correspondences, the SLAM logger; and synchronous insertions from several
// threads while the mapper runs other commands.
#include "KeyframeCreatorTestSupport.h"

#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"

#include "AR/Common/LogError.h"
#include "VkTest/BoundedWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using SlamSearchTest::poseAt;

namespace SLAM {
namespace Mapper {

namespace {

using KeyframeCreatorTest::CreatorFixture;
using KeyframeCreatorTest::Frame;

// The two request lists of one executeKeyframeCreatorCommands call. A default-constructed list
// stands for no requests of that kind, which is how the tests below drive the selectors alone.
typedef AR::Common::SmallVector<KeyframeCreatorCommand_MapInitializer, 2> Initializers;
typedef AR::Common::SmallVector<KeyframeCreatorCommand_Selector, 2> Selectors;

// The fixture's log capture outlives the mapper's threads: the tests read
// it (after clearing it) rather than making captures of their own while those
// threads write.
class KeyframeCreatorTest : public ::testing::Test, public CreatorFixture {
protected:

    // Carries the camera pose itself in worldInCamera and no tracking results. addSynchronously is
    // not set here either, yet the initial keyframe is expected to be inserted synchronously. The
    // request names the fixture's map; a test that wants another map has to overwrite mapId
    // afterwards.
    KeyframeCreatorCommand_MapInitializer initialRequest(const Pose& pose, int frameIndex = 0) const {
        KeyframeCreatorCommand_MapInitializer request;
        request.requestType = KeyframeCreatorCommand_MapInitializer::INITIAL_KEYFRAME;
        request.mapId = map->getMapId();
        request.worldInCamera = pose;
        request.frameInfo = frameInfo(frameIndex);
        return request;
    }

    // Here the pose travels inside the tracking results, not in a field of the request. The
    // results are held by pointer, so a test can still change them through the request before it
    // runs.
    KeyframeCreatorCommand_Selector selector(const Pose& pose, int frameIndex) const {
        KeyframeCreatorCommand_Selector request;
        request.mapId = map->getMapId();
        request.trackingResults = results(pose);
        request.frameInfo = frameInfo(frameIndex);
        return request;
    }

    // Goes through the mapper, so the initialisers come first and the selectors get their turn
    // when those yield no id. The returned id can belong to a keyframe that is still queued: call
    // drain() before counting keyframes or reading the map after an asynchronous insertion.
    KeyframeId run(const Frame& images, const Initializers& initializers, const Selectors& selectors = Selectors()) {
        return f.mapper->executeKeyframeCreatorCommands(*images.images, initializers, selectors);
    }

    // Stereo keyframes with the rig the stereo insertion needs: one camera, the
    // right one 10 cm aside.
    void useStereoRig() {
        // The tests call this before f.start(), so the mapper starts with the rig already in its
        // configuration. Dropping to one camera matters as well: with stereo on and a right image,
        // two sets of tracking results in one call are refused.
        f.config.Stereo.enabled = true;
        f.config.stereoCamera = scene.camera;
        f.config.rigTransform = poseAt(Vec3F(0.1f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f);
        useOneCamera();
    }

    // The first keyframe of the map, at a pose 1.6 m before the plane.
    KeyframeId initialKeyframe() {
        // The plane lies at z = 2, hence 0.4 + 1.6. The images are freed on return without a
        // drain(), which works because an initial keyframe is inserted synchronously.
        const Pose pose = poseAt(Vec3F(0.0f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
        std::unique_ptr<Frame> images = frame(pose);
        Initializers requests;
        requests.push_back(initialRequest(pose));
        return run(*images, requests);
    }
};

// Keeps a copy of each line it is given. The lines may arrive on a thread of the mapper while the
// test reads them, so both sides take the mutex, which is public for that reason.
class RecordingLogger : public Logger {
public:
    void log(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(text);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(KeyframeCreatorTest, InitialKeyframeScalesTheMapByTheTranslation) {
    // In this mode the length of the initial pose's translation becomes the map scale. It is set
    // before the mapper starts.
    f.config.Mapper.mapScaleMode = 2;
    ASSERT_TRUE(f.start());
    // The camera 2 m from the world's origin (1.2 up, 1.6 back), turned a little.
    const Pose pose = poseAt(Vec3F(0.0f, -1.2f, -1.6f), 0.3f, 0.0f, 0.02f);
    // 1.2 squared plus 1.6 squared is 1.44 + 2.56 = 4, so the length is 2; the rotation has no
    // part in it. The expected scale factor below rests on this number.
    ASSERT_NEAR(2.0f, AR::Math::length(pose.translation()), 1e-5f);
    std::unique_ptr<Frame> images = frame(pose);
    Initializers requests;
    requests.push_back(initialRequest(pose));
    VkTest::LogCapture& log = f.log;
    // Drops what the start of the mapper logged, so that the exact counts below cover this one
    // run.
    log.clear();
    const KeyframeId id = run(*images, requests);
    ASSERT_TRUE(id.isUniqueIdValid());
    EXPECT_TRUE(id.isSlotValid());
    EXPECT_EQ(1, log.count("KeyframeCreator::createInitialKeyframe[0] START"));
    EXPECT_EQ(1, log.count("KeyframeCreator: Initial keyframe creation succeeded"));
    // One initial request turns into three queued commands: the scale, the camera and the
    // keyframe. The counts prove that each was queued once, not the order in which they ran.
    EXPECT_EQ(1, log.count("MapCommandManager::scheduleMapCommand(setMapScaleFactor): Queuing command:"));
    EXPECT_EQ(1, log.count("MapCommandManager::scheduleMapCommand(setMapCamera): Queuing command:"));
    EXPECT_EQ(1, log.count("MapCommandManager::scheduleMapCommand(addKeyframeWithoutDepthMap): Queuing command:"));
    EXPECT_EQ(1, log.count("KeyframeCreator::addKeyframeMono() executing synchronous map extension"));
    // An ASSERT that fails inside this lambda leaves the lambda only; the test goes on after
    // inspect() with the failure recorded.
    inspect([&] {
        EXPECT_FLOAT_EQ(2.0f, map->getMapScaleFactor());
        EXPECT_EQ(2u, map->getCameras().size());
        ASSERT_EQ(1u, map->getKeyframeSet().size());
        const SourceKeyframe* keyframe = map->getKeyframeSet().getKeyframe(id);
        ASSERT_NE(nullptr, keyframe);
        EXPECT_NEAR(1.0f, AR::Math::length(keyframe->getPose().translation()), 1e-6f);
        // The keyframe is stored in map units: (0, -1.2, -1.6) divided by the scale 2 gives (0,
        // -0.6, -0.8), which has length 1. The rotation must come through bit for bit, as scaling
        // touches the translation alone, so it is compared with EXPECT_EQ.
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(pose.translation().getItem(size_t(i)) / 2.0f,
                            keyframe->getPose().translation().getItem(size_t(i)));
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(pose.rotation().getItem(size_t(i), size_t(j)),
                          keyframe->getPose().rotation().getItem(size_t(i), size_t(j)));
        }
    });

    // The map has its keyframe now: no second initial keyframe, nothing queued.
    log.clear();
    EXPECT_FALSE(run(*images, requests).isUniqueIdValid());
    EXPECT_EQ(1, log.count("KeyframeCreator: Initial keyframe creation failed"));
    EXPECT_EQ(0, log.count("Queuing command"));
    EXPECT_EQ(1u, numKeyframes());
}

TEST_F(KeyframeCreatorTest, InitialPoseWithoutALengthScalesByOne) {
    f.config.Mapper.mapScaleMode = 2;
    ASSERT_TRUE(f.start());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The cases sit around the limit of 1e-6: 0 and 5e-7 are too short and fall back to scale 1,
    // while 1e-6 itself already counts as a scale. NaN stands for a pose with no usable length at
    // all.
    const struct {
        Vec3F translation;
        bool finite;
    } cases[] = {{Vec3F(0.0f, 0.0f, 0.0f), true},
                 {Vec3F(5e-7f, 0.0f, 0.0f), true},
                 {Vec3F(1e-6f, 0.0f, 0.0f), true},
                 {Vec3F(nan, 0.0f, 0.0f), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.translation.getItem(0));
        // A new map for each case, since a map that has a keyframe refuses a second initial one.
        // It gets its camera by hand, and the request is pointed at it further down.
        SourceMap* fresh = f.manager().createSourceMap(nullptr);
        fresh->getCameras().push_back(scene.camera);
        const Pose pose(AR::Math::Matrix33F(1, 0, 0, 0, 1, 0, 0, 0, 1), c.translation);
        // The image is rendered from the origin in all cases, as a NaN pose gives nothing to
        // render. The other translations are at most 1e-6 away from it, and the test is about the
        // scale, not the picture.
        std::unique_ptr<Frame> images = frame(poseAt(Vec3F(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.0f));
        Initializers requests;
        requests.push_back(initialRequest(pose));
        requests[0].mapId = fresh->getMapId();
        VkTest::LogCapture& log = f.log;
        log.clear();
        const KeyframeId id = run(*images, requests);
        // Written as a negated >= so that NaN falls on the scale-one side: a comparison with NaN
        // is false, and its negation true. A plain x < 1e-6f would put NaN on the wrong side. The
        // x component can stand for the length because y and z are 0 and x is not negative.
        const bool expectScaleOne = !(c.translation.getItem(0) >= 1e-6f);
        EXPECT_EQ(expectScaleOne ? 1 : 0, log.count("gives no map scale - using 1.0"));
        inspect([&] {
            EXPECT_FLOAT_EQ(expectScaleOne ? 1.0f : 1e-6f, fresh->getMapScaleFactor());
            // For NaN the test asks only for the log line and the scale of 1; it makes no demand
            // on the returned id or on the keyframe.
            if (!c.finite) return;
            ASSERT_TRUE(id.isUniqueIdValid());
            // With a scale of 1e-6 the stored x is 1e-6 / 1e-6 = 1. With the fallback scale, 0 and
            // 5e-7 are stored as they are.
            const SourceKeyframe* keyframe = fresh->getKeyframeSet().getKeyframe(id);
            ASSERT_NE(nullptr, keyframe);
            {
                // No division by nothing: the translation is the pose's own.
                EXPECT_FLOAT_EQ(expectScaleOne ? c.translation.getItem(0) : 1.0f,
                                keyframe->getPose().translation().getItem(0));
            }
        });
    }
}

TEST_F(KeyframeCreatorTest, SynchronousFailureGivesTheInvalidIdAsynchronousTheReservedOne) {
    ASSERT_TRUE(f.start());
    const KeyframeId first = initialKeyframe();
    ASSERT_TRUE(first.isUniqueIdValid());
    // Mapping mode: a keyframe that brings no new points is rejected (-6).
    f.config.isVIOMapping = true;
    f.config.connectivityThresh = 0;
    const Pose pose = poseAt(Vec3F(0.05f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    std::unique_ptr<Frame> images = frame(pose);
    // The order of the two passes matters. The synchronous attempt comes first and uses up the id
    // after the first keyframe's although it fails, so the asynchronous one gets first + 2.
    // Swapping the passes would break that number.
    for (bool synchronous : {true, false}) {
        SCOPED_TRACE(synchronous);
        KeyframeCreatorCommand_MapInitializer request;
        request.requestType = KeyframeCreatorCommand_MapInitializer::ADD_KEYFRAME;
        request.mapId = map->getMapId();
        request.trackingResults = results(pose);
        request.frameInfo = frameInfo(5);
        request.addSynchronously = synchronous;
        Initializers requests;
        requests.push_back(request);
        VkTest::LogCapture& log = f.log;
        log.clear();
        const KeyframeId id = run(*images, requests);
        // Needed for the asynchronous pass, where run() returns before the mapper has handled the
        // command: without it the rejection might not be in the log yet.
        drain();
        EXPECT_EQ(1, log.count("failed: 'Keyframe is rejected'"));
        if (synchronous) {
            EXPECT_FALSE(id.isUniqueIdValid());
        } else {
            // The id reserved for it, though the mapper then refused the keyframe.
            EXPECT_EQ(first.uniqueId.get() + 2, id.uniqueId.get());
            // An asynchronous id has its unique id but no slot. The same holds when the insertion
            // later succeeds, so this does not by itself tell a failure.
            EXPECT_FALSE(id.isSlotValid());
        }
        EXPECT_EQ(1u, numKeyframes());
    }
}

TEST_F(KeyframeCreatorTest, AnInitialiserIdKeepsTheSelectorsAway) {
    ASSERT_TRUE(f.start());
    const Pose pose = poseAt(Vec3F(0.0f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    std::unique_ptr<Frame> images = frame(pose);
    Initializers requests;
    requests.push_back(initialRequest(pose));
    Selectors selectors;
    // The selector asks for the same frame as the initialiser. Had it run too, there would be a
    // second add command and, after the drain, a second keyframe.
    selectors.push_back(selector(pose, 0));
    VkTest::LogCapture& log = f.log;
    log.clear();
    const KeyframeId first = run(*images, requests, selectors);
    ASSERT_TRUE(first.isUniqueIdValid());
    drain();
    EXPECT_EQ(1u, numKeyframes());
    EXPECT_EQ(1, log.count("Queuing command:  MapCommandAddKeyframe:"));

    // A request of type NONE: the frame becomes the selected keyframe.
    requests[0].requestType = KeyframeCreatorCommand_MapInitializer::NONE;
    const Pose next = poseAt(Vec3F(0.08f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    std::unique_ptr<Frame> nextImages = frame(next);
    selectors[0] = selector(next, 1);
    const KeyframeId second = run(*nextImages, requests, selectors);
    ASSERT_TRUE(second.isUniqueIdValid());
    EXPECT_NE(first.uniqueId, second.uniqueId);
    drain();
    EXPECT_EQ(2u, numKeyframes());
    // The log was not cleared after the first run. Frame index 1 and its timestamp single out the
    // keyframe that came from the selector.
    EXPECT_EQ(1, log.count("KeyframeCreator::addKeyframeWithoutDepthMap[1] DONE: Timestamp 2000000 "));

    // Selector requests of a map id that is not valid, or names no map.
    selectors[0].mapId = MapId();
    log.clear();
    EXPECT_FALSE(run(*nextImages, requests, selectors).isUniqueIdValid());
    // A map id that is not valid is turned away without an error in the log. An id that is well
    // formed but names no map, as made below, is reported together with its text.
    EXPECT_EQ(0, log.countStartingWith("AR ERROR: "));
    AR::Common::RuntimeUniqueStringId other;
    other.generate(AR::Common::String("nosuchmap"));
    selectors[0].mapId = MapId(other, 1);
    EXPECT_FALSE(run(*nextImages, requests, selectors).isUniqueIdValid());
    EXPECT_EQ(1, log.count(std::string("KeyframeCreator::addKeyframeWithoutDepthMap(): Could not find map with mapId '") +
                           other.getId().c_str() + "'"));
    // Two initialiser requests of one camera each are only for a target.
    requests[0].requestType = KeyframeCreatorCommand_MapInitializer::ADD_KEYFRAME;
    requests.push_back(requests[0]);
    // Calls the creator directly, past the mapper, so the selectors cannot supply an id in place
    // of the refused requests. The failed assertion ends up in the captured log and the call still
    // returns, which is why the id can be checked.
    EXPECT_FALSE(f.mapper->getKeyframeCreator()->executeCommand(*nextImages->images, requests).isUniqueIdValid());
    EXPECT_EQ(1, log.asserts("requests.size() == 1 || request.requestType == "
                             "KeyframeCreatorCommand_MapInitializer::REQUEST_TYPE::TARGET || request.requestType == "
                             "KeyframeCreatorCommand_MapInitializer::REQUEST_TYPE::NONE"));
    // Still the initial keyframe and the one from the selector: the three refused runs added
    // nothing.
    EXPECT_EQ(2u, numKeyframes());
}

TEST_F(KeyframeCreatorTest, WithoutStereoARightPyramidGivesAMonoKeyframePerCamera) {
    f.config.isVIOMapping = true;
    ASSERT_TRUE(f.start());
    const Pose pose = poseAt(Vec3F(0.0f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    const Pose rightPose = poseAt(Vec3F(0.1f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    std::unique_ptr<Frame> images(new Frame());
    // The two pyramids are rendered from poses 10 cm apart, so the images differ and a mix-up of
    // the cameras shows in the pixels compared below.
    scene.renderPyramid(pose, 4, images->left, images->leftImage);
    scene.renderPyramid(rightPose, 4, images->right, images->rightImage);
    images->images.reset(new InputFrameImages(images->left, AR::Common::ImageConstPtrVector(), images->right,
                                              AR::Common::ImageConstPtrVector(), nullptr, nullptr));
    Selectors selectors;
    selectors.push_back(selector(pose, 3));
    selectors.push_back(selector(rightPose, 3));
    IMUPreintegrator::Ptr imu(new IMUPreintegrator(0, Vec3F(1, 1, 1), Vec3F(1, 1, 1), 0.1f, 0.1f, 0.5f));
    // Only the first selector gets an integrator. The keyframe of camera 0 must hold this very
    // object and that of camera 1 must have none.
    selectors[0].imuPreintegrator = imu;
    VkTest::LogCapture& log = f.log;
    log.clear();
    const KeyframeId id = run(*images, Initializers(), selectors);
    ASSERT_TRUE(id.isUniqueIdValid());
    drain();
    // One queued command covers both cameras; its log line starts with camera 0.
    EXPECT_EQ(1, log.count("Queuing command:  MapCommandAddKeyframe: camera 0,"));
    inspect([&] {
        ASSERT_EQ(2u, map->getKeyframeSet().size());
        // Looked up by the unique id alone, since an asynchronous id carries no slot. The call
        // returns the id of camera 0's keyframe, and camera 1's has the next number.
        const SourceKeyframe* left = map->getKeyframeSet().getKeyframe(KeyframeId(id.uniqueId));
        const SourceKeyframe* right = map->getKeyframeSet().getKeyframe(KeyframeId(KeyframeId::UniqueId(id.uniqueId.get() + 1)));
        ASSERT_NE(nullptr, left);
        ASSERT_NE(nullptr, right);
        EXPECT_EQ(0u, left->getCameraIndex());
        EXPECT_EQ(1u, right->getCameraIndex());
        EXPECT_EQ(imu.get(), left->getIMUPreintegrator().get());
        EXPECT_EQ(nullptr, right->getIMUPreintegrator().get());
        // Each built from its own camera's pyramid.
        for (int x : {17, 160, 300}) {
            EXPECT_EQ(images->leftImage.pixels(x, 120)[0], (*left->getCameraImage())[0].pixels(x, 120)[0]);
            EXPECT_EQ(images->rightImage.pixels(x, 120)[0], (*right->getCameraImage())[0].pixels(x, 120)[0]);
        }
        // Makes sure that the comparisons above can tell the two images apart: with equal pixels
        // they would pass even if both keyframes were built from the left pyramid.
        EXPECT_NE(images->leftImage.pixels(160, 120)[0], images->rightImage.pixels(160, 120)[0]);
    });
}

TEST_F(KeyframeCreatorTest, StereoGoesToTheStereoCommandWithOneCameraOnly) {
    useStereoRig();
    ASSERT_TRUE(f.start());
    const Pose pose = poseAt(Vec3F(0.0f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    std::unique_ptr<Frame> stereo = frame(pose, true);
    Selectors selectors;
    selectors.push_back(selector(pose, 4));
    VkTest::LogCapture& log = f.log;
    log.clear();
    const KeyframeId id = run(*stereo, Initializers(), selectors);
    EXPECT_TRUE(id.isUniqueIdValid());
    drain();
    EXPECT_EQ(1u, numKeyframes());
    // Stereo pairs and depth images share this method of the creator. The command named in the
    // queue line tells which way the frame went: MapCommandAddKeyframeStereo here,
    // MapCommandAddKeyframeWithDepth for a depth image.
    EXPECT_EQ(1, log.count("KeyframeCreator::addKeyframeWithDepthMap[4] START"));
    EXPECT_EQ(1, log.count("MapCommandManager::scheduleMapCommand(addKeyframeWithDepthMap): Queuing command:  "
                           "MapCommandAddKeyframeStereo: 0 new MapPoints, 0 tracked MapPoints, 0 untracked MapPoints"));

    // Two cameras cannot make one stereo keyframe.
    selectors.push_back(selector(pose, 4));
    log.clear();
    EXPECT_FALSE(run(*stereo, Initializers(), selectors).isUniqueIdValid());
    EXPECT_EQ(1, log.asserts("trackingResultsVector.size() == 1"));
    EXPECT_EQ(0, log.count("Queuing command"));

    // Stereo on without a right image: the mono insertion.
    std::unique_ptr<Frame> mono = frame(pose);
    // Back to one selector, so that the missing right image is the only thing that differs from
    // the first run of this test.
    selectors.resize(1);
    log.clear();
    EXPECT_TRUE(run(*mono, Initializers(), selectors).isUniqueIdValid());
    EXPECT_EQ(1, log.count("Queuing command:  MapCommandAddKeyframe: camera 0,"));
    drain();
    // The stereo keyframe and the mono one; the run with two selectors left nothing behind.
    EXPECT_EQ(2u, numKeyframes());
}

TEST_F(KeyframeCreatorTest, ADepthImageWithoutARightImageGoesToTheDepthCommand) {
    f.config.Stereo.enabled = true;
    useOneCamera();
    ASSERT_TRUE(f.start());
    const Pose pose = poseAt(Vec3F(0.0f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    // Held for the whole test, because the frames below are given a raw pointer to it, the last of
    // them being the flat one built by hand.
    const AR::Common::SmartPtr<AR::Common::Image> depth =
        scene.renderDepth(pose, 160, AR::Common::PIXEL_FORMAT_DEPTH_USHORT);
    std::unique_ptr<Frame> images = frame(pose, false, depth.get());
    Selectors selectors;
    selectors.push_back(selector(pose, 8));
    VkTest::LogCapture& log = f.log;
    log.clear();
    const KeyframeId id = run(*images, Initializers(), selectors);
    EXPECT_TRUE(id.isUniqueIdValid());
    EXPECT_FALSE(id.isSlotValid());
    drain();
    EXPECT_EQ(1, log.count("KeyframeCreator::addKeyframeWithDepthMap(): color time-stamp: "));
    EXPECT_EQ(1, log.count("MapCommandManager::scheduleMapCommand(addKeyframeWithDepthMap): Queuing command:  "
                           "MapCommandAddKeyframeWithDepth"));
    EXPECT_EQ(0, log.count("MapCommandAddKeyframeStereo"));
    EXPECT_EQ(1u, numKeyframes());

    // Synchronous: at least 50 new points, none for the standalone ICP tracker.
    // A flat image has no corners, so no new points.
    std::unique_ptr<Frame> flat(new Frame());
    flat->leftImage.allocPixels(AR::CV::PixelPos(320, 240), AR::Common::MEMORY_ALIGNMENT_16);
    // Filled row by row, as rows of an aligned image may be padded. Every pixel has the value 100,
    // so there is no gradient for a corner detector to find.
    for (int y = 0; y < 240; ++y) std::memset(flat->leftImage.pixels(0, y), 100, 320);
    flat->left.setNumLevels(4);
    flat->left.setCopyInput(true);
    ASSERT_TRUE(flat->left.setImage(flat->leftImage, false, AR::Common::MEMORY_ALIGNMENT_16));
    // flat->right never gets an image, so this input has a left image and a depth image but no
    // right one and takes the depth road.
    flat->images.reset(new InputFrameImages(flat->left, AR::Common::ImageConstPtrVector(), flat->right,
                                            AR::Common::ImageConstPtrVector(), depth.get(), nullptr));
    for (bool standalone : {false, true}) {
        SCOPED_TRACE(standalone);
        // Both switches are written in each pass, so the first pass does not depend on their
        // defaults. With them off, 0 new points fail the minimum of 50 and the id is invalid; with
        // them on, the same frame is accepted.
        f.config.Tracker.MapTracker.ICPKeyframeTracker.enabled = standalone;
        f.config.Tracker.MapTracker.ICPKeyframeTracker.standaloneEnabled = standalone;
        KeyframeCreator::FrameInfoVector frames;
        frames.push_back(frameInfo(9));
        log.clear();
        // Called on the creator itself, with the last argument asking for a synchronous insertion.
        // The result is therefore final on return and needs no drain().
        const KeyframeId sync = creator().addKeyframeWithDepthMap(map->getMapId(), *flat->images, results(pose),
                                                                  frames, true);
        EXPECT_EQ(standalone, sync.isUniqueIdValid());
        EXPECT_EQ(standalone ? 0 : 1, log.count("Not enough new points 0 < 50"));
        EXPECT_EQ(1, log.count("KeyframeCreator::addKeyframeStereo() executing synchronous map extension"));
    }
    // One keyframe from the asynchronous run at the top and one from the standalone pass; the
    // refused pass added none.
    EXPECT_EQ(2u, numKeyframes());
}

// The map voter picks the pose-closest keyframe only among those whose mean
// depth the camera stands within, so every road must give its keyframe the
// tracking results' mean depth: the stereo and depth roads once left it at 0,
// and a revisited place never became the map copy's centre.
TEST_F(KeyframeCreatorTest, EveryRoadGivesTheKeyframeItsResultsMeanDepth) {
    useStereoRig();
    ASSERT_TRUE(f.start());
    const Pose pose = poseAt(Vec3F(0.0f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    const AR::Common::SmartPtr<AR::Common::Image> depth =
        scene.renderDepth(pose, 160, AR::Common::PIXEL_FORMAT_DEPTH_USHORT);
    struct Road {
        const char* name;
        bool right;
        const AR::Common::Image* depth;
        float meanDepth;
    };
    // With the stereo rig configured, the images alone choose the road: neither right nor depth
    // image gives mono, a right image stereo, a depth image without a right one depth. The mean
    // depths differ so that a value from another road would be noticed, and all three are exact in
    // binary, which allows the exact comparison below.
    const Road roads[] = {{"mono", false, nullptr, 1.25f}, {"stereo", true, nullptr, 1.5f},
                          {"depth", false, depth.get(), 1.75f}};
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        std::unique_ptr<Frame> images = frame(pose, road.right, road.depth);
        Selectors selectors;
        selectors.push_back(selector(pose, 5));
        // Has to be written before the run, as the creator reads the tracking results there.
        selectors[0].trackingResults->meanDepthTrackedMapPoints = road.meanDepth;
        const KeyframeId id = run(*images, Initializers(), selectors);
        ASSERT_TRUE(id.isUniqueIdValid());
        drain();
        inspect([&] {
            const SourceKeyframe* keyframe = map->getKeyframeSet().getKeyframe(KeyframeId(id.uniqueId));
            ASSERT_NE(nullptr, keyframe);
            EXPECT_EQ(road.meanDepth, keyframe->getMeanDepth());
        });
    }
}

TEST_F(KeyframeCreatorTest, InitialPairSeedsTheCandidatesFromTheMeasuredPoints) {
    ASSERT_TRUE(f.start());
    const Pose firstPose = poseAt(Vec3F(0.0f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    const Pose pose = poseAt(Vec3F(0.12f, 0.02f, 0.4f), 0.0f, 0.03f, 0.0f);
    std::unique_ptr<Frame> firstImages = frame(firstPose);
    std::unique_ptr<Frame> images = frame(pose);
    InitTrackerPointVector points;
    // Each pixel of the first view is taken to its point on the plane, and that point is projected
    // into both views. The two observations thus agree with one known 3D point, which the
    // triangulation must find again.
    for (const Vec2F& pixel : {Vec2F(60.0f, 50.0f), Vec2F(250.0f, 70.0f), Vec2F(150.0f, 200.0f)}) {
        const Vec3F P = scene.planePoint(firstPose, pixel);
        InitTrackerPoint point;
        point.firstPosPix = scene.project(firstPose, P);
        point.firstPosCam = MapCommandAddKeyframeBase::toCamera(scene.camera, point.firstPosPix);
        point.posPix = scene.project(pose, P);
        point.posCam = MapCommandAddKeyframeBase::toCamera(scene.camera, point.posPix);
        point.position = P;
        points.push_back(point);
    }
    // The failing pass must come first. It leaves the map empty, as the initial pair of the second
    // pass requires; the other way round, the map would already have its keyframes.
    for (bool withFirstFrame : {false, true}) {
        SCOPED_TRACE(withFirstFrame);
        KeyframeCreatorCommand_MapInitializer request = initialRequest(firstPose);
        request.requestType = KeyframeCreatorCommand_MapInitializer::INITIAL_KEYFRAME_PAIR;
        request.trackingResults = results(pose);
        request.measuredPoints = &points;
        request.addSynchronously = true;
        // The images passed to run() belong to the second view, and so do the tracking results.
        // The first view comes in through worldInCamera, set by initialRequest(), and through
        // these images.
        request.firstFrameImages = withFirstFrame ? firstImages->images.get() : nullptr;
        Initializers requests;
        requests.push_back(request);
        VkTest::LogCapture& log = f.log;
        log.clear();
        const KeyframeId id = run(*images, requests);
        if (!withFirstFrame) {
            // No first keyframe: the candidates are seeded all the same, and
            // nothing reaches the map.
            EXPECT_FALSE(id.isUniqueIdValid());
            EXPECT_EQ(1, log.asserts("request.firstFrameImages != nullptr"));
            // requests holds a copy of the request, but both point to the same tracking results,
            // so the candidates written during the run can be read here.
            ASSERT_EQ(3u, request.trackingResults->mapPointCandidates.size());
            for (uint32_t i = 0; i < 3; ++i) {
                const MapPointCandidate& c = request.trackingResults->mapPointCandidates[i];
                // The other view of a candidate is the first frame, while posCam is the current
                // one. The keyframe id stays invalid as there is no first keyframe, and the
                // point's known position is not handed on: inverse depth 0 and positionKnown false
                // leave it to be triangulated.
                EXPECT_EQ(points[i].firstPosPix, c.otherPosPix);
                EXPECT_EQ(points[i].posCam, c.posCam);
                EXPECT_EQ(KeyframeId::INVALID_UNIQUEID, c.otherKeyframeId);
                EXPECT_FALSE(c.positionKnown);
                EXPECT_EQ(-1, c.requestedId);
                EXPECT_EQ(0.0f, c.invDepth);
            }
            EXPECT_EQ(0u, numKeyframes());
            continue;
        }
        ASSERT_TRUE(id.isUniqueIdValid());
        // The two keyframes, and each point triangulated from its two views.
        inspect([&] {
            EXPECT_EQ(2u, map->getKeyframeSet().size());
            ASSERT_EQ(3u, map->getMapPointSet().size());
            uint32_t i = 0;
            for (const SourceMapPoint::Ptr& p : map->getMapPointSet().getMapPoints()) {
                EXPECT_EQ(2u, p->getNumObservations());
                // The order of the points in the map is not assumed. Each one has to lie within 2
                // mm of any of the three plane points.
                bool near = false;
                for (const InitTrackerPoint& point : points)
                    near = near || AR::Math::length(p->getPosition() - point.position) < 2e-3f;
                EXPECT_TRUE(near) << i++;
            }
        });
    }
}

TEST_F(KeyframeCreatorTest, ModelCorrespondencesOnlyWhenForcedOrConfigured) {
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(initialKeyframe().isUniqueIdValid());
    const Pose pose = poseAt(Vec3F(0.05f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    std::unique_ptr<Frame> images = frame(pose);
    MapCommandAddKeyframeBase::CorrespondenceVector corrs;
    // Each pair ties a point on the plane to its observation in camera coordinates at the same
    // pose, so the two fit together exactly. The requests below point to corrs, which must outlive
    // the runs.
    for (const Vec2F& pixel : {Vec2F(60.0f, 50.0f), Vec2F(250.0f, 70.0f)}) {
        MapCommandAddKeyframeBase::Correspondence c;
        c.object = scene.planePoint(pose, pixel);
        c.observation = MapCommandAddKeyframeBase::toCamera(scene.camera, pixel);
        c.metadata = -1;
        corrs.push_back(c);
    }
    // The point counts add up over the cases, since all three insert into the same map: none at
    // first, then 2 when forced, then 2 more when configured, making 4. Reordering the cases
    // changes the expected numbers.
    const struct {
        bool configured, forced;
        uint32_t points;
    } cases[] = {{false, false, 0}, {false, true, 2}, {true, false, 4}};
    for (const auto& c : cases) {
        f.config.Mapper.KeyframeCreator.addTargetCorrespondencesToMap = c.configured;
        KeyframeCreatorCommand_MapInitializer request;
        request.requestType = KeyframeCreatorCommand_MapInitializer::ADD_KEYFRAME;
        request.mapId = map->getMapId();
        request.trackingResults = results(pose);
        request.frameInfo = frameInfo(6);
        request.modelCorrs = &corrs;
        request.forceAddModelCorrs = c.forced;
        request.addSynchronously = true;
        Initializers requests;
        requests.push_back(request);
        // The first case gets its keyframe in although it brings no points; what the switches
        // decide is whether the correspondences become map points.
        ASSERT_TRUE(run(*images, requests).isUniqueIdValid());
        uint32_t n = 0;
        inspect([&] { n = map->getMapPointSet().size(); });
        EXPECT_EQ(c.points, n) << c.configured << c.forced;
    }
}

TEST_F(KeyframeCreatorTest, EveryNewKeyframeIsAnnouncedToTheSlamLogger) {
    ASSERT_TRUE(f.start());
    AR::Common::SmartPtr<RecordingLogger> logger(new RecordingLogger());
    // Set before the first keyframe, so that the initial one is announced as well.
    f.mapper->setLogger(logger.get());
    const KeyframeId first = initialKeyframe();
    ASSERT_TRUE(first.isUniqueIdValid());
    const Pose pose = poseAt(Vec3F(0.05f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    std::unique_ptr<Frame> images = frame(pose);
    Selectors selectors;
    selectors.push_back(selector(pose, 1));
    const KeyframeId second = run(*images, Initializers(), selectors);
    drain();
    std::lock_guard<std::mutex> lock(logger->mutex);
    // Exactly two lines, in the order of insertion: one from the synchronous initial keyframe, one
    // from the asynchronous selector. The drain() above makes sure that the second has been
    // written.
    ASSERT_EQ(2u, logger->lines.size());
    EXPECT_EQ("Adding keyframe " + std::to_string(first.uniqueId.get()), logger->lines[0]);
    EXPECT_EQ("Adding keyframe " + std::to_string(second.uniqueId.get()), logger->lines[1]);
}

// Synchronous insertions from two threads while a third keeps the mapper busy
// with other commands: each caller gets the result of its own command.
TEST_F(KeyframeCreatorTest, SynchronousCallersGetTheirOwnResults) {
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(initialKeyframe().isUniqueIdValid());
    const Pose pose = poseAt(Vec3F(0.05f, 0.0f, 0.4f), 0.0f, 0.0f, 0.0f);
    std::unique_ptr<Frame> images = frame(pose, true);
    constexpr int kRounds = 4;
    std::atomic<bool> stop(false);
    std::atomic<int> otherCommands(0);
    std::thread busy([&] {
        while (!stop.load()) {
            // The command counts through a reference to a local of this test, so none may still be
            // queued when the test ends; the drain() after the joins sees to that.
            std::unique_ptr<MapCommand> command(new MapperTest::FunctionCommand(map->getMapId(), [&](Mapper*) {
                ++otherCommands;
                return 1;
            }));
            f.queue().scheduleMapCommand("busy", std::move(command));
            VkTest::pause(std::chrono::microseconds(200));
        }
    });
    // One camera succeeds in direct mode; two keyframes there are refused (-7).
    std::vector<KeyframeId> single, pair;
    std::thread one([&] {
        for (int i = 0; i < kRounds; ++i) {
            KeyframeCreator::TrackingResultsVector r;
            r.push_back(results(pose));
            KeyframeCreator::CorrespondenceVectors none;
            none.push_back(nullptr);
            KeyframeCreator::FrameInfoVector frames;
            frames.push_back(frameInfo(10 + i));
            // single is written by this thread alone and pair by the other one. The test reads
            // them after both joins, so neither needs a lock.
            single.push_back(creator().addKeyframeWithoutDepthMap(map->getMapId(), *images->images, r,
                                                                  IMUPreintegrator::Ptr(), none, false, false, frames,
                                                                  true));
        }
    });
    std::thread two([&] {
        for (int i = 0; i < kRounds; ++i) {
            KeyframeCreator::TrackingResultsVector r;
            // Two sets of results ask for two keyframes in one command, which makes each call of
            // this thread fail while those of the other succeed.
            r.push_back(results(pose));
            r.push_back(results(pose));
            KeyframeCreator::CorrespondenceVectors none;
            none.push_back(nullptr);
            KeyframeCreator::FrameInfoVector frames;
            frames.push_back(frameInfo(20 + i));
            frames.push_back(frameInfo(20 + i));
            pair.push_back(creator().addKeyframeWithoutDepthMap(map->getMapId(), *images->images, r,
                                                                IMUPreintegrator::Ptr(), none, false, false, frames,
                                                                true));
        }
    });
    // The callers are joined before the busy thread is stopped, so other commands keep coming for
    // as long as insertions are under way.
    one.join();
    two.join();
    stop = true;
    busy.join();
    drain();
    ASSERT_EQ(size_t(kRounds), single.size());
    ASSERT_EQ(size_t(kRounds), pair.size());
    // A result handed to the wrong caller would show up as an invalid id in single or a valid one
    // in pair. The ids in single must also differ from each other, so no result is delivered
    // twice.
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(single[size_t(i)].isUniqueIdValid()) << i;
        EXPECT_TRUE(single[size_t(i)].isSlotValid()) << i;
        EXPECT_FALSE(pair[size_t(i)].isUniqueIdValid()) << i;
        for (int j = 0; j < i; ++j) EXPECT_NE(single[size_t(i)].uniqueId, single[size_t(j)].uniqueId);
    }
    EXPECT_GT(otherCommands.load(), 0);
    // The initial keyframe plus one for each round of the first thread, 1 + 4 = 5; the refused
    // pairs leave no keyframe behind, not even one of the two.
    EXPECT_EQ(1u + kRounds, numKeyframes());
}

}  // namespace Mapper
}  // namespace SLAM
