// Stationarity from images: displacement counts, the classification rules,
// patch cutting and the direct patch test on still and shifted synthetic frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "VIO/filter/DetectZeroVelocity.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/common/SensorFusionParameters.h"
#include "VkTest/LogCapture.h"

namespace {

using AR::CV::Image;
using VIO::FrameId;
using VIO::STATSTATE;
using VIO::V2;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// Nanoseconds in a millisecond. Image stamps are in nanoseconds, so 100 * kMs is 0.1 s.
constexpr int64_t kMs = 1000000;

// A textured frame, shifted by (dx, dy) pixels: pixel (x, y) shows the
// texture at (x - dx, y - dy). With blur the texture is soft, as through a
// fisheye lens: each texel the mean of its (2 blur + 1)^2 block.
std::unique_ptr<Image<unsigned char>> makeFrame(int dx, int dy, int64_t stamp, int blur = 0) {
    // The fixed seed gives every call the same texture, so two frames made with different offsets
    // show one scene that has moved.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> u(0, 255);
    // Ten spare texels on each side keep shifts of up to 10 pixels inside the texture: x = 0 with
    // dx = 10 reads column 0, and x = 159 with dx = -10 reads column 179, the last one.
    const int tw = kWidth + 20, th = kHeight + 20;
    std::vector<unsigned char> texture(size_t(tw) * th);
    for (unsigned char& p : texture) p = static_cast<unsigned char>(u(rng));
    if (blur > 0) {
        // The means are taken from a copy. Averaging in place would feed texels that are already
        // blurred into their neighbours.
        const std::vector<unsigned char> sharp = texture;
        const int area = (2 * blur + 1) * (2 * blur + 1);
        // A rim of blur texels stays sharp because its block would leave the texture. An unshifted
        // frame reads columns 10 to 169, so with blur 2 the rim never shows.
        for (int y = blur; y < th - blur; ++y) {
            for (int x = blur; x < tw - blur; ++x) {
                int sum = 0;
                for (int j = -blur; j <= blur; ++j)
                    for (int i = -blur; i <= blur; ++i) sum += sharp[size_t(y + j) * tw + size_t(x + i)];
                texture[size_t(y) * tw + size_t(x)] = static_cast<unsigned char>(sum / area);
            }
        }
    }
    std::unique_ptr<Image<unsigned char>> image(new Image<unsigned char>());
    EXPECT_TRUE(image->allocPixels(AR::CV::PixelPos(kWidth, kHeight), AR::Common::MEMORY_ALIGNMENT_16));
    // Rows are stepped by the buffer's own width rather than kWidth, so any padding from the
    // aligned allocation is skipped.
    const int pitch = image->bufferSize().getItem(0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            image->pixels()[y * pitch + x] = texture[size_t(y - dy + 10) * (kWidth + 20) + size_t(x - dx + 10)];
        }
    }
    image->setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(stamp)));
    return image;
}

// Keeps an image together with the pyramids built from it. The pyramids are given a raw pointer,
// so image is declared first: it is built before them and destroyed after them.
struct Frame {
    Frame(int dx, int dy, int64_t stamp, int blur = 0) : image(makeFrame(dx, dy, stamp, blur)) {
        VIO::ImgPtrVector images(1);
        images.addImage(0, image.get());
        pyramids.setImages(images, false, 3);
    }
    FrameId id() const { return pyramids.getImgPyramid(0).getFrameId(); }

    std::unique_ptr<Image<unsigned char>> image;
    VIO::ImgPyramids pyramids;
};

// Features seen at p in frame `from` and at p + d in frame `to`.
VIO::InStateFeatureVector makeFeatures(const std::vector<V2>& points, const V2& d, const FrameId& from,
                                       const FrameId& to) {
    // Each feature gets a one-entry track in the old frame, is then prepared for the new frame,
    // and only then receives its measurement there. A feature that is prepared but given no
    // measurement counts as not tracked, which the track test uses on purpose.
    VIO::InStateFeatureVector features;
    features.resize(uint32_t(points.size()));
    for (uint32_t i = 0; i < features.size(); ++i) {
        VIO::PointWithCov m(from);
        m.pix = points[i];
        features[i].getTracks().init(1, m);
        features[i].prepareTrackingNewFrame(to, points[i], true);
        VIO::PointWithCov next(to);
        next.pix = points[i] + d;
        features[i].applyNewMeasurementInternal(next, true, false);
    }
    return features;
}

