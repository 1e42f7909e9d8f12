// The keypoint detector: the seeded grid selection and the other schemes, the
// detection border, the depth prior of new features and the keypoint
// covariance from the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "AR/CV/Match/NCCPatch8x8.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"
#include "AR/Common/RandEngine32.h"
#include "VIO/testscene/PlaneScene.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/InStateFeature.h"
#include "VIO/featuremanagers/KeypointDetector.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::Common::TimeStamp;
using AR::Math::Vec2F;
using VIO::FrameId;
using VIO::IntVector;
using VIO::KeypointDetector;
using VIO::M2x2;
using VIO::SE3Pose;
using VIO::UIntVector;
using VIO::V2;
using VIO::V3;

// Selection tests use this size unless they pass their own. It splits into 4 x 3 square bins of
// 160 pixels, and the bin numbers quoted below depend on that: (300, 200) lies in bin (1, 1)
// because 300 / 160 and 200 / 160 both truncate to 1.
const AR::CV::PixelPos kImage(640, 480);

// Two parallel arrays: entry i of both describes candidate i, and the selection answers with these
// indices. Filling them through add keeps their lengths equal.
struct Candidates {
    void add(float x, float y, unsigned score) {
        coords.push_back(Vec2F(x, y));
        scores.push_back(score);
    }
    VIO::Vec2FVector coords;
    UIntVector scores;
};

// Runs one selection and copies the chosen indices into a std::vector so they compare directly
// with the expected lists. The detector is taken by non-const reference because a call advances
// its random engine, so two calls on one detector are not interchangeable.
std::vector<int> select(KeypointDetector& detector, const VIO::SensorFusionParameters& params,
                        const Candidates& c, const AR::CV::PixelPos& size = kImage) {
    IntVector selected;
    detector.selectKeypoints_int(&params, size, c.scores, c.coords, selected);
    return std::vector<int>(selected.begin(), selected.end());
}

// The centre of bin (x, y) of the 4 x 3 grid over 640 x 480.
Vec2F binCentre(int x, int y) { return Vec2F(80.0f + 160.0f * float(x), 80.0f + 160.0f * float(y)); }

TEST(KeypointSelectionTest, OneCandidatePerBinComesInTheSeededBinOrder) {
    VIO::SensorFusionParameters params;
    params.Features.randSeed = 321;
    KeypointDetector detector;
    detector.init(&params);
    Candidates c;
    int indexOfBin[4][3];
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 3; ++y) {
            indexOfBin[x][y] = int(c.coords.size());
            // The scores run from 10 to 21 and differ in all bins, so a selection sorted by score
            // would not match the shuffled bin order expected here. Candidates are added column by
            // column, which gives bin (x, y) the index 3x + y.
            c.add(binCentre(x, y).getItem(0), binCentre(x, y).getItem(1), unsigned(10 + x + 4 * y));
        }
    }
    // The bins are listed column by column and visited in the order of a shuffled
    // table that starts as x + 4y; the seed fixes the shuffle.
    std::vector<int> order = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11};
    // The expected order is rebuilt with the same engine, seed and shuffle. It matches only while
    // the detector draws nothing else from its engine between init and the first selection.
    AR::Common::RandEngine32 engine(321);
    AR::Common::random_shuffle(order.begin(), order.end(), engine);
    std::vector<int> expected;
    // A shuffled value k is read as a position in the column by column list, so x = k / 3 and y =
    // k % 3. For example k = 4 means bin (1, 1), although the table was filled with x + 4y.
    for (const int k : order) expected.push_back(indexOfBin[k / 3][k % 3]);
    EXPECT_EQ(expected, select(detector, params, c));
}

// All three candidates lie in bin (1, 1) and the other bins stay empty, so the seeded bin order
// cannot influence the result; only the order within the bin shows.
TEST(KeypointSelectionTest, ABinGivesItsBestFirstOnePerPass) {
    VIO::SensorFusionParameters params;
    KeypointDetector detector;
    detector.init(&params);
    Candidates c;
    c.add(300.0f, 200.0f, 7);
    c.add(310.0f, 210.0f, 9);
    c.add(290.0f, 220.0f, 7);
    // 9 in pass 0, then the 7 of the higher index, then the other 7.
    EXPECT_EQ(std::vector<int>({1, 2, 0}), select(detector, params, c));
}

