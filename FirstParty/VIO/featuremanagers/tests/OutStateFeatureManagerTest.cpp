// The out-of-state feature manager: the four prediction jobs against the inline
// prediction and against the scene's true projections, the predicted depth
// deviation, features that cannot be predicted, tracking on rendered frames,
// counting, pruning, deletion and the reuse of pooled objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "AR/Math/SO3.h"
#include "VIO/testscene/PlaneScene.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/KPI.h"
#include "VIO/filter/Logger.h"
#include "VIO/featuremanagers/OutStateFeatureManager.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::Common::TimeStamp;
using VIO::DepthEst;
using VIO::FrameId;
using VIO::OutStateFeature;
using VIO::OutStateFeatureManager;
using VIO::PointWithCov;
using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;
using VIOTest::Frame;
using VIOTest::PlaneScene;

// Both stamps are in nanoseconds, the unit the tests hand to TimeStamp::fromNanoSeconds; the
// second frame follows the first by 33 ms.
const uint64_t kFirstStamp = 1000000000ull;
const uint64_t kSecondStamp = 1033000000ull;

SE3Pose movedPose() {
    return VIOTest::poseAt(AR::Math::SO3<float>::exp(V3(0.0f, 0.03f, 0.05f)), V3(0.08f, -0.04f, 0.2f));
}

// A rendered plane seen from two poses, rendered once per process.
struct SharedFrames {
    // Both renders read the finished scene, so they are done in the body, after the member
    // initialisers. The first camera pose is the identity, which makes the world frame coincide
    // with the body frame of the first image.
    explicit SharedFrames(int numCameras) : scene(numCameras), pose2(movedPose()) {
        first = scene.render(SE3Pose(), kFirstStamp);
        second = scene.render(pose2, kSecondStamp);
    }

    PlaneScene scene;
    SE3Pose pose2;
    std::unique_ptr<Frame> first;
    std::unique_ptr<Frame> second;
};

// The function-local statics are built at the first call, both of them whichever count is asked
// for, and live until the process ends. A count other than 1 gets the two-camera scene. The frames
// are shared between tests and are therefore handed out const.
const SharedFrames& sharedFrames(int numCameras) {
    static const SharedFrames one(1);
    static const SharedFrames two(2);
    return numCameras == 1 ? one : two;
}

// The shared frames, a state manager with a zero covariance and a manager whose
// features are spawned in the first frame at their true depth.
class ManagerScene {
public:
    // The scene and the frames are references into the shared data, while the state manager, the
    // parameters and the features belong to this object. Two ManagerScene objects in one test
    // therefore start equal and cannot change each other's features.
    explicit ManagerScene(int numCameras = 2)
        : frames(sharedFrames(numCameras)),
          scene(frames.scene),
          pose2(frames.pose2),
          first(*frames.first),
          second(*frames.second),
          stateManager(new VIO::StateManager()) {
        // The whole matrix is cleared, so a predicted depth deviation comes from the feature's own
        // inverse depth alone until a test writes variances into it.
        std::memset(&stateManager->getFullErrorCovarMatrix(VIO::SYMMETRY_NONE), 0, sizeof(VIO::Mnxn));
        // The manager works on this state manager by reference: PredictedDepthDeviation changes
        // the covariance later and expects the next prediction to use it. The state manager is
        // declared before the manager, so it is destroyed after it.
        manager.reset(new OutStateFeatureManager(*stateManager));
        manager->init(&params, scene.rig);
    }

