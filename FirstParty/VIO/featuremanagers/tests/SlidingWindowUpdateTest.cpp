// Sliding-window updates end to end: one frame of ranked out-of-state features
// corrects a perturbed filter state; a short trajectory updates against the
// clones of its own frames; the parameterisation of an in-state feature by its
// depth; only updates the filter took use a feature up; a feature kept for the
// map observes each of its rows once.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "AR/Math/SO3.h"
#include "AR/Math/VectorFunctions.h"
#include "SlidingWindowScene.h"
#include "VIO/filter/EkfManager.h"
#include "VIO/common/KPI.h"
#include "VkTest/LogCapture.h"

namespace {

using SWTest::ManagerOnScene;
using SWTest::Scene;
using SWTest::SceneOptions;
using VIO::FeatWeightsOS;
using VIO::M3x3;
using VIO::OutStateFeature;
using VIO::V3;

float rotationError(const M3x3& a, const M3x3& b) {
    return AR::Math::length(V3(AR::Math::SO3<float>::ln(M3x3(a.T() * b))));
}

// The covariance: old clones nearly known, the newest clone and the current
// pose (its copy) uncertain together, the rest small.
void setCovariance(Scene& scene) {
    VIO::State& s = scene.state();
    VIO::Mnxn& P = s.getCovariance();
    const int n = s.getSize();
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) P[size_t(i)][j] = 0.0f;
    }
    for (int i = 0; i < n; ++i) P[size_t(i)][i] = 1e-8f;
    const int nav = s.getOffsets().navStateSize();
    const int newest = nav + 6 * (s.numSlidingWindowItems() - 1);
    // Error-state indices of position and rotation: current pose, newest clone.
    const int position[2] = {9, newest};
    const int rotation[2] = {3, newest + 3};
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            for (int k = 0; k < 3; ++k) {
                P[size_t(position[a] + k)][position[b] + k] = 4e-3f;
                P[size_t(rotation[a] + k)][rotation[b] + k] = 1e-3f;
            }
        }
    }
}

TEST(SlidingWindowUpdateTest, OneFrameOfUpdatesReducesThePoseError) {
    for (const int numCameras : {1, 2}) {
        SceneOptions o;
        o.cameras = numCameras;
        Scene scene(o);
        ManagerOnScene m(scene);
        for (int i = 0; i < 12; ++i) {
            const V3 X =
                scene.pointAtDepth(4, 0.08f * float(i % 4) - 0.12f, 0.1f * float(i % 3) - 0.1f, 1.5f + 0.2f * float(i));
            // About 1.5 pixels at a focal length of 500.
            m.add(scene.makeFeature(X, 0, 5, 0.003f));
        }
        setCovariance(scene);
        // The truth, then the newest clone and the current pose moved together.
        VIO::State& s = scene.state();
        VIO::SlidingWindowItem& newest = s.getSlidingWindowItem(4);
        const M3x3 trueR = newest.Rsb;
        const V3 trueT = newest.Tsb;
        const M3x3 wrongR(trueR * M3x3(AR::Math::SO3<float>::exp(V3(0.0015f, -0.0025f, 0.003f))));
        const V3 wrongT = trueT + V3(0.005f, -0.0033f, 0.004f);
        newest.Rsb = wrongR;
        newest.Tsb = wrongT;
        s.getNavStates().Rsb = wrongR;
        s.getNavStates().Tsb = wrongT;
        const float positionBefore = AR::Math::length(V3(wrongT - trueT));
        const float rotationBefore = rotationError(wrongR, trueR);

        VIO::EkfManager& ekf = *scene.ekf;
        VIO::KPI::Stats stats;
        const int n = m.manager->rankOutStateFeatures(0, 5, stats, scene.view(), 20);
        ASSERT_GT(n, 5) << numCameras;
        const int updates = std::min(n, m.manager->mNumCompComplex);
        int applied = 0;
        for (int k = 0; k < updates; ++k) {
            const FeatWeightsOS& w = m.manager->mSelectedFeatures[uint32_t(k)];
            if (m.manager->slidingWindowUpdate(ekf, w, -1, 1.0f / w.TaucNf.getItem(2), scene.view())) ++applied;
            EXPECT_EQ(1u, m.manager->mOutStateFeatures[uint32_t(w.index)]->mNumSlidingWindowUpdates);
        }
        EXPECT_EQ(updates, applied);

        // The feature parameters come from a fit at the perturbed anchor and
        // absorb part of its error: one frame removes about a third of it.
        const VIO::SlidingWindowItem& after = s.getSlidingWindowItem(4);
        EXPECT_LT(AR::Math::length(V3(after.Tsb - trueT)), 0.8f * positionBefore) << numCameras;
        EXPECT_LT(rotationError(after.Rsb, trueR), 0.8f * rotationBefore) << numCameras;
        EXPECT_LT(AR::Math::length(V3(s.getNavStates().Tsb - trueT)), 0.8f * positionBefore) << numCameras;
        // The old clones stay where they were.
        EXPECT_LT(AR::Math::length(V3(s.getSlidingWindowItem(0).Tsb - V3(0.0f, 0.0f, 0.0f))), 1e-3f);

        const VIO::Mnxn& P = s.getCovariance();
        for (int i = 0; i < s.getSize(); ++i) {
            EXPECT_GE(P[size_t(i)][i], 0.0f) << i;
            for (int j = 0; j < i; ++j) EXPECT_EQ(P[size_t(i)][j], P[size_t(j)][i]) << i << " " << j;
        }
        // The newest clone's position is now known far better.
        const int c = s.getOffsets().navStateSize() + 24;
        EXPECT_LT(P[size_t(c)][c], 0.5f * 4e-3f);
    }
}

