/*
 * Builds the filter measurement for one feature seen from several past poses: innovation, Jacobian
 * blocks and noise. The feature is expressed in the camera of an anchor clone, and setup predicts
 * where it should appear in the older clones of the sliding window. Once setup has returned true,
 * computePHt followed by computeHPHt gives the covariance products, and
 * computeRobustMeasurementCovariance uses the latter to inflate the noise of outliers.
 * addToMeasurement instead appends the blocks to a larger joint measurement and defers the noise
 * step to a callback. Record n owns rows 2n and 2n + 1 throughout, with records ordered camera by
 * camera.
 */
#include "VIO/filter/OutStateFeatureMeasurement.h"

#include <atomic>
#include <cmath>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/VectorFunctions.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"

namespace VIO {

namespace {

// 97 % quantiles of the chi-square distribution with 2, 4, ..., 40 degrees of freedom.
const SFType kResidualUpperBounds[20] = {7.01f,  10.71f, 13.97f, 17.01f, 19.92f, 22.74f, 25.49f,
                                         28.19f, 30.84f, 33.46f, 36.05f, 38.61f, 41.15f, 43.66f,
                                         46.16f, 48.64f, 51.11f, 53.56f, 56.00f, 58.43f};

// A predicted point this close to its camera's plane, or behind it, cannot be
// linearised.
const SFType kMinPredictedDepth = 0.01f;

typedef OutStateFeatureMeasurement::Block23 Block23;

bool logsAt(int level) { return AR::Common::Logger::getInstance().getLevel() >= level; }

void logVector(const char* format, const V3& v) {
    if (logsAt(5)) AR_LOG_VERBOSE(format, double(v.getItem(0)), double(v.getItem(1)), double(v.getItem(2)));
}

// Evaluates straight into a 2x3 block, so a chain of rotations applied from the left keeps its
// intermediate results at 2x3.
Block23 product(const Block23& a, const M3x3& b) { return Block23(a * b); }

}  // namespace

// The argument counts two-dimensional observations, not scalar degrees of freedom: 3 selects
// 13.97, the bound for 6 degrees of freedom. Counts outside 1 to 20 are logged but still yield a
// usable bound.
SFType getResidualUpperBound(int numDOFs) {
    if (!(numDOFs > 0 && numDOFs <= 20)) {
        AR::Common::logError("numDOFs>0 && numDOFs <= 20", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        // Beyond the table the largest bound stands in; below it the smallest.
        return numDOFs > 20 ? kResidualUpperBounds[19] : kResidualUpperBounds[0];
    }
    return kResidualUpperBounds[numDOFs - 1];
}

// An offset of -1 means the feature is not part of the state. _sized points at entry 0 from the
// start, so it is not null even before setup.
OutStateFeatureMeasurement::OutStateFeatureMeasurement()
    : _featureOffset(-1), _stateAugIndex_anchor(-1), _indexStart(0), _sized(&_bySize.at(0)), params(nullptr) {}

// Carries the point p from the anchor camera to the world, then into the reference camera at clone
// i, and last through refToLocal into the camera that made the observation. With identity
// rotations, Tbc = 0, the anchor at (1, 0, 0), the clone at the origin and p = (0, 0, 2),
// Tcif_left is (1, 0, 2); a refToLocal translation of (-0.1, 0, 0) then gives (0.9, 0, 2).
V3 OutStateFeatureMeasurement::computeTcifRTCorrected(const V3& p, const M3x3& Rbc, const V3& Tbc, const V3& Tcb,
                                                      const M3x3& Rsb_i, const V3& Tsb_i, const M3x3& Rsc_A,
                                                      const V3& Tsc_A, const SE3Pose& refToLocal) {
    // Tcb = -Rbc^T Tbc says nothing that Tbc does not: the poses are composed from Tbc.
    static_cast<void>(Tcb);
    const M3x3 Rsc_i = Rsb_i * Rbc;
    const V3 Tsc_i = Tsb_i + Rsb_i * Tbc;
    const V3 Tcif_left = Rsc_i.T() * (Rsc_A * p + Tsc_A - Tsc_i);
    const M3x3 L = refToLocal.rotation();
    const V3& Lt = refToLocal.translation();
    const V3 Tcif_right = L * Tcif_left + Lt;
    logVector("RTCorrected: Tcif_left = [%3.15f   %3.15f   %3.15f]", Tcif_left);
    if (logsAt(5)) {
        // The local camera's centre at clone i, in the anchor camera's frame.
        const M3x3 M = L * Rsc_i.T() * Rsc_A;
        // M and t map anchor coordinates to local camera coordinates, x -> M x + t. The camera
        // centre is the point mapped to zero, which is -M^T t.
        const V3 t = L * (Rsc_i.T() * (Tsc_A - Tsc_i)) + Lt;
        logVector("RTCorrected: Oci_right_in_cN_coordinates = [%3.15f   %3.15f   %3.15f]", V3(M.T() * t) * -1.0f);
    }
    logVector("RTCorrected: Tcif_right = [%3.15f   %3.15f   %3.15f]", Tcif_right);
    return Tcif_right;
}

// Returns false when the clone indices do not fit or a prediction fails the depth test. By then
// the sizes and part of the data have already been overwritten, so the object must not be used
// until a later setup succeeds. The parameters pointer is kept, not the contents, and must stay
// valid for as long as the measurement is used.
bool OutStateFeatureMeasurement::setup(const ValidMeasurementIndexVector& validPositions, const V3& TaucNf,
                                       bool inverseDepth, int anchor, int indexStart, int featureOffset,
                                       const FullSWObservationsVec& observations,
                                       const FeatMeasCovarPerCamera& covariances, const State& state,
                                       const AR::Common::ArrayView<FullCamera>& cameras,
                                       const SensorFusionParameters* parameters) {
    params = parameters;
    AR_ASSERT(this->params != nullptr);
    AR_ASSERT(anchor > -1);
    const uint32_t numCamerasForUpdate = cameras.size();
    AR_ASSERT(numCamerasForUpdate > 0);
    AR_ASSERT(observations.size() == numCamerasForUpdate);

    // Records, their count and the camera of the newest observation.
    numConstraints.clear();
    uint32_t N = 0;
    uint32_t lastMeasCam = 0;
    int largestLast = -1;
    for (uint32_t c = 0; c < numCamerasForUpdate && c < validPositions.size(); ++c) {
        const ValidIndexList& list = validPositions[c];
        numConstraints.push_back(list.size());
        N += list.size();
        // Only the last entry of a list is examined, so the lists must be in ascending order. On a
        // tie the earlier camera is kept: lists {0, 2} and {1, 2} give N = 4, largestLast = 2 and
        // lastMeasCam = 0.
        if (!list.empty() && list.back() > largestLast) {
            largestLast = list.back();
            lastMeasCam = c;
        }
    }
    const uint32_t D = 2 * N;
    _measInfo.resize(N);
    _innovation.resize(D);
    // Workspaces are kept by measurement dimension and selected here;
    // computeRobustMeasurementCovariance later reads the noise from the same one.
    _sized = &_bySize.at(D);
    DynMatrix& noise = _sized->measNoiseCov;
    DynMatrix& work = _sized->workMatrix;
    DynMatrix& FCf = _sized->featureTimesCf;
    noise.resize(D, D);
    work.resize(D, D);
    FCf.resize(D, 3);
    _featureOffset = featureOffset;
    _stateAugIndex_anchor = anchor;
    _indexStart = indexStart;

    if (logsAt(5)) {
        AR_LOG_VERBOSE("OutStateFeatureMeasurement::setup - _featureOffset %d, lastMeasCam %d, num constraints %zu",
                       _featureOffset, int(lastMeasCam), size_t(numConstraints.empty() ? 0u : numConstraints[0]));
    }
    AR_ASSERT(indexStart >= 0);
    const int numClones = state.numSlidingWindowItems();
    // The anchor has to be newer than each clone that observed the feature. With indexStart 3 and
    // largestLast 2 the newest observing clone is 5, so the anchor must be at least 6. This also
    // keeps clone and anchor in separate state columns.
    if (!(anchor >= 0 && anchor < numClones && indexStart >= 0 && indexStart + largestLast < anchor)) {
        AR::Common::logError("augStateIndex < _stateAugIndex_anchor", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }

    const State::NavigationStates& nav = state.getNavStates();
    const M3x3& Rbc = nav.Ombc;
    const V3& Tbc = nav.Tbc;
    const V3 Tcb = (Rbc.T() * Tbc) * -1.0f;
    const SlidingWindowItem& A = state.getSlidingWindowItem(anchor);
    const M3x3 Rsc_A = A.Rsb * Rbc;
    const V3 Tsc_A = A.Tsb + A.Rsb * Tbc;
    // The third component is inverse depth here whatever the inverseDepth flag says; the flag only
    // selects the Jacobian further down. For example (0.1, -0.2, 0.5) gives Z = 2 and p = (0.2,
    // -0.4, 2).
    const SFType rho = TaucNf.getItem(2);
    const SFType Z = 1.0f / rho;
    const V3 p(TaucNf.getItem(0) * Z, TaucNf.getItem(1) * Z, Z);

    // Innovation; every prediction must lie in front of its camera.
    uint32_t n = 0;
    bool inFront = true;
    for (uint32_t c = 0; c < numConstraints.size(); ++c) {
        const SE3Pose& L = cameras[c].getCamReferenceToLocal();
        if (logsAt(5)) {
            const SE3Pose bodyToLocal = L * SE3Pose(Rbc.T(), Tcb);
            const V3 Tlb = bodyToLocal.translation();
            const V3 Tbl = bodyToLocal.inverse().translation();
            AR_LOG_VERBOSE("[SlidingWindowUpdate] camera %zu Tlb = [%3.15f, %3.15f, %3.15f]", size_t(c),
                           double(Tlb.getItem(0)), double(Tlb.getItem(1)), double(Tlb.getItem(2)));
            AR_LOG_VERBOSE("[SlidingWindowUpdate] camera %zu Tbl = [%3.10f, %3.10f, %3.10f]", size_t(c),
                           double(Tbl.getItem(0)), double(Tbl.getItem(1)), double(Tbl.getItem(2)));
        }
        for (uint32_t j = 0; j < numConstraints[c]; ++j, ++n) {
            // The value in validPositions selects the clone, while the observation and its
            // covariance are looked up by the position j in the list.
            const int i = validPositions[c][j] + indexStart;
            const SlidingWindowItem& clone = state.getSlidingWindowItem(i);
            const V3 pl = computeTcifRTCorrected(p, Rbc, Tbc, Tcb, clone.Rsb, clone.Tsb, Rsc_A, Tsc_A, L);
            const SFType zc = pl.getItem(2);
            // Written as a negated comparison so that a NaN depth is rejected too. The loop
            // carries on, and the rejection follows once the records have been gone through.
            if (!(zc > kMinPredictedDepth)) inFront = false;
            const V2& z = observations[c][j];
            // Measured minus predicted, in normalised image coordinates: the predicted point is
            // divided by its depth, without focal length or principal point.
            _innovation.getItem(2 * n) = z.getItem(0) - pl.getItem(0) / zc;
            _innovation.getItem(2 * n + 1) = z.getItem(1) - pl.getItem(1) / zc;
        }
    }
    if (!inFront) {
        AR_LOG_WARNING("OutStateFeatureMeasurement::setup - a predicted observation lies behind its camera");
        return false;
    }

    // Feature-parameter Jacobian.
    const SFType X = p.getItem(0), Y = p.getItem(1);
    // Derivative of p with respect to the three feature parameters. The first two are X/Z and Y/Z,
    // so their columns are Z on the diagonal. The third is either the inverse depth, where dZ = -Z
    // * Z, or the logarithm of the depth, where dZ = Z and p as a whole scales with it.
    M3x3 Mf(AR::Math::ZeroMatrix());
    Mf.getItem(0, 0) = Z;
    Mf.getItem(1, 1) = Z;
    if (inverseDepth) {
        Mf.getItem(0, 2) = -X * Z;
        Mf.getItem(1, 2) = -Y * Z;
        Mf.getItem(2, 2) = -Z * Z;
    } else {
        Mf.getItem(0, 2) = X;
        Mf.getItem(1, 2) = Y;
        Mf.getItem(2, 2) = Z;
    }

    const bool withOmbc = state.getOffsets().idxOmbc != -1;
    const bool withTbc = state.getOffsets().idxTbc != -1;
    // The feature in the body frame of the anchor; it does not depend on the observing clone, so
    // it is computed once.
    const V3 p_b0 = Rbc * p + Tbc;
    const M3x3 I(AR::Math::IdentityMatrix(3));
    n = 0;
    for (uint32_t c = 0; c < numConstraints.size(); ++c) {
        const SE3Pose& Lpose = cameras[c].getCamReferenceToLocal();
        const M3x3 L = Lpose.rotation();
        for (uint32_t j = 0; j < numConstraints[c]; ++j, ++n) {
            MeasInfo& info = _measInfo[n];
            const int i = validPositions[c][j] + indexStart;
            AR_ASSERT(i >= 0);
            AR_ASSERT(i < _stateAugIndex_anchor);
            info.augStateIndex = i;
            const SlidingWindowItem& clone = state.getSlidingWindowItem(i);
            const M3x3 RsbT_i = clone.Rsb.T();
            // The same point step by step: p_bi in the body frame of clone i, p_ri in its
            // reference camera, p_c in the observing camera. The intermediate points are needed
            // because each rotation's derivative is taken in its own frame.
            const V3 p_bi = RsbT_i * (A.Rsb * p_b0 + A.Tsb - clone.Tsb);
            const V3 p_ri = Rbc.T() * (p_bi - Tbc);
            const V3 p_c = L * p_ri + Lpose.translation();
            logVector("Tbf = [%3.15f, %3.15f, %3.15f]", p_bi);
            logVector("Tcf = [%3.15f, %3.15f, %3.15f]", p_c);
            logVector("Tb0f = [%3.15f, %3.15f, %3.15f]", p_b0);

            // J is the derivative of (x/z, y/z). For p_c = (1, 0.5, 2) its rows are (0.5, 0,
            // -0.25) and (0, 0.5, -0.125). Dividing by the depth is possible because the first
            // pass has rejected points near or behind the camera plane.
            const SFType iz = 1.0f / p_c.getItem(2);
            Block23 J(AR::Math::ZeroMatrix());
            J.getItem(0, 0) = iz;
            J.getItem(0, 2) = -p_c.getItem(0) * iz * iz;
            J.getItem(1, 1) = iz;
            J.getItem(1, 2) = -p_c.getItem(1) * iz * iz;
            // G turns a small displacement in the body frame of clone i into image motion, and Q
            // rotates from the anchor's body frame into that of clone i. The blocks below are
            // built from these two.
            const Block23 G = product(product(J, L), M3x3(Rbc.T()));
            const M3x3 Q = RsbT_i * A.Rsb;

            // Rotation errors are applied on the right, in the body frame: R^T v then changes by
            // skew(R^T v) times the error, hence the positive sign here and the negative one for
            // the anchor rotation. Position errors are in the world frame.
            info.hCloneRotation = product(G, skew(p_bi));
            info.hClonePosition = product(G, RsbT_i) * -1.0f;
            if (withOmbc) {
                // The camera rotation acts twice, when leaving the anchor camera and when entering
                // the one at clone i, which gives two terms of opposite sign.
                const M3x3 inner = skew(p_ri) - M3x3(Rbc.T() * Q * Rbc) * skew(p);
                info.hOmbc = product(product(J, L), inner);
            }
            // If anchor and clone have the same orientation, Q is the identity and this block
            // vanishes: pure translation says nothing about Tbc. When the state has no such entry
            // the block is left unset, and columnsOf marks it as skipped by the same test.
            if (withTbc) info.hTbc = product(G, M3x3(Q - I));
            if (logsAt(5)) AR_LOG_VERBOSE("stateAugIndexAnchor = %d", _stateAugIndex_anchor);
            info.hAnchorRotation = product(G, M3x3(Q * skew(p_b0))) * -1.0f;
            // Exactly the negative of the clone's position block, so moving both poses by the same
            // amount leaves the prediction unchanged.
            info.hAnchorPosition = product(G, RsbT_i);
            info.hFeature = product(G, M3x3(Q * Rbc * Mf));
        }
    }

    // Noise: the feature's own uncertainty enters through F C_f F^T unless the
    // feature is part of the state.
    for (uint32_t r = 0; r < D; ++r) {
        for (uint32_t k = 0; k < D; ++k) noise.getItem(r, k) = 0.0f;
    }
    if (_featureOffset != -1) {
        if (logsAt(5)) AR_LOG_VERBOSE("feature added to state");
    } else {
        if (logsAt(5)) AR_LOG_VERBOSE("feature not added to state");
        for (uint32_t c = 0; c < numConstraints.size(); ++c) {
            // A mismatch is only reported; setup goes on, and a missing observation covariance
            // counts as zero further down.
            if (!(c < covariances.size() && covariances[c].size() == numConstraints[c] + 1)) {
                AR::Common::logError("featMeasCovVector[cameraIndex].size() == numConstraints[cameraIndex] + 1",
                                     __FILE__, __PRETTY_FUNCTION__, __LINE__);
            }
        }
        // Prior covariance of the feature parameters: the first two take the extra entry that
        // follows the per-observation covariances of the camera with the newest observation, and
        // the depth parameter gets a variance of 1.
        M3x3 Cf(AR::Math::ZeroMatrix());
        if (lastMeasCam < covariances.size() && !covariances[lastMeasCam].empty()) {
            const M2x2& Sa = covariances[lastMeasCam].back();
            for (size_t a = 0; a < 2; ++a) {
                for (size_t b = 0; b < 2; ++b) Cf.getItem(a, b) = Sa.getItem(a, b);
            }
        }
        Cf.getItem(2, 2) = 1.0f;
        // Row r belongs to record r / 2 and to row r % 2 of its block, so r = 5 is the second row
        // of record 2.
        for (uint32_t r = 0; r < D; ++r) {
            const Block23& F = _measInfo[r / 2].hFeature;
            for (size_t k = 0; k < 3; ++k) {
                SFType sum = 0.0f;
                for (size_t m = 0; m < 3; ++m) sum += F.getItem(r % 2, m) * Cf.getItem(m, k);
                FCf.getItem(r, k) = sum;
            }
        }
        // The full matrix is filled, not just 2x2 blocks, because the observations share one
        // feature error and are therefore correlated with each other.
        for (uint32_t r = 0; r < D; ++r) {
            for (uint32_t k = 0; k < D; ++k) {
                const Block23& F = _measInfo[k / 2].hFeature;
                SFType sum = 0.0f;
                for (size_t m = 0; m < 3; ++m) sum += FCf.getItem(r, m) * F.getItem(k % 2, m);
                noise.getItem(r, k) = sum;
            }
        }
    }
    n = 0;
    for (uint32_t c = 0; c < numConstraints.size(); ++c) {
        for (uint32_t j = 0; j < numConstraints[c]; ++j, ++n) {
            const M2x2 sigma = (c < covariances.size() && j < covariances[c].size()) ? covariances[c][j]
                                                                                     : M2x2(AR::Math::ZeroMatrix());
            // Added on top of what is already there: the observation noise affects only the 2x2
            // block of its own record.
            for (size_t a = 0; a < 2; ++a) {
                for (size_t b = 0; b < 2; ++b) noise.getItem(2 * n + a, 2 * n + b) += sigma.getItem(a, b);
            }
        }
    }
    return true;
}

// Lists the seven 3-column state blocks a record depends on, with -1 for those not in the state.
// Clones follow the navigation state with 6 entries each, position before rotation: with a
// navStateSize of 30, clone 4 has its position at 54 and its rotation at 57. The value pointers
// refer into info and are valid only as long as _measInfo is not resized.
OutStateFeatureMeasurement::Columns OutStateFeatureMeasurement::columnsOf(const MeasInfo& info,
                                                                          const State& state) const {
    const EKFOffsets& o = state.getOffsets();
    const int nav = o.navStateSize();
    const int clone = nav + 6 * info.augStateIndex;
    const int anchor = nav + 6 * _stateAugIndex_anchor;
    Columns c;
    c.block[0] = clone;
    c.value[0] = &info.hClonePosition;
    c.block[1] = clone + 3;
    c.value[1] = &info.hCloneRotation;
    c.block[2] = o.idxOmbc != -1 ? EKFOffsets::checkAndReturn(o.idxOmbc) : -1;
    c.value[2] = &info.hOmbc;
    c.block[3] = o.idxTbc != -1 ? EKFOffsets::checkAndReturn(o.idxTbc) : -1;
    c.value[3] = &info.hTbc;
    c.block[4] = anchor;
    c.value[4] = &info.hAnchorPosition;
    c.block[5] = anchor + 3;
    c.value[5] = &info.hAnchorRotation;
    c.block[6] = _featureOffset;
    c.value[6] = &info.hFeature;
    return c;
}

// Runs record(k) once for each record, spread over the worker pool. The workers draw indices from
// a shared counter; relaxed ordering is enough because the counter only hands out work. record
// must therefore write nothing that another record touches. Both next and job live on this stack
// frame, so realDispatch must not return before the workers have finished.
template <class RECORD>
void OutStateFeatureMeasurement::forEachRecord(const RECORD& record) const {
    const int N = int(_measInfo.size());
    std::atomic<int> next(0);
    const auto job = [&](int) {
        for (;;) {
            const int k = next.fetch_add(1, std::memory_order_relaxed);
            if (k >= N) return;
            record(k);
        }
    };
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    pool->realDispatch(job, 1, AR::Common::WORKERPOOL_DEFAULT_WORKERS);
}

// Computes P H^T by summing only the state blocks that H touches. PHt must have a row stride of
// MAX_STATE_SIZE, since the output columns are walked with that step.
void OutStateFeatureMeasurement::computePHt(MxnxSlice& PHt, const State& state) const {
    if (logsAt(5)) {
        AR_LOG_VERBOSE("OutStateFeatureMeasurement::computePHt - indexStart %d, stateAugIndex_anchor %d", _indexStart,
                       _stateAugIndex_anchor);
    }
    const Mnxn& P = state.getCovariance();
    const size_t n = size_t(state.getSize());
    // Each record writes its own two columns.
    forEachRecord([&](int k) {
        const MeasInfo& info = _measInfo[uint32_t(k)];
        const Columns cols = columnsOf(info, state);
        SFType* out0 = &PHt.getItem(0, size_t(2 * k));
        SFType* out1 = out0 + 1;
        for (size_t r = 0; r < n; ++r) {
            out0[r * MAX_STATE_SIZE] = 0.0f;
            out1[r * MAX_STATE_SIZE] = 0.0f;
        }
        for (int b = 0; b < 7; ++b) {
            if (cols.block[b] < 0) continue;
            const Block23& H = *cols.value[b];
            for (size_t j = 0; j < 3; ++j) {
                // Rows of P stand in for its columns, which keeps the reads contiguous but
                // requires P to be symmetric with both triangles filled in.
                const SFType* row = P[size_t(cols.block[b]) + j];
                const SFType h0 = H.getItem(0, j), h1 = H.getItem(1, j);
                for (size_t r = 0; r < n; ++r) {
                    out0[r * MAX_STATE_SIZE] += row[r] * h0;
                    out1[r * MAX_STATE_SIZE] += row[r] * h1;
                }
            }
        }
    });
}

// Multiplies H by the result of computePHt, which must have been computed for the same state. Rows
// count from this feature's first record, so HPHt needs two rows per record and as many columns as
// PHt.
void OutStateFeatureMeasurement::computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const {
    if (logsAt(5)) {
        AR_LOG_VERBOSE("OutStateFeatureMeasurement::computeHPHt - indexStart %d, stateAugIndex_anchor %d", _indexStart,
                       _stateAugIndex_anchor);
    }
    const size_t cols = PHt.cols();
    // Each record writes its own two rows.
    forEachRecord([&](int k) {
        const MeasInfo& info = _measInfo[uint32_t(k)];
        const Columns blocks = columnsOf(info, state);
        SFType* out0 = &HPHt.getItem(size_t(2 * k), 0);
        SFType* out1 = &HPHt.getItem(size_t(2 * k + 1), 0);
        for (size_t c = 0; c < cols; ++c) {
            out0[c] = 0.0f;
            out1[c] = 0.0f;
        }
        for (int b = 0; b < 7; ++b) {
            if (blocks.block[b] < 0) continue;
            const Block23& H = *blocks.value[b];
            for (size_t j = 0; j < 3; ++j) {
                const SFType* row = &PHt.getItem(size_t(blocks.block[b]) + j, 0);
                const SFType h0 = H.getItem(0, j), h1 = H.getItem(1, j);
                for (size_t c = 0; c < cols; ++c) {
                    out0[c] += h0 * row[c];
                    out1[c] += h1 * row[c];
                }
            }
        }
    });
}

// Writes the noise to R and inflates it when the innovation is implausibly large, so an outlier is
// weighted down rather than dropped. Although const, it writes to the workspace behind _sized, so
// calls on the same object must not overlap.
void OutStateFeatureMeasurement::computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                                                    const SensorFusionParameters& parameters) const {
    Sized& sized = *_sized;
    const size_t D = _innovation.size();
    for (size_t i = 0; i < D; ++i) {
        for (size_t j = 0; j < D; ++j) {
            // Only the upper triangle of HPHt is read and then mirrored, so its lower triangle
            // need not be filled.
            const size_t lo = i < j ? i : j, hi = i < j ? j : i;
            sized.workMatrix.getItem(i, j) = sized.measNoiseCov.getItem(i, j) + HPHt.getItem(lo, hi);
        }
    }
    for (size_t i = 0; i < D; ++i) {
        // Filled in before the factorisation, so the early return below leaves valid noise in R.
        for (size_t j = 0; j < D; ++j) R.getItem(i, j) = sized.measNoiseCov.getItem(i, j);
    }
    if (!sized.innovationCovLDL.compute(sized.workMatrix, 0.0f)) {
        // Without a factor there is no chi-square to judge by: the plain noise stands.
        AR_LOG_WARNING("OutStateFeatureMeasurement: innovation covariance is not positive definite, noise kept");
        return;
    }
    const SFType chi2 = sized.innovationCovLDL.inverse_distance(_innovation);
    const SFType bound = getResidualUpperBound(int(_measInfo.size()));
    if (chi2 > bound) {
        const float excess = chi2 - bound;
        // The factor starts at 1 when chi2 equals the bound, so the noise grows without a jump.
        // With one observation the bound is 7.01; a chi2 of 14.02 and a scale of 1 give 1 * 7.01 /
        // 7.01 + 1 = 2, and the noise is multiplied by 4.
        const double scaled = parameters.robust.innovationNoiseScale * double(excess) / double(bound) + 1.0;
        const float w = float(scaled * scaled);
        for (size_t i = 0; i < D; ++i) {
            for (size_t j = 0; j < D; ++j) R.getItem(i, j) *= w;
        }
    }
}

// Appends this feature to a joint measurement. The callback stored at the end holds a raw pointer
// to this object, so the object must stay alive and must not be set up again until the callback
// has run.
void OutStateFeatureMeasurement::addToMeasurement(Measurement& measurement, const State& state) const {
    AR_ASSERT(params != nullptr);
    const unsigned D = dimension();
    if (D == 0) return;
    const unsigned r0 = measurement.appendInnovation(&_innovation.getItem(0), D);
    for (uint32_t k = 0; k < _measInfo.size(); ++k) {
        const MeasInfo& info = _measInfo[k];
        const Columns cols = columnsOf(info, state);
        // r0 is where this feature begins in the joint measurement: with r0 = 6, record 1 fills
        // rows 8 and 9.
        const int row = int(r0 + 2 * k);
        for (int b = 0; b < 7; ++b) {
            if (cols.block[b] < 0) continue;
            BlockMatrix<SFType>::Block& block = measurement.jacobian.createBlock(row, cols.block[b], 2, 3);
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 3; ++c) block(r, c) = cols.value[b]->getItem(size_t(r), size_t(c));
            }
        }
    }
    const OutStateFeatureMeasurement* self = this;
    // The noise has to wait because it depends on HPHt, which is passed in only when the callback
    // runs. It then works on the D x D diagonal block starting at r0, and the noise between
    // different features is left alone.
    measurement.covarianceSetters.push_back([self, r0, D](MxnxSlice& R, const MxnxSlice& HPHt) {
        MxnxSlice Rsub(&R.getItem(r0, r0), D, D);
        // The cast is needed only to construct the slice; the data is just read through it.
        const MxnxSlice Hsub(const_cast<SFType*>(&HPHt.getItem(r0, r0)), D, D);
        AR_ASSERT(self->params != nullptr);
        if (self->params != nullptr) self->computeRobustMeasurementCovariance(Rsub, Hsub, *self->params);
    });
}

}  // namespace VIO