TEST(KeypointSelectionTest, TheSixtyFifthCandidateOfABinIsDropped) {
    VkTest::LogCapture log;
    VIO::SensorFusionParameters params;
    KeypointDetector detector;
    detector.init(&params);
    Candidates c;
    // x runs from 170 to 234 and y from 170 to 176, all inside bin (1, 1), which covers 160 to 319
    // in both directions. Scores rise with the index, so the last candidate is also the best one.
    for (int i = 0; i < 65; ++i) c.add(170.0f + float(i), 170.0f + float(i % 7), unsigned(100 + i));
    const std::vector<int> selected = select(detector, params, c);
    EXPECT_EQ(1, log.countEnding("WARNING: Bin 1 1 in interest point filter is full. Should be very rare."));
    ASSERT_EQ(64u, selected.size());
    // Index 64 has the top score, 164, and is still missing: the bin fills in order of arrival and
    // the limit applies before any ranking by score.
    EXPECT_EQ(selected.end(), std::find(selected.begin(), selected.end(), 64));
    // Best first: 163 down to 100.
    for (int k = 0; k < 64; ++k) EXPECT_EQ(63 - k, selected[size_t(k)]);
}

TEST(KeypointSelectionTest, CandidatesOnTheImageBorderGoToTheNearestBin) {
    VkTest::LogCapture log;
    VIO::SensorFusionParameters params;
    KeypointDetector detector;
    detector.init(&params);
    Candidates c;
    c.add(600.0f, 470.0f, 50);   // bin (3, 2)
    c.add(-3.0f, -2.0f, 40);     // before the image: bin (0, 0)
    c.add(640.0f, 0.0f, 30);     // x = width: bin (3, 0)
    // Shares bin (3, 2) with index 0 and has the lower score, 10 against 50. It has to wait for
    // the second pass and therefore comes last under any seed.
    c.add(640.0f, 480.0f, 10);   // x = width, y = height: bin (3, 2), after index 0
    const std::vector<int> selected = select(detector, params, c);
    ASSERT_EQ(4u, selected.size());
    // The first pass takes one candidate from each of three different bins, in an order that
    // depends on the seed, so only the set of indices is compared.
    std::vector<int> first(selected.begin(), selected.begin() + 3);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(std::vector<int>({0, 1, 2}), first);
    EXPECT_EQ(3, selected[3]);
    // Coordinates outside the image are clamped to a bin silently, without an assert being
    // reported.
    EXPECT_EQ(0, log.allAsserts());
}

TEST(KeypointSelectionTest, OtherSchemes) {
    VIO::SensorFusionParameters params;
    KeypointDetector detector;
    detector.init(&params);
    Candidates c;
    c.add(10.0f, 10.0f, 5);
    c.add(20.0f, 10.0f, 9);
    c.add(30.0f, 10.0f, 5);
    // The scheme is read from the parameters at each selection, so changing it after init takes
    // effect. Scheme 1 orders by descending score, and of the two equal scores the higher index
    // comes first.
    params.Features.initDistrScheme = 1;
    EXPECT_EQ(std::vector<int>({1, 2, 0}), select(detector, params, c));

    // Scheme 0 accepts an empty candidate list and otherwise returns every candidate in a random
    // order, hence the sort before the comparison.
    params.Features.initDistrScheme = 0;
    EXPECT_TRUE(select(detector, params, Candidates()).empty());
    std::vector<int> random = select(detector, params, c);
    std::sort(random.begin(), random.end());
    EXPECT_EQ(std::vector<int>({0, 1, 2}), random);

    // An unknown scheme selects nothing rather than falling back to another one.
    params.Features.initDistrScheme = 7;
    EXPECT_TRUE(select(detector, params, c).empty());
}

