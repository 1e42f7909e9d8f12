// The slice-map tracker's bridge against the default tracker's: the settings
// it forces, the one-camera rule with the loop closer, the loop detector of
// each new map, the slice features read back (start test, map initialiser,
// statistics, tracking results), the loop-closure revision and largest even
// id handed over, and no point cloud. The bridge runs its real mapper.
#include "VIOMap/SimplifiedVIOMapping.h"

#include "BridgeScene.h"
#include "SourceMapTestSupport.h"

#include "VIOMap/SLAMRelocator.h"

#include "VkTest/BoundedWait.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include "SLAM/trackermap/MapCopier.h"
#include "SLAM/Mapper/LoopCloser/LoopCloser.h"
#include "SLAM/records/TrackingResults.h"

#include "VIO/common/PointCloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using AR::Math::Vec2F;
using AR::Math::Vec3F;
using VIO::SE3Pose;

namespace {

// Builds one feature whose measurements are derived from its id, so a result can be traced back to
// its source: id 5 gives pixel (105, 50) and undistorted (0.05, -0.02). The tests pass -1 for
// mapPointObservations to mean a new point and a positive count to mean a map point. The default
// position lies at depth 2.
VIO::VIOSliceFeatureData slice(int id, int trackedInCamera, int mapPointObservations, const Vec3F& pos = Vec3F(0, 0, 2),
                               bool has3D = true) {
    VIO::VIOSliceFeatureData f;
    f.id = id;
    f.has3D = has3D;
    f.trackedInCamera = trackedInCamera;
    f.numCamerasInView = 1;
    f.mapPointObservations = mapPointObservations;
    f.measuredPix = Vec2F(100.0f + float(id), 50.0f);
    f.measuredUndistorted = Vec2F(0.01f * float(id), -0.02f);
    f.pos3D = pos;
    return f;
}

// Walks the mapper's asynchronous tasks and returns the first whose runtime type is the loop
// closer, or null when there is none. The pointer is borrowed from the mapper and must not be
// deleted.
const SLAM::Mapper::LoopCloser* loopCloserOf(SLAM::Mapper::Mapper& mapper) {
    for (SLAM::Mapper::AsynchronousMapperTask* task : mapper.getAsynchronousTaskManager().getTasks()) {
        // The type test has to come before the static_cast, which checks nothing at run time.
        if (task->isOfType(SLAM::Mapper::LoopCloser::getClassType())) {
            return static_cast<const SLAM::Mapper::LoopCloser*>(task);
        }
    }
    return nullptr;
}

// Holds one bridge with a private folder, log capture and map copy. Nothing is initialised in the
// constructor: a test either calls start() or, where it expects a refusal, runs initMapping itself
// and leaves record null.
class SimplifiedBridgeTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    SimplifiedBridgeTest()
        : workingDir(temp.dir()), copier(config, nullptr), bridge(new VIOMap::SimplifiedVIOMapping()) {}
    ~SimplifiedBridgeTest() override {
        // The record is released through the bridge, so this must happen before the bridge is
        // destroyed. Tests that never call start() have no record to release.
        if (record) bridge->freeMapPointDataMemory(record);
        bridge.reset();
    }

