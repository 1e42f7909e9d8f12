// The tracker's features carried back to the mapper: whether mapping may
// start, the tracking results of a keyframe (observed map points, candidates,
// untested visible points), the statistics, sightings and removals of each
// frame, and the map initialiser's requests. The bridge runs its real mapper;
// map copies come from its own map or from maps of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BridgeScene.h"
#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/records/TrackingResults.h"
#include "SourceMapTestSupport.h"
#include "VIOMap/VIOMapping.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using VIO::SE3Pose;

namespace {

// Runs the mapping bridge on hand-made tracker features and compares what comes out with values
// worked out by hand. A test starts the bridge through the fixture, puts points into a source map,
// copies that map and passes the copy in together with the features. A feature is tied to a map
// point by carrying the point's unique id as its own id, so the ids have to be read back from the
// map or its copy first. The bridge keeps state between calls (rejected ids, sightings,
// statistics, removals), which several tests build up over successive calls. The subclass opens
// one inherited member to callers.
class OpenBridge : public VIOMap::VIOMapping {
public:
    using VIOMapping::setMappingStarted;
};

// The pixel and the undistorted position are derived from the id, so results can be traced to
// their feature: id 1 gives pixel (101, 50) and (0.01, -0.02). They do not agree with pos3D; a
// test that needs a consistent projection sets the fields itself. Without has3D the position
// argument is ignored.
VIO::VIOInStateFeatureData inState(int id, int trackedInCamera, bool has3D, const Vec3F& pos = Vec3F(0, 0, 2)) {
    VIO::VIOInStateFeatureData f;
    f.id = id;
    f.has3D = has3D;
    f.trackedInCamera = trackedInCamera;
    f.numCamerasInView = 1;
    f.measuredPix = Vec2F(100.0f + float(id), 50.0f);
    f.measuredUndistorted = Vec2F(0.01f * float(id), -0.02f);
    if (has3D) f.pos3D = pos;
    return f;
}

// Ranked, so that the default check mode takes its Gauss-Newton position.
VIO::VIOOutStateFeatureData outState(int id, int trackedInCamera, bool has3D, const Vec3F& pos = Vec3F(0, 0, 3)) {
    // The measurements follow the id as in inState, but with other offsets, so the same id gives
    // different values in and out of state.
    VIO::VIOOutStateFeatureData f;
    f.id = id;
    f.has3D = has3D;
    f.trackedInCamera = trackedInCamera;
    f.numCamerasInView = 1;
    f.measuredPix = Vec2F(200.0f + float(id), 60.0f);
    f.measuredUndistorted = Vec2F(-0.01f * float(id), 0.03f);
    if (has3D) f.pos3D = pos;
    f.rankedForSWUpdate = true;
    // Half a metre deeper than pos3D, so a check can tell which of the two positions was taken:
    // the default (0, 0, 3) gives (0, 0, 3.5). It is set even when has3D is false.
    f.gnPos3D = pos + Vec3F(0.0f, 0.0f, 0.5f);
    return f;
}

// A pinhole camera whose borders fall on exact pixel values: fx = fy = 256.
VIO::FullStereoCameraCalibration exactRig() {
    VIO::IntrinsicCamera camera;
    // A focal length that is a power of two keeps the border cases free of rounding: x = 1.25 at z
    // = 1 gives 256 * 1.25 + 320 = 640 exactly. With the usual 500 the tests at the borders could
    // tip either way.
    camera.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(256.0f, 256.0f),
               VIO::IntrinsicCamera::Vec2(320.0f, 240.0f), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    VIO::FullStereoCameraCalibration cameras;
    cameras.push_back(VIO::FullCamera(camera, SE3Pose(), 0));
    return cameras;
}

// Holds one bridge, its configuration and two map copies for a test. The source map named map and
// the config handed to the copier are inherited; the bridge has a source map of its own, reached
// through editBridgeMap.
class TrackingResultsTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    // Members are initialised in the order of their declaration, not of this list, so temp exists
    // before workingDir takes its directory.
    TrackingResultsTest() : workingDir(temp.dir()), copier(config, nullptr), bridge(new OpenBridge()) {}
    // The record was allocated by the bridge and has to go back through it, so it is freed before
    // the bridge is destroyed. It is null when start was not called or failed.
    ~TrackingResultsTest() override {
        if (record) bridge->freeMapPointDataMemory(record);
        bridge.reset();
    }

