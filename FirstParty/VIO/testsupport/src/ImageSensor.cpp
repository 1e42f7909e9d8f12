/*
 * Turns a rendered radiance image into the 8-bit frame of an imperfect camera. The constructor
 * draws the fixed pattern and builds the blur kernel once; expose then applies blur, light and
 * exposure gain, vignetting, pattern and noise in that order before rounding. An empty kernel_ or
 * gain_ means that the effect is off. Random draws are seeded from the sensor's seed, a stream
 * kind and an index, so a frame's noise doesn't depend on which frames were exposed before it.
 */
#include "VkSequence/ImageSensor.h"

#include <algorithm>
#include <cmath>

#include "AR/Common/MemoryBlock.h"
#include "VkTest/Random.h"

namespace VkSequence {

namespace {

// Streams of their own for the fixed pattern, the exposure steps and each frame's noise.
uint64_t streamSeed(uint64_t seed, uint64_t kind, uint64_t index) {
    uint64_t h = seed * 0x9E3779B97F4A7C15ull ^ (kind + 0x632BE59BD9B4E019ull);
    h ^= index + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

enum Stream : uint64_t { kFixedPattern = 1, kExposure = 2, kNoise = 3 };

}  // namespace

bool ImageSensorSettings::ideal() const {
    // The light is a factor and so is neutral at 1, the others at 0. A negative blurSigma counts
    // as off too, as in the constructor, which builds a kernel only above 0.
    return blurSigma <= 0.0 && vignetting == 0.0 && light == 1.0 && exposureChange == 0.0 && fixedPatternGain == 0.0 &&
           fixedPatternOffset == 0.0 && columnOffset == 0.0 && readNoise == 0.0 && shotNoise == 0.0;
}

ImageSensor::ImageSensor(const ImageSensorSettings& settings, int width, int height, uint64_t seed)
    : settings_(settings), width_(width), height_(height), seed_(seed) {
    const size_t n = size_t(width) * size_t(height);
    // Any one of the three amplitudes fills both maps, so expose needs to test gain_ alone; an
    // amplitude of zero just contributes zeros.
    if (settings.fixedPatternGain != 0.0 || settings.fixedPatternOffset != 0.0 || settings.columnOffset != 0.0) {
        VkTest::Random random(streamSeed(seed, kFixedPattern, 0));
        gain_.resize(n);
        offset_.resize(n);
        // One draw per column, shared by all its rows, gives vertical stripes.
        std::vector<double> columns(static_cast<size_t>(width));
        for (double& c : columns) c = settings.columnOffset * random.gauss();
        for (size_t i = 0; i < n; ++i) {
            gain_[i] = float(settings.fixedPatternGain * random.gauss());
            offset_[i] = float(settings.fixedPatternOffset * random.gauss() + columns[i % size_t(width)]);
        }
    }
    if (settings.blurSigma > 0.0) {
        // The kernel is cut off at three sigma: a sigma of 0.8 gives radius 3 and seven weights.
        const int radius = std::max(1, int(std::ceil(3.0 * settings.blurSigma)));
        double sum = 0.0;
        for (int i = -radius; i <= radius; ++i) {
            kernel_.push_back(std::exp(-0.5 * i * i / (settings.blurSigma * settings.blurSigma)));
            sum += kernel_.back();
        }
        // With weights that sum to 1 a flat area keeps its level.
        for (double& k : kernel_) k /= sum;
    }
}

// The gain is constant within a step and recomputed from the step's index, so times can be asked
// for in any order. With steps of 2 s, t = 5 falls in step 2; before the first 2 s are over the
// gain is exactly 1.
double ImageSensor::exposureGain(double t) const {
    if (settings_.exposureChange == 0.0 || !(settings_.exposureStepSeconds > 0.0) || t < settings_.exposureStepSeconds)
        return 1.0;
    const uint64_t step = uint64_t(std::floor(t / settings_.exposureStepSeconds));
    VkTest::Random random(streamSeed(seed_, kExposure, step));
    return 1.0 + random.uniform(-settings_.exposureChange, settings_.exposureChange);
}

void ImageSensor::blur(std::vector<double>& radiance) const {
    // Separable, the border pixel repeated beyond the edge.
    const int radius = int(kernel_.size() / 2);
    // The row pass needs a buffer of its own: written in place, it would feed blurred pixels into
    // their neighbours' sums.
    std::vector<double> rows(radiance.size());
    for (int y = 0; y < height_; ++y) {
        const double* in = &radiance[size_t(y) * size_t(width_)];
        double* out = &rows[size_t(y) * size_t(width_)];
        for (int x = 0; x < width_; ++x) {
            double s = 0.0;
            for (int i = -radius; i <= radius; ++i)
                s += kernel_[size_t(i + radius)] * in[std::clamp(x + i, 0, width_ - 1)];
            out[x] = s;
        }
    }
    for (int y = 0; y < height_; ++y) {
        double* out = &radiance[size_t(y) * size_t(width_)];
        for (int x = 0; x < width_; ++x) {
            double s = 0.0;
            for (int i = -radius; i <= radius; ++i)
                s += kernel_[size_t(i + radius)] *
                     rows[size_t(std::clamp(y + i, 0, height_ - 1)) * size_t(width_) + size_t(x)];
            out[x] = s;
        }
    }
}

// The radiance holds width_ * height_ values row by row, and the blur overwrites it, so a caller
// that needs it afterwards must keep a copy.
void ImageSensor::expose(std::vector<double>& radiance, size_t frame, double t, AR::CV::Image8& image) const {
    image.allocPixels(AR::CV::PixelPos(width_, height_), AR::Common::MEMORY_ALIGNMENT_16);
    if (!kernel_.empty()) blur(radiance);
    const double gain = settings_.light * exposureGain(t);
    const double cx = 0.5 * (width_ - 1), cy = 0.5 * (height_ - 1);
    const double cornerSquared = cx * cx + cy * cy;
    const bool noisy = settings_.readNoise > 0.0 || settings_.shotNoise > 0.0;
    VkTest::Random random(streamSeed(seed_, kNoise, frame));
    const int pitch = image.bufferSize().getItem(0);
    for (int y = 0; y < height_; ++y) {
        unsigned char* row = image.pixels() + ptrdiff_t(y) * pitch;
        for (int x = 0; x < width_; ++x) {
            const size_t i = size_t(y) * size_t(width_) + size_t(x);
            double level = radiance[i] * gain;
            if (settings_.vignetting != 0.0) {
                // r2 runs from 0 at the centre to 1 at the corner pixels: vignetting 0.3 leaves a
                // corner 0.7 of its level.
                const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / cornerSquared;
                level *= 1.0 - settings_.vignetting * r2;
            }
            if (!gain_.empty()) level = level * (1.0 + gain_[i]) + offset_[i];
            if (noisy) {
                // Variances add: read noise 2 and shot noise 0.1 at level 100 give 4 + 10 = 14, a
                // deviation of about 3.7. A level pushed below zero by the offsets must not make
                // the root's argument negative.
                const double variance =
                    settings_.readNoise * settings_.readNoise + settings_.shotNoise * std::max(0.0, level);
                level += std::sqrt(variance) * random.gauss();
            }
            const long rounded = std::lround(level);
            // Clamped before the cast, which would otherwise wrap 256 to 0.
            row[x] = static_cast<unsigned char>(rounded < 0 ? 0 : (rounded > 255 ? 255 : rounded));
        }
    }
}

}  // namespace VkSequence
