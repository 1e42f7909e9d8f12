// The residuals of the IMU term and of the bias prior: exact predictions, the
// scaling with the interval, the weights, the number checks, the diagnostic
// lines, and both Jacobians against central differences.
#include "VIOCalib/imu/IMUConstraint.h"

#include "AR/Math/ADSeeding.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using AR::Common::TimeStamp;
using VIOCalib::IMUBiasConstraint;
using VIOCalib::IMUConstraint;
using VIOCalib::IMUData;
using VIOCalib::IMUParams;
typedef AR::Math::SE3<float> Pose;
typedef IMUConstraint::ResidualVector Residual;

// Rounding to the nearest nanosecond makes 1.1 s exactly 1100000000 although 1.1 has no exact
// double; truncation could give one less. The count is unsigned, so seconds must not be negative.
TimeStamp at(double seconds) { return TimeStamp::fromNanoSeconds(uint64_t(std::llround(seconds * 1e9))); }

// The rotation is the exponential of the rotation vector (ax, ay, az) in radians. The translation
// is stored as given and does not pass through an SE3 exponential, unlike the increments in
// moved().
Pose pose(float ax, float ay, float az, float tx, float ty, float tz) {
    return Pose(AR::Math::SO3<float>::exp(VIO::V3(ax, ay, az)), VIO::V3(tx, ty, tz));
}

// A moving term: 10 samples over [1.0, 1.1] turning and accelerating.
struct Term {
    explicit Term(double t2 = 1.1, int samples = 10) {
        for (int k = 0; k < samples; ++k) {
            VIO::IMUMeasurement m;
            // The samples start at 1.0 and the last one lies one spacing before t2: with the
            // defaults 1.00, 1.01, ... 1.09. With samples = 0 the loop body, and so this division,
            // never runs.
            m.time = 1.0 + k * (t2 - 1.0) / samples;
            m.accel = VIO::V3(0.8f + 0.1f * float(k), -9.5f, 1.2f - 0.05f * float(k));
            m.gyro = VIO::V3(0.6f, -0.4f + 0.03f * float(k), 0.9f);
            data.imuMeasurements.push_back(m);
        }
        uint32_t idx = 0;
        // The term receives the addresses of this object's flag, config and warning, and tests
        // change config afterwards and expect the next evaluation to follow. A Term must therefore
        // outlive its use and should not be copied: the copy's term would still point into the
        // original.
        term = IMUConstraint(data, at(1.0), at(t2), 0.0, VIO::V3(0.0f, -9.79f, 0.0f), &useAllParams, &config,
                             &warning, idx);
    }

    VIOCalib::CalibConfig config;
    IMUData data;
    bool useAllParams = true;
    bool warning = false;
    IMUConstraint term;
};

// The values follow the slot order that the tests index by: accelerometer bias 0 to 2, gyro bias 3
// to 5, TBC 6 to 8, DELTA 9, ASCALE 10 to 12, WSCALE 13 to 15, OMBC 16 to 18. None is zero, so a
// parameter that drops out of a computation changes the result.
IMUParams smallParams() {
    IMUParams p;
    const float values[IMUParams::DIMS] = {0.05f,  -0.03f, 0.02f, 0.004f, -0.002f, 0.003f, 0.03f,
                                           -0.02f, 0.01f,  0.002f, 0.01f, -0.02f,  0.015f, 0.005f,
                                           -0.01f, 0.02f,  0.3f,  -0.2f,  0.4f};
    for (size_t i = 0; i < size_t(IMUParams::DIMS); ++i) p.params.getItem(i) = values[i];
    return p;
}

TEST(IMUResidualTest, ExactPredictionGivesZeros) {
    const Term t;
    const IMUParams p = smallParams();
    const Pose pose1 = pose(0.1f, -0.2f, 0.3f, 0.02f, -0.05f, 0.6f);
    const VIO::V3 v1(0.2f, -0.1f, 0.05f);
    Pose predicted;
    VIO::V3 v2;
    t.term.integrate(p.params, pose1, v1, predicted, v2);
    Residual r;
    VkTest::LogCapture log;
    // integrate returns the predicted pose in the opposite direction to the pose the term takes,
    // hence the inverse. The product of the two is then the identity and the residual vanishes up
    // to rounding.
    t.term(r, p.params, pose1, predicted.inverse(), v1, v2);
    EXPECT_EQ(0, log.allAsserts());
    // The rotation rows are weighted by 30 / sqrt(0.1), about 95, so 2e-5 here allows an error of
    // only about 2e-7 in a rotation entry, close to float precision.
    for (size_t i = 0; i < 15; ++i) EXPECT_NEAR(0.0f, r.getItem(i), 2e-5f) << i;
}

