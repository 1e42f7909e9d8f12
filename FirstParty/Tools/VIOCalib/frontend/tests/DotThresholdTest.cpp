// Thresholding: the percentile rule, the sliding window against a direct count of
// its samples, the bands, and the debug output.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DetectorTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using AR::CV::Image8;
using VIOCalib::DotPatternDetector;
using VIOCalibTest::makeImage;
typedef VIOCalibTest::DetectorFixture Fixture;

// Clears all 256 bins by hand before setting one, so a result never rests on what resize leaves
// behind. With a count of 0 it gives an empty histogram, which the random trials below fill
// themselves.
DotPatternDetector::Histogram histogramOf(int bin, int count) {
    DotPatternDetector::Histogram hist;
    hist.resize(256);
    for (int& b : hist) b = 0;
    hist[uint32_t(bin)] = count;
    return hist;
}

TEST(DotThresholdTest, UniformWindowsThresholdAtTheirValue) {
    VkTest::LogCapture capture;
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    for (int v = 0; v < 256; ++v) {
        // The two ends follow from the rule written out in referenceRule. With every sample in bin
        // 0, black is still 0 after bin 0, so bin 1 sets it to 1, white becomes 2 and the result
        // is 1 + 1 / 2 = 1. With every sample in bin 255 the scan ends before white is set, which
        // gives 255 + (0 - 255) / 2 = 128. In between, v = 100 gives black 100, white 101 and
        // threshold 100.
        const int want = v == 0 ? 1 : (v == 255 ? 128 : v);
        EXPECT_EQ(want, detector.computeThreshold(histogramOf(v, 100), 100)) << v;
    }
    EXPECT_EQ(0, capture.allAsserts());
    // Both ranks truncate to 0 with one sample.
    detector.computeThreshold(histogramOf(7, 1), 1);
    // The loop above left the count at 0, so this one report comes from the single-sample call
    // alone: 0 > 0 is false.
    EXPECT_EQ(1, capture.asserts("rankWhite > rankBlack"));
}

TEST(DotThresholdTest, BlockSearchAgreesWithTheBinScan) {
    // Small sample counts can make both ranks equal, which is reported as an assertion. The
    // capture is not queried here, because only the agreement of the two results matters.
    VkTest::LogCapture capture;
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    // The fixed seed makes the trials repeat, so the trial number printed on a failure is enough
    // to find the same histogram again.
    std::mt19937 rng(3);
    for (int trial = 0; trial < 2000; ++trial) {
        DotPatternDetector::Histogram hist = histogramOf(0, 0);
        // Each block holds the sum of 16 neighbouring bins and has to stay in step with hist: bin
        // 37 belongs to block 37 >> 4 = 2, which covers bins 32 to 47.
        int blocks[16] = {0};
        int count = 0;
        // Few or many samples, spread or in a few bins, sometimes in bins 0 and 255.
        const int samples = 1 + int(rng() % 150);
        const int spread = 1 + int(rng() % 256);
        const int base = int(rng() % 256);
        for (int k = 0; k < samples; ++k) {
            const int offset = base + int(rng() % uint32_t(spread)) - spread / 2;
            // Every seventh trial alternates between bins 0 and 255. Bin 0 matters because a black
            // value of 0 also means "not found yet" in the rule, and bin 255 because the scan may
            // end without a white value. Clamping also piles samples up at the ends: base 250 with
            // spread 20 gives offsets 240 to 259, and 256 to 259 land in bin 255.
            const int bin = trial % 7 == 0 ? (k % 2 ? 255 : 0) : std::min(255, std::max(0, offset));
            ++hist[uint32_t(bin)];
            ++blocks[bin >> 4];
            ++count;
        }
        // Stops at the first disagreement, so a broken search does not print up to 2000 failures.
        ASSERT_EQ(detector.computeThreshold(hist, count), detector.blockThreshold(hist.begin(), blocks, count)) << trial;
    }
}

TEST(DotThresholdTest, UniformImagesBecomeAllDotOrAllBackground) {
    VkTest::LogCapture capture;
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    // The 37 rows leave a short last band for steps 2, 5 and 10, with 1, 2 and 7 rows.
    for (int step : {1, 2, 5, 10}) {
        for (int v : {0, 1, 128, 254, 255}) {
            const Image8 image = makeImage(120, 37, static_cast<unsigned char>(v));
            // The fill value 77 is neither 0 nor 255, so a pixel the detector does not write is
            // counted as wrong.
            Image8 binary = makeImage(120, 37, 77);
            detector.thresholdForDotsAtScale(image, step, binary);
            // A pixel turns 0 only when it is above the threshold. Values 0 to 254 have a
            // threshold equal to or above themselves and become 255, while 255 is compared with
            // 128 and becomes 0.
            const int want = v == 255 ? 0 : 255;
            int wrong = 0;
            for (int y = 0; y < 37; ++y)
                for (int x = 0; x < 120; ++x) wrong += binary.at(x, y) != want;
            EXPECT_EQ(0, wrong) << "step " << step << " value " << v;
        }
    }
    EXPECT_EQ(0, capture.allAsserts());
}

