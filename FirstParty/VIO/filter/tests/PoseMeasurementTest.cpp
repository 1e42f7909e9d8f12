// The pose measurement: zero innovation at the prediction, the Jacobian blocks
// of both variants against finite differences of the predicted measurement and
// of the innovation over the error state (in double precision), P*H^T and
// H*P*H^T against a dense product, the covariance and the stacked rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <memory>

#include "AR/Math/SO3.h"
#include "FilterTestSupport.h"
#include "VIO/common/InvRodrigues.h"
#include "VIO/filter/Measurement.h"
#include "VIO/filter/PoseMeasurement.h"
#include "VIO/filter/PositionMeasurement.h"
#include "VIO/common/State.h"
#include "VkTest/LogCapture.h"

namespace {

using FilterTest::Dense;
using VIO::M3x3;
using VIO::SFType;
using VIO::V3;
// The finite differences need double: a step of 1e-6 on values near 1 is only about ten float
// ulps, so float differences would be mostly rounding.
typedef AR::Math::Vector<double, 3> V3d;
typedef AR::Math::Matrix<double, 3, 3> M3d;
typedef AR::Math::SO3<double> SO3d;

// A state of the chosen layout with a general pose and extrinsics and a random covariance.
std::unique_ptr<VIO::State> makeState(bool extrinsics, unsigned seed = 3) {
    VIO::SensorFusionParameters params = FilterTest::makeParams(false);
    // These two flags decide whether the state carries columns for Ombc and Tbc. The values set
    // below are non-trivial either way, so the prediction depends on the extrinsics even when they
    // are not estimated.
    params.Autocal.estimateOmbc = extrinsics;
    params.Autocal.estimateTbc = extrinsics;
    std::unique_ptr<VIO::State> state(new VIO::State());
    state->init(params);
    VIO::State::NavigationStates& s = state->getNavStates();
    s.Rsb = VIO::SO3Pose::exp(V3(0.3f, -0.2f, 0.5f));
    s.Tsb = V3(0.4f, -1.2f, 0.7f);
    s.Ombc = VIO::SO3Pose::exp(V3(-0.1f, 0.25f, 0.05f));
    s.Tbc = V3(0.03f, -0.02f, 0.01f);
    const size_t n = size_t(state->getSize());
    FilterTest::store(state->getCovariance(), FilterTest::randomSPD(n, seed));
    return state;
}

// Error-state perturbation of (Rsb, Tsb, Ombc, Tbc) in double, as the filter applies it.
struct PoseState {
    M3d Rsb, Ombc;
    V3d Tsb, Tbc;
};

// Widens the float state without renormalizing, so the rotations keep their float rounding and the
// double reference starts from the same numbers as the code under test.
PoseState fromState(const VIO::State& state) {
    const VIO::State::NavigationStates& s = state.getNavStates();
    return PoseState{M3d(s.Rsb), M3d(s.Ombc), V3d(s.Tsb), V3d(s.Tbc)};
}

// Error columns: 0-2 orientation, 3-5 position, 6-8 Ombc, 9-11 Tbc.
PoseState perturb(PoseState p, size_t column, double h) {
    // column / 3 picks the block and column % 3 the axis: column 7 gives block 2, axis 1, a turn
    // of Ombc about its y axis.
    V3d d(0.0, 0.0, 0.0);
    d.getItem(column % 3) = h;
    switch (column / 3) {
        case 0:
            // The step multiplies on the right, so it is a turn in the body's own frame.
            // Multiplying on the left would give different orientation columns, and the
            // comparisons with the blocks would fail.
            p.Rsb = p.Rsb * M3d(SO3d::exp(d));
            break;
        case 1:
            p.Tsb = p.Tsb + d;
            break;
        case 2:
            p.Ombc = p.Ombc * M3d(SO3d::exp(d));
            break;
        // Takes columns 9 to 11. Nothing checks the range, so a column of 12 or more would also
        // move Tbc; numericJacobian stops at 11.
        default:
            p.Tbc = p.Tbc + d;
            break;
    }
    return p;
}

// The predicted camera pose (t_p, rotation vector of R_p) as six numbers.
AR::Math::Vector<double, 6> predictedCamera(const PoseState& p) {
    const M3d Rsc = p.Rsb * p.Ombc;
    const M3d Rp = Rsc.T();
    // Rsb * Tbc + Tsb is the camera's position in the spatial frame, and the pose is the inverse,
    // mapping spatial to camera. With identity rotations, Tbc = 0 and Tsb = (1, 0, 0), t_p is (-1,
    // 0, 0).
    const V3d tp = (Rp * (p.Rsb * p.Tbc + p.Tsb)) * -1.0;
    const V3d r = SO3d::ln(Rp);
    AR::Math::Vector<double, 6> out;
    for (size_t i = 0; i < 3; ++i) {
        out.getItem(i) = tp.getItem(i);
        out.getItem(3 + i) = r.getItem(i);
    }
    return out;
}

// Central differences of f over the twelve error columns (6 x 12).
Dense numericJacobian(const PoseState& p, const std::function<AR::Math::Vector<double, 6>(const PoseState&)>& f) {
    // Central differences have an error of order h^2, about 1e-12, and double rounding adds
    // roughly 1e-10. Both are far below the tolerances used by the tests.
    const double h = 1e-6;
    Dense J(6, 12);
    for (size_t c = 0; c < 12; ++c) {
        const AR::Math::Vector<double, 6> plus = f(perturb(p, c, h));
        const AR::Math::Vector<double, 6> minus = f(perturb(p, c, -h));
        for (size_t r = 0; r < 6; ++r) J(r, c) = (plus.getItem(r) - minus.getItem(r)) / (2.0 * h);
    }
    return J;
}

// Compares three columns of J, starting at firstColumn, with one 6 x 3 block. firstColumn follows
// the numbering of perturb (0, 3, 6, 9), not the column offsets of the filter state.
void expectBlock(const VIO::PoseMeasurement::Block& block, const Dense& J, size_t firstColumn, double tol,
                 const char* name) {
    for (size_t r = 0; r < 6; ++r) {
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(J(r, firstColumn + k), block.getItem(r, k), tol) << name << " row " << r << " col " << k;
    }
}

VIO::PoseMeasurement::Covariance diagonalCovariance() {
    VIO::PoseMeasurement::Covariance cov(AR::Math::ZeroMatrix());
    // The diagonal runs from 0.01 to 0.06 with no value repeated, so swapped or shifted rows show
    // up in the comparisons.
    for (size_t i = 0; i < 6; ++i) cov.getItem(i, i) = 0.01f * float(i + 1);
    // One symmetric off-diagonal pair makes a copy of the diagonal alone fail the covariance
    // checks. The matrix stays positive definite: 0.01 * 0.02 is well above 0.002 squared.
    cov.getItem(0, 1) = cov.getItem(1, 0) = 0.002f;
    return cov;
}

TEST(PoseMeasurement, BodyPoseAtThePredictionHasZeroInnovationAndSelectsThePoseBlocks) {
    std::unique_ptr<VIO::State> state = makeState(true);
    const VIO::State::NavigationStates& s = state->getNavStates();
    VIO::PoseMeasurement m;
    // The measured pose is the state's own Rsb and Tsb, so the translation difference is zero and
    // the relative rotation is the identity up to float rounding.
    m.setPose(VIO::SE3Pose(s.Rsb, s.Tsb), diagonalCovariance());
    m.setupBodyPoseMeasurement(*state);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(0.0f, m.getInnovation().getItem(i), 1e-6f) << i;

    // Dense H over the state: 1 exactly at (0..2, 9..11) and (3..5, 3..5).
    const VIO::EKFOffsets& o = state->getOffsets();
    // Rows 0 to 2 are translation and rows 3 to 5 rotation, hence the k + 3 for the orientation
    // block.
    for (size_t r = 0; r < 6; ++r) {
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(r == k ? 1.0f : 0.0f, m.getPositionBlock().getItem(r, k));
            EXPECT_EQ(r == k + 3 ? 1.0f : 0.0f, m.getOrientationBlock().getItem(r, k));
            EXPECT_EQ(0.0f, m.getCamRotationBlock().getItem(r, k));
            EXPECT_EQ(0.0f, m.getCamTranslationBlock().getItem(r, k));
        }
    }
    // The Ombc columns exist in this layout, so the zero camera rotation block above is a real
    // result and not the effect of a missing parameter.
    EXPECT_NE(-1, o.idxOmbc);

