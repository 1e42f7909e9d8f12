// The trackers' relocator: requests answered on the caller's thread or on
// "SLAMRelocator", the minimum wait before an answer, the real relocaliser
// over a rendered room fed through its feature-database face, and the map
// read-outs while the mapper's thread updates the database.
#include "VIOMap/SLAMRelocator.h"

#include "RoomRig.h"

#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionParameters.h"

#include "AR/Common/ConfigNode.h"
#include "AR/Common/Thread.h"
#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using VIO::IVIORelocator;
using VIOMap::SLAMRelocator;
typedef AR::Math::SE3<float> SE3F;
typedef Relocator::IFeatureDatabase DB;
typedef BridgeTest::RoomFrame Frame;
using BridgeTest::roomRig;

const char* const kMap = "room-map";

// A relocaliser of the test's own: it answers what the test set, and holds a
// relocation until the gate opens.
class GatedRelocaliser : public Relocator::IRelocator {
public:
    bool relocate(const AR::CV::ImagePyramid<unsigned char, 8>& pyramid) override {
        std::unique_lock<std::mutex> held(mutex);
        ++calls;
        lastTimestamp = pyramid.getDataTimestamp();
        lastWidth = pyramid.numLevels() ? pyramid.level(0).size().getItem(0) : 0;
        changed.notify_all();
        changed.wait(held, [this] { return open; });
        return found;
    }
    const RelocatedPoseVector& getRelocatedPoses() const override { return poses; }
    const InlierIdVector& getPoseEstimationInliers() const override { return ids; }
    const InlierPosVector& getPoseEstimationInlierPos3Ds() const override { return positions; }
    float getInlierRatio() const override { return 0.625f; }

    // A closed gate holds relocations until it opens.
    void closeGate() {
        std::lock_guard<std::mutex> held(mutex);
        open = false;
    }
    void openGate() {
        std::lock_guard<std::mutex> held(mutex);
        open = true;
        changed.notify_all();
    }
    int getCalls() const {
        std::lock_guard<std::mutex> held(mutex);
        return calls;
    }

    // One pose, three inliers.
    void answerWithAPose() {
        found = true;
        poses.push_back(std::make_pair(Relocator::TargetIdentifier(), pose));
        for (uint32_t i = 0; i < 3; ++i) {
            ids.push_back(100 + i);
            positions.push_back(AR::Math::Vec3F(float(i), 2.0f * float(i), 1.5f));
        }
    }

    bool found = false;
    SE3F pose = SE3F(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), AR::Math::Vec3F(0.25f, -0.5f, 2.0f));
    RelocatedPoseVector poses;
    InlierIdVector ids;
    InlierPosVector positions;
    AR::Common::TimeStamp lastTimestamp;
    int lastWidth = 0;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int calls = 0;
};

// The relocator whose relocaliser does not initialise.
class RefusingRelocator : public SLAMRelocator {
public:
    RefusingRelocator() : SLAMRelocator(nullptr) {}

protected:
    bool initRelocator(const Relocator::Config_Vesko&) override { return false; }
};

// The thread base's starting priority value, as a thread of the same kind reads it.
class PriorityProbe : public AR::Common::Thread {
public:
    PriorityProbe() : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT) {}
    std::atomic<int> value{-1000};

protected:
    void work() override { value = getPriorityValue(); }
};

std::unique_ptr<AR::Common::ConfigNode> parse(const std::string& xml) {
    std::unique_ptr<AR::Common::ConfigNode> node(new AR::Common::ConfigNode());
    EXPECT_TRUE(node->setFromXMLString(xml.c_str())) << xml;
    return node;
}

