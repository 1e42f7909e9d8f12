// Stereo diagnostics: the counter summary, the match-rate and bootstrap lines,
// the response file and the debug images.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AR/CV/Image/ImageIO.h"
#include "VIO/testscene/PlaneScene.h"
#include "StereoTestSupport.h"
#include "VIO/stereo/Stereo.h"
#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

namespace {

using namespace StereoTest;
using AR::CV::Image24;
using AR::CV::Pixel24;
using VkTest::LogCapture;
using VkTest::TempDir;

// Builds one expected log line. The format must take an int first and a double second, in that
// order, because snprintf cannot convert between them.
std::string format(const char* fmt, int value, double second) {
    char text[256];
    std::snprintf(text, sizeof(text), fmt, value, second);
    return text;
}

// The fixed deviation of 0.1 is the stdev that the logged depth lines are expected to show.
VIO::DepthEst depthOf(float depth) { return VIO::DepthEst(depth, 0.1f, VIO::DepthEst::SET_FROM_STEREO, frameOf(0)); }

// ---- the summary ----

TEST(StereoDiagnostics, SummaryAfterSearchesWithEveryPercentage) {
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(16, 3);
    const StereoPair pair(planeImage(0), planeImage(1));
    const VIO::FullStereoCameraCalibration rig = pinholeRig();
    std::unique_ptr<Stereo> stereo(new Stereo());
    stereo->init(params.get());
    Stereo::StereoFeatureMatchVector requests;
    // The four keypoints cover different outcomes. From column 20 a point at depth 1 moves 256 *
    // 0.125 = 32 pixels left and so out of the right image; column 3 is too close to the border to
    // cut out a patch.
    for (const V2& pixel : {V2(300.0f, 200.0f), V2(200.0f, 300.0f), V2(20.0f, 100.0f), V2(3.0f, 100.0f)})
        requests.push_back(request(0, pixel, Stereo::DepthRange(params->StereoCfg)));
    stereo->matchStereoKeypointsNew(pair.left(), pair.right(), rig, nullptr, requests);
    // Refers to counters inside the Stereo object, so nothing may be read through it after
    // stereo.reset().
    const Stereo::StereoDebugStats& s = stereo->getStats();
    const int tested = s.numPointsTested.load();
    ASSERT_EQ(3, tested);  // the last keypoint has no patch
    const int total = s.numSitesTotal.load(), outside = s.numSitesOutsideIm.load();
    const int projected = s.numEpipolarLineSitesProjected.load(), redundant = s.numSitesRedundent.load();
    // Without sites outside the image the last expected line would only show zeros, and the tested
    // and total counts could not be told apart.
    ASSERT_GT(outside, 0);
    // Calculates in float and widens at the end, so that rounding in the printed digits follows
    // float arithmetic. The base is the number of tested points, which leaves out the keypoint
    // without a patch: its one failure shows as 1 / 3 = 33.33 percent.
    const auto p = [tested](int x) { return double(100.0f * float(x) / float(tested)); };
    const std::vector<std::string> expected = {
        "DEBUG: Stereo numPointsTested=3",
        format("DEBUG: Stereo numMatched (should be 60-90 percent)=%d (%.2f percent)", s.numMatched.load(),
               p(s.numMatched.load())),
        format("DEBUG: Stereo numFailBecauseTooWeak=%d (%.2f percent)", s.numFailBecauseTooWeak.load(),
               p(s.numFailBecauseTooWeak.load())),
        format("DEBUG: Stereo numFailBecauseAmbiguous=%d (%.2f percent)", s.numFailBecauseAmbiguous.load(),
               p(s.numFailBecauseAmbiguous.load())),
        format("DEBUG: Stereo numFailBecauseInterpFailed=%d (%.2f percent)", s.numFailBecauseInterpFailed.load(),
               p(s.numFailBecauseInterpFailed.load())),
        format("DEBUG: Stereo numFailBecauseFlatMax=%d (%.2f percent)", s.numFailBecauseFlatMax.load(),
               p(s.numFailBecauseFlatMax.load())),
        format("DEBUG: Stereo numFailBecauseCannotDistort=%d (%.2f percent)", s.numFailBecauseCannotDistort.load(),
               p(s.numFailBecauseCannotDistort.load())),
        format("DEBUG: Stereo numFailBecauseCannotTriangulate=%d (%.2f percent)",
               s.numFailBecauseCannotTriangulate.load(), p(s.numFailBecauseCannotTriangulate.load())),
        "DEBUG: Stereo numFailBecausePatchExtractFailed=1 (33.33 percent)",
        format("DEBUG: Stereo numSitesTested=%d Average=%f", total - outside,
               double(float(total - outside) / float(tested))),
        format("DEBUG: Stereo numSitesTotal=%d Average=%f", total, double(float(total) / float(tested))),
        format("DEBUG: Stereo numEpipolarLineSitesProjected=%d Success rate (percent of total epipolar line "
               "pixels)=%.2f percent",
               projected, double(100.0f * float(total - outside) / float(projected))),
        format("DEBUG: Stereo numSitesRedundent=%d Prop of tested rate=%.2f percent", redundant,
               double(100.0f * float(redundant) / float(projected))),
        format("DEBUG: Stereo numSitesOutsideIm=%d Prop of epipolar line outside image=%.2f percent", outside,
               double(100.0f * float(outside) / float(total))),
    };
    // Started after the search, so it holds the destructor's lines and none from the matching.
    LogCapture capture;
    stereo.reset();
    EXPECT_EQ(expected, capture.messages());
}

// Covers the two ends of the summary: no search gives no output at all, and a search without sites
// must print 0.00 percent where the divisor is zero.
TEST(StereoDiagnostics, NoSummaryWithoutASearchAndZeroPercentagesWithoutSites) {
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(16, 3);
    {
        // Declared before the inner block, so it still listens when the unused object is
        // destroyed.
        LogCapture capture;
        { Stereo unused; }
        EXPECT_TRUE(capture.messages().empty());
    }
    // One search whose line could not be built: no sites at all.
    const VIOTest::PlaneScene scene(2);
    const StereoPair pair(planeImage(0), planeImage(1));
    std::unique_ptr<Stereo> stereo(new Stereo());
    stereo->init(params.get());
    Stereo::StereoFeatureMatch match = request(0, V2(300.0f, 200.0f), Stereo::DepthRange(params->StereoCfg));
    VIO::ImagePoint point;
    point.frameId = frameOf(0);
    Stereo::ThreadWorkspace workspace;
    // Ideal coordinates of 90 lie far outside what a lens can image, so the line has no pixels.
    // The point still counts as tested, which is why the distortion failure reads 1 (100.00
    // percent) and the averages divide by 1.
    stereo->findRightPointOnEpipolarLine_logged(VIO::StereoPatch<16>(), point, scene.rig, pair.right(),
                                                Stereo::EpipolarLine(V2(90.0f, 90.0f), V2(91.0f, 90.0f),
                                                                     V2(91.0f, 90.0f)),
                                                match, workspace);
    LogCapture capture;
    stereo.reset();
    EXPECT_EQ(1, capture.countEnding("DEBUG: Stereo numSitesTotal=0 Average=0.000000"));
    EXPECT_EQ(1, capture.countEnding("DEBUG: Stereo numEpipolarLineSitesProjected=0 Success rate (percent of total "
                                     "epipolar line pixels)=0.00 percent"));
    EXPECT_EQ(1, capture.countEnding("DEBUG: Stereo numSitesRedundent=0 Prop of tested rate=0.00 percent"));
    EXPECT_EQ(1, capture.countEnding(
                     "DEBUG: Stereo numSitesOutsideIm=0 Prop of epipolar line outside image=0.00 percent"));
    EXPECT_EQ(1, capture.countEnding("DEBUG: Stereo numFailBecauseCannotDistort=1 (100.00 percent)"));
}

// Runs a real search first, so a summary is due and its absence can only come from the log level.
TEST(StereoDiagnostics, SummaryNeedsTheDebugLevel) {
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams(16, 3);
    const StereoPair pair(planeImage(0), planeImage(1));
    std::unique_ptr<Stereo> stereo(new Stereo());
    stereo->init(params.get());
    Stereo::StereoFeatureMatchVector requests;
    requests.push_back(request(0, V2(300.0f, 200.0f), Stereo::DepthRange(params->StereoCfg)));
    stereo->matchStereoKeypointsNew(pair.left(), pair.right(), pinholeRig(), nullptr, requests);
    LogCapture capture(AR::Common::Logger::LEVEL_WARNING);
    stereo.reset();
    EXPECT_TRUE(capture.messages().empty());
}

// ---- log lines ----

TEST(StereoDiagnostics, MatchRateLinesWithTheCamerasEveryTwentiethCall) {
    std::unique_ptr<VIO::SensorFusionParameters> params = makeParams();
    Stereo stereo;
    stereo.init(params.get());
    Stereo::StereoFeatureMatchVector requests;
    for (int i = 0; i < 3; ++i) requests.push_back(request(0, V2(1.0f, 1.0f), Stereo::DepthRange(params->StereoCfg)));
    requests[1].setMatchFound(VIO::PointWithCov(frameOf(1)), depthOf(2.0f));
    LogCapture capture;
    // Twenty calls in a row hold exactly one every-twentieth call, whatever came before.
    for (int i = 0; i < 20; ++i) stereo.printMatchInfo("New", requests, pinholeRig());
    EXPECT_EQ(20, capture.countEnding("DEBUG: VALIDATE_ONLINE: New: Stereo matched 1/3 features."));
    EXPECT_EQ(1, capture.countEnding("DEBUG: Cam ID=0 T=0.000000 0.000000 0.000000 R(0,0)=1.000000 dist mode=0 "
                                     "dist(0)=0.000000 dist(7)=0.000000 f=256.000000"));
    EXPECT_EQ(1, capture.countEnding("DEBUG: Cam ID=1 T=-0.125000 0.000000 0.000000 R(0,0)=1.000000 dist mode=0 "
                                     "dist(0)=0.000000 dist(7)=0.000000 f=256.000000"));
}

// Feeds printInitMatchInfo with lists whose size, matched share and median are known in advance.
class StereoInitMatchInfo : public ::testing::Test {
protected:
    StereoInitMatchInfo() : params(makeParams()) { stereo.init(params.get()); }

