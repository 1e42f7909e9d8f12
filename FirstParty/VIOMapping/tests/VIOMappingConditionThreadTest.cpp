// The mapper's condition asked on the camera thread while a post-track on
// another thread checks map copies out, fills its lists and populates the
// exchange record: every query gets a copy, the post-track's lists are never
// emptied under it, and the tracker only ever reads complete halves.
#include "VIOMap/VIOMapping.h"

#include "BridgeScene.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

using AR::Math::Vec3F;

namespace {

class PostTrackSide : public VIOMap::VIOMapping {
public:
    using VIOMapping::mapPointSightings;
};

// A running bridge in a folder of its own, the tracker's record made; the
// log capture outlives the mapper's threads.
class VIOMappingConditionThreads : public ::testing::Test {
protected:
    VIOMappingConditionThreads()
        : log(AR::Common::Logger::LEVEL_WARNING), workingDir(temp.dir()), bridge(new PostTrackSide()) {}
    void SetUp() override {
        ASSERT_TRUE(BridgeTest::initMapping(*bridge, "<SFConfig/>", BridgeTest::rig(1), tree));
        record = bridge->allocMapperDataMemory();
        ASSERT_NE(nullptr, record);
    }
    ~VIOMappingConditionThreads() override {
        if (record) bridge->freeMapPointDataMemory(record);
        bridge.reset();
    }

    VkTest::LogCapture log;
    VkTest::TempDir temp;
    VkTest::ScopedWorkingDir workingDir;
    std::unique_ptr<AR::Common::ConfigNode> tree;
    std::unique_ptr<PostTrackSide> bridge;
    VIO::SLAMMapperData* record = nullptr;
};

TEST_F(VIOMappingConditionThreads, QueriesDuringPostTrackCheckoutsKeepListsAndGetCopies) {

    const uint32_t numPoints = 300;
    std::set<uint32_t> mapPointIds;
    ASSERT_TRUE(BridgeTest::editSourceMap(*bridge->getMapper(), bridge->getCurrentSourceMap()->getMapId(),
                                          [&](SLAM::SourceMap* m) {
                                              SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(m, 1, SLAM::Pose());
                                              BridgeTest::addPointGrid(m, k, numPoints);
                                              const SLAM::SourceMapPointVectorWithUniqueId& all =
                                                  m->getMapPointSet().getMapPoints();
                                              for (auto it = all.begin(); it != all.end(); ++it) {
                                                  if (*it) mapPointIds.insert((*it)->getId().uniqueId.get());
                                              }
                                          }));
    ASSERT_EQ(numPoints, mapPointIds.size());

    // The tracker's first queries come before its first post-track; they
    // find the map initialised once the mapper's threads leave its lock free.
    VIO::IVIOMapping::Attr_GetMapperCondition_In in;
    ASSERT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
        VIO::IVIOMapping::Attr_GetMapperCondition_Out first;
        first.mapperData = record;
        bridge->getMapperCondition(in, first);
        return first.sourceMapInitialized;
    }));

    const int frames = 40;
    std::atomic<bool> done(false);
    std::atomic<int> noCopy(0), lostSightings(0);
    std::thread postTrack([&] {
        VIO::Results results;
        for (int i = 0; i < frames; ++i) {
            const SLAM::Map* map = bridge->getSLAMMap();
            if (!map) {
                ++noCopy;
                continue;
            }
            for (uint32_t s = 0; s < 3; ++s) {
                bridge->mapPointSightings().push_back(SLAM::MapPoint::Sighting{s + 1, Vec3F(0, 0, 1)});
            }
            // The pose moves each frame: a population is due once the last
            // half was collected, which the camera thread does meanwhile.
            results.cameraPose = VIO::SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)),
                                              Vec3F(0.15f * float(i % 3), 0, 0));
            VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] { return bridge->getNumMapPointsPending() == 0; });
            VIO::IVIOMapping::Attr_PostTrack_In post;
            post.results = &results;
            bridge->procPopulateMapperData(post, *map);
            std::this_thread::yield();
            if (bridge->getSightings().size() != 3) ++lostSightings;
            const SLAM::Pose cameraPose = results.cameraPose;
            bridge->returnMap(map, &cameraPose, true);
        }
        done = true;
    });

    int queries = 0, presets = 0, badSlots = 0, publications = 0;
    int32_t lastOffset = record->mapPointsDataOffset;
    while (!done || queries < 5) {
        VIO::IVIOMapping::Attr_GetMapperCondition_Out out;
        out.keyframeDistance = -1.0f;
        out.mapperData = record;
        bridge->getMapperCondition(in, out);
        ++queries;
        if (out.keyframeDistance == -1.0f || !out.sourceMapInitialized) ++presets;
        // The tracker's side: only the published half, complete.
        if (record->mapPointsDataOffset != lastOffset) {
            ++publications;
            lastOffset = record->mapPointsDataOffset;
            if (record->mapPointsDataSize != numPoints) ++badSlots;
            const VIO::SLAMMapPointData* slots = record->mapPointsData.begin() + record->mapPointsDataOffset;
            for (uint32_t i = 0; i < record->mapPointsDataSize; ++i) {
                if (!mapPointIds.count(slots[i].id) || slots[i].observation.patches.size() != 3) ++badSlots;
            }
        }
        std::this_thread::yield();
    }
    postTrack.join();

    EXPECT_EQ(0, noCopy.load());
    EXPECT_EQ(0, lostSightings.load());
    EXPECT_EQ(0, presets) << queries;
    EXPECT_EQ(0, badSlots);
    EXPECT_LE(frames / 2, publications);
    EXPECT_EQ(0, log.count("wants to check out a map, but hasn't returned the previous one"));
}

TEST_F(VIOMappingConditionThreads, QueriesWhileThePostTrackStartsNewMaps) {
    const SLAM::MapId firstMap = bridge->getCurrentSourceMap()->getMapId();

    std::atomic<bool> done(false);
    std::atomic<int> failedStarts(0);
    std::thread postTrack([&] {
        for (int i = 0; i < 6; ++i) {
            if (!bridge->startNewMap()) ++failedStarts;
            std::this_thread::yield();
        }
        done = true;
    });
    int queries = 0;
    VIO::IVIOMapping::Attr_GetMapperCondition_In in;
    while (!done || queries < 5) {
        VIO::IVIOMapping::Attr_GetMapperCondition_Out out;
        out.mapperData = record;
        // Each query meets the old map, none, or the new one; none is a map
        // that was destroyed.
        bridge->getMapperCondition(in, out);
        EXPECT_FALSE(out.sourceMapInitialized);
        ++queries;
    }
    postTrack.join();
    EXPECT_EQ(0, failedStarts.load());
    const SLAM::MapId lastMap = bridge->getCurrentSourceMap()->getMapId();
    EXPECT_FALSE(lastMap.hasSameName(firstMap));
    SLAM::Mapper::MapManager* manager = bridge->getMapper()->getMapManager();
    EXPECT_TRUE(VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
        AR::Common::Vector<SLAM::MapId> ids;
        manager->getMapIds(ids);
        return ids.size() == 1 && ids[0].hasSameName(lastMap);
    }));
}

}  // namespace
