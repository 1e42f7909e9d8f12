// The DWO problem: inner and outer keyframes, the connectivity lists that make
// the pose-to-pose pairs, the translation scale, and the guarded slices (no
// points, a vanishing mean depth, keyframes gone from the map).
#include "MapOptimizerScene.h"

#include "SLAM/Mapper/MapOptimizer/DWO.h"
#include "SLAM/Mapper/MapOptimizer/Utils.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace MapOptimizerTest;
using SLAM::Mapper::MapOptimizer::DWO;
namespace ADCosts = SLAM::Mapper::MapOptimizer::ADCosts;
namespace Utils = SLAM::Mapper::MapOptimizer::Utils;

namespace {

std::string dwoLine(size_t inner, size_t outer) {
    return "[BundleAdjusterSyncTask] DWO : inner: " + std::to_string(inner) + ", outer: " + std::to_string(outer) +
           " ";
}

// Keyframes 0 .. n-1 near each other; point j observed by the keyframes that
// `sees(j, k)` names.
template <class F>
void buildShared(Scene& scene, int keyframes, int points, F sees) {
    for (int k = 0; k < keyframes; ++k) scene.addTrueKeyframe(k);
    VkTest::Random random(17);
    for (int j = 0; j < points; ++j) {
        SLAM::SourceMapPoint* p = scene.addTruePoint(
            vec(float(random.uniform(-1.0, 3.0)), float(random.uniform(-1.0, 1.0)), float(random.uniform(4.0, 6.0))));
        for (int k = 0; k < keyframes; ++k) {
            if (sees(j, k)) scene.observeExactly(p, scene.keyframes[size_t(k)]);
        }
    }
    scene.map->incMapRev("test", false);
}

// The slice DWO expects: keyframes in the given order, the points of the
// first `inner` of them.
SLAM::SourceMapSlice sliceOf(Scene& scene, const std::vector<int>& order, size_t inner) {
    SLAM::SourceMapSlice slice;
    slice.reset(scene.map);
    for (int k : order) slice.addKeyframe(scene.keyframes[size_t(k)]->getId());
    for (SLAM::SourceMapPoint* p : scene.points) {
        for (size_t i = 0; i < inner && i < order.size(); ++i) {
            if (p->getObservationForKeyframe(scene.keyframes[size_t(order[i])]->getId())) {
                slice.addMapPoint(p->getId());
                break;
            }
        }
    }
    return slice;
}

std::vector<int> range(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(i);
    return out;
}

}  // namespace

TEST(DWOTest, Defaults) {
    DWO dwo;
    EXPECT_EQ(dwo.minSharedObservations, 100);
    EXPECT_EQ(dwo.minObservationsRatio, 0.0f);
    EXPECT_EQ(dwo.maxNumInnerKeyframes, 3u);
    EXPECT_EQ(dwo.maxNumOuterKeyframes, 10u);
    EXPECT_EQ(dwo.maxNumSliceKeyframes, 13u);
    EXPECT_TRUE(dwo.automaticDifferentiation);
}

TEST(DWOTest, FewerThanTwoKeyframesFailQuietly) {
    for (int n = 0; n < 2; ++n) {
        Scene scene;
        buildShared(scene, n, 20, [](int, int) { return true; });
        SLAM::SourceMapSlice slice = sliceOf(scene, range(n), 3);
        DWO dwo;
        VkTest::LogCapture log;
        EXPECT_FALSE(dwo.prepare(slice));
        EXPECT_EQ(dwo.numVariables(), 0u);
        EXPECT_EQ(dwo.numConstraints(), 0u);
        EXPECT_EQ(dwo.projectionCosts.size(), 0u);
        EXPECT_EQ(dwo.transformCosts.size(), 0u);
        EXPECT_EQ(log.lines().size(), 0u);
    }
}

TEST(DWOTest, FewKeyframesGiveReprojectionTermsOnly) {
    Scene scene;
    buildShared(scene, 3, 40, [](int, int) { return true; });
    SLAM::SourceMapSlice slice = sliceOf(scene, range(3), 3);
    DWO dwo;
    VkTest::LogCapture log;
    ASSERT_TRUE(dwo.prepare(slice));
    EXPECT_EQ(dwo.numMeasurements, 120u);
    EXPECT_EQ(dwo.numPairs, 0u);
    EXPECT_EQ(log.count(dwoLine(120, 0)), 1);
    const std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "INFO: " + dwoLine(120, 0));
    // Nothing is held constant.
    EXPECT_EQ(dwo.numVariables(), 3u + 40u);
    dwo.system.setup(AR::Math::Optimization::VariableDimSort<float>());
    EXPECT_EQ(dwo.system.activeVariables.size(), 43u);
}

