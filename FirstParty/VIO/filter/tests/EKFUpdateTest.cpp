// The batched measurement update against an independent double-precision Kalman
// update, its failure paths and counters, damping, batch order, the parallel row
// solve and the stacked entry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "AR/Common/ArrayView.h"
#include "AR/Common/WorkerPool.h"
#include "FilterTestSupport.h"
#include "VIO/filter/EKF.h"
#include "VIO/filter/IMeasurement.h"
#include "VkTest/LogCapture.h"

namespace {

using FilterTest::Dense;
using VIO::Mnxn;
using VIO::MxnxSlice;
using VIO::SFType;
using VIO::StateManager;

// z = H*x + noise with a dense H over the whole state.
class LinearMeasurement : public VIO::IMeasurement {
public:
    // Keeps its own copies of H and R in double, while the innovation is narrowed to SFType at
    // once because the filter reads it directly.
    LinearMeasurement(const Dense& H, const std::vector<double>& r, const Dense& R) : H(H), R(R) {
        innovation.resize(r.size());
        for (size_t i = 0; i < r.size(); ++i) innovation.getItem(i) = SFType(r[i]);
    }

    unsigned dimension() const override { return unsigned(H.rows); }

    // Multiplies row by row over the whole state. Only the upper triangle of P is read, with the
    // indices swapped below the diagonal, so the result does not depend on what the lower triangle
    // holds.
    void computePHt(MxnxSlice& PHt, const VIO::State& state) const override {
        const Mnxn& P = state.getCovariance();
        for (size_t i = 0; i < PHt.rows(); ++i) {
            for (size_t a = 0; a < H.rows; ++a) {
                SFType sum = 0.0f;
                for (size_t j = 0; j < H.cols; ++j) sum += (i <= j ? P[i][j] : P[j][i]) * SFType(H(a, j));
                PHt.getItem(i, a) = sum;
            }
        }
    }

    // Runs over all columns of the PHt it is given, not just as many as H has rows. When that
    // slice spans several measurements, the blocks that couple this one to the others are filled
    // as well.
    void computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const VIO::State&) const override {
        for (size_t a = 0; a < H.rows; ++a) {
            for (size_t c = 0; c < PHt.cols(); ++c) {
                SFType sum = 0.0f;
                for (size_t j = 0; j < H.cols; ++j) sum += SFType(H(a, j)) * PHt.getItem(j, c);
                HPHt.getItem(a, c) = sum;
            }
        }
    }

    // Copies R unchanged and ignores HPHt and the parameters. With no robust weighting, the
    // reference update can use the same R.
    void computeRobustMeasurementCovariance(MxnxSlice& Rout, const MxnxSlice&,
                                            const VIO::SensorFusionParameters&) const override {
        for (size_t a = 0; a < R.rows; ++a) {
            for (size_t b = 0; b < R.cols; ++b) Rout.getItem(a, b) = SFType(R(a, b));
        }
    }

    const VIO::Vn& getInnovation() const override { return innovation; }

    // Gives the stacked entry the same data as the methods above. The row returned for the
    // innovation also places the Jacobian block and the covariance, so all three must use it.
    void addToMeasurement(VIO::Measurement& measurement, const VIO::State&) const override {
        const unsigned row = measurement.appendInnovation(&innovation.getItem(0), unsigned(H.rows));
        VIO::BlockMatrix<SFType>::Block& block = measurement.jacobian.createBlock(int(row), 0, int(H.rows), int(H.cols));
        for (size_t a = 0; a < H.rows; ++a) {
            for (size_t j = 0; j < H.cols; ++j) block(int(a), int(j)) = SFType(H(a, j));
        }
        // The setter is stored and runs later, so it carries its own copy of R and does not depend
        // on this object still being alive.
        const Dense Rcopy = R;
        measurement.covarianceSetters.push_back([row, Rcopy](MxnxSlice& Rjoint, const MxnxSlice&) {
            for (size_t a = 0; a < Rcopy.rows; ++a) {
                // The offset is applied to both indices, which puts R on the diagonal of the joint
                // matrix and leaves the coupling to other measurements alone.
                for (size_t b = 0; b < Rcopy.cols; ++b) Rjoint.getItem(row + a, row + b) = SFType(Rcopy(a, b));
            }
        });
    }

    Dense H;
    Dense R;
    VIO::Vn innovation;
};

