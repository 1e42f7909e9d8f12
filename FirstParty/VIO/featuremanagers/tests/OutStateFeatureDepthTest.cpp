// Gauss-Newton depth of out-of-state features: convergence on synthetic mono
// and stereo batches, restarts, the start inverse depth, the chi-square cutoff
// and its degrees of freedom, and the acceptance test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "SlidingWindowScene.h"
#include "VkTest/LogCapture.h"

namespace {

using SWTest::ManagerOnScene;
using SWTest::Scene;
using SWTest::SceneOptions;
using VIO::FeatMeasCovarPerCamera;
using VIO::M2x2;
using VIO::M3x3;
using VIO::OutStateFeatureManager;
using VIO::V2;
using VIO::V3;
using VIO::ValidMeasurementIndexVector;

struct Batch {
    OutStateFeatureManager::CameraMeasurementsVector measurements;
    ValidMeasurementIndexVector valid;
    FeatMeasCovarPerCamera covariances;
};

// Row offset k of camera c is the projection of X at clone firstSlot + k, plus
// noise * (k + 1) * (-1)^k on x and half of it, negated, on y.
Batch makeBatch(Scene& scene, const V3& X, int firstSlot, const std::vector<std::vector<int>>& offsets, float sigma,
                float noise) {
    Batch b;
    b.measurements.resize(uint32_t(offsets.size()));
    b.valid.resize(uint32_t(offsets.size()));
    b.covariances.resize(uint32_t(offsets.size()));
    for (uint32_t c = 0; c < offsets.size(); ++c) {
        for (const int k : offsets[c]) {
            const V2 z = scene.project(X, firstSlot + k, int(c));
            const float n = noise * float(k + 1 + int(c)) * ((k + int(c)) % 2 == 0 ? 1.0f : -1.0f);
            b.measurements[c].push_back(V2(z.getItem(0) + n, z.getItem(1) - 0.5f * n));
            b.valid[c].push_back(k);
            b.covariances[c].push_back(M2x2(sigma * sigma, 0.0f, 0.0f, sigma * sigma));
        }
    }
    return b;
}

bool fit(ManagerOnScene& m, const Batch& b, int firstSlot, float start, V3& taucNf, M3x3& cov, float& weight) {
    VIO::CameraView cameras(m.scene.cameras.data(), uint32_t(b.measurements.size()));
    weight = 0.0f;
    return m.manager->computeGNDepth2(b.measurements, b.valid, taucNf, cov, weight, start, 0.4f, b.covariances, cameras,
                                      firstSlot);
}

TEST(OutStateFeatureDepthTest, MonoAndStereoBatchesConvergeToTheTruth) {
    struct Case {
        const char* name;
        int cameras;
        std::vector<std::vector<int>> offsets;
        float noise;
        float tolerance;  // on alpha and beta; rho within 20 times it, relative
    };
    const Case cases[] = {
        {"mono exact", 1, {{0, 1, 2, 3, 4}}, 0.0f, 2e-5f},
        {"mono noisy", 1, {{0, 1, 2, 3, 4}}, 0.0005f, 2e-3f},
        {"stereo exact", 2, {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}}, 0.0f, 2e-5f},
        {"stereo noisy", 2, {{0, 1, 2, 3, 4}, {1, 3}}, 0.0005f, 2e-3f},
        // The newest row only in the second camera: the start is carried into the first.
        {"stereo anchor in second camera", 2, {{0, 1, 2, 3}, {1, 2, 4}}, 0.0f, 2e-5f},
    };
    for (const Case& c : cases) {
        SceneOptions o;
        o.cameras = c.cameras;
        Scene scene(o);
        ManagerOnScene m(scene);
        const V3 X(0.4f, -0.2f, 3.0f);
        const Batch b = makeBatch(scene, X, 0, c.offsets, 0.01f, c.noise);
        const V3 truth = scene.inverseDepthAt(X, 4);
        V3 taucNf;
        M3x3 cov;
        float weight;
        // Start well away from the truth.
        ASSERT_TRUE(fit(m, b, 0, 0.2f, taucNf, cov, weight)) << c.name;
        EXPECT_NEAR(truth.getItem(0), taucNf.getItem(0), c.tolerance) << c.name;
        EXPECT_NEAR(truth.getItem(1), taucNf.getItem(1), c.tolerance) << c.name;
        EXPECT_NEAR(1.0f, taucNf.getItem(2) / truth.getItem(2), 20.0f * c.tolerance) << c.name;
        EXPECT_GE(weight, 0.0f) << c.name;
        if (c.noise == 0.0f) {
            EXPECT_LT(weight, 1e-3f) << c.name;
        }
        EXPECT_GT(cov.getItem(2, 2), 0.0f) << c.name;
    }
}

