// In-state features at the filter's largest state: 148 entries (every
// calibration block, 8 clones, 20 features). P*H^T plus H*P*H^T of 20 measured
// features on one and four workers, and the re-anchoring of 20 features from
// the oldest to the newest clone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/featuremanagers/InStateFeatureManager.h"
#include "VIO/filter/InStateFeatureMeasurement.h"
#include "VIO/features/Observation.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/SlidingWindowManager.h"
#include "VIO/filter/StateManager.h"

namespace {

using namespace VIO;

constexpr int kClones = 8;
// Together with kClones and the calibration blocks this must fill the state to MAX_STATE_SIZE;
// BM_ComputePHtAndHPHt skips its run otherwise.
constexpr int kFeatures = 20;

// One body step: rotation and position errors applied to the current pose.
void moveBody(StateManager& m, float k) {
    ErrorStateVector dx;
    // Cleared by hand because only four entries are set below. Entry 9 does not depend on k, so a
    // step with k = 0 still moves the body.
    for (size_t i = 0; i < size_t(MAX_STATE_SIZE); ++i) dx.getItem(i) = 0.0f;
    dx.getItem(3) = 0.01f * k;
    dx.getItem(5) = -0.005f * k;
    dx.getItem(9) = 0.02f;
    dx.getItem(10) = -0.01f * k;
    m.expandStateVector(dx);
}

// A filter state filled to its limit, plus the feature list that mirrors it. The steps build on
// each other: parameters, reset, clones, features, and last the covariance, which overwrites
// whatever the earlier steps left there.
struct Scene {
    Scene() {
        // Every calibration block has to be in the state, or it falls short of 148 entries.
        params.Autocal.setAll(true);
        state.setParameters(&params, nullptr);
        state.resetStateAndCovariance(SE3Pose(), V3(0.0f, 0.0f, 0.0f), V3(0.0f, 0.0f, -9.81f), true);
        SlidingWindowManager window(state);
        for (int c = 0; c < kClones; ++c) {
            // k runs 0, 1, 2, 0, 1, 2, 0, 1 over the eight clones, so neighbouring clones are not
            // separated by identical steps.
            moveBody(state, float(c % 3));
            window.appendIMUState();
        }
        // One more step after the last clone, so that the current pose differs from the newest
        // clone.
        moveBody(state, 1.0f);
        rig.push_back(FullCamera::makeEmptyInitCameraForTesting());
        manager.reset(new InStateFeatureManager(state, rig));
        manager->init(&params);
        for (int i = 0; i < kFeatures; ++i) {
            // Five columns by four rows, each spanning -0.3 to 0.3. Feature 7 is in column 2, row
            // 1: a = 0, b = -0.1, and its third parameter is 2.9.
            const float a = -0.3f + 0.6f * float(i % 5) / 4.0f;
            const float b = -0.3f + 0.6f * float(i / 5) / 3.0f;
            // Feature i of the state and entry i of the manager's list are added in the same pass;
            // both benchmarks rely on the two sharing an index.
            state.appendNewFeature(V3(a, b, 1.5f + 0.2f * float(i)), 0.2f, M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
            InStateFeature f;
            PointWithCov meas(FrameId(AR::Common::TimeStamp::fromSeconds(1.0), 0));
            meas.pix = V2(50.0f, 50.0f);
            meas.cov = M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
            f.FeatureBase::init(meas, V3(0.0f, 0.0f, 0.0f), 2 * (i + 1), 0, 1, Observation(), SE3Pose(), SE3Pose());
            // Clone 0 is the oldest, which gives reanchorOldFeatures work for every feature.
            f.mAnchorIdx = 0;
            // Compares the same value that was appended to the state above; change both
            // expressions together.
            f.mInverseDepth = double(1.5f + 0.2f * float(i)) >= params.robust.depthParamThreshold;
            manager->getFeatures().push_back(f);
        }
        // A well-conditioned dense covariance.
        Mnxn& P = state.getFullErrorCovarMatrix(SYMMETRY_NONE);
        const int n = state.getState().getSize();
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                P[size_t(r)][c] = (r == c ? 0.05f : 0.0f) + 0.001f * float((r * 7 + c * 7) % 11);
    }
    // Declared first so that it outlives the state and the manager, which are given its address.
    // The manager comes last because it is constructed from the state and the rig, and so is
    // destroyed before them.
    SensorFusionParameters params;
    StateManager state;
    FullStereoCameraCalibration rig;
    std::unique_ptr<InStateFeatureManager> manager;
};

void BM_ComputePHtAndHPHt(benchmark::State& st) {
    Scene s;
    if (s.state.getState().getSize() != MAX_STATE_SIZE) {
        st.SkipWithError("state size is not 148");
        return;
    }
    const FrameId frame(AR::Common::TimeStamp::fromSeconds(1.05), 0);
    InStateFeatureMeasurement meas;
    // Has to precede the loop below, which builds each measurement from its feature's predicted
    // position.
    meas.predict(s.manager->getFeatures(), s.state.getState(), frame, s.rig[0], M3x3(AR::Math::IdentityMatrix(3)),
                 V3(0.0f, 0.0f, 0.0f), V3(0.1f, 0.0f, 0.0f), &s.params);
    for (uint32_t i = 0; i < s.manager->getFeatures().size(); ++i) {
        InStateFeature& f = s.manager->getFeatures()[i];
        PointWithCov m(frame);
        // The prediction shifted by 0.001 in one coordinate, so every feature gets a measurement
        // close to what the filter expects.
        m.cam = V2(meas.getEntries()[i].predicted[0] + 0.001f, meas.getEntries()[i].predicted[1]);
        m.pix = V2(50.0f, 50.0f);
        m.cov = M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
        f.applyNewMeasurement(m, true, false, 0.05f, SE3Pose());
    }
    meas.setMeasurements(s.manager->getFeatures(), frame);
    // Two rows per feature, 40 in all. A feature without a measurement would shrink the matrices
    // and make the timings incomparable.
    if (meas.dimension() != 2 * kFeatures) {
        st.SkipWithError("not every feature measured");
        return;
    }
    meas.setNumWorkersForTesting(uint32_t(st.range(0)));
    std::unique_ptr<Mnxn> PHt(new Mnxn), HPHt(new Mnxn);
    const size_t n = size_t(MAX_STATE_SIZE), m = size_t(meas.dimension());
    MxnxSlice phtOut = PHt->view(0, 0, n, m);
    // A read-only view of the same memory as phtOut: computeHPHt reads the 148 x 40 product that
    // computePHt has just written, so the two calls must keep their order.
    const MxnxSlice phtIn = PHt->view(0, 0, n, m);
    MxnxSlice hphtOut = HPHt->view(0, 0, m, m);
    for (auto _ : st) {
        meas.computePHt(phtOut, s.state.getState());
        meas.computeHPHt(hphtOut, phtIn, s.state.getState());
        benchmark::DoNotOptimize((*HPHt)[0][0]);
    }
}
// Wall time, since the calling thread's CPU time would miss work done on other workers.
BENCHMARK(BM_ComputePHtAndHPHt)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Re-anchoring changes its own input, so the covariance, feature parameters and anchor indices are
// saved or known beforehand and put back, untimed, before each call.
void BM_ReanchorOldFeatures(benchmark::State& st) {
    Scene s;
    std::unique_ptr<Mnxn> savedP(new Mnxn);
    std::memcpy(savedP.get(), &s.state.getState().getCovariance(), sizeof(Mnxn));
    V3 saved[kFeatures];
    for (int i = 0; i < kFeatures; ++i) saved[i] = s.state.getState().getFeature(i);
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(&s.state.getFullErrorCovarMatrix(SYMMETRY_NONE), savedP.get(), sizeof(Mnxn));
        for (int i = 0; i < kFeatures; ++i) {
            s.state.setFeature(i, saved[i]);
            // Without this, features moved by the previous iteration would no longer be anchored
            // to the oldest clone, and later iterations would time less work.
            s.manager->getFeatures()[uint32_t(i)].mAnchorIdx = 0;
        }
        st.ResumeTiming();
        s.manager->reanchorOldFeatures();
    }
    // A dropped feature would mean that some iterations handled fewer than 20, so the result is
    // rejected.
    if (s.state.getState().numFeatures() != kFeatures) st.SkipWithError("a feature was dropped");
}
BENCHMARK(BM_ReanchorOldFeatures)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