// The measurements are held through pointers so that their addresses stay the same when the vector
// grows or is moved; pointers() hands those addresses out.
typedef std::vector<std::unique_ptr<LinearMeasurement>> Batch;

// Builds one measurement for each entry of dims, with that many rows. The same seed, sizes and n
// give the same batch again.
Batch makeBatch(size_t n, const std::vector<size_t>& dims, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Batch batch;
    for (size_t m : dims) {
        Dense H(m, n), R(m);
        std::vector<double> r(m);
        for (size_t a = 0; a < m; ++a) {
            // Each row touches every third state: row 0 uses states 0, 3, 6 and so on, row 1 uses
            // 1, 4, 7.
            for (size_t j = 0; j < n; ++j) H(a, j) = (j % 3 == a % 3) ? u(rng) : 0.0;
            r[a] = 0.01 * u(rng);
            // The diagonal lies between 0.01 and 0.03, and the neighbours add at most 2 * 0.002 =
            // 0.004 to a row. The diagonal dominates, so R is positive definite.
            R(a, a) = 0.02 + 0.01 * u(rng);
            if (a > 0) R(a, a - 1) = R(a - 1, a) = 0.002;
        }
        batch.emplace_back(new LinearMeasurement(H, r, R));
    }
    return batch;
}

// The pointers own nothing; the batch must outlive every use of them.
std::vector<VIO::IMeasurement*> pointers(const Batch& batch) {
    std::vector<VIO::IMeasurement*> out;
    for (const auto& m : batch) out.push_back(m.get());
    return out;
}

// The view refers to the vector's storage. Taking a non-const reference keeps a temporary from
// being passed, whose storage would be gone after the call.
AR::Common::ArrayView<VIO::IMeasurement*> view(std::vector<VIO::IMeasurement*>& v) {
    return AR::Common::ArrayView<VIO::IMeasurement*>(v.data(), uint32_t(v.size()));
}

// The correction and covariance the filter is expected to reach. P starts as a 1 x 1 placeholder
// and is replaced whole by kalman().
struct Reference {
    std::vector<double> dx;
    Dense P{1};
};

// K = P*H^T*S^-1, dx = K*r, P - K*S*K^T, with R scaled by rScale.
Reference kalman(const Dense& P, const Batch& batch, double rScale = 1.0) {
    size_t m = 0;
    for (const auto& b : batch) m += b->H.rows;
    const size_t n = P.rows;
    Dense H(m, n), R(m);
    std::vector<double> r(m);
    size_t row = 0;
    for (const auto& b : batch) {
        for (size_t a = 0; a < b->H.rows; ++a) {
            // H and R go through SFType first, so the reference starts from the same rounded
            // numbers as the filter. Differences then come from the arithmetic and not from the
            // input.
            for (size_t j = 0; j < n; ++j) H(row + a, j) = SFType(b->H(a, j));
            for (size_t c = 0; c < b->R.cols; ++c) R(row + a, row + c) = SFType(b->R(a, c)) * rScale;
            r[row + a] = b->innovation.getItem(a);
        }
        // Moves on to the next diagonal block. R between different measurements stays zero, as
        // their noise is independent.
        row += b->H.rows;
    }
    const Dense PHt = FilterTest::multiply(P, FilterTest::transpose(H));
    Dense S = FilterTest::multiply(H, PHt);
    for (size_t i = 0; i < m; ++i) {
        for (size_t j = 0; j < m; ++j) S(i, j) += R(i, j);
    }
    const Dense K = FilterTest::multiply(PHt, FilterTest::inverse(S));
    Reference out;
    out.dx.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        for (size_t k = 0; k < m; ++k) out.dx[i] += K(i, k) * r[k];
    }
    // K * S * K^T equals K * H * P for this gain, so subtracting it gives the usual (I - K * H) *
    // P in a symmetric form.
    const Dense KSKt = FilterTest::multiply(FilterTest::multiply(K, S), FilterTest::transpose(K));
    out.P = P;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) out.P(i, j) -= KSKt(i, j);
    }
    return out;
}

