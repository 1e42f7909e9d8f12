// The IMU parameter record: initialisation, the tracker's scale convention, the
// camera-to-IMU pose against an independent double-precision Rodrigues, the log
// dump and the report columns.
#include "VIOCalib/imu/OptimizableIMUParams.h"

#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using VIOCalib::IMUParams;

// Sets the rotation vector only; the remaining entries keep their initial zeros.
IMUParams withOmbc(float x, float y, float z) {
    IMUParams p;
    p.params.getItem(IMUParams::OMBC) = x;
    p.params.getItem(IMUParams::OMBC + 1) = y;
    p.params.getItem(IMUParams::OMBC + 2) = z;
    return p;
}

// I + sin(t)/t [w]x + (1 - cos t)/t^2 [w]x^2 in double precision.
void rodriguesD(const double w[3], double R[3][3]) {
    // Zero is the only angle that needs its own values, the limits 1 and 1/2 of the two factors.
    // In double precision 1 - cos t still keeps enough digits at the smallest nonzero angle used
    // here, 0.005, so no series is needed.
    const double t = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // The cross-product matrix of w: K v equals w x v. KK below is the matching element of its
    // square.
    const double K[3][3] = {{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}};
    const double a = t > 0 ? std::sin(t) / t : 1.0;
    const double b = t > 0 ? (1 - std::cos(t)) / (t * t) : 0.5;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double KK = 0;
            for (int k = 0; k < 3; ++k) KK += K[i][k] * K[k][j];
            R[i][j] = (i == j ? 1.0 : 0.0) + a * K[i][j] + b * KK;
        }
    }
}

TEST(IMUParamsTest, InitialisedByTheVectorAlone) {
    IMUParams p;
    EXPECT_FALSE(p.isInit());
    // The offset already applied is kept outside the vector and does not make the record
    // initialised.
    p.appliedDelta = -0.15f;
    EXPECT_FALSE(p.isInit());
    p.params.getItem(IMUParams::DELTA) = 0.002f;
    EXPECT_TRUE(p.isInit());
    // NaN compares unequal to zero, so a plain test for a nonzero entry would accept it. The
    // record must count as uninitialised instead.
    p.params.getItem(IMUParams::DELTA) = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(p.isInit());
    p.setZero();
    EXPECT_FALSE(p.isInit());
    // setZero() clears the applied offset too, although isInit() does not look at it.
    EXPECT_EQ(0.0f, p.appliedDelta);
}

TEST(IMUParamsTest, ScalesInTheTrackerConvention) {
    IMUParams p;
    p.params.slice<3>(IMUParams::ASCALE) = VIO::V3(0.01f, 0.25f, -0.5f);
    p.params.slice<3>(IMUParams::WSCALE) = VIO::V3(-1.0f, 0.0f, 1.0f);
    const VIO::V3 a = p.getAScaleVIO();
    EXPECT_NEAR(-0.01 / 1.01, a.getItem(0), 1e-8);
    EXPECT_FLOAT_EQ(-0.2f, a.getItem(1));
    EXPECT_FLOAT_EQ(1.0f, a.getItem(2));
    // (1 + s)(1 + s_VIO) = 1.
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(1.0, (1.0 + p.getAScale().getItem(k)) * (1.0 + a.getItem(k)), 1e-6);
    const VIO::V3 w = p.getWScaleVIO();
    // s = -1 makes the divisor zero. The result is infinite and is passed on as it is, so callers
    // have to expect it.
    EXPECT_TRUE(std::isinf(w.getItem(0)));
    EXPECT_EQ(0.0f, w.getItem(1));
    EXPECT_FLOAT_EQ(-0.5f, w.getItem(2));
}

