// The stacked sliding-window measurement of one out-of-state feature: its
// residual, every Jacobian block against finite differences of an independent
// prediction, the structure of its noise, the robust inflation, the products
// with the covariance and the refusal of points behind a camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "AR/Math/SO3.h"
#include "SlidingWindowScene.h"
#include "VIO/filter/Measurement.h"
#include "VIO/filter/OutStateFeatureMeasurement.h"
#include "VkTest/LogCapture.h"

namespace {

using SWTest::Scene;
using SWTest::SceneOptions;
using VIO::FeatMeasCovarPerCamera;
using VIO::FullSWObservationsVec;
using VIO::M2x2;
using VIO::M3x3;
using VIO::Mnxn;
using VIO::MxnxSlice;
using VIO::OutStateFeatureMeasurement;
using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;
using VIO::ValidMeasurementIndexVector;

// The anchor lies apart from the observing clones 0 to 3, so the blocks of anchor and clone fall
// into different columns and can be checked one by one.
const int kAnchor = 4;
// A deviation in normalised image coordinates, the units of the observations, not in pixels.
const float kSigma = 0.01f;

// The observation at clone i in camera c of the parameters (alpha, beta, third)
// anchored in the reference camera at clone A, composed from whole poses.
struct Poses {
    // The tests fill this struct by position, so the order of the members is part of its use:
    // three rotations, three translations, then the parameters.
    M3x3 RsbA, Rsbi, Rbc;
    V3 TsbA, Tsbi, Tbc;
    V3 params;
};

V2 predict(const Poses& q, const SE3Pose& L, bool inverseDepth) {
    // The third parameter is either rho with Z = 1 / rho or the logarithm of the depth with Z =
    // exp(third). Depth 2 is 0.5 in the first form and about 0.693 in the second.
    const float Z = inverseDepth ? 1.0f / q.params.getItem(2) : std::exp(q.params.getItem(2));
    const V3 p(q.params.getItem(0) * Z, q.params.getItem(1) * Z, Z);
    const SE3Pose camToBody(q.Rbc, q.Tbc);
    // The point goes from the anchor's reference camera to its body and then to the world.
    const V3 world = SE3Pose(q.RsbA, q.TsbA) * (camToBody * p);
    // The way back inverts the whole pose of clone i with its camera mounting; L then leads from
    // the reference camera to the observing one. Since no formula of the measurement class is
    // used, an error there cannot cancel out here.
    const V3 local = L * ((SE3Pose(q.Rsbi, q.Tsbi) * camToBody).inverse() * world);
    return V2(local.getItem(0) / local.getItem(2), local.getItem(1) / local.getItem(2));
}

M3x3 rotated(const M3x3& R, int axis, float d) {
    V3 v(0.0f, 0.0f, 0.0f);
    v.getItem(size_t(axis)) = d;
    // The small rotation is multiplied on the right, so it is expressed in the rotated frame
    // itself. The Jacobian blocks use the same convention; perturbing on the left would give
    // different columns.
    return M3x3(R * M3x3(AR::Math::SO3<float>::exp(v)));
}

// A stereo feature seen at clones 0 .. 3 in camera 0 and at 1 and 3 in camera 1
// (or at the clones given).
struct Fixture {
    explicit Fixture(bool allCalibration = true, float noise = 0.0f, const std::vector<int>& camera0 = {0, 1, 2, 3},
                     const std::vector<int>& camera1 = {1, 3})
        : scene(options(allCalibration)) {
        // The point is chosen in the anchor's camera and taken to the world, so its parameters are
        // known: (0.3 / 2.5, -0.2 / 2.5, 1 / 2.5) = (0.12, -0.08, 0.4).
        X = scene.worldToCamera(kAnchor, 0).inverse() * V3(0.3f, -0.2f, 2.5f);
        TaucNf = scene.inverseDepthAt(X, kAnchor);
        valid.resize(2);
        observations.resize(2);
        covariances.resize(2);
        const std::vector<int> offsets[2] = {camera0, camera1};
        for (uint32_t c = 0; c < 2; ++c) {
            for (const int k : offsets[c]) {
                const V2 z = scene.project(X, k, int(c));
                // The offset changes sign and grows with the clone index, n, -2n, 3n, -4n, so that
                // it is not a common shift. With the default of 0 the observations are the exact
                // projections.
                const float n = noise * float(k + 1) * (k % 2 == 0 ? 1.0f : -1.0f);
                valid[c].push_back(k);
                observations[c].push_back(V2(z.getItem(0) + n, z.getItem(1) - 0.5f * n));
                // The first variance grows with the clone index, from 1e-4 at clone 0 to 4e-4 at
                // clone 3, so blocks put at the wrong observation would show.
                covariances[c].push_back(M2x2(kSigma * kSigma * float(k + 1), 1e-6f, 1e-6f, kSigma * kSigma));
            }
            // Each camera's list ends with one entry more than it has observations. For camera 0
            // this last one is the covariance of the anchor measurement, which the noise test
            // reads with back().
            covariances[c].push_back(M2x2(4e-4f, 5e-5f, 5e-5f, 3e-4f));
        }
    }
    static SceneOptions options(bool allCalibration) {
        SceneOptions o;
        o.cameras = 2;
        o.allCalibration = allCalibration;
        // One feature in the state provides the columns that featureOffset() points to.
        o.inStateFeatures = 1;
        return o;
    }
    int featureOffset() {
        const VIO::State& s = scene.state();
        // The clones follow the navigation state with six columns each, so this is the first
        // column behind the sliding window.
        return s.getOffsets().navStateSize() + 6 * s.numSlidingWindowItems();
    }
    bool setup(OutStateFeatureMeasurement& m, bool inverseDepth, int offset, const V3& params) {
        // An offset of -1 means that the feature has no columns in the state; its uncertainty then
        // goes into the noise. The result is false when the measurement refuses the feature, so
        // callers have to check it.
        return m.setup(valid, params, inverseDepth, kAnchor, 0, offset, observations, covariances, scene.state(),
                       scene.view(), &scene.params);
    }