    // A feature at a pixel of the first frame, 5 % depth deviation.
    OutStateFeature* spawn(const V2& pixel) {
        V3 X;
        PointWithCov m;
        // Returns null before anything is taken from the pool or an id is used up. Callers that
        // need the feature must check for it.
        if (!scene.firstMeasurement(first, SE3Pose(), pixel, X, m)) return nullptr;
        // From here until the push_back below the object is in no list, so each way out has to
        // hand it back or pass it on.
        OutStateFeature* f = manager->mFeaturePool.getNewObject();
        // The feature is spawned from the identity pose, and the third coordinate of X serves as
        // its depth. A depth of 2 gets a deviation of 0.1.
        const float depth = X.getItem(2);
        const bool ok = f->init(m, X, DepthEst(depth, 0.05f * depth, DepthEst::SET_FROM_STEREO, m.frameId), 100u,
                                scene.rig[0], first.pyramids, SE3Pose(), SE3Pose(), nextId);
        // Ids run 2, 4, 6 and so on. An id is also used up when init refuses the feature, so ids
        // can have gaps while list positions cannot.
        nextId += 2;
        if (!ok) {
            // A refused object goes back to the pool here, because the list through which the
            // manager reaches its features never gets to see it.
            VIO::releaseToPool(manager->mFeaturePool, f);
            return nullptr;
        }
        // The list keeps the order of the successful spawns. Tests rely on that when they address
        // a feature by index or predict a range of the list.
        manager->mOutStateFeatures.push_back(f);
        return f;
    }

    // A step of 70 gives 7 rows (30 to 450) and 9 columns (30 to 590), 63 attempts in all. Failed
    // spawns are skipped silently, so the number of features has to be read from the list
    // afterwards.
    void spawnGrid(float step) {
        for (float y = 30.0f; y < 460.0f; y += step) {
            for (float x = 30.0f; x < 620.0f; x += step) spawn(V2(x, y));
        }
    }

    // Frame ids differ per camera, so a prediction or a count for camera c has to be asked with
    // the id of that camera's pyramid.
    FrameId secondFrame(int camera) const { return second.pyramids.getImgPyramid(camera).getFrameId(); }

    VIO::SensorFusionParameters params;
    const SharedFrames& frames;
    const PlaneScene& scene;
    const SE3Pose pose2;
    const Frame& first;
    const Frame& second;
    std::unique_ptr<VIO::StateManager> stateManager;
    std::unique_ptr<OutStateFeatureManager> manager;
    int nextId = 2;
};

// Out-of-state tracking asked in both cameras.
VIO::TaskPerCameraVector trackingTasks() {
    // One task per camera, with the entry's position equal to its camera index. The tasks say what
    // is wanted; whether a camera has an image is decided by the pyramids passed along with them.
    VIO::TaskPerCameraVector tasks;
    tasks.resize(2);
    for (int c = 0; c < 2; ++c) {
        tasks[uint32_t(c)].cameraIdx = c;
        tasks[uint32_t(c)].trackOutState = 1;
    }
    return tasks;
}

TEST(OutStateFeatureManagerTest, FourJobsCoverEveryFeatureOnce) {
    struct Case {
        int n;
        int starts[4];
        int counts[4];
    };
    // The first three jobs get equal shares and the fourth takes the rest. Nine features split
    // into 2 + 2 + 2 + 3; six are used up by three shares of 2, which leaves the fourth job empty
    // with its start at 6, one past the last feature.
    const Case cases[] = {{3, {0, 1, 2, 3}, {1, 1, 1, 0}},
                          {4, {0, 1, 2, 3}, {1, 1, 1, 1}},
                          {6, {0, 2, 4, 6}, {2, 2, 2, 0}},
                          {9, {0, 2, 4, 6}, {2, 2, 2, 3}}};
    for (const Case& c : cases) {
        int starts[4], counts[4];
        OutStateFeatureManager::splitIntoJobs(c.n, starts, counts);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(c.starts[k], starts[k]) << c.n << " job " << k;
            EXPECT_EQ(c.counts[k], counts[k]) << c.n << " job " << k;
        }
    }
    // The sweep includes zero features and counts below four, where some jobs must be empty. A
    // feature left out shows as 0 hits and one given to two jobs as 2.
    for (int n = 0; n <= 40; ++n) {
        int starts[4], counts[4];
        OutStateFeatureManager::splitIntoJobs(n, starts, counts);
        std::vector<int> hits(size_t(n), 0);
        for (int k = 0; k < 4; ++k) {
            for (int i = starts[k]; i < starts[k] + counts[k]; ++i) {
                // Checked before the index is used, since a job reaching past n would write
                // outside the hits vector.
                ASSERT_LT(i, n);
                ++hits[size_t(i)];
            }
        }
        for (int i = 0; i < n; ++i) EXPECT_EQ(1, hits[size_t(i)]) << n << " feature " << i;
    }
}

