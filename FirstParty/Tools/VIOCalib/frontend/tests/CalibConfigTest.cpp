/*
 * Pins down how CalibConfig is filled from XML: the defaults, the values derived from other
 * values, and the difference between settings that are refused and settings that are only
 * reported. Each test wraps a short XML text in a root node, builds a configuration from it and
 * inspects the fields. Where messages matter, a log capture is created before the configuration,
 * so that it is listening while init runs. Tables of cases print their XML on failure, which
 * identifies the failing row.
 */
#include "VIOCalib/frontend/CalibParameters.h"

#include "AR/Common/ConfigNode.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using AR::Common::ConfigNode;
using VIOCalib::CalibConfig;

// A root node holding a "VIOCalib" node with the given inner XML (attributes and children).
struct Root {
    // Parses the text inside an outer Config element, since CalibConfig looks for its VIOCalib
    // node below the node it is given. A parse failure marks the test as failed but does not stop
    // it.
    explicit Root(const std::string& vioCalib) {
        EXPECT_TRUE(node.setFromXMLString(("<Config>" + vioCalib + "</Config>").c_str()));
    }
    ConfigNode node;
};

// Converts to std::string so that EXPECT_EQ compares the text with a literal and can print both
// sides.
std::string str(const AR::Common::String& s) { return s.c_str(); }

// An empty node must succeed by itself, so every setting needs a usable default. Changing a
// default in the configuration means changing it here too.
TEST(CalibConfigTest, EmptyNodeGivesTheDefaultsAndDerivedValues) {
    VkTest::LogCapture capture;
    Root root("<VIOCalib/>");
    CalibConfig config(root.node);
    EXPECT_TRUE(config.isInit);
    EXPECT_EQ(1, config.skipFrames);
    EXPECT_EQ(-1, config.maxFrames);
    EXPECT_EQ("", str(config.mocapModeCalibrationFile));
    EXPECT_FLOAT_EQ(-1.0f, config.minMotionDurationSeconds);
    EXPECT_EQ(4, config.Validation.maxEmptyBins);
    EXPECT_FLOAT_EQ(25.0f, config.Validation.maxAccelThreshold);
    EXPECT_FLOAT_EQ(5.0f, config.RedundantPatternDetection.distanceBetweenDetections);
    EXPECT_FLOAT_EQ(9.79f, config.IMU.gravity);
    EXPECT_FLOAT_EQ(2.0f, config.IMU.smoothAccelSigma);
    EXPECT_EQ(8, config.Camera.model);
    EXPECT_NEAR(0.0093336f, config.DotPattern.dotRadius, 1e-7);
    EXPECT_NEAR(0.0186673f, config.DotPattern.largeDotRadius, 1e-7);
    // Shows where the rounded figure above comes from: the small radius is the default spacing
    // times a fixed ratio, and 0.043557 * 0.21428572 is about 0.0093336. The large radius is twice
    // that.
    EXPECT_FLOAT_EQ(0.043557f * 0.21428572f, config.DotPattern.dotRadius);
    EXPECT_EQ(34, config.DotPattern.dotsX);
    EXPECT_EQ(24, config.DotPattern.dotsY);
    EXPECT_EQ(17, config.DotPattern.apexDotIndexX);
    EXPECT_EQ(13, config.DotPattern.apexDotIndexY);
    EXPECT_EQ(AR::Math::Vec3F(0.0f, -1.0f, 0.0f), config.DotPattern.gravityDirection_p);
    EXPECT_FLOAT_EQ(0.2f, config.DotPatternDetector.minBigDotScore);
    EXPECT_EQ(15, config.DotPatternDetector.minPointsForEllipseFit);
    EXPECT_FALSE(config.DotPatternDetector.Logging.saveThresholdImages);
    EXPECT_EQ(40, config.Optimization.marginForComputingReconstructionErrorPixels);
    EXPECT_EQ("not_configured", str(config.Save.deviceId));
    EXPECT_EQ("gs1mp", str(config.Save.cameraModel));
    EXPECT_EQ("./debugCalibration", str(config.Save.debugSaveDir));
    EXPECT_EQ("./CalibrationResults.csv", str(config.Save.calibrationResultsCSV));
    EXPECT_EQ("./DetectionResults.csv", str(config.DotPatternDetector.Logging.detectionResultsCSV));
    EXPECT_FALSE(config.Save.hasDefaultOmbc());
    // The defaults must satisfy the range checks themselves. For example, gravity 9.79 lies
    // between 9.7 and 9.9, and twice the large radius, about 0.0373, stays below the spacing of
    // 0.043557.
    EXPECT_EQ(0, capture.allAsserts());
    EXPECT_EQ(1, capture.count("calibrationNode VIOCalib has 0 children"));
    EXPECT_EQ(1, capture.count("Dot spacing 0.043557m, small dot radius 0.009334m, large dot radius 0.018667m, "
                               "34 x 24 dots"));
}