// What a call hands out; preset so that an untouched output shows.
struct Answer {
    Answer() : inlierRatio(-1.0f), pose(SE3F(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), AR::Math::Vec3F(9, 9, 9))) {
        ids.push_back(7);
    }
    IVIORelocator::Result call(SLAMRelocator& relocator, const VIO::ImgPyramids& pyramids, bool async) {
        return async ? relocator.relocateAsync(pyramids, inlierRatio, pose, ids, positions)
                     : relocator.relocate(pyramids, inlierRatio, pose, ids, positions);
    }
    bool untouched() const {
        return inlierRatio == -1.0f && pose.translation().getItem(0) == 9.0f && ids.size() == 1 && ids[0] == 7 &&
               positions.empty();
    }
    float inlierRatio;
    SE3F pose;
    Relocator::SourcePointIdVector ids;
    Relocator::SourcePointPos3DVector positions;
};

class SLAMRelocatorTest : public testing::Test {
protected:
    SLAMRelocatorTest() : rig(roomRig(room)), config(parse("<Config/>")) {
        AR::CV::Image8 image;
        room.render(RelocatorTest::roomKeyframePoses()[0], image);
        frame.reset(new Frame(image, 5000));
    }

    bool start(SLAMRelocator& relocator, unsigned minWait = 0) {
        params.Relocator.minWaitDelayBeforeRelocatorReturns = minWait;
        return relocator.init(params, rig, *config);
    }

    // Three keyframes of the room through the feature-database face, as the
    // mapper's relocator sync task sends them.
    void feedRoom(SLAMRelocator& relocator) {
        AR::Common::SmartPtr<DB> db = relocator.getRelocatorFeatureDatabase();
        db->createMap(kMap);
        const std::vector<VkSequence::Pose> poses = RelocatorTest::roomKeyframePoses();
        for (uint16_t k = 0; k < 3; ++k)
            db->update(room.keyframePackage(*relocator.getRelocator()->getFeatureSet(), kMap, 1, uint16_t(k + 1),
                                            poses[k], nextPoint));
    }

    // The loop detector writes its debug file into the working folder.
    VkTest::TempDir temp;
    VkTest::ScopedWorkingDir inTemp{temp.dir()};
    RelocatorTest::RoomScene room;
    VIO::FullStereoCameraCalibration rig;
    std::unique_ptr<AR::Common::ConfigNode> config;
    VIO::SensorFusionParameters params;
    std::unique_ptr<Frame> frame;
    uint32_t nextPoint = 1;
};

TEST_F(SLAMRelocatorTest, AsynchronousRequestsAreAnsweredAgainUntilTheThreadHasAnswered) {
    GatedRelocaliser fake;
    fake.answerWithAPose();
    fake.closeGate();
    // Before the thread starts: the logger's settings are read without a lock.
    VkTest::LogCapture log;
    SLAMRelocator relocator(&fake);
    ASSERT_TRUE(start(relocator));

    Answer a;
    EXPECT_EQ(IVIORelocator::AGAIN, a.call(relocator, frame->pyramids, true));
    // The thread was woken and relocalises its own copy of camera 0.
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return fake.getCalls() == 1; }));
    EXPECT_EQ(AR::Common::TimeStamp::fromNanoSeconds(5000), fake.lastTimestamp);
    EXPECT_EQ(640, fake.lastWidth);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(IVIORelocator::AGAIN, a.call(relocator, frame->pyramids, true));
    EXPECT_TRUE(a.untouched());
    EXPECT_EQ(SLAMRelocator::REQUESTED, relocator.getState());
    EXPECT_EQ(1, log.countEnding("DEBUG: RelocatorState 0 numFramesRelocating=0"));
    EXPECT_EQ(1, log.countEnding("DEBUG: RelocatorState 1 numFramesRelocating=0"));
    EXPECT_EQ(1, log.countEnding("DEBUG: RelocatorState 1 numFramesRelocating=4"));

    fake.openGate();
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit,
                                          [&] { return relocator.getState() == SLAMRelocator::ANSWERED; }));
    EXPECT_EQ(IVIORelocator::SUCCESS, a.call(relocator, frame->pyramids, true));
    EXPECT_EQ(SLAMRelocator::IDLE, relocator.getState());
    EXPECT_EQ(0.625f, a.inlierRatio);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(fake.pose.translation().getItem(j), a.pose.translation().getItem(j));
    ASSERT_EQ(3u, a.ids.size());
    ASSERT_EQ(3u, a.positions.size());
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(100 + i, a.ids[i]);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(fake.positions[i].getItem(j), a.positions[i].getItem(j));
    }
    EXPECT_EQ(1, log.countStartingWith("AR DEBUG: relocateTime = "));
    // The only relocalisation was the thread's.
    EXPECT_EQ(1, fake.getCalls());
}

