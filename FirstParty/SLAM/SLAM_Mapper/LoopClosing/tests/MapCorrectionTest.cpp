// Map correction after a loop closing: the rigid move of one map component,
// the retriangulation of every point with its two passes and its log line, and
// the loop closer's local and global bundle adjustment.
#include "LoopClosingScene.h"

#include "SLAM/map/MapGraph.h"
#include "SLAM/Mapper/LoopClosing/LoopMapCorrection.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace MapOptimizerTest;
using LoopClosingTest::poseDistance;
using SLAM::Mapper::LoopMapCorrection;

namespace {

// Runs LoopMapCorrection on small synthetic scenes and compares poses, positions, revisions,
// outlier flags and log text with values worked out independently. Points are tied to keyframes by
// projecting a known position, so the right answer is known before the call. The two rigid-move
// tests share one fixture of separate components, the retriangulation tests hand over a pose of
// the newest keyframe, and the bundle adjustment test starts from a perturbed scene and expects
// the error to fall. The corrections change the map in place, so the tests copy the old state
// first.
void observeAt(SLAM::SourceMapPoint* p, SLAM::SourceKeyframe* kf, const AR::Math::Vec3F& X) {
    const AR::Math::Vec3F c = kf->getPose() * X;
    const AR::Math::Vec2F plane(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2));
    // A pinhole camera with focal length 500 and centre (320, 240). A camera-frame position of
    // (0.4, 0.2, 5) gives plane (0.08, 0.04) and pixel (360, 260).
    const AR::Math::Vec2F pixel(500.0f * plane.getItem(0) + 320.0f, 500.0f * plane.getItem(1) + 240.0f);
    const SLAM::ObservationId obs = p->addObservation(kf, pixel, plane, 1.0f / c.getItem(2));
    // The link is stored on both sides: the point holds the observation, and the keyframe holds
    // the point's id with the observation id just returned. Hence the order of the two calls.
    kf->addObservation(SLAM::SourceKeyframe::Observation(p->getId(), obs, true));
}

double distance(const AR::Math::Vec3F& a, const AR::Math::Vec3F& b) {
    double s = 0.0;
    // The difference is taken in float and summed in double, so two bitwise equal positions give
    // exactly 0, which the tests for untouched points rely on.
    for (int i = 0; i < 3; ++i) s += double(a.getItem(i) - b.getItem(i)) * double(a.getItem(i) - b.getItem(i));
    return std::sqrt(s);
}

// Two components: keyframes 0 and 1 share points A, keyframes 2 and 3 share
// points B; keyframe 4 sees nothing.
struct TwoComponents {
    // Points A lie at x 0 to 0.6 and depth 5, points B at x 0.6 to 1.2 and depth 6. No point is
    // seen from both pairs, which leaves the components {0, 1}, {2, 3} and {4}.
    TwoComponents() {
        for (int i = 0; i < 5; ++i) kf.push_back(scene.addKeyframe(uint16_t(i), Scene::truePose(i)));
        for (int j = 0; j < 4; ++j) {
            const AR::Math::Vec3F X = vec(0.2f * float(j), 0.1f, 5.0f);
            a.push_back(scene.addPoint(X));
            observeAt(a.back(), kf[0], X);
            observeAt(a.back(), kf[1], X);
            const AR::Math::Vec3F Y = vec(0.6f + 0.2f * float(j), -0.1f, 6.0f);
            b.push_back(scene.addPoint(Y));
            observeAt(b.back(), kf[2], Y);
            observeAt(b.back(), kf[3], Y);
        }
        SLAM::MapGraph& graph = scene.map->getLoopCloserMapGraph();
        // The graph is filled from the map once all observations are in place; filled earlier, it
        // would not know which keyframes share points.
        graph.populateMapGraph();
        components = graph.findConnectedComponents();
    }
    Scene scene;
    std::vector<SLAM::SourceKeyframe*> kf;
    std::vector<SLAM::SourceMapPoint*> a, b;
    uint32_t components;
};