// Without init the radii stay 0 and the derived paths stay empty, because these are worked out
// only after the XML has been read. Code that uses them therefore has to check isInit first.
TEST(CalibConfigTest, DefaultConstructedRecordHasUnderivedValues) {
    const CalibConfig config;
    EXPECT_FALSE(config.isInit);
    EXPECT_EQ(0.0f, config.DotPattern.dotRadius);
    EXPECT_EQ(0.0f, config.DotPattern.largeDotRadius);
    EXPECT_TRUE(config.Save.debugSaveDir.empty());
    EXPECT_TRUE(config.Save.calibrationResultsCSV.empty());
    EXPECT_TRUE(config.DotPatternDetector.Logging.detectionResultsCSV.empty());
}

// Each radius is derived separately when it is not configured. At spacing 0.02 the small one is
// 0.02 * 0.21428572 = 0.0042857 and the large one 0.0085714.
TEST(CalibConfigTest, RadiiFollowTheSpacingUnlessConfigured) {
    struct Case {
        const char* xml;
        float dotRadius, largeDotRadius;
    };
    // The second case sets only the small radius, and the large one still follows the spacing, not
    // the configured small value. In the third, -1 acts as not configured.
    const Case cases[] = {
        {"<VIOCalib><DotPattern dotSpacing=\"0.02\"/></VIOCalib>", 0.0042857f, 0.0085714f},
        {"<VIOCalib><DotPattern dotSpacing=\"0.02\" dotRadius=\"0.003\"/></VIOCalib>", 0.003f, 0.0085714f},
        {"<VIOCalib><DotPattern dotSpacing=\"0.02\" dotRadius=\"-1\" largeDotRadius=\"0.009\"/></VIOCalib>",
         0.0042857f, 0.009f},
    };
    for (const Case& c : cases) {
        Root root(c.xml);
        CalibConfig config(root.node);
        EXPECT_TRUE(config.isInit) << c.xml;
        EXPECT_NEAR(c.dotRadius, config.DotPattern.dotRadius, 1e-7) << c.xml;
        EXPECT_NEAR(c.largeDotRadius, config.DotPattern.largeDotRadius, 1e-7) << c.xml;
    }
}

// Fixes the order of reading. skipFrames comes before the bad maxFrames and keeps its 3, while the
// values after it are never reached.
TEST(CalibConfigTest, UnparsableValueStopsTheRead) {
    VkTest::LogCapture capture;
    Root root("<VIOCalib skipFrames=\"3\" maxFrames=\"many\" mocapModeCalibrationFile=\"x.xml\">"
              "<Camera model=\"2\"/></VIOCalib>");
    CalibConfig config;
    EXPECT_FALSE(config.init(root.node));
    EXPECT_FALSE(config.isInit);
    EXPECT_EQ(3, config.skipFrames);
    EXPECT_EQ(-1, config.maxFrames);
    EXPECT_EQ("", str(config.mocapModeCalibrationFile));
    // The XML asks for model 2, but the read stopped earlier, so the default remains. The radius
    // below is still 0 because the derivation did not run either.
    EXPECT_EQ(8, config.Camera.model);
    EXPECT_EQ(0.0f, config.DotPattern.dotRadius);
}

