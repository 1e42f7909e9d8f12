// Selection of out-of-state features for the sliding-window update: the final
// orderings, the compute budget, the candidate rules, the rows of each camera,
// the location check and its refusals, the KPI timings and the log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "SlidingWindowScene.h"
#include "VIO/common/KPI.h"
#include "VkTest/LogCapture.h"

namespace {

using SWTest::ManagerOnScene;
using SWTest::Scene;
using SWTest::SceneOptions;
using VIO::FeatWeightsOS;
using VIO::OutStateFeature;
using VIO::V3;

// 30 features at depths 1.0, 1.1, ... 3.9 in shuffled order, rows at clones 0 .. 3.
void addThirty(Scene& scene, ManagerOnScene& m) {
    for (int i = 0; i < 30; ++i) {
        const int j = (i * 7) % 30;
        const V3 X =
            scene.pointAtDepth(3, 0.01f * float(j % 6) - 0.03f, 0.01f * float(j % 5) - 0.02f, 1.0f + 0.1f * float(j));
        const float noise = 2e-5f * float((i * 3) % 11);
        m.add(scene.makeFeature(X, 0, 4, 0.01f, {noise, -noise, noise, 0.0f}));
    }
}

VIO::CameraView oneCamera(Scene& scene) { return VIO::CameraView(scene.cameras.data(), 1); }

TEST(OutStateFeatureSelectionTest, MethodOneSpreadsTheChoiceOverDepth) {
    SceneOptions o;
    o.clones = 4;
    Scene scene(o);
    scene.params.Features.stateFeatureSelectionMethod = 1;
    ManagerOnScene m(scene);
    addThirty(scene, m);
    VIO::KPI::Stats stats;
    const int n = m.manager->rankOutStateFeatures(0, 123, stats, oneCamera(scene), 5);
    ASSERT_EQ(30, n);
    EXPECT_EQ(100u, m.manager->mSelectedFeatures.size());
    std::vector<float> depths;
    for (int k = 0; k < n; ++k) depths.push_back(m.manager->mSelectedFeatures[uint32_t(k)].depth);
    std::vector<float> sorted = depths;
    std::sort(sorted.begin(), sorted.end());
    const int ranks[5] = {0, 7, 15, 22, 29};
    for (int j = 0; j < 5; ++j) EXPECT_FLOAT_EQ(sorted[size_t(ranks[j])], depths[size_t(j)]) << j;
    // The other 25 follow in increasing depth.
    std::vector<float> rest;
    for (int k = 0; k < 30; ++k) {
        if (std::find(ranks, ranks + 5, k) == ranks + 5) rest.push_back(sorted[size_t(k)]);
    }
    for (size_t k = 0; k < rest.size(); ++k) EXPECT_FLOAT_EQ(rest[k], depths[5 + k]) << k;
    // Every refined feature carries its Gauss-Newton result, true to 1 %.
    for (int k = 0; k < n; ++k) {
        const FeatWeightsOS& s = m.manager->mSelectedFeatures[uint32_t(k)];
        const OutStateFeature& f = *m.manager->mOutStateFeatures[uint32_t(s.index)];
        EXPECT_TRUE(f.mHasGNDepth);
        EXPECT_TRUE(f.hasGN3Dlocation());
        EXPECT_NEAR(1.0f, s.depth * scene.inverseDepthAt(f.get3Dlocation(), 3).getItem(2), 0.01f);
        EXPECT_EQ(3, s.numConstraints);
        EXPECT_EQ(3, s.lastWindowIndex);
        EXPECT_FLOAT_EQ(1.0f / s.TaucNf.getItem(2), s.depth);
    }
}

TEST(OutStateFeatureSelectionTest, OtherOrders) {
    struct Case {
        int method;
        int maxNumNewFeatures;
        bool byWeight;  // else by the 1-D score
    };
    const Case cases[] = {{0, 5, true}, {1, 40, true}, {1, 1, true}, {2, 5, false}};
    for (const Case& c : cases) {
        SceneOptions o;
        o.clones = 4;
        Scene scene(o);
        scene.params.Features.stateFeatureSelectionMethod = c.method;
        ManagerOnScene m(scene);
        addThirty(scene, m);
        VIO::KPI::Stats stats;
        const int n = m.manager->rankOutStateFeatures(0, 123, stats, oneCamera(scene), c.maxNumNewFeatures);
        ASSERT_EQ(30, n);
        for (int k = 1; k < n; ++k) {
            const FeatWeightsOS& a = m.manager->mSelectedFeatures[uint32_t(k - 1)];
            const FeatWeightsOS& b = m.manager->mSelectedFeatures[uint32_t(k)];
            EXPECT_LE(c.byWeight ? a.weight : a.weight1DEKF, c.byWeight ? b.weight : b.weight1DEKF)
                << c.method << " " << k;
        }
    }
}

TEST(OutStateFeatureSelectionTest, ComputeBudget) {
    struct Case {
        bool enabled;
        int candidates;
        int nTracked;
        int maxNumNewFeatures;
        int compComplex;
        int refinements;
    };
    const Case cases[] = {
        {true, 20, 16, 5, 16, 16},                            // 400 - 256 = 144 = 16 x 9
        {true, 20, 19, 5, 4, 10},                             // 39 admits 4; ten refinements all the same
        {true, 6, 19, 5, 4, 6},                               // no more refinements than candidates
        {true, 0, 0, 5, 0, 0},     {false, 20, 0, 5, 0, 10},  // max(min(20, 0), min(20, 5)) = 5, then ten
        {false, 20, 0, 15, 0, 15},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.params.Delaylineupdate.enabled = c.enabled;
        ManagerOnScene m(scene);
        m.manager->mWeights1DEKF.resize(uint32_t(c.candidates));
        for (FeatWeightsOS& w : m.manager->mWeights1DEKF) w.numConstraints = 3;
        m.manager->mNumPossible1DEKF = c.candidates;
        m.manager->computeNumUpdatesAndRefinements(c.nTracked, c.maxNumNewFeatures);
        EXPECT_EQ(c.compComplex, m.manager->mNumCompComplex) << c.candidates << " " << c.nTracked;
        EXPECT_EQ(c.refinements, m.manager->mNumGNRefinements) << c.candidates << " " << c.nTracked;
    }
}

TEST(OutStateFeatureSelectionTest, TimingsAndLogLineAreWrittenEveryCall) {
    SceneOptions o;
    o.clones = 4;
    Scene scene(o);
    ManagerOnScene m(scene);
    VIO::KPI::Stats stats;
    stats.selection1DEKF = -1.0f;
    stats.gn = -1.0f;
    EXPECT_EQ(0, m.manager->rankOutStateFeatures(0, 77, stats, oneCamera(scene), 5));
    EXPECT_GE(stats.selection1DEKF, 0.0f);
    EXPECT_GE(stats.gn, 0.0f);
    EXPECT_STREQ("SLIDINGWINDOW: 77 0 20 ", m.manager->mSlidingWindowLog.getText());

    m.add(scene.makeFeature(scene.pointAtDepth(3, 0.0f, 0.0f, 2.0f), 0, 4));
    stats.selection1DEKF = -1.0f;
    stats.gn = -1.0f;
    EXPECT_EQ(1, m.manager->rankOutStateFeatures(0, 78, stats, oneCamera(scene), 5));
    EXPECT_GE(stats.selection1DEKF, 0.0f);
    EXPECT_GE(stats.gn, 0.0f);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "SLIDINGWINDOW: 78 1 20  %.3e",
                  double(m.manager->mWeights1DEKF[0].weight));
    EXPECT_STREQ(expected, m.manager->mSlidingWindowLog.getText());
}