    // The blocks are the derivatives of -innovation at the prediction: a
    // measured pose moved by an error step shows that step as its innovation.
    VIO::PoseMeasurement moved;
    const float h = 0.05f;
    for (size_t k = 0; k < 3; ++k) {
        V3 step(0.0f, 0.0f, 0.0f);
        step.getItem(k) = h;
        // Rsb^T * (Rsb * exp(step)) leaves exp(step), whose logarithm is the step again. Using one
        // step for both parts tests both halves at once: for k = 1 the innovation is (0, 0.05, 0,
        // 0, 0.05, 0).
        moved.setPose(VIO::SE3Pose(M3x3(s.Rsb * M3x3(VIO::SO3Pose::exp(step))), s.Tsb + step), diagonalCovariance());
        moved.setupBodyPoseMeasurement(*state);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(step.getItem(i), moved.getInnovation().getItem(i), 1e-6f);
            // Looser than the translation check because the step passes through exp, two matrix
            // products and a logarithm in float.
            EXPECT_NEAR(step.getItem(i), moved.getInnovation().getItem(3 + i), 1e-4f);
        }
    }
}

TEST(PoseMeasurement, CameraPoseJacobianMatchesFiniteDifferences) {
    for (bool extrinsics : {true, false}) {
        std::unique_ptr<VIO::State> state = makeState(extrinsics);
        VIO::PoseMeasurement m;
        // With an identity measurement the rotation residual is ln(R_p^T) = -ln(R_p). Differences
        // of predictedCamera therefore equal minus the derivative of the innovation in the
        // rotation rows too, which does not hold for a general measured rotation.
        m.setPose(VIO::SE3Pose(), diagonalCovariance());
        m.setupCamPoseMeasurement(*state);
        const Dense J = numericJacobian(fromState(*state), predictedCamera);
        expectBlock(m.getOrientationBlock(), J, 0, 2e-4, "orientation");
        expectBlock(m.getPositionBlock(), J, 3, 2e-4, "position");
        if (extrinsics) {
            expectBlock(m.getCamRotationBlock(), J, 6, 2e-4, "camera rotation");
            expectBlock(m.getCamTranslationBlock(), J, 9, 2e-4, "camera translation");
        }
        // Innovation: measured (identity) minus predicted.
        const AR::Math::Vector<double, 6> predicted = predictedCamera(fromState(*state));
        for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(-predicted.getItem(i), m.getInnovation().getItem(i), 1e-5);
    }
}