// A filter with its own parameters, state and known starting covariance. The EKF refers to the
// manager and both use params, so the members are declared in that order and destroyed in reverse.
// Parameters changed after construction still take effect.
struct Scenario {
    Scenario(int clones, int features, unsigned seed)
        : params(FilterTest::makeParams(true)), manager(FilterTest::makeStateManager(params)),
          ekf(new VIO::EKF(*manager)) {
        params.EKF.maxDelta = 1.0f;
        FilterTest::addClonesAndFeatures(*manager, clones, features);
        // The size is read only after the clones and features are in, since they enlarge the
        // state.
        n = size_t(manager->getState().getSize());
        P0 = FilterTest::randomSPD(n, seed);
        FilterTest::store(P(), P0);
        P0 = FilterTest::load(P(), n);  // exactly what the filter starts from
        ekf->setParameters(&params);
    }
    Mnxn& P() { return manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL); }

    VIO::SensorFusionParameters params;
    std::unique_ptr<StateManager> manager;
    std::unique_ptr<VIO::EKF> ekf;
    size_t n = 0;
    Dense P0{1};
};

TEST(EKFUpdateTest, BatchMatchesTheDoublePrecisionKalmanUpdate) {
    struct Case {
        int clones, features;
        std::vector<size_t> dims;
    };
    // 20 rows take the vector rank update; 60 rows its plain fallback.
    const Case cases[] = {{2, 2, {3, 5}}, {8, 4, {5, 8, 7}}, {8, 20, {20, 20, 20}}, {0, 0, {1}}};
    for (const Case& c : cases) {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
        Scenario s(c.clones, c.features, 31);
        const Batch batch = makeBatch(s.n, c.dims, 5);
        std::vector<VIO::IMeasurement*> ptrs = pointers(batch);
        // Computed from P0, the covariance before the update; the call below overwrites the
        // filter's own.
        const Reference ref = kalman(s.P0, batch);
        // A copy, not a reference: the state is changed in place by the update.
        const VIO::V3 tsbBefore = s.manager->getState().getNavStates().Tsb;
        ASSERT_TRUE(s.ekf->updateStateAndCovariance(view(ptrs))) << s.n;
        for (size_t i = 0; i < s.n; ++i) EXPECT_NEAR(ref.dx[i], s.ekf->getDelta().getItem(i), 2e-6) << s.n << ": " << i;
        const VIO::V3 tsbAfter = s.manager->getState().getNavStates().Tsb;
        // Entries 9 to 11 of the correction belong to Tsb and are simply added to it, so the
        // change in Tsb must equal them.
        for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(ref.dx[9 + k], tsbAfter.getItem(k) - tsbBefore.getItem(k), 2e-6);
        const Mnxn& P = s.P();
        for (size_t i = 0; i < s.n; ++i) {
            for (size_t j = 0; j < s.n; ++j) {
                ASSERT_NEAR(ref.P(i, j), P[i][j], 2e-5) << s.n << " at " << i << "," << j;
                // Symmetry is checked for exact equality, unlike the values, so both triangles
                // must hold the very same numbers.
                ASSERT_EQ(P[i][j], P[j][i]) << s.n << " at " << i << "," << j;
            }
        }
        EXPECT_EQ(1, s.ekf->getPosDefLogging().numUpdates);
        EXPECT_EQ(0, s.ekf->getPosDefLogging().numSolveFailures);
        EXPECT_EQ(0, log.allAsserts());
    }
}

TEST(EKFUpdateTest, SwappedMeasurementsGiveTheSameCorrection) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    // The same sizes and seed give two filters with identical starting covariances, so only the
    // batch order differs.
    Scenario a(4, 6, 41), b(4, 6, 41);
    const Batch batch = makeBatch(a.n, {4, 6, 3}, 9);
    std::vector<VIO::IMeasurement*> forward = pointers(batch);
    // The row counts become 3, 4, 6 instead of 4, 6, 3.
    std::vector<VIO::IMeasurement*> swapped = {forward[2], forward[0], forward[1]};
    ASSERT_TRUE(a.ekf->updateStateAndCovariance(view(forward)));
    ASSERT_TRUE(b.ekf->updateStateAndCovariance(view(swapped)));
    // The stacked rows follow the batch order.
    EXPECT_EQ(3u, b.ekf->getMeasurementOffsets()[1]);
    // The three-row measurement comes first here but follows 4 + 6 = 10 rows in the other filter,
    // so row 0 matches row 10.
    EXPECT_EQ(b.ekf->getInnovation().getItem(0), a.ekf->getInnovation().getItem(10));
    // Compared with a tolerance, because another row order rounds differently during
    // factorisation.
    for (size_t i = 0; i < a.n; ++i) EXPECT_NEAR(a.ekf->getDelta().getItem(i), b.ekf->getDelta().getItem(i), 1e-6);
    for (size_t i = 0; i < a.n; ++i) {
        for (size_t j = 0; j < a.n; ++j) ASSERT_NEAR(a.P()[i][j], b.P()[i][j], 1e-6) << i << "," << j;
    }
}

