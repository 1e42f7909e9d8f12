// The bridge's post-track of a frame on its real mapper: the two map copies
// taken and given back, the frame dump, a new map on request, the start of
// mapping at the first keyframe with enough new points, the keyframe
// creator's pyramids, the selector commands of each camera and the large-map
// test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BridgeScene.h"
#include "SLAM/mapfiles/RecordIO.h"
#include "VIOMap/VIOMapping.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using VIO::SE3Pose;

namespace {

// The file names are relative, so the dumps land in the current directory, which the fixture's
// workingDir has set to the test's own temp directory; tests read them back through temp.path().
const char* const kDump = "<Dump enabled=\"true\"><Tracker file=\"tracker.bin\"/><Mapper file=\"mapper.bin\"/></Dump>";

// Opens the bridge for the tests and records what it submits to the
// keyframe creator (which it then runs as usual).
class OpenBridge : public VIOMap::VIOMapping {
public:
    using VIOMapping::setMappingStarted;

    // Holds copies, not the pointers handed in: a test reads a submission after postTrack has
    // returned, when the pyramid array of that call may be gone. Levels and times are stored by
    // camera position, so index 1 is the second pyramid of the call.
    struct Submission {
        uint32_t numPyramids;
        std::vector<uint32_t> pyramidLevels;
        std::vector<uint64_t> pyramidTimes;
        std::vector<SLAM::KeyframeCreatorCommand_MapInitializer> requests;
        std::vector<SLAM::KeyframeCreatorCommand_Selector> selectors;
    };
    // One entry per call, in call order, so a plain frame adds nothing here. In a run of keyframe,
    // plain frame, keyframe the second keyframe's entry is index 1, not 2.
    std::vector<Submission> submissions;
    // When set, the keyframe creator is not asked: it "made" this keyframe.
    int forcedKeyframeId = -1;

protected:
    // Records first and forwards afterwards, so a submission is kept whichever way the id is
    // produced. With forcedKeyframeId set, the base class is not called and nothing reaches the
    // map; a test that needs the keyframe in the map has to add it through editBridgeMap.
    SLAM::KeyframeId executeKeyframeCreatorCommands(const SLAM::ImagePyramid* pyramids, uint32_t numPyramids,
                                                    const KeyframeCreatorCommand_MapInitializerVector& requests,
                                                    const KeyframeCreatorCommand_SelectorVector& selectors) override {
        Submission s;
        s.numPyramids = numPyramids;
        for (uint32_t i = 0; i < numPyramids; ++i) {
            s.pyramidLevels.push_back(pyramids[i].numLevels());
            s.pyramidTimes.push_back(pyramids[i].getDataTimestamp().getAsNanoSeconds());
        }
        for (uint32_t i = 0; i < requests.size(); ++i) s.requests.push_back(requests[i]);
        for (uint32_t i = 0; i < selectors.size(); ++i) s.selectors.push_back(selectors[i]);
        submissions.push_back(s);
        // Zero is a valid forced id and -1 means no forcing. The id is narrowed to 16 bits, so
        // values have to stay within 0 to 65535 or a different keyframe would be named.
        if (forcedKeyframeId >= 0) return SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uint16_t(forcedKeyframeId)));
        return VIOMapping::executeKeyframeCreatorCommands(pyramids, numPyramids, requests, selectors);
    }
};

// Copies the bytes because a field may sit at an unaligned offset, such as 14 for the sighted
// point's id in the tracker dump. The value is read in the host's byte order, and nothing checks
// the bounds: the caller must make sure that at + 4 does not exceed the size.
uint32_t u32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// A frame of a single camera (or two): textured images with pyramids of the given levels.
struct Frame {
    // numCameras may be at most 2, the size of the images array. The image and the frame id of a
    // camera carry the same time: Frame(2, 7000) gives two images stamped 7000 and the ids (7000,
    // 0) and (7000, 1). The feature records start empty, so a test adds the sightings and new
    // points it wants.
    Frame(uint32_t numCameras, uint64_t timeNs, int levels = 4) {
        VIO::ImgPtrVector pointers(numCameras);
        for (uint32_t c = 0; c < numCameras; ++c) {
            BridgeTest::texturedImage(int(BridgeTest::kWidth), int(BridgeTest::kHeight), int(c), images[c]);
            // Stamped before the pyramids are built from the image, because setupPyramid compares
            // the time of its input pyramid with the frame's time and asserts when they differ.
            images[c].setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(timeNs));
            // Passes the address of a member, so the images have to live as long as whatever uses
            // these pointers. The tests keep each Frame as a local that outlives its postTrack
            // call.
            pointers.addImage(int(c), &images[c]);
        }
        pyramids.setImages(pointers, numCameras > 1, levels);
        for (uint32_t c = 0; c < numCameras; ++c) {
            frameIds.push_back(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(timeNs), int32_t(c)));
        }
        featureData.resize(numCameras);
    }
    AR::CV::Image8 images[2];
    VIO::ImgPyramids pyramids;
    VIO::FrameIdVector frameIds;
    VIO::FeatureDataVIOtoSLAMVector featureData;
};

// With the id of a point already in the map this stands for a sighting of that point; with an id
// the map does not know, as newPoints uses, it stands for a new point.
VIO::VIOInStateFeatureData trackedInState(int id, const Vec3F& pos = Vec3F(0, 0, 2)) {
    VIO::VIOInStateFeatureData f;
    f.id = id;
    f.has3D = true;
    f.trackedInCamera = 1;
    f.numCamerasInView = 1;
    f.pos3D = pos;
    return f;
}

// A printf format with a single %s, which inertial() fills with true or false. A literal percent
// sign added here would have to be doubled.
const char* const kInertial =
    "<Vesko><SLAM><Mapper><SynchronousTasks><BundleAdjusterSyncTask><Inertial enabled=\"true\" "
    "resetVelocityOnEachFrame=\"%s\"/></BundleAdjusterSyncTask></SynchronousTasks></Mapper></SLAM></Vesko>";

// The filled text is about 190 characters long, well within the buffer. If the format grows past
// 511 characters, snprintf cuts it off silently and the configuration is no longer well-formed
// XML.
std::string inertial(bool resetVelocity) {
    char text[512];
    std::snprintf(text, sizeof(text), kInertial, resetVelocity ? "true" : "false");
    return text;
}

// The reference integration runs in double, so that its own rounding stays far below the
// tolerances with which it is compared to the bridge's values.
typedef AR::Math::Matrix<double, 3, 3> M3d;
typedef AR::Math::Vector<double, 3> V3d;