TEST(OutStateFeatureManagerTest, JobsPredictLikeTheInlineLoopAndAtTheTrueProjection) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    // The same sizes as in the table of the split test: an empty last job, equal shares, and a
    // last job larger than the others.
    for (const int n : {3, 4, 6, 9}) {
        ManagerScene jobs;
        ManagerScene inlineLoop;
        for (int i = 0; i < n; ++i) {
            // The pixels run along a diagonal, so no two features share a prediction and a mix-up
            // between list positions would show. For n = 9 the last one is at (500, 338), still
            // well inside the image.
            const V2 pixel(140.0f + 45.0f * float(i), 90.0f + 31.0f * float(i));
            ASSERT_NE(nullptr, jobs.spawn(pixel));
            ASSERT_NE(nullptr, inlineLoop.spawn(pixel));
        }
        for (uint32_t c = 0; c < 2; ++c) {
            const FrameId frame = jobs.secondFrame(int(c));
            jobs.manager->predictFeatures(jobs.pose2, jobs.scene.rig[c], frame);
            // The last two arguments are the first index and the number of features, so this
            // single call covers the whole list in one go.
            inlineLoop.manager->predictFeaturesLambda(inlineLoop.pose2, inlineLoop.scene.rig[c], frame, 0, n);
            for (int i = 0; i < n; ++i) {
                const OutStateFeature& a = *jobs.manager->mOutStateFeatures[uint32_t(i)];
                const OutStateFeature& b = *inlineLoop.manager->mOutStateFeatures[uint32_t(i)];
                const VIO::FeatureBase::TrackInOneCamera& ta = a.getTracks()[c];
                const VIO::FeatureBase::TrackInOneCamera& tb = b.getTracks()[c];
                // Compared exactly, without a tolerance: splitting the list must not change the
                // arithmetic done for a feature, so both paths have to give the same floats.
                EXPECT_EQ(ta.getCurrentPredictedLocationPix(), tb.getCurrentPredictedLocationPix());
                EXPECT_EQ(ta.isInView(), tb.isInView());
                EXPECT_EQ(ta.getDepthEstimate().depth, tb.getDepthEstimate().depth);
                EXPECT_EQ(ta.getDepthEstimate().depthStd, tb.getDepthEstimate().depthStd);

                // The anchor depth is the true one: the prediction is the true projection.
                V2 truth;
                ASSERT_TRUE(jobs.scene.project(a.get3Dlocation(), jobs.pose2, c, truth));
                EXPECT_TRUE(ta.isInView()) << n << " feature " << i << " camera " << c;
                EXPECT_NEAR(truth.getItem(0), ta.getCurrentPredictedLocationPix().getItem(0), 0.02f);
                EXPECT_NEAR(truth.getItem(1), ta.getCurrentPredictedLocationPix().getItem(1), 0.02f);
                // The reference depth is the z coordinate in camera c at the new pose, not the
                // distance to the point. For the second camera this includes its mounting on the
                // body.
                const V3 inCamera = jobs.scene.rig[c].getWorldInCamLocal(jobs.pose2) * a.get3Dlocation();
                EXPECT_NEAR(inCamera.getItem(2), ta.getDepthEstimate().depth, 1e-4f);
                // The features were spawned with SET_FROM_STEREO, so this source and the new frame
                // id show that the prediction really replaced the estimate.
                EXPECT_EQ(DepthEst::PREDICTED, ta.getDepthEstimate().depthSource);
                EXPECT_EQ(frame, ta.getDepthEstimate().frameId);
            }
        }
    }
    EXPECT_EQ(0, log.allAsserts());
}