    // Initialises the bridge from configuration text, by default with an empty SFConfig and one
    // camera, and keeps the exchange record for later queries. A fatal assertion in here leaves
    // this helper and not the calling test, which carries on.
    void start(const std::string& body = "<SFConfig/>",
               const VIO::FullStereoCameraCalibration& cameras = BridgeTest::rig(1)) {
        record = BridgeTest::startWithRecord(*bridge, body, cameras, tree);
        ASSERT_NE(nullptr, record);
    }
    // Edits the bridge's own map, then copies it whole into bridgeCopy.
    void editBridgeMap(std::function<void(SLAM::SourceMap*)> edit) {
        // The map id is read at the time of the call, so the edit goes to the map that is current
        // then. Tests pass the resulting bridgeCopy to the bridge as the tracker's view of the
        // map; later edits do not reach it without another copy.
        ASSERT_TRUE(BridgeTest::editAndCopy(*bridge->getMapper(), bridge->getCurrentSourceMap()->getMapId(), edit,
                                            copier, bridgeCopy));
    }
    // A keyframe at the origin seeing points of the given ids at depth 2,
    // along a row of pixels from (100, 100) (x 10 pixels apart).
    void pointsWithIds(SLAM::SourceMap* source, const std::vector<int>& ids, float firstU = 100.0f) {
        SLAM::SourceKeyframe* k = BridgeTest::addImageKeyframe(source, 1, SLAM::Pose());
        for (size_t i = 0; i < ids.size(); ++i) {
            const Vec2F pixel(firstU + 10.0f * float(i), 100.0f);
            // The id is given explicitly instead of being left to the map, because the slice
            // features refer to map points by these numbers.
            SLAM::SourceMapPoint::Ptr point = source->getMapPointSet().createMapPoint(0, ids[i], false, true);
            // Inverse pinhole projection at depth 2: x = 2 * (u - cx) / f, and likewise for y.
            // Seen from the identity pose the point falls back on its own pixel, so position and
            // observation agree; the third id, for instance, sits at pixel (120, 100) with the
            // default firstU.
            point->setPosition(Vec3F(2.0f * (pixel.getItem(0) - BridgeTest::kCx) / BridgeTest::kFocal,
                                     2.0f * (pixel.getItem(1) - BridgeTest::kCy) / BridgeTest::kFocal, 2.0f));
            source->getMapPointSet().addMapPoint(point);
            BridgeTest::observeAt(point.get(), k, pixel);
        }
    }
    // The first map update, once the bridge finds the map initialised: it asks
    // the map only while the map's lock is free, and the mapper's other threads
    // may still hold it after an edit (the update is skipped until then).
    bool firstUpdate(const VIO::FeatureDataVIOtoSLAM& features) {
        // Success needs both a true return and at least one sighting, which tells a real update
        // from a skipped one. The features must therefore include a tracked one, or the wait runs
        // to its limit and fails. Skipped attempts must leave the statistics alone, since the
        // caller expects counts of exactly one after an unknown number of tries.
        return VkTest::becomesTrueWithin(VkTest::kReturnLimit, [&] {
            return bridge->makeMapUpdateData(results, features, bridgeCopy, 0, 0) && !bridge->getSightings().empty();
        });
    }
    // Hands the given copy straight to the population step, bypassing the bridge's own map
    // checkout. The camera pose is put back to identity first, so a pose set earlier has no
    // influence.
    void populate(const SLAM::Map& copy) {
        results.cameraPose = SE3Pose();
        VIO::IVIOMapping::Attr_PostTrack_In in;
        in.results = &results;
        bridge->procPopulateMapperData(in, copy);
    }

    // Members are destroyed in reverse order, so the capture, declared first, outlives the bridge
    // and still receives what it logs while shutting down. The working directory is likewise left
    // before the temporary folder goes.
    VkTest::LogCapture log;
    VkTest::TempDir temp;
    VkTest::ScopedWorkingDir workingDir;
    std::unique_ptr<AR::Common::ConfigNode> tree;
    SLAM::MapCopier copier;
    SLAM::Map bridgeCopy;
    std::unique_ptr<VIOMap::SimplifiedVIOMapping> bridge;
    VIO::SLAMMapperData* record = nullptr;
    VIO::Results results;
};