// The IMU pairs of a smooth motion at 200 Hz: pair i at start + 5 ms i.
struct Motion {
    // Nanoseconds. The 0.005 s in gyro() and accel() and the dt of the reference integration are
    // the same step written in seconds; changing one of them means changing all of them.
    static constexpr int64_t kStep = 5000000;
    // A closed form in the index, so a test can evaluate the same sample that samples() wrote for
    // the bridge without reading it back. Negative indices are valid and give the motion before
    // the start time.
    static V3d gyro(int i) {
        const double t = 0.005 * i;
        return V3d(0.3 * std::sin(t), 0.2, 0.1 * std::cos(t));
    }
    static V3d accel(int i) {
        const double t = 0.005 * i;
        // The 9.81 on z roughly cancels the gravity of -9.81 the test sets, so the velocity stays
        // small. At i = 0 the sum on z is 9.91 - 9.81 = 0.1.
        return V3d(0.5, -0.2 * std::sin(3.0 * t), 9.81 + 0.1 * std::cos(t));
    }
    // Pairs first .. last (included), gyroscope then accelerometer.
    static void samples(int64_t start, int first, int last, VIO::IMUSampleVector& out) {
        // The vector is replaced, not extended, because the tests pass the same imu member for
        // each frame and a leftover sample would be delivered twice. From start 1000000000 with
        // first -9 and last 0 it gets 10 pairs, 20 entries, from 955000000 up to 1000000000, the
        // start itself.
        out.clear();
        for (int i = first; i <= last; ++i) {
            const V3d g = gyro(i), a = accel(i);
            out.push_back(AR::Common::SensorMeasurement<float>());
            // Both samples of a pair carry exactly the same time, and the gyroscope sample comes
            // first.
            out.back().timestamp = start + kStep * i;
            out.back().type = AR::Common::SENSOR_GYRO;
            for (int k = 0; k < 3; ++k) out.back().data[k] = float(g.getItem(size_t(k)));
            out.push_back(AR::Common::SensorMeasurement<float>());
            out.back().timestamp = start + kStep * i;
            out.back().type = AR::Common::SENSOR_ACCELEROMETER;
            for (int k = 0; k < 3; ++k) out.back().data[k] = float(a.getItem(size_t(k)));
        }
    }
};

// exp of a rotation vector (Rodrigues), in double.
M3d rodrigues(const V3d& phi) {
    const double angle =
        std::sqrt(phi.getItem(0) * phi.getItem(0) + phi.getItem(1) * phi.getItem(1) + phi.getItem(2) * phi.getItem(2));
    // The cross product matrix of phi, row by row: K times a vector x equals phi cross x. Swapping
    // a pair of signs would turn the rotation around.
    const M3d K(0.0, -phi.getItem(2), phi.getItem(1), phi.getItem(2), 0.0, -phi.getItem(0), -phi.getItem(1),
                phi.getItem(0), 0.0);
    const M3d I(AR::Math::IdentityMatrix(3));
    // Without this exit a zero vector would make both quotients below 0/0, and the matrix would be
    // filled with NaN.
    if (angle < 1e-12) return I;
    // The result is I + a K + b K squared. For a quarter turn, angle 1.5708, a is about 0.637 and
    // b about 0.405; for small angles they approach 1 and 0.5.
    const double a = std::sin(angle) / angle, b = (1.0 - std::cos(angle)) / (angle * angle);
    const M3d KK = K * K;
    M3d out;
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c) out.getItem(r, c) = I.getItem(r, c) + a * K.getItem(r, c) + b * KK.getItem(r, c);
    return out;
}

// Each test gets a fresh log, temp directory and bridge, but the bridge is not initialised until
// start() is called with the configuration the test needs. Tests that loop over cases replace the
// bridge themselves and call start() and stop() once per case.
class PostTrackTest : public ::testing::Test {
protected:
    PostTrackTest() : workingDir(temp.dir()), bridge(new OpenBridge()) {}
    // Runs stop() also when a test left early through a failed ASSERT. After a test that already
    // stopped, both the record and the bridge are null and the call does nothing.
    ~PostTrackTest() override { stop(); }