TEST(IMUParamsTest, CameraToImuPoseIsRodrigues) {
    struct Case {
        double w[3];
    };
    // Zero, inside the series branch (|w| = 0.005), just above it, large angles.
    const Case cases[] = {{{0, 0, 0}},
                          {{0.003, -0.004, 0.0}},
                          {{0.0, 0.0099, 0.0015}},
                          {{0.2, -0.1, 0.25}},
                          {{-1.2, 0.7, 2.1}}};
    for (const Case& c : cases) {
        IMUParams p = withOmbc(float(c.w[0]), float(c.w[1]), float(c.w[2]));
        // The nonzero translation also keeps the record initialised in the zero-rotation case;
        // otherwise getPc2b() would report isInit() and the check for no asserts would fail.
        p.params.slice<3>(IMUParams::TBC) = VIO::V3(0.03f, -0.02f, 0.01f);
        VkTest::LogCapture log;
        const VIOCalib::PoseType pose = p.getPc2b();
        EXPECT_EQ(0, log.allAsserts());
        double R[3][3];
        // The exact rotation of the float-rounded vector.
        const double wf[3] = {double(float(c.w[0])), double(float(c.w[1])), double(float(c.w[2]))};
        rodriguesD(wf, R);
        for (size_t i = 0; i < 3; ++i) {
            // The tolerance is less than two float steps near 1 (about 1.2e-7 each), so a jump
            // between the series and the closed form would show. The second and third cases, with
            // |w| = 0.005 and about 0.01001, lie on either side of the switch.
            for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(R[i][j], pose.rotation().getItem(i, j), 2e-7) << i << j;
        }
        // Compared exactly, because the translation is taken over without arithmetic.
        EXPECT_EQ(0.03f, pose.translation().getItem(0));
        EXPECT_EQ(-0.02f, pose.translation().getItem(1));
        EXPECT_EQ(0.01f, pose.translation().getItem(2));
    }
    // Not initialised: reported, and the identity all the same.
    VkTest::LogCapture log;
    const VIOCalib::PoseType pose = IMUParams().getPc2b();
    EXPECT_EQ(1, log.asserts("isInit()"));
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j) EXPECT_EQ(i == j ? 1.0f : 0.0f, pose.rotation().getItem(i, j));
    }
}