TEST_F(SimplifiedBridgeTest, InitForcesTheLoopCloserAndItsMapSettings) {
    // The tree asks for the opposite of the settings under test (loop closer off, 100 keyframes,
    // copying around the pose on), so the expectations below can hold only if the bridge overrides
    // the configuration, not because a default happens to match.
    start(
        "<SFConfig/><Vesko><SLAM><Mapper><AsynchronousMapperTaskManager><LoopCloser enabled=\"false\"/>"
        "</AsynchronousMapperTaskManager><SynchronousTasks><KeyframeRemoverSyncTask maxKeyframes=\"100\"/>"
        "</SynchronousTasks><MapManager useCopyAroundPose=\"true\"/></Mapper></SLAM></Vesko>");
    const SLAM::Config_Vesko& c = bridge->getConfig();
    EXPECT_TRUE(c.Mapper.AsynchronousMapperTaskManager.LoopCloser.enabled);
    EXPECT_EQ(400, c.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.maxKeyframes);
    EXPECT_FALSE(c.Mapper.MapManager.useCopyAroundPose);
    EXPECT_TRUE(c.isVIOMapping);
    EXPECT_TRUE(c.keyframePointDecisionFlag);
    ASSERT_NE(nullptr, bridge->getMapper());
    // The setting alone does not prove that the task was made, so the mapper's task list is
    // searched as well.
    const SLAM::Mapper::LoopCloser* loopCloser = loopCloserOf(*bridge->getMapper());
    ASSERT_NE(nullptr, loopCloser);
    // Without a relocator the map is made as usual and the loop closer has no detector.
    EXPECT_EQ(nullptr, loopCloser->getLoopDetector());
    ASSERT_NE(nullptr, bridge->getCurrentSourceMap());
    EXPECT_TRUE(bridge->getCurrentSourceMap()->getMapId().isValid());
    EXPECT_EQ(0, log.allAsserts());
}

// Refused before a map exists: the tracker has no map to feed, and a new map
// is refused the same way.
TEST_F(SimplifiedBridgeTest, StereoMappingIsRefusedWithoutAMapOrAJsonLog) {
    EXPECT_FALSE(BridgeTest::initMapping(
        *bridge,
        "<SFConfig><Logging logToJSON=\"true\" JSONfilename=\"run.json\"/></SFConfig>"
        "<Vesko><SLAM><Mapper><Stereo enabled=\"true\"/></Mapper></SLAM></Vesko>",
        BridgeTest::rig(2), tree));
    // The cameras are already stored when initialisation is refused, so a failed start does not
    // leave the bridge as it was before the call.
    EXPECT_EQ(2u, bridge->getCameras().size());
    // The densifier is not mentioned in this tree, so its 1 is the default setting, while the loop
    // closer's 1 is forced.
    EXPECT_EQ(1, log.countEnding("ERROR: One or more of the following tasks is not supported for stereo: LoopCloser "
                                 "(enabled = 1), MapPointsDensifier (enabled = 1)"));
    EXPECT_EQ(1, log.count("!loopCloser && !densifier"));
    EXPECT_EQ(nullptr, bridge->getCurrentSourceMap());
    EXPECT_FALSE(bridge->isJsonLogOpen());
    // The mapper's log name is derived from the configured one, run.json becoming runMapper.json.
    // The path is relative, so it is looked up in the test's own folder, and the refusal must come
    // before the file is created.
    EXPECT_FALSE(std::ifstream("runMapper.json").good());
    EXPECT_FALSE(bridge->startNewMap());
    EXPECT_EQ(1, log.countEnding("DEBUG: SimplifiedVIOMapping::startNewMap()"));
    // The log is not cleared after the first attempt, so a count of one also shows that
    // initialisation itself did not write this line.
    EXPECT_EQ(1, log.countEnding("ERROR: Failed creating new map"));
    EXPECT_EQ(nullptr, bridge->getCurrentSourceMap());
}