    void start(const std::string& body = "<SFConfig/>",
               const VIO::FullStereoCameraCalibration& cameras = BridgeTest::rig(1)) {
        // The returned record is kept because it has to go back to this same bridge in stop(). A
        // test that puts a new bridge in place must have stopped the old one first if that one was
        // started.
        record = BridgeTest::startWithRecord(*bridge, body, cameras, tree);
        ASSERT_NE(nullptr, record);
    }
    // Ends the bridge (its dump files are complete then).
    void stop() {
        // The bridge frees the record, so this has to come before the bridge is destroyed. Setting
        // the pointer to null keeps a second stop() from freeing it again through a bridge that no
        // longer exists.
        if (record) bridge->freeMapPointDataMemory(record);
        record = nullptr;
        bridge.reset();
    }
    // Looks up the current map's id at each call, so an edit goes to the map in use at that
    // moment, also after the bridge has started a new one. The ASSERT needs a function that
    // returns void, which is why helpers hand out values through captured references.
    void editBridgeMap(std::function<void(SLAM::SourceMap*)> edit) {
        const SLAM::MapId mapId = bridge->getCurrentSourceMap()->getMapId();
        ASSERT_TRUE(BridgeTest::editSourceMap(*bridge->getMapper(), mapId, edit));
    }
    // An initialised map: a keyframe at the origin seeing n points at depth 2.
    std::vector<int> initialisedMap(uint32_t n) {
        // Filled inside the edit through the captured reference. For n = 3 the points lie at
        // pixels (100, 100), (110, 100) and (120, 100), and the ids come back in that order. The
        // keyframe has the unique id 1, so keyframes added later need other ids.
        std::vector<int> ids;
        editBridgeMap([&](SLAM::SourceMap* source) {
            SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(source, 1, SLAM::Pose());
            for (uint32_t i = 0; i < n; ++i) {
                ids.push_back(int(BridgeTest::addPointAtPixel(source, k, Vec2F(100.0f + 10.0f * float(i), 100.0f), 2.0f)
                                      ->getId()
                                      .uniqueId.get()));
            }
        });
        return ids;
    }
    VIO::IVIOMapping::Attr_PostTrack_In input(Frame& frame, bool isKeyframe) {
        // The struct holds pointers to the frame and to the fixture's results and imu members;
        // nothing is copied here. The frame must live until postTrack returns, and results and imu
        // have to be filled before the call.
        VIO::IVIOMapping::Attr_PostTrack_In in;
        in.isKeyframe = isKeyframe;
        in.results = &results;
        in.featureData = &frame.featureData;
        in.imuMeasurements = &imu;
        in.frameIds = &frame.frameIds;
        // A plain frame gets an empty set of pyramids instead of a null pointer, so images are on
        // offer to the bridge for keyframes alone.
        in.pyramids = isKeyframe ? &frame.pyramids : &noPyramids;
        return in;
    }
    // n in-state and out-of-state features with distinct ids and positions, tracked in camera c.
    static void newPoints(VIO::FeatureDataVIOtoSLAM& record, int n, int c = 0) {
        // The first 20 become in-state features and the rest out-of-state ones: n = 50 gives 20
        // and 30, the two numbers the map initialisation logs. Ids start at 1000, away from the
        // few points initialisedMap creates.
        for (int i = 0; i < n; ++i) {
            // A grid of ten columns with 5 cm spacing at depth 2; the integer division picks the
            // row. Point 13 lies at (0.15, 0.05, 2), so no two points coincide.
            const Vec3F pos(0.05f * float(i % 10), 0.05f * float(i / 10), 2.0f);
            if (i < 20) {
                VIO::VIOInStateFeatureData f = trackedInState(1000 + i, pos);
                f.trackedInCamera = c + 1;
                record.inFeatures.push_back(f);
                continue;
            }
            VIO::VIOOutStateFeatureData f;
            f.id = 1000 + i;
            f.has3D = true;
            f.trackedInCamera = c + 1;
            f.numCamerasInView = 1;
            f.pos3D = pos;
            f.rankedForSWUpdate = true;
            f.gnPos3D = pos;
            record.outFeatures.push_back(f);
        }
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The log is there before the bridge can write to it, the temp directory exists
    // before it becomes the working directory, and the bridge goes before the configuration tree
    // and the directory it writes into.
    VkTest::LogCapture log;
    VkTest::TempDir temp;
    VkTest::ScopedWorkingDir workingDir;
    std::unique_ptr<AR::Common::ConfigNode> tree;
    std::unique_ptr<OpenBridge> bridge;
    VIO::SLAMMapperData* record = nullptr;
    // Stays the same object for a whole test, so a value set for one frame, such as the velocity
    // or the tracking state, still holds for the next unless the test changes it.
    VIO::Results results;
    VIO::IMUSampleVector imu;
    VIO::ImgPyramids noPyramids;
};

TEST_F(PostTrackTest, AFrameThatIsNoKeyframeReturnsBothCopiesAndIsDumped) {
    start(std::string("<SFConfig/>") + kDump + BridgeTest::kSynchronousMapper);
    // The frame reports the first of these points by its real id, so the sighting refers to a
    // point of the map and must leave exactly one entry in the dump.
    const std::vector<int> ids = initialisedMap(3);
    Frame frame(1, 5000);
    frame.featureData[0].inFeatures.push_back(trackedInState(ids[0]));
    results.cameraPose = SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.25f, 0.5f, 0.75f));
    // Three samples at 1000, 2000 and 3000 ns, in the order gyroscope, accelerometer, gyroscope.
    // Their number comes back as the count in front of the samples in the dump.
    for (int i = 0; i < 3; ++i) {
        AR::Common::SensorMeasurement<float> sample;
        sample.timestamp = 1000 * (i + 1);
        sample.type = i % 2 ? AR::Common::SENSOR_ACCELEROMETER : AR::Common::SENSOR_GYRO;
        imu.push_back(sample);
    }
    bridge->postTrack(input(frame, false));

    // One copy went back with the frame's sighting, the other refreshed the map data.
    EXPECT_EQ(0, log.count("map is null"));
    EXPECT_EQ(1, log.count("returnMap:: size of recentlyTrackedMapPoints"));
    EXPECT_EQ(1, log.count("populateSliceFeatures - map revision"));
    EXPECT_EQ(0, log.count("VIOMapping::postTrack::addingKeyframe"));
    EXPECT_EQ(0u, bridge->getSightings().size());
    // Both copies are back: the client gets the next one.
    const SLAM::Map* next = bridge->getSLAMMap();
    ASSERT_NE(nullptr, next);
    // Given back at once without a frame, so the bridge has both copies again when it is stopped.
    bridge->returnMap(next, nullptr, false);
    // The index is still -1: a frame that is no keyframe does not advance it.
    EXPECT_EQ(0, bridge->getFrameInfo().frameIndex + 1);
    // Has to come before the dump files are read, since they are complete only after the bridge
    // has ended.
    stop();

    const std::string tracker = VkTest::TempDir::read(temp.path("tracker.bin"));
    // The sizes of the record's parts in file order. Removals and sightings are a 4 byte count
    // followed by their entries, here none and one of 20 bytes. The pose is 12 floats, and the
    // samples are a count plus 61 bytes each, 187 for three.
    const size_t removals = 4;
    const size_t sightings = 4 + 20;
    const size_t commands = 80 + 74;
    const size_t pose = 48;
    const size_t samples = 4 + 3 * 61;
    // Adds up to 669 bytes, including the leading 4 byte length itself. The pose therefore starts
    // at 186, the frame state at 234 and the sample count at 482.
    const size_t length = 4 + removals + sightings + commands + pose + 4 + 244 + samples;
    // An ASSERT, because the reads below take fixed offsets without a bounds check and must not
    // run on a shorter file.
    ASSERT_EQ(length, tracker.size());
    EXPECT_EQ(length, u32At(tracker, 0));
    EXPECT_EQ(0u, u32At(tracker, 4));                        // no removals
    EXPECT_EQ(1u, u32At(tracker, 8));                        // one sighting
    EXPECT_EQ(uint32_t(ids[0]), u32At(tracker, 8 + 4 + 2));  // its point, after the check code
    const size_t state = 4 + removals + sightings + commands + pose;
    EXPECT_EQ(0xFFFFFFFFu, u32At(tracker, state));  // the tracker's frame state -1
    float dumped[12];
    // The translation fills the last three of the twelve floats, which is why the camera position
    // is expected at 9, 10 and 11. Three different values also show that their order is kept.
    std::memcpy(dumped, tracker.data() + state - pose, pose);
    EXPECT_EQ(0.25f, dumped[9]);
    EXPECT_EQ(0.5f, dumped[10]);
    EXPECT_EQ(0.75f, dumped[11]);
    EXPECT_EQ(3u, u32At(tracker, length - samples));
    const std::string mapper = VkTest::TempDir::read(temp.path("mapper.bin"));
    // The length in the first word equals the size of the file, so the file holds exactly one
    // record.
    EXPECT_EQ(mapper.size(), u32At(mapper, 0));
    EXPECT_EQ(1u, u32At(mapper, 4));  // one keyframe
}

TEST_F(PostTrackTest, AResetRequestStartsANewMapAndSubmitsNothing) {
    start();
    initialisedMap(3);
    // Copied into a string of its own, because the map it is read from is replaced during the
    // test.
    const std::string before = bridge->getCurrentSourceMap()->getMapId().id.getId().c_str();
    bridge->setMappingStarted(true);
    Frame frame(1, 5000);
    // With mapping started and 60 new points, more than the 50 that start mapping, this keyframe
    // has what it takes to be processed. That nothing is submitted is thus due to the reset
    // request alone.
    newPoints(frame.featureData[0], 60);
    results.shouldResetMap = true;
    bridge->postTrack(input(frame, true));
    EXPECT_EQ(1, log.countEnding("DEBUG: VIOMapping::startNewMap()"));
    EXPECT_NE(before, std::string(bridge->getCurrentSourceMap()->getMapId().id.getId().c_str()));
    EXPECT_FALSE(bridge->isMappingStarted());
    EXPECT_EQ(0, log.count("VIOMapping::postTrack::addingKeyframe"));
    EXPECT_EQ(0u, bridge->submissions.size());
    EXPECT_EQ(-1, bridge->getFrameInfo().frameIndex);
}