TEST(OutStateFeatureDepthTest, FitsThatFallBelowTheSmallestInverseDepthRestart) {
    // On a straight rig the projection is linear in the parameters: every step
    // lands on the least-squares solution, here at rho = -0.5, and restarts
    // the fit at 0.4, 0.5, 0.6, ... once per iteration, never converging.
    SceneOptions o;
    o.straight = true;
    o.spacing = 0.1f;
    Scene scene(o);
    ManagerOnScene m(scene);
    Batch b;
    b.measurements.resize(1);
    b.valid.resize(1);
    b.covariances.resize(1);
    const float alpha = 0.1f, beta = -0.05f, rho = -0.5f;
    for (int k = 0; k <= 4; ++k) {
        // u = alpha + tx * rho with tx the anchor's position minus the clone's.
        const float tx = 0.1f * float(4 - k);
        b.measurements[0].push_back(V2(alpha + tx * rho, beta));
        b.valid[0].push_back(k);
        b.covariances[0].push_back(M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
    }
    V3 taucNf;
    M3x3 cov;
    float weight;
    EXPECT_FALSE(fit(m, b, 0, 0.2f, taucNf, cov, weight));
    // Ten restarts from 0.4 in steps of 0.1: the last one left rho at 1.3.
    EXPECT_NEAR(1.3f, taucNf.getItem(2), 1e-5f);
    EXPECT_NEAR(alpha, taucNf.getItem(0), 1e-6f);
}

TEST(OutStateFeatureDepthTest, StartInverseDepth) {
    struct Case {
        bool from1DEKF;
        V3 pointInCamera;
        float expected;
    };
    const Case cases[] = {
        {true, V3(0.1f, 0.2f, 4.0f), 0.25f}, {true, V3(0.1f, 0.2f, -4.0f), 0.4f}, {false, V3(0.1f, 0.2f, 4.0f), 0.2f}};
    for (const Case& c : cases) {
        Scene scene;
        ManagerOnScene m(scene);
        scene.params.gn.initializeFrom1DEKF = c.from1DEKF;
        const V3 X = scene.worldToCamera(2, 0).inverse() * c.pointInCamera;
        EXPECT_NEAR(c.expected, m.manager->computeInitialDepthForOutOfStateFeature(2, X), 1e-5f);
    }
}

TEST(OutStateFeatureDepthTest, MaximumDepthRefusesAFarFit) {
    SceneOptions o;
    o.spacing = 1.0f;
    Scene scene(o);
    const V3 X = scene.worldToCamera(4, 0).inverse() * V3(1.0f, 0.5f, 80.0f);
    for (const float maxDepth : {100.0f, 50.0f}) {
        ManagerOnScene m(scene);
        scene.params.gn.maxDepth = maxDepth;
        const Batch b = makeBatch(scene, X, 0, {{0, 1, 2, 3, 4}}, 0.001f, 0.0f);
        V3 taucNf;
        M3x3 cov;
        float weight;
        const bool accepted = fit(m, b, 0, 1.0f / 70.0f, taucNf, cov, weight);
        EXPECT_NEAR(80.0f, 1.0f / taucNf.getItem(2), 0.5f) << maxDepth;
        EXPECT_EQ(maxDepth > 80.0f, accepted) << maxDepth;
    }
}

TEST(OutStateFeatureDepthTest, AcceptanceOfAConvergedFit) {
    VIO::SensorFusionParameters params;
    params.gn.maxDepth = 50.0f;
    params.gn.maxDepthStd = 200.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float weight, cutoff, depthStd, rho;
        bool accepted;
    };
    const Case cases[] = {
        {5.0f, 13.968f, 1.0f, 1.0f / 40.0f, true},
        {5.0f, 13.968f, 1.0f, 1.0f / 80.0f, false},  // beyond the maximum depth
        {14.0f, 13.968f, 1.0f, 0.5f, false},         // above the cutoff
        {5.0f, 13.968f, 201.0f, 0.5f, false},        // depth too uncertain
        {nan, 13.968f, 1.0f, 0.5f, false},           // a weight that is not a number
        {std::numeric_limits<float>::infinity(), 1e38f, 1.0f, 0.5f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.accepted, OutStateFeatureManager::acceptGNFit(c.weight, c.cutoff, c.depthStd, c.rho, params))
            << c.weight << " " << c.rho << " " << c.depthStd;
    }
}

