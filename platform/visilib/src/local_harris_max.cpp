#include "visilib_error.h"
#include "visilib_filter.h"
#include "visilib_harris.h"

#include <cstdint>

namespace {

// An 11 x 11 window around the candidate, row pitch 12; its gradients are 9 x 9
// and the 5 x 5 smoothing leaves the central 5 x 5 candidates.
constexpr int kWindow = 11;
constexpr int kPitch = 12;
constexpr int kGradientRows = kWindow - 2;

}  // namespace

extern "C" int vslLocalHarrisMaxu8(const uint8_t* pixels, int width, int height, int stride, int x, int y,
                                   int* maxX, int* maxY, int32_t* maxScore) {
    const int pitch = stride != 0 ? stride : width;
    if (!pixels || width <= 0 || height <= 0 || pitch < width || !maxX || !maxY || !maxScore) {
        vsl_err_printf("vslLocalHarrisMaxu8", __LINE__, "bad parameters");
        return 0;
    }
    if (x < 5 || y < 5 || static_cast<int64_t>(x) + 6 > pitch || static_cast<int64_t>(y) + 6 > height) return 0;

    // The window is copied so that the kernels work on one small pitch; the pad
    // column and the unused gradient columns stay zero.
    const uint8_t* corner = pixels + static_cast<int64_t>(y - 5) * pitch + (x - 5);
    uint8_t window[kWindow * kPitch] = {};
    for (int row = 0; row < kWindow; ++row) {
        for (int col = 0; col < kWindow; ++col) window[row * kPitch + col] = corner[row * pitch + col];
    }
    int16_t gxx[kGradientRows * kPitch] = {}, gyy[kGradientRows * kPitch] = {}, gxy[kGradientRows * kPitch] = {};
    LocalHarris_grad(window, kPitch, kWindow, kWindow, gxx, gyy, gxy, kPitch);
    int16_t sxx[kGradientRows * kPitch] = {}, syy[kGradientRows * kPitch] = {}, sxy[kGradientRows * kPitch] = {};
    FilterGaussian5x5s16Q(gxx, kPitch, kGradientRows, kPitch, sxx, kPitch);
    FilterGaussian5x5s16Q(gyy, kPitch, kGradientRows, kPitch, syy, kPitch);
    FilterGaussian5x5s16Q(gxy, kPitch, kGradientRows, kPitch, sxy, kPitch);

    int32_t score = -1;
    int32_t index = -1;
    LocalHarris_cornerscore(sxx, syy, sxy, kPitch, &score, &index);
    if (index < 0) return 0;
    *maxScore = score;
    *maxX = x - 2 + index % 5;
    *maxY = y - 2 + index / 5;
    return 1;
}