// The innovation the update applies for a measured camera pose (Rm, tm):
// (tm - t_p, rotation vector of R_p^T * Rm).
AR::Math::Vector<double, 6> cameraResidual(const PoseState& p, const M3d& Rm, const V3d& tm) {
    const M3d Rp = (p.Rsb * p.Ombc).T();
    const V3d tp = (Rp * (p.Rsb * p.Tbc + p.Tsb)) * -1.0;
    // The measured rotation is compared in the predicted camera's own frame: Rm = R_p * exp(d)
    // gives back d for any R_p, as long as d is shorter than pi.
    const V3d r = SO3d::ln(M3d(Rp.T() * Rm));
    AR::Math::Vector<double, 6> out;
    for (size_t i = 0; i < 3; ++i) {
        out.getItem(i) = tm.getItem(i) - tp.getItem(i);
        out.getItem(3 + i) = r.getItem(i);
    }
    return out;
}

// Every row is minus the derivative of the innovation as the update computes it,
// at camera rotations up to pi, at zero innovation and beside it. (Rows taken
// from the predicted rotation's own rotation vector agree only near the identity:
// at 1.4 rad they were off by up to 0.35.)
TEST(PoseMeasurement, CameraPoseRowsAreDerivativesOfTheResidualAtRotationsUpToPi) {
    const double kPi = 3.14159265358979;
    // The axis has unit length, so axis * angle is a rotation by exactly that angle.
    const V3d axis = V3d(0.48, -0.6, 0.64) * (1.0 / std::sqrt(0.48 * 0.48 + 0.6 * 0.6 + 0.64 * 0.64));
    const double angles[] = {0.0, 0.7, 1.4, 2.2, 2.9, kPi - 0.05};
    const V3d offsets[] = {V3d(0.0, 0.0, 0.0), V3d(0.08, -0.05, 0.1)};
    for (double angle : angles) {
        for (const V3d& offset : offsets) {
            std::unique_ptr<VIO::State> state = makeState(true);
            VIO::State::NavigationStates& s = state->getNavStates();
            // The camera's rotation in the spatial frame turns by `angle`.
            const M3d Rsc = M3d(SO3d::exp(axis * angle));
            // Solves Rsb * Ombc = Rsc for Rsb, so the camera gets the wanted rotation while Ombc
            // keeps its general value.
            s.Rsb = M3x3(Rsc * M3d(s.Ombc).T());
            // Read back after Rsb is stored, so that p holds the float-rounded rotation the
            // measurement will use.
            const PoseState p = fromState(*state);
            const M3d Rp = (p.Rsb * p.Ombc).T();
            const V3d tp = (Rp * (p.Rsb * p.Tbc + p.Tsb)) * -1.0;
            // The same offset serves as rotation vector and translation. The residual rotation is
            // at most about 0.14 rad however far the camera has turned, so its logarithm stays
            // well away from pi.
            const M3d Rm = Rp * M3d(SO3d::exp(offset));
            const V3d tm = tp + offset;
            VIO::PoseMeasurement m;
            m.setPose(VIO::SE3Pose(M3x3(Rm), V3(tm)), diagonalCovariance());
            m.setupCamPoseMeasurement(*state);
            const AR::Math::Vector<double, 6> residual = cameraResidual(p, Rm, tm);
            for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(residual.getItem(i), m.getInnovation().getItem(i), 2e-5) << i;
            // Rm and tm stay fixed while the state is perturbed, as in a filter update where the
            // measurement is given.
            Dense J = numericJacobian(p, [&](const PoseState& q) { return cameraResidual(q, Rm, tm); });
            for (size_t r = 0; r < 6; ++r) {
                // The blocks are derivatives of the prediction and the residual is measured minus
                // predicted, so the signs are opposite.
                for (size_t c = 0; c < 12; ++c) J(r, c) = -J(r, c);
            }
            SCOPED_TRACE("angle " + std::to_string(angle) + (offset.getItem(0) != 0.0 ? " beside" : " at") +
                         " zero innovation");
            // Float rows against double differences: 1e-3 covers the float state.
            expectBlock(m.getOrientationBlock(), J, 0, 1e-3, "orientation");
            expectBlock(m.getPositionBlock(), J, 3, 1e-3, "position");
            expectBlock(m.getCamRotationBlock(), J, 6, 1e-3, "camera rotation");
            expectBlock(m.getCamTranslationBlock(), J, 9, 1e-3, "camera translation");
        }
    }
}

