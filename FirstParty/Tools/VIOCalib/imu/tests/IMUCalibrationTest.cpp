// The IMU calibration's steps and entry: the step list, the offsets of the
// search, the terms over the trajectory (IMU span, empty terms, the mean gravity,
// the start of Ombc), the success tests, the solver settings and what a step
// holds constant, on hand-made samples and on a short generated capture.
#include "VIOCalib/camera/CalibrationOptimizer.h"

#include "IMUCaptureSet.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using AR::Common::TimeStamp;
using VIOCalib::ExtrinsicCalibBase;
using VIOCalib::IMUParams;
using VIOCalib::IMUOptimizationMode;
typedef VIOCalib::ExtrinsicCalibOptimizer<2> Optimizer;

// Rounding to the nearest nanosecond gives a sum such as 1.0 + 0.1 * k and the literal it stands
// for the same stamp even when their last bits differ, so the lookups by exact time succeed. The
// cast to an unsigned type requires seconds >= 0.
TimeStamp at(double seconds) { return TimeStamp::fromNanoSeconds(uint64_t(std::llround(seconds * 1e9))); }

std::string str(const AR::Common::String& s) { return s.c_str(); }

// The report's failure reasons, one per entry.
std::vector<std::string> reasons(VIOCalib::CalibrationReport& report) {
    std::vector<std::string> out;
    const std::string all = str(report.getFailureReasons());
    size_t start = 0;
    // An entry ends at its newline: "a\nb\n" gives {"a", "b"}. Text after the last newline is
    // dropped, and a reason that held a newline itself would come out as two entries.
    for (size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The count and the mean of the DEBUG line "Added %zu IMU constraints, av |g|=%f".
bool addedLine(const VkTest::LogCapture& log, int& count, double& mean) {
    for (const std::string& m : log.messages()) {
        // sscanf returns 2 only when the count, the literal text between and the mean have all
        // matched, so other DEBUG lines are passed over. The first matching line wins; a test that
        // logs several must use a fresh capture.
        if (std::sscanf(m.c_str(), "DEBUG: Added %d IMU constraints, av |g|=%lf", &count, &mean) == 2) return true;
    }
    return false;
}

TEST(IMUCalibrationTest, StepLists) {
    // One configuration with the step texts and final flags it must give, both in the order the
    // steps run. The two lists need equal lengths, as one index reads both.
    struct Case {
        bool ombcFirst, bias, robust, trajectory;
        std::vector<std::string> texts;
        std::vector<bool> finals;
    };
    const Case cases[] = {
        {false, true, true, false,
         {"optimizeOmbcOnly=0 robust=0 biasConstraint=1 optimizeTrajectory=0 ",
          "optimizeOmbcOnly=0 robust=1 biasConstraint=0 optimizeTrajectory=0 "},
         {false, true}},
        {true, true, true, true,
         {"optimizeOmbcOnly=1 robust=0 biasConstraint=0 optimizeTrajectory=0 ",
          "optimizeOmbcOnly=0 robust=0 biasConstraint=1 optimizeTrajectory=0 ",
          "optimizeOmbcOnly=0 robust=1 biasConstraint=0 optimizeTrajectory=0 ",
          "optimizeOmbcOnly=0 robust=1 biasConstraint=0 optimizeTrajectory=1 "},
         {false, false, false, true}},
        {false, false, false, false, {"optimizeOmbcOnly=0 robust=0 biasConstraint=0 optimizeTrajectory=0 "}, {true}},
    };
    // Each switch adds or shapes a step: Ombc alone comes first, then the bias step, the robust
    // step and last the trajectory step, which is robust too when c.robust is set. With all four
    // off, one plain step remains, and it is the final one.
    for (const Case& c : cases) {
        VIOCalib::CalibConfig config;
        config.IMU.optimizeOmbcFirst = c.ombcFirst;
        config.IMU.addBiasConstraint = c.bias;
        config.IMU.robustWeight = c.robust;
        config.Optimization.optimizeIMUAndTransforms = c.trajectory;
        const VIOCalib::IMUOptimizationSteps steps = VIOCalib::imuOptimizationSteps(config);
        // A fatal check, because the loop below indexes the expected lists by the number of steps
        // returned.
        ASSERT_EQ(c.texts.size(), steps.size());
        for (uint32_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(c.texts[i], str(steps[i].toARString()));
            EXPECT_EQ(c.finals[i], steps[i].finalStep);
        }
    }
    // The defaults: a bias step, then the robust final step.
    const VIOCalib::IMUOptimizationSteps defaults = VIOCalib::imuOptimizationSteps(VIOCalib::CalibConfig());
    ASSERT_EQ(2u, defaults.size());
    EXPECT_TRUE(defaults[0].biasConstraint);
    EXPECT_TRUE(defaults[1].robust && defaults[1].finalStep);
}

TEST(IMUCalibrationTest, OffsetsOfTheSearch) {
    // A limit in seconds and the offsets expected for it, in the order they are tried: outward in
    // steps of 0.15 s, the negative one of each pair first.
    struct Case {
        float seconds;
        std::vector<double> offsets;
    };
    // A limit of 0.1 lies below the first step and gives nothing. As floats, 0.15 and 0.3 lie
    // slightly above the double values, so the offset equal to the limit is still included. For
    // 1.0 the last pair is 0.9, since 1.05 would pass the limit.
    const Case cases[] = {
        {0.0f, {}},
        {0.1f, {}},
        {0.15f, {-0.15, 0.15}},
        {0.3f, {-0.15, 0.15, -0.3, 0.3}},
        // The float 0.45 lies below the summed 0.45.
        {0.45f, {-0.15, 0.15, -0.3, 0.3}},
        {0.5f, {-0.15, 0.15, -0.3, 0.3, -0.45, 0.45}},
        {1.0f, {-0.15, 0.15, -0.3, 0.3, -0.45, 0.45, -0.6, 0.6, -0.75, 0.75, -0.9, 0.9}},
    };
    for (const Case& c : cases) {
        const AR::Common::Vector<double> got = VIOCalib::bruteForceTimeAlignmentOffsets(c.seconds);
        ASSERT_EQ(c.offsets.size(), got.size()) << c.seconds;
        // The tolerance absorbs the last-bit error of summing 0.15 repeatedly in double precision.
        for (uint32_t i = 0; i < got.size(); ++i) EXPECT_NEAR(c.offsets[i], got[i], 1e-12) << c.seconds;
    }
    EXPECT_EQ("Attempting BruteForceTimeAlignment with time misalignment -0.15s...",
              str(VIOCalib::bruteForceAttemptText(-0.15)));
    // The first number is the offset tried, the second the one found. The inputs carry rounding
    // noise on purpose: 0.30000000000000004 must print as 0.3 and 0.3f + 0.002f as 0.302.
    EXPECT_EQ("Attempting BruteForceTimeAlignment with time misalignment 0.3s...SUCCESS with time difference "
              "0.302s\nCheck schematics.\n6DOF is very unlikely to work well with this much time misalignment.",
              str(VIOCalib::bruteForceSuccessText(0.30000000000000004, 0.3f + 0.002f)));
    EXPECT_EQ("Attempting BruteForceTimeAlignment with time misalignment 0.15s...Brute-force time alignment failed. "
              "Trying again...\n",
              str(VIOCalib::bruteForceFailureText(0.15)));
}

// An optimiser over hand-made poses and samples: poses every 0.1 s from 1.0 s,
// turned about a fixed axis by a step each, and samples every 5 ms at rest (the
// reading R_bp g_p, with the identity camera-to-IMU pose).
struct HandMade {
    // There is one pattern, so every helper works on poses[0]. The terms are built from poses and
    // samples that the test adds afterwards, poses first.
    HandMade()
        : config(VIOCalibTest::defaultCalibConfig()), spec(config.DotPattern), report("test"),
          optimizer(config, spec, imageConfigs, report) {
        VIOCalib::ImageConfig ic;
        ic.width = 640;
        ic.height = 400;
        imageConfigs.push_back(ic);
        poses.resize(1);
    }

    // A pose at time t whose rotation turns by angle about the axis.
    void addPose(double t, float angle, const VIO::V3& axis = VIO::V3(0.3f, 0.9f, 0.2f), bool valid = true) {
        // Dividing by the axis length makes the length of w equal to the angle in radians, so the
        // axis need not be a unit vector, but it must not be zero.
        VIO::V3 w = axis * (angle / AR::Math::length(axis));
        const VIOCalib::PoseType pose(AR::Math::SO3<float>::exp(w), VIO::V3(0.0f, 0.0f, 0.5f));
        // The map holds the pose through a pointer under its rounded stamp, so a second pose added
        // at the same time replaces the first. The translation is the same for all poses; only the
        // rotation differs.
        VIOCalib::PosePtr p(new VIOCalib::SE3PoseToOptimize(pose, VIO::FrameId(at(t), 0)));
        p->valid = valid;
        poses[0][at(t)] = p;
    }
    // Samples from first to last (inclusive, 5 ms apart) reading gravity at rest in
    // the frame of the pose that ends their interval: the reading a term pairs with
    // the pose it ends at.
    void addSamples(double first, double last) {
        // Gravity in the pattern frame, scaled to its magnitude. At least one pose must have been
        // added before this call, because the search below starts from the last pose in the map.
        const VIO::V3 g_p = config.DotPattern.gravityDirection_p * config.IMU.gravity;
        // Rounding rather than truncating keeps the last sample: (1.4 - 1.1) / 0.005 comes out
        // slightly below 60 in floating point, and truncation would give 59. With first equal to
        // last, n is 0 and exactly one sample is made.
        const long n = std::lround((last - first) / 0.005);
        for (long k = 0; k <= n; ++k) {
            // On the nanosecond grid of the poses' stamps.
            const double t = at(first + 0.005 * double(k)).getAsSeconds();
            const VIOCalib::PatternTransforms& map = poses[0];
            VIOCalib::PatternTransforms::const_iterator pose = map.end() - 1;
            // Walking backwards leaves the earliest pose strictly later than t. With poses at 1.0,
            // 1.1 and 1.2, a sample at 1.05 takes the pose at 1.1, one at 1.1 takes the pose at
            // 1.2, and one at 1.2 or later keeps the last pose.
            for (auto it = map.end(); it != map.begin(); --it)
                if ((it - 1)->first.getAsSeconds() > t) pose = it - 1;
            VIO::IMUMeasurement m;
            m.time = t;
            m.accel = pose->second->pose_p2c.rotation() * g_p;
            // The gyroscope reads zero although the poses turn, so these samples serve for
            // building terms and checking gravity, not for a solve of the motion.
            m.gyro = VIO::V3(0.0f, 0.0f, 0.0f);
            // Samples are appended without sorting, so repeated calls must come in time order.
            imu.imuMeasurements.push_back(m);
        }
    }
    bool addTerms(IMUParams& p, const IMUOptimizationMode& mode = IMUOptimizationMode()) {
        optimizer.resetForPass();
        // Poses in a row bound at most one interval fewer than their number: six poses need room
        // for five terms. The test for zero keeps the unsigned size() - 1 from wrapping round to a
        // huge number.
        optimizer.imuConstraintMemoryOwner.reserve(poses[0].size() > 0 ? poses[0].size() - 1 : 0);
        return optimizer.addIMUConstraintsToOptimizationAndInitOmbc(p, poses[0], mode, imu, velocities);
    }

    VIOCalib::CalibConfig config;
    VIOCalib::DotPatternSpec spec;
    VIOCalib::ImageConfigs imageConfigs;
    VIOCalib::CalibrationReport report;
    // Members are initialised in the order of their declaration, so the optimiser must stay below
    // the configuration, the pattern, the image list and the report that its constructor receives.
    Optimizer optimizer;
    VIOCalib::AllPatternTransforms poses;
    VIOCalib::IMUData imu;
    ExtrinsicCalibBase::VelocityMapOwner velocities;
};

TEST(IMUCalibrationTest, PosesOutsideTheImuSpanAreLeftOut) {
    HandMade h;
    // Poses at 1.0 to 1.5 s, each turned 0.3 rad further than the one before, so gravity has a
    // different direction in each camera frame and Ombc can be started.
    for (int k = 0; k < 6; ++k) h.addPose(1.0 + 0.1 * k, 0.3f * float(k));
    // Samples from the second pose's time to the fifth's.
    h.addSamples(1.1, 1.4);
    IMUParams p;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    EXPECT_TRUE(h.addTerms(p));
    EXPECT_EQ(1, log.countEnding("ERROR: Pose at time 1.000000 not included in optimization because no IMU data"));
    EXPECT_EQ(1, log.countEnding("ERROR: Pose at time 1.500000 not included in optimization because no IMU data"));
    // Together with the two exact lines above, a total of two shows that no pose inside the span
    // was reported, including those exactly on its ends at 1.1 and 1.4 s.
    EXPECT_EQ(2, log.count("not included in optimization because no IMU data"));
    // The poses at the span's ends have velocities; the three terms hold samples.
    EXPECT_EQ(4u, h.velocities.size());
    // find gives a null pointer for a stamp that has no velocity; the four velocities belong to
    // the poses at 1.1, 1.2, 1.3 and 1.4 s.
    EXPECT_NE(nullptr, h.velocities.find(at(1.1)));
    EXPECT_NE(nullptr, h.velocities.find(at(1.4)));
    EXPECT_EQ(nullptr, h.velocities.find(at(1.0)));
    EXPECT_EQ(3u, h.optimizer.imuConstraintMemoryOwner.size());
    EXPECT_EQ(3u, h.optimizer.countConstraints());
    int count = 0;
    double mean = 0;
    ASSERT_TRUE(addedLine(log, count, mean));
    EXPECT_EQ(3, count);
    // All samples of one interval read gravity in the same frame, so averaging them keeps the full
    // length of 9.79. Readings of differing directions within a term would give a shorter mean.
    EXPECT_NEAR(9.79, mean, 1e-5);
    // Readings with the identity camera-to-IMU rotation: Ombc starts near zero.
    EXPECT_LT(AR::Math::length(p.getOmbc()), 1e-3f);
    // The poses are held, the parameters and velocities are free.
    for (auto it = h.poses[0].begin() + 1; it != h.poses[0].end() - 1; ++it)
        EXPECT_TRUE(h.optimizer.system.isConstant(it->second->pose_p2c));
    // The pose checks above skip the first and last pose, which lie outside the IMU span and take
    // no part.
    EXPECT_FALSE(h.optimizer.system.isConstant(p.params));
    EXPECT_TRUE(h.optimizer.useAllParams);
    EXPECT_TRUE(p.isInit());
}

TEST(IMUCalibrationTest, AnEmptyTermIsStoredButNotCountedAndOneTermCannotStartOmbc) {
    HandMade h;
    h.addPose(1.0, 0.0f);
    h.addPose(1.1, 0.8f);
    h.addPose(1.2, 1.6f);
    // One sample before the first pose (so that it lies inside the span), none in
    // [1.0, 1.1), then samples up to 1.2 s.
    h.addSamples(0.99, 0.99);
    // This second run begins exactly at the second pose, so the interval before it stays empty.
    // Without the lone sample at 0.99 the span would start at 1.1 s, the first pose would be left
    // out and no empty term would arise.
    h.addSamples(1.1, 1.2);
    IMUParams p;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    EXPECT_FALSE(h.addTerms(p));
    // The second term spans from the first pose to the third.
    ASSERT_EQ(2u, h.optimizer.imuConstraintMemoryOwner.size());
    EXPECT_EQ(0u, h.optimizer.imuConstraintMemoryOwner[0].numSamples());
    // An empty interval does not move the start forward: the next term begins again at the first
    // pose, so it covers 1.0 to 1.2 s instead of 1.1 to 1.2 s.
    EXPECT_EQ(1.0, h.optimizer.imuConstraintMemoryOwner[1].t1_realigned);
    EXPECT_EQ(1.2, h.optimizer.imuConstraintMemoryOwner[1].t2_realigned);
    EXPECT_EQ(1u, h.optimizer.countConstraints());
    // The mean over the one added term, not over both stored ones.
    int count = 0;
    double mean = 0;
    ASSERT_TRUE(addedLine(log, count, mean));
    // Dividing by the two stored terms would give 4.895 instead of 9.79, which would also fail the
    // plausibility test on gravity.
    EXPECT_EQ(1, count);
    EXPECT_NEAR(9.79, mean, 1e-5);
    // One term gives one gravity direction: Ombc cannot start.
    EXPECT_EQ((std::vector<std::string>{"Cannot initialise Ombc: fewer than two distinct gravity directions"}),
              reasons(h.report));
    // The failure goes to the report as a reason and to the caller as false; it raises no
    // assertion, and the parameters stay unstarted.
    EXPECT_EQ(0, log.allAsserts());
    EXPECT_FALSE(p.isInit());
    // Every valid pose inside the span has its velocity.
    EXPECT_EQ(3u, h.velocities.size());
}

TEST(IMUCalibrationTest, ParallelGravityDirectionsCannotStartOmbc) {
    HandMade h;
    // The angle is the same for every pose, so all terms see gravity along one direction. That
    // leaves the rotation about gravity undetermined, however many terms there are.
    for (int k = 0; k < 5; ++k) h.addPose(1.0 + 0.1 * k, 0.4f);
    h.addSamples(1.0, 1.4);
    IMUParams p;
    VkTest::LogCapture log;
    EXPECT_FALSE(h.addTerms(p));
    EXPECT_EQ((std::vector<std::string>{"Cannot initialise Ombc: fewer than two distinct gravity directions"}),
              reasons(h.report));
    EXPECT_EQ(0, log.allAsserts());
    // An initialised record is not started again: the same terms pass.
    IMUParams started;
    // A non-zero Ombc is enough for the record to count as initialised. The call then skips the
    // start, so terms that could not start Ombc are accepted and the value stays exactly 0.1.
    started.params.getItem(IMUParams::OMBC) = 0.1f;
    HandMade again;
    for (int k = 0; k < 5; ++k) again.addPose(1.0 + 0.1 * k, 0.4f);
    again.addSamples(1.0, 1.4);
    EXPECT_TRUE(again.addTerms(started));
    EXPECT_EQ(0.1f, started.params.getItem(IMUParams::OMBC));
}

TEST(IMUCalibrationTest, NoImuConstraints) {
    // No pose inside the samples' span, then poses inside it whose intervals hold none.
    HandMade outside;
    for (int k = 0; k < 3; ++k) outside.addPose(1.0 + 0.1 * k, 0.3f * float(k));
    // All samples come more than three seconds after the last pose, so every pose is left out and
    // no term is even stored.
    outside.addSamples(5.0, 5.5);
    HandMade empty;
    for (int k = 0; k < 3; ++k) empty.addPose(1.0 + 0.1 * k, 0.3f * float(k));
    // One sample before the first pose and one after the last put all three poses inside the span
    // while both intervals hold nothing.
    empty.addSamples(0.9, 0.9);
    empty.addSamples(1.3, 1.3);
    for (HandMade* h : {&outside, &empty}) {
        IMUParams p;
        VkTest::LogCapture log;
        EXPECT_FALSE(h->addTerms(p));
        EXPECT_EQ((std::vector<std::string>{"No IMU constraints (misaligned or missing data)"}), reasons(h->report));
    }
    EXPECT_EQ(0u, outside.optimizer.imuConstraintMemoryOwner.size());
    // Both empty terms are stored, yet they end in the same reason as no terms at all, because the
    // decision rests on the terms added and not on those stored.
    EXPECT_EQ(2u, empty.optimizer.imuConstraintMemoryOwner.size());
}

TEST(IMUCalibrationTest, ImplausibleMeanGravity) {
    HandMade h;
    for (int k = 0; k < 4; ++k) h.addPose(1.0 + 0.1 * k, 0.3f * float(k));
    h.addSamples(1.0, 1.3);
    // Doubling every reading moves the mean to 19.58, which is 9.79 away from the expected gravity
    // and far beyond the threshold of 2.5.
    for (VIO::IMUMeasurement& m : h.imu.imuMeasurements) m.accel = m.accel * 2.0f;
    IMUParams p;
    VkTest::LogCapture log;
    EXPECT_FALSE(h.addTerms(p));
    EXPECT_EQ((std::vector<std::string>{"Average |g|=19.58 is further than averageAccelThreshold=2.5 from g=9.79. Check "
                                        "your firmware build. Relax this check for very aggressive acceleration."}),
              reasons(h.report));
    // Just inside the threshold on either side.
    for (const float factor : {(9.79f + 2.49f) / 9.79f, (9.79f - 2.49f) / 9.79f}) {
        // The factors put the mean at 12.28 and 7.30, each 2.49 from 9.79. The margin of 0.01
        // keeps rounding in the averaged readings from deciding the result.
        HandMade edge;
        for (int k = 0; k < 4; ++k) edge.addPose(1.0 + 0.1 * k, 0.3f * float(k));
        edge.addSamples(1.0, 1.3);
        for (VIO::IMUMeasurement& m : edge.imu.imuMeasurements) m.accel = m.accel * factor;
        IMUParams q;
        EXPECT_TRUE(edge.addTerms(q)) << factor;
    }
    // The range is inclusive at both ends; a NaN lies outside; a negative range is reported.
    EXPECT_TRUE(VIOCalib::isWithinThreshold(9.79f + 2.5f, 9.79f, 2.5f));
    EXPECT_TRUE(VIOCalib::isWithinThreshold(9.79f - 2.5f, 9.79f, 2.5f));
    // nextafter yields the smallest float above the upper limit, so the check pins the boundary to
    // the last bit.
    EXPECT_FALSE(VIOCalib::isWithinThreshold(std::nextafter(9.79f + 2.5f, 20.0f), 9.79f, 2.5f));
    EXPECT_FALSE(VIOCalib::isWithinThreshold(std::numeric_limits<float>::quiet_NaN(), 9.79f, 2.5f));
    VkTest::LogCapture asserts;
    // The value equals the centre, so only the negative range can cause the rejection; it must
    // also raise one assertion.
    EXPECT_FALSE(VIOCalib::isWithinThreshold(9.79f, 9.79f, -1.0f));
    EXPECT_EQ(1, asserts.asserts("range>=0"));
}

TEST(IMUCalibrationTest, InitialRotationFromTwoGravityObservations) {
    HandMade h;
    // The camera-to-IMU rotation to be recovered, about 1.07 rad as a rotation vector. The
    // readings are built from it without noise, so the result can be held to a tight tolerance.
    const VIO::V3 truth(0.5f, -0.3f, 0.9f);
    const VIO::V3 g_p = h.config.DotPattern.gravityDirection_p * h.config.IMU.gravity;
    const VIOCalib::RotationType R_bc = AR::Math::SO3<float>::exp(truth);
    const VIOCalib::RotationType R_first = AR::Math::SO3<float>::exp(VIO::V3(0.1f, 0.2f, 0.3f));
    // The two camera orientations must show gravity in clearly different directions; with parallel
    // ones the rotation could not be determined.
    const VIOCalib::RotationType R_best = AR::Math::SO3<float>::exp(VIO::V3(-0.8f, 0.9f, 0.4f));
    // At rest the accelerometer reads R_bc R_cp g_p.
    const VIO::V3 a_first = R_bc * (R_first * g_p);
    const VIO::V3 a_best = R_bc * (R_best * g_p);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    const VIO::V3 Ombc = h.optimizer.computeInitialWc2b(R_first, a_first, R_best, a_best);
    EXPECT_EQ(0, log.allAsserts());
    // The estimate times the transpose of the true rotation is the identity when they agree. The
    // length of its logarithm is the remaining angle in radians, so the test compares rotations
    // and not the components of their vectors.
    const AR::Math::SO3<float> error(AR::Math::SO3<float>::exp(Ombc) * R_bc.T());
    EXPECT_LT(AR::Math::length(AR::Math::SO3<float>::ln(error)), 1e-4f);
    // The readings' directions carried into the pattern frame are gravity's.
    EXPECT_EQ(1, log.countStartingWith("AR DEBUG: g0_p=("));
    EXPECT_EQ(1, log.countStartingWith("AR DEBUG: g1_p=("));
}

TEST(IMUCalibrationTest, SuccessTests) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One outcome of a solve and the reason expected for it; a null reason means that the
    // calibration must be accepted.
    struct Case {
        const char* name;
        bool warning;
        float appliedDelta;
        VIO::V3 aBias;
        VIO::V3 tbc;
        float rms;
        const char* reason;
    };
    // The bias limit of 4.895. The rows exactly at a limit pass, so the comparison is strict;
    // 4.895 * 1.0001 is about 4.89549 and fails.
    const float halfG = 0.5f * 9.79f;
    const VIO::V3 zero(0.0f, 0.0f, 0.0f);
    // Each row departs from a good result in one respect, so each failure has a single reason.
    // With the warning set, the applied offset chooses the wording: 0 blames the configuration, 3
    // ms names both causes, 10 ms blames the timestamps alone. The rows with NaN matter because an
    // ordinary "greater than" comparison with NaN is false and would let it through.
    const Case cases[] = {
        {"warning, no offset", true, 0.0f, zero, zero, 1.0f,
         "IMU optimization failed because of incorrectly-configured gravity direction or misaligned IMU axes "
         "(incorrectly-configured sensor_orientation)."},
        {"warning, 3 ms", true, 0.003f, zero, zero, 1.0f,
         "IMU optimization failed because of large IMU/camera timestamp misalignment, or incorrectly-configured gravity "
         "direction, or misaligned IMU axes (incorrectly-configured sensor_orientation)."},
        {"warning, 10 ms", true, 0.01f, zero, zero, 1.0f,
         "IMU optimization failed because of large IMU/camera timestamp misalignment."},
        {"bias at half g", false, 0.0f, VIO::V3(halfG, 0.0f, 0.0f), zero, 1.0f, nullptr},
        {"bias above half g", false, 0.0f, VIO::V3(halfG * 1.0001f, 0.0f, 0.0f), zero, 1.0f,
         "IMU optimization failed because unreasonably large accelerometer bias=(4.89549,0,0)Abias > 0.5*gravity"},
        {"Tbc at twice the baseline", false, 0.0f, zero, VIO::V3(0.0f, 0.16f, 0.0f), 1.0f, nullptr},
        {"Tbc above", false, 0.0f, zero, VIO::V3(0.0f, 0.1601f, 0.0f), 1.0f,
         "IMU optimization failed because unreasonably large Tbc=(0,0.1601,0) (Tbc > 2*camera baseline)."},
        {"offset not a number", false, nan, zero, zero, 1.0f,
         "IMU optimization failed because of a non-finite IMU/camera time offset=nans."},
        {"bias not a number", false, 0.0f, VIO::V3(nan, 0.0f, 0.0f), zero, 1.0f,
         "IMU optimization failed because unreasonably large accelerometer bias=(nan,0,0)Abias > 0.5*gravity"},
        {"Tbc not a number", false, 0.0f, zero, VIO::V3(0.0f, 0.0f, nan), 1.0f,
         "IMU optimization failed because unreasonably large Tbc=(0,0,nan) (Tbc > 2*camera baseline)."},
        {"RMS not a number", false, 0.0f, zero, zero, nan,
         "IMU optimization failed because the RMS residual is not finite: nan"},
        {"RMS infinite", false, 0.0f, zero, zero, std::numeric_limits<float>::infinity(),
         "IMU optimization failed because the RMS residual is not finite: inf"},
    };
    for (const Case& c : cases) {
        // A new fixture per row keeps the reasons of earlier rows out of this row's report.
        HandMade h;
        // The flag is set by hand because no solve runs here; the test calls the success check
        // directly.
        h.optimizer.gravityWarningIssued = c.warning;
        IMUParams p;
        p.appliedDelta = c.appliedDelta;
        p.params.slice<3>(IMUParams::ABIAS) = c.aBias;
        p.params.slice<3>(IMUParams::TBC) = c.tbc;
        VkTest::LogCapture log;
        EXPECT_EQ(c.reason == nullptr, h.optimizer.testForIMUCalibrationSuccess(p, c.rms)) << c.name;
        const std::vector<std::string> got = reasons(h.report);
        if (c.reason) {
            // Comparing whole vectors also fails when a second reason is reported besides the
            // expected one.
            EXPECT_EQ(std::vector<std::string>{c.reason}, got) << c.name;
        } else {
            EXPECT_TRUE(got.empty()) << c.name;
        }
    }
}

// A short generated capture (6 s, 30 frames per second, IMU at 200 Hz), made once.
const VIOCalibTest::IMUCaptureSet& shortCapture() {
    // Built on the first call and kept until the program ends, so the tests share one capture. It
    // is const, and a test that solves must work on its own copies.
    static const VIOCalibTest::IMUCaptureSet set(VIOCalibTest::imuCaptureSettings(6.0, 200.0, 30.0));
    return set;
}

// An optimiser on the short capture with a configuration of the test's own.
struct OnCapture {
    // The pose map holds pointers, so the poses are cloned; a plain copy of the map would let one
    // test's solve move the poses of the next. The optimiser is given this->config because the
    // plain name means the constructor's parameter, which may end before the optimiser does.
    explicit OnCapture(const VIOCalib::CalibConfig& config)
        : set(shortCapture()), config(config), report("test"), poses(VIOCalibTest::clonePoses(set.poses)), data(set.data),
          optimizer(this->config, set.spec, set.imageConfigs, report) {}
    OnCapture() : OnCapture(shortCapture().config) {}

    bool step(IMUParams& p, const IMUOptimizationMode& mode) {
        // The caller keeps p between calls, so a second step continues from the first one's
        // estimate, while the poses and velocities can be inspected in the members afterwards.
        return optimizer.calibrateIMU(data, VIOCalib::SubsetOfTimes(), poses, set.rig, set.imu, p, mode, velocities);
    }
    // Constraint sets of the system by residual count.
    uint32_t termsOfDim(size_t dim) const {
        uint32_t n = 0;
        // Terms with the same residual count can lie in several sets, as plain and robust ones do,
        // so the records are summed over all matching sets. In these tests 15 marks the IMU terms,
        // 16 the bias prior and 2 the reprojection terms.
        for (auto it = optimizer.system.constraintSets.begin(); it != optimizer.system.constraintSets.end(); ++it)
            if (it->second->dim() == dim) n += it->second->records.size();
        return n;
    }

    const VIOCalibTest::IMUCaptureSet& set;
    VIOCalib::CalibConfig config;
    VIOCalib::CalibrationReport report;
    VIOCalib::AllPatternTransforms poses;
    VIOCalib::CalibrationInputData data;
    Optimizer optimizer;
    ExtrinsicCalibBase::VelocityMapOwner velocities;
};

// The same mode as the first step of the default list.
IMUOptimizationMode biasStep() {
    IMUOptimizationMode m;
    m.biasConstraint = true;
    return m;
}

TEST(IMUCalibrationTest, StepsOnACapture) {
    OnCapture o;
    IMUParams p;
    {
        // The capture ends with this block, so the messages of the first step cannot be counted
        // towards the second.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        ASSERT_TRUE(o.step(p, biasStep())) << str(o.report.getFailureReasons());
        const std::string name = "CalibrateIMU-optimizeOmbcOnly=0 robust=0 biasConstraint=1 optimizeTrajectory=0 ";
        EXPECT_EQ(1, log.countEnding("INFO: Start " + name));
        // The name already ends in a space, hence the two spaces before "took".
        EXPECT_EQ(1, log.countStartingWith("AR INFO: " + name + " took "));
        EXPECT_EQ(1, log.countStartingWith("AR DEBUG: g0_p="));
    }
    EXPECT_EQ(1, o.optimizer.solver.variableOrder);
    EXPECT_EQ(150u, o.optimizer.solver.maxIterations);
    EXPECT_EQ(150u, o.optimizer.solver.maxUpdates);
    // The IMU terms and the bias prior over the one parameter vector, poses held.
    const uint32_t terms = o.termsOfDim(15);
    // Six seconds at 30 frames per second are about 180 frames, so the bound is loose; it makes
    // sure that the later comparisons of counts are not made on a nearly empty problem.
    EXPECT_GT(terms, 40u);
    EXPECT_EQ(1u, o.termsOfDim(16));
    // The terms plus the one prior account for everything in the system, so no reprojection terms
    // are added while the poses are held.
    EXPECT_EQ(terms + 1, o.optimizer.countConstraints());
    // The prior receives the number of velocities, which is the number of poses in the solve and
    // not the number of terms between them.
    EXPECT_FLOAT_EQ(float(o.velocities.size()), o.optimizer.imuBiasConstraint.numIMUConstraints);
    for (auto it = o.poses[0].begin(); it != o.poses[0].end(); ++it) {
        // Null or invalid poses and those without a velocity took no part in the solve, so nothing
        // is asked of them.
        if (it->second.get() && it->second->valid && o.velocities.find(it->first)) {
            EXPECT_TRUE(o.optimizer.system.isConstant(it->second->pose_p2c));
        }
    }
    ASSERT_TRUE(p.isInit());
    // The next step changes p in place, so its starting values must be copied to check how the
    // offset was carried over.
    const IMUParams afterFirst = p;

    // The next step folds the offset and starts from the estimate: no new start.
    IMUOptimizationMode robust;
    robust.robust = true;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    ASSERT_TRUE(o.step(p, robust)) << str(o.report.getFailureReasons());
    EXPECT_EQ(0, log.countStartingWith("AR DEBUG: g0_p="));
    // The offset solved for in the first step is added to the one already applied. The same float
    // sum is formed on both sides, so exact equality holds.
    EXPECT_EQ(afterFirst.appliedDelta + afterFirst.getDelta(), p.appliedDelta);
    EXPECT_EQ(0u, o.termsOfDim(16));
    // The robust terms form a set of their own, over the optimiser's Huber weight.
    EXPECT_EQ(terms, o.termsOfDim(15));
    // Accepts a total offset between -0.5 ms and 3.5 ms. The total is checked because part of it
    // now sits in appliedDelta.
    EXPECT_LT(std::fabs(p.getTotalDelta() - 0.0015f), 0.002f);
}

TEST(IMUCalibrationTest, TrajectoryStepMovesThePoses) {
    OnCapture o;
    // The detections of every fifteenth frame: the reprojection terms of a few frames.
    VIOCalib::CalibrationInputData few;
    // k counts the entries beside the iterator, so entries 0, 15, 30 and so on are kept. That
    // makes the solve with free poses much smaller.
    int k = 0;
    for (auto it = o.data.patterns.begin(); it != o.data.patterns.end(); ++it, ++k)
        if (k % 15 == 0) few.patterns.insert(*it);
    o.data = few;
    IMUParams p;
    // The bias step runs first so that the trajectory step starts from an initialised estimate.
    ASSERT_TRUE(o.step(p, biasStep()));
    // A deep copy is needed, since the solve moves the poses behind the pointers and a plain copy
    // would move with them.
    const VIOCalib::AllPatternTransforms before = VIOCalibTest::clonePoses(o.poses);
    IMUOptimizationMode trajectory;
    trajectory.optimizeTrajectory = true;
    trajectory.robust = true;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
    // The return value is not checked: the test asks whether the poses were free and moved, not
    // whether so short a solve passes the success tests.
    o.step(p, trajectory);
    // With the poses free the limit is 5 iterations, against 150 when they are held.
    EXPECT_EQ(5u, o.optimizer.solver.maxIterations);
    EXPECT_EQ(5u, o.optimizer.solver.maxUpdates);
    EXPECT_GT(o.termsOfDim(2), 500u);
    uint32_t moved = 0;
    for (auto it = o.poses[0].begin(); it != o.poses[0].end(); ++it) {
        if (!it->second.get() || !it->second->valid || !o.velocities.find(it->first)) continue;
        EXPECT_FALSE(o.optimizer.system.isConstant(it->second->pose_p2c));
        const auto old = before[0].find(it->first);
        // Exact comparison, so any change of the translation counts as a move. The lookup in the
        // copy finds an entry because the copy was made from the same map.
        if (!(old->second->pose_p2c.translation() == it->second->pose_p2c.translation())) ++moved;
    }
    EXPECT_GT(moved, 40u);
}

TEST(IMUCalibrationTest, ZeroVelocityAtTheEnds) {
    VIOCalib::CalibConfig config = shortCapture().config;
    config.IMU.assumeZeroVelAtEnd = true;
    OnCapture o(config);
    IMUParams p;
    // Success is not required here; only the handling of the two end velocities and one in the
    // middle is checked.
    o.step(p, biasStep());
    // The map is ordered by time, so its first and last entries are the velocities at the two ends
    // of the trajectory.
    const VIO::V3& first = *o.velocities.begin()->second;
    const VIO::V3& last = *(o.velocities.end() - 1)->second;
    EXPECT_TRUE(o.optimizer.system.isConstant(first));
    EXPECT_TRUE(o.optimizer.system.isConstant(last));
    EXPECT_EQ(VIO::V3(0.0f, 0.0f, 0.0f), first);
    EXPECT_EQ(VIO::V3(0.0f, 0.0f, 0.0f), last);
    // The others moved.
    EXPECT_GT(AR::Math::length(*(o.velocities.begin() + o.velocities.size() / 2)->second), 0.0f);
}

// The whole entry on the short capture: the steps at the offset the parameters
// carry, the search when they fail.
struct Entry {
    // The initialisers read the parameter named set, not the member, which is declared last and
    // therefore bound last.
    explicit Entry(const VIOCalib::CalibConfig& config, const VIOCalibTest::IMUCaptureSet& set)
        : config(config), report("test"), poses(VIOCalibTest::clonePoses(set.poses)), data(set.data),
          optimizer(set.imageConfigs, this->config, set.spec, report), set(set) {}
    bool run(IMUParams& p) { return optimizer.calibrateIMU(poses, set.rig, data, set.imu, p); }

    VIOCalib::CalibConfig config;
    VIOCalib::CalibrationReport report;
    VIOCalib::AllPatternTransforms poses;
    VIOCalib::CalibrationInputData data;
    VIOCalib::CalibrationOptimizer<2> optimizer;
    const VIOCalibTest::IMUCaptureSet& set;
};

TEST(IMUCalibrationTest, EntrySucceedsWithoutTheSearch) {
    VIOCalib::CalibConfig config = shortCapture().config;
    // A limit of 0.5 s would allow six attempts, up to 0.45 s either way. None may be logged,
    // because the search starts only after the steps have failed at the offset the parameters
    // carry.
    config.IMU.bruteForceTimeAlignmentSeconds = 0.5f;
    Entry e(config, shortCapture());
    IMUParams p;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    EXPECT_TRUE(e.run(p)) << str(e.report.getFailureReasons());
    EXPECT_EQ(1, log.countEnding("DEBUG: IMU optimization successful"));
    EXPECT_EQ(0, log.count("Attempting BruteForceTimeAlignment"));
    EXPECT_TRUE(reasons(e.report).empty());
    // One jitter line per step, under the step's name.
    EXPECT_EQ(1, log.countStartingWith(
                     "AR DEBUG: CalibrateIMU-optimizeOmbcOnly=0 robust=0 biasConstraint=1 optimizeTrajectory=0 : "
                     "Trajectory jitter "));
    EXPECT_EQ(1, log.countStartingWith(
                     "AR DEBUG: CalibrateIMU-optimizeOmbcOnly=0 robust=1 biasConstraint=0 optimizeTrajectory=0 : "
                     "Trajectory jitter "));
    bool rms = false;
    // The statistics are name and value pairs, so the whole list is scanned for the entry by name,
    // wherever it stands.
    for (const VIOCalib::CalibrationReport::Stat& s : e.report.getStats()) rms = rms || str(s.first) == "RMS_IMU";
    EXPECT_TRUE(rms);
}

TEST(IMUCalibrationTest, AFailingFirstStepEndsTheAttempt) {
    VIOCalib::CalibConfig config = shortCapture().config;
    // With a threshold of zero only a mean of exactly 9.79 would pass, which the capture's
    // readings do not give, so the first step fails on its gravity check.
    config.Validation.averageAccelThreshold = 0.0f;
    Entry e(config, shortCapture());
    IMUParams p;
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    EXPECT_FALSE(e.run(p));
    // Two separate errors are expected: this one ends with the failed step's name, the next one
    // closes the whole attempt. Matching on the end of the line keeps them apart.
    EXPECT_EQ(1, log.countEnding(
                     "ERROR: IMU calibration failed. optimizeOmbcOnly=0 robust=0 biasConstraint=1 optimizeTrajectory=0 "));
    EXPECT_EQ(1, log.countEnding("ERROR: IMU calibration failed"));
    // The failed step's jitter is reported; the second step never ran.
    EXPECT_EQ(1, log.count("Trajectory jitter"));
    // The second step would carry biasConstraint=0 in its name, so the absence of that text shows
    // that it was not started.
    EXPECT_EQ(0, log.count("biasConstraint=0"));
    EXPECT_EQ(0, log.count("Attempting BruteForceTimeAlignment"));
    const std::vector<std::string> got = reasons(e.report);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0u, got[0].find("Average |g|="));
}

TEST(IMUCalibrationTest, TrajectoryTooStillForTheImu) {
    VIOCalib::CalibConfig config = shortCapture().config;
    // The capture never rolls through a full turn, so the motion check must fail.
    config.Validation.minRollDegrees = 360.0f;
    Entry e(config, shortCapture());
    IMUParams p;
    VkTest::LogCapture log;
    EXPECT_FALSE(e.run(p));
    EXPECT_EQ((std::vector<std::string>{"Insufficient motion for IMU calibration: camera does not roll at least 360 "
                                        "degrees"}),
              reasons(e.report));
    // The parameters are still unstarted, so the motion check comes before any step touches them.
    EXPECT_FALSE(p.isInit());
}

}  // namespace