    // Has to run before anything that uses the bridge's mapper or its source map. The first
    // condition query inside startWithRecord makes the record known to the bridge.
    void start(const std::string& body = "<SFConfig/>",
               const VIO::FullStereoCameraCalibration& cameras = BridgeTest::rig(1)) {
        record = BridgeTest::startWithRecord(*bridge, body, cameras, tree);
        ASSERT_NE(nullptr, record);
    }
    // Publishes what the bridge filled, as the tracker's query does.
    void condition() { BridgeTest::queryCondition(*bridge, record); }
    // Edits the bridge's own map, then copies it whole into bridgeCopy.
    void editBridgeMap(std::function<void(SLAM::SourceMap*)> edit) {
        // Takes two exclusive accesses, one for the edit and one for the copy, and both raise the
        // map revision. An edit that does nothing is therefore still a way to get a newer
        // bridgeCopy.
        ASSERT_TRUE(BridgeTest::editAndCopy(*bridge->getMapper(), bridge->getCurrentSourceMap()->getMapId(), edit,
                                            copier, bridgeCopy));
    }
    // An initialised bridge map: one keyframe at the origin seeing n points at depth 2.
    std::vector<uint32_t> bridgeMapWithPoints(uint32_t n) {
        // Filled by reference from inside the edit, so it relies on the access request running its
        // callback before it returns. The ids come back in creation order: ids[1] is the point at
        // pixel (110, 100).
        std::vector<uint32_t> ids;
        editBridgeMap([&](SLAM::SourceMap* source) {
            SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(source, 1, SLAM::Pose());
            for (uint32_t i = 0; i < n; ++i) {
                // The pixel and depth fix the position: for i = 0, x = 2 * (100 - 320) / 500 =
                // -0.88 and y = 2 * (100 - 240) / 500 = -0.56.
                ids.push_back(BridgeTest::addPointAtPixel(source, k, Vec2F(100.0f + 10.0f * float(i), 100.0f), 2.0f)
                                  ->getId()
                                  .uniqueId.get());
            }
        });
        return ids;
    }
    // The test's own map copy: a keyframe at the origin observing points at the positions.
    void copyOfPoints(const std::vector<Vec3F>& positions) {
        SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(map, 1, SLAM::Pose());
        // The observation's pixel is the image centre for each point, whatever its position.
        // Expected pixels must therefore be computed from the positions, not taken from these
        // observations.
        for (const Vec3F& p : positions) BridgeTest::observeAt(BridgeTest::addPoint(map, p), k, Vec2F(320, 240));
        map->incMapRev("test", false);
        ASSERT_TRUE(copier.copyAll(*map, ownCopy, "test"));
    }
    // The index counts in the copy's order, which need not be the order in which copyOfPoints
    // received the positions.
    uint32_t ownPointId(uint32_t i) const { return ownCopy.getMapPoints()[i].getUniqueId().get(); }

    VkTest::LogCapture log;
    VkTest::TempDir temp;
    VkTest::ScopedWorkingDir workingDir;
    // The bridge is initialised with a plain pointer into this tree. It is declared before the
    // bridge so that it is destroyed after it.
    std::unique_ptr<AR::Common::ConfigNode> tree;
    SLAM::MapCopier copier;
    // Copy of the bridge's own source map, for tests in which the ids must be known to the
    // bridge's map as well. ownCopy is taken from the fixture's map instead.
    SLAM::Map bridgeCopy;
    SLAM::Map ownCopy;
    std::unique_ptr<OpenBridge> bridge;
    // Owned by the bridge's allocator, not by the fixture; the destructor gives it back.
    VIO::SLAMMapperData* record = nullptr;
    VIO::Results results;
    const VIOMap::MapPointManager::NEW_MAP_POINT_CHECK_MODE ranked =
        VIOMap::MapPointManager::NEW_MAP_POINT_CHECK_RANKED;
};

