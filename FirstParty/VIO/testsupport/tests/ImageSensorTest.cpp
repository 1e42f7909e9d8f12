/*
 * Checks the image sensor model one effect at a time, then a resting sequence with the realistic
 * settings as a whole. Most tests switch on one or two effects, expose a flat or simple radiance
 * and compare the 8-bit image, or the radiance buffer that expose alters, with values worked out
 * by hand. Noise is judged by its mean and spread over all pixels, so the tolerances rest on the
 * number of pixels and the fixed seeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VkSequence/ImageSensor.h"
#include "VkSequence/Sequence.h"

using namespace VkSequence;

namespace {

// Rows are bufferSize apart in memory, which need not equal the visible width.
unsigned char at(const AR::CV::Image8& image, int x, int y) {
    return image.pixels()[ptrdiff_t(y) * image.bufferSize().getItem(0) + x];
}

// The mean and standard deviation of image - reference over all pixels.
void differenceStatistics(const AR::CV::Image8& image, const std::vector<double>& reference, int width, double& mean,
                          double& sigma) {
    double s = 0.0, s2 = 0.0;
    // The reference holds no padding, so its size and width give the height; the image must be at
    // least that large.
    const int height = int(reference.size()) / width;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double d = at(image, x, y) - reference[size_t(y * width + x)];
            s += d;
            s2 += d * d;
        }
    }
    const double n = double(reference.size());
    mean = s / n;
    sigma = std::sqrt(s2 / n - mean * mean);
}

}  // namespace

TEST(ImageSensor, VignettingDarkensTheCornersByItsFactor) {
    ImageSensorSettings s;
    s.vignetting = 0.3;
    // Odd sizes put a pixel exactly in the centre, at (20, 15), and 20-15-25 makes the corner
    // distance a whole number. There the light falls to 200 * 0.7 = 140; at (10, 7) it falls to
    // 184.26, read as 184.
    const ImageSensor sensor(s, 41, 31, 5);
    std::vector<double> flat(41 * 31, 200.0);
    AR::CV::Image8 image;
    sensor.expose(flat, 0, 0.0, image);
    EXPECT_EQ(200, at(image, 20, 15));
    EXPECT_EQ(140, at(image, 0, 0));
    EXPECT_EQ(140, at(image, 40, 30));
    // (10, 7): 10 and 8 pixels from the centre (20, 15), whose corner distance is 25.
    EXPECT_EQ(std::lround(200.0 * (1.0 - 0.3 * (100.0 + 64.0) / 625.0)), at(image, 10, 7));
}

// A dim room scales the light before the noise, which keeps its daylight spread.
TEST(ImageSensor, ADimRoomScalesTheLightBeforeTheNoise) {
    ImageSensorSettings s;
    s.light = 0.1;
    EXPECT_FALSE(s.ideal());
    const int width = 200, height = 100;
    // Dimmed to 10-25 grey levels, clear of the clamp at 0 under the noise below.
    std::vector<double> radiance(size_t(width * height));
    // Levels run from 100 to 250 in whole steps, so the dimmed ones run in tenths and exercise the
    // rounding.
    for (size_t i = 0; i < radiance.size(); ++i) radiance[i] = 100.0 + double(i % 151);
    std::vector<double> dimmed(radiance);
    for (double& v : dimmed) v *= 0.1;
    AR::CV::Image8 image;
    std::vector<double> lit(radiance);
    ImageSensor(s, width, height, 3).expose(lit, 0, 0.0, image);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ(std::lround(dimmed[size_t(y * width + x)]), at(image, x, y)) << x << ", " << y;
    s.readNoise = 3.0;
    // Filled afresh because expose works in the buffer it is given.
    lit = radiance;
    ImageSensor(s, width, height, 3).expose(lit, 0, 0.0, image);
    double mean = 0.0, sigma = 0.0;
    differenceStatistics(image, dimmed, width, mean, sigma);
    EXPECT_NEAR(0.05, mean, 0.1);  // rounding 0.5 up
    // Rounding tenths to whole levels leaves errors from -0.4 to 0.5 with a mean square of 0.085,
    // which adds to the read noise variance of 9. Noise dimmed along with the light would give a
    // sigma of only about 0.42.
    EXPECT_NEAR(std::sqrt(9.0 + 0.085), sigma, 0.1);
}

TEST(ImageSensor, BlurSpreadsAnImpulseAsANormalisedGaussian) {
    ImageSensorSettings s;
    s.blurSigma = 1.5;
    const ImageSensor sensor(s, 21, 21, 5);
    std::vector<double> impulse(21 * 21, 0.0);
    // The kernel reaches 5 pixels, so from the centre of a 21 x 21 image it never touches the
    // border and the whole sum is kept. The value is far beyond 8 bits, which is why the checks
    // read the radiance buffer and not the image.
    impulse[10 * 21 + 10] = 10000.0;
    AR::CV::Image8 image;
    std::vector<double> blurred = impulse;
    sensor.expose(blurred, 0, 0.0, image);
    double sum = 0.0;
    for (double v : blurred) sum += v;
    EXPECT_NEAR(10000.0, sum, 1e-6);
    // The kernel is cut at 3 sigma and normalised; its centre weight squared.
    double k = 0.0;
    for (int i = -5; i <= 5; ++i) k += std::exp(-0.5 * i * i / 2.25);
    EXPECT_NEAR(10000.0 / (k * k), blurred[10 * 21 + 10], 1e-6);
    // Two pixels to the side: the blur is separable, so this is the weight at distance 2 times the
    // centre weight.
    EXPECT_NEAR(10000.0 * std::exp(-0.5 * 4.0 / 2.25) / (k * k), blurred[10 * 21 + 12], 1e-6);
    // Six pixels away is past the cut of the kernel, so the value is exactly zero.
    EXPECT_EQ(0.0, blurred[10 * 21 + 16]);
}

TEST(ImageSensor, NoiseHasItsSpreadAndChangesFromFrameToFrame) {
    struct Case {
        double readNoise, shotNoise, level;
    };
    // Read noise alone, shot noise alone, then both. Read noise is a standard deviation, while
    // shot noise is a variance per grey level: the last case has 9 + 0.05 * 60 = 12, a sigma of
    // about 3.48 with rounding.
    const Case cases[] = {{2.0, 0.0, 100.0}, {0.0, 0.1, 160.0}, {3.0, 0.05, 60.0}};
    for (const Case& c : cases) {
        ImageSensorSettings s;
        s.readNoise = c.readNoise;
        s.shotNoise = c.shotNoise;
        const ImageSensor sensor(s, 200, 150, 9);
        const std::vector<double> flat(200 * 150, c.level);
        AR::CV::Image8 a, b, again;
        std::vector<double> r = flat;
        sensor.expose(r, 3, 0.15, a);
        r = flat;
        sensor.expose(r, 4, 0.2, b);
        r = flat;
        // Frame 3 once more, after frame 4: the noise must follow from the frame and not from how
        // many exposures came before.
        sensor.expose(r, 3, 0.15, again);
        double mean = 0.0, sigma = 0.0;
        differenceStatistics(a, flat, 200, mean, sigma);
        // Rounding adds 1/12 to the variance.
        const double expected = std::sqrt(c.readNoise * c.readNoise + c.shotNoise * c.level + 1.0 / 12.0);
        EXPECT_NEAR(0.0, mean, 0.05) << c.readNoise;
        EXPECT_NEAR(expected, sigma, 0.03 * expected) << c.readNoise;
        int differ = 0, same = 0;
        for (int y = 0; y < 150; ++y) {
            for (int x = 0; x < 200; ++x) {
                differ += at(a, x, y) != at(b, x, y);
                same += at(a, x, y) == at(again, x, y);
            }
        }
        // Independent draws can still round to the same level, so only more than half of the
        // pixels are required to differ.
        EXPECT_GT(differ, 200 * 150 / 2) << c.readNoise;
        EXPECT_EQ(200 * 150, same) << c.readNoise;
    }
}

TEST(ImageSensor, FixedPatternIsTheSameInEveryFrame) {
    ImageSensorSettings s;
    s.fixedPatternOffset = 2.0;
    s.fixedPatternGain = 0.0;
    s.columnOffset = 1.0;
    const ImageSensor sensor(s, 200, 150, 9);
    const std::vector<double> flat(200 * 150, 100.0);
    AR::CV::Image8 a, b;
    std::vector<double> r = flat;
    sensor.expose(r, 0, 0.0, a);
    r = flat;
    // A frame far away in index and time. With no read or shot noise set, the two images must
    // match pixel for pixel.
    sensor.expose(r, 50, 2.5, b);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) ASSERT_EQ(at(a, x, y), at(b, x, y)) << x << "," << y;
    double mean = 0.0, sigma = 0.0;
    differenceStatistics(a, flat, 200, mean, sigma);
    // Pixel and column offsets add; the column part of 200 draws is known only roughly.
    EXPECT_NEAR(std::sqrt(4.0 + 1.0 + 1.0 / 12.0), sigma, 0.25);
    // Another camera has another pattern.
    const ImageSensor other(s, 200, 150, 10);
    r = flat;
    AR::CV::Image8 c;
    other.expose(r, 0, 0.0, c);
    int differ = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) differ += at(a, x, y) != at(c, x, y);
    EXPECT_GT(differ, 200 * 150 / 2);
}

TEST(ImageSensor, ExposureStepsWithinItsRange) {
    ImageSensorSettings s;
    s.exposureChange = 0.1;
    s.exposureStepSeconds = 0.5;
    const ImageSensor sensor(s, 8, 8, 3);
    // The first step has a gain of exactly 1, so a sequence starts at its nominal exposure.
    EXPECT_EQ(1.0, sensor.exposureGain(0.0));
    EXPECT_EQ(1.0, sensor.exposureGain(0.49));
    int changed = 0;
    for (int step = 1; step < 40; ++step) {
        const double g = sensor.exposureGain(0.5 * step);
        EXPECT_EQ(g, sensor.exposureGain(0.5 * step + 0.49)) << step;
        EXPECT_LE(std::fabs(g - 1.0), 0.1) << step;
        // Compares each step with the moment just before it. Random gains may land close together,
        // so 31 of the 39 steps must differ by more than 0.01, not all of them.
        changed += std::fabs(g - sensor.exposureGain(0.5 * step - 0.01)) > 0.01;
    }
    EXPECT_GT(changed, 30);
    std::vector<double> flat(64, 100.0);
    AR::CV::Image8 image;
    // The gain goes by the time, 1.7 s, and not by the frame index. With the other effects off,
    // any pixel shows it.
    sensor.expose(flat, 30, 1.7, image);
    EXPECT_EQ(std::lround(100.0 * sensor.exposureGain(1.7)), at(image, 3, 3));
}

TEST(ImageSensor, FaintFloorKeepsItsLevelsNearTheMiddle) {
    const TextureTile faint(11, 128, 0.1);
    const TextureTile full(11, 128, 1.0);
    for (int i = 0; i < 200; ++i) {
        const double x = i * 0.73, y = i * 1.31;
        // Contrast scales the distance from the middle level 130: at 0.1, a full-contrast value of
        // 180 becomes 135. The fractional steps also sample between texels.
        EXPECT_NEAR(130.0 + 0.1 * (full.sample(x, y) - 130.0), faint.sample(x, y), 1e-4) << i;
    }
}

TEST(RealisticSequence, RestsAtFullSizeWithTheSensorEffects) {
    // Half a second of rest and no motion, so every frame lies within the rest.
    SequenceSettings settings = realisticSettings(2, 0.5, 0.0);
    const Sequence seq(settings);
    EXPECT_EQ(752, seq.settings().camera.width);
    EXPECT_EQ(480, seq.settings().camera.height);
    // Frames up to a frame interval before the end.
    ASSERT_EQ(10u, seq.numFrames());
    // At rest throughout: the pose never changes, the images do (noise) but
    // only by the noise.
    const Pose first = seq.cameraInWorld(0, 0.0);
    const Pose last = seq.cameraInWorld(0, 0.45);
    for (size_t a = 0; a < 3; ++a) EXPECT_EQ(first.translation().getItem(a), last.translation().getItem(a));
    AR::CV::Image8 a, b;
    // Both frames fall in the first exposure step and share the fixed pattern, so their difference
    // leaves only read and shot noise, about sqrt(2 * 10.5) = 4.6 at level 130.
    seq.renderFrame(2, 0, a);
    seq.renderFrame(3, 0, b);
    ASSERT_EQ(AR::CV::PixelPos(752, 480), a.size());
    double s = 0.0, s2 = 0.0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 752; ++x) {
            const double d = double(at(a, x, y)) - double(at(b, x, y));
            s += d;
            s2 += d * d;
        }
    }
    const double n = 752.0 * 480.0;
    const double sigma = std::sqrt(s2 / n - (s / n) * (s / n));
    // Two draws of read and shot noise: sqrt(2 (4 + 0.05 * level)) at levels of about 130.
    EXPECT_GT(sigma, 3.0);
    EXPECT_LT(sigma, 5.5);
}