TEST_F(PostTrackTest, MappingStartsAtTheFirstKeyframeWithFiftyNewPoints) {
    start();
    Frame first(1, 5000);
    // One below the threshold. The keyframe is still counted and its time stored, so the frame
    // index goes from -1 to 0 although mapping does not start; the next keyframe therefore has
    // index 1.
    newPoints(first.featureData[0], 49);
    bridge->postTrack(input(first, true));
    EXPECT_FALSE(bridge->isMappingStarted());
    EXPECT_EQ(0, bridge->getFrameInfo().frameIndex);
    EXPECT_EQ(5000u, bridge->getFrameInfo().timeStamp);
    EXPECT_EQ(1, log.count("Mapping not started because too few map points"));
    EXPECT_EQ(0, log.count("VIOMapping::postTrack::addingKeyframe"));
    EXPECT_EQ(0u, bridge->submissions.size());

    Frame second(1, 6000);
    newPoints(second.featureData[0], 50);
    bridge->postTrack(input(second, true));
    EXPECT_TRUE(bridge->isMappingStarted());
    EXPECT_EQ(1, bridge->getFrameInfo().frameIndex);
    EXPECT_EQ(6000u, bridge->getFrameInfo().timeStamp);
    EXPECT_EQ(1, log.countEnding("INFO: VIOMapping::postTrack::addingKeyframe Initializing map"));
    EXPECT_EQ(1, log.countEnding("INFO: VIOMapping::postTrack::addingKeyframe"));
    EXPECT_EQ(1, log.countEnding("INFO: VIOMapping::postTrack::addingKeyframe executeKeyframeCreatorCommands"));
    EXPECT_EQ(
        1, log.countEnding("INFO: VIOMapping::initializeUsingExternalPoseFromTarget - cam 0, corr IS 20, corr OOS 30"));
    // No map copy of the new map yet: the map initialiser's request goes alone.
    ASSERT_EQ(1u, bridge->submissions.size());
    const OpenBridge::Submission& sub = bridge->submissions[0];
    ASSERT_EQ(1u, sub.requests.size());
    EXPECT_EQ(int32_t(SLAM::KeyframeCreatorCommand_MapInitializer::TARGET), sub.requests[0].requestType);
    EXPECT_EQ(1, sub.requests[0].frameInfo.frameIndex);
    EXPECT_EQ(6000u, sub.requests[0].frameInfo.timeStamp);
    EXPECT_EQ(0, sub.requests[0].frameInfo.cameraIndex);
    // The expected count of this bounds assert depends on whether a selector was submitted: one
    // without, none with. The recording loop in OpenBridge stays below size() and adds none of its
    // own.
    EXPECT_EQ(sub.selectors.empty() ? 1 : 0, log.asserts("index<current_size"));
}

TEST_F(PostTrackTest, EachCameraOfAStereoKeyframeGetsItsSelectorAtCameraZerosTime) {
    // stereo: the mapper keeps both cameras' keyframes; stereoKeyframes: the
    // keyframe creator makes one stereo keyframe of camera 0 and the right images.
    struct Case {
        bool stereo;
        bool stereoKeyframes;
        int selectors;
        int pyramids;
    };
    // The number of selectors follows the mapper's stereo setting alone: two with it, else one. A
    // second pyramid is submitted as soon as either setting is on, so the third case has one
    // selector but two pyramids.
    for (const Case& c : {Case{false, false, 1, 1}, Case{true, false, 2, 2}, Case{false, true, 1, 2},
                          Case{true, true, 2, 2}}) {
        log.clear();
        // The previous case ended in stop(), which left no bridge; in the first round this
        // replaces the unused one from the fixture's constructor.
        bridge.reset(new OpenBridge());
        const std::string stereo =
            std::string("<Vesko><SLAM>") + (c.stereoKeyframes ? "<Stereo enabled=\"true\"/>" : "") +
            (c.stereo ? "<Mapper><Stereo enabled=\"true\"/></Mapper>" : "") + "</SLAM></Vesko>";
        start(std::string("<SFConfig/>") + kDump + stereo, BridgeTest::rig(2));
        EXPECT_EQ(c.stereo && c.stereoKeyframes ? 1 : 0,
                  log.countEnding("ERROR: VIOMapping::init(): Vesko.SLAM.Stereo.enabled and "
                                  "Vesko.SLAM.Mapper.Stereo.enabled together make no keyframe: a stereo keyframe "
                                  "takes one camera"))
            << c.stereo << c.stereoKeyframes;
        initialisedMap(3);
        // Set by hand, because the frame below brings no features at all and would never reach the
        // 50 new points that start mapping.
        bridge->setMappingStarted(true);
        Frame frame(2, 7000);
        bridge->postTrack(input(frame, true));
        EXPECT_EQ(1, log.countEnding("INFO: VIOMapping::postTrack::addingKeyframe executeKeyframeCreatorCommands"))
            << c.stereo << c.stereoKeyframes;
        for (int camera = 0; camera < 2; ++camera) {
            // The frame reports no sightings, so none of the map's three points counts as tracked
            // and all three are untested but visible. A camera without a selector must not write
            // this line.
            EXPECT_EQ(camera < c.selectors ? 1 : 0,
                      log.countEnding("INFO: Number of tracked map points 0 number of untested visible map points 3 in "
                                      "camera " +
                                      std::to_string(camera)))
                << c.stereo << c.stereoKeyframes;
        }
        // The three ASSERTs on sizes protect the indexed reads that follow in the loops.
        ASSERT_EQ(1u, bridge->submissions.size()) << c.stereo << c.stereoKeyframes;
        const OpenBridge::Submission& sub = bridge->submissions[0];
        ASSERT_EQ(uint32_t(c.pyramids), sub.numPyramids) << c.stereo << c.stereoKeyframes;
        ASSERT_EQ(size_t(c.selectors), sub.selectors.size()) << c.stereo << c.stereoKeyframes;
        ASSERT_EQ(size_t(c.selectors), sub.requests.size()) << c.stereo << c.stereoKeyframes;
        for (int i = 0; i < c.pyramids; ++i) {
            EXPECT_EQ(4u, sub.pyramidLevels[size_t(i)]) << c.stereo << c.stereoKeyframes << " camera " << i;
            EXPECT_EQ(7000u, sub.pyramidTimes[size_t(i)]) << c.stereo << c.stereoKeyframes << " camera " << i;
        }
        for (int i = 0; i < c.selectors; ++i) {
            const SLAM::KeyframeCreatorCommand_Selector& selector = sub.selectors[size_t(i)];
            EXPECT_EQ(i, selector.frameInfo.cameraIndex) << c.stereo << c.stereoKeyframes;
            EXPECT_EQ(7000u, selector.frameInfo.timeStamp) << c.stereo << c.stereoKeyframes;
            // The index of the previous keyframe attempt: the results were made before it advanced.
            EXPECT_EQ(-1, selector.frameInfo.frameIndex) << c.stereo << c.stereoKeyframes;
            ASSERT_TRUE(selector.trackingResults) << c.stereo << c.stereoKeyframes;
            EXPECT_EQ(3u, selector.trackingResults->untestedVisibleMapPoints.size()) << c.stereo << c.stereoKeyframes;
            EXPECT_EQ(results.wBias, selector.gyroBias) << c.stereo << c.stereoKeyframes;
            // This configuration does not switch the inertial part on, so there is no
            // preintegration to hand over.
            EXPECT_FALSE(selector.imuPreintegrator) << c.stereo << c.stereoKeyframes;
            // The map was started: the requests are left as made.
            const SLAM::KeyframeCreatorCommand_MapInitializer& request = sub.requests[size_t(i)];
            EXPECT_EQ(int32_t(SLAM::KeyframeCreatorCommand_MapInitializer::NONE), request.requestType)
                << c.stereo << c.stereoKeyframes;
            EXPECT_EQ(i, request.frameInfo.cameraIndex) << c.stereo << c.stereoKeyframes;
            EXPECT_EQ(7000u, request.frameInfo.timeStamp) << c.stereo << c.stereoKeyframes;
        }
        // Only two cases have a second selector to look at. Point 0 was placed at x = 100 in
        // camera 0, so a shift of 25 pixels leaves 75; 0.1 m at depth 2 giving 25 pixels
        // corresponds to a focal length of 500.
        if (c.selectors == 2) {
            // Camera 1 sees the points 0.1 m further left: 25 pixels at depth 2.
            EXPECT_FLOAT_EQ(75.0f,
                            sub.selectors[1].trackingResults->projectedPixelCoordsOfUntestedMapPoints[0].getItem(0));
        }
        // Completes the text dump and also leaves the fixture empty for the next case. The four
        // cases use the same path, so expecting just this case's selectors means that each bridge
        // begins the file anew.
        stop();
        // The text dump holds each selector with the keyframe's time.
        const std::string text = VkTest::TempDir::read(temp.path("_dump_map.txt"));
        size_t n = 0;
        // Continues one character after each match, so each occurrence is counted once and the
        // loop ends when find reports npos.
        for (size_t at = text.find("frameInfo 7000 -1 -1"); at != std::string::npos;
             at = text.find("frameInfo 7000 -1 -1", at + 1)) {
            ++n;
        }
        EXPECT_EQ(size_t(c.selectors), n) << c.stereo << c.stereoKeyframes;
    }
}

