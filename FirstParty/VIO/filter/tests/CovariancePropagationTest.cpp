// Covariance propagation against a dense Phi*P*Phi^T + Q, and the process-noise
// matrices of both forms.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "FilterTestSupport.h"
#include "VIO/filter/EKF.h"
#include "VIO/filter/ProcessNoise.h"
#include "VkTest/LogCapture.h"

namespace {

using FilterTest::Dense;
using VIO::M3x3;
using VIO::Mnxn;
using VIO::NavTransitionMatrix;
using VIO::SFType;
using VIO::StateManager;
using VIO::V3;

struct PropagationCase {
    const char* name;
    bool calibration;
    int clones, features;
};

// The blocks of Phi that propagation uses, as (row block, column block) starts.
std::vector<std::pair<int, int>> usedBlocks(const VIO::SensorFusionParameters& params, const VIO::EKFOffsets& o) {
    // The five blocks that StateManager::computeStateTransitionMatrix sets whatever the
    // configuration. The additions below follow its calibration flags, and each offset is read
    // only under its own flag; a block added there needs an entry here too.
    std::vector<std::pair<int, int>> blocks = {{9, 12}, {12, 3}, {12, 6}, {3, 3}, {3, 0}};
    const VIO::SensorFusionParameters::AutoCalParams& cal = params.Autocal;
    if (cal.estimateGravity) blocks.push_back({12, o.idxGravity});
    if (cal.estimateKg) blocks.push_back({3, o.idxKg});
    if (cal.estimateNg) blocks.push_back({3, o.idxNg});
    if (cal.estimateOmbg) blocks.push_back({3, o.idxOmbg});
    if (cal.estimateKa) blocks.push_back({12, o.idxKa});
    if (cal.estimateNa) blocks.push_back({12, o.idxNa});
    return blocks;
}

TEST(CovariancePropagationTest, MatchesTheDenseProductWithProcessNoise) {
    const PropagationCase cases[] = {{"navigation only", false, 0, 0},
                                     {"every calibration block", true, 0, 0},
                                     {"clones and features", true, 3, 4},
                                     {"full", true, 8, 20}};
    for (const PropagationCase& c : cases) {
        VIO::SensorFusionParameters params = FilterTest::makeParams(c.calibration);
        VkTest::LogCapture log;
        std::unique_ptr<StateManager> manager = FilterTest::makeStateManager(params);
        FilterTest::addClonesAndFeatures(*manager, c.clones, c.features);
        // Read after the clones and features are added, since they enlarge the state. n is the
        // size of the full state, N that of its navigation part.
        const size_t n = size_t(manager->getState().getSize());
        const size_t N = size_t(manager->getState().getOffsets().navSize);
        const Dense P0 = FilterTest::randomSPD(n, 13);
        // A reference to the manager's own matrix: integrateCovariance changes it in place, while
        // P0 keeps the values from before the step.
        Mnxn& P = manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL);
        FilterTest::store(P, P0);
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = 0; j < i; ++j) P[i][j] = 1e6f;  // the lower triangle is rebuilt first
        }

        // Phi: junk everywhere, of which only the used blocks may count.
        std::mt19937 rng(17);
        std::uniform_real_distribution<float> u(-0.2f, 0.2f);
        NavTransitionMatrix Phi;
        for (size_t r = 0; r < 40; ++r) {
            // The used blocks hold junk as well, including the one at (3, 3), which is therefore
            // no rotation. The comparison tests the matrix product alone, not whether Phi
            // describes a real motion.
            for (size_t k = 0; k < 40; ++k) Phi.getItem(r, k) = u(rng);
        }
        std::unique_ptr<Mnxn> Q(new Mnxn());
        for (size_t r = 0; r < 148; ++r) {
            // Every entry is filled, off-diagonal ones included, so that noise taken from a wrong
            // place changes the result.
            for (size_t k = 0; k < 148; ++k) (*Q)[r][k] = u(rng) * 0.01f;
        }
        // Identity outside the used blocks, so clones and features keep their own covariance while
        // their cross terms with the navigation states change. The block at (3, 3) replaces the
        // identity there instead of adding to it.
        Dense phi(n);
        for (size_t i = 0; i < n; ++i) phi(i, i) = 1.0;
        for (const auto& b : usedBlocks(params, manager->getState().getOffsets())) {
            for (size_t a = 0; a < 3; ++a) {
                for (size_t k = 0; k < 3; ++k)
                    phi(size_t(b.first) + a, size_t(b.second) + k) = Phi.getItem(size_t(b.first) + a, size_t(b.second) + k);
            }
        }
        Dense expected = FilterTest::multiply(FilterTest::multiply(phi, P0), FilterTest::transpose(phi));
        // Of Q, the whole diagonal counts, plus the off-diagonal entries of the 3x3 blocks at 3
        // and 12. These are the two blocks that createProcessNoiseMatrix_new fills in the tests
        // below.
        for (size_t i = 0; i < n; ++i) expected(i, i) += (*Q)[i][i];
        for (size_t base : {3u, 12u}) {
            for (size_t a = 0; a < 3; ++a) {
                for (size_t k = 0; k < 3; ++k) {
                    // The diagonal was added in the loop above; adding it here again would count
                    // it twice.
                    if (a != k) expected(base + a, base + k) += (*Q)[base + a][base + k];
                }
            }
        }

        std::unique_ptr<VIO::EKF> ekf(new VIO::EKF(*manager));
        ekf->setParameters(&params);
        ekf->integrateCovariance(Phi, *Q);
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                // The navigation block in full, the rest on and above the diagonal.
                if (j < i && !(i < N && j < N)) continue;
                ASSERT_NEAR(expected(i, j), P[i][j], 2e-5) << c.name << " at " << i << "," << j;
            }
        }
        EXPECT_EQ(0, log.allAsserts()) << c.name;
    }
}