// The percentile rule, written out again for the reference.
int referenceRule(const std::vector<int>& hist, int count, const VIOCalib::CalibConfig::Config_DotPattern& p) {
    const float pi = 3.1415927f;
    const float s2 = p.dotSpacing * p.dotSpacing;
    // One minus 35% of the share of a pitch square that lies outside a large dot. If that share is
    // 60%, the rank is 79% of the count. The cast truncates, so reordering the float operations
    // can move a rank by one.
    const int rankWhite = int((1 + (-0.35f * (s2 - pi * p.largeDotRadius * p.largeDotRadius)) / s2) * float(count));
    // 40% of the share of a pitch square that a small dot covers: a dot covering 20% of it gives
    // 8% of the count.
    const int rankBlack = int(0.4f * pi * p.dotRadius * p.dotRadius / s2 * float(count));
    int black = 0, white = 0, cum = 0;
    for (int i = 0; i < 256; ++i) {
        cum += hist[size_t(i)];
        // The bin that sets black is not tested for white, because of the else, so a white value
        // that is found lies at least one bin higher.
        if (black == 0 && cum >= rankBlack) {
            black = i;
        } else if (cum >= rankWhite) {
            white = i;
            break;
        }
    }
    // If the loop ends without a white value, the difference is negative and the division
    // truncates towards zero.
    return black + (white - black) / 2;
}

// Every tile thresholded from a histogram counted afresh: the sample rows of its
// band and the sample columns c = h (mod S) with x + h - 5S < c <= x + h + 5S.
std::vector<unsigned char> referenceBinary(const Image8& in, int S, const VIOCalib::CalibConfig::Config_DotPattern& p) {
    const int W = in.size().getItem(0), H = in.size().getItem(1);
    std::vector<int> smooth(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Border pixels are repeated outwards by clamping the coordinates, so each sum has
            // nine terms even in a corner.
            int sum = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    sum += in.at(std::min(std::max(x + i, 0), W - 1), std::min(std::max(y + j, 0), H - 1));
            // Rounds to the nearest integer: a sum of 13 gives 1 and 14 gives 2. Ties cannot
            // occur, since a ninth of an integer never ends in exactly one half.
            smooth[size_t(y) * W + x] = int(std::floor(sum / 9.0 + 0.5));
        }
    const int h = S / 2;
    std::vector<unsigned char> out(size_t(W) * H);
    for (int y0 = 0; y0 < H; y0 += S) {
        for (int x = 0; x < W; x += S) {
            std::vector<int> hist(256, 0);
            int count = 0;
            // Away from the borders this takes ten rows and ten columns, but not symmetrically.
            // For S = 5 and a tile at (50, 50), the rows are 27 to 72 and the columns 32 to 77. In
            // the first five bands the start is clamped to row 0, so the rows then run 0, S, 2S
            // and so on instead of starting at h. Starting them at h would count other samples.
            for (int r = std::max(y0 + h - 5 * S, 0); r < std::min(y0 + h + 5 * S, H); r += S)
                for (int c = h; c < W; c += S)
                    if (c > x + h - 5 * S && c <= x + h + 5 * S) {
                        ++hist[size_t(smooth[size_t(r) * W + c])];
                        ++count;
                    }
            const int t = referenceRule(hist, count, p);
            // The smoothed value is compared, not the input pixel, and a value equal to the
            // threshold counts as dot. The bounds cut tiles at the right and bottom edges.
            for (int v = y0; v < std::min(y0 + S, H); ++v)
                for (int u = x; u < std::min(x + S, W); ++u) out[size_t(v) * W + u] = smooth[size_t(v) * W + u] > t ? 0 : 255;
        }
    }
    return out;
}

TEST(DotThresholdTest, SlidingWindowKeepsTrueCountsForEveryStep) {
    VkTest::LogCapture capture;
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    std::mt19937 rng(5);
    for (int step = 1; step <= 10; ++step) {
        // The size grows with the step so that incomplete tiles turn up: step 10 gives 227 x 101,
        // which leaves 7 columns and 1 row.
        const int w = 97 + 13 * step, h = 31 + 7 * step;
        Image8 image = makeImage(w, h, 0);
        // Dark blobs on a bright ground with noise, so the thresholds vary.
        std::uniform_int_distribution<int> noise(-25, 25);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool dot = (x / 7 + y / 5) % 4 == 0;
                // Dots range from 35 to 85 and the ground from 175 to 225, so the clamp does not
                // come into play with these levels.
                image.at(x, y) = static_cast<unsigned char>(std::min(255, std::max(0, (dot ? 60 : 200) + noise(rng))));
            }
        Image8 binary = makeImage(w, h, 77);
        detector.thresholdForDotsAtScale(image, step, binary);
        // The reference reads the same dot settings as the detector, so both work with the same
        // ranks.
        const std::vector<unsigned char> want = referenceBinary(image, step, f.config.DotPattern);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) wrong += binary.at(x, y) != want[size_t(y) * w + x];
        EXPECT_EQ(0, wrong) << "step " << step;
    }
}

