/*
 * Predicts where the features held in the filter state should appear in a camera, and turns their
 * tracked positions into a robust measurement with two rows per tracked feature. The order
 * matters: predict fills one entry per feature with its image position and Jacobian blocks,
 * setMeasurements marks the tracked ones and builds the innovation, and the covariance products or
 * addToMeasurement then read those entries. The noise step inflates the covariance of doubtful
 * tracks, and its weights are afterwards copied to the features. Entries follow the order of the
 * state's features, so a removal must be applied to both.
 */
#include "VIO/filter/InStateFeatureMeasurement.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Math/MathDebugging.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/common/State.h"

namespace VIO {

namespace {

// Depth given to a feature whose inverse depth went negative: far along its ray.
constexpr float kFarDepth = 1000.0f;

// The consensus test of the innovations: with at least this many measured
// features, one farther from the median innovation than kConsensusSpreads
// times the median distance, and than kConsensusMinSigma of its own noise, is
// a wrong track.
constexpr uint32_t kMinFeaturesForConsensus = 5;
// The first limit adapts to the scatter of the current frame, while the second keeps a very tight
// frame from rejecting tracks for tiny deviations.
constexpr float kConsensusSpreads = 5.0f;
constexpr float kConsensusMinSigma = 8.0f;

typedef InStateFeatureMeasurement::MeasFeatureInfo Entry;

// One column block of an entry's Jacobian: two rows of `cols` values.
struct BlockRef {
    // Points into the entry itself, with the second row starting cols values after the first, so a
    // BlockRef is valid only while its entry stays in place.
    const float* h;
    int col;
    int cols;
};

void reportOffsetIfBad(int index) {
    if (!(index >= MIN_STATE_SIZE && index <= MAX_NAV_STATE_SIZE))
        AR::Common::logError("index>=MIN_STATE_SIZE && index <= MAX_NAV_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
}

// The entry's blocks in the order the products accumulate them.
int usedBlocks(const Entry& e, const State& state, BlockRef blocks[8]) {
    // An index of -1 means that the block is not part of the state. Its Jacobian in the entry may
    // then hold old values, so users of an entry must go through this list. With every optional
    // block present the count is exactly 8, the size of the caller's array.
    const EKFOffsets& o = state.getOffsets();
    const int n = o.navStateSize();
    const int m = state.numSlidingWindowItems();
    int count = 0;
    blocks[count++] = {&e.Hrot[0][0], 3, 3};
    blocks[count++] = {&e.Hpos[0][0], 9, 3};
    if (o.idxOmbc != -1) {
        reportOffsetIfBad(o.idxOmbc);
        blocks[count++] = {&e.Hombc[0][0], o.idxOmbc, 3};
    }
    if (o.idxTbc != -1) {
        reportOffsetIfBad(o.idxTbc);
        blocks[count++] = {&e.Htbc[0][0], o.idxTbc, 3};
    }
    // Columns run navigation state, then 6 per sliding window item, then 3 per feature. With n =
    // 30, m = 5 and featIdx = 2 the feature starts at 30 + 30 + 6 = 66.
    blocks[count++] = {&e.Hfeat[0][0], n + 6 * m + 3 * e.featIdx, 3};
    if (o.idxDelta != -1) {
        reportOffsetIfBad(o.idxDelta);
        blocks[count++] = {&e.Hdelta[0], o.idxDelta, 1};
    }
    if (e.anchorIdx != -1) {
        blocks[count++] = {&e.HanchorPos[0][0], n + 6 * e.anchorIdx, 3};
        blocks[count++] = {&e.HanchorRot[0][0], n + 6 * e.anchorIdx + 3, 3};
    }
    return count;
}

// out = J * D for the 2x3 projection derivative J.
void projectBlock(const float J[2][3], const M3x3& D, float out[2][3]) {
    for (size_t r = 0; r < 2; ++r) {
        for (size_t c = 0; c < 3; ++c) {
            float s = 0.0f;
            for (size_t k = 0; k < 3; ++k) s += J[r][k] * D.getItem(k, c);
            out[r][c] = s;
        }
    }
}

}  // namespace

// A value below the floor, including one made negative by rounding, is raised to it; predict does
// this before taking the square root.
void clampDepthVar(float& variance) {
    if (variance < MIN_DEPTH_VARIANCE) {
        AR_LOG_INFO("Clamping depth variance from %f to %f", double(variance), double(MIN_DEPTH_VARIANCE));
        variance = MIN_DEPTH_VARIANCE;
    }
}

// Propagates the state covariance to the feature's depth in the current camera as g * P * g^T,
// where g is the third row of the derivative blocks. A negative stateAugOffset means the feature
// has no anchor in the window, and the anchor derivatives are then ignored. The blocks for Ombc,
// Tbc and the delta column do not enter this variance.
float computeFeatUncertaintyVar(const State& state, int TfColOffset, int stateAugOffset, const M3x3& dFeat,
                                const M3x3& dAnchorPos, const M3x3& dAnchorRot, const M3x3& dBodyPos,
                                const M3x3& dBodyRot) {
    const bool withAnchor = stateAugOffset >= 0;
    if (withAnchor && !(TfColOffset > stateAugOffset))
        AR::Common::logError("TfColOffset > stateAugOffset", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    // The depth row of every block, gathered with its state column.
    float g[15];
    // Five blocks of three columns fill the 15 places when there is an anchor; without one only 9
    // are used.
    int col[15];
    int count = 0;
    auto add = [&g, &col, &count](const M3x3& D, int first) {
        for (size_t k = 0; k < 3; ++k) {
            g[count] = D.getItem(2, k);
            col[count++] = first + int(k);
        }
    };
    add(dFeat, TfColOffset);
    if (withAnchor) {
        add(dAnchorPos, stateAugOffset);
        add(dAnchorRot, stateAugOffset + 3);
    }
    // Body position sits at column 9 and body rotation at column 3, the same columns that
    // usedBlocks gives to Hpos and Hrot.
    add(dBodyPos, 9);
    add(dBodyRot, 3);
    const Mnxn& P = state.getCovariance();
    float v = 0.0f;
    for (int a = 0; a < count; ++a) {
        float s = 0.0f;
        for (int b = 0; b < count; ++b) s += P[size_t(col[a])][col[b]] * g[b];
        v += g[a] * s;
    }
    return v;
}

InStateFeatureMeasurement::InStateFeatureMeasurement() : mParameters(nullptr), mNumWorkers(4) { mInnovation.resize(0); }

// Dropping the entries and the innovation together leaves no row index that points into an old
// innovation.
void InStateFeatureMeasurement::noMeasReset() {
    measurements.clear();
    mInnovation.resize(0);
}

// Feature i must correspond to state.getFeature(i). The params pointer is kept and read later by
// the covariance setter, so the parameters must live until the update has run.
void InStateFeatureMeasurement::predict(InStateFeatureVector& features, const State& state, const FrameId& frameId,
                                        const FullCamera& camera, const M3x3& refRotation, const V3& refPosition,
                                        const V3& gyro, const SensorFusionParameters* params) {
    AR_ASSERT(frameId.getCamIdx() == camera.getCameraIdx());
    mParameters = params;
    const uint32_t numFeatures = features.size();
    if (numFeatures == 0) {
        measurements.clear();
        return;
    }
    const uint32_t before = measurements.size();
    measurements.resize(numFeatures);
    // Only added entries are reset. Entries that were already there keep their isMeasured flag and
    // row until setMeasurements renews them, so the innovation must not be used between the two
    // calls.
    for (uint32_t i = before; i < numFeatures; ++i) measurements[i] = Entry();

    const EKFOffsets& o = state.getOffsets();
    const int n = o.navStateSize();
    if (!(n >= MIN_STATE_SIZE))
        AR::Common::logError("navSize>=MIN_STATE_SIZE", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const int m = state.numSlidingWindowItems();
    const State::NavigationStates& nav = state.getNavStates();
    const M3x3& Rwb = nav.Rsb;
    const V3& pwb = nav.Tsb;
    const M3x3& Rbc = nav.Ombc;
    const V3& tbc = nav.Tbc;
    const SE3Pose& Tlr = camera.getCamReferenceToLocal();
    const M3x3 Rlr(Tlr.rotation());
    const V3& tlr = Tlr.translation();
    // Rlr takes the reference camera to this camera and Rbc takes the reference camera to the
    // body, so Rcb leads from the body to this camera and Rcw from the world to this camera.
    const M3x3 Rcb = Rlr * Rbc.T();
    const M3x3 Rcw = Rcb * Rwb.T();
    const bool withDelta = o.idxDelta != -1;
    V3 omega(0.0f, 0.0f, 0.0f);
    V3 vb(0.0f, 0.0f, 0.0f);
    if (withDelta) {
        // The bias is removed from the raw rate before the two matrices are applied, and the
        // velocity is turned into the body frame so that both motions refer to the same axes.
        omega = nav.Ombg * (nav.TgInv * (gyro - nav.wBias));
        vb = Rwb.T() * nav.Vsb;
    }
    const IntrinsicCamera& intrinsics = camera.getIntrinsics();
    const float width = intrinsics.imageSize.getItem(0);
    const float height = intrinsics.imageSize.getItem(1);

    for (uint32_t i = 0; i < numFeatures; ++i) {
        InStateFeature& feature = features[i];
        Entry& e = measurements[i];
        e.featIdx = int32_t(i);
        e.anchorIdx = feature.mAnchorIdx;
        const bool withAnchor = feature.mAnchorIdx != -1;
        // Without an anchor in the window the feature is expressed relative to the reference pose
        // passed in, which has no columns in the state and so gets no Jacobian.
        M3x3 Ra = refRotation;
        V3 pa = refPosition;
        if (withAnchor) {
            const SlidingWindowItem& clone = state.getSlidingWindowItem(feature.mAnchorIdx);
            Ra = clone.Rsb;
            pa = clone.Tsb;
        }
        const V3& TauC0f = state.getFeature(int(i));
        if (!AR::Math::isGoodVector(TauC0f))
            AR::Common::logError("AR::Math::isGoodVector(TauC0f)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        const float alpha = TauC0f.getItem(0);
        const float beta = TauC0f.getItem(1);
        const float q = TauC0f.getItem(2);
        float d;
        // The third parameter is either inverse depth or the logarithm of depth. As inverse depth
        // 0.5 gives d = 2 and -0.1 gives -10, which is replaced by kFarDepth; the logarithmic form
        // yields a positive depth for any sign of q.
        if (feature.mInverseDepth) {
            d = 1.0f / q;
            if (d < 0.0f) d = kFarDepth;
        } else {
            d = std::exp(q);
        }
        const V3 ray(alpha, beta, 1.0f);
        const V3 Tc0f = ray * d;
        if (!AR::Math::isGoodVector(Tc0f))
            AR::Common::logError("AR::Math::isGoodVector(Tc0f)", __FILE__, __PRETTY_FUNCTION__, __LINE__);

        // The point travels from the anchor camera to the anchor body, the world, the current
        // body, the reference camera and finally this camera. The intermediate points are kept
        // because the rotation derivatives below need them in their own frames.
        const V3 inAnchorBody = Rbc * Tc0f + tbc;
        const V3 pw = Ra * inAnchorBody + pa;
        const V3 pb = Rwb.T() * (pw - pwb);
        const V3 pr = Rbc.T() * (pb - tbc);
        const V3 c = Rlr * pr + tlr;
        const float x = c.getItem(0), y = c.getItem(1), z = c.getItem(2);
        const float iz = 1.0f / z;
        e.predicted[0] = x * iz;
        e.predicted[1] = y * iz;
        // This is the derivative of (x/z, y/z) with respect to the camera point. Multiplying it
        // with a 3x3 point derivative gives a 2x3 image block.
        const float J[2][3] = {{iz, 0.0f, -x * iz * iz}, {0.0f, iz, -y * iz * iz}};

        // By the chain rule, d = 1/q has derivative -d^2 and d = exp(q) has derivative d. At d = 2
        // the ray is therefore scaled by -4 or by 2.
        const V3 dfdq = feature.mInverseDepth ? ray * (-d * d) : ray * d;
        const M3x3 dfeat = Rcw * Ra * Rbc * matrixFromColumns(V3(d, 0.0f, 0.0f), V3(0.0f, d, 0.0f), dfdq);
        // Rotation errors are applied on the right of the rotation matrix. The body rotation
        // enters transposed, which makes its term +skew(pb), whereas the anchor rotation enters
        // directly and gets a minus sign. A change of this convention would have to be made in the
        // state correction as well.
        const M3x3 dBodyRot = Rcb * skew(pb);
        const M3x3 dBodyPos = Rcw * -1.0f;
        const M3x3 dAnchorPos = Rcw;
        const M3x3 dAnchorRot = (Rcw * Ra * skew(inAnchorBody)) * -1.0f;
        projectBlock(J, dBodyRot, e.Hrot);
        projectBlock(J, dBodyPos, e.Hpos);
        projectBlock(J, dfeat, e.Hfeat);
        // The body-camera rotation and offset are used twice, going out of the anchor camera and
        // coming back into the current one, so each derivative is a difference of two terms. For
        // equal anchor and body rotations the Tbc term cancels to zero.
        if (o.idxOmbc != -1) projectBlock(J, Rlr * skew(pr) - Rcw * Ra * Rbc * skew(Tc0f), e.Hombc);
        if (o.idxTbc != -1) projectBlock(J, Rcw * Ra - Rcb, e.Htbc);
        if (withAnchor) {
            projectBlock(J, dAnchorPos, e.HanchorPos);
            projectBlock(J, dAnchorRot, e.HanchorRot);
        }

        const int featCol = n + 6 * m + 3 * int(i);
        // The full 3x3 derivatives are passed, not the projected blocks, because the depth row is
        // lost in the projection.
        float v = computeFeatUncertaintyVar(state, featCol, withAnchor ? n + 6 * feature.mAnchorIdx : -1, dfeat,
                                            dAnchorPos, dAnchorRot, dBodyPos, dBodyRot);
        clampDepthVar(v);
        if (!(v > 0.0f)) AR::Common::logError("depthVar > 0", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        e.depthStd = std::sqrt(v);

        if (withDelta) {
            float JRcb[2][3];
            projectBlock(J, Rcb, JRcb);
            // The column is the rate at which the predicted image point moves while the body turns
            // with omega and travels with vb. The velocity term is subtracted because moving the
            // body forward shifts the point backwards in the camera frame.
            for (size_t r = 0; r < 2; ++r) {
                float s = 0.0f;
                for (size_t k = 0; k < 3; ++k) s += e.Hrot[r][k] * omega.getItem(k) - JRcb[r][k] * vb.getItem(k);
                e.Hdelta[r] = s;
            }
        }

        // The pixel stays at (-1, -1) when the point is not at least slightly in front of the
        // camera or cannot be distorted. A point that projects outside the image keeps its real
        // coordinates, but inView is false. The bounds are half open: u = 0 is inside, u = width
        // is not.
        V2 pixel(-1.0f, -1.0f);
        bool inView = false;
        if (z > 0.01f) {
            IntrinsicCamera::Vec2 distorted;
            if (intrinsics.tryDistort(IntrinsicCamera::Vec2(e.predicted[0], e.predicted[1]), distorted)) {
                const float u =
                    intrinsics.focalLength.getItem(0) * distorted.getItem(0) + intrinsics.principalPoint.getItem(0);
                const float w =
                    intrinsics.focalLength.getItem(1) * distorted.getItem(1) + intrinsics.principalPoint.getItem(1);
                pixel = V2(u, w);
                inView = u >= 0.0f && u < width && w >= 0.0f && w < height;
            }
        }
        // The track has to be prepared for this frame before the isInView test below, which
        // otherwise would answer for an earlier frame.
        feature.prepareTrackingNewFrame(frameId, pixel, inView);
        feature.set3DLocation(pw);
        const uint32_t cam = uint32_t(frameId.getCamIdx());
        if (inView && cam < feature.getTracks().size() && feature.getTracks()[cam].isInView())
            feature.setDepthEstimate(DepthEst(z, e.depthStd, DepthEst::PREDICTED, frameId));
    }
}

// Has to follow predict, since the innovation is the tracked position minus e.predicted, both in
// normalised image coordinates.
void InStateFeatureMeasurement::setMeasurements(const InStateFeatureVector& features, const FrameId& frameId) {
    const uint32_t cam = uint32_t(frameId.getCamIdx());
    auto measured = [cam, &frameId](const InStateFeature& f) {
        return cam < f.getTracks().size() && f.getTracks()[cam].getTrackStatus(frameId);
    };
    // Counting first fixes the innovation size before it is filled. If features 0 and 2 of three
    // are tracked, its size is 4 and their rows start at 0 and 2; feature 1 has no rows.
    uint32_t numMeasurements = 0;
    for (const InStateFeature& f : features) numMeasurements += measured(f) ? 1 : 0;
    mInnovation.resize(2 * numMeasurements);
    if (measurements.empty()) return;
    if (!(features.size() == measurements.size()))
        AR::Common::logError("measuredInstateFeatures.size() == measurements.size()", __FILE__, __PRETTY_FUNCTION__,
                             __LINE__);
    int32_t row = 0;
    const uint32_t count = std::min(features.size(), measurements.size());
    for (uint32_t i = 0; i < count; ++i) {
        Entry& e = measurements[i];
        const InStateFeature& f = features[i];
        if (!measured(f)) {
            e.isMeasured = false;
            continue;
        }
        const PointWithCov& meas = f.getTracks()[cam].getCurrentMeasurement();
        e.isMeasured = true;
        e.row = row;
        for (size_t r = 0; r < 2; ++r) {
            for (size_t c = 0; c < 2; ++c) e.measCov[r][c] = meas.cov.getItem(r, c);
        }
        if (uint32_t(row) + 1 < mInnovation.size()) {
            mInnovation.getItem(size_t(row)) = meas.cam.getItem(0) - e.predicted[0];
            mInnovation.getItem(size_t(row) + 1) = meas.cam.getItem(1) - e.predicted[1];
        }
        row += 2;
    }
    if (!(uint32_t(row) == 2 * numMeasurements))
        AR::Common::logError("row == 2 * numMeasurements", __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

// Computes the two columns of P * H^T that belong to one entry, touching only the state columns
// where its Jacobian has blocks. Rows of P are read in place of columns, which relies on P being
// symmetric and lets the inner loop run over contiguous memory.
void InStateFeatureMeasurement::computePHtOfEntry(MxnxSlice& PHt, const State& state, const Entry& e) const {
    BlockRef blocks[8];
    const int count = usedBlocks(e, state, blocks);
    const Mnxn& P = state.getCovariance();
    const size_t n = size_t(state.getSize());
    // The column is summed in a contiguous buffer and stored once: PHt's columns
    // are a row pitch apart, and the workers' neighbouring columns share its lines.
    SFType sum[MAX_STATE_SIZE];
    for (size_t r = 0; r < 2; ++r) {
        for (size_t j = 0; j < n; ++j) sum[j] = 0.0f;
        for (int b = 0; b < count; ++b) {
            const BlockRef& B = blocks[b];
            const float* h = B.h + r * size_t(B.cols);
            for (int k = 0; k < B.cols; ++k) {
                const SFType hk = h[k];
                const SFType* row = P[size_t(B.col + k)];
                for (size_t j = 0; j < n; ++j) sum[j] += row[j] * hk;
            }
        }
        // Stepping by MAX_STATE_SIZE moves down one column, so PHt must be stored with that row
        // pitch.
        SFType* out = &PHt.getItem(0, size_t(e.row) + r);
        for (size_t j = 0; j < n; ++j) out[j * MAX_STATE_SIZE] = sum[j];
    }
}

// With nothing measured PHt is left as it was.
void InStateFeatureMeasurement::computePHt(MxnxSlice& PHt, const State& state) const {
    if (!(mParameters != nullptr)) AR::Common::logError("params != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const int numEntries = int(measurements.size());
    if (numEntries == 0 || dimension() == 0) return;
    std::atomic<int> next(0);
    // Workers draw entry indices from a shared counter, so an entry is handled once. Measured
    // entries own separate column pairs and the results need no lock; relaxed order is enough
    // because the counter only hands out numbers. The job refers to locals of this call and must
    // not outlive it.
    const auto job = [this, &PHt, &state, &next, numEntries](int) {
        for (;;) {
            const int i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= numEntries) return;
            const Entry& e = measurements[uint32_t(i)];
            if (e.isMeasured) computePHtOfEntry(PHt, state, e);
        }
    };
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    pool->realDispatch(job, 1, mNumWorkers);
}

// Needs the finished PHt, of which it combines the rows selected by the Jacobian blocks. The rows
// of measured entries are cleared here, so the caller need not zero them.
void InStateFeatureMeasurement::computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const {
    const size_t cols = HPHt.cols();
    for (const Entry& e : measurements) {
        if (!e.isMeasured) continue;
        BlockRef blocks[8];
        const int count = usedBlocks(e, state, blocks);
        for (size_t r = 0; r < 2; ++r) {
            SFType* out = &HPHt.getItem(size_t(e.row) + r, 0);
            for (size_t j = 0; j < cols; ++j) out[j] = 0.0f;
            for (int b = 0; b < count; ++b) {
                const BlockRef& B = blocks[b];
                const float* h = B.h + r * size_t(B.cols);
                for (int k = 0; k < B.cols; ++k) {
                    const SFType hk = h[k];
                    const SFType* row = &PHt.getItem(size_t(B.col + k), 0);
                    for (size_t j = 0; j < cols; ++j) out[j] += hk * row[j];
                }
            }
        }
    }
}

// Builds the block-diagonal noise matrix and a weight per measured entry from how unlikely its
// innovation is. Although const, it writes the entries' weights and the scratch lists, so calls on
// the same object must not overlap.
void InStateFeatureMeasurement::computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice& HPHt,
                                                                   const SensorFusionParameters& params) const {
    const size_t dim = dimension();
    for (size_t r = 0; r < dim; ++r) {
        for (size_t c = 0; c < dim; ++c) R.getItem(r, c) = 0.0f;
    }
    mSquaredDistances.clear();
    for (const Entry& e : measurements) {
        if (!e.isMeasured) continue;
        const size_t r = size_t(e.row);
        // The entry's own 2x2 block of HPHt plus its noise is the expected innovation covariance.
        // Correlation with other features does not enter its distance.
        const float s00 = HPHt.getItem(r, r) + e.measCov[0][0];
        const float s01 = HPHt.getItem(r, r + 1) + e.measCov[0][1];
        const float s10 = HPHt.getItem(r + 1, r) + e.measCov[1][0];
        const float s11 = HPHt.getItem(r + 1, r + 1) + e.measCov[1][1];
        const float invDet = 1.0f / (s00 * s11 - s01 * s10);
        const float e0 = mInnovation.getItem(r), e1 = mInnovation.getItem(r + 1);
        // e^T S^-1 e with S^-1 = [[s11, -s01], [-s10, s00]] / det.
        const float d2 = (e0 * (s11 * e0 - s01 * e1) + e1 * (-s10 * e0 + s00 * e1)) * invDet;
        mSquaredDistances.push_back(d2);
    }
    const uint32_t numDistances = mSquaredDistances.size();
    if (numDistances == 0) return;
    // Must come before mSortedDistances is filled, because it uses that list as scratch.
    // consensusOutlierLimit overwrites the list again, so the median has to be read before that
    // call.
    computeConsensusDistances();
    mSortedDistances.clear();
    for (float d2 : mSquaredDistances) mSortedDistances.push_back(d2);
    float* first = &mSortedDistances[0];
    std::nth_element(first, first + numDistances / 2, first + numDistances);
    const float median = first[numDistances / 2];
    // A large median means that the whole frame fits badly, which should not be blamed on single
    // features. A median of 20 gives scale 4 and brings the middle distance back to 5; the noise
    // of the frame is raised by factor instead, which stops at 2.
    const float scale = median > 5.0f ? median / 5.0f : 1.0f;
    if (scale != 1.0f) {
        for (float& d2 : mSquaredDistances) d2 /= scale;
    }
    const float factor = scale > 2.0f ? 2.0f : scale;
    const float t = params.robust.robustThreshold;
    const float noiseScale = float(params.robust.innovationNoiseScale);
    const float consensusLimit = consensusOutlierLimit();
    // One above maxRobustWeight, so a rejected entry is distinguishable from a weight exactly at
    // that maximum.
    const float rejected = float(params.robust.maxRobustWeight) + 1.0f;
    uint32_t k = 0;
    for (Entry& e : measurements) {
        if (!e.isMeasured) continue;
        // Both distance lists were filled in the order of the measured entries, so one counter
        // serves both. It must advance only for measured entries.
        const float consensus = mConsensusDistances.empty() ? 0.0f : mConsensusDistances[k];
        const float d2 = mSquaredDistances[k++];
        // The weight starts at 1 on the threshold and grows linearly: with t = 6, noiseScale = 1
        // and d2 = 12 it is 2. As the covariance is multiplied by its square, that entry counts
        // with four times its noise, before factor.
        float w = d2 > t ? 1.0f + noiseScale * (d2 - t) / t : 1.0f;
        // An uncertain state (the first updates) makes every innovation look
        // likely, a wrong track too; one that disagrees with all the others by
        // many times its own noise is taken out of the update and marked, so
        // that the feature is dropped as an outlier.
        if (consensus > consensusLimit) {
            AR_LOG_INFO("In-state feature %d: innovation %.1f sigma from the others' (limit %.1f), rejected",
                        int(e.featIdx), double(consensus), double(consensusLimit));
            w = rejected;
        }
        const size_t r = size_t(e.row);
        const float f = factor * w * w;
        for (size_t a = 0; a < 2; ++a) {
            for (size_t b = 0; b < 2; ++b) R.getItem(r + a, r + b) = f * e.measCov[a][b];
        }
        if (!(w >= 1.0f)) AR::Common::logError("meas.robustWeight >= 1", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        e.robustWeight = w;
    }
}

// Measures how far each innovation lies from the component-wise median, in units of the track's
// own noise and without the state's uncertainty.
void InStateFeatureMeasurement::computeConsensusDistances() const {
    mConsensusDistances.clear();
    // The median innovation stands for what the state's error does to every
    // feature; too few features have no meaningful median.
    uint32_t n = 0;
    for (const Entry& e : measurements) n += e.isMeasured ? 1 : 0;
    // The list stays empty here, which the caller reads as distance 0 and consensusOutlierLimit as
    // an infinite limit, so nothing is rejected.
    if (n < kMinFeaturesForConsensus) return;
    float median[2];
    for (size_t c = 0; c < 2; ++c) {
        mSortedDistances.clear();
        for (const Entry& e : measurements)
            if (e.isMeasured) mSortedDistances.push_back(mInnovation.getItem(size_t(e.row) + c));
        float* first = &mSortedDistances[0];
        // Position n / 2 is the middle value for odd n and the upper of the two middle ones for
        // even n: the fourth smallest of six.
        std::nth_element(first, first + n / 2, first + n);
        median[c] = first[n / 2];
    }
    for (const Entry& e : measurements) {
        if (!e.isMeasured) continue;
        const float d0 = mInnovation.getItem(size_t(e.row)) - median[0];
        const float d1 = mInnovation.getItem(size_t(e.row) + 1) - median[1];
        const float s00 = e.measCov[0][0], s01 = e.measCov[0][1], s10 = e.measCov[1][0], s11 = e.measCov[1][1];
        const float det = s00 * s11 - s01 * s10;
        // A covariance without a positive determinant cannot be inverted meaningfully, so its
        // entry gets distance 0 and is not rejected by this test. With variance 0.0001 on both
        // axes and an offset of 0.03 on one, q is 9 and the distance 3 sigma.
        const float q = det > 0.0f ? (d0 * (s11 * d0 - s01 * d1) + d1 * (-s10 * d0 + s00 * d1)) / det : 0.0f;
        mConsensusDistances.push_back(std::sqrt(std::max(q, 0.0f)));
    }
}

// A median distance of 1 gives max(8, 5) = 8, a median of 3 gives 15. Overwrites mSortedDistances.
float InStateFeatureMeasurement::consensusOutlierLimit() const {
    if (mConsensusDistances.empty()) return std::numeric_limits<float>::infinity();
    mSortedDistances.clear();
    for (float d : mConsensusDistances) mSortedDistances.push_back(d);
    const uint32_t n = mSortedDistances.size();
    float* first = &mSortedDistances[0];
    std::nth_element(first, first + n / 2, first + n);
    // Far beyond the spread of the others, and never within a few sigma.
    return std::max(kConsensusMinSigma, kConsensusSpreads * first[n / 2]);
}

void InStateFeatureMeasurement::addToMeasurement(Measurement& measurement, const State& state) const {
    if (!(mParameters != nullptr)) AR::Common::logError("params != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const unsigned dim = dimension();
    // Other measurements may already occupy rows in the stack, so the entry rows are shifted by
    // row0 in the Jacobian and in the covariance setter.
    const unsigned row0 = measurement.appendInnovation(dim > 0 ? &mInnovation.getItem(0) : nullptr, dim);
    for (const Entry& e : measurements) {
        if (!e.isMeasured) continue;
        BlockRef blocks[8];
        const int count = usedBlocks(e, state, blocks);
        for (int b = 0; b < count; ++b) {
            BlockMatrix<SFType>::Block& block =
                measurement.jacobian.createBlock(int(row0) + e.row, blocks[b].col, 2, blocks[b].cols);
            for (int r = 0; r < 2; ++r) {
                for (int k = 0; k < blocks[b].cols; ++k) block(r, k) = blocks[b].h[r * blocks[b].cols + k];
            }
        }
    }
    // The noise depends on HPHt, which is available only once the stacked Jacobian is complete, so
    // it is computed later through this callback. It captures this object, which must stay alive
    // with its entries and innovation unchanged until then.
    measurement.covarianceSetters.push_back([this, row0, dim](MxnxSlice& R, const MxnxSlice& HPHt) {
        if (!mParameters) return;
        // The slices start on the diagonal at row0, so the entries' own row numbers apply inside
        // them.
        MxnxSlice ownR(&R.getItem(row0, row0), dim, dim);
        const MxnxSlice ownHPHt(const_cast<SFType*>(&HPHt.getItem(row0, row0)), dim, dim);
        computeRobustMeasurementCovariance(ownR, ownHPHt, *mParameters);
    });
}

// Expects one flag per entry. Kept entries move forward in their old order: flags 1, 0, 1 put
// entry 2 at place 1.
void InStateFeatureMeasurement::removeFeatures(const InstateFeatBoolVector& featureSave) {
    if (measurements.empty()) return;
    if (!(featureSave.size() == measurements.size())) {
        AR::Common::logError("featureSave.size() == measurements.size()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < measurements.size(); ++i) {
        if (!featureSave[i]) continue;
        if (kept != i) measurements[kept] = measurements[i];
        // featIdx must follow the compacted feature list, as it selects the state column and the
        // feature that receives the weight. The row is not renumbered and still refers to the
        // entry's place in mInnovation.
        measurements[kept].featIdx = int32_t(kept);
        ++kept;
    }
    measurements.resize(kept);
}

// Run this after the robust covariance has been computed, which is what sets the weights. The
// features must have the same order as the entries; if some were removed here, they must be
// removed there first.
void InStateFeatureMeasurement::setRobustWeights(InStateFeatureVector& features) const {
    for (const Entry& e : measurements) {
        if (!e.isMeasured) continue;
        if (uint32_t(e.featIdx) < features.size()) features[uint32_t(e.featIdx)].mRobustWeight = e.robustWeight;
    }
}

}  // namespace VIO