TEST(CovariancePropagationTest, AnEmptyStateIsLeftAlone) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    std::unique_ptr<StateManager> manager(new StateManager());
    std::unique_ptr<VIO::EKF> ekf(new VIO::EKF(*manager));
    ekf->setParameters(&params);
    Mnxn& P = manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL);
    // Adding Q would turn this 3 into 4. P[1][0] is set on its own so that a rebuild of the lower
    // triangle would show as well.
    P[0][0] = 3.0f;
    P[1][0] = 4.0f;
    NavTransitionMatrix Phi(AR::Math::IdentityMatrix(40));
    Phi.getItem(9, 12) = 0.5f;
    std::unique_ptr<Mnxn> Q(new Mnxn());
    (*Q)[0][0] = 1.0f;
    VkTest::LogCapture log;
    ekf->integrateCovariance(Phi, *Q);
    EXPECT_EQ(3.0f, P[0][0]);
    EXPECT_EQ(4.0f, P[1][0]);
    EXPECT_EQ(0, log.allAsserts());
}

// Gives every noise parameter its own value from 1 to 14, so a wrong number on the diagonal of Q
// tells which parameter was taken instead.
struct Noise {
    explicit Noise(bool calibration) : params(FilterTest::makeParams(calibration)) {
        params.Processnoise.wBias = 1.0f;
        params.Processnoise.aBias = 2.0f;
        params.Processnoise.gamma = 3.0f;
        params.Processnoise.delta = 4.0f;
        params.Processnoise.Kg = 5.0f;
        params.Processnoise.Ka = 6.0f;
        params.Processnoise.Ng = 7.0f;
        params.Processnoise.Na = 8.0f;
        params.Processnoise.Ombg = 9.0f;
        params.Processnoise.Ombc = 10.0f;
        params.Processnoise.Tbc = 11.0f;
        params.Processnoise.augTsb = 12.0f;
        params.Processnoise.augOmsb = 13.0f;
        params.Processnoise.featPos = 14.0f;
        manager = FilterTest::makeStateManager(params);
        Q.reset(new Mnxn());
        for (size_t r = 0; r < 148; ++r) {
            for (size_t k = 0; k < 148; ++k) (*Q)[r][k] = -1.0f;  // untouched entries stay -1
        }
    }
    // Declared before the manager, so it is built first and destroyed last. Changes made here
    // after construction still reach the noise computation, which RotationAndVelocityBlocks relies
    // on.
    VIO::SensorFusionParameters params;
    std::unique_ptr<StateManager> manager;
    std::unique_ptr<Mnxn> Q;
};

TEST(ProcessNoiseTest, DiagonalVariancesPerBlockScaleWithTheInterval) {
    VkTest::LogCapture log;
    Noise w(false);
    FilterTest::addClonesAndFeatures(*w.manager, 2, 1);
    VIO::ProcessNoise noise(*w.manager);
    const M3x3 zero(AR::Math::ZeroMatrix());
    const M3x3 I(AR::Math::IdentityMatrix(3));
    noise.createProcessNoiseMatrix_new(0.5f, I, 2, zero, zero, *w.Q);
    // By index: 0 to 2 wBias, 6 to 8 aBias, 15 to 26 two clones with augTsb and then augOmsb, 27
    // to 29 the feature. Entries 3 to 5 and 12 to 14 are zero because both sensor covariances
    // passed in are zero. Scaled by the interval of 0.5, entry 15 becomes 6.
    const float expected[30] = {1, 1, 1, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0, 0, 12, 12, 12, 13, 13, 13,
                                12, 12, 12, 13, 13, 13, 14, 14, 14};
    for (size_t i = 0; i < 30; ++i) {
        EXPECT_FLOAT_EQ(expected[i] * 0.5f, (*w.Q)[i][i]) << i;
        EXPECT_FLOAT_EQ(expected[i] * 0.5f, noise.getNoiseDiagonal().getItem(i)) << i;
    }
    // Only the diagonal and the two 3x3 blocks are written.
    for (size_t r = 0; r < 30; ++r) {
        for (size_t k = 0; k < 30; ++k) {
            // Block 1 covers indices 3 to 5 and block 4 covers 12 to 14. So (3, 4) must have been
            // written as 0, while (3, 12) joins two blocks and must keep its -1.
            const bool block = (r / 3 == k / 3) && (r / 3 == 1 || r / 3 == 4);
            if (r == k) continue;
            ASSERT_EQ(block ? 0.0f : -1.0f, (*w.Q)[r][k]) << r << "," << k;
        }
    }
    // One clone asked for: the second clone's entries stay zero.
    noise.createProcessNoiseMatrix_new(0.5f, I, 1, zero, zero, *w.Q);
    EXPECT_EQ(0.0f, (*w.Q)[21][21]);
    EXPECT_FLOAT_EQ(7.0f, (*w.Q)[27][27]);
    EXPECT_EQ(0, log.allAsserts());
}

