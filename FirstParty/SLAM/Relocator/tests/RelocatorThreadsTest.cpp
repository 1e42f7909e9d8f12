// The relocaliser reached from several threads at once, as the mapper's two
// threads, the tracker's relocator thread and the post-track thread reach it:
// update packages, relocalisation and loop tests side by side; maps made again
// while packages arrive; maps reset and removed against packages that reset
// the target at processing, which must not deadlock.
#include "RelocatorTestImages.h"

#include "Relocator/Relocator.h"
#include "RelocatorTest/RoomScene.h"

#include "AR/CV/Image/ImageStack.h"
#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Relocator::TargetIdentifier;
using RelocatorTest::roomCameraPose;
typedef Relocator::IFeatureDatabase DB;
typedef DB::UpdatePackage Package;
typedef AR::Math::SE3<float> SE3F;

const char* const kMap = "room-map";

class RelocatorThreadsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(room.setUp(relocator)); }

    Package keyframe(uint16_t id, const VkSequence::Pose& T_WC, size_t limit = size_t(-1)) {
        return room.keyframePackage(*relocator.getFeatureSet(), kMap, 1, id, T_WC, nextPoint, limit);
    }

    RelocatorTest::RoomScene room;
    Relocator::Relocator relocator;
    uint32_t nextPoint = 1;
};

// Waits for the threads to finish; a deadlock cannot be undone, so it ends the
// run with a message instead of hanging it.
// Blocked for good is a window of kReturnLimit in which the threads neither
// finish nor, where they count their rounds in progress, complete a round: a
// loaded host under ThreadSanitizer can take longer than that for all of them.
void joinOrAbort(std::vector<std::thread>& threads, std::atomic<int>& finished, const char* what,
                 const std::atomic<int>* progress = nullptr) {
    const int n = int(threads.size());
    for (;;) {
        const int before = progress ? progress->load() : 0;
        const bool moved = VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
            return finished.load() == n || (progress && progress->load() != before);
        });
        if (!moved) {
            std::fprintf(stderr, "%s: the threads are still blocked, deadlocked\n", what);
            std::abort();
        }
        if (finished.load() == n) break;
    }
    for (std::thread& t : threads) t.join();
}

TEST_F(RelocatorThreadsTest, PackagesRelocalisationAndLoopTestsOnThreeThreads) {
    relocator.createMap(kMap);
    relocator.update(keyframe(1, RelocatorTest::roomKeyframePoses()[0]));
    // A place the first keyframe saw, seen again: the loop tests' keyframe.
    relocator.update(keyframe(4, roomCameraPose(VkSequence::Vec3(0.1, 0.12, 0.02), 6, 2)));

    // The update thread adds, moves and removes a keyframe that looks elsewhere.
    const Package added = keyframe(10, roomCameraPose(VkSequence::Vec3(-0.2, 0.1, 0), 100, 0), 150);
    Package changed;
    changed.mapId = kMap;
    changed.mapIdNumber = 1;
    for (uint32_t i = 0; i < added.pointsNew.size(); ++i) {
        DB::MsgPointUpdate moved;
        moved.pointId = added.pointsNew[i].pointId;
        moved.position = added.pointsNew[i].position * 1.01f;
        changed.pointsUpdated.push_back(moved);
        DB::MsgObsUpdate flipped;
        flipped.pointId = moved.pointId;
        flipped.keyframeId = 10;
        flipped.inlier = uint16_t(i % 2);
        changed.observationsUpdated.push_back(flipped);
    }
    DB::MsgKeyframeUpdate pose;
    pose.keyframeId = 10;
    pose.pose = added.keyframesNew[0].pose;
    changed.keyframesUpdated.push_back(pose);
    const Package removed = RelocatorTest::removalPackage(kMap, 1, 10);

    const VkSequence::Pose view = roomCameraPose(VkSequence::Vec3(0.1, 0.05, 0), 5, 0);
    AR::CV::Image8 image;
    room.render(view, image);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    ASSERT_TRUE(RelocatorTest::RoomScene::pyramidOf(image, pyramid));

    constexpr int kRounds = 4;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    std::atomic<int> finished(0);
    std::atomic<int> relocated(0), accurate(0), tested(0);
    std::vector<std::thread> threads;
    threads.reserve(3);  // also keeps gcc 12 from a false -Warray-bounds on the growth path
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            relocator.update(added);
            relocator.update(changed);
            relocator.update(removed);
        }
        ++finished;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!relocator.relocate(pyramid)) continue;
            ++relocated;
            double position = 0, angle = 0;
            RelocatorTest::poseError(relocator.getRelocatedPoses()[0].second, SE3F(view.inverse()), position,
                                     angle);
            if (position < 0.02 && angle < 0.5) ++accurate;
        }
        ++finished;
    });
    threads.emplace_back([&] {
        AR::Common::FlatSet<unsigned short> ignored;
        for (int i = 0; i < kRounds; ++i) {
            Relocator::ILoopDetector::Report report{};
            relocator.testKeyframe(kMap, 4, ignored, report);
            if (report.keyframeId == 4 && (report.status == 5 || report.status == 6)) ++tested;
        }
        ++finished;
    });
    joinOrAbort(threads, finished, "update, relocate and loop test");

    EXPECT_EQ(relocated.load(), kRounds);
    EXPECT_EQ(accurate.load(), kRounds);
    EXPECT_EQ(tested.load(), kRounds);
    // Nothing is reported at WARNING or above (a loop test names its keyframe at INFO).
    for (const std::string& m : log.messages()) ADD_FAILURE() << m;
    const Relocator::Target* target = relocator.getFeatureSet()->getTarget(TargetIdentifier());
    EXPECT_EQ(target->keyframes.size(), 2u);
    EXPECT_EQ(target->getKeyframe(10), nullptr);
    EXPECT_EQ(relocator.getFeatureSet()->getNumFeatures(), target->getNumFeatures());
}

