// Dead reckoning of the IMU term: the stationary case, the inactive parameters,
// the step lengths with the clock offset, the scale factors, the gravity warning,
// the interval check, and the pose against an exact double-precision motion with
// constant rate and acceleration.
#include "VIOCalib/imu/IMUConstraint.h"

#include "CaptureSet.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using AR::Common::TimeStamp;
using VIOCalib::IMUConstraint;
using VIOCalib::IMUData;
using VIOCalib::IMUParams;
// Single precision throughout, so the tolerances below are set by float rounding and not by the
// double arithmetic of the test code.
typedef AR::Math::SE3<float> Pose;

// Rounds to the nearest nanosecond instead of truncating, because a decimal such as 1.1 has no
// exact double and could otherwise land one nanosecond early. The cast to unsigned requires a time
// that is not negative.
TimeStamp at(double seconds) { return TimeStamp::fromNanoSeconds(uint64_t(std::llround(seconds * 1e9))); }

// The first three numbers are a rotation vector in radians, turned into a matrix by the
// exponential map. They are not Euler angles, so their order does not describe successive turns.
Pose pose(float ax, float ay, float az, float tx, float ty, float tz) {
    return Pose(AR::Math::SO3<float>::exp(VIO::V3(ax, ay, az)), VIO::V3(tx, ty, tz));
}

struct Sample {
    double time;
    VIO::V3 accel;
    VIO::V3 gyro;
};

// Copies the samples in the order given and does not sort them, so callers list them by rising
// time.
IMUData stream(const std::vector<Sample>& samples) {
    IMUData data;
    for (const Sample& s : samples) {
        VIO::IMUMeasurement m;
        m.time = s.time;
        m.accel = s.accel;
        m.gyro = s.gyro;
        data.imuMeasurements.push_back(m);
    }
    return data;
}

// One term over [t1, t2] of the given samples, with the owner's flags.
struct Term {
    // The term is assigned in the body, once every member it points to has been constructed. It
    // keeps the addresses of useAllParams, config and warning, which is why a test can change a
    // flag after construction and see it in the next predict(). For the same reason a Term must
    // stay where it was built: a copy's term would still point into the original.
    Term(const std::vector<Sample>& samples, double t1, double t2, const VIO::V3& gravity_p = VIO::V3(0.0f, -9.79f, 0.0f),
         double delta = 0.0)
        : config(), data(stream(samples)) {
        uint32_t idx = 0;
        term = IMUConstraint(data, at(t1), at(t2), delta, gravity_p, &useAllParams, &config, &warning, idx);
    }
    // Hands over the parameter vector alone, so an appliedDelta stored in the record has no
    // influence on the prediction. The start pose maps pattern to body, while the resulting pose
    // maps body to pattern.
    void predict(const IMUParams& p, const Pose& pose1, const VIO::V3& v1, Pose& out, VIO::V3& v2) const {
        term.integrate(p.params, pose1, v1, out, v2);
    }

    VIOCalib::CalibConfig config;
    IMUData data;
    bool useAllParams = true;
    bool warning = false;
    IMUConstraint term;
};

// Samples with zero rate strictly between t1 and t2. The margin of 1e-9 keeps rounding from adding
// one at t2 itself: from 1.0 to 1.1 with spacing 0.01 there are nine, at 1.01 to 1.09.
std::vector<Sample> still(double t1, double t2, double spacing, const VIO::V3& accel) {
    std::vector<Sample> out;
    for (int k = 1; t1 + k * spacing < t2 - 1e-9; ++k) out.push_back({t1 + k * spacing, accel, VIO::V3(0.0f, 0.0f, 0.0f)});
    return out;
}

TEST(IMUIntegrationTest, AtRestThePoseMovesWithTheStartVelocity) {
    const Pose pose1 = pose(0.3f, -0.2f, 0.5f, 0.1f, -0.2f, 0.6f);
    const VIO::V3 g(0.0f, -9.79f, 0.0f);
    // The reading R_W^T g_p with R_W the body's orientation (pattern frame).
    const VIO::V3 accel = pose1.rotation() * g;
    const Term t(still(1.0, 1.1, 0.01, accel), 1.0, 1.1);
    const VIO::V3 v1(0.1f, 0.2f, -0.05f);
    Pose out;
    VIO::V3 v2;
    VkTest::LogCapture log;
    t.predict(IMUParams(), pose1, v1, out, v2);
    EXPECT_EQ(0, log.allAsserts());
    // The inverse because the output is the body's pose in the pattern frame. Its translation is
    // then the body's position, to which v1 times 0.1 s adds directly: 0.01, 0.02 and -0.005 m.
    const Pose expected = pose1.inverse();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(expected.translation().getItem(i) + v1.getItem(i) * 0.1f, out.translation().getItem(i), 2e-6) << i;
        EXPECT_NEAR(v1.getItem(i), v2.getItem(i), 2e-6) << i;
        for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(expected.rotation().getItem(i, j), out.rotation().getItem(i, j), 1e-6);
    }
}