// The table brackets the threshold from both sides, once with separate ids and once with ids that
// appear both in and out of state.
TEST_F(TrackingResultsTest, MappingStartsAtFiftyDistinctPointsEachCountedOnce) {
    start();
    struct Case {
        const char* name;
        int inStateIds;    // 0 .. n-1
        int outStateFrom;  // first out-of-state id
        int outStateIds;
        bool enough;
        size_t distinct;
    };
    // In the overlapping rows the out-of-state ids start at 0 and include the 20 in-state ones: 49
    // features with ids 0 to 48 add 29 new ids, and 20 + 29 = 49.
    const Case cases[] = {
        {"49 distinct", 20, 20, 29, false, 49},
        {"50 distinct", 20, 20, 30, true, 50},
        // The 20 in-state ids again out of state: they count once.
        {"49 with overlap", 20, 0, 49, false, 49},
        {"50 with overlap", 20, 0, 50, true, 50},
    };
    for (const Case& c : cases) {
        // The log expectations below are exact counts, so messages of the previous case must be
        // gone.
        log.clear();
        VIO::FeatureDataVIOtoSLAMVector features;
        features.resize(1);
        for (int i = 0; i < c.inStateIds; ++i) features[0].inFeatures.push_back(inState(i, 1, true));
        for (int i = 0; i < c.outStateIds; ++i)
            features[0].outFeatures.push_back(outState(c.outStateFrom + i, 1, true));
        // Neither untracked nor position-less features count.
        features[0].outFeatures.push_back(outState(900, 0, true));
        // Each of these two extra features fails one condition: 900 has a position but is not
        // tracked, 901 is tracked but has no position. If either counted, the 49 cases would reach
        // 50.
        features[0].outFeatures.push_back(outState(901, 1, false));
        EXPECT_EQ(c.enough, bridge->hasEnoughNewMapPoints(features, ranked, 1)) << c.name;
        EXPECT_EQ(c.distinct, bridge->getTemporaries().IDsinVIO.size()) << c.name;
        EXPECT_EQ(1, log.countEnding("DEBUG: VIOMapping::hasEnoughNewMapPoints() - # new map points " +
                                     std::to_string(c.distinct)))
            << c.name;
        EXPECT_EQ(c.enough ? 0 : 1,
                  log.countEnding("DEBUG: VIOMapping::hasEnoughNewMapPoints() - Mapping not started because too few "
                                  "map points"))
            << c.name;
        // Holds for the two layouts in the table: no overlap, or an overlap that covers all the
        // in-state ids. A case with a partial overlap would need another formula.
        const int newOut = c.outStateFrom == 0 ? c.outStateIds - c.inStateIds : c.outStateIds;
        // The tracked total counts repeated ids twice, unlike the number of new points: 49 with
        // overlap logs 20 in state, 49 new and 69 tracked. Features 900 and 901 are in neither
        // number.
        EXPECT_EQ(
            1, log.countEnding("DEBUG: VIOMapping::hasEnoughNewMapPoints() - camera 0, Num new map pts from IS " +
                               std::to_string(c.inStateIds) + " new map pts " + std::to_string(c.inStateIds + newOut) +
                               " num Image pts tracked " + std::to_string(c.inStateIds + c.outStateIds)))
            << c.name;
    }
}

TEST_F(TrackingResultsTest, UntestedVisiblePointsStopAtTheImageBordersAndNearDepth) {
    start("<SFConfig/>", exactRig());
    // Map frame = camera frame (identity pose); pixel = 256 x / z + 320.
    const std::vector<Vec3F> positions = {
        Vec3F(0.0f, 0.0f, 0.01f),            // at the depth limit: not in front
        Vec3F(0.0f, 0.0f, 0.0125f),          // just beyond it: the centre pixel
        Vec3F(1.25f, 0.0f, 1.0f),            // x = 640, the image width: outside
        Vec3F(1.25f - 1.0f / 256.0f, 0, 1),  // x = 639: inside
        Vec3F(-1.25f, 0.0f, 1.0f),           // x = 0: inside
        Vec3F(0.0f, 0.9375f, 1.0f),          // y = 480, the image height: outside
        Vec3F(0.0f, 0.0f, -1.0f),            // behind
    };
    copyOfPoints(positions);
    ASSERT_EQ(positions.size(), size_t(ownCopy.getMapPoints().size()));
    // The features stay empty, so no point is tracked or failed and visibility alone decides which
    // points are reported.
    SLAM::KeyframeCreatorCommand_Selector selector;
    VIO::FeatureDataVIOtoSLAM features;
    ASSERT_TRUE(bridge->makeOnlyTrackingResults(results, features, ownCopy, ranked, selector, 0));
    ASSERT_TRUE(selector.trackingResults);
    const SLAM::TrackingResults& r = *selector.trackingResults;
    std::vector<uint32_t> visible;
    for (const SLAM::MapPointId::UniqueId& id : r.untestedVisibleMapPoints) visible.push_back(id.get());
    // In the copy's order, which may differ from the positions' order.
    std::vector<uint32_t> expected;
    std::vector<Vec2F> pixels;
    float depthSum = 0.0f;
    for (uint32_t i = 0; i < ownCopy.getMapPoints().size(); ++i) {
        const Vec3F& X = ownCopy.getMapPoints()[i].getPosition();
        // Picks the expected points by their known coordinates; it is not a general visibility
        // test. The depth bound drops the points at z = 0.01 and z = -1, the other two terms drop
        // the points on the right and bottom borders. A position added to the list above may need
        // a term here.
        const bool in = X.getItem(2) > 0.011f && std::fabs(X.getItem(0) - 1.25f) > 1e-6f &&
                        std::fabs(X.getItem(1) - 0.9375f) > 1e-6f;
        if (!in) continue;
        expected.push_back(ownPointId(i));
        pixels.push_back(
            Vec2F(256.0f * X.getItem(0) / X.getItem(2) + 320.0f, 256.0f * X.getItem(1) / X.getItem(2) + 240.0f));
        depthSum += X.getItem(2);
    }
    // Of the seven positions three remain, at pixels (320, 240), (639, 240) and (0, 240).
    ASSERT_EQ(3u, expected.size());
    EXPECT_EQ(expected, visible);
    ASSERT_EQ(3u, r.projectedPixelCoordsOfUntestedMapPoints.size());
    // The two result lists run in parallel: entry i of the pixels belongs to entry i of the ids.
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(pixels[i].getItem(0), r.projectedPixelCoordsOfUntestedMapPoints[i].getItem(0)) << i;
        EXPECT_FLOAT_EQ(pixels[i].getItem(1), r.projectedPixelCoordsOfUntestedMapPoints[i].getItem(1)) << i;
    }
    // The visible untested points supply this mean although no point was tracked: (0.0125 + 1 + 1)
    // / 3, about 0.671.
    EXPECT_FLOAT_EQ(depthSum / 3.0f, r.meanDepthTrackedMapPoints);
    EXPECT_EQ(0u, r.numTrackedMapPoints);
    EXPECT_EQ(0u, r.mapPointCandidates.size());
}

