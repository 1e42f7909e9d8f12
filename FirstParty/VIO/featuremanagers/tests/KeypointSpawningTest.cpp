// New out-of-state features from keypoints: the quota of one camera, the
// default depth estimate, the old points of a camera, the map mask (with
// features predicted outside the image), the masking by map features and the
// spawning of one feature with its id, depth, 3-D point and statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "VIO/testscene/PlaneScene.h"
#include "VIO/testscene/TexturedPlane.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::Common::TimeStamp;
using VIO::DepthEst;
using VIO::FrameId;
using VIO::KeypointDetector;
using VIO::M2x2;
using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

const uint64_t kStamp = 1000000000ull;

// A feature of camera c of the frame, tracked there at pixel.
template <class FEATURE>
void initTrackedAt(FEATURE& feature, const VIOTest::Frame& frame, int c, const V2& pixel, int id) {
    VIO::PointWithCov m(frame.pyramids.getImgPyramid(c).getFrameId());
    m.pix = pixel;
    m.cam = V2(0.0f, 0.0f);
    m.cov = M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
    feature.init(m, V3(0.0f, 0.0f, 2.0f), id, 10u, frame.pyramids, SE3Pose(), SE3Pose());
}

// A map feature of camera c predicted at pixel in the frame's camera c, not tracked there.
void predictAt(VIO::InStateFeature& feature, const VIOTest::Frame& frame, int c, const V2& pixel) {
    initTrackedAt(feature, frame, c, V2(320.0f, 240.0f), 99);
    feature.prepareTrackingNewFrame(FrameId(frame.pyramids.getTimestamp(), c), pixel, true);
}

struct Spawning : public ::testing::Test {
    Spawning() : scene(2), frame(scene.render(SE3Pose(), kStamp)) { detector.init(&params); }

    ~Spawning() override {
        for (VIO::OutStateFeature* f : features) VIO::releaseToPool(pool, f);
    }

    // The keypoint's point on the plane, seen from camera 0 at the identity pose.
    V3 truePoint(const V2& keypoint) const {
        V3 X;
        VIO::PointWithCov m;
        EXPECT_TRUE(scene.firstMeasurement(*frame, SE3Pose(), keypoint, X, m));
        return X;
    }

    KeypointDetector::SpawnResult spawn(const V2& keypoint, const DepthEst& depth, int cameraIdx = 0) {
        return detector.spawnOutStateFeature(&params, scene.rig, keypoint, 50u, cameraIdx, depth, features, pool,
                                             featureId, frame->pyramids, SE3Pose(), stats, duplicates);
    }

    FrameId frameOf(int c) const { return frame->pyramids.getImgPyramid(c).getFrameId(); }

    VIO::SensorFusionParameters params;
    VIOTest::PlaneScene scene;
    std::unique_ptr<VIOTest::Frame> frame;
    KeypointDetector detector;
    VIO::OutStateFeaturePool pool;
    VIO::OutStateFeatureVector features;
    VIO::KPI::Stats stats;
    int featureId = 10;
    int duplicates = 0;
};

TEST(KeypointSpawningTest, QuotaIsTwiceTheFreeSlots) {
    VIO::SensorFusionParameters params;
    struct Case {
        uint32_t live;
        uint32_t quota;
    };
    const Case cases[] = {{0, 200}, {97, 6}, {99, 2}, {100, 0}, {130, 0}};
    for (const Case& c : cases) EXPECT_EQ(c.quota, KeypointDetector::spawnQuota(&params, c.live)) << c.live;
}