TEST(DotThresholdTest, ShortLastBandStillWritesTheLastPixel) {
    VkTest::LogCapture capture;
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    const Image8 image = makeImage(130, 23, 100);
    Image8 binary = makeImage(130, 23, 77);
    detector.thresholdForDotsAtScale(image, 5, binary);
    // With step 5 the last band starts at row 20 and has only 3 rows, so its middle row, 20 + 2,
    // is also the last row of the image. The value 100 equals its threshold and therefore becomes
    // 255.
    EXPECT_EQ(255, binary.at(129, 22));
    EXPECT_EQ(0, capture.allAsserts());
}

TEST(DotThresholdTest, UnknownStepsAndMismatchedOutputsAreReportedAndLeaveTheOutput) {
    VkTest::LogCapture capture;
    Fixture f;
    DotPatternDetector detector(f.spec, f.config, f.imageConfig);
    const Image8 image = makeImage(130, 23, 100);
    for (int step : {0, 11}) {
        Image8 binary = makeImage(130, 23, 77);
        detector.thresholdForDotsAtScale(image, step, binary);
        EXPECT_EQ(77, binary.at(0, 0));
        EXPECT_EQ(77, binary.at(129, 22));
    }
    // One report for each of the two steps, just below and just above the range 1 to 10. The text
    // has to match the asserted expression exactly.
    EXPECT_EQ(2, capture.asserts("0 && \"Unhandled step\""));
    // Only the width differs from the input, which is enough for the call to be refused before it
    // writes.
    Image8 small = makeImage(100, 23, 77);
    detector.thresholdForDotsAtScale(image, 1, small);
    EXPECT_EQ(1, capture.asserts("imageIn.size()(0) > 0 && binaryIm.size() == imageIn.size()"));
    EXPECT_EQ(77, small.at(99, 22));
}

int countFiles(const std::string& dir, const std::string& ending) {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The length test comes first because the unsigned subtraction would wrap for a name
        // shorter than the ending.
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) ++n;
    }
    closedir(d);
    return n;
}

TEST(DotThresholdTest, HistogramTileIsSavedForStepsDividing300And320) {
    struct Case {
        int step;
        int histImages;
        int histLines;
    };
    // 5 divides both 300 and 320, while 3 divides 300 but not 320. The 257 lines are one threshold
    // line and one line for each of the 256 bins.
    const Case cases[] = {{5, 1, 257}, {3, 0, 0}};
    for (const Case& c : cases) {
        VkTest::TempDir dir;
        Fixture f("<Save debugSaveDir=\"" + dir.dir() +
                  "\"/><DotPatternDetector><Logging saveThresholdImages=\"true\"/></DotPatternDetector>");
        DotPatternDetector detector(f.spec, f.config, f.imageConfig);
        detector.setIdForDebug(VIO::FrameId(AR::Common::TimeStamp::fromNanoSeconds(1), 0));
        VkTest::LogCapture capture(AR::Common::Logger::LEVEL_INFO);
        Image8 image = makeImage(340, 310, 180);
        // Gives the bottom right corner two grey levels, so a histogram taken there is not a
        // single bin.
        for (int y = 290; y < 310; ++y)
            for (int x = 300; x < 340; ++x) image.at(x, y) = (x / 6 + y / 6) % 3 == 0 ? 30 : 180;
        Image8 binary = makeImage(340, 310, 0);
        detector.thresholdForDotsAtScale(image, c.step, binary);
        EXPECT_EQ(c.histImages, countFiles(dir.dir(), "histRegion.pgm")) << c.step;
        // The binarized image is written for both steps; only the histogram output depends on the
        // step.
        EXPECT_EQ(1, countFiles(dir.dir(), "BinarizedIm.pgm")) << c.step;
        int lines = 0;
        for (const std::string& m : capture.messages()) {
            if (m.rfind("INFO: Threshold ", 0) == 0) ++lines;
            // "INFO: " is six characters long, so position 6 is the first character of the
            // message. A bin line starts with a digit there and has a second colon later on.
            if (m.rfind("INFO: ", 0) == 0 && m.find(": ", 6) != std::string::npos && std::isdigit(m[6])) ++lines;
        }
        EXPECT_EQ(c.histLines, lines) << c.step;
        EXPECT_EQ(0, capture.allAsserts());
    }
}

}  // namespace