TEST_F(SLAMRelocatorTest, TheMinimumWaitHoldsTheAnswerBackForThatManyPolls) {
    struct Case {
        bool async;
        unsigned minWait;
        bool found;
        // The call that gives the answer, the request being call 1.
        int answeredAt;
        IVIORelocator::Result result;
    };
    const Case cases[] = {
        {true, 0, true, 2, IVIORelocator::SUCCESS},   {true, 3, true, 4, IVIORelocator::SUCCESS},
        {true, 0, false, 2, IVIORelocator::FAILED},   {true, 3, false, 4, IVIORelocator::FAILED},
        {false, 0, true, 1, IVIORelocator::SUCCESS},  {false, 3, true, 3, IVIORelocator::SUCCESS},
        {false, 0, false, 1, IVIORelocator::FAILED},  {false, 3, false, 3, IVIORelocator::FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.async ? "async" : "sync") + " wait " + std::to_string(c.minWait) +
                     (c.found ? " found" : " not found"));
        GatedRelocaliser fake;
        if (c.found) fake.answerWithAPose();
        SLAMRelocator relocator(&fake);
        ASSERT_TRUE(start(relocator, c.minWait));
        Answer a;
        int call = 1;
        IVIORelocator::Result r = a.call(relocator, frame->pyramids, c.async);
        if (c.async) {
            EXPECT_EQ(IVIORelocator::AGAIN, r);
            ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit,
                                                  [&] { return relocator.getState() == SLAMRelocator::ANSWERED; }));
        }
        while (r == IVIORelocator::AGAIN && call < 10) {
            r = a.call(relocator, frame->pyramids, c.async);
            ++call;
        }
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(c.answeredAt, call);
        EXPECT_EQ(c.found, !a.untouched());
        EXPECT_EQ(1, fake.getCalls());
        // The next request starts a new relocalisation.
        a.call(relocator, frame->pyramids, c.async);
        EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return fake.getCalls() == 2; }));
    }
}

TEST_F(SLAMRelocatorTest, SynchronousRelocationOfTheRoomSucceedsOrFailsInTheSameCall) {
    SLAMRelocator relocator(nullptr);
    ASSERT_TRUE(start(relocator));
    feedRoom(relocator);
    EXPECT_EQ(3, relocator.getNumKeyframes());

    // 10 cm along and turned 5 degrees from the first keyframe.
    const VkSequence::Pose near = RelocatorTest::roomNearViews()[0];
    AR::CV::Image8 image;
    room.render(near, image);
    Frame seen(image, 6000);
    Answer a;
    ASSERT_EQ(IVIORelocator::SUCCESS, a.call(relocator, seen.pyramids, false));
    double position = 0, angle = 0;
    RelocatorTest::poseError(a.pose, SE3F(near.inverse()), position, angle);
    EXPECT_LT(position, 0.02);
    EXPECT_LT(angle, 0.5);
    const Relocator::Relocator& own = *relocator.getRelocator();
    EXPECT_EQ(own.getInlierRatio(), a.inlierRatio);
    ASSERT_EQ(own.getPoseEstimationInliers().size(), a.ids.size());
    ASSERT_EQ(a.ids.size(), a.positions.size());
    EXPECT_GT(a.ids.size(), 18u);
    const Relocator::Target* target = relocator.getRelocator()->getFeatureSet()->getTarget(Relocator::TargetIdentifier());
    ASSERT_NE(nullptr, target);
    for (uint32_t k = 0; k < a.ids.size(); ++k) {
        EXPECT_EQ(own.getPoseEstimationInliers()[k], a.ids[k]);
        ASSERT_LT(a.ids[k], target->points.size());
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(target->points.getPoints()[a.ids[k]].position.getItem(j), a.positions[k].getItem(j));
    }

    // Straight up: no keyframe looked there.
    room.render(RelocatorTest::roomCameraPose(VkSequence::Vec3(0.1, 0, 0), 0, 89), image);
    Frame unseen(image, 7000);
    Answer b;
    EXPECT_EQ(IVIORelocator::FAILED, b.call(relocator, unseen.pyramids, false));
    EXPECT_TRUE(b.untouched());
    EXPECT_EQ(SLAMRelocator::IDLE, relocator.getState());
}