TEST(KeypointSpawningTest, DefaultDepthEstimateHasInverseDepthVarianceThree) {
    VkTest::LogCapture log;
    const FrameId frame(TimeStamp::fromNanoSeconds(kStamp), 1);
    const DepthEst estimate = KeypointDetector::makeDefaultDepthEstimate(2.0f, frame);
    EXPECT_FLOAT_EQ(2.0f, estimate.depth);
    EXPECT_FLOAT_EQ(6.9282032f, estimate.depthStd);
    EXPECT_EQ(DepthEst::DEFAULTPRIOR, estimate.depthSource);
    EXPECT_TRUE(estimate.frameId == frame);
    EXPECT_NEAR(3.0, double(estimate.getInverseDepthSD()) * double(estimate.getInverseDepthSD()), 1e-5);
    EXPECT_EQ(0, log.allAsserts());

    // A depth that is not positive is reported and handed back as it is.
    const DepthEst bad = KeypointDetector::makeDefaultDepthEstimate(-1.0f, frame);
    EXPECT_FLOAT_EQ(-1.0f, bad.depth);
    EXPECT_EQ(1, log.count("depthEstValid() && depthStd > 0 && depthStd < INFINITY"));
}

TEST_F(Spawning, FeaturesTakeTheNextIdsTheirDepthAndTheirPointOnTheRay) {
    VkTest::LogCapture log;
    const V2 keypoints[] = {V2(200.0f, 150.0f), V2(420.0f, 260.0f), V2(320.0f, 380.0f)};
    for (int k = 0; k < 3; ++k) {
        const V3 X = truePoint(keypoints[k]);
        // The first from stereo at the true depth, the others at the prior 2.0.
        const DepthEst depth = k == 0 ? DepthEst(X.getItem(2), 0.05f, DepthEst::SET_FROM_STEREO, frameOf(0))
                                      : KeypointDetector::makeDefaultDepthEstimate(2.0f, frameOf(0));
        EXPECT_EQ(KeypointDetector::SPAWN_ADDED, spawn(keypoints[k], depth));
    }
    EXPECT_EQ(16, featureId);
    ASSERT_EQ(3u, features.size());
    EXPECT_EQ(3, stats.osFeatAdded);
    EXPECT_EQ(1, stats.osFeatAddedWithStereo);
    ASSERT_EQ(3u, stats.ids.size());
    for (const int id : {12, 14, 16}) EXPECT_TRUE(stats.ids.find(id) != stats.ids.end()) << id;

    for (int k = 0; k < 3; ++k) {
        const VIO::OutStateFeature& f = *features[uint32_t(k)];
        EXPECT_EQ(12 + 2 * k, f.getId());
        // The point at the estimate's depth along the keypoint's undistorted ray
        // (camera 0 is the reference, at the identity pose).
        const V2 ray = VIOTest::undistortPixel(scene.rig[0].getIntrinsics(), keypoints[k]);
        const float d = k == 0 ? truePoint(keypoints[k]).getItem(2) : 2.0f;
        const V3 expected(d * ray.getItem(0), d * ray.getItem(1), d);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(expected.getItem(i), f.get3Dlocation().getItem(i), 1e-4f);
        EXPECT_NEAR(1.0f / d, f.mTriangulationFilter.getLatestInverseDepthValue(), 1e-5f);
        const DepthEst& estimate = f.getTracks()[0].getDepthEstimate();
        EXPECT_EQ(k == 0 ? DepthEst::SET_FROM_STEREO : DepthEst::DEFAULTPRIOR, estimate.depthSource);
        if (k > 0) {
            // Without stereo: depth standard deviation 4 x 1.7320508, inverse-depth variance 3.
            EXPECT_FLOAT_EQ(6.9282032f, estimate.depthStd);
            EXPECT_NEAR(3.0f, f.mTriangulationFilter.getStateVariance(), 1e-5f);
        }
        // The default measurement covariance diag(v / fx^2, v / fy^2) in normalised units.
        const M2x2 expectedCov = VIO::makeDefaultFeatMeasCov(&params, scene.rig[0]);
        EXPECT_GT(f.getTracks()[0].getCurrentMeasurement().cov.getItem(0, 0), 0.0f);
        EXPECT_NEAR(expectedCov.getItem(0, 0), f.getTracks()[0].getCurrentMeasurement().cov.getItem(0, 0),
                    0.2f * expectedCov.getItem(0, 0));
    }
    EXPECT_EQ(3, log.count("spawnNewFeatureTracks: coordsToMatch[k]="));
    EXPECT_EQ(0, log.allAsserts());
}

