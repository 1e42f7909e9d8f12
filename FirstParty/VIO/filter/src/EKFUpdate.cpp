// The batched measurement update: stacking, the factorisation of the innovation
// covariance with its optional regularised retry, the parallel row solve, the
// correction and the rank update of the covariance.
#include <atomic>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "VIO/filter/EKF.h"
#include "VIO/filter/IMeasurement.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"
#include "TesselPelundi/bexMathVIO.h"

namespace VIO {

namespace {

// Row 0 has nothing below the diagonal to fill, so the loop starts at row 1. Whatever the lower
// triangle held before is lost.
void symmetriseFromUpper(Mnxn& M, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        for (size_t j = 0; j < i; ++j) M[i][j] = M[j][i];
    }
}

}  // namespace

// An empty batch counts as success and changes nothing. A batch that processMeasurements refuses
// returns false before the state or covariance is touched.
bool EKF::updateStateAndCovariance(const AR::Common::ArrayView<IMeasurement*>& measurements) {
    if (measurements.empty()) return true;
    AR_ASSERT(mParams);
    if (!mParams) return false;
    const size_t nMeas = processMeasurements(measurements);
    AR_ASSERT(nMeas == mInnovation.size());
    if (nMeas == 0) return false;
    return updateStateAndCovarianceInternal();
}