TEST_F(SLAMRelocatorTest, AsynchronousRelocationOfTheRoomOnTheThread) {
    SLAMRelocator relocator(nullptr);
    ASSERT_TRUE(start(relocator));
    feedRoom(relocator);
    const VkSequence::Pose near = RelocatorTest::roomNearViews()[0];
    AR::CV::Image8 image;
    room.render(near, image);
    std::unique_ptr<Frame> seen(new Frame(image, 6000));
    Answer a;
    EXPECT_EQ(IVIORelocator::AGAIN, a.call(relocator, seen->pyramids, true));
    // The camera's pyramid may go: the thread has its own copy.
    seen.reset();
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit,
                                          [&] { return relocator.getState() == SLAMRelocator::ANSWERED; }));
    ASSERT_EQ(IVIORelocator::SUCCESS, a.call(relocator, frame->pyramids, true));
    double position = 0, angle = 0;
    RelocatorTest::poseError(a.pose, SE3F(near.inverse()), position, angle);
    EXPECT_LT(position, 0.02);
    EXPECT_LT(angle, 0.5);
}

TEST_F(SLAMRelocatorTest, TheKeyframeCountDoesNotWaitForTheFeatureSetsLock) {
    SLAMRelocator relocator(nullptr);
    ASSERT_TRUE(start(relocator));
    feedRoom(relocator);
    Relocator::FeatureSet* set = relocator.getRelocator()->getFeatureSet();
    ASSERT_NE(nullptr, set);
    // Held as the mapper holds it while it updates the database: the camera
    // path gets the count it read last, at once; 0 before any read.
    const struct {
        bool readBefore;
        int expected;
    } cases[] = {{false, 0}, {true, 3}};
    for (const auto& c : cases) {
        if (c.readBefore) {
            ASSERT_EQ(3, relocator.getNumKeyframes());
        }
        set->getLock().lock();
        std::atomic<int> count(-1);
        std::thread camera([&] { count = relocator.getNumKeyframes(); });
        EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return count.load() != -1; }));
        set->getLock().unlock();
        camera.join();
        EXPECT_EQ(c.expected, count.load()) << c.readBefore;
    }
    // Free again: the count is read.
    EXPECT_EQ(3, relocator.getNumKeyframes());
}

