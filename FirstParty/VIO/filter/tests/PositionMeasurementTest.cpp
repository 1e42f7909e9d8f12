// The position measurement: innovation, P*H^T and H*P*H^T from the position
// rows, R from the configured variance, and its stacked rows.
#include <gtest/gtest.h>

#include <memory>

#include "FilterTestSupport.h"
#include "VIO/filter/Measurement.h"
#include "VIO/filter/PoseMeasurement.h"
#include "VIO/filter/PositionMeasurement.h"
#include "VIO/common/State.h"

namespace {

using VIO::V3;

// Every value given to Tsb here is a short binary fraction, so differences against it are exact in
// float and the tests can compare with EXPECT_EQ rather than a tolerance.
std::unique_ptr<VIO::State> makeState() {
    const VIO::SensorFusionParameters params = FilterTest::makeParams(true);
    std::unique_ptr<VIO::State> state(new VIO::State());
    state->init(params);
    state->getNavStates().Tsb = V3(1.0f, -2.0f, 0.5f);
    FilterTest::store(state->getCovariance(), FilterTest::randomSPD(size_t(state->getSize()), 5));
    return state;
}

TEST(PositionMeasurement, InnovationIsPositionMinusTsb) {
    std::unique_ptr<VIO::State> state = makeState();
    VIO::PositionMeasurement m;
    m.setup(V3(1.0f, -2.0f, 0.5f), *state, 0.3f);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(0.0f, m.getInnovation().getItem(i));
    // A second setup() replaces the innovation of the first: 1.5 - 1.0 = 0.5, -2 - (-2) = 0 and
    // 0.25 - 0.5 = -0.25. Swapping the operands would flip the signs of x and z.
    m.setup(V3(1.5f, -2.0f, 0.25f), *state, 0.3f);
    EXPECT_EQ(0.5f, m.getInnovation().getItem(0));
    EXPECT_EQ(0.0f, m.getInnovation().getItem(1));
    EXPECT_EQ(-0.25f, m.getInnovation().getItem(2));
    EXPECT_EQ(3u, m.dimension());
}

TEST(PositionMeasurement, ProductsReadThePositionRowsAndRIsTheConfiguredVariance) {
    std::unique_ptr<VIO::State> state = makeState();
    const size_t n = size_t(state->getSize());
    VIO::PositionMeasurement m;
    m.setup(V3(0.0f, 0.0f, 0.0f), *state, 0.3f);
    std::unique_ptr<VIO::Mnxn> work(new VIO::Mnxn());
    // The slice is an n x 3 window onto the top left corner of work. computePHt() writes through
    // it, which is why the results are read from *work below.
    VIO::MxnxSlice PHt = work->view(0, 0, n, 3);
    m.computePHt(PHt, *state);
    const VIO::Mnxn& P = state->getCovariance();
    for (size_t j = 0; j < n; ++j) {
        // Tsb sits at error-state indices 9 to 11, so H only picks those three rows out of P. No
        // arithmetic is involved and the comparison can be exact.
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(P[9 + k][j], (*work)[j][k]);
    }
    std::unique_ptr<VIO::Mnxn> out(new VIO::Mnxn());
    VIO::MxnxSlice HPHt = out->view(0, 0, 3, 3);
    // computeHPHt() takes the PHt slice as its input, so computePHt() has to fill that slice
    // first.
    m.computeHPHt(HPHt, PHt, *state);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(P[9 + r][9 + c], (*out)[r][c]);
    }

    VIO::SensorFusionParameters params;
    // Differs from the 0.3 given to setup(), so the check below tells the two sources apart: this
    // path takes R from the parameters.
    params.Measurementnoise.varZeroPositionNoise = 2.5e-3f;
    for (size_t r = 0; r < 3; ++r) {
        // Filled with 9 beforehand, so that the zeros expected off the diagonal can only come from
        // the call writing them.
        for (size_t c = 0; c < 3; ++c) (*out)[20 + r][20 + c] = 9.0f;
    }
    VIO::MxnxSlice R = out->view(20, 20, 3, 3);
    m.computeRobustMeasurementCovariance(R, HPHt, params);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(r == c ? 2.5e-3f : 0.0f, (*out)[20 + r][20 + c]);
    }
}

TEST(PositionMeasurement, StackedAfterASixRowMeasurement) {
    std::unique_ptr<VIO::State> state = makeState();
    VIO::PoseMeasurement pose;
    pose.setPose(VIO::SE3Pose(), VIO::PoseMeasurement::Covariance(AR::Math::IdentityMatrix(6)));
    pose.setupBodyPoseMeasurement(*state);
    VIO::PositionMeasurement m;
    m.setup(V3(2.0f, -2.0f, 1.5f), *state, 0.125f);

    VIO::Measurement stacked;
    stacked.jacobian.reserve(100);
    // The order of the two calls fixes the layout: the pose takes rows 0 to 5, which puts the
    // position at rows 6 to 8.
    pose.addToMeasurement(stacked, *state);
    m.addToMeasurement(stacked, *state);
    ASSERT_EQ(9u, stacked.innovation.size());
    EXPECT_EQ(1.0f, stacked.innovation.getItem(6));
    EXPECT_EQ(0.0f, stacked.innovation.getItem(7));
    EXPECT_EQ(1.0f, stacked.innovation.getItem(8));
    // The position measurement was added last, so its one Jacobian block is the last entry: an
    // identity starting at row 6 and column 9, the first index of Tsb.
    const auto& last = stacked.jacobian.getEntries().back();
    EXPECT_EQ(6, last.row);
    EXPECT_EQ(9, last.col);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(r == c ? 1.0f : 0.0f, last.block(r, c));
    }
    std::unique_ptr<VIO::Mnxn> R(new VIO::Mnxn());
    for (size_t r = 0; r < 9; ++r) {
        for (size_t c = 0; c < 9; ++c) (*R)[r][c] = 4.0f;
    }
    VIO::MxnxSlice joint = R->view(0, 0, 9, 9);
    // The setter stored by addToMeasurement() writes the variance given to setup(), 0.125, and not
    // the configured one. It may touch only its own 3x3 block: the 4s at [5][5] and [6][5], just
    // outside it, have to survive.
    stacked.covarianceSetters.back()(joint, joint);
    for (size_t r = 6; r < 9; ++r) {
        for (size_t c = 6; c < 9; ++c) EXPECT_EQ(r == c ? 0.125f : 0.0f, (*R)[r][c]);
    }
    EXPECT_EQ(4.0f, (*R)[5][5]);
    EXPECT_EQ(4.0f, (*R)[6][5]);
}

}  // namespace