TEST(KeypointSelectionTest, TheSameSeedGivesTheSameOrder) {
    VIO::SensorFusionParameters params;
    Candidates c;
    for (int i = 0; i < 90; ++i) {
        c.add(float((i * 37) % 640), float((i * 53) % 480), unsigned((i * 17) % 23));
    }
    KeypointDetector a, b, other;
    a.init(&params);
    b.init(&params);
    // a and b already took the default seed in init, so this change reaches only the third
    // detector. The later calls on a and b receive the changed parameters too, yet they keep their
    // own engines.
    params.Features.randSeed = 101;
    other.init(&params);
    const std::vector<int> first = select(a, params, c);
    // No candidate is lost: with 90 spread over twelve bins, none reaches the limit of 64.
    EXPECT_EQ(90u, first.size());
    EXPECT_EQ(first, select(b, params, c));
    EXPECT_NE(first, select(other, params, c));
    // The engine goes on: the next call shuffles differently.
    EXPECT_NE(first, select(a, params, c));
}

TEST(KeypointSelectionTest, ReportsWithoutChangingTheSelection) {
    VkTest::LogCapture log;
    VIO::SensorFusionParameters params;
    Candidates c;
    c.add(100.0f, 100.0f, 3);
    c.add(500.0f, 300.0f, 4);
    KeypointDetector a, b;
    a.init(&params);
    b.init(&params);
    const std::vector<int> plain = select(a, params, c);
    // The check is a strict comparison: with 64 places per bin the quarter is 16, so 16 is the
    // smallest value that gets reported.
    params.Keypointdetector.maxPointsPerCell = 16;
    // Both detectors share a seed and each makes its first selection here, which is what makes the
    // two orders comparable.
    EXPECT_EQ(plain, select(b, params, c));
    EXPECT_EQ(1, log.asserts("parameters->KeypointDetector.maxPointsPerCell < MAX_POINTS_PER_BIN/4"));
    // A portrait image is reported as well. The selection result is ignored because only the
    // assert matters here.
    select(a, params, c, AR::CV::PixelPos(480, 640));
    EXPECT_EQ(1, log.asserts("imageSize(0) > imageSize(1)"));
}

TEST(KeypointSelectionTest, SortedKeypointsAreAppended) {
    VkTest::LogCapture log;
    VIO::SensorFusionParameters params;
    params.Features.initDistrScheme = 1;
    KeypointDetector detector;
    detector.init(&params);
    const VIO::ImgPyramids pyramids = VIO::ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    Candidates c;
    c.add(10.0f, 20.0f, 4);
    c.add(10.0f, 20.0f, 4);
    KeypointDetector::KeypointVec selected;
    // An entry already in the output must survive, since the function appends to the vector
    // instead of clearing it.
    selected.push_back(KeypointDetector::Keypoint(Vec2F(1.0f, 1.0f), 1));
    detector.selectSortedKeypoints(&params, c.scores, c.coords, selected, pyramids.getImgPyramid(0));
    ASSERT_EQ(3u, selected.size());
    EXPECT_EQ(Vec2F(10.0f, 20.0f), selected[2].coord);
    EXPECT_EQ(4, selected[2].score);
    // Reported once: the first append compares (10, 20) with the existing (1, 1), and only the
    // second one meets an equal neighbour. The duplicate is kept all the same, which gives the
    // size of 3.
    EXPECT_EQ(1, log.asserts("coords_selected.size() < 2 || coords_selected.back().coord != "
                             "coords_selected[coords_selected.size()-2].coord"));
    // A negative score is reported but stored unchanged, so the assert does not stop the
    // construction.
    KeypointDetector::Keypoint negative(Vec2F(0.0f, 0.0f), -3);
    EXPECT_EQ(-3, negative.score);
    EXPECT_EQ(1, log.asserts("score >= 0"));
}

