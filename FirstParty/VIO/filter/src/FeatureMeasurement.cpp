/*
 * Turns the tracked points of one camera into an EKF measurement with two rows per feature. setup
 * picks the measured features, predicts each from the current state and stores residuals and
 * derivatives in innovation and info, so it has to run before the compute methods. The derivatives
 * are kept as a few narrow blocks, and blocksOf ties them to state columns, so products with the
 * covariance skip the columns that are zero. The results reach the filter either through the
 * compute methods of the batched update or through addToMeasurement, which appends them to a joint
 * Measurement and leaves the noise to a callback.
 */
#include "VIO/filter/FeatureMeasurement.h"

#include <atomic>
#include <cstring>

#include "AR/Common/LogError.h"
#include "AR/Common/WorkerPool.h"
#include "AR/Common/PoolOfWorkerPool.h"
#include "AR/Math/Rotation.h"
#include "VIO/common/SensorFusionMath.h"
#include "VIO/common/SensorFusionParameters.h"

namespace VIO {

namespace {

const int kWorkers = 4;
// First state columns of the rotation and position errors. They must agree with the state layout;
// EKF::updateDelta logs the same entries.
const int kOrientationColumn = 3;
const int kPositionColumn = 9;

// Row-major 2x3 product of a 2x3 and a 3x3.
void times(const float a[6], const M3x3& b, float out[6]) {
    for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 3; ++c) {
            float s = 0.0f;
            for (size_t k = 0; k < 3; ++k) s += a[3 * r + k] * b.getItem(k, c);
            out[3 * r + c] = s;
        }
}

// The poses every feature of a frame is predicted with.
struct FramePoses {
    // A pair Rab, tab takes a point from frame b to frame a as Rab * p + tab. All members are set
    // before the jobs start and are only read by them.
    M3x3 Rbw;  // world to body
    V3 tbw;
    M3x3 Rrw;  // world to reference camera
    V3 trw;
    M3x3 Rcw;  // world to this camera
    V3 tcw;
    M3x3 Rcb;  // body to this camera
    M3x3 Rlr;  // reference camera to this camera
    V3 omega;  // body angular rate
    V3 vb;     // velocity in the body frame
};

}  // namespace

FeatureMeasurement::FeatureMeasurement() : params(nullptr) {}

FeatureMeasurement::~FeatureMeasurement() {
    innovation.resize(0);
    info.clear();
}

// Clears both arrays together, keeping the rule of two innovation entries per info entry.
void FeatureMeasurement::noMeasReset() {
    info.clear();
    innovation.resize(0);
}