    Scene scene;
    V3 X;
    V3 TaucNf;
    ValidMeasurementIndexVector valid;
    FullSWObservationsVec observations;
    FeatMeasCovarPerCamera covariances;
};

TEST(OutStateFeatureMeasurementTest, ZeroResidualAtTheTruePointAndPoses) {
    Fixture f;
    OutStateFeatureMeasurement m;
    ASSERT_TRUE(f.setup(m, true, -1, f.TaucNf));
    // Two rows per observation: four in camera 0 and two in camera 1 make 12.
    ASSERT_EQ(12u, m.dimension());
    // The observations are exact, so what remains is float rounding.
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(0.0f, m.getInnovation().getItem(i), 2e-6f) << i;
    // Records in camera order, each on the clone of its row.
    const int clones[6] = {0, 1, 2, 3, 1, 3};
    for (uint32_t n = 0; n < 6; ++n) EXPECT_EQ(clones[n], m.getMeasInfo()[n].augStateIndex);
    EXPECT_EQ(kAnchor, m.getAnchorIndex());
}

TEST(OutStateFeatureMeasurementTest, EveryJacobianBlockMatchesFiniteDifferences) {
    for (const bool inverseDepth : {true, false}) {
        Fixture f;
        V3 params = f.TaucNf;
        // The depth is 1 / rho, so the third parameter becomes its logarithm: rho = 0.4 gives
        // log(2.5), about 0.916.
        if (!inverseDepth) params.getItem(2) = std::log(1.0f / f.TaucNf.getItem(2));
        OutStateFeatureMeasurement m;
        // The point always comes as (alpha, beta, rho); the flag names the third parameter of the Jacobian.
        ASSERT_TRUE(f.setup(m, inverseDepth, f.featureOffset(), f.TaucNf));
        const VIO::State& s = f.scene.state();
        const VIO::State::NavigationStates& nav = s.getNavStates();
        const VIO::SlidingWindowItem& A = s.getSlidingWindowItem(kAnchor);
        uint32_t n = 0;
        for (uint32_t c = 0; c < 2; ++c) {
            const SE3Pose& L = f.scene.cameras[c].getCamReferenceToLocal();
            for (const int k : f.valid[c]) {
                // The counter runs on across both cameras, because the records are stored for
                // camera 0 first and then for camera 1, in the order of the valid indices.
                const OutStateFeatureMeasurement::MeasInfo& info = m.getMeasInfo()[n++];
                const VIO::SlidingWindowItem& I = s.getSlidingWindowItem(k);
                // Filled by position. The three rotations have one type and the translations
                // another, so two swapped members would still compile and merely give wrong
                // derivatives.
                const Poses base{A.Rsb, I.Rsb, nav.Ombc, A.Tsb, I.Tsb, nav.Tbc, params};
                // The step balances two errors. The central difference is off by the order of h^2,
                // while float rounding of about 1e-7 is divided by 2h and gives roughly 6e-5, well
                // under the tolerance. With h = 1e-5 it would be about 6e-3 and exceed it.
                const float h = 1e-3f;
                struct Block {
                    const char* name;
                    const OutStateFeatureMeasurement::Block23* value;
                    // The lambdas below capture nothing and therefore convert to this plain
                    // function pointer.
                    void (*perturb)(Poses&, int, float);
                };
                const Block blocks[] = {
                    {"clone position", &info.hClonePosition,
                     [](Poses& q, int j, float d) { q.Tsbi.getItem(size_t(j)) += d; }},
                    {"clone rotation", &info.hCloneRotation,
                     [](Poses& q, int j, float d) { q.Rsbi = rotated(q.Rsbi, j, d); }},
                    {"anchor position", &info.hAnchorPosition,
                     [](Poses& q, int j, float d) { q.TsbA.getItem(size_t(j)) += d; }},
                    {"anchor rotation", &info.hAnchorRotation,
                     [](Poses& q, int j, float d) { q.RsbA = rotated(q.RsbA, j, d); }},
                    {"Ombc", &info.hOmbc, [](Poses& q, int j, float d) { q.Rbc = rotated(q.Rbc, j, d); }},
                    {"Tbc", &info.hTbc, [](Poses& q, int j, float d) { q.Tbc.getItem(size_t(j)) += d; }},
                    {"feature", &info.hFeature, [](Poses& q, int j, float d) { q.params.getItem(size_t(j)) += d; }},
                };
                for (const Block& b : blocks) {
                    for (int j = 0; j < 3; ++j) {
                        Poses plus = base, minus = base;
                        b.perturb(plus, j, h);
                        b.perturb(minus, j, -h);
                        // Gives column j of the block. The blocks are derivatives of the
                        // prediction and not of the residual, so they are compared without a
                        // change of sign.
                        const V2 d = (predict(plus, L, inverseDepth) - predict(minus, L, inverseDepth)) / (2.0f * h);
                        for (size_t r = 0; r < 2; ++r) {
                            // An absolute part for entries near zero plus a relative part for
                            // large ones.
                            EXPECT_NEAR(d.getItem(r), b.value->getItem(r, size_t(j)),
                                        1e-3f + 2e-3f * std::fabs(d.getItem(r)))
                                << b.name << " row " << r << " column " << j << " camera " << c << " clone " << k
                                << (inverseDepth ? " inverse depth" : " log depth");
                        }
                    }
                }
            }
        }
    }
}

TEST(OutStateFeatureMeasurementTest, ParametersOfInverseDepthOneHalf) {
    const M3x3 I(AR::Math::IdentityMatrix(3));
    const V3 zero(0.0f, 0.0f, 0.0f);
    const float alpha = 0.3f, beta = -0.1f, rho = 0.5f;
    // The parameters (0.3, -0.1, 0.5) stand for the point (0.6, -0.2, 2).
    const V3 p(alpha / rho, beta / rho, 1.0f / rho);
    // With all rotations the identity and all translations zero, the chain of transforms must
    // return the point unchanged.
    const V3 out = OutStateFeatureMeasurement::computeTcifRTCorrected(p, I, zero, zero, I, zero, I, zero, SE3Pose());
    EXPECT_FLOAT_EQ(2.0f * alpha, out.getItem(0));
    EXPECT_FLOAT_EQ(2.0f * beta, out.getItem(1));
    EXPECT_FLOAT_EQ(2.0f, out.getItem(2));
}

TEST(OutStateFeatureMeasurementTest, NoiseIsBlockDiagonalWithTheFeatureInTheState) {
    struct Case {
        std::vector<int> camera0, camera1;
        bool inState;
    };
    // The last: a single observation, fewer rows than the feature has parameters.
    const Case cases[] = {{{0, 1, 2, 3}, {1, 3}, true}, {{0, 1, 2, 3}, {1, 3}, false}, {{3}, {}, false}};
    for (const Case& c : cases) {
        const bool inState = c.inState;
        Fixture f(true, 0.0f, c.camera0, c.camera1);
        VkTest::LogCapture log;
        OutStateFeatureMeasurement m;
        // With the feature in the state, its error has columns of its own and the noise holds the
        // observation blocks alone. Without it, the feature's uncertainty is shared by all rows
        // and couples the observations with one another.
        ASSERT_TRUE(f.setup(m, true, inState ? f.featureOffset() : -1, f.TaucNf));
        EXPECT_EQ(0, log.allAsserts());
        // The three cases have 12, 12 and 2 rows.
        const size_t D = 2 * (c.camera0.size() + c.camera1.size());
        const OutStateFeatureMeasurement::DynMatrix& R = m.getMeasNoiseCov();
        ASSERT_EQ(D, R.rows());
        // Independent: F C_f F^T (without the feature in the state) plus the observation blocks.
        const M2x2 Sa = f.covariances[0].back();
        // The covariance of the feature's parameters: the anchor measurement gives the block for
        // alpha and beta, and the third parameter has variance 1 and no correlation with them. The
        // sum is formed in double, so the reference adds little rounding of its own.
        const double Cf[3][3] = {
            {Sa.getItem(0, 0), Sa.getItem(0, 1), 0.0}, {Sa.getItem(1, 0), Sa.getItem(1, 1), 0.0}, {0.0, 0.0, 1.0}};
        // Flattened in the order of the records, so row r belongs to sigmas[r / 2].
        std::vector<M2x2> sigmas;
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t j = 0; j < f.valid[c].size(); ++j) sigmas.push_back(f.covariances[c][j]);
        }
        for (size_t r = 0; r < D; ++r) {
            for (size_t k = 0; k < D; ++k) {
                double expected = 0.0;
                if (!inState) {
                    const auto& Fr = m.getMeasInfo()[uint32_t(r / 2)].hFeature;
                    const auto& Fk = m.getMeasInfo()[uint32_t(k / 2)].hFeature;
                    for (size_t a = 0; a < 3; ++a) {
                        for (size_t b = 0; b < 3; ++b)
                            expected += Fr.getItem(r % 2, a) * Cf[a][b] * Fk.getItem(k % 2, b);
                    }
                }
                if (r / 2 == k / 2) expected += sigmas[r / 2].getItem(r % 2, k % 2);
                if (inState && r / 2 != k / 2) {
                    // Exactly zero and not merely small: with the feature in the state nothing may
                    // be added between different observations.
                    EXPECT_EQ(0.0f, R.getItem(r, k)) << r << " " << k;
                } else {
                    EXPECT_NEAR(expected, R.getItem(r, k), 1e-9 + 1e-5 * std::fabs(expected)) << r << " " << k;
                }
            }
        }
    }
}

