// The epipolar pixel walk, the cleaning and judging of match-strength curves,
// and the sub-pixel maximum as a right-image measurement.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "VIO/testscene/PlaneScene.h"
#include "StereoTestSupport.h"
#include "VIO/stereo/Stereo.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace StereoTest;
using VIO::MatchStrengthVector;
using VIO::PixelCoordVector;
using VkTest::LogCapture;

// Feeds hand-made match-strength curves and epipolar lines to single stages of Stereo and compares
// the results with numbers worked out by hand. The stages follow the order of a match: a line
// becomes a list of pixels, the strengths along it are cleaned, the maximum is found and judged,
// and its fractional site becomes a position in the right image. Curve and pixel list run in
// parallel, so a site index means the same place in both. The fixtures share one parameter object
// that Stereo reads after init, so a test can switch settings between calls. Counters belong to a
// Stereo object and add up over its calls.
MatchStrengthVector curve(const std::vector<float>& values) {
    MatchStrengthVector s;
    for (float v : values) s.push_back(v);
    return s;
}

// Pixels (10 + 3i, 20 + i): any distinct positions do for the interpolation.
PixelCoordVector sitesFor(size_t n) {
    // Neighbouring sites differ by 3 in x and 1 in y, so a mix-up of the axes or a wrong fraction
    // shows in the result: site 1.75 lies at (15.25, 21.75).
    PixelCoordVector p;
    for (size_t i = 0; i < n; ++i) p.push_back(AR::Math::Vec2I(int(10 + 3 * i), int(20 + i)));
    return p;
}

// gtest builds a new fixture for each test, so a changed parameter or a raised counter does not
// reach the next test.
class StereoCurveTest : public ::testing::Test {
protected:
    // init gets a bare pointer, so params has to be filled before the body runs. The member order
    // below ensures that, and also destroys stereo before the parameters.
    StereoCurveTest() : params(makeParams()) { stereo.init(params.get()); }

    std::unique_ptr<VIO::SensorFusionParameters> params;
    Stereo stereo;
    Stereo::StereoFeatureMatch match;
};

