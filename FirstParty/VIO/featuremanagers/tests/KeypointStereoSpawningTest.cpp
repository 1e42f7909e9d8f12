// New features of a frame end to end on a rendered stereo pair: detection away
// from tracked features, the quota of each camera, stereo depths against the
// truth, the order of the requests, spawning without stereo, and slice features
// (stereo-matched only, at most 250 per call, none with one camera).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "VIO/testscene/StereoScene.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/stereo/Stereo.h"
#include "VkTest/LogCapture.h"

namespace {

using VIO::DepthEst;
using VIO::KeypointDetector;
using VIO::SE3Pose;
using VIO::Stereo;
using VIO::V2;
using VIO::V3;
using VIOTest::StereoScene;

// Rendered once per process: a fronto-parallel textured plane 2 m ahead.
const StereoScene& scene() {
    // The plane is declared first because the scene is built from it. Function-local statics are
    // constructed on the first call and destroyed in reverse order, so the plane also outlives the
    // scene.
    static const VIOTest::TexturedPlane plane = VIOTest::makeStereoPlane(2.0f, 0.0f, 21u);
    static const StereoScene s(plane);
    return s;
}

// Makes one detection task per listed camera, in the order of the list. Fields not set here keep
// the defaults of TaskPerCamera.
VIO::TaskPerCameraVector detectIn(std::initializer_list<int> cameras) {
    VIO::TaskPerCameraVector tasks;
    for (const int c : cameras) {
        VIO::TaskPerCamera task;
        task.cameraIdx = c;
        task.detectKeypoints = 1;
        tasks.push_back(task);
    }
    return tasks;
}

float distance(const V2& a, const V2& b) {
    return std::hypot(a.getItem(0) - b.getItem(0), a.getItem(1) - b.getItem(1));
}

// gtest builds a new fixture for each test, so lists, statistics and the id counter start fresh.
// The features list holds raw pointers to objects taken from the pool.
struct NewFeatures : public ::testing::Test {
    NewFeatures() {
        // Runs before the test body, so settings a test changes later reach the detector through
        // the &params handed to its calls, not through this init.
        detector.init(&params);
        stereo.init(&params);
    }

    ~NewFeatures() override {
        // The pool is a member and still exists while the destructor body runs, so the objects can
        // go back to it here.
        for (VIO::OutStateFeature* f : features) VIO::releaseToPool(pool, f);
    }

    // Out-of-state features tracked in camera 0 at the pixels, at the true depth.
    void addTracked(const std::vector<V2>& pixels) {
        // Throwaway counters: the fixture's stats stay untouched, so a test's later osFeatAdded
        // counts just the features of the call under test.
        int duplicates = 0;
        VIO::KPI::Stats ignored;
        for (const V2& pixel : pixels) {
            float depth;
            V2 right;
            // A failed ASSERT leaves this helper but not the calling test, which goes on with
            // fewer features unless it checks the list itself.
            ASSERT_TRUE(scene().truth(pixel, depth, right));
            const DepthEst estimate(depth, 0.1f, DepthEst::SET_FROM_STEREO, scene().left().getFrameId());
            // Goes straight to the spawning of one feature, without detection or quota. The
            // fixture's featureId moves on by 2 with each pixel.
            ASSERT_EQ(KeypointDetector::SPAWN_ADDED,
                      detector.spawnOutStateFeature(&params, scene().rig(), pixel, 50u, 0, estimate, features, pool,
                                                    featureId, scene().frame->pyramids, SE3Pose(), ignored,
                                                    duplicates));
        }
    }

    void detectAndSpawn(const VIO::TaskPerCameraVector& tasks) {
        detector.detectKeypointsAndSpawnNewOutStateFeatures(&params, scene().rig(), tasks, stereo, SE3Pose(), inState,
                                                            map, features, pool, featureId, scene().frame->pyramids,
                                                            stats);
    }

    // Counts the requests left in the detector by its last run, matched or not, so call it before
    // the next detection.
    int requestsOf(int camera) const {
        int n = 0;
        for (const Stereo::StereoFeatureMatch& m : detector.getFeaturesToMatch()) n += m.cameraIdx == camera ? 1 : 0;
        return n;
    }