TEST_F(SimplifiedBridgeTest, TwoCamerasWithoutLoopCloserOrDensifierWouldStillBeRefused) {
    // The loop closer is forced on whatever the tree says.
    EXPECT_FALSE(BridgeTest::initMapping(*bridge,
                                         "<SFConfig/><Vesko><SLAM><Mapper><Stereo enabled=\"true\"/>"
                                         "<AsynchronousMapperTaskManager><MapPointsDensifier enabled=\"false\"/>"
                                         "<LoopCloser enabled=\"false\"/></AsynchronousMapperTaskManager>"
                                         "</Mapper></SLAM></Vesko>",
                                         BridgeTest::rig(2), tree));
    // The densifier's 0 shows that its setting is respected; the loop closer on its own is enough
    // for the refusal.
    EXPECT_EQ(1, log.countEnding("LoopCloser (enabled = 1), MapPointsDensifier (enabled = 0)"));
}

TEST_F(SimplifiedBridgeTest, EveryNewMapHandsTheLoopDetectorToTheMapper) {
    // This local is destroyed before the fixture's bridge, so the test ends with reset(), which
    // makes the bridge let go of its references while the relocator still exists.
    VIOMap::SLAMRelocator relocator(nullptr);
    const AR::Common::SmartPtr<Relocator::ILoopDetector> detector = relocator.getLoopDetector();
    // The relocaliser's faces share one count.
    bridge->setRelocatorFeatureDatabase(relocator.getRelocatorFeatureDatabase());
    // The baseline is taken after the database was set and with the local detector pointer held,
    // so both references are already counted. Setting the detector then adds exactly one.
    const int before = detector->getRefCount();
    bridge->setLoopDetector(detector);
    // The same one again takes no second reference.
    bridge->setLoopDetector(detector);
    EXPECT_EQ(before + 1, detector->getRefCount());
    start();
    const SLAM::Mapper::LoopCloser* loopCloser = loopCloserOf(*bridge->getMapper());
    ASSERT_NE(nullptr, loopCloser);
    EXPECT_EQ(detector.get(), loopCloser->getLoopDetector());
    const int withMapper = detector->getRefCount();
    // The mapper takes references of its own at start. How many is left open here; the value is
    // kept to compare with the count after the next map.
    EXPECT_GT(withMapper, before + 1);
    EXPECT_TRUE(bridge->startNewMap());
    // The same loop closer object is asked again: a new map replaces the map and not the mapper or
    // its tasks. The unchanged count below shows that the detector is handed over again without
    // piling up references.
    EXPECT_EQ(detector.get(), loopCloser->getLoopDetector());
    EXPECT_EQ(withMapper, detector->getRefCount());
    bridge->reset();
    EXPECT_EQ(1, log.countEnding("INFO: SimplifiedVIOMapping::reset()"));
    EXPECT_FALSE(bridge->getLoopDetector());
    // The database reference went too.
    EXPECT_EQ(before - 1, detector->getRefCount());
}

TEST_F(SimplifiedBridgeTest, MappingStartsAtThirtyFiveDistinctNewPoints) {
    start();
    struct Case {
        const char* name;
        int features;
        int distinct;
        bool enough;
    };
    // The threshold of 35 is tried from both sides. The last case separates the two counts: 40
    // features with ids i % 34 repeat ids 0 to 5, so 40 features are logged for the camera but 34
    // distinct ids decide, and mapping does not start.
    const Case cases[] = {
        {"35 ids", 35, 35, true},
        {"34 ids", 34, 34, false},
        {"40 features of 34 ids", 40, 34, false},
    };
    for (const Case& c : cases) {
        // The log counts below are per case, so earlier cases' lines must go.
        log.clear();
        VIO::FeatureDataVIOtoSLAMVector features;
        features.resize(1);
        for (int i = 0; i < c.features; ++i) features[0].sliceFeatures.push_back(slice(i % c.distinct, 1, -1));
        // A map point, an untracked point and a point without position do not count.
        features[0].sliceFeatures.push_back(slice(900, 1, 3));
        features[0].sliceFeatures.push_back(slice(901, 0, -1));
        features[0].sliceFeatures.push_back(slice(902, 1, -1, Vec3F(0, 0, 2), false));
        EXPECT_EQ(c.enough, bridge->hasEnoughNewMapPoints(features, 1)) << c.name;
        // The id set has to be rebuilt on each call. Ids 0 to 33 of the second case all occur in
        // the first, so a set carried over would still hold 35 and the case would pass the
        // threshold.
        EXPECT_EQ(size_t(c.distinct), bridge->getTemporaries().IDsinVIO.size()) << c.name;
        EXPECT_EQ(1, log.countEnding("DEBUG: SimplifiedVIOMapping::hasEnoughNewMapPoints() - camera 0, Num new map pts " +
                                     std::to_string(c.features)))
            << c.name;
        EXPECT_EQ(1, log.countEnding("DEBUG: SimplifiedVIOMapping::hasEnoughNewMapPoints() - # new map points " +
                                     std::to_string(c.distinct)))
            << c.name;
        EXPECT_EQ(c.enough ? 0 : 1, log.countEnding("DEBUG: SimplifiedVIOMapping::hasEnoughNewMapPoints() - Mapping "
                                                    "not started because too few map points"))
            << c.name;
    }
}