    // n requests of which the first `matched` have depths 1, 2, 3, ...
    Stereo::StereoFeatureMatchVector requestsWith(int n, int matched) {
        // Depths count down from `matched` to 1 while the pixel columns count up from 10, so the
        // first request has the largest depth: with 15 matched, depth 15 at (10, 20).
        Stereo::StereoFeatureMatchVector requests;
        for (int i = 0; i < n; ++i) {
            Stereo::StereoFeatureMatch match = request(0, V2(1.0f, 1.0f), Stereo::DepthRange(params->StereoCfg));
            if (i < matched) {
                VIO::PointWithCov right(frameOf(1));
                right.pix = V2(float(10 + i), 20.0f);
                match.setMatchFound(right, depthOf(float(matched - i)));
            }
            requests.push_back(match);
        }
        return requests;
    }

    std::unique_ptr<VIO::SensorFusionParameters> params;
    Stereo stereo;
};

// 10 of 40 is 0.25, below the warning level and also too little for a median, so the output ends
// with the warning.
TEST_F(StereoInitMatchInfo, TooFewMatchedStopsBeforeTheMedian) {
    LogCapture capture;
    stereo.printInitMatchInfo(requestsWith(40, 10));
    const std::vector<std::string> expected = {
        "DEBUG: STEREO_DEPTH: 10/40 features have a stereo match",
        "DEBUG: STEREO_DEPTH: Too few features matched (fraction 0.250000 < 0.45); possibly the calibration is bad "
        "(epipolar lines are not aligned). Turn on FeatureDebugLogger::FEATURE_LOGGING to investigate."};
    EXPECT_EQ(expected, capture.messages());
}

// Three lists step through the remaining branches: 15 of 40 warns but continues, 16 of 20 passes
// without a warning, and 19 features are too few even though all of them matched.
TEST_F(StereoInitMatchInfo, FewMatchedWarnsThenGivesTheMedianAndEveryDepth) {
    LogCapture capture;
    stereo.printInitMatchInfo(requestsWith(40, 15));
    const std::vector<std::string> lines = capture.messages();
    // One line each for the count, the warning and the median, then one for every matched feature;
    // unmatched ones get no depth line.
    ASSERT_EQ(3u + 15u, lines.size());
    EXPECT_EQ("DEBUG: STEREO_DEPTH: 15/40 features have a stereo match", lines[0]);
    // Compares only the start of the line, because the advice that follows it is already checked
    // in full by the previous test.
    EXPECT_EQ(0u, lines[1].find("DEBUG: STEREO_DEPTH: Too few features matched (fraction 0.375000 < 0.45)"));
    // The middle one of 15 depths from 1 to 15 is 8. With 16 depths there are two in the middle,
    // and their mean (8 + 9) / 2 gives the 8.5 expected further down.
    EXPECT_EQ("DEBUG: STEREO_DEPTH: Median depth 8.000000", lines[2]);
    EXPECT_EQ("INFO: STEREO_DEPTH: Depth=15.000000 stdev=0.100000 Pixel loc=(10.000000,20.000000)", lines[3]);
    capture.clear();
    stereo.printInitMatchInfo(requestsWith(20, 16));
    EXPECT_EQ(1, capture.countEnding("DEBUG: STEREO_DEPTH: Median depth 8.500000"));
    EXPECT_EQ(0, capture.count("Too few features matched"));
    capture.clear();
    // All 19 are matched, so the message must come from the number of features and not from the
    // matched share. No count line comes before it.
    stereo.printInitMatchInfo(requestsWith(19, 19));
    const std::vector<std::string> few = {
        "DEBUG: STEREO_DEPTH: Too few features detected (19). Find somewhere with more features!"};
    EXPECT_EQ(few, capture.messages());
}

// ---- the response file ----

TEST(StereoDiagnostics, ResponseFileGetsALineEveryTenthCall) {
    TempDir dir;
    VkTest::ScopedWorkingDir inDir(dir.dir());
    VIO::MatchStrengthVector strengths;
    // The eight values between the two end sites are all positive, with the highest peak at 120
    // and the next at 60, which fixes the first three numbers of the expected line.
    for (float v : {0.0f, 10.0f, 50.0f, 20.0f, 30.0f, 120.0f, 40.0f, 60.0f, 5.0f, 0.0f}) strengths.push_back(v);
    VIO::MatchStrengthVector flat;  // four positive inner sites only
    for (float v : {0.0f, 10.0f, 10.0f, 10.0f, 10.0f, 0.0f}) flat.push_back(v);
    // Ten calls hold one tenth call.
    for (int i = 0; i < 10; ++i) VIO::logResponsesForFindingThresholds(flat);
    EXPECT_FALSE(TempDir::exists(dir.path("StereoMatchStrength.csv")));
    for (int i = 0; i < 10; ++i) VIO::logResponsesForFindingThresholds(strengths);
    EXPECT_EQ("8,120,60,2\n", TempDir::read(dir.path("StereoMatchStrength.csv")));
    // A second batch must append a line and keep the first one.
    for (int i = 0; i < 10; ++i) VIO::logResponsesForFindingThresholds(strengths);
    EXPECT_EQ("8,120,60,2\n8,120,60,2\n", TempDir::read(dir.path("StereoMatchStrength.csv")));
}

// ---- images ----

// 40 x 30 images: the left grey x * 5 + y, the right 200 - x - y.
class StereoDebugImages : public ::testing::Test {
protected:
    StereoDebugImages()
        : params(makeParams()),
          pair(makeImage(40, 30, [](int x, int y) { return x * 5 + y; }),
               makeImage(40, 30, [](int x, int y) { return 200 - x - y; })) {
        stereo.init(params.get());
        // The fractional positions test the rounding: doubled, (10.25, 12.5) becomes (20.5, 25)
        // and is drawn at (20, 25).
        Stereo::StereoFeatureMatch matched = request(0, V2(10.25f, 12.5f), Stereo::DepthRange(params->StereoCfg));
        VIO::PointWithCov right(frameOf(1));
        right.pix = V2(6.5f, 12.2f);
        matched.setMatchFound(right, depthOf(2.5f));
        requests.push_back(matched);
        requests.push_back(request(0, V2(30.0f, 8.0f), Stereo::DepthRange(params->StereoCfg)));
    }