std::vector<V2> grid() {
    std::vector<V2> points;
    // Ten points with x from 20 to 128 and y from 30 to 54. All lie well over 4 pixels from the
    // border, so an 8 x 8 patch fits around each.
    for (int i = 0; i < 10; ++i) points.push_back(V2(20.0f + 12.0f * float(i), 30.0f + 6.0f * float(i % 5)));
    return points;
}

// The detector is handed the address of params, so params is declared before it and outlives it.
struct Detector {
    Detector() {
        // Three features are still too few with this value; a verdict needs more than three. The
        // classification test checks exactly that count.
        params.Pseudomeasurements.minNumFeatForStationaryDetect = 3.0f;
        detector.setParameters(&params);
    }
    VIO::SensorFusionParameters params;
    VIO::DetectZeroVelocity detector;
    VIO::OutStateFeaturePtrVector outState;
};

// Feeds n equal displacements through the detector's own counting, so the statistics obey its real
// thresholds instead of being filled in by hand.
VIO::DetectZeroVelocity::FeatureMotionStats statsOf(VIO::DetectZeroVelocity& d, int n, float dx, float dy) {
    VIO::DetectZeroVelocity::FeatureMotionStats s;
    for (int i = 0; i < n; ++i) d.measureFeatureLocChange(V2(10.0f, 10.0f), V2(10.0f + dx, 10.0f + dy), s);
    return s;
}

TEST(DetectZeroVelocity, DisplacementCountsUseStrictThresholds) {
    Detector d;
    VIO::DetectZeroVelocity::FeatureMotionStats s;
    // One move for each side of the limits: zero, two short ones along a single axis, one just too
    // long, and one that is long on both axes with opposite signs.
    const struct { float dx, dy; } moves[] = {{0.0f, 0.0f}, {0.45f, 0.0f}, {0.0f, -0.59f}, {0.7f, 0.0f}, {-1.0f, 2.0f}};
    for (const auto& m : moves) d.detector.measureFeatureLocChange(V2(5.0f, 5.0f), V2(5.0f + m.dx, 5.0f + m.dy), s);
    EXPECT_EQ(5, s.count);
    // The moves of length 0, 0.45 and 0.59 are below the limit; 0.7 and (-1, 2) are not.
    EXPECT_EQ(3, s.below);
    // Only the zero move passes the tighter limit; 0.45 already fails it.
    EXPECT_EQ(1, s.belowExact);
    // The signs are counted per axis: 0.45 and 0.7 go right, -1 goes left, and a zero component
    // counts for neither side.
    EXPECT_EQ(2, s.positiveX);
    EXPECT_EQ(1, s.negativeX);
    EXPECT_EQ(1, s.positiveY);
    EXPECT_EQ(1, s.negativeY);
}