TEST(IMUResidualTest, ScalingWithTheInterval) {
    // A fixed mismatch, twice as long an interval.
    const Term shortTerm(1.1), longTerm(1.2);
    const Pose predicted = pose(0.01f, 0.02f, -0.01f, 0.001f, -0.002f, 0.003f);
    const Pose pose2;
    const VIO::V3 v2(0.1f, 0.0f, -0.2f), v2pred(0.05f, 0.01f, 0.0f);
    Residual a, b;
    // computeResidual takes the prediction as an argument, so the samples play no part and the two
    // terms differ only in the length of their interval, 0.1 against 0.2.
    shortTerm.term.computeResidual(a, pose2, predicted, v2, v2pred);
    longTerm.term.computeResidual(b, pose2, predicted, v2, v2pred);
    // Rotation (rows 0 to 8) and velocity (9 to 11) are divided by sqrt(T), translation (12 to 14)
    // by T. Doubling T thus shrinks the first twelve rows by sqrt(2) and the last three by 2.
    for (size_t i = 0; i < 12; ++i) EXPECT_NEAR(a.getItem(i) / std::sqrt(2.0), b.getItem(i), 1e-5) << i;
    for (size_t i = 12; i < 15; ++i) EXPECT_NEAR(a.getItem(i) / 2.0, b.getItem(i), 1e-5) << i;
    // Against the definition: E = predicted (pose2 is the identity), T = 0.1.
    const double s = std::sqrt(0.1);
    // The rotation error is stored row by row, so row 1 is entry (0, 1) and row 8 is entry (2, 2),
    // which has the identity's 1 subtracted.
    EXPECT_NEAR(30.0 / s * (predicted.rotation().getItem(0, 1)), a.getItem(1), 1e-5);
    EXPECT_NEAR(30.0 / s * (predicted.rotation().getItem(2, 2) - 1.0), a.getItem(8), 1e-5);
    // The sign is v2 minus its prediction: 0.1 - 0.05 = 0.05, which gives 0.5 / 0.316 * 0.05,
    // about 0.079.
    EXPECT_NEAR(0.5 / s * 0.05, a.getItem(9), 1e-6);
    EXPECT_NEAR(3.0 / 0.1 * 0.003, a.getItem(14), 1e-5);
}

TEST(IMUResidualTest, EachWeightZeroesItsPartOnly) {
    struct Case {
        // A pointer to member lets one loop switch off a different weight per case; first and last
        // are inclusive residual rows.
        float VIOCalib::CalibConfig::Config_IMU::*weight;
        size_t first;
        size_t last;
    };
    const Case cases[] = {{&VIOCalib::CalibConfig::Config_IMU::weightR, 0, 8},
                          {&VIOCalib::CalibConfig::Config_IMU::weightV, 9, 11},
                          {&VIOCalib::CalibConfig::Config_IMU::weightT, 12, 14}};
    const Pose predicted = pose(0.01f, 0.02f, -0.01f, 0.001f, -0.002f, 0.003f);
    const Pose pose2 = pose(-0.02f, 0.0f, 0.01f, 0.01f, 0.0f, 0.0f);
    const VIO::V3 v2(0.1f, 0.2f, -0.2f), v2pred(0.05f, 0.01f, 0.0f);
    for (const Case& c : cases) {
        // A fresh Term per case restores the default weights, so only the weight under test is
        // zero.
        Term t;
        Residual full, cut;
        t.term.computeResidual(full, pose2, predicted, v2, v2pred);
        t.config.IMU.*c.weight = 0.0f;
        t.term.computeResidual(cut, pose2, predicted, v2, v2pred);
        for (size_t i = 0; i < 15; ++i) {
            const bool zeroed = i >= c.first && i <= c.last;
            if (zeroed) {
                EXPECT_EQ(0.0f, std::fabs(cut.getItem(i))) << i;
            } else {
                // Exact equality is intended: the untouched rows run through the same arithmetic
                // on the same inputs in both calls.
                EXPECT_EQ(full.getItem(i), cut.getItem(i)) << i;
                // Without this a row that was zero anyway would pass unnoticed. The inputs are
                // chosen to differ in every component, for example v2 - v2pred = (0.05, 0.19,
                // -0.2).
                EXPECT_NE(0.0f, cut.getItem(i)) << i;
            }
        }
    }
}