TEST(KeypointDetectorTest, DetectionBorder) {
    struct Case {
        bool allowIncomplete;
        bool succeedAll;
        int levels;
        int border;
    };
    // The border grows only if incomplete observations are disallowed and all levels must succeed.
    // It is then 4 * 2^(levels - 1): 4, 8 and 16 pixels for one, two and three levels. Either of
    // the first two rows relaxes one condition and stays at 4 despite three levels.
    const Case cases[] = {{true, true, 3, 4}, {false, false, 3, 4}, {false, true, 1, 4}, {false, true, 2, 8},
                          {false, true, 3, 16}};
    for (const Case& c : cases) {
        VIO::SensorFusionParameters params;
        params.Tracker.allowIncompleteObservations = c.allowIncomplete;
        params.Tracker.succeedAllLevels = c.succeedAll;
        params.Tracker.numTrackingLevels = c.levels;
        KeypointDetector detector;
        detector.init(&params);
        EXPECT_EQ(c.border, detector.getDetectionBorder()) << c.levels;
    }
}

TEST(KeypointDetectorTest, InitTakesTheCornerSettings) {
    VIO::SensorFusionParameters params;
    KeypointDetector detector;
    // Held by reference, so the defaults have to be checked before init changes the configuration.
    const AR::CV::FASTHarris::CONFIG& before = detector.getDetectionConfig();
    EXPECT_EQ(2, before.numLevels);
    EXPECT_EQ(17, before.fastThreshold[0]);
    EXPECT_EQ(80, before.fastThreshold[2]);
    EXPECT_EQ(2000, before.harrisThreshold);
    EXPECT_EQ(-1, before.maxPointsPerCell);
    EXPECT_EQ(200, before.maxPoints);
    EXPECT_TRUE(before.Dynamic.enabled);
    EXPECT_EQ(35, before.Dynamic.highBarrier);
    // The order is reversed on the way in: the last component, 9, becomes the threshold of level 0
    // and the first, 70, that of level 2. Three different values make a mix-up visible.
    params.Keypointdetector.fastThreshold = AR::Math::Vec3I(70, 50, 9);
    detector.init(&params);
    const AR::CV::FASTHarris::CONFIG& after = detector.getDetectionConfig();
    EXPECT_EQ(3, after.numLevels);
    EXPECT_EQ(9, after.fastThreshold[0]);
    EXPECT_EQ(50, after.fastThreshold[1]);
    EXPECT_EQ(70, after.fastThreshold[2]);
    EXPECT_EQ(500, after.harrisThreshold);
    EXPECT_EQ(8, after.maxPointsPerCell);
    EXPECT_FALSE(after.Dynamic.enabled);
    EXPECT_FALSE(detector.isUsingRobustFastHarris());
}

// ---- depth prior ----