TEST_F(Spawning, TheImagesCovarianceEntersInNormalisedUnits) {
    // The image's own covariance of a keypoint is in pixels; a new feature's
    // measurement holds it over the squared focal lengths, as a tracked one does.
    VkTest::LogCapture log;
    params.Measurementnoise.useAdaptCompFeatMeasCov = true;
    const VIO::IntrinsicCamera& intrinsics = scene.rig[0].getIntrinsics();
    const float fx = intrinsics.focalLength.getItem(0);
    const float fy = intrinsics.focalLength.getItem(1);
    const V2 keypoints[] = {V2(200.0f, 150.0f), V2(420.0f, 260.0f)};
    for (const V2& keypoint : keypoints) {
        M2x2 pixelCov;
        detector.computeFeatMeasCov(&params, frame->pyramids.getImgPyramid(0), keypoint, pixelCov);
        ASSERT_GE(pixelCov.getItem(0, 0), 0.0625f);
        ASSERT_GE(pixelCov.getItem(1, 1), 0.0625f);
        const M2x2 expected = detector.newFeatureMeasCov(&params, frame->pyramids.getImgPyramid(0), scene.rig[0],
                                                         keypoint);
        EXPECT_FLOAT_EQ(pixelCov.getItem(0, 0) / (fx * fx), expected.getItem(0, 0));
        EXPECT_FLOAT_EQ(pixelCov.getItem(1, 1) / (fy * fy), expected.getItem(1, 1));
        EXPECT_FLOAT_EQ(pixelCov.getItem(0, 1) / (fx * fy), expected.getItem(0, 1));

        ASSERT_EQ(KeypointDetector::SPAWN_ADDED,
                  spawn(keypoint, KeypointDetector::makeDefaultDepthEstimate(2.0f, frameOf(0))));
        // Through the undistortion's Jacobian, close to the identity near the centre.
        const M2x2& cov = features.back()->getTracks()[0].getCurrentMeasurement().cov;
        const float varX = pixelCov.getItem(0, 0) / (fx * fx), varY = pixelCov.getItem(1, 1) / (fy * fy);
        EXPECT_NEAR(varX, cov.getItem(0, 0), 0.2f * varX);
        EXPECT_NEAR(varY, cov.getItem(1, 1), 0.2f * varY);
    }
    EXPECT_EQ(0, log.allAsserts());
}

TEST_F(Spawning, AFailedInitUsesItsIdAndGivesTheObjectBack) {
    VkTest::LogCapture log;
    // Too close to the border for the feature's first patch.
    const DepthEst depth = KeypointDetector::makeDefaultDepthEstimate(2.0f, frameOf(0));
    EXPECT_EQ(KeypointDetector::SPAWN_FAILED, spawn(V2(1.0f, 1.0f), depth));
    EXPECT_EQ(12, featureId);
    EXPECT_EQ(0u, features.size());
    EXPECT_EQ(0, stats.osFeatAdded);
    EXPECT_EQ(1u, pool.getNumFree());
    EXPECT_EQ(1u, pool.getNumReturns());

    // The next feature reuses that object.
    EXPECT_EQ(KeypointDetector::SPAWN_ADDED, spawn(V2(300.0f, 200.0f), depth));
    EXPECT_EQ(14, featureId);
    EXPECT_EQ(1u, pool.getNumCreated());
    EXPECT_EQ(1, log.countEnding("initSuccess=0"));
}