TEST(OutStateFeatureManagerTest, CaptureAndCallRunsFourJobsForFewFeaturesToo) {
    ManagerScene jobs;
    ManagerScene inlineLoop;
    // Two features cannot fill four jobs, so some jobs have no work and must leave the list
    // untouched.
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(nullptr, jobs.spawn(V2(200.0f + 40.0f * float(i), 200.0f)));
        ASSERT_NE(nullptr, inlineLoop.spawn(V2(200.0f + 40.0f * float(i), 200.0f)));
    }
    const FrameId frame = jobs.secondFrame(0);
    // Called directly instead of through predictFeatures, with the manager itself as the last
    // argument, so that the split into jobs is exercised for a list this short.
    jobs.manager->captureAndCall(jobs.pose2, jobs.scene.rig[0], frame, jobs.manager.get());
    inlineLoop.manager->predictFeaturesLambda(inlineLoop.pose2, inlineLoop.scene.rig[0], frame, 0, 2);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(inlineLoop.manager->mOutStateFeatures[i]->getTracks()[0].getCurrentPredictedLocationPix(),
                  jobs.manager->mOutStateFeatures[i]->getTracks()[0].getCurrentPredictedLocationPix());
        EXPECT_TRUE(jobs.manager->mOutStateFeatures[i]->getTracks()[0].isInView());
    }
}

// Predicted in the frame it was spawned in, from the same pose: p = (x, y, 1) / rho.
TEST(OutStateFeatureManagerTest, PredictedDepthDeviation) {
    ManagerScene s(1);
    OutStateFeature* f = s.spawn(V2(400.0f, 300.0f));
    ASSERT_NE(nullptr, f);
    // One nanosecond later is enough for a frame id different from that of the spawning frame,
    // while the pose stays the same.
    const FrameId frame(TimeStamp::fromNanoSeconds(kFirstStamp + 1), 0);
    // With identity poses for spawning and prediction, world and camera coordinates agree, so p.z
    // is the expected depth and equals 1 / rho.
    const V3 p = f->get3Dlocation();
    const float rho = f->mTriangulationFilter.getLatestInverseDepthValue();
    const float varRho = f->mTriangulationFilter.getStateVariance();

    // Without pose uncertainty only the inverse depth counts: sigma = sigma_rho / rho^2.
    s.manager->predictFeatures(SE3Pose(), s.scene.rig[0], frame);
    const DepthEst& d0 = f->getTracks()[0].getDepthEstimate();
    // From z = 1 / rho follows |dz / drho| = 1 / rho^2. For example, rho = 0.5 and sigma_rho =
    // 0.025 give 0.025 / 0.25 = 0.1 at depth 2. Both checks on d0 come before the next prediction,
    // which overwrites the track's estimate.
    EXPECT_NEAR(std::sqrt(varRho) / (rho * rho), d0.depthStd, 1e-4f);
    EXPECT_NEAR(p.getItem(2), d0.depth, 1e-4f);

    // Position variance a on entries 6-8 and rotation variance b on entries 0-2
    // add a + b (px^2 + py^2) with the identity camera-to-body rotation.
    const float a = 0.01f, b = 0.002f;
    // A reference to the live matrix, so the writes below reach the manager without another call.
    // Only diagonal entries are set, which keeps position and rotation uncorrelated.
    VIO::Mnxn& P = s.stateManager->getFullErrorCovarMatrix(VIO::SYMMETRY_NONE);
    for (size_t i = 6; i <= 8; ++i) P[i][i] = a;
    for (size_t i = 0; i <= 2; ++i) P[i][i] = b;
    const FrameId frame2(TimeStamp::fromNanoSeconds(kFirstStamp + 2), 0);
    s.manager->predictFeatures(SE3Pose(), s.scene.rig[0], frame2);
    const DepthEst& d1 = f->getTracks()[0].getDepthEstimate();
    const float px = p.getItem(0), py = p.getItem(1);
    // Independent contributions add as variances, and the first term is the square of the
    // deviation checked above. A small rotation about x moves the depth by py per radian, one
    // about y by px, and one about z not at all. With px = 0.5 and py = 0.25 the rotation adds
    // 0.002 * 0.3125 = 0.000625 to a = 0.01.
    const float expected = varRho / (rho * rho * rho * rho) + a + b * (px * px + py * py);
    EXPECT_NEAR(std::sqrt(expected), d1.depthStd, 1e-4f);
}