TEST(IMUIntegrationTest, OnlyTheRotationWhileTheOthersAreInactive) {
    std::vector<Sample> samples;
    for (int k = 0; k < 10; ++k)
        samples.push_back({1.0 + 0.01 * k, VIO::V3(0.3f, 9.5f, -0.4f), VIO::V3(0.2f, -0.1f, 0.4f)});
    Term t(samples, 1.0, 1.1);
    IMUParams all;
    // Gives each of the entries its own nonzero value, 0.01, 0.02 and so on, so that an entry
    // which should be ignored but is used shifts the result.
    for (size_t i = 0; i < size_t(IMUParams::DIMS); ++i) all.params.getItem(i) = 0.01f * float(i + 1);
    IMUParams rotationOnly;
    rotationOnly.params.slice<3>(IMUParams::OMBC) = all.getOmbc();
    const Pose pose1 = pose(0.1f, 0.2f, -0.3f, 0.05f, 0.0f, 0.5f);
    const VIO::V3 v1(0.1f, 0.0f, 0.2f);

    Pose a, b, c;
    VIO::V3 va, vb, vc;
    // With the flag off, the full vector has to act like one that holds the rotation alone. The
    // second prediction builds that reference with the flag on.
    t.useAllParams = false;
    t.predict(all, pose1, v1, a, va);
    t.useAllParams = true;
    t.predict(rotationOnly, pose1, v1, b, vb);
    t.predict(all, pose1, v1, c, vc);
    for (size_t i = 0; i < 3; ++i) {
        // Exact equality, not a tolerance: inactive entries must count as zero in the same
        // arithmetic, and not merely have a small effect.
        EXPECT_EQ(b.translation().getItem(i), a.translation().getItem(i));
        EXPECT_EQ(vb.getItem(i), va.getItem(i));
    }
    // The counter-check: with the flag on, the other entries do change the velocity. Without it,
    // the equalities above would also hold if those entries were never read at all.
    EXPECT_GT(std::fabs(vc.getItem(0) - va.getItem(0)), 1e-3f);

    // A fixed translation still enters the camera-to-body pose.
    t.config.IMU.fixTbc = true;
    // Differs from the translation in the vector, which is (0.07, 0.08, 0.09), so the comparison
    // shows that the configured value is the one used.
    t.config.Save.defaultTbc = VIO::V3(0.02f, -0.01f, 0.03f);
    t.useAllParams = false;
    t.predict(all, pose1, v1, a, va);
    // Released again so that the reference run takes its translation from the vector, where the
    // same numbers are stored two lines below.
    t.config.IMU.fixTbc = false;
    t.useAllParams = true;
    rotationOnly.params.slice<3>(IMUParams::TBC) = t.config.Save.defaultTbc;
    t.predict(rotationOnly, pose1, v1, b, vb);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b.translation().getItem(i), a.translation().getItem(i));
        EXPECT_EQ(vb.getItem(i), va.getItem(i));
    }
}

// The step lengths from the VERBOSE "integrate ... interval %f" lines.
std::vector<double> stepLengths(const VkTest::LogCapture& log) {
    std::vector<double> out;
    for (const std::string& m : log.messages()) {
        const size_t at = m.find(" interval ");
        // Accepts only messages that begin with the prefix; a match further inside the text does
        // not count. The 10 added below is the length of " interval " with both blanks, and atof
        // stops at the first character after the number.
        if (m.find("VERBOSE: integrate ") != 0 || at == std::string::npos) continue;
        out.push_back(std::atof(m.c_str() + at + 10));
    }
    return out;
}