    // The colour a 16-bit value reads back as from the PNG.
    static Pixel24 expanded(unsigned v) {
        // The low bits lost in RGB565 come back as zeros and are not filled in: 0xFF00 reads as
        // (248, 224, 0), 0x00FF as (0, 28, 248) and 0x0FFF as (8, 252, 248).
        return Pixel24{uint8_t((v >> 8) & 0xF8), uint8_t((v >> 3) & 0xFC), uint8_t((v << 3) & 0xF8)};
    }
    // Red and blue keep five bits of the grey and green keeps six, so a grey pixel may come back
    // with a slight tint: 177 gives (176, 176, 176), but 132 gives (128, 132, 128).
    static unsigned grey565(unsigned g) { return ((g >> 3) << 11) | ((g >> 2) << 5) | (g >> 3); }

    std::unique_ptr<VIO::SensorFusionParameters> params;
    StereoPair pair;
    Stereo stereo;
    Stereo::StereoFeatureMatchVector requests;
};

// Checks the channels one by one and adds the position, so that a failure inside a long loop can
// be located.
void expectPixel(const Image24& image, int x, int y, const Pixel24& want) {
    const Pixel24& got = image.at(x, y);
    EXPECT_EQ(want.r, got.r) << x << "," << y;
    EXPECT_EQ(want.g, got.g) << x << "," << y;
    EXPECT_EQ(want.b, got.b) << x << "," << y;
}

// Checks the composite in layers: size, then background, then crosses, numbers, the connecting
// line and the depth text.
TEST_F(StereoDebugImages, SideBySideCompositeAtTwiceTheSize) {
    TempDir dir;
    const std::string path = dir.path("stereo.png");
    LogCapture capture;
    stereo.writeStereoMatchImageNew(AR::Common::String(path.c_str()), pair.left(), pair.right(), requests, false);
    // The writer reports the RGB565 format it is handed, and writes it as colour.
    EXPECT_EQ(1, capture.asserts("nImage.getImageBuffer().imgInfo.format != AR_IMAGE_FORMAT_RGB565"));
    Image24 image;
    ASSERT_TRUE(AR::CV::ImageIO::readRGB24Image(AR::Common::Path(path.c_str()), image));
    ASSERT_EQ(160, image.size().getItem(0));
    ASSERT_EQ(60, image.size().getItem(1));
    // Away from the drawings: the grey of the nearest source pixel, packed as RGB565.
    const float sx = 79.0f / 159.0f, sy = 29.0f / 59.0f;
    for (int y : {0, 5, 40, 58}) {
        // The sampled positions stay clear of the crosses, numbers and line, and of the last row
        // and column, where float rounding could fall on either side of a whole number.
        for (int x : {0, 3, 30, 79, 81, 120, 150, 158}) {
            const int u = int(sx * float(x)), v = int(sy * float(y));
            const unsigned g = u < 40 ? unsigned(u * 5 + v) : unsigned(200 - (u - 40) - v);
            expectPixel(image, x, y, expanded(grey565(g)));
        }
    }
    // The far corner must show the last source pixel, so its value is written out as right(39, 29)
    // = 132 and not derived from the scale.
    expectPixel(image, 159, 59, expanded(grey565(200 - 39 - 29)));
    // The numbers and the depth text use the matched colour whatever the outcome, as the 2 beside
    // the unmatched cross shows at the end.
    const Pixel24 matched = expanded(0xFF00), unmatched = expanded(0x00FF), line = expanded(0x0FFF);
    // Request 1, matched, at (20, 25): its number left of it, its cross, the
    // line to the match at (93, 24) (over the crosses' centres) and the depth.
    for (int k : {-2, -1, 1, 2}) expectPixel(image, 20, 25 + k, matched);
    for (int k : {-2, -1}) expectPixel(image, 20 + k, 25, matched);
    for (int r = 23; r <= 27; ++r) expectPixel(image, 16, r, matched);  // the glyph of 1
    // The right image starts 40 columns in, so (6.5, 12.2) goes to (2 * 46.5, 2 * 12.2) = (93,
    // 24.4), drawn at row 24.
    for (int k : {-2, -1, 1, 2}) expectPixel(image, 93, 24 + k, matched);
    expectPixel(image, 20, 25, line);
    expectPixel(image, 50, 25, line);
    expectPixel(image, 93, 24, line);
    expectPixel(image, 101, 24, matched);  // the point of "2.5"
    for (int r : {22, 23, 24, 26}) expectPixel(image, 104, r, matched);  // the 5's left column: 1 1 1 0 1
    // The gap in the 5 must show the image behind it, which proves that the text has no filled
    // background. Source column 51 is right column 11 and the row is 12, so the grey is 200 - 11 -
    // 12 = 177.
    expectPixel(image, 104, 25, expanded(grey565(200 - (int(sx * 104.0f) - 40) - int(sy * 25.0f))));
    // Request 2, unmatched, at (60, 16): its cross and the 2 left of it.
    for (int k : {-2, -1, 0, 1, 2}) {
        expectPixel(image, 60 + k, 16, unmatched);
        expectPixel(image, 60, 16 + k, unmatched);
    }
    for (int c = 55; c <= 57; ++c) expectPixel(image, c, 14, matched);  // the 2's top row
}

// Same requests with the last argument true: the height doubles in place of the width, and the
// right keypoint is offset by the image height of 30 rows.
TEST_F(StereoDebugImages, StackedCompositePutsTheRightImageBelow) {
    TempDir dir;
    const std::string path = dir.path("stacked.png");
    LogCapture capture;
    stereo.writeStereoMatchImageNew(AR::Common::String(path.c_str()), pair.left(), pair.right(), requests, true);
    Image24 image;
    ASSERT_TRUE(AR::CV::ImageIO::readRGB24Image(AR::Common::Path(path.c_str()), image));
    ASSERT_EQ(80, image.size().getItem(0));
    ASSERT_EQ(120, image.size().getItem(1));
    // The match at (6.5, 30 + 12.2) doubled; the line from (20, 25) runs into it from above.
    for (int k : {-2, -1, 1, 2}) expectPixel(image, 13 + k, 84, expanded(0xFF00));
    // Only the lower arm is checked, because the line arriving from above may cover the upper one.
    for (int k : {1, 2}) expectPixel(image, 13, 84 + k, expanded(0xFF00));
    expectPixel(image, 13, 84, expanded(0x0FFF));
}

// The position is cut to pixel (20, 15), and the mark is a 9 x 9 outline without its four corners.
// Every pixel is compared, so a stray or missing one fails too.
TEST_F(StereoDebugImages, FeatureImageWithItsMark) {
    TempDir dir;
    const std::string path = dir.path("feature.png");
    LogCapture capture;
    VIO::saveFeatureInImage(pair.left(), AR::Math::Vec2F(20.7f, 15.2f), AR::Common::String(path.c_str()));
    EXPECT_EQ(1, capture.countEnding("INFO: Saved " + path));
    Image24 image;
    ASSERT_TRUE(AR::CV::ImageIO::readRGB24Image(AR::Common::Path(path.c_str()), image));
    const Pixel24 green = {0, 255, 0};
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool side = (x == 16 || x == 24) && y >= 12 && y <= 18;
            const bool end = (y == 11 || y == 19) && x >= 17 && x <= 23;
            const uint8_t g = uint8_t(x * 5 + y);
            expectPixel(image, x, y, side || end ? green : Pixel24{g, g, g});
        }
    }
    // Closer than 5 pixels to the border: no mark.
    const std::string plain = dir.path("plain.png");
    // Column 4.9 is just inside the 5-pixel margin. The image must still be written, only without
    // a mark; the grey reaches no more than 224, so a mark's green of 255 would be noticed.
    VIO::saveFeatureInImage(pair.left(), AR::Math::Vec2F(4.9f, 15.0f), AR::Common::String(plain.c_str()));
    ASSERT_TRUE(AR::CV::ImageIO::readRGB24Image(AR::Common::Path(plain.c_str()), image));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) EXPECT_EQ(uint8_t(x * 5 + y), image.at(x, y).g) << x << "," << y;
}