TEST(PoseMeasurement, CameraPoseEqualToThePredictionHasZeroInnovation) {
    std::unique_ptr<VIO::State> state = makeState(true);
    VIO::State::NavigationStates& s = state->getNavStates();
    // With identity extrinsics the camera frame coincides with the body frame, so the predicted
    // camera pose is the plain inverse of (Rsb, Tsb).
    s.Ombc = AR::Math::IdentityMatrix(3);
    s.Tbc = V3(0.0f, 0.0f, 0.0f);
    VIO::PoseMeasurement m;
    m.setPose(VIO::SE3Pose(s.Rsb, s.Tsb).inverse(), diagonalCovariance());
    m.setupCamPoseMeasurement(*state);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(0.0f, m.getInnovation().getItem(i), 1e-6f) << i;

    // With Tsb = 0 and Tbc = 0 the rotation terms of the translation rows vanish.
    s.Tsb = V3(0.0f, 0.0f, 0.0f);
    // The setup has to run again for the blocks to follow the changed state. The measured pose is
    // still the old one, so the innovation is no longer zero; only the blocks are checked here.
    m.setupCamPoseMeasurement(*state);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(0.0f, m.getOrientationBlock().getItem(r, k));
            EXPECT_EQ(0.0f, m.getCamRotationBlock().getItem(r, k));
        }
    }
}