TEST(DWOTest, PoseToPoseResidualsAreZeroAfterPrepareAndTwelvePairsAtMost) {
    Scene scene;
    // 150 points seen by all, two more of its own for each keyframe: its own
    // entry heads its list.
    buildShared(scene, 16, 150 + 32, [](int j, int k) { return j < 150 || (j - 150) % 16 == k; });
    SLAM::SourceMapSlice slice = sliceOf(scene, range(16), 3);
    DWO dwo;
    ASSERT_TRUE(dwo.prepare(slice));
    // 13 outer keyframes; 13 places in each list, one taken by the keyframe itself.
    EXPECT_EQ(dwo.numPairs, 13u * 12u);
    EXPECT_EQ(dwo.numMeasurements, 150u * 16u + 6u);
    for (const ADCosts::Transform& cost : dwo.transformCosts) EXPECT_NE(cost.translationScale, 0.0f);
    // Every pair's residual at the poses of the moment: zero up to rounding.
    for (size_t k = 3; k < 16; ++k) {
        for (size_t s = 0; s < 16; ++s) {
            if (s == k) continue;
            ADCosts::Transform cost;
            cost.M = scene.keyframes[s]->getPose() * scene.keyframes[k]->getInversePose();
            cost.translationScale = 5.0f;
            AR::Math::Vector<float, 6> r;
            cost(r, scene.keyframes[k]->getPose(), scene.keyframes[s]->getPose());
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.getItem(i), 0.0f, 1e-5f);
        }
    }
    double total = 0.0;
    for (auto it = dwo.system.constraintSets.begin(); it != dwo.system.constraintSets.end(); ++it) {
        if (it->second->dim() == 6) total += it->second->evaluate(dwo.system, false);
    }
    EXPECT_LT(total, 1e-9);
}

TEST(DWOTest, ConnectivityLimitsMakeThePairs) {
    // Keyframe 3 is the one outer keyframe; it observes points 0..299.
    // Keyframe 1 shares 150 of them, keyframe 2 shares 149, keyframe 0 shares 99.
    struct Case {
        int minShared;
        float ratio;
        unsigned pairs;
    };
    const Case cases[] = {{100, 0.0f, 2}, {99, 0.0f, 3}, {100, 0.5f, 1}, {150, 0.0f, 1}, {301, 0.0f, 0}};
    for (const Case& c : cases) {
        Scene scene;
        buildShared(scene, 4, 300, [](int j, int k) {
            if (k == 3) return true;
            if (k == 1) return j < 150;
            if (k == 2) return j >= 151;
            return j < 99;
        });
        SLAM::SourceMapSlice slice = sliceOf(scene, {0, 1, 2, 3}, 3);
        DWO dwo;
        dwo.minSharedObservations = c.minShared;
        dwo.minObservationsRatio = c.ratio;
        ASSERT_TRUE(dwo.prepare(slice));
        EXPECT_EQ(dwo.numPairs, c.pairs) << c.minShared << " " << c.ratio;
    }
}

TEST(DWOTest, TwoOuterKeyframesLinkedEachWay) {
    Scene scene;
    buildShared(scene, 5, 200, [](int j, int k) { return k >= 3 ? true : j < 50; });
    SLAM::SourceMapSlice slice = sliceOf(scene, range(5), 3);
    DWO dwo;
    ASSERT_TRUE(dwo.prepare(slice));
    // Inner keyframes share only 50 points: the outer ones are linked to each other alone.
    EXPECT_EQ(dwo.numPairs, 2u);
    ASSERT_EQ(dwo.transformCosts.size(), 2u);
}