TEST(OutStateFeatureManagerTest, FeaturesThatCannotBePredicted) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    ManagerScene s(1);
    // The order of these spawns fixes the list positions: zero is 0, behind is 1 and outside is 2.
    // The range calls below depend on it.
    OutStateFeature* zero = s.spawn(V2(300.0f, 200.0f));
    OutStateFeature* behind = s.spawn(V2(320.0f, 240.0f));
    OutStateFeature* outside = s.spawn(V2(600.0f, 240.0f));
    ASSERT_TRUE(zero && behind && outside);
    // Inverse depth 0: the ray without a point.
    zero->mTriangulationFilter.resetFilter();
    zero->mTriangulationFilter.setupFilter(SE3Pose(), zero->getInitialCam(), s.scene.rig[0], 0.0f, 1.0f);
    // Taken as a copy, because it is compared with the track's estimate after the prediction has
    // run.
    const DepthEst before = zero->getTracks()[0].getDepthEstimate();

    // Turned half round: the features lie behind the camera.
    const FrameId frame(TimeStamp::fromNanoSeconds(kSecondStamp), 0);
    // Half a turn about y maps z to -z, so points in front of the spawning camera get a negative
    // depth.
    const SE3Pose turned = VIOTest::poseAt(AR::Math::SO3<float>::exp(V3(0.0f, 3.14159265f, 0.0f)), V3(0, 0, 0));
    // Start 1 and count 1 predict the feature behind alone; the other two keep their spawn state
    // for the second pose.
    s.manager->predictFeaturesLambda(turned, s.scene.rig[0], frame, 1, 1);
    // The pixel (-1, -1) stands for a feature without a prediction, and such a feature must not
    // count as in view.
    EXPECT_EQ(V2(-1.0f, -1.0f), behind->getTracks()[0].getCurrentPredictedLocationPix());
    EXPECT_FALSE(behind->getTracks()[0].isInView());

    // Moved 30 cm to the left: the right-hand feature leaves the image.
    const SE3Pose left = VIOTest::poseAt(AR::Math::SO3<float>(), V3(-0.3f, 0.0f, 0.0f));
    s.manager->predictFeaturesLambda(left, s.scene.rig[0], frame, 0, 1);
    s.manager->predictFeaturesLambda(left, s.scene.rig[0], frame, 2, 1);
    EXPECT_EQ(V2(-1.0f, -1.0f), zero->getTracks()[0].getCurrentPredictedLocationPix());
    EXPECT_FALSE(zero->getTracks()[0].isInView());
    // Without a usable point there is no new depth either: the estimate keeps its earlier value
    // and source instead of being overwritten.
    EXPECT_EQ(before.depth, zero->getTracks()[0].getDepthEstimate().depth);
    EXPECT_EQ(before.depthSource, zero->getTracks()[0].getDepthEstimate().depthSource);
    V2 truth;
    s.scene.project(outside->get3Dlocation(), left, 0, truth);
    EXPECT_GT(truth.getItem(0), 640.0f);
    // Unlike the two features above, this one has a valid projection, merely beyond the right edge
    // at 640. Its pixel is therefore still stored, while the view flag is false and the depth
    // estimate stays the one from the spawn.
    EXPECT_NEAR(truth.getItem(0), outside->getTracks()[0].getCurrentPredictedLocationPix().getItem(0), 0.05f);
    EXPECT_FALSE(outside->getTracks()[0].isInView());
    EXPECT_EQ(DepthEst::SET_FROM_STEREO, outside->getTracks()[0].getDepthEstimate().depthSource);
}