// In-state features in camera 0 of the test pyramid at the given depths along
// the optical axis (and one not in view).
TEST(KeypointDetectorTest, DepthPriorIsTheMedianDepthOfTheInStateFeatures) {
    const VIO::ImgPyramids pyramids = VIO::ImgPyramids::makeEmpty1CamImgPyramidForTesting();
    const FrameId frame(TimeStamp::fromNanoSeconds(99), 0);
    // Builds features with identity poses, so the third coordinate d is directly the depth in the
    // camera, and with a measurement in the given frame, so that they count as in view.
    auto features = [&](const std::vector<float>& depths) {
        VIO::InStateFeatureVector list;
        for (const float d : depths) {
            VIO::InStateFeature f;
            VIO::PointWithCov m(frame);
            m.pix = V2(50.0f, 50.0f);
            m.cam = V2(0.0f, 0.0f);
            m.cov = M2x2(1e-4f, 0.0f, 0.0f, 1e-4f);
            f.init(m, V3(0.1f, -0.2f, d), 1, 10u, pyramids, SE3Pose(), SE3Pose());
            list.push_back(f);
        }
        return list;
    };
    struct Case {
        std::vector<float> depths;
        float prior;
    };
    // An even count averages the middle two, (2 + 4) / 2 = 3, and an odd count takes the middle of
    // the sorted depths, 1, 2, 5. Fewer than two features give the default of 1, so a single depth
    // of 3 is not used.
    const Case cases[] = {{{2.0f, 4.0f}, 3.0f}, {{1.0f, 5.0f, 2.0f}, 2.0f}, {{3.0f}, 1.0f}, {{}, 1.0f}};
    VIO::SensorFusionParameters params;
    KeypointDetector detector;
    detector.init(&params);
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.prior, detector.computeDepthPrior(&params, features(c.depths), SE3Pose(), frame));
    }

    // A feature behind the camera is left out with an ERROR; one out of view is not looked at.
    VkTest::LogCapture log;
    VIO::InStateFeatureVector list = features({2.0f, -0.5f, 4.0f, 9.0f});
    // Pixel (-1, -1) with false takes the last feature out of view. If its depth of 9 still
    // counted, the median of 2, 4 and 9 would be 4 instead of 3.
    list[3].prepareTrackingNewFrame(FrameId(TimeStamp::fromNanoSeconds(120), 0), V2(-1.0f, -1.0f), false);
    EXPECT_FLOAT_EQ(3.0f, detector.computeDepthPrior(&params, list, SE3Pose(), frame));
    EXPECT_EQ(1, log.countEnding("ERROR: Instate feature moves out of view and behind camera in a single update. "
                                 "This should be very rare, and indicates rapid blowup. Depth=-0.500000. VIO should "
                                 "reset soon."));
    // Size 2 confirms that just the depths 2 and 4 were used. The capture starts after the loop
    // above, whose first case has the same size and median and would otherwise be counted as well.
    EXPECT_EQ(1, log.countEnding("INFO: Size 2 Median 3.000000"));

    // In the frame of a moved pose: the depth is the third coordinate of R p + t.
    const SE3Pose pose = VIOTest::poseAt(AR::Math::SO3<float>::exp(V3(0.0f, 0.2f, 0.0f)), V3(0.3f, 0.0f, -1.0f));
    const VIO::InStateFeatureVector two = features({2.0f, 4.0f});
    // The expected depths come from the same pose object the detector receives, so the check does
    // not depend on how poseAt composes it. The small tolerance below allows for rounding.
    const float d0 = (pose * two[0].get3Dlocation()).getItem(2);
    const float d1 = (pose * two[1].get3Dlocation()).getItem(2);
    EXPECT_NEAR(0.5f * (d0 + d1), detector.computeDepthPrior(&params, two, pose, frame), 1e-5f);

    // With the option off the default of 1 is returned even though the same two features gave 3
    // above.
    params.EKF1D.useMedianDepth = false;
    EXPECT_FLOAT_EQ(1.0f, detector.computeDepthPrior(&params, features({2.0f, 4.0f}), SE3Pose(), frame));
}

// ---- keypoint covariance ----

TEST(KeypointCovarianceTest, TheChoiceBetweenTheLevels) {
    const M2x2 half(0.5f, 0.0f, 0.0f, 0.5f);
    // An ordered comparison with NaN is false, so a NaN covariance of level 1 can never exceed the
    // limit, and level 0 stands.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        bool ok0;
        M2x2 cov0;
        bool ok1;
        M2x2 cov1;
        M2x2 expected;
    };
    const Case cases[] = {
        // Level 0 failed: the fallback, whatever level 1 gave.
        {false, half, true, M2x2(8.0f, 0.0f, 0.0f, 8.0f), M2x2(10.0f, 0.0f, 0.0f, 10.0f)},
        // Only level 0: ten times its covariance.
        {true, half, false, half, M2x2(5.0f, 0.0f, 0.0f, 5.0f)},
        // 0.5 sqrt(16) 2.4477 = 4.8954 > 3: level 1 is trusted.
        {true, half, true, M2x2(8.0f, 0.0f, 0.0f, 8.0f), M2x2(8.0f, 0.0f, 0.0f, 8.0f)},
        // 0.5 sqrt(2) 2.4477 = 1.7308 <= 3: level 0 stands.
        {true, half, true, M2x2(1.0f, 0.0f, 0.0f, 1.0f), half},
        {true, half, true, M2x2(nan, 0.0f, 0.0f, nan), half},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, KeypointDetector::chooseFeatMeasCov(c.ok0, c.cov0, c.ok1, c.cov1, 3));
    }
}