TEST(OutStateFeatureMeasurementTest, ResidualUpperBounds) {
    // Entry 0 is a placeholder so that the index equals the argument; the loop starts at 1.
    const float bounds[21] = {0.0f,   7.01f,  10.71f, 13.97f, 17.01f, 19.92f, 22.74f, 25.49f, 28.19f, 30.84f, 33.46f,
                              36.05f, 38.61f, 41.15f, 43.66f, 46.16f, 48.64f, 51.11f, 53.56f, 56.00f, 58.43f};
    for (int n = 1; n <= 20; ++n) EXPECT_FLOAT_EQ(bounds[n], VIO::getResidualUpperBound(n)) << n;
    // The capture starts after the valid arguments, so the two asserts counted belong to 0 and 21,
    // the nearest values outside the range.
    VkTest::LogCapture log;
    VIO::getResidualUpperBound(0);
    VIO::getResidualUpperBound(21);
    EXPECT_EQ(2, log.asserts("numDOFs>0 && numDOFs <= 20"));
}

// One observation (bound 7.01) with noise R = Sigma; H*P*H^T = c*I sets the chi-square.
struct RobustFixture {
    RobustFixture() {
        // A local fixture that ends with this constructor, which is why the parameters are copied
        // into a member further down.
        Fixture f(false, 0.0f);
        f.valid[0].clear();
        // Clone 3 in camera 0 is the single observation left. All three containers have to be cut
        // down together, since they are matched by position.
        f.valid[0].push_back(3);
        f.valid[1].clear();
        f.observations[0].clear();
        f.observations[0].push_back(
            V2(f.scene.project(f.X, 3, 0).getItem(0) + 0.01f, f.scene.project(f.X, 3, 0).getItem(1) - 0.005f));
        f.observations[1].clear();
        f.covariances[0].clear();
        f.covariances[0].push_back(M2x2(1e-6f, 0.0f, 0.0f, 1e-6f));
        // The second entry is the one for the anchor. Camera 1 keeps its own last entry too,
        // although it has no observations.
        f.covariances[0].push_back(M2x2(1e-6f, 0.0f, 0.0f, 1e-6f));
        f.covariances[1].clear();
        f.covariances[1].push_back(M2x2(1e-6f, 0.0f, 0.0f, 1e-6f));
        // Set up with the feature in the state, so that R is the observation covariance alone and
        // has no part from the feature.
        EXPECT_TRUE(f.setup(m, true, f.featureOffset(), f.TaucNf));
        params = f.scene.params;
        r2 = 0.0;
        // Computed from the innovation itself rather than from the shift above, so rounding in the
        // projection does not disturb the chosen chi-square.
        for (size_t i = 0; i < 2; ++i) r2 += double(m.getInnovation().getItem(i)) * m.getInnovation().getItem(i);
        // robust() writes the diagonal alone; the off-diagonal entries of H*P*H^T have to be zero
        // from here.
        std::memset(&work, 0, sizeof(work));
    }
    // R for H*P*H^T = c*I.
    M2x2 robust(double c) {
        work[0][0] = float(c);
        work[1][1] = float(c);
        MxnxSlice HPHt = work.view(0, 0, 2, 2);
        MxnxSlice R = out.view(0, 0, 2, 2);
        m.computeRobustMeasurementCovariance(R, HPHt, params);
        return M2x2(R.getItem(0, 0), R.getItem(0, 1), R.getItem(1, 0), R.getItem(1, 1));
    }