TEST(OutStateFeatureManagerTest, TracksIntoTheNextFrameAndCounts) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    ManagerScene s;
    s.spawnGrid(70.0f);
    const int n = int(s.manager->mOutStateFeatures.size());
    // Guards the ratios below, which would say little about a handful of features.
    ASSERT_GT(n, 40);
    const VIO::TaskPerCameraVector tasks = trackingTasks();
    VIO::KPI::Stats stats;
    s.manager->trackFeatures(s.pose2, s.second.pyramids, s.scene.rig, tasks, stats);

    // A feature is tried in a camera exactly when its prediction is in view there, so the
    // statistics must agree with a count made afterwards from the tracks.
    EXPECT_EQ(s.manager->countInView(s.secondFrame(0)), stats.oosTriedTrackL);
    EXPECT_EQ(s.manager->countInView(s.secondFrame(1)), stats.oosTriedTrackR);
    // Integer arithmetic rounds the limits down: with all 63 grid features, more than 47 have to
    // be tried, and of 55 tried at least 49 have to be tracked.
    EXPECT_GT(stats.oosTriedTrackL, n * 3 / 4);
    EXPECT_GE(stats.oosTrackedL, stats.oosTriedTrackL * 9 / 10);
    EXPECT_GE(stats.oosTrackedR, stats.oosTriedTrackR * 9 / 10);
    EXPECT_EQ(s.manager->countTracked(s.secondFrame(0)), stats.oosTrackedL);
    EXPECT_EQ(s.manager->countTracked(s.second.pyramids), stats.osFeatTracked);
    // The count over the whole pyramid set includes the left camera's tracks, so it may exceed the
    // left count but cannot fall below it.
    EXPECT_GE(stats.osFeatTracked, stats.oosTrackedL);
    EXPECT_GE(stats.trackFeaturesOS, 0.0f);

    // Tracked features are measured at their true projections and their filters kept the depth.
    int checked = 0;
    for (const OutStateFeature* f : s.manager->mOutStateFeatures) {
        const VIO::FeatureBase::TrackInOneCamera& t = f->getTracks()[0];
        // Lost features keep no measurement in this frame, so they are left out here and accounted
        // for by the final count.
        if (!t.getTrackStatus(s.secondFrame(0))) continue;
        V2 truth;
        ASSERT_TRUE(s.scene.project(f->get3Dlocation(), s.pose2, 0, truth));
        // Half a pixel is allowed, far more than for a prediction, because the measurement comes
        // from the rendered image. The truth uses the feature's current 3D location, so a filter
        // update that spoiled the depth would show up here as well.
        EXPECT_NEAR(truth.getItem(0), t.getCurrentMeasurement().pix.getItem(0), 0.5f);
        EXPECT_NEAR(truth.getItem(1), t.getCurrentMeasurement().pix.getItem(1), 0.5f);
        EXPECT_GE(f->mTriangulationFilter.getNumUpdates(), 1u);
        ++checked;
    }
    // Shows that the loop checked all the features reported as tracked and did not pass merely by
    // skipping them.
    EXPECT_EQ(stats.oosTrackedL, checked);
}

TEST(OutStateFeatureManagerTest, ACameraWithoutPyramidIsNotTrackedAndNoFeatureWritesNothing) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    ManagerScene s;
    const VIO::TaskPerCameraVector tasks = trackingTasks();
    VIO::KPI::Stats empty;
    // A value that no count can have: were the statistics filled for an empty list, even a 0 would
    // replace it.
    empty.osFeatTracked = -5;
    s.manager->trackFeatures(s.pose2, s.second.pyramids, s.scene.rig, tasks, empty);
    EXPECT_EQ(-5, empty.osFeatTracked);
    EXPECT_EQ(0, empty.oosTriedTrackL);

    ASSERT_NE(nullptr, s.spawn(V2(300.0f, 200.0f)));
    ASSERT_NE(nullptr, s.spawn(V2(350.0f, 250.0f)));
    // This frame is rendered with one camera, while the tasks and the rig still name two. The
    // missing image has to be noticed from the pyramids.
    const std::unique_ptr<Frame> noRight = s.scene.render(s.pose2, kSecondStamp, 1);
    VIO::KPI::Stats stats;
    s.manager->trackFeatures(s.pose2, noRight->pyramids, s.scene.rig, tasks, stats);
    for (const OutStateFeature* f : s.manager->mOutStateFeatures) {
        // The tracks of the camera without an image are marked as not predicted rather than left
        // as they were at the spawn, so they cannot be taken for current ones.
        EXPECT_EQ(V2(-1.0f, -1.0f), f->getTracks()[1].getCurrentPredictedLocationPix());
        EXPECT_FALSE(f->getTracks()[1].isInView());
        EXPECT_TRUE(f->getTracks()[0].isInView());
    }
    EXPECT_EQ(0, stats.oosTriedTrackR);
    EXPECT_EQ(2, stats.oosTriedTrackL);
}