TEST_F(PostTrackTest, TheKeyframeCreatorsPyramidsHaveFourLevelsAtHalfScale) {
    start();
    struct Case {
        const char* name;
        uint32_t levels;
        float scale;
        int warnings;
    };
    // A single level is what an input without a real pyramid looks like, so it is rebuilt quietly;
    // a pyramid of several levels with another count or scale is rebuilt with a warning.
    const Case cases[] = {
        {"four levels at 0.5: cloned", 4, 0.5f, 0},
        {"one level: rebuilt", 1, 0.5f, 0},
        {"three levels: rebuilt with a warning", 3, 0.5f, 1},
        {"four levels at 0.6: rebuilt with a warning", 4, 0.6f, 1},
    };
    AR::CV::Image8 image;
    BridgeTest::texturedImage(640, 480, 3, image);
    const AR::Common::TimeStamp t = AR::Common::TimeStamp::fromNanoSeconds(4242);
    image.setDataTimestamp(t);
    for (const Case& c : cases) {
        // Counts below are per case, so a warning of the case before must not remain in the log.
        log.clear();
        SLAM::ImagePyramid in;
        in.setNumLevels(c.levels);
        in.setScale(c.scale);
        in.setCopyInput(true);
        ASSERT_TRUE(in.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16)) << c.name;
        SLAM::ImagePyramid out;
        bridge->setupPyramid(in, t, out);
        // The message is built for each case, also for those that expect it zero times.
        // std::to_string prints six decimals, so 0.6f appears as 0.600000 despite its float
        // rounding.
        std::ostringstream warning;
        warning << "WARNING: Re-creating image pyramid because input has " << c.levels << " levels, scale "
                << std::to_string(double(c.scale)) << ", but SLAM requires 4, scale 0.500000";
        EXPECT_EQ(c.warnings, log.countEnding(warning.str())) << c.name;
        EXPECT_EQ(0, log.allAsserts()) << c.name;
        ASSERT_EQ(4u, out.numLevels()) << c.name;
        EXPECT_EQ(0.5f, out.getScale()) << c.name;
        EXPECT_EQ(t, out.getDataTimestamp()) << c.name;
        // The levels of a pyramid of four levels made from the input's first.
        SLAM::ImagePyramid reference;
        // Sets no scale, so the comparison relies on the class's default giving the same levels as
        // 0.5. It starts from the input's own first level, so differences in the input's smaller
        // levels cannot carry over into the expected result.
        reference.setNumLevels(4);
        reference.setCopyInput(true);
        ASSERT_TRUE(reference.setImage(in.level(0), false, AR::Common::MEMORY_ALIGNMENT_16));
        for (uint32_t l = 0; l < 4; ++l) {
            const AR::CV::Image8& a = out.level(l);
            const AR::CV::Image8& b = reference.level(l);
            ASSERT_EQ(b.size(), a.size()) << c.name << " level " << l;
            EXPECT_EQ(t, a.getDataTimestamp()) << c.name << " level " << l;
            bool same = true;
            // Compares row by row, because the two buffers may have different row strides. Only
            // the image's width is compared; bytes that pad a row have no defined content and
            // could differ between equal images.
            for (int y = 0; y < a.size().getItem(1); ++y) {
                same =
                    same && std::memcmp(a.pixels() + y * a.bufferSize().getItem(0),
                                        b.pixels() + y * b.bufferSize().getItem(0), size_t(a.size().getItem(0))) == 0;
            }
            EXPECT_TRUE(same) << c.name << " level " << l;
        }
        // Halving per level takes the width of 640 to 320 at level 1 and the height of 480 to 60
        // at level 3.
        EXPECT_EQ(320, out.level(1).size().getItem(0)) << c.name;
        EXPECT_EQ(60, out.level(3).size().getItem(1)) << c.name;
    }
    // An input stamped with another time is reported.
    log.clear();
    // The image still carries the time 4242 while the frame is said to be from time 1. The
    // mismatch is logged as an assert, and the output nevertheless takes the frame's time.
    SLAM::ImagePyramid in;
    in.setNumLevels(4);
    ASSERT_TRUE(in.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16));
    SLAM::ImagePyramid out;
    bridge->setupPyramid(in, AR::Common::TimeStamp::fromNanoSeconds(1), out);
    EXPECT_EQ(1, log.asserts("pyramidIn.getDataTimestamp() == AR::Common::UNINIT_TIMESTAMP || "
                             "pyramidIn.getDataTimestamp() == frameTimestamp.data()"));
    EXPECT_EQ(AR::Common::TimeStamp::fromNanoSeconds(1), out.getDataTimestamp());
}