// Unlike the start test, which counts distinct ids, the correspondences keep duplicates: id 5
// given twice yields two entries in feature order, while the id set holds it once.
TEST_F(SimplifiedBridgeTest, TheMapInitialiserTakesEveryTrackedNewPoint) {
    start();
    results.cameraPose = SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.0f, 0.0f, 1.0f));
    VIO::FeatureDataVIOtoSLAMVector features;
    features.resize(1);
    features[0].sliceFeatures.push_back(slice(5, 1, -1, Vec3F(0, 0, 2)));
    features[0].sliceFeatures.push_back(slice(5, 1, -1, Vec3F(0, 0, 3)));  // the same id again
    features[0].sliceFeatures.push_back(slice(6, 1, 4));                   // a map point
    features[0].sliceFeatures.push_back(slice(7, 0, -1));                  // not tracked
    VIOMap::VIOMapping::CorrespondenceVectorVector correspondences;
    // The caller sizes both vectors, one entry per camera, before the call fills them.
    correspondences.resize(1);
    VIOMap::VIOMapping::KeyframeCreatorCommand_MapInitializerVector requests;
    requests.resize(1);
    ASSERT_TRUE(bridge->initializeUsingExternalPoseFromTarget(results, features, correspondences, requests, 1));
    ASSERT_EQ(2u, correspondences[0].size());
    EXPECT_EQ(5, correspondences[0][0].metadata);
    EXPECT_EQ(Vec3F(0, 0, 2), correspondences[0][0].object);
    EXPECT_EQ(features[0].sliceFeatures[0].measuredUndistorted, correspondences[0][0].observation);
    EXPECT_EQ(5, correspondences[0][1].metadata);
    EXPECT_EQ(Vec3F(0, 0, 3), correspondences[0][1].object);
    EXPECT_EQ(1u, bridge->getTemporaries().IDsinVIO.size());
    EXPECT_EQ(int32_t(SLAM::KeyframeCreatorCommand_MapInitializer::TARGET), requests[0].requestType);
    // The request points into the caller's vector and holds no copy, so correspondences must
    // neither be resized nor destroyed while the requests are in use.
    EXPECT_EQ(&correspondences[0], requests[0].modelCorrs);
    EXPECT_TRUE(requests[0].forceAddModelCorrs);
    EXPECT_EQ(results.cameraPose.translation(), requests[0].worldInCamera.translation());
    EXPECT_EQ(1, log.countEnding("INFO: VIOMapping::initializeUsingExternalPoseFromTarget"));
    EXPECT_EQ(1, log.countEnding(
                     "INFO: SimplifiedVIOMapping::initializeUsingExternalPoseFromTarget - cam 0, corr IS 0, corr OOS 0"));
}