TEST(DWOTest, OutlierPointsCountInTheScale) {
    Scene scene;
    buildShared(scene, 5, 120, [](int, int) { return true; });
    SLAM::SourceMapSlice slice = sliceOf(scene, range(5), 3);
    SLAM::SourceMapPoint* far = scene.addTruePoint(vec(0.0f, 0.0f, 100.0f));
    scene.observeExactly(far, scene.keyframes[0]);
    slice.addMapPoint(far->getId());
    scene.map->makeMapPointOutlier(far->getId());
    double sum = 0.0;
    for (SLAM::SourceMapPoint* p : scene.points) sum += double(p->getPosition().getItem(2));
    DWO dwo;
    const uint32_t farRevision = far->getPointRevision();
    ASSERT_TRUE(dwo.prepare(slice));
    ASSERT_GT(dwo.transformCosts.size(), 0u);
    EXPECT_NEAR(dwo.transformCosts[0].translationScale, sum / 121.0, 1e-3);
    EXPECT_EQ(dwo.numMeasurements, 120u * 5u);
    EXPECT_EQ(far->getPointRevision(), farRevision);
}

TEST(DWOTest, NoPointsOrAVanishingMeanDepthGiveNoPoseToPoseTerm) {
    for (int variant = 0; variant < 2; ++variant) {
        Scene scene;
        buildShared(scene, 5, 120, [](int, int) { return true; });
        SLAM::SourceMapSlice slice;
        slice.reset(scene.map);
        for (SLAM::SourceKeyframe* kf : scene.keyframes) slice.addKeyframe(kf->getId());
        if (variant == 1) {
            // Two points whose world z cancel.
            SLAM::SourceMapPoint* a = scene.addTruePoint(vec(0.0f, 0.0f, 5.0f));
            SLAM::SourceMapPoint* b = scene.addTruePoint(vec(0.0f, 0.0f, -5.0f));
            slice.addMapPoint(a->getId());
            slice.addMapPoint(b->getId());
        }
        DWO dwo;
        VkTest::LogCapture log;
        ASSERT_TRUE(dwo.prepare(slice));
        EXPECT_EQ(dwo.numPairs, 0u) << variant;
        EXPECT_EQ(dwo.transformCosts.size(), 0u);
        EXPECT_EQ(log.count("[BundleAdjusterSyncTask] DWO : no pose-to-pose terms"), 1);
        EXPECT_EQ(log.count(dwoLine(0, 0)), 1);
    }
}

TEST(DWOTest, KeyframesGoneFromTheMapAreSkipped) {
    Scene scene;
    buildShared(scene, 6, 150, [](int, int) { return true; });
    SLAM::SourceMapSlice slice = sliceOf(scene, range(5), 3);
    // The graph caches keyframe 3's list; keyframe 5 then leaves the map
    // (observations and all) without a new map revision.
    SLAM::MapGraph::ConnectivityMap cached;
    scene.map->getMapGraph().getConnectivityMap(3, 13, 100, 0.0f, cached);
    ASSERT_EQ(cached.size(), 6u);
    const SLAM::KeyframeId gone = scene.keyframes[5]->getId();
    VkTest::LogCapture log;
    ASSERT_TRUE(scene.map->getKeyframeSet().removeKeyframe(gone));
    DWO dwo;
    ASSERT_TRUE(dwo.prepare(slice));
    EXPECT_EQ(log.asserts("sibKf != NULL"), 1);
    // Keyframe 3 keeps 4 pairs (0, 1, 2, 4), keyframe 4 has 5 neighbours left.
    EXPECT_EQ(dwo.numPairs, 4u + 4u);
    // The observations made in the gone keyframe give no term.
    EXPECT_EQ(dwo.numMeasurements, 150u * 5u);
    for (unsigned j = 0; j < dwo.numPairs; ++j) {
        EXPECT_TRUE(std::isfinite(dwo.transformCosts[j].M.translation().getItem(0)));
        EXPECT_NE(dwo.transformCosts[j].M.translation().getItem(0), 0.0f);
    }
}

TEST(DWOTest, SolvingKeepsTheRelativePosesAndFitsThePoints) {
    Scene scene;
    buildShared(scene, 8, 200, [](int, int) { return true; });
    scene.perturb(0.0f, 0.0f, 0.02f, 8);
    SLAM::SourceMapSlice slice = sliceOf(scene, range(8), 3);
    DWO dwo;
    dwo.solver.verbose = false;
    dwo.solver.maxIterations = 20;
    dwo.solver.initialRegularization = 1.0f;
    dwo.solver.reestimateOnTrial = true;
    const double before = scene.reprojectionRms();
    ASSERT_TRUE(dwo.prepare(slice));
    dwo.solve();
    Utils::updateKeyframes(slice);
    EXPECT_LT(scene.reprojectionRms(), 0.2 * before);
}