// A sample is held over the step that ends at its time less the offset, and the last one is held
// until t2. With 0.003 the first step ends at 1.01 - 0.003 = 1.007 and takes 0.007 s; the ninth
// starts at 1.08 - 0.003 = 1.077 and takes 0.023 s. The steps therefore still add up to the whole
// interval, also for a single sample, which covers all of it.
TEST(IMUIntegrationTest, TheOffsetShortensTheFirstStepAndLengthensTheLast) {
    struct Case {
        const char* name;
        int samples;
        bool optimizeDelta;
        float delta;
        std::vector<double> steps;
    };
    const Case cases[] = {
        {"offset", 9, true, 0.003f, {0.007, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.023}},
        {"negative offset", 3, true, -0.002f, {0.012, 0.01, 0.078}},
        {"offset not optimised", 9, false, 0.003f, {0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.01, 0.02}},
        {"one sample", 1, true, 0.003f, {0.1}},
    };
    for (const Case& c : cases) {
        std::vector<Sample> samples;
        for (int k = 1; k <= c.samples; ++k)
            samples.push_back({1.0 + 0.01 * k, VIO::V3(0.0f, -9.79f, 0.0f), VIO::V3(0.0f, 0.0f, 0.0f)});
        Term t(samples, 1.0, 1.1);
        t.config.IMU.optimizeDelta = c.optimizeDelta;
        IMUParams p;
        p.params.getItem(IMUParams::DELTA) = c.delta;
        Pose out;
        VIO::V3 v2;
        VkTest::LogCapture log;
        t.predict(p, Pose(), VIO::V3(0.0f, 0.0f, 0.0f), out, v2);
        const std::vector<double> got = stepLengths(log);
        // Must end the test on a mismatch, since the loop below indexes the expected steps with
        // the count of the logged ones.
        ASSERT_EQ(c.steps.size(), got.size()) << c.name;
        double sum = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            // The log prints six decimals, so up to 0.5e-6 of this tolerance is used by rounding
            // alone. The sum below collects that error from as many as nine steps, hence its wider
            // bound.
            EXPECT_NEAR(c.steps[i], got[i], 1.5e-6) << c.name << " step " << i;
            sum += got[i];
        }
        EXPECT_NEAR(0.1, sum, 1e-5) << c.name;
        EXPECT_EQ(0, log.count("Timestamps don't integrate")) << c.name;
        EXPECT_EQ(0, log.allAsserts()) << c.name;
    }
}

TEST(IMUIntegrationTest, ScaleFactors) {
    // Without gravity the reading is the acceleration itself, and the scale's effect on the
    // velocity can be worked out by hand.
    const VIO::V3 noGravity(0.0f, 0.0f, 0.0f);
    std::vector<Sample> push, turn;
    for (int k = 1; k <= 10; ++k) {
        push.push_back({1.0 + 0.01 * k, VIO::V3(2.0f, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, 0.0f)});
        turn.push_back({1.0 + 0.01 * k, VIO::V3(0.0f, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, 0.5f)});
    }
    struct Case {
        bool keyOn;
        float scale;
        double factor;
    };
    // A scale s multiplies the reading by 1 + s, and only while its key is on. For s = 0.01 the
    // velocity is 2 * 1.01 * 0.1 = 0.202 and the angle 0.5 * 1.01 * 0.1 = 0.0505 rad; with the key
    // off they stay at 0.2 and 0.05.
    const Case cases[] = {{true, 0.0f, 1.0}, {true, 0.01f, 1.01}, {false, 0.01f, 1.0}};
    for (const Case& c : cases) {
        Term a(push, 1.0, 1.1, noGravity);
        a.config.IMU.optimizeAScale = c.keyOn;
        IMUParams p;
        p.params.getItem(IMUParams::ASCALE) = c.scale;
        Pose out;
        VIO::V3 v2;
        a.predict(p, Pose(), VIO::V3(0.0f, 0.0f, 0.0f), out, v2);
        EXPECT_NEAR(2.0 * c.factor * 0.1, v2.getItem(0), 1e-6) << c.keyOn << " " << c.scale;

        Term w(turn, 1.0, 1.1, noGravity);
        w.config.IMU.optimizeWScale = c.keyOn;
        IMUParams q;
        // The z entry, as the samples turn about z only. That also lets the angle be read from the
        // first column of the matrix.
        q.params.getItem(IMUParams::WSCALE + 2) = c.scale;
        w.predict(q, Pose(), VIO::V3(0.0f, 0.0f, 0.0f), out, v2);
        const double angle = std::atan2(out.rotation().getItem(1, 0), out.rotation().getItem(0, 0));
        EXPECT_NEAR(0.5 * c.factor * 0.1, angle, 1e-6) << c.keyOn << " " << c.scale;
    }
}