TEST(OutStateFeatureDepthTest, DegreesOfFreedomAndCutoff) {
    Scene scene;
    ManagerOnScene m(scene);
    const M2x2 cov(1e-4f, 0.0f, 0.0f, 1e-4f);
    struct Case {
        std::vector<int> counts;
        int missingInSecond;
        unsigned dof;
        float cutoff;
    };
    const Case cases[] = {{{4}, 0, 8, 13.968f}, {{3, 3}, 0, 9, 15.509f}, {{3, 3}, 1, 8, 13.968f}};
    for (const Case& c : cases) {
        FeatMeasCovarPerCamera covariances;
        VIO::NumConstraintsVector counts;
        for (size_t k = 0; k < c.counts.size(); ++k) {
            VIO::FeatMeasCovarVector list;
            for (int i = 0; i < c.counts[k]; ++i) {
                list.push_back(k == 1 && i < c.missingInSecond ? SWTest::missingCov() : cov);
            }
            covariances.push_back(list);
            counts.push_back(unsigned(c.counts[k]));
        }
        const unsigned dof = m.manager->computeDOFs(unsigned(c.counts.size()), covariances, counts);
        EXPECT_EQ(c.dof, dof);
        EXPECT_FLOAT_EQ(c.cutoff, VIO::lookupFromChiSquaredCutoff(dof - 3));
    }
    EXPECT_FLOAT_EQ(7.013f, VIO::lookupFromChiSquaredCutoff(1));
    EXPECT_FLOAT_EQ(70.423f, VIO::lookupFromChiSquaredCutoff(49));
    EXPECT_FLOAT_EQ(70.423f, VIO::lookupFromChiSquaredCutoff(1000));
    VkTest::LogCapture log;
    EXPECT_FLOAT_EQ(7.013f, VIO::lookupFromChiSquaredCutoff(0));
    EXPECT_EQ(1, log.asserts("(totalDOFs - 3) > 0"));
}

// The weight of a linear fit grows with the square of the noise: scaled to a
// weight of 13, the default cutoff of a 4-measurement mono batch (13.968)
// accepts it and a selection threshold of 12 refuses it.
TEST(OutStateFeatureDepthTest, SelectionThresholdReplacesTheChiSquareCutoff) {
    SceneOptions o;
    o.straight = true;
    o.spacing = 0.2f;
    Scene scene(o);
    const V3 X(0.3f, -0.1f, 2.0f);
    V3 taucNf;
    M3x3 cov;
    float w1;
    {
        ManagerOnScene m(scene);
        fit(m, makeBatch(scene, X, 1, {{0, 1, 2, 3}}, 0.01f, 0.001f), 1, 0.4f, taucNf, cov, w1);
    }
    ASSERT_GT(w1, 0.0f);
    const float scale = std::sqrt(13.0f / w1);
    for (const float threshold : {0.0f, 12.0f}) {
        scene.params.Features.selectionThreshold = threshold;
        ManagerOnScene m(scene);
        float weight;
        const bool accepted =
            fit(m, makeBatch(scene, X, 1, {{0, 1, 2, 3}}, 0.01f, 0.001f * scale), 1, 0.4f, taucNf, cov, weight);
        EXPECT_NEAR(13.0f, weight, 0.01f);
        EXPECT_EQ(threshold == 0.0f, accepted) << threshold;
    }
}

// Two second-camera measurements fix the three parameters but count two
// degrees of freedom only: the batch is refused rather than tested against the
// most lenient cutoff. Three keep the 2-degree entry.
TEST(OutStateFeatureDepthTest, BatchesWithFewerThanThreeDegreesOfFreedomAreRefused) {
    SceneOptions o;
    o.cameras = 2;
    Scene scene(o);
    const V3 X(0.2f, 0.1f, 2.5f);
    struct Case {
        std::vector<int> second;
        bool accepted;
        int asserts;
    };
    const Case cases[] = {{{2, 4}, false, 0}, {{1, 2, 4}, true, 1}};
    for (const Case& c : cases) {
        ManagerOnScene m(scene);
        const Batch b = makeBatch(scene, X, 0, {{}, c.second}, 0.01f, 0.0f);
        V3 taucNf;
        M3x3 cov;
        float weight;
        VkTest::LogCapture log;
        EXPECT_EQ(c.accepted, fit(m, b, 0, 0.3f, taucNf, cov, weight));
        EXPECT_EQ(c.asserts, log.asserts("(totalDOFs - 3) > 0"));
        // The fit itself found the point.
        EXPECT_NEAR(scene.inverseDepthAt(X, 4).getItem(2), taucNf.getItem(2), 1e-3f);
    }
}

}  // namespace