// Sends one feature of each kind through a single call. The kinds differ in whether the id names a
// map point, in which list they arrive, and in their tracked, excluded and ranked flags; the
// expectations then show where each one ended up.
TEST_F(TrackingResultsTest, FiltersFeaturesBecomeObservedPointsAndCandidates) {
    start();
    copyOfPoints({Vec3F(0, 0, 2), Vec3F(0.2f, 0, 2), Vec3F(-0.2f, 0, 2), Vec3F(0, 0.2f, 2), Vec3F(0, -0.2f, 4)});
    const int p0 = int(ownPointId(0)), p1 = int(ownPointId(1)), p2 = int(ownPointId(2)), p3 = int(ownPointId(3));
    const int p4 = int(ownPointId(4));
    const int feature = 100000;  // ids of the filter's own features, no map points
    // An identity rotation with 1 m along z adds 1 to the depths: a feature at z = 2.2 lies at 3.2
    // in the camera.
    results.cameraPose = SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.0f, 0.0f, 1.0f));
    VIO::FeatureDataVIOtoSLAM f;
    f.inFeatures.push_back(inState(p0, 1, true, Vec3F(0, 0, 2.2f)));  // observed
    f.inFeatures.push_back(inState(p1, 0, true));                     // in view only: its depth
    VIO::VIOInStateFeatureData newIn = inState(feature, 1, true, Vec3F(0.1f, 0.1f, 1.5f));
    // Set apart from the position on purpose of telling them apart: inverse depth 0.5 means depth
    // 2, while z = 1.5 lies at 2.5 in the camera.
    newIn.inverseDepth = 0.5f;
    f.inFeatures.push_back(newIn);  // candidate, in state
    VIO::VIOInStateFeatureData excluded = inState(feature + 1, 1, true);
    excluded.stateFlag = true;
    f.inFeatures.push_back(excluded);                                       // excluded from mapping
    f.outFeatures.push_back(outState(p2, 1, true, Vec3F(-0.2f, 0, 2.4f)));  // observed at its GN position
    VIO::VIOOutStateFeatureData newOut = outState(feature + 2, 1, true, Vec3F(0.3f, 0, 3));
    newOut.inverseDepth = 0.25f;
    f.outFeatures.push_back(newOut);  // candidate, out of state
    VIO::VIOOutStateFeatureData unranked = outState(feature + 3, 1, true);
    unranked.rankedForSWUpdate = false;
    unranked.inverseDepth = 0.125f;
    f.outFeatures.push_back(unranked);  // counted, no candidate
    VIO::VIOTrackedFeatureData slice;
    slice.id = p3;
    slice.trackedInCamera = 1;
    slice.measuredPix = Vec2F(320, 340);
    slice.pos3D = Vec3F(0, 0.2f, 2.5f);
    f.trackedFeatures.push_back(slice);  // observed, zero position
    VIO::VIOFailedFeatureData failed;
    failed.id = p4;
    f.failedFeatures.push_back(failed);  // not untested
    // Divided as integers by the two points tracked in and out of state, this gives the 3 expected
    // in counterC. The slice in trackedFeatures is matched too but does not enter the divisor.
    f.sumMapPointObservations = 7;

    SLAM::KeyframeCreatorCommand_Selector selector;
    ASSERT_TRUE(bridge->makeOnlyTrackingResults(results, f, ownCopy, ranked, selector, 0));
    const SLAM::TrackingResults& r = *selector.trackingResults;
    // The matches come in the order of the lists: in state, out of state, then the tracked slices.
    // The in-view point p1 and the failed p4 are not among them.
    ASSERT_EQ(3u, r.matchedMapPoints.size());
    const SLAM::ObservedMapPoint& a = r.matchedMapPoints[0];
    EXPECT_EQ(uint32_t(p0), a.mapPointId);
    EXPECT_EQ(SLAM::ObservedMapPoint::STATUS_FOUND, a.status);
    EXPECT_EQ(f.inFeatures[0].measuredPix, a.posPix);
    EXPECT_EQ(f.inFeatures[0].measuredUndistorted, a.posCam);
    EXPECT_EQ(Vec3F(0, 0, 2.2f), a.position);
    EXPECT_EQ(uint32_t(p2), r.matchedMapPoints[1].mapPointId);
    // The reported position is the Gauss-Newton one, (-0.2, 0, 2.9), whereas the mean depth
    // further down takes this point at its pos3D, z = 2.4.
    EXPECT_EQ(f.outFeatures[0].gnPos3D, r.matchedMapPoints[1].position);
    EXPECT_EQ(uint32_t(p3), r.matchedMapPoints[2].mapPointId);
    EXPECT_EQ(Vec3F(0, 0, 0), r.matchedMapPoints[2].position);
    EXPECT_EQ(3u, r.numTrackedMapPoints);
    EXPECT_EQ(1, bridge->getKPI().numMapPointsTrackedByInState);
    EXPECT_EQ(1, bridge->getKPI().numMapPointsTrackedByOutOfState);
    // Mean observation count over the two points the filter tracked.
    EXPECT_EQ(3, bridge->getKPI().counterC);

    ASSERT_EQ(2u, r.mapPointCandidates.size());
    const SLAM::MapPointCandidate& in = r.mapPointCandidates[0];
    EXPECT_EQ(feature, in.requestedId);
    // The code tells the candidates' origin apart: 1 for this in-state feature, 0 for the
    // out-of-state one below.
    EXPECT_EQ(1, in.code);
    EXPECT_TRUE(in.positionKnown);
    EXPECT_FALSE(SLAM::KeyframeId(in.otherKeyframeId).isUniqueIdValid());
    EXPECT_EQ(newIn.measuredPix, in.posPix);
    EXPECT_EQ(newIn.pos3D, in.position);
    EXPECT_EQ(0.5f, in.invDepth);
    EXPECT_EQ(0, in.flag);
    EXPECT_EQ(Vec3F(0, 0, 0), in.normal);
    const SLAM::MapPointCandidate& out = r.mapPointCandidates[1];
    EXPECT_EQ(feature + 2, out.requestedId);
    EXPECT_EQ(0, out.code);
    EXPECT_EQ(newOut.gnPos3D, out.position);
    // Three candidates counted (the unranked one too), two made.
    EXPECT_EQ(3u, r.numMapPointCandidates);
    // Comes from the inverse depths, 1 / 0.5 = 2 and 1 / 0.25 = 4. The unranked feature is counted
    // above, but its depth of 8 is left out of the mean.
    EXPECT_FLOAT_EQ((2.0f + 4.0f) / 2.0f, r.meanDepthMapPointCandidates);

    // Depths in the camera 1 m behind the origin: p0 at 2.2, p1 at 2 (in view),
    // p2 at 2.4, p3 at 2.5; no point is left untested (p4 failed).
    EXPECT_EQ(0u, r.untestedVisibleMapPoints.size());
    // p1 counts here although it is not matched, so four depths are averaged against three tracked
    // points: 13.1 / 4 = 3.275.
    EXPECT_FLOAT_EQ((3.2f + 3.0f + 3.4f + 3.5f) / 4.0f, r.meanDepthTrackedMapPoints);
    // The id is that of the bridge's current source map, even though the points came from a copy
    // of the test's own map.
    EXPECT_EQ(bridge->getCurrentSourceMap()->getMapId().id.getId(), selector.mapId.id.getId());
    EXPECT_EQ(-1, selector.frameInfo.frameIndex);
    EXPECT_EQ(0, log.allAsserts());
}