TEST(IMUIntegrationTest, GravityWarningOnceForImplausibleOrientations) {
    // A warning needs both a large corrected acceleration and a reading about as long as gravity,
    // which points to a wrong orientation. In the second case the reading itself is 15.79 long, so
    // strong motion can explain it and nothing is logged.
    struct Case {
        float reading;  // y of the mean accelerometer reading; gravity_p is (0, -9.79, 0)
        bool warned;
    };
    // |accel - g| = 20 with the magnitudes 0.42 apart; then 25.58 with a gap of 6.
    const Case cases[] = {{10.21f, true}, {15.79f, false}};
    for (const Case& c : cases) {
        const std::vector<Sample> samples = still(1.0, 1.1, 0.01, VIO::V3(0.0f, c.reading, 0.0f));
        Term first(samples, 1.0, 1.1), second(samples, 1.0, 1.1);
        // Both terms share the optimiser's flag.
        second.term.gravityWarningIssued = &first.warning;
        Pose out;
        VIO::V3 v2;
        VkTest::LogCapture log;
        // Three predictions over two terms, yet at most one message: the shared flag silences the
        // other term as well as a repeat of the first.
        first.predict(IMUParams(), Pose(), VIO::V3(0.0f, 0.0f, 0.0f), out, v2);
        second.predict(IMUParams(), Pose(), VIO::V3(0.0f, 0.0f, 0.0f), out, v2);
        first.predict(IMUParams(), Pose(), VIO::V3(0.0f, 0.0f, 0.0f), out, v2);
        EXPECT_EQ(c.warned ? 1 : 0, log.count("Gravity-corrected acceleration magnitude too high: "));
        if (c.warned) {
            EXPECT_EQ(1, log.countEnding("ERROR: Gravity-corrected acceleration magnitude too high: 20 m/s/s. "
                                         "gravity_p=(0,-9.79,0) measuredAccel_p=(0,10.21,0)"));
        }
        EXPECT_EQ(c.warned, first.warning);
        // The second term's own flag stays untouched because its pointer was redirected to the
        // first one's.
        EXPECT_FALSE(second.warning);
    }
    // Set with logging off as well.
    Term quiet(still(1.0, 1.1, 0.01, VIO::V3(0.0f, 10.21f, 0.0f)), 1.0, 1.1);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_OFF);
    Pose out;
    VIO::V3 v2;
    quiet.predict(IMUParams(), Pose(), VIO::V3(0.0f, 0.0f, 0.0f), out, v2);
    // The flag records the finding itself and does not depend on whether the message could be
    // written.
    EXPECT_TRUE(quiet.warning);
    EXPECT_TRUE(log.lines().empty());
}

TEST(IMUIntegrationTest, IntervalCheck) {
    {
        // No samples means no steps, so the full 0.1 s is missing and appears as the error in the
        // message. The failed asserts are logged and execution goes on, which lets the outputs be
        // checked afterwards.
        Term empty({}, 1.0, 1.1);
        VkTest::LogCapture log;
        Pose out;
        VIO::V3 v2;
        empty.predict(IMUParams(), Pose(), VIO::V3(0.0f, 0.0f, 0.0f), out, v2);
        EXPECT_EQ(1, log.asserts("t2_realigned == lastTimeStamp"));
        EXPECT_EQ(1, log.asserts("intervalLengthError < tol"));
        EXPECT_EQ(1, log.countEnding("ERROR: Timestamps don't integrate to interval length: start 1.000000 end "
                                     "1.100000, length 0.100000s, error 0.100000s, delta 0.000000s"));
        EXPECT_EQ(0.0f, v2.getItem(0));
    }
    Term empty({}, 1.0, 1.1);
    // With a search range configured, the same empty stream passes without the message and without
    // either assert.
    empty.config.IMU.bruteForceTimeAlignmentSeconds = 0.3f;
    VkTest::LogCapture log;
    Pose out;
    VIO::V3 v2;
    empty.predict(IMUParams(), Pose(), VIO::V3(0.0f, 0.0f, 0.0f), out, v2);
    EXPECT_EQ(0, log.count("Timestamps don't integrate"));
    EXPECT_EQ(0, log.asserts("t2_realigned == lastTimeStamp"));
    EXPECT_EQ(0, log.asserts("intervalLengthError < tol"));
}

// Rigid motion with constant body rate w and constant acceleration a_p in the
// pattern frame: R(t) = R0 exp(w t), p(t) = p0 + v0 t + a_p t^2 / 2, in double.
struct ExactMotion {
    double R0[3][3];
    double p0[3] = {0.1, 0.2, 0.5};
    double v0[3] = {0.3, -0.1, 0.2};
    double w[3] = {0.4, -0.3, 0.5};
    double a[3] = {0.5, -0.3, 0.8};
    double g[3] = {0.0, -9.79, 0.0};