// Untracked features are candidates only with the partial update and a ready
// triangulation; their batch ends one slot before the newest.
TEST(OutStateFeatureSelectionTest, PartialRulesForUntrackedFeatures) {
    struct Case {
        bool partial;
        bool triangulationReady;
        bool candidate;
    };
    const Case cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        SceneOptions o;
        o.clones = 5;
        Scene scene(o);
        scene.params.Delaylineupdate.partial = c.partial;
        ManagerOnScene m(scene);
        // Last measured in the previous frame: rows 0 .. 3 at clones 0 .. 3.
        const V3 X = scene.pointAtDepth(3, 0.05f, -0.02f, 2.5f);
        OutStateFeature* f = m.add(scene.makeFeature(X, 0, 4));
        f->getTracks()[0].setTrackStatus(false);
        f->mDelayLineFull = true;
        f->mTriangulationReady = c.triangulationReady;
        m.manager->mWeights1DEKF.resize(10);
        m.manager->selectFeaturesUsing1DEKF(5, oneCamera(scene));
        ASSERT_EQ(c.candidate ? 1 : 0, m.manager->mNumPossible1DEKF);
        if (!c.candidate) continue;
        const FeatWeightsOS& e = m.manager->mWeights1DEKF[0];
        EXPECT_FALSE(e.isTracked);
        EXPECT_EQ(3, e.numConstraints);
        EXPECT_EQ(0, e.beginMeasIndex);
        EXPECT_EQ(3, e.lastWindowIndex);
        // Paired with the clones of their own frames, the rows re-project exactly.
        EXPECT_LT(e.weight, 1e-4f);
        EXPECT_NEAR(scene.inverseDepthAt(X, 3).getItem(2), e.TaucNf.getItem(2), 1e-4f);
    }
}