TEST(MapCorrectionTest, IdentityKeepsValuesAndRaisesEveryRevisionOnce) {
    TwoComponents s;
    ASSERT_EQ(3u, s.components);
    std::vector<uint32_t> kfRev, ptRev;
    std::vector<SLAM::Pose> poses;
    for (SLAM::SourceKeyframe* k : s.kf) {
        kfRev.push_back(k->getRevision());
        poses.push_back(k->getPose());
    }
    for (SLAM::SourceMapPoint* p : s.b) ptRev.push_back(p->getPointRevision());
    std::vector<AR::Math::Vec3F> positions;
    for (SLAM::SourceMapPoint* p : s.b) positions.push_back(p->getPosition());
    LoopMapCorrection correction;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    // An identity transform separates the bookkeeping from the arithmetic: values must stay while
    // revisions still rise. Keyframe 3 is just the entry point, and keyframe 2 must be reached
    // through the graph.
    correction.correctRefMapComponent(&s.scene.map->getLoopCloserMapGraph(), SLAM::Pose(), s.scene.map, s.kf[3]->getId());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(kfRev[i] + (i == 2 || i == 3 ? 1u : 0u), s.kf[i]->getRevision()) << i;
        EXPECT_LT(poseDistance(poses[i], s.kf[i]->getPose()), 1e-6) << i;
    }
    for (size_t j = 0; j < s.b.size(); ++j) {
        // Seen by both keyframes of the component, moved once.
        EXPECT_EQ(ptRev[j] + 1, s.b[j]->getPointRevision()) << j;
        // Exact equality is asked for here, whereas the poses above are allowed a rounding error
        // of 1e-6.
        EXPECT_EQ(0.0, distance(positions[j], s.b[j]->getPosition()));
    }
    EXPECT_EQ(1, log.countEnding("DEBUG: MapConnection : correcting keyframe poses and map point positions"));
    // Keyframes in the component's order: 4 points each time, counted in the first only.
    EXPECT_EQ(1, log.countEnding("DEBUG: number of map points corrected = 4"));
    // The second keyframe sees the same four points, already moved through the first one. Moving
    // them again would apply the transform twice.
    EXPECT_EQ(1, log.countEnding("DEBUG: number of map points corrected = 0"));
    EXPECT_EQ(2, log.count("Loop closer :: correctRefMapComponent :: number of map point observations = 4 in keyframe "));
    // Eight observations but four points, so four position lines: one for a moved point, not one
    // for an observation.
    EXPECT_EQ(4, log.count(" Old position "));
}

TEST(MapCorrectionTest, RigidMoveTakesTheComponentAndNothingElse) {
    TwoComponents s;
    const SLAM::Pose T(AR::Math::SO3<float>::exp(vec(0.1f, -0.2f, 0.3f)), vec(1.0f, -2.0f, 0.5f));
    std::vector<SLAM::Pose> poses;
    for (SLAM::SourceKeyframe* k : s.kf) poses.push_back(k->getPose());
    std::vector<AR::Math::Vec3F> pa, pb;
    for (SLAM::SourceMapPoint* p : s.a) pa.push_back(p->getPosition());
    for (SLAM::SourceMapPoint* p : s.b) pb.push_back(p->getPosition());
    LoopMapCorrection correction;
    correction.correctRefMapComponent(&s.scene.map->getLoopCloserMapGraph(), T, s.scene.map, s.kf[2]->getId());
    for (int i = 0; i < 5; ++i) {
        // Camera to world moves by T: world to camera is old * T^-1.
        const SLAM::Pose expected = (i == 2 || i == 3) ? poses[i] * T.inverse() : poses[i];
        EXPECT_LT(poseDistance(expected, s.kf[i]->getPose()), 2e-6) << i;
        // The keyframe keeps its inverse pose as a separate value, so a move that changed the pose
        // alone would leave the two disagreeing.
        EXPECT_LT(poseDistance(s.kf[i]->getPose().inverse(), s.kf[i]->getInversePose()), 2e-6) << i;
    }
    for (size_t j = 0; j < s.a.size(); ++j) {
        EXPECT_EQ(0.0, distance(pa[j], s.a[j]->getPosition()));
        // Points move by T and poses by T^-1 on the right, so old * T^-1 * T * X = old * X: what
        // the cameras of the component see does not change.
        EXPECT_LT(distance(T * pb[j], s.b[j]->getPosition()), 1e-5);
    }

    // A component of one keyframe without observations: only its pose moves.
    const uint32_t before = s.kf[4]->getRevision();
    // The graph is reused after the first correction without being filled again. Keyframe 4 was
    // outside that component, so its saved pose is still the right starting value.
    correction.correctRefMapComponent(&s.scene.map->getLoopCloserMapGraph(), T, s.scene.map, s.kf[4]->getId());
    EXPECT_EQ(before + 1, s.kf[4]->getRevision());
    EXPECT_LT(poseDistance(poses[4] * T.inverse(), s.kf[4]->getPose()), 2e-6);
    EXPECT_EQ(0.0, distance(pa[0], s.a[0]->getPosition()));
}