TEST(IMUResidualTest, NumberChecksOfTheInputs) {
    struct Case {
        float value;
        bool good;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The accepted range includes its bound of 1e15 in both signs, and a denormal such as 1e-40 is
    // still a good number. NaN, the infinities and a value just beyond the bound fail.
    const Case cases[] = {{1e15f, true},   {-1e15f, true}, {1e-40f, true},
                          {std::numeric_limits<float>::quiet_NaN(), false},
                          {inf, false},    {-inf, false},  {1.0001e15f, false}};
    const Pose pose1 = pose(0.1f, -0.2f, 0.3f, 0.02f, -0.05f, 0.6f);
    for (const Case& c : cases) {
        // The gyro scale of an axis is unused with its key off: only the input test sees it.
        Term t;
        t.config.IMU.optimizeWScale = false;
        IMUParams p = smallParams();
        p.params.getItem(IMUParams::WSCALE + 1) = c.value;
        Residual r;
        VkTest::LogCapture log;
        t.term(r, p.params, pose1, pose1, VIO::V3(0.0f, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, 0.0f));
        // A count of exactly one shows that the evaluation went on after the failed check and that
        // the bad value reached neither the prediction nor the residual.
        EXPECT_EQ(c.good ? 0 : 1, log.asserts("VIO::isGoodVectorAD(imuParams)")) << c.value;
        EXPECT_EQ(c.good ? 0 : 1, log.count("Bad float: ")) << c.value;
        EXPECT_EQ(c.good ? 0 : 1, log.allAsserts()) << c.value;
    }
    // The velocities are checked too.
    Term t;
    Residual r;
    VkTest::LogCapture log;
    // Only the named check is counted below, since an infinite velocity also flows into the
    // prediction and can trip later checks.
    t.term(r, smallParams().params, pose1, pose1, VIO::V3(inf, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(1, log.asserts("VIO::isGoodVectorAD(v1_p)"));
    t.term(r, smallParams().params, pose1, pose1, VIO::V3(0.0f, 0.0f, 0.0f), VIO::V3(0.0f, 2e15f, 0.0f));
    // The log still holds the first call's entries, but v2 was zero there, so this one entry comes
    // from the second call. 2e15 is finite and fails by its size alone.
    EXPECT_EQ(1, log.asserts("VIO::isGoodVectorAD(v2_p)"));
}

TEST(IMUResidualTest, ANaNBiasReachesThePredictionAndTheResidual) {
    const Term t;
    IMUParams p = smallParams();
    p.params.getItem(IMUParams::ABIAS + 1) = std::numeric_limits<float>::quiet_NaN();
    const Pose pose1 = pose(0.1f, -0.2f, 0.3f, 0.02f, -0.05f, 0.6f);
    Residual r;
    VkTest::LogCapture log;
    t.term(r, p.params, pose1, pose1, VIO::V3(0.0f, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(1, log.asserts("VIO::isGoodVectorAD(imuParams)"));
    EXPECT_EQ(1, log.asserts("VIO::isGoodVectorAD(p2predicted_c2p.translation())"));
    EXPECT_EQ(0, log.asserts("VIO::isGoodVectorAD(p2predicted_c2p.rotation().ln())"));
    EXPECT_EQ(1, log.asserts("VIO::isGoodVectorAD(v2predicted_p)"));
    EXPECT_EQ(1, log.asserts("VIO::isGoodVectorAD(r)"));
    // One line per failed check: the parameters, the predicted translation, the predicted velocity
    // and the residual.
    EXPECT_EQ(4, log.count("Bad float: "));
    // The NaN was put on axis 1, yet the x translation row is NaN too: rotating the acceleration
    // mixes the axes, and NaN times any factor stays NaN.
    EXPECT_TRUE(std::isnan(r.getItem(12)));
    // The rotation does not see the accelerometer.
    EXPECT_FALSE(std::isnan(r.getItem(0)));
}

TEST(IMUResidualTest, DiagnosticLines) {
    const Pose pose1 = pose(0.1f, -0.2f, 0.3f, 0.02f, -0.05f, 0.6f);
    const Term t;
    const IMUParams p = smallParams();
    Pose predicted;
    VIO::V3 v2;
    const VIO::V3 v1(0.3f, -0.1f, 0.05f);
    t.term.integrate(p.params, pose1, v1, predicted, v2);
    // The comparison with the prediction without the IMU is expected at this speed but not in the
    // slow block below, where 0.09 squared is 0.0081 and lies under this bound.
    ASSERT_GT(AR::Math::squaredNorm(v2), 0.01f);
    Residual r;
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        t.term(r, p.params, pose1, predicted.inverse(), v1, v2);
        ASSERT_EQ(1u, log.messages().size());
        EXPECT_EQ(0u, log.messages()[0].find("INFO: Time=1.000s vel ("));
        // The velocity error prints as exact zeros because v2 is the very vector that integrate
        // returned for the same inputs.
        EXPECT_EQ(1, log.count(" velErr (0,0,0) transErr ("));
        EXPECT_EQ(1, log.count(" absTransDiff ("));
        EXPECT_EQ(1, log.count(" rotChange "));
    }
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
        t.term(r, p.params, pose1, predicted.inverse(), v1, v2);
        EXPECT_EQ(1, log.countStartingWith("AR INFO: Time=1.000s v2_p   =("));
        // OK means that the residual with the IMU is the smaller one, as it must be here, where
        // the second pose and velocity are the prediction itself.
        EXPECT_EQ(1, log.countStartingWith("AR INFO: OK Time=1.000s resid_noIMU "));
        EXPECT_EQ(1, log.countStartingWith("AR INFO: Time=1.000s       r=("));
        EXPECT_EQ(1, log.countStartingWith("AR INFO: Time=1.000s r_noIMU=("));
    }
    {
        // Slow: no comparison without the IMU.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
        Term slow;
        for (VIO::IMUMeasurement& m : slow.data.imuMeasurements) {
            // With an identity pose this reading equals the gravity vector, so the net
            // acceleration is zero and the velocity stays at 0.09.
            m.accel = VIO::V3(0.0f, -9.79f, 0.0f);
            m.gyro = VIO::V3(0.0f, 0.0f, 0.0f);
        }
        uint32_t idx = 0;
        // The term is built again because the constructor of Term made it from the moving samples.
        slow.term = IMUConstraint(slow.data, at(1.0), at(1.1), 0.0, VIO::V3(0.0f, -9.79f, 0.0f), &slow.useAllParams,
                                  &slow.config, &slow.warning, idx);
        slow.term(r, IMUParams().params, Pose(), Pose(), VIO::V3(0.09f, 0.0f, 0.0f), VIO::V3(0.09f, 0.0f, 0.0f));
        EXPECT_EQ(1, log.countStartingWith("AR INFO: Time=1.000s vel "));
        EXPECT_EQ(0, log.count("resid_noIMU"));
        EXPECT_EQ(0, log.count(" v2_p   ="));
    }
    {
        // No samples from the identity: the prediction is the no-IMU one, equal norms read BAD.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_VERBOSE);
        Term empty(1.1, 0);
        empty.config.IMU.bruteForceTimeAlignmentSeconds = 1.0f;
        // The velocities differ on purpose: the residuals are then non-zero, and the verdict comes
        // from a tie of real errors.
        empty.term(r, IMUParams().params, Pose(), Pose(), VIO::V3(0.2f, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, 0.0f));
        EXPECT_EQ(1, log.countStartingWith("AR INFO: BAD Time=1.000s resid_noIMU "));
    }
}

// Central difference of the float residual along one parameter: vectors move
// additively, poses by the left increment exp(d) * pose, as the solver moves them.
struct Point {
    VIOCalib::IMUParams::ParamVector params;
    Pose pose1, pose2;
    VIO::V3 v1, v2;
};

// Slots 0 to 18 are the parameters, 19 to 24 pose1, 25 to 30 pose2, 31 to 33 v1 and 34 to 36 v2.
// This must match the offsets at which the Jacobian test seeds its derivatives, or columns would
// be compared with the wrong input.
Point moved(const Point& p, int slot, double h) {
    Point q = p;
    if (slot < 19) {
        q.params.getItem(size_t(slot)) += float(h);
    } else if (slot < 31) {
        AR::Math::Vector<float, 6> d(AR::Math::ZeroVector(6));
        // One formula serves both poses because pose2 starts exactly six slots after pose1: slot
        // 27 gives (27 - 19) % 6 = 2, the third component of the increment for pose2.
        d.getItem(size_t((slot - 19) % 6)) = float(h);
        Pose& target = slot < 25 ? q.pose1 : q.pose2;
        target = Pose::exp(d) * target;
    } else if (slot < 34) {
        q.v1.getItem(size_t(slot - 31)) += float(h);
    } else {
        q.v2.getItem(size_t(slot - 34)) += float(h);
    }
    return q;
}

TEST(IMUResidualTest, JacobianAgainstCentralDifferences) {
    const Term t;
    Point p;
    p.params = smallParams().params;
    p.pose1 = pose(0.1f, -0.2f, 0.3f, 0.02f, -0.05f, 0.6f);
    p.v1 = VIO::V3(0.2f, -0.1f, 0.05f);
    Pose predicted;
    t.term.integrate(p.params, p.pose1, p.v1, predicted, p.v2);
    // Near, not at, the prediction.
    p.pose2 = pose(0.01f, 0.0f, -0.02f, 0.003f, 0.0f, -0.002f) * predicted.inverse();
    p.v2 = p.v2 + VIO::V3(0.02f, -0.01f, 0.03f);

    constexpr int W = IMUConstraint::NUM_AD_PARAMS;
    AR::Math::Vector<IMUConstraint::ADType, 15> rAD;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    // The second argument of each seeding call is the block's first derivative slot; the blocks
    // lie end to end and fill 37 slots.
    t.term(rAD, AR::Math::makeADVector<W>(p.params, 0), AR::Math::makeADSE3<W>(p.pose1, 19),
           AR::Math::makeADSE3<W>(p.pose2, 25), AR::Math::makeADVector<W>(p.v1, 31), AR::Math::makeADVector<W>(p.v2, 34));
    EXPECT_EQ(0, log.allAsserts());
    Residual r;
    t.term(r, p.params, p.pose1, p.pose2, p.v1, p.v2);
    // The derivative type must not change the value: its value part has to agree with the plain
    // float evaluation.
    for (size_t i = 0; i < 15; ++i) EXPECT_NEAR(r.getItem(i), rAD.getItem(i).val(), 1e-5f * (1 + std::fabs(r.getItem(i))));

    for (int j = 0; j < W; ++j) {
        // The time offset is stepped by 1e-4, a hundredth of the sample spacing of 0.01.
        const double h = j == int(IMUParams::DELTA) ? 1e-4 : 1e-3;
        const Point up = moved(p, j, h), down = moved(p, j, -h);
        Residual rp, rm;
        t.term(rp, up.params, up.pose1, up.pose2, up.v1, up.v2);
        t.term(rm, down.params, down.pose1, down.pose2, down.v1, down.v2);
        for (size_t i = 0; i < 15; ++i) {
            const double numeric = (double(rp.getItem(i)) - double(rm.getItem(i))) / (2 * h);
            const double analytic = rAD.getItem(i).der().getItem(size_t(j));
            // The fixed part of the tolerance absorbs float rounding, which the division enlarges:
            // an error of 1e-6 in a residual becomes 5e-4 with 2h = 2e-3, and 5e-3 for DELTA.
            EXPECT_NEAR(numeric, analytic, 0.02 + 1e-2 * std::fabs(numeric)) << "slot " << j << " row " << i;
        }
    }
}

TEST(IMUResidualTest, BiasPriorExample) {
    VIOCalib::CalibConfig config;
    IMUBiasConstraint bias(config.IMU);
    // The prior is multiplied by the square root of this count, so that its squared cost grows in
    // proportion to the number of IMU terms; 100 gives a factor of 10.
    bias.numIMUConstraints = 100.0f;
    IMUParams p = smallParams();
    p.params.getItem(IMUParams::DELTA) = 0.001f;
    AR::Math::Vector<float, 16> r;
    bias(r, p.params);
    // Default weights: biases 0, scales 10, Tbc 1, offset 100, times sqrt(100).
    EXPECT_FLOAT_EQ(1.0f, r.getItem(15));
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(0.0f, std::fabs(r.getItem(i))) << i;
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(100.0f * p.params.getItem(IMUParams::ASCALE + k), r.getItem(6 + k));
        EXPECT_FLOAT_EQ(100.0f * p.params.getItem(IMUParams::WSCALE + k), r.getItem(9 + k));
        EXPECT_FLOAT_EQ(10.0f * p.params.getItem(IMUParams::TBC + k), r.getItem(12 + k));
    }
    // The weights are read at every evaluation.
    config.IMU.weightABias = 2.0f;
    bias(r, p.params);
    // Weight 2 times sqrt(100) is 20, times the first accelerometer bias of 0.05 gives 1.
    EXPECT_FLOAT_EQ(20.0f * 0.05f, r.getItem(0));

    // Only the rotation set: nothing.
    IMUParams rotation;
    // The prior has no row for OMBC. The zeros below also rely on a default IMUParams being zero
    // in the slots that do have a row.
    rotation.params.slice<3>(IMUParams::OMBC) = VIO::V3(0.3f, 0.2f, 0.1f);
    bias(r, rotation.params);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(0.0f, r.getItem(i)) << i;
}

TEST(IMUResidualTest, BiasPriorJacobian) {
    VIOCalib::CalibConfig config;
    // The default bias weights are zero and would hide a wrong column; two different non-zero
    // values also tell the two biases apart.
    config.IMU.weightABias = 0.5f;
    config.IMU.weightWBias = 2.0f;
    IMUBiasConstraint bias(config.IMU);
    bias.numIMUConstraints = 37.0f;
    const IMUParams p = smallParams();
    AR::Math::Vector<AR::Math::ad<float, 19>, 16> rAD;
    VkTest::LogCapture log;
    bias(rAD, AR::Math::makeADVector<19>(p.params, 0));
    EXPECT_EQ(0, log.allAsserts());
    // Residual row -> parameter column and weight.
    const size_t column[16] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 6, 7, 8, 9};
    const float weight[16] = {0.5f, 0.5f, 0.5f, 2, 2, 2, 10, 10, 10, 10, 10, 10, 1, 1, 1, 100};
    for (size_t i = 0; i < 16; ++i) {
        for (size_t j = 0; j < 19; ++j) {
            const float d = rAD.getItem(i).der().getItem(j);
            if (j == column[i]) {
                EXPECT_FLOAT_EQ(std::sqrt(37.0f) * weight[i], d) << i;
            } else {
                EXPECT_EQ(0.0f, d) << i << " " << j;
            }
        }
    }
    // Against central differences (the residual is linear).
    for (size_t j = 0; j < 19; ++j) {
        IMUParams up = p, down = p;
        // A linear residual has no truncation error, so a large step costs nothing and keeps the
        // rounding error small.
        up.params.getItem(j) += 1e-2f;
        down.params.getItem(j) -= 1e-2f;
        AR::Math::Vector<float, 16> rp, rm;
        bias(rp, up.params);
        bias(rm, down.params);
        for (size_t i = 0; i < 16; ++i) {
            const double numeric = (double(rp.getItem(i)) - double(rm.getItem(i))) / 2e-2;
            EXPECT_NEAR(numeric, rAD.getItem(i).der().getItem(j), 1e-3 * (1 + std::fabs(numeric))) << i << " " << j;
        }
    }
}

TEST(IMUResidualTest, BiasPriorWithoutTerms) {
    VIOCalib::CalibConfig config;
    IMUBiasConstraint bias(config.IMU);
    EXPECT_EQ(0.0f, bias.numIMUConstraints);
    const IMUParams p = smallParams();
    VkTest::LogCapture log;
    AR::Math::Vector<float, 16> r;
    bias(r, p.params);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(0.0f, r.getItem(i)) << i;
    AR::Math::Vector<AR::Math::ad<float, 19>, 16> rAD;
    bias(rAD, AR::Math::makeADVector<19>(p.params, 0));
    // One assert from the float evaluation and one from the derivative evaluation; both still
    // deliver a zero residual.
    EXPECT_EQ(2, log.asserts("numIMUConstraints > 0"));
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(0.0f, rAD.getItem(i).val()) << i;
}

}  // namespace