TEST(DetectZeroVelocity, Classification) {
    Detector d;
    VIO::DetectZeroVelocity& z = d.detector;
    const auto at = [](int64_t ms) { return FrameId(AR::Common::TimeStamp::fromNanoSeconds(uint64_t(ms * kMs)), 0); };
    // Too few features, whatever the motion.
    EXPECT_EQ(STATSTATE::UNKNOWN, z.classifyStationary(at(100), statsOf(z, 3, 0.0f, 0.0f), true));
    // The feature count is checked before the motion, so even a 5 pixel move records no MOVING
    // verdict here. The next check relies on that, since a recorded one would hold back the exact
    // verdict.
    EXPECT_EQ(STATSTATE::UNKNOWN, z.classifyStationary(at(100), statsOf(z, 3, 5.0f, 5.0f), true));
    // Before any MOVING verdict a still frame is exactly stationary.
    EXPECT_EQ(STATSTATE::EXACTLY_STATIONARY, z.classifyStationary(at(100), statsOf(z, 10, 0.0f, 0.0f), true));
    // A common offset: z = sqrt(2n).
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    // All ten features move right and down together. Their length of about 2.2 pixels is over both
    // limits, hence the two zeros after below_thresh in the log line.
    EXPECT_EQ(STATSTATE::MOVING, z.classifyStationary(at(200), statsOf(z, 10, 2.0f, 1.0f), true));
    // With n = 10 the statistic is sqrt(20) = 4.47, printed as 4.5.
    EXPECT_EQ(1, log.count("DetectZeroVelFromImage T:0.200s feat_tracked 10 below_thresh 0 0 thresh 8.6 testStat 4.5 "
                           "mostFeatNearStat 0 mostFeatExactStat 0 noSystmMotion 0"));
    // The time of the MOVING verdict is kept in nanoseconds, and the waiting time of the next
    // checks runs from it.
    EXPECT_EQ(200 * kMs, z.getLastMovingTime());
    // Still again: near until the set duration (0.09 s) after the MOVING verdict, then exact.
    EXPECT_EQ(STATSTATE::NEAR_STATIONARY, z.classifyStationary(at(250), statsOf(z, 10, 0.0f, 0.0f), true));
    // 290 - 200 is exactly 90 ms and still only near; the wait must be exceeded, which 291 does.
    EXPECT_EQ(STATSTATE::NEAR_STATIONARY, z.classifyStationary(at(290), statsOf(z, 10, 0.0f, 0.0f), true));
    EXPECT_EQ(STATSTATE::EXACTLY_STATIONARY, z.classifyStationary(at(291), statsOf(z, 10, 0.0f, 0.0f), true));
    // 200 ms after the motion the wait is long over. The last argument, false, alone rules out the
    // exact verdict.
    EXPECT_EQ(STATSTATE::NEAR_STATIONARY, z.classifyStationary(at(400), statsOf(z, 10, 0.0f, 0.0f), false));
    // Small but common motion: near, not exact.
    EXPECT_EQ(STATSTATE::NEAR_STATIONARY, z.classifyStationary(at(500), statsOf(z, 10, 0.3f, 0.3f), true));
    // The counters cover all nine calls above: two unknown at 100, moving at 200, exact at 100 and
    // 291, near at 250, 290, 400 and 500.
    const VIO::DetectZeroVelocity::DebugPixelChange& c = z.getStatistics();
    EXPECT_EQ(2, c.tooFewFeatures);
    EXPECT_EQ(1, c.moving);
    EXPECT_EQ(2, c.exactlyStationary);
    EXPECT_EQ(4, c.nearStationary);
}

TEST(DetectZeroVelocity, FeatureTrackTestSkipsUntrackedFeaturesAndCutsPatches) {
    Detector d;
    Frame f0(0, 0, 100 * kMs), f1(0, 0, 133 * kMs);
    VIO::InStateFeatureVector features = makeFeatures(grid(), V2(0.0f, 0.0f), f0.id(), f1.id());
    // One feature without a previous location, one not tracked now.
    VIO::InStateFeature fresh;
    // This track starts in the current frame, so there is no earlier location to measure a
    // displacement from.
    VIO::PointWithCov m(f1.id());
    m.pix = V2(50.0f, 50.0f);
    fresh.getTracks().init(1, m);
    features.push_back(fresh);
    // Preparing the feature for f1 again without applying a measurement leaves it untracked in
    // that frame.
    features[0].prepareTrackingNewFrame(f1.id(), V2(20.0f, 30.0f), true);
    VIO::FeatureBasePtrVector others;
    const STATSTATE s = d.detector.detectFromFeatureTracksAndSetupStationaryDetection(f1.pyramids, features, d.outState,
                                                                                      &others, true, true);
    EXPECT_EQ(STATSTATE::EXACTLY_STATIONARY, s);
    // Eleven features went in and two were skipped, so nine positions remain.
    ASSERT_EQ(9u, d.detector.getPositions().size());
    // Index 0 now belongs to the second grid point, (32, 36), because the first was left out.
    // Positions are packed and do not follow feature indices.
    EXPECT_EQ(32, d.detector.getPositions()[0].getItem(0));
    ASSERT_EQ(9u, d.detector.getPatches().size());
    // The patch around (32, 36): rows 32 .. 39, columns 28 .. 35.
    const int pitch = f1.image->bufferSize().getItem(0);
    EXPECT_EQ(f1.image->pixels()[32 * pitch + 28], d.detector.getPatches()[0].pixels()[0]);
    // Patch pixels are stored row by row, so the last one is 7 * 8 + 7 = 63.
    EXPECT_EQ(f1.image->pixels()[39 * pitch + 35], d.detector.getPatches()[0].pixels()[63]);
    // Without out-of-state use the exact verdict is not allowed.
    EXPECT_EQ(STATSTATE::NEAR_STATIONARY,
              d.detector.detectFromFeatureTracks(f1.id(), features, d.outState, nullptr, false));
}