TEST_F(PostTrackTest, TheLargeMapTestAddsEveryFifthKeyframeUpToTwoHundred) {
    start("<Vesko><SLAM><Mapper><LargeMapCreationTest enabled=\"true\"/></Mapper></SLAM></Vesko>");
    // Before the map is initialised every keyframe passes and nothing is counted.
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(bridge->procLargeMapCreationTest(true)) << i;
    EXPECT_FALSE(bridge->procLargeMapCreationTest(false));
    EXPECT_EQ(0u, bridge->getLargeMapFrameCounter());
    EXPECT_EQ(0, log.countEnding("WARNING: VIOMapping::postTrack() - LargeMapCreationTest is enabled"));

    // Gives the map one keyframe, after which the counter starts to run. The seven earlier calls
    // must not have moved it, or the accepted keyframes below would not be 5, 10 and 15.
    initialisedMap(1);
    // Adds the unique ids first to first + count - 1. They must be new to the map, which already
    // holds id 1.
    const auto addKeyframes = [&](uint16_t first, uint16_t count) {
        editBridgeMap([&](SLAM::SourceMap* source) {
            for (uint16_t i = 0; i < count; ++i) {
                BridgeTest::addImageKeyframe(source, uint16_t(first + i), SLAM::Pose(), 1);
            }
        });
    };
    std::vector<int> added;
    for (int k = 1; k <= 15; ++k) {
        if (bridge->procLargeMapCreationTest(true)) added.push_back(k);
    }
    EXPECT_EQ((std::vector<int>{5, 10, 15}), added);
    EXPECT_EQ(15, log.countEnding("WARNING: VIOMapping::postTrack() - LargeMapCreationTest is enabled"));
    // procLargeMapCreationTest only decides and adds nothing itself, so the map stays at one
    // keyframe and the same count is logged three times.
    EXPECT_EQ(3, log.countEnding("WARNING: VIOMapping::postTrack() - adding keyframe (1/200)"));
    EXPECT_EQ(1, bridge->getKPI().numKeyframesInSourceMap);

    // 200 keyframes: the next fifth keyframe is refused and none comes after it.
    addKeyframes(2, 199);
    log.clear();
    // The counter stands at 15, so calls 16 to 19 are refused for not being a fifth one, and call
    // 20 for the full map. That is why the message about the maximum appears once and not five
    // times.
    for (int k = 1; k <= 5; ++k) EXPECT_FALSE(bridge->procLargeMapCreationTest(true)) << k;
    EXPECT_EQ(1, log.countEnding("WARNING: VIOMapping::postTrack() - map has maximum number of keyframes set for "
                                 "LargeMapCreationTest. Not adding more..."));
    EXPECT_EQ(200, bridge->getKPI().numKeyframesInSourceMap);
    // Removes the ids 2 to 149, 148 keyframes, which leaves 52. Four of the next 20 calls are
    // fifth ones and the map has room again, yet they are refused: reaching the limit ends the
    // adding for good.
    editBridgeMap([&](SLAM::SourceMap* source) {
        for (uint16_t uid = 2; uid < 150; ++uid) {
            source->getKeyframeSet().removeKeyframe(SLAM::KeyframeId(SLAM::KeyframeId::UniqueId(uid)));
        }
    });
    for (int k = 1; k <= 20; ++k) EXPECT_FALSE(bridge->procLargeMapCreationTest(true)) << k;
    EXPECT_EQ(0, log.count("adding keyframe ("));
}

// The preintegration from one keyframe to the next: started at the keyframe
// with its velocity and body pose, fed with every later frame's samples, and
// compared with the same samples integrated here (first order, each interval
// with the pair that ends it).
TEST_F(PostTrackTest, ThePreintegrationFollowsAnIndependentIntegrationOfTheSamples) {
    start(inertial(false));
    initialisedMap(3);
    bridge->setMappingStarted(true);
    // The creator is bypassed, so the id handed back is known in advance and does not depend on
    // what it would make of the test images.
    bridge->forcedKeyframeId = 5;
    const int64_t t0 = 1000000000ll;
    const V3d v0(0.4, -0.1, 0.05);
    results.velocity = AR::Math::Vec3F(0.4f, -0.1f, 0.05f);
    results.gravity = AR::Math::Vec3F(0.0f, 0.0f, -9.81f);
    // A quarter turn about z, which takes x to y. With an identity start pose an integration that
    // ignored the keyframe's rotation would go unnoticed.
    const AR::Math::Matrix33F R0(0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    results.bodyPose = SE3Pose(R0, Vec3F(1.0f, 2.0f, 3.0f));
    // These ten pairs end exactly at the keyframe's time. They lie before the interval to be
    // integrated, so the count checked below is still 0.
    Motion::samples(t0, -9, 0, imu);
    results.frameTimestamp = t0;
    Frame keyframe(1, uint64_t(t0));
    bridge->postTrack(input(keyframe, true));
    ASSERT_TRUE(bridge->getIMUPreintegrator());
    const SLAM::IMUPreintegrator::Ptr first = bridge->getIMUPreintegrator();
    EXPECT_EQ(5, int(first->mKeyframeId.uniqueId.get()));
    EXPECT_EQ(2e9, first->mMaxIntegrationSpan);
    EXPECT_EQ(results.velocity, first->mStartVelocity);
    EXPECT_EQ(Vec3F(1.0f, 2.0f, 3.0f), first->mStartPose.translation());
    EXPECT_EQ(0u, first->mIntegratedSampleCount);
    EXPECT_EQ(1, log.countEnding("DEBUG: VIOMapping added new keyframe id = 5"));

    M3d R(AR::Math::IdentityMatrix(3));
    for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c) R.getItem(r, c) = double(R0.getItem(r, c));
    V3d v = v0, p(1.0, 2.0, 3.0);
    const V3d g(0.0, 0.0, -9.81);
    for (int frame = 1; frame <= 4; ++frame) {
        // Frame 1 delivers pairs 1 to 10 and frame 4 pairs 31 to 40. The ranges join without gap
        // or overlap, and the frame's time is that of its last pair, t0 + 200 ms for frame 4.
        Motion::samples(t0, 10 * frame - 9, 10 * frame, imu);
        results.frameTimestamp = t0 + Motion::kStep * 10 * frame;
        Frame plain(1, uint64_t(results.frameTimestamp));
        bridge->postTrack(input(plain, false));
        for (int i = 10 * frame - 9; i <= 10 * frame; ++i) {
            const double dt = 0.005;
            // The order is part of the scheme: position uses the velocity before the step, and
            // velocity uses the rotation before the step. The first step moves x from 1 to 1 + 0.4
            // * 0.005 = 1.002. Updating the rotation first would give a different first order
            // result.
            p = p + v * dt;
            v = v + (R * Motion::accel(i) + g) * dt;
            R = R * rodrigues(Motion::gyro(i) * dt);
        }
    }
    // Plain frames go on filling the same object; none of them starts a new one.
    ASSERT_EQ(first.get(), bridge->getIMUPreintegrator().get());
    // Four frames of ten pairs. The count is in pairs, not in single sensor samples, of which
    // there were 80.
    EXPECT_EQ(40u, first->mIntegratedSampleCount);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(p.getItem(k), double(first->mPosition.getItem(k)), 1e-4) << k;
        EXPECT_NEAR(v.getItem(k), double(first->mVelocity.getItem(k)), 1e-4) << k;
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(R.getItem(k, c), double(first->mRotation.getItem(k, c)), 1e-5);
    }
    // Without the velocity reset the start velocity stays the keyframe's.
    EXPECT_EQ(results.velocity, first->mStartVelocity);

    // The next keyframe takes it along and continues with its successor.
    bridge->forcedKeyframeId = 6;
    Motion::samples(t0, 41, 50, imu);
    results.frameTimestamp = t0 + Motion::kStep * 50;
    Frame second(1, uint64_t(results.frameTimestamp));
    bridge->postTrack(input(second, true));
    ASSERT_EQ(2u, bridge->submissions.size());
    ASSERT_EQ(1u, bridge->submissions[1].selectors.size());
    // The same object, not a copy: the selector is handed the preintegration that ran since
    // keyframe 5.
    EXPECT_EQ(first.get(), bridge->submissions[1].selectors[0].imuPreintegrator.get());
    ASSERT_TRUE(bridge->getIMUPreintegrator());
    EXPECT_NE(first.get(), bridge->getIMUPreintegrator().get());
    EXPECT_EQ(6, int(bridge->getIMUPreintegrator()->mKeyframeId.uniqueId.get()));
    // The samples that came with the second keyframe are included, so the preintegration reaches
    // up to that keyframe's time before it is handed over.
    EXPECT_EQ(50u, first->mIntegratedSampleCount);
}