TEST_F(SLAMRelocatorTest, TheMarksDoNotWaitForTheFeatureSetsLock) {
    SLAMRelocator relocator(nullptr);
    ASSERT_TRUE(start(relocator));
    feedRoom(relocator);
    ASSERT_GT(nextPoint, 5u);
    Relocator::FeatureSet* set = relocator.getRelocator()->getFeatureSet();
    ASSERT_NE(nullptr, set);
    typedef VIO::IVIORelocator::MapPointFlags Flags;
    auto flags = [](std::initializer_list<std::pair<unsigned, bool> > entries) {
        Flags f;
        for (const auto& e : entries) f.insert(e);
        return f;
    };
    auto markedWhileHeld = [&](Flags& points) {
        set->getLock().lock();
        std::atomic<bool> returned(false);
        std::thread camera([&] {
            relocator.markMapPoints(points);
            returned = true;
        });
        EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return returned.load(); }));
        set->getLock().unlock();
        camera.join();
    };
    // Held before any read: the marks stay as given.
    Flags first = flags({{1u, false}, {2u, true}});
    markedWhileHeld(first);
    EXPECT_FALSE(first.find(1u)->second);
    EXPECT_TRUE(first.find(2u)->second);
    // Read once while free (1 and 2 stored, nextPoint never sent), then held:
    // the ids of that read keep its marks, an id it did not ask about is
    // false though stored.
    Flags read = flags({{1u, false}, {2u, false}, {nextPoint, true}});
    relocator.markMapPoints(read);
    EXPECT_TRUE(read.find(1u)->second);
    EXPECT_FALSE(read.find(nextPoint)->second);
    Flags held = flags({{1u, false}, {4u, true}, {nextPoint, true}});
    markedWhileHeld(held);
    EXPECT_TRUE(held.find(1u)->second);
    EXPECT_FALSE(held.find(4u)->second);
    EXPECT_FALSE(held.find(nextPoint)->second);
    // Free again: read afresh.
    Flags again = flags({{4u, false}});
    relocator.markMapPoints(again);
    EXPECT_TRUE(again.find(4u)->second);
}

TEST_F(SLAMRelocatorTest, AnEmptyRelocaliserKnowsNoKeyframesAndNoPoints) {
    SLAMRelocator relocator(nullptr);
    VIO::IVIORelocator::MapPointFlags points;
    points.insert(std::make_pair(5u, true));
    points.insert(std::make_pair(6u, false));
    // Before init: no feature set.
    EXPECT_EQ(0, relocator.getNumKeyframes());
    relocator.markMapPoints(points);
    ASSERT_TRUE(start(relocator));
    // After init: no map yet.
    EXPECT_EQ(0, relocator.getNumKeyframes());
    relocator.markMapPoints(points);
    EXPECT_TRUE(points.find(5u)->second);
    EXPECT_FALSE(points.find(6u)->second);
    EXPECT_EQ(2u, points.size());
    Answer a;
    EXPECT_EQ(IVIORelocator::FAILED, a.call(relocator, frame->pyramids, false));
    EXPECT_TRUE(a.untouched());
    // A map without keyframes.
    relocator.getRelocatorFeatureDatabase()->createMap(kMap);
    EXPECT_EQ(0, relocator.getNumKeyframes());
}

TEST_F(SLAMRelocatorTest, MarksExactlyThePointsStoredWithAPositionAndNotOutliers) {
    SLAMRelocator relocator(nullptr);
    ASSERT_TRUE(start(relocator));
    feedRoom(relocator);
    ASSERT_GT(nextPoint, 20u);
    DB::UpdatePackage outliers;
    outliers.mapId = kMap;
    outliers.mapIdNumber = 1;
    DB::MsgPointOutlier outlier;
    outlier.pointId = 3;
    outliers.pointsOutlier.push_back(outlier);
    relocator.getRelocatorFeatureDatabase()->update(outliers);

    VIO::IVIORelocator::MapPointFlags points;
    const uint32_t beyond = Relocator::SourcePointStorage::INITIAL_SIZE + 5;
    const uint32_t ids[] = {0, 1, 2, 3, 4, nextPoint - 1, nextPoint, beyond};
    for (uint32_t id : ids) points.insert(std::make_pair(id, id == nextPoint));
    relocator.markMapPoints(points);
    struct Case {
        uint32_t id;
        bool known;
    };
    // Ids start at 1; 3 is an outlier; nextPoint was never sent.
    const Case cases[] = {{0, false}, {1, true},         {2, true},          {3, false},
                          {4, true},  {nextPoint - 1, true}, {nextPoint, false}, {beyond, false}};
    for (const Case& c : cases) EXPECT_EQ(c.known, points.find(c.id)->second) << c.id;
}