// Runs the same two steps twice, populate and then update, with the tracking state as the
// difference that matters. Relocated, the rejected ids are dropped without a trace; otherwise they
// get statistics.
TEST_F(TrackingResultsTest, TrackingStateThreeLeavesTheRejectedPointsAlone) {
    start(std::string("<SFConfig/>") + BridgeTest::kSynchronousMapper);
    std::vector<uint32_t> behind;
    editBridgeMap([&](SLAM::SourceMap* source) {
        SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(source, 1, SLAM::Pose());
        // Three ordinary points in front of the camera, so that the rejected list has to single
        // out the two behind it.
        BridgeTest::addPointGrid(source, k, 3);
        // Behind the tracker's camera: no usable observation, so not offered.
        for (int i = 0; i < 2; ++i) {
            SLAM::SourceMapPoint* p = BridgeTest::addPoint(source, Vec3F(0.1f * float(i), 0.0f, -1.0f));
            BridgeTest::observeAt(p, k, Vec2F(200.0f + 10.0f * float(i), 200.0f));
            behind.push_back(p->getId().uniqueId.get());
        }
    });
    VIO::FrameIdVector frameIds;
    VIO::IVIOMapping::Attr_PostTrack_In in;
    // The input keeps pointers to results and frameIds; both must outlive its use, and it can be
    // passed again for the second round.
    in.results = &results;
    in.frameIds = &frameIds;
    bridge->procPopulateMapperData(in, bridgeCopy);
    ASSERT_EQ(2u, bridge->getRejectedMapPointIds().size());

    const VIO::FeatureDataVIOtoSLAM none;
    // The state is set after populating, so the rejected ids are already waiting when the update
    // sees it.
    results.vioState = VIOMap::VIOMapping::TRACKING_STATE_RELOCATED;
    ASSERT_TRUE(bridge->makeMapUpdateData(results, none, bridgeCopy, 0, 0));
    // The list is emptied in this state as well; otherwise the ids would carry over into the next
    // round.
    EXPECT_EQ(0u, bridge->getRejectedMapPointIds().size());
    EXPECT_EQ(0u, bridge->getMapPointManager().getNumStatistics());

    // Tracking as usual: the rejected points are counted as not tested.
    condition();
    editBridgeMap([](SLAM::SourceMap*) {});
    bridge->procPopulateMapperData(in, bridgeCopy);
    // The second round starts from the same two rejected points as the first, so a different
    // outcome is due to the state.
    ASSERT_EQ(2u, bridge->getRejectedMapPointIds().size());
    results.vioState = 1;
    ASSERT_TRUE(bridge->makeMapUpdateData(results, none, bridgeCopy, 0, 0));
    // Two statistics for two rejected points: the three points in front get none, as the features
    // are empty.
    EXPECT_EQ(2u, bridge->getMapPointManager().getNumStatistics());
    for (const uint32_t id : behind) {
        const VIOMap::MapPointManager::MapPointStatistic& s =
            bridge->getMapPointManager().getMapPointStatistic(bridgeCopy.getMapPoint(SLAM::MapPointId::UniqueId(id)));
        // The counters are unsigned, so a sum of zero means that neither was raised: an entry
        // exists, but no test was recorded in it.
        EXPECT_EQ(0u, s.numTracked + s.numNotTracked) << id;
    }
}