// Features of the 100 x 100 test pyramid for the list rules.
class ListRules : public ::testing::Test {
protected:
    ListRules() : manager(stateManager) {}

    void SetUp() override {
        // The calibration is filled before init is called with it, and add() later takes camera 0
        // from the same rig.
        rig.push_back(VIO::FullCamera::makeEmptyInitCameraForTesting());
        manager.init(&params, rig);
    }

    OutStateFeature* add(int id) {
        OutStateFeature* f = manager.mFeaturePool.getNewObject();
        // CountsInViewAndTracked asks for this same stamp, 99, so both places have to change
        // together.
        PointWithCov m(FrameId(TimeStamp::fromNanoSeconds(99), 0));
        // The pixel, the normalised coordinates (0, 0) and the point (0, 0, 2) below describe the
        // same ray, the optical axis through the middle of the image.
        m.pix = V2(50.0f, 50.0f);
        m.cam = V2(0.0f, 0.0f);
        m.cov = VIO::M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns one.
        EXPECT_TRUE(f->init(m, V3(0.0f, 0.0f, 2.0f), DepthEst(2.0f, 0.5f, DepthEst::DEFAULTPRIOR, m.frameId), 10u,
                            rig[0], pyramids, SE3Pose(), SE3Pose(), id));
        manager.mOutStateFeatures.push_back(f);
        return f;
    }

    // The ids come in list order, so a comparison checks the order as well as the content.
    std::vector<int> ids() const {
        std::vector<int> out;
        for (const OutStateFeature* f : manager.mOutStateFeatures) out.push_back(f->getId());
        return out;
    }

    VIO::SensorFusionParameters params;
    VIO::FullStereoCameraCalibration rig;
    VIO::ImgPyramids pyramids = VIO::ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    VIO::StateManager stateManager;
    OutStateFeatureManager manager;
    VIO::Logger logger;
};

TEST_F(ListRules, PruningRemovesOldUsedLostAndPromotedFeatures) {
    OutStateFeature* young = add(1);
    OutStateFeature* old = add(2);
    OutStateFeature* used = add(3);
    OutStateFeature* promoted = add(4);
    OutStateFeature* lost = add(5);
    // Each feature but the first breaks a single rule, so a rule that did not work would leave
    // exactly its own id in the list. The lengths 29 and 30 enclose the age limit: 29 stays and 30
    // goes.
    young->mTrajectoryLength = 29;
    old->mTrajectoryLength = 30;
    used->mNumSlidingWindowUpdates = 1;
    promoted->mAddedToState = true;
    lost->getTracks()[0].setTrackStatus(false);
    manager.pruneFeatures(&logger, 0);
    EXPECT_EQ(std::vector<int>({1}), ids());
    // Each removed feature was measured in one frame.
    EXPECT_EQ(4u, logger.getTrackLengthCount(0));
    // Pruned objects go back to the pool instead of being destroyed.
    EXPECT_EQ(4u, manager.mFeaturePool.getNumFree());

    // Kept for the map, a used feature stays.
    params.Delaylineupdate.keepOutStateFeatTillMap = true;
    OutStateFeature* kept = add(6);
    kept->mNumSlidingWindowUpdates = 1;
    manager.pruneFeatures(&logger, 0);
    // Feature 1 is still at length 29 and survives a second pruning, so pruning itself does not
    // age the features.
    EXPECT_EQ(std::vector<int>({1, 6}), ids());
}