// Dense 6 x n H from the blocks.
Dense denseH(const VIO::PoseMeasurement& m, const VIO::State& state) {
    const size_t n = size_t(state.getSize());
    Dense H(6, n);
    const auto put = [&H](const VIO::PoseMeasurement::Block& b, int column) {
        for (size_t r = 0; r < 6; ++r) {
            for (size_t k = 0; k < 3; ++k) H(r, size_t(column) + k) = b.getItem(r, k);
        }
    };
    // In the filter state orientation starts at column 3 and position at column 9, unlike columns
    // 0 and 3 in perturb.
    put(m.getOrientationBlock(), 3);
    put(m.getPositionBlock(), 9);
    const VIO::EKFOffsets& o = state.getOffsets();
    // An index of -1 means the parameter is not in the state. Without this test the cast to size_t
    // would turn it into a huge column.
    if (o.idxOmbc != -1) put(m.getCamRotationBlock(), o.idxOmbc);
    if (o.idxTbc != -1) put(m.getCamTranslationBlock(), o.idxTbc);
    return H;
}

TEST(PoseMeasurement, PHtAndHPHtEqualTheDenseProducts) {
    for (bool extrinsics : {true, false}) {
        std::unique_ptr<VIO::State> state = makeState(extrinsics, 11);
        VIO::PoseMeasurement m;
        m.setPose(VIO::SE3Pose(), diagonalCovariance());
        m.setupCamPoseMeasurement(*state);
        const size_t n = size_t(state->getSize());
        const Dense H = denseH(m, *state);
        const Dense P = FilterTest::load(state->getCovariance(), n);
        const Dense PHt = FilterTest::multiply(P, FilterTest::transpose(H));
        const Dense HPHt = FilterTest::multiply(H, PHt);

        std::unique_ptr<VIO::Mnxn> work(new VIO::Mnxn());
        VIO::MxnxSlice phtView = work->view(0, 0, n, 6);
        m.computePHt(phtView, *state);
        std::unique_ptr<VIO::Mnxn> work2(new VIO::Mnxn());
        VIO::MxnxSlice hphtView = work2->view(0, 0, 6, 6);
        // Takes the P*H^T written by computePHt, so that call must come first.
        m.computeHPHt(hphtView, phtView, *state);
        for (size_t i = 0; i < n; ++i) {
            for (size_t r = 0; r < 6; ++r) EXPECT_NEAR(PHt(i, r), (*work)[i][r], 1e-4) << i << " " << r;
        }
        for (size_t r = 0; r < 6; ++r) {
            for (size_t c = 0; c < 6; ++c) EXPECT_NEAR(HPHt(r, c), (*work2)[r][c], 1e-4) << r << " " << c;
        }

        // Rows and columns 10 to 15 of the same matrix do not overlap the 6 x 6 H*P*H^T at its
        // origin, so writing R cannot change its other input.
        VIO::MxnxSlice R = work2->view(10, 10, 6, 6);
        m.computeRobustMeasurementCovariance(R, hphtView, VIO::SensorFusionParameters());
        const VIO::PoseMeasurement::Covariance cov = diagonalCovariance();
        for (size_t r = 0; r < 6; ++r) {
            // With default parameters the covariance must come through bit for bit, whatever
            // H*P*H^T is, off-diagonal pair included.
            for (size_t c = 0; c < 6; ++c) EXPECT_EQ(cov.getItem(r, c), (*work2)[10 + r][10 + c]);
        }
    }
}

