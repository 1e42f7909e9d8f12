/*
 * Checks the camera's distortion models against independent double-precision formulas, and the
 * intrinsics, lookup tables and copies that go with them. A camera becomes usable through set,
 * which picks the model from the coefficients, derives the inverse values and builds the tables
 * that distort and undistort rely on. The parameterised tests send the same sample points through
 * each model in kModels, and the remaining tests fix single rules with hand-worked numbers. Log
 * output is captured where a refusal or a range error should be reported.
 */
#include "AR/CV/Camera.h"

#include "CVTestSupport.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using AR::CV::Camera;
using AR::Math::Vec2F;
using AR::Math::Vec8F;
using CVTest::Coefficients;
using VkTest::LogCapture;

namespace {

struct ModelCase {
    const char* name;
    // Serves both as the case number in referenceDistort and as the value expected from
    // getDistortionMode, so the two numberings must stay in step.
    int model;
    Coefficients c;
    // Passed to set explicitly, because the fish-eye model is not inferred from the coefficients.
    bool fishEye;
};

// One coefficient set per model, each monotone well beyond the image corners.
const ModelCase kModels[] = {
    {"linear", 0, {{0, 0, 0, 0, 0, 0, 0, 0}}, false},
    {"fieldOfView", 1, {{0.9, 0, 0, 0, 0, 0, 0, 0}}, false},
    {"radial2", 2, {{-0.2, 0.04, 0, 0, 0, 0, 0, 0}}, false},
    {"radial2Tangential", 3, {{-0.2, 0.04, 0.001, -0.002, 0, 0, 0, 0}}, false},
    {"radial3", 4, {{-0.2, 0.04, 0, 0, -0.002, 0, 0, 0}}, false},
    {"radial3Tangential", 5, {{-0.2, 0.04, 0.001, -0.002, -0.002, 0, 0, 0}}, false},
    {"rational", 6, {{-0.2, 0.03, 0, 0, 0.001, 0.05, 0.01, 0.002}}, false},
    {"rationalTangential", 7, {{-0.2, 0.03, 0.001, -0.002, 0.001, 0.05, 0.01, 0.002}}, false},
    {"fisheye", 8, {{-0.02, 0.003, -0.0005, 0.0001, 0, 0, 0, 0}}, true},
};

Vec8F toVec8(const Coefficients& c) {
    return Vec8F(float(c.d[0]), float(c.d[1]), float(c.d[2]), float(c.d[3]), float(c.d[4]), float(c.d[5]),
                 float(c.d[6]), float(c.d[7]));
}

Camera<float> makeCamera(const Coefficients& c, bool fishEye) {
    Camera<float> camera;
    camera.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), toVec8(c), fishEye);
    return camera;
}

// Points in normalised coordinates out to radius 1.1, in every quadrant.
std::vector<Vec2F> samplePoints() {
    // The offset of 0.01 keeps y from ever being zero, so the exact centre is not sampled. The
    // centre has its own checks in the fish-eye and field-of-view tests.
    std::vector<Vec2F> points;
    for (int i = -5; i <= 5; ++i) {
        for (int j = -5; j <= 5; ++j) {
            const float x = 0.15f * float(i);
            const float y = 0.13f * float(j) + 0.01f;
            if (x * x + y * y <= 1.21f) points.push_back(Vec2F(x, y));
        }
    }
    return points;
}

// An empty fixture that only carries the parameter; each TEST_P on it runs once per entry of
// kModels.
class CameraModels : public ::testing::TestWithParam<ModelCase> {};

}  // namespace