// Repeats one frame until the outlier rule fires. Three of the four points take part, one each as
// tracked, failed and relocated, and the fourth is left out.
TEST_F(TrackingResultsTest, SightingsStatisticsAndRemovalsOfAFrame) {
    // A synchronous mapper: see BridgeTest::kSynchronousMapper.
    start("<Vesko><SLAM><Mapper synchronousMode=\"true\"><MapManager useMapPointRemovalList=\"true\"/></Mapper></SLAM>"
          "</Vesko>");
    const std::vector<uint32_t> ids = bridgeMapWithPoints(4);
    // The sightings are taken from this body position; cameraPose keeps its default.
    results.bodyPose = SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.5f, -0.25f, 0.0f));
    VIO::FeatureDataVIOtoSLAM f;
    // Ten pixels off its projection at depth 2 (fx 500): an outlier each frame.
    VIO::VIOInStateFeatureData tracked = inState(int(ids[0]), 1, true, Vec3F(0.0f, 0.0f, 2.0f));
    tracked.measuredUndistorted = Vec2F(10.0f / 500.0f, 0.0f);
    f.inFeatures.push_back(tracked);
    VIO::VIOFailedFeatureData failed;
    failed.id = int(ids[1]);
    f.failedFeatures.push_back(failed);
    VIO::VIORelocatedFeatureData relocated;
    relocated.id = int(ids[2]);
    relocated.pos3D = Vec3F(0.5f, 0.75f, 1.0f);
    f.relocatedFeatures.push_back(relocated);

    // The same bridgeCopy goes in on each pass, so sightings and counters pile up in the bridge
    // instead of starting afresh.
    for (uint32_t frame = 0; frame < VIOMap::MapPointManager::MIN_TESTS_FOR_OUTLIER; ++frame) {
        ASSERT_TRUE(bridge->makeMapUpdateData(results, f, bridgeCopy, int(frame), 0));
        // The lists go back with each copy; here they are only looked at.
        const SLAM::MapPoint::SightingVector& s = bridge->getSightings();
        // Two sightings a frame, from the tracked and the relocated point; the failed one adds
        // none. After the third frame the list holds six.
        ASSERT_EQ(2u * (frame + 1), s.size());
        // Being an outlier in each test is not enough by itself: the removal is expected only once
        // the minimum number of tests is reached.
        const bool last = frame + 1 == VIOMap::MapPointManager::MIN_TESTS_FOR_OUTLIER;
        EXPECT_EQ(last ? 1u : 0u, bridge->getMapPointRemovalList().size()) << frame;
    }
    // Each sighting points from the point to the device.
    const SLAM::MapPoint::SightingVector& s = bridge->getSightings();
    EXPECT_EQ(ids[0], s[0].mapPointId);
    // Device minus point, scaled to length one: (0.5, -0.25, 0) - (0, 0, 2). The point is where
    // the filter puts it, not at its map position of (-0.88, -0.56, 2).
    const Vec3F toDevice0 = Vec3F(0.5f, -0.25f, -2.0f) * (1.0f / std::sqrt(0.25f + 0.0625f + 4.0f));
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(toDevice0.getItem(k), s[0].direction.getItem(k), 1e-6f) << k;
    EXPECT_EQ(ids[2], s[1].mapPointId);
    // The same for the relocated point: (0.5, -0.25, 0) - (0.5, 0.75, 1) = (0, -1, -1).
    const Vec3F toDevice2 = Vec3F(0.0f, -1.0f, -1.0f) * (1.0f / std::sqrt(2.0f));
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(toDevice2.getItem(k), s[1].direction.getItem(k), 1e-6f) << k;
    ASSERT_EQ(1u, bridge->getMapPointRemovalList().size());
    EXPECT_EQ(ids[0], bridge->getMapPointRemovalList()[0]);

    VIOMap::MapPointManager& manager = bridge->getMapPointManager();
    // Returns the statistic by value, so a result is a snapshot and has to be fetched again after
    // a further update.
    const auto stat = [&](uint32_t id) {
        return manager.getMapPointStatistic(bridgeCopy.getMapPoint(SLAM::MapPointId::UniqueId(id)));
    };
    // The literal 30 is the number of passes through the loop, so these three expectations change
    // together with MIN_TESTS_FOR_OUTLIER.
    EXPECT_EQ(30u, stat(ids[0]).numOutliers);
    EXPECT_EQ(30u, stat(ids[0]).numTracked);
    EXPECT_EQ(30u, stat(ids[1]).numNotTracked);
    // A relocated point is sighted but counts neither as tracked nor as not tracked.
    EXPECT_EQ(0u, stat(ids[2]).numTracked + stat(ids[2]).numNotTracked);
    // One keyframe counted once, at the first frame.
    EXPECT_EQ(1u, stat(ids[0]).numSteps);
}

