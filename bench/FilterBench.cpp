// The filter core at its working sizes: one batched update, the parallel row
// solve on one and four workers, the covariance rank update (vector kernel and
// plain loop), covariance propagation and the clone edits. Heap allocations are
// counted by interposing the C allocator and reported per iteration.
#include "AR/Common/ArrayView.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/filter/EKF.h"
#include "VIO/filter/IMeasurement.h"
#include "VIO/filter/ProcessNoise.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/SlidingWindowManager.h"
#include "VIO/filter/StateManager.h"
#include "TesselPelundi/bexMathVIO.h"

#include "AllocationCount.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using VIO::Mnxn;
using VIO::MxnxSlice;
using VIO::SFType;

// Two rows over one clone (6 columns) and one in-state feature (3 columns), like
// a feature observed in a cloned pose; zero innovation keeps the state in place.
class FeatureLikeMeasurement : public VIO::IMeasurement {
public:
    // The nine Jacobian columns are kept compactly: slots 0 to 5 map to the clone's consecutive
    // state columns, slots 6 to 8 to the feature's. The caller must pass the first column of each
    // block, and both blocks must lie inside the state.
    FeatureLikeMeasurement(int cloneColumn, int featureColumn) {
        for (int k = 0; k < 6; ++k) columns[k] = cloneColumn + k;
        for (int k = 0; k < 3; ++k) columns[6 + k] = featureColumn + k;
        for (int a = 0; a < 2; ++a) {
            // The product is taken before the remainder, so entries run from -0.3 to 0.3: a = 1, k
            // = 3 gives 8 % 7 = 1 and so -0.2. The two rows are not multiples of each other, so
            // the measurement really has rank two.
            for (int k = 0; k < 9; ++k) H[a][k] = 0.1f * float((a + 1) * (k + 1) % 7) - 0.3f;
        }
        // The length has to agree with dimension().
        innovation.resize(2);
        innovation.getItem(0) = 0.0f;
        innovation.getItem(1) = 0.0f;
    }

    unsigned dimension() const override { return 2; }

    // Multiplies P by the transposed sparse H, so each row costs nine products per measurement row
    // instead of one per state column.
    void computePHt(MxnxSlice& PHt, const VIO::State& state) const override {
        const Mnxn& P = state.getCovariance();
        for (size_t i = 0; i < PHt.rows(); ++i) {
            for (int a = 0; a < 2; ++a) {
                SFType sum = 0.0f;
                for (int k = 0; k < 9; ++k) {
                    const size_t j = size_t(columns[k]);
                    // Only the upper triangle of P is read; an element below the diagonal is taken
                    // from its mirror. Row 50 with column 42 reads P[42][50], so the result stays
                    // right even when the lower triangle is stale.
                    sum += (i <= j ? P[i][j] : P[j][i]) * H[a][k];
                }
                PHt.getItem(i, size_t(a)) = sum;
            }
        }
    }

    void computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const VIO::State&) const override {
        for (int a = 0; a < 2; ++a) {
            for (size_t c = 0; c < PHt.cols(); ++c) {
                SFType sum = 0.0f;
                // PHt already holds the product with P, so H only has to pick its nine rows out of
                // it. Those rows must be filled first. The column loop follows PHt.cols(), which
                // lets PHt be wider than this measurement's own two columns, provided HPHt is as
                // wide.
                for (int k = 0; k < 9; ++k) sum += H[a][k] * PHt.getItem(size_t(columns[k]), c);
                HPHt.getItem(size_t(a), c) = sum;
            }
        }
    }

    // A constant diagonal that ignores the residual and the parameters, so the noise is the same
    // in every iteration. All four entries are written, hence R need not be cleared beforehand.
    void computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice&,
                                            const VIO::SensorFusionParameters&) const override {
        R.getItem(0, 0) = 1.5f;
        R.getItem(0, 1) = 0.0f;
        R.getItem(1, 0) = 0.0f;
        R.getItem(1, 1) = 1.5f;
    }

    const VIO::Vn& getInnovation() const override { return innovation; }
    void addToMeasurement(VIO::Measurement&, const VIO::State&) const override {}

private:
    // H[a][k] belongs to state column columns[k]; all other columns of the full Jacobian are zero
    // and are not stored.
    int columns[9];
    SFType H[2][9];
    VIO::Vn innovation;
};