TEST(CameraModel, DefaultCameraHoldsTheStateBeforeSet) {
    const Camera<float> camera;
    EXPECT_FALSE(camera.isInitialised());
    EXPECT_EQ(camera.getDistortionMode(), AR::CV::MODE_LINEAR);
    EXPECT_EQ(camera.undistortionQuality, 0);
    EXPECT_EQ(camera.undistMaxIterations, 5u);
    EXPECT_EQ(camera.undistSecondPointIterations, 2u);
    EXPECT_EQ(camera.undistRatioMin, 0.9995f);
    EXPECT_EQ(camera.undistRatioMax, 1.0005f);
    // A first entry of -1 marks the table as not yet filled. After set with a field-of-view
    // coefficient it reads 0.
    EXPECT_EQ(camera.undistLUT[0], -1.0f);
    EXPECT_TRUE(camera.fovDistortLUT.empty());
    EXPECT_EQ(camera.maxIdealRadiusSq, 0.0f);
    EXPECT_EQ(camera.imageSize, Vec2F(0, 0));
    EXPECT_EQ(camera.focalLength, Vec2F(0, 0));
    EXPECT_EQ(camera.fovX, 0.0f);
}

TEST(CameraModel, SetInfersTheModelFromTheNonZeroCoefficients) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        Vec8F d;
        bool fishEye;
        AR::CV::DISTORTION_MODE expected;
    };
    // The highest group with a non-zero value decides: d[5] to d[7] select the rational model,
    // then d[4], then d[1], then d[0]. A non-zero d[2] or d[3] adds the tangential variant only
    // when the radial part has at least two terms, so with d[0] alone, or with no radial term, it
    // is ignored. NaN compares unequal to zero and counts as set. The fish-eye flag overrides all
    // of this.
    const Case cases[] = {
        {Vec8F(0, 0, 0, 0, 0, 0, 0, 0), false, AR::CV::MODE_LINEAR},
        {Vec8F(0, 0, 0.01f, 0.02f, 0, 0, 0, 0), false, AR::CV::MODE_LINEAR},
        {Vec8F(0.9f, 0, 0.01f, 0, 0, 0, 0, 0), false, AR::CV::MODE_1PARAM},
        {Vec8F(0.1f, 0.01f, 0, 0, 0, 0, 0, 0), false, AR::CV::MODE_2PARAMS},
        {Vec8F(0, 0.01f, 0, nan, 0, 0, 0, 0), false, AR::CV::MODE_4PARAMS},
        {Vec8F(0, 0, 0, 0, 0.001f, 0, 0, 0), false, AR::CV::MODE_3PARAMS},
        {Vec8F(0, 0, 0.001f, 0, 0.001f, 0, 0, 0), false, AR::CV::MODE_5PARAMS},
        {Vec8F(0, 0, 0, 0, 0, 0, 0.01f, 0), false, AR::CV::MODE_6PARAMS},
        {Vec8F(0, 0, 0, 0.002f, 0, 0, 0, 0.01f), false, AR::CV::MODE_8PARAMS},
        {Vec8F(0, 0, 0, 0, 0, 0, 0, 0), true, AR::CV::MODE_FISHEYE},
        {Vec8F(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f), true, AR::CV::MODE_FISHEYE},
    };
    for (const Case& c : cases) {
        Camera<float> camera;
        camera.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), c.d, c.fishEye);
        EXPECT_EQ(camera.getDistortionMode(), c.expected) << "coefficients " << c.d;
        EXPECT_TRUE(camera.isInitialised());
        EXPECT_EQ(camera.isFisheye(), c.fishEye);
        // Only the one-parameter model carries this table; for the others it stays empty.
        EXPECT_EQ(camera.fovDistortLUT.size(), c.expected == AR::CV::MODE_1PARAM ? 2048u : 0u);
        // All eight coefficients are kept as passed.
        for (size_t i = 0; i < 8; ++i) {
            const float a = camera.distortion.getItem(i);
            const float b = c.d.getItem(i);
            // NaN never equals itself, so the coefficient passed as NaN needs its own check.
            EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b)));
        }
    }
}