TEST(PoseMeasurement, StackedAfterAnotherMeasurementTakesItsRowOffset) {
    for (bool extrinsics : {true, false}) {
        std::unique_ptr<VIO::State> state = makeState(extrinsics);
        VIO::PositionMeasurement first;
        first.setup(V3(1.0f, 2.0f, 3.0f), *state, 0.5f);
        VIO::PoseMeasurement m;
        m.setPose(VIO::SE3Pose(), diagonalCovariance());
        m.setupCamPoseMeasurement(*state);

        VIO::Measurement stacked;
        stacked.jacobian.reserve(200);
        // The order of these calls fixes the rows: the position measurement takes 0 to 2 and the
        // pose 3 to 8, nine in all.
        first.addToMeasurement(stacked, *state);
        m.addToMeasurement(stacked, *state);
        ASSERT_EQ(9u, stacked.innovation.size());
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(m.getInnovation().getItem(i), stacked.innovation.getItem(3 + i));
        const auto& entries = stacked.jacobian.getEntries();
        ASSERT_EQ(extrinsics ? 5u : 3u, entries.size());
        const VIO::EKFOffsets& o = state->getOffsets();
        // Indexed by entry. Index 0 belongs to the position measurement and is skipped by the
        // loop. Without extrinsics there are three entries, so the trailing -1 values are never
        // compared.
        const int expectedColumns[] = {9, 9, 3, o.idxOmbc, o.idxTbc};
        for (uint32_t e = 1; e < entries.size(); ++e) {
            EXPECT_EQ(3, entries[e].row);
            EXPECT_EQ(expectedColumns[e], entries[e].col);
            EXPECT_EQ(6, entries[e].block.rows);
        }
        // Block rows are local to the measurement: row 4 of the block, a rotation row, is row 7 of
        // the stack.
        EXPECT_EQ(m.getOrientationBlock().getItem(4, 1), entries[2].block(4, 1));

        std::unique_ptr<VIO::Mnxn> R(new VIO::Mnxn());
        for (size_t r = 0; r < 9; ++r) {
            // A marker value that neither covariance contains, so cells no setter writes can be
            // recognized afterwards.
            for (size_t c = 0; c < 9; ++c) (*R)[r][c] = -7.0f;
        }
        VIO::MxnxSlice joint = R->view(0, 0, 9, 9);
        for (uint32_t k = 0; k < stacked.covarianceSetters.size(); ++k) stacked.covarianceSetters[k](joint, joint);
        const VIO::PoseMeasurement::Covariance cov = diagonalCovariance();
        for (size_t r = 0; r < 6; ++r) {
            for (size_t c = 0; c < 6; ++c) EXPECT_EQ(cov.getItem(r, c), (*R)[3 + r][3 + c]);
        }
        // Row 0 belongs to the position and column 5 to the pose. The marker survives there, so
        // the setters leave this cross term alone and whoever supplies the matrix must have
        // cleared it.
        EXPECT_EQ(-7.0f, (*R)[0][5]);
        EXPECT_EQ(0.5f, (*R)[1][1]);
    }
}

TEST(PoseMeasurement, ResidualIsLoggedAboveDebugLevel) {
    std::unique_ptr<VIO::State> state = makeState(false);
    VIO::PoseMeasurement m;
    m.setPose(VIO::SE3Pose(), diagonalCovariance());
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        m.setupBodyPoseMeasurement(*state);
        // The residual is the identity pose's zero translation minus Tsb = (0.4, -1.2, 0.7),
        // printed with four decimals.
        EXPECT_EQ(1, log.count("INFO: Debug SBI residual -0.4000 1.2000 -0.7000 "));
    }
    // The first capture has gone out of scope by now, so the same setup is observed by this one
    // alone, and at LEVEL_DEBUG it must log nothing.
    VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_DEBUG);
    m.setupBodyPoseMeasurement(*state);
    EXPECT_TRUE(quiet.messages().empty());
}

}  // namespace
