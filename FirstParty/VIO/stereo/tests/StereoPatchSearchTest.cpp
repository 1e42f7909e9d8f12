// The epipolar patch search: the SAD and NCC strengths of every patch size,
// the border sites, the patch warp's determinant and footprint, the patch
// size dispatch and the refused matching measures.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "VIO/testscene/PlaneScene.h"
#include "StereoTestSupport.h"
#include "VIO/stereo/Stereo.h"
#include "VIO/stereo/StereoPatchCompare.h"
#include "VkTest/LogCapture.h"

namespace {

using namespace StereoTest;
using AR::CV::PixelPos;
using VIO::StereoPatch;
using VkTest::LogCapture;

// Steps a linear congruential generator whose state wraps modulo 2^32 through unsigned overflow.
// The low bits of such a generator repeat with short periods, so the result drops the lowest
// eight. The caller's state advances, and equal seeds give equal sequences, which keeps the tests
// repeatable.
uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

template <int N>
StereoPatch<N> randomPatch(uint32_t seed) {
    StereoPatch<N> patch;
    for (int i = 0; i < N * N; ++i) patch.pixels()[i] = static_cast<unsigned char>(nextRandom(seed) & 255u);
    return patch;
}

// The lambda advances this function's own copy of the seed by reference, so the pixel values
// depend on the order in which makeImage visits the pixels, and the lambda must not outlive the
// call.
std::unique_ptr<AR::CV::Image8> randomImage(int w, int h, uint32_t seed) {
    return makeImage(w, h, [&seed](int, int) { return int(nextRandom(seed) & 255u); });
}

// Writes the patch into the image with its top-left pixel at (x0, y0), sample step s.
template <int N>
void paste(const StereoPatch<N>& patch, AR::CV::Image8& image, int x0, int y0, int s,
           int (*map)(int) = [](int v) { return v; }) {
    // No range is checked here: the caller keeps x0 + s * (N - 1) and y0 + s * (N - 1) inside the
    // image. With s = 2 the pixels between the samples keep their old content, so a window read at
    // step 1 would not see the copy.
    for (int v = 0; v < N; ++v)
        for (int u = 0; u < N; ++u) image.at(x0 + s * u, y0 + s * v) = static_cast<unsigned char>(map(patch.pixels()[v * N + u]));
}

// 127 - mean absolute difference, in double.
template <int N>
double referenceSad(const StereoPatch<N>& patch, const AR::CV::Image8& image, int x0, int y0) {
    // The sum consists of whole numbers and is exact in double, so only the final division rounds.
    // The result runs from 127 for equal blocks down to 127 - 255 = -128.
    double sum = 0;
    for (int v = 0; v < N; ++v)
        for (int u = 0; u < N; ++u) sum += std::fabs(double(patch.pixels()[v * N + u]) - double(image.at(x0 + u, y0 + v)));
    return 127.0 - sum / double(N * N);
}

// 128 x the correlation coefficient, in double.
template <int N>
double referenceNcc(const StereoPatch<N>& patch, const AR::CV::Image8& image, int x0, int y0, int s) {
    // The means need a pass of their own, because the second pass sums products of deviations from
    // them.
    double mp = 0, mq = 0;
    for (int v = 0; v < N; ++v)
        for (int u = 0; u < N; ++u) {
            mp += patch.pixels()[v * N + u];
            mq += image.at(x0 + s * u, y0 + s * v);
        }
    mp /= N * N;
    mq /= N * N;
    double spp = 0, sqq = 0, spq = 0;
    for (int v = 0; v < N; ++v)
        for (int u = 0; u < N; ++u) {
            const double p = patch.pixels()[v * N + u] - mp;
            const double q = image.at(x0 + s * u, y0 + s * v) - mq;
            spp += p * p;
            sqq += q * q;
            spq += p * q;
        }
    // A flat patch or window makes the divisor 0, so this reference serves textured windows only.
    // The flat cases below are compared with a constant instead.
    return 128.0 * spq / std::sqrt(spp * sqq);
}

// The strengths of the window centres listed, for patch side N and the measure.
template <int N>
std::vector<float> strengthsAt(int measure, const StereoPatch<N>& patch, const AR::CV::Image8& image,
                               const std::vector<AR::Math::Vec2I>& centres, int* outside = nullptr) {
    // Bypasses the epipolar search: the centres go straight into the workspace as line pixels, and
    // the strengths come back in the same order. A new Stereo for each call starts its counters
    // afresh, so the number of outside sites belongs to this call alone. The parameters are
    // declared first and so outlive the Stereo that was given their pointer.
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(N, measure);
    Stereo stereo;
    stereo.init(params.get());
    Stereo::ThreadWorkspace workspace;
    for (const AR::Math::Vec2I& c : centres) workspace.epipolarLinePixels.push_back(c);
    stereo.computeMatchStrengths(patch, image, workspace);
    if (outside) *outside = stereo.getStats().numSitesOutsideIm.load();
    return std::vector<float>(workspace.matchStrengths.begin(), workspace.matchStrengths.end());
}

template <int N>
void checkSadStrengths() {
    // Names the patch size in a failure message, since the assertions below are shared by all
    // instantiations.
    SCOPED_TRACE(N);
    const StereoPatch<N> patch = randomPatch<N>(N);
    std::unique_ptr<AR::CV::Image8> image = randomImage(96, 80, 7u * N);
    // The window centred on (60, 40) holds the patch itself.
    paste(patch, *image, 60 - N / 2, 40 - N / 2, 1);
    // For N = 26 the window around (45, 50) spans columns 32 to 57 and overlaps the pasted block,
    // which starts at column 47. That does no harm, because the reference reads the same image
    // after the paste.
    const std::vector<AR::Math::Vec2I> centres = {AR::Math::Vec2I(30, 30), AR::Math::Vec2I(45, 50),
                                                  AR::Math::Vec2I(60, 40)};
    const std::vector<float> s = strengthsAt<N>(3, patch, *image, centres);
    ASSERT_EQ(3u, s.size());
    for (size_t i = 0; i < 2; ++i)
        EXPECT_NEAR(referenceSad(patch, *image, centres[i].getItem(0) - N / 2, centres[i].getItem(1) - N / 2),
                    double(s[i]), 1e-4);
    // All differences are zero here, so the value must be exactly 127 and needs no tolerance.
    EXPECT_EQ(127.0f, s[2]);
}

// Runs the same four windows for measure 0, which samples adjacent pixels, and measure 4, which
// samples every second one. An exact copy must give 128, an inverted copy -128, a flat window 0
// and a random window the reference value.
template <int N>
void checkNccStrengths() {
    SCOPED_TRACE(N);
    const StereoPatch<N> patch = randomPatch<N>(3u * N);
    for (int step : {1, 2}) {
        const int measure = step == 1 ? 0 : 4;
        // Distance from a window's centre to its top-left sample. It doubles with the step: for N
        // = 8 it is 4 at step 1 and 8 at step 2, where the samples run from c - 8 to c + 6.
        const int h = step == 1 ? N / 2 : N;
        // Built anew for each step from the same seed, so that blocks pasted at step 1 do not
        // remain in the image used for step 2.
        std::unique_ptr<AR::CV::Image8> image = randomImage(320, 240, 11u * N);
        paste(patch, *image, 60 - h, 60 - h, step);
        // 255 - v flips the sign of each deviation from the mean but keeps its size, which turns a
        // correlation of 1 into -1.
        paste(patch, *image, 200 - h, 60 - h, step, [](int v) { return 255 - v; });
        for (int y = 170 - h; y < 170 + h; ++y)
            for (int x = 60 - h; x < 60 + h; ++x) image->at(x, y) = 90;
        const std::vector<AR::Math::Vec2I> centres = {AR::Math::Vec2I(60, 60), AR::Math::Vec2I(200, 60),
                                                      AR::Math::Vec2I(60, 170), AR::Math::Vec2I(200, 170)};
        const std::vector<float> s = strengthsAt<N>(measure, patch, *image, centres);
        EXPECT_NEAR(128.0f, s[0], 1e-3f) << "copy, step " << step;
        EXPECT_NEAR(-128.0f, s[1], 1e-3f) << "negative, step " << step;
        // A flat window has no variance, so the plain formula would divide 0 by 0. The strength is
        // defined as exactly 0 there, and a NaN would fail this comparison.
        EXPECT_EQ(0.0f, s[2]) << "flat window, step " << step;
        // No block was pasted around (200, 170), so this window holds random pixels and tests a
        // value between the extremes.
        EXPECT_NEAR(referenceNcc(patch, *image, 200 - h, 170 - h, step), double(s[3]), 1e-3) << "step " << step;
        // The free function gives the same value.
        const PixelPos window(200 - h, 170 - h);
        // The sample step is a template argument, so it has to be chosen between two
        // instantiations. The position passed is the top-left sample of the window, not its centre
        // as in the list above.
        const float direct = step == 1 ? VIO::getNCC_inefficient<StereoPatch<N>, 1>(patch, window, *image)
                                       : VIO::getNCC_inefficient<StereoPatch<N>, 2>(patch, window, *image);
        EXPECT_EQ(s[3], direct);
    }
    // A flat patch correlates as 0 too.
    StereoPatch<N> flat;
    for (int i = 0; i < N * N; ++i) flat.pixels()[i] = 77;
    std::unique_ptr<AR::CV::Image8> image = randomImage(160, 120, 5u);
    // The extra parentheses keep the preprocessor from taking the comma between the template
    // arguments as a separator of macro arguments.
    EXPECT_EQ(0.0f, (VIO::getNCC_inefficient<StereoPatch<N>, 1>(flat, PixelPos(30, 30), *image)));
}

TEST(StereoPatchStrengths, SadIs127MinusTheMeanAbsoluteDifferenceForEverySize) {
    checkSadStrengths<8>();
    checkSadStrengths<10>();
    checkSadStrengths<12>();
    checkSadStrengths<14>();
    checkSadStrengths<16>();
    checkSadStrengths<18>();
    checkSadStrengths<20>();
    checkSadStrengths<22>();
    checkSadStrengths<24>();
    checkSadStrengths<26>();
}

TEST(StereoPatchStrengths, NccOfCopiesNegativesAndFlatWindows) {
    checkNccStrengths<8>();
    checkNccStrengths<16>();
    checkNccStrengths<26>();
}

TEST(StereoPatchStrengths, PlainSadOfTwoBlocks) {
    const StereoPatch<14> a = randomPatch<14>(1), b = randomPatch<14>(2);
    // This function returns the raw sum, without the mean or the offset of 127. The largest
    // possible sum is 196 * 255 = 49980, which a float holds exactly, so the comparison can be
    // exact.
    uint32_t sum = 0;
    for (int i = 0; i < 14 * 14; ++i) sum += uint32_t(std::abs(int(a.pixels()[i]) - int(b.pixels()[i])));
    EXPECT_EQ(float(sum), VIO::vslSumOfAbsoluteDiff_u8<StereoPatch<14>>(a.pixels(), 14, b.pixels(), 14));
}

TEST(StereoPatchStrengths, BorderSitesAreMarkedWithTheExactBoundPerMeasure) {
    const int W = 64, H = 48;
    std::unique_ptr<AR::CV::Image8> image = randomImage(W, H, 3u);
    const StereoPatch<8> patch = randomPatch<8>(4);
    for (int measure : {0, 3, 4}) {
        // A site counts as inside when h <= x <= W - 1 - h, and likewise for y with H. With h = 4
        // and W = 64, columns 4 and 59 are accepted while 3 and 60 are refused. Measure 4 needs h
        // = 8 for the same patch because its samples lie two pixels apart.
        const int h = measure == 4 ? 8 : 4;
        const std::vector<AR::Math::Vec2I> centres = {
            AR::Math::Vec2I(h - 1, 24),     AR::Math::Vec2I(h, 24),     AR::Math::Vec2I(W - 1 - h, 24),
            AR::Math::Vec2I(W - h, 24),     AR::Math::Vec2I(32, h - 1), AR::Math::Vec2I(32, h),
            AR::Math::Vec2I(32, H - 1 - h), AR::Math::Vec2I(32, H - h)};
        // One entry for each centre above, in the same order: four sites just inside a border and
        // four just outside.
        const bool inside[] = {false, true, true, false, false, true, true, false};
        int outside = 0;
        const std::vector<float> s = strengthsAt<8>(measure, patch, *image, centres, &outside);
        for (size_t i = 0; i < centres.size(); ++i) {
            // -130 can serve as a mark because neither measure reaches it: both end at -128. A
            // site inside the image must therefore lie above it, however bad its match.
            if (inside[i])
                EXPECT_GT(s[i], -130.0f) << "measure " << measure << " site " << i;
            else
                EXPECT_EQ(-130.0f, s[i]) << "measure " << measure << " site " << i;
        }
        EXPECT_EQ(4, outside) << "measure " << measure;
    }
}

// ---- the patch warp ----

// Camera 0 a pinhole of focal length 256; camera 1 at the same place with
// focal lengths fx and fy and principal point (320, 0), so that one left pixel
// maps to exactly (fx / 256, fy / 256) right pixels. Its images are 64 rows
// high, so that such short focal lengths still see all of them.
VIO::FullStereoCameraCalibration scaledRig(float fx, float fy) {
    VIO::IntrinsicCamera right;
    right.set(VIO::IntrinsicCamera::Vec2(640.0f, 64.0f), VIO::IntrinsicCamera::Vec2(fx, fy),
              VIO::IntrinsicCamera::Vec2(320.0f, 0.0f), VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    right.initialize();
    VIO::FullStereoCameraCalibration rig;
    rig.push_back(FullCamera(pinhole(256.0f, 256.0f), SE3Pose(), 0));
    rig.push_back(FullCamera(right, SE3Pose(), 1));
    return rig;
}

// Both cameras stand at the same place, so the warp and its determinant do not depend on the depth
// of 1 passed to getPatch. The cases lie close around the limit: 8.183808 gives 0.000999 and is
// refused, while 16 gives about 0.00195 and is accepted.
TEST(StereoPatchWarp, DeterminantOfOneThousandthIsTheSmallestAccepted) {
    const StereoPair pair(planeImage(0), planeImage(1));
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(8, 3);
    Stereo stereo;
    stereo.init(params.get());
    struct Case {
        float fy;
        bool accepted;
    };
    // det = (8 / 256) (fy / 256): 0.001 for fy = 8.192.
    // The next float below 8.192 gives the next determinant below 0.001.
    for (const Case& c : {Case{8.192f, true}, Case{std::nextafter(8.192f, 0.0f), false}, Case{8.183808f, false},
                          Case{16.0f, true}}) {
        const VIO::FullStereoCameraCalibration rig = scaledRig(8.0f, c.fy);
        // Makes sure that a refusal below comes from the determinant and not from a camera that
        // failed to initialize.
        ASSERT_TRUE(rig[1].isInitialized());
        StereoPatch<8> patch;
        EXPECT_EQ(c.accepted, stereo.getPatch(pair.left(), rig[0], V2(320.0f, 240.0f), rig[1], 1.0f, patch)) << c.fy;
    }
}

TEST(StereoPatchWarp, FootprintMustStayBelowTheLastColumnAndRow) {
    const StereoPair pair(planeImage(0), planeImage(1));
    const VIO::FullStereoCameraCalibration rig = pinholeRig(0.0f);  // identical cameras: the identity warp
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(16, 3);
    Stereo stereo;
    stereo.init(params.get());
    struct Case {
        float x, y;
        bool accepted;
    };
    // Corner offsets -8 and +7: the footprint reaches x + 7 and y + 7.
    const Case cases[] = {{631.5f, 240.0f, true}, {632.0f, 240.0f, false}, {320.0f, 471.5f, true},
                          {320.0f, 472.0f, false}, {8.0f, 240.0f, true},   {7.9f, 240.0f, false}};
    for (const Case& c : cases) {
        StereoPatch<16> patch;
        EXPECT_EQ(c.accepted, stereo.getPatch(pair.left(), rig[0], V2(c.x, c.y), rig[1], 2.0f, patch))
            << c.x << "," << c.y;
    }
    // The identity warp copies the image around the point.
    StereoPatch<16> patch;
    // A whole-pixel point makes the samples fall on pixels, so they can be compared exactly. The
    // patch starts at 100 - 8 = 92 and 200 - 8 = 192.
    ASSERT_TRUE(stereo.getPatch(pair.left(), rig[0], V2(100.0f, 200.0f), rig[1], 2.0f, patch));
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) EXPECT_EQ(pair.images[0]->at(92 + u, 192 + v), patch.pixels()[v * 16 + u]);
}

TEST(StereoPatchWarp, FailedPatchIsCountedAndTracedWithDebugLogging) {
    const StereoPair pair(planeImage(0), planeImage(1));
    const VIO::FullStereoCameraCalibration rig = pinholeRig();
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(16, 3);
    params->StereoCfg.debugLogging = true;
    Stereo stereo;
    stereo.init(params.get());
    LogCapture capture;
    Stereo::StereoFeatureMatchVector requests;
    // At x = 3 a patch of side 16 would begin at column -5, so the extraction fails before any
    // search. The call still returns 1, as it counts requests processed and not matches, while
    // numPointsTested stays at 0.
    requests.push_back(request(0, V2(3.0f, 200.0f), Stereo::DepthRange(params->StereoCfg)));
    EXPECT_EQ(1, stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests));
    EXPECT_FALSE(requests[0].foundMatch());
    EXPECT_EQ(1, stereo.getStats().numFailBecausePatchExtractFailed.load());
    EXPECT_EQ(0, stereo.getStats().numPointsTested.load());
    EXPECT_EQ(1, capture.countEnding("DEBUG: Patch extract failed on (3.000000 200.000000)"));
}

