// Test support: what a real camera does to the light it is given. The scene's
// radiance (grey levels 0 to 255 before any effect) passes, in this order:
//   blur         a Gaussian of blurSigma pixels (optics, focus, motion)
//   vignetting   times 1 - vignetting * (r / rc)^2, r the distance from the
//                image centre and rc the one of a corner
//   exposure     times light (a room lit that many times as bright, the
//                exposure already at its longest) and the frame's exposure
//                gain: 1 at first, then every exposureStepSeconds a new gain
//                drawn uniformly from 1 +- exposureChange (an auto-exposure
//                that steps)
//   fixed pattern  times 1 + g(x, y) plus o(x, y) + c(x): per-pixel gain and
//                offset of standard deviations fixedPatternGain and
//                fixedPatternOffset, column offsets of columnOffset; the same
//                in every frame of a camera
//   noise        plus a normal draw of variance readNoise^2 + shotNoise * level
// and is then rounded and clamped to 0..255. Everything follows from the seed,
// the camera and the frame: a frame rendered twice is the same image.
#ifndef VKSEQUENCE_IMAGESENSOR_H
#define VKSEQUENCE_IMAGESENSOR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AR/CV/Image/Image.h"

namespace VkSequence {

struct ImageSensorSettings {
    double blurSigma = 0.0;
    double vignetting = 0.0;
    double light = 1.0;
    double exposureChange = 0.0;
    double exposureStepSeconds = 1.0;
    double fixedPatternGain = 0.0;
    double fixedPatternOffset = 0.0;
    double columnOffset = 0.0;
    // Grey levels, and grey levels of variance per grey level of signal.
    double readNoise = 0.0;
    double shotNoise = 0.0;

    // True when the sensor passes the radiance on unchanged (but rounded).
    bool ideal() const;
};

class ImageSensor {
public:
    ImageSensor(const ImageSensorSettings& settings, int width, int height, uint64_t seed);

    // The exposure gain of a frame exposed t seconds after the start.
    double exposureGain(double t) const;

    // Turns radiance (width x height, row by row; blurred in place) into the
    // image of the frame numbered frame, exposed t seconds after the start.
    void expose(std::vector<double>& radiance, size_t frame, double t, AR::CV::Image8& image) const;

    const ImageSensorSettings& settings() const { return settings_; }

private:
    void blur(std::vector<double>& radiance) const;

    ImageSensorSettings settings_;
    int width_;
    int height_;
    uint64_t seed_;
    std::vector<float> gain_;
    std::vector<float> offset_;
    std::vector<double> kernel_;
};

}  // namespace VkSequence

#endif