    OutStateFeatureMeasurement m;
    VIO::SensorFusionParameters params;
    double r2;
    Mnxn work;
    Mnxn out;
};

TEST(OutStateFeatureMeasurementTest, ChiSquareAboveTheBoundInflatesTheNoise) {
    std::unique_ptr<RobustFixture> f(new RobustFixture());
    ASSERT_EQ(2u, f->m.dimension());
    const double sigma2 = 1e-6;
    struct Case {
        double chi2;
        float factor;
    };
    // At the bound nothing changes; at twice it (3 + 1)^2 = 16.
    const Case cases[] = {{3.5, 1.0f}, {7.01, 1.0f}, {14.02, 16.0f}, {10.515, 6.25f}};
    for (const Case& c : cases) {
        // Solves chi2 = r2 / (sigma2 + c) for c. For 7.01 and r2 = 1.25e-4 this gives about
        // 1.68e-5; c stays positive in all four cases.
        const M2x2 R = f->robust(f->r2 / c.chi2 - sigma2);
        // The tolerance is relative to the expected value. It also covers the case at the bound,
        // where rounding may put the chi-square slightly above it and the factor slightly above 1.
        EXPECT_NEAR(c.factor * 1e-6f, R.getItem(0, 0), 2e-4f * c.factor * 1e-6f) << c.chi2;
        EXPECT_NEAR(c.factor * 1e-6f, R.getItem(1, 1), 2e-4f * c.factor * 1e-6f) << c.chi2;
        EXPECT_EQ(0.0f, R.getItem(0, 1));
    }
}