// The keyframe creator hands back a keyframe's id before the mapper has
// decided on it. A keyframe it then refuses starts no preintegration that a
// later keyframe is handed: each is handed the one since the newest keyframe
// the map holds, and a handed preintegration integrates no further.
TEST_F(PostTrackTest, TheNextKeyframesPreintegrationStartsAtAKeyframeOfTheMap) {
    start(inertial(false));
    initialisedMap(3);
    bridge->setMappingStarted(true);
    const int64_t t0 = 1000000000ll;
    // Index of the next pair to deliver, carried from call to call so that the samples of
    // successive frames join up. The first frame gets -9 to 0 and thus ends at t0.
    int sample = -9;
    // One frame of 10 samples; a keyframe with the id the creator "made".
    const auto frame = [&](int keyframeId) {
        Motion::samples(t0, sample, sample + 9, imu);
        sample += 10;
        results.frameTimestamp = t0 + Motion::kStep * (sample - 1);
        Frame f(1, uint64_t(results.frameTimestamp));
        bridge->forcedKeyframeId = keyframeId;
        bridge->postTrack(input(f, keyframeId >= 0));
    };
    // Plays the mapper's part and puts the keyframe into the map. Leaving this call out after a
    // keyframe is how the test makes the mapper refuse it.
    const auto accept = [&](uint16_t uid) {
        editBridgeMap([&](SLAM::SourceMap* source) { BridgeTest::addImageKeyframe(source, uid, SLAM::Pose()); });
    };
    const auto handed = [&](size_t submission) {
        // ASSERT cannot be used in a lambda that returns a value, so a missing submission is
        // reported here and a null pointer returned, at which the caller's ASSERT_TRUE then ends
        // the test. The index counts keyframes only, as plain frames submit nothing.
        EXPECT_LT(submission, bridge->submissions.size());
        return submission < bridge->submissions.size() ? bridge->submissions[submission].selectors.at(0).imuPreintegrator
                                                        : SLAM::IMUPreintegrator::Ptr();
    };

    frame(5);
    accept(5);
    frame(-1);
    frame(6);  // refused: never in the map
    const SLAM::IMUPreintegrator::Ptr fiveToSix = handed(1);
    ASSERT_TRUE(fiveToSix);
    EXPECT_EQ(5, int(fiveToSix->mKeyframeId.uniqueId.get()));
    // Ten pairs from the plain frame and ten from keyframe 6 itself.
    EXPECT_EQ(20u, fiveToSix->mIntegratedSampleCount);
    // A preintegration for 6 is begun even though it is not in the map, because the bridge cannot
    // know yet whether the mapper will take it.
    EXPECT_EQ(6, int(bridge->getIMUPreintegrator()->mKeyframeId.uniqueId.get()));

    frame(-1);
    frame(7);
    const SLAM::IMUPreintegrator::Ptr fiveToSeven = handed(2);
    ASSERT_TRUE(fiveToSeven);
    EXPECT_EQ(5, int(fiveToSeven->mKeyframeId.uniqueId.get()));
    // Two plain frames and two keyframes since 5, of ten pairs each. Keyframe 6 was refused, so
    // the one since 5 had to be carried on beside the one for 6.
    EXPECT_EQ(40u, fiveToSeven->mIntegratedSampleCount);
    // Both begin at the same moment but are separate objects: the one already handed out stays at
    // 20 while the other has reached 40.
    EXPECT_DOUBLE_EQ(fiveToSix->mFirstSensorTimeStamp, fiveToSeven->mFirstSensorTimeStamp);
    EXPECT_EQ(20u, fiveToSix->mIntegratedSampleCount);

    // Once keyframe 7 is in the map the next keyframe starts there, and the
    // preintegrations since 5 and 6 are let go.
    accept(7);
    frame(-1);
    frame(8);
    const SLAM::IMUPreintegrator::Ptr sevenToEight = handed(3);
    ASSERT_TRUE(sevenToEight);
    EXPECT_EQ(7, int(sevenToEight->mKeyframeId.uniqueId.get()));
    EXPECT_EQ(20u, sevenToEight->mIntegratedSampleCount);
    // The one kept is that of keyframe 7, the newest in the map. It stays because 8 may still be
    // refused, and the keyframe after it would then need the span since 7.
    ASSERT_EQ(1u, bridge->getEarlierPreintegrators().size());
    EXPECT_EQ(7, int(bridge->getEarlierPreintegrators()[0]->mKeyframeId.uniqueId.get()));
    EXPECT_EQ(8, int(bridge->getIMUPreintegrator()->mKeyframeId.uniqueId.get()));
}