TEST_F(ListRules, ResetReturnsEveryFeatureAndTheLastReleasedComesBackFirst) {
    add(1);
    add(2);
    OutStateFeature* third = add(3);
    EXPECT_EQ(3u, manager.mFeaturePool.getNumCreated());
    manager.reset();
    EXPECT_TRUE(manager.mOutStateFeatures.empty());
    EXPECT_EQ(3u, manager.mFeaturePool.getNumReturns());
    // The list is released from front to back and the pool hands out the last returned object
    // first, which makes this the third feature.
    OutStateFeature* next = manager.mFeaturePool.getNewObject();
    EXPECT_EQ(third, next);
    // Released objects are cleared for the next spawn.
    EXPECT_EQ(-1, next->getId());
    EXPECT_EQ(0u, next->mTrajectoryLength);
    // The object was reused: the pool has still created three.
    EXPECT_EQ(3u, manager.mFeaturePool.getNumCreated());
    // This object was never put in the list, so the test has to return it itself.
    VIO::releaseToPool(manager.mFeaturePool, next);
}

TEST_F(ListRules, DeletingByIdKeepsTheOthersInOrder) {
    VkTest::LogCapture log;
    // The ids are the even numbers 2 to 300, and before any deletion the feature at index i has id
    // 2 (i + 1). An odd id is therefore unknown.
    for (int i = 1; i <= 150; ++i) add(2 * i);
    AR::Common::Vector<int> none;
    manager.deleteFeatures(&logger, none);
    EXPECT_EQ(150u, manager.mOutStateFeatures.size());
    AR::Common::Vector<int> unknown;
    unknown.push_back(1);
    unknown.push_back(999);
    manager.deleteFeatures(&logger, unknown);
    EXPECT_EQ(150u, manager.mOutStateFeatures.size());

    // Beyond the 100th live feature too.
    AR::Common::Vector<int> listed;
    // The ids sit at indices 1, 76 and 149: near the front, in the middle and at the very end.
    for (const int id : {4, 154, 300}) listed.push_back(id);
    manager.deleteFeatures(&logger, listed);
    const std::vector<int> left = ids();
    ASSERT_EQ(147u, left.size());
    EXPECT_EQ(2, left[0]);
    EXPECT_EQ(6, left[1]);
    // After 4 is gone, index i holds 2 (i + 2), so index 74 holds 152. After 154 is gone as well
    // it is 2 (i + 3), so index 75 holds 156 and the last index, 146, holds 298.
    EXPECT_EQ(152, left[74]);
    EXPECT_EQ(156, left[75]);
    EXPECT_EQ(298, left.back());
    // Three log entries after three calls: neither the empty list nor the unknown ids recorded a
    // track.
    EXPECT_EQ(3u, logger.getTrackLengthCount(0));
    EXPECT_EQ(0, log.allAsserts());
}

TEST_F(ListRules, CountsInViewAndTracked) {
    add(1);
    add(2);
    OutStateFeature* lost = add(3);
    const FrameId frame(TimeStamp::fromNanoSeconds(99), 0);
    // Moves this feature's track on to a later frame without a prediction, so it no longer counts
    // for frame 99 although it stays in the list.
    lost->prepareTrackingNewFrame(FrameId(TimeStamp::fromNanoSeconds(150), 0), V2(-1.0f, -1.0f), false);
    EXPECT_EQ(2, manager.countInView(frame));
    EXPECT_EQ(2, manager.countTracked(frame));
    EXPECT_EQ(2, manager.countTracked(pyramids));
    // The remaining two tracks move on as well, without a measurement, so the old frame has
    // nothing in view and nothing tracked.
    manager.noMeasReset(FrameId(TimeStamp::fromNanoSeconds(200), 0));
    EXPECT_EQ(0, manager.countInView(frame));
    EXPECT_EQ(0, manager.countTracked(pyramids));
}

}  // namespace