// A trajectory of three rows in a window of six: its observations meet the
// clones of the frames they were measured in.
TEST(SlidingWindowUpdateTest, AShortTrajectoryUpdatesAgainstTheClonesOfItsFrames) {
    SceneOptions o;
    o.clones = 6;
    Scene scene(o);
    ManagerOnScene m(scene);
    const V3 X = scene.pointAtDepth(5, 0.05f, -0.03f, 2.2f);
    m.add(scene.makeFeature(X, 3, 3));
    setCovariance(scene);
    VIO::EkfManager& ekf = *scene.ekf;
    VIO::KPI::Stats stats;
    ASSERT_EQ(1, m.manager->rankOutStateFeatures(0, 5, stats, scene.view(), 20));
    const FeatWeightsOS& w = m.manager->mSelectedFeatures[0];
    const VIO::State& s = scene.state();
    const int64_t frameStamps[3] = {s.getSlidingWindowItem(3).timeStamp, s.getSlidingWindowItem(4).timeStamp,
                                    s.getSlidingWindowItem(5).timeStamp};
    const V3 before = s.getSlidingWindowItem(5).Tsb;
    ASSERT_TRUE(m.manager->slidingWindowUpdate(ekf, w, -1, 1.0f / w.TaucNf.getItem(2), scene.view()));
    const VIO::OutStateFeatureMeasurement& meas = m.manager->mMeasurement;
    ASSERT_EQ(2u, meas.getMeasInfo().size());
    for (uint32_t r = 0; r < 2; ++r) {
        EXPECT_EQ(frameStamps[r], s.getSlidingWindowItem(meas.getMeasInfo()[r].augStateIndex).timeStamp) << r;
    }
    EXPECT_EQ(frameStamps[2], s.getSlidingWindowItem(meas.getAnchorIndex()).timeStamp);
    // Observations of the true point from the true poses: nothing to correct.
    for (size_t i = 0; i < meas.getInnovation().size(); ++i) EXPECT_NEAR(0.0f, meas.getInnovation().getItem(i), 1e-4f);
    EXPECT_LT(AR::Math::length(V3(s.getSlidingWindowItem(5).Tsb - before)), 1e-3f);
}