TEST(CameraModel, TangentialTermsAloneHaveNoEffect) {
    Camera<float> camera;
    camera.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), Vec8F(0, 0, 0.05f, 0.05f, 0, 0, 0, 0), false);
    // The model is linear here, so the point must come back bit for bit, not merely close.
    EXPECT_EQ(camera.distort(Vec2F(0.3f, -0.4f)), Vec2F(0.3f, -0.4f));
    EXPECT_EQ(camera.undistort(Vec2F(0.3f, -0.4f)), Vec2F(0.3f, -0.4f));
}

TEST(CameraModel, FisheyeWithoutCoefficientsIsTheEquidistantModel) {
    Camera<float> camera;
    camera.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), Vec8F(0, 0, 0, 0, 0, 0, 0, 0), true);
    const Vec2F p(0.6f, -0.8f);
    const Vec2F d = camera.distort(p);
    // The point (0.6, -0.8) has radius 1, so the scale is atan(1) / 1, about 0.785.
    const double s = std::atan(1.0) / 1.0;
    EXPECT_NEAR(d.getItem(0), 0.6 * s, 1e-6);
    EXPECT_NEAR(d.getItem(1), -0.8 * s, 1e-6);
    // At the centre and below r^2 = 1e-16 the point is returned unchanged.
    EXPECT_EQ(camera.distort(Vec2F(0, 0)), Vec2F(0, 0));
    EXPECT_EQ(camera.distort(Vec2F(5e-9f, 5e-9f)), Vec2F(5e-9f, 5e-9f));
}

TEST_P(CameraModels, DistortMatchesTheModelFormula) {
    const ModelCase& m = GetParam();
    const Camera<float> camera = makeCamera(m.c, m.fishEye);
    ASSERT_EQ(camera.getDistortionMode(), m.model);
    for (const Vec2F& p : samplePoints()) {
        double xd = 0;
        double yd = 0;
        CVTest::referenceDistort(m.model, m.c, p.getItem(0), p.getItem(1), xd, yd);
        const Vec2F d = camera.distort(p);
        // The reference runs in double and the camera in float, so the bound only leaves room for
        // float rounding and table interpolation.
        EXPECT_NEAR(d.getItem(0), xd, 2e-6) << m.name << " at " << p;
        EXPECT_NEAR(d.getItem(1), yd, 2e-6) << m.name << " at " << p;
    }
}

TEST_P(CameraModels, UndistortInvertsTheModelFormula) {
    const ModelCase& m = GetParam();
    Camera<float> camera = makeCamera(m.c, m.fishEye);
    // The 2e-5 bounds below are for this setting; the default quality is held only to 1e-3 in the
    // next test. It is set after the camera has been configured.
    camera.setUndistortionQuality(AR::CV::UNDISTORTION_QUALITY_HIGHEST);
    for (const Vec2F& p : samplePoints()) {
        double xd = 0;
        double yd = 0;
        CVTest::referenceDistort(m.model, m.c, p.getItem(0), p.getItem(1), xd, yd);
        // Ideal -> distorted (reference) -> ideal (camera).
        const Vec2F u = camera.undistort(Vec2F(float(xd), float(yd)));
        EXPECT_NEAR(u.getItem(0), p.getItem(0), 2e-5) << m.name << " at " << p;
        EXPECT_NEAR(u.getItem(1), p.getItem(1), 2e-5) << m.name << " at " << p;
        // And the camera's own round trip.
        const Vec2F back = camera.undistort(camera.distort(p));
        EXPECT_NEAR(back.getItem(0), p.getItem(0), 2e-5) << m.name << " at " << p;
        EXPECT_NEAR(back.getItem(1), p.getItem(1), 2e-5) << m.name << " at " << p;
    }
}