// ---- the search around the patch ----

TEST(StereoPatchSearch, EmptyEpipolarLineIsTestedButFindsNothing) {
    const VIOTest::PlaneScene scene(2);
    const StereoPair pair(planeImage(0), planeImage(1));
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(16, 3);
    Stereo stereo;
    stereo.init(params.get());
    const Stereo::EpipolarLine line(V2(90.0f, 90.0f), V2(91.0f, 90.0f), V2(91.0f, 90.0f));
    Stereo::StereoFeatureMatch match = request(0, V2(300.0f, 200.0f), Stereo::DepthRange(params->StereoCfg));
    VIO::ImagePoint point;
    point.cam = V2(0.0f, 0.0f);
    point.pix = match.keypoint;
    point.frameId = pair.left().getFrameId();
    Stereo::ThreadWorkspace workspace;
    // Called directly with a ready-made patch and line, so neither the patch extraction nor the
    // projection of a depth range takes part.
    stereo.findRightPointOnEpipolarLine_logged(randomPatch<16>(1), point, scene.rig, pair.right(), line, match,
                                               workspace);
    EXPECT_FALSE(match.foundMatch());
    EXPECT_TRUE(workspace.epipolarLinePixels.empty());
    EXPECT_TRUE(workspace.matchStrengths.empty());
    EXPECT_EQ(1, stereo.getStats().numPointsTested.load());
    EXPECT_EQ(0, stereo.getStats().numSitesTotal.load());
    // One failed request raises two failure counters here, so these counters need not add up to
    // the number of failed requests.
    EXPECT_EQ(1, stereo.getStats().numFailBecauseCannotDistort.load());
    EXPECT_EQ(1, stereo.getStats().numFailBecauseTooWeak.load());
}