TEST(DetectZeroVelocity, PatchTestOnStillAndShiftedFrames) {
    for (int shift : {0, 2}) {
        Detector d;
        // For shift 2 the third frame moves by (2, 1); for shift 0 it repeats the scene of the
        // second.
        Frame f0(0, 0, 100 * kMs), f1(0, 0, 133 * kMs), f2(shift, shift / 2, 166 * kMs);
        const VIO::InStateFeatureVector features = makeFeatures(grid(), V2(0.0f, 0.0f), f0.id(), f1.id());
        // This call has to come first: it cuts the patches from f1 that the direct test then looks
        // for in f2.
        ASSERT_EQ(STATSTATE::EXACTLY_STATIONARY, d.detector.detectFromFeatureTracksAndSetupStationaryDetection(
                                                     f1.pyramids, features, d.outState, nullptr, true, true));
        // Opened after the setup call, so the count below sees the log line of the patch test
        // alone.
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        const STATSTATE s = d.detector.testForStationaryByDirectPatchMatch(f2.pyramids);
        EXPECT_EQ(shift == 0 ? STATSTATE::EXACTLY_STATIONARY : STATSTATE::MOVING, s) << shift;
        EXPECT_EQ(1, log.count("feat_tracked 10 ")) << shift;
        EXPECT_EQ(0, log.allAsserts());
    }
}

// The patch test on the frame the patches were cut from: nothing moved, so no
// displacement may count either way and the systematic-motion statistic is
// its floor, -sqrt(2n). An 8 x 8 patch cut at a truncated position is off its
// corner's centre, and its refined match there is off by hundredths of a pixel,
// on a soft image mostly the same way; counted, that offset read as motion.
TEST(DetectZeroVelocity, AnUnmovedPatchShowsNoDisplacement) {
    for (int blur : {0, 2}) {
        Detector d;
        Frame f0(0, 0, 100 * kMs, blur), f1(0, 0, 133 * kMs, blur);
        std::vector<V2> points;
        // Eight columns 17 pixels apart and six rows 16 apart, so the patches do not overlap. The
        // fractions .7 and .6 make truncation shift every patch: (12.7, 14.6) is cut around (12,
        // 14).
        for (int k = 0; k < 48; ++k)
            points.push_back(V2(12.7f + 17.0f * float(k % 8), 14.6f + 16.0f * float(k / 8)));
        const VIO::InStateFeatureVector features = makeFeatures(points, V2(0.0f, 0.0f), f0.id(), f1.id());
        ASSERT_EQ(STATSTATE::EXACTLY_STATIONARY, d.detector.detectFromFeatureTracksAndSetupStationaryDetection(
                                                     f1.pyramids, features, d.outState, nullptr, true, true))
            << blur;
        VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
        EXPECT_EQ(STATSTATE::EXACTLY_STATIONARY, d.detector.testForStationaryByDirectPatchMatch(f1.pyramids)) << blur;
        // All 48 displacements are under both limits and none counts as left, right, up or down,
        // which gives -sqrt(96) = -9.8.
        EXPECT_EQ(1, log.count("feat_tracked 48 below_thresh 48 48 thresh 39.0 testStat -9.8 ")) << blur;
    }
}

