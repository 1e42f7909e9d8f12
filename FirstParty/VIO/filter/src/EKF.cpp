// Construction of the EKF and the covariance propagation step.
#include "VIO/filter/EKF.h"

#include <cstring>

#include "AR/Common/LogError.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VIO/filter/StateManager.h"

namespace VIO {

namespace {

typedef SFType Block3[3][3];

// Row and col name the top left corner of the 3 x 3 block within Phi.
void copyBlock(const NavTransitionMatrix& Phi, int row, int col, Block3& out) {
    for (size_t a = 0; a < 3; ++a) {
        for (size_t b = 0; b < 3; ++b) out[a][b] = Phi.getItem(size_t(row) + a, size_t(col) + b);
    }
}

// P[dst + a][j] += sum_b B[a][b] * P[src + b][j] for every column j < n.
void addRows(Mnxn& P, size_t n, int dst, const Block3& B, int src) {
    SFType* d0 = P[size_t(dst)];
    SFType* d1 = P[size_t(dst) + 1];
    SFType* d2 = P[size_t(dst) + 2];
    const SFType* s0 = P[size_t(src)];
    const SFType* s1 = P[size_t(src) + 1];
    const SFType* s2 = P[size_t(src) + 2];
    for (size_t j = 0; j < n; ++j) {
        // The source values are added to what the target rows already hold, which stands for the
        // identity on the diagonal of Phi. A block whose own diagonal part is not the identity
        // cannot use this.
        const SFType x0 = s0[j], x1 = s1[j], x2 = s2[j];
        d0[j] += B[0][0] * x0 + B[0][1] * x1 + B[0][2] * x2;
        d1[j] += B[1][0] * x0 + B[1][1] * x1 + B[1][2] * x2;
        d2[j] += B[2][0] * x0 + B[2][1] * x1 + B[2][2] * x2;
    }
}

// P[i][dst + a] += sum_b P[i][src + b] * B[a][b] for every row i < N.
void addColumns(Mnxn& P, size_t N, int dst, const Block3& B, int src) {
    for (size_t i = 0; i < N; ++i) {
        SFType* row = P[i];
        const SFType x0 = row[src], x1 = row[src + 1], x2 = row[src + 2];
        // B is read as B[a][b] with a the target column, so this multiplies by the transpose of
        // the block from the right.
        row[dst] += x0 * B[0][0] + x1 * B[0][1] + x2 * B[0][2];
        row[dst + 1] += x0 * B[1][0] + x1 * B[1][1] + x2 * B[1][2];
        row[dst + 2] += x0 * B[2][0] + x1 * B[2][1] + x2 * B[2][2];
    }
}

}  // namespace

EKF::EKF(StateManager& stateManager)
    : mStateManager(stateManager), mParams(nullptr), mConsecutiveRegularizations(0) {
    std::memset(&mPHt, 0, sizeof(mPHt));
    std::memset(&mHPHt, 0, sizeof(mHPHt));
    std::memset(&mGainFactor, 0, sizeof(mGainFactor));
    std::memset(&mR, 0, sizeof(mR));
    std::memset(mColScratch, 0, sizeof(mColScratch));
    std::memset(mRowScratch, 0, sizeof(mRowScratch));
    mDelta = AR::Math::ZeroVector();
}

EKF::~EKF() { mPosDefLogging.printStats(); }

void EKF::setParameters(const SensorFusionParameters* params) {
    // Null is ignored and the earlier parameters stay. Only the pointer is kept, so the parameters
    // must outlive their use here.
    if (params) mParams = params;
}

void EKF::integrateState(SFType dt, const V3& accel, const V3& gyro) { mStateManager.rungeKutta(dt, accel, gyro); }

// Computes P = Phi * P * Phi^T + Q in place from the few blocks of Phi that matter, without a full
// matrix product. States from N on do not change over time, so just their covariance with the
// navigation states is updated, in rows below N. The mirrored entries, in rows from N on and
// columns below N, are not rewritten: the result is to be read from the upper triangle.
void EKF::integrateCovariance(const NavTransitionMatrix& Phi, const Mnxn& Q) {
    const State& state = mStateManager.getState();
    const EKFOffsets& o = state.getOffsets();
    const size_t n = size_t(state.getSize());
    if (n == 0) return;
    const size_t N = size_t(o.navStateSize());
    if (!(n >= N && N >= size_t(MIN_STATE_SIZE))) {
        AR::Common::logError("n >= navSize", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return;
    }
    AR_ASSERT(mParams);
    if (!mParams) return;
    const SensorFusionParameters::AutoCalParams& cal = mParams->Autocal;
    // A calibration block that is not estimated gets -1, and the g >= 0 style tests below then
    // skip both its copy and its products.
    const int g = cal.estimateGravity ? EKFOffsets::checkAndReturn(o.idxGravity) : -1;
    const int kg = cal.estimateKg ? EKFOffsets::checkAndReturn(o.idxKg) : -1;
    const int ng = cal.estimateNg ? EKFOffsets::checkAndReturn(o.idxNg) : -1;
    const int ombg = cal.estimateOmbg ? EKFOffsets::checkAndReturn(o.idxOmbg) : -1;
    const int ka = cal.estimateKa ? EKFOffsets::checkAndReturn(o.idxKa) : -1;
    const int na = cal.estimateNa ? EKFOffsets::checkAndReturn(o.idxNa) : -1;

    // Start rows of the fixed blocks, shared by Phi, P and Q; the optional blocks take their place
    // from the offsets instead.
    enum { BG = 0, THETA = 3, BA = 6, POS = 9, VEL = 12 };
    Block3 phiPV, phiVT, phiVBa, phiTT, phiTBg, phiVG, phiTKg, phiTNg, phiTOmbg, phiVKa, phiVNa;
    copyBlock(Phi, POS, VEL, phiPV);
    copyBlock(Phi, VEL, THETA, phiVT);
    copyBlock(Phi, VEL, BA, phiVBa);
    copyBlock(Phi, THETA, THETA, phiTT);
    copyBlock(Phi, THETA, BG, phiTBg);
    if (g >= 0) copyBlock(Phi, VEL, g, phiVG);
    if (kg >= 0) copyBlock(Phi, THETA, kg, phiTKg);
    if (ng >= 0) copyBlock(Phi, THETA, ng, phiTNg);
    if (ombg >= 0) copyBlock(Phi, THETA, ombg, phiTOmbg);
    if (ka >= 0) copyBlock(Phi, VEL, ka, phiVKa);
    if (na >= 0) copyBlock(Phi, VEL, na, phiVNa);

    Mnxn& P = mStateManager.getFullErrorCovarMatrix(SYMMETRY_FULL);
    for (size_t i = 1; i < n; ++i) {
        // The upper triangle is the source and overwrites the lower one. The row steps need whole
        // rows: P[12][3], for example, is taken from P[3][12].
        for (size_t j = 0; j < i; ++j) P[i][j] = P[j][i];
    }

    // Phi*P on the moving rows: position before velocity before rotation, so
    // every step reads the rows of the previous interval.
    addRows(P, n, POS, phiPV, VEL);
    addRows(P, n, VEL, phiVT, THETA);
    addRows(P, n, VEL, phiVBa, BA);
    if (g >= 0) addRows(P, n, VEL, phiVG, g);
    // The new rotation rows mix all three old ones, so the old rows are saved first; writing in
    // place would feed row 0's new values into rows 1 and 2.
    for (size_t a = 0; a < 3; ++a) std::memcpy(mRowScratch[a], P[THETA + a], n * sizeof(SFType));
    for (size_t a = 0; a < 3; ++a) {
        SFType* row = P[THETA + a];
        for (size_t j = 0; j < n; ++j)
            row[j] = phiTT[a][0] * mRowScratch[0][j] + phiTT[a][1] * mRowScratch[1][j] + phiTT[a][2] * mRowScratch[2][j];
    }
    // Must follow the product with phiTT, which would otherwise also multiply this contribution.
    // The late velocity terms below are free to come last, since this pass never changes their
    // source rows.
    addRows(P, n, THETA, phiTBg, BG);
    if (kg >= 0) addRows(P, n, THETA, phiTKg, kg);
    if (ng >= 0) addRows(P, n, THETA, phiTNg, ng);
    if (ombg >= 0) addRows(P, n, THETA, phiTOmbg, ombg);
    if (ka >= 0) addRows(P, n, VEL, phiVKa, ka);
    if (na >= 0) addRows(P, n, VEL, phiVNa, na);

    // (Phi*P)*Phi^T on the moving columns of the navigation rows.
    addColumns(P, N, POS, phiPV, VEL);
    addColumns(P, N, VEL, phiVT, THETA);
    addColumns(P, N, VEL, phiVBa, BA);
    if (g >= 0) addColumns(P, N, VEL, phiVG, g);
    for (size_t i = 0; i < N; ++i) {
        // The same saving step for columns, again because each new rotation column needs all three
        // old ones.
        for (size_t b = 0; b < 3; ++b) mColScratch[i][b] = P[i][THETA + b];
    }
    for (size_t i = 0; i < N; ++i) {
        for (size_t a = 0; a < 3; ++a)
            P[i][THETA + a] = mColScratch[i][0] * phiTT[a][0] + mColScratch[i][1] * phiTT[a][1] +
                              mColScratch[i][2] * phiTT[a][2];
    }
    addColumns(P, N, THETA, phiTBg, BG);
    if (kg >= 0) addColumns(P, N, THETA, phiTKg, kg);
    if (ng >= 0) addColumns(P, N, THETA, phiTNg, ng);
    if (ombg >= 0) addColumns(P, N, THETA, phiTOmbg, ombg);
    if (ka >= 0) addColumns(P, N, VEL, phiVKa, ka);
    if (na >= 0) addColumns(P, N, VEL, phiVNa, na);

    // Q enters through its diagonal for the whole state and, below, through the off-diagonal terms
    // inside the rotation and velocity blocks. Other entries are ignored: Q[3][4] is added,
    // Q[3][12] is not.
    for (size_t i = 0; i < n; ++i) P[i][i] += Q[i][i];
    for (size_t base : {size_t(THETA), size_t(VEL)}) {
        for (size_t a = 0; a < 3; ++a) {
            for (size_t b = 0; b < 3; ++b) {
                if (a != b) P[base + a][base + b] += Q[base + a][base + b];
            }
        }
    }
}

}  // namespace VIO