TEST_P(CameraModels, DefaultQualityStaysWithinItsBand) {
    const ModelCase& m = GetParam();
    const Camera<float> camera = makeCamera(m.c, m.fishEye);
    for (const Vec2F& p : samplePoints()) {
        const Vec2F back = camera.undistort(camera.distort(p));
        // The band is in normalised units: at a focal length of 400, 1e-3 is 0.4 pixels.
        EXPECT_NEAR(back.getItem(0), p.getItem(0), 1e-3) << m.name << " at " << p;
        EXPECT_NEAR(back.getItem(1), p.getItem(1), 1e-3) << m.name << " at " << p;
    }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AllModels, CameraModels, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST(CameraModel, UpdateInternalsDerivesInverseMatrixAndFieldOfView) {
    Camera<float> camera;
    // Focal lengths and principal point differ between the axes, so swapping x and y anywhere
    // would show.
    camera.set(Vec2F(640, 480), Vec2F(500, 400), Vec2F(300, 250), Vec8F(0, 0, 0, 0, 0, 0, 0, 0), false);
    EXPECT_FLOAT_EQ(camera.invImageSize.getItem(0), 1.0f / 640.0f);
    EXPECT_FLOAT_EQ(camera.invImageSize.getItem(1), 1.0f / 480.0f);
    EXPECT_FLOAT_EQ(camera.invFocalLength.getItem(0), 1.0f / 500.0f);
    EXPECT_FLOAT_EQ(camera.invFocalLength.getItem(1), 1.0f / 400.0f);
    const float K[9] = {500, 0, 300, 0, 400, 250, 0, 0, 1};
    // The last column is -cx / fx = -0.6 and -cy / fy = -0.625.
    const float Kinv[9] = {1.0f / 500, 0, -300.0f / 500, 0, 1.0f / 400, -250.0f / 400, 0, 0, 1};
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(camera.cameraMatrix.getItem(i / 3, i % 3), K[i]);
        EXPECT_NEAR(camera.invCameraMatrix.getItem(i / 3, i % 3), Kinv[i], 1e-7);
    }
    // The principal point is off centre, so the angle runs from the left edge at -300 to the right
    // edge at 640 - 300 = 340, about 1.14 radians. Doubling one half angle would be wrong.
    EXPECT_NEAR(camera.fovX, std::atan2(340.0, 500.0) - std::atan2(-300.0, 500.0), 1e-6);
    EXPECT_NEAR(camera.fovY, std::atan2(230.0, 400.0) - std::atan2(-250.0, 400.0), 1e-6);
}

TEST(CameraModel, SingularCameraMatrixGivesIdentityInverse) {
    Camera<float> camera;
    // A focal length of 0 makes the determinant zero, and the inverse falls back to the identity
    // instead of holding infinities.
    camera.set(Vec2F(640, 480), Vec2F(0, 400), Vec2F(320, 240), Vec8F(0, 0, 0, 0, 0, 0, 0, 0), false);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(camera.invCameraMatrix.getItem(r, c), r == c ? 1.0f : 0.0f);
    }
}

TEST(CameraModel, ChangeSizeRescalesIntrinsicsWithOneFocalFactor) {
    struct Case {
        Vec2F newSize;
        float cx, cy, fx, fy;
    };
    // The principal point scales per axis, but both focal lengths take the larger of the two
    // ratios, which keeps fx / fy unchanged. For 320x960 the ratios are 0.25 and 1: cx becomes
    // 165, cy stays 490 and the focal lengths stay 900 and 880. For 640x240 they are 0.5 and 0.25,
    // so the focal lengths are halved.
    const Case cases[] = {
        {Vec2F(640, 480), 330.0f, 245.0f, 450.0f, 440.0f},
        {Vec2F(640, 240), 330.0f, 122.5f, 450.0f, 440.0f},
        {Vec2F(320, 960), 165.0f, 490.0f, 900.0f, 880.0f},
    };
    for (const Case& c : cases) {
        Camera<float> camera;
        camera.set(Vec2F(1280, 960), Vec2F(900, 880), Vec2F(660, 490), Vec8F(-0.2f, 0.04f, 0, 0, 0, 0, 0, 0), false);
        const float lut = camera.undistLUT[700];
        const float maxIdeal = camera.maxIdealRadiusSq;
        ASSERT_TRUE(camera.changeSize(c.newSize));
        EXPECT_FLOAT_EQ(camera.principalPoint.getItem(0), c.cx);
        EXPECT_FLOAT_EQ(camera.principalPoint.getItem(1), c.cy);
        EXPECT_FLOAT_EQ(camera.focalLength.getItem(0), c.fx);
        EXPECT_FLOAT_EQ(camera.focalLength.getItem(1), c.fy);
        EXPECT_EQ(camera.imageSize, c.newSize);
        // The inverse must be derived again after the resize, or it would still belong to the old
        // focal length.
        EXPECT_FLOAT_EQ(camera.invFocalLength.getItem(0), 1.0f / c.fx);
        // Tables, model and radius limit stay as they were.
        EXPECT_EQ(camera.undistLUT[700], lut);
        EXPECT_EQ(camera.maxIdealRadiusSq, maxIdeal);
        EXPECT_EQ(camera.getDistortionMode(), AR::CV::MODE_2PARAMS);
    }
}