TEST(OutStateFeatureSelectionTest, RowsValidInOneCameraOnly) {
    SceneOptions o;
    o.cameras = 2;
    Scene scene(o);
    ManagerOnScene m(scene);
    OutStateFeature* f = m.add(scene.makeFeature(scene.pointAtDepth(4, 0.02f, 0.03f, 2.0f), 0, 5));
    f->mMeasCovTrajectory[0][2] = SWTest::missingCov();
    f->mMeasCovTrajectory[1][0] = SWTest::missingCov();
    // A NaN element is a measurement.
    f->mMeasCovTrajectory[1][3].getItem(0, 1) = std::nanf("");
    m.manager->mWeights1DEKF.resize(10);
    m.manager->selectFeaturesUsing1DEKF(5, scene.view());
    ASSERT_EQ(1, m.manager->mNumPossible1DEKF);
    const VIO::ValidMeasurementIndexVector& valid = m.manager->mWeights1DEKF[0].validMeasurementIndex;
    ASSERT_EQ(2u, valid.size());
    EXPECT_EQ(std::vector<int>({0, 1, 3, 4}), std::vector<int>(valid[0].begin(), valid[0].end()));
    EXPECT_EQ(std::vector<int>({1, 2, 3, 4}), std::vector<int>(valid[1].begin(), valid[1].end()));
    // Row 2 comes from the second camera, the others from the feature's own.
    EXPECT_EQ(1, m.manager->getCameraIndexForMeasurement(*f, valid, 2));
    EXPECT_EQ(0, m.manager->getCameraIndexForMeasurement(*f, valid, 3));
    EXPECT_EQ(VIO::UNINIT_CAM_IDX, m.manager->getCameraIndexForMeasurement(*f, valid, 5));
    EXPECT_LT(m.manager->mWeights1DEKF[0].weight, 1e-4f);
}

// A row that no camera holds refuses the feature.
TEST(OutStateFeatureSelectionTest, ARowWithoutCameraRefusesTheFeature) {
    Scene scene;
    ManagerOnScene m(scene);
    OutStateFeature* f = m.add(scene.makeFeature(scene.pointAtDepth(4, 0.0f, 0.0f, 2.0f), 0, 5));
    f->mMeasCovTrajectory[0][1] = SWTest::missingCov();
    m.manager->mWeights1DEKF.resize(10);
    VkTest::LogCapture log;
    m.manager->selectFeaturesUsing1DEKF(5, oneCamera(scene));
    EXPECT_EQ(0, m.manager->mNumPossible1DEKF);
    EXPECT_EQ(1,
              log.count("OutStateFeatureManager::evaluateFeatureLocation - no valid measurement. beginIndex 0, i 1"));
    EXPECT_EQ(1, log.asserts("camIdxMeas != UNINIT_CAM_IDX"));

    // With no row at all there is no anchor either.
    VIO::ValidMeasurementIndexVector none;
    none.resize(1);
    V3 taucNf;
    EXPECT_FALSE(
        m.manager->evaluateFeatureLocation(oneCamera(scene), *f, none, 4, 0, 4, taucNf, m.manager->mResiduals));
    EXPECT_EQ(1, log.count("OutStateFeatureManager::evaluateFeatureLocation - no valid measurement, beginIndex 0, "
                           "numConstraints 4, lastMeasIdx 0"));
    EXPECT_EQ(1, log.asserts("camIdxLastMeas != UNINIT_CAM_IDX"));
}

