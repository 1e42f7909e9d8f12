// Two tracker clients check copies out and back in while the mapper thread adds
// keyframes, refreshes the voter and makes new copies.
#include "MapperTestSupport.h"

#include "SLAM/Mapper/CommandBase/MapCommandSubscriberAddKF.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace SLAM {
namespace Mapper {
namespace {

using MapperTest::MapperFixture;

const int kPointsPerKeyframe = 5;

// What every copy must be: its points' observations name keyframes of the copy,
// and a copy of the whole map holds every keyframe and point of its revision.
std::string wholeCopyFault(const Map& copy, const MapId& id) {
    if (!(copy.getMapId().id.getId() == id.id.getId())) return "another map";
    for (uint32_t p = 0; p < copy.getMapPoints().size(); ++p) {
        const MapPoint& point = copy.getMapPoints()[p];
        for (uint32_t o = 0; o < point.getNumObservations(); ++o) {
            if (!copy.getKeyframe(point.getObservations()[o].keyframeId)) return "observation of a missing keyframe";
        }
    }
    const uint32_t numKeyframes = copy.getNumSourceKeyframes();
    if (numKeyframes <= 16) {
        if (copy.getKeyframes().size() != numKeyframes) return "keyframes missing from a whole copy";
        if (copy.getMapPoints().size() != numKeyframes * kPointsPerKeyframe) return "points missing from a whole copy";
    }
    return std::string();
}

// Checks copies out, verifies them and gives them back with sightings of their
// points, until told to stop (and at least `minimum` times).
void runClient(MapManager& manager, const MapId& id, MapManager::MapClientId client, bool withPose,
               const std::atomic<bool>& done, int minimum, std::atomic<int>& faults, std::atomic<int>& checkouts,
               std::string& firstFault) {
    MapPoint::SightingVector sightings;
    const Pose pose;
    for (int i = 0; i < minimum || !done.load(); ++i) {
        unsigned int value = 0;
        const Map* copy = manager.getLatestMap(id, client, value, AR::Common::TimeStamp());
        if (!copy) {
            if (faults++ == 0) firstFault = "no copy";
            continue;
        }
        ++checkouts;
        const std::string fault = wholeCopyFault(*copy, id);
        if (!fault.empty() && faults++ == 0) firstFault = fault;
        sightings.clear();
        for (uint32_t p = 0; p < copy->getMapPoints().size() && p < 20; ++p) {
            MapPoint::Sighting s;
            s.mapPointId = copy->getMapPoints()[p].getUniqueId().get();
            s.direction = AR::Math::Vec3F(0.0f, 0.0f, -1.0f);
            sightings.push_back(s);
        }
        if (!manager.returnMap(client, copy, nullptr, &sightings, withPose ? &pose : nullptr, true)) {
            if (faults++ == 0) firstFault = "refused return";
        }
    }
}

TEST(MapManagerThreadTest, TwoClientsCheckOutAndReturnWhileTheMapperCopies) {
    // The capture outlives the mapper's threads, which log until they stop.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    MapperFixture fixture;
    SourceMap* map = fixture.createMap();
    const MapId id = map->getMapId();
    ASSERT_TRUE(fixture.manager().activateSourceMap(id));
    MapManager& manager = fixture.manager();
    const MapManager::MapClientId postTrack = manager.registerMapClient(AR::Common::String("Tracker"));
    const MapManager::MapClientId condition = manager.registerMapClient(AR::Common::String("Condition"));
    ASSERT_TRUE(fixture.start());

    std::atomic<bool> done(false);
    std::atomic<int> faults(0);
    std::atomic<int> checkouts(0);
    std::string faultA;
    std::string faultB;
    std::thread a(runClient, std::ref(manager), std::cref(id), postTrack, true, std::cref(done), 50, std::ref(faults),
                  std::ref(checkouts), std::ref(faultA));
    std::thread b(runClient, std::ref(manager), std::cref(id), condition, false, std::cref(done), 50,
                  std::ref(faults), std::ref(checkouts), std::ref(faultB));

    // Keyframe k along x with its points, seen by k and k - 1.
    for (uint16_t k = 0; k < 40; ++k) {
        AR::Common::SmartPtr<MapCommandSubscriberAddKF> wait(new MapCommandSubscriberAddKF());
        std::unique_ptr<MapCommand> command(new MapperTest::FunctionCommand(id, [map, k](Mapper*) {
            SlamMapTest::SourceMapEditor editor(map);
            SourceKeyframe* keyframe = editor.addKeyframeAt(k, AR::Math::Vec3F(0.2f * k, 0.0f, 0.0f));
            keyframe->setMeanDepth(3.0f);
            SourceKeyframe* previous = map->getKeyframeSet().getKeyframe(SlamMapTest::keyframeUid(k - 1));
            for (int i = 0; i < kPointsPerKeyframe; ++i) {
                SourceMapPoint* point = editor.addPoint(AR::Math::Vec3F(0.2f * k + 0.01f * i, 0.1f, 3.0f));
                editor.observe(point, keyframe);
                if (previous) editor.observe(point, previous);
            }
            return 1;
        }));
        command->setSubscriber(wait.get());
        fixture.mapper->getMapCommandScheduler()->scheduleMapCommand("test", std::move(command));
        EXPECT_EQ(wait->waitForResult(), 1);
    }
    done = true;
    a.join();
    b.join();
    fixture.mapper->stop();

    EXPECT_EQ(faults.load(), 0) << faultA << " " << faultB;
    EXPECT_GE(checkouts.load(), 100);
    // Every copy came back. The asynchronous task thread runs on after the
    // mapper's stop and may still be making a copy: the pool is read under its
    // lock once no copy is under way.
    MapManager::SourceMapMeta* meta = manager.getSourceMapDetails(id);
    ASSERT_NE(nullptr, meta);
    auto noCopyUnderWay = [meta] {
        meta->mapPoolMutex.lock("MapManagerThreadTest");
        bool copying = false;
        for (const MapManager::SourceMapMeta::MapPoolEntry& entry : meta->mapPool)
            copying = copying || entry.status == MapManager::MAP_BEING_COPIED;
        meta->mapPoolMutex.unlock();
        return !copying;
    };
    EXPECT_TRUE(VkTest::becomesTrueWithin(std::chrono::milliseconds(10000), noCopyUnderWay));
    meta->mapPoolMutex.lock("MapManagerThreadTest");
    for (const MapManager::SourceMapMeta::MapPoolEntry& entry : meta->mapPool) {
        EXPECT_EQ(entry.status, MapManager::MAP_AVAILABLE);
        EXPECT_EQ(entry.clients, 0u);
    }
    meta->mapPoolMutex.unlock();
    EXPECT_EQ(map->getKeyframeSet().size(), 40u);
}

}  // namespace
}  // namespace Mapper
}  // namespace SLAM