TEST(StereoPatchSearch, EveryPatchSizeFindsTheShiftedPlane) {
    const StereoPair pair(planeImage(0), planeImage(1));
    const VIO::FullStereoCameraCalibration rig = pinholeRig();
    // The size is a run-time setting that must lead to the matching template instantiation, hence
    // the loop over all ten even sizes.
    for (int size = 8; size <= 26; size += 2) {
        std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(size, 3);
        Stereo stereo;
        stereo.init(params.get());
        Stereo::StereoFeatureMatchVector requests;
        requests.push_back(request(0, V2(300.0f, 200.0f), Stereo::DepthRange(params->StereoCfg)));
        EXPECT_EQ(1, stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests));
        ASSERT_TRUE(requests[0].foundMatch()) << size;
        // The plane at 2 m shifts the point by 300 - 284 = 16 pixels. Depth is inversely
        // proportional to this shift, so an error of 0.1 pixel moves it by about 2 * 0.1 / 16 =
        // 0.0125 m, within the tolerance of 0.02.
        EXPECT_NEAR(284.0f, requests[0].getKeypointCovRight().pix.getItem(0), 0.1f) << size;
        EXPECT_NEAR(200.0f, requests[0].getKeypointCovRight().pix.getItem(1), 1e-3f) << size;
        EXPECT_NEAR(2.0f, requests[0].getDepthEst().depth, 0.02f) << size;
    }
}