TEST_F(SimplifiedBridgeTest, SightingsOfTrackedSliceFeaturesStatisticsOfMapPoints) {
    start();
    std::vector<int> ids = {1, 3, 5};
    editBridgeMap([&](SLAM::SourceMap* source) { pointsWithIds(source, ids); });
    // The body sits at (0, 0, -1), and a sighting's direction is the unit vector from the point to
    // the body. For (0, 0, 2) the difference is (0, 0, -3), giving (0, 0, -1); for (0, 1, 1) it is
    // (0, -1, -2), which is divided by the square root of 5.
    results.bodyPose = SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.0f, 0.0f, -1.0f));
    VIO::FeatureDataVIOtoSLAM f;
    f.sliceFeatures.push_back(slice(1, 1, 2, Vec3F(0, 0, 2)));    // tracked map point
    f.sliceFeatures.push_back(slice(3, 0, 2));                    // untracked map point: tested
    f.sliceFeatures.push_back(slice(77, 1, 2, Vec3F(0, 1, 1)));   // tracked, not in the copy
    f.sliceFeatures.push_back(slice(79, 0, 2));                   // untracked, not in the copy
    f.sliceFeatures.push_back(slice(81, 2, -1, Vec3F(1, 0, 0)));  // tracked new point
    ASSERT_TRUE(firstUpdate(f));
    const SLAM::MapPoint::SightingVector& s = bridge->getSightings();
    // The tracked features 1, 77 and 81 give sightings in input order, whether or not the copy
    // knows them; 77 and 81 can take their position only from the slice feature. The untracked 3
    // and 79 give none.
    ASSERT_EQ(3u, s.size());
    EXPECT_EQ(1u, s[0].mapPointId);
    EXPECT_EQ(Vec3F(0, 0, -1), s[0].direction);
    EXPECT_EQ(77u, s[1].mapPointId);
    const float r = 1.0f / std::sqrt(5.0f);
    EXPECT_NEAR(-r, s[1].direction.getItem(1), 1e-6f);
    EXPECT_NEAR(-2.0f * r, s[1].direction.getItem(2), 1e-6f);
    EXPECT_EQ(81u, s[2].mapPointId);
    VIOMap::MapPointManager& manager = bridge->getMapPointManager();
    // Looks the point up in bridgeCopy first, so it is meant for ids that exist there: 1, 3 and 5.
    const auto stat = [&](uint32_t id) {
        return manager.getMapPointStatistic(bridgeCopy.getMapPoint(SLAM::MapPointId::UniqueId(id)));
    };
    EXPECT_EQ(1u, stat(1).numTracked);
    EXPECT_EQ(0u, stat(1).numNotTracked);
    EXPECT_EQ(0u, stat(3).numTracked);
    EXPECT_EQ(1u, stat(3).numNotTracked);
    // Point 5 is in the map but no feature names it, so it counts neither as tracked nor as
    // missed.
    EXPECT_EQ(0u, stat(5).numTracked + stat(5).numNotTracked);
    EXPECT_EQ(0, log.allAsserts());

    // A slice feature without position is reported and still used.
    VIO::FeatureDataVIOtoSLAM g;
    g.sliceFeatures.push_back(slice(1, 1, 2, Vec3F(0, 0, 2), false));
    ASSERT_TRUE(bridge->makeMapUpdateData(results, g, bridgeCopy, 1, 0));
    EXPECT_EQ(1, log.count("sliceFeature.has3DPos"));
    // Statistics add up over updates: the second tracked feature for point 1 raises its count from
    // 1 to 2, even without a position.
    EXPECT_EQ(2u, stat(1).numTracked);
}