TEST_F(PostTrackTest, TrackingStateThreeInvalidatesThePreintegration) {
    start(inertial(false));
    initialisedMap(3);
    bridge->setMappingStarted(true);
    bridge->forcedKeyframeId = 7;
    const int64_t t0 = 1000000000ll;
    Motion::samples(t0, -9, 0, imu);
    results.frameTimestamp = t0;
    Frame keyframe(1, uint64_t(t0));
    bridge->postTrack(input(keyframe, true));
    const SLAM::IMUPreintegrator::Ptr first = bridge->getIMUPreintegrator();
    ASSERT_TRUE(first);
    // Checked beforehand, so that the invalid state further down can only stem from the relocated
    // frame.
    ASSERT_TRUE(first->isValid());

    results.vioState = VIOMap::VIOMapping::TRACKING_STATE_RELOCATED;
    Motion::samples(t0, 1, 10, imu);
    results.frameTimestamp = t0 + Motion::kStep * 10;
    Frame relocated(1, uint64_t(results.frameTimestamp));
    bridge->postTrack(input(relocated, false));
    // The bridge keeps no samples of the interval in which the pose was relocated: the frame's ten
    // pairs are not counted, and the object held by the test is itself marked invalid.
    EXPECT_FALSE(first->isValid());
    EXPECT_EQ(0u, first->mIntegratedSampleCount);

    // The next accepted keyframe gets no preintegration and starts a fresh one.
    results.vioState = 1;
    bridge->forcedKeyframeId = 8;
    Motion::samples(t0, 11, 20, imu);
    results.frameTimestamp = t0 + Motion::kStep * 20;
    Frame next(1, uint64_t(results.frameTimestamp));
    bridge->postTrack(input(next, true));
    ASSERT_EQ(2u, bridge->submissions.size());
    ASSERT_EQ(1u, bridge->submissions[1].selectors.size());
    // The invalidated preintegration is withheld, so the keyframe is submitted with a null pointer
    // instead of measurements across the relocation.
    EXPECT_FALSE(bridge->submissions[1].selectors[0].imuPreintegrator);
    const SLAM::IMUPreintegrator::Ptr fresh = bridge->getIMUPreintegrator();
    ASSERT_TRUE(fresh);
    EXPECT_NE(first.get(), fresh.get());
    EXPECT_TRUE(fresh->isValid());
    EXPECT_EQ(8, int(fresh->mKeyframeId.uniqueId.get()));
    // Constructed at the keyframe's last sample, with nothing queued.
    EXPECT_DOUBLE_EQ(double(t0 + Motion::kStep * 20) * 1e-9, fresh->mLastSensorTimeStamp);
    EXPECT_EQ(0u, fresh->getNumQueuedGyroMeasurements());
}

// Each bridge keeps its own previous velocity, and its own large-map counter.
TEST_F(PostTrackTest, TwoBridgesShareNeitherTheirVelocityNorTheirLargeMapCounter) {
    // One round per kind of state, since the large-map counter and the velocity reset are switched
    // on by different configurations.
    for (const bool largeMapTest : {false, true}) {
        bridge.reset(new OpenBridge());
        const std::string body =
            largeMapTest ? "<Vesko><SLAM><Mapper><LargeMapCreationTest enabled=\"true\"/></Mapper></SLAM></Vesko>"
                         : inertial(true);
        start(body);
        std::unique_ptr<OpenBridge> other(new OpenBridge());
        std::unique_ptr<AR::Common::ConfigNode> otherTree;
        // Set up without a record, so stop() deals with the fixture's bridge alone and the other
        // one needs no freeing of map point data.
        ASSERT_TRUE(BridgeTest::initMapping(*other, body, BridgeTest::rig(1), otherTree));
        for (OpenBridge* b : {bridge.get(), other.get()}) {
            ASSERT_TRUE(BridgeTest::editSourceMap(
                *b->getMapper(), b->getCurrentSourceMap()->getMapId(), [](SLAM::SourceMap* source) {
                    SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(source, 1, SLAM::Pose());
                    BridgeTest::addPointGrid(source, k, 3);
                }));
            // Both bridges get the same map and start state, so a difference between them can only
            // come from the calls made below.
            b->setMappingStarted(true);
        }
        if (largeMapTest) {
            // Its keyframes count for its own test only.
            for (int k = 0; k < 3; ++k) bridge->procLargeMapCreationTest(true);
            EXPECT_EQ(3u, bridge->getLargeMapFrameCounter());
            EXPECT_EQ(0u, other->getLargeMapFrameCounter());
            // Refused as its first counted keyframe. With a shared counter this would be the
            // fourth and refused as well, so the counter values checked next are what tells the
            // two situations apart.
            EXPECT_FALSE(other->procLargeMapCreationTest(true));
            EXPECT_EQ(1u, other->getLargeMapFrameCounter());
            EXPECT_EQ(3u, bridge->getLargeMapFrameCounter());
            stop();
            continue;
        }
        // The other bridge runs first, fast.
        other->forcedKeyframeId = 3;
        results.velocity = Vec3F(9.0f, 9.0f, 9.0f);
        const int64_t t0 = 1000000000ll;
        Motion::samples(t0, -9, 0, imu);
        results.frameTimestamp = t0;
        Frame a(1, uint64_t(t0));
        other->postTrack(input(a, true));
        Motion::samples(t0, 1, 10, imu);
        results.frameTimestamp = t0 + Motion::kStep * 10;
        Frame b(1, uint64_t(results.frameTimestamp));
        other->postTrack(input(b, false));
        // The previous velocity is taken over once a frame after the keyframe has been integrated,
        // and with 9 m/s it is far from what the fixture's bridge uses.
        EXPECT_EQ(results.velocity, other->getPreviousVelocity());

        // This bridge's first integrating frame starts from rest, not from 9 m/s.
        EXPECT_EQ(Vec3F(0.0f, 0.0f, 0.0f), bridge->getPreviousVelocity());
        bridge->forcedKeyframeId = 4;
        results.velocity = Vec3F(0.5f, 0.0f, 0.0f);
        Motion::samples(t0, -9, 0, imu);
        results.frameTimestamp = t0;
        Frame c(1, uint64_t(t0));
        bridge->postTrack(input(c, true));
        Motion::samples(t0, 1, 10, imu);
        results.frameTimestamp = t0 + Motion::kStep * 10;
        Frame d(1, uint64_t(results.frameTimestamp));
        bridge->postTrack(input(d, false));
        ASSERT_TRUE(bridge->getIMUPreintegrator());
        // With the velocity reset on, the start velocity of an integrating frame is the previous
        // velocity and not the current one. This is the first such frame, so it is zero, and 0.5
        // is stored for the next. A shared value would show up here as 9.
        EXPECT_EQ(Vec3F(0.0f, 0.0f, 0.0f), bridge->getIMUPreintegrator()->mStartVelocity);
        EXPECT_EQ(Vec3F(0.5f, 0.0f, 0.0f), bridge->getPreviousVelocity());
        other.reset();
        stop();
    }
}

}  // namespace