// setInitWc2b() expects an uninitialised record before and an initialised one after. Both
// conditions are only reported: the second call logs an assert and still overwrites the values.
TEST(IMUParamsTest, StartingPoseOnce) {
    VkTest::LogCapture log;
    IMUParams p;
    p.setInitWc2b(VIO::V3(0.1f, 0.2f, 0.3f), VIO::V3(0.01f, 0.0f, 0.0f));
    EXPECT_EQ(0, log.allAsserts());
    EXPECT_EQ(0.2f, p.params.getItem(IMUParams::OMBC + 1));
    EXPECT_EQ(0.01f, p.params.getItem(IMUParams::TBC));
    p.setInitWc2b(VIO::V3(0.4f, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(1, log.asserts("!isInit()"));
    EXPECT_EQ(0.4f, p.params.getItem(IMUParams::OMBC));
    IMUParams zero;
    // An all-zero start cannot be told from no start at all, so the check after the assignment
    // reports it.
    zero.setInitWc2b(VIO::V3(0.0f, 0.0f, 0.0f), VIO::V3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(1, log.asserts("isInit()"));
}

TEST(IMUParamsTest, FoldingTheOffset) {
    IMUParams p;
    p.appliedDelta = 0.3f;
    p.params.getItem(IMUParams::DELTA) = 0.002f;
    // Moves the estimated offset into appliedDelta and clears its entry, leaving the total at
    // 0.302. Here the offset was the only nonzero entry, so the record counts as uninitialised
    // afterwards.
    p.foldDelta();
    EXPECT_EQ(0.3f + 0.002f, p.appliedDelta);
    EXPECT_EQ(0.0f, p.getDelta());
}

IMUParams sampleParams() {
    IMUParams p;
    // Storage order: accelerometer bias, gyro bias, Tbc, offset, accelerometer scale, gyro scale,
    // Ombc. The log dump below prints the groups in a different order.
    const float values[IMUParams::DIMS] = {0.1f,  -0.2f, 0.3f,  0.01f, 0.02f, -0.03f, 0.03f, -0.02f, 0.01f, 0.002f,
                                           0.01f, 0.25f, -0.5f, 0.0f,  0.1f,  -0.1f,  0.5f,  -0.25f, 1.5f};
    for (size_t i = 0; i < size_t(IMUParams::DIMS); ++i) p.params.getItem(i) = values[i];
    p.appliedDelta = -0.15f;
    return p;
}

TEST(IMUParamsTest, LogDump) {
    const IMUParams p = sampleParams();
    {
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_WARNING);
        p.print();
        EXPECT_TRUE(log.lines().empty());
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    p.print();
    // The scales appear in the tracker's convention: 0.1 becomes -0.1 / 1.1 = -0.0909091, and a
    // zero prints as -0 because it is negated. The last line adds both offsets, -0.15 + 0.002 =
    // -0.148 s.
    EXPECT_EQ((std::vector<std::string>{
                  "DEBUG: IMUParams vector (0.1,-0.2,0.3,0.01,0.02,-0.03,0.03,-0.02,0.01,0.002,0.01,0.25,-0.5,0,0.1,"
                  "-0.1,0.5,-0.25,1.5)",
                  "DEBUG: ABias (0.1,-0.2,0.3)", "DEBUG: AScale (VIO) (-0.00990099,-0.2,1)",
                  "DEBUG: WBias (0.01,0.02,-0.03)", "DEBUG: WScale (VIO) (-0,-0.0909091,0.111111)",
                  "DEBUG: Ombc (0.5,-0.25,1.5)", "DEBUG: Tbc (0.03,-0.02,0.01)", "DEBUG: Total delta -148ms"}),
              log.messages());
}

TEST(IMUParamsTest, ReportColumns) {
    VIOCalib::CalibrationReport report("r");
    IMUParams p = sampleParams();
    p.toCSVResults(report);
    std::vector<std::string> expected;
    for (const char* name : {"IMU_ABias", "IMU_AScale", "IMU_WScale", "IMU_WBias", "IMU_Ombc", "IMU_Tbc"}) {
        for (const char* axis : {"_X", "_Y", "_Z"}) expected.push_back(std::string(name) + axis);
    }
    expected.push_back("IMU_delta_ms");
    // The report returns its columns sorted by name and not in the order they were added, so the
    // expected list of 6 * 3 + 1 = 19 names is sorted as well.
    std::sort(expected.begin(), expected.end());
    // Byte order: capitals before the underscore before small letters.
    EXPECT_EQ("IMU_ABias_X", expected[0]);
    EXPECT_EQ("IMU_AScale_X", expected[3]);
    EXPECT_EQ("IMU_delta_ms", expected[18]);
    // ASSERT_EQ leaves only this lambda, not the test. It still guards the loop below, which would
    // otherwise index past a shorter list.
    const auto check = [&](const IMUParams& params) {
        ASSERT_EQ(19u, report.getStats().size());
        for (size_t i = 0; i < 19; ++i) EXPECT_EQ(expected[i], report.getStats()[uint32_t(i)].first.c_str());
        const VIO::V3 ascale = params.getAScaleVIO();
        const VIO::V3 wscale = params.getWScaleVIO();
        auto value = [&](const std::string& name) {
            for (const VIOCalib::CalibrationReport::Stat& s : report.getStats())
                if (name == s.first.c_str()) return s.second;
            // NaN equals nothing, so a missing column fails its comparison. The type must be float
            // to match the other return.
            return std::numeric_limits<float>::quiet_NaN();
        };
        for (size_t k = 0; k < 3; ++k) {
            const std::string axis = std::string("_") + "XYZ"[k];
            EXPECT_EQ(params.params.getItem(IMUParams::ABIAS + k), value("IMU_ABias" + axis));
            EXPECT_EQ(ascale.getItem(k), value("IMU_AScale" + axis));
            EXPECT_EQ(wscale.getItem(k), value("IMU_WScale" + axis));
            EXPECT_EQ(params.params.getItem(IMUParams::WBIAS + k), value("IMU_WBias" + axis));
            EXPECT_EQ(params.params.getItem(IMUParams::OMBC + k), value("IMU_Ombc" + axis));
            EXPECT_EQ(params.params.getItem(IMUParams::TBC + k), value("IMU_Tbc" + axis));
        }
        // The sum is formed in float before the multiplication; another order could round
        // differently and break the exact comparison.
        EXPECT_EQ((params.appliedDelta + params.getDelta()) * 1000.0f, value("IMU_delta_ms"));
    };
    check(p);
    EXPECT_FLOAT_EQ(-148.0f, report.getStats()[18].second);
    // A second call replaces the values.
    p.params.getItem(IMUParams::TBC + 1) = 0.5f;
    p.appliedDelta = 0.0f;
    // The count of 19 checked again shows that existing columns are overwritten and not added
    // twice. With appliedDelta at zero the offset column is now 2 ms.
    p.toCSVResults(report);
    check(p);
}

}  // namespace