TEST_F(SLAMRelocatorTest, InitFailures) {
    {
        SCOPED_TRACE("the relocaliser does not initialise");
        RefusingRelocator relocator;
        EXPECT_FALSE(start(relocator));
        EXPECT_FALSE(relocator.isRunning());
    }
    {
        SCOPED_TRACE("an unparsable relocaliser value");
        SLAMRelocator relocator(nullptr);
        config = parse("<Config><Vesko><Relocator><PoseEstimator minInliers=\"many\"/></Relocator></Vesko></Config>");
        VkTest::LogCapture log;
        EXPECT_FALSE(start(relocator));
        EXPECT_FALSE(relocator.isRunning());
    }
    {
        SCOPED_TRACE("a relocaliser value over the built-in one");
        SLAMRelocator relocator(nullptr);
        config = parse("<Config><Vesko><Relocator><PoseEstimator minInliers=\"23\"/></Relocator></Vesko></Config>");
        EXPECT_TRUE(start(relocator));
        EXPECT_TRUE(relocator.isRunning());
        EXPECT_EQ(23, int(relocator.getConfig().PoseEstimator.minInliers));
        // Camera 0 went to the relocaliser.
        EXPECT_EQ(450.0f, relocator.getRelocator()->getCamera().focalLength.getItem(0));
    }
}

TEST_F(SLAMRelocatorTest, AFrameWithoutCameraZeroIsReportedAndFails) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        GatedRelocaliser fake;
        fake.answerWithAPose();
        VkTest::LogCapture log;
        SLAMRelocator relocator(&fake);
        ASSERT_TRUE(start(relocator));
        VIO::ImgPyramids none;
        Answer a;
        EXPECT_EQ(IVIORelocator::FAILED, a.call(relocator, none, async));
        EXPECT_EQ(1, log.asserts("index<current_size"));
        VIO::ImgPyramids withoutImage;
        withoutImage.setup(1);
        EXPECT_EQ(IVIORelocator::FAILED, a.call(relocator, withoutImage, async));
        EXPECT_EQ(1, log.asserts("isAvailable(cameraIdx)"));
        EXPECT_TRUE(a.untouched());
        EXPECT_EQ(0, fake.getCalls());
        EXPECT_EQ(SLAMRelocator::IDLE, relocator.getState());
    }
}

TEST_F(SLAMRelocatorTest, AFoundPoseWithoutPosesIsReportedAndFails) {
    GatedRelocaliser fake;
    fake.found = true;
    // Before the thread starts: the logger's settings are read without a lock.
    VkTest::LogCapture log;
    SLAMRelocator relocator(&fake);
    ASSERT_TRUE(start(relocator));
    Answer a;
    EXPECT_EQ(IVIORelocator::FAILED, a.call(relocator, frame->pyramids, false));
    EXPECT_EQ(1, log.asserts("!poses.empty()"));
    EXPECT_TRUE(a.untouched());
}

TEST_F(SLAMRelocatorTest, TheThreadRunsThreeAboveItsStartingPriority) {
    PriorityProbe probe;
    probe.start();
    probe.waitUntilStopped();
    ASSERT_NE(-1000, probe.value.load());
    VkTest::LogCapture log;
    {
        SLAMRelocator relocator(nullptr);
        ASSERT_TRUE(start(relocator));
        ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
            return log.countStartingWith("AR DEBUG: SLAMRelocator::work()  started.  priority: ") == 1;
        }));
        // A second init does not start a second thread.
        EXPECT_TRUE(start(relocator));
    }
    EXPECT_EQ(1, log.countEnding("DEBUG: SLAMRelocator::work()  started.  priority: " +
                                 std::to_string(probe.value.load() + 3)));
}