TEST(ProcessNoiseTest, CalibrationBlocksTakeTheirOwnVariances) {
    VkTest::LogCapture log;
    Noise w(true);
    VIO::ProcessNoise noise(*w.manager);
    const M3x3 zero(AR::Math::ZeroMatrix());
    noise.createProcessNoiseMatrix_new(1.0f, M3x3(AR::Math::IdentityMatrix(3)), 0, zero, zero, *w.Q);
    // From index 15 on. The value 4, for delta, takes a single entry, so the blocks after it start
    // at 19, 22 and so on, off the multiples of three. An interval of 1 leaves the variances
    // unscaled.
    const float blocks[] = {3, 3, 3, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10, 11, 11, 11};
    for (size_t i = 0; i < 25; ++i) EXPECT_FLOAT_EQ(blocks[i], (*w.Q)[15 + i][15 + i]) << 15 + i;
    EXPECT_EQ(0, log.allAsserts());
}

TEST(ProcessNoiseTest, RotationAndVelocityBlocks) {
    VkTest::LogCapture log;
    Noise w(false);
    w.params.Processnoise.wBias = 0.0f;
    w.params.Processnoise.aBias = 0.0f;
    VIO::ProcessNoise noise(*w.manager);
    const M3x3 sigmaG(AR::Math::IdentityMatrix(3));
    const M3x3 sigmaA(1.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 3.0f);
    const M3x3 Rz90(0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    const SFType dt = 0.01f;
    noise.createProcessNoiseMatrix_new(dt, Rz90, 0, sigmaG * 0.04f, sigmaA, *w.Q);
    // R*sigmaA*R^T with a quarter turn about z swaps the x and y variances: 1, 2, 3 becomes 2, 1,
    // 3. Without the rotation the first two would fail. sigmaG is a multiple of the identity, so
    // the block at 3 can't show a rotation.
    const float velocity[3] = {2.0f, 1.0f, 3.0f};
    for (size_t a = 0; a < 3; ++a) {
        for (size_t b = 0; b < 3; ++b) {
            EXPECT_FLOAT_EQ(a == b ? dt * 0.04f : 0.0f, (*w.Q)[3 + a][3 + b]) << a << b;
            EXPECT_NEAR(a == b ? dt * velocity[a] : 0.0f, (*w.Q)[12 + a][12 + b], 1e-9) << a << b;
        }
    }
    // The older form: variance * dt^2 * dt/dT1, here 8*dT1^2 at dt = 2*dT1.
    w.params.Processnoise.wBias = 1.0f;
    const SFType dT1 = 0.005f;
    // With dT1 = 0.005 the interval is 0.01, so a variance of 1 gives 0.0001 * 2 = 0.0002 in Q.
    noise.createProcessNoiseMatrix(2.0f * dT1, dT1, Rz90, 0, sigmaG, sigmaA, *w.Q);
    EXPECT_FLOAT_EQ(8.0f * dT1 * dT1, (*w.Q)[0][0]);
    // The stored diagonal lacks the factor dt/dT1, which is 2 here, so it holds half of what Q
    // gets. In the newer form above the two are equal.
    EXPECT_FLOAT_EQ(4.0f * dT1 * dT1, noise.getNoiseDiagonal().getItem(0));
    EXPECT_FLOAT_EQ(8.0f * dT1 * dT1, (*w.Q)[3][3]);
    // The extra 2 is the x variance after the rotation, as in the velocity values above.
    EXPECT_NEAR(8.0f * dT1 * dT1 * 2.0f, (*w.Q)[12][12], 1e-9);
    EXPECT_EQ(0, log.allAsserts());
    // A dT1 of 1.5 breaks the condition dT1 < 1. Nothing had been reported up to here, so the
    // single report comes from this call.
    noise.createProcessNoiseMatrix(0.01f, 1.5f, Rz90, 0, sigmaG, sigmaA, *w.Q);
    EXPECT_EQ(1, log.asserts("dT>=0 && dT1 < 1"));
}

}  // namespace