// A small package of one keyframe on the pattern, three observations.
Package patternPackage(uint16_t number, uint16_t keyframeId, const Relocator::CameraImagePtr& stack) {
    Package p;
    p.mapId = kMap;
    p.mapIdNumber = number;
    DB::MsgKeyframeNew kf;
    kf.keyframeId = keyframeId;
    kf.image = stack;
    kf.timestamp = 0;
    p.keyframesNew.push_back(kf);
    for (uint32_t k = 0; k < 3; ++k) {
        DB::MsgPointNew point;
        point.pointId = 100 * keyframeId + k;
        point.position = AR::Math::Vec3F(float(k), 0.0f, 1.0f);
        p.pointsNew.push_back(point);
        DB::MsgObsNew obs;
        obs.pointId = point.pointId;
        obs.keyframeId = keyframeId;
        obs.inlier = 1;
        obs.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(180 + 40 * k), uint16_t(200));
        p.observationsNew.push_back(obs);
    }
    return p;
}

Relocator::CameraImagePtr patternStack() {
    AR::CV::Image8 image;
    RelocatorTest::patternImage(image, 640, 480);
    return AR::CV::ImageStack::createWithOwnership(image, 4);
}

// The bridge makes the map again on its thread while the mapper's packages
// arrive: the hand-over finds and numbers the target under the feature-set lock.
TEST_F(RelocatorThreadsTest, CreateMapWhilePackagesArrive) {
    const Relocator::CameraImagePtr stack = patternStack();
    std::vector<Package> packages;
    for (uint16_t k = 1; k <= 20; ++k) packages.push_back(patternPackage(1, k, stack));
    relocator.createMap(kMap);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    std::atomic<int> finished(0);
    std::vector<std::thread> threads;
    threads.reserve(3);  // also keeps gcc 12 from a false -Warray-bounds on the growth path
    threads.emplace_back([&] {
        for (const Package& p : packages) relocator.update(p);
        ++finished;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) relocator.createMap(kMap);
        ++finished;
    });
    joinOrAbort(threads, finished, "update against createMap");
    EXPECT_EQ(log.allAsserts(), 0);
    const Relocator::Target* target = relocator.getFeatureSet()->getTarget(TargetIdentifier());
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->active);
    EXPECT_EQ(relocator.getFeatureSet()->getTargets().size(), 1u);
    EXPECT_EQ(relocator.getFeatureSet()->getNumFeatures(), target->getNumFeatures());
}

// Every second package of the update thread is queued behind another map's id
// with a new number, so processing resets the target; meanwhile another thread
// resets, removes and makes the map, taking the queue lock, then the
// feature-set lock. Processing never waits for the queue lock while it holds
// the feature-set lock, so neither thread blocks the other for good.
TEST_F(RelocatorThreadsTest, ResetAndRemoveMapAgainstResettingPackagesDoNotDeadlock) {
    const Relocator::CameraImagePtr stack = patternStack();
    relocator.createMap(kMap);
    relocator.update(patternPackage(1, 1, stack));
    Package other;
    other.mapId = "other-map";
    other.mapIdNumber = 1;
    DB::MsgPointNew point;
    point.pointId = 1;
    point.position = AR::Math::Vec3F(0, 0, 1);
    other.pointsNew.push_back(point);
    std::vector<Package> renumbered;
    for (uint16_t i = 0; i < 2; ++i) renumbered.push_back(patternPackage(uint16_t(2 + i), 1, stack));

    constexpr int kRounds = 500;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_OFF);
    std::atomic<int> finished(0), ready(0), rounds(0);
    // Both start together, so that their rounds overlap.
    const auto startTogether = [&ready] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    threads.reserve(3);  // also keeps gcc 12 from a false -Warray-bounds on the growth path
    threads.emplace_back([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            relocator.update(other);
            relocator.update(renumbered[size_t(i % 2)]);
            ++rounds;
        }
        ++finished;
    });
    threads.emplace_back([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            if (i % 10 == 9) {
                relocator.removeMap(TargetIdentifier());
                relocator.createMap(kMap);
            } else {
                relocator.resetMap(TargetIdentifier());
                relocator.activateMap(TargetIdentifier());
            }
            ++rounds;
        }
        ++finished;
    });
    joinOrAbort(threads, finished, "removeMap and resetMap against update", &rounds);
    // The feature set's running count also counts features a package added
    // while the target was reset and not yet active again, so it depends on
    // how the rounds met and is not compared here.
    const Relocator::Target* target = relocator.getFeatureSet()->getTarget(TargetIdentifier());
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->active);
    EXPECT_EQ(relocator.getFeatureSet()->getTargets().size(), 1u);
}

}  // namespace