// Fills the shared joint buffers mPHt, mHPHt, mR and mInnovation, giving each measurement the rows
// or columns that start at its offset. Returns the total dimension, or 0 with an empty mInnovation
// when the batch cannot be stacked.
size_t EKF::processMeasurements(const AR::Common::ArrayView<IMeasurement*>& measurements) {
    AR_ASSERT(!measurements.empty());
    mMeasDims.clear();
    mMeasOffsets.clear();
    mMeasOffsets.push_back(0);
    for (IMeasurement* m : measurements) {
        // A null pointer counts as dimension 0 here, so the offsets stay computable; the batch is
        // refused further down, before any measurement writes to the buffers.
        const unsigned dim = m ? m->dimension() : 0;
        if (!(dim > 0)) AR::Common::logError("m->dimension() > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        mMeasDims.push_back(dim);
        mMeasOffsets.push_back(dim);
    }
    // Running sum: dimensions 2, 4, 3 are stored as 0, 2, 4, 3 and become offsets 0, 2, 6, 9. The
    // last entry is the total, so there is one more offset than there are measurements.
    for (uint32_t k = 1; k < mMeasOffsets.size(); ++k) mMeasOffsets[k] += mMeasOffsets[k - 1];
    const size_t innovationDimension = mMeasOffsets.back();
    AR_ASSERT(innovationDimension > 0);
    // The joint matrices are fixed arrays: a larger batch cannot be stacked.
    if (!(innovationDimension <= size_t(MAX_STATE_SIZE))) {
        AR::Common::logError("innovationDimension <= MAX_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // Emptied to agree with the returned 0, since the caller asserts that both sizes match.
        mInnovation.resize(0);
        return 0;
    }
    for (IMeasurement* m : measurements) {
        if (!m) {
            AR::Common::logError("m != 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            mInnovation.resize(0);
            return 0;
        }
    }
    const size_t m = innovationDimension;
    const State& state = mStateManager.getState();
    const size_t n = size_t(state.getSize());
    const uint32_t count = measurements.size();

    // This pass has to finish for all measurements before the next one starts, because each row
    // block of H*P*H^T is built from the joint P*H^T, including the columns of the other
    // measurements.
    for (uint32_t k = 0; k < count; ++k) {
        MxnxSlice PHt = mPHt.view(0, mMeasOffsets[k], n, mMeasDims[k]);
        measurements[k]->computePHt(PHt, state);
    }
    const MxnxSlice jointPHt = mPHt.view(0, 0, n, m);
    for (uint32_t k = 0; k < count; ++k) {
        MxnxSlice HPHt = mHPHt.view(mMeasOffsets[k], 0, mMeasDims[k], m);
        measurements[k]->computeHPHt(HPHt, jointPHt, state);
    }
    for (uint32_t k = 0; k < count; ++k) {
        const size_t offset = mMeasOffsets[k];
        const size_t dim = mMeasDims[k];
        MxnxSlice R = mR.view(offset, offset, dim, dim);
        const MxnxSlice HPHt = mHPHt.view(offset, offset, dim, dim);
        // Runs while mHPHt still holds the plain H*P*H^T. The noise is added to it later, in
        // updateStateAndCovarianceInternal.
        measurements[k]->computeRobustMeasurementCovariance(R, HPHt, *mParams);
        // Noise of different measurements is taken as uncorrelated, so the blocks to the right of
        // the diagonal block are zero. Those below keep old values, which is harmless because the
        // sum is later mirrored from its upper triangle. The last measurement has nothing to its
        // right.
        if (k + 1 < count) {
            for (size_t r = offset; r < offset + dim; ++r) {
                for (size_t c = mMeasOffsets[k + 1]; c < m; ++c) mR[r][c] = 0.0f;
            }
        }
    }
    mInnovation.resize(m);
    for (uint32_t k = 0; k < count; ++k) {
        const Vn& innovation = measurements[k]->getInnovation();
        for (size_t i = 0; i < mMeasDims[k]; ++i) mInnovation.getItem(mMeasOffsets[k] + i) = innovation.getItem(i);
    }
    return m;
}

// Scales the noise, not the state covariance: a factor above 1 makes the measurements pull less on
// the state, and a factor of 1 skips the work.
void EKF::dampCovarianceAtLowSpeed(size_t m) {
    const SFType factor = mStateManager.covDampingFactor();
    if (m == 0 || factor == 1.0f) return;
    for (size_t r = 0; r < m; ++r) {
        for (size_t c = 0; c < m; ++c) mR[r][c] *= factor;
    }
}

// Works on the buffers that processMeasurements filled. It factorises S = L*L^T, solves for the
// gain factor, corrects the state, lowers the covariance and then checks its diagonal. A false
// from that last check comes after the state has already been corrected.
bool EKF::updateStateAndCovarianceInternal() {
    AR_ASSERT(mParams);
    if (!mParams) return false;
    const size_t m = mInnovation.size();
    if (!(m <= size_t(MAX_STATE_SIZE))) {
        AR::Common::logError("m <= MAX_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    dampCovarianceAtLowSpeed(m);
    // S = H*P*H^T + R; only R's upper triangle matters.
    for (size_t r = 0; r < m; ++r) {
        // From here on mHPHt holds S and no longer H*P*H^T.
        for (size_t c = 0; c < m; ++c) mHPHt[r][c] += mR[r][c];
    }
    // Overwrites the lower triangle, where leftover entries of mR were added in.
    symmetriseFromUpper(mHPHt, m);

    ++mPosDefLogging.numUpdates;
    const MxnxSlice S = mHPHt.view(0, 0, m, m);
    if (!mLLT.compute(S)) {
        ++mPosDefLogging.numSolveFailures;
        bool fixed = false;
        if (mParams->EKF.correctInnovationCovariance) {
            const SFType factor = mParams->EKF.regularizationFactor;
            // S is a view of mHPHt, so the second compute sees the raised diagonal. There is one
            // retry only.
            for (size_t i = 0; i < m; ++i) mHPHt[i][i] += factor;
            AR_LOG_INFO("Innovation Covariance fixing with regularization factor = %f", double(factor));
            fixed = mLLT.compute(S);
            AR_LOG_INFO("Meas fixing worked = %d", fixed ? 1 : 0);
        }
        // Leaving here keeps the state and covariance as they were, because neither has been
        // written yet.
        if (!fixed) {
            AR_LOG_WARNING("Meas covariance matrix is not positive definite!");
            return false;
        }
        solveLowerMT(m);
        ++mPosDefLogging.numInnovationCorrections;
    } else {
        solveLowerMT(m);
    }
    // Both steps read mGainFactor, and updateDelta also needs mSolvedInnovation, so solveLowerMT
    // has to come first.
    updateDelta(m);
    updateStateCov(m);
    return enforcePosDefStateCov();
}

// Solves L*z = innovation once and L*g = (row i of P*H^T) for each state row i, which gives X =
// P*H^T*L^-T in mGainFactor. The full gain P*H^T*S^-1 is never formed: X times z gives the same
// correction, and X*X^T is the covariance reduction.
void EKF::solveLowerMT(size_t m) {
    AR_ASSERT(mLLT.isValid());
    mSolvedInnovation.resize(m);
    if (m == 0 || !mLLT.isValid()) return;
    mLLT.solveLower(&mInnovation.getItem(0), &mSolvedInnovation.getItem(0));

    const int n = mStateManager.getState().getSize();
    // Sized before the dispatch, so the jobs need not allocate. Each worker index has its own
    // buffer.
    for (Vn& scratch : mWorkerScratch) scratch.resize(m);
    // Rows are handed out one at a time from a shared counter; each row is solved
    // exactly once, by whichever job takes it.
    std::atomic<int> nextRow(0);
    const auto job = [this, m, n, &nextRow](int worker) {
        SFType* z = &mWorkerScratch[worker].getItem(0);
        for (;;) {
            // Relaxed order is enough, as the counter only has to give out distinct rows and each
            // job writes just the rows it took. The counter lives on this stack frame, so the
            // dispatch must not return while a job still runs.
            const int i = nextRow.fetch_add(1, std::memory_order_relaxed);
            if (i >= n) return;
            mLLT.solveLower(mPHt[size_t(i)], z);
            SFType* gain = mGainFactor[size_t(i)];
            for (size_t k = 0; k < m; ++k) gain[k] = z[k];
        }
    };
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    pool->realDispatch(job, 1, AR::Common::WORKERPOOL_DEFAULT_WORKERS);
}

void EKF::updateDelta(size_t m) {
    const State& state = mStateManager.getState();
    const size_t n = size_t(state.getSize());
    for (size_t i = 0; i < n; ++i) {
        // A gain row of 0.5, 0.2 and a solved innovation of 2, -1 give a correction of 0.8 for
        // that state entry.
        SFType sum = 0.0f;
        const SFType* gain = mGainFactor[i];
        for (size_t k = 0; k < m; ++k) sum += gain[k] * mSolvedInnovation.getItem(k);
        mDelta.getItem(i) = sum;
    }
    mStateManager.expandStateVector(mDelta);

    // Entries 3 to 5 are the rotation part of the correction and 9 to 11 the translation part, the
    // same columns FeatureMeasurement uses for its derivatives.
    if (mParams && mParams->Logging.level >= 4 && AR::Common::Logger::getInstance().getLevel() > 3) {
        const ErrorStateVector& d = mDelta;
        AR_LOG_INFO("Pose update: dR = [%3.15f, %3.15f, %3.15f] dT = [%3.15f, %3.15f, %3.15f]", double(d.getItem(3)),
                    double(d.getItem(4)), double(d.getItem(5)), double(d.getItem(9)), double(d.getItem(10)),
                    double(d.getItem(11)));
        if (mParams->Autocal.estimateOmbc) {
            const size_t i = size_t(EKFOffsets::checkAndReturn(state.getOffsets().idxOmbc));
            AR_LOG_INFO("Pose update: dOmbc = [%3.15f, %3.15f, %3.15f] ", double(d.getItem(i)),
                        double(d.getItem(i + 1)), double(d.getItem(i + 2)));
        }
    }
}

// Plain replacement for the blocked rank update. It writes just the upper triangle, so the caller
// still has to mirror it.
void EKF::subtractRankUpdatePlain(Mnxn& P, const Mnxn& X, size_t n, size_t m) {
    for (size_t i = 0; i < n; ++i) {
        const SFType* xi = X[i];
        SFType* row = P[i];
        for (size_t j = i; j < n; ++j) {
            const SFType* xj = X[j];
            SFType sum = 0.0f;
            for (size_t k = 0; k < m; ++k) sum += xi[k] * xj[k];
            row[j] -= sum;
        }
    }
}

int EKF::updateStateCov(size_t m) {
    const size_t n = size_t(mStateManager.getState().getSize());
    if (n == 0) return 0;
    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_FULL);
    // P -= X*X^T on the upper triangle, X = P*H^T*L^-T (n x m).
    const int result = BlockWiseRankUpdateUpper2_bex_cxx(&P[0][0], &mGainFactor[0][0], int(n), int(n), MAX_STATE_SIZE,
                                                         0, int(n), int(m), MAX_STATE_SIZE);
    // The fallback subtracts the whole product, so it counts on P being unchanged when the blocked
    // routine returns nonzero.
    if (result != 0) subtractRankUpdatePlain(P, mGainFactor, n, m);
    // Both triangles must agree afterwards, since FeatureMeasurement::computePHt reads rows of P
    // in place of columns.
    symmetriseFromUpper(P, n);
    return result;
}

void EKF::updateStateAndCovariance(const Measurement& measurement) {
    AR_ASSERT(measurement.innovation.size() > 0);
    const size_t m = measurement.innovation.size();
    const State& state = mStateManager.getState();
    const size_t n = size_t(state.getSize());
    if (!(m <= size_t(MAX_STATE_SIZE))) {
        AR::Common::logError("m <= MAX_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    const Mnxn& P = state.getCovariance();
    MxnxSlice PHt = mPHt.view(0, 0, n, m);
    computePHt(PHt, measurement.jacobian, P.view(0, 0, n, n));
    MxnxSlice HPHt = mHPHt.view(0, 0, m, m);
    assignMatrixMultiply(HPHt, measurement.jacobian, PHt);
    MxnxSlice R = mR.view(0, 0, m, m);
    // Cleared first because a setter may fill just its own diagonal block, as the one from
    // FeatureMeasurement does; the blocks between measurements have to be zero.
    for (size_t r = 0; r < m; ++r) {
        for (size_t c = 0; c < m; ++c) mR[r][c] = 0.0f;
    }
    for (const Measurement::CovarianceSetter& setter : measurement.covarianceSetters) setter(R, HPHt);
    mInnovation.resize(m);
    for (size_t i = 0; i < m; ++i) mInnovation.getItem(i) = measurement.innovation.getItem(i);
}

}  // namespace VIO