// Without a factor of R + H*P*H^T there is no chi-square: the plain noise stands.
TEST(OutStateFeatureMeasurementTest, AFailedFactorisationKeepsTheNoise) {
    std::unique_ptr<RobustFixture> f(new RobustFixture());
    VkTest::LogCapture log;
    // With c = -1 the diagonal of R + H*P*H^T is 1e-6 - 1, which is negative, so no Cholesky
    // factor exists.
    const M2x2 R = f->robust(-1.0);
    EXPECT_EQ(1e-6f, R.getItem(0, 0));
    EXPECT_EQ(1e-6f, R.getItem(1, 1));
    EXPECT_EQ(1, log.count("WARNING: OutStateFeatureMeasurement: innovation covariance is not positive definite"));
}

TEST(OutStateFeatureMeasurementTest, ProductsWithTheCovarianceMatchDenseProducts) {
    Fixture f;
    OutStateFeatureMeasurement m;
    const int offset = f.featureOffset();
    ASSERT_TRUE(f.setup(m, true, offset, f.TaucNf));
    VIO::State& s = f.scene.state();
    const size_t n = size_t(s.getSize());
    // A full matrix without zero blocks, so a product that left out a block or took a wrong column
    // would differ. The seed is fixed and the values repeat from run to run.
    const FilterTest::Dense P = FilterTest::randomSPD(n, 7);
    FilterTest::store(s.getCovariance(), P);

    // The dense H from the blocks at their columns.
    const size_t D = m.dimension();
    // Built in full size and mostly zero: two rows per record, with the blocks added at their
    // state columns.
    FilterTest::Dense H(D, n);
    const VIO::EKFOffsets& o = s.getOffsets();
    const int nav = o.navStateSize();
    for (uint32_t k = 0; k < m.getMeasInfo().size(); ++k) {
        const OutStateFeatureMeasurement::MeasInfo& info = m.getMeasInfo()[k];
        const struct {
            int col;
            const OutStateFeatureMeasurement::Block23* b;
        } blocks[] = {{nav + 6 * info.augStateIndex, &info.hClonePosition},
                      {nav + 6 * info.augStateIndex + 3, &info.hCloneRotation},
                      {nav + 6 * kAnchor, &info.hAnchorPosition},
                      {nav + 6 * kAnchor + 3, &info.hAnchorRotation},
                      {o.idxOmbc, &info.hOmbc},
                      {o.idxTbc, &info.hTbc},
                      {offset, &info.hFeature}};
        for (const auto& b : blocks) {
            for (size_t r = 0; r < 2; ++r) {
                for (size_t c = 0; c < 3; ++c) H(2 * k + r, size_t(b.col) + c) += b.b->getItem(r, c);
            }
        }
    }
    // No column of the time offset: the clones carry it from their cloning
    // (SlidingWindowManagerTest), though P correlates it with everything here.
    const FilterTest::Dense PHt = FilterTest::multiply(P, FilterTest::transpose(H));
    const FilterTest::Dense HPHt = FilterTest::multiply(H, PHt);

    std::unique_ptr<Mnxn> bufPHt(new Mnxn()), bufHPHt(new Mnxn());
    MxnxSlice slicePHt = bufPHt->view(0, 0, n, D);
    m.computePHt(slicePHt, s);
    MxnxSlice sliceHPHt = bufHPHt->view(0, 0, D, D);
    // Takes the P*H^T just computed as its input, so computePHt has to run first.
    m.computeHPHt(sliceHPHt, slicePHt, s);
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < D; ++c) {
            EXPECT_NEAR(PHt(r, c), (*bufPHt)[r][c], 1e-5 + 1e-5 * std::fabs(PHt(r, c))) << r << " " << c;
        }
    }
    for (size_t r = 0; r < D; ++r) {
        for (size_t c = 0; c < D; ++c) {
            EXPECT_NEAR(HPHt(r, c), (*bufHPHt)[r][c], 1e-5 + 1e-5 * std::fabs(HPHt(r, c))) << r << " " << c;
        }
    }

    // The same blocks land in a stacked measurement behind its earlier rows.
    VIO::Measurement stacked;
    // Room for the Jacobian entries is reserved before any are added.
    stacked.jacobian.reserve(1000);
    const float earlier[3] = {1.0f, 2.0f, 3.0f};
    // Three rows of another measurement come first, so the feature's rows have to start at 3 and
    // not at 0.
    stacked.appendInnovation(earlier, 3);
    m.addToMeasurement(stacked, s);
    ASSERT_EQ(3 + D, stacked.innovation.size());
    for (size_t i = 0; i < D; ++i) EXPECT_EQ(m.getInnovation().getItem(i), stacked.innovation.getItem(3 + i));
    FilterTest::Dense fromBlocks(D, n);
    for (const auto& e : stacked.jacobian.getEntries()) {
        for (int r = 0; r < e.block.rows; ++r) {
            // The row is shifted back by the three earlier rows. Entries are added up, so the
            // check does not depend on how the blocks are divided into entries.
            for (int c = 0; c < e.block.cols; ++c)
                fromBlocks(size_t(e.row - 3 + r), size_t(e.col + c)) += e.block(r, c);
        }
    }
    // Exact, because the stacked blocks are copies of the same floats and no arithmetic should
    // have changed them.
    for (size_t i = 0; i < H.v.size(); ++i) EXPECT_EQ(float(H.v[i]), float(fromBlocks.v[i])) << i;
    // The noise is not written by addToMeasurement. It leaves a function that fills its part of R
    // once the joint H*P*H^T is known, as the robust inflation needs that matrix.
    ASSERT_EQ(1u, stacked.covarianceSetters.size());
    // Its noise lands on its own diagonal block of the joint R (no inflation: a zero residual).
    std::unique_ptr<Mnxn> jointR(new Mnxn()), jointHPHt(new Mnxn());
    std::memset(jointR.get(), 0, sizeof(Mnxn));
    std::memset(jointHPHt.get(), 0, sizeof(Mnxn));
    MxnxSlice R = jointR->view(0, 0, 3 + D, 3 + D);
    // A zero H*P*H^T is enough here: the residual is close to zero, so the chi-square stays far
    // below the bound.
    const MxnxSlice HPHtAll = jointHPHt->view(0, 0, 3 + D, 3 + D);
    stacked.covarianceSetters[0](R, HPHtAll);
    for (size_t r = 0; r < 3 + D; ++r) {
        for (size_t c = 0; c < 3 + D; ++c) {
            // Everything outside the feature's block, including the rows of the earlier
            // measurement, must keep the zeros written before the call.
            const float expected = r >= 3 && c >= 3 ? m.getMeasNoiseCov().getItem(r - 3, c - 3) : 0.0f;
            EXPECT_EQ(expected, (*jointR)[r][c]) << r << " " << c;
        }
    }
}

// A predicted point 0.01 or less in front of a camera cannot be linearised: no update.
TEST(OutStateFeatureMeasurementTest, APointBehindACameraIsRefused) {
    struct Case {
        float depth;
        bool ok;
    };
    const Case cases[] = {{2.5f, true}, {-2.5f, false}};
    for (const Case& c : cases) {
        Fixture f;
        OutStateFeatureMeasurement m;
        // Same ray parameters, but a third value of 0.4 or -0.4. The negative one puts the point
        // 2.5 behind the anchor camera.
        const V3 params(f.TaucNf.getItem(0), f.TaucNf.getItem(1), 1.0f / c.depth);
        VkTest::LogCapture log;
        EXPECT_EQ(c.ok, f.setup(m, true, -1, params)) << c.depth;
        // The refusal is reported once for the feature, not once per observation.
        EXPECT_EQ(c.ok ? 0 : 1, log.count("a predicted observation lies behind its camera")) << c.depth;
        // After a refusal the innovation is not looked at; a caller has to drop the feature as
        // well.
        if (!c.ok) continue;
        for (size_t i = 0; i < m.getInnovation().size(); ++i) EXPECT_TRUE(std::isfinite(m.getInnovation().getItem(i)));
    }
}

}  // namespace