// Chooses the features first, in list order, then fills their rows in parallel. Row pair i belongs
// to the i-th measured feature, not to the i-th feature of the list.
void FeatureMeasurement::setup(const FeatureBasePtrVector& features, const State& state, const FullCamera& camera,
                               const V3& gyro, const SensorFusionParameters* parameters) {
    params = parameters;
    const uint32_t cameraIdx = uint32_t(camera.getCameraIdx());
    // The indices of the measured features, in list order.
    uint32_t measured[MAX_FEATURES];
    uint32_t count = 0;
    // Stops at MAX_FEATURES measured features, the room in the index array; later ones are
    // dropped.
    for (uint32_t i = 0; i < features.size() && count < MAX_FEATURES; ++i) {
        const FeatureBase* f = features[i];
        // Passes over null entries and features without a track slot for this camera.
        if (!f || cameraIdx >= f->getTracks().size()) continue;
        if (f->getTracks()[cameraIdx].getTrackStatus(FrameId())) measured[count++] = i;
    }
    // Sized before the dispatch, so each job can write its own entries without moving the storage.
    info.resize(count);
    innovation.resize(2 * count);
    if (count == 0) return;
    if (!camera.isInitialized()) {
        AR::Common::logError("mCamera.isInitialised()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        noMeasReset();
        return;
    }

    const State::NavigationStates& nav = state.getNavStates();
    // The code below inverts by transposing, which holds for true rotations only, so rounding
    // drift is removed first.
    const M3x3 Rsb = AR::Math::reorthonormalised(nav.Rsb);
    const M3x3 Rbr = AR::Math::reorthonormalised(nav.Ombc);
    FramePoses p;
    p.Rbw = Rsb.T();
    // Inverse of the body pose: the rotation is transposed and the translation is -R^T * Tsb. trb
    // inverts the body-to-camera transform in the same way.
    p.tbw = -(p.Rbw * nav.Tsb);
    const M3x3 Rrb = Rbr.T();
    const V3 trb = -(Rrb * nav.Tbc);
    const SE3Pose& lr = camera.getCamReferenceToLocal();
    p.Rlr = M3x3(lr.rotation());
    const V3& tlr = lr.translation();
    p.Rrw = Rrb * p.Rbw;
    p.trw = Rrb * p.tbw + trb;
    // Chains world to body to reference camera to this camera. Each step needs the one before it.
    p.Rcw = p.Rlr * p.Rrw;
    p.tcw = p.Rlr * p.trw + tlr;
    p.Rcb = p.Rlr * Rrb;
    p.omega = nav.Ombg * (nav.TgInv * (gyro - nav.wBias));
    p.vb = p.Rbw * nav.Vsb;
    // An index of -1 means the quantity is not part of the state, so its derivative is not
    // computed.
    const bool withOmbc = state.getOffsets().idxOmbc != -1;
    const bool withTbc = state.getOffsets().idxTbc != -1;

    std::atomic<uint32_t> next(0);
    const auto job = [&](int) {
        for (;;) {
            // Each index is given out once, so no two jobs write the same entry and no lock is
            // needed.
            const uint32_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            const FeatureBase& f = *features[measured[i]];
            MeasFeatureInfo& e = info[i];
            // The blocks for states that are not estimated stay zero and do not keep values from
            // an earlier frame.
            std::memset(&e, 0, sizeof(e));
            if (!f.has3Dlocation())
                AR::Common::logError("has3Dlocation()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            const V3& pw = f.get3Dlocation();
            const V3 c = p.Rcw * pw + p.tcw;
            const float x = c.getItem(0), y = c.getItem(1), z = c.getItem(2);
            const FeatureBase::TrackInOneCamera& track = f.getTracks()[cameraIdx];
            const PointWithCov& m = track.getCurrentMeasurement();
            // Measured minus predicted, in normalised image coordinates. A camera point (1, 0.5,
            // 2) predicts (0.5, 0.25); a measured x of 0.51 leaves 0.01.
            innovation.getItem(2 * i) = m.cam.getItem(0) - x / z;
            innovation.getItem(2 * i + 1) = m.cam.getItem(1) - y / z;

            // Derivative of (x/z, y/z) by the camera point, row by row. For (1, 0.5, 2) the rows
            // are 0.5, 0, -0.25 and 0, 0.5, -0.125.
            const float J[6] = {1.0f / z, 0.0f, -x / (z * z), 0.0f, 1.0f / z, -y / (z * z)};
            float M[6];
            // M is the same derivative taken by the point in the body frame; the orientation, tbc
            // and delta blocks build on it.
            times(J, p.Rcb, M);
            const V3 pb = p.Rbw * pw + p.tbw;
            times(M, skew(pb), e.orientation);
            times(J, p.Rcw, e.position);
            // Moving the body one way shifts the point the other way in the camera, hence the
            // minus.
            for (float& v : e.position) v = -v;
            if (withOmbc) {
                float JR[6];
                times(J, p.Rlr, JR);
                // This rotation acts in the reference camera's frame, so the point is taken there
                // and not in this camera.
                times(JR, skew(p.Rrw * pw + p.trw), e.ombc);
            }
            if (withTbc)
                for (int k = 0; k < 6; ++k) e.tbc[k] = -M[k];
            // Image velocity of a fixed world point: seen from the body it moves by skew(pb) *
            // omega - vb, and the orientation block already contains M * skew(pb).
            for (size_t r = 0; r < 2; ++r) {
                float d = 0.0f;
                for (size_t k = 0; k < 3; ++k)
                    d += e.orientation[3 * r + k] * p.omega.getItem(k) - M[3 * r + k] * p.vb.getItem(k);
                e.delta[r] = d;
            }
            for (size_t r = 0; r < 2; ++r)
                for (size_t k = 0; k < 2; ++k) e.covariance[2 * r + k] = m.cov.getItem(r, k);
        }
    };
    AR::Common::WorkerPoolPool::Scoped pool = AR::Common::WorkerPoolPool::get().getScopedRealPool();
    // The job refers to locals of this function, so all workers have to finish before the dispatch
    // returns.
    pool->realDispatch(job, 1, kWorkers);
}

// Lists which state columns the derivative touches and where each block starts in MeasFeatureInfo,
// counted in floats. The caller's array needs room for five entries. Orientation and position are
// always there; the others depend on the state layout.
uint32_t FeatureMeasurement::blocksOf(const State& state, Block* blocks) const {
    const EKFOffsets& o = state.getOffsets();
    uint32_t n = 0;
    blocks[n++] = Block{kOrientationColumn, 3, offsetof(MeasFeatureInfo, orientation) / sizeof(float)};
    blocks[n++] = Block{kPositionColumn, 3, offsetof(MeasFeatureInfo, position) / sizeof(float)};
    if (o.idxOmbc != -1)
        blocks[n++] = Block{EKFOffsets::checkAndReturn(o.idxOmbc), 3, offsetof(MeasFeatureInfo, ombc) / sizeof(float)};
    if (o.idxTbc != -1)
        blocks[n++] = Block{EKFOffsets::checkAndReturn(o.idxTbc), 3, offsetof(MeasFeatureInfo, tbc) / sizeof(float)};
    if (o.idxDelta != -1)
        blocks[n++] =
            Block{EKFOffsets::checkAndReturn(o.idxDelta), 1, offsetof(MeasFeatureInfo, delta) / sizeof(float)};
    return n;
}

// Each row of H has at most 13 nonzero columns, four blocks of 3 and one of 1, so the sum runs
// over these and not over the full state.
void FeatureMeasurement::computePHt(MxnxSlice& PHt, const State& state) const {
    const Mnxn& P = state.getCovariance();
    const size_t N = size_t(state.getSize());
    Block blocks[5];
    const uint32_t numBlocks = blocksOf(state, blocks);
    for (uint32_t i = 0; i < info.size(); ++i) {
        const float* H = reinterpret_cast<const float*>(&info[i]);
        for (size_t r = 0; r < 2; ++r) {
            for (size_t j = 0; j < N; ++j) {
                float s = 0.0f;
                for (uint32_t b = 0; b < numBlocks; ++b) {
                    // A block is stored row by row: with width 3, row 1 starts 3 floats after the
                    // block's offset.
                    const float* h = H + blocks[b].offset + size_t(blocks[b].width) * r;
                    // Reads row column + k of P in place of the column, which is correct because P
                    // is kept symmetric, and walks the memory in order as j grows.
                    for (int k = 0; k < blocks[b].width; ++k) s += P[size_t(blocks[b].column + k)][j] * h[k];
                }
                PHt.getItem(j, 2 * i + r) = s;
            }
        }
    }
}

// PHt is the joint matrix of the whole batch, so these rows also receive the cross terms with
// other measurements. All of its columns must be filled beforehand.
void FeatureMeasurement::computeHPHt(MxnxSlice& HPHt, const MxnxSlice& PHt, const State& state) const {
    Block blocks[5];
    const uint32_t numBlocks = blocksOf(state, blocks);
    const size_t columns = HPHt.cols();
    for (uint32_t i = 0; i < info.size(); ++i) {
        const float* H = reinterpret_cast<const float*>(&info[i]);
        for (size_t r = 0; r < 2; ++r) {
            for (size_t j = 0; j < columns; ++j) {
                float s = 0.0f;
                for (uint32_t b = 0; b < numBlocks; ++b) {
                    const float* h = H + blocks[b].offset + size_t(blocks[b].width) * r;
                    for (int k = 0; k < blocks[b].width; ++k) s += h[k] * PHt.getItem(size_t(blocks[b].column + k), j);
                }
                HPHt.getItem(2 * i + r, j) = s;
            }
        }
    }
}

void FeatureMeasurement::computeRobustMeasurementCovariance(MxnxSlice& R, const MxnxSlice&,
                                                            const SensorFusionParameters& parameters) const {
    for (size_t r = 0; r < R.rows(); ++r)
        for (size_t c = 0; c < R.cols(); ++c) R.getItem(r, c) = 0.0f;
    const float V = parameters.SliceMappingCfg.enabled ? parameters.SliceMappingCfg.fixedPixelErrorVar
                                                       : parameters.MappingCfg.fixedPixelErrorVar;
    // Rescales the stored tracking covariance to the configured pixel variance: V = 4 with
    // varPixelNoise = 2 doubles it. varPixelNoise must not be zero.
    const float s = V / parameters.Measurementnoise.varPixelNoise;
    // The bounds keep each 2x2 block inside R, whatever size the caller passes. Different features
    // share no noise, so the rest stays zero.
    for (uint32_t i = 0; i < info.size() && 2 * i + 1 < R.rows() && 2 * i + 1 < R.cols(); ++i)
        for (size_t r = 0; r < 2; ++r)
            for (size_t c = 0; c < 2; ++c) R.getItem(2 * i + r, 2 * i + c) = s * info[i].covariance[2 * r + c];
}

// Appends this camera's rows behind those already in the measurement, so several sources can share
// one Measurement. The callback added at the end supplies the noise once the joint matrices exist.
void FeatureMeasurement::addToMeasurement(Measurement& measurement, const State& state) const {
    if (!(params != nullptr)) AR::Common::logError("params != nullptr", __FILE__, __PRETTY_FUNCTION__, __LINE__);
    const unsigned m = dimension();
    const unsigned row0 = measurement.appendInnovation(m > 0 ? &innovation.getItem(0) : nullptr, m);
    Block blocks[5];
    const uint32_t numBlocks = blocksOf(state, blocks);
    for (uint32_t i = 0; i < info.size(); ++i) {
        const float* H = reinterpret_cast<const float*>(&info[i]);
        for (uint32_t b = 0; b < numBlocks; ++b) {
            // With row0 = 4, feature 1 gets rows 6 and 7. Only the blocks in use are created,
            // which keeps the joint Jacobian sparse.
            BlockMatrix<SFType>::Block& block =
                measurement.jacobian.createBlock(int(row0 + 2 * i), blocks[b].column, 2, blocks[b].width);
            for (int r = 0; r < 2; ++r)
                for (int k = 0; k < blocks[b].width; ++k) block(r, k) = H[blocks[b].offset + size_t(blocks[b].width * r + k)];
        }
    }
    // The callback keeps this pointer and reads info when it runs, so the object must stay alive
    // and must not be set up again before then.
    const FeatureMeasurement* self = this;
    measurement.covarianceSetters.push_back([self, row0, m](MxnxSlice& R, const MxnxSlice& HPHt) {
        if (!self->params) return;
        MxnxSlice r, h;
        // Binds the m x m diagonal block that starts at row0. The row stride is that of the full
        // fixed-size array, not m.
        r.bind(&R.getItem(row0, row0), m, m, MAX_STATE_SIZE, 1);
        h.bind(const_cast<SFType*>(&HPHt.getItem(row0, row0)), m, m, MAX_STATE_SIZE, 1);
        self->computeRobustMeasurementCovariance(r, h, *self->params);
    });
}

}  // namespace VIO