TEST(EKFUpdateTest, AnEmptyBatchChangesNothing) {
    Scenario s(1, 1, 3);
    std::vector<VIO::IMeasurement*> none;
    // No measurements is a success, not a failure, but it is not counted as an update either.
    EXPECT_TRUE(s.ekf->updateStateAndCovariance(view(none)));
    EXPECT_EQ(0, s.ekf->getPosDefLogging().numUpdates);
    const Dense after = FilterTest::load(s.P(), s.n);
    EXPECT_EQ(s.P0.v, after.v);
}

TEST(EKFUpdateTest, NonPositiveDefiniteInnovationCovariance) {
    struct Case {
        const char* name;
        bool retry;
        double R;  // S = R: the measurement's row of H is zero
        bool applied;
        int corrections;
        const char* fixedLine;
    };
    // The regularisation factor is 1e-4. It outweighs an S of -1e-5, so the retry gets a positive
    // value, but it cannot lift -1.0 above zero.
    const Case cases[] = {{"retry off", false, -1e-5, false, 0, nullptr},
                          {"retry repairs", true, -1e-5, true, 1, "Meas fixing worked = 1"},
                          {"retry fails", true, -1.0, false, 0, "Meas fixing worked = 0"}};
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        Scenario s(1, 2, 7);
        s.params.EKF.correctInnovationCovariance = c.retry;
        s.params.EKF.regularizationFactor = 1e-4f;
        Dense H(1, s.n), R(1);
        R(0, 0) = c.R;
        Batch batch;
        batch.emplace_back(new LinearMeasurement(H, {0.5}, R));
        std::vector<VIO::IMeasurement*> ptrs = pointers(batch);
        // A full copy of the state, so that a refused update can be compared with everything it
        // might have touched.
        const VIO::State before = s.manager->getState();
        EXPECT_EQ(c.applied, s.ekf->updateStateAndCovariance(view(ptrs))) << c.name;
        const VIO::EKF::PosDefLogging& counters = s.ekf->getPosDefLogging();
        EXPECT_EQ(1, counters.numUpdates) << c.name;
        // Counts the first failed attempt, so it is 1 even where the retry then succeeds.
        EXPECT_EQ(1, counters.numSolveFailures) << c.name;
        EXPECT_EQ(c.corrections, counters.numInnovationCorrections) << c.name;
        EXPECT_EQ(c.retry ? 1 : 0, log.countEnding("Innovation Covariance fixing with regularization factor = 0.000100"))
            << c.name;
        if (c.fixedLine) {
            EXPECT_EQ(1, log.countEnding(c.fixedLine)) << c.name;
        }
        // Reported only once the update is given up; a repaired one does not log it.
        EXPECT_EQ(c.applied ? 0 : 1, log.countEnding("Meas covariance matrix is not positive definite!")) << c.name;
        if (!c.applied) {
            const VIO::State& after = s.manager->getState();
            // Compares bytes, so a refused update may not even rewrite the covariance with
            // slightly different values.
            EXPECT_EQ(0, std::memcmp(&before.getCovariance(), &after.getCovariance(), sizeof(Mnxn))) << c.name;
            EXPECT_TRUE(before.getNavStates().Tsb == after.getNavStates().Tsb) << c.name;
            EXPECT_TRUE(before.getFeature(1) == after.getFeature(1)) << c.name;
        }
    }
}

// A NaN in S fails the factorisation instead of reaching the state (mended pivot test).
TEST(EKFUpdateTest, NaNInnovationCovarianceIsRejected) {
    VkTest::LogCapture log;
    Scenario s(0, 1, 2);
    // With the retry off, the outcome rests on the first factorisation alone.
    s.params.EKF.correctInnovationCovariance = false;
    Dense H(1, s.n), R(1);
    // State 9 is the first component of Tsb. An accepted NaN would show up there, which is why Tsb
    // is compared afterwards.
    H(0, 9) = 1.0;
    R(0, 0) = std::numeric_limits<double>::quiet_NaN();
    Batch batch;
    batch.emplace_back(new LinearMeasurement(H, {0.5}, R));
    std::vector<VIO::IMeasurement*> ptrs = pointers(batch);
    const VIO::V3 before = s.manager->getState().getNavStates().Tsb;
    EXPECT_FALSE(s.ekf->updateStateAndCovariance(view(ptrs)));
    EXPECT_TRUE(before == s.manager->getState().getNavStates().Tsb);
    EXPECT_EQ(1, s.ekf->getPosDefLogging().numSolveFailures);
}