// The parent directory does not exist, so the write fails. The message must depend on the result
// of the write and not on the attempt.
TEST_F(StereoDebugImages, FeatureImageThatCannotBeWrittenIsNotReportedSaved) {
    TempDir dir;
    const std::string path = dir.path("missing/feature.png");
    LogCapture capture;
    VIO::saveFeatureInImage(pair.left(), AR::Math::Vec2F(20.0f, 15.0f), AR::Common::String(path.c_str()));
    EXPECT_EQ(0, capture.count("Saved"));
    EXPECT_FALSE(TempDir::exists(path));
}

// Runs the same strengths as accepted and as rejected. That changes the colour of the ordinary
// bars only; the blue peaks and the two marker columns stay the same.
TEST_F(StereoDebugImages, ResponseBarsWithTheAcceptanceLevelAndAmbiguityBand) {
    const int H = 130;
    VIO::MatchStrengthVector strengths;
    for (float v : {0.0f, 110.0f, 50.0f, 112.0f, 10.0f}) strengths.push_back(v);
    const Pixel24 black = {0, 0, 0}, red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255};
    for (bool accepted : {true, false}) {
        Image24 image;
        ASSERT_TRUE(image.allocPixels(AR::CV::PixelPos(12, H), AR::Common::MEMORY_ALIGNMENT_16));
        // The test needs a known background, so it paints the image black itself before anything
        // is drawn.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < 12; ++x) image.at(x, y) = black;
        stereo.drawResponses(image, strengths, 112.0f, accepted);
        const Pixel24 bar = accepted ? green : red;
        // Bars from row H - max(strength, 2) down; the peaks above the band in blue.
        const int tops[5] = {H - 2, H - 110, H - 50, H - 112, H - 10};
        // The band's rows 18 to 24 stand for strengths 112 down to 106. 110 and 112 fall within it
        // and turn blue, while 50 and 10 keep the bar colour.
        const Pixel24 colours[5] = {bar, blue, bar, blue, bar};
        for (int i = 0; i < 5; ++i) {
            // The pixel above each bar must be untouched, which fixes its exact height; the top
            // and the bottom row together show that it reaches the image's edge.
            expectPixel(image, i, tops[i] - 1, black);
            expectPixel(image, i, tops[i], colours[i]);
            expectPixel(image, i, H - 1, colours[i]);
        }
        // Acceptance level: rows H - 127 to H - 105; ambiguity band: rows 18 to 24.
        for (int x : {5, 6}) {
            expectPixel(image, x, H - 128, black);
            expectPixel(image, x, H - 127, blue);
            expectPixel(image, x, H - 105, blue);
            expectPixel(image, x, H - 104, black);
        }
        for (int x : {7, 8}) {
            expectPixel(image, x, 17, black);
            expectPixel(image, x, 18, blue);
            expectPixel(image, x, 24, blue);
            expectPixel(image, x, 25, black);
        }
        // The first column after the markers stays empty.
        expectPixel(image, 9, 20, black);
    }
}