TEST_F(SLAMRelocatorTest, TheFacesKeepTheRelocaliserAliveAfterTheRelocator) {
    AR::Common::SmartPtr<DB> db;
    AR::Common::SmartPtr<Relocator::ILoopDetector> detector;
    {
        SLAMRelocator relocator(nullptr);
        ASSERT_TRUE(start(relocator));
        db = relocator.getRelocatorFeatureDatabase();
        detector = relocator.getLoopDetector();
        EXPECT_EQ(static_cast<DB*>(relocator.getRelocator()), db.get());
        EXPECT_EQ(static_cast<Relocator::ILoopDetector*>(relocator.getRelocator()), detector.get());
        feedRoom(relocator);
    }
    // The mapper's threads still reach it through its faces.
    db->update(RelocatorTest::removalPackage(kMap, 1, 2));
    Relocator::ILoopDetector::Report report;
    report.status = 0;
    detector->testKeyframe(kMap, 1, AR::Common::FlatSet<unsigned short>(), report);
    EXPECT_NE(0, int(report.status));
}

TEST_F(SLAMRelocatorTest, DestructionDuringARelocationReturnsWhenItEnds) {
    GatedRelocaliser fake;
    fake.answerWithAPose();
    fake.closeGate();
    std::unique_ptr<SLAMRelocator> relocator(new SLAMRelocator(&fake));
    ASSERT_TRUE(start(*relocator));
    Answer a;
    EXPECT_EQ(IVIORelocator::AGAIN, a.call(*relocator, frame->pyramids, true));
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return fake.getCalls() == 1; }));
    std::atomic<bool> destroyed(false);
    std::thread owner([&] {
        relocator.reset();
        destroyed = true;
    });
    // Still relocalising: the destructor waits for the thread.
    EXPECT_FALSE(VkTest::becomesTrueWithin(std::chrono::milliseconds(100), [&] { return destroyed.load(); }));
    fake.openGate();
    owner.join();
    EXPECT_TRUE(destroyed.load());
}

// The mapper's synchronous-task thread sends packages while the camera thread
// reads the map and relocalises on the relocator thread.
TEST_F(SLAMRelocatorTest, TheMapIsReadWhileTheMapperUpdatesIt) {
    SLAMRelocator relocator(nullptr);
    ASSERT_TRUE(start(relocator));
    AR::Common::SmartPtr<DB> db = relocator.getRelocatorFeatureDatabase();
    db->createMap(kMap);
    const std::vector<VkSequence::Pose> poses = RelocatorTest::roomKeyframePoses();
    std::vector<DB::UpdatePackage> packages;
    for (uint16_t k = 0; k < 6; ++k)
        packages.push_back(room.keyframePackage(*relocator.getRelocator()->getFeatureSet(), kMap, 1, uint16_t(k + 1),
                                                poses[k % 3], nextPoint, 150));
    std::atomic<bool> done(false);
    std::thread mapper([&] {
        for (const DB::UpdatePackage& p : packages) db->update(p);
        done = true;
    });
    VIO::IVIORelocator::MapPointFlags points;
    int polls = 0;
    Answer a;
    while (!done.load() || polls < 3) {
        points.clear();
        for (uint32_t id = 1; id < 200; id += 7) points.insert(std::make_pair(id, false));
        relocator.markMapPoints(points);
        EXPECT_LE(relocator.getNumKeyframes(), 6);
        a.call(relocator, frame->pyramids, true);
        ++polls;
    }
    mapper.join();
    // A relocalisation still running holds the feature set; the count read
    // while it does is the last one read, and all six once the set is free.
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return relocator.getNumKeyframes() == 6; }));
    points.clear();
    points.insert(std::make_pair(1u, false));
    relocator.markMapPoints(points);
    EXPECT_TRUE(points.find(1u)->second);
}

}  // namespace