TEST_F(SimplifiedBridgeTest, TrackingResultsOfSliceFeaturesWithAndWithoutRebuiltMapFeatures) {
    start();
    editBridgeMap([&](SLAM::SourceMap* source) { pointsWithIds(source, {1, 3, 5, 7}); });
    // Here the translation is added to world positions, so points at depth 2 lie at depth 3 from
    // the camera.
    results.cameraPose = SE3Pose(AR::Math::Matrix33F(AR::Math::IdentityMatrix(3)), Vec3F(0.0f, 0.0f, 1.0f));
    VIO::FeatureDataVIOtoSLAM f;
    // The position (9, 9, 9) is far from the map's own, so a mean depth of 3 further down shows
    // that the depth comes from the map copy and not from the feature.
    f.sliceFeatures.push_back(slice(1, 1, 2, Vec3F(9, 9, 9)));  // observed, its map position's depth
    f.sliceFeatures.push_back(slice(3, 2, 5));                  // observed whatever the camera
    VIO::VIOSliceFeatureData fresh = slice(20, 1, -1, Vec3F(0.1f, 0, 1.5f));
    // Inverse depth 0.5 means depth 2, chosen to differ from the position's z of 1.5 so that the
    // candidates' mean depth reveals which of the two is used.
    fresh.inverseDepth = 0.5f;
    f.sliceFeatures.push_back(fresh);                           // candidate
    f.sliceFeatures.push_back(slice(21, 1, -1, Vec3F(), false));  // no position, no map point: nothing
    f.sliceFeatures.push_back(slice(22, 1, 3));                 // not in the copy: nothing
    f.sumMapPointObservations = 9;

    SLAM::KeyframeCreatorCommand_Selector selector;
    ASSERT_TRUE(bridge->makeOnlyTrackingResults(false, results, f, bridgeCopy, selector, 0));
    // This reference belongs to the first call's results. After the later calls the results are
    // fetched through the selector again.
    const SLAM::TrackingResults& r = *selector.trackingResults;
    ASSERT_EQ(2u, r.matchedMapPoints.size());
    EXPECT_EQ(1u, r.matchedMapPoints[0].mapPointId);
    EXPECT_EQ(SLAM::ObservedMapPoint::STATUS_FOUND, r.matchedMapPoints[0].status);
    EXPECT_EQ(f.sliceFeatures[0].measuredPix, r.matchedMapPoints[0].posPix);
    EXPECT_EQ(f.sliceFeatures[0].measuredUndistorted, r.matchedMapPoints[0].posCam);
    // The matched entry's position stays zero; neither the feature's nor the map's position is
    // written there.
    EXPECT_EQ(Vec3F(0, 0, 0), r.matchedMapPoints[0].position);
    EXPECT_EQ(3u, r.matchedMapPoints[1].mapPointId);
    ASSERT_EQ(1u, r.mapPointCandidates.size());
    EXPECT_EQ(20, r.mapPointCandidates[0].requestedId);
    EXPECT_EQ(0, r.mapPointCandidates[0].code);
    EXPECT_EQ(fresh.pos3D, r.mapPointCandidates[0].position);
    EXPECT_EQ(1u, r.numMapPointCandidates);
    EXPECT_FLOAT_EQ(2.0f, r.meanDepthMapPointCandidates);
    // 5 and 7 are in view and named by no feature; all four points lie at
    // depth 2 + 1 from the camera.
    ASSERT_EQ(2u, r.untestedVisibleMapPoints.size());
    EXPECT_FLOAT_EQ(3.0f, r.meanDepthTrackedMapPoints);
    // Integer division of the observation sum by the matched plus the untested visible points: 9 /
    // (2 + 2) = 2. With the flag set to true below, the untested points drop out and it becomes 9
    // / 2 = 4.
    EXPECT_EQ(9 / 4, bridge->getKPI().counterC);
    EXPECT_EQ(1, log.countEnding("Number of map points tracked by VIO = 2, map points tracked by IS = 0, map Points "
                                 "tracked by OOS = 0, new map point candidates from VIO = 1"));
    EXPECT_EQ(0, log.count("sliceFeature.numTrackedCams"));

    ASSERT_TRUE(bridge->makeOnlyTrackingResults(true, results, f, bridgeCopy, selector, 0));
    EXPECT_EQ(0u, selector.trackingResults->untestedVisibleMapPoints.size());
    EXPECT_EQ(2u, selector.trackingResults->matchedMapPoints.size());
    EXPECT_EQ(9 / 2, bridge->getKPI().counterC);

    // A tracked-camera value other than 1 or 2 is reported and the feature used.
    VIO::FeatureDataVIOtoSLAM g;
    g.sliceFeatures.push_back(slice(1, 3, 2));
    ASSERT_TRUE(bridge->makeOnlyTrackingResults(true, results, g, bridgeCopy, selector, 0));
    EXPECT_EQ(1, log.count("sliceFeature.numTrackedCams > 0 && sliceFeature.numTrackedCams < 3"));
    EXPECT_EQ(1u, selector.trackingResults->matchedMapPoints.size());
}