TEST_F(TrackingResultsTest, NothingCountsBeforeTheSourceMapIsInitialised) {
    start();
    VIO::FeatureDataVIOtoSLAM f;
    f.inFeatures.push_back(inState(0, 1, true));
    VIO::VIORelocatedFeatureData relocated;
    relocated.id = 0;
    f.relocatedFeatures.push_back(relocated);
    // The edit adds nothing, so the map stays without keyframes or points from the test, while
    // bridgeCopy still gets filled.
    editBridgeMap([](SLAM::SourceMap*) {});
    // The update succeeds all the same; the tracked and the relocated feature simply leave no
    // sighting.
    ASSERT_TRUE(bridge->makeMapUpdateData(results, f, bridgeCopy, 0, 0));
    EXPECT_EQ(0u, bridge->getSightings().size());
}

TEST_F(TrackingResultsTest, TheMapInitialiserGetsOneRequestPerCameraFromTheFeatures) {
    start(
        "<Vesko><SLAM><Tracker><MapInitializer makeInitialTargetCorrespondencesConstant=\"true\"/></Tracker>"
        "<Mapper><Stereo enabled=\"true\"/></Mapper></SLAM></Vesko>",
        BridgeTest::rig(2));
    ASSERT_EQ(2u, bridge->getCameras().size());
    results.cameraPose = SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.0f, 0.0f, 1.0f));
    VIO::FeatureDataVIOtoSLAMVector features;
    features.resize(2);
    // Features of camera 0 carry 1 in trackedInCamera, those of camera 1 carry 2. An entry with 0,
    // like id 2, yields no correspondence.
    features[0].inFeatures.push_back(inState(1, 1, true, Vec3F(0, 0, 2)));
    features[0].inFeatures.push_back(inState(2, 0, true));  // not tracked here
    features[0].outFeatures.push_back(outState(3, 1, true, Vec3F(1, 0, 2)));
    features[0].outFeatures.push_back(outState(1, 1, true));  // an in-state id again
    // Id 1 appears in both cameras and is kept in both, because it is in state. The out-of-state
    // id 3 is used for the first camera alone.
    features[1].inFeatures.push_back(inState(1, 2, true, Vec3F(0, 0, 2)));
    features[1].outFeatures.push_back(outState(3, 2, true));  // seen in camera 0 already
    features[1].outFeatures.push_back(outState(4, 2, true, Vec3F(-1, 0, 2)));

    VIOMap::VIOMapping::CorrespondenceVectorVector correspondences;
    // Sized before the call because the requests end up pointing at its elements. It must not be
    // resized afterwards and has to live as long as the requests are used.
    correspondences.resize(2);
    VIOMap::VIOMapping::KeyframeCreatorCommand_MapInitializerVector requests;
    requests.resize(2);
    ASSERT_TRUE(bridge->initializeUsingExternalPoseFromTarget(results, features, ranked, correspondences, requests, 2));
    ASSERT_EQ(2u, correspondences[0].size());
    EXPECT_EQ(1, correspondences[0][0].metadata);
    EXPECT_EQ(Vec3F(0, 0, 2), correspondences[0][0].object);
    EXPECT_EQ(features[0].inFeatures[0].measuredUndistorted, correspondences[0][0].observation);
    EXPECT_EQ(3, correspondences[0][1].metadata);
    // Out of state the object point is the Gauss-Newton position, here (1, 0, 2.5) rather than (1,
    // 0, 2).
    EXPECT_EQ(features[0].outFeatures[0].gnPos3D, correspondences[0][1].object);
    ASSERT_EQ(2u, correspondences[1].size());
    EXPECT_EQ(1, correspondences[1][0].metadata);
    EXPECT_EQ(4, correspondences[1][1].metadata);
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(int32_t(SLAM::KeyframeCreatorCommand_MapInitializer::TARGET), requests[c].requestType) << c;
        EXPECT_EQ(&correspondences[c], requests[c].modelCorrs) << c;
        EXPECT_TRUE(requests[c].holdModelCorrsConstant) << c;
        EXPECT_EQ(bridge->getCurrentSourceMap()->getMapId().id.getId(), requests[c].mapId.id.getId()) << c;
    }
    // Camera 1 sits 0.1 m along x: its pose is camera 0's moved by -0.1 m.
    EXPECT_EQ(results.cameraPose.translation(), requests[0].worldInCamera.translation());
    // The rig moves camera 1 by -0.1 * 1 along x, and with identity rotations the translations add
    // up: 0 - 0.1 = -0.1.
    EXPECT_NEAR(-0.1f, requests[1].worldInCamera.translation().getItem(0), 1e-6f);
    EXPECT_EQ(
        1, log.countEnding("INFO: VIOMapping::initializeUsingExternalPoseFromTarget - cam 0, corr IS 1, corr OOS 1"));
    EXPECT_EQ(
        1, log.countEnding("INFO: VIOMapping::initializeUsingExternalPoseFromTarget - cam 1, corr IS 1, corr OOS 1"));
}

}  // namespace