    // R0 turns body vectors into the pattern frame. It is the one member without an initialiser,
    // so the constructor has to fill it.
    ExactMotion() { VIOCalibTest::rotationVector(VkSequence::Vec3(0.2, 0.1, -0.3), R0); }
    // The increment multiplies from the right because w is given in the body frame. As w is
    // constant, exp(w t) is exact for any t and no integration is needed.
    void rotation(double t, double R[3][3]) const {
        double E[3][3];
        VIOCalibTest::rotationVector(VkSequence::Vec3(w[0] * t, w[1] * t, w[2] * t), E);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) R[i][j] = R0[i][0] * E[0][j] + R0[i][1] * E[1][j] + R0[i][2] * E[2][j];
    }
    // Applies the transpose of R to a + g, hence the column index i. The sign matches the
    // stationary case, where the reading is gravity seen from the body. Everything is computed in
    // double and rounded to float once, at the end.
    VIO::V3 reading(double t) const {
        double R[3][3];
        rotation(t, R);
        VIO::V3 out;
        for (size_t i = 0; i < 3; ++i)
            out.getItem(i) = float(R[0][i] * (a[0] + g[0]) + R[1][i] * (a[1] + g[1]) + R[2][i] * (a[2] + g[2]));
        return out;
    }
};

TEST(IMUIntegrationTest, FirstOrderAgainstTheExactMotion) {
    const ExactMotion m;
    const double T = 0.2;
    // The body is the camera (zero parameters); the term starts at the pattern-to-body pose.
    Pose body0;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) body0.rotation().getItem(i, j) = float(m.R0[i][j]);
        body0.translation().getItem(i) = float(m.p0[i]);
    }
    const Pose pose1 = body0.inverse();
    const VIO::V3 v1(float(m.v0[0]), float(m.v0[1]), float(m.v0[2]));
    double R[3][3];
    m.rotation(T, R);
    double aNorm = 0;
    for (int i = 0; i < 3; ++i) aNorm += m.a[i] * m.a[i];
    aNorm = std::sqrt(aNorm);

    double previous = 0;
    for (const double h : {0.01, 0.005, 0.0025}) {
        std::vector<Sample> samples;
        // Samples at 0, h, ... up to T - h, the first one on the start of the interval. For h =
        // 0.01 the last is at 0.19 and is held from 0.18 to 0.20, the double-length step mentioned
        // below.
        for (int k = 0; k * h < T - 1e-9; ++k)
            samples.push_back({1.0 + k * h, m.reading(k * h), VIO::V3(float(m.w[0]), float(m.w[1]), float(m.w[2]))});
        const Term t(samples, 1.0, 1.0 + T, VIO::V3(float(m.g[0]), float(m.g[1]), float(m.g[2])));
        Pose out;
        VIO::V3 v2;
        t.predict(IMUParams(), pose1, v1, out, v2);
        double position = 0, velocity = 0, rotation = 0;
        for (size_t i = 0; i < 3; ++i) {
            // Closed-form position and velocity at T, so the reference carries no step error of
            // its own.
            const double p = m.p0[i] + m.v0[i] * T + 0.5 * m.a[i] * T * T;
            const double v = m.v0[i] + m.a[i] * T;
            position += std::pow(out.translation().getItem(i) - p, 2);
            velocity += std::pow(v2.getItem(i) - v, 2);
            for (size_t j = 0; j < 3; ++j) rotation = std::fmax(rotation, std::fabs(out.rotation().getItem(i, j) - R[i][j]));
        }
        position = std::sqrt(position);
        velocity = std::sqrt(velocity);
        // Each step holds the velocity at its end: |a| h T / 2 in position, plus
        // the last step's twice-long hold. The rate is constant: no rotation error.
        EXPECT_LT(position, aNorm * h * T) << h;
        // The lower bound matters too: an error far below the expected one would mean that the
        // integration scheme has changed. For h = 0.01 the two limits are about 0.0005 and 0.002
        // m.
        EXPECT_GT(position, 0.25 * aNorm * h * T) << h;
        // Quadratic in h: the limit is 0.00201 at h = 0.01 and 0.00051 at 0.005. The constant 1e-5
        // leaves room for float rounding, which does not shrink with the step.
        EXPECT_LT(velocity, 20.0 * h * h + 1e-5) << h;
        EXPECT_LT(rotation, 2e-6) << h;
        // Skipped for the first step length, which has nothing to compare with. Halving h should
        // halve a first-order error; a second-order scheme would give about 0.25 and fail the
        // lower limit.
        if (previous > 0) {
            EXPECT_GT(position / previous, 0.4) << h;
            EXPECT_LT(position / previous, 0.6) << h;
        }
        previous = position;
    }
}

}  // namespace