TEST(CameraModel, ChangeSizeRefusesNonPositiveSizes) {
    LogCapture log;
    Camera<float> camera;
    camera.set(Vec2F(1280, 960), Vec2F(900, 880), Vec2F(660, 490), Vec8F(0, 0, 0, 0, 0, 0, 0, 0), false);
    // Zero is refused as well as negative values, and one bad axis is enough. The checks below
    // show that a refused call leaves size and intrinsics untouched.
    EXPECT_FALSE(camera.changeSize(Vec2F(0, 480)));
    EXPECT_FALSE(camera.changeSize(Vec2F(640, -1)));
    EXPECT_EQ(log.count("Camera: Can not change size to smaller than 0.0"), 2);
    EXPECT_EQ(camera.imageSize, Vec2F(1280, 960));
    EXPECT_EQ(camera.focalLength, Vec2F(900, 880));
    EXPECT_EQ(camera.principalPoint, Vec2F(660, 490));
}

TEST(CameraModel, CopiesOwnTheirFieldOfViewTable) {
    Camera<float> source;
    source.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), Vec8F(0.9f, 0, 0, 0, 0, 0, 0, 0), false);
    Camera<float> copy(source);
    Camera<float> assigned;
    assigned = source;
    Camera<float> moved;
    moved = std::move(source);
    ASSERT_EQ(copy.fovDistortLUT.size(), 2048u);
    EXPECT_NE(copy.fovDistortLUT.begin(), source.fovDistortLUT.begin());
    EXPECT_NE(assigned.fovDistortLUT.begin(), source.fovDistortLUT.begin());
    // Moving copies: the source keeps its table.
    EXPECT_EQ(source.fovDistortLUT.size(), 2048u);
    EXPECT_EQ(moved.fovDistortLUT[1500], source.fovDistortLUT[1500]);
    const float before = copy.fovDistortLUT[1500];
    // The radius is about 1.24, entry 1266 of the table, so distort reads the copied table here
    // rather than computing the scale exactly.
    const Vec2F p(1.2f, 0.3f);
    const Vec2F before2 = copy.distort(p);
    // Rebuilds the source's table for another angle. If a copy shared the storage, its entries and
    // its distort results would change too.
    source.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), Vec8F(1.4f, 0, 0, 0, 0, 0, 0, 0), false);
    EXPECT_EQ(copy.fovDistortLUT[1500], before);
    EXPECT_EQ(copy.distort(p), before2);
    EXPECT_EQ(assigned.distort(p), before2);
    EXPECT_NE(source.distort(p), before2);
    EXPECT_EQ(std::memcmp(copy.undistLUT, assigned.undistLUT, sizeof(copy.undistLUT)), 0);
}