// Two of the three line pixels lie outside the image and one of the two ends is too close to the
// border, so the test shows that such positions are skipped and not drawn at a wrong place.
TEST_F(StereoDebugImages, EpipolarPixelsAndTheirEnds) {
    const VIO::FullStereoCameraCalibration rig = pinholeRig();
    Image24 image;
    ASSERT_TRUE(image.allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16));
    const Pixel24 black = {0, 0, 0}, red = {255, 0, 0}, green = {0, 255, 0};
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) image.at(x, y) = black;
    VIO::PixelCoordVector pixels;
    for (const AR::Math::Vec2I& p : {AR::Math::Vec2I(300, 250), AR::Math::Vec2I(700, 10), AR::Math::Vec2I(-1, 5)})
        pixels.push_back(p);
    // Ends at pixels (345.6, 252.8) and (2.0, 252.8): only the first is far enough inside.
    const V2 near(0.1f, 0.05f), far((2.0f - 320.0f) / 256.0f, 0.05f);
    VIO::drawEpipolarLinePixels(image, Stereo::EpipolarLine(near, far, far), pixels, rig[1]);
    expectPixel(image, 300, 250, red);
    // Counting over the whole image proves that the second end left nothing behind; the red pixel
    // has no green and does not add to the sum.
    int greens = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) greens += image.at(x, y).g == 255 ? 1 : 0;
    EXPECT_EQ(16, greens);  // the outline of a 5 x 5 square
    for (int k = -2; k <= 2; ++k) {
        // The columns and rows share the four corners, so these 20 checks cover the 16 pixels
        // counted above.
        expectPixel(image, 343, 252 + k, green);
        expectPixel(image, 347, 252 + k, green);
        expectPixel(image, 345 + k, 250, green);
        expectPixel(image, 345 + k, 254, green);
    }
    // The square is an outline, so the pixel at its centre stays visible.
    expectPixel(image, 345, 252, black);
}

}  // namespace