// An in-state feature nearer than "SFConfig.robust.depthParamThreshold" is
// parameterised by log depth, from the threshold on by inverse depth.
TEST(SlidingWindowUpdateTest, DepthSelectsTheParameterisationOfAnInStateFeature) {
    struct Run {
        float depth;
        int featureStateIndex;
    };
    const float nan = std::nanf("");
    const Run runs[] = {{2.0f, 0}, {1.99f, 0}, {nan, 0}, {1.0f, -1}};
    std::vector<VIO::OutStateFeatureMeasurement::Block23> features;
    float Z = 0.0f;
    for (const Run& r : runs) {
        SceneOptions o;
        o.inStateFeatures = 1;
        Scene scene(o);
        ManagerOnScene m(scene);
        m.add(scene.makeFeature(scene.pointAtDepth(4, 0.1f, 0.05f, 2.0f), 0, 5));
        setCovariance(scene);
        VIO::EkfManager& ekf = *scene.ekf;
        VIO::KPI::Stats stats;
        ASSERT_EQ(1, m.manager->rankOutStateFeatures(0, 5, stats, scene.view(), 20));
        const FeatWeightsOS w = m.manager->mSelectedFeatures[0];
        Z = 1.0f / w.TaucNf.getItem(2);
        m.manager->slidingWindowUpdate(ekf, w, r.featureStateIndex, r.depth, scene.view());
        const VIO::OutStateFeatureMeasurement& meas = m.manager->mMeasurement;
        EXPECT_EQ(r.featureStateIndex == -1 ? -1 : scene.state().getOffsets().navStateSize() + 30,
                  meas.getFeatureOffset());
        features.push_back(meas.getMeasInfo()[0].hFeature);
    }
    // Third column: -Z (X, Y, Z) with inverse depth, (X, Y, Z) with log depth.
    for (size_t row = 0; row < 2; ++row) {
        const float logColumn = features[1].getItem(row, 2);
        EXPECT_NEAR(-Z * logColumn, features[0].getItem(row, 2), 1e-3f * std::fabs(Z * logColumn)) << row;
        EXPECT_EQ(logColumn, features[2].getItem(row, 2)) << row;
        EXPECT_NEAR(-Z * logColumn, features[3].getItem(row, 2), 1e-3f * std::fabs(Z * logColumn)) << row;
    }
}

// Only an update the filter took counts; the re-anchoring for the map follows it.
TEST(SlidingWindowUpdateTest, OnlyUpdatesTheFilterTookUseAFeatureUp) {
    for (const bool keepTillMap : {false, true}) {
        Scene scene;
        scene.params.Delaylineupdate.keepOutStateFeatTillMap = keepTillMap;
        ManagerOnScene m(scene);
        OutStateFeature* f = m.add(scene.makeFeature(scene.pointAtDepth(4, 0.0f, 0.1f, 2.5f), 0, 5));
        setCovariance(scene);
        VIO::EkfManager& ekf = *scene.ekf;
        VIO::KPI::Stats stats;
        ASSERT_EQ(1, m.manager->rankOutStateFeatures(0, 5, stats, scene.view(), 20));
        FeatWeightsOS behind = m.manager->mSelectedFeatures[0];
        behind.TaucNf.getItem(2) = -behind.TaucNf.getItem(2);
        const V3 before = scene.state().getNavStates().Tsb;
        EXPECT_FALSE(m.manager->slidingWindowUpdate(ekf, behind, -1, 1.0f, scene.view()));
        EXPECT_EQ(0u, f->mNumSlidingWindowUpdates);
        EXPECT_TRUE(f->mDelayLineFull);
        EXPECT_EQ(0u, f->mAnchorIndex);
        EXPECT_TRUE(scene.state().getNavStates().Tsb == before);

        EXPECT_TRUE(m.manager->slidingWindowUpdate(ekf, m.manager->mSelectedFeatures[0], -1, 1.0f, scene.view()));
        EXPECT_EQ(1u, f->mNumSlidingWindowUpdates);
        EXPECT_EQ(!keepTillMap, f->mDelayLineFull);
        EXPECT_EQ(!keepTillMap, f->mTriangulationReady);
        EXPECT_EQ(keepTillMap ? 4u : 0u, f->mAnchorIndex);
    }
}