TEST_F(SimplifiedBridgeTest, TheLargestEvenIdAndTheLoopClosureRevisionGoWithTheMapPoints) {
    start();
    struct Case {
        const char* name;
        std::vector<int> ids;
        int loopClosures;
        int maxEven;
    };
    // In the first case 13 is the largest id but 10 the largest even one. The second has no even
    // id and must give 0, which also shows that the 10 from the case before is not carried over.
    const Case cases[] = {
        {"7, 8, 10, 13", {7, 8, 10, 13}, 2, 10},
        {"odd ids only", {21, 23, 25}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SLAM::Map copy;
        // The map is made and released by the class's static functions, hence the custom deleter.
        // It stands apart from the bridge's mapper, so no mapper thread works on it while the test
        // edits it.
        std::unique_ptr<SLAM::SourceMap, void (*)(SLAM::SourceMap*)> owned(SLAM::SourceMap::create(config, nullptr),
                                                                         &SLAM::SourceMap::destroy);
        SLAM::SourceMap* source = owned.get();
        source->getCameras().push_back(SlamMapTest::pinholeCamera());
        pointsWithIds(source, c.ids);
        // Each call raises the loop closer's revision by one; the copy's revision is checked below
        // before the bridge is asked to pass it on.
        for (int i = 0; i < c.loopClosures; ++i) source->incMapRev("LoopCloser", true);
        ASSERT_TRUE(copier.copyAll(*source, copy, "test"));
        ASSERT_EQ(uint32_t(c.loopClosures), copy.getLoopCloserRevision());
        populate(copy);
        ASSERT_EQ(c.ids.size(), bridge->getNumMapPointsPending());
        EXPECT_EQ(c.maxEven, bridge->getMaxEvenMapPointId());
        EXPECT_EQ(c.loopClosures, bridge->getLoopClosureRevision());
        // The record takes both with the points' half.
        BridgeTest::queryCondition(*bridge, record);
        EXPECT_EQ(int32_t(c.ids.size()), record->mapPointsDataSize);
        EXPECT_EQ(c.maxEven, record->maxEvenMapPointId);
        EXPECT_EQ(c.loopClosures, record->loopClosureRevision);
    }
    // Nothing pending: the record keeps its values.
    record->maxEvenMapPointId = 99;
    BridgeTest::queryCondition(*bridge, record);
    EXPECT_EQ(99, record->maxEvenMapPointId);
    // The population line is a DEBUG line whatever the count.
    EXPECT_EQ(2, log.countStartingWith("AR DEBUG: Populated new SliceFeature set from map"));
}

TEST_F(SimplifiedBridgeTest, NoPointCloud) {
    start();
    editBridgeMap([&](SLAM::SourceMap* source) { pointsWithIds(source, {1, 3}); });
    // The map does hold points, so the refusal is not due to an empty map. Revision 5 and count 1
    // are markers that must survive the call, showing that the caller's cloud is left as it was.
    VIO::MapPoint points[2];
    VIO::PointCloud cloud;
    cloud.points = points;
    cloud.capacity = 2;
    cloud.revision = 5;
    cloud.count = 1;
    EXPECT_FALSE(bridge->updatePointCloud(cloud, AR::Math::IdentityMatrix(3)));
    EXPECT_EQ(5, cloud.revision);
    EXPECT_EQ(1, cloud.count);
}

}  // namespace