TEST(DetectZeroVelocity, PatchTestWithoutPatchesOrWithStalePositionsIsUnknown) {
    Detector d;
    Frame f0(0, 0, 100 * kMs), f1(0, 0, 133 * kMs);
    {
        VkTest::LogCapture log;
        // No setup call has run yet, so there is nothing to match. The result is UNKNOWN along
        // with one assert.
        EXPECT_EQ(STATSTATE::UNKNOWN, d.detector.testForStationaryByDirectPatchMatch(f1.pyramids));
        EXPECT_EQ(1, log.asserts("0 && \"Patches not extracted in previous frame for zero velocity detection\""));
    }
    const VIO::InStateFeatureVector features = makeFeatures(grid(), V2(0.0f, 0.0f), f0.id(), f1.id());
    d.detector.detectFromFeatureTracksAndSetupStationaryDetection(f1.pyramids, features, d.outState, nullptr, true,
                                                                  true);
    // A later track test rebuilds the positions from fewer features, without cutting.
    std::vector<V2> fewer = grid();
    fewer.resize(6);
    const VIO::InStateFeatureVector later = makeFeatures(fewer, V2(0.0f, 0.0f), f0.id(), f1.id());
    // Leaves six positions beside the ten patches cut earlier, so the two lists no longer belong
    // together.
    d.detector.detectFromFeatureTracks(f1.id(), later, d.outState, nullptr, true);
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_EQ(STATSTATE::UNKNOWN, d.detector.testForStationaryByDirectPatchMatch(f1.pyramids));
    // The stale pair is turned down before classification, so not even the statistics line is
    // written.
    EXPECT_EQ(0, log.count("DetectZeroVelFromImage"));
}

TEST(DetectZeroVelocity, UncutPatchesAreLeftOutOfThePatchTest) {
    Detector d;
    Frame f0(0, 0, 100 * kMs), f1(0, 0, 133 * kMs);
    std::vector<V2> points = grid();
    // A patch around x = 3 would start at column -1.
    points.push_back(V2(3.0f, 50.0f));
    // Around y = 116 the patch spans rows 112 to 119 and ends on the last row. The inside check
    // counts this as outside too, hence two asserts below.
    points.push_back(V2(80.0f, float(kHeight - 4)));
    const VIO::InStateFeatureVector features = makeFeatures(points, V2(0.0f, 0.0f), f0.id(), f1.id());
    {
        VkTest::LogCapture log;
        d.detector.detectFromFeatureTracksAndSetupStationaryDetection(f1.pyramids, features, d.outState, nullptr, true,
                                                                      true);
        EXPECT_EQ(2, log.asserts("patchInside"));
    }
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_INFO);
    EXPECT_EQ(STATSTATE::EXACTLY_STATIONARY, d.detector.testForStationaryByDirectPatchMatch(f1.pyramids));
    // Twelve features were tracked, but only the ten with a cut patch take part.
    EXPECT_EQ(1, log.count("feat_tracked 10 "));
}

TEST(DetectZeroVelocity, StatisticsLinesAtDestruction) {
    // The summary is written when the detector is destroyed, so the capture sits outside the inner
    // scope and outlives it.
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_DEBUG);
    {
        Detector d;
        Frame f0(0, 0, 100 * kMs), f1(0, 0, 133 * kMs);
        const VIO::InStateFeatureVector features = makeFeatures(grid(), V2(2.0f, 0.0f), f0.id(), f1.id());
        d.detector.detectFromFeatureTracks(f1.id(), features, d.outState, nullptr, true);
        // An empty feature list counts as a call with too few features. With the moving call
        // before it, each outcome is one of two calls, or 50 percent.
        d.detector.detectFromFeatureTracks(f1.id(), VIO::InStateFeatureVector(), d.outState, nullptr, true);
    }
    EXPECT_EQ(1,
              log.countEnding("DetectZeroVelocity::DebugPixelChange: 1/2 calls have too few features (50.00 percent)"));
    EXPECT_EQ(1, log.countEnding("DetectZeroVelocity::DebugPixelChange: 1/2 calls moving (50.00 percent)"));
    EXPECT_EQ(9, log.count("DetectZeroVelocity::DebugPixelChange:"));
    log.clear();
    { Detector unused; }
    // A detector that was never asked for a verdict writes no summary at all.
    EXPECT_EQ(0, log.count("DetectZeroVelocity::DebugPixelChange:"));
}

}  // namespace