// Kept for the map in the tracker's window (as many clones as the delay line
// has rows), a feature's next batch begins at the last batch's anchor row,
// which that batch took as the feature's parameters, not as an observation:
// no row is observed twice.
TEST(SlidingWindowUpdateTest, AFeatureKeptForTheMapObservesEachRowOnce) {
    SceneOptions o;
    o.clones = 4;
    Scene scene(o);
    scene.params.Delaylineupdate.keepOutStateFeatTillMap = true;
    ASSERT_EQ(o.clones, scene.params.Delaylineupdate.delayLineSize);
    ManagerOnScene m(scene);
    const V3 X = scene.pointAtDepth(3, 0.05f, -0.03f, 2.2f);
    OutStateFeature* f = m.add(scene.makeFeature(X, 0, 4));
    setCovariance(scene);
    VIO::EkfManager& ekf = *scene.ekf;
    VIO::KPI::Stats stats;
    const VIO::OutStateFeatureMeasurement& meas = m.manager->mMeasurement;
    // The trajectory rows the update just made observed.
    const auto observedRows = [&](const FeatWeightsOS& w) {
        std::vector<int> rows;
        for (const auto& info : meas.getMeasInfo()) {
            rows.push_back(w.beginMeasIndex + info.augStateIndex - (w.lastWindowIndex - w.numConstraints));
        }
        return rows;
    };

    ASSERT_EQ(1, m.manager->rankOutStateFeatures(0, 5, stats, scene.view(), 20));
    const FeatWeightsOS first = m.manager->mSelectedFeatures[0];
    ASSERT_TRUE(m.manager->slidingWindowUpdate(ekf, first, -1, 2.2f, scene.view()));
    EXPECT_EQ(std::vector<int>({0, 1, 2}), observedRows(first));
    EXPECT_EQ(3, meas.getAnchorIndex());
    EXPECT_EQ(0, m.manager->rankOutStateFeatures(0, 5, stats, scene.view(), 20));

    // Three frames later the window holds the anchor row's frame and three
    // new ones; the delay line is full again with the third.
    const std::unique_ptr<OutStateFeature> later(scene.makeFeature(X, 0, 4));
    for (const uint32_t rows : {6u, 7u}) {
        f->mTrajectoryLength = rows - 1;
        f->prepareForSlidingWindow(uint32_t(scene.params.EKF1D.minNumMeasForTriangulation),
                                   uint32_t(scene.params.Delaylineupdate.delayLineSize), 1);
        EXPECT_EQ(rows == 7u, f->mDelayLineFull) << rows;
    }
    for (uint32_t r = 0; r < 4; ++r) {
        f->mMeasTrajectory[0].getItem(3 + r, 0) = later->mMeasTrajectory[0].getItem(r, 0);
        f->mMeasTrajectory[0].getItem(3 + r, 1) = later->mMeasTrajectory[0].getItem(r, 1);
        f->mMeasCovTrajectory[0][3 + r] = later->mMeasCovTrajectory[0][r];
    }
    ASSERT_EQ(1, m.manager->rankOutStateFeatures(0, 5, stats, scene.view(), 20));
    const FeatWeightsOS second = m.manager->mSelectedFeatures[0];
    ASSERT_TRUE(m.manager->slidingWindowUpdate(ekf, second, -1, 2.2f, scene.view()));
    EXPECT_EQ(std::vector<int>({3, 4, 5}), observedRows(second));
    EXPECT_EQ(3, meas.getAnchorIndex());
    EXPECT_EQ(2u, f->mNumSlidingWindowUpdates);
    EXPECT_EQ(6u, f->mAnchorIndex);
}

// With the stereo update off, only the configured camera's rows are used.
TEST(SlidingWindowUpdateTest, MonoUpdateUsesTheConfiguredCamera) {
    SceneOptions o;
    o.cameras = 2;
    Scene scene(o);
    scene.params.gn.useStereoSlidingWindowUpdate = false;
    scene.params.gn.monoSlidingWindowUpdateCameraIndex = 1;
    ManagerOnScene m(scene);
    m.add(scene.makeFeature(scene.pointAtDepth(4, 0.0f, 0.05f, 2.0f), 0, 5));
    setCovariance(scene);
    VIO::EkfManager& ekf = *scene.ekf;
    VIO::KPI::Stats stats;
    ASSERT_EQ(1, m.manager->rankOutStateFeatures(0, 5, stats, scene.view(), 20));
    VkTest::LogCapture log;
    EXPECT_TRUE(m.manager->slidingWindowUpdate(ekf, m.manager->mSelectedFeatures[0], -1, 1.0f, scene.view()));
    EXPECT_EQ(1, log.count("[INFO] Using setup function with camera 1"));
    EXPECT_EQ(8u, m.manager->mMeasurement.dimension());
    ASSERT_EQ(1u, m.manager->mMeasurement.getNumConstraints().size());
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(0.0f, m.manager->mMeasurement.getInnovation().getItem(i), 1e-4f);
}

}  // namespace