TEST_F(Spawning, OldPointsOfACameraInTheirOrder) {
    VIO::InStateFeatureVector inState;
    inState.resize(2);
    initTrackedAt(inState[0], *frame, 0, V2(10.0f, 20.0f), 1);
    initTrackedAt(inState[1], *frame, 1, V2(30.0f, 40.0f), 3);
    VIO::InStateFeature mapTracked, mapPredicted, mapOther;
    initTrackedAt(mapTracked, *frame, 0, V2(50.0f, 60.0f), 5);
    predictAt(mapPredicted, *frame, 0, V2(70.0f, 80.0f));
    predictAt(mapOther, *frame, 1, V2(90.0f, 100.0f));
    VIO::FeatureBasePtrVector map;
    for (VIO::FeatureBase* f : {static_cast<VIO::FeatureBase*>(&mapTracked), static_cast<VIO::FeatureBase*>(&mapPredicted),
                                static_cast<VIO::FeatureBase*>(&mapOther)}) {
        map.push_back(f);
    }
    const V2 oosPixel(110.0f, 120.0f);
    ASSERT_EQ(KeypointDetector::SPAWN_ADDED,
              spawn(oosPixel, KeypointDetector::makeDefaultDepthEstimate(2.0f, frameOf(0))));

    auto points = [&]() {
        std::vector<std::pair<float, float>> list;
        for (const V2& p : detector.getOldPoints()) list.emplace_back(p.getItem(0), p.getItem(1));
        return list;
    };
    detector.collectOldPoints(&params, scene.rig, 0, inState, map, features);
    const V2 oosMeasured = features[0]->getTracks()[0].getCurrentMeasurement().pix;
    EXPECT_EQ((std::vector<std::pair<float, float>>{{10.0f, 20.0f}, {oosMeasured.getItem(0), oosMeasured.getItem(1)}}),
              points());

    params.Keypointdetector.maskMapFeatures = true;
    detector.collectOldPoints(&params, scene.rig, 0, inState, map, features);
    EXPECT_EQ((std::vector<std::pair<float, float>>{{10.0f, 20.0f},
                                                    {50.0f, 60.0f},
                                                    {70.0f, 80.0f},
                                                    {oosMeasured.getItem(0), oosMeasured.getItem(1)}}),
              points());
    detector.collectOldPoints(&params, scene.rig, 1, inState, map, features);
    EXPECT_EQ((std::vector<std::pair<float, float>>{{30.0f, 40.0f}, {90.0f, 100.0f}}), points());
}