// A filter with every calibration block, `clones` clones and `features`
// features, and a well-conditioned covariance.
struct Filter {
    Filter(int clones, int features) : manager(new VIO::StateManager()), ekf(new VIO::EKF(*manager)) {
        params.Autocal.setAll(true);
        params.EKF.maxDelta = 1.0f;
        manager->setParameters(&params, nullptr);
        manager->resetStateAndCovariance(VIO::SE3Pose(), VIO::V3(0.0f, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, -9.81f), true);
        ekf->setParameters(&params);
        VIO::SlidingWindowManager window(*manager);
        // Clones go in before features; makeBatch counts on the order navigation states, clones,
        // features when it computes columns.
        for (int i = 0; i < clones; ++i) window.appendIMUState();
        for (int j = 0; j < features; ++j)
            manager->appendNewFeature(VIO::V3(0.01f * float(j), 0.0f, 1.0f), 0.2f, VIO::M2x2(1.0f, 0.0f, 0.0f, 1.0f));
        // Read only after all the appends, because each clone adds 6 to the size and each feature
        // 3.
        n = size_t(manager->getState().getSize());
        // The covariance built up by the appends is replaced by a symmetric one: 1 on the
        // diagonal, 0.25 beside it, about 0.167 two places away. Both triangles are written. The
        // indices are unsigned, so the larger one must come first in the subtraction or the
        // distance would wrap round.
        Mnxn& P = manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL);
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) P[i][j] = i == j ? 1.0f : 0.5f / float(1 + (i > j ? i - j : j - i));
        }
        // Copied after the fill, since restore() brings back exactly this matrix.
        initial.reset(new Mnxn(P));
    }

    // Copies the whole fixed-size storage, not just the n x n part in use. Only the covariance is
    // put back; the state vector is left as it is, which suits the updates here because their
    // innovation is zero.
    void restore() { std::memcpy(&manager->getFullErrorCovarMatrix(VIO::SYMMETRY_FULL), initial.get(), sizeof(Mnxn)); }

    // m/2 feature-like measurements spread over the clones and features.
    void makeBatch(int m) {
        // Features start behind all W clones, at N + 6 * W. With N = 40, W = 8 and F = 20,
        // measurement k = 9 takes clone 1 at column 46 and feature 9 at column 115. W and F must
        // not be zero, as both are divisors. Pairs repeat once k passes the least common multiple
        // of W and F: after 8 measurements for F = 4, after 40 for F = 20.
        const VIO::State& s = manager->getState();
        const int N = s.getOffsets().navSize, W = s.numSlidingWindowItems(), F = s.numFeatures();
        for (int k = 0; k < m / 2; ++k)
            measurements.emplace_back(new FeatureLikeMeasurement(N + 6 * (k % W), N + 6 * W + 3 * (k % F)));
        // These pointers do not own anything; the objects sit on the heap, so growth of the
        // measurements vector does not move them. Meant to run once per Filter, since a second
        // call would append the earlier pointers again.
        for (const auto& p : measurements) pointers.push_back(p.get());
    }

    AR::Common::ArrayView<VIO::IMeasurement*> batch() {
        return AR::Common::ArrayView<VIO::IMeasurement*>(pointers.data(), uint32_t(pointers.size()));
    }

    VIO::SensorFusionParameters params;
    // Must stay declared ahead of ekf: members are initialised in declaration order and ekf's
    // initialiser dereferences manager. Destruction runs the other way, so ekf goes first.
    std::unique_ptr<VIO::StateManager> manager;
    std::unique_ptr<VIO::EKF> ekf;
    std::unique_ptr<Mnxn> initial;
    size_t n = 0;
    std::vector<std::unique_ptr<FeatureLikeMeasurement>> measurements;
    std::vector<VIO::IMeasurement*> pointers;
};

// State sizes: 100 = 40 + 8 clones + 4 features; 148 = 40 + 8 clones + 20 features.
int featuresFor(int n) { return (n - 40 - 48) / 3; }

using bench::reportAllocations;

void BM_UpdateStateAndCovariance(benchmark::State& state) {
    const int n = int(state.range(0)), m = int(state.range(1));
    Filter f(8, featuresFor(n));
    f.makeBatch(m);
    f.ekf->updateStateAndCovariance(f.batch());  // warm: work storage at its size
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        state.PauseTiming();
        // An update changes the covariance it works on, so without this each iteration would start
        // from the result of the one before. The copy is kept out of the timing.
        f.restore();
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.ekf->updateStateAndCovariance(f.batch()));
    }
    reportAllocations(state, before);
}

