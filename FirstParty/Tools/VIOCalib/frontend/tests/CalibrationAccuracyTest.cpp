// The accuracy measurement: comparisons of two calibrations on the depth grid
// (figures against a double-precision model of pinhole rigs, images and their
// grey levels, thresholds and reasons) and the reconstruction of target dots in
// held-out frames, with the random pairs against the standard Mersenne Twister.
#include "VIOCalib/frontend/EstimateCalibration3DAccuracy.h"
#include "VIOCalib/frontend/Util.h"

#include "DetectorTestSupport.h"
#include "SyntheticCapture.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using VIOCalib::MeasureCalibrationAccuracy;

// With these sizes the grid has x = 20, 60, ..., 620 and y = 20, 60, ..., 380, so 16 x 10 = 160
// points. The counts of 160 in the tests depend on both values.
const int W = 640;
const int H = 400;

// A pinhole, or with k1 the radial model 1 + k1 r^2 + K2 r^4.
const float K2 = 0.001f;

// Both axes share f and the principal point is the image centre, so the hand-computed models below
// need only f, w and h. With k1 = 0 the K2 term is dropped as well, which leaves a pure pinhole.
VIO::IntrinsicCamera lens(float f, float k1 = 0.0f, int w = W, int h = H) {
    VIO::IntrinsicCamera camera;
    camera.set(AR::Math::Vec2F(float(w), float(h)), AR::Math::Vec2F(f, f), AR::Math::Vec2F(w * 0.5f, h * 0.5f),
               AR::Math::Vector<float, 8>(k1, k1 != 0.0f ? K2 : 0.0f, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    return camera;
}

// Camera 1 baseline metres along camera 0's x axis, parallel to it.
VIO::FullStereoCameraCalibration rig(const VIO::IntrinsicCamera& left, const VIO::IntrinsicCamera* right = nullptr,
                                     float baseline = 0.08f) {
    // Without a right camera the result is a mono rig of one entry. Camera 0 is the reference,
    // with identity extrinsics.
    VIO::FullStereoCameraCalibration out;
    out.push_back(VIO::FullCamera(left, AR::Math::SE3<float>(), 0));
    if (right) {
        // The transform takes reference coordinates to camera 1, so a camera centre at +baseline
        // needs a translation of -baseline. With 0.08 m and f = 320, a point 1 m ahead of camera 0
        // appears 0.08 * 320 = 25.6 pixels further left in camera 1.
        const AR::Math::SE3<float> e(AR::Math::Matrix<float, 3, 3>(AR::Math::IdentityMatrix(3)),
                                     AR::Math::Vec3F(-baseline, 0.0f, 0.0f));
        out.push_back(VIO::FullCamera(*right, e, 1));
    }
    return out;
}

// Shared set-up of the tests: a temporary directory for the debug images, the configuration, and a
// report that the code under test fills. Members are built in the order of their declaration, so
// config must stay ahead of spec, which is constructed from it, and dir outlives both on
// destruction.
struct Fixture {
    explicit Fixture(int numCameras = 2, int width = W, int height = H)
        : config(VIOCalibTest::makeConfig()), spec(config.DotPattern), report("test") {
        config.Save.debugSaveDir = dir.dir().c_str();
        // The cameras start with equal sizes. A test that needs unequal ones changes its entry
        // before it builds the object under test.
        for (int c = 0; c < numCameras; ++c) {
            VIOCalib::ImageConfig ic;
            ic.width = width;
            ic.height = height;
            imageConfigs.push_back(ic);
        }
    }
    // Returns the first statistic with exactly this name. A missing one is recorded as a test
    // failure and gives -1, so the test runs on and shows its other mismatches too.
    float stat(const std::string& name) const {
        for (const auto& s : report.getStats())
            if (name == s.first.c_str()) return s.second;
        ADD_FAILURE() << "no statistic " << name;
        return -1.0f;
    }
    // Asks for a statistic without failing the test, for cases where its absence is the expected
    // result.
    bool hasStat(const std::string& name) const {
        for (const auto& s : report.getStats())
            if (name == s.first.c_str()) return true;
        return false;
    }
    // The reasons come as one string, each closed by a newline. Comparing the whole string
    // therefore also proves that no further reason was added.
    std::string reasons() { return report.getFailureReasons().c_str(); }
    AR::CV::Image8 readBack(const std::string& name) const { return VIOCalibTest::readPGM(dir.path(name)); }

    VkTest::TempDir dir;
    VIOCalib::CalibConfig config;
    VIOCalib::DotPatternSpec spec;
    VIOCalib::ImageConfigs imageConfigs;
    VIOCalib::CalibrationReport report;
};

std::string g(double value) {
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// The grid of testAccuracy for a w x h image.
std::vector<std::pair<int, int>> grid(int w, int h) {
    // Points come column by column: (20, 20), (20, 60) and so on. The test of the bent lens relies
    // on (20, 20) being the first. A side shorter than 40 pixels gives an empty grid.
    std::vector<std::pair<int, int>> points;
    for (int x = 20; x <= w - 20; x += 40)
        for (int y = 20; y <= h - 20; y += 40) points.push_back(std::make_pair(x, y));
    return points;
}

// Mid-point of the rays o0 + s d0 and o1 + t d1 in double precision.
void midpoint(const double o0[3], const double d0[3], const double o1[3], const double d1[3], double out[3]) {
    // Solves for the ray parameters s and t at which the two rays are closest. The rays must not
    // be parallel, as den would then be zero. Example: o0 = 0, d0 = (0, 0, 1), o1 = (0.08, 0, 0),
    // d1 = (-0.08, 0, 1) give a = b = 1, c = 1.0064, d = 0, e = 0.0064, so den = 0.0064, s = t = 1
    // and the result is (0, 0, 1).
    const double w[3] = {o0[0] - o1[0], o0[1] - o1[1], o0[2] - o1[2]};
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const double a = dot(d0, d0), b = dot(d0, d1), c = dot(d1, d1), d = dot(d0, w), e = dot(d1, w);
    const double den = a * c - b * b;
    const double s = (b * e - c * d) / den, t = (a * e - b * d) / den;
    for (int i = 0; i < 3; ++i) out[i] = 0.5 * ((o0[i] + s * d0[i]) + (o1[i] + t * d1[i]));
}

// The mean 3-D error of testAccuracy at depth d for a pinhole rig (focal f,
// baseline b) against a tested rig that differs in the left focal length (fl)
// and the baseline (bt).
double pinholeMean3DError(double f, double b, double fl, double bt, double d) {
    // Each grid pixel is lifted to depth d with the true left camera and projected into the true
    // right one. The two pixels are then triangulated with the tested rig, and the distance to the
    // starting point is averaged. The right focal length is f in both rigs, so the error comes
    // from fl and bt alone.
    double sum = 0;
    int n = 0;
    for (const auto& p : grid(W, H)) {
        const double u = (p.first - W / 2.0) / f, v = (p.second - H / 2.0) / f;
        const double P[3] = {u * d, v * d, d};
        // The left pixel is the grid point itself, so only the right one has to be computed. For
        // (300, 180) at 1 m with f = 320 and b = 0.08: P x = -0.0625 and x1 = (-0.0625 - 0.08) *
        // 320 + 320 = 274.4.
        const double x1 = (P[0] - b) / d * f + W / 2.0, y1 = P[1] / d * f + H / 2.0;
        const double o0[3] = {0, 0, 0}, d0[3] = {(p.first - W / 2.0) / fl, (p.second - H / 2.0) / fl, 1};
        const double o1[3] = {bt, 0, 0}, d1[3] = {(x1 - W / 2.0) / f, (y1 - H / 2.0) / f, 1};
        double Q[3];
        midpoint(o0, d0, o1, d1, Q);
        sum += std::sqrt((Q[0] - P[0]) * (Q[0] - P[0]) + (Q[1] - P[1]) * (Q[1] - P[1]) + (Q[2] - P[2]) * (Q[2] - P[2]));
        ++n;
    }
    return sum / n;
}

// Colours as the PGM writer turns them into grey.
const int RED_GREY = 63, DARK_RED_GREY = 32, GREEN_GREY = 159, BLUE_GREY = 31;

// Counts exact matches only, without a tolerance, so the grey values must be just what the writer
// produces for the drawn colours.
int countGrey(const AR::CV::Image8& image, int value) {
    int n = 0;
    for (int y = 0; y < image.size().getItem(1); ++y)
        for (int x = 0; x < image.size().getItem(0); ++x) n += image.at(x, y) == value;
    return n;
}

TEST(CalibrationAccuracyTest, IdenticalCalibrationsGiveZeroErrorsOnTheWholeGrid) {
    Fixture fx;
    // Each test that reads images back from the directory switches this on first.
    fx.config.Optimization.saveXValImages = true;
    const VIO::IntrinsicCamera camera = lens(320.0f);
    const VIO::FullStereoCameraCalibration same = rig(camera, &camera);
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    VkTest::LogCapture log;
    EXPECT_TRUE(accuracy.testAccuracy(same, same, "Same", &fx.report));
    EXPECT_NEAR(0.0f, fx.stat("Z_Same_meanIntrinsicErr_px"), 1e-3f);
    EXPECT_NEAR(0.0f, fx.stat("Z_Same_mean3DErr_m"), 1e-5f);
    EXPECT_EQ("", fx.reasons());
    // 16 x 10 points at every depth, both cameras.
    for (const char* depth : {"0.5", "1", "1.5", "2"}) {
        EXPECT_EQ(1, log.countStartingWith(std::string("AR DEBUG: Same-Depth") + depth + " Extrinsic/3D error (m) mean "))
            << depth;
        // No disc: every error is below a centimetre.
        const AR::CV::Image8 image = fx.readBack(std::string("Same-ExtinsicAccuracy-Depth") + depth + "m.pgm");
        EXPECT_EQ(W * H, countGrey(image, 0)) << depth;
    }
    // One line for each of the four depths, whereas the intrinsic error below is logged once for
    // each of the two cameras and not once per depth.
    EXPECT_EQ(4, log.count("m, count 160"));
    EXPECT_EQ(2, log.count("Same Intrinsic error mean "));
    EXPECT_EQ(2, log.count("px, count 160"));
    // The intrinsic images: a blue plus at every grid point, its centre green
    // (the error line of zero length).
    const AR::CV::Image8 cam0 = fx.readBack("Same-IntinsicAccuracy-Cam0.pgm");
    // A plus has five pixels. The green error line is drawn over its centre, which leaves four
    // blue arms per point. Points 40 pixels apart keep the pluses from overlapping, so the totals
    // are exact multiples of 160.
    EXPECT_EQ(160, countGrey(cam0, GREEN_GREY));
    EXPECT_EQ(4 * 160, countGrey(cam0, BLUE_GREY));
    for (const auto& p : grid(W, H)) {
        EXPECT_EQ(GREEN_GREY, cam0.at(p.first, p.second));
        EXPECT_EQ(BLUE_GREY, cam0.at(p.first - 1, p.second));
        EXPECT_EQ(BLUE_GREY, cam0.at(p.first, p.second + 1));
    }
    // One image per camera: the second camera has its own, and no third is written.
    EXPECT_TRUE(VkTest::TempDir::exists(fx.dir.path("Same-IntinsicAccuracy-Cam1.pgm")));
    EXPECT_FALSE(VkTest::TempDir::exists(fx.dir.path("Same-IntinsicAccuracy-Cam2.pgm")));
    EXPECT_EQ(1, log.countEnding("DEBUG: Saving " + fx.dir.path("Same-ExtinsicAccuracy-Depth0.5m.pgm")));
}

// The tested lens bends points inward (k1 = -0.3, k2 = 0.001): the intrinsic error of each
// grid point follows from the model alone; corners it cannot distort are marked
// dark red, and a reference lens that cannot lift a corner marks it red.
TEST(CalibrationAccuracyTest, IntrinsicErrorsAndTheirImages) {
    Fixture fx(1);
    fx.config.Optimization.saveXValImages = true;
    // The bend moves points by tens of pixels. The limit is raised so that the comparison passes
    // and the figures and images can be checked.
    fx.config.Optimization.intrinsicErrorXvalThresholdPixels = 100.0f;
    const VIO::IntrinsicCamera pinhole = lens(320.0f);
    const VIO::IntrinsicCamera bent = lens(320.0f, -0.3f);
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    {
        VkTest::LogCapture log;
        EXPECT_TRUE(accuracy.testAccuracy(rig(pinhole), rig(bent), "Bent", &fx.report));
        // Error lines ten times 96 pixels long leave the image: clipped, not reported.
        EXPECT_EQ(0, log.asserts("nImage.isInside(nPt0) && nImage.isInside(nPt1)"));
        EXPECT_EQ(0, log.allAsserts());
    }

    double sum = 0;
    int n = 0;
    std::vector<std::pair<int, int>> outOfRange;
    for (const auto& p : grid(W, H)) {
        const double u = (p.first - 320.0) / 320.0, v = (p.second - 200.0) / 320.0, r2 = u * u + v * v;
        // Points outside the range in which the lens can distort are left out of the expected
        // mean, as they have no projection to compare. The corner (20, 20) has r2 = 0.879 + 0.316
        // = 1.195, while the radial curve of this lens already folds back near r2 = 1.118.
        if (!(float(u * u + v * v) < bent.maxRadSqForDistort)) {
            outOfRange.push_back(p);
            continue;
        }
        // s is the factor by which the lens pulls a point towards the centre, so the shift in
        // pixels is r * 320 * (1 - s). For (100, 60): r2 = 0.6641, s = 0.8012, and the shift is
        // 0.8149 * 320 * 0.1988 = 51.8 pixels.
        const double s = 1 - 0.3 * r2 + K2 * r2 * r2;
        sum += std::sqrt(r2) * 320.0 * (1 - s);
        ++n;
    }
    // Checks on the set-up itself: at least one point must be out of range, the corner read from
    // the image below must be among them, and enough points must remain for a meaningful mean.
    ASSERT_GT(outOfRange.size(), 0u);
    ASSERT_EQ(std::make_pair(20, 20), outOfRange.front());
    ASSERT_GT(n, 100);
    EXPECT_NEAR(sum / n, fx.stat("Z_Bent_meanIntrinsicErr_px"), 1e-3 * sum / n);
    EXPECT_EQ(0.0f, fx.stat("Z_Bent_mean3DErr_m"));

    const AR::CV::Image8 image = fx.readBack("Bent-IntinsicAccuracy-Cam0.pgm");
    // Error lines point inward: none reaches the corner's plus.
    EXPECT_EQ(DARK_RED_GREY, image.at(20, 20));
    EXPECT_EQ(DARK_RED_GREY, image.at(19, 20));
    EXPECT_EQ(DARK_RED_GREY, image.at(20, 19));
    // (100, 60) moves to (143.73, 87.83): the line ends ten times that far, at
    // (537.31, 338.29).
    EXPECT_EQ(GREEN_GREY, image.at(100, 60));
    EXPECT_EQ(BLUE_GREY, image.at(99, 60));
    EXPECT_EQ(BLUE_GREY, image.at(100, 59));
    EXPECT_EQ(GREEN_GREY, image.at(537, 338));

    // The reference itself cannot lift the corners.
    Fixture fr(1);
    // A second fixture keeps the report and the images of this run apart from those of the first.
    fr.config.Optimization.saveXValImages = true;
    fr.config.Optimization.intrinsicErrorXvalThresholdPixels = 100.0f;
    MeasureCalibrationAccuracy other(fr.config, fr.spec, fr.imageConfigs);
    VkTest::LogCapture log;
    // The first argument is the reference. Here its own lift from the pixel fails at the corner,
    // before the tested lens matters, which is why the mark is red and not dark red. Where the
    // lift works both lenses agree, so (300, 180) has a line of zero length with a green centre.
    EXPECT_TRUE(other.testAccuracy(rig(bent), rig(bent), "Lift", &fr.report));
    const AR::CV::Image8 lifted = fr.readBack("Lift-IntinsicAccuracy-Cam0.pgm");
    EXPECT_EQ(RED_GREY, lifted.at(20, 20));
    EXPECT_EQ(RED_GREY, lifted.at(20, 21));
    EXPECT_EQ(GREEN_GREY, lifted.at(300, 180));
    EXPECT_GT(log.countEnding("INFO: Unproject failed--probably just the image corner but possibly calibration "
                              "distortion parameters are bad"),
              0);
}

// A tested rig whose baseline is s times the true one places the point on the
// optical axis at s times its depth: 3-D error (s - 1) d.
TEST(CalibrationAccuracyTest, DepthDiscsInWholeCentimetres) {
    struct Case {
        float scale;
        bool drawn;
        AR::CV::Pixel24 colour;
    };
    // The errors at 1 m are 10.5 cm, 12 cm and 0.5 cm. The first two are both expected as discs of
    // radius 10 and differ only in colour; the third is below one whole centimetre and leaves the
    // image black. 10.5 lies midway between whole centimetres, so float rounding cannot change the
    // result.
    const Case cases[] = {{1.105f, true, {0, 255, 0}}, {1.12f, true, {255, 0, 0}}, {1.005f, false, {0, 0, 0}}};
    for (const Case& c : cases) {
        Fixture fx;
        const VIO::IntrinsicCamera camera = lens(320.0f);
        const VIO::FullStereoCameraCalibration reference = rig(camera, &camera, 0.08f);
        // At 1 m the axis point falls on x = 320 - 25.6 = 294.4 in camera 1. With the tested
        // baseline of 0.0884 m the same two rays meet at 0.0884 / 0.08 = 1.105 m, an error of
        // 0.105 m.
        const VIO::FullStereoCameraCalibration tested = rig(camera, &camera, 0.08f * c.scale);
        MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
        // The two camera images stay empty; only the depth image is allocated, and only that one
        // is examined.
        AR::CV::Image24 images[2];
        AR::CV::Image24 depthImage;
        ASSERT_TRUE(VIOCalib::makeImage(depthImage, AR::CV::PixelPos(W, H), AR::CV::Pixel24{0, 0, 0}));
        MeasureCalibrationAccuracy::ErrorStats stats(2);
        EXPECT_TRUE(accuracy.testAccuracyAtPoint(reference, tested, 1.0f, VIO::V2(320.0f, 200.0f), images, depthImage,
                                                 stats));
        EXPECT_EQ(1, stats.num3DMeasurements);
        EXPECT_NEAR(c.scale - 1.0f, stats.sum3DErrors, 1e-4f) << c.scale;
        // After a single measurement the sum and the maximum must be the same number.
        EXPECT_EQ(stats.sum3DErrors, stats.max3DError);
        EXPECT_EQ(1, stats.numIntrinsicMeasurements[0]);
        EXPECT_EQ(1, stats.numIntrinsicMeasurements[1]);
        int coloured = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const AR::CV::Pixel24& p = depthImage.at(x, y);
                coloured += p.r != 0 || p.g != 0 || p.b != 0;
            }
        if (!c.drawn) {
            EXPECT_EQ(0, coloured) << c.scale;
            continue;
        }
        // Radius 10: the pixels with dx^2 + dy^2 < 100.
        int expected = 0;
        // Offsets up to 9 are enough, because 10 * 10 is already not below 100. The count is 305
        // pixels.
        for (int dy = -9; dy <= 9; ++dy)
            for (int dx = -9; dx <= 9; ++dx) expected += dx * dx + dy * dy < 100;
        EXPECT_EQ(expected, coloured) << c.scale;
        const AR::CV::Pixel24& centre = depthImage.at(320, 200);
        EXPECT_EQ(c.colour.r, centre.r);
        EXPECT_EQ(c.colour.g, centre.g);
        EXPECT_EQ(c.colour.b, centre.b);
        // Pins the edge of the disc: dx = 9 gives 81 and is inside, dx = 10 gives 100 and is the
        // first pixel outside.
        EXPECT_EQ(c.colour.g, depthImage.at(329, 200).g);
        EXPECT_EQ(0, depthImage.at(330, 200).r + depthImage.at(330, 200).g);
    }
}

// At 2 m the left focal length 2% off fails the intrinsic test; the 3-D figure
// keeps the value of 1.5 m, and no 3-D reason is given.
TEST(CalibrationAccuracyTest, IntrinsicFailureAtTwoMetresKeepsTheFigureOfOnePointFive) {
    Fixture fx;
    // The tested focal length is 1.02 times the true one, so a pixel at distance r from the centre
    // moves by 0.02 r. At (20, 20) r is 349.9 and the shift 7.0 pixels; the mean over the grid is
    // well above this limit of 1.
    fx.config.Optimization.intrinsicErrorXvalThresholdPixels = 1.0f;
    const VIO::IntrinsicCamera camera = lens(320.0f);
    const VIO::IntrinsicCamera longer = lens(326.4f);
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    VkTest::LogCapture log;
    EXPECT_FALSE(accuracy.testAccuracy(rig(camera, &camera), rig(longer, &camera), "Long", &fx.report));

    double sum = 0;
    for (const auto& p : grid(W, H)) sum += 0.02 * std::hypot(p.first - 320.0, p.second - 200.0);
    const double meanIntrinsic = sum / 160;
    EXPECT_NEAR(meanIntrinsic, fx.stat("Z_Long_meanIntrinsicErr_px"), 1e-4);
    const double mean15 = pinholeMean3DError(320, 0.08, 326.4, 0.08, 1.5);
    const double mean2 = pinholeMean3DError(320, 0.08, 326.4, 0.08, 2.0);
    EXPECT_NEAR(mean15, fx.stat("Z_Long_mean3DErr_m"), 2e-6);
    // The figures of the two depths must differ by far more than the tolerance above, or that
    // check could not tell which of them was reported.
    EXPECT_GT(std::fabs(mean2 - mean15), 1e-3);
    // The depth of 2 m is still measured and logged; only its 3-D figure stays out of the report.
    EXPECT_EQ(1, log.count("Long-Depth2 Extrinsic/3D error (m) mean "));
    EXPECT_EQ("Cross-validation of intrinsics failed (inappropriate camera model selected?): mean error=" +
                  g(fx.stat("Z_Long_meanIntrinsicErr_px")) + " pixels > 1 pixels\n",
              fx.reasons());
}

TEST(CalibrationAccuracyTest, ExtrinsicThresholdFailsWithItsReason) {
    Fixture fx;
    fx.config.Optimization.extrinsicErrorXvalThresholdMeters = 0.01f;
    const VIO::IntrinsicCamera camera = lens(320.0f);
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    // With only the baseline changed, from 0.08 to 0.09, each reconstructed point is 9/8 of the
    // true one, so its error is one eighth of its distance from camera 0. On the axis at 0.5 m
    // that is 0.0625 m, over the limit of 0.01.
    EXPECT_FALSE(accuracy.testAccuracy(rig(camera, &camera, 0.08f), rig(camera, &camera, 0.09f), "Wide", &fx.report));
    // The first depth already fails: 0.5 m x 1/8.
    EXPECT_NEAR(pinholeMean3DError(320, 0.08, 320, 0.09, 0.5), fx.stat("Z_Wide_mean3DErr_m"), 1e-6);
    // The failure at the first depth ends the test before an intrinsic figure is added, so the
    // report holds the 3-D figure alone.
    EXPECT_FALSE(fx.hasStat("Z_Wide_meanIntrinsicErr_px"));
    EXPECT_EQ("Cross-validation of extrinsics failed: mean error=" + g(fx.stat("Z_Wide_mean3DErr_m")) + "m > 0.01m\n",
              fx.reasons());
}

TEST(CalibrationAccuracyTest, MonoHasNoThreeDFigure) {
    Fixture fx(1);
    // With a limit of zero a positive 3-D error would fail the test. A single camera must pass, as
    // its figure is exactly 0 and not above the limit.
    fx.config.Optimization.extrinsicErrorXvalThresholdMeters = 0.0f;
    const VIO::IntrinsicCamera camera = lens(320.0f);
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    // 321.6 is 1.005 times 320, so pixels move by 0.005 r, at most 1.75 pixels at the grid
    // corners.
    EXPECT_TRUE(accuracy.testAccuracy(rig(camera), rig(lens(321.6f)), "Mono", &fx.report));
    EXPECT_EQ(0.0f, fx.stat("Z_Mono_mean3DErr_m"));
    double sum = 0;
    for (const auto& p : grid(W, H)) sum += 0.005 * std::hypot(p.first - 320.0, p.second - 200.0);
    EXPECT_NEAR(sum / 160, fx.stat("Z_Mono_meanIntrinsicErr_px"), 1e-4);
}

TEST(CalibrationAccuracyTest, WithoutReportEveryTestPasses) {
    Fixture fx;
    // Limits of zero and a clearly different rig would fail each comparison if they were applied.
    // Passing nullptr for the report must give true all the same, even for input data without a
    // single frame.
    fx.config.Optimization.intrinsicErrorXvalThresholdPixels = 0.0f;
    fx.config.Optimization.extrinsicErrorXvalThresholdMeters = 0.0f;
    fx.config.Optimization.rel3DReconstructionErrorThreshold = 0.0f;
    const VIO::IntrinsicCamera camera = lens(320.0f);
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    EXPECT_TRUE(accuracy.testAccuracy(rig(camera, &camera), rig(lens(400.0f), &camera, 0.2f), "Off", nullptr));
    VIOCalib::CalibrationInputData none;
    VIOCalib::PatternTransforms poses;
    EXPECT_TRUE(accuracy.testAccuracyOnPatterns(rig(camera, &camera), none, "Off", VIOCalib::SubsetOfTimes(), poses,
                                                nullptr));
}

TEST(CalibrationAccuracyTest, GridRowsNeedFortyPixels) {
    struct Case {
        int height;
        int points;
    };
    // A row needs y <= height - 20. Height 39 allows none, as 20 > 19; 40 allows y = 20; 99 allows
    // 20 and 60; 140 allows 20, 60 and 100. With 16 columns that makes 0, 16, 32 and 48 points.
    for (const Case& c : {Case{39, 0}, Case{40, 16}, Case{99, 32}, Case{140, 48}}) {
        Fixture fx(1, W, c.height);
        MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
        VkTest::LogCapture log;
        const VIO::IntrinsicCamera camera = lens(320.0f, 0.0f, W, c.height);
        EXPECT_TRUE(accuracy.testAccuracy(rig(camera), rig(camera), "H", &fx.report));
        EXPECT_EQ(c.points > 0 ? 1 : 0, log.count("H Intrinsic error mean ")) << c.height;
        if (c.points > 0) {
            EXPECT_EQ(1, log.count("px, count " + std::to_string(c.points))) << c.height;
        }
        // This holds for the empty grid too: the figure is then 0 and not the result of dividing
        // by a count of zero, although no log line was written.
        EXPECT_NEAR(0.0f, fx.stat("Z_H_meanIntrinsicErr_px"), 1e-3f) << c.height;
    }
}

TEST(CalibrationAccuracyTest, RandomPairsFollowTheSeededTwister) {
    Fixture fx;
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    // The reference must start from the same seed and be drawn from exactly as often as the code
    // under test. One extra or missing draw would shift all later pairs.
    std::mt19937 reference(1);
    for (unsigned count : {2u, 3u, 2u, 7u, 100u, 1000u, 5u, 2u, 33u}) {
        for (int k = 0; k < 50; ++k) {
            // The start value is above all the counts used, so an index that was not written would
            // be noticed.
            unsigned indices[2] = {99999, 99999};
            accuracy.get2DistinctRandomIndices(count, indices);
            // Two draws make a pair: the first modulo count, the second modulo count - 1. If the
            // second equals the first it is replaced by count - 1, a value the second draw cannot
            // reach, so no redraw is needed. With count = 3 and first = 1, r = 0 gives 0 and r = 1
            // gives 2. With count = 2, r is 0 and the pair is (0, 1) or (1, 0).
            const unsigned first = unsigned(reference()) % count;
            const unsigned r = unsigned(reference()) % (count - 1);
            EXPECT_EQ(first, indices[0]);
            EXPECT_EQ(r == first ? count - 1 : r, indices[1]);
            EXPECT_NE(indices[0], indices[1]);
            EXPECT_LT(indices[1], count);
        }
    }
    // Fewer than two: reported, nothing drawn (no division by zero), the
    // sequence goes on where it was.
    for (unsigned count : {0u, 1u}) {
        VkTest::LogCapture log;
        // Starting from 5 shows that the refused call sets both indices to 0 and does not just
        // leave them alone.
        unsigned indices[2] = {5, 5};
        accuracy.get2DistinctRandomIndices(count, indices);
        EXPECT_EQ(1, log.asserts("maxIdx>=2"));
        EXPECT_EQ(0u, indices[0]);
        EXPECT_EQ(0u, indices[1]);
    }
    unsigned indices[2];
    accuracy.get2DistinctRandomIndices(10, indices);
    // The next draw of the reference still matches, so the two refused calls took nothing from the
    // generator.
    EXPECT_EQ(unsigned(reference()) % 10, indices[0]);
}

// Held-out frames of a generated stereo capture (ideal detections, no noise).
struct PatternFixture : Fixture {
    // The base is complete before capture is built, so config can be used here. Each frame gets an
    // identity pose, since the tests below rely only on whether a pose exists and is valid:
    // distances between dots do not depend on where the target stands.
    PatternFixture() : capture(settings(), config.DotPattern) {
        capture.idealCapture(spec, data);
        for (const auto& frame : data.patterns) {
            times.push_back(frame.first);
            poses.insert(std::make_pair(frame.first, VIOCalib::PosePtr(new VIOCalib::SE3PoseToOptimize(
                                                         AR::Math::SE3<float>(), VIO::FrameId(frame.first, 0)))));
        }
        // The first half is used by the calibration under test.
        for (size_t k = 0; k < times.size() / 2; ++k) used.insert(times[k]);
    }
    // Static because it is called while the object is still under construction. Without pixel
    // noise, errors in the reconstructed distances come from the rig under test and from float
    // rounding.
    static VIOCalibTest::CaptureSettings settings() {
        VIOCalibTest::CaptureSettings s;
        s.numCameras = 2;
        s.model = 2;
        s.focal = 320.0f;
        s.noisePixels = 0.0;
        s.distance = 0.6;
        s.stereoYaw = 0.0;
        s.fps = 20.0;
        s.motion.restSeconds = 0.1;
        s.motion.motionSeconds = 1.0;
        s.motion.rampSeconds = 0.2;
        s.endRestSeconds = 0.0;
        return s;
    }
    // The rig with its baseline scaled.
    VIO::FullStereoCameraCalibration scaledRig(float scale) const {
        // Works on a copy and scales only the translation of camera 1; its rotation is kept. The
        // camera centre is -R^T t, so it moves out by the same factor. The pixel rays do not
        // change, so all reconstructed points, and the distances between them, grow by that factor
        // too.
        VIO::FullStereoCameraCalibration r = capture.rig();
        AR::Math::SE3<float> e = r[1].getCamReferenceToLocal();
        e.translation() = e.translation() * scale;
        r[1].setExtrinsics(e);
        return r;
    }

    VIOCalibTest::SyntheticCapture capture;
    VIOCalib::CalibrationInputData data;
    VIOCalib::PatternTransforms poses;
    VIOCalib::SubsetOfTimes used;
    std::vector<AR::Common::TimeStamp> times;
};

TEST(CalibrationAccuracyTest, DotDistancesOfTheTrueRigMatchTheTarget) {
    PatternFixture fx;
    ASSERT_GT(fx.times.size(), 8u);
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    const VIO::FullStereoCameraCalibration truth = fx.capture.rig();
    const VIOCalib::Detected2DCalibPatterns& frame = fx.data.patterns.begin()->second;
    const VIOCalib::Dot3D& apex = fx.spec.dots[17][13];
    for (const auto& ij : std::vector<std::pair<int, int>>{{10, 8}, {20, 18}, {17, 12}, {8, 13}}) {
        const VIOCalib::Dot3D& other = fx.spec.dots[uint32_t(ij.first)][uint32_t(ij.second)];
        const VIOCalib::Dot3D* pair[2] = {&apex, &other};
        // The expected distance is taken in the target plane from the x and y of the dot
        // positions. It owes nothing to the cameras, so it is an independent measure of the
        // reconstruction.
        const double dx = apex.position_p.getItem(0) - other.position_p.getItem(0);
        const double dy = apex.position_p.getItem(1) - other.position_p.getItem(1);
        const double truthDistance = std::sqrt(dx * dx + dy * dy);
        EXPECT_NEAR(truthDistance, accuracy.reconstructDistanceBetweenPoints(truth, frame, pair),
                    2e-4 * truthDistance);
        const float wider = accuracy.reconstructDistanceBetweenPoints(fx.scaledRig(1.1f), frame, pair);
        EXPECT_NEAR(1.1 * truthDistance, wider, 2e-3 * truthDistance);
    }

    VkTest::LogCapture log;
    EXPECT_TRUE(accuracy.testAccuracyOnPatterns(truth, fx.data, "True", fx.used, fx.poses, &fx.report));
    EXPECT_LT(fx.stat("Z_True_meanRelError"), 2e-4f);
    // The fixture marks the first half, rounded down, as used, so an odd frame is held out. Each
    // held-out frame gives 100 random pairs: 21 frames would mean 10 used, 11 held out and 1100
    // tests.
    const size_t heldOut = fx.times.size() - fx.times.size() / 2;
    EXPECT_EQ(1, log.count("(" + std::to_string(100 * heldOut) + " tests)"));

    // A 10% longer baseline: about 10% longer distances, beyond 5%.
    EXPECT_FALSE(accuracy.testAccuracyOnPatterns(fx.scaledRig(1.1f), fx.data, "Wide", fx.used, fx.poses, &fx.report));
    const float mean = fx.stat("Z_Wide_meanRelError");
    // The distances are 1.1 times too long whichever dots are drawn, so the mean relative error is
    // near 0.1 and does not depend on the random pairs.
    EXPECT_NEAR(0.1f, mean, 0.01f);
    EXPECT_EQ("3D reconstruction accuracy test failed. Relative error=" + g(100.0f * mean) + " percent > 5 percent\n",
              fx.reasons());
}

TEST(CalibrationAccuracyTest, OnlyValidHeldOutFramesOfEveryCameraAreTested) {
    PatternFixture fx;
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    const size_t heldOut = fx.times.size() - fx.times.size() / 2;
    // One held-out pose invalid, one missing, one frame seen by one camera only.
    const AR::Common::TimeStamp invalid = fx.times[fx.times.size() - 1];
    const AR::Common::TimeStamp missing = fx.times[fx.times.size() - 2];
    const AR::Common::TimeStamp mono = fx.times[fx.times.size() - 3];
    // The three frames are the last ones, so they belong to the held-out half. Each is spoiled in
    // a different way, and together they must cost exactly 300 tests.
    fx.poses.find(invalid)->second->valid = false;
    fx.poses.erase(missing);
    fx.data.patterns.find(mono)->second.erase(1u);
    VkTest::LogCapture log;
    EXPECT_TRUE(accuracy.testAccuracyOnPatterns(fx.capture.rig(), fx.data, "Some", fx.used, fx.poses, &fx.report));
    EXPECT_EQ(1, log.count("(" + std::to_string(100 * (heldOut - 3)) + " tests)"));
    // The assert of the map lookup comes once, for the frame whose pose was erased.
    EXPECT_EQ(1, log.asserts("find(k) != end() && \"operator[] const can not insert non-existent keys\""));
}

// Nothing reconstructed: the test fails with its reason and adds no figure
// (no division by zero); without a report it passes.
TEST(CalibrationAccuracyTest, NoReconstructionFailsTheTest) {
    PatternFixture fx;
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    // An empty SubsetOfTimes stands for all frames being used, not for none. That is what leaves
    // nothing to test here.
    VkTest::LogCapture log;
    // Every frame used: none is held out.
    EXPECT_FALSE(accuracy.testAccuracyOnPatterns(fx.capture.rig(), fx.data, "All", VIOCalib::SubsetOfTimes(), fx.poses,
                                                 &fx.report));
    EXPECT_FALSE(fx.hasStat("Z_All_meanRelError"));
    EXPECT_EQ("3D reconstruction accuracy test failed: no held-out frame could be reconstructed\n", fx.reasons());
    // The case of no reconstruction is dealt with before the mean is formed, so the assert on the
    // count is not reached.
    EXPECT_EQ(0, log.asserts("numReconstructions>0"));
    EXPECT_TRUE(accuracy.testAccuracyOnPatterns(fx.capture.rig(), fx.data, "All", VIOCalib::SubsetOfTimes(), fx.poses,
                                                nullptr));
}

// A held-out frame whose cameras share one dot inside the margin gives no
// trial: no draw modulo zero.
TEST(CalibrationAccuracyTest, FrameWithOneCandidateGivesNoTrial) {
    PatternFixture fx;
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    VIOCalib::CalibrationInputData data;
    VIOCalib::Detected2DCalibPatterns frame;
    // Both cameras see the dots (3, 3) and (4, 3). The first lies at x = 300 and 280, well inside;
    // the second, at x = 20, falls into the excluded border. One candidate remains, and no pair
    // can be made of it.
    for (unsigned c = 0; c < 2; ++c) {
        VIOCalib::Detected2DCalibPattern d(fx.spec);
        d[AR::Math::Vec2I(3, 3)].assignDot(VIOCalib::DotPtr(
            new VIOCalib::DetectedDot(VIO::V2(300.0f - 20.0f * c, 200.0f), 20.0f, VIO::M2x2(0.1f, 0, 0, 0.1f))));
        // Inside the image, outside the 40-pixel band.
        d[AR::Math::Vec2I(4, 3)].assignDot(VIOCalib::DotPtr(
            new VIOCalib::DetectedDot(VIO::V2(20.0f, 200.0f), 20.0f, VIO::M2x2(0.1f, 0, 0, 0.1f))));
        frame.insert(std::make_pair(c, d));
    }
    // The last time is held out and has a valid pose, so the frame is rejected for its dots and
    // not for one of the earlier conditions.
    const AR::Common::TimeStamp t = fx.times.back();
    data.patterns.insert(std::make_pair(t, frame));
    VkTest::LogCapture log;
    EXPECT_FALSE(accuracy.testAccuracyOnPatterns(fx.capture.rig(), data, "One", fx.used, fx.poses, &fx.report));
    // The assert comes once and not 100 times: the frame is given up at the first refused draw.
    EXPECT_EQ(1, log.asserts("maxIdx>=2"));
    EXPECT_EQ("3D reconstruction accuracy test failed: no held-out frame could be reconstructed\n", fx.reasons());
}

TEST(CalibrationAccuracyTest, MarginBandOfEachCamera) {
    Fixture fx;
    // Unequal widths show that the band follows the size of the camera asked about.
    fx.imageConfigs[1].width = 320;
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    // Builds a detection whose only dot is in cell (2, 2), at the given pixel.
    auto detection = [&fx](float x, float y) {
        VIOCalib::Detected2DCalibPattern d(fx.spec);
        d[AR::Math::Vec2I(2, 2)].assignDot(
            VIOCalib::DotPtr(new VIOCalib::DetectedDot(VIO::V2(x, y), 20.0f, VIO::M2x2(0.1f, 0, 0, 0.1f))));
        return d;
    };
    const AR::Math::Vec2I cell(2, 2);
    struct Case {
        unsigned cam;
        float x, y;
        bool usable;
    };
    // The band includes its lower edge and excludes its upper one. Camera 0 accepts 40 <= x < 600
    // and 40 <= y < 360. Camera 1, 320 pixels wide, ends at x = 280.
    const Case cases[] = {{0, 40.0f, 40.0f, true},   {0, 39.99f, 100.0f, false}, {0, 599.99f, 359.99f, true},
                          {0, 600.0f, 100.0f, false}, {0, 100.0f, 360.0f, false}, {1, 279.99f, 100.0f, true},
                          {1, 280.0f, 100.0f, false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.usable, accuracy.useDetection(cell, c.cam, detection(c.x, c.y))) << c.cam << " " << c.x << " " << c.y;
    // A cell without a dot is simply not usable, even though the pattern holds a good dot
    // elsewhere.
    EXPECT_FALSE(accuracy.useDetection(AR::Math::Vec2I(3, 2), 0, detection(100.0f, 100.0f)));

    VIOCalib::Detected2DCalibPatterns both;
    both.insert(std::make_pair(0u, detection(100.0f, 100.0f)));
    both.insert(std::make_pair(1u, detection(100.0f, 100.0f)));
    EXPECT_TRUE(accuracy.detectionInBothImages(cell, both));
    // x = 290 would pass in camera 0 but is beyond the 280 of camera 1, so one unusable view is
    // enough to reject the dot.
    both.find(1u)->second = detection(290.0f, 100.0f);
    EXPECT_FALSE(accuracy.detectionInBothImages(cell, both));
    both.erase(1u);
    VkTest::LogCapture log;
    EXPECT_FALSE(accuracy.detectionInBothImages(cell, both));
    EXPECT_EQ(1, log.asserts("pattern.size()>=2"));
}

TEST(CalibrationAccuracyTest, LiftFailuresInsideTheImageAreLogged) {
    Fixture fx;
    const VIO::IntrinsicCamera bent = lens(320.0f, -0.3f);
    const VIO::FullStereoCameraCalibration r = rig(bent, &bent);
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    VIO::V3 point;
    struct Case {
        VIO::V2 left, right;
        int errors;
    };
    // The bent lens reaches at most about 225 pixels from the centre, and the failing points are
    // 290 to 304 pixels away, so none can be lifted. Whether this is logged depends on the
    // distance to the border: 60 pixels inside (x = 60 or 580) is an error, while 30 or 50 pixels
    // (x = 30 or 590) is accepted silently.
    const Case cases[] = {{VIO::V2(60.0f, 60.0f), VIO::V2(320.0f, 200.0f), 1},
                          {VIO::V2(30.0f, 200.0f), VIO::V2(320.0f, 200.0f), 0},
                          {VIO::V2(320.0f, 200.0f), VIO::V2(590.0f, 60.0f), 0},
                          {VIO::V2(320.0f, 200.0f), VIO::V2(580.0f, 60.0f), 1}};
    for (const Case& c : cases) {
        VkTest::LogCapture log;
        EXPECT_FALSE(accuracy.reconstructFromPixelPoints(r, c.left, c.right, point));
        EXPECT_EQ(c.errors, log.countEnding("ERROR: Distort in second calibration failed"));
    }
    // A point seen by both: in front, on the left ray.
    const VIO::IntrinsicCamera pinhole = lens(320.0f);
    const VIO::FullStereoCameraCalibration straight = rig(pinhole, &pinhole);
    // The pixels differ by 25.6, so the depth is 0.08 * 320 / 25.6 = 1 m and x = (352 - 320) / 320
    // = 0.1 m. In the last check the right pixel lies 25.6 to the other side, which would put the
    // point at -1 m.
    ASSERT_TRUE(accuracy.reconstructFromPixelPoints(straight, VIO::V2(352.0f, 200.0f), VIO::V2(326.4f, 200.0f), point));
    EXPECT_NEAR(1.0f, point.getItem(2), 1e-5f);
    EXPECT_NEAR(0.1f, point.getItem(0), 1e-6f);
    // Rays that meet behind the cameras.
    EXPECT_FALSE(accuracy.reconstructFromPixelPoints(straight, VIO::V2(320.0f, 200.0f), VIO::V2(345.6f, 200.0f), point));
}

// A tested calibration whose projections are not numbers fails the comparison.
TEST(CalibrationAccuracyTest, NotANumberErrorFailsTheComparison) {
    Fixture fx(1);
    MeasureCalibrationAccuracy accuracy(fx.config, fx.spec, fx.imageConfigs);
    VIO::FullStereoCameraCalibration broken = rig(lens(320.0f));
    VIO::IntrinsicCamera nan = lens(320.0f);
    // The focal length is overwritten after the camera was initialised, so only the projection is
    // spoiled and the other values stay those of a valid lens.
    nan.focalLength = AR::Math::Vec2F(std::nanf(""), std::nanf(""));
    broken[0] = VIO::FullCamera(nan, AR::Math::SE3<float>(), 0);
    VkTest::LogCapture log;
    // Comparisons with NaN are false, so a plain "mean > limit" would let this calibration pass.
    // The test demands a failure, with the figure written as nan. No limit is set here, so the 6
    // pixels in the reason are the configured default.
    EXPECT_FALSE(accuracy.testAccuracy(rig(lens(320.0f)), broken, "NaN", &fx.report));
    EXPECT_EQ("Cross-validation of intrinsics failed (inappropriate camera model selected?): mean error=nan pixels > "
              "6 pixels\n",
              fx.reasons());
}

}  // namespace