TEST(StereoPatchSearch, UnsupportedPatchSizesAreLoggedAndMatchNothing) {
    const StereoPair pair(planeImage(0), planeImage(1));
    const VIO::FullStereoCameraCalibration rig = pinholeRig();
    // 9 lies within the range but is odd; 28 is even but above the limit. Unlike an unsupported
    // measure, a bad size does not make the call return 0: the request is counted, and the error
    // appears during matching.
    for (int size : {9, 28}) {
        std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(size, 3);
        Stereo stereo;
        stereo.init(params.get());
        LogCapture capture;
        Stereo::StereoFeatureMatchVector requests;
        requests.push_back(request(0, V2(300.0f, 200.0f), Stereo::DepthRange(params->StereoCfg)));
        EXPECT_EQ(1, stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests));
        EXPECT_FALSE(requests[0].foundMatch());
        EXPECT_EQ(1, capture.countEnding("ERROR: Stereo patch size " + std::to_string(size) +
                                         " outside supported range (even numbers from 8 to 26)"));
        EXPECT_EQ(1, capture.asserts("0"));
        EXPECT_EQ(0, stereo.getStats().numPointsTested.load());
    }
}

TEST(StereoPatchSearch, MatchingMeasuresOtherThanZeroThreeAndFourAreRefused) {
    const StereoPair pair(planeImage(0), planeImage(1));
    const VIO::FullStereoCameraCalibration rig = pinholeRig();
    for (int measure : {0, 1, 2, 3, 4, 5, 255}) {
        std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(16, measure);
        // Has to exist before init, which is where an unsupported measure is reported and matching
        // is switched off.
        LogCapture capture;
        Stereo stereo;
        stereo.init(params.get());
        const bool supported = measure == 0 || measure == 3 || measure == 4;
        EXPECT_EQ(supported, stereo.isMatchingEnabled()) << measure;
        EXPECT_EQ(supported ? 0 : 1,
                  capture.countEnding("ERROR: SFConfig.Stereo.matchingMeasure " + std::to_string(measure) +
                                      " is not supported (0, 3 or 4); stereo matching is off"))
            << measure;
        Stereo::StereoFeatureMatchVector requests;
        requests.push_back(request(0, V2(300.0f, 200.0f), Stereo::DepthRange(params->StereoCfg)));
        EXPECT_EQ(supported ? 1 : 0, stereo.matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests))
            << measure;
        EXPECT_EQ(supported, requests[0].foundMatch()) << measure;
        EXPECT_EQ(supported ? 1 : 0, stereo.getStats().numPointsTested.load()) << measure;
        // The search itself samples nothing for such a measure.
        Stereo::ThreadWorkspace workspace;
        // Calls the strength computation directly, past the check that makes matching return 0.
        // The site lies well inside the image, so its -130 comes from the measure and not from the
        // border.
        workspace.epipolarLinePixels.push_back(AR::Math::Vec2I(300, 200));
        stereo.computeMatchStrengths(randomPatch<16>(1), *pair.images[1], workspace);
        if (!supported) {
            EXPECT_EQ(-130.0f, workspace.matchStrengths[0]) << measure;
        }
    }
}

}  // namespace