// When the newest row has no measurement, the entries past the newest measured
// row are zero, not what an earlier feature left there.
TEST(OutStateFeatureSelectionTest, EveryResidualEntryIsWritten) {
    Scene scene;
    ManagerOnScene m(scene);
    OutStateFeature* f = m.add(
        scene.makeFeature(scene.pointAtDepth(3, 0.1f, 0.0f, 2.0f), 0, 5, 0.01f, {0.002f, -0.001f, 0.0f, 0.0f, 0.0f}));
    f->mMeasCovTrajectory[0][4] = SWTest::missingCov();
    VIO::ValidMeasurementIndexVector valid;
    valid.resize(1);
    for (int k = 0; k < 4; ++k) valid[0].push_back(k);
    m.manager->mResiduals.resize(8);
    for (size_t i = 0; i < 8; ++i) m.manager->mResiduals.getItem(i) = 7.0f;
    V3 taucNf;
    ASSERT_TRUE(
        m.manager->evaluateFeatureLocation(oneCamera(scene), *f, valid, 4, 0, 4, taucNf, m.manager->mResiduals));
    ASSERT_EQ(8u, m.manager->mResiduals.size());
    // Rows 0 and 1 carry their noise; row 2 is exact; row 3 is the anchor's own.
    EXPECT_NEAR(0.002f, m.manager->mResiduals.getItem(0), 1e-5f);
    EXPECT_NEAR(-0.001f, m.manager->mResiduals.getItem(1), 1e-5f);
    EXPECT_NEAR(-0.001f, m.manager->mResiduals.getItem(2), 1e-5f);
    EXPECT_NEAR(0.0005f, m.manager->mResiduals.getItem(3), 1e-5f);
    EXPECT_NEAR(0.0f, m.manager->mResiduals.getItem(4), 1e-5f);
    EXPECT_NEAR(0.0f, m.manager->mResiduals.getItem(5), 1e-5f);
    EXPECT_EQ(0.0f, m.manager->mResiduals.getItem(6));
    EXPECT_EQ(0.0f, m.manager->mResiduals.getItem(7));
    // The anchor is the newest measured row, at the clone of its frame.
    EXPECT_NEAR(1.0f / 2.0f, taucNf.getItem(2), 1e-4f);
}

// A trajectory shorter than the window: row r was measured in the frame of
// clone W - L + r, and the rows are paired with exactly those clones.
TEST(OutStateFeatureSelectionTest, AShortTrajectoryMeetsTheClonesOfItsOwnFrames) {
    SceneOptions o;
    o.clones = 6;
    Scene scene(o);
    ManagerOnScene m(scene);
    const V3 X = scene.pointAtDepth(5, -0.05f, 0.04f, 1.8f);
    m.add(scene.makeFeature(X, 3, 3));
    VIO::KPI::Stats stats;
    ASSERT_EQ(1, m.manager->rankOutStateFeatures(0, 9, stats, oneCamera(scene), 5));
    const FeatWeightsOS& s = m.manager->mSelectedFeatures[0];
    EXPECT_EQ(2, s.numConstraints);
    EXPECT_EQ(0, s.beginMeasIndex);
    EXPECT_EQ(5, s.lastWindowIndex);
    ASSERT_EQ(3u, m.manager->mAugStateIndex.size());
    for (uint32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(scene.state().getSlidingWindowItem(int(3 + r)).timeStamp,
                  scene.state().getSlidingWindowItem(m.manager->mAugStateIndex[r]).timeStamp)
            << r;
    }
    EXPECT_LT(m.manager->mWeights1DEKF[0].weight, 1e-4f);
    EXPECT_NEAR(1.0f, s.depth / 1.8f, 1e-3f);
}

}  // namespace