TEST(EKFUpdateTest, DampingScalesOnlyTheJointMeasurementCovariance) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    Scenario s(2, 3, 19);
    const Batch wide = makeBatch(s.n, {6, 4}, 23);
    std::vector<VIO::IMeasurement*> widePtrs = pointers(wide);
    // A first update at factor 1 fills ten rows of R, which the smaller batch below covers only in
    // part.
    ASSERT_TRUE(s.ekf->updateStateAndCovariance(view(widePtrs)));
    // Factor 1: R is exactly the measurements' covariance.
    for (size_t a = 0; a < 6; ++a) {
        // Only the upper triangle of R is compared, so b starts at a.
        for (size_t b = a; b < 6; ++b) EXPECT_EQ(SFType(wide[0]->R(a, b)), s.ekf->getR()[a][b]);
    }
    // Row 8 belongs to the second measurement, rows 6 to 9, and lies outside the four rows used
    // next.
    const SFType outside = s.ekf->getR()[8][8];

    // At a quarter of the threshold speed with factor 3: R doubles.
    s.params.EKF.dampUpdateBelowSpeed = 0.5f;
    // The speed is set to 0.25 below, halfway between 0 and the threshold 0.5, so the factor is
    // halfway between 3 and 1, which is 2.
    s.params.EKF.covDampingFactor = 3.0f;
    VIO::ErrorStateVector dv(AR::Math::ZeroVector());
    // Entries 12 to 14 correct Vsb. Subtracting the present velocity leaves exactly (0.25, 0, 0)
    // whatever the first update made of it.
    dv.getItem(12) = 0.25f - s.manager->getState().getNavStates().Vsb.getItem(0);
    dv.getItem(13) = -s.manager->getState().getNavStates().Vsb.getItem(1);
    dv.getItem(14) = -s.manager->getState().getNavStates().Vsb.getItem(2);
    s.manager->expandStateVector(dv);
    ASSERT_NEAR(2.0f, s.manager->covDampingFactor(), 1e-5);
    // Loaded again because the first update has changed the covariance; P0 would give a wrong
    // reference.
    Dense P1 = FilterTest::load(s.P(), s.n);
    const Batch narrow = makeBatch(s.n, {4}, 29);
    std::vector<VIO::IMeasurement*> narrowPtrs = pointers(narrow);
    const Reference ref = kalman(P1, narrow, s.manager->covDampingFactor());
    ASSERT_TRUE(s.ekf->updateStateAndCovariance(view(narrowPtrs)));
    for (size_t a = 0; a < 4; ++a) {
        for (size_t b = a; b < 4; ++b) EXPECT_NEAR(2.0 * SFType(narrow[0]->R(a, b)), s.ekf->getR()[a][b], 1e-6);
    }
    // Still the value left by the first batch. Damping scales just the rows in use; scaling the
    // whole array would have doubled this entry.
    EXPECT_EQ(outside, s.ekf->getR()[8][8]);
    for (size_t i = 0; i < s.n; ++i) EXPECT_NEAR(ref.dx[i], s.ekf->getDelta().getItem(i), 2e-6) << i;
}

TEST(EKFUpdateTest, FourWorkersGiveTheRowsOfOne) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    // Two identical filters, so any difference must come from how the rows were divided among
    // workers.
    Scenario parallel(8, 20, 43), serial(8, 20, 43);
    const Batch batch = makeBatch(parallel.n, {10, 10, 10}, 47);
    std::vector<VIO::IMeasurement*> ptrs = pointers(batch);
    ASSERT_TRUE(parallel.ekf->updateStateAndCovariance(view(ptrs)));
    {
        // With both pooled pools lent out the update gets the single-threaded stand-by.
        AR::Common::WorkerPoolPool::Scoped first = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        // Both loans last until the end of the block, so the serial update runs while no real pool
        // is free.
        AR::Common::WorkerPoolPool::Scoped second = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        // Confirms the stand-by is what a third caller gets. This loan ends with the statement,
        // before the update asks for its own.
        ASSERT_TRUE(AR::Common::WorkerPoolPool::get().getScopedRealPool()->isSingleThreaded());
        ASSERT_TRUE(serial.ekf->updateStateAndCovariance(view(ptrs)));
    }
    for (size_t i = 0; i < parallel.n; ++i) {
        // Each row of the gain factor has 10 + 10 + 10 = 30 entries in use. They are compared bit
        // for bit, as the division of work must not alter the arithmetic.
        ASSERT_EQ(0, std::memcmp(parallel.ekf->getGainFactor()[i], serial.ekf->getGainFactor()[i], 30 * sizeof(SFType)))
            << "row " << i;
    }
    EXPECT_EQ(0, std::memcmp(&parallel.P(), &serial.P(), sizeof(Mnxn)));
}