TEST(MapCorrectionTest, RetriangulationOfAnExactMapKeepsItAndLogs) {
    Scene scene;
    scene.build(6, 120);
    // The pose passed as the old one equals the current one, so points seen just by the newest
    // keyframe have no pose change to follow and should stay put.
    const SLAM::Pose newest = scene.keyframes.back()->getPose();
    // Independently: which points must become outliers, and the pixel errors
    // of the rest (the scene records every observation at pixel (0, 0)).
    size_t expectedOutliers = 0;
    double sum = 0.0, sumSq = 0.0;
    int n = 0;
    const uint16_t newestUid = scene.keyframes.back()->getId().uniqueId.get();
    for (size_t j = 0; j < scene.points.size(); ++j) {
        const SLAM::SourceMapPoint* p = scene.points[j];
        // One view cannot be triangulated. Such a point survives if its view is in the newest
        // keyframe; a point with no observations leaves inNewest false and counts as an outlier
        // too.
        if (p->getNumObservations() < 2) {
            bool inNewest = false;
            for (auto it = p->getObservations().begin(); it != p->getObservations().end(); ++it)
                inNewest = (*it)->getKeyframeId().uniqueId.get() == newestUid;
            if (!inNewest) ++expectedOutliers;
            continue;
        }
        for (auto it = p->getObservations().begin(); it != p->getObservations().end(); ++it) {
            const SLAM::SourceKeyframe* k = scene.map->getKeyframeSet().getKeyframe((*it)->getKeyframeId());
            const AR::Math::Vec3F c = k->getPose() * scene.truePoints[j];
            const double u = 500.0 * c.getItem(0) / c.getItem(2) + 320.0, v = 500.0 * c.getItem(1) / c.getItem(2) + 240.0;
            // With the recorded pixel at (0, 0), the error is the length of the projected pixel
            // itself: a point projected to (320, 240) contributes 400.
            const double e = std::sqrt(u * u + v * v);
            sum += e;
            sumSq += e * e;
            ++n;
        }
    }
    const double mean = sum / n;
    // The sample deviation, with n - 1 in the divisor. Errors 3 and 5 give a mean of 4, a
    // population variance of 17 - 16 = 1, then 1 * 2 / 1 = 2 and a deviation of 1.41.
    const double stdDev = std::sqrt((sumSq / n - mean * mean) * n / (n - 1));

    LoopMapCorrection correction;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    correction.retriangulateAllMapPoints(scene.map, newest);
    int moved = 0;
    for (size_t j = 0; j < scene.points.size(); ++j) {
        // Outliers are left out because nothing is promised about their positions; their number is
        // checked through the log line.
        if (!scene.points[j]->isInlier()) continue;
        if (distance(scene.truePoints[j], scene.points[j]->getPosition()) > 1e-3) ++moved;
    }
    EXPECT_EQ(0, moved);
    const std::vector<std::string> m = log.messages();
    ASSERT_EQ(1u, m.size());
    char expected[200];
    // The line ends in an elapsed time that differs between runs, so the text before it and the
    // closing unit are compared separately.
    snprintf(expected, sizeof expected,
             "INFO: LoopCloser::retriangulateAllMapPoints(): %zu points became outliers, reproj error avg: %.2f pix, "
             "std-dev: %.2f pix (in ",
             expectedOutliers, mean, stdDev);
    EXPECT_EQ(0u, m[0].find(expected)) << m[0] << "\n" << expected;
    EXPECT_EQ(m[0].size() - 3, m[0].find("ms)"));
}