TEST(CameraModel, FieldOfViewTableInterpolatesAndIsExactElsewhere) {
    const Coefficients c = {{0.9, 0, 0, 0, 0, 0, 0, 0}};
    const Camera<float> camera = makeCamera(c, false);
    EXPECT_EQ(camera.fovDistortLUT[0], 0.0f);
    EXPECT_EQ(camera.undistLUT[0], 0.0f);
    // Table entry i holds the scale at ideal radius i / 1024.
    for (uint32_t i : {1u, 512u, 1024u, 2047u}) {
        const double r = i / 1024.0;
        double xd = 0;
        double yd = 0;
        CVTest::referenceDistort(1, c, r, 0, xd, yd);
        EXPECT_NEAR(camera.fovDistortLUT[i], xd / r, 1e-6) << i;
    }
    // Radius 1.5 is interpolated, radius 2.5 (beyond the table) computed exactly.
    for (float r : {1.5f, 1.50037f, 2.5f}) {
        double xd = 0;
        double yd = 0;
        CVTest::referenceDistort(1, c, r * 0.6, r * 0.8, xd, yd);
        const Vec2F d = camera.distort(Vec2F(r * 0.6f, r * 0.8f));
        EXPECT_NEAR(d.getItem(0), xd, 2e-6) << r;
        EXPECT_NEAR(d.getItem(1), yd, 2e-6) << r;
    }
}

TEST(CameraModel, FieldOfViewBelowOneTableStepUsesTheExactScale) {
    const Coefficients c = {{0.9, 0, 0, 0, 0, 0, 0, 0}};
    const Camera<float> camera = makeCamera(c, false);
    // Entry 0 is the validity marker (0), not the scale at the centre (about 1.07):
    // interpolating against it would roughly halve these points.
    for (float r : {1e-6f, 2e-4f, 9.7e-4f}) {
        double xd = 0;
        double yd = 0;
        CVTest::referenceDistort(1, c, r, 0, xd, yd);
        // Dividing by r compares scales; the plain difference would be tiny at these radii even if
        // the scale were badly wrong.
        EXPECT_NEAR(camera.distort(Vec2F(r, 0)).getItem(0) / r, xd / r, 1e-6) << r;
        // Undistortion below one step of distorted radius likewise.
        const Vec2F u = camera.undistort(Vec2F(float(xd), 0));
        EXPECT_NEAR(u.getItem(0) / r, 1.0, 1e-5) << r;
    }
}

TEST(CameraModel, FieldOfViewAngleOutsideItsRangeIsReportedOnEveryExactEvaluation) {
    for (float omega : {-0.2f, 3.2f}) {
        LogCapture log;
        Camera<float> camera;
        camera.set(Vec2F(640, 480), Vec2F(400, 400), Vec2F(320, 240), Vec8F(omega, 0, 0, 0, 0, 0, 0, 0), false);
        EXPECT_EQ(camera.getDistortionMode(), AR::CV::MODE_1PARAM);
        // One ERROR line per exact distortion while the table is built.
        EXPECT_EQ(log.count("omega out of bounds in 1 param fisheye model"), 2047) << omega;
        EXPECT_GE(log.asserts("omega > 0 && omega < AR_PI"), 2 * 2047) << omega;
        // Drops the messages from building the tables, so that the counts below belong to the
        // single distort call.
        log.clear();
        // The computation goes on: an exact evaluation beyond the table.
        camera.distort(Vec2F(2.5f, 0));
        EXPECT_EQ(log.count("omega out of bounds in 1 param fisheye model"), 1);
        EXPECT_EQ(log.asserts("omega > 0 && omega < AR_PI"), 1);
    }
}

TEST(CameraModel, FieldOfViewCoefficientNearTheCentreChecksTheAngleTwice) {
    LogCapture log;
    // One call near the centre reports the bad angle twice, yet still returns a usable scale. The
    // expected value is the formula at radius 1e-8, about 1.02: the scale barely changes with so
    // small a radius, and the sign of the negative angle cancels between the tangent and the
    // division.
    const float s = Camera<float>::distort_1paramFishEyeCoefficient(1e-20f, -0.5f);
    EXPECT_EQ(log.count("omega out of bounds in 1 param fisheye model"), 2);
    EXPECT_NEAR(s, std::atan(2e-8 * std::tan(-0.25)) / -0.5 / 1e-8, 1e-5);
}
