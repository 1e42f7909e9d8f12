/*
 * Drives MapperBridge between a real feature manager and a scripted mapping side. SetUp builds the
 * rig, two grey images and their pyramids; start() then creates the bridge and must come before a
 * test uses it. Tests publish map points or write to the shared block, call the bridge, and read
 * the result from the feature manager, the bridge's getters or the recorded hand-overs. Map points
 * flow in through populateSliceFeatures, tracking results and IMU samples flow out through
 * postTrackSimplified. Tests that build several bridges in a loop mostly reset the process-wide
 * state between them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VIO/featuremanagers/FeatureManager.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPtrVector.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/trackers/MapperBridge.h"
#include "VIO/features/Results.h"
#include "VIO/common/SensorFusionParameters.h"
#include "ScriptedMapping.h"
#include "VIO/testscene/StereoScene.h"
#include "VkTest/ImuSample.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"
#include "VkTest/BoundedWait.h"

using namespace VIO;

namespace {

using ScriptedTest::kHeight;
using ScriptedTest::kStamp;
using ScriptedTest::kStampNs;
using ScriptedTest::kWidth;
using ScriptedTest::Seen;
typedef ScriptedTest::ScriptedMapping TestMapping;
// Used for the rig and for the measurements made below; the two have to agree, or pixels and
// normalised coordinates would describe different rays.
const float kFocal = 256.0f;

FullStereoCameraCalibration rig() { return ScriptedTest::stereoRig(kFocal); }

class MapperBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        MapperBridge::resetProcessStateForTesting();
        cameras = rig();
        // Post-tracking then runs inside postTrackSimplified, so a test can read the recording as
        // soon as the call returns. It has to be set before the bridge's init, which decides there
        // whether to create the threaded handler.
        params.SliceMappingCfg.synchronousPostTrack = true;
        detector.init(&params);
        manager.reset(new FeatureManager());
        manager->init(&params, &cameras, nullptr, &detector);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(
                images[i].allocPixels(AR::CV::PixelPos(int(kWidth), int(kHeight)), AR::Common::MEMORY_ALIGNMENT_16));
            const AR::CV::PixelPos& buffer = images[i].bufferSize();
            // An even grey offers no corners to detect, so slice features come just from
            // addTracked or from published points. The loop runs over the buffer size, which also
            // fills any padding around the image.
            for (int p = 0; p < buffer.getItem(0) * buffer.getItem(1); ++p) images[i].pixels()[p] = 128;
            // Images, frame ids and results share one time stamp; a measurement counts as
            // belonging to the current frame by that stamp.
            images[i].setDataTimestamp(kStamp);
        }
        ImgPtrVector pointers(2);
        pointers.addImage(0, &images[0]);
        pointers.addImage(1, &images[1]);
        pyramids.setImages(pointers, true, 3);
        results.frameTimestamp = kStampNs;
    }

    void start() {
        // The new bridge is constructed before the old one is destroyed, but init runs afterwards,
        // so the old blocks are given back before new ones are requested.
        bridge.reset(new MapperBridge(&mapping));
        // A failed ASSERT leaves just this helper, not the test that called it.
        ASSERT_TRUE(bridge->init(&params, &cameras, manager.get(), nullptr));
    }

    // A slice feature at position, tracked in camera 0 of this frame at pixel.
    SliceFeature& addTracked(int id, const V3& position, const V2& pixel, int observations = 3) {
        SLAMMapPointData point;
        point.id = uint32_t(id);
        point.pos3D = position;
        point.measurement = PointWithCov(FrameId(kStamp, 0));
        point.numBundleAdjustedObservations = uint32_t(observations);
        SliceFeature feature;
        EXPECT_TRUE(feature.init(2, point));
        // Some tests pass -1 for a feature the tracker spawned itself. The unsigned cast above
        // wraps that to 4294967295, so the signed field is set directly.
        feature.mNumBundleAdjustedObservations = observations;
        manager->getSliceFeatures().push_back(feature);
        // The tracks have to be prepared on the stored element, not on the local that was copied
        // in. Adding another feature may move the elements, so use the returned reference before
        // the next call.
        SliceFeature& f = manager->getSliceFeatures()[manager->getSliceFeatures().size() - 1];
        // Both cameras get the new frame, but the flag is true for camera 0 alone, so the feature
        // counts as tracked there only.
        for (int c = 0; c < 2; ++c) f.prepareTrackingNewFrame(FrameId(kStamp, c), pixel, c == 0);
        measure(f, pixel);
        return f;
    }

    static void measure(FeatureBase& f, const V2& pixel) {
        PointWithCov m(FrameId(kStamp, 0));
        m.pix = pixel;
        // Normalised coordinates with the principal point at the image centre: a pixel 256 to the
        // right of it gives x = 256 / 256 = 1.
        m.cam = V2((pixel.getItem(0) - kWidth / 2.0f) / kFocal, (pixel.getItem(1) - kHeight / 2.0f) / kFocal);
        f.applyNewMeasurementInternal(m, true, false);
    }

    VkTest::TempDir dir;
    // Built from dir, so it must be declared after it; members are destroyed in reverse order,
    // which ends this one first.
    VkTest::ScopedWorkingDir inDir{dir.dir()};
    SensorFusionParameters params;
    FullStereoCameraCalibration cameras;
    KeypointDetector detector;
    std::unique_ptr<FeatureManager> manager;
    AR::CV::Image<unsigned char> images[2];
    ImgPyramids pyramids;
    Results results;
    KPI::Stats stats;
    TestMapping mapping;
    // Declared last and so destroyed first: its destructor hands blocks back to the mapping, which
    // must still exist then.
    std::unique_ptr<MapperBridge> bridge;
};

}  // namespace

TEST_F(MapperBridgeTest, InitAsksForBothBlocksAndDestructionGivesThemBack) {
    // Both ways of post-tracking need the same two blocks; they differ in whether a handler is
    // created.
    for (const bool synchronous : {true, false}) {
        params.SliceMappingCfg.synchronousPostTrack = synchronous;
        TestMapping local;
        {
            MapperBridge b(&local);
            ASSERT_TRUE(b.init(&params, &cameras, manager.get(), nullptr));
            EXPECT_EQ(local.initCalls, 1);
            EXPECT_EQ(local.initRecord.pixelNoiseVariance, 1.5f);
            EXPECT_EQ(local.initRecord.numPyramidLevels, 4u);
            EXPECT_EQ(local.mapperDataAllocs, 1);
            EXPECT_EQ(local.featureDataAllocs, 1);
            ASSERT_NE(b.getFeatureData(), nullptr);
            // One record per camera of the stereo rig.
            EXPECT_EQ(b.getFeatureData()->size(), 2u);
            EXPECT_EQ(b.hasPostTrackHandler(), !synchronous);
            // A fresh block has nothing published.
            EXPECT_EQ(b.getMapperData()->mapPointsDataOffset, -1);
            EXPECT_EQ(b.getMapperData()->anchorDataOffset, -1);
            EXPECT_EQ(b.getMapperData()->mapPointsData.size(), 4000u);
            EXPECT_EQ(b.getMapperData()->anchorData.size(), 200u);
            // Looking at the last of the 4000 entries shows that the whole array was initialised,
            // not just its beginning.
            EXPECT_EQ(b.getMapperData()->mapPointsData[3999].id, 0xFFFFFFFFu);
            EXPECT_EQ(b.getFrameIds().size(), 2u);
            EXPECT_EQ(b.getFrameIds()[1], FrameId());
        }
        // Read after the inner scope has ended, since the bridge gives the blocks back in its
        // destructor.
        EXPECT_EQ(local.mapperDataFrees, 1);
        EXPECT_EQ(local.featureDataFrees, 1);
    }
}

TEST_F(MapperBridgeTest, RefusedBlocksFailInit) {
    struct Case {
        bool refuseMapperData;
        const char* message;
        int assertions;
        // Just a block that was granted is given back: none in the first case, and in the second
        // the mapper block, which was obtained before the feature block was refused.
        int mapperDataFrees;
    } cases[] = {{true, "ERROR: MapperBridge::init() mapperData allocation failed", 1, 0},
                 {false, "ERROR: MapperBridge::init() mapPointsData allocation failed", 0, 1}};
    for (const Case& c : cases) {
        TestMapping local;
        local.refuseMapperData = c.refuseMapperData;
        local.refuseFeatureData = true;
        {
            VkTest::LogCapture log;
            MapperBridge b(&local);
            EXPECT_FALSE(b.init(&params, &cameras, manager.get(), nullptr));
            EXPECT_EQ(log.countEnding(c.message), 1);
            EXPECT_EQ(log.asserts("mapperData"), c.assertions);
            if (c.refuseMapperData) {
                // Without the block nothing is taken over and no anchor is shown.
                log.clear();
                EXPECT_FALSE(b.populateSliceFeatures(pyramids, stats));
                EXPECT_EQ(b.getAnchorData().size(), 0u);
                // Counted after the clear, so the assertion that init raised is not among them.
                EXPECT_EQ(log.asserts("mapperData"), 2);
            }
        }
        EXPECT_EQ(local.mapperDataFrees, c.mapperDataFrees);
        EXPECT_EQ(local.featureDataFrees, 0);
    }
}

TEST_F(MapperBridgeTest, CoverageCountsCellsBelowTheirThreshold) {
    enum Fill { NONE, FULL, CORNER_SHORT };
    // The grid has 8 x 6 = 48 cells. With one cell short of its threshold, 47 of 48 remain
    // covered.
    struct Case {
        Fill fill;
        uint32_t emptyCells;
        float coverage;
    } cases[] = {{NONE, 48, 0.0f}, {FULL, 0, 1.0f}, {CORNER_SHORT, 1, 47.0f / 48.0f}};
    start();
    for (const Case& c : cases) {
        manager->getSliceFeatures().clear();
        uint32_t added = 0;
        if (c.fill != NONE) {
            int id = 0;
            for (int column = 0; column < 8; ++column) {
                for (int row = 0; row < 6; ++row) {
                    const bool outer = row == 0 || row == 5 || column == 0 || column == 7;
                    // Cells on the border need 4 features, inner ones 6. Each cell gets exactly
                    // its threshold, so taking one from the corner is enough to make it count as
                    // empty.
                    int n = outer ? 4 : 6;
                    if (c.fill == CORNER_SHORT && column == 0 && row == 0) --n;
                    for (int k = 0; k < n; ++k, ++id, ++added) {
                        // Cells are 80 px wide and the offsets run from 10 to 15 px, so each
                        // feature stays well inside its own cell.
                        const V2 pixel(80.0f * float(column) + 10.0f + float(k), 80.0f * float(row) + 10.0f);
                        addTracked(id, V3(0.0f, 0.0f, 2.0f), pixel, k % 2 ? 2 : -1);
                    }
                }
            }
        }
        // Called once per case on the same bridge, so the counts have to start from zero in each
        // call.
        bridge->computeImageCoverage(FrameId(kStamp, 0), 0);
        EXPECT_EQ(bridge->getNumEmptyCells(), c.emptyCells) << c.fill;
        EXPECT_FLOAT_EQ(bridge->getCoverage(), c.coverage) << c.fill;
        EXPECT_EQ(bridge->getNumCountedFeatures(), added);
        if (c.fill == CORNER_SHORT) {
            EXPECT_TRUE(bridge->isCellEmpty(0, 0));
            // Three features there: the two with observations are map-backed.
            EXPECT_EQ(bridge->getMapBackedCount(0, 0), 1u);
            // For k = 0, 1, 2 the observation counts are -1, 2, -1: one feature is map-backed and
            // two are not.
            EXPECT_EQ(bridge->getOtherCount(0, 0), 2u);
        }
    }
}

TEST_F(MapperBridgeTest, AFeatureOnTheRightEdgeIsCountedButNotEntered) {
    start();
    // A pixel at the full width falls into column 8, one past the last; the feature is tallied and
    // then left out of the grid with an assertion. Half a pixel further left it lands in column 7.
    addTracked(1, V3(0.0f, 0.0f, 2.0f), V2(kWidth, 100.0f));
    addTracked(2, V3(0.0f, 0.0f, 2.0f), V2(kWidth - 0.5f, 100.0f));
    VkTest::LogCapture log;
    bridge->computeImageCoverage(FrameId(kStamp, 0), 0);
    EXPECT_EQ(bridge->getNumCountedFeatures(), 2u);
    EXPECT_EQ(log.asserts("gridPos(0) >= 0 && gridPos(1) >= 0 && gridPos(0) < GRID_WIDTH && gridPos(1) < GRID_HEIGHT"),
              1);
    EXPECT_EQ(bridge->getMapBackedCount(7, 1), 1u);
    // One feature stays below the border threshold of 4, so its cell still counts as empty.
    EXPECT_EQ(bridge->getNumEmptyCells(), 48u);
}

TEST_F(MapperBridgeTest, EachPublicationIsTakenOverOnce) {
    start();
    // Nothing published: the all-ones start index never triggers a take-over.
    EXPECT_FALSE(bridge->populateSliceFeatures(pyramids, stats));
    EXPECT_EQ(manager->getSliceFeatures().size(), 0u);
    EXPECT_EQ(bridge->getLastMapDataIndex(), -1);

    // A change of the start index is the sign of a new publication. Offset 0 is therefore taken
    // again in the last step, because 2000 was seen in between, and its 2000 points fill one half
    // of the 4000-entry array.
    struct Step {
        int32_t offset;
        uint32_t count;
        int firstId;
        uint32_t expectedFeatures;
        int expectedFirstId;
    } steps[] = {
        {0, 5, 10, 5, 10},     // taken over
        {0, 5, 10, 0, -1},     // the same start index again: not again
        {2000, 3, 40, 3, 40},  // the other half
        {2000, 3, 40, 0, -1},  // once only
        {0, 2000, 100, 2000, 100},
    };
    for (const Step& s : steps) {
        // Emptied by hand, so that a size of 0 afterwards proves that nothing was taken over.
        manager->getSliceFeatures().clear();
        mapping.publishMapPoints(s.offset, s.count, s.firstId);
        // Below the published ids, so it does not hold the take-over back. It also serves as a
        // marker: a take-over sets it to -1, otherwise the 4 remains.
        manager->setFirstMFUniqueID(4);
        // The return value reports a loop closure, not a take-over, and is false in each step.
        EXPECT_FALSE(bridge->populateSliceFeatures(pyramids, stats));
        const AR::Common::Vector<SliceFeature>& features = manager->getSliceFeatures();
        ASSERT_EQ(features.size(), s.expectedFeatures) << s.offset;
        EXPECT_EQ(bridge->getLastMapDataIndex(), s.offset);
        if (s.expectedFeatures) {
            EXPECT_EQ(manager->getFirstMFUniqueID(), -1);
            for (uint32_t i = 0; i < features.size(); ++i) {
                // Published ids go up in twos: five points from 10 are 10, 12, 14, 16, 18.
                EXPECT_EQ(features[i].getId(), s.expectedFirstId + 2 * int(i));
                EXPECT_EQ(features[i].mNumBundleAdjustedObservations, 3);
                EXPECT_EQ(features[i].getTracks().size(), 2u);
            }
            EXPECT_EQ(manager->getSliceFeatureIds().size(), s.expectedFeatures);
        } else {
            EXPECT_EQ(manager->getFirstMFUniqueID(), 4);
        }
    }
}

TEST_F(MapperBridgeTest, ATakeOverWaitsWhileTheTrackerHandsOutHigherIds) {
    start();
    mapping.publishMapPoints(0, 4, 10);  // largest even id 16
    // The first id the tracker gave out itself. A map that ends at 16 does not hold that feature
    // yet, and taking it over now would lose the feature.
    manager->setFirstMFUniqueID(18);
    bridge->populateSliceFeatures(pyramids, stats);
    EXPECT_EQ(manager->getSliceFeatures().size(), 0u);
    EXPECT_EQ(manager->getFirstMFUniqueID(), 18);

    // Reaching the tracker's first id is enough: 18 against 18 lets the take-over through, and the
    // marker goes back to -1.
    mapping.publishMapPoints(2000, 4, 12);  // largest even id 18
    bridge->populateSliceFeatures(pyramids, stats);
    EXPECT_EQ(manager->getSliceFeatures().size(), 4u);
    EXPECT_EQ(manager->getFirstMFUniqueID(), -1);
}

// The tracker spawns its own features on a rendered stereo frame. Those of a
// keyframe handed over reach the map: a take-over waits until the map holds
// them. Those of a frame that does not become a keyframe never do: the next
// take-over does not wait for them and replaces them with the map's points.
TEST_F(MapperBridgeTest, ATakeOverWaitsOnlyForThePointsOfAKeyframe) {
    // Unlike the fixture's grey images, a textured plane gives the detector corners, so the bridge
    // can spawn features of its own.
    static const VIOTest::TexturedPlane plane = VIOTest::makeStereoPlane(2.0f, 0.0f, 21u);
    const VIOTest::StereoScene scene(plane);
    // With 0 map features tracked the share is met by any number of own ones; with 100000 it would
    // take 20000, far more than a frame yields, so the frame does not become a keyframe.
    struct Case {
        int32_t mapTrackedL;  // the keyframe needs its own tracked ones at 0.2 of it
        bool keyframe;
    } cases[] = {{0, true}, {100000, false}};
    for (const Case& c : cases) {
        MapperBridge::resetProcessStateForTesting();
        cameras = scene.rig();
        manager.reset(new FeatureManager());
        manager->init(&params, &cameras, nullptr, &detector);
        TestMapping local;
        local.mappingStarted = false;  // frames are offered as keyframes
        MapperBridge b(&local);
        ASSERT_TRUE(b.init(&params, &cameras, manager.get(), nullptr));
        // Kept to show that a frame refused as keyframe leaves the marker as it was.
        const int before = manager->getFirstMFUniqueID();
        results.newKeyframe = true;
        KPI::Stats frameStats;
        frameStats.mapTrackedL = c.mapTrackedL;
        b.postTrackSimplified(scene.frame->pyramids, results, SE3Pose(), frameStats);
        const uint32_t spawned = manager->getSliceFeatures().size();
        ASSERT_GT(spawned, 10u);
        int lowest = std::numeric_limits<int>::max();
        for (const SliceFeature& f : manager->getSliceFeatures()) lowest = std::min(lowest, f.getId());
        EXPECT_EQ(b.keyframeAdded, c.keyframe);
        // After a keyframe the marker is the lowest spawned id, so a later map has to reach at
        // least that id before it replaces the features.
        EXPECT_EQ(manager->getFirstMFUniqueID(), c.keyframe ? lowest : before);

        // A map that does not hold the spawned points yet: its largest even id
        // is below theirs.
        ASSERT_GE(lowest, 2);
        // The single published id lies 2 below the lowest spawned one, so a take-over that honours
        // the marker has to wait. The check above keeps this id from going negative.
        local.publishMapPoints(0, 1, lowest - 2);
        b.populateSliceFeatures(scene.frame->pyramids, frameStats);
        // Either the spawned features survive, or the one published point has replaced them.
        EXPECT_EQ(manager->getSliceFeatures().size(), c.keyframe ? spawned : 1u);
    }
}

TEST_F(MapperBridgeTest, ALoopClosureRevisionChangeIsReportedOnce) {
    // A new bridge starts from revision 0, so 0 is no news while 3 is reported on the first call.
    // Nothing is published here: with no take-over pending the report does not wait for one.
    struct Case {
        int32_t revision;
        bool firstCall;
    } cases[] = {{0, false}, {3, true}};
    for (const Case& c : cases) {
        MapperBridge::resetProcessStateForTesting();
        TestMapping local;
        MapperBridge b(&local);
        ASSERT_TRUE(b.init(&params, &cameras, manager.get(), nullptr));
        local.data->loopClosureRevision = c.revision;
        EXPECT_EQ(b.populateSliceFeatures(pyramids, stats), c.firstCall) << c.revision;
        EXPECT_FALSE(b.populateSliceFeatures(pyramids, stats));
        // One step further is a new closing and is reported again.
        local.data->loopClosureRevision = c.revision + 1;
        EXPECT_TRUE(b.populateSliceFeatures(pyramids, stats));
    }
}

// The closing's publication may come while the mapper has not yet taken up the
// tracker's own new points: the features keep the old map's places, and the
// closing is reported with the take-over that brings the corrected ones, when
// getDeltaPose can see how far they moved.
TEST_F(MapperBridgeTest, ALoopClosureIsReportedWithTheTakeOverOfItsPoints) {
    // With no marker the closing's points, ids 12 to 18, are taken at once and the closing is
    // reported with them. With marker 20 they fall short, 18 < 20, so points and report both wait
    // for the publication that reaches 30.
    struct Case {
        int trackerFirstId;      // of the points the tracker spawned before the closing
        bool reportedAtClosing;  // the closing's publication (largest even id 18)
        bool reportedNextFrame;  // nothing new published
        bool reportedAtTakeOver; // the next publication (largest even id 30)
    } cases[] = {{-1, true, false, false}, {20, false, false, true}};
    for (const Case& c : cases) {
        MapperBridge::resetProcessStateForTesting();
        manager.reset(new FeatureManager());
        manager->init(&params, &cameras, nullptr, &detector);
        // Has to follow the new manager, as the bridge is given the manager's pointer in init.
        start();
        mapping.publishMapPoints(0, 4, 10);
        EXPECT_FALSE(bridge->populateSliceFeatures(pyramids, stats));
        ASSERT_EQ(manager->getSliceFeatures().size(), 4u);
        // Set after the first take-over, which resets it to -1.
        manager->setFirstMFUniqueID(c.trackerFirstId);

        mapping.publishMapPoints(2000, 4, 12);
        // Set together with the publication and before the call, so the bridge finds the new
        // revision and the new start index in the same frame.
        mapping.data->loopClosureRevision = 1;
        EXPECT_EQ(bridge->populateSliceFeatures(pyramids, stats), c.reportedAtClosing) << c.trackerFirstId;
        // Taken over, or still the old map's points.
        EXPECT_EQ(manager->getSliceFeatures()[0].getId(), c.reportedAtClosing ? 12 : 10);
        EXPECT_EQ(bridge->populateSliceFeatures(pyramids, stats), c.reportedNextFrame) << c.trackerFirstId;

        mapping.publishMapPoints(0, 4, 24);
        EXPECT_EQ(bridge->populateSliceFeatures(pyramids, stats), c.reportedAtTakeOver) << c.trackerFirstId;
        EXPECT_EQ(manager->getSliceFeatures()[0].getId(), 24);
        // Whichever call reported the closing, it is not reported a second time.
        EXPECT_FALSE(bridge->populateSliceFeatures(pyramids, stats));
        // Dropped here because the next round replaces the manager this bridge points to.
        bridge.reset();
    }
}

// Each client keeps the revision it saw: a loop closure in one tracker's map
// is no loop closure of another's.
TEST_F(MapperBridgeTest, TwoClientsKeepTheirOwnLoopClosureRevision) {
    TestMapping first, second;
    MapperBridge a(&first);
    MapperBridge b(&second);
    ASSERT_TRUE(a.init(&params, &cameras, manager.get(), nullptr));
    ASSERT_TRUE(b.init(&params, &cameras, manager.get(), nullptr));
    // Both maps carry the same number on purpose: if the seen revision were shared, the first
    // bridge's call would swallow the report of the second.
    first.data->loopClosureRevision = 4;
    second.data->loopClosureRevision = 4;
    EXPECT_TRUE(a.populateSliceFeatures(pyramids, stats));
    // The second tracker has not seen revision 4 yet.
    EXPECT_TRUE(b.populateSliceFeatures(pyramids, stats));
    EXPECT_FALSE(a.populateSliceFeatures(pyramids, stats));
    EXPECT_FALSE(b.populateSliceFeatures(pyramids, stats));
    second.data->loopClosureRevision = 5;
    EXPECT_FALSE(a.populateSliceFeatures(pyramids, stats));
    EXPECT_TRUE(b.populateSliceFeatures(pyramids, stats));
}

TEST_F(MapperBridgeTest, AZeroMapFeatureScoreDropsAllSliceFeaturesEveryFrame) {
    start();
    mapping.publishMapPoints(0, 6, 10);
    bridge->populateSliceFeatures(pyramids, stats);
    ASSERT_EQ(manager->getSliceFeatures().size(), 6u);

    // While this is set, a new publication is not kept either: features taken from it would be
    // dropped with the rest.
    bridge->mapFeatScoreZero = true;
    mapping.publishMapPoints(2000, 6, 30);
    bridge->populateSliceFeatures(pyramids, stats);
    EXPECT_EQ(manager->getSliceFeatures().size(), 0u);
    EXPECT_EQ(manager->getSliceFeatureIds().size(), 0u);
    EXPECT_TRUE(bridge->areSliceFeaturesCleared());
    // A feature added between frames goes too, with nothing new published, so the dropping happens
    // in each call and not just at a take-over.
    addTracked(1, V3(0.0f, 0.0f, 2.0f), V2(100.0f, 100.0f));
    bridge->populateSliceFeatures(pyramids, stats);
    EXPECT_EQ(manager->getSliceFeatures().size(), 0u);

    bridge->postTrackSimplified(pyramids, results, SE3Pose(), stats);
    std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(seen.size(), 1u);
    // The hand-over tells the mapping side that the tracker's map features were dropped.
    EXPECT_TRUE(seen[0].mapFeaturesRebuilt);

    // The next take-over clears the mark.
    bridge->mapFeatScoreZero = false;
    mapping.publishMapPoints(0, 2, 50);
    bridge->populateSliceFeatures(pyramids, stats);
    EXPECT_EQ(manager->getSliceFeatures().size(), 2u);
    EXPECT_FALSE(bridge->areSliceFeaturesCleared());
}

TEST_F(MapperBridgeTest, AnchorsAreTheCurrentPublishedHalf) {
    start();
    // The offset is still -1, which means nothing published and gives an empty view.
    EXPECT_EQ(bridge->getAnchorData().size(), 0u);
    mapping.data->anchorData[100].id = 7;
    mapping.data->anchorData[101].id = 9;
    mapping.data->anchorData[101].revision = 4;
    // Offset 100 selects the second half of the 200 anchors, so element 0 of the view is entry 100
    // and element 1 is entry 101.
    mapping.data->anchorDataOffset = 100;
    mapping.data->anchorDataSize = 2;
    const AR::Common::ArrayView<const AnchorPoint> anchors = bridge->getAnchorData();
    ASSERT_EQ(anchors.size(), 2u);
    EXPECT_EQ(anchors[0].id, 7u);
    EXPECT_EQ(anchors[1].id, 9u);
    EXPECT_EQ(anchors[1].revision, 4u);
}

TEST_F(MapperBridgeTest, IMUSamplesMoreThanTheIntegratedTimeApartRestartTheBuffer) {
    // A gap of exactly 2 s is still accepted, and the four samples of two calls are kept. At 2.5 s
    // the buffer is emptied, and the pair that revealed the gap is not kept either.
    struct Case {
        int64_t gapNs;
        uint32_t kept;
        bool reset;
    } cases[] = {{2000000000ll, 4, false}, {2500000000ll, 0, true}};
    for (const Case& c : cases) {
        start();
        bridge->addIMUMeasurements(VkTest::imuSample(1000, 1), VkTest::imuSample(1000, 0));
        bridge->addIMUMeasurements(VkTest::imuSample(1000 + c.gapNs, 1), VkTest::imuSample(1000 + c.gapNs, 0));
        EXPECT_EQ(bridge->getIMUMeasurements().size(), c.kept) << c.gapNs;
        EXPECT_EQ(bridge->isIMUReset(), c.reset);
        // Once reset, nothing is collected until the next hand-over.
        bridge->addIMUMeasurements(VkTest::imuSample(1000 + c.gapNs, 1), VkTest::imuSample(1000 + c.gapNs, 0));
        // Without a reset the third pair makes six samples; after one, the pair is ignored.
        EXPECT_EQ(bridge->getIMUMeasurements().size(), c.reset ? 0u : 6u);

        bridge->postTrackSimplified(pyramids, results, SE3Pose(), stats);
        // The hand-over has passed the reset on, so the mark is cleared and collecting starts
        // afresh with the pair below.
        EXPECT_FALSE(bridge->isIMUReset());
        EXPECT_EQ(bridge->getIMUMeasurements().size(), 0u);
        bridge->addIMUMeasurements(VkTest::imuSample(1200 + c.gapNs, 1), VkTest::imuSample(1200 + c.gapNs, 0));
        EXPECT_EQ(bridge->getIMUMeasurements().size(), 2u);
    }
    // An explicit reset leaves the same state as too long a gap: marked, and with no samples.
    bridge->resetIMUPreintegrator();
    EXPECT_TRUE(bridge->isIMUReset());
    EXPECT_EQ(bridge->getIMUMeasurements().size(), 0u);
}

TEST_F(MapperBridgeTest, AFrameNotHandedOverKeepsItsSamplesForTheNext) {
    start();
    VkTest::LogCapture log;
    // The mapping side declines the frame, so the bridge makes no hand-over and has to hold on to
    // the samples.
    mapping.processFrame = false;
    results.shouldResetMap = true;
    bridge->addIMUMeasurements(VkTest::imuSample(10, 1), VkTest::imuSample(11, 0));
    bridge->postTrackSimplified(pyramids, results, SE3Pose(), stats);
    EXPECT_EQ(mapping.seenSoFar().size(), 0u);
    EXPECT_EQ(bridge->getIMUMeasurements().size(), 2u);
    EXPECT_EQ(log.countEnding("DEBUG: shouldResetMap is true, but not handled in VIOMapping"), 1);

    mapping.processFrame = true;
    bridge->addIMUMeasurements(VkTest::imuSample(20, 1), VkTest::imuSample(21, 0));
    bridge->postTrackSimplified(pyramids, results, SE3Pose(), stats);
    const std::vector<Seen> seen = mapping.seenSoFar();
    ASSERT_EQ(seen.size(), 1u);
    // The declined frame's samples come first, followed by the new ones, with none lost or
    // doubled.
    EXPECT_EQ(seen[0].imuStamps, (std::vector<int64_t>{10, 11, 20, 21}));
    // The ids of both frames are delivered with the one hand-over, while the frame count is 1
    // because the declined frame was number 0.
    EXPECT_EQ(seen[0].frameIds, 2u);
    EXPECT_EQ(seen[0].frameCount, 1u);
    EXPECT_FALSE(seen[0].imuReset);
    EXPECT_EQ(bridge->getIMUMeasurements().size(), 0u);

    // The column header is written once, not once per frame.
    EXPECT_EQ(log.countEnding(
                  "INFO: ### MapperBridge::postTrack,frame,tSelectKeyframe,makeTrackingResults,postTrack,dropPT,f2f"),
              1);
    int dropped = 0, handed = 0;
    for (const std::string& m : log.messages()) {
        // Searching backwards from position 0 can match just at the start, so this is a prefix
        // test. The row's last character is 1 for the dropped frame and 0 for the one handed over.
        if (m.rfind("INFO: ### MapperBridge::postTrack,0,", 0) == 0) dropped += m.back() == '1' ? 1 : 0;
        if (m.rfind("INFO: ### MapperBridge::postTrack,1,", 0) == 0) handed += m.back() == '0' ? 1 : 0;
    }
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(handed, 1);
}

TEST_F(MapperBridgeTest, AFrameTheBusyThreadDropsKeepsItsSamplesForTheNextHandOver) {
    params.SliceMappingCfg.synchronousPostTrack = false;
    start();
    // Frames back to back: one offered before the thread waits, or while it
    // has not yet emptied the slot, is dropped. Every sample still reaches the
    // mapping side exactly once, in order.
    std::vector<int64_t> sent;
    int drops = 0;
    int64_t stamp = 1000;
    // Runs for at least 100 frames and goes on until one has been dropped, since the scheduling
    // decides when that happens; the assertion at the end of the body bounds the loop.
    for (int frame = 0; frame < 100 || drops == 0; ++frame) {
        // Each call uses two consecutive numbers, so every sample has its own stamp and a lost,
        // doubled or swapped one shows in the final comparison.
        for (int k = 0; k < 2; ++k, stamp += 2) {
            bridge->addIMUMeasurements(VkTest::imuSample(stamp, 1), VkTest::imuSample(stamp + 1, 0));
            sent.push_back(stamp);
            sent.push_back(stamp + 1);
        }
        bridge->postTrackSimplified(pyramids, results, SE3Pose(), stats);
        // A frame that was taken empties the buffer, so samples still there mean that it was
        // dropped.
        if (!bridge->getIMUMeasurements().empty()) ++drops;
        // Now and then the thread gets time to reach its wait.
        if (frame % 4 == 3) VkTest::pause(std::chrono::milliseconds(1));
        ASSERT_LT(frame, 2000);
    }
    // Hand over what the last drops kept, then let the thread finish it.
    VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
        // Checked before offering again, so once the buffer is empty no further frame is sent. No
        // samples are added here; the retries just deliver what is left.
        if (bridge->getIMUMeasurements().empty()) return true;
        bridge->postTrackSimplified(pyramids, results, SE3Pose(), stats);
        return false;
    });
    ASSERT_TRUE(bridge->getIMUMeasurements().empty());
    std::vector<int64_t> received;
    // The thread may still be working on the last frame, so the recording is read anew until the
    // last stamp sent has arrived.
    VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
        received.clear();
        for (const Seen& s : mapping.seenSoFar())
            received.insert(received.end(), s.imuStamps.begin(), s.imuStamps.end());
        return !received.empty() && received.back() == sent.back();
    });
    EXPECT_GT(drops, 0);
    EXPECT_GT(mapping.seenSoFar().size(), 1u);
    EXPECT_EQ(received, sent);
}

TEST_F(MapperBridgeTest, AKeyframeCarriesThePyramidsWhenEnoughNewFeaturesAreTracked) {
    // The tracker's own features must reach 0.2 of the tracked map features: 0.2 * 50 = 10 is met
    // by the ten below, 0.2 * 51 = 10.2 is not.
    struct Case {
        int32_t mapTrackedL;
        bool added;
    } cases[] = {{50, true}, {51, false}};
    for (const Case& c : cases) {
        MapperBridge::resetProcessStateForTesting();
        TestMapping local;
        local.mappingStarted = false;  // frames are offered as keyframes
        MapperBridge b(&local);
        ASSERT_TRUE(b.init(&params, &cameras, manager.get(), nullptr));
        manager->getSliceFeatures().clear();
        // Ten features the tracker spawned itself, tracked in the left image.
        for (int i = 0; i < 10; ++i)
            addTracked(2 * i + 1, V3(0.0f, 0.0f, 2.0f), V2(100.0f + 20.0f * float(i), 200.0f), -1);
        results.newKeyframe = true;
        KPI::Stats frameStats;
        frameStats.mapTrackedL = c.mapTrackedL;
        b.postTrackSimplified(pyramids, results, SE3Pose(), frameStats);
        // The bridge writes this count into the caller's statistics.
        EXPECT_EQ(frameStats.osFeatTracked, 10);
        EXPECT_EQ(b.keyframeAdded, c.added) << c.mapTrackedL;
        // A keyframe sets the count back to 0; a frame that was refused adds to it.
        EXPECT_EQ(b.getFramesSinceKeyframe(), c.added ? 0u : 1u);
        const std::vector<Seen> seen = local.seenSoFar();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].isKeyframe, c.added);
        // The pyramids, one per camera, go along just with a keyframe, whereas the slice records
        // are handed over either way.
        EXPECT_EQ(seen[0].pyramids, c.added ? 2u : 0u);
        // With synchronous post-tracking the mapping side gets the caller's own pyramids and no
        // copy.
        EXPECT_EQ(seen[0].pyramidSet == &pyramids, c.added);
        EXPECT_EQ(seen[0].slices.size(), 10u);
    }
}

TEST_F(MapperBridgeTest, SliceRecordsCarryTheInverseDepthAndZeroPredictions) {
    start();
    const FrameId left(kStamp, 0);
    const FrameId otherFrame(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(kStampNs) - 33000000ull), 0);
    // A depth counts only if it was estimated in this very frame: 2 m gives 1 / 2 = 0.5, while the
    // 4 m from 33 ms earlier gives infinity and not 0.25, just like a feature without a depth.
    struct Case {
        DepthEst depth;
        float inverseDepth;
    } cases[] = {
        {DepthEst(2.0f, 0.1f, DepthEst::SET_FROM_STEREO, left), 0.5f},
        {DepthEst(4.0f, 0.1f, DepthEst::SET_FROM_STEREO, otherFrame), std::numeric_limits<float>::infinity()},
        {DepthEst(), std::numeric_limits<float>::infinity()},
    };
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    for (int i = 0; i < n; ++i) {
        // The observation counts become -1, 0 and 1, which the sum at the end relies on.
        SliceFeature& f = addTracked(10 + i, V3(0.5f, float(i), 2.0f), V2(100.0f + 50.0f * float(i), 120.0f), i - 1);
        f.getTracks()[0].setDepthEstimate(cases[i].depth);
    }
    // A feature seen only in the right image is not reported for the left one.
    SliceFeature& right = addTracked(99, V3(1.0f, 1.0f, 2.0f), V2(300.0f, 300.0f), 7);
    // Its 7 observations would show in the sum if the feature were reported for the left camera
    // after all.
    right.getTracks()[0].setTrackStatus(false);

    // The getter gives read access only; the test needs to write to the record to prepare and
    // refill it.
    FeatureDataVIOtoSLAM& record = (*const_cast<FeatureDataVIOtoSLAMVector*>(bridge->getFeatureData()))[0];
    // A slot left dirty by an earlier frame.
    VIOSliceFeatureData stale;
    // Values that would be noticed if clearing the record and filling it again let old contents
    // through: the checks below expect a prediction of 0 and an infinite inverse depth.
    stale.predictedPix = V2(5.0f, 6.0f);
    stale.inverseDepth = 0.25f;
    for (int i = 0; i < n; ++i) record.sliceFeatures.push_back(stale);
    record.clear();

    EXPECT_EQ(bridge->makeTrackingResultsSimplified(0, left, record), n);
    ASSERT_EQ(record.sliceFeatures.size(), uint32_t(n));
    for (int i = 0; i < n; ++i) {
        const VIOSliceFeatureData& d = record.sliceFeatures[uint32_t(i)];
        EXPECT_EQ(d.id, 10 + i);
        EXPECT_TRUE(d.has3D);
        EXPECT_EQ(d.trackedInCamera, 1);
        EXPECT_EQ(d.numCamerasInView, 1);
        EXPECT_EQ(d.mapPointObservations, i - 1);
        EXPECT_EQ(d.predictedPix.getItem(0), 0.0f);
        EXPECT_EQ(d.predictedPix.getItem(1), 0.0f);
        EXPECT_EQ(d.measuredPix.getItem(0), 100.0f + 50.0f * float(i));
        EXPECT_FLOAT_EQ(d.measuredUndistorted.getItem(1), (120.0f - kHeight / 2.0f) / kFocal);
        EXPECT_EQ(d.pos3D.getItem(1), float(i));
        EXPECT_EQ(d.inverseDepth, cases[i].inverseDepth) << i;
    }
    // Only positive observation counts add up.
    EXPECT_EQ(record.sumMapPointObservations, 1u);
}

TEST_F(MapperBridgeTest, DeltaPoseCarriesTheOldMapIntoTheRealignedOne) {
    // Re-alignment moved every point by T.
    SE3Pose T;
    AR::Math::Vector<float, 6> xi;
    // The first three numbers are the shift, the last three the turn in radians.
    const float v[6] = {0.004f, -0.002f, 0.003f, 0.001f, -0.0015f, 0.002f};
    for (size_t i = 0; i < 6; ++i) xi.getItem(i) = v[i];
    ASSERT_TRUE(IRLSPoseRefiner::updatePoseFromDelta(T, xi));

    // Spread in depth, so that a small rotation and a sideways shift do not
    // look alike.
    const auto scenePoint = [](int i) {
        // Depths of 1, 3 and 8 m in turn. The sideways offsets are scaled by z, so the pixels form
        // a regular 3 x 3 grid whatever the depth: 0.4 * 256 is about 102 px between columns.
        const float z = i % 3 == 0 ? 1.0f : (i % 3 == 1 ? 3.0f : 8.0f);
        return V3((float((i * 2) % 3) * 0.4f - 0.4f) * z, (float(i / 3) * 0.3f - 0.3f) * z, z);
    };
    // Six correspondences are too few. With nine both poses are found, unless the old points lie
    // at depth 0, where they cannot be projected; then just the pose from the new locations exists
    // and there is no difference to form.
    struct Case {
        int points;
        bool oldInCameraPlane;  // the old locations give no pose
        bool moved;
    } cases[] = {{6, false, false}, {9, false, true}, {9, true, false}};
    for (const Case& c : cases) {
        manager.reset(new FeatureManager());
        manager->init(&params, &cameras, nullptr, &detector);
        start();
        AR::Common::Vector<TaskPerCamera> tasks;
        tasks.resize(2);
        tasks[0].trackInState = 1;
        tasks[1].trackInState = 0;
        for (int i = 0; i < c.points; ++i) {
            const V3 X = scenePoint(i);
            const V2 pixel(kWidth / 2.0f + kFocal * X.getItem(0) / X.getItem(2),
                           kHeight / 2.0f + kFocal * X.getItem(1) / X.getItem(2));
            // The ids 2 * i follow the order of scenePoint, which lets the loop further down find
            // each feature's point by its index.
            SliceFeature& f = addTracked(2 * i, X, pixel);
            f.prepareTrackingNewFrame(FrameId(kStamp, 0), pixel, true);
            if (c.oldInCameraPlane) f.set3DLocation(V3(float(i + 1), 1.0f, 0.0f));
        }
        manager->selectMapFeaturesToTrack(250, pyramids, tasks);
        ASSERT_EQ(manager->getSelected().size(), uint32_t(c.points));
        // Each feature is measured exactly where it was predicted, so the old map agrees with the
        // identity pose and the difference comes from the moved points alone.
        for (FeatureBase* f : manager->getSelected()) measure(*f, f->getTracks()[0].getCurrentPredictedLocationPix());
        // Has to run after the measurements and before the map moves, because it records the old
        // locations that getDeltaPose later pairs with the new ones.
        bridge->storeTrackedPoints(FrameId(kStamp, 0));
        ASSERT_EQ(bridge->getTrackedPoints().size(), uint32_t(c.points));

        // The loop closure moves the map: new locations T X.
        AR::Common::Vector<SliceFeature>& features = manager->getSliceFeatures();
        for (uint32_t i = 0; i < features.size(); ++i) {
            const V3 X = scenePoint(int(i));
            features[i].set3DLocation(T * X);
        }
        // The identity is the pose the old points were seen from, and it stands for the previous
        // frame's pose here.
        bridge->lastCameraPose = SE3Pose();
        VkTest::LogCapture log;
        const SE3Pose delta = bridge->getDeltaPose();
        EXPECT_EQ(log.countEnding("INFO: Run IRLS on previous frame with " + std::to_string(c.points) +
                                  " correspondences to figure out delta pose"),
                  1);
        // With the old locations in the camera plane only the new pose is found.
        EXPECT_EQ(
            log.countEnding("INFO: Successfully calculated pose of previous frame with common points' new location"),
            c.points > 6 ? 1 : 0);
        EXPECT_EQ(
            log.countEnding("INFO: Successfully calculated pose of previous frame with common points' old location"),
            c.moved ? 1 : 0);
        EXPECT_EQ(log.countEnding("DEBUG: VIO realignment was not successful due to insufficient number of "
                                  "correspondences"),
                  c.moved ? 0 : 1);
        // Without both poses the caller gets a pose that changes nothing, not a half-finished
        // estimate.
        if (!c.moved) {
            // Exactly the identity.
            EXPECT_EQ(AR::Math::squaredNorm(delta.translation()), 0.0f) << c.points;
            for (size_t r = 0; r < 3; ++r)
                for (size_t k = 0; k < 3; ++k) EXPECT_EQ(delta.rotation().getItem(r, k), r == k ? 1.0f : 0.0f);
        } else {
            // Both refinements stop after their iterations; the product has
            // come most of the way from the identity to T.
            const V3 error = delta.translation() - T.translation();
            EXPECT_LT(AR::Math::norm(error), 0.5f * AR::Math::norm(T.translation()));
            // The angle between the two rotations is acos((trace - 1) / 2) of one times the
            // transpose of the other. Rounding can push the argument just above 1, where acos
            // gives NaN, hence the min.
            const float angleToT =
                std::acos(std::min(1.0f, 0.5f * ((delta.rotation() * T.rotation().T()).getItem(0, 0) +
                                                 (delta.rotation() * T.rotation().T()).getItem(1, 1) +
                                                 (delta.rotation() * T.rotation().T()).getItem(2, 2) - 1.0f)));
            EXPECT_LT(angleToT, 0.5f * 0.00269f);  // |(0.001, -0.0015, 0.002)| = 0.00269 rad
        }
        // Destroyed before the next round replaces the manager it points to.
        bridge.reset();
    }
}

TEST_F(MapperBridgeTest, KeyframesFollowTheMapperCoverageAndDistance) {
    // ONE_ROW tracks 48 features (one per coverage cell), ONE_ROW_THIN 40.
    enum Scene { NO_FEATURES, ONE_ROW, ONE_ROW_THIN, EVERY_CELL };
    // The relative distance is the distance over the scene's depth: 0.1 / 2 = 0.05 is far enough,
    // 0.039 / 2 = 0.0195 is not. It stays 0 where the decision falls before it is worked out. A
    // busy mapper blocks a keyframe with 48 tracked features but not with 40, and a zero
    // map-feature score overrides good coverage.
    struct Case {
        const char* name;
        bool vioKeyframe;
        bool idle;
        bool started;
        Scene scene;
        float distance;  // m; the scene is 2 m away
        bool mapFeatScoreZero;
        bool keyframe;
        float relativeDistance;
    } cases[] = {
        {"not a VIO keyframe", false, true, true, ONE_ROW, 0.1f, false, false, 0.0f},
        {"mapper busy", true, false, true, ONE_ROW, 0.1f, false, false, 0.0f},
        // A busy mapper does not hold the keyframe back from a tracker that
        // is running out of features.
        {"mapper busy, few tracked", true, false, true, ONE_ROW_THIN, 0.1f, false, true, 0.05f},
        {"mapper busy, few tracked, too close", true, false, true, ONE_ROW_THIN, 0.039f, false, false, 0.0195f},
        {"map not started", true, true, false, ONE_ROW, 0.1f, false, true, 0.0f},
        {"no scene depth", true, true, true, NO_FEATURES, 0.1f, false, false, 0.0f},
        {"too close", true, true, true, ONE_ROW, 0.039f, false, false, 0.0195f},
        {"far enough", true, true, true, ONE_ROW, 0.1f, false, true, 0.05f},
        {"well covered", true, true, true, EVERY_CELL, 0.1f, false, false, 0.05f},
        {"well covered, score zero", true, true, true, EVERY_CELL, 0.1f, true, true, 0.05f},
    };
    for (const Case& c : cases) {
        // Mapping state is carried over from case to case, so each of these is set anew.
        mapping.mapperIdle = c.idle;
        mapping.mappingStarted = c.started;
        mapping.keyframeDistance = c.distance;
        start();
        manager->getSliceFeatures().clear();
        if (c.scene != NO_FEATURES) {
            int id = 0;
            for (int column = 0; column < 8; ++column)
                for (int row = 0; row < (c.scene == EVERY_CELL ? 6 : 1); ++row)
                    for (int k = 0; k < (c.scene == ONE_ROW_THIN ? 5 : 6); ++k)
                        addTracked(id++, V3(0.1f * float(k), 0.0f, 2.0f),
                                   V2(80.0f * float(column) + 10.0f + float(k), 80.0f * float(row) + 10.0f));
        }
        // Two frames since the last keyframe.
        results.newKeyframe = false;
        // Declined as keyframes, these two frames raise the count since the last keyframe to 2;
        // the answer is then switched back for the frame under test.
        mapping.answer = false;
        bridge->postTrackSimplified(pyramids, results, SE3Pose(), stats);
        bridge->postTrackSimplified(pyramids, results, SE3Pose(), stats);
        mapping.answer = true;
        ASSERT_EQ(bridge->getFramesSinceKeyframe(), 2u);

        results.newKeyframe = c.vioKeyframe;
        // The inverse of this pose has x = -0.5, the value the mapping side must be asked about.
        results.cameraPose = SE3Pose(AR::Math::SO3<float>(), V3(0.5f, 0.0f, 0.0f));
        bridge->mapFeatScoreZero = c.mapFeatScoreZero;
        const MapperBridge::KeyframeDecision d = bridge->selectKeyframe(results, FrameId(kStamp, 0));
        EXPECT_EQ(d.newKeyframe, c.keyframe) << c.name;
        // True in each case: a frame that is no keyframe is still handed over.
        EXPECT_TRUE(d.handOver);
        EXPECT_FLOAT_EQ(d.relativeDistance, c.relativeDistance) << c.name;
        // The mapping side is asked about the camera's pose in the world.
        EXPECT_EQ(mapping.conditionPose.translation().getItem(0), -0.5f);
    }
}

TEST_F(MapperBridgeTest, TheIRLSPoseCountsInliersPerCamera) {
    start();
    for (int i = 0; i < 9; ++i) {
        // Nine points on a 3 x 3 grid with depths of 2 and 3 m, measured at their exact
        // projections, so the right answer is the identity pose.
        const V3 X(float(i % 3) * 0.5f - 0.5f, float(i / 3) * 0.4f - 0.4f, 2.0f + float(i % 2));
        addTracked(i, X,
                   V2(kWidth / 2.0f + kFocal * X.getItem(0) / X.getItem(2),
                      kHeight / 2.0f + kFocal * X.getItem(1) / X.getItem(2)));
    }
    AR::Common::Vector<TaskPerCamera> tasks;
    tasks.resize(2);
    // Features are selected for camera 0 alone, which is why camera 1 has no inliers below.
    tasks[0].trackInState = 1;
    tasks[1].trackInState = 0;
    for (SliceFeature& f : manager->getSliceFeatures()) {
        // Copied by value before the next line starts a new frame on the same track.
        const V2 pixel = f.getTracks()[0].getCurrentMeasurement().pix;
        f.prepareTrackingNewFrame(FrameId(kStamp, 0), pixel, true);
    }
    manager->selectMapFeaturesToTrack(250, pyramids, tasks);
    ASSERT_EQ(manager->getSelected().size(), 9u);
    for (FeatureBase* f : manager->getSelected()) measure(*f, f->getTracks()[0].getCurrentPredictedLocationPix());
    // One measurement far off: 20 px is beyond the 8 px inlier limit.
    FeatureBase& off = *manager->getSelected()[0];
    // This feature was already measured in the loop above, so its track is prepared again before
    // the wrong measurement replaces the good one.
    off.prepareTrackingNewFrame(FrameId(kStamp, 0), V2(0.0f, 0.0f), true);
    const V3 X = off.get3Dlocation();
    measure(off, V2(kWidth / 2.0f + kFocal * X.getItem(0) / X.getItem(2) + 20.0f,
                    kHeight / 2.0f + kFocal * X.getItem(1) / X.getItem(2)));

    PoseRefinerInput input;
    input.covariance = AR::Math::Matrix<float, 6, 6>(AR::Math::IdentityMatrix(6));
    PoseRefinerOutput output;
    ASSERT_TRUE(bridge->computeIRLSPose(input, pyramids, output));
    // Eight of the nine agree; the one that is 20 px off is left out of the count.
    EXPECT_EQ(output.inlierCounts.getItem(0), 8);
    EXPECT_EQ(output.inlierCounts.getItem(1), 0);
    // The single outlier must not pull the pose away from the identity by a millimetre or more.
    EXPECT_LT(AR::Math::norm(output.pose.translation()), 1e-3f);
    for (size_t i = 0; i < 6; ++i) EXPECT_GT(output.covariance.getItem(i, i), 0.0f);

    // Six correspondences are not enough.
    manager->getSliceFeatures().resize(6);
    manager->selectMapFeaturesToTrack(250, pyramids, tasks);
    EXPECT_FALSE(bridge->computeIRLSPose(input, pyramids, output));
}