TEST(MapCorrectionTest, RetriangulationExamples) {
    Scene scene;
    std::vector<SLAM::SourceKeyframe*> kf;
    for (int i = 0; i < 4; ++i) kf.push_back(scene.addKeyframe(uint16_t(i), Scene::truePose(i)));
    const AR::Math::Vec3F X = vec(0.4f, 0.2f, 5.0f);

    // A: one observation in the newest keyframe (3): follows its pose change.
    SLAM::SourceMapPoint* single = scene.addPoint(X);
    observeAt(single, kf[3], X);
    // B: one observation in another keyframe: becomes an outlier.
    SLAM::SourceMapPoint* lonely = scene.addPoint(X);
    observeAt(lonely, kf[1], X);
    // C: rays that meet behind both cameras: an outlier that keeps its observations.
    SLAM::SourceMapPoint* behind = scene.addPoint(X);
    // Projecting divides by a negative depth, which still gives plane coordinates on the line
    // through B. The two views therefore agree perfectly and just the sign of the depth tells that
    // the point is impossible.
    const AR::Math::Vec3F B = vec(0.3f, 0.1f, -4.0f);
    observeAt(behind, kf[0], B);
    observeAt(behind, kf[1], B);
    // D: a good point seen three times, one of its views from a keyframe that
    // is removed from the map: that observation goes.
    SLAM::SourceKeyframe* gone = scene.addKeyframe(9, Scene::truePose(2));
    // Starts at the origin rather than at X, so ending at X proves that the position was computed
    // from the observations and not merely kept.
    SLAM::SourceMapPoint* good = scene.addPoint(vec(0.0f, 0.0f, 0.0f));
    observeAt(good, kf[0], X);
    observeAt(good, kf[2], X);
    observeAt(good, gone, X);
    // The newest keyframe is 9 while it exists; remove it without its records.
    const uint32_t observationsBefore = good->getNumObservations();
    ASSERT_EQ(3u, observationsBefore);
    // Removal goes through the keyframe set, so the point still lists three observations, one of
    // which names a keyframe that can no longer be looked up.
    ASSERT_TRUE(scene.map->getKeyframeSet().removeKeyframe(gone->getId()));

    // Move the newest keyframe (3) as a pose-graph solve would.
    const SLAM::Pose old3 = kf[3]->getPose();
    // The change is multiplied on the left, so it acts in the camera frame: 0.05 rad about y and
    // 0.1 along x.
    const SLAM::Pose moved3 = SLAM::Pose(AR::Math::SO3<float>::exp(vec(0.0f, 0.05f, 0.0f)), vec(0.1f, 0.0f, 0.0f)) * old3;
    kf[3]->setPose(moved3);

    LoopMapCorrection correction;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // The map already holds the moved pose, so the old one has to be passed in; without it the
    // camera-frame position of point A could not be recovered.
    correction.retriangulateAllMapPoints(scene.map, old3);

    // A: the same camera-frame position under the new pose.
    EXPECT_LT(distance(old3 * X, moved3 * single->getPosition()), 1e-5);
    EXPECT_TRUE(single->isInlier());
    EXPECT_FALSE(lonely->isInlier());
    EXPECT_FALSE(behind->isInlier());
    EXPECT_EQ(2u, behind->getNumObservations());
    EXPECT_TRUE(good->isInlier());
    EXPECT_LT(distance(X, good->getPosition()), 1e-4);
    EXPECT_EQ(2u, good->getNumObservations());
    for (auto it = good->getObservations().begin(); it != good->getObservations().end(); ++it) {
        const SLAM::SourceKeyframe* k = scene.map->getKeyframeSet().getKeyframe((*it)->getKeyframeId());
        ASSERT_NE(nullptr, k);
        EXPECT_GT((k->getPose() * good->getPosition()).getItem(2), 0.0f);
    }
    // The two are lonely and behind. The error comes from the good point, whose pixels were
    // projected exactly; the cut-off prefix accepts averages from 0.00 to 0.09.
    EXPECT_EQ(1, log.count("LoopCloser::retriangulateAllMapPoints(): 2 points became outliers, reproj error avg: 0.0"));
}

TEST(MapCorrectionTest, LocalAndGlobalBundleAdjustment) {
    VkTest::TempDir dir;
    // The adjustment writes its text file into the working directory, so the test moves into a
    // temporary one. Declared after dir, this object is destroyed first, while the directory
    // object still exists.
    VkTest::ScopedWorkingDir cwd(dir.dir());
    struct Case {
        bool local;
        const char* file;
    };
    for (const Case c : {Case{true, "sfm_local.txt"}, Case{false, "sfm_global.txt"}}) {
        Scene scene;
        scene.build(8, 150);
        scene.perturb(0.002f, 0.01f, 0.02f, 1);
        // The keyframe expected to stay fixed is the third argument of the local call, and the
        // first keyframe of the map in the global one.
        const SLAM::Pose fixedBefore = c.local ? scene.keyframes[6]->getPose() : scene.keyframes[0]->getPose();
        const double rmsBefore = scene.reprojectionRms();
        LoopMapCorrection correction;
        correction.ba.automaticDifferentiation = false;
        correction.ba.solver.verbose = false;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        if (c.local)
            correction.bundleAdjust(scene.map, scene.keyframes[1], scene.keyframes[6]);
        else
            correction.bundleAdjust(scene.map, nullptr, nullptr);
        // Both modes leave this at the number of keyframes in the scene, also when the local call
        // names keyframes 1 and 6.
        EXPECT_EQ(8u, correction.ba.maxKeyframes) << c.file;
        EXPECT_EQ(1, log.count("AR INFO: LoopCloser: Slice [")) << c.file;
        EXPECT_TRUE(VkTest::TempDir::exists(dir.path(c.file))) << c.file;
        const SLAM::Pose fixedAfter = c.local ? scene.keyframes[6]->getPose() : scene.keyframes[0]->getPose();
        // Exactly 0, not merely small: the fixed keyframe anchors the solution, and without an
        // anchor the whole map could drift as one body at no cost in reprojection error.
        EXPECT_EQ(0.0, poseDistance(fixedBefore, fixedAfter)) << c.file;
        EXPECT_LT(scene.reprojectionRms(), 0.1 * rmsBefore) << c.file;
        for (SLAM::SourceKeyframe* k : scene.keyframes)
            EXPECT_LT(poseDistance(k->getPose().inverse(), k->getInversePose()), 1e-5) << c.file;
    }
}

}  // namespace