void BM_RowSolve(benchmark::State& state) {
    const int workers = int(state.range(0)), m = int(state.range(1));
    Filter f(8, featuresFor(148));
    f.makeBatch(m);
    // solveLowerMT is given nothing but the row count, so the other data it works on has to be
    // left in the filter by this update.
    f.ekf->updateStateAndCovariance(f.batch());
    // With both pooled pools held the solve gets the single-threaded stand-by.
    AR::Common::WorkerPoolPool::Scoped first(nullptr, nullptr), second(nullptr, nullptr);
    // The holders are declared outside this block so that the pools stay taken until the function
    // returns. For any other argument they remain empty and the solve can obtain a real pool.
    if (workers == 1) {
        first = AR::Common::WorkerPoolPool::get().getScopedRealPool();
        second = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    }
    // One uncounted solve after the pools have been settled; the update above ran before they were
    // taken.
    f.ekf->solveLowerMT(size_t(m));
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        f.ekf->solveLowerMT(size_t(m));
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

// Always fills 148 x 148. X holds values from 0 to 0.01, so one product is at most 0.0001 and a
// rank-60 update moves an entry of P by at most 0.006, little against the 100 on the diagonal.
// That matters because P is not reset between iterations.
struct RankProblem {
    explicit RankProblem(int n) : P(new Mnxn()), X(new Mnxn()), n(n) {
        for (int i = 0; i < 148; ++i) {
            for (int j = 0; j < 148; ++j) {
                (*P)[i][j] = i == j ? 100.0f : 0.0f;
                (*X)[i][j] = 0.001f * float((i * 7 + j * 3) % 11);
            }
        }
    }
    std::unique_ptr<Mnxn> P, X;
    int n;
};

void BM_RankUpdateKernel(benchmark::State& state) {
    const int m = int(state.range(0));
    RankProblem p(148);
    // Run once before counting starts, so that anything a first call sets up is not charged to the
    // iterations.
    BlockWiseRankUpdateUpper2_bex_cxx(&(*p.P)[0][0], &(*p.X)[0][0], p.n, p.n, 148, 0, p.n, m, 148);
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            BlockWiseRankUpdateUpper2_bex_cxx(&(*p.P)[0][0], &(*p.X)[0][0], p.n, p.n, 148, 0, p.n, m, 148));
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

// Uses the same problem as the kernel benchmark, so times at ranks 20, 50 and 60 compare directly.
// Allocations are not counted here.
void BM_RankUpdatePlain(benchmark::State& state) {
    const int m = int(state.range(0));
    RankProblem p(148);
    for (auto _ : state) {
        VIO::EKF::subtractRankUpdatePlain(*p.P, *p.X, size_t(p.n), size_t(m));
        benchmark::ClobberMemory();
    }
}

// Phi and Q are built once, ahead of the loop, so the timing covers the propagation alone.
void BM_IntegrateCovariance(benchmark::State& state) {
    Filter f(8, featuresFor(148));
    const VIO::State::NavigationStates& s = f.manager->getState().getNavStates();
    VIO::NavTransitionMatrix Phi(AR::Math::IdentityMatrix(40));
    f.manager->computeStateTransitionMatrix(0.005f, s.Rsb, VIO::V3(0.1f, 0.2f, 9.8f), VIO::V3(0.1f, -0.2f, 0.3f), Phi);
    std::unique_ptr<Mnxn> Q(new Mnxn());
    VIO::ProcessNoise noise(*f.manager);
    const VIO::M3x3 sigma(AR::Math::IdentityMatrix(3));
    noise.createProcessNoiseMatrix_new(0.005f, s.Rsb, 8, sigma * 1e-5f, sigma * 8e-4f, *Q);
    const uint64_t before = bench::startCounting(state);
    int64_t count = 0;
    for (auto _ : state) {
        // Repeated propagation keeps changing the covariance, so it is reset at every 1000th
        // iteration, after 999 steps of 0.005 s or about 5 s of motion. Resetting each time would
        // add a timer pause to every iteration.
        if (++count % 1000 == 0) {
            state.PauseTiming();
            f.restore();
            state.ResumeTiming();
        }
        f.ekf->integrateCovariance(Phi, *Q);
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

// Appending the eighth clone makes the state 148 long; the delete takes it back.
void BM_AppendIMUState(benchmark::State& state) {
    Filter f(7, 20);
    VIO::SlidingWindowManager window(*f.manager);
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        window.appendIMUState();
        state.PauseTiming();
        // Brings the state back to seven clones, so that each timed append starts from length 142
        // and the window does not grow.
        window.deleteIMUState();
        state.ResumeTiming();
    }
    reportAllocations(state, before);
}

void BM_DeleteIMUState(benchmark::State& state) {
    Filter f(7, 20);
    VIO::SlidingWindowManager window(*f.manager);
    const uint64_t before = bench::startCounting(state);
    for (auto _ : state) {
        state.PauseTiming();
        // The untimed append comes first, so each timed delete starts from eight clones and leaves
        // seven.
        window.appendIMUState();
        state.ResumeTiming();
        window.deleteIMUState();
    }
    reportAllocations(state, before);
}

BENCHMARK(BM_UpdateStateAndCovariance)
    ->ArgsProduct({{100, 148}, {20, 60, 100}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// The first argument is compared with 1 only: 1 forces the single-threaded solve, while 4 leaves
// the pool as it is and does not set a worker count. Wall time is used because CPU time of the
// calling thread would miss work done by other threads.
BENCHMARK(BM_RowSolve)->ArgsProduct({{1, 4}, {20, 60, 100}})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RankUpdateKernel)->Arg(20)->Arg(50)->Arg(60)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RankUpdatePlain)->Arg(20)->Arg(50)->Arg(60)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_IntegrateCovariance)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AppendIMUState)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DeleteIMUState)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