TEST(EKFUpdateTest, StackedEntryLoadsTheSameJointMatrices) {
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    Scenario batched(3, 4, 53), stacked(3, 4, 53);
    const Batch batch = makeBatch(batched.n, {5, 2, 6}, 59);
    std::vector<VIO::IMeasurement*> ptrs = pointers(batch);
    // Loads the joint matrices without solving, so they can be compared before the state changes.
    // The result is the row count, 5 + 2 + 6 = 13.
    const size_t m = batched.ekf->processMeasurements(view(ptrs));
    ASSERT_EQ(13u, m);

    VIO::Measurement measurement;
    // The blocks are dense over the state and hold m * n entries together, so this reserves room
    // for all of them up front.
    measurement.jacobian.reserve(m * stacked.n + 1);
    for (const auto& b : batch) b->addToMeasurement(measurement, stacked.manager->getState());
    // Given a stacked measurement, this loads the joint matrices and leaves the state as it is;
    // the solve follows below through the internal call, as for the batch.
    stacked.ekf->updateStateAndCovariance(measurement);
    for (size_t i = 0; i < m; ++i) EXPECT_EQ(batched.ekf->getInnovation().getItem(i), stacked.ekf->getInnovation().getItem(i));
    for (size_t i = 0; i < stacked.n; ++i) {
        for (size_t k = 0; k < m; ++k) ASSERT_NEAR(batched.ekf->getPHt()[i][k], stacked.ekf->getPHt()[i][k], 1e-6);
    }
    for (size_t a = 0; a < m; ++a) {
        for (size_t b = 0; b < m; ++b) {
            ASSERT_NEAR(batched.ekf->getHPHt()[a][b], stacked.ekf->getHPHt()[a][b], 1e-5) << a << "," << b;
            // R is only compared on and above the diagonal, where both entries must agree exactly.
            // PHt and HPHt are summed along different paths and get a tolerance.
            if (b >= a) {
                ASSERT_EQ(batched.ekf->getR()[a][b], stacked.ekf->getR()[a][b]) << a << "," << b;
            }
        }
    }
    // Both filters now solve from their loaded matrices, so the corrections must agree as well.
    ASSERT_TRUE(batched.ekf->updateStateAndCovarianceInternal());
    ASSERT_TRUE(stacked.ekf->updateStateAndCovarianceInternal());
    for (size_t i = 0; i < stacked.n; ++i)
        EXPECT_NEAR(batched.ekf->getDelta().getItem(i), stacked.ekf->getDelta().getItem(i), 1e-6);
    EXPECT_EQ(0, log.allAsserts());
}

// The joint matrices are fixed arrays: a batch of more rows is refused whole.
TEST(EKFUpdateTest, BatchLargerThanTheJointMatricesIsRefused) {
    VkTest::LogCapture log;
    Scenario s(1, 1, 61);
    // 100 + 49 = 149 rows in total, more than MAX_STATE_SIZE. It is the sum over the batch that is
    // checked, so no part of it is applied.
    const Batch batch = makeBatch(s.n, {100, 49}, 67);
    std::vector<VIO::IMeasurement*> ptrs = pointers(batch);
    const VIO::V3 before = s.manager->getState().getNavStates().Tsb;
    EXPECT_FALSE(s.ekf->updateStateAndCovariance(view(ptrs)));
    EXPECT_EQ(1, log.asserts("innovationDimension <= MAX_STATE_SIZE"));
    EXPECT_TRUE(before == s.manager->getState().getNavStates().Tsb);
    const Dense after = FilterTest::load(s.P(), s.n);
    // Exact equality: the refusal comes before anything is written to the covariance.
    EXPECT_EQ(s.P0.v, after.v);
}

}  // namespace