// The cases pin down the order of judgement. An end site or a neighbour of a border marker cannot
// be the maximum, but an end site still counts as a rival: in the rising curve 120 at site 4 is
// chosen, and 130 at the end makes it ambiguous.
TEST_F(StereoCurveTest, MaximumSearchCases) {
    struct Case {
        const char* name;
        std::vector<float> strengths;
        bool accepted;
        float maxResponse;
        // The length counts the further sites of a plateau after its first one, so a single peak
        // has 0 and three equal sites have 2. Length 2 is still accepted and length 4 is too flat.
        int site, length;
        // Expected counter values. A rejected curve raises one of the three, an accepted curve
        // none.
        int tooWeak, flat, ambiguous;
    };
    const Case cases[] = {
        {"single peak", {0, 110, 0}, true, 110, 1, 0, 0, 0, 0},
        {"rising curve", {10, 50, 90, 110, 120, 130}, false, 120, 4, 0, 0, 0, 1},
        {"border neighbour", {-130, 120, 100}, false, 0, 0, 0, 1, 0, 0},
        {"plateau of 5", {0, 110, 110, 110, 110, 110, 0}, false, 110, 1, 4, 0, 1, 0},
        {"plateau of 3", {0, 110, 110, 110, 0}, true, 110, 1, 2, 0, 0, 0},
        {"plateau of 2", {0, 110, 110, 0}, true, 110, 1, 1, 0, 0, 0},
        {"end site below margin", {110, 50, 120, 10}, true, 120, 2, 0, 0, 0, 0},
        {"end site within margin", {117, 50, 120, 10}, false, 120, 2, 0, 0, 0, 1},
        {"weak", {0, 104, 0}, false, 104, 1, 0, 1, 0, 0},
        {"two sites", {120, 130}, false, 0, 0, 0, 1, 0, 0},
        {"empty", {}, false, 0, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        // A new object per case starts its counters at 0, so the expected counts hold for this
        // curve alone.
        Stereo local;
        local.init(params.get());
        // The start values of -1 appear in no expected result, so the checks also show that the
        // outputs are written on rejection and for an empty curve.
        float maxResponse = -1;
        int site = -1, length = -1;
        EXPECT_EQ(c.accepted, local.findMatchStrengthMaximum(curve(c.strengths), match, maxResponse, site, length))
            << c.name;
        EXPECT_EQ(c.maxResponse, maxResponse) << c.name;
        EXPECT_EQ(c.site, site) << c.name;
        EXPECT_EQ(c.length, length) << c.name;
        EXPECT_EQ(c.tooWeak, local.getStats().numFailBecauseTooWeak.load()) << c.name;
        EXPECT_EQ(c.flat, local.getStats().numFailBecauseFlatMax.load()) << c.name;
        EXPECT_EQ(c.ambiguous, local.getStats().numFailBecauseAmbiguous.load()) << c.name;
    }
}

// A maximum has to lie above 0 whatever the threshold. In {-5, -10, -5, -20} site 2 is higher than
// both neighbours and above -105, yet the curve counts as too weak and the site stays 0.
TEST_F(StereoCurveTest, WithoutAThresholdACurveWithoutAPeakIsStillTooWeak) {
    for (const int threshold : {0, -105}) {
        params->StereoCfg.minScoreForAcceptSAD = threshold;
        const std::vector<float> curves[] = {{0, 0, 0}, {-5, -10, -5, -20}, {-130, 120, 100}, {120, 130}};
        for (const std::vector<float>& strengths : curves) {
            Stereo local;
            local.init(params.get());
            float maxResponse = -1;
            int site = -1, length = -1;
            EXPECT_FALSE(local.findMatchStrengthMaximum(curve(strengths), match, maxResponse, site, length))
                << threshold << " " << strengths.size();
            EXPECT_EQ(0, site);
            EXPECT_EQ(1, local.getStats().numFailBecauseTooWeak.load());
        }
        // A peak above 0 is still taken.
        Stereo local;
        local.init(params.get());
        float maxResponse = -1;
        int site = -1, length = -1;
        EXPECT_TRUE(local.findMatchStrengthMaximum(curve({0, 3, 0}), match, maxResponse, site, length));
        EXPECT_EQ(1, site);
    }
}

// The same weak curve runs before and after the switch, so only the setting can account for the
// lines. The flag is set after init, which requires Stereo to look at the parameters at the time
// of the call.
TEST_F(StereoCurveTest, RejectionLinesOnlyWithDebugLogging) {
    LogCapture capture;
    float maxResponse;
    int site, length;
    stereo.findMatchStrengthMaximum(curve({0, 90, 0}), match, maxResponse, site, length);
    EXPECT_EQ(0, capture.count("REJECT"));
    params->StereoCfg.debugLogging = true;
    stereo.findMatchStrengthMaximum(curve({0, 90, 0}), match, maxResponse, site, length);
    stereo.findMatchStrengthMaximum(curve({0, 110, 110, 110, 110, 110, 0}), match, maxResponse, site, length);
    // 117 at the end site is too close to the peak of 120. The curve passes the strength and
    // flatness tests first, so this call logs only the ambiguity.
    stereo.findMatchStrengthMaximum(curve({117, 50, 120, 10}), match, maxResponse, site, length);
    EXPECT_EQ(1, capture.countEnding("DEBUG: Response too weak - REJECT"));
    EXPECT_EQ(1, capture.countEnding("DEBUG: Response too flat - REJECT"));
    EXPECT_EQ(1, capture.countEnding("DEBUG: Response ambiguous - REJECT"));
    // The summary line is matched up to its end, including the trailing blank, so a change in its
    // format breaks this check.
    EXPECT_EQ(1, capture.countEnding(
                     "DEBUG: matchStrengths.size()=4 maxResponse=120 maxResponseSite=2 maxResponseLength=0 "));
}

// A plateau has its maximum at site + length / 2, so two equal sites from site 1 give 1.5. A
// single peak uses the parabola through three values: for 100, 120, 60 the shift is (100 - 60) /
// (2 * (100 - 240 + 60)) = -0.25, giving site 1.75. The mirrored curve gives 2.25.
TEST_F(StereoCurveTest, InterpolationOfPeaksAndPlateaus) {
    struct Case {
        const char* name;
        std::vector<float> strengths;
        int site, length;
        float f;  // fractional site of the maximum
    };
    const Case cases[] = {
        {"symmetric peak", {0, 110, 0}, 1, 0, 1.0f},
        {"plateau of 3", {0, 110, 110, 110, 0}, 1, 2, 2.0f},
        {"plateau of 2", {0, 110, 110, 0}, 1, 1, 1.5f},
        {"parabola", {0, 100, 120, 60, 0}, 2, 0, 2.0f - 0.25f},
        {"parabola right", {0, 60, 120, 100, 0}, 2, 0, 2.25f},
    };
    for (const Case& c : cases) {
        const MatchStrengthVector s = curve(c.strengths);
        const PixelCoordVector p = sitesFor(s.size());
        const V2 result = stereo.interpolateMaxLocation(c.site, c.length, p, s);
        // The expected pixel is mixed from the two sites around the fraction. For 1.75, i0 is 1
        // and t is 0.75, so x = 0.25 * 13 + 0.75 * 16 = 15.25.
        const int i0 = int(std::floor(c.f));
        const float t = c.f - float(i0);
        // With t at 0 the next pixel is not read, so a whole site needs no right neighbour here.
        const float x = (1 - t) * float(p[uint32_t(i0)].getItem(0)) +
                        (t > 0 ? t * float(p[uint32_t(i0 + 1)].getItem(0)) : 0.0f);
        const float y = (1 - t) * float(p[uint32_t(i0)].getItem(1)) +
                        (t > 0 ? t * float(p[uint32_t(i0 + 1)].getItem(1)) : 0.0f);
        EXPECT_FLOAT_EQ(x, result.getItem(0)) << c.name;
        EXPECT_FLOAT_EQ(y, result.getItem(1)) << c.name;
    }
    // A peak that interpolates onto its site gives that pixel exactly.
    const MatchStrengthVector s = curve({0, 110, 0});
    const PixelCoordVector p = sitesFor(3);
    // EXPECT_EQ instead of the tolerant float comparison: a shift of zero must not add any
    // rounding error.
    EXPECT_EQ(float(p[1].getItem(0)), stereo.interpolateMaxLocation(1, 0, p, s).getItem(0));
    EXPECT_EQ(float(p[1].getItem(1)), stereo.interpolateMaxLocation(1, 0, p, s).getItem(1));
}

TEST_F(StereoCurveTest, InterpolationTraceLines) {
    LogCapture capture;
    params->StereoCfg.debugLogging = true;
    const MatchStrengthVector s = curve({0, 100, 120, 60, 0});
    // Peak 120 between 100 and 60 lies at site 1.75, between pixels (13, 21) and (16, 22). These
    // are the numbers in both trace lines.
    stereo.interpolateMaxLocation(2, 0, sitesFor(5), s);
    EXPECT_EQ(1, capture.countEnding(
                     "INFO: Responses 100.000000 120.000000 60.000000 maxResponseSite 2 maximum location 1.750000"));
    EXPECT_EQ(1, capture.countEnding("INFO: Interpolated 15.250000 21.750000 from 13.000000 21.000000 and "
                                     "16.000000 22.000000."));
    capture.clear();
    // A symmetric peak falls on its own site, so nothing is mixed and the line is missing even
    // with logging on.
    stereo.interpolateMaxLocation(1, 0, sitesFor(3), curve({0, 110, 0}));
    EXPECT_EQ(0, capture.count("Interpolated"));
}

// A dip is a site lower than both neighbours, and it is replaced by their mean: 2 between 10 and 9
// becomes 9.5. A site beside the -130 marker is never lower than it, so it stays. End sites have
// one neighbour and stay too.
TEST(StereoCurveCleaning, OneSiteDipsAreFilled) {
    struct Case {
        std::vector<float> in, out;
    };
    const Case cases[] = {
        {{10, 5, 10, 2, 9}, {10, 10, 10, 9.5f, 9}},
        {{10, 4, 6, 3, 8}, {10, 8, 6, 7, 8}},
        // The fill at site 1 skips site 2, though 5 is now a dip between 7.5 and 6.
        {{10, 4, 5, 6, 1, 9}, {10, 7.5f, 5, 6, 7.5f, 9}},
        {{-130, 5, 10}, {-130, 5, 10}},
        {{10, 5, -130}, {10, 5, -130}},
        {{4, 2}, {4, 2}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        MatchStrengthVector s = curve(c.in);
        VIO::remove1pxDips(s);
        // Stops the test on a wrong size, since the loop below indexes s by the expected length.
        ASSERT_EQ(c.out.size(), s.size());
        for (size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(c.out[i], s[uint32_t(i)]) << i;
    }
}

// The results must come from a copy of the input. Averaging in place would use 2.99997 instead of
// 3 at site 2, a difference these exact comparisons notice. For the same reason the expected
// values use the factor 0.33333 and not 1 / 3.
TEST(StereoCurveCleaning, ThreeSiteMeanUsesTheOriginalValues) {
    MatchStrengthVector s = curve({0, 3, 6, 9, -130, 5});
    VIO::filterMatchStrengths(s);
    EXPECT_EQ(0.0f, s[0]);
    EXPECT_EQ((0.0f + 3.0f + 6.0f) * 0.33333f, s[1]);
    EXPECT_EQ((3.0f + 6.0f + 9.0f) * 0.33333f, s[2]);
    // The right neighbour is the -130 marker, so 9 is kept. Otherwise the mean of 6, 9 and -130
    // would pull this site far below zero.
    EXPECT_EQ(9.0f, s[3]);  // a border neighbour
    // Only the neighbours must be valid: the border site itself is averaged.
    EXPECT_EQ((9.0f - 130.0f + 5.0f) * 0.33333f, s[4]);
    EXPECT_EQ(5.0f, s[5]);
    // Two sites are both ends, so there is no site with two neighbours and the curve stays as it
    // is.
    MatchStrengthVector two = curve({1, 2});
    VIO::filterMatchStrengths(two);
    EXPECT_EQ(1.0f, two[0]);
    EXPECT_EQ(2.0f, two[1]);
}

// ---- the pixel walk ----

TEST_F(StereoCurveTest, HorizontalLineOfAPinholeCamera) {
    const VIO::FullStereoCameraCalibration rig = pinholeRig();
    const Stereo::EpipolarLine line(V2(0.2f, 0.1f), V2(-0.1f, 0.1f), V2(-0.1f, 0.1f));
    // With a focal length of 256 and no distortion, one pixel is 1/256 in normalised coordinates.
    // This factor turns pixel steps into steps along the line.
    EXPECT_NEAR(1.0f / 256.0f, stereo.computeIdealToPixelAtPoint(line, rig[1].getIntrinsics()), 1e-6f);
    PixelCoordVector pixels;
    stereo.setupEpipolarLine(line, rig[1].getIntrinsics(), pixels);
    // From one pixel before 371.2 down to two pixels at or beyond 294.4, row 265.6.
    ASSERT_EQ(80u, pixels.size());
    for (uint32_t i = 0; i < pixels.size(); ++i) {
        // The near end lies at 320 + 0.2 * 256 = 371.2. One pixel before it is 372.2, which rounds
        // to 372, and 80 sites then end at column 293. The order runs from the near end towards
        // infinity.
        EXPECT_EQ(372 - int(i), pixels[i].getItem(0)) << i;
        EXPECT_EQ(266, pixels[i].getItem(1)) << i;
    }
    // Without distortion each step of one pixel reaches a new column, so all projected sites are
    // kept.
    EXPECT_EQ(80, stereo.getStats().numEpipolarLineSitesProjected.load());
    EXPECT_EQ(0, stereo.getStats().numSitesRedundent.load());
}

// With distortion the projected step is no longer exactly one pixel. The walk must still leave no
// gap and no repeated pixel.
TEST_F(StereoCurveTest, DistortedDiagonalLineIsAnEightConnectedChain) {
    const VIOTest::PlaneScene scene(2);
    const VIO::IntrinsicCamera& camera = scene.rig[1].getIntrinsics();
    const V2 from(-0.6f, -0.5f), to(0.55f, 0.3f);
    const Stereo::EpipolarLine line(from, to, to);
    PixelCoordVector pixels;
    stereo.setupEpipolarLine(line, camera, pixels);
    ASSERT_GE(pixels.size(), 3u);
    for (uint32_t i = 1; i < pixels.size(); ++i) {
        const int dx = std::abs(pixels[i].getItem(0) - pixels[i - 1].getItem(0));
        const int dy = std::abs(pixels[i].getItem(1) - pixels[i - 1].getItem(1));
        // The larger of the two differences is 0 for a repeated pixel and 2 or more for a gap, so
        // 1 excludes both and still allows diagonal steps.
        EXPECT_EQ(1, std::max(dx, dy)) << i;
    }
    V2 d;
    // The expected end pixels are computed separately: distort the normalised point, scale by the
    // focal length, add the principal point. The tolerances leave room for rounding and for the
    // walk reaching a little past both ends.
    ASSERT_TRUE(camera.tryDistort(from, d));
    const float x0 = d.getItem(0) * camera.focalLength.getItem(0) + camera.principalPoint.getItem(0);
    const float y0 = d.getItem(1) * camera.focalLength.getItem(1) + camera.principalPoint.getItem(1);
    EXPECT_LE(std::hypot(pixels[0].getItem(0) - x0, pixels[0].getItem(1) - y0), 2.0f);
    ASSERT_TRUE(camera.tryDistort(to, d));
    const float x1 = d.getItem(0) * camera.focalLength.getItem(0) + camera.principalPoint.getItem(0);
    const float y1 = d.getItem(1) * camera.focalLength.getItem(1) + camera.principalPoint.getItem(1);
    EXPECT_LE(std::hypot(pixels.back().getItem(0) - x1, pixels.back().getItem(1) - y1), 3.0f);
    const int projected = stereo.getStats().numEpipolarLineSitesProjected.load();
    // A site that gives no new pixel is counted as redundant and not stored, so both counts
    // together make up the projected sites.
    EXPECT_EQ(int(pixels.size()) + stereo.getStats().numSitesRedundent.load(), projected);
}

TEST_F(StereoCurveTest, LineWhoseFirstDistortionFailsStaysEmpty) {
    const VIOTest::PlaneScene scene(2);
    const Stereo::EpipolarLine line(V2(90.0f, 90.0f), V2(91.0f, 90.0f), V2(91.0f, 90.0f));
    PixelCoordVector pixels;
    // The old entry shows that the output is emptied even when the walk gives up at its first
    // point. Otherwise a caller would match along the pixels of an earlier line.
    pixels.push_back(AR::Math::Vec2I(1, 1));
    stereo.setupEpipolarLine(line, scene.rig[1].getIntrinsics(), pixels);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(1, stereo.getStats().numFailBecauseCannotDistort.load());
    EXPECT_EQ(0, stereo.getStats().numEpipolarLineSitesProjected.load());
}

// ---- the maximum as a measurement ----

class StereoMaxPosTest : public StereoCurveTest {
protected:
    StereoMaxPosTest() : rig(pinholeRig()) {}

    // The maximum at pixel (x, 266) of a three-site curve, on the line of row 265.6
    // whose infinity point has its pixel at x = 294.5.
    bool maxAt(int x, Stereo::StereoMaxPos& out) {
        PixelCoordVector p;
        // The pixels run from x + 1 to x - 1, in the same direction as the line, so site 1 is the
        // pixel asked for.
        for (int k = -1; k <= 1; ++k) p.push_back(AR::Math::Vec2I(x - k, 266));
        return stereo.interpolateStereoMax(1, 0, p, curve({0, 110, 0}), line, rig[1], frameOf(1), out);
    }

    VIO::FullStereoCameraCalibration rig;
    // Column 294.5 converted back to normalised coordinates, about -0.0996. It has to be declared
    // before the line, whose initialiser reads it.
    const V2 inf = V2((294.5f - 320.0f) / 256.0f, 0.1f);
    const Stereo::EpipolarLine line = Stereo::EpipolarLine(V2(0.2f, 0.1f), inf, inf);
};

TEST_F(StereoMaxPosTest, MaximumOnTheLineBecomesAMeasurement) {
    Stereo::StereoMaxPos maxPos;
    ASSERT_TRUE(maxAt(330, maxPos));
    // Pixel (330, 266) projected onto the line: normalised y 0.1, pixel row 265.6.
    EXPECT_NEAR(10.0f / 256.0f, maxPos.cam.getItem(0), 1e-6f);
    EXPECT_NEAR(0.1f, maxPos.cam.getItem(1), 1e-6f);
    EXPECT_NEAR(330.0f, maxPos.pix.getItem(0), 1e-3f);
    EXPECT_NEAR(265.6f, maxPos.pix.getItem(1), 1e-3f);
    EXPECT_TRUE(maxPos.frameId == frameOf(1));
    // 0.1 pixel back towards the near end of the line.
    EXPECT_NEAR(maxPos.cam.getItem(0) + 0.1f / 256.0f, maxPos.interpCamLoc_minusDelta.getItem(0), 1e-6f);
    EXPECT_NEAR(0.1f, maxPos.interpCamLoc_minusDelta.getItem(1), 1e-6f);
    // A variance of 1.5 square pixels, divided by the focal length squared to get normalised
    // units. It is equal in both directions and has no cross term.
    const float var = 1.5f / (256.0f * 256.0f);
    EXPECT_NEAR(var, maxPos.cov.getItem(0, 0), var * 1e-3f);
    EXPECT_NEAR(var, maxPos.cov.getItem(1, 1), var * 1e-3f);
    EXPECT_NEAR(0.0f, maxPos.cov.getItem(0, 1), var * 1e-3f);
}

TEST_F(StereoMaxPosTest, BeyondInfinityClampedWithinTwoPixelsElseRejected) {
    Stereo::StereoMaxPos clamped;
    ASSERT_TRUE(maxAt(293, clamped));  // 1.5 pixels beyond
    // Exact comparison, because a clamped maximum takes over the end point itself and not a value
    // computed near it.
    EXPECT_EQ(inf.getItem(0), clamped.cam.getItem(0));
    EXPECT_EQ(inf.getItem(1), clamped.cam.getItem(1));
    EXPECT_NEAR(294.5f, clamped.pix.getItem(0), 1e-3f);

    LogCapture capture;
    Stereo::StereoMaxPos rejected;
    EXPECT_FALSE(maxAt(292, rejected));  // 2.5 pixels beyond
    EXPECT_EQ(1, capture.countEnding("WARNING: Warning: maximum occurs significantly further along epipolar line "
                                     "than infinityDepth; reject bad match"));
    // 2.5 pixels is beyond the clamping limit but still below the 3 of the assertion, so only the
    // warning appears.
    EXPECT_EQ(0, capture.allAsserts());

    // Three pixels or more near the image centre also trip the assertion.
    capture.clear();
    // 3.5 pixels beyond. The point is about (-0.113, 0.1) with a squared norm near 0.023, well
    // below 0.64, so the first half of the condition cannot excuse the distance. The call still
    // returns false after the assertion is logged.
    EXPECT_FALSE(maxAt(291, rejected));
    EXPECT_EQ(1, capture.asserts("AR::Math::squaredNorm(maxPosition.cam) > AR::Math::sq(0.8) || pixelDist < 3"));
}

// Clamping itself does not depend on logging: both calls succeed, and only the second one writes
// the two lines.
TEST_F(StereoMaxPosTest, ClampTraceLineOnlyWithDebugLogging) {
    LogCapture capture;
    Stereo::StereoMaxPos out;
    ASSERT_TRUE(maxAt(293, out));
    EXPECT_EQ(0, capture.count("beyond the end of the epipolar line"));
    params->StereoCfg.debugLogging = true;
    ASSERT_TRUE(maxAt(293, out));
    EXPECT_EQ(1, capture.count("INFO: Stereo match is beyond the end of the epipolar line. Clamping"));
    EXPECT_EQ(1, capture.count("INFO: interpCamLoc_minusDelta="));
}

}  // namespace