// Covers combinations in which each value is valid but the pair is not, so init must refuse them.
TEST(CalibConfigTest, FailingCombinations) {
    struct Case {
        const char* xml;
        bool ok;
        const char* errorLine;
    };
    const char* dirs = "Set Save.calibrationCSVDir (for persistant logs) to a different location to "
                       "Save.calibrationSaveDir (for logs for this device only).";
    const char* tbc = "If IMU.fixTbc then Save.defaultTbc must be provided";
    // Equal directories are refused for "out" but accepted for ".". A configured translation of "0
    // 0 0" satisfies fixTbc, so what counts is that a value was given, not that it differs from
    // zero.
    const Case cases[] = {
        {"<VIOCalib><Save calibrationSaveDir=\"out\" calibrationCSVDir=\"out\"/></VIOCalib>", false, dirs},
        {"<VIOCalib><Save calibrationSaveDir=\".\" calibrationCSVDir=\".\"/></VIOCalib>", true, nullptr},
        {"<VIOCalib><Save calibrationSaveDir=\"out\" calibrationCSVDir=\"csv\"/></VIOCalib>", true, nullptr},
        {"<VIOCalib><IMU fixTbc=\"true\"/></VIOCalib>", false, tbc},
        {"<VIOCalib><IMU fixTbc=\"true\"/><Save defaultTbc=\"0 0 0\"/></VIOCalib>", true, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps one row's messages out of the next row's count.
        VkTest::LogCapture capture;
        Root root(c.xml);
        CalibConfig config(root.node);
        EXPECT_EQ(c.ok, config.isInit) << c.xml;
        if (c.errorLine) {
            EXPECT_EQ(1, capture.countEnding(std::string("ERROR: ") + c.errorLine)) << c.xml;
        }
    }
    // The fixTbc failure is run once more to check that it also raises an assertion, which the
    // table above does not look at.
    Root fixed("<VIOCalib><IMU fixTbc=\"true\"/></VIOCalib>");
    VkTest::LogCapture capture;
    CalibConfig config(fixed.node);
    EXPECT_EQ(1, capture.asserts("0"));
}

// The CSV paths come from calibrationCSVDir and not from calibrationSaveDir, so logs meant to
// persist across devices stay apart from the files of one device.
TEST(CalibConfigTest, DerivedPathsAndTheirOverrides) {
    Root root("<VIOCalib><Save calibrationSaveDir=\"/data/dev\" calibrationCSVDir=\"/data/all\" "
              "debugSaveDir=\"/data/dbg\"/></VIOCalib>");
    CalibConfig config(root.node);
    ASSERT_TRUE(config.isInit);
    EXPECT_EQ("/data/dbg", str(config.Save.debugSaveDir));
    EXPECT_EQ("/data/all/CalibrationResults.csv", str(config.Save.calibrationResultsCSV));
    EXPECT_EQ("/data/all/DetectionResults.csv", str(config.DotPatternDetector.Logging.detectionResultsCSV));

    // A configured file name is used as it stands: r.csv gets no directory put in front. The debug
    // directory is not set here, so it is formed below calibrationSaveDir.
    Root overridden("<VIOCalib><Save calibrationSaveDir=\"/d\" calibrationResultsCSV=\"r.csv\"/>"
                    "<DotPatternDetector><Logging detectionResultsCSV=\"\"/></DotPatternDetector></VIOCalib>");
    CalibConfig other(overridden.node);
    ASSERT_TRUE(other.isInit);
    EXPECT_EQ("/d/debugCalibration", str(other.Save.debugSaveDir));
    EXPECT_EQ("r.csv", str(other.Save.calibrationResultsCSV));
    EXPECT_EQ("", str(other.DotPatternDetector.Logging.detectionResultsCSV));
}

// Values out of range are reported through an assertion, but init still succeeds and goes on with
// them, unlike the failing combinations above.
TEST(CalibConfigTest, RangeChecksReportAndGoOn) {
    struct Case {
        const char* xml;
        const char* expression;
    };
    // Each row is meant to trip the check it names. A large radius of 0.03 needs 0.06, more than
    // the default spacing of 0.043557. In the last row 2 * 0.01 fits the spacing, so it is the
    // order of the two radii that is wrong.
    const Case cases[] = {
        {"<VIOCalib><IMU gravity=\"9.5\"/></VIOCalib>", "IMU.gravity > 9.7f && IMU.gravity < 9.9f"},
        {"<VIOCalib><DotPattern dotSpacing=\"0.2\"/></VIOCalib>",
         "DotPattern.dotSpacing > 0.005f && DotPattern.dotSpacing < 0.15f"},
        {"<VIOCalib><DotPattern largeDotRadius=\"0.03\"/></VIOCalib>",
         "DotPattern.dotSpacing > 2*DotPattern.largeDotRadius"},
        {"<VIOCalib><DotPattern dotRadius=\"0.02\" largeDotRadius=\"0.01\"/></VIOCalib>",
         "DotPattern.largeDotRadius > DotPattern.dotRadius"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture capture;
        Root root(c.xml);
        CalibConfig config(root.node);
        EXPECT_TRUE(config.isInit) << c.xml;
        EXPECT_EQ(1, capture.asserts(c.expression)) << c.xml;
    }
    VkTest::LogCapture capture;
    Root good("<VIOCalib><IMU gravity=\"9.81\"/></VIOCalib>");
    CalibConfig config(good.node);
    EXPECT_FLOAT_EQ(9.81f, config.IMU.gravity);
    // This count has to be taken before the low value is read below, as the same capture is still
    // listening and would pick up that assertion.
    EXPECT_EQ(0, capture.allAsserts());
    Root low("<VIOCalib><IMU gravity=\"9.5\"/></VIOCalib>");
    CalibConfig kept(low.node);
    // The value is neither clamped nor replaced by the default after the report.
    EXPECT_FLOAT_EQ(9.5f, kept.IMU.gravity);
}

// Checks the limits on both sides of each axis, and that a refusal logs its reason exactly once.
TEST(CalibConfigTest, ApexIndexMustLeaveRoomForTheMarker) {
    struct Case {
        int dotsX, dotsY, ax, ay;
        bool ok;
    };
    // With 34 dots across, x indices 1 and 32 pass while 0 and 33 fail: one dot is needed on
    // either side. With 24 down, 2 and 23 pass while 1 and 24 fail: two rows before the apex and
    // none after it. The 4 x 5 grid applies the same limits to a small pattern.
    const Case cases[] = {
        {34, 24, 17, 13, true}, {34, 24, 1, 2, true},   {34, 24, 32, 23, true}, {34, 24, 0, 13, false},
        {34, 24, 33, 13, false}, {34, 24, 17, 1, false}, {34, 24, 17, 24, false}, {4, 5, 1, 2, true},
        // The smallest ints: no room, and no arithmetic that overflows on the way.
        {-2147483647 - 1, 24, 17, 13, false}, {34, -2147483647 - 1, 17, 13, false},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture capture;
        const std::string xml = "<VIOCalib><DotPattern dotsX=\"" + std::to_string(c.dotsX) + "\" dotsY=\"" +
                                std::to_string(c.dotsY) + "\" apexDotIndexX=\"" + std::to_string(c.ax) +
                                "\" apexDotIndexY=\"" + std::to_string(c.ay) + "\"/></VIOCalib>";
        Root root(xml);
        CalibConfig config(root.node);
        EXPECT_EQ(c.ok, config.isInit) << xml;
        EXPECT_EQ(c.ok ? 0 : 1, capture.count("leave no room for the marker dots")) << xml;
    }
}

// A grid of more dots a side than an image can show (8192 pixels at 4 pixels a
// dot) is refused with the key named, before anything is made for its cells.
TEST(CalibConfigTest, DotGridIsBoundedByWhatAnImageCanShow) {
    struct Case {
        int dotsX, dotsY;
        const char* error;
    };
    // 8192 / 4 gives the limit of 2048, which is itself allowed. In the last row both sides are
    // too large, but only dotsX is named, because the first refusal ends the check.
    const Case cases[] = {
        {2048, 2048, nullptr},
        {2049, 24, "ERROR: DotPattern.dotsX 2049 is more dots than an image can show: at most 2048 a side"},
        {34, 2049, "ERROR: DotPattern.dotsY 2049 is more dots than an image can show: at most 2048 a side"},
        {999999, 999999, "ERROR: DotPattern.dotsX 999999 is more dots than an image can show: at most 2048 a side"},
    };
    for (const Case& c : cases) {
        VkTest::LogCapture capture;
        const std::string xml = "<VIOCalib><DotPattern dotsX=\"" + std::to_string(c.dotsX) + "\" dotsY=\"" +
                                std::to_string(c.dotsY) + "\"/></VIOCalib>";
        Root root(xml);
        CalibConfig config(root.node);
        EXPECT_EQ(c.error == nullptr, config.isInit) << xml;
        // Counts the general wording as well as the exact line, so a second message about the
        // other axis would make the test fail.
        EXPECT_EQ(c.error ? 1 : 0, capture.count("is more dots than an image can show")) << xml;
        if (c.error) {
            EXPECT_EQ(1, capture.count(c.error)) << xml;
        }
    }
}

// Two misuses share one capture. Their assertions have different texts, so the counts do not mix.
TEST(CalibConfigTest, MissingNodeAndSecondInit) {
    VkTest::LogCapture capture;
    ConfigNode root;
    ASSERT_TRUE(root.setFromXMLString("<Config><Other/></Config>"));
    CalibConfig config;
    EXPECT_FALSE(config.init(root));
    EXPECT_EQ(1, capture.asserts("node"));

    Root good("<VIOCalib skipFrames=\"2\"/>");
    CalibConfig twice(good.node);
    ASSERT_TRUE(twice.isInit);
    // Copying carries over both the values and the initialised state, so a copy can be used
    // without another init.
    const CalibConfig copy(twice);
    EXPECT_TRUE(copy.isInit);
    EXPECT_EQ(2, copy.skipFrames);
    // A repeated init is reported by an assertion, yet it still returns true.
    EXPECT_TRUE(twice.init(good.node));
    EXPECT_EQ(1, capture.asserts("!isInit"));
}

// Either default by itself is enough for hasDefaultOmbc, although the name mentions only one.
// SaveCalibration relies on this when it falls back to the configured values for an IMU state that
// was not initialised.
TEST(CalibConfigTest, DefaultRotationOrTranslation) {
    struct Case {
        const char* xml;
        bool has;
    };
    const Case cases[] = {
        {"<VIOCalib/>", false},
        {"<VIOCalib><Save defaultTbc=\"0 0.01 0\"/></VIOCalib>", true},
        {"<VIOCalib><Save defaultOmbc=\"0 0 -0.1\"/></VIOCalib>", true},
    };
    for (const Case& c : cases) {
        Root root(c.xml);
        CalibConfig config(root.node);
        EXPECT_EQ(c.has, config.Save.hasDefaultOmbc()) << c.xml;
    }
}

}  // namespace