// Map features predicted beyond or far beyond the image are left out of the map
// mask, which reads unmarked outside it; cells inside are marked and read.
TEST_F(Spawning, TheMapMaskSkipsCellsOutsideIt) {
    VkTest::LogCapture log;
    params.SliceMappingCfg.enabled = true;
    const V2 predicted[] = {V2(8.0f, 13.0f), V2(1250.0f, 20.0f), V2(30.0f, 5000.0f), V2(9000.0f, 9999.0f)};
    std::vector<std::unique_ptr<VIO::InStateFeature>> owned;
    VIO::FeatureBasePtrVector map;
    for (const V2& p : predicted) {
        owned.emplace_back(new VIO::InStateFeature());
        predictAt(*owned.back(), *frame, 0, p);
        map.push_back(owned.back().get());
    }
    const VIO::InStateFeatureVector none;
    detector.collectOldPoints(&params, scene.rig, 0, none, map, features);
    EXPECT_EQ(0u, detector.getOldPoints().size());
    EXPECT_EQ(1, detector.binaryMaskAt(V2(8.0f, 13.0f), 4));
    EXPECT_EQ(1, detector.binaryMaskAt(V2(11.9f, 15.9f), 4));
    EXPECT_EQ(0, detector.binaryMaskAt(V2(12.0f, 13.0f), 4));
    // One cell marked in the whole mask: nothing written past a row's end.
    int marked = 0;
    for (int x = 0; x < 300; ++x) {
        for (int y = 0; y < 300; ++y) marked += detector.binaryMaskAt(V2(4.0f * float(x), 4.0f * float(y)), 4);
    }
    EXPECT_EQ(1, marked);
    for (const V2& outside : {V2(-40.0f, 100.0f), V2(100.0f, -9.0f), V2(1250.0f, 20.0f), V2(30.0f, 5000.0f),
                              V2(9000.0f, 9999.0f), V2(1e9f, 1e9f)}) {
        EXPECT_EQ(0, detector.binaryMaskAt(outside, 4));
    }
    EXPECT_EQ(0, log.allAsserts());

    // A new feature on a marked cell is a map duplicate; one beside it is not.
    const DepthEst depth = KeypointDetector::makeDefaultDepthEstimate(2.0f, frameOf(0));
    ASSERT_EQ(KeypointDetector::SPAWN_ADDED, spawn(V2(9.5f, 14.5f), depth));
    ASSERT_EQ(KeypointDetector::SPAWN_ADDED, spawn(V2(300.0f, 200.0f), depth));
    EXPECT_EQ(1, features[0]->mMapDuplicate);
    EXPECT_EQ(0, features[1]->mMapDuplicate);
    EXPECT_EQ(1, duplicates);

    // Images of 1200 pixels or more are reported; the mask is still written within bounds.
    VIO::FullStereoCameraCalibration large = scene.rig;
    VIO::IntrinsicCamera::Vec2 size(1600.0f, 1300.0f);
    large[0].changeSize(size);
    owned.emplace_back(new VIO::InStateFeature());
    predictAt(*owned.back(), *frame, 0, V2(1500.0f, 1250.0f));
    map.push_back(owned.back().get());
    detector.collectOldPoints(&params, large, 0, none, map, features);
    EXPECT_EQ(1, log.count("cameras[camIdx].getIntrinsics().size()(0) < "
                           "MAXBINARYMASKSIZE*parameters->SliceMappingCfg.levelBinaryMask"));
    EXPECT_EQ(1, log.count("cameras[camIdx].getIntrinsics().size()(1) < "
                           "MAXBINARYMASKSIZE*parameters->SliceMappingCfg.levelBinaryMask"));
    EXPECT_EQ(0, detector.binaryMaskAt(V2(1500.0f, 1250.0f), 4));
    EXPECT_EQ(1, detector.binaryMaskAt(V2(8.0f, 13.0f), 4));
}

// A map feature tracked in camera 1 at a new keypoint's position removes that
// keypoint and flags the in-state feature there.
TEST_F(Spawning, MapFeaturesMaskKeypointsAndFlagInStateFeatures) {
    params.MappingCfg.flagMappedFeatures = true;
    VIO::InStateFeature mapFeature;
    initTrackedAt(mapFeature, *frame, 1, V2(200.0f, 200.0f), 5);
    VIO::FeatureBasePtrVector map;
    map.push_back(&mapFeature);
    VIO::InStateFeatureVector inState;
    inState.resize(2);
    initTrackedAt(inState[0], *frame, 1, V2(201.0f, 199.0f), 1);
    initTrackedAt(inState[1], *frame, 1, V2(500.0f, 400.0f), 3);

    KeypointDetector::KeypointVec& keypoints = detector.getSelectedKeypoints();
    keypoints.clear();
    keypoints.push_back(KeypointDetector::Keypoint(V2(400.0f, 100.0f), 9));
    keypoints.push_back(KeypointDetector::Keypoint(V2(200.0f, 200.0f), 8));
    keypoints.push_back(KeypointDetector::Keypoint(V2(600.0f, 450.0f), 7));
    detector.maskMappedFeatures(&params, scene.rig, 1, inState, map);
    ASSERT_EQ(2u, keypoints.size());
    EXPECT_EQ(9, keypoints[0].score);
    EXPECT_EQ(7, keypoints[1].score);
    EXPECT_TRUE(inState[0].mapped());
    EXPECT_FALSE(inState[1].mapped());

    // Without the setting nothing changes.
    params.MappingCfg.flagMappedFeatures = false;
    inState[0].setMapped(false);
    keypoints.push_back(KeypointDetector::Keypoint(V2(200.0f, 200.0f), 8));
    detector.maskMappedFeatures(&params, scene.rig, 1, inState, map);
    EXPECT_EQ(3u, keypoints.size());
    EXPECT_FALSE(inState[0].mapped());
}

}  // namespace
