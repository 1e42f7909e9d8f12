/*
 * Checks the measurement model for features that are part of the filter state, from prediction to
 * robust covariance. predict fills one entry per feature with the predicted position and the
 * Jacobian blocks, setMeasurements adds the measured positions, and the matrix products and the
 * robust covariance work on those entries, so the calls have to come in that order. The references
 * are independent of the code under test: central differences of the prediction itself, dense
 * matrix products, and innovations chosen to give known distances. The weights found in the last
 * step go back to the features, which must be in the same order as the entries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "InStateFeatureTestSupport.h"
#include "VIO/filter/InStateFeatureMeasurement.h"
#include "VIO/filter/Measurement.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/LogCapture.h"

using namespace VIO;
using namespace InStateTest;

namespace {

typedef InStateFeatureMeasurement::MeasFeatureInfo Entry;

// Not zero on any axis, so that the time offset derivative contains a rotation part. The Jacobian
// test uses the same rate for the prediction and for the expected derivative.
const V3 kGyro(0.3f, -0.2f, 0.25f);

// The predictions of the three features in one camera after the error dx.
struct Prediction {
    float p[3][2];
};

// Builds a new state and new features for every call and then applies dx. Errors therefore never
// add up between calls, and each prediction is a function of dx alone.
Prediction predictAfter(const SensorFusionParameters& params, const FullStereoCameraCalibration& rig, int camera,
                        const ErrorStateVector& dx) {
    std::unique_ptr<StateManager> m = makeState(params);
    m->expandStateVector(dx);
    InStateFeatureVector features = makeFeatures();
    InStateFeatureMeasurement meas;
    // This rotation and the translation below must equal those in the Jacobian test. Otherwise the
    // differences would be taken at another point than the analytic blocks.
    const M3x3 refR = rodriguesRotation(V3(0.02f, 0.01f, -0.03f));
    meas.predict(features, m->getState(), FrameId(t1(), camera), rig[uint32_t(camera)], refR, V3(0.1f, 0.0f, -0.05f),
                 kGyro, &params);
    Prediction out;
    for (int i = 0; i < 3; ++i) {
        out.p[i][0] = meas.getEntries()[uint32_t(i)].predicted[0];
        out.p[i][1] = meas.getEntries()[uint32_t(i)].predicted[1];
    }
    return out;
}

// The central difference of the predictions along error-state column col.
void finiteDifference(const SensorFusionParameters& params, const FullStereoCameraCalibration& rig, int camera, int col,
                      float out[3][2]) {
    // Small enough for the quadratic error of a central difference to be negligible, and large
    // enough for float: a rounding error of 1e-7 in a prediction becomes about 5e-5 after the
    // division by 2 * eps, well below the tolerance of 2e-3.
    const float eps = 1e-3f;
    ErrorStateVector plus = zeroError();
    ErrorStateVector minus = zeroError();
    plus.getItem(size_t(col)) = eps;
    minus.getItem(size_t(col)) = -eps;
    const Prediction a = predictAfter(params, rig, camera, plus);
    const Prediction b = predictAfter(params, rig, camera, minus);
    for (int i = 0; i < 3; ++i) {
        for (int r = 0; r < 2; ++r) out[i][r] = (a.p[i][r] - b.p[i][r]) / (2.0f * eps);
    }
}

struct JacobianCase {
    const char* name;
    bool autocal;
    int camera;
};

class InStateMeasurementJacobian : public ::testing::TestWithParam<JacobianCase> {};

TEST_P(InStateMeasurementJacobian, EveryBlockMatchesCentralDifferences) {
    const JacobianCase& c = GetParam();
    SensorFusionParameters params = FilterTest::makeParams(c.autocal);
    const FullStereoCameraCalibration rig = makeRig();
    std::unique_ptr<StateManager> m = makeState(params);
    const State& state = m->getState();
    InStateFeatureVector features = makeFeatures();
    InStateFeatureMeasurement meas;
    const M3x3 refR = rodriguesRotation(V3(0.02f, 0.01f, -0.03f));
    meas.predict(features, state, FrameId(t1(), c.camera), rig[uint32_t(c.camera)], refR, V3(0.1f, 0.0f, -0.05f), kGyro,
                 &params);
    ASSERT_EQ(meas.getEntries().size(), 3u);

    const EKFOffsets& o = state.getOffsets();
    // The error state holds the navigation part first, then six columns per clone, position before
    // rotation, then three per feature. With two clones the columns of feature i start at n + 12 +
    // 3 * i.
    const int n = o.navStateSize();
    const int numClones = state.numSlidingWindowItems();
    ASSERT_EQ(numClones, 2);
    struct Block {
        const char* name;
        int column;
        // A pointer to member lets one loop compare any block of any entry with the differences
        // for its column.
        float (Entry::*h)[2][3];
        bool anchorOnly;
    };
    AR::Common::Vector<Block> blocks;
    blocks.push_back({"Hrot", 3, &Entry::Hrot, false});
    blocks.push_back({"Hpos", 9, &Entry::Hpos, false});
    // The calibration columns belong to the state only with autocalibration, so their offsets must
    // not be used without it.
    if (c.autocal) {
        blocks.push_back({"Hombc", o.idxOmbc, &Entry::Hombc, false});
        blocks.push_back({"Htbc", o.idxTbc, &Entry::Htbc, false});
    }
    for (int i = 0; i < 3; ++i) {
        const Entry& e = meas.getEntries()[uint32_t(i)];
        AR::Common::Vector<Block> all = blocks;
        all.push_back({"Hfeat", n + 6 * numClones + 3 * i, &Entry::Hfeat, false});
        // An index of -1 means that the feature is anchored in the reference pose instead of a
        // clone. It then has no anchor columns to check.
        if (e.anchorIdx != -1) {
            all.push_back({"HanchorPos", n + 6 * e.anchorIdx, &Entry::HanchorPos, true});
            all.push_back({"HanchorRot", n + 6 * e.anchorIdx + 3, &Entry::HanchorRot, true});
        }
        for (const Block& b : all) {
            for (int k = 0; k < 3; ++k) {
                float fd[3][2];
                // Yields the derivative for all three features at once, of which only feature i is
                // read here.
                finiteDifference(params, rig, c.camera, b.column + k, fd);
                for (int r = 0; r < 2; ++r) {
                    const float analytic = (e.*(b.h))[r][k];
                    // The tolerance has a fixed part and a part that grows with the derivative: an
                    // entry of 0 may be off by 0.002, an entry of 1 by 0.004.
                    EXPECT_NEAR(analytic, fd[i][r], 2e-3f + 2e-3f * std::fabs(analytic))
                        << c.name << " feature " << i << " " << b.name << " row " << r << " col " << k;
                }
            }
        }
    }

    // The time offset: moving the time by h moves the body by its angular rate and velocity.
    if (c.autocal) {
        // The rate comes from the state manager and not straight from the gyro reading, so that
        // the expected motion uses the angular velocity that belongs to this state.
        const AR::Math::Vec3D w = m->computeAngularVelocity(kGyro);
        const V3& v = state.getNavStates().Vsb;
        const float h = 1e-3f;
        ErrorStateVector plus = zeroError(), minus = zeroError();
        for (int k = 0; k < 3; ++k) {
            // Rotation and position are moved together, by rate * h and velocity * h. Their joint
            // effect on the prediction, divided by 2 * h, is the total derivative with respect to
            // time, which Hdelta must match.
            plus.getItem(size_t(3 + k)) = float(w.getItem(size_t(k))) * h;
            minus.getItem(size_t(3 + k)) = -float(w.getItem(size_t(k))) * h;
            plus.getItem(size_t(9 + k)) = v.getItem(size_t(k)) * h;
            minus.getItem(size_t(9 + k)) = -v.getItem(size_t(k)) * h;
        }
        const Prediction a = predictAfter(params, rig, c.camera, plus);
        const Prediction b = predictAfter(params, rig, c.camera, minus);
        for (int i = 0; i < 3; ++i) {
            for (int r = 0; r < 2; ++r) {
                const float fd = (a.p[i][r] - b.p[i][r]) / (2.0f * h);
                EXPECT_NEAR(meas.getEntries()[uint32_t(i)].Hdelta[r], fd, 2e-3f) << c.name << " Hdelta " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InStateMeasurementJacobian,
                         ::testing::Values(JacobianCase{"plain left", false, 0}, JacobianCase{"plain right", false, 1},
                                           JacobianCase{"autocal left", true, 0},
                                           JacobianCase{"autocal right", true, 1}),
                         [](const ::testing::TestParamInfo<JacobianCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the label is put together here, as in "AutocalRight", and
                             // the name field with its blank is kept for failure messages.
                             return std::string(info.param.autocal ? "Autocal" : "Plain") +
                                    (info.param.camera ? "Right" : "Left");
                         });

// A measured scene: all three features predicted and measured near their predictions.
struct MeasuredScene {
    explicit MeasuredScene(bool autocal) : params(FilterTest::makeParams(autocal)), rig(makeRig()) {
        manager = makeState(params);
        features = makeFeatures();
        meas.predict(features, manager->getState(), FrameId(t1(), 0), rig[0], M3x3(AR::Math::IdentityMatrix(3)),
                     V3(0.0f, 0.0f, 0.0f), kGyro, &params);
        // Known distances from the predictions, different in every row, so that an innovation
        // written to the wrong row would be noticed.
        const float offsets[3][2] = {{0.004f, -0.002f}, {-0.003f, 0.001f}, {0.002f, 0.005f}};
        for (uint32_t i = 0; i < 3; ++i) {
            const Entry& e = meas.getEntries()[i];
            measure(features[i], FrameId(t1(), 0), V2(e.predicted[0] + offsets[i][0], e.predicted[1] + offsets[i][1]),
                    1e-4f);
        }
        // Has to follow the measure calls, because it takes the measured positions from the
        // features. Three features with two rows each then give a dimension of 6.
        meas.setMeasurements(features, FrameId(t1(), 0));
    }
    SensorFusionParameters params;
    FullStereoCameraCalibration rig;
    std::unique_ptr<StateManager> manager;
    InStateFeatureVector features;
    InStateFeatureMeasurement meas;
};

// H as a dense dimension x n matrix, from the entries and the state layout.
FilterTest::Dense denseH(const InStateFeatureMeasurement& meas, const State& state) {
    const size_t n = size_t(state.getSize());
    FilterTest::Dense H(meas.dimension(), n);
    const EKFOffsets& o = state.getOffsets();
    const int nav = o.navStateSize();
    const int m = state.numSlidingWindowItems();
    for (const Entry& e : meas.getEntries()) {
        // An entry without a measurement has no rows in H.
        if (!e.isMeasured) continue;
        auto put = [&H, &e](const float(&b)[2][3], int col) {
            for (size_t r = 0; r < 2; ++r)
                for (size_t k = 0; k < 3; ++k) H(size_t(e.row) + r, size_t(col) + k) += b[r][k];
        };
        put(e.Hrot, 3);
        put(e.Hpos, 9);
        // The offset is -1 when a block is not part of the state. Converted to size_t it would
        // address a column far outside the matrix, hence the guards here and below.
        if (o.idxOmbc != -1) put(e.Hombc, o.idxOmbc);
        if (o.idxTbc != -1) put(e.Htbc, o.idxTbc);
        // The column follows from the feature's index in the state, the row from the entry. The
        // two need not run in step once some entries are unmeasured.
        put(e.Hfeat, nav + 6 * m + 3 * e.featIdx);
        if (o.idxDelta != -1) {
            for (size_t r = 0; r < 2; ++r) H(size_t(e.row) + r, size_t(o.idxDelta)) += e.Hdelta[r];
        }
        if (e.anchorIdx != -1) {
            put(e.HanchorPos, nav + 6 * e.anchorIdx);
            put(e.HanchorRot, nav + 6 * e.anchorIdx + 3);
        }
    }
    return H;
}

class InStateMeasurementProducts : public ::testing::TestWithParam<bool> {};

TEST_P(InStateMeasurementProducts, PHtAndHPHtEqualDenseProducts) {
    MeasuredScene s(GetParam());
    const State& state = s.manager->getState();
    ASSERT_EQ(s.meas.dimension(), 6u);
    const size_t n = size_t(state.getSize());
    const FilterTest::Dense P = FilterTest::load(state.getCovariance(), n);
    const FilterTest::Dense H = denseH(s.meas, state);
    const FilterTest::Dense PHtRef = FilterTest::multiply(P, FilterTest::transpose(H));
    const FilterTest::Dense HPHtRef = FilterTest::multiply(H, PHtRef);

    // The products must not depend on how the work is divided, so one worker and four are held
    // against the same dense reference.
    for (uint32_t workers : {1u, 4u}) {
        s.meas.setNumWorkersForTesting(workers);
        // New matrices for each round, so that the results of the first worker count cannot stand
        // in for those of the second.
        std::unique_ptr<Mnxn> PHt(new Mnxn), HPHt(new Mnxn);
        MxnxSlice phtView = PHt->view(0, 0, n, 6);
        s.meas.computePHt(phtView, state);
        const MxnxSlice phtIn = PHt->view(0, 0, n, 6);
        MxnxSlice hphtView = HPHt->view(0, 0, 6, 6);
        // Uses the P*H^T computed just before, which therefore has to be complete. An error in
        // that product would show up in both comparisons.
        s.meas.computeHPHt(hphtView, phtIn, state);
        for (size_t j = 0; j < n; ++j)
            for (size_t c = 0; c < 6; ++c) EXPECT_NEAR((*PHt)[j][c], PHtRef(j, c), 1e-4) << j << "," << c;
        for (size_t r = 0; r < 6; ++r)
            for (size_t c = 0; c < 6; ++c) EXPECT_NEAR((*HPHt)[r][c], HPHtRef(r, c), 1e-4) << r << "," << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Autocal, InStateMeasurementProducts, ::testing::Bool());

TEST(InStateMeasurement, BatchBlocksFollowTheAnchorAndTheCalibrationBlocks) {
    MeasuredScene s(false);
    Measurement batch;
    batch.jacobian.reserve(1000);
    // Two rows are already in the batch, so the new ones must start at row 2 and leave these
    // values alone.
    const float before[2] = {0.5f, -0.5f};
    batch.appendInnovation(before, 2);
    s.meas.addToMeasurement(batch, s.manager->getState());
    ASSERT_EQ(batch.innovation.size(), 8u);
    EXPECT_EQ(batch.innovation.getItem(0), 0.5f);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(batch.innovation.getItem(2 + i), s.meas.getInnovation().getItem(i));
    // Features 0 and 2 have anchor clones (five blocks), feature 1 the reference pose (three).
    ASSERT_EQ(batch.jacobian.getEntries().size(), 13u);
    int perRow[3] = {0, 0, 0};
    for (const auto& entry : batch.jacobian.getEntries()) {
        EXPECT_EQ(entry.block.rows, 2);
        EXPECT_EQ(entry.block.cols, 3);
        // Turns a row of the batch back into the number of the feature: rows 2, 4 and 6 become 0,
        // 1 and 2. Without autocalibration a feature has the blocks for rotation, position and
        // itself, plus two for an anchor clone, and 5 + 3 + 5 gives the 13 entries.
        ++perRow[(entry.row - 2) / 2];
    }
    EXPECT_EQ(perRow[0], 5);
    EXPECT_EQ(perRow[1], 3);
    EXPECT_EQ(perRow[2], 5);
    ASSERT_EQ(batch.covarianceSetters.size(), 1u);

    // The setter writes the robust covariance of its own rows only.
    std::unique_ptr<Mnxn> R(new Mnxn), HPHt(new Mnxn);
    // The marker -7 shows which entries the setter leaves alone. H*P*H^T is zero, so the
    // innovation covariance consists of the measurement variance only.
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 8; ++c) {
            (*R)[r][c] = -7.0f;
            (*HPHt)[r][c] = 0.0f;
        }
    MxnxSlice rView = R->view(0, 0, 8, 8);
    batch.covarianceSetters[0](rView, HPHt->view(0, 0, 8, 8));
    EXPECT_EQ((*R)[0][0], -7.0f);
    EXPECT_EQ((*R)[2][3], 0.0f);
    // With a weight of 1 the variance of the measurement, 1e-4, arrives unchanged.
    EXPECT_NEAR((*R)[2][2], 1e-4f, 1e-9f);
}

TEST(InStateMeasurement, RemovedFeaturesRenumberAndWeightsReachTheirFeatures) {
    MeasuredScene s(false);
    std::unique_ptr<Mnxn> R(new Mnxn), HPHt(new Mnxn);
    for (size_t r = 0; r < 6; ++r)
        for (size_t c = 0; c < 6; ++c) (*HPHt)[r][c] = 0.0f;
    InstateFeatBoolVector keep;
    keep.push_back(true);
    keep.push_back(false);
    keep.push_back(true);
    // The feature in the middle is dropped, so the entry of feature 2 must now carry the index 1.
    // The caller has to shorten its own list in the same way, as done below, before the weights
    // are handed back.
    s.meas.removeFeatures(keep);
    ASSERT_EQ(s.meas.getEntries().size(), 2u);
    EXPECT_EQ(s.meas.getEntries()[0].featIdx, 0);
    EXPECT_EQ(s.meas.getEntries()[1].featIdx, 1);
    s.meas.getEntries()[0].robustWeight = 2.5f;
    s.meas.getEntries()[1].robustWeight = 1.0f;
    InStateFeatureVector two;
    two.push_back(s.features[0]);
    two.push_back(s.features[2]);
    s.meas.setRobustWeights(two);
    EXPECT_EQ(two[0].mRobustWeight, 2.5f);
    EXPECT_EQ(two[1].mRobustWeight, 1.0f);
}

// Robust covariance from chosen squared distances: with H*P*H^T = 0 and a
// measurement variance v, an innovation (sqrt(d2 * v), 0) has distance d2.
struct RobustCase {
    float d2[3];
    float expectedWeight[3];
    float expectedFactor;
};

class InStateMeasurementRobust : public ::testing::TestWithParam<RobustCase> {};

TEST_P(InStateMeasurementRobust, WeightsFollowTheScaledDistances) {
    const RobustCase& c = GetParam();
    SensorFusionParameters params = FilterTest::makeParams(false);
    const FullStereoCameraCalibration rig = makeRig();
    std::unique_ptr<StateManager> manager = makeState(params);
    InStateFeatureVector features = makeFeatures();
    InStateFeatureMeasurement meas;
    meas.predict(features, manager->getState(), FrameId(t1(), 0), rig[0], M3x3(AR::Math::IdentityMatrix(3)),
                 V3(0.0f, 0.0f, 0.0f), kGyro, &params);
    const float variance = 1e-2f;
    for (uint32_t i = 0; i < 3; ++i) {
        const Entry& e = meas.getEntries()[i];
        // The offset is the square root of the distance times the variance: for d2 = 12 it is
        // sqrt(0.12), about 0.35, along x only.
        measure(features[i], FrameId(t1(), 0), V2(e.predicted[0] + std::sqrt(c.d2[i] * variance), e.predicted[1]),
                variance);
    }
    meas.setMeasurements(features, FrameId(t1(), 0));
    std::unique_ptr<Mnxn> R(new Mnxn), HPHt(new Mnxn);
    for (size_t r = 0; r < 6; ++r)
        for (size_t k = 0; k < 6; ++k) (*HPHt)[r][k] = 0.0f;
    MxnxSlice rView = R->view(0, 0, 6, 6);
    meas.computeRobustMeasurementCovariance(rView, HPHt->view(0, 0, 6, 6), params);
    for (uint32_t i = 0; i < 3; ++i) {
        const float w = c.expectedWeight[i];
        EXPECT_NEAR(meas.getEntries()[i].robustWeight, w, 1e-3f * w) << i;
        // The weight enters the covariance squared, on top of the common factor. The last feature
        // gets 1 * 4^2 * 0.01 = 0.16 in the first case and 2 * 3^2 * 0.01 = 0.18 in the second.
        EXPECT_NEAR((*R)[2 * i][2 * i], c.expectedFactor * w * w * variance, 1e-3f * w * w * variance) << i;
        EXPECT_NEAR((*R)[2 * i + 1][2 * i + 1], c.expectedFactor * w * w * variance, 1e-3f * w * w * variance);
        EXPECT_EQ((*R)[2 * i][2 * i + 1], 0.0f);
    }
    // Different features are independent, so the blocks between them must be written as zero and
    // not left as they were.
    EXPECT_EQ((*R)[0][2], 0.0f);
    EXPECT_EQ((*R)[1][5], 0.0f);
    meas.setRobustWeights(features);
    EXPECT_NEAR(features[2].mRobustWeight, c.expectedWeight[2], 1e-3f * c.expectedWeight[2]);
}

// Median 5: no scaling, d2 = 12 gets 1 + 3 * (12 - 6) / 6 = 4. Median 12.5:
// distances / 2.5 = (1, 5, 10), factor 2, d2 = 10 gets 1 + 3 * 4 / 6 = 3.
INSTANTIATE_TEST_SUITE_P(Cases, InStateMeasurementRobust,
                         ::testing::Values(RobustCase{{1.0f, 5.0f, 12.0f}, {1.0f, 1.0f, 4.0f}, 1.0f},
                                           RobustCase{{2.5f, 12.5f, 25.0f}, {1.0f, 1.0f, 3.0f}, 2.0f}));

// The consensus test: seven features (the three of makeState and four more at
// log depth), measured at their predictions plus a common offset, a spread of
// their own and, for one, an extra step; innovation covariance wide (H*P*H^T
// = 1) so that the distance weights stay 1. A feature whose innovation lies
// more than max(8, 5 x the median) of its own sigma from the median one is
// given the weight maxRobustWeight + 1; fewer than five measured features are
// never tested.
struct ConsensusCase {
    const char* name;
    float spread;   // of the features' own offsets, in sigma
    float step;     // of feature 3's extra offset along x, in sigma
    int measured;   // features measured (the first ones)
    bool rejected;  // feature 3 rejected
};

class InStateMeasurementConsensus : public ::testing::TestWithParam<ConsensusCase> {};

TEST_P(InStateMeasurementConsensus, ATrackFarFromAllOthersIsRejected) {
    const ConsensusCase& c = GetParam();
    SensorFusionParameters params = FilterTest::makeParams(false);
    const FullStereoCameraCalibration rig = makeRig();
    std::unique_ptr<StateManager> manager = makeState(params);
    InStateFeatureVector features = makeFeatures();
    const float extra[4][2] = {{0.2f, 0.15f}, {-0.18f, -0.1f}, {0.15f, -0.2f}, {-0.05f, 0.17f}};
    for (int k = 0; k < 4; ++k) {
        // Each feature is added to the state and to the list in the same step. The entry, the
        // state column and the list element of a feature then share one index, which the loops
        // below rely on.
        manager->appendNewFeature(V3(extra[k][0], extra[k][1], 0.8f), 0.2f, M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
        features.push_back(makeFeature(8 + 2 * k, -1, false));
    }
    InStateFeatureMeasurement meas;
    meas.predict(features, manager->getState(), FrameId(t1(), 0), rig[0], M3x3(AR::Math::IdentityMatrix(3)),
                 V3(0.0f, 0.0f, 0.0f), kGyro, &params);
    ASSERT_EQ(7u, meas.getEntries().size());
    const float variance = 1e-6f, sigma = 1e-3f;
    // Own offsets in units of the spread: a fixed pattern about zero.
    const float own[7][2] = {{0.3f, -0.5f},  {-0.8f, 0.2f}, {0.5f, 0.9f}, {0.1f, -0.1f},
                             {-0.4f, -0.7f}, {0.9f, 0.4f},  {-0.6f, 0.6f}};
    for (int i = 0; i < c.measured; ++i) {
        const Entry& e = meas.getEntries()[uint32_t(i)];
        // The 0.01 is ten sigma but common to all features, so on its own it must not lead to a
        // rejection. Only the distance from the others counts, and that is what the step of
        // feature 3 changes.
        const float dx = 0.01f + sigma * (c.spread * own[i][0] + (i == 3 ? c.step : 0.0f));
        const float dy = -0.005f + sigma * c.spread * own[i][1];
        measure(features[uint32_t(i)], FrameId(t1(), 0), V2(e.predicted[0] + dx, e.predicted[1] + dy), variance);
    }
    meas.setMeasurements(features, FrameId(t1(), 0));
    const size_t m = size_t(2 * c.measured);
    std::unique_ptr<Mnxn> R(new Mnxn), HPHt(new Mnxn);
    for (size_t r = 0; r < m; ++r)
        for (size_t k = 0; k < m; ++k) (*HPHt)[r][k] = r == k ? 1.0f : 0.0f;
    MxnxSlice rView = R->view(0, 0, m, m);
    VkTest::LogCapture log;
    meas.computeRobustMeasurementCovariance(rView, HPHt->view(0, 0, m, m), params);
    const float rejectedWeight = float(params.robust.maxRobustWeight) + 1.0f;
    for (int i = 0; i < c.measured; ++i) {
        const float w = meas.getEntries()[uint32_t(i)].robustWeight;
        const bool rejected = c.rejected && i == 3;
        // Exact comparison: the accepted features keep a weight of exactly 1, and the rejected one
        // gets a fixed value instead of one that grows with its distance.
        EXPECT_EQ(rejected ? rejectedWeight : 1.0f, w) << c.name << " " << i;
        EXPECT_NEAR(w * w * variance, (*R)[size_t(2 * i)][size_t(2 * i)], 1e-3f * w * w * variance) << c.name;
    }
    // A rejection is reported once, and the cases without one must not log it.
    EXPECT_EQ(c.rejected ? 1 : 0, log.count("from the others' (limit 8.0), rejected")) << c.name;
    // A rejected feature is one the feature manager drops.
    meas.setRobustWeights(features);
    EXPECT_EQ(c.rejected, double(features[3].mRobustWeight) > params.robust.maxRobustWeight) << c.name;
}

// The cases lie on both sides of each condition. Twelve sigma exceeds the limit of 8 and six does
// not. In the third case, with medians taken per axis, the tracks lie typically about 5 sigma from
// the middle, which lifts the limit to about 25, above the roughly 11 of feature 3. The last two
// hold the step at 20 and change only the number of measured features, four against five.
INSTANTIATE_TEST_SUITE_P(Cases, InStateMeasurementConsensus,
                         ::testing::Values(ConsensusCase{"twelve sigma off", 1.0f, 12.0f, 7, true},
                                           ConsensusCase{"six sigma off", 1.0f, 6.0f, 7, false},
                                           ConsensusCase{"all spread widely", 5.0f, 12.0f, 7, false},
                                           ConsensusCase{"too few to tell", 1.0f, 20.0f, 4, false},
                                           ConsensusCase{"five are enough", 1.0f, 20.0f, 5, true}));

// A one-feature state with identity poses and a camera with f = 100, c = 50,
// 100 x 100 pixels, so that alpha = 0.5 lands exactly on x = 100.
struct SingleFeature {
    SingleFeature(float alpha, float q, bool inverse) : params(FilterTest::makeParams(false)) {
        manager = FilterTest::makeStateManager(params);
        manager->appendNewFeature(V3(alpha, 0.0f, 1.0f), 0.2f, M2x2(1e-4f, 0.0f, 0.0f, 1e-4f));
        // Overwrites the appended feature so that its third component is exactly q. Whether q is
        // read as a log depth or as an inverse depth depends on the flag given to makeFeature
        // below, so the two must fit together.
        manager->setFeature(0, V3(alpha, 0.0f, q));
        IntrinsicCamera camera;
        camera.set(IntrinsicCamera::Vec2(100.0f, 100.0f), IntrinsicCamera::Vec2(100.0f, 100.0f),
                   IntrinsicCamera::Vec2(50.0f, 50.0f), IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
        camera.initialize();
        rig.push_back(FullCamera(camera, SE3Pose(), 0));
        features.push_back(makeFeature(2, -1, inverse, 1));
        meas.predict(features, manager->getState(), FrameId(t1(), 0), rig[0], M3x3(AR::Math::IdentityMatrix(3)),
                     V3(0.0f, 0.0f, 0.0f), kGyro, &params);
    }
    SensorFusionParameters params;
    std::unique_ptr<StateManager> manager;
    FullStereoCameraCalibration rig;
    InStateFeatureVector features;
    InStateFeatureMeasurement meas;
};

TEST(InStateMeasurement, NegativeInverseDepthIsPredictedAt1000Metres) {
    // A negative inverse depth would put the point behind the camera. It is placed at 1000 m
    // instead, so x becomes 0.1 * 1000 = 100, while the predicted direction stays 0.1 because the
    // depth cancels out.
    SingleFeature s(0.1f, -0.5f, true);
    const V3& p = s.features[0].get3Dlocation();
    EXPECT_NEAR(p.getItem(0), 100.0f, 1e-2f);
    EXPECT_NEAR(p.getItem(2), 1000.0f, 1e-2f);
    EXPECT_NEAR(s.meas.getEntries()[0].predicted[0], 0.1f, 1e-6f);
}

struct ViewCase {
    float alpha;
    float depth;
    bool inView;
    float pixelX;
};

class InStateMeasurementView : public ::testing::TestWithParam<ViewCase> {};

TEST_P(InStateMeasurementView, PixelAndVisibility) {
    const ViewCase& c = GetParam();
    // The feature is parameterised by log depth, so the depth of the case is converted here and
    // must come back in the track's estimate.
    SingleFeature s(c.alpha, std::log(c.depth), false);
    const FeatureBase::TrackInOneCamera& track = s.features[0].getTracks()[0];
    EXPECT_EQ(track.isInView(), c.inView);
    EXPECT_NEAR(track.getCurrentPredictedLocationPix().getItem(0), c.pixelX, 1e-3f);
    // An x of -1 stands for a point that has no pixel at all, and then y must be -1 too. A point
    // that merely falls outside the image keeps its computed pixel.
    if (!c.inView && c.pixelX == -1.0f) {
        EXPECT_EQ(track.getCurrentPredictedLocationPix().getItem(1), -1.0f);
    }
    if (c.inView) {
        EXPECT_EQ(track.getDepthEstimate().depthSource, DepthEst::PREDICTED);
        EXPECT_NEAR(track.getDepthEstimate().depth, c.depth, 1e-4f);
    }
}

// Two limits, tested on both sides. Pixel 50 + 100 * 0.5 = 100 is already outside an image 100
// pixels wide, while 99 is inside. A depth of 0.01 is still too near, and 0.0101 is accepted.
INSTANTIATE_TEST_SUITE_P(Cases, InStateMeasurementView,
                         ::testing::Values(ViewCase{0.5f, 2.0f, false, 100.0f}, ViewCase{0.49f, 2.0f, true, 99.0f},
                                           ViewCase{0.0f, 0.01f, false, -1.0f}, ViewCase{0.0f, 0.0101f, true, 50.0f}));

TEST(InStateMeasurement, NoMeasResetEmptiesTheMeasurement) {
    MeasuredScene s(false);
    EXPECT_EQ(s.meas.dimension(), 6u);
    s.meas.noMeasReset();
    EXPECT_EQ(s.meas.dimension(), 0u);
    EXPECT_TRUE(s.meas.getEntries().empty());
}

TEST(InStateMeasurement, ClampDepthVarRaisesTinyVariances) {
    VkTest::LogCapture log;
    float v = 1e-7f;
    clampDepthVar(v);
    EXPECT_EQ(v, MIN_DEPTH_VARIANCE);
    // The message prints six decimals, so the old value of 1e-7 appears as zero.
    EXPECT_EQ(log.countEnding("Clamping depth variance from 0.000000 to 0.000001"), 1);
    float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN must pass through unchanged, as it would from a plain "smaller than" test, which is
    // false for NaN.
    clampDepthVar(nan);
    EXPECT_TRUE(std::isnan(nan));
    float big = 2e-6f;
    clampDepthVar(big);
    EXPECT_EQ(big, 2e-6f);
}

TEST(InStateMeasurement, DepthStdIsTheQuadraticFormOfTheDepthRow) {
    MeasuredScene s(false);
    const State& state = s.manager->getState();
    const size_t n = size_t(state.getSize());
    // Only the feature's own depth entry uncertain: depth std = |dz/dq| * sigma.
    Mnxn& P = s.manager->getFullErrorCovarMatrix(SYMMETRY_NONE);
    // With every other entry at zero, the quadratic form shrinks to a single product, which can be
    // worked out by hand.
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) P[r][c] = 0.0f;
    const int nav = state.getOffsets().navStateSize();
    // Skips the navigation states, the 12 columns of the two clones and the three of feature 0,
    // and then takes the third component of feature 1.
    const size_t k = size_t(nav + 12 + 3 * 1 + 2);  // feature 1, log depth, anchored in the reference pose
    P[k][k] = 0.01f;
    // Predicts again because the scene's first prediction used the covariance as it was before the
    // change, and the depth deviation is computed from it.
    s.meas.predict(s.features, state, FrameId(t1(), 0), s.rig[0], M3x3(AR::Math::IdentityMatrix(3)),
                   V3(0.0f, 0.0f, 0.0f), kGyro, &s.params);
    // For log depth with identity reference, camera depth z ~ d * (1 + small), dz/dq = z-row of R*f.
    const V3& f = state.getFeature(1);
    // The derivative of exp(q) is exp(q) itself, so the scaled point is also its own derivative
    // with respect to the log depth.
    const float d = std::exp(f.getItem(2));
    const State::NavigationStates& nav0 = state.getNavStates();
    // Takes the point from the anchor camera to the body, into the current body frame and back to
    // the camera. The z component of the result is dz/dq, and a variance of 0.01 means a sigma of
    // 0.1.
    const V3 dir = nav0.Ombc.T() * (nav0.Rsb.T() * (nav0.Ombc * V3(f.getItem(0) * d, f.getItem(1) * d, d)));
    EXPECT_NEAR(s.meas.getEntries()[1].depthStd, std::fabs(dir.getItem(2)) * 0.1f, 1e-4f);
}

}  // namespace