// The first match's covariance of the patch at (x, y) of the image, searched
// over the legacy circle of radius 3 with the matcher alone.
bool matcherCovariance(const AR::CV::Image8& image, int x, int y, float noise, M2x2& cov) {
    AR::CV::NCCPatch8x8 nccPatch;
    // Fails when the 8 x 8 patch does not fit into the image; cov is then left untouched, so
    // callers must check the result first.
    if (!nccPatch.extractFromImage(image, unsigned(x), unsigned(y))) return false;
    AR::CV::PatchMatch8x8::Patch patch;
    std::memcpy(patch.pixels(), nccPatch.pixels, 64);
    AR::CV::PatchMatch8x8 matcher;
    AR::CV::PatchMatch8x8::CONFIG cfg;
    // The tests compare the resulting covariance exactly with the detector's, so a change to the
    // matcher settings in computeFeatMeasCov needs the same change here.
    cfg.method = 2;
    cfg.minScoreSubPixel = -128.0f;
    cfg.maxMeanRatio = -1.0f;
    cfg.maxDeviationRatio = -1.0f;
    cfg.minDeviation = -5;
    cfg.min12x11Pixels = 133;
    cfg.noiseSigma = noise;
    cfg.flags = 6;
    // The patch is searched in the very image it was cut from, around its own position, so what
    // matters is the covariance of the match and not where it is found.
    if (matcher.findAll(image, patch, AR::Math::Vec2I(x, y), AR::CV::RasterCircleLegacy(3), cfg, 90.0f) !=
            AR::CV::PatchMatch8x8::RESULT_OK ||
        matcher.matches.empty()) {
        return false;
    }
    cov = matcher.matches[0].covariance;
    return true;
}

TEST(KeypointCovarianceTest, FromTheImageAroundTheKeypoint) {
    VIOTest::PlaneScene scene(1);
    const std::unique_ptr<VIOTest::Frame> frame = scene.render(SE3Pose(), 1000000000ull);
    const VIO::ImgPyramid& pyramid = frame->pyramids.getImgPyramid(0);
    VIO::SensorFusionParameters params;
    params.Measurementnoise.useAdaptCompFeatMeasCov = true;
    KeypointDetector detector;
    detector.init(&params);
    M2x2 cov;

    // Too close to the border for an 8 x 8 patch.
    detector.computeFeatMeasCov(&params, pyramid, Vec2F(2.0f, 200.0f), cov);
    EXPECT_EQ(M2x2(10.0f, 0.0f, 0.0f, 10.0f), cov);

    // Level 0 alone: the match covariance unscaled, searched at (101, 55).
    params.Measurementnoise.useLevel1MeasNoiseCovIfNoisy = false;
    M2x2 cov0, cov1;
    // The keypoint (101.7, 55.2) is truncated, not rounded, to whole pixels; rounding would search
    // at (102, 55).
    ASSERT_TRUE(matcherCovariance(pyramid.level(0), 101, 55, 12.0f, cov0));
    detector.computeFeatMeasCov(&params, pyramid, Vec2F(101.7f, 55.2f), cov);
    // The covariance is taken as it is: the factor of ten applies when level 1 was wanted but
    // failed, not when it is switched off.
    EXPECT_EQ(cov0, cov);
    // Guards against a trivial match of two zero covariances.
    EXPECT_GT(cov0.getItem(0, 0), 0.0f);

    // With level 1 (searched at (50, 27)) the rule chooses between them.
    params.Measurementnoise.useLevel1MeasNoiseCovIfNoisy = true;
    // Level 1 has half the resolution: 101.7 / 2 = 50.85 and 55.2 / 2 = 27.6 truncate to (50, 27).
    ASSERT_TRUE(matcherCovariance(pyramid.level(1), 50, 27, 12.0f, cov1));
    detector.computeFeatMeasCov(&params, pyramid, Vec2F(101.7f, 55.2f), cov);
    // One pixel of level 1 spans two of level 0, and a covariance scales with the square, so the
    // level 1 result is multiplied by 4 before the two are compared in level 0 pixels.
    EXPECT_EQ(KeypointDetector::chooseFeatMeasCov(true, cov0, true, cov1 * 4.0f, 3), cov);
}

}  // namespace