namespace {

// The spatial position of a camera point and its covariance: J P J^T with J
// taken by finite differences of the position over the pose, the extrinsics
// (when estimated) and the point.
TEST(OutStateFeatureDepthTest, SpatialPositionAndItsCovariance) {
    for (const bool extrinsics : {false, true}) {
        SceneOptions o;
        o.allCalibration = extrinsics;
        Scene scene(o);
        ManagerOnScene m(scene);
        VIO::State& s = scene.state();
        const size_t n = size_t(s.getSize());
        FilterTest::store(s.getCovariance(), FilterTest::randomSPD(n, 11));
        const V3 p(0.3f, -0.2f, 2.0f);
        const M3x3 cov(1e-3f, 2e-4f, 0.0f, 2e-4f, 2e-3f, 1e-4f, 0.0f, 1e-4f, 4e-3f);
        VIO::State::NavigationStates& nav = s.getNavStates();
        const V3 expected = nav.Rsb * (nav.Ombc * p + nav.Tbc) + nav.Tsb;
        const V3 Tsf = m.manager->computeOutOfStateFeatureTsf(p);
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(expected.getItem(k), Tsf.getItem(k), 1e-6f);

        // Columns: state entries (n), then the point (3).
        FilterTest::Dense J(3, n + 3);
        const VIO::State::NavigationStates saved = nav;
        const auto column = [&](size_t col, const auto& perturb) {
            const float h = 1e-3f;
            perturb(h);
            const V3 plus = m.manager->computeOutOfStateFeatureTsf(p);
            nav = saved;
            perturb(-h);
            const V3 minus = m.manager->computeOutOfStateFeatureTsf(p);
            nav = saved;
            for (size_t r = 0; r < 3; ++r) J(r, col) = (double(plus.getItem(r)) - minus.getItem(r)) / (2.0 * h);
        };
        for (int k = 0; k < 3; ++k) {
            column(size_t(9 + k), [&](float d) { nav.Tsb.getItem(size_t(k)) += d; });
            column(size_t(3 + k), [&](float d) {
                V3 v(0.0f, 0.0f, 0.0f);
                v.getItem(size_t(k)) = d;
                nav.Rsb = M3x3(nav.Rsb * M3x3(AR::Math::SO3<float>::exp(v)));
            });
            if (extrinsics) {
                column(size_t(s.getOffsets().idxTbc + k), [&](float d) { nav.Tbc.getItem(size_t(k)) += d; });
                column(size_t(s.getOffsets().idxOmbc + k), [&](float d) {
                    V3 v(0.0f, 0.0f, 0.0f);
                    v.getItem(size_t(k)) = d;
                    nav.Ombc = M3x3(nav.Ombc * M3x3(AR::Math::SO3<float>::exp(v)));
                });
            }
        }
        FilterTest::Dense P(n + 3);
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) P(i, j) = s.getCovariance()[i][j];
        }
        for (size_t i = 0; i < 3; ++i) {
            for (size_t j = 0; j < 3; ++j) P(n + i, n + j) = cov.getItem(i, j);
        }
        // The point's own columns, taken at the point.
        for (int k = 0; k < 3; ++k) {
            V3 plus = p, minus = p;
            plus.getItem(size_t(k)) += 1e-3f;
            minus.getItem(size_t(k)) -= 1e-3f;
            const V3 a = m.manager->computeOutOfStateFeatureTsf(plus),
                     b = m.manager->computeOutOfStateFeatureTsf(minus);
            for (size_t r = 0; r < 3; ++r) J(r, n + size_t(k)) = (double(a.getItem(r)) - b.getItem(r)) / 2e-3;
        }
        const FilterTest::Dense JPJt = FilterTest::multiply(FilterTest::multiply(J, P), FilterTest::transpose(J));
        const M3x3 out = m.manager->computeOutOfStateFeatureTsfCovar(p, cov);
        for (size_t r = 0; r < 3; ++r) {
            for (size_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(JPJt(r, c), out.getItem(r, c), 2e-3 * std::fabs(JPJt(r, c)) + 2e-4)
                    << r << " " << c << (extrinsics ? " with extrinsics" : "");
            }
        }
    }
}

TEST(OutStateFeatureDepthTest, CandidateText) {
    VIO::FeatWeightsOS w;
    w.index = 3;
    w.depth = 2.5f;
    w.depthStd = 0.125f;
    w.TaucNf = V3(0.25f, -0.5f, 0.4f);
    EXPECT_STREQ("index=3 depth=2.5 depthStd=0.125  TaucNf=(0.25,-0.5,0.4)", VIO::toARString(w).c_str());
    const VIO::FeatWeightsOS fresh;
    EXPECT_EQ(-1, fresh.index);
    EXPECT_EQ(-1, fresh.numConstraints);
    EXPECT_EQ(-1, fresh.beginMeasIndex);
    EXPECT_EQ(-1.0f, fresh.weight);
    EXPECT_EQ(-1.0f, fresh.depthStd);
    EXPECT_EQ(-1.0f, fresh.depth);
    EXPECT_TRUE(fresh.validMeasurementIndex.empty());
}

}  // namespace