    VIO::SensorFusionParameters params;
    KeypointDetector detector;
    Stereo stereo;
    VIO::OutStateFeaturePool pool;
    VIO::OutStateFeatureVector features;
    VIO::InStateFeatureVector inState;
    VIO::FeatureBasePtrVector map;
    VIO::KPI::Stats stats;
    // The counter is raised by 2 before it is used: from 10 the first feature gets id 12, the next
    // 14, and the counter ends at the last id given.
    int featureId = 10;
};

TEST_F(NewFeatures, AppearAwayFromTrackedOnesWithStereoDepthsNearTheTruth) {
    VkTest::LogCapture log;
    const std::vector<V2> tracked = {V2(200.0f, 160.0f), V2(320.0f, 240.0f), V2(440.0f, 320.0f)};
    addTracked(tracked);
    // Must be read before the spawning, which moves the counter. Three tracked features take it
    // from 10 to 16, so the first new id is 18.
    const int firstNewId = featureId + 2;
    detectAndSpawn(detectIn({0, 1}));

    // New features are appended, so the tracked ones keep the first three places and the loop
    // below can start behind them.
    const uint32_t added = features.size() - uint32_t(tracked.size());
    EXPECT_GT(added, 20u);
    EXPECT_EQ(int(added), stats.osFeatAdded);
    EXPECT_GT(stats.osFeatAddedWithStereo, int(added) / 2);
    EXPECT_GT(stats.keypointsDetected, 0);
    EXPECT_GE(requestsOf(0), 1);
    EXPECT_GE(requestsOf(1), 1);
    // The three tracked features count towards the limit of 100, which leaves room for at most 97
    // new ones.
    EXPECT_LE(features.size(), 100u);

    int checked = 0;
    for (uint32_t k = uint32_t(tracked.size()); k < features.size(); ++k) {
        const VIO::OutStateFeature& f = *features[k];
        EXPECT_EQ(firstNewId + 2 * int(k - tracked.size()), f.getId()) << "ids advance by 2 in spawning order";
        EXPECT_TRUE(stats.ids.find(f.getId()) != stats.ids.end());
        const int c = f.getSourceCameraIndex();
        const V2 pixel = f.getTracks()[uint32_t(c)].getCurrentMeasurement().pix;
        // The tracked pixels and the truth lookup are in camera 0's image, so a feature that
        // started in camera 1 can't be compared with either.
        if (c != 0) continue;
        for (const V2& old : tracked) EXPECT_GT(distance(pixel, old), 4.0f) << "new feature on a tracked one";
        const DepthEst& estimate = f.getTracks()[0].getDepthEstimate();
        // A feature without a stereo match starts at a prior depth, which says nothing about the
        // plane and would fail the comparison.
        if (estimate.depthSource != DepthEst::SET_FROM_STEREO) continue;
        float depth;
        V2 right;
        ASSERT_TRUE(scene().truth(pixel, depth, right));
        // The tolerance is relative: on the plane at 2 m, 5 percent allows an error of 0.1 m.
        EXPECT_LT(std::fabs(estimate.depth - depth), 0.05f * depth) << pixel.getItem(0) << "," << pixel.getItem(1);
        EXPECT_NEAR(depth, f.get3Dlocation().getItem(2), 0.05f * depth);
        ++checked;
    }
    // The loop skips features, so without this count it could pass having compared none.
    EXPECT_GT(checked, 10);
    EXPECT_EQ(1, log.count("spawnNewFeatureTracks: Added "));
    EXPECT_EQ(0, log.allAsserts());
}

TEST_F(NewFeatures, TheQuotaIsTwiceTheFreeSlotsPerCamera) {
    std::vector<V2> grid;
    // Fills rows of 14 pixels, 40 apart in x and 50 in y. The last, k = 96, is in column 12 of row
    // 6, at (520, 340).
    for (int k = 0; grid.size() < 97u; ++k) grid.push_back(V2(40.0f + float(k % 14) * 40.0f, 40.0f + float(k / 14) * 50.0f));
    addTracked(grid);
    // Stops here if the helper gave up early; the numbers below hold only with exactly 97 live
    // features.
    ASSERT_EQ(97u, features.size());
    detectAndSpawn(detectIn({0, 1}));
    // Three slots are free, so each camera may ask for 2 * 3 = 6. Both together may hold up to 12
    // requests, yet only 3 features fit, as the total of 100 shows.
    EXPECT_LE(requestsOf(0), 6);
    EXPECT_LE(requestsOf(1), 6);
    EXPECT_EQ(100u, features.size());
    EXPECT_EQ(3, stats.osFeatAdded);

    // A full list takes no request and no feature; keypoints are still counted.
    VIO::KPI::Stats next;
    // Clears the first call's counts, so a positive keypointsDetected below must come from the
    // second call.
    stats = next;
    const int id = featureId;
    detectAndSpawn(detectIn({0, 1}));
    EXPECT_EQ(0u, detector.getFeaturesToMatch().size());
    EXPECT_EQ(100u, features.size());
    // An unchanged counter shows that no spawning was even tried, since a failed attempt uses up
    // an id too.
    EXPECT_EQ(id, featureId);
    EXPECT_GT(stats.keypointsDetected, 0);
}

TEST_F(NewFeatures, WithoutStereoEveryFeatureStartsAtThePrior) {
    params.StereoCfg.useStereoVIO = false;
    detectAndSpawn(detectIn({0}));
    ASSERT_GT(features.size(), 0u);
    EXPECT_EQ(0, stats.osFeatAddedWithStereo);
    for (const VIO::OutStateFeature* f : features) {
        const DepthEst& estimate = f->getTracks()[0].getDepthEstimate();
        EXPECT_EQ(DepthEst::DEFAULTPRIOR, estimate.depthSource);
        // No in-state feature: the prior is 1.0, its deviation sqrt(3).
        EXPECT_FLOAT_EQ(1.0f, estimate.depth);
        // The deviation is the squared depth times sqrt(3), which keeps the inverse-depth variance
        // at 3: 1 * 1.7320508 here, 4 * 1.7320508 = 6.9282 for a depth of 2.
        EXPECT_FLOAT_EQ(1.7320508f, estimate.depthStd);
    }
}

TEST_F(NewFeatures, RequestsAreOrderedByTheSelectionMethod) {
    params.Features.maxOutState = 400;
    // 1: the order of detection, camera 0's requests before camera 1's.
    params.Features.newOOSFeatureSelectionMethod = 1;
    detectAndSpawn(detectIn({0, 1}));
    const Stereo::StereoFeatureMatchVector& requests = detector.getFeaturesToMatch();
    ASSERT_GT(requests.size(), 4u);
    // A camera index that never falls means the two groups don't mix. The order within one camera
    // isn't checked.
    for (uint32_t k = 1; k < requests.size(); ++k) EXPECT_LE(requests[k - 1].cameraIdx, requests[k].cameraIdx);

    // 0: the matched requests first.
    for (VIO::OutStateFeature* f : features) VIO::releaseToPool(pool, f);
    features.clear();
    stats = VIO::KPI::Stats();
    params.Features.newOOSFeatureSelectionMethod = 0;
    detectAndSpawn(detectIn({0, 1}));
    bool unmatchedSeen = false;
    for (const Stereo::StereoFeatureMatch& m : detector.getFeaturesToMatch()) {
        // Once an unmatched request has been seen, a later match fails: matched, matched,
        // unmatched passes, while matched, unmatched, matched fails at the third.
        EXPECT_FALSE(unmatchedSeen && m.foundMatch());
        unmatchedSeen = unmatchedSeen || !m.foundMatch();
    }
}

TEST_F(NewFeatures, RequestsOfOtherCamerasAreReportedAndKept) {
    VkTest::LogCapture log;
    KeypointDetector::KeypointVec keypoints;
    keypoints.push_back(KeypointDetector::Keypoint(V2(10.0f, 20.0f), 5));
    keypoints.push_back(KeypointDetector::Keypoint(V2(30.0f, 40.0f), 6));
    Stereo::StereoFeatureMatchVector requests;
    // A request already in the list shows that the call appends: 1 + 2 keypoints give 3, with the
    // new ones from index 1.
    requests.push_back(Stereo::StereoFeatureMatch());
    detector.setupFeaturesToMatch(2, keypoints, &params, requests);
    ASSERT_EQ(3u, requests.size());
    // Camera 2 is neither of the two default cameras, so the check is logged once per keypoint,
    // but the requests are still made.
    EXPECT_EQ(2, log.count("sourceCameraIdx_ == DEFAULT_CAM_IDX || sourceCameraIdx_ == DEFAULT_RIGHT_CAM_IDX"));
    EXPECT_EQ(2, requests[1].cameraIdx);
    EXPECT_EQ(V2(30.0f, 40.0f), requests[2].keypoint);
    EXPECT_EQ(6u, requests[2].score);
    EXPECT_FALSE(requests[2].foundMatch());
    EXPECT_EQ(nullptr, requests[2].feature);
    // A new request has no depth of its own: its search range spans the configured limits, with
    // 1.0 as the prediction.
    EXPECT_FLOAT_EQ(params.StereoCfg.minDepth, requests[2].depthRange.getMinDepth());
    EXPECT_FLOAT_EQ(params.StereoCfg.infinityDepth, requests[2].depthRange.getMaxDepth());
    EXPECT_FLOAT_EQ(1.0f, requests[2].depthRange.getPredictedDepth());
}

TEST_F(NewFeatures, AnEmptyRequestListLogsBothLines) {
    VkTest::LogCapture log;
    const Stereo::StereoFeatureMatchVector none;
    // An empty list still produces both summary lines, with zeros. The total is 0 because the
    // fixture's feature list is empty as well.
    detector.spawnNewFeatureTracksNew(&params, scene().rig(), 2.0f, none, features, pool, featureId,
                                      scene().frame->pyramids, SE3Pose(), stats);
    EXPECT_EQ(1, log.countEnding("INFO: Found 0 duplicates out of 0 generate OOS Feat"));
    EXPECT_EQ(1, log.countEnding("INFO: spawnNewFeatureTracks: Added 0 new features from 0 corners, 0 have stereo, "
                                 "new total 0"));
}

// ---- slice features ----

TEST_F(NewFeatures, SliceFeaturesComeOnlyFromStereoMatches) {
    // Slice features are held by value, not as pool pointers, so nothing has to be released. They
    // draw ids from the same counter as the other features.
    AR::Common::Vector<VIO::SliceFeature> slices;
    detector.detectKeypointsAndSpawnNewSliceFeatures(&params, scene().rig(), stereo, SE3Pose(), slices, featureId,
                                                     scene().frame->pyramids, stats);
    ASSERT_GT(slices.size(), 10u);
    EXPECT_LE(slices.size(), 250u);
    // Equal only while the selection isn't cut to 500 keypoints: the statistic counts those found
    // before the cut.
    EXPECT_EQ(int(detector.getSelectedKeypoints().size()), stats.keypointsDetected);
    for (const VIO::SliceFeature& f : slices) {
        EXPECT_EQ(DepthEst::SET_FROM_STEREO, f.getTracks()[0].getDepthEstimate().depthSource);
        EXPECT_NEAR(2.0f, f.get3Dlocation().getItem(2), 0.1f);
    }

    // With one camera no request is matched and no slice feature made.
    const std::unique_ptr<VIOTest::Frame> mono = scene().scene.render(SE3Pose(), 2000000000ull, 1);
    AR::Common::Vector<VIO::SliceFeature> none;
    const int id = featureId;
    detector.detectKeypointsAndSpawnNewSliceFeatures(&params, scene().rig(), stereo, SE3Pose(), none, featureId,
                                                     mono->pyramids, stats);
    EXPECT_EQ(0u, none.size());
    EXPECT_EQ(id, featureId);
    // Requests are still set up, which shows that detection ran and that only the matches are
    // missing.
    EXPECT_GT(detector.getFeaturesToMatch().size(), 0u);
    for (const Stereo::StereoFeatureMatch& m : detector.getFeaturesToMatch()) EXPECT_FALSE(m.foundMatch());
}

TEST_F(NewFeatures, SliceSpawningStopsAt250) {
    Stereo::StereoFeatureMatchVector requests;
    for (const V2& pixel : scene().gridKeypoints(16, 20.0f)) {
        // 300 matched requests are 50 more than the limit, so the limit has to take effect.
        if (requests.size() == 300u) break;
        float depth;
        V2 right;
        if (!scene().truth(pixel, depth, right)) continue;
        Stereo::StereoFeatureMatch m;
        m.cameraIdx = 0;
        m.keypoint = pixel;
        m.score = 40u;
        VIO::PointWithCov point(scene().right().getFrameId());
        point.pix = right;
        point.cam = V2(0.0f, 0.0f);
        point.cov = VIO::M2x2(1e-5f, 0.0f, 0.0f, 1e-5f);
        // Marks the request as matched with the true depth, so spawning is tested without running
        // the stereo matcher. The matched point belongs to the right frame, the keypoint and depth
        // to the left.
        m.setMatchFound(point, DepthEst(depth, 0.02f, DepthEst::SET_FROM_STEREO, scene().left().getFrameId()));
        requests.push_back(m);
    }
    ASSERT_EQ(300u, requests.size());
    // An unmatched request in front: no feature, no id.
    Stereo::StereoFeatureMatch unmatched;
    unmatched.cameraIdx = 0;
    unmatched.keypoint = V2(320.0f, 240.0f);
    unmatched.score = 40u;
    // If the unmatched request used an id, the first slice feature would have id 4 instead of 2.
    requests.insert(requests.begin(), unmatched);

    AR::Common::Vector<VIO::SliceFeature> slices;
    featureId = 0;
    detector.spawnNewSliceFeatureTracksNew(&params, scene().rig()[0], requests, slices, featureId,
                                           scene().frame->pyramids, SE3Pose());
    EXPECT_EQ(250u, slices.size());
    EXPECT_EQ(2, slices[0].getId());
    // From 0 in steps of 2, the 250th feature has id 500. The requests beyond the limit use no
    // ids.
    EXPECT_EQ(500, featureId);
    // Much tighter than the 0.1 m used for matched depths, because these depths are the truth
    // itself.
    for (const VIO::SliceFeature& f : slices) EXPECT_NEAR(2.0f, f.get3Dlocation().getItem(2), 1e-3f);
}

// The robust detector, allowed 1000 points, finds more than 500 keypoints: the
// first 500 in selection order become requests.
TEST_F(NewFeatures, AtMost500KeypointsBecomeSliceRequests) {
    params.Keypointdetector.useRobustFastHarris = true;
    params.Features.maxOutState = 1000;
    // The fixture's detector was initialised before these settings changed, so a second one is
    // initialised with them.
    KeypointDetector robust;
    robust.init(&params);
    AR::Common::Vector<VIO::SliceFeature> slices;
    robust.detectKeypointsAndSpawnNewSliceFeatures(&params, scene().rig(), stereo, SE3Pose(), slices, featureId,
                                                   scene().frame->pyramids, stats);
    // More than 600 found against 500 kept proves that the cut took place; with fewer keypoints
    // the next check would mean little.
    ASSERT_GT(stats.keypointsDetected, 600);
    ASSERT_EQ(500u, robust.getSelectedKeypoints().size());
    // Re-sorting moves the matched requests first; the keypoints are the same 500.
    std::vector<std::pair<float, float>> selected, requested;
    for (const KeypointDetector::Keypoint& k : robust.getSelectedKeypoints()) {
        selected.emplace_back(k.coord.getItem(0), k.coord.getItem(1));
    }
    for (const Stereo::StereoFeatureMatch& m : robust.getFeaturesToMatch()) {
        requested.emplace_back(m.keypoint.getItem(0), m.keypoint.getItem(1));
    }
    EXPECT_LE(requested.size(), 500u);
    std::sort(selected.begin(), selected.end());
    std::sort(requested.begin(), requested.end());
    // std::includes needs both ranges sorted. It tests for a subset, so fewer requests than
    // keypoints are accepted, but coordinates must agree exactly.
    EXPECT_TRUE(std::includes(selected.begin(), selected.end(), requested.begin(), requested.end()));
    EXPECT_EQ(250u, slices.size());
}

}  // namespace
